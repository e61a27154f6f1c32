// Calls, errors, coroutines and the stack: protected execution over C++
// exceptions, stack growth, call frames for Lua and C functions, hooks,
// resume and yield, and the protected chunk loader.
#include <new>
#include <stdexcept>
#include <stdlib.h>

#include "base/globals.h"
#include "internal.h"
#include "parser.h"

lua_ClearLoadErrorHook luai_clearLoadError = NULL;
lua_GetLoadErrorHook luai_getLoadError = NULL;

extern "C" void lua_setloaderrorhooks(void (*clear)(void), const char* (*get)(void))
{
    luai_clearLoadError = clear;
    luai_getLoadError = get;
}

#define errorstatus(s) ((s) > LUA_YIELD)

// What luaD_throw throws: the protected call it is meant for.
struct LuaThrow : LuaError {
    lua_longjmp* target;
};

void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop)
{
    switch (errcode) {
    case LUA_ERRMEM: setsvalue2s(L, oldtop, G(L)->memerrmsg); break;
    case LUA_ERRERR: setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling")); break;
    case LUA_OK: setnilvalue(s2v(oldtop)); break;
    default: setobjs2s(L, oldtop, L->top - 1); break;
    }
    L->top = oldtop + 1;
}

void luaD_throw(lua_State* L, int errcode)
{
    if (L->errorJmp) {
        L->errorJmp->status = errcode;
        throw LuaThrow{{errcode}, L->errorJmp};
    }
    global_State* g = G(L);
    errcode = luaE_resetthread(L, errcode);
    if (g->mainthread->errorJmp != NULL) {
        // a coroutine without a protected call: raise it in the main thread
        setobjs2s(L, g->mainthread->top++, L->top - 1);
        luaD_throw(g->mainthread, errcode);
    }
    if (g->panic) {
        LuaUnlock unlocked;
        g->panic(L);
    }
    abort();
}

namespace {
// Restores the thread's protection chain and C-call count however the
// protected function is left.
struct ProtectScope {
    lua_State* L;
    lua_longjmp* previous;
    uint32_t nCcalls;
    ~ProtectScope()
    {
        L->errorJmp = previous;
        L->nCcalls = nCcalls;
    }
};
}  // namespace

int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud)
{
    lua_longjmp lj;
    lj.status = LUA_OK;
    lj.previous = L->errorJmp;
    ProtectScope scope{L, lj.previous, L->nCcalls};
    L->errorJmp = &lj;
    try {
        (*f)(L, ud);
    } catch (const LuaThrow& e) {
        if (e.target != &lj) throw;  // meant for an outer protected call
    } catch (const std::bad_alloc&) {
        lj.status = LUA_ERRMEM;
    } catch (const std::exception& e) {
        // a C++ exception from a C function becomes a Lua error
        L->errorJmp = lj.previous;
        try {
            setsvalue2s(L, L->top, luaS_new(L, e.what()));
            L->top++;
            lj.status = LUA_ERRRUN;
        } catch (...) {
            lj.status = LUA_ERRMEM;
        }
    }
    return lj.status;
}

// ---------------------------------------------------------------------------
// Stack

static void correctstack(lua_State* L, StkId oldstack, StkId newstack)
{
    auto move = [&](StkId p) { return newstack + (p - oldstack); };
    L->tbclist = move(L->tbclist);
    L->top = move(L->top);
    for (UpVal* up = L->openupval; up != NULL; up = up->u.open.next) up->v = s2v(move(uplevel(up)));
    for (CallInfo* ci = L->ci; ci != NULL; ci = ci->previous) {
        ci->top = move(ci->top);
        ci->func = move(ci->func);
        if (isLua(ci)) ci->u.l.trap = 1;  // the VM reloads its pointers
    }
}

