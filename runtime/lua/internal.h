// Declarations shared by the interpreter's modules: memory, strings, tables,
// metamethods, closures, the collector, calls and errors, the machine, the
// debug interface, the lexer stream, chunks, and the host lock.
#ifndef QV_LUA_INTERNAL_H
#define QV_LUA_INTERNAL_H

#include <atomic>
#include <math.h>
#include <string.h>

#include "objects.h"
#include "opcodes.h"
#include "state.h"

// ---------------------------------------------------------------------------
// Host lock. Every locking API function holds it through a LuaLock guard; a
// C function the VM calls runs inside a LuaCCall guard (the thread keeps the
// lock, handing it over at the function's API calls when another thread
// waits); other code the interpreter calls out to (hooks, readers, writers,
// the panic function) runs inside a LuaUnlock guard, without the lock. All
// undo themselves when an error unwinds.
extern "C" void luai_lockenter(void);
extern "C" void luai_lockleave(void);
// The word the VM reads between instructions: in its low bits the threads
// blocked (or about to block) on the lock from outside the VM; in
// LUAI_FRAMESTOP the frame watch's request to stop the running frame
// (framewatch.h). One read of it, zero on the common path, serves both.
extern std::atomic<int> luai_lockwaiters;
constexpr int LUAI_FRAMESTOP = 1 << 30;
constexpr int LUAI_LOCKWAITERS = LUAI_FRAMESTOP - 1;
inline bool luai_haswaiters(void)
{
    return (luai_lockwaiters.load(std::memory_order_relaxed) & LUAI_LOCKWAITERS) != 0;
}
// Raises the frame watch's error ("the frame ran longer than 10 s").
[[noreturn, gnu::cold]] void luai_framestop(lua_State* L);
// The word was not zero: raises the stop when it is requested, else hands
// the lock over.
[[gnu::cold]] void luai_wordslow(lua_State* L, int word);
// Gives the lock to a waiting thread and takes it back (between instructions).
void luai_lockhandover(lua_State* L);

// The calling thread's hold on the lock. level counts the LuaLock guards
// (and lua_hostlock calls) active since the innermost C function call, plus
// LUAI_LOCKINCALL while such a call is active; owned says whether the thread
// has the mutex. A thread inside a C function with level LUAI_LOCKINCALL
// (no API call of its own running) keeps the mutex and hands it over at its
// next API call when another thread waits. Only the thread itself touches
// its record.
//
// The inline paths are what every API call pays: entering with the mutex
// owned and nobody waiting is a test of each and an increment; leaving is a
// decrement and a test for zero (the last hold outside every C function
// call, which releases the mutex).
struct LuaLockHolds {
    int level;
    int owned;
};
constexpr int LUAI_LOCKINCALL = 1 << 30;
extern __thread LuaLockHolds luai_lockholds __attribute__((tls_model("initial-exec")));
[[gnu::cold]] void luai_lockenterslow(void);
[[gnu::cold]] void luai_lockleaveslow(void);
// Drops one hold and, when it was the last, the mutex too (even inside a C
// function call).
void luai_lockgiveup(void);

inline void luai_lockenterfast(void)
{
    if (l_likely(luai_lockholds.owned && luai_lockwaiters.load(std::memory_order_relaxed) == 0))
        luai_lockholds.level++;
    else
        luai_lockenterslow();
}

inline void luai_lockleavefast(void)
{
    if (l_unlikely(--luai_lockholds.level == 0)) luai_lockleaveslow();
}

// A place in a long-running library function, between two of its steps
// (the state as consistent as between two API calls), where a thread that
// waits for the lock may have it. The function holds one LuaLock for its
// whole run.
// A stop the frame watch requested is raised here too.
inline void luai_lockpoint(lua_State* L)
{
    const int word = luai_lockwaiters.load(std::memory_order_relaxed);
    if (l_unlikely(word != 0)) luai_wordslow(L, word);
}

// A place in a long loop of a C function, where it may raise a Lua error:
// raises the stop the frame watch requested.
inline void luai_checkstop(lua_State* L)
{
    if (l_unlikely(luai_lockwaiters.load(std::memory_order_relaxed) & LUAI_FRAMESTOP)) luai_framestop(L);
}

