// Binary chunks: the writer (standard header, version 0x54) and the
// loader, which also reads the older header (version 504 as a
// variable-length number) with its own constant tags. Chunks come from
// files and the network, so the loader checks every count and size as it
// reads, grows arrays only as far as the input really goes, and checks
// every instruction's operands against the function before it can run.
#include "internal.h"

#define LUAC_VERSION 0x54
#define LUAC_FORMAT 0
#define LUAC_DATA "\x19\x93\r\n\x1a\n"
#define LUAC_INT 0x5678
#define LUAC_NUM cast_num(370.5)

// Largest string the loader accepts (bytes).
#define MAXLOADSTRING ((size_t)0x7FFFFFFF)
// Elements read before an array grows: keeps what a short, lying input
// can make the loader allocate small.
#define LOADCHUNK 1024

// Constant tags of the two header versions.
#define TAG_NIL 0
#define TAG_FALSE 1
#define TAG_TRUE 17
#define TAG_INT 3
#define TAG_FLT 19
#define TAG_SHRSTR 4
#define TAG_LNGSTR 20
#define OLD_TAG_BOOL 1
#define OLD_TAG_INT 35
#define OLD_TAG_STR 36

namespace {

struct LoadState {
    lua_State* L;
    ZIO* Z;
    const char* name;
    int older;  // the chunk has the older header
    int depth;  // functions open around the one being read
};

}  // namespace

[[noreturn]] static void loaderror(LoadState* S, const char* why)
{
    luaO_pushfstring(S->L, "%s: bad binary format (%s)", S->name, why);
    luaD_throw(S->L, LUA_ERRSYNTAX);
}

static void loadBlock(LoadState* S, void* b, size_t size)
{
    if (luaZ_read(S->Z, b, size) != 0) loaderror(S, "truncated chunk");
}

static lu_byte loadByte(LoadState* S)
{
    int b = zgetc(S->Z);
    if (b == EOZ) loaderror(S, "truncated chunk");
    return cast_byte(b);
}

// A variable-length unsigned number, most significant group first.
static size_t loadUnsigned(LoadState* S, size_t limit)
{
    size_t x = 0;
    int b;
    limit >>= 7;
    do {
        b = loadByte(S);
        if (x >= limit) loaderror(S, "integer overflow");
        x = (x << 7) | (b & 0x7f);
    } while ((b & 0x80) == 0);
    return x;
}

static size_t loadSize(LoadState* S)
{
    return loadUnsigned(S, ~(size_t)0);
}

static int loadInt(LoadState* S)
{
    return cast_int(loadUnsigned(S, INT_MAX));
}

static uint32_t loadWord(LoadState* S)
{
    unsigned char b[4];
    loadBlock(S, b, 4);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

static lua_Integer loadInteger(LoadState* S)
{
    return l_castU2S(loadWord(S));
}

static lua_Number loadNumber(LoadState* S)
{
    uint32_t w = loadWord(S);
    lua_Number n;
    memcpy(&n, &w, sizeof(n));
    return n;
}

// A string, or NULL when absent. Long strings are read into a buffer that
// grows with the bytes that actually arrive, then made a string.
static TString* loadStringN(LoadState* S, Proto* p)
{
    lua_State* L = S->L;
    size_t size = loadSize(S);
    if (size == 0) return NULL;
    size--;
    if (size > MAXLOADSTRING) loaderror(S, "bad format for constant string");
    TString* ts;
    if (size <= LUAI_MAXSHORTLEN) {
        char buff[LUAI_MAXSHORTLEN];
        loadBlock(S, buff, size);
        ts = luaS_newlstr(L, buff, size);
    } else {
        Mbuffer b;
        luaZ_initbuffer(L, &b);
        size_t got = 0;
        struct Release {
            lua_State* L;
            Mbuffer* b;
            ~Release() { luaZ_freebuffer(L, b); }
        } release{L, &b};
        while (got < size) {
            size_t want = size - got;
            if (want > 65536) want = 65536;
            if (luaZ_sizebuffer(&b) < got + want) {
                size_t ns = luaZ_sizebuffer(&b) * 2;
                if (ns < got + want) ns = got + want;
                if (ns > size) ns = size;
                luaZ_resizebuffer(L, &b, ns);
            }
            loadBlock(S, luaZ_buffer(&b) + got, want);
            got += want;
        }
        ts = luaS_createlngstrobj(L, size);
        memcpy(getstr(ts), luaZ_buffer(&b), size);
    }
    luaC_objbarrier(L, p, ts);
    return ts;
}

static TString* loadString(LoadState* S, Proto* p)
{
    TString* st = loadStringN(S, p);
    if (st == NULL) loaderror(S, "bad format for constant string");
    return st;
}

// Grows a prototype array to hold at least need of its total elements,
// setting the new ones with init; the count field always matches what is
// allocated, so the collector can walk a half-read prototype.
template <typename T, typename Init>
static void growarray(LoadState* S, T*& v, int& size, int need, int total, Init init)
{
    if (need <= size) return;
    int ns = size * 2;
    if (ns < need) ns = need;
    if (ns < LOADCHUNK) ns = LOADCHUNK;
    if (ns > total) ns = total;
    v = luaM_reallocvector(S->L, v, size, ns, T);
    if (v == NULL && ns > 0) luaM_error(S->L);
    for (int i = size; i < ns; i++) init(v[i]);
    size = ns;
}

static void loadCode(LoadState* S, Proto* f)
{
    int n = loadInt(S);
    for (int i = 0; i < n; i += LOADCHUNK) {
        int m = (n - i < LOADCHUNK) ? n - i : LOADCHUNK;
        growarray(S, f->code, f->sizecode, i + m, n, [](Instruction& x) { x = 0; });
        for (int j = 0; j < m; j++) f->code[i + j] = loadWord(S);
    }
}

static void loadFunction(LoadState* S, Proto* f, TString* psource);

static void loadConstants(LoadState* S, Proto* f)
{
    int n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growarray(S, f->k, f->sizek, i + 1, n, [](TValue& o) { setnilvalue(&o); });
        TValue* o = &f->k[i];
        int t = loadByte(S);
        if (S->older) {
            switch (t) {
            case TAG_NIL: setnilvalue(o); break;
            case OLD_TAG_BOOL:
                if (loadByte(S))
                    setbtvalue(o);
                else
                    setbfvalue(o);
                break;
            case OLD_TAG_INT: setivalue(o, loadInteger(S)); break;
            case TAG_FLT: setfltvalue(o, loadNumber(S)); break;
            case TAG_LNGSTR:
            case OLD_TAG_STR: setsvalue2n(S->L, o, loadString(S, f)); break;
            default: setnilvalue(o); break;  // unknown tags read as nil
            }
        } else {
            switch (t) {
            case TAG_NIL: setnilvalue(o); break;
            case TAG_FALSE: setbfvalue(o); break;
            case TAG_TRUE: setbtvalue(o); break;
            case TAG_INT: setivalue(o, loadInteger(S)); break;
            case TAG_FLT: setfltvalue(o, loadNumber(S)); break;
            case TAG_SHRSTR:
            case TAG_LNGSTR: setsvalue2n(S->L, o, loadString(S, f)); break;
            default: setnilvalue(o); break;
            }
        }
    }
}

