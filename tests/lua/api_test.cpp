// The C API driven from C++: argument checks that raise Lua errors, this
// build's added functions, the auxiliary library's messages, registration
// with minimum versions, references and buffers.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "system/quorvane.h"
#include "lua_fixture.h"
#include "platform/platform.h"

namespace {

// Each test gets its state L from the fixture. Misuse of the API is run inside a C function called
// from a Lua line, so that the raised error is caught and carries a position.
class Api : public qvlua::LuaTest {
protected:
    // Calls f as a C function from a Lua line and returns its error text
    // ("" when it returned normally).
    std::string callFromLua(lua_CFunction f)
    {
        lua_pushcfunction(L, f);
        lua_setglobal(L, "f");
        // The one-line chunk is why the expected messages start with "test:1: ".
        return qvlua::run(L, "f()");
    }
};

// This and the functions after it each break one precondition of the API. The check raises a Lua
// error, which leaves the function at once, so the return is not reached.
int negativeCheckstack(lua_State* L)
{
    lua_checkstack(L, -1);
    return 0;
}
int tablesizeOfNumber(lua_State* L)
{
    int a, h;
    lua_pushinteger(L, 1);
    lua_gettablesize(L, -1, &a, &h);
    return 0;
}
int copyOfNumber(lua_State* L)
{
    lua_pushinteger(L, 1);
    lua_createcopytable(L, -1);
    return 0;
}
int errfuncTable(lua_State* L)
{
    lua_newtable(L);
    lua_seterrfunc(L, -1);
    return 0;
}
int badIndex(lua_State* L)
{
    // A C function starts with 20 free slots, and an empty slot among those is still an acceptable
    // index. 50 lies beyond them.
    lua_pushvalue(L, 50);
    return 0;
}
int tooFewToSet(lua_State* L)
{
    lua_newtable(L);
    // lua_settable takes a key and a value from the stack, but the table is its only element.
    lua_settable(L, -1);
    return 0;
}
int badType(lua_State* L)
{
    // Lua's type tags run from -1 (none) to 8 (thread).
    lua_typename(L, 12);
    return 0;
}
int badCompare(lua_State* L)
{
    lua_pushinteger(L, 1);
    // The comparison operators are 0, 1 and 2, for equal, less than and less or equal.
    lua_compare(L, -1, -1, 7);
    return 0;
}
int rawOnNumber(lua_State* L)
{
    lua_pushinteger(L, 1);
    lua_rawgeti(L, -1, 1);
    return 0;
}

TEST_F(Api, FailedChecksRaiseLuaErrorsWithTheirCondition)
{
    struct Case {
        lua_CFunction f;
        const char* text;
    } cases[] = {
        {negativeCheckstack, "failed expression: n >= 0 && \"negative 'n'\""},
        {tablesizeOfNumber, "failed expression: ttistable(o) && \"table expected\""},
        {copyOfNumber, "failed expression: ttistable(o) && \"table expected\""},
        {errfuncTable, "\"error handler must be a function\""},
        {badIndex, "\"unacceptable index\""},
        {tooFewToSet, "\"not enough elements in the stack\""},
        {badType, "\"invalid type\""},
        {badCompare, "\"invalid option\""},
        {rawOnNumber, "\"table expected\""},
    };
    for (const Case& c : cases) {
        std::string err = callFromLua(c.f);
        // rfind with position 0 can match only at the start, so this tests a prefix. The line
        // number after api.cpp is left open, so edits to that source don't break the test.
        EXPECT_EQ(err.rfind("test:1: failed expression: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find(" at api.cpp:"), std::string::npos) << err;
    }
}

TEST_F(Api, FailedCheckUnderPcallLeavesTheLockFree)
{
    // The failed check leaves the API function by an error, not by its normal return, so the lock
    // it holds has to be released on that way out too. The attempt is made from a second thread
    // with a time limit, so a lock that is still held shows up as a timeout.
    lua_pushcfunction(L, negativeCheckstack);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    lua_pop(L, 1);
    auto other = std::async(std::launch::async, [] {
        wx_lua_lock();
        wx_lua_unlock();
        return true;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the lock is still held";
}

// A __close metamethod run by lua_settop may grow (and so move) the stack;
// the new top must be taken in the moved stack.
int closeThatGrowsTheStack(lua_State* L)
{
    // The closer sits in a to-be-closed slot with one more value above it, so settop(0) has to run
    // __close while it is lowering the top.
    lua_getglobal(L, "closer");
    lua_toclose(L, -1);
    lua_pushinteger(L, 1);
    lua_settop(L, 0);
    // Fifteen values fit into the 20 slots a C function is given, so no lua_checkstack is needed.
    // If the top had been taken from the old stack, the count returned next would not be 15.
    for (int i = 0; i < 15; i++) lua_pushinteger(L, i);
    lua_pushinteger(L, lua_gettop(L));
    return 1;
}

TEST_F(Api, SettopClosingSlotsSurvivesAStackMove)
{
    lua_register(L, "f", closeThatGrowsTheStack);
    // deep adds 1 after its inner call returns, so it is no tail call and each level keeps its
    // frame. 5000 live frames force the stack to be reallocated while settop is still at work.
    ASSERT_EQ(qvlua::run(L, "local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end\n"
                            "closed = 0\n"
                            "closer = setmetatable({}, {__close = function() closed = deep(5000) end})\n"
                            "result = f()"),
              "");
    lua_getglobal(L, "closed");
    EXPECT_EQ(lua_tointeger(L, -1), 5000);
    lua_getglobal(L, "result");
    EXPECT_EQ(lua_tointeger(L, -1), 15);
    lua_pop(L, 2);
}

TEST_F(Api, TableSizesAndCopies)
{
    int a = -1, h = -1;
    lua_newtable(L);
    lua_gettablesize(L, -1, &a, &h);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(h, 0);
    // lua_createcopytable pushes a new table with the sizes of the one at the index but none of
    // its contents.
    lua_createcopytable(L, -1);
    lua_gettablesize(L, -1, &a, &h);
    EXPECT_EQ(h, 1) << "a copy of a table without a hash part has one slot";
    lua_settop(L, 0);

    ASSERT_EQ(qvlua::run(L, "t = {1, 2, 3, 4, 5}"), "");
    lua_getglobal(L, "t");
    lua_gettablesize(L, -1, &a, &h);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(h, 0);
    // A string key can't go into the array part, so this gives the table a hash part. The
    // insertion rehashes the table and may resize the array part as well, so the copy is compared
    // with the sizes read afterwards and not with 5.
    lua_pushinteger(L, 9);
    lua_setfield(L, -2, "k");
    lua_gettablesize(L, -1, &a, &h);
    EXPECT_GE(h, 1);
    lua_createcopytable(L, -1);
    int a2, h2;
    lua_gettablesize(L, -1, &a2, &h2);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(h2, h);
    EXPECT_EQ(lua_rawlen(L, -1), 0u) << "the copy is empty";
}

// A message handler runs before the stack is unwound, so the levels of the failing code can still
// be counted. Level 0 is the handler itself; with inner and fail the depth is 3.
int countingHandler(lua_State* L)
{
    lua_Debug ar;
    int depth = 0;
    while (lua_getstack(L, depth, &ar)) depth++;
    lua_pushfstring(L, "handled: %s depth %d", lua_tostring(L, 1), depth);
    return 1;
}

TEST_F(Api, StandingErrorHandlerSeesTheFailingStack)
{
    ASSERT_EQ(qvlua::run(L, "function fail() inner() end function inner() local x = nil; return x.y end"), "");
    // lua_resume has no parameter for a message handler, so a coroutine shows that the standing
    // handler is used by itself. The handler stays at index 1, below the function to run, because
    // lua_seterrfunc is given its stack index.
    lua_State* co = lua_newthread(L);
    lua_pushcfunction(co, countingHandler);
    lua_seterrfunc(co, 1);
    lua_getglobal(co, "fail");
    int nres = 0;
    EXPECT_EQ(lua_resume(co, L, 0, &nres), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co, -1), "handled: test:1: attempt to index a nil value (local 'x') depth 3");

    lua_State* co2 = lua_newthread(L);
    lua_pushcfunction(co2, countingHandler);
    lua_seterrfunc(co2, 1);
    // Index 0 means no handler, so the plain message comes through without the "handled:" prefix.
    lua_seterrfunc(co2, 0);  // removed again
    lua_getglobal(co2, "fail");
    EXPECT_EQ(lua_resume(co2, L, 0, &nres), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co2, -1), "test:1: attempt to index a nil value (local 'x')");
}

TEST_F(Api, VersionNumbersAndWrapAround)
{
    EXPECT_EQ(lua_version(L), 504.0f);
    // Integers have 32 bits here, so adding 1 to the largest one wraps to the smallest instead of
    // turning into a float.
    lua_pushinteger(L, 2147483647);
    lua_setglobal(L, "big");
    EXPECT_EQ(out("print(big + 1, nothing)"), "-2147483648\tnil\n");
    lua_pushnumber(L, 0.1f);
    lua_pushinteger(L, 3);
    lua_arith(L, LUA_OPMUL);
    EXPECT_FLOAT_EQ(lua_tonumber(L, -1), 0.3f);
    lua_pushstring(L, "0x7fffffff");
    EXPECT_EQ(lua_tointeger(L, -1), 2147483647);
    // Starting at 1 makes sure the 0 expected below was written by the call.
    int isnum = 1;
    lua_pushnumber(L, 2147483648.0f);
    lua_tointegerx(L, -1, &isnum);
    EXPECT_EQ(isnum, 0) << "2^31 has no 32-bit integer form";
    // The integer range is lopsided: -2^31 fits although 2^31 does not. The expected value is
    // written as a subtraction because 2147483648 is too large for an int literal.
    lua_pushnumber(L, -2147483648.0f);
    EXPECT_EQ(lua_tointegerx(L, -1, &isnum), -2147483647 - 1);
    EXPECT_EQ(isnum, 1);
}

// The arguments are checked in order, so an error names the first bad one. The third is optional:
// when it is absent, "a" is used, and the list of options ends at NULL.
int checkArgs(lua_State* L)
{
    luaL_checkinteger(L, 1);
    luaL_checkstring(L, 2);
    luaL_checkoption(L, 3, "a", (const char* const[]){"a", "b", NULL});
    return 0;
}

TEST_F(Api, ArgumentErrorsNameFunctionAndArgument)
{
    lua_pushcfunction(L, checkArgs);
    lua_setglobal(L, "check");
    struct Case {
        const char* call;
        // In a method call self is argument 1, so t:m() reports a bad self instead of argument #1.
        // assert puts a position before a string message, but an error object that is a table
        // reaches run as it is, and run has only a fixed text for it. error with level 2 blames
        // the caller of the chunk, which is C code without a line, so no position is added.
        const char* message;
    } cases[] = {
        {"check()", "test:1: bad argument #1 to 'check' (number expected, got no value)"},
        {"check(1.5)", "test:1: bad argument #1 to 'check' (number has no integer representation)"},
        {"check('x')", "test:1: bad argument #1 to 'check' (number expected, got string)"},
        {"check(1, {})", "test:1: bad argument #2 to 'check' (string expected, got table)"},
        {"check(1, 's', 'c')", "test:1: bad argument #3 to 'check' (invalid option 'c')"},
        {"local t = {m = check} t:m()", "test:1: calling 'm' on bad self (number expected, got table)"},
        {"setmetatable(1, {})", "test:1: bad argument #1 to 'setmetatable' (table expected, got number)"},
        {"local f = check f(nil)", "test:1: bad argument #1 to 'f' (number expected, got nil)"},
        {"tonumber('1', 99)", "test:1: bad argument #2 to 'tonumber' (base out of range)"},
        {"select(0)", "test:1: bad argument #1 to 'select' (index out of range)"},
        {"rawlen(1)", "test:1: bad argument #1 to 'rawlen' (table or string expected, got number)"},
        {"assert(false, 'why')", "test:1: why"},
        {"assert(nil)", "test:1: assertion failed!"},
        {"assert(false, {})", "(error object is not a string)"},
        {"error('lvl2', 2)", "lvl2"},
        {"local t = setmetatable({}, {__metatable = 1}) setmetatable(t, {})", "test:1: cannot change a protected metatable"},
        {"print(setmetatable({}, {__tostring = function() return {} end}))", "test:1: '__tostring' must return a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(qvlua::run(L, c.call), c.message) << c.call;
}

int userdataArg(lua_State* L)
{
    luaL_checkudata(L, 1, "Thing");
    return 0;
}

TEST_F(Api, TypeErrorsNameTheActualType)
{
    lua_pushcfunction(L, userdataArg);
    lua_setglobal(L, "u");
    // luaL_newmetatable stores "Other" as __name in the metatable, and the error message takes the
    // actual type from there. "Thing" is not registered here, so both values fail the check.
    luaL_newmetatable(L, "Other");
    lua_newuserdatauv(L, 4, 0);
    luaL_setmetatable(L, "Other");
    lua_setglobal(L, "other");
    // Removes the metatable, which was kept on the stack under the userdata.
    lua_pop(L, 1);
    static int marker;
    lua_pushlightuserdata(L, &marker);
    lua_setglobal(L, "light");
    EXPECT_EQ(qvlua::run(L, "u(other)"), "test:1: bad argument #1 to 'u' (Thing expected, got Other)");
    EXPECT_EQ(qvlua::run(L, "u(light)"), "test:1: bad argument #1 to 'u' (Thing expected, got light userdata)");
}

int one(lua_State* L)
{
    lua_pushinteger(L, 1);
    return 1;
}

TEST_F(Api, RegistrationHonoursTheGameFormatVersion)
{
    // The third field is the lowest game version that gets the entry. A NULL function with a name
    // registers false as a placeholder; only a NULL name ends the list. Version 2 therefore gets
    // v1 and v2 but not later, which needs 3.
    const luaL_Reg entries[] = {{"always", one, 0}, {"v1", one, 1},          {"placeholder", NULL, 0},
                                {"later", NULL, 3},  {"v2", one, 2},          {NULL, NULL, 0}};
    struct Case {
        int32_t version;
        const char* expected;
    } cases[] = {
        {0, "function\tnil\tfalse\tnil\tnil\n"},
        {1, "function\tfunction\tfalse\tnil\tnil\n"},
        {2, "function\tfunction\tfalse\tnil\tfunction\n"},
        {-1, "function\tfunction\tfalse\tboolean\tfunction\n"},  // read unsigned: above every minimum
    };
    for (const Case& c : cases) {
        qvxversion = c.version;
        // A new table for each version, so entries registered for an earlier case can't show up in
        // this one.
        lua_newtable(L);
        luaL_setfuncs(L, entries, 0);
        lua_setglobal(L, "lib");
        EXPECT_EQ(out("print(type(lib.always), type(lib.v1), lib.placeholder, type(lib.later), type(lib.v2))"),
                  c.expected)
            << c.version;
    }
    // qvxversion is a global, so it is put back for the tests that follow.
    qvxversion = 0;
}

TEST_F(Api, ReferencesUseKeyThreeAsFreeList)
{
    lua_pushinteger(L, 10);
    int r = luaL_ref(L, LUA_REGISTRYINDEX);
    // Keys 1 and 2 of the registry hold the main thread and the globals table, and key 3 heads the
    // free list, so 4 is the first key left.
    EXPECT_EQ(r, 4);
    luaL_unref(L, LUA_REGISTRYINDEX, r);
    lua_pushinteger(L, 11);
    EXPECT_EQ(luaL_ref(L, LUA_REGISTRYINDEX), 4);
    int top = lua_gettop(L);
    // A nil is popped but takes no key, so the stack ends at its old height.
    lua_pushnil(L);
    EXPECT_EQ(luaL_ref(L, LUA_REGISTRYINDEX), LUA_REFNIL);
    EXPECT_EQ(lua_gettop(L), top);

    lua_newtable(L);
    int t = lua_gettop(L);
    int refs[3];
    for (int& ref : refs) {
        lua_pushboolean(L, 1);
        ref = luaL_ref(L, t);
    }
    // In a fresh table 1 and 2 are free, and the third reference skips the list head at key 3.
    EXPECT_EQ(refs[0], 1);
    EXPECT_EQ(refs[1], 2);
    EXPECT_EQ(refs[2], 4);
    // Freed keys form a linked list. Freeing 1 and then 4 makes key 3 hold 4 and key 4 hold 1, so
    // the next two references are 4 and then 1.
    luaL_unref(L, t, 1);
    luaL_unref(L, t, 4);
    lua_pushboolean(L, 1);
    EXPECT_EQ(luaL_ref(L, t), 4) << "the last freed comes back first";
    lua_pushboolean(L, 1);
    EXPECT_EQ(luaL_ref(L, t), 1);
}

TEST_F(Api, BufferMovesIntoABoxPastItsInlineSpace)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // Enough characters to outgrow the array inside luaL_Buffer. The contents then move to a
    // userdata on the Lua stack, and b.b no longer points to init.b.
    for (int i = 0; i < 513; i++) luaL_addchar(&b, char('a' + i % 26));
    EXPECT_NE(b.b, b.init.b);
    lua_getmetatable(L, -1);
    lua_getfield(L, -1, "__name");
    EXPECT_STREQ(lua_tostring(L, -1), "_UBOX*");
    // While a buffer is in use its box has to be on top of the stack, so the metatable and the
    // name must go before luaL_pushresult.
    lua_pop(L, 2);
    luaL_pushresult(&b);
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    ASSERT_EQ(len, 513u);
    // 512 is 19 * 26 + 18, so the last character is 's'. It was added after the contents had
    // outgrown 511 characters, so it also checks the order.
    EXPECT_EQ(s[512], char('a' + 512 % 26));
    EXPECT_EQ(lua_gettop(L), 1) << "the box is gone";
}

TEST_F(Api, TracebackSkipsMiddleLevelsOfDeepStacks)
{
    // The parentheses around deep(n - 1) prevent a tail call, so deep(30) to deep(1) keep 30
    // frames. The call of tb is a tail call and takes the place of deep(0).
    ASSERT_EQ(qvlua::run(L, "function deep(n) if n == 0 then return tb() end return (deep(n - 1)) end"), "");
    lua_pushcfunction(L, [](lua_State* L) {
        // Level 1 leaves out this function itself and starts at its caller.
        luaL_traceback(L, L, "msg", 1);
        return 1;
    });
    lua_setglobal(L, "tb");
    lua_getglobal(L, "deep");
    lua_pushinteger(L, 30);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK);
    std::string tb = lua_tostring(L, -1);
    EXPECT_EQ(tb.rfind("msg\nstack traceback:\n\ttest:1: in ", 0), 0u) << tb;
    // Of the 30 levels the first 10 and the last 11 are shown, which leaves 9 to skip.
    EXPECT_NE(tb.find("\n\t...\t(skipping 9 levels)"), std::string::npos) << tb;
    size_t lines = 0;
    for (char c : tb) lines += (c == '\n');
    // One newline follows "msg", and one comes before each of the 10 first levels, the skip line
    // and the 11 last levels: 23 in all.
    EXPECT_EQ(lines, 1u + 10 + 1 + 11) << tb;
}

TEST_F(Api, VersionCheckOfLibraries)
{
    lua_pushcfunction(L, [](lua_State* L) {
        // The version is right and only the size value differs from LUAL_NUMSIZES, so the error
        // can come from the size check alone. The second function does the reverse.
        luaL_checkversion_(L, 504, 72);
        return 0;
    });
    lua_setglobal(L, "f");
    EXPECT_EQ(qvlua::run(L, "f()"), "test:1: core and library have incompatible numeric types");
    lua_pushcfunction(L, [](lua_State* L) {
        luaL_checkversion_(L, 503, LUAL_NUMSIZES);
        return 0;
    });
    lua_setglobal(L, "f");
    EXPECT_EQ(qvlua::run(L, "f()"), "test:1: version mismatch: app. needs 503.0, Lua core provides 504.0");
}

TEST_F(Api, OpenLibsLeavesOutFilesAndLoaders)
{
    EXPECT_EQ(out("print(require, dofile, loadfile, load, io, os, package, _VERSION, _G == _ENV)"),
              "nil\tnil\tnil\tnil\tnil\tnil\tnil\tLua 5.4\ttrue\n");
    // Setting a collector mode returns the previous one. The state starts as incremental, so the
    // three calls give incremental, incremental and generational, and the collector ends in
    // incremental mode again.
    EXPECT_EQ(out("print(type(collectgarbage('count')), collectgarbage('incremental'), "
                  "collectgarbage('generational'), collectgarbage('incremental'))"),
              "number\tincremental\tincremental\tgenerational\n");
    // Libraries that were opened are recorded in this registry table, even though there is no
    // require to look them up.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, "coroutine");
    EXPECT_TRUE(lua_istable(L, -1));
}

}  // namespace
