// Records shared by the lexer, the parser and the code generator.
#ifndef QV_LUA_PARSER_H
#define QV_LUA_PARSER_H

#include "internal.h"

// Single-character tokens are represented by their own character code, so the named tokens start
// just past UCHAR_MAX and cannot collide with them. With 8-bit characters the first one is 256.
#define FIRST_RESERVED (UCHAR_MAX + 1)
#define LUA_ENV "_ENV"

// The order carries meaning. luaX_tokens is indexed by the token minus FIRST_RESERVED, so a token
// added here needs its string at the same position there.
enum RESERVED {
    TK_AND = FIRST_RESERVED,
    TK_BREAK,
    TK_DO,
    TK_ELSE,
    TK_ELSEIF,
    TK_END,
    TK_FALSE,
    TK_FOR,
    TK_FUNCTION,
    TK_GOTO,
    TK_IF,
    TK_IN,
    TK_LOCAL,
    TK_NIL,
    TK_NOT,
    TK_OR,
    TK_REPEAT,
    TK_RETURN,
    TK_THEN,
    TK_TRUE,
    TK_UNTIL,
    TK_WHILE,
    TK_IDIV,
    TK_CONCAT,
    TK_DOTS,
    TK_EQ,
    TK_GE,
    TK_LE,
    TK_NE,
    TK_SHL,
    TK_SHR,
    TK_DBCOLON,
    TK_EOS,
    TK_FLT,
    TK_INT,
    TK_NAME,
    TK_STRING,
    // compound assignment
    TK_ADDEQ,
    TK_SUBEQ,
    TK_MULEQ,
    TK_DIVEQ,
    TK_IDIVEQ,
    TK_MODEQ,
    TK_SHLEQ,
    TK_SHREQ,
    TK_BANDEQ,
    TK_BOREQ,
    TK_POWEQ
};

// Counts from TK_AND to TK_WHILE inclusive, which gives 22. A reserved word placed after TK_WHILE
// would be left out.
#define NUM_RESERVED (cast_int(TK_WHILE - FIRST_RESERVED + 1))
// A range test, so the compound tokens must stay contiguous between these two. Their order differs
// from BinOpr: TK_DIVEQ is at offset 3, where BinOpr has OPR_MOD, so subtraction cannot map one to
// the other.
#define iscompoundtoken(t) ((t) >= TK_ADDEQ && (t) <= TK_POWEQ)

// The token decides which member is live: r for TK_FLT, i for TK_INT, ts for TK_NAME and
// TK_STRING.
typedef union {
    lua_Number r;
    lua_Integer i;
    TString* ts;
} SemInfo;

typedef struct Token {
    int token;
    SemInfo seminfo;
} Token;

struct FuncState;
struct Dyndata;

typedef struct LexState {
    int current;
    int linenumber;
    int lastline;
    Token t;
    // Holds TK_EOS while no token has been read ahead.
    Token lookahead;
    struct FuncState* fs;
    struct lua_State* L;
    ZIO* z;
    Mbuffer* buff;
    // Keeps the strings made while scanning reachable, so the collector cannot free them during
    // compilation.
    Table* h;
    struct Dyndata* dyd;
    TString* source;
    TString* envn;
} LexState;

extern const char* const luaX_tokens[];

void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source, int firstchar);
TString* luaX_newstring(LexState* ls, const char* str, size_t l);
void luaX_next(LexState* ls);
int luaX_lookahead(LexState* ls);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* s);
const char* luaX_token2str(LexState* ls, int token);

// Expressions
typedef enum {
    VVOID,
    VNIL,
    VTRUE,
    VFALSE,
    VK,
    VKFLT,
    VKINT,
    VKSTR,
    VNONRELOC,
    VLOCAL,
    VUPVAL,
    VCONST,
    VINDEXED,
    VINDEXUP,
    VINDEXI,
    VINDEXSTR,
    VJMP,
    VRELOC,
    VCALL,
    VVARARG
} expkind;

// Both tests depend on the order of expkind. A new assignable kind must go between VLOCAL and
// VINDEXSTR, and a new indexed kind between VINDEXED and VINDEXSTR.
#define vkisvar(k) (VLOCAL <= (k) && (k) <= VINDEXSTR)
#define vkisindexed(k) (VINDEXED <= (k) && (k) <= VINDEXSTR)

// The kind k says which union member is valid, so code that changes k must also fill in the
// matching member.
typedef struct expdesc {
    expkind k;
    union {
        lua_Integer ival;
        lua_Number nval;
        TString* strval;
        int info;
        struct {
            short idx;
            lu_byte t;
        } ind;
        struct {
            lu_byte ridx;
            unsigned short vidx;
        } var;
    } u;
    // Heads of the lists of pending jumps taken when the expression is true (t) or false (f).
    // NO_JUMP marks an empty list.
    int t;
    int f;
} expdesc;

#define VDKREG 0
#define RDKCONST 1
#define RDKTOCLOSE 2
#define RDKCTC 3

// value_ and tt_ come first in vd so that they overlay the TValue k. The value of a compile-time
// constant (RDKCTC) can then be read through k while kind and name stay intact.
typedef union Vardesc {
    struct {
        Value value_;
        lu_byte tt_;
        lu_byte kind;
        lu_byte ridx;
        short pidx;
        TString* name;
    } vd;
    TValue k;
} Vardesc;

