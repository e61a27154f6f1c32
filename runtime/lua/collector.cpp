// The garbage collector: tri-colour incremental marking with write
// barriers, weak tables and ephemerons, finalizers, a generational mode,
// the time-boxed step of the runtime's frame and the emergency entry of the
// game heap.
#include "internal.h"

// Number of list nodes sweepstep hands to sweeplist at once. Dead and live objects both count, so
// a single step stays short however much of the list is garbage.
#define GCSWEEPMAX 100
// The callfin state runs at most this many finalizers per step and charges each at GCFINALIZECOST
// units, so a full batch of 10 counts as 500 units of work in incstep.
#define GCFINMAX 10
#define GCFINALIZECOST 50
// Exchange rate between bytes of debt and units of work: incstep divides by it on the way in and
// multiplies by it on the way out.
#define WORK2MEM sizeof(TValue)
#define PAUSEADJ 100

// Gray has no bit of its own: an object with neither white bit nor the black bit set is gray, so
// clearing this mask makes it gray.
#define maskcolors (bitmask(BLACKBIT) | WHITEBITS)
// Clearing this mask also drops the age, which leaves a new object without a colour. The finalizer
// bit is outside it and survives a sweep.
#define maskgcbits (maskcolors | AGEBITS)
#define makewhite(g, x) (x->marked = cast_byte((x->marked & ~maskcolors) | luaC_white(g)))
#define set2gray(x) resetbits(x->marked, maskcolors)
#define set2black(x) (x->marked = cast_byte(((x)->marked & ~WHITEBITS) | bitmask(BLACKBIT)))
#define valiswhite(x) (iscollectable(x) && iswhite(gcvalue(x)))
#define keyiswhite(n) (keyiscollectable(n) && iswhite(gckey(n)))
#define gcvalueN(o) (iscollectable(o) ? gcvalue(o) : NULL)
// The white test is what ends marking on cyclic data: an object loses its white on the first
// visit, so later references to it fall through.
#define markvalue(g, o)                                        \
    {                                                          \
        if (valiswhite(o)) reallymarkobject(g, gcvalue(o));    \
    }
#define markkey(g, n)                                          \
    {                                                          \
        if (keyiswhite(n)) reallymarkobject(g, gckey(n));      \
    }
#define markobject(g, t)                                       \
    {                                                          \
        if (iswhite(t)) reallymarkobject(g, obj2gco(t));       \
    }
#define markobjectN(g, t)        \
    {                            \
        if (t) markobject(g, t); \
    }
// Asks the processor to start loading the header of the object a value
// refers to. Only a hint: it reads no memory itself, so it is harmless for
// a value that is not collectable (whose pointer is never dereferenced).
#define prefetchvalue(o)                                     \
    {                                                        \
        if (iscollectable(o)) __builtin_prefetch(gcvalue(o)); \
    }
// How many slots ahead of the one being marked a traversal prefetches: in
// a large heap the objects a table refers to are mostly out of the cache,
// and this many slots of marking cover most of a load from memory.
#define PREFETCHAHEAD 8
#define KEYPREFETCHAHEAD 24
// A nonzero lastatomic means generational mode is still wanted although a bad major collection has
// made it fall back to full cycles, during which gckind may read KGC_INC.
#define isdecGCmodegen(g) (g->gckind == KGC_GEN || g->lastatomic != 0)
// Largest safe shift for a signed type of this size: with 8 bytes it is 62, and 1 << 62 still
// fits.
#define log2maxs(t) (sizeof(t) * 8 - 2)

static void reallymarkobject(global_State* g, GCObject* o);
static lu_mem atomic(lua_State* L);
static void entersweep(lua_State* L);

// Gives the address of the link field that threads an object through the gray lists. Strings and
// upvalues have none and yield NULL, so they must not reach linkobjgclist, which writes through
// the result.
static GCObject** getgclist(GCObject* o)
{
    switch (o->tt) {
    case LUA_VTABLE: return &gco2t(o)->gclist;
    case LUA_VLCL: return &gco2lcl(o)->gclist;
    case LUA_VCCL: return &gco2ccl(o)->gclist;
    case LUA_VTHREAD: return &gco2th(o)->gclist;
    case LUA_VPROTO: return &gco2p(o)->gclist;
    case LUA_VUSERDATA: return &gco2u(o)->gclist;
    default: return NULL;
    }
}

#define linkgclist(o, p) linkgclist_(obj2gco(o), &(o)->gclist, &(p))
#define linkobjgclist(o, p) linkgclist_(obj2gco(o), getgclist(o), &(p))

// Pushes at the head and turns the object gray. An object has a single link field, so it may sit
// in one of these lists at a time; linking it twice would cut or loop a list.
static void linkgclist_(GCObject* o, GCObject** pnext, GCObject** list)
{
    *pnext = *list;
    *list = o;
    set2gray(o);
}

// For entries whose value is empty. The key is flagged dead instead of the node being removed, so
// collision chains that pass through the node stay intact, and the key's object may then be freed.
static void clearkey(Node* n)
{
    if (keyiscollectable(n)) setdeadkey(n);
}

// A weak entry is cleared when its object is being collected; strings are
// values, never cleared.
static int iscleared(global_State* g, const GCObject* o)
{
    // NULL stands for a value that is not collectable, such as a number, which never makes an
    // entry disappear.
    if (o == NULL) return 0;
    if (novariant(o->tt) == LUA_TSTRING) {
        // The entry stays, so its string must be marked here or the sweep would free it under the
        // table.
        markobject(g, o);
        return 0;
    }
    return iswhite(o);
}

// Forward barrier, for a black object o that has been made to point to a white v. While the
// invariant matters, v is marked at once. If o is old, v becomes G_OLD0, so a young collection
// does not treat it as new; sweepgen then moves it to G_OLD1 and later to G_OLD.
void luaC_barrier_(lua_State* L, GCObject* o, GCObject* v)
{
    global_State* g = G(L);
    if (keepinvariant(g)) {
        reallymarkobject(g, v);
        if (isold(o)) setage(v, G_OLD0);
    } else {
        // In a sweep nothing needs marking. The current white is not the white sweeplist frees, so
        // repainting o keeps it alive.
        if (g->gckind == KGC_INC) makewhite(g, o);  // avoid further barriers
    }
}

// Backward barrier: rather than marking what was stored, it queues the container itself so that
// the atomic phase traverses it again. This suits objects that are written many times, since one
// barrier covers the writes that follow.
void luaC_barrierback_(lua_State* L, GCObject* o)
{
    global_State* g = G(L);
    // A G_TOUCHED2 object is still in grayagain from the last young collection, so it is
    // recoloured without being linked a second time.
    if (getage(o) == G_TOUCHED2)
        set2gray(o);
    else
        linkobjgclist(o, g->grayagain);
    if (isold(o)) setage(o, G_TOUCHED1);
}

