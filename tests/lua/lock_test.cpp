// The host lock: a thread that asks for it while a Lua loop runs gets it
// between two instructions, sees a consistent stack, and may change the
// state before giving it back.
#include <atomic>
#include <chrono>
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
            int32_t before = __atomic_load_n(&lua_opcount, __ATOMIC_RELAXED);
            lua_hostlock();
            seen.delay = lua_opcount - before;
            lua_Debug ar;
            // the one C call of the loop runs without the lock: wait until
            // the Lua loop holds it again
            while (lua_getstack(L, 0, &ar) && lua_getinfo(L, "S", &ar) && ar.what[0] == 'C') {
                lua_hostunlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                before = __atomic_load_n(&lua_opcount, __ATOMIC_RELAXED);
                lua_hostlock();
                seen.delay = lua_opcount - before;
            }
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
    // the request and the grant are a handful of instructions apart (the
    // best of five, so that a descheduled asking thread does not count)
    EXPECT_LT(bestDelay, 200);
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

}  // namespace
