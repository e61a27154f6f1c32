/*
 * Exercises the hooks between the runtime and the desktop host: clocks, crank and accelerometer,
 * volume, logging, pausing, display, microphone, C game loading, the server override and the Lua
 * lock. Most of this state sits behind free functions and outlives a test, so the shared fixture
 * resets it before and after each test that uses it. Callbacks write into small recorders at
 * namespace scope, and the tests compare what was recorded, and in which order, with what the
 * hooks should have done. The C game tests build on the same fixture, point the root path at a
 * folder and load real shared libraries from it.
 */
#include "platform_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/access.h"
#include "base/filesys.h"
#include "system/quorvane.h"
#include "system/settings.h"
#include "base/util.h"
#include "host_filesystem.h"
#include "host_fixture.h"

namespace {

// Several tests end with a handler, a seam or a sink still installed and leave the clean-up to the
// reset in TearDown. A test that needs a hook to be absent, such as the first display() call,
// depends on this.
class PlatformHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvhost::resetPlatformState();
        // Microphone access depends on this flag, and the microphone test ends with it set to
        // true. Each test therefore starts again as an ordinary game.
        hosttest::setSystemGame(false);
    }
    void TearDown() override { qvhost::resetPlatformState(); }
};

// --- Clocks ------------------------------------------------------------------

