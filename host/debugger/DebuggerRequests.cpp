// The requests the debugger thread answers about a held game: the stack,
// scopes, variables and source text; evaluation, value changes and
// completions. Each reads or changes the game's Lua state only while the
// main thread is held at a stop, and only inside RunProtected, so a Lua
// error is answered as a failure and the game's stack is left as found.
#include <fmt/format.h>
#include <wx/filename.h>
#include <wx/textfile.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "DebugAdapterArguments.h"
#include "DebuggerConnection.h"
#include "base/globals.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/platform.h"

namespace {

// Answers the editor's requests about a held game. A handler reads its arguments, checks that the
// game is held, does its Lua work in a RunProtected lambda that fills local results, and sends the
// response after that call has returned. Expandable tables travel as numbers: MakeVariable stores
// a path under a new handle and encodes it, and a later Variables or SetVariable request decodes
// the number, pushes the path's root with PushPathRoot and follows the rest with WalkPath.
// Variables must therefore be listed before their children can be asked for. Evaluation and
// completions go by frame and name instead and need no handles.
const char* const kNotStopped = "Thread is not currently stopped.";

// The deepest stack a trace lists.
constexpr int kMaxStackFrames = 5000;

// The interpreter's level of a frame the editor names; a negative id names
// no frame (far past any stack).
int32_t interpreterLevel(int32_t frameId) { return frameId < 0 ? INT_MAX / 4 : frameId + kOwnFrames; }

// An empty prefix matches everything, so completing an empty word offers all names. A prefix
// longer than the text compares unequal.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The expression of an entry reached from expression by the key at -2.
std::string extendedExpression(lua_State* state, const std::string& expression)
{
    // Only number and string keys can be written as an expression; a table or boolean key gives an
    // empty one.
    const int type = lua_type(state, -2);
    if (type != LUA_TNUMBER && type != LUA_TSTRING) return std::string();
    const std::string key = DescriptionForKey(state);
    // An empty expression stands for the globals table, whose entries are reached by their bare
    // name. Otherwise key 1 of t gives t[1] and key x gives t.x.
    if (expression.empty()) return key;
    return type == LUA_TNUMBER ? expression + "[" + key + "]" : expression + "." + key;
}

// A file's real path, or empty when it cannot be resolved.
std::string realPath(const std::string& path)
{
    // With a null buffer realpath allocates the result, which has to be freed here. It fails for a
    // path that does not exist.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string result(resolved);
    free(resolved);
    return result;
}

}  // namespace

bool DebuggerConnectionThread::GameHeld() const { return connection != nullptr && connection->IsMainThreadPaused(); }

DebugeeCommand DebuggerConnectionThread::EvaluateCommand(const std::string& word) const
{
    // The probe carries the word in both of its first two fields and the comparison decides what
    // counts as a match. When nothing matches, the command returned has an empty name, which is
    // what callers test.
    const DebugeeCommand probe(word, word, "");
    for (const DebugeeCommand& command : commands)
        if (command == probe) return command;
    return DebugeeCommand("", "", "");
}

// The class map is keyed by addresses inside the loaded game's state, so it has to be rebuilt for
// each load.
void DebuggerConnectionThread::GameDidLoad() { BuildClassMap(L); }

// ---------------------------------------------------------------------------
// Variables and their paths.

const std::vector<int32_t>* DebuggerConnectionThread::PathFor(int32_t handle)
{
    // The result points into variableReferences and is not a copy. ResolveVariables still reads it
    // while MakeVariable adds new handles to the same container.
    const auto found = variableReferences.find(handle);
    if (found == variableReferences.end()) {
        Log("Variable not found.\n", kOutputStderr);
        return nullptr;
    }
    return &found->second;
}

// Describes the value on top of the stack and leaves it there for the caller to pop. The path is
// the one that leads to this value, so that its entries can be found again by a later request.
DebugAdapterVariable DebuggerConnectionThread::MakeVariable(lua_State* state, const std::string& name,
                                                            const std::string& evaluateName,
                                                            VariablesReference reference,
                                                            const std::vector<int32_t>& path)
{
    DebugAdapterVariable variable(name, DescriptionForValue(state, -1, false));
    if (supportsVariableType) variable.type = DescriptionForType(state, -1);
    variable.presentationHint.kind = lua_type(state, -1) == LUA_TFUNCTION ? 2 : 1;
    variable.evaluateName = evaluateName;
    // Only tables expand; past the last handle a reference would not stay
    // positive, so such a table is shown without one.
    if (lua_type(state, -1) == LUA_TTABLE && nextVariablesReference <= kMaxPathHandle) {
        // Only the handle changes; scope and frame level stay those of the parent. Frame 2,
        // locals, handle 3 encodes as 3 * 65536 + 1 * 4096 + 2 = 200706. Handle 0x8000 would set
        // the sign bit.
        const int32_t handle = nextVariablesReference++;
        variableReferences[handle] = path;
        reference.pathHandle = handle;
        variable.variablesReference = reference.Encode();
    }
    return variable;
}

