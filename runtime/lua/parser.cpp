// The parser: a one-pass recursive-descent compiler of Lua text into
// prototypes, with this build's compound assignment statements
// ("x += e" and the other ten operators) and up to 220 active locals.
#include "parser.h"

// Active local variables one function may have.
#define MAXVARS 220

#define hasmultret(k) ((k) == VCALL || (k) == VVARARG)
#define eqstr(a, b) ((a) == (b))

// A block: a loop or a plain scope.
typedef struct BlockCnt {
    struct BlockCnt* previous;
    int firstlabel;  // first label of this block
    int firstgoto;   // first pending goto of this block
    lu_byte nactvar;  // active locals outside the block
    lu_byte upval;    // some variable of the block is an upvalue
    lu_byte isloop;
    lu_byte insidetbc;  // inside the scope of a to-be-closed variable
} BlockCnt;

static void statement(LexState* ls);
static void expr(LexState* ls, expdesc* v);

[[noreturn]] static void error_expected(LexState* ls, int token)
{
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected", luaX_token2str(ls, token)));
}

[[noreturn]] static void errorlimit(FuncState* fs, int limit, const char* what)
{
    lua_State* L = fs->ls->L;
    int line = fs->f->linedefined;
    const char* where = (line == 0) ? "main function" : luaO_pushfstring(L, "function at line %d", line);
    const char* msg = luaO_pushfstring(L, "too many %s (limit is %d) in %s", what, limit, where);
    luaX_syntaxerror(fs->ls, msg);
}

static void checklimit(FuncState* fs, int v, int l, const char* what)
{
    if (v > l) errorlimit(fs, l, what);
}

static int testnext(LexState* ls, int c)
{
    if (ls->t.token == c) {
        luaX_next(ls);
        return 1;
    }
    return 0;
}

static void check(LexState* ls, int c)
{
    if (ls->t.token != c) error_expected(ls, c);
}

static void checknext(LexState* ls, int c)
{
    check(ls, c);
    luaX_next(ls);
}

#define check_condition(ls, c, msg) \
    {                               \
        if (!(c)) luaX_syntaxerror(ls, msg); \
    }

// Closes a construct opened by token who at line where.
static void check_match(LexState* ls, int what, int who, int where)
{
    if (l_unlikely(!testnext(ls, what))) {
        if (where == ls->linenumber)
            error_expected(ls, what);
        else
            luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected (to close %s at line %d)",
                                                  luaX_token2str(ls, what), luaX_token2str(ls, who), where));
    }
}

static TString* str_checkname(LexState* ls)
{
    check(ls, TK_NAME);
    TString* ts = ls->t.seminfo.ts;
    luaX_next(ls);
    return ts;
}

static void init_exp(expdesc* e, expkind k, int i)
{
    e->f = e->t = NO_JUMP;
    e->k = k;
    e->u.info = i;
}

static void codestring(expdesc* e, TString* s)
{
    e->f = e->t = NO_JUMP;
    e->k = VKSTR;
    e->u.strval = s;
}

static void codename(LexState* ls, expdesc* e)
{
    codestring(e, str_checkname(ls));
}

// ---------------------------------------------------------------------------
// Variables

// Adds a debug entry for a local variable; returns its index.
static int registerlocalvar(LexState* ls, FuncState* fs, TString* varname)
{
    Proto* f = fs->f;
    int oldsize = f->sizelocvars;
    luaM_growvector(ls->L, f->locvars, fs->ndebugvars, f->sizelocvars, LocVar, SHRT_MAX, "local variables");
    while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = NULL;
    f->locvars[fs->ndebugvars].varname = varname;
    f->locvars[fs->ndebugvars].startpc = fs->pc;
    luaC_objbarrier(ls->L, f, varname);
    return fs->ndebugvars++;
}

// Declares a new local (not yet active); returns its index among the
// function's variables.
static int new_localvar(LexState* ls, TString* name)
{
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Dyndata* dyd = ls->dyd;
    checklimit(fs, dyd->actvar.n + 1 - fs->firstlocal, MAXVARS, "local variables");
    luaM_growvector(L, dyd->actvar.arr, dyd->actvar.n + 1, dyd->actvar.size, Vardesc, USHRT_MAX,
                    "local variables");
    Vardesc* var = &dyd->actvar.arr[dyd->actvar.n++];
    var->vd.kind = VDKREG;
    var->vd.name = name;
    return dyd->actvar.n - 1 - fs->firstlocal;
}

#define new_localvarliteral(ls, v) new_localvar(ls, luaX_newstring(ls, "" v, (sizeof(v) / sizeof(char)) - 1))

static Vardesc* getlocalvardesc(FuncState* fs, int vidx)
{
    return &fs->ls->dyd->actvar.arr[fs->firstlocal + vidx];
}

// The register level of the first nvar variables: compile-time constants
// take no register.
static int reglevel(FuncState* fs, int nvar)
{
    while (nvar-- > 0) {
        Vardesc* vd = getlocalvardesc(fs, nvar);
        if (vd->vd.kind != RDKCTC) return vd->vd.ridx + 1;
    }
    return 0;
}

int luaY_nvarstack(FuncState* fs)
{
    return reglevel(fs, fs->nactvar);
}

static LocVar* localdebuginfo(FuncState* fs, int vidx)
{
    Vardesc* vd = getlocalvardesc(fs, vidx);
    if (vd->vd.kind == RDKCTC) return NULL;
    int idx = vd->vd.pidx;
    return &fs->f->locvars[idx];
}

static void init_var(FuncState* fs, expdesc* e, int vidx)
{
    e->f = e->t = NO_JUMP;
    e->k = VLOCAL;
    e->u.var.vidx = cast(unsigned short, vidx);
    e->u.var.ridx = getlocalvardesc(fs, vidx)->vd.ridx;
}

// Raises an error when e is a read-only variable.
static void check_readonly(LexState* ls, expdesc* e)
{
    FuncState* fs = ls->fs;
    TString* varname = NULL;
    switch (e->k) {
    case VCONST: varname = ls->dyd->actvar.arr[e->u.info].vd.name; break;
    case VLOCAL: {
        Vardesc* vardesc = getlocalvardesc(fs, e->u.var.vidx);
        if (vardesc->vd.kind != VDKREG) varname = vardesc->vd.name;
        break;
    }
    case VUPVAL: {
        Upvaldesc* up = &fs->f->upvalues[e->u.info];
        if (up->kind != VDKREG) varname = up->name;
        break;
    }
    default: return;
    }
    if (varname) {
        const char* msg = luaO_pushfstring(ls->L, "attempt to assign to const variable '%s'", getstr(varname));
        luaK_semerror(ls, msg);
    }
}

