// The base library (without the file and chunk loaders: games load code
// through the game API), the coroutine library, and luaL_openlibs.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "internal.h"
#include "lauxlib.h"
#include "lualib.h"

// The process-wide write function of print (set with lua_setWriteFunction).
extern lua_WriteFunction luai_writefunction;

// Each argument is converted and written in turn, so when a conversion raises an error the pieces
// before it are already out.
static int luaB_print(lua_State* L)
{
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t l;
        // luaL_tolstring pushes the string it returns, and s stays valid only while that string is
        // on the stack, so the pop comes after the write. The explicit length lets embedded zeros
        // through.
        const char* s = luaL_tolstring(L, i, &l);
        if (i > 1) luai_writefunction("\t", 1);
        luai_writefunction(s, l);
        lua_pop(L, 1);
    }
    luai_writefunction("\n", 1);
    fflush(stdout);
    return 0;
}

static int luaB_warn(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_checkstring(L, 1);  // at least one piece
    // All pieces are checked before the first is emitted, so a bad argument can't leave a warning
    // half sent.
    for (int i = 2; i <= n; i++) luaL_checkstring(L, i);
    // The last argument of lua_warning says that more pieces follow: warn("a", "b") sends "a" with
    // 1, then "b" with 0, which ends the message.
    for (int i = 1; i < n; i++) lua_warning(L, lua_tostring(L, i), 1);
    lua_warning(L, lua_tostring(L, n), 0);
    return 0;
}

#define SPACECHARS " \f\n\r\t\v"

// Reads an integer in base 2..36; digits accumulate in 32-bit unsigned
// arithmetic and wrap. Returns the end of the numeral or NULL.
static const char* b_str2int(const char* s, int base, lua_Integer* pn)
{
    lua_Unsigned n = 0;
    int neg = 0;
    s += strspn(s, SPACECHARS);
    if (*s == '-') {
        s++;
        neg = 1;
    } else if (*s == '+')
        s++;
    if (!isalnum((unsigned char)*s)) return NULL;  // no digit
    do {
        int c = (unsigned char)*s;
        // Letters count from 10 in either case. With base 16, "ff" gives 15, then 15 * 16 + 15 =
        // 255.
        int digit = isdigit(c) ? c - '0' : (toupper(c) - 'A') + 10;
        // A digit outside the base rejects the whole string, as "12" in base 2 does; *pn is then
        // left untouched.
        if (digit >= base) return NULL;
        n = n * (lua_Unsigned)base + (lua_Unsigned)digit;
        s++;
    } while (isalnum((unsigned char)*s));
    // Trailing spaces are skipped here so that the caller can compare the returned pointer with
    // the end of the string.
    s += strspn(s, SPACECHARS);
    *pn = (lua_Integer)((neg) ? (0u - n) : n);
    return s;
}

static int luaB_tonumber(lua_State* L)
{
    if (lua_isnoneornil(L, 2)) {
        if (lua_type(L, 1) == LUA_TNUMBER) {
            lua_settop(L, 1);
            return 1;
        }
        size_t l;
        const char* s = lua_tolstring(L, 1, &l);
        // lua_stringtonumber returns the size it consumed including the final zero, or 0 on
        // failure. Comparing with l + 1 therefore refuses strings with an embedded zero, where
        // conversion stops early.
        if (s != NULL && lua_stringtonumber(L, s) == l + 1) return 1;
        // Raises an error only when there is no argument at all; a value that can't be converted
        // goes on to the fail result below.
        luaL_checkany(L, 1);
    } else {
        size_t l;
        lua_Integer n = 0;
        lua_Integer base = luaL_checkinteger(L, 2);
        // With an explicit base the value must really be a string; a number is not converted
        // first.
        luaL_checktype(L, 1, LUA_TSTRING);
        const char* s = lua_tolstring(L, 1, &l);
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        // Success needs the numeral to end exactly at s + l. This turns away trailing garbage,
        // embedded zeros and the NULL of a failed parse in one test.
        if (b_str2int(s, (int)base, &n) == s + l) {
            lua_pushinteger(L, n);
            return 1;
        }
    }
    luaL_pushfail(L);
    return 1;
}

