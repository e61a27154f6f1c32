// A headless runtime with the real interpreter and game API: a disk in a
// temp folder, bundles made by qvxbuild at build time copied onto it, and a
// frame step with scripted input.
#ifndef QV_TESTS_API_GAME_FIXTURE_H
#define QV_TESTS_API_GAME_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/audio.h"
#include "system/buttons.h"
#include "api/datafile.h"
#include "system/gameload.h"
#include "api/lifecycle_hooks.h"
#include "system/quorvane.h"
#include "gfx/framebuffer.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua_eval.h"
#include "platform_double.h"
#include "seams_double.h"

class GameFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetSeams();
        qvtest::useDiskFolder(disk.path());
        qvtest::setSystemGame(false);
        LCD_init();
        SoundLib_init();
        qv_loadQVX(nullptr, nullptr);
        qv_setMessageForYieldError(nullptr);
    }

    void TearDown() override
    {
        qv_loadQVX(nullptr, nullptr);
    }

    // Copies the bundle built from tests/fixtures/games onto the disk as
    // "/Games/<as>.qvx"; a non-empty qvxinfo text replaces its metadata.
    std::string install(const std::string& bundle, const std::string& as, const std::string& qvxinfo = "")
    {
        const std::string device = "/Games/" + as + ".qvx";
        const std::filesystem::path target = disk.path() + device;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::remove_all(target);
        std::filesystem::copy(std::string(QV_GAMES_DIR) + "/" + bundle + ".qvx", target,
                              std::filesystem::copy_options::recursive);
        if (!qvxinfo.empty()) std::ofstream(target / "qvxinfo", std::ios::binary | std::ios::trunc) << qvxinfo;
        return device;
    }

    // One device frame 33 ms after the last.
    int frame()
    {
        qvtest::advanceMillis(33);
        latchButtonEvents();
        return qv_update();
    }

    // The value of a Lua expression in the game's state, as tostring gives it.
    static std::string eval(const std::string& expression) { return qvtest::evalInGame(expression); }

    static std::string error() { return qv_getError() != nullptr ? qv_getError() : "(none)"; }

    qvtest::TempDir disk;
};

#endif
