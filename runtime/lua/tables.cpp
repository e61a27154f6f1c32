// Tables: an array part for keys 1..n and a chained scatter hash part with
// Brent's variation; rehash by counting integer keys; the border search.
#include <limits.h>

#include "internal.h"

// Lookups try the array and then one chain of nodes linked by relative offsets, and hand back a
// slot or luaH_absentkey; the setters write through that slot or pass the key to luaH_newkey. When
// no free node is left, rehash picks new sizes and luaH_resize moves the entries, so slots fetched
// before an insertion must not be used after it. alimit is either the array's size or a length
// hint below it; luaH_realasize tells the real size.
#define MAXABITS cast_int(sizeof(int) * CHAR_BIT - 1)
#define MAXASIZE luaM_limitN(1u << MAXABITS, TValue)
#define MAXHBITS (MAXABITS - 1)
#define MAXHSIZE luaM_limitN(1u << MAXHBITS, Node)

#define hashpow2(t, n) (gnode(t, lmod((n), sizenode(t))))
#define hashmod(t, n) (gnode(t, ((n) % ((sizenode(t) - 1) | 1))))
#define hashstr(t, str) hashpow2(t, (str)->hash)
#define hashboolean(t, p) hashpow2(t, p)
#define hashint(t, i) luaH_intnode(t, i)
#define hashpointer(t, p) luaH_pointernode(t, p)

#define dummynode (&dummynode_)

// Shared by all tables without a hash part: one node with a nil key and no successor, so lookups
// need no size test. It must never be written, hence the isdummy checks before inserting or
// freeing.
static const Node dummynode_ = {{{NULL}, LUA_VEMPTY, LUA_VNIL, 0, {NULL}}};

// Its address means that the key has no slot at all, unlike an empty slot, which exists and can be
// assigned.
const TValue luaH_absentkey = {ABSTKEYCONSTANT};

// Set by luaH_newkey once an __eq key enters a table flagged BITTABLEMETA; until then OP_EQ
// compares two tables by address alone.
std::atomic<bool> luaH_eqkeyseen{false};

static int l_hashfloat(lua_Number n)
{
    int i;
    lua_Integer ni;
    n = frexpf(n, &i) * -cast_num(INT_MIN);
    if (!lua_numbertointeger(n, &ni)) return 0;  // infinite or NaN
    unsigned int u = cast_uint(i) + cast_uint(ni);
    // hashmod takes a remainder, so the result must not be negative: 1.5 splits into 0.75 and
    // exponent 1, giving 1610612736 + 1, while -1.5 passes INT_MAX and is complemented to
    // 1610612734.
    return cast_int(u <= cast_uint(INT_MAX) ? u : ~u);
}

static Node* mainposition(const Table* t, int ktt, const Value* kvl)
{
    switch (withvariant(ktt)) {
    case LUA_VNUMINT: return hashint(t, ivalueraw(*kvl));
    case LUA_VNUMFLT: return hashmod(t, l_hashfloat(fltvalueraw(*kvl)));
    case LUA_VSHRSTR: return hashstr(t, tsvalueraw(*kvl));
    case LUA_VLNGSTR: return hashpow2(t, luaS_hashlongstr(tsvalueraw(*kvl)));
    case LUA_VFALSE: return hashboolean(t, 0);
    case LUA_VTRUE: return hashboolean(t, 1);
    case LUA_VLIGHTUSERDATA: return hashpointer(t, pvalueraw(*kvl));
    case LUA_VLCF: return hashpointer(t, (void*)fvalueraw(*kvl));
    default: return hashpointer(t, gcvalueraw(*kvl));
    }
}

static inline Node* mainpositionTV(const Table* t, const TValue* key)
{
    return mainposition(t, rawtt(key), valraw(key));
}

static inline Node* mainpositionfromnode(const Table* t, Node* nd)
{
    return mainposition(t, keytt(nd), &keyval(nd));
}

