// The public C API: stack access, pushes, table access, calls, loading,
// dumping, the collector interface and this build's four additions. The
// functions that touch shared state hold the host lock (LuaLock); a failed
// argument check raises a Lua error.
#include <stdio.h>

#include "lauxlib.h"
#include "internal.h"

// The registry's index and all numbers below it are pseudo-indices; those strictly below name
// upvalues, so LUA_REGISTRYINDEX - 2 is upvalue 2.
#define ispseudo(i) ((i) <= LUA_REGISTRYINDEX)
#define isupvalue(i) ((i) < LUA_REGISTRYINDEX)

// Base name of a source path: the part after its last '/'.
static const char* basename_of(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void luai_apicheckfailed(lua_State* L, const char* file, int line, const char* text)
{
    luaL_error(L, "%s at %s:%d", text, basename_of(file), line);
    abort();  // luaL_error does not return
}

// The registry or an upvalue of the running C function.
[[gnu::noinline]] static TValue* index2pseudo(lua_State* L, int idx)
{
    CallInfo* ci = L->ci;
    if (idx == LUA_REGISTRYINDEX) return &G(L)->l_registry;
    // Turns the pseudo-index into an upvalue number counted from 1. A number past the function's
    // own count gives the shared nilvalue, which isvalid treats as no value.
    idx = LUA_REGISTRYINDEX - idx;
    api_check(L, idx <= MAXUPVAL + 1, "upvalue index too large");
    if (ttislcf(s2v(ci->func))) return &G(L)->nilvalue;  // light functions have none
    CClosure* func = clCvalue(s2v(ci->func));
    return (idx <= func->nupvalues) ? &func->upvalue[idx - 1] : &G(L)->nilvalue;
}

// The checks compare stack pointers: an index is acceptable when its slot
// lies below the frame's top, valid when it lies below the stack top, and
// a negative one must stay above the function slot.
static inline TValue* index2value(lua_State* L, int idx)
{
    CallInfo* ci = L->ci;
    if (l_likely(idx > 0)) {
        StkId o = ci->func + idx;
        api_check_as(L, o < ci->top, "idx <= ci->top - (ci->func + 1)", "unacceptable index");
        // Slots from the stack top up to the frame's top are acceptable but empty, so they read as
        // the shared nilvalue and not as whatever the slot last held.
        if (o >= L->top) return &G(L)->nilvalue;
        return s2v(o);
    }
    if (l_likely(!ispseudo(idx))) {
        StkId o = L->top + idx;
        api_check_as(L, idx != 0 && o > ci->func, "idx != 0 && -idx <= L->top - (ci->func + 1)", "invalid index");
        return s2v(o);
    }
    return index2pseudo(L, idx);
}

// A real stack slot (no pseudo-index).
static inline StkId index2stack(lua_State* L, int idx)
{
    CallInfo* ci = L->ci;
    if (idx > 0) {
        StkId o = ci->func + idx;
        // Stricter than index2value: the callers move, mark or save the position itself, so the
        // slot must hold a live value.
        api_check(L, o < L->top, "unacceptable index");
        return o;
    }
    StkId o = L->top + idx;
    api_check_as(L, idx != 0 && o > ci->func, "idx != 0 && -idx <= L->top - (ci->func + 1)", "invalid index");
    api_check(L, !ispseudo(idx), "invalid index");
    return o;
}

// Tells a missing value from a real nil by address: a nil in a live slot is valid, the shared
// nilvalue is not. This is how lua_type separates LUA_TNIL from LUA_TNONE.
#define isvalid(L, o) (!ttisnil(o) || o != &G(L)->nilvalue)

// Makes room for n more values and returns 0 when that would pass LUAI_MAXSTACK. Growing may move
// the stack, so a StkId taken before the call must not be used after it.
extern "C" int lua_checkstack(lua_State* L, int n)
{
    LuaLock lock;
    int res;
    CallInfo* ci = L->ci;
    api_check(L, n >= 0, "negative 'n'");
    if (L->stack_last - L->top > n)
        res = 1;
    else {
        int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
        // Subtracting n from the limit, instead of adding it to inuse, keeps a huge n from
        // overflowing the int.
        if (inuse > LUAI_MAXSTACK - n)
            res = 0;
        else
            res = luaD_growstack(L, n, 0);
    }
    // The API checks measure against ci->top, so it must rise even when the stack already had the
    // space; otherwise the pushes that follow would be refused.
    if (res && ci->top < L->top + n) ci->top = L->top + n;
    return res;
}

// Moves the top n values to another thread of the same state and keeps their order. Nothing here
// grows the receiving stack, so its frame must already have room for them.
extern "C" void lua_xmove(lua_State* from, lua_State* to, int n)
{
    if (from == to) return;
    LuaLock lock;
    api_checknelems(from, n);
    api_check(from, G(from) == G(to), "moving among independent states");
    api_check(from, to->ci->top - to->top >= n, "stack overflow");
    from->top -= n;
    for (int i = 0; i < n; i++) {
        setobjs2s(to, to->top, from->top + i);
        to->top++;
    }
}

extern "C" lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf)
{
    LuaLock lock;
    lua_CFunction old = G(L)->panic;
    G(L)->panic = panicf;
    return old;
}

extern "C" lua_Number lua_version(lua_State* L)
{
    UNUSED(L);
    return LUA_VERSION_NUM;
}

// ---------------------------------------------------------------------------
// Basic stack manipulation

extern "C" int lua_absindex(lua_State* L, int idx)
{
    // With three values above the function, top - func is 4, so -1 becomes 3. Positive and
    // pseudo-indices do not depend on the top and come back unchanged.
    return (idx > 0 || ispseudo(idx)) ? idx : cast_int(L->top - L->ci->func) + idx;
}

extern "C" int lua_gettop(lua_State* L)
{
    return cast_int(L->top - (L->ci->func + 1));
}

