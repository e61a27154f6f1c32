// The game heap on a fixed pool: the break and its figures, counting,
// collect-and-retry on exhaustion, the free-chunk walk, refused frees,
// threads, and the reset for a new game.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "base/pool.h"
#include "heap_fixture.h"

namespace {

// Both outputs of qv_getMemoryUsed are optional, so the pool figure is passed as null here. The -1
// start cannot be mistaken for an empty heap if the call were to leave the value unwritten.
int32_t usedBytes()
{
    int32_t used = -1;
    qv_getMemoryUsed(&used, nullptr);
    return used;
}

char* poolStart() { return static_cast<char*>(getMemstart()); }

TEST_F(PoolHeapTest, FirstGrowthStartsAtThePoolStartRoundedTo4096)
{
    // Before the first growth the remaining capacity is 0 as well, although the pool is already
    // there. It becomes pool size less heap size once something has been allocated.
    EXPECT_EQ(qv_getHeapSize(), 0);
    EXPECT_EQ(allocatedMemory(), 0);
    EXPECT_EQ(qv_getRemainingHeapCapacity(), 0);
    void* p = qv_malloc(100);
    ASSERT_NE(p, nullptr);
    // The first chunk starts on the 4096 boundary and the caller's memory 16 bytes into it. The
    // request of 100 takes a 112-byte chunk; with the 32 bytes the top keeps that is 144, and
    // growth in 32-byte steps makes it the 160 expected below.
    EXPECT_EQ(static_cast<char*>(p), poolStart() + padding() + 16);
    // The heap size counts the padding below the first 4096 boundary.
    EXPECT_EQ(qv_getHeapSize(), static_cast<int32_t>(padding() + 160));
    EXPECT_EQ(allocatedMemory(), qv_getHeapSize());
    EXPECT_EQ(qv_getRemainingHeapCapacity(), kPoolSize - qv_getHeapSize());
    int32_t pool = 0;
    qv_getMemoryUsed(nullptr, &pool);
    EXPECT_EQ(pool, kPoolSize);
    // The used figure counts usable bytes, neither the 100 asked for nor the whole chunk.
    EXPECT_EQ(usedBytes(), static_cast<int32_t>(qvpool_usableSize(p)));
    qv_free(p);
    EXPECT_EQ(usedBytes(), 0);
}

// Growth must stay strictly below the end, so one byte of the pool is never handed out: a move by
// `room` fails while `room - 1` passes. A successful move returns the old break, which is why the
// shrinking call yields `end - 1`.
TEST_F(PoolHeapTest, BreakNeverReachesThePoolEnd)
{
    char* end = static_cast<char*>(getMemstart()) + kPoolSize;
    char* start = static_cast<char*>(qv_sbrk(0));
    EXPECT_EQ(start, poolStart() + padding());
    ptrdiff_t room = end - start;
    EXPECT_EQ(qv_sbrk(room), QVPOOL_GROW_FAILED);       // would make the break the end
    EXPECT_EQ(qv_sbrk(PTRDIFF_MAX), QVPOOL_GROW_FAILED);  // would wrap around
    EXPECT_EQ(qv_sbrk(room - 1), start);
    EXPECT_EQ(qv_getRemainingHeapCapacity(), 1);
    EXPECT_EQ(qv_sbrk(1), QVPOOL_GROW_FAILED);
    EXPECT_EQ(qv_sbrk(-(room - 1)), end - 1);
    EXPECT_EQ(qv_sbrk(0), start);
}

// The floor is the raw pool start, `below` bytes under the rounded first break, so one byte
// further is refused. PTRDIFF_MIN has no positive counterpart in ptrdiff_t, so a range check that
// simply negated the increment would overflow on it. Neither refusal may move the break.
TEST_F(PoolHeapTest, BreakCannotGoBelowThePoolStart)
{
    char* start = static_cast<char*>(qv_sbrk(0));
    ptrdiff_t below = start - static_cast<char*>(getMemstart());
    EXPECT_EQ(qv_sbrk(-below - 1), QVPOOL_GROW_FAILED);
    EXPECT_EQ(qv_sbrk(PTRDIFF_MIN), QVPOOL_GROW_FAILED);
    EXPECT_EQ(qv_sbrk(0), start);
}

// The small block stays at the bottom, so the freed 300 KiB borders the top and joins it. That
// puts the top over the trim threshold and the break moves down, leaving little more than the
// padding, the small chunk and a short top.
TEST_F(PoolHeapTest, FreeTopAboveTheTrimThresholdShrinksTheHeap)
{
    void* keep = qv_malloc(32);
    void* big = qv_malloc(300 * 1024);
    ASSERT_NE(big, nullptr);
    EXPECT_GT(qv_getHeapSize(), 300 * 1024);
    qv_free(big);
    EXPECT_LT(qv_getHeapSize(), static_cast<int32_t>(padding() + 256));
    qv_free(keep);
}

// --- Exhaustion and the collect-and-retry hook --------------------------------

struct CollectProbe {
    int calls = 0;
    // Returned by the hook: nonzero lets the failed request be tried again, 0 makes it fail at
    // once.
    int result = 1;
    void* release = nullptr;   // freed by the hook, as a collection would
    size_t allocateInside = 0;  // the hook itself asks for this much
    void* allocatedInside = nullptr;
};
// The hook is a plain function that receives just the Lua state, so it reaches the running test's
// probe through this global. It must be set before a request can fail with the hook installed.
CollectProbe* probe = nullptr;

int collectHook(lua_State* state)
{
    EXPECT_EQ(state, L);
    probe->calls++;
    // The pointer is cleared after the free because a later failure in the same test calls the
    // hook again, and freeing the block twice would stop the program.
    if (probe->release != nullptr) {
        qv_free(probe->release);
        probe->release = nullptr;
    }
    if (probe->allocateInside != 0) probe->allocatedInside = qv_malloc(probe->allocateInside);
    return probe->result;
}

// Installs the hook and a Lua state for the exhaustion tests. The state is just the address of an
// int: it has to be non-null for the hook to be called, and the hook compares it without reading
// through it.
struct ExhaustionTest : PoolHeapTest {
    CollectProbe p;
    int fakeState = 0;
    void SetUp() override
    {
        PoolHeapTest::SetUp();
        probe = &p;
        qv_setHeapCollectHook(collectHook);
        L = reinterpret_cast<lua_State*>(&fakeState);
    }
    void TearDown() override
    {
        // The probe lives inside the fixture object, so the global must not keep its address past
        // the test.
        probe = nullptr;
        PoolHeapTest::TearDown();
    }
};

// Twice the pool size cannot fit even after a collection, so the one retry fails too and null
// comes back. The four entries add one hook call each, which makes the total 4, and a failed
// request leaves nothing in the used count.
TEST_F(ExhaustionTest, FailedRequestCollectsOnceAndReturnsNull)
{
    EXPECT_EQ(qv_malloc(2 * kPoolSize), nullptr);
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(qv_calloc(1, 2 * kPoolSize), nullptr);
    EXPECT_EQ(qv_mallocAligned(64, 2 * kPoolSize), nullptr);
    EXPECT_EQ(_malloc(2 * kPoolSize), nullptr);
    EXPECT_EQ(p.calls, 4);
    EXPECT_EQ(usedBytes(), 0);
}

// The pool has no room for two blocks of 600 KiB. The second request fails, the hook frees the
// first block, and the retry takes the space, so the used count covers the second block alone.
TEST_F(ExhaustionTest, RetryAfterTheCollectionCanSucceed)
{
    p.release = qv_malloc(600 * 1024);
    ASSERT_NE(p.release, nullptr);
    void* q = qv_malloc(600 * 1024);
    EXPECT_NE(q, nullptr);
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(usedBytes(), static_cast<int32_t>(qvpool_usableSize(q)));
    qv_free(q);
}

TEST_F(ExhaustionTest, FailedResizeKeepsTheBlockAndTheCount)
{
    char* a = static_cast<char*>(qv_malloc(1000));
    memset(a, 0x3c, 1000);
    // Sits behind the block so that it cannot simply extend into the top.
    void* guard = qv_malloc(16);
    int32_t before = usedBytes();
    EXPECT_EQ(qv_realloc(a, 2 * kPoolSize), nullptr);
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(usedBytes(), before);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a[i], 0x3c);
    // A collection that frees room lets the resize through on the retry.
    p.release = qv_malloc(600 * 1024);
    // With 600 KiB taken, 500 KiB does not fit until the hook has freed that block. The old block
    // must survive the failed first attempt, since the retry still copies from it.
    char* b = static_cast<char*>(qv_realloc(a, 500 * 1024));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(p.calls, 2);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(b[i], 0x3c);
    qv_free(b);
    qv_free(guard);
    EXPECT_EQ(usedBytes(), 0);
}

