// A game loaded by the real loader whose Lua code talks to loopback
// servers through the host's network driver. The test thread is the game
// thread: it runs device frames (and with them the run loop) while it waits
// for what the network thread delivers.
#ifndef QV_TESTS_API_NET_NET_GAME_FIXTURE_H
#define QV_TESTS_API_NET_NET_GAME_FIXTURE_H

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "api/lua/sound_internal.h"
#include "base/runloop.h"
#include "game_fixture.h"
#include "net/tcp.h"
#include "network_driver.h"
#include "platform/network.h"
#include "system/access.h"

class NetGame : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        qvhost::setNetworkProbeHost("");
        qvhost::setNetworkCAFile("");
        // Every frame moves the test clock on by 33 ms: the response
        // time-outs stay out of the way unless a test sets them.
        qv_net_setTimeouts(kLongTimeout, kLongTimeout, kLongTimeout);
        qv_clearAccessControl();
        setAccess(kAccessAllowed);
        load();
    }

    void TearDown() override
    {
        // The loader's steps of the sound bindings around a game's end (this
        // binary links stand-ins for the loader's calls of them).
        txsound::gameEnding();
        qv_loadQVX(nullptr, nullptr);
        txsound::resetModuleState();
        qv_network_stop();
        qv_clearRunloopCallbacks();
        qvhost::setNetworkCAFile("");
        qv_net_setTimeouts(30000, 30000, 30000);
        setAccess(0);
        qv_clearAccessControl();
        GameFixture::TearDown();
    }

    // Loads (or reloads) the game and runs its main chunk.
    void load()
    {
        ASSERT_EQ(qv_loadQVX(install("netgame", "Net").c_str(), nullptr), 0) << error();
        ASSERT_NE(frame(), 0) << error();
    }

    // The stored network decision for every game (kAccessAsk: ask).
    static void setAccess(int decision)
    {
        qvtest::setSystemGame(true);
        qv_setDefaultAccess(decision);
        qvtest::setSystemGame(false);
    }

    // Runs a chunk in the game's state: "" or the error message.
    static std::string run(const std::string& code)
    {
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_dostring(L, code.c_str()) != LUA_OK) out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error)";
        lua_settop(L, top);
        return out;
    }

    // Runs the code from the game's quorvane.update on the next frame.
    void runInUpdate(const std::string& code)
    {
        ASSERT_EQ(run("step = function() " + code + " end"), "");
        frame();
    }

    // Frames until the Lua condition holds (false after the time-out).
    bool frameUntil(const std::string& condition, int seconds = 20)
    {
        return frameUntil([&] { return eval(condition) == "true"; }, seconds);
    }

    bool frameUntil(const std::function<bool()>& condition, int seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // A few frames over some real time, for things that must not happen.
    void idle(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static std::string port(int n) { return std::to_string(n); }

    static constexpr int kLongTimeout = 3600 * 1000;
};

#endif
