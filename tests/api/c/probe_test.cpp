/*
 * Loads a small probe game through the game loader and checks how the system tables answer it. The
 * tests place the probe with makeProbe and choose its behaviour with the second argument of load,
 * such as "system" or "events". The probe's answers are then read from the log through results or
 * events, or from fixture values such as displayFlip and pauses. A LogCapture has to exist before
 * the load, since the probe already answers during it. Keys and sim_update drive the probe further
 * once it runs.
 */
#include <dlfcn.h>

#include <cstring>

#include "api/c/capi_types.h"
#include "api/gameapi.h"
#include "api/lua/luarun.h"
#include "system/localization.h"
#include "system/settings.h"
#include "gfx/framebuffer.h"
#include "lua/lua.h"
#include "probe_fixture.h"

// Counts pauses across the calls of one test: the failing C update expects 1, the failing function
// called from Lua expects 0.
int ProbeGame::pauses = 0;

namespace {

// --- System, display, file and JSON slots ------------------------------------------

TEST_F(ProbeGame, SystemGroupAnswersThroughTheTables)
{
    // Timezone and language are set before the load because the "system" probe logs its answers
    // while it loads.
    qv_setTimezoneOffset(-300);
    qv_setSystemLanguage(kLanguageJapanese);
    makeProbe("/Games/Probe.qvx", "com.example.probe", 30101);
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", "system"), 0) << (qv_getError() ? qv_getError() : "");
    auto r = results(log);
    ASSERT_EQ(r["group"], "system");
    struct Case {
        const char* name;
        const char* value;
    };
    // Scales divide the 400 x 240 screen, so 8 gives 50 x 30. Dates count seconds from the start
    // of 2000: that leap year has 366 * 86400 = 31622400 seconds, and 01:01:01 adds 3661, which
    // makes 31626061. A date in 1999 lies before the start and gives 0. In sysinfo the second
    // field follows the language and the third is the version given to makeProbe.
    const Case cases[] = {
        {"realloc_null_zero", "null"},
        {"format", "4,42-x"},
        {"slot43", "null"},
        {"timezone", "-18000"},  // minutes times 60
        {"scale_0", "400x240"},
        {"scale_1", "400x240"},
        {"scale_2", "200x120"},
        {"scale_3", "200x120"},  // as 2
        {"scale_4", "100x60"},
        {"scale_8", "50x30"},
        {"date", "2001-01-01 01:01:01 weekday 1"},
        {"date_roundtrip", "31626061"},
        {"date_1999", "0"},
        {"fopen_raw_bit", "hello"},  // bit 0x80 is dropped: the same file opens
        {"fopen_escape", "refused"},
        {"json_null", "0"},
        {"json_sum", "1,42"},
        {"sysinfo", "30101,1,30101,0"},
        {"device", "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(r[c.name], c.value) << c.name;
    EXPECT_TRUE(logged(log, kQVLogError, "json_decodeString: non-NULL value required for argument 'jsonString'"));
    EXPECT_EQ(LCDDisplayState_scale(LCD_currentFrameBuffer()->displayState), 0) << "the probe set scale 1 again";
}

TEST_F(ProbeGame, SystemInformationFollowsALanguageChange)
{
    qv_setSystemLanguage(kLanguageEnglish);
    makeProbe("/Games/Probe.qvx", "com.example.probe", 20000);
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", "system"), 0);
    EXPECT_EQ(results(log)["sysinfo"], "30101,0,20000,0");
    qv_setSystemLanguage(kLanguageJapanese);
    qv_keyPressed('i');
    // Key 'i' makes the probe log sysinfo again. The capture now holds two such lines, and results
    // gives the later one.
    EXPECT_EQ(results(log)["sysinfo"], "30101,1,20000,0");
    qv_setSystemLanguage(kLanguageEnglish);
}

TEST_F(ProbeGame, FlippedDeviceTurnsTheDisplayFlipAround)
{
    struct Case {
        int deviceFlipped;
        uint8_t displayFlip;  // bit 0 x, bit 1 y
    };
    // Turning the device toggles both flip bits: the probe's x flip, 1, becomes 1 ^ 3 = 2, a y
    // flip.
    for (Case c : {Case{0, 1}, Case{1, 2}}) {
        qv_setFlipped(c.deviceFlipped);
        makeProbe("/Games/Probe.qvx", "com.example.probe");
        ASSERT_EQ(load("/Games/Probe.qvx", "flip"), 0);
        EXPECT_EQ(displayFlip, c.displayFlip) << "device flipped " << c.deviceFlipped;
    }
    // Both flips are global settings that outlive the game, so they are put back for the tests
    // that follow.
    qv_setFlipped(0);
    qv_setDisplayFlipped(0, 0);
}

// --- Events --------------------------------------------------------------------------

TEST_F(ProbeGame, EventsArriveInOrder)
{
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    makeProbe("/Games/Other.qvx", "com.example.other");
    {
        hosttest::LogCapture log;
        ASSERT_EQ(load("/Games/Probe.qvx", "events"), 0);
        qv_setGamePausedAndNotify(1);
        qv_setGamePausedAndNotify(0);
        // Event 0 comes first, event 1 follows once Lua is up, and the two pause calls give 4 and
        // 5.
        EXPECT_EQ(events(log),
                  (std::vector<std::string>{"event=0,0", "event=1,0", "event=4,0", "event=5,0"}));
    }
    {
        // An update set during init keeps the game free of Lua: no event 1.
        hosttest::LogCapture log;
        ASSERT_EQ(load("/Games/Other.qvx", "cupdate"), 0);
        EXPECT_EQ(L, nullptr);
        ASSERT_EQ(sim_update(), 1);
        EXPECT_EQ(events(log), (std::vector<std::string>{"event=6,0", "event=0,0", "update"}))
            << "the first game ends, the second starts and runs its own update";
    }
}

// --- System-only slots -------------------------------------------------------------------

TEST_F(ProbeGame, OnlySystemGamesSeeTheDeviceTable)
{
    makeProbe("/System/Probe.qvx", "com.example.sysprobe");
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/System/Probe.qvx", "system"), 0);
    EXPECT_EQ(results(log)["device"], "12");
    // The same probe gets no device table here: the folder it is loaded from decides, /System or
    // /Games.
    ASSERT_EQ(load("/Games/Probe.qvx", "system"), 0);
    EXPECT_EQ(results(log)["device"], "null");
    ASSERT_EQ(load("/System/Probe.qvx", "events"), 0);
    qv_keyPressed('d');
    EXPECT_EQ(results(log)["device"], "set");
}

// --- error ---------------------------------------------------------------------------------

TEST_F(ProbeGame, ErrorInACFunctionCalledFromLuaEndsThatCall)
{
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", "events"), 0);
    ASSERT_NE(L, nullptr);
    auto raise = reinterpret_cast<lua_CFunction>(dlsym(qvhost::loadedCGameLibrary(), "qvprobe_raise"));
    ASSERT_NE(raise, nullptr);
    lua_State* state = L;
    lua_pushcfunction(state, raise);
    lua_setglobal(state, "probeRaise");
    const int top = lua_gettop(state);
    // The error unwinds out of the C function to this protected call, which reports LUA_ERRRUN and
    // leaves the message on top of the stack.
    EXPECT_EQ(lua_callFunction(state, "probeRaise", 0), LUA_ERRRUN);
    // Copied before lua_settop drops the value, since Lua may collect the string once it is off
    // the stack.
    const std::string message = lua_tostring(state, -1) != nullptr ? lua_tostring(state, -1) : "";
    lua_settop(state, top);
    // The two searches pin the run of x at exactly 1023 without fixing what else the message
    // holds.
    EXPECT_NE(message.find(std::string(1023, 'x')), std::string::npos) << message.substr(0, 80);
    EXPECT_EQ(message.find(std::string(1024, 'x')), std::string::npos) << "cut to 1023 characters";
    EXPECT_EQ(results(log).count("raise_returned"), 0u) << "error does not return";
    EXPECT_EQ(pauses, 0);
}

TEST_F(ProbeGame, ErrorInACUpdateLogsAndPauses)
{
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", "updateerror"), 0);
    // A failing update still counts as a frame that ran, so the result stays 1; the log and the
    // pause count carry the error.
    ASSERT_EQ(sim_update(), 1);
    EXPECT_TRUE(logged(log, kQVLogError, "update failed in frame 1"));
    EXPECT_EQ(pauses, 1);
}

// --- Loading and unloading -------------------------------------------------------------------

// Under AddressSanitizer: each load closes the previous library and opens
// the probe again; nothing leaks or is used after its library is gone.
TEST_F(ProbeGame, LoadsUnloadsAndReloadsCleanly)
{
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    // Rounds 0 and 2 run the "system" probe and round 1 the one with its own C update, so both
    // kinds follow each other.
    for (int round = 0; round < 3; ++round) {
        hosttest::LogCapture log;
        ASSERT_EQ(load("/Games/Probe.qvx", round == 1 ? "cupdate" : "system"), 0) << round;
        void* library = qvhost::loadedCGameLibrary();
        ASSERT_NE(library, nullptr);
        ASSERT_EQ(sim_update(), 1);
        (void)qv_loadQVX(nullptr, nullptr);
        // Event 6 is handled by code in the library, so the game is given up with the null load
        // before the library closes.
        qvhost::closeCGameLibrary();
        EXPECT_EQ(qvhost::loadedCGameLibrary(), nullptr);
        EXPECT_EQ(events(log).back(), "event=6,0") << round;
    }
}

}  // namespace