int luaD_reallocstack(lua_State* L, int newsize, int raiseerror)
{
    int oldsize = stacksize(L);
    StkId oldstack = L->stack;
    size_t bytes = cast_sizet(newsize + EXTRA_STACK) * sizeof(StackValue);
    StkId newstack = cast(StkId, luaM_realloc_(L, NULL, 0, bytes));
    if (l_unlikely(newstack == NULL)) {
        if (raiseerror) luaM_error(L);
        return 0;
    }
    int keep = (oldsize < newsize ? oldsize : newsize) + EXTRA_STACK;
    memcpy(newstack, oldstack, cast_sizet(keep) * sizeof(StackValue));
    for (int i = keep; i < newsize + EXTRA_STACK; i++) setnilvalue(s2v(newstack + i));
    correctstack(L, oldstack, newstack);
    luaM_freearray(L, oldstack, cast_sizet(oldsize + EXTRA_STACK));
    L->stack = newstack;
    L->stack_last = L->stack + newsize;
    return 1;
}

int luaD_growstack(lua_State* L, int n, int raiseerror)
{
    int size = stacksize(L);
    if (l_unlikely(size > LUAI_MAXSTACK)) {
        // already using the room kept for handling an overflow
        if (raiseerror) luaD_throw(L, LUA_ERRERR);
        return 0;
    }
    int newsize = 2 * size;
    int needed = cast_int(L->top - L->stack) + n;
    if (newsize > LUAI_MAXSTACK) newsize = LUAI_MAXSTACK;
    if (newsize < needed) newsize = needed;
    if (l_likely(newsize <= LUAI_MAXSTACK)) return luaD_reallocstack(L, newsize, raiseerror);
    luaD_reallocstack(L, ERRORSTACKSIZE, raiseerror);
    if (raiseerror) luaG_runerror(L, "stack overflow");
    return 0;
}

static int stackinuse(lua_State* L)
{
    StkId lim = L->top;
    for (CallInfo* ci = L->ci; ci != NULL; ci = ci->previous) {
        if (lim < ci->top) lim = ci->top;
    }
    int res = cast_int(lim - L->stack) + 1;
    if (res < LUA_MINSTACK) res = LUA_MINSTACK;
    return res;
}

void luaD_shrinkstack(lua_State* L)
{
    int inuse = stackinuse(L);
    int max = (inuse > LUAI_MAXSTACK / 3) ? LUAI_MAXSTACK : inuse * 3;
    if (inuse <= LUAI_MAXSTACK && stacksize(L) > max) {
        int nsize = (inuse > LUAI_MAXSTACK / 2) ? LUAI_MAXSTACK : inuse * 2;
        luaD_reallocstack(L, nsize, 0);
    }
    luaE_shrinkCI(L);
}

void luaD_inctop(lua_State* L)
{
    luaD_checkstack(L, 1);
    L->top++;
}

// ---------------------------------------------------------------------------
// Hooks

void luaD_hook(lua_State* L, int event, int line, int ftransfer, int ntransfer)
{
    lua_Hook hook = L->hook;
    if (hook && L->allowhook) {
        int mask = CIST_HOOKED;
        CallInfo* ci = L->ci;
        ptrdiff_t top = savestack(L, L->top);
        ptrdiff_t ci_top = savestack(L, ci->top);
        lua_Debug ar;
        ar.event = event;
        ar.currentline = line;
        ar.i_ci = ci;
        if (ntransfer != 0) {
            mask |= CIST_TRAN;
            ci->u2.transferinfo.ftransfer = cast(unsigned short, ftransfer);
            ci->u2.transferinfo.ntransfer = cast(unsigned short, ntransfer);
        }
        if (isLua(ci) && L->top < ci->top) L->top = ci->top;  // protect the whole frame
        luaD_checkstack(L, LUA_MINSTACK);
        if (ci->top < L->top + LUA_MINSTACK) ci->top = L->top + LUA_MINSTACK;
        L->allowhook = 0;
        ci->callstatus |= mask;
        {
            LuaUnlock unlocked;
            (*hook)(L, &ar);
        }
        L->allowhook = 1;
        ci->top = restorestack(L, ci_top);
        L->top = restorestack(L, top);
        ci->callstatus &= ~mask;
    }
}

