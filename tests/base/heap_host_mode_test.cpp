// The game heap without a pool: tracked host blocks keep their sizes,
// contents and alignment through every entry, other threads may allocate,
// and a reset frees everything the last game left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Bytes the sanitizer's allocator has handed out and not taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include "base/mem.h"
#include "system/quorvane.h"

namespace {

size_t hostBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(HostHeap, BlocksKeepSizeContentsAndAlignment)
{
    ASSERT_EQ(memoryPoolSize(), 0);
    char* a = static_cast<char*>(qv_malloc(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    char* b = static_cast<char*>(qv_calloc(10, 30));
    for (int i = 0; i < 300; ++i) ASSERT_EQ(b[i], 0);
    memset(b, 0x42, 300);
    b = static_cast<char*>(qv_realloc(b, 100000));
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(b[i], 0x42);
    b = static_cast<char*>(qv_realloc(b, 10));
    EXPECT_EQ(b[9], 0x42);

    const size_t alignments[] = {8, 16, 64, 100, 4096};
    for (size_t al : alignments) {
        char* p = static_cast<char*>(qv_mallocAligned(al, 70));
        ASSERT_NE(p, nullptr) << al;
        size_t pow2 = 16;
        while (pow2 < al) pow2 <<= 1;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % pow2, 0u) << al;
        memset(p, 0x17, 70);
        p = static_cast<char*>(qv_realloc(p, 5000));  // an aligned block moves
        ASSERT_NE(p, nullptr) << al;
        for (int i = 0; i < 70; ++i) ASSERT_EQ(p[i], 0x17) << al;
        qv_free(p);
    }
    qv_free(a);
    qv_free(b);
    qv_free(nullptr);
}

TEST(HostHeap, ImpossibleSizesFailWithoutHarm)
{
    EXPECT_EQ(qv_malloc(SIZE_MAX), nullptr);
    EXPECT_EQ(qv_malloc(SIZE_MAX - 8), nullptr);
    EXPECT_EQ(qv_calloc(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(qv_mallocAligned(1u << 20, SIZE_MAX - 100), nullptr);
    void* p = qv_malloc(10);
    EXPECT_EQ(qv_realloc(p, SIZE_MAX - 4), nullptr);
    qv_free(p);
}

TEST(HostHeap, LogRecordsHostAllocationsWhenOn)
{
    clearMallocLog();
    setLogMemoryPoolAllocations(1);
    void* p = qv_malloc(12);
    qv_free(p);
    setLogMemoryPoolAllocations(0);
    AllocInstance* log = nullptr;
    ASSERT_EQ(getMemoryPoolAllocs(&log), 2);
    EXPECT_EQ(log[0].address, p);
    EXPECT_EQ(log[0].size, 12u);
    EXPECT_EQ(log[1].size, 0u);
    clearMallocLog();
}

TEST(HostHeap, OtherThreadsAllocateAlongside)
{
    auto worker = [](unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<unsigned char*> mine;
        for (int i = 0; i < 5000; ++i) {
            unsigned op = rng() % 4;
            if (op < 2 || mine.empty()) {
                size_t n = 1 + rng() % 3000;
                auto* p = static_cast<unsigned char*>(op == 0 ? qv_malloc(n) : qv_mallocAligned(64, n));
                p[0] = static_cast<unsigned char>(seed);
                mine.push_back(p);
            } else if (op == 2) {
                size_t k = rng() % mine.size();
                mine[k] = static_cast<unsigned char*>(qv_realloc(mine[k], 1 + rng() % 3000));
                EXPECT_EQ(mine[k][0], static_cast<unsigned char>(seed));
            } else {
                size_t k = rng() % mine.size();
                EXPECT_EQ(mine[k][0], static_cast<unsigned char>(seed));
                qv_free(mine[k]);
                mine[k] = mine.back();
                mine.pop_back();
            }
        }
        for (unsigned char* p : mine) qv_free(p);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, 100 + t);
    for (auto& t : threads) t.join();
}

// --- The ceiling -----------------------------------------------------------------

// Holds the ceiling a little above what the process already keeps, so the
// test can reach it; the hook stands in for the Lua layer's collection.
struct CeilingTest : ::testing::Test {
    static constexpr uint64_t kRoom = 1 << 20;
    static inline int collections = 0;
    static inline void* reserve = nullptr;  // freed by the hook, as a collection would
    int fakeState = 0;

    static int collect(lua_State*)
    {
        collections++;
        qv_free(reserve);
        reserve = nullptr;
        return 1;
    }

    void SetUp() override
    {
        collections = 0;
        reserve = nullptr;
        qv_setHostHeapLimit(qv_hostHeapInUse() + kRoom);
        qv_heap_setGameThread();
        qv_setHeapCollectHook(collect);
        L = reinterpret_cast<lua_State*>(&fakeState);
    }
    void TearDown() override
    {
        qv_free(reserve);
        qv_setHeapCollectHook(nullptr);
        L = nullptr;
        qv_setHostHeapLimit(0);
    }
};

TEST_F(CeilingTest, EveryEntryFailsPastTheCeilingAndTheCountStaysUnderIt)
{
    const uint64_t limit = qv_hostHeapLimit();
    struct Entry {
        const char* name;
        void* (*call)(size_t);
    } entries[] = {
        {"qv_malloc", [](size_t n) { return qv_malloc(n); }},
        {"qv_calloc", [](size_t n) { return qv_calloc(n / 8, 8); }},
        {"qv_realloc of null", [](size_t n) { return qv_realloc(nullptr, n); }},
        {"qv_mallocAligned", [](size_t n) { return qv_mallocAligned(256, n); }},
        {"_malloc", [](size_t n) { return _malloc(n); }},
    };
    for (const Entry& e : entries) {
        std::vector<void*> held;
        for (;;) {
            void* p = e.call(64 * 1024);
            if (p == nullptr) break;
            held.push_back(p);
            ASSERT_LE(held.size(), 17u) << e.name << ": 1 MiB holds at most 16 such blocks";
        }
        EXPECT_GE(held.size(), 14u) << e.name;
        EXPECT_LE(qv_hostHeapInUse(), limit) << e.name;
        EXPECT_EQ(e.call(2 * kRoom), nullptr) << e.name;
        for (void* p : held) qv_free(p);
    }
    EXPECT_GE(collections, 5) << "each failure collected first";
    // What was freed is there again.
    void* big = qv_malloc(kRoom - 4096);
    EXPECT_NE(big, nullptr);
    qv_free(big);
}

TEST_F(CeilingTest, AResizePastTheCeilingKeepsTheOldBlock)
{
    char* p = static_cast<char*>(qv_malloc(1000));
    ASSERT_NE(p, nullptr);
    memset(p, 0x5a, 1000);
    const uint64_t before = qv_hostHeapInUse();
    EXPECT_EQ(qv_realloc(p, 4 * kRoom), nullptr);
    EXPECT_EQ(qv_hostHeapInUse(), before);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0x5a);
    p = static_cast<char*>(qv_realloc(p, kRoom / 2));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[999], 0x5a);
    p = static_cast<char*>(qv_realloc(p, 10));  // a shrink gives the room back
    ASSERT_NE(p, nullptr);
    EXPECT_LT(qv_hostHeapInUse(), before);
    qv_free(p);
}

TEST_F(CeilingTest, TheCollectionBeforeTheRetryCanMakeRoom)
{
    reserve = qv_malloc(kRoom / 2);
    ASSERT_NE(reserve, nullptr);
    void* p = qv_malloc(kRoom * 3 / 4);
    EXPECT_NE(p, nullptr) << "the hook freed the reserve and the retry fit";
    EXPECT_EQ(collections, 1);
    qv_free(p);

    // Off the game thread nothing collects: the allocation just fails.
    reserve = qv_malloc(kRoom / 2);
    void* fromThread = reinterpret_cast<void*>(1);
    std::thread([&] { fromThread = qv_malloc(kRoom * 3 / 4); }).join();
    EXPECT_EQ(fromThread, nullptr);
    EXPECT_EQ(collections, 1);
}

// --- Small blocks on the game thread ---------------------------------------------
//
// The game thread, with the heap to itself, keeps small freed blocks for the
// next request of their size. Each case runs in a child process of its own:
// it starts from a reset, which frees every tracked block of the process.

template <typename Body>
void onFreshGameHeap(Body body)
{
    qv_heap_setGameThread();
    resetHeap();
    body();
    resetHeap();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(HostHeapDeathTest, ASmallFreedBlockComesBackChargedAgainstTheCeiling)
{
    EXPECT_EXIT(onFreshGameHeap([] {
        const uint64_t before = qv_hostHeapInUse();
        auto* p = static_cast<unsigned char*>(qv_malloc(40));
        const uint64_t charged = qv_hostHeapInUse() - before;
        EXPECT_GE(charged, 40u);
        memset(p, 0xff, 40);
        qv_free(p);
        EXPECT_EQ(qv_hostHeapInUse(), before);
        auto* q = static_cast<unsigned char*>(qv_calloc(4, 10));
        EXPECT_EQ(q, p);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(q[i], 0) << i;
        EXPECT_EQ(qv_hostHeapInUse(), before + charged);
        // Taking a waiting block is still held to the ceiling.
        qv_free(q);
        qv_setHostHeapLimit(before + charged - 1);
        EXPECT_EQ(qv_malloc(40), nullptr);
        qv_setHostHeapLimit(0);
        // Resizing keeps the contents, whichever block it lands in.
        auto* r = static_cast<unsigned char*>(qv_malloc(40));
        memset(r, 0x3c, 40);
        r = static_cast<unsigned char*>(qv_realloc(r, 300));
        for (int i = 0; i < 40; ++i) EXPECT_EQ(r[i], 0x3c) << i;
        memset(r, 0x3c, 300);
        qv_free(r);
        EXPECT_EQ(qv_hostHeapInUse(), before);
    }),
                ::testing::ExitedWithCode(0), "");
}

TEST(HostHeapDeathTest, FreeingAWaitingBlockAgainStops)
{
    EXPECT_DEATH(onFreshGameHeap([] {
        void* p = qv_malloc(24);
        qv_free(p);
        qv_free(p);
    }),
                 "pointer has already been freed, or was not allocated");
    EXPECT_DEATH(onFreshGameHeap([] {
        void* p = qv_malloc(24);
        qv_free(p);
        qv_realloc(p, 100);
    }),
                 "pointer has already been freed, or was not allocated");
}

// A block handed back to the host is no longer in the heap's table of blocks:
// freeing or resizing it again stops with the same message, on the game
// thread and on another one (the sanitizer sees the read of the freed
// header first and reports that instead). The host allocator is told to
// keep freed memory mapped, so the freed header can still be read.
TEST(HostHeapDeathTest, FreeingAHandedBackBlockAgainStops)
{
#if defined(__SANITIZE_ADDRESS__)
    const char* expected = "heap-use-after-free";
#else
    const char* expected = "pointer has already been freed, or was not allocated";
#endif
    auto keepMapped = [] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
#endif
    };
    struct Case {
        const char* name;
        void (*body)();
    } cases[] = {
        {"free past the cache", [] {
             void* p = qv_malloc(100000);
             qv_free(p);
             qv_free(p);
         }},
        {"resize past the cache", [] {
             void* p = qv_malloc(100000);
             qv_free(p);
             qv_realloc(p, 10);
         }},
        {"free of a block the full cache handed back", [] {
             std::vector<void*> blocks;
             for (int i = 0; i < 400; ++i) blocks.push_back(qv_malloc(4000));
             for (void* p : blocks) qv_free(p);
             for (int i = 0; i < 10; ++i) qv_malloc(4000);  // the cache has room again
             qv_free(blocks.back());
         }},
        {"free of the old address of a moved block", [] {
             void* p = qv_malloc(100);
             qv_malloc(100);  // most often no room to grow in place
             void* q = qv_realloc(p, 100000);
             if (q == p) qv_free(q);  // it grew in place: free it twice instead
             qv_free(p);
         }},
        {"free on another thread", [] {
             std::thread([] {
                 void* p = qv_malloc(1000);
                 qv_free(p);
                 qv_free(p);
             }).join();
         }},
    };
    for (const Case& c : cases)
        EXPECT_DEATH(onFreshGameHeap([&] {
                         keepMapped();
                         c.body();
                     }),
                     expected)
            << c.name;
}

// Freed blocks up to 4 KiB wait for the next request of their class, but
// never more than 1 MiB of them, and a reset frees those that wait too.
TEST(HostHeapDeathTest, WaitingBlocksAreBoundedAndFreedByTheReset)
{
    EXPECT_EXIT(onFreshGameHeap([] {
        constexpr size_t kWaitingAtMost = 1 << 20;
        constexpr size_t kSlack = 256 * 1024;  // the table of blocks, host bookkeeping
        const size_t hostBefore = hostBytesInUse();
        const uint64_t chargedBefore = qv_hostHeapInUse();
        // Sizes across the fine and the wide classes.
        const size_t sizes[] = {700, 1500, 2900, 4096};
        for (size_t size : sizes) {
            auto* p = static_cast<unsigned char*>(qv_malloc(size));
            memset(p, 0x6b, size);
            qv_free(p);
            auto* q = static_cast<unsigned char*>(qv_calloc(1, size));
            EXPECT_EQ(q, p) << size << ": the waiting block comes back";
            for (size_t i = 0; i < size; ++i) ASSERT_EQ(q[i], 0) << size;
            q = static_cast<unsigned char*>(qv_realloc(q, size + 3000));
            ASSERT_NE(q, nullptr) << size;
            qv_free(q);
        }
        std::vector<void*> blocks;
        for (int i = 0; i < 3000; ++i) blocks.push_back(qv_malloc(sizes[i % 4]));
        const size_t held = hostBytesInUse() - hostBefore;
        EXPECT_GE(held, 3000u * 2000) << "the blocks came from the host";
        for (void* p : blocks) qv_free(p);
        EXPECT_EQ(qv_hostHeapInUse(), chargedBefore) << "waiting blocks are not charged";
        EXPECT_LE(hostBytesInUse(), hostBefore + kWaitingAtMost + kSlack);
        resetHeap();
        EXPECT_LE(hostBytesInUse(), hostBefore + kSlack) << "the reset freed the waiting blocks";
    }),
                ::testing::ExitedWithCode(0), "");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HostHeapDeathTest, UsingAWaitingBlockIsReportedByTheSanitizer)
{
    EXPECT_DEATH(onFreshGameHeap([] {
        auto* p = static_cast<volatile unsigned char*>(qv_malloc(24));
        qv_free(const_cast<unsigned char*>(p));
        p[3] = 1;
    }),
                 "use-after-poison");
}
#endif

// The reset frees every tracked block of the process, so it runs in a child
// process of its own and leaves this one's blocks alone.
TEST(HostHeapDeathTest, ResetFreesWhatTheLastGameLeft)
{
    EXPECT_EXIT(
        {
            size_t before = hostBytesInUse();
            std::vector<void*> left;
            for (int i = 0; i < 25; ++i) {
                left.push_back(qv_malloc(64 * 1024));
                left.push_back(qv_calloc(64, 1024));
                left.push_back(qv_realloc(qv_malloc(10), 64 * 1024));
                left.push_back(qv_mallocAligned(4096, 64 * 1024));
            }
            size_t during = hostBytesInUse();
            resetHeap();
            size_t after = hostBytesInUse();
            // The list is usable again after the reset.
            void* again = qv_malloc(100);
            qv_free(again);
            resetHeap();
            bool ok = during >= before + 100 * 64 * 1024 && after + 100 * 64 * 1024 <= during;
            if (!ok) fprintf(stderr, "before %zu during %zu after %zu\n", before, during, after);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
