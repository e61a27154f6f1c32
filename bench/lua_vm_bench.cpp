// Speed of the Lua virtual machine (ns/instr of three loops), and what the
// host-lock check costs per instruction: the machine reads the "a thread
// waits" word before every instruction. BM_LockCheckAlone repeats that read
// and the register increment of the instruction count by themselves; its
// time per item against a loop's ns/instr bounds the check's share from
// above (inside the machine the read overlaps other work).
#include <benchmark/benchmark.h>

#include <atomic>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"
#include "platform_double.h"

extern std::atomic<int> luai_lockwaiters;

namespace {

void runLoop(benchmark::State& state, const char* source)
{
    qvtest::resetPlatform();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, source) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    int64_t instructions = 0;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        int32_t before = lua_opcount;
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        instructions += (uint32_t)(lua_opcount - before);
    }
    state.SetItemsProcessed(instructions);
    state.counters["ns/instr"] =
        benchmark::Counter(double(instructions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    lua_close(L);
}

void BM_ArithmeticLoop(benchmark::State& state)
{
    runLoop(state, "local x = 0 for i = 1, 100000 do x = x + i * 2 - (i // 3) end");
}
BENCHMARK(BM_ArithmeticLoop);

void BM_TableLoop(benchmark::State& state)
{
    runLoop(state, "local t = {} for i = 1, 20000 do t[i] = i end local s = 0 "
                   "for j = 1, 5 do for i = 1, #t do s = s + t[i] end end local p = {x = 1, y = 2} "
                   "for i = 1, 20000 do p.x = p.x + p.y end");
}
BENCHMARK(BM_TableLoop);

void BM_CallLoop(benchmark::State& state)
{
    runLoop(state, "local function f(a, b) return a + b end local s = 0 for i = 1, 50000 do s = f(s, i) end");
}
BENCHMARK(BM_CallLoop);

// The pattern matcher's steps: backtracking over a subject, and gsub at
// every position (each step reads the word that carries the frame stop).
void BM_PatternBacktracking(benchmark::State& state)
{
    runLoop(state, "local s = string.rep('a', 40) .. 'b' for i = 1, 200 do string.find(s, '.-.-.-b') "
                   "string.gsub(s, 'a-b', '') end");
}
BENCHMARK(BM_PatternBacktracking);

// Yields made straight from a coroutine's own code, each handed back by one
// resume: the cost of a resume/yield round trip (items are round trips).
void BM_YieldFromOwnLoop(benchmark::State& state)
{
    qvtest::resetPlatform();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const char* source = "local co = coroutine.wrap(function(a) while true do a = coroutine.yield(a + 1) end end) "
                         "local s = 0 for i = 1, 10000 do s = co(i) end return s";
    if (luaL_loadstring(L, source) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_tointeger(L, -1) != 10001) {
            state.SkipWithError("the yield loop went wrong");
            break;
        }
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    lua_close(L);
}
BENCHMARK(BM_YieldFromOwnLoop);

// The per-instruction work of the lock check alone.
void BM_LockCheckAlone(benchmark::State& state)
{
    int32_t counter = 0;
    int handovers = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) {
            counter = (int32_t)((uint32_t)counter + 1u);
            if (__builtin_expect(luai_lockwaiters.load(std::memory_order_relaxed) != 0, 0)) handovers++;
            benchmark::DoNotOptimize(counter);
        }
    }
    benchmark::DoNotOptimize(handovers);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LockCheckAlone);

}  // namespace