// Makes an object permanent by moving it to fixedgc, a list the sweeps do not walk. The object
// must be the head of allgc, that is, just created, because the unlinking takes o->next as the new
// head.
void luaC_fix(lua_State* L, GCObject* o)
{
    global_State* g = G(L);
    set2gray(o);
    setage(o, G_OLD);
    g->allgc = o->next;
    o->next = g->fixedgc;
    g->fixedgc = o;
}

// ---------------------------------------------------------------------------
// Marking

static void reallymarkobject(global_State* g, GCObject* o)
{
    // Strings have no children and go straight to black. Containers are queued in the gray list
    // instead of being followed here, so the depth of the data does not become depth on the C
    // stack; the direct calls for an upvalue's value or a userdata's metatable go down just a
    // level or so.
    switch (o->tt) {
    case LUA_VSHRSTR:
    case LUA_VLNGSTR: set2black(o); break;
    case LUA_VUPVAL: {
        UpVal* uv = gco2upv(o);
        // The value of an open upvalue lives in a thread's stack, where writes pass no barrier.
        // Staying gray says it must be looked at again, by the thread's traversal or by
        // remarkupvals.
        if (upisopen(uv))
            set2gray(uv);  // open upvalues stay gray
        else
            set2black(uv);
        markvalue(g, uv->v);
        break;
    }
    case LUA_VUSERDATA: {
        Udata* u = gco2u(o);
        // Without user values the metatable is the sole reference, so the object is finished here.
        // With user values it falls through to the gray list and traverseudata.
        if (u->nuvalue == 0) {
            markobjectN(g, u->metatable);
            set2black(u);
            break;
        }
    }
        [[fallthrough]];
    case LUA_VLCL:
    case LUA_VCCL:
    case LUA_VTABLE:
    case LUA_VTHREAD:
    case LUA_VPROTO: linkobjgclist(o, g->gray); break;
    default: break;
    }
}

static void markmt(global_State* g)
{
    for (int i = 0; i < LUA_NUMTYPES; i++) markobjectN(g, g->mt[i]);
}

// Objects awaiting their finalizer are roots: the finalizer will receive them and may follow
// whatever they refer to. The count is returned as work.
static lu_mem markbeingfnz(global_State* g)
{
    lu_mem count = 0;
    for (GCObject* o = g->tobefnz; o != NULL; o = o->next) {
        count++;
        markobject(g, o);
    }
    return count;
}

// Handles open upvalues of threads that were not marked. A closure may still hold such an upvalue
// although the thread's stack was never traversed, so the values of its non-white upvalues are
// marked here. A thread stays in the list only if it is marked and still has open upvalues.
static int remarkupvals(global_State* g)
{
    lua_State* thread;
    lua_State** p = &g->twups;
    int work = 0;
    while ((thread = *p) != NULL) {
        work++;
        if (!iswhite(thread) && thread->openupval != NULL)
            p = &thread->twups;
        else {
            *p = thread->twups;
            // A link to itself is the sign of not being in the list; traversethread tests it
            // through isintwups before inserting the thread again.
            thread->twups = thread;  // out of the list
            for (UpVal* uv = thread->openupval; uv != NULL; uv = uv->u.open.next) {
                work++;
                if (!iswhite(uv)) markvalue(g, uv->v);
            }
        }
    }
    return work;
}

static void cleargraylists(global_State* g)
{
    g->gray = g->grayagain = NULL;
    g->weak = g->allweak = g->ephemeron = NULL;
}

// Starts a cycle from the roots. Old list contents are dropped first, since links left by an
// abandoned cycle mean nothing in the new one.
static void restartcollection(global_State* g)
{
    cleargraylists(g);
    markobject(g, g->mainthread);
    markvalue(g, &g->l_registry);
    markmt(g);
    markbeingfnz(g);
}

// ---------------------------------------------------------------------------
// Traversal

static void genlink(global_State* g, GCObject* o)
{
    // Keeps a touched old object under watch for one more cycle: G_TOUCHED1 goes to grayagain,
    // where correctgraylist advances it to G_TOUCHED2, and G_TOUCHED2 returns to plain G_OLD.
    // Objects of other ages, as in incremental mode, are left alone.
    if (getage(o) == G_TOUCHED1)
        linkobjgclist(o, g->grayagain);
    else if (getage(o) == G_TOUCHED2)
        changeage(o, G_TOUCHED2, G_OLD);
}

// Keys are strong and get marked; values are only inspected. The table then goes to weak if the
// atomic phase may have entries to clear, otherwise to grayagain.
static void traverseweakvalue(global_State* g, Table* h)
{
    Node* limit = gnode(h, cast_sizet(sizenode(h)));
    // The array part is not scanned here, so a table that has one is assumed to need clearing.
    int hasclears = (h->alimit > 0);
    for (Node* n = gnode(h, 0); n < limit; n++) {
        if (isempty(gval(n)))
            clearkey(n);
        else {
            markkey(g, n);
            if (!hasclears && iscleared(g, gcvalueN(gval(n)))) hasclears = 1;
        }
    }
    if (g->gcstate == GCSatomic && hasclears)
        linkgclist(h, g->weak);
    else
        linkgclist(h, g->grayagain);
}

// Weak keys with strong values: a value is marked only once its key is known to be alive. The
// result tells whether anything was marked, which convergeephemerons uses to decide on another
// round; inv walks the nodes backwards.
static int traverseephemeron(global_State* g, Table* h, int inv)
{
    int marked = 0;
    int hasclears = 0;
    int hasww = 0;
    unsigned int asize = luaH_realasize(h);
    unsigned int nsize = sizenode(h);
    // Array slots have integer keys, which cannot die, so their values are marked unconditionally.
    for (unsigned int i = 0; i < asize; i++) {
        if (valiswhite(&h->array[i])) {
            marked = 1;
            reallymarkobject(g, gcvalue(&h->array[i]));
        }
    }
    for (unsigned int i = 0; i < nsize; i++) {
        Node* n = inv ? gnode(h, nsize - 1 - i) : gnode(h, i);
        if (isempty(gval(n)))
            clearkey(n);
        else if (iscleared(g, gckeyN(n))) {
            hasclears = 1;
            // Both key and value are white. The key may yet be reached through another table, and
            // then this value must be marked too, so the table has to be visited again.
            if (valiswhite(gval(n))) hasww = 1;
        } else if (valiswhite(gval(n))) {
            marked = 1;
            reallymarkobject(g, gcvalue(gval(n)));
        }
    }
    // Before the atomic phase colours are not final, so the table just waits in grayagain. Later,
    // a white key with a white value keeps it in the ephemeron list for another pass, while a
    // white key alone sends it to allweak for clearing.
    if (g->gcstate == GCSpropagate)
        linkgclist(h, g->grayagain);
    else if (hasww)
        linkgclist(h, g->ephemeron);
    else if (hasclears)
        linkgclist(h, g->allweak);
    else
        genlink(g, obj2gco(h));
    return marked;
}