// Starts with the root value on top and follows the path from its second element, the first having
// chosen the root. Each element is a position in lua_next order counted from 0: path 2, 0, 3 means
// local 2, its first entry, then that entry's fourth. Positions hold only while the tables keep
// their traversal order. Keys and values passed on the way stay on the stack, so the caller
// restores the top on success and on failure.
bool DebuggerConnectionThread::WalkPath(lua_State* state, const std::vector<int32_t>& path, std::string* expression)
{
    for (size_t element = 1; element < path.size(); element++) {
        if (lua_type(state, -1) != LUA_TTABLE) return false;
        luaL_checkstack(state, 3, "variable path");
        const int table = lua_gettop(state);
        int32_t count = 0;
        bool found = false;
        lua_pushnil(state);
        while (lua_next(state, table) != 0) {
            // Stops with the key at -2 and the value on top, which is what extendedExpression and
            // the next round expect.
            if (count == path[element]) {
                found = true;
                break;
            }
            count++;
            lua_pop(state, 1);
        }
        // lua_next has already popped the last key when the table is shorter than the position
        // asked for.
        if (!found) return false;
        if (expression != nullptr) *expression = extendedExpression(state, *expression);
    }
    return true;
}

// Lists the entries of the table that path leads to from the value on top. The expression comes in
// as the root's name and WalkPath extends it step by step, so an entry's evaluateName is the full
// way to it, such as t.items[1].
std::vector<DebugAdapterVariable> DebuggerConnectionThread::ResolveVariablesInStackValue(
    lua_State* state, VariablesReference reference, const std::vector<int32_t>& path, std::string expression)
{
    std::vector<DebugAdapterVariable> variables;
    const int top = lua_gettop(state);
    if (!WalkPath(state, path, &expression)) {
        lua_settop(state, top);
        return variables;
    }
    if (lua_type(state, -1) != LUA_TTABLE) {
        Log("Variable at index path is not a table.\n", kOutputStderr);
        lua_settop(state, top);
        return variables;
    }
    // Room for the key, the value and the metatable pushed while the value is described.
    luaL_checkstack(state, 3, "variables");
    const int table = lua_gettop(state);
    int32_t count = 0;
    lua_pushnil(state);
    while (lua_next(state, table) != 0) {
        const int keyType = lua_type(state, -2);
        const std::string name = DescriptionForKey(state);
        std::string evaluateName;
        if (keyType == LUA_TNUMBER || keyType == LUA_TSTRING) evaluateName = extendedExpression(state, expression);
        // An entry's path is its parent's plus its position here. The count rises for each entry
        // whatever its type, because WalkPath counts the same way.
        std::vector<int32_t> entryPath = path;
        entryPath.push_back(count);
        variables.push_back(MakeVariable(state, name, evaluateName, reference, entryPath));
        lua_pop(state, 1);
        count++;
    }
    lua_settop(state, top);
    return variables;
}

// Pushes the value the path starts from: a local or upvalue by its index, or the globals table. On
// true exactly one value has been pushed; on false nothing has. The function index is needed for
// upvalues and the activation for locals.
bool DebuggerConnectionThread::PushPathRoot(lua_State* state, lua_Debug* activation, int function,
                                            VariablesReference reference, const std::vector<int32_t>& path,
                                            std::string* name)
{
    if (path.empty()) return false;
    const int32_t index = path[0];
    const char* found = nullptr;
    switch (reference.scopeKind) {
        case VariablesReference::kLocals:
            found = lua_getlocal(state, activation, index);
            break;
        case VariablesReference::kUpvalues:
            found = lua_getupvalue(state, function, index);
            break;
        case VariablesReference::kGlobals:
            // ResolveVariables gives the globals table the fixed path 0, so another index cannot
            // belong to this scope. The empty name makes its entries appear without a prefix.
            if (index != 0) return false;
            lua_pushglobaltable(state);
            found = "";
            break;
        default:
            return false;
    }
    if (found == nullptr) return false;
    if (name != nullptr) *name = found;
    return true;
}

