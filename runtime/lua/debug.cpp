// The debug interface: stack levels, function information, locals, hooks,
// line information, and the error messages that name the variable involved.
#include <climits>

#include "internal.h"
#include "parser.h"

// True when there is no closure to read, or when the closure is a C one, so the Lua prototype in
// f->c's sibling c->l.p must not be touched. Light C functions reach this as NULL, because
// lua_getinfo passes NULL for a function that is not a closure.
#define noLuaClosure(f) ((f) == NULL || (f)->c.tt == LUA_VCCL)
// Length of a string literal without its terminating zero: LL("=[C]") is 4. It needs an array; on
// a pointer sizeof would measure the pointer.
#define LL(x) (sizeof(x) / sizeof(char) - 1)

static const char* funcnamefromcall(lua_State* L, CallInfo* ci, const char** name);
static const char* funcnamefromcode(lua_State* L, const Proto* p, int pc, const char** name);

// The saved pc points one past the instruction being executed, and pcRel takes that one off. The
// frame must be a Lua frame.
static int currentpc(CallInfo* ci)
{
    return pcRel(ci->u.l.savedpc, ci_func(ci)->p);
}

// Finds the nearest known absolute line at or before pc. The pair returned through basepc and the
// result is the starting point from which luaG_getfuncline adds the per-instruction differences. A
// basepc of -1 means starting before the first instruction, at the line where the function is
// defined.
static int getbaseline(const Proto* f, int pc, int* basepc)
{
    if (f->sizeabslineinfo == 0 || pc < f->abslineinfo[0].pc) {
        *basepc = -1;
        return f->linedefined;
    }
    // A first guess from the usual spacing of the absolute entries: a pc of 2 * MAXIWTHABS starts
    // at index 1. The clamps keep the guess inside the table, and the two loops then move it down
    // or up to the last entry whose pc does not exceed the one asked for.
    int i = cast_int(cast_uint(pc) / MAXIWTHABS) - 1;
    if (i >= f->sizeabslineinfo) i = f->sizeabslineinfo - 1;
    if (i < 0) i = 0;
    while (i > 0 && f->abslineinfo[i].pc > pc) i--;
    while (i + 1 < f->sizeabslineinfo && pc >= f->abslineinfo[i + 1].pc) i++;
    *basepc = f->abslineinfo[i].pc;
    return f->abslineinfo[i].line;
}

int luaG_getfuncline(const Proto* f, int pc)
{
    if (f->lineinfo == NULL || pc < 0 || pc >= f->sizelineinfo) return -1;
    int basepc;
    int baseline = getbaseline(f, pc, &basepc);
    while (basepc++ < pc) baseline += f->lineinfo[basepc];
    return baseline;
}

static int getcurrentline(CallInfo* ci)
{
    return luaG_getfuncline(ci_func(ci)->p, currentpc(ci));
}

// Sets the trap in each Lua frame from ci outwards, so that a frame already under way checks its
// hooks at its next instruction.
static void settraps(CallInfo* ci)
{
    for (; ci != NULL; ci = ci->previous)
        if (isLua(ci)) ci->u.l.trap = 1;
}

// Puts the hook on one thread; a Lua frame anywhere on its stack looks at
// its traps when it runs next, so frames suspended below a yield see the
// hook too. The caller holds the host lock.
static void sethook(lua_State* L, lua_Hook func, int mask, int count)
{
    // A hook without events and events without a hook both mean off, so the two fields are cleared
    // together and a nonzero mask implies a function to call.
    if (func == NULL || mask == 0) {
        mask = 0;
        func = NULL;
    }
    L->hook = func;
    L->basehookcount = count;
    // Restarts the countdown from the base count, so the base has to be stored first.
    resethookcount(L);
    L->hookmask = cast_byte(mask);
    if (mask) settraps(L->ci);
}

// The hook fields are read and written under the host lock: another thread
// (the debugger's) may set them while the game runs.
extern "C" void lua_sethook(lua_State* L, lua_Hook func, int mask, int count)
{
    LuaLock lock;
    sethook(L, func, mask, count);
}

extern "C" void lua_sethookall(lua_State* L, lua_Hook func, int mask, int count)
{
    LuaLock lock;
    global_State* g = G(L);
    // The main thread is not on the list of all objects, so it is handled apart from the walk
    // below.
    sethook(g->mainthread, func, mask, count);
    // Every coroutine is on the list of all objects (a thread never has a
    // finalizer); one the collector found dead but has not freed yet is
    // left alone.
    for (GCObject* o = g->allgc; o != NULL; o = o->next)
        if (o->tt == LUA_VTHREAD && !isdead(g, o)) sethook(gco2th(o), func, mask, count);
}

