/*
 * Draws a full-screen clock in one of three styles: a sentence in a speech bubble, large digits or
 * an analog face. updateClock takes one reading of the date and time, passes on the battery level
 * and hands the current frame to the drawing function for the chosen style. Each drawing function
 * repaints the whole screen, so nothing is carried over from the previous frame. The text builders
 * and the point rotation work only on their arguments and the time format setting, apart from the
 * drawing that uses them.
 */
#include "screens/clock.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "screens/menuscreen.h"
#include "screens/modal.h"
#include "system/settings.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "gfx/lcd_text.h"
#include "platform/platform.h"

namespace {

constexpr int kScreenW = 400;
constexpr int kScreenH = 240;

// The analog face: a circle in (133, 18, 206, 206) around (236, 121).
constexpr int kFaceX = 133, kFaceY = 18, kFaceSize = 206;
constexpr int kCentreX = 236, kCentreY = 121;

// The word clock's lines: accepted while narrower than 301 pixels.
constexpr int kWordLineLimit = 301;
constexpr int kWordMaxLines = 4;
// Used both for measuring and for drawing the sentence; the two have to agree or the line breaks
// and the bubble would not fit the drawn text.
constexpr int kWordTracking = -1;

// Months and weekdays are numbered from 1 in DateTime, with Monday as 1, so users subtract 1 after
// a range check.
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kWeekdays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kHourWords[12] = {"midnight", "one", "two", "three", "four", "five",
                                    "six",      "seven", "eight", "nine", "ten", "eleven"};

// Midnight to 11:59. The digital and analog faces swap black and white at noon on this test.
bool isMorning(const DateTime* t) { return t->hour < 12; }

// Hours 0 and 12 both become 12, and 13 becomes 1.
int hour12(int hour)
{
    int h = hour % 12;
    return h == 0 ? 12 : h;
}

// Noon needs its own case because 12 % 12 is 0, the entry for midnight. Hours outside 0 to 23 give
// dashes instead of an index outside the table.
const char* hourWord(int hour)
{
    if (hour < 0 || hour > 23) return "---";
    if (hour == 12) return "noon";
    return kHourWords[hour % 12];
}

int daysInMonth(int month, int year)
{
    switch (month) {
    case 2: return year % 4 == 0 ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
    }
}

// The next calendar day, the weekday moving on with it.
void nextDay(DateTime* t)
{
    // A month outside 1 to 12 skips the rollover and only the day goes up. Otherwise December 31st
    // becomes January 1st of the next year.
    if (t->month >= 1 && t->month <= 12 && t->day >= daysInMonth(t->month, t->year)) {
        t->day = 1;
        if (t->month == 12) {
            t->month = 1;
            t->year = uint16_t(t->year + 1);
        } else {
            t->month = uint8_t(t->month + 1);
        }
    } else {
        t->day = uint8_t(t->day + 1);
    }
    // Sunday wraps to Monday: 7 % 7 + 1 is 1. A weekday out of range is left alone, and the
    // sentence then shows dashes for it.
    if (t->weekday >= 1 && t->weekday <= 7) t->weekday = uint8_t(t->weekday % 7 + 1);
}

// The suffix goes by whole day numbers rather than the last digit, so 11, 12 and 13 keep "th"
// while 21, 22 and 23 get "st", "nd" and "rd".
void ordinal(int day, char* out, size_t size)
{
    const char* suffix = "th";
    if (day == 1 || day == 21 || day == 31)
        suffix = "st";
    else if (day == 2 || day == 22)
        suffix = "nd";
    else if (day == 3 || day == 23)
        suffix = "rd";
    snprintf(out, size, "%i%s", day, suffix);
}

// A missing font measures 0. In drawTextClock every word then fits, and the whole sentence becomes
// one line of no width.
int textWidth(LCDFont* font, const char* text, int length, int tracking)
{
    if (font == nullptr || text == nullptr) return 0;
    return LCD_getTextSize(font, text, length, kUTF8Encoding, tracking, 0, nullptr);
}

int textHeight(LCDFont* font, const char* text)
{
    if (font == nullptr || text == nullptr) return 0;
    int height = 0;
    LCD_getTextSize(font, text, int(strlen(text)), kUTF8Encoding, 0, 0, &height);
    return height;
}

void drawStatusIcons(LCDFrameBuffer* frame, LCDDrawMode mode)
{
    int charging = qv_getChargingStatus() != 0 ? 1 : 0;
    // The Wi-Fi icon is placed from the x that drawBatteryIcon returns, so the battery has to be
    // drawn first.
    int x = drawBatteryIcon(frame, 402, 217, charging, 0, mode, charging ? 1.0f : 0.0f);
    drawWifiIcon(frame, x - 25, 217);
}

void fillScreen(LCDFrameBuffer* frame, LCDColor color)
{
    LCD_fillScreenRect(frame, 0, 0, kScreenW, kScreenH, color);
}

// A hand: the outline turned by angle around the centre and filled.
void drawHand(LCDFrameBuffer* frame, const int (*outline)[2], int count, float angle, LCDColor color)
{
    int32_t points[16];
    for (int i = 0; i < count && i < 8; ++i)
        qv_clockRotatePoint(angle, kCentreX, kCentreY, outline[i][0], outline[i][1], &points[2 * i],
                            &points[2 * i + 1]);
    LCD_fillPolygon(frame, count, points, color, kPolygonFillNonZero);
}

}  // namespace

