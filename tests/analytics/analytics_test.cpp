// Usage signals as the loopback ingest server receives them: the signal's
// fields and payload, the stored user id, the data-connection switch and
// the host setting, and the worker while the server stalls a post.
#include <gtest/gtest.h>
#include <wx/platinfo.h>
#include <wx/intl.h>

#include <chrono>
#include <regex>
#include <thread>

#include "../support/wx_test_main.h"
#include "Analytics.h"
#include "ingest_server.h"
#include "net/random.h"
#include "sdk_config.h"

namespace {

namespace A = QWX::Analytics;
using analyticstest::IngestServer;
using analyticstest::Received;
using Clock = std::chrono::steady_clock;

// Polls every 2 ms and gives up after 10 s without failing the test, so a caller that needs the
// worker to be idle must check the outcome itself.
void WaitIdle(A::TelemetryDeck& deck)
{
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (deck.Busy() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Reads the raw id from the current settings file; an empty string means that none has been stored
// yet.
std::string storedUUID() { return wxConfigBase::Get()->Read(A::userIDKey, "").utf8_string(); }

// Lowercase version 4 form: the third group starts with 4, and the fourth with 8, 9, a or b.
const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Signals through the global client, after Start, as the main window sends them.
class GlobalClient : public ::testing::Test {
protected:
    // The client is global and outlives the fixture, so its worker has to finish before the server
    // and the settings file are destroyed.
    void TearDown() override { WaitIdle(A::telemetryDeck); }
    // Must stay above the server, whose constructor and destructor both write a setting. Members
    // are destroyed in reverse order, so the configuration is still there for the server's last
    // write.
    analyticstest::SettingsFile settings;
    IngestServer server;
};

TEST_F(GlobalClient, TheSignalCarriesTheIdsTheDefaultsAndTheGivenParameters)
{
    A::Start("APP-ID", "3.1.1", "210171");
    // One empty value comes in as a default and one with the call, because both routes must drop
    // empty values from the payload.
    A::telemetryDeck.defaults["emptyDefault"] = "";
    // The given "platform" replaces the default under that key alone;
    // "TelemetryDeck.Device.platform" is still expected to hold the system's own value.
    A::LogEvent("Launch", {{"platform", "given"}, {"Zoom", "2"}, {"emptyGiven", ""}});
    const std::vector<Received> got = server.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    const Received& r = got[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v2/");
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(r.userAgent, "curl/8.7.1");

    const Json::Value& s = r.signal;
    ASSERT_TRUE(s.isObject()) << r.body;
    // The stored id is sent only as its hash, so the test has to hash it as well before comparing.
    EXPECT_EQ(s["clientUser"].asString(), A::TelemetrySHA256(storedUUID()));
    EXPECT_TRUE(std::regex_match(s["sessionID"].asString(), kUUID)) << s["sessionID"].asString();
    EXPECT_EQ(s["appID"].asString(), "APP-ID");
    EXPECT_TRUE(s["isTestMode"].isBool());
    EXPECT_FALSE(s["isTestMode"].asBool());
    EXPECT_EQ(s["type"].asString(), "Launch");
    EXPECT_EQ(s["telemetryClientVersion"].asString(), "Torvex 1.0");

    const wxPlatformInfo& p = wxPlatformInfo::Get();
    const std::string major = std::to_string(p.GetOSMajorVersion());
    const std::string majorMinor = major + "." + std::to_string(p.GetOSMinorVersion());
    const std::string full = majorMinor + "." + std::to_string(p.GetOSMicroVersion());
    const std::string language = wxLocale::GetLanguageName(wxLocale::GetSystemLanguage()).utf8_string();
    // Expected values are computed from the wx calls at run time, so the test holds on whichever
    // system runs it. Many values appear under both a prefixed and a short key.
    const std::pair<const char*, std::string> expected[] = {
        {"TelemetryDeck.Device.architecture", p.GetCpuArchitectureName().utf8_string()},
        {"architecture", p.GetCpuArchitectureName().utf8_string()},
        {"TelemetryDeck.Device.operatingSystem", p.GetOperatingSystemIdName().utf8_string()},
        {"operatingSystem", p.GetOperatingSystemIdName().utf8_string()},
        {"TelemetryDeck.Device.platform", p.GetOperatingSystemFamilyName().utf8_string()},
        {"platform", "given"},
        {"TelemetryDeck.Device.systemMajorVersion", major},
        {"majorSystemVersion", major},
        {"TelemetryDeck.UserPreference.language", language},
        {"TelemetryDeck.RunContext.language", language},
        {"appLanguate", language},
        {"preferredLanguage", language},
        {"TelemetryDeck.AppInfo.version", "3.1.1"},
        {"appVersion", "3.1.1"},
        {"TelemetryDeck.AppInfo.buildNumber", "210171"},
        {"buildNumber", "210171"},
        {"TelemetryDeck.AppInfo.versionAndBuildNumber", "3.1.1(210171)"},
        {"TelemetryDeck.Device.systemMajorMinorVersion", majorMinor},
        {"majorMinorSystemVersion", majorMinor},
        {"TelemetryDeck.Device.systemVersion", full},
        {"systemVersion", full},
        {"Zoom", "2"},
    };
    const Json::Value& payload = s["payload"];
    ASSERT_TRUE(payload.isObject());
    // Counts the entries that should be sent, so that the size check below also catches unexpected
    // keys. With all 22 values known it reaches 22; were the architecture name empty, its two keys
    // would drop out and leave 20.
    size_t present = 0;
    for (const auto& [key, value] : expected) {
        if (value.empty()) {
            EXPECT_FALSE(payload.isMember(key)) << key << " is empty and must be left out";
            continue;
        }
        ++present;
        // The payload is const, so looking up an absent key yields a null value and fails here,
        // without adding the key and upsetting the size check.
        ASSERT_TRUE(payload[key].isString()) << key;
        EXPECT_EQ(payload[key].asString(), value) << key;
    }
    EXPECT_FALSE(payload.isMember("emptyDefault"));
    EXPECT_FALSE(payload.isMember("emptyGiven"));
    EXPECT_EQ(payload.size(), present) << r.body;

    // Members go out in ascending key order, at each level.
    const char* order[] = {"\"appID\"", "\"clientUser\"", "\"isTestMode\"", "\"payload\"", "\"TelemetryDeck.AppInfo",
                           "\"Zoom\"", "\"appLanguate\"", "\"systemVersion\"", "\"sessionID\"",
                           "\"telemetryClientVersion\"", "\"type\""};
    // Zero works as the start because the body opens with the array and object brackets, which
    // puts even the first key past position 0. Uppercase sorts before lowercase in byte order,
    // hence "Zoom" ahead of "appLanguate".
    size_t last = 0;
    for (const char* key : order) {
        const size_t at = r.body.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key << " out of order in " << r.body;
        last = at;
    }
}

TEST_F(GlobalClient, TheFirstStartStoresAUserIdThatTheNextStartSendsAgain)
{
    // Shows that the fixture begins with an empty settings file; otherwise the id checked below
    // might be left over from an earlier run.
    ASSERT_EQ(storedUUID(), "");
    A::Start("APP-ID", "3.1.1", "210171");
    const std::string user = storedUUID();
    EXPECT_TRUE(std::regex_match(user, kUUID)) << user;
    A::LogEvent("first", {});
    // Waits for the first post to arrive before starting again, so got[0] and got[1] are known to
    // belong to the first and second start.
    server.WaitFor(1);

    // A second Start in the same process plays the part of the next launch: the user id is read
    // back, while the session id must be new.
    A::Start("APP-ID", "3.1.1", "210171");
    EXPECT_EQ(storedUUID(), user);
    A::LogEvent("second", {});
    const std::vector<Received> got = server.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    const std::string hash = A::TelemetrySHA256(user);
    // A SHA-256 digest has 32 bytes, each written as two hex digits.
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(got[0].signal["clientUser"].asString(), hash);
    EXPECT_EQ(got[1].signal["clientUser"].asString(), hash);
    EXPECT_NE(got[0].signal["sessionID"].asString(), got[1].signal["sessionID"].asString());
}

TEST_F(GlobalClient, WithDataConnectionsOffOrNoHostNothingIsQueuedOrSent)
{
    A::Start("APP-ID", "3.1.1", "210171");
    wxConfigBase::Get()->Write(A::AnalyticsPrefKeyAllowDataCollection, false);
    A::LogEvent("refused", {});
    // Checked straight after the call: a queued signal would make the client busy, so a refusal
    // shows without waiting on the network.
    EXPECT_FALSE(A::telemetryDeck.Busy());

    wxConfigBase::Get()->Write(A::AnalyticsPrefKeyAllowDataCollection, true);
    A::SetIngestHost("");
    A::LogEvent("nowhere", {});
    EXPECT_FALSE(A::telemetryDeck.Busy());

    // A signal sent afterwards is the only one the server ever sees.
    A::SetIngestHost(server.host());
    A::LogEvent("allowed", {});
    // Waits for idle and not for one arrival, because WaitFor(1) would return at the first post
    // and could miss a refused signal that was sent as well.
    WaitIdle(A::telemetryDeck);
    const std::vector<Received> got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].signal["type"].asString(), "allowed");
}

TEST_F(GlobalClient, TheLaunchSignalCarriesTheWindowsState)
{
    A::Start("APP-ID", "3.1.1", "210171");
    // Only the middle flag is false, so swapping the memory window with either neighbour would
    // show up in the values below.
    A::LogEvent("Launch", A::LaunchParameters(3, true, false, true));
    const std::vector<Received> got = server.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    const Json::Value& payload = got[0].signal["payload"];
    EXPECT_EQ(payload["Zoom"].asString(), "3");
    EXPECT_EQ(payload["Console Visible"].asString(), "Yes");
    EXPECT_EQ(payload["Memory Visible"].asString(), "No");
    EXPECT_EQ(payload["Sampler Visible"].asString(), "Yes");
}

// A post the server does not answer: a client of the test's own.
class StalledServer : public ::testing::Test {
protected:
    // Fills in the ids by hand because Start sets up the global client, and this deck is separate
    // from it.
    void SetUp() override
    {
        deck.userID = "user";
        deck.sessionID = "session";
        deck.appID = "APP-ID";
    }
    // Logs a signal the server holds, and waits until the server has it.
    void Stall()
    {
        // The server picks out the signal type "stall" and holds back its reply to that post.
        deck.LogEvent("stall", {});
        // The server records a post before it starts to hold it, so this returns while the reply
        // is still outstanding. A failed ASSERT leaves only this helper, not the test that called
        // it.
        ASSERT_EQ(server.WaitFor(1).size(), 1u);
    }
    analyticstest::SettingsFile settings;
    IngestServer server;
    // Declared last so that it is destroyed first, while the server and the settings file still
    // exist.
    A::TelemetryDeck deck;
};

TEST_F(StalledServer, ASignalLoggedDuringAStalledPostDoesNotWaitForIt)
{
    Stall();
    const auto before = Clock::now();
    deck.LogEvent("after", {});
    const auto took = Clock::now() - before;
    // The server holds the first post for 10 s unless released (the bound
    // leaves room for a loaded machine and still tells the two apart).
    EXPECT_LT(took, std::chrono::seconds(5));
    // Release sets a lasting flag, so no later post is held either.
    server.Release();
    const std::vector<Received> got = server.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].signal["type"].asString(), "after");
}

