// The run-loop queue: callbacks that run on the runtime thread at the start
// of a frame. It is the only way results of other threads and of long jobs
// reach game code. Any thread may queue; passes run on the runtime thread.
//
// Every game load starts a new generation of the queue. A job that finishes
// later than the load (network, audio, streams) queues its completion with
// the generation it started in, and a completion of an earlier generation is
// dropped instead of reaching the next game.
#ifndef QV_BASE_RUNLOOP_H
#define QV_BASE_RUNLOOP_H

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

// The generation of the running game's load; read it when a job starts.
uint32_t qv_runloopGeneration(void);
// Queue only while the generation is still current: 1 when queued, 0 when
// dropped (an earlier load's completion) or out of memory.
int addRunloopCallbackForGeneration(uint32_t generation, RunloopCallbackFunction callback, void* userdata);
int addRunloopIntCallbackForGeneration(uint32_t generation, RunloopIntCallbackFunction callback, intptr_t value);

// One pass over the queue; entries queued during the pass run in the next.
void callRunloopCallbacks(void);
// Drops every entry without calling it and starts a new generation (game
// load: the queue's memory goes with the game heap).
void qv_clearRunloopCallbacks(void);
// Holds the queue while the game heap is reset, so no other thread
// allocates an entry meanwhile. The holder must not queue.
void qv_lockRunloopQueue(void);
void qv_unlockRunloopQueue(void);

extern uint32_t runloop_queue_max;
extern uint32_t runloop_call_max;

#ifdef __cplusplus
}
#endif

#endif