void luaD_hookcall(lua_State* L, CallInfo* ci)
{
    L->oldpc = 0;
    if (L->hookmask & LUA_MASKCALL) {
        int event = (ci->callstatus & CIST_TAIL) ? LUA_HOOKTAILCALL : LUA_HOOKCALL;
        Proto* p = ci_func(ci)->p;
        ci->u.l.savedpc++;  // hooks see the pc already advanced
        luaD_hook(L, event, -1, 1, p->numparams);
        ci->u.l.savedpc--;
    }
}

static void rethook(lua_State* L, CallInfo* ci, int nres)
{
    if (L->hookmask & LUA_MASKRET) {
        StkId firstres = L->top - nres;
        int delta = 0;
        if (isLua(ci)) {
            Proto* p = ci_func(ci)->p;
            if (p->is_vararg) delta = ci->u.l.nextraargs + p->numparams + 1;
        }
        ci->func += delta;
        int ftransfer = cast(unsigned short, firstres - ci->func);
        luaD_hook(L, LUA_HOOKRET, -1, ftransfer, nres);
        ci->func -= delta;
    }
    // With line events on marked lines only, a function with none ran
    // without a trap: the VM takes the returning frame's trap for the frame
    // it returns to, which then looks at its own marks again.
    if ((L->hookmask & LUA_MASKMARKEDLINE) && isLua(ci)) ci->u.l.trap = 1;
    if (isLua(ci = ci->previous)) L->oldpc = pcRel(ci->u.l.savedpc, ci_func(ci)->p);
}

// ---------------------------------------------------------------------------
// Calls

// A call goes through at most this many '__call' handlers before it reaches
// a function: a handler that is the object itself (or a cycle of them)
// would otherwise shift the stack once per step until it overflows.
constexpr int MAXCALLCHAIN = 2000;

// One more '__call' step of a call: raises once the chain is too long.
static inline StkId nextCallHandler(lua_State* L, StkId func, int* steps)
{
    if (l_unlikely(++*steps > MAXCALLCHAIN)) luaG_runerror(L, "'__call' chain too long; possible loop");
    return luaD_tryfuncTM(L, func);
}

StkId luaD_tryfuncTM(lua_State* L, StkId func)
{
    checkstackGCp(L, 1, func);
    const TValue* tm = luaT_gettmbyobj(L, s2v(func), TM_CALL);
    if (l_unlikely(ttisnil(tm))) luaG_callerror(L, s2v(func));
    for (StkId p = L->top; p > func; p--) setobjs2s(L, p, p - 1);
    L->top++;
    setobj2s(L, func, tm);
    return func;
}

static inline void moveresults(lua_State* L, StkId res, int nres, int wanted)
{
    switch (wanted) {
    case 0: L->top = res; return;
    case 1:
        if (nres == 0)
            setnilvalue(s2v(res));
        else
            setobjs2s(L, res, L->top - nres);
        L->top = res + 1;
        return;
    case LUA_MULTRET: wanted = nres; break;
    default:
        if (hastocloseCfunc(wanted)) {
            ptrdiff_t savedres = savestack(L, res);
            L->ci->callstatus |= CIST_CLSRET;
            L->ci->u2.nres = nres;
            luaF_close(L, res, CLOSEKTOP, 1);
            L->ci->callstatus &= ~CIST_CLSRET;
            if (L->hookmask) rethook(L, L->ci, nres);
            res = restorestack(L, savedres);
            wanted = decodeNresults(wanted);
            if (wanted == LUA_MULTRET) wanted = nres;
        }
        break;
    }
    StkId firstresult = L->top - nres;
    if (nres > wanted) nres = wanted;
    int i;
    for (i = 0; i < nres; i++) setobjs2s(L, res + i, firstresult + i);
    for (; i < wanted; i++) setnilvalue(s2v(res + i));
    L->top = res + wanted;
}

