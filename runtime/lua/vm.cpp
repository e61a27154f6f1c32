// The virtual machine: the instruction loop over this build's opcodes, and
// the number, comparison, concatenation, length and indexing semantics it
// relies on (also used by the API and constant folding).
#include <limits.h>
#include <math.h>

#include "internal.h"

extern "C" {
int32_t lua_opcount = 0;
}

#define MAXTAGLOOP 2000
#define NBM 24  // mantissa bits of a float
#define l_intfitsf(i) ((l_castS2U(i) + (1u << NBM)) <= (2u << NBM))

// The lookup of a short-string key, inline in the instruction loop and the
// __index chain: field and method names and globals are nearly always in
// their main position or one link away.
static inline Node* shortstrnode(Table* t, TString* key)
{
    Node* n = gnode(t, lmod(key->hash, sizenode(t)));
    for (;;) {
        if (keyisshrstr(n) && eqshrstr(keystrval(n), key)) return n;
        int nx = gnext(n);
        if (nx == 0) return NULL;
        n += nx;
    }
}

static inline const TValue* getshortstr(Table* t, TString* key)
{
    Node* n = shortstrnode(t, key);
    return n != NULL ? gval(n) : &luaH_absentkey;
}

// The slot of an integer key, inline in the table instructions: the array
// part, else the key's main position in the hash part (where a key such as
// 0 of an array counted from 0 sits), else the full lookup. A live key sits
// in one place of a table only, so a main-position node holding the key is
// the very slot luaH_getint finds.
static inline const TValue* intslot(Table* t, lua_Integer key)
{
    if (l_likely(l_castS2U(key) - 1u < t->alimit)) return &t->array[key - 1];
    Node* n = luaH_intnode(t, key);
    if (keyisinteger(n) && keyival(n) == key) return gval(n);
    return luaH_getint(t, key);
}

// A key looked up by its address: a table, a Lua or C closure, a full
// userdata or a thread (luaH_get's cases that go to luaH_getgcobj).
static inline bool addresskey(const TValue* key)
{
    switch (ttypetag(key)) {
    case LUA_VTABLE:
    case LUA_VLCL:
    case LUA_VCCL:
    case LUA_VUSERDATA:
    case LUA_VTHREAD: return true;
    default: return false;
    }
}

// An integer key's slot that exists in the table but holds no value (a
// fresh array slot, or a key set to nil) takes the assignment in place when
// the table has no __newindex, as luaV_finishset would make it: an integer
// key names no metamethod, so the metatable's absence cache stays valid.
// The absent key (no slot yet) goes the slow way, to luaH_newkey.
static inline bool emptyintslotset(lua_State* L, Table* h, const TValue* slot)
{
    return slot != &luaH_absentkey && fasttm(L, h->metatable, TM_NEWINDEX) == NULL;
}

// An integer key inside the array part of a table without a metatable: the
// store is a raw one whether the slot holds a value or not (no __newindex to
// ask), so the slot is written without reading it first. A loop storing
// across a large array then waits on no load from memory.
static inline bool rawarrayslot(const Table* h, lua_Integer key)
{
    return l_castS2U(key) - 1u < h->alimit && h->metatable == NULL;
}

// Node hints for the short-string lookups of an instruction (its field,
// method or global name, and each link of an __index chain it follows). A
// hint only guesses the node that holds the key: it is taken when that node
// holds the key now, and a live key sits in one node of a table at most, so
// a hinted lookup finds the very slot the chain walk finds; in any other
// case the chain is walked and the node found is remembered. Nothing needs
// to be told when tables change. The hints are shared by all states and
// threads as relaxed atomics: a stale or foreign hint costs only the walk.
#define NODEHINTS 8192u
static std::atomic<uint16_t> nodehints[NODEHINTS];
#define hintsite(pc) ((reinterpret_cast<uintptr_t>(pc) >> 2) * 8u)
#define nodehint(site, n) (&nodehints[((site) + (n)) & (NODEHINTS - 1u)])

static inline const TValue* hintedshortstr(Table* t, TString* key, std::atomic<uint16_t>* hint)
{
    unsigned int h = hint->load(std::memory_order_relaxed);
    if (l_likely(h < cast_uint(sizenode(t)))) {
        Node* n = gnode(t, h);
        if (l_likely(keyisshrstr(n) && eqshrstr(keystrval(n), key))) return gval(n);
    }
    Node* n = shortstrnode(t, key);
    if (n == NULL) return &luaH_absentkey;
    ptrdiff_t at = n - t->node;
    if (at <= 0xFFFF) hint->store(static_cast<uint16_t>(at), std::memory_order_relaxed);
    return gval(n);
}
#define sitegetshortstr(t, key) hintedshortstr(t, key, nodehint(site, 0))

