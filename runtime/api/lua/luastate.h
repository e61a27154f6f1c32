// The game's Lua state and the quorvane table.
#ifndef QV_API_LUA_LUASTATE_H
#define QV_API_LUA_LUASTATE_H

#include <stdint.h>

#include "lua/lua.h"

#ifdef __cplusplus
extern "C" {
#endif

// Whether print ends its line with a newline (starts at 1).
extern uint8_t printNewline;

void tx_lua_glue_init(lua_State* L);
// Pushes the metadata table of the file, or nil when it cannot be read.
void lua_loadMetadataTable(lua_State* L, const char* path);
void lua_loadSDKInfoTable(lua_State* L);
void addCommandLineArgs(lua_State* L);
// Makes the life cycle call this interpreter (lua_init does it too).
void tx_installInterpreterHooks(void);

#ifdef __cplusplus
}
#endif

#endif