// Handle 0 means a whole scope, as Scopes encodes it; another handle means one table found
// earlier. An unknown frame, handle or scope gives an empty list.
std::vector<DebugAdapterVariable> DebuggerConnectionThread::ResolveVariables(lua_State* state,
                                                                             VariablesReference reference)
{
    std::vector<DebugAdapterVariable> variables;
    const int top = lua_gettop(state);
    lua_Debug activation;
    if (reference.frameLevel < 0 || lua_getstack(state, reference.frameLevel + kOwnFrames, &activation) == 0)
        return variables;
    luaL_checkstack(state, 6, "variables");
    // The "f" pushes the frame's function, which has to stay at this index because lua_getupvalue
    // reads from it.
    lua_getinfo(state, "nuf", &activation);
    const int function = lua_gettop(state);
    if (reference.pathHandle != 0) {
        const std::vector<int32_t>* path = PathFor(reference.pathHandle);
        std::string name;
        if (path != nullptr && PushPathRoot(state, &activation, function, reference, *path, &name))
            variables = ResolveVariablesInStackValue(state, reference, *path, name);
    } else if (reference.scopeKind == VariablesReference::kLocals ||
               reference.scopeKind == VariablesReference::kUpvalues) {
        const bool locals = reference.scopeKind == VariablesReference::kLocals;
        // Indices run from 1 as Lua counts them, and that index becomes the one-element path of
        // the variable. Slots that are skipped still use up an index, so PushPathRoot finds the
        // same variable again.
        for (int i = 1;; i++) {
            const char* name = locals ? lua_getlocal(state, &activation, i) : lua_getupvalue(state, function, i);
            if (name == nullptr) break;
            // The interpreter's temporaries and loop-control slots.
            if (!(locals && name[0] == '('))
                variables.push_back(MakeVariable(state, name, name, reference, {i}));
            lua_pop(state, 1);
        }
    } else if (reference.scopeKind == VariablesReference::kGlobals) {
        // The globals are treated as a table entered at its root, so the nested-table code lists
        // them too.
        lua_pushglobaltable(state);
        variables = ResolveVariablesInStackValue(state, reference, {0}, "");
    }
    lua_settop(state, top);
    return variables;
}

// ---------------------------------------------------------------------------
// Setting values.

void DebuggerConnectionThread::DescribeInto(lua_State* state, SetVariableResponse* response)
{
    // Describes the value on top without popping it. The reference is 0, so a table set this way
    // is answered without a way to expand it.
    response->value = DescriptionForValue(state, -1, false);
    response->type = supportsVariableType ? DescriptionForType(state, -1) : std::string();
    response->presentationHint = DebugAdapterVariable::PresentationHint();
    response->variablesReference = 0;
}

// Sets a named variable of a scope or, with a handle, an entry of a table. It returns early
// without tidying the stack, since RunProtected restores the top. False means that the variable
// was not found or that the text does not suit its type.
bool DebuggerConnectionThread::SetVariable(lua_State* state, VariablesReference reference, const std::string& name,
                                           const std::string& value, SetVariableResponse* response)
{
    lua_Debug activation;
    if (reference.frameLevel < 0 || lua_getstack(state, reference.frameLevel + kOwnFrames, &activation) == 0)
        return false;
    luaL_checkstack(state, 6, "set variable");
    lua_getinfo(state, "nuf", &activation);
    const int function = lua_gettop(state);
    if (reference.pathHandle != 0) {
        const std::vector<int32_t>* path = PathFor(reference.pathHandle);
        if (path == nullptr || !PushPathRoot(state, &activation, function, reference, *path, nullptr)) return false;
        return SetVariableInStackValue(state, *path, name, value, response);
    }
    // Finds the variable (its value pushed), then stores the new value.
    auto replace = [&](const std::function<void()>& store) {
        // The old value matters only for its type, which decides how the text is read. The new
        // value is described before it is stored, because the store pops it. If the text is
        // refused, nothing was pushed and the variable keeps its value.
        const int type = lua_type(state, -1);
        lua_pop(state, 1);
        if (!PushNewValueForVariable(state, type, value)) return false;
        DescribeInto(state, response);
        store();
        return true;
    };
    switch (reference.scopeKind) {
        case VariablesReference::kLocals:
            // This loop and the one for upvalues end only by returning, so control does not run on
            // into the next case.
            for (int i = 1;; i++) {
                const char* local = lua_getlocal(state, &activation, i);
                if (local == nullptr) return false;
                if (name == local) return replace([&] { lua_setlocal(state, &activation, i); });
                lua_pop(state, 1);
            }
        case VariablesReference::kUpvalues:
            for (int i = 1;; i++) {
                const char* upvalue = lua_getupvalue(state, function, i);
                if (upvalue == nullptr) return false;
                if (name == upvalue) return replace([&] { lua_setupvalue(state, function, i); });
                lua_pop(state, 1);
            }
        case VariablesReference::kGlobals:
            // An unset global reads as nil, and PushNewValueForVariable accepts only "nil" for
            // that type, so no new global can be made here.
            lua_getglobal(state, name.c_str());
            return replace([&] { lua_setglobal(state, name.c_str()); });
        default:
            return false;
    }
}

