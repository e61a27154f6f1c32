/*
 * Tests the timer list against a clock that the tests set by hand. `at` moves the clock and runs
 * one update pass; the callbacks passed to the timers record the value they see in file-level
 * vectors, which the tests compare with worked values. A timer measures from the clock at its
 * creation, so the fixture sets the clock to 0 before each test and removes leftover timers after
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/mem.h"
#include "base/timer.h"
#include "platform_double.h"

namespace {

// The callbacks receive nothing but the timer, so their records live here and are cleared in
// SetUp.
std::vector<double> updates;
std::vector<double> ends;
QVTimer* chained = nullptr;

void onUpdate(QVTimer* t) { updates.push_back(qv_timerCurrentValue(t)); }
void onEnd(QVTimer* t) { ends.push_back(qv_timerCurrentValue(t)); }
void onEndRemoveSelf(QVTimer* t)
{
    // The value is read first, since `t` must not be used once it is removed.
    ends.push_back(qv_timerCurrentValue(t));
    qv_removeTimer(t);
    // A new timer may get the freed address: it must survive.
    chained = qv_createTimer(nullptr, onUpdate, nullptr, 5, 6, 100, 0);
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qv_setCurrentTimeMillis(0);
        updates.clear();
        ends.clear();
        chained = nullptr;
    }
    void TearDown() override { qv_removeAllTimers(); }
    void at(uint32_t ms)
    {
        qv_setCurrentTimeMillis(ms);
        qv_updateTimers();
    }
};

TEST_F(TimerTest, LinearTimerRunsToItsEnd)
{
    // From 0 to 100 over 1000 ms with no delay. A null easing runs linearly, hence 50 at half
    // time.
    QVTimer* t = qv_createTimer(nullptr, onUpdate, onEnd, 0, 100, 1000, 0);
    ASSERT_NE(t, nullptr);
    at(500);
    EXPECT_DOUBLE_EQ(qv_timerCurrentValue(t), 50.0);
    EXPECT_EQ(qv_timerCurrentTime(t), 500);
    at(1000);  // elapsed equal to the duration still runs
    EXPECT_DOUBLE_EQ(qv_timerCurrentValue(t), 100.0);
    EXPECT_EQ(updates, (std::vector<double>{50.0, 100.0}));
    EXPECT_TRUE(ends.empty());
    at(1001);
    EXPECT_EQ(ends, (std::vector<double>{100.0}));
    updates.clear();
    at(1500);
    EXPECT_TRUE(updates.empty()) << "an ended timer is gone";
}

TEST_F(TimerTest, EachEasingOverTheClock)
{
    // Out-quad is 100 * (1 - (1 - t/d)^2): at 250 of 1000 that is 100 * (1 - 0.5625) = 43.75.
    struct Case {
        QVEasingFunction easing;
        double at250, at500;
    } cases[] = {
        {linearEase, 25.0, 50.0},
        {outQuadEasing, 43.75, 75.0},
        // s = t/d - 1: ((s * 2.70158 + 1.70158) * s^2 + 1) * 100
        {outBackEasing, ((-0.75 * 2.70158 + 1.70158) * 0.5625 + 1) * 100, ((-0.5 * 2.70158 + 1.70158) * 0.25 + 1) * 100},
    };
    for (const Case& c : cases) {
        // The previous case left the clock at 1000, and a new timer starts from the current time.
        qv_setCurrentTimeMillis(0);
        QVTimer* t = qv_createTimer(c.easing, nullptr, nullptr, 0, 100, 1000, 0);
        at(250);
        EXPECT_NEAR(qv_timerCurrentValue(t), c.at250, 1e-9);
        at(500);
        EXPECT_NEAR(qv_timerCurrentValue(t), c.at500, 1e-9);
        at(1000);
        EXPECT_NEAR(qv_timerCurrentValue(t), 100.0, 1e-9);
        // At exactly 1000 the timer has not ended yet, so it is still there to remove.
        qv_removeTimer(t);
    }
    // At 700, s is -0.3 and the formula gives about 108.
    EXPECT_GT(outBackEasing(700, 0, 100, 1000), 100.0) << "ease-out-back overshoots";
}

TEST_F(TimerTest, DelayKeepsTheStartValue)
{
    QVTimer* t = qv_createTimer(nullptr, onUpdate, onEnd, 10, 20, 100, 200);
    at(150);
    EXPECT_DOUBLE_EQ(qv_timerCurrentValue(t), 10.0);
    EXPECT_TRUE(updates.empty());
    // The delay ends at 200, so 50 of the 100 ms have run: 10 + 10 * 0.5 = 15.
    at(250);
    EXPECT_DOUBLE_EQ(qv_timerCurrentValue(t), 15.0);
}

TEST_F(TimerTest, NegativeOffsetRunsAhead)
{
    QVTimer* t = qv_createTimer(nullptr, nullptr, nullptr, 0, 100, 1000, 0);
    // Moves the start 50 ms back, so at 100 the elapsed time is 150 of 1000.
    qv_timerOffsetStartTime(t, -50);
    at(100);
    EXPECT_DOUBLE_EQ(qv_timerCurrentValue(t), 15.0);
}

TEST_F(TimerTest, EqualValuesStillCallUpdate)
{
    qv_createTimer(nullptr, onUpdate, nullptr, 7, 7, 100, 0);
    at(10);
    at(20);
    EXPECT_EQ(updates, (std::vector<double>{7.0, 7.0}));
}

TEST_F(TimerTest, RepeatingTimerRestartsSilently)
{
    QVTimer* t = qv_createTimer(nullptr, onUpdate, onEnd, 0, 100, 100, 0);
    qv_timerSetShouldRepeat(t, 1);
    at(50);
    at(150);  // crosses the duration: restarts, no callback
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_TRUE(ends.empty());
    // The value computed in the restarting pass is not clamped, and it stays until the next pass.
    EXPECT_DOUBLE_EQ(qv_timerCurrentValue(t), 150.0);
    at(170);
    // The restart moves the start on by one duration, to 100, not to the current time, so no time
    // is lost: 170 - 100 = 70.
    EXPECT_DOUBLE_EQ(qv_timerCurrentValue(t), 70.0);
    EXPECT_EQ(updates.size(), 2u);
}

TEST_F(TimerTest, EndCallbackMayRemoveItselfAndCreateTimers)
{
    qv_createTimer(nullptr, nullptr, onEndRemoveSelf, 0, 1, 10, 0);
    at(20);
    EXPECT_EQ(ends.size(), 1u);
    ASSERT_NE(chained, nullptr);
    // Leaves open whether the new timer already ran in the pass that created it.
    updates.clear();
    at(70);
    EXPECT_EQ(updates.size(), 1u) << "the timer made by the end callback runs";
}

TEST_F(TimerTest, RemovingUnknownTimerDoesNothing)
{
    QVTimer* t = qv_createTimer(nullptr, onUpdate, nullptr, 0, 1, 100, 0);
    // Never made by qv_createTimer, so removing it must leave the running timer alone.
    QVTimer stray{};
    qv_removeTimer(&stray);
    qv_removeTimer(nullptr);
    at(10);
    EXPECT_EQ(updates.size(), 1u);
    qv_removeTimer(t);
    qv_removeTimer(t == nullptr ? nullptr : &stray);
    at(20);
    EXPECT_EQ(updates.size(), 1u);
}

TEST_F(TimerTest, NullTimerIsReported)
{
    // Drops earlier reports, so that the count of one below belongs to this call.
    qvtest::clearNullChecks();
    EXPECT_EQ(qv_timerCurrentValue(nullptr), 0.0);
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "qv_timerCurrentValue");
}

}  // namespace