static inline void poscall(lua_State* L, CallInfo* ci, int nres)
{
    int wanted = ci->nresults;
    if (l_unlikely(L->hookmask && !hastocloseCfunc(wanted))) rethook(L, ci, nres);
    moveresults(L, ci->func, nres, wanted);
    L->ci = ci->previous;
}

void luaD_poscall(lua_State* L, CallInfo* ci, int nres)
{
    poscall(L, ci, nres);
}

static inline CallInfo* prepCallInfo(lua_State* L, StkId func, int nret, int mask, StkId top)
{
    CallInfo* ci = L->ci = next_ci(L);
    ci->func = func;
    ci->nresults = cast(short, nret);
    ci->callstatus = cast(unsigned short, mask);
    ci->top = top;
    return ci;
}

// Inlined into its two callers (precallOther, pretailcallC): one call
// layer less on every call of a C function.
static inline __attribute__((always_inline)) int precallC(lua_State* L, StkId func, int nresults, lua_CFunction f)
{
    int n;
    checkstackGCp(L, LUA_MINSTACK, func);
    CallInfo* ci = prepCallInfo(L, func, nresults, CIST_C, L->top + LUA_MINSTACK);
    if (l_unlikely(L->hookmask & LUA_MASKCALL)) {
        int narg = cast_int(L->top - func) - 1;
        luaD_hook(L, LUA_HOOKCALL, -1, 1, narg);
    }
    {
        LuaCCall ccall;
        n = (*f)(L);
    }
    if (l_unlikely(L->status == LUA_YIELD)) return 0;  // a returning yield
    api_checknelems(L, n);
    poscall(L, ci, n);
    return n;
}

// A C function reached by a tail call, out of the Lua tail call's path.
static __attribute__((noinline)) int pretailcallC(lua_State* L, StkId func, lua_CFunction f)
{
    return precallC(L, func, LUA_MULTRET, f);
}

// The stack growth of a Lua call, out of the call path.
static __attribute__((noinline)) StkId growForCall(lua_State* L, StkId func, int fsize)
{
    checkstackGCp(L, fsize, func);
    return func;
}

static inline bool isfunction(StkId func)
{
    int tag = ttypetag(s2v(func));
    return tag == LUA_VLCL || tag == LUA_VCCL || tag == LUA_VLCF;
}

// A tail call of a value that is no function: its '__call' handlers first.
static __attribute__((noinline)) int pretailcallTM(lua_State* L, CallInfo* ci, StkId func, int narg1, int delta)
{
    int steps = 0;
    do {
        func = nextCallHandler(L, func, &steps);
        narg1++;
    } while (!isfunction(func));
    return luaD_pretailcall(L, ci, func, narg1, delta);
}

// The Lua function's case is the tail call's common one: kept short, with
// the C functions, '__call' and the stack growth out of line.
int luaD_pretailcall(lua_State* L, CallInfo* ci, StkId func, int narg1, int delta)
{
    switch (ttypetag(s2v(func))) {
    case LUA_VCCL: return pretailcallC(L, func, clCvalue(s2v(func))->f);
    case LUA_VLCF: return pretailcallC(L, func, fvalue(s2v(func)));
    case LUA_VLCL: {
        Proto* p = clLvalue(s2v(func))->p;
        int fsize = p->maxstacksize;
        int nfixparams = p->numparams;
        if (l_unlikely(L->stack_last - L->top <= fsize - delta)) func = growForCall(L, func, fsize - delta);
        StkId base = ci->func - delta;
        ci->func = base;
        for (int i = 0; i < narg1; i++) setobjs2s(L, base + i, func + i);
        for (; narg1 <= nfixparams; narg1++) setnilvalue(s2v(base + narg1));
        ci->top = base + 1 + fsize;
        ci->u.l.savedpc = p->code;
        ci->callstatus |= CIST_TAIL;
        L->top = base + narg1;
        return -1;
    }
    default: return pretailcallTM(L, ci, func, narg1, delta);
    }
}