// The line marker and the marking now in force, read and written under the
// host lock. The marking counts from 1: a prototype's 0 means never asked.
static lua_LineMarker linemarker = NULL;
static void* linemarkerud = NULL;
unsigned luai_markedlinesgen = 1;

static void nextmarking()
{
    // On wraparound 0 is skipped, because a prototype holding 0 would otherwise pass for already
    // asked.
    if (++luai_markedlinesgen == 0) luai_markedlinesgen = 1;
}

extern "C" void lua_setlinemarker(lua_LineMarker marker, void* ud)
{
    LuaLock lock;
    linemarker = marker;
    linemarkerud = ud;
    // A new marker makes the cached bits of each prototype stale at once; markedpcs rebuilds them
    // when next asked.
    nextmarking();
}

extern "C" void lua_marklineschanged(lua_State* L)
{
    LuaLock lock;
    nextmarking();
    // Without a state the cached marks still go stale, but no trap is set, so a frame running
    // without one does not look again by itself.
    if (L == NULL) return;
    // Every frame, running or suspended, looks at its function's marks
    // again at its next instruction: one that had no trap would not.
    global_State* g = G(L);
    settraps(g->mainthread->ci);
    for (GCObject* o = g->allgc; o != NULL; o = o->next)
        if (o->tt == LUA_VTHREAD && !isdead(g, o)) settraps(gco2th(o)->ci);
}

// The bits of p's instructions that lie on marked lines, or null when none
// does. The marker is asked once per prototype and marking: first whether
// any line the function spans is marked, then line by line.
static const unsigned char* markedpcs(lua_State* L, Proto* p)
{
    // The cached answer may be NULL, which is a valid result for this marking, so the generation
    // decides and not the pointer.
    if (l_likely(p->markedlinesgen == luai_markedlinesgen)) return p->markedpcs;
    const char* source = p->source != NULL ? getstr(p->source) : "=?";
    // (a main chunk's span, 0 to 0, is its whole file)
    const int first = p->linedefined, last = p->linedefined == 0 ? INT_MAX : p->lastlinedefined;
    // Both arrays are indexed by pc below, so the shorter one sets the limit. A function without
    // line information gets size 0 and no marks.
    const int size = p->lineinfo != NULL ? (p->sizelineinfo < p->sizecode ? p->sizelineinfo : p->sizecode) : 0;
    const size_t bytes = luaF_markedpcsbytes(p);
    // The order matters: the marker is called only if there is one and the function has lines to
    // ask about. The whole span is asked in one call, which spares functions without marks the
    // walk over their instructions.
    if (linemarker == NULL || size == 0 || !(*linemarker)(linemarkerud, source, first, last)) {
        if (p->markedpcs != NULL) luaM_free_(L, p->markedpcs, bytes);
        p->markedpcs = NULL;
        // Recording the generation here too keeps an unmarked function from asking the marker
        // again until the marking changes.
        p->markedlinesgen = luai_markedlinesgen;
        return NULL;
    }
    // From the state's allocator, like the prototype itself, but without
    // the collection a failed allocation would run: this runs between two
    // instructions. Out of memory: no marks now, asked again next time.
    unsigned char* bits = p->markedpcs;
    // The buffer's size depends on the prototype alone, so one left from an earlier marking is
    // used again.
    if (bits == NULL) {
        global_State* g = G(L);
        bits = static_cast<unsigned char*>((*g->frealloc)(g->ud, NULL, 0, bytes));
        if (bits == NULL) return NULL;
        // The allocator was called directly, so the bytes are added to the collector's account by
        // hand; luaM_free_ takes them off again when the buffer goes.
        g->GCdebt += bytes;
    }
    // A reused buffer still holds the bits of the previous marking.
    memset(bits, 0, bytes);
    int line = p->linedefined, lastasked = INT_MIN, marked = 0;
    for (int pc = 0; pc < size; pc++) {
        // The line is carried along by adding differences. An absolute entry holds no difference,
        // so there the line is looked up in full.
        line = p->lineinfo[pc] != ABSLINEINFO ? line + p->lineinfo[pc] : luaG_getfuncline(p, pc);
        // Neighbouring instructions often share a line, so the marker is asked only when the line
        // differs from the last one asked about.
        if (line != lastasked) {
            marked = (*linemarker)(linemarkerud, source, line, line);
            lastasked = line;
        }
        // One bit for each instruction: pc 13 is bit 5 of byte 1. luaG_traceexec tests the bits
        // with the same arithmetic.
        if (marked) bits[pc >> 3] |= cast(unsigned char, 1u << (pc & 7));
    }
    p->markedpcs = bits;
    p->markedlinesgen = luai_markedlinesgen;
    return bits;
}

