// Closures, upvalues (open on the stack, closed in the upvalue) and the
// to-be-closed variables, plus prototype creation and release.
#include "internal.h"

// Longest distance one delta can record: a two-byte field gives (256 << 8) - 1 = 65535.
// luaF_newtbcupval and poptbclist must step by this same amount, or the dummy entries would be
// missed on the way back.
#define MAXDELTA ((256ul << ((sizeof(L->stack->tbclist.delta) - 1) * 8)) - 1)

CClosure* luaF_newCclosure(lua_State* L, int nupvals)
{
    GCObject* o = luaC_newobj(L, LUA_VCCL, sizeCclosure(nupvals));
    CClosure* c = gco2ccl(o);
    c->nupvalues = cast_byte(nupvals);
    return c;
}

LClosure* luaF_newLclosure(lua_State* L, int nupvals)
{
    GCObject* o = luaC_newobj(L, LUA_VLCL, sizeLclosure(nupvals));
    LClosure* c = gco2lcl(o);
    c->p = NULL;
    c->code = NULL;
    // Stored before the loop below, because that loop counts nupvals down.
    c->nupvalues = cast_byte(nupvals);
    while (nupvals--) c->upvals[nupvals] = NULL;
    return c;
}

void luaF_initupvals(lua_State* L, LClosure* cl)
{
    // These upvalues are born closed: v points at the value inside the upvalue itself. Each is
    // linked into the closure before the next allocation, so a collection started there can reach
    // it.
    for (int i = 0; i < cl->nupvalues; i++) {
        GCObject* o = luaC_newobj(L, LUA_VUPVAL, sizeof(UpVal));
        UpVal* uv = gco2upv(o);
        uv->v = &uv->u.value;
        setnilvalue(uv->v);
        cl->upvals[i] = uv;
        luaC_objbarrier(L, cl, uv);
    }
}

static UpVal* newupval(lua_State* L, int tbc, StkId level, UpVal** prev)
{
    GCObject* o = luaC_newobj(L, LUA_VUPVAL, sizeof(UpVal));
    UpVal* uv = gco2upv(o);
    UpVal* next = *prev;
    uv->v = s2v(level);
    uv->tbc = cast_byte(tbc);
    uv->u.open.next = next;
    uv->u.open.previous = prev;
    // previous holds the address of the pointer that leads to a node, so the successor must now
    // refer to this node's next field. luaF_unlinkupval therefore needs no special case for the
    // list head.
    if (next) next->u.open.previous = &uv->u.open.next;
    *prev = uv;
    // A thread already in the twups list must not be linked again, as that would overwrite its
    // link and corrupt the list.
    if (!isintwups(L)) {
        L->twups = G(L)->twups;
        G(L)->twups = L;
    }
    return uv;
}

UpVal* luaF_findupval(lua_State* L, StkId level)
{
    // The list is sorted by stack level, highest first, so the walk stops at the first upvalue
    // below level. pp then addresses the link where a new upvalue keeps that order. Closures over
    // the same slot share one upvalue.
    UpVal** pp = &L->openupval;
    UpVal* p;
    while ((p = *pp) != NULL && uplevel(p) >= level) {
        if (uplevel(p) == level) return p;
        pp = &p->u.open.next;
    }
    return newupval(L, 0, level, pp);
}

static void callclosemethod(lua_State* L, TValue* obj, TValue* err, int yy)
{
    StkId top = L->top;
    const TValue* tm = luaT_gettmbyobj(L, obj, TM_CLOSE);
    setobj2s(L, top, tm);
    setobj2s(L, top + 1, obj);
    setobj2s(L, top + 2, err);
    L->top = top + 3;
    if (yy)
        luaD_call(L, top, 0);
    else
        luaD_callnoyield(L, top, 0);
}

static void checkclosemth(lua_State* L, StkId level)
{
    const TValue* tm = luaT_gettmbyobj(L, s2v(level), TM_CLOSE);
    if (ttisnil(tm)) {
        int idx = cast_int(level - L->ci->func);
        const char* vname = luaG_findlocal(L, L->ci, idx, NULL);
        if (vname == NULL) vname = "?";
        luaG_runerror(L, "variable '%s' got a non-closable value", vname);
    }
}

static void prepcallclosemth(lua_State* L, StkId level, int status, int yy)
{
    TValue* uv = s2v(level);
    TValue* errobj;
    if (status == CLOSEKTOP)
        errobj = &G(L)->nilvalue;
    else {
        // On an error the error object goes just above the variable being closed, overwriting that
        // slot.
        errobj = s2v(level + 1);
        luaD_seterrorobj(L, status, level + 1);
    }
    callclosemethod(L, uv, errobj, yy);
}

