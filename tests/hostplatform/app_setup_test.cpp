/*
 * Checks how the desktop host starts and stops the runtime: finding the SDK, placing the runtime
 * on its disk, carrying settings into it, routing print and log lines, fixing the number locale
 * and handling quit signals. Most tests share a fixture that redirects the user's folders to a
 * temporary one and collects host log lines in a mutex-guarded vector. Tests that need the runtime
 * build a QuorvaneConfig, call SetupSimulator and pair it with SimulatorWillQuit. Setup that can
 * end the process runs in death tests, so the exit happens in a child.
 */
#include "app_setup.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <wx/config.h>

#include <clocale>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "system/gameload.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "host_filesystem.h"
#include "net/simple_http.h"
#include "net/webservice/core.h"
#include "network_driver.h"
#include "system/access.h"
#include "host_fixture.h"
#include "platform_hooks.h"
#include "sim.h"

namespace {

// Held for each access to hostLines, by the sink and the tests alike, so a line arriving from
// another thread cannot resize the vector during a search.
std::mutex sinkMutex;
std::vector<std::string> hostLines;

void captureHostLine(const std::string& line)
{
    std::lock_guard<std::mutex> guard(sinkMutex);
    hostLines.push_back(line);
}

// Matches whole lines, not substrings. It takes sinkMutex itself, and std::mutex is not recursive,
// so a caller must not already hold it.
bool logged(const std::string& line)
{
    std::lock_guard<std::mutex> guard(sinkMutex);
    for (const std::string& l : hostLines)
        if (l == line) return true;
    return false;
}

// An SDK found through the environment variable, with the user's folders
// and the settings inside the temporary folder.
class AppSetup : public ::testing::Test {
protected:
    // Must stay the first member: the variables below take their values from it. Destruction runs
    // in reverse, so the environment is restored before the folder object goes.
    hosttest::TempDir temp;
    hosttest::ScopedEnv home{"HOME", temp.path()};
    hosttest::ScopedEnv data{"XDG_DATA_HOME", temp / "data"};
    hosttest::ScopedEnv config{"XDG_CONFIG_HOME", temp / "config"};
    hosttest::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    hosttest::ScopedEnv audio{"SDL_AUDIODRIVER", std::string("dummy")};
    // Only the path is set here. Each test makes the Disk folder under it, or leaves it out to
    // exercise the missing case.
    hosttest::ScopedEnv sdk{"QUORVANE_SDK_PATH", temp / "sdk"};

    void SetUp() override
    {
        qvhost::resetPlatformState();
        {
            std::lock_guard<std::mutex> guard(sinkMutex);
            hostLines.clear();
        }
        qvhost::setHostLogSink(captureHostLine);
        qvhost::clearSetupErrors();
        qvhost::SetupSettingsFile();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0);
        // A game an earlier test left running ends before the heap goes.
        (void)qv_loadQVX(nullptr, nullptr);
    }
    void TearDown() override
    {
        SDL_Quit();
        // Set returns the previous config object and hands over its ownership, so it is deleted
        // here, while the temporary folder still exists. Deleting null is harmless if there was
        // none.
        delete wxConfigBase::Set(nullptr);
        qvhost::resetPlatformState();
        setMemoryPoolSize(0);
        setLogMemoryPoolAllocations(0);
    }
};

TEST_F(AppSetup, TheRuntimeStartsOnTheSDKsDisk)
{
    hosttest::makeFolder(temp / "sdk/Disk/Data");
    QuorvaneConfig located(temp / "bin/simulator");
    ASSERT_EQ(located.GetSDKPath().utf8_string(), temp / "sdk");

    EXPECT_TRUE(SetupSimulator(located));
    EXPECT_EQ(std::string(fixpath("/Data/com.example.game/a.txt")), temp / "sdk/Disk/Data/com.example.game/a.txt");
    EXPECT_EQ(std::string(fixpath("/Games")), temp / "sdk/Disk/Games");
    EXPECT_EQ(qv_isSystemGame(), 1);  // the lock screen, no game yet

    // The start-up log callback is installed: errors are collected, every
    // line reaches the host log.
    logToConsole("plain %d", 1);
    logErrorToConsole("broken %s", "thing");
    logErrorToConsole("second");
    // Both errors are kept in call order, each ended by a newline; "plain 1" is absent because it
    // was not logged as an error.
    EXPECT_EQ(qvhost::setupErrors(), L"broken thing\nsecond\n");
    EXPECT_TRUE(logged("plain 1"));
    EXPECT_TRUE(logged("broken thing"));

    SimulatorWillQuit();
    EXPECT_EQ(sim_getFrameBuffer(), nullptr);
}

