/*
 * Runs the runtime through the sim_ layer as the window does: start on a temporary disk, load a C
 * or Lua game, update, render, send input and pull audio. The fixture sets the paths before
 * sim_init and takes everything down in reverse, with the game's library closed last. The C
 * fixture game exports its event list and frame count, which the tests read through dlsym; the Lua
 * bundle reports by printing. The audio tests hold the device lock and call the SDL callbacks
 * themselves, so block counts and leftovers are exact.
 */
#include "sim.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/channel.h"
#include "audio/soundlib.h"
#include "system/buttons.h"
#include "system/gameload.h"
#include "system/quorvane.h"
#include "gfx/framebuffer.h"
#include "host_fixture.h"
#include "platform_hooks.h"

namespace {

namespace fs = std::filesystem;

const std::string kFramesLibrary = std::string(QVEX_FIXTURE_DIR) + "/frames/qvex.so";

// The runtime started through the sim_ layer on a temporary disk, with SDL's
// dummy audio driver and the user's folders inside the temporary folder.
class SimLayer : public ::testing::Test {
protected:
    // The environment variables below take their values from this folder, so it has to be built
    // before them.
    hosttest::TempDir home;
    hosttest::ScopedEnv audio{"SDL_AUDIODRIVER", std::string("dummy")};
    hosttest::ScopedEnv homeEnv{"HOME", home.path()};
    hosttest::ScopedEnv dataEnv{"XDG_DATA_HOME", home / "data"};
    hosttest::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    std::string disk;

    void SetUp() override
    {
        qvhost::resetPlatformState();
        // Launch arguments are global; those of an earlier test must not reach this game.
        qv_setLaunchArgs(nullptr);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        disk = home / "Disk";
        hosttest::makeFolder(disk + "/Data");
        hosttest::makeFolder(disk + "/System");
        sim_setDiskPath(disk.c_str());
        sim_setDataPath((disk + "/Data").c_str());
        // A game an earlier test left running ends before the heap goes.
        (void)qv_loadQVX(nullptr, nullptr);
        sim_init();
    }

    void TearDown() override
    {
        sim_setWillLoadQVXCallback(nullptr);
        sim_setDidLoadQVXCallback(nullptr);
        // Clears every bit of the pause mask. A test that stops halfway would otherwise leave the
        // next one paused.
        ClearPause(~0);
        sim_shutdown();
        // The runtime lets go of the game's handler before its library closes.
        (void)qv_loadQVX(nullptr, nullptr);
        qvhost::closeCGameLibrary();
        SDL_Quit();
        qvhost::resetPlatformState();
    }

    // A C game bundle: metadata and the drawing game's library.
    std::string makeCGame(const std::string& folder, const std::string& bundleID)
    {
        hosttest::makeFolder(folder);
        hosttest::writeFile(folder + "/qvxinfo", "bundleID=" + bundleID + "\nname=Frames\n");
        // Overwriting allows the same bundle folder to be made twice.
        fs::copy_file(kFramesLibrary, folder + "/qvex.so", fs::copy_options::overwrite_existing);
        return folder;
    }

    // Asks the loaded game library for the events it received, at most 64. The function is looked
    // up afresh each time because a game load can replace the library. Without a library or the
    // function the list is empty.
    std::vector<int> gameEvents()
    {
        void* library = qvhost::loadedCGameLibrary();
        if (library == nullptr) return {};
        auto read = reinterpret_cast<int (*)(int*, int)>(dlsym(library, "qvexFramesEvents"));
        if (read == nullptr) return {};
        std::vector<int> events(64);
        events.resize(size_t(read(events.data(), int(events.size()))));
        return events;
    }

    // -1 means that no drawing game is loaded, which keeps that case apart from a game that has
    // drawn 0 frames.
    int framesDrawn()
    {
        void* library = qvhost::loadedCGameLibrary();
        auto drawn = library != nullptr ? reinterpret_cast<int (*)()>(dlsym(library, "qvexFramesDrawn")) : nullptr;
        return drawn != nullptr ? drawn() : -1;
    }