// Growing fills the new slots with nil, so no stale value shows. A negative idx counts from the
// top: -1 changes nothing, and -3 gives top - 2 and so pops two values. Slots marked by
// lua_toclose are closed before they are dropped.
extern "C" void lua_settop(lua_State* L, int idx)
{
    LuaLock lock;
    CallInfo* ci = L->ci;
    StkId newtop;
    if (idx >= 0) {
        newtop = (ci->func + 1) + idx;
        api_check_as(L, newtop <= ci->top, "idx <= ci->top - (func + 1)", "new top too large");
        while (L->top < newtop) setnilvalue(s2v(L->top++));
    } else {
        newtop = L->top + (idx + 1);
        api_check_as(L, newtop > ci->func, "-(idx + 1) <= (L->top - (func + 1))", "invalid new top");
    }
    api_check(L, L->tbclist < L->top, "previous pop of an unclosed slot");
    // the __close metamethods may move the stack
    if (l_unlikely(L->tbclist >= newtop) && newtop < L->top) newtop = luaF_close(L, newtop, CLOSEKTOP, 0);
    L->top = newtop;
}

// Closes the newest to-be-closed slot, which must be the one at idx, and leaves nil in it. The
// stack keeps its height, unlike with lua_settop.
extern "C" void lua_closeslot(lua_State* L, int idx)
{
    LuaLock lock;
    StkId level = index2stack(L, idx);
    api_check(L, L->tbclist == level, "no variable to close at given level");
    luaF_close(L, level, CLOSEKTOP, 0);
    level = index2stack(L, idx);  // the stack may have moved
    setnilvalue(s2v(level));
}

// Reverses the slots from..to.
static void reverse(lua_State* L, StkId from, StkId to)
{
    for (; from < to; from++, to--) {
        TValue temp;
        setobj(L, &temp, s2v(from));
        setobjs2s(L, from, to);
        setobj2s(L, to, &temp);
    }
}

// Rotates with three reversals and no extra storage. For A B C D E from index 1 with n = 2,
// reversing A B C and D E gives C B A E D, and reversing the whole gives D E A B C. A negative n
// turns the other way.
extern "C" void lua_rotate(lua_State* L, int idx, int n)
{
    LuaLock lock;
    StkId t = L->top - 1;
    StkId p = index2stack(L, idx);
    api_check(L, (n >= 0 ? n : -n) <= (t - p + 1), "invalid 'n'");
    StkId m = (n >= 0 ? t - n : p - n - 1);
    reverse(L, p, m);
    reverse(L, m + 1, t);
    reverse(L, p, t);
}

extern "C" void lua_copy(lua_State* L, int fromidx, int toidx)
{
    LuaLock lock;
    TValue* fr = index2value(L, fromidx);
    TValue* to = index2value(L, toidx);
    api_check(L, isvalid(L, to), "invalid index");
    setobj(L, to, fr);
    // An upvalue lives inside the closure, a collectable object. Without the barrier, a closure
    // the collector has already marked could hold a new object that the collector does not see and
    // would free.
    if (isupvalue(toidx)) luaC_barrier(L, clCvalue(s2v(L->ci->func)), fr);
}

extern "C" void lua_pushvalue(lua_State* L, int idx)
{
    LuaLock lock;
    setobj2s(L, L->top, index2value(L, idx));
    api_incr_top(L);
}

// ---------------------------------------------------------------------------
// Access functions

extern "C" int lua_type(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    return (isvalid(L, o) ? ttype(o) : LUA_TNONE);
}

extern "C" const char* lua_typename(lua_State* L, int t)
{
    UNUSED(L);
    api_check(L, LUA_TNONE <= t && t < LUA_NUMTYPES, "invalid type");
    return ttypename(t);
}

extern "C" int lua_iscfunction(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    return (ttislcf(o) || (ttisCclosure(o)));
}

extern "C" int lua_isinteger(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    return ttisinteger(o);
}

extern "C" int lua_isnumber(lua_State* L, int idx)
{
    lua_Number n;
    const TValue* o = index2value(L, idx);
    return tonumber(o, &n);
}

extern "C" int lua_isstring(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    // Numbers count as strings here because lua_tolstring can convert them.
    return (ttisstring(o) || cvt2str(o));
}

extern "C" int lua_isuserdata(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    return (ttisfulluserdata(o) || ttislightuserdata(o));
}

extern "C" int lua_rawequal(lua_State* L, int index1, int index2)
{
    const TValue* o1 = index2value(L, index1);
    const TValue* o2 = index2value(L, index2);
    // Compares without calling __eq. An index with no value gives 0, even when both are missing.
    return (isvalid(L, o1) && isvalid(L, o2)) ? luaV_rawequalobj(o1, o2) : 0;
}

// Consumes the operands and leaves one result: it overwrites the first operand's slot and the
// second is popped. Unary operations duplicate their operand so that both kinds end with the same
// stack layout.
extern "C" void lua_arith(lua_State* L, int op)
{
    LuaLock lock;
    if (op != LUA_OPUNM && op != LUA_OPBNOT)
        api_checknelems(L, 2);
    else {
        // unary operations get a fake second operand
        api_checknelems(L, 1);
        setobjs2s(L, L->top, L->top - 1);
        api_incr_top(L);
    }
    luaO_arith(L, op, s2v(L->top - 2), s2v(L->top - 1), L->top - 2);
    L->top--;
}

// Unlike lua_rawequal, this may run metamethods and so may raise an error. A missing value on
// either side gives 0 without a comparison.
extern "C" int lua_compare(lua_State* L, int index1, int index2, int op)
{
    LuaLock lock;
    int i = 0;
    const TValue* o1 = index2value(L, index1);
    const TValue* o2 = index2value(L, index2);
    if (isvalid(L, o1) && isvalid(L, o2)) {
        switch (op) {
        case LUA_OPEQ: i = luaV_equalobj(L, o1, o2); break;
        case LUA_OPLT: i = luaV_lessthan(L, o1, o2); break;
        case LUA_OPLE: i = luaV_lessequal(L, o1, o2); break;
        default: api_check(L, 0, "invalid option");
        }
    }
    return i;
}

// Converts straight into the free slot at the top and claims that slot on success. The size
// returned counts the terminating zero, so "12" gives 3, while 0 means that nothing was pushed.
extern "C" size_t lua_stringtonumber(lua_State* L, const char* s)
{
    size_t sz = luaO_str2num(s, s2v(L->top));
    if (sz != 0) api_incr_top(L);
    return sz;
}

