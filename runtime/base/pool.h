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
// own size with two flag bits. The block handed out starts after those two
// words and may use the first word of the following chunk, so a chunk of S
// bytes gives S - 8 usable bytes. Free chunks are kept in fast lists (small
// chunks, not merged with their neighbours until a consolidation) and in
// size-class bins (merged with free neighbours, doubly linked).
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
// Smallest chunk, and the alignment of every chunk and block.
#define QVPOOL_MIN_CHUNK 32u
#define QVPOOL_ALIGNMENT 16u

enum {
    QVPOOL_NFASTBINS = 11,     // fast lists for chunks of 32, 48 ... 192 bytes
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
    int haveFastChunks;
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
// 80-byte chunks, growth in steps of 32 bytes. Memory it held is forgotten,
// not given back: the owner of the growth function resets the break.
void qvpool_init(QVPool* pool, QVPoolGrowFn grow, void* context);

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
    return (((const size_t*)ptr)[-1] & ~(size_t)3) - QVPOOL_CHUNK_OVERHEAD;
}

#ifdef __cplusplus
extern "C" {
#endif

// Calls fn(chunk header, chunk size) for every free chunk in the fast lists
// (list by list) and then in the bins (bin by bin, in list order). The free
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
    size_t fastBytes;       // chunk bytes in the fast lists
    size_t fastChunks;
    size_t topBytes;
    size_t spanBytes;       // from the base to the end of the top
} QVPoolStats;
int qvpool_check(const QVPool* pool, QVPoolStats* stats);

#ifdef __cplusplus
}
#endif

#endif
