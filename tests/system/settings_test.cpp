#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "system/access.h"
#include "base/filesys.h"
#include "system/localization.h"
#include "base/mem.h"
#include "system/settings.h"
#include "platform_double.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // The language and default access are set here besides the general reset, so that a value
    // loaded by one test, such as permissions=9, cannot reach the next. The folder has to be made
    // by hand because an ofstream creates a file but not its directories.
    void SetUp() override
    {
        qvtest::resetPlatform();
        qv_resetSettings();
        qv_setSystemLanguage(kLanguageNotSet);
        qv_setDefaultAccess(0);
        qvtest::useDiskFolder(disk.path());
        std::filesystem::create_directories(disk / "System/Data");
    }
    void TearDown() override { qv_resetSettings(); }

    void writeFile(const std::string& text)
    {
        // The unnamed stream closes at the end of the statement, so the text is on disk before a
        // test calls the load.
        std::ofstream(disk / "System/Data/global.settings", std::ios::binary) << text;
    }
    std::string readFile()
    {
        std::ifstream in(disk / "System/Data/global.settings", std::ios::binary);
        std::stringstream s;
        // A missing file reads as an empty string instead of failing.
        s << in.rdbuf();
        return s.str();
    }

    qvtest::TempDir disk;
};

TEST_F(SettingsTest, MissingFileGivesDefaultsAndWritesEveryLineInOrder)
{
    qv_loadSettings();
    EXPECT_EQ(qv_getVolume(), 162);
    EXPECT_EQ(platform_getVolume(), 162);
    EXPECT_EQ(qv_getLockScreenStyle(), kLockScreenAnalogClock);
    EXPECT_EQ(qv_shouldSyncGames(), 1);
    EXPECT_TRUE(qv_settingsNeedSync());
    qv_flushSettings();
    // Comparing the whole text pins the order and also the absence of optional lines: no username,
    // autolock or apssid line appears until such a value is set.
    EXPECT_EQ(readFile(),
              "volume=162\nfirstLaunchStatus=0\nreduceFlashing=0\nsyncGames=1\nlanguage=en\npermissions=0\n"
              "timezoneOffset=0\n24HourTime=0\nupdateTimeAutomatically=0\nlockscreenstyle=analogClock\n");
    EXPECT_FALSE(qv_settingsNeedSync());
}

TEST_F(SettingsTest, ValuesAreReadAsTheFileHasAlwaysHeldThem)
{
    writeFile(
        "volume=200\nfirstLaunchStatus=55\nlanguage=jpn\ntimezoneOffset=60\ndaylightSavings=1\n"
        "lockscreenstyle=wordClock\nautolock=no\nsuppressNewGameNotificationLight=7\nunknown=1\n"
        "permissions=9\n");  // a line without "=" would run into the next key
    qv_loadSettings();
    EXPECT_EQ(qv_getVolume(), 200);
    EXPECT_EQ(qv_getFirstLaunchStatus(), 65535);
    EXPECT_EQ(qv_getSystemLanguage(), kLanguageJapanese);
    // The daylightSavings flag is folded into the offset, 60 + 60 = 120. The rewritten file must
    // then hold 120 and no flag, or the next load would add the hour again.
    EXPECT_EQ(qv_getTimezoneOffset(), 120);
    EXPECT_EQ(qv_getLockScreenStyle(), kLockScreenWordClock);
    EXPECT_EQ(qv_getAutoLockMode(), kAutoLockNever);
    EXPECT_EQ(qv_getDefaultAccess(), 9);
    EXPECT_FALSE(qv_settingsNeedSync());

    // A load that found its file leaves nothing to sync, so the mark is set by hand to make the
    // flush rewrite the file in its normal spelling: "jpn" becomes "jp" and 7 becomes 1.
    qv_setSettingsNeedsSync();
    qv_flushSettings();
    std::string text = readFile();
    EXPECT_NE(text.find("timezoneOffset=120\n"), std::string::npos);
    EXPECT_EQ(text.find("daylightSavings"), std::string::npos);
    EXPECT_NE(text.find("firstLaunchStatus=65535\n"), std::string::npos);
    EXPECT_NE(text.find("language=jp\n"), std::string::npos);
    EXPECT_NE(text.find("autolock=no\n"), std::string::npos);
    EXPECT_NE(text.find("suppressNewGameNotificationLight=1\n"), std::string::npos);
}

