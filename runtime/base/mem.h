// The game heap: every allocation of the runtime, the Lua interpreter and
// games. A fixed pool when a pool size is configured (the host's setting
// "MallocPoolSize"), host memory otherwise. Everything on it goes away at the
// next game load (resetHeap), in both modes.
//
// Pool mode: a pool allocator (base/pool.h) grows into one host block through
// qv_sbrk, under the heap's recursive mutex. When it runs out on the game
// thread, the heap asks the Lua layer for one emergency collection and tries
// once more. While the allocation log is on, every allocation and free of the
// qv_ entries is recorded with the Lua call chain that caused it; the log
// keeps the records of the live blocks and a bounded recent history.
//
// Host mode (pool size 0): blocks come from the host allocator with a small
// header naming its entry in a table of live blocks (kept under a lock), so
// resetHeap can free what the last game left behind. Other threads may allocate too. A ceiling
// (qv_setHostHeapLimit) bounds what the heap holds; past it an allocation
// fails as on an exhausted pool, collect-and-retry included.
#ifndef QV_BASE_MEM_H
#define QV_BASE_MEM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

// Allocation entries. All return null on failure; a failed resize leaves the
// old block valid. qv_free(null) does nothing (it is still logged). On a
// pool, freeing or resizing a block that is not live writes
// "*** error for object %p: pointer has already been freed, or was not allocated"
// to standard error and stops the program (errno is left alone).
void* qv_malloc(size_t size);
void* qv_calloc(size_t count, size_t size);
void* qv_realloc(void* ptr, size_t size);
void qv_free(void* ptr);
// The alignment is rounded up to a power of two. Not logged. Without a pool
// the block comes from tracked host memory like the others.
void* qv_mallocAligned(size_t alignment, size_t size);

// The same entries without the allocation log (counted, collect-and-retry
// on exhaustion, except _free). Without a pool they use tracked host memory.
void* _malloc(size_t size);
void* _calloc(size_t count, size_t size);
void* _realloc(void* ptr, size_t size);
void _free(void* ptr);

// The allocator given to lua_newstate: a new size of 0 frees ptr (when not
// null) and returns null; otherwise qv_realloc(ptr, newsize).
void* qv_luarealloc(void* userdata, void* ptr, size_t oldsize, size_t newsize);

// Copies on the game heap; null in, null out. qv_strndup copies at most n
// bytes, stopping at a NUL, and always terminates.
char* qv_strdup(const char* text);
char* qv_strndup(const char* text, size_t n);
// Formats into a new game-heap text stored in *out; returns its length, 0
// (nothing stored) when out or format is null, -1 when allocation fails.
int qv_asprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qv_vasprintf(char** out, const char* format, va_list args);
// Zeroes a buffer in a way the optimiser keeps (for secrets).
void qv_zeroize(void* buffer, size_t length);

// --- Pool set-up and figures ------------------------------------------------

// Called once by the host at start, before the first allocation: above 0 a
// pool block of that size is taken from host memory; 0 or below, host memory.
// (Called again, it gives the old pool block back first; tests use that.)
void setMemoryPoolSize(int64_t size);
int64_t memoryPoolSize(void);
// Pool start; null without a pool.
void* getMemstart(void);

// A fresh heap for a new game: the pool allocator reset, a new pool block,
// the in-use count 0, the heap mutex created on the first call. Without a
// pool every block still tracked from host memory is freed. Nothing may keep
// a pointer into the old heap. The caller makes sure no other thread
// allocates while this runs.
void resetHeap(void);

// The ceiling of host mode: the bytes the game heap may hold from host
// memory (requested sizes with the heap's own headers). An allocation that
// would pass it fails as one from an exhausted pool does (collect, retry
// once, then null), so a game gets "not enough memory" instead of growing
// the simulator without end. The host sets it from its settings at start;
// 0 puts back the default.
#define kQVDefaultHostHeapLimit (UINT64_C(1) << 30)
void qv_setHostHeapLimit(uint64_t bytes);
uint64_t qv_hostHeapLimit(void);
// Bytes of host memory the heap holds now against the ceiling.
uint64_t qv_hostHeapInUse(void);
// The most the heap can ever give: the pool size with a pool, the ceiling
// without. Loaders check declared sizes against it before allocating.
uint64_t qv_heapLimit(void);

// Break minus pool start (bytes handed to the pool allocator so far, with
// the padding of its 4096-aligned start); 0 before the first growth.
int32_t qv_getHeapSize(void);
// The same figure (0 before the first growth).
int32_t allocatedMemory(void);
// Pool end minus break; 0 when either is unset.
int32_t qv_getRemainingHeapCapacity(void);
// Bytes in use (usable sizes of live pool blocks) and the low 32 bits of
// the pool size, into whichever pointer is not null.
void qv_getMemoryUsed(int32_t* used, int32_t* poolSize);
// Sets the break directly.
void qv_setHeapEnd(void* address);

