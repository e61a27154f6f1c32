// The `debug` library games get: only getinfo and traceback. Hooks, locals,
// upvalues, metatables, user values and the registry stay out of reach.
#include <limits.h>
#include <string.h>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

extern "C" int luaopen_debug(lua_State* L);

namespace {

// A leading thread argument selects the state to inspect; *arg is the
// number of arguments it took (0 or 1).
lua_State* targetThread(lua_State* L, int* arg)
{
    if (lua_isthread(L, 1)) {
        *arg = 1;
        return lua_tothread(L, 1);
    }
    *arg = 0;
    return L;
}

// A stack level argument as the int the debug interface takes. Levels below
// 0 name no frame, and neither does any level past the deepest frame, so
// clamping keeps every answer while the traceback's arithmetic on the level
// (it counts past the last frame and subtracts levels) stays in range.
int levelArgument(lua_Integer level)
{
    const lua_Integer kLowest = -1, kHighest = INT_MAX / 2;
    if (level < kLowest) return int(kLowest);
    if (level > kHighest) return int(kHighest);
    return int(level);
}

void setString(lua_State* L, const char* key, const char* value)
{
    lua_pushstring(L, value);
    lua_setfield(L, -2, key);
}

void setInteger(lua_State* L, const char* key, int value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void setBoolean(lua_State* L, const char* key, int value)
{
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

// Moves the value lua_getinfo left on L1 into the result table on L.
void takeStackValue(lua_State* L, lua_State* L1, const char* key)
{
    if (L == L1)
        lua_rotate(L, -2, 1);  // value below the table
    else
        lua_xmove(L1, L, 1);
    lua_setfield(L, -2, key);
}

int db_getinfo(lua_State* L)
{
    lua_Debug ar;
    int arg;
    lua_State* L1 = targetThread(L, &arg);
    const char* options = luaL_optstring(L, arg + 2, "flnSrtu");
    if (L != L1 && !lua_checkstack(L1, 3)) return luaL_error(L, "stack overflow");
    luaL_argcheck(L, options[0] != '>', arg + 2, "invalid option '>'");
    if (lua_isfunction(L, arg + 1)) {
        options = lua_pushfstring(L, ">%s", options);
        lua_pushvalue(L, arg + 1);
        lua_xmove(L, L1, 1);
    } else if (!lua_getstack(L1, levelArgument(luaL_checkinteger(L, arg + 1)), &ar)) {
        luaL_pushfail(L);  // no such level
        return 1;
    }
    if (!lua_getinfo(L1, options, &ar)) return luaL_argerror(L, arg + 2, "invalid option");
    lua_newtable(L);
    if (strchr(options, 'S')) {
        lua_pushlstring(L, ar.source, ar.srclen);
        lua_setfield(L, -2, "source");
        setString(L, "short_src", ar.short_src);
        setInteger(L, "linedefined", ar.linedefined);
        setInteger(L, "lastlinedefined", ar.lastlinedefined);
        setString(L, "what", ar.what);
    }
    if (strchr(options, 'l')) setInteger(L, "currentline", ar.currentline);
    if (strchr(options, 'u')) {
        setInteger(L, "nups", ar.nups);
        setInteger(L, "nparams", ar.nparams);
        setBoolean(L, "isvararg", ar.isvararg);
    }
    if (strchr(options, 'n')) {
        setString(L, "name", ar.name);
        setString(L, "namewhat", ar.namewhat);
    }
    if (strchr(options, 'r')) {
        setInteger(L, "ftransfer", ar.ftransfer);
        setInteger(L, "ntransfer", ar.ntransfer);
    }
    if (strchr(options, 't')) setBoolean(L, "istailcall", ar.istailcall);
    // lua_getinfo pushed the function ('f') first, then the lines ('L').
    if (strchr(options, 'L')) takeStackValue(L, L1, "activelines");
    if (strchr(options, 'f')) takeStackValue(L, L1, "func");
    return 1;
}

int db_traceback(lua_State* L)
{
    int arg;
    lua_State* L1 = targetThread(L, &arg);
    const char* msg = lua_tostring(L, arg + 1);
    if (msg == nullptr && !lua_isnoneornil(L, arg + 1)) {
        lua_pushvalue(L, arg + 1);  // not a message: returned as it is
    } else {
        int level = levelArgument(luaL_optinteger(L, arg + 2, L == L1 ? 1 : 0));
        luaL_traceback(L, L1, msg, level);
    }
    return 1;
}

const luaL_Reg debugFunctions[] = {
    {"getinfo", db_getinfo, 0},
    {"traceback", db_traceback, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" int luaopen_debug(lua_State* L)
{
    luaL_newlib(L, debugFunctions);
    return 1;
}
