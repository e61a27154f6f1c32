/*
 * Converts dates, reads key=value pairs, drives the notification light and checks strings and
 * paths. The conversions to seconds all go through toEpoch, and the reverse uses the same
 * day-count helpers, so both directions follow one leap-year rule. The light functions share
 * led_state and counter: each ends in updateLED, which picks the light from them and the system
 * settings. The string and path checks keep no state and only read the caller's text.
 */
#include "base/util.h"

#include <string.h>

#include "base/filesys.h"
#include "base/system_reads.h"
#include "platform/platform.h"

namespace {

// Days before each month in a non-leap year.
const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Sakamoto's month offsets for the weekday.
const int kWeekdayOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};


bool isLeapYear(int year) { return year % 4 == 0; }

// Days from 2000-01-01 to January 1st of the year.
int64_t daysBeforeYear(int64_t year)
{
    // The formula below would give 1 for 2000, because (2000 - 2001) / 4 truncates to 0. From 2001
    // on it is right: 365 * 2001 + 0 - 729999 = 366, the length of leap year 2000.
    if (year == 2000) return 0;
    return 365 * year + (year - 2001) / 4 - 729999;
}

int64_t daysBeforeMonth(int year, int month)
{
    int64_t days = kDaysBeforeMonth[month - 1];
    // February 29 only shifts the months after it: March starts after 60 days in 2024 and after 59
    // in 2023.
    if (month > 2 && isLeapYear(year)) days += 1;
    return days;
}