struct LuaLock {
    LuaLock() { luai_lockenterfast(); }
    ~LuaLock() { luai_lockleavefast(); }
    LuaLock(const LuaLock&) = delete;
    LuaLock& operator=(const LuaLock&) = delete;
};
struct LuaCCall {
    int saved;
    LuaCCall() : saved(luai_lockholds.level) { luai_lockholds.level = LUAI_LOCKINCALL; }
    ~LuaCCall()
    {
        // the function (or a hook under it) may have given the mutex up
        if (l_unlikely(!luai_lockholds.owned)) luai_lockenterslow();
        luai_lockholds.level = saved;
    }
    LuaCCall(const LuaCCall&) = delete;
    LuaCCall& operator=(const LuaCCall&) = delete;
};
struct LuaUnlock {
    LuaUnlock() { luai_lockgiveup(); }
    ~LuaUnlock() { luai_lockenterfast(); }
    LuaUnlock(const LuaUnlock&) = delete;
    LuaUnlock& operator=(const LuaUnlock&) = delete;
};

// ---------------------------------------------------------------------------
// API checks: a failed check raises "failed expression: ..." as a Lua error.
[[noreturn, gnu::cold]] void luai_apicheckfailed(lua_State* L, const char* file, int line, const char* text);
// api_check_as tests a cheaper form of the condition it names.
#define api_check_as(l, e, shown, msg)                                                           \
    do {                                                                                         \
        if (l_unlikely(!(e)))                                                                    \
            luai_apicheckfailed(l, __FILE__, __LINE__, "failed expression: " shown " && \"" msg "\""); \
    } while (0)
#define api_check(l, e, msg) api_check_as(l, e, #e, msg)
#define api_incr_top(L)                                             \
    do {                                                            \
        L->top++;                                                   \
        api_check(L, L->top <= L->ci->top, "stack overflow");       \
    } while (0)
