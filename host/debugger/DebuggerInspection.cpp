// The texts that describe a stopped game's values, the class map, and the
// expression runner with its two environments.
#include "DebuggerInspection.h"

#include <fmt/format.h>
#include <wx/log.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "lua/lauxlib.h"
#include "lua/lua.h"

// Turns Lua values into display text, and compiles and runs chunks against the variables of one
// stack frame. BuildClassMap fills this map from the registry, ClassForValue looks metatables up
// in it, and the type and value texts build on that, so class names appear only once it has run.
// EvaluateExpression compiles the text, has PushBindings gather the frame's names in a table, and
// gives that to the chunk as its environment, directly or behind writeThroughSetter. RunProtected
// puts the stack top back afterwards, so functions run inside it may return early with values
// still pushed.
std::map<const void*, std::string> _sSDKClassesByPointer;

namespace {

// Kept per thread, so a debugger call on one thread does not silence the hook on another. A count
// rather than a flag stays above zero until the outermost of nested calls ends.
thread_local int tDebuggerCalls = 0;

struct CallDepth {
    CallDepth() { ++tDebuggerCalls; }
    ~CallDepth() { --tDebuggerCalls; }
};

// The body pointer is read before the stack is cleared; it points at the caller's function object,
// which outlives the lua_pcall. The body therefore starts with an empty frame of its own, and what
// it leaves there is dropped.
int runBody(lua_State* state)
{
    const auto* body = static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(state, 1));
    lua_settop(state, 0);
    (*body)(state);
    return 0;
}

const char* const kClassNames[] = {
    "quorvane.graphics.image", "quorvane.graphics.sprite",      "quorvane.graphics.imagetable",
    "quorvane.graphics.font",  "quorvane.sound.synth",          "quorvane.sound.sample",
    "quorvane.sound.sampleplayer", "quorvane.sound.fileplayer", "quorvane.file.file",
};

std::string pointerText(const std::string& type, const void* address)
{
    if (address == nullptr) return fmt::format("{}: NULL", type);
    return fmt::format("{}: {}", type, fmt::ptr(address));
}

// The string at index, up to a zero byte (a C string's view of it).
std::string shownString(lua_State* state, int index) { return std::string(lua_tostring(state, index)); }

// The debugger's own "__newindex" of the write-through environment: an
// assignment goes to every local of that name in the frame, else every
// upvalue of that name, else the global. Upvalue 1 is the frame level of the
// evaluation; the frame is two levels further down (this function is level 0
// and the running chunk level 1).
int writeThroughSetter(lua_State* state)
{
    // With a stored level of 1, the game's top frame, the lookup below asks for 1 + 2 = 3: this
    // function is 0, the chunk 1 and runBody 2.
    const int level = int(lua_tointeger(state, lua_upvalueindex(1)));
    const int keyType = lua_type(state, 2);
    // A key without a variable name (a table, a boolean) sets nothing.
    if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER) return 0;
    // lua_tostring converts a number in place, so it is given a copy of the key.
    lua_pushvalue(state, 2);
    const std::string name = shownString(state, -1);
    lua_pop(state, 1);
    lua_Debug activation;
    if (lua_getstack(state, level + 2, &activation) != 0) {
        lua_getinfo(state, "f", &activation);
        const int function = lua_gettop(state);
        int set = 0;
        // Goes on after a match, so a name declared twice in the frame has both slots set.
        // lua_setlocal pops the copy of the value pushed for it.
        for (int i = 1;; i++) {
            const char* local = lua_getlocal(state, &activation, i);
            if (local == nullptr) break;
            lua_pop(state, 1);
            if (local[0] == '(' || name != local) continue;
            lua_pushvalue(state, 3);
            lua_setlocal(state, &activation, i);
            set++;
        }
        // A local hides an upvalue of the same name, so upvalues are tried only when no local
        // matched.
        if (set == 0) {
            for (int i = 1;; i++) {
                const char* upvalue = lua_getupvalue(state, function, i);
                if (upvalue == nullptr) break;
                lua_pop(state, 1);
                if (name != upvalue) continue;
                lua_pushvalue(state, 3);
                lua_setupvalue(state, function, i);
                set++;
            }
        }
        lua_settop(state, function - 1);
        if (set > 0) return 0;
    }
    lua_pushvalue(state, 3);
    lua_setglobal(state, name.c_str());
    return 0;
}

}  // namespace

bool InsideDebuggerCall() { return tDebuggerCalls > 0; }

bool ConditionCompiles(const std::string& condition, std::string* message)
{
    // The condition is compiled but not run, so a bare state without libraries is enough. The
    // message has to be copied out before lua_close frees it.
    lua_State* state = luaL_newstate();
    if (state == nullptr) return true;  // (it is told when it runs)
    const std::string code = "return " + condition;
    const int loaded = luaL_loadstring(state, code.c_str());
    if (loaded != LUA_OK && message != nullptr)
        *message = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : "Syntax Error.";
    lua_close(state);
    return loaded == LUA_OK;
}

