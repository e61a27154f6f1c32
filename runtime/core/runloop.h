// The run-loop queue: callbacks that run on the runtime thread at the start
// of a frame. It is the only way results of other threads and of long jobs
// reach game code. Any thread may queue; passes run on the runtime thread.
#ifndef QV_CORE_RUNLOOP_H
#define QV_CORE_RUNLOOP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A repeating callback stays queued while it returns exactly 1.
typedef int (*RunloopCallbackFunction)(void* userdata);
// A one-shot callback runs once with its integer.
typedef void (*RunloopIntCallbackFunction)(intptr_t value);

typedef struct RunloopCallback {
    int32_t oneShot;
    void* callback;
    void* argument;
} RunloopCallback;

void addRunloopCallback(RunloopCallbackFunction callback, void* userdata);
void addRunloopIntCallback(RunloopIntCallbackFunction callback, intptr_t value);
// One pass over the queue; entries queued during the pass run in the next.
void callRunloopCallbacks(void);
// Drops every entry without calling it (game load: the queue's memory goes
// with the game heap).
void qv_clearRunloopCallbacks(void);

extern uint32_t runloop_queue_max;
extern uint32_t runloop_call_max;

#ifdef __cplusplus
}
#endif

#endif