// The hook frees enough room here and the request still returns null: its return value decides
// about the retry, not the state of the heap.
TEST_F(ExhaustionTest, HookThatDeclinesMeansNoRetry)
{
    p.result = 0;  // the collector is inside a step
    p.release = qv_malloc(600 * 1024);
    EXPECT_EQ(qv_malloc(600 * 1024), nullptr);
    EXPECT_EQ(p.calls, 1);
}

// Three conditions are dropped in turn: a Lua state, the game thread, an installed hook. Without
// any one of them the request fails straight away and the call count stays 0.
TEST_F(ExhaustionTest, NoCollectionWithoutLuaStateOrOffTheGameThread)
{
    L = nullptr;
    EXPECT_EQ(qv_malloc(2 * kPoolSize), nullptr);
    EXPECT_EQ(p.calls, 0);
    L = reinterpret_cast<lua_State*>(&fakeState);
    void* r = nullptr;
    std::thread other([&r] { r = qv_malloc(2 * kPoolSize); });
    other.join();
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(p.calls, 0);
    qv_setHeapCollectHook(nullptr);
    EXPECT_EQ(qv_malloc(2 * kPoolSize), nullptr);
    EXPECT_EQ(p.calls, 0);
}

// The hook asks for an impossible size on each call, so a nested failure that ran the hook again
// would recurse without end. The inner request just gets null, and the count stays at 1.
TEST_F(ExhaustionTest, FailingInsideTheHookDoesNotCollectAgain)
{
    p.allocateInside = 2 * kPoolSize;
    EXPECT_EQ(qv_malloc(2 * kPoolSize), nullptr);
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(p.allocatedInside, nullptr);
}

