// Pool allocator: boundary-tagged chunks in size-class bins over one
// contiguous break (see pool.h for the layout).
//
// Bins: chunk sizes below 1024 bytes have one exact bin per 16-byte step;
// above that each power of two is split into 16 bins. A request takes the
// first chunk of its exact bin, or looks a few chunks into its own large
// bin, and otherwise takes the first chunk of the next non-empty bin found
// through the bin map, where every chunk fits. Freed chunks merge with free
// neighbours at once, except small ones, which wait in fast lists (and, up
// to the cache limit, in exact-size cache lists) until a large request, a
// failed search or a growth consolidates them.
#include "base/pool.h"

#include <errno.h>
#include <string.h>

namespace {

// A chunk's state is spread over two headers. This bit in a chunk's head speaks of the chunk below
// it: clear means that one is free and binned, and only then is prevSize read as its size. Chunks
// in the fast and cache lists leave the bit set in their upper neighbour, so merging passes them
// by.
constexpr size_t kInUsePrev = QVPOOL_INUSE_PREV;
// Marks a chunk waiting in a fast or cache list. Its neighbours still see it as in use, so this
// bit in its own head is what tells it from a live block.
constexpr size_t kFastFree = QVPOOL_FAST_FREE;
// Set on free chunks in the bins, on the top, and on every header that
// merging left inside a free chunk, so that a block is known to be live
// from its own header word.
constexpr size_t kDead = QVPOOL_DEAD;
// Sizes are multiples of 16, so the flags share the head word with the size and have to be masked
// off before any arithmetic.
constexpr size_t kFlags = kInUsePrev | kFastFree | kDead;
constexpr size_t kMinChunk = QVPOOL_MIN_CHUNK;
constexpr size_t kHeader = 16;
constexpr size_t kLargeMin = 1024;
constexpr size_t kScanLimit = 8;
// Half of PTRDIFF_MAX leaves headroom: adding overhead, rounding and a minimum chunk to an
// accepted request cannot wrap size_t.
constexpr size_t kMaxRequest = static_cast<size_t>(PTRDIFF_MAX) >> 1;

inline size_t sizeOf(const QVPoolChunk* c) { return c->head & ~kFlags; }

inline QVPoolChunk* at(const void* c, size_t offset)
{
    return reinterpret_cast<QVPoolChunk*>(const_cast<char*>(static_cast<const char*>(c)) + offset);
}

inline QVPoolChunk* before(const void* c, size_t offset)
{
    return reinterpret_cast<QVPoolChunk*>(const_cast<char*>(static_cast<const char*>(c)) - offset);
}

inline void* memOf(QVPoolChunk* c) { return reinterpret_cast<char*>(c) + kHeader; }

inline QVPoolChunk* chunkOf(const void* p) { return before(p, kHeader); }

// The step must be a power of two, as the mask relies on it: 33 with step 32 gives 64, and 64
// stays 64.
inline size_t roundUp(size_t n, size_t step) { return (n + step - 1) & ~(step - 1); }

// Turns a requested byte count into a chunk size. A request of 0 still gets a minimum chunk, so it
// yields a real block and not null.
inline bool requestSize(size_t n, size_t* nb)
{
    if (n > kMaxRequest) return false;
    size_t s = (n + QVPOOL_CHUNK_OVERHEAD + 15) & ~static_cast<size_t>(15);
    *nb = s < kMinChunk ? kMinChunk : s;
    return true;
}

// Sizes below 1024 map to size / 16. Above that, fl is the highest set bit and sl the four bits
// after it: 1024 to 1087 give bin 64, 1088 gives 65, 1536 gives 72 and 2048 gives 80. Sizes from 4
// GiB up share the last bin. The index never falls as the size rises, which the search for a
// higher bin depends on.
inline unsigned binIndex(size_t s)
{
    if (s < kLargeMin) return static_cast<unsigned>(s >> 4);
    unsigned fl = 63u - static_cast<unsigned>(__builtin_clzll(s));
    if (fl > 31) return QVPOOL_NBINS - 1;
    unsigned sl = static_cast<unsigned>(s >> (fl - 4)) & 15u;
    return 64u + (fl - 10u) * 16u + sl;
}

// Shared by the fast and cache lists: 32 gives 0, 48 gives 1, 80 gives 3. Since sizes up to
// maxFast go to the fast lists first, the cache entries for those sizes stay empty.
inline unsigned fastIndex(size_t s) { return static_cast<unsigned>(s >> 4) - 2u; }

constexpr size_t kCacheLargest = QVPOOL_CACHE_LARGEST;
static_assert(kCacheLargest == (QVPOOL_NCACHEBINS + 1) * 16, "one cache list per chunk size");

inline size_t topSizeOf(const QVPool* pool) { return pool->top != nullptr ? sizeOf(pool->top) : 0; }

// Needs a non-null top, unlike topSizeOf. The result should equal the current break, which growTop
// and trimTop compare against what the growth function returns.
inline char* topEnd(const QVPool* pool) { return reinterpret_cast<char*>(pool->top) + sizeOf(pool->top); }

inline void markBin(QVPool* pool, unsigned idx) { pool->binmap[idx >> 6] |= uint64_t{1} << (idx & 63); }

inline void clearBin(QVPool* pool, unsigned idx) { pool->binmap[idx >> 6] &= ~(uint64_t{1} << (idx & 63)); }

// Puts the chunk at the front of its bin, so the most recently freed one is found first. The head
// must already hold the size, and the caller writes the prevSize copy above the chunk.
void insertChunk(QVPool* pool, QVPoolChunk* c, size_t s)
{
    unsigned idx = binIndex(s);
    QVPoolChunk* b = &pool->bins[idx];
    c->head |= kDead;
    c->fd = b->fd;
    c->bk = b;
    // This has to come before b->fd changes. In an empty bin b->fd is the bin itself, so the same
    // line also sets the bin's bk.
    b->fd->bk = c;
    b->fd = c;
    markBin(pool, idx);
}

// The size must be the one the chunk was binned under, or the wrong map bit would be cleared. The
// flags stay as they are: callers clear kDead and set the upper neighbour's in-use bit when they
// hand the chunk out.
void unlinkChunk(QVPool* pool, QVPoolChunk* c, size_t s)
{
    QVPoolChunk* fd = c->fd;
    QVPoolChunk* bk = c->bk;
    // Both links are equal only when both point at the bin head; with two or more chunks in the
    // ring they differ.
    if (fd == bk) clearBin(pool, binIndex(s));  // c was the only chunk
    fd->bk = bk;
    bk->fd = fd;
}

// First non-empty bin at or above idx, or -1.
int nextBin(const QVPool* pool, unsigned idx)
{
    if (idx >= QVPOOL_NBINS) return -1;
    unsigned w = idx >> 6;
    // Masks off the bins below idx in the first word only; for idx 70 that is word 1 without its
    // lowest six bits. Later words are taken whole.
    uint64_t bits = pool->binmap[w] & (~uint64_t{0} << (idx & 63));
    for (;;) {
        if (bits != 0) return static_cast<int>(w * 64 + static_cast<unsigned>(__builtin_ctzll(bits)));
        if (++w >= QVPOOL_BINMAP_WORDS) return -1;
        bits = pool->binmap[w];
    }
}

// Gives a free chunk back to the bins, merged with its free neighbours (or
// into the top). Its in-use-before flag must be right; its fast flag clear.
// Returns true when it went into the top.
bool releaseChunk(QVPool* pool, QVPoolChunk* c, size_t s)
{
    c->head |= kDead;  // stays on this word should it end up inside a merged chunk
    QVPoolChunk* next = at(c, s);
    size_t size = s;
    // One merge on each side is enough, because two binned chunks are never left side by side.
    if ((c->head & kInUsePrev) == 0) {
        size_t ps = c->prevSize;
        QVPoolChunk* prev = before(c, ps);
        unlinkChunk(pool, prev, ps);
        c = prev;
        size += ps;
    }
    // Read after the downward merge, since c may now be the lower chunk and its own flag is the
    // one that must survive.
    size_t prevFlag = c->head & kInUsePrev;
    // A chunk touching the top is absorbed and never binned, so no free chunk lies directly below
    // the top.
    if (next == pool->top) {
        size += sizeOf(next);
        pool->top = c;
        c->head = size | prevFlag | kDead;
        return true;
    }
    size_t ns = sizeOf(next);
    // Whether next is free is recorded in the header after it. That header already has its in-use
    // bit clear, so it needs no change when next is merged.
    if ((at(next, ns)->head & kInUsePrev) == 0) {
        unlinkChunk(pool, next, ns);
        size += ns;
    } else {
        // With next staying separate, it must learn that the chunk below it is now free, or a
        // later free of next would not merge downward.
        next->head &= ~kInUsePrev;
    }
    c->head = size | prevFlag;
    // The size copy at the far end is how the upper neighbour finds the start of this chunk when
    // it is freed itself.
    at(c, size)->prevSize = size;
    insertChunk(pool, c, size);
    return false;
}

// Merges every chunk of one fast or cache list back into the bins.
void releaseList(QVPool* pool, QVPoolChunk* c)
{
    while (c != nullptr) {
        // The link is saved first, because binning or merging the chunk overwrites it.
        QVPoolChunk* next = c->fd;
        c->head &= ~kFastFree;
        releaseChunk(pool, c, sizeOf(c));
        c = next;
    }
}

// Empties all fast and cache lists into the bins or the top. Unlike a direct free it does not
// trim, so the top may stay above the threshold afterwards.
void consolidate(QVPool* pool)
{
    pool->haveFastChunks = 0;
    for (unsigned i = 0; i < QVPOOL_NFASTBINS; ++i) {
        QVPoolChunk* c = pool->fastbins[i];
        pool->fastbins[i] = nullptr;
        releaseList(pool, c);
    }
    // Visits only the non-empty cache lists; m &= m - 1 drops the lowest set bit, so a map of
    // binary 1010 visits lists 1 and 3.
    for (uint64_t m = pool->cacheMap; m != 0; m &= m - 1) {
        unsigned i = static_cast<unsigned>(__builtin_ctzll(m));
        QVPoolChunk* c = pool->cache[i];
        pool->cache[i] = nullptr;
        releaseList(pool, c);
    }
    pool->cacheMap = 0;
}

// Gives the free top back to the growth function once it has grown past the
// trim threshold, keeping the smallest top.
void trimTop(QVPool* pool)
{
    size_t t = topSizeOf(pool);
    if (t < pool->trimThreshold) return;
    size_t keep = kMinChunk + pool->topPad;
    if (t <= keep) return;
    // Rounded down to whole pages so the top never drops below keep: with a page size of 32, a
    // surplus of 100 gives back 96.
    size_t extra = (t - keep) & ~(pool->pageSize - 1);
    if (extra == 0 || extra > static_cast<size_t>(PTRDIFF_MAX)) return;
    char* end = topEnd(pool);
    void* old = pool->grow(-static_cast<ptrdiff_t>(extra), pool->growContext);
    if (old == QVPOOL_GROW_FAILED) return;
    // The growth function returns the break as it was before the call, so it must match the end of
    // the top for the released bytes to be ours.
    if (static_cast<char*>(old) != end) {
        // Someone else moved the break: put it back and keep our top.
        pool->grow(static_cast<ptrdiff_t>(extra), pool->growContext);
        return;
    }
    pool->top->head = (t - extra) | (pool->top->head & (kInUsePrev | kDead));
    pool->systemBytes -= extra;
}

// On success *old is the break before the growth, which is where the new memory starts. The caller
// has to check that it is where it expected.
bool growRaw(QVPool* pool, size_t bytes, char** old)
{
    if (bytes > static_cast<size_t>(PTRDIFF_MAX)) return false;
    void* r = pool->grow(static_cast<ptrdiff_t>(bytes), pool->growContext);
    if (r == QVPOOL_GROW_FAILED) return false;
    *old = static_cast<char*>(r);
    pool->systemBytes += bytes;
    if (pool->systemBytes > pool->maxSystemBytes) pool->maxSystemBytes = pool->systemBytes;
    return true;
}

// Only for the bytes just added by growRaw. The maxSystemBytes peak keeps counting them.
void undoGrow(QVPool* pool, size_t bytes)
{
    pool->grow(-static_cast<ptrdiff_t>(bytes), pool->growContext);
    pool->systemBytes -= bytes;
}

// Grows the pool until the top holds at least need bytes. The break must
// stay contiguous: memory that does not continue the top is given back and
// the growth fails.
bool growTop(QVPool* pool, size_t need)
{
    if (need > kMaxRequest) return false;
    // The first growth also fixes pool->base, the lower bound for later pointer checks and walks.
    if (pool->top == nullptr) {
        size_t req = roundUp(need + pool->topPad, pool->pageSize);
        char* start;
        if (!growRaw(pool, req, &start)) return false;
        char* end = start + req;
        size_t front = (QVPOOL_ALIGNMENT - (reinterpret_cast<uintptr_t>(start) & (QVPOOL_ALIGNMENT - 1))) &
                       (QVPOOL_ALIGNMENT - 1);
        // The bytes skipped for alignment are made up by a second growth, so the top still holds
        // need bytes. That growth must start exactly where the first one ended; otherwise both are
        // undone, the later one first.
        if (front != 0) {
            size_t more = roundUp(front, pool->pageSize);
            char* old;
            if (!growRaw(pool, more, &old)) {
                undoGrow(pool, req);
                return false;
            }
            if (old != end) {
                undoGrow(pool, more);
                undoGrow(pool, req);
                return false;
            }
            end += more;
        }
        char* base = start + front;
        pool->base = base;
        pool->top = reinterpret_cast<QVPoolChunk*>(base);
        // Nothing lies below the first chunk, so it is marked as having an in-use neighbour;
        // otherwise a free would try to merge below the base.
        pool->top->head = static_cast<size_t>(end - base) | kInUsePrev | kDead;
    }
    size_t t = sizeOf(pool->top);
    // Covers the first growth, and also a top that became large enough by merging, in which case
    // the break does not move.
    if (t >= need) return true;
    // Asks only for the shortfall: need 1104 with a top of 1024 lacks 80 bytes, rounded up to 96
    // with a page size of 32, giving a top of 1120.
    size_t extra = roundUp(need - t + pool->topPad, pool->pageSize);
    char* end = topEnd(pool);
    char* old;
    if (!growRaw(pool, extra, &old)) return false;
    if (old != end) {
        undoGrow(pool, extra);
        return false;
    }
    pool->top->head = (t + extra) | (pool->top->head & (kInUsePrev | kDead));
    return true;
}

// The caller makes sure the top holds nb plus a minimum chunk, so the rest is always a valid top.
// With a top of 256 and nb 64, the block takes the lower 64 and the top moves up to the remaining
// 192.
QVPoolChunk* splitTop(QVPool* pool, size_t nb)
{
    QVPoolChunk* c = pool->top;
    size_t t = sizeOf(c);
    QVPoolChunk* rest = at(c, nb);
    rest->head = (t - nb) | kInUsePrev | kDead;
    c->head = nb | (c->head & kInUsePrev);
    pool->top = rest;
    return c;
}

// Takes nb bytes from the front of a free chunk that was just unlinked;
// the rest goes back to a bin when it makes a chunk.
QVPoolChunk* carve(QVPool* pool, QVPoolChunk* c, size_t s, size_t nb)
{
    size_t rem = s - nb;
    // A remainder too small to stand as a chunk stays with the block, so a chunk can be larger
    // than requested; that is why sizes are read back from the head. When split, the header above
    // keeps its in-use bit clear, because the remainder below it is free.
    if (rem >= kMinChunk) {
        c->head = nb | (c->head & kInUsePrev);
        QVPoolChunk* r = at(c, nb);
        r->head = rem | kInUsePrev;
        at(r, rem)->prevSize = rem;
        insertChunk(pool, r, rem);
    } else {
        c->head &= ~kDead;
        at(c, s)->head |= kInUsePrev;
    }
    return c;
}

QVPoolChunk* takeFromBins(QVPool* pool, size_t nb, size_t scanLimit)
{
    unsigned idx = binIndex(nb);
    QVPoolChunk* b = &pool->bins[idx];
    if (idx < QVPOOL_NSMALLBINS) {
        QVPoolChunk* c = b->fd;
        if (c != b) {
            // Each small bin holds a single size, so the chunk fits exactly and no carving is
            // needed.
            unlinkChunk(pool, c, nb);
            c->head &= ~kDead;
            at(c, nb)->head |= kInUsePrev;
            return c;
        }
    } else {
        size_t n = 0;
        // A large bin mixes sizes in no order, so chunks may be too small: bin 64 can hold 1024
        // while 1056 is wanted. The limit keeps one request from walking a long list.
        for (QVPoolChunk* c = b->fd; c != b && n < scanLimit; c = c->fd, ++n) {
            size_t s = sizeOf(c);
            if (s >= nb) {
                unlinkChunk(pool, c, s);
                return carve(pool, c, s, nb);
            }
        }
    }
    // Starting one bin higher guarantees a fit without comparing sizes; for 1056 that is bin 65,
    // whose smallest size is 1088.
    int j = nextBin(pool, idx + 1);
    if (j < 0) return nullptr;
    QVPoolChunk* c = pool->bins[j].fd;
    size_t s = sizeOf(c);
    unlinkChunk(pool, c, s);
    return carve(pool, c, s, nb);
}

// Tries the cheapest source first: the exact list, the bins, the top, and then merging and growth.
// Returns null without setting errno, which is left to the callers.
QVPoolChunk* allocate(QVPool* pool, size_t nb)
{
    if (nb <= pool->maxFast) {
        unsigned fi = fastIndex(nb);
        QVPoolChunk* c = pool->fastbins[fi];
        if (c != nullptr) {
            // No neighbour needs updating, as its in-use bit was never cleared when this chunk was
            // freed. haveFastChunks may stay set with all lists empty, which costs only a
            // consolidation that finds nothing.
            pool->fastbins[fi] = c->fd;
            c->head &= ~kFastFree;
            return c;
        }
    } else if (nb <= pool->cacheMax) {
        unsigned ci = fastIndex(nb);
        QVPoolChunk* c = pool->cache[ci];
        if (c != nullptr) {
            pool->cache[ci] = c->fd;
            if (c->fd == nullptr) pool->cacheMap &= ~(uint64_t{1} << ci);
            c->head &= ~kFastFree;
            return c;
        }
    }
    // Small freed chunks are merged before a large search, so that adjacent ones can together
    // satisfy it.
    if (nb >= kLargeMin && pool->haveFastChunks) consolidate(pool);
    QVPoolChunk* c = takeFromBins(pool, nb, kScanLimit);
    if (c != nullptr) return c;
    if (topSizeOf(pool) >= nb + kMinChunk) return splitTop(pool, nb);
    // With cache lists on, the pool grows before it merges them: merging
    // would empty every list at once and the requests after it would all
    // miss. They are merged when growth fails (and on large requests).
    if (pool->cacheMax != 0 && growTop(pool, nb + kMinChunk)) return splitTop(pool, nb);
    if (pool->haveFastChunks) consolidate(pool);
    // Searches its own large bin without limit this time, so a fitting chunk beyond the first
    // eight is found before the pool grows.
    c = takeFromBins(pool, nb, SIZE_MAX);
    if (c != nullptr) return c;
    // Worth trying even when the growth above failed: consolidation may have merged chunks into
    // the top, leaving less to add or nothing at all.
    if (growTop(pool, nb + kMinChunk)) return splitTop(pool, nb);
    return nullptr;
}

// Checks that ptr is the block of a live chunk of this pool.
bool liveChunk(const QVPool* pool, const void* ptr, QVPoolChunk** out, size_t* outSize)
{
    if ((reinterpret_cast<uintptr_t>(ptr) & (QVPOOL_ALIGNMENT - 1)) != 0 || pool->top == nullptr) return false;
    char* base = pool->base;
    char* top = reinterpret_cast<char*>(pool->top);
    char* cp = static_cast<char*>(const_cast<void*>(ptr)) - kHeader;
    // The range is checked before the header is read, so a pointer from elsewhere is refused
    // without touching memory in front of it.
    if (static_cast<char*>(const_cast<void*>(ptr)) < base + kHeader || cp >= top) return false;
    QVPoolChunk* c = reinterpret_cast<QVPoolChunk*>(cp);
    size_t head = c->head;
    if ((head & (kFastFree | kDead)) != 0) return false;
    size_t s = head & ~kFlags;
    if (s < kMinChunk || (s & 15) != 0 || s > static_cast<size_t>(top - cp)) return false;
    // The next chunk's flag says the same as this header; it is read only
    // above the cache limit, where the free merges with it anyway.
    if (s > pool->cacheMax && (at(c, s)->head & kInUsePrev) == 0) return false;
    // With the lower neighbour marked free, prevSize must lead to a binned chunk of that same
    // size. A mismatch refuses the pointer before a merge could follow it.
    if ((head & kInUsePrev) == 0) {
        size_t ps = c->prevSize;
        if (ps < kMinChunk || (ps & 15) != 0 || ps > static_cast<size_t>(cp - base)) return false;
        const QVPoolChunk* prev = before(c, ps);
        if ((prev->head & (kFastFree | kDead)) != kDead || sizeOf(prev) != ps) return false;
    }
    *out = c;
    *outSize = s;
    return true;
}

// Expects a chunk already accepted by liveChunk. Sizes up to maxFast go to the fast lists, those
// up to cacheMax to the cache lists, and the rest merge at once.
void freeChunk(QVPool* pool, QVPoolChunk* c, size_t s)
{
    if (s <= pool->maxFast) {
        unsigned fi = fastIndex(s);
        c->head |= kFastFree;
        c->fd = pool->fastbins[fi];
        pool->fastbins[fi] = c;
        pool->haveFastChunks = 1;
        return;
    }
    if (s <= pool->cacheMax) {
        unsigned ci = fastIndex(s);
        c->head |= kFastFree;
        c->fd = pool->cache[ci];
        pool->cache[ci] = c;
        pool->cacheMap |= uint64_t{1} << ci;
        pool->haveFastChunks = 1;
        return;
    }
    // The top is trimmed only when this free enlarged it.
    if (releaseChunk(pool, c, s)) trimTop(pool);
}

// Cuts a live chunk down to nb bytes, giving the tail back.
void shrinkTail(QVPool* pool, QVPoolChunk* c, size_t s, size_t nb)
{
    size_t rem = s - nb;
    if (rem < kMinChunk) return;
    c->head = nb | (c->head & kInUsePrev);
    QVPoolChunk* r = at(c, nb);
    r->head = rem | kInUsePrev;
    if (releaseChunk(pool, r, rem)) trimTop(pool);
}

}  // namespace

