// The code generator: turns the parser's expression descriptions into
// instructions of this build's numbering, allocates registers, folds
// constants, keeps the constant table and patches jump lists.
#include <float.h>
#include <stdlib.h>

#include "parser.h"

// Registers usable by a function (one short of the A field's range, so
// NO_REG stays free).
#define MAXREGS 255

// t lists the jumps taken when the expression is true and f those taken when it is false. Without
// pending jumps both are NO_JUMP and so equal; two lists that hold jumps differ, as a jump is in
// one list at a time.
#define hasjumps(e) ((e)->t != (e)->f)

static int codesJ(FuncState* fs, OpCode o, int sj, int k);

void luaK_semerror(LexState* ls, const char* msg)
{
    ls->t.token = 0;  // no "near <token>" for semantic errors
    luaX_syntaxerror(ls, msg);
}

// Numeric value of a constant expression without jumps.
static int tonumeral(const expdesc* e, TValue* v)
{
    // Pending jumps mean that the value may come from another path, so such an expression is not a
    // constant. v may be NULL when the caller just asks whether e is a numeral.
    if (hasjumps(e)) return 0;
    switch (e->k) {
    case VKINT:
        if (v) setivalue(v, e->u.ival);
        return 1;
    case VKFLT:
        if (v) setfltvalue(v, e->u.nval);
        return 1;
    default: return 0;
    }
}

static TValue* const2val(FuncState* fs, const expdesc* e)
{
    // For a VCONST, u.info indexes the parser's actvar array, where the value of the compile-time
    // constant is kept.
    return &fs->ls->dyd->actvar.arr[e->u.info].k;
}

int luaK_exp2const(FuncState* fs, const expdesc* e, TValue* v)
{
    // Emits no code. On a 0 result the caller must treat e as a run-time expression and not read
    // v.
    if (hasjumps(e)) return 0;
    switch (e->k) {
    case VFALSE: setbfvalue(v); return 1;
    case VTRUE: setbtvalue(v); return 1;
    case VNIL: setnilvalue(v); return 1;
    case VKSTR: setsvalue(fs->ls->L, v, e->u.strval); return 1;
    case VCONST: setobj(fs->ls->L, v, const2val(fs, e)); return 1;
    default: return tonumeral(e, v);
    }
}

// The previous instruction, when no jump can land between it and the next
// one; otherwise an instruction that matches no optimisation.
static Instruction* previousinstruction(FuncState* fs)
{
    static const Instruction invalidinstruction = ~(Instruction)0;
    // luaK_getlabel sets lasttarget to pc where a jump may land. Changing the instruction before
    // such a label would affect just the path that falls through, so equality blocks the merge.
    if (fs->pc > fs->lasttarget) return &fs->f->code[fs->pc - 1];
    // The cast drops const, so callers may write through the result only after its opcode has
    // matched the one they look for.
    return cast(Instruction*, &invalidinstruction);
}

void luaK_nil(FuncState* fs, int from, int n)
{
    int l = from + n - 1;
    Instruction* previous = previousinstruction(fs);
    if (GET_OPCODE(*previous) == OP_LOADNIL) {
        // extend the previous LOADNIL when the ranges touch or overlap
        int pfrom = GETARG_A(*previous);
        int pl = pfrom + GETARG_B(*previous);
        // If the previous LOADNIL covers registers 2 to 4 (A 2, B 2) and this call asks for 5 and
        // 6, then 5 <= 4 + 1 holds and the instruction becomes A 2, B 4.
        if ((pfrom <= from && from <= pl + 1) || (from <= pfrom && pfrom <= l + 1)) {
            if (pfrom < from) from = pfrom;
            if (pl > l) l = pl;
            SETARG_A(*previous, from);
            SETARG_B(*previous, l - from);
            return;
        }
    }
    // B counts the registers after the first one, hence n - 1.
    luaK_codeABC(fs, OP_LOADNIL, from, n - 1, 0);
}

// Jump lists are chained through the sJ fields of the jumps themselves.
static int getjump(FuncState* fs, int pc)
{
    int offset = GETARG_sJ(fs->f->code[pc]);
    if (offset == NO_JUMP) return NO_JUMP;  // end of list
    // Offsets count from the instruction after the jump: a jump at 10 with offset 4 leads to 15.
    return (pc + 1) + offset;
}

static void fixjump(FuncState* fs, int pc, int dest)
{
    Instruction* jmp = &fs->f->code[pc];
    int offset = dest - (pc + 1);
    // sJ is stored with the bias OFFSET_sJ, which gives this range. A longer jump has no encoding,
    // so it ends the compilation with an error instead of being cut short.
    if (!(-OFFSET_sJ <= offset && offset <= MAXARG_sJ - OFFSET_sJ))
        luaX_syntaxerror(fs->ls, "control structure too long");
    SETARG_sJ(*jmp, offset);
}

void luaK_concat(FuncState* fs, int* l1, int l2)
{
    if (l2 == NO_JUMP) return;
    if (*l1 == NO_JUMP) {
        *l1 = l2;
        return;
    }
    // Walks to the last jump of the first list and makes it lead to l2, so the head in *l1 stays
    // the same. The two lists must not share jumps, or the chain would become a cycle.
    int list = *l1;
    int next;
    while ((next = getjump(fs, list)) != NO_JUMP) list = next;
    fixjump(fs, list, l2);
}

int luaK_jump(FuncState* fs)
{
    // The new jump is a list of one: its own offset is the end mark until luaK_concat links it or
    // a patch gives it a target.
    return codesJ(fs, OP_JMP, NO_JUMP, 0);
}

void luaK_ret(FuncState* fs, int first, int nret)
{
    OpCode op;
    // The short forms keep the same A and B layout as OP_RETURN, so luaK_finish can switch them
    // back by changing the opcode. An nret of LUA_MULTRET (-1) gives B 0, an open number of
    // values.
    switch (nret) {
    case 0: op = OP_RETURN0; break;
    case 1: op = OP_RETURN1; break;
    default: op = OP_RETURN; break;
    }
    luaK_codeABC(fs, op, first, nret + 1, 0);
}

static int condjump(FuncState* fs, OpCode op, int A, int B, int C, int k)
{
    luaK_codeABCk(fs, op, A, B, C, k);
    // The jump must directly follow its test, since getjumpcontrol finds the test by looking one
    // instruction back. The result is the position of the jump, not of the test.
    return luaK_jump(fs);
}

int luaK_getlabel(FuncState* fs)
{
    // Call this at the point where a jump is going to land, before the target instruction is
    // emitted, so that previousinstruction sees the barrier.
    fs->lasttarget = fs->pc;
    return fs->pc;
}

// The instruction that controls a jump: the test before it, when there is one.
static Instruction* getjumpcontrol(FuncState* fs, int pc)
{
    Instruction* pi = &fs->f->code[pc];
    // The bound on pc covers a jump that is the very first instruction and has nothing before it.
    if (pc >= 1 && testTMode(GET_OPCODE(*(pi - 1)))) return pi - 1;
    return pi;
}

