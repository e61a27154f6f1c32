// The game heap against the host's malloc/free and mimalloc in the same
// program and run: small blocks (16-256 bytes) and a mixed workload (16 bytes
// to 4 KiB), both with random frees, through the raw pool allocator (no lock,
// no log) and the full qv_malloc/qv_free path (log off, on the game thread)
// in both of its modes.
//
// BM_LoggedHeap_* run the same walk on the pool with the allocation log on,
// each allocation carrying a three-level call chain from one of 16 call
// sites, as a game's Lua code gives it: the log's own cost per step.
//
// BM_Versus_* time the allocators in turns of a few thousand steps each,
// interleaved within one run, and print each one's ns per step and the ratio
// of the game heap's time to glibc's and to mimalloc's (below 1: faster).
// Every allocator first runs the workload once with every block filled and
// checked before it is freed; a wrong block, or a heap whose figures do not
// go back to zero, stops the benchmark with an error.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/globals.h"
#include "base/mem.h"
#include "base/pool.h"

namespace {

// One step: the slot to visit and, when it is empty, the size to allocate
// there; a full slot is freed. Half the slots end up full.
struct Workload {
    std::vector<uint32_t> slot;
    std::vector<uint32_t> size;
    Workload(size_t slots, size_t steps, uint32_t largest)
    {
        std::mt19937 rng(2024);
        std::uniform_int_distribution<uint32_t> pickSlot(0, static_cast<uint32_t>(slots - 1));
        std::uniform_int_distribution<uint32_t> pickSize(16, largest);
        slot.resize(steps);
        size.resize(steps);
        for (size_t i = 0; i < steps; ++i) {
            slot[i] = pickSlot(rng);
            size[i] = pickSize(rng);
        }
    }
};

constexpr size_t kSteps = 1 << 20;
constexpr uint32_t kSmallLargest = 256;
constexpr uint32_t kMixedLargest = 4096;

// Arg: slots; the size range is the benchmark's (small or mixed).
const Workload& workload(size_t slots, uint32_t largest)
{
    static Workload smallFew(1024, kSteps, kSmallLargest);
    static Workload smallMany(16384, kSteps, kSmallLargest);
    static Workload mixedFew(1024, kSteps, kMixedLargest);
    static Workload mixedMany(16384, kSteps, kMixedLargest);
    if (largest == kSmallLargest) return slots <= 1024 ? smallFew : smallMany;
    return slots <= 1024 ? mixedFew : mixedMany;
}

// An allocator under test: plain function pointers, the same call cost for all.
struct Allocator {
    const char* name;
    void* (*alloc)(size_t);
    void (*release)(void*);
};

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

QVPool rawPool;
Arena rawArena;

void* rawAlloc(size_t n) { return qvpool_malloc(&rawPool, n); }
void rawFree(void* p) { qvpool_free(&rawPool, p, nullptr); }
void* hostAlloc(size_t n) { return malloc(n); }
void hostRelease(void* p) { free(p); }
// mimalloc's entries from its library, opened locally (see CMakeLists.txt).
struct Mimalloc {
    void* (*alloc)(size_t) = nullptr;
    void (*release)(void*) = nullptr;
    Mimalloc()
    {
        void* lib = dlopen(QV_MIMALLOC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (lib != nullptr) {
            alloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "mi_malloc"));
            release = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
        }
        if (alloc == nullptr || release == nullptr) {
            fprintf(stderr, "heap_bench: cannot open %s\n", QV_MIMALLOC_LIBRARY);
            abort();
        }
    }
};
const Mimalloc mimalloc;
void* heapAlloc(size_t n) { return qv_malloc(n); }
void heapRelease(void* p) { qv_free(p); }

const Allocator kRaw = {"raw pool", rawAlloc, rawFree};
const Allocator kGlibc = {"glibc", hostAlloc, hostRelease};
const Allocator kMimalloc = {"mimalloc", mimalloc.alloc, mimalloc.release};
const Allocator kGameHeap = {"game heap", heapAlloc, heapRelease};

// Touches the first part of a pool once, so no run pays for the host's
// first-touch page faults and the two pools start alike.
void warm(const Allocator& a)
{
    void* p = a.alloc(kWarmBytes);
    if (p != nullptr) memset(p, 0, kWarmBytes);
    a.release(p);
}

void setUpRawPool()
{
    static unsigned char* block = static_cast<unsigned char*>(aligned_alloc(4096, kPoolBytes));
    rawArena = {block, block, block + kPoolBytes};
    qvpool_init(&rawPool, &Arena::grow, &rawArena);
    warm(kRaw);
}

