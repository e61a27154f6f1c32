// The game thread works on a heap no other thread has touched without the
// locks; the first other thread to allocate hands the heap over to locking
// while the game thread keeps going. In both modes every block keeps its
// contents through the handover, and the figures come back to what they were.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "base/mem.h"
#include "base/pool.h"
#include "system/quorvane.h"

namespace {

struct Block {
    unsigned char* p;
    size_t n;
    unsigned char mark;
};

// Random allocations, resizes and frees with every block filled with its
// mark and checked in full before it is resized or freed. Returns the
// number of damaged blocks seen.
int churn(unsigned seed, int steps)
{
    std::mt19937 rng(seed);
    std::vector<Block> mine;
    int damaged = 0;
    auto intact = [&damaged](const Block& b) {
        for (size_t k = 0; k < b.n; ++k)
            if (b.p[k] != b.mark) {
                damaged++;
                return;
            }
    };
    for (int i = 0; i < steps; ++i) {
        unsigned op = rng() % 8;
        if (mine.size() < 64 && (op < 4 || mine.empty())) {
            size_t n = 1 + rng() % (op == 0 ? 3000 : 256);
            auto* p = static_cast<unsigned char*>(op == 1 ? qv_calloc(1, n) : qv_malloc(n));
            if (p == nullptr) continue;
            Block b = {p, n, static_cast<unsigned char>(rng())};
            memset(p, b.mark, n);
            mine.push_back(b);
        } else if (op < 6) {
            Block& b = mine[rng() % mine.size()];
            intact(b);
            size_t n = 1 + rng() % 512;
            auto* q = static_cast<unsigned char*>(qv_realloc(b.p, n));
            if (q == nullptr) continue;
            b.p = q;
            b.n = n;
            memset(q, b.mark, n);
        } else {
            size_t k = rng() % mine.size();
            intact(mine[k]);
            qv_free(mine[k].p);
            mine[k] = mine.back();
            mine.pop_back();
        }
    }
    for (const Block& b : mine) {
        intact(b);
        qv_free(b.p);
    }
    return damaged;
}

uint64_t inUse()
{
    if (memoryPoolSize() <= 0) return qv_hostHeapInUse();
    int32_t used = 0;
    qv_getMemoryUsed(&used, nullptr);
    return static_cast<uint64_t>(used);
}

class GameThreadHeap : public ::testing::TestWithParam<int64_t> {
protected:
    void SetUp() override
    {
        qv_heap_setGameThread();
        setMemoryPoolSize(GetParam());
        resetHeap();
    }
    void TearDown() override
    {
        setMemoryPoolSize(0);
        resetHeap();
    }
};

TEST_P(GameThreadHeap, OtherThreadsJoinWhileTheGameThreadAllocates)
{
    const uint64_t before = inUse();
    // The game thread starts on a heap of its own, and keeps allocating
    // while the others arrive one after another, twice over (the reset in
    // between gives the heap back to the game thread alone).
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(churn(7 + round, 3000), 0);
        std::atomic<bool> ready{false};
        std::atomic<bool> others{true};
        std::atomic<int> damaged{0};
        std::thread game([&] {
            // This thread is the game thread of the round, on a fresh heap
            // of its own until the others arrive.
            qv_heap_setGameThread();
            resetHeap();
            damaged += churn(11, 2000);
            ready = true;
            while (others.load()) damaged += churn(13, 500);
            damaged += churn(17, 2000);
        });
        while (!ready.load()) std::this_thread::yield();
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < 3; ++t)
            threads.emplace_back([&damaged, t] { damaged += churn(100 + t, 4000); });
        for (auto& t : threads) t.join();
        others = false;
        game.join();
        EXPECT_EQ(damaged.load(), 0);
        EXPECT_EQ(inUse(), before);
        qv_heap_setGameThread();
        resetHeap();
    }
    if (GetParam() > 0) EXPECT_EQ(qvpool_check(qv_heapPool(), nullptr), 1);
}

TEST_P(GameThreadHeap, TheGameThreadAloneKeepsEveryBlock)
{
    const uint64_t before = inUse();
    EXPECT_EQ(churn(3, 20000), 0);
    EXPECT_EQ(inUse(), before);
    // A lock taken by hand on the game thread nests with its allocations.
    qv_malloc_lock();
    void* p = qv_malloc(40);
    qv_malloc_lock();
    qv_free(p);
    qv_malloc_unlock();
    qv_malloc_unlock();
    EXPECT_EQ(inUse(), before);
}

INSTANTIATE_TEST_SUITE_P(BothModes, GameThreadHeap, ::testing::Values(int64_t{0}, int64_t{8} << 20),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                             return info.param > 0 ? std::string("Pool") : std::string("HostMemory");
                         });

}  // namespace