// Fixes the destination register of a TESTSET, or turns it into a TEST when
// the value is not needed. Returns 0 when the jump is not a TESTSET.
static int patchtestreg(FuncState* fs, int node, int reg)
{
    Instruction* i = getjumpcontrol(fs, node);
    if (GET_OPCODE(*i) != OP_TESTSET) return 0;
    // A TESTSET copies register B into A when its jump is taken. If no register is wanted, or the
    // value already sits in the wanted one, the copy is pointless and a TEST with the same k does
    // the job.
    if (reg != NO_REG && reg != GETARG_B(*i))
        SETARG_A(*i, reg);
    else
        *i = CREATE_ABCk(OP_TEST, GETARG_B(*i), 0, 0, GETARG_k(*i));
    return 1;
}

static void removevalues(FuncState* fs, int list)
{
    for (; list != NO_JUMP; list = getjump(fs, list)) patchtestreg(fs, list, NO_REG);
}

static void patchlistaux(FuncState* fs, int list, int vtarget, int reg, int dtarget)
{
    while (list != NO_JUMP) {
        // Read before fixjump, which overwrites the offset that links the list. Jumps whose
        // TESTSET delivers a value go to vtarget; the others go to dtarget, where a value can be
        // loaded.
        int next = getjump(fs, list);
        if (patchtestreg(fs, list, reg))
            fixjump(fs, list, vtarget);
        else
            fixjump(fs, list, dtarget);
        list = next;
    }
}

void luaK_patchlist(FuncState* fs, int list, int target)
{
    // NO_REG drops the values carried by TESTSETs, so both kinds of jump can share one target.
    patchlistaux(fs, list, target, NO_REG, target);
}

void luaK_patchtohere(FuncState* fs, int list)
{
    int hr = luaK_getlabel(fs);
    luaK_patchlist(fs, list, hr);
}

// Line information: one signed byte per instruction, with absolute entries
// where the difference does not fit or too many relative ones piled up.
#define LIMLINEDIFF 0x80

static void savelineinfo(FuncState* fs, Proto* f, int line)
{
    int linedif = line - fs->previousline;
    // luaK_code has already advanced fs->pc, so the line belongs to the instruction before it.
    int pc = fs->pc - 1;
    if (abs(linedif) >= LIMLINEDIFF || fs->iwthabs++ >= MAXIWTHABS) {
        luaM_growvector(fs->ls->L, f->abslineinfo, fs->nabslineinfo, f->sizeabslineinfo, AbsLineInfo,
                        MAX_INT, "lines");
        f->abslineinfo[fs->nabslineinfo].pc = pc;
        f->abslineinfo[fs->nabslineinfo++].line = line;
        linedif = ABSLINEINFO;
        fs->iwthabs = 1;
    }
    luaM_growvector(fs->ls->L, f->lineinfo, pc, f->sizelineinfo, ls_byte, MAX_INT, "opcodes");
    f->lineinfo[pc] = cast(ls_byte, linedif);
    fs->previousline = line;
}

static void removelastlineinfo(FuncState* fs)
{
    Proto* f = fs->f;
    int pc = fs->pc - 1;
    if (f->lineinfo[pc] != ABSLINEINFO) {
        // Undoes savelineinfo exactly: the difference is still in the byte, so the former line can
        // be recovered.
        fs->previousline -= f->lineinfo[pc];
        fs->iwthabs--;
    } else {
        // An absolute entry does not tell which line came before it, so previousline cannot be
        // restored. The next entry has to be absolute, as that form does not depend on
        // previousline.
        fs->nabslineinfo--;
        fs->iwthabs = MAXIWTHABS + 1;  // force an absolute entry next time
    }
}

static void removelastinstruction(FuncState* fs)
{
    // The line entry goes first, because it is found through the pc that the next step lowers.
    removelastlineinfo(fs);
    fs->pc--;
}

int luaK_code(FuncState* fs, Instruction i)
{
    Proto* f = fs->f;
    luaM_growvector(fs->ls->L, f->code, fs->pc, f->sizecode, Instruction, MAX_INT, "opcodes");
    f->code[fs->pc++] = i;
    // lastline is the line of the last token consumed. For an operator that can be the line of its
    // operand, so operator code calls luaK_fixline afterwards.
    savelineinfo(fs, f, fs->ls->lastline);
    return fs->pc - 1;
}

int luaK_codeABCk(FuncState* fs, OpCode o, int a, int b, int c, int k)
{
    return luaK_code(fs, CREATE_ABCk(o, a, b, c, k));
}

int luaK_codeABx(FuncState* fs, OpCode o, int a, unsigned int bc)
{
    return luaK_code(fs, CREATE_ABx(o, a, bc));
}

int luaK_codeAsBx(FuncState* fs, OpCode o, int a, int bc)
{
    // The signed operand is stored with a bias and not checked here; luaK_int and luaK_float test
    // it with fitsBx first.
    unsigned int b = cast_uint(bc + OFFSET_sBx);
    return luaK_code(fs, CREATE_ABx(o, a, b));
}

static int codesJ(FuncState* fs, OpCode o, int sj, int k)
{
    unsigned int j = cast_uint(sj + OFFSET_sJ);
    return luaK_code(fs, CREATE_sJ(o, j, k));
}

static int codeextraarg(FuncState* fs, int a)
{
    return luaK_code(fs, CREATE_Ax(OP_EXTRAARG, a));
}

// Loads constant k into register reg (LOADK, or LOADKX with an EXTRAARG).
static int luaK_codek(FuncState* fs, int reg, int k)
{
    if (k <= MAXARG_Bx) return luaK_codeABx(fs, OP_LOADK, reg, cast_uint(k));
    // Returns the position of the load, not of the EXTRAARG, which must stay right behind it.
    int p = luaK_codeABx(fs, OP_LOADKX, reg, 0);
    codeextraarg(fs, k);
    return p;
}

void luaK_checkstack(FuncState* fs, int n)
{
    int newstack = fs->freereg + n;
    if (newstack > fs->f->maxstacksize) {
        // maxstacksize is a high-water mark that this function just raises. Stopping at MAXREGS
        // also keeps the value within the byte it is cast to.
        if (newstack >= MAXREGS) luaX_syntaxerror(fs->ls, "function or expression needs too many registers");
        fs->f->maxstacksize = cast_byte(newstack);
    }
}

void luaK_reserveregs(FuncState* fs, int n)
{
    luaK_checkstack(fs, n);
    fs->freereg = cast_byte(fs->freereg + n);
}

// Frees a register that is not held by an active local variable.
static void freereg(FuncState* fs, int reg)
{
    // Registers below luaY_nvarstack belong to active locals and stay taken. freereg is a plain
    // counter, so temporaries must be released in the reverse order of their reservation.
    if (reg >= luaY_nvarstack(fs)) fs->freereg--;
}

static void freeregs(FuncState* fs, int r1, int r2)
{
    // The higher register goes first to keep stack order: with freereg at 7, freeing 6 and then 5
    // brings it to 6 and then 5.
    if (r1 > r2) {
        freereg(fs, r1);
        freereg(fs, r2);
    } else {
        freereg(fs, r2);
        freereg(fs, r1);
    }
}