void luaF_newtbcupval(lua_State* L, StkId level)
{
    if (l_isfalse(s2v(level))) return;  // false and nil need no closing
    checkclosemth(L, level);
    // With tbclist at slot 10 and level at slot 70010, a dummy goes to slot 65545 and level gets
    // delta 4465.
    while (cast_uint(level - L->tbclist) > MAXDELTA) {
        L->tbclist += MAXDELTA;  // dummy entry bridging a long distance
        L->tbclist->tbclist.delta = 0;
    }
    level->tbclist.delta = cast(unsigned short, level - L->tbclist);
    L->tbclist = level;
}

void luaF_unlinkupval(UpVal* uv)
{
    *uv->u.open.previous = uv->u.open.next;
    if (uv->u.open.next) uv->u.open.next->u.open.previous = uv->u.open.previous;
}

void luaF_closeupval(lua_State* L, StkId level)
{
    UpVal* uv;
    while ((uv = L->openupval) != NULL && uplevel(uv) >= level) {
        TValue* slot = &uv->u.value;
        // Unlinking comes first because the open links share storage with the value copied next.
        luaF_unlinkupval(uv);
        setobj(L, slot, uv->v);
        uv->v = slot;
        if (!iswhite(uv)) {
            nw2black(uv);
            luaC_barrier(L, uv, slot);
        }
    }
}

static void poptbclist(lua_State* L)
{
    StkId tbc = L->tbclist;
    // A zero delta marks a dummy, so the loop goes on down to a real entry or the stack base.
    tbc -= tbc->tbclist.delta;
    while (tbc > L->stack && tbc->tbclist.delta == 0) tbc -= MAXDELTA;
    L->tbclist = tbc;
}

StkId luaF_close(lua_State* L, StkId level, int status, int yy)
{
    // A close method may reallocate the stack, so level is kept as an offset and rebuilt after
    // each call. Callers must go on with the returned pointer.
    ptrdiff_t levelrel = savestack(L, level);
    luaF_closeupval(L, level);
    while (L->tbclist >= level) {
        StkId tbc = L->tbclist;
        // Popped before the call, so an error in the close method does not lead to the same
        // variable being closed again.
        poptbclist(L);
        prepcallclosemth(L, tbc, status, yy);
        level = restorestack(L, levelrel);
    }
    return level;
}

Proto* luaF_newproto(lua_State* L)
{
    GCObject* o = luaC_newobj(L, LUA_VPROTO, sizeof(Proto));
    Proto* f = gco2p(o);
    f->k = NULL;
    f->sizek = 0;
    f->p = NULL;
    f->sizep = 0;
    f->code = NULL;
    f->sizecode = 0;
    f->lineinfo = NULL;
    f->sizelineinfo = 0;
    f->abslineinfo = NULL;
    f->sizeabslineinfo = 0;
    f->upvalues = NULL;
    f->sizeupvalues = 0;
    f->numparams = 0;
    f->is_vararg = 0;
    f->maxstacksize = 0;
    f->locvars = NULL;
    f->sizelocvars = 0;
    f->linedefined = 0;
    f->lastlinedefined = 0;
    f->source = NULL;
    f->markedlinesgen = 0;
    f->markedpcs = NULL;
    return f;
}

void luaF_freeproto(lua_State* L, Proto* f)
{
    luaM_freearray(L, f->code, f->sizecode);
    luaM_freearray(L, f->p, f->sizep);
    luaM_freearray(L, f->k, f->sizek);
    luaM_freearray(L, f->lineinfo, f->sizelineinfo);
    luaM_freearray(L, f->abslineinfo, f->sizeabslineinfo);
    luaM_freearray(L, f->locvars, f->sizelocvars);
    luaM_freearray(L, f->upvalues, f->sizeupvalues);
    // The byte count is computed from f, so this has to happen before f itself is released.
    if (f->markedpcs != NULL) luaM_free_(L, f->markedpcs, luaF_markedpcsbytes(f));
    luaM_free(L, f);
}

const char* luaF_getlocalname(const Proto* f, int local_number, int pc)
{
    // Relies on locvars being ordered by startpc. With ranges [0,10), [2,5) and [6,9) and pc 7,
    // local number 2 is the third entry, since the second is no longer active.
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            local_number--;
            if (local_number == 0) return getstr(f->locvars[i].varname);
        }
    }
    return NULL;
}