bool RunProtected(lua_State* state, const std::function<void(lua_State*)>& body, std::string* error)
{
    // Checked by hand because this happens before lua_pcall, where a raised error would not be
    // caught here.
    if (state == nullptr || lua_checkstack(state, 3) == 0) {
        if (error != nullptr) *error = "Memory Error.\n";
        return false;
    }
    CallDepth depth;
    const int top = lua_gettop(state);
    lua_pushcfunction(state, runBody);
    lua_pushlightuserdata(state, const_cast<std::function<void(lua_State*)>*>(&body));
    const int status = lua_pcall(state, 1, 0, 0);
    if (status != LUA_OK && error != nullptr) {
        // The text belongs to the Lua stack, so it is copied into error before the top is
        // restored.
        const char* text = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
        *error = text != nullptr ? text : "Unknown Error.\n";
    }
    lua_settop(state, top);
    return status == LUA_OK;
}

void BuildClassMap(lua_State* state)
{
    // The keys are addresses of metatables in one particular state and mean nothing for the next
    // one.
    _sSDKClassesByPointer.clear();
    if (state == nullptr) return;
    RunProtected(state, [](lua_State* S) {
        for (const char* name : kClassNames) {
            if (lua_getfield(S, LUA_REGISTRYINDEX, name) == LUA_TTABLE)
                _sSDKClassesByPointer[lua_topointer(S, -1)] = name;
            else
                wxLogMessage("Debugger: Could not get reference for SDK metatable.");
            lua_pop(S, 1);
        }
    });
}

std::string DescriptionForNumber(double number)
{
    // Narrowing first keeps double noise out of the text: one third shows as 0.33333334.
    return fmt::format("{}", static_cast<float>(number));
}

std::string DescriptionForKey(lua_State* state)
{
    // Switching on the type keeps lua_tostring away from number keys; converting one in place
    // would confuse the lua_next traversal it belongs to. A boolean key has no address and reads
    // "boolean: NULL".
    switch (lua_type(state, -2)) {
        case LUA_TNUMBER:
            return DescriptionForNumber(lua_tonumber(state, -2));
        case LUA_TSTRING:
            return shownString(state, -2);
        default:
            return pointerText(DescriptionForType(state, -2), lua_topointer(state, -2));
    }
}

std::string ClassForValue(lua_State* state, int index)
{
    const int type = lua_type(state, index);
    // An empty name means no known class. lua_getmetatable pushes nothing when it returns 0, so
    // only the path below has something to pop.
    if (type != LUA_TTABLE && type != LUA_TUSERDATA) return std::string();
    if (lua_getmetatable(state, index) == 0) return std::string();
    std::string name;
    if (lua_type(state, -1) == LUA_TTABLE) {
        const auto found = _sSDKClassesByPointer.find(lua_topointer(state, -1));
        if (found != _sSDKClassesByPointer.end()) name = found->second;
    }
    lua_pop(state, 1);
    return name;
}

std::string DescriptionForType(lua_State* state, int index)
{
    const int type = lua_type(state, index);
    if (type == LUA_TFUNCTION) return lua_iscfunction(state, index) ? "C function" : "Lua function";
    if (type == LUA_TTABLE || type == LUA_TUSERDATA) {
        std::string name = ClassForValue(state, index);
        if (!name.empty()) return name;
    }
    return lua_typename(state, type);
}

std::string DescriptionForValue(lua_State* state, int index, bool expand)
{
    // Made absolute because the table case pushes values, which would shift a negative index.
    index = lua_absindex(state, index);
    switch (lua_type(state, index)) {
        case LUA_TNIL:
            return "nil";
        case LUA_TBOOLEAN:
            return lua_toboolean(state, index) ? "true" : "false";
        case LUA_TLIGHTUSERDATA:
            return "(" + pointerText(DescriptionForType(state, index), lua_topointer(state, index)) + ")";
        case LUA_TNUMBER:
            return DescriptionForNumber(lua_tonumber(state, index));
        case LUA_TSTRING:
            return shownString(state, index);
        case LUA_TTABLE: {
            if (!expand) {
                const std::string name = ClassForValue(state, index);
                return fmt::format("({})", name.empty() ? std::string("table") : name);
            }
            // Three slots: the key, the value, and the metatable ClassForValue pushes while
            // describing that value.
            luaL_checkstack(state, 3, "table description");
            std::string text = "{\n";
            lua_pushnil(state);
            while (lua_next(state, index) != 0) {
                // Entries are described with expand false, so the text goes one level deep and a
                // table that contains itself still ends. A table with x = 1 gives an opening
                // brace, a line "x: 1" after a tab, and a closing brace.
                text += fmt::format("{}\t{}: {}\n", "", DescriptionForKey(state), DescriptionForValue(state, -1, false));
                lua_pop(state, 1);
            }
            return text + "}";
        }
        case LUA_TFUNCTION:
            return lua_iscfunction(state, index) ? "(C function)" : "(Lua function)";
        case LUA_TUSERDATA: {
            const std::string name = ClassForValue(state, index);
            if (!name.empty()) return name;
            return "(" + pointerText(DescriptionForType(state, index), lua_topointer(state, index)) + ")";
        }
        case LUA_TTHREAD:
            return "(thread)";
        default:
            return "(unknown)";
    }
}