static void freeexp(FuncState* fs, expdesc* e)
{
    if (e->k == VNONRELOC) freereg(fs, e->u.info);
}

static void freeexps(FuncState* fs, expdesc* e1, expdesc* e2)
{
    // -1 stands for nothing to free: it lies below the count of local registers, so freereg
    // ignores it.
    int r1 = (e1->k == VNONRELOC) ? e1->u.info : -1;
    int r2 = (e2->k == VNONRELOC) ? e2->u.info : -1;
    freeregs(fs, r1, r2);
}

// Adds value v to the constant table, reusing an equal constant found
// through the compilation's cache table under the given key.
static int addk(FuncState* fs, TValue* key, TValue* v)
{
    lua_State* L = fs->ls->L;
    Proto* f = fs->f;
    const TValue* idx = luaH_get(fs->ls->h, key);
    if (ttisinteger(idx)) {
        // The cache is shared by the functions of one compilation, so the index may have been
        // stored for another function's table. That is why it is checked against nk and the
        // constant compared before reuse.
        int k = cast_int(ivalue(idx));
        // integers and floats may share a key: check the variant too
        if (k < fs->nk && ttypetag(&f->k[k]) == ttypetag(v) && luaV_rawequalobj(&f->k[k], v)) return k;
    }
    int oldsize = f->sizek;
    int k = fs->nk;
    TValue kv;
    setivalue(&kv, k);
    // Done even when the key already had an index that did not fit, so the latest index replaces
    // it.
    luaH_finishset(L, fs->ls->h, key, idx, &kv);
    // Growing can add several slots at once. Those from oldsize on are set to nil, so the
    // collector never reads uninitialised constants.
    luaM_growvector(L, f->k, k, f->sizek, TValue, MAXARG_Ax, "constants");
    while (oldsize < f->sizek) setnilvalue(&f->k[oldsize++]);
    setobj(L, &f->k[k], v);
    fs->nk++;
    // The prototype may already be marked black while v is a new string, which the collector would
    // otherwise miss.
    luaC_barrier(L, f, v);
    return k;
}

static int stringK(FuncState* fs, TString* s)
{
    TValue o;
    setsvalue(fs->ls->L, &o, s);
    return addk(fs, &o, &o);
}

// Integers are keyed by a light userdata so that they never meet floats.
static int luaK_intK(FuncState* fs, lua_Integer n)
{
    TValue k, o;
    // Where size_t is narrower than lua_Integer, two integers can end up with the same key. The
    // comparison in addk then rejects the wrong constant.
    setpvalue(&k, cast_voidp(cast_sizet(l_castS2U(n))));
    setivalue(&o, n);
    return addk(fs, &k, &o);
}

static int luaK_numberK(FuncState* fs, lua_Number r)
{
    TValue o;
    setfltvalue(&o, r);
    // A table turns an integral float key such as 3.0 into the integer 3. Integer constants use
    // another kind of key, and addk compares the variant as well.
    return addk(fs, &o, &o);
}

static int boolF(FuncState* fs)
{
    TValue o;
    setbfvalue(&o);
    return addk(fs, &o, &o);
}

static int boolT(FuncState* fs)
{
    TValue o;
    setbtvalue(&o);
    return addk(fs, &o, &o);
}

// nil cannot be a key: the cache table itself stands for it.
static int nilK(FuncState* fs)
{
    TValue k, v;
    setnilvalue(&v);
    // No constant is a table, so this key cannot meet another one.
    sethvalue(fs->ls->L, &k, fs->ls->h);
    return addk(fs, &k, &v);
}

static int fitsC(lua_Integer i)
{
    // One unsigned comparison checks both bounds, since a value below -OFFSET_sC wraps around to a
    // huge number. With an offset of 127 and a maximum of 255, the values -127 to 128 pass.
    return (l_castS2U(i) + OFFSET_sC <= cast_uint(MAXARG_C));
}

static int fitsBx(lua_Integer i)
{
    return (-OFFSET_sBx <= i && i <= MAXARG_Bx - OFFSET_sBx);
}

void luaK_int(FuncState* fs, int reg, lua_Integer i)
{
    if (fitsBx(i))
        luaK_codeAsBx(fs, OP_LOADI, reg, cast_int(i));
    else
        luaK_codek(fs, reg, luaK_intK(fs, i));
}

static void luaK_float(FuncState* fs, int reg, lua_Number f)
{
    lua_Integer fi;
    // F2Ieq accepts just floats with an exact integer value: 2.0 can become a LOADF with operand
    // 2, while 2.5 goes to the constant table.
    if (luaV_flttointeger(f, &fi, F2Ieq) && fitsBx(fi))
        luaK_codeAsBx(fs, OP_LOADF, reg, cast_int(fi));
    else
        luaK_codek(fs, reg, luaK_numberK(fs, f));
}

static void const2exp(TValue* v, expdesc* e)
{
    // Turns the value back into a literal expression, so a compile-time constant can be folded or
    // used as an immediate like a number written in its place.
    switch (ttypetag(v)) {
    case LUA_VNUMINT:
        e->k = VKINT;
        e->u.ival = ivalue(v);
        break;
    case LUA_VNUMFLT:
        e->k = VKFLT;
        e->u.nval = fltvalue(v);
        break;
    case LUA_VFALSE: e->k = VFALSE; break;
    case LUA_VTRUE: e->k = VTRUE; break;
    case LUA_VNIL: e->k = VNIL; break;
    case LUA_VSHRSTR:
    case LUA_VLNGSTR:
        e->k = VKSTR;
        e->u.strval = tsvalue(v);
        break;
    default: break;
    }
}

void luaK_setreturns(FuncState* fs, expdesc* e, int nresults)
{
    Instruction* pc = &getinstruction(fs, e);
    // C holds the wanted results plus one, so LUA_MULTRET (-1) gives 0, an open count. A vararg
    // also gets its destination now, because its values fill consecutive registers from freereg
    // up.
    if (e->k == VCALL)
        SETARG_C(*pc, nresults + 1);
    else {
        // VVARARG
        SETARG_C(*pc, nresults + 1);
        SETARG_A(*pc, fs->freereg);
        luaK_reserveregs(fs, 1);
    }
}

static void str2K(FuncState* fs, expdesc* e)
{
    e->u.info = stringK(fs, e->u.strval);
    e->k = VK;
}

void luaK_setoneret(FuncState* fs, expdesc* e)
{
    if (e->k == VCALL) {
        // a call already puts its single result in its base register
        e->k = VNONRELOC;
        e->u.info = GETARG_A(getinstruction(fs, e));
    } else if (e->k == VVARARG) {
        // C 2 asks for one value. The destination is still open, hence VRELOC and not a fixed
        // register.
        SETARG_C(getinstruction(fs, e), 2);
        e->k = VRELOC;
    }
}

