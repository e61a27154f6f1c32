/*
 * Tests three start-up helpers of the simulator: splitting command-line parameters into a game
 * path and launch arguments, hiding secret values in log lines, and writing a report when a fatal
 * signal arrives. The crash tests share two globals: sendReports is passed to the crash code as
 * the filter's closure and decides whether an event is kept, and filterCalls counts the filter's
 * runs. options() builds the configuration for the tests that install the handler, and crashInit
 * has to succeed before crashHandle or a raised signal can leave a report in the folder.
 */
#include "startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "system/gameload.h"
#include "host_fixture.h"
#include "platform_hooks.h"

namespace {

// --- Command line ---------------------------------------------------------------

TEST(CommandLine, GamePathAndJoinedLaunchArguments)
{
    struct Case {
        std::vector<std::string> parameters;
        std::string gamePath;
        bool hasArgs;
        std::string args;
    };
    // The first parameter becomes the path unchanged, even when it is a URL. The rest are joined
    // with single spaces, and spaces inside an argument are escaped so that they differ from the
    // separators. A trailing tab is dropped. A single empty argument still sets hasLaunchArgs,
    // with an empty string.
    const Case cases[] = {
        {{}, "", false, ""},
        {{"/games/Foo.qvx"}, "/games/Foo.qvx", false, ""},
        {{"Foo.qvx", "one", "two words", "three"}, "Foo.qvx", true, "one two\\ words three"},
        {{"Foo.qvx", "  lead"}, "Foo.qvx", true, "\\ \\ lead"},
        {{"Foo.qvx", "tail\t"}, "Foo.qvx", true, "tail"},
        // A last space is part of the argument: kept as its escape.
        {{"Foo.qvx", "ends with "}, "Foo.qvx", true, "ends\\ with\\ "},
        {{"Foo.qvx", ""}, "Foo.qvx", true, ""},
        {{"quorvane-simulator://registration?serial=1", "x"}, "quorvane-simulator://registration?serial=1", true, "x"},
    };
    for (const Case& c : cases) {
        qvhost::CommandLine line = qvhost::parseCommandLine(c.parameters);
        EXPECT_EQ(line.gamePath, c.gamePath);
        EXPECT_EQ(line.hasLaunchArgs, c.hasArgs);
        EXPECT_EQ(line.launchArgs, c.args);
    }
}

TEST(CommandLine, LaunchArgumentsReachTheRuntimeOrAreCleared)
{
    qvhost::applyCommandLine({"Foo.qvx", "a b", "c"});
    ASSERT_NE(qv_getLaunchArgs(), nullptr);
    EXPECT_STREQ(qv_getLaunchArgs(), "a\\ b c");
    // The runtime keeps its arguments between calls, so each call has to replace or clear what the
    // one before left. A lone path and an empty list must both give null, not an empty string.
    qvhost::applyCommandLine({"Foo.qvx"});
    EXPECT_EQ(qv_getLaunchArgs(), nullptr);
    qvhost::applyCommandLine({"Foo.qvx", "x"});
    qvhost::applyCommandLine({});
    EXPECT_EQ(qv_getLaunchArgs(), nullptr);
}

TEST(CommandLine, SecretsAreMaskedInTheLogLine)
{
    struct Case {
        std::string text;
        std::string masked;
    };
    // A key counts only as a whole word: token and access_token are masked, mytoken and tokens are
    // not. Upper case matches too, and a value may follow = or :. It ends at & or at an unescaped
    // space, so the escaped space in the sixth case belongs to the secret. An empty value gets no
    // mask.
    const Case cases[] = {
        {"/Users/dev/Game.qvx", "/Users/dev/Game.qvx"},
        {"quorvane-simulator://registration?serial=PDU1-Y0001&access_token=abc123def",
         "quorvane-simulator://registration?serial=PDU1-Y0001&access_token=***"},
        {"x?access_token=abc&serial=2", "x?access_token=***&serial=2"},
        {"TOKEN=s3cr3t level=2", "TOKEN=*** level=2"},
        {"password:hunter2", "password:***"},
        {"token=with\\ space next", "token=*** next"},
        {"mytoken=visible tokens=visible", "mytoken=visible tokens=visible"},
        {"token=", "token="},
    };
    for (const Case& c : cases) EXPECT_EQ(qvhost::maskSecrets(c.text), c.masked) << c.text;

    // The path and the launch arguments can both carry secrets, so the log line has to mask both.
    qvhost::CommandLine line =
        qvhost::parseCommandLine({"quorvane-simulator://registration?access_token=zzz", "token=abc", "level=3"});
    EXPECT_EQ(qvhost::commandLogLine(line),
              "CMD: quorvane-simulator://registration?access_token=*** token=*** level=3");
    EXPECT_EQ(qvhost::veskOverrideLogLine("/home/u/.config/x.ini", "staging.test"),
              "VESK override in /home/u/.config/x.ini: staging.test");
}

// --- Crash reports --------------------------------------------------------------

bool sendReports = true;
int filterCalls = 0;

// Returning the event keeps it, returning null drops it. The verdict is read through the closure
// when the crash is handled, so a test may change sendReports after crashInit.
const qvhost::CrashEvent* testFilter(const qvhost::CrashEvent* event, void*, void* closure)
{
    ++filterCalls;
    EXPECT_EQ(closure, &sendReports);
    return *static_cast<bool*>(closure) ? event : nullptr;
}

qvhost::CrashOptions options(const std::string& folder)
{
    qvhost::CrashOptions o;
    o.reportFolder = folder;
    o.release = qvhost::simulatorRelease();
    o.version = qvhost::kSimulatorVersion;
    o.build = qvhost::kSimulatorBuild;
    o.beforeSend = testFilter;
    o.closure = &sendReports;
    return o;
}

// Counts direct entries of whatever kind. directory_iterator throws when the folder is missing, so
// it must exist even where no report is expected.
size_t filesIn(const std::string& folder)
{
    size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(CrashReports, WrittenOnlyWhenTheFilterKeepsThem)
{
    hosttest::TempDir temp;
    const std::string folder = temp / "state/quorvane-simulator/crash-reports";
    ASSERT_TRUE(qvhost::crashInit(options(folder)));

    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    filterCalls = 0;
    sendReports = false;
    // Calling crashHandle directly takes the report path without a real signal, so the process
    // lives on to check the result. A dropped event still costs one filter call.
    EXPECT_EQ(qvhost::crashHandle(SIGSEGV, reinterpret_cast<void*>(0x10)), "");
    EXPECT_EQ(filterCalls, 1);
    EXPECT_EQ(filesIn(folder), 0u);

    sendReports = true;
    std::string report = qvhost::crashHandle(SIGSEGV, reinterpret_cast<void*>(0x10));
    qvhost::crashClose();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(filterCalls, 2);
    EXPECT_EQ(filesIn(folder), 1u);
    ASSERT_EQ(stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = hosttest::readFile(report);
    EXPECT_NE(text.find("release: quorvane-simulator@3.1.1\n"), std::string::npos);
    EXPECT_NE(text.find("Version: 3.1.1\nBuild: 210171\n"), std::string::npos);
    EXPECT_NE(text.find("signal: 11 (SIGSEGV)\n"), std::string::npos);
    EXPECT_NE(text.find("address: 0x0000000000000010\n"), std::string::npos);
    EXPECT_NE(text.find("stack:\n"), std::string::npos);
}

TEST(CrashReports, AFolderThatCannotBeMadeRefusesInstall)
{
    hosttest::TempDir temp;
    // A regular file stands where a parent folder is needed, so no directory can be created below
    // it.
    hosttest::writeFile(temp / "file", "x");
    EXPECT_FALSE(qvhost::crashInit(options(temp / "file/reports")));
    EXPECT_EQ(qvhost::crashHandle(SIGSEGV, nullptr), "");
}

TEST(CrashReports, DefaultFolderIsPerUser)
{
    {
        hosttest::ScopedEnv state("XDG_STATE_HOME", "/tmp/xdg-state");
        EXPECT_EQ(qvhost::defaultCrashReportFolder(), "/tmp/xdg-state/quorvane-simulator/crash-reports");
    }
    hosttest::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    hosttest::ScopedEnv home("HOME", "/home/dev");
    EXPECT_EQ(qvhost::defaultCrashReportFolder(), "/home/dev/.local/state/quorvane-simulator/crash-reports");
}

void crashWith(const std::string& folder, bool send)
{
    sendReports = send;
    // The exit codes tell a failed install (3) from a signal that did not end the process (4).
    // Either one fails the KilledBySignal check in the parent.
    if (!qvhost::crashInit(options(folder))) _exit(3);
    raise(SIGABRT);
    _exit(4);  // not reached: the handler delivers the signal again
}

TEST(CrashReportsDeathTest, ASignalWritesAReportAndStillEndsTheProcess)
{
    // Forked, so the child writes into the folder this process made.
    GTEST_FLAG_SET(death_test_style, "fast");
    // In the "threadsafe" style the child would run the test again from its start and make its own
    // TempDir, and the parent would then look into a folder without the report.
    for (bool send : {false, true}) {
        hosttest::TempDir temp;
        const std::string folder = temp / "reports";
        EXPECT_EXIT(crashWith(folder, send), ::testing::KilledBySignal(SIGABRT), "");
        ASSERT_TRUE(std::filesystem::exists(folder));
        EXPECT_EQ(filesIn(folder), send ? 1u : 0u);
        if (send) {
            std::string text = hosttest::readFile(std::filesystem::directory_iterator(folder)->path().string());
            EXPECT_NE(text.find("signal: 6 (SIGABRT)\n"), std::string::npos);
        }
    }
}

}  // namespace