TEST_F(PlatformHooks, MillisecondClockStartsAtZeroAndCountsFromFirstRead)
{
    qvhost::resetPlatformState();  // the set-up's game load set the clock
    // The first read fixes the start of the clock, so it gives exactly 0. The 20 ms of sleep must
    // then show in the second read; the upper limit is wide to allow for a busy machine.
    EXPECT_EQ(qv_getCurrentTimeMillis(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t later = qv_getCurrentTimeMillis();
    EXPECT_GE(later, 20u);
    EXPECT_LT(later, 5000u);
}

TEST_F(PlatformHooks, SettingTheMillisecondClockMovesItsStart)
{
    // The value set becomes the current reading and the clock runs on from there. A read right
    // afterwards gives 100000 plus the short time in between, for which the test allows a second.
    qv_setCurrentTimeMillis(100000);
    uint32_t now = qv_getCurrentTimeMillis();
    EXPECT_GE(now, 100000u);
    EXPECT_LT(now, 101000u);
    qv_setCurrentTimeMillis(0);
    EXPECT_LT(qv_getCurrentTimeMillis(), 1000u);
}

TEST_F(PlatformHooks, SettingTheCounterShiftsFrameStartByTheSameStep)
{
    qv_setCounterTime(10.0f);
    framestart = 9.5f;  // half a second before "now" on the counter
    // The step is 2.0 - 10.0 = -8, so framestart goes from 9.5 to 1.5 and the difference to the
    // counter stays 2.0 - 1.5 = 0.5. If only the counter moved, the elapsed time would come out as
    // -7.5.
    qv_setCounterTime(2.0f);
    // The counter stepped back about 8 s; framestart follows, so the frame's
    // elapsed time stays about half a second.
    EXPECT_NEAR(framestart, 1.5f, 0.05f);
    EXPECT_NEAR(qv_getCounterTime(), 2.0f, 0.05f);
    EXPECT_NEAR(qv_getCounterTime() - framestart, 0.5f, 0.05f);

    qv_setCounterTime(0.0f);
    EXPECT_LT(qv_getCounterTime(), 0.05f);
    // Rounding in the stored start must not turn a setting of zero into a slightly negative
    // reading.
    EXPECT_GE(qv_getCounterTime(), 0.0f);
}

TEST_F(PlatformHooks, CounterIgnoresUnrepresentableSettings)
{
    qv_setCounterTime(5.0f);
    framestart = 5.0f;
    // The infinite value is not kept: the counter restarts near 0 instead of staying at 5.
    // framestart takes the same step of -5 and ends near 0 too.
    qv_setCounterTime(__builtin_inff());
    EXPECT_LT(qv_getCounterTime(), 0.05f);
    EXPECT_NEAR(framestart, 0.0f, 0.05f);
}

TEST_F(PlatformHooks, WallClockCountsFromTheDeviceEpoch)
{
    // Starts above the valid range, so the check for less than a million also proves that the call
    // wrote the value.
    uint32_t micros = 1234567;
    int64_t unix = secondsSinceUnixEpoch(nullptr);
    uint32_t device = secondsSinceEpoch(&micros);
    EXPECT_LT(micros, 1000000u);
    // The offset is the Unix time of the start of the year 2000 in UTC. The tolerance of 2 covers
    // a second that ticks over between the two reads.
    EXPECT_NEAR(double(device), double(unix - 946684800), 2.0);

    DateTime gmt;
    getGMTDateAndTime(&gmt);
    time_t t = time(nullptr);
    struct tm expected;
    gmtime_r(&t, &expected);
    // struct tm counts years from 1900 and months from 0, while DateTime holds the full year and
    // months from 1.
    EXPECT_EQ(gmt.year, expected.tm_year + 1900);
    EXPECT_EQ(gmt.month, expected.tm_mon + 1);
}

// --- Crank and accelerometer ------------------------------------------------------

TEST_F(PlatformHooks, CrankReadsZeroWhileDocked)
{
    EXPECT_EQ(crankDocked(), 1);
    // A position set while docked is stored but hidden. Undocking shows the 135 without a second
    // set, and docking again hides it behind 0.
    setCrankPosition(135.0f);
    EXPECT_EQ(crankPosition(), 0.0f);
    setCrankDocked(0);
    EXPECT_EQ(crankDocked(), 0);
    EXPECT_EQ(crankPosition(), 135.0f);
    setCrankDocked(1);
    EXPECT_EQ(crankPosition(), 0.0f);
}

TEST_F(PlatformHooks, AccelerometerReadsFlatUntilStarted)
{
    setAccelerometer(0.25f, -0.5f, 0.75f);
    // The 9s are values that the hook would not give, so each check below also shows that the
    // output was written.
    float x = 9, y = 9, z = 9;
    readAccelerometer(&x, &y, &z);
    EXPECT_EQ(accelerometerIsRunning(), 0);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 1.0f);

    startAccelerometer();
    readAccelerometer(&x, nullptr, &z);  // null outputs are skipped
    EXPECT_EQ(x, 0.25f);
    EXPECT_EQ(z, 0.75f);
    // After a stop the reading goes back to flat, (0, 0, 1), and not to the last values that were
    // set.
    stopAccelerometer();
    readAccelerometer(&x, &y, &z);
    EXPECT_EQ(z, 1.0f);
}

// --- Volume ---------------------------------------------------------------------

TEST_F(PlatformHooks, VolumeReachesTheRuntimeOnceAndTheRoundTripStops)
{
    // Clears the runtime's stored volume but not the platform's own copy. The test uses this
    // difference to see whether a later call was passed on.
    qv_resetSettings();
    EXPECT_EQ(platform_getVolume(), 255);
    platform_setVolume(100);
    EXPECT_EQ(platform_getVolume(), 100);
    EXPECT_EQ(qv_getVolume(), 100);

    // With the volume already stored nothing reaches the runtime.
    qv_resetSettings();
    platform_setVolume(100);
    // A call that was passed on would have put 100 here again. The 0 from the reset shows that the
    // set stopped at the platform's copy.
    EXPECT_EQ(qv_getVolume(), 0);

    // Only the low 8 bits count; the runtime's own setter comes back here.
    platform_setVolume(0x100 + 7);
    // 0x100 + 7 is 263, and its low 8 bits are 7.
    EXPECT_EQ(platform_getVolume(), 7);
    EXPECT_EQ(qv_getVolume(), 7);
    // The opposite direction: the runtime's setter calls the platform, which finds a new value.
    // The round trip has to end there, with both sides at 42, instead of calling back and forth.
    qv_setVolume(42);
    EXPECT_EQ(platform_getVolume(), 42);
    qv_resetSettings();
}

// --- Logging and hooks -------------------------------------------------------------

int pauseCalls = 0;
// -1 stands for no call yet, since the handler is expected to get 1.
int lastPause = -1;
void recordPause(int paused)
{
    ++pauseCalls;
    lastPause = paused;
}

TEST_F(PlatformHooks, LongLogMessageArrivesWhole)
{
    hosttest::LogCapture log;
    std::string body(2000, 'x');
    // A different last character makes a cut at the end visible, not just a wrong length.
    body[1999] = 'E';
    logToConsole("%s", body.c_str());
    logWarningToConsole("w %d", 3);
    logErrorToConsole("e %s", "bad");
    // A null format is accepted and gives no line, so four calls leave three lines.
    logToConsole(nullptr);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, kQVLogPlain);
    EXPECT_EQ(lines[0].second, body);
    EXPECT_EQ(lines[1], std::make_pair(int(kQVLogWarning), std::string("w 3")));
    EXPECT_EQ(lines[2], std::make_pair(int(kQVLogError), std::string("e bad")));
}

