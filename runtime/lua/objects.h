// Internal value representation of the interpreter: tagged values, the
// collectable object records (strings, userdata, prototypes, closures,
// upvalues, tables) and the macros that read and write them.
#ifndef QV_LUA_OBJECTS_H
#define QV_LUA_OBJECTS_H

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "lua.h"

typedef unsigned char lu_byte;
typedef signed char ls_byte;
typedef size_t lu_mem;
typedef ptrdiff_t l_mem;
typedef uint32_t Instruction;

// All bits set, which is the largest size_t. Shifting it right once for MAX_LMEM gives the largest
// positive value of the signed type of the same width.
#define MAX_SIZET ((size_t)(~(size_t)0))
// Largest size of any object: it must fit a lua_Integer.
#define MAX_SIZE ((size_t)LUA_MAXINTEGER)
#define MAX_LMEM ((l_mem)(MAX_SIZET >> 1))
#define MAX_INT INT_MAX

#define cast(t, exp) ((t)(exp))
#define cast_void(i) cast(void, (i))
#define cast_voidp(i) cast(void*, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_int(i) cast(int, (i))
#define cast_uint(i) cast(unsigned int, (i))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_uchar(i) cast(unsigned char, (i))
#define cast_char(i) cast(char, (i))
#define cast_charp(i) cast(char*, (i))
#define cast_sizet(i) cast(size_t, (i))

// Signed and unsigned views of the same integer. Arithmetic that may overflow goes through the
// unsigned view, where wrapping is defined by the language; intop is built on this pair.
#define l_castS2U(i) ((lua_Unsigned)(i))
#define l_castU2S(i) ((lua_Integer)(i))

// Keeps only the low bits of an address that fit an unsigned int, so two distinct 64-bit pointers
// can give the same number. Good for hashing, not for identity.
#define point2uint(p) ((unsigned int)((size_t)(p) & UINT_MAX))

#define UNUSED(x) ((void)(x))

// Extra tags for non-values.
#define LUA_TUPVAL LUA_NUMTYPES
#define LUA_TPROTO (LUA_NUMTYPES + 1)
#define LUA_TDEADKEY (LUA_NUMTYPES + 2)
// One past LUA_TDEADKEY, so an array of this size can be indexed by every basic tag, including the
// non-value ones.
#define LUA_TOTALTYPES (LUA_TPROTO + 2)

// Bits 0 to 3 hold the basic type and bits 4 and 5 the variant, so variant 2 of type t is t |
// 0x20. A variant above 3 would run into bit 6, the collectable mark.
#define makevariant(t, v) ((t) | ((v) << 4))

// The union does not record which member is live. Only the tag stored beside it tells, so reading
// a member that does not match the tag reinterprets the bits.
typedef union Value {
    struct GCObject* gc;
    void* p;
    lua_CFunction f;
    lua_Integer i;
    lua_Number n;
} Value;

// Value and tag have to change together. A collectable tag over a value that is no object pointer
// would send the collector through a wild address.
typedef struct TValue {
    Value value_;
    lu_byte tt_;
} TValue;

#define val_(o) ((o)->value_)
#define valraw(o) (&val_(o))
#define rawtt(o) ((o)->tt_)
// Three depths of looking at a tag: novariant leaves the type, withvariant the type and variant,
// and rawtt also the collectable bit. checktype therefore accepts every variant of a type, while
// checktag wants an exact match, collectable bit included.
#define novariant(t) ((t)&0x0F)
#define withvariant(t) ((t)&0x3F)
#define ttypetag(o) withvariant(rawtt(o))
#define ttype(o) (novariant(rawtt(o)))
#define checktag(o, t) (rawtt(o) == (t))
#define checktype(o, t) (ttype(o) == (t))

// Set in the tag of a value, not in the tt field of the object itself. That is why setters such as
// setsvalue and setgcovalue apply ctb to the object's tt before storing it.
#define BIT_ISCOLLECTABLE (1 << 6)
#define iscollectable(o) (rawtt(o) & BIT_ISCOLLECTABLE)
#define ctb(t) ((t) | BIT_ISCOLLECTABLE)
#define gcvalue(o) (val_(o).gc)
#define gcvalueraw(v) ((v).gc)
#define settt_(o, t) ((o)->tt_ = (t))

