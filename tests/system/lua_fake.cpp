// The life-cycle tests' stand-ins for the game API and the interpreter: a
// fake of the Lua C API (installed as the life cycle's Lua hooks) and fakes
// of the game API calls the core makes, each recording its calls in the
// seams' trace. The runtime's real game API is tested in tests/api.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/gameapi.h"
#include "base/filesys.h"
#include "api/lifecycle_hooks.h"
#include "base/mem.h"
#include "gfx/framebuffer.h"
#include "platform_double.h"
#include "seams_double.h"

namespace {

// All entries go into one list in call order, which lets a test check the order of calls across
// the interpreter and the game API.
void record(const std::string& entry) { qvtest::addTrace(entry); }
// Holds the length of the latest fakeStepwhile run; each run overwrites it.
int collectMillis = 0;

// --- The fake interpreter ----------------------------------------------------

enum FakeKind { kNil = 0, kPointer = 2, kInt = 3, kString = 4, kFunction = 6, kThread = 8 };

// The kind decides which field counts. For a function, integer is -1 when pointer holds a C
// function, and otherwise the number of frames a loaded program still has to run.
struct FakeValue {
    int kind;
    int32_t integer;
    void* pointer;
    char* text;  // game heap
};

const int kFakeStackSize = 64;

// Lives on the game heap, like a real state.
struct FakeState {
    FakeValue stack[kFakeStackSize];
    int top;
    // Moves up during fakePcallk, so that a called function sees its own arguments from index 1
    // and not its caller's values.
    int base;  // index 1 is stack[base]
    QVLuaHook hook;
    int hookMask;
    int hookCount;
    QVLuaWarnFunction warnf;
    void* warnud;
};

FakeState* fake(lua_State* L) { return reinterpret_cast<FakeState*>(L); }

// Zeroed memory is a valid empty state: top and base are 0 and no hook or warning function is set.
// Gives null when the heap is full; lua_init passes that on, while fakeNewthread aborts.
FakeState* newFakeState()
{
    return static_cast<FakeState*>(qv_calloc(1, sizeof(FakeState)));
}

// Turns a Lua index into an array position. With base 2 and top 5, index 1 is slot 2 and index -1
// is slot 4. The result is not checked; fakeType does that for the readers.
int slot(FakeState* s, int idx) { return idx > 0 ? s->base + idx - 1 : s->top + idx; }

void push(lua_State* L, FakeValue v)
{
    FakeState* s = fake(L);
    // A full stack ends the test run at once instead of writing into the fields behind the array.
    if (s->top >= kFakeStackSize) std::abort();
    s->stack[s->top++] = v;
}

int fakeGettop(lua_State* L) { return fake(L)->top - fake(L)->base; }
void fakeSettop(lua_State* L, int idx)
{
    FakeState* s = fake(L);
    // A negative index counts from the top: -1 keeps everything and -2 drops one value. Growing
    // fills the new slots with nil, so old values do not reappear.
    int newTop = idx >= 0 ? s->base + idx : s->top + idx + 1;
    while (s->top < newTop) s->stack[s->top++] = FakeValue{kNil, 0, nullptr, nullptr};
    s->top = newTop;
}
int fakeType(lua_State* L, int idx)
{
    FakeState* s = fake(L);
    int i = slot(s, idx);
    // Indexes outside the current call give -1, the "none" type. The readers below go through this
    // check before they touch the array.
    if (i < s->base || i >= s->top) return -1;
    return s->stack[i].kind;
}
const char* fakeTolstring(lua_State* L, int idx, size_t* len)
{
    // Unlike real Lua, an integer is not converted to a string here; it gives null.
    if (fakeType(L, idx) != kString) return nullptr;
    const char* t = fake(L)->stack[slot(fake(L), idx)].text;
    if (len != nullptr) *len = strlen(t);
    return t;
}
void* fakeTouserdata(lua_State* L, int idx)
{
    return fakeType(L, idx) == kPointer ? fake(L)->stack[slot(fake(L), idx)].pointer : nullptr;
}
int32_t fakeTointegerx(lua_State* L, int idx, int* isnum)
{
    bool ok = fakeType(L, idx) == kInt;
    if (isnum != nullptr) *isnum = ok;
    return ok ? fake(L)->stack[slot(fake(L), idx)].integer : 0;
}
void fakePushnil(lua_State* L) { push(L, {kNil, 0, nullptr, nullptr}); }
void fakePushinteger(lua_State* L, int32_t n) { push(L, {kInt, n, nullptr, nullptr}); }
const char* fakePushstring(lua_State* L, const char* s)
{
    if (s == nullptr) {
        fakePushnil(L);
        return nullptr;
    }
    // The stack keeps its own copy, so the caller's buffer may go away. The returned pointer is
    // that copy, as in Lua.
    char* copy = qv_strdup(s);
    push(L, {kString, 0, nullptr, copy});
    return copy;
}
void fakePushlightuserdata(lua_State* L, void* p) { push(L, {kPointer, 0, p, nullptr}); }
// The upvalue count is ignored. The -1 marks a function that fakePcallk may call.
void fakePushcclosure(lua_State* L, QVLuaCFunction fn, int) { push(L, {kFunction, -1, reinterpret_cast<void*>(fn), nullptr}); }
void fakeRotate(lua_State* L, int idx, int n)
{
    FakeState* s = fake(L);
    int first = slot(s, idx);
    int count = s->top - first;
    if (count <= 0) return;
    // Brings n into the range 0 to count - 1, negative turns included: with four values, -1
    // becomes 3.
    n = ((n % count) + count) % count;
    // The last n values move to the front of the range. With a, b, c, d and n = 1 the result is d,
    // a, b, c.
    std::rotate(s->stack + first, s->stack + s->top - n, s->stack + s->top);
}
// Calls C functions only (the fake cannot run Lua code); never raises.
int fakePcallk(lua_State* L, int nargs, int nresults, int, intptr_t, void*)
{
    FakeState* s = fake(L);
    // The function lies just below its arguments: with top 5 and two arguments it is slot 2, and
    // the new base is 3.
    int func = s->top - nargs - 1;
    FakeValue f = s->stack[func];
    // A program from lua_loadQVZ has a frame count here instead of -1 and runs only through
    // lua_resumeThread.
    if (f.kind != kFunction || f.integer != -1) std::abort();
    int oldBase = s->base;
    s->base = func + 1;
    int r = reinterpret_cast<QVLuaCFunction>(f.pointer)(L);
    // Move the results down over the function.
    for (int i = 0; i < r; ++i) s->stack[func + i] = s->stack[s->top - r + i];
    s->top = func + r;
    s->base = oldBase;
    // The base must be restored first, because fakeSettop counts from it. The result is exactly
    // nresults values, cut or padded with nil; a negative nresults keeps them all.
    if (nresults >= 0) fakeSettop(L, func - s->base + nresults);
    return 0;
}
lua_State* fakeNewthread(lua_State* L)
{
    FakeState* t = newFakeState();
    if (t == nullptr) std::abort();
    // The parent's stack holds the thread as a plain pointer. The thread has its own empty stack
    // and shares nothing with the parent.
    push(L, {kThread, 0, t, nullptr});
    return reinterpret_cast<lua_State*>(t);
}
void fakeXmove(lua_State* from, lua_State* to, int n)
{
    FakeState* a = fake(from);
    // Copies from the lowest value up, so the order is kept. Strings move as pointers, without a
    // new copy of the text.
    for (int i = 0; i < n; ++i) push(to, a->stack[a->top - n + i]);
    a->top -= n;
}
void fakeSeterrfunc(lua_State*, int idx) { record("seterrfunc:" + std::to_string(idx)); }
int fakeResetthread(lua_State*)
{
    record("resetthread");
    return 0;
}
QVLuaHook fakeGethook(lua_State* L) { return fake(L)->hook; }
int fakeGethookmask(lua_State* L) { return fake(L)->hookMask; }
int fakeGethookcount(lua_State* L) { return fake(L)->hookCount; }
void fakeSethook(lua_State* L, QVLuaHook f, int mask, int count)
{
    fake(L)->hook = f;
    fake(L)->hookMask = mask;
    fake(L)->hookCount = count;
}
QVLuaWarnFunction fakeGetwarnf(lua_State* L, void** ud)
{
    if (ud != nullptr) *ud = fake(L)->warnud;
    return fake(L)->warnf;
}
void fakeSetwarnf(lua_State* L, QVLuaWarnFunction f, void* ud)
{
    fake(L)->warnf = f;
    fake(L)->warnud = ud;
}
void fakeUnref(lua_State*, int ref) { record("unref:" + std::to_string(ref)); }
// Plays a collector that works for as long as the test function allows. Each step moves the fake
// clock by 1 ms, so a time limit runs out without real waiting; the cap stops a test function that
// never turns false.
void fakeStepwhile(lua_State*, int (*test)(void))
{
    int ms = 0;
    while (test() && ms < 100000) {
        qvtest::advanceMillis(1);
        ++ms;
    }
    collectMillis = ms;
    record("gc");
}

// The entries are matched by position, so they must follow the member order of QVLuaHooks.
// Swapping two with the same signature, such as the hook mask and hook count getters, would still
// compile.
const QVLuaHooks fakeLua = {
    fakeGettop,       fakeSettop,      fakeType,         fakeTolstring,      fakeTouserdata,
    fakeTointegerx,   fakePushnil,     fakePushinteger,  fakePushstring,     fakePushlightuserdata,
    fakePushcclosure, fakeRotate,      fakePcallk,       fakeNewthread,      fakeXmove,
    fakeSeterrfunc,   fakeResetthread, fakeGethook,      fakeGethookmask,    fakeGethookcount,
    fakeSethook,      fakeGetwarnf,    fakeSetwarnf,     fakeUnref,          fakeStepwhile,
};

}  // namespace

