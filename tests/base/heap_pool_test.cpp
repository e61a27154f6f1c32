// The pool allocator on private arenas: placement, merging, resizing,
// alignment, refusal of bad frees, growth and trimming, and a randomised run
// against a shadow model.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "base/pool.h"

namespace {

// A break over a host buffer, with the same rules as the game heap's hook:
// the break never reaches the end and never falls below the start.
struct Arena {
    // Holds 4096 bytes more than asked for, so that the start can be rounded up and the full size
    // still fits behind it.
    std::vector<unsigned char> storage;
    unsigned char* start = nullptr;
    // First byte not yet handed out; it stays within `start` and below `end`.
    unsigned char* brk = nullptr;
    unsigned char* end = nullptr;
    // Counts the downward moves of the break, which is how tests see a trim.
    int shrinks = 0;
    ptrdiff_t foreignGap = 0;  // moves the break by this much before the next growth

    explicit Arena(size_t bytes) : storage(bytes + 4096)
    {
        uintptr_t s = reinterpret_cast<uintptr_t>(storage.data());
        // Rounds up to a 4096 boundary. If the buffer began 16 bytes past one, the start would
        // move up by 4080; the shift is at most 4095, within the spare room.
        start = storage.data() + (((s + 4095) & ~uintptr_t{4095}) - s);
        brk = start;
        end = start + bytes;
    }
    size_t used() const { return static_cast<size_t>(brk - start); }

    // The growth callback handed to the pool, with the arena as its context. It returns the old
    // break, which is where newly granted memory begins, or QVPOOL_GROW_FAILED with the break
    // unmoved.
    static void* grow(ptrdiff_t inc, void* ctx)
    {
        Arena* a = static_cast<Arena*>(ctx);
        // Applied once, and to growth alone. The address returned afterwards no longer continues
        // the pool's top.
        if (a->foreignGap != 0 && inc > 0) {
            a->brk += a->foreignGap;
            a->foreignGap = 0;
        }
        // Growth has to leave at least one byte. With 160 bytes used of 1048576, a growth of
        // 1048416 would reach the end and fails, while 1048415 passes. Shrinking may go exactly to
        // the start.
        if (inc >= 0 ? inc >= a->end - a->brk : -inc > a->brk - a->start) return QVPOOL_GROW_FAILED;
        if (inc < 0) a->shrinks++;
        unsigned char* old = a->brk;
        a->brk += inc;
        return old;
    }
};

// Gives each test a pool on its own 1 MiB arena. The pool keeps the arena's address, so the arena
// has to stay in place while the pool is used.
struct PoolTest : ::testing::Test {
    Arena arena{1 << 20};
    QVPool pool;
    void SetUp() override { qvpool_init(&pool, &Arena::grow, &arena); }

