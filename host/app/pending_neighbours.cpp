// Entry points the runtime calls in modules of the desktop program that are
// not written yet: the game downloads and the memory tools' file tracking.
// Each does nothing so that Lua games load and run in the window; the
// modules replace these as they arrive.
#include "api/gameapi.h"
#include "net/net.h"
#include "platform/platform.h"

struct lua_State;

extern "C" {

// The game downloads.
void qv_deinitGameDownloads(void) {}

}
