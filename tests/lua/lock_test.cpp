// The host lock: a thread that asks for it while a Lua loop runs gets it
// between two instructions, sees a consistent stack, and may change the
// state before giving it back.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "lua_fixture.h"

namespace {

std::atomic<bool> loopStarted{false};

int started(lua_State*)
{
    loopStarted = true;
    return 0;
}

class HostLock : public qvlua::LuaTest {};

TEST_F(HostLock, WaitingThreadGetsTheLockWithinAFewInstructions)
{
    lua_register(L, "started", started);
    int32_t bestDelay = INT32_MAX;
    for (int attempt = 0; attempt < 5; attempt++) {
        loopStarted = false;
        struct Seen {
            int stackOk = 0;
            int line = 0;
            std::string what, local;
            int32_t delay = 0;
        } seen;
        std::thread other([&] {
            while (!loopStarted) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lua_hostlock();
            lua_Debug ar;
            // the one C call of the loop runs without the lock: wait until
            // the Lua loop holds it again
            while (lua_getstack(L, 0, &ar) && lua_getinfo(L, "S", &ar) && ar.what[0] == 'C') {
                lua_hostunlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lua_hostlock();
            }
            auto loopCount = [&]() -> int32_t {
                lua_Debug here;
                if (!lua_getstack(L, 0, &here)) return -1;
                const char* name = lua_getlocal(L, &here, 1);
                if (name == nullptr) return -1;
                int32_t v = (int32_t)lua_tointeger(L, -1);
                lua_pop(L, 1);
                return v;
            };
            // Give the lock back and ask again at once: the loop runs on
            // only until it sees the new request.
            int32_t first = loopCount();
            lua_hostunlock();
            lua_hostlock();
            seen.delay = loopCount() - first;
            seen.stackOk = lua_getstack(L, 0, &ar);
            if (seen.stackOk && lua_getinfo(L, "Sl", &ar)) {
                seen.line = ar.currentline;
                seen.what = ar.what;
                const char* name = lua_getlocal(L, &ar, 1);
                if (name) {
                    seen.local = name;
                    if (!lua_isinteger(L, -1)) seen.local += " (not an integer)";
                    lua_pop(L, 1);
                }
            }
            lua_pushboolean(L, 1);
            lua_setglobal(L, "done");  // ends the loop
            lua_hostunlock();
        });
        ASSERT_EQ(qvlua::run(L, "done = false\nlocal n = 0\nwhile not done do\n  n = n + 1\n  if n == 1000 then started() end\nend"), "");
        other.join();
        EXPECT_EQ(seen.stackOk, 1);
        EXPECT_EQ(seen.what, "main");
        EXPECT_GE(seen.line, 3);
        EXPECT_LE(seen.line, 5);
        EXPECT_EQ(seen.local, "n");
        if (seen.delay < bestDelay) bestDelay = seen.delay;
    }
    // between the new request and the grant the loop makes at most a turn
    // or two (a few instructions); the best of five attempts counts, so
    // that a descheduled thread does not
    EXPECT_GE(bestDelay, 0);
    EXPECT_LE(bestDelay, 2);
}

TEST_F(HostLock, LockIsFreeAfterAnErrorLeavesTheInterpreter)
{
    EXPECT_NE(qvlua::run(L, "error('x')"), "");
    std::atomic<bool> got{false};
    std::thread other([&] {
        lua_hostlock();
        got = true;
        lua_hostunlock();
    });
    other.join();
    EXPECT_TRUE(got);
}

// A C function called by the VM keeps the lock while it runs; a thread that
// asks for it meanwhile gets it at the function's next API call and finds
// the C function on top of the call chain with its stack in order.
std::atomic<bool> inSpin{false};
std::atomic<bool> looked{false};

int spin(lua_State* L)
{
    inSpin = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!looked && std::chrono::steady_clock::now() < until) {
        lua_pushinteger(L, 5);
        lua_pop(L, 1);
    }
    lua_pushboolean(L, looked);
    return 1;
}

TEST_F(HostLock, CFunctionHandsTheLockOverAtItsApiCalls)
{
    inSpin = false;
    looked = false;
    lua_register(L, "spin", spin);
    struct Seen {
        std::string what;
        int top = -1;
        lua_Integer arg = 0;
    } seen;
    std::thread other([&] {
        while (!inSpin) std::this_thread::yield();
        lua_hostlock();
        lua_Debug ar;
        if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "S", &ar)) seen.what = ar.what;
        seen.top = lua_gettop(L);
        seen.arg = lua_tointeger(L, 1);
        looked = true;
        lua_hostunlock();
    });
    qvlua::printed().clear();
    EXPECT_EQ(qvlua::run(L, "print(spin(7))"), "");
    other.join();
    EXPECT_EQ(qvlua::printed(), "true\n");
    EXPECT_EQ(seen.what, "C");
    // between two API calls: before the push or between push and pop
    EXPECT_GE(seen.top, 1);
    EXPECT_LE(seen.top, 2);
    EXPECT_EQ(seen.arg, 7);
}

// table.sort without an order function runs no Lua code and makes no API
// call for the elements of a plain list; a thread that asks for the lock
// meanwhile still gets it during the sort, with the sort's C frame on top.
std::atomic<bool> sortStarting{false};

int sortStarts(lua_State*)
{
    sortStarting = true;
    return 0;
}

