// The binding modules tx_lua_glue_init registers, in its order, the
// quorvane top-level function list, and the makers of the asset objects the
// compiled game file carries.
#ifndef QV_API_LUA_MODULES_H
#define QV_API_LUA_MODULES_H

#include "lua/lauxlib.h"
#include "lua/lua.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDBitmap;
struct LCDBitmapTable;
struct LCDFont;
struct AudioSample;
struct LuaObject;

// The quorvane table's functions (null-name terminated).
const luaL_Reg* tx_quorvaneFunctions(void);

void tx_registerGraphics(lua_State* L);
void tx_registerVideo(lua_State* L);
void tx_registerGeometry(lua_State* L);
void tx_registerMenu(lua_State* L);
void tx_registerSprite(lua_State* L);
void tx_registerFilesystem(lua_State* L);
void tx_registerSound(lua_State* L);
void tx_registerDatastore(lua_State* L);
void tx_registerScoreboards(lua_State* L);
void tx_registerPathfinder(lua_State* L);
void tx_registerVESK(lua_State* L);
void tx_registerNetwork(lua_State* L);

// Each pushes the Lua object that owns the block (the block was allocated
// on the game heap by the loader); size is the block's byte size.
struct LuaObject* newBitmapUserdata(lua_State* L, struct LCDBitmap* bitmap, int size);
struct LuaObject* newBitmapTableUserdata(lua_State* L, struct LCDBitmapTable* table, int size);
struct LuaObject* newFontUserdata(lua_State* L, struct LCDFont* font, int size);
void newSampleUserdata(lua_State* L, struct AudioSample* sample, int size);

// The host's debug drawing colour (red, green, blue, alpha).
extern float debugDrawColor[4];
void tx_setClearConsoleFunction(void (*function)(void));

#ifdef __cplusplus
}
#endif

#endif