// Not a plain query: when the cached marks are stale it calls the marker and may allocate or free
// the bit buffer.
int luaG_hasmarkedlines(lua_State* L, Proto* p) { return markedpcs(L, p) != NULL; }

extern "C" lua_Hook lua_gethook(lua_State* L)
{
    LuaLock lock;
    return L->hook;
}

extern "C" int lua_gethookmask(lua_State* L)
{
    LuaLock lock;
    return L->hookmask;
}

extern "C" int lua_gethookcount(lua_State* L)
{
    LuaLock lock;
    return L->basehookcount;
}

// Level 0 is the running function, level 1 its caller, and so on. The thread's base frame is no
// level, so reaching it returns 0 and leaves ar unset. The stored frame is valid only while that
// call is still active.
extern "C" int lua_getstack(lua_State* L, int level, lua_Debug* ar)
{
    if (level < 0) return 0;
    LuaLock lock;
    CallInfo* ci;
    for (ci = L->ci; level > 0 && ci != &L->base_ci; ci = ci->previous) level--;
    if (level == 0 && ci != &L->base_ci) {
        ar->i_ci = ci;
        return 1;
    }
    return 0;
}

// Answers "?" for an index out of range or a name that was not kept, so callers can print the
// result without a check.
static const char* upvalname(const Proto* p, int uv)
{
    if (uv < 0 || uv >= p->sizeupvalues) return "?";
    TString* s = p->upvalues[uv].name;
    if (s == NULL) return "?";
    return getstr(s);
}

// Negative n selects an extra argument, -1 being the first. They lie just below the function's
// slot: with the function at slot 10 and three extras, -1 gives slot 7 and -3 gives slot 9, while
// -4 fails the range test and returns NULL.
static const char* findvararg(CallInfo* ci, int n, StkId* pos)
{
    if (clLvalue(s2v(ci->func))->p->is_vararg) {
        int nextra = ci->u.l.nextraargs;
        if (n >= -nextra) {
            *pos = ci->func - nextra - (n + 1);
            return "(vararg)";
        }
    }
    return NULL;
}

// Finds the n-th local of a frame, counting from 1, and its slot. A name in the debug information
// wins; otherwise a slot that is in use gets a generic name. On NULL, pos is left untouched.
const char* luaG_findlocal(lua_State* L, CallInfo* ci, int n, StkId* pos)
{
    StkId base = ci->func + 1;
    const char* name = NULL;
    if (isLua(ci)) {
        if (n < 0) return findvararg(ci, n, pos);
        name = luaF_getlocalname(ci_func(ci)->p, n, currentpc(ci));
    }
    if (name == NULL) {
        // The running frame ends at the stack top; a frame that has called another ends where the
        // callee's function sits.
        StkId limit = (ci == L->ci) ? L->top : ci->next->func;
        if (limit - base >= n && n > 0)
            name = isLua(ci) ? "(temporary)" : "(C temporary)";
        else
            return NULL;
    }
    if (pos) *pos = base + (n - 1);
    return name;
}

extern "C" const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n)
{
    LuaLock lock;
    const char* name;
    // Without an activation record the function itself is on top of the stack and stays there.
    // Asking at pc 0 finds just the names active at its start, its parameters, and no value is
    // pushed.
    if (ar == NULL) {
        if (!isLfunction(s2v(L->top - 1)))
            name = NULL;
        else
            name = luaF_getlocalname(clLvalue(s2v(L->top - 1))->p, n, 0);
    } else {
        StkId pos = NULL;
        name = luaG_findlocal(L, ar->i_ci, n, &pos);
        if (name) {
            setobjs2s(L, L->top, pos);
            api_incr_top(L);
        }
    }
    return name;
}

extern "C" const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n)
{
    LuaLock lock;
    StkId pos = NULL;
    const char* name = luaG_findlocal(L, ar->i_ci, n, &pos);
    // The value is popped only when the local exists; on NULL it is still on the stack for the
    // caller to deal with.
    if (name) {
        setobjs2s(L, pos, L->top - 1);
        L->top--;
    }
    return name;
}