TEST_F(SettingsTest, TextValuesAreMatchedExactly)
{
    // A value that differs in case or is cut short counts as unknown and gives the default,
    // without stopping the lines after it.
    struct Case {
        const char* line;
        int language, lockStyle, autoLock;
    } cases[] = {
        {"language=JP\nlockscreenstyle=Digital\nautolock=No\n", kLanguageEnglish, kLockScreenAnalogClock, kAutoLockDefault},
        {"language=jp\nlockscreenstyle=digitalClock\nautolock=onBattery\n", kLanguageJapanese,
         kLockScreenDigitalClock, kAutoLockOnBattery},
    };
    for (const auto& c : cases) {
        // Without this reset, values from the previous case could pass for the result of this one.
        qv_resetSettings();
        writeFile(c.line);
        qv_loadSettings();
        EXPECT_EQ(qv_getSystemLanguage(), c.language) << c.line;
        EXPECT_EQ(qv_getLockScreenStyle(), c.lockStyle) << c.line;
        EXPECT_EQ(qv_getAutoLockMode(), c.autoLock) << c.line;
    }
}

TEST_F(SettingsTest, LongValuesTheWriterCanWriteSurviveARoundTrip)
{
    std::string city(200, 'c');
    qv_loadSettings();
    qv_setTimezoneCity(city.c_str());
    qv_setUsername("after");
    qv_flushSettings();
    qv_resetSettings();
    qv_loadSettings();
    // Asserted because building a std::string from a null pointer is undefined.
    ASSERT_NE(qv_getTimezoneCity(), nullptr);
    EXPECT_EQ(std::string(qv_getTimezoneCity()), city);
    // Lines after the long one are still read.
    EXPECT_STREQ(qv_getUsername(), "after");
}

TEST_F(SettingsTest, PasswordsGoToSecureStorageAndNeverToTheFile)
{
    // A password line belongs to the apssid line before it, so secret1 is stored for "home" and
    // "work" gets none.
    writeFile("apssid=home\nappass=secret1\napssid=work\n");
    qv_loadSettings();
    EXPECT_TRUE(qv_settingsNeedSync());  // the old password line must go
    EXPECT_EQ(qvtest::secureEntries().at("wifi:home"), "secret1");
    char* pw = qv_getPasswordForSSID("home");
    EXPECT_STREQ(pw, "secret1");
    // The caller owns the returned password and must release it with qv_free.
    qv_free(pw);
    qv_flushSettings();
    EXPECT_EQ(readFile().find("appass"), std::string::npos);
    EXPECT_NE(readFile().find("apssid=home\napssid=work\n"), std::string::npos);
}

TEST_F(SettingsTest, RefusedPasswordLivesInMemoryOnly)
{
    qvtest::setSecureStorageAvailable(false);
    qv_loadSettings();
    // Adding succeeds with 0 even though secure storage refuses the password.
    EXPECT_EQ(qv_addAccessPoint("cafe", "pw"), 0);
    char* pw = qv_getPasswordForSSID("cafe");
    EXPECT_STREQ(pw, "pw");
    qv_free(pw);
    qv_flushSettings();
    EXPECT_EQ(readFile().find("pw\n"), std::string::npos);
}

TEST_F(SettingsTest, AccessPointOrderAndRemovalFlushAtOnce)
{
    qv_loadSettings();
    qv_addAccessPoint("a", "1");
    qv_addAccessPoint("b", "2");
    qv_addAccessPoint("c", "3");
    qv_setFirstAccessPoint(2);
    EXPECT_STREQ(qv_getAccessPointSSID(0), "c");
    EXPECT_STREQ(qv_getAccessPointSSID(1), "a");
    // Moving index 2 to the front turns a, b, c into c, a, b. No flush is called in this test, so
    // the text read here was written by the reordering call itself, and later by the removal.
    EXPECT_NE(readFile().find("apssid=c\napssid=a\napssid=b\n"), std::string::npos);
    qv_removeSSID("a");
    EXPECT_EQ(qv_getAccessPointCount(), 2);
    EXPECT_EQ(qvtest::secureEntries().count("wifi:a"), 0u);
    EXPECT_NE(readFile().find("apssid=c\napssid=b\n"), std::string::npos);
    EXPECT_EQ(qv_getAccessPointSSID(5), nullptr);
}