static lu_mem traversestrongtable(global_State* g, Table* h, int eager);

// Marks a value of a strong table. With eager set (incremental mode), a
// white strong table (no metatable, or one without __mode) is traversed at
// once, while the load of its colour has just brought it into the cache,
// instead of going through the gray list, where in a large heap it would
// have left the cache again before its turn. Its own children are marked
// the usual way, so the C stack grows by one level at most. What the
// traversal counts as work is the same either way; the extra work done here
// is returned.
static inline lu_mem markstrongvalue(global_State* g, const TValue* v, int eager)
{
    if (!valiswhite(v)) return 0;
    GCObject* o = gcvalue(v);
    if (eager && o->tt == LUA_VTABLE) {
        Table* t = gco2t(o);
        Table* mt = t->metatable;
        if (mt == NULL || gfasttm(g, mt, TM_MODE) == NULL) {
            // Blackened before its contents are visited, so a table that contains itself is not
            // entered again. It never passes through the gray list.
            set2black(t);
            if (mt != NULL) markobject(g, mt);
            // Passing 0 for eager is what limits the nesting to this one level; the children's own
            // tables are queued.
            traversestrongtable(g, t, 0);
            return 1 + t->alimit + 2 * allocsizenode(t);
        }
    }
    reallymarkobject(g, o);
    return 0;
}

// Returns only the work done on children traversed eagerly. The cost of the table itself is added
// by the callers, traversetable and markstrongvalue.
static lu_mem traversestrongtable(global_State* g, Table* h, int eager)
{
    lu_mem work = 0;
    Node* limit = gnode(h, cast_sizet(sizenode(h)));
    unsigned int asize = luaH_realasize(h);
    // Only a slot inside the array or node part is read ahead; its object is
    // merely prefetched.
    for (unsigned int i = 0; i < asize; i++) {
        // The subtraction cannot wrap because i < asize. With 10 slots, i = 0 and 1 prefetch slots
        // 8 and 9, and from i = 2 on nothing is read ahead.
        if (asize - i > PREFETCHAHEAD) prefetchvalue(&h->array[i + PREFETCHAHEAD]);
        work += markstrongvalue(g, &h->array[i], eager);
    }
    // The first keys at once, so a small table's keys arrive together.
    Node* firstkeys = limit - gnode(h, 0) > KEYPREFETCHAHEAD ? gnode(h, KEYPREFETCHAHEAD) : limit;
    for (Node* n = gnode(h, 0); n < firstkeys; n++)
        if (keyiscollectable(n)) __builtin_prefetch(gckey(n));
    // The loop above covered the first 24 keys and this one continues from there: with 32 nodes,
    // nodes 0 to 7 request keys 24 to 31, so no key is requested twice.
    for (Node* n = gnode(h, 0); n < limit; n++) {
        if (limit - n > PREFETCHAHEAD) prefetchvalue(gval(n + PREFETCHAHEAD));
        // The keys further ahead: in a table of functions (a library, a
        // class) the string keys are the only objects marking reads, and
        // a node goes by too fast for a load of 8 nodes ahead to arrive.
        if (limit - n > KEYPREFETCHAHEAD && keyiscollectable(n + KEYPREFETCHAHEAD))
            __builtin_prefetch(gckey(n + KEYPREFETCHAHEAD));
        if (isempty(gval(n)))
            clearkey(n);
        else {
            markkey(g, n);
            work += markstrongvalue(g, gval(n), eager);
        }
    }
    genlink(g, obj2gco(h));
    return work;
}

// Chooses the traversal from the metatable's __mode string. The result estimates the slots in the
// table, counting a node as two, plus whatever was traversed eagerly.
static lu_mem traversetable(global_State* g, Table* h)
{
    const char *weakkey, *weakvalue;
    const TValue* mode = gfasttm(g, h->metatable, TM_MODE);
    markobjectN(g, h->metatable);
    if (mode && ttisstring(mode) &&
        (cast_void(weakkey = strchr(svalue(mode), 'k')), cast_void(weakvalue = strchr(svalue(mode), 'v')),
         (weakkey || weakvalue))) {
        // With only 'v', keys are marked; with only 'k', the table is an ephemeron. With both, as
        // in "kv", nothing inside is marked and the table waits in allweak for the clearing
        // passes.
        if (!weakkey)
            traverseweakvalue(g, h);
        else if (!weakvalue)
            traverseephemeron(g, h, 0);
        else
            linkgclist(h, g->allweak);
        return 1 + h->alimit + 2 * allocsizenode(h);
    }
    lu_mem work = traversestrongtable(g, h, g->gckind == KGC_INC);
    return work + 1 + h->alimit + 2 * allocsizenode(h);
}

static int traverseudata(global_State* g, Udata* u)
{
    markobjectN(g, u->metatable);
    for (int i = 0; i < u->nuvalue; i++) markvalue(g, &u->uv[i].uv);
    genlink(g, obj2gco(u));
    return 1 + u->nuvalue;
}

// Null references are skipped, which lets a collection run while a prototype is still being filled
// in.
static int traverseproto(global_State* g, Proto* f)
{
    markobjectN(g, f->source);
    for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++) markobjectN(g, f->upvalues[i].name);
    for (int i = 0; i < f->sizep; i++) markobjectN(g, f->p[i]);
    for (int i = 0; i < f->sizelocvars; i++) markobjectN(g, f->locvars[i].varname);
    return 1 + f->sizek + f->sizeupvalues + f->sizep + f->sizelocvars;
}

static int traverseCclosure(global_State* g, CClosure* cl)
{
    for (int i = 0; i < cl->nupvalues; i++) markvalue(g, &cl->upvalue[i]);
    return 1 + cl->nupvalues;
}

// Upvalue slots may still be null while a closure is being created, hence the null-tolerant
// marking.
static int traverseLclosure(global_State* g, LClosure* cl)
{
    markobjectN(g, cl->p);
    for (int i = 0; i < cl->nupvalues; i++) {
        UpVal* uv = cl->upvals[i];
        markobjectN(g, uv);
    }
    return 1 + cl->nupvalues;
}

static int traversethread(global_State* g, lua_State* th)
{
    StkId o = th->stack;
    // A stack is written without barriers, so marking it once is not enough: in the propagate
    // phase the thread is queued for the atomic phase, and an old thread is kept listed from one
    // young collection to the next.
    if (isold(th) || g->gcstate == GCSpropagate) linkgclist(th, g->grayagain);
    if (o == NULL) return 1;  // stack not built yet
    for (; o < th->top; o++) markvalue(g, s2v(o));
    for (UpVal* uv = th->openupval; uv != NULL; uv = uv->u.open.next) markobject(g, uv);
    // The slots above top were not marked and may hold pointers to objects about to be freed, so
    // the atomic phase sets them to nil. Outside it the stack may shrink instead, but not in an
    // emergency, when the code that ran out of memory may be holding pointers into the stack.
    if (g->gcstate == GCSatomic) {
        for (; o < th->stack_last + EXTRA_STACK; o++) setnilvalue(s2v(o));  // clear the dead part
        if (!isintwups(th) && th->openupval != NULL) {
            th->twups = g->twups;
            g->twups = th;
        }
    } else if (!g->gcemergency)
        luaD_shrinkstack(th);
    return 1 + stacksize(th);
}