// Finds the entry by the text of its key, the same text that ResolveVariablesInStackValue sent as
// its name; the first key that matches is taken. The stack is put back to what it was in each
// case.
bool DebuggerConnectionThread::SetVariableInStackValue(lua_State* state, const std::vector<int32_t>& path,
                                                       const std::string& name, const std::string& value,
                                                       SetVariableResponse* response)
{
    const int top = lua_gettop(state);
    bool set = false;
    if (WalkPath(state, path, nullptr) && lua_type(state, -1) == LUA_TTABLE) {
        luaL_checkstack(state, 4, "set variable");
        const int table = lua_gettop(state);
        lua_pushnil(state);
        while (lua_next(state, table) != 0) {
            if (DescriptionForKey(state) != name) {
                lua_pop(state, 1);
                continue;
            }
            const int type = lua_type(state, -1);
            // Removing the old value leaves the key on top. The new value goes above it, and
            // lua_rawset takes both, writing without a __newindex call.
            lua_pop(state, 1);
            if (PushNewValueForVariable(state, type, value)) {
                DescribeInto(state, response);
                lua_rawset(state, table);
                set = true;
            }
            // The traversal has to end here: lua_rawset has used up the key that lua_next would
            // need to go on.
            break;
        }
    }
    lua_settop(state, top);
    return set;
}

// ---------------------------------------------------------------------------
// Stack, scopes, variables, source.

void DebuggerConnectionThread::StackTrace(DebugAdapterRequest* request)
{
    // Indexing a JSON value that is not an object throws, so its kind is checked first. A missing
    // id reads as null and is refused like a wrong one; 0 is the only thread there is.
    const Json::Value& thread = request->arguments.isObject() ? request->arguments["threadId"] : Json::Value();
    if (!thread.isInt() || thread.asInt() != 0) {
        SendResponse(Json::Value(Json::objectValue), "Thread ID is invalid.", request);
        return;
    }
    if (!GameHeld()) {
        SendResponse(Json::Value(Json::objectValue), kNotStopped, request);
        return;
    }
    std::vector<DebugAdapterStackFrame> frames;
    bool truncated = false;
    std::string error;
    RunProtected(L, [&](lua_State* S) {
        lua_Debug activation;
        for (int level = 0;; level++) {
            // Levels 0 to 4999 are listed. The flag is only noted here and logged after the
            // protected call has ended.
            if (level >= kMaxStackFrames) {
                truncated = true;
                break;
            }
            // The frame id sent is the game's own level, while the interpreter is asked one level
            // further down, past the frame RunProtected added. Later requests add the same offset
            // to the id they get back.
            if (lua_getstack(S, level + kOwnFrames, &activation) == 0) break;
            lua_getinfo(S, "Slnt", &activation);
            DebugAdapterStackFrame frame;
            frame.id = level;
            // Lua knows a function's name only from how it was called and may give null. The name
            // then falls back to source and line, and after that to the kind of function.
            frame.name = activation.name != nullptr ? activation.name : "";
            frame.line = activation.currentline;
            frame.column = 0;
            frame.presentationHint = 0;
            frame.source = SourceFromCurrentFunction(S, activation);
            if (frame.name.empty() && !frame.source.name.empty())
                frame.name = fmt::format("{}:{}", frame.source.name, activation.currentline);
            if (frame.line == -1) {
                frame.line = 0;
                frame.presentationHint = 2;
            }
            if (frame.name.empty() && activation.what != nullptr) {
                const std::string what = activation.what;
                if (what == "Lua") frame.name = "{Lua function}";
                else if (what == "C") frame.name = "{C function}";
                else if (what == "main") frame.name = "{Lua chunk}";
            }
            frames.push_back(std::move(frame));
        }
    }, &error);
    if (truncated) Log(fmt::format("Truncating stack to {} frames", kMaxStackFrames), kOutputImportant);
    Json::Value body(Json::objectValue);
    for (const DebugAdapterStackFrame& frame : frames) body["stackFrames"].append(frame.Json());
    body["totalFrames"] = Json::Int(frames.size());
    SendResponse(body, "", request);
}

