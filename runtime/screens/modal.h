// Modal sessions: a system screen (system menu, alert box, system dialog)
// takes over the frame. The session pauses the game, keeps its drawing state
// and a copy of its screen, and gives both back when it ends. Sessions nest;
// only the outermost one pauses and resumes the game.
//
// The screens reach the services of the life cycle, the built-in assets and
// the game API through the table qv_screenHooks, so that tests can stand in
// for them. Each slot may be null; the screens then use the behaviour
// documented at the slot (for the life-cycle slots: the life cycle's own
// calls). Runtime thread only.
#ifndef QV_SCREENS_MODAL_H
#define QV_SCREENS_MODAL_H

#include <stdint.h>

#include "system/syssound.h"
#include "gfx/bitmap.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QVMenuItem;

// Answers 1 when the screen used the frame (the game does not run).
typedef int (*QVModalCallback)(void);

typedef struct ModalSession {
    QVModalCallback previousCallback;
    LCDState savedState;         // of the drawing frame buffer
    float refreshRate;
    uint8_t crankSoundsDisabled;
    LCDBitmap* renderedFrame;    // what the screen showed, as displayed
    LCDBitmap* frameCopy;        // the frame buffer's own bitmap
} ModalSession;

void startModalSession(ModalSession* session, QVModalCallback callback);
void endModalSession(ModalSession* session, int resume);

// The built-in fonts and images the screens draw with.
typedef enum {
    kSystemFontSmall = 0,
    kSystemFont = 1,
    kSystemFontLarge = 2,
    kSystemFontBold = 3,
    kSystemFontMenuTime = 4,
    kSystemFontClockDigital = 5,
    kSystemFont20 = 6,  // the menu rows
} QVSystemFontID;

typedef enum {
    kSystemImageBatteryCharging = 0,
    kSystemImageBatteryEmpty = 1,
    kSystemImageBatteryFull = 2,
    kSystemImageVolumeBackground = 3,
    kSystemImageWifi = 4,
    kSystemImageCheckboxOn = 5,
    kSystemImageCheckboxOff = 6,
    kSystemImagePlug1 = 7,  // ... kSystemImagePlug1 + 7: the eight plug frames
    kSystemImageSpeechBubbleTL = 15,
    kSystemImageSpeechBubbleTR = 16,
    kSystemImageSpeechBubbleBL = 17,
    kSystemImageSpeechBubbleBR = 18,
} QVSystemImageID;


typedef struct QVScreenHooks {
    // Life cycle. Null: the life cycle's modal callback and refresh rate.
    void (*setModalCallback)(QVModalCallback callback);
    QVModalCallback (*getModalCallback)(void);
    float (*getRefreshRate)(void);
    void (*setRefreshRate)(float rate);
    // Pauses (1) or resumes (0) the game and sends it the event. Null: the
    // life cycle's pause counter (qv_setGamePausedAndNotify).
    void (*setGamePausedAndNotify)(int paused);
    // Null: the system sounds' flag (qv_setCrankSoundsDisabled).
    int (*getCrankSoundsDisabled)(void);
    void (*setCrankSoundsDisabled)(int flag);
    // The low-power warning of the frame step. Null: the life cycle's flag.
    int (*lowPowerWarningShowing)(void);
    void (*clearLowPowerWarning)(void);
    // The running game. Null: the loaded game's name and bundle id.
    const char* (*currentGameName)(void);
    const char* (*currentBundleID)(void);
    // Restarts the runtime into the launcher. Null: quorvane_restart.
    void (*restartToLauncher)(void);
    // The crank change of this frame in degrees. Null: qv_getCrankChange.
    float (*crankChange)(void);
    // Null: the game loader's answers.
    int (*catalogAvailable)(void);
    int (*catalogInstallationValid)(void);

    // Built-in assets. Null: the built-in fonts and images; a null answer
    // leaves the text or image out.
    LCDFont* (*systemFont)(QVSystemFontID font);
    LCDBitmap* (*systemImage)(QVSystemImageID image);
    // Null: the system sounds.
    void (*playSystemSound)(int sound);
    // The running game's menu fonts ("menuTitleFont", "menuMessageFont");
    // null answers fall back to the system fonts. Null: the fonts the game's
    // metadata named.
    LCDFont* (*gameMenuTitleFont)(void);
    LCDFont* (*gameMenuMessageFont)(void);

    // Game API: runs a menu item's Lua callback with its argument; non-zero
    // after a Lua error. A new reference to the same function, and the
    // release of one. Null: the game API's menu bindings (tx_menu_).
    int (*callMenuItemLua)(struct QVMenuItem* item);
    int (*copyLuaReference)(int reference);
    void (*releaseLuaReference)(int reference);

    // Writes the bitmap as a one-bit GIF; 0 on success. Null: the image
    // writer on the device file system.
    int (*writeGIF)(LCDBitmap* bitmap, const char* path);
} QVScreenHooks;

extern QVScreenHooks qv_screenHooks;

// The hooked services with their fallbacks.
void qv_screen_setModalCallback(QVModalCallback callback);
QVModalCallback qv_screen_getModalCallback(void);
float qv_screen_getRefreshRate(void);
void qv_screen_setRefreshRate(float rate);
void qv_screen_setGamePausedAndNotify(int paused);
int qv_screen_getCrankSoundsDisabled(void);
void qv_screen_setCrankSoundsDisabled(int flag);
LCDFont* qv_screen_font(QVSystemFontID font);
LCDBitmap* qv_screen_image(QVSystemImageID image);
void qv_screen_playSound(int sound);
const char* qv_screen_gameName(void);
const char* qv_screen_bundleID(void);
int qv_screen_lowPowerWarningShowing(void);
void qv_screen_clearLowPowerWarning(void);
void qv_screen_restartToLauncher(void);
float qv_screen_crankChange(void);
int qv_screen_catalogAvailable(void);
int qv_screen_catalogInstallationValid(void);
// Runs the modal callback once when one is set; its answer, else 0.
int qv_screen_runModalCallback(void);

// Drawing helpers shared by the screens (nothing for a null font or image).
// The 8x8 shading pattern of a black 16x8 image faded to opacity, taken at
// column xPhase (0-7).
void qv_screen_shadePattern(float opacity, int xPhase, LCDPattern8x8 out);
int qv_screen_textWidth(LCDFont* font, const char* text);
void qv_screen_drawText(LCDFrameBuffer* frame, LCDFont* font, const char* text, int x, int y, LCDDrawMode mode);
// Draws the image at (x, y) (screen coordinates) inside clip and the
// frame's own clip, through the frame's stencil, and marks the rows.
void qv_screen_drawImageClipped(LCDFrameBuffer* frame, LCDBitmap* image, int x, int y, LCDRect clip,
                                LCDDrawMode mode);
// Copies the 240 visible rows between a frame buffer's bitmap and a
// 12480-byte buffer.
void qv_screen_saveRows(const LCDFrameBuffer* frame, uint8_t* rows);
void qv_screen_restoreRows(LCDFrameBuffer* frame, const uint8_t* rows);

#ifdef __cplusplus
}
#endif

#endif