    // Runs the pool's consistency check and returns its figures, so a test can assert on the
    // layout and validate the structure in one step.
    QVPoolStats check()
    {
        QVPoolStats st;
        EXPECT_EQ(qvpool_check(&pool, &st), 1);
        return st;
    }
};

// Whole chunk size behind a user pointer: a request of 200 gives 200 usable bytes in a 208-byte
// chunk.
size_t chunkOf(void* p) { return qvpool_usableSize(p) + QVPOOL_CHUNK_OVERHEAD; }

TEST_F(PoolTest, FirstBlockStartsAtTheBottomAndGrowthIsExact)
{
    void* p = qvpool_malloc(&pool, 100);
    ASSERT_NE(p, nullptr);
    // The user pointer lies 16 bytes past the chunk's start.
    EXPECT_EQ(static_cast<unsigned char*>(p), arena.start + 16);
    EXPECT_GE(qvpool_usableSize(p), 100u);
    // 100 bytes need a 112-byte chunk; the top keeps at least 32 bytes and
    // growth goes in 32-byte steps.
    EXPECT_EQ(arena.used(), 160u);
    QVPoolStats st = check();
    EXPECT_EQ(st.inUseBytes, 112u);
    // What remains of the 160 bytes after the 112-byte chunk.
    EXPECT_EQ(st.topBytes, 48u);
}

TEST_F(PoolTest, FreedNeighboursMergeAndTheMergedChunkIsReused)
{
    void* a = qvpool_malloc(&pool, 200);
    void* b = qvpool_malloc(&pool, 200);
    void* c = qvpool_malloc(&pool, 200);
    void* guard = qvpool_malloc(&pool, 200);
    // The middle block goes last, so its free has to merge in both directions. The guard keeps the
    // third block from running into the top, and its chunk serves as the measure for the other
    // three.
    ASSERT_EQ(qvpool_free(&pool, a, nullptr), 0);
    ASSERT_EQ(qvpool_free(&pool, c, nullptr), 0);
    ASSERT_EQ(qvpool_free(&pool, b, nullptr), 0);
    QVPoolStats st = check();
    EXPECT_EQ(st.freeChunks, 1u);
    EXPECT_EQ(st.freeBytes, 3 * chunkOf(guard));
    // One request the size of all three lands where the first one was.
    void* big = qvpool_malloc(&pool, 3 * chunkOf(guard) - QVPOOL_CHUNK_OVERHEAD);
    // Three chunks of 208 make 624. A request of 616 plus the overhead needs exactly that, so it
    // fits if the merge left one unbroken chunk.
    EXPECT_EQ(big, a);
    check();
}

TEST_F(PoolTest, SmallFreesWaitInFastListsUntilALargeRequest)
{
    std::vector<void*> small;
    for (int i = 0; i < 30; ++i) small.push_back(qvpool_malloc(&pool, 40));
    void* guard = qvpool_malloc(&pool, 40);
    for (void* p : small) qvpool_free(&pool, p, nullptr);
    QVPoolStats st = check();
    // Chunks waiting in fast lists are counted apart from the free chunks, and adjacent ones stay
    // unmerged.
    EXPECT_EQ(st.fastChunks, 30u);
    EXPECT_EQ(st.freeChunks, 0u);
    // The same size comes back last-in first-out.
    EXPECT_EQ(qvpool_malloc(&pool, 40), small.back());
    // A large request merges the other 29 into one chunk and then uses it.
    void* large = qvpool_malloc(&pool, 29 * 48 - 8);
    // One of the 30 was taken back above. The 29 others are adjacent, and 29 * 48 - 8 bytes need
    // all of their space, so the block has to begin at the lowest of them.
    EXPECT_EQ(large, small.front());
    st = check();
    EXPECT_EQ(st.fastChunks, 0u);
    (void)guard;
}

TEST_F(PoolTest, CacheListsKeepFreedNeighboursApartUntilMerged)
{
    // With this limit, freed chunks of 208 and 112 bytes go to lists instead of being merged at
    // once.
    qvpool_setCacheLimit(&pool, 272);
    void* a = qvpool_malloc(&pool, 200);  // 208-byte chunks
    void* b = qvpool_malloc(&pool, 200);
    void* c = qvpool_malloc(&pool, 100);  // 112
    void* guard = qvpool_malloc(&pool, 600);
    ASSERT_EQ(qvpool_free(&pool, a, nullptr), 0);
    size_t usable = 0;
    // The cached entry returns 1 when it took the block and reports its usable size. A 0 means it
    // did nothing, and the caller has to go on to qvpool_free for the verdict.
    ASSERT_EQ(qvpool_freeCached(&pool, b, &usable), 1);
    EXPECT_EQ(usable, 200u);
    ASSERT_EQ(qvpool_free(&pool, c, nullptr), 0);
    QVPoolStats st = check();
    EXPECT_EQ(st.fastChunks, 3u);
    EXPECT_EQ(st.freeChunks, 0u);
    // Freed twice, from either entry: refused, nothing changes.
    EXPECT_EQ(qvpool_freeCached(&pool, b, &usable), 0);
    EXPECT_EQ(qvpool_free(&pool, b, nullptr), -1);
    EXPECT_EQ(qvpool_free(&pool, a, nullptr), -1);
    std::vector<std::pair<void*, uint32_t>> seen;
    // The walk takes a plain function pointer, so the lambda cannot capture; it finds the vector
    // through this static, which is set again before the walk.
    static std::vector<std::pair<void*, uint32_t>>* sink;
    sink = &seen;
    qvpool_forEachFreeChunk(&pool, [](void* chunk, uint32_t size) { sink->push_back({chunk, size}); });
    ASSERT_EQ(seen.size(), 3u);
    // Smaller sizes are reported first, and the newest free first within a size: the 112-byte
    // chunk, then the second block, then the first. The walk gives chunk addresses, 16 bytes below
    // the user pointers.
    EXPECT_EQ(seen[0], std::make_pair(static_cast<void*>(static_cast<char*>(c) - 16), 112u));
    EXPECT_EQ(seen[1], std::make_pair(static_cast<void*>(static_cast<char*>(b) - 16), 208u));
    // The same size comes back last-in first-out, through either entry.
    EXPECT_EQ(qvpool_mallocCached(&pool, 195), b);
    // The request of 195 before this needs 203 bytes with the overhead and rounds up to the same
    // 208-byte chunk. Once that list is empty the cached entry returns null instead of looking
    // elsewhere.
    EXPECT_EQ(qvpool_mallocCached(&pool, 200), a);
    EXPECT_EQ(qvpool_mallocCached(&pool, 200), nullptr);
    EXPECT_EQ(qvpool_malloc(&pool, 104), c);
    // Changing the limit merges what the lists hold.
    qvpool_free(&pool, a, nullptr);
    qvpool_free(&pool, b, nullptr);
    qvpool_free(&pool, c, nullptr);
    qvpool_setCacheLimit(&pool, 0);
    st = check();
    EXPECT_EQ(st.fastChunks, 0u);
    EXPECT_EQ(st.freeChunks, 1u);
    EXPECT_EQ(st.freeBytes, 208u + 208u + 112u);
    EXPECT_EQ(qvpool_free(&pool, b, nullptr), -1);  // now inside a merged chunk
    // The merged chunk is 528 bytes, so a request of 520 uses it whole and starts at the first
    // block.
    EXPECT_EQ(qvpool_malloc(&pool, 208 + 208 + 112 - 8), a);
    (void)guard;
}

// The large block is freed first and still reported second, since the fast lists are walked before
// the bins. The block after it keeps it away from the top, which the walk leaves out.
TEST_F(PoolTest, FreeChunkWalkReportsFastListsThenBinsWithoutTheTop)
{
    void* f = qvpool_malloc(&pool, 24);
    void* g1 = qvpool_malloc(&pool, 16);
    void* r = qvpool_malloc(&pool, 2000);
    void* g2 = qvpool_malloc(&pool, 16);
    qvpool_free(&pool, r, nullptr);
    qvpool_free(&pool, f, nullptr);
    std::vector<std::pair<void*, uint32_t>> seen;
    static std::vector<std::pair<void*, uint32_t>>* sink;
    sink = &seen;
    qvpool_forEachFreeChunk(&pool, [](void* chunk, uint32_t size) { sink->push_back({chunk, size}); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, static_cast<char*>(f) - 16);
    EXPECT_EQ(seen[0].second, 32u);
    EXPECT_EQ(seen[1].first, static_cast<char*>(r) - 16);
    EXPECT_EQ(seen[1].second, 2016u);
    (void)g1;
    (void)g2;
}

// Each bad pointer is tried through free and through resize. The live block sits between the freed
// 500-byte block and the top, so that one stays a separate binned chunk for the double-free case.
TEST_F(PoolTest, BadFreesAreRefusedAndChangeNothing)
{
    void* fast = qvpool_malloc(&pool, 40);
    void* regular = qvpool_malloc(&pool, 500);
    void* live = qvpool_malloc(&pool, 500);
    qvpool_free(&pool, fast, nullptr);
    qvpool_free(&pool, regular, nullptr);
    QVPoolStats before = check();
    int local = 0;
    struct Case {
        const char* what;
        void* ptr;
    } cases[] = {
        {"double free of a fast-list block", fast},
        {"double free of a binned block", regular},
        {"inside a live block", static_cast<char*>(live) + 16},
        {"misaligned", static_cast<char*>(live) + 1},
        {"outside the pool", &local},
        {"above the top", arena.end - 64},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(qvpool_free(&pool, c.ptr, nullptr), -1) << c.what;
        EXPECT_EQ(errno, ENOMEM) << c.what;
        int refused = 0;
        // Null alone is ambiguous for a resize: the flag is 1 for a pointer the pool does not
        // accept and 0 when memory ran out.
        EXPECT_EQ(qvpool_realloc(&pool, c.ptr, 10, &refused, nullptr), nullptr) << c.what;
        EXPECT_EQ(refused, 1) << c.what;
    }
    QVPoolStats after = check();
    EXPECT_EQ(after.freeBytes, before.freeBytes);
    EXPECT_EQ(after.fastChunks, before.fastChunks);
    EXPECT_EQ(after.inUseChunks, before.inUseChunks);
}

// Two ways to grow without moving. The first block borders the top and takes from it. Later two
// 320-byte chunks are neighbours; once the second is free they offer 640 bytes, and a request of
// 550 needs 560.
TEST_F(PoolTest, ReallocGrowsInPlaceIntoTheTopAndIntoAFreeNeighbour)
{
    void* a = qvpool_malloc(&pool, 100);
    memset(a, 0x5a, 100);
    void* grown = qvpool_realloc(&pool, a, 5000, nullptr, nullptr);
    EXPECT_EQ(grown, a);  // next to the top
    EXPECT_GE(qvpool_usableSize(grown), 5000u);
    void* b = qvpool_malloc(&pool, 300);
    void* c = qvpool_malloc(&pool, 300);
    void* guard = qvpool_malloc(&pool, 16);
    qvpool_free(&pool, c, nullptr);
    memset(b, 0x11, 300);
    void* b2 = qvpool_realloc(&pool, b, 550, nullptr, nullptr);
    EXPECT_EQ(b2, b);  // took the freed neighbour
    for (int i = 0; i < 300; ++i) ASSERT_EQ(static_cast<unsigned char*>(b2)[i], 0x11);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char*>(grown)[i], 0x5a);
    check();
    (void)guard;
}

TEST_F(PoolTest, ReallocMovesWhenBlockedAndShrinksInPlace)
{
    void* a = qvpool_malloc(&pool, 256);
    void* guard = qvpool_malloc(&pool, 16);
    for (int i = 0; i < 256; ++i) static_cast<unsigned char*>(a)[i] = static_cast<unsigned char>(i);
    size_t old = 0;
    void* moved = qvpool_realloc(&pool, a, 4000, nullptr, &old);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    // The reported old size is the usable size, not the 256 requested: the chunk is 272 bytes,
    // less 8 of overhead.
    EXPECT_EQ(old, 264u);
    (void)guard;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<unsigned char*>(moved)[i], i);
    void* shrunk = qvpool_realloc(&pool, moved, 1000, nullptr, nullptr);
    EXPECT_EQ(shrunk, moved);
    // The block came from a request of 4000, so a usable size under 1100 shows that the tail was
    // split off and not just left unused.
    EXPECT_LT(qvpool_usableSize(shrunk), 1100u);
    check();
}

