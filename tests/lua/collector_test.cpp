// The collector, incremental and generational, the game heap's emergency
// collection, the time-boxed step, and the game panic handler.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "base/mem.h"
#include "lua/gamepanic.h"
#include "lua/internal.h"
#include "lua_fixture.h"
#include "platform_double.h"

namespace {

// An allocator that counts bytes, keeps the peak, can refuse blocks past a
// limit (asking the interpreter for an emergency collection first, the way
// the game heap does), and frees whatever is left when it goes away.
struct Arena {
    size_t used = 0, peak = 0, limit = SIZE_MAX;
    int collects = 0;
    lua_State* state = nullptr;  // set once the state is built
    std::set<void*> blocks;
    int tables = 0;  // new blocks of a table's size

    static void* alloc(void* ud, void* ptr, size_t osize, size_t nsize)
    {
        Arena* a = static_cast<Arena*>(ud);
        if (ptr == nullptr) osize = 0;
        if (nsize == 0) {
            if (ptr) {
                a->blocks.erase(ptr);
                a->used -= osize;
            }
            free(ptr);
            return nullptr;
        }
        if (a->used - osize + nsize > a->limit && a->state) {
            a->collects++;
            lua_heapCollectHook(a->state);  // may free blocks, even ptr's neighbours
        }
        if (a->used - osize + nsize > a->limit) return nullptr;
        if (ptr == nullptr && nsize == sizeof(Table)) a->tables++;
        void* p = realloc(ptr, nsize);
        if (p == nullptr) return nullptr;
        if (ptr) a->blocks.erase(ptr);
        a->blocks.insert(p);
        a->used = a->used - osize + nsize;
        if (a->used > a->peak) a->peak = a->used;
        return p;
    }
    ~Arena()
    {
        for (void* p : blocks) free(p);
    }
};

std::string runIn(lua_State* L, const char* source)
{
    return qvlua::run(L, source);
}

class Collector : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        L = lua_newstate(Arena::alloc, &arena);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        arena.state = L;
    }
    void TearDown() override
    {
        arena.state = nullptr;
        if (L) lua_close(L);
    }
    Arena arena;
    lua_State* L = nullptr;
};

const char* garbageLoop = "for i = 1, 100000 do local t = {i, tostring(i), {}} end";

TEST_F(Collector, IncrementalKeepsALongAllocationLoopBounded)
{
    ASSERT_EQ(runIn(L, "collectgarbage('incremental')"), "");
    size_t start = arena.used;
    ASSERT_EQ(runIn(L, garbageLoop), "");
    // some 20 MB were allocated in all
    EXPECT_LT(arena.peak - start, size_t(4) << 20);
}

TEST_F(Collector, GenerationalKeepsALongAllocationLoopBounded)
{
    ASSERT_EQ(runIn(L, "assert(collectgarbage('generational') == 'incremental')"), "");
    size_t start = arena.used;
    ASSERT_EQ(runIn(L, garbageLoop), "");
    EXPECT_LT(arena.peak - start, size_t(4) << 20);
    ASSERT_EQ(runIn(L, "assert(collectgarbage('incremental') == 'generational')"), "");
}

TEST_F(Collector, LiveDataSurvivesBothModes)
{
    ASSERT_EQ(runIn(L, "keep = {} for i = 1, 1000 do keep[i] = {tostring(i)} end "
                       "collectgarbage('generational') for i = 1, 50000 do local g = {i} end collectgarbage() "
                       "collectgarbage('incremental') for i = 1, 50000 do local g = {i} end collectgarbage() "
                       "for i = 1, 1000 do assert(keep[i][1] == tostring(i)) end"),
              "");
}

TEST_F(Collector, ExhaustionCollectsAndTheAllocationSucceeds)
{
    ASSERT_EQ(runIn(L, "collectgarbage('stop')"), "");
    arena.limit = arena.used + (512 << 10);
    EXPECT_EQ(runIn(L, "local n = 0 for i = 1, 100000 do local t = {i, i + 1} n = n + #t end assert(n == 200000)"),
              "");
    EXPECT_GT(arena.collects, 0);
    EXPECT_LE(arena.used, arena.limit);
}