// Activates the last nvars declared variables.
static void adjustlocalvars(LexState* ls, int nvars)
{
    FuncState* fs = ls->fs;
    int reglev = luaY_nvarstack(fs);
    for (int i = 0; i < nvars; i++) {
        int vidx = fs->nactvar++;
        Vardesc* var = getlocalvardesc(fs, vidx);
        var->vd.ridx = cast_byte(reglev++);
        var->vd.pidx = cast(short, registerlocalvar(ls, fs, var->vd.name));
    }
}

// Ends the scope of the variables above level tolevel.
static void removevars(FuncState* fs, int tolevel)
{
    fs->ls->dyd->actvar.n -= (fs->nactvar - tolevel);
    while (fs->nactvar > tolevel) {
        LocVar* var = localdebuginfo(fs, --fs->nactvar);
        if (var) var->endpc = fs->pc;
    }
}

static int searchupvalue(FuncState* fs, TString* name)
{
    Upvaldesc* up = fs->f->upvalues;
    for (int i = 0; i < fs->nups; i++) {
        if (eqstr(up[i].name, name)) return i;
    }
    return -1;
}

static Upvaldesc* allocupvalue(FuncState* fs)
{
    Proto* f = fs->f;
    int oldsize = f->sizeupvalues;
    checklimit(fs, fs->nups + 1, MAXUPVAL, "upvalues");
    luaM_growvector(fs->ls->L, f->upvalues, fs->nups, f->sizeupvalues, Upvaldesc, MAXUPVAL, "upvalues");
    while (oldsize < f->sizeupvalues) f->upvalues[oldsize++].name = NULL;
    return &f->upvalues[fs->nups++];
}

static int newupvalue(FuncState* fs, TString* name, expdesc* v)
{
    Upvaldesc* up = allocupvalue(fs);
    FuncState* prev = fs->prev;
    if (v->k == VLOCAL) {
        up->instack = 1;
        up->idx = v->u.var.ridx;
        up->kind = getlocalvardesc(prev, v->u.var.vidx)->vd.kind;
    } else {
        up->instack = 0;
        up->idx = cast_byte(v->u.info);
        up->kind = prev->f->upvalues[v->u.info].kind;
    }
    up->name = name;
    luaC_objbarrier(fs->ls->L, fs->f, name);
    return fs->nups - 1;
}

// Looks a name up among the active locals of fs; returns the kind found
// (VLOCAL or VCONST) or -1.
static int searchvar(FuncState* fs, TString* n, expdesc* var)
{
    for (int i = cast_int(fs->nactvar) - 1; i >= 0; i--) {
        Vardesc* vd = getlocalvardesc(fs, i);
        if (eqstr(n, vd->vd.name)) {
            if (vd->vd.kind == RDKCTC)
                init_exp(var, VCONST, fs->firstlocal + i);
            else
                init_var(fs, var, i);
            return var->k;
        }
    }
    return -1;
}

// Marks the block where the variable at level was defined as holding an
// upvalue, so that it closes it.
static void markupval(FuncState* fs, int level)
{
    BlockCnt* bl = fs->bl;
    while (bl->nactvar > level) bl = bl->previous;
    bl->upval = 1;
    fs->needclose = 1;
}

static void marktobeclosed(FuncState* fs)
{
    BlockCnt* bl = fs->bl;
    bl->upval = 1;
    bl->insidetbc = 1;
    fs->needclose = 1;
}

static void singlevaraux(FuncState* fs, TString* n, expdesc* var, int base)
{
    if (fs == NULL) {
        init_exp(var, VVOID, 0);  // a global
        return;
    }
    int v = searchvar(fs, n, var);
    if (v >= 0) {
        if (v == VLOCAL && !base) markupval(fs, var->u.var.vidx);
        return;
    }
    int idx = searchupvalue(fs, n);
    if (idx < 0) {
        singlevaraux(fs->prev, n, var, 0);
        if (var->k == VLOCAL || var->k == VUPVAL)
            idx = newupvalue(fs, n, var);
        else
            return;  // a global or a compile-time constant
    }
    init_exp(var, VUPVAL, idx);
}

static void singlevar(LexState* ls, expdesc* var)
{
    TString* varname = str_checkname(ls);
    FuncState* fs = ls->fs;
    singlevaraux(fs, varname, var, 1);
    if (var->k == VVOID) {
        // a global: _ENV[varname]
        expdesc key;
        singlevaraux(fs, ls->envn, var, 1);
        luaK_exp2anyregup(fs, var);
        codestring(&key, varname);
        luaK_indexed(fs, var, &key);
    }
}

// Adjusts the values of an expression list of nexps expressions (the last
// one e) to nvars variables.
static void adjust_assign(LexState* ls, int nvars, int nexps, expdesc* e)
{
    FuncState* fs = ls->fs;
    int needed = nvars - nexps;
    if (hasmultret(e->k)) {
        int extra = needed + 1;
        if (extra < 0) extra = 0;
        luaK_setreturns(fs, e, extra);
    } else {
        if (e->k != VVOID) luaK_exp2nextreg(fs, e);
        if (needed > 0) luaK_nil(fs, fs->freereg, needed);
    }
    if (needed > 0)
        luaK_reserveregs(fs, needed);
    else
        fs->freereg = cast_byte(fs->freereg + needed);  // drop the extra values
}

#define enterlevel(ls) luaE_incCstack(ls->L)
#define leavelevel(ls) ((ls)->L->nCcalls--)

// ---------------------------------------------------------------------------
// Gotos and labels

[[noreturn]] static void jumpscopeerror(LexState* ls, Labeldesc* gt)
{
    const char* varname = getstr(getlocalvardesc(ls->fs, gt->nactvar)->vd.name);
    const char* msg = "<goto %s> at line %d jumps into the scope of local '%s'";
    msg = luaO_pushfstring(ls->L, msg, getstr(gt->name), gt->line, varname);
    luaK_semerror(ls, msg);
}

// Resolves pending goto g to label lb and removes it from the list.
static void solvegoto(LexState* ls, int g, Labeldesc* label)
{
    Labellist* gl = &ls->dyd->gt;
    Labeldesc* gt = &gl->arr[g];
    if (l_unlikely(gt->nactvar < label->nactvar)) jumpscopeerror(ls, gt);
    luaK_patchlist(ls->fs, gt->pc, label->pc);
    for (int i = g; i < gl->n - 1; i++) gl->arr[i] = gl->arr[i + 1];
    gl->n--;
}

static Labeldesc* findlabel(LexState* ls, TString* name)
{
    Dyndata* dyd = ls->dyd;
    for (int i = ls->fs->firstlabel; i < dyd->label.n; i++) {
        Labeldesc* lb = &dyd->label.arr[i];
        if (eqstr(lb->name, name)) return lb;
    }
    return NULL;
}

