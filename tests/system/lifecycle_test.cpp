/*
 * Steps the runtime frame by frame with qv_update and compares the calls recorded in the trace
 * with the expected order, then covers locking, pausing, the runloop queue and startup. The game
 * suites load a bundle from the temp disk and clear the trace, so a trace holds what happened
 * since the last clear. The first qv_update calls run the game's main code, as many as its frames=
 * figure; the one that finishes it returns -1, and the game's update runs from the next. Values
 * set through seamAnswers steer the fakes. The globals that callbacks write to outlive a test, so
 * each test sets or clears those it reads.
 */
#include <atomic>
#include <cmath>
#include <thread>

#include "base/mem.h"
#include "system/account.h"
#include "system/localization.h"
#include "system/settings.h"
#include "system/syssound.h"
#include "system/systemassets.h"
#include "bitmap_fixture.h"
#include "gfx/lcd.h"
#include "lifecycle_fixture.h"

namespace {

using Trace = std::vector<std::string>;

// What modalFrame returns: 1 ends the frame there, with qv_update returning 1, and 0 lets the
// frame go on to the game.
int modalAnswer = 0;
int modalFrame()
{
    qvtest::addTrace("modal");
    return modalAnswer;
}

// The userdata is the trace entry itself, so it must be a string that lives as long as the queue;
// the tests pass literals. Returning 0 makes the callback run once, since the runloop keeps an
// entry just when it returns 1.
int tracedCallback(void* name)
{
    qvtest::addTrace(static_cast<const char*>(name));
    return 0;
}

// The system sounds the runtime asked to play, in order, as
// "systemSound:<index>": each play looks its file up on the disk.
std::vector<std::string> systemSoundsAsked()
{
    // The folder may stand anywhere in a requested path, so whatever comes before it does not
    // matter; the rest of the path is the file name.
    const std::string folder = "/System/Launcher.qvx/systemsfx/";
    std::vector<std::string> out;
    for (const std::string& path : qvtest::diskRequests()) {
        size_t at = path.find(folder);
        if (at == std::string::npos) continue;
        std::string file = path.substr(at + folder.size());
        // The index is found by comparing with the runtime's own name for each sound. The loop
        // does not stop at a match, so two indexes sharing a file name would give two entries for
        // one request.
        for (int i = 0; i < kSystemSoundCount; ++i)
            if (file == qv_systemSoundFileName(i)) out.push_back("systemSound:" + std::to_string(i));
    }
    return out;
}

class FrameStepTest : public LifecycleFixture {
protected:
    // The body is what the fake interpreter reads after the 16-byte header. A failed ASSERT leaves
    // just this helper, so the calling test reports the failure and still goes on.
    void loadLuaGame(const std::string& body = "frames=2")
    {
        ASSERT_EQ(qv_loadQVX(bundle("Game", "name=Game\nbundleID=com.test.game\n", body).c_str(), nullptr), 0)
            << error();
        qvtest::clearTrace();
    }
};

TEST_F(FrameStepTest, LockedFrameDrawsOnlyTheClock)
{
    loadLuaGame();
    qv_setLocked(1);
    qvtest::clearTrace();
    // Queued to show that a locked frame leaves the runloop alone: its entry must not turn up in
    // the trace.
    addRunloopCallback(tracedCallback, (void*)"runloop");
    EXPECT_EQ(qv_update(), 1);
    EXPECT_EQ(qvtest::trace(), (Trace{"clock"}));
}

TEST_F(FrameStepTest, MenuTakesTheFrame)
{
    loadLuaGame();
    // The frame ends right after the menu, so no frame buffer, runloop or game step is traced
    // behind it.
    qvtest::seamAnswers().menuTakesFrame = 1;
    EXPECT_EQ(qv_update(), 1);
    EXPECT_EQ(qvtest::trace(), (Trace{"yielded", "menu"}));
    qv_error("broken");
    EXPECT_EQ(qv_update(), 0) << "an error turns the menu frame into 0";
}

TEST_F(FrameStepTest, ModalCallbackTakesTheFrame)
{
    loadLuaGame();
    modalAnswer = 1;
    // The setter returns the callback it replaces: nullptr now, and modalFrame when it is taken
    // out again below.
    EXPECT_EQ(qv_setModalCallback(modalFrame), nullptr);
    EXPECT_EQ(qv_update(), 1);
    EXPECT_EQ(qvtest::trace(), (Trace{"yielded", "menu", "modal"}));
    EXPECT_EQ(qv_setModalCallback(nullptr), modalFrame);
}

TEST_F(FrameStepTest, RunningLuaGameStepsInOrder)
{
    loadLuaGame("frames=2");
    modalAnswer = 0;
    qv_setModalCallback(modalFrame);
    addRunloopCallback(tracedCallback, (void*)"runloop");
    // The counter is global and may have any value here, so the test checks the step and not the
    // number.
    const uint32_t frames = frameCount;

    // The main code yields: the frame ends with a collection budget.
    EXPECT_EQ(qv_update(), 1);
    // While the main code runs, input waits (its thread is parked).
    EXPECT_EQ(qvtest::trace(),
              (Trace{"yielded", "menu", "modal", "lua_setFrameBuffer", "runloop", "yielded", "resume", "gc"}));
    EXPECT_EQ(frameCount, frames + 1);

    // It finishes: -1, and no collection in that frame.
    qvtest::clearTrace();
    EXPECT_EQ(qv_update(), -1);
    // The runloop entry is gone because tracedCallback returned 0 in the first frame and left the
    // queue.
    EXPECT_EQ(qvtest::trace(), (Trace{"yielded", "menu", "modal", "lua_setFrameBuffer", "yielded", "resume"}));

    // From now on the game's update runs inside two context resets.
    qvtest::clearTrace();
    EXPECT_EQ(qv_update(), 1);
    EXPECT_EQ(qvtest::trace(), (Trace{"yielded", "menu", "modal", "lua_setFrameBuffer", "yielded", "input", "sound",
                                      "resume", "resetGraphicsContext", "update", "resetGraphicsContext", "gc"}));
}

TEST_F(FrameStepTest, PausedGameStillStepsButClocksWindBack)
{
    loadLuaGame("frames=5");
    qvtest::advanceMillis(100);
    // Taken just before the pause. The platform clock then moves on by 5000 ms, and the resume has
    // to take those same 5000 ms off again for the game to read this value.
    const uint32_t before = qv_getCurrentTimeMillis();
    qv_setGamePaused(1);
    EXPECT_EQ(qv_update(), 1);
    EXPECT_EQ(qvtest::trace(), (Trace{"yielded", "menu", "lua_setFrameBuffer", "yielded", "resume", "gc"}));
    qvtest::advanceMillis(5000);
    qv_setGamePaused(0);
    EXPECT_EQ(qv_getCurrentTimeMillis(), before) << "paused time does not count for the game";
}

TEST_F(FrameStepTest, ParkedCoroutineSkipsInputAndKeepsEdges)
{
    loadLuaGame("frames=5");
    qvtest::seamAnswers().yielded = 1;
    buttonDown(kButtonA);
    // The press is latched, but a parked frame has no input step to consume it. The next latch
    // must therefore offer it again as pushed, or a press made while the game is parked would be
    // lost.
    latchButtonEvents();
    EXPECT_EQ(qv_update(), 1);
    EXPECT_EQ(qvtest::trace(), (Trace{"yielded", "menu", "lua_setFrameBuffer", "yielded", "resume", "gc"}));
    latchButtonEvents();
    uint32_t pushed = 0;
    getButtonState(nullptr, &pushed, nullptr);
    EXPECT_EQ(pushed, uint32_t(kButtonA)) << "the unconsumed edge comes back the next frame";
    buttonUp(kButtonA);
}

TEST_F(FrameStepTest, ErrorStopsTheGameUntilTheNextLoad)
{
    loadLuaGame("frames=1");
    EXPECT_EQ(qv_update(), -1);
    // The main code ended in the frame before, so this frame reaches the input step. It fails
    // without a text of its own, and the runtime must put one in, because error() would otherwise
    // give "(none)".
    qvtest::seamAnswers().inputStatus = 2;
    EXPECT_EQ(qv_update(), 0);
    EXPECT_EQ(error(), "(error object is not a string)") << "a failure is never silent";
    qvtest::clearTrace();
    // Queued after the error to show that the runloop is held back too: the trace stops at the
    // frame buffer.
    addRunloopCallback(tracedCallback, (void*)"runloop");
    EXPECT_EQ(qv_update(), 0);
    EXPECT_EQ(qvtest::trace(), (Trace{"yielded", "menu", "lua_setFrameBuffer"}));
}

TEST_F(FrameStepTest, UpdateErrorIsKept)
{
    loadLuaGame("frames=1");
    EXPECT_EQ(qv_update(), -1);
    // This failure brings its own text, which must be kept and not replaced by the fallback seen
    // in the input case.
    qvtest::seamAnswers().updateStatus = 2;
    EXPECT_EQ(qv_update(), 0);
    EXPECT_EQ(error(), "update failed");
}

TEST_F(FrameStepTest, NoGameRunsNothing)
{
    EXPECT_EQ(qv_update(), 0);
    // With no game loaded even the first "yielded" check is left out.
    EXPECT_EQ(qvtest::trace(), (Trace{"menu", "lua_setFrameBuffer"}));
}

TEST_F(FrameStepTest, CrankAndChargerSoundsOnlyOnChange)
{
    qvtest::setSystemGame(true);
    quorvane_init();  // the trackers start with no state seen
    qvtest::setSystemGame(false);
    loadLuaGame("frames=100");
    // The first frame takes this crank and charger state as the starting point; sounds come from
    // differences to it.
    qvtest::setCrank(10, false);
    qvtest::setChargingStatus(2);
    qvtest::clearDiskRequests();
    qv_update();
    EXPECT_TRUE(systemSoundsAsked().empty()) << "the first frame plays nothing";
    // Crank and charger both change in each of the next two frames, which accounts for the four
    // sounds expected below.
    qvtest::setCrank(0, true);
    qvtest::setChargingStatus(0);
    qv_update();
    qvtest::setCrank(20, false);
    qvtest::setChargingStatus(4);
    qv_update();
    EXPECT_EQ(systemSoundsAsked(),
              (Trace{"systemSound:23", "systemSound:21", "systemSound:22", "systemSound:20"}));
    // quorvane_init loads settings that outlive the test, so they are reset here; the shared
    // TearDown does not do it.
    qv_resetSettings();
    qv_resetAccountCache();
}

TEST_F(FrameStepTest, CrankAngleFlipsAndChanges)
{
    loadLuaGame("frames=100");
    // Flipping mirrors the angle as 180 - host, brought back into the circle: 10 gives 170, 270
    // gives -90 and so 270, 350 gives -170 and so 190.
    struct Case {
        float host, seen;
    } flips[] = {{10, 170}, {90, 90}, {270, 270}, {350, 190}};
    qv_setCrankFlipped(1);
    for (const Case& c : flips) {
        qvtest::setCrank(c.host, false);
        qv_update();
        EXPECT_FLOAT_EQ(qv_getCrankPosition(), c.seen) << c.host;
    }
    qv_setCrankFlipped(0);
    // The change is the short signed way round: 350 to 10 is -340, plus 360 is 20; 10 to 350 is
    // 340, minus 360 is -20.
    struct Change {
        float from, to, change;
    } changes[] = {{350, 10, 20}, {10, 350, -20}, {0, 90, 90}};
    // Two frames per case: the first makes "from" the last angle seen, whatever the case before
    // left, and the second measures from it.
    for (const Change& c : changes) {
        qvtest::setCrank(c.from, false);
        qv_update();
        qvtest::setCrank(c.to, false);
        qv_update();
        EXPECT_FLOAT_EQ(qv_getCrankChange(), c.change) << c.from << " to " << c.to;
    }
    // The angle goes from 90 to 0 here, which would otherwise read as -90; with the second
    // argument true the change is 0.
    qvtest::setCrank(0, true);
    qv_update();
    EXPECT_EQ(qv_getCrankChange(), 0.0f);
}

TEST_F(FrameStepTest, CollectionBudgetIsTheRestOfTheFrame)
{
    // A hundred frames of main code keep it yielding throughout the test; the frame that finishes
    // it does no collection.
    loadLuaGame("frames=100");
    qv_update();
    EXPECT_EQ(qvtest::lastCollectMillis(), 33) << "1000 / 30 ms, nothing else used the frame";
    setRefreshRate(0);
    qv_update();
    EXPECT_EQ(qvtest::lastCollectMillis(), 1) << "no rate: the minimum";
    setRefreshRate(20);
    // The minimum is a floor and not a cap: 1000 / 20 leaves 50 ms, which is above 5, so the 5
    // does not show.
    qv_setMinimumLuaGCTime(5);
    qv_update();
    EXPECT_EQ(qvtest::lastCollectMillis(), 50);
    qv_setCollectsGarbage(0);
    qvtest::clearTrace();
    qv_update();
    EXPECT_TRUE(traced({"gc"}).empty());
}

TEST_F(FrameStepTest, CollectionScalesWithPoolUse)
{
    // One block of half the pool puts the use at about one half. The exact share is read back
    // below and not assumed.
    setMemoryPoolSize(1 << 20);
    resetHeap();
    void* half = qv_malloc(size_t(1) << 19);
    ASSERT_NE(half, nullptr);
    int32_t used = 0, pool = 0;
    qv_getMemoryUsed(&used, &pool);
    const float ratio = float(used) / float(pool);
    qvtest::installFakeLua();
    // The block merely serves as a state pointer. With the scaling at 0 to 1 the budget runs from
    // the minimum of 1 ms up to the 101 ms given: a share of 0.5 would give 0.5 * 100 + 1 = 51.
    qv_collectgarbage(reinterpret_cast<lua_State*>(half), 101);
    EXPECT_EQ(qvtest::lastCollectMillis(), int(ratio * 100.0f + 1.0f));
    qv_setGCScaling(0.9f, 1.0f);
    qv_collectgarbage(reinterpret_cast<lua_State*>(half), 101);
    EXPECT_EQ(qvtest::lastCollectMillis(), 1) << "below the low ratio: the minimum";
    qv_setGCScaling(0.0f, 0.1f);
    qv_collectgarbage(reinterpret_cast<lua_State*>(half), 101);
    EXPECT_EQ(qvtest::lastCollectMillis(), 101) << "above the high ratio: everything";
    // The block must not be used after this point, since the heap it came from is reset.
    setMemoryPoolSize(0);
    resetHeap();
}

TEST_F(FrameStepTest, RefreshRateLimits)
{
    // A negative rate gives the default of 30 and a rate above 50 is cut to 50. Zero is kept, as
    // it means no fixed rate, and so are fractions.
    struct Case {
        float in, stored;
    } cases[] = {{-1, 30}, {60, 50}, {0, 0}, {50, 50}, {12.5f, 12.5f}};
    for (const Case& c : cases) {
        setRefreshRate(c.in);
        EXPECT_EQ(getRefreshRate(), c.stored) << c.in;
    }
    resetRefreshRate();
    EXPECT_EQ(getRefreshRate(), 30.0f);
}

// The assets module's frame-rate font (the test double's while that module
// is not linked in).
extern "C" LCDFont* fps_font;

// Reads the two-character figure of draw_fps back from the box at (x, y):
// the test font draws digit d as a black column d + 1 pixels high and a
// space as nothing.
std::string shownFigure(int x, int y)
{
    LCDBitmap* bitmap = LCD_currentFrameBuffer()->bitmap;
    std::string figure;
    // The glyphs advance by 3 pixels, so the second character's column stands 3 to the right of
    // the first.
    for (int column : {x + 1, x + 4}) {
        int black = 0;
        for (int row = y; row < y + 12; ++row) black += (qvtest::storedPixel(bitmap, column, row) == 0 ? 1 : 0);
        // Digit 0 still has one black pixel, which tells it from a space. Four black pixels, for
        // example, read as '3'.
        figure += black == 0 ? ' ' : char('0' + black - 1);
    }
    return figure;
}

TEST_F(FrameStepTest, FrameRateCounterAndDisplay)
{
    qvfont::Font digits;
    digits.height = 10;
    qvfont::Glyph space = columnGlyph(' ', 3, 1);
    // columnGlyph fills its rows with black, so the one row is overwritten with set bits to leave
    // the space blank.
    space.image.rows = {0xFF};
    digits.glyphs.push_back(space);
    for (int d = 0; d <= 9; ++d) digits.glyphs.push_back(columnGlyph(uint32_t('0' + d), 3, d + 1));
    // fps_font will point into this vector, and the record in it points at the body behind it. The
    // vector must stay alive and unresized until the saved font is put back at the end.
    std::vector<uint64_t> storage = fontStorage(digits);
    LCDFont* saved = fps_font;
    fps_font = reinterpret_cast<LCDFont*>(storage.data());
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();

    // Thirty intervals of 0 ms read as no frame rate at all.
    for (int i = 0; i < 30; ++i) update_fps();
    EXPECT_EQ(get_fps(), 0.0f);
    LCD_clear(frame, kColorBlack);
    draw_fps(10, 20);
    EXPECT_EQ(shownFigure(10, 20), " 0");
    // Thirty intervals of 33 ms.
    for (int i = 0; i < 31; ++i) {
        qvtest::advanceMillis(33);
        update_fps();
    }
    // 1000 / 33 is 30.3, and the two-character display shows it as 30.
    EXPECT_NEAR(get_fps(), 1000.0f / 33.0f, 0.01f);
    draw_fps(10, 20);
    EXPECT_EQ(shownFigure(10, 20), "30");
    // Steps of 5 ms make 200 frames a second, more than two characters can hold, so the display
    // stops at 99.
    for (int i = 0; i < 30; ++i) {
        qvtest::advanceMillis(5);
        update_fps();
    }
    draw_fps(0, 0);
    EXPECT_EQ(shownFigure(0, 0), "99");
    // The box and figure land at the screen position whatever the offset.
    LCDDrawState state;
    LCD_getDrawState(frame, &state);
    state.offsetX = 7;
    state.offsetY = 3;
    LCD_setDrawState(frame, &state);
    LCD_clear(frame, kColorBlack);
    draw_fps(100, 50);
    EXPECT_EQ(shownFigure(100, 50), "99");
    // The box is 15 by 12 pixels: from (100, 50) to (114, 61) it is white, and x = 115 is still
    // black from the clear.
    EXPECT_EQ(qvtest::storedPixel(frame->bitmap, 100, 50), 1);
    EXPECT_EQ(qvtest::storedPixel(frame->bitmap, 114, 61), 1);
    EXPECT_EQ(qvtest::storedPixel(frame->bitmap, 115, 61), 0);
    LCD_resetDrawState(frame);
    fps_font = saved;
}

// Gives each test a loaded game whose main code lasts 100 frames. The base SetUp must come first,
// as it points the disk at the temp folder the bundle is written to. A failed ASSERT in SetUp
// keeps the test body from running.
class LockPauseTest : public LifecycleFixture {
protected:
    void SetUp() override
    {
        LifecycleFixture::SetUp();
        ASSERT_EQ(qv_loadQVX(bundle("Game", "bundleID=com.test.game\n", "frames=100").c_str(), nullptr), 0);
        qvtest::clearTrace();
    }
};

TEST_F(LockPauseTest, LockAndUnlockKeepTheScreenAndDrawState)
{
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    LCD_clear(frame, kColorWhite);
    // The square and the offset of 5 mark the game's screen and draw state. Below, (3, 3) lies
    // inside the square, which the lock screen paints over, and (30, 3) lies outside it.
    LCD_fillRect(frame, 0, 0, 10, 10, kColorBlack);
    LCDDrawState state;
    LCD_getDrawState(frame, &state);
    state.offsetX = 5;
    LCD_setDrawState(frame, &state);

    qv_setLocked(1);
    EXPECT_EQ(qv_isLocked(), 1);
    EXPECT_EQ(qv_getPauseLevel(), 1);
    LCD_getDrawState(frame, &state);
    EXPECT_EQ(state.offsetX, 0) << "the lock screen draws with a fresh state";
    LCD_clear(frame, kColorWhite);  // the lock screen draws over the game

    qv_setLocked(0);
    EXPECT_EQ(qv_isLocked(), 0);
    EXPECT_EQ(qv_getPauseLevel(), 0);
    LCD_getDrawState(frame, &state);
    EXPECT_EQ(state.offsetX, 5);
    EXPECT_EQ(qvtest::storedPixel(frame->bitmap, 3, 3), 0) << "the game's last frame is back";
    EXPECT_EQ(qvtest::storedPixel(frame->bitmap, 30, 3), 1);
    EXPECT_EQ(qvtest::luaEvents(), (std::vector<std::string>{"deviceWillLock", "deviceDidUnlock"}));
    LCD_resetDrawState(frame);
}

TEST_F(LockPauseTest, AbortedLockLeavesTheGameRunning)
{
    // The abort comes from inside the event handler, so qv_setLocked has to look for it after the
    // event has gone out.
    qvtest::seamAnswers().onEvent = [](const std::string& name) {
        if (name == "deviceWillLock") qv_abortLock();
    };
    qv_setLocked(1);
    EXPECT_EQ(qv_isLocked(), 0);
    EXPECT_EQ(qv_getPauseLevel(), 0);
    qv_setLocked(0);  // no unlock event follows
    EXPECT_EQ(qvtest::luaEvents(), (std::vector<std::string>{"deviceWillLock"}));
    qvtest::seamAnswers().onEvent = nullptr;
}

TEST_F(LockPauseTest, RepeatedLockPausesOnce)
{
    qv_setLocked(1);
    // The second lock must add no pause. At level 2 the single unlock below would leave the game
    // paused at level 1.
    qv_setLocked(1);
    EXPECT_EQ(qv_getPauseLevel(), 1);
    qv_toggleLocked();
    EXPECT_EQ(qv_isLocked(), 0);
    EXPECT_EQ(qv_getPauseLevel(), 0);
}

TEST_F(LockPauseTest, PausesNest)
{
    qvtest::advanceMillis(250);
    const uint32_t t = qv_getCurrentTimeMillis();
    const float counter = qv_getCounterTime();
    // Two pauses need two resumes. The 3000 ms are taken off both clocks when the level returns to
    // 0, not at the first resume, which leaves it at 1.
    qv_setGamePaused(1);
    qv_setGamePaused(1);
    qvtest::advanceMillis(3000);
    qv_setGamePaused(0);
    EXPECT_EQ(qv_getPauseLevel(), 1);
    EXPECT_GT(qv_getCurrentTimeMillis(), t) << "still paused: the clock was not wound back";
    qv_setGamePaused(0);
    EXPECT_EQ(qv_getCurrentTimeMillis(), t);
    EXPECT_FLOAT_EQ(qv_getCounterTime(), counter);
    qv_setGamePaused(0);
    EXPECT_EQ(qv_getPauseLevel(), 0) << "a resume at 0 changes nothing";
    // Plain qv_setGamePaused changes the level without telling the game; the events below come
    // from the notifying variant.
    EXPECT_TRUE(qvtest::luaEvents().empty());
    qv_setGamePausedAndNotify(0);
    EXPECT_EQ(qvtest::luaEvents(), (std::vector<std::string>{"gameWillResume"})) << "the events are sent anyway";
    qv_setGamePausedAndNotify(1);
    EXPECT_EQ(qv_getPauseLevel(), 1);
    qv_setGamePausedAndNotify(0);
    EXPECT_EQ(qvtest::luaEvents(),
              (std::vector<std::string>{"gameWillResume", "gameWillPause", "gameWillResume"}));
}

TEST_F(LockPauseTest, PauseSilencesAndRestoresTheMixer)
{
    // The test plays the audio thread: the mixer adopts a switch per block.
    int32_t block[2 * 16];
    // The resume must bring back this same channel and not a new one, hence the comparison of
    // pointers.
    SoundChannel* normal = SoundLib_getCurrentChannel();
    qv_setGamePaused(1);
    SoundLib_render(block, 16);
    EXPECT_NE(SoundLib_getCurrentChannel(), normal) << "an empty channel plays while paused";
    qv_setGamePaused(0);
    SoundLib_render(block, 16);
    EXPECT_EQ(SoundLib_getCurrentChannel(), normal);
}

TEST_F(LockPauseTest, PauseTurnsButtonChangesIntoEdges)
{
    buttonDown(kButtonB);
    latchButtonEvents();
    qv_setGamePaused(1);
    uint32_t held = 0;
    getButtonState(&held, nullptr, nullptr);
    EXPECT_EQ(held, 0u);
    // The buttons change from B to A while the game cannot see them. On resume the state from
    // before the pause is compared with the present one, so A counts as pushed and B as released.
    buttonUp(kButtonB);
    buttonDown(kButtonA);
    qv_setGamePaused(0);
    latchButtonEvents();
    uint32_t pushed = 0, released = 0;
    getButtonState(&held, &pushed, &released);
    EXPECT_EQ(held, uint32_t(kButtonA));
    EXPECT_EQ(pushed, uint32_t(kButtonA));
    EXPECT_EQ(released, uint32_t(kButtonB));
    buttonUp(kButtonA);
}

TEST_F(LockPauseTest, SleepLocksWithoutPausing)
{
    // Marks the warning as showing, so that going to sleep has a dialog to close.
    qv_setIsShowingLowPowerWarning(1);
    qv_deviceWillSleep();
    EXPECT_EQ(qv_isLocked(), 1);
    EXPECT_EQ(qv_getPauseLevel(), 0);
    EXPECT_EQ(traced({"event:", "closeDialog"}), (Trace{"event:deviceWillSleep", "closeDialog"}));
    // Sleep locked the device at pause level 0, so this unlock has no pause to take back.
    qv_setLocked(0);
    EXPECT_EQ(qv_isLocked(), 0);
    qv_setIsShowingLowPowerWarning(0);
}

TEST_F(LockPauseTest, SleepWhileLockedKeepsTheGamesState)
{
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    LCDDrawState state;
    LCD_getDrawState(frame, &state);
    state.offsetY = 9;
    LCD_setDrawState(frame, &state);
    qv_setLocked(1);
    // The device is already locked, so the draw state in use is the lock screen's fresh one.
    // Saving it again would overwrite the game's state, and the offset of 9 would be lost.
    qv_deviceWillSleep();
    qv_setLocked(0);
    LCD_getDrawState(frame, &state);
    EXPECT_EQ(state.offsetY, 9);
    LCD_resetDrawState(frame);
}

TEST_F(LockPauseTest, RestartQueuesTheLauncher)
{
    // Leaves one pause open, so the level of 0 below shows that the restart ends it.
    qv_setGamePaused(1);
    quorvane_restart();
    ASSERT_EQ(qvtest::switchRequests().size(), 1u);
    EXPECT_EQ(qvtest::switchRequests()[0].path, "/System/Launcher.qvx");
    EXPECT_EQ(qv_getPauseLevel(), 0);
}

TEST_F(LockPauseTest, TerminationAndMirrorEvents)
{
    EXPECT_EQ(qv_applicationWillTerminate(), 1);
    // Both calls are queued and come out in order; a connect followed by a disconnect is not
    // reduced to the final state.
    qv_notifyStreamConnected(1);
    qv_notifyStreamConnected(0);
    EXPECT_EQ(qvtest::luaEvents(), (std::vector<std::string>{"gameWillTerminate"})) << "mirror events wait for a frame";
    qv_update();
    EXPECT_EQ(qvtest::luaEvents(),
              (std::vector<std::string>{"gameWillTerminate", "mirrorStarted", "mirrorEnded"}));
}

std::vector<std::string> printed;
void printer(const char* text, void* userdata)
{
    // The userdata serves as a prefix, which shows that the pointer reaches the callback along
    // with the text.
    printed.push_back(std::string(static_cast<const char*>(userdata)) + text);
}

TEST_F(LockPauseTest, ErrorTextAndPrintCallback)
{
    qv_error("bad thing");
    EXPECT_EQ(error(), "bad thing");
    qv_error(nullptr);
    EXPECT_EQ(qv_getError(), nullptr);
    printed.clear();
    // A text logged with no callback installed is dropped and not held back for a later one, so
    // "hello" alone is printed.
    tx_log("lost");  // nothing installed yet
    tx_setPrintCallback(printer, (void*)"> ");
    tx_log("hello");
    tx_setPrintCallback(nullptr, nullptr);
    EXPECT_EQ(printed, (std::vector<std::string>{"> hello"}));
}

class RunloopTest : public LifecycleFixture {
protected:
    void SetUp() override
    {
        LifecycleFixture::SetUp();
        // A pass runs no callbacks while an error is set, so whatever the fixture's load without a
        // game left behind is cleared first.
        qv_error(nullptr);  // no game loaded, but passes may run
    }
};

std::vector<int> calls;
// Starting at 2 it records 2 and returns 1 to stay, then records 1 and returns 2 to leave. The
// userdata is a local of the test, so the entry must be gone before the test ends.
int repeatTwice(void* userdata)
{
    int* left = static_cast<int*>(userdata);
    calls.push_back(*left);
    return --*left > 0 ? 1 : 2;  // anything but 1 removes it
}
void oneShot(intptr_t value) { calls.push_back(int(value)); }
// Queues from inside a pass. If the new entry ran in the same pass, a callback that queues itself
// would keep that pass from ending.
void queueAnother(intptr_t value)
{
    calls.push_back(int(value));
    addRunloopIntCallback(oneShot, value + 1);
}
// Sets the error but returns normally, so the pass has to check for an error after the callback
// and before the next entry.
void failing(intptr_t value)
{
    calls.push_back(int(value));
    qv_error("callback failed");
}

TEST_F(RunloopTest, RepeatingAndOneShotCallbacks)
{
    calls.clear();
    int left = 2;
    addRunloopCallback(repeatTwice, &left);
    addRunloopIntCallback(queueAnother, 10);
    callRunloopCallbacks();
    EXPECT_EQ(calls, (std::vector<int>{2, 10})) << "a callback queued during a pass waits for the next";
    callRunloopCallbacks();
    // The repeating callback keeps its place ahead of the entry that was queued during the first
    // pass, so 1 comes before 11.
    EXPECT_EQ(calls, (std::vector<int>{2, 10, 1, 11}));
    callRunloopCallbacks();
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(RunloopTest, ErrorStopsThePassAndKeepsTheRest)
{
    calls.clear();
    addRunloopIntCallback(failing, 1);
    addRunloopIntCallback(oneShot, 2);
    callRunloopCallbacks();
    // This second pass finds the error still set and does nothing. The failing entry has already
    // left the queue, so 1 is recorded once, while 2 waits for the error to be cleared.
    callRunloopCallbacks();
    EXPECT_EQ(calls, (std::vector<int>{1}));
    qv_error(nullptr);
    callRunloopCallbacks();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

std::atomic<int> threadCalls{0};
void countCall(intptr_t) { threadCalls.fetch_add(1); }

TEST_F(RunloopTest, OtherThreadsQueueWhilePassesRun)
{
    threadCalls = 0;
    std::atomic<int> queued{0};
    std::atomic<bool> done{false};
    // Read once before the thread starts. No load happens during the test, so the number stays
    // current, and each accepted entry adds 1 to queued.
    const uint32_t gen = qv_runloopGeneration();
    std::thread producer([&] {
        for (int i = 0; i < 2000; ++i) queued += addRunloopIntCallbackForGeneration(gen, countCall, i);
        done = true;
    });
    while (!done.load()) callRunloopCallbacks();
    // The producer may queue its last entries after the loop's final pass, so one more pass is
    // needed once the thread has ended.
    producer.join();
    callRunloopCallbacks();
    EXPECT_EQ(queued.load(), 2000);
    EXPECT_EQ(threadCalls.load(), 2000) << "every entry runs exactly once";
}

TEST_F(RunloopTest, LateCompletionOfAnEarlierLoadIsDropped)
{
    calls.clear();
    // The load between the two calls has two effects: it drops entry 1, already queued, and moves
    // the generation on, so entry 2 is refused with 0.
    const uint32_t before = qv_runloopGeneration();
    EXPECT_EQ(addRunloopIntCallbackForGeneration(before, oneShot, 1), 1);
    qv_loadQVX(nullptr, nullptr);
    EXPECT_NE(qv_runloopGeneration(), before);
    // With an error set the pass would run nothing, and the empty list would prove nothing about
    // the generations.
    qv_error(nullptr);
    EXPECT_EQ(addRunloopIntCallbackForGeneration(before, oneShot, 2), 0);
    callRunloopCallbacks();
    EXPECT_TRUE(calls.empty()) << "neither the queued nor the late callback reaches the next game";
}

}  // namespace

namespace {

// Startup fills state that outlives a test, so TearDown also resets the settings, the account
// cache and the language. It leaves the system game flag up; the fixture's SetUp takes it down
// again.
class StartupTest : public LifecycleFixture {
protected:
    void TearDown() override
    {
        LifecycleFixture::TearDown();
        qv_resetSettings();
        qv_resetAccountCache();
        qv_setSystemLanguage(kLanguageEnglish);
        qvtest::setSystemGame(true);
    }
    void write(const std::string& rel, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(disk / rel).parent_path());
        // The stream is a temporary, so the file is written out and closed by the end of this
        // statement, before the runtime reads it.
        std::ofstream(disk / rel) << text;
    }
    bool exists(const std::string& rel) { return std::filesystem::exists(disk / rel); }
};

TEST_F(StartupTest, InitPreparesTheDiskAndMovesOldSystemFiles)
{
    qvtest::setSystemGame(true);
    // The old layout keeps these files in separate places under Data. They all move into the one
    // folder System/Data, where the launcher's prefs.json becomes launcherprefs.json.
    write("Data/global.settings", "volume=100\n");
    write("Data/" QV_LAUNCHER_BUNDLE_ID "/prefs.json", "{}");
    write("Data/" QV_SYSTEM_BUNDLE_ID "/games.json", "[]");
    write("Data/" QV_SETTINGS_BUNDLE_ID "/cachedAccountInfo.json", "{\"username\":\"u\"}");
    write("System/tmp/a/b", "scratch");
    qvtest::clearTrace();
    EXPECT_EQ(quorvane_init(), 1);

    // Startup runs no frame: the trace holds just the frame buffer being handed to the two
    // interfaces.
    EXPECT_EQ(qvtest::trace(), (Trace{"capi_gfx_setFrameBuffer", "lua_setFrameBuffer"}));
    // The built-in assets are decoded.
    EXPECT_NE(system_font_small, nullptr);
    EXPECT_NE(system_font_large, nullptr);
    EXPECT_NE(fps_font, nullptr);
    EXPECT_NE(qv_logo_image, nullptr);
    EXPECT_FALSE(exists("System/tmp"));
    EXPECT_TRUE(exists("System/Data/global.settings"));
    EXPECT_FALSE(exists("Data/global.settings"));
    EXPECT_TRUE(exists("System/Data/launcherprefs.json"));
    EXPECT_TRUE(exists("System/Data/games.json"));
    EXPECT_TRUE(exists("System/Data/cachedAccountInfo.json"));
    EXPECT_FALSE(exists("Data/" QV_LAUNCHER_BUNDLE_ID));
    EXPECT_FALSE(exists("Data/" QV_SYSTEM_BUNDLE_ID));
    EXPECT_FALSE(exists("Data/" QV_SETTINGS_BUNDLE_ID));
    for (const char* folder : {"Data", "Games", "Screenshots", "Shared"}) EXPECT_TRUE(exists(folder)) << folder;
    EXPECT_EQ(qv_getVolume(), 100) << "the moved settings were read";
}

TEST_F(StartupTest, LowPowerWarningShowsOnce)
{
    qvtest::setSystemGame(true);
    quorvane_init();
    qvtest::clearTrace();
    // This flag is the guard. The first alarm sets it and opens the dialog, the second finds it
    // set and opens none, and clearing it by hand lets the third through.
    qv_setIsShowingLowPowerWarning(0);
    qvtest::fireLowPower();
    qvtest::fireLowPower();
    EXPECT_EQ(traced({"dialog"}), (Trace{"dialog:10% Battery"}));
    EXPECT_EQ(qv_isShowingLowPowerWarning(), 1);
    qv_setIsShowingLowPowerWarning(0);
    // The text is chosen when the dialog opens, so a language set after startup still counts.
    qv_setSystemLanguage(kLanguageJapanese);
    qvtest::fireLowPower();
    EXPECT_EQ(traced({"dialog"}).back(), "dialog:10%のバッテリー残量");
    qv_setIsShowingLowPowerWarning(0);
}

}  // namespace
