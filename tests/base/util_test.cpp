/*
 * Tests the small shared helpers: date conversion, key=value parsing, the notification LED, string
 * comparison, UTF-8 decoding and the check on path names. Dates count seconds from 2000-01-01 and
 * are checked against known values and against the C library. The clock, the LED and the disk come
 * from a platform double, which tests reset before they use it; the timezone offset and the LED
 * suppression are shared settings that have to be put back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "base/filesys.h"
#include "system/settings.h"
#include "base/util.h"
#include "platform_double.h"

namespace {

// Takes plain ints so that the tables stay readable, and narrows them to the field types. The
// weekday stays 0, and conversion to seconds has to work without it.
DateTime date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    DateTime t{};
    t.year = uint16_t(y);
    t.month = uint8_t(mo);
    t.day = uint8_t(d);
    t.hour = uint8_t(h);
    t.minute = uint8_t(mi);
    t.second = uint8_t(s);
    t.millisecond = uint16_t(ms);
    return t;
}

// Holds a timezone offset in minutes for one scope and returns to 0 on every way out, so a failed
// check cannot shift the dates of later tests.
struct TimezoneGuard {
    explicit TimezoneGuard(int minutes) { qv_setTimezoneOffset(minutes); }
    ~TimezoneGuard() { qv_setTimezoneOffset(0); }
};

}  // namespace

TEST(DateConversion, KnownDatesToSeconds)
{
    // 2000 is a leap year, so 2001 begins after 366 * 86400 = 31622400 seconds. March 2004 lies
    // 1461 + 31 + 29 = 1521 days in, which also covers a leap February.
    struct Case {
        DateTime t;
        uint32_t seconds;
    } cases[] = {
        {date(2000, 1, 1), 0},
        {date(2001, 1, 1), 31622400},
        {date(2004, 3, 1), 131414400},
        {date(2000, 1, 1, 23, 59, 59), 86399},
    };
    for (const Case& c : cases) {
        // Starts off as non-zero to show that the conversion writes it.
        uint32_t micros = 7;
        EXPECT_EQ(gmtimeToEpoch(&c.t, &micros), c.seconds) << c.t.year << "-" << int(c.t.month);
        EXPECT_EQ(micros, 0u);
    }
}

TEST(DateConversion, SecondsToKnownDatesWithWeekday)
{
    DateTime t{};
    epochToGMTTime(0, 0, &t);
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.weekday, 6);  // Saturday

    epochToGMTTime(86400 * 366, 0, &t);
    EXPECT_EQ(t.year, 2001);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.weekday, 1);  // Monday

    // One day plus 3723 seconds is 01:02:03 on the second, and 456789 microseconds are cut down to
    // 456 milliseconds, not rounded.
    epochToGMTTime(86400 + 3723, 456789, &t);
    EXPECT_EQ(t.day, 2);
    EXPECT_EQ(t.weekday, 7);  // Sunday
    EXPECT_EQ(t.hour, 1);
    EXPECT_EQ(t.minute, 2);
    EXPECT_EQ(t.second, 3);
    EXPECT_EQ(t.millisecond, 456);
}

TEST(DateConversion, RefusedInputsGiveZero)
{
    uint32_t micros = 5;
    // Half a second is included to show that a refused date clears the microseconds too.
    DateTime before = date(1999, 12, 31, 23, 59, 59, 500);
    EXPECT_EQ(gmtimeToEpoch(&before, &micros), 0u);
    EXPECT_EQ(micros, 0u);
    // Months outside 1-12 would index past the month table.
    DateTime month0 = date(2010, 0, 1), month13 = date(2010, 13, 1);
    // A null pointer for the microseconds is allowed.
    EXPECT_EQ(gmtimeToEpoch(&month0, nullptr), 0u);
    EXPECT_EQ(gmtimeToEpoch(&month13, nullptr), 0u);
    EXPECT_EQ(qv_convertToEpoch(1999, 1, 1, 0, 0, 0, 0, 0, nullptr), 0u);

    DateTime t{};
    epochToGMTTime(-5, 0, &t);  // no date before the epoch: held at 0
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.day, 1);
}

TEST(DateConversion, MillisecondsBecomeMicroseconds)
{
    DateTime t = date(2020, 6, 15, 12, 0, 0, 250);
    uint32_t micros = 0;
    gmtimeToEpoch(&t, &micros);
    EXPECT_EQ(micros, 250000u);
    uint32_t extra = 0;
    // The 90 is in minutes and is added, 90 * 60 = 5400. This is the opposite direction to
    // localTimeToEpoch, which takes the timezone offset away.
    EXPECT_EQ(qv_convertToEpoch(2020, 6, 15, 12, 0, 0, 0, 90, &extra), gmtimeToEpoch(&t, nullptr) + 5400u);
}

// Every day from 2000 to the end of 2068, at its first second, a time in the
// middle and its last second, against the C library's UTC conversions.
TEST(DateConversion, RoundTripsAgainstTimegm)
{
    struct tm endTm{};
    endTm.tm_year = 2069 - 1900;
    endTm.tm_mon = 0;
    endTm.tm_mday = 1;
    // The range passes 2^31 seconds, reached in January 2068, so a signed 32-bit step in the
    // conversion would show up.
    const int64_t end = int64_t(timegm(&endTm)) - QV_EPOCH_UNIX_OFFSET;

    int failures = 0;
    // Gives up after a few failures, since one wrong rule could otherwise print a message for
    // thousands of days.
    for (int64_t dayStart = 0; dayStart < end && failures < 5; dayStart += 86400) {
        // 45296 is 12:34:56, so that hour, minute and second all differ from zero and from each
        // other.
        for (int64_t within : {int64_t(0), int64_t(45296), int64_t(86399)}) {
            const int64_t seconds = dayStart + within;
            time_t unix = time_t(seconds + QV_EPOCH_UNIX_OFFSET);
            struct tm ref{};
            gmtime_r(&unix, &ref);

            DateTime t{};
            epochToGMTTime(seconds, 0, &t);
            // The C library counts Sunday as 0, while DateTime runs from 1 for Monday to 7 for
            // Sunday.
            const int refWeekday = ref.tm_wday == 0 ? 7 : ref.tm_wday;
            if (t.year != ref.tm_year + 1900 || t.month != ref.tm_mon + 1 || t.day != ref.tm_mday ||
                t.weekday != refWeekday || t.hour != ref.tm_hour || t.minute != ref.tm_min ||
                t.second != ref.tm_sec) {
                ADD_FAILURE() << "seconds " << seconds << ": got " << t.year << "-" << int(t.month) << "-"
                              << int(t.day) << " wd " << int(t.weekday) << ", want " << ref.tm_year + 1900 << "-"
                              << ref.tm_mon + 1 << "-" << ref.tm_mday << " wd " << refWeekday;
                failures++;
                // With wrong fields the way back would only report the same mistake again.
                continue;
            }
            if (int64_t(gmtimeToEpoch(&t, nullptr)) != seconds) {
                ADD_FAILURE() << "back to seconds: " << gmtimeToEpoch(&t, nullptr) << " for " << seconds;
                failures++;
            }
            // Adds to the count without a message of its own; the final check on `failures` makes
            // it visible.
            if (int64_t(timegm(&ref)) - QV_EPOCH_UNIX_OFFSET != int64_t(gmtimeToEpoch(&t, nullptr))) failures++;
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(DateConversion, LocalTimeUsesTheTimezoneOffset)
{
    DateTime utc{}, local{};
    {
        // A negative offset that would turn the time negative is not applied.
        TimezoneGuard tz(-60);
        epochToLocalTime(100, 0, &local);
        epochToGMTTime(100, 0, &utc);
        // Compares the whole struct, so weekday and milliseconds have to agree too. Both start out
        // zeroed.
        EXPECT_EQ(std::memcmp(&local, &utc, sizeof utc), 0);
        // Here the offset fits: 7200 - 3600 leaves 01:00.
        epochToLocalTime(7200, 0, &local);
        EXPECT_EQ(local.hour, 1);
    }
    {
        TimezoneGuard tz(90);
        epochToLocalTime(0, 0, &local);
        EXPECT_EQ(local.hour, 1);
        EXPECT_EQ(local.minute, 30);
        // The way back: 01:30 local time at +90 minutes is second 0.
        DateTime t = date(2000, 1, 1, 1, 30);
        EXPECT_EQ(localTimeToEpoch(&t, nullptr), 0u);
    }
    // Without the settings' hook the offset is 0.
    epochToLocalTime(3600, 0, &local);
    EXPECT_EQ(local.hour, 1);
}

TEST(DateConversion, PlatformDateReadsTheWallClock)
{
    qvtest::resetPlatform();
    // The wall clock takes Unix seconds and microseconds. 366 days and one hour after the start of
    // 2000 is 2001-01-01 01:00.
    qvtest::setWallClock(QV_EPOCH_UNIX_OFFSET + 86400 * 366 + 3600, 250000);
    DateTime t{};
    getGMTDateAndTime(&t);
    EXPECT_EQ(t.year, 2001);
    EXPECT_EQ(t.hour, 1);
    EXPECT_EQ(t.millisecond, 250);
    {
        TimezoneGuard tz(120);
        getCurrentDateAndTime(&t);
        EXPECT_EQ(t.hour, 3);
    }
}

// Gives each test a temporary folder that stands in for the disk, so a file written through the
// standard library can be opened with sd_open.
class KeyValueFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::useDiskFolder(disk.path());
    }
    SDFileHandle* openWith(const std::string& bytes)
    {
        // The stream is a temporary and closes at the end of this statement, so the bytes are on
        // disk before the file is opened below. Binary mode keeps line ends as given. The caller
        // closes the returned handle.
        std::ofstream(disk / "kv.txt", std::ios::binary) << bytes;
        return sd_open("/kv.txt", kSDOpenRead | kSDOpenRaw);
    }
    qvtest::TempDir disk;
};

TEST_F(KeyValueFile, ReadsPairsUntilTheEnd)
{
    static const char bytes[] = "volume=200\nname=two words\r\n\0empty=\nlast=x";
    // The explicit length keeps the NUL in the middle, where a plain C string would end; the - 1
    // drops only the terminator.
    SDFileHandle* f = openWith(std::string(bytes, sizeof bytes - 1));
    ASSERT_NE(f, nullptr);
    char key[128], value[128];
    // Only the newline ends a value, so the carriage return stays in it. The stray NUL before
    // "empty" is skipped, a value may be empty, and the last pair needs no newline.
    struct {
        const char* key;
        const char* value;
    } want[] = {{"volume", "200"}, {"name", "two words\r"}, {"empty", ""}, {"last", "x"}};
    for (auto& w : want) {
        ASSERT_EQ(readKeyValuePair(f, key, value, 128), 1);
        EXPECT_STREQ(key, w.key);
        EXPECT_STREQ(value, w.value);
    }
    EXPECT_EQ(readKeyValuePair(f, key, value, 128), 0);
    sd_close(f);
}

TEST_F(KeyValueFile, StopsAtAnOverlongKeyOrAMissingValue)
{
    char key[128], value[128];
    SDFileHandle* f = openWith("a=1\n" + std::string(200, 'k') + "=v\nb=2\n");
    ASSERT_EQ(readKeyValuePair(f, key, value, 128), 1);
    // The 200-byte key does not fit in 128, and reading stops there instead of going on to b=2.
    EXPECT_EQ(readKeyValuePair(f, key, value, 128), 0);
    sd_close(f);

    f = openWith("dangling");  // the file ends inside the key
    EXPECT_EQ(readKeyValuePair(f, key, value, 128), 0);
    sd_close(f);

    f = openWith("");
    EXPECT_EQ(readKeyValuePair(f, key, value, 128), 0);
    sd_close(f);
}

TEST(NotificationLED, ColourFollowsTheStateBits)
{
    qvtest::resetPlatform();
    resetLEDState();
    EXPECT_EQ(qvtest::ledColour().red, 0);

    // The colour changes at once, without waiting for an update.
    setLEDState(kQVLEDNewGame);
    EXPECT_EQ(qvtest::ledColour().red, 255);
    EXPECT_EQ(qvtest::ledColour().blue, 255);
    // Each such call moves the blink on by one phase.
    updateCurrentLEDState(1);  // phase 1: off
    EXPECT_EQ(qvtest::ledColour().red, 0);
    updateCurrentLEDState(1);  // phase 2: on
    EXPECT_EQ(qvtest::ledColour().red, 255);

    // The new-game bit is still set, but the warning colour wins over it.
    setLEDState(kQVLEDWarning);
    EXPECT_EQ(qvtest::ledColour().red, 210);
    EXPECT_EQ(qvtest::ledColour().green, 20);
    unsetLEDState(kQVLEDWarning);

    resetLEDState();
    qv_setSuppressNewGameNotificationLight(1);
    // With the new-game light suppressed, only the catalog colour remains: no red, full green and
    // blue.
    setLEDState(kQVLEDNewGame | kQVLEDCatalogUpdate);
    EXPECT_EQ(qvtest::ledColour().red, 0);
    EXPECT_EQ(qvtest::ledColour().green, 255);
    EXPECT_EQ(qvtest::ledColour().blue, 255);
    // Put back by hand, so that later tests see the new-game colour again.
    qv_setSuppressNewGameNotificationLight(0);
    resetLEDState();
}

TEST(Strings, NullSafeComparisons)
{
    // Two nulls do not count as equal, unlike in a plain pointer comparison.
    EXPECT_EQ(qv_stringsEqual(nullptr, nullptr), 0);
    EXPECT_EQ(qv_stringsEqual("a", nullptr), 0);
    EXPECT_EQ(qv_stringsEqual("abc", "abc"), 1);
    EXPECT_EQ(qv_stringsEqual("abc", "abd"), 0);
    EXPECT_EQ(qv_stringsEqualCaseInsensitive("HeLLo", "hello"), 1);
    EXPECT_EQ(qv_stringsEqualCaseInsensitive("hello", "hell"), 0);
    EXPECT_EQ(qv_stringsEqualCaseInsensitive(nullptr, nullptr), 0);
    // Only ASCII letters fold: bytes above 127 compare as they are.
    EXPECT_EQ(qv_stringsEqualCaseInsensitive("\xC9", "\xE9"), 0);
    // Only the first five characters count, so the longer word still matches.
    EXPECT_EQ(qv_substringsEqualCaseInsensitive("JAPANESE", "japan", 5), 1);
    EXPECT_EQ(qv_substringsEqualCaseInsensitive("jp", "japan", 5), 0);
    EXPECT_EQ(qv_substringsEqualCaseInsensitive(nullptr, "x", 1), 0);
    EXPECT_EQ(qv_stringIsEmpty(nullptr), 1);
    EXPECT_EQ(qv_stringIsEmpty(""), 1);
    EXPECT_EQ(qv_stringIsEmpty(" "), 0);
}

TEST(UTF8, DecodesOneSequence)
{
    // `left` is how many bytes the decoder may look at. The two bytes C3 A9 give 3 * 64 + 41 =
    // 233, but with only one of them available the result is 0.
    struct Case {
        const char* bytes;
        int left;
        int result;
        unsigned int codepoint;
        int advance;
    } cases[] = {
        {"A", 1, 1, 0x41, 1},
        {"\xC3\xA9", 1, 0, 0, 0},
        {"\xC3\xA9", 2, 1, 233, 2},
        {"\xE2\x82\xAC", 3, 1, 0x20AC, 3},
        {"\xE2\x82\xAC", 2, 0, 0, 0},
        {"\xF0\x9F\x98\x80", 4, 1, 0x1F600, 4},
        {"\xC3\x41", 2, 0, 0, 0},          // not a continuation byte
        {"\x80", 1, 1, 0xFFFFFF80u, 1},   // a stray byte, sign-extended
        {"A", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const char* p = c.bytes;
        unsigned int cp = 0;
        EXPECT_EQ(qv_decodeUTF8(&p, c.left, &cp), c.result) << c.bytes;
        EXPECT_EQ(cp, c.codepoint) << c.bytes;
        // A failed decode must leave the pointer where it was, so the caller can try again once
        // more bytes have arrived.
        EXPECT_EQ(p - c.bytes, c.advance) << c.bytes;
    }
}

TEST(PathComponent, OnlyOneSafeNamePasses)
{
    // Only the exact names "." and ".." are refused, so "..." and "a..b" pass. Both kinds of
    // slash, control characters including DEL, the empty name and anything over 255 bytes are
    // refused.
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"com.example.game", true}, {"a..b", true},        {"...", true},
        {"", false},                {".", false},          {"..", false},
        {"a/b", false},             {"a\\b", false},       {"tab\there", false},
        {"del\x7F", false},         {std::string(255, 'x'), true}, {std::string(256, 'x'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(qv_isSafePathComponent(c.name.c_str()) != 0, c.safe) << c.name;
    EXPECT_EQ(qv_isSafePathComponent(nullptr), 0);
}
