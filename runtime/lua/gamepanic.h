// The game's handler of a Lua error that no protected call catches. Lua
// would abort the process there; this handler records the error, marks the
// game's state as stopped for good and leaves by throwing LuaGamePanic,
// which the runtime's game loop catches. The state is never used again
// (its memory goes with the game heap's reset).
#ifndef QV_LUA_GAMEPANIC_H
#define QV_LUA_GAMEPANIC_H

#include "lua.h"

struct LuaGamePanic {
    lua_State* mainthread;  // the state that stopped
};

extern "C" {
// Install with lua_atpanic(L, lua_gamepanic) where the game's state is made.
int lua_gamepanic(lua_State* L);
// The recorded error text of the last panic, or null.
const char* lua_gamepanicmessage(void);
// Non-zero when the state whose main thread is L stopped through
// lua_gamepanic (compares the pointer only).
int lua_gamepanicked(lua_State* L);
// Forgets the last panic (a new game starts).
void lua_cleargamepanic(void);
}

#endif