void DebuggerConnectionThread::Scopes(DebugAdapterRequest* request)
{
    // A missing frameId means the top frame. A value of the wrong kind makes the JSON library
    // throw, which is answered as a format error.
    int level = 0;
    try {
        level = request->arguments.get("frameId", 0).asInt();
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        SendResponse(Json::Value(Json::objectValue), "Scopes request is not in the unexpected format.", request);
        return;
    }
    bool found = false;
    DebugAdapterSource source;
    int32_t line = -1, endLine = -1;
    if (L != nullptr && GameHeld() && level >= 0) {
        RunProtected(L, [&](lua_State* S) {
            lua_Debug activation;
            if (lua_getstack(S, level + kOwnFrames, &activation) == 0) return;
            // The "S" option fills in the source and the first and last line of the function's
            // definition. Each of the three scopes gets that same range.
            lua_getinfo(S, "S", &activation);
            source = SourceFromCurrentFunction(S, activation);
            line = activation.linedefined;
            endLine = activation.lastlinedefined;
            found = true;
        });
    }
    if (!found) {
        SendResponse(Json::Value(Json::objectValue), "Thread is not stopped", request);
        return;
    }
    Json::Value body(Json::objectValue);
    body["scopes"] = Json::Value(Json::arrayValue);
    // A frame past the last level a reference can name has no scopes.
    if (level <= kMaxReferencedFrame) {
        // The references carry path handle 0, which ResolveVariables takes as the whole scope. For
        // frame 2 the locals are 1 * 4096 + 2 = 4098, the upvalues 8194 and the globals 12290.
        // Level 4096 would spill into the bits of the scope kind.
        static const struct {
            const char* name;
            int32_t kind;
        } kinds[] = {{"Locals", VariablesReference::kLocals},
                     {"Upvalues", VariablesReference::kUpvalues},
                     {"Globals", VariablesReference::kGlobals}};
        for (const auto& kind : kinds) {
            DebugAdapterScope scope;
            scope.name = kind.name;
            scope.presentationHint = wxString(kind.name).Lower().utf8_string();
            scope.variablesReference = VariablesReference{kind.kind, level, 0}.Encode();
            scope.source = source;
            scope.line = line;
            scope.endLine = endLine;
            body["scopes"].append(scope.Json());
        }
    }
    SendResponse(body, "", request);
}

void DebuggerConnectionThread::Variables(DebugAdapterRequest* request)
{
    Json::Value body(Json::objectValue);
    // Set up before the first check, so that failure answers also carry an empty list.
    body["variables"] = Json::Value(Json::arrayValue);
    int32_t number = 0;
    try {
        number = request->arguments.get("variablesReference", 0).asInt();
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        SendResponse(body, "Variables are in unexpected format.", request);
        return;
    }
    if (!GameHeld() || L == nullptr) {
        SendResponse(body, kNotStopped, request);
        return;
    }
    std::vector<DebugAdapterVariable> variables;
    // 200706 decodes to handle 3, scope 1 and frame 2. The list is assigned only when
    // ResolveVariables returns, so a Lua error leaves it empty and the request is still answered.
    RunProtected(L, [&](lua_State* S) { variables = ResolveVariables(S, VariablesReference::Decode(number)); });
    for (const DebugAdapterVariable& variable : variables) body["variables"].append(variable.Json());
    SendResponse(body, "", request);
}

bool DebuggerConnectionThread::IsBelowConfiguredFolder(const std::string& file)
{
    // Both sides are resolved before they are compared, so links and dot segments do not affect
    // the result. A file that cannot be resolved counts as outside.
    const std::string real = realPath(file);
    if (real.empty()) return false;
    for (const wxString& folder : {SourcePath(), GamePath(), SDKPath()}) {
        if (folder.empty()) continue;
        std::string base = realPath(folder.utf8_string());
        if (base.empty()) continue;
        // The closing slash makes the match end at a folder boundary: with a folder /a/game, the
        // file /a/game2/main.lua does not pass.
        if (base.back() != '/') base += '/';
        if (startsWith(real, base)) return true;
    }
    return false;
}

void DebuggerConnectionThread::Source(DebugAdapterRequest* request)
{
    // The const reference makes a lookup of a missing member give null without adding it. Each
    // level is checked for being an object before it is indexed.
    const Json::Value& arguments = request->arguments;
    const Json::Value source = arguments.isObject() ? arguments["source"] : Json::Value();
    const Json::Value path = source.isObject() ? source["path"] : Json::Value();
    if (!path.isString()) {
        SendResponse(Json::Value(Json::objectValue), "Source path not found.", request);
        return;
    }
    const std::string file = path.asString();
    // Only files of the game's own folders are read: any local process can
    // ask, and a link is judged by where it points.
    if (!wxFileName::FileExists(wxString::FromUTF8(file)) || !IsBelowConfiguredFolder(file)) {
        SendResponse(Json::Value(Json::objectValue), wxString::FromUTF8(fmt::format("Source path not found for \"{}\".", file)), request);
        return;
    }
    wxTextFile text;
    if (!text.Open(wxString::FromUTF8(file))) {
        SendResponse(Json::Value(Json::objectValue), "Could not open file.", request);
        return;
    }
    // Lines are joined with a plain newline whatever ending the file uses, and nothing follows the
    // last one.
    std::string content;
    for (size_t line = 0; line < text.GetLineCount(); line++) {
        if (line > 0) content += "\n";
        content += text.GetLine(line).utf8_string();
    }
    Json::Value body(Json::objectValue);
    body["content"] = content;
    SendResponse(body, "", request);
}

// ---------------------------------------------------------------------------
// Evaluation.

