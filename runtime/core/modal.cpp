/*
 * Lets a system screen take over the display and hand it back. The accessors forward to
 * qv_screenHooks when the matching hook is set, and otherwise use a local value, return null or do
 * nothing. startModalSession saves the callback, crank sound flag, refresh rate, drawing state and
 * frame pixels; endModalSession puts them back, so the two are called in pairs on the same
 * session, innermost first.
 */
#include "core/modal.h"

#include <string.h>

#include "platform/platform.h"

QVScreenHooks qv_screenHooks = {};

namespace {

// Kept here while the life cycle does not take them over.
QVModalCallback localModalCallback = nullptr;
float localRefreshRate = 30.0f;
int localCrankSoundsDisabled = 0;

}  // namespace

extern "C" {

// Setter and getter each test their own hook, so both must be installed together, or a value set
// on one side is not seen on the other.
void qv_screen_setModalCallback(QVModalCallback callback)
{
    if (qv_screenHooks.setModalCallback != nullptr)
        qv_screenHooks.setModalCallback(callback);
    else
        localModalCallback = callback;
}

QVModalCallback qv_screen_getModalCallback(void)
{
    if (qv_screenHooks.getModalCallback != nullptr) return qv_screenHooks.getModalCallback();
    return localModalCallback;
}

float qv_screen_getRefreshRate(void)
{
    if (qv_screenHooks.getRefreshRate != nullptr) return qv_screenHooks.getRefreshRate();
    return localRefreshRate;
}

void qv_screen_setRefreshRate(float rate)
{
    if (qv_screenHooks.setRefreshRate != nullptr)
        qv_screenHooks.setRefreshRate(rate);
    else
        localRefreshRate = rate;
}

void qv_screen_setGamePausedAndNotify(int paused)
{
    if (qv_screenHooks.setGamePausedAndNotify != nullptr) qv_screenHooks.setGamePausedAndNotify(paused);
}

int qv_screen_getCrankSoundsDisabled(void)
{
    if (qv_screenHooks.getCrankSoundsDisabled != nullptr) return qv_screenHooks.getCrankSoundsDisabled();
    return localCrankSoundsDisabled;
}

void qv_screen_setCrankSoundsDisabled(int flag)
{
    if (qv_screenHooks.setCrankSoundsDisabled != nullptr)
        qv_screenHooks.setCrankSoundsDisabled(flag);
    else
        localCrankSoundsDisabled = flag;
}

LCDFont* qv_screen_font(QVSystemFontID font)
{
    return qv_screenHooks.systemFont != nullptr ? qv_screenHooks.systemFont(font) : nullptr;
}

LCDBitmap* qv_screen_image(QVSystemImageID image)
{
    return qv_screenHooks.systemImage != nullptr ? qv_screenHooks.systemImage(image) : nullptr;
}

void qv_screen_playSound(int sound)
{
    if (qv_screenHooks.playSystemSound != nullptr) qv_screenHooks.playSystemSound(sound);
}

const char* qv_screen_gameName(void)
{
    return qv_screenHooks.currentGameName != nullptr ? qv_screenHooks.currentGameName() : nullptr;
}

const char* qv_screen_bundleID(void)
{
    return qv_screenHooks.currentBundleID != nullptr ? qv_screenHooks.currentBundleID() : nullptr;
}

int qv_screen_runModalCallback(void)
{
    QVModalCallback callback = qv_screen_getModalCallback();
    return callback != nullptr ? callback() : 0;
}

void startModalSession(ModalSession* session, QVModalCallback callback)
{
    if (session == nullptr) return;
    session->previousCallback = qv_screen_getModalCallback();
    qv_screen_setModalCallback(callback);
    // A callback already present means this session is nested in another, so only the outermost
    // one sends the pause.
    if (session->previousCallback == nullptr) qv_screen_setGamePausedAndNotify(1);

    // Reduced to 0 or 1 before the narrowing: a flag of 256 would otherwise become 0 in the byte.
    session->crankSoundsDisabled = uint8_t(qv_screen_getCrankSoundsDisabled() != 0);
    qv_screen_setCrankSoundsDisabled(0);
    session->refreshRate = qv_screen_getRefreshRate();

    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    // State and pixels must be saved before LCD_resetState and before the modal screen draws over
    // the frame.
    LCD_getState(frame, &session->savedState);
    session->renderedFrame = LCD_getRenderedFramebuffer(frame);
    session->frameCopy = LCDBitmap_copy(frame->bitmap);
    LCD_resetState(frame);
}

void endModalSession(ModalSession* session, int resume)
{
    if (session == nullptr) return;
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    LCD_restoreState(frame, &session->savedState);
    // If the copy could not be allocated at the start, the pixels stay as the modal screen left
    // them.
    if (session->frameCopy != nullptr) {
        const LCDBitmap* copy = session->frameCopy;
        uint8_t* dst = LCDBitmap_rows(frame->bitmap);
        const uint8_t* src = LCDBitmap_rows(copy);
        // The smaller of the two sizes bounds the copy, while each side steps by its own rowbytes.
        size_t rowbytes = copy->rowbytes < frame->bitmap->rowbytes ? copy->rowbytes : frame->bitmap->rowbytes;
        int rows = copy->height < frame->bitmap->height ? copy->height : frame->bitmap->height;
        for (int r = 0; r < rows; ++r)
            memcpy(dst + size_t(r) * frame->bitmap->rowbytes, src + size_t(r) * copy->rowbytes, rowbytes);
    }
    // Every row, whatever clip rect the game's restored state has.
    frame->allRowsUpdated |= 1;
    freeLCDBitmap(session->renderedFrame);
    freeLCDBitmap(session->frameCopy);
    // Nulled after the free, so the session keeps no dangling pointers.
    session->renderedFrame = nullptr;
    session->frameCopy = nullptr;

    qv_screen_setCrankSoundsDisabled(session->crankSoundsDisabled);
    qv_screen_setRefreshRate(session->refreshRate);
    qv_screen_setModalCallback(session->previousCallback);
    // Tested before previousCallback is cleared below: only the outermost session may resume the
    // game, and only when the caller asks for it.
    if (resume && session->previousCallback == nullptr) qv_screen_setGamePausedAndNotify(0);
    session->previousCallback = nullptr;
}

}