// Takes one object off the gray list, which must not be empty, and visits its children. The return
// value is the work done.
static lu_mem propagatemark(global_State* g)
{
    GCObject* o = g->gray;
    // Blackening and unlinking come before the traversal, because the traversal may link the
    // object into another list, which turns it gray again and overwrites the same link field.
    nw2black(o);
    g->gray = *getgclist(o);
    if (g->gray != NULL) __builtin_prefetch(g->gray);  // the next one to traverse
    switch (o->tt) {
    case LUA_VTABLE: return traversetable(g, gco2t(o));
    case LUA_VUSERDATA: return traverseudata(g, gco2u(o));
    case LUA_VLCL: return traverseLclosure(g, gco2lcl(o));
    case LUA_VCCL: return traverseCclosure(g, gco2ccl(o));
    case LUA_VPROTO: return traverseproto(g, gco2p(o));
    case LUA_VTHREAD: return traversethread(g, gco2th(o));
    default: return 0;
    }
}

static lu_mem propagateall(global_State* g)
{
    lu_mem tot = 0;
    while (g->gray) tot += propagatemark(g);
    return tot;
}

// Repeats over the ephemeron tables until a whole round marks nothing, since a value marked in one
// table may be the key that keeps an entry alive in another. A round that repeats has marked at
// least one white object, so the loop ends.
static void convergeephemerons(global_State* g)
{
    int changed;
    int dir = 0;
    do {
        GCObject* w;
        // The list is detached first because traversing a table may put it back in g->ephemeron;
        // for the same reason the next link is read before the traversal.
        GCObject* next = g->ephemeron;
        g->ephemeron = NULL;
        changed = 0;
        while ((w = next) != NULL) {
            Table* h = gco2t(w);
            next = h->gclist;
            nw2black(h);
            if (traverseephemeron(g, h, dir)) {
                propagateall(g);
                changed = 1;
            }
        }
        // Alternating the direction shortens chains inside a table. If node 0 needs node 1 and
        // node 1 needs node 2, a forward walk resolves one link per round, while a backward walk
        // resolves them all at once.
        dir = !dir;
    } while (changed);
}

// Empties entries whose key was not reached. It must run after marking has settled, since a white
// key still counts as undecided until then.
static void clearbykeys(global_State* g, GCObject* l)
{
    for (; l; l = gco2t(l)->gclist) {
        Table* h = gco2t(l);
        Node* limit = gnode(h, cast_sizet(sizenode(h)));
        for (Node* n = gnode(h, 0); n < limit; n++) {
            if (iscleared(g, gckeyN(n))) setempty(gval(n));
            if (isempty(gval(n))) clearkey(n);
        }
    }
}

// Empties entries whose value was not reached, in tables from l up to but not including f. New
// tables are pushed at the head, so passing an earlier head as f restricts the pass to tables
// added since.
static void clearbyvalues(global_State* g, GCObject* l, GCObject* f)
{
    for (; l != f; l = gco2t(l)->gclist) {
        Table* h = gco2t(l);
        Node* limit = gnode(h, cast_sizet(sizenode(h)));
        unsigned int asize = luaH_realasize(h);
        for (unsigned int i = 0; i < asize; i++) {
            TValue* o = &h->array[i];
            if (iscleared(g, gcvalueN(o))) setempty(o);
        }
        for (Node* n = gnode(h, 0); n < limit; n++) {
            if (iscleared(g, gcvalueN(gval(n)))) setempty(gval(n));
            if (isempty(gval(n))) clearkey(n);
        }
    }
}

// ---------------------------------------------------------------------------
// Sweeping

static void freeupval(lua_State* L, UpVal* uv)
{
    // An open upvalue is still threaded in its thread's list and must leave it before its memory
    // goes.
    if (upisopen(uv)) luaF_unlinkupval(uv);
    luaM_free(L, uv);
}

// Releases the memory of a single object, not what it refers to. The sizes are recomputed from the
// object because the allocator's accounting needs them. The caller has already taken the object
// out of its list.
static void freeobj(lua_State* L, GCObject* o)
{
    switch (o->tt) {
    case LUA_VPROTO: luaF_freeproto(L, gco2p(o)); break;
    case LUA_VUPVAL: freeupval(L, gco2upv(o)); break;
    case LUA_VLCL: luaM_freemem(L, o, sizeLclosure(gco2lcl(o)->nupvalues)); break;
    case LUA_VCCL: luaM_freemem(L, o, sizeCclosure(gco2ccl(o)->nupvalues)); break;
    case LUA_VTABLE: luaH_free(L, gco2t(o)); break;
    case LUA_VTHREAD: luaE_freethread(L, gco2th(o)); break;
    case LUA_VUSERDATA: {
        Udata* u = gco2u(o);
        luaM_freemem(L, o, sizeudata(u->nuvalue, u->len));
        break;
    }
    case LUA_VSHRSTR: {
        TString* ts = gco2ts(o);
        // Short strings are interned, so the string table must forget this one before it is freed
        // or a later lookup would find a dangling entry. Long strings are not in that table.
        luaS_remove(L, ts);
        luaM_freemem(L, ts, sizelstring(ts->shrlen));
        break;
    }
    case LUA_VLNGSTR: {
        TString* ts = gco2ts(o);
        luaM_freemem(L, ts, sizelstring(ts->u.lnglen));
        break;
    }
    default: break;
    }
}

// Sweeps up to countin objects starting at the link p. It returns the link where the next call
// should go on, or NULL at the end of the list, and countout receives the number visited.
static GCObject** sweeplist(lua_State* L, GCObject** p, int countin, int* countout)
{
    global_State* g = G(L);
    // The atomic phase swapped the two whites, so the other white marks what was not reached.
    // Objects created since carry the current white and survive.
    int ow = otherwhite(g);
    int white = luaC_white(g);
    int i;
    for (i = 0; *p != NULL && i < countin; i++) {
        GCObject* curr = *p;
        int marked = curr->marked;
        // Start loading the next object while this one is freed or
        // re-whitened: in a large heap the list goes out of the cache.
        if (curr->next != NULL) __builtin_prefetch(curr->next, 1);
        if (isdeadm(ow, marked)) {
            *p = curr->next;
            freeobj(L, curr);
        } else {
            // A survivor becomes current white with age new, ready for the next cycle.
            curr->marked = cast_byte((marked & ~maskgcbits) | white);
            p = &curr->next;
        }
    }
    if (countout) *countout = i;
    return (*p == NULL) ? NULL : p;
}

