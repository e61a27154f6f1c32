// Animation timers of the system screens: a value that runs from a start to
// an end value over a duration, after an optional delay, shaped by an easing
// function. The host advances every timer once per frame after the frame
// step; loading a game removes them all. Times come from the runtime clock
// (qv_getCurrentTimeMillis), which stands still while the game is paused.
// Runtime thread only.
#ifndef QV_BASE_TIMER_H
#define QV_BASE_TIMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct QVTimer;

// Elapsed time t, start value b, change c (end minus start), duration d.
typedef double (*QVEasingFunction)(double t, double b, double c, double d);
typedef void (*QVTimerCallback)(struct QVTimer* timer);

typedef struct QVTimer {
    double startValue;
    double endValue;
    double duration;     // milliseconds
    int32_t startTime;   // clock value at elapsed time 0 (creation + delay)
    int32_t currentTime; // clock value of the last update
    double currentValue;
    uint8_t shouldRepeat;
    QVTimerCallback updateCallback;  // after each update within the run
    QVTimerCallback endCallback;     // once, when a non-repeating run ends
    QVEasingFunction easing;
} QVTimer;

double linearEase(double t, double b, double c, double d);
// Ease-out with an overshoot of 1.70158.
double outBackEasing(double t, double b, double c, double d);
double outQuadEasing(double t, double b, double c, double d);

// Null easing means linear. Null when the game heap is full.
QVTimer* qv_createTimer(QVEasingFunction easing, QVTimerCallback update, QVTimerCallback end, double startValue,
                        double endValue, double duration, double delay);
double qv_timerCurrentValue(QVTimer* timer);
// Elapsed milliseconds at the last update.
int qv_timerCurrentTime(QVTimer* timer);
void qv_timerOffsetStartTime(QVTimer* timer, int ms);
void qv_timerSetShouldRepeat(QVTimer* timer, int flag);
// Removes and frees the timer; nothing when it is not in the list.
void qv_removeTimer(QVTimer* timer);
void qv_removeAllTimers(void);
void qv_updateTimers(void);

#ifdef __cplusplus
}
#endif

#endif