static void funcinfo(lua_Debug* ar, Closure* cl)
{
    if (noLuaClosure(cl)) {
        ar->source = "=[C]";
        ar->srclen = LL("=[C]");
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    } else {
        const Proto* p = cl->l.p;
        if (p->source) {
            ar->source = getstr(p->source);
            ar->srclen = tsslen(p->source);
        } else {
            ar->source = "=?";
            ar->srclen = LL("=?");
        }
        ar->linedefined = p->linedefined;
        ar->lastlinedefined = p->lastlinedefined;
        // A main chunk is recognised by its definition line of 0.
        ar->what = (ar->linedefined == 0) ? "main" : "Lua";
    }
    luaO_chunkid(ar->short_src, ar->source, ar->srclen);
}

// Steps the line from the previous instruction to pc, so a caller walking the code in order avoids
// a full search except at absolute entries.
static int nextline(const Proto* p, int currentline, int pc)
{
    if (p->lineinfo[pc] != ABSLINEINFO) return currentline + p->lineinfo[pc];
    return luaG_getfuncline(p, pc);
}

// Pushes exactly one value: nil for a C function, otherwise a table whose keys are the lines that
// have code. Without line information the table stays empty.
static void collectvalidlines(lua_State* L, Closure* f)
{
    if (noLuaClosure(f)) {
        setnilvalue(s2v(L->top));
        api_incr_top(L);
    } else {
        TValue v;
        const Proto* p = f->l.p;
        int currentline = p->linedefined;
        Table* t = luaH_new(L);
        // The table goes on the stack before it is filled, since filling allocates and the
        // collector must be able to reach it.
        sethvalue2s(L, L->top, t);
        api_incr_top(L);
        setbtvalue(&v);
        for (int i = 0; i < p->sizelineinfo; i++) {
            currentline = nextline(p, currentline, i);
            luaH_setint(L, t, currentline, &v);
        }
    }
}

// The name of the function running in `ci`. The frame that was running when
// the collector called a finalizer carries the finalizer mark and is itself
// reported as "__gc"; every other frame is named by the instruction of the
// Lua frame that called it (a hook frame's caller names it "?").
static const char* getfuncname(lua_State* L, CallInfo* ci, const char** name)
{
    if (ci == NULL) return NULL;
    if (ci->callstatus & CIST_FIN) {
        *name = "__gc";
        return "metamethod";
    }
    CallInfo* caller = ci->previous;
    // A tail call replaced its caller's frame, so the frame below did not make this call and its
    // current instruction would give a wrong name.
    if ((ci->callstatus & CIST_TAIL) || caller == NULL) return NULL;
    if (caller->callstatus & CIST_HOOKED) {
        *name = "?";
        return "hook";
    }
    if (isLua(caller)) return funcnamefromcode(L, ci_func(caller)->p, currentpc(caller), name);
    return NULL;
}

// Fills ar letter by letter. An unknown letter makes the result 0, but the remaining letters are
// still handled. Both f and ci may be NULL: f for a light C function, ci when asked about a
// function that is not being called.
static int auxgetinfo(lua_State* L, const char* what, lua_Debug* ar, Closure* f, CallInfo* ci)
{
    int status = 1;
    for (; *what; what++) {
        switch (*what) {
        case 'S': funcinfo(ar, f); break;
        case 'l': ar->currentline = (ci && isLua(ci)) ? getcurrentline(ci) : -1; break;
        case 'u':
            // The upvalue count lies in the header that C and Lua closures share, so it can be
            // read before knowing the kind.
            ar->nups = (f == NULL) ? 0 : f->c.nupvalues;
            if (noLuaClosure(f)) {
                ar->isvararg = 1;
                ar->nparams = 0;
            } else {
                ar->isvararg = f->l.p->is_vararg;
                ar->nparams = f->l.p->numparams;
            }
            break;
        case 't': ar->istailcall = (ci) ? ci->callstatus & CIST_TAIL : 0; break;
        case 'n':
            ar->namewhat = getfuncname(L, ci, &ar->name);
            if (ar->namewhat == NULL) {
                ar->namewhat = "";
                ar->name = NULL;
            }
            break;
        case 'r':
            if (ci == NULL || !(ci->callstatus & CIST_TRAN))
                ar->ftransfer = ar->ntransfer = 0;
            else {
                ar->ftransfer = ci->u2.transferinfo.ftransfer;
                ar->ntransfer = ci->u2.transferinfo.ntransfer;
            }
            break;
        // Accepted here so they do not count as unknown; lua_getinfo handles them afterwards
        // because they push values.
        case 'L':
        case 'f': break;
        default: status = 0;
        }
    }
    return status;
}