// top - func > n, as a pointer comparison
#define api_checknelems(L, n) \
    api_check_as(L, L->ci->func + (n) < L->top, "(" #n ") < (L->top - L->ci->func)", "not enough elements in the stack")
#define adjustresults(L, nres)                                               \
    {                                                                        \
        if ((nres) <= LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top; \
    }
#define hastocloseCfunc(n) ((n) < LUA_MULTRET)
#define codeNresults(n) (-(n)-3)
#define decodeNresults(n) (-(n)-3)

#define lua_assert(c) ((void)0)
#define check_exp(c, e) (e)

// ---------------------------------------------------------------------------
// Memory
#define luaM_error(L) luaD_throw(L, LUA_ERRMEM)
#define luaM_testsize(n, e) (sizeof(n) >= sizeof(size_t) && cast_sizet((n)) + 1 > MAX_SIZET / (e))
#define luaM_checksize(L, n, e) (luaM_testsize(n, e) ? luaM_toobig(L) : cast_void(0))
#define luaM_limitN(n, t) \
    ((cast_sizet(n) <= MAX_SIZET / sizeof(t)) ? (n) : cast_uint((MAX_SIZET / sizeof(t))))
#define luaM_reallocvchar(L, b, on, n) cast_charp(luaM_saferealloc_(L, (b), (on) * sizeof(char), (n) * sizeof(char)))
#define luaM_freemem(L, b, s) luaM_free_(L, (b), (s))
#define luaM_free(L, b) luaM_free_(L, (b), sizeof(*(b)))
#define luaM_freearray(L, b, n) luaM_free_(L, (b), (n) * sizeof(*(b)))
#define luaM_new(L, t) cast(t*, luaM_malloc_(L, sizeof(t), 0))
#define luaM_newvector(L, n, t) cast(t*, luaM_malloc_(L, (n) * sizeof(t), 0))
#define luaM_newvectorchecked(L, n, t) (luaM_checksize(L, n, sizeof(t)), luaM_newvector(L, n, t))
#define luaM_newobject(L, tag, s) luaM_malloc_(L, (s), tag)
#define luaM_growvector(L, v, nelems, size, t, limit, e) \
    ((v) = cast(t*, luaM_growaux_(L, v, nelems, &(size), sizeof(t), luaM_limitN(limit, t), e)))
#define luaM_reallocvector(L, v, oldn, n, t) \
    (cast(t*, luaM_realloc_(L, v, cast_sizet(oldn) * sizeof(t), cast_sizet(n) * sizeof(t))))
#define luaM_shrinkvector(L, v, size, fs, t) \
    ((v) = cast(t*, luaM_shrinkvector_(L, v, &(size), fs, sizeof(t))))

[[noreturn]] void luaM_toobig(lua_State* L);
void* luaM_realloc_(lua_State* L, void* block, size_t oldsize, size_t size);
void* luaM_saferealloc_(lua_State* L, void* block, size_t oldsize, size_t size);
void luaM_free_(lua_State* L, void* block, size_t osize);
// Gives every block of the block cache back to the allocator.
void luaM_flushblocks(global_State* g);
// Gives back what the block cache holds over its limit (after a sweep).
void luaM_trimblocks(global_State* g);
// Empties the block cache while the game heap logs allocations.
void luaM_checkblockcache(global_State* g);
void* luaM_growaux_(lua_State* L, void* block, int nelems, int* size, int size_elem, int limit, const char* what);
void* luaM_shrinkvector_(lua_State* L, void* block, int* nelem, int final_n, int size_elem);
void* luaM_malloc_(lua_State* L, size_t size, int tag);

// ---------------------------------------------------------------------------
// Numbers and formatting
#define MAXNUMBER2STR 44
#define LUAI_MAXSHORTLEN 40
#define luai_numidiv(L, a, b) ((void)L, l_floor(luai_numdiv(L, a, b)))
#define lisdigit(c) (((unsigned)(c) - '0') < 10u)
#define lisspace(c) ((c) == ' ' || ((unsigned)(c) - '\t') < 5u)
#define lisalpha(c) ((((unsigned)(c) | 0x20) - 'a') < 26u || (c) == '_')
#define lisalnum(c) (lisalpha(c) || lisdigit(c))
#define lisxdigit(c) (lisdigit(c) || (((unsigned)(c) | 0x20) - 'a') < 6u)
#define lisprint(c) ((unsigned)(c) - 32u < 95u)
#define lislalpha(c) lisalpha(c)
#define lislalnum(c) lisalnum(c)

int luaO_utf8esc(char* buff, unsigned long x);
int luaO_ceillog2(unsigned int x);
int luaO_rawarith(lua_State* L, int op, const TValue* p1, const TValue* p2, TValue* res);
void luaO_arith(lua_State* L, int op, const TValue* p1, const TValue* p2, StkId res);
size_t luaO_str2num(const char* s, TValue* o);
int luaO_hexavalue(int c);
void luaO_tostring(lua_State* L, TValue* obj);
int luaO_tostringbuff(const TValue* obj, char* buff);
int luaO_fmtfloat(lua_Number n, char* buff);
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* luaO_pushfstring(lua_State* L, const char* fmt, ...);
void luaO_chunkid(char* out, const char* source, size_t srclen);
lua_Number luaO_parsefloat(const char* s, const char** end);

#define tostringbuff luaO_tostringbuff

// ---------------------------------------------------------------------------
// Strings
#define MEMERRMSG "not enough memory"
#define sizelstring(l) (offsetof(TString, contents) + ((l) + 1) * sizeof(char))
#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))
#define isreserved(s) ((s)->tt == LUA_VSHRSTR && (s)->extra > 0)
#define eqshrstr(a, b) ((a) == (b))

unsigned int luaS_hash(const char* str, size_t l, unsigned int seed);
unsigned int luaS_hashlongstr(TString* ts);
int luaS_eqlngstr(TString* a, TString* b);
void luaS_resize(lua_State* L, int newsize);
void luaS_clearcache(global_State* g);
void luaS_init(lua_State* L);
void luaS_remove(lua_State* L, TString* ts);
Udata* luaS_newudata(lua_State* L, size_t s, int nuvalue);
TString* luaS_newlstr(lua_State* L, const char* str, size_t l);
TString* luaS_new(lua_State* L, const char* str);
TString* luaS_createlngstrobj(lua_State* L, size_t l);

// ---------------------------------------------------------------------------
// Tables
#define gnode(t, i) (&(t)->node[i])
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->u.next)
#define invalidateTMcache(t) ((t)->flags &= ~maskflags)
// Flag bit 6: the table has been made the metatable of a table.
#define BITTABLEMETA (1 << 6)
#define isdummy(t) ((t)->lastfree == NULL)
#define allocsizenode(t) (isdummy(t) ? 0 : sizenode(t))
#define limitequalsasize(t) (isrealasize(t) || ispow2((t)->alimit))
#define ispow2(x) (((x) & ((x)-1)) == 0)
#define nodefromval(v) cast(Node*, (v))

// The main position of an integer key in a table's hash part.
#define luaH_intnode(t, i) gnode(t, lmod(l_castS2U(i), sizenode(t)))
// The main position of a key known by its address (a table, function,
// userdata or thread): the address times a 64-bit odd constant, whose middle
// bits mix all the address's varying bits, so no division is needed.
#define luaH_pointernode(t, p) \
    gnode(t, lmod(cast_uint((cast(uint64_t, cast(size_t, p)) * UINT64_C(0x9E3779B97F4A7C15)) >> 32), sizenode(t)))
extern const TValue luaH_absentkey;
// The slot of a collectable key other than a string (compared by address),
// or the absent key.
static inline const TValue* luaH_getgcobj(Table* t, const TValue* key)
{
    Node* n = luaH_pointernode(t, gcvalue(key));
    for (;;) {
        if (keytt(n) == rawtt(key) && gcvalueraw(keyval(n)) == gcvalue(key)) return gval(n);
        int nx = gnext(n);
        if (nx == 0) return &luaH_absentkey;
        n += nx;
    }
}
const TValue* luaH_getint(Table* t, lua_Integer key);
void luaH_setint(lua_State* L, Table* t, lua_Integer key, TValue* value);
const TValue* luaH_getshortstr(Table* t, TString* key);
const TValue* luaH_getstr(Table* t, TString* key);
const TValue* luaH_get(Table* t, const TValue* key);
void luaH_newkey(lua_State* L, Table* t, const TValue* key, TValue* value);
void luaH_set(lua_State* L, Table* t, const TValue* key, TValue* value);
void luaH_finishset(lua_State* L, Table* t, const TValue* key, const TValue* slot, TValue* value);
Table* luaH_new(lua_State* L);
void luaH_resize(lua_State* L, Table* t, unsigned int nasize, unsigned int nhsize);
void luaH_resizearray(lua_State* L, Table* t, unsigned int nasize);
void luaH_free(lua_State* L, Table* t);
int luaH_next(lua_State* L, Table* t, StkId key);
// luaH_next without the error: -1 when the key is not in the table.
int luaH_nextknown(lua_State* L, Table* t, StkId key);
// The iterators of pairs and ipairs, type and math.sqrt, which the
// instruction loop runs inline.
int luaB_next(lua_State* L);
int luaB_type(lua_State* L);
int math_sqrt(lua_State* L);
int luaB_ipairsaux(lua_State* L);
lua_Unsigned luaH_getn(Table* t);
unsigned int luaH_realasize(const Table* t);
// The answers of luaH_getn that need no search, for the instruction loop:
// 1 with the border in *n (the length hint moved as luaH_getn moves it), or
// 0, nothing changed, when luaH_getn has to search.
static inline int luaH_getnquick(Table* t, unsigned int* n)
{
    unsigned int limit = t->alimit;
    if (limit > 0 && isempty(&t->array[limit - 1])) {
        // a border just below the limit: a stack that was popped
        if (limit < 2 || isempty(&t->array[limit - 2])) return 0;
        if ((!isrealasize(t) || ispow2(limit)) && !ispow2(limit - 1)) {
            t->alimit = limit - 1;
            setnorealasize(t);
        }
        *n = limit - 1;
        return 1;
    }
    // the limit present: a hint followed by an empty slot, or the whole
    // array part with no hash part to look further in
    if (limitequalsasize(t) ? !isdummy(t) : !isempty(&t->array[limit])) return 0;
    *n = limit;
    return 1;
}
// Set for good once, in any state, a table that is the metatable of a table
// holds the key "__eq": when the table is made a metatable (lua_setmetatable
// marks it with BITTABLEMETA) or when the key enters it later (luaH_newkey,
// the only way in). While it is clear no table has an __eq, so two different
// tables are unequal without a look at their headers, often not in the
// cache. Metatables of userdata (the game API's types) do not count.
extern std::atomic<bool> luaH_eqkeyseen;
extern const TValue luaH_absentkey;

// ---------------------------------------------------------------------------
// Metamethods
typedef enum {
    TM_INDEX,
    TM_NEWINDEX,
    TM_GC,
    TM_MODE,
    TM_LEN,
    TM_EQ,
    TM_ADD,
    TM_SUB,
    TM_MUL,
    TM_MOD,
    TM_POW,
    TM_DIV,
    TM_IDIV,
    TM_BAND,
    TM_BOR,
    TM_BXOR,
    TM_SHL,
    TM_SHR,
    TM_UNM,
    TM_BNOT,
    TM_LT,
    TM_LE,
    TM_CONCAT,
    TM_CALL,
    TM_CLOSE
} TMS;

#define maskflags (~(~0u << (TM_EQ + 1)))
static_assert((maskflags & (BITTABLEMETA | BITRAS)) == 0 && BITTABLEMETA != BITRAS, "table flag bits apart");
#define notm(tm) ttisnil(tm)
#define gfasttm(g, et, e) \
    ((et) == NULL ? NULL : ((et)->flags & (1u << (e))) ? NULL : luaT_gettm(et, e, (g)->tmname[e]))
#define fasttm(l, et, e) gfasttm(G(l), et, e)
#define ttypename(x) luaT_typenames_[(x) + 1]

extern const char* const luaT_typenames_[LUA_TOTALTYPES];
const char* luaT_objtypename(lua_State* L, const TValue* o);
const TValue* luaT_gettm(Table* events, TMS event, TString* ename);
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event);
void luaT_init(lua_State* L);
// The strings type() returns; after the lexer has fixed its reserved words.
void luaT_inittypenames(lua_State* L);
void luaT_callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, const TValue* p3);
void luaT_callTMres(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, StkId p3);
void luaT_trybinTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event);
void luaT_tryconcatTM(lua_State* L);
void luaT_trybinassocTM(lua_State* L, const TValue* p1, const TValue* p2, int inv, StkId res, TMS event);
void luaT_trybiniTM(lua_State* L, const TValue* p1, lua_Integer i2, int inv, StkId res, TMS event);
int luaT_callorderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event);
int luaT_callorderiTM(lua_State* L, const TValue* p1, int v2, int inv, int isfloat, TMS event);
void luaT_adjustvarargs(lua_State* L, int nfixparams, CallInfo* ci, const Proto* p);
void luaT_getvarargs(lua_State* L, CallInfo* ci, StkId where, int wanted);

