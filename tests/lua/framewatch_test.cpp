// The frame watch on a bare interpreter: a watched chunk that runs past the
// limit gets the limit's error at an instruction boundary; time the clock is
// paused does not count; the stop leaves with the watch; a debugger's hook
// is untouched; a host thread waiting for the lock still gets it meanwhile.
#include <chrono>
#include <string>
#include <thread>

#include "lua/framewatch.h"
#include "lua_fixture.h"

namespace {

constexpr int32_t kLimit = 60;

// Sleeps three limits, with the frame's clock held when the argument is true.
int sleepThreeLimits(lua_State* L)
{
    const bool held = lua_toboolean(L, 1);
    if (held) lua_pauseFrameClock();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kLimit));
    if (held) lua_resumeFrameClock();
    return 0;
}

class FrameWatch : public qvlua::LuaTest {
protected:
    void SetUp() override
    {
        LuaTest::SetUp();
        lua_setFrameLimit(kLimit);
        lua_register(L, "sleepThreeLimits", sleepThreeLimits);
    }
    void TearDown() override
    {
        lua_setFrameLimit(10000);
        LuaTest::TearDown();
    }

    // Runs source under a watch; the error text ("" when none) and whether
    // the watch saw the frame run past the limit.
    std::string watched(const std::string& source, int* overran = nullptr)
    {
        lua_beginFrameWatch();
        std::string text = qvlua::run(L, source);
        const int over = lua_endFrameWatch();
        if (overran != nullptr) *overran = over;
        return text;
    }
};

TEST_F(FrameWatch, TheLimitsMessageReadsInSeconds)
{
    struct Case {
        int32_t limit;
        const char* text;
    };
    const Case cases[] = {{10000, "the frame ran longer than 10 s"},
                          {250, "the frame ran longer than 0.25 s"},
                          {1500, "the frame ran longer than 1.5 s"},
                          {60, "the frame ran longer than 0.06 s"}};
    char text[64];
    for (const Case& c : cases) {
        lua_setFrameLimit(c.limit);
        EXPECT_STREQ(lua_frameLimitMessage(text, sizeof text), c.text);
    }
}

TEST_F(FrameWatch, ChunksAreStoppedOnlyPastTheLimit)
{
    struct Case {
        const char* source;
        bool stopped;
    };
    const Case cases[] = {
        {"local n = 0\nwhile true do\n  n = n + 1\nend", true},
        {"for i = 1, 1000 do end", false},
        // a C function that sleeps past the limit: the stop comes at the
        // next instruction
        {"sleepThreeLimits(false)\nlocal x = 1", true},
        // the clock held meanwhile: nothing passed
        {"sleepThreeLimits(true)\nlocal x = 1", false},
        {"string.find(string.rep('a', 60), string.rep('.-', 24) .. 'b')", true},
        {"while true do pcall(error) end", true},
    };
    for (const Case& c : cases) {
        int overran = -1;
        const std::string text = watched(c.source, &overran);
        if (c.stopped) {
            EXPECT_NE(text.find("the frame ran longer than 0.06 s"), std::string::npos) << c.source << ": " << text;
            EXPECT_EQ(overran, 1) << c.source;
        } else {
            EXPECT_EQ(text, "") << c.source;
            EXPECT_EQ(overran, 0) << c.source;
        }
        // the stop went with the watch: the state runs code again
        EXPECT_EQ(qvlua::run(L, "local s = 0 for i = 1, 10 do s = s + i end"), "") << c.source;
    }
}

TEST_F(FrameWatch, TheErrorNamesTheLineThatDidNotRun)
{
    const std::string text = watched("local n = 0\nwhile true do\n  n = n + 1\nend");
    EXPECT_TRUE(text.rfind("test:2:", 0) == 0 || text.rfind("test:3:", 0) == 0) << text;
}