TEST_F(AppSetup, AMissingDiskIsOnlyLogged)
{
    QuorvaneConfig located(temp / "bin/simulator");
    EXPECT_FALSE(SetupSimulator(located));
    EXPECT_TRUE(logged("Disk path does not exist: " + temp / "sdk/Disk"));
    // A start that returned false is still paired with a quit, so shutdown has to cope with a
    // runtime that found no disk.
    SimulatorWillQuit();

    const qvhost::SDKCheck check = qvhost::checkSDK(located);
    EXPECT_FALSE(check.found);
    EXPECT_EQ(check.caption, "Quorvane SDK Not Found.");
    EXPECT_EQ(check.message, "The Quorvane SDK was not found at:\n\"" + temp / "sdk/Disk" +
                                 "\".\n\nPlease make sure the SDK is configured correctly or reinstall it.");

    // The same config object now passes, so the check looks at the disk again on each call, and an
    // empty Disk folder without Data is enough.
    hosttest::makeFolder(temp / "sdk/Disk");
    EXPECT_TRUE(qvhost::checkSDK(located).found);
}

TEST_F(AppSetup, ThePoolSizeSettingSwitchesTheAllocationLog)
{
    hosttest::makeFolder(temp / "sdk/Disk/Data");
    qvhost::settings::MallocPoolSize.Write(qvhost::settings::kMallocPoolOnSize);
    QuorvaneConfig located(temp / "bin/simulator");
    clearMallocLog();
    EXPECT_TRUE(SetupSimulator(located));
    EXPECT_EQ(memoryPoolSize(), qvhost::settings::kMallocPoolOnSize);
    AllocInstance* records = nullptr;
    void* block = qv_malloc(64);
    // Tested as more than zero, not exactly one, because the log was cleared before the start and
    // may also hold start-up allocations.
    EXPECT_GT(getMemoryPoolAllocs(&records), 0);  // game allocations are logged
    qv_free(block);
    SimulatorWillQuit();

    qvhost::settings::MallocPoolSize.Write(0);
    clearMallocLog();
    EXPECT_TRUE(SetupSimulator(located));
    EXPECT_LE(memoryPoolSize(), 0);
    block = qv_malloc(64);
    // Exactly zero covers the start as well: one allocation logged since clearMallocLog would show
    // up here.
    EXPECT_EQ(getMemoryPoolAllocs(&records), 0);
    qv_free(block);
    SimulatorWillQuit();
    clearMallocLog();
}

TEST_F(AppSetup, TheHeapCeilingSettingReachesTheHeap)
{
    hosttest::makeFolder(temp / "sdk/Disk/Data");
    QuorvaneConfig located(temp / "bin/simulator");
    // An absent, zero or negative setting gives the default of 1 GiB, while positive sizes pass
    // through unchanged. The 6 GiB case needs more than 32 bits: cut to 32 bits it would arrive as
    // 2 GiB.
    struct Case {
        long stored;  // -1: not in the file
        uint64_t ceiling;
    } cases[] = {
        {-1, uint64_t{1} << 30},
        {64L << 20, uint64_t{64} << 20},
        {0, uint64_t{1} << 30},
        {-5, uint64_t{1} << 30},
        {6L << 30, uint64_t{6} << 30},
    };
    for (const Case& c : cases) {
        if (c.stored == -1)
            wxConfigBase::Get()->DeleteEntry(qvhost::settings::GameHeapLimit.name);
        else
            qvhost::settings::GameHeapLimit.Write(c.stored);
        EXPECT_TRUE(SetupSimulator(located));
        EXPECT_EQ(qv_hostHeapLimit(), c.ceiling) << c.stored;
        SimulatorWillQuit();
    }
    // Replaces the 6 GiB left by the last case, so it does not carry over into later tests.
    qv_setHostHeapLimit(0);
}

