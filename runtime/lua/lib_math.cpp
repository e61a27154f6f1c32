// The Lua `math` library on 32-bit numbers: every float function computes in
// single precision, integer functions wrap at 32 bits, and the random
// generator is xoshiro256** narrowed to 32-bit results. The Lua 5.3
// compatibility functions (cosh, sinh, tanh, pow, frexp, ldexp, log10, atan2)
// are kept because games use them.
#include <math.h>
#include <stdint.h>
#include <time.h>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

// Builds a table of C functions that read arguments from the Lua stack, push results and return
// how many they pushed. Rounding functions keep an integer argument away from float arithmetic,
// since a float holds consecutive integers exactly only up to 2^24, and pushIntegral turns rounded
// floats back into integers. The random functions share one RandomState, a userdata held as their
// upvalue, which luaopen_math creates and seeds before registering them. Draws advance that state
// through nextRandom, so a script's sequence depends on the order of its calls.
extern "C" int luaopen_math(lua_State* L);

// Outside the namespace: the instruction loop runs it inline.
int math_sqrt(lua_State* L) { lua_pushnumber(L, sqrtf(luaL_checknumber(L, 1))); return 1; }

namespace {

constexpr float PI_F = 3.14159265358979323846f;  // bits 0x40490FDB
// Dividing by the rounded PI_F lands one float step below the value nearest to the true 180/pi. A
// more exact literal would change the last bit of what math_deg returns.
constexpr float DEG_PER_RAD = 57.2957763671875f;  // 180 / PI_F in single precision
constexpr float RAD_PER_DEG = 0.017453292f;       // bits 0x3C8EFA35

// Pushes an integral float as an integer when it fits [-2^31, 2^31).
void pushIntegral(lua_State* L, float f)
{
    // Both bounds are powers of two and exact as floats; 2147483647 would round up to 2^31 and let
    // an undefined cast through. NaN and the infinities fail the test and stay floats.
    if (f >= -2147483648.0f && f < 2147483648.0f)
        lua_pushinteger(L, (lua_Integer)f);
    else
        lua_pushnumber(L, f);
}

int math_abs(lua_State* L)
{
    if (lua_isinteger(L, 1)) {
        lua_Integer n = lua_tointeger(L, 1);
        // Negating as unsigned avoids signed overflow: -5 becomes 5, while the smallest integer,
        // -2^31, wraps to itself and stays negative.
        if (n < 0) n = (lua_Integer)(0u - (lua_Unsigned)n);
        lua_pushinteger(L, n);
    } else {
        lua_pushnumber(L, fabsf(luaL_checknumber(L, 1)));
    }
    return 1;
}

// The one-line wrappers check the argument's type, not its domain: a table raises a Lua error, but
// asin(2) yields NaN.
int math_sin(lua_State* L) { lua_pushnumber(L, sinf(luaL_checknumber(L, 1))); return 1; }
int math_cos(lua_State* L) { lua_pushnumber(L, cosf(luaL_checknumber(L, 1))); return 1; }
int math_tan(lua_State* L) { lua_pushnumber(L, tanf(luaL_checknumber(L, 1))); return 1; }
int math_asin(lua_State* L) { lua_pushnumber(L, asinf(luaL_checknumber(L, 1))); return 1; }
int math_acos(lua_State* L) { lua_pushnumber(L, acosf(luaL_checknumber(L, 1))); return 1; }
int math_sinh(lua_State* L) { lua_pushnumber(L, sinhf(luaL_checknumber(L, 1))); return 1; }
int math_cosh(lua_State* L) { lua_pushnumber(L, coshf(luaL_checknumber(L, 1))); return 1; }
int math_tanh(lua_State* L) { lua_pushnumber(L, tanhf(luaL_checknumber(L, 1))); return 1; }
int math_exp(lua_State* L) { lua_pushnumber(L, expf(luaL_checknumber(L, 1))); return 1; }
int math_log10(lua_State* L) { lua_pushnumber(L, log10f(luaL_checknumber(L, 1))); return 1; }

// Serves both atan and atan2. With x left out, atan2f(y, 1) is the plain arctangent; with both
// given the signs choose the quadrant, so atan(1, -1) is 3/4 of pi.
int math_atan(lua_State* L)
{
    float y = luaL_checknumber(L, 1);
    float x = luaL_optnumber(L, 2, 1.0f);
    lua_pushnumber(L, atan2f(y, x));
    return 1;
}

int math_pow(lua_State* L)
{
    float x = luaL_checknumber(L, 1);
    float y = luaL_checknumber(L, 2);
    lua_pushnumber(L, powf(x, y));
    return 1;
}

// Splits a number into a fraction and a power of two, which math_ldexp puts together again: 8
// gives 0.5 and 4.
int math_frexp(lua_State* L)
{
    int e = 0;
    lua_pushnumber(L, frexpf(luaL_checknumber(L, 1), &e));
    lua_pushinteger(L, e);
    return 2;
}

int math_ldexp(lua_State* L)
{
    float m = luaL_checknumber(L, 1);
    lua_Integer e = luaL_checkinteger(L, 2);
    lua_pushnumber(L, ldexpf(m, (int)e));
    return 1;
}

int math_tointeger(lua_State* L)
{
    int valid = 0;
    lua_Integer n = lua_tointegerx(L, 1, &valid);
    if (valid) {
        lua_pushinteger(L, n);
    } else {
        // Separates a missing argument, which is an error, from a value without an integer form,
        // such as 2.5, which yields the fail value.
        luaL_checkany(L, 1);
        luaL_pushfail(L);
    }
    return 1;
}

int math_floor(lua_State* L)
{
    // An integer is its own floor. Trimming the stack leaves it on top as the result, where a trip
    // through float would turn 16777217 into 16777216.
    if (lua_isinteger(L, 1))
        lua_settop(L, 1);
    else
        pushIntegral(L, floorf(luaL_checknumber(L, 1)));
    return 1;
}

int math_ceil(lua_State* L)
{
    if (lua_isinteger(L, 1))
        lua_settop(L, 1);
    else
        pushIntegral(L, ceilf(luaL_checknumber(L, 1)));
    return 1;
}

// The result takes the sign of the dividend, as in C: fmod(-7, 3) is -1, whereas Lua's % operator
// gives 2. One float argument is enough to choose the float branch.
int math_fmod(lua_State* L)
{
    if (lua_isinteger(L, 1) && lua_isinteger(L, 2)) {
        lua_Integer d = lua_tointeger(L, 2);
        // Adding 1 as unsigned maps -1 to 0 and 0 to 1, so one comparison picks out both divisors.
        if ((lua_Unsigned)d + 1u <= 1u) {
            // 0 or -1: the first is an error, the second avoids the
            // overflow of the smallest integer divided by -1.
            luaL_argcheck(L, d != 0, 2, "zero");
            lua_pushinteger(L, 0);
        } else {
            lua_pushinteger(L, lua_tointeger(L, 1) % d);
        }
    } else {
        float a = luaL_checknumber(L, 1);
        float b = luaL_checknumber(L, 2);
        lua_pushnumber(L, fmodf(a, b));
    }
    return 1;
}

int math_modf(lua_State* L)
{
    if (lua_isinteger(L, 1)) {
        lua_settop(L, 1);
        lua_pushnumber(L, 0.0f);
        return 2;
    }
    float n = luaL_checknumber(L, 1);
    // Rounds toward zero, so -3.7 splits into -3 and about -0.7.
    float ip = n < 0.0f ? ceilf(n) : floorf(n);
    pushIntegral(L, ip);
    // For an infinity n - ip would be NaN; the equality test gives 0 instead.
    lua_pushnumber(L, n == ip ? 0.0f : n - ip);
    return 2;
}

int math_ult(lua_State* L)
{
    lua_Integer a = luaL_checkinteger(L, 1);
    lua_Integer b = luaL_checkinteger(L, 2);
    // ult(1, -1) is true, because -1 reads as 4294967295 when unsigned.
    lua_pushboolean(L, (lua_Unsigned)a < (lua_Unsigned)b);
    return 1;
}

int math_log(lua_State* L)
{
    float x = luaL_checknumber(L, 1);
    float res;
    if (lua_isnoneornil(L, 2)) {
        res = logf(x);
    } else {
        float base = luaL_checknumber(L, 2);
        // The dedicated functions are more exact than a quotient of two rounded logarithms: log(8,
        // 2) gives 3.
        if (base == 2.0f)
            res = log2f(x);
        else if (base == 10.0f)
            res = log10f(x);
        else
            res = logf(x) / logf(base);
    }
    lua_pushnumber(L, res);
    return 1;
}

int math_deg(lua_State* L) { lua_pushnumber(L, luaL_checknumber(L, 1) * DEG_PER_RAD); return 1; }
int math_rad(lua_State* L) { lua_pushnumber(L, luaL_checknumber(L, 1) * RAD_PER_DEG); return 1; }

int math_min(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_argcheck(L, n >= 1, 1, "value expected");
    int best = 1;
    // The strict comparison keeps the earliest of equal values, and the argument itself is
    // returned, so min(1, 1.0) gives the integer 1.
    for (int i = 2; i <= n; i++)
        if (lua_compare(L, i, best, LUA_OPLT)) best = i;
    lua_pushvalue(L, best);
    return 1;
}

int math_max(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_argcheck(L, n >= 1, 1, "value expected");
    int best = 1;
    for (int i = 2; i <= n; i++)
        if (lua_compare(L, best, i, LUA_OPLT)) best = i;
    lua_pushvalue(L, best);
    return 1;
}

int math_type(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TNUMBER) {
        lua_pushstring(L, lua_isinteger(L, 1) ? "integer" : "float");
    } else {
        luaL_checkany(L, 1);
        luaL_pushfail(L);
    }
    return 1;
}

