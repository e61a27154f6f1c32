// Creation and closing of states and threads, call-frame records, the C-call
// counter, warnings and thread reset.
#include <time.h>

#include "internal.h"

// The extra bytes sit directly before the lua_State, so a lua_State pointer is not the start of
// its allocation. Use fromstate to get the address to free.
typedef struct LX {
    lu_byte extra_[LUA_EXTRASPACE];
    lua_State l;
} LX;

// The main thread and the global state share one block. LX comes first, so fromstate on the main
// thread yields the start of the whole block, which close_state frees with sizeof(LG).
typedef struct LG {
    LX l;
    global_State g;
} LG;

#define fromstate(L) (cast(LX*, cast(lu_byte*, (L)) - offsetof(LX, l)))

// Appends e as one size_t at offset p and advances p. The caller must leave room, as nothing
// checks the bound.
#define addbuff(b, p, e)                   \
    {                                      \
        size_t t = cast_sizet(e);          \
        memcpy(b + p, &t, sizeof(t));      \
        p += sizeof(t);                    \
    }

// Hashes three addresses (the state, a local variable and a function) with the current time as the
// hash seed. The buffer holds exactly three words, so a fourth addbuff needs a larger one.
static unsigned int luai_makeseed(lua_State* L)
{
    char buff[3 * sizeof(size_t)];
    unsigned int h = cast_uint(time(NULL));
    int p = 0;
    addbuff(buff, p, L);
    addbuff(buff, p, &h);
    addbuff(buff, p, &lua_newstate);
    return luaS_hash(buff, p, h);
}

// Moves the debt without changing the real total, which is totalbytes + GCdebt. With a total of
// 1000 and a debt of -200, totalbytes becomes 1200 and the sum is still 1000.
void luaE_setdebt(global_State* g, l_mem debt)
{
    l_mem tb = gettotalbytes(g);
    // Keeps tb - debt from exceeding MAX_LMEM, which a very negative debt would otherwise cause.
    if (debt < tb - MAX_LMEM) debt = tb - MAX_LMEM;
    g->totalbytes = tb - debt;
    g->GCdebt = debt;
}

// Ignores the requested limit and reports the fixed one.
extern "C" int lua_setcstacklimit(lua_State* L, unsigned int limit)
{
    UNUSED(L);
    UNUSED(limit);
    return LUAI_MAXCCALLS;
}

// Call it when L->ci has no successor, since an existing next record would be lost from the list.
// L->ci itself is not advanced, and nci leaves out the embedded base_ci.
CallInfo* luaE_extendCI(lua_State* L)
{
    CallInfo* ci = luaM_new(L, CallInfo);
    L->ci->next = ci;
    ci->previous = L->ci;
    ci->next = NULL;
    ci->u.l.trap = 0;
    L->nci++;
    return ci;
}

// Frees the records after L->ci and keeps L->ci itself. Each successor is read before its
// predecessor is freed.
void luaE_freeCI(lua_State* L)
{
    CallInfo* ci = L->ci;
    CallInfo* next = ci->next;
    ci->next = NULL;
    while ((ci = next) != NULL) {
        next = ci->next;
        luaM_free(L, ci);
        L->nci--;
    }
}

// Frees every second spare frame record.
void luaE_shrinkCI(lua_State* L)
{
    CallInfo* ci = L->ci->next;
    CallInfo* next;
    if (ci == NULL) return;
    // With spares A B C D E, B and D are freed and A C E remain. With A B C D, freeing D leaves
    // next2 NULL and the loop stops with A C.
    while ((next = ci->next) != NULL) {
        CallInfo* next2 = next->next;
        ci->next = next2;
        L->nci--;
        luaM_free(L, next);
        if (next2 == NULL)
            break;
        else {
            next2->previous = ci;
            ci = next2;
        }
    }
}

// The equality test raises the ordinary error once, on reaching the limit, so its handler has some
// calls left to run in. If the limit is 200, counts 201 to 219 pass and 220 throws LUA_ERRERR.
void luaE_checkcstack(lua_State* L)
{
    if (getCcalls(L) == LUAI_MAXCCALLS)
        luaG_runerror(L, "C stack overflow");
    else if (getCcalls(L) >= (LUAI_MAXCCALLS / 10 * 11))
        luaD_throw(L, LUA_ERRERR);  // overflow while handling the overflow
}

void luaE_incCstack(lua_State* L)
{
    L->nCcalls++;
    if (l_unlikely(getCcalls(L) >= LUAI_MAXCCALLS)) luaE_checkcstack(L);
}

