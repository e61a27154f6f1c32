// Calls, errors and coroutines: resume and yield through the C API and the
// coroutine library, the runtime's current-state global, stack limits, and
// the loader's pending load error.
#include <string>

#include "system/quorvane.h"
#include "lua_fixture.h"

namespace {

// Fixture for tests that touch process-wide state: the runtime's global ::L and the load error
// hooks. Inside a test, plain L is the fixture's own state and ::L is the global, so dropping the
// two colons changes which one is meant.
class Calls : public qvlua::LuaTest {
protected:
    void TearDown() override
    {
        ::L = nullptr;
        // The hooks are set without naming a state, so left in place they would also act on loads
        // in later tests.
        lua_setloaderrorhooks(nullptr, nullptr);
        qvlua::LuaTest::TearDown();
    }
};

lua_State* seenDuringResume;

// The state argument is unnamed because the global, not the state passed in, is what the test
// wants to see.
int recordCurrent(lua_State*)
{
    seenDuringResume = ::L;
    return 0;
}

// After a resume the global holds the from argument, not what it held before. Setting it to null
// first makes the difference visible: after the yield it is L, and with a null from it ends up
// null.
TEST_F(Calls, ResumePointsTheRuntimeGlobalAtTheCoroutine)
{
    lua_register(L, "record", recordCurrent);
    ASSERT_EQ(qvlua::run(L, "function body() record() coroutine.yield(1) record() error('stop') end"), "");
    lua_State* co = lua_newthread(L);
    lua_getglobal(co, "body");
    int nres = 0;
    ::L = nullptr;
    EXPECT_EQ(lua_resume(co, L, 0, &nres), LUA_YIELD);
    EXPECT_EQ(seenDuringResume, co);
    EXPECT_EQ(::L, L) << "back at the from state after a yield";
    EXPECT_EQ(nres, 1);
    // Yielded values have to leave the coroutine's stack before the next resume.
    lua_pop(co, nres);

    // The body calls record again after the yield; without this reset the check could pass on the
    // first call's value.
    seenDuringResume = nullptr;
    EXPECT_EQ(lua_resume(co, nullptr, 0, &nres), LUA_ERRRUN);
    EXPECT_EQ(seenDuringResume, co);
    EXPECT_EQ(::L, nullptr) << "a null from leaves the global null, also after an error";

    ::L = L;
    EXPECT_EQ(lua_resume(co, L, 0, &nres), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co, -1), "cannot resume dead coroutine");
    EXPECT_EQ(::L, L);
}

TEST_F(Calls, ResumingARunningCoroutineFails)
{
    ::L = nullptr;
    // co is declared before it is assigned so that the function captures the local. The inner
    // resume reports its failure as return values, which the coroutine then returns normally,
    // hence true from the outer resume followed by false.
    EXPECT_EQ(out("local co co = coroutine.create(function() return coroutine.resume(co) end) "
                  "print(coroutine.resume(co))"),
              "true\tfalse\tcannot resume non-suspended coroutine\n");
}

TEST_F(Calls, CoroutineLibrary)
{
    // The expected text need only be the start of the output, because a printed thread ends in an
    // address. For the same reason the error({}) row counts the results of pcall and does not
    // print the table.
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {"local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) return c * 2 end) "
         "print(coroutine.resume(co, 1, 2)) print(coroutine.status(co)) print(coroutine.resume(co, 10)) "
         "print(coroutine.status(co), coroutine.resume(co))",
         "true\t3\nsuspended\ntrue\t20\ndead\tfalse\tcannot resume dead coroutine\n"},
        {"local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end) "
         "print(gen(), gen(), gen())",
         "1\t2\t3\n"},
        {"local f = coroutine.wrap(function() error('oops') end) print(pcall(f))", "false\ttest:1: oops\n"},
        {"local f = coroutine.wrap(function() error({}) end) print(select('#', pcall(f)))", "2\n"},
        {"print(coroutine.isyieldable(), coroutine.running())", "false\tthread: "},
        {"print(pcall(coroutine.yield, 1))", "false\tattempt to yield from outside a coroutine\n"},
        {"local co = coroutine.create(function() local ok, v = pcall(function() coroutine.yield('in') "
         "error('after') end) coroutine.yield(ok, v) end) print(coroutine.resume(co)) print(coroutine.resume(co))",
         "true\tin\ntrue\tfalse\ttest:1: after\n"},
        {"local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
         "print(coroutine.close(co), coroutine.status(co))",
         "true\tdead\n"},
        {"local co = coroutine.create(function() error('x') end) coroutine.resume(co) print(coroutine.close(co))",
         "false\ttest:1: x\n"},
        {"print(pcall(coroutine.close, coroutine.running()))",
         "false\tcannot close a running coroutine\n"},
        {"local co = coroutine.create(function() local t <close> = setmetatable({}, {__close = function() "
         "print('closing') end}) coroutine.yield() end) coroutine.resume(co) print(coroutine.close(co))",
         "closing\ntrue\n"},
    };
    for (const auto& c : cases) {
        std::string got = out(c.source);
        EXPECT_EQ(got.substr(0, strlen(c.expected)), c.expected) << c.source;
    }
}