// A short-string key missing from a table: follows the __index chain while
// each link is a table, inline, with the absence of __index remembered in
// the metatable's flags as luaT_gettm does. Classes and their bases are
// looked up this way on every method call. Returns 0 (nothing written) when
// the chain meets a function or another value; luaV_finishget then walks it
// from the start, which only repeats lookups without side effects.
static inline int shortindexchain(lua_State* L, Table* h, TString* key, StkId val, uintptr_t site)
{
    TString* indexname = G(L)->tmname[TM_INDEX];
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        Table* mt = h->metatable;
        if (mt == NULL || (mt->flags & (1u << TM_INDEX))) {
            setnilvalue(s2v(val));
            return 1;
        }
        const TValue* tm = hintedshortstr(mt, indexname, nodehint(site, 2 * loop + 1));
        if (notm(tm)) {
            mt->flags |= cast_byte(1u << TM_INDEX);
            setnilvalue(s2v(val));
            return 1;
        }
        if (!ttistable(tm)) return 0;
        h = hvalue(tm);
        const TValue* slot = hintedshortstr(h, key, nodehint(site, 2 * loop + 2));
        if (!isempty(slot)) {
            setobj2s(L, val, slot);
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Conversions

static int l_strton(const TValue* obj, TValue* result)
{
    if (!cvt2num(obj)) return 0;
    return (luaO_str2num(svalue(obj), result) == vslen(obj) + 1);
}

int luaV_tonumber_(lua_State* L, const TValue* obj, lua_Number* n)
{
    TValue v;
    UNUSED(L);
    if (ttisinteger(obj)) {
        *n = cast_num(ivalue(obj));
        return 1;
    } else if (l_strton(obj, &v)) {
        *n = nvalue(&v);
        return 1;
    }
    return 0;
}

int luaV_flttointeger(lua_Number n, lua_Integer* p, F2Imod mode)
{
    lua_Number f = l_floor(n);
    if (n != f) {
        if (mode == F2Ieq) return 0;
        if (mode == F2Iceil) f += 1;
    }
    return lua_numbertointeger(f, p);
}

int luaV_tointegerns(const TValue* obj, lua_Integer* p, F2Imod mode)
{
    if (ttisfloat(obj)) return luaV_flttointeger(fltvalue(obj), p, mode);
    if (ttisinteger(obj)) {
        *p = ivalue(obj);
        return 1;
    }
    return 0;
}

int luaV_tointeger(const TValue* obj, lua_Integer* p, F2Imod mode)
{
    TValue v;
    if (l_strton(obj, &v)) obj = &v;
    return luaV_tointegerns(obj, p, mode);
}

// ---------------------------------------------------------------------------
// Numeric for loop

static int forlimit(lua_State* L, lua_Integer init, const TValue* lim, lua_Integer* p, lua_Integer step)
{
    if (ttisinteger(lim))
        *p = ivalue(lim);
    else if (!luaV_tointeger(lim, p, (step < 0 ? F2Iceil : F2Ifloor))) {
        lua_Number flim;
        if (!tonumber(lim, &flim)) luaG_forerror(L, lim, "limit");
        // a float out of the integer range
        if (luai_numlt(0, flim)) {
            if (step < 0) return 1;
            *p = LUA_MAXINTEGER;
        } else {
            if (step > 0) return 1;
            *p = LUA_MININTEGER;
        }
    }
    return (step > 0 ? init > *p : init < *p);
}

static int forprep(lua_State* L, StkId ra)
{
    TValue* pinit = s2v(ra);
    TValue* plimit = s2v(ra + 1);
    TValue* pstep = s2v(ra + 2);
    if (ttisinteger(pinit) && ttisinteger(pstep)) {
        lua_Integer init = ivalue(pinit);
        lua_Integer step = ivalue(pstep);
        lua_Integer limit;
        if (step == 0) luaG_runerror(L, "'for' step is zero");
        setivalue(s2v(ra + 3), init);
        if (forlimit(L, init, plimit, &limit, step)) return 1;
        lua_Unsigned count;
        if (step > 0) {
            count = l_castS2U(limit) - l_castS2U(init);
            if (step != 1) count /= l_castS2U(step);
        } else {
            count = l_castS2U(init) - l_castS2U(limit);
            count /= l_castS2U(-(step + 1)) + 1u;
        }
        setivalue(plimit, l_castU2S(count));  // the count replaces the limit
    } else {
        lua_Number init, flimit, step;
        if (l_unlikely(!tonumber(plimit, &flimit))) luaG_forerror(L, plimit, "limit");
        if (l_unlikely(!tonumber(pstep, &step))) luaG_forerror(L, pstep, "step");
        if (l_unlikely(!tonumber(pinit, &init))) luaG_forerror(L, pinit, "initial value");
        if (step == 0) luaG_runerror(L, "'for' step is zero");
        if (luai_numlt(0, step) ? luai_numlt(flimit, init) : luai_numlt(init, flimit)) return 1;
        setfltvalue(plimit, flimit);
        setfltvalue(pstep, step);
        setfltvalue(s2v(ra), init);
        setfltvalue(s2v(ra + 3), init);
    }
    return 0;
}

// Whether the control values of a numeric loop are those its FORPREP leaves:
// three integers (index, count, step) or three floats.
static inline bool forloopready(StkId ra)
{
    if (ttisinteger(s2v(ra + 2))) return ttisinteger(s2v(ra)) && ttisinteger(s2v(ra + 1));
    return ttisfloat(s2v(ra + 2)) && ttisfloat(s2v(ra)) && ttisfloat(s2v(ra + 1));
}

static int floatforloop(StkId ra)
{
    lua_Number step = fltvalue(s2v(ra + 2));
    lua_Number limit = fltvalue(s2v(ra + 1));
    lua_Number idx = fltvalue(s2v(ra));
    idx = idx + step;
    if (luai_numlt(0, step) ? luai_numle(idx, limit) : luai_numle(limit, idx)) {
        chgfltvalue(s2v(ra), idx);
        setfltvalue(s2v(ra + 3), idx);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Indexing through metamethods

void luaV_finishget(lua_State* L, const TValue* t, TValue* key, StkId val, const TValue* slot)
{
    const TValue* tm;
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        if (slot == NULL) {
            tm = luaT_gettmbyobj(L, t, TM_INDEX);
            if (l_unlikely(notm(tm))) luaG_typeerror(L, t, "index");
        } else {
            tm = fasttm(L, hvalue(t)->metatable, TM_INDEX);
            if (tm == NULL) {
                setnilvalue(s2v(val));
                return;
            }
        }
        if (ttisfunction(tm)) {
            luaT_callTMres(L, tm, t, key, val);
            return;
        }
        t = tm;
        if (ttisshrstring(key) ? luaV_fastget(L, t, tsvalue(key), slot, getshortstr)
                               : luaV_fastget(L, t, key, slot, luaH_get)) {
            setobj2s(L, val, slot);
            return;
        }
    }
    luaG_runerror(L, "'__index' chain too long; possible loop");
}

void luaV_finishset(lua_State* L, const TValue* t, TValue* key, TValue* val, const TValue* slot)
{
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* tm;
        if (slot != NULL) {
            Table* h = hvalue(t);
            tm = fasttm(L, h->metatable, TM_NEWINDEX);
            if (tm == NULL) {
                luaH_finishset(L, h, key, slot, val);
                invalidateTMcache(h);
                luaC_barrierback(L, obj2gco(h), val);
                return;
            }
        } else {
            tm = luaT_gettmbyobj(L, t, TM_NEWINDEX);
            if (l_unlikely(notm(tm))) luaG_typeerror(L, t, "index");
        }
        if (ttisfunction(tm)) {
            luaT_callTM(L, tm, t, key, val);
            return;
        }
        t = tm;
        if (luaV_fastget(L, t, key, slot, luaH_get)) {
            luaV_finishfastset(L, t, slot, val);
            return;
        }
    }
    luaG_runerror(L, "'__newindex' chain too long; possible loop");
}

// ---------------------------------------------------------------------------
// Comparison

static int l_strcmp(const TString* ls, const TString* rs)
{
    const char* l = getstr(ls);
    size_t ll = tsslen(ls);
    const char* r = getstr(rs);
    size_t lr = tsslen(rs);
    for (;;) {
        int temp = strcoll(l, r);
        if (temp != 0) return temp;
        // equal up to a zero byte: compare what follows it
        size_t len = strlen(l);
        if (len == lr) return (len == ll) ? 0 : 1;
        if (len == ll) return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

static inline int LTintfloat(lua_Integer i, lua_Number f)
{
    if (l_intfitsf(i)) return luai_numlt(cast_num(i), f);
    lua_Integer fi;
    if (luaV_flttointeger(f, &fi, F2Iceil)) return i < fi;
    return f > 0;
}

static inline int LEintfloat(lua_Integer i, lua_Number f)
{
    if (l_intfitsf(i)) return luai_numle(cast_num(i), f);
    lua_Integer fi;
    if (luaV_flttointeger(f, &fi, F2Ifloor)) return i <= fi;
    return f > 0;
}

static inline int LTfloatint(lua_Number f, lua_Integer i)
{
    if (l_intfitsf(i)) return luai_numlt(f, cast_num(i));
    lua_Integer fi;
    if (luaV_flttointeger(f, &fi, F2Ifloor)) return fi < i;
    return f < 0;
}

static inline int LEfloatint(lua_Number f, lua_Integer i)
{
    if (l_intfitsf(i)) return luai_numle(f, cast_num(i));
    lua_Integer fi;
    if (luaV_flttointeger(f, &fi, F2Iceil)) return fi <= i;
    return f < 0;
}

static inline int LTnum(const TValue* l, const TValue* r)
{
    if (ttisinteger(l)) {
        lua_Integer li = ivalue(l);
        if (ttisinteger(r)) return li < ivalue(r);
        return LTintfloat(li, fltvalue(r));
    }
    lua_Number lf = fltvalue(l);
    if (ttisfloat(r)) return luai_numlt(lf, fltvalue(r));
    return LTfloatint(lf, ivalue(r));
}

static inline int LEnum(const TValue* l, const TValue* r)
{
    if (ttisinteger(l)) {
        lua_Integer li = ivalue(l);
        if (ttisinteger(r)) return li <= ivalue(r);
        return LEintfloat(li, fltvalue(r));
    }
    lua_Number lf = fltvalue(l);
    if (ttisfloat(r)) return luai_numle(lf, fltvalue(r));
    return LEfloatint(lf, ivalue(r));
}

static int lessthanothers(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttisstring(l) && ttisstring(r)) return l_strcmp(tsvalue(l), tsvalue(r)) < 0;
    return luaT_callorderTM(L, l, r, TM_LT);
}

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttisnumber(l) && ttisnumber(r)) return LTnum(l, r);
    return lessthanothers(L, l, r);
}

static int lessequalothers(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttisstring(l) && ttisstring(r)) return l_strcmp(tsvalue(l), tsvalue(r)) <= 0;
    return luaT_callorderTM(L, l, r, TM_LE);
}

int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttisnumber(l) && ttisnumber(r)) return LEnum(l, r);
    return lessequalothers(L, l, r);
}

int luaV_equalobj(lua_State* L, const TValue* t1, const TValue* t2)
{
    const TValue* tm;
    if (ttypetag(t1) != ttypetag(t2)) {
        if (ttype(t1) != ttype(t2) || ttype(t1) != LUA_TNUMBER) return 0;
        lua_Integer i1, i2;
        return (luaV_tointegerns(t1, &i1, F2Ieq) && luaV_tointegerns(t2, &i2, F2Ieq) && i1 == i2);
    }
    switch (ttypetag(t1)) {
    case LUA_VNIL:
    case LUA_VFALSE:
    case LUA_VTRUE: return 1;
    case LUA_VNUMINT: return (ivalue(t1) == ivalue(t2));
    case LUA_VNUMFLT: return luai_numeq(fltvalue(t1), fltvalue(t2));
    case LUA_VLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    case LUA_VLCF: return fvalue(t1) == fvalue(t2);
    case LUA_VSHRSTR: return eqshrstr(tsvalue(t1), tsvalue(t2));
    case LUA_VLNGSTR: return luaS_eqlngstr(tsvalue(t1), tsvalue(t2));
    case LUA_VUSERDATA: {
        if (uvalue(t1) == uvalue(t2)) return 1;
        if (L == NULL) return 0;
        tm = fasttm(L, uvalue(t1)->metatable, TM_EQ);
        if (tm == NULL) tm = fasttm(L, uvalue(t2)->metatable, TM_EQ);
        break;
    }
    case LUA_VTABLE: {
        if (hvalue(t1) == hvalue(t2)) return 1;
        if (L == NULL) return 0;
        tm = fasttm(L, hvalue(t1)->metatable, TM_EQ);
        if (tm == NULL) tm = fasttm(L, hvalue(t2)->metatable, TM_EQ);
        break;
    }
    default: return gcvalue(t1) == gcvalue(t2);
    }
    if (tm == NULL) return 0;
    luaT_callTMres(L, tm, t1, t2, L->top);
    return !l_isfalse(s2v(L->top));
}

// ---------------------------------------------------------------------------
// Concatenation and length

#define tostring(L, o) (ttisstring(o) || (cvt2str(o) && (luaO_tostring(L, o), 1)))
#define isemptystr(o) (ttisshrstring(o) && tsvalue(o)->shrlen == 0)

static void copy2buff(StkId top, int n, char* buff)
{
    size_t tl = 0;
    do {
        size_t l = vslen(s2v(top - n));
        memcpy(buff + tl, svalue(s2v(top - n)), l * sizeof(char));
        tl += l;
    } while (--n > 0);
}