// Memory is allocated through L because L1 may not be usable yet. For the main thread both
// arguments are the same state.
static void stack_init(lua_State* L1, lua_State* L)
{
    L1->stack = luaM_newvector(L, BASIC_STACK_SIZE + EXTRA_STACK, StackValue);
    L1->tbclist = L1->stack;
    for (int i = 0; i < BASIC_STACK_SIZE + EXTRA_STACK; i++) setnilvalue(s2v(L1->stack + i));
    L1->top = L1->stack;
    // EXTRA_STACK slots lie beyond stack_last, so freestack must add them back when it gives the
    // array size.
    L1->stack_last = L1->stack + BASIC_STACK_SIZE;
    CallInfo* ci = &L1->base_ci;
    ci->next = ci->previous = NULL;
    ci->callstatus = CIST_C;
    ci->func = L1->top;
    ci->u.c.k = NULL;
    ci->nresults = 0;
    // This nil fills the function slot of the base frame, so usable values start at index 1.
    setnilvalue(s2v(L1->top));
    L1->top++;
    ci->top = L1->top + LUA_MINSTACK;
    L1->ci = ci;
}

static void freestack(lua_State* L)
{
    // The stack is still NULL if building the thread failed before stack_init got its memory.
    if (L->stack == NULL) return;
    // Going back to the embedded base record makes luaE_freeCI release the whole list of allocated
    // ones.
    L->ci = &L->base_ci;
    luaE_freeCI(L);
    luaM_freearray(L, L->stack, stacksize(L) + EXTRA_STACK);
}

static void init_registry(lua_State* L, global_State* g)
{
    Table* registry = luaH_new(L);
    // Stored in the global state before resizing, so the table is already reachable when more
    // memory is requested.
    sethvalue(L, &g->l_registry, registry);
    luaH_resize(L, registry, LUA_RIDX_LAST, 0);
    TValue temp;
    setthvalue(L, &temp, L);
    luaH_setint(L, registry, LUA_RIDX_MAINTHREAD, &temp);
    sethvalue(L, &temp, luaH_new(L));
    luaH_setint(L, registry, LUA_RIDX_GLOBALS, &temp);
}

// Runs in protected mode from lua_newstate, as any step may fail to allocate. The stack and
// registry come first because later steps use them. nilvalue is cleared last, so a failure before
// that leaves the state marked incomplete for close_state.
static void f_luaopen(lua_State* L, void* ud)
{
    global_State* g = G(L);
    UNUSED(ud);
    stack_init(L, L);
    init_registry(L, g);
    luaS_init(L);
    luaT_init(L);
    luaX_init(L);
    luaT_inittypenames(L);
    g->gcstp = 0;  // the collector may run from now on
    setnilvalue(&g->nilvalue);  // the state is complete
}

// Allocates nothing, so it cannot fail, and leaves the thread in a condition that freestack
// accepts.
static void preinit_thread(lua_State* L, global_State* g)
{
    G(L) = g;
    L->stack = NULL;
    L->ci = NULL;
    L->nci = 0;
    // Pointing to itself means the thread is not in the list of threads with open upvalues.
    L->twups = L;
    L->errorJmp = NULL;
    L->hook = NULL;
    L->hookmask = 0;
    L->basehookcount = 0;
    L->allowhook = 1;
    resethookcount(L);
    L->openupval = NULL;
    L->status = LUA_OK;
    L->errfunc = 0;
    L->oldpc = 0;
    L->nCcalls = 0;
    L->nCresumed = NOFASTYIELD;
    L->top = NULL;
    L->stack_last = NULL;
    L->tbclist = NULL;
    L->gclist = NULL;
}

static void close_state(lua_State* L)
{
    global_State* g = G(L);
    if (!completestate(g))
        luaC_freeallobjects(L);
    else {
        L->ci = &L->base_ci;
        // Pending to-be-closed variables are handled while objects still exist, because their
        // handlers can run Lua code.
        luaD_closeprotected(L, 1, LUA_OK);
        luaC_freeallobjects(L);
    }
    // The string table goes after the objects, since freeing a short string unlinks it from this
    // table.
    luaM_freearray(L, G(L)->strt.hash, G(L)->strt.size);
    freestack(L);
    luaM_flushblocks(g);
    (*g->frealloc)(g->ud, fromstate(L), sizeof(LG), 0);
}

extern "C" lua_State* lua_newthread(lua_State* L)
{
    LuaLock lock;
    global_State* g = G(L);
    luaC_checkGC(L);
    GCObject* o = cast(GCObject*, luaM_newobject(L, LUA_TTHREAD, sizeof(LX)));
    lua_State* L1 = &cast(LX*, o)->l;
    // link it by hand: the object starts after the extra space
    L1->marked = luaC_white(g);
    L1->tt = LUA_VTHREAD;
    L1->next = g->allgc;
    g->allgc = obj2gco(L1);
    // Anchors the new thread on the caller's stack before stack_init allocates, so the collector
    // can find it.
    setthvalue2s(L, L->top, L1);
    api_incr_top(L);
    preinit_thread(L1, g);
    L1->hookmask = L->hookmask;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    resethookcount(L1);
    // The extra space is copied from the main thread, not from the thread that called.
    memcpy(lua_getextraspace(L1), lua_getextraspace(g->mainthread), LUA_EXTRASPACE);
    stack_init(L1, L);
    return L1;
}

void luaE_freethread(lua_State* L, lua_State* L1)
{
    LX* l = fromstate(L1);
    // Open upvalues point into this stack, so their values must be moved out before the stack is
    // freed.
    luaF_closeupval(L1, L1->stack);
    freestack(L1);
    luaM_free(L, l);
}

