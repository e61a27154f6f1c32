// What the Lua path-finder binding costs over the native search: one path
// across an open 100 x 100 grid, corner to corner, with findPathWithIDs from
// a game's Lua state against pathfinder_findPath on the same graph from C,
// taking turns (ratio = Lua / C; the target is at most 1.2). The same search
// with a Manhattan heuristic written in Lua is reported beside it.
#include <benchmark/benchmark.h>

#include "api/gameapi.h"
#include "api/lua/luautil.h"
#include "audio/soundlib.h"
#include "gfx/lcd.h"
#include "gfx/pathfinder.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "paired.h"
#include "platform_double.h"
#include "seams_double.h"
#include "system/gameload.h"
#include "system/quorvane.h"
#include "temp_dir.h"

namespace {

const char* const kSetUp =
    "grid = quorvane.pathfinder.graph.new2DGrid(100, 100)\n"
    "function builtIn() return #grid:findPathWithIDs(1, 10000) end\n"
    "local abs = math.abs\n"
    "local function manhattan(a, b) return (abs(a.x - b.x) + abs(a.y - b.y)) end\n"
    "function withLuaHeuristic() return #grid:findPathWithIDs(1, 10000, manhattan) end\n";

// A game state holding the grid; null (and the error) when it failed.
lua_State* startGame(benchmark::State& state)
{
    static qvtest::TempDir disk;
    qvtest::resetPlatform();
    qvtest::resetSeams();
    qvtest::useDiskFolder(disk.path());
    qvtest::setSystemGame(false);
    LCD_init();
    SoundLib_init();
    qv_loadQVX(nullptr, nullptr);
    qvxversion = 30100;
    char* failure = nullptr;
    L = lua_init(&failure);
    if (L == nullptr) {
        state.SkipWithError(failure != nullptr ? failure : "lua_init failed");
        return nullptr;
    }
    gameHasLua = 1;
    if (luaL_dostring(L, kSetUp) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        return nullptr;
    }
    return L;
}

// Calls the global function, which returns the path length.
int callLua(lua_State* s, const char* function)
{
    lua_getglobal(s, function);
    if (lua_pcall(s, 0, 1, 0) != LUA_OK) return -1;
    const int n = int(lua_tointeger(s, -1));
    lua_pop(s, 1);
    return n;
}

void BM_FindPathLuaAgainstC(benchmark::State& state)
{
    lua_State* s = startGame(state);
    if (s == nullptr) return;
    lua_getglobal(s, "grid");
    auto* graph = static_cast<PathfinderGraph*>(static_cast<LuaObject*>(lua_touserdata(s, -1))->ptr);
    lua_pop(s, 1);
    PathfinderNode* start = pathfinder_nodeWithID(graph, 1);
    PathfinderNode* goal = pathfinder_nodeWithID(graph, 10000);
    int luaLength = 0, cLength = 0;
    qvbench::runPaired(
        state, [&] { luaLength = callLua(s, "builtIn"); },
        [&] {
            int count = 0;
            PathfinderNode** path = pathfinder_findPath(graph, start, goal, 0, nullptr, &count);
            pathfinder_cleanupFoundPath(path, count);
            cLength = count;
        },
        2);
    if (luaLength != 199 || cLength != 199) state.SkipWithError("the paths are not 199 nodes long");
    qv_loadQVX(nullptr, nullptr);
}
BENCHMARK(BM_FindPathLuaAgainstC)->Unit(benchmark::kMillisecond);

void BM_FindPathWithLuaHeuristic(benchmark::State& state)
{
    lua_State* s = startGame(state);
    if (s == nullptr) return;
    int length = 0;
    for (auto _ : state) length = callLua(s, "withLuaHeuristic");
    if (length != 199) state.SkipWithError("the path is not 199 nodes long");
    qv_loadQVX(nullptr, nullptr);
}
BENCHMARK(BM_FindPathWithLuaHeuristic)->Unit(benchmark::kMillisecond);

}  // namespace