// --- Free-chunk walk and the randomised run --------------------------------------

size_t walkTotal = 0;
size_t walkCount = 0;
// The walk callback takes no context, so the totals are globals; callers set them to zero before
// each walk.
void addChunk(void* chunk, uint32_t size)
{
    EXPECT_GE(static_cast<char*>(chunk), static_cast<char*>(getMemstart()));
    walkTotal += size;
    walkCount++;
}

// Random operations run against a map of live blocks, after which the heap's own figures must
// equal sums taken over that map. Null results are accepted along the way, because the pool can be
// full at that moment.
TEST_F(PoolHeapTest, RandomisedRunKeepsTheHeapAccountsAndResetEmptiesIt)
{
    struct Block {
        size_t size;
        unsigned char fill;
    };
    std::map<uintptr_t, Block> live;
    std::mt19937 rng(777);
    auto randomSize = [&rng]() -> size_t {
        unsigned r = rng() % 100;
        if (r < 60) return rng() % 256;
        if (r < 95) return rng() % 4096;
        return rng() % 40000;
    };
    // Admits a block if its usable range overlaps neither neighbour in address order. The check
    // comes before the fill, so a bad address is reported without overwriting another block's
    // pattern.
    auto fillAndAdd = [&live](void* p, size_t n, unsigned char fill) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        auto next = live.lower_bound(a);
        if (next != live.end() && next->first < a + qvpool_usableSize(p)) return false;
        if (next != live.begin()) {
            auto prev = std::prev(next);
            if (prev->first + qvpool_usableSize(reinterpret_cast<void*>(prev->first)) > a) return false;
        }
        memset(p, fill, n);
        live[a] = {n, fill};
        return true;
    };
    // Compares the smaller of `n` and the block's size. After a resize from 500 to 200 bytes just
    // the first 200 can be expected to survive; SIZE_MAX asks for the whole block.
    auto intact = [](uintptr_t a, const Block& b, size_t n) {
        const unsigned char* q = reinterpret_cast<const unsigned char*>(a);
        for (size_t i = 0; i < n && i < b.size; ++i)
            if (q[i] != b.fill) return false;
        return true;
    };
    for (int step = 0; step < 20000; ++step) {
        unsigned op = rng() % 8;
        // Above 300 live blocks about half the steps are turned into frees, so the heap keeps
        // changing rather than filling up.
        if (live.size() > 300 && rng() % 2 == 0) op = 7;
        unsigned char fill = static_cast<unsigned char>(rng());
        if (op < 3 || live.empty()) {
            size_t n = randomSize();
            void* q = op == 2 ? qv_calloc(n, 1) : qv_malloc(n);
            if (q == nullptr) continue;
            if (op == 2) {
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<unsigned char*>(q)[i], 0);
            }
            ASSERT_TRUE(fillAndAdd(q, n, fill)) << step;
        } else if (op == 3) {
            // Alignments from 32 to 1024, in powers of two.
            size_t align = size_t{32} << (rng() % 6);
            size_t n = randomSize();
            void* q = qv_mallocAligned(align, n);
            if (q == nullptr) continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(q) % align, 0u);
            ASSERT_TRUE(fillAndAdd(q, n, fill)) << step;
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            ASSERT_TRUE(intact(it->first, it->second, SIZE_MAX)) << step;
            if (op < 6) {
                size_t n = randomSize();
                // Copied because the map entry is erased before the contents are checked. The
                // erase has to come before fillAndAdd, or a block resized in place would count as
                // overlapping itself. On failure the entry stays, as the old block is still live.
                Block b = it->second;
                void* q = qv_realloc(reinterpret_cast<void*>(it->first), n);
                if (q == nullptr) continue;
                live.erase(it);
                ASSERT_TRUE(intact(reinterpret_cast<uintptr_t>(q), b, n)) << step;
                ASSERT_TRUE(fillAndAdd(q, n, fill)) << step;
            } else {
                qv_free(reinterpret_cast<void*>(it->first));
                live.erase(it);
            }
        }
    }
    ASSERT_FALSE(live.empty());
    size_t usable = 0;
    size_t inUseChunks = 0;
    for (auto& [a, b] : live) {
        usable += qvpool_usableSize(reinterpret_cast<void*>(a));
        // A chunk is its usable bytes plus the overhead; the heap size is made of whole chunks,
        // while the used count above is not.
        inUseChunks += qvpool_usableSize(reinterpret_cast<void*>(a)) + QVPOOL_CHUNK_OVERHEAD;
    }
    EXPECT_EQ(usedBytes(), static_cast<int32_t>(usable));

    // Free chunks + top + live chunks = the heap less the start padding.
    walkTotal = 0;
    walkCount = 0;
    perform_on_free_chunks(addChunk);
    EXPECT_GT(walkCount, 0u);
    EXPECT_EQ(walkTotal + qvpool_topSize(qv_heapPool()) + inUseChunks,
              static_cast<size_t>(qv_getHeapSize()) - padding());
    EXPECT_EQ(qvpool_check(qv_heapPool(), nullptr), 1);

    // The reset is made with blocks still live. They are dropped without being freed one by one,
    // so the addresses in the map must not be used from here on; the next allocation lands where
    // the very first one would.
    resetHeap();
    EXPECT_EQ(qv_getHeapSize(), 0);
    EXPECT_EQ(usedBytes(), 0);
    walkCount = 0;
    perform_on_free_chunks(addChunk);
    EXPECT_EQ(walkCount, 0u);
    void* first = qv_malloc(10);
    uintptr_t s = reinterpret_cast<uintptr_t>(getMemstart());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first), ((s + 4095) & ~uintptr_t{4095}) + 16);
}

