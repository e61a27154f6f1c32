// The debug interface and the compiler's limits: frame information, locals
// and varargs, hooks on new coroutines, to-be-closed variables, the local
// limit of this build and the "(temp)" locals of compound assignments.
#include <string>
#include <vector>

#include "lua_fixture.h"

namespace {

class Debug : public qvlua::LuaTest {};

// Collects the names of the active locals at a call level, joined by spaces, by asking for index
// 1, 2, 3 and so on until lua_getlocal returns null. A level deeper than the stack gives "no
// frame".
std::string localsAt(lua_State* L, int level)
{
    lua_Debug ar;
    std::string names;
    if (!lua_getstack(L, level, &ar)) return "no frame";
    for (int n = 1;; n++) {
        const char* name = lua_getlocal(L, &ar, n);
        if (name == nullptr) break;
        names += std::string(names.empty() ? "" : " ") + name;
        // A successful lua_getlocal pushes the value as well as returning the name, so it has to
        // come off again or the stack grows with each local.
        lua_pop(L, 1);
    }
    return names;
}

std::string seen;

// Called from Lua, it describes its caller in seen: level 0 is this function itself, level 1 the
// function that called it. The test then compares the whole text.
int info(lua_State* L)
{
    lua_Debug ar;
    seen.clear();
    if (!lua_getstack(L, 1, &ar)) return 0;
    // 'f' pushes the function and 'L' then pushes the table of its active lines, whatever the
    // order of the letters, so the function is at -2 and the table at -1.
    int ok = lua_getinfo(L, "fLSl", &ar);
    seen += std::to_string(ok) + " " + lua_typename(L, lua_type(L, -2)) + " " + lua_typename(L, lua_type(L, -1));
    seen += std::string(" ") + ar.what + " " + ar.short_src + ":" + std::to_string(ar.currentline);
    lua_pop(L, 2);
    // 'x' is no valid option: the result is 0, but the other letters are still carried out, so
    // currentline is filled in.
    ok = lua_getinfo(L, "Sxl", &ar);
    seen += " bad letter " + std::to_string(ok) + " line " + std::to_string(ar.currentline);
    // extra arguments of the caller
    const char* name = lua_getlocal(L, &ar, -1);
    // Negative indices count the extra arguments, -1 being the first; null means there is none.
    // For v('x', 2) this gives "(vararg)=x".
    if (name) {
        seen += std::string(" ") + name + "=" + luaL_tolstring(L, -1, nullptr);
        // Two values to drop: the argument pushed by lua_getlocal and its string form pushed by
        // luaL_tolstring.
        lua_pop(L, 2);
    } else {
        seen += " no vararg";
    }
    return 0;
}

TEST_F(Debug, FrameInformation)
{
    lua_register(L, "info", info);
    ASSERT_EQ(qvlua::run(L, "local function v(...) info() end v('x', 2)"), "");
    EXPECT_EQ(seen, "1 function table Lua test:1 bad letter 0 line 1 (vararg)=x");
    ASSERT_EQ(qvlua::run(L, "local function f(a) \n info() end f(1)"), "");
    EXPECT_EQ(seen, "1 function table Lua test:2 bad letter 0 line 2 no vararg");

    // the '>' form pops a function and knows no current line
    ASSERT_EQ(qvlua::run(L, "function g(a, b, ...) end"), "");
    lua_getglobal(L, "g");
    lua_Debug ar;
    ASSERT_EQ(lua_getinfo(L, ">Slu", &ar), 1);
    EXPECT_EQ(ar.currentline, -1);
    EXPECT_EQ(ar.nparams, 2);
    EXPECT_TRUE(ar.isvararg);
    EXPECT_STREQ(ar.what, "Lua");
    EXPECT_EQ(lua_gettop(L), 0);
    lua_pushcfunction(L, info);
    ASSERT_EQ(lua_getinfo(L, ">S", &ar), 1);
    EXPECT_STREQ(ar.source, "=[C]");
    EXPECT_STREQ(ar.what, "C");
}

std::string tempLocals;

int listCaller(lua_State* L)
{
    tempLocals = localsAt(L, 2);  // past the metamethod
    return 0;
}

// Reading the missing field n calls __index, which calls list while the statement is half done, so
// the table returned by get() must already be held in its own local slot. Only the start of the
// list is compared, since further temporaries may follow.
TEST_F(Debug, CompoundAssignmentHoldsItsTableInATempLocal)
{
    lua_register(L, "list", listCaller);
    ASSERT_EQ(qvlua::run(L, "local mt = {__index = function() list() return 1 end} "
                            "local function get() return setmetatable({}, mt) end "
                            "get().n += 1"),
              "");
    // named locals first, then the statement's own, then plain temporaries
    EXPECT_EQ(tempLocals.rfind("mt get (temp)", 0), 0u) << tempLocals;
}

std::vector<int> hookLines;

void lineHook(lua_State* L, lua_Debug* ar)
{
    lua_getinfo(L, "l", ar);
    hookLines.push_back(ar->currentline);
}

TEST_F(Debug, CoroutineMadeUnderALineHookReportsItsFirstLine)
{
    ASSERT_EQ(qvlua::run(L, "function body()\n local a = 1\n local b = 2\nend"), "");
    lua_sethook(L, lineHook, LUA_MASKLINE, 0);
    // A new thread copies the hook of the state that creates it, so clearing the hook on L
    // afterwards leaves the one in co active.
    lua_State* co = lua_newthread(L);
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(lua_gethookmask(co), LUA_MASKLINE);
    lua_getglobal(co, "body");
    hookLines.clear();
    int nres;
    ASSERT_EQ(lua_resume(co, L, 0, &nres), LUA_OK);
    EXPECT_EQ(hookLines, (std::vector<int>{2, 3, 4}));
}

TEST_F(Debug, CountHookSeesEveryNthInstruction)
{
    // Static, so that the lambda can reach it without a capture; only a captureless lambda
    // converts to the plain function pointer lua_sethook takes.
    static int counted;
    counted = 0;
    lua_sethook(
        L, [](lua_State*, lua_Debug*) { counted++; }, LUA_MASKCOUNT, 10);
    int32_t before = lua_opcount;
    ASSERT_EQ(qvlua::run(L, "local x = 0 for i = 1, 1000 do x = x + i end"), "");
    int32_t ran = lua_opcount - before;
    lua_sethook(L, nullptr, 0, 0);
    // The hook fires once per 10 full instructions and a remainder is dropped: 3017 instructions
    // would give 301 calls.
    EXPECT_EQ(counted, ran / 10);
}

TEST_F(Debug, ToBeClosedVariables)
{
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {"do local x <close> = false print('ok') end", "ok\n"},
        {"do local x <close> = nil print('ok') end", "ok\n"},
        {"local t <close> = {}", "error: test:1: variable 't' got a non-closable value"},
        {"local mt = {__close = function(_, e) print('closing', e) end} "
         "print(pcall(function() local a <close> = setmetatable({}, mt) error('boom', 0) end))",
         "closing\tboom\nfalse\tboom\n"},
        {"local mt = {__close = function(v) print('close', v.n) end} "
         "do local a <close> = setmetatable({n = 1}, mt) local b <close> = setmetatable({n = 2}, mt) end",
         "close\t2\nclose\t1\n"},
        {"local x <close>, y <close> = 1, 2", "error: test:1: multiple to-be-closed variables in local list"},
        {"local x <other> = 1", "error: test:1: unknown attribute 'other'"},
    };
    for (const auto& c : cases) EXPECT_EQ(out(c.source), c.expected) << c.source;
}

