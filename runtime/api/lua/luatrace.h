// The text the sampling profiler reads about the running Lua game: a
// status line and one line per active call frame, innermost first.
#ifndef QV_API_LUA_LUATRACE_H
#define QV_API_LUA_LUATRACE_H

#include "lua/lua.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller holds the Lua lock. The text lives in a static 512-byte buffer.
const char* traceLuaStack(lua_State* L);
// A newline, then the frame lines in the short form; the end of the text.
char* writeLuaStack(lua_State* L, char* position, char* end);
void printLuaStack(lua_State* L);

#ifdef __cplusplus
}
#endif

#endif