// Sweeps one object at a time until the link moves, which happens on passing a live object or, as
// NULL, at the end. While objects are freed the link stays the same, so p == old means keep going.
static GCObject** sweeptolive(lua_State* L, GCObject** p)
{
    GCObject** old = p;
    do {
        old = p;
        p = sweeplist(L, p, 1, NULL);
    } while (p == old);
    return p;
}

static void checkSizes(lua_State* L, global_State* g)
{
    if (!g->gcemergency) {
        // Halves the string table when it is less than a quarter full: with 1024 buckets and 200
        // strings it drops to 512. The estimate is corrected by the change in debt, so the memory
        // given back does not distort the next pause.
        if (g->strt.nuse < g->strt.size / 4) {
            l_mem olddebt = g->GCdebt;
            luaS_resize(L, g->strt.size / 2);
            g->GCestimate += g->GCdebt - olddebt;
        }
    }
}

// ---------------------------------------------------------------------------
// Finalizers

static GCObject* udata2finalize(global_State* g)
{
    // Takes the first waiting object, so the list must not be empty, and returns it to allgc as an
    // ordinary object. With the finalizer bit cleared it is collected like any other next time,
    // unless it is registered again.
    GCObject* o = g->tobefnz;
    g->tobefnz = o->next;
    o->next = g->allgc;
    g->allgc = o;
    resetbit(o->marked, FINALIZEDBIT);
    // During a sweep the object may carry a colour the sweeper would misread, so it gets the
    // current white. Otherwise an object of age G_OLD1, now at the head of allgc, becomes the
    // point from which markold must start.
    if (issweepphase(g))
        makewhite(g, o);
    else if (getage(o) == G_OLD1)
        g->firstold1 = o;
    return o;
}

static void dothecall(lua_State* L, void* ud)
{
    UNUSED(ud);
    luaD_callnoyield(L, L->top - 2, 0);
}

// Runs one finalizer in protected mode. An error in it becomes a warning and does not reach the
// code that happened to trigger the collection.
static void GCTM(lua_State* L)
{
    global_State* g = G(L);
    TValue v;
    setgcovalue(L, &v, udata2finalize(g));
    const TValue* tm = luaT_gettmbyobj(L, &v, TM_GC);
    // The metamethod is looked up now, not when the object was registered, so it may have been
    // removed in the meantime.
    if (!notm(tm)) {
        lu_byte oldah = L->allowhook;
        int oldgcstp = g->gcstp;
        g->gcstp |= GCSTPGC;  // no collection steps inside the finalizer
        L->allowhook = 0;
        setobj2s(L, L->top++, tm);
        setobj2s(L, L->top++, &v);
        L->ci->callstatus |= CIST_FIN;
        // The function and its argument are the top two slots, which dothecall relies on. On
        // failure an error object is left there, and it is popped after the warning.
        int status = luaD_pcall(L, dothecall, NULL, savestack(L, L->top - 2), 0);
        L->ci->callstatus &= ~CIST_FIN;
        L->allowhook = oldah;
        g->gcstp = cast_byte(oldgcstp);
        if (l_unlikely(status != LUA_OK)) {
            luaE_warnerror(L, "__gc metamethod");
            L->top--;
        }
    }
}

static int runafewfinalizers(lua_State* L, int n)
{
    global_State* g = G(L);
    int i;
    for (i = 0; i < n && g->tobefnz; i++) GCTM(L);
    return i;
}

static void callallpendingfinalizers(lua_State* L)
{
    global_State* g = G(L);
    while (g->tobefnz) GCTM(L);
}

static GCObject** findlast(GCObject** p)
{
    while (*p != NULL) p = &(*p)->next;
    return p;
}

// Moves unreached objects, or all of them with all set, from finobj to the end of tobefnz. New
// registrations enter finobj at its head, so within one batch the latest registered is finalized
// first.
static void separatetobefnz(global_State* g, int all)
{
    GCObject* curr;
    GCObject** p = &g->finobj;
    GCObject** lastnext = findlast(&g->tobefnz);
    // Objects from finobjold1 on are old and a young collection does not judge them. In
    // incremental mode that pointer is NULL, so the whole list is examined.
    while ((curr = *p) != g->finobjold1) {
        if (!(iswhite(curr) || all))
            p = &curr->next;
        else {
            if (curr == g->finobjsur) g->finobjsur = curr->next;
            *p = curr->next;
            curr->next = *lastnext;
            *lastnext = curr;
            lastnext = &curr->next;
        }
    }
}

static void checkpointer(GCObject** p, GCObject* o)
{
    if (o == *p) *p = o->next;
}

// The generation boundaries are pointers into allgc. Any that names the object about to leave the
// list moves to its successor, or later sweeps would follow it into finobj.
static void correctpointers(global_State* g, GCObject* o)
{
    checkpointer(&g->survival, o);
    checkpointer(&g->old1, o);
    checkpointer(&g->reallyold, o);
    checkpointer(&g->firstold1, o);
}

// Moves an object from allgc to finobj when its metatable has a __gc field. The move needs a
// linear search of allgc, which is quick for recent objects because they are near the head.
void luaC_checkfinalizer(lua_State* L, GCObject* o, Table* mt)
{
    global_State* g = G(L);
    // Nothing happens if the object is already registered, has no __gc at this moment, or the
    // state is closing.
    if (tofinalize(o) || gfasttm(g, mt, TM_GC) == NULL || (g->gcstp & GCSTPCLS)) return;
    if (issweepphase(g)) {
        makewhite(g, o);
        // The sweeper's position lies inside this object, so it is advanced first; otherwise the
        // sweep would continue along finobj after the move.
        if (g->sweepgc == &o->next) g->sweepgc = sweeptolive(L, g->sweepgc);
    } else
        correctpointers(g, o);
    GCObject** p;
    for (p = &g->allgc; *p != o; p = &(*p)->next) {
    }
    *p = o->next;
    o->next = g->finobj;
    g->finobj = o;
    l_setbit(o->marked, FINALIZEDBIT);
}

// ---------------------------------------------------------------------------
// Generational mode

static void setpause(global_State* g);

// Runs right after the atomic phase, before anything new is allocated, so any white object is
// dead. The rest become old: threads go to grayagain and open upvalues stay gray, since both can
// change without a barrier, and the others turn black.
static void sweep2old(lua_State* L, GCObject** p)
{
    GCObject* curr;
    global_State* g = G(L);
    while ((curr = *p) != NULL) {
        if (iswhite(curr)) {
            *p = curr->next;
            freeobj(L, curr);
        } else {
            setage(curr, G_OLD);
            if (curr->tt == LUA_VTHREAD) {
                lua_State* th = gco2th(curr);
                linkgclist(th, g->grayagain);
            } else if (curr->tt == LUA_VUPVAL && upisopen(gco2upv(curr)))
                set2gray(curr);
            else
                nw2black(curr);
            p = &curr->next;
        }
    }
}