extern "C" lua_Number lua_tonumberx(lua_State* L, int idx, int* pisnum)
{
    lua_Number n = 0;
    const TValue* o = index2value(L, idx);
    int isnum = tonumber(o, &n);
    // A failed conversion returns 0, so this flag is what tells it from a real zero.
    if (pisnum) *pisnum = isnum;
    return n;
}

extern "C" lua_Integer lua_tointegerx(lua_State* L, int idx, int* pisnum)
{
    lua_Integer res = 0;
    const TValue* o = index2value(L, idx);
    int isnum = tointeger(o, &res);
    if (pisnum) *pisnum = isnum;
    return res;
}

extern "C" int lua_toboolean(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    return !l_isfalse(o);
}

// Returns the string's own bytes, not a copy, so the pointer holds while the string stays
// reachable. A number is replaced by its string in the slot itself; doing that to a key during a
// lua_next traversal changes the key and confuses the next step.
extern "C" const char* lua_tolstring(lua_State* L, int idx, size_t* len)
{
    LuaLock lock;
    TValue* o = index2value(L, idx);
    if (!ttisstring(o)) {
        if (!cvt2str(o)) {
            if (len != NULL) *len = 0;
            return NULL;
        }
        luaO_tostring(L, o);  // converts the number in place
        luaC_checkGC(L);
        o = index2value(L, idx);  // the stack may have moved
    }
    if (len != NULL) *len = vslen(o);
    return svalue(o);
}

// Works without __len: bytes for strings and userdata, a border for tables, and 0 for other types.
extern "C" lua_Unsigned lua_rawlen(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    switch (ttypetag(o)) {
    case LUA_VSHRSTR: return tsvalue(o)->shrlen;
    case LUA_VLNGSTR: return cast(lua_Unsigned, tsvalue(o)->u.lnglen);
    case LUA_VUSERDATA: return cast(lua_Unsigned, uvalue(o)->len);
    case LUA_VTABLE: return luaH_getn(hvalue(o));
    default: return 0;
    }
}

extern "C" lua_CFunction lua_tocfunction(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    if (ttislcf(o)) return fvalue(o);
    if (ttisCclosure(o)) return clCvalue(o)->f;
    return NULL;
}

static void* touserdata(const TValue* o)
{
    switch (ttype(o)) {
    case LUA_TUSERDATA: return getudatamem(uvalue(o));
    case LUA_TLIGHTUSERDATA: return pvalue(o);
    default: return NULL;
    }
}

extern "C" void* lua_touserdata(lua_State* L, int idx)
{
    return touserdata(index2value(L, idx));
}

extern "C" lua_State* lua_tothread(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    return (!ttisthread(o)) ? NULL : thvalue(o);
}

// Gives an address that identifies the value. Userdata yield the same block pointer as
// lua_touserdata, other collectable values the object itself, and values such as numbers and
// booleans null.
extern "C" const void* lua_topointer(lua_State* L, int idx)
{
    const TValue* o = index2value(L, idx);
    switch (ttypetag(o)) {
    case LUA_VLCF: return cast_voidp(cast_sizet(fvalue(o)));
    case LUA_VUSERDATA:
    case LUA_VLIGHTUSERDATA: return touserdata(o);
    default:
        if (iscollectable(o)) return gcvalue(o);
        return NULL;
    }
}

// ---------------------------------------------------------------------------
// Push functions

extern "C" void lua_pushnil(lua_State* L)
{
    LuaLock lock;
    setnilvalue(s2v(L->top));
    api_incr_top(L);
}

extern "C" void lua_pushnumber(lua_State* L, lua_Number n)
{
    LuaLock lock;
    setfltvalue(s2v(L->top), n);
    api_incr_top(L);
}

extern "C" void lua_pushinteger(lua_State* L, lua_Integer n)
{
    LuaLock lock;
    setivalue(s2v(L->top), n);
    api_incr_top(L);
}

extern "C" const char* lua_pushlstring(lua_State* L, const char* s, size_t len)
{
    LuaLock lock;
    // With len 0 the pointer s is not read, so it may be null.
    TString* ts = (len == 0) ? luaS_new(L, "") : luaS_newlstr(L, s, len);
    setsvalue2s(L, L->top, ts);
    api_incr_top(L);
    // The string is pushed before the collector may run; held in a local variable alone, it would
    // look unreachable and could be freed.
    luaC_checkGC(L);
    return getstr(ts);
}

// A null s pushes nil and returns null. Otherwise the return points to Lua's own copy, so the
// caller may reuse its buffer.
extern "C" const char* lua_pushstring(lua_State* L, const char* s)
{
    LuaLock lock;
    if (s == NULL)
        setnilvalue(s2v(L->top));
    else {
        TString* ts = luaS_new(L, s);
        setsvalue2s(L, L->top, ts);
        s = getstr(ts);
    }
    api_incr_top(L);
    luaC_checkGC(L);
    return s;
}

extern "C" const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp)
{
    LuaLock lock;
    const char* ret = luaO_pushvfstring(L, fmt, argp);
    luaC_checkGC(L);
    return ret;
}

extern "C" const char* lua_pushfstring(lua_State* L, const char* fmt, ...)
{
    LuaLock lock;
    va_list argp;
    va_start(argp, fmt);
    const char* ret = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    luaC_checkGC(L);
    return ret;
}

// With n = 0 the function is pushed as a bare pointer and nothing is allocated. Otherwise the top
// n values are popped and become its upvalues, the one pushed first being upvalue 1.
extern "C" void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n)
{
    LuaLock lock;
    if (n == 0) {
        setfvalue(s2v(L->top), fn);
        api_incr_top(L);
    } else {
        api_checknelems(L, n);
        api_check(L, n <= MAXUPVAL, "upvalue index too large");
        // Allocated while the values are still on the stack, since the allocation may run the
        // collector and the stack keeps them reachable.
        CClosure* cl = luaF_newCclosure(L, n);
        cl->f = fn;
        L->top -= n;
        while (n--) {
            setobj2n(L, &cl->upvalue[n], s2v(L->top + n));
        }
        setclCvalue(L, s2v(L->top), cl);
        api_incr_top(L);
        luaC_checkGC(L);
    }
}

extern "C" void lua_pushboolean(lua_State* L, int b)
{
    LuaLock lock;
    if (b)
        setbtvalue(s2v(L->top));
    else
        setbfvalue(s2v(L->top));
    api_incr_top(L);
}

