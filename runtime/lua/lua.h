// The Lua C API of the runtime's interpreter (the 5.4 API with 32-bit
// numbers, plus this build's additions). C games and the bindings use it.
#ifndef QV_LUA_LUA_H
#define QV_LUA_LUA_H

#include <stdarg.h>
#include <stddef.h>

#include "luaconf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LUA_VERSION_MAJOR "5"
#define LUA_VERSION_MINOR "4"
#define LUA_VERSION_RELEASE "3"
#define LUA_VERSION_NUM 504
#define LUA_VERSION_RELEASE_NUM (LUA_VERSION_NUM * 100 + 3)
#define LUA_VERSION "Lua " LUA_VERSION_MAJOR "." LUA_VERSION_MINOR
#define LUA_RELEASE LUA_VERSION "." LUA_VERSION_RELEASE

#define LUA_SIGNATURE "\x1bLua"
#define LUA_MULTRET (-1)

#define LUA_REGISTRYINDEX (-LUAI_MAXSTACK - 1000)
#define lua_upvalueindex(i) (LUA_REGISTRYINDEX - (i))

#define LUA_OK 0
#define LUA_YIELD 1
#define LUA_ERRRUN 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRERR 5

typedef struct lua_State lua_State;

#define LUA_TNONE (-1)
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TSTRING 4
#define LUA_TTABLE 5
#define LUA_TFUNCTION 6
#define LUA_TUSERDATA 7
#define LUA_TTHREAD 8
#define LUA_NUMTYPES 9

#define LUA_MINSTACK 20

#define LUA_RIDX_MAINTHREAD 1
#define LUA_RIDX_GLOBALS 2
#define LUA_RIDX_LAST LUA_RIDX_GLOBALS

typedef LUA_NUMBER lua_Number;
typedef LUA_INTEGER lua_Integer;
typedef LUA_UNSIGNED lua_Unsigned;
typedef LUA_KCONTEXT lua_KContext;

typedef int (*lua_CFunction)(lua_State* L);
typedef int (*lua_KFunction)(lua_State* L, int status, lua_KContext ctx);
typedef const char* (*lua_Reader)(lua_State* L, void* ud, size_t* sz);
typedef int (*lua_Writer)(lua_State* L, const void* p, size_t sz, void* ud);
typedef void* (*lua_Alloc)(void* ud, void* ptr, size_t osize, size_t nsize);
typedef void (*lua_WarnFunction)(void* ud, const char* msg, int tocont);
// Where the base library's print writes (this build's addition).
typedef void (*lua_WriteFunction)(const char* bytes, size_t len);

// State manipulation
LUA_API lua_State*(lua_newstate)(lua_Alloc f, void* ud);
LUA_API void(lua_close)(lua_State* L);
LUA_API lua_State*(lua_newthread)(lua_State* L);
LUA_API int(lua_resetthread)(lua_State* L);
LUA_API lua_CFunction(lua_atpanic)(lua_State* L, lua_CFunction panicf);
LUA_API lua_Number(lua_version)(lua_State* L);

// Basic stack manipulation
LUA_API int(lua_absindex)(lua_State* L, int idx);
LUA_API int(lua_gettop)(lua_State* L);
LUA_API void(lua_settop)(lua_State* L, int idx);
LUA_API void(lua_pushvalue)(lua_State* L, int idx);
LUA_API void(lua_rotate)(lua_State* L, int idx, int n);
LUA_API void(lua_copy)(lua_State* L, int fromidx, int toidx);
LUA_API int(lua_checkstack)(lua_State* L, int n);
LUA_API void(lua_xmove)(lua_State* from, lua_State* to, int n);

// Access functions
LUA_API int(lua_isnumber)(lua_State* L, int idx);
LUA_API int(lua_isstring)(lua_State* L, int idx);
LUA_API int(lua_iscfunction)(lua_State* L, int idx);
LUA_API int(lua_isinteger)(lua_State* L, int idx);
LUA_API int(lua_isuserdata)(lua_State* L, int idx);
LUA_API int(lua_type)(lua_State* L, int idx);
LUA_API const char*(lua_typename)(lua_State* L, int tp);

LUA_API lua_Number(lua_tonumberx)(lua_State* L, int idx, int* isnum);
LUA_API lua_Integer(lua_tointegerx)(lua_State* L, int idx, int* isnum);
LUA_API int(lua_toboolean)(lua_State* L, int idx);
LUA_API const char*(lua_tolstring)(lua_State* L, int idx, size_t* len);
LUA_API lua_Unsigned(lua_rawlen)(lua_State* L, int idx);
LUA_API lua_CFunction(lua_tocfunction)(lua_State* L, int idx);
LUA_API void*(lua_touserdata)(lua_State* L, int idx);
LUA_API lua_State*(lua_tothread)(lua_State* L, int idx);
LUA_API const void*(lua_topointer)(lua_State* L, int idx);

