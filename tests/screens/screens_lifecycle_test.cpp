// The system screens inside the real frame step: the life cycle's modal
// callback, pause counter, pause and resume events and refresh rate, driven
// by the fake clock and fake buttons.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "system/access.h"
#include "screens/alert.h"
#include "system/buttons.h"
#include "system/gameload.h"
#include "api/lifecycle_hooks.h"
#include "screens/menu.h"
#include "screens/menuscreen.h"
#include "system/quorvane.h"
#include "base/runloop.h"
#include "system/settings.h"
#include "screens/systemdialog.h"
#include "base/timer.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "gfx/text.h"
#include "platform_double.h"
#include "screen_fixture.h"
#include "seams_double.h"

namespace {

using screenfix::ScreenTest;

// The starting -1 differs from the answers 0 and 1 that the tests expect, and the count shows a
// callback that came twice or not at all.
struct Answer {
    int calls = 0;
    int value = -1;
};

// The userdata must be an Answer that outlives the alert, because the call comes only after the
// box has left, some frames after the request.
void record(int value, void* userdata)
{
    Answer* a = static_cast<Answer*>(userdata);
    a->calls++;
    a->value = value;
}

// Runs the screens through qv_update() with a loaded test game instead of through the faked life
// cycle. The modal and pause slots are empty here, so life().modal and life().events are not
// filled: use step() and events(), not frame() and runUntilClosed(), which would return 0 at once.
class ScreensInTheFrameStep : public ScreenTest {
protected:
    void SetUp() override
    {
        // Has to come first, as it fills the hook table from which the asset hooks are copied
        // below.
        ScreenTest::SetUp();
        // Only the assets are stood in for; the life-cycle slots stay empty,
        // so the screens use the life cycle itself.
        QVScreenHooks assets{};
        assets.systemFont = qv_screenHooks.systemFont;
        assets.systemImage = qv_screenHooks.systemImage;
        assets.playSystemSound = qv_screenHooks.playSystemSound;
        assets.writeGIF = qv_screenHooks.writeGIF;
        qv_screenHooks = assets;

        qvtest::resetSeams();
        qvtest::installFakeLua();
        qvtest::useDiskFolder(disk.path());
        qvtest::setSystemGame(false);
        qv_resetSettings();
        SoundLib_init();
        qv_resetMenuButtonState();
        // A failed load ends the set-up here, and the test body is then skipped. The bundle ID
        // matters later: the access test loads the same one again to read its answer back.
        ASSERT_EQ(qv_loadQVX(bundle("Game", "name=Game\nbundleID=com.test.game\n").c_str(), nullptr), 0);
        // The baseline that the tests expect back once a screen has closed.
        setRefreshRate(30.0f);
        step();  // the game's first frame; Menu seen up once
        // Drops what loading and the first frame recorded, so a test can compare the whole event
        // list and not just its end.
        qvtest::clearTrace();
    }
    void TearDown() override
    {
        // The screens go down while the game is loaded and the asset hooks are in place; the base
        // class empties the hook table last.
        qv_deinitMenu();
        qv_deinitSystemDialog();
        qv_loadQVX(nullptr, nullptr);
        qvtest::resetSeams();
        qv_resetSettings();
        ScreenTest::TearDown();
    }

    std::string bundle(const std::string& name, const std::string& metadata)
    {
        // The result is the path as the device sees it, while the files go below the temporary
        // folder. "Game" gives /Games/Game.qvx. Calling again with the same name rewrites both
        // files.
        std::string device = "/Games/" + name + ".qvx";
        std::filesystem::path folder = disk.path() + device;
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before any load can read it.
        std::ofstream(folder / "qvxinfo", std::ios::binary) << metadata;
        // The 16-byte header of compiled game code: its tag and a zero flags word.
        std::ofstream(folder / "main.qvz", std::ios::binary)
            << "Quorvane QVZ" << std::string(4, '\0') << "frames=100000";
        return device;
    }

    // One device frame as the host runs it.
    int step(int ms = 20)
    {
        latchButtonEvents();
        // The real frame step stands where frame() calls the modal callback directly; the order
        // around it is the same.
        int result = qv_update();
        qv_updateTimers();
        qvtest::advanceMillis(ms);
        return result;
    }
    // Frames while the game does not run (at most limit); the count.
    int stepWhileGameHeld(int limit = 200)
    {
        // The frame in which the game runs is not counted: three held frames and then a game frame
        // give 3 after four steps. Reaching limit means that the game never ran.
        int n = 0;
        for (uint32_t before = frameCount; n < limit; ++n, before = frameCount) {
            step();
            if (frameCount != before) break;
        }
        return n;
    }
    std::vector<std::string> events() { return qvtest::luaEvents(); }

