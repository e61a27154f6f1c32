// Reading and changing a stopped game's Lua state for the debugger: the
// variables references handed to the editor, the texts that describe keys,
// values and types, the class names of the runtime's objects, and running
// the developer's expressions in the environment of a stack frame.
//
// Every function here that touches the state runs inside a protected call
// made by `RunProtected`: a Lua error (a failing metamethod, memory) is
// caught on the thread that raised it, never unwinding into the game's own
// protected call on the main thread. That call adds one frame of its own, so
// inside it the game's frame level n is the interpreter's level n + 1
// (`kOwnFrames`).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct lua_State;

// The decoded "variablesReference": bits 0-11 the frame level, 12-15 the
// scope kind, 16-31 the path handle (sign kept).
struct VariablesReference {
    enum Scope : int32_t { kLocals = 1, kUpvalues = 2, kGlobals = 3 };
    int32_t scopeKind = 0;
    int32_t frameLevel = 0;
    int32_t pathHandle = 0;

    static VariablesReference Decode(int32_t number)
    {
        return {(number >> 12) & 0xF, number & 0xFFF, number >> 16};
    }
    int32_t Encode() const
    {
        return int32_t(uint32_t(pathHandle) << 16) | (scopeKind << 12) | frameLevel;
    }
};

// Frame levels a scope can name, and path handles that still give a
// positive reference.
constexpr int32_t kMaxReferencedFrame = 0xFFF;
constexpr int32_t kMaxPathHandle = 0x7FFF;

// The frame `RunProtected` adds below the game's frames.
constexpr int kOwnFrames = 1;

// Runs body(state) in a protected call on state; the stack top is what it
// was afterwards. A Lua error gives false and, when error is given, its text.
// While it runs the debug hook does nothing on this thread.
bool RunProtected(lua_State* state, const std::function<void(lua_State*)>& body, std::string* error = nullptr);
// Whether this thread is inside RunProtected (the hook then returns at once).
bool InsideDebuggerCall();

// Class metatable address -> class name; rebuilt by GameDidLoad.
extern std::map<const void*, std::string> _sSDKClassesByPointer;
// Rebuilds the class map from the registry of state (null: only empties it).
void BuildClassMap(lua_State* state);

// Descriptions; inside RunProtected. DescriptionForKey describes the key at
// -2 during a traversal.
std::string DescriptionForKey(lua_State* state);
std::string DescriptionForValue(lua_State* state, int index, bool expand);
std::string DescriptionForType(lua_State* state, int index);
std::string ClassForValue(lua_State* state, int index);
// A number as keys and values show it: the value as a 32-bit float, shortest.
std::string DescriptionForNumber(double number);

// How an evaluated chunk sees the frame.
enum EvaluateBindings : int32_t { kBindingsCopy = 1, kBindingsWriteThrough = 2 };
enum EvaluateResult : int32_t { kEvaluateOK = 0, kEvaluateError = 1, kEvaluateSyntax = 3, kEvaluateMemory = 4 };

// Compiles and runs code with the frame's variables (level is the
// interpreter's level of the frame, kOwnFrames included); results (all for
// -1) stay on the stack on success. Inside RunProtected.
int32_t EvaluateExpression(lua_State* state, const std::string& code, int32_t results, std::string& error,
                           int32_t bindings, int32_t level);
// Pushes a table with the globals, then the frame's upvalues, varargs and
// locals by name.
void PushBindings(lua_State* state, int32_t level);
// Turns the typed text into a value for a variable whose value had type
// oldType; pushes it and gives true, or gives false and pushes nothing.
bool PushNewValueForVariable(lua_State* state, int32_t oldType, const std::string& text);

// Whether "return " followed by condition compiles; when it does not, the
// compiler's message (the same an evaluation of it gives). Any thread: it
// compiles in a state of its own, on host memory, never the game's.
bool ConditionCompiles(const std::string& condition, std::string* message);
