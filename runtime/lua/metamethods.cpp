// Metamethods: the event names, lookup with the absence cache, calls of
// binary, concatenation and order metamethods, and the vararg frame layout.
#include "internal.h"

// Finds and calls the Lua functions that stand in for operators. A lookup goes from a value to its
// metatable and then to the field named by the event; binary events try the first operand, then
// the second, and raise an error when neither has a handler. luaT_init must run before
// luaT_gettmbyobj, which reads the names it stores. The last two functions move a vararg call's
// frame above its extra arguments and read them back.
static const char udatatypename[] = "userdata";

// The list starts at LUA_TNONE, which is -1, so a type's name sits at its tag plus one.
const char* const luaT_typenames_[LUA_TOTALTYPES] = {
    "no value", "nil", "boolean", udatatypename, "number", "string", "table", "function", udatatypename, "thread",
    "upvalue", "proto"};

void luaT_init(lua_State* L)
{
    // The order must match the TMS enum: the loop index is the event number.
    static const char* const luaT_eventname[] = {
        "__index", "__newindex", "__gc", "__mode", "__len", "__eq", "__add", "__sub", "__mul",
        "__mod", "__pow", "__div", "__idiv", "__band", "__bor", "__bxor", "__shl", "__shr",
        "__unm", "__bnot", "__lt", "__le", "__concat", "__call", "__close"};
    for (int i = 0; i < TM_N; i++) {
        G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
        luaC_fix(L, obj2gco(G(L)->tmname[i]));
    }
}

void luaT_inittypenames(lua_State* L)
{
    for (int t = 0; t < LUA_NUMTYPES; t++) {
        TString* name = luaS_new(L, ttypename(t));
        G(L)->typename_[t] = name;
        // "nil" and "function" are reserved words, fixed already, and two
        // types share "userdata": only a string just made is fixed here
        if (G(L)->allgc == obj2gco(name)) luaC_fix(L, obj2gco(name));
    }
}

// Returns NULL for a missing handler and sets the event's bit in flags: a missing __eq, event 5,
// sets 32. The cast to a byte drops bits above 7, so only the first eight events can be
// remembered.
const TValue* luaT_gettm(Table* events, TMS event, TString* ename)
{
    const TValue* tm = luaH_getshortstr(events, ename);
    if (notm(tm)) {
        events->flags |= cast_byte(1u << event);  // remember the absence
        return NULL;
    }
    return tm;
}

// An absent handler comes back as a nil value, not NULL, so callers test it with notm.
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event)
{
    Table* mt;
    switch (ttype(o)) {
    case LUA_TTABLE: mt = hvalue(o)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(o)->metatable; break;
    default: mt = G(L)->mt[ttype(o)];
    }
    return (mt ? luaH_getshortstr(mt, G(L)->tmname[event]) : &G(L)->nilvalue);
}

const char* luaT_objtypename(lua_State* L, const TValue* o)
{
    Table* mt;
    if ((ttistable(o) && (mt = hvalue(o)->metatable) != NULL) ||
        (ttisfulluserdata(o) && (mt = uvalue(o)->metatable) != NULL)) {
        const TValue* name = luaH_getshortstr(mt, luaS_new(L, "__name"));
        if (ttisstring(name)) return getstr(tsvalue(name));
    }
    return ttypename(ttype(o));
}

// For events without a result. The four slots are written with no stack check, so they must
// already exist above L->top.
void luaT_callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, const TValue* p3)
{
    StkId func = L->top;
    setobj2s(L, func, f);
    setobj2s(L, func + 1, p1);
    setobj2s(L, func + 2, p2);
    setobj2s(L, func + 3, p3);
    L->top = func + 4;
    if (isLuacode(L->ci))
        luaD_call(L, func, 0);
    else
        luaD_callnoyield(L, func, 0);
}

void luaT_callTMres(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, StkId res)
{
    // The handler may grow and so move the stack; an offset survives that, a pointer does not.
    ptrdiff_t result = savestack(L, res);
    StkId func = L->top;
    setobj2s(L, func, f);
    setobj2s(L, func + 1, p1);
    setobj2s(L, func + 2, p2);
    L->top += 3;
    if (isLuacode(L->ci))
        luaD_call(L, func, 1);
    else
        luaD_callnoyield(L, func, 1);
    res = restorestack(L, result);
    setobjs2s(L, res, --L->top);
}

static int callbinTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event)
{
    const TValue* tm = luaT_gettmbyobj(L, p1, event);
    if (notm(tm)) tm = luaT_gettmbyobj(L, p2, event);
    if (notm(tm)) return 0;
    luaT_callTMres(L, tm, p1, p2, res);
    return 1;
}

