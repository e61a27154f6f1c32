/*
 * Runs Lua functions for the host on coroutines and turns crank and button changes into handler
 * calls. execOnThread moves a function and its arguments to the update coroutine, the event
 * coroutine or a new thread and resumes it there. An update that yields leaves its thread on the
 * calling state, where lua_yielded looks for it in slot 1 and lua_resumeThread continues it; event
 * and input handlers may not yield. Statuses are 0 for finished, 1 for yielded and 2 or more for
 * an error. The quorvane table must exist before tx_registerInput runs.
 */
#include "api/lua/luarun.h"

#include <math.h>
#include <string.h>

#include "api/gameapi.h"
#include "api/lua/luautil.h"
#include "api/lua/scopeguard.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "lua/lauxlib.h"
#include "platform/platform.h"

lua_State* updateThread = nullptr;
// Registry references of the update and event coroutines; -2 means there is none yet, and
// resetCoroutine skips it.
int32_t threadref = -2;
int32_t handlerref = -2;
// Time in milliseconds at which quorvane.wait() ends, or 0 when no wait is pending.
uint32_t waitUntil = 0;
// Holds the opposite of its name: 0 while updates may run, 1 after quorvane.stop(). lua_isRunning
// inverts it.
uint8_t isRunning = 0;

namespace {

const char* const kInputHandlersName = "quorvane.inputHandlers";

lua_CFunction errorHandler = tx_defaultErrorHandler;

// Input-step state.
uint8_t wasdocked = 255;
// Time the button went down, or -1 when no hold is being timed.
int32_t aDownTime = -1;
int32_t bDownTime = -1;

char stacktraceBuffer[4096];

// The update coroutine or the event coroutine, pushed on the state.
lua_State* pushPersistentThread(lua_State* state, bool event)
{
    lua_rawgeti(state, LUA_REGISTRYINDEX, event ? handlerref : threadref);
    return lua_tothread(state, -1);
}

// The main thread's debug hook goes to every coroutine game code runs on.
void copyHook(lua_State* from, lua_State* to)
{
    lua_rawgeti(from, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* main = lua_tothread(from, -1);
    lua_pop(from, 1);
    if (main == nullptr) main = from;
    lua_sethook(to, lua_gethook(main), lua_gethookmask(main), lua_gethookcount(main));
}

// Empties a coroutine whatever it ended in, so the next call starts clean.
// A coroutine that died with an error keeps its error status through a
// reset, so the persistent ones are replaced by fresh threads instead.
void resetCoroutine(lua_State* caller, lua_State* co)
{
    // The order matters: the stack is emptied and the status read only after the reset has unwound
    // the coroutine.
    lua_resetthread(co);
    lua_settop(co, 0);
    if (lua_status(co) == LUA_OK) return;
    int32_t* ref = nullptr;
    for (int32_t* r : {&threadref, &handlerref}) {
        if (*r == -2) continue;
        lua_rawgeti(caller, LUA_REGISTRYINDEX, *r);
        if (lua_tothread(caller, -1) == co) ref = r;
        lua_pop(caller, 1);
    }
    if (ref == nullptr) return;
    // The new thread sits on the caller's stack until luaL_ref stores it, so the collector can't
    // take it in between.
    lua_State* fresh = lua_newthread(caller);
    luaL_unref(caller, LUA_REGISTRYINDEX, *ref);
    *ref = luaL_ref(caller, LUA_REGISTRYINDEX);
    // quorvane.wait() compares its state with updateThread, so the pointer has to follow the
    // replacement.
    if (co == updateThread) updateThread = fresh;
}

// Moves the coroutine's top value, as text, onto the calling state.
void pushErrorText(lua_State* co, lua_State* caller)
{
    if (lua_gettop(co) == 0) {
        lua_pushstring(caller, "(no error message)");
        return;
    }
    // Strings and numbers give text here; a table, for example, is reported as "(error object is a
    // table value)".
    const char* text = lua_tostring(co, -1);
    if (text != nullptr) {
        lua_pushstring(caller, text);
        return;
    }
    lua_pushfstring(caller, "(error object is a %s value)", luaL_typename(co, -1));
}

// Resumes the coroutine with L pointing at it (put back however the resume
// ends).
namespace {

// Points L at a coroutine while it runs and back afterwards, however the
// resume ends. L changes under the Lua lock, under which the sampler thread
// reads it.
struct SwitchL {
    // What L was before the switch. Nested resumes each keep their own, so they unwind in reverse
    // order.
    lua_State* saved;
    explicit SwitchL(lua_State* co)
    {
        lua_hostlock();
        saved = L;
        L = co;
        lua_hostunlock();
    }
    ~SwitchL()
    {
        lua_hostlock();
        L = saved;
        lua_hostunlock();
    }
    SwitchL(const SwitchL&) = delete;
    SwitchL& operator=(const SwitchL&) = delete;
};

}  // namespace

int resumeWithL(lua_State* co, lua_State* from, int nargs, int* nres)
{
    SwitchL current(co);
    return lua_resume(co, from, nargs, nres);
}

// Expects the function and its nargs arguments on top of caller and takes them off whatever
// happens. With given set, a new thread is made on that state; otherwise event picks between the
// two persistent coroutines. On an error the message is left on top.
int execOnThread(lua_State* caller, lua_State* given, int nargs, bool keepResults, bool event)
{
    lua_State* co = given != nullptr ? lua_newthread(given) : pushPersistentThread(caller, event);
    if (co == nullptr) {
        lua_pop(caller, nargs + 2);
        lua_pushstring(caller, "execution thread not found");
        return 2;
    }
    copyHook(caller, co);
    // Moves the thread below the function and its arguments. With two arguments, f a b T becomes T
    // f a b, and threadIndex is the slot of T.
    lua_rotate(caller, -(nargs + 2), 1);
    const int threadIndex = lua_gettop(caller) - nargs - 1;

    // A coroutine that is parked in a yield or still running has values on its stack. Starting
    // another function on it would mix the two calls, so the call is refused.
    if (lua_gettop(co) != 0 || lua_status(co) != LUA_OK) {
        lua_settop(caller, threadIndex - 1);
        lua_pushstring(caller, "execution thread's stack isn't empty");
        return 2;
    }

    // The handler goes in first, so that it has slot 1 of the coroutine, the index given to
    // lua_seterrfunc below. The function and its arguments lie above it.
    lua_pushcfunction(co, errorHandler);
    lua_xmove(caller, co, nargs + 1);
    lua_seterrfunc(co, 1);

    int nres = 0;
    int status = resumeWithL(co, caller, nargs, &nres);

    if (status == LUA_YIELD) {
        if (!event) {
            // The thread itself stays on the caller's stack at threadIndex, which is how
            // lua_resumeThread finds it later.
            lua_pop(co, nres);  // yielded values are not resumed with
            return 1;
        }
        // A handler that yields is refused; the event coroutine is reset so
        // later events and input handlers still run.
        resetCoroutine(caller, co);
        lua_settop(caller, threadIndex - 1);
        const char* text = qv_getMessageForYieldError();
        lua_pushstring(caller, text != nullptr ? text : "yield not allowed from system event handler function");
        return 2;
    }
    if (status != LUA_OK) {
        lua_remove(caller, threadIndex);
        // The text is copied before the reset, which empties the coroutine's stack.
        pushErrorText(co, caller);
        resetCoroutine(caller, co);
        return status;
    }
    lua_remove(caller, threadIndex);
    if (keepResults) {
        // The handler in slot 1 isn't a result: a function that returned two values leaves three
        // on the stack.
        const int results = lua_gettop(co) - 1;
        if (results > 0) {
            luaL_checkstack(caller, results, "too many results");
            lua_xmove(co, caller, results);
        }
    }
    resetCoroutine(caller, co);
    return LUA_OK;
}

// Pushes quorvane[name] (nil when quorvane is not a table).
int getQuorvaneField(lua_State* state, const char* name)
{
    if (lua_getglobal(state, "quorvane") != LUA_TTABLE) {
        lua_pop(state, 1);
        lua_pushnil(state);
        return LUA_TNIL;
    }
    const int type = lua_getfield(state, -1, name);
    lua_remove(state, -2);
    return type;
}

// Calls quorvane[name] with the nargs values on top. A missing event handler is not an error and
// gives 0, while any other missing function gives status 2.
int callQuorvaneFunction(lua_State* state, const char* name, int nargs, bool keepResults, bool event)
{
    int status;
    if (getQuorvaneField(state, name) != LUA_TFUNCTION) {
        lua_pop(state, nargs + 1);
        if (event) return 0;
        lua_pushfstring(state, "no such function '%s'", name);
        status = 2;
    } else {
        // Puts the function below its arguments, the order execOnThread expects.
        lua_insert(state, -(nargs + 1));
        status = execOnThread(state, nullptr, nargs, keepResults, event);
        if (status == 0 || status == 1) return status;
    }
    // Event errors under a qvxversion below 10001 go back to the caller with the message still on
    // top. In the other cases the error is saved first and then the whole stack is cleared, so the
    // caller finds no message there.
    if (event && qvxversion < 10001) return status;
    qv_saveLuaError();
    lua_settop(state, 0);
    return status;
}

int noop(lua_State*) { return 0; }

// Names a masking push fills in. crankDocked and crankUndocked aren't among them, so those still
// reach the tables below.
const char* const kMaskedHandlers[] = {
    "AButtonDown",    "AButtonHeld",   "AButtonUp",      "BButtonDown",     "BButtonHeld",
    "BButtonUp",      "downButtonDown", "downButtonUp",  "leftButtonDown",  "leftButtonUp",
    "rightButtonDown", "rightButtonUp", "upButtonDown",  "upButtonUp",      "cranked",
};

int inputHandlersPush(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TTABLE);
    // With a true second argument, each listed name without a function gets a no-op in the
    // caller's own table. lua_callInputHandler stops at the first function it finds, so the no-op
    // hides handlers further down.
    if (lua_toboolean(state, 2)) {
        for (const char* name : kMaskedHandlers) {
            if (lua_getfield(state, 1, name) != LUA_TFUNCTION) {
                lua_pushcfunction(state, noop);
                lua_setfield(state, 1, name);
            }
            lua_pop(state, 1);
        }
    }
    luaL_getmetatable(state, kInputHandlersName);
    const lua_Integer n = lua_Integer(lua_rawlen(state, -1));
    lua_pushvalue(state, 1);
    lua_rawseti(state, -2, n + 1);
    return 0;
}

int inputHandlersPop(lua_State* state)
{
    luaL_getmetatable(state, kInputHandlersName);
    const lua_Integer n = lua_Integer(lua_rawlen(state, -1));
    // Slot 1 holds the quorvane table itself and is never popped, so the plain quorvane callbacks
    // remain as the last resort.
    if (n > 1) {
        lua_pushnil(state);
        lua_rawseti(state, -2, n);
    }
    return 0;
}

// Calls an input handler with the nargs values on top and removes them,
// leaving the message (on error) on top.
int callHandlerAndPop(lua_State* state, const char* name, int nargs)
{
    const int status = lua_callInputHandler(state, name, nargs);
    const int extra = status >= 2 ? 1 : 0;
    // On an error the message is at -1, so the arguments are removed from -2 and the message stays
    // on top.
    for (int i = 0; i < nargs; ++i) lua_remove(state, -1 - extra);
    return status;
}

int callPlain(lua_State* state, const char* name) { return lua_callInputHandler(state, name, 0); }

struct ButtonNames {
    uint32_t bit;
    const char* down;
    const char* up;
};

const ButtonNames kButtons[] = {
    {4, "upButtonDown", "upButtonUp"},       {8, "downButtonDown", "downButtonUp"},
    {1, "leftButtonDown", "leftButtonUp"},   {2, "rightButtonDown", "rightButtonUp"},
    {32, "AButtonDown", "AButtonUp"},        {16, "BButtonDown", "BButtonUp"},
};

// Times one button's hold. The result is -1 when nothing happened, 0 when a press or release was
// noted, and otherwise the handler's status.
int heldStep(lua_State* state, uint32_t bit, uint32_t pushed, uint32_t released, int32_t& downTime,
             const char* name)
{
    const uint32_t now = qv_getCurrentTimeMillis();
    if (pushed & bit) {
        downTime = int32_t(now);
        return 0;
    }
    if (released & bit) {
        downTime = -1;
        return 0;
    }
    // A press at 5000 ms calls the handler at the first step from 6001 ms on. Clearing downTime
    // first makes that happen once per press, even if the handler fails.
    if (downTime > 0 && now - uint32_t(downTime) >= 1001) {
        downTime = -1;
        return callPlain(state, name);
    }
    return -1;  // no call made
}

}  // namespace

