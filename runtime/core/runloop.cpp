/*
 * Queues callbacks under a mutex and runs them in passes. A pass copies the queue into
 * runloopCallbacksIterator, releases the lock and calls from the copy, so a callback may queue
 * more work without deadlocking or changing the running pass. Entries are heap blocks owned by the
 * queue; they are freed after a one-shot call, when a repeating callback does not return 1, or
 * when the queue is cleared.
 */
#include "core/runloop.h"

#include <mutex>

#include "core/datastructs.h"
#include "core/mem.h"
#include "core/quorvane.h"

extern "C" {
uint32_t runloop_queue_max = 0;
uint32_t runloop_call_max = 0;
}

namespace {

// Guards the queue: other threads (network, audio, devices) add entries
// while the runtime thread runs a pass.
std::mutex queueMutex;
bool created = false;
QVPtrArray runloopCallbacks;
QVPtrArray runloopCallbacksIterator;

void enqueue(int32_t oneShot, void* callback, void* argument)
{
    if (callback == nullptr) return;
    auto* entry = static_cast<RunloopCallback*>(qv_malloc(sizeof(RunloopCallback)));
    if (entry == nullptr) return;
    entry->oneShot = oneShot;
    entry->callback = callback;
    entry->argument = argument;
    std::lock_guard<std::mutex> guard(queueMutex);
    // The arrays are made on first use, and again after qv_clearRunloopCallbacks has released
    // them.
    if (!created) {
        qv_ptrArray_init(&runloopCallbacks, 4);
        qv_ptrArray_init(&runloopCallbacksIterator, 4);
        created = true;
    }
    // An entry that did not get into the array has no other owner, so it is freed here and the
    // callback is dropped.
    if (!qv_ptrArray_add(&runloopCallbacks, entry)) {
        qv_free(entry);
        return;
    }
    if (runloopCallbacks.count > runloop_queue_max) runloop_queue_max = runloopCallbacks.count;
}

void removeEntry(RunloopCallback* entry)
{
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        // Unlinked before it is freed, so the next pass cannot copy a dangling pointer.
        qv_ptrArray_remove(&runloopCallbacks, entry);
    }
    qv_free(entry);
}

}  // namespace

extern "C" {

void addRunloopCallback(RunloopCallbackFunction callback, void* userdata)
{
    enqueue(0, reinterpret_cast<void*>(callback), userdata);
}

void addRunloopIntCallback(RunloopIntCallbackFunction callback, intptr_t value)
{
    enqueue(1, reinterpret_cast<void*>(callback), reinterpret_cast<void*>(value));
}

void callRunloopCallbacks(void)
{
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        if (!created || qv_err != nullptr) return;
        qv_ptrArray_removeAll(&runloopCallbacksIterator);
        for (uint32_t i = 0; i < runloopCallbacks.count; ++i)
            qv_ptrArray_add(&runloopCallbacksIterator, runloopCallbacks.data[i]);
    }
    uint32_t reached = 0;
    for (uint32_t i = 0; i < runloopCallbacksIterator.count; ++i) {
        // An error set by one callback ends the pass; entries not reached stay queued.
        if (qv_err != nullptr) break;
        auto* entry = static_cast<RunloopCallback*>(runloopCallbacksIterator.data[i]);
        ++reached;
        if (entry->oneShot) {
            reinterpret_cast<RunloopIntCallbackFunction>(entry->callback)(reinterpret_cast<intptr_t>(entry->argument));
            removeEntry(entry);
        } else if (reinterpret_cast<RunloopCallbackFunction>(entry->callback)(entry->argument) != 1) {
            removeEntry(entry);
        }
    }
    qv_ptrArray_removeAll(&runloopCallbacksIterator);
    if (reached > runloop_call_max) runloop_call_max = reached;
}

// Must not run during a pass, whose snapshot points at the entries freed here.
void qv_clearRunloopCallbacks(void)
{
    std::lock_guard<std::mutex> guard(queueMutex);
    if (!created) return;
    for (uint32_t i = 0; i < runloopCallbacks.count; ++i) qv_free(runloopCallbacks.data[i]);
    qv_ptrArray_deinit(&runloopCallbacks);
    qv_ptrArray_deinit(&runloopCallbacksIterator);
    created = false;
}

}