// Sweeps one segment of a list up to limit and ages the survivors. The returned link is where it
// stopped, so the caller can sweep the following segment from there.
static GCObject** sweepgen(lua_State* L, global_State* g, GCObject** p, GCObject* limit, GCObject** pfirstold1)
{
    // Indexed by the current age. The two touched ages map to themselves because correctgraylist
    // is what advances them.
    static const lu_byte nextage[] = {G_SURVIVAL, G_OLD1, G_OLD1, G_OLD, G_OLD, G_TOUCHED1, G_TOUCHED2};
    int white = luaC_white(g);
    GCObject* curr;
    while ((curr = *p) != limit) {
        if (iswhite(curr)) {
            *p = curr->next;
            freeobj(L, curr);
        } else {
            if (getage(curr) == G_NEW) {
                // New survivors are whitened, so the next young collection decides about them
                // again. Older ones keep their colour.
                int marked = curr->marked & ~maskgcbits;
                curr->marked = cast_byte(marked | G_SURVIVAL | white);
            } else {
                setage(curr, nextage[getage(curr)]);
                if (getage(curr) == G_OLD1 && *pfirstold1 == NULL) *pfirstold1 = curr;
            }
            p = &curr->next;
        }
    }
    return p;
}

static void whitelist(global_State* g, GCObject* p)
{
    int white = luaC_white(g);
    for (; p != NULL; p = p->next) p->marked = cast_byte((p->marked & ~maskgcbits) | white);
}

// Cleans one gray list after a young collection and returns its last link, so another list can be
// appended. White objects are dropped, threads stay, G_TOUCHED1 objects stay one more cycle as
// G_TOUCHED2, and the remainder leave the list black.
static GCObject** correctgraylist(GCObject** p)
{
    GCObject* curr;
    while ((curr = *p) != NULL) {
        GCObject** next = getgclist(curr);
        if (iswhite(curr)) {
            *p = *next;  // drop white objects
            continue;
        }
        if (getage(curr) == G_TOUCHED1) {
            nw2black(curr);
            changeage(curr, G_TOUCHED1, G_TOUCHED2);
            p = next;
            continue;
        }
        if (curr->tt == LUA_VTHREAD) {
            p = next;  // threads stay listed
            continue;
        }
        if (getage(curr) == G_TOUCHED2) changeage(curr, G_TOUCHED2, G_OLD);
        nw2black(curr);
        *p = *next;
    }
    return p;
}

// Joins the four lists into grayagain, each one appended at the link where the previous ended, so
// the next young collection has a single list to revisit.
static void correctgraylists(global_State* g)
{
    GCObject** list = correctgraylist(&g->grayagain);
    *list = g->weak;
    g->weak = NULL;
    list = correctgraylist(list);
    *list = g->allweak;
    g->allweak = NULL;
    list = correctgraylist(list);
    *list = g->ephemeron;
    g->ephemeron = NULL;
    correctgraylist(list);
}

// An object that has just become old may still refer to younger ones. Black G_OLD1 objects are
// therefore queued again so their children get marked, and from then on they count as G_OLD.
static void markold(global_State* g, GCObject* from, GCObject* to)
{
    for (GCObject* p = from; p != to; p = p->next) {
        if (getage(p) == G_OLD1) {
            changeage(p, G_OLD1, G_OLD);
            if (isblack(p)) reallymarkobject(g, p);
        }
    }
}

static void finishgencycle(lua_State* L, global_State* g)
{
    correctgraylists(g);
    checkSizes(L, g);
    // Between young collections the state rests in propagate, so the write barriers keep working
    // for old objects.
    g->gcstate = GCSpropagate;
    if (!g->gcemergency) callallpendingfinalizers(L);
}

// Collects the young part of the heap. Old objects stay black and are not traversed, except those
// in G_OLD1, which markold queues, and the ones in grayagain, which atomic visits.
static void youngcollection(lua_State* L, global_State* g)
{
    GCObject** psurvival;
    GCObject* dummy;
    if (g->firstold1) {
        markold(g, g->firstold1, g->reallyold);
        g->firstold1 = NULL;
    }
    markold(g, g->finobj, g->finobjrold);
    markold(g, g->tobefnz, NULL);
    atomic(L);
    g->gcstate = GCSswpallgc;
    // allgc is ordered from young to old: new objects up to survival, survivors up to old1, then
    // the older ones. Just the first two segments are swept.
    psurvival = sweepgen(L, g, &g->allgc, g->survival, &g->firstold1);
    sweepgen(L, g, psurvival, g->old1, &g->firstold1);
    // The boundaries shift by one generation, and the order of the assignments matters: old1 must
    // be saved in reallyold before it is overwritten with the start of the former survivors.
    g->reallyold = g->old1;
    g->old1 = *psurvival;
    g->survival = g->allgc;
    // The start of G_OLD1 objects is tracked for allgc alone; the other two lists are walked by
    // markold without such a shortcut, so the result here is discarded.
    dummy = NULL;
    psurvival = sweepgen(L, g, &g->finobj, g->finobjsur, &dummy);
    sweepgen(L, g, psurvival, g->finobjold1, &dummy);
    g->finobjrold = g->finobjold1;
    g->finobjold1 = *psurvival;
    g->finobjsur = g->finobj;
    sweepgen(L, g, &g->tobefnz, NULL, &dummy);
    finishgencycle(L, g);
}

// Turns the result of an atomic phase into a generational heap where each survivor is old. The
// gray lists are emptied first, as the sweep frees objects they may name and refills grayagain
// with threads.
static void atomic2gen(lua_State* L, global_State* g)
{
    cleargraylists(g);
    g->gcstate = GCSswpallgc;
    sweep2old(L, &g->allgc);
    // With the boundaries all at the current head, whatever is allocated from now on lands in
    // front of them as new.
    g->reallyold = g->old1 = g->survival = g->allgc;
    g->firstold1 = NULL;
    sweep2old(L, &g->finobj);
    g->finobjrold = g->finobjold1 = g->finobjsur = g->finobj;
    sweep2old(L, &g->tobefnz);
    g->gckind = KGC_GEN;
    g->lastatomic = 0;
    g->GCestimate = gettotalbytes(g);
    finishgencycle(L, g);
}

static lu_mem entergen(lua_State* L, global_State* g)
{
    // Finishes any cycle in progress, then starts a new one, so the marking that follows begins
    // from the roots.
    luaC_runtilstate(L, bitmask(GCSpause));
    luaC_runtilstate(L, bitmask(GCSpropagate));
    lu_mem numobjs = atomic(L);
    atomic2gen(L, g);
    return numobjs;
}

// Erases ages and colours and sets the boundaries to NULL, so the next cycle starts afresh from
// pause.
static void enterinc(global_State* g)
{
    whitelist(g, g->allgc);
    g->reallyold = g->old1 = g->survival = NULL;
    whitelist(g, g->finobj);
    whitelist(g, g->tobefnz);
    g->finobjrold = g->finobjold1 = g->finobjsur = NULL;
    g->gcstate = GCSpause;
    g->gckind = KGC_INC;
    g->lastatomic = 0;
}

