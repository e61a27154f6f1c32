// Running a Lua game's code: the update coroutine and the event coroutine,
// fresh coroutines for callbacks, the one message handler of every call into
// Lua, quorvane.update, system events, input handlers and the per-frame
// input step, quorvane.wait / start / stop and the input-handler stack.
// Result codes: 0 finished, 1 yielded, 2 (or another error status) error
// with the message on the calling state's stack.
#ifndef QV_API_LUA_LUARUN_H
#define QV_API_LUA_LUARUN_H

#include <stdint.h>

#include "lua/lua.h"

#ifdef __cplusplus
extern "C" {
#endif

// The coroutines of the running game (made by lua_init).
extern lua_State* updateThread;
extern int32_t threadref;
extern int32_t handlerref;
// End of a quorvane.wait period in milliseconds, 0 when none.
extern uint32_t waitUntil;
// 1 while the game is stopped by quorvane.stop.
extern uint8_t isRunning;

int lua_callQuorvaneFunction(lua_State* L, const char* name, int nargs);
int lua_isQuorvaneFunctionAvailable(lua_State* L, const char* name);
int lua_exec(lua_State* L, int nargs, int nresults);
int lua_callCFunction(lua_State* L, lua_CFunction f);
int lua_callFunction(lua_State* L, const char* path, int nargs);
void tx_setErrorHandler(lua_CFunction handler);
int tx_defaultErrorHandler(lua_State* L);
int lua_buttonCallback(uint32_t button, int down, uint32_t when, void* userdata);
// The traceback text (valid until the next call).
const char* lua_stacktrace(lua_State* L);
int getCallingFunction(lua_State* L, const char** source, int* line);
// quorvane.inputHandlers, wait, start, stop and setButtonQueueSize.
void tx_registerInput(lua_State* L);
int tx_quorvane_wait(lua_State* L);
int tx_quorvane_start(lua_State* L);
int tx_quorvane_stop(lua_State* L);
int tx_quorvane_setButtonQueueSize(lua_State* L);
// A new game: the input step forgets the old game's crank and button timing.
void tx_resetInputState(void);

#ifdef __cplusplus
}
#endif

#endif