// The pool's growth hook: moves the break by increment bytes and returns the
// old break, or (void*)-1 when the new break would reach the pool end (or
// fall below its start). The first call puts the break at the pool start
// rounded up to 4096. Without a pool block it stops the program.
void* qv_sbrk(ptrdiff_t increment);

// The heap mutex (recursive) around every pool operation; nothing before
// the first resetHeap.
void qv_malloc_lock(void);
void qv_malloc_unlock(void);

// Puts the pool allocator back in its first-use state (see qvpool_init).
void dlmalloc_reset(void);
// Calls function(chunk header, chunk size) for every free chunk of the pool:
// the fast lists first, then the bins. The free top is not reported;
// nothing without a pool. Holds the heap mutex during the walk.
void perform_on_free_chunks(void (*function)(void* chunk, uint32_t size));
// The pool allocator's state (base/pool.h), for tests and the memory tools.
const struct QVPool* qv_heapPool(void);

// --- Exhaustion and the Lua layer -------------------------------------------

// Names the calling thread as the game thread (the host's GUI thread, which
// runs the game). Only allocations on that thread ever collect.
void qv_heap_setGameThread(void);

// The collect-and-retry hook, installed by the Lua layer. When a pool
// allocation (or a host one past the ceiling) fails on the game thread while the global L is not null, the
// heap takes the Lua lock (wx_lua_lock), calls hook(L) once and gives the
// lock back. The hook runs one emergency collection (no finalizers, no
// shrinking of the string table or stacks) unless the collector is inside
// a step, and returns non-zero when it collected; the heap then tries the
// allocation once more. With no hook installed the allocation just fails.
// No heap lock is held while the hook runs. Null uninstalls.
typedef int (*QVHeapCollectHook)(struct lua_State* L);
void qv_setHeapCollectHook(QVHeapCollectHook hook);

// --- Allocation log -----------------------------------------------------------

// One Lua stack level of a log record, innermost first; host memory, never
// the pool. Levels and their texts are shared: records with the same call
// chain point at the same frames, and chains share their outer levels. They
// stay valid as long as a record that reaches them is in the log. Read-only.
typedef struct AllocFrame {
    struct AllocFrame* next;
    char* source;
    const char* name;       // may be null
    const char* namewhat;   // may be empty
    int32_t currentline;
} AllocFrame;

// One log record. The malloc window reads the array in place: field order
// and widths are fixed.
typedef struct AllocInstance {
    AllocFrame* frames;     // null when no call chain was captured
    uint64_t size;          // 0 marks a free
    void* address;          // null for a failed request or a free of null
    int32_t frame;          // frameCount at the time
} AllocInstance;

// What the Lua layer reports for one stack level; the texts need only stay
// valid until the hook returns (the heap copies them).
typedef struct QVHeapFrameInfo {
    const char* source;
    const char* name;
    const char* namewhat;
    int32_t currentline;
} QVHeapFrameInfo;

// The call-chain hook, installed by the Lua layer: fills *info for the given
// stack level of state (lua_getstack, then lua_getinfo with "nSl") and
// returns non-zero, or returns 0 when either call fails. The log calls it
// for levels 0, 1, 2 ... under the Lua lock and the heap mutex. Null
// uninstalls; without it records carry no frames.
typedef int (*QVHeapFrameHook)(struct lua_State* state, int level, QVHeapFrameInfo* info);
void qv_setHeapFrameHook(QVHeapFrameHook hook);

// The log holds, in log order: every record of each block still live (the
// one that allocated it, whose call chain the malloc window shows, and the
// latest, whose size it shows), and at least the kQVMallocLogHistory most
// recent records with the records of the blocks freed among them. Older
// records of freed blocks, and their call chains, are dropped. So the log
// never holds more than 2 * (live block records + 3 * kQVMallocLogHistory)
// records.
#define kQVMallocLogHistory 8192

void setLogMemoryPoolAllocations(int on);
int getLogMemoryPoolAllocations(void);
// The log array and its record count as they are now. The array moves and
// its records move down as it is logged to: use it at once, under the heap
// mutex (qv_malloc_lock) when other threads allocate, and keep it across no
// allocation.
int getMemoryPoolAllocs(AllocInstance** out);
// Frees every record's frames and the array; the count becomes 0.
void clearMallocLog(void);
// The host memory the log holds now: its arrays, its index of live blocks
// and the shared call chains.
size_t qv_mallocLogBytes(void);
// Prints every record whose block contains the address, with its frames.
void findAddressInMallocLog(const void* address);

#ifdef __cplusplus
}
#endif

#endif
