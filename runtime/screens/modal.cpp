/*
 * Sends the modal screens' requests to a hook in a shared table when that hook is set, and
 * otherwise to the system's own function or asset. Beside this routing stand helpers that draw
 * text, images and a dithered shade, and that save and restore the frame's rows. A modal session
 * ties these together: its start saves the callback, crank sound flag, refresh rate, drawing state
 * and picture, and its end puts them back. The two calls must come in pairs on the same session,
 * and nested sessions must end in reverse order.
 */
#include "screens/modal.h"

#include <string.h>

#include "system/gameload.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "system/systemassets.h"
#include "system/sysscreens.h"
#include "gfx/blit.h"
#include "gfx/blur.h"
#include "gfx/graphics.h"
#include "gfx/lcd_text.h"
#include "platform/platform.h"

// All pointers start null, so the system functions are used until a hook is set. Each wrapper
// tests only its own pointer, so getters and setters of one value belong together: with only one
// of them hooked, reads and writes would go to different places.
QVScreenHooks qv_screenHooks = {};

extern "C" {

void qv_screen_setModalCallback(QVModalCallback callback)
{
    if (qv_screenHooks.setModalCallback != nullptr)
        qv_screenHooks.setModalCallback(callback);
    else
        qv_setModalCallback(callback);
}

// Without a hook this is not a pure read: the callback is null for a moment between the two calls.
QVModalCallback qv_screen_getModalCallback(void)
{
    if (qv_screenHooks.getModalCallback != nullptr) return qv_screenHooks.getModalCallback();
    // The life cycle answers the callback it replaces; put it straight back.
    QVModalCallback current = qv_setModalCallback(nullptr);
    qv_setModalCallback(current);
    return current;
}

float qv_screen_getRefreshRate(void)
{
    if (qv_screenHooks.getRefreshRate != nullptr) return qv_screenHooks.getRefreshRate();
    return getRefreshRate();
}

void qv_screen_setRefreshRate(float rate)
{
    if (qv_screenHooks.setRefreshRate != nullptr)
        qv_screenHooks.setRefreshRate(rate);
    else
        setRefreshRate(rate);
}

void qv_screen_setGamePausedAndNotify(int paused)
{
    if (qv_screenHooks.setGamePausedAndNotify != nullptr)
        qv_screenHooks.setGamePausedAndNotify(paused);
    else
        qv_setGamePausedAndNotify(paused);
}

int qv_screen_getCrankSoundsDisabled(void)
{
    if (qv_screenHooks.getCrankSoundsDisabled != nullptr) return qv_screenHooks.getCrankSoundsDisabled();
    // The system sounds answer the flag they replace; put it straight back.
    int current = qv_setCrankSoundsDisabled(0);
    qv_setCrankSoundsDisabled(current);
    return current;
}

void qv_screen_setCrankSoundsDisabled(int flag)
{
    if (qv_screenHooks.setCrankSoundsDisabled != nullptr)
        qv_screenHooks.setCrankSoundsDisabled(flag);
    else
        qv_setCrankSoundsDisabled(flag);
}

LCDFont* qv_screen_font(QVSystemFontID font)
{
    if (qv_screenHooks.systemFont != nullptr) return qv_screenHooks.systemFont(font);
    switch (font) {
    case kSystemFontSmall: return system_font_small;
    case kSystemFont: return system_font;
    case kSystemFontLarge: return system_font_large;
    case kSystemFontBold: return system_font_bold;
    case kSystemFontMenuTime: return menu_time_font;
    case kSystemFontClockDigital: return clock_digital_font;
    case kSystemFont20: return system_font_large;
    }
    // Reached by a value outside the cases. The text helpers below take a null font as width 0 and
    // nothing drawn.
    return nullptr;
}

LCDBitmap* qv_screen_image(QVSystemImageID image)
{
    if (qv_screenHooks.systemImage != nullptr) return qv_screenHooks.systemImage(image);
    // Tested before the switch because the eight plug images are a run of consecutive ids, turned
    // into an index from 0 to 7: kSystemImagePlug1 + 3 asks for plug image 3.
    if (image >= kSystemImagePlug1 && image < kSystemImagePlug1 + 8) return qv_pluginImage(image - kSystemImagePlug1);
    switch (image) {
    // The image data is cast in place and not copied, so callers borrow the bitmap and must not
    // free it.
    case kSystemImageBatteryCharging: return (LCDBitmap*)battery_charging_img_data;
    case kSystemImageBatteryEmpty: return (LCDBitmap*)battery_empty_img_data;
    case kSystemImageBatteryFull: return (LCDBitmap*)battery_img_data;
    case kSystemImageVolumeBackground: return (LCDBitmap*)volume_background_img_data;
    case kSystemImageWifi: return (LCDBitmap*)wifi_img_data;
    case kSystemImageCheckboxOn: return (LCDBitmap*)checkbox_on_img_data;
    case kSystemImageCheckboxOff: return (LCDBitmap*)checkbox_off_img_data;
    case kSystemImageSpeechBubbleTL: return speechBubble_tl;
    case kSystemImageSpeechBubbleTR: return speechBubble_tr;
    case kSystemImageSpeechBubbleBL: return speechBubble_bl;
    case kSystemImageSpeechBubbleBR: return speechBubble_br;
    default: return nullptr;
    }
}

void qv_screen_playSound(int sound)
{
    if (qv_screenHooks.playSystemSound != nullptr)
        qv_screenHooks.playSystemSound(sound);
    else
        qv_playSystemSound(sound);
}

const char* qv_screen_gameName(void)
{
    return qv_screenHooks.currentGameName != nullptr ? qv_screenHooks.currentGameName() : qv_getCurrentGameName();
}

const char* qv_screen_bundleID(void)
{
    return qv_screenHooks.currentBundleID != nullptr ? qv_screenHooks.currentBundleID() : qv_getCurrentBundleID();
}

int qv_screen_lowPowerWarningShowing(void)
{
    if (qv_screenHooks.lowPowerWarningShowing != nullptr) return qv_screenHooks.lowPowerWarningShowing();
    return qv_isShowingLowPowerWarning();
}

void qv_screen_clearLowPowerWarning(void)
{
    if (qv_screenHooks.clearLowPowerWarning != nullptr)
        qv_screenHooks.clearLowPowerWarning();
    else
        qv_setIsShowingLowPowerWarning(0);
}

void qv_screen_restartToLauncher(void)
{
    if (qv_screenHooks.restartToLauncher != nullptr)
        qv_screenHooks.restartToLauncher();
    else
        quorvane_restart();
}

float qv_screen_crankChange(void)
{
    return qv_screenHooks.crankChange != nullptr ? qv_screenHooks.crankChange() : qv_getCrankChange();
}

int qv_screen_catalogAvailable(void)
{
    return qv_screenHooks.catalogAvailable != nullptr ? qv_screenHooks.catalogAvailable() : qv_catalogAvailable();
}

int qv_screen_catalogInstallationValid(void)
{
    if (qv_screenHooks.catalogInstallationValid != nullptr) return qv_screenHooks.catalogInstallationValid();
    return qv_catalogInstallIsValid();
}

// Answers 0 when no callback is set. The pointer is fetched before the call, so the callback may
// itself replace or end the modal.
int qv_screen_runModalCallback(void)
{
    QVModalCallback callback = qv_screen_getModalCallback();
    return callback != nullptr ? callback() : 0;
}

void qv_screen_shadePattern(float opacity, int xPhase, LCDPattern8x8 out)
{
    // Cleared first, so a failed allocation below leaves an all-zero pattern and not stale bytes.
    // The size names the type because an array parameter decays to a pointer.
    memset(out, 0, sizeof(LCDPattern8x8));
    // Sixteen columns leave room for an 8-wide window at any phase: the last start, 7, reaches
    // column 14.
    LCDBitmap* black = emptyLCDBitmap(16, 8, 0);
    if (black == nullptr) return;
    LCDBitmap_clear(black, kColorBlack);
    LCDBitmap* faded = LCDBitmap_fadeImage(black, kDitherTypeBayer8x8, 0, 0, opacity);
    freeLCDBitmap(black);
    if (faded == nullptr) return;
    // The mask wraps the phase into 0 to 7, negative values too: 13 becomes 5 and reads columns 5
    // to 12, and -1 becomes 7.
    LCDBitmap_getPattern(faded, xPhase & 7, 0, out);
    freeLCDBitmap(faded);
}

int qv_screen_textWidth(LCDFont* font, const char* text)
{
    if (font == nullptr || text == nullptr) return 0;
    return LCD_getTextSize(font, text, int(strlen(text)), kUTF8Encoding, 0, 0, nullptr);
}

void qv_screen_drawText(LCDFrameBuffer* frame, LCDFont* font, const char* text, int x, int y, LCDDrawMode mode)
{
    if (font == nullptr || text == nullptr) return;
    LCD_drawText(frame, font, text, int(strlen(text)), kUTF8Encoding, x, y, mode, 0, 0);
}

void qv_screen_drawImageClipped(LCDFrameBuffer* frame, LCDBitmap* image, int x, int y, LCDRect clip,
                                LCDDrawMode mode)
{
    if (frame == nullptr || image == nullptr) return;
    // The caller's clip can only narrow the frame's own clip, never widen it.
    LCDRect bounds = LCDRect_intersection(clip, frame->drawState.clipRect);
    if (LCDRect_isEmpty(bounds)) return;
    LCDRect r = LCDBitmap_drawBitmap(frame->bitmap, frame->drawState.stencil, image, x, y, mode, kImageUnflipped,
                                     bounds);
    // The draw above goes straight to the bitmap, so the touched rectangle is reported to the
    // frame here.
    if (!LCDRect_isEmpty(r)) LCD_addUpdateRect(frame, r);
}

// The buffer must hold kFrameBufferHeight * kFrameBufferRowBytes bytes. Rows are packed there
// without the bitmap's padding: row 2 starts at 2 * kFrameBufferRowBytes, but at 2 * rowbytes in
// the bitmap.
void qv_screen_saveRows(const LCDFrameBuffer* frame, uint8_t* rows)
{
    const uint8_t* src = LCDBitmap_rows(frame->bitmap);
    for (int r = 0; r < kFrameBufferHeight; ++r)
        memcpy(rows + size_t(r) * kFrameBufferRowBytes, src + size_t(r) * frame->bitmap->rowbytes,
               kFrameBufferRowBytes);
}

void qv_screen_restoreRows(LCDFrameBuffer* frame, const uint8_t* rows)
{
    uint8_t* dst = LCDBitmap_rows(frame->bitmap);
    for (int r = 0; r < kFrameBufferHeight; ++r)
        memcpy(dst + size_t(r) * frame->bitmap->rowbytes, rows + size_t(r) * kFrameBufferRowBytes,
               kFrameBufferRowBytes);
    // memcpy bypasses the drawing calls, so the rows must be marked as changed by hand.
    frame->allRowsUpdated |= 1;
}

// Overwrites the session's fields without freeing them, so a running session must be ended before
// it is started again.
void startModalSession(ModalSession* session, QVModalCallback callback)
{
    if (session == nullptr) return;
    session->previousCallback = qv_screen_getModalCallback();
    qv_screen_setModalCallback(callback);
    // Only the outermost session pauses the game. If B opens over A, B finds A's callback and
    // leaves the pause alone.
    if (session->previousCallback == nullptr) qv_screen_setGamePausedAndNotify(1);

    session->crankSoundsDisabled = uint8_t(qv_screen_getCrankSoundsDisabled() != 0);
    // Crank sounds are on during the session, whatever the game chose.
    qv_screen_setCrankSoundsDisabled(0);
    session->refreshRate = qv_screen_getRefreshRate();

    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    // The state must be saved before the reset below, or the game's drawing settings would be
    // lost. The session owns both bitmaps taken here until its end frees them.
    LCD_getState(frame, &session->savedState);
    session->renderedFrame = LCD_getRenderedFramebuffer(frame);
    session->frameCopy = LCDBitmap_copy(frame->bitmap);
    LCD_resetState(frame);
}

// With resume 0 the game stays paused even when the outermost session ends.
void endModalSession(ModalSession* session, int resume)
{
    if (session == nullptr) return;
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    LCD_restoreState(frame, &session->savedState);
    // Without a copy the frame keeps what the modal drew.
    if (session->frameCopy != nullptr) {
        const LCDBitmap* copy = session->frameCopy;
        uint8_t* dst = LCDBitmap_rows(frame->bitmap);
        const uint8_t* src = LCDBitmap_rows(copy);
        // The smaller stride and height keep the copy inside both bitmaps: strides of 52 and 50
        // copy 50 bytes a row.
        size_t rowbytes = copy->rowbytes < frame->bitmap->rowbytes ? copy->rowbytes : frame->bitmap->rowbytes;
        int rows = copy->height < frame->bitmap->height ? copy->height : frame->bitmap->height;
        for (int r = 0; r < rows; ++r)
            memcpy(dst + size_t(r) * frame->bitmap->rowbytes, src + size_t(r) * copy->rowbytes, rowbytes);
    }
    // Every row, whatever clip rect the game's restored state has.
    frame->allRowsUpdated |= 1;
    freeLCDBitmap(session->renderedFrame);
    freeLCDBitmap(session->frameCopy);
    session->renderedFrame = nullptr;
    session->frameCopy = nullptr;

    qv_screen_setCrankSoundsDisabled(session->crankSoundsDisabled);
    qv_screen_setRefreshRate(session->refreshRate);
    qv_screen_setModalCallback(session->previousCallback);
    // Runs after the callback is restored, so the game resumes with no modal callback set, and
    // before the field it tests is cleared.
    if (resume && session->previousCallback == nullptr) qv_screen_setGamePausedAndNotify(0);
    session->previousCallback = nullptr;
}

}
