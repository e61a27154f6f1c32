// State the frame step (quorvane.cpp) and game loading (gameload.cpp) share.
// Not for other modules: they use the calls of system/quorvane.h and
// system/gameload.h.
#ifndef QV_SYSTEM_LIFECYCLE_STATE_H
#define QV_SYSTEM_LIFECYCLE_STATE_H

#include <stdint.h>

#include "lua/framewatch.h"
#include "system/quorvane.h"

struct LCDBitmap;

namespace qvlife {

extern QVUpdateFunction updateFunction;
extern void* updateUserdata;
extern QVModalCallback modalCallback;
extern uint8_t isLocked;
extern int32_t isPaused;
extern uint8_t shouldCollectGarbage;
extern float crankangle;
extern float lastcrankangle;
extern void (*serialcb)(const char* text);

// The game's load forgets what the lock and sleep kept of the old game (its
// saved frame and drawing state lived on the game heap).
void forgetSavedScreen();

// Sends an event to the C game (when bound) and the named Lua event (when
// the game has a Lua state).
void notifyGame(int event, uint32_t arg, const char* luaEvent);

// Times a call into the game for its scope (lua/framewatch.h): a Lua frame
// that runs past the limit is stopped with a Lua error. Scopes nest; the
// outermost one times the frame.
struct FrameWatch {
    FrameWatch() { lua_beginFrameWatch(); }
    ~FrameWatch() { (void)lua_endFrameWatch(); }
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;
};

// Inside a FrameWatch, after the call: when the frame ran past its limit,
// the game stops as after any error, with the limit's message as its error
// (an error of the game's that already tells it is kept, with its
// traceback). The stop may have been swallowed on the way: a finalizer's
// error only warns. True when the game was stopped.
bool stopOverrunGame();

}  // namespace qvlife

#endif