extern "C" {

// Drops all bookkeeping without giving memory back, so blocks handed out earlier no longer belong
// to the pool. The cache limit returns to 0, which turns the cache lists off.
void qvpool_init(QVPool* pool, QVPoolGrowFn grow, void* context)
{
    memset(pool, 0, sizeof(*pool));
    for (unsigned i = 0; i < QVPOOL_NBINS; ++i) {
        // An empty bin is a ring holding only its own head, which is why searches end on reaching
        // the bin and unlinking needs no null checks.
        pool->bins[i].fd = &pool->bins[i];
        pool->bins[i].bk = &pool->bins[i];
    }
    pool->maxFast = 80;
    pool->trimThreshold = 0x40000;
    pool->mmapThreshold = 0x40000;
    pool->topPad = 0;
    pool->pageSize = 32;
    pool->maxMapped = 0;
    pool->contiguous = 1;
    pool->grow = grow;
    pool->growContext = context;
}

void qvpool_setCacheLimit(QVPool* pool, size_t bytes)
{
    // Lists filled under the old limit are emptied first, since a lower limit would leave chunks
    // in lists that allocate no longer looks at.
    if (pool->haveFastChunks) consolidate(pool);
    // Rounded down to a chunk size, so 200 becomes 192, and capped at the largest size that has a
    // list.
    size_t limit = bytes < kCacheLargest ? bytes & ~static_cast<size_t>(15) : kCacheLargest;
    pool->cacheMax = limit >= kMinChunk ? limit : 0;
}

void* qvpool_malloc(QVPool* pool, size_t size)
{
    size_t nb;
    QVPoolChunk* c = requestSize(size, &nb) ? allocate(pool, nb) : nullptr;
    if (c == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    return memOf(c);
}

void* qvpool_calloc(QVPool* pool, size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = qvpool_malloc(pool, total);
    // Clears the whole usable size, which can exceed the request, because reused chunks still hold
    // old contents.
    if (p != nullptr) memset(p, 0, qvpool_usableSize(p));
    return p;
}

void* qvpool_memalign(QVPool* pool, size_t alignment, size_t size)
{
    if (alignment <= QVPOOL_ALIGNMENT) return qvpool_malloc(pool, size);
    size_t nb;
    if (alignment > (size_t{1} << 40) || !requestSize(size, &nb) || nb > kMaxRequest - alignment - kMinChunk) {
        errno = ENOMEM;
        return nullptr;
    }
    // Rounds the alignment up to a power of two, so 48 becomes 64.
    size_t a = QVPOOL_ALIGNMENT;
    while (a < alignment) a <<= 1;
    // The extra a + kMinChunk covers the worst case below: a gap just too short for a chunk,
    // lengthened by one more alignment step.
    QVPoolChunk* c = allocate(pool, nb + a + kMinChunk);
    if (c == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    size_t s = sizeOf(c);
    uintptr_t m = reinterpret_cast<uintptr_t>(memOf(c));
    if ((m & (a - 1)) != 0) {
        uintptr_t am = (m + a - 1) & ~static_cast<uintptr_t>(a - 1);
        // The gap in front must be able to stand as a free chunk. With a = 64 and a block at
        // 0x1030, the next boundary 0x1040 leaves 16 bytes, too few, so the block moves to 0x1080
        // and the gap is 80.
        if (am - m < kMinChunk) am += a;
        size_t lead = am - m;
        QVPoolChunk* ac = at(c, lead);
        // The aligned chunk needs a valid header before the lead is released, as releaseChunk
        // reads its size to look beyond it and then clears this in-use bit.
        ac->head = (s - lead) | kInUsePrev;
        c->head = lead | (c->head & kInUsePrev);
        releaseChunk(pool, c, lead);
        c = ac;
        s -= lead;
    }
    shrinkTail(pool, c, s, nb);
    return memOf(c);
}

// Tries to resize in place before moving. *refused becomes 1 only when ptr is not a live block,
// which lets the caller tell that from running out of memory. On failure a live old block stays
// valid and unchanged. A size of 0 shrinks to the minimum chunk and does not free.
void* qvpool_realloc(QVPool* pool, void* ptr, size_t size, int* refused, size_t* oldUsable)
{
    if (refused != nullptr) *refused = 0;
    if (oldUsable != nullptr) *oldUsable = 0;
    if (ptr == nullptr) return qvpool_malloc(pool, size);
    QVPoolChunk* c;
    size_t s;
    if (!liveChunk(pool, ptr, &c, &s)) {
        if (refused != nullptr) *refused = 1;
        errno = ENOMEM;
        return nullptr;
    }
    if (oldUsable != nullptr) *oldUsable = s - QVPOOL_CHUNK_OVERHEAD;
    size_t nb;
    if (!requestSize(size, &nb)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (s >= nb) {
        shrinkTail(pool, c, s, nb);
        return ptr;
    }
    QVPoolChunk* next = at(c, s);
    if (next == pool->top) {
        // Takes the missing bytes from the top, growing it if needed, and leaves at least a
        // minimum chunk as the new top. The total is computed afterwards because growTop may have
        // changed the top's size.
        if (s + sizeOf(next) >= nb + kMinChunk || growTop(pool, nb + kMinChunk - s)) {
            size_t total = s + sizeOf(pool->top);
            c->head = nb | (c->head & kInUsePrev);
            pool->top = at(c, nb);
            pool->top->head = (total - nb) | kInUsePrev | kDead;
            return ptr;
        }
    } else if ((next->head & kFastFree) == 0) {
        size_t ns = sizeOf(next);
        if ((at(next, ns)->head & kInUsePrev) == 0 && s + ns >= nb) {
            unlinkChunk(pool, next, ns);
            size_t total = s + ns;
            // Set before the tail is cut, since shrinkTail may keep the whole merged chunk and
            // then leaves this header alone.
            at(c, total)->head |= kInUsePrev;
            c->head = total | (c->head & kInUsePrev);
            shrinkTail(pool, c, total, nb);
            return ptr;
        }
    }
    QVPoolChunk* moved = allocate(pool, nb);
    if (moved == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // Copying the full old usable size fits, because this point is reached only when nb is larger
    // than s. The old chunk is freed after the copy, as freeing writes list links into it and may
    // merge it.
    memcpy(memOf(moved), ptr, s - QVPOOL_CHUNK_OVERHEAD);
    freeChunk(pool, c, s);
    return memOf(moved);
}

// Returns 0 for success or null, and -1 with errno set, and nothing freed, when ptr is not a live
// block.
int qvpool_free(QVPool* pool, void* ptr, size_t* usable)
{
    if (usable != nullptr) *usable = 0;
    if (ptr == nullptr) return 0;
    QVPoolChunk* c;
    size_t s;
    if (!liveChunk(pool, ptr, &c, &s)) {
        errno = ENOMEM;
        return -1;
    }
    if (usable != nullptr) *usable = s - QVPOOL_CHUNK_OVERHEAD;
    freeChunk(pool, c, s);
    return 0;
}

// Reads the header without checking it, so ptr must be null or a live block.
size_t qvpool_usableSize(const void* ptr)
{
    if (ptr == nullptr) return 0;
    return sizeOf(chunkOf(ptr)) - QVPOOL_CHUNK_OVERHEAD;
}

// The callback must not allocate from or free to this pool, because the link to the next chunk is
// read after it returns. Sizes are whole chunk sizes, cut to 32 bits.
void qvpool_forEachFreeChunk(const QVPool* pool, void (*fn)(void* chunk, uint32_t size))
{
    for (unsigned i = 0; i < QVPOOL_NFASTBINS; ++i)
        for (QVPoolChunk* c = pool->fastbins[i]; c != nullptr; c = c->fd)
            fn(c, static_cast<uint32_t>(sizeOf(c)));
    for (unsigned i = 0; i < QVPOOL_NCACHEBINS; ++i)
        for (QVPoolChunk* c = pool->cache[i]; c != nullptr; c = c->fd) fn(c, static_cast<uint32_t>(sizeOf(c)));
    for (unsigned i = 0; i < QVPOOL_NBINS; ++i) {
        const QVPoolChunk* b = &pool->bins[i];
        for (QVPoolChunk* c = b->fd; c != b; c = c->fd) fn(c, static_cast<uint32_t>(sizeOf(c)));
    }
}

size_t qvpool_topSize(const QVPool* pool) { return topSizeOf(pool); }

// Walks all chunks from the base to the top, sorting them by flags into live, binned and listed,
// then checks that the bins and lists hold exactly as many. Returns 1 when consistent. The stats
// are filled in either way, but cover only part of the pool if the walk stopped early.
int qvpool_check(const QVPool* pool, QVPoolStats* stats)
{
    QVPoolStats st;
    memset(&st, 0, sizeof(st));
    bool ok = true;
    if (pool->top != nullptr) {
        char* p = pool->base;
        char* top = reinterpret_cast<char*>(pool->top);
        bool prevFree = false;
        bool first = true;
        while (ok && p < top) {
            QVPoolChunk* c = reinterpret_cast<QVPoolChunk*>(p);
            size_t s = sizeOf(c);
            if (s < kMinChunk || (s & 15) != 0 || s > static_cast<size_t>(top - p)) {
                ok = false;
                break;
            }
            bool inUsePrev = (c->head & kInUsePrev) != 0;
            // The flag must be the opposite of prevFree, so equal values mean the two headers
            // disagree.
            if (inUsePrev == prevFree || (first && !inUsePrev)) ok = false;
            QVPoolChunk* next = at(c, s);
            if (c->head & kFastFree) {
                if ((next->head & kInUsePrev) == 0 || (s > pool->maxFast && s > pool->cacheMax) || (c->head & kDead))
                    ok = false;
                st.fastBytes += s;
                st.fastChunks++;
                prevFree = false;
            } else if ((next->head & kInUsePrev) == 0) {
                // Two binned chunks in a row would mean a merge was missed.
                if (prevFree || next->prevSize != s || (c->head & kDead) == 0) ok = false;
                st.freeBytes += s;
                st.freeChunks++;
                prevFree = true;
            } else {
                if (c->head & kDead) ok = false;
                st.inUseBytes += s;
                st.inUseChunks++;
                prevFree = false;
            }
            first = false;
            p += s;
        }
        if (p != top || prevFree || (pool->top->head & kInUsePrev) == 0) ok = false;
        if (sizeOf(pool->top) < kMinChunk) ok = false;
        st.topBytes = sizeOf(pool->top);
        st.spanBytes = static_cast<size_t>(topEnd(pool) - pool->base);
        // Every byte from the base to the end of the top must belong to one of the four groups.
        if (st.inUseBytes + st.freeBytes + st.fastBytes + st.topBytes != st.spanBytes) ok = false;
    }
    size_t binned = 0;
    for (unsigned i = 0; i < QVPOOL_NBINS && ok; ++i) {
        const QVPoolChunk* b = &pool->bins[i];
        bool marked = (pool->binmap[i >> 6] >> (i & 63)) & 1;
        if (marked != (b->fd != b)) ok = false;
        for (QVPoolChunk* c = b->fd; c != b && ok; c = c->fd) {
            size_t s = sizeOf(c);
            if (c->fd->bk != c || c->bk->fd != c || binIndex(s) != i || (c->head & kFastFree) ||
                (at(c, s)->head & kInUsePrev) != 0)
                ok = false;
            // Counting against the walk's total also ends the loop if damaged links form a cycle.
            if (++binned > st.freeChunks) ok = false;
        }
    }
    size_t fast = 0;
    for (unsigned i = 0; i < QVPOOL_NFASTBINS && ok; ++i)
        for (QVPoolChunk* c = pool->fastbins[i]; c != nullptr && ok; c = c->fd) {
            if ((c->head & kFastFree) == 0 || fastIndex(sizeOf(c)) != i) ok = false;
            if (++fast > st.fastChunks) ok = false;
        }
    for (unsigned i = 0; i < QVPOOL_NCACHEBINS && ok; ++i) {
        bool marked = (pool->cacheMap >> i) & 1;
        if (marked != (pool->cache[i] != nullptr)) ok = false;
        for (QVPoolChunk* c = pool->cache[i]; c != nullptr && ok; c = c->fd) {
            size_t s = sizeOf(c);
            if ((c->head & kFastFree) == 0 || fastIndex(s) != i || s <= pool->maxFast || s > pool->cacheMax)
                ok = false;
            if (++fast > st.fastChunks) ok = false;
        }
    }
    // Checked in one direction only, since the flag may stay set after the lists have been emptied
    // by allocations.
    if (fast != 0 && !pool->haveFastChunks) ok = false;
    if (binned != st.freeChunks || fast != st.fastChunks) ok = false;
    if (stats != nullptr) *stats = st;
    return ok ? 1 : 0;
}

}  // extern "C"
