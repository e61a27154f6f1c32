// The system games' modules: quorvane.system (only for system games), its
// settings round trips through the settings file, the Wi-Fi functions over
// the fake driver (scan, connect, the deprecated aliases), the crash-report
// and notification calls, and the global datastore with its raw image
// records.
#include <filesystem>
#include <string>
#include <vector>

#include "api/lua/system.h"
#include "fake_network.h"
#include "lua_files_fixture.h"
#include "screens/systemdialog.h"
#include "system/access.h"
#include "system/settings.h"

namespace {

// Each test starts a small game from /System or /Games, runs Lua chunks in it and compares their
// comma-joined results, or the error text of a chunk that raises, with the expected text. Effects
// outside Lua are read from fakes in qvtest (the LED, switch requests, the Wi-Fi driver) or from
// files on the temporary disk. Asynchronous calls take three steps: the chunk registers a
// callback, finishScan or finishConnect plays the driver's answer, and frame() lets the main loop
// deliver it. Without that frame the callback has not run yet.
class SystemModule : public LuaFilesFixture {
protected:
    void SetUp() override
    {
        LuaFilesFixture::SetUp();
        // The fake driver outlives a single test; the reset lets counters such as connects start
        // from zero.
        qvtest::resetNetwork();
        tx_system_linkModule();
    }

    // The "frames" bundle loaded as a game under "/System/" (a system game)
    // or under "/Games/".
    void startGame(bool system)
    {
        // Set before the load, because the modules a game sees are settled when it is loaded.
        qvtest::setSystemGame(system);
        std::string path = install("frames", "Probe", "name=Probe\nbundleID=com.test.probe\nqvxversion=30100\n");
        if (system) {
            const std::string device = "/System/Probe.qvx";
            std::filesystem::create_directories(disk.path() + "/System");
            std::filesystem::rename(disk.path() + path, disk.path() + device);
            // The load below takes a path as the device sees it; the same file on the host lies
            // under disk.path().
            path = device;
        }
        ASSERT_EQ(qv_loadQVX(path.c_str(), nullptr), 0) << error();
        ASSERT_NE(L, nullptr);
    }