// An integer and a float never match here, since their tags differ; luaH_get and luaH_newkey turn
// integral floats into integers first. With deadok set, a collectable key also matches a dead node
// by address, so a traversal can go on from it.
static int equalkey(const TValue* k1, const Node* n2, int deadok)
{
    if ((rawtt(k1) != keytt(n2)) && !(deadok && keyisdead(n2) && iscollectable(k1))) return 0;
    switch (keytt(n2)) {
    case LUA_VNIL:
    case LUA_VFALSE:
    case LUA_VTRUE: return 1;
    case LUA_VNUMINT: return (ivalue(k1) == keyival(n2));
    case LUA_VNUMFLT: return luai_numeq(fltvalue(k1), fltvalueraw(keyval(n2)));
    case LUA_VLIGHTUSERDATA: return pvalue(k1) == pvalueraw(keyval(n2));
    case LUA_VLCF: return fvalue(k1) == fvalueraw(keyval(n2));
    case ctb(LUA_VLNGSTR): return luaS_eqlngstr(tsvalue(k1), keystrval(n2));
    default: return gcvalue(k1) == gcvalueraw(keyval(n2));
    }
}

#define limitasasize(t) check_exp(isrealasize(t), t->alimit)

// A hint in alimit lies above half the real size, which is then a power of two, so rounding up
// restores it: 5 becomes 7 as its lower bits fill, then 8.
unsigned int luaH_realasize(const Table* t)
{
    if (limitequalsasize(t)) return t->alimit;
    unsigned int size = t->alimit;
    // smallest power of two not below alimit
    size |= (size >> 1);
    size |= (size >> 2);
    size |= (size >> 4);
    size |= (size >> 8);
    size |= (size >> 16);
    size++;
    return size;
}

static int ispow2realasize(const Table* t)
{
    return (!isrealasize(t) || ispow2(t->alimit));
}

static unsigned int setlimittosize(Table* t)
{
    t->alimit = luaH_realasize(t);
    setrealasize(t);
    return t->alimit;
}

// Generic lookup: walks the chain of the key's main position.
static const TValue* getgeneric(Table* t, const TValue* key, int deadok)
{
    Node* n = mainpositionTV(t, key);
    for (;;) {
        if (equalkey(key, n, deadok)) return gval(n);
        int nx = gnext(n);
        if (nx == 0) return &luaH_absentkey;
        n += nx;
    }
}

static unsigned int arrayindex(lua_Integer k)
{
    if (l_castS2U(k) - 1u < MAXASIZE) return cast_uint(k);
    return 0;
}

#define NOINDEX UINT_MAX  // the key is not in the table

// Numbers the traversal: 0 before the start, 1 to asize for the array, then the nodes. With asize
// 4, node 2 gives 7, and nextfrom resumes at 7 - 4 = 3, the node after it.
static unsigned int findindex(Table* t, TValue* key, unsigned int asize)
{
    if (ttisnil(key)) return 0;
    unsigned int i = ttisinteger(key) ? arrayindex(ivalue(key)) : 0;
    if (i - 1u < asize) return i;
    const TValue* n = getgeneric(t, key, 1);
    if (l_unlikely(isabstkey(n))) return NOINDEX;
    i = cast_int(nodefromval(n) - gnode(t, 0));
    return (i + 1) + asize;
}

static int nextfrom(lua_State* L, Table* t, StkId key, unsigned int i, unsigned int asize);

int luaH_next(lua_State* L, Table* t, StkId key)
{
    unsigned int asize = luaH_realasize(t);
    unsigned int i = findindex(t, s2v(key), asize);
    if (l_unlikely(i == NOINDEX)) luaG_runerror(L, "invalid key to 'next'");
    return nextfrom(L, t, key, i, asize);
}

// Returns -1 for an unknown key instead of raising an error, so OP_TFORCALL can fall back to the
// real call.
int luaH_nextknown(lua_State* L, Table* t, StkId key)
{
    unsigned int asize = luaH_realasize(t);
    unsigned int i = findindex(t, s2v(key), asize);
    if (l_unlikely(i == NOINDEX)) return -1;
    return nextfrom(L, t, key, i, asize);
}