    void setGameDrawing()
    {
        LCD_clear(&fbuf, kColorWhite);
        LCD_fillRect(&fbuf, 10, 10, 60, 30, kColorBlack);
        LCDDrawState state{};
        // The state is read, changed and written back so that its other fields survive. The offset
        // is set after the drawing, so the rectangle is not shifted by it.
        LCD_getDrawState(&fbuf, &state);
        state.offsetX = 7;
        state.offsetY = -3;
        LCD_setDrawState(&fbuf, &state);
        // Keeps 240 * 52 = 12480 bytes of pixel rows for the later comparison.
        screen.assign(LCDBitmap_rows(fbuf.bitmap), LCDBitmap_rows(fbuf.bitmap) + 240 * 52);
    }
    // Needs setGameDrawing() earlier in the test, and holds only while the game's own frames draw
    // nothing, since some callers check after the game has run again.
    void expectGameDrawingBack()
    {
        EXPECT_EQ(fbuf.drawState.offsetX, 7);
        EXPECT_EQ(fbuf.drawState.offsetY, -3);
        EXPECT_EQ(0, std::memcmp(screen.data(), LCDBitmap_rows(fbuf.bitmap), screen.size()));
    }

    qvtest::TempDir disk;
    std::vector<uint8_t> screen;
};

TEST_F(ScreensInTheFrameStep, MenuPausesOnceHoldsTheGameAndGivesEverythingBack)
{
    setGameDrawing();
    const uint32_t framesBefore = frameCount;
    click(kButtonMenu);
    step();
    ASSERT_TRUE(qv_menuIsRunning());
    EXPECT_EQ(qv_getPauseLevel(), 1);
    EXPECT_EQ(events(), (std::vector<std::string>{"gameWillPause"}));
    EXPECT_FLOAT_EQ(getRefreshRate(), 50.0f);
    EXPECT_EQ(frameCount, framesBefore) << "the menu took the frame";

    for (int i = 0; i < 40 && qv_menuIsAnimating(); ++i) step();
    EXPECT_EQ(qv_menuIsAnimating(), 0) << "slid in";
    click(kButtonB);
    step();
    step();
    EXPECT_EQ(qv_menuIsAnimating(), 2) << "sliding out";
    EXPECT_EQ(qv_getPauseLevel(), 1);
    int frames = stepWhileGameHeld();
    EXPECT_FALSE(qv_menuIsRunning());
    // Also catches a menu that never leaves, since stepWhileGameHeld() then returns its limit of
    // 200.
    EXPECT_LT(frames, 40);
    EXPECT_EQ(qv_getPauseLevel(), 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"gameWillPause", "gameWillResume"}));
    EXPECT_FLOAT_EQ(getRefreshRate(), 30.0f);
    EXPECT_GT(frameCount, framesBefore) << "the game runs again";
    expectGameDrawingBack();
}

TEST_F(ScreensInTheFrameStep, HomeReturnsToTheLauncherWithoutAResume)
{
    click(kButtonMenu);
    step();
    for (int i = 0; i < 40 && qv_menuIsAnimating(); ++i) step();
    // The row after the volume row is home for an ordinary game.
    click(kButtonDown);
    // Down gets a frame of its own, so the selection has moved before A is latched.
    step();
    click(kButtonA);
    step();
    for (int i = 0; i < 60 && qv_menuIsRunning(); ++i) step();
    EXPECT_FALSE(qv_menuIsRunning());
    // Fatal on a wrong count, because the next line reads element 0.
    ASSERT_EQ(qvtest::switchRequests().size(), 1u);
    EXPECT_EQ(qvtest::switchRequests()[0].path, "/System/Launcher.qvx");
    EXPECT_EQ(qv_getPauseLevel(), 0) << "the restart clears the pause";
    EXPECT_EQ(events(), (std::vector<std::string>{"gameWillPause"})) << "no resume before the launcher";
}