// Copies value and tag one by one instead of assigning the struct, because the padding after tt_
// may be in use: with 8-byte values, delta of a stack slot and key_tt and next of a hash node lie
// there. The locals make each argument evaluated once. Since it expands to a bare block, an if
// branch that has an else needs its own braces around the call.
#define setobj(L, obj1, obj2)              \
    {                                      \
        TValue* io1 = (obj1);              \
        const TValue* io2 = (obj2);        \
        io1->value_ = io2->value_;         \
        settt_(io1, io2->tt_);             \
        (void)L;                           \
    }
#define setobjs2s(L, o1, o2) setobj(L, s2v(o1), s2v(o2))
#define setobj2s(L, o1, o2) setobj(L, s2v(o1), o2)
#define setobjt2t setobj
#define setobj2n setobj
#define setobj2t setobj

// Stack slots: a value, or the link of the to-be-closed list.
typedef union StackValue {
    TValue val;
    struct {
        Value value_;
        lu_byte tt_;
        // Distance in slots back to the previous entry of the list. It shares the slot with an
        // ordinary value, which setobj leaves room for by writing only value_ and tt_.
        unsigned short delta;
    } tbclist;
} StackValue;

typedef StackValue* StkId;
// Turns a stack slot into the TValue that the other macros expect. Stack positions are StkId, so
// passing one directly to setobj would not compile.
#define s2v(o) (&(o)->val)

// Nil
#define LUA_VNIL makevariant(LUA_TNIL, 0)
// Variants of nil that Lua code can't tell from plain nil: an empty table slot, and below it the
// result of looking up a key that is absent. ttisnil and isempty accept all of them, ttisstrictnil
// only the plain one.
#define LUA_VEMPTY makevariant(LUA_TNIL, 1)
#define LUA_VABSTKEY makevariant(LUA_TNIL, 2)
#define ttisnil(v) checktype((v), LUA_TNIL)
#define ttisstrictnil(o) checktag((o), LUA_VNIL)
#define setnilvalue(obj) settt_(obj, LUA_VNIL)
#define isabstkey(v) checktag((v), LUA_VABSTKEY)
#define isempty(v) ttisnil(v)
// Expands to two initialisers, for value_ and tt_, so it belongs inside the braces of a TValue
// initialiser.
#define ABSTKEYCONSTANT {NULL}, LUA_VABSTKEY
#define setempty(v) settt_(v, LUA_VEMPTY)

// Booleans
#define LUA_VFALSE makevariant(LUA_TBOOLEAN, 0)
#define LUA_VTRUE makevariant(LUA_TBOOLEAN, 1)
#define ttisboolean(o) checktype((o), LUA_TBOOLEAN)
#define ttisfalse(o) checktag((o), LUA_VFALSE)
#define ttistrue(o) checktag((o), LUA_VTRUE)
// Only false and the nil variants count as false; the number 0 and the empty string are true. The
// argument is evaluated up to twice, so it must have no side effects.
#define l_isfalse(o) (ttisfalse(o) || ttisnil(o))
#define setbfvalue(obj) settt_(obj, LUA_VFALSE)
#define setbtvalue(obj) settt_(obj, LUA_VTRUE)

// Threads
#define LUA_VTHREAD makevariant(LUA_TTHREAD, 0)
// Tests against ctb of the variant because setthvalue stores the tag with the collectable bit;
// comparing with the bare LUA_VTHREAD would never match.
#define ttisthread(o) checktag((o), ctb(LUA_VTHREAD))
#define thvalue(o) gco2th(val_(o).gc)
#define setthvalue(L, obj, x)          \
    {                                  \
        TValue* io = (obj);            \
        lua_State* x_ = (x);           \
        val_(io).gc = obj2gco(x_);     \
        settt_(io, ctb(LUA_VTHREAD));  \
        (void)L;                       \
    }
#define setthvalue2s(L, o, t) setthvalue(L, s2v(o), t)