namespace qvtest {

void installFakeLua() { qv_setLuaHooks(&fakeLua); }
int lastCollectMillis() { return collectMillis; }

// Lists the whole array from slot 0 and ignores base, so the bottom of the stack comes first.
std::vector<std::string> fakeStack(lua_State* L)
{
    std::vector<std::string> out;
    FakeState* s = fake(L);
    for (int i = 0; i < s->top; ++i) {
        const FakeValue& v = s->stack[i];
        switch (v.kind) {
        case kNil: out.push_back("nil"); break;
        case kString: out.push_back(std::string("string:") + v.text); break;
        case kInt: out.push_back("int:" + std::to_string(v.integer)); break;
        case kFunction: out.push_back("function"); break;
        case kThread: out.push_back("thread"); break;
        default: out.push_back("pointer"); break;
        }
    }
    return out;
}

}  // namespace qvtest

extern "C" {

struct lua_State* lua_init(char** errorText)
{
    record("lua_init");
    if (qvtest::seamAnswers().luaInitFails) {
        // This text comes from the C heap through strdup, not from the game heap like the strings
        // on the fake stack.
        if (errorText != nullptr) *errorText = strdup("fake: no Lua state");
        return nullptr;
    }
    return reinterpret_cast<lua_State*>(newFakeState());
}

// The file's content scripts the outcome: "yield" returns 1, "error:boom" pushes "boom" and
// returns 6, and "frames=3" pushes a program that lasts three resumes. Anything else, even an
// empty or unreadable file, loads as a program of one frame.
int lua_loadQVZ(struct lua_State* state, SDFile file, int32_t bytes, int, const char* bundleID)
{
    record("lua_loadQVZ:" + std::to_string(bytes) + ":" + (bundleID ? bundleID : "nil"));
    std::string body(size_t(bytes > 0 ? bytes : 0), '\0');
    int got = bytes > 0 ? sd_read(static_cast<SDFileHandle*>(file), body.data(), uint32_t(bytes)) : 0;
    body.resize(size_t(got > 0 ? got : 0));
    if (body.rfind("yield", 0) == 0) return 1;
    if (body.rfind("error:", 0) == 0) {
        fakePushstring(state, body.substr(6).c_str());
        return 6;
    }
    int frames = 1;
    if (body.rfind("frames=", 0) == 0) frames = std::atoi(body.c_str() + 7);
    push(state, {kFunction, frames, nullptr, nullptr});
    return 0;
}

// Expects the main thread in the first slot, with the program on top of at least one other value;
// otherwise it returns -1. The call is recorded in either case.
int lua_resumeThread(struct lua_State* state)
{
    record("resume");
    FakeState* s = fake(state);
    if (s->top < 1 || s->stack[0].kind != kThread) return -1;
    FakeState* t = static_cast<FakeState*>(s->stack[0].pointer);
    if (t->top < 2) return -1;
    // Each resume uses up one frame. With frames=3 the first two calls return 1 for a yield, and
    // the third returns 0.
    if (--t->stack[t->top - 1].integer > 0) return 1;
    // The finished program clears both stacks, so lua_yielded no longer sees a parked thread.
    t->top = 0;
    s->top = 0;
    return 0;
}

int lua_isRunning(void) { return qvtest::seamAnswers().running; }
int lua_isWaiting(void) { return qvtest::seamAnswers().waiting; }
// The game's main thread parked in slot 1 counts as a suspended coroutine.
int lua_yielded(struct lua_State* state)
{
    record("yielded");
    FakeState* s = fake(state);
    return qvtest::seamAnswers().yielded || (s->top > 0 && s->stack[0].kind == kThread);
}
int lua_processInputEvents(struct lua_State*)
{
    record("input");
    return qvtest::seamAnswers().inputStatus;
}
int lua_callUpdateFunction(struct lua_State* state)
{
    record("update");
    int status = qvtest::seamAnswers().updateStatus;
    // From status 2 on, the message is left on top of the stack for the caller, as a failed Lua
    // call would leave it.
    if (status >= 2) fakePushstring(state, "update failed");
    return status;
}

int lua_callEventHandler(struct lua_State*, const char* name, int)
{
    qvtest::recordLuaEvent(name ? name : "");
    record(std::string("event:") + (name ? name : ""));
    // Runs after the event is recorded, so whatever the callback adds to the trace comes behind
    // the event that caused it.
    if (qvtest::seamAnswers().onEvent) qvtest::seamAnswers().onEvent(name ? name : "");
    return 0;
}

int lua_callInputHandler(struct lua_State* state, const char* name, int)
{
    // Reads the argument without popping it. Anything but a string shows as "?" in the trace.
    const char* arg = fakeTolstring(state, -1, nullptr);
    record(std::string("handler:") + name + ":" + (arg ? arg : "?"));
    int status = qvtest::seamAnswers().inputHandlerStatus;
    if (status >= 2) fakePushstring(state, "handler failed");
    return status;
}

// Pushes a function value without code behind it. It fills the handler's slot on the stack and
// must not be called through fakePcallk.
void tx_pushErrorHandler(struct lua_State* state) { fakePushcclosure(state, nullptr, 0); }

void clearWeakRegistry(void) { record("clearWeakRegistry"); }

// The Lua graphics state's calls from the frame step and the game load.
void lua_setFrameBuffer(struct LCDFrameBuffer*) { record("lua_setFrameBuffer"); }
// Passes the real frame buffer through and leaves no trace entry.
struct LCDFrameBuffer* currentFrameBuffer(void) { return LCD_currentFrameBuffer(); }
int resetGraphicsContext(struct lua_State*)
{
    record("resetGraphicsContext");
    return 0;
}
void resetGraphics(void) { record("resetGraphics"); }
void tx_file_closeOpenFiles(void) {}
int tx_menu_callItemLua(struct QVMenuItem*) { return 0; }
// Hands back the same number, with no registry behind it, so copies need no matching release.
int tx_menu_copyLuaReference(int reference) { return reference; }
void tx_menu_releaseLuaReference(int) {}

}
