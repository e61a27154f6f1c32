// A Lua game records a second from a real microphone: SDL's disk audio
// driver reads captured samples from a raw file the test writes, the sim_
// layer's output thread hands them to the sound bindings, and the game's
// callback runs from the notification queue while the game reads the
// sample.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/gameapi.h"
#include "api/lua/sound_internal.h"
#include "base/globals.h"
#include "host_fixture.h"
#include "platform_hooks.h"
#include "lua_eval.h"
#include "sim.h"
#include "system/gameload.h"
#include "system/quorvane.h"

namespace {

class SoundMicDisk : public ::testing::Test {
protected:
    hosttest::TempDir home;
    hosttest::ScopedEnv audio{"SDL_AUDIODRIVER", std::string("disk")};
    hosttest::ScopedEnv in{"SDL_DISKAUDIOFILEIN", home / "mic.raw"};
    hosttest::ScopedEnv out{"SDL_DISKAUDIOFILE", home / "speaker.raw"};
    hosttest::ScopedEnv delay{"SDL_DISKAUDIODELAY", std::string("2")};
    hosttest::ScopedEnv homeEnv{"HOME", home.path()};
    hosttest::ScopedEnv dataEnv{"XDG_DATA_HOME", home / "data"};
    hosttest::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};

    void SetUp() override
    {
        // Three seconds of a rising ramp, more than the recording needs.
        std::vector<int16_t> ramp(3 * 44100);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i);
        std::ofstream(home / "mic.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(ramp.data()), std::streamsize(ramp.size() * 2));

        qvhost::resetPlatformState();
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        const std::string disk = home / "Disk";
        hosttest::makeFolder(disk + "/Data");
        hosttest::makeFolder(disk + "/System");
        sim_setDiskPath(disk.c_str());
        sim_setDataPath((disk + "/Data").c_str());
        (void)qv_loadQVX(nullptr, nullptr);
        sim_init();
        qv_setLocked(0);
        qvxversion = 30000;
        char* error = nullptr;
        L = lua_init(&error);
        ASSERT_NE(L, nullptr) << (error ? error : "");
        gameHasLua = 1;
    }

    void TearDown() override
    {
        txsound::gameEnding();
        sim_shutdown();
        (void)qv_loadQVX(nullptr, nullptr);
        txsound::resetModuleState();
        SDL_Quit();
        qvhost::resetPlatformState();
    }

    static std::string eval(const std::string& expression) { return qvtest::evalInGame(expression); }
};

TEST_F(SoundMicDisk, ASecondRecordedFromTheDiskDriverFillsTheSampleAndCallsBackOnce)
{
    ASSERT_EQ(eval("(function() s = quorvane.sound.sample.new(1, quorvane.sound.kFormat16bitMono) calls = 0 "
                   "return quorvane.sound.micinput.recordToSample(s, function(x) calls = calls + 1 got = x end) "
                   "end)()"),
              "true");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (eval("calls") == "0" && std::chrono::steady_clock::now() < until) {
        // The game's frames: it reads the sample while it fills.
        EXPECT_EQ(eval("select(2, s:getLength())"), "1.0");
        EXPECT_EQ(txsound::processNotifications(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(eval("calls"), "1");
    EXPECT_EQ(eval("got == s"), "true");
    EXPECT_EQ(eval("s:getLength()"), "1.0");

    lua_getglobal(L, "s");
    auto* sample = static_cast<AudioSample*>(static_cast<LuaObject*>(lua_touserdata(L, -1))->ptr);
    lua_pop(L, 1);
    ASSERT_EQ(sample->length, 88200u);
    // The captured samples arrive in order: a stretch of the ramp.
    const auto* frames = reinterpret_cast<const int16_t*>(AudioSample_dataPointer(sample));
    int breaks = 0;
    for (int i = 1; i < 44100; ++i) breaks += frames[i] != int16_t(frames[i - 1] + 1) ? 1 : 0;
    EXPECT_EQ(breaks, 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(txsound::processNotifications(), 0);
    EXPECT_EQ(eval("calls"), "1");
}

}  // namespace