typedef struct Labeldesc {
    TString* name;
    int pc;
    int line;
    lu_byte nactvar;
    lu_byte close;
} Labeldesc;

typedef struct Labellist {
    Labeldesc* arr;
    int n;
    int size;
} Labellist;

// Shared by the nested functions being compiled. Each FuncState finds its own part through
// firstlocal and firstlabel, so entries must be added and removed in stack order.
typedef struct Dyndata {
    struct {
        Vardesc* arr;
        int n;
        int size;
    } actvar;
    Labellist gt;
    Labellist label;
} Dyndata;

struct BlockCnt;

typedef struct FuncState {
    Proto* f;
    struct FuncState* prev;
    struct LexState* ls;
    struct BlockCnt* bl;
    int pc;
    // Position of the last jump target. Instructions must not be merged across it, since a jump
    // may land between them.
    int lasttarget;
    int previousline;
    int nk;
    int np;
    int nabslineinfo;
    int firstlocal;
    int firstlabel;
    short ndebugvars;
    // Counts compile-time constants too, although these take no register. Use luaY_nvarstack for
    // the register level.
    lu_byte nactvar;
    lu_byte nups;
    lu_byte freereg;
    lu_byte iwthabs;
    lu_byte needclose;
} FuncState;

int luaY_nvarstack(FuncState* fs);

// Code generator
#define NO_JUMP (-1)

typedef enum BinOpr {
    OPR_ADD,
    OPR_SUB,
    OPR_MUL,
    OPR_MOD,
    OPR_POW,
    OPR_DIV,
    OPR_IDIV,
    OPR_BAND,
    OPR_BOR,
    OPR_BXOR,
    OPR_SHL,
    OPR_SHR,
    OPR_CONCAT,
    OPR_EQ,
    OPR_LT,
    OPR_LE,
    OPR_NE,
    OPR_GT,
    OPR_GE,
    OPR_AND,
    OPR_OR,
    OPR_NOBINOPR
} BinOpr;

// True for the twelve operators from OPR_ADD to OPR_SHR. Inserting a non-foldable operator before
// OPR_SHR would break the test.
#define foldbinop(op) ((op) <= OPR_SHR)
#define luaK_codeABC(fs, o, a, b, c) luaK_codeABCk(fs, o, a, b, c, 0)

typedef enum UnOpr { OPR_MINUS, OPR_BNOT, OPR_NOT, OPR_LEN, OPR_NOUNOPR } UnOpr;

// Valid when u.info holds an instruction position, as for VRELOC or VCALL. For VNONRELOC it is a
// register number, which would pick an unrelated instruction.
#define getinstruction(fs, e) ((fs)->f->code[(e)->u.info])
#define luaK_setmultret(fs, e) luaK_setreturns(fs, e, LUA_MULTRET)
#define luaK_jumpto(fs, t) luaK_patchlist(fs, luaK_jump(fs), t)

int luaK_code(FuncState* fs, Instruction i);
int luaK_codeABx(FuncState* fs, OpCode o, int A, unsigned int Bx);
int luaK_codeAsBx(FuncState* fs, OpCode o, int A, int Bx);
int luaK_codeABCk(FuncState* fs, OpCode o, int A, int B, int C, int k);
int luaK_isKint(expdesc* e);
int luaK_exp2const(FuncState* fs, const expdesc* e, TValue* v);
void luaK_fixline(FuncState* fs, int line);
void luaK_nil(FuncState* fs, int from, int n);
void luaK_reserveregs(FuncState* fs, int n);
void luaK_checkstack(FuncState* fs, int n);
void luaK_int(FuncState* fs, int reg, lua_Integer n);
void luaK_dischargevars(FuncState* fs, expdesc* e);
int luaK_exp2anyreg(FuncState* fs, expdesc* e);
void luaK_exp2anyregup(FuncState* fs, expdesc* e);
void luaK_exp2nextreg(FuncState* fs, expdesc* e);
void luaK_exp2val(FuncState* fs, expdesc* e);
int luaK_exp2RK(FuncState* fs, expdesc* e);
void luaK_self(FuncState* fs, expdesc* e, expdesc* key);
void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k);
void luaK_goiftrue(FuncState* fs, expdesc* e);
void luaK_goiffalse(FuncState* fs, expdesc* e);
void luaK_storevar(FuncState* fs, expdesc* var, expdesc* e);
void luaK_setreturns(FuncState* fs, expdesc* e, int nresults);
void luaK_setoneret(FuncState* fs, expdesc* e);
int luaK_jump(FuncState* fs);
void luaK_ret(FuncState* fs, int first, int nret);
void luaK_patchlist(FuncState* fs, int list, int target);
void luaK_patchtohere(FuncState* fs, int list);
void luaK_concat(FuncState* fs, int* l1, int l2);
int luaK_getlabel(FuncState* fs);
void luaK_prefix(FuncState* fs, UnOpr op, expdesc* v, int line);
// Called after the first operand is parsed and before the second, so that the first can be put in
// a form the second will not disturb. luaK_posfix then emits the operation.
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v);
void luaK_posfix(FuncState* fs, BinOpr op, expdesc* v1, expdesc* v2, int line);
void luaK_settablesize(FuncState* fs, int pc, int ra, int asize, int hsize);
void luaK_setlist(FuncState* fs, int base, int nelems, int tostore);
void luaK_finish(FuncState* fs);
[[noreturn]] void luaK_semerror(LexState* ls, const char* msg);

#endif