void luaK_dischargevars(FuncState* fs, expdesc* e)
{
    // Turns a variable into a value. The loads are emitted with A 0 as a placeholder; the result
    // is VRELOC, and discharge2reg fills in A once the destination is known. Constants and pending
    // comparisons pass through unchanged.
    switch (e->k) {
    case VCONST: const2exp(const2val(fs, e), e); break;
    case VLOCAL:
        e->u.info = e->u.var.ridx;
        e->k = VNONRELOC;
        break;
    case VUPVAL:
        e->u.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.info, 0);
        e->k = VRELOC;
        break;
    case VINDEXUP:
        e->u.info = luaK_codeABC(fs, OP_GETTABUP, 0, e->u.ind.t, e->u.ind.idx);
        e->k = VRELOC;
        break;
    case VINDEXI:
        // Freed before the load is emitted, so the result may land in the register that held the
        // table. The instruction still names that register as its operand.
        freereg(fs, e->u.ind.t);
        e->u.info = luaK_codeABC(fs, OP_GETI, 0, e->u.ind.t, e->u.ind.idx);
        e->k = VRELOC;
        break;
    case VINDEXSTR:
        freereg(fs, e->u.ind.t);
        e->u.info = luaK_codeABC(fs, OP_GETFIELD, 0, e->u.ind.t, e->u.ind.idx);
        e->k = VRELOC;
        break;
    case VINDEXED:
        // Table and key may both be temporaries, so freeregs picks the order in which they are
        // released.
        freeregs(fs, e->u.ind.t, e->u.ind.idx);
        e->u.info = luaK_codeABC(fs, OP_GETTABLE, 0, e->u.ind.t, e->u.ind.idx);
        e->k = VRELOC;
        break;
    case VVARARG:
    case VCALL: luaK_setoneret(fs, e); break;
    default: break;
    }
}

static void discharge2reg(FuncState* fs, expdesc* e, int reg)
{
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VNIL: luaK_nil(fs, reg, 1); break;
    case VFALSE: luaK_codeABC(fs, OP_LOADFALSE, reg, 0, 0); break;
    case VTRUE: luaK_codeABC(fs, OP_LOADTRUE, reg, 0, 0); break;
    // The string gets its constant index here, and then shares the load with VK.
    case VKSTR: str2K(fs, e); [[fallthrough]];
    case VK: luaK_codek(fs, reg, e->u.info); break;
    case VKFLT: luaK_float(fs, reg, e->u.nval); break;
    case VKINT: luaK_int(fs, reg, e->u.ival); break;
    case VRELOC: {
        Instruction* pc = &getinstruction(fs, e);
        SETARG_A(*pc, reg);
        break;
    }
    case VNONRELOC:
        // A value that is already in place needs no code.
        if (reg != e->u.info) luaK_codeABC(fs, OP_MOVE, reg, e->u.info, 0);
        break;
    default: return;  // VJMP: nothing to do here
    }
    e->u.info = reg;
    e->k = VNONRELOC;
}

static void discharge2anyreg(FuncState* fs, expdesc* e)
{
    if (e->k != VNONRELOC) {
        luaK_reserveregs(fs, 1);
        discharge2reg(fs, e, fs->freereg - 1);
    }
}

static int code_loadbool(FuncState* fs, int A, OpCode op)
{
    luaK_getlabel(fs);  // the value loads are jump targets
    return luaK_codeABC(fs, op, A, 0, 0);
}

// Whether a jump list holds a jump that does not produce a value.
static int need_value(FuncState* fs, int list)
{
    for (; list != NO_JUMP; list = getjump(fs, list)) {
        // A TESTSET brings its own value along the jump. Other jumps, such as those of a
        // comparison, leave nothing in the register, so exp2reg has to supply a true or false load
        // for them.
        Instruction i = *getjumpcontrol(fs, list);
        if (GET_OPCODE(i) != OP_TESTSET) return 1;
    }
    return 0;
}

// Puts the final value of e, jumps included, into register reg.
static void exp2reg(FuncState* fs, expdesc* e, int reg)
{
    discharge2reg(fs, e, reg);
    // A comparison's jump is taken when the comparison holds, so it joins the true list.
    if (e->k == VJMP) luaK_concat(fs, &e->t, e->u.info);
    if (hasjumps(e)) {
        int p_f = NO_JUMP;
        int p_t = NO_JUMP;
        if (need_value(fs, e->t) || need_value(fs, e->f)) {
            // Code that already has its value in reg must jump over the two loads. A comparison
            // has no such value: falling through means false, and control runs straight into the
            // false load.
            int fj = (e->k == VJMP) ? NO_JUMP : luaK_jump(fs);
            // LFALSESKIP also skips the next instruction, so the false path does not go on to
            // LOADTRUE. For "x = a < b" the code is the comparison, a jump to LOADTRUE, LFALSESKIP
            // and LOADTRUE.
            p_f = code_loadbool(fs, reg, OP_LFALSESKIP);
            p_t = code_loadbool(fs, reg, OP_LOADTRUE);
            luaK_patchtohere(fs, fj);
        }
        int final = luaK_getlabel(fs);
        // TESTSET jumps go to final with reg already set, the others to the matching load. If
        // need_value found none of the latter, p_f and p_t stay NO_JUMP and are not used.
        patchlistaux(fs, e->f, final, reg, p_f);
        patchlistaux(fs, e->t, final, reg, p_t);
    }
    e->f = e->t = NO_JUMP;
    e->u.info = reg;
    e->k = VNONRELOC;
}

void luaK_exp2nextreg(FuncState* fs, expdesc* e)
{
    luaK_dischargevars(fs, e);
    // Freeing first lets a temporary on top of the stack get the same register back, and then no
    // MOVE is emitted.
    freeexp(fs, e);
    luaK_reserveregs(fs, 1);
    exp2reg(fs, e, fs->freereg - 1);
}

int luaK_exp2anyreg(FuncState* fs, expdesc* e)
{
    luaK_dischargevars(fs, e);
    if (e->k == VNONRELOC) {
        if (!hasjumps(e)) return e->u.info;
        if (e->u.info >= luaY_nvarstack(fs)) {
            // a temporary register: the jumps can land there
            exp2reg(fs, e, e->u.info);
            return e->u.info;
        }
        // a local's register must not receive the jumps' values
    }
    luaK_exp2nextreg(fs, e);
    return e->u.info;
}

void luaK_exp2anyregup(FuncState* fs, expdesc* e)
{
    // A plain upvalue stays as it is, for instructions such as GETTABUP that take an upvalue
    // operand directly.
    if (e->k != VUPVAL || hasjumps(e)) luaK_exp2anyreg(fs, e);
}

void luaK_exp2val(FuncState* fs, expdesc* e)
{
    // Pending jumps can be resolved only in a register. Without them, constants may stay constants
    // for later folding.
    if (hasjumps(e))
        luaK_exp2anyreg(fs, e);
    else
        luaK_dischargevars(fs, e);
}