// At namespace scope so that the hook lambdas can reach them without captures; the test resets
// both before use.
std::vector<std::wstring> printed;
int clears = 0;

TEST_F(AppSetup, PrintReachesTheConsoleWhileItExistsAndStandardOutputOtherwise)
{
    printed.clear();
    clears = 0;
    testing::internal::CaptureStdout();
    printCB("before the window\n", nullptr);
    printCB("no newline", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before the window\nno newline");
    // No hooks are installed yet, so this call must do nothing; the final count of one clear
    // proves it was not remembered.
    clearConsoleCB();
    qvhost::ConsoleHooks hooks;
    hooks.print = [](const std::wstring& text) { printed.push_back(text); };
    hooks.clear = [] { ++clears; };
    qvhost::setConsoleHooks(hooks);
    // UTF-8 bytes C3 BC and C3 9F must arrive as the wide characters U+00FC and U+00DF. The
    // literal is split before "e" because a hex escape would otherwise take that letter as another
    // digit.
    printCB("gr\xC3\xBC\xC3\x9F" "e", nullptr);
    printCB(nullptr, nullptr);
    clearConsoleCB();
    qvhost::setConsoleHooks(qvhost::ConsoleHooks());
    testing::internal::CaptureStdout();
    printCB("after\n", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
    // Comparing the whole vector also shows that the null print added no entry and that the text
    // before and after the hooks stayed out.
    EXPECT_EQ(printed, std::vector<std::wstring>{L"gr\u00FC\u00DFe"});
    EXPECT_EQ(clears, 1);
}

TEST_F(AppSetup, StartupLinesMaskSecretsAndNameTheOverride)
{
    QuorvaneConfig located(temp / "bin/simulator");
    hosttest::LogCapture warnings;
    setVESKServerOverride("staging.example.test");
    qvhost::logStartup(located, qvhost::parseCommandLine({"/games/A.qvx", "access_token=abc", "level=1"}));
    EXPECT_TRUE(logged("SDK: " + temp / "sdk"));
    EXPECT_TRUE(logged("Release: 3.1.1"));
    EXPECT_TRUE(logged("CMD: /games/A.qvx access_token=*** level=1"));
    auto lines = warnings.lines();
    // Fatal on a mismatch, since the lines below index the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 3);
    EXPECT_EQ(lines[0].second, "VESK override in " + qvhost::SettingsFilePath().utf8_string() +
                                   ": staging.example.test");

    // No game given: no command line.
    {
        // The inner scope releases the mutex before logStartup, whose lines come back through
        // captureHostLine; holding it there would deadlock.
        std::lock_guard<std::mutex> guard(sinkMutex);
        hostLines.clear();
    }
    setVESKServerOverride(nullptr);
    qvhost::logStartup(located, qvhost::CommandLine());
    std::lock_guard<std::mutex> guard(sinkMutex);
    EXPECT_EQ(hostLines.size(), 2u);
}

// The web service's host comes from the settings at start-up and again
// whenever one of its keys is written: "/Hosts/Service", replaced by
// "/VESK/override" where set, reaches every host rule; empty turns it off.
TEST_F(AppSetup, TheServiceHostSettingsReachTheRuntimeAtStartAndOnEveryChange)
{
    namespace s = qvhost::settings;
    hosttest::makeFolder(temp / "sdk/Disk/Data");
    QuorvaneConfig located(temp / "bin/simulator");
    EXPECT_STREQ(s::ServiceHost.fallback, "");
    // Written before the start, to cover the initial read; the writes further down happen while
    // the runtime is up and cover the change path.
    s::ServiceHost.Write("api.service.test:8443");
    s::CAFileKey.Write((temp / "extra.pem").c_str());
    ASSERT_TRUE(SetupSimulator(located));
    // The returned string belongs to the caller and is released with qv_free. Null becomes
    // "(null)" so that it cannot pass for an empty host.
    auto server = [] {
        char* text = qv_getVESKServer();
        std::string out = text != nullptr ? text : "(null)";
        qv_free(text);
        return out;
    };
    EXPECT_EQ(server(), "api.service.test:8443");
    EXPECT_EQ(qv_http_isServiceHost("api.service.test:8443"), 1);
    EXPECT_EQ(qv_http_isTrustedHost("api.service.test"), 1);
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "api.service.test", 8443), kAccessAllowed);
    EXPECT_EQ(qvhost::networkCAFile(), temp / "extra.pem");

    s::VESKOverride.Write("staging.service.test");
    EXPECT_EQ(server(), "staging.service.test");
    EXPECT_STREQ(getVESKServerOverride(), "staging.service.test");
    EXPECT_EQ(qv_http_isServiceHost("staging.service.test"), 1);
    // The override takes the configured host's place instead of joining it, so the earlier host
    // loses its standing.
    EXPECT_EQ(qv_http_isServiceHost("api.service.test"), 0);

    s::VESKOverride.Write("");
    s::ServiceHost.Write("");
    s::CAFileKey.Write("");
    EXPECT_EQ(server(), "");
    EXPECT_EQ(qv_http_isTrustedHost("api.service.test"), 0);
    // With the host turned off, the same address and port fall back from allowed to asking.
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "api.service.test", 8443), kAccessAsk);
    EXPECT_EQ(qvhost::networkCAFile(), "");

    // After the runtime stops, writes reach nothing.
    SimulatorWillQuit();
    s::ServiceHost.Write("late.service.test");
    EXPECT_EQ(server(), "");
    s::ServiceHost.Write("");
}

