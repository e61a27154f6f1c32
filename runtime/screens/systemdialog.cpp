/*
 * Draws a system panel that slides in from the right over the paused game, with a title, a wrapped
 * body text, a clock and the battery state. A request stores its texts and queues startDialog on
 * the run loop; that saves the screen and drawing state and installs updateSystemDialog as the
 * modal callback. Timers then move the shared offsets and set bits in drawingNeeded, which draw()
 * consumes at the end of an update. An animated close runs the slide backwards and raises
 * shouldExitDialog, and the next update tears down and resumes the game. The state is file-wide,
 * so one dialog exists at a time.
 */
#include "screens/systemdialog.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "api/system_calls.h"
#include "system/buttons.h"
#include "base/mem.h"
#include "screens/modal.h"
#include "base/runloop.h"
#include "system/settings.h"
#include "base/timer.h"
#include "base/util.h"
#include "gfx/framebuffer.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "gfx/lcd_text.h"
#include "gfx/transform.h"
#include "platform/platform.h"

namespace {

constexpr int kRowsBytes = kFrameBufferHeight * kFrameBufferRowBytes;  // 12480

// Bits are OR-ed into drawingNeeded on top of kDrawNothing, which is itself a set bit. The value
// equals kDrawNothing only while no other bit has been added, and draw() relies on that comparison
// to skip a frame.
enum : uint8_t {
    kDrawNothing = 0x01,
    kDrawBody = 0x02,
    kDrawBattery = 0x08,
    kDrawClock = 0x10,
    kDrawAll = 0x20,
};

uint8_t systemDialogIsRunning = 0;
uint8_t dialogIsAnimating = 0;
uint8_t shouldExitDialog = 0;
// Set from the request until startDialog runs. Further requests in between replace the texts
// without queuing a second callback, and clearing it turns a queued start into a no-op.
bool startPending = false;

char* titleLine = nullptr;
LCDBitmap* titleImage = nullptr;
char* lines[kSystemDialogMaxLines] = {};

// The game's rows as they were before the dialog. bgImage may be built on this very buffer, so the
// buffer must outlive that image.
uint8_t* screenBits = nullptr;
LCDBitmap* bgImage = nullptr;
LCDBitmap* patternImage = nullptr;
LCDBitmap* stencil = nullptr;
LCDState savedState = {};
float gameRate = 30.0f;
int savedCrankSoundsDisabled = 0;

// The two ends of the panel's left edge use different origins. The top end is at screen x xOffset
// + 160, so it rests at 0; dialogBottomXOffset is a screen x itself and rests at 160. While they
// differ from rest by unequal amounts the edge is slanted.
int16_t xOffset = 400;
int16_t dialogBottomXOffset = 442;
float shadeTimerValue = 0.0f;

float batteryCharge = 0.0f;
float lastBatteryCharge = 0.0f;
int batteryIsCharging = 0;
// 1 while on battery, 0 while charging, and in between while the percentage text slides.
float batteryIsChargingAnimationOffset = 1.0f;
int chargeCheckCountdown = 20;
QVTimer* pluginTimer = nullptr;
int pluginFrame = -1;

uint8_t drawingNeeded = kDrawNothing;
// Counts down once per update from 25 to -25 and wraps; the clock's colon shows while it is at
// least 1.
int8_t blinkerVisible = 10;

LCDFrameBuffer* frame() { return LCD_currentFrameBuffer(); }

void freeLines()
{
    for (char*& line : lines) {
        qv_free(line);
        line = nullptr;
    }
}

// Clears each pointer after freeing it, so it may run twice in a row, as it does when a running
// dialog is shut down by qv_deinitSystemDialog.
void freeTexts()
{
    qv_free(titleLine);
    titleLine = nullptr;
    freeLCDBitmap(titleImage);
    titleImage = nullptr;
    freeLines();
}

// The caller owns the result. A length of 0 gives an empty string; a failed allocation gives null,
// which the drawing code later skips as a missing line.
char* copyRange(const char* text, size_t length)
{
    char* line = static_cast<char*>(qv_malloc(length + 1));
    if (line == nullptr) return nullptr;
    memcpy(line, text, length);
    line[length] = '\0';
    return line;
}

int measure(LCDFont* font, const char* text, size_t length)
{
    // Without a font each width is 0, so wrapBody then breaks at line feeds only.
    if (font == nullptr || length == 0) return 0;
    return LCD_getTextSize(font, text, int(length), kUTF8Encoding, 0, 0, nullptr);
}

// Breaks the body at spaces into lines of at most 215 pixels; a line feed
// ends a line too. A single word wider than a line keeps a line of its own.
void wrapBody(const char* body)
{
    LCDFont* font = qv_screen_font(kSystemFontSmall);
    if (body == nullptr) body = "";
    int count = 0;
    size_t start = 0;
    long lastBreak = -1;
    size_t i = 0;
    // Text beyond the last slot is dropped. The slots are overwritten without being freed, so
    // freeLines must have run before.
    while (count < kSystemDialogMaxLines) {
        char c = body[i];
        if (c == '\n') {
            lines[count++] = copyRange(body + start, i - start);
            start = i + 1;
            i = start;
            lastBreak = -1;
            continue;
        }
        if (c == ' ' || c == '\0') {
            // The width is tested at each space and at the end of the text. With spaces at 5 and
            // 11, if bytes 0-10 are too wide, the line becomes bytes 0-4 and scanning restarts at
            // 6. With no earlier space to break at, the overlong word runs on to the next space.
            if (measure(font, body + start, i - start) > kSystemDialogLineWidth && lastBreak >= 0) {
                lines[count++] = copyRange(body + start, size_t(lastBreak) - start);
                start = size_t(lastBreak) + 1;
                i = start;
                lastBreak = -1;
                continue;
            }
            if (c == '\0') {
                lines[count++] = copyRange(body + start, i - start);
                break;
            }
            lastBreak = long(i);
        }
        ++i;
    }
}

void markAll(QVTimer*) { drawingNeeded |= kDrawAll; }

// Used by the three slide-in timers; the slide-out calls qv_createTimer directly and gets no shift
// of its start time.
QVTimer* timer(QVEasingFunction easing, QVTimerCallback update, QVTimerCallback end, double from, double to,
               double duration, double delayMs)
{
    QVTimer* t = qv_createTimer(easing, update, end, from, to, duration, delayMs);
    if (t != nullptr) qv_timerOffsetStartTime(t, -50);
    return t;
}

// Slide-in.
void inXUpdate(QVTimer* t)
{
    // The timer runs in screen coordinates from 400 to 160, so subtracting 160 gives an offset
    // from 240 to 0. The easing overshoots, so the offset can briefly be negative.
    xOffset = int16_t(qv_timerCurrentValue(t) - 160);
    markAll(t);
}
void inXEnd(QVTimer*)
{
    xOffset = 0;
    drawingNeeded |= kDrawAll;
}
void bottomUpdate(QVTimer* t)
{
    dialogBottomXOffset = int16_t(qv_timerCurrentValue(t));
    markAll(t);
}
void inBottomEnd(QVTimer*)
{
    // The bottom end starts 110 after the top with the same duration, so it finishes last and is
    // the one to end the animation. From here draw() takes the branch with the straight edge and
    // needs no stencil.
    dialogIsAnimating = 0;
    freeLCDBitmap(stencil);
    stencil = nullptr;
    dialogBottomXOffset = 160;
    drawingNeeded |= kDrawAll;
}
void shadeUpdate(QVTimer* t)
{
    shadeTimerValue = float(qv_timerCurrentValue(t));
    markAll(t);
}
void inShadeEnd(QVTimer*)
{
    shadeTimerValue = 0.5f;
    drawingNeeded |= kDrawAll;
}

// Slide-out.
void outXUpdate(QVTimer* t)
{
    xOffset = int16_t(qv_timerCurrentValue(t));
    markAll(t);
}
void outXEnd(QVTimer*)
{
    // Only raises the flag. The teardown waits for the next update, because it removes the timers
    // and this code is running inside one of them.
    dialogIsAnimating = 0;
    shouldExitDialog = 1;
    freeLCDBitmap(stencil);
    stencil = nullptr;
}
void outBottomEnd(QVTimer*) { dialogBottomXOffset = 400; }
void outShadeEnd(QVTimer*) { shadeTimerValue = 0.0f; }

void chargingOffsetUpdate(QVTimer* t)
{
    batteryIsChargingAnimationOffset = float(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawBattery;
}
void chargingOffsetEnd(QVTimer* t)
{
    batteryIsChargingAnimationOffset = float(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawBattery;
}

void pluginUpdate(QVTimer* t)
{
    // The timer value runs from -1 to 20, so the frame runs from -2 to 19 and only 0-7 have a
    // picture; the rest is a pause between two runs. A value of 3.7 gives frame 2. A redraw is
    // asked for only when the whole number changes.
    int f = int(floor(qv_timerCurrentValue(t))) - 1;
    if (f != pluginFrame) {
        pluginFrame = f;
        drawingNeeded |= kDrawBattery;
    }
}

void fillPolygon(LCDBitmap* target, int x0, int x1, LCDColor color)
{
    // A shape with a slanted left edge from (x0, 0) to (x1, 240). Its right side lies far outside
    // the bitmap and is cut off by the clip rectangle.
    int32_t points[] = {x0, 0, x1, 240, 1000, 240, 1000, 0};
    LCDBitmap_fillPolygon(target, nullptr, 4, points, color, kPolygonFillNonZero,
                          LCDRect{0, target->width, 0, target->height});
}

int slantedEdge(int y)
{
    if (!dialogIsAnimating) return 389;
    // Blends the displacement of the top and bottom ends by height, so text follows the slanted
    // edge. With xOffset 240, bottom 442 and y 60: 240 * 0.75 + 282 * 0.25 = 250.5, floored to
    // 250, which gives 639.
    return 389 + int(floor(xOffset * (1.0 - y / 240.0) + (dialogBottomXOffset - 160) * (y / 240.0)));
}

void drawRightAligned(LCDFont* font, const char* text, int right, int y)
{
    if (font == nullptr || text == nullptr) return;
    qv_screen_drawText(frame(), font, text, right - qv_screen_textWidth(font, text), y, kDrawModeCopy);
}

void drawBodyText()
{
    LCDFrameBuffer* f = frame();
    int titleRight = xOffset + 389;
    if (titleImage != nullptr) {
        LCD_drawBitmap(f, titleImage, xOffset + 349, 10, kDrawModeCopy, kImageUnflipped, 1);
        // With an image the title ends 11 pixels to the left of it instead of at the panel's
        // margin.
        titleRight = xOffset + 338;
    }
    if (titleLine != nullptr) {
        LCDRect saved = f->drawState.clipRect;
        // The title is not wrapped, so the clip keeps a long one from running out over the left
        // edge of the panel. The vertical limits stay as they were.
        LCD_setClipRect(f, LCDRect{xOffset + 160, xOffset + 400, saved.top, saved.bottom});
        drawRightAligned(qv_screen_font(kSystemFontLarge), titleLine, titleRight, 18);
        f->drawState.clipRect = saved;
    }
    LCDFont* small = qv_screen_font(kSystemFontSmall);
    int lineHeight = small != nullptr ? LCDFont_getHeight(small) : 0;
    for (int i = 0; i < kSystemDialogMaxLines; ++i) {
        int y = 60 + i * lineHeight;
        drawRightAligned(small, lines[i], slantedEdge(y), y);
    }
    drawRightAligned(qv_screen_font(kSystemFontBold), "Press \u2299 Menu to close.", slantedEdge(186), 186);
}

void drawClock(bool everything)
{
    LCDFrameBuffer* f = frame();
    int h = dialogBottomXOffset;
    // In a partial redraw the panel has not been repainted, so the clock must wipe its own area
    // before the new digits go in.
    if (!everything) LCD_fillRect(f, h + 14, 215, 58, 20, kColorWhite);
    struct DateTime now = {};
    getCurrentDateAndTime(&now);
    char hour[8];
    char minute[8];
    if (qv_display24HourTime())
        snprintf(hour, sizeof hour, "%02d", now.hour);
    else
        snprintf(hour, sizeof hour, "%d", now.hour % 12 == 0 ? 12 : now.hour % 12);
    snprintf(minute, sizeof minute, "%02d", now.minute);
    LCDFont* font = qv_screen_font(kSystemFontMenuTime);
    int hourWidth = qv_screen_textWidth(font, hour);
    qv_screen_drawText(f, font, hour, h + 14, 215, kDrawModeCopy);
    // The minutes are placed from the hour's width alone, so they do not move when the colon
    // disappears.
    if (blinkerVisible >= 1) qv_screen_drawText(f, font, ":", h + hourWidth + 17, 215, kDrawModeCopy);
    qv_screen_drawText(f, font, minute, h + hourWidth + 22, 215, kDrawModeCopy);
}

void drawBattery(bool everything)
{
    LCDFrameBuffer* f = frame();
    int h = dialogBottomXOffset;
    if (!everything) LCD_fillRect(f, h + 117, 215, 125, 25, kColorWhite);
    char text[16];
    snprintf(text, sizeof text, "%i%%", int(lroundf(batteryCharge * 100.0f)));
    LCDFont* small = qv_screen_font(kSystemFontSmall);
    int tw = qv_screen_textWidth(small, text);
    float offset = batteryIsChargingAnimationOffset;
    // At offset 0 the text ends at h + 234, which is 394 at rest. At offset 1 it starts at h +
    // 264, which is 424 and beyond the 400-pixel screen, so the percentage is visible only while
    // charging or sliding.
    int x = int(h - (tw - tw * offset) + 234 + lroundf(offset * 30.0f));
    qv_screen_drawText(f, small, text, x, 215, kDrawModeCopy);
    if (batteryIsCharging) {
        LCDBitmap* charging = qv_screen_image(kSystemImageBatteryCharging);
        if (charging != nullptr) LCD_drawBitmap(f, charging, h + 201, 217, kDrawModeCopy, kImageUnflipped, 1);
    } else {
        LCDBitmap* empty = qv_screen_image(kSystemImageBatteryEmpty);
        if (empty != nullptr) LCD_drawBitmap(f, empty, h + 201, 217, kDrawModeCopy, kImageUnflipped, 1);
        // The full battery is drawn over the empty one, clipped to the charge: 0.5 * 27 truncates
        // to 13 pixels.
        int fill = int(batteryCharge * 27.0f);
        qv_screen_drawImageClipped(f, qv_screen_image(kSystemImageBatteryFull), h + 201, 217,
                                   LCDRect{h + 201, h + 201 + fill, 0, 240}, kDrawModeCopy);
    }
    if (batteryCharge <= 0.12f) {
        // Created on the first draw at a low charge and then kept repeating. The null check stops
        // later redraws from adding more timers.
        if (pluginTimer == nullptr) {
            pluginTimer = qv_createTimer(nullptr, pluginUpdate, nullptr, -1.0, 20.0, 1600.0, 0.0);
            if (pluginTimer != nullptr) qv_timerSetShouldRepeat(pluginTimer, 1);
        }
        if (pluginFrame >= 0 && pluginFrame <= 7) {
            LCDBitmap* plug = qv_screen_image(QVSystemImageID(kSystemImagePlug1 + pluginFrame));
            if (plug != nullptr) LCD_drawBitmap(f, plug, h + 159, 217, kDrawModeCopy, kImageUnflipped, 1);
        } else {
            LCD_drawRect(f, h + 159, 217, 42, 23, kColorWhite);
        }
    }
}

void draw()
{
    if (drawingNeeded == kDrawNothing) return;
    LCDFrameBuffer* f = frame();
    bool everything = (drawingNeeded & kDrawAll) != 0;
    if (everything) {
        // A full redraw starts from the game's picture, since the shading and the panel of the
        // previous frame must be covered first.
        if (bgImage != nullptr) LCD_drawBitmap(f, bgImage, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
        LCDPattern8x8 pattern;
        if (dialogIsAnimating) {
            qv_screen_shadePattern(shadeTimerValue, 0, pattern);
            // The colour is the address of the local pattern, so the array has to stay alive until
            // the fill returns.
            LCD_fillRect(f, 0, 0, 400, 240, LCDColor(uintptr_t(pattern)));
            int32_t points[] = {xOffset + 160, 0, dialogBottomXOffset, 240, 1000, 240, 1000, 0};
            LCD_fillPolygon(f, 4, points, kColorWhite, kPolygonFillNonZero);
            // The stencil is white where the panel is, one pixel inside its edge, so that text and
            // battery drawn next do not spill onto the shaded game while the edge is slanted.
            if (stencil != nullptr) {
                LCDBitmap_clear(stencil, kColorBlack);
                fillPolygon(stencil, xOffset + 161, dialogBottomXOffset + 1, kColorWhite);
                f->drawState.stencil = stencil;
            }
        } else {
            qv_screen_shadePattern(0.5f, 0, pattern);
            // At rest the shading needs only the left 240 columns, because the panel covers
            // everything from 160 on.
            LCD_fillRect(f, 0, 0, 240, 240, LCDColor(uintptr_t(pattern)));
            LCD_fillRect(f, xOffset + 160, 0, 240, 240, kColorWhite);
            LCD_fillRect(f, xOffset + 160, 0, 2, 240, kColorBlack);
        }
    }
    if (drawingNeeded & (kDrawAll | 0x02 | 0x04)) drawBodyText();
    if (drawingNeeded & (kDrawAll | kDrawClock)) drawClock(everything);
    if (drawingNeeded & (kDrawAll | kDrawBattery)) drawBattery(everything);
    // Cleared before the border is drawn, because the border line lies on the edge of the stencil
    // and would be partly masked.
    f->drawState.stencil = nullptr;
    if (dialogIsAnimating)
        LCD_drawLine(f, xOffset + 160, 0, dialogBottomXOffset, 240, 2, kColorBlack, kLineCapStyleButt);
    drawingNeeded = kDrawNothing;
}

// Reduced to 0 or 1 so that the comparison with batteryIsCharging reacts only to a real change of
// state.
int chargingNow() { return (qv_getChargingStatus() & 3) != 0 ? 1 : 0; }

void teardown()
{
    // Makes the call harmless when no dialog is up, for example when one is closed twice.
    if (!systemDialogIsRunning) return;
    systemDialogIsRunning = 0;
    qv_screen_setModalCallback(nullptr);
    dialogIsAnimating = 0;
    qv_removeAllTimers();
    // The timer went with the others, so the pointer must be cleared; otherwise the next
    // low-charge dialog would take it for a live timer and start no animation.
    pluginTimer = nullptr;
    pluginFrame = -1;
    batteryCharge = lastBatteryCharge = 0.0f;
    batteryIsCharging = 0;
    batteryIsChargingAnimationOffset = 0.0f;
    freeLCDBitmap(patternImage);
    patternImage = nullptr;
    LCDFrameBuffer* f = frame();
    // The drawing state and the pixels are saved separately, so both have to be put back.
    LCD_restoreState(f, &savedState);
    if (screenBits != nullptr) qv_screen_restoreRows(f, screenBits);
    // The image goes before screenBits because it may refer to that buffer.
    freeLCDBitmap(bgImage);
    bgImage = nullptr;
    qv_free(screenBits);
    screenBits = nullptr;
    freeLCDBitmap(stencil);
    stencil = nullptr;
    freeTexts();
    f->allRowsUpdated |= 1;
    qv_flushSettings();
    qv_screen_setRefreshRate(gameRate);
    xOffset = 400;
    dialogBottomXOffset = 442;
    shadeTimerValue = 0.0f;
    shouldExitDialog = 0;
}

int updateSystemDialog(void)
{
    // Handled before anything else, so no further frame of the panel is drawn once the slide-out
    // has finished. The teardown gives back the screen and refresh rate; the crank sound flag and
    // the pause follow here, with the game resumed last.
    if (shouldExitDialog) {
        if (systemDialogIsRunning) {
            teardown();
            qv_screen_clearLowPowerWarning();
            qv_screen_setCrankSoundsDisabled(savedCrankSoundsDisabled);
            qv_screen_setGamePausedAndNotify(0);
        }
        shouldExitDialog = 0;
        return 1;
    }
    // Held Menu starts the slide-out; during a slide the frame goes on, so
    // the panel keeps moving instead of freezing under the held button.
    if (buttonIsDown(kButtonMenu) && !dialogIsAnimating) {
        qv_closeSystemDialog(1);
        return 1;
    }
    // The colon shows for the 25 updates from 25 to 1 and is hidden for the 26 from 0 to -25,
    // about a second in all at the dialog's rate of 50. The clock is redrawn only at the two
    // changes.
    int8_t was = blinkerVisible;
    blinkerVisible = int8_t(blinkerVisible - 1);
    if (was < -24) {
        blinkerVisible = 25;
        drawingNeeded |= kDrawClock;
    } else if (was == 1) {
        drawingNeeded |= kDrawClock;
    }
    // The battery is polled every 20 updates, about 0.4 seconds at a rate of 50.
    if (--chargeCheckCountdown <= 0) {
        chargeCheckCountdown = 20;
        int charging = chargingNow();
        bool lowPower = qv_screen_lowPowerWarningShowing() != 0;
        // Plugging in answers a low-power warning, so the dialog closes by itself. During a slide
        // the call does nothing and the next poll tries again.
        if (charging && lowPower) qv_closeSystemDialog(1);
        if (charging != batteryIsCharging) {
            batteryIsCharging = charging;
            // Starts from the current offset rather than from 0 or 1, so a change in the middle of
            // a slide does not make the text jump.
            qv_createTimer(outBackEasing, chargingOffsetUpdate, chargingOffsetEnd, batteryIsChargingAnimationOffset,
                           charging ? 0.0 : 1.0, 400.0, 0.0);
            drawingNeeded |= kDrawBattery;
        }
        batteryCharge = qv_getBatteryPercentage() / 100.0f;
        if (batteryCharge != lastBatteryCharge) {
            lastBatteryCharge = batteryCharge;
            drawingNeeded |= kDrawBattery;
        }
    }
    draw();
    return 1;
}

int startDialog(void*)
{
    // False when the dialog was shut down between the request and this callback.
    if (!startPending) return 0;
    startPending = false;
    if (systemDialogIsRunning || dialogIsAnimating) return 0;
    qv_screen_setGamePausedAndNotify(1);
    savedCrankSoundsDisabled = qv_screen_getCrankSoundsDisabled();
    qv_screen_setCrankSoundsDisabled(0);

    LCDFrameBuffer* f = frame();
    LCDDisplayState display = 0;
    LCD_getDisplayState(f, &display);
    screenBits = static_cast<uint8_t*>(qv_malloc(kRowsBytes));
    // At this point only the pause and the crank sound flag have been changed, so these two are
    // all that has to be undone.
    if (screenBits == nullptr) {
        qv_screen_setCrankSoundsDisabled(savedCrankSoundsDisabled);
        qv_screen_setGamePausedAndNotify(0);
        return 0;
    }
    qv_screen_saveRows(f, screenBits);
    int shift = LCDDisplayState_scale(display);
    // The frame buffer holds the pixels before display scale and inversion, so both are worked
    // into the background to make it look like what was on screen. The scale is an exponent: a
    // shift of 2 enlarges 4 times.
    if (shift != 0 || LCDDisplayState_inverted(display)) {
        bgImage = emptyLCDBitmap(kFrameBufferWidth, kFrameBufferHeight, 0);
        if (bgImage != nullptr) {
            float scale = float(1 << shift);
            LCDBitmap_drawScaled(bgImage, nullptr, f->bitmap, 0, 0,
                                 LCDDisplayState_inverted(display) ? kDrawModeInverted : kDrawModeCopy, scale, scale,
                                 LCDRect{0, 400, 0, 240});
        }
    } else {
        bgImage = newLCDBitmapWithDataPtr(screenBits, nullptr, kFrameBufferWidth, kFrameBufferHeight,
                                          kFrameBufferRowBytes);
    }
    patternImage = emptyLCDBitmap(16, 8, 1);
    // Must come before the reset, as the game's state would be lost otherwise.
    LCD_getState(f, &savedState);
    LCD_resetState(f);

    // The game's rate has to be read before it is replaced by the dialog's own.
    gameRate = qv_screen_getRefreshRate();
    qv_screen_setRefreshRate(50.0f);

    systemDialogIsRunning = 1;
    qv_screen_setModalCallback(updateSystemDialog);
    dialogIsAnimating = 1;
    stencil = emptyLCDBitmap(kFrameBufferWidth, kFrameBufferHeight, 0);
    if (stencil != nullptr) LCDBitmap_clear(stencil, kColorBlack);

    // These serve the first draw below, before a timer has run: the edge goes from x 400 to 442,
    // so the panel starts just outside the screen and the shading at 0.
    xOffset = 240;
    dialogBottomXOffset = 442;
    shadeTimerValue = 0.0f;
    timer(outBackEasing, inXUpdate, inXEnd, 400, 160, 260, 0);
    timer(outBackEasing, bottomUpdate, inBottomEnd, 400, 160, 260, 110);
    timer(outQuadEasing, shadeUpdate, inShadeEnd, 0, 0.5, 210, 0);

    qv_screen_playSound(kSystemSoundMenuOpen);
    batteryCharge = lastBatteryCharge = qv_getBatteryPercentage() / 100.0f;
    batteryIsCharging = chargingNow();
    // Starts at its end value, so the text slides only when the charging state changes while the
    // dialog is up.
    batteryIsChargingAnimationOffset = batteryIsCharging ? 0.0f : 1.0f;
    chargeCheckCountdown = 20;
    blinkerVisible = 10;
    drawingNeeded = kDrawAll;
    draw();
    return 0;
}

}  // namespace

extern "C" {

void qv_showSystemDialog(const char* title, const char* body, LCDBitmap* image)
{
    // The title and image are copied, so the caller keeps its own. A null title or image is left
    // out, and a null body counts as empty.
    freeTexts();
    titleLine = title != nullptr ? qv_strdup(title) : nullptr;
    titleImage = image != nullptr ? LCDBitmap_copy(image) : nullptr;
    wrapBody(body);
    // A dialog already on screen just takes the new texts at its next draw, without another
    // slide-in.
    if (systemDialogIsRunning) {
        drawingNeeded |= kDrawAll;
        return;
    }
    if (!startPending) {
        startPending = true;
        addRunloopCallback(startDialog, nullptr);
    }
}

void qv_closeSystemDialog(int animated)
{
    // The immediate close skips the slide and its sound.
    if (!animated) {
        teardown();
        return;
    }
    // A close request during either slide is ignored; the caller has to ask again once the panel
    // is at rest.
    if (!systemDialogIsRunning || dialogIsAnimating) return;
    stencil = emptyLCDBitmap(kFrameBufferWidth, kFrameBufferHeight, 0);
    if (stencil != nullptr) LCDBitmap_clear(stencil, kColorBlack);
    xOffset = 0;
    dialogIsAnimating = 1;
    // Unlike the slide-in, this timer yields the offset itself, from 0 to 240, so outXUpdate
    // subtracts nothing.
    qv_createTimer(outBackEasing, outXUpdate, outXEnd, 0, 240, 260, 100);
    dialogBottomXOffset = 160;
    qv_createTimer(outBackEasing, bottomUpdate, outBottomEnd, 160, 400, 260, 160);
    qv_createTimer(outQuadEasing, shadeUpdate, outShadeEnd, 0.5, 0, 310, 0);
    drawingNeeded |= kDrawAll;
    qv_screen_playSound(kSystemSoundMenuClose);
}

void qv_deinitSystemDialog(void)
{
    // Cancels a start that is still queued. The teardown returns early if the dialog never opened,
    // so the texts are freed separately afterwards.
    startPending = false;
    teardown();
    freeTexts();
}

int qv_systemDialogIsRunning(void) { return systemDialogIsRunning; }
int qv_systemDialogIsAnimating(void) { return dialogIsAnimating; }

const char* qv_systemDialogLine(int index)
{
    // The returned line still belongs to the dialog and is valid until the texts are replaced or
    // the dialog ends. Unused slots give null as well.
    if (index < 0 || index >= kSystemDialogMaxLines) return nullptr;
    return lines[index];
}

}