TEST_F(Collector, EmergencyCollectionRunsNoFinalizers)
{
    ASSERT_EQ(runIn(L, "finalized = 0 collectgarbage('stop') "
                       "for i = 1, 10 do setmetatable({}, {__gc = function() finalized = finalized + 1 end}) end"),
              "");
    EXPECT_EQ(lua_heapCollectHook(L), 1);
    ASSERT_EQ(runIn(L, "assert(finalized == 0, 'ran ' .. finalized)"), "");
    ASSERT_EQ(runIn(L, "collectgarbage() collectgarbage() assert(finalized == 10, finalized)"), "");
}

TEST_F(Collector, EmergencyCollectionShrinksNeitherStringsNorStacks)
{
    // many dead strings and a deep, finished recursion of a coroutine
    ASSERT_EQ(runIn(L, "collectgarbage('stop') for i = 1, 20000 do local s = 'str' .. i end "
                       "co = coroutine.create(function() local function d(n) if n > 0 then return 1 + d(n - 1) end "
                       "return 0 end d(5000) coroutine.yield() end) coroutine.resume(co)"),
              "");
    lua_getglobal(L, "co");
    lua_State* co = lua_tothread(L, -1);
    lua_pop(L, 1);
    int strings = G(L)->strt.size;
    int stack = stacksize(co);
    ASSERT_GE(strings, 16384);
    ASSERT_GT(stack, 5000);
    EXPECT_EQ(lua_heapCollectHook(L), 1);
    EXPECT_EQ(G(L)->strt.size, strings);
    EXPECT_EQ(stacksize(co), stack);
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_LT(G(L)->strt.size, strings) << "a normal collection shrinks the string table";
    EXPECT_LT(stacksize(co), stack) << "and the stacks";
}

std::atomic<int> testCalls{0};
std::atomic<bool> lockFreeInEveryTest{true};

// Whether another thread can take the host lock right now.
bool lockIsFree()
{
    auto other = std::async(std::launch::async, [] {
        wx_lua_lock();
        wx_lua_unlock();
    });
    return other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

int allowThree()
{
    if (!lockIsFree()) lockFreeInEveryTest = false;
    return ++testCalls <= 3;
}
int always()
{
    ++testCalls;
    return 1;
}
int never()
{
    ++testCalls;
    return 0;
}

// Dead objects behind a few live ones: a sweep that starts at the newest
// object cannot drop the garbage all at once, so a cycle takes many steps.
const char* sweepWork = "collectgarbage('setstepmul', 1) collectgarbage('stop') junk = {} "
                        "for i = 1, 20000 do junk[i] = {i} end junk = nil "
                        "keep = {} for i = 1, 10 do keep[i] = {} end collectgarbage('restart')";

TEST_F(Collector, StepWhileStopsWhenItsTestFails)
{
    ASSERT_EQ(runIn(L, sweepWork), "");
    testCalls = 0;
    lockFreeInEveryTest = true;
    luaC_stepwhile(L, allowThree);
    EXPECT_EQ(testCalls, 4) << "three steps, then the failing test ends it";
    EXPECT_TRUE(lockFreeInEveryTest) << "the test runs without the lock";
    EXPECT_EQ(lua_gcinstep(L), 0);
    EXPECT_TRUE(lockIsFree());

    testCalls = 0;
    luaC_stepwhile(L, always);
    EXPECT_GT(testCalls, 10) << "the rest of the cycle takes many bounded rounds";
    EXPECT_EQ(runIn(L, "for i = 1, 10 do assert(type(keep[i]) == 'table') end"), "");
}

TEST_F(Collector, StepWhileWithAFailingTestDoesNothing)
{
    ASSERT_EQ(runIn(L, sweepWork), "");
    int kb = lua_gc(L, LUA_GCCOUNT, 0);
    testCalls = 0;
    luaC_stepwhile(L, never);
    EXPECT_EQ(testCalls, 1);
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNT, 0), kb);
}

TEST_F(Collector, StepWhileFromPauseRunsOneWholeCycle)
{
    ASSERT_EQ(runIn(L, "collectgarbage()"), "");  // leaves the collector in pause
    testCalls = 0;
    luaC_stepwhile(L, always);
    int first = testCalls;
    EXPECT_GE(first, 1);
    testCalls = 0;
    luaC_stepwhile(L, always);
    EXPECT_EQ(testCalls, first) << "each call is one cycle from pause to pause";
}