// Collectable objects
#define CommonHeader      \
    struct GCObject* next; \
    lu_byte tt;           \
    lu_byte marked

// The part shared by all collectable records. As each begins with CommonHeader, a pointer to one
// can be handled as a GCObject until tt tells which record it is.
typedef struct GCObject {
    CommonHeader;
} GCObject;

// Takes the tag from the object, so it suits an object of whatever kind. The object's tt must be
// set before this runs.
#define setgcovalue(L, obj, x)       \
    {                                \
        TValue* io = (obj);          \
        GCObject* i_g = (x);         \
        val_(io).gc = i_g;           \
        settt_(io, ctb(i_g->tt));    \
    }

// Numbers
#define LUA_VNUMINT makevariant(LUA_TNUMBER, 0)
#define LUA_VNUMFLT makevariant(LUA_TNUMBER, 1)
#define ttisnumber(o) checktype((o), LUA_TNUMBER)
#define ttisfloat(o) checktag((o), LUA_VNUMFLT)
#define ttisinteger(o) checktag((o), LUA_VNUMINT)
// Gives an integer or float as a float. The operand must already be known to be a number, since
// anything that is not an integer is read as a float. A large integer may be rounded: 16777217
// becomes 16777216.
#define nvalue(o) (ttisinteger(o) ? cast_num(ivalue(o)) : fltvalue(o))
#define fltvalue(o) (val_(o).n)
#define ivalue(o) (val_(o).i)
#define fltvalueraw(v) ((v).n)
#define ivalueraw(v) ((v).i)
// Numbers are 32 bits wide in an 8-byte value: they are written as the
// whole value, upper half zero, so that copying a value just written (an
// 8-byte load after the store) is forwarded from the store rather than
// stalling on a part-width one.
#define numvalue_(io, field, x)  \
    {                            \
        Value nv_;               \
        nv_.gc = NULL;           \
        nv_.field = (x);         \
        val_(io) = nv_;          \
    }
// A float is widened to the whole value inside its vector register (the
// upper lanes cleared in one register move) and stored from there: going
// through a general register would put a slower register-file crossing on
// the path from an arithmetic result to the instruction that reads it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__SSE2__)
#include <emmintrin.h>
// Writes all 8 bytes of the value, so the caller needs no separate clearing, but it leaves the tag
// alone.
static inline void fltvalue_store(Value* dst, lua_Number x)
{
    // The store below covers 8 bytes with the float in the lower 4. Wider numbers would lose half
    // their bits, and a smaller Value would be overrun.
    static_assert(sizeof(lua_Number) == 4 && sizeof(Value) == 8, "a float in the low half of an 8-byte value");
    __m128 v;
    __asm__("" : "=x"(v) : "0"(x));  // x in a vector register, upper lanes unknown
    // Takes lane 0 from v and lanes 1 to 3 from zero. Without it the unknown upper lane would end
    // up in the upper half of the value.
    v = _mm_move_ss(_mm_setzero_ps(), v);
    // Stores just the low 64 bits of the register: the float, then 4 zero bytes.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_castps_si128(v));
}
#define fltvalue_(io, x) fltvalue_store(&val_(io), (x))
#else
// Goes through numvalue_, which likewise zeroes the rest of the value, so readers need not know
// which variant did the write.
#define fltvalue_(io, x) numvalue_(io, n, x)
#endif
#define setfltvalue(obj, x)                 \
    {                                       \
        TValue* io = (obj);                 \
        fltvalue_(io, x);                   \
        settt_(io, LUA_VNUMFLT);            \
    }
// Replaces the number but not the tag, so the slot must already hold a float; over an integer the
// new bits would be read as one. chgivalue has the mirror rule. In both, x is expanded after the
// local io is declared and must not mention a variable of that name.
#define chgfltvalue(obj, x)                 \
    {                                       \
        TValue* io = (obj);                 \
        fltvalue_(io, x);                   \
    }
#define setivalue(obj, x)           \
    {                               \
        TValue* io = (obj);         \
        numvalue_(io, i, x);        \
        settt_(io, LUA_VNUMINT);    \
    }
