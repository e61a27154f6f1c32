// A mixed workload of allocations from 16 bytes to 4 KiB with random frees:
// the raw pool allocator (no lock, no log) against the host's malloc/free in
// the same program, and the full game-heap path in both of its modes.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base/mem.h"
#include "base/pool.h"

namespace {

// One step: the slot to visit and, when it is empty, the size to allocate
// there; a full slot is freed. Half the slots end up full.
struct Workload {
    std::vector<uint32_t> slot;
    std::vector<uint32_t> size;
    Workload(size_t slots, size_t steps)
    {
        std::mt19937 rng(2024);
        std::uniform_int_distribution<uint32_t> pickSlot(0, static_cast<uint32_t>(slots - 1));
        std::uniform_int_distribution<uint32_t> pickSize(16, 4096);
        slot.resize(steps);
        size.resize(steps);
        for (size_t i = 0; i < steps; ++i) {
            slot[i] = pickSlot(rng);
            size[i] = pickSize(rng);
        }
    }
};

constexpr size_t kSteps = 1 << 20;

const Workload& workload(size_t slots)
{
    static Workload small(1024, kSteps);
    static Workload large(16384, kSteps);
    return slots <= 1024 ? small : large;
}

template <typename Alloc, typename Free>
void run(benchmark::State& state, Alloc alloc, Free release)
{
    const size_t slots = static_cast<size_t>(state.range(0));
    const Workload& w = workload(slots);
    std::vector<unsigned char*> live(slots, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        uint32_t s = w.slot[i];
        unsigned char*& p = live[s];
        if (p != nullptr) {
            release(p);
            p = nullptr;
        } else {
            p = static_cast<unsigned char*>(alloc(w.size[i]));
            if (p != nullptr) p[0] = 1;  // touch the block as a caller would
        }
        benchmark::DoNotOptimize(p);
        if (++i == kSteps) i = 0;
    }
    for (unsigned char* p : live)
        if (p != nullptr) release(p);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A private break over one host block for the raw pool.
struct Arena {
    unsigned char* start;
    unsigned char* brk;
    unsigned char* end;
    static void* grow(ptrdiff_t inc, void* ctx)
    {
        Arena* a = static_cast<Arena*>(ctx);
        if (inc >= 0 ? inc >= a->end - a->brk : -inc > a->brk - a->start) return QVPOOL_GROW_FAILED;
        unsigned char* old = a->brk;
        a->brk += inc;
        return old;
    }
};

constexpr size_t kPoolBytes = 256u << 20;
constexpr size_t kWarmBytes = 64u << 20;

// Touches the first part of a pool once, so no run pays for the host's
// first-touch page faults and the two pools start alike.
template <typename Alloc, typename Free>
void warm(Alloc alloc, Free release)
{
    void* p = alloc(kWarmBytes);
    if (p != nullptr) memset(p, 0, kWarmBytes);
    release(p);
}

void BM_RawPool(benchmark::State& state)
{
    static unsigned char* block = static_cast<unsigned char*>(aligned_alloc(4096, kPoolBytes));
    static Arena arena;
    static QVPool pool;
    arena = {block, block, block + kPoolBytes};
    qvpool_init(&pool, &Arena::grow, &arena);
    warm([](size_t n) { return qvpool_malloc(&pool, n); }, [](void* p) { qvpool_free(&pool, p, nullptr); });
    run(state, [](size_t n) { return qvpool_malloc(&pool, n); }, [](void* p) { qvpool_free(&pool, p, nullptr); });
}

void BM_HostMalloc(benchmark::State& state)
{
    run(state, [](size_t n) { return malloc(n); }, [](void* p) { free(p); });
}

void BM_GameHeapOnPool(benchmark::State& state)
{
    setMemoryPoolSize(static_cast<int64_t>(kPoolBytes));
    resetHeap();
    setLogMemoryPoolAllocations(0);
    warm([](size_t n) { return qv_malloc(n); }, [](void* p) { qv_free(p); });
    run(state, [](size_t n) { return qv_malloc(n); }, [](void* p) { qv_free(p); });
    setMemoryPoolSize(0);
}

void BM_GameHeapOnHostMemory(benchmark::State& state)
{
    setMemoryPoolSize(0);
    run(state, [](size_t n) { return qv_malloc(n); }, [](void* p) { qv_free(p); });
}

}  // namespace

BENCHMARK(BM_RawPool)->Arg(1024)->Arg(16384);
BENCHMARK(BM_HostMalloc)->Arg(1024)->Arg(16384);
BENCHMARK(BM_GameHeapOnPool)->Arg(1024)->Arg(16384);
BENCHMARK(BM_GameHeapOnHostMemory)->Arg(1024)->Arg(16384);
