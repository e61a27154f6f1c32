// The frame watch and its watchdog thread.
//
// The watchdog sleeps on a condition variable until the open frame's
// deadline (or, with no frame open, until it is woken); it never polls. The
// game thread only writes the deadline under the mutex when a frame opens:
// a watchdog asleep until an earlier deadline wakes then, sees the later
// one and sleeps again, so opening a frame wakes it only when the new
// deadline comes sooner than the one it sleeps toward.
#include "framewatch.h"

#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal.h"
#include "lauxlib.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool quit = false;
    int depth = 0;           // open watches
    int paused = 0;          // pause calls not yet resumed
    bool armed = false;      // the outermost watch is open with a limit
    bool fired = false;      // the open frame ran past its limit
    int32_t armedLimit = 0;  // the limit the open frame runs under
    Clock::time_point deadline;
    Clock::duration left{};                      // what remained when the clock was paused
    Clock::time_point sleepingUntil = Clock::time_point::max();

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            quit = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit) {
            if (!armed || paused > 0 || fired) {
                sleepingUntil = Clock::time_point::max();
                wake.wait(lock);
                continue;
            }
            if (Clock::now() >= deadline) {
                fired = true;
                luai_lockwaiters.fetch_or(LUAI_FRAMESTOP, std::memory_order_seq_cst);
                continue;
            }
            sleepingUntil = deadline;
            wake.wait_until(lock, deadline);
        }
    }

    // Called with the mutex held, after the deadline moved.
    void wakeIfSooner()
    {
        if (!thread.joinable()) {
            thread = std::thread([this] { run(); });
            return;
        }
        if (deadline < sleepingUntil) wake.notify_one();
    }
};

Watchdog& watchdog()
{
    static Watchdog dog;
    return dog;
}

std::atomic<int32_t> frameLimit{10000};

}  // namespace

extern "C" {

void lua_setFrameLimit(int32_t milliseconds) { frameLimit.store(milliseconds < 0 ? 0 : milliseconds); }
int32_t lua_getFrameLimit(void) { return frameLimit.load(); }

void lua_beginFrameWatch(void)
{
    Watchdog& dog = watchdog();
    std::lock_guard<std::mutex> guard(dog.mutex);
    if (dog.depth++ > 0) return;
    dog.fired = false;
    dog.armedLimit = frameLimit.load();
    dog.armed = dog.armedLimit > 0;
    if (!dog.armed) return;
    const Clock::duration limit = std::chrono::milliseconds(dog.armedLimit);
    if (dog.paused > 0) {
        dog.left = limit;  // the clock starts at the resume
        return;
    }
    dog.deadline = Clock::now() + limit;
    dog.wakeIfSooner();
}

int lua_endFrameWatch(void)
{
    Watchdog& dog = watchdog();
    std::lock_guard<std::mutex> guard(dog.mutex);
    if (dog.depth == 0) return 0;
    if (--dog.depth > 0) return dog.fired ? 1 : 0;
    const bool fired = dog.fired;
    dog.armed = false;
    dog.fired = false;
    luai_lockwaiters.fetch_and(~LUAI_FRAMESTOP, std::memory_order_seq_cst);
    return fired ? 1 : 0;
}

int lua_frameOverran(void)
{
    Watchdog& dog = watchdog();
    std::lock_guard<std::mutex> guard(dog.mutex);
    return dog.fired ? 1 : 0;
}

int lua_frameWatchOpen(void)
{
    Watchdog& dog = watchdog();
    std::lock_guard<std::mutex> guard(dog.mutex);
    return dog.depth > 0 ? 1 : 0;
}

void lua_pauseFrameClock(void)
{
    Watchdog& dog = watchdog();
    std::lock_guard<std::mutex> guard(dog.mutex);
    if (dog.paused++ > 0) return;
    if (dog.armed && !dog.fired) {
        const Clock::duration left = dog.deadline - Clock::now();
        dog.left = left > Clock::duration::zero() ? left : Clock::duration::zero();
    }
}

void lua_resumeFrameClock(void)
{
    Watchdog& dog = watchdog();
    std::lock_guard<std::mutex> guard(dog.mutex);
    if (dog.paused == 0 || --dog.paused > 0) return;
    if (dog.armed && !dog.fired) {
        dog.deadline = Clock::now() + dog.left;
        dog.wakeIfSooner();
    }
}

const char* lua_frameLimitMessage(char* text, size_t size)
{
    int32_t limit;
    {
        Watchdog& dog = watchdog();
        std::lock_guard<std::mutex> guard(dog.mutex);
        limit = dog.depth > 0 && dog.armed ? dog.armedLimit : frameLimit.load();
    }
    // whole seconds as "10", others with their thousandths and no trailing
    // zeros ("0.25"): no locale's decimal comma
    char seconds[24];
    const int whole = int(limit / 1000);
    int part = int(limit % 1000);
    if (part == 0) {
        snprintf(seconds, sizeof seconds, "%d", whole);
    } else {
        int digits = 3;
        while (part % 10 == 0) {
            part /= 10;
            digits--;
        }
        snprintf(seconds, sizeof seconds, "%d.%0*d", whole, digits, part);
    }
    snprintf(text, size, "the frame ran longer than %s s", seconds);
    return text;
}

}  // extern "C"

void luai_framestop(lua_State* L)
{
    char text[64];
    lua_frameLimitMessage(text, sizeof text);
    luaG_runerror(L, "%s", text);
}

void luai_wordslow(lua_State* L, int word)
{
    if (word & LUAI_FRAMESTOP) luai_framestop(L);
    if (word & LUAI_LOCKWAITERS) luai_lockhandover(L);
}
