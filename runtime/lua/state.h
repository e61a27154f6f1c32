// Threads, call frames and the global state shared by all threads of one
// Lua state.
#ifndef QV_LUA_STATE_H
#define QV_LUA_STATE_H

#include <exception>

#include "objects.h"

struct lua_longjmp;

// Status bits of a call frame.
#define CIST_OAH (1 << 0)        // original value of 'allowhook'
#define CIST_C (1 << 1)          // running a C function
#define CIST_FRESH (1 << 2)      // fresh entry of luaV_execute
#define CIST_HOOKED (1 << 3)     // running a debug hook
#define CIST_YPCALL (1 << 4)     // yieldable protected call
#define CIST_TAIL (1 << 5)       // tail call
#define CIST_HOOKYIELD (1 << 6)  // last hook yielded
#define CIST_FIN (1 << 7)        // running a finalizer
#define CIST_TRAN (1 << 8)       // carries transfer information
#define CIST_CLSRET (1 << 9)     // closing tbc variables on return
#define CIST_RECST 10            // three bits of saved error status
#define CIST_LEQ (1 << 13)       // computing "<=" through "<"

#define getcistrecst(ci) (((ci)->callstatus >> CIST_RECST) & 7)
#define setcistrecst(ci, st) \
    ((ci)->callstatus = cast(unsigned short, ((ci)->callstatus & ~(7 << CIST_RECST)) | ((st) << CIST_RECST)))

typedef struct CallInfo {
    StkId func;
    StkId top;
    struct CallInfo *previous, *next;
    union {
        struct {
            const Instruction* savedpc;
            volatile int trap;
            int nextraargs;
        } l;
        struct {
            lua_KFunction k;
            ptrdiff_t old_errfunc;
            lua_KContext ctx;
        } c;
    } u;
    union {
        int funcidx;
        int nyield;
        int nres;
        struct {
            unsigned short ftransfer;
            unsigned short ntransfer;
        } transferinfo;
    } u2;
    short nresults;
    unsigned short callstatus;
} CallInfo;

#define isLua(ci) (!((ci)->callstatus & CIST_C))
#define isLuacode(ci) (!((ci)->callstatus & (CIST_C | CIST_HOOKED)))
#define setoah(st, v) ((st) = ((st) & ~CIST_OAH) | (v))
#define getoah(st) ((st)&CIST_OAH)

#define EXTRA_STACK 5
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)
#define stacksize(th) cast_int((th)->stack_last - (th)->stack)

#define KGC_INC 0
#define KGC_GEN 1

typedef struct stringtable {
    TString** hash;
    int nuse;
    int size;
} stringtable;

#define STRCACHE_N 53
#define STRCACHE_M 2

#define BLOCKCACHE_MAX 256
#define BLOCKCACHE_LISTS (BLOCKCACHE_MAX + 1)
#define BLOCKCACHE_MIN (64 * 1024)

// Number of metamethod events.
#define TM_N 25

typedef struct global_State {
    lua_Alloc frealloc;
    void* ud;
    l_mem totalbytes;
    l_mem GCdebt;
    lu_mem GCestimate;
    lu_mem lastatomic;
    stringtable strt;
    TValue l_registry;
    TValue nilvalue;  // integer 0 while the state is being built, nil after
    unsigned int seed;
    lu_byte currentwhite;
    lu_byte gcstate;
    lu_byte gckind;
    lu_byte gcstopem;
    lu_byte genminormul;
    lu_byte genmajormul;
    lu_byte gcstp;
    lu_byte gcemergency;
    lu_byte gcpause;
    lu_byte gcstepmul;
    lu_byte gcstepsize;
    GCObject* allgc;
    GCObject** sweepgc;
    GCObject* finobj;
    GCObject* gray;
    GCObject* grayagain;
    GCObject* weak;
    GCObject* ephemeron;
    GCObject* allweak;
    GCObject* tobefnz;
    GCObject* fixedgc;
    GCObject* survival;
    GCObject* old1;
    GCObject* reallyold;
    GCObject* firstold1;
    GCObject* finobjsur;
    GCObject* finobjold1;
    GCObject* finobjrold;
    struct lua_State* twups;
    lua_CFunction panic;
    struct lua_State* mainthread;
    TString* memerrmsg;
    TString* tmname[TM_N];
    TString* typename_[LUA_NUMTYPES];  // what type() returns, by basic type
    struct Table* mt[LUA_NUMTYPES];
    TString* strcache[STRCACHE_N][STRCACHE_M];
    lua_WarnFunction warnf;
    void* ud_warn;
    lu_byte gcinstep;  // a collection step of luaC_step is running
    // Freed small blocks kept for reuse by the next allocation of the same
    // size (one list per size from 8 to BLOCKCACHE_MAX bytes), each list
    // threaded through the blocks' first word; in all at most what the
    // interpreter counts as in use (see cachelimit in memory.cpp).
    void* blockcache[BLOCKCACHE_LISTS];
    size_t blockcachebytes;
    // Per list: sweeps left before it goes back unless an allocation takes
    // a block from it (see luaM_trimblocks).
    lu_byte blockcacheused[BLOCKCACHE_LISTS];
} global_State;

struct lua_State {
    CommonHeader;
    lu_byte status;
    lu_byte allowhook;
    unsigned short nci;
    StkId top;
    global_State* l_G;
    CallInfo* ci;
    StkId stack_last;
    StkId stack;
    UpVal* openupval;
    StkId tbclist;
    GCObject* gclist;
    struct lua_State* twups;
    struct lua_longjmp* errorJmp;
    CallInfo base_ci;
    volatile lua_Hook hook;
    ptrdiff_t errfunc;
    uint32_t nCcalls;
    // nCcalls while resume runs the coroutine's Lua code with no C function
    // or nested call between: a yield at that depth returns instead of
    // unwinding (see lua_yieldk). NOFASTYIELD while nothing may return a
    // yield that way (outside resume, inside a continuation).
    uint32_t nCresumed;
    int oldpc;
    int basehookcount;
    int hookcount;
    volatile int hookmask;
};

#define G(L) (L->l_G)
#define completestate(g) ttisnil(&g->nilvalue)

#define yieldable(L) (((L)->nCcalls & 0xffff0000) == 0)
#define getCcalls(L) ((L)->nCcalls & 0xffff)
#define incnny(L) ((L)->nCcalls += 0x10000)
#define decnny(L) ((L)->nCcalls -= 0x10000)
#define nyci (0x10000 | 1)
// A value of nCresumed that nCcalls never reaches.
#define NOFASTYIELD (~(uint32_t)0)

union GCUnion {
    GCObject gc;
    struct TString ts;
    struct Udata u;
    union Closure cl;
    struct Table h;
    struct Proto p;
    struct lua_State th;
    struct UpVal upv;
};

#define gettotalbytes(g) cast(lu_mem, (g)->totalbytes + (g)->GCdebt)

#endif