extern "C" void lua_pushlightuserdata(lua_State* L, void* p)
{
    LuaLock lock;
    setpvalue(s2v(L->top), p);
    api_incr_top(L);
}

extern "C" int lua_pushthread(lua_State* L)
{
    LuaLock lock;
    setthvalue(L, s2v(L->top), L);
    api_incr_top(L);
    return (G(L)->mainthread == L);
}

// ---------------------------------------------------------------------------
// Get functions

static int auxgetstr(lua_State* L, const TValue* t, const char* k)
{
    // The fast path reads an entry that is present in a table; the rest, __index included, goes to
    // luaV_finishget. There the key is pushed first, which keeps it alive during a metamethod, and
    // the result then replaces it, so both paths leave one new value.
    const TValue* slot;
    TString* str = luaS_new(L, k);
    if (luaV_fastget(L, t, str, slot, luaH_getstr)) {
        setobj2s(L, L->top, slot);
        api_incr_top(L);
    } else {
        setsvalue2s(L, L->top, str);
        api_incr_top(L);
        luaV_finishget(L, t, s2v(L->top - 1), L->top - 1, slot);
    }
    return ttype(s2v(L->top - 1));
}

static TValue* globaltable(lua_State* L, TValue* out)
{
    // The globals table sits in the registry's array part. out receives a copy of the value, so
    // the caller's pointer stays good even if that array is reallocated.
    Table* reg = hvalue(&G(L)->l_registry);
    setobj(L, out, &reg->array[LUA_RIDX_GLOBALS - 1]);
    return out;
}

extern "C" int lua_getglobal(lua_State* L, const char* name)
{
    LuaLock lock;
    TValue gt;
    return auxgetstr(L, globaltable(L, &gt), name);
}

extern "C" int lua_gettable(lua_State* L, int idx)
{
    LuaLock lock;
    const TValue* slot;
    TValue* t = index2value(L, idx);
    // The result takes over the key's slot, so the stack keeps its height.
    if (luaV_fastget(L, t, s2v(L->top - 1), slot, luaH_get)) {
        setobj2s(L, L->top - 1, slot);
    } else
        luaV_finishget(L, t, s2v(L->top - 1), L->top - 1, slot);
    return ttype(s2v(L->top - 1));
}

extern "C" int lua_getfield(lua_State* L, int idx, const char* k)
{
    LuaLock lock;
    return auxgetstr(L, index2value(L, idx), k);
}

extern "C" int lua_geti(lua_State* L, int idx, lua_Integer n)
{
    LuaLock lock;
    TValue* t = index2value(L, idx);
    const TValue* slot;
    if (luaV_fastgeti(L, t, n, slot)) {
        setobj2s(L, L->top, slot);
    } else {
        TValue aux;
        setivalue(&aux, n);
        // An integer key is not collectable and needs no stack slot; the result goes straight to
        // the free slot, which is claimed below.
        luaV_finishget(L, t, &aux, L->top, slot);
    }
    api_incr_top(L);
    return ttype(s2v(L->top - 1));
}

static int finishrawget(lua_State* L, const TValue* val)
{
    // A lookup marks a missing entry with an internal variant of nil. It must not reach the stack,
    // so a plain nil is pushed in its place.
    if (isempty(val))
        setnilvalue(s2v(L->top));
    else
        setobj2s(L, L->top, val);
    api_incr_top(L);
    return ttype(s2v(L->top - 1));
}

static Table* gettable(lua_State* L, int idx)
{
    TValue* t = index2value(L, idx);
    api_check(L, ttistable(t), "table expected");
    return hvalue(t);
}

extern "C" int lua_rawget(lua_State* L, int idx)
{
    LuaLock lock;
    api_checknelems(L, 1);
    Table* t = gettable(L, idx);
    const TValue* val = luaH_get(t, s2v(L->top - 1));
    // val points into the table and not at the stack, so it survives the pop and the key's slot
    // can take the result.
    L->top--;
    return finishrawget(L, val);
}

extern "C" int lua_rawgeti(lua_State* L, int idx, lua_Integer n)
{
    LuaLock lock;
    Table* t = gettable(L, idx);
    return finishrawget(L, luaH_getint(t, n));
}

extern "C" int lua_rawgetp(lua_State* L, int idx, const void* p)
{
    LuaLock lock;
    Table* t = gettable(L, idx);
    TValue k;
    // The address itself is the key, as a light userdata, so the address of a static variable
    // gives a key that no string can clash with.
    setpvalue(&k, cast_voidp(p));
    return finishrawget(L, luaH_get(t, &k));
}

extern "C" void lua_createtable(lua_State* L, int narray, int nrec)
{
    LuaLock lock;
    Table* t = luaH_new(L);
    sethvalue2s(L, L->top, t);
    api_incr_top(L);
    // Resizing allocates and may start a collection, so the table must already be on the stack.
    if (narray > 0 || nrec > 0) luaH_resize(L, t, cast_uint(narray), cast_uint(nrec));
    luaC_checkGC(L);
}

// Tables and full userdata carry their own metatable; each other type shares one for all its
// values. When there is none, nothing is pushed and 0 comes back, so the caller should pop only
// after a 1.
extern "C" int lua_getmetatable(lua_State* L, int objindex)
{
    LuaLock lock;
    const TValue* obj = index2value(L, objindex);
    Table* mt;
    switch (ttype(obj)) {
    case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
    default: mt = G(L)->mt[ttype(obj)]; break;
    }
    if (mt == NULL) return 0;
    sethvalue2s(L, L->top, mt);
    api_incr_top(L);
    return 1;
}

extern "C" int lua_getiuservalue(lua_State* L, int idx, int n)
{
    LuaLock lock;
    TValue* o = index2value(L, idx);
    api_check(L, ttisfulluserdata(o), "full userdata expected");
    int t;
    // An n out of range still pushes a nil, so the caller pops one value either way; LUA_TNONE
    // tells this case from a stored nil.
    if (n <= 0 || n > uvalue(o)->nuvalue) {
        setnilvalue(s2v(L->top));
        t = LUA_TNONE;
    } else {
        setobj2s(L, L->top, &uvalue(o)->uv[n - 1].uv);
        t = ttype(s2v(L->top));
    }
    api_incr_top(L);
    return t;
}