// ---------------------------------------------------------------------------
// Closures and upvalues
#define sizeCclosure(n) (cast_int(offsetof(CClosure, upvalue)) + cast_int(sizeof(TValue)) * (n))
#define sizeLclosure(n) (cast_int(offsetof(LClosure, upvals)) + cast_int(sizeof(TValue*)) * (n))
#define isintwups(L) (L->twups != L)
#define MAXUPVAL 255
#define upisopen(up) ((up)->v != &(up)->u.value)
#define uplevel(up) (cast(StkId, (up)->v))
#define MAXMISS 10
#define CLOSEKTOP (-1)

Proto* luaF_newproto(lua_State* L);
CClosure* luaF_newCclosure(lua_State* L, int nupvals);
LClosure* luaF_newLclosure(lua_State* L, int nupvals);
void luaF_initupvals(lua_State* L, LClosure* cl);
UpVal* luaF_findupval(lua_State* L, StkId level);
void luaF_newtbcupval(lua_State* L, StkId level);
void luaF_closeupval(lua_State* L, StkId level);
StkId luaF_close(lua_State* L, StkId level, int status, int yy);
void luaF_unlinkupval(UpVal* uv);
void luaF_freeproto(lua_State* L, Proto* f);
// The size of a prototype's marked-instruction bits (one per instruction).
inline size_t luaF_markedpcsbytes(const Proto* f) { return (static_cast<size_t>(f->sizecode) + 7) / 8; }
const char* luaF_getlocalname(const Proto* func, int local_number, int pc);