void luaV_concat(lua_State* L, int total)
{
    if (total == 1) return;
    do {
        StkId top = L->top;
        int n = 2;
        if (!(ttisstring(s2v(top - 2)) || cvt2str(s2v(top - 2))) || !tostring(L, s2v(top - 1)))
            luaT_tryconcatTM(L);
        else if (isemptystr(s2v(top - 1)))
            cast_void(tostring(L, s2v(top - 2)));
        else if (isemptystr(s2v(top - 2))) {
            setobjs2s(L, top - 2, top - 1);
        } else {
            size_t tl = vslen(s2v(top - 1));
            TString* ts;
            for (n = 1; n < total && tostring(L, s2v(top - n - 1)); n++) {
                size_t l = vslen(s2v(top - n - 1));
                if (l_unlikely(l >= (MAX_SIZE / sizeof(char)) - tl)) luaG_runerror(L, "string length overflow");
                tl += l;
            }
            if (tl <= LUAI_MAXSHORTLEN) {
                char buff[LUAI_MAXSHORTLEN];
                copy2buff(top, n, buff);
                ts = luaS_newlstr(L, buff, tl);
            } else {
                ts = luaS_createlngstrobj(L, tl);
                copy2buff(top, n, getstr(ts));
            }
            setsvalue2s(L, top - n, ts);
        }
        total -= n - 1;
        L->top -= n - 1;
    } while (total > 1);
}

void luaV_objlen(lua_State* L, StkId ra, const TValue* rb)
{
    const TValue* tm;
    switch (ttypetag(rb)) {
    case LUA_VTABLE: {
        Table* h = hvalue(rb);
        tm = fasttm(L, h->metatable, TM_LEN);
        if (tm) break;
        setivalue(s2v(ra), l_castU2S(luaH_getn(h)));
        return;
    }
    case LUA_VSHRSTR: setivalue(s2v(ra), tsvalue(rb)->shrlen); return;
    case LUA_VLNGSTR: setivalue(s2v(ra), cast(lua_Integer, tsvalue(rb)->u.lnglen)); return;
    default:
        tm = luaT_gettmbyobj(L, rb, TM_LEN);
        if (l_unlikely(notm(tm))) luaG_typeerror(L, rb, "get length of");
        break;
    }
    luaT_callTMres(L, tm, rb, rb, ra);
}

// ---------------------------------------------------------------------------
// Integer division, modulo and shifts

lua_Integer luaV_idiv(lua_State* L, lua_Integer m, lua_Integer n)
{
    if (l_unlikely(l_castS2U(n) + 1u <= 1u)) {  // n is 0 or -1
        if (n == 0) luaG_runerror(L, "attempt to divide by zero");
        return intop(-, 0, m);
    }
    lua_Integer q = m / n;
    if ((m ^ n) < 0 && m % n != 0) q -= 1;
    return q;
}

lua_Integer luaV_mod(lua_State* L, lua_Integer m, lua_Integer n)
{
    if (l_unlikely(l_castS2U(n) + 1u <= 1u)) {
        if (n == 0) luaG_runerror(L, "attempt to perform 'n%%0'");
        return 0;
    }
    lua_Integer r = m % n;
    if (r != 0 && (r ^ n) < 0) r += n;
    return r;
}

lua_Number luaV_modf(lua_State* L, lua_Number m, lua_Number n)
{
    UNUSED(L);
    lua_Number r = fmodf(m, n);
    // fmodf truncates; the result takes the divisor's sign, so the divisor
    // is added only when a non-zero remainder and the divisor differ in sign.
    if ((r > 0) ? n < 0 : (r < 0 && n > 0)) r += n;
    return r;
}

#define NBITS cast_int(sizeof(lua_Integer) * CHAR_BIT)

lua_Integer luaV_shiftl(lua_Integer x, lua_Integer y)
{
    if (y < 0) {
        if (y <= -NBITS) return 0;
        return intop(>>, x, -y);
    }
    if (y >= NBITS) return 0;
    return intop(<<, x, y);
}

static void pushclosure(lua_State* L, Proto* p, UpVal** encup, StkId base, StkId ra)
{
    int nup = p->sizeupvalues;
    Upvaldesc* uv = p->upvalues;
    LClosure* ncl = luaF_newLclosure(L, nup);
    ncl->p = p;
    ncl->code = p->code;
    setclLvalue2s(L, ra, ncl);
    for (int i = 0; i < nup; i++) {
        if (uv[i].instack)
            ncl->upvals[i] = luaF_findupval(L, base + uv[i].idx);
        else
            ncl->upvals[i] = encup[uv[i].idx];
        luaC_objbarrier(L, ncl, ncl->upvals[i]);
    }
}

void luaV_finishOp(lua_State* L)
{
    CallInfo* ci = L->ci;
    StkId base = ci->func + 1;
    Instruction inst = *(ci->u.l.savedpc - 1);
    OpCode op = GET_OPCODE(inst);
    switch (op) {
    case OP_MMBIN:
    case OP_MMBINI:
    case OP_MMBINK: setobjs2s(L, base + GETARG_A(*(ci->u.l.savedpc - 2)), --L->top); break;
    case OP_UNM:
    case OP_BNOT:
    case OP_LEN:
    case OP_GETTABUP:
    case OP_GETTABLE:
    case OP_GETI:
    case OP_GETFIELD:
    case OP_SELF: setobjs2s(L, base + GETARG_A(inst), --L->top); break;
    case OP_LT:
    case OP_LE:
    case OP_LTI:
    case OP_LEI:
    case OP_GTI:
    case OP_GEI:
    case OP_EQ: {
        int res = !l_isfalse(s2v(L->top - 1));
        L->top--;
        if (ci->callstatus & CIST_LEQ) {  // "<=" computed through "<"
            ci->callstatus ^= CIST_LEQ;
            res = !res;
        }
        if (res != GETARG_k(inst)) ci->u.l.savedpc++;
        break;
    }
    case OP_CONCAT: {
        StkId top = L->top - 1;
        int a = GETARG_A(inst);
        int total = cast_int(top - 1 - (base + a));
        setobjs2s(L, top - 2, top);
        L->top = top - 1;
        luaV_concat(L, total);
        break;
    }
    case OP_CLOSE: ci->u.l.savedpc--; break;
    case OP_RETURN: {
        StkId ra = base + GETARG_A(inst);
        L->top = ra + ci->u2.nres;
        ci->u.l.savedpc--;
        break;
    }
    default: break;
    }
}

// Another thread waits for the host lock: let it look at a consistent
// state, as a hook would see it, then take the lock back.
static void __attribute__((noinline)) vmhandover(lua_State* L, CallInfo* ci, const Instruction* pc)
{
    // pc is the instruction about to run: save it the way the hooks do, so
    // that the other thread sees its line and the locals active there
    ci->u.l.savedpc = pc + 1;
    ptrdiff_t top = savestack(L, L->top);
    ptrdiff_t ci_top = savestack(L, ci->top);
    if (L->top < ci->top) L->top = ci->top;
    luaD_checkstack(L, LUA_MINSTACK);
    if (ci->top < L->top + LUA_MINSTACK) ci->top = L->top + LUA_MINSTACK;
    luai_lockhandover(L);
    ci->top = restorestack(L, ci_top);
    L->top = restorestack(L, top);
    ci->u.l.trap = 1;  // hooks may be set and the stack may have moved
}

// The word the VM reads between instructions is not zero: the frame watch
// asks to stop the frame, or another thread waits for the lock. pc is the
// instruction about to run.
static void __attribute__((noinline, cold)) vmword(lua_State* L, CallInfo* ci, const Instruction* pc)
{
    if (luai_lockwaiters.load(std::memory_order_relaxed) & LUAI_FRAMESTOP) {
        // the error names the line of the instruction that did not run
        ci->u.l.savedpc = pc + 1;
        L->top = ci->top;
        luai_framestop(L);
    }
    vmhandover(L, ci, pc);
}

// ---------------------------------------------------------------------------
// The instruction loop

#define l_addi(L, a, b) intop(+, a, b)
#define l_subi(L, a, b) intop(-, a, b)
#define l_muli(L, a, b) intop(*, a, b)
#define l_band(a, b) intop(&, a, b)
#define l_bor(a, b) intop(|, a, b)
#define l_bxor(a, b) intop(^, a, b)
#define l_lti(a, b) (a < b)
#define l_lei(a, b) (a <= b)
#define l_gti(a, b) (a > b)
#define l_gei(a, b) (a >= b)

// A register or constant named by an 8-bit argument: the argument shifted
// and masked straight into a byte offset (one shift fewer than the index
// scaled by the slot size).
static_assert(sizeof(StackValue) == 16 && sizeof(TValue) == 16, "slots of 16 bytes");
static_assert(SIZE_A == 8 && SIZE_B == 8 && SIZE_C == 8, "8-bit register arguments");
#define slotat(p, i, pos) \
    (reinterpret_cast<decltype(p)>(reinterpret_cast<char*>(p) + ((static_cast<uint32_t>(i) >> ((pos)-4)) & 0xFF0u)))
#define RA(i) slotat(base, i, POS_A)
#define RB(i) slotat(base, i, POS_B)
#define vRB(i) s2v(RB(i))
#define KB(i) slotat(k, i, POS_B)
#define RC(i) slotat(base, i, POS_C)
#define vRC(i) s2v(RC(i))
#define KC(i) slotat(k, i, POS_C)
#define RKC(i) ((TESTARG_k(i)) ? k + GETARG_C(i) : s2v(base + GETARG_C(i)))

#define updatetrap(ci) (trap = ci->u.l.trap)
#define updatebase(ci) (base = ci->func + 1)
#define updatestack(ci)      \
    {                        \
        if (l_unlikely(trap)) { \
            updatebase(ci);  \
            ra = RA(i);      \
        }                    \
    }
