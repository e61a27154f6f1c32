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

void luaM_free_(lua_State* L, void* block, size_t osize)
{
    global_State* g = G(L);
    (*g->frealloc)(g->ud, block, osize, 0);
    g->GCdebt -= osize;
}

// An allocation failed: collect everything reachable (no finalizers) and
// try once more, when the state is complete and no step is running.
static void* tryagain(lua_State* L, void* block, size_t osize, size_t nsize)
{
    global_State* g = G(L);
    if (completestate(g) && !g->gcstopem) {
        luaC_fullgc(L, 1);
        return (*g->frealloc)(g->ud, block, osize, nsize);
    }
    return NULL;
}

void* luaM_realloc_(lua_State* L, void* block, size_t osize, size_t nsize)
{
    global_State* g = G(L);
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
    void* newblock = (*g->frealloc)(g->ud, NULL, tag, size);
    if (l_unlikely(newblock == NULL)) {
        newblock = tryagain(L, NULL, tag, size);
        if (newblock == NULL) luaM_error(L);
    }
    g->GCdebt += size;
    return newblock;
}
