// Strings: the interned short strings with their table and API cache, long
// strings, and full userdata creation.
#include "internal.h"

// Short strings are held once each in a chained hash table of the global state, so equal ones
// share one object, while longer ones get a new object per call and are hashed on demand.
// luaS_newlstr picks the path by length, and luaS_new puts a small cache keyed by C address in
// front of it. luaS_init has to run first: interning needs the table, and the cache expects a
// string in every slot.
#define MINSTRTABSIZE 128
#define MAXSTRTB cast_int(luaM_limitN(MAX_INT, TString*))

int luaS_eqlngstr(TString* a, TString* b)
{
    size_t len = a->u.lnglen;
    return (a == b) || ((len == b->u.lnglen) && (memcmp(getstr(a), getstr(b), len) == 0));
}

unsigned int luaS_hash(const char* str, size_t l, unsigned int seed)
{
    unsigned int h = seed ^ cast_uint(l);
    for (; l > 0; l--) h ^= ((h << 5) + (h >> 2) + cast_byte(str[l - 1]));
    return h;
}

// While extra is 0 the hash field still holds the seed; the flag stops a second call from hashing
// again with the result as seed.
unsigned int luaS_hashlongstr(TString* ts)
{
    if (ts->extra == 0) {
        size_t len = ts->u.lnglen;
        ts->hash = luaS_hash(getstr(ts), len, ts->hash);
        ts->extra = 1;
    }
    return ts->hash;
}

// Rehashes in place, so vect needs room for the larger size, and both sizes must be powers of two.
// Growing from 128 to 256 moves hash 200 from bucket 72 to 200; shrinking moves it back.
static void tablerehash(TString** vect, int osize, int nsize)
{
    for (int i = osize; i < nsize; i++) vect[i] = NULL;
    for (int i = 0; i < osize; i++) {
        TString* p = vect[i];
        vect[i] = NULL;
        while (p) {
            TString* hnext = p->u.hnext;
            unsigned int h = lmod(p->hash, nsize);
            p->u.hnext = vect[h];
            vect[h] = p;
            p = hnext;
        }
    }
}

void luaS_resize(lua_State* L, int nsize)
{
    stringtable* tb = &G(L)->strt;
    int osize = tb->size;
    if (nsize < osize) tablerehash(tb->hash, osize, nsize);  // shrink: move strings down first
    TString** newvect = luaM_reallocvector(L, tb->hash, osize, nsize, TString*);
    if (l_unlikely(newvect == NULL)) {
        // The failed reallocation left the old, longer vector in place, so the strings can be
        // spread over it again.
        if (nsize < osize) tablerehash(tb->hash, nsize, osize);  // undo the shrink
        return;
    }
    tb->hash = newvect;
    tb->size = nsize;
    if (nsize > osize) tablerehash(newvect, osize, nsize);
}

// White strings may be about to be collected, so their slots fall back to memerrmsg, which
// luaS_init fixed.
void luaS_clearcache(global_State* g)
{
    for (int i = 0; i < STRCACHE_N; i++)
        for (int j = 0; j < STRCACHE_M; j++) {
            if (iswhite(g->strcache[i][j])) g->strcache[i][j] = g->memerrmsg;
        }
}

void luaS_init(lua_State* L)
{
    global_State* g = G(L);
    stringtable* tb = &G(L)->strt;
    tb->hash = luaM_newvector(L, MINSTRTABSIZE, TString*);
    tablerehash(tb->hash, 0, MINSTRTABSIZE);
    tb->size = MINSTRTABSIZE;
    g->memerrmsg = luaS_newliteral(L, MEMERRMSG);
    luaC_fix(L, obj2gco(g->memerrmsg));
    for (int i = 0; i < STRCACHE_N; i++)
        for (int j = 0; j < STRCACHE_M; j++) g->strcache[i][j] = g->memerrmsg;
}