static __attribute__((noinline)) CallInfo* precallOther(lua_State* L, StkId func, int nresults)
{
    int steps = 0;
    lua_CFunction f;
    for (;;) {
        switch (ttypetag(s2v(func))) {
        case LUA_VCCL: f = clCvalue(s2v(func))->f; break;
        case LUA_VLCF: f = fvalue(s2v(func)); break;
        case LUA_VLCL: return luaD_precall(L, func, nresults);
        default: func = nextCallHandler(L, func, &steps); continue;
        }
        break;
    }
    precallC(L, func, nresults, f);
    return NULL;
}

// A call of a Lua function is the common case: kept short, with the C
// functions, __call and the stack growth out of line.
CallInfo* luaD_precall(lua_State* L, StkId func, int nresults)
{
    if (l_unlikely(ttypetag(s2v(func)) != LUA_VLCL)) return precallOther(L, func, nresults);
    Proto* p = clLvalue(s2v(func))->p;
    int fsize = p->maxstacksize;
    if (l_unlikely(L->stack_last - L->top <= fsize)) func = growForCall(L, func, fsize);
    int narg = cast_int(L->top - func) - 1;
    int nfixparams = p->numparams;
    CallInfo* ci = prepCallInfo(L, func, nresults, 0, func + 1 + fsize);
    ci->u.l.savedpc = p->code;
    for (; narg < nfixparams; narg++) setnilvalue(s2v(L->top++));
    return ci;
}

static inline void ccall(lua_State* L, StkId func, int nResults, uint32_t inc)
{
    L->nCcalls += inc;
    if (l_unlikely(getCcalls(L) >= LUAI_MAXCCALLS)) {
        checkstackGCp(L, 0, func);
        luaE_checkcstack(L);
    }
    CallInfo* ci;
    if ((ci = luaD_precall(L, func, nResults)) != NULL) {
        ci->callstatus = CIST_FRESH;
        luaV_execute(L, ci);
    }
    L->nCcalls -= inc;
}

void luaD_call(lua_State* L, StkId func, int nResults)
{
    ccall(L, func, nResults, 1);
}

void luaD_callnoyield(lua_State* L, StkId func, int nResults)
{
    ccall(L, func, nResults, nyci);
}

// ---------------------------------------------------------------------------
// Coroutines

static int finishpcallk(lua_State* L, CallInfo* ci)
{
    int status = getcistrecst(ci);
    if (l_likely(status == LUA_OK))
        status = LUA_YIELD;
    else {
        StkId func = restorestack(L, ci->u2.funcidx);
        L->allowhook = getoah(ci->callstatus);
        luaF_close(L, func, status, 1);
        func = restorestack(L, ci->u2.funcidx);
        luaD_seterrorobj(L, status, func);
        luaD_shrinkstack(L);
        setcistrecst(ci, LUA_OK);
    }
    ci->callstatus &= ~CIST_YPCALL;
    L->errfunc = ci->u.c.old_errfunc;
    return status;
}

// Calls a C frame's continuation. resume and unroll call it themselves, not
// through the instruction loop, so a yield it makes (a continuation may
// yield again, waiting for an answer) has no loop to hand it back and must
// unwind: the fast yield is off while it runs.
static int callcontinuation(lua_State* L, CallInfo* ci, int status)
{
    struct FastYieldOff {
        lua_State* L;
        uint32_t saved;
        ~FastYieldOff() { L->nCresumed = saved; }
    } off{L, L->nCresumed};
    L->nCresumed = NOFASTYIELD;
    LuaCCall ccall;
    return (*ci->u.c.k)(L, status, ci->u.c.ctx);
}

static void finishCcall(lua_State* L, CallInfo* ci)
{
    int n;
    if (ci->callstatus & CIST_CLSRET) {
        n = ci->u2.nres;  // redo the poscall
    } else {
        int status = LUA_YIELD;
        if (ci->callstatus & CIST_YPCALL) status = finishpcallk(L, ci);
        adjustresults(L, LUA_MULTRET);
        n = callcontinuation(L, ci, status);
        api_checknelems(L, n);
    }
    luaD_poscall(L, ci, n);
}

