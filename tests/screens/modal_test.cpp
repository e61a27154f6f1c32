/*
 * Checks the system dialog from the wrapping of its text to the return of the game's screen.
 * Showing a dialog only stores its texts and queues a start, which callRunloopCallbacks() carries
 * out; after that, each frame() moves the slide-in or slide-out along. The pause and resume
 * events, the sounds, the frame rate and the frame buffer are compared before, during and after,
 * since the dialog borrows all of them from the running game.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "system/buttons.h"
#include "screens/modal.h"
#include "base/runloop.h"
#include "screens/systemdialog.h"
#include "gfx/framebuffer.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "screen_fixture.h"

namespace {

using screenfix::ScreenTest;

// Pixels are packed eight to a byte with the leftmost in the highest bit, and 1 is white. For x =
// 350 that is byte 43 of the row, shifted right by 1.
int pixel(const LCDBitmap* b, int x, int y)
{
    return (LCDBitmap_rows(b)[y * b->rowbytes + x / 8] >> (7 - x % 8)) & 1;
}

class SystemDialogTest : public ScreenTest {
protected:
    // A test may end with a start still queued, so the callbacks are cleared as well, or the
    // dialog would open in a later test.
    void TearDown() override
    {
        qv_deinitSystemDialog();
        qv_clearRunloopCallbacks();
        ScreenTest::TearDown();
    }
    // Unused lines are null and are left out. An empty text still counts as a line, which is why
    // an empty body gives one line and not none.
    std::vector<std::string> shownLines()
    {
        std::vector<std::string> out;
        for (int i = 0; i < kSystemDialogMaxLines; ++i)
            if (const char* line = qv_systemDialogLine(i)) out.emplace_back(line);
        return out;
    }
    // Carries out the queued start. The slide-in is still ahead when this returns.
    void start()
    {
        callRunloopCallbacks();
        ASSERT_TRUE(qv_systemDialogIsRunning());
    }
};

// The small fixture font is 6 pixels a character: 35 fit in 215 pixels.
TEST_F(SystemDialogTest, BodyWrapping)
{
    // At 6 pixels a character, 35 characters take 210 pixels and fit, while 36 would take 216 and
    // do not. The dialog is never started here, because the lines are already split when it is
    // shown.
    struct Case {
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"Hi", {"Hi"}},
        {"", {""}},
        {std::string(35, 'a') + " b", {std::string(35, 'a'), "b"}},
        {std::string(30, 'a') + " bbbbbb", {std::string(30, 'a'), "bbbbbb"}},  // 37 characters
        {"one\ntwo three", {"one", "two three"}},
        {std::string(50, 'w') + " x", {std::string(50, 'w'), "x"}},  // an overlong word keeps its line
    };
    for (const Case& c : cases) {
        qv_showSystemDialog("T", c.body.c_str(), nullptr);
        EXPECT_EQ(shownLines(), c.lines) << c.body;
    }
    // Seven lines' worth of words: the sixth and seventh are dropped.
    std::string body;
    // Two words of 34 characters with a space between them make 69, so each word takes a line of
    // its own.
    for (int i = 0; i < 7; ++i) body += std::string(34, char('a' + i)) + " ";
    qv_showSystemDialog("T", body.c_str(), nullptr);
    auto lines = shownLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4], std::string(34, 'e'));
}

TEST_F(SystemDialogTest, OpensAtTheNextRunLoopPassAndClosesWithMenu)
{
    LCD_clear(&fbuf, kColorWhite);
    // The black square lies where the panel will be, so a white pixel inside it later proves that
    // the panel has been drawn over the game.
    LCD_fillRect(&fbuf, 300, 0, 100, 100, kColorBlack);
    std::vector<uint8_t> before(LCDBitmap_rows(fbuf.bitmap), LCDBitmap_rows(fbuf.bitmap) + 240 * 52);
    life().rate = 20.0f;

    qv_showSystemDialog("Low Battery", "Please charge.", nullptr);
    EXPECT_FALSE(qv_systemDialogIsRunning());
    EXPECT_TRUE(life().events.empty());
    start();
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause"}));
    EXPECT_FLOAT_EQ(life().rate, 50.0f);
    EXPECT_EQ(life().sounds, (std::vector<int>{kSystemSoundMenuOpen}));
    EXPECT_EQ(life().crankSoundsDisabled, 0);

    // Menu held during the slide-in does nothing until it has ended.
    press(kButtonMenu);
    int frames = 0;
    while (qv_systemDialogIsAnimating() && frames < 100) {
        EXPECT_EQ(frame(), 1);
        ++frames;
    }
    // At least 18 frames of 20 ms. The count is carried on into the slide-out loop, whose limit is
    // higher for that reason.
    EXPECT_GE(frames * 20, 360);
    EXPECT_EQ(life().sounds.size(), 1u) << "no close during the slide-in";
    EXPECT_EQ(pixel(fbuf.bitmap, 350, 50), 1) << "the panel covers the right side";

    frame();  // the held Menu now starts the slide-out
    EXPECT_TRUE(qv_systemDialogIsAnimating());
    EXPECT_EQ(life().sounds.back(), kSystemSoundMenuClose);
    release(kButtonMenu);
    while (qv_systemDialogIsAnimating() && frames < 200) {
        frame();
        ++frames;
    }
    EXPECT_TRUE(qv_systemDialogIsRunning());
    EXPECT_EQ(life().events.size(), 1u) << "the resume comes one frame after the animation";
    frame();
    EXPECT_FALSE(qv_systemDialogIsRunning());
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause", "resume"}));
    EXPECT_EQ(life().modal, nullptr);
    EXPECT_FLOAT_EQ(life().rate, 20.0f);
    EXPECT_EQ(life().crankSoundsDisabled, 1);
    EXPECT_EQ(0, std::memcmp(before.data(), LCDBitmap_rows(fbuf.bitmap), before.size()));
}

// The second text appears at once, but there is no second pause and no second opening sound, so
// the single resume at the close still matches.
TEST_F(SystemDialogTest, ShowingWhileRunningOnlyReplacesTheTexts)
{
    qv_showSystemDialog("One", "first", nullptr);
    start();
    qv_showSystemDialog("Two", "second", nullptr);
    callRunloopCallbacks();
    EXPECT_EQ(shownLines(), (std::vector<std::string>{"second"}));
    EXPECT_EQ(life().events.size(), 1u);
    EXPECT_EQ(life().sounds.size(), 1u);
}

// Closing with 0 skips the slide-out and the resume event, yet the screen and the draw offset of 3
// must come back at once. The last pixel, at 399, 239, is black again as the game left it.
TEST_F(SystemDialogTest, ImmediateCloseSkipsTheResumeAndRestoresTheScreen)
{
    LCD_clear(&fbuf, kColorBlack);
    LCDDrawState state{};
    LCD_getDrawState(&fbuf, &state);
    state.offsetY = 3;
    LCD_setDrawState(&fbuf, &state);
    qv_showSystemDialog("T", "body", nullptr);
    start();
    for (int i = 0; i < 30; ++i) frame();
    qv_closeSystemDialog(0);
    EXPECT_FALSE(qv_systemDialogIsRunning());
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause"}));
    EXPECT_EQ(life().modal, nullptr);
    EXPECT_EQ(fbuf.drawState.offsetY, 3);
    EXPECT_EQ(pixel(fbuf.bitmap, 399, 239), 0);
}

TEST_F(SystemDialogTest, ScaledScreenShowsAtTheSameScaleBehind)
{
    LCD_clear(&fbuf, kColorWhite);
    // At scale 1 each pixel is shown two by two, so these 20 x 20 pixels cover 40 x 40 on the
    // screen behind the dialog.
    LCD_fillRect(&fbuf, 0, 0, 20, 20, kColorBlack);
    LCD_setDisplayScale(&fbuf, 1);  // twice the size
    qv_showSystemDialog("T", "body", nullptr);
    start();
    for (int i = 0; i < 30; ++i) frame();
    // Shading only darkens: the 40 x 40 black square stays black, the rest
    // keeps white pixels.
    int whiteInSquare = 0, whiteBeside = 0;
    // The second count looks 45 pixels further right, at columns 45 to 84, which is clear of the
    // square.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            whiteInSquare += pixel(fbuf.bitmap, x, y);
            whiteBeside += pixel(fbuf.bitmap, x + 45, y);
        }
    EXPECT_EQ(whiteInSquare, 0);
    EXPECT_GT(whiteBeside, 0);
    qv_closeSystemDialog(0);
    EXPECT_EQ(LCDDisplayState_scale(fbuf.displayState), 1);
}

// The start is still queued when the dialog is taken down. Running the queue afterwards must
// neither open it nor pause the game.
TEST_F(SystemDialogTest, DeinitBeforeTheStartCancelsIt)
{
    qv_showSystemDialog("T", "body", nullptr);
    qv_deinitSystemDialog();
    callRunloopCallbacks();
    EXPECT_FALSE(qv_systemDialogIsRunning());
    EXPECT_TRUE(life().events.empty());
}

}  // namespace