// ---------------------------------------------------------------------------
// Set functions

static void auxsetstr(lua_State* L, const TValue* t, const char* k)
{
    // Takes the value from the stack top and leaves the stack one lower on both paths. The fast
    // path overwrites a present entry. Otherwise luaV_finishset adds the key or calls __newindex
    // while key and value are both on the stack, hence the two slots popped.
    const TValue* slot;
    TString* str = luaS_new(L, k);
    api_checknelems(L, 1);
    if (luaV_fastget(L, t, str, slot, luaH_getstr)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
        L->top--;
    } else {
        setsvalue2s(L, L->top, str);  // the key, anchored on the stack
        api_incr_top(L);
        luaV_finishset(L, t, s2v(L->top - 1), s2v(L->top - 2), slot);
        L->top -= 2;
    }
}

extern "C" void lua_setglobal(lua_State* L, const char* name)
{
    LuaLock lock;
    TValue gt;
    auxsetstr(L, globaltable(L, &gt), name);
}

extern "C" void lua_settable(lua_State* L, int idx)
{
    LuaLock lock;
    api_checknelems(L, 2);
    TValue* t = index2value(L, idx);
    const TValue* slot;
    if (luaV_fastget(L, t, s2v(L->top - 2), slot, luaH_get)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
    } else
        luaV_finishset(L, t, s2v(L->top - 2), s2v(L->top - 1), slot);
    // Popped after the store, so that key and value stay reachable while a __newindex metamethod
    // runs.
    L->top -= 2;
}

extern "C" void lua_setfield(lua_State* L, int idx, const char* k)
{
    LuaLock lock;
    auxsetstr(L, index2value(L, idx), k);
}

extern "C" void lua_seti(lua_State* L, int idx, lua_Integer n)
{
    LuaLock lock;
    api_checknelems(L, 1);
    TValue* t = index2value(L, idx);
    const TValue* slot;
    if (luaV_fastgeti(L, t, n, slot)) {
        luaV_finishfastset(L, t, slot, s2v(L->top - 1));
    } else {
        TValue aux;
        setivalue(&aux, n);
        luaV_finishset(L, t, &aux, s2v(L->top - 1), slot);
    }
    L->top--;
}

static void aux_rawset(lua_State* L, int idx, TValue* key, int n)
{
    api_checknelems(L, n);
    Table* t = gettable(L, idx);
    luaH_set(L, t, key, s2v(L->top - 1));
    // The table's flags remember metamethods found absent. The key just set may be one of those
    // names, and without the reset a table used as a metatable would go on ignoring it.
    invalidateTMcache(t);
    luaC_barrierback(L, obj2gco(t), s2v(L->top - 1));
    // n is 2 when the key was on the stack as well, and 1 when lua_rawsetp built it from a
    // pointer.
    L->top -= n;
}

extern "C" void lua_rawset(lua_State* L, int idx)
{
    LuaLock lock;
    api_checknelems(L, 2);
    aux_rawset(L, idx, s2v(L->top - 2), 2);
}

extern "C" void lua_rawsetp(lua_State* L, int idx, const void* p)
{
    LuaLock lock;
    TValue k;
    setpvalue(&k, cast_voidp(p));
    aux_rawset(L, idx, &k, 1);
}

extern "C" void lua_rawseti(lua_State* L, int idx, lua_Integer n)
{
    LuaLock lock;
    api_checknelems(L, 1);
    Table* t = gettable(L, idx);
    // Integer keys cannot name a metamethod, so the flags need no reset as they do in aux_rawset.
    luaH_setint(L, t, n, s2v(L->top - 1));
    luaC_barrierback(L, obj2gco(t), s2v(L->top - 1));
    L->top--;
}

// Pops a table or nil and makes it the value's metatable. For types other than table and full
// userdata the change reaches all values of that type, not this one alone.
extern "C" int lua_setmetatable(lua_State* L, int objindex)
{
    LuaLock lock;
    api_checknelems(L, 1);
    TValue* obj = index2value(L, objindex);
    Table* mt;
    if (ttisnil(s2v(L->top - 1)))
        mt = NULL;
    else {
        api_check(L, ttistable(s2v(L->top - 1)), "table expected");
        mt = hvalue(s2v(L->top - 1));
    }
    switch (ttype(obj)) {
    case LUA_TTABLE: {
        hvalue(obj)->metatable = mt;
        if (mt) {
            // the key present, even with no value, may take one without
            // passing through luaH_newkey
            mt->flags |= BITTABLEMETA;
            // Tests whether the key is there at all, not whether it has a value, since an entry
            // set to nil can be filled again later.
            if (!isabstkey(luaH_getshortstr(mt, G(L)->tmname[TM_EQ])))
                luaH_eqkeyseen.store(true, std::memory_order_relaxed);
            luaC_objbarrier(L, gcvalue(obj), mt);
            // Registers the object for finalisation if mt has a __gc field at this moment; a __gc
            // added to mt later does not reach objects that already have it as metatable.
            luaC_checkfinalizer(L, gcvalue(obj), mt);
        }
        break;
    }
    case LUA_TUSERDATA: {
        uvalue(obj)->metatable = mt;
        if (mt) {
            luaC_objbarrier(L, uvalue(obj), mt);
            luaC_checkfinalizer(L, gcvalue(obj), mt);
        }
        break;
    }
    default: G(L)->mt[ttype(obj)] = mt; break;
    }
    L->top--;
    return 1;
}

extern "C" int lua_setiuservalue(lua_State* L, int idx, int n)
{
    LuaLock lock;
    api_checknelems(L, 1);
    TValue* o = index2value(L, idx);
    api_check(L, ttisfulluserdata(o), "full userdata expected");
    int res;
    // One unsigned comparison covers both bounds. With two user values, n = 2 passes as 1 < 2, n =
    // 3 fails, and n = 0 wraps round to the largest value and fails too.
    if (!(cast_uint(n) - 1u < cast_uint(uvalue(o)->nuvalue)))
        res = 0;
    else {
        setobj(L, &uvalue(o)->uv[n - 1].uv, s2v(L->top - 1));
        luaC_barrierback(L, gcvalue(o), s2v(L->top - 1));
        res = 1;
    }
    // The value is popped whether or not it was stored.
    L->top--;
    return res;
}