// Makes e a constant in the constant table when it can be one that an
// instruction can address directly.
static int luaK_exp2K(FuncState* fs, expdesc* e)
{
    if (!hasjumps(e)) {
        int info;
        switch (e->k) {
        case VTRUE: info = boolT(fs); break;
        case VFALSE: info = boolF(fs); break;
        case VNIL: info = nilK(fs); break;
        case VKINT: info = luaK_intK(fs, e->u.ival); break;
        case VKFLT: info = luaK_numberK(fs, e->u.nval); break;
        case VKSTR: info = stringK(fs, e->u.strval); break;
        case VK: info = e->u.info; break;
        default: return 0;
        }
        // By now the constant is in the table even if its index is too large for the operand. In
        // that case e is left unchanged, so the caller can still load it into a register.
        if (info <= MAXINDEXRK) {
            e->k = VK;
            e->u.info = info;
            return 1;
        }
    }
    return 0;
}

int luaK_exp2RK(FuncState* fs, expdesc* e)
{
    if (luaK_exp2K(fs, e)) return 1;
    luaK_exp2anyreg(fs, e);
    return 0;
}

static void codeABRK(FuncState* fs, OpCode o, int a, int b, expdesc* ec)
{
    // k tells how C is to be read: 1 for a constant index, 0 for a register.
    int k = luaK_exp2RK(fs, ec);
    luaK_codeABCk(fs, o, a, b, ec->u.info, k);
}

void luaK_storevar(FuncState* fs, expdesc* var, expdesc* ex)
{
    switch (var->k) {
    case VLOCAL:
        // The expression is computed straight into the local's own register, so its temporary is
        // released first and a relocatable expression needs no MOVE.
        freeexp(fs, ex);
        exp2reg(fs, ex, var->u.var.ridx);
        return;
    case VUPVAL: {
        int e = luaK_exp2anyreg(fs, ex);
        luaK_codeABC(fs, OP_SETUPVAL, e, var->u.info, 0);
        break;
    }
    case VINDEXUP: codeABRK(fs, OP_SETTABUP, var->u.ind.t, var->u.ind.idx, ex); break;
    case VINDEXI: codeABRK(fs, OP_SETI, var->u.ind.t, var->u.ind.idx, ex); break;
    case VINDEXSTR: codeABRK(fs, OP_SETFIELD, var->u.ind.t, var->u.ind.idx, ex); break;
    case VINDEXED: codeABRK(fs, OP_SETTABLE, var->u.ind.t, var->u.ind.idx, ex); break;
    default: break;
    }
    freeexp(fs, ex);
}

void luaK_self(FuncState* fs, expdesc* e, expdesc* key)
{
    luaK_exp2anyreg(fs, e);
    int ereg = e->u.info;
    // The object's register is freed before two new ones are reserved, so the pair may start at
    // that same register. ereg keeps its number for the instruction.
    freeexp(fs, e);
    e->u.info = fs->freereg;
    e->k = VNONRELOC;
    luaK_reserveregs(fs, 2);  // the function and self
    codeABRK(fs, OP_SELF, e->u.info, ereg, key);
    freeexp(fs, key);
}

static void negatecondition(FuncState* fs, expdesc* e)
{
    Instruction* pc = getjumpcontrol(fs, e->u.info);
    // Works on the test before the jump: flipping k makes the jump happen on the opposite outcome,
    // with no new code.
    SETARG_k(*pc, (GETARG_k(*pc) ^ 1));
}

// A conditional jump on e: NOT is folded into the test when possible.
static int jumponcond(FuncState* fs, expdesc* e, int cond)
{
    if (e->k == VRELOC) {
        // A copy, because the NOT is dropped from the code before its operand B is read. With cond
        // 0, "not x" becomes a TEST of x with k 1.
        Instruction ie = getinstruction(fs, e);
        if (GET_OPCODE(ie) == OP_NOT) {
            removelastinstruction(fs);
            return condjump(fs, OP_TEST, GETARG_B(ie), 0, 0, !cond);
        }
    }
    discharge2anyreg(fs, e);
    freeexp(fs, e);
    // The destination is not known yet. NO_REG stands in until patchtestreg sets a register or
    // turns the instruction into a TEST.
    return condjump(fs, OP_TESTSET, NO_REG, e->u.info, 0, cond);
}

void luaK_goiftrue(FuncState* fs, expdesc* e)
{
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VJMP:
        // A comparison jumps when it holds, but here a true value must fall through. The inverted
        // jump then belongs in the false list.
        negatecondition(fs, e);
        pc = e->u.info;
        break;
    case VK:
    case VKFLT:
    case VKINT:
    case VKSTR:
    case VTRUE: pc = NO_JUMP; break;  // always true
    default: pc = jumponcond(fs, e, 0); break;
    }
    luaK_concat(fs, &e->f, pc);
    // Jumps already pending for true land here, where the code for the true case starts, so the t
    // list ends up empty.
    luaK_patchtohere(fs, e->t);
    e->t = NO_JUMP;
}

void luaK_goiffalse(FuncState* fs, expdesc* e)
{
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
    // The jump of a comparison is already taken on true, so unlike in luaK_goiftrue nothing is
    // negated.
    case VJMP: pc = e->u.info; break;
    case VNIL:
    case VFALSE: pc = NO_JUMP; break;  // always false
    default: pc = jumponcond(fs, e, 1); break;
    }
    luaK_concat(fs, &e->t, pc);
    luaK_patchtohere(fs, e->f);
    e->f = NO_JUMP;
}

static void codenot(FuncState* fs, expdesc* e)
{
    switch (e->k) {
    case VNIL:
    case VFALSE: e->k = VTRUE; break;
    case VK:
    case VKFLT:
    case VKINT:
    case VKSTR:
    case VTRUE: e->k = VFALSE; break;
    case VJMP: negatecondition(fs, e); break;
    case VRELOC:
    case VNONRELOC: {
        // The operand needs a register for NOT to read. The result is relocatable, which lets
        // jumponcond remove the NOT again if it turns out to be part of a condition.
        discharge2anyreg(fs, e);
        freeexp(fs, e);
        e->u.info = luaK_codeABC(fs, OP_NOT, 0, e->u.info, 0);
        e->k = VRELOC;
        break;
    }
    default: break;
    }
    // the jump lists swap roles
    {
        int temp = e->f;
        e->f = e->t;
        e->t = temp;
    }
    // The result of NOT is a boolean, not the operand's value. With the TESTSETs turned into
    // TESTs, exp2reg loads true or false for these jumps.
    removevalues(fs, e->f);
    removevalues(fs, e->t);
}

// A short-string constant whose index fits the B or C field.
static int isKstr(FuncState* fs, expdesc* e)
{
    // The kind is tested first, since u.info is a constant index just for VK. Long strings are
    // left out because the field instructions look up short-string keys.
    return (e->k == VK && !hasjumps(e) && e->u.info <= MAXARG_B && ttisshrstring(&fs->f->k[e->u.info]));
}

int luaK_isKint(expdesc* e)
{
    return (e->k == VKINT && !hasjumps(e));
}

// An integer constant that fits the C field unsigned.
static int isCint(expdesc* e)
{
    // As unsigned, a negative value becomes huge, so one comparison rejects it too.
    return luaK_isKint(e) && (l_castS2U(e->u.ival) <= l_castS2U(MAXARG_C));
}

// An integer constant that fits the signed sC form.
static int isSCint(expdesc* e)
{
    return luaK_isKint(e) && fitsC(e->u.ival);
}

