// Lua sprites moved with moveWithCollisions against the collision world's
// own C path, on the same layout in the same run: 1,000 sprites of 16x16
// over 1600x960, each moved 2 px a frame with the slide response (a field
// of the sprite class). Target: a Lua frame at most 3x the C frame. The
// variant whose response is a Lua function is reported beside it, with the
// collisions of a frame on each side.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "collision_scene.h"
#include "lua/lauxlib.h"
#include "lua_game.h"
#include "paired.h"

namespace {

constexpr int kCount = 1000;
constexpr float kWidth = 1600.0f, kHeight = 960.0f;
constexpr unsigned kSeed = 3;

const char* kGame =
    "local S = quorvane.graphics.sprite W, H = ... "
    "function setup(layout, response) S.collisionResponse = response movers = {} "
    "  for i = 1, #layout, 4 do local s = S.new() s:setCenter(0, 0) s:setSize(16, 16) "
    "    s:moveTo(layout[i], layout[i + 1]) s:setCollideRect(0, 0, 16, 16) s:add() "
    "    s.dx = layout[i + 2] s.dy = layout[i + 3] movers[#movers + 1] = s end end "
    "function frame() local n = 0 "
    "  for i = 1, #movers do local m = movers[i] "
    "    local gx, gy = m.x + m.dx, m.y + m.dy "
    "    if gx < 0 or gx > W - 16 then m.dx = -m.dx end "
    "    if gy < 0 or gy > H - 16 then m.dy = -m.dy end "
    "    local _, _, _, c = m:moveWithCollisions(m.x + m.dx, m.y + m.dy) n = n + c end "
    "  return n end ";

// A game state whose sprites sit where the C scene's do; response is Lua
// source for the class field. False when it cannot be made.
bool makeGame(const char* response)
{
    if (qvbench::startLuaGame() == nullptr) return false;
    if (luaL_loadstring(L, kGame) != LUA_OK) return false;
    lua_pushnumber(L, kWidth);
    lua_pushnumber(L, kHeight);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) return false;
    lua_getglobal(L, "setup");
    const std::vector<float> layout = qvbench::collisionLayout(kCount, kWidth, kHeight, kSeed);
    lua_createtable(L, int(layout.size()), 0);
    for (size_t i = 0; i < layout.size(); ++i) {
        lua_pushnumber(L, layout[i]);
        lua_rawseti(L, -2, lua_Integer(i) + 1);
    }
    if (luaL_loadstring(L, (std::string("return ") + response).c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
        return false;
    return lua_pcall(L, 2, 0, 0) == LUA_OK;
}

int64_t luaFrame()
{
    lua_getglobal(L, "frame");
    int64_t n = 0;
    if (lua_pcall(L, 0, 1, 0) == LUA_OK) n = lua_tointeger(L, -1);
    lua_settop(L, 0);
    return n;
}

void paired(benchmark::State& state, const char* response)
{
    if (!makeGame(response)) {
        state.SkipWithError("no game state");
        return;
    }
    {
        // The C scene's world lives on the game heap, which ends with the game.
        qvbench::Scene scene(kCount, kWidth, kHeight, kSeed);
        int64_t luaCollisions = 0;
        qvbench::runPaired(state, [&] { luaCollisions += luaFrame(); }, [&] { scene.frame(); }, 1);
        const double frames = double(state.iterations());
        state.counters["lua collisions/frame"] = double(luaCollisions) / frames;
        state.counters["C collisions/frame"] = double(scene.collisions) / frames;
    }
    qv_loadQVX(nullptr, nullptr);
}

void BM_Paired_LuaSlideOverC(benchmark::State& state) { paired(state, "'slide'"); }
BENCHMARK(BM_Paired_LuaSlideOverC)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Paired_LuaFunctionResponseOverC(benchmark::State& state)
{
    paired(state, "function(self, other) return 'slide' end");
}
BENCHMARK(BM_Paired_LuaFunctionResponseOverC)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