static int nextfrom(lua_State* L, Table* t, StkId key, unsigned int i, unsigned int asize)
{
    for (; i < asize; i++) {
        if (!isempty(&t->array[i])) {
            setivalue(s2v(key), i + 1);
            setobj2s(L, key + 1, &t->array[i]);
            return 1;
        }
    }
    for (i -= asize; cast_int(i) < sizenode(t); i++) {
        if (!isempty(gval(gnode(t, i)))) {
            Node* n = gnode(t, i);
            getnodekey(L, s2v(key), n);
            setobj2s(L, key + 1, gval(n));
            return 1;
        }
    }
    return 0;
}

static void freehash(lua_State* L, Table* t)
{
    if (!isdummy(t)) luaM_freearray(L, t->node, cast_sizet(sizenode(t)));
}

// Rehash: count integer keys in slices (2^(i-1), 2^i] and pick the largest
// power of two n with more than n/2 of keys 1..n present.
static unsigned int computesizes(unsigned int nums[], unsigned int* pna)
{
    int i;
    unsigned int twotoi;
    unsigned int a = 0;
    unsigned int na = 0;
    unsigned int optimal = 0;
    // On entry *pna counts the candidate keys, on return those that go into the array. For keys 1,
    // 2, 3 and 5 the sums 1, 2 and 3 beat half of 1, 2 and 4; the loop stops before 8, which 4
    // keys cannot fill beyond half. The size is 4 and *pna 3, leaving key 5 to the hash part.
    for (i = 0, twotoi = 1; twotoi > 0 && *pna > twotoi / 2; i++, twotoi *= 2) {
        a += nums[i];
        if (a > twotoi / 2) {
            optimal = twotoi;
            na = a;
        }
    }
    *pna = na;
    return optimal;
}

static int countint(lua_Integer key, unsigned int* nums)
{
    unsigned int k = arrayindex(key);
    if (k != 0) {
        nums[luaO_ceillog2(k)]++;
        return 1;
    }
    return 0;
}

static unsigned int numusearray(const Table* t, unsigned int* nums)
{
    int lg;
    unsigned int ttlg;
    unsigned int ause = 0;
    unsigned int i = 1;
    unsigned int asize = limitasasize(t);
    for (lg = 0, ttlg = 1; lg <= MAXABITS; lg++, ttlg *= 2) {
        unsigned int lc = 0;
        unsigned int lim = ttlg;
        if (lim > asize) {
            lim = asize;
            if (i > lim) break;
        }
        for (; i <= lim; i++) {
            if (!isempty(&t->array[i - 1])) lc++;
        }
        nums[lg] += lc;
        ause += lc;
    }
    return ause;
}

static int numusehash(const Table* t, unsigned int* nums, unsigned int* pna)
{
    int totaluse = 0;
    int ause = 0;
    int i = sizenode(t);
    while (i--) {
        Node* n = &t->node[i];
        if (!isempty(gval(n))) {
            if (keyisinteger(n)) ause += countint(keyival(n), nums);
            totaluse++;
        }
    }
    *pna += ause;
    return totaluse;
}

static void setnodevector(lua_State* L, Table* t, unsigned int size)
{
    if (size == 0) {
        t->node = cast(Node*, dummynode);
        t->lsizenode = 0;
        t->lastfree = NULL;
    } else {
        int lsize = luaO_ceillog2(size);
        if (lsize > MAXHBITS || (1u << lsize) > MAXHSIZE) luaG_runerror(L, "table overflow");
        size = twoto(lsize);
        t->node = luaM_newvector(L, size, Node);
        for (int i = 0; i < cast_int(size); i++) {
            Node* n = gnode(t, i);
            gnext(n) = 0;
            setnilkey(n);
            setempty(gval(n));
        }
        t->lsizenode = cast_byte(lsize);
        t->lastfree = gnode(t, size);
    }
}

static void reinsert(lua_State* L, Table* ot, Table* t)
{
    int size = sizenode(ot);
    for (int j = 0; j < size; j++) {
        Node* old = gnode(ot, j);
        if (!isempty(gval(old))) {
            TValue k;
            getnodekey(L, &k, old);
            luaH_set(L, t, &k, gval(old));
        }
    }
}