static int newlabelentry(LexState* ls, Labellist* l, TString* name, int line, int pc)
{
    int n = l->n;
    luaM_growvector(ls->L, l->arr, n, l->size, Labeldesc, SHRT_MAX, "labels/gotos");
    l->arr[n].name = name;
    l->arr[n].line = line;
    l->arr[n].nactvar = ls->fs->nactvar;
    l->arr[n].close = 0;
    l->arr[n].pc = pc;
    l->n = n + 1;
    return n;
}

static int newgotoentry(LexState* ls, TString* name, int line, int pc)
{
    return newlabelentry(ls, &ls->dyd->gt, name, line, pc);
}

// Resolves the pending gotos of the current block to a new label; returns
// whether any of them needs to close upvalues.
static int solvegotos(LexState* ls, Labeldesc* lb)
{
    Labellist* gl = &ls->dyd->gt;
    int i = ls->fs->bl->firstgoto;
    int needsclose = 0;
    while (i < gl->n) {
        if (eqstr(gl->arr[i].name, lb->name)) {
            needsclose |= gl->arr[i].close;
            solvegoto(ls, i, lb);  // removes the entry
        } else
            i++;
    }
    return needsclose;
}

static int createlabel(LexState* ls, TString* name, int line, int last)
{
    FuncState* fs = ls->fs;
    Labellist* ll = &ls->dyd->label;
    int l = newlabelentry(ls, ll, name, line, luaK_getlabel(fs));
    if (last) ll->arr[l].nactvar = fs->bl->nactvar;  // locals end with the block
    if (solvegotos(ls, &ll->arr[l])) {
        luaK_codeABC(fs, OP_CLOSE, luaY_nvarstack(fs), 0, 0);
        return 1;
    }
    return 0;
}

// Moves the block's pending gotos to the enclosing block.
static void movegotosout(FuncState* fs, BlockCnt* bl)
{
    Labellist* gl = &fs->ls->dyd->gt;
    for (int i = bl->firstgoto; i < gl->n; i++) {
        Labeldesc* gt = &gl->arr[i];
        if (reglevel(fs, gt->nactvar) > reglevel(fs, bl->nactvar)) gt->close |= bl->upval;
        gt->nactvar = bl->nactvar;
    }
}

static void enterblock(FuncState* fs, BlockCnt* bl, lu_byte isloop)
{
    bl->isloop = isloop;
    bl->nactvar = fs->nactvar;
    bl->firstlabel = fs->ls->dyd->label.n;
    bl->firstgoto = fs->ls->dyd->gt.n;
    bl->upval = 0;
    bl->insidetbc = (fs->bl != NULL && fs->bl->insidetbc);
    bl->previous = fs->bl;
    fs->bl = bl;
}

[[noreturn]] static void undefgoto(LexState* ls, Labeldesc* gt)
{
    const char* msg;
    if (eqstr(gt->name, luaS_newliteral(ls->L, "break"))) {
        msg = "break outside loop at line %d";
        msg = luaO_pushfstring(ls->L, msg, gt->line);
    } else {
        msg = "no visible label '%s' for <goto> at line %d";
        msg = luaO_pushfstring(ls->L, msg, getstr(gt->name), gt->line);
    }
    luaK_semerror(ls, msg);
}

static void leaveblock(FuncState* fs)
{
    BlockCnt* bl = fs->bl;
    LexState* ls = fs->ls;
    int hasclose = 0;
    int stklevel = reglevel(fs, bl->nactvar);
    // The block's variables go out of scope first, so the close that a
    // loop's breaks share starts at the level outside the loop and takes in
    // a generic for's closing value.
    removevars(fs, bl->nactvar);
    if (bl->isloop) hasclose = createlabel(ls, luaS_newliteral(ls->L, "break"), 0, 0);
    if (!hasclose && bl->previous && bl->upval) luaK_codeABC(fs, OP_CLOSE, stklevel, 0, 0);
    fs->bl = bl->previous;
    fs->freereg = cast_byte(stklevel);
    ls->dyd->label.n = bl->firstlabel;
    if (bl->previous)
        movegotosout(fs, bl);
    else if (bl->firstgoto < ls->dyd->gt.n)
        undefgoto(ls, &ls->dyd->gt.arr[bl->firstgoto]);
}

// ---------------------------------------------------------------------------
// Functions

static Proto* addprototype(LexState* ls)
{
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    if (fs->np >= f->sizep) {
        int oldsize = f->sizep;
        luaM_growvector(L, f->p, fs->np, f->sizep, Proto*, MAXARG_Bx, "functions");
        while (oldsize < f->sizep) f->p[oldsize++] = NULL;
    }
    Proto* clp = luaF_newproto(L);
    f->p[fs->np++] = clp;
    luaC_objbarrier(L, f, clp);
    return clp;
}

// The closure of the function just compiled goes into the next register of
// the enclosing function.
static void codeclosure(LexState* ls, expdesc* v)
{
    FuncState* fs = ls->fs->prev;
    init_exp(v, VRELOC, luaK_codeABx(fs, OP_CLOSURE, 0, fs->np - 1));
    luaK_exp2nextreg(fs, v);
}

static void open_func(LexState* ls, FuncState* fs, BlockCnt* bl)
{
    Proto* f = fs->f;
    fs->prev = ls->fs;
    fs->ls = ls;
    ls->fs = fs;
    fs->pc = 0;
    fs->previousline = f->linedefined;
    fs->iwthabs = 0;
    fs->lasttarget = 0;
    fs->freereg = 0;
    fs->nk = 0;
    fs->nabslineinfo = 0;
    fs->np = 0;
    fs->nups = 0;
    fs->ndebugvars = 0;
    fs->nactvar = 0;
    fs->needclose = 0;
    fs->firstlocal = ls->dyd->actvar.n;
    fs->firstlabel = ls->dyd->label.n;
    fs->bl = NULL;
    f->source = ls->source;
    luaC_objbarrier(ls->L, f, f->source);
    f->maxstacksize = 2;  // registers 0 and 1 are always valid
    enterblock(fs, bl, 0);
}

static void close_func(LexState* ls)
{
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    luaK_ret(fs, luaY_nvarstack(fs), 0);  // the final return
    leaveblock(fs);
    luaK_finish(fs);
    luaM_shrinkvector(L, f->code, f->sizecode, fs->pc, Instruction);
    luaM_shrinkvector(L, f->lineinfo, f->sizelineinfo, fs->pc, ls_byte);
    luaM_shrinkvector(L, f->abslineinfo, f->sizeabslineinfo, fs->nabslineinfo, AbsLineInfo);
    luaM_shrinkvector(L, f->k, f->sizek, fs->nk, TValue);
    luaM_shrinkvector(L, f->p, f->sizep, fs->np, Proto*);
    luaM_shrinkvector(L, f->locvars, f->sizelocvars, fs->ndebugvars, LocVar);
    luaM_shrinkvector(L, f->upvalues, f->sizeupvalues, fs->nups, Upvaldesc);
    ls->fs = fs->prev;
    luaC_checkGC(L);
}