// A number that fits an immediate operand; isfloat tells its kind.
static int isSCnumber(expdesc* e, int* pi, int* isfloat)
{
    lua_Integer i;
    // On success *pi gets the biased form ready for the instruction. isfloat is set to 1 but never
    // cleared, so a caller that uses it must start it at 0.
    if (e->k == VKINT)
        i = e->u.ival;
    else if (e->k == VKFLT && luaV_flttointeger(e->u.nval, &i, F2Ieq))
        *isfloat = 1;
    else
        return 0;
    if (!hasjumps(e) && fitsC(i)) {
        *pi = int2sC(cast_int(i));
        return 1;
    }
    return 0;
}

void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k)
{
    if (k->k == VKSTR) str2K(fs, k);
    if (t->k == VUPVAL && !isKstr(fs, k)) luaK_exp2anyreg(fs, t);  // upvalue tables need a string key
    if (t->k == VUPVAL) {
        t->u.ind.t = cast_byte(t->u.info);
        t->u.ind.idx = cast(short, k->u.info);
        t->k = VINDEXUP;
    } else {
        // t has to be a local or a value already in a register here. No access is emitted yet:
        // luaK_dischargevars later makes it a read, or luaK_storevar a write.
        t->u.ind.t = cast_byte((t->k == VLOCAL) ? t->u.var.ridx : t->u.info);
        // t.x becomes VINDEXSTR and t[1] becomes VINDEXI, while t[i] and t[-1] need their key in a
        // register and become VINDEXED.
        if (isKstr(fs, k)) {
            t->u.ind.idx = cast(short, k->u.info);
            t->k = VINDEXSTR;
        } else if (isCint(k)) {
            t->u.ind.idx = cast(short, k->u.ival);
            t->k = VINDEXI;
        } else {
            t->u.ind.idx = cast(short, luaK_exp2anyreg(fs, k));
            t->k = VINDEXED;
        }
    }
}

// Whether folding op over the two values is safe: no bitwise operation on
// non-integral values, no division by zero.
static int validop(int op, TValue* v1, TValue* v2)
{
    switch (op) {
    case LUA_OPBAND:
    case LUA_OPBOR:
    case LUA_OPBXOR:
    case LUA_OPSHL:
    case LUA_OPSHR:
    case LUA_OPBNOT: {
        lua_Integer i;
        // For a unary operation v2 is the zero supplied by luaK_prefix, which passes this check.
        return (luaV_tointegerns(v1, &i, LUA_FLOORN2I) && luaV_tointegerns(v2, &i, LUA_FLOORN2I));
    }
    case LUA_OPDIV:
    case LUA_OPIDIV:
    // Covers integer 0 as well as 0.0. The operation is left to run time, where an integer
    // division by zero can raise its error.
    case LUA_OPMOD: return (nvalue(v2) != 0);
    default: return 1;
    }
}

static int constfolding(FuncState* fs, int op, expdesc* e1, const expdesc* e2)
{
    TValue v1, v2, res;
    // e1 is written just on success, so after a 0 result the caller can emit ordinary code from
    // the same operands.
    if (!tonumeral(e1, &v1) || !tonumeral(e2, &v2) || !validop(op, &v1, &v2)) return 0;
    luaO_rawarith(fs->ls->L, op, &v1, &v2, &res);
    if (ttisinteger(&res)) {
        e1->k = VKINT;
        e1->u.ival = ivalue(&res);
    } else {
        lua_Number n = fltvalue(&res);
        // The test holds for a zero of either sign, so 2.5 - 2.5 stays as code, while 5 - 5 gives
        // an integer and is folded to 0.
        if (luai_numisnan(n) || n == 0) return 0;  // keep NaN and -0 out of constants
        e1->k = VKFLT;
        e1->u.nval = n;
    }
    return 1;
}

static void codeunexpval(FuncState* fs, OpCode op, expdesc* e, int line)
{
    int r = luaK_exp2anyreg(fs, e);
    freeexp(fs, e);
    e->u.info = luaK_codeABC(fs, op, 0, r, 0);
    e->k = VRELOC;
    // Sets the operator's own line, so a run-time error is reported there and not at the end of
    // the operand.
    luaK_fixline(fs, line);
}

// Emits a binary instruction and its metamethod fallback.
static void finishbinexpval(FuncState* fs, expdesc* e1, expdesc* e2, OpCode op, int v2, int flip, int line,
                            OpCode mmop, TMS event)
{
    // The second operand is already settled in v2, so coding e1 here cannot come between the
    // arithmetic instruction and its fallback, which must be adjacent: the VM skips the fallback
    // when the fast path succeeds.
    int v1 = luaK_exp2anyreg(fs, e1);
    int pc = luaK_codeABCk(fs, op, 0, v1, v2, 0);
    freeexps(fs, e1, e2);
    // Refers to the arithmetic instruction and not to the fallback after it, because the
    // destination register is filled in there.
    e1->u.info = pc;
    e1->k = VRELOC;
    luaK_fixline(fs, line);
    luaK_codeABCk(fs, mmop, v1, v2, event, flip);
    luaK_fixline(fs, line);
}

static void codebinexpval(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2, int line)
{
    int v2 = luaK_exp2anyreg(fs, e2);
    // The event is found by distance from OP_ADD, so these opcodes and the TM_ADD group must keep
    // the same order.
    finishbinexpval(fs, e1, e2, op, v2, 0, line, OP_MMBIN, cast(TMS, (op - OP_ADD) + TM_ADD));
}

static void codebini(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2, int flip, int line, TMS event)
{
    int v2 = int2sC(cast_int(e2->u.ival));
    finishbinexpval(fs, e1, e2, op, v2, flip, line, OP_MMBINI, event);
}

static void codebinK(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int flip, int line)
{
    // Event and opcode both come from the operator's position, so the three enumerations must stay
    // in step. e2 must already be a VK, as its info is used as the constant index.
    TMS event = cast(TMS, cast_int(opr) + cast_int(TM_ADD));
    int v2 = e2->u.info;
    OpCode op = cast(OpCode, cast_int(opr) + cast_int(OP_ADDK));
    finishbinexpval(fs, e1, e2, op, v2, flip, line, OP_MMBINK, event);
}

// Tries a constant second operand; falls back to registers.
static int finishbinexpneg(FuncState* fs, expdesc* e1, expdesc* e2, OpCode op, int line, TMS event)
{
    if (!luaK_isKint(e2)) return 0;
    lua_Integer i2 = e2->u.ival;
    // Both signs must fit: "x - 5" is coded as ADDI with -5, while the fallback gets 5 back in its
    // B field, so that __sub is called with x and 5. The signed range is not symmetric, so one
    // check would not do.
    if (!(fitsC(i2) && fitsC(-i2))) return 0;
    int v2 = cast_int(i2);
    finishbinexpval(fs, e1, e2, op, int2sC(-v2), 0, line, OP_MMBINI, event);
    // the metamethod sees the original operand
    SETARG_B(fs->f->code[fs->pc - 1], int2sC(v2));
    return 1;
}