// The shared arithmetic of the three conversions to seconds. extraMinutes is
// added to the minutes before they become seconds. The sum wraps the way the
// device's 32-bit count does.
uint32_t toEpoch(int year, int month, int day, int hour, int minute, int second, int millisecond,
                 int extraMinutes, uint32_t* microseconds)
{
    if (year < 2000 || month < 1 || month > 12) {
        if (microseconds != nullptr) *microseconds = 0;
        return 0;
    }
    int64_t days = daysBeforeYear(year) + day + daysBeforeMonth(year, month);
    // The day counts from 1, so one day's seconds come off at the end: 2000-01-02 00:00 gives 2 *
    // 86400 - 86400 = 86400. Only year and month are range-checked; other fields carry over, so
    // minute 90 adds an hour and a half.
    int64_t total = days * 86400 + int64_t(hour) * 3600 + (int64_t(minute) + extraMinutes) * 60 + second - 86400;
    if (microseconds != nullptr) *microseconds = uint32_t(millisecond) * 1000u;
    return uint32_t(uint64_t(total));
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

extern "C" {

uint32_t led_state = 0;
int8_t counter = 0;

uint32_t gmtimeToEpoch(const struct DateTime* t, uint32_t* microseconds)
{
    if (t == nullptr) {
        qv_nullCheckFailed("gmtimeToEpoch", "time");
        if (microseconds != nullptr) *microseconds = 0;
        return 0;
    }
    return toEpoch(t->year, t->month, t->day, t->hour, t->minute, t->second, t->millisecond, 0, microseconds);
}

uint32_t localTimeToEpoch(const struct DateTime* t, uint32_t* microseconds)
{
    if (t == nullptr) {
        qv_nullCheckFailed("localTimeToEpoch", "time");
        if (microseconds != nullptr) *microseconds = 0;
        return 0;
    }
    // Local time is GMT plus the offset, so the offset goes in negated: at 120 minutes, local
    // 02:00 becomes 00:00 GMT.
    return toEpoch(t->year, t->month, t->day, t->hour, t->minute, t->second, t->millisecond,
                   -qv_getTimezoneOffset(), microseconds);
}

uint32_t qv_convertToEpoch(int year, int month, int day, int hour, int minute, int second, int millisecond,
                           int extraMinutes, uint32_t* microseconds)
{
    return toEpoch(year, month, day, hour, minute, second, millisecond, extraMinutes, microseconds);
}

void epochToGMTTime(int64_t seconds, int microseconds, struct DateTime* out)
{
    if (out == nullptr) {
        qv_nullCheckFailed("epochToGMTTime", "time");
        return;
    }
    // A negative count has no date after the epoch; an enormous one would
    // overflow the year estimate. Both are held to the 32-bit device range.
    if (seconds < 0) seconds = 0;
    if (seconds > int64_t(UINT32_MAX)) seconds = int64_t(UINT32_MAX);

    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    out->hour = uint8_t(rest / 3600);
    out->minute = uint8_t(rest % 3600 / 60);
    out->second = uint8_t(rest % 60);
    out->millisecond = uint16_t(microseconds / 1000);

    // 365.25 is the mean year of the four-year cycle. As each cycle starts with its leap year, the
    // estimate does not fall short at a year's start: day 365 gives 2000.999, still 2000, and day
    // 366 gives 2001.002, so 2001 with dayOfYear 0.
    int year = int(float(days) / 365.25f + 2000.0f);
    int dayOfYear = int(days - daysBeforeYear(year));
    int month = 1;
    // Going down from December, the first month that starts on or before the day is the right one.
    // Day 59 is February 29 in 2000, where March starts at 60, but March 1 in 2001.
    for (int m = 12; m >= 1; m--) {
        if (daysBeforeMonth(year, m) <= dayOfYear) {
            month = m;
            break;
        }
    }
    int day = dayOfYear - int(daysBeforeMonth(year, month)) + 1;

    out->year = uint16_t(year);
    out->month = uint8_t(month);
    out->day = uint8_t(day);

    // January and February count with the year before, which puts the leap day at the end of the
    // counted year. 2000-01-01 gives 1999 + 499 - 19 + 4 + 0 + 1 = 2484, and 2484 % 7 = 6,
    // Saturday. A remainder of 0 is Sunday and is stored as 7.
    int y = month < 3 ? year - 1 : year;
    int w = (y + y / 4 - y / 100 + y / 400 + kWeekdayOffset[month - 1] + day) % 7;
    out->weekday = uint8_t(w == 0 ? 7 : w);
}

void epochToLocalTime(int64_t seconds, int microseconds, struct DateTime* out)
{
    int64_t offset = int64_t(qv_getTimezoneOffset()) * 60;
    // At an offset of -60 minutes, 1800 seconds would become -1800, so it stays unshifted and
    // reads 00:30.
    if (offset > 0 || seconds >= -offset) seconds += offset;
    epochToGMTTime(seconds, microseconds, out);
}



int readKeyValuePair(SDFileHandle* file, char* key, char* value, int size)
{
    if (file == nullptr || key == nullptr || value == nullptr || size < 2) return 0;

    // Reads the text up to the stop byte into buf. -1: the file ended before
    // any byte; -2: the text reached size - 1 bytes; else its length.
    auto readUntil = [&](char* buf, char stop) -> int {
        int n = 0;
        for (;;) {
            char c;
            // Reading single bytes leaves the file just past the stop byte, so the next call
            // begins with the next line.
            if (sd_read(file, &c, 1) != 1) {
                // A last value without a newline still counts, provided it has at least one byte.
                buf[n] = '\0';
                return n == 0 ? -1 : n;
            }
            // NUL bytes are skipped, since one kept in the buffer would cut the string short.
            if (c == '\0') continue;
            if (c == stop) {
                buf[n] = '\0';
                return n;
            }
            buf[n++] = c;
            // Leaves room for the terminator. With size 8 the seventh byte already fails the read,
            // so the longest accepted text is 6 bytes.
            if (n >= size - 1) {
                buf[n] = '\0';
                return -2;
            }
        }
    };

    int k = readUntil(key, '=');
    if (k < 0) return 0;
    int v = readUntil(value, '\n');
    if (v < 0) return 0;
    return 1;
}

void setLEDState(uint32_t bits)
{
    led_state |= bits;
    updateLED();
}

void unsetLEDState(uint32_t bits)
{
    led_state &= ~bits;
    updateLED();
}

void updateCurrentLEDState(int advance)
{
    // The blink moves only on calls with a nonzero advance, so the caller sets its pace.
    if (advance != 0) counter = int8_t(counter + 1);
    updateLED();
}

void resetLEDState(void)
{
    led_state = 0;
    counter = 0;
    updateLED();
}

void updateLED(void)
{
    const bool suppressNewGame = qv_getSuppressNewGameNotificationLight() != 0;
    const bool suppressCatalog = qv_getSuppressCatalogUpdateNotificationLight() != 0;
    auto blink = [](int r, int g, int b) {
        // A cycle of six steps: lit at 0 and 2, dark at 1, 3, 4 and 5, which shows as a double
        // flash and a pause.
        counter = int8_t(counter % 6);
        if (counter == 0 || counter == 2)
            qv_setLED(r, g, b);
        else
            qv_setLED(0, 0, 0);
    };

    // The order is the priority: a warning hides both blinking lights, and a new game hides a
    // catalog update unless its own light is suppressed.
    if (led_state == 0)
        qv_setLED(0, 0, 0);
    else if (led_state & kQVLEDWarning)
        qv_setLED(210, 20, 0);
    else if ((led_state & kQVLEDNewGame) && !suppressNewGame)
        blink(255, 0, 255);
    else if ((led_state & kQVLEDCatalogUpdate) && !suppressCatalog)
        blink(0, 255, 255);
}


int qv_stringsEqual(const char* a, const char* b)
{
    return a != nullptr && b != nullptr && strcmp(a, b) == 0 ? 1 : 0;
}

int qv_stringsEqualCaseInsensitive(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) return 0;
    for (;; a++, b++) {
        // If one text is shorter, its terminator differs from the other's letter here, so neither
        // is read past its end.
        if (asciiLower(*a) != asciiLower(*b)) return 0;
        if (*a == '\0') return 1;
    }
}

int qv_substringsEqualCaseInsensitive(const char* a, const char* b, int n)
{
    if (a == nullptr || b == nullptr) return 0;
    // Compares at most n bytes; a terminator shared before that means equal. With n at 0 or below,
    // two non-null texts count as equal.
    for (int i = 0; i < n; i++) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return 0;
        if (a[i] == '\0') return 1;
    }
    return 1;
}