TEST_F(PlatformHooks, Utf8TextSurvivesTheWideLogEntry)
{
    hosttest::LogCapture log;
    // The three characters take two, three and four bytes in UTF-8, which covers every multi-byte
    // length on the way to wide text and back.
    QVLogToConsole_(kQVLogInfo, "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAE");
    QVLogToConsole_(kQVLogInfo, "bad \xFF byte");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAE");
    // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose encoding is EF BF BD,
    // and the rest of the line is kept.
    EXPECT_EQ(lines[1].second, "bad \xEF\xBF\xBD byte");
}

std::vector<std::string> sinkLines;
// The sink is handed the line and no context, so it records at namespace scope. The vector
// outlives a test and has to be cleared before use.
void recordSink(const std::string& line) { sinkLines.push_back(line); }

TEST_F(PlatformHooks, LinesGoToTheHostLogWithoutACallback)
{
    sinkLines.clear();
    qvhost::setHostLogSink(recordSink);
    logToConsole("hello %d", 1);
    EXPECT_EQ(sinkLines, std::vector<std::string>{"hello 1"});
    {
        // While the capture exists, lines go to it and not to the host log. The sink therefore
        // still holds one line after the block.
        hosttest::LogCapture log;
        logToConsole("to the console");
        EXPECT_EQ(log.lines().size(), 1u);
    }
    EXPECT_EQ(sinkLines.size(), 1u);
}

TEST_F(PlatformHooks, NullCheckAndShowErrorLogAndPause)
{
    hosttest::LogCapture log;
    pauseCalls = 0;
    lastPause = -1;
    qv_nullCheckFailed("LCDBitmap_fillRect", "bitmap");
    EXPECT_EQ(pauseCalls, 0);  // no hook yet: only logged

    QVSetPauseHandler(recordPause);
    qv_showerror("game said no");
    // The message has a length limit: 3000 characters of name come out as a line of 1023.
    std::string longName(3000, 'f');
    qv_nullCheckFailed(longName.c_str(), "arg");
    QVSetPauseHandler(nullptr);
    // With the handler removed this call does nothing. The count stays at 2, one from qv_showerror
    // and one from the second failed null check.
    QVPauseSimulator(1);

    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(int(kQVLogError),
                                       std::string("LCDBitmap_fillRect: non-NULL value required for argument 'bitmap'")));
    EXPECT_EQ(lines[1], std::make_pair(int(kQVLogError), std::string("game said no")));
    EXPECT_EQ(lines[2].second.size(), 1023u);
    EXPECT_EQ(pauseCalls, 2);
    EXPECT_EQ(lastPause, 1);
}