    // Loads the drawing game from the disk and unlocks the device, as the
    // window does after a load.
    void loadFramesGame()
    {
        makeCGame(disk + "/Games/Frames.qvx", "com.example.frames");
        ASSERT_EQ(sim_loadQVXAtPath((disk + "/Games/Frames.qvx").c_str()), 0) << (qv_getError() ? qv_getError() : "");
        qv_setLocked(0);
    }
};

// Compares the 50 bytes that hold a row's 400 pixels at one bit each. Rows start kSimRowBytes
// apart, so bytes beyond the 50 are not looked at.
bool rowIs(const uint8_t* buffer, int row, uint8_t value)
{
    for (int b = 0; b < 50; ++b)
        if (buffer[row * kSimRowBytes + b] != value) return false;
    return true;
}

// --- Frames -----------------------------------------------------------------------

TEST_F(SimLayer, HundredFramesOfACGameReachTheDisplayBuffer)
{
    loadFramesGame();
    // The load was given a path on the host; the runtime sees it relative to the disk folder.
    EXPECT_STREQ(getLoadname(), "/Games/Frames.qvx");
    EXPECT_STREQ(qv_getCurrentGame(), "/Games/Frames.qvx");
    EXPECT_EQ(qv_isSystemGame(), 0);

    std::vector<int> rowsPerFrame;
    for (int frame = 0; frame < 100; ++frame) {
        ASSERT_EQ(sim_update(), 1) << frame;
        // With 0, sim_render handles only the rows that changed and returns how many there were.
        rowsPerFrame.push_back(sim_render(0));
    }
    EXPECT_EQ(framesDrawn(), 100);
    // The first frame paints the whole screen; later ones change only the
    // two bands that moved.
    EXPECT_EQ(rowsPerFrame[0], 240);
    // A moved band of 10 rows changes 20: the old place turns white and the new one black. Frame 1
    // is not checked.
    for (int frame = 2; frame < 100; ++frame) EXPECT_EQ(rowsPerFrame[size_t(frame)], 20) << frame;

    // Frame 99 drew band 99 % 24 = 3: rows 30 to 39 black, the rest white.
    const uint8_t* screen = sim_getFrameBuffer();
    for (int row = 0; row < 240; ++row) EXPECT_TRUE(rowIs(screen, row, row >= 30 && row < 40 ? 0x00 : 0xFF)) << row;

    // Rendering everything gives every row, unchanged.
    EXPECT_EQ(sim_render(1), 240);
    EXPECT_TRUE(rowIs(screen, 35, 0x00));
    EXPECT_TRUE(rowIs(screen, 45, 0xFF));
}

TEST_F(SimLayer, TheCGameGetsItsEvents)
{
    loadFramesGame();
    ASSERT_EQ(sim_update(), 1);
    sim_handleKey('a', 1);
    sim_handleKey('a', 0);
    qv_applicationWillTerminate();
    // init, key pressed and released, terminate
    EXPECT_EQ(gameEvents(), (std::vector<int>{0, 7, 8, 6}));
}

TEST_F(SimLayer, KeysOutsideThePrintableRangeOrWhilePausedAreDropped)
{
    loadFramesGame();
    // Values on both sides of the printable characters, including a negative one and the control
    // codes 13 and 27.
    for (int key : {0, 255, 300, -5, 13, 27}) {
        sim_handleKey(key, 1);
        sim_handleKey(key, 0);
    }
    SetPause(kPauseUser);
    sim_handleKey('b', 1);
    ClearPause(kPauseUser);
    // Only the init event is left. A key that got through would have added a 7 or an 8.
    EXPECT_EQ(gameEvents(), std::vector<int>{0});
}

TEST_F(SimLayer, AGameOutsideTheDiskIsRootedAtItsOwnFolder)
{
    hosttest::TempDir elsewhere;
    const std::string folder = makeCGame(elsewhere / "MyGame.qvx", "com.example.mine");
    // The trailing slash must not end up in the load name, which would otherwise have an empty
    // last part.
    ASSERT_EQ(sim_loadQVXAtPath((folder + "/").c_str()), 0);
    EXPECT_STREQ(getLoadname(), "MyGame.qvx");
    // The game's own folder is the root here, so the path of the running game is just "/".
    EXPECT_STREQ(qv_getCurrentGame(), "/");
    EXPECT_EQ(qv_isSystemGame(), 0);
    qv_setLocked(0);
    ASSERT_EQ(sim_update(), 1);
    EXPECT_EQ(framesDrawn(), 1);
}

std::vector<std::string> printedLines;

// The shutdown ends the game: its Lua state is forgotten and the system
// sounds it set up on the game heap are let go, so a start again (which
// resets the heap) and the next load touch no freed memory.
TEST_F(SimLayer, ShutdownEndsTheGameSoTheNextStartLoadsCleanly)
{
    const std::string game = disk + "/Games/LuaFrames.qvx";
    fs::copy(QV_HOST_LUA_BUNDLE, game, fs::copy_options::recursive);
    // The second round is the real test: it loads a game after a shutdown and a new start have
    // reset the heap that the first game used.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(sim_loadQVXAtPath(game.c_str()), 0) << (qv_getError() ? qv_getError() : "");
        qv_setLocked(0);
        ASSERT_NE(L, nullptr);
        for (int frame = 0; frame < 5; ++frame) ASSERT_EQ(sim_update(), 1) << frame;
        sim_shutdown();
        EXPECT_EQ(L, nullptr);
        EXPECT_EQ(qv_getCurrentGame(), nullptr);
        // Leaves a started layer, both for the next round and for the shutdown in TearDown.
        sim_init();
    }
}

