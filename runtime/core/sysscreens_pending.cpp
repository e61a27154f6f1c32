// Placeholders for the system screens until their modules are built: every
// entry does nothing. They are weak so that the real modules (and the
// recording fakes of the tests) take their place. The built-in assets, the
// system sounds and the custom menu fonts have no placeholder: their modules
// (systemassets.cpp, syssound.cpp) are always there, and a weak stub could
// keep the linker from pulling them in.
#include "core/sysscreens.h"

#define QV_PENDING __attribute__((weak))

extern "C" {

QV_PENDING void updateClock(void) {}
QV_PENDING int qv_updateMenu(void) { return 0; }
QV_PENDING void qv_deinitMenu(void) {}
QV_PENDING void qv_showSystemDialog(const char*, const char*, struct LCDBitmap*) {}
QV_PENDING void qv_closeSystemDialog(int) {}
QV_PENDING void qv_deinitSystemDialog(void) {}

}