int qv_stringIsEmpty(const char* text) { return text == nullptr || text[0] == '\0' ? 1 : 0; }

int qv_decodeUTF8(const char** cursor, int bytesLeft, unsigned int* codepoint)
{
    if (cursor == nullptr || *cursor == nullptr || codepoint == nullptr) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
    const unsigned char lead = p[0];

    int length;
    unsigned int value;
    // The lead byte's high bits give the sequence length, and the mask keeps its payload bits.
    if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else {
        length = 1;
        value = static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(lead)));
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the
    // input is refused without reading on.
    if (bytesLeft < length) return 0;
    for (int i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives 0xE9.
        value = (value << 6) | (p[i] & 0x3F);
    }
    *cursor += length;
    *codepoint = value;
    return 1;
}

int qv_isSafePathComponent(const char* name)
{
    if (name == nullptr || name[0] == '\0') return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    size_t n = 0;
    // Read as unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not compare as negative
    // and fail the control-character test.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; p++, n++) {
        // Reached at index 255 only when a 256th byte exists, so a name of exactly 255 bytes
        // passes.
        if (n >= QV_MAX_PATH_COMPONENT) return 0;
        if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7F) return 0;
    }
    return 1;
}

}  // extern "C"

// The path must not be null. Whole components are compared: "a/../b" gives 1, "a/..b" gives 0.
extern "C" int qv_pathHasDotDotComponent(const char* path)
{
    for (const char* p = path; *p != '\0';) {
        const char* end = strchr(p, '/');
        size_t n = end != nullptr ? size_t(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return 1;
        if (end == nullptr) break;
        // After a trailing slash p is at the terminator, which ends the loop.
        p = end + 1;
    }
    return 0;
}