// Each worker frees the blocks it allocated itself, so at the end the used count and the in-use
// chunks must be exactly 0; an update lost between threads would show there.
TEST_F(PoolHeapTest, ThreadsShareThePoolUnderTheHeapMutex)
{
    auto worker = [](unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<unsigned char*> mine;
        for (int i = 0; i < 4000; ++i) {
            if (mine.size() < 50 && rng() % 3 != 0) {
                // At least one byte, so that `p[n - 1]` is valid; for a size of 1 both marks fall
                // on the same byte.
                size_t n = 1 + rng() % 2000;
                auto* p = static_cast<unsigned char*>(rng() % 2 ? qv_malloc(n) : qv_realloc(nullptr, n));
                if (p == nullptr) continue;
                p[0] = static_cast<unsigned char>(seed);
                p[n - 1] = static_cast<unsigned char>(seed);
                mine.push_back(p);
            } else if (!mine.empty()) {
                unsigned char* p = mine.back();
                mine.pop_back();
                EXPECT_EQ(p[0], static_cast<unsigned char>(seed));
                qv_free(p);
            }
        }
        for (unsigned char* p : mine) qv_free(p);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, t + 1);
    for (auto& t : threads) t.join();
    EXPECT_EQ(usedBytes(), 0);
    QVPoolStats st;
    EXPECT_EQ(qvpool_check(qv_heapPool(), &st), 1);
    EXPECT_EQ(st.inUseChunks, 0u);
}