// The caller fills in the l bytes. h is the finished hash for a short string but only the seed for
// a long one.
static TString* createstrobj(lua_State* L, size_t l, int tag, unsigned int h)
{
    size_t totalsize = sizelstring(l);
    GCObject* o = luaC_newobj(L, tag, totalsize);
    TString* ts = gco2ts(o);
    ts->hash = h;
    ts->extra = 0;
    getstr(ts)[l] = '\0';
    return ts;
}

TString* luaS_createlngstrobj(lua_State* L, size_t l)
{
    TString* ts = createstrobj(L, l, LUA_VLNGSTR, G(L)->seed);
    ts->u.lnglen = l;
    return ts;
}

// ts must be in the table: the walk stops only when it finds it.
void luaS_remove(lua_State* L, TString* ts)
{
    stringtable* tb = &G(L)->strt;
    TString** p = &tb->hash[lmod(ts->hash, tb->size)];
    while (*p != ts) p = &(*p)->u.hnext;
    *p = (*p)->u.hnext;
    tb->nuse--;
}

static void growstrtab(lua_State* L, stringtable* tb)
{
    if (l_unlikely(tb->nuse == MAX_INT)) {
        luaC_fullgc(L, 1);
        if (tb->nuse == MAX_INT) luaM_error(L);
    }
    if (tb->size <= MAXSTRTB / 2) luaS_resize(L, tb->size * 2);
}

static TString* internshrstr(lua_State* L, const char* str, size_t l)
{
    TString* ts;
    global_State* g = G(L);
    stringtable* tb = &g->strt;
    unsigned int h = luaS_hash(str, l, g->seed);
    TString** list = &tb->hash[lmod(h, tb->size)];
    for (ts = *list; ts != NULL; ts = ts->u.hnext) {
        if (l == ts->shrlen && (memcmp(str, getstr(ts), l * sizeof(char)) == 0)) {
            if (isdead(g, ts)) changewhite(ts);  // dead but not collected yet: revive
            return ts;
        }
    }
    if (tb->nuse >= tb->size) {
        growstrtab(L, tb);
        // Growing may have replaced the bucket vector and its size, so the old list pointer is
        // stale.
        list = &tb->hash[lmod(h, tb->size)];
    }
    ts = createstrobj(L, l, LUA_VSHRSTR, h);
    memcpy(getstr(ts), str, l * sizeof(char));
    ts->shrlen = cast_byte(l);
    ts->u.hnext = *list;
    *list = ts;
    tb->nuse++;
    return ts;
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l)
{
    if (l <= LUAI_MAXSHORTLEN) return internshrstr(L, str, l);
    if (l_unlikely(l >= (MAX_SIZE - sizeof(TString)) / sizeof(char))) luaM_toobig(L);
    TString* ts = luaS_createlngstrobj(L, l);
    memcpy(getstr(ts), str, l * sizeof(char));
    return ts;
}

TString* luaS_new(lua_State* L, const char* str)
{
    unsigned int i = point2uint(str) % STRCACHE_N;
    TString** p = G(L)->strcache[i];
    for (int j = 0; j < STRCACHE_M; j++) {
        // The address only picks the row; the text is compared because a buffer may hold something
        // else by now.
        if (strcmp(str, getstr(p[j])) == 0) return p[j];
    }
    for (int j = STRCACHE_M - 1; j > 0; j--) p[j] = p[j - 1];
    p[0] = luaS_newlstr(L, str, strlen(str));
    return p[0];
}

Udata* luaS_newudata(lua_State* L, size_t s, int nuvalue)
{
    if (l_unlikely(s > MAX_SIZE - udatamemoffset(nuvalue))) luaM_toobig(L);
    GCObject* o = luaC_newobj(L, LUA_VUSERDATA, sizeudata(nuvalue, s));
    Udata* u = gco2u(o);
    u->len = s;
    u->nuvalue = nuvalue;
    u->metatable = NULL;
    for (int i = 0; i < nuvalue; i++) setnilvalue(&u->uv[i].uv);
    return u;
}