#define chgivalue(obj, x)      \
    {                          \
        TValue* io = (obj);    \
        numvalue_(io, i, x);   \
    }

// Strings
#define LUA_VSHRSTR makevariant(LUA_TSTRING, 0)
#define LUA_VLNGSTR makevariant(LUA_TSTRING, 1)
#define ttisstring(o) checktype((o), LUA_TSTRING)
#define ttisshrstring(o) checktag((o), ctb(LUA_VSHRSTR))
#define ttislngstring(o) checktag((o), ctb(LUA_VLNGSTR))
#define tsvalueraw(v) (gco2ts((v).gc))
#define tsvalue(o) gco2ts(val_(o).gc)
#define setsvalue(L, obj, x)           \
    {                                  \
        TValue* io = (obj);            \
        TString* x_ = (x);             \
        val_(io).gc = obj2gco(x_);     \
        settt_(io, ctb(x_->tt));       \
        (void)L;                       \
    }
#define setsvalue2s(L, o, s) setsvalue(L, s2v(o), s)
#define setsvalue2n setsvalue

// The characters follow the header in one block, so the allocation must be larger than the struct.
// In u a short string keeps its hash chain link and a long string its length, one over the other.
typedef struct TString {
    CommonHeader;
    lu_byte extra;   // reserved-word number, or "hash computed" for long strings
    lu_byte shrlen;  // length of a short string
    unsigned int hash;
    union {
        size_t lnglen;
        struct TString* hnext;
    } u;
    char contents[1];
} TString;

#define getstr(ts) ((ts)->contents)
#define strisshr(ts) ((ts)->tt == LUA_VSHRSTR)
// Must look at the kind first: for a short string u.lnglen would give the bits of hnext, not a
// length.
#define tsslen(s) (strisshr(s) ? cast_sizet((s)->shrlen) : (s)->u.lnglen)
#define svalue(o) getstr(tsvalue(o))
#define vslen(o) tsslen(tsvalue(o))

// Userdata
#define LUA_VLIGHTUSERDATA makevariant(LUA_TLIGHTUSERDATA, 0)
#define LUA_VUSERDATA makevariant(LUA_TUSERDATA, 0)
// A light userdata is a bare pointer, tagged without the collectable bit, so the collector neither
// follows nor frees it.
#define ttislightuserdata(o) checktag((o), LUA_VLIGHTUSERDATA)
#define ttisfulluserdata(o) checktag((o), ctb(LUA_VUSERDATA))
#define pvalue(o) (val_(o).p)
#define uvalue(o) gco2u(val_(o).gc)
#define pvalueraw(v) ((v).p)
#define setpvalue(obj, x)                 \
    {                                     \
        TValue* io = (obj);               \
        val_(io).p = (x);                 \
        settt_(io, LUA_VLIGHTUSERDATA);   \
    }
#define setuvalue(L, obj, x)             \
    {                                    \
        TValue* io = (obj);              \
        Udata* x_ = (x);                 \
        val_(io).gc = obj2gco(x_);       \
        settt_(io, ctb(LUA_VUSERDATA));  \
        (void)L;                         \
    }

// Only uv is used as a value. The other members raise the alignment, so that the payload placed
// after an array of these is aligned for doubles, pointers and longs.
typedef union UValue {
    TValue uv;
    double n_;
    void* s_;
    long l_;
} UValue;

typedef struct Udata {
    CommonHeader;
    unsigned short nuvalue;
    size_t len;
    // Udata and Udata0 agree up to this field. After it a userdata without user values has its
    // payload, so gclist must not be touched when nuvalue is 0.
    struct Table* metatable;
    GCObject* gclist;
    UValue uv[1];
} Udata;

// Userdata without user values: no gclist, payload right after the header.
typedef struct Udata0 {
    CommonHeader;
    unsigned short nuvalue;
    size_t len;
    struct Table* metatable;
    union {
        double n_;
        void* s_;
        long l_;
    } bindata;
} Udata0;