    // What the chunk prints to standard output while it runs, and its
    // results.
    static std::pair<std::string, std::string> resultsAndOutput(const std::string& script)
    {
        // Only one capture of standard output can be active at a time, so each start needs its
        // matching GetCapturedStdout, which also ends the capture.
        testing::internal::CaptureStdout();
        std::string r = results(script);
        return {r, testing::internal::GetCapturedStdout()};
    }
};

TEST_F(SystemModule, OnlySystemGamesHaveTheModulesAndTheGlobalDatastore)
{
    startGame(false);
    // An ordinary game still has quorvane.datastore with its own read; just the global functions
    // are absent.
    EXPECT_EQ(results("return quorvane.system, quorvane.datastore.globalRead, quorvane.datastore.read ~= nil"),
              "nil,nil,true");
    startGame(true);
    EXPECT_EQ(results("return type(quorvane.system), type(quorvane.system.wifi.scan), "
                      "type(quorvane.datastore.globalRead), type(quorvane.datastore.readImageGlobal)"),
              "table,function,function,function");
    // This table counts from 0, not from 1 as Lua lists do: five paths sit at 0 to 4, and index 5
    // is nil.
    EXPECT_EQ(results("local a = quorvane.system.getSystemApps() return a[0], a[1], a[2], a[3], a[4], a[5]"),
              "/System/Launcher.qvx,/System/Setup.qvx,/System/SetupIntro.qvx,/System/Catalog.qvx,"
              "/System/Settings.qvx,nil");
    EXPECT_EQ(results("local s = quorvane.system return s.kAccessAllow, s.kQVFirstLaunchFinished, "
                      "s.kQVFirstLaunchReplayFinished, s.kQVTimeFetcherWiFiError"),
              "2,65535,110,3");
}

TEST_F(SystemModule, SettingsRoundTripThroughTheSettingsFile)
{
    startGame(true);
    // set and get are Lua fragments that use s for quorvane.system; expected is the text that get
    // must return both at once and after the reload.
    struct Case {
        const char* set;
        const char* get;
        const char* expected;
    };
    // The first-launch status is fixed on the desktop: it always reads
    // finished.
    const Case cases[] = {
        {"s.setLanguage(1)", "s.getLanguage()", "1"},
        {"s.setTimezoneOffset(-330)", "s.getTimezoneOffset()", "-330"},
        {"s.setDisplay24HourTime(true)", "s.display24HourTime()", "true"},
        {"s.setUpdateTimeAutomatically(false)", "s.getUpdateTimeAutomatically()", "false"},
        {"s.setTimezoneLocation('Japan', nil, 'Tokyo')", "s.getTimezoneLocation()", "Japan,nil,Tokyo"},
        {"s.setLockScreenStyle(s.kLockScreenWordClock)", "s.getLockScreenStyle()", "2"},
        {"s.setAutoLock(false)", "s.getAutoLock()", "false"},
        {"s.setFirstLaunchStatus(20) s.incrementFirstLaunchStatus()", "s.getFirstLaunchStatus()", "65535"},
        {"s.setVolume(300)", "s.getVolume()", "255"},
        {"s.setSuppressNewGameNotificationLight(true)", "s.getSuppressNewGameNotificationLight()", "true"},
        {"s.setSuppressCatalogUpdateNotificationLight(1)", "s.getSuppressCatalogUpdateNotificationLight()",
         "true"},
        {"s.setMetricsOptOut(1)", "s.getMetricsOptOut()", "1"},
        {"s.setGameSync(false)", "s.getGameSync()", "false"},
        {"s.setDefaultNetworkAccess(s.kAccessAllow)", "s.getDefaultNetworkAccess()", "2"},
        {"s.setDefaultMicAccess(s.kAccessDeny)", "s.getDefaultMicAccess()", "1"},
        {"s.setDefaultHTTPAccess(s.kAccessAllow)", "s.getDefaultHTTPAccess()", "2"},
    };
    // Some rows do not read back what they wrote: volume 300 is limited to 255, and the number 1
    // given to a switch reads as true, while the metrics opt-out stays a number. The last three
    // rows leave the access defaults at 2, 1 and 2, which pack into 2 + 4 + 32 = 38 in the word
    // checked at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(results(std::string("local s = quorvane.system ") + c.set), "");
        EXPECT_EQ(results(std::string("local s = quorvane.system return ") + c.get), c.expected);
    }
    // Not in the table because it is read back through the native getter after the reload.
    EXPECT_EQ(results("quorvane.system.setReduceFlashing(true)"), "");
    // The order matters: the flush writes the file, the reset drops the values in memory, and the
    // load reads them back. Without the reset the second loop would pass on values that never
    // reached the file.
    qv_flushSettings();
    qv_resetSettings();
    qv_loadSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("after the reload: ") + c.get);
        EXPECT_EQ(results(std::string("local s = quorvane.system return ") + c.get), c.expected);
    }
    EXPECT_EQ(qv_getReduceFlashing(), 1);
    // The word keeps the access checks' layout: network in bits 0-1,
    // microphone in bits 2-3, the HTTP default in bits 4-5.
    EXPECT_EQ(qv_getDefaultAccess(), 2 | (1 << 2) | (2 << 4));
}