TEST_F(ScreensInTheFrameStep, DialogStartsAtTheNextFrameAndMenuClosesIt)
{
    setGameDrawing();
    qv_showSystemDialog("Low Battery", "Please charge the device.", nullptr);
    EXPECT_FALSE(qv_systemDialogIsRunning()) << "starts at the next run-loop pass";
    step();
    ASSERT_TRUE(qv_systemDialogIsRunning());
    EXPECT_EQ(qv_getPauseLevel(), 1);
    EXPECT_FLOAT_EQ(getRefreshRate(), 50.0f);

    // Menu during the slide-in does nothing, and opens no system menu.
    press(kButtonMenu);
    step();
    // The release gets its own step, so both edges of the button reach the dialog during the
    // slide-in.
    release(kButtonMenu);
    step();
    EXPECT_FALSE(qv_menuIsRunning());
    for (int i = 0; i < 40 && qv_systemDialogIsAnimating(); ++i) step();
    EXPECT_TRUE(qv_systemDialogIsRunning());
    EXPECT_EQ(events(), (std::vector<std::string>{"gameWillPause"}));

    press(kButtonMenu);
    step();
    // Not latched until the first step of stepWhileGameHeld(), when the dialog is already leaving;
    // the check below covers this edge as well as the press.
    release(kButtonMenu);
    EXPECT_TRUE(qv_systemDialogIsAnimating()) << "sliding out";
    stepWhileGameHeld();
    EXPECT_FALSE(qv_systemDialogIsRunning());
    EXPECT_FALSE(qv_menuIsRunning()) << "the Menu press that closed it opens no menu";
    EXPECT_EQ(qv_getPauseLevel(), 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"gameWillPause", "gameWillResume"}));
    EXPECT_FLOAT_EQ(getRefreshRate(), 30.0f);
    expectGameDrawingBack();
}

TEST_F(ScreensInTheFrameStep, DialogClosedAtOnceSkipsTheResume)
{
    setGameDrawing();
    qv_showSystemDialog("Note", "Body", nullptr);
    step();
    ASSERT_TRUE(qv_systemDialogIsRunning());
    // No step follows, so everything checked below must have happened inside this call.
    qv_closeSystemDialog(0);
    EXPECT_FALSE(qv_systemDialogIsRunning());
    EXPECT_EQ(events(), (std::vector<std::string>{"gameWillPause"})) << "no resume event";
    EXPECT_EQ(qv_getPauseLevel(), 1) << "the caller (reset, load, sleep) deals with the pause";
    EXPECT_FLOAT_EQ(getRefreshRate(), 30.0f);
    expectGameDrawingBack();
}

TEST_F(ScreensInTheFrameStep, AlertAsksPausesAndAnswersAfterLeaving)
{
    setGameDrawing();
    // The fraction makes the truncation visible: 12.5 goes in and 12 comes back.
    setRefreshRate(12.5f);
    Answer a;
    qv_showAlert("Title", "Message", "OK", "Cancel", 0, record, &a);
    // Unlike the system dialog, the alert pauses and changes the rate within the call, before any
    // step.
    EXPECT_EQ(qv_getPauseLevel(), 1);
    EXPECT_FLOAT_EQ(getRefreshRate(), 50.0f);
    const uint32_t framesBefore = frameCount;
    for (int i = 0; i < 40 && qv_alertState() == 0; ++i) step();
    ASSERT_EQ(qv_alertState(), 1);
    EXPECT_EQ(frameCount, framesBefore) << "the alert holds the game";
    // Moves from the OK button to Cancel; without this step A answers 1, as in the access test
    // below.
    click(kButtonLeft);
    step();
    click(kButtonA);
    step();
    EXPECT_EQ(qv_alertState(), 2);
    // State 2 is the box sliding out, and the callback must not have run yet.
    EXPECT_EQ(a.calls, 0) << "answered once the box has left";
    stepWhileGameHeld();
    EXPECT_FALSE(qv_alertIsRunning());
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.value, 0) << "cancel";
    EXPECT_EQ(qv_getPauseLevel(), 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"gameWillPause", "gameWillResume"}));
    EXPECT_FLOAT_EQ(getRefreshRate(), 12.0f) << "the rate comes back truncated";
    expectGameDrawingBack();
}

TEST_F(ScreensInTheFrameStep, AccessAnswerSurvivesAReloadOfTheGame)
{
    Answer a;
    EXPECT_EQ(qv_requestNetworkAccess("example.com", 443, nullptr, nullptr, record, &a), kAccessAsk);
    for (int i = 0; i < 40 && qv_alertState() == 0; ++i) step();
    click(kButtonA);
    step();
    stepWhileGameHeld();
    ASSERT_EQ(a.calls, 1);
    EXPECT_EQ(a.value, 1);

    // Another game knows nothing of it; the game itself reads it back.
    ASSERT_EQ(qv_loadQVX(bundle("Other", "name=Other\nbundleID=com.test.other\n").c_str(), nullptr), 0);
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "example.com", 443), kAccessAsk);
    ASSERT_EQ(qv_loadQVX(bundle("Game", "name=Game\nbundleID=com.test.game\n").c_str(), nullptr), 0);
    // Asks about a different host and port from the one answered, so the stored yes covers network
    // access for the whole game and not just example.com on 443.
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "another.org", 80), kAccessAllowed);
}

}  // namespace
