// The Lua `table` library: the standard list functions on 32-bit positions,
// and this build's sizing, copying and search functions (getsize, create,
// shallowcopy, deepcopy, indexOfElement).
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "lua/internal.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

extern "C" int luaopen_table(lua_State* L);

namespace {

// What a list argument must support when it is not a table.
constexpr int NEED_READ = 1;
constexpr int NEED_WRITE = 2;
constexpr int NEED_LEN = 4;

// Nested tables deepcopy follows before it gives up: a table that contains
// itself would otherwise recurse until the host stack overflows.
constexpr int DEEPCOPY_MAX_DEPTH = 512;

// Accepts a table, or any value whose metatable has the metamethods the
// operation needs; anything else is a type error for "table". The metatable
// and the fields looked up are popped again.
void requireList(lua_State* L, int arg, int needs)
{
    if (lua_type(L, arg) == LUA_TTABLE) return;
    int top = lua_gettop(L);
    bool ok = false;
    if (lua_getmetatable(L, arg)) {
        ok = true;
        if ((needs & NEED_READ) && lua_getfield(L, top + 1, "__index") == LUA_TNIL) ok = false;
        if (ok && (needs & NEED_WRITE) && lua_getfield(L, top + 1, "__newindex") == LUA_TNIL) ok = false;
        if (ok && (needs & NEED_LEN) && lua_getfield(L, top + 1, "__len") == LUA_TNIL) ok = false;
    }
    lua_settop(L, top);
    if (!ok) luaL_checktype(L, arg, LUA_TTABLE);
}

lua_Integer listLength(lua_State* L, int arg, int needs)
{
    requireList(L, arg, needs | NEED_LEN);
    return luaL_len(L, arg);
}

int tab_insert(lua_State* L)
{
    lua_Integer size = listLength(L, 1, NEED_READ | NEED_WRITE);
    lua_Integer firstEmpty = (lua_Integer)((lua_Unsigned)size + 1u);
    lua_Integer pos;
    switch (lua_gettop(L)) {
    case 2: pos = firstEmpty; break;
    case 3:
        pos = luaL_checkinteger(L, 2);
        luaL_argcheck(L, (lua_Unsigned)pos - 1u < (lua_Unsigned)firstEmpty, 2, "position out of bounds");
        for (lua_Integer i = firstEmpty; i > pos; i--) {
            lua_geti(L, 1, i - 1);
            lua_seti(L, 1, i);
        }
        break;
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

int tab_remove(lua_State* L)
{
    lua_Integer size = listLength(L, 1, NEED_READ | NEED_WRITE);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)
        luaL_argcheck(L, (lua_Unsigned)pos - 1u <= (lua_Unsigned)size, 1, "position out of bounds");
    lua_geti(L, 1, pos);
    for (; pos < size; pos++) {
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

int tab_move(lua_State* L)
{
    lua_Integer first = luaL_checkinteger(L, 2);
    lua_Integer last = luaL_checkinteger(L, 3);
    lua_Integer dest = luaL_checkinteger(L, 4);
    int target = !lua_isnoneornil(L, 5) ? 5 : 1;
    requireList(L, 1, NEED_READ);
    requireList(L, target, NEED_WRITE);
    if (last >= first) {
        luaL_argcheck(L, first > 0 || (int64_t)last < (int64_t)LUA_MAXINTEGER + first, 3,
                      "too many elements to move");
        lua_Integer count = (lua_Integer)((int64_t)last - first + 1);
        luaL_argcheck(L, (int64_t)dest <= (int64_t)LUA_MAXINTEGER - count + 1, 4, "destination wrap around");
        bool forward = dest > last || dest <= first || (target != 1 && !lua_compare(L, 1, target, LUA_OPEQ));
        if (forward) {
            for (lua_Integer i = 0; i < count; i++) {
                lua_geti(L, 1, first + i);
                lua_seti(L, target, dest + i);
            }
        } else {
            for (lua_Integer i = count - 1; i >= 0; i--) {
                lua_geti(L, 1, first + i);
                lua_seti(L, target, dest + i);
            }
        }
    }
    lua_pushvalue(L, target);
    return 1;
}

void addElement(lua_State* L, luaL_Buffer* b, lua_Integer i)
{
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", luaL_typename(L, -1), (int)i);
    luaL_addvalue(b);
}

int tab_concat(lua_State* L)
{
    lua_Integer last = listLength(L, 1, NEED_READ);
    size_t seplen;
    const char* sep = luaL_optlstring(L, 2, "", &seplen);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (; i < last; i++) {
        addElement(L, &b, i);
        luaL_addlstring(&b, sep, seplen);
    }
    if (i == last) addElement(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

int tab_pack(lua_State* L)
{
    int n = lua_gettop(L);
    lua_createtable(L, n, 1);
    lua_insert(L, 1);
    for (int i = n; i >= 1; i--) lua_seti(L, 1, i);
    lua_pushinteger(L, n);
    lua_setfield(L, 1, "n");
    return 1;
}

int tab_unpack(lua_State* L)
{
    lua_Integer i = luaL_optinteger(L, 2, 1);
    lua_Integer e = luaL_opt(L, luaL_checkinteger, 3, luaL_len(L, 1));
    if (i > e) return 0;
    lua_Unsigned n = (lua_Unsigned)e - (lua_Unsigned)i;
    if (n >= (lua_Unsigned)INT_MAX || !lua_checkstack(L, (int)(++n)))
        return luaL_error(L, "too many results to unpack");
    for (; i < e; i++) lua_geti(L, 1, i);
    lua_geti(L, 1, e);
    return (int)n;
}

// --- sort -----------------------------------------------------------------

typedef unsigned int SortIndex;

// Intervals at least this long take a randomised pivot when asked to.
constexpr SortIndex RANDOM_PIVOT_LIMIT = 100u;

unsigned int freshRandomness()
{
    clock_t c = clock();
    time_t t = time(nullptr);
    unsigned int mix = 0;
    unsigned char bytes[sizeof c + sizeof t];
    memcpy(bytes, &c, sizeof c);
    memcpy(bytes + sizeof c, &t, sizeof t);
    for (unsigned char byte : bytes) mix = mix * 31u + byte;
    return mix;
}

// The sort works on the stack of its own frame directly: slot 1 holds the
// list, slot 2 the order function (or nil), and the values it moves sit on
// top (a handful, well within the slots a C function is given). It holds
// the lock as one API call would, so that an order function or metamethod
// it runs hands the lock to a waiting thread as code under lua_call does.
// Elements present in a table are read and written in place, as lua_geti
// and lua_seti would without reaching a metamethod; anything else (a
// missing element, a list that is not a table) goes through those API
// calls, so metamethods and errors behave as they do there.

inline const TValue* sortList(lua_State* L) { return s2v(L->ci->func + 1); }

// Pushes a[i].
inline void pushElement(lua_State* L, lua_Integer i)
{
    const TValue* t = sortList(L);
    const TValue* slot;
    if (luaV_fastgeti(L, t, i, slot)) {
        setobj2s(L, L->top, slot);
        L->top++;
    } else {
        lua_geti(L, 1, i);
    }
}

// Pops the top value into a[i].
inline void popElement(lua_State* L, lua_Integer i)
{
    const TValue* t = sortList(L);
    const TValue* slot;
    if (luaV_fastgeti(L, t, i, slot)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
        L->top--;
    } else {
        lua_seti(L, 1, i);
    }
}

// Stores the two values on top at t[i] and t[j] (top goes to i).
inline void storeElements(lua_State* L, lua_Integer i, lua_Integer j)
{
    popElement(L, i);
    popElement(L, j);
}

inline void popValues(lua_State* L, int n) { L->top -= n; }

// a < b (negative stack positions) by the order function in slot 2, or by
// the language's '<'.
inline bool lessThan(lua_State* L, int a, int b)
{
    StkId top = L->top;
    const TValue* order = s2v(L->ci->func + 2);
    if (ttisnil(order)) return luaV_lessthan(L, s2v(top + a), s2v(top + b)) != 0;
    setobj2s(L, top, order);
    setobjs2s(L, top + 1, top + a);
    setobjs2s(L, top + 2, top + b);
    L->top = top + 3;
    luaD_callnoyield(L, top, 1);
    bool res = !l_isfalse(s2v(L->top - 1));
    L->top--;
    return res;
}

// Partitions lo..up around the pivot P, which is on the stack top and
// also stored at up - 1. Returns P's final position.
SortIndex partitionRange(lua_State* L, SortIndex lo, SortIndex up)
{
    SortIndex i = lo;
    SortIndex j = up - 1;
    for (;;) {
        // a pass over a long list without an order function makes no API
        // call: let a thread that waits for the lock have it here
        luai_lockpoint(L);
        // Move i up while a[i] < P.
        while (pushElement(L, ++i), lessThan(L, -1, -2)) {
            if (i == up - 1) luaL_error(L, "invalid order function for sorting");
            popValues(L, 1);
        }
        // Move j down while P < a[j].
        while (pushElement(L, --j), lessThan(L, -3, -1)) {
            if (j < i) luaL_error(L, "invalid order function for sorting");
            popValues(L, 1);
        }
        if (j < i) {
            popValues(L, 1);
            storeElements(L, up - 1, i);
            return i;
        }
        storeElements(L, i, j);
    }
}

SortIndex pickPivot(SortIndex lo, SortIndex up, unsigned int rnd)
{
    SortIndex quarter = (up - lo) / 4;
    return rnd % (quarter * 2) + (lo + quarter);
}

void sortRange(lua_State* L, SortIndex lo, SortIndex up, unsigned int rnd)
{
    while (lo < up) {
        // Order a[lo] and a[up].
        pushElement(L, lo);
        pushElement(L, up);
        if (lessThan(L, -1, -2))
            storeElements(L, lo, up);
        else
            popValues(L, 2);
        if (up - lo == 1) break;
        SortIndex p = (up - lo < RANDOM_PIVOT_LIMIT || rnd == 0) ? (lo + up) / 2 : pickPivot(lo, up, rnd);
        // Median of a[lo], a[p], a[up] into a[p].
        pushElement(L, p);
        pushElement(L, lo);
        if (lessThan(L, -2, -1)) {
            storeElements(L, p, lo);
        } else {
            popValues(L, 1);
            pushElement(L, up);
            if (lessThan(L, -1, -2))
                storeElements(L, p, up);
            else
                popValues(L, 2);
        }
        if (up - lo == 2) break;
        // The pivot goes to up - 1 and stays on the stack during the pass.
        pushElement(L, p);
        setobjs2s(L, L->top, L->top - 1);
        L->top++;
        pushElement(L, up - 1);
        storeElements(L, p, up - 1);
        p = partitionRange(L, lo, up);
        // Recurse into the smaller side, loop on the larger one.
        SortIndex smaller;
        if (p - lo < up - p) {
            sortRange(L, lo, p - 1, rnd);
            smaller = p - lo;
            lo = p + 1;
        } else {
            sortRange(L, p + 1, up, rnd);
            smaller = up - p;
            up = p - 1;
        }
        if ((up - lo) / 128 > smaller) rnd = freshRandomness();
    }
}

int tab_sort(lua_State* L)
{
    lua_Integer n = listLength(L, 1, NEED_READ | NEED_WRITE);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_settop(L, 2);
        LuaLock lock;
        sortRange(L, 1, (SortIndex)n, 0);
    }
    return 0;
}

// --- This build's additions -------------------------------------------------

int tab_getsize(lua_State* L)
{
    int arraySize = 0, hashSize = 0;
    lua_gettablesize(L, 1, &arraySize, &hashSize);
    lua_pushinteger(L, arraySize);
    lua_pushinteger(L, hashSize);
    return 2;
}

// A count for create: an exact integer (numbers and numeric strings), else 0.
lua_Integer sizeArgument(lua_State* L, int arg)
{
    int isnum = 0;
    lua_Integer n = lua_tointegerx(L, arg, &isnum);
    if (!isnum) return 0;
    // A negative count stands for a table larger than any table can be;
    // refuse it before anything is allocated.
    luaL_argcheck(L, n >= 0, arg, "table size out of range");
    return n;
}

int tab_create(lua_State* L)
{
    lua_Integer narr = sizeArgument(L, 1);
    lua_Integer nrec = sizeArgument(L, 2);
    lua_createtable(L, (int)narr, (int)nrec);
    return 1;
}

int tab_shallowcopy(lua_State* L)
{
    lua_settop(L, 2);
    int dest = 2;
    if (!lua_istable(L, 2)) {
        lua_createcopytable(L, 1);
        dest = 3;
    }
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_settable(L, dest);
    }
    lua_pushvalue(L, dest);
    return 1;
}

// Pushes a deep copy of the table at index src (an absolute index).
void deepCopyTable(lua_State* L, int src, int depth)
{
    if (depth > DEEPCOPY_MAX_DEPTH)
        luaL_error(L, "table.deepcopy(): tables nested deeper than %d levels (does a table contain itself?)",
                   DEEPCOPY_MAX_DEPTH);
    if (!lua_checkstack(L, 5)) luaL_error(L, "stack overflow (table.deepcopy)");
    lua_createcopytable(L, src);
    int copy = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, src)) {
        // stack: copy, key, value
        lua_pushvalue(L, -2);
        if (lua_type(L, -2) == LUA_TTABLE) {
            deepCopyTable(L, lua_gettop(L) - 1, depth + 1);
        } else {
            lua_pushvalue(L, -2);
        }
        // stack: copy, key, value, key, value copy
        lua_settable(L, copy);
        lua_pop(L, 1);
    }
}

int tab_deepcopy(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return luaL_error(L, "The argument passed to table.deepcopy() must be a table (argument passed was a %s)",
                          luaL_typename(L, 1));
    lua_settop(L, 1);
    deepCopyTable(L, 1, 1);
    return 1;
}

int tab_indexOfElement(lua_State* L)
{
    if (lua_gettop(L) < 2 || lua_type(L, 1) != LUA_TTABLE) {
        lua_pushnil(L);
        return 1;
    }
    int type = lua_type(L, 2);
    if (type != LUA_TNUMBER && type != LUA_TSTRING && type != LUA_TTABLE && type != LUA_TUSERDATA)
        return luaL_error(L, "indexOfElement can not check for elements of type %s", lua_typename(L, type));
    float number = type == LUA_TNUMBER ? (float)lua_tonumber(L, 2) : 0.0f;
    const char* text = type == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    for (lua_Integer i = 1;; i++) {
        int elementType = lua_rawgeti(L, 1, i);
        if (elementType == LUA_TNIL) break;
        bool match = false;
        if (elementType == type) {
            switch (type) {
            case LUA_TNUMBER: match = (float)lua_tonumber(L, -1) == number; break;
            case LUA_TSTRING: match = strcmp(lua_tostring(L, -1), text) == 0; break;
            default: match = lua_rawequal(L, -1, 2) != 0; break;
            }
        }
        lua_pop(L, 1);
        if (match) {
            lua_pushinteger(L, i);
            return 1;
        }
        if (i == LUA_MAXINTEGER) break;
    }
    lua_pushnil(L);
    return 1;
}

const luaL_Reg tableFunctions[] = {
    {"concat", tab_concat, 0},
    {"insert", tab_insert, 0},
    {"pack", tab_pack, 0},
    {"unpack", tab_unpack, 0},
    {"remove", tab_remove, 0},
    {"move", tab_move, 0},
    {"sort", tab_sort, 0},
    {"getsize", tab_getsize, 0},
    {"create", tab_create, 0},
    {"shallowcopy", tab_shallowcopy, 0},
    {"deepcopy", tab_deepcopy, 0},
    {"indexOfElement", tab_indexOfElement, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" int luaopen_table(lua_State* L)
{
    luaL_newlib(L, tableFunctions);
    return 1;
}
