// The standard libraries this build opens for games.
#ifndef QV_LUA_LUALIB_H
#define QV_LUA_LUALIB_H

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares openers for the base and coroutine libraries and luaL_openlibs to open libraries in one
// call; table, string, utf8, math and debug get only a name here.
#define LUA_VERSUFFIX "_" LUA_VERSION_MAJOR "_" LUA_VERSION_MINOR

LUAMOD_API int(luaopen_base)(lua_State* L);
#define LUA_COLIBNAME "coroutine"
LUAMOD_API int(luaopen_coroutine)(lua_State* L);
#define LUA_TABLIBNAME "table"
#define LUA_STRLIBNAME "string"
#define LUA_UTF8LIBNAME "utf8"
#define LUA_MATHLIBNAME "math"
#define LUA_DBLIBNAME "debug"

LUALIB_API void(luaL_openlibs)(lua_State* L);

#ifdef __cplusplus
}
#endif

#endif