TEST_F(SettingsTest, AccessPointsWithLongNamesSurviveRepeatedRoundTrips)
{
    // Names that differ only past the length of a short write buffer must
    // stay three entries however often the file is read and written.
    const std::string prefix(246, 'n');
    // The names are 250, 250 and 252 characters long and share their first 246, so cutting them at
    // that length would merge them. The username line last shows that reading stays in step after
    // the long lines.
    writeFile("apssid=" + prefix + "-one\napssid=" + prefix + "-two\napssid=" + prefix + "-three\nusername=u\n");
    for (int round = 0; round < 3; ++round) {
        qv_resetSettings();
        qv_loadSettings();
        ASSERT_EQ(qv_getAccessPointCount(), 3) << "round " << round;
        EXPECT_EQ(std::string(qv_getAccessPointSSID(2)), prefix + "-three");
        EXPECT_STREQ(qv_getUsername(), "u");
        qv_setSettingsNeedsSync();
        qv_flushSettings();
    }
}

TEST_F(SettingsTest, LoadingPrunesPasswordsOfForgottenNetworks)
{
    qv_loadSettings();
    qv_addAccessPoint("kept", "1");
    // Stored directly, so no apssid line names it. The flush writes the line for "kept", which
    // lets the reload tell the two apart.
    secureStorage_storeAccessPoint("gone", "2");
    qv_flushSettings();
    qv_resetSettings();
    qv_loadSettings();
    EXPECT_EQ(qvtest::secureEntries().count("wifi:gone"), 0u);
    EXPECT_EQ(qvtest::secureEntries().count("wifi:kept"), 1u);
}

TEST_F(SettingsTest, SettersMarkChangedOnlyWhenTheyChangeSomething)
{
    writeFile("volume=100\n");
    qv_loadSettings();
    qv_setVolume(100);
    EXPECT_FALSE(qv_settingsNeedSync());
    EXPECT_EQ(platform_getVolume(), 100);
    qv_setReduceFlashing(0);
    qv_setAutoLockMode(0);
    EXPECT_FALSE(qv_settingsNeedSync());
    // 356 is 256 + 100, so the low byte equals the current volume and nothing is marked.
    qv_setVolume(356);  // only the low byte counts
    EXPECT_EQ(qv_getVolume(), 100);
    qv_setVolume(101);
    EXPECT_TRUE(qv_settingsNeedSync());
}

TEST_F(SettingsTest, SeriadeTimeTakesUnixSecondsAndDropsThePast)
{
    qvtest::setWallClock(946684800 + 1000);
    qv_loadSettings();
    // Stored times count from 946684800, and the clock stands at 1000 on that scale. 500 is past
    // and becomes 0, 5000 is kept, and the bare 4000 below is taken as already being on that
    // scale.
    qv_setNextSeriadeGameTime(946684800 + 500);
    EXPECT_EQ(qv_getNextSeriadeGameTime(), 0u);
    qv_setNextSeriadeGameTime(946684800 + 5000);
    EXPECT_EQ(qv_getNextSeriadeGameTime(), 5000u);
    qv_setNextSeriadeGameTime(4000);
    EXPECT_EQ(qv_getNextSeriadeGameTime(), 4000u);
}

TEST_F(SettingsTest, LastDownloadFromTheFileNeedsNoLight)
{
    writeFile("lastGameDownloadPath=/Games/x.qvx\n");
    qv_loadSettings();
    EXPECT_STREQ(qv_getLastGameDownloadPath(), "/Games/x.qvx");
    EXPECT_EQ(qv_getLastGameDownloadNeedsLEDNotification(), 0);
    // The same setting raises the light when it is set while running, unlike a path read from the
    // file.
    qv_setLastGameDownloadPath("/Games/y.qvx");
    EXPECT_EQ(qv_getLastGameDownloadNeedsLEDNotification(), 1);
    qv_setLastGameDownloadPath(nullptr);
    EXPECT_EQ(qv_getLastGameDownloadPath(), nullptr);
}

TEST_F(SettingsTest, UnwritableFileKeepsChangesMarked)
{
    // With its folder gone the file can be neither read nor created. The mark has to outlive the
    // failed flush so that a later one can still save the changes.
    std::filesystem::remove_all(disk / "System/Data");
    qv_loadSettings();
    qv_flushSettings();
    EXPECT_TRUE(qv_settingsNeedSync());
}

}  // namespace