// lua_call leaves no continuation, so after a yield below this frame there would be nothing to go
// on with; the yield raises an error instead.
int callsLuaWithoutContinuation(lua_State* L)
{
    lua_pushvalue(L, 1);
    lua_call(L, 0, 0);
    return 0;
}

TEST_F(Calls, YieldAcrossACFunctionWithoutContinuationFails)
{
    lua_register(L, "ccall", callsLuaWithoutContinuation);
    EXPECT_EQ(out("local co = coroutine.create(function() ccall(function() coroutine.yield() end) end) "
                  "print(coroutine.resume(co))"),
              "false\tattempt to yield across a C-call boundary\n");
}

// A C function that waits for an answer: it yields, and its continuation
// yields again until the answer is there (as the access requests do), then
// returns it. Resumed from Lua code, before and after a caught error.
int waitsLeft;

// Entered on each resume after a yield. It names itself as continuation until the count reaches
// zero, then returns ctx, which has carried the answer across the yields. With waitsLeft 3 the
// resumes count 2, 1 and 0, which makes three yields including the first.
int waitContinue(lua_State* L, int, lua_KContext ctx)
{
    if (--waitsLeft > 0) return lua_yieldk(L, 0, ctx, waitContinue);
    lua_pushinteger(L, lua_Integer(ctx));
    return 1;
}

// Called from Lua with the number of yields and the answer. lua_yieldk does not return here; the
// next resume enters waitContinue. The count is a global, so two waits must not overlap.
int waitForAnswer(lua_State* L)
{
    waitsLeft = int(luaL_checkinteger(L, 1));
    return lua_yieldk(L, 0, lua_KContext(luaL_checkinteger(L, 2)), waitContinue);
}

TEST_F(Calls, AContinuationThatYieldsAgainKeepsItsFrame)
{
    lua_register(L, "waitfor", waitForAnswer);
    const char* drive = "local function drive(co) local n = 0 "
                        "while true do local ok, v = coroutine.resume(co) assert(ok, v) "
                        "if coroutine.status(co) == 'dead' then return n, v end n = n + 1 end end ";
    EXPECT_EQ(out(std::string(drive) +
                  "print(drive(coroutine.create(function() local a = waitfor(3, 7) return a + 1 end)))"),
              "3\t8\n");
    EXPECT_EQ(out(std::string(drive) +
                  "print(drive(coroutine.create(function() pcall(error, 'x') "
                  "local a = waitfor(4, 20) local b = waitfor(2, 1) return a + b end)))"),
              "6\t21\n");
}

// A call hook that yields as a C function is entered: the function does not
// run, and the next resume's values become its results.
int markerRuns;

int marker(lua_State* L)
{
    markerRuns++;
    lua_pushinteger(L, 42);
    return 1;
}

// The "f" option pushes the function being called, which is popped before the yield so that the
// stack is as the hook found it. Calls of other functions go on undisturbed.
void yieldEnteringMarker(lua_State* L, lua_Debug* ar)
{
    if (ar->event != LUA_HOOKCALL || !lua_getinfo(L, "f", ar)) return;
    bool isMarker = lua_tocfunction(L, -1) == marker;
    lua_pop(L, 1);
    if (isMarker) lua_yield(L, 0);
}