// ---------------------------------------------------------------------------
// Grammar rules

// Whether the current token ends a block.
static int block_follow(LexState* ls, int withuntil)
{
    switch (ls->t.token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_EOS: return 1;
    case TK_UNTIL: return withuntil;
    default: return 0;
    }
}

static void statlist(LexState* ls)
{
    while (!block_follow(ls, 1)) {
        if (ls->t.token == TK_RETURN) {
            statement(ls);
            return;  // 'return' must be the last statement
        }
        statement(ls);
    }
}

// fieldsel -> ['.' | ':'] NAME
static void fieldsel(LexState* ls, expdesc* v)
{
    FuncState* fs = ls->fs;
    expdesc key;
    luaK_exp2anyregup(fs, v);
    luaX_next(ls);  // skip the dot or colon
    codename(ls, &key);
    luaK_indexed(fs, v, &key);
}

// index -> '[' expr ']'
static void yindex(LexState* ls, expdesc* v)
{
    luaX_next(ls);
    expr(ls, v);
    luaK_exp2val(ls->fs, v);
    checknext(ls, ']');
}

// Table constructors
typedef struct ConsControl {
    expdesc v;      // last list item read
    expdesc* t;     // the table
    int nh;         // record elements
    int na;         // list elements already stored
    int tostore;    // list elements waiting to be stored
} ConsControl;

// recfield -> (NAME | '[' exp ']') = exp
static void recfield(LexState* ls, ConsControl* cc)
{
    FuncState* fs = ls->fs;
    int reg = ls->fs->freereg;
    expdesc tab, key, val;
    if (ls->t.token == TK_NAME) {
        checklimit(fs, cc->nh, MAX_INT, "items in a constructor");
        codename(ls, &key);
    } else
        yindex(ls, &key);
    cc->nh++;
    checknext(ls, '=');
    tab = *cc->t;
    luaK_indexed(fs, &tab, &key);
    expr(ls, &val);
    luaK_storevar(fs, &tab, &val);
    fs->freereg = cast_byte(reg);
}

static void closelistfield(FuncState* fs, ConsControl* cc)
{
    if (cc->v.k == VVOID) return;  // no list item
    luaK_exp2nextreg(fs, &cc->v);
    cc->v.k = VVOID;
    if (cc->tostore == LFIELDS_PER_FLUSH) {
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
        cc->na += cc->tostore;
        cc->tostore = 0;
    }
}

static void lastlistfield(FuncState* fs, ConsControl* cc)
{
    if (cc->tostore == 0) return;
    if (hasmultret(cc->v.k)) {
        luaK_setmultret(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.info, cc->na, LUA_MULTRET);
        cc->na--;  // the open item is not counted
    } else {
        if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
    }
    cc->na += cc->tostore;
}

static void listfield(LexState* ls, ConsControl* cc)
{
    expr(ls, &cc->v);
    cc->tostore++;
}

static void field(LexState* ls, ConsControl* cc)
{
    switch (ls->t.token) {
    case TK_NAME:
        if (luaX_lookahead(ls) != '=')
            listfield(ls, cc);
        else
            recfield(ls, cc);
        break;
    case '[': recfield(ls, cc); break;
    default: listfield(ls, cc); break;
    }
}

// constructor -> '{' [ field { sep field } [sep] ] '}'
static void constructor(LexState* ls, expdesc* t)
{
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
    ConsControl cc;
    luaK_code(fs, 0);  // room for the EXTRAARG
    cc.na = cc.nh = cc.tostore = 0;
    cc.t = t;
    init_exp(t, VNONRELOC, fs->freereg);
    luaK_reserveregs(fs, 1);
    init_exp(&cc.v, VVOID, 0);
    checknext(ls, '{');
    do {
        if (ls->t.token == '}') break;
        closelistfield(fs, &cc);
        field(ls, &cc);
    } while (testnext(ls, ',') || testnext(ls, ';'));
    check_match(ls, '}', '{', line);
    lastlistfield(fs, &cc);
    luaK_settablesize(fs, pc, t->u.info, cc.na, cc.nh);
}

static void setvararg(FuncState* fs, int nparams)
{
    fs->f->is_vararg = 1;
    luaK_codeABC(fs, OP_VARARGPREP, nparams, 0, 0);
}

// parlist -> [ {NAME ','} (NAME | '...') ]
static void parlist(LexState* ls)
{
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    int nparams = 0;
    int isvararg = 0;
    if (ls->t.token != ')') {
        do {
            switch (ls->t.token) {
            case TK_NAME:
                new_localvar(ls, str_checkname(ls));
                nparams++;
                break;
            case TK_DOTS:
                luaX_next(ls);
                isvararg = 1;
                break;
            default: luaX_syntaxerror(ls, "<name> or '...' expected");
            }
        } while (!isvararg && testnext(ls, ','));
    }
    adjustlocalvars(ls, nparams);
    f->numparams = cast_byte(fs->nactvar);
    if (isvararg) setvararg(fs, f->numparams);
    luaK_reserveregs(fs, fs->nactvar);
}

// body -> '(' parlist ')' block END
static void body(LexState* ls, expdesc* e, int ismethod, int line)
{
    FuncState new_fs;
    BlockCnt bl;
    new_fs.f = addprototype(ls);
    new_fs.f->linedefined = line;
    open_func(ls, &new_fs, &bl);
    checknext(ls, '(');
    if (ismethod) {
        new_localvarliteral(ls, "self");
        adjustlocalvars(ls, 1);
    }
    parlist(ls);
    checknext(ls, ')');
    statlist(ls);
    new_fs.f->lastlinedefined = ls->linenumber;
    check_match(ls, TK_END, TK_FUNCTION, line);
    codeclosure(ls, e);
    close_func(ls);
}

// explist -> expr { ',' expr }; returns the number of expressions
static int explist(LexState* ls, expdesc* v)
{
    int n = 1;
    expr(ls, v);
    while (testnext(ls, ',')) {
        luaK_exp2nextreg(ls->fs, v);
        expr(ls, v);
        n++;
    }
    return n;
}

static void funcargs(LexState* ls, expdesc* f, int line)
{
    FuncState* fs = ls->fs;
    expdesc args;
    int base, nparams;
    switch (ls->t.token) {
    case '(': {
        luaX_next(ls);
        if (ls->t.token == ')')
            args.k = VVOID;
        else {
            explist(ls, &args);
            if (hasmultret(args.k)) luaK_setmultret(fs, &args);
        }
        check_match(ls, ')', '(', line);
        break;
    }
    case '{': constructor(ls, &args); break;
    case TK_STRING:
        codestring(&args, ls->t.seminfo.ts);
        luaX_next(ls);
        break;
    default: luaX_syntaxerror(ls, "function arguments expected");
    }
    base = f->u.info;
    if (hasmultret(args.k))
        nparams = LUA_MULTRET;
    else {
        if (args.k != VVOID) luaK_exp2nextreg(fs, &args);
        nparams = fs->freereg - (base + 1);
    }
    init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
    luaK_fixline(fs, line);
    fs->freereg = cast_byte(base + 1);  // the call leaves one result by default
}

