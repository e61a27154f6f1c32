// The game heap: a pool allocator over one host block, or tracked host
// memory, plus the allocation log (see mem.h).
#include "base/mem.h"

#include <errno.h>
#include <malloc.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <atomic>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define QV_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HEAP_ASAN 1
#endif
#endif
#ifdef QV_HEAP_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "base/pool.h"
#include "base/globals.h"
#include "base/saturate.h"
#include "platform/platform.h"

namespace {

// --- Heap state ----------------------------------------------------------------

int64_t mallocPoolSize = 0;
char* memory = nullptr;
char* memstart = nullptr;
char* memend = nullptr;
// The pool's break (qv_heap_end); moved under the heap mutex, read by the
// figures without it.
std::atomic<char*> qv_heap_end{nullptr};
// Usable bytes of live pool blocks; changed under the heap mutex.
std::atomic<int64_t> memalloced{0};
std::atomic<int> logAllocs{0};

pthread_mutex_t mmtx;
std::atomic<pthread_mutex_t*> memmutex{nullptr};

QVPool pool;
// Chunk sizes up to this stay in the pool's exact-size cache lists once freed.
constexpr size_t kHeapCacheLimit = 272;

std::atomic<QVHeapCollectHook> collectHook{nullptr};
std::atomic<QVHeapFrameHook> frameHook{nullptr};
std::atomic<bool> haveGameThread{false};
std::atomic<pthread_t> gameThread{};
thread_local bool collecting = false;

inline bool poolInUse() { return mallocPoolSize > 0; }

inline void addUsed(int64_t delta)
{
    memalloced.store(memalloced.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}


// --- The game thread's own access ---------------------------------------------------
//
// Most of the time only the game thread uses the heap. While no other thread
// has touched it since the last reset, the game thread works on the heap
// without the mutexes and without atomic read-modify-writes: it marks itself
// inside (gameDepth, a plain store) and checks that the heap is still its
// own (heapShared, a plain load). Another thread, on its first use, marks the
// heap shared, makes every thread's earlier stores and later loads ordered
// against that mark through a process-wide barrier (membarrier), and waits
// until the game thread is outside; from then on every thread, the game
// thread included, takes the locks. The mark stays until the next reset.
// Where the barrier is not available the game thread always locks.

thread_local char threadAnchor;
std::atomic<const char*> gameAnchor{nullptr};
// Nesting depth of the game thread's lock-free holds; written by it alone.
std::atomic<int> gameDepth{0};
std::atomic<bool> heapShared{false};      // read by the game thread
std::atomic<bool> heapHandedOver{false};  // read by the others: set once it locks
std::atomic<bool> fastAllowed{false};
std::mutex shareMutex;

inline bool onGameThread() { return gameAnchor.load(std::memory_order_relaxed) == &threadAnchor; }

bool registerBarrier()
{
    static const bool ok = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return ok;
}

void heavyBarrier()
{
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
        fputs("game heap: the process barrier failed\n", stderr);
        abort();
    }
}

// Called by any thread but the game thread before it touches the heap.
// Returns once the game thread locks too (heapHandedOver); a thread that
// comes while another hands over waits for it on shareMutex.
void shareHeap()
{
    if (heapHandedOver.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(shareMutex);
    if (heapHandedOver.load(std::memory_order_relaxed)) return;
    heapShared.store(true, std::memory_order_seq_cst);
    if (registerBarrier()) heavyBarrier();
    // A game thread that read the heap as its own before the barrier is
    // inside now (its mark is visible); wait until it comes out.
    while (gameDepth.load(std::memory_order_acquire) != 0) sched_yield();
    heapHandedOver.store(true, std::memory_order_release);
}

// On the game thread: takes a lock-free hold and returns true while the
// heap is its own; false (nothing held) once it is shared.
inline bool gameEnter()
{
    int d = gameDepth.load(std::memory_order_relaxed);
    if (d != 0) {
        gameDepth.store(d + 1, std::memory_order_relaxed);
        return true;
    }
    if (!fastAllowed.load(std::memory_order_relaxed) || heapShared.load(std::memory_order_relaxed)) return false;
    gameDepth.store(1, std::memory_order_relaxed);
    // Only the compiler needs holding back here: the other side's barrier
    // orders this store before the load below on the processor.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!heapShared.load(std::memory_order_relaxed)) return true;
    gameDepth.store(0, std::memory_order_release);
    return false;
}

inline void gameLeave()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gameDepth.store(gameDepth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

// True with a lock-free hold taken (the game thread on its own heap); the
// caller then calls gameLeave. False: the caller locks as usual.
inline bool enterOwn()
{
    if (onGameThread()) return gameEnter();
    shareHeap();
    return false;
}

// A lock-free hold or nothing, for the host-memory entries: with own set,
// the ceiling and the block list are changed without their atomics and
// without hostMutex.
struct OwnHold {
    const bool own;
    OwnHold() : own(enterOwn()) {}
    ~OwnHold()
    {
        if (own) gameLeave();
    }
    OwnHold(const OwnHold&) = delete;
    OwnHold& operator=(const OwnHold&) = delete;
};

// The heap mutex around a pool operation (or the game thread's lock-free
// hold, see above); nothing before the first resetHeap.
struct HeapLock {
    pthread_mutex_t* held;  // the mutex taken, or null
    bool own;
    HeapLock() : held(memmutex.load(std::memory_order_acquire)), own(false)
    {
        if (held == nullptr) return;
        if (enterOwn()) {
            own = true;
            held = nullptr;
            return;
        }
        pthread_mutex_lock(held);
    }
    ~HeapLock()
    {
        if (own)
            gameLeave();
        else if (held != nullptr)
            pthread_mutex_unlock(held);
    }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;
};

[[noreturn]] void refusedBlock(const void* ptr)
{
    fprintf(stderr, "*** error for object %p: pointer has already been freed, or was not allocated\n", ptr);
    abort();
}

void* growThroughSbrk(ptrdiff_t increment, void*) { return qv_sbrk(increment); }

// --- Host memory, tracked --------------------------------------------------------
//
// Each host block starts with a 32-byte header that names its entry in one
// table of live blocks, so a reset can free them all, and keeps what the
// block counts against the ceiling. Bit 0 of the entry word marks an aligned
// block, whose host base is stored in the word before the header. A block
// comes and goes by its own entry alone: no other block's header is read or
// written, so a free costs no cache misses on unrelated blocks. Free entries
// form a list through the table (odd words), the last freed taken first.
//
// The ceiling holds the game heap to a fixed size as the pool does: a
// request that would take the bytes in use (requested sizes plus headers
// and alignment room) past it fails before the host allocator sees it.

struct HostBlock {
    // The table index shifted left by one, with kAlignedBlock; written once
    // when the block is linked, by the thread that allocated it.
    uintptr_t entryAndFlag;
    // liveMarkOf(this) while the block is the heap's (in use or waiting in
    // the cache), 0 once it is given back to the host: a block's own free
    // can tell a block given back from a live one without the table.
    uintptr_t liveMark;
    // Bytes this block counts against the ceiling (written before the block
    // is linked, read when it goes); 0 while the block waits in the cache.
    size_t charged;
    HostBlock* cacheNext;  // the next block of its cache list, while there
};
static_assert(sizeof(HostBlock) % 16 == 0, "host header keeps 16-byte alignment");

constexpr uintptr_t kAlignedBlock = 1;

std::mutex hostMutex;
// The table of live blocks, under hostMutex (or the game thread's own
// hold): entries below hostEntriesUsed hold a block's address (even) or,
// when free, the index of the next free entry shifted left by one, plus 1.
constexpr size_t kNoEntry = SIZE_MAX >> 1;
uintptr_t* hostEntries = nullptr;
size_t hostEntriesCap = 0;
size_t hostEntriesUsed = 0;
size_t hostFreeEntry = kNoEntry;

std::atomic<uint64_t> hostLimit{kQVDefaultHostHeapLimit};
std::atomic<uint64_t> hostCharged{0};

// The game thread, while the heap is its own, keeps freed blocks (requests
// up to kHostCacheLargest bytes) in lists by size class instead of handing
// them back to the host, and takes them back for the next request of the
// class: they stay in the table of blocks (a reset frees them), count
// nothing against the ceiling and hold at most kHostCacheBytes. A block of a
// class is always taken from the host with room for the largest request of
// the class. The classes are 16 bytes wide up to 512 bytes, then
// kHostClassesPerDoubling to each doubling of the size, so a block is at
// most an eighth larger than its request and the lists of larger blocks
// stay few and full. Under AddressSanitizer every size is its own class, so
// the host's checks see each block at its exact size, and a waiting block
// is poisoned.
constexpr size_t kHostCacheLargest = 4096;
constexpr size_t kHostCacheBytes = size_t{1} << 20;
#ifdef QV_HEAP_ASAN
constexpr size_t kHostClasses = kHostCacheLargest + 1;
constexpr size_t hostClass(size_t size) { return size; }
constexpr size_t hostClassBytes(size_t size) { return size; }
#else
constexpr size_t kHostFineLargest = 512;  // a power of two
constexpr unsigned kHostFineBits = 9;     // its logarithm
constexpr unsigned kHostSplitBits = 3;
constexpr size_t kHostClassesPerDoubling = size_t{1} << kHostSplitBits;
static_assert(kHostFineLargest == size_t{1} << kHostFineBits, "the fine classes end at a power of two");
constexpr size_t kHostFineClasses = kHostFineLargest / 16 + 1;
constexpr unsigned kHostCacheBits = 63 - __builtin_clzll(kHostCacheLargest - 1);
constexpr size_t kHostClasses = kHostFineClasses + (kHostCacheBits + 1 - kHostFineBits) * kHostClassesPerDoubling;

// For size above kHostFineLargest: the logarithm of its class's width (the
// doubling it is in, less kHostSplitBits).
constexpr unsigned coarseShift(size_t size) { return 63 - __builtin_clzll(size - 1) - kHostSplitBits; }

constexpr size_t hostClass(size_t size)
{
    if (size <= kHostFineLargest) return (size + 15) >> 4;
    const unsigned shift = coarseShift(size);
    // (size - 1) >> shift runs over kHostClassesPerDoubling .. 2x-1 in a doubling.
    return kHostFineClasses + (shift + kHostSplitBits - kHostFineBits) * kHostClassesPerDoubling +
           ((size - 1) >> shift) - kHostClassesPerDoubling;
}

// The largest request of the class of size (a cacheable size).
constexpr size_t hostClassBytes(size_t size)
{
    if (size <= kHostFineLargest) return (size + 15) & ~size_t{15};
    const unsigned shift = coarseShift(size);
    return (((size - 1) >> shift) + 1) << shift;
}
#endif
HostBlock* hostCache[kHostClasses];
size_t hostCachedBytes = 0;

// What the host is asked for a block of each class (its largest request
// and the header), looked up rather than worked out on the cache's path.
constexpr auto kHostClassRequest = [] {
    std::array<uint32_t, kHostClasses> r{};
    for (size_t size = 0; size <= kHostCacheLargest; ++size)
        r[hostClass(size)] = static_cast<uint32_t>(hostClassBytes(size) + sizeof(HostBlock));
    return r;
}();

// What to ask the host for a block of size bytes (with its header).
inline size_t hostRequest(size_t size)
{
    return size <= kHostCacheLargest ? kHostClassRequest[hostClass(size)] : size + sizeof(HostBlock);
}

[[noreturn]] void refusedBlock(const void* ptr);

// Takes bytes from the ceiling; false (nothing taken) when they do not fit.
// With own (the game thread's lock-free hold) nobody else changes the count.
bool charge(size_t bytes, bool own)
{
    const uint64_t limit = hostLimit.load(std::memory_order_relaxed);
    uint64_t used = hostCharged.load(std::memory_order_relaxed);
    if (own) {
        if (bytes > limit || used > limit - bytes) return false;
        hostCharged.store(used + bytes, std::memory_order_relaxed);
        return true;
    }
    do {
        if (bytes > limit || used > limit - bytes) return false;
    } while (!hostCharged.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void uncharge(size_t bytes, bool own)
{
    if (own)
        hostCharged.store(hostCharged.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
    else
        hostCharged.fetch_sub(bytes, std::memory_order_relaxed);
}

// hostMutex unless the caller has the heap to itself.
struct ListLock {
    const bool own;
    explicit ListLock(bool own_) : own(own_)
    {
        if (!own) hostMutex.lock();
    }
    ~ListLock()
    {
        if (!own) hostMutex.unlock();
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
};

inline bool isAligned(const HostBlock* b) { return (b->entryAndFlag & kAlignedBlock) != 0; }

inline uintptr_t liveMarkOf(const HostBlock* b) { return reinterpret_cast<uintptr_t>(b) ^ UINT64_C(0x9e3779b97f4a7c15); }

inline bool isMarkedLive(const HostBlock* b) { return b->liveMark == liveMarkOf(b); }

inline HostBlock* headerOf(void* p) { return static_cast<HostBlock*>(p) - 1; }

inline void* hostBase(HostBlock* b)
{
    return isAligned(b) ? reinterpret_cast<void**>(b)[-1] : static_cast<void*>(b);
}

// With hostMutex held (or the own hold): gives b an entry of the table;
// false (nothing changed) when the table cannot grow.
bool linkBlock(HostBlock* b, uintptr_t flag)
{
    size_t i = hostFreeEntry;
    if (i != kNoEntry) {
        hostFreeEntry = hostEntries[i] >> 1;
    } else {
        if (hostEntriesUsed == hostEntriesCap) {
            const size_t cap = hostEntriesCap != 0 ? hostEntriesCap * 2 : 1024;
            void* grown = realloc(hostEntries, cap * sizeof(uintptr_t));
            if (grown == nullptr) return false;
            hostEntries = static_cast<uintptr_t*>(grown);
            hostEntriesCap = cap;
        }
        i = hostEntriesUsed++;
    }
    hostEntries[i] = reinterpret_cast<uintptr_t>(b);
    b->entryAndFlag = i << 1 | flag;
    b->liveMark = liveMarkOf(b);
    return true;
}

inline size_t entryOf(const HostBlock* b) { return b->entryAndFlag >> 1; }

// With hostMutex held (or the own hold): whether b is a block the table
// holds, its mark set (one freed before, or never given out, is not).
inline bool isLive(const HostBlock* b)
{
    const size_t i = entryOf(b);
    return isMarkedLive(b) && i < hostEntriesUsed && hostEntries[i] == reinterpret_cast<uintptr_t>(b);
}

// With hostMutex held (or the own hold), for a live block about to go back
// to the host.
inline void unlinkBlock(HostBlock* b)
{
    const size_t i = entryOf(b);
    hostEntries[i] = hostFreeEntry << 1 | 1;
    hostFreeEntry = i;
    b->liveMark = 0;
}

// With the game thread's own hold: a waiting block of the class of size,
// charged for total bytes, or null (nothing charged) when the list is empty.
inline HostBlock* takeCached(size_t size, size_t total)
{
    const size_t cls = hostClass(size);
    HostBlock*& head = hostCache[cls];
    HostBlock* b = head;
    if (b == nullptr) return nullptr;
    head = b->cacheNext;
    hostCachedBytes -= kHostClassRequest[cls];
#ifdef QV_HEAP_ASAN
    ASAN_UNPOISON_MEMORY_REGION(b + 1, size);
#endif
    b->charged = total;
    return b;
}

// With the game thread's own hold: keeps a small block whose charge has
// been given back; false when it does not qualify (the caller frees it).
inline bool putCached(HostBlock* b, size_t charged)
{
    const size_t size = charged - sizeof(HostBlock);
    if (size > kHostCacheLargest || isAligned(b)) return false;
    const size_t cls = hostClass(size);
    const size_t bytes = kHostClassRequest[cls];
    if (hostCachedBytes + bytes > kHostCacheBytes) return false;
    hostCachedBytes += bytes;
    HostBlock*& head = hostCache[cls];
    b->charged = 0;
    b->cacheNext = head;
    head = b;
#ifdef QV_HEAP_ASAN
    ASAN_POISON_MEMORY_REGION(b + 1, size);
#endif
    return true;
}

// Links a new block from the host charged for total bytes, and returns
// what the caller hands out; null (the block freed, the charge given back)
// when the table cannot grow.
void* linkNew(HostBlock* b, uintptr_t flag, size_t total, bool own)
{
    b->charged = total;
    bool linked;
    {
        ListLock guard(own);
        linked = linkBlock(b, flag);
    }
    if (!linked) {
        free(flag != 0 ? reinterpret_cast<void**>(b)[-1] : static_cast<void*>(b));
        uncharge(total, own);
        return nullptr;
    }
    return b + 1;
}

void* hostMalloc(size_t size)
{
    OwnHold hold;
    if (size > SIZE_MAX - sizeof(HostBlock)) return nullptr;
    const size_t total = size + sizeof(HostBlock);
    if (!charge(total, hold.own)) return nullptr;
    if (hold.own && size <= kHostCacheLargest) {
        if (HostBlock* c = takeCached(size, total)) return c + 1;
    }
    HostBlock* b = static_cast<HostBlock*>(malloc(hostRequest(size)));
    if (b == nullptr) {
        uncharge(total, hold.own);
        return nullptr;
    }
    return linkNew(b, 0, total, hold.own);
}

void* hostCalloc(size_t count, size_t size)
{
    OwnHold hold;
    size_t total;
    if (__builtin_mul_overflow(count, size, &total) || total > SIZE_MAX - sizeof(HostBlock)) return nullptr;
    const size_t bytes = total;
    total += sizeof(HostBlock);
    if (!charge(total, hold.own)) return nullptr;
    if (hold.own && bytes <= kHostCacheLargest) {
        if (HostBlock* c = takeCached(bytes, total)) {
            memset(c + 1, 0, bytes);
            return c + 1;
        }
    }
    HostBlock* b = static_cast<HostBlock*>(calloc(1, hostRequest(bytes)));
    if (b == nullptr) {
        uncharge(total, hold.own);
        return nullptr;
    }
    return linkNew(b, 0, total, hold.own);
}

size_t hostUsable(void* p)
{
    HostBlock* b = headerOf(p);
    void* base = hostBase(b);
    return malloc_usable_size(base) - static_cast<size_t>(static_cast<char*>(p) - static_cast<char*>(base));
}

void hostFree(void* p)
{
    if (p == nullptr) return;
    OwnHold hold;
    HostBlock* b = headerOf(p);
    if (hold.own) {
        // Given back to the host, or waiting in the cache: freed before.
        // The mark is in the header's cache line: a block that stays in the
        // cache costs no look-up in the table.
        const size_t charged = b->charged;
        if (charged == 0 || !isMarkedLive(b)) refusedBlock(p);
        uncharge(charged, true);
        if (putCached(b, charged)) return;
        if (!isLive(b)) refusedBlock(p);
        unlinkBlock(b);
        free(hostBase(b));
        return;
    }
    size_t charged;
    {
        ListLock guard(hold.own);
        charged = b->charged;
        if (!isLive(b) || charged == 0) refusedBlock(p);
        unlinkBlock(b);
    }
    free(hostBase(b));
    uncharge(charged, hold.own);
}

void* hostAligned(size_t alignment, size_t size)
{
    OwnHold hold;
    if (alignment <= sizeof(HostBlock)) return hostMalloc(size);
    if (alignment > (size_t{1} << 40)) return nullptr;
    size_t a = sizeof(HostBlock);
    while (a < alignment) a <<= 1;
    if (size > SIZE_MAX - a) return nullptr;
    if (!charge(size + a, hold.own)) return nullptr;
    void* base = nullptr;
    if (posix_memalign(&base, a, size + a) != 0) {
        uncharge(size + a, hold.own);
        return nullptr;
    }
    char* user = static_cast<char*>(base) + a;
    HostBlock* b = headerOf(user);
    reinterpret_cast<void**>(b)[-1] = base;
    return linkNew(b, kAlignedBlock, size + a, hold.own);
}

void* hostRealloc(void* p, size_t size)
{
    if (p == nullptr) return hostMalloc(size);
    HostBlock* b = headerOf(p);
    OwnHold hold;
    {
        ListLock guard(hold.own);
        if (!isLive(b) || b->charged == 0) refusedBlock(p);
    }
    if (isAligned(b)) {
        // The host cannot resize an over-aligned block in place: move it.
        void* q = hostMalloc(size);
        if (q == nullptr) return nullptr;
        size_t keep = hostUsable(p);
        memcpy(q, p, keep < size ? keep : size);
        hostFree(p);
        return q;
    }
    if (size > SIZE_MAX - sizeof(HostBlock)) return nullptr;
    const size_t total = size + sizeof(HostBlock);
    const size_t old = b->charged;
    // Growth is taken from the ceiling before the host resizes; a shrink is
    // given back once it has happened.
    if (total > old && !charge(total - old, hold.own)) return nullptr;
    // The block keeps its entry: only the address in it changes. The entry
    // is this thread's alone until the block is freed, and the header moves
    // with the contents.
    const size_t entry = entryOf(b);
    b->liveMark = 0;  // what stays behind at the old address is not live
    HostBlock* nb = static_cast<HostBlock*>(realloc(b, hostRequest(size)));
    if (nb == nullptr) {
        b->liveMark = liveMarkOf(b);
        if (total > old) uncharge(total - old, hold.own);
        return nullptr;
    }
    nb->liveMark = liveMarkOf(nb);
    nb->charged = total;
    if (total < old) uncharge(old - total, hold.own);
    if (nb != b) {
        ListLock guard(hold.own);
        hostEntries[entry] = reinterpret_cast<uintptr_t>(nb);
    }
    return nb + 1;
}

void hostReset()
{
    OwnHold hold;
    ListLock guard(hold.own);
    for (size_t i = 0; i < kHostClasses; ++i) {
#ifdef QV_HEAP_ASAN
        for (HostBlock* c = hostCache[i]; c != nullptr; c = c->cacheNext)
            ASAN_UNPOISON_MEMORY_REGION(c + 1, i);
#endif
        hostCache[i] = nullptr;
    }
    hostCachedBytes = 0;
    for (size_t i = 0; i < hostEntriesUsed; ++i) {
        if ((hostEntries[i] & 1) != 0) continue;
        HostBlock* b = reinterpret_cast<HostBlock*>(hostEntries[i]);
        b->liveMark = 0;
        free(hostBase(b));
    }
    hostEntriesUsed = 0;
    hostFreeEntry = kNoEntry;
    hostCharged.store(0, std::memory_order_relaxed);
}

// --- Pool entries with collect-and-retry ----------------------------------------

bool isGameThread()
{
    return haveGameThread.load(std::memory_order_acquire) &&
           pthread_equal(gameThread.load(std::memory_order_relaxed), pthread_self()) != 0;
}

// One emergency collection through the Lua layer's hook; true when it ran
// and the allocation is worth trying again. Only on the game thread, only
// with a Lua state, never from inside the hook itself.
bool collectForRetry()
{
    QVHeapCollectHook hook = collectHook.load(std::memory_order_acquire);
    if (hook == nullptr || L == nullptr || collecting || !isGameThread()) return false;
    struct Guard {
        Guard()
        {
            collecting = true;
            wx_lua_lock();
        }
        ~Guard()
        {
            wx_lua_unlock();
            collecting = false;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    } guard;
    return hook(L) != 0;
}

template <typename Op>
void* lockedAllocate(Op op)
{
    HeapLock lock;
    void* p = op();
    if (p != nullptr) addUsed(static_cast<int64_t>(qvpool_blockSize(p)));
    return p;
}

template <typename Op>
void* poolAllocate(Op op)
{
    void* p = lockedAllocate(op);
    if (p == nullptr && collectForRetry()) p = lockedAllocate(op);
    return p;
}

// Host memory past the ceiling fails as an exhausted pool does: one
// collection on the game thread, then one more try.
template <typename Op>
void* hostAllocate(Op op)
{
    void* p = op();
    if (p == nullptr && collectForRetry()) p = op();
    return p;
}

void* poolMalloc(size_t size)
{
    auto op = [size] {
        void* p = qvpool_mallocCached(&pool, size);
        return p != nullptr ? p : qvpool_malloc(&pool, size);
    };
    // The common case first: the game thread on its own heap, without the
    // lock object. Exhaustion goes the usual way (collect, try again).
    if (onGameThread() && gameEnter()) {
        void* p = op();
        if (p != nullptr) addUsed(static_cast<int64_t>(qvpool_blockSize(p)));
        gameLeave();
        if (p != nullptr || !collectForRetry()) return p;
        return lockedAllocate(op);
    }
    return poolAllocate(op);
}

void* poolCalloc(size_t count, size_t size)
{
    return poolAllocate([count, size] { return qvpool_calloc(&pool, count, size); });
}

void* poolAligned(size_t alignment, size_t size)
{
    return poolAllocate([alignment, size] { return qvpool_memalign(&pool, alignment, size); });
}

void* poolResize(void* ptr, size_t size)
{
    auto attempt = [ptr, size]() -> void* {
        HeapLock lock;
        int refused = 0;
        size_t oldUsable = 0;
        void* q = qvpool_realloc(&pool, ptr, size, &refused, &oldUsable);
        if (refused) refusedBlock(ptr);
        if (q != nullptr) addUsed(static_cast<int64_t>(qvpool_blockSize(q)) - static_cast<int64_t>(oldUsable));
        return q;
    };
    void* q = attempt();
    if (q == nullptr && collectForRetry()) q = attempt();
    return q;
}

void poolFree(void* ptr)
{
    if (ptr == nullptr) return;
    auto release = [ptr] {
        size_t usable = 0;
        int rc = qvpool_freeCached(&pool, ptr, &usable) ? 0 : qvpool_free(&pool, ptr, &usable);
        if (rc == 0) addUsed(-static_cast<int64_t>(usable));
        return rc;
    };
    int rc;
    if (onGameThread() && gameEnter()) {
        // The game thread on its own heap, as under HeapLock's own hold,
        // without the lock object.
        rc = release();
        gameLeave();
    } else {
        HeapLock lock;
        rc = release();
    }
    if (rc != 0) refusedBlock(ptr);
}

// --- Allocation log ---------------------------------------------------------------
//
// The log keeps what the malloc window can show and no more: the records of
// every block still live, and the most recent kQVMallocLogHistory records
// (with the allocation records of the blocks freed among them), in log
// order. A block's records leave the log once its free has dropped out of
// that history. Records go in a compaction that runs when the array holds
// twice what it must keep, so each record costs a constant on average.
//
// Call chains are shared: each distinct stack level (its texts, its line and
// the chain outward of it) exists once, counted by the records and the
// levels inside it that point at it; each distinct text exists once, counted
// by the levels. A chain goes when its last record goes.
//
// All of it is host memory, changed under the Lua lock and the heap mutex;
// readers take the heap mutex.

// The end of a record a live block still needs.
constexpr uint64_t kStillLive = UINT64_MAX;

AllocInstance* allocs = nullptr;
// Per record: the number of the event that ended it (its own number for a
// free, a failed request or a record made stale by a later one; the free's
// number for a block's records), kStillLive while its block is live.
uint64_t* recordEnds = nullptr;
std::atomic<int32_t> nAllocs{0};
size_t allocCapacity = 0;
uint64_t eventsLogged = 0;  // records appended since the last clear
size_t liveRecords = 0;     // records whose end is kStillLive

// The live blocks by address: the block's first record (whose call chain
// its row shows) and its latest one (whose size it shows), -1 when that is
// the first. Open addressing with linear probing; address 0 marks a free
// slot (a null address is never a block).
struct LiveSlot {
    uintptr_t address;
    int32_t first;
    int32_t latest;
};
LiveSlot* liveSlots = nullptr;
size_t liveSlotCount = 0;  // 0 or a power of two
size_t liveBlocks = 0;

inline size_t slotOf(uintptr_t address, size_t count)
{
    return static_cast<size_t>((static_cast<uint64_t>(address) * UINT64_C(0x9E3779B97F4A7C15)) >> 32) & (count - 1);
}

LiveSlot* findLive(uintptr_t address)
{
    if (liveSlotCount == 0) return nullptr;
    for (size_t i = slotOf(address, liveSlotCount);; i = (i + 1) & (liveSlotCount - 1)) {
        if (liveSlots[i].address == address) return &liveSlots[i];
        if (liveSlots[i].address == 0) return nullptr;
    }
}

// A new slot array of count slots with every live block moved over; false
// (the old one kept) when host memory is short.
bool rehashLive(size_t count)
{
    LiveSlot* slots = static_cast<LiveSlot*>(calloc(count, sizeof(LiveSlot)));
    if (slots == nullptr) return false;
    for (size_t i = 0; i < liveSlotCount; ++i) {
        if (liveSlots[i].address == 0) continue;
        size_t j = slotOf(liveSlots[i].address, count);
        while (slots[j].address != 0) j = (j + 1) & (count - 1);
        slots[j] = liveSlots[i];
    }
    free(liveSlots);
    liveSlots = slots;
    liveSlotCount = count;
    return true;
}

// Kept at most half full.
bool insertLive(uintptr_t address, int32_t first)
{
    if ((liveBlocks + 1) * 2 > liveSlotCount && !rehashLive(liveSlotCount != 0 ? liveSlotCount * 2 : 256)) return false;
    size_t i = slotOf(address, liveSlotCount);
    while (liveSlots[i].address != 0) i = (i + 1) & (liveSlotCount - 1);
    liveSlots[i] = {address, first, -1};
    ++liveBlocks;
    return true;
}

// Takes the slot out and moves later members of its probe run back, so no
// search stops short at the hole.
void eraseLive(LiveSlot* slot)
{
    const size_t mask = liveSlotCount - 1;
    size_t hole = static_cast<size_t>(slot - liveSlots);
    for (size_t i = (hole + 1) & mask; liveSlots[i].address != 0; i = (i + 1) & mask) {
        size_t home = slotOf(liveSlots[i].address, liveSlotCount);
        // The entry may fill the hole when its home is not in (hole, i].
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            liveSlots[hole] = liveSlots[i];
            hole = i;
        }
    }
    liveSlots[hole].address = 0;
    --liveBlocks;
}

// Chained tables of the shared texts and stack levels.
template <typename Node>
struct InternTable {
    Node** buckets = nullptr;
    size_t size = 0;  // 0 or a power of two
    size_t count = 0;
};

template <typename Node>
void rehashIntern(InternTable<Node>& table, size_t size)
{
    Node** buckets = static_cast<Node**>(calloc(size, sizeof(Node*)));
    if (buckets == nullptr) return;  // longer chains, still correct
    for (size_t i = 0; i < table.size; ++i) {
        for (Node* n = table.buckets[i]; n != nullptr;) {
            Node* next = n->chain;
            Node** b = &buckets[n->hash & (size - 1)];
            n->chain = *b;
            *b = n;
            n = next;
        }
    }
    free(table.buckets);
    table.buckets = buckets;
    table.size = size;
}

template <typename Node>
void internInsert(InternTable<Node>& table, Node* node)
{
    if (table.count >= table.size) rehashIntern(table, table.size != 0 ? table.size * 2 : 64);
    if (table.size == 0) {
        // No bucket array at all: the node cannot be found again, but lives
        // and is freed as any other.
        node->chain = nullptr;
        return;
    }
    Node** b = &table.buckets[node->hash & (table.size - 1)];
    node->chain = *b;
    *b = node;
    ++table.count;
}

template <typename Node>
void internRemove(InternTable<Node>& table, Node* node)
{
    if (table.size == 0) return;
    for (Node** b = &table.buckets[node->hash & (table.size - 1)]; *b != nullptr; b = &(*b)->chain) {
        if (*b == node) {
            *b = node->chain;
            --table.count;
            break;
        }
    }
    if (table.size > 64 && table.count * 8 < table.size) rehashIntern(table, table.size / 4);
}

template <typename Node>
void internDone(InternTable<Node>& table)
{
    free(table.buckets);
    table = InternTable<Node>{};
}

// One shared text; its characters follow the record.
struct LogText {
    LogText* chain;
    size_t length;
    uint32_t hash;
    uint32_t refs;
};

inline char* textOf(LogText* t) { return reinterpret_cast<char*>(t + 1); }

// One shared stack level: the AllocFrame the window reads comes first, so a
// chain's AllocFrame pointers are its levels' addresses.
struct LogFrame {
    AllocFrame frame;
    LogFrame* chain;
    LogText* source;
    LogText* name;  // null when the level has no name
    LogText* namewhat;
    uint32_t hash;
    uint32_t refs;
};
static_assert(offsetof(LogFrame, frame) == 0, "a level's AllocFrame is at its start");

inline LogFrame* levelOf(AllocFrame* f) { return reinterpret_cast<LogFrame*>(f); }

InternTable<LogText> logTexts;
InternTable<LogFrame> logFrames;
size_t logNodeBytes = 0;  // the texts and levels

uint32_t hashText(const char* text, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return h;
}

uint32_t hashWords(std::initializer_list<uint64_t> words)
{
    uint64_t h = UINT64_C(0xcbf29ce484222325);
    for (uint64_t w : words) h = (h ^ w) * UINT64_C(0x100000001b3) + (h >> 29);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// The shared text (one more reference), or null when host memory is short.
LogText* internText(const char* text)
{
    size_t length = strlen(text);
    uint32_t hash = hashText(text, length);
    if (logTexts.size != 0) {
        for (LogText* t = logTexts.buckets[hash & (logTexts.size - 1)]; t != nullptr; t = t->chain) {
            if (t->hash == hash && t->length == length && memcmp(textOf(t), text, length) == 0) {
                ++t->refs;
                return t;
            }
        }
    }
    LogText* t = static_cast<LogText*>(malloc(sizeof(LogText) + length + 1));
    if (t == nullptr) return nullptr;
    t->length = length;
    t->hash = hash;
    t->refs = 1;
    memcpy(textOf(t), text, length + 1);
    logNodeBytes += sizeof(LogText) + length + 1;
    internInsert(logTexts, t);
    return t;
}

void releaseText(LogText* t)
{
    if (t == nullptr || --t->refs != 0) return;
    internRemove(logTexts, t);
    logNodeBytes -= sizeof(LogText) + t->length + 1;
    free(t);
}

// Drops one reference to a chain, freeing the levels no one points at.
void releaseFrames(AllocFrame* f)
{
    while (f != nullptr) {
        LogFrame* level = levelOf(f);
        if (--level->refs != 0) return;
        AllocFrame* next = f->next;
        internRemove(logFrames, level);
        releaseText(level->source);
        releaseText(level->name);
        releaseText(level->namewhat);
        logNodeBytes -= sizeof(LogFrame);
        free(level);
        f = next;
    }
}

// The shared level with these texts, line and outer chain (one more
// reference). It takes over the caller's references to the texts and to
// next. Null (those references given back) when host memory is short.
LogFrame* internFrame(LogText* source, LogText* name, LogText* namewhat, int32_t line, LogFrame* next)
{
    uint32_t hash = hashWords({reinterpret_cast<uintptr_t>(source), reinterpret_cast<uintptr_t>(name),
                               reinterpret_cast<uintptr_t>(namewhat), static_cast<uint32_t>(line),
                               reinterpret_cast<uintptr_t>(next)});
    if (logFrames.size != 0) {
        for (LogFrame* f = logFrames.buckets[hash & (logFrames.size - 1)]; f != nullptr; f = f->chain) {
            if (f->hash == hash && f->source == source && f->name == name && f->namewhat == namewhat &&
                f->frame.currentline == line && levelOf(f->frame.next) == next) {
                ++f->refs;
                releaseText(source);
                releaseText(name);
                releaseText(namewhat);
                releaseFrames(next != nullptr ? &next->frame : nullptr);
                return f;
            }
        }
    }
    LogFrame* f = static_cast<LogFrame*>(malloc(sizeof(LogFrame)));
    if (f == nullptr) {
        releaseText(source);
        releaseText(name);
        releaseText(namewhat);
        releaseFrames(next != nullptr ? &next->frame : nullptr);
        return nullptr;
    }
    f->frame.next = next != nullptr ? &next->frame : nullptr;
    f->frame.source = textOf(source);
    f->frame.name = name != nullptr ? textOf(name) : nullptr;
    f->frame.namewhat = textOf(namewhat);
    f->frame.currentline = line;
    f->source = source;
    f->name = name;
    f->namewhat = namewhat;
    f->hash = hash;
    f->refs = 1;
    logNodeBytes += sizeof(LogFrame);
    internInsert(logFrames, f);
    return f;
}

// The levels of one stack walk, innermost first, before they are chained.
struct WalkedLevel {
    LogText* source;
    LogText* name;
    LogText* namewhat;
    int32_t line;
};
WalkedLevel* walked = nullptr;
size_t walkedCapacity = 0;

void releaseWalked(size_t from, size_t to)
{
    for (size_t k = from; k < to; ++k) {
        releaseText(walked[k].source);
        releaseText(walked[k].name);
        releaseText(walked[k].namewhat);
    }
}

// The shared chain of the state's stack (one reference for the record), or
// null without levels. A walk cut short by want of host memory keeps the
// levels found so far.
AllocFrame* captureFrames(QVHeapFrameHook hook, struct lua_State* state)
{
    size_t depth = 0;
    for (int level = 0;; ++level) {
        QVHeapFrameInfo info = {nullptr, nullptr, nullptr, -1};
        if (hook(state, level, &info) == 0) break;
        if (depth == walkedCapacity) {
            size_t cap = walkedCapacity != 0 ? walkedCapacity * 2 : 32;
            void* grown = realloc(walked, cap * sizeof(WalkedLevel));
            if (grown == nullptr) break;
            walked = static_cast<WalkedLevel*>(grown);
            walkedCapacity = cap;
        }
        WalkedLevel w;
        w.source = internText(info.source != nullptr ? info.source : "");
        w.name = info.name != nullptr ? internText(info.name) : nullptr;
        w.namewhat = internText(info.namewhat != nullptr ? info.namewhat : "");
        w.line = info.currentline;
        if (w.source == nullptr || w.namewhat == nullptr || (info.name != nullptr && w.name == nullptr)) {
            releaseText(w.source);
            releaseText(w.name);
            releaseText(w.namewhat);
            break;
        }
        walked[depth++] = w;
    }
    // Outermost first, so each level finds its outer chain already shared.
    LogFrame* next = nullptr;
    for (size_t k = depth; k-- > 0;) {
        next = internFrame(walked[k].source, walked[k].name, walked[k].namewhat, walked[k].line, next);
        if (next == nullptr) {
            releaseWalked(0, k);
            return nullptr;
        }
    }
    return next != nullptr ? &next->frame : nullptr;
}

// Appends one record and gives its index, or -1 (the frames given back)
// when host memory is short.
int32_t appendRecord(void* address, uint64_t size, AllocFrame* frames, uint64_t end)
{
    int32_t n = nAllocs.load(std::memory_order_relaxed);
    if (static_cast<size_t>(n) == allocCapacity) {
        size_t cap = allocCapacity != 0 ? allocCapacity * 2 : 1024;
        if (n == INT32_MAX) cap = 0;
        if (cap > static_cast<size_t>(INT32_MAX)) cap = INT32_MAX;
        void* grownRecords = cap != 0 ? realloc(allocs, cap * sizeof(AllocInstance)) : nullptr;
        if (grownRecords != nullptr) allocs = static_cast<AllocInstance*>(grownRecords);
        void* grownEnds = grownRecords != nullptr ? realloc(recordEnds, cap * sizeof(uint64_t)) : nullptr;
        if (grownEnds != nullptr) recordEnds = static_cast<uint64_t*>(grownEnds);
        if (grownEnds == nullptr) {
            releaseFrames(frames);
            return -1;
        }
        allocCapacity = cap;
    }
    AllocInstance* r = &allocs[n];
    r->frames = frames;
    r->size = size;
    r->address = address;
    r->frame = static_cast<int32_t>(frameCount);
    recordEnds[n] = end;
    if (end == kStillLive) ++liveRecords;
    ++eventsLogged;
    nAllocs.store(n + 1, std::memory_order_release);
    return n;
}

// Drops the records that neither a live block needs nor the history keeps,
// keeping the rest in order, and gives back room the log no longer needs.
void compactLog()
{
    const uint64_t horizon = eventsLogged > kQVMallocLogHistory ? eventsLogged - kQVMallocLogHistory : 0;
    const int32_t n = nAllocs.load(std::memory_order_relaxed);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t end = recordEnds[i];
        if (end != kStillLive && end < horizon) {
            releaseFrames(allocs[i].frames);
            continue;
        }
        if (kept != i) {
            allocs[kept] = allocs[i];
            recordEnds[kept] = end;
            if (end == kStillLive) {
                // The block's first record always comes before its latest,
                // and both move down: the one at i is whichever matches.
                LiveSlot* slot = findLive(reinterpret_cast<uintptr_t>(allocs[kept].address));
                if (slot != nullptr && slot->first == i)
                    slot->first = kept;
                else if (slot != nullptr && slot->latest == i)
                    slot->latest = kept;
            }
        }
        ++kept;
    }
    nAllocs.store(kept, std::memory_order_release);
    if (allocCapacity > 1024 && static_cast<size_t>(kept) * 4 < allocCapacity) {
        size_t cap = static_cast<size_t>(kept) * 2 > 1024 ? static_cast<size_t>(kept) * 2 : 1024;
        void* records = realloc(allocs, cap * sizeof(AllocInstance));
        if (records != nullptr) allocs = static_cast<AllocInstance*>(records);
        void* ends = records != nullptr ? realloc(recordEnds, cap * sizeof(uint64_t)) : nullptr;
        if (ends != nullptr) recordEnds = static_cast<uint64_t*>(ends);
        // A failed shrink keeps the larger array; both hold at least cap.
        if (ends != nullptr) allocCapacity = cap;
    }
    if (liveSlotCount > 256 && liveBlocks * 8 < liveSlotCount) {
        size_t count = 256;
        while (count < liveBlocks * 4) count *= 2;
        rehashLive(count);
    }
}

// Appends the record of one event (Lua lock first, heap mutex second). A
// free ends its block's records; a new record at a live address makes the
// block's previous latest record stale. A record that cannot be stored for
// want of host memory is dropped.
void addAlloc(void* address, uint64_t size)
{
    wx_lua_lock();
    {
        HeapLock lock;
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        if (size == 0) {
            const uint64_t event = eventsLogged;
            LiveSlot* slot = a != 0 ? findLive(a) : nullptr;
            if (slot != nullptr) {
                recordEnds[slot->first] = event;
                --liveRecords;
                if (slot->latest >= 0) {
                    recordEnds[slot->latest] = event;
                    --liveRecords;
                }
                eraseLive(slot);
            }
            appendRecord(address, 0, nullptr, event);
        } else {
            AllocFrame* frames = nullptr;
            QVHeapFrameHook hook = frameHook.load(std::memory_order_acquire);
            if (L != nullptr && hook != nullptr) frames = captureFrames(hook, L);
            // Looked up after the walk, which calls into the interpreter.
            const uint64_t event = eventsLogged;
            LiveSlot* slot = a != 0 ? findLive(a) : nullptr;
            if (a == 0) {
                appendRecord(address, size, frames, event);  // a failed request: no block
            } else {
                int32_t i = appendRecord(address, size, frames, kStillLive);
                if (i >= 0 && slot != nullptr) {
                    if (slot->latest >= 0) {
                        recordEnds[slot->latest] = event;
                        --liveRecords;
                    }
                    slot->latest = i;
                } else if (i >= 0 && !insertLive(a, i)) {
                    recordEnds[i] = event;  // untracked: goes with the history
                    --liveRecords;
                }
            }
        }
        const size_t n = static_cast<size_t>(nAllocs.load(std::memory_order_relaxed));
        // What the compaction keeps: the live blocks' records and at most
        // three records per event of the history (a free ends its block's
        // first and latest records and itself).
        if (n >= 2 * (liveRecords + 3 * static_cast<size_t>(kQVMallocLogHistory))) compactLog();
    }
    wx_lua_unlock();
}

inline bool logging() { return logAllocs.load(std::memory_order_relaxed) != 0; }

}  // namespace

extern "C" {

// --- Allocation entries -----------------------------------------------------------

void* _malloc(size_t size)
{
    return poolInUse() ? poolMalloc(size) : hostAllocate([size] { return hostMalloc(size); });
}

void* _calloc(size_t count, size_t size)
{
    return poolInUse() ? poolCalloc(count, size) : hostAllocate([count, size] { return hostCalloc(count, size); });
}

void* _realloc(void* ptr, size_t size)
{
    return poolInUse() ? poolResize(ptr, size) : hostAllocate([ptr, size] { return hostRealloc(ptr, size); });
}

void _free(void* ptr)
{
    if (poolInUse())
        poolFree(ptr);
    else
        hostFree(ptr);
}

void* qv_malloc(size_t size)
{
    void* p = _malloc(size);
    if (logging()) addAlloc(p, size);
    return p;
}

void* qv_calloc(size_t count, size_t size)
{
    void* p = _calloc(count, size);
    if (logging()) {
        size_t total;
        if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
        addAlloc(p, total);
    }
    return p;
}

void* qv_realloc(void* ptr, size_t size)
{
    void* q = _realloc(ptr, size);
    if (logging()) {
        // A failed resize leaves the old block live: no free record then.
        if (q != nullptr && ptr != nullptr && q != ptr) addAlloc(ptr, 0);
        addAlloc(q, size);
    }
    return q;
}

void qv_free(void* ptr)
{
    // Logged before the block is given back, so no other thread can log a
    // new block at this address ahead of this free.
    if (logging()) addAlloc(ptr, 0);
    _free(ptr);
}

void* qv_mallocAligned(size_t alignment, size_t size)
{
    return poolInUse() ? poolAligned(alignment, size)
                       : hostAllocate([alignment, size] { return hostAligned(alignment, size); });
}

void* qv_luarealloc(void*, void* ptr, size_t, size_t newsize)
{
    if (newsize == 0) {
        if (ptr != nullptr) qv_free(ptr);
        return nullptr;
    }
    return qv_realloc(ptr, newsize);
}

char* qv_strdup(const char* text)
{
    if (text == nullptr) return nullptr;
    size_t n = strlen(text);
    char* copy = static_cast<char*>(qv_malloc(n + 1));
    if (copy != nullptr) memcpy(copy, text, n + 1);
    return copy;
}

char* qv_strndup(const char* text, size_t n)
{
    if (text == nullptr) return nullptr;
    size_t len = strnlen(text, n);
    char* copy = static_cast<char*>(qv_calloc(1, len + 1));
    if (copy != nullptr) memcpy(copy, text, len);
    return copy;
}

int qv_vasprintf(char** out, const char* format, va_list args)
{
    if (out == nullptr || format == nullptr) return 0;
    va_list measure;
    va_copy(measure, args);
    int len = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (len < 0) return -1;
    char* buffer = static_cast<char*>(qv_malloc(static_cast<size_t>(len) + 1));
    if (buffer == nullptr) return -1;
    vsnprintf(buffer, static_cast<size_t>(len) + 1, format, args);
    *out = buffer;
    return len;
}

int qv_asprintf(char** out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int len = qv_vasprintf(out, format, args);
    va_end(args);
    return len;
}

void qv_zeroize(void* buffer, size_t length)
{
    if (buffer == nullptr) return;
    explicit_bzero(buffer, length);
}

// --- Pool set-up and figures ------------------------------------------------------

void setMemoryPoolSize(int64_t size)
{
    HeapLock lock;
    free(memory);
    memory = memstart = memend = nullptr;
    qv_heap_end.store(nullptr, std::memory_order_relaxed);
    memalloced.store(0, std::memory_order_relaxed);
    mallocPoolSize = size;
    if (size > 0) {
        memory = static_cast<char*>(malloc(static_cast<size_t>(size)));
        if (memory == nullptr) {
            fprintf(stderr, "game heap: no host memory for a pool of %lld bytes\n", static_cast<long long>(size));
        } else {
            memstart = memory;
            memend = memory + size;
        }
    }
    dlmalloc_reset();
}

int64_t memoryPoolSize(void) { return mallocPoolSize; }

void* getMemstart(void) { return memstart; }

void resetHeap(void)
{
    if (poolInUse()) {
        HeapLock lock;
        dlmalloc_reset();
        qv_heap_end.store(nullptr, std::memory_order_relaxed);
        free(memory);
        memory = static_cast<char*>(malloc(static_cast<size_t>(mallocPoolSize)));
        if (memory == nullptr) {
            fprintf(stderr, "game heap: no host memory for a pool of %lld bytes\n",
                    static_cast<long long>(mallocPoolSize));
            memstart = memend = nullptr;
        } else {
            memstart = memory;
            memend = memory + mallocPoolSize;
        }
        memalloced.store(0, std::memory_order_relaxed);
    } else {
        hostReset();
    }
    if (memmutex.load(std::memory_order_acquire) == nullptr) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mmtx, &attr);
        pthread_mutexattr_destroy(&attr);
        memmutex.store(&mmtx, std::memory_order_release);
    }
    // No other thread uses the heap now: it is the game thread's own again.
    heapHandedOver.store(false, std::memory_order_relaxed);
    heapShared.store(false, std::memory_order_release);
}

int32_t qv_getHeapSize(void)
{
    char* brk = qv_heap_end.load(std::memory_order_relaxed);
    if (brk == nullptr || memstart == nullptr) return 0;
    return qv_clampToInt32(brk - memstart);
}

int32_t allocatedMemory(void) { return qv_getHeapSize(); }

int32_t qv_getRemainingHeapCapacity(void)
{
    char* brk = qv_heap_end.load(std::memory_order_relaxed);
    if (brk == nullptr || memend == nullptr) return 0;
    return qv_clampToInt32(memend - brk);
}

void qv_getMemoryUsed(int32_t* used, int32_t* poolSize)
{
    if (used != nullptr) *used = qv_clampToInt32(memalloced.load(std::memory_order_relaxed));
    if (poolSize != nullptr) *poolSize = static_cast<int32_t>(static_cast<uint32_t>(mallocPoolSize));
}

void qv_setHeapEnd(void* address) { qv_heap_end.store(static_cast<char*>(address), std::memory_order_relaxed); }

void qv_setHostHeapLimit(uint64_t bytes)
{
    hostLimit.store(bytes > 0 ? bytes : kQVDefaultHostHeapLimit, std::memory_order_relaxed);
}

uint64_t qv_hostHeapLimit(void) { return hostLimit.load(std::memory_order_relaxed); }

uint64_t qv_hostHeapInUse(void) { return hostCharged.load(std::memory_order_relaxed); }

uint64_t qv_heapLimit(void)
{
    return poolInUse() ? static_cast<uint64_t>(mallocPoolSize) : hostLimit.load(std::memory_order_relaxed);
}

void* qv_sbrk(ptrdiff_t increment)
{
    if (memory == nullptr) {
        fputs("game heap: the pool has no memory block\n", stderr);
        abort();
    }
    char* brk = qv_heap_end.load(std::memory_order_relaxed);
    if (brk == nullptr) {
        uintptr_t start = (reinterpret_cast<uintptr_t>(memstart) + 4095) & ~static_cast<uintptr_t>(4095);
        brk = memstart + (start - reinterpret_cast<uintptr_t>(memstart));
        qv_heap_end.store(brk, std::memory_order_relaxed);
    }
    uintptr_t b = reinterpret_cast<uintptr_t>(brk);
    if (increment >= 0) {
        // The new break must stay below the pool end.
        uintptr_t e = reinterpret_cast<uintptr_t>(memend);
        if (b >= e || static_cast<uintptr_t>(increment) >= e - b) return QVPOOL_GROW_FAILED;
    } else {
        uintptr_t s = reinterpret_cast<uintptr_t>(memstart);
        uintptr_t back = uintptr_t{0} - static_cast<uintptr_t>(increment);
        if (b < s || back > b - s) return QVPOOL_GROW_FAILED;
    }
    qv_heap_end.store(brk + increment, std::memory_order_relaxed);
    return brk;
}

void qv_malloc_lock(void)
{
    pthread_mutex_t* m = memmutex.load(std::memory_order_acquire);
    if (m == nullptr || enterOwn()) return;
    pthread_mutex_lock(m);
}

void qv_malloc_unlock(void)
{
    pthread_mutex_t* m = memmutex.load(std::memory_order_acquire);
    if (m == nullptr) return;
    if (onGameThread() && gameDepth.load(std::memory_order_relaxed) != 0)
        gameLeave();
    else
        pthread_mutex_unlock(m);
}

void dlmalloc_reset(void)
{
    qvpool_init(&pool, growThroughSbrk, nullptr);
    // Small blocks, the bulk of a game's and the interpreter's requests, are
    // kept unmerged by exact size so that the next request of the same size
    // takes one back without boundary-tag work.
    qvpool_setCacheLimit(&pool, kHeapCacheLimit);
}

void perform_on_free_chunks(void (*function)(void* chunk, uint32_t size))
{
    if (function == nullptr || !poolInUse() || memory == nullptr) return;
    HeapLock lock;
    qvpool_forEachFreeChunk(&pool, function);
}

const struct QVPool* qv_heapPool(void) { return &pool; }

// --- Exhaustion hooks -------------------------------------------------------------

void qv_heap_setGameThread(void)
{
    const char* before = gameAnchor.load(std::memory_order_relaxed);
    if (before != &threadAnchor) {
        // The heap stops being any earlier thread's own: that one locks
        // from now on, as do all, until the next reset.
        if (before != nullptr) shareHeap();
        fastAllowed.store(registerBarrier(), std::memory_order_relaxed);
        gameAnchor.store(&threadAnchor, std::memory_order_release);
    }
    gameThread.store(pthread_self(), std::memory_order_relaxed);
    haveGameThread.store(true, std::memory_order_release);
}

void qv_setHeapCollectHook(QVHeapCollectHook hook) { collectHook.store(hook, std::memory_order_release); }

// --- Allocation log ---------------------------------------------------------------

void qv_setHeapFrameHook(QVHeapFrameHook hook) { frameHook.store(hook, std::memory_order_release); }

void setLogMemoryPoolAllocations(int on) { logAllocs.store(on != 0 ? 1 : 0, std::memory_order_relaxed); }

int getLogMemoryPoolAllocations(void) { return logging() ? 1 : 0; }

int getMemoryPoolAllocs(AllocInstance** out)
{
    int32_t n = nAllocs.load(std::memory_order_acquire);
    if (out != nullptr) *out = allocs;
    return n;
}

void clearMallocLog(void)
{
    HeapLock lock;
    int32_t n = nAllocs.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) releaseFrames(allocs[i].frames);
    free(allocs);
    free(recordEnds);
    allocs = nullptr;
    recordEnds = nullptr;
    allocCapacity = 0;
    eventsLogged = 0;
    liveRecords = 0;
    free(liveSlots);
    liveSlots = nullptr;
    liveSlotCount = 0;
    liveBlocks = 0;
    // Every level and text went with the records.
    internDone(logFrames);
    internDone(logTexts);
    free(walked);
    walked = nullptr;
    walkedCapacity = 0;
    nAllocs.store(0, std::memory_order_release);
}

size_t qv_mallocLogBytes(void)
{
    HeapLock lock;
    return allocCapacity * (sizeof(AllocInstance) + sizeof(uint64_t)) + liveSlotCount * sizeof(LiveSlot) +
           (logTexts.size + logFrames.size) * sizeof(void*) + logNodeBytes + walkedCapacity * sizeof(WalkedLevel);
}

void findAddressInMallocLog(const void* address)
{
    HeapLock lock;
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    int32_t n = nAllocs.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) {
        const AllocInstance& r = allocs[i];
        uintptr_t start = reinterpret_cast<uintptr_t>(r.address);
        if (r.address == nullptr || a < start || a - start >= r.size) continue;
        printf("frame %d: %zu bytes alloced at %p\n", r.frame, static_cast<size_t>(r.size), r.address);
        for (const AllocFrame* f = r.frames; f != nullptr; f = f->next)
            printf("\t%s %s:%i\n", f->source, f->name != nullptr ? f->name : "(null)", f->currentline);
    }
}

}  // extern "C"
