/*
 * Checks the word, digital and analog clock faces, partly through the text they build and partly
 * through single pixels of the frame they draw. Most tests pass a hand-made DateTime straight to
 * the text or drawing functions, so the result does not depend on the running clock. The last test
 * goes through updateClock instead, which takes the time from the wall clock and the face from the
 * lock-screen setting. Settings are global, so the fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "screens/clock.h"
#include "system/settings.h"
#include "base/util.h"
#include "gfx/bitmap.h"
#include "gfx/framebuffer.h"
#include "platform_double.h"
#include "screen_fixture.h"

namespace {

using screenfix::ScreenTest;

// Without further arguments the date is Monday, 22 December 2025; weekdays run from 1 for Monday
// to 7 for Sunday. Nothing is checked or derived, so a test can pass an hour of 24 or a weekday
// that does not fit the date.
DateTime at(int hour, int minute, int second = 0, int day = 22, int month = 12, int weekday = 1, int year = 2025)
{
    DateTime t{};
    t.year = uint16_t(year);
    t.month = uint8_t(month);
    t.day = uint8_t(day);
    t.weekday = uint8_t(weekday);
    t.hour = uint8_t(hour);
    t.minute = uint8_t(minute);
    t.second = uint8_t(second);
    return t;
}

std::string sentence(const DateTime& t)
{
    char out[160];
    qv_clockSentence(&t, out, sizeof out);
    return out;
}

// 1 white, 0 black.
int pixel(int x, int y)
{
    const uint8_t* row = LCDBitmap_rows(fbuf.bitmap) + size_t(y) * fbuf.bitmap->rowbytes;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

class ClockTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        qv_resetSettings();
    }
    void TearDown() override
    {
        qv_resetSettings();
        ScreenTest::TearDown();
    }
};

// ------------------------------------------------------------------ the word clock's sentence

TEST_F(ClockTest, SentenceSpellsTheTime)
{
    // The minute selects a phrase, and the limits are not evenly spaced: 18 is still quarter past
    // but 19 is twenty past, and 42 is twenty to but 43 is quarter to. From minute 58 the sentence
    // gives the next full hour, so 9:58 reads ten o'clock and 23:58 midnight.
    struct Case {
        DateTime time;
        const char* text;
    } cases[] = {
        {at(15, 0), "It's three o'clock on Monday, December 22nd."},
        {at(0, 2), "It's midnight on Monday, December 22nd."},
        {at(12, 0), "It's noon on Monday, December 22nd."},
        {at(15, 10), "It's ten past three on Monday, December 22nd."},
        {at(11, 35), "It's twenty-five minutes to noon on Monday, December 22nd."},
        {at(9, 4), "It's five past nine on Monday, December 22nd."},
        {at(9, 18), "It's quarter past nine on Monday, December 22nd."},
        {at(9, 19), "It's twenty past nine on Monday, December 22nd."},
        {at(9, 24), "It's twenty-five minutes past nine on Monday, December 22nd."},
        {at(9, 33), "It's half past nine on Monday, December 22nd."},
        {at(9, 42), "It's twenty to ten on Monday, December 22nd."},
        {at(9, 43), "It's quarter to ten on Monday, December 22nd."},
        {at(9, 52), "It's ten to ten on Monday, December 22nd."},
        {at(9, 57), "It's five to ten on Monday, December 22nd."},
        {at(9, 58), "It's ten o'clock on Monday, December 22nd."},
        {at(23, 40), "It's twenty to midnight on Monday, December 22nd."},
        {at(0, 10), "It's ten past midnight on Monday, December 22nd."},
        // Only the exact-hour row moves the date on.
        {at(23, 58, 0, 31, 12, 3), "It's midnight on Thursday, January 1st."},
        {at(23, 59, 0, 30, 4, 7), "It's midnight on Monday, May 1st."},
        {at(23, 59, 0, 28, 2, 5, 2024), "It's midnight on Saturday, February 29th."},
        {at(23, 59, 0, 28, 2, 5, 2025), "It's midnight on Saturday, March 1st."},
        {at(23, 58, 0, 14, 6, 6), "It's midnight on Sunday, June 15th."},
    };
    // At a date change the weekday is stepped on from the field and not computed from the date: 28
    // February 2024 is passed with weekday 5 and becomes Saturday the 29th. The year matters only
    // for the length of February, as the 2025 case goes on to March 1st.
    for (const Case& c : cases) EXPECT_EQ(sentence(c.time), c.text);
}

TEST_F(ClockTest, OrdinalsAndOutOfRangeFields)
{
    struct Case {
        int day;
        const char* ordinal;
    } days[] = {{1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"}, {13, "13th"},
                {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {31, "31st"}};
    // 11, 12 and 13 take "th" although 1, 2, 3 and 21, 22, 23 do not, so a rule based on the last
    // digit alone would fail here.
    for (const Case& c : days)
        EXPECT_EQ(sentence(at(15, 0, 0, c.day)), std::string("It's three o'clock on Monday, December ") + c.ordinal + ".");

    // A field outside its range gives dashes instead of a word, and the rest of the sentence is
    // still built. Here weekday 0 and month 13 are affected; below, minute 61 and then hour 24.
    EXPECT_EQ(sentence(at(15, 0, 0, 5, 13, 0)), "It's three o'clock on --, ------ 5th.");
    EXPECT_EQ(sentence(at(15, 61)), "It's ---- three on Monday, December 22nd.");
    EXPECT_EQ(sentence(at(24, 0)), "It's --- o'clock on Monday, December 22nd.");
}

// ------------------------------------------------------------------ the digital clock

TEST_F(ClockTest, DigitalTextFollowsTheHourSetting)
{
    struct Case {
        int hour, minute;
        const char* twelve;
        const char* twentyFour;
    } cases[] = {{0, 5, "12:05", "00:05"}, {12, 30, "12:30", "12:30"}, {13, 5, "1:05", "13:05"},
                 {9, 59, "9:59", "09:59"}};
    char text[16];
    for (const Case& c : cases) {
        // The two formats differ in more than the hour: the 12-hour text has no leading zero and
        // shows hour 0 as 12, while the 24-hour text pads to two digits, as in 9:59 and 09:59.
        DateTime t = at(c.hour, c.minute);
        qv_setDisplay24HourTime(0);
        qv_clockDigitalText(&t, text, sizeof text);
        EXPECT_STREQ(text, c.twelve);
        qv_setDisplay24HourTime(1);
        qv_clockDigitalText(&t, text, sizeof text);
        EXPECT_STREQ(text, c.twentyFour);
    }
}

TEST_F(ClockTest, DigitalFaceIsCentredAndInvertsAtNoon)
{
    qv_setDisplay24HourTime(0);
    DateTime morning = at(0, 5);
    drawDigitalClock(&fbuf, &morning);
    EXPECT_EQ(pixel(0, 0), 1) << "white before noon";
    EXPECT_EQ(fbuf.drawState.backgroundColor, int32_t(kColorWhite));
    // "12:05" in the 8-pixel fixture font: 40 wide and 16 high, centred.
    int minX = 400, maxX = -1, minY = 240, maxY = -1;
    for (int y = 40; y < 200; ++y)
        for (int x = 0; x < 400; ++x)
            if (pixel(x, y) == 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    EXPECT_EQ(minX, 180);
    EXPECT_EQ(maxX, 218);
    EXPECT_EQ(minY, 112);
    EXPECT_EQ(maxY, 127);

    DateTime afternoon = at(13, 5);
    drawDigitalClock(&fbuf, &afternoon);
    EXPECT_EQ(pixel(0, 0), 0) << "black from noon";
    EXPECT_EQ(fbuf.drawState.backgroundColor, int32_t(kColorBlack));
    // "1:05" has four characters, 32 pixels, so it starts at (400 - 32) / 2 = 184. This pixel is
    // in the first column of the digit 1.
    EXPECT_EQ(pixel(184, 120), 1) << "the digits show white on black (NXOR)";
}

// ------------------------------------------------------------------ the analog clock

TEST_F(ClockTest, HandsTurnClockwiseAroundTheCentre)
{
    int x = 0, y = 0;
    // The centre is (236, 121) and the point lies 67 pixels above it. A half turn puts it at 121 +
    // 67 = 188, 90 degrees at x = 236 + 67 = 303 and 270 degrees at x = 236 - 67 = 169.
    qv_clockRotatePoint(180.0f, 236, 121, 236, 54, &x, &y);
    EXPECT_EQ(x, 236);
    EXPECT_EQ(y, 188);
    qv_clockRotatePoint(90.0f, 236, 121, 236, 54, &x, &y);
    EXPECT_EQ(x, 303);
    EXPECT_EQ(y, 121);
    qv_clockRotatePoint(270.0f, 236, 121, 236, 54, &x, &y);
    EXPECT_EQ(x, 169);
    EXPECT_EQ(y, 121);
}

TEST_F(ClockTest, AtSixTheHourHandPointsDownAtThreeToTheRight)
{
    DateTime six = at(6, 0);
    drawAnalogClock(&fbuf, &six);
    EXPECT_EQ(pixel(0, 0), 0) << "black around the face before noon";
    // The point lies to the left of the centre, where neither hand reaches at six or at three, so
    // it shows the plain face colour.
    EXPECT_EQ(pixel(150, 121), 1) << "white face";
    // The striped hour hand below the centre: rows alternate.
    EXPECT_EQ(pixel(236, 160), 0);
    EXPECT_EQ(pixel(236, 161), 1);
    EXPECT_EQ(pixel(236, 162), 0);
    // The minute hand straight up, in the background colour.
    EXPECT_EQ(pixel(236, 50), 0);
    EXPECT_EQ(pixel(236, 80), 0);
    // Nothing to the right.
    EXPECT_EQ(pixel(280, 120), 1);

    // An afternoon hour tests two things at once, the swapped colours and the hour hand at 90
    // degrees. The swap runs opposite to the digital face, which is white before noon.
    DateTime three = at(15, 0);
    drawAnalogClock(&fbuf, &three);
    EXPECT_EQ(pixel(0, 0), 1) << "white around the face from noon";
    EXPECT_EQ(pixel(150, 121), 0) << "black face";
    EXPECT_EQ(pixel(280, 120), 0);
    EXPECT_EQ(pixel(280, 121), 1) << "the hand's white rows show on the black face";
    // Two neighbouring rows are checked because the hour hand is striped: one row alone could
    // match the face colour even with the hand there.
    EXPECT_EQ(pixel(236, 160), 0) << "nothing below";
    EXPECT_EQ(pixel(236, 161), 0);
    EXPECT_EQ(pixel(236, 50), 1) << "minute hand up, white";
}

TEST_F(ClockTest, AnalogDateLine)
{
    char text[32];
    DateTime t = at(8, 0, 0, 3, 7);
    qv_clockDateText(&t, text, sizeof text);
    EXPECT_STREQ(text, "July 03");
    t.month = 0;
    qv_clockDateText(&t, text, sizeof text);
    EXPECT_STREQ(text, "??? 03");
}

// ------------------------------------------------------------------ the word clock's bubble

TEST_F(ClockTest, WordClockBubbleIsCentredAroundItsLines)
{
    DateTime t = at(15, 0);
    drawTextClock(&fbuf, &t);
    EXPECT_EQ(pixel(0, 0), 0);
    // The white band: find it on the row through the middle of the screen.
    int left = -1, right = -1;
    // Only the first and last white pixels count, so black letters in between do not matter.
    for (int x = 0; x < 400; ++x)
        if (pixel(x, 120) == 1) {
            if (left < 0) left = x;
            right = x;
        }
    ASSERT_GE(left, 0);
    // For a centred band left + right + 1 equals the screen width, as with 50 to 349. A difference
    // of 1 is allowed for an odd width.
    EXPECT_LE(std::abs((left + right + 1) - 400), 1) << left << ".." << right;
    // A column inside the bubble left of the text: white exactly over the
    // lines (the fixture's corners are black).
    int top = -1, bottom = -1;
    for (int y = 0; y < 240; ++y)
        if (pixel(left + 2, y) == 1) {
            if (top < 0) top = y;
            bottom = y;
        }
    // 44 characters of 7 pixels (tracking -1) break into two lines of 16.
    EXPECT_EQ(bottom - top + 1, 32);
    EXPECT_LE(std::abs((top + bottom + 1) - 240), 1);
    // 56 is the part of the bubble's width that is not available to the text.
    EXPECT_LE(right - left + 1 - 56, 300);
}

// ------------------------------------------------------------------ the lock-screen style

TEST_F(ClockTest, UpdateClockDrawsTheStyleOfTheSetting)
{
    qvtest::setWallClock(1766415600);  // 2025-12-22 15:00:00 (a Monday), local = UTC
    qv_setLockScreenStyle(kLockScreenAnalogClock);
    updateClock();
    // 15:00 is after noon, so the analog face has white corners. The digital face is black there
    // at the same time, which is how the next check tells the two apart.
    EXPECT_EQ(pixel(0, 0), 1);
    EXPECT_EQ(pixel(280, 120), 0) << "hour hand at three";

    qv_setLockScreenStyle(kLockScreenDigitalClock);
    updateClock();
    EXPECT_EQ(pixel(0, 0), 0);
    EXPECT_EQ(pixel(280, 120), 0);

    qv_setLockScreenStyle(kLockScreenWordClock);
    updateClock();
    EXPECT_EQ(pixel(0, 0), 0);
    // The corner is black on the digital face too, so this pixel tells them apart. Two lines of 16
    // start at row (240 - 32) / 2 = 104, while the digital digits begin only at row 112.
    EXPECT_EQ(pixel(200, 104), 1) << "inside the bubble, above the first line";
}

}  // namespace
