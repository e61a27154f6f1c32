// A game Lua state made with lua_init over the fake network driver, with
// the game's network access allowed: the driver's steps and the run loop
// are the test's to run (settle).
#ifndef QV_TESTS_API_NETFAKE_LUA_NETFAKE_FIXTURE_H
#define QV_TESTS_API_NETFAKE_LUA_NETFAKE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "api/gameapi.h"
#include "audio/audio.h"
#include "base/globals.h"
#include "base/runloop.h"
#include "fake_network.h"
#include "gfx/framebuffer.h"
#include "lua_eval.h"
#include "platform_double.h"
#include "seams_double.h"
#include "system/access.h"
#include "system/gameload.h"
#include "temp_dir.h"

class LuaNetFakeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetSeams();
        qvtest::resetNetwork();
        qvtest::useDiskFolder(disk.path());
        setAccess(kAccessAllowed);
        LCD_init();
        SoundLib_init();
        qv_loadQVX(nullptr, nullptr);
        // No game file: the state is made here, and no error stops the run loop.
        qv_err = nullptr;
        qvxversion = 30000;
        char* error = nullptr;
        L = lua_init(&error);
        ASSERT_NE(L, nullptr) << (error ? error : "");
        gameHasLua = 1;
    }

    void TearDown() override
    {
        qv_loadQVX(nullptr, nullptr);
        setAccess(0);
        qvtest::resetNetwork();
    }

    static void setAccess(int decision)
    {
        qvtest::setSystemGame(true);
        qv_setDefaultAccess(decision);
        qvtest::setSystemGame(false);
    }

    static std::string run(const std::string& code)
    {
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_dostring(L, code.c_str()) != LUA_OK) out = lua_tostring(L, -1);
        lua_settop(L, top);
        return out;
    }

    static std::string eval(const std::string& expression) { return qvtest::evalInGame(expression); }

    // The driver's steps, then the results they queued for the game.
    static void settle()
    {
        qvtest::runSteps();
        callRunloopCallbacks();
    }

    qvtest::TempDir disk;
};

#endif