TEST_F(SimLayer, ALuaBundleRunsAHundredFramesThroughTheSimLayer)
{
    printedLines.clear();
    tx_setPrintCallback([](const char* text, void*) { printedLines.push_back(text); }, nullptr);
    hosttest::LogCapture log;
    const std::string game = disk + "/Games/LuaFrames.qvx";
    fs::copy(QV_HOST_LUA_BUNDLE, game, fs::copy_options::recursive);
    ASSERT_EQ(sim_loadQVXAtPath(game.c_str()), 0) << (qv_getError() ? qv_getError() : "");
    qv_setLocked(0);
    // The first frame runs the game's main code; the updates follow, each
    // with the debug layer while the overlay is on (not in frames 30 to 39).
    for (int frame = 0; frame <= 60; ++frame) {
        // Off for exactly ten frames, 30 to 39, which must be absent from the draw count printed
        // at frame 50.
        sim_setEnableDebugOverlay(frame >= 30 && frame < 40 ? 0 : 1);
        ASSERT_EQ(sim_update(), 1) << frame;
    }
    ASSERT_EQ(printedLines.size(), 4u);
    EXPECT_EQ(printedLines[0], "simulator table function function function function\n");
    EXPECT_EQ(printedLines[1], "local file nil\n");
    // Every update had its debug layer (the main code's frame may have had
    // one too), except the ten frames without the overlay.
    int at25 = -1, at50 = -1;
    ASSERT_EQ(sscanf(printedLines[2].c_str(), "frame 25 draws %d", &at25), 1) << printedLines[2];
    ASSERT_EQ(sscanf(printedLines[3].c_str(), "frame 50 draws %d", &at50), 1) << printedLines[3];
    EXPECT_GE(at25, 24);
    EXPECT_LE(at25, 25);
    // 25 updates lie between the two prints and 10 of them had no overlay, so the count grows by
    // 15.
    EXPECT_EQ(at50 - at25, 25 - 10);
    // The debug layer's error is the game's error: the game stops.
    EXPECT_EQ(sim_update(), 0);
    // The print callback outlives the test, so it is removed here.
    tx_setPrintCallback(nullptr, nullptr);
    std::vector<int> levels;
    for (auto& [level, text] : log.lines()) {
        // Other log lines are skipped; only the two kinds of error line are collected.
        if (text.rfind("debugDraw failed: ", 0) != 0 && text.rfind("Update error: ", 0) != 0) continue;
        levels.push_back(level);
        EXPECT_NE(text.find("debug layer broke"), std::string::npos) << text;
    }
    // The failure is logged twice, first at level 3 and then at level 4, and both lines carry the
    // script's own error text.
    EXPECT_EQ(levels, (std::vector<int>{3, 4}));
}