// primaryexp -> NAME | '(' expr ')'
static void primaryexp(LexState* ls, expdesc* v)
{
    switch (ls->t.token) {
    case '(': {
        int line = ls->linenumber;
        luaX_next(ls);
        expr(ls, v);
        check_match(ls, ')', '(', line);
        luaK_dischargevars(ls->fs, v);
        return;
    }
    case TK_NAME: singlevar(ls, v); return;
    default: luaX_syntaxerror(ls, "unexpected symbol");
    }
}

// suffixedexp -> primaryexp { '.' NAME | '[' exp ']' | ':' NAME funcargs | funcargs }
static void suffixedexp(LexState* ls, expdesc* v)
{
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    primaryexp(ls, v);
    for (;;) {
        switch (ls->t.token) {
        case '.': fieldsel(ls, v); break;
        case '[': {
            expdesc key;
            luaK_exp2anyregup(fs, v);
            yindex(ls, &key);
            luaK_indexed(fs, v, &key);
            break;
        }
        case ':': {
            expdesc key;
            luaX_next(ls);
            codename(ls, &key);
            luaK_self(fs, v, &key);
            funcargs(ls, v, line);
            break;
        }
        case '(':
        case TK_STRING:
        case '{':
            luaK_exp2nextreg(fs, v);
            funcargs(ls, v, line);
            break;
        default: return;
        }
    }
}

// simpleexp -> FLT | INT | STRING | NIL | TRUE | FALSE | ... | constructor
//              | FUNCTION body | suffixedexp
static void simpleexp(LexState* ls, expdesc* v)
{
    switch (ls->t.token) {
    case TK_FLT:
        init_exp(v, VKFLT, 0);
        v->u.nval = ls->t.seminfo.r;
        break;
    case TK_INT:
        init_exp(v, VKINT, 0);
        v->u.ival = ls->t.seminfo.i;
        break;
    case TK_STRING: codestring(v, ls->t.seminfo.ts); break;
    case TK_NIL: init_exp(v, VNIL, 0); break;
    case TK_TRUE: init_exp(v, VTRUE, 0); break;
    case TK_FALSE: init_exp(v, VFALSE, 0); break;
    case TK_DOTS: {
        FuncState* fs = ls->fs;
        check_condition(ls, fs->f->is_vararg, "cannot use '...' outside a vararg function");
        init_exp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 0, 1));
        break;
    }
    case '{': constructor(ls, v); return;
    case TK_FUNCTION:
        luaX_next(ls);
        body(ls, v, 0, ls->linenumber);
        return;
    default: suffixedexp(ls, v); return;
    }
    luaX_next(ls);
}

static UnOpr getunopr(int op)
{
    switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    case '~': return OPR_BNOT;
    case '#': return OPR_LEN;
    default: return OPR_NOUNOPR;
    }
}

// Binary operator of a token; a compound-assignment token inside an
// expression acts as its plain operator.
static BinOpr getbinopr(int op)
{
    switch (op) {
    case '+':
    case TK_ADDEQ: return OPR_ADD;
    case '-':
    case TK_SUBEQ: return OPR_SUB;
    case '*':
    case TK_MULEQ: return OPR_MUL;
    case '%':
    case TK_MODEQ: return OPR_MOD;
    case '^':
    case TK_POWEQ: return OPR_POW;
    case '/':
    case TK_DIVEQ: return OPR_DIV;
    case TK_IDIV:
    case TK_IDIVEQ: return OPR_IDIV;
    case '&':
    case TK_BANDEQ: return OPR_BAND;
    case '|':
    case TK_BOREQ: return OPR_BOR;
    case '~': return OPR_BXOR;
    case TK_SHL:
    case TK_SHLEQ: return OPR_SHL;
    case TK_SHR:
    case TK_SHREQ: return OPR_SHR;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_NE: return OPR_NE;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
    }
}

// Left and right priorities of the binary operators, in BinOpr order.
static const struct {
    lu_byte left;
    lu_byte right;
} priority[] = {
    {10, 10}, {10, 10},          // + -
    {11, 11}, {11, 11},          // * %
    {14, 13},                    // ^ (right associative)
    {11, 11}, {11, 11},          // / //
    {6, 6},   {4, 4},   {5, 5},  // & | ~
    {7, 7},   {7, 7},            // << >>
    {9, 8},                      // .. (right associative)
    {3, 3},   {3, 3},   {3, 3},  // == < <=
    {3, 3},   {3, 3},   {3, 3},  // ~= > >=
    {2, 2},   {1, 1}             // and or
};

#define UNARY_PRIORITY 12

// subexpr -> (simpleexp | unop subexpr) { binop subexpr }, where binop has
// a priority above limit; returns the first operator not handled.
static BinOpr subexpr(LexState* ls, expdesc* v, int limit)
{
    enterlevel(ls);
    UnOpr uop = getunopr(ls->t.token);
    if (uop != OPR_NOUNOPR) {
        int line = ls->linenumber;
        luaX_next(ls);
        subexpr(ls, v, UNARY_PRIORITY);
        luaK_prefix(ls->fs, uop, v, line);
    } else
        simpleexp(ls, v);
    BinOpr op = getbinopr(ls->t.token);
    while (op != OPR_NOBINOPR && priority[op].left > limit) {
        expdesc v2;
        int line = ls->linenumber;
        luaX_next(ls);
        luaK_infix(ls->fs, op, v);
        BinOpr nextop = subexpr(ls, &v2, priority[op].right);
        luaK_posfix(ls->fs, op, v, &v2, line);
        op = nextop;
    }
    leavelevel(ls);
    return op;
}

static void expr(LexState* ls, expdesc* v)
{
    subexpr(ls, v, 0);
}

// ---------------------------------------------------------------------------
// Statements

static void block(LexState* ls)
{
    FuncState* fs = ls->fs;
    BlockCnt bl;
    enterblock(fs, &bl, 0);
    statlist(ls);
    leaveblock(fs);
}

// The targets of a multiple assignment, chained from the last one back.
struct LHS_assign {
    struct LHS_assign* prev;
    expdesc v;
};