static void swapexps(expdesc* e1, expdesc* e2)
{
    expdesc temp = *e1;
    *e1 = *e2;
    *e2 = temp;
}

static void codebinNoK(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int flip, int line)
{
    if (flip) swapexps(e1, e2);  // back to the original order
    codebinexpval(fs, cast(OpCode, cast_int(opr) + cast_int(OP_ADD)), e1, e2, line);
}

static void codearith(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int flip, int line)
{
    // A numeral whose constant index is beyond MAXINDEXRK fails the second test and goes through a
    // register.
    if (tonumeral(e2, NULL) && luaK_exp2K(fs, e2))
        codebinK(fs, opr, e1, e2, flip, line);
    else
        codebinNoK(fs, opr, e1, e2, flip, line);
}

static void codecommutative(FuncState* fs, BinOpr op, expdesc* e1, expdesc* e2, int line)
{
    int flip = 0;
    // "5 + x" is handled as "x + 5" so that it can use an immediate or constant operand. flip
    // tells the fallback to give the operands to the metamethod in source order.
    if (tonumeral(e1, NULL)) {
        swapexps(e1, e2);
        flip = 1;
    }
    if (op == OPR_ADD && isSCint(e2))
        codebini(fs, OP_ADDI, e1, e2, flip, line, TM_ADD);
    else
        codearith(fs, op, e1, e2, flip, line);
}

static void codebitwise(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int line)
{
    int flip = 0;
    // Just integer literals count here: a float such as 3.0 goes through a register instead.
    if (e1->k == VKINT) {
        swapexps(e1, e2);
        flip = 1;
    }
    if (e2->k == VKINT && luaK_exp2K(fs, e2))
        codebinK(fs, opr, e1, e2, flip, line);
    else
        codebinNoK(fs, opr, e1, e2, flip, line);
}

// Order comparisons; "a > b" arrives here as "b < a".
static void codeorder(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2)
{
    int r1, r2;
    int im;
    int isfloat = 0;
    if (isSCnumber(e2, &im, &isfloat)) {
        r1 = luaK_exp2anyreg(fs, e1);
        r2 = im;
        // Relies on LT and LE having the same order as LTI and LEI.
        op = cast(OpCode, (op - OP_LT) + OP_LTI);
    } else if (isSCnumber(e1, &im, &isfloat)) {
        r1 = luaK_exp2anyreg(fs, e2);
        r2 = im;
        // The constant is on the left, so the comparison is mirrored: "3 < x" becomes x > 3, coded
        // as GTI with x in the register.
        op = (op == OP_LT) ? OP_GTI : OP_GEI;
    } else {
        r1 = luaK_exp2anyreg(fs, e1);
        r2 = luaK_exp2anyreg(fs, e2);
    }
    freeexps(fs, e1, e2);
    // C carries isfloat, so that a metamethod can be given the immediate as a float when the
    // source had one. k 1 makes the jump happen when the comparison holds, as VJMP requires.
    e1->u.info = condjump(fs, op, r1, r2, isfloat, 1);
    e1->k = VJMP;
}

static void codeeq(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2)
{
    int r1, r2;
    int im;
    int isfloat = 0;
    OpCode op;
    // luaK_infix leaves the first operand in a register or as a constant. Equality is symmetric,
    // so unlike in arithmetic no flip has to be recorded.
    if (e1->k != VNONRELOC) swapexps(e1, e2);  // the constant, if any, goes second
    r1 = luaK_exp2anyreg(fs, e1);
    if (isSCnumber(e2, &im, &isfloat)) {
        op = OP_EQI;
        r2 = im;
    } else if (luaK_exp2RK(fs, e2)) {
        op = OP_EQK;
        r2 = e2->u.info;
    } else {
        op = OP_EQ;
        r2 = luaK_exp2anyreg(fs, e2);
    }
    freeexps(fs, e1, e2);
    // "~=" uses the same instructions as "==" with k 0, so it jumps when the operands differ.
    e1->u.info = condjump(fs, op, r1, r2, isfloat, (opr == OPR_EQ));
    e1->k = VJMP;
}

void luaK_prefix(FuncState* fs, UnOpr opr, expdesc* e, int line)
{
    // A dummy second operand 0, which lets unary operators go through the same folding as binary
    // ones.
    static const expdesc ef = {VKINT, {0}, NO_JUMP, NO_JUMP};
    luaK_dischargevars(fs, e);
    switch (opr) {
    case OPR_MINUS:
    case OPR_BNOT:
        // "-5" becomes the constant -5 with no code. When folding fails, the operator is emitted
        // as an instruction like the length operator, which is never folded.
        if (constfolding(fs, opr + LUA_OPUNM, e, &ef)) break;
        [[fallthrough]];
    case OPR_LEN: codeunexpval(fs, cast(OpCode, cast_int(opr) + cast_int(OP_UNM)), e, line); break;
    case OPR_NOT: codenot(fs, e); break;
    default: break;
    }
}

void luaK_infix(FuncState* fs, BinOpr op, expdesc* v)
{
    // Called after the first operand is parsed and before the second, so whatever the first one
    // needs is emitted ahead of the second one's code.
    luaK_dischargevars(fs, v);
    switch (op) {
    case OPR_AND: luaK_goiftrue(fs, v); break;
    case OPR_OR: luaK_goiffalse(fs, v); break;
    case OPR_CONCAT: luaK_exp2nextreg(fs, v); break;  // operands must be consecutive
    case OPR_ADD:
    case OPR_SUB:
    case OPR_MUL:
    case OPR_DIV:
    case OPR_IDIV:
    case OPR_MOD:
    case OPR_POW:
    case OPR_BAND:
    case OPR_BOR:
    case OPR_BXOR:
    case OPR_SHL:
    case OPR_SHR:
        if (!tonumeral(v, NULL)) luaK_exp2anyreg(fs, v);  // numerals may fold or become immediates
        break;
    case OPR_EQ:
    case OPR_NE:
        // Constants may stay in the constant table here, since codeeq can use them through EQK.
        if (!tonumeral(v, NULL)) luaK_exp2RK(fs, v);
        break;
    case OPR_LT:
    case OPR_LE:
    case OPR_GT:
    case OPR_GE: {
        int dummy, dummy2;
        // Just the answer matters at this point; codeorder works out the immediate again, so both
        // outputs are thrown away.
        if (!isSCnumber(v, &dummy, &dummy2)) luaK_exp2anyreg(fs, v);
        break;
    }
    default: break;
    }
}

// Joins a CONCAT into the one just emitted for e2 when it is a CONCAT.
static void codeconcat(FuncState* fs, expdesc* e1, expdesc* e2, int line)
{
    // Concatenation groups to the right. For "a .. b .. c" the inner CONCAT covers b and c with B
    // 2; the outer one then moves A down to the register of a and sets B to 3, so one instruction
    // joins all three.
    Instruction* ie2 = previousinstruction(fs);
    if (GET_OPCODE(*ie2) == OP_CONCAT) {
        int n = GETARG_B(*ie2);
        freeexp(fs, e2);
        SETARG_A(*ie2, e1->u.info);
        SETARG_B(*ie2, n + 1);
    } else {
        luaK_codeABC(fs, OP_CONCAT, e1->u.info, 2, 0);
        freeexp(fs, e2);
        luaK_fixline(fs, line);
    }
}