TEST_F(StalledServer, StoppingDuringAStalledPostEndsAtOnceAndDropsTheRest)
{
    Stall();
    deck.LogEvent("queued", {});
    const auto before = Clock::now();
    // Called while one post hangs and another waits in the queue; it must neither sit out the
    // server's 10 s hold nor send the queued signal.
    deck.Stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(deck.Busy());
    deck.LogEvent("late", {});
    EXPECT_FALSE(deck.Busy()) << "a stopped client takes no more signals";
    server.Release();
    // Gives a signal that was wrongly kept the time to reach the released server. The one post
    // expected is the stalled one, recorded before Stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(AnalyticsValues, SHA256IsLowercaseHexOfTheBytes)
{
    // The last text is 56 bytes long: with the padding byte and the 8-byte length it needs 65
    // bytes, one more than a 64-byte block, so it exercises the two-block path.
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& [text, hash] : cases) EXPECT_EQ(A::TelemetrySHA256(text), hash) << text;
}

TEST(AnalyticsValues, BucketValues)
{
    // Tests both edges of the lower ranges. The value 4000000000 does not fit a signed 32-bit
    // integer, so it would expose a count that turned negative.
    const std::pair<unsigned, const char*> cases[] = {{0, "0"},      {1, "1-5"},    {5, "1-5"},
                                                      {6, "6-10"},   {10, "6-10"},  {11, "11-15"},
                                                      {15, "11-15"}, {16, "20+"},   {4000000000u, "20+"}};
    for (const auto& [count, bucket] : cases) EXPECT_EQ(A::AnalyticsBucketValue(count), bucket) << count;
}

TEST(AnalyticsValues, UUIDsAreVersion4AndFollowTheSeededSource)
{
    qv_random_seed(42);
    const std::string first = A::NewUUID();
    qv_random_seed(42);
    EXPECT_EQ(A::NewUUID(), first);
    // One match could be luck: with the version and variant digits left random, 1 in 64 would
    // still pass the pattern. Two hundred draws rule that out, and each must also differ from the
    // first.
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = A::NewUUID();
        ASSERT_TRUE(std::regex_match(uuid, kUUID)) << uuid;
        EXPECT_NE(uuid, first);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    qvtest::WxTestRun run;
    // The tests leave the global client started, so it is stopped through this hook as part of
    // ending the run.
    run.beforeEnd = [] { QWX::Analytics::Stop(); };
    return qvtest::runWxTests(argc, argv, run);
}