// ---------------------------------------------------------------------------
// Calls

#define checkresults(L, na, nr)                                                          \
    api_check_as(L, (nr) == LUA_MULTRET || (L->top + ((nr) - (na)) <= L->ci->top),       \
                 "(" #nr ") == LUA_MULTRET || (L->ci->top - L->top >= (" #nr ") - (" #na "))", \
                 "results from function overflow current stack size")

// Calls the function that lies below its nargs arguments. With a continuation in a yieldable
// thread, k and ctx are kept in the frame first, so that a resume can go on through k; otherwise
// yields are forbidden during the call. Errors are not caught here.
extern "C" void lua_callk(lua_State* L, int nargs, int nresults, lua_KContext ctx, lua_KFunction k)
{
    LuaLock lock;
    api_check(L, k == NULL || !isLua(L->ci), "cannot use continuations inside hooks");
    api_checknelems(L, nargs + 1);
    api_check(L, L->status == LUA_OK, "cannot do calls on non-normal thread");
    // The results take the place of the arguments, so room is needed just for the difference: 2
    // arguments and 5 results call for 3 free slots.
    checkresults(L, nargs, nresults);
    StkId func = L->top - (nargs + 1);
    if (k != NULL && yieldable(L)) {
        L->ci->u.c.k = k;
        L->ci->u.c.ctx = ctx;
        luaD_call(L, func, nresults);
    } else
        luaD_callnoyield(L, func, nresults);
    // With LUA_MULTRET the results may reach past the frame's top, which is then raised to cover
    // them.
    adjustresults(L, nresults);
}

// Carries the call through the single void pointer that luaD_pcall hands to f_call.
struct CallS {
    StkId func;
    int nresults;
};

static void f_call(lua_State* L, void* ud)
{
    struct CallS* c = cast(struct CallS*, ud);
    luaD_callnoyield(L, c->func, c->nresults);
}

// Like lua_callk, but returns a status. After an error, one error value stands in place of the
// function and its arguments. The positions of the function and the handler are kept as offsets,
// since the stack may be reallocated during the call.
extern "C" int lua_pcallk(lua_State* L, int nargs, int nresults, int errfunc, lua_KContext ctx, lua_KFunction k)
{
    LuaLock lock;
    struct CallS c;
    int status;
    ptrdiff_t func;
    api_check(L, k == NULL || !isLua(L->ci), "cannot use continuations inside hooks");
    api_checknelems(L, nargs + 1);
    api_check(L, L->status == LUA_OK, "cannot do calls on non-normal thread");
    checkresults(L, nargs, nresults);
    if (errfunc == 0)
        func = 0;
    else {
        StkId o = index2stack(L, errfunc);
        api_check(L, ttisfunction(s2v(o)), "error handler must be a function");
        func = savestack(L, o);
    }
    c.func = L->top - (nargs + 1);
    if (k == NULL || !yieldable(L)) {
        c.nresults = nresults;
        status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
    } else {
        // a yieldable protected call: errors are caught by the resume loop
        CallInfo* ci = L->ci;
        ci->u.c.k = k;
        ci->u.c.ctx = ctx;
        ci->u2.funcidx = cast_int(savestack(L, c.func));
        // The outer handler is saved here and put back after the call. It lives in the frame and
        // not in a local because a yield abandons this C function, and the resume must still find
        // it.
        ci->u.c.old_errfunc = L->errfunc;
        L->errfunc = func;
        setoah(ci->callstatus, L->allowhook);
        ci->callstatus |= CIST_YPCALL;
        luaD_call(L, c.func, nresults);
        ci->callstatus &= ~CIST_YPCALL;
        L->errfunc = ci->u.c.old_errfunc;
        // Reaching this point means the call ended normally: an error or a yield leaves without
        // coming back here.
        status = LUA_OK;
    }
    adjustresults(L, nresults);
    return status;
}

// Compiles or undumps a chunk without running it. On success the function is on the stack's top,
// otherwise an error message is, so one value is pushed either way.
extern "C" int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* mode)
{
    LuaLock lock;
    ZIO z;
    if (!chunkname) chunkname = "?";
    luaZ_init(L, &z, reader, data);
    int status = luaD_protectedparser(L, &z, chunkname, mode);
    if (status == LUA_OK) {
        LClosure* f = clLvalue(s2v(L->top - 1));
        // A precompiled function may have no upvalues at all, hence the test before touching the
        // first.
        if (f->nupvalues >= 1) {
            // the first upvalue is the globals table
            Table* reg = hvalue(&G(L)->l_registry);
            const TValue* gt = &reg->array[LUA_RIDX_GLOBALS - 1];
            setobj(L, f->upvals[0]->v, gt);
            luaC_barrier(L, f->upvals[0], gt);
        }
    }
    return status;
}

// Returns 1 without writing when the top value is not a Lua function, as a C function has no
// prototype to dump. The value stays on the stack.
extern "C" int lua_dump(lua_State* L, lua_Writer writer, void* data, int strip)
{
    LuaLock lock;
    api_checknelems(L, 1);
    TValue* o = s2v(L->top - 1);
    if (isLfunction(o)) return luaU_dump(L, getproto(o), writer, data, strip);
    return 1;
}

extern "C" int lua_status(lua_State* L)
{
    return L->status;
}

// ---------------------------------------------------------------------------
// Collector

