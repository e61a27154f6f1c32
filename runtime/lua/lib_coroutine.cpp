// The Lua `coroutine` library: create, resume, running, status, wrap,
// yield, isyieldable and close over the C API's threads.
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

namespace {

enum CoStatus { kRunning, kDead, kSuspended, kNormal };
const char* const statusNames[] = {"running", "dead", "suspended", "normal"};

lua_State* checkCoroutine(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co, 1, "coroutine");
    return co;
}

// Resumes co with narg values from L's top. On success moves the results
// to L and returns their count; on failure leaves the error object on L and
// returns -1.
int resumeWith(lua_State* L, lua_State* co, int narg)
{
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    lua_xmove(L, co, narg);
    int nres = 0;
    int status = lua_resume(co, L, narg, &nres);
    if (status == LUA_OK || status == LUA_YIELD) {
        if (!lua_checkstack(L, nres + 1)) {
            lua_pop(co, nres);
            lua_pushliteral(L, "too many results to resume");
            return -1;
        }
        lua_xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1);  // the error object
    return -1;
}

int cor_create(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    return 1;
}

int cor_resume(lua_State* L)
{
    lua_State* co = checkCoroutine(L);
    int r = resumeWith(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(r + 1));
    return r + 1;
}

int wrapCall(lua_State* L)
{
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = resumeWith(L, co, lua_gettop(L));
    if (r >= 0) return r;
    int status = lua_status(co);
    if (status != LUA_OK && status != LUA_YIELD) {
        // The coroutine died: close its pending variables; the error that
        // reset reports is the one to raise.
        status = lua_resetthread(co);
        lua_xmove(co, L, 1);
    }
    if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int cor_wrap(lua_State* L)
{
    cor_create(L);
    lua_pushcclosure(L, wrapCall, 1);
    return 1;
}

int cor_yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

CoStatus statusOf(lua_State* L, lua_State* co)
{
    if (L == co) return kRunning;
    switch (lua_status(co)) {
    case LUA_YIELD: return kSuspended;
    case LUA_OK: {
        lua_Debug ar;
        if (lua_getstack(co, 0, &ar)) return kNormal;  // it resumed another one
        return lua_gettop(co) == 0 ? kDead : kSuspended;  // finished, or not started yet
    }
    default: return kDead;  // ended with an error
    }
}

int cor_status(lua_State* L)
{
    lua_State* co = checkCoroutine(L);
    lua_pushstring(L, statusNames[statusOf(L, co)]);
    return 1;
}

int cor_running(lua_State* L)
{
    int isMain = lua_pushthread(L);
    lua_pushboolean(L, isMain);
    return 2;
}

int cor_isyieldable(lua_State* L)
{
    lua_State* co = lua_isnone(L, 1) ? L : checkCoroutine(L);
    lua_pushboolean(L, lua_isyieldable(co));
    return 1;
}

int cor_close(lua_State* L)
{
    lua_State* co = checkCoroutine(L);
    CoStatus status = statusOf(L, co);
    if (status != kDead && status != kSuspended)
        return luaL_error(L, "cannot close a %s coroutine", statusNames[status]);
    if (lua_resetthread(co) == LUA_OK) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_xmove(co, L, 1);
    return 2;
}

const luaL_Reg coroutineFunctions[] = {
    {"create", cor_create, 0},   {"resume", cor_resume, 0}, {"running", cor_running, 0},
    {"status", cor_status, 0},   {"wrap", cor_wrap, 0},     {"yield", cor_yield, 0},
    {"isyieldable", cor_isyieldable, 0}, {"close", cor_close, 0}, {nullptr, nullptr, 0},
};

}  // namespace

extern "C" int luaopen_coroutine(lua_State* L)
{
    luaL_newlib(L, coroutineFunctions);
    return 1;
}