// ---------------------------------------------------------------------------
// Collector
#define GCSpropagate 0
#define GCSenteratomic 1
#define GCSatomic 2
#define GCSswpallgc 3
#define GCSswpfinobj 4
#define GCSswptobefnz 5
#define GCSswpend 6
#define GCScallfin 7
#define GCSpause 8

#define issweepphase(g) (GCSswpallgc <= (g)->gcstate && (g)->gcstate <= GCSswpend)
#define keepinvariant(g) ((g)->gcstate <= GCSatomic)

#define resetbits(x, m) ((x) &= cast_byte(~(m)))
#define setbits(x, m) ((x) |= (m))
#define testbits(x, m) ((x) & (m))
#define bitmask(b) (1 << (b))
#define bit2mask(b1, b2) (bitmask(b1) | bitmask(b2))
#define l_setbit(x, b) setbits(x, bitmask(b))
#define resetbit(x, b) resetbits(x, bitmask(b))
#define testbit(x, b) testbits(x, bitmask(b))

#define WHITE0BIT 3
#define WHITE1BIT 4
#define BLACKBIT 5
#define FINALIZEDBIT 6
#define TESTBIT 7
#define WHITEBITS bit2mask(WHITE0BIT, WHITE1BIT)

#define iswhite(x) testbits((x)->marked, WHITEBITS)
#define isblack(x) testbit((x)->marked, BLACKBIT)
#define isgray(x) (!testbits((x)->marked, WHITEBITS | bitmask(BLACKBIT)))
#define tofinalize(x) testbit((x)->marked, FINALIZEDBIT)
#define otherwhite(g) ((g)->currentwhite ^ WHITEBITS)
#define isdeadm(ow, m) ((m) & (ow))
#define isdead(g, v) isdeadm(otherwhite(g), (v)->marked)
#define changewhite(x) ((x)->marked ^= WHITEBITS)
#define nw2black(x) check_exp(!iswhite(x), l_setbit((x)->marked, BLACKBIT))
#define luaC_white(g) cast_byte((g)->currentwhite& WHITEBITS)