namespace {

// Runs "return <expression>" and describes every result, tab-separated;
// false with the error text on failure.
bool printedResults(lua_State* state, const std::string& expression, int32_t level, std::string& text)
{
    // One string serves both kinds of failure: EvaluateExpression fills it for errors it handles
    // itself, RunProtected for those raised outside the chunk, such as while a result is
    // described.
    std::string error;
    bool succeeded = false;
    const bool ran = RunProtected(state, [&](lua_State* S) {
        const int top = lua_gettop(S);
        if (EvaluateExpression(S, fmt::format("return {}", expression), -1, error, kBindingsCopy,
                               interpreterLevel(level)) != kEvaluateOK)
            return;
        // lua_pcall replaces the chunk with its results, so they start just above the old top. For
        // "a, b" with values 1 and 2 the text is 1, a tab, and 2. Tables are expanded one level.
        for (int index = top + 1; index <= lua_gettop(S); index++) {
            if (index > top + 1) text += "\t";
            text += DescriptionForValue(S, index, true);
        }
        succeeded = true;
    }, &error);
    // Text built before a failure is replaced by the error.
    if (!ran || !succeeded) text = error;
    return ran && succeeded;
}

}  // namespace

// Outside the "repl" context the whole text is an expression to describe. In it the first word is
// a debugger command and the rest its argument. Each path below sends one answer or hands the
// request on.
void DebuggerConnectionThread::Evaluate(DebugAdapterRequest* request)
{
    Json::Value body;
    try {
        const qvdebug::EvaluateArguments read = qvdebug::ReadEvaluateArguments(request->arguments);
        const std::string& expression = read.expression;
        const std::string& context = read.context;
        const int32_t level = read.frameId;
        // Shared by plain expressions and the print command, so both check for a held game and
        // report errors alike.
        auto answerPrinted = [&](const std::string& code) {
            if (!GameHeld() || L == nullptr) {
                SendResponse(Json::Value(), kNotStopped, request);
                return;
            }
            std::string text;
            if (printedResults(L, code, level, text))
                SendResponse(EvaluateResponse(text).Json(), "", request);
            else
                SendResponse(Json::Value(), wxString::FromUTF8(text), request);
        };
        if (context != "repl") {
            answerPrinted(expression);
            return;
        }
        // "print a.b" splits into the command print and the rest a.b. Without a space the whole
        // text is the command and the rest is empty; a leading space gives an empty word, which is
        // answered with empty text.
        const size_t space = expression.find(' ');
        const std::string word = expression.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : expression.substr(space + 1);
        if (word.empty()) {
            SendResponse(EvaluateResponse("").Json(), "", request);
            return;
        }
        // The comparisons below use the command found, not the typed word.
        const DebugeeCommand command = EvaluateCommand(word);
        if (command.name.empty()) {
            SendResponse(Json::Value(),
                         wxString::FromUTF8(fmt::format(
                             "Unsupported command: `{}`. Type 'help' for available commands.", word)),
                         request);
            return;
        }
        if (command == std::string("help")) {
            std::string text;
            for (const DebugeeCommand& each : commands) text += each.help + "\n\n";
            SendResponse(EvaluateResponse(text).Json(), "", request);
        } else if (command == std::string("print")) {
            answerPrinted(rest);
        } else if (command == std::string("eval")) {
            if (!GameHeld() || L == nullptr) {
                SendResponse(Json::Value(), kNotStopped, request);
                return;
            }
            std::string error;
            // Starts as an error, so a Lua error that leaves the body early cannot look like
            // success.
            int32_t code = kEvaluateError;
            const bool ran = RunProtected(L, [&](lua_State* S) {
                // The text runs as statements, without "return" in front, and assignments to names
                // go through to the frame. One result is asked for, and it is dropped when
                // RunProtected restores the stack.
                code = EvaluateExpression(S, rest, 1, error, kBindingsWriteThrough, interpreterLevel(level));
            }, &error);
            if (ran && code == kEvaluateOK)
                SendResponse(EvaluateResponse("Eval complete.").Json(), "", request);
            else
                SendResponse(Json::Value(), wxString::FromUTF8(error), request);
        } else if (command == std::string("step") || command == std::string("next") ||
                   command == std::string("return")) {
            const int32_t type = command == std::string("step")   ? kBreakStepIn
                                 : command == std::string("next") ? kBreakNext
                                                                  : kBreakStepOut;
            const BreakAction action(type);
            // The request is answered before the step is added.
            SendResponse(Json::Value(), "", request);
            AddBreakActionAndStep(action);
        } else if (command == std::string("continue")) {
            // The request itself is handed over; no answer is sent from here.
            Continue(request);
        }
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        SendResponse(body, "Evaluate request is not in the unexpected format.", request);
    }
}

