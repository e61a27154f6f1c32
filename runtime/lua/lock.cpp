// The host lock as the interpreter takes it.
//
// A thread that does not hold the lock counts itself as waiting while it asks
// for it; the VM reads that count between instructions and hands the lock
// over only when it is not zero. The word's top bit is the frame watch's
// stop request, which the lock's own paths leave alone.
//
// Each thread keeps its own hold count, so taking the lock again while the
// thread already has it is a counter increment: the mutex is locked once, by
// the outermost hold. A C function called by the VM keeps the lock while it
// runs (it is code of the interpreter's own call chain); its API calls find
// the lock kept and, when another thread waits, hand it over right there, at
// the boundary between two API calls, where the state is as consistent as
// between two instructions. Hooks, readers, writers and the panic function
// give the lock up for real while they run: they may wait on other threads.
#include <chrono>
#include <thread>

#include "internal.h"
#include "platform/platform.h"

std::atomic<int> luai_lockwaiters{0};
__thread LuaLockHolds luai_lockholds __attribute__((tls_model("initial-exec"))) = {0, 0};

// Bumped each time a thread gets the lock from outside: the thread that gave
// the lock away waits for it to change.
static std::atomic<unsigned> lockgrants{0};

// Takes the mutex as a thread that does not own it.
static void acquireOutside()
{
    luai_lockwaiters.fetch_add(1, std::memory_order_seq_cst);
    wx_lua_lock();
    luai_lockwaiters.fetch_sub(1, std::memory_order_seq_cst);
    lockgrants.fetch_add(1, std::memory_order_release);
    luai_lockholds.owned = 1;
}

static void releaseMutex()
{
    luai_lockholds.owned = 0;
    wx_lua_unlock();
}

// Gives the owned mutex to a waiting thread and takes it back.
static void giveWay()
{
    unsigned seen = lockgrants.load(std::memory_order_acquire);
    releaseMutex();
    // Let the waiter in: it bumps lockgrants once it holds the lock. Bounded,
    // in case the waiter gave up or the lock is held elsewhere too.
    for (int round = 0; round < 400; round++) {
        if (lockgrants.load(std::memory_order_acquire) != seen) break;
        if ((luai_lockwaiters.load(std::memory_order_acquire) & LUAI_LOCKWAITERS) == 0) break;
        if (round < 200)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
    wx_lua_lock();
    luai_lockholds.owned = 1;
}

void luai_lockenterslow(void)
{
    LuaLockHolds& self = luai_lockholds;
    if (!self.owned)
        acquireOutside();
    else if (self.level == LUAI_LOCKINCALL && luai_haswaiters())
        giveWay();  // kept through a C function call: the place to let a waiter look
    // (a nested hold cannot hand the lock over)
    self.level++;
}

void luai_lockleaveslow(void)
{
    // the last hold of a thread outside every C function call
    if (luai_lockholds.owned) releaseMutex();
}

extern "C" void luai_lockenter(void) { luai_lockenterfast(); }
extern "C" void luai_lockleave(void) { luai_lockleavefast(); }

extern "C" void lua_hostlock(void) { luai_lockenterfast(); }
extern "C" void lua_hostunlock(void) { luai_lockleavefast(); }

extern "C" int lua_hostrelease(void)
{
    LuaLockHolds& self = luai_lockholds;
    // A hook or a thread outside the VM has nothing to give up.
    if (!self.owned) return -1;
    const int level = self.level;
    releaseMutex();
    self.level = 0;
    return level;
}

extern "C" void lua_hostretake(int held)
{
    if (held < 0) return;
    LuaLockHolds& self = luai_lockholds;
    if (!self.owned) acquireOutside();
    self.level = held;
}

void luai_lockgiveup(void)
{
    LuaLockHolds& self = luai_lockholds;
    --self.level;
    if ((self.level == 0 || self.level == LUAI_LOCKINCALL) && self.owned) releaseMutex();
}

void luai_lockhandover(lua_State* L)
{
    (void)L;
    // a nested hold would not release the lock
    int level = luai_lockholds.level;
    if ((level != 1 && level != LUAI_LOCKINCALL + 1) || !luai_lockholds.owned) return;
    giveWay();
}
