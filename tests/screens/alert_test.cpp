/*
 * Runs the alert box frame by frame with simulated buttons and checks its drawing, its answer and
 * the return of the screen to the game. The tests follow qv_alertState from 0 while the box
 * appears, through 1 while it waits for a button, to 2 while it leaves; the callback runs only
 * after that. Buttons count in state 1, so tests first let enough frames pass. The last test calls
 * the modal sessions directly, without an alert, to check how pausing nests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "screens/alert.h"
#include "system/buttons.h"
#include "screens/modal.h"
#include "gfx/framebuffer.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "screen_fixture.h"

namespace {

using screenfix::ScreenTest;

struct Answer {
    int calls = 0;
    int ok = -1;
};

void record(int ok, void* userdata)
{
    Answer* a = static_cast<Answer*>(userdata);
    a->calls++;
    a->ok = ok;
}

// Eight pixels share a byte, the leftmost in the highest bit: x = 10 reads byte 1 and shifts it
// right by 7 - 2 = 5. The result is 1 for white and 0 for black, and x and y must lie inside the
// bitmap.
int pixel(const LCDBitmap* b, int x, int y)
{
    return (LCDBitmap_rows(b)[y * b->rowbytes + x / 8] >> (7 - x % 8)) & 1;
}

class AlertTest : public ScreenTest {};

TEST_F(AlertTest, AppearsTakesAnswerAndGivesEverythingBack)
{
    // The game's screen and drawing state before the alert.
    LCD_clear(&fbuf, kColorWhite);
    LCD_fillRect(&fbuf, 0, 0, 40, 40, kColorBlack);
    LCDDrawState state{};
    LCD_getDrawState(&fbuf, &state);
    // An offset and a small clip differ from what the alert itself draws with, so a state that is
    // not saved, reset and given back shows up in the checks below.
    state.offsetX = 7;
    state.clipRect = LCDRect{0, 100, 0, 100};
    LCD_setDrawState(&fbuf, &state);
    // A row has 52 bytes although 400 pixels need only 50, so the copy covers the padding too.
    std::vector<uint8_t> before(LCDBitmap_rows(fbuf.bitmap), LCDBitmap_rows(fbuf.bitmap) + 240 * 52);
    life().rate = 12.5f;

    Answer answer;
    qv_showAlert("Title", "A message", "OK", "No thanks", 0, record, &answer);
    ASSERT_EQ(qv_alertState(), 0);
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause"}));
    // At rate 50 a frame lasts 20 ms, which is the factor used for the durations below.
    EXPECT_FLOAT_EQ(life().rate, 50.0f);
    EXPECT_EQ(life().sounds, (std::vector<int>{kSystemSoundAlert}));
    EXPECT_EQ(fbuf.drawState.offsetX, 0) << "the screen draws without the game's offset";

    // Appearing lasts 320 ms; the box ends in the middle.
    int frames = 0;
    // The limit of 100 frames ends the loop if the state never changes. The checks after it accept
    // 16 to 18 frames.
    while (qv_alertState() == 0 && frames < 100) {
        EXPECT_EQ(frame(), 1);
        ++frames;
    }
    EXPECT_GE(frames * 20, 320);
    EXPECT_LE(frames * 20, 360);
    EXPECT_EQ(pixel(fbuf.bitmap, 200, 120), 1) << "the box is white inside";
    EXPECT_EQ(pixel(fbuf.bitmap, 10, 10), 0) << "the game's screen stays behind the box";

    // Left selects cancel, then A answers.
    click(kButtonLeft);
    frame();
    EXPECT_EQ(life().sounds.back(), kSystemSoundSelectionReverse);
    click(kButtonA);
    frame();
    EXPECT_EQ(qv_alertState(), 2);
    EXPECT_EQ(life().sounds.back(), kSystemSoundAction);
    EXPECT_EQ(answer.calls, 0) << "the answer comes after the box has left";

    int leaving = runUntilClosed();
    // At least 12 frames of 20 ms pass before the box is gone.
    EXPECT_GE(leaving * 20, 240);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.ok, 0);
    EXPECT_FALSE(qv_alertIsRunning());
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause", "resume"}));
    EXPECT_FLOAT_EQ(life().rate, 12.0f) << "the rate comes back truncated";
    EXPECT_EQ(fbuf.drawState.offsetX, 7);
    EXPECT_EQ(fbuf.drawState.clipRect.right, 100);
    EXPECT_EQ(0, std::memcmp(before.data(), LCDBitmap_rows(fbuf.bitmap), before.size()));
    EXPECT_TRUE(LCD_rowUpdated(&fbuf, 239)) << "every row is marked, outside the game's clip too";
}

TEST_F(AlertTest, WithoutCancelLeftAndRightDoNothingAndAConfirms)
{
    Answer answer;
    qv_showAlert("Title", "Message", "OK", nullptr, 0, record, &answer);
    for (int i = 0; i < 20; ++i) frame();
    ASSERT_EQ(qv_alertState(), 1);
    // Ignored buttons are detected by the sound count: a change of selection or an answer would
    // each play a sound.
    size_t sounds = life().sounds.size();
    click(kButtonLeft);
    frame();
    click(kButtonRight);
    frame();
    click(kButtonB);
    frame();
    EXPECT_EQ(life().sounds.size(), sounds);
    EXPECT_EQ(qv_alertState(), 1) << "B does nothing";
    click(kButtonA);
    runUntilClosed();
    EXPECT_EQ(answer.ok, 1);
}

TEST_F(AlertTest, NextAlertStartsWithOKAfterACancelledOne)
{
    Answer first;
    // The fifth argument 1 makes cancel the first selection, so A alone gives the answer 0.
    qv_showAlert("Title", "Message", "OK", "No", 1, record, &first);
    for (int i = 0; i < 20; ++i) frame();
    click(kButtonA);
    runUntilClosed();
    EXPECT_EQ(first.ok, 0) << "cancel was selected first";

    Answer second;
    // Both buttons are shown again but OK is asked for as the first selection. If the selection of
    // the first alert were carried over, A would answer 0 here.
    qv_showAlert("Title", "Message", "OK", "No", 0, record, &second);
    for (int i = 0; i < 20; ++i) frame();
    click(kButtonA);
    runUntilClosed();
    EXPECT_EQ(second.ok, 1);
}

TEST_F(AlertTest, BackgroundIsTheScreenAsDisplayed)
{
    LCD_clear(&fbuf, kColorWhite);
    LCD_fillRect(&fbuf, 0, 0, 20, 20, kColorBlack);
    // Each buffer pixel now covers 2 x 2 screen pixels. The alert must copy the enlarged picture,
    // because it resets the scale to draw its own box.
    LCD_setDisplayScale(&fbuf, 1);  // shift 1: twice the size
    // A null callback is accepted; the alert still closes and gives the display scale back.
    qv_showAlert("Title", "Message", "OK", nullptr, 0, nullptr, nullptr);
    for (int i = 0; i < 20; ++i) frame();
    // Shown at scale 2, the black square covers 40 x 40 screen pixels.
    EXPECT_EQ(pixel(fbuf.bitmap, 30, 30), 0);
    EXPECT_EQ(pixel(fbuf.bitmap, 45, 45), 1);
    EXPECT_EQ(LCDDisplayState_scale(fbuf.displayState), 0) << "the alert draws unscaled";
    click(kButtonA);
    runUntilClosed();
    EXPECT_EQ(LCDDisplayState_scale(fbuf.displayState), 1);
}

TEST_F(AlertTest, NullTitleAndSecondAlertAreRefused)
{
    qv_showAlert(nullptr, "Message", "OK", nullptr, 0, nullptr, nullptr);
    EXPECT_FALSE(qv_alertIsRunning());
    qv_showAlert("One", "Message", "OK", nullptr, 0, nullptr, nullptr);
    qv_showAlert("Two", "Message", "OK", nullptr, 0, nullptr, nullptr);
    // A single "pause" shows that the second call had no effect while the first box was open.
    EXPECT_EQ(life().events.size(), 1u);
    for (int i = 0; i < 20; ++i) frame();
    click(kButtonA);
    runUntilClosed();
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause", "resume"}));
}

TEST_F(AlertTest, NestedModalSessionsPauseOnce)
{
    ModalSession outer{}, inner{};
    startModalSession(&outer, [] { return 1; });
    startModalSession(&inner, [] { return 1; });
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause"}));
    EXPECT_EQ(life().crankSoundsDisabled, 0);
    // Sessions end in the reverse order of their start. Ending the inner one leaves a modal
    // session in place, and only the end of the outer one resumes the game and turns
    // crankSoundsDisabled back to 1.
    endModalSession(&inner, 1);
    EXPECT_EQ(life().events.size(), 1u) << "the inner session does not resume";
    EXPECT_NE(life().modal, nullptr);
    endModalSession(&outer, 1);
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause", "resume"}));
    EXPECT_EQ(life().modal, nullptr);
    EXPECT_EQ(life().crankSoundsDisabled, 1);
}

}  // namespace