static int luaB_error(lua_State* L)
{
    // The level has to be read before lua_settop drops argument 2.
    int level = (int)luaL_optinteger(L, 2, 1);
    lua_settop(L, 1);
    // Only string errors get a position in front; tables and other values are raised unchanged,
    // and level 0 turns the prefix off.
    if (lua_type(L, 1) == LUA_TSTRING && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

static int luaB_getmetatable(lua_State* L)
{
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    // Nothing is pushed when the field is missing, so the top of the stack is the right result in
    // both cases.
    luaL_getmetafield(L, 1, "__metatable");
    return 1;  // the "__metatable" field when there is one, else the metatable
}

static int luaB_setmetatable(lua_State* L)
{
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    // A missing second argument has type LUA_TNONE and is refused; removing a metatable takes an
    // explicit nil.
    luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
    if (l_unlikely(luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL))
        return luaL_error(L, "cannot change a protected metatable");
    // lua_setmetatable pops the value on top, so extra arguments must go first. The table is then
    // on top and becomes the result.
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

static int luaB_rawequal(lua_State* L)
{
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

static int luaB_rawlen(lua_State* L)
{
    int t = lua_type(L, 1);
    luaL_argexpected(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string");
    lua_pushinteger(L, (lua_Integer)lua_rawlen(L, 1));
    return 1;
}

static int luaB_rawget(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    // Puts the key on top, where lua_rawget replaces it with the value without calling
    // metamethods.
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

static int luaB_rawset(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    // Key and value must be the top two slots; lua_rawset pops both and leaves the table as the
    // result.
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

// Turns the previous mode returned by lua_gc into its name. It deals with -1 itself, so its
// callers skip checkvalres.
static int pushmode(lua_State* L, int oldmode)
{
    if (oldmode == -1)
        luaL_pushfail(L);
    else
        lua_pushstring(L, (oldmode == LUA_GCINC) ? "incremental" : "generational");
    return 1;
}

// A lua_gc result of -1 means the call came from a finalizer.
#define checkvalres(res) \
    {                    \
        if (res == -1) break; \
    }

static int luaB_collectgarbage(lua_State* L)
{
    static const char* const opts[] = {"stop", "restart", "collect", "count", "step", "setpause", "setstepmul",
                                       "isrunning", "generational", "incremental", NULL};
    // Parallel to opts: luaL_checkoption returns an index into opts that is used here, so both
    // arrays must keep the same order.
    static const int optsnum[] = {LUA_GCSTOP, LUA_GCRESTART, LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTEP,
                                  LUA_GCSETPAUSE, LUA_GCSETSTEPMUL, LUA_GCISRUNNING, LUA_GCGEN, LUA_GCINC};
    int o = optsnum[luaL_checkoption(L, 1, "collect", opts)];
    switch (o) {
    case LUA_GCCOUNT: {
        int k = lua_gc(L, o);
        int b = lua_gc(L, LUA_GCCOUNTB);
        // The break in checkvalres leaves this switch and lands on the luaL_pushfail after it.
        // Wrapping the macro in a do-while loop would make the break leave only that loop.
        checkvalres(k);
        // k is in whole kilobytes and b holds the remaining bytes: k = 20 and b = 512 give 20.5.
        lua_pushnumber(L, (lua_Number)k + ((lua_Number)b / 1024));
        return 1;
    }
    case LUA_GCSTEP: {
        int step = (int)luaL_optinteger(L, 2, 0);
        int res = lua_gc(L, o, step);
        checkvalres(res);
        lua_pushboolean(L, res);
        return 1;
    }
    case LUA_GCSETPAUSE:
    case LUA_GCSETSTEPMUL: {
        int p = (int)luaL_optinteger(L, 2, 0);
        int previous = lua_gc(L, o, p);
        checkvalres(previous);
        lua_pushinteger(L, previous);
        return 1;
    }
    case LUA_GCISRUNNING: {
        int res = lua_gc(L, o);
        checkvalres(res);
        lua_pushboolean(L, res);
        return 1;
    }
    case LUA_GCGEN: {
        int minormul = (int)luaL_optinteger(L, 2, 0);
        int majormul = (int)luaL_optinteger(L, 3, 0);
        return pushmode(L, lua_gc(L, o, minormul, majormul));
    }
    case LUA_GCINC: {
        int pause = (int)luaL_optinteger(L, 2, 0);
        int stepmul = (int)luaL_optinteger(L, 3, 0);
        int stepsize = (int)luaL_optinteger(L, 4, 0);
        return pushmode(L, lua_gc(L, o, pause, stepmul, stepsize));
    }
    default: {
        int res = lua_gc(L, o);
        checkvalres(res);
        lua_pushinteger(L, res);
        return 1;
    }
    }
    luaL_pushfail(L);  // inside a finalizer
    return 1;
}

int luaB_type(lua_State* L)
{
    int t = lua_type(L, 1);
    // Tells a missing argument from nil: type() raises an error, while type(nil) returns "nil".
    luaL_argcheck(L, t != LUA_TNONE, 1, "value expected");
    lua_pushstring(L, lua_typename(L, t));
    return 1;
}

int luaB_next(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);  // a missing key is nil
    // lua_next pops the key and pushes the next key and value, or pushes nothing at the end of the
    // table, where a single nil is returned instead.
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

static int pairscont(lua_State* L, int status, lua_KContext k)
{
    (void)L;
    (void)status;
    (void)k;
    return 3;
}

static int luaB_pairs(lua_State* L)
{
    luaL_checkany(L, 1);
    // Without a __pairs metamethod the results are luaB_next, the value itself and nil as the
    // starting key.
    if (luaL_getmetafield(L, 1, "__pairs") == LUA_TNIL) {
        lua_pushcfunction(L, luaB_next);
        lua_pushvalue(L, 1);
        lua_pushnil(L);
    } else {
        lua_pushvalue(L, 1);
        // Asks for exactly three results, padded with nil. If the metamethod yields, control does
        // not come back here; pairscont returns the same three values after the resume.
        lua_callk(L, 1, 3, 0, pairscont);
    }
    return 3;
}

int luaB_ipairsaux(lua_State* L)
{
    lua_Integer i = luaL_checkinteger(L, 2);
    // Adding as unsigned makes the largest integer wrap around instead of overflowing a signed
    // type.
    i = (lua_Integer)((lua_Unsigned)i + 1u);
    lua_pushinteger(L, i);
    // On nil only that nil is returned, which ends the loop; otherwise the new index and the
    // value. lua_geti respects __index, so proxies can be walked too.
    return (lua_geti(L, 1, i) == LUA_TNIL) ? 1 : 2;
}

static int luaB_ipairs(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_pushcfunction(L, luaB_ipairsaux);
    lua_pushvalue(L, 1);
    // Starts at 0 because luaB_ipairsaux adds one before it reads, making 1 the first index
    // visited.
    lua_pushinteger(L, 0);
    return 3;
}

static int luaB_assert(lua_State* L)
{
    if (l_likely(lua_toboolean(L, 1))) return lua_gettop(L);  // all arguments
    luaL_checkany(L, 1);
    lua_remove(L, 1);
    lua_pushliteral(L, "assertion failed!");
    // With a message given, it sits in slot 1 and the default is cut off; with none, the default
    // itself is in slot 1. Slot 2 is empty afterwards, so luaB_error uses level 1.
    lua_settop(L, 1);  // the message, or the default one
    return luaB_error(L);
}

// Returns the top n - i stack values, leaving them in place. n counts the selector too: select(2,
// "a", "b") has n = 3 and returns one value, "b".
static int luaB_select(lua_State* L)
{
    int n = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    lua_Integer i = luaL_checkinteger(L, 1);
    // A negative index counts from the end: with n = 3, -1 becomes 2 and returns the last value,
    // while -3 becomes 0 and fails the check below. An index past the end is clamped to n and
    // returns nothing.
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    return n - (int)i;
}

// Continuation of pcall and xpcall: also what they return normally.
static int finishpcall(lua_State* L, int status, lua_KContext extra)
{
    // LUA_YIELD counts as success: a continuation gets it when the protected call yielded and
    // later finished normally.
    if (l_unlikely(status != LUA_OK && status != LUA_YIELD)) {
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;  // false and the error object
    }
    // extra is the number of slots at the bottom of the stack that are not results: 0 for pcall, 2
    // for xpcall.
    return lua_gettop(L) - (int)extra;
}

static int luaB_pcall(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_pushboolean(L, 1);  // the first result when all goes well
    lua_insert(L, 1);
    // The 2 stands for the true and the function. pcall(f, 1, 2) has 4 slots after the insert, so
    // 2 arguments are passed. The results replace function and arguments, right above the true.
    int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, finishpcall);
    return finishpcall(L, status, 0);
}

static int luaB_xpcall(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    // For xpcall(f, h, 10) the stack goes from f, h, 10, true, f to f, h, true, f, 10. The handler
    // stays at index 2, where lua_pcallk expects it, and n - 2 = 1 argument is passed.
    lua_rotate(L, 3, 2);  // function and arguments after the handler and true
    int status = lua_pcallk(L, n - 2, LUA_MULTRET, 2, 2, finishpcall);
    return finishpcall(L, status, 2);
}

static int luaB_tostring(lua_State* L)
{
    luaL_checkany(L, 1);
    luaL_tolstring(L, 1, NULL);
    return 1;
}

// The entries with a NULL function only reserve their keys in the table; luaopen_base stores the
// real values afterwards.
static const luaL_Reg base_funcs[] = {{"assert", luaB_assert, 0},
                                      {"collectgarbage", luaB_collectgarbage, 0},
                                      {"error", luaB_error, 0},
                                      {"getmetatable", luaB_getmetatable, 0},
                                      {"ipairs", luaB_ipairs, 0},
                                      {"next", luaB_next, 0},
                                      {"pairs", luaB_pairs, 0},
                                      {"pcall", luaB_pcall, 0},
                                      {"print", luaB_print, 0},
                                      {"warn", luaB_warn, 0},
                                      {"rawequal", luaB_rawequal, 0},
                                      {"rawlen", luaB_rawlen, 0},
                                      {"rawget", luaB_rawget, 0},
                                      {"rawset", luaB_rawset, 0},
                                      {"select", luaB_select, 0},
                                      {"setmetatable", luaB_setmetatable, 0},
                                      {"tonumber", luaB_tonumber, 0},
                                      {"tostring", luaB_tostring, 0},
                                      {"type", luaB_type, 0},
                                      {"xpcall", luaB_xpcall, 0},
                                      {LUA_GNAME, NULL, 0},
                                      {"_VERSION", NULL, 0},
                                      {NULL, NULL, 0}};

extern "C" int luaopen_base(lua_State* L)
{
    lua_pushglobaltable(L);
    luaL_setfuncs(L, base_funcs, 0);
    // lua_setfield pops the value it stores, so a copy is used to make the global table refer to
    // itself while the original stays as the result.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, LUA_GNAME);
    lua_pushliteral(L, LUA_VERSION);
    lua_setfield(L, -2, "_VERSION");
    return 1;
}

// ---------------------------------------------------------------------------
// Coroutines

static lua_State* getco(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co, 1, "thread");
    return co;
}

// lua_gettop for the coroutine functions, which run with the lock held.
static inline int nargs(lua_State* L)
{
    // The function sits in the slot ci->func and its arguments start one above it.
    return cast_int(L->top - (L->ci->func + 1));
}

static int luaB_coresume(lua_State* L)
{
    lua_State* co = getco(L);
    // One is subtracted because the coroutine itself is the first argument and is not passed on.
    int r = luaD_auxresume(L, co, nargs(L) - 1, 1);
    if (l_unlikely(r < 0)) {
        lua_pushboolean(L, 0);
        // Moves false below the error object, giving the order false, error.
        lua_insert(L, -2);
        return 2;
    }
    return r;
}

static int auxwrap(lua_State* L)
{
    // lua_tothread(L, lua_upvalueindex(1)): a wrap function is a C closure
    // with its coroutine as upvalue
    const TValue* up = &clCvalue(s2v(L->ci->func))->upvalue[0];
    lua_State* co = ttisthread(up) ? thvalue(up) : NULL;
    int r = luaD_auxresume(L, co, nargs(L), 0);
    if (l_unlikely(r < 0)) {
        int stat = lua_status(co);
        // Another status here means that the body failed with an error. If the resume was merely
        // refused, as for a finished coroutine, the status is LUA_OK or LUA_YIELD and there is
        // nothing to reset.
        if (stat != LUA_OK && stat != LUA_YIELD) {
            stat = lua_resetthread(co);  // close its variables
            lua_xmove(co, L, 1);
        }
        // Adding the position builds a new string, so it is skipped after a memory error; errors
        // that aren't strings are passed on as they are.
        if (stat != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
            luaL_where(L, 1);  // the caller's position
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
    return r;
}

static int luaB_cocreate(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* NL = lua_newthread(L);
    lua_pushvalue(L, 1);
    // Moves the copy of the function to the new thread, where it waits for the first resume. The
    // thread is left on top of L, which luaB_cowrap relies on to make it the upvalue.
    lua_xmove(L, NL, 1);
    return 1;
}

static int luaB_cowrap(lua_State* L)
{
    luaB_cocreate(L);
    lua_pushcclosure(L, auxwrap, 1);
    return 1;
}

static int luaB_yield(lua_State* L)
{
    return lua_yield(L, nargs(L));
}

#define COS_RUN 0
#define COS_DEAD 1
#define COS_YIELD 2
#define COS_NORM 3

// Indexed by the COS_ values, so the order must match them.
static const char* const statname[] = {"running", "dead", "suspended", "normal"};

static int auxstatus(lua_State* L, lua_State* co)
{
    // Must come first: a running coroutine also has status LUA_OK and an active call, and would be
    // reported as normal below.
    if (L == co) return COS_RUN;
    switch (lua_status(co)) {
    case LUA_YIELD: return COS_YIELD;
    case LUA_OK: {
        lua_Debug ar;
        if (lua_getstack(co, 0, &ar)) return COS_NORM;  // it resumed another
        // A coroutine that has not started still holds its function on the stack; an empty stack
        // with no active call means that the body has returned.
        if (lua_gettop(co) == 0) return COS_DEAD;
        return COS_YIELD;  // not started yet
    }
    default: return COS_DEAD;  // an error
    }
}

static int luaB_costatus(lua_State* L)
{
    lua_State* co = getco(L);
    lua_pushstring(L, statname[auxstatus(L, co)]);
    return 1;
}

static int luaB_yieldable(lua_State* L)
{
    // Only a missing argument selects the current coroutine; an explicit nil goes to getco and
    // raises an error.
    lua_State* co = lua_isnone(L, 1) ? L : getco(L);
    lua_pushboolean(L, lua_isyieldable(co));
    return 1;
}

static int luaB_corunning(lua_State* L)
{
    int ismain = lua_pushthread(L);
    lua_pushboolean(L, ismain);
    return 2;
}

static int luaB_close(lua_State* L)
{
    lua_State* co = getco(L);
    int status = auxstatus(L, co);
    switch (status) {
    case COS_DEAD:
    case COS_YIELD: {
        // From here status holds a Lua status code, no longer a COS_ value. The default case still
        // sees the COS_ value and can use it as an index into statname.
        status = lua_resetthread(co);
        if (status == LUA_OK) {
            lua_pushboolean(L, 1);
            return 1;
        }
        lua_pushboolean(L, 0);
        lua_xmove(co, L, 1);  // the error object
        return 2;
    }
    default: return luaL_error(L, "cannot close a %s coroutine", statname[status]);
    }
}

static const luaL_Reg co_funcs[] = {{"create", luaB_cocreate, 0},   {"resume", luaB_coresume, 0},
                                    {"running", luaB_corunning, 0}, {"status", luaB_costatus, 0},
                                    {"wrap", luaB_cowrap, 0},       {"yield", luaB_yield, 0},
                                    {"isyieldable", luaB_yieldable, 0}, {"close", luaB_close, 0},
                                    {NULL, NULL, 0}};

extern "C" int luaopen_coroutine(lua_State* L)
{
    // luaL_newlib takes the table size from the array itself, so co_funcs has to be a real array
    // here and not a pointer.
    luaL_newlib(L, co_funcs);
    return 1;
}

// The library set (luaL_openlibs) is in lib_init.cpp.
