// The pool allocator under the game heap: boundary-tagged chunks carved from
// memory that a growth function hands out one contiguous break at a time.
//
// A pool takes memory only from its growth function (an sbrk-like call that
// moves a break by a signed increment and returns the old break) and gives
// the free top back through a negative increment once the top exceeds the
// trim threshold. It takes no lock: the game heap (base/mem.h) wraps every
// call in its own lock hooks; a private pool is used by one thread only.
//
// Chunk layout: every chunk starts on a 16-byte boundary with two words, the
// size of the chunk before it (valid only while that chunk is free) and its
// own size with three flag bits. The block handed out starts after those two
// words and may use the first word of the following chunk, so a chunk of S
// bytes gives S - 8 usable bytes. Free chunks are kept in fast lists (small
// chunks, not merged with their neighbours until a consolidation), in
// exact-size cache lists (chunks above the fast-list limit up to the cache
// limit, kept and consolidated the same way; off unless the owner sets a
// cache limit) and in size-class bins (merged with free neighbours, doubly
// linked).
#ifndef QV_BASE_POOL_H
#define QV_BASE_POOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of a growth function that could not move the break.
#define QVPOOL_GROW_FAILED ((void*)(intptr_t)-1)

// Moves the break by increment bytes; returns the break before the move, or
// QVPOOL_GROW_FAILED (nothing changed).
typedef void* (*QVPoolGrowFn)(ptrdiff_t increment, void* context);

// Bytes of a chunk that the caller cannot use (the chunk's own size word).
#define QVPOOL_CHUNK_OVERHEAD 8u
// Flag bits of a chunk's size word: the chunk before is in use; this chunk
// sits in a fast or a cache list; this word is not a live chunk's header
// (free chunks in the bins, the top, headers merged into a free chunk).
#define QVPOOL_INUSE_PREV 1u
#define QVPOOL_FAST_FREE 2u
#define QVPOOL_DEAD 4u
// Largest chunk the cache lists can hold.
#define QVPOOL_CACHE_LARGEST 1024u
// Smallest chunk, and the alignment of every chunk and block.
#define QVPOOL_MIN_CHUNK 32u
#define QVPOOL_ALIGNMENT 16u

enum {
    QVPOOL_NFASTBINS = 11,     // fast lists for chunks of 32, 48 ... 192 bytes
    QVPOOL_NCACHEBINS = 63,    // cache lists for chunks of 32, 48 ... 1024 bytes
    QVPOOL_NSMALLBINS = 64,    // exact bins of 16-byte steps below 1024 bytes
    QVPOOL_NBINS = 64 + 22 * 16,  // then 16 bins per power of two up to 2^32
    QVPOOL_BINMAP_WORDS = (QVPOOL_NBINS + 63) / 64,
};

typedef struct QVPoolChunk QVPoolChunk;
struct QVPoolChunk {
    size_t prevSize;    // size of the chunk before, while that one is free
    size_t head;        // this chunk's size | flag bits
    QVPoolChunk* fd;    // list links, only while free
    QVPoolChunk* bk;
};

// The bins' list heads live inside the record: a pool stays where it was
// initialised (never copied or moved).
typedef struct QVPool {
    QVPoolChunk* fastbins[QVPOOL_NFASTBINS];
    size_t maxFast;             // largest chunk size kept in the fast lists
    int haveFastChunks;         // a fast or a cache list holds a chunk
    size_t cacheMax;            // largest chunk size kept in the cache lists
    uint64_t cacheMap;          // bit i: cache list i is not empty
    QVPoolChunk* cache[QVPOOL_NCACHEBINS];
    QVPoolChunk* top;           // the free top of the pool; null before growth
    char* base;                 // the first chunk
    uint64_t binmap[QVPOOL_BINMAP_WORDS];
    QVPoolChunk bins[QVPOOL_NBINS];  // sentinels of circular lists
    size_t trimThreshold;
    size_t mmapThreshold;       // kept for its documented value; nothing is mapped
    size_t topPad;              // extra bytes asked for on every growth
    size_t pageSize;            // growth and trimming go in these steps
    int maxMapped;              // mapped regions allowed: always 0
    int contiguous;             // growth must continue the previous break
    size_t systemBytes;         // bytes taken from the growth function now
    size_t maxSystemBytes;
    QVPoolGrowFn grow;
    void* growContext;
} QVPool;

// Puts the pool in its first-use state: all bookkeeping cleared, every bin
// empty, no top, trim threshold 256 KiB, top padding 0, fast lists up to
// 80-byte chunks, no cache lists, growth in steps of 32 bytes. Memory it
// held is forgotten, not given back: the owner of the growth function resets
// the break.
void qvpool_init(QVPool* pool, QVPoolGrowFn grow, void* context);

// Keeps freed chunks above the fast-list limit and up to bytes (rounded down
// to a chunk size, at most 1024) unmerged in exact-size lists, so the next
// request of the same size takes one back at once; 0 turns the lists off.
// They are consolidated whenever the fast lists are, and in full here
// before the limit changes.
void qvpool_setCacheLimit(QVPool* pool, size_t bytes);

// All return null when the pool cannot give the memory (errno ENOMEM).
void* qvpool_malloc(QVPool* pool, size_t size);
void* qvpool_calloc(QVPool* pool, size_t count, size_t size);
// A power-of-two alignment at least as big as asked (16 at least).
void* qvpool_memalign(QVPool* pool, size_t alignment, size_t size);
// Null ptr allocates. On failure the old block stays as it was. A block the
// pool does not recognise as live sets *refused to 1 (when given) and
// returns null; otherwise *refused is 0 and, for a live block, *oldUsable
// (when given) receives its usable size before the resize.
void* qvpool_realloc(QVPool* pool, void* ptr, size_t size, int* refused, size_t* oldUsable);