// When a later target v is a local (or upvalue) that an earlier indexed
// target uses as its table or key, the earlier one must see the old value:
// copy it to a safe register first.
static void check_conflict(LexState* ls, struct LHS_assign* lh, expdesc* v)
{
    FuncState* fs = ls->fs;
    int extra = fs->freereg;
    int conflict = 0;
    for (; lh; lh = lh->prev) {
        if (vkisindexed(lh->v.k)) {
            if (lh->v.k == VINDEXUP) {
                if (v->k == VUPVAL && lh->v.u.ind.t == v->u.info) {
                    conflict = 1;
                    lh->v.k = VINDEXSTR;
                    lh->v.u.ind.t = cast_byte(extra);
                }
            } else {
                if (v->k == VLOCAL && lh->v.u.ind.t == v->u.var.ridx) {
                    conflict = 1;
                    lh->v.u.ind.t = cast_byte(extra);
                }
                if (lh->v.k == VINDEXED && v->k == VLOCAL && lh->v.u.ind.idx == v->u.var.ridx) {
                    conflict = 1;
                    lh->v.u.ind.idx = cast(short, extra);
                }
            }
        }
    }
    if (conflict) {
        if (v->k == VLOCAL)
            luaK_codeABC(fs, OP_MOVE, extra, v->u.var.ridx, 0);
        else
            luaK_codeABC(fs, OP_GETUPVAL, extra, v->u.info, 0);
        luaK_reserveregs(fs, 1);
    }
}

// restassign -> ',' suffixedexp restassign | '=' explist
static void restassign(LexState* ls, struct LHS_assign* lh, int nvars)
{
    expdesc e;
    check_condition(ls, vkisvar(lh->v.k), "syntax error");
    check_readonly(ls, &lh->v);
    if (testnext(ls, ',')) {
        struct LHS_assign nv;
        nv.prev = lh;
        suffixedexp(ls, &nv.v);
        if (!vkisindexed(nv.v.k)) check_conflict(ls, lh, &nv.v);
        if (iscompoundtoken(ls->t.token)) luaX_syntaxerror(ls, "compound assignment not allowed on lists");
        enterlevel(ls);
        restassign(ls, &nv, nvars + 1);
        leavelevel(ls);
    } else {
        checknext(ls, '=');
        int nexps = explist(ls, &e);
        if (nexps != nvars)
            adjust_assign(ls, nvars, nexps, &e);
        else {
            luaK_setoneret(ls->fs, &e);
            luaK_storevar(ls->fs, &lh->v, &e);
            return;
        }
    }
    init_exp(&e, VNONRELOC, ls->fs->freereg - 1);  // the default store
    luaK_storevar(ls->fs, &lh->v, &e);
}

// compound -> target ('+=' | '-=' | ...) expr
// The target's table and key are evaluated once: registers that hold them
// become hidden locals "(temp)" while the right side is compiled, so that
// the right side cannot reuse them.
static void compoundassign(LexState* ls, expdesc* target)
{
    FuncState* fs = ls->fs;
    check_condition(ls, vkisvar(target->k), "syntax error");
    check_readonly(ls, target);
    BinOpr op = getbinopr(ls->t.token);
    int nactvar = fs->nactvar;
    int freereg = fs->freereg;
    int line = ls->linenumber;
    luaX_next(ls);
    int level = luaY_nvarstack(fs);
    int upto = level;
    // A table held in an upvalue (VINDEXUP) occupies no register.
    if (vkisindexed(target->k) && target->k != VINDEXUP) {
        int t = target->u.ind.t;
        upto = (t < level) ? level : t + 1;
        if (target->k == VINDEXED) {
            int k = target->u.ind.idx;
            if (k >= level && k + 1 > upto) upto = k + 1;
        }
    }
    if (upto > level) {
        int ntemps = upto - level;
        for (int i = 0; i < ntemps; i++) new_localvarliteral(ls, "(temp)");
        if (fs->freereg < upto) luaK_reserveregs(fs, upto - fs->freereg);
        adjustlocalvars(ls, ntemps);
    }
    expdesc left = *target;
    luaK_infix(fs, op, &left);
    expdesc right;
    expr(ls, &right);
    luaK_posfix(fs, op, &left, &right, line);
    luaK_storevar(fs, target, &left);
    removevars(fs, nactvar);
    if (fs->freereg > freereg) fs->freereg = cast_byte(freereg);
}

static int cond(LexState* ls)
{
    expdesc v;
    expr(ls, &v);
    if (v.k == VNIL) v.k = VFALSE;  // 'falses' are all equal here
    luaK_goiftrue(ls->fs, &v);
    return v.f;
}

static void gotostat(LexState* ls)
{
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    TString* name = str_checkname(ls);
    Labeldesc* lb = findlabel(ls, name);
    if (lb == NULL)
        newgotoentry(ls, name, line, luaK_jump(fs));  // a forward jump, resolved later
    else {
        // a backward jump: close what lies above the label's level
        int lblevel = reglevel(fs, lb->nactvar);
        if (luaY_nvarstack(fs) > lblevel) luaK_codeABC(fs, OP_CLOSE, lblevel, 0, 0);
        luaK_patchlist(fs, luaK_jump(fs), lb->pc);
    }
}

// 'break' is a goto to the label "break" that every loop block creates.
static void breakstat(LexState* ls)
{
    int line = ls->linenumber;
    luaX_next(ls);
    newgotoentry(ls, luaS_newliteral(ls->L, "break"), line, luaK_jump(ls->fs));
}

static void checkrepeated(LexState* ls, TString* name)
{
    Labeldesc* lb = findlabel(ls, name);
    if (l_unlikely(lb != NULL)) {
        const char* msg = "label '%s' already defined on line %d";
        msg = luaO_pushfstring(ls->L, msg, getstr(name), lb->line);
        luaK_semerror(ls, msg);
    }
}

static void labelstat(LexState* ls, TString* name, int line)
{
    checknext(ls, TK_DBCOLON);
    while (ls->t.token == ';' || ls->t.token == TK_DBCOLON) statement(ls);  // skip other no-op statements
    checkrepeated(ls, name);
    createlabel(ls, name, line, block_follow(ls, 0));
}

// whilestat -> WHILE cond DO block END
static void whilestat(LexState* ls, int line)
{
    FuncState* fs = ls->fs;
    BlockCnt bl;
    luaX_next(ls);
    int whileinit = luaK_getlabel(fs);
    int condexit = cond(ls);
    enterblock(fs, &bl, 1);
    checknext(ls, TK_DO);
    block(ls);
    luaK_jumpto(fs, whileinit);
    check_match(ls, TK_END, TK_WHILE, line);
    leaveblock(fs);
    luaK_patchtohere(fs, condexit);
}

// repeatstat -> REPEAT block UNTIL cond
static void repeatstat(LexState* ls, int line)
{
    FuncState* fs = ls->fs;
    int repeat_init = luaK_getlabel(fs);
    BlockCnt bl1, bl2;
    enterblock(fs, &bl1, 1);  // the loop block
    enterblock(fs, &bl2, 0);  // the scope block
    luaX_next(ls);
    statlist(ls);
    check_match(ls, TK_UNTIL, TK_REPEAT, line);
    int condexit = cond(ls);  // the condition sees the scope's locals
    leaveblock(fs);
    if (bl2.upval) {
        // upvalues must be closed on both ways out
        int exit = luaK_jump(fs);
        luaK_patchtohere(fs, condexit);
        luaK_codeABC(fs, OP_CLOSE, reglevel(fs, bl2.nactvar), 0, 0);
        condexit = luaK_jump(fs);
        luaK_patchtohere(fs, exit);
    }
    luaK_patchlist(fs, condexit, repeat_init);
    leaveblock(fs);
}