// Start of the payload. With 2 user values it is the offset of uv plus two UValues; the array's
// declared length of 1 plays no part. getudatamem derives the address from nuvalue, so that field
// must be set first and not change later.
#define udatamemoffset(nuv) \
    ((nuv) == 0 ? offsetof(Udata0, bindata) : offsetof(Udata, uv) + (sizeof(UValue) * (nuv)))
#define getudatamem(u) (cast_charp(u) + udatamemoffset((u)->nuvalue))
#define sizeudata(nuv, nb) (udatamemoffset(nuv) + (nb))

// Prototypes
#define LUA_VUPVAL makevariant(LUA_TUPVAL, 0)
#define LUA_VPROTO makevariant(LUA_TPROTO, 0)

// How a new closure finds this upvalue: with instack set, idx is a register of the enclosing
// function, otherwise an index into the enclosing function's own upvalues.
typedef struct Upvaldesc {
    TString* name;
    lu_byte instack;
    lu_byte idx;
    lu_byte kind;
} Upvaldesc;

// The variable is live from startpc up to, but not including, endpc.
typedef struct LocVar {
    TString* varname;
    int startpc;
    int endpc;
} LocVar;

// Absolute line for one instruction. lineinfo stores line differences in a signed byte, so entries
// like this are needed where a difference does not fit and as starting points for the summing.
typedef struct AbsLineInfo {
    int pc;
    int line;
} AbsLineInfo;

typedef struct Proto {
    CommonHeader;
    lu_byte numparams;
    lu_byte is_vararg;
    lu_byte maxstacksize;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int sizeabslineinfo;
    int linedefined;
    int lastlinedefined;
    TValue* k;
    Instruction* code;
    struct Proto** p;
    Upvaldesc* upvalues;
    ls_byte* lineinfo;
    AbsLineInfo* abslineinfo;
    LocVar* locvars;
    TString* source;
    GCObject* gclist;
    // The line marker's answer for the marking `markedlinesgen` (0: never
    // asked): null when no line of this function is marked, else one bit
    // per instruction, set for those on a marked line (from the state's
    // allocator, freed with the prototype).
    unsigned markedlinesgen;
    unsigned char* markedpcs;
} Proto;

// Functions
#define LUA_VLCL makevariant(LUA_TFUNCTION, 0)
// A plain C function pointer with no object behind it: its tag lacks the collectable bit and the
// pointer is in f, not gc.
#define LUA_VLCF makevariant(LUA_TFUNCTION, 1)
#define LUA_VCCL makevariant(LUA_TFUNCTION, 2)

#define ttisfunction(o) checktype(o, LUA_TFUNCTION)
// Masking with 0x1F drops the upper variant bit and the collectable bit, so variants 0 and 2, the
// Lua and C closures, both match. Variant 1, the bare C function, keeps bit 4 and does not.
#define ttisclosure(o) ((rawtt(o) & 0x1F) == LUA_VLCL)
#define ttisLclosure(o) checktag((o), ctb(LUA_VLCL))
#define ttislcf(o) checktag((o), LUA_VLCF)
#define ttisCclosure(o) checktag((o), ctb(LUA_VCCL))
#define isLfunction(o) ttisLclosure(o)
#define clvalue(o) gco2cl(val_(o).gc)
#define clLvalue(o) gco2lcl(val_(o).gc)
#define fvalue(o) (val_(o).f)
#define clCvalue(o) gco2ccl(val_(o).gc)
#define fvalueraw(v) ((v).f)

#define setclLvalue(L, obj, x)          \
    {                                   \
        TValue* io = (obj);             \
        LClosure* x_ = (x);             \
        val_(io).gc = obj2gco(x_);      \
        settt_(io, ctb(LUA_VLCL));      \
        (void)L;                        \
    }
#define setclLvalue2s(L, o, cl) setclLvalue(L, s2v(o), cl)
#define setfvalue(obj, x)           \
    {                               \
        TValue* io = (obj);         \
        val_(io).f = (x);           \
        settt_(io, LUA_VLCF);       \
    }
#define setclCvalue(L, obj, x)          \
    {                                   \
        TValue* io = (obj);             \
        CClosure* x_ = (x);             \
        val_(io).gc = obj2gco(x_);      \
        settt_(io, ctb(LUA_VCCL));      \
        (void)L;                        \
    }