// Gives the block back; *usable (when given) receives its usable size. 0
// when done (null is allowed, with a usable size of 0); -1 with errno ENOMEM
// when the block is not a live block of this pool (already freed, not
// allocated here, or its chunk words are damaged): nothing changes then.
int qvpool_free(QVPool* pool, void* ptr, size_t* usable);

// Bytes the caller may use in a live block (at least what was asked for).
size_t qvpool_usableSize(const void* ptr);

#ifdef __cplusplus
}
#endif

// The same as qvpool_usableSize for a block that is not null, read in place
// from the chunk's size word (the word before the block).
static inline size_t qvpool_blockSize(const void* ptr)
{
    return (((const size_t*)ptr)[-1] & ~(size_t)15) - QVPOOL_CHUNK_OVERHEAD;
}

// The fast lists (fast non-zero) or the cache lists, picked with a mask:
// the compiler would otherwise turn a conditional choice into a branch.
static inline QVPoolChunk** qvpool_pickList(QVPool* pool, int fast)
{
    const uintptr_t mask = (uintptr_t)0 - (uintptr_t)(fast != 0);
    return (QVPoolChunk**)(((uintptr_t)pool->fastbins & mask) | ((uintptr_t)pool->cache & ~mask));
}

// Inline fast paths for the common small request, with the same outcome as
// the full calls. qvpool_mallocCached takes a chunk of the exact size the
// request needs from its fast or cache list, or returns null (nothing
// changed; errno untouched) so that the caller goes on to qvpool_malloc.
static inline void* qvpool_mallocCached(QVPool* pool, size_t size)
{
    if (size > QVPOOL_CACHE_LARGEST) return NULL;
    size_t nb = (size + QVPOOL_CHUNK_OVERHEAD + 15) & ~(size_t)15;
    if (nb < QVPOOL_MIN_CHUNK) nb = QVPOOL_MIN_CHUNK;
    unsigned i = (unsigned)(nb >> 4) - 2u;
    // Fast list or cache list chosen by a select, not a branch: requests of
    // mixed sizes would make that branch a coin toss.
    const size_t limit = pool->maxFast > pool->cacheMax ? pool->maxFast : pool->cacheMax;
    if (nb > limit) return NULL;
    const int fast = nb <= pool->maxFast;
    QVPoolChunk** lists = qvpool_pickList(pool, fast);
    QVPoolChunk* c = lists[i];
    if (c == NULL) return NULL;
    QVPoolChunk* next = c->fd;
    lists[i] = next;
    // A cache list left empty leaves the map.
    pool->cacheMap &= ~((uint64_t)(!fast && next == NULL) << i);
    c->head &= ~(size_t)QVPOOL_FAST_FREE;
    return (char*)c + 16;
}

// Puts a live block whose chunk is at most the cache limit, with the chunk
// before it in use, into its fast or cache list and returns 1, with its
// usable size in *usable. Returns 0, nothing changed, for every other
// pointer: the caller then calls qvpool_free, which frees or refuses it.
static inline int qvpool_freeCached(QVPool* pool, void* ptr, size_t* usable)
{
    char* cp = (char*)ptr - 16;
    char* top = (char*)pool->top;
    if (((uintptr_t)ptr & (QVPOOL_ALIGNMENT - 1)) != 0 || top == NULL || (char*)ptr < pool->base + 16 || cp >= top)
        return 0;
    QVPoolChunk* c = (QVPoolChunk*)cp;
    size_t head = c->head;
    size_t s = head & ~(size_t)15;
    if ((head & 15) != QVPOOL_INUSE_PREV || s < QVPOOL_MIN_CHUNK || s > pool->cacheMax || s > (size_t)(top - cp))
        return 0;
    unsigned i = (unsigned)(s >> 4) - 2u;
    c->head = head | QVPOOL_FAST_FREE;
    // As in qvpool_mallocCached: the list chosen without a branch.
    const int fast = s <= pool->maxFast;
    QVPoolChunk** lists = qvpool_pickList(pool, fast);
    c->fd = lists[i];
    lists[i] = c;
    pool->cacheMap |= (uint64_t)!fast << i;
    pool->haveFastChunks = 1;
    *usable = s - QVPOOL_CHUNK_OVERHEAD;
    return 1;
}

#ifdef __cplusplus
extern "C" {
#endif

// Calls fn(chunk header, chunk size) for every free chunk in the fast lists
// (list by list), then in the cache lists, and then in the bins (bin by bin, in list order). The free
// top is not reported.
void qvpool_forEachFreeChunk(const QVPool* pool, void (*fn)(void* chunk, uint32_t size));

// Size of the free top, 0 before the first growth.
size_t qvpool_topSize(const QVPool* pool);

// Consistency walk over every chunk from the base to the top, for tests and
// tools: chunk sizes and alignment, boundary tags, flags of free and fast
// chunks, bin membership and the bin map. Returns 1 when all hold.
typedef struct QVPoolStats {
    size_t inUseBytes;      // chunk bytes of live blocks
    size_t inUseChunks;
    size_t freeBytes;       // chunk bytes in the bins
    size_t freeChunks;
    size_t fastBytes;       // chunk bytes in the fast and cache lists
    size_t fastChunks;
    size_t topBytes;
    size_t spanBytes;       // from the base to the end of the top
} QVPoolStats;
int qvpool_check(const QVPool* pool, QVPoolStats* stats);

#ifdef __cplusplus
}
#endif

#endif