// Comparison and arithmetic
#define LUA_OPADD 0
#define LUA_OPSUB 1
#define LUA_OPMUL 2
#define LUA_OPMOD 3
#define LUA_OPPOW 4
#define LUA_OPDIV 5
#define LUA_OPIDIV 6
#define LUA_OPBAND 7
#define LUA_OPBOR 8
#define LUA_OPBXOR 9
#define LUA_OPSHL 10
#define LUA_OPSHR 11
#define LUA_OPUNM 12
#define LUA_OPBNOT 13

LUA_API void(lua_arith)(lua_State* L, int op);

#define LUA_OPEQ 0
#define LUA_OPLT 1
#define LUA_OPLE 2

LUA_API int(lua_rawequal)(lua_State* L, int idx1, int idx2);
LUA_API int(lua_compare)(lua_State* L, int idx1, int idx2, int op);

// Push functions
LUA_API void(lua_pushnil)(lua_State* L);
LUA_API void(lua_pushnumber)(lua_State* L, lua_Number n);
LUA_API void(lua_pushinteger)(lua_State* L, lua_Integer n);
LUA_API const char*(lua_pushlstring)(lua_State* L, const char* s, size_t len);
LUA_API const char*(lua_pushstring)(lua_State* L, const char* s);
LUA_API const char*(lua_pushvfstring)(lua_State* L, const char* fmt, va_list argp);
LUA_API const char*(lua_pushfstring)(lua_State* L, const char* fmt, ...);
LUA_API void(lua_pushcclosure)(lua_State* L, lua_CFunction fn, int n);
LUA_API void(lua_pushboolean)(lua_State* L, int b);
LUA_API void(lua_pushlightuserdata)(lua_State* L, void* p);
LUA_API int(lua_pushthread)(lua_State* L);

// Get functions
LUA_API int(lua_getglobal)(lua_State* L, const char* name);
LUA_API int(lua_gettable)(lua_State* L, int idx);
LUA_API int(lua_getfield)(lua_State* L, int idx, const char* k);
LUA_API int(lua_geti)(lua_State* L, int idx, lua_Integer n);
LUA_API int(lua_rawget)(lua_State* L, int idx);
LUA_API int(lua_rawgeti)(lua_State* L, int idx, lua_Integer n);
LUA_API int(lua_rawgetp)(lua_State* L, int idx, const void* p);
LUA_API void(lua_createtable)(lua_State* L, int narr, int nrec);
LUA_API void*(lua_newuserdatauv)(lua_State* L, size_t sz, int nuvalue);
LUA_API int(lua_getmetatable)(lua_State* L, int objindex);
LUA_API int(lua_getiuservalue)(lua_State* L, int idx, int n);

// Set functions
LUA_API void(lua_setglobal)(lua_State* L, const char* name);
LUA_API void(lua_settable)(lua_State* L, int idx);
LUA_API void(lua_setfield)(lua_State* L, int idx, const char* k);
LUA_API void(lua_seti)(lua_State* L, int idx, lua_Integer n);
LUA_API void(lua_rawset)(lua_State* L, int idx);
LUA_API void(lua_rawseti)(lua_State* L, int idx, lua_Integer n);
LUA_API void(lua_rawsetp)(lua_State* L, int idx, const void* p);
LUA_API int(lua_setmetatable)(lua_State* L, int objindex);
LUA_API int(lua_setiuservalue)(lua_State* L, int idx, int n);

// Load and call
LUA_API void(lua_callk)(lua_State* L, int nargs, int nresults, lua_KContext ctx, lua_KFunction k);
#define lua_call(L, n, r) lua_callk(L, (n), (r), 0, NULL)
LUA_API int(lua_pcallk)(lua_State* L, int nargs, int nresults, int errfunc, lua_KContext ctx, lua_KFunction k);
#define lua_pcall(L, n, r, f) lua_pcallk(L, (n), (r), (f), 0, NULL)
LUA_API int(lua_load)(lua_State* L, lua_Reader reader, void* dt, const char* chunkname, const char* mode);
LUA_API int(lua_dump)(lua_State* L, lua_Writer writer, void* data, int strip);