// The game heap on the calling thread as the game thread, a fresh heap.
void setUpGameHeap(bool onPool)
{
    qv_heap_setGameThread();
    setLogMemoryPoolAllocations(0);
    setMemoryPoolSize(onPool ? static_cast<int64_t>(kPoolBytes) : 0);
    resetHeap();
    if (onPool) warm(kGameHeap);
}

// The heap's own figures of what is in use.
uint64_t heapInUse()
{
    if (memoryPoolSize() <= 0) return qv_hostHeapInUse();
    int32_t used = 0;
    qv_getMemoryUsed(&used, nullptr);
    return static_cast<uint64_t>(used);
}

// Runs part of the workload with every block filled with a mark of its step
// and checked in full before it is freed. Empty when all held.
std::string check(const Allocator& a, const Workload& w, size_t slots, bool gameHeap)
{
    const uint64_t before = gameHeap ? heapInUse() : 0;
    std::vector<unsigned char*> live(slots, nullptr);
    std::vector<uint32_t> sizes(slots, 0);
    std::vector<unsigned char> marks(slots, 0);
    std::string fault;
    for (size_t i = 0; i < 200000 && fault.empty(); ++i) {
        uint32_t s = w.slot[i];
        if (live[s] != nullptr) {
            for (uint32_t k = 0; k < sizes[s]; ++k)
                if (live[s][k] != marks[s]) {
                    fault = std::string(a.name) + ": a block changed while it was live";
                    break;
                }
            a.release(live[s]);
            live[s] = nullptr;
        } else {
            auto* p = static_cast<unsigned char*>(a.alloc(w.size[i]));
            if (p == nullptr || (reinterpret_cast<uintptr_t>(p) & 15) != 0) {
                fault = std::string(a.name) + ": no block, or a block off 16-byte alignment";
                break;
            }
            marks[s] = static_cast<unsigned char>(i * 131 + 7);
            memset(p, marks[s], w.size[i]);
            live[s] = p;
            sizes[s] = w.size[i];
        }
    }
    for (unsigned char* p : live)
        if (p != nullptr) a.release(p);
    if (fault.empty() && gameHeap && heapInUse() != before)
        fault = std::string(a.name) + ": the in-use figure did not go back after every block was freed";
    return fault;
}

// The walk of one allocator through the workload.
struct Walk {
    const Allocator* a;
    std::vector<unsigned char*> live;
    size_t i = 0;
    double seconds = 0;
    uint64_t steps = 0;

    Walk(const Allocator& alloc, size_t slots) : a(&alloc), live(slots, nullptr) {}

    inline void run(const Workload& w, size_t n)
    {
        void* (*alloc)(size_t) = a->alloc;
        void (*release)(void*) = a->release;
        for (size_t k = 0; k < n; ++k) {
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
        steps += n;
    }

    void drain()
    {
        for (unsigned char*& p : live)
            if (p != nullptr) {
                a->release(p);
                p = nullptr;
            }
    }
};

// One allocator alone, one step per iteration.
void single(benchmark::State& state, const Allocator& a, uint32_t largest, bool gameHeap)
{
    const size_t slots = static_cast<size_t>(state.range(0));
    const Workload& w = workload(slots, largest);
    std::string fault = check(a, w, slots, gameHeap);
    if (!fault.empty()) {
        state.SkipWithError(fault.c_str());
        return;
    }
    Walk walk(a, slots);
    for (auto _ : state) walk.run(w, 1);
    walk.drain();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RawPool(benchmark::State& state, uint32_t largest)
{
    setUpRawPool();
    single(state, kRaw, largest, false);
}

void BM_Glibc(benchmark::State& state, uint32_t largest) { single(state, kGlibc, largest, false); }

void BM_Mimalloc(benchmark::State& state, uint32_t largest) { single(state, kMimalloc, largest, false); }

void BM_GameHeap(benchmark::State& state, uint32_t largest, bool onPool)
{
    setUpGameHeap(onPool);
    single(state, kGameHeap, largest, true);
    setMemoryPoolSize(0);
    resetHeap();
}

// The game heap, glibc and mimalloc in turns of kTurn steps, the order of the
// turns rotating, each allocator on its own copy of the walk. The reported
// time is the game heap's.
void BM_Versus(benchmark::State& state, uint32_t largest, bool onPool)
{
    constexpr size_t kTurn = 4096;
    const size_t slots = static_cast<size_t>(state.range(0));
    const Workload& w = workload(slots, largest);
    setUpGameHeap(onPool);
    for (const Allocator* a : {&kGameHeap, &kGlibc, &kMimalloc}) {
        std::string fault = check(*a, w, slots, a == &kGameHeap);
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
    }
    Walk walks[3] = {Walk(kGameHeap, slots), Walk(kGlibc, slots), Walk(kMimalloc, slots)};
    unsigned turn = 0;
    for (auto _ : state) {
        for (unsigned k = 0; k < 3; ++k) {
            Walk& wk = walks[(turn + k) % 3];
            auto t0 = std::chrono::steady_clock::now();
            wk.run(w, kTurn);
            auto t1 = std::chrono::steady_clock::now();
            wk.seconds += std::chrono::duration<double>(t1 - t0).count();
        }
        state.SetIterationTime(walks[0].seconds / static_cast<double>(walks[0].steps) * kTurn);
        ++turn;
    }
    for (Walk& wk : walks) wk.drain();
    auto ns = [](const Walk& wk) { return wk.steps != 0 ? wk.seconds * 1e9 / static_cast<double>(wk.steps) : 0.0; };
    state.counters["heap_ns"] = ns(walks[0]);
    state.counters["glibc_ns"] = ns(walks[1]);
    state.counters["mimalloc_ns"] = ns(walks[2]);
    state.counters["vs_glibc"] = ns(walks[1]) > 0 ? ns(walks[0]) / ns(walks[1]) : 0.0;
    state.counters["vs_mimalloc"] = ns(walks[2]) > 0 ? ns(walks[0]) / ns(walks[2]) : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTurn));
    setMemoryPoolSize(0);
    resetHeap();
}