TEST_F(HostLock, LongSortHandsTheLockOver)
{
    lua_register(L, "sortStarts", sortStarts);
    bool seenDuringSort = false;
    for (int attempt = 0; attempt < 3 && !seenDuringSort; attempt++) {
        sortStarting = false;
        std::string what;
        int sortedFlag = -1;
        std::thread other([&] {
            while (!sortStarting) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lua_hostlock();
            lua_Debug ar;
            if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "S", &ar)) what = ar.what;
            lua_getglobal(L, "sorted");
            sortedFlag = lua_toboolean(L, -1);
            lua_pop(L, 1);
            lua_hostunlock();
        });
        ASSERT_EQ(qvlua::run(L, "sorted = false\n"
                                "local t = {}\n"
                                "for i = 1, 400000 do t[i] = (i * 7919) % 400009 end\n"
                                "sortStarts()\n"
                                "table.sort(t)\n"
                                "sorted = true\n"
                                "for i = 2, #t do assert(t[i - 1] <= t[i]) end"),
                  "");
        other.join();
        seenDuringSort = what == "C" && sortedFlag == 0;
    }
    EXPECT_TRUE(seenDuringSort);
}

// Whether another thread can take the host lock right now.
bool lockIsFree()
{
    auto other = std::async(std::launch::async, [] {
        lua_hostlock();
        lua_hostunlock();
    });
    return other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

std::atomic<int> hookCalls{0};
std::atomic<int> hookCallsWithLock{0};

void countingHook(lua_State*, lua_Debug*)
{
    hookCalls++;
    if (!lockIsFree()) hookCallsWithLock++;
}

int setHook(lua_State* L)
{
    lua_sethook(L, countingHook, LUA_MASKCOUNT, 1000);
    return 0;
}

TEST_F(HostLock, HooksRunWithoutTheLockEvenUnderACFunction)
{
    hookCalls = 0;
    hookCallsWithLock = 0;
    // the hook is set inside a C function, and the Lua loop runs from a C
    // function (pcall): its hooks still give the lock up
    lua_register(L, "sethook", setHook);
    EXPECT_EQ(qvlua::run(L, "sethook() pcall(function() local n = 0 for i = 1, 3000 do n = n + i end end)"), "");
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_GE(hookCalls, 2);
    EXPECT_EQ(hookCallsWithLock, 0);
    EXPECT_TRUE(lockIsFree()) << "free once the chunk has returned";
}

// One hook set from another OS thread while a loop runs reaches the running
// thread at once and a coroutine that was suspended before it was set.
std::atomic<int> runningThreadLines{0};
std::atomic<int> coroutineLines{0};
std::atomic<bool> hooksSet{false};
lua_State* runningThread = nullptr;

void threadCountingHook(lua_State* state, lua_Debug*)
{
    (state == runningThread ? runningThreadLines : coroutineLines)++;
}

int hooksAreSet(lua_State* state)
{
    lua_pushboolean(state, hooksSet.load());
    return 1;
}

TEST_F(HostLock, HookForEveryThreadReachesARunningLoopAndASuspendedCoroutine)
{
    runningThread = L;
    runningThreadLines = 0;
    coroutineLines = 0;
    hooksSet = false;
    loopStarted = false;
    lua_register(L, "started", started);
    lua_register(L, "hooksAreSet", hooksAreSet);
    std::thread other([&] {
        while (!loopStarted) std::this_thread::yield();
        lua_hostlock();
        lua_sethookall(L, threadCountingHook, LUA_MASKLINE, 0);
        hooksSet = true;
        lua_hostunlock();
    });
    const char* game =
        "local co = coroutine.create(function() while true do coroutine.yield() local x = 1 end end)\n"
        "coroutine.resume(co)\n"
        "local n = 0\n"
        "while true do\n"
        "  n = n + 1\n"
        "  if n == 1000 then started() end\n"
        "  if n > 1000 and hooksAreSet() then break end\n"
        "end\n"
        "coroutine.resume(co)\n";
    ASSERT_EQ(qvlua::run(L, game), "");
    other.join();
    lua_sethookall(L, nullptr, 0, 0);
    EXPECT_GT(runningThreadLines.load(), 0) << "the loop sees the hook set while it runs";
    EXPECT_GT(coroutineLines.load(), 0) << "the coroutine made before the hook sees it";
    EXPECT_EQ(lua_gethookmask(L), 0);
    EXPECT_TRUE(lockIsFree());
}

// A thread held inside a C function gives the whole lock up and takes it
// back: another thread can set hooks meanwhile.
int waitsForOther(lua_State* state)
{
    const int held = lua_hostrelease();
    std::thread other([state] {
        lua_hostlock();
        lua_sethookall(state, threadCountingHook, LUA_MASKCALL, 0);
        lua_hostunlock();
    });
    other.join();
    lua_hostretake(held);
    lua_pushinteger(state, lua_gethookmask(state));
    return 1;
}

TEST_F(HostLock, ReleasedInsideACFunctionLetsAnotherThreadIn)
{
    lua_register(L, "waitsForOther", waitsForOther);
    EXPECT_EQ(qvlua::run(L, "assert(waitsForOther() == 1)"), "");
    lua_sethookall(L, nullptr, 0, 0);
    EXPECT_TRUE(lockIsFree());
}

}  // namespace
