/*
 * Moves values along easing curves by the runtime clock. Creating a timer appends it to a shared
 * list that owns it; each update walks that list, works out the elapsed time, stores the new value
 * and calls back. A run that does not repeat is freed after its end callback. Callbacks may remove
 * timers, even their own, so the walk rechecks the list before each step and uses two shared
 * variables to learn whether the ending timer is already gone.
 */
#include "base/timer.h"

#include "base/datastructs.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace {

// Newer timers are appended; created on first use.
QVPtrArray timers;
bool timersCreated = false;
// The timer whose end callback runs, and whether that callback removed it
// (its address may then already belong to a new timer).
QVTimer* ending = nullptr;
bool endingRemoved = false;

void dropTimer(QVTimer* timer)
{
    if (!timersCreated) return;
    if (qv_ptrArray_remove(&timers, timer) == nullptr) return;
    // Tells qv_updateTimers, which is still inside this timer's end callback, not to drop it a
    // second time.
    if (timer == ending) endingRemoved = true;
    qv_free(timer);
    if (timers.count == 0) qv_ptrArray_reset(&timers, 4);
}

}  // namespace

extern "C" {

double linearEase(double t, double b, double c, double d) { return c * t / d + b; }

double outBackEasing(double t, double b, double c, double d)
{
    // s runs from -1 to 0, which makes the factor of c run from 0 to 1 and pass above 1 on the
    // way. Halfway from 0 to 100, s is -0.5 and the result is about 108.77.
    const double s = t / d - 1.0;
    return ((s * 2.70158 + 1.70158) * s * s + 1.0) * c + b;
}

double outQuadEasing(double t, double b, double c, double d)
{
    // Fast at first, then slowing: at half the duration u is 0.5 and three quarters of the change
    // is done.
    const double u = t / d;
    return b - c * u * (u - 2.0);
}

QVTimer* qv_createTimer(QVEasingFunction easing, QVTimerCallback update, QVTimerCallback end, double startValue,
                        double endValue, double duration, double delay)
{
    auto* timer = static_cast<QVTimer*>(qv_calloc(1, sizeof(QVTimer)));
    if (timer == nullptr) return nullptr;
    if (!timersCreated) {
        qv_ptrArray_init(&timers, 4);
        timersCreated = true;
    }
    if (!qv_ptrArray_add(&timers, timer)) {
        qv_free(timer);
        return nullptr;
    }
    const double now = double(qv_getCurrentTimeMillis());
    timer->startValue = startValue;
    timer->endValue = endValue;
    timer->duration = duration;
    // A delay puts the start in the future. At clock 1000 with a delay of 200 the start is 1200,
    // so an update at 1150 sees -50 and skips the timer.
    timer->startTime = int32_t(now + delay);
    timer->currentTime = int32_t(now);
    timer->currentValue = startValue;
    timer->shouldRepeat = 0;
    timer->updateCallback = update;
    timer->endCallback = end;
    timer->easing = easing != nullptr ? easing : linearEase;
    return timer;
}

double qv_timerCurrentValue(QVTimer* timer)
{
    if (timer == nullptr) {
        qv_nullCheckFailed("qv_timerCurrentValue", "timer");
        return 0.0;
    }
    return timer->currentValue;
}

int qv_timerCurrentTime(QVTimer* timer)
{
    if (timer == nullptr) {
        qv_nullCheckFailed("qv_timerCurrentTime", "timer");
        return 0;
    }
    // Negative while the delay is still running. The unsigned subtraction stays defined when the
    // clock value wraps.
    return int(uint32_t(timer->currentTime) - uint32_t(timer->startTime));
}

void qv_timerOffsetStartTime(QVTimer* timer, int ms)
{
    if (timer == nullptr) {
        qv_nullCheckFailed("qv_timerOffsetStartTime", "timer");
        return;
    }
    // A positive ms moves the start later and so reduces the elapsed time.
    timer->startTime = int32_t(uint32_t(timer->startTime) + uint32_t(ms));
}

void qv_timerSetShouldRepeat(QVTimer* timer, int flag)
{
    if (timer == nullptr) {
        qv_nullCheckFailed("qv_timerSetShouldRepeat", "timer");
        return;
    }
    timer->shouldRepeat = flag ? 1 : 0;
}

void qv_removeTimer(QVTimer* timer)
{
    if (timer != nullptr) dropTimer(timer);
}

void qv_removeAllTimers(void)
{
    if (!timersCreated) return;
    // Keeps qv_updateTimers from touching the ending timer, which the loop below frees. No end
    // callbacks are called here.
    if (ending != nullptr) endingRemoved = true;
    for (uint32_t i = timers.count; i > 0; --i) qv_free(timers.data[i - 1]);
    qv_ptrArray_deinit(&timers);
    timersCreated = false;
}

void qv_updateTimers(void)
{
    if (!timersCreated || timers.count == 0) return;
    const int32_t now = int32_t(qv_getCurrentTimeMillis());
    // Last to first: a timer that ends (or is removed by a callback) does not
    // move the timers still to be visited.
    for (int i = int(timers.count) - 1; i >= 0; --i) {
        if (!timersCreated) return;  // a callback removed every timer
        // Callbacks may have removed several timers. With i at 3 and 2 left, i becomes 2 and the
        // loop's decrement resumes at index 1, the last one.
        if (i >= int(timers.count)) {
            i = int(timers.count);
            continue;
        }
        auto* t = static_cast<QVTimer*>(timers.data[i]);
        t->currentTime = now;
        const int32_t elapsed = int32_t(uint32_t(now) - uint32_t(t->startTime));
        if (elapsed < 0) continue;
        const double change = t->endValue - t->startValue;
        // Strictly greater: at exactly the duration the timer still gets a normal update, and it
        // ends on a later one.
        if (double(elapsed) > t->duration) {
            if (t->shouldRepeat) {
                t->startTime = int32_t(double(t->startTime) + t->duration);
                t->currentValue = t->easing(double(elapsed), t->startValue, change, t->duration);
            } else {
                // Time and value are set to the exact end first, so the callback sees them however
                // late the frame is. With start 1000, duration 500 and now 1520, currentTime
                // becomes 1500.
                t->currentTime = int32_t(double(t->startTime) + t->duration);
                t->currentValue = t->endValue;
                ending = t;
                endingRemoved = false;
                if (t->endCallback != nullptr) t->endCallback(t);
                ending = nullptr;
                if (!endingRemoved) dropTimer(t);
            }
        } else {
            // With equal ends the value stays put, and the timer serves only to call its callback.
            if (t->endValue != t->startValue)
                t->currentValue = t->easing(double(elapsed), t->startValue, change, t->duration);
            // Must stay the last use of t, because the callback may free it.
            if (t->updateCallback != nullptr) t->updateCallback(t);
        }
    }
}

}
