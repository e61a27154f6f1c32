// The host lock as the interpreter takes it. A thread that does not hold the
// lock counts itself as waiting while it asks for it; the VM reads that count
// between instructions and hands the lock over only when it is not zero.
#include <chrono>
#include <thread>

#include "internal.h"
#include "platform/platform.h"

std::atomic<int> luai_lockwaiters{0};
// Bumped each time a thread gets the lock from outside: the VM waits for it
// to change after giving the lock away.
static std::atomic<unsigned> lockgrants{0};
// Holds the current thread has taken through these functions.
static thread_local int holds = 0;

extern "C" void luai_lockenter(void)
{
    if (holds == 0) {
        luai_lockwaiters.fetch_add(1, std::memory_order_seq_cst);
        wx_lua_lock();
        luai_lockwaiters.fetch_sub(1, std::memory_order_seq_cst);
        lockgrants.fetch_add(1, std::memory_order_release);
    } else {
        wx_lua_lock();
    }
    holds++;
}

extern "C" void luai_lockleave(void)
{
    holds--;
    wx_lua_unlock();
}

extern "C" void lua_hostlock(void) { luai_lockenter(); }
extern "C" void lua_hostunlock(void) { luai_lockleave(); }

void luai_lockhandover(lua_State* L)
{
    (void)L;
    if (holds != 1) return;  // a nested hold would not release the lock
    unsigned seen = lockgrants.load(std::memory_order_acquire);
    holds = 0;
    wx_lua_unlock();
    // Let the waiter in: it bumps lockgrants once it holds the lock. Bounded,
    // in case the waiter gave up or the lock is held elsewhere too.
    for (int round = 0; round < 400; round++) {
        if (lockgrants.load(std::memory_order_acquire) != seen) break;
        if (luai_lockwaiters.load(std::memory_order_acquire) == 0) break;
        if (round < 200)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
    wx_lua_lock();
    holds = 1;
}