TEST_F(Calls, AHookYieldingAtACFunctionsCallLeavesItUnrun)
{
    lua_register(L, "marker", marker);
    ASSERT_EQ(qvlua::run(L, "function body() local r = marker() return r end"), "");
    lua_State* co = lua_newthread(L);
    lua_sethook(co, yieldEnteringMarker, LUA_MASKCALL, 0);
    lua_getglobal(co, "body");
    markerRuns = 0;
    int nres = 0;
    ASSERT_EQ(lua_resume(co, L, 0, &nres), LUA_YIELD);
    EXPECT_EQ(markerRuns, 0);
    lua_sethook(co, nullptr, 0, 0);
    // The call of marker is still pending, so the resume argument takes the place of its results:
    // r becomes 7 and body returns it.
    lua_pushinteger(co, 7);
    ASSERT_EQ(lua_resume(co, L, 1, &nres), LUA_OK);
    ASSERT_EQ(nres, 1);
    EXPECT_EQ(lua_tointeger(co, -1), 7);
    EXPECT_EQ(markerRuns, 0);
}

TEST_F(Calls, StackLimits)
{
    // The addition needs the call's result, so this is no tail call and every level keeps its own
    // frame.
    EXPECT_EQ(out("local function r(n) return 1 + r(n + 1) end print(pcall(r, 1))"),
              "false\ttest:1: stack overflow\n");
    EXPECT_EQ(out("local t = setmetatable({}, {}) getmetatable(t).__index = function(t, k) return t[k] end "
                  "local ok, e = pcall(function() return t.x end) print(ok, e)"),
              "false\ttest:1: C stack overflow\n");
    // The requested 1000 has no effect and the limit stays at 200: the 300 nested parentheses
    // below would fit into 1000 but still fail.
    EXPECT_EQ(lua_setcstacklimit(L, 1000), 200);
    std::string deep = "return " + std::string(300, '(') + "1" + std::string(300, ')');
    EXPECT_EQ(qvlua::run(L, deep), "C stack overflow");
    // recursion through C functions: tostring calls __tostring calls tostring
    EXPECT_EQ(out("local t = setmetatable({}, {__tostring = function(s) return tostring(s) end}) "
                  "print(pcall(tostring, t))"),
              "false\tC stack overflow\n");
}

TEST_F(Calls, ErrorObjectsAndHandlers)
{
    EXPECT_EQ(out("print(xpcall(function() error('e') end, function(m) return 'h:' .. m end))"),
              "false\th:test:1: e\n");
    // The handler is print, so calling it would add a line to the output. The arguments after it
    // go to the function.
    EXPECT_EQ(out("print(xpcall(function(a, b) return a + b end, print, 2, 3))"), "true\t5\n");
    EXPECT_EQ(out("print(select('#', pcall(error)))"), "2\n");
    EXPECT_EQ(out("print(pcall(error, 'lvl0', 0))"), "false\tlvl0\n");
}

const char* pendingError;
void clearError()
{
    pendingError = nullptr;
}
const char* getError()
{
    return pendingError;
}

struct Source {
    const char* text;
    bool failAfter;
    int calls = 0;
};
// Hands over the whole text on the first call and ends the input on the next. With failAfter set
// the error is recorded at that end, so the compiler has seen a complete chunk and the hook alone
// reports the failure.
const char* readWithFailure(lua_State*, void* ud, size_t* size)
{
    Source* s = static_cast<Source*>(ud);
    if (s->calls++ > 0) {
        if (s->failAfter) pendingError = "disk read failed";
        return nullptr;
    }
    *size = strlen(s->text);
    return s->text;
}

TEST_F(Calls, TextChunkFailsWithThePendingLoadError)
{
    lua_setloaderrorhooks(clearError, getError);
    pendingError = "stale";  // cleared before the chunk is read
    Source good{"return 1", false};
    // Success shows that the stale error was cleared, as a pending one fails the load.
    EXPECT_EQ(lua_load(L, readWithFailure, &good, "=ok", nullptr), LUA_OK);
    lua_pop(L, 1);
    Source bad{"return 1", true};
    EXPECT_EQ(lua_load(L, readWithFailure, &bad, "=bad", nullptr), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "load failed: disk read failed");
    lua_pop(L, 1);
}