// A jump does not reload the trap: hooks are set only under the host lock,
// which this thread holds while it runs instructions, so they change only
// inside a call (Protect reloads it) or at a hand-over (checkwaiter does).
#define dojump(ci, i, e)           \
    {                              \
        pc += GETARG_sJ(i) + e;    \
    }
#define donextjump(ci)       \
    {                        \
        Instruction ni = *pc; \
        dojump(ci, ni, 1);   \
    }
#define docondjump()              \
    if (cond != GETARG_k(i))      \
        pc++;                     \
    else                          \
        donextjump(ci);

#define savepc(L) (ci->u.l.savedpc = pc)
#define savestate(L, ci) (savepc(L), L->top = ci->top)
#define Protect(exp) (savestate(L, ci), (exp), updatetrap(ci))
#define ProtectNT(exp) (savepc(L), (exp), updatetrap(ci))
#define halfProtect(exp) (savestate(L, ci), (exp))

#define checkwaiter()                                                                   \
    {                                                                                   \
        if (l_unlikely(luai_lockwaiters.load(std::memory_order_relaxed) != 0)) {        \
            flushops();                                                                 \
            vmword(L, ci, pc);                                                          \
            updatetrap(ci);                                                             \
        }                                                                               \
    }

#define checkGC(L, c)                                                        \
    {                                                                        \
        luaC_condGC(L, (savepc(L), L->top = (c)), updatetrap(ci));           \
        checkwaiter();                                                       \
    }

// An instruction whose values run up to the stack top (a B of 0) follows an
// instruction that left open results there. Code from the compiler always
// does; a loaded chunk may not, and then the top can lie below the
// instruction's first register.
#define checkopentop(least)                                                   \
    {                                                                         \
        if (l_unlikely(L->top < ra + (least))) {                              \
            savepc(L);                                                        \
            luaG_runerror(L, "bad code: no open results for this instruction"); \
        }                                                                     \
    }

#define vmfetch()                                                   \
    {                                                               \
        nops++;                                                     \
        /* one test on the common path: no waiter and no trap */    \
        if (l_unlikely((luai_lockwaiters.load(std::memory_order_relaxed) | trap) != 0)) { \
            checkwaiter();                                          \
            if (trap) {                                             \
                trap = luaG_traceexec(L, pc);                       \
                updatebase(ci);                                     \
            }                                                       \
        }                                                           \
        i = *(pc++);                                                \
        ra = RA(i);                                                 \
    }

#define vmdispatch(o) goto* disptab[o];
#define vmcase(l) L_##l:
#define vmbreak       \
    vmfetch();        \
    vmdispatch(GET_OPCODE(i));

#define op_arithI(L, iop, fop)                       \
    {                                                \
        TValue* v1 = vRB(i);                         \
        int imm = GETARG_sC(i);                      \
        if (ttisinteger(v1)) {                       \
            lua_Integer iv1 = ivalue(v1);            \
            pc++;                                    \
            setivalue(s2v(ra), iop(L, iv1, imm));    \
            vmbreak;                                 \
        } else if (l_likely(ttisfloat(v1))) {        \
            lua_Number nb = fltvalue(v1);            \
            lua_Number fimm = cast_num(imm);         \
            pc++;                                    \
            setfltvalue(s2v(ra), fop(L, nb, fimm));  \
            vmbreak;                                 \
        }                                            \
    }

#define op_arithf_aux(L, v1, v2, fop)                               \
    {                                                               \
        lua_Number n1;                                              \
        lua_Number n2;                                              \
        if (l_likely(tonumberns(v1, n1) && tonumberns(v2, n2))) {   \
            pc++;                                                   \
            setfltvalue(s2v(ra), fop(L, n1, n2));                   \
            vmbreak;                                                \
        }                                                           \
    }

#define op_arithf(L, fop)                  \
    {                                      \
        TValue* v1 = vRB(i);               \
        TValue* v2 = vRC(i);               \
        op_arithf_aux(L, v1, v2, fop);     \
    }

#define op_arithfK(L, fop)                 \
    {                                      \
        TValue* v1 = vRB(i);               \
        TValue* v2 = KC(i);                \
        op_arithf_aux(L, v1, v2, fop);     \
    }

#define op_arith_aux(L, v1, v2, iop, fop)                 \
    {                                                     \
        if (ttisinteger(v1) && ttisinteger(v2)) {         \
            lua_Integer i1 = ivalue(v1);                  \
            lua_Integer i2 = ivalue(v2);                  \
            pc++;                                         \
            setivalue(s2v(ra), iop(L, i1, i2));           \
            vmbreak;                                      \
        } else                                            \
            op_arithf_aux(L, v1, v2, fop);                \
    }

#define op_arith(L, iop, fop)                  \
    {                                          \
        TValue* v1 = vRB(i);                   \
        TValue* v2 = vRC(i);                   \
        op_arith_aux(L, v1, v2, iop, fop);     \
    }

#define op_arithK(L, iop, fop)                 \
    {                                          \
        TValue* v1 = vRB(i);                   \
        TValue* v2 = KC(i);                    \
        op_arith_aux(L, v1, v2, iop, fop);     \
    }

#define op_bitwiseK(L, op)                          \
    {                                               \
        TValue* v1 = vRB(i);                        \
        TValue* v2 = KC(i);                         \
        lua_Integer i1;                             \
        lua_Integer i2 = ivalue(v2);                \
        if (l_likely(tointegerns(v1, &i1))) {       \
            pc++;                                   \
            setivalue(s2v(ra), op(i1, i2));         \
            vmbreak;                                \
        }                                           \
    }

#define op_bitwise(L, op)                                       \
    {                                                           \
        TValue* v1 = vRB(i);                                    \
        TValue* v2 = vRC(i);                                    \
        lua_Integer i1;                                         \
        lua_Integer i2;                                         \
        if (l_likely(tointegerns(v1, &i1) && tointegerns(v2, &i2))) { \
            pc++;                                                     \
            setivalue(s2v(ra), op(i1, i2));                           \
            vmbreak;                                                  \
        }                                                             \
    }

#define op_order(L, opi, opn, other)                                  \
    {                                                                 \
        int cond;                                                     \
        TValue* rb = vRB(i);                                          \
        if (ttisinteger(s2v(ra)) && ttisinteger(rb)) {                \
            lua_Integer ia = ivalue(s2v(ra));                         \
            lua_Integer ib = ivalue(rb);                              \
            cond = opi(ia, ib);                                       \
        } else if (ttisnumber(s2v(ra)) && ttisnumber(rb))             \
            cond = opn(s2v(ra), rb);                                  \
        else                                                          \
            Protect(cond = other(L, s2v(ra), rb));                    \
        docondjump();                                                 \
    }

#define op_orderI(L, opi, opf, inv, tm)                                          \
    {                                                                            \
        int cond;                                                                \
        int im = GETARG_sB(i);                                                   \
        if (ttisinteger(s2v(ra)))                                                \
            cond = opi(ivalue(s2v(ra)), im);                                     \
        else if (ttisfloat(s2v(ra))) {                                           \
            lua_Number fa = fltvalue(s2v(ra));                                   \
            lua_Number fim = cast_num(im);                                       \
            cond = opf(fa, fim);                                                 \
        } else {                                                                 \
            int isf = GETARG_C(i);                                               \
            Protect(cond = luaT_callorderiTM(L, s2v(ra), im, inv, isf, tm));     \
        }                                                                        \
        docondjump();                                                            \
    }

// GCC's common-subexpression pass and tail merging (both the RTL and the
// tree pass) fold the dispatch at the end of every opcode into a few shared
// jumps and stretch live ranges across the whole loop, which costs a jump
// and spills per instruction; the loop is compiled without them (and the
// build lets the indirect jump be copied into each opcode's end).
#if defined(__GNUC__) && !defined(__clang__)
#define VM_DISPATCH_OPTIONS __attribute__((optimize("no-gcse", "no-crossjumping", "no-tree-tail-merge")))
#else
#define VM_DISPATCH_OPTIONS
#endif