extern "C" int lua_gc(lua_State* L, int what, ...)
{
    va_list argp;
    int res = 0;
    global_State* g = G(L);
    if (g->gcstp & GCSTPGC) return -1;  // called from a finalizer
    LuaLock lock;
    va_start(argp, what);
    switch (what) {
    case LUA_GCSTOP: g->gcstp = GCSTPUSR; break;
    case LUA_GCRESTART:
        // Clears the debt so that the collector does not start with what was allocated while it
        // was stopped.
        luaE_setdebt(g, 0);
        g->gcstp = 0;
        break;
    case LUA_GCCOLLECT: luaC_fullgc(L, 0); break;
    // The total is split over two options to fit an int: 5000 bytes give 4 here and 904 from
    // LUA_GCCOUNTB.
    case LUA_GCCOUNT: res = cast_int(gettotalbytes(g) >> 10); break;
    case LUA_GCCOUNTB: res = cast_int(gettotalbytes(g) & 0x3ff); break;
    case LUA_GCSTEP: {
        int data = va_arg(argp, int);
        // Starts at 1 so that a basic step, with data 0, passes the debt > 0 test below. Otherwise
        // a debt of 0 or less means that no step ran, so no end of cycle is reported.
        l_mem debt = 1;
        lu_byte oldstp = g->gcstp;
        g->gcstp = 0;  // allow the step even when stopped
        if (data == 0) {
            luaE_setdebt(g, 0);
            luaC_step(L);
        } else {
            // data counts kilobytes on top of the present debt: 2 with a debt of -1000 gives 1048,
            // which is positive and sets off a step.
            debt = cast(l_mem, data) * 1024 + g->GCdebt;
            luaE_setdebt(g, debt);
            luaC_checkGC(L);
        }
        g->gcstp = oldstp;
        if (debt > 0 && g->gcstate == GCSpause) res = 1;  // a cycle ended
        break;
    }
    case LUA_GCSETPAUSE: {
        int data = va_arg(argp, int);
        res = getgcparam(g->gcpause);
        setgcparam(g->gcpause, data);
        break;
    }
    case LUA_GCSETSTEPMUL: {
        int data = va_arg(argp, int);
        res = getgcparam(g->gcstepmul);
        setgcparam(g->gcstepmul, data);
        break;
    }
    case LUA_GCISRUNNING: res = gcrunning(g); break;
    case LUA_GCGEN: {
        int minormul = va_arg(argp, int);
        int majormul = va_arg(argp, int);
        // The old mode is the result, so it is read before luaC_changemode. An argument of 0 keeps
        // the parameter as it is.
        res = (g->gckind == KGC_GEN) ? LUA_GCGEN : LUA_GCINC;
        if (minormul != 0) g->genminormul = cast_byte(minormul);
        if (majormul != 0) setgcparam(g->genmajormul, majormul);
        luaC_changemode(L, KGC_GEN);
        break;
    }
    case LUA_GCINC: {
        int pause = va_arg(argp, int);
        int stepmul = va_arg(argp, int);
        int stepsize = va_arg(argp, int);
        res = (g->gckind == KGC_GEN) ? LUA_GCGEN : LUA_GCINC;
        if (pause != 0) setgcparam(g->gcpause, pause);
        if (stepmul != 0) setgcparam(g->gcstepmul, stepmul);
        if (stepsize != 0) g->gcstepsize = cast_byte(stepsize);
        luaC_changemode(L, KGC_INC);
        break;
    }
    default: res = -1;
    }
    va_end(argp);
    return res;
}

// ---------------------------------------------------------------------------
// Miscellaneous

extern "C" int lua_error(lua_State* L)
{
    LuaLock lock;
    api_checknelems(L, 1);
    // Both branches below leave by raising the error, so the function has no return statement
    // despite its int type.
    TValue* errobj = s2v(L->top - 1);
    // the memory-error message is raised as a memory error
    if (ttisshrstring(errobj) && eqshrstr(tsvalue(errobj), G(L)->memerrmsg))
        luaM_error(L);
    else
        luaG_errormsg(L);
}

// A traversal starts with nil on top. Each step replaces the key with the next one and pushes its
// value; the caller pops the value and leaves the key for the next call. At the end the key is
// popped too and 0 comes back.
extern "C" int lua_next(lua_State* L, int idx)
{
    LuaLock lock;
    api_checknelems(L, 1);
    Table* t = gettable(L, idx);
    int more = luaH_next(L, t, L->top - 1);
    if (more) {
        api_incr_top(L);
    } else
        L->top -= 1;
    return more;
}

extern "C" void lua_toclose(lua_State* L, int idx)
{
    LuaLock lock;
    StkId o = index2stack(L, idx);
    int nresults = L->ci->nresults;
    // Slots must be marked in rising order, because tbclist points at the newest mark and closing
    // works down from there.
    api_check(L, L->tbclist < o, "given index below or equal a marked one");
    luaF_newtbcupval(L, o);
    // The frame's result count also records, in coded form, that there is something to close on
    // return. The test keeps a second mark from coding the count twice.
    if (!hastocloseCfunc(nresults)) L->ci->nresults = cast(short, codeNresults(nresults));
}

// Replaces the top n values with their concatenation. With n = 0 an empty string is pushed, so one
// result is there in that case too.
extern "C" void lua_concat(lua_State* L, int n)
{
    LuaLock lock;
    api_checknelems(L, n);
    if (n > 0)
        luaV_concat(L, n);
    else {
        setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
        api_incr_top(L);
    }
    luaC_checkGC(L);
}

extern "C" void lua_len(lua_State* L, int idx)
{
    LuaLock lock;
    TValue* t = index2value(L, idx);
    // This may call __len, so the result can be a value of any type; lua_rawlen avoids the
    // metamethod.
    luaV_objlen(L, L->top, t);
    api_incr_top(L);
}

extern "C" lua_Alloc lua_getallocf(lua_State* L, void** ud)
{
    LuaLock lock;
    if (ud) *ud = G(L)->ud;
    return G(L)->frealloc;
}

extern "C" void lua_setallocf(lua_State* L, lua_Alloc f, void* ud)
{
    LuaLock lock;
    luaM_flushblocks(G(L));  // the cached blocks belong to the old allocator
    G(L)->ud = ud;
    G(L)->frealloc = f;
}

extern "C" void lua_setwarnf(lua_State* L, lua_WarnFunction f, void* ud)
{
    LuaLock lock;
    G(L)->ud_warn = ud;
    G(L)->warnf = f;
}

extern "C" void lua_warning(lua_State* L, const char* msg, int tocont)
{
    LuaLock lock;
    luaE_warning(L, msg, tocont);
}

extern "C" void* lua_newuserdatauv(lua_State* L, size_t size, int nuvalue)
{
    LuaLock lock;
    api_check(L, 0 <= nuvalue && nuvalue < USHRT_MAX, "invalid value");
    Udata* u = luaS_newudata(L, size, nuvalue);
    setuvalue(L, s2v(L->top), u);
    api_incr_top(L);
    luaC_checkGC(L);
    return getudatamem(u);
}

