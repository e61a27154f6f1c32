// Calls the life cycle and game loading make into modules that are not part
// of this library yet: the Lua interpreter's C API and a few services of the
// access-control and localisation modules. Each slot is
// null until its module installs it; a null slot is skipped (what the life
// cycle does then is noted at each call site). The slots have the shapes of
// the functions they stand for, so installing them is a plain copy.
#ifndef QV_API_LIFECYCLE_HOOKS_H
#define QV_API_LIFECYCLE_HOOKS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;
struct lua_Debug;

typedef int (*QVLuaCFunction)(struct lua_State* L);
typedef void (*QVLuaHook)(struct lua_State* L, struct lua_Debug* ar);
typedef void (*QVLuaWarnFunction)(void* ud, const char* msg, int tocont);

// The interpreter's C API as the life cycle uses it (integers are 32-bit).
typedef struct QVLuaHooks {
    int (*gettop)(struct lua_State* L);
    void (*settop)(struct lua_State* L, int idx);
    int (*type)(struct lua_State* L, int idx);  // 4 is a string
    const char* (*tolstring)(struct lua_State* L, int idx, size_t* len);
    void* (*touserdata)(struct lua_State* L, int idx);
    int32_t (*tointegerx)(struct lua_State* L, int idx, int* isnum);
    void (*pushnil)(struct lua_State* L);
    void (*pushinteger)(struct lua_State* L, int32_t n);
    const char* (*pushstring)(struct lua_State* L, const char* s);
    void (*pushlightuserdata)(struct lua_State* L, void* p);
    void (*pushcclosure)(struct lua_State* L, QVLuaCFunction fn, int n);
    void (*rotate)(struct lua_State* L, int idx, int n);
    int (*pcallk)(struct lua_State* L, int nargs, int nresults, int errfunc, intptr_t ctx, void* k);
    struct lua_State* (*newthread)(struct lua_State* L);
    void (*xmove)(struct lua_State* from, struct lua_State* to, int n);
    // The thread's standing message handler (this build's addition).
    void (*seterrfunc)(struct lua_State* L, int idx);
    int (*resetthread)(struct lua_State* L);
    QVLuaHook (*gethook)(struct lua_State* L);
    int (*gethookmask)(struct lua_State* L);
    int (*gethookcount)(struct lua_State* L);
    void (*sethook)(struct lua_State* L, QVLuaHook f, int mask, int count);
    // The state's warning function and its userdata (kept across a reload).
    QVLuaWarnFunction (*getwarnf)(struct lua_State* L, void** ud);
    void (*setwarnf)(struct lua_State* L, QVLuaWarnFunction f, void* ud);
    // luaL_unref on the registry.
    void (*unref)(struct lua_State* L, int ref);
    // Collector steps while test() answers non-zero.
    void (*stepwhile)(struct lua_State* L, int (*test)(void));
} QVLuaHooks;

// Installs a copy of the table (null clears every slot).
void qv_setLuaHooks(const QVLuaHooks* hooks);
const QVLuaHooks* qv_getLuaHooks(void);

#ifdef __cplusplus
}
#endif

#endif