#define G_NEW 0
#define G_SURVIVAL 1
#define G_OLD0 2
#define G_OLD1 3
#define G_OLD 4
#define G_TOUCHED1 5
#define G_TOUCHED2 6
#define AGEBITS 7
#define getage(o) ((o)->marked & AGEBITS)
#define setage(o, a) ((o)->marked = cast_byte(((o)->marked & (~AGEBITS)) | a))
#define isold(o) (getage(o) > G_SURVIVAL)
#define changeage(o, f, t) check_exp(getage(o) == (f), (o)->marked ^= ((f) ^ (t)))

#define LUAI_GCPAUSE 200
#define LUAI_GCMUL 100
#define LUAI_GCSTEPSIZE 13
#define LUAI_GENMAJORMUL 100
#define LUAI_GENMINORMUL 20
#define getgcparam(p) ((p)*4)
#define setgcparam(p, v) ((p) = (v) / 4)

#define GCSTPUSR 1
#define GCSTPGC 2
#define GCSTPCLS 4
#define gcrunning(g) ((g)->gcstp == 0)

#define luaC_condGC(L, pre, pos)         \
    {                                    \
        if (G(L)->GCdebt > 0) {          \
            pre;                         \
            luaC_step(L);                \
            pos;                         \
        }                                \
    }
#define luaC_checkGC(L) luaC_condGC(L, (void)0, (void)0)

#define luaC_barrier(L, p, v) \
    ((iscollectable(v) && isblack(p) && iswhite(gcvalue(v))) ? luaC_barrier_(L, obj2gco(p), gcvalue(v)) : cast_void(0))
#define luaC_barrierback(L, p, v) \
    ((iscollectable(v) && isblack(p) && iswhite(gcvalue(v))) ? luaC_barrierback_(L, p) : cast_void(0))
#define luaC_objbarrier(L, p, o) \
    ((isblack(p) && iswhite(o)) ? luaC_barrier_(L, obj2gco(p), obj2gco(o)) : cast_void(0))

void luaC_fix(lua_State* L, GCObject* o);
void luaC_freeallobjects(lua_State* L);
void luaC_step(lua_State* L);
void luaC_runtilstate(lua_State* L, int statesmask);
void luaC_fullgc(lua_State* L, int isemergency);
GCObject* luaC_newobj(lua_State* L, int tt, size_t sz);
void luaC_barrier_(lua_State* L, GCObject* o, GCObject* v);
void luaC_barrierback_(lua_State* L, GCObject* o);
void luaC_checkfinalizer(lua_State* L, GCObject* o, Table* mt);
void luaC_changemode(lua_State* L, int newmode);

// ---------------------------------------------------------------------------
// Calls, errors and the stack
#define luaD_checkstackaux(L, n, pre, pos)                                       \
    if (l_unlikely(L->stack_last - L->top <= (n))) {                             \
        pre;                                                                     \
        luaD_growstack(L, n, 1);                                                 \
        pos;                                                                     \
    }
#define luaD_checkstack(L, n) luaD_checkstackaux(L, n, (void)0, (void)0)
#define savestack(L, p) ((char*)(p) - (char*)L->stack)
#define restorestack(L, n) ((StkId)((char*)L->stack + (n)))
#define checkstackGCp(L, n, p) \
    luaD_checkstackaux(L, n, ptrdiff_t t__ = savestack(L, p); luaC_checkGC(L), p = restorestack(L, t__))
#define checkstackGC(L, fsize) luaD_checkstackaux(L, (fsize), luaC_checkGC(L), (void)0)
#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200)

typedef void (*Pfunc)(lua_State* L, void* ud);

// What a Lua error throws: unwinding runs RAII guards on the way out.
struct LuaError {
    int status;
};

struct lua_longjmp {
    struct lua_longjmp* previous;
    volatile int status;
};

void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
int luaD_protectedparser(lua_State* L, struct Zio* z, const char* name, const char* mode);
void luaD_hook(lua_State* L, int event, int line, int fTransfer, int nTransfer);
void luaD_hookcall(lua_State* L, CallInfo* ci);
int luaD_pretailcall(lua_State* L, CallInfo* ci, StkId func, int narg1, int delta);
CallInfo* luaD_precall(lua_State* L, StkId func, int nResults);
void luaD_call(lua_State* L, StkId func, int nResults);
void luaD_callnoyield(lua_State* L, StkId func, int nResults);
StkId luaD_tryfuncTM(lua_State* L, StkId func);
int luaD_closeprotected(lua_State* L, ptrdiff_t level, int status);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
void luaD_poscall(lua_State* L, CallInfo* ci, int nres);
int luaD_reallocstack(lua_State* L, int newsize, int raiseerror);
int luaD_growstack(lua_State* L, int n, int raiseerror);
void luaD_shrinkstack(lua_State* L);
void luaD_inctop(lua_State* L);
[[noreturn]] void luaD_throw(lua_State* L, int errcode);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);
int luaD_resume(lua_State* co, lua_State* from, int nargs, int* nresults);  // lua_resume, the lock held
// The resume of coroutine.resume (withtrue: a true before the results) and
// of a wrap function: the narg values on L's top go to co and what co
// yields or returns comes back, as lua_checkstack, lua_xmove, lua_resume,
// lua_checkstack and lua_xmove in turn would, the lock taken once for all.
// Returns the number of values put on L's top, or -1 with the error object.
int luaD_auxresume(lua_State* L, lua_State* co, int narg, int withtrue);