// Sets whatever expression stands for by running an assignment in the frame's environment, instead
// of looking a variable up by a reference as SetVariable does. The value may be an expression too.
void DebuggerConnectionThread::SetExpression(DebugAdapterRequest* request)
{
    std::string expression, value;
    int32_t level = 0;
    try {
        qvdebug::SetExpressionArguments read = qvdebug::ReadSetExpressionArguments(request->arguments);
        expression = std::move(read.expression);
        value = std::move(read.value);
        level = read.frameId;
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        SendResponse(Json::Value(), "SetExpression request is not in the unexpected format.", request);
        return;
    }
    if (!GameHeld() || L == nullptr) {
        SendResponse(Json::Value(), kNotStopped, request);
        return;
    }
    std::string error;
    bool succeeded = false;
    SetExpressionResponse response;
    RunProtected(L, [&](lua_State* S) {
        // For t.x and the value a + 1 this gives "local value = a + 1; t.x = value; return value".
        // The local has the value computed once, and returning it puts it on top of the stack for
        // DescribeInto.
        const std::string code = fmt::format("local value = {}; {} = value; return value", value, expression);
        if (EvaluateExpression(S, code, 1, error, kBindingsCopy, interpreterLevel(level)) != kEvaluateOK) return;
        DescribeInto(S, &response);
        succeeded = true;
    }, &error);
    // A failure inside EvaluateExpression and a Lua error around it both leave succeeded false,
    // with the reason in error.
    if (succeeded)
        SendResponse(response.Json(), "", request);
    else
        SendResponse(Json::Value(), wxString::FromUTF8(error), request);
}

// Handles the request and passes the work to the SetVariable overload above, which runs inside the
// protected call with the decoded reference.
void DebuggerConnectionThread::SetVariable(DebugAdapterRequest* request)
{
    std::string name, value;
    int32_t number = 0;
    try {
        qvdebug::SetVariableArguments read = qvdebug::ReadSetVariableArguments(request->arguments);
        name = std::move(read.name);
        value = std::move(read.value);
        number = read.variablesReference;
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        SendResponse(Json::Value(), "SetVariable message in unexpected format.", request);
        return;
    }
    if (!GameHeld() || L == nullptr) {
        SendResponse(Json::Value(), kNotStopped, request);
        return;
    }
    SetVariableResponse response;
    bool set = false;
    std::string error;
    const bool ran = RunProtected(L, [&](lua_State* S) {
        set = SetVariable(S, VariablesReference::Decode(number), name, value, &response);
    }, &error);
    // Three outcomes are told apart: a Lua error, which is also logged with its text; a stored
    // value; and a refusal, when the variable was not found or the text does not fit its type.
    if (!ran) {
        logErrorToConsole("Debugger: unexpected error: %s", error.c_str());
        SendResponse(Json::Value(), "SetVariable message in unexpected format.", request);
    } else if (set) {
        SendResponse(response.Json(), "", request);
    } else {
        SendResponse(Json::Value(), "Could not set the variable value.", request);
    }
}

// ---------------------------------------------------------------------------
// Completions.

namespace {

// Looks at the value on top of the stack and leaves it there. A function is marked as such even
// when it is a member of a table.
CompletionItem completionFor(lua_State* state, const std::string& label, bool member)
{
    CompletionItem item;
    item.label = label;
    item.type = lua_type(state, -1) == LUA_TFUNCTION ? CompletionItem::kFunction
                : member                              ? CompletionItem::kProperty
                                                      : CompletionItem::kVariable;
    item.detail = DescriptionForType(state, -1);
    return item;
}

}  // namespace

// Offers names that start with one undotted word: locals, varargs, upvalues, then globals. The
// frame's function must be on top on entry, and the stack is back at that point on return.
std::vector<CompletionItem> DebuggerConnectionThread::CompletionsForName(lua_State* state, lua_Debug* activation,
                                                                         const std::string& word)
{
    std::vector<CompletionItem> items;
    const int function = lua_gettop(state);
    luaL_checkstack(state, 4, "completions");
    // Pops the value whether or not it was offered. In the loop over the globals this leaves the
    // key on top for the next lua_next.
    auto offer = [&](const std::string& label, bool member) {
        if (startsWith(label, word)) items.push_back(completionFor(state, label, member));
        lua_pop(state, 1);
    };
    for (int i = 1;; i++) {
        const char* name = lua_getlocal(state, activation, i);
        if (name == nullptr) break;
        // Interpreter slots have names that start with a parenthesis and cannot be typed, so they
        // are not offered.
        if (name[0] == '(') {
            lua_pop(state, 1);
            continue;
        }
        offer(name, false);
    }
    for (int i = 1;; i++) {
        const char* name = lua_getlocal(state, activation, -i);
        if (name == nullptr) break;
        offer(name, false);
    }
    for (int i = 1;; i++) {
        const char* name = lua_getupvalue(state, function, i);
        if (name == nullptr) break;
        offer(name, false);
    }
    lua_pushglobaltable(state);
    const int globals = lua_gettop(state);
    lua_pushnil(state);
    while (lua_next(state, globals) != 0) offer(DescriptionForKey(state), true);
    lua_settop(state, function);
    return items;
}