TEST_F(FrameWatch, NestedWatchesTimeTheOutermostFrame)
{
    lua_beginFrameWatch();
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLimit));
    lua_beginFrameWatch();  // an inner watch does not restart the clock
    EXPECT_NE(qvlua::run(L, "local x = 1"), "");
    EXPECT_EQ(lua_endFrameWatch(), 1);
    EXPECT_EQ(lua_frameOverran(), 1) << "the outer frame is still stopped";
    EXPECT_NE(qvlua::run(L, "local x = 1"), "");
    EXPECT_EQ(lua_endFrameWatch(), 1);
    EXPECT_EQ(lua_frameOverran(), 0);
    EXPECT_EQ(qvlua::run(L, "local x = 1"), "");
}

TEST_F(FrameWatch, AZeroLimitTimesNothing)
{
    lua_setFrameLimit(0);
    EXPECT_EQ(watched("sleepThreeLimits(false)\nlocal x = 1"), "");
}

int lines = 0;
void lineHook(lua_State*, lua_Debug*) { lines++; }

// The stop is not a hook: a debugger's hook stays as it set it, and runs.
TEST_F(FrameWatch, TheDebuggersHookIsLeftAlone)
{
    lines = 0;
    lua_sethook(L, lineHook, LUA_MASKLINE, 0);
    const std::string text = watched("local n = 0\nwhile true do\n  n = n + 1\nend");
    EXPECT_NE(text.find("the frame ran longer"), std::string::npos) << text;
    EXPECT_EQ(lua_gethook(L), lineHook);
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKLINE);
    EXPECT_GT(lines, 0);
    lua_sethook(L, nullptr, 0, 0);
}

// A host thread that asks for the lock while the stop stands still gets it
// (the stop bit is not a waiter), and the stop still comes.
TEST_F(FrameWatch, TheLockIsHandedOverAsBefore)
{
    // Room for the other thread to be scheduled on a loaded machine: the
    // stop must come after the hand-over, not race it.
    lua_setFrameLimit(2000);
    lua_beginFrameWatch();
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lua_hostlock();
        lua_pushboolean(L, 1);
        lua_setglobal(L, "seen");
        lua_hostunlock();
    });
    const std::string text = qvlua::run(L, "seen = false\nwhile not seen do end\nreached = true\nwhile true do end");
    other.join();
    EXPECT_EQ(lua_endFrameWatch(), 1);
    EXPECT_NE(text.find("the frame ran longer than 2 s"), std::string::npos) << text;
    lua_getglobal(L, "reached");
    EXPECT_TRUE(lua_toboolean(L, -1)) << "the waiting thread had the lock before the stop";
    lua_pop(L, 1);
}

struct CallChain {
    const char* source;
    const char* error;
};

// __call handlers that never reach a function end in an error at once.
TEST_F(FrameWatch, ACallChainThatNeverReachesAFunctionRaises)
{
    lua_setFrameLimit(1000);
    const CallChain cases[] = {
        {"local t = {} setmetatable(t, {__call = t}) t()", "'__call' chain too long; possible loop"},
        {"local t = {} setmetatable(t, {__call = t}) return t()", "'__call' chain too long; possible loop"},
        {"local a, b = {}, {} setmetatable(a, {__call = b}) setmetatable(b, {__call = a}) a(1, 2, 3)",
         "'__call' chain too long; possible loop"},
        {"local t = {} setmetatable(t, {__call = t}) pcall(t) error('after')", "after"},
        // a short chain still calls through
        {"local f = setmetatable({}, {__call = setmetatable({}, {__call = function(...) return select('#', ...) "
         "end})}) assert(f(1) == 3) error('ran')",
         "ran"},
    };
    for (const CallChain& c : cases) {
        const std::string text = watched(c.source);
        EXPECT_NE(text.find(c.error), std::string::npos) << c.source << ": " << text;
        EXPECT_EQ(text.find("the frame ran longer"), std::string::npos) << c.source << ": " << text;
    }
}

}  // namespace
