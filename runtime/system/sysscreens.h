// Entry points of the system's own screens and sounds that the life cycle
// calls: the lock-screen clock, the system menu, the system dialog, the
// built-in assets, the system sounds and the custom menu fonts. Until the
// screens' modules exist, the definitions in sysscreens_pending.cpp do
// nothing (they are weak, so the real modules and test fakes replace them);
// the assets, sounds and fonts are systemassets.cpp and syssound.cpp.
// Access control asks its questions with the screens' alert too. The screens
// sit above the system, so this header declares what the system calls of
// them; their sources include it, so the compiler holds it to theirs.
#ifndef QV_SYSTEM_SYSSCREENS_H
#define QV_SYSTEM_SYSSCREENS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LCDBitmap;

// Lock screen: draws the clock face into the drawing frame buffer.
void updateClock(void);

// System menu: 1 when it used this frame (the game is not updated).
int qv_updateMenu(void);
void qv_deinitMenu(void);

// System dialog.
void qv_showSystemDialog(const char* title, const char* body, struct LCDBitmap* titleImage);
void qv_closeSystemDialog(int animated);
void qv_deinitSystemDialog(void);

// Built-in fonts and images, decoded once at start-up (the low-power icon
// and the frame-rate font among them belong to that module).
void initSystemAssets(void);

// System sounds by index (the system-sound module names them).
void qv_initSystemSound(void);
void qv_deinitSystemSound(void);
void qv_playSystemSound(int index);
// Returns the previous flag.
int qv_setCrankSoundsDisabled(int flag);

// Alert (screens/alert.h): callback(1 for OK, 0 for cancel, userdata).
typedef void (*QVAlertCallback)(int ok, void* userdata);
void qv_showAlert(const char* title, const char* message, const char* okText, const char* cancelText,
                  int cancelFirst, QVAlertCallback callback, void* userdata);
int qv_alertIsRunning(void);

// The running game's name and bundle ID as the screens show them
// (screens/modal.h).
const char* qv_screen_gameName(void);
const char* qv_screen_bundleID(void);

// The game's own fonts for the system menu, from its metadata.
void resetCustomMenuFonts(void);
void loadCustomMenuTitleFont(const char* path);
void loadCustomMenuMessageFont(const char* path);

#ifdef __cplusplus
}
#endif

#endif
