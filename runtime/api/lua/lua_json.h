// The Lua `json` library: json.decode, json.decodeFile, json.encode,
// json.encodePretty, json.encodeToFile and json.null, and the two file
// functions the game layer's datastore and saved globals use.
#ifndef QV_API_LUA_LUA_JSON_H
#define QV_API_LUA_LUA_JSON_H

#include "lua/lua.h"
#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the library as the global `json` (recorded in "_LOADED").
void registerJSON(lua_State* L);
// The opener itself (pushes the library table).
int luaopen_json(lua_State* L);

// Decodes the file from its current position, skipping a UTF-8 byte-order
// mark. 1 with the value pushed; 0 with an error text in *error (game heap,
// the caller frees it; null when the reader gave no text).
int json_decodeFile(lua_State* L, SDFileHandle* file, char** error);

// Encodes the value on the stack top into the file and pops it; pretty
// non-zero indents the output.
void json_encodeToFile(lua_State* L, SDFileHandle* file, int pretty);

#ifdef __cplusplus
}
#endif

#endif