static const char* aux_upvalue(TValue* fi, int n, TValue** val, GCObject** owner)
{
    // Reports the slot, the name and the object that holds the slot, which lua_setupvalue needs
    // for its barrier. A C closure holds its upvalues itself, under an empty name. A Lua function
    // points to UpVal objects that other closures may share, so a store can be seen by them as
    // well.
    switch (ttypetag(fi)) {
    case LUA_VCCL: {
        CClosure* f = clCvalue(fi);
        if (!(cast_uint(n) - 1u < cast_uint(f->nupvalues))) return NULL;
        *val = &f->upvalue[n - 1];
        if (owner) *owner = obj2gco(f);
        return "";
    }
    case LUA_VLCL: {
        LClosure* f = clLvalue(fi);
        Proto* p = f->p;
        if (!(cast_uint(n) - 1u < cast_uint(p->sizeupvalues))) return NULL;
        *val = f->upvals[n - 1]->v;
        if (owner) *owner = obj2gco(f->upvals[n - 1]);
        TString* name = p->upvalues[n - 1].name;
        return (name == NULL) ? "(no name)" : getstr(name);
    }
    default: return NULL;
    }
}

extern "C" const char* lua_getupvalue(lua_State* L, int funcindex, int n)
{
    LuaLock lock;
    TValue* val = NULL;
    const char* name = aux_upvalue(index2value(L, funcindex), n, &val, NULL);
    if (name) {
        setobj2s(L, L->top, val);
        api_incr_top(L);
    }
    return name;
}

extern "C" const char* lua_setupvalue(lua_State* L, int funcindex, int n)
{
    LuaLock lock;
    TValue* val = NULL;
    GCObject* owner = NULL;
    TValue* fi = index2value(L, funcindex);
    api_checknelems(L, 1);
    const char* name = aux_upvalue(fi, n, &val, &owner);
    // Nothing is popped when the upvalue does not exist, so the caller must look at the result to
    // know the stack's height.
    if (name) {
        L->top--;
        setobj(L, val, s2v(L->top));
        luaC_barrier(L, owner, val);
    }
    return name;
}

static UpVal** getupvalref(lua_State* L, int fidx, int n, LClosure** pf)
{
    // For an n out of range the result points at this null cell, so callers can dereference it
    // without a test: lua_upvalueid then returns null and lua_upvaluejoin fails its check. The
    // cell is constant and must not be written through.
    static const UpVal* const nullup = NULL;
    TValue* fi = index2value(L, fidx);
    api_check(L, ttisLclosure(fi), "Lua function expected");
    LClosure* f = clLvalue(fi);
    if (pf) *pf = f;
    if (1 <= n && n <= f->p->sizeupvalues) return &f->upvals[n - 1];
    return (UpVal**)&nullup;
}

// The result is an identity to compare, not data to read. Closures that share a variable give the
// same UpVal; a C closure gives the address of its own slot.
extern "C" void* lua_upvalueid(lua_State* L, int fidx, int n)
{
    TValue* fi = index2value(L, fidx);
    switch (ttypetag(fi)) {
    case LUA_VLCL: return *getupvalref(L, fidx, n, NULL);
    case LUA_VCCL: {
        CClosure* f = clCvalue(fi);
        if (1 <= n && n <= f->nupvalues) return &f->upvalue[n - 1];
        return NULL;
    }
    case LUA_VLCF: return NULL;  // light C functions have no upvalues
    default: api_check(L, 0, "function expected"); return NULL;
    }
}

// Makes the two closures share one variable: the UpVal pointer is copied and not the value, so a
// later assignment through either is seen by both.
extern "C" void lua_upvaluejoin(lua_State* L, int fidx1, int n1, int fidx2, int n2)
{
    LClosure* f1;
    UpVal** up1 = getupvalref(L, fidx1, n1, &f1);
    UpVal** up2 = getupvalref(L, fidx2, n2, NULL);
    api_check(L, *up1 != NULL && *up2 != NULL, "invalid upvalue index");
    *up1 = *up2;
    luaC_objbarrier(L, f1, *up1);
}

// ---------------------------------------------------------------------------
// This build's additions

extern "C" void lua_seterrfunc(lua_State* L, int idx)
{
    if (idx == 0) {
        L->errfunc = 0;
        return;
    }
    StkId o = index2stack(L, idx);
    api_check(L, ttisfunction(s2v(o)), "error handler must be a function");
    // Kept as an offset, which still holds when the stack is reallocated. The handler must stay in
    // its slot while it is set.
    L->errfunc = savestack(L, o);
}

// Pushes a new, empty table sized after the one at idx; entries and metatable are not carried
// over. The hash size is a power of two: an lsizenode of 3 asks for 8 nodes.
extern "C" void lua_createcopytable(lua_State* L, int idx)
{
    TValue* o = index2value(L, idx);
    api_check(L, ttistable(o), "table expected");
    Table* t = hvalue(o);
    unsigned int asize = t->alimit;
    unsigned int hsize = 1u << t->lsizenode;
    lua_createtable(L, cast_int(asize), cast_int(hsize));
}

// Reports the room set aside, not the number of entries in use; a table with no hash part gives a
// hashsize of 0. Either pointer may be null when that size is not wanted.
extern "C" void lua_gettablesize(lua_State* L, int idx, int* arraysize, int* hashsize)
{
    TValue* o = index2value(L, idx);
    api_check(L, ttistable(o), "table expected");
    LuaLock lock;
    Table* t = hvalue(o);
    if (arraysize) *arraysize = cast_int(t->alimit);
    if (hashsize) *hashsize = cast_int(allocsizenode(t));
}

static void defaultwrite(const char* bytes, size_t len)
{
    fwrite(bytes, 1, len, stdout);
    // Flushed after each write, so the output shows at once even when stdout is a pipe or a file.
    fflush(stdout);
}

// One hook for the whole program, shared by all Lua states. lua_setWriteFunction turns a null
// argument into defaultwrite, so it does not leave the hook null.
lua_WriteFunction luai_writefunction = defaultwrite;

extern "C" void lua_setWriteFunction(lua_WriteFunction f)
{
    luai_writefunction = f ? f : defaultwrite;
}
