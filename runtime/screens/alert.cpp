/*
 * Shows one modal box at a time and reports which button was chosen. qv_showAlert copies the
 * texts, measures them, paints the box into two bitmaps and starts a modal session. updateAlert
 * then runs as the session's update function: it slides the box up, handles the buttons and drops
 * the box off the screen. Both work on the same file-level state, so that state has to be complete
 * before the session starts. Once the box has gone, updateAlert ends the session, puts the refresh
 * rate back, frees the texts and images, and calls the callback last.
 */
#include "screens/alert.h"

#include <string.h>

#include "base/mem.h"
#include "gfx/blit.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "gfx/lcd_text.h"
#include "gfx/text.h"
#include "platform/platform.h"
#include "screens/modal.h"
#include "system/buttons.h"
#include "system/sysscreens.h"

namespace {

constexpr int kAppearMs = 320;
constexpr int kLeaveMs = 240;
constexpr int kPulsePeriodMs = 800;

bool alertRunning = false;
char* titleText = nullptr;
char* messageText = nullptr;
char* okayText = nullptr;
char* cancelText = nullptr;
uint8_t okSelected = 1;
int alertWidth = 256;
int alertHeight = 0;
int titleHeight = 0;
int textHeight = 0;
LCDRect okayRect = {};
LCDRect cancelRect = {};
// The buttons are painted into this image too, so a change of selection or pulse reaches the
// screen only with the next drawBox.
LCDBitmap* alertBodyImage = nullptr;
// Holds just the top edge, three rows high; drawBox flips the same image for the bottom edge.
LCDBitmap* alertBorderImage = nullptr;
int alertState = 0;
uint32_t animStartTime = 0;
uint32_t animEndTime = 0;
// The pulse phase last painted. -1 equals neither phase, so the first frame of state 1 always
// repaints the buttons.
int lastPulse = -1;
int32_t originalRate = 30;
QVAlertCallback alertCallback = nullptr;
void* alertUserdata = nullptr;
ModalSession modal = {};

// LCDRect is ordered left, right, top, bottom.
LCDRect fullClip(const LCDBitmap* b) { return LCDRect{0, b->width, 0, b->height}; }

// Counts bytes, not characters, so multi-byte UTF-8 text gives more than its visible length.
int textLength(const char* text) { return text != nullptr ? int(strlen(text)) : 0; }

// Absent texts are null here, so qv_free has to accept null. Resetting the pointers lets both
// qv_showAlert and teardown call this without freeing a text twice.
void freeTexts()
{
    qv_free(titleText);
    qv_free(messageText);
    qv_free(okayText);
    qv_free(cancelText);
    titleText = messageText = okayText = cancelText = nullptr;
}

char* copyText(const char* text) { return text != nullptr ? qv_strdup(text) : nullptr; }

void drawButton(LCDBitmap* target, LCDRect r, const char* text, bool selected, bool pulse)
{
    if (target == nullptr) return;
    LCDRect clip = fullClip(target);
    int w = r.right - r.left;
    int h = r.bottom - r.top;
    // Erases two pixels beyond the button on each side, because the pulsing form is that much
    // larger and would otherwise leave its rim behind when the button shrinks again.
    LCDBitmap_fillRect(target, nullptr, r.left - 2, r.top - 2, w + 4, h + 4, kColorWhite, clip);
    if (!selected) {
        LCDBitmap_fillRoundRect(target, nullptr, r.left, r.top, w, h, 4, kColorBlack, clip);
        LCDBitmap_fillRoundRect(target, nullptr, r.left + 3, r.top + 3, w - 6, h - 6, 2, kColorWhite, clip);
    } else if (pulse) {
        LCDBitmap_fillRoundRect(target, nullptr, r.left - 2, r.top - 2, w + 4, h + 4, 4, kColorBlack, clip);
    } else {
        LCDBitmap_fillRoundRect(target, nullptr, r.left, r.top, w, h, 4, kColorBlack, clip);
    }
    LCDFont* font = qv_screen_font(kSystemFontSmall);
    if (font != nullptr && text != nullptr) {
        LCDRect textRect{r.left, r.right, r.top + 11, r.bottom};
        // NXOR turns the glyphs white on the black fill and black on the white one, so one call
        // serves selected and unselected buttons.
        LCDBitmap_drawTextInRect(target, nullptr, font, nullptr, text, textLength(text), kUTF8Encoding, textRect,
                                 kDrawModeNXOR, 0, 0, clip, kWrapClip, kAlignCenter, nullptr);
    }
}

void drawButtons(bool pulse)
{
    if (cancelText != nullptr) drawButton(alertBodyImage, cancelRect, cancelText, !okSelected, pulse);
    drawButton(alertBodyImage, okayRect, okayText, okSelected != 0, pulse);
}

int boxX() { return (400 - alertWidth) / 2 - 3; }
int restingY() { return (240 - alertHeight) / 2; }

// y is the top of the border; the body starts three rows lower. A moving box needs withBackground,
// which repaints the saved game frame over the box's previous position. A box at rest covers
// itself exactly and can go without.
void drawBox(int y, bool withBackground)
{
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    if (withBackground && modal.renderedFrame != nullptr)
        LCD_drawBitmap(frame, modal.renderedFrame, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
    int x = boxX();
    if (alertBorderImage != nullptr) {
        LCD_drawBitmap(frame, alertBorderImage, x, y, kDrawModeCopy, kImageUnflipped, 1);
        LCD_drawBitmap(frame, alertBorderImage, x, y + 3 + alertHeight, kDrawModeCopy, kImageFlippedY, 1);
    }
    if (alertBodyImage != nullptr) LCD_drawBitmap(frame, alertBodyImage, x, y + 3, kDrawModeCopy, kImageUnflipped, 1);
}

void teardown()
{
    freeLCDBitmap(alertBodyImage);
    freeLCDBitmap(alertBorderImage);
    alertBodyImage = alertBorderImage = nullptr;
    freeTexts();
    alertRunning = false;
}

int updateAlert(void)
{
    uint32_t now = qv_getCurrentTimeMillis();
    int y0 = restingY();
    if (alertState == 0) {
        // The unsigned subtraction stays right when the millisecond clock wraps: a start of
        // 0xFFFFFFF0 and a now of 0x10 give 32.
        int32_t elapsed = int32_t(now - animStartTime);
        if (elapsed >= kAppearMs) {
            // The last step draws at exactly y0 with the background, since state 1 repaints only
            // the box and would leave any remains of the slide on screen.
            drawBox(y0, true);
            alertState = 1;
            lastPulse = -1;
        } else {
            double s = double(elapsed) / kAppearMs - 1.0;
            // An ease-out that overshoots. s runs from -1 to 0, so y starts at 270, below the
            // 240-row screen, and ends at y0. With y0 = 60, halfway through (s = -0.5) the factor
            // is about 1.088 and y is 41, above the resting place, before the box settles back.
            double y = ((s * 2.70158 + 1.70158) * s * s + 1.0) * (y0 - 270) + 270;
            drawBox(int(y), true);
        }
        return 1;
    }
    if (alertState == 1) {
        int pulse = (now % kPulsePeriodMs) > 400 ? 1 : 0;
        bool redraw = false;
        if (pulse != lastPulse) {
            lastPulse = pulse;
            redraw = true;
        }
        // Without a cancel text the arrows do nothing and the selection stays as qv_showAlert set
        // it.
        if (cancelText != nullptr) {
            if (okSelected && buttonWasPushed(kButtonLeft)) {
                okSelected = 0;
                qv_screen_playSound(kSystemSoundSelectionReverse);
                redraw = true;
            } else if (!okSelected && buttonWasPushed(kButtonRight)) {
                okSelected = 1;
                qv_screen_playSound(kSystemSoundSelectionReverse);
                redraw = true;
            }
        }
        // Tested after the arrows, so an arrow pushed in the same frame still counts. The buttons
        // are painted without the pulse first, because the body image is not repainted while the
        // box leaves.
        if (buttonWasPushed(kButtonA)) {
            qv_screen_playSound(kSystemSoundAction);
            drawButtons(false);
            drawBox(y0, false);
            animStartTime = now;
            animEndTime = now + kLeaveMs;
            alertState = 2;
            return 1;
        }
        if (redraw) {
            drawButtons(pulse != 0);
            drawBox(y0, false);
        }
        return 1;
    }
    // Leaving: the box falls off the bottom.
    int32_t elapsed = int32_t(now - animStartTime);
    if (elapsed < kLeaveMs) {
        double t = double(elapsed) / kLeaveMs;
        // Falls with the square of time: with y0 = 60, at 120 ms t is 0.5 and y is 200 * 0.25 + 60
        // = 110. The curve ends at 260, past the bottom of the screen.
        drawBox(int((260 - y0) * t * t + y0), true);
        return 1;
    }
    // The result and the callback are copied out first, and the session and alertRunning are
    // cleared before the call, so the callback may itself open another alert without being refused
    // or having its new state wiped.
    int ok = okSelected;
    QVAlertCallback callback = alertCallback;
    void* userdata = alertUserdata;
    alertCallback = nullptr;
    alertUserdata = nullptr;
    endModalSession(&modal, 1);
    qv_screen_setRefreshRate(float(originalRate));
    teardown();
    if (callback != nullptr) callback(ok, userdata);
    return 1;
}

}  // namespace

extern "C" {

int qv_alertIsRunning(void) { return alertRunning ? 1 : 0; }
int qv_alertState(void) { return alertRunning ? alertState : -1; }

void qv_showAlert(const char* title, const char* message, const char* okText, const char* cancel, int cancelFirst,
                  QVAlertCallback callback, void* userdata)
{
    if (title == nullptr) {
        qv_nullCheckFailed("qv_showAlert", "title");
        return;
    }
    // A refused alert never gets its callback called.
    if (alertRunning) {
        logErrorToConsole("qv_showAlert: an alert is already showing");
        return;
    }
    originalRate = int32_t(qv_screen_getRefreshRate());
    qv_screen_setRefreshRate(50.0f);
    freeTexts();
    titleText = copyText(title);
    messageText = copyText(message);
    okayText = copyText(okText);
    cancelText = copyText(cancel);

    LCDFont* titleFont = qv_screen_font(kSystemFont);
    LCDFont* textFont = qv_screen_font(kSystemFontSmall);
    int titleWidth = 0;
    titleHeight = 0;
    if (titleFont != nullptr)
        titleWidth = LCD_getTextSize(titleFont, titleText, textLength(titleText), kUTF8Encoding, 0, 0, &titleHeight);
    int textWidth;
    // The text column is 234 to 368 pixels wide and the box 22 wider: a 300-pixel title gives a
    // 322-pixel box. At the upper limit the box is 390, or 396 with its borders, which still fits
    // the 400-pixel screen.
    if (titleWidth < 234) {
        alertWidth = 256;
        textWidth = 234;
    } else {
        textWidth = titleWidth < 368 ? titleWidth : 368;
        alertWidth = textWidth + 22;
    }
    textHeight = 0;
    if (textFont != nullptr && messageText != nullptr)
        textHeight = LCD_getTextHeightForMaxWidth(textFont, messageText, textLength(messageText), kUTF8Encoding,
                                                  textWidth, kWrapWord, 0, 2);
    // 99 is the fixed part: 29 above the message including the title's margin, 18 between message
    // and buttons, 42 for the buttons and 10 below them.
    alertHeight = textHeight + titleHeight + 99;

    const int W = alertWidth;
    alertBorderImage = emptyLCDBitmap(W + 6, 3, 1);
    if (alertBorderImage != nullptr) {
        LCDBitmap_clear(alertBorderImage, kColorClear);
        // Drawn ten rows high into a three-row image, so only the rounded top is kept.
        LCDBitmap_fillRoundRect(alertBorderImage, nullptr, 0, 0, W + 6, 10, 4, kColorBlack, fullClip(alertBorderImage));
    }
    alertBodyImage = emptyLCDBitmap(W + 6, alertHeight, 0);
    if (alertBodyImage != nullptr) {
        LCDRect clip = fullClip(alertBodyImage);
        // Starts above and ends below the image, so the rounded corners are cut off and only
        // straight black sides remain, three pixels wide once the white is filled in.
        LCDBitmap_fillRoundRect(alertBodyImage, nullptr, 0, -4, W + 6, alertHeight + 8, 4, kColorBlack, clip);
        LCDBitmap_fillRoundRect(alertBodyImage, nullptr, 3, 0, W, alertHeight, 4, kColorWhite, clip);
        if (titleFont != nullptr)
            LCDBitmap_drawTextInRect(alertBodyImage, nullptr, titleFont, nullptr, titleText, textLength(titleText),
                                     kUTF8Encoding, LCDRect{14, W - 8, 18, titleHeight + 18}, kDrawModeCopy, 0, 0,
                                     clip, kWrapWord, kAlignCenter, nullptr);
        // The message rectangle from 14 to W - 8 is exactly textWidth wide, as in the measuring
        // call above; if the two differed, the lines could wrap differently and outgrow
        // textHeight.
        int y0 = titleHeight + 29;
        if (textFont != nullptr && messageText != nullptr)
            LCDBitmap_drawTextInRect(alertBodyImage, nullptr, textFont, nullptr, messageText,
                                     textLength(messageText), kUTF8Encoding,
                                     LCDRect{14, W - 8, y0, y0 + textHeight}, kDrawModeCopy, 0, 2, clip, kWrapWord,
                                     kAlignCenter, nullptr);
    }

    okSelected = cancelFirst ? 0 : 1;
    int y0 = titleHeight + 29;
    int top = y0 + textHeight + 18;
    int bottom = y0 + textHeight + 60;
    if (cancelText != nullptr) {
        // Centres the pair of 111-pixel buttons. For W = 256, o is 12, which puts cancel at 16 to
        // 127 and OK at 135 to 246, 16 pixels from either edge of the 262-pixel image.
        int o = (W - 232) / 2;
        cancelRect = LCDRect{o + 4, o + 115, top, bottom};
        okayRect = LCDRect{o + 123, o + 234, top, bottom};
    } else {
        cancelRect = LCDRect{};
        okayRect = LCDRect{144, 256, top, bottom};
    }
    drawButtons(false);

    alertCallback = callback;
    alertUserdata = userdata;
    animStartTime = qv_getCurrentTimeMillis();
    animEndTime = animStartTime + kAppearMs;
    alertState = 0;
    lastPulse = -1;
    alertRunning = true;
    qv_screen_playSound(kSystemSoundAlert);
    startModalSession(&modal, updateAlert);
}

}
