// State the frame step (quorvane.cpp) and game loading (gameload.cpp) share.
// Not for other modules: they use the calls of system/quorvane.h and
// system/gameload.h.
#ifndef QV_SYSTEM_LIFECYCLE_STATE_H
#define QV_SYSTEM_LIFECYCLE_STATE_H

#include <stdint.h>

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

}  // namespace qvlife

#endif