TEST(NumberLocale, NumbersAndCollationAreCAfterTheToolkitStarts)
{
    if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // Confirms the comma first, so the point seen after UseCNumberLocale can only come from that
    // call.
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    UseCNumberLocale();
    EXPECT_STREQ(localeconv()->decimal_point, ".");
    EXPECT_STREQ(setlocale(LC_COLLATE, nullptr), "C");
    EXPECT_STRNE(setlocale(LC_CTYPE, nullptr), "C");  // text stays in the user's locale
    char text[32];
    snprintf(text, sizeof text, "%.2f", 1.5);
    EXPECT_STREQ(text, "1.50");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_ALL, "C");
}

// --- Before the toolkit -----------------------------------------------------------

class CommonSetupDeathTest : public ::testing::Test {
protected:
    hosttest::TempDir temp;
    hosttest::ScopedEnv state{"XDG_STATE_HOME", temp / "state"};
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // threads in the parent do not matter. Fixture setup therefore runs again in the child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CommonSetupDeathTest, WithoutSDLTheProcessEndsWithStatusMinusOne)
{
    hosttest::ScopedEnv audio{"SDL_AUDIODRIVER", std::string("no-such-driver")};
    // An exit status keeps only its low eight bits, so -1 is seen as 255.
    EXPECT_EXIT(CommonSetup(), ::testing::ExitedWithCode(255), "");
}

// A quit signal only lands in the quit pipe; the process goes on until the
// event loop reads it, and then ends with 2 after an interrupt, 0 after
// SIGTERM.
TEST_F(CommonSetupDeathTest, AQuitSignalReachesTheQuitPipeAndSetsTheExitStatus)
{
    hosttest::ScopedEnv audio{"SDL_AUDIODRIVER", std::string("dummy")};
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 2}, {SIGTERM, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // Runs in the child. Codes 90 to 93 differ from both expected statuses, so a failure names
        // the step that went wrong.
        const auto signalAndRead = [&c] {
                CommonSetup();
                if (qvhost::takeQuitSignal() != 0) _exit(90);
                raise(c.signal);
                // In the first case SIGTERM follows SIGINT and the status must remain 2; in the
                // second the order is swapped and it must remain 0.
                raise(c.signal == SIGINT ? SIGTERM : SIGINT);  // a second one: the first is kept
                struct pollfd p = {qvhost::quitSignalFd(), POLLIN, 0};
                if (poll(&p, 1, 1000) != 1) _exit(91);
                if (qvhost::takeQuitSignal() == 0) _exit(92);
                // The first take empties the pipe, so a second one finds nothing, even though two
                // signals were raised.
                if (qvhost::takeQuitSignal() != 0) _exit(93);
                // The status is still known after the signal has been taken. Using _exit skips
                // exit handlers and static destructors in the child.
                _exit(qvhost::quitExitStatus());
        };
        EXPECT_EXIT(signalAndRead(), ::testing::ExitedWithCode(c.status), "");
    }
}

}  // namespace
