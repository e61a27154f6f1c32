// The endpoints when the network has no access point: the fake driver
// refuses every request with -16 as it is queued.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/mem.h"
#include "base/runloop.h"
#include "fake_network.h"
#include "net/service_override_double.h"
#include "net/webservice/core.h"
#include "net/webservice/gamelists.h"
#include "net/webservice/scores.h"
#include "platform_double.h"
#include "system/localtime.h"
#include "temp_dir.h"

namespace {

// The lambdas in these tests capture nothing, so they report through this global. SetUp empties
// it, otherwise lines from one test would show up in the next.
std::vector<std::string> heard;

class NoWiFiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetNetwork();
        qvtest::useDiskFolder(disk.path());
        qvtest::setServerOverride("");
        qv_vesk_setServiceHost("api.vesk.example");
        qvtest::networkAnswers().queueResult = kNetNotConnectedToAP;
        heard.clear();
    }
    void TearDown() override
    {
        qvtest::resetNetwork();
        qv_clearRunloopCallbacks();
        qv_vesk_setServiceHost("");
    }
    // A missing file reads as an empty string, because a stream that failed to open inserts
    // nothing, so a comparison fails instead of throwing.
    std::string read(const std::string& device)
    {
        std::ifstream in(disk.path() + device, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    qvtest::TempDir disk;
};

TEST_F(NoWiFiTest, WaitingScoresStayWithoutAMessage)
{
    std::filesystem::create_directories(disk.path() + "/Scores/com.test.game");
    std::ofstream(disk.path() + "/Scores/com.test.game/A.local", std::ios::binary) << "[\n{\"value\":1,\"posted\":2}\n]";
    qv_addVESKScore(
        "com.test.game", "A", 5,
        [](QVVESKScore* score, const char* message, void*) {
            // Both a null score and a null message are spelled out, so "null|(null)" proves that
            // the callback ran once and was given neither a score nor an error text.
            heard.push_back(std::string(score != nullptr ? "score" : "null") + "|" + (message ? message : "(null)"));
            qv_freeQVVESKScore(score);
        },
        nullptr);
    ASSERT_EQ(heard, std::vector<std::string>{"null|(null)"});
    // The old entry stays first and unchanged, and the new score is appended after it. 946684800
    // is the Unix time of 2000-01-01 00:00:00 UTC, so the expected "posted" value is 946771200,
    // one day later.
    EXPECT_EQ(read("/Scores/com.test.game/A.local"),
              "[\n{\"value\":1,\"posted\":2},\n{\"value\":5,\"posted\":" + std::to_string(946684800 + 86400) + "}\n]");
}

TEST_F(NoWiFiTest, TheScheduleAsksForAWiFiNetwork)
{
    qv_getVESKGameSchedule([](int code, QVVESKGameSchedule* schedule, const char* message) {
        heard.push_back(std::to_string(code) + (schedule != nullptr ? " schedule " : " null ") + (message ? message : ""));
    });
    EXPECT_EQ(heard, std::vector<std::string>{"-16 null Please connect to a WiFi network."});
}

TEST_F(NoWiFiTest, ALocalTimeFetchThatCannotBeQueuedIsAnError)
{
    testing::internal::CaptureStdout();
    // The failure has to show in four places: the return value, the printed line, the callback's
    // false and the stored state. Nothing turns the run loop between the call and the checks, so
    // the callback must already have run when the call returns.
    EXPECT_EQ(qv_fetchLocalTime([](bool success) { heard.push_back(success ? "true" : "false"); }), -16);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR fetching time: -16\n");
    EXPECT_EQ(heard, std::vector<std::string>{"false"});
    EXPECT_EQ(qv_getLocalTimeFetchState(), kLocalTimeError);
}

}  // namespace