TEST_F(SimLayer, ALuaGameFromItsOwnFolderFetchesAURLAndKeepsRunning)
{
    httplib::Server server;
    server.Get("/hello", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
    // The system picks a free port, so the test does not depend on a fixed one. The game learns
    // the address through its launch arguments.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    printedLines.clear();
    tx_setPrintCallback([](const char* text, void*) { printedLines.push_back(text); }, nullptr);
    hosttest::TempDir elsewhere;
    const std::string game = elsewhere / "LuaFrames.qvx";
    fs::copy(QV_HOST_LUA_BUNDLE, game, fs::copy_options::recursive);
    qv_setLaunchArgs(("http://127.0.0.1:" + std::to_string(port) + "/hello").c_str());
    ASSERT_EQ(sim_loadQVXAtPath(game.c_str()), 0) << (qv_getError() ? qv_getError() : "");
    qv_setLocked(0);
    for (int frame = 0; frame <= 25; ++frame) ASSERT_EQ(sim_update(), 1) << frame;
    tx_setPrintCallback(nullptr, nullptr);
    qv_setLaunchArgs(nullptr);
    // Stopping makes listen_after_bind return, and only then can the join finish.
    server.stop();
    serving.join();

    ASSERT_EQ(printedLines.size(), 4u);
    // The fetched text takes the place of the frame 25 line as the third print, and the frame line
    // follows it as the fourth.
    EXPECT_EQ(printedLines[2], "fetched hello\n");
    // The update loop was started again after the fetch.
    EXPECT_EQ(printedLines[3].rfind("frame 25 ", 0), 0u) << printedLines[3];
}

// --- Pausing and switching ---------------------------------------------------------

std::vector<std::string> loadLog;

TEST_F(SimLayer, PauseMaskHoldsTheGameAndAQueuedSwitch)
{
    loadFramesGame();
    ASSERT_EQ(sim_update(), 1);
    ASSERT_EQ(framesDrawn(), 1);

    SetPause(kPauseUser);
    SetPause(kPauseBackground);
    // Each pause reason is a bit of its own. Clearing the user's pause leaves the background one,
    // so the game stays held.
    ClearPause(kPauseUser);
    EXPECT_TRUE(IsPaused());
    EXPECT_TRUE(HasPause(kPauseBackground));
    EXPECT_FALSE(HasPause(kPauseUser | kPauseDebugger));
    EXPECT_EQ(qv_getPauseLevel(), 1);

    makeCGame(disk + "/Games/Other.qvx", "com.example.other");
    loadLog.clear();
    sim_setDidLoadQVXCallback([](const char* path) { loadLog.push_back(path); });
    switchToGame("Games/Other.qvx", "level=2");
    // The name was given without a leading slash and has been stored with one.
    EXPECT_STREQ(getLoadname(), "/Games/Other.qvx");
    EXPECT_EQ(sim_update(), 1);  // paused: nothing runs, the switch waits
    EXPECT_EQ(framesDrawn(), 1);
    EXPECT_STREQ(qv_getCurrentGame(), "/Games/Frames.qvx");

    ClearPause(kPauseBackground);
    EXPECT_FALSE(IsPaused());
    EXPECT_EQ(qv_getPauseLevel(), 0);
    EXPECT_EQ(sim_update(), 1);
    EXPECT_STREQ(qv_getCurrentGame(), "/Games/Other.qvx");
    EXPECT_STREQ(qv_getLaunchArgs(), "level=2");
    // The callback gets the path on the host, while qv_getCurrentGame gives the one on the disk.
    EXPECT_EQ(loadLog, std::vector<std::string>{disk + "/Games/Other.qvx"});
    // The stored name is emptied once the switch is done, so the next update does not load the
    // game again.
    EXPECT_STREQ(getLoadname(), "");
}

TEST_F(SimLayer, ReloadingTheRunningGameUsesItsHostPath)
{
    loadFramesGame();
    loadLog.clear();
    sim_setWillLoadQVXCallback([](const char* path) { loadLog.push_back(path); });
    switchToGame("/Games/Frames.qvx", nullptr);
    qv_setLocked(0);
    ASSERT_EQ(sim_update(), 1);
    ASSERT_EQ(loadLog.size(), 1u);
    std::string path = loadLog[0];
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Compared without trailing slashes, so the test accepts the folder's path in either form.
    EXPECT_EQ(path, disk + "/Games/Frames.qvx");
    EXPECT_STREQ(qv_getCurrentGame(), "/Games/Frames.qvx");
}

TEST_F(SimLayer, AFailedSwitchEndsOnTheLauncher)
{
    makeCGame(disk + "/System/Launcher.qvx", "com.quorvane.launcher");
    loadLog.clear();
    sim_setDidLoadQVXCallback([](const char* path) { loadLog.push_back(path); });
    switchToGame("/Games/Missing.qvx", nullptr);
    // One update covers both the failed load and the launcher that replaces it. The callback runs
    // for the launcher only.
    ASSERT_EQ(sim_update(), 1);
    EXPECT_EQ(loadLog, std::vector<std::string>{disk + "/System/Launcher.qvx"});
    EXPECT_STREQ(qv_getCurrentGame(), "/System/Launcher.qvx");
    EXPECT_EQ(qv_isSystemGame(), 1);
}

TEST_F(SimLayer, SwitchNamesAreCutToTheBuffer)
{
    switchToGame(std::string(300, 'a').c_str(), nullptr);
    // A slash is put in front and the result is cut to 127 characters, so 126 of the 300 letters
    // remain.
    EXPECT_EQ(std::string(getLoadname()), "/" + std::string(126, 'a'));
    switchToGame("/Games/X.qvx", nullptr);
    // A short name after a long one must not keep the tail of the old text.
    EXPECT_STREQ(getLoadname(), "/Games/X.qvx");
}

// --- Input and rotation --------------------------------------------------------------

TEST_F(SimLayer, ButtonsReachTheRuntimeUnlessPaused)
{
    sim_handleButton(kButtonA, 1);
    EXPECT_TRUE(sim_isButtonDown(kButtonA));
    sim_handleButton(kButtonA, 0);
    EXPECT_FALSE(sim_isButtonDown(kButtonA));
    SetPause(kPauseModal);
    sim_handleButton(kButtonB, 1);
    ClearPause(kPauseModal);
    // Checked after the pause has ended, which shows that the press was dropped and not held back
    // for later.
    EXPECT_FALSE(sim_isButtonDown(kButtonB));
}

TEST_F(SimLayer, DeviceButtonLetters)
{
    const std::pair<char, int> table[] = {{'A', 32}, {'B', 16}, {'D', 8}, {'L', 1}, {'M', 64}, {'R', 2}, {'U', 4}};
    for (auto [letter, bit] : table) {
        int button = -1;
        EXPECT_EQ(sim_deviceCodeToButton(letter, &button), 1) << letter;
        EXPECT_EQ(button, bit) << letter;
    }
    int untouched = 77;
    // Letters are matched by case. For an unknown code the result is 0 and the output keeps its
    // value.
    EXPECT_EQ(sim_deviceCodeToButton('a', &untouched), 0);
    EXPECT_EQ(sim_deviceCodeToButton('X', &untouched), 0);
    EXPECT_EQ(untouched, 77);
}

TEST_F(SimLayer, AccelerometerFollowsTheScreenRotation)
{
    startAccelerometer();
    struct Case {
        int rotation;
        float x, y;
    };
    // A tilt of (0.5, 0) turns a quarter with each rotation step: rotation 1 gives (0, -0.5) and
    // rotation 2 gives (-0.5, 0). z does not change.
    for (Case c : {Case{0, 0.5f, 0.0f}, Case{1, 0.0f, -0.5f}, Case{2, -0.5f, 0.0f}, Case{3, 0.0f, 0.5f}}) {
        sim_setRotation(c.rotation);
        sim_setAccelerometer(0.5f, 0.0f, 0.8f);
        float x, y, z;
        readAccelerometer(&x, &y, &z);
        EXPECT_FLOAT_EQ(x, c.x) << c.rotation;
        EXPECT_FLOAT_EQ(y, c.y) << c.rotation;
        EXPECT_FLOAT_EQ(z, 0.8f);
    }
    stopAccelerometer();
    // The rotation is global and would otherwise turn the screen for later tests.
    sim_setRotation(0);
}

TEST_F(SimLayer, RotationStepsAndRenderedSize)
{
    int w = 0, h = 0;
    sim_setRotation(0);
    // 0 steps backwards and wraps from 0 to 3; 1 steps forwards and wraps from 3 to 0. Rotation 3
    // is upright, so width and height change places.
    sim_rotate(0);
    EXPECT_EQ(sim_getRotation(), 3);
    sim_getRotatedDimensions(&w, &h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 400);
    sim_rotate(1);
    EXPECT_EQ(sim_getRotation(), 0);
    sim_getRotatedDimensions(&w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 240);
    sim_rotate(1);
    sim_rotate(1);
    EXPECT_EQ(sim_getRotation(), 2);
    sim_setRotation(0);
}

TEST_F(SimLayer, OverlayFlagsAndColours)
{
    EXPECT_EQ(sim_getEmulateColors(), 1);
    EXPECT_EQ(sim_getEnableDebugOverlay(), 1);
    EXPECT_EQ(sim_getHighlightUpdates(), 0);
    EXPECT_EQ(sim_getShowCollisions(), 0);
    sim_setShowCollisions(1);
    EXPECT_EQ(sim_getShowCollisions(), 1);
    sim_setShowCollisions(0);
    // The colours are read right after a reset, so these are the values a reset leaves behind.
    sim_reset();
    EXPECT_EQ(sim_getDebugDrawColor(), 0x7F0000FFu);
    EXPECT_EQ(sim_getUpdateDrawColor(), 0x880088ffu);
    EXPECT_EQ(sim_getSpriteRectColor(), 0x88ef1bfbu);
}

TEST_F(SimLayer, DebugBufferTakesTheGameDisplayState)
{
    LCDFrameBuffer* game = LCD_currentFrameBuffer();
    LCD_setDisplayScale(game, 2);
    LCD_setDisplayOffset(game, -7, 5);
    LCD_setDisplayInverted(game, 1);
    const int scale = LCDDisplayState_scale(game->displayState);
    // The buffer may store the scale in another form than the 2 that was set. The test needs only
    // a value other than 0, so that an untouched debug buffer cannot match by chance.
    ASSERT_NE(scale, 0);
    // The call copies the game's scale and offsets into the debug buffer, so it must come after
    // the settings above.
    LCDFrameBuffer* debug = sim_getDebugBuffer();
    EXPECT_EQ(LCDDisplayState_scale(debug->displayState), scale);
    EXPECT_EQ(LCDDisplayState_offsetX(debug->displayState), -7);
    EXPECT_EQ(LCDDisplayState_offsetY(debug->displayState), 5);
    EXPECT_EQ(LCDDisplayState_inverted(debug->displayState), 0);  // only scale and offsets
    EXPECT_EQ(sim_getDisplayScale(), scale);
    int x = 0, y = 0;
    sim_getDisplayOffset(&x, &y);
    EXPECT_EQ(x, -7);
    EXPECT_EQ(y, 5);
    // The display state belongs to the shared frame buffer and would otherwise carry over to later
    // tests.
    LCD_resetDisplayState(game);
}

// --- Audio --------------------------------------------------------------------------

int constantSource(void* userdata, int16_t* left, int16_t* right, int frames)
{
    // One call is made for each block that the mixer produces, so the count shows how many blocks
    // were mixed.
    ++*static_cast<int*>(userdata);
    for (int i = 0; i < frames; ++i) {
        left[i] = 8000;
        // The right buffer can be null. The opposite sign tells the two channels apart if they get
        // swapped.
        if (right != nullptr) right[i] = -8000;
    }
    return 1;
}

class SimAudio : public SimLayer {
protected:
    int sourceCalls = 0;
    void SetUp() override
    {
        SimLayer::SetUp();
        ASSERT_EQ(qvhost::simAudioOutputOpen(), 1);
        // While locked only the lock screen's channel sounds.
        qv_setLocked(0);
        // Callbacks called here run while SDL's own thread is kept out.
        sim_lockAudioCallbacks(1);
    }
    void TearDown() override
    {
        // Released before the layer is shut down, the reverse of the order in SetUp.
        sim_lockAudioCallbacks(0);
        SimLayer::TearDown();
    }
    // Asks for audio as SDL would. A frame is two 16-bit samples, hence 4 bytes; the filler 1234
    // makes samples that were not written stand out.
    std::vector<int16_t> pull(int frames)
    {
        std::vector<int16_t> out(size_t(frames) * 2, 1234);
        sim_SDLAudioCallback(nullptr, reinterpret_cast<uint8_t*>(out.data()), frames * 4);
        return out;
    }
};

TEST_F(SimAudio, RequestsAreMixedInWholeBlocksAndTheRestIsKept)
{
    const uint32_t start = SoundLib_getTime();
    pull(1024);
    EXPECT_EQ(SoundLib_getTime() - start, 1024u);
    EXPECT_EQ(qvhost::simAudioLeftoverFrames(), 0);

    pull(300);
    // Blocks have 256 frames. 300 frames need two blocks, 512, and 512 - 300 = 212 are kept for
    // the next request.
    EXPECT_EQ(SoundLib_getTime() - start, 1024u + 512u);
    EXPECT_EQ(qvhost::simAudioLeftoverFrames(), 212);
    pull(200);  // from what was left
    EXPECT_EQ(SoundLib_getTime() - start, 1024u + 512u);
    EXPECT_EQ(qvhost::simAudioLeftoverFrames(), 12);
    pull(20);  // 12 left over, then one new block
    // The 12 kept frames are used first and a new block gives the other 8, which leaves 256 - 8 =
    // 248.
    EXPECT_EQ(SoundLib_getTime() - start, 1024u + 768u);
    EXPECT_EQ(qvhost::simAudioLeftoverFrames(), 248);
}

TEST_F(SimAudio, TheMixersBlocksAreScaledByTheHostVolume)
{
    ASSERT_NE(SoundChannel_addCallbackSource(SoundLib_getDefaultChannel(), constantSource, &sourceCalls, 1), nullptr);
    platform_setVolume(255);
    std::vector<int16_t> full = pull(300);
    // 300 frames take two blocks, so the source ran twice.
    EXPECT_EQ(sourceCalls, 2);
    ASSERT_NE(full[0], 0);
    ASSERT_NE(full[1], 0);
    EXPECT_GT(full[0], 0);
    EXPECT_LT(full[1], 0);
    // A constant source: every frame alike, the leftover too.
    for (size_t i = 0; i < full.size(); i += 2) {
        EXPECT_EQ(full[i], full[0]) << i;
        EXPECT_EQ(full[i + 1], full[1]) << i;
    }
    std::vector<int16_t> rest = pull(212);
    // 300 + 212 = 512 uses up both blocks exactly, so no further call is made. Index 423 is the
    // last right sample, 2 * 212 - 1.
    EXPECT_EQ(sourceCalls, 2);
    EXPECT_EQ(rest[0], full[0]);
    EXPECT_EQ(rest[423], full[1]);

    platform_setVolume(128);
    // Nothing is left over, so these frames come from a block mixed after the volume change.
    // Integer division cuts towards zero: a sample of 8000 would become 4015.
    std::vector<int16_t> half = pull(256);
    EXPECT_EQ(half[0], (full[0] * 128) / 255);
    EXPECT_EQ(half[1], (full[1] * 128) / 255);

    platform_setVolume(0);
    const int calls = sourceCalls;
    std::vector<int16_t> silent = pull(512);
    EXPECT_EQ(sourceCalls, calls + 2);  // the mixer still runs
    for (int16_t v : silent) ASSERT_EQ(v, 0);
    platform_setVolume(255);
}

struct MicLog {
    int samples = 0;
    int first = 0;
};

int recordInto(void* context, int16_t* samples, int count)
{
    auto* log = static_cast<MicLog*>(context);
    // Taken only on the first hand-over, so it shows where in the captured data the delivery
    // began.
    if (log->samples == 0) log->first = samples[0];
    log->samples += count;
    return 1;
}

TEST_F(SimAudio, CapturedSamplesReachTheGameInBlocksEvenWhenSilent)
{
    MicLog log;
    sim_lockAudioCallbacks(0);  // recording takes the device locks itself
    // No game is loaded, so the runtime counts as a system game and the recording needs no
    // permission.
    ASSERT_EQ(qv_isSystemGame(), 1);
    ASSERT_EQ(qv_recordFromMicrophone(recordInto, &log, 5), 5);
    sim_lockAudioCallbacks(1);

    std::vector<int16_t> captured(600);
    for (size_t i = 0; i < captured.size(); ++i) captured[i] = int16_t(i + 1);
    // Lengths are in bytes: 400 bytes are samples 0 to 199, and the 800 bytes of the next call are
    // samples 200 to 599.
    sim_SDLRecordCallback(nullptr, reinterpret_cast<uint8_t*>(captured.data()), 400);
    sim_SDLRecordCallback(nullptr, reinterpret_cast<uint8_t*>(captured.data() + 200), 800);
    EXPECT_EQ(qvhost::simMicrophoneHeldSamples(), 600);

    platform_setVolume(0);
    // The output is silent at volume 0, but the captured samples must still be handed over.
    pull(1024);  // four blocks: two hand-overs of 256
    EXPECT_EQ(log.samples, 512);
    EXPECT_EQ(log.first, 1);
    // 600 - 2 * 256 = 88 samples are too few for a block and wait for more.
    EXPECT_EQ(qvhost::simMicrophoneHeldSamples(), 88);
    platform_setVolume(255);

    sim_lockAudioCallbacks(0);
    qv_stopRecordingFromMicrophone();
    sim_lockAudioCallbacks(1);
    // 600 bytes are 300 samples, enough for a block, so an unchanged count means that the callback
    // is gone and not that data was short.
    sim_SDLRecordCallback(nullptr, reinterpret_cast<uint8_t*>(captured.data()), 600);
    pull(256);
    EXPECT_EQ(log.samples, 512);  // stopped: nobody gets the block
}

}  // namespace
