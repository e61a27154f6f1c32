// A Lua game on the real interpreter talking to the substitute web service
// through the host's real network driver. The game ("webservice" fixture
// bundle) records every callback's arguments as one line in its global
// `heard`; the test thread plays the game thread.
#ifndef QV_TESTS_HOSTNET_LUA_WEB_GAME_FIXTURE_H
#define QV_TESTS_HOSTNET_LUA_WEB_GAME_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "gfx/framebuffer.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua_eval.h"
#include "net_fixture.h"
#include "platform_double.h"
#include "seams_double.h"
#include "service_override_double.h"
#include "substitute_service.h"
#include "system/account.h"
#include "system/buttons.h"
#include "system/gameload.h"
#include "system/quorvane.h"
#include "temp_dir.h"

namespace qvtest {

class WebGameTest : public NetworkFixture {
protected:
    static constexpr int64_t kClock = 1700000000;                  // Unix seconds
    static constexpr int64_t kDeviceClock = kClock - 946684800;    // since 2000
    static constexpr const char* kSerial = "QV01-000001";

    void SetUp() override
    {
        NetworkFixture::SetUp();
        resetSeams();
        useDiskFolder(disk.path());
        setWallClock(kClock);
        LCD_init();
        SoundLib_init();
        qv_loadQVX(nullptr, nullptr);
        setServerOverride("");
        qv_setSerialNumber(kSerial);
        service.install();
        qv_setAccessToken("device-token-1");
        qv_clearPlayerId();
    }
    void TearDown() override
    {
        qv_loadQVX(nullptr, nullptr);
        NetworkFixture::TearDown();
        SubstituteService::uninstall();
        setServerOverride("");
        qv_setAccessToken(nullptr);
        qv_clearPlayerId();
        resetSeams();
    }

    // Loads the recording game under the bundle id, as a system game
    // ("/System/<name>.qvx") or a user game ("/Games/<name>.qvx").
    void loadGame(const std::string& bundleID, bool systemGame = false, const std::string& name = "Web")
    {
        const std::string device = (systemGame ? "/System/" : "/Games/") + name + ".qvx";
        const std::filesystem::path target = disk.path() + device;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::remove_all(target);
        std::filesystem::copy(QV_WEB_GAME, target, std::filesystem::copy_options::recursive);
        std::ofstream(target / "qvxinfo", std::ios::binary | std::ios::trunc)
            << "name=" << name << "\nbundleID=" << bundleID << "\nqvxversion=30100\n";
        setSystemGame(systemGame);
        ASSERT_EQ(qv_loadQVX(device.c_str(), nullptr), 0) << (qv_getError() != nullptr ? qv_getError() : "");
        ASSERT_NE(L, nullptr);
        // The main chunk runs in the first frame.
        frame();
        ASSERT_EQ(eval("type(record)"), "function") << (qv_getError() != nullptr ? qv_getError() : "");
    }

    // Runs a chunk in the game; "" or the error text.
    static std::string run(const std::string& chunk)
    {
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_dostring(L, chunk.c_str()) != LUA_OK) error = lua_tostring(L, -1);
        lua_settop(L, top);
        return error;
    }
    static std::string eval(const std::string& expression) { return evalInGame(expression); }

    // The lines the game's callbacks recorded, in order.
    static std::vector<std::string> heard()
    {
        std::vector<std::string> lines;
        const int count = std::stoi(eval("#heard"));
        for (int i = 1; i <= count; ++i) lines.push_back(eval("heard[" + std::to_string(i) + "]"));
        return lines;
    }
    static size_t heardCount() { return size_t(std::stoi(eval("#heard"))); }
    static bool waitHeard(size_t n) { return waitUntil([&] { return heardCount() >= n; }); }

    // One device frame 33 ms after the last (the run loop runs at its start).
    static void frame()
    {
        advanceMillis(33);
        latchButtonEvents();
        qv_update();
    }

    // Requests to paths under "/api/v2/" that begin with the prefix.
    std::vector<RecordedRequest> requestsTo(const std::string& prefix)
    {
        return service.requestsTo(prefix);
    }

    TempDir disk;
    SubstituteService service{"device-token-1"};
};

}  // namespace qvtest

#endif