typedef struct UpVal {
    CommonHeader;
    lu_byte tbc;
    // Where the variable lives now: a stack slot while the upvalue is open, its own u.value once
    // closed. Access through v works in both states. The links in open overlap value, so the
    // upvalue has to be unlinked before the value is copied in.
    TValue* v;
    union {
        struct {
            struct UpVal* next;
            struct UpVal** previous;
        } open;
        TValue value;
    } u;
} UpVal;

#define ClosureHeader \
    CommonHeader;     \
    lu_byte nupvalues; \
    GCObject* gclist

// Holds its upvalues by value, while LClosure holds pointers to UpVal records, which lets several
// Lua closures share one variable. Both arrays are declared with one element and sized by
// nupvalues when allocated.
typedef struct CClosure {
    ClosureHeader;
    lua_CFunction f;
    TValue upvalue[1];
} CClosure;

typedef struct LClosure {
    ClosureHeader;
    struct Proto* p;
    // p->code, kept here so that a call reaches the first instruction one
    // load sooner; set with p once the prototype is complete
    const Instruction* code;
    UpVal* upvals[1];
} LClosure;

// Both records start with ClosureHeader, so nupvalues and gclist can be read before knowing which
// kind it is.
typedef union Closure {
    CClosure c;
    LClosure l;
} Closure;

#define getproto(o) (clLvalue(o)->p)

// Tables
#define LUA_VTABLE makevariant(LUA_TTABLE, 0)
#define ttistable(o) checktag((o), ctb(LUA_VTABLE))
#define hvalue(o) gco2t(val_(o).gc)
#define sethvalue(L, obj, x)            \
    {                                   \
        TValue* io = (obj);             \
        Table* x_ = (x);                \
        val_(io).gc = obj2gco(x_);      \
        settt_(io, ctb(LUA_VTABLE));    \
        (void)L;                        \
    }
#define sethvalue2s(L, o, h) sethvalue(L, s2v(o), h)

// Hash node: value fields first so a node can be read as a TValue.
typedef union Node {
    struct NodeKey {
        Value value_;
        lu_byte tt_;
        // Tag of the key, kept apart from tt_, the tag of the value. With 8-byte values it and
        // next fall into the padding of i_val, so assigning a whole TValue to i_val could destroy
        // the key and the chain.
        lu_byte key_tt;
        // Distance in nodes, possibly negative, to the next node of the collision chain; 0 ends
        // it. Being relative, it does not depend on where the node array lies.
        int next;
        Value key_val;
    } u;
    TValue i_val;
} Node;

#define setnodekey(L, node, obj)         \
    {                                    \
        Node* n_ = (node);               \
        const TValue* io_ = (obj);       \
        n_->u.key_val = io_->value_;     \
        n_->u.key_tt = io_->tt_;         \
        (void)L;                         \
    }
#define getnodekey(L, obj, node)         \
    {                                    \
        TValue* io_ = (obj);             \
        const Node* n_ = (node);         \
        io_->value_ = n_->u.key_val;     \
        io_->tt_ = n_->u.key_tt;         \
        (void)L;                         \
    }

// Flag bit 7: alimit is a length hint, not the real array size.
#define BITRAS (1 << 7)
#define isrealasize(t) (!((t)->flags & BITRAS))
// Clears bit 7 and keeps the other flags: 0x85 becomes 0x05, and setnorealasize turns it back into
// 0x85.
#define setrealasize(t) ((t)->flags &= cast_byte(~BITRAS))
#define setnorealasize(t) ((t)->flags |= BITRAS)

// lsizenode is the base-2 logarithm of the node count, so the hash part is always a power of two:
// 5 means 32 nodes, and 0 still means one. Code that needs the true array size must check
// isrealasize before using alimit.
typedef struct Table {
    CommonHeader;
    lu_byte flags;
    lu_byte lsizenode;
    unsigned int alimit;
    TValue* array;
    Node* node;
    Node* lastfree;
    struct Table* metatable;
    GCObject* gclist;
} Table;

