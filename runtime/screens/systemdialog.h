// The system dialog: the runtime's own message panel (low-battery warning,
// system games). A white panel with a title (text or image), up to five
// lines of body text, a hint to close it and a status line with the time and
// battery slides in from the right over a shaded copy of the game's screen,
// and slides out when Menu is pressed. Runtime thread only.
#ifndef QV_SCREENS_SYSTEMDIALOG_H
#define QV_SCREENS_SYSTEMDIALOG_H

#include "gfx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kSystemDialogMaxLines = 5, kSystemDialogLineWidth = 215 };

// Keeps copies of the texts and the image; the dialog starts at the next
// run-loop pass (only the texts change while it is already showing).
void qv_showSystemDialog(const char* title, const char* body, LCDBitmap* titleImage);
// Animated: slides out, then resumes the game. Not animated: gone at once,
// without the resume event.
void qv_closeSystemDialog(int animated);
// Gone at once and the texts dropped (game load).
void qv_deinitSystemDialog(void);
int qv_systemDialogIsRunning(void);
int qv_systemDialogIsAnimating(void);
// The wrapped body line i, or null.
const char* qv_systemDialogLine(int index);

#ifdef __cplusplus
}
#endif

#endif
