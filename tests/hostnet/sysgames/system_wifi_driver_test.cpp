// The system games' Wi-Fi functions and local-time fetch over the host's
// real network driver (its simulated access points, its network thread and
// the fake clock) and the substitute web service on loopback, with a real
// Lua game loaded as a system game.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "api/lua/system.h"
#include "game_fixture.h"
#include "net_fixture.h"
#include "service_override_double.h"
#include "substitute_service.h"
#include "base/system_reads.h"
#include "system/settings.h"

namespace {

// Loads a real Lua game as a system game and checks what its Wi-Fi and local-time functions
// answer. A test starts work with run(), whose Lua callbacks write into globals; framesUntil()
// then plays frames until a condition on those globals holds, and eval() reads the result. The
// access points, the service and the access token are in place before the game loads, and TearDown
// stops the network before the base fixture goes.
class SystemWifiDriver : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        tx_system_linkModule();
        qvhost::setNetworkProbeHost("");
        qvhost::setSimulatedAccessPointNames("Alpha", "Bravo", "Cosmo");
        qvtest::setServerOverride("");
        service.install();
        qv_setAccessToken("device-token-1");
        qvtest::setSystemGame(true);
        // install() returns the bundle's path on the device, so the disk folder goes in front of
        // it for the move into /System, where the load below looks for it.
        const std::string installed = install("frames", "Probe", "name=Probe\nbundleID=com.test.probe\nqvxversion=30100\n");
        std::filesystem::create_directories(disk.path() + "/System");
        std::filesystem::rename(disk.path() + installed, disk.path() + "/System/Probe.qvx");
        ASSERT_EQ(qv_loadQVX("/System/Probe.qvx", nullptr), 0) << error();
    }

    void TearDown() override
    {
        qv_network_stop();
        GameFixture::TearDown();
        qv_clearRunloopCallbacks();
        qvtest::SubstituteService::uninstall();
        qv_setAccessToken(nullptr);
    }

    // Runs a chunk in the game's state: "" or the error message.
    static std::string run(const std::string& script)
    {
        // A failing load or call leaves its message on the Lua stack. Going back to the remembered
        // top drops it, so repeated runs do not grow the stack.
        const int top = lua_gettop(L);
        std::string out;
        // Either failure leaves its error value at index -1. lua_tostring gives null for a value
        // that is neither a string nor a number, such as a table passed to error().
        if (luaL_loadstring(L, script.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
            out = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "(error object)";
        lua_settop(L, top);
        return out;
    }

    // Runs frames until the Lua condition holds (false after 20 s).
    bool framesUntil(const std::string& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The condition is tested before the first frame, so one that already holds plays none. It
        // must evaluate to the boolean true; the sleep leaves the network thread time to work
        // between frames.
        while (eval(condition) != "true") {
            if (std::chrono::steady_clock::now() > end) return false;
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    qvtest::SubstituteService service;
};

TEST_F(SystemWifiDriver, AScanReportsEachSimulatedAccessPointThenNil)
{
    // A nil cannot be appended to a Lua table, so the closing call is stored as the text 'nil',
    // which the wait below looks for.
    ASSERT_EQ(run("seen = {} quorvane.system.wifi.scan(20, function(ap) "
                  "seen[#seen + 1] = ap and (ap.ssid .. ':' .. ap.rssi .. ':' .. ap.channel .. ':' .. ap.sectype) "
                  "or 'nil' end)"),
              "");
    ASSERT_TRUE(framesUntil("seen[#seen] == 'nil'"));
    EXPECT_EQ(eval("table.concat(seen, ',')"), "Alpha:-74:11:3,Bravo:-88:6:4,Cosmo:-91:4:1,nil");
}

TEST_F(SystemWifiDriver, ConnectingAnswersOnTheMainLoopAndStoresTheNetwork)
{
    ASSERT_EQ(run("got = {} quorvane.system.wifi.connectToSSID('Alpha', 'Alpha', "
                  "function(ok) got[#got + 1] = ok end)"),
              "");
    ASSERT_TRUE(framesUntil("#got == 1"));
    EXPECT_EQ(eval("got[1]"), "true");
    EXPECT_EQ(eval("quorvane.system.wifi.isConnected()"), "true");
    ASSERT_TRUE(framesUntil("quorvane.system.wifi.knownSSIDs()[1] == 'Alpha'"));
    EXPECT_EQ(eval("quorvane.system.wifi.passwordForSSID('Alpha')"), "Alpha");
    // The settings are written out first, as the test reads the file itself and not the values in
    // memory.
    qv_flushSettings();
    std::ifstream in(disk.path() + QV_SETTINGS_PATH);
    const std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(settings.find("Alpha"), std::string::npos) << "the network is stored";
    EXPECT_EQ(settings.find("appass"), std::string::npos) << "its password is not";

    // The global got is kept from the first chunk, so this answer becomes its second entry.
    ASSERT_EQ(run("quorvane.system.wifi.connectToSSID('Bravo', 'wrong', "
                  "function(ok) got[#got + 1] = ok end)"),
              "");
    ASSERT_TRUE(framesUntil("#got == 2"));
    EXPECT_EQ(eval("got[2]"), "false");
}

TEST_F(SystemWifiDriver, APendingScanOfAnEarlierLoadNeverReachesTheNextGame)
{
    // This callback raises an error if it is ever called, which would show in error() at the end.
    ASSERT_EQ(run("quorvane.system.wifi.scan(5, function() error('old game') end)"), "");
    ASSERT_EQ(qv_loadQVX("/System/Probe.qvx", nullptr), 0) << error();
    ASSERT_EQ(run("seen = 0 quorvane.system.wifi.scan(5, function() seen = seen + 1 end)"),
              "");
    // One scan makes four calls: three access points and the closing nil.
    ASSERT_TRUE(framesUntil("seen == 4"));
    // A few more frames give a surplus call the chance to raise the count above 4.
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(eval("seen"), "4") << "only the new game's scan answered";
    EXPECT_EQ(error(), "(none)");
}

TEST_F(SystemWifiDriver, ALocalTimeUpdateFetchesTheTimeZone)
{
    // Starting from 0 means that the -300 below, five hours of 60 minutes west of UTC, has to come
    // from the answer.
    qv_setTimezoneOffset(0);
    ASSERT_EQ(run("quorvane.system.performLocalTimeUpdate()"), "");
    EXPECT_EQ(eval("quorvane.system.getLocalTimeUpdateState()"), "1");
    ASSERT_TRUE(framesUntil("quorvane.system.getLocalTimeUpdateState() == quorvane.system.kQVTimeFetcherIdle"));
    EXPECT_EQ(eval("quorvane.system.getTimezoneOffset()"), "-300");

    // From here on this route answers the time request with status 500, which ends the fetch in
    // the error state.
    service.route("GET", "device/time/", [](const qvtest::RecordedRequest&) { return qvtest::ServiceAnswer{500, "{}"}; });
    ASSERT_EQ(run("quorvane.system.performLocalTimeUpdate()"), "");
    ASSERT_TRUE(framesUntil("quorvane.system.getLocalTimeUpdateState() == quorvane.system.kQVTimeFetcherError"));
    ASSERT_EQ(run("quorvane.system.resetTimeUpdateError()"), "");
    EXPECT_EQ(eval("quorvane.system.getLocalTimeUpdateState()"), "0");
}

}  // namespace