TEST_F(PlatformHooks, WarningPiecesAreWarningLines)
{
    hosttest::LogCapture log;
    // A last argument of 1 announces that more text follows, as in Lua's warning functions. The
    // pieces are not joined: each one becomes a line at once.
    warningCallback(nullptr, "first ", 1);
    warningCallback(nullptr, "second", 0);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(int(kQVLogWarning), std::string("first ")));
    EXPECT_EQ(lines[1], std::make_pair(int(kQVLogWarning), std::string("second")));
}

int displayYield = -1;
TEST_F(PlatformHooks, DisplayCountsAFrameAndShowsTheScreen)
{
    display();  // no hook: only the frame counter moves
    // A lambda without captures can only reach variables such as displayYield, which is why that
    // one lives outside the test.
    QVSetDisplayScreenHandler([](int yield) { displayYield = yield; });
    // A frame counted after some time has passed gives the counter a rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    display();
    EXPECT_GT(get_fps(), 0.0f);
    EXPECT_EQ(displayYield, 1);
}

TEST_F(PlatformHooks, DesktopStubsGiveFixedAnswers)
{
    EXPECT_FLOAT_EQ(qv_getBatteryVoltage(), 4.2f);
    EXPECT_FLOAT_EQ(qv_getBatteryPercentage(), 100.0f);
    EXPECT_EQ(qv_getChargingStatus(), 0);
    // The values 7 and 8 must survive, because the call writes to neither output. A caller has to
    // initialise both itself.
    int headphone = 7, microphone = 8;
    qv_getHeadphoneState(&headphone, &microphone);
    EXPECT_EQ(headphone, 7);
    EXPECT_EQ(microphone, 8);
}

// --- Microphone ---------------------------------------------------------------------

struct AudioLog {
    std::vector<std::string> calls;
    int samplesSeen = 0;
    // The answer that recordInto gives back; 0 asks the recorder to stop.
    int keepGoing = 1;
};
AudioLog audioLog;

// Stands in for a game's record callback. The context is the AudioLog given at the start of the
// recording, and 12 is what the tests put in the first sample, so a shifted or converted block
// would fail here.
int recordInto(void* context, int16_t* samples, int count)
{
    auto* log = static_cast<AudioLog*>(context);
    log->samplesSeen += count;
    EXPECT_EQ(samples[0], 12);
    return log->keepGoing;
}

// Builds seams that write each call into audioLog in order and answer the access question with the
// given value. The answer is a static because the lambdas capture nothing, so a later call also
// changes the answer of seams built earlier.
qvhost::PlatformSeams audioSeams(int access)
{
    static int decision;
    decision = access;
    qvhost::PlatformSeams seams;
    // The entry shows type, host and port: type 1 with a null host and port 0 becomes "access 1
    // null 0".
    seams.checkAccess = [](int type, const char* host, int port) {
        audioLog.calls.push_back("access " + std::to_string(type) + (host == nullptr ? " null " : " host ") +
                                 std::to_string(port));
        return decision;
    };
    seams.lockAudioCallbacks = [](int lock) { audioLog.calls.push_back(lock ? "lock" : "unlock"); };
    seams.pauseRecord = [](int pause) { audioLog.calls.push_back(pause ? "pause" : "start"); };
    return seams;
}