// Three stack levels; the innermost line moves over 16 call sites.
unsigned loggedCalls = 0;

int benchFrames(lua_State*, int level, QVHeapFrameInfo* info)
{
    if (level >= 3) return 0;
    static const char* const sources[] = {"@game/enemy.lua", "@game/world.lua", "@main.lua"};
    static const char* const names[] = {"spawn", "update", nullptr};
    if (level == 0) ++loggedCalls;
    info->source = sources[level];
    info->name = names[level];
    info->namewhat = level == 2 ? "" : "local";
    info->currentline = level == 0 ? static_cast<int>(loggedCalls % 16) : 40 + level;
    return 1;
}

// The pool with the log on; the log is cleared (untimed) every kClearEvery
// steps, so a log that keeps every record stays within memory.
void BM_LoggedHeap(benchmark::State& state, uint32_t largest)
{
    constexpr size_t kTurn = 4096;
    constexpr int64_t kClearEvery = 256;  // turns
    const size_t slots = static_cast<size_t>(state.range(0));
    const Workload& w = workload(slots, largest);
    setUpGameHeap(true);
    int fakeState = 0;
    L = reinterpret_cast<lua_State*>(&fakeState);
    qv_setHeapFrameHook(benchFrames);
    clearMallocLog();
    setLogMemoryPoolAllocations(1);
    Walk walk(kGameHeap, slots);
    int64_t turns = 0;
    for (auto _ : state) {
        walk.run(w, kTurn);
        if (++turns % kClearEvery == 0) {
            state.PauseTiming();
            clearMallocLog();
            state.ResumeTiming();
        }
    }
    walk.drain();
    setLogMemoryPoolAllocations(0);
    clearMallocLog();
    qv_setHeapFrameHook(nullptr);
    L = nullptr;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTurn));
    setMemoryPoolSize(0);
    resetHeap();
}

}  // namespace

BENCHMARK_CAPTURE(BM_Versus, small_pool, kSmallLargest, true)->Arg(1024)->Arg(16384)->UseManualTime();
BENCHMARK_CAPTURE(BM_Versus, small_host, kSmallLargest, false)->Arg(1024)->Arg(16384)->UseManualTime();
BENCHMARK_CAPTURE(BM_Versus, mixed_pool, kMixedLargest, true)->Arg(1024)->Arg(16384)->UseManualTime();
BENCHMARK_CAPTURE(BM_Versus, mixed_host, kMixedLargest, false)->Arg(1024)->Arg(16384)->UseManualTime();
BENCHMARK_CAPTURE(BM_RawPool, small, kSmallLargest)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_RawPool, mixed, kMixedLargest)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_Glibc, small, kSmallLargest)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_Glibc, mixed, kMixedLargest)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_Mimalloc, small, kSmallLargest)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_Mimalloc, mixed, kMixedLargest)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_GameHeap, small_pool, kSmallLargest, true)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_GameHeap, small_host, kSmallLargest, false)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_GameHeap, mixed_pool, kMixedLargest, true)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_GameHeap, mixed_host, kMixedLargest, false)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_LoggedHeap, small, kSmallLargest)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_LoggedHeap, mixed, kMixedLargest)->Arg(1024)->Arg(16384);