extern "C" int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar)
{
    LuaLock lock;
    CallInfo* ci;
    TValue* func;
    if (*what == '>') {
        ci = NULL;
        func = s2v(L->top - 1);
        api_check(L, ttisfunction(func), "function expected");
        what++;
        // The slot just above the new top still holds the function. Nothing is pushed before the
        // 'f' step, so func stays readable until then.
        L->top--;
    } else {
        ci = ar->i_ci;
        func = s2v(ci->func);
        if (!ttisfunction(func)) return 0;
    }
    Closure* cl = ttisclosure(func) ? clvalue(func) : NULL;
    int status = auxgetinfo(L, what, ar, cl, ci);
    // When both letters are given the function is pushed first and the table of lines ends up on
    // top, in whatever order the letters were written.
    if (strchr(what, 'f')) {
        setobj2s(L, L->top, func);
        api_incr_top(L);
    }
    if (strchr(what, 'L')) collectvalidlines(L, cl);
    return status;
}

// ---------------------------------------------------------------------------
// Symbolic execution for names in messages

// Names come from searching the code backwards from an instruction, one
// search per step of an expression. Loaded code can chain such steps
// without end (stripped code, or a chunk made that way), so one message
// spends at most NAMESTEPS searches and names what it has found by then.
#define NAMESTEPS 32

static const char* objname(const Proto* p, int lastpc, int reg, const char** name, int* steps);

static void kname(const Proto* p, int c, const char** name)
{
    TValue* kvalue = &p->k[c];
    *name = (ttisstring(kvalue)) ? svalue(kvalue) : "?";
}

// Names a key held in a register, but only if that register was loaded with a constant string. Of
// the kinds objname returns, "constant" alone begins with 'c'; a variable's own name would say
// nothing about the key's value.
static void rname(const Proto* p, int pc, int c, const char** name, int* steps)
{
    const char* what = objname(p, pc, c, name, steps);
    if (!(what && *what == 'c')) *name = "?";
}

// The k bit tells whether C indexes the constants or a register.
static void rkname(const Proto* p, int pc, Instruction i, const char** name, int* steps)
{
    int c = GETARG_C(i);
    if (GETARG_k(i))
        kname(p, c, name);
    else
        rname(p, pc, c, name, steps);
}

static int filterpc(int pc, int jmptarget)
{
    if (pc < jmptarget) return -1;  // conditional code: unknown setter
    return pc;
}

// Finds the instruction that last set reg before lastpc, or -1 if none did or it may have been
// skipped. The scan runs forward, so a later write replaces an earlier one.
static int findsetreg(const Proto* p, int lastpc, int reg)
{
    int setreg = -1;
    int jmptarget = 0;
    if (testMMMode(GET_OPCODE(p->code[lastpc]))) lastpc--;  // the previous instruction did not run
    for (int pc = 0; pc < lastpc; pc++) {
        Instruction i = p->code[pc];
        OpCode op = GET_OPCODE(i);
        int a = GETARG_A(i);
        int change;
        switch (op) {
        case OP_LOADNIL: {
            int b = GETARG_B(i);
            // Clears a run of registers: A = 2 and B = 1 cover 2 and 3.
            change = (a <= reg && reg <= a + b);
            break;
        }
        case OP_TFORCALL: change = (reg >= a + 2); break;
        case OP_CALL:
        // A call may overwrite everything from its function's register upwards.
        case OP_TAILCALL: change = (reg >= a); break;
        case OP_JMP: {
            int b = GETARG_sJ(i);
            int dest = pc + 1 + b;
            // Remembers the furthest forward jump landing no later than lastpc. A jump at 4 with
            // offset 3 lands on 8, so a write at 6 may have been skipped and counts as unknown,
            // while one at 8 is certain.
            if (dest <= lastpc && dest > jmptarget) jmptarget = dest;
            change = 0;
            break;
        }
        default: change = (testAMode(op) && reg == a); break;
        }
        if (change) setreg = filterpc(pc, jmptarget);
    }
    return setreg;
}

// Tells a global from a field by the name of the table indexed: an access through a variable
// called LUA_ENV is a global. For a table in a register this costs another search from the same
// budget.
static const char* gxf(const Proto* p, int pc, Instruction i, int isup, int* steps)
{
    int t = GETARG_B(i);
    const char* name;
    if (isup)
        name = upvalname(p, t);
    else
        objname(p, pc, t, &name, steps);
    return (name && strcmp(name, LUA_ENV) == 0) ? "global" : "field";
}