TEST_F(PlatformHooks, MicrophoneNeedsAllowedAccessUnlessSystemGame)
{
    int16_t block[256] = {12};
    // Both 0 and 1 count as not allowed. The start returns 0, the device is neither locked nor
    // started, and a block delivered by hand afterwards reaches nobody.
    for (int decision : {0, 1}) {
        audioLog = AudioLog();
        qvhost::setPlatformSeams(audioSeams(decision));
        EXPECT_EQ(qv_recordFromMicrophone(recordInto, &audioLog, 3), 0) << decision;
        EXPECT_EQ(audioLog.calls, std::vector<std::string>{"access 1 null 0"});
        qv_recordCallback(block, 256);
        EXPECT_EQ(audioLog.samplesSeen, 0);
    }

    audioLog = AudioLog();
    qvhost::setPlatformSeams(audioSeams(2));
    // A successful start gives back its third argument. The device is started between lock and
    // unlock, so the audio callbacks cannot run during the change.
    EXPECT_EQ(qv_recordFromMicrophone(recordInto, &audioLog, 3), 3);
    EXPECT_EQ(audioLog.calls, (std::vector<std::string>{"access 1 null 0", "lock", "start", "unlock"}));

    // Without a seam the runtime's own permissions decide: "ask" for a new
    // game of a format that asks, allowed once it has the permission.
    audioLog = AudioLog();
    qvhost::setPlatformSeams(qvhost::PlatformSeams());
    // The format version is a global, so it is saved here and put back before the system game
    // case.
    const int32_t format = qvxversion;
    qvxversion = 30100;
    EXPECT_EQ(qv_recordFromMicrophone(recordInto, &audioLog, 4), 0);
    ASSERT_EQ(qv_addPermission(kAccessMicrophone, 1, nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(qv_recordFromMicrophone(recordInto, &audioLog, 4), 4);
    qv_stopRecordingFromMicrophone();
    qv_clearAccessControl();
    qvxversion = format;

    audioLog = AudioLog();
    hosttest::setSystemGame(true);
    qvhost::setPlatformSeams(audioSeams(0));
    EXPECT_EQ(qv_recordFromMicrophone(recordInto, &audioLog, 2), 2);
    // The seam would have refused with 0, but there is no access entry at all: a system game skips
    // the question.
    EXPECT_EQ(audioLog.calls, (std::vector<std::string>{"lock", "start", "unlock"}));
}

TEST_F(PlatformHooks, RecordCallbackReturningZeroStopsRecording)
{
    int16_t block[256] = {12};
    audioLog = AudioLog();
    qvhost::setPlatformSeams(audioSeams(2));
    ASSERT_EQ(qv_recordFromMicrophone(recordInto, &audioLog, 1), 1);
    qv_recordCallback(block, 256);
    EXPECT_EQ(audioLog.samplesSeen, 256);

    audioLog.calls.clear();
    audioLog.keepGoing = 0;
    qv_recordCallback(block, 256);
    // The block for which the callback returns 0 is still delivered in full, 256 + 256 = 512. Only
    // then is the device paused, again inside the lock.
    EXPECT_EQ(audioLog.samplesSeen, 512);
    EXPECT_EQ(audioLog.calls, (std::vector<std::string>{"lock", "pause", "unlock"}));
    qv_recordCallback(block, 256);  // stopped: the callback is gone
    EXPECT_EQ(audioLog.samplesSeen, 512);
}

// --- C game loading -----------------------------------------------------------------

class CGameLoading : public PlatformHooks {
protected:
    // The base resets the platform state, so it has to run before the platform is registered.
    void SetUp() override
    {
        PlatformHooks::SetUp();
        registerPlatform();
        sd_setWorkingPath("/");
    }
    // loadCAPIGame has no parameter for the folder. It looks for the library under the root path,
    // so this must come before each load from another folder.
    void useGameFolder(const std::string& folder)
    {
        qv_setRootPath(folder.c_str());
    }
};

TEST_F(CGameLoading, FolderWithoutLibraryIsALuaGameWithoutLogLine)
{
    hosttest::TempDir game;
    useGameFolder(game.path());
    hosttest::LogCapture log;
    // A marker address that is compared but not read through. It shows that error is left alone
    // when there is no library.
    char* error = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(loadCAPIGame("com.example.lua", "qvex", &error), nullptr);
    EXPECT_EQ(error, reinterpret_cast<char*>(0x1));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(qvhost::loadedCGameLibrary(), nullptr);
}

TEST_F(CGameLoading, ShimIsPreferredOverTheEventHandler)
{
    struct Case {
        const char* variant;
        int initAnswer;  // marker + event 0
    };
    // The fixture libraries answer with a marker plus the event number. Event 6 gives 206 from the
    // shim and 106 from the plain handler, so the sum tells which entry point was picked.
    for (Case c : {Case{"shim", 200}, Case{"plain", 100}}) {
        useGameFolder(std::string(QVEX_FIXTURE_DIR) + "/" + c.variant);
        hosttest::LogCapture log;
        char* error = nullptr;
        QVEventHandler handler = loadCAPIGame("com.example.c", "qvex", &error);
        ASSERT_NE(handler, nullptr) << c.variant;
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(handler(nullptr, 0, 0), c.initAnswer);
        EXPECT_EQ(handler(nullptr, 6, 0), c.initAnswer + 6);
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].second,
                  "Loading C API Library: " + std::string(QVEX_FIXTURE_DIR) + "/" + c.variant + "/qvex.so");
    }
}