// --- Random numbers -----------------------------------------------------------

struct RandomState {
    // Must not be all zero: nextRandom maps that state to itself and would return 0 forever. The
    // fixed non-zero word in seedRandom rules it out.
    uint64_t s[4];
};

inline uint64_t rotateLeft(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

uint64_t nextRandom(RandomState* g)
{
    uint64_t* s = g->s;
    // The output and t are both taken from s[1] before it changes. The XOR lines then build on
    // words updated just above them, so reordering them gives a different sequence.
    uint64_t out = rotateLeft(s[1] * 5u, 7) * 9u;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotateLeft(s[3], 45);
    return out;
}

// Maps random bits into [0, range] without bias: masks to the smallest
// 2^b - 1 covering range and draws again while the result is too large.
lua_Unsigned projectInto(lua_Unsigned r, lua_Unsigned range, RandomState* g)
{
    if ((range & (range + 1u)) == 0u) return r & range;  // range + 1 is a power of two (or 2^32)
    // Copies the highest set bit into every lower one: range 5 (binary 101) becomes 7, and draws
    // of 6 or 7 are repeated. More than half of the masked values are accepted, so fewer than two
    // draws are needed on average.
    lua_Unsigned lim = range;
    lim |= lim >> 1;
    lim |= lim >> 2;
    lim |= lim >> 4;
    lim |= lim >> 8;
    lim |= lim >> 16;
    while ((r &= lim) > range) r = (lua_Unsigned)nextRandom(g);
    return r;
}

int math_random(lua_State* L)
{
    RandomState* g = (RandomState*)lua_touserdata(L, lua_upvalueindex(1));
    // Drawn before the arguments are checked, so even a call that ends in an error advances the
    // generator.
    uint64_t bits = nextRandom(g);
    lua_Integer low, up;
    switch (lua_gettop(L)) {
    case 0:
        // A float has 24 significant bits, so the top 24 bits divided by 2^24 are exact and stay
        // below 1.
        lua_pushnumber(L, (float)(bits >> 40) * (1.0f / 16777216.0f));
        return 1;
    case 1:
        low = 1;
        up = luaL_checkinteger(L, 1);
        // random(0) returns 32 random bits, negative values included.
        if (up == 0) {
            lua_pushinteger(L, (lua_Integer)(lua_Unsigned)bits);
            return 1;
        }
        break;
    case 2:
        low = luaL_checkinteger(L, 1);
        up = luaL_checkinteger(L, 2);
        break;
    default: return luaL_error(L, "wrong number of arguments");
    }
    luaL_argcheck(L, low <= up, 1, "interval is empty");
    // The unsigned difference is right even where a signed one would overflow: the full integer
    // range gives 0xFFFFFFFF. Adding low back as unsigned wraps to the proper value.
    lua_Unsigned r = projectInto((lua_Unsigned)bits, (lua_Unsigned)up - (lua_Unsigned)low, g);
    lua_pushinteger(L, (lua_Integer)(r + (lua_Unsigned)low));
    return 1;
}

// Leaves both seeds on the stack: math_randomseed returns them to the script, while luaopen_math
// has to pop them.
void seedRandom(lua_State* L, RandomState* g, lua_Unsigned first, lua_Unsigned second)
{
    g->s[0] = (uint64_t)first;
    g->s[1] = 0xFFu;
    g->s[2] = (uint64_t)second;
    g->s[3] = 0;
    for (int i = 0; i < 16; i++) nextRandom(g);
    lua_pushinteger(L, (lua_Integer)first);
    lua_pushinteger(L, (lua_Integer)second);
}

void seedFromClock(lua_State* L, RandomState* g)
{
    lua_Unsigned seconds = (lua_Unsigned)time(nullptr);
    lua_Unsigned address = (lua_Unsigned)(uintptr_t)L;
    seedRandom(L, g, seconds, address);
}

int math_randomseed(lua_State* L)
{
    RandomState* g = (RandomState*)lua_touserdata(L, lua_upvalueindex(1));
    // An explicit nil does not count as missing; it reaches luaL_checkinteger and raises an error.
    if (lua_isnone(L, 1)) {
        seedFromClock(L, g);
    } else {
        lua_Integer first = luaL_checkinteger(L, 1);
        lua_Integer second = luaL_optinteger(L, 2, 0);
        seedRandom(L, g, (lua_Unsigned)first, (lua_Unsigned)second);
    }
    return 2;
}

const luaL_Reg mathFunctions[] = {
    {"abs", math_abs, 0},
    {"acos", math_acos, 0},
    {"asin", math_asin, 0},
    {"atan", math_atan, 0},
    {"ceil", math_ceil, 0},
    {"cos", math_cos, 0},
    {"deg", math_deg, 0},
    {"exp", math_exp, 0},
    {"tointeger", math_tointeger, 0},
    {"floor", math_floor, 0},
    {"fmod", math_fmod, 0},
    {"ult", math_ult, 0},
    {"log", math_log, 0},
    {"max", math_max, 0},
    {"min", math_min, 0},
    {"modf", math_modf, 0},
    {"rad", math_rad, 0},
    {"sin", math_sin, 0},
    {"sqrt", math_sqrt, 0},
    {"tan", math_tan, 0},
    {"type", math_type, 0},
    {"atan2", math_atan, 0},
    {"cosh", math_cosh, 0},
    {"sinh", math_sinh, 0},
    {"tanh", math_tanh, 0},
    {"pow", math_pow, 0},
    {"frexp", math_frexp, 0},
    {"ldexp", math_ldexp, 0},
    {"log10", math_log10, 0},
    // Filled below: the generator functions share their state as an upvalue.
    {"random", nullptr, 0},
    {"randomseed", nullptr, 0},
    {"pi", nullptr, 0},
    {"huge", nullptr, 0},
    {"maxinteger", nullptr, 0},
    {"mininteger", nullptr, 0},
    {nullptr, nullptr, 0},
};

const luaL_Reg randomFunctions[] = {
    {"random", math_random, 0},
    {"randomseed", math_randomseed, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" int luaopen_math(lua_State* L)
{
    luaL_newlib(L, mathFunctions);
    lua_pushnumber(L, PI_F);
    lua_setfield(L, -2, "pi");
    lua_pushnumber(L, HUGE_VALF);
    lua_setfield(L, -2, "huge");
    lua_pushinteger(L, LUA_MAXINTEGER);
    lua_setfield(L, -2, "maxinteger");
    lua_pushinteger(L, LUA_MININTEGER);
    lua_setfield(L, -2, "mininteger");
    // The userdata has to be on top, directly above the library table, when luaL_setfuncs takes it
    // as the shared upvalue; hence the seeds are popped first.
    RandomState* g = (RandomState*)lua_newuserdatauv(L, sizeof(RandomState), 0);
    seedFromClock(L, g);
    lua_pop(L, 2);  // the two seed values
    luaL_setfuncs(L, randomFunctions, 1);
    return 1;
}