// State
#define luaE_exitCcall(L) ((L)->nCcalls--)
void luaE_setdebt(global_State* g, l_mem debt);
void luaE_freethread(lua_State* L, lua_State* L1);
CallInfo* luaE_extendCI(lua_State* L);
void luaE_freeCI(lua_State* L);
void luaE_shrinkCI(lua_State* L);
void luaE_checkcstack(lua_State* L);
void luaE_incCstack(lua_State* L);
void luaE_warning(lua_State* L, const char* msg, int tocont);
void luaE_warnerror(lua_State* L, const char* where);
int luaE_resetthread(lua_State* L, int status);
#define luaE_exitCcallnny(L) ((L)->nCcalls -= nyci)
#define next_ci(L) (L->ci->next ? L->ci->next : luaE_extendCI(L))

// ---------------------------------------------------------------------------
// Debug
#define pcRel(pc, p) (cast_int((pc) - (p)->code) - 1)
#define resethookcount(L) (L->hookcount = L->basehookcount)
#define ABSLINEINFO (-0x80)
#define MAXIWTHABS 128
#define ci_func(ci) (clLvalue(s2v((ci)->func)))

int luaG_getfuncline(const Proto* f, int pc);
const char* luaG_findlocal(lua_State* L, CallInfo* ci, int n, StkId* pos);
[[noreturn]] void luaG_typeerror(lua_State* L, const TValue* o, const char* opname);
[[noreturn]] void luaG_callerror(lua_State* L, const TValue* o);
[[noreturn]] void luaG_forerror(lua_State* L, const TValue* o, const char* what);
[[noreturn]] void luaG_concaterror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_opinterror(lua_State* L, const TValue* p1, const TValue* p2, const char* msg);
[[noreturn]] void luaG_tointerror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
const char* luaG_addinfo(lua_State* L, const char* msg, TString* src, int line);
[[noreturn]] void luaG_errormsg(lua_State* L);
int luaG_traceexec(lua_State* L, const Instruction* pc);
// The line marker's marking now in force (LUA_MASKMARKEDLINE).
extern unsigned luai_markedlinesgen;
// Whether a line of p is marked, asking the marker when p has not been
// asked in this marking.
int luaG_hasmarkedlines(lua_State* L, Proto* p);
// With line events on marked lines only, whether a call of p needs the
// hook machinery: the VM runs a function with no marked line like one
// without hooks.
inline int luaG_callneedshooks(lua_State* L, Proto* p)
{
    if (L->hookmask != LUA_MASKMARKEDLINE) return 1;
    if (p->markedlinesgen == luai_markedlinesgen) return p->markedpcs != NULL;
    return luaG_hasmarkedlines(L, p);
}
// And whether a return to the frame below ci does: a Lua frame that is
// returned to with its trap off has no marked line either.
inline int luaG_returnneedshooks(lua_State* L, CallInfo* ci)
{
    return L->hookmask != LUA_MASKMARKEDLINE || (ci->callstatus & CIST_FRESH) || ci->previous->u.l.trap;
}

// ---------------------------------------------------------------------------
// Virtual machine
typedef enum { F2Ieq, F2Ifloor, F2Iceil } F2Imod;
#define LUA_FLOORN2I F2Ieq
#define cvt2str(o) ttisnumber(o)
#define cvt2num(o) ttisstring(o)
#define tonumber(o, n) (ttisfloat(o) ? (*(n) = fltvalue(o), 1) : luaV_tonumber_(L, o, n))
#define tonumberns(o, n) \
    (ttisfloat(o) ? ((n) = fltvalue(o), 1) : (ttisinteger(o) ? ((n) = cast_num(ivalue(o)), 1) : 0))