// Describes how reg got its value by the time of lastpc: first as an active local, then through
// the instruction that set it. The kind is returned and the name stored; NULL means no
// description.
static const char* objname(const Proto* p, int lastpc, int reg, const char** name, int* steps)
{
    *name = NULL;
    // Taken from the budget before searching: starting at 32, the 33rd search gives up. The
    // counter is shared by the nested calls, so chains of moves and table accesses end as well.
    if (--*steps < 0) return NULL;
    *name = luaF_getlocalname(p, reg + 1, lastpc);
    if (*name) return "local";
    int pc = findsetreg(p, lastpc, reg);
    if (pc != -1) {
        Instruction i = p->code[pc];
        OpCode op = GET_OPCODE(i);
        switch (op) {
        case OP_MOVE: {
            int b = GETARG_B(i);
            // The search goes on from the move itself, since the source register may have changed
            // after it.
            if (b < GETARG_A(i)) return objname(p, pc, b, name, steps);
            break;
        }
        case OP_GETTABUP: {
            kname(p, GETARG_C(i), name);
            return gxf(p, pc, i, 1, steps);
        }
        case OP_GETTABLE: {
            rname(p, pc, GETARG_C(i), name, steps);
            return gxf(p, pc, i, 0, steps);
        }
        case OP_GETI: {
            *name = "integer index";
            return "field";
        }
        case OP_GETFIELD: {
            kname(p, GETARG_C(i), name);
            return gxf(p, pc, i, 0, steps);
        }
        case OP_GETUPVAL: {
            *name = upvalname(p, GETARG_B(i));
            return "upvalue";
        }
        case OP_LOADK:
        case OP_LOADKX: {
            // An index too large for OP_LOADK is held in the following instruction.
            int b = (op == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
            if (ttisstring(&p->k[b])) {
                *name = svalue(&p->k[b]);
                return "constant";
            }
            break;
        }
        case OP_SELF: {
            rkname(p, pc, i, name, steps);
            return "method";
        }
        default: break;
        }
    }
    return NULL;
}

static const char* getobjname(const Proto* p, int lastpc, int reg, const char** name)
{
    int steps = NAMESTEPS;
    return objname(p, lastpc, reg, name, &steps);
}

// Names a call by the instruction that caused it. A real call is named by the register holding the
// function; other instructions can call only through a metamethod, whose name is given without its
// two underscores, "__index" becoming "index".
static const char* funcnamefromcode(lua_State* L, const Proto* p, int pc, const char** name)
{
    TMS tm = (TMS)0;
    Instruction i = p->code[pc];
    switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL: return getobjname(p, pc, GETARG_A(i), name);
    case OP_TFORCALL: *name = "for iterator"; return "for iterator";
    case OP_SELF:
    case OP_GETTABUP:
    case OP_GETTABLE:
    case OP_GETI:
    case OP_GETFIELD: tm = TM_INDEX; break;
    case OP_SETTABUP:
    case OP_SETTABLE:
    case OP_SETI:
    case OP_SETFIELD: tm = TM_NEWINDEX; break;
    case OP_MMBIN:
    case OP_MMBINI:
    case OP_MMBINK:
        // The operand becomes an index into the metamethod names, so a value beyond them is turned
        // away first.
        if (GETARG_C(i) >= TM_N) return NULL;
        tm = cast(TMS, GETARG_C(i));
        break;
    case OP_UNM: tm = TM_UNM; break;
    case OP_BNOT: tm = TM_BNOT; break;
    case OP_LEN: tm = TM_LEN; break;
    case OP_CONCAT: tm = TM_CONCAT; break;
    case OP_EQ: tm = TM_EQ; break;
    case OP_LT:
    case OP_LTI:
    case OP_GTI: tm = TM_LT; break;
    case OP_LE:
    case OP_LEI:
    case OP_GEI: tm = TM_LE; break;
    case OP_CLOSE:
    // Leaving a block or a function can run the __close handlers of its variables.
    case OP_RETURN: *name = "close"; return "metamethod";
    default: return NULL;
    }
    *name = getstr(G(L)->tmname[tm]) + 2;
    return "metamethod";
}

// Here ci is the calling frame, unlike in getfuncname, which takes the called one.
static const char* funcnamefromcall(lua_State* L, CallInfo* ci, const char** name)
{
    if (ci->callstatus & CIST_HOOKED) {
        *name = "?";
        return "hook";
    }
    if (ci->callstatus & CIST_FIN) {
        *name = "__gc";
        return "metamethod";
    }
    if (isLua(ci)) return funcnamefromcode(L, ci_func(ci)->p, currentpc(ci), name);
    return NULL;
}

// ---------------------------------------------------------------------------
// Errors