static void unroll(lua_State* L, void* ud)
{
    CallInfo* ci;
    UNUSED(ud);
    while ((ci = L->ci) != &L->base_ci) {
        if (l_unlikely(L->status == LUA_YIELD)) return;  // a returning yield
        if (!isLua(ci))
            finishCcall(L, ci);
        else {
            luaV_finishOp(L);
            luaV_execute(L, ci);
        }
    }
}

static CallInfo* findpcall(lua_State* L)
{
    for (CallInfo* ci = L->ci; ci != NULL; ci = ci->previous) {
        if (ci->callstatus & CIST_YPCALL) return ci;
    }
    return NULL;
}

static int resume_error(lua_State* L, const char* msg, int narg)
{
    L->top -= narg;
    // A coroutine that died with an error has its frame top at its error
    // object: make room for the message instead of failing the push check
    // (which would raise in a state without a protected call).
    if (L->top >= L->stack_last) luaD_growstack(L, 1, 0);
    setsvalue2s(L, L->top, luaS_new(L, msg));
    L->top++;
    if (L->ci->top < L->top) L->ci->top = L->top;
    return LUA_ERRRUN;
}

static void resume(lua_State* L, void* ud)
{
    int n = *(cast(int*, ud));
    StkId firstArg = L->top - n;
    CallInfo* ci = L->ci;
    if (L->status == LUA_OK)
        ccall(L, firstArg - 1, LUA_MULTRET, 1);
    else {
        L->status = LUA_OK;
        luaE_incCstack(L);
        if (isLua(ci)) {
            // yielded inside a hook: continue the Lua code
            L->top = firstArg;
            luaV_execute(L, ci);
        } else {
            if (ci->u.c.k != NULL) {
                n = callcontinuation(L, ci, LUA_YIELD);
                api_checknelems(L, n);
            }
            luaD_poscall(L, ci, n);
        }
        unroll(L, NULL);
    }
}

static int precover(lua_State* L, int status)
{
    CallInfo* ci;
    while (errorstatus(status) && (ci = findpcall(L)) != NULL) {
        L->ci = ci;
        setcistrecst(ci, status);
        // The protected call that caught the error put the C-call count
        // back to what resume found, one below what resume's own call adds:
        // the coroutine's loop runs at that count from here on.
        L->nCresumed = L->nCcalls;
        status = luaD_rawrunprotected(L, unroll, NULL);
    }
    return status;
}

int luaD_resume(lua_State* co, lua_State* from, int nargs, int* nresults)
{
    // the caller holds the lock: lua_resume, or luaD_auxresume
    if (co->status == LUA_OK) {
        if (co->ci != &co->base_ci) return resume_error(co, "cannot resume non-suspended coroutine", nargs);
        if (co->top - (co->ci->func + 1) == nargs) return resume_error(co, "cannot resume dead coroutine", nargs);
    } else if (co->status != LUA_YIELD)
        return resume_error(co, "cannot resume dead coroutine", nargs);
    co->nCcalls = (from) ? getCcalls(from) : 0;
    co->nCresumed = co->nCcalls + 1;  // resume's ccall or luaE_incCstack
    api_checknelems(co, (co->status == LUA_OK) ? nargs + 1 : nargs);
    ::L = co;  // the runtime follows the running coroutine
    struct RestoreCurrent {
        lua_State* from;
        ~RestoreCurrent() { ::L = from; }
    } restore{from};
    int status = luaD_rawrunprotected(co, resume, &nargs);
    status = precover(co, status);
    if (l_unlikely(errorstatus(status))) {
        co->status = cast_byte(status);  // the coroutine is dead
        luaD_seterrorobj(co, status, co->top);
        co->ci->top = co->top;
    }
    *nresults = (status == LUA_YIELD) ? co->ci->u2.nyield : cast_int(co->top - (co->ci->func + 1));
    return status;
}

