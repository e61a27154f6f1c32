/*
 * Keeps callbacks in a mutex-guarded queue and runs them in passes. A pass copies the entry
 * pointers into a second array under the lock, then calls them with the lock released, so a
 * callback can queue or clear without blocking on itself. The queue owns its entries, and a clear
 * frees them and raises the generation number. That number ties the parts together: enqueue
 * refuses an older one, and a running pass stops touching its entries once it changes.
 */
#include "base/runloop.h"

#include <atomic>
#include <mutex>

#include "base/datastructs.h"
#include "base/mem.h"
#include "base/globals.h"
#include "platform/platform.h"

extern "C" {
// High-water marks that this code only raises: the longest queue after an addition, and the most
// entries reached in one pass.
uint32_t runloop_queue_max = 0;
uint32_t runloop_call_max = 0;
}

namespace {

// Guards the queue: other threads (network, audio, devices) add entries
// while the runtime thread runs a pass.
std::mutex queueMutex;
// True while both arrays are initialised. A clear releases them, and the next addition sets them
// up again.
bool created = false;
QVPtrArray runloopCallbacks;
// The pass's snapshot. It borrows pointers and frees none of them.
QVPtrArray runloopCallbacksIterator;
std::atomic<uint32_t> generation{1};

// Entries are allocated under the lock, so that a held queue (heap reset)
// keeps every thread from allocating one.
int enqueue(uint32_t gen, int32_t oneShot, void* callback, void* argument)
{
    if (callback == nullptr) return 0;
    std::lock_guard<std::mutex> guard(queueMutex);
    // Compared under the lock that a clear also holds, so no stale entry slips in behind one. A
    // job begun in generation 3 that completes in generation 4 gets 0 here.
    if (gen != generation.load()) return 0;
    auto* entry = static_cast<RunloopCallback*>(qv_malloc(sizeof(RunloopCallback)));
    if (entry == nullptr) {
        logErrorToConsole("Run loop: out of memory, a callback was dropped");
        return 0;
    }
    entry->oneShot = oneShot;
    entry->callback = callback;
    entry->argument = argument;
    if (!created) {
        qv_ptrArray_init(&runloopCallbacks, 4);
        qv_ptrArray_init(&runloopCallbacksIterator, 4);
        created = true;
    }
    if (!qv_ptrArray_add(&runloopCallbacks, entry)) {
        qv_free(entry);
        logErrorToConsole("Run loop: out of memory, a callback was dropped");
        return 0;
    }
    if (runloopCallbacks.count > runloop_queue_max) runloop_queue_max = runloopCallbacks.count;
    return 1;
}

// Frees the entry only if it was still in the queue, since a removed entry has no other owner.
void removeEntry(RunloopCallback* entry)
{
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        if (!created || qv_ptrArray_remove(&runloopCallbacks, entry) == nullptr) return;
    }
    qv_free(entry);
}

}  // namespace

extern "C" {

void addRunloopCallback(RunloopCallbackFunction callback, void* userdata)
{
    enqueue(generation.load(), 0, reinterpret_cast<void*>(callback), userdata);
}

void addRunloopIntCallback(RunloopIntCallbackFunction callback, intptr_t value)
{
    // The integer travels in the argument pointer, and oneShot 1 tells the pass which function
    // type to cast back to.
    enqueue(generation.load(), 1, reinterpret_cast<void*>(callback), reinterpret_cast<void*>(value));
}

uint32_t qv_runloopGeneration(void) { return generation.load(); }

int addRunloopCallbackForGeneration(uint32_t gen, RunloopCallbackFunction callback, void* userdata)
{
    return enqueue(gen, 0, reinterpret_cast<void*>(callback), userdata);
}

int addRunloopIntCallbackForGeneration(uint32_t gen, RunloopIntCallbackFunction callback, intptr_t value)
{
    return enqueue(gen, 1, reinterpret_cast<void*>(callback), reinterpret_cast<void*>(value));
}

void callRunloopCallbacks(void)
{
    const uint32_t gen = generation.load();
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        // With an error set, nothing runs and the entries stay queued.
        if (!created || qv_err != nullptr) return;
        qv_ptrArray_removeAll(&runloopCallbacksIterator);
        for (uint32_t i = 0; i < runloopCallbacks.count; ++i)
            if (!qv_ptrArray_add(&runloopCallbacksIterator, runloopCallbacks.data[i])) break;
    }
    uint32_t reached = 0;
    for (uint32_t i = 0; i < runloopCallbacksIterator.count; ++i) {
        // A callback that sets an error, or loads another game, ends the pass.
        if (qv_err != nullptr || gen != generation.load()) break;
        auto* entry = static_cast<RunloopCallback*>(runloopCallbacksIterator.data[i]);
        ++reached;
        if (entry->oneShot) {
            reinterpret_cast<RunloopIntCallbackFunction>(entry->callback)(reinterpret_cast<intptr_t>(entry->argument));
            // The clear that changed the generation has freed this entry, so it must not be passed
            // to removeEntry.
            if (gen != generation.load()) break;
            removeEntry(entry);
        } else {
            const int keep = reinterpret_cast<RunloopCallbackFunction>(entry->callback)(entry->argument);
            if (gen != generation.load()) break;
            if (keep != 1) removeEntry(entry);
        }
    }
    // After a clear the snapshot array is already released, hence the generation test.
    if (gen == generation.load() && created) qv_ptrArray_removeAll(&runloopCallbacksIterator);
    if (reached > runloop_call_max) runloop_call_max = reached;
}

void qv_clearRunloopCallbacks(void)
{
    std::lock_guard<std::mutex> guard(queueMutex);
    // Raised even when no queue exists, so completions of earlier jobs are refused either way.
    generation.fetch_add(1);
    if (!created) return;
    for (uint32_t i = 0; i < runloopCallbacks.count; ++i) qv_free(runloopCallbacks.data[i]);
    qv_ptrArray_deinit(&runloopCallbacks);
    qv_ptrArray_deinit(&runloopCallbacksIterator);
    created = false;
}

// The mutex is not recursive: clearing or running a pass while holding it would block the thread
// on itself.
void qv_lockRunloopQueue(void) { queueMutex.lock(); }
void qv_unlockRunloopQueue(void) { queueMutex.unlock(); }

}