// --- Refused frees stop the program ------------------------------------------------

using PoolHeapDeathTest = PoolHeapTest;

// EXPECT_DEATH runs the statement in a child process and matches its error output, so the parent's
// heap is untouched and each size starts afresh. The guard keeps the freed block from joining the
// top.
TEST_F(PoolHeapDeathTest, FreeingABlockTwiceStops)
{
    const size_t sizes[] = {24, 600, 100000};
    for (size_t n : sizes) {
        EXPECT_DEATH(
            {
                void* p = qv_malloc(n);
                void* guard = qv_malloc(16);
                qv_free(p);
                qv_free(p);
                (void)guard;
            },
            "\\*\\*\\* error for object 0x[0-9a-f]+: pointer has already been freed, or was not allocated")
            << n;
    }
}

// The address of a stack variable lies outside the pool. Free and resize both stop the program for
// it, through the logged entry and the plain one alike.
TEST_F(PoolHeapDeathTest, FreeingAForeignPointerStops)
{
    int local = 0;
    EXPECT_DEATH(qv_free(&local), "pointer has already been freed, or was not allocated");
    EXPECT_DEATH(_free(&local), "pointer has already been freed, or was not allocated");
    EXPECT_DEATH(qv_realloc(&local, 10), "pointer has already been freed, or was not allocated");
}

// --- Set-up -------------------------------------------------------------------------

TEST(HeapSetUp, WithoutAPoolThereIsNothingToReportOrGrow)
{
    // This test uses no fixture and needs a heap without a pool, so it gives up here if one is
    // still set. The figures then read as zero, whereas asking for growth stops the program
    // instead of returning a failure.
    ASSERT_EQ(memoryPoolSize(), 0);
    EXPECT_EQ(getMemstart(), nullptr);
    EXPECT_EQ(qv_getHeapSize(), 0);
    EXPECT_EQ(qv_getRemainingHeapCapacity(), 0);
    walkCount = 0;
    perform_on_free_chunks(addChunk);
    EXPECT_EQ(walkCount, 0u);
    EXPECT_DEATH(qv_sbrk(16), "no memory block");
}

}  // namespace