extern "C" {

// Turns (x, y) around (cx, cy) by angle degrees and truncates the result to whole pixels. The tip
// (236, 54) turned by 90 around (236, 121) has dx = 0 and dy = -67 and lands on (303, 121),
// pointing at 3 o'clock.
void qv_clockRotatePoint(float angle, int cx, int cy, int x, int y, int* outX, int* outY)
{
    // Quarter turns use exact values, so that a hand at 3, 6 or 9 o'clock
    // does not lose a pixel to rounding before the truncation.
    float a = fmodf(angle, 360.0f);
    // fmodf keeps the sign of its argument, so -90 is lifted to 270 here and can meet the exact
    // cases below.
    if (a < 0.0f) a += 360.0f;
    float c, s;
    if (a == 0.0f) {
        c = 1.0f;
        s = 0.0f;
    } else if (a == 90.0f) {
        c = 0.0f;
        s = 1.0f;
    } else if (a == 180.0f) {
        c = -1.0f;
        s = 0.0f;
    } else if (a == 270.0f) {
        c = 0.0f;
        s = -1.0f;
    } else {
        const float radians = a * 3.14159265f / 180.0f;
        c = cosf(radians);
        s = sinf(radians);
    }
    const float dx = float(x - cx);
    const float dy = float(y - cy);
    // Screen y grows downward, so this turns clockwise as seen.
    *outX = int(float(cx) + dx * c - dy * s);
    *outY = int(float(cy) + dx * s + dy * c);
}

// Only the 24-hour form pads the hour: five past midnight is "00:05" there and "12:05" in the
// 12-hour form.
void qv_clockDigitalText(const DateTime* t, char* out, size_t size)
{
    if (qv_display24HourTime())
        snprintf(out, size, "%02i:%02i", t->hour, t->minute);
    else
        snprintf(out, size, "%i:%02i", hour12(t->hour), t->minute);
}

// The day has two digits, as in "March 05"; a month out of range gives question marks.
void qv_clockDateText(const DateTime* t, char* out, size_t size)
{
    const char* month = t->month >= 1 && t->month <= 12 ? kMonths[t->month - 1] : "???";
    snprintf(out, size, "%s %02i", month, t->day);
}

// Rounds the time to a spoken phrase. Minutes 34 to 57 are named by the coming hour, so 12:34
// reads "twenty-five minutes to one". Minutes 0 to 3 and from 58 on leave phrase null and read as
// an exact hour.
void qv_clockSentence(const DateTime* time, char* out, size_t size)
{
    // A copy, because nextDay may move the date on and the caller's time must stay as it is.
    DateTime t = *time;
    const int m = t.minute;
    const char* phrase = nullptr;  // null: the exact hour
    bool nextHour = false;
    if (m <= 3) {
    } else if (m <= 7) {
        phrase = "five past";
    } else if (m <= 12) {
        phrase = "ten past";
    } else if (m <= 18) {
        phrase = "quarter past";
    } else if (m <= 23) {
        phrase = "twenty past";
    } else if (m <= 28) {
        phrase = "twenty-five minutes past";
    } else if (m <= 33) {
        phrase = "half past";
    } else if (m <= 38) {
        phrase = "twenty-five minutes to";
        nextHour = true;
    } else if (m <= 42) {
        phrase = "twenty to";
        nextHour = true;
    } else if (m <= 47) {
        phrase = "quarter to";
        nextHour = true;
    } else if (m <= 52) {
        phrase = "ten to";
        nextHour = true;
    } else if (m <= 57) {
        phrase = "five to";
        nextHour = true;
    } else if (m <= 60) {
        nextHour = true;
        // Only here does the sentence name midnight itself, so the date has to move on with it:
        // 23:59 on Sunday, December 31st reads "It's midnight on Monday, January 1st." At 23:55 it
        // is still "five to midnight" on the old day.
        if (t.hour == 23) nextDay(&t);
    } else {
        phrase = "----";
    }

    int hour = t.hour;
    // Hour 23 wraps to 0, which hourWord calls midnight. An hour out of range is not advanced, so
    // that it still comes out as dashes.
    if (nextHour && hour >= 0 && hour <= 23) hour = (hour + 1) % 24;
    const char* word = hourWord(hour);

    const char *first, *separator, *last;
    if (phrase != nullptr) {
        first = phrase;
        separator = " ";
        // Midnight and noon stand alone; the other hours take "o'clock".
        last = word;
    } else if (hour == 0 || hour == 12) {
        first = word;
        separator = "";
        last = "";
    } else {
        first = word;
        separator = " ";
        last = "o'clock";
    }
    const char* weekday = t.weekday >= 1 && t.weekday <= 7 ? kWeekdays[t.weekday - 1] : "--";
    const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "------";
    char day[16];
    ordinal(t.day, day, sizeof day);
    snprintf(out, size, "It's %s%s%s on %s, %s %s.", first, separator, last, weekday, month, day);
}

void drawDigitalClock(LCDFrameBuffer* frame, const DateTime* t)
{
    if (frame == nullptr || t == nullptr) return;
    const bool morning = isMorning(t);
    const LCDColor background = morning ? kColorWhite : kColorBlack;
    LCD_setBackgroundColor(frame, int32_t(background));
    fillScreen(frame, background);

    char text[16];
    qv_clockDigitalText(t, text, sizeof text);
    LCDFont* font = qv_screen_font(kSystemFontClockDigital);
    if (font != nullptr) {
        int height = 0;
        int width = LCD_getTextSize(font, text, int(strlen(text)), kUTF8Encoding, 0, 0, &height);
        // NXOR makes the digits contrast with either background, so the text needs no separate
        // mode for morning and afternoon.
        LCD_drawText(frame, font, text, int(strlen(text)), kUTF8Encoding, (kScreenW - width) / 2,
                     (kScreenH - height) / 2, kDrawModeNXOR, 0, 0);
    }
    drawStatusIcons(frame, morning ? kDrawModeCopy : kDrawModeInverted);
}

void drawAnalogClock(LCDFrameBuffer* frame, const DateTime* t)
{
    if (frame == nullptr || t == nullptr) return;
    const bool morning = isMorning(t);
    // The surroundings take the opposite colours of the digital clock: black in the morning, with
    // a white face.
    const LCDColor background = morning ? kColorBlack : kColorWhite;
    const LCDColor face = morning ? kColorWhite : kColorBlack;
    fillScreen(frame, background);
    LCD_fillEllipseInRect(frame, kFaceX, kFaceY, kFaceSize, kFaceSize, 0.0f, 0.0f, face);

    // Both hands are outlined pointing at 12 o'clock, with their base on the centre row 121. The
    // hour hand reaches up 67 pixels and the minute hand 90, inside the face's radius of 103. The
    // last point repeats the first to close the shape.
    static const int hourHand[8][2] = {{233, 57}, {234, 54}, {236, 54}, {238, 54},
                                       {239, 57}, {239, 121}, {233, 121}, {233, 57}};
    static const int minuteHand[8][2] = {{233, 34}, {234, 31}, {236, 31}, {238, 31},
                                         {239, 34}, {239, 121}, {233, 121}, {233, 34}};
    // Rows alternate black and white, every pixel opaque.
    static const LCDPattern8x8 stripes = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // The hour hand creeps with the minutes and the minute hand with the seconds. At 15:30:30 they
    // stand at 465 and 183 degrees; qv_clockRotatePoint reduces 465 to 105, halfway between 3 and
    // 4.
    const float hourAngle = float(t->hour) * 30.0f + float(t->minute) * 0.5f;
    const float minuteAngle = float(t->minute) * 6.0f + float(t->second) * 0.1f;
    // A pattern is passed as a colour by its address, so the array has to outlive the call. The
    // order matters too: the minute hand lies over the hour hand, and the hub covers the base of
    // both.
    drawHand(frame, hourHand, 8, hourAngle, LCDColor(uintptr_t(stripes)));
    drawHand(frame, minuteHand, 8, minuteAngle, background);
    LCD_fillEllipseInRect(frame, 233, 118, 6, 6, 0.0f, 0.0f, background);

    char date[32];
    qv_clockDateText(t, date, sizeof date);
    // The date and icons lie outside the face on the background, so they are inverted when that is
    // black.
    const LCDDrawMode mode = morning ? kDrawModeInverted : kDrawModeCopy;
    qv_screen_drawText(frame, qv_screen_font(kSystemFontSmall), date, 12, 215, mode);
    drawStatusIcons(frame, mode);
}

void drawTextClock(LCDFrameBuffer* frame, const DateTime* t)
{
    if (frame == nullptr || t == nullptr) return;
    fillScreen(frame, kColorBlack);

    char sentence[160];
    qv_clockSentence(t, sentence, sizeof sentence);
    LCDFont* font = qv_screen_font(kSystemFont);

    // Greedy breaking at spaces: a word joins the line while the line stays
    // narrower than the limit; a word too wide on its own gets a line.
    int starts[kWordMaxLines] = {};
    int lengths[kWordMaxLines] = {};
    int lineCount = 0;
    const int total = int(strlen(sentence));
    int pos = 0;
    // Stops after four lines; words beyond them would not be drawn.
    while (pos < total && lineCount < kWordMaxLines) {
        int end = pos;
        while (end < total && sentence[end] != ' ') ++end;
        // The first word was taken without a width test, which guarantees progress. Each further
        // word is measured together with the whole line so far, from pos, so the spaces between
        // words count as well.
        while (end < total) {
            int next = end + 1;
            while (next < total && sentence[next] != ' ') ++next;
            if (textWidth(font, sentence + pos, next - pos, kWordTracking) >= kWordLineLimit) break;
            end = next;
        }
        starts[lineCount] = pos;
        lengths[lineCount] = end - pos;
        ++lineCount;
        // Steps over the one space at the break, so the next line does not begin with it.
        pos = end < total ? end + 1 : end;
    }

    int widest = 0;
    for (int i = 0; i < lineCount; ++i) {
        int w = textWidth(font, sentence + starts[i], lengths[i], kWordTracking);
        if (w > widest) widest = w;
    }
    const int lineHeight = textHeight(font, "A");
    const int height = lineHeight * lineCount;
    // The block is centred by its widest line, and all lines start at the same x0.
    const int x0 = (kScreenW - widest) / 2;
    const int y0 = (kScreenH - height) / 2;

    LCDBitmap* tl = qv_screen_image(kSystemImageSpeechBubbleTL);
    LCDBitmap* tr = qv_screen_image(kSystemImageSpeechBubbleTR);
    LCDBitmap* bl = qv_screen_image(kSystemImageSpeechBubbleBL);
    LCDBitmap* br = qv_screen_image(kSystemImageSpeechBubbleBR);
    const int left = x0 - 28, right = x0 + widest + 28;
    const int top = y0 - 18, bottom = y0 + height + 18;
    // A missing corner image counts as size 0, and the white fills below then reach into that
    // corner. Only the left images give the heights of the strips, so each right corner has to be
    // as tall as the left one in its row.
    const int tlW = tl != nullptr ? tl->width : 0, tlH = tl != nullptr ? tl->height : 0;
    const int trW = tr != nullptr ? tr->width : 0;
    const int blW = bl != nullptr ? bl->width : 0, blH = bl != nullptr ? bl->height : 0;
    const int brW = br != nullptr ? br->width : 0, brH = br != nullptr ? br->height : 0;
    if (tl != nullptr) LCD_drawBitmap(frame, tl, left, top, kDrawModeCopy, kImageUnflipped, 1);
    if (tr != nullptr) LCD_drawBitmap(frame, tr, right - trW, top, kDrawModeCopy, kImageUnflipped, 1);
    if (bl != nullptr) LCD_drawBitmap(frame, bl, left, bottom - blH, kDrawModeCopy, kImageUnflipped, 1);
    if (br != nullptr) LCD_drawBitmap(frame, br, right - brW, bottom - brH, kDrawModeCopy, kImageUnflipped, 1);
    // The middle band below the top corners down to the bottom corners, and
    // the strips between the corners.
    LCD_fillRect(frame, left, top + tlH, right - left, (bottom - blH) - (top + tlH), kColorWhite);
    // Runs after the corners are drawn and stops at their inner edges, so the fill does not wipe
    // out their rounding.
    LCD_fillRect(frame, left + tlW, top, (right - trW) - (left + tlW), tlH, kColorWhite);
    LCD_fillRect(frame, left + blW, bottom - blH, (right - brW) - (left + blW), blH, kColorWhite);

    if (font != nullptr)
        for (int i = 0; i < lineCount; ++i)
            LCD_drawText(frame, font, sentence + starts[i], lengths[i], kUTF8Encoding, x0, y0 + 2 + i * lineHeight,
                         kDrawModeCopy, kWordTracking, 0);
    drawStatusIcons(frame, kDrawModeInverted);
}

// The same reading serves the whole frame, so the hands or digits and the date cannot disagree.
void updateClock(void)
{
    DateTime now = {};
    getCurrentDateAndTime(&now);
    // Turns the percentage into a fraction, 50 into 0.5, before a face calls drawBatteryIcon,
    // which is given no level of its own.
    setBatteryCharge(0, qv_getBatteryPercentage() / 100.0f);
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    switch (qv_getLockScreenStyle()) {
    case kLockScreenWordClock: drawTextClock(frame, &now); break;
    case kLockScreenDigitalClock: drawDigitalClock(frame, &now); break;
    // Any other style value also ends up at the analog face, so the screen is never left undrawn
    // for an unknown setting.
    default: drawAnalogClock(frame, &now); break;
    }
}

}