// Unwinds to the base frame and closes pending variables. An error, old or raised while closing,
// is left at index 1 and its status returned; otherwise the stack ends up empty.
int luaE_resetthread(lua_State* L, int status)
{
    CallInfo* ci = L->ci = &L->base_ci;
    setnilvalue(s2v(L->stack));
    ci->func = L->stack;
    ci->callstatus = CIST_C;
    if (status == LUA_YIELD) status = LUA_OK;
    L->status = LUA_OK;  // so __close handlers can run
    status = luaD_closeprotected(L, 1, status);
    if (status != LUA_OK)
        luaD_seterrorobj(L, status, L->stack + 1);
    else
        L->top = L->stack + 1;
    ci->top = L->top + LUA_MINSTACK;
    L->status = cast_byte(status);
    // Resizes the stack to what the base frame needs. On success that is 1 + LUA_MINSTACK slots,
    // or 21 if LUA_MINSTACK is 20.
    luaD_reallocstack(L, cast_int(ci->top - L->stack), 0);
    return status;
}

extern "C" int lua_resetthread(lua_State* L)
{
    LuaLock lock;
    return luaE_resetthread(L, L->status);
}

// Returns NULL if the first allocation or any later setup step fails. Plain fields are set first,
// because f_luaopen and close_state both rely on them.
extern "C" lua_State* lua_newstate(lua_Alloc f, void* ud)
{
    LG* l = cast(LG*, (*f)(ud, NULL, LUA_TTHREAD, sizeof(LG)));
    if (l == NULL) return NULL;
    lua_State* L = &l->l.l;
    global_State* g = &l->g;
    L->tt = LUA_VTHREAD;
    g->currentwhite = bitmask(WHITE0BIT);
    L->marked = luaC_white(g);
    preinit_thread(L, g);
    g->allgc = obj2gco(L);
    L->next = NULL;
    incnny(L);  // the main thread never yields
    g->frealloc = f;
    g->ud = ud;
    g->warnf = NULL;
    g->ud_warn = NULL;
    g->mainthread = L;
    g->seed = luai_makeseed(L);
    g->gcstp = GCSTPGC;  // no collection while the state is being built
    g->strt.size = g->strt.nuse = 0;
    g->strt.hash = NULL;
    setnilvalue(&g->l_registry);
    g->panic = NULL;
    g->gcstate = GCSpause;
    g->gckind = KGC_INC;
    g->gcstopem = 0;
    g->gcemergency = 0;
    g->gcinstep = 0;
    g->finobj = g->tobefnz = g->fixedgc = NULL;
    g->firstold1 = g->survival = g->old1 = g->reallyold = NULL;
    g->finobjsur = g->finobjold1 = g->finobjrold = NULL;
    g->sweepgc = NULL;
    g->gray = g->grayagain = NULL;
    g->weak = g->ephemeron = g->allweak = NULL;
    g->twups = NULL;
    // The LG block came straight from the allocator, so it is counted by hand here.
    g->totalbytes = sizeof(LG);
    g->GCdebt = 0;
    g->GCestimate = 0;
    g->lastatomic = 0;
    for (void*& list : g->blockcache) list = NULL;
    g->blockcachebytes = 0;
    for (lu_byte& used : g->blockcacheused) used = 0;
    setivalue(&g->nilvalue, 0);  // the state is not complete yet
    setgcparam(g->gcpause, LUAI_GCPAUSE);
    setgcparam(g->gcstepmul, LUAI_GCMUL);
    g->gcstepsize = LUAI_GCSTEPSIZE;
    setgcparam(g->genmajormul, LUAI_GENMAJORMUL);
    g->genminormul = LUAI_GENMINORMUL;
    for (int i = 0; i < LUA_NUMTYPES; i++) g->mt[i] = NULL;
    int status;
    {
        LuaLock lock;
        status = luaD_rawrunprotected(L, f_luaopen, NULL);
        if (status != LUA_OK) close_state(L);
    }
    return status == LUA_OK ? L : NULL;
}

extern "C" void lua_close(lua_State* L)
{
    LuaLock lock;
    // Any thread may be passed in, but the shared block can only be released through the main one.
    L = G(L)->mainthread;
    close_state(L);
}

void luaE_warning(lua_State* L, const char* msg, int tocont)
{
    lua_WarnFunction wf = G(L)->warnf;
    if (wf != NULL) wf(G(L)->ud_warn, msg, tocont);
}

// Expects the error object on top of the stack and leaves it there. The text goes out in five
// pieces, and the final 0 ends the message, as in "error in __gc (message)".
void luaE_warnerror(lua_State* L, const char* where)
{
    TValue* errobj = s2v(L->top - 1);
    const char* msg = (ttisstring(errobj)) ? svalue(errobj) : "error object is not a string";
    luaE_warning(L, "error in ", 1);
    luaE_warning(L, where, 1);
    luaE_warning(L, " (", 1);
    luaE_warning(L, msg, 1);
    luaE_warning(L, ")", 0);
}
