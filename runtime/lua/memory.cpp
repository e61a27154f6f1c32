// Allocation through the state's allocator, with the emergency collection
// and retry when the allocator fails, and vector growth.
#include "internal.h"

#define MINSIZEARRAY 4

void* luaM_growaux_(lua_State* L, void* block, int nelems, int* psize, int size_elems, int limit, const char* what)
{
    int size = *psize;
    if (nelems + 1 <= size) return block;  // still fits
    if (size >= limit / 2) {
        if (l_unlikely(size >= limit)) luaG_runerror(L, "too many %s (limit is %d)", what, limit);
        size = limit;
    } else {
        size *= 2;
        if (size < MINSIZEARRAY) size = MINSIZEARRAY;
    }
    void* newblock = luaM_saferealloc_(L, block, cast_sizet(*psize) * size_elems, cast_sizet(size) * size_elems);
    *psize = size;
    return newblock;
}

void* luaM_shrinkvector_(lua_State* L, void* block, int* size, int final_n, int size_elem)
{
    size_t oldsize = cast_sizet((*size) * size_elem);
    size_t newsize = cast_sizet(final_n * size_elem);
    void* newblock = luaM_saferealloc_(L, block, oldsize, newsize);
    *size = final_n;
    return newblock;
}

void luaM_toobig(lua_State* L)
{
    luaG_runerror(L, "memory allocation error: block too big");
}

// The block cache: a freed block of a cached size goes on its list while
// the cache has room, and an allocation of that size takes the list's first
// block. The allocator sees each block allocated and freed with one size, as
// without the cache; the cache only delays the free. It stands aside while
// the game heap logs allocations, so that the log shows every allocation and
// free the interpreter makes.
extern "C" int getLogMemoryPoolAllocations(void) __attribute__((weak));  // looked up weakly, as in heaphooks.cpp

static inline bool heaplogging()
{
    return getLogMemoryPoolAllocations && getLogMemoryPoolAllocations();
}

static inline bool cachedsize(size_t size)
{
    return size - 8 <= BLOCKCACHE_MAX - 8;
}

// Sweeps without a request of its size after which a list goes back.
#define CACHEIDLECYCLES 2

// Sizes whose blocks an allocator with 8 bytes of header and 16-byte
// granules (the host's and the pool's) rounds to the same chunk.
static inline size_t sizegroup(size_t size)
{
    return (size + 8 + 15) >> 4;
}

// A request the cache cannot serve: a cached block of another size in the
// same group goes back to the allocator first, which can then hand it out
// for this request. So when the sizes asked for move (strings one character
// longer, say), the blocks of the old size feed the new one instead of
// waiting in the cache while the allocator takes fresh memory.
static void givebackneighbour(global_State* g, size_t size)
{
    size_t group = sizegroup(size);
    size_t first = (group << 4) - 23;
    if (first < 8) first = 8;
    for (size_t n = first; sizegroup(n) == group && n <= BLOCKCACHE_MAX; n++) {
        void* block = g->blockcache[n];
        if (n == size || block == NULL) continue;
        g->blockcache[n] = *static_cast<void**>(block);
        g->blockcachebytes -= n;
        (*g->frealloc)(g->ud, block, n, 0);
        return;
    }
}

static inline void* takecached(global_State* g, size_t size)
{
    void** list = &g->blockcache[size];
    void* block = *list;
    if (block == NULL || heaplogging()) {
        if (block == NULL && g->blockcachebytes != 0) givebackneighbour(g, size);
        return NULL;
    }
    *list = *static_cast<void**>(block);
    g->blockcachebytes -= size;
    g->blockcacheused[size] = CACHEIDLECYCLES;
    return block;
}

// What the cache may hold: as much as the interpreter counts as in use, and
// at least BLOCKCACHE_MIN. A cycle frees garbage of about that amount (the
// pause lets the heap double), which the allocations after it take back; a
// fixed ceiling below it would send most of a large heap's garbage through
// the allocator again, costing more the larger the live heap. The blocks are
// what the allocator would keep on its own free lists; full collections and
// every failed allocation give them back.
static inline size_t cachelimit(global_State* g)
{
    // While the state closes every object goes back at once: caching the
    // blocks would only mean walking the lists again to free them.
    if (l_unlikely(g->gcstp & GCSTPCLS)) return 0;
    size_t inuse = gettotalbytes(g);
    return inuse < BLOCKCACHE_MIN ? BLOCKCACHE_MIN : inuse;
}

// Gives cached blocks back to the allocator, the largest first, until the
// cache holds at most keep bytes.
static void releaseblocks(global_State* g, size_t keep)
{
    for (size_t n = BLOCKCACHE_MAX; n >= 8 && g->blockcachebytes > keep; n--) {
        void* block;
        while (g->blockcachebytes > keep && (block = g->blockcache[n]) != NULL) {
            g->blockcache[n] = *static_cast<void**>(block);
            g->blockcachebytes -= n;
            (*g->frealloc)(g->ud, block, n, 0);
        }
    }
}