static void exchangehashpart(Table* t1, Table* t2)
{
    lu_byte lsizenode = t1->lsizenode;
    Node* node = t1->node;
    Node* lastfree = t1->lastfree;
    t1->lsizenode = t2->lsizenode;
    t1->node = t2->node;
    t1->lastfree = t2->lastfree;
    t2->lsizenode = lsizenode;
    t2->node = node;
    t2->lastfree = lastfree;
}

void luaH_resize(lua_State* L, Table* t, unsigned int newasize, unsigned int nhsize)
{
    if (nhsize == 0 && t->array == NULL && isdummy(t) && isrealasize(t)) {
        // a new table given only an array part (a constructor's list)
        TValue* array = luaM_reallocvector(L, NULL, 0, newasize, TValue);
        if (l_unlikely(array == NULL && newasize > 0)) luaM_error(L);
        t->array = array;
        t->alimit = newasize;
        for (unsigned int i = 0; i < newasize; i++) setempty(&t->array[i]);
        return;
    }
    // Only the hash fields of newt are used; it carries the new nodes until the array is settled,
    // then the old ones until they are freed.
    Table newt;
    unsigned int oldasize = setlimittosize(t);
    setnodevector(L, &newt, nhsize);
    if (newasize < oldasize) {
        // the vanishing slice of the array goes into the new hash part
        t->alimit = newasize;
        // With the new nodes and the smaller alimit in place, luaH_setint puts the cut-off keys
        // into the new hash part.
        exchangehashpart(t, &newt);
        for (unsigned int i = newasize; i < oldasize; i++) {
            if (!isempty(&t->array[i])) luaH_setint(L, t, i + 1, &t->array[i]);
        }
        // Puts the table back as it was, so a failed reallocation below leaves it whole.
        t->alimit = oldasize;
        exchangehashpart(t, &newt);
    }
    TValue* newarray = luaM_reallocvector(L, t->array, oldasize, newasize, TValue);
    if (l_unlikely(newarray == NULL && newasize > 0)) {
        freehash(L, &newt);
        luaM_error(L);
    }
    exchangehashpart(t, &newt);
    t->array = newarray;
    t->alimit = newasize;
    for (unsigned int i = oldasize; i < newasize; i++) setempty(&t->array[i]);
    reinsert(L, &newt, t);
    freehash(L, &newt);
}

void luaH_resizearray(lua_State* L, Table* t, unsigned int nasize)
{
    int nsize = allocsizenode(t);
    luaH_resize(L, t, nasize, nsize);
}

static void rehash(lua_State* L, Table* t, const TValue* ek)
{
    unsigned int asize;
    unsigned int na;
    unsigned int nums[MAXABITS + 1];
    int totaluse;
    for (int i = 0; i <= MAXABITS; i++) nums[i] = 0;
    setlimittosize(t);
    na = numusearray(t, nums);
    totaluse = na;
    totaluse += numusehash(t, nums, &na);
    if (ttisinteger(ek)) na += countint(ivalue(ek), nums);
    // The key being inserted counts too: four string keys plus a new one make 5 for the hash part,
    // which setnodevector rounds up to 8.
    totaluse++;
    asize = computesizes(nums, &na);
    luaH_resize(L, t, asize, totaluse - na);
}

Table* luaH_new(lua_State* L)
{
    GCObject* o = luaC_newobj(L, LUA_VTABLE, sizeof(Table));
    Table* t = gco2t(o);
    t->metatable = NULL;
    t->flags = cast_byte(maskflags);
    t->array = NULL;
    t->alimit = 0;
    setnodevector(L, t, 0);
    return t;
}

void luaH_free(lua_State* L, Table* t)
{
    freehash(L, t);
    luaM_freearray(L, t->array, luaH_realasize(t));
    luaM_free(L, t);
}

// lastfree only moves down, and a node with an emptied value still has its key, so it is not
// handed out. NULL therefore leads to a rehash even if some entries have been removed.
static Node* getfreepos(Table* t)
{
    if (!isdummy(t)) {
        while (t->lastfree > t->node) {
            t->lastfree--;
            if (keyisnil(t->lastfree)) return t->lastfree;
        }
    }
    return NULL;
}