void luaC_changemode(lua_State* L, int newmode)
{
    global_State* g = G(L);
    if (newmode != g->gckind) {
        if (newmode == KGC_GEN)
            entergen(L, g);
        else
            enterinc(g);
    }
    // An explicit choice of mode also ends the fallback that follows a bad major collection.
    g->lastatomic = 0;
}

static lu_mem fullgen(lua_State* L, global_State* g)
{
    enterinc(g);
    return entergen(L, g);
}

// Negative debt is memory that may be allocated before the next step. With 50,000,000 bytes in use
// and a multiplier of 20, the next young collection comes after about 10,000,000 more.
static void setminordebt(global_State* g)
{
    luaE_setdebt(g, -(cast(l_mem, (gettotalbytes(g) / 100)) * g->genminormul));
}

// Used after a bad major collection: runs a full cycle, then decides whether to return to
// generational mode.
static void stepgenfull(lua_State* L, global_State* g)
{
    lu_mem lastatomic = g->lastatomic;
    if (g->gckind == KGC_GEN) enterinc(g);
    luaC_runtilstate(L, bitmask(GCSpropagate));
    lu_mem newatomic = atomic(L);
    // Marking work may grow by less than an eighth. After 8000 units last time, up to 8999 returns
    // to generational mode; 9000 or more finishes the cycle as an incremental one and records the
    // new figure.
    if (newatomic < lastatomic + (lastatomic >> 3)) {
        atomic2gen(L, g);
        setminordebt(g);
    } else {
        g->GCestimate = gettotalbytes(g);
        entersweep(L);
        luaC_runtilstate(L, bitmask(GCSpause));
        setpause(g);
        g->lastatomic = newatomic;
    }
}

static void genstep(lua_State* L, global_State* g)
{
    if (g->lastatomic != 0)
        stepgenfull(L, g);
    else {
        // Growth is measured from the last major collection. With a base of 10,000,000 bytes and a
        // multiplier of 100, exceeding 20,000,000 triggers a major collection, which counts as
        // good if it ends below 15,000,000.
        lu_mem majorbase = g->GCestimate;
        lu_mem majorinc = (majorbase / 100) * getgcparam(g->genmajormul);
        if (g->GCdebt > 0 && gettotalbytes(g) > majorbase + majorinc) {
            lu_mem numobjs = fullgen(L, g);
            if (gettotalbytes(g) < majorbase + (majorinc / 2)) {
                setminordebt(g);
            } else {
                g->lastatomic = numobjs;  // a bad collection
                setpause(g);
            }
        } else {
            youngcollection(L, g);
            setminordebt(g);
            // The base is put back so that a series of young collections cannot raise it gradually
            // and postpone the major one.
            g->GCestimate = majorbase;
        }
    }
}

// ---------------------------------------------------------------------------
// Incremental mode

static void setpause(global_State* g)
{
    l_mem threshold, debt;
    int pause = getgcparam(g->gcpause);
    l_mem estimate = g->GCestimate / PAUSEADJ;
    // With an estimate of 1,000,000 bytes and a pause of 200 the threshold is 2,000,000, so the
    // next cycle waits until the heap has doubled. A product that would overflow saturates, and an
    // estimate under 100 bytes becomes 0 and skips the division.
    threshold = (estimate == 0 || pause < MAX_LMEM / estimate) ? estimate * pause : MAX_LMEM;
    debt = gettotalbytes(g) - threshold;
    if (debt > 0) debt = 0;
    luaE_setdebt(g, debt);
}

static void entersweep(lua_State* L)
{
    global_State* g = G(L);
    g->gcstate = GCSswpallgc;
    // The position ends up inside a live object, past the list head, so objects created during the
    // sweep are inserted behind it and need no visit.
    g->sweepgc = sweeptolive(L, &g->allgc);
}

static void deletelist(lua_State* L, GCObject* p, GCObject* limit)
{
    while (p != limit) {
        GCObject* next = p->next;
        freeobj(L, p);
        p = next;
    }
}

void luaC_freeallobjects(lua_State* L)
{
    global_State* g = G(L);
    // This flag makes luaC_checkfinalizer refuse registrations, so finalizers that create objects
    // cannot keep the shutdown going forever.
    g->gcstp = GCSTPCLS;
    // Leaving generational mode clears the old boundaries, so the separation below covers the
    // whole finobj list.
    luaC_changemode(L, KGC_INC);
    separatetobefnz(g, 1);
    callallpendingfinalizers(L);
    deletelist(L, g->allgc, obj2gco(g->mainthread));
    deletelist(L, g->finobj, NULL);
    deletelist(L, g->fixedgc, NULL);
}

// Completes marking in one uninterrupted run, then clears weak entries and decides which objects
// get finalized. The order of its steps is essential.
static lu_mem atomic(lua_State* L)
{
    global_State* g = G(L);
    lu_mem work = 0;
    // Set aside because the traversals below add to grayagain. The saved list is traversed once
    // the roots and upvalues have been marked.
    GCObject* grayagain = g->grayagain;
    g->grayagain = NULL;
    g->gcstate = GCSatomic;
    // The running thread need not be reachable from the main one, and the registry and basic
    // metatables may have changed since the cycle began.
    markobject(g, L);
    markvalue(g, &g->l_registry);
    markmt(g);
    work += propagateall(g);
    work += remarkupvals(g);
    work += propagateall(g);
    g->gray = grayagain;
    work += propagateall(g);
    convergeephemerons(g);
    // Weak values are cleared before finalizers bring objects back, so an object about to be
    // finalized can no longer be found through them.
    clearbyvalues(g, g->weak, NULL);
    clearbyvalues(g, g->allweak, NULL);
    GCObject* origweak = g->weak;
    GCObject* origall = g->allweak;
    // Unreached objects with finalizers are brought back, along with all they refer to, which may
    // make more ephemeron entries live.
    separatetobefnz(g, 0);
    work += markbeingfnz(g);
    work += propagateall(g);
    convergeephemerons(g);
    // Keys are cleared only now, so an object being finalized keeps its entries in tables with
    // weak keys and its finalizer can still look them up.
    clearbykeys(g, g->ephemeron);
    clearbykeys(g, g->allweak);
    // Tables reached through objects brought back were not covered by the earlier passes; the
    // saved heads limit this one to them.
    clearbyvalues(g, g->weak, origweak);
    clearbyvalues(g, g->allweak, origall);
    luaS_clearcache(g);
    // Swapping the whites condemns whatever is still white and lets new objects be told apart from
    // it during the sweep.
    g->currentwhite = cast_byte(otherwhite(g));
    return work;
}

// Sweeps one batch, or, once the list is done, moves on to the next state and list and reports no
// work. The estimate follows the bytes freed.
static int sweepstep(lua_State* L, global_State* g, int nextstate, GCObject** nextlist)
{
    if (g->sweepgc) {
        l_mem olddebt = g->GCdebt;
        int count;
        g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX, &count);
        g->GCestimate += g->GCdebt - olddebt;
        return count;
    }
    g->gcstate = cast_byte(nextstate);
    g->sweepgc = nextlist;
    return 0;
}

