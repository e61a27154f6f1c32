// Runtime-wide state of the running game that every subsystem reads: the
// game's Lua state, its format version and the frame clock. The life cycle
// and game loading that set them live in this module too.
#ifndef QV_CORE_QUORVANE_H
#define QV_CORE_QUORVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

// The running game's Lua state (it follows the coroutine being resumed);
// null when the game has no Lua state.
extern struct lua_State* L;

// Game format version from the bundle's "qvxversion" key; 0 when absent.
extern int32_t qvxversion;

// Frames run since the game's compiled code was loaded.
extern uint32_t frameCount;

// Counter time (seconds) at the start of the game part of the frame, and the
// time spent in the game's update.
extern float framestart;
extern float frametime;

// The runtime's current error text; while set, run-loop callbacks and the
// game's update no longer run.
extern const char* qv_err;

// Upside-down mode mirrors the crank angle the game sees.
extern int flipCrank;
void qv_setCrankFlipped(int flag);

#ifdef __cplusplus
}
#endif

#endif