extern "C" int lua_isyieldable(lua_State* L)
{
    return yieldable(L);
}

extern "C" int lua_yieldk(lua_State* L, int nresults, lua_KContext ctx, lua_KFunction k)
{
    LuaLock lock;
    CallInfo* ci = L->ci;
    api_checknelems(L, nresults);
    if (l_unlikely(!yieldable(L))) {
        if (L != G(L)->mainthread)
            luaG_runerror(L, "attempt to yield across a C-call boundary");
        else
            luaG_runerror(L, "attempt to yield from outside a coroutine");
    }
    L->status = LUA_YIELD;
    ci->u2.nyield = nresults;
    if (isLua(ci)) {
        // inside a hook: the hook machinery raises the yield afterwards
        api_check(L, nresults == 0, "hooks cannot yield values");
        api_check(L, k == NULL, "hooks cannot continue after yielding");
    } else {
        if ((ci->u.c.k = k) != NULL) ci->u.c.ctx = ctx;
        // Called from the coroutine's own instruction loop (no C function,
        // metamethod, continuation, hook or protected call between it and
        // resume): the yield returns, and precallC, the loop and unroll hand
        // it straight back to resume's protected call, leaving the same
        // state a throw would at a fraction of its cost.
        if (L->nCcalls == L->nCresumed && ci->previous != &L->base_ci && L->errorJmp != NULL && L->allowhook) {
            L->errorJmp->status = LUA_YIELD;
            return 0;
        }
        luaD_throw(L, LUA_YIELD);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Protected calls

struct CloseP {
    StkId level;
    int status;
};

static void closepaux(lua_State* L, void* ud)
{
    struct CloseP* pcl = cast(struct CloseP*, ud);
    luaF_close(L, pcl->level, pcl->status, 0);
}

int luaD_closeprotected(lua_State* L, ptrdiff_t level, int status)
{
    CallInfo* old_ci = L->ci;
    lu_byte old_allowhooks = L->allowhook;
    for (;;) {
        struct CloseP pcl;
        pcl.level = restorestack(L, level);
        pcl.status = status;
        status = luaD_rawrunprotected(L, &closepaux, &pcl);
        if (l_likely(status == LUA_OK)) return pcl.status;
        L->ci = old_ci;  // a __close raised: go on with its error
        L->allowhook = old_allowhooks;
    }
}

int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef)
{
    CallInfo* old_ci = L->ci;
    lu_byte old_allowhooks = L->allowhook;
    ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = ef;
    int status = luaD_rawrunprotected(L, func, u);
    if (l_unlikely(status != LUA_OK)) {
        L->ci = old_ci;
        L->allowhook = old_allowhooks;
        status = luaD_closeprotected(L, old_top, status);
        luaD_seterrorobj(L, status, restorestack(L, old_top));
        luaD_shrinkstack(L);
    }
    L->errfunc = old_errfunc;
    return status;
}

// ---------------------------------------------------------------------------
// Loading

struct SParser {
    ZIO* z;
    Mbuffer buff;
    Dyndata dyd;
    const char* mode;
    const char* name;
};

static void checkmode(lua_State* L, const char* mode, const char* x)
{
    if (mode && strchr(mode, x[0]) == NULL) {
        luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", x, mode);
        luaD_throw(L, LUA_ERRSYNTAX);
    }
}

static void f_parser(lua_State* L, void* ud)
{
    LClosure* cl;
    struct SParser* p = cast(struct SParser*, ud);
    if (luai_clearLoadError) luai_clearLoadError();
    int c = zgetc(p->z);
    if (c == LUA_SIGNATURE[0]) {
        checkmode(L, p->mode, "binary");
        cl = luaU_undump(L, p->z, p->name);
    } else {
        checkmode(L, p->mode, "text");
        cl = luaY_parser(L, p->z, &p->buff, &p->dyd, p->name, c);
        const char* loaderr = luai_getLoadError ? luai_getLoadError() : NULL;
        if (loaderr != NULL) {
            // the reader failed while the text was read: the chunk is incomplete
            luaO_pushfstring(L, "load failed: %s", loaderr);
            luaG_errormsg(L);
        }
    }
    luaF_initupvals(L, cl);
}

int luaD_protectedparser(lua_State* L, ZIO* z, const char* name, const char* mode)
{
    struct SParser p;
    incnny(L);
    p.z = z;
    p.name = name;
    p.mode = mode;
    p.dyd.actvar.arr = NULL;
    p.dyd.actvar.size = 0;
    p.dyd.gt.arr = NULL;
    p.dyd.gt.size = 0;
    p.dyd.label.arr = NULL;
    p.dyd.label.size = 0;
    luaZ_initbuffer(L, &p.buff);
    int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
    luaZ_freebuffer(L, &p.buff);
    luaM_freearray(L, p.dyd.actvar.arr, p.dyd.actvar.size);
    luaM_freearray(L, p.dyd.gt.arr, p.dyd.gt.size);
    luaM_freearray(L, p.dyd.label.arr, p.dyd.label.size);
    decnny(L);
    return status;
}

// ---------------------------------------------------------------------------
// Buffered input stream

void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data)
{
    z->L = L;
    z->reader = reader;
    z->data = data;
    z->n = 0;
    z->p = NULL;
}