// One expression into the next register.
static void exp1(LexState* ls)
{
    expdesc e;
    expr(ls, &e);
    luaK_exp2nextreg(ls->fs, &e);
}

// Sets the Bx jump of a for-loop instruction at pc to dest.
static void fixforjump(FuncState* fs, int pc, int dest, int back)
{
    Instruction* jmp = &fs->f->code[pc];
    int offset = dest - (pc + 1);
    if (back) offset = -offset;
    if (l_unlikely(offset > MAXARG_Bx)) luaX_syntaxerror(fs->ls, "control structure too long");
    SETARG_Bx(*jmp, offset);
}

static void forbody(LexState* ls, int base, int line, int nvars, int isgen)
{
    static const OpCode forprep[2] = {OP_FORPREP, OP_TFORPREP};
    static const OpCode forloop[2] = {OP_FORLOOP, OP_TFORLOOP};
    BlockCnt bl;
    FuncState* fs = ls->fs;
    checknext(ls, TK_DO);
    int prep = luaK_codeABx(fs, forprep[isgen], base, 0);
    enterblock(fs, &bl, 0);
    adjustlocalvars(ls, nvars);
    luaK_reserveregs(fs, nvars);
    block(ls);
    leaveblock(fs);
    fixforjump(fs, prep, luaK_getlabel(fs), 0);
    if (isgen) {
        luaK_codeABC(fs, OP_TFORCALL, base, 0, nvars);
        luaK_fixline(fs, line);
    }
    int endfor = luaK_codeABx(fs, forloop[isgen], base, 0);
    fixforjump(fs, endfor, prep + 1, 1);
    luaK_fixline(fs, line);
}

// fornum -> NAME = exp,exp[,exp] forbody
static void fornum(LexState* ls, TString* varname, int line)
{
    FuncState* fs = ls->fs;
    int base = fs->freereg;
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvar(ls, varname);
    checknext(ls, '=');
    exp1(ls);  // initial value
    checknext(ls, ',');
    exp1(ls);  // limit
    if (testnext(ls, ','))
        exp1(ls);  // step
    else {
        luaK_int(fs, fs->freereg, 1);
        luaK_reserveregs(fs, 1);
    }
    adjustlocalvars(ls, 3);
    forbody(ls, base, line, 1, 0);
}

// forlist -> NAME {,NAME} IN explist forbody
static void forlist(LexState* ls, TString* indexname)
{
    FuncState* fs = ls->fs;
    expdesc e;
    int nvars = 5;  // generator, state, control, closing, and the declared
    int base = fs->freereg;
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvar(ls, indexname);
    while (testnext(ls, ',')) {
        new_localvar(ls, str_checkname(ls));
        nvars++;
    }
    checknext(ls, TK_IN);
    int line = ls->linenumber;
    adjust_assign(ls, 4, explist(ls, &e), &e);
    adjustlocalvars(ls, 4);
    marktobeclosed(fs);  // the closing value may need closing
    luaK_checkstack(fs, 3);  // room to call the generator
    forbody(ls, base, line, nvars - 4, 1);
}

static void forstat(LexState* ls, int line)
{
    FuncState* fs = ls->fs;
    BlockCnt bl;
    enterblock(fs, &bl, 1);
    luaX_next(ls);
    TString* varname = str_checkname(ls);
    switch (ls->t.token) {
    case '=': fornum(ls, varname, line); break;
    case ',':
    case TK_IN: forlist(ls, varname); break;
    default: luaX_syntaxerror(ls, "'=' or 'in' expected");
    }
    check_match(ls, TK_END, TK_FOR, line);
    leaveblock(fs);
}

// test_then_block -> [IF | ELSEIF] cond THEN block
static void test_then_block(LexState* ls, int* escapelist)
{
    BlockCnt bl;
    FuncState* fs = ls->fs;
    expdesc v;
    int jf;
    luaX_next(ls);
    expr(ls, &v);
    checknext(ls, TK_THEN);
    if (ls->t.token == TK_BREAK) {
        // "if cond then break": jump out directly when cond holds
        int line = ls->linenumber;
        luaK_goiffalse(ls->fs, &v);
        luaX_next(ls);
        enterblock(fs, &bl, 0);
        newgotoentry(ls, luaS_newliteral(ls->L, "break"), line, v.t);
        while (testnext(ls, ';')) {
        }
        if (block_follow(ls, 0)) {
            leaveblock(fs);
            return;
        }
        jf = luaK_jump(fs);
    } else {
        luaK_goiftrue(ls->fs, &v);
        enterblock(fs, &bl, 0);
        jf = v.f;
    }
    statlist(ls);
    leaveblock(fs);
    if (ls->t.token == TK_ELSE || ls->t.token == TK_ELSEIF) luaK_concat(fs, escapelist, luaK_jump(fs));
    luaK_patchtohere(fs, jf);
}

// ifstat -> IF cond THEN block {ELSEIF cond THEN block} [ELSE block] END
static void ifstat(LexState* ls, int line)
{
    int escapelist = NO_JUMP;
    test_then_block(ls, &escapelist);
    while (ls->t.token == TK_ELSEIF) test_then_block(ls, &escapelist);
    if (testnext(ls, TK_ELSE)) block(ls);
    check_match(ls, TK_END, TK_IF, line);
    luaK_patchtohere(ls->fs, escapelist);
}

static void localfunc(LexState* ls)
{
    expdesc b;
    FuncState* fs = ls->fs;
    int fvar = fs->nactvar;
    new_localvar(ls, str_checkname(ls));
    adjustlocalvars(ls, 1);  // the function can see itself
    body(ls, &b, 0, ls->linenumber);
    // the debug information starts after the closure is made
    localdebuginfo(fs, fvar)->startpc = fs->pc;
}

static int getlocalattribute(LexState* ls)
{
    if (testnext(ls, '<')) {
        const char* attr = getstr(str_checkname(ls));
        checknext(ls, '>');
        if (strcmp(attr, "const") == 0) return RDKCONST;
        if (strcmp(attr, "close") == 0) return RDKTOCLOSE;
        luaK_semerror(ls, luaO_pushfstring(ls->L, "unknown attribute '%s'", attr));
    }
    return VDKREG;
}

static void checktoclose(LexState* ls, int level)
{
    if (level != -1) {
        FuncState* fs = ls->fs;
        marktobeclosed(fs);
        luaK_codeABC(fs, OP_TBC, reglevel(fs, level), 0, 0);
    }
}