#define tointeger(o, i) (l_likely(ttisinteger(o)) ? (*(i) = ivalue(o), 1) : luaV_tointeger(o, i, LUA_FLOORN2I))
#define tointegerns(o, i) (l_likely(ttisinteger(o)) ? (*(i) = ivalue(o), 1) : luaV_tointegerns(o, i, LUA_FLOORN2I))
#define luaV_rawequalobj(t1, t2) luaV_equalobj(NULL, t1, t2)

#define luaV_fastget(L, t, k, slot, f) \
    (!ttistable(t) ? (slot = NULL, 0) : (slot = f(hvalue(t), k), !isempty(slot)))
#define luaV_fastgeti(L, t, k, slot)                                                                          \
    (!ttistable(t) ? (slot = NULL, 0)                                                                         \
                   : (slot = (l_castS2U(k) - 1u < hvalue(t)->alimit) ? &hvalue(t)->array[k - 1]               \
                                                                    : luaH_getint(hvalue(t), k),             \
                      !isempty(slot)))
#define luaV_finishfastset(L, t, slot, v) \
    {                                     \
        setobj2t(L, cast(TValue*, slot), v); \
        luaC_barrierback(L, gcvalue(t), v); \
    }

int luaV_equalobj(lua_State* L, const TValue* t1, const TValue* t2);
int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r);
int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r);
int luaV_tonumber_(lua_State* L, const TValue* obj, lua_Number* n);
int luaV_tointeger(const TValue* obj, lua_Integer* p, F2Imod mode);
int luaV_tointegerns(const TValue* obj, lua_Integer* p, F2Imod mode);
int luaV_flttointeger(lua_Number n, lua_Integer* p, F2Imod mode);
void luaV_finishget(lua_State* L, const TValue* t, TValue* key, StkId val, const TValue* slot);
void luaV_finishset(lua_State* L, const TValue* t, TValue* key, TValue* val, const TValue* slot);
void luaV_finishOp(lua_State* L);
void luaV_execute(lua_State* L, CallInfo* ci);
void luaV_concat(lua_State* L, int total);
lua_Integer luaV_idiv(lua_State* L, lua_Integer x, lua_Integer y);
lua_Integer luaV_mod(lua_State* L, lua_Integer x, lua_Integer y);
lua_Number luaV_modf(lua_State* L, lua_Number x, lua_Number y);
lua_Integer luaV_shiftl(lua_Integer x, lua_Integer y);
void luaV_objlen(lua_State* L, StkId ra, const TValue* rb);
#define luaV_shiftr(x, y) luaV_shiftl(x, intop(-, 0, y))

// ---------------------------------------------------------------------------
// Buffered input stream
#define EOZ (-1)
typedef struct Zio ZIO;
#define zgetc(z) (((z)->n--) > 0 ? cast_uchar(*(z)->p++) : luaZ_fill(z))

typedef struct Mbuffer {
    char* buffer;
    size_t n;
    size_t buffsize;
} Mbuffer;

#define luaZ_initbuffer(L, buff) ((buff)->buffer = NULL, (buff)->buffsize = 0)
#define luaZ_buffer(buff) ((buff)->buffer)
#define luaZ_sizebuffer(buff) ((buff)->buffsize)
#define luaZ_bufflen(buff) ((buff)->n)
#define luaZ_buffremove(buff, i) ((buff)->n -= (i))
#define luaZ_resetbuffer(buff) ((buff)->n = 0)
#define luaZ_resizebuffer(L, buff, size) \
    ((buff)->buffer = luaM_reallocvchar(L, (buff)->buffer, (buff)->buffsize, size), (buff)->buffsize = size)
#define luaZ_freebuffer(L, buff) luaZ_resizebuffer(L, buff, 0)

struct Zio {
    size_t n;
    const char* p;
    lua_Reader reader;
    void* data;
    lua_State* L;
};

void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data);
size_t luaZ_read(ZIO* z, void* b, size_t n);
int luaZ_fill(ZIO* z);

// ---------------------------------------------------------------------------
// Compiler and chunks
struct Dyndata;
LClosure* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, struct Dyndata* dyd, const char* name, int firstchar);
void luaX_init(lua_State* L);
LClosure* luaU_undump(lua_State* L, ZIO* Z, const char* name);
int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip);

// The runtime's pending load error (set by the data-file loader while a
// chunk reader runs). Until that loader is linked in, both hooks are null and
// no load error is ever pending.
extern "C" {
typedef void (*lua_ClearLoadErrorHook)(void);
typedef const char* (*lua_GetLoadErrorHook)(void);
}
extern lua_ClearLoadErrorHook luai_clearLoadError;
extern lua_GetLoadErrorHook luai_getLoadError;

// Process-wide write function of print.
extern lua_WriteFunction luai_writefunction;

#endif