static void loadUpvalues(LoadState* S, Proto* f)
{
    int n = loadInt(S);
    if (n > MAXUPVAL) loaderror(S, "too many upvalues");
    growarray(S, f->upvalues, f->sizeupvalues, n, n, [](Upvaldesc& u) {
        u.name = NULL;
        u.instack = 0;
        u.idx = 0;
        u.kind = 0;
    });
    for (int i = 0; i < n; i++) {
        f->upvalues[i].instack = loadByte(S);
        f->upvalues[i].idx = loadByte(S);
        f->upvalues[i].kind = loadByte(S);
    }
}

static void loadProtos(LoadState* S, Proto* f)
{
    int n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growarray(S, f->p, f->sizep, i + 1, n, [](Proto*& p) { p = NULL; });
        f->p[i] = luaF_newproto(S->L);
        luaC_objbarrier(S->L, f, f->p[i]);
        // the reader and the check recurse per level; the compiler nests
        // no deeper than its own limit of C levels
        if (++S->depth > LUAI_MAXCCALLS) loaderror(S, "functions nested too deep");
        loadFunction(S, f->p[i], f->source);
        S->depth--;
    }
}

static void loadDebug(LoadState* S, Proto* f)
{
    int n = loadInt(S);
    for (int i = 0; i < n; i += LOADCHUNK) {
        int m = (n - i < LOADCHUNK) ? n - i : LOADCHUNK;
        growarray(S, f->lineinfo, f->sizelineinfo, i + m, n, [](ls_byte& x) { x = 0; });
        loadBlock(S, f->lineinfo + i, m);
    }
    n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growarray(S, f->abslineinfo, f->sizeabslineinfo, i + 1, n, [](AbsLineInfo& a) {
            a.pc = 0;
            a.line = 0;
        });
        f->abslineinfo[i].pc = loadInt(S);
        f->abslineinfo[i].line = loadInt(S);
    }
    n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growarray(S, f->locvars, f->sizelocvars, i + 1, n, [](LocVar& v) {
            v.varname = NULL;
            v.startpc = v.endpc = 0;
        });
        // messages and the debug interface name locals by these
        f->locvars[i].varname = loadStringN(S, f);
        if (f->locvars[i].varname == NULL) loaderror(S, "bad local variable");
        f->locvars[i].startpc = loadInt(S);
        f->locvars[i].endpc = loadInt(S);
    }
    n = loadInt(S);
    if (n != 0) n = f->sizeupvalues;  // names come for all upvalues or none
    for (int i = 0; i < n; i++) f->upvalues[i].name = loadStringN(S, f);
}

// ---------------------------------------------------------------------------
// Checking a loaded function. The machine trusts its code the way it trusts
// the compiler's, so whatever a chunk's bytes are, the check refuses any
// function in which an instruction could read or write outside its frame,
// its constants, its upvalues or its prototypes:
// - every register, constant, upvalue and prototype an instruction names
//   exists, and constants have the type the instruction takes for granted;
// - every jump and skip lands in the code, and instructions that read or
//   skip their neighbour (EXTRAARG, the jump after a test, the TFORLOOP
//   after a TFORCALL) have the right one;
// - an instruction that takes its values up to the stack top comes right
//   after one that leaves open results there, and nothing else reaches it;
// - VARARG only in a vararg function, whose VARARGPREP runs once, first;
// - to-be-closed variables are marked in rising register order above every
//   one still open, and none is open when the frame goes away unclosed;
// - a function that captures its registers or marks variables to be closed
//   closes them on every way out;
// - constructor sizes are bounded by the code that fills them.
// The work is linear in the code size.

