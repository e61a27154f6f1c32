#include "screens/menuscreen.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "api/datafile.h"
#include "api/gameapi.h"
#include "system/buttons.h"
#include "base/filesys.h"
#include "screens/menu.h"
#include "screens/modal.h"
#include "system/systemassets.h"
#include "system/quorvane.h"
#include "system/settings.h"
#include "screens/systemdialog.h"
#include "base/timer.h"
#include "base/util.h"
#include "gfx/blit.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "gfx/lcd_text.h"
#include "platform/platform.h"

namespace {

enum : int {
    kDrawNothing = 0x01,
    kDrawRows = 0x02,
    kDrawClock = 0x04,
    kDrawBattery = 0x08,
    kDrawBars = 0x10,
    kDrawAll = 0x20,
};

enum { kBarCount = 11, kMaxVolumeLevel = 11, kNoBar = 255 };
const uint8_t kBarHeights[kBarCount] = {4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24};

constexpr int kLongPressMs = 1600;
constexpr float kCrankStep = 36.0f;

// Menu state.
uint8_t menuIsRunning = 0;
int menuIsAnimating = 0;
uint8_t shouldExitMenu = 0;
uint8_t menuIsExitingWithAction = 0;
uint8_t returnToLauncher = 0;
uint8_t launchSettings = 0;
uint8_t launchCatalog = 0;

uint8_t selectionIndex = 0;
int rowTimerY = 0;
int rowAnimationDirection = 2;
int8_t rowJiggle = 0;
QVTimer* rowTimer = nullptr;

int16_t xOffset = 400;
int16_t menuBottomXOffset = 442;
float shadeTimerValue = 0.0f;
uint8_t currentPauseImageXOffset = 0;

uint8_t aButtonDown = 0;
uint8_t bButtonDown = 0;
uint8_t leftButtonDown = 0;
uint8_t rightButtonDown = 0;
float degreesSinceClick = 0.0f;
QVTimer* volumeKeyTimer = nullptr;

uint8_t volumeLevel = 0;
LCDBitmap* volumeImage = nullptr;
bool volumeImageValid = false;
uint8_t animatingBars[kBarCount] = {};
uint8_t animatingBarStartHeights[kBarCount] = {};
uint8_t animatingBarGoalHeights[kBarCount] = {};
uint8_t animatingVolumeUp = 0;
QVTimer* barTimer = nullptr;
float barValue = 0.0f;
uint8_t bumpBarIndex = kNoBar;
uint8_t bumpBarDuration = 0;

int drawingNeeded = kDrawNothing;
int8_t blinkerVisible = 10;
LCDBitmap* stencil = nullptr;
LCDBitmap* fadeStencil = nullptr;
LCDBitmap* patternImage = nullptr;
int frameCounter = 0;

float batteryCharge = 0.0f;
float lastBatteryCharge = 0.0f;
float batteryChargeAnimationOffset = 0.0f;
int batteryIsCharging = 0;
float batteryIsChargingAnimationVisibility = 0.0f;
QVTimer* pluginTimer = nullptr;
int pluginAnimationFrame = 0;

uint8_t screenshotAnimationInProgress = 0;
uint8_t screenshotTimerValue = 0;
uint8_t showingShareOption = 0;
char lastScreenshot[SD_MAX_PATH + 64] = "";

int buttonHasBeenUp = 0;
int buttonstate = 0;
QVTimer* menuKeyTimer = nullptr;

ModalSession modal = {};

LCDFrameBuffer* frame() { return LCD_currentFrameBuffer(); }

void cancelTimer(QVTimer*& t)
{
    if (t != nullptr) qv_removeTimer(t);
    t = nullptr;
}

QVTimer* earlyTimer(QVEasingFunction easing, QVTimerCallback update, QVTimerCallback end, double from, double to,
                    double duration, double delayMs, int early)
{
    QVTimer* t = qv_createTimer(easing, update, end, from, to, duration, delayMs);
    if (t != nullptr && early != 0) qv_timerOffsetStartTime(t, -early);
    return t;
}

LCDBitmap* newBlackStencil()
{
    LCDBitmap* b = emptyLCDBitmap(kFrameBufferWidth, kFrameBufferHeight, 0);
    if (b != nullptr) LCDBitmap_clear(b, kColorBlack);
    return b;
}

int currentVolumeLevel() { return int(floor(qv_getVolume() * 11.0 / 255.0 + 0.5)); }
void storeVolumeLevel(int level) { qv_setVolume(int(floor(level * 255.0 / 11.0))); }

// ---------------------------------------------------------------- screenshots

void saveScreenshot(LCDBitmap* image)
{
    if (image == nullptr) return;
    const char* source = qv_screen_gameName();
    if (source == nullptr || source[0] == '\0') source = qv_screen_bundleID();
    if (source == nullptr) source = "";
    char name[SD_MAX_PATH + 1];
    snprintf(name, sizeof name, "%s", source);
    // ":" reads as "-"; so do the characters a file name cannot hold.
    for (char* p = name; *p != '\0'; ++p)
        if (*p == ':' || *p == '/' || *p == '\\' || (unsigned char)(*p) < 0x20 || *p == 0x7F) *p = '-';

    char path[SD_MAX_PATH + 64];
    int n = snprintf(path, sizeof path, "/Screenshots/%s", name);
    size_t cut = n > 231 ? 231 : size_t(n);
    // Cut at a character boundary.
    while (cut > 13 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
    path[cut] = '\0';
    struct DateTime now = {};
    getCurrentDateAndTime(&now);
    snprintf(path + cut, sizeof path - cut, " %d-%02d-%02d %02d.%02d.%02d.gif", now.year, now.month, now.day,
             now.hour, now.minute, now.second);
    if (!qv_isSafePathComponent(path + 13)) {
        snprintf(path + 13, sizeof path - 13, "Screenshot %d-%02d-%02d %02d.%02d.%02d.gif", now.year, now.month,
                 now.day, now.hour, now.minute, now.second);
    }
    // The screenshot folder is the system's, whatever game is running.
    SystemFileAccess asTheSystem;
    sd_mkabsolutepath("/Screenshots/");
    int result = qv_screenHooks.writeGIF != nullptr ? qv_screenHooks.writeGIF(image, path)
                                                    : (tx_writeImageToFile(image, path, 1) == 1 ? 0 : -1);
    snprintf(lastScreenshot, sizeof lastScreenshot, "%s", path);
    if (sd_stat(path, nullptr) != 0) {
        printf("%d:%d, %s\n", result, sd_geterrno(), path);
        fflush(stdout);
    }
}

void screenshotUpdate(QVTimer* t)
{
    screenshotTimerValue = uint8_t(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawAll;
}

// The value stays at its end: the row reads "saved" until the menu closes.
void screenshotEnd(QVTimer*)
{
    screenshotAnimationInProgress = 0;
    drawingNeeded |= kDrawAll;
}

// ---------------------------------------------------------------- click detector

void longPressAction(QVTimer*)
{
    menuKeyTimer = nullptr;
    const char* id = qv_screen_bundleID();
    if (id != nullptr && strcmp(id, QV_LAUNCHER_BUNDLE_ID) == 0) return;
    if (menuIsRunning) qv_exitMenu(0);
    LCDFrameBuffer* f = frame();
    for (int i = 0; i < 10; ++i) {
        float x = float(i) / 10.0f;
        LCDPattern8x8 pattern;
        qv_screen_shadePattern(x * x, 0, pattern);
        LCD_fillScreenRect(f, 0, 0, kFrameBufferWidth, kFrameBufferHeight, LCDColor(uintptr_t(pattern)));
        display();
    }
    LCD_fillScreenRect(f, 0, 0, kFrameBufferWidth, kFrameBufferHeight, kColorBlack);
    display();
    qv_resetMenuButtonState();
    switchToGame("/System/Launcher.qvx", nullptr);
}

// ---------------------------------------------------------------- volume

void barUpdate(QVTimer* t)
{
    barValue = float(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawBars;
}

void barEnd(QVTimer*)
{
    barTimer = nullptr;
    memset(animatingBars, 0, sizeof animatingBars);
    if (animatingVolumeUp && volumeLevel > 0) {
        bumpBarIndex = uint8_t(volumeLevel - 1);
        bumpBarDuration = 2;
    }
    drawingNeeded |= kDrawBars;
}

float barHeight(int i)
{
    if (animatingBars[i])
        return animatingBarStartHeights[i] + barValue * (animatingBarGoalHeights[i] - animatingBarStartHeights[i]);
    return i < volumeLevel ? kBarHeights[i] : 0;
}

void setVolume(int level)
{
    if (volumeLevel == kMaxVolumeLevel && level > kMaxVolumeLevel) {
        bumpBarIndex = 10;
        bumpBarDuration = 2;
        drawingNeeded |= kDrawBars;
    }
    if (level > kMaxVolumeLevel) level = kMaxVolumeLevel;
    if (level < 0) level = 0;
    if (level >= 1) qv_screen_playSound(kSystemSoundVolume0 + level - 1);
    if (level == volumeLevel) return;
    bool up = level > volumeLevel;
    for (int i = 0; i < kBarCount; ++i) {
        uint8_t start = animatingBars[i] ? uint8_t(barHeight(i)) : (up ? 0 : kBarHeights[i]);
        animatingBarStartHeights[i] = start;
        animatingBarGoalHeights[i] = i < level ? kBarHeights[i] : 0;
    }
    int low = up ? volumeLevel : level;
    int high = up ? level : volumeLevel;
    for (int i = 0; i < kBarCount; ++i) animatingBars[i] = uint8_t(i >= low && i < high);
    animatingVolumeUp = uint8_t(up);
    volumeLevel = uint8_t(level);
    barValue = 0.0f;
    cancelTimer(barTimer);
    barTimer = earlyTimer(nullptr, barUpdate, barEnd, 0.0, 1.0, 120.0, 0.0, 50);
    drawingNeeded |= kDrawBars;
    storeVolumeLevel(level);
}

void muteEnd(QVTimer*)
{
    volumeKeyTimer = nullptr;
    setVolume(0);
}

void fullVolumeEnd(QVTimer*)
{
    volumeKeyTimer = nullptr;
    setVolume(kMaxVolumeLevel);
}

// ---------------------------------------------------------------- rows

int rowY(int row)
{
    int y = 31 * row + 4;
    if (customMenuItemCount > 0 && row >= customMenuItemCount) y += 8;
    return y;
}

void rowTimerUpdate(QVTimer* t)
{
    rowTimerY = int(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawRows;
}

void rowTimerEnd(QVTimer*)
{
    rowTimer = nullptr;
    rowAnimationDirection = 2;
    drawingNeeded |= kDrawRows;
}

void selectRow(int delta)
{
    int target = int(selectionIndex) + delta;
    if (target < 0 || target >= menuItemCount) {
        qv_screen_playSound(kSystemSoundDenial);
        rowJiggle = int8_t(delta < 0 ? 5 : -5);
        drawingNeeded |= kDrawRows;
        return;
    }
    int from = rowY(selectionIndex);
    selectionIndex = uint8_t(target);
    qv_screen_playSound(delta > 0 ? kSystemSoundSelection : kSystemSoundSelectionReverse);
    rowAnimationDirection = delta > 0 ? 1 : 0;
    rowTimerY = from;
    cancelTimer(rowTimer);
    rowTimer = earlyTimer(outBackEasing, rowTimerUpdate, rowTimerEnd, from, rowY(target), 100.0, 0.0, 50);
    drawingNeeded |= kDrawRows;
}

void runRowAction(int row)
{
    if (row >= 0 && row < menuItemCount && menuActions[row] != nullptr) menuActions[row](row);
}

// ---------------------------------------------------------------- battery

void visibilityUpdate(QVTimer* t)
{
    batteryIsChargingAnimationVisibility = float(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawBattery;
}

void chargeOffsetUpdate(QVTimer* t)
{
    batteryChargeAnimationOffset = float(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawBattery;
}

void chargeOffsetEnd(QVTimer*)
{
    batteryChargeAnimationOffset = 0.0f;
    drawingNeeded |= kDrawBattery;
}

void pluginUpdate(QVTimer* t)
{
    int f = int(floor(qv_timerCurrentValue(t)));
    if (f != pluginAnimationFrame) {
        pluginAnimationFrame = f;
        drawingNeeded |= kDrawBattery;
    }
}

void showCharging()
{
    if (!batteryIsCharging)
        qv_createTimer(outBackEasing, visibilityUpdate, visibilityUpdate, batteryIsChargingAnimationVisibility, 1.0,
                       400.0, 0.0);
    batteryIsCharging = 1;
    cancelTimer(pluginTimer);
    pluginAnimationFrame = 0;
}

void hideCharging()
{
    if (batteryIsCharging)
        qv_createTimer(outBackEasing, visibilityUpdate, visibilityUpdate, batteryIsChargingAnimationVisibility, 0.0,
                       400.0, 0.0);
    batteryIsCharging = 0;
}

void updateChargingState()
{
    int status = qv_getChargingStatus();
    bool charged = false;
    if (status & 1) {
        showCharging();
        charged = true;
    } else if (status & 6) {
        if (lroundf(batteryCharge * 100.0f) >= 95) {
            showCharging();
            charged = true;
        } else {
            hideCharging();
        }
    } else {
        hideCharging();
    }
    if (!charged && batteryCharge <= 0.12f && pluginTimer == nullptr) {
        pluginTimer = qv_createTimer(nullptr, pluginUpdate, nullptr, -1.0, 20.0, 1600.0, 0.0);
        if (pluginTimer != nullptr) qv_timerSetShouldRepeat(pluginTimer, 1);
    }
}

// ---------------------------------------------------------------- slide timers

void inTopUpdate(QVTimer* t)
{
    xOffset = int16_t(qv_timerCurrentValue(t) - 200);
    drawingNeeded |= kDrawAll;
}
void inTopEnd(QVTimer*)
{
    xOffset = 0;
    drawingNeeded |= kDrawAll;
}
void bottomUpdate(QVTimer* t)
{
    menuBottomXOffset = int16_t(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawAll;
}
void inBottomEnd(QVTimer*)
{
    menuBottomXOffset = 200;
    freeLCDBitmap(stencil);
    stencil = nullptr;
    menuIsAnimating = 0;
    drawingNeeded |= kDrawAll;
}
void shadeUpdate(QVTimer* t)
{
    shadeTimerValue = float(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawAll;
}
void imageOffsetUpdate(QVTimer* t)
{
    currentPauseImageXOffset = uint8_t(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawAll;
}
void outTopUpdate(QVTimer* t)
{
    xOffset = int16_t(qv_timerCurrentValue(t));
    drawingNeeded |= kDrawAll;
}
void outTopEnd(QVTimer*)
{
    menuIsAnimating = 0;
    shouldExitMenu = 1;
}

// ---------------------------------------------------------------- drawing

float rowXAt(int y)
{
    float t = (y - 6) / 228.0f;
    return t * (menuBottomXOffset - 200) + (1.0f - t) * xOffset;
}

void drawTextClipped(LCDFrameBuffer* f, LCDFont* font, const char* text, int x, int y, LCDRect clip)
{
    if (font == nullptr || text == nullptr) return;
    LCDRect saved = f->drawState.clipRect;
    f->drawState.clipRect = LCDRect_intersection(saved, clip);
    if (!LCDRect_isEmpty(f->drawState.clipRect)) qv_screen_drawText(f, font, text, x, y, kDrawModeCopy);
    f->drawState.clipRect = saved;
}

LCDFont* gameTitleFont()
{
    LCDFont* font = qv_screenHooks.gameMenuTitleFont != nullptr ? qv_screenHooks.gameMenuTitleFont() : getCustomMenuTitleFont();
    return font != nullptr ? font : qv_screen_font(kSystemFont20);
}

LCDFont* gameMessageFont()
{
    LCDFont* font = qv_screenHooks.gameMenuMessageFont != nullptr ? qv_screenHooks.gameMenuMessageFont() : getCustomMenuMessageFont();
    return font != nullptr ? font : qv_screen_font(kSystemFontSmall);
}

void drawRows(LCDFrameBuffer* f, bool everything)
{
    if (!everything) {
        int height = menuItemCount * 31 + 18 + (customMenuItemCount == 0 ? 23 : 0);
        LCD_fillRect(f, 202, 0, 198, height, kColorWhite);
    }
    int y = 5;
    for (int row = 0; row < menuItemCount; ++row) {
        int rowX = int(rowXAt(y));
        int textX = rowX + 214;
        QVMenuItem* item = qv_menuItemForRow(row);
        const char* name = menuNames[row];
        if (row == screenshotRowIndex && screenshotTimerValue > 50) name = kMenuNameSaved;
        bool checkmark = item != nullptr && item->kind == kMenuItemCheckmark;
        LCDFont* font = item != nullptr ? gameTitleFont() : qv_screen_font(kSystemFont20);
        int titleWidth = qv_screen_textWidth(font, name);
        drawTextClipped(f, font, name, textX, y, LCDRect{textX, textX + (checkmark ? 150 : 174), y, y + 31});
        if (item != nullptr && item->kind == kMenuItemOptions && item->optionTitles != nullptr &&
            item->value >= 0 && uint32_t(item->value) < item->optionTitles->count) {
            const char* option = static_cast<const char*>(item->optionTitles->data[item->value]);
            LCDFont* message = gameMessageFont();
            int w = qv_screen_textWidth(message, option);
            int left = textX + titleWidth + 4;
            drawTextClipped(f, message, option, textX + 174 - w, y + 7, LCDRect{left, textX + 174, y, y + 31});
        }
        if (checkmark) {
            LCDBitmap* box = qv_screen_image(item->value >= 1 ? kSystemImageCheckboxOn : kSystemImageCheckboxOff);
            if (box != nullptr) LCD_drawBitmap(f, box, textX + 154, y + 3, kDrawModeCopy, kImageUnflipped, 1);
        }
        if (customMenuItemCount > 0 && row == customMenuItemCount - 1) {
            LCD_fillRect(f, textX - 2, y + 33, 178, 2, kColorXOR);
            y += 39;
        } else {
            y += 31;
        }
    }
}

void rebuildVolumeImage()
{
    if (volumeImage == nullptr) return;
    LCDBitmap_clear(volumeImage, kColorClear);
    LCDRect clip{0, volumeImage->width, 0, volumeImage->height};
    LCDBitmap* background = qv_screen_image(kSystemImageVolumeBackground);
    if (background != nullptr)
        LCDBitmap_drawBitmap(volumeImage, nullptr, background, 0, 3, kDrawModeCopy, kImageUnflipped, clip);
    int bottom = volumeImage->height;
    for (int i = 0; i < kBarCount; ++i) {
        int h = int(barHeight(i));
        if (h > 0) LCDBitmap_fillRect(volumeImage, nullptr, 5 * i, bottom - h, 4, h, kColorBlack, clip);
        if (i == bumpBarIndex && bumpBarDuration > 0) {
            int extra = i > 8 ? 2 : 1;
            int full = kBarHeights[i] + extra;
            LCDBitmap_fillRect(volumeImage, nullptr, 5 * i, bottom - full, 4, full, kColorBlack, clip);
        }
    }
    volumeImageValid = true;
}

void drawVolume(LCDFrameBuffer* f, bool onlyBars)
{
    rebuildVolumeImage();
    if (volumeImage == nullptr) return;
    int x = int(rowXAt(rowY(volumeRowIndex) + 1)) + 336;
    int y = customMenuItemCount * 31 + 12 - (customMenuItemCount == 0 ? 8 : 0);
    if (onlyBars)
        LCD_fillRect(f, x, y, volumeImage->width, volumeImage->height,
                     selectionIndex == volumeRowIndex ? kColorBlack : kColorWhite);
    LCD_drawBitmap(f, volumeImage, x, y, kDrawModeNXOR, kImageUnflipped, 1);
}

void drawSelection(LCDFrameBuffer* f)
{
    int height = 32;
    int y = rowY(selectionIndex);
    if (rowAnimationDirection != 2) {
        height = 34;
        y = rowAnimationDirection == 1 ? rowTimerY : rowTimerY - 2;
    } else if (rowJiggle > 1 || rowJiggle < -1) {
        height = 34;
        y += rowJiggle > 0 ? -3 : 1;
    }
    int x = int(rowXAt(rowY(selectionIndex) + 1)) + 206;
    if (aButtonDown)
        LCD_fillRoundRect(f, x + 1, y + 1, 187, height - 3, 5, kColorXOR);
    else
        LCD_fillRoundRect(f, x, y, 189, height - 1, 5, kColorXOR);
}

void drawClock(LCDFrameBuffer* f, bool everything)
{
    int x = menuBottomXOffset + 14;
    if (!everything) LCD_fillRect(f, x, 215, 58, 20, kColorWhite);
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
    int w = qv_screen_textWidth(font, hour);
    qv_screen_drawText(f, font, hour, x, 215, kDrawModeCopy);
    if (blinkerVisible >= 1) qv_screen_drawText(f, font, ":", x + w + 3, 215, kDrawModeCopy);
    qv_screen_drawText(f, font, minute, x + w + 8, 215, kDrawModeCopy);
}

void drawIris(LCDFrameBuffer* f)
{
    int v = screenshotTimerValue;
    if (v >= 15 && v <= 85 && modal.renderedFrame != nullptr)
        LCD_drawBitmap(f, modal.renderedFrame, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
    float u;
    if (v <= 13)
        u = v / 14.0f;
    else if (v <= 27)
        u = 1.0f - (v - 14) / 14.0f;
    else if (v <= 72)
        u = 0.0f;
    else if (v <= 86)
        u = (v - 72) / 14.0f;
    else
        u = (100 - v) / 14.0f;
    if (u <= 0.0f) return;
    int e = int(u * 280.0f);
    LCDBitmap* iris = emptyLCDBitmap(kFrameBufferWidth, kFrameBufferHeight, 1);
    if (iris == nullptr) return;
    LCDRect clip{0, kFrameBufferWidth, 0, kFrameBufferHeight};
    LCDBitmap_clear(iris, kColorWhite);
    int size = 560 - 2 * e;
    if (size > 0) {
        LCDBitmap_fillEllipseInRect(iris, nullptr, e - 80, e - 160, size, size, 0.0f, 0.0f, kColorClear, clip);
        LCDBitmap_drawEllipseInRect(iris, nullptr, e - 82, e - 162, size + 4, size + 4, 0.0f, 0.0f, 2, kColorBlack,
                                    clip);
    }
    LCD_drawBitmap(f, iris, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
    freeLCDBitmap(iris);
}

void drawMenu()
{
    if (!volumeImageValid) drawingNeeded |= kDrawBars;
    if (drawingNeeded == kDrawNothing) return;
    LCDFrameBuffer* f = frame();
    bool everything = (drawingNeeded & kDrawAll) != 0;
    LCDBitmap* image = qv_getMenuImage();
    if (everything) {
        if (modal.renderedFrame != nullptr)
            LCD_drawBitmap(f, modal.renderedFrame, -currentPauseImageXOffset, 0, kDrawModeCopy, kImageUnflipped, 1);
        LCDPattern8x8 pattern;
        if (menuIsAnimating) {
            if (image != nullptr && fadeStencil != nullptr) {
                qv_screen_shadePattern(1.0f - 2.0f * shadeTimerValue, currentPauseImageXOffset % 8, pattern);
                LCDRect clip{0, kFrameBufferWidth, 0, kFrameBufferHeight};
                LCDBitmap_clear(fadeStencil, kColorWhite);
                LCDBitmap_fillRect(fadeStencil, nullptr, 0, 0, kFrameBufferWidth, kFrameBufferHeight,
                                   LCDColor(uintptr_t(pattern)), clip);
                f->drawState.stencil = fadeStencil;
                LCD_drawBitmap(f, image, -currentPauseImageXOffset, 0, kDrawModeCopy, kImageUnflipped, 1);
                f->drawState.stencil = nullptr;
            } else {
                qv_screen_shadePattern(shadeTimerValue, 0, pattern);
                LCD_fillRect(f, 0, 0, kFrameBufferWidth, kFrameBufferHeight, LCDColor(uintptr_t(pattern)));
            }
            int32_t points[] = {xOffset + 200, 0, menuBottomXOffset, 240, 1000, 240, 1000, 0};
            LCD_fillPolygon(f, 4, points, kColorWhite, kPolygonFillNonZero);
            if (stencil == nullptr) stencil = newBlackStencil();
            if (stencil != nullptr) {
                LCDBitmap_clear(stencil, kColorBlack);
                int32_t inner[] = {xOffset + 201, 0, menuBottomXOffset + 1, 240, 1000, 240, 1000, 0};
                LCDBitmap_fillPolygon(stencil, nullptr, 4, inner, kColorWhite, kPolygonFillNonZero,
                                      LCDRect{0, kFrameBufferWidth, 0, kFrameBufferHeight});
                f->drawState.stencil = stencil;
            }
        } else {
            if (image != nullptr) {
                LCD_drawBitmap(f, image, -currentPauseImageXOffset, 0, kDrawModeCopy, kImageUnflipped, 1);
            } else {
                qv_screen_shadePattern(0.5f, 0, pattern);
                LCD_fillRect(f, 0, 0, 200, kFrameBufferHeight, LCDColor(uintptr_t(pattern)));
            }
            LCD_fillRect(f, xOffset + 200, 0, 200, kFrameBufferHeight, kColorWhite);
            LCD_fillRect(f, xOffset + 200, 0, 2, kFrameBufferHeight, kColorBlack);
        }
    }
    bool rows = (drawingNeeded & (kDrawAll | kDrawRows)) != 0;
    if (rows) drawRows(f, everything);
    if (rows || (drawingNeeded & kDrawBars)) drawVolume(f, !rows);
    if (rows) drawSelection(f);
    if (drawingNeeded & (kDrawAll | kDrawClock)) drawClock(f, everything);
    if (drawingNeeded & (kDrawAll | kDrawBattery)) {
        int x = menuBottomXOffset + 202;
        if (!everything) LCD_fillRect(f, menuBottomXOffset + 77, 215, 125, 25, kColorWhite);
        drawBatteryIcon(f, x, 217, batteryIsCharging, pluginAnimationFrame, kDrawModeCopy,
                        batteryIsChargingAnimationVisibility);
    }
    f->drawState.stencil = nullptr;
    if (menuIsAnimating)
        LCD_drawLine(f, xOffset + 200, 0, menuBottomXOffset, 240, 2, kColorBlack, kLineCapStyleSquare);
    if (screenshotAnimationInProgress) drawIris(f);
    drawingNeeded = kDrawNothing;
}

// ---------------------------------------------------------------- frames

int menuModalCallback(void) { return 1; }

void teardown()
{
    if (!menuIsRunning) return;
    menuIsRunning = 0;
    menuIsAnimating = 0;
    qv_removeAllTimers();
    rowTimer = volumeKeyTimer = barTimer = pluginTimer = menuKeyTimer = nullptr;
    rowAnimationDirection = 2;
    rowJiggle = 0;
    batteryCharge = lastBatteryCharge = batteryChargeAnimationOffset = 0.0f;
    batteryIsCharging = 0;
    batteryIsChargingAnimationVisibility = 0.0f;
    pluginAnimationFrame = 0;
    showingShareOption = 0;
    screenshotAnimationInProgress = 0;
    screenshotTimerValue = 0;
    memset(animatingBars, 0, sizeof animatingBars);
    bumpBarIndex = kNoBar;
    freeLCDBitmap(volumeImage);
    volumeImage = nullptr;
    volumeImageValid = false;
    freeLCDBitmap(patternImage);
    patternImage = nullptr;
    freeLCDBitmap(fadeStencil);
    fadeStencil = nullptr;
    freeLCDBitmap(stencil);
    stencil = nullptr;
    LCD_currentFrameBuffer()->drawState.stencil = nullptr;
    endModalSession(&modal, returnToLauncher ? 0 : 1);
    qv_flushSettings();
}

// opening: the frame in which the click opened the menu. That click has been
// used; the latched push of Menu would otherwise count again and close the
// menu in the frame that opened it.
void menuFrame(bool opening = false)
{
    int clicked = opening ? 0 : buttonClicked();
    if (clicked || (bButtonDown && !buttonIsDown(kButtonB))) {
        cancelTimer(volumeKeyTimer);
        qv_exitMenu(1);
        bButtonDown = 0;
    } else {
        if (volumeKeyTimer != nullptr && !buttonIsDown(kButtonLeft) && !buttonIsDown(kButtonRight))
            cancelTimer(volumeKeyTimer);
        if (menuIsAnimating != 2 && !screenshotAnimationInProgress) {
            float crank = qv_screen_crankChange();
            degreesSinceClick += crank;
            bool stepped = false;
            if (degreesSinceClick > kCrankStep) {
                degreesSinceClick = 0.0f;
                selectRow(1);
                stepped = true;
            } else if (degreesSinceClick < -kCrankStep) {
                degreesSinceClick = 0.0f;
                selectRow(-1);
                stepped = true;
            }
            if (!stepped) {
                if (buttonWasPushed(kButtonUp))
                    selectRow(-1);
                else if (buttonWasPushed(kButtonDown))
                    selectRow(1);
                if (buttonWasPushed(kButtonLeft)) {
                    if (selectionIndex == volumeRowIndex && volumeLevel > 0) {
                        setVolume(volumeLevel - 1);
                        cancelTimer(volumeKeyTimer);
                        volumeKeyTimer = qv_createTimer(nullptr, nullptr, muteEnd, 0, 1, 300, 0);
                    }
                    leftButtonDown = 1;
                }
                if (buttonWasPushed(kButtonRight)) {
                    if (selectionIndex == volumeRowIndex) {
                        setVolume(volumeLevel + 1);
                        cancelTimer(volumeKeyTimer);
                        volumeKeyTimer = qv_createTimer(nullptr, nullptr, fullVolumeEnd, 0, 1, 300, 0);
                    }
                    rightButtonDown = 1;
                }
                if (buttonWasPushed(kButtonA)) {
                    aButtonDown = 1;
                    drawingNeeded |= kDrawRows;
                    if (!buttonIsDown(kButtonA)) {
                        aButtonDown = 0;
                        runRowAction(selectionIndex);
                    }
                }
                if (buttonWasPushed(kButtonB)) bButtonDown = 1;
            }
            if (aButtonDown && !buttonIsDown(kButtonA)) {
                aButtonDown = 0;
                drawingNeeded |= kDrawRows;
                runRowAction(selectionIndex);
            }
            if (leftButtonDown && !buttonIsDown(kButtonLeft)) {
                leftButtonDown = 0;
                qv_menuItemLeftRight(selectionIndex, -1);
            }
            if (rightButtonDown && !buttonIsDown(kButtonRight)) {
                rightButtonDown = 0;
                qv_menuItemLeftRight(selectionIndex, 1);
            }
        }
    }
    if (!menuIsRunning) return;  // an action closed the menu at once

    int8_t was = blinkerVisible;
    blinkerVisible = int8_t(blinkerVisible - 1);
    if (was == 1) drawingNeeded |= kDrawClock;
    if (blinkerVisible < -24) {
        blinkerVisible = 25;
        drawingNeeded |= kDrawClock;
    }
    if (++frameCounter >= 21) {
        frameCounter = 0;
        updateChargingState();
    }
    batteryCharge = qv_getBatteryPercentage() / 100.0f;
    if (batteryCharge != lastBatteryCharge) {
        lastBatteryCharge = batteryCharge;
        drawingNeeded |= kDrawBattery;
    }
    if (rowJiggle > 1 || rowJiggle < -1) {
        rowJiggle = int8_t(rowJiggle > 0 ? rowJiggle - 1 : rowJiggle + 1);
        drawingNeeded |= kDrawRows;
    } else if (rowJiggle != 0) {
        rowJiggle = 0;
        drawingNeeded |= kDrawRows;
    }
    if (bumpBarIndex != kNoBar) {
        if (bumpBarDuration > 0)
            bumpBarDuration--;
        else
            bumpBarIndex = kNoBar;
        drawingNeeded |= kDrawBars;
    }
    drawMenu();
    drawingNeeded = kDrawNothing;
}

}  // namespace

extern "C" {

int qv_menuIsRunning(void) { return menuIsRunning; }
int qv_menuIsAnimating(void) { return menuIsAnimating; }
int qv_menuSelectionIndex(void) { return selectionIndex; }
int qv_menuVolumeLevel(void) { return volumeLevel; }
const char* qv_lastScreenshotPath(void) { return lastScreenshot; }
void qv_menuMarkExitingWithAction(void) { menuIsExitingWithAction = 1; }
void qv_menuRedrawRows(void) { drawingNeeded |= kDrawRows; }

void qv_resetMenuButtonState(void)
{
    buttonHasBeenUp = 0;
    buttonstate = 0;
    cancelTimer(menuKeyTimer);
}

int buttonClicked(void)
{
    bool down = buttonIsDown(kButtonMenu) != 0;
    if (!buttonHasBeenUp) {
        if (down) return 0;
        buttonHasBeenUp = 1;
    }
    if (down) {
        bool shortcut = false;
        if (!menuIsRunning) {
            uint32_t pressed = 0, released = 0;
            checkMenuShortcuts(&pressed, &released);
            int level = currentVolumeLevel();
            if (pressed & (kButtonUp | kButtonRight)) {
                storeVolumeLevel(level < kMaxVolumeLevel ? level + 1 : kMaxVolumeLevel);
                shortcut = true;
            } else if (pressed & (kButtonLeft | kButtonDown)) {
                storeVolumeLevel(level > 0 ? level - 1 : 0);
                shortcut = true;
            } else if (released & kButtonLock) {
                qv_screen_playSound(kSystemSoundScreenshot);
                LCDBitmap* shot = LCD_getRenderedFramebuffer(frame());
                saveScreenshot(shot);
                freeLCDBitmap(shot);
                shortcut = true;
            }
        }
        if (shortcut) {
            buttonstate = 2;
            cancelTimer(menuKeyTimer);
        } else if (buttonstate == 0) {
            buttonstate = 1;
            if (!menuIsRunning && menuKeyTimer == nullptr)
                menuKeyTimer = qv_createTimer(nullptr, nullptr, longPressAction, 0, 1, kLongPressMs, 0);
        }
        return 0;
    }
    if (buttonWasPushed(kButtonMenu) || buttonstate == 1) {
        cancelTimer(menuKeyTimer);
        buttonstate = 0;
        return 1;
    }
    if (buttonstate == 2) {
        cancelTimer(menuKeyTimer);
        buttonstate = 0;
    }
    return 0;
}

int qv_updateMenu(void)
{
    if (!menuIsRunning) {
        if (qv_systemDialogIsRunning() || !buttonClicked()) return 0;
        qv_enterMenu();
        return 1;
    }
    if (shouldExitMenu) {
        teardown();
        callCallbackForMenuItemsInMenu(qv_getSystemMenu());
        if (returnToLauncher) {
            qv_screen_restartToLauncher();
        } else if (launchSettings) {
            switchToGame("/System/Settings.qvx", nullptr);
        } else if (launchCatalog) {
            if (qv_screen_catalogInstallationValid())
                switchToGame("/System/Catalog.qvx", nullptr);
            else if (L != nullptr)
                lua_callEventHandler(L, "catalogLaunchError", 0);
        }
        returnToLauncher = launchSettings = launchCatalog = 0;
        shouldExitMenu = 0;
        return 1;
    }
    menuFrame();
    return 1;
}

void qv_enterMenu(void)
{
    if (menuIsRunning || menuIsAnimating) return;
    shouldExitMenu = 0;
    menuIsExitingWithAction = 0;
    aButtonDown = bButtonDown = leftButtonDown = rightButtonDown = 0;
    degreesSinceClick = 0.0f;
    startModalSession(&modal, menuModalCallback);

    if (qv_getMenuImage() != nullptr) fadeStencil = newBlackStencil();
    patternImage = emptyLCDBitmap(16, 8, 1);
    qv_screen_setRefreshRate(50.0f);

    volumeLevel = uint8_t(currentVolumeLevel());
    LCDBitmap* background = qv_screen_image(kSystemImageVolumeBackground);
    int vw = background != nullptr ? background->width : 56;
    int vh = background != nullptr ? background->height : 24;
    volumeImage = emptyLCDBitmap(vw, vh + 3, 1);
    volumeImageValid = false;
    memset(animatingBars, 0, sizeof animatingBars);
    bumpBarIndex = kNoBar;
    qv_setupMenuItems();
    menuIsRunning = 1;
    returnToLauncher = launchSettings = launchCatalog = 0;
    selectionIndex = volumeRowIndex;
    rowAnimationDirection = 2;
    rowJiggle = 0;
    menuIsAnimating = 1;
    stencil = newBlackStencil();

    xOffset = 400;
    menuBottomXOffset = 442;
    shadeTimerValue = 0.0f;
    currentPauseImageXOffset = 0;
    earlyTimer(outBackEasing, inTopUpdate, inTopEnd, 400, 200, 260, 0, 50);
    earlyTimer(outBackEasing, bottomUpdate, inBottomEnd, 400, 200, 260, 110, 50);
    earlyTimer(outQuadEasing, shadeUpdate, shadeUpdate, 0, 0.5, 210, 0, 0);
    earlyTimer(outQuadEasing, imageOffsetUpdate, imageOffsetUpdate, 0, qv_getMenuImageXOffset(), 260, 60, 0);

    qv_screen_playSound(kSystemSoundMenuOpen);
    batteryCharge = lastBatteryCharge = qv_getBatteryPercentage() / 100.0f;
    batteryChargeAnimationOffset = 0.0f;
    int status = qv_getChargingStatus();
    batteryIsCharging = (status & 3) != 0 ? 1 : 0;
    batteryIsChargingAnimationVisibility = batteryIsCharging ? 1.0f : 0.0f;
    pluginAnimationFrame = 0;
    frameCounter = 0;
    blinkerVisible = 10;
    drawingNeeded = kDrawAll;
    menuFrame(true);
}

void qv_exitMenu(int animated)
{
    if (screenshotAnimationInProgress) return;
    if (!animated) {
        teardown();
        qv_dropMenuImage();
        return;
    }
    if (!menuIsRunning || menuIsAnimating == 2) return;
    if (menuIsAnimating == 1) {
        // Closing during the slide-in: its timers stop where they are.
        qv_removeAllTimers();
        rowTimer = volumeKeyTimer = barTimer = pluginTimer = menuKeyTimer = nullptr;
        rowAnimationDirection = 2;
        memset(animatingBars, 0, sizeof animatingBars);
    }
    menuIsAnimating = 2;
    if (stencil == nullptr) stencil = newBlackStencil();
    xOffset = 0;
    earlyTimer(outBackEasing, outTopUpdate, outTopEnd, 0, 201, 260, 0, 0);
    earlyTimer(outBackEasing, bottomUpdate, bottomUpdate, 200, 400, 260, 60, 0);
    earlyTimer(outQuadEasing, shadeUpdate, shadeUpdate, 0.5, 0, 210, 0, 0);
    earlyTimer(nullptr, imageOffsetUpdate, imageOffsetUpdate, qv_getMenuImageXOffset(), 0, 250, 0, 120);
    if (!menuIsExitingWithAction) qv_screen_playSound(kSystemSoundMenuClose);
    drawingNeeded |= kDrawAll;
}

void qv_deinitMenu(void)
{
    uint8_t shooting = screenshotAnimationInProgress;
    screenshotAnimationInProgress = 0;
    teardown();
    if (!shooting) qv_dropMenuImage();
    qv_resetSystemMenu();
}

int drawBatteryIcon(LCDFrameBuffer* f, int x, int y, int charging, int plugFrame, LCDDrawMode mode,
                    float percentageVisibility)
{
    LCDBitmap* chargingImage = qv_screen_image(kSystemImageBatteryCharging);
    int cw = chargingImage != nullptr ? chargingImage->width : 0;
    if (percentageVisibility > 0.0f) {
        char text[16];
        snprintf(text, sizeof text, "%i%%", int(lroundf(batteryCharge * 100.0f)));
        LCDFont* small = qv_screen_font(kSystemFontSmall);
        int width = qv_screen_textWidth(small, text);
        x = x + int(width * (1.0f - percentageVisibility)) - width - 8;
        qv_screen_drawText(f, small, text, x + int(lroundf((1.0f - percentageVisibility) * 30.0f)), y - 2, mode);
    } else {
        x = x - 8;
    }
    int bx = x - cw - 6;
    if (charging) {
        if (chargingImage != nullptr) LCD_drawBitmap(f, chargingImage, bx, y, mode, kImageUnflipped, 1);
    } else {
        LCDBitmap* empty = qv_screen_image(kSystemImageBatteryEmpty);
        LCDBitmap* full = qv_screen_image(kSystemImageBatteryFull);
        if (empty != nullptr) LCD_drawBitmap(f, empty, bx, y, mode, kImageUnflipped, 1);
        if (full != nullptr) {
            float fraction = batteryCharge - batteryChargeAnimationOffset;
            if (fraction < 0.0f) fraction = 0.0f;
            int w = int(fraction * full->width);
            qv_screen_drawImageClipped(f, full, bx, y, LCDRect{bx, bx + w, y, y + full->height}, mode);
        }
        if (plugFrame >= 1 && plugFrame <= 8) {
            LCDBitmap* plug = qv_screen_image(QVSystemImageID(kSystemImagePlug1 + plugFrame - 1));
            if (plug != nullptr) LCD_drawBitmap(f, plug, x - cw - 48, y, mode, kImageUnflipped, 1);
        }
    }
    return bx;
}

void drawWifiIcon(LCDFrameBuffer* f, int x, int y)
{
    if (qv_network_getConnectionStatus() != 1) return;
    LCDBitmap* wifi = qv_screen_image(kSystemImageWifi);
    if (wifi != nullptr) LCD_drawBitmap(f, wifi, x, y, kDrawModeXOR, kImageUnflipped, 1);
}

void setBatteryCharge(int animate, float charge)
{
    if (charge != batteryCharge) drawingNeeded |= kDrawBattery;
    batteryCharge = charge;
    if (animate)
        qv_createTimer(nullptr, chargeOffsetUpdate, chargeOffsetEnd, charge, 0.0, 400.0, 100.0);
}

void volumeAction(int) {}
void shareAction(int) {}

void homeAction(int)
{
    menuIsExitingWithAction = 1;
    qv_screen_playSound(kSystemSoundAction);
    qv_exitMenu(1);
    returnToLauncher = 1;
}

void settingsAction(int)
{
    menuIsExitingWithAction = 1;
    qv_screen_playSound(kSystemSoundAction);
    qv_exitMenu(1);
    launchSettings = 1;
}

void catalogAction(int)
{
    menuIsExitingWithAction = 1;
    qv_screen_playSound(kSystemSoundAction);
    qv_exitMenu(1);
    launchCatalog = 1;
}

void snapshotAction(int)
{
    if (screenshotAnimationInProgress || screenshotTimerValue > 50) return;
    qv_screen_playSound(kSystemSoundScreenshot);
    screenshotAnimationInProgress = 1;
    screenshotTimerValue = 0;
    earlyTimer(nullptr, screenshotUpdate, screenshotEnd, 0, 100, 1400, 0, 50);
    saveScreenshot(modal.renderedFrame);
}

}
