// The library set of a game's Lua state: base, coroutine, table, string,
// math, utf8 and debug. There is no package, io or os library, so games
// reach neither files nor the host through the standard libraries.
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

extern "C" {
int luaopen_table(lua_State* L);
int luaopen_string(lua_State* L);
int luaopen_math(lua_State* L);
int luaopen_utf8(lua_State* L);
int luaopen_debug(lua_State* L);
}

namespace {

struct Library {
    const char* name;
    lua_CFunction open;
};

const Library standardLibraries[] = {
    {LUA_GNAME, luaopen_base},         {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
    {LUA_STRLIBNAME, luaopen_string},  {LUA_MATHLIBNAME, luaopen_math},    {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_DBLIBNAME, luaopen_debug},
};

}  // namespace

extern "C" void luaL_openlibs(lua_State* L)
{
    for (const Library& lib : standardLibraries) {
        luaL_requiref(L, lib.name, lib.open, 1);
        lua_pop(L, 1);
    }
}
