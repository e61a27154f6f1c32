// The language end to end: small scripts compiled and run, checked by what
// they print.
#include "case_names.h"
#include "lua_fixture.h"

namespace {

// One row of a test table, a script and the text it must give. The three tables below are run
// through the single test body, so covering another piece of the language takes only a new row.
struct Case {
    const char* source;
    // The complete text, compared exactly: print puts a tab between its arguments and a newline
    // after the last, so both belong here. A script that fails is expected as "error: " and the
    // message, without a newline at the end.
    const char* expected;
};

// Joins the Lua fixture with googletest's parameter support. A new fixture object is built for
// each row.
class Language : public qvlua::LuaTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Language, PrintsExpected)
{
    // The source is added to the failure text because the two compared strings alone do not show
    // which script produced them.
    EXPECT_EQ(out(GetParam().source), GetParam().expected) << GetParam().source;
}

// Integers are 32 bits and wrap: 2147483647 + 1 gives -2147483648, and 0xFFFFFFFF reads as -1,
// while the decimal 2147483648 does not fit and becomes a float. Floats have single precision, so
// 2^53 equals 2^53 + 1 and 1e300 is inf. Division rounds down: 7 // -2 is -4, hence 7 % -2 is 7 -
// 8 = -1. In the repeat case the condition still sees the body's local j; the loop ends with j at
// 3, when i is already 4.
const Case basics[] = {
    {"print()", "\n"},
    {"print(1, 2.5, nil)", "1\t2.5\tnil\n"},
    {"print('a' .. 'b' .. 1 .. 2.0)", "ab12.0\n"},
    {"local a, b = 3, 4 print(a * b, a / b, a // b, a % b, a ^ 2)", "12\t0.75\t0\t3\t9.0\n"},
    {"print(7 // -2, 7 % -2, -7 // 2, -7 % 2, 7.5 % -2)", "-4\t-1\t-4\t1\t-0.5\n"},
    {"local m = -2147483647 - 1 print(2147483647 + 1, -m, m // -1, m % -1, 0xFFFFFFFF, 2147483648, 2147483648 == 2^31)",
     "-2147483648\t-2147483648\t-2147483648\t0\t-1\t2.147484e+09\ttrue\n"},
    {"print(1 << 31, 1 << 32, -1 >> 28, 5 & 3, 5 | 3, 5 ~ 3, ~0)", "-2147483648\t0\t15\t1\t7\t6\t-1\n"},
    {"print(1 == 1.0, 1 < 2, 'a' < 'b', 2 <= 1, 3 ~= 3)", "true\ttrue\ttrue\tfalse\tfalse\n"},
    {"print(not nil, nil and 1, false or 'x', 1 and 2)", "true\tnil\tx\t2\n"},
    {"local t = {1, 2, 3, x = 'y'} print(#t, t.x, t[2])", "3\ty\t2\n"},
    {"local s = 0 for i = 1, 10 do s = s + i end print(s)", "55\n"},
    {"local s = 0 for i = 10, 1, -3 do s = s + i end print(s)", "22\n"},
    {"local s = 0 for i = 1, 2, 0.5 do s = s + i end print(s)", "4.5\n"},
    {"local n = 0 for i = 2147483640, 2147483647 do n = n + 1 end print(n)", "8\n"},
    {"local i = 0 while i < 5 do i = i + 1 end print(i)", "5\n"},
    {"local i = 0 repeat local j = i i = i + 1 until j >= 3 print(i)", "4\n"},
    {"for k, v in ipairs({'a', 'b', nil, 'd'}) do print(k, v) end", "1\ta\n2\tb\n"},
    {"local n = 0 for k, v in pairs({a = 1, b = 2, 3}) do n = n + v end print(n)", "6\n"},
    {"local function f(...) return select('#', ...), ... end print(f(1, nil, 3))", "3\t1\tnil\t3\n"},
    {"local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end print(fib(20))",
     "6765\n"},
    {"local function mk() local c = 0 return function() c = c + 1 return c end end "
     "local f = mk() f() print(f())",
     "2\n"},
    {"local t = setmetatable({}, {__index = function(t, k) return k .. '!' end}) print(t.hi)", "hi!\n"},
    {"local mt = {__add = function(a, b) return 'added' end} print(setmetatable({}, mt) + 1)", "added\n"},
    {"print(tostring(nil), tostring(true), tonumber('0x10'), tonumber('  12  '), tonumber('z', 36))",
     "nil\ttrue\t16\t12\t35\n"},
    {"print(tonumber('ffffffff', 16), tonumber('7fffffff', 16), tonumber('8', 8), tonumber('1e1'))",
     "-1\t2147483647\tnil\t10.0\n"},
    {"print(pcall(error, 'x'))", "false\tx\n"},
    {"print(pcall(error, {}) == false)", "true\n"},
    {"print(select(-1, 'a', 'b'), select(2, 'a', 'b', 'c'))", "b\tb\tc\n"},
    {"print(rawequal('a', 'a'), rawlen({1, 2}), rawget({5}, 1))", "true\t2\t5\n"},
    {"goto skip print('no') ::skip:: print('yes')", "yes\n"},
    {"local x <const> = 10 print(x * 2)", "20\n"},
    {"do local x <close> = setmetatable({}, {__close = function() print('closed') end}) print('in') end",
     "in\nclosed\n"},
    {"print(3 | 0, 3.0 | 0, nothing)", "3\t3\tnil\n"},
    {"print(('x'):rep(3), ('x').nothing)", "xxx\tnil\n"},
    {"print(('x').y.z)", "error: test:1: attempt to index a nil value (field 'y')"},
    {"print(#'abc', 10 // 0.0, -10 % nothing)", "error: test:1: attempt to perform arithmetic on a nil value (global 'nothing')"},
    {"print(1 // 0)", "error: test:1: attempt to divide by zero"},
    {"print(1 % 0)", "error: test:1: attempt to perform 'n%0'"},
    {"x = nil print(x + 1)", "error: test:1: attempt to perform arithmetic on a nil value (global 'x')"},
    {"local t = {} print(t.x.y)", "error: test:1: attempt to index a nil value (field 'x')"},
    {"local t = {} print(t[1] + 1)", "error: test:1: attempt to perform arithmetic on a nil value (field 'integer index')"},
    {"g()", "error: test:1: global 'g' is not callable (a nil value)"},
    {"print(2^53 == 2^53 + 1, 16777217 == 16777216.0, 0.1 + 0.2)", "true\tfalse\t0.3\n"},
    {"print(1e300, -1e300, 3 / 0 > 0)", "inf\t-inf\ttrue\n"},
};
INSTANTIATE_TEST_SUITE_P(Basics, Language, ::testing::ValuesIn(basics), CaseIndexName());