void luaK_posfix(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int line)
{
    luaK_dischargevars(fs, e2);
    // Two numerals leave the result in e1, and nothing is emitted for the operator.
    if (foldbinop(opr) && constfolding(fs, opr + LUA_OPADD, e1, e2)) return;
    switch (opr) {
    case OPR_AND:
        // "a and b" is false if either operand is, so both false lists are joined. luaK_goiftrue
        // has already emptied e1's true list, and e2 then supplies the value.
        luaK_concat(fs, &e2->f, e1->f);
        *e1 = *e2;
        break;
    case OPR_OR:
        luaK_concat(fs, &e2->t, e1->t);
        *e1 = *e2;
        break;
    case OPR_CONCAT:
        // e2 must land right after e1, because CONCAT works on consecutive registers.
        luaK_exp2nextreg(fs, e2);
        codeconcat(fs, e1, e2, line);
        break;
    case OPR_ADD:
    case OPR_MUL: codecommutative(fs, opr, e1, e2, line); break;
    case OPR_SUB:
        if (finishbinexpneg(fs, e1, e2, OP_ADDI, line, TM_SUB)) break;
        [[fallthrough]];
    case OPR_DIV:
    case OPR_IDIV:
    case OPR_MOD:
    case OPR_POW: codearith(fs, opr, e1, e2, 0, line); break;
    case OPR_BAND:
    case OPR_BOR:
    case OPR_BXOR: codebitwise(fs, opr, e1, e2, line); break;
    case OPR_SHL:
        if (isSCint(e1)) {
            swapexps(e1, e2);
            // The swap puts the shifted constant in the immediate operand, and flip 1 restores the
            // order for __shl.
            codebini(fs, OP_SHLI, e1, e2, 1, line, TM_SHL);  // I << r2
        } else if (finishbinexpneg(fs, e1, e2, OP_SHRI, line, TM_SHL)) {
            // r1 << I is r1 >> -I
        } else
            codebinexpval(fs, OP_SHL, e1, e2, line);
        break;
    case OPR_SHR:
        // A shift count that does not fit the immediate goes through a register, even if it is a
        // constant.
        if (isSCint(e2))
            codebini(fs, OP_SHRI, e1, e2, 0, line, TM_SHR);
        else
            codebinexpval(fs, OP_SHR, e1, e2, line);
        break;
    case OPR_EQ:
    case OPR_NE: codeeq(fs, opr, e1, e2); break;
    case OPR_LT:
    case OPR_LE: {
        // Relies on OPR_EQ, OPR_LT and OPR_LE having the same order as OP_EQ, OP_LT and OP_LE.
        OpCode op = cast(OpCode, (opr - OPR_EQ) + cast_int(OP_EQ));
        codeorder(fs, op, e1, e2);
        break;
    }
    case OPR_GT:
    // OPR_NE, OPR_GT and OPR_GE run parallel to OP_EQ, OP_LT and OP_LE, so counting from OPR_NE
    // maps GT to OP_LT and GE to OP_LE.
    case OPR_GE: {
        // a > b is b < a; a >= b is b <= a
        OpCode op = cast(OpCode, (opr - OPR_NE) + cast_int(OP_EQ));
        swapexps(e1, e2);
        codeorder(fs, op, e1, e2);
        break;
    }
    default: break;
    }
}

void luaK_fixline(FuncState* fs, int line)
{
    // Affects the last instruction emitted, so it must be called before any other code is added.
    removelastlineinfo(fs);
    savelineinfo(fs, fs->f, line);
}

void luaK_settablesize(FuncState* fs, int pc, int ra, int asize, int hsize)
{
    // Overwrites two instructions that must already be in place, at pc and pc + 1, so the sizes
    // can be filled in once they are known.
    Instruction* inst = &fs->f->code[pc];
    // B is the logarithm plus one, so that 0 can mean no hash part: an hsize of 5 gives 3 + 1 = 4,
    // which stands for 8 slots.
    int rb = (hsize != 0) ? luaO_ceillog2(cast_uint(hsize)) + 1 : 0;
    // With a MAXARG_C of 255, an asize of 1000 splits into extra 3 and C 232, as 3 * 256 + 232 =
    // 1000. k says whether the extra part counts.
    int extra = asize / (MAXARG_C + 1);
    int rc = asize % (MAXARG_C + 1);
    int k = (extra > 0);
    *inst = CREATE_ABCk(OP_NEWTABLE, ra, rb, rc, k);
    *(inst + 1) = CREATE_Ax(OP_EXTRAARG, extra);
}

void luaK_setlist(FuncState* fs, int base, int nelems, int tostore)
{
    // B 0 means that the values reach up to the top of the stack, as after an open call.
    if (tostore == LUA_MULTRET) tostore = 0;
    if (nelems <= MAXARG_C)
        luaK_codeABC(fs, OP_SETLIST, base, tostore, nelems);
    else {
        int extra = nelems / (MAXARG_C + 1);
        nelems %= (MAXARG_C + 1);
        luaK_codeABCk(fs, OP_SETLIST, base, tostore, nelems, 1);
        codeextraarg(fs, extra);
    }
    // The stored items are no longer needed, so just the table's own register stays in use.
    fs->freereg = cast_byte(base + 1);
}

// The final destination of a jump, following chains of plain jumps.
static int finaltarget(Instruction* code, int i)
{
    // The limit ends the walk when plain jumps form a loop, as in an empty endless loop. Stopping
    // early still gives a destination on the same path.
    for (int count = 0; count < 100; count++) {
        Instruction pc = code[i];
        if (GET_OPCODE(pc) != OP_JMP) break;
        i += GETARG_sJ(pc) + 1;
    }
    return i;
}

void luaK_finish(FuncState* fs)
{
    Proto* p = fs->f;
    // A last pass over finished code, since needclose can be set after earlier returns were
    // emitted.
    for (int i = 0; i < fs->pc; i++) {
        Instruction* pc = &p->code[i];
        switch (GET_OPCODE(*pc)) {
        case OP_RETURN0:
        case OP_RETURN1: {
            // The short returns neither close variables nor undo a vararg frame, so a function
            // that needs either must use the general form.
            if (!(fs->needclose || p->is_vararg)) break;
            SET_OPCODE(*pc, OP_RETURN);
            [[fallthrough]];
        }
        case OP_RETURN:
        case OP_TAILCALL: {
            if (fs->needclose) SETARG_k(*pc, 1);
            // The added 1 keeps C nonzero for a vararg function without fixed parameters, so that
            // 0 can mean not vararg.
            if (p->is_vararg) SETARG_C(*pc, p->numparams + 1);
            break;
        }
        case OP_JMP: {
            // The walk starts at the jump itself, so a jump to a plain instruction keeps its
            // target, and a jump to another jump skips the middle step.
            int target = finaltarget(p->code, i);
            fixjump(fs, i, target);
            break;
        }
        default: break;
        }
    }
}