TEST_F(PoolTest, FailedReallocKeepsTheOldBlock)
{
    void* a = qvpool_malloc(&pool, 1000);
    memset(a, 0x77, 1000);
    void* guard = qvpool_malloc(&pool, 16);
    // Starts at 1 so that the 0 expected below proves the call wrote it: this failure is lack of
    // memory, not a refused pointer. The request is twice the arena, so it can never fit.
    int refused = 1;
    EXPECT_EQ(qvpool_realloc(&pool, a, 2 << 20, &refused, nullptr), nullptr);
    EXPECT_EQ(refused, 0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char*>(a)[i], 0x77);
    EXPECT_EQ(qvpool_free(&pool, a, nullptr), 0);
    check();
    (void)guard;
}

TEST_F(PoolTest, AlignedBlocksMeetTheirAlignment)
{
    // Values that are not powers of two are included: 24 is treated as 32 and 100 as 128, while
    // anything under 16 gets the usual 16. The loop below derives the same number.
    const size_t alignments[] = {1, 16, 24, 32, 64, 100, 256, 4096, 65536};
    std::vector<void*> blocks;
    for (size_t a : alignments) {
        void* p = qvpool_memalign(&pool, a, 77);
        ASSERT_NE(p, nullptr) << a;
        size_t pow2 = 16;
        while (pow2 < a) pow2 <<= 1;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % pow2, 0u) << a;
        EXPECT_GE(qvpool_usableSize(p), 77u) << a;
        memset(p, 0xee, 77);
        blocks.push_back(p);
        check();
    }
    for (void* p : blocks) EXPECT_EQ(qvpool_free(&pool, p, nullptr), 0);
    QVPoolStats st = check();
    // With the blocks freed nothing is left in use, so space skipped to reach an alignment is not
    // held back as a chunk of its own.
    EXPECT_EQ(st.inUseChunks, 0u);
}