const Case numbers[] = {
    {"local n = 0 for i = 2147483640, 1e10 do n = n + 1 end print(n)", "8\n"},
    {"local n = 0 for i = -2147483640, -1e10, -1 do n = n + 1 end print(n)", "9\n"},
    {"local n = 0 for i = 1, -1e10 do n = n + 1 end print(n)", "0\n"},
    {"local n = 0 for i = 1, 1e10, -1 do n = n + 1 end print(n)", "0\n"},
    {"local n = 0 for i = -5, 3.7 do n = n + 1 end print(n)", "9\n"},
    {"local n = 0 for i = 5, 1.2, -2 do n = n + 1 end print(n)", "2\n"},
    {"local last for i = -2147483647 - 1, -2147483647 - 1 + 5, 2 do last = i end print(last)", "-2147483644\n"},
    {"local n = 0 for i = 1, 2147483647, 1073741824 do n = n + 1 end print(n)", "2\n"},
    {"local n = 0 for i = 0.25, 1, 0.25 do n = n + 1 end print(n)", "4\n"},
    {"for i = 1, 10, 0 do end", "error: test:1: 'for' step is zero"},
    {"for i = 1, {} do end", "error: test:1: bad 'for' limit (number expected, got table)"},
    {"for i = 'a', 2.5 do end", "error: test:1: bad 'for' initial value (number expected, got string)"},
    {"for i = 1.0, 2, {} do end", "error: test:1: bad 'for' step (number expected, got table)"},
    {"print(2147483647 < 2147483648.0, -2147483647 - 1 <= -2147483648.0, 16777217 < 16777216.0, 16777217 <= 16777218.0)",
     "true\ttrue\tfalse\ttrue\n"},
    {"print(2147483647 < 1e30, -2147483647 - 1 > -1e30, 1 < 0/0, 1 > 0/0, 1 == 1.0000001)",
     "true\ttrue\tfalse\tfalse\tfalse\n"},
    {"print(math == nil, 5 // 0.0, -5 % math.huge)", "false\tinf\tinf\n"},
    {"print(7 >> 1, 7 << 0, -8 >> 29, 1 << 31 >> 31, 3 ~ 5.0)", "3\t7\t7\t1\t6\n"},
    {"print(1 | 1.5)", "error: test:1: number has no integer representation"},
    {"print(2^31 | 0)", "error: test:1: number has no integer representation"},
    {"print(0x7fffffff + 1 == -0x80000000, -(-2147483647 - 1), 0x10p-1, 1e-46 == 0)",
     "true\t-2147483648\t8.0\ttrue\n"},
    // Strings take part in arithmetic through the string library's metamethods.
    {"print(10 == '10', '10' + 0)", "false\t10\n"},
    {"print(100000000000000)", "1e+14\n"},
    {"print(2147483647 // 1 * 2, 123456789 * 1.0)", "-2\t1.234568e+08\n"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, Language, ::testing::ValuesIn(numbers), CaseIndexName());

// As a statement, a compound assignment evaluates its target once: t[k()] += 1 calls k a single
// time, and a field behind a metatable sees one read and one write. Inside an expression it only
// yields the result and stores nothing: after print(n //= 2) with n at 7, which shows 3, n is
// still 7. So x += y -= 1 with 1 and 5 adds 4 to x and leaves y at 5. Lists, calls and
// parenthesised names are refused as targets, and ..= is no operator.
const Case compound[] = {
    {"local x = 5; x += 2 print(x) x //= 2 print(x) x ^= 2 print(x)", "7\n3\n9.0\n"},
    {"local t = {n = 3} t.n *= 2 print(t.n)", "6\n"},
    {"score = 10 score += 1 print(score)", "11\n"},
    {"local n = 0 local function k() n = n + 1 return 1 end local t = {5} t[k()] += 1 print(t[1], n)", "6\t1\n"},
    {"local reads, writes = 0, 0 local t = setmetatable({}, {__index = function() reads = reads + 1 return 1 end, "
     "__newindex = function(t, k, v) writes = writes + 1 rawset(t, k, v) end}) t.n *= 2 print(t.n, reads, writes)",
     "2\t1\t1\n"},
    {"local x = 1 local y = x += 1 print(x, y)", "1\t2\n"},
    {"local n = 7 print(n //= 2) print(n)", "3\n7\n"},
    {"local x, y = 1, 5 x += y -= 1 print(x, y)", "5\t5\n"},
    {"local a = 6 a -= 1 a *= 3 a /= 5 a %= 2 print(a)", "1.0\n"},
    {"local b = 12 b &= 10 print(b) b |= 1 print(b) b <<= 2 print(b) b >>= 1 print(b)", "8\n9\n36\n18\n"},
    {"local s = 'a' s ..= 'b'", "error: test:1: syntax error near '..'"},
    {"local a, b = 1, 2 a, b += 1", "error: test:1: compound assignment not allowed on lists near +="},
    {"local c <const> = 1; c += 1", "error: test:1: attempt to assign to const variable 'c'"},
    {"f() += 1", "error: test:1: syntax error near +="},
    {"local x = 1 (x) += 1", "error: test:1: syntax error near +="},
    {"local x = 1 x += 1, 2", "error: test:1: unexpected symbol near ','"},
    {"local a, b, c a, b c = 1", "error: test:1: '=' expected near 'c'"},
    {"local x = 1 x ~= 2", "error: test:1: syntax error near '~='"},
    {"local a, b = 1, 2 print(a != b)", "error: test:1: ')' expected near '!'"},
    {"local x = 1 x //= 0", "error: test:1: attempt to divide by zero"},
    {"local t = {} t.x += 1", "error: test:1: attempt to perform arithmetic on a nil value (field 'x')"},
    {"local t = {{v = 1}} local i = 1 t[i].v += 10 print(t[1].v)", "11\n"},
};
INSTANTIATE_TEST_SUITE_P(Compound, Language, ::testing::ValuesIn(compound), CaseIndexName());

}  // namespace