VM_DISPATCH_OPTIONS void luaV_execute(lua_State* L, CallInfo* ci)
{
    static void* const disptab[OPCODE_SPACE] = {
        &&L_OP_MOVE, &&L_OP_LOADI, &&L_OP_LOADF, &&L_OP_LOADK, &&L_OP_LOADKX, &&L_OP_LOADBOOL,
        &&L_OP_LOADNIL, &&L_OP_GETUPVAL, &&L_OP_SETUPVAL, &&L_OP_GETTABUP, &&L_OP_GETTABLE, &&L_OP_GETI,
        &&L_OP_GETFIELD, &&L_OP_SETTABUP, &&L_OP_SETTABLE, &&L_OP_SETI, &&L_OP_SETFIELD, &&L_OP_NEWTABLE,
        &&L_OP_SELF, &&L_OP_ADDI, &&L_OP_ADDK, &&L_OP_SUBK, &&L_OP_MULK, &&L_OP_MODK, &&L_OP_POWK,
        &&L_OP_DIVK, &&L_OP_IDIVK, &&L_OP_BANDK, &&L_OP_BORK, &&L_OP_BXORK, &&L_OP_SHRI, &&L_OP_SHLI,
        &&L_OP_ADD, &&L_OP_SUB, &&L_OP_MUL, &&L_OP_MOD, &&L_OP_POW, &&L_OP_DIV, &&L_OP_IDIV, &&L_OP_BAND,
        &&L_OP_BOR, &&L_OP_BXOR, &&L_OP_SHL, &&L_OP_SHR, &&L_OP_MMBIN, &&L_OP_MMBINI, &&L_OP_MMBINK,
        &&L_OP_UNM, &&L_OP_BNOT, &&L_OP_NOT, &&L_OP_LEN, &&L_OP_CONCAT, &&L_OP_CLOSE, &&L_OP_TBC,
        &&L_OP_JMP, &&L_OP_EQ, &&L_OP_LT, &&L_OP_LE, &&L_OP_EQK, &&L_OP_EQI, &&L_OP_LTI, &&L_OP_LEI,
        &&L_OP_GTI, &&L_OP_GEI, &&L_OP_TEST, &&L_OP_TESTSET, &&L_OP_CALL, &&L_OP_TAILCALL, &&L_OP_RETURN,
        &&L_OP_RETURN0, &&L_OP_RETURN1, &&L_OP_FORLOOP, &&L_OP_FORPREP, &&L_OP_TFORPREP, &&L_OP_TFORCALL,
        &&L_OP_TFORLOOP, &&L_OP_SETLIST, &&L_OP_CLOSURE, &&L_OP_VARARG, &&L_OP_VARARGPREP,
        &&L_OP_EXTRAARG, &&L_OP_LOADFALSE, &&L_OP_LFALSESKIP, &&L_OP_LOADTRUE,
#define NOP8 &&L_OP_NOTHING, &&L_OP_NOTHING, &&L_OP_NOTHING, &&L_OP_NOTHING, &&L_OP_NOTHING, &&L_OP_NOTHING, &&L_OP_NOTHING, &&L_OP_NOTHING
        NOP8, NOP8, NOP8, NOP8, NOP8,
        &&L_OP_NOTHING, &&L_OP_NOTHING, &&L_OP_NOTHING, &&L_OP_NOTHING
#undef NOP8
    };
    static_assert(NUM_OPCODES + 44 == OPCODE_SPACE, "dispatch table covers every code");
    // Instructions are counted in a local and added to lua_opcount where
    // control leaves this loop: on return, when an error or a yield unwinds
    // through it, and before the lock is handed over. A handler rather than
    // a scope guard keeps the count in a register: nothing takes its address.
    uint32_t nops = 0;
#define flushops()                                                   \
    {                                                                \
        lua_opcount = l_castU2S(l_castS2U(lua_opcount) + nops);     \
        nops = 0;                                                    \
    }
    LClosure* cl;
    TValue* k;
    StkId base;
    const Instruction* pc;
    int trap;
    try {
startfunc:
    trap = L->hookmask;
returning:
    cl = clLvalue(s2v(ci->func));
    k = cl->p->k;
    pc = ci->u.l.savedpc;
    if (l_unlikely(trap)) {
        if (pc == cl->p->code) {
            if (cl->p->is_vararg)
                trap = 0;  // hooks start after VARARGPREP
            else
                luaD_hookcall(L, ci);
        }
        ci->u.l.trap = 1;
    }
    base = ci->func + 1;
newframe:
    {
        Instruction i;
        StkId ra;
        vmfetch();
        vmdispatch(GET_OPCODE(i));
        vmcase(OP_MOVE)
        {
            setobjs2s(L, ra, RB(i));
            vmbreak;
        }
        vmcase(OP_LOADI)
        {
            lua_Integer b = GETARG_sBx(i);
            setivalue(s2v(ra), b);
            vmbreak;
        }
        vmcase(OP_LOADF)
        {
            int b = GETARG_sBx(i);
            setfltvalue(s2v(ra), cast_num(b));
            vmbreak;
        }
        vmcase(OP_LOADK)
        {
            TValue* rb = k + GETARG_Bx(i);
            setobj2s(L, ra, rb);
            vmbreak;
        }
        vmcase(OP_LOADKX)
        {
            TValue* rb = k + GETARG_Ax(*pc);
            pc++;
            setobj2s(L, ra, rb);
            vmbreak;
        }
        vmcase(OP_LOADBOOL)
        {
            if (GETARG_B(i)) {
                setbtvalue(s2v(ra));
            } else
                setbfvalue(s2v(ra));
            if (GETARG_C(i)) pc++;
            vmbreak;
        }
        vmcase(OP_LOADFALSE)
        {
            setbfvalue(s2v(ra));
            vmbreak;
        }
        vmcase(OP_LFALSESKIP)
        {
            setbfvalue(s2v(ra));
            pc++;
            vmbreak;
        }
        vmcase(OP_LOADTRUE)
        {
            setbtvalue(s2v(ra));
            vmbreak;
        }
        vmcase(OP_LOADNIL)
        {
            int b = GETARG_B(i);
            do {
                setnilvalue(s2v(ra++));
            } while (b--);
            vmbreak;
        }
        vmcase(OP_GETUPVAL)
        {
            int b = GETARG_B(i);
            setobj2s(L, ra, cl->upvals[b]->v);
            vmbreak;
        }
        vmcase(OP_SETUPVAL)
        {
            UpVal* uv = cl->upvals[GETARG_B(i)];
            setobj(L, uv->v, s2v(ra));
            luaC_barrier(L, uv, s2v(ra));
            vmbreak;
        }
        vmcase(OP_GETTABUP)
        {
            const TValue* slot;
            TValue* upval = cl->upvals[GETARG_B(i)]->v;
            TValue* rc = KC(i);
            TString* key = tsvalue(rc);
            const uintptr_t site = hintsite(pc);
            if (luaV_fastget(L, upval, key, slot, sitegetshortstr)) {
                setobj2s(L, ra, slot);
            } else if (slot == NULL || !shortindexchain(L, hvalue(upval), key, ra, site))
                Protect(luaV_finishget(L, upval, rc, ra, slot));
            vmbreak;
        }
        vmcase(OP_GETTABLE)
        {
            const TValue* slot;
            TValue* rb = vRB(i);
            TValue* rc = vRC(i);
            if (l_likely(ttisinteger(rc))) {
                if (l_likely(ttistable(rb))) {
                    slot = intslot(hvalue(rb), ivalue(rc));
                    if (l_likely(!isempty(slot))) {
                        setobj2s(L, ra, slot);
                        vmbreak;
                    }
                } else
                    slot = NULL;
            } else if (ttisshrstring(rc)      ? luaV_fastget(L, rb, tsvalue(rc), slot, getshortstr)
                       : addresskey(rc) ? luaV_fastget(L, rb, rc, slot, luaH_getgcobj)
                                        : luaV_fastget(L, rb, rc, slot, luaH_get)) {
                setobj2s(L, ra, slot);
                vmbreak;
            }
            Protect(luaV_finishget(L, rb, rc, ra, slot));
            vmbreak;
        }
        vmcase(OP_GETI)
        {
            const TValue* slot;
            TValue* rb = vRB(i);
            int c = GETARG_C(i);
            if (ttistable(rb) ? (slot = intslot(hvalue(rb), c), !isempty(slot)) : (slot = NULL, 0)) {
                setobj2s(L, ra, slot);
            } else {
                TValue key;
                setivalue(&key, c);
                Protect(luaV_finishget(L, rb, &key, ra, slot));
            }
            vmbreak;
        }
        vmcase(OP_GETFIELD)
        {
            const TValue* slot;
            TValue* rb = vRB(i);
            TString* key = tsvalue(KC(i));
            if (l_likely(ttistable(rb))) {
                const uintptr_t site = hintsite(pc);
                slot = sitegetshortstr(hvalue(rb), key);
                if (l_likely(!isempty(slot))) {
                    setobj2s(L, ra, slot);
                    vmbreak;
                }
                if (shortindexchain(L, hvalue(rb), key, ra, site)) {
                    vmbreak;
                }
            } else
                slot = NULL;
            Protect(luaV_finishget(L, vRB(i), KC(i), ra, slot));
            vmbreak;
        }
        vmcase(OP_SETTABUP)
        {
            const TValue* slot;
            TValue* upval = cl->upvals[GETARG_A(i)]->v;
            TValue* rb = KB(i);
            TValue* rc = RKC(i);
            TString* key = tsvalue(rb);
            if (luaV_fastget(L, upval, key, slot, getshortstr)) {
                luaV_finishfastset(L, upval, slot, rc);
            } else
                Protect(luaV_finishset(L, upval, rb, rc, slot));
            vmbreak;
        }
        vmcase(OP_SETTABLE)
        {
            // the key and value are taken again from the instruction for
            // the slow path, which keeps them out of stack slots here
            const TValue* slot;
            TValue* rb = vRB(i);
            if (l_likely(ttisinteger(rb))) {
                if (l_likely(ttistable(s2v(ra)))) {
                    Table* h = hvalue(s2v(ra));
                    if (l_likely(rawarrayslot(h, ivalue(rb)))) {
                        luaV_finishfastset(L, s2v(ra), &h->array[ivalue(rb) - 1], RKC(i));
                        vmbreak;
                    }
                    if (l_castS2U(ivalue(rb)) == h->alimit + 1u && !limitequalsasize(h) && h->metatable == NULL) {
                        // a push just past a length hint below the array's
                        // size: the hint moves up to the key, as luaH_getint
                        // moves it, and the slot is the array's
                        h->alimit = cast_uint(ivalue(rb));
                        luaV_finishfastset(L, s2v(ra), &h->array[ivalue(rb) - 1], RKC(i));
                        vmbreak;
                    }
                    slot = intslot(h, ivalue(rb));
                    if (l_likely(!isempty(slot)) || emptyintslotset(L, h, slot)) {
                        luaV_finishfastset(L, s2v(ra), slot, RKC(i));
                        vmbreak;
                    }
                } else
                    slot = NULL;
            } else if (ttisshrstring(rb)      ? luaV_fastget(L, s2v(ra), tsvalue(rb), slot, getshortstr)
                       : addresskey(rb) ? luaV_fastget(L, s2v(ra), rb, slot, luaH_getgcobj)
                                        : luaV_fastget(L, s2v(ra), rb, slot, luaH_get)) {
                luaV_finishfastset(L, s2v(ra), slot, RKC(i));
                vmbreak;
            }
            Protect(luaV_finishset(L, s2v(ra), vRB(i), RKC(i), slot));
            vmbreak;
        }
        vmcase(OP_SETI)
        {
            const TValue* slot;
            int c = GETARG_B(i);
            TValue* rc = RKC(i);
            if (ttistable(s2v(ra)) && rawarrayslot(hvalue(s2v(ra)), c)) {
                luaV_finishfastset(L, s2v(ra), &hvalue(s2v(ra))->array[c - 1], rc);
            } else if (ttistable(s2v(ra)) ? (slot = intslot(hvalue(s2v(ra)), c),
                                      !isempty(slot) || emptyintslotset(L, hvalue(s2v(ra)), slot))
                                   : (slot = NULL, 0)) {
                luaV_finishfastset(L, s2v(ra), slot, rc);
            } else {
                TValue key;
                setivalue(&key, c);
                Protect(luaV_finishset(L, s2v(ra), &key, rc, slot));
            }
            vmbreak;
        }
        vmcase(OP_SETFIELD)
        {
            const TValue* slot;
            if (l_likely(ttistable(s2v(ra)))) {
                const uintptr_t site = hintsite(pc);
                slot = sitegetshortstr(hvalue(s2v(ra)), tsvalue(KB(i)));
                if (l_likely(!isempty(slot))) {
                    luaV_finishfastset(L, s2v(ra), slot, RKC(i));
                    vmbreak;
                }
            } else
                slot = NULL;
            Protect(luaV_finishset(L, s2v(ra), KB(i), RKC(i), slot));
            vmbreak;
        }
        vmcase(OP_NEWTABLE)
        {
            int b = GETARG_B(i);
            unsigned int c = GETARG_C(i);
            if (b > 0) b = 1 << (b - 1);
            if (TESTARG_k(i)) c += cast_uint(GETARG_Ax(*pc)) * (MAXARG_C + 1u);
            pc++;  // skip the extra argument
            L->top = ra + 1;  // anchor the table against collection
            Table* t = luaH_new(L);
            sethvalue2s(L, ra, t);
            if (b != 0 || c != 0) luaH_resize(L, t, c, b);
            checkGC(L, ra + 1);
            vmbreak;
        }
        vmcase(OP_SELF)
        {
            const TValue* slot;
            TValue* rb = vRB(i);
            TValue* rc = RKC(i);
            setobj2s(L, ra + 1, rb);
            if (l_likely(ttisshrstring(rc))) {
                TString* key = tsvalue(rc);
                const uintptr_t site = hintsite(pc);
                if (luaV_fastget(L, rb, key, slot, sitegetshortstr)) {
                    setobj2s(L, ra, slot);
                } else if (slot == NULL || !shortindexchain(L, hvalue(rb), key, ra, site))
                    Protect(luaV_finishget(L, rb, rc, ra, slot));
            } else if (ttisstring(rc)) {
                TString* key = tsvalue(rc);
                if (luaV_fastget(L, rb, key, slot, luaH_getstr)) {
                    setobj2s(L, ra, slot);
                } else
                    Protect(luaV_finishget(L, rb, rc, ra, slot));
            } else if (luaV_fastget(L, rb, rc, slot, luaH_get)) {
                // a loaded chunk may name the method by any value
                setobj2s(L, ra, slot);
            } else
                Protect(luaV_finishget(L, rb, rc, ra, slot));
            vmbreak;
        }
        vmcase(OP_ADDI)
        {
            op_arithI(L, l_addi, luai_numadd);
            vmbreak;
        }
        vmcase(OP_ADDK)
        {
            op_arithK(L, l_addi, luai_numadd);
            vmbreak;
        }
        vmcase(OP_SUBK)
        {
            op_arithK(L, l_subi, luai_numsub);
            vmbreak;
        }
        vmcase(OP_MULK)
        {
            op_arithK(L, l_muli, luai_nummul);
            vmbreak;
        }
        vmcase(OP_MODK)
        {
            savestate(L, ci);
            op_arithK(L, luaV_mod, luaV_modf);
            vmbreak;
        }
        vmcase(OP_POWK)
        {
            op_arithfK(L, luai_numpow);
            vmbreak;
        }
        vmcase(OP_DIVK)
        {
            op_arithfK(L, luai_numdiv);
            vmbreak;
        }
        vmcase(OP_IDIVK)
        {
            savestate(L, ci);
            op_arithK(L, luaV_idiv, luai_numidiv);
            vmbreak;
        }
        vmcase(OP_BANDK)
        {
            op_bitwiseK(L, l_band);
            vmbreak;
        }
        vmcase(OP_BORK)
        {
            op_bitwiseK(L, l_bor);
            vmbreak;
        }
        vmcase(OP_BXORK)
        {
            op_bitwiseK(L, l_bxor);
            vmbreak;
        }
        vmcase(OP_SHRI)
        {
            TValue* rb = vRB(i);
            int ic = GETARG_sC(i);
            lua_Integer ib;
            if (tointegerns(rb, &ib)) {
                pc++;
                setivalue(s2v(ra), luaV_shiftl(ib, -ic));
            }
            vmbreak;
        }
        vmcase(OP_SHLI)
        {
            TValue* rb = vRB(i);
            int ic = GETARG_sC(i);
            lua_Integer ib;
            if (tointegerns(rb, &ib)) {
                pc++;
                setivalue(s2v(ra), luaV_shiftl(ic, ib));
            }
            vmbreak;
        }
        vmcase(OP_ADD)
        {
            op_arith(L, l_addi, luai_numadd);
            vmbreak;
        }
        vmcase(OP_SUB)
        {
            op_arith(L, l_subi, luai_numsub);
            vmbreak;
        }
        vmcase(OP_MUL)
        {
            op_arith(L, l_muli, luai_nummul);
            vmbreak;
        }
        vmcase(OP_MOD)
        {
            savestate(L, ci);
            op_arith(L, luaV_mod, luaV_modf);
            vmbreak;
        }
        vmcase(OP_POW)
        {
            op_arithf(L, luai_numpow);
            vmbreak;
        }
        vmcase(OP_DIV)
        {
            op_arithf(L, luai_numdiv);
            vmbreak;
        }
        vmcase(OP_IDIV)
        {
            savestate(L, ci);
            op_arith(L, luaV_idiv, luai_numidiv);
            vmbreak;
        }
        vmcase(OP_BAND)
        {
            op_bitwise(L, l_band);
            vmbreak;
        }
        vmcase(OP_BOR)
        {
            op_bitwise(L, l_bor);
            vmbreak;
        }
        vmcase(OP_BXOR)
        {
            op_bitwise(L, l_bxor);
            vmbreak;
        }
        vmcase(OP_SHR)
        {
            op_bitwise(L, luaV_shiftr);
            vmbreak;
        }
        vmcase(OP_SHL)
        {
            op_bitwise(L, luaV_shiftl);
            vmbreak;
        }
        vmcase(OP_MMBIN)
        {
            Instruction pi = *(pc - 2);
            TValue* rb = vRB(i);
            TMS tm = (TMS)GETARG_C(i);
            StkId result = RA(pi);
            Protect(luaT_trybinTM(L, s2v(ra), rb, result, tm));
            vmbreak;
        }
        vmcase(OP_MMBINI)
        {
            Instruction pi = *(pc - 2);
            int imm = GETARG_sB(i);
            TMS tm = (TMS)GETARG_C(i);
            int flip = GETARG_k(i);
            StkId result = RA(pi);
            Protect(luaT_trybiniTM(L, s2v(ra), imm, flip, result, tm));
            vmbreak;
        }
        vmcase(OP_MMBINK)
        {
            Instruction pi = *(pc - 2);
            TValue* imm = KB(i);
            TMS tm = (TMS)GETARG_C(i);
            int flip = GETARG_k(i);
            StkId result = RA(pi);
            Protect(luaT_trybinassocTM(L, s2v(ra), imm, flip, result, tm));
            vmbreak;
        }
        vmcase(OP_UNM)
        {
            TValue* rb = vRB(i);
            lua_Number nb;
            if (ttisinteger(rb)) {
                lua_Integer ib = ivalue(rb);
                setivalue(s2v(ra), intop(-, 0, ib));
            } else if (tonumberns(rb, nb)) {
                setfltvalue(s2v(ra), luai_numunm(L, nb));
            } else
                Protect(luaT_trybinTM(L, rb, rb, ra, TM_UNM));
            vmbreak;
        }
        vmcase(OP_BNOT)
        {
            TValue* rb = vRB(i);
            lua_Integer ib;
            if (tointegerns(rb, &ib)) {
                setivalue(s2v(ra), intop(^, ~l_castS2U(0), ib));
            } else
                Protect(luaT_trybinTM(L, rb, rb, ra, TM_BNOT));
            vmbreak;
        }
        vmcase(OP_NOT)
        {
            TValue* rb = vRB(i);
            if (l_isfalse(rb)) {
                setbtvalue(s2v(ra));
            } else
                setbfvalue(s2v(ra));
            vmbreak;
        }
        vmcase(OP_LEN)
        {
            TValue* rb = vRB(i);
            if (ttistable(rb) && hvalue(rb)->metatable == NULL) {
                Table* h = hvalue(rb);
                unsigned int lim;
                if (!luaH_getnquick(h, &lim)) lim = cast_uint(luaH_getn(h));
                setivalue(s2v(ra), l_castU2S(lim));
            } else if (ttisshrstring(rb)) {
                setivalue(s2v(ra), tsvalue(rb)->shrlen);
            } else
                Protect(luaV_objlen(L, ra, rb));
            vmbreak;
        }
        vmcase(OP_CONCAT)
        {
            int n = GETARG_B(i);
            L->top = ra + n;
            ProtectNT(luaV_concat(L, n));
            checkGC(L, L->top);
            vmbreak;
        }
        vmcase(OP_CLOSE)
        {
            // With no to-be-closed variable from ra up, only open upvalues
            // are closed, which allocates nothing, calls nothing and raises
            // no error: the frame's state need not be saved, and a block
            // whose upvalues were closed already costs one test
            if (l_likely(L->tbclist < ra)) {
                UpVal* uv = L->openupval;
                if (uv != NULL && uplevel(uv) >= ra) luaF_closeupval(L, ra);
            } else
                Protect(luaF_close(L, ra, LUA_OK, 1));
            vmbreak;
        }
        vmcase(OP_TBC)
        {
            halfProtect(luaF_newtbcupval(L, ra));
            vmbreak;
        }
        vmcase(OP_JMP)
        {
            dojump(ci, i, 0);
            vmbreak;
        }
        vmcase(OP_EQ)
        {
            int cond;
            TValue* rb = vRB(i);
            // integers and short strings of one kind compare by value
            // here, as are nil and booleans, one table with itself and two
            // tables that cannot have an __eq (none was ever set anywhere,
            // or neither has a metatable); everything else in
            // luaV_equalobj
            if (ttypetag(s2v(ra)) == ttypetag(rb) && ttisinteger(rb))
                cond = ivalue(s2v(ra)) == ivalue(rb);
            else if (ttypetag(s2v(ra)) == ttypetag(rb) && ttisshrstring(rb))
                cond = eqshrstr(tsvalue(s2v(ra)), tsvalue(rb));
            else if (ttypetag(s2v(ra)) == ttypetag(rb) && ttistable(rb) &&
                     (hvalue(s2v(ra)) == hvalue(rb) || !luaH_eqkeyseen.load(std::memory_order_relaxed) ||
                      (hvalue(s2v(ra))->metatable == NULL && hvalue(rb)->metatable == NULL)))
                cond = hvalue(s2v(ra)) == hvalue(rb);
            else if (ttypetag(s2v(ra)) == ttypetag(rb) && (ttisnil(rb) || ttisboolean(rb)))
                cond = 1;
            else
                Protect(cond = luaV_equalobj(L, s2v(ra), rb));
            docondjump();
            vmbreak;
        }
        vmcase(OP_LT)
        {
            op_order(L, l_lti, LTnum, lessthanothers);
            vmbreak;
        }
        vmcase(OP_LE)
        {
            op_order(L, l_lei, LEnum, lessequalothers);
            vmbreak;
        }
        vmcase(OP_EQK)
        {
            TValue* rb = KB(i);
            TValue* va = s2v(ra);
            int cond;
            // type names, tags and small numbers: short strings are equal
            // when they are the same string
            if (ttisshrstring(rb) && ttisshrstring(va))
                cond = tsvalue(va) == tsvalue(rb);
            else if (ttisinteger(rb) && ttisinteger(va))
                cond = ivalue(va) == ivalue(rb);
            else if (ttisnil(rb) || ttisboolean(rb))
                cond = ttypetag(va) == ttypetag(rb);  // nil, false and true are their tags
            else
                cond = luaV_rawequalobj(va, rb);
            docondjump();
            vmbreak;
        }
        vmcase(OP_EQI)
        {
            int cond;
            int im = GETARG_sB(i);
            if (ttisinteger(s2v(ra)))
                cond = (ivalue(s2v(ra)) == im);
            else if (ttisfloat(s2v(ra)))
                cond = luai_numeq(fltvalue(s2v(ra)), cast_num(im));
            else
                cond = 0;
            docondjump();
            vmbreak;
        }
        vmcase(OP_LTI)
        {
            op_orderI(L, l_lti, luai_numlt, 0, TM_LT);
            vmbreak;
        }
        vmcase(OP_LEI)
        {
            op_orderI(L, l_lei, luai_numle, 0, TM_LE);
            vmbreak;
        }
        vmcase(OP_GTI)
        {
            op_orderI(L, l_gti, luai_numgt, 1, TM_LT);
            vmbreak;
        }
        vmcase(OP_GEI)
        {
            op_orderI(L, l_gei, luai_numge, 1, TM_LE);
            vmbreak;
        }
        vmcase(OP_TEST)
        {
            int cond = !l_isfalse(s2v(ra));
            docondjump();
            vmbreak;
        }
        vmcase(OP_TESTSET)
        {
            TValue* rb = vRB(i);
            if (l_isfalse(rb) == GETARG_k(i))
                pc++;
            else {
                setobj2s(L, ra, rb);
                donextjump(ci);
            }
            vmbreak;
        }
        vmcase(OP_CALL)
        {
            CallInfo* newci;
            int b = GETARG_B(i);
            int nresults = GETARG_C(i) - 1;
            if (b != 0)
                L->top = ra + b;
            else {
                checkopentop(1);
                b = cast_int(L->top - ra);
            }
            savepc(L);
            // A call of a Lua function with room on the stack and a spare
            // frame record is set up here, as luaD_precall would; anything
            // else (C functions, __call, stack or frame growth) goes there.
            if (l_likely(ttisLclosure(s2v(ra)))) {
                LClosure* ncl = clLvalue(s2v(ra));
                Proto* p = ncl->p;
                int fsize = p->maxstacksize;
                CallInfo* nci = ci->next;
                // the same test as stack_last - top > fsize, without the division
                if (l_likely(nci != NULL && ra + b + fsize < L->stack_last)) {
                    int narg = b - 1;
                    int nfixparams = p->numparams;
                    L->ci = nci;
                    nci->func = ra;
                    nci->nresults = cast(short, nresults);
                    nci->callstatus = 0;
                    nci->top = ra + 1 + fsize;
                    nci->u.l.savedpc = ncl->code;
                    for (; narg < nfixparams; narg++) setnilvalue(s2v(L->top++));
                    ci = nci;
                    trap = L->hookmask;
                    if (l_unlikely(trap)) {
                        if (luaG_callneedshooks(L, p)) goto returning;
                        trap = 0;  // line events on marked lines only, none here
                    }
                    // what startfunc would load again, kept from above
                    cl = ncl;
                    k = p->k;
                    pc = ncl->code;
                    base = ra + 1;
                    goto newframe;
                }
            }
            // type(v) and math.sqrt of a number, without hooks that would
            // see the call: the one result left as the call leaves it
            // (anything else takes the call, with its conversions and errors)
            if (ttislcf(s2v(ra)) && L->top == ra + 2 && !L->hookmask) {
                const lua_CFunction f = fvalue(s2v(ra));
                const TValue* arg = s2v(ra + 1);
                bool done = true;
                if (f == luaB_type) {
                    setsvalue2s(L, ra, G(L)->typename_[ttype(arg)]);
                } else if (f == math_sqrt && ttisnumber(arg)) {
                    setfltvalue(s2v(ra), static_cast<lua_Number>(sqrtf(nvalue(arg))));
                } else {
                    done = false;
                }
                if (done) {
                    int wanted = nresults < 0 ? 1 : nresults;
                    for (int r = 1; r < wanted; r++) setnilvalue(s2v(ra + r));
                    L->top = ra + wanted;
                    vmbreak;
                }
            }
            if ((newci = luaD_precall(L, ra, nresults)) == NULL) {
                // a C function: done, unless it was a yield that returns
                if (l_unlikely(L->status == LUA_YIELD)) {
                    flushops();
                    return;
                }
                updatetrap(ci);
            } else {
                ci = newci;  // a Lua function: run it in this loop
                goto startfunc;
            }
            vmbreak;
        }
        vmcase(OP_TAILCALL)
        {
            int b = GETARG_B(i);
            int n;
            int nparams1 = GETARG_C(i);
            int delta = (nparams1) ? ci->u.l.nextraargs + nparams1 : 0;
            if (b != 0)
                L->top = ra + b;
            else {
                checkopentop(1);
                b = cast_int(L->top - ra);
            }
            savepc(ci);
            if (TESTARG_k(i)) luaF_closeupval(L, base);
            // A Lua function with room on the stack and no hooks to see the
            // call replaces this frame here, as luaD_pretailcall would.
            if (l_likely(ttisLclosure(s2v(ra)) && !L->hookmask)) {
                LClosure* ncl = clLvalue(s2v(ra));
                Proto* p = ncl->p;
                int fsize = p->maxstacksize;
                if (l_likely(L->stack_last - L->top > fsize - delta)) {
                    StkId nfunc = ci->func - delta;
                    int narg1 = b;
                    ci->func = nfunc;
                    for (int j = 0; j < narg1; j++) setobjs2s(L, nfunc + j, ra + j);
                    for (; narg1 <= p->numparams; narg1++) setnilvalue(s2v(nfunc + narg1));
                    ci->top = nfunc + 1 + fsize;
                    ci->u.l.savedpc = p->code;
                    ci->callstatus |= CIST_TAIL;
                    L->top = nfunc + narg1;
                    trap = 0;
                    cl = ncl;
                    k = p->k;
                    pc = p->code;
                    base = nfunc + 1;
                    goto newframe;
                }
            }
            if ((n = luaD_pretailcall(L, ci, ra, b, delta)) < 0) goto startfunc;
            if (l_unlikely(L->status == LUA_YIELD)) {  // a yield that returns
                flushops();
                return;
            }
            ci->func -= delta;
            luaD_poscall(L, ci, n);
            updatetrap(ci);
            goto ret;
        }
        vmcase(OP_RETURN)
        {
            int n = GETARG_B(i) - 1;
            int nparams1 = GETARG_C(i);
            if (n < 0) {
                checkopentop(0);
                n = cast_int(L->top - ra);
            }
            savepc(ci);
            if (TESTARG_k(i)) {
                ci->u2.nres = n;
                if (L->top < ci->top) L->top = ci->top;
                luaF_close(L, base, CLOSEKTOP, 1);
                updatetrap(ci);
                updatestack(ci);
            }
            if (nparams1) ci->func -= ci->u.l.nextraargs + nparams1;
            L->top = ra + n;
            luaD_poscall(L, ci, n);
            updatetrap(ci);
            goto ret;
        }
        vmcase(OP_RETURN0)
        {
            if (l_unlikely(L->hookmask) && luaG_returnneedshooks(L, ci)) {
                L->top = ra;
                savepc(ci);
                luaD_poscall(L, ci, 0);
                trap = 1;
            } else {
                L->ci = ci->previous;
                L->top = base - 1;
                for (int nres = ci->nresults; l_unlikely(nres > 0); nres--) setnilvalue(s2v(L->top++));
            }
            goto ret;
        }
        vmcase(OP_RETURN1)
        {
            if (l_unlikely(L->hookmask) && luaG_returnneedshooks(L, ci)) {
                L->top = ra + 1;
                savepc(ci);
                luaD_poscall(L, ci, 1);
                trap = 1;
            } else {
                int nres = ci->nresults;
                CallInfo* prev = ci->previous;
                L->ci = prev;
                if (l_likely(nres == 1)) {  // the usual call for one value, kept in line
                    setobjs2s(L, base - 1, ra);
                    L->top = base;
                } else if (nres == 0)
                    L->top = base - 1;
                else {
                    setobjs2s(L, base - 1, ra);
                    L->top = base;
                    for (; nres > 1; nres--) setnilvalue(s2v(L->top++));
                }
                if (l_unlikely(ci->callstatus & CIST_FRESH)) {
                    flushops();
                    return;
                }
                // Without hooks the caller goes on as returning would set it
                // up, less the trap test: a trap left over from hooks since
                // removed only has the next instruction's traceexec clear it.
                ci = prev;
                cl = clLvalue(s2v(ci->func));
                k = cl->p->k;
                pc = ci->u.l.savedpc;
                base = ci->func + 1;
                goto newframe;
            }
        ret:
            if (ci->callstatus & CIST_FRESH) {
                flushops();
                return;
            }
            ci = ci->previous;
            goto returning;
        }
        vmcase(OP_FORLOOP)
        {
            // Compiled code reaches a loop's end only through its FORPREP,
            // which leaves three numbers of one kind; a loaded chunk may jump
            // here or overwrite them, and the counters are updated in place.
            if (l_likely(ttisinteger(s2v(ra + 2)) && ttisinteger(s2v(ra)) && ttisinteger(s2v(ra + 1)))) {
                lua_Unsigned count = l_castS2U(ivalue(s2v(ra + 1)));
                if (count > 0) {
                    lua_Integer step = ivalue(s2v(ra + 2));
                    lua_Integer idx = ivalue(s2v(ra));
                    chgivalue(s2v(ra + 1), l_castU2S(count - 1));
                    idx = intop(+, idx, step);
                    chgivalue(s2v(ra), idx);
                    setivalue(s2v(ra + 3), idx);
                    pc -= GETARG_Bx(i);
                }
            } else if (l_unlikely(!forloopready(ra))) {
                savestate(L, ci);
                luaG_runerror(L, "bad code: 'for' loop without its preparation");
            } else if (floatforloop(ra))
                pc -= GETARG_Bx(i);
            vmbreak;
        }
        vmcase(OP_FORPREP)
        {
            savestate(L, ci);
            if (forprep(L, ra)) pc += GETARG_Bx(i) + 1;
            vmbreak;
        }
        vmcase(OP_TFORPREP)
        {
            halfProtect(luaF_newtbcupval(L, ra + 3));
            pc += GETARG_Bx(i);
            i = *(pc++);
            goto l_tforcall;
        }
        vmcase(OP_TFORCALL)
        {
        l_tforcall:
            // the iterators of pairs and ipairs on a table, without hooks
            // that would see the call: their step inline, the results left
            // as the call leaves them. A key next does not know, or an
            // ipairs slot that may have an __index, takes the call.
            if (ttislcf(s2v(ra)) && ttistable(s2v(ra + 1)) && GETARG_C(i) >= 2 && !L->hookmask) {
                lua_CFunction f = fvalue(s2v(ra));
                Table* h = hvalue(s2v(ra + 1));
                int found = -1;
                if (f == luaB_next) {
                    setobjs2s(L, ra + 4, ra + 2);
                    found = luaH_nextknown(L, h, ra + 4);
                } else if (f == luaB_ipairsaux && ttisinteger(s2v(ra + 2))) {
                    lua_Integer n = intop(+, ivalue(s2v(ra + 2)), 1);
                    const TValue* slot = luaH_getint(h, n);
                    if (!isempty(slot)) {
                        setivalue(s2v(ra + 4), n);
                        setobj2s(L, ra + 5, slot);
                        found = 1;
                    } else if (h->metatable == NULL)
                        found = 0;
                }
                if (found >= 0) {
                    int c = GETARG_C(i);
                    if (found == 0) setnilvalue(s2v(ra + 4));
                    for (int r = 1 + found; r < c; r++) setnilvalue(s2v(ra + 4 + r));
                    i = *(pc++);
                    goto l_tforloop;
                }
            }
            memcpy(ra + 4, ra, 3 * sizeof(*ra));
            L->top = ra + 4 + 3;
            ProtectNT(luaD_call(L, ra + 4, GETARG_C(i)));
            updatestack(ci);
            i = *(pc++);
            goto l_tforloop;
        }
        vmcase(OP_TFORLOOP)
        {
        l_tforloop:
            if (!ttisnil(s2v(ra + 4))) {
                setobjs2s(L, ra + 2, ra + 4);
                pc -= GETARG_Bx(i);
            }
            vmbreak;
        }
        vmcase(OP_SETLIST)
        {
            int n = GETARG_B(i);
            unsigned int last = GETARG_C(i);
            // compiled code always has the constructor's table here; a
            // loaded chunk might not
            if (l_unlikely(!ttistable(s2v(ra)))) Protect(luaG_typeerror(L, s2v(ra), "index"));
            Table* h = hvalue(s2v(ra));
            if (n == 0) {
                checkopentop(1);
                n = cast_int(L->top - ra) - 1;
            } else
                L->top = ci->top;
            last += n;
            if (TESTARG_k(i)) {
                last += GETARG_Ax(*pc) * (MAXARG_C + 1);
                pc++;
            }
            if (last > luaH_realasize(h)) luaH_resizearray(L, h, last);
            for (; n > 0; n--) {
                TValue* val = s2v(ra + n);
                setobj2t(L, &h->array[last - 1], val);
                last--;
                luaC_barrierback(L, obj2gco(h), val);
            }
            vmbreak;
        }
        vmcase(OP_CLOSURE)
        {
            Proto* p = cl->p->p[GETARG_Bx(i)];
            halfProtect(pushclosure(L, p, cl->upvals, base, ra));
            checkGC(L, ra + 1);
            vmbreak;
        }
        vmcase(OP_VARARG)
        {
            int n = GETARG_C(i) - 1;
            Protect(luaT_getvarargs(L, ci, ra, n));
            vmbreak;
        }
        vmcase(OP_VARARGPREP)
        {
            ProtectNT(luaT_adjustvarargs(L, GETARG_A(i), ci, cl->p));
            if (l_unlikely(trap)) {
                luaD_hookcall(L, ci);
                L->oldpc = 1;  // the next instruction starts a new line
            }
            updatebase(ci);
            vmbreak;
        }
        vmcase(OP_EXTRAARG)
        {
            vmbreak;
        }
        vmcase(OP_NOTHING)
        {
            vmbreak;
        }
    }
    } catch (...) {
        flushops();
        throw;
    }
#undef flushops
}