// Each request takes a 10016-byte chunk, so about a hundred fit in the arena before growth is
// refused. Freeing one from the middle must then make room for a smaller request without further
// growth.
TEST_F(PoolTest, ExhaustionFailsCleanlyAndFreesMakeRoomAgain)
{
    std::vector<void*> blocks;
    for (;;) {
        void* p = qvpool_malloc(&pool, 10000);
        if (p == nullptr) break;
        blocks.push_back(p);
    }
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_GT(blocks.size(), 90u);
    EXPECT_LT(arena.brk, arena.end);
    check();
    qvpool_free(&pool, blocks[blocks.size() / 2], nullptr);
    EXPECT_NE(qvpool_malloc(&pool, 9000), nullptr);
    // Sizes near the limit of size_t have to fail rather than wrap round to a small chunk when the
    // overhead is added; in the calloc call the product itself does not fit.
    EXPECT_EQ(qvpool_malloc(&pool, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(qvpool_calloc(&pool, SIZE_MAX / 4, 8), nullptr);
    check();
}

// The small block is allocated first so that the big one borders the top and joins it when freed.
// 300 KiB passes the threshold and causes a single shrink; 100 KiB later does not, so the count
// stays at 1.
TEST_F(PoolTest, FreeTopAboveTheTrimThresholdIsGivenBack)
{
    void* small = qvpool_malloc(&pool, 64);
    void* big = qvpool_malloc(&pool, 300 * 1024);
    ASSERT_NE(big, nullptr);
    size_t grown = arena.used();
    EXPECT_GT(grown, 300u * 1024);
    qvpool_free(&pool, big, nullptr);
    EXPECT_EQ(arena.shrinks, 1);
    EXPECT_LT(arena.used(), 256u);
    QVPoolStats st = check();
    // The pool's own span has to follow the break down, or it would still count memory it has
    // given back.
    EXPECT_EQ(st.spanBytes, arena.used());
    // Below the threshold the top stays.
    void* mid = qvpool_malloc(&pool, 100 * 1024);
    qvpool_free(&pool, mid, nullptr);
    EXPECT_EQ(arena.shrinks, 1);
    (void)small;
}

TEST_F(PoolTest, GrowthThatDoesNotContinueTheTopFails)
{
    void* a = qvpool_malloc(&pool, 64);
    ASSERT_NE(a, nullptr);
    // Recorded before the gap is set. The pool gets an address that does not follow its top,
    // returns that growth and fails the request, so just the foreign 4096 bytes remain added.
    unsigned char* brk = arena.brk;
    arena.foreignGap = 4096;  // someone else moved the break
    EXPECT_EQ(qvpool_malloc(&pool, 8192), nullptr);
    EXPECT_EQ(arena.brk, brk + 4096);  // our growth was given back
    check();
}

// Mixed malloc, calloc, realloc, free and aligned allocation against a
// shadow model that checks contents and that no two live blocks overlap, and
// that every address freed before and not live again is refused. Run without
// cache lists and with them through the inline entries, as the game heap
// uses them.
class PoolRandomisedTest : public PoolTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(PoolRandomisedTest, RunAgainstShadowModel)
{
    // A larger arena than the fixture's, because requests here go up to 400 KiB. The pool is
    // initialised again on it, and the fixture's own arena stays unused.
    Arena big(4 << 20);
    qvpool_init(&pool, &Arena::grow, &big);
    const size_t cacheLimit = GetParam();
    qvpool_setCacheLimit(&pool, cacheLimit);
    // Tries the cache list first and falls back to the full allocator when it has no chunk of that
    // size.
    auto allocate = [&](size_t n) {
        void* p = cacheLimit != 0 ? qvpool_mallocCached(&pool, n) : nullptr;
        return p != nullptr ? p : qvpool_malloc(&pool, n);
    };
    // Returns 0 for an accepted free by either route, and passes on the -1 of qvpool_free for a
    // refused one.
    auto release = [&](void* p) {
        size_t usable = 0;
        if (cacheLimit != 0 && qvpool_freeCached(&pool, p, &usable)) return 0;
        return qvpool_free(&pool, p, nullptr);
    };
    std::vector<void*> freed;
    struct Block {
        size_t size;
        unsigned char fill;
    };
    std::map<uintptr_t, Block> live;
    std::mt19937 rng(12345);
    // Half the sizes are below 128 bytes and nine in ten below 4096. The rare large ones, up to
    // 400 KiB, put pressure on the growth and trimming of the top.
    auto sizeOf = [&rng]() -> size_t {
        unsigned r = rng() % 100;
        if (r < 50) return rng() % 128;
        if (r < 90) return rng() % 4096;
        if (r < 98) return rng() % 65536;
        return rng() % (400 * 1024);
    };
    auto verify = [](uintptr_t p, const Block& b) {
        const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
        for (size_t i = 0; i < b.size; ++i)
            if (q[i] != b.fill) return false;
        return true;
    };
    // Checks the usable range against both neighbours in the address-ordered map before filling.
    // Using usable rather than requested size also catches overlaps in the rounding slack.
    auto admit = [&live](void* p, size_t size, unsigned char fill) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        auto next = live.lower_bound(a);
        if (next != live.end() && next->first < a + qvpool_usableSize(p)) return false;
        if (next != live.begin()) {
            auto prev = std::prev(next);
            if (prev->first + qvpool_usableSize(reinterpret_cast<void*>(prev->first)) > a) return false;
        }
        memset(p, fill, size);
        live[a] = {size, fill};
        return true;
    };
    auto pick = [&]() {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        return it;
    };
    for (int step = 0; step < 40000; ++step) {
        // Ops 0 to 3 allocate, 4 is calloc, 5 aligned, 6 and 7 resize, 8 and 9 free. With no live
        // block the step allocates, since pick needs at least one.
        unsigned op = rng() % 10;
        if (live.size() > 600 && rng() % 2 == 0) op = 9;  // keep the pool from staying full
        unsigned char fill = static_cast<unsigned char>(rng());
        if (op < 4 || live.empty()) {
            size_t n = sizeOf();
            void* p = allocate(n);
            if (p != nullptr) {
                ASSERT_TRUE(admit(p, n, fill)) << step;
            }
        } else if (op == 4) {
            size_t n = sizeOf();
            void* p = qvpool_calloc(&pool, 1, n);
            if (p != nullptr) {
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<unsigned char*>(p)[i], 0) << step;
                ASSERT_TRUE(admit(p, n, fill)) << step;
            }
        } else if (op == 5) {
            size_t align = size_t{32} << (rng() % 8);
            size_t n = sizeOf();
            void* p = qvpool_memalign(&pool, align, n);
            if (p != nullptr) {
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << step;
                ASSERT_TRUE(admit(p, n, fill)) << step;
            }
        } else if (op < 8) {
            auto it = pick();
            ASSERT_TRUE(verify(it->first, it->second)) << step;
            Block b = it->second;
            void* old = reinterpret_cast<void*>(it->first);
            size_t n = sizeOf();
            int refused = 0;
            void* p = qvpool_realloc(&pool, old, n, &refused, nullptr);
            ASSERT_EQ(refused, 0);
            if (p == nullptr) {
                ASSERT_TRUE(verify(it->first, b)) << step;  // old block intact
                continue;
            }
            // Erased before the new address is admitted, because a resize in place returns the
            // same address and would otherwise seem to overlap itself.
            live.erase(it);
            // The surviving part is the shorter of the two sizes, and it is checked before admit
            // overwrites it with the new pattern.
            Block kept{b.size < n ? b.size : n, b.fill};
            ASSERT_TRUE(verify(reinterpret_cast<uintptr_t>(p), kept)) << step;
            ASSERT_TRUE(admit(p, n, fill)) << step;
        } else {
            auto it = pick();
            ASSERT_TRUE(verify(it->first, it->second)) << step;
            ASSERT_EQ(release(reinterpret_cast<void*>(it->first)), 0);
            // Up to 256 freed addresses are remembered, then random entries are replaced, so old
            // and recent ones stay mixed.
            if (freed.size() < 256) freed.push_back(reinterpret_cast<void*>(it->first));
            else freed[rng() % freed.size()] = reinterpret_cast<void*>(it->first);
            live.erase(it);
        }
        if (step % 97 == 0) {
            for (void* p : freed) {
                // An address handed out again is valid to free, so it is skipped. The others may
                // by now lie in a list, in a merged chunk or inside a live block, and both entries
                // have to refuse them.
                if (live.count(reinterpret_cast<uintptr_t>(p)) != 0) continue;
                size_t usable = 0;
                ASSERT_EQ(qvpool_freeCached(&pool, p, &usable), 0) << step;
                ASSERT_EQ(qvpool_free(&pool, p, nullptr), -1) << step;
            }
        }
        if (step % 1000 == 0) {
            QVPoolStats st;
            ASSERT_EQ(qvpool_check(&pool, &st), 1) << step;
            // Chunks waiting in fast or cache lists do not count as in use, so the number matches
            // the model whatever the cache limit.
            ASSERT_EQ(st.inUseChunks, live.size()) << step;
        }
    }
    for (auto& [addr, b] : live) ASSERT_TRUE(verify(addr, b));
    QVPoolStats st;
    ASSERT_EQ(qvpool_check(&pool, &st), 1);
    size_t inUse = 0;
    for (auto& [addr, b] : live) inUse += chunkOf(reinterpret_cast<void*>(addr));
    EXPECT_EQ(st.inUseBytes, inUse);
    EXPECT_EQ(st.spanBytes, big.used());

    // Reset: the pool forgets everything and starts again at the bottom.
    big.brk = big.start;
    // The break is put back by hand first, so the next growth starts at the bottom again. Blocks
    // still in the model are abandoned, not freed.
    qvpool_init(&pool, &Arena::grow, &big);
    EXPECT_EQ(static_cast<unsigned char*>(qvpool_malloc(&pool, 10)), big.start + 16);
    check();
}

// With 0 the helpers bypass the cached entries; the two other limits run the same random sequence
// of operations with shorter and longer ranges of cached sizes.
INSTANTIATE_TEST_SUITE_P(CacheLimits, PoolRandomisedTest, ::testing::Values(size_t{0}, size_t{272}, size_t{1024}));

}  // namespace
