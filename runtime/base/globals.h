// The runtime-wide state of the running game that every subsystem reads:
// the game's Lua state, its format version, the frame counters and times,
// the current error text, the crank's upside-down flag and the C game's
// event handler. The life cycle (system/quorvane.h) sets them; they are
// defined in globals.cpp, on their own, so that a program linking only the
// interpreter (the command-line Lua tools) does not pull in the whole life
// cycle with them.
#ifndef QV_BASE_GLOBALS_H
#define QV_BASE_GLOBALS_H

#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

// The running game's Lua state (it follows the coroutine being resumed);
// null when the game has no Lua state.
extern struct lua_State* L;
// 1 when the game has a Lua state.
extern int gameHasLua;

// Game format version from the bundle's "qvxversion" key; 0 when absent.
extern int32_t qvxversion;

// Frames run since the game's compiled code was loaded. Atomic, like the two
// times below: the Lua sampler thread reads them for its stack texts.
extern std::atomic<uint32_t> frameCount;

// Counter time (seconds) at the start of the game part of the frame, and the
// time spent in the game's update.
extern float framestart;
extern std::atomic<float> frametime;
// Seconds spent in the last collection budget.
extern std::atomic<float> gctime;

// The runtime's current error text; while set, run-loop callbacks and the
// game's update no longer run. Never freed when replaced: game-heap copies
// go with the heap at the next load.
extern const char* qv_err;

// Upside-down mode mirrors the crank angle the game sees.
extern int flipCrank;
void qv_setCrankFlipped(int flag);

// Events sent to a C game's event handler.
typedef enum {
    kEventInit = 0,
    kEventInitLua = 1,
    kEventLock = 2,
    kEventUnlock = 3,
    kEventPause = 4,
    kEventResume = 5,
    kEventTerminate = 6,
    kEventKeyPressed = 7,
    kEventKeyReleased = 8,
    kEventLowPower = 9,
    kEventMirrorStarted = 10,
    kEventMirrorEnded = 11,
} QVGameEvent;

// handler(C API table, event, argument); the result is ignored. The events
// are QVGameEvent.
typedef int (*QVCEventHandler)(void* api, int event, uint32_t arg);
extern QVCEventHandler capi_handler;

#ifdef __cplusplus
}
#endif

#endif