// Later groups overwrite earlier ones, which gives Lua's shadowing. A local x holding nil also
// hides a global x = 5, since storing nil removes the copied entry.
void PushBindings(lua_State* state, int32_t level)
{
    luaL_checkstack(state, 6, "bindings");
    lua_newtable(state);
    const int bindings = lua_gettop(state);
    lua_pushglobaltable(state);
    lua_pushnil(state);
    while (lua_next(state, -2) != 0) {
        // lua_next needs the key again, so a duplicate is slid under the value and lua_rawset
        // consumes that pair.
        lua_pushvalue(state, -2);
        lua_insert(state, -2);
        lua_rawset(state, bindings);
    }
    lua_pop(state, 1);
    lua_Debug activation;
    // Without such a frame the table holds just the globals.
    if (lua_getstack(state, level, &activation) == 0) return;
    lua_getinfo(state, "f", &activation);
    const int function = lua_gettop(state);
    for (int i = 1;; i++) {
        const char* name = lua_getupvalue(state, function, i);
        if (name == nullptr) break;
        lua_setfield(state, bindings, name);
    }
    for (int i = 1;; i++) {
        const char* name = lua_getlocal(state, &activation, -i);
        if (name == nullptr) break;
        lua_setfield(state, bindings, name);
    }
    for (int i = 1;; i++) {
        const char* name = lua_getlocal(state, &activation, i);
        if (name == nullptr) break;
        if (name[0] == '(') {
            lua_pop(state, 1);
            continue;
        }
        lua_setfield(state, bindings, name);
    }
    lua_settop(state, bindings);
}

int32_t EvaluateExpression(lua_State* state, const std::string& code, int32_t results, std::string& error,
                           int32_t bindings, int32_t level)
{
    const int loaded = luaL_loadstring(state, code.c_str());
    if (loaded == LUA_ERRMEM) {
        error = "Memory Error.\n";
        return kEvaluateMemory;
    }
    if (loaded == LUA_ERRSYNTAX) {
        error = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : "Syntax Error.\n";
        return kEvaluateSyntax;
    }
    if (loaded != LUA_OK) {
        error = "Unknown Error.\n";
        return kEvaluateError;
    }
    luaL_checkstack(state, 6, "evaluation");
    // With the copy, assigning a bare name changes only this table, while t.x = 1 reaches the
    // game's own table, which the copy refers to.
    if (bindings == kBindingsCopy) {
        PushBindings(state, level);
    } else {
        // This environment stays empty, so each assignment to a global name of the chunk misses
        // and calls __newindex, even a second one to the same name.
        lua_newtable(state);
        lua_createtable(state, 0, 2);
        PushBindings(state, level);
        lua_setfield(state, -2, "__index");
        lua_pushinteger(state, level);
        lua_pushcclosure(state, writeThroughSetter, 1);
        lua_setfield(state, -2, "__newindex");
        lua_setmetatable(state, -2);
    }
    // The first upvalue of a loaded chunk is its _ENV. On success the table is popped; otherwise
    // it is removed here so the chunk is on top for lua_pcall.
    if (lua_setupvalue(state, -2, 1) == nullptr) lua_pop(state, 1);
    if (lua_pcall(state, 0, results, 0) != LUA_OK) {
        const int type = lua_type(state, -1);
        error = type == LUA_TSTRING || type == LUA_TNUMBER ? shownString(state, -1) : "Unknown Error.\n";
        return kEvaluateError;
    }
    return kEvaluateOK;
}

bool PushNewValueForVariable(lua_State* state, int32_t oldType, const std::string& text)
{
    // Comes before the type checks, so a variable of whatever type can be cleared, and a string
    // variable typed as nil becomes nil, not text.
    if (text == "nil") {
        lua_pushnil(state);
        return true;
    }
    if (oldType == LUA_TSTRING) {
        lua_pushlstring(state, text.data(), text.size());
        return true;
    }
    if (oldType != LUA_TNUMBER) return false;
    // The "C" locale fixes the decimal point as a dot, whatever locale the host runs in.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char* end = nullptr;
    errno = 0;
    const float number = strtof_l(text.c_str(), &end, cLocale);
    // Refuses text that does not start with a number, and values beyond a float such as 1e39.
    if (end == text.c_str() || errno == ERANGE) return false;
    lua_pushnumber(state, number);
    return true;
}