// Coroutines
LUA_API int(lua_yieldk)(lua_State* L, int nresults, lua_KContext ctx, lua_KFunction k);
LUA_API int(lua_resume)(lua_State* L, lua_State* from, int narg, int* nres);
LUA_API int(lua_status)(lua_State* L);
LUA_API int(lua_isyieldable)(lua_State* L);
#define lua_yield(L, n) lua_yieldk(L, (n), 0, NULL)

// Warnings
LUA_API void(lua_setwarnf)(lua_State* L, lua_WarnFunction f, void* ud);
LUA_API void(lua_warning)(lua_State* L, const char* msg, int tocont);

// Garbage collection
#define LUA_GCSTOP 0
#define LUA_GCRESTART 1
#define LUA_GCCOLLECT 2
#define LUA_GCCOUNT 3
#define LUA_GCCOUNTB 4
#define LUA_GCSTEP 5
#define LUA_GCSETPAUSE 6
#define LUA_GCSETSTEPMUL 7
#define LUA_GCISRUNNING 9
#define LUA_GCGEN 10
#define LUA_GCINC 11

LUA_API int(lua_gc)(lua_State* L, int what, ...);

// Miscellaneous
LUA_API int(lua_error)(lua_State* L);
LUA_API int(lua_next)(lua_State* L, int idx);
LUA_API void(lua_concat)(lua_State* L, int n);
LUA_API void(lua_len)(lua_State* L, int idx);
LUA_API size_t(lua_stringtonumber)(lua_State* L, const char* s);
LUA_API lua_Alloc(lua_getallocf)(lua_State* L, void** ud);
LUA_API void(lua_setallocf)(lua_State* L, lua_Alloc f, void* ud);
LUA_API void(lua_toclose)(lua_State* L, int idx);
LUA_API void(lua_closeslot)(lua_State* L, int idx);

// This build's additions
LUA_API void(lua_seterrfunc)(lua_State* L, int idx);
LUA_API void(lua_createcopytable)(lua_State* L, int idx);
LUA_API void(lua_gettablesize)(lua_State* L, int idx, int* arraysize, int* hashsize);
LUA_API void(lua_setWriteFunction)(lua_WriteFunction f);

// The runtime's per-frame collection: runs bounded collector steps, each
// under the host lock, while test() returns non-zero and the cycle is not
// finished. test is called without the lock.
typedef int (*lua_StepCondition)(void);
LUA_API void(luaC_stepwhile)(lua_State* L, lua_StepCondition test);
// The game heap's collect-and-retry: a full collection without finalizers
// and without shrinking stacks or the string table. Returns 1 when it ran,
// 0 when the state cannot collect now (being built, or inside a step).
LUA_API int(luaC_emergencyCollect)(lua_State* L);
// Non-zero while a collector step of the allocation-driven collector runs.
LUA_API int(lua_gcinstep)(lua_State* L);
// Takes and gives back the host lock the way the C API does, so that a
// running VM hands it over between two instructions.
LUA_API void(lua_hostlock)(void);
LUA_API void(lua_hostunlock)(void);
// Gives up every hold the calling thread has on the host lock, for a long
// wait on another thread (a game held by the debugger inside a C function),
// and takes them back. lua_hostrelease returns what lua_hostretake needs.
LUA_API int(lua_hostrelease)(void);
LUA_API void(lua_hostretake)(int held);
// The runtime's pending load error, set by the data-file loader while a
// chunk reader runs: clear is called before a chunk is read, get after a
// text chunk parsed (non-null text: the load fails with it).
LUA_API void(lua_setloaderrorhooks)(void (*clear)(void), const char* (*get)(void));

// The game heap's hooks into the interpreter. The collect hook runs one
// emergency collection (no finalizers, no shrinking of stacks or the string
// table) unless the state is being built or a collector step is running;
// non-zero when it collected. The frame hook describes one level of the
// state's call stack for the allocation log; the texts stay valid until the
// next call on the same thread. lua_installHeapHooks hands both to the game
// heap (the runtime calls it; nothing here does at start-up).
typedef struct lua_HeapFrameInfo {
    const char* source;
    const char* name;
    const char* namewhat;
    int32_t currentline;
} lua_HeapFrameInfo;
LUA_API int(lua_heapCollectHook)(lua_State* L);
LUA_API int(lua_heapFrameHook)(lua_State* L, int level, lua_HeapFrameInfo* info);
LUA_API void(lua_installHeapHooks)(void);

// Instructions executed, counted in unsigned arithmetic; the host zeroes it
// every frame.
extern int32_t lua_opcount;

