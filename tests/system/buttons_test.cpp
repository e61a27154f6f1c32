/*
 * Drives the button code and checks what it gives out: the held, pushed and released sets, the
 * queued events passed to a callback, and the shortcuts collected while Menu is held. Presses are
 * made with buttonDown and buttonUp. Pushed and released sets change at latchButtonEvents, so the
 * edge tests latch before they look, while queued events arrive through callButtonCallbacks in
 * recordEvent, which appends them to a list the tests share.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/buttons.h"
#include "platform_double.h"

namespace {

struct Event {
    uint32_t button;
    int pressed;
    uint32_t time;
    bool operator==(const Event& o) const { return button == o.button && pressed == o.pressed && time == o.time; }
};

std::vector<Event> delivered;
int stopAt = -1;  // delivery index whose callback answers 1

// The index is taken after the push, so stopAt = 1 makes the second event answer 1. The value -1
// matches no index and lets delivery run on.
int recordEvent(uint32_t button, int pressed, uint32_t when, void*)
{
    delivered.push_back({button, pressed, when});
    return int(delivered.size()) - 1 == stopAt ? 1 : 0;
}

class ButtonsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qv_setDPadFlipped(0, 0);
        qv_setButtonCallback(recordEvent, nullptr, 30);
        clearButtons();
        setButtonState(0);
        // The first latch turns changes left by the clearing into edges; the second, with nothing
        // new, empties the edge sets.
        latchButtonEvents();
        latchButtonEvents();
        delivered.clear();
        stopAt = -1;
    }
    void TearDown() override
    {
        qv_setButtonCallback(nullptr, nullptr, 0);
        qv_setDPadFlipped(0, 0);
    }
    struct Sets {
        uint32_t held, pushed, released;
    };
    Sets sets()
    {
        Sets s{};
        getButtonState(&s.held, &s.pushed, &s.released);
        return s;
    }
};

TEST_F(ButtonsTest, EdgesAreLatchedOncePerFrame)
{
    buttonDown(kButtonA);
    Sets s = sets();
    EXPECT_EQ(s.held, uint32_t(kButtonA));
    EXPECT_EQ(s.pushed, 0u) << "edges show only after the latch";
    EXPECT_TRUE(buttonWasPushed(kButtonA)) << "but count as pushed before it";

    latchButtonEvents();
    s = sets();
    EXPECT_EQ(s.pushed, uint32_t(kButtonA));
    EXPECT_EQ(s.released, 0u);

    buttonUp(kButtonA);
    latchButtonEvents();
    s = sets();
    EXPECT_EQ(s.held, 0u);
    EXPECT_EQ(s.pushed, 0u);
    EXPECT_EQ(s.released, uint32_t(kButtonA));

    latchButtonEvents();
    s = sets();
    EXPECT_EQ(s.pushed | s.released, 0u) << "a frame without changes has no edges";
}

TEST_F(ButtonsTest, PressAndReleaseWithinOneFrameGiveBothEdges)
{
    buttonDown(kButtonB);
    buttonUp(kButtonB);
    latchButtonEvents();
    Sets s = sets();
    // Nothing is held at the latch, so comparing the held sets of two frames would miss this
    // press. The edges have to be collected as they happen.
    EXPECT_EQ(s.held, 0u);
    EXPECT_EQ(s.pushed, uint32_t(kButtonB));
    EXPECT_EQ(s.released, uint32_t(kButtonB));
}

TEST_F(ButtonsTest, UnlatchKeepsEdgesForTheNextFrame)
{
    buttonDown(kButtonUp);
    latchButtonEvents();
    // The latched edge goes back to waiting: this frame shows none, and the next latch reports the
    // same press.
    unlatchButtonEvents();
    EXPECT_EQ(sets().pushed, 0u);
    latchButtonEvents();
    EXPECT_EQ(sets().pushed, uint32_t(kButtonUp));
}

TEST_F(ButtonsTest, FlippedDPadReportsTheOtherDirection)
{
    qv_setDPadFlipped(1, 1);
    buttonDown(kButtonLeft);
    // buttonIsDown takes the button as it was pressed, while the held set reports the flipped
    // direction.
    EXPECT_TRUE(buttonIsDown(kButtonLeft));
    EXPECT_EQ(sets().held, uint32_t(kButtonRight));
    buttonDown(kButtonUp);
    EXPECT_EQ(sets().held, uint32_t(kButtonRight | kButtonDown));
    buttonDown(kButtonA);
    EXPECT_EQ(sets().held, uint32_t(kButtonRight | kButtonDown | kButtonA)) << "A is never flipped";
}

TEST_F(ButtonsTest, OppositeDirectionReleasesAndReturns)
{
    qvtest::advanceMillis(5);
    buttonDown(kButtonLeft);
    buttonDown(kButtonRight);
    EXPECT_EQ(sets().held, uint32_t(kButtonRight));
    buttonUp(kButtonRight);
    EXPECT_EQ(sets().held, uint32_t(kButtonLeft)) << "Left was held all along";
    callButtonCallbacks();
    // The clock stands still after the advance above, so all five events carry this one time.
    const uint32_t t = qv_getCurrentTimeMillis();
    // Three calls give five events: pressing Right first releases Left, and letting Right go
    // presses Left again.
    std::vector<Event> expected = {
        {kButtonLeft, 1, t}, {kButtonLeft, 0, t}, {kButtonRight, 1, t}, {kButtonRight, 0, t}, {kButtonLeft, 1, t},
    };
    EXPECT_EQ(delivered, expected);
    buttonUp(kButtonLeft);
    EXPECT_EQ(sets().held, 0u);
}

TEST_F(ButtonsTest, OppositeDirectionReturnsUnflippedWhenUpsideDown)
{
    // The runtime's own re-press must not flip the direction a second time.
    qv_setDPadFlipped(1, 0);
    buttonDown(kButtonLeft);   // Right
    buttonDown(kButtonRight);  // Left, releases Right
    EXPECT_EQ(sets().held, uint32_t(kButtonLeft));
    buttonUp(kButtonRight);
    // Left is still held down and, flipped once, reads as Right. A second flip would give Left
    // here.
    EXPECT_EQ(sets().held, uint32_t(kButtonRight));
}

TEST_F(ButtonsTest, MenuHeldTurnsPressesIntoShortcuts)
{
    buttonDown(kButtonMenu);
    buttonDown(kButtonA);
    // While Menu is down, A's press stays out of the held set and is kept for checkMenuShortcuts.
    EXPECT_EQ(sets().held, uint32_t(kButtonMenu));
    buttonUp(kButtonA);
    uint32_t down = 0, up = 0;
    checkMenuShortcuts(&down, &up);
    EXPECT_EQ(down, uint32_t(kButtonA));
    EXPECT_EQ(up, uint32_t(kButtonA));
    checkMenuShortcuts(&down, &up);
    EXPECT_EQ(down | up, 0u) << "shortcuts are handed out once";

    callButtonCallbacks();
    ASSERT_EQ(delivered.size(), 1u) << "only A's press is an event: Menu never is";
    EXPECT_EQ(delivered[0].button, uint32_t(kButtonA));
}

TEST_F(ButtonsTest, FullStateAddsShortcutsOnce)
{
    buttonDown(kButtonMenu);
    latchButtonEvents();
    buttonDown(kButtonB);
    uint32_t held, pushed, released;
    getFullButtonState(&held, &pushed, &released);
    // B was pressed after the latch, so it can get into this set as a shortcut alone. The second
    // call returns just Menu's latched edge.
    EXPECT_EQ(pushed, uint32_t(kButtonMenu | kButtonB));
    getFullButtonState(&held, &pushed, &released);
    EXPECT_EQ(pushed, uint32_t(kButtonMenu));
}

TEST_F(ButtonsTest, RepeatedPressQueuesAnEventButNoEdge)
{
    buttonDown(kButtonA);
    latchButtonEvents();
    // A is already held, so this press changes no state but still enters the event queue.
    buttonDown(kButtonA);
    latchButtonEvents();
    EXPECT_EQ(sets().pushed, 0u);
    callButtonCallbacks();
    EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(ButtonsTest, SuspensionTurnsChangesIntoEdges)
{
    buttonDown(kButtonA);
    buttonDown(kButtonB);
    latchButtonEvents();
    saveButtonState();
    EXPECT_EQ(sets().held, 0u);
    buttonUp(kButtonA);
    buttonDown(kButtonUp);
    // What differs between save and restore becomes edges: A released, Up pushed. B was held
    // throughout and gives none.
    restoreButtonState();
    latchButtonEvents();
    Sets s = sets();
    EXPECT_EQ(s.held, uint32_t(kButtonB | kButtonUp));
    EXPECT_EQ(s.pushed, uint32_t(kButtonUp));
    EXPECT_EQ(s.released, uint32_t(kButtonA));
}

TEST_F(ButtonsTest, ResetPushedButtonsPressesHeldButtonsAgain)
{
    buttonDown(kButtonDown);
    buttonDown(kButtonA);
    latchButtonEvents();
    // Both buttons stay held, yet the next latch reports them as pushed again.
    resetPushedButtons();
    latchButtonEvents();
    Sets s = sets();
    EXPECT_EQ(s.held, uint32_t(kButtonDown | kButtonA));
    EXPECT_EQ(s.pushed, uint32_t(kButtonDown | kButtonA));
}

TEST_F(ButtonsTest, QueueSizeIsClampedAndFullQueueDropsEvents)
{
    qv_setButtonCallback(recordEvent, nullptr, 50);
    EXPECT_EQ(getButtonEventQueueSize(), 30);
    // Three events meet room for two, so one of them is lost.
    qv_setButtonCallback(recordEvent, nullptr, 2);
    buttonDown(kButtonA);
    buttonUp(kButtonA);
    buttonDown(kButtonB);
    callButtonCallbacks();
    EXPECT_EQ(delivered.size(), 2u);
    // The next frame's events go to the other half and are delivered too.
    delivered.clear();
    buttonUp(kButtonB);
    callButtonCallbacks();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].button, uint32_t(kButtonB));
    EXPECT_EQ(delivered[0].pressed, 0);
}

TEST_F(ButtonsTest, StoppedDeliveryStartsAgainFromTheFirstEvent)
{
    buttonDown(kButtonLeft);
    buttonDown(kButtonA);
    buttonDown(kButtonB);
    stopAt = 1;
    // The callback's 1 ends this call at the second event but leaves the queue whole: the next
    // call delivers all three from Left on, and the one after that finds nothing.
    EXPECT_EQ(callButtonCallbacks(), 1);
    ASSERT_EQ(delivered.size(), 2u);
    stopAt = -1;
    delivered.clear();
    EXPECT_EQ(callButtonCallbacks(), 0);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].button, uint32_t(kButtonLeft));
    delivered.clear();
    EXPECT_EQ(callButtonCallbacks(), 0);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(ButtonsTest, EventsCarryTheRuntimeClock)
{
    qvtest::advanceMillis(40);
    const uint32_t t0 = qv_getCurrentTimeMillis();
    buttonDown(kButtonA);
    // Time moves between press and release but not before delivery, so stamps taken at delivery
    // would both read t0 + 7.
    qvtest::advanceMillis(7);
    buttonUp(kButtonA);
    callButtonCallbacks();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].time, t0);
    EXPECT_EQ(delivered[1].time, t0 + 7);
}

TEST_F(ButtonsTest, ButtonNames)
{
    const char* names[] = {"Left", "Right", "Up", "Down", "B", "A", "Menu", "Lock"};
    // The shift walks the eight single bits, from 1 for Left to 128 for Lock. The value 3 has two
    // bits set and 0 has none, so neither has a name.
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(getButtonName(1u << i), names[i]);
    EXPECT_EQ(getButtonName(3), nullptr);
    EXPECT_EQ(getButtonName(0), nullptr);
}

}  // namespace