static int isinstack(CallInfo* ci, const TValue* o)
{
    for (StkId pos = ci->func + 1; pos < ci->top; pos++) {
        if (o == s2v(pos)) return 1;
    }
    return 0;
}

// Matches by address, not by value: o must be the very cell the upvalue refers to.
static const char* getupvalname(CallInfo* ci, const TValue* o, const char** name)
{
    LClosure* c = ci_func(ci);
    for (int i = 0; i < c->nupvalues; i++) {
        UpVal* uv = c->upvals[i];
        if (uv->v == o) {
            *name = upvalname(c->p, i);
            return "upvalue";
        }
    }
    return NULL;
}

// Describes the value o for an error message, for example " (local 'x')", or "" when nothing is
// known. The leading space lets callers append it directly. It works from addresses, so o must be
// the original operand and not a copy.
static const char* varinfo(lua_State* L, const TValue* o)
{
    const char* name = NULL;
    CallInfo* ci = L->ci;
    const char* kind = NULL;
    if (isLua(ci)) {
        kind = getupvalname(ci, o, &name);
        if (!kind && isinstack(ci, o))
            kind = getobjname(ci_func(ci)->p, currentpc(ci), cast_int(cast(StkId, o) - (ci->func + 1)), &name);
    }
    return (kind) ? luaO_pushfstring(L, " (%s '%s')", kind, name) : "";
}

void luaG_typeerror(lua_State* L, const TValue* o, const char* op)
{
    const char* t = luaT_objtypename(L, o);
    luaG_runerror(L, "attempt to %s a %s value%s", op, t, varinfo(L, o));
}

// Prefers a name taken from the calling instruction, which also covers metamethods and for
// iterators. luaG_runerror does not return, so the last line is reached only without such a name.
void luaG_callerror(lua_State* L, const TValue* o)
{
    CallInfo* ci = L->ci;
    const char* name = NULL;
    const char* kind = funcnamefromcall(L, ci, &name);
    if (kind != NULL) luaG_runerror(L, "%s '%s' is not callable (a %s value)", kind, name, luaT_objtypename(L, o));
    luaG_typeerror(L, o, "call");
}

void luaG_forerror(lua_State* L, const TValue* o, const char* what)
{
    luaG_runerror(L, "bad 'for' %s (number expected, got %s)", what, luaT_objtypename(L, o));
}

void luaG_concaterror(lua_State* L, const TValue* p1, const TValue* p2)
{
    // If the first operand could be concatenated, the second is to blame.
    if (ttisstring(p1) || cvt2str(p1)) p1 = p2;
    luaG_typeerror(L, p1, "concatenate");
}

void luaG_opinterror(lua_State* L, const TValue* p1, const TValue* p2, const char* msg)
{
    if (!ttisnumber(p1)) p2 = p1;  // the first operand is wrong unless it is a number
    luaG_typeerror(L, p2, msg);
}

void luaG_tointerror(lua_State* L, const TValue* p1, const TValue* p2)
{
    lua_Integer temp;
    // Blames the first operand if it does not convert to an integer, otherwise the second.
    if (!luaV_tointegerns(p1, &temp, LUA_FLOORN2I)) p2 = p1;
    luaG_runerror(L, "number%s has no integer representation", varinfo(L, p2));
}