// localstat -> LOCAL NAME attrib { ',' NAME attrib } ['=' explist]
static void localstat(LexState* ls)
{
    FuncState* fs = ls->fs;
    int toclose = -1;
    Vardesc* var;
    int vidx = 0;
    int kind;
    int nvars = 0;
    int nexps;
    expdesc e;
    do {
        vidx = new_localvar(ls, str_checkname(ls));
        kind = getlocalattribute(ls);
        getlocalvardesc(fs, vidx)->vd.kind = cast_byte(kind);
        if (kind == RDKTOCLOSE) {
            if (toclose != -1) luaK_semerror(ls, "multiple to-be-closed variables in local list");
            toclose = fs->nactvar + nvars;
        }
        nvars++;
    } while (testnext(ls, ','));
    if (testnext(ls, '='))
        nexps = explist(ls, &e);
    else {
        e.k = VVOID;
        nexps = 0;
    }
    var = getlocalvardesc(fs, vidx);  // the last variable
    if (nvars == nexps && var->vd.kind == RDKCONST && luaK_exp2const(fs, &e, &var->k)) {
        // a compile-time constant: no register, no code
        var->vd.kind = RDKCTC;
        adjustlocalvars(ls, nvars - 1);
        fs->nactvar++;
    } else {
        adjust_assign(ls, nvars, nexps, &e);
        adjustlocalvars(ls, nvars);
    }
    checktoclose(ls, toclose);
}

// funcname -> NAME {fieldsel} [':' NAME]; returns whether it is a method
static int funcname(LexState* ls, expdesc* v)
{
    int ismethod = 0;
    singlevar(ls, v);
    while (ls->t.token == '.') fieldsel(ls, v);
    if (ls->t.token == ':') {
        ismethod = 1;
        fieldsel(ls, v);
    }
    return ismethod;
}

// funcstat -> FUNCTION funcname body
static void funcstat(LexState* ls, int line)
{
    expdesc v, b;
    luaX_next(ls);
    int ismethod = funcname(ls, &v);
    body(ls, &b, ismethod, line);
    check_readonly(ls, &v);
    luaK_storevar(ls->fs, &v, &b);
    luaK_fixline(ls->fs, line);  // the definition "happens" in the first line
}

// exprstat -> func | assignment | compound assignment
static void exprstat(LexState* ls)
{
    FuncState* fs = ls->fs;
    struct LHS_assign v;
    suffixedexp(ls, &v.v);
    if (ls->t.token == '=' || ls->t.token == ',') {
        v.prev = NULL;
        restassign(ls, &v, 1);
    } else if (iscompoundtoken(ls->t.token)) {
        compoundassign(ls, &v.v);
    } else {
        check_condition(ls, v.v.k == VCALL, "syntax error");
        Instruction* inst = &getinstruction(fs, &v.v);
        SETARG_C(*inst, 1);  // a call statement keeps no result
    }
}

// retstat -> RETURN [explist] [';']
static void retstat(LexState* ls)
{
    FuncState* fs = ls->fs;
    expdesc e;
    int nret;
    int first = luaY_nvarstack(fs);
    if (block_follow(ls, 1) || ls->t.token == ';')
        nret = 0;
    else {
        nret = explist(ls, &e);
        if (hasmultret(e.k)) {
            luaK_setmultret(fs, &e);
            if (e.k == VCALL && nret == 1 && !fs->bl->insidetbc) {
                // a tail call
                SET_OPCODE(getinstruction(fs, &e), OP_TAILCALL);
            }
            nret = LUA_MULTRET;
        } else {
            if (nret == 1)
                first = luaK_exp2anyreg(fs, &e);
            else {
                luaK_exp2nextreg(fs, &e);
                nret = fs->freereg - first;
            }
        }
    }
    luaK_ret(fs, first, nret);
    testnext(ls, ';');
}

static void statement(LexState* ls)
{
    int line = ls->linenumber;
    enterlevel(ls);
    switch (ls->t.token) {
    case ';': luaX_next(ls); break;
    case TK_IF: ifstat(ls, line); break;
    case TK_WHILE: whilestat(ls, line); break;
    case TK_DO:
        luaX_next(ls);
        block(ls);
        check_match(ls, TK_END, TK_DO, line);
        break;
    case TK_FOR: forstat(ls, line); break;
    case TK_REPEAT: repeatstat(ls, line); break;
    case TK_FUNCTION: funcstat(ls, line); break;
    case TK_LOCAL:
        luaX_next(ls);
        if (testnext(ls, TK_FUNCTION))
            localfunc(ls);
        else
            localstat(ls);
        break;
    case TK_DBCOLON:
        luaX_next(ls);
        labelstat(ls, str_checkname(ls), line);
        break;
    case TK_RETURN:
        luaX_next(ls);
        retstat(ls);
        break;
    case TK_BREAK: breakstat(ls); break;
    case TK_GOTO:
        luaX_next(ls);
        gotostat(ls);
        break;
    default: exprstat(ls); break;
    }
    ls->fs->freereg = cast_byte(luaY_nvarstack(ls->fs));  // free the statement's registers
    leavelevel(ls);
}

// The main function: vararg, with the environment as its only upvalue.
static void mainfunc(LexState* ls, FuncState* fs)
{
    BlockCnt bl;
    open_func(ls, fs, &bl);
    setvararg(fs, 0);
    Upvaldesc* env = allocupvalue(fs);
    env->instack = 1;
    env->idx = 0;
    env->kind = VDKREG;
    env->name = ls->envn;
    luaC_objbarrier(ls->L, fs->f, env->name);
    luaX_next(ls);
    statlist(ls);
    check(ls, TK_EOS);
    close_func(ls);
}

LClosure* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, Dyndata* dyd, const char* name, int firstchar)
{
    LexState lexstate;
    FuncState funcstate;
    LClosure* cl = luaF_newLclosure(L, 1);
    setclLvalue2s(L, L->top, cl);  // anchor the closure
    luaD_inctop(L);
    lexstate.h = luaH_new(L);
    sethvalue2s(L, L->top, lexstate.h);  // anchor the string and constant table
    luaD_inctop(L);
    funcstate.f = cl->p = luaF_newproto(L);
    luaC_objbarrier(L, cl, cl->p);
    funcstate.f->source = luaS_new(L, name);
    luaC_objbarrier(L, funcstate.f, funcstate.f->source);
    lexstate.buff = buff;
    lexstate.dyd = dyd;
    dyd->actvar.n = dyd->gt.n = dyd->label.n = 0;
    luaX_setinput(L, &lexstate, z, funcstate.f->source, firstchar);
    mainfunc(&lexstate, &funcstate);
    cl->code = cl->p->code;  // the code array is final now
    L->top--;  // drop the table
    return cl;
}