TEST_F(Collector, StoppedCollectorInPauseTakesOneRound)
{
    ASSERT_EQ(runIn(L, "collectgarbage() collectgarbage('stop')"), "");
    testCalls = 0;
    luaC_stepwhile(L, always);
    EXPECT_EQ(testCalls, 1);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
}

TEST_F(Collector, GenerationalStepWhileRunsUntilTheTestFails)
{
    ASSERT_EQ(runIn(L, "collectgarbage('generational') keep = {} for i = 1, 100 do keep[i] = {} end"), "");
    testCalls = 0;
    luaC_stepwhile(L, allowThree);
    EXPECT_EQ(testCalls, 4) << "minor collections never reach pause";
    EXPECT_EQ(runIn(L, "for i = 1, 100 do assert(type(keep[i]) == 'table') end"), "");
}

int inStepSeen = -1;
int recordInStep(lua_State* L)
{
    inStepSeen = lua_gcinstep(L);
    return 0;
}

TEST_F(Collector, FinalizerInsideAStepSeesTheInStepFlag)
{
    lua_pushcfunction(L, recordInStep);
    lua_setglobal(L, "record");
    ASSERT_EQ(runIn(L, "setmetatable({}, {__gc = record})"), "");
    EXPECT_EQ(lua_gcinstep(L), 0);
    inStepSeen = -1;
    luaC_stepwhile(L, always);  // finishes the cycle, finalizer included
    if (inStepSeen == -1) luaC_stepwhile(L, always);
    EXPECT_EQ(inStepSeen, 1);
    EXPECT_EQ(lua_gcinstep(L), 0);
    inStepSeen = -1;
    ASSERT_EQ(runIn(L, "setmetatable({}, {__gc = record}) collectgarbage()"), "");
    EXPECT_EQ(inStepSeen, 0) << "a full collection is no step";
}

std::string warnings;
void collectWarnings(void*, const char* msg, int tocont)
{
    warnings += msg;
    if (!tocont) warnings += "\n";
}