namespace {

// Zeroed scratch memory of the checker, freed however the check ends.
struct Scratch {
    lua_State* L;
    void* p;
    size_t size;
    Scratch(lua_State* L, size_t n) : L(L), p(NULL), size(n)
    {
        if (n > 0) {
            p = luaM_malloc_(L, n, 0);
            if (p == NULL) luaM_error(L);
            memset(p, 0, n);
        }
    }
    ~Scratch()
    {
        if (p != NULL) luaM_free_(L, p, size);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

struct Checker {
    LoadState* S;
    const Proto* f;
    int n;

    [[noreturn]] void bad() { loaderror(S, "bad instruction"); }
    void reg(int r)
    {
        if (r < 0 || r >= f->maxstacksize) bad();
    }
    void regs(int first, int count)
    {
        if (count > 0) reg(first + count - 1);
        reg(first);
    }
    void konst(int k)
    {
        if (k < 0 || k >= f->sizek) bad();
    }
    void kstr(int k)
    {
        konst(k);
        if (!ttisshrstring(&f->k[k])) bad();
    }
    void knum(int k)
    {
        konst(k);
        if (!ttisnumber(&f->k[k])) bad();
    }
    void kint(int k)
    {
        konst(k);
        if (!ttisinteger(&f->k[k])) bad();
    }
    void upval(int u)
    {
        if (u < 0 || u >= f->sizeupvalues) bad();
    }
    void target(int pc)
    {
        if (pc < 0 || pc >= n) bad();
    }
    void rk(Instruction i)
    {
        if (GETARG_k(i))
            konst(GETARG_C(i));
        else
            reg(GETARG_C(i));
    }
    // The instruction at pc is followed by a jump (tests) that it may skip.
    void nextjump(int pc)
    {
        target(pc + 2);
        Instruction j = f->code[pc + 1];
        if (GET_OPCODE(j) != OP_JMP) bad();
    }
    // The instruction at pc is followed by an EXTRAARG that it reads or skips.
    void extraarg(int pc)
    {
        target(pc + 2);
        if (GET_OPCODE(f->code[pc + 1]) != OP_EXTRAARG) bad();
    }
};

// Where control can go after the instruction at pc (already checked):
// fills next with up to two instructions and returns how many.
int successors(const Proto* f, int pc, int next[2])
{
    Instruction i = f->code[pc];
    switch (GET_OPCODE(i)) {
    case OP_JMP: next[0] = pc + 1 + GETARG_sJ(i); return 1;
    case OP_EQ:
    case OP_LT:
    case OP_LE:
    case OP_EQK:
    case OP_EQI:
    case OP_LTI:
    case OP_LEI:
    case OP_GTI:
    case OP_GEI:
    case OP_TEST:
    case OP_TESTSET:
    case OP_ADDI:
    case OP_SHRI:
    case OP_SHLI:
    case OP_ADDK:
    case OP_SUBK:
    case OP_MULK:
    case OP_MODK:
    case OP_POWK:
    case OP_DIVK:
    case OP_IDIVK:
    case OP_BANDK:
    case OP_BORK:
    case OP_BXORK:
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_MOD:
    case OP_POW:
    case OP_DIV:
    case OP_IDIV:
    case OP_BAND:
    case OP_BOR:
    case OP_BXOR:
    case OP_SHL:
    case OP_SHR:
        next[0] = pc + 1;
        next[1] = pc + 2;
        return 2;
    case OP_LOADBOOL: next[0] = GETARG_C(i) ? pc + 2 : pc + 1; return 1;
    case OP_LFALSESKIP:
    case OP_LOADKX:
    case OP_NEWTABLE: next[0] = pc + 2; return 1;
    case OP_SETLIST: next[0] = GETARG_k(i) ? pc + 2 : pc + 1; return 1;
    case OP_FORPREP:
        next[0] = pc + 1;
        next[1] = pc + 2 + GETARG_Bx(i);
        return 2;
    case OP_FORLOOP:
    case OP_TFORLOOP:
        next[0] = pc + 1;
        next[1] = pc + 1 - GETARG_Bx(i);
        return 2;
    case OP_TFORPREP: next[0] = pc + 1 + GETARG_Bx(i); return 1;
    case OP_RETURN:
    case OP_RETURN0:
    case OP_RETURN1: return 0;
    default: next[0] = pc + 1; return 1;
    }
}

// Instructions that leave open results at the stack top, and those that
// take their values up to it.
bool producesopen(Instruction i)
{
    return isOT(i);
}
bool takesopen(Instruction i)
{
    return isIT(i) && GET_OPCODE(i) != OP_VARARGPREP;  // which counts its arguments by the top
}

}  // namespace

static int isarith(int op, int mmop)
{
    switch (mmop) {
    case OP_MMBIN: return op >= OP_ADD && op <= OP_SHR;
    case OP_MMBINI: return op == OP_ADDI || op == OP_SHRI || op == OP_SHLI;
    default: return op >= OP_ADDK && op <= OP_BXORK;
    }
}

static bool capturesregisters(const Proto* p)
{
    for (int i = 0; i < p->sizeupvalues; i++)
        if (p->upvalues[i].instack) return true;
    return false;
}

// The bits of word w of a set that stand for places x and above.
static inline uint64_t fromBit(int x, int w)
{
    if (w > x / 64) return ~(uint64_t)0;
    return ~(uint64_t)0 << (x % 64);
}

// Follows to-be-closed marks and open upvalues through the control flow.
// - A mark must lie above every mark that may still be open (the VM keeps
//   them as a list of rising stack levels and writes nodes between the last
//   one and the new one), and none may be open at a tail call, which leaves
//   the frame without closing them.
// - A call's function slot and everything above it belong to the callee
//   (or the C function) for the time of the call: no open upvalue, and no
//   mark, may point there, or the callee could overwrite the closure the VM
//   runs, or a C function's arguments while it holds pointers into them.
// The state at each instruction is the set of marked and of captured
// registers that may be open there. Sets only grow, so every instruction is
// visited at most once per register that ever gets a mark or an upvalue
// (255 at most), each visit a few word operations.
namespace {
struct FrameSets {
    int index[MAXARG_A + 2];  // the place of each tracked register in a set
    int below[MAXARG_A + 2];  // how many tracked registers lie below each one
    int count;
    int words;  // words of one set; a state is a set of marks, then one of upvalues
};
}  // namespace

static void checkframes(Checker& c)
{
    const Proto* f = c.f;
    int n = c.n;
    FrameSets fs;
    bool tracked[MAXARG_A + 2] = {false};
    for (int pc = 0; pc < n; pc++) {
        Instruction i = f->code[pc];
        switch (GET_OPCODE(i)) {
        case OP_TBC: tracked[GETARG_A(i)] = true; break;
        case OP_TFORPREP: tracked[GETARG_A(i) + 3] = true; break;
        case OP_CLOSURE: {
            const Proto* p = f->p[GETARG_Bx(i)];
            for (int u = 0; u < p->sizeupvalues; u++)
                if (p->upvalues[u].instack) tracked[p->upvalues[u].idx] = true;
            break;
        }
        default: break;
        }
    }
    fs.count = 0;
    for (int r = 0; r <= MAXARG_A + 1; r++) {
        fs.below[r] = fs.count;
        fs.index[r] = fs.count;
        if (tracked[r]) fs.count++;
    }
    if (fs.count == 0) return;
    fs.words = (fs.count + 63) / 64;
    int words = fs.words;
    int width = 2 * words;
    Scratch sets(c.S->L, sizeof(uint64_t) * (size_t)width * (size_t)n);
    Scratch flags(c.S->L, (size_t)n);  // 1 reached, 2 waiting
    Scratch queue(c.S->L, sizeof(int) * (size_t)n);
    uint64_t* set = static_cast<uint64_t*>(sets.p);
    lu_byte* flag = static_cast<lu_byte*>(flags.p);
    int* work = static_cast<int*>(queue.p);
    int top = 0;
    flag[0] = 3;
    work[top++] = 0;
    uint64_t out[2 * ((MAXARG_A + 2 + 63) / 64)];
    // whether a set holds a register at or above r
    auto any = [&](const uint64_t* part, int r) {
        int x = fs.below[r];
        for (int w = x / 64; w < words; w++)
            if (part[w] & fromBit(x, w)) return true;
        return false;
    };
    while (top > 0) {
        int pc = work[--top];
        flag[pc] &= ~2;
        Instruction i = f->code[pc];
        int op = GET_OPCODE(i);
        const uint64_t* in = set + (size_t)pc * width;
        memcpy(out, in, sizeof(uint64_t) * width);
        uint64_t* marks = out;
        uint64_t* ups = out + words;
        switch (op) {
        case OP_TBC:
        case OP_TFORPREP: {
            int r = op == OP_TBC ? GETARG_A(i) : GETARG_A(i) + 3;
            if (any(in, r)) c.bad();  // nothing open at or above the new mark
            int x = fs.index[r];
            marks[x / 64] |= (uint64_t)1 << (x % 64);
            break;
        }
        case OP_CLOSURE: {
            const Proto* p = f->p[GETARG_Bx(i)];
            for (int u = 0; u < p->sizeupvalues; u++) {
                if (!p->upvalues[u].instack) continue;
                int x = fs.index[p->upvalues[u].idx];
                ups[x / 64] |= (uint64_t)1 << (x % 64);
            }
            break;
        }
        case OP_CLOSE: {
            int x = fs.below[GETARG_A(i)];
            for (int w = x / 64; w < words; w++) {
                marks[w] &= ~fromBit(x, w);
                ups[w] &= ~fromBit(x, w);
            }
            break;
        }
        case OP_CALL:
        case OP_TFORCALL: {
            int slot = op == OP_CALL ? GETARG_A(i) : GETARG_A(i) + 4;
            if (any(in, slot) || any(in + words, slot)) c.bad();
            break;
        }
        case OP_TAILCALL:
            // closes the upvalues (with k, which captures require) but no marks
            for (int w = 0; w < words; w++)
                if (in[w]) c.bad();
            break;
        case OP_RETURN0:
        case OP_RETURN1:
        case OP_RETURN:
            if (op != OP_RETURN || !GETARG_k(i))
                for (int w = 0; w < width; w++)
                    if (in[w]) c.bad();
            break;
        default: break;
        }
        int next[2];
        int m = successors(f, pc, next);
        if (op == OP_TAILCALL) m = 0;  // the frame is gone
        for (int j = 0; j < m; j++) {
            int s = next[j];
            uint64_t* to = set + (size_t)s * width;
            bool grew = !(flag[s] & 1);
            for (int w = 0; w < width; w++) {
                if ((to[w] | out[w]) != to[w]) grew = true;
                to[w] |= out[w];
            }
            flag[s] |= 1;
            if (grew && !(flag[s] & 2)) {
                flag[s] |= 2;
                work[top++] = s;
            }
        }
    }
}

static void checkFunction(LoadState* S, const Proto* f, const Proto* parent, int nparentups)
{
    Checker c{S, f, f->sizecode};
    if (f->numparams > f->maxstacksize) c.bad();
    if (f->sizelineinfo != 0 && f->sizelineinfo != f->sizecode) loaderror(S, "bad line information");
    for (int i = 0; i < f->sizeabslineinfo; i++) {
        int pc = f->abslineinfo[i].pc;
        if (pc < 0 || pc >= f->sizecode || (i > 0 && pc <= f->abslineinfo[i - 1].pc))
            loaderror(S, "bad line information");
    }
    // upvalue descriptions against the enclosing function
    for (int i = 0; i < f->sizeupvalues; i++) {
        const Upvaldesc* u = &f->upvalues[i];
        if (parent == NULL) break;  // the main function's upvalues are made fresh
        if (u->instack) {
            if (u->idx >= parent->maxstacksize) c.bad();
        } else if (u->idx >= nparentups)
            c.bad();
    }
    if (c.n == 0) c.bad();
    {
        OpCode last = GET_OPCODE(f->code[c.n - 1]);
        if (last != OP_RETURN && last != OP_RETURN0 && last != OP_RETURN1 && last != OP_JMP) c.bad();
    }
    if (f->is_vararg) {
        if (GET_OPCODE(f->code[0]) != OP_VARARGPREP) c.bad();
    }
    // instructions reached other than by falling through from the previous one
    Scratch landedmem(S->L, (size_t)c.n);
    lu_byte* landed = static_cast<lu_byte*>(landedmem.p);
    bool marks = false;     // the function marks variables to be closed
    bool captures = false;  // it makes closures over its registers
    for (int pc = 0; pc < c.n; pc++) {
        Instruction i = f->code[pc];
        int op = GET_OPCODE(i);
        int a = GETARG_A(i);
        int b = GETARG_B(i);
        int cc = GETARG_C(i);
        switch (op) {
        case OP_MOVE:
            c.reg(a);
            c.reg(b);
            break;
        case OP_LOADI:
        case OP_LOADF:
        case OP_LOADFALSE:
        case OP_LOADTRUE: c.reg(a); break;
        case OP_LOADBOOL:
            c.reg(a);
            if (cc) c.target(pc + 2);
            break;
        case OP_LFALSESKIP:
            c.reg(a);
            c.target(pc + 2);
            break;
        case OP_LOADK:
            c.reg(a);
            c.konst(GETARG_Bx(i));
            break;
        case OP_LOADKX:
            c.reg(a);
            c.extraarg(pc);
            c.konst(GETARG_Ax(f->code[pc + 1]));
            break;
        case OP_LOADNIL: c.regs(a, b + 1); break;
        case OP_GETUPVAL:
        case OP_SETUPVAL:
            c.reg(a);
            c.upval(b);
            break;
        case OP_GETTABUP:
            c.reg(a);
            c.upval(b);
            c.kstr(cc);
            break;
        case OP_GETTABLE:
            c.reg(a);
            c.reg(b);
            c.reg(cc);
            break;
        case OP_GETI:
            c.reg(a);
            c.reg(b);
            break;
        case OP_GETFIELD:
            c.reg(a);
            c.reg(b);
            c.kstr(cc);
            break;
        case OP_SETTABUP:
            c.upval(a);
            c.kstr(b);
            c.rk(i);
            break;
        case OP_SETTABLE:
            c.reg(a);
            c.reg(b);
            c.rk(i);
            break;
        case OP_SETI:
            c.reg(a);
            c.rk(i);
            break;
        case OP_SETFIELD:
            c.reg(a);
            c.kstr(b);
            c.rk(i);
            break;
        case OP_NEWTABLE:
            c.reg(a);
            c.extraarg(pc);  // always skipped; holds the high part of the array size
            if (b > 31) c.bad();  // a hash size of 2^(B-1) must fit an int
            {
                // Sizes are hints for a constructor whose items each take
                // at least one instruction: bound them by the code, so that
                // a few bytes cannot ask for gigabytes.
                uint64_t asize = (uint64_t)cc;
                if (GETARG_k(i)) asize += (uint64_t)GETARG_Ax(f->code[pc + 1]) * (MAXARG_C + 1);
                uint64_t hsize = b > 0 ? (uint64_t)1 << (b - 1) : 0;
                if (asize > (uint64_t)c.n || hsize > 2 * (uint64_t)c.n) c.bad();
            }
            break;
        case OP_SELF:
            c.regs(a, 2);
            c.reg(b);
            c.rk(i);
            break;
        case OP_ADDI:
        case OP_SHRI:
        case OP_SHLI:
        case OP_UNM:
        case OP_BNOT:
        case OP_NOT:
        case OP_LEN:
            c.reg(a);
            c.reg(b);
            if (op == OP_ADDI || op == OP_SHRI || op == OP_SHLI) c.target(pc + 2);  // skips its MMBINI
            break;
        case OP_ADDK:
        case OP_SUBK:
        case OP_MULK:
        case OP_MODK:
        case OP_POWK:
        case OP_DIVK:
        case OP_IDIVK:
        case OP_BANDK:
        case OP_BORK:
        case OP_BXORK:
            c.reg(a);
            c.reg(b);
            // the bitwise forms read the constant as an integer, the others as a number
            if (op >= OP_BANDK)
                c.kint(cc);
            else
                c.knum(cc);
            c.target(pc + 2);
            break;
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_MOD:
        case OP_POW:
        case OP_DIV:
        case OP_IDIV:
        case OP_BAND:
        case OP_BOR:
        case OP_BXOR:
        case OP_SHL:
        case OP_SHR:
            c.reg(a);
            c.reg(b);
            c.reg(cc);
            c.target(pc + 2);
            break;
        case OP_MMBIN:
        case OP_MMBINI:
        case OP_MMBINK: {
            // the result goes to the previous instruction's target
            if (pc == 0 || !isarith(GET_OPCODE(f->code[pc - 1]), op)) c.bad();
            c.reg(a);
            if (op == OP_MMBIN) c.reg(b);
            if (op == OP_MMBINK) c.konst(b);
            if (cc < TM_INDEX || cc >= TM_N) c.bad();
            break;
        }
        case OP_CONCAT:
            if (b < 2) c.bad();
            c.regs(a, b);
            break;
        case OP_CLOSE:
            if (a > f->maxstacksize) c.bad();  // a level: may be the frame's end
            break;
        case OP_TBC:
            c.reg(a);
            marks = true;
            break;
        case OP_JMP: c.target(pc + 1 + GETARG_sJ(i)); break;
        case OP_EQ:
        case OP_LT:
        case OP_LE:
            c.reg(a);
            c.reg(b);
            c.nextjump(pc);
            break;
        case OP_EQK:
            c.reg(a);
            c.konst(b);
            c.nextjump(pc);
            break;
        case OP_EQI:
        case OP_LTI:
        case OP_LEI:
        case OP_GTI:
        case OP_GEI:
        case OP_TEST:
            c.reg(a);
            c.nextjump(pc);
            break;
        case OP_TESTSET:
            c.reg(a);
            c.reg(b);
            c.nextjump(pc);
            break;
        case OP_CALL:
        case OP_TAILCALL:
            c.reg(a);
            if (b > 0) c.regs(a, b);
            if (op == OP_CALL && cc > 1) c.regs(a, cc - 1);
            if (op == OP_TAILCALL) {
                if (f->is_vararg ? (cc != 0 && cc != f->numparams + 1) : cc != 0) c.bad();
                c.target(pc + 1);  // the RETURN that takes its results
            }
            break;
        case OP_RETURN:
            if (b > 1) c.regs(a, b - 1);
            if (a > f->maxstacksize) c.bad();
            if (f->is_vararg ? (cc != 0 && cc != f->numparams + 1) : cc != 0) c.bad();
            break;
        case OP_RETURN0:
        case OP_RETURN1:
            // these leave the frame where it is: a vararg function, whose
            // frame moved above its arguments, returns with RETURN
            if (f->is_vararg) c.bad();
            if (op == OP_RETURN1) c.reg(a);
            break;
        case OP_FORLOOP:
            c.regs(a, 4);
            c.target(pc + 1 - GETARG_Bx(i));
            break;
        case OP_FORPREP:
            c.regs(a, 4);
            c.target(pc + 2 + GETARG_Bx(i));
            break;
        case OP_TFORPREP: {
            // jumps straight into the TFORCALL and TFORLOOP pair, and marks
            // its fourth register to be closed
            c.regs(a, 4);
            int call = pc + 1 + GETARG_Bx(i);
            c.target(call + 1);
            if (GET_OPCODE(f->code[call]) != OP_TFORCALL || GET_OPCODE(f->code[call + 1]) != OP_TFORLOOP) c.bad();
            if (GETARG_A(f->code[call]) != a) c.bad();
            marks = true;
            break;
        }
        case OP_TFORCALL: {
            // runs on into the TFORLOOP with its own registers
            c.regs(a, 7);
            c.regs(a + 4, cc);
            c.target(pc + 1);
            if (GET_OPCODE(f->code[pc + 1]) != OP_TFORLOOP || GETARG_A(f->code[pc + 1]) != a) c.bad();
            break;
        }
        case OP_TFORLOOP:
            c.regs(a, 5);
            c.target(pc + 1 - GETARG_Bx(i));
            break;
        case OP_SETLIST:
            c.reg(a);
            if (b > 0) c.regs(a, b + 1);
            {
                // the index of the first item, bounded as the constructor's size
                uint64_t first = (uint64_t)cc;
                if (GETARG_k(i)) {
                    c.extraarg(pc);
                    first += (uint64_t)GETARG_Ax(f->code[pc + 1]) * (MAXARG_C + 1);
                }
                if (first > (uint64_t)c.n) c.bad();
            }
            break;
        case OP_CLOSURE:
            c.reg(a);
            if (GETARG_Bx(i) >= f->sizep) c.bad();
            if (capturesregisters(f->p[GETARG_Bx(i)])) captures = true;
            break;
        case OP_VARARG:
            // the extra arguments exist only below a vararg function's frame
            if (!f->is_vararg) c.bad();
            c.reg(a);
            if (cc > 1) c.regs(a, cc - 1);
            break;
        case OP_VARARGPREP:
            if (pc != 0 || !f->is_vararg || a != f->numparams) c.bad();
            break;
        default: break;  // EXTRAARG and the codes without an opcode do nothing
        }
        int next[2];
        int m = successors(f, pc, next);
        for (int j = 0; j < m; j++)
            if (next[j] != pc + 1) landed[next[j]] = 1;
    }
    // VARARGPREP moves the frame above the arguments: it runs once, first
    if (f->is_vararg && landed[0]) c.bad();
    for (int pc = 0; pc < c.n; pc++) {
        Instruction i = f->code[pc];
        int op = GET_OPCODE(i);
        // Open results: the producer's results run from its A to the top,
        // and the next instruction takes them; it must start at or below
        // them (a call needs its function below the top, so strictly).
        if (producesopen(i) && !takesopen(f->code[pc + 1])) c.bad();
        if (takesopen(i)) {
            if (pc == 0 || landed[pc] || !producesopen(f->code[pc - 1])) c.bad();
            int from = GETARG_A(f->code[pc - 1]);
            if (op == OP_RETURN ? GETARG_A(i) > from : GETARG_A(i) >= from) c.bad();
        }
        // Leaving the frame: with captured registers or marked variables,
        // every return closes them.
        if (marks || captures) {
            if (op == OP_RETURN0 || op == OP_RETURN1) c.bad();
            if ((op == OP_RETURN || op == OP_TAILCALL) && !GETARG_k(i)) c.bad();
        }
    }
    if (marks || captures) checkframes(c);
    for (int i = 0; i < f->sizep; i++) checkFunction(S, f->p[i], f, f->sizeupvalues);
}

static void loadFunction(LoadState* S, Proto* f, TString* psource)
{
    f->source = loadStringN(S, f);
    if (f->source == NULL) f->source = psource;  // the enclosing function's
    f->linedefined = loadInt(S);
    f->lastlinedefined = loadInt(S);
    f->numparams = loadByte(S);
    f->is_vararg = loadByte(S);
    f->maxstacksize = loadByte(S);
    loadCode(S, f);
    loadConstants(S, f);
    loadUpvalues(S, f);
    loadProtos(S, f);
    loadDebug(S, f);
}

static void checkliteral(LoadState* S, const char* s, const char* msg)
{
    char buff[sizeof(LUA_SIGNATURE) + sizeof(LUAC_DATA)];
    size_t len = strlen(s);
    loadBlock(S, buff, len);
    if (memcmp(s, buff, len) != 0) loaderror(S, msg);
}

static void fchecksize(LoadState* S, size_t size, const char* tname)
{
    if (loadByte(S) != size) loaderror(S, luaO_pushfstring(S->L, "%s size mismatch", tname));
}

static void checkHeader(LoadState* S)
{
    checkliteral(S, &LUA_SIGNATURE[1], "not a binary chunk");  // the escape was read already
    int v = loadByte(S);
    if (v == LUAC_VERSION)
        S->older = 0;
    else if (v == 0x03) {
        if (loadByte(S) != 0xF8) loaderror(S, "version mismatch");
        S->older = 1;
    } else
        loaderror(S, "version mismatch");
    if (loadByte(S) != LUAC_FORMAT) loaderror(S, "format mismatch");
    checkliteral(S, LUAC_DATA, "corrupted chunk");
    fchecksize(S, sizeof(Instruction), "Instruction");
    fchecksize(S, sizeof(lua_Integer), "lua_Integer");
    fchecksize(S, sizeof(lua_Number), "lua_Number");
    if (loadInteger(S) != LUAC_INT) loaderror(S, "integer format mismatch");
    if (loadNumber(S) != LUAC_NUM) loaderror(S, "float format mismatch");
}

LClosure* luaU_undump(lua_State* L, ZIO* Z, const char* name)
{
    LoadState S;
    if (*name == '@' || *name == '=')
        S.name = name + 1;
    else if (*name == LUA_SIGNATURE[0])
        S.name = "binary string";
    else
        S.name = name;
    S.L = L;
    S.Z = Z;
    S.older = 0;
    S.depth = 0;
    checkHeader(&S);
    int nups = loadByte(&S);
    LClosure* cl = luaF_newLclosure(L, nups);
    setclLvalue2s(L, L->top, cl);  // anchored while it is read
    luaD_inctop(L);
    cl->p = luaF_newproto(L);
    luaC_objbarrier(L, cl, cl->p);
    loadFunction(&S, cl->p, NULL);
    if (cl->p->sizeupvalues != nups) loaderror(&S, "bad upvalue count");
    checkFunction(&S, cl->p, NULL, 0);
    cl->code = cl->p->code;
    return cl;
}

// ---------------------------------------------------------------------------
// Writing

namespace {
struct DumpState {
    lua_State* L;
    lua_Writer writer;
    void* data;
    int strip;
    int status;
};
}  // namespace

static void dumpBlock(DumpState* D, const void* b, size_t size)
{
    if (D->status == 0 && size > 0) {
        LuaUnlock unlocked;  // the writer may take its time
        D->status = (*D->writer)(D->L, b, size, D->data);
    }
}

static void dumpByte(DumpState* D, int y)
{
    lu_byte x = cast_byte(y);
    dumpBlock(D, &x, 1);
}

static void dumpSize(DumpState* D, size_t x)
{
    lu_byte buff[(sizeof(size_t) * CHAR_BIT + 6) / 7];
    int n = 0;
    do {
        buff[sizeof(buff) - (++n)] = x & 0x7f;
        x >>= 7;
    } while (x != 0);
    buff[sizeof(buff) - 1] |= 0x80;  // the last byte
    dumpBlock(D, buff + sizeof(buff) - n, n);
}

static void dumpInt(DumpState* D, int x)
{
    dumpSize(D, cast_sizet(x));
}

static void dumpWord(DumpState* D, uint32_t w)
{
    unsigned char b[4] = {(unsigned char)(w & 0xff), (unsigned char)((w >> 8) & 0xff),
                          (unsigned char)((w >> 16) & 0xff), (unsigned char)((w >> 24) & 0xff)};
    dumpBlock(D, b, 4);
}

static void dumpNumber(DumpState* D, lua_Number n)
{
    uint32_t w;
    memcpy(&w, &n, sizeof(w));
    dumpWord(D, w);
}

static void dumpString(DumpState* D, const TString* s)
{
    if (s == NULL)
        dumpSize(D, 0);
    else {
        size_t size = tsslen(s);
        dumpSize(D, size + 1);
        dumpBlock(D, getstr(s), size);
    }
}

static void dumpFunction(DumpState* D, const Proto* f, TString* psource);

static void dumpConstants(DumpState* D, const Proto* f)
{
    int n = f->sizek;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) {
        const TValue* o = &f->k[i];
        int tt = ttypetag(o);
        dumpByte(D, tt);
        switch (tt) {
        case LUA_VNUMFLT: dumpNumber(D, fltvalue(o)); break;
        case LUA_VNUMINT: dumpWord(D, l_castS2U(ivalue(o))); break;
        case LUA_VSHRSTR:
        case LUA_VLNGSTR: dumpString(D, tsvalue(o)); break;
        default: break;
        }
    }
}

static void dumpDebug(DumpState* D, const Proto* f)
{
    int n = (D->strip) ? 0 : f->sizelineinfo;
    dumpInt(D, n);
    dumpBlock(D, f->lineinfo, cast_sizet(n));
    n = (D->strip) ? 0 : f->sizeabslineinfo;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) {
        dumpInt(D, f->abslineinfo[i].pc);
        dumpInt(D, f->abslineinfo[i].line);
    }
    n = (D->strip) ? 0 : f->sizelocvars;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) {
        dumpString(D, f->locvars[i].varname);
        dumpInt(D, f->locvars[i].startpc);
        dumpInt(D, f->locvars[i].endpc);
    }
    n = (D->strip) ? 0 : f->sizeupvalues;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) dumpString(D, f->upvalues[i].name);
}

