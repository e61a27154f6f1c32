// Placeholders for the system screens and sounds until their modules are
// built: every entry does nothing. They are weak so that the real modules
// (and the recording fakes of the tests) take their place.
#include "core/sysscreens.h"

#define QV_PENDING __attribute__((weak))

extern "C" {

QV_PENDING void updateClock(void) {}
QV_PENDING int qv_updateMenu(void) { return 0; }
QV_PENDING void qv_deinitMenu(void) {}
QV_PENDING void qv_showSystemDialog(const char*, const char*, struct LCDBitmap*) {}
QV_PENDING void qv_closeSystemDialog(int) {}
QV_PENDING void qv_deinitSystemDialog(void) {}
QV_PENDING void initSystemAssets(void) {}
QV_PENDING void qv_initSystemSound(void) {}
QV_PENDING void qv_deinitSystemSound(void) {}
QV_PENDING void qv_playSystemSound(int) {}
QV_PENDING int qv_setCrankSoundsDisabled(int) { return 0; }
QV_PENDING void resetCustomMenuFonts(void) {}
QV_PENDING void loadCustomMenuTitleFont(const char*) {}
QV_PENDING void loadCustomMenuMessageFont(const char*) {}

}