TEST_F(Calls, OpcountCountsInstructions)
{
    // The largest 32-bit value: one more instruction takes it to -2147483648, and the few hundred
    // run here leave it negative.
    lua_opcount = 2147483647;
    ASSERT_EQ(qvlua::run(L, "local x = 0 for i = 1, 100 do x = x + i end"), "");
    EXPECT_LT(lua_opcount, 0) << "wraps in unsigned arithmetic";
    lua_opcount = 0;
    ASSERT_EQ(qvlua::run(L, "local x = 0 for i = 1, 100 do x = x + i end"), "");
    // Each of the 100 rounds runs an addition and the loop instruction, which makes 200, plus a
    // few for set-up and return. Counting everything twice would reach 400.
    EXPECT_GE(lua_opcount, 200);
    EXPECT_LT(lua_opcount, 400);
}

// The count stays exact however the loop is left: the instructions run
// before an error, a caught error or a yield are all counted. A count hook
// firing at every instruction runs the same chunk through the loop's slow
// path and must agree with the plain run.
TEST_F(Calls, OpcountIsExactOnEveryWayOut)
{
    // Static because a hook is a plain function pointer, so the lambda cannot capture anything.
    static int hooked;
    const char* const chunks[] = {
        "local x = 0 for i = 1, 100 do x = x + i end",
        "local x = 0 for i = 1, 100 do x = x + i if i == 60 then error('stop') end end",
        "local x = 0 pcall(function() for i = 1, 50 do x = x + i end error('inner') end) "
        "for i = 1, 10 do x = x + i end",
        "local co = coroutine.wrap(function() for i = 1, 30 do coroutine.yield(i) end end) "
        "for i = 1, 30 do co() end",
    };
    for (const char* chunk : chunks) {
        SCOPED_TRACE(chunk);
        lua_opcount = 0;
        (void)qvlua::run(L, chunk);
        const int32_t plain = lua_opcount;
        EXPECT_GE(plain, 100);
        hooked = 0;
        // A new coroutine takes over the hook of the thread that creates it, so the instructions
        // inside the last chunk's coroutine are hooked too.
        lua_sethook(
            L, [](lua_State*, lua_Debug*) { hooked++; }, LUA_MASKCOUNT, 1);
        lua_opcount = 0;
        (void)qvlua::run(L, chunk);
        lua_sethook(L, nullptr, 0, 0);
        EXPECT_EQ(lua_opcount, plain);
        // every instruction after the main chunk's vararg set-up is hooked
        EXPECT_EQ(hooked, plain - 1);
    }
}

// A coroutine that yields leaves its loop: what it ran is counted by the time
// resume returns, before the host could read or reset the count.
TEST_F(Calls, OpcountIncludesACoroutineRunUpToItsYield)
{
    ASSERT_EQ(qvlua::run(L, "function body() local x = 0 for i = 1, 100 do x = x + i end coroutine.yield(x) end"),
              "");
    lua_State* co = lua_newthread(L);
    lua_getglobal(co, "body");
    int nres = 0;
    lua_opcount = 0;
    ASSERT_EQ(lua_resume(co, L, 0, &nres), LUA_YIELD);
    EXPECT_GE(lua_opcount, 200);
    lua_pop(co, nres);
    lua_pop(L, 1);
}

TEST_F(Calls, ResetThread)
{
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(qvlua::run(L, "function y() coroutine.yield() end function bad() error('dead') end "
                            "function closer() local t <close> = setmetatable({}, {__close = function() "
                            "error('in close') end}) coroutine.yield() end"),
              "");
    int n;
    lua_getglobal(co, "y");
    ASSERT_EQ(lua_resume(co, L, 0, &n), LUA_YIELD);
    EXPECT_EQ(lua_resetthread(co), LUA_OK);
    lua_getglobal(co, "y");  // usable again
    EXPECT_EQ(lua_resume(co, L, 0, &n), LUA_YIELD);

    lua_State* co2 = lua_newthread(L);
    lua_getglobal(co2, "bad");
    ASSERT_EQ(lua_resume(co2, L, 0, &n), LUA_ERRRUN);
    // A coroutine that died of an error reports that error again on reset and keeps the message as
    // its first stack value.
    EXPECT_EQ(lua_resetthread(co2), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co2, 1), "test:1: dead");

    lua_State* co3 = lua_newthread(L);
    lua_getglobal(co3, "closer");
    ASSERT_EQ(lua_resume(co3, L, 0, &n), LUA_YIELD);
    // The reset runs the pending __close handler, and the error raised there becomes the status
    // and the message.
    EXPECT_EQ(lua_resetthread(co3), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co3, 1), "test:1: in close");
}

}  // namespace