void luaT_trybinTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event)
{
    if (l_unlikely(!callbinTM(L, p1, p2, res, event))) {
        switch (event) {
        case TM_BAND:
        case TM_BOR:
        case TM_BXOR:
        case TM_SHL:
        case TM_SHR:
        case TM_BNOT: {
            // Two numbers get here when one has no exact integer value, as in 1.5 | 2. Neither
            // error call returns, so control does not reach the default case.
            if (ttisnumber(p1) && ttisnumber(p2))
                luaG_tointerror(L, p1, p2);
            else
                luaG_opinterror(L, p1, p2, "perform bitwise operation on");
        }
        default: luaG_opinterror(L, p1, p2, "perform arithmetic on");
        }
    }
}

// The result replaces the lower operand and L->top ends where it was, so the caller drops the
// upper one.
void luaT_tryconcatTM(lua_State* L)
{
    StkId top = L->top;
    if (l_unlikely(!callbinTM(L, s2v(top - 2), s2v(top - 1), top - 2, TM_CONCAT)))
        luaG_concaterror(L, s2v(top - 2), s2v(top - 1));
}

// A nonzero flip means the operands arrive swapped; swapping them back gives the handler the
// source order.
void luaT_trybinassocTM(lua_State* L, const TValue* p1, const TValue* p2, int flip, StkId res, TMS event)
{
    if (flip)
        luaT_trybinTM(L, p2, p1, res, event);
    else
        luaT_trybinTM(L, p1, p2, res, event);
}

void luaT_trybiniTM(lua_State* L, const TValue* p1, lua_Integer i2, int flip, StkId res, TMS event)
{
    TValue aux;
    setivalue(&aux, i2);
    luaT_trybinassocTM(L, p1, &aux, flip, res, event);
}

int luaT_callorderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event)
{
    if (callbinTM(L, p1, p2, L->top, event)) return !l_isfalse(s2v(L->top));
    if (event == TM_LE) {
        // no __le: try not (p2 < p1)
        L->ci->callstatus |= CIST_LEQ;
        // Should the __lt handler yield, CIST_LEQ tells the code finishing the comparison to
        // negate the result.
        if (callbinTM(L, p2, p1, L->top, TM_LT)) {
            L->ci->callstatus ^= CIST_LEQ;
            return l_isfalse(s2v(L->top));
        }
        L->ci->callstatus ^= CIST_LEQ;
    }
    luaG_ordererror(L, p1, p2);
}

// isfloat keeps the constant's kind, so that a handler for x < 2.0 receives 2.0 and not 2.
int luaT_callorderiTM(lua_State* L, const TValue* p1, int v2, int flip, int isfloat, TMS event)
{
    TValue aux;
    const TValue* p2;
    if (isfloat) {
        setfltvalue(&aux, cast_num(v2));
    } else
        setivalue(&aux, v2);
    if (flip) {
        p2 = p1;
        p1 = &aux;
    } else
        p2 = &aux;
    return luaT_callorderTM(L, p1, p2, event);
}

// With one fixed parameter and three arguments, func at slot 0 and top at 4, nextra is 2. The
// function is copied to slot 4 and the parameter to 5, and func moves up by 4, leaving the extras
// in slots 2 and 3, just below it.
void luaT_adjustvarargs(lua_State* L, int nfixparams, CallInfo* ci, const Proto* p)
{
    int actual = cast_int(L->top - ci->func) - 1;
    int nextra = actual - nfixparams;
    ci->u.l.nextraargs = nextra;
    luaD_checkstack(L, p->maxstacksize + 1);
    // copy the function and the fixed parameters above the extra arguments
    setobjs2s(L, L->top++, ci->func);
    for (int i = 1; i <= nfixparams; i++) {
        setobjs2s(L, L->top++, ci->func + i);
        // The old copy is cleared so that it does not keep a dead value alive for the collector.
        setnilvalue(s2v(ci->func + i));
    }
    ci->func += actual + 1;
    ci->top += actual + 1;
}

void luaT_getvarargs(lua_State* L, CallInfo* ci, StkId where, int wanted)
{
    int nextra = ci->u.l.nextraargs;
    if (wanted < 0) {
        wanted = nextra;
        // Growing the stack may move it; the macro also refreshes where.
        checkstackGCp(L, nextra, where);
        L->top = where + nextra;
    }
    int i;
    for (i = 0; i < wanted && i < nextra; i++) setobjs2s(L, where + i, ci->func - nextra + i);
    for (; i < wanted; i++) setnilvalue(s2v(where + i));
}