#define keytt(node) ((node)->u.key_tt)
#define keyval(node) ((node)->u.key_val)
#define keyisnil(node) (keytt(node) == LUA_TNIL)
#define keyisinteger(node) (keytt(node) == LUA_VNUMINT)
#define keyival(node) (keyval(node).i)
#define keyisshrstr(node) (keytt(node) == ctb(LUA_VSHRSTR))
#define keystrval(node) (gco2ts(keyval(node).gc))
#define setnilkey(node) (keytt(node) = LUA_TNIL)
#define keyiscollectable(n) (keytt(n) & BIT_ISCOLLECTABLE)
#define gckey(n) (keyval(n).gc)
// Yields NULL for keys that are not objects, and for dead keys too, since setdeadkey overwrites
// the tag and the collectable bit with it.
#define gckeyN(n) (keyiscollectable(n) ? gckey(n) : NULL)
// Changes only the tag. The old address stays in key_val, so a traversal can still find its place
// by comparing it, but it must not be dereferenced.
#define setdeadkey(node) (keytt(node) = LUA_TDEADKEY)
#define keyisdead(node) (keytt(node) == LUA_TDEADKEY)

// Remainder by masking, right only when size is a power of two: 77 with size 32 gives 77 & 31 =
// 13.
#define lmod(s, size) (cast_int((s) & ((size)-1)))
#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

#define UTF8BUFFSZ 8

// Conversions between GC objects and their records.
union GCUnion;
// Each conversion goes through union GCUnion, which is only declared here. Code that expands these
// macros needs its full definition. They don't check the tag; the caller must have done so.
#define cast_u(o) cast(union GCUnion*, (o))
#define gco2ts(o) (&((cast_u(o))->ts))
#define gco2u(o) (&((cast_u(o))->u))
#define gco2lcl(o) (&((cast_u(o))->cl.l))
#define gco2ccl(o) (&((cast_u(o))->cl.c))
#define gco2cl(o) (&((cast_u(o))->cl))
#define gco2t(o) (&((cast_u(o))->h))
#define gco2p(o) (&((cast_u(o))->p))
#define gco2th(o) (&((cast_u(o))->th))
#define gco2upv(o) (&((cast_u(o))->upv))
#define obj2gco(v) (&(cast_u(v)->gc))

// Number conversion helpers.
#define lua_numbertointeger(n, p) \
    ((n) >= (float)(LUA_MININTEGER) && (n) < -(float)(LUA_MININTEGER) && (*(p) = (lua_Integer)(n), 1))
#define l_floor(x) (floorf(x))
// Rounds toward minus infinity, not toward zero: -7 divided by 2 gives -4.
#define luai_numidiv(L, a, b) ((void)L, l_floor(luai_numdiv(L, a, b)))
#define luai_numdiv(L, a, b) ((a) / (b))
// Squares by multiplying, without a powf call. The operand a then appears twice, so it must be
// free of side effects.
#define luai_numpow(L, a, b) ((void)L, (b == 2) ? (a) * (a) : powf(a, b))
#define luai_numadd(L, a, b) ((a) + (b))
#define luai_numsub(L, a, b) ((a) - (b))
#define luai_nummul(L, a, b) ((a) * (b))
#define luai_numunm(L, a) (-(a))
#define luai_numeq(a, b) ((a) == (b))
#define luai_numlt(a, b) ((a) < (b))
#define luai_numle(a, b) ((a) <= (b))
#define luai_numgt(a, b) ((a) > (b))
#define luai_numge(a, b) ((a) >= (b))
// NaN is the only value not equal to itself. Compiler options that assume there are no NaNs would
// break this test.
#define luai_numisnan(a) (!luai_numeq((a), (a)))

// Does the operation on unsigned operands so overflow wraps: LUA_MAXINTEGER + 1 gives
// LUA_MININTEGER, where signed arithmetic would be undefined.
#define intop(op, v1, v2) l_castU2S(l_castS2U(v1) op l_castS2U(v2))

// Longest string kept as a short one. It must stay within 255, as shrlen is a single byte.
#define LUAI_MAXSHORTLEN 40

#endif
