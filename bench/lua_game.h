// A fresh game Lua state on the headless runtime for the Lua benchmarks.
#ifndef QV_BENCH_LUA_GAME_H
#define QV_BENCH_LUA_GAME_H

#include "api/gameapi.h"
#include "base/globals.h"
#include "gfx/framebuffer.h"
#include "lua/lua.h"
#include "platform_double.h"
#include "seams_double.h"
#include "system/gameload.h"
#include "system/quorvane.h"

namespace qvbench {

// The game state (also in L), or null when it cannot be made.
inline lua_State* startLuaGame()
{
    qvtest::resetPlatform();
    qvtest::resetSeams();
    LCD_init();
    qv_loadQVX(nullptr, nullptr);
    qvxversion = 30100;
    char* error = nullptr;
    L = lua_init(&error);
    if (L == nullptr) return nullptr;
    gameHasLua = 1;
    return L;
}

}  // namespace qvbench

#endif