static void dumpFunction(DumpState* D, const Proto* f, TString* psource)
{
    if (D->strip || f->source == psource)
        dumpString(D, NULL);  // same as the enclosing function's
    else
        dumpString(D, f->source);
    dumpInt(D, f->linedefined);
    dumpInt(D, f->lastlinedefined);
    dumpByte(D, f->numparams);
    dumpByte(D, f->is_vararg);
    dumpByte(D, f->maxstacksize);
    dumpInt(D, f->sizecode);
    for (int i = 0; i < f->sizecode; i++) dumpWord(D, f->code[i]);
    dumpConstants(D, f);
    dumpInt(D, f->sizeupvalues);
    for (int i = 0; i < f->sizeupvalues; i++) {
        dumpByte(D, f->upvalues[i].instack);
        dumpByte(D, f->upvalues[i].idx);
        dumpByte(D, f->upvalues[i].kind);
    }
    dumpInt(D, f->sizep);
    for (int i = 0; i < f->sizep; i++) dumpFunction(D, f->p[i], f->source);
    dumpDebug(D, f);
}

static void dumpHeader(DumpState* D)
{
    dumpBlock(D, LUA_SIGNATURE, sizeof(LUA_SIGNATURE) - 1);
    dumpByte(D, LUAC_VERSION);
    dumpByte(D, LUAC_FORMAT);
    dumpBlock(D, LUAC_DATA, sizeof(LUAC_DATA) - 1);
    dumpByte(D, sizeof(Instruction));
    dumpByte(D, sizeof(lua_Integer));
    dumpByte(D, sizeof(lua_Number));
    dumpWord(D, LUAC_INT);
    dumpNumber(D, LUAC_NUM);
}

int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip)
{
    DumpState D;
    D.L = L;
    D.writer = w;
    D.data = data;
    D.strip = strip;
    D.status = 0;
    dumpHeader(&D);
    dumpByte(&D, f->sizeupvalues);
    dumpFunction(&D, f, NULL);
    return D.status;
}