// Useful macros
#define lua_getextraspace(L) ((void*)((char*)(L) - LUA_EXTRASPACE))
#define lua_tonumber(L, i) lua_tonumberx(L, (i), NULL)
#define lua_tointeger(L, i) lua_tointegerx(L, (i), NULL)
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_newtable(L) lua_createtable(L, 0, 0)
#define lua_register(L, n, f) (lua_pushcfunction(L, (f)), lua_setglobal(L, (n)))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)
#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= 0)
#define lua_pushliteral(L, s) lua_pushstring(L, "" s)
#define lua_pushglobaltable(L) ((void)lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS))
#define lua_tostring(L, i) lua_tolstring(L, (i), NULL)
#define lua_insert(L, idx) lua_rotate(L, (idx), 1)
#define lua_remove(L, idx) (lua_rotate(L, (idx), -1), lua_pop(L, 1))
#define lua_replace(L, idx) (lua_copy(L, -1, (idx)), lua_pop(L, 1))
#define lua_newuserdata(L, s) lua_newuserdatauv(L, s, 1)
#define lua_getuservalue(L, idx) lua_getiuservalue(L, idx, 1)
#define lua_setuservalue(L, idx) lua_setiuservalue(L, idx, 1)

// Debug API
#define LUA_HOOKCALL 0
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILCALL 4

#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)
// Line events only on marked lines (see lua_setlinemarker): a function with
// no marked line runs without a trap, at full speed, and a function with
// one pays a bit test per instruction and calls the hook only on those
// lines. LUA_MASKLINE, when also set, gives every line as usual.
#define LUA_MASKMARKEDLINE (1 << 4)

typedef struct lua_Debug lua_Debug;
typedef void (*lua_Hook)(lua_State* L, lua_Debug* ar);

LUA_API int(lua_getstack)(lua_State* L, int level, lua_Debug* ar);
LUA_API int(lua_getinfo)(lua_State* L, const char* what, lua_Debug* ar);
LUA_API const char*(lua_getlocal)(lua_State* L, const lua_Debug* ar, int n);
LUA_API const char*(lua_setlocal)(lua_State* L, const lua_Debug* ar, int n);
LUA_API const char*(lua_getupvalue)(lua_State* L, int funcindex, int n);
LUA_API const char*(lua_setupvalue)(lua_State* L, int funcindex, int n);
LUA_API void*(lua_upvalueid)(lua_State* L, int fidx, int n);
LUA_API void(lua_upvaluejoin)(lua_State* L, int fidx1, int n1, int fidx2, int n2);
LUA_API void(lua_sethook)(lua_State* L, lua_Hook func, int mask, int count);
// Sets the hook on every live thread of L's state at once (the main thread
// and each coroutine, suspended ones included), under the host lock: from
// another OS thread it waits until the running VM hands the lock over
// between two instructions, and that VM looks at the new hook before its
// next instruction.
LUA_API void(lua_sethookall)(lua_State* L, lua_Hook func, int mask, int count);
// Says which lines are marked, for LUA_MASKMARKEDLINE: whether the chunk
// named `source` has a marked line from `first` to `last` (both included).
// One marker for the process: it lasts across states. It is asked once per
// function prototype and marking (lua_marklineschanged), inside the
// interpreter with the host lock held, on whichever thread runs the
// function, so it may take no lock that is ever held while the host lock
// is waited for.
typedef int (*lua_LineMarker)(void* ud, const char* source, int first, int last);
LUA_API void(lua_setlinemarker)(lua_LineMarker marker, void* ud);
// The marked lines changed: every prototype asks the marker again when it
// runs next, the activations running now (on every thread of L's state,
// suspended ones too) at their next instruction. L may be null (no state).
LUA_API void(lua_marklineschanged)(lua_State* L);
LUA_API lua_Hook(lua_gethook)(lua_State* L);
LUA_API int(lua_gethookmask)(lua_State* L);
LUA_API int(lua_gethookcount)(lua_State* L);
LUA_API int(lua_setcstacklimit)(lua_State* L, unsigned int limit);

struct CallInfo;

struct lua_Debug {
    int event;
    const char* name;
    const char* namewhat;
    const char* what;
    const char* source;
    size_t srclen;
    int currentline;
    int linedefined;
    int lastlinedefined;
    unsigned char nups;
    unsigned char nparams;
    char isvararg;
    char istailcall;
    unsigned short ftransfer;
    unsigned short ntransfer;
    char short_src[LUA_IDSIZE];
    struct CallInfo* i_ci;
};

#ifdef __cplusplus
}
#endif

#endif
