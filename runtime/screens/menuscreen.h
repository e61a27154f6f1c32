// The system menu's screen: a click of Menu pauses the game and slides in a
// panel with the game's rows and the fixed rows (volume, home or settings and
// catalog, screenshot), a clock and a battery gauge, over the dimmed game or
// its menu image. The crank, d-pad and A/B act on the rows; closing slides it
// out, resumes the game, then runs the changed items' callbacks and the
// chosen system action. Held Menu gives the volume and screenshot shortcuts
// and, after 1.6 s, the way back to the launcher. Runtime thread only, inside
// the frame step.
#ifndef QV_SCREENS_MENUSCREEN_H
#define QV_SCREENS_MENUSCREEN_H

#include "gfx/bitmap.h"
#include "gfx/framebuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Once per frame before the game runs: 1 when the menu used the frame.
int qv_updateMenu(void);
void qv_enterMenu(void);
void qv_exitMenu(int animated);
// Closes at once, drops the menu image and resets the game's list (load).
void qv_deinitMenu(void);
int qv_menuIsRunning(void);
// 0 still, 1 sliding in, 2 sliding out.
int qv_menuIsAnimating(void);
int qv_menuSelectionIndex(void);
int qv_menuVolumeLevel(void);

// The Menu-button click detector (the frame step calls it through
// qv_updateMenu). Forgetting the click state makes a held button count only
// after it was once seen up.
int buttonClicked(void);
void qv_resetMenuButtonState(void);

// Shared with the lock-screen clock. drawBatteryIcon answers the x left of
// the gauge where the next icon may go.
int drawBatteryIcon(LCDFrameBuffer* frame, int x, int y, int charging, int plugFrame, LCDDrawMode mode,
                    float percentageVisibility);
void drawWifiIcon(LCDFrameBuffer* frame, int x, int y);
void setBatteryCharge(int animate, float charge);

// Row actions.
void volumeAction(int row);
void homeAction(int row);
void settingsAction(int row);
void catalogAction(int row);
void snapshotAction(int row);
void shareAction(int row);

// For the game rows: the close that follows runs an action (no close sound),
// and a redraw of the rows.
void qv_menuMarkExitingWithAction(void);
void qv_menuRedrawRows(void);

// The path of the last screenshot written ("" before any).
const char* qv_lastScreenshotPath(void);

#ifdef __cplusplus
}
#endif

#endif
