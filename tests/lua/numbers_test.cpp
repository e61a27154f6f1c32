// Numbers and strings of the 32-bit build through the C API: text to number,
// number to text, conversions between the two number types, raw arithmetic,
// the message formatter, printable chunk names and string interning.
#include <cmath>
#include <cstring>
#include <string>

#include "lua_fixture.h"

namespace {

// Each test gets a new state from the fixture, so values left on the stack at the end of a test go
// away with lua_close.
class Numbers : public qvlua::LuaTest {};

// Hexadecimal integers wrap modulo 2^32, so 0xffffffff reads as -1 and 0x100000000 as 0, while a
// decimal numeral outside the 32-bit range turns into a float: 2147483647 stays an integer,
// 2147483648 does not. Surrounding white space is accepted, but the rest must be one complete
// numeral.
TEST_F(Numbers, TextToNumber)
{
    enum Kind { Fails, Int, Float };
    // Only the field that matches kind is compared; the other one is filled with 0.
    struct Case {
        const char* text;
        Kind kind;
        lua_Integer i;
        float f;
    } cases[] = {
        {"0x10", Int, 16, 0},
        {"0xffffffff", Int, -1, 0},
        {"0x100000000", Int, 0, 0},
        {"-0x1", Int, -1, 0},
        {"2147483647", Int, 2147483647, 0},
        {"-2147483648", Int, -2147483647 - 1, 0},
        {"2147483648", Float, 0, 2147483648.0f},
        {"-2147483649", Float, 0, -2147483649.0f},
        {" 10 ", Int, 10, 0},
        {"\t+7\n", Int, 7, 0},
        {"1e5", Float, 0, 100000.0f},
        {"0x1p4", Float, 0, 16.0f},
        {"0x1.8p3", Float, 0, 12.0f},
        {".5", Float, 0, 0.5f},
        {"3.", Float, 0, 3.0f},
        {"10a", Fails, 0, 0},
        {"1e", Fails, 0, 0},
        {"inf", Fails, 0, 0},
        {"nan", Fails, 0, 0},
        {"-inf", Fails, 0, 0},
        {"", Fails, 0, 0},
        {" ", Fails, 0, 0},
        {"0x", Fails, 0, 0},
        {"1 2", Fails, 0, 0},
    };
    for (const Case& c : cases) {
        size_t n = lua_stringtonumber(L, c.text);
        // A failed conversion returns 0 and pushes nothing, so this branch must skip the pop
        // below.
        if (c.kind == Fails) {
            EXPECT_EQ(n, 0u) << c.text;
            continue;
        }
        // On success the size counts the terminating zero, so "0x10" gives 5. This is an ASSERT
        // because the checks below read the value that was pushed.
        ASSERT_EQ(n, strlen(c.text) + 1) << c.text;
        if (c.kind == Int) {
            EXPECT_TRUE(lua_isinteger(L, -1)) << c.text;
            EXPECT_EQ(lua_tointeger(L, -1), c.i) << c.text;
        } else {
            EXPECT_FALSE(lua_isinteger(L, -1)) << c.text;
            EXPECT_EQ(lua_tonumber(L, -1), c.f) << c.text;
        }
        lua_pop(L, 1);
    }
}

// Floats show at most seven significant digits, and one that would look like an integer gets ".0"
// added. So 1234567 prints in full, while 12345678 needs eight digits and becomes 1.234568e+07.
// 16777217 has no single-precision value; it is already 16777216 when pushed.
TEST_F(Numbers, NumberToText)
{
    struct Case {
        float f;
        const char* text;
    } floats[] = {
        {3.0f, "3.0"},          {-0.0f, "-0.0"},         {0.1f, "0.1"},        {1234567.0f, "1234567.0"},
        {12345678.0f, "1.234568e+07"}, {1e15f, "1e+15"}, {100.0f, "100.0"},    {0.3f, "0.3"},
        {INFINITY, "inf"},      {-INFINITY, "-inf"},     {1e-10f, "1e-10"},    {16777217.0f, "1.677722e+07"},
    };
    for (const Case& c : floats) {
        lua_pushnumber(L, c.f);
        EXPECT_STREQ(lua_tostring(L, -1), c.text) << c.f;
        lua_pop(L, 1);
    }
    // The smallest integer is written as -2147483647 - 1 because the literal 2147483648 does not
    // fit a 32-bit int.
    struct IntCase {
        lua_Integer i;
        const char* text;
    } ints[] = {{0, "0"}, {-1, "-1"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
    for (const IntCase& c : ints) {
        lua_pushinteger(L, c.i);
        EXPECT_STREQ(lua_tostring(L, -1), c.text) << c.i;
        lua_pop(L, 1);
    }
}

// A float converts only if it has an integral value within the 32-bit range. The range is
// lopsided: -2^31 converts, 2^31 does not.
TEST_F(Numbers, ConversionsBetweenTheTwoTypes)
{
    struct Case {
        float f;
        bool converts;
        lua_Integer i;
    } cases[] = {
        {3.0f, true, 3},
        {-3.0f, true, -3},
        {3.5f, false, 0},
        {2147483648.0f, false, 0},
        {-2147483648.0f, true, -2147483647 - 1},
        {2147483520.0f, true, 2147483520},  // the largest float below 2^31
        {NAN, false, 0},
        {INFINITY, false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, which matches neither expected value, so a call that left the flag unset
        // would show up.
        int isnum = -1;
        lua_pushnumber(L, c.f);
        lua_Integer i = lua_tointegerx(L, -1, &isnum);
        EXPECT_EQ(isnum, c.converts ? 1 : 0) << c.f;
        // The returned integer is compared only for conversions that succeed; for the others the
        // flag alone counts.
        if (c.converts) {
            EXPECT_EQ(i, c.i) << c.f;
        }
        lua_pop(L, 1);
    }
    // strings convert through the number reader
    int isnum = 0;
    lua_pushstring(L, " 0x10 ");
    EXPECT_EQ(lua_tointegerx(L, -1, &isnum), 16);
    EXPECT_EQ(isnum, 1);
    lua_pushstring(L, "3.0");
    EXPECT_EQ(lua_tointegerx(L, -1, &isnum), 3);
    lua_pushstring(L, "3.25");
    // The text reads as the float 3.25, which has a fraction, so only the flag is of interest
    // here.
    lua_tointegerx(L, -1, &isnum);
    EXPECT_EQ(isnum, 0);
    // an integer becomes the nearest single-precision float
    lua_pushinteger(L, 16777217);
    // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one,
    // 16777216. Below, 2147483647 rounds up to 2^31.
    EXPECT_EQ(lua_tonumber(L, -1), 16777216.0f);
    lua_pushinteger(L, 2147483647);
    EXPECT_EQ(lua_tonumber(L, -1), 2147483648.0f);
}

// Integer results wrap: 65536 * 65536 is 2^32, which leaves 0. Division rounds down and the
// remainder takes the divisor's sign, so 7 // -2 is -4 and -7 % 2 is 1. Shifts fill with zeros,
// give 0 from 32 places on, and reverse direction for a negative count: 8 << -2 is 2. Bitwise
// operators accept a float with an integral value, as in 3.0 & 6.
TEST_F(Numbers, RawArithmeticOn32Bits)
{
    struct Case {
        int op;
        const char* a;  // operands as numerals, so ints and floats both show
        const char* b;
        const char* result;
    } cases[] = {
        {LUA_OPADD, "2147483647", "1", "-2147483648"},
        {LUA_OPSUB, "-2147483648", "1", "2147483647"},
        {LUA_OPMUL, "65536", "65536", "0"},
        {LUA_OPUNM, "-2147483648", nullptr, "-2147483648"},
        {LUA_OPIDIV, "-2147483648", "-1", "-2147483648"},
        {LUA_OPMOD, "-2147483648", "-1", "0"},
        {LUA_OPIDIV, "7", "-2", "-4"},
        {LUA_OPMOD, "-7", "2", "1"},
        {LUA_OPMOD, "5.5", "-2", "-0.5"},
        {LUA_OPMOD, "-5.5", "2", "0.5"},
        {LUA_OPIDIV, "7.0", "2", "3.0"},
        {LUA_OPDIV, "1", "3", "0.3333333"},
        {LUA_OPPOW, "3", "2", "9.0"},
        {LUA_OPPOW, "2", "0.5", "1.414214"},
        {LUA_OPSHL, "1", "31", "-2147483648"},
        {LUA_OPSHL, "1", "32", "0"},
        {LUA_OPSHL, "1", "-1", "0"},
        {LUA_OPSHL, "8", "-2", "2"},
        {LUA_OPSHR, "-1", "1", "2147483647"},
        {LUA_OPSHR, "-1", "32", "0"},
        {LUA_OPSHR, "1", "-31", "-2147483648"},
        {LUA_OPBAND, "3.0", "6", "2"},
        {LUA_OPBOR, "0xF0", "0x0F", "255"},
        {LUA_OPBXOR, "-1", "0x7fffffff", "-2147483648"},
        {LUA_OPBNOT, "0", nullptr, "-1"},
        {LUA_OPADD, "0.1", "0.2", "0.3"},
        {LUA_OPADD, "16777216", "1.0", "1.677722e+07"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(lua_stringtonumber(L, c.a), 0u) << c.a;
        if (c.b)
            ASSERT_NE(lua_stringtonumber(L, c.b), 0u) << c.b;
        else
            lua_pushvalue(L, -1);  // unary operators take a dummy second operand
        lua_arith(L, c.op);
        // Comparing text also checks the result's type, since a float 9 reads "9.0" and an integer
        // "9". The missing operand of a unary case must not be streamed as a null pointer.
        EXPECT_STREQ(lua_tostring(L, -1), c.result) << c.a << " op" << c.op << " " << (c.b ? c.b : "");
        lua_settop(L, 0);
    }
}

// Applies the operator held in its upvalue to its two arguments. Being a C function, it can run
// under lua_pcall, which catches the error lua_arith raises; outside a protected call that error
// would end the program.
int arith(lua_State* L)
{
    lua_arith(L, (int)lua_tointeger(L, lua_upvalueindex(1)));
    return 1;
}

TEST_F(Numbers, ArithmeticErrors)
{
    struct Case {
        int op;
        const char* b;
        const char* message;
    } cases[] = {
        {LUA_OPIDIV, "0", "attempt to divide by zero"},
        {LUA_OPMOD, "0", "attempt to perform 'n%0'"},
        {LUA_OPBAND, "1.5", "number has no integer representation"},
        {LUA_OPSHL, "2147483648.0", "number has no integer representation"},
    };
    for (const Case& c : cases) {
        // The operator goes first because lua_pushcclosure pops it as the upvalue; the two
        // operands then follow the closure as its arguments.
        lua_pushinteger(L, c.op);
        lua_pushcclosure(L, arith, 1);
        lua_pushinteger(L, 1);
        lua_stringtonumber(L, c.b);
        ASSERT_EQ(lua_pcall(L, 2, 1, 0), LUA_ERRRUN);
        EXPECT_STREQ(lua_tostring(L, -1), c.message) << c.op;
        lua_settop(L, 0);
    }
    // float division and modulo by zero are no errors
    EXPECT_EQ(out("print(1 / 0, -1 // 0.0, 1 % 0.0 ~= 1 % 0.0)"), "inf\t-inf\ttrue\n");
}

TEST_F(Numbers, Formatter)
{
    // The returned pointer belongs to the string on the stack, so these results stay there until
    // lua_settop at the end of the block.
    EXPECT_STREQ(lua_pushfstring(L, "%d|%I|%f|%s|%c|%%", -5, (lua_Integer)2147483647, 2.0, "x", 'y'),
                 "-5|2147483647|2.0|x|y|%");
    EXPECT_STREQ(lua_pushfstring(L, "%s", (const char*)nullptr), "(null)");
    EXPECT_STREQ(lua_pushfstring(L, "%f %f", 0.1, 1e20), "0.1 1e+20");
    // %U writes a code point as UTF-8; the three values take one, two and three bytes.
    EXPECT_STREQ(lua_pushfstring(L, "%U%U%U", 0x41L, 0xE9L, 0x20ACL), "A\xC3\xA9\xE2\x82\xAC");
    std::string big(500, 'b');
    std::string joined = lua_pushfstring(L, "<%s>%d<%s>", big.c_str(), 7, big.c_str());
    EXPECT_EQ(joined, "<" + big + ">7<" + big + ">") << "pieces longer than the buffer are joined";
    lua_settop(L, 0);

    // An unknown option raises an error, hence the C function called through lua_pcall.
    lua_pushcfunction(L, [](lua_State* L) {
        lua_pushfstring(L, "%q", 1);
        return 1;
    });
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "invalid option '%q' to 'lua_pushfstring'");
}

// A shown name has at most 59 characters. A "=" name keeps its start and an "@" name its end:
// "..." plus the last 56. Source text is shown up to its first line break; in the last case 9
// characters of prefix, 45 of source and 5 of ending make 59, so 32 of the 40 dashes remain.
TEST_F(Numbers, PrintableChunkNames)
{
    std::string longname(100, 'n');
    // The M is the first character that survives the cut, so a cut off by one place would be
    // noticed.
    longname.replace(44, 1, "M");  // 56th character from the end
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"=stdin", "stdin"},
        {"=" + std::string(70, 'e'), std::string(59, 'e')},
        {"@game.lua", "game.lua"},
        {"@" + longname, "..." + longname.substr(44)},
        {"x = 1\nerror('e')", "[string \"x = 1...\"]"},
        {"error('e')", "[string \"error('e')\"]"},
        {"error('e') --" + std::string(40, '-'), "[string \"error('e') --" + std::string(32, '-') + "...\"]"},
    };
    for (const Case& c : cases) {
        // the source itself fails on its only or second line
        const char* src = c.name[0] == '=' || c.name[0] == '@' ? "\nerror('e')" : c.name.c_str();
        ASSERT_EQ(luaL_loadbuffer(L, src, strlen(src), c.name.c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
        std::string err = lua_tostring(L, -1);
        // The message has the form name:line: text, so the name ends at the first colon; a name
        // added to the table must not contain one.
        EXPECT_EQ(err.substr(0, err.find(':')), c.shown) << c.name;
        lua_settop(L, 0);
    }
}

TEST_F(Numbers, ShortStringsAreInternedUpTo40Bytes)
{
    std::string s40(40, 'a'), s41(41, 'a');
    // Separate buffers, so that equal pointers below come from equal content and not from passing
    // the same C address twice.
    std::string copy40 = s40, copy41 = s41;
    lua_pushstring(L, s40.c_str());
    lua_pushstring(L, copy40.c_str());
    EXPECT_EQ(lua_topointer(L, -1), lua_topointer(L, -2));
    lua_pushstring(L, s41.c_str());
    lua_pushstring(L, copy41.c_str());
    EXPECT_NE(lua_topointer(L, -1), lua_topointer(L, -2));
    EXPECT_TRUE(lua_rawequal(L, -1, -2)) << "long strings still compare by content";
}

}  // namespace