std::string manyLocals(int n, bool inFunction)
{
    std::string s = inFunction ? "local function f()\n" : "";
    for (int i = 0; i < n; i++) s += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    s += "print(v0 + v" + std::to_string(n - 1) + ")\n";
    if (inFunction) s += "end f()";
    return s;
}

TEST_F(Debug, TwoHundredTwentyLocals)
{
    EXPECT_EQ(out(manyLocals(220, false)), "219\n");
    // The limit holds for each function separately: f takes a slot in the main chunk, not among
    // its own 220.
    EXPECT_EQ(out(manyLocals(220, true)), "219\n");
    EXPECT_EQ(out(manyLocals(221, false)),
              "error: test:221: too many local variables (limit is 220) in main function near '='");
    EXPECT_EQ(out(manyLocals(221, true)),
              "error: test:222: too many local variables (limit is 220) in function at line 1 near '='");
}

TEST_F(Debug, DeepNestingIsACStackOverflow)
{
    // Each open parenthesis makes the parser recurse once more, so 300 of them pass its nesting
    // limit and compiling ends in an ordinary error message.
    std::string deep(300, '(');
    deep = "return " + deep + "1" + std::string(300, ')');
    std::string err = qvlua::run(L, deep);
    EXPECT_NE(err.find("C stack overflow"), std::string::npos) << err;
}

}  // namespace