TEST_F(SystemModule, TheLEDSaturatesAndTheVolumeIsClamped)
{
    startGame(true);
    struct Case {
        const char* args;
        int red, green, blue;
    };
    // A component is scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127, 0.999 gives
    // 254.7 and so 254. Values outside 0 to 1 stop at the ends, even 1e30, which no int could
    // hold, and 0/0, which is not a number, gives 0.
    const Case cases[] = {
        {"1, 0.5, 0", 255, 127, 0},
        {"2, -1, 0/0", 255, 0, 0},
        {"1e30, -1e30, 0.999", 255, 0, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(results(std::string("quorvane.system.setLED(") + c.args + ")"), "");
        EXPECT_EQ(qvtest::ledColour().red, c.red);
        EXPECT_EQ(qvtest::ledColour().green, c.green);
        EXPECT_EQ(qvtest::ledColour().blue, c.blue);
    }
    // The lower end of the range; the settings table covers the upper one with 300.
    EXPECT_EQ(results("quorvane.system.setVolume(-5) return quorvane.system.getVolume()"), "0");
}

TEST_F(SystemModule, SwitchingGamesAndNotifications)
{
    startGame(true);
    // The requests are only recorded here, so the chunk runs on after the first switch and can ask
    // for the second.
    EXPECT_EQ(results("quorvane.system.switchToGame('/Games/A.qvx', 'arg') quorvane.system.switchToLauncher()"), "");
    ASSERT_EQ(qvtest::switchRequests().size(), 2u);
    EXPECT_EQ(qvtest::switchRequests()[0].path, "/Games/A.qvx");
    EXPECT_EQ(qvtest::switchRequests()[0].args, "arg");
    EXPECT_EQ(qvtest::switchRequests()[1].path, "/System/Launcher.qvx");
    // The game that asked for the switch already counts as the previous app, although it is still
    // running.
    EXPECT_EQ(results("return quorvane.system.getPreviousApp()"), "/System/Probe.qvx");
    // With two arguments the second is the one kept. Notifications come back last in, first out,
    // so 9 precedes 7, and an empty store returns no value at all, which select('#') tells apart
    // from nil.
    EXPECT_EQ(results("local s = quorvane.system s.pushNotification('ignored', 7) s.pushNotification(9) "
                      "return s.popNotification(), s.popNotification(), select('#', s.popNotification())"),
              "9,7,0");
    EXPECT_NE(results("quorvane.system.pushNotification()").find("bad argument #1"), std::string::npos);
}

TEST_F(SystemModule, DiskSpaceAndTheSystemDialog)
{
    startGame(true);
    // The test disk has 8 GiB with 3 GiB free.
    EXPECT_EQ(results("local free, total = quorvane.system.getFreeDiskSpace() "
                      "return free / 2^30, total / 2^30, quorvane.system.getTotalDiskSpace() / 2^30"),
              "3.0,8.0,8.0");
    // The call returns no value and does not wait for the dialog, which is looked for after the
    // next frame.
    EXPECT_EQ(results("local g = quorvane.graphics "
                      "return select('#', quorvane.system.showSystemDialog('Title', 'Body text', g.image.new(8, 8)))"),
              "0");
    frame();
    EXPECT_TRUE(qv_systemDialogIsRunning());
    // A std::string cannot be built from a null pointer, so an absent line becomes "" and fails
    // the comparison instead of crashing.
    EXPECT_EQ(std::string(qv_systemDialogLine(0) != nullptr ? qv_systemDialogLine(0) : ""), "Body text");
    EXPECT_NE(results("quorvane.system.showSystemDialog('Title', 'Body', {})").find("error"), std::string::npos)
        << "a title image that is not an image is refused";
}

TEST_F(SystemModule, ACrashReportCallbackRunsOnceOnTheNextFrame)
{
    startGame(true);
    ASSERT_EQ(results("calls = {} quorvane.system.collectCrashReport(function(ok) calls[#calls + 1] = ok end)"),
              "");
    EXPECT_EQ(results("return #calls"), "0") << "not before the next frame";
    // Two frames, so that a callback left registered would run again and raise the count to 2.
    frame();
    frame();
    EXPECT_EQ(results("return #calls, calls[1]"), "1,true");

    // An error becomes the runtime error, and the reference is released: a
    // weak table then loses the function.
    ASSERT_EQ(results("weak = setmetatable({}, {__mode = 'v'}) local f = function() error('report failed') end "
                      "weak[1] = f quorvane.system.collectCrashReport(f)"),
              "");
    frame();
    EXPECT_NE(error().find("report failed"), std::string::npos) << error();
    // The function was a local of a finished chunk, so apart from the weak table only the module's
    // reference could keep it alive. An entry that is gone after a full collection proves that
    // this reference was released on the error path too.
    EXPECT_EQ(results("collectgarbage() collectgarbage() return weak[1] == nil"), "true");
}

// --- Wi-Fi --------------------------------------------------------------------------

TEST_F(SystemModule, AScanAsksForAtMostFifteenAndCallsOncePerNetworkThenNil)
{
    startGame(true);
    // The callback turns each network into "ssid:rssi:channel:sectype" and the closing nil into
    // the word 'nil', so that the end of the scan shows up in the list.
    ASSERT_EQ(results("seen = {} quorvane.system.wifi.scan(20, function(ap) "
                      "seen[#seen + 1] = ap and (ap.ssid .. ':' .. ap.rssi .. ':' .. ap.channel .. ':' .. ap.sectype)"
                      " or 'nil' end)"),
              "");
    EXPECT_EQ(qvtest::fakeWifi().lastScanCount, 15);
    // Plays the driver's answer. It only queues the results; the callback waits for the frame
    // below.
    ASSERT_TRUE(qvtest::finishScan({"Alpha", "Bravo"}));
    EXPECT_EQ(results("return #seen"), "0") << "results reach Lua on the main loop only";
    frame();
    // The fake numbers the networks by position: the first gets -40 and channel 1, the second -41
    // and channel 2.
    EXPECT_EQ(results("return table.concat(seen, ',')"), "Alpha:-40:1:2,Bravo:-41:2:2,nil");

    ASSERT_EQ(results("seen = {} quorvane.system.wifi.scan(3, function(ap) seen[#seen + 1] = ap.error end)"), "");
    EXPECT_EQ(qvtest::fakeWifi().lastScanCount, 3);
    // The second argument makes the scan fail. The callback then gets a table with an error field
    // in place of a network.
    ASSERT_TRUE(qvtest::finishScan({}, true));
    frame();
    EXPECT_EQ(results("return table.concat(seen, ',')"), "Wi-Fi Error");
}

TEST_F(SystemModule, ARefusedScanAnswersAtOnce)
{
    startGame(true);
    // Must be set before the scan, because a refusal is answered inside the call itself: r is
    // already filled when the chunk returns, with no frame in between.
    qvtest::networkAnswers().scanResult = -1;
    EXPECT_EQ(results("local r quorvane.system.wifi.scan(5, function(t) r = t.error end) return r"),
              "Please update firmware through Simulator");
}

TEST_F(SystemModule, ASecondScanReplacesThePendingCallback)
{
    startGame(true);
    ASSERT_EQ(results("first, second = 0, 0 local w = quorvane.system.wifi "
                      "w.scan(5, function() first = first + 1 end) w.scan(5, function() second = second + 1 end)"),
              "");
    ASSERT_TRUE(qvtest::finishScan({"Alpha"}));
    frame();
    // The second callback counts 2 for a single network: one call for Alpha and one for the
    // closing nil. The first was replaced before any result came and is not called.
    EXPECT_EQ(results("return first, second"), "0,2");
}

TEST_F(SystemModule, AnErrorInAScanCallbackStopsTheCallsAndBecomesTheRuntimeError)
{
    startGame(true);
    // f is local and otherwise only in the weak table, so the later collection shows whether the
    // module let go of it.
    ASSERT_EQ(results("n = 0 weak = setmetatable({}, {__mode = 'v'}) "
                      "local f = function() n = n + 1 error('scan broke') end weak[1] = f "
                      "quorvane.system.wifi.scan(5, f)"),
              "");
    ASSERT_TRUE(qvtest::finishScan({"Alpha", "Bravo"}));
    frame();
    // Two networks and the closing nil would make three calls; the error in the first one drops
    // the other two.
    EXPECT_EQ(results("return n"), "1");
    EXPECT_NE(error().find("scan broke"), std::string::npos) << error();
    EXPECT_EQ(results("collectgarbage() collectgarbage() return weak[1] == nil"), "true")
        << "the reference is released";
}

TEST_F(SystemModule, OneConnectAtATimeAndDisconnectDropsThePendingCallback)
{
    startGame(true);
    ASSERT_EQ(results("got = {} local w = quorvane.system.wifi "
                      "w.connectToSSID('Home', 'secret', function(ok) got[#got + 1] = 'first:' .. tostring(ok) end) "
                      "w.connectToSSID('Other', 'x', function(ok) got[#got + 1] = 'second' end)"),
              "");
    EXPECT_EQ(qvtest::fakeWifi().connects, 1) << "the second attempt does nothing while one is pending";
    EXPECT_EQ(qvtest::fakeWifi().lastSSID, "Home");
    // The fake notes only that a password was passed, not which one.
    EXPECT_TRUE(qvtest::fakeWifi().lastPasswordGiven);
    ASSERT_TRUE(qvtest::finishConnect(1));
    frame();
    EXPECT_EQ(results("return table.concat(got, ',')"), "first:true");

    // A new attempt is accepted here because the first one has been answered and is no longer
    // pending.
    ASSERT_EQ(results("got = {} local w = quorvane.system.wifi "
                      "w.connectToSSID('Home', 'secret', function(ok) got[#got + 1] = 'dropped' end) w.disconnect()"),
              "");
    EXPECT_EQ(qvtest::fakeWifi().disconnects, 1);
    // The driver still answers after the disconnect. That late answer must find no callback to
    // run.
    ASSERT_TRUE(qvtest::finishConnect(0));
    frame();
    EXPECT_EQ(results("return #got"), "0") << "disconnect dropped the callback";
}

TEST_F(SystemModule, DeprecatedAliasesPrintTheirLineAndAnswerAsTheNewFunction)
{
    startGame(true);
    // The old name is called twice and the new one once. The two identical lines expected below
    // show that each use of the old name prints and the new name does not.
    const auto [answer, printed] = resultsAndOutput(
        "return quorvane.system.isWifiConnected() == quorvane.system.wifi.isConnected(), "
        "quorvane.system.isWifiConnected()");
    EXPECT_EQ(answer, "true,true");
    EXPECT_EQ(printed,
              "quorvane.system.isWifiConnected has been deprecated, please use quorvane.system.wifi.isConnected "
              "instead\n"
              "quorvane.system.isWifiConnected has been deprecated, please use quorvane.system.wifi.isConnected "
              "instead\n");
    // The nil callback is accepted, and the count of 4 reaches the driver just as through
    // wifi.scan.
    const auto [none, scanLine] = resultsAndOutput("quorvane.system.scanWifi(4, nil)");
    EXPECT_EQ(scanLine, "quorvane.system.scanWifi has been deprecated, please use quorvane.system.wifi.scan instead\n");
    EXPECT_EQ(qvtest::fakeWifi().lastScanCount, 4);
}

TEST_F(SystemModule, KnownNetworksAndTheirPasswordsComeFromTheSecureStorage)
{
    startGame(true);
    qv_addAccessPoint("Home", "hunter22");
    // A network stored without a password is still a known one, but asking for its password
    // returns no value.
    qv_addAccessPoint("Cafe", nullptr);
    EXPECT_EQ(results("local k = quorvane.system.wifi.knownSSIDs() return #k, k[1], k[2]"), "2,Home,Cafe");
    EXPECT_EQ(results("return quorvane.system.wifi.passwordForSSID('Home')"), "hunter22");
    EXPECT_EQ(results("return select('#', quorvane.system.wifi.passwordForSSID('Cafe'))"), "0");
    // Writes the settings out first, so that the search below looks at a file with the current
    // state.
    qv_flushSettings();
    EXPECT_EQ(readHost(disk.path() + QV_SETTINGS_PATH).find("hunter22"), std::string::npos)
        << "the password is not in the settings file";
    // passwordForSSID is last in the return list, so when it yields no value the list simply ends:
    // "1,Cafe" has no third entry.
    EXPECT_EQ(results("quorvane.system.wifi.removeSSID('Home') local k = quorvane.system.wifi.knownSSIDs() "
                      "return #k, k[1], quorvane.system.wifi.passwordForSSID('Home')"),
              "1,Cafe");
}

// --- Global datastore -----------------------------------------------------------------

TEST_F(SystemModule, GlobalValuesRoundTripInTheDataFolder)
{
    startGame(true);
    // Reading before anything was written gives nil and raises no error.
    EXPECT_EQ(results("return quorvane.datastore.globalRead()"), "nil");
    EXPECT_EQ(results("return quorvane.datastore.globalWrite({a = {1, 2}, s = 'x'})"), "true");
    EXPECT_TRUE(std::filesystem::exists(disk.path() + "/Data/global.json"));
    // The value is first written to a .tmp file that then takes the place of the entry, so none
    // may be left after a success.
    EXPECT_FALSE(std::filesystem::exists(disk.path() + "/Data/global.tmp"));
    EXPECT_EQ(results("local v = quorvane.datastore.globalRead() return v.a[2], v.s"), "2,x");
    // The optional second argument names the entry, global being the default. A bare number is as
    // valid a value as a table.
    EXPECT_EQ(results("quorvane.datastore.globalWrite(5, 'other') return quorvane.datastore.globalRead('other')"),
              "5");
    // JSON cut off in the middle: the read reports it as nil and a message, without raising.
    writeHost(disk.path() + "/Data/broken.json", "{\"a\": ");
    EXPECT_EQ(results("local v, e = quorvane.datastore.globalRead('broken') return v, type(e)"), "nil,string");
}

TEST_F(SystemModule, AFailedGlobalWriteReturnsFalseAndKeepsTheOldEntry)
{
    startGame(true);
    // A directory with content sits where the entry belongs, so the temporary file can be written
    // but cannot take its place.
    std::filesystem::create_directories(disk.path() + "/Data/dir.json/inside");
    EXPECT_EQ(results("return quorvane.datastore.globalWrite({1}, 'dir')"), "false,Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(disk.path() + "/Data/dir.json/inside"));
    // The failure at the last step must also clear away the temporary file.
    EXPECT_FALSE(std::filesystem::exists(disk.path() + "/Data/dir.tmp"));
    // Now the directory occupies the temporary name, so the write already fails at its first step.
    std::filesystem::create_directories(disk.path() + "/Data/blocked.tmp");
    EXPECT_EQ(results("return quorvane.datastore.globalWrite({1}, 'blocked')"), "false,Is a directory");
}

// A width of 13 is no multiple of 8, so a row takes 2 bytes with 3 bits unused, which brings out
// mistakes in row padding. The bar on the left, the diagonal and the masked columns 10 to 12 make
// the picture asymmetric, so mirrored or shifted rows would differ. img is a global; the drawing
// contexts are popped again before the chunk goes on.
constexpr const char* kMakeImage =
    "local g = quorvane.graphics img = g.image.new(13, 5, g.kColorWhite) g.pushContext(img) "
    "g.setColor(g.kColorBlack) g.fillRect(0, 0, 3, 5) g.drawLine(0, 4, 12, 0) g.popContext() "
    "img:addMask(true) g.pushContext(img:getMaskImage()) g.setColor(g.kColorBlack) g.fillRect(10, 0, 3, 5) "
    "g.popContext() ";

// Every pixel and mask value of an image as text.
constexpr const char* kPixels =
    "local function pixels(i) local w, h = i:getSize() local t = {} for y = 0, h - 1 do for x = 0, w - 1 do "
    "t[#t + 1] = tostring(i:sample(x, y)) end end return table.concat(t) end ";

TEST_F(SystemModule, ARawImageWrittenGloballyReadsBackEqual)
{
    startGame(true);
    // pixels is a local function, so it has to be pasted into the same chunk that uses it. Colour
    // and mask are compared separately, as a lost mask could leave the other samples looking
    // right.
    EXPECT_EQ(results(std::string(kMakeImage) + kPixels +
                      "local ok = quorvane.datastore.writeImageGlobal(img, 'shot', 'pics') "
                      "local back = quorvane.datastore.readImageGlobal('shot', 'pics') "
                      "return ok, back ~= nil and pixels(back) == pixels(img), "
                      "pixels(back:getMaskImage()) == pixels(img:getMaskImage())"),
              "true,true,true");
    // The entry is named exactly as given, without an extension, in the folder passed as third
    // argument.
    EXPECT_TRUE(std::filesystem::exists(disk.path() + "/Data/pics/shot"));
    EXPECT_EQ(results(std::string(kMakeImage) + "return quorvane.datastore.writeImageGlobal(img, 'plain'), "
                                                "quorvane.datastore.readImageGlobal('plain') ~= nil"),
              "true,true")
        << "the folder defaults to images";
    EXPECT_TRUE(std::filesystem::exists(disk.path() + "/Data/images/plain"));
}

TEST_F(SystemModule, ADamagedRawImageGivesNoResult)
{
    startGame(true);
    ASSERT_EQ(results(std::string(kMakeImage) + "return quorvane.datastore.writeImageGlobal(img, 'good')"), "true");
    const std::string good = readHost(disk.path() + "/Data/images/good");
    // The edits below touch bytes 0 and 14, so the file must be long enough for both.
    ASSERT_GT(good.size(), 16u);
    std::string wide = good;
    // Rows of 2 bytes hold at most 16 pixels; a width of 255 would need 32 bytes each and read
    // past the data.
    wide[0] = char(0xff);  // width 255 in rows of 2 bytes
    std::string pointers = good;
    // The OR sets two bits and leaves the rest of the byte as it was written, so nothing but the
    // row flags differs from the good file.
    pointers[14] = char(pointers[14] | 0x18);  // rows held by address
    // expected is the number of values readImageGlobal returns: "0" for a refused file, "1" for an
    // image.
    struct Case {
        const char* name;
        std::string bytes;
        const char* expected;
    };
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() - 1), "0"},
        {"header only", good.substr(0, 10), "0"},
        {"too wide", wide, "0"},
        {"pointer flags", pointers, "1"},
        {"missing", "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share the one file name, so the row without bytes has to remove what the
        // previous row wrote.
        if (c.bytes.empty())
            std::filesystem::remove(disk.path() + "/Data/images/case");
        else
            writeHost(disk.path() + "/Data/images/case", c.bytes);
        // Counting the values tells "returns nothing" apart from "returns nil".
        EXPECT_EQ(results("return select('#', quorvane.datastore.readImageGlobal('case'))"), c.expected);
    }
    // The flags were cleared: the image reads its rows from the file.
    writeHost(disk.path() + "/Data/images/case", pointers);
    // Compares with an image drawn afresh in this chunk: the damaged flags must not have changed a
    // single pixel.
    EXPECT_EQ(results(std::string(kPixels) + kMakeImage +
                      "return pixels(quorvane.datastore.readImageGlobal('case')) == pixels(img)"),
              "true");
}

}  // namespace