// Performs one unit of the incremental cycle: pause, propagate, atomic, three sweeps, the sweep's
// end, finalizers and back to pause. The atomic phase is the one step that cannot be divided, so
// it sets the longest stop.
static lu_mem singlestep(lua_State* L)
{
    global_State* g = G(L);
    lu_mem work;
    g->gcstopem = 1;  // no emergency collection inside a step
    switch (g->gcstate) {
    case GCSpause:
        restartcollection(g);
        g->gcstate = GCSpropagate;
        work = 1;
        break;
    case GCSpropagate:
        if (g->gray == NULL) {
            g->gcstate = GCSenteratomic;
            work = 0;
        } else
            work = propagatemark(g);
        break;
    case GCSenteratomic:
        work = atomic(L);
        entersweep(L);
        g->GCestimate = gettotalbytes(g);
        break;
    case GCSswpallgc: work = sweepstep(L, g, GCSswpfinobj, &g->finobj); break;
    case GCSswpfinobj: work = sweepstep(L, g, GCSswptobefnz, &g->tobefnz); break;
    case GCSswptobefnz: work = sweepstep(L, g, GCSswpend, NULL); break;
    case GCSswpend:
        checkSizes(L, g);
        luaM_trimblocks(g);  // its limit follows the heap, which the sweep shrank
        g->gcstate = GCScallfin;
        work = 0;
        break;
    case GCScallfin:
        // In an emergency the finalizers are left waiting in tobefnz, and the next cycle marks
        // them as roots.
        if (g->tobefnz && !g->gcemergency) {
            g->gcstopem = 0;  // finalizers may allocate freely
            work = runafewfinalizers(L, GCFINMAX) * GCFINALIZECOST;
        } else {
            g->gcstate = GCSpause;
            work = 0;
        }
        break;
    default: work = 0; break;
    }
    g->gcstopem = 0;
    return work;
}

// The mask holds one bit per accepted state. The test comes first, so nothing runs if the
// collector is already in one of them.
void luaC_runtilstate(lua_State* L, int statesmask)
{
    global_State* g = G(L);
    while (!testbit(statesmask, g->gcstate)) singlestep(L);
}

static void incstep(lua_State* L, global_State* g)
{
    // Forcing the multiplier odd keeps it from being zero, since it is used as a divisor below.
    int stepmul = (getgcparam(g->gcstepmul) | 1);
    l_mem debt = (g->GCdebt / (l_mem)WORK2MEM) * stepmul;
    // A game may ask for any step size up to the largest shift; the product
    // with the multiplier saturates instead of overflowing.
    l_mem stepsize = MAX_LMEM;
    if (g->gcstepsize <= log2maxs(l_mem)) {
        // A gcstepsize of 13 means 8192 bytes, or 512 units with 16-byte values; with a multiplier
        // of 101 the step amounts to 51712 units of work.
        l_mem units = (cast(l_mem, 1) << g->gcstepsize) / (l_mem)WORK2MEM;
        if (units <= MAX_LMEM / stepmul) stepsize = units * stepmul;
    }
    g->gcinstep = 1;
    // Works off the debt and then builds up a credit of one step size, unless the cycle ends
    // first.
    do {
        lu_mem work = singlestep(L);
        debt -= work;
    } while (debt > -stepsize && g->gcstate != GCSpause);
    if (g->gcstate == GCSpause)
        setpause(g);
    else {
        // The credit becomes an allocation allowance in bytes: -51712 units at a multiplier of 101
        // give -512, or -8192 bytes with 16-byte values.
        debt = (debt / stepmul) * (l_mem)WORK2MEM;
        luaE_setdebt(g, debt);
    }
    g->gcinstep = 0;
}

void luaC_step(lua_State* L)
{
    global_State* g = G(L);
    luaM_checkblockcache(g);
    // While the collector is stopped, a small negative debt keeps allocations from calling here
    // each time.
    if (!gcrunning(g))
        luaE_setdebt(g, -2000);
    else {
        if (isdecGCmodegen(g))
            genstep(L, g);
        else
            incstep(L, g);
    }
}

static void fullinc(lua_State* L, global_State* g)
{
    // The whites have not been swapped yet, so this sweep frees nothing and merely repaints the
    // marked objects white. The cycle that follows then judges the heap as it is now.
    if (keepinvariant(g)) entersweep(L);  // drop what is marked so far
    luaC_runtilstate(L, bitmask(GCSpause));
    // Runs a complete cycle up to the finalizers; the next call then runs them, unless this is an
    // emergency.
    luaC_runtilstate(L, bitmask(GCScallfin));
    luaC_runtilstate(L, bitmask(GCSpause));
    setpause(g);
}

void luaC_fullgc(lua_State* L, int isemergency)
{
    global_State* g = G(L);
    // The flag holds back what is not allowed in the middle of a failed allocation: running
    // finalizers, shrinking stacks and resizing the string table.
    g->gcemergency = cast_byte(isemergency);
    if (g->gckind == KGC_INC)
        fullinc(L, g);
    else
        fullgen(L, g);
    g->gcemergency = 0;
    luaM_flushblocks(g);  // a full collection gives back all it can
}

// ---------------------------------------------------------------------------
// Runtime entries

extern "C" void luaC_stepwhile(lua_State* L, lua_StepCondition test)
{
    // The condition is called without the lock, which is taken afresh for each step, so other
    // threads can use the state between steps.
    for (;;) {
        if (!test()) return;
        int state;
        {
            LuaLock lock;
            // Starting from a credit shortens an incremental step: with 16-byte values, 3200 bytes
            // are 200 units before the multiplier, which the step need not work for.
            luaE_setdebt(G(L), -3200);
            luaC_step(L);
            state = G(L)->gcstate;
        }
        if (state == GCSpause) return;
    }
}

// Returns 1 if a collection ran or cached blocks were released, and 0 if nothing could be done. A
// 1 does not promise that any memory was freed.
extern "C" int luaC_emergencyCollect(lua_State* L)
{
    if (L == NULL) return 0;
    LuaLock lock;
    global_State* g = G(L);
    // A collection cannot start in a state that is not fully built, inside a collector step, or
    // within another emergency collection, as the lists may be half updated.
    if (!completestate(g) || g->gcstopem || g->gcemergency) {
        // no collection now, but the block cache can still go back
        if (g->blockcachebytes == 0) return 0;
        luaM_flushblocks(g);
        return 1;
    }
    luaC_fullgc(L, 1);
    return 1;
}

// Tells whether an incremental step is in progress. The flag is raised by incstep, so young and
// full collections do not set it.
extern "C" int lua_gcinstep(lua_State* L)
{
    return L != NULL && G(L)->gcinstep;
}
