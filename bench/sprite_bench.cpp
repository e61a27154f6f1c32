// The per-call cost of the two sprite methods games call most, measured in
// a game's Lua state against a plain C function taking the same arguments
// and giving the same results, reached the same way (a method of the sprite
// class called on the same listed sprite with a collide rect). Targets:
// getPosition at most 2x the plain call, moveTo at most 4x (it also
// mirrors four fields into the sprite's table and moves its collision
// item). Each sample runs a Lua loop of kCalls calls; the loop itself is
// part of both sides, as it is of a game's own code.
#include <benchmark/benchmark.h>

#include <string>

#include "api/gameapi.h"
#include "api/lua/sprite.h"
#include "base/globals.h"
#include "gfx/framebuffer.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua_game.h"
#include "paired.h"
#include "platform_double.h"
#include "seams_double.h"
#include "system/gameload.h"
#include "system/quorvane.h"

namespace {

constexpr int kCalls = 1000;

int plainGetPosition(lua_State* L)
{
    lua_pushnumber(L, 120.0);
    lua_pushnumber(L, 80.0);
    return 2;
}

int plainMoveTo(lua_State* L)
{
    benchmark::DoNotOptimize(luaL_checknumber(L, 2));
    benchmark::DoNotOptimize(luaL_checknumber(L, 3));
    return 0;
}

// A game state with one listed sprite `s` and the plain functions in the
// sprite class; null when it cannot be made.
lua_State* makeGame()
{
    if (qvbench::startLuaGame() == nullptr) return nullptr;
    lua_getglobal(L, "quorvane");
    lua_getfield(L, -1, "graphics");
    lua_getfield(L, -1, "sprite");
    lua_pushcfunction(L, plainGetPosition);
    lua_setfield(L, -2, "plainGetPosition");
    lua_pushcfunction(L, plainMoveTo);
    lua_setfield(L, -2, "plainMoveTo");
    lua_settop(L, 0);
    const char* setup =
        "local S = quorvane.graphics.sprite s = S.new() s:setSize(16, 16) s:moveTo(120, 80) s:add() "
        "function getPositions(n) local s = s for i = 1, n do s:getPosition() end end "
        "function plainGetPositions(n) local s = s for i = 1, n do s:plainGetPosition() end end "
        "function moves(n) local s = s for i = 1, n do s:moveTo(120 + (i & 7), 80) end end "
        "function plainMoves(n) local s = s for i = 1, n do s:plainMoveTo(120 + (i & 7), 80) end end ";
    if (luaL_dostring(L, setup) != LUA_OK) return nullptr;
    lua_getglobal(L, "s");
    LCDSprite* s = getLCDSpriteAt(L, 1);
    lua_settop(L, 0);
    // A collide rect, so that every move also moves the collision item.
    LCDSprite_setCollideRect(s, QVRect{0, 0, 16, 16});
    tx_sprite_addSprite(s);
    return L;
}

void callLoop(const char* name)
{
    lua_getglobal(L, name);
    lua_pushinteger(L, kCalls);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
}

void paired(benchmark::State& state, const char* subject, const char* baseline)
{
    if (makeGame() == nullptr) {
        state.SkipWithError("no game state");
        return;
    }
    qvbench::runPaired(state, [&] { callLoop(subject); }, [&] { callLoop(baseline); });
    state.counters["subject_ns"] = state.counters["subject_ns"] / kCalls;
    state.counters["baseline_ns"] = state.counters["baseline_ns"] / kCalls;
    qv_loadQVX(nullptr, nullptr);
}

void BM_SpriteGetPosition(benchmark::State& state) { paired(state, "getPositions", "plainGetPositions"); }
BENCHMARK(BM_SpriteGetPosition)->Unit(benchmark::kMicrosecond);

void BM_SpriteMoveTo(benchmark::State& state) { paired(state, "moves", "plainMoves"); }
BENCHMARK(BM_SpriteMoveTo)->Unit(benchmark::kMicrosecond);

}  // namespace