extern "C" {

int lua_yielded(struct lua_State* state) { return lua_type(state, 1) == LUA_TTHREAD ? 1 : 0; }

int lua_isWaiting(void) { return qv_getCurrentTimeMillis() < waitUntil ? 1 : 0; }

int lua_isRunning(void)
{
    if (waitUntil != 0) {
        if (qv_getCurrentTimeMillis() < waitUntil) return 0;
        // An expired wait is cleared, so later calls answer from the stop flag alone.
        waitUntil = 0;
    }
    return isRunning ? 0 : 1;
}

// Continues the thread that execOnThread left in slot 1, and gives -1 when there is none.
int lua_resumeThread(struct lua_State* state)
{
    if (lua_type(state, 1) != LUA_TTHREAD) return -1;
    lua_State* co = lua_tothread(state, 1);
    int nres = 0;
    const int status = resumeWithL(co, state, 0, &nres);
    if (status == LUA_YIELD) {
        lua_pop(co, nres);
        return 1;
    }
    if (status == LUA_OK) {
        lua_settop(state, 0);
        // Clears the handler and any results, since execOnThread refuses a coroutine whose stack
        // isn't empty.
        lua_settop(co, 0);
        return 0;
    }
    // The dead coroutine leaves slot 1, so the game's update can run again
    // once the error is dealt with; the message goes on top.
    lua_remove(state, 1);
    pushErrorText(co, state);
    if (co == updateThread) resetCoroutine(state, co);
    return status;
}

int lua_execOnThread(struct lua_State* state, int nargs, int keepResults, int event)
{
    // A given state supplies the function and gets a new thread for it; a null one means the
    // function is on L and a persistent coroutine is used.
    lua_State* caller = state != nullptr ? state : L;
    return execOnThread(caller, state, nargs, keepResults != 0, event != 0);
}

int lua_callUpdateFunction(struct lua_State* state) { return callQuorvaneFunction(state, "update", 0, false, false); }

// Runs on the same coroutine as quorvane.update() and leaves the function's results on the state.
int lua_callQuorvaneFunction(lua_State* state, const char* name, int nargs)
{
    return callQuorvaneFunction(state, name, nargs, true, false);
}

int lua_callEventHandler(struct lua_State* state, const char* name, int nargs)
{
    if (state == nullptr || name == nullptr) return 0;
    return callQuorvaneFunction(state, name, nargs, false, true);
}

int lua_isQuorvaneFunctionAvailable(lua_State* state, const char* name)
{
    const int type = getQuorvaneField(state, name);
    lua_pop(state, 1);
    return type == LUA_TFUNCTION ? 1 : 0;
}

// Searches the handler tables from the newest down to quorvane in slot 1 and calls the first
// function found under this name. The arguments stay where they were; callHandlerAndPop removes
// them. Finding no handler gives 0.
int lua_callInputHandler(struct lua_State* state, const char* name, int nargs)
{
    const int argsStart = lua_gettop(state) - nargs + 1;
    if (getQuorvaneField(state, "inputHandlers") != LUA_TTABLE) {
        lua_pop(state, 1);
        lua_pushstring(state, "input handlers not found");
        return 2;
    }
    const int handlers = lua_gettop(state);
    for (lua_Integer i = lua_Integer(lua_rawlen(state, handlers)); i >= 1; --i) {
        if (lua_rawgeti(state, handlers, i) != LUA_TTABLE) {
            lua_settop(state, handlers - 1);
            lua_pushstring(state, "input handler not table");
            return 2;
        }
        if (lua_getfield(state, -1, name) == LUA_TFUNCTION) {
            // Passes copies, because execOnThread consumes what it is given.
            for (int a = 0; a < nargs; ++a) lua_pushvalue(state, argsStart + a);
            const int status = execOnThread(state, nullptr, nargs, false, true);
            if (status >= 2) {
                // Puts the message in the place of the handlers table and drops the rest, so it
                // ends up directly above the arguments.
                lua_replace(state, handlers);
                lua_settop(state, handlers);
            } else {
                lua_settop(state, handlers - 1);
            }
            return status;
        }
        lua_pop(state, 2);
    }
    lua_settop(state, handlers - 1);
    return 0;
}

int lua_buttonCallback(uint32_t button, int down, uint32_t when, void*)
{
    for (const ButtonNames& b : kButtons) {
        if (b.bit != button) continue;
        lua_pushinteger(L, lua_Integer(when));
        return callHandlerAndPop(L, down ? b.down : b.up, 1);
    }
    return 0;
}

// One input step: crank movement, docking, buttons, then held buttons. The first handler that
// returns a non-zero status in the first three ends the step.
int lua_processInputEvents(struct lua_State* state)
{
    const float change = qv_getCrankChange();
    if (change != 0.0f || isnan(change)) {
        // The second argument is the change scaled by its size. For a change of 20 the power is 1
        // and the factor 1 / 1.2, giving about 16.67; the factor grows with faster turns but stays
        // below 5.
        const float factor = float(1.0 / (pow(1.04, 20.0 - fabs(double(change))) + 0.2));
        lua_pushnumber(state, change);
        lua_pushnumber(state, change * factor);
        const int status = callHandlerAndPop(state, "cranked", 2);
        if (status != 0) return status;
    }

    const uint8_t docked = crankDocked() ? 1 : 0;
    int status = 0;
    if (docked && wasdocked == 0)
        status = callPlain(state, "crankDocked");
    else if (!docked && wasdocked == 1)
        status = callPlain(state, "crankUndocked");
    // Stored before the status is looked at, so a failing handler isn't called again for the same
    // change. From the starting value 255 neither handler is called.
    wasdocked = docked;
    if (status != 0) return status;

    uint32_t current = 0, pushed = 0, released = 0;
    getButtonState(&current, &pushed, &released);
    // Queued events replace the polled calls below, so a press isn't reported twice.
    if (getButtonEventQueueSize() > 0) {
        status = callButtonCallbacks();
    } else {
        for (const ButtonNames& b : kButtons) {
            // A button released and pressed again within the step is still down, so up is called
            // before down. One tapped and let go is no longer down, so down is called before up.
            if (status == 0 && (current & b.bit) && (released & b.bit)) status = callPlain(state, b.up);
            if (status == 0 && (pushed & b.bit)) status = callPlain(state, b.down);
            if (status == 0 && (released & b.bit) && !(current & b.bit)) status = callPlain(state, b.up);
        }
    }
    if (status != 0) return status;

    int result = 0;
    const int a = heldStep(state, 32, pushed, released, aDownTime, "AButtonHeld");
    if (a >= 0) result = a;
    if (a >= 2) return a;  // the message is on top; B's step would cover it
    const int b = heldStep(state, 16, pushed, released, bDownTime, "BButtonHeld");
    if (b >= 0) result = b;
    return result;
}

void tx_resetInputState(void)
{
    wasdocked = 255;
    aDownTime = -1;
    bDownTime = -1;
}

int lua_exec(lua_State* state, int nargs, int nresults)
{
    // With two arguments and five values on the stack, the function is in slot 3. The error
    // handler takes that slot and is removed after the call, leaving just the results or the
    // message.
    const int function = lua_gettop(state) - nargs;
    lua_pushcfunction(state, errorHandler);
    lua_insert(state, function);
    const int status = lua_pcall(state, nargs, nresults, function);
    lua_remove(state, function);
    return status == LUA_OK ? 0 : 2;
}

int lua_callCFunction(lua_State* state, lua_CFunction f)
{
    lua_pushcfunction(state, f);
    return lua_exec(state, 0, 0);
}

int lua_callFunction(lua_State* state, const char* path, int nargs)
{
    if (path == nullptr) {
        qv_nullCheckFailed("lua_callFunction", "name");
        return 2;
    }
    // Each component is read with ordinary indexing, from the globals on.
    lua_pushglobaltable(state);
    const char* start = path;
    while (true) {
        const char* dot = strchr(start, '.');
        const size_t n = dot != nullptr ? size_t(dot - start) : strlen(start);
        lua_pushlstring(state, start, n);
        lua_gettable(state, -2);
        // Drops the parent after each lookup, so one value remains at a time: for "a.b.c" the
        // globals, then a, b and c.
        lua_remove(state, -2);
        if (dot == nullptr) break;
        start = dot + 1;
    }
    if (lua_type(state, -1) != LUA_TFUNCTION) {
        // The message names only the last component, "c" for "a.b.c".
        const char* last = strrchr(path, '.');
        lua_pop(state, nargs + 1);
        lua_pushfstring(state, "no such function '%s'", last != nullptr ? last + 1 : path);
        return 2;
    }
    lua_insert(state, -(nargs + 1));
    return lua_exec(state, nargs, LUA_MULTRET);
}

void tx_setErrorHandler(lua_CFunction handler) { errorHandler = handler != nullptr ? handler : tx_defaultErrorHandler; }

void tx_pushErrorHandler(struct lua_State* state) { lua_pushcfunction(state, errorHandler); }

int tx_defaultErrorHandler(lua_State* state)
{
    const int type = lua_type(state, 1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        luaL_traceback(state, state, lua_tostring(state, 1), 1);
        return 1;
    }
    if (type == LUA_TNIL || type == LUA_TNONE) {
        luaL_traceback(state, state, nullptr, 1);
        return 1;
    }
    // Other error values, such as tables, pass through unchanged, so whoever catches them gets the
    // original object.
    lua_settop(state, 1);
    return 1;
}

void tx_luaError(struct lua_State* state, const char* path, int line, const char* message)
{
    const char* base = path != nullptr ? strrchr(path, '/') : nullptr;
    base = base != nullptr ? base + 1 : (path != nullptr ? path : "?");
    luaL_error(state, "%s at %s:%d", message != nullptr ? message : "?", base, line);
}

const char* lua_stacktrace(lua_State* state)
{
    luaL_traceback(state, state, nullptr, 0);
    const char* text = lua_tostring(state, -1);
    // The text is copied because Lua may free it after the pop. It is cut at 4095 characters and
    // overwritten by the next call.
    snprintf(stacktraceBuffer, sizeof stacktraceBuffer, "%s", text != nullptr ? text : "");
    lua_pop(state, 1);
    return stacktraceBuffer;
}

int getCallingFunction(lua_State* state, const char** source, int* line)
{
    lua_Debug ar;
    // Level 0 is the function now running, so level 1 is the one that called it.
    if (!lua_getstack(state, 1, &ar)) return 0;
    lua_getinfo(state, "Sl", &ar);
    const char* s = ar.source != nullptr ? ar.source : "?";
    // Lua marks file names with '@' and other chunk names with '='; the mark is not part of the
    // name.
    if (s[0] == '@' || s[0] == '=') ++s;
    if (source != nullptr) *source = s;
    if (line != nullptr) *line = ar.currentline;
    return 1;
}

int tx_quorvane_wait(lua_State* state)
{
    if (state != updateThread) luaL_error(state, "quorvane.wait() can only be called from quorvane.update()");
    const lua_Integer ms = luaL_checkinteger(state, 1);
    // Set before the yield, so that lua_isWaiting already holds when the host gets control back.
    // At 10000 ms, wait(500) gives 10500.
    waitUntil = qv_getCurrentTimeMillis() + uint32_t(ms);
    lua_settop(state, 0);
    // Where yielding isn't possible the function simply returns; the deadline still holds back
    // later updates through lua_isRunning.
    if (lua_isyieldable(state)) return lua_yield(state, 0);
    return 0;
}

int tx_quorvane_start(lua_State*)
{
    isRunning = 0;
    return 0;
}

int tx_quorvane_stop(lua_State*)
{
    isRunning = 1;
    return 0;
}

int tx_quorvane_setButtonQueueSize(lua_State* state)
{
    const lua_Integer size = luaL_checkinteger(state, 1);
    if (size > 0)
        qv_setButtonCallback(lua_buttonCallback, nullptr, int(size));
    else
        qv_setButtonCallback(nullptr, nullptr, 0);
    return 0;
}

void tx_registerInput(lua_State* state)
{
    // One table is reachable both by this registry name, which push and pop use, and as
    // quorvane.inputHandlers, which lua_callInputHandler reads. Handler tables go in its numbered
    // slots, beside the push and pop fields.
    luaL_newmetatable(state, kInputHandlersName);
    lua_pushcfunction(state, inputHandlersPush);
    lua_setfield(state, -2, "push");
    lua_pushcfunction(state, inputHandlersPop);
    lua_setfield(state, -2, "pop");
    lua_getglobal(state, "quorvane");
    lua_rawseti(state, -2, 1);
    lua_getglobal(state, "quorvane");
    lua_insert(state, -2);
    lua_setfield(state, -2, "inputHandlers");
    lua_pop(state, 1);
}

}