// Completes the last of several words. The first is looked up as a variable, the middle ones are
// followed as table fields, and the last is the prefix to match. For a, b, c it finds a, reads its
// field b and offers the keys of that table that start with c.
std::vector<CompletionItem> DebuggerConnectionThread::CompletionsForNames(lua_State* state, lua_Debug* activation,
                                                                          const std::vector<std::string>& words)
{
    std::vector<CompletionItem> items;
    const int function = lua_gettop(state);
    luaL_checkstack(state, 6, "completions");
    const std::string& first = words.front();
    bool found = false;
    // The three searches share found: a match leaves its value on the stack and skips the rest.
    // Values that do not match are popped at once.
    for (int i = 1; !found; i++) {
        const char* name = lua_getlocal(state, activation, i);
        if (name == nullptr) break;
        if (name[0] != '(' && first == name) found = true;
        else lua_pop(state, 1);
    }
    for (int i = 1; !found; i++) {
        const char* name = lua_getlocal(state, activation, -i);
        if (name == nullptr) break;
        if (first == name) found = true;
        else lua_pop(state, 1);
    }
    for (int i = 1; !found; i++) {
        const char* name = lua_getupvalue(state, function, i);
        if (name == nullptr) break;
        if (first == name) found = true;
        else lua_pop(state, 1);
    }
    // Pushes nil for an unknown name, so there is one value on top in either case.
    if (!found) lua_getglobal(state, first.c_str());
    // Stops before the last word, which is only a prefix. The raw lookup runs no __index function
    // of the game. If a word leads to something other than a table, the walk ends and nothing is
    // offered.
    for (size_t i = 1; i + 1 < words.size() && lua_type(state, -1) == LUA_TTABLE; i++) {
        lua_pushlstring(state, words[i].data(), words[i].size());
        lua_rawget(state, -2);
    }
    if (lua_type(state, -1) == LUA_TTABLE) {
        const int table = lua_gettop(state);
        lua_pushnil(state);
        while (lua_next(state, table) != 0) {
            const std::string label = DescriptionForKey(state);
            if (startsWith(label, words.back())) items.push_back(completionFor(state, label, true));
            lua_pop(state, 1);
        }
    }
    lua_settop(state, function);
    return items;
}

// Completes the arguments of print and eval in the editor's console. Input that has nothing to
// complete is answered with an empty list, not with an error.
void DebuggerConnectionThread::Completions(DebugAdapterRequest* request)
{
    Json::Value body(Json::objectValue);
    body["targets"] = Json::Value(Json::arrayValue);
    qvdebug::CompletionsArguments read;
    try {
        read = qvdebug::ReadCompletionsArguments(request->arguments);
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        SendResponse(body, "Completions request is not in the unexpected format.", request);
        return;
    }
    const int32_t level = read.frameId;
    const std::string line = qvdebug::CompletionsLine(read, columnsStartAt1);
    const size_t space = line.find(' ');
    // Without a space the command word itself is still being typed, and that is not completed.
    if (space == std::string::npos) {
        SendResponse(body, "", request);
        return;
    }
    const DebugeeCommand command = EvaluateCommand(line.substr(0, space));
    // The other commands take no expression. An unknown word has an empty name and ends here too.
    if (command.name != "print" && command.name != "eval") {
        SendResponse(body, "", request);
        return;
    }
    std::vector<std::string> words;
    std::string reserved;
    switch (qvdebug::SplitCompletionWords(line.substr(space + 1), reservedWords, words, reserved)) {
    case qvdebug::CompletionWordsResult::kWords:
        break;
    case qvdebug::CompletionWordsResult::kNothing:
        SendResponse(body, "", request);
        return;
    case qvdebug::CompletionWordsResult::kReservedWord:
        SendResponse(body, wxString::FromUTF8(fmt::format("Unexpected reserved word: '{}'", reserved)), request);
        return;
    }
    // Checked only after the text has been read, so input with nothing to complete gets its empty
    // answer even while the game runs.
    if (!GameHeld() || L == nullptr) {
        SendResponse(body, kNotStopped, request);
        return;
    }
    std::vector<CompletionItem> items;
    RunProtected(L, [&](lua_State* S) {
        lua_Debug activation;
        if (level < 0 || lua_getstack(S, level + kOwnFrames, &activation) == 0) return;
        // Pushes the frame's function, which both helpers expect on top of the stack.
        lua_getinfo(S, "f", &activation);
        // A single word is matched against variable names, several words against the fields of a
        // table. On a Lua error or an unknown frame the items stay empty and the request is still
        // answered.
        items = words.size() == 1 ? CompletionsForName(S, &activation, words.front())
                                  : CompletionsForNames(S, &activation, words);
    });
    for (const CompletionItem& item : items) body["targets"].append(item.Json());
    SendResponse(body, "", request);
}