// The key must not be in the table yet. An integral float is stored as an integer, so 2.0 and 2
// name one entry; nil and NaN raise an error.
void luaH_newkey(lua_State* L, Table* t, const TValue* key, TValue* value)
{
    TValue aux;
    if (l_unlikely(ttisnil(key)))
        luaG_runerror(L, "table index is nil");
    else if (ttisfloat(key)) {
        lua_Number f = fltvalue(key);
        lua_Integer k;
        if (luaV_flttointeger(f, &k, F2Ieq)) {
            setivalue(&aux, k);
            key = &aux;
        } else if (l_unlikely(luai_numisnan(f)))
            luaG_runerror(L, "table index is NaN");
    }
    if (ttisnil(value)) return;  // nil values are not inserted
    if (l_unlikely((t->flags & BITTABLEMETA) && ttisshrstring(key) && tsvalue(key) == G(L)->tmname[TM_EQ]))
        luaH_eqkeyseen.store(true, std::memory_order_relaxed);
    Node* mp = mainpositionTV(t, key);
    // An empty main position is reused as it is, keeping its gnext, because other chains may run
    // through it.
    if (!isempty(gval(mp)) || isdummy(t)) {
        Node* f = getfreepos(t);
        if (f == NULL) {
            rehash(L, t, key);
            // The rehash moved the nodes, so mp is stale and the insertion starts over; the key
            // may now have an array slot.
            luaH_set(L, t, key, value);
            return;
        }
        Node* othern = mainpositionfromnode(t, mp);
        if (othern != mp) {
            // the colliding node is out of its main position: move it away
            while (othern + gnext(othern) != mp) othern += gnext(othern);
            gnext(othern) = cast_int(f - othern);
            *f = *mp;
            if (gnext(mp) != 0) {
                // Offsets are relative, so the moved node's link is corrected: from node 2 to 5 is
                // 3, and after a move to node 7 it becomes 3 + (2 - 7) = -2.
                gnext(f) += cast_int(mp - f);
                gnext(mp) = 0;
            }
            setempty(gval(mp));
        } else {
            // the colliding node is in its main position: new key goes free
            if (gnext(mp) != 0)
                gnext(f) = cast_int((mp + gnext(mp)) - f);
            gnext(mp) = cast_int(f - mp);
            mp = f;
        }
    }
    setnodekey(L, mp, key);
    // Covers the key only; the value's barrier is left to the caller, as in luaV_finishset.
    luaC_barrierback(L, obj2gco(t), key);
    setobj2t(L, gval(mp), value);
}

const TValue* luaH_getint(Table* t, lua_Integer key)
{
    if (l_castS2U(key) - 1u < t->alimit) return &t->array[key - 1];
    // Past a hint but still inside the array. The hint moves up to the key, so even a lookup may
    // write to the table. With a hint of 5 in an array of 8, keys 6 to 8 end up here.
    if (!limitequalsasize(t) && (l_castS2U(key) == t->alimit + 1 || l_castS2U(key) - 1u < luaH_realasize(t))) {
        t->alimit = cast_uint(key);
        return &t->array[key - 1];
    }
    Node* n = hashint(t, key);
    for (;;) {
        if (keyisinteger(n) && keyival(n) == key) return gval(n);
        int nx = gnext(n);
        if (nx == 0) break;
        n += nx;
    }
    return &luaH_absentkey;
}

const TValue* luaH_getshortstr(Table* t, TString* key)
{
    Node* n = hashstr(t, key);
    for (;;) {
        if (keyisshrstr(n) && eqshrstr(keystrval(n), key)) return gval(n);
        int nx = gnext(n);
        if (nx == 0) return &luaH_absentkey;
        n += nx;
    }
}

const TValue* luaH_getstr(Table* t, TString* key)
{
    if (key->tt == LUA_VSHRSTR) return luaH_getshortstr(t, key);
    TValue ko;
    setsvalue(cast(lua_State*, NULL), &ko, key);
    return getgeneric(t, &ko, 0);
}