void luaM_flushblocks(global_State* g)
{
    releaseblocks(g, 0);
}

// After a sweep: when allocations took from the cache since the last sweep,
// the lists none of them took from during the last CACHEIDLECYCLES cycles go
// back whole (what they hold is a size the program no longer asks for); then
// the rest down to the limit. A cycle without allocations (steps asked for
// by an idle game) keeps every list and counts for none.
void luaM_trimblocks(global_State* g)
{
    bool active = false;
    for (size_t n = 8; n < BLOCKCACHE_LISTS; n++) active = active || g->blockcacheused[n] == CACHEIDLECYCLES;
    for (size_t n = 8; active && n < BLOCKCACHE_LISTS; n++) {
        if (g->blockcacheused[n]) {
            g->blockcacheused[n]--;
            continue;
        }
        void* block;
        while ((block = g->blockcache[n]) != NULL) {
            g->blockcache[n] = *static_cast<void**>(block);
            g->blockcachebytes -= n;
            (*g->frealloc)(g->ud, block, n, 0);
        }
    }
    releaseblocks(g, cachelimit(g));
}

void luaM_checkblockcache(global_State* g)
{
    if (g->blockcachebytes != 0 && heaplogging()) luaM_flushblocks(g);
}

void luaM_free_(lua_State* L, void* block, size_t osize)
{
    global_State* g = G(L);
    g->GCdebt -= osize;
    if (cachedsize(osize) && g->blockcachebytes + osize <= cachelimit(g) && !heaplogging()) {
        void** list = &g->blockcache[osize];
        *static_cast<void**>(block) = *list;
        *list = block;
        g->blockcachebytes += osize;
        return;
    }
    (*g->frealloc)(g->ud, block, osize, 0);
}

// An allocation failed: collect everything reachable (no finalizers) and
// try once more, when the state is complete and no step is running;
// otherwise give back the block cache, if it holds any, and try once more.
static void* tryagain(lua_State* L, void* block, size_t osize, size_t nsize)
{
    global_State* g = G(L);
    if (completestate(g) && !g->gcstopem)
        luaC_fullgc(L, 1);
    else if (g->blockcachebytes != 0)
        luaM_flushblocks(g);
    else
        return NULL;
    return (*g->frealloc)(g->ud, block, osize, nsize);
}

void* luaM_realloc_(lua_State* L, void* block, size_t osize, size_t nsize)
{
    global_State* g = G(L);
    if (block == NULL && cachedsize(nsize)) {
        void* cached = takecached(g, nsize);
        if (cached != NULL) {
            g->GCdebt += nsize;
            return cached;
        }
    } else if (nsize == 0 && block != NULL) {
        luaM_free_(L, block, osize);
        return NULL;
    } else if (block != NULL && cachedsize(osize) && cachedsize(nsize)) {
        // A small block changing size (a table's array growing to fit a
        // constructor's open list): a cached block of the new size takes
        // its contents and the old block is freed, through the cache.
        void* cached = takecached(g, nsize);
        if (cached != NULL) {
            memcpy(cached, block, osize < nsize ? osize : nsize);
            g->GCdebt += nsize;
            luaM_free_(L, block, osize);
            return cached;
        }
    }
    void* newblock = (*g->frealloc)(g->ud, block, osize, nsize);
    if (l_unlikely(newblock == NULL && nsize > 0)) {
        newblock = tryagain(L, block, osize, nsize);
        if (newblock == NULL) return NULL;  // old block untouched
    }
    g->GCdebt = (g->GCdebt + nsize) - osize;
    return newblock;
}

void* luaM_saferealloc_(lua_State* L, void* block, size_t osize, size_t nsize)
{
    void* newblock = luaM_realloc_(L, block, osize, nsize);
    if (l_unlikely(newblock == NULL && nsize > 0)) luaM_error(L);
    return newblock;
}

void* luaM_malloc_(lua_State* L, size_t size, int tag)
{
    if (size == 0) return NULL;
    global_State* g = G(L);
    if (cachedsize(size)) {
        void* cached = takecached(g, size);
        if (cached != NULL) {
            g->GCdebt += size;
            return cached;
        }
    }
    void* newblock = (*g->frealloc)(g->ud, NULL, tag, size);
    if (l_unlikely(newblock == NULL)) {
        newblock = tryagain(L, NULL, tag, size);
        if (newblock == NULL) luaM_error(L);
    }
    g->GCdebt += size;
    return newblock;
}

// A new collectable object, white and first on the list of all objects. It
// lives here, beside luaM_malloc_, for the block cache's step to be inline.
GCObject* luaC_newobj(lua_State* L, int tt, size_t sz)
{
    global_State* g = G(L);
    GCObject* o = cast(GCObject*, luaM_newobject(L, novariant(tt), sz));
    o->marked = luaC_white(g);
    o->tt = cast_byte(tt);
    o->next = g->allgc;
    g->allgc = o;
    return o;
}