TEST_F(Collector, FailingFinalizerWarnsAndCollectionGoesOn)
{
    lua_setwarnf(L, collectWarnings, nullptr);
    warnings.clear();
    ASSERT_EQ(runIn(L, "freed = 0 setmetatable({}, {__gc = function() error('bad gc', 0) end}) "
                       "setmetatable({}, {__gc = function() error({}) end}) "
                       "setmetatable({}, {__gc = function() freed = freed + 1 end}) "
                       "collectgarbage() assert(freed == 1)"),
              "");
    EXPECT_NE(warnings.find("error in __gc metamethod (bad gc)\n"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("error in __gc metamethod (error object is not a string)\n"), std::string::npos)
        << warnings;
}

TEST_F(Collector, WeakTablesLoseCollectedEntries)
{
    EXPECT_EQ(runIn(L, "local k = setmetatable({}, {__mode = 'k'}) local v = setmetatable({}, {__mode = 'v'}) "
                       "local keep = {} k[keep] = 1 k[{}] = 2 v[1] = keep v[2] = {} collectgarbage() "
                       "local n = 0 for _ in pairs(k) do n = n + 1 end assert(n == 1 and k[keep] == 1) "
                       "assert(v[1] == keep and v[2] == nil)"),
              "");
}

// Freed small blocks wait in the interpreter for reuse; a full collection
// hands them all back, so the allocator then holds exactly what the
// interpreter counts as in use.
TEST_F(Collector, FullCollectionGivesTheReuseCacheBack)
{
    ASSERT_EQ(runIn(L, "for i = 1, 20000 do local t = {i} end repeat until collectgarbage('step')"), "");
    EXPECT_GE(arena.used, gettotalbytes(G(L)));
    ASSERT_EQ(runIn(L, "collectgarbage()"), "");
    EXPECT_EQ(arena.used, gettotalbytes(G(L)));
}

// A constructor ending in a call grows its table's array after making it
// (16 bytes to 32 here): the growth takes a cached block of the new size and
// caches the old one. The values survive, and the allocator, which saw every
// block with one size, holds what the interpreter counts once all is
// collected. The cache's limit follows the heap: after a cycle it holds more
// than 64 KB while many tables live, never more than the interpreter counts.
TEST_F(Collector, ReuseCacheServesArrayGrowthAndFollowsTheHeap)
{
    ASSERT_EQ(runIn(L, "local function two() return 2 end "
                       "for round = 1, 3 do "
                       "  keep = {} "
                       "  for i = 1, 20000 do keep[i] = {i, two()} end "
                       "  for i = 1, 20000 do local t = keep[i] assert(t[1] == i and t[2] == 2 and #t == 2) end "
                       "end "
                       "repeat until collectgarbage('step')"),
              "");
    size_t cached = arena.used - gettotalbytes(G(L));
    EXPECT_GT(cached, size_t(64) << 10);
    EXPECT_LE(cached, gettotalbytes(G(L)));
    ASSERT_EQ(runIn(L, "keep = nil repeat until collectgarbage('step')"), "");
    EXPECT_LE(arena.used - gettotalbytes(G(L)), size_t(64) << 10);
    ASSERT_EQ(runIn(L, "collectgarbage()"), "");
    EXPECT_EQ(arena.used, gettotalbytes(G(L)));
}

// In a large heap a cycle's garbage is megabytes: the cache keeps what the
// sweep frees up to the size of the heap, so the allocations of the next
// cycle take it back instead of going through the allocator again.
TEST_F(Collector, ReuseCacheKeepsALargeHeapsGarbage)
{
    ASSERT_EQ(runIn(L, "keep = {} for i = 1, 100000 do keep[i] = {x = i} end "
                       "for i = 1, 300000 do local t = {i, i} end "
                       "repeat until collectgarbage('step')"),
              "");
    size_t cached = arena.used - gettotalbytes(G(L));
    EXPECT_GT(cached, size_t(4) << 20);
    EXPECT_LE(cached, gettotalbytes(G(L)));
    ASSERT_EQ(runIn(L, "for i = 1, 100000, 999 do assert(keep[i].x == i) end keep = nil collectgarbage()"), "");
    EXPECT_EQ(arena.used, gettotalbytes(G(L)));
}

size_t cachedblocks(lua_State* L, size_t size)
{
    size_t count = 0;
    for (void* block = G(L)->blockcache[size]; block != nullptr; block = *static_cast<void**>(block)) count++;
    return count;
}

// Cached blocks of the sizes from 25 to 40 bytes (which an allocator with an
// 8-byte header and 16-byte granules rounds alike), but for one of them.
size_t cachedgroup(lua_State* L, size_t except)
{
    size_t count = 0;
    for (size_t size = 25; size <= 40; size++)
        if (size != except) count += cachedblocks(L, size);
    return count;
}

// When the sizes asked for move, cached blocks of the old size do not wait
// while the allocator takes fresh memory: a request of a size the cache has
// none of gives back a block of a size the allocator rounds alike (strings
// one character longer here), and a list nothing took from during the last
// two cycles goes back whole after a sweep (arrays of seven values, then of
// four).
TEST_F(Collector, ReuseCacheGivesBackSizesNoLongerAskedFor)
{
    const size_t oldsize = sizelstring(7), newsize = sizelstring(8);
    ASSERT_EQ(oldsize, size_t(32));  // the group cachedgroup counts
    ASSERT_EQ(runIn(L, "keep = {} for i = 1, 20000 do keep[i] = {x = i} end "
                       "for i = 1, 100000 do local s = string.format('%07d', i) end "
                       "repeat until collectgarbage('step')"),
              "");
    size_t before = cachedgroup(L, newsize);
    size_t newbefore = cachedblocks(L, newsize);
    ASSERT_GT(cachedblocks(L, oldsize), size_t(10000));
    ASSERT_EQ(runIn(L, "collectgarbage('stop') strings = {} "
                       "for i = 1, 5000 do strings[i] = string.format('%08d', i) end collectgarbage('restart')"),
              "");
    EXPECT_GE(before - cachedgroup(L, newsize) + newbefore, size_t(5000));

    // a heap large enough for the cache's limit to keep every list
    ASSERT_EQ(runIn(L, "for i = 20001, 100000 do keep[i] = {x = i} end "
                       "for i = 1, 20000 do local t = {i, i, i, i, i, i, i} end "
                       "repeat until collectgarbage('step')"),
              "");
    const size_t seven = 7 * sizeof(TValue);
    ASSERT_GT(cachedblocks(L, seven), size_t(1000));
    ASSERT_EQ(runIn(L, "for round = 1, 3 do for i = 1, 20000 do local t = {i, i, i, i} end "
                       "repeat until collectgarbage('step') end"),
              "");
    EXPECT_EQ(cachedblocks(L, seven), size_t(0));
    ASSERT_EQ(runIn(L, "keep, strings = nil collectgarbage()"), "");
    EXPECT_EQ(arena.used, gettotalbytes(G(L)));
}

// While the game heap logs, every new object reaches the allocator (and so
// the log); otherwise tables freed by a finished cycle are reused.
TEST_F(Collector, HeapLogSeesEveryAllocationOverTheReuseCache)
{
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "log on" : "log off");
        ASSERT_EQ(runIn(L, "collectgarbage('restart') for i = 1, 2000 do local t = {} end "
                           "repeat until collectgarbage('step')"),
                  "");
        setLogMemoryPoolAllocations(logging ? 1 : 0);
        arena.tables = 0;
        ASSERT_EQ(runIn(L, "collectgarbage('stop') local keep = {} for i = 1, 200 do keep[i] = {} end"), "");
        setLogMemoryPoolAllocations(0);
        if (logging)
            EXPECT_GE(arena.tables, 200);
        else
            EXPECT_LT(arena.tables, 200);
    }
}