void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2)
{
    const char* t1 = luaT_objtypename(L, p1);
    const char* t2 = luaT_objtypename(L, p2);
    if (strcmp(t1, t2) == 0)
        luaG_runerror(L, "attempt to compare two %s values", t1);
    else
        luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

// Pushes the message with its position in front, such as "main.lua:12: text", and leaves the old
// message below it. Without a source the chunk is shown as "?".
const char* luaG_addinfo(lua_State* L, const char* msg, TString* src, int line)
{
    char buff[LUA_IDSIZE];
    if (src)
        luaO_chunkid(buff, getstr(src), tsslen(src));
    else {
        buff[0] = '?';
        buff[1] = '\0';
    }
    return luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
}

// Expects the error value on top of the stack. The handler, if set, is slipped in beneath it and
// called, and its single result becomes the error value that is thrown.
void luaG_errormsg(lua_State* L)
{
    if (L->errfunc != 0) {
        // The handler is kept as an offset because the stack can be reallocated.
        StkId errfunc = restorestack(L, L->errfunc);
        setobjs2s(L, L->top, L->top - 1);
        setobjs2s(L, L->top - 1, errfunc);
        L->top++;
        luaD_callnoyield(L, L->top - 2, 1);
    }
    luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State* L, const char* fmt, ...)
{
    CallInfo* ci = L->ci;
    va_list argp;
    luaC_checkGC(L);
    va_start(argp, fmt);
    const char* msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    // Only Lua frames have a line to report. The result need not be kept: it is on top of the
    // stack, where luaG_errormsg looks for it.
    if (isLua(ci)) luaG_addinfo(L, msg, ci_func(ci)->p->source, getcurrentline(ci));
    luaG_errormsg(L);
}

// ---------------------------------------------------------------------------
// Hook dispatch

static int changedline(const Proto* p, int oldpc, int newpc)
{
    if (p->lineinfo == NULL) return 0;
    if (newpc - oldpc < MAXIWTHABS / 2 && newpc < p->sizelineinfo) {
        int delta = 0;
        int pc = oldpc;
        for (;;) {
            int lineinfo = p->lineinfo[++pc];
            if (lineinfo == ABSLINEINFO) break;
            delta += lineinfo;
            if (pc == newpc) return (delta != 0);
        }
    }
    return (luaG_getfuncline(p, oldpc) != luaG_getfuncline(p, newpc));
}

// Runs before an instruction while the frame's trap is set. Returns 1 to keep trapping and 0 once
// the trap has been cleared because neither line nor count events are wanted.
int luaG_traceexec(lua_State* L, const Instruction* pc)
{
    CallInfo* ci = L->ci;
    lu_byte mask = cast_byte(L->hookmask);
    Proto* p = ci_func(ci)->p;
    // Line events on marked lines only: a function with none runs on
    // without a trap; in one with some, an instruction on no marked line
    // only moves the line tracking on.
    const unsigned char* marks = NULL;
    // When plain line events are on as well, each line is reported and the marks are not
    // consulted.
    if ((mask & (LUA_MASKMARKEDLINE | LUA_MASKLINE)) == LUA_MASKMARKEDLINE) {
        marks = markedpcs(L, p);
        if (marks != NULL) {
            const int npci = cast_int(pc - p->code);
            // With counting on, this shortcut is not taken, because the countdown below has to see
            // each instruction.
            if (!(mask & LUA_MASKCOUNT) && !(marks[npci >> 3] & (1u << (npci & 7)))) {
                L->oldpc = npci;
                return 1;
            }
            mask |= LUA_MASKLINE;
        }
    }
    if (!(mask & (LUA_MASKLINE | LUA_MASKCOUNT))) {
        ci->u.l.trap = 0;
        return 0;
    }
    pc++;  // the position is always that of the next instruction
    ci->u.l.savedpc = pc;
    // The countdown comes first in the condition, so it runs down for each instruction that gets
    // here.
    int counthook = (--L->hookcount == 0 && (mask & LUA_MASKCOUNT));
    if (counthook)
        resethookcount(L);
    else if (!(mask & LUA_MASKLINE))
        return 1;
    if (ci->callstatus & CIST_HOOKYIELD) {
        ci->callstatus &= ~CIST_HOOKYIELD;
        return 1;  // the hook yielded last time: the VM did not move
    }
    // An instruction that takes its operand count from the stack top needs the top as it is. For
    // others it is raised to the frame's limit, so the hook's values do not overwrite live
    // registers.
    if (!isIT(*(ci->u.l.savedpc - 1))) L->top = ci->top;
    if (counthook) luaD_hook(L, LUA_HOOKCOUNT, -1, 0, 0);
    if (mask & LUA_MASKLINE) {
        // The remembered position may come from another function; one too large for this code is
        // replaced by 0.
        int oldpc = (L->oldpc < p->sizecode) ? L->oldpc : 0;
        int npci = pcRel(pc, p);
        const bool lineshown = marks == NULL || (marks[npci >> 3] & (1u << (npci & 7)));
        // Going backwards or staying in place counts as a new line, so a loop written on one line
        // is reported on each turn.
        if (lineshown && (npci <= oldpc || changedline(p, oldpc, npci))) {
            int newline = luaG_getfuncline(p, npci);
            luaD_hook(L, LUA_HOOKLINE, newline, 0, 0);
        }
        L->oldpc = npci;
    }
    if (L->status == LUA_YIELD) {
        // The instruction comes through here again after the resume. A count of 1 then reaches
        // zero once more and is reset as usual, while CIST_HOOKYIELD keeps the hook from being
        // called twice.
        if (counthook) L->hookcount = 1;
        // Undoes the advance made above, so the resumed frame fetches the same instruction, which
        // has not run yet.
        ci->u.l.savedpc--;
        ci->callstatus |= CIST_HOOKYIELD;
        luaD_throw(L, LUA_YIELD);
    }
    return 1;
}
