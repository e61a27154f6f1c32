/*
 * Checks serial numbers, the access token and the player id of the account code. Each test begins
 * with reset fakes, an empty account cache and a fresh disk folder, so a value can be traced to
 * what the test itself set or wrote. Tokens are looked at both through the getter and in the fake
 * secure storage, which tells a cached value from a stored one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "system/account.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "platform_double.h"
#include "seams_double.h"

namespace {

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetSeams();
        qv_resetAccountCache();
        qv_clearRunloopCallbacks();
        qvtest::useDiskFolder(disk.path());
        std::filesystem::create_directories(disk / "System/Data");
    }
    void TearDown() override
    {
        qv_resetAccountCache();
        qv_clearRunloopCallbacks();
    }
    void write(const std::string& rel, const std::string& text) { std::ofstream(disk / rel, std::ios::binary) << text; }

    // The getter's string belongs to the caller, so it is copied and then freed. Null becomes
    // "(null)" because a std::string can't be built from a null pointer.
    std::string token()
    {
        char* t = qv_getAccessToken();
        std::string out = t ? t : "(null)";
        qv_free(t);
        return out;
    }

    qvtest::TempDir disk;
};

TEST_F(AccountTest, SerialNumberKeepsTwelveCharacters)
{
    qv_setSerialNumber(nullptr);
    EXPECT_STREQ(qv_getSerialNumber(), "<not set>");
    // Fifteen characters go in and the first twelve come back: QVU1-0012345 stays, XYZ is cut.
    qv_setSerialNumber("QVU1-0012345XYZ");
    EXPECT_STREQ(qv_getSerialNumber(), "QVU1-0012345");
}

TEST_F(AccountTest, SerialNumbersOrderByRegionThenNumber)
{
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"QVUA-0000001", "QVDA-0000001", 1},   // U sorts above D
        {"QVDA-0000001", "QVDA-0000002", -1},
        {"QVXA-0000001", "QVXA-0000001", 0},
        {"bad", "QVDA-0000001", 1},            // malformed sorts above every good one
        {"bad", "also bad", 0},
        {"QVDA+0000001", "QVDA-0000001", 1},   // fifth character must be '-'
    };
    // The comparison must answer exactly 1, 0 or -1, not just a number of the right sign.
    for (const auto& c : cases) EXPECT_EQ(qv_compareSerialNumbers(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST_F(AccountTest, TokenGoesToSecureStorageAndListenersHearOfIt)
{
    qv_setAccessToken("abc123");
    EXPECT_EQ(qvtest::secureEntries().at("account:token"), "abc123");
    EXPECT_TRUE(qv_deviceIsRegistered());
    qv_resetAccountCache();
    EXPECT_EQ(token(), "abc123");  // read back from the store
    callRunloopCallbacks();
    callRunloopCallbacks();
    // No Lua state: the event goes nowhere, and the callback ran once.
    EXPECT_EQ(runloop_call_max, 1u);
}

TEST_F(AccountTest, ClearingTheTokenRebuildsTheGameList)
{
    qv_setAccessToken("abc");
    qv_setAccessToken(nullptr);
    EXPECT_EQ(qvtest::secureEntries().count("account:token"), 0u);
    // Two token changes but one refresh: setting a token leaves the list alone, clearing it
    // rebuilds it.
    EXPECT_EQ(qvtest::gameListRefreshes(), 1);
    EXPECT_FALSE(qv_deviceIsRegistered());
}

TEST_F(AccountTest, LegacyTokenFileMovesIntoTheStore)
{
    write("System/access_token", "legacy-token");
    EXPECT_EQ(token(), "legacy-token");
    EXPECT_EQ(qvtest::secureEntries().at("account:token"), "legacy-token");
    EXPECT_FALSE(std::filesystem::exists(disk / "System/access_token"));
}

TEST_F(AccountTest, LegacyTokenFileStaysWhenTheStoreRefuses)
{
    qvtest::setSecureStorageAvailable(false);
    write("System/access_token", "legacy-token");
    EXPECT_EQ(token(), "legacy-token");
    // The store took no copy, so deleting the file here would lose the token.
    EXPECT_TRUE(std::filesystem::exists(disk / "System/access_token"));
}

TEST_F(AccountTest, PlayerIdComesFromTheCachedAccountInfo)
{
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {"{\"username\":\"alice\",\"x\":1}", "alice"},
        {"{\"username\":42}", nullptr},
        {"{\"username\":\"bob\", broken", "bob"},  // members before the error count
    };
    for (const auto& c : cases) {
        // Without this the second row, which expects null, could still see alice from the first.
        qv_clearPlayerId();
        write("System/Data/cachedAccountInfo.json", c.json);
        qv_loadPlayerId();
        char* id = qv_getPlayerId();
        if (c.expected)
            EXPECT_STREQ(id, c.expected) << c.json;
        else
            EXPECT_EQ(id, nullptr) << c.json;
        qv_free(id);
    }
}

TEST_F(AccountTest, MissingAccountInfoLeavesNoPlayerId)
{
    // SetUp made System/Data but no cachedAccountInfo.json, so it is the file that is missing, not
    // its folder.
    qv_loadPlayerId();
    EXPECT_EQ(qv_getPlayerId(), nullptr);
}

}  // namespace