// An allocation that fails inside a collection step cannot collect, but the
// reuse cache still goes back to the heap when it asks.
TEST_F(Collector, HeapCollectHookGivesTheReuseCacheBackEvenInAStep)
{
    ASSERT_EQ(runIn(L, "for i = 1, 20000 do local t = {i} end repeat until collectgarbage('step')"), "");
    ASSERT_GT(arena.used, gettotalbytes(G(L)));
    G(L)->gcstopem = 1;  // as inside a step
    EXPECT_EQ(lua_heapCollectHook(L), 1);
    G(L)->gcstopem = 0;
    EXPECT_EQ(arena.used, gettotalbytes(G(L)));
}

TEST(GamePanic, UnprotectedErrorStopsTheGameWithoutAborting)
{
    qvtest::resetPlatform();
    lua_cleargamepanic();
    Arena arena;  // frees the dead state's memory, as the heap reset does
    lua_State* L = lua_newstate(Arena::alloc, &arena);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    lua_atpanic(L, lua_gamepanic);
    ASSERT_EQ(luaL_loadstring(L, "local t = nil\nreturn t.x"), LUA_OK);
    bool caught = false;
    try {
        lua_call(L, 0, 0);  // no protected call around it
    } catch (const LuaGamePanic& p) {
        caught = true;
        EXPECT_EQ(p.mainthread, L);
    }
    EXPECT_TRUE(caught);
    ASSERT_NE(lua_gamepanicmessage(), nullptr);
    EXPECT_STREQ(lua_gamepanicmessage(), "[string \"local t = nil...\"]:2: attempt to index a nil value (local 't')");
    EXPECT_TRUE(lua_gamepanicked(L));
    // the lock is free for other threads afterwards
    std::atomic<bool> got{false};
    std::thread other([&] {
        wx_lua_lock();
        got = true;
        wx_lua_unlock();
    });
    other.join();
    EXPECT_TRUE(got);
    lua_cleargamepanic();
    EXPECT_EQ(lua_gamepanicmessage(), nullptr);
    EXPECT_FALSE(lua_gamepanicked(L));
}

TEST(GamePanic, NonStringErrorObjectIsNamed)
{
    qvtest::resetPlatform();
    Arena arena;
    lua_State* L = lua_newstate(Arena::alloc, &arena);
    ASSERT_NE(L, nullptr);
    lua_atpanic(L, lua_gamepanic);
    lua_newtable(L);
    EXPECT_THROW(lua_error(L), LuaGamePanic);
    EXPECT_STREQ(lua_gamepanicmessage(), "error object is not a string");
    lua_cleargamepanic();
}

}  // namespace