int luaZ_fill(ZIO* z)
{
    size_t size;
    lua_State* L = z->L;
    const char* buff;
    {
        LuaUnlock unlocked;
        buff = z->reader(L, z->data, &size);
    }
    if (buff == NULL || size == 0) return EOZ;
    z->n = size - 1;
    z->p = buff;
    return cast_uchar(*(z->p++));
}

size_t luaZ_read(ZIO* z, void* b, size_t n)
{
    while (n) {
        if (z->n == 0) {
            if (luaZ_fill(z) == EOZ) return n;  // bytes missing
            z->n++;  // put the byte luaZ_fill took back
            z->p--;
        }
        size_t m = (n <= z->n) ? n : z->n;
        memcpy(b, z->p, m);
        z->n -= m;
        z->p += m;
        b = (char*)b + m;
        n -= m;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Resume as the coroutine library calls it

extern "C" int lua_resume(lua_State* co, lua_State* from, int nargs, int* nresults)
{
    LuaLock lock;
    return luaD_resume(co, from, nargs, nresults);
}

// lua_checkstack, with the common case (room enough) inline.
static inline int roomfor(lua_State* L, int n)
{
    if (l_likely(L->stack_last - L->top > n)) {
        if (L->ci->top < L->top + n) L->ci->top = L->top + n;
        return 1;
    }
    return lua_checkstack(L, n);
}

// lua_xmove between two threads of the state, once roomfor made the room.
static inline void movevalues(lua_State* from, lua_State* to, int n)
{
    if (from == to) return;
    from->top -= n;
    for (int i = 0; i < n; i++) setobjs2s(to, to->top + i, from->top + i);
    to->top += n;
}

int luaD_auxresume(lua_State* L, lua_State* co, int narg, int withtrue)
{
    LuaLock lock;
    if (l_unlikely(!roomfor(co, narg))) {
        lua_pushstring(L, "too many arguments to resume");
        return -1;
    }
    movevalues(L, co, narg);
    int nres;
    int status = luaD_resume(co, L, narg, &nres);
    if (l_likely(status == LUA_OK || status == LUA_YIELD)) {
        if (l_unlikely(!roomfor(L, nres + 1))) {
            lua_settop(co, -nres - 1);
            lua_pushstring(L, "too many results to resume");
            return -1;
        }
        if (withtrue) {
            setbtvalue(s2v(L->top));
            L->top++;
        }
        movevalues(co, L, nres);
        return nres + withtrue;
    }
    movevalues(co, L, 1);  // the error object
    return -1;
}