TEST_F(CGameLoading, LibraryWithoutHandlerLoadsWithoutCPart)
{
    useGameFolder(std::string(QVEX_FIXTURE_DIR) + "/none");
    hosttest::LogCapture log;
    char* error = nullptr;
    EXPECT_EQ(loadCAPIGame("com.example.c", "qvex", &error), nullptr);
    // A library without an entry point is not a failure: error stays null and the log gets a
    // second line instead.
    EXPECT_EQ(error, nullptr);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].second, "dlsym('eventHandler') returned null");
    EXPECT_NE(qvhost::loadedCGameLibrary(), nullptr);  // stays open
}

TEST_F(CGameLoading, BrokenLibraryReportsTheSystemError)
{
    hosttest::TempDir game;
    // The file exists, so the load gets as far as dlopen and fails there, unlike a folder with no
    // library.
    hosttest::writeFile(game / "qvex.so", "not a library");
    useGameFolder(game.path());
    hosttest::LogCapture log;
    char* error = nullptr;
    EXPECT_EQ(loadCAPIGame("com.example.c", "qvex", &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("qvex.so"), std::string::npos);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].second, "dlopen(" + game.path() + "/qvex.so) failed: " + error);
    // The message belongs to the caller, who releases it with free.
    free(error);
}

TEST_F(CGameLoading, NextLoadClosesThePreviousLibrary)
{
    useGameFolder(std::string(QVEX_FIXTURE_DIR) + "/shim");
    ASSERT_NE(loadCAPIGame("a", "qvex", nullptr), nullptr);
    void* first = qvhost::loadedCGameLibrary();
    ASSERT_NE(first, nullptr);
    hosttest::TempDir lua;
    useGameFolder(lua.path());
    // Even a load that finds no library closes the one before it. Handlers obtained from the first
    // library must not be called after this point.
    EXPECT_EQ(loadCAPIGame("b", "qvex", nullptr), nullptr);
    EXPECT_EQ(qvhost::loadedCGameLibrary(), nullptr);
}

// --- Game switch and server override --------------------------------------------------

TEST_F(PlatformHooks, ServerOverrideIsACopy)
{
    EXPECT_EQ(getVESKServerOverride(), nullptr);
    char server[] = "staging.example.test";
    setVESKServerOverride(server);
    // Changing the caller's buffer after the set must not show in the stored name. A null argument
    // later removes the override.
    server[0] = 'X';
    EXPECT_STREQ(getVESKServerOverride(), "staging.example.test");
    setVESKServerOverride(nullptr);
    EXPECT_EQ(getVESKServerOverride(), nullptr);
}

// --- The Lua lock ---------------------------------------------------------------------

TEST(LuaLock, IsRecursiveAndExcludesOtherThreads)
{
    wx_lua_lock();
    wx_lua_lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        wx_lua_lock();
        entered = true;
        wx_lua_unlock();
    });
    // The sleep gives the other thread time to reach the lock. It can only reveal a lock that lets
    // the thread in; a slow machine cannot make a correct lock fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    wx_lua_unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());  // still held once
    wx_lua_unlock();
    // Joining before the last check makes its result certain instead of a matter of timing.
    other.join();
    EXPECT_TRUE(entered.load());
}

}  // namespace