const TValue* luaH_get(Table* t, const TValue* key)
{
    switch (ttypetag(key)) {
    case LUA_VSHRSTR: return luaH_getshortstr(t, tsvalue(key));
    case LUA_VNUMINT: return luaH_getint(t, ivalue(key));
    case LUA_VNIL: return &luaH_absentkey;
    case LUA_VTABLE:
    case LUA_VLCL:
    case LUA_VCCL:
    case LUA_VUSERDATA:
    case LUA_VTHREAD: return luaH_getgcobj(t, key);
    case LUA_VNUMFLT: {
        lua_Integer k;
        // Matches the conversion in luaH_newkey; without it a lookup of 2.0 would miss the entry
        // stored under 2.
        if (luaV_flttointeger(fltvalue(key), &k, F2Ieq)) return luaH_getint(t, k);
        return getgeneric(t, key, 0);
    }
    default: return getgeneric(t, key, 0);
    }
}

// slot must come from a lookup of key in t with no insertion since, or it may point into freed
// nodes.
void luaH_finishset(lua_State* L, Table* t, const TValue* key, const TValue* slot, TValue* value)
{
    if (isabstkey(slot))
        luaH_newkey(L, t, key, value);
    else
        setobj2t(L, cast(TValue*, slot), value);
}

void luaH_set(lua_State* L, Table* t, const TValue* key, TValue* value)
{
    const TValue* slot = luaH_get(t, key);
    luaH_finishset(L, t, key, slot, value);
}

void luaH_setint(lua_State* L, Table* t, lua_Integer key, TValue* value)
{
    const TValue* p = luaH_getint(t, key);
    if (isabstkey(p)) {
        TValue k;
        setivalue(&k, key);
        luaH_newkey(L, t, &k, value);
    } else
        setobj2t(L, cast(TValue*, p), value);
}

// j must be 0 or a present key, and j + 1 must be present. Doubling finds an absent j above a
// present i, then halving closes the gap. With keys 1 to 5 and j = 0, i and j reach 4 and 8, then
// 6 is absent and 5 present, so the result is 5.
static lua_Unsigned hash_search(Table* t, lua_Unsigned j)
{
    lua_Unsigned i;
    if (j == 0) j++;
    do {
        i = j;
        if (j <= l_castS2U(LUA_MAXINTEGER) / 2)
            j *= 2;
        else {
            j = LUA_MAXINTEGER;
            if (isempty(luaH_getint(t, j))) break;
            return j;
        }
    } while (!isempty(luaH_getint(t, j)));
    while (j - i > 1u) {
        lua_Unsigned m = (i + j) / 2;
        if (isempty(luaH_getint(t, m)))
            j = m;
        else
            i = m;
    }
    return i;
}

// Key i is present or 0 and key j is absent, on entry and after each step. Keys count from 1,
// hence array[m - 1]. With holes it finds one border, not a particular one.
static unsigned int binsearch(const TValue* array, unsigned int i, unsigned int j)
{
    while (j - i > 1u) {
        unsigned int m = (i + j) / 2;
        if (isempty(&array[m - 1]))
            j = m;
        else
            i = m;
    }
    return i;
}

lua_Unsigned luaH_getn(Table* t)
{
    unsigned int quick;
    if (luaH_getnquick(t, &quick)) return quick;
    unsigned int limit = t->alimit;
    if (limit > 0 && isempty(&t->array[limit - 1])) {
        // a border lies before limit, not just below it: search for it
        unsigned int border = binsearch(t->array, 0, limit);
        // The border is kept as a hint only above half the real size, where luaH_realasize can
        // round it back: 6 of 8 gives 8, but 3 would give 4.
        if (ispow2realasize(t) && border > luaH_realasize(t) / 2) {
            t->alimit = border;
            setnorealasize(t);
        }
        return border;
    }
    if (!limitequalsasize(t)) {
        // limit and the slot after it are present: look for a border
        // further on
        limit = luaH_realasize(t);
        if (isempty(&t->array[limit - 1])) {
            unsigned int border = binsearch(t->array, t->alimit, limit);
            t->alimit = border;
            return border;
        }
        t->alimit = limit;
    }
    if (isdummy(t) || isempty(luaH_getint(t, cast(lua_Integer, limit + 1)))) return limit;
    return hash_search(t, limit);
}
