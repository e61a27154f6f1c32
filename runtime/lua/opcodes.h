// Instruction encoding and this build's opcode numbering: the 5.4 set with a
// single LOADBOOL at 5 and LOADFALSE, LFALSESKIP and LOADTRUE at 81 to 83.
#ifndef QV_LUA_OPCODES_H
#define QV_LUA_OPCODES_H

#include "objects.h"

// Operand layouts. Their values must stay below 8, because opmode packs them into three bits and
// getOpMode masks with 7.
enum OpMode { iABC, iABx, iAsBx, iAx, isJ };

// Fields from the low end: opcode in bits 0 to 6, A in 7 to 14, k in 15, B in 16 to 23, C in 24 to
// 31. Bx covers k, B and C as 17 bits; Ax and sJ cover all 25 bits above the opcode.
#define SIZE_C 8
#define SIZE_B 8
#define SIZE_Bx (SIZE_C + SIZE_B + 1)
#define SIZE_A 8
#define SIZE_Ax (SIZE_Bx + SIZE_A)
#define SIZE_sJ (SIZE_Bx + SIZE_A)
#define SIZE_OP 7
#define POS_OP 0
#define POS_A (POS_OP + SIZE_OP)
#define POS_k (POS_A + SIZE_A)
#define POS_B (POS_k + 1)
#define POS_C (POS_B + SIZE_B)
#define POS_Bx POS_k
#define POS_Ax POS_A
#define POS_sJ POS_A

#define MAXARG_Bx ((1 << SIZE_Bx) - 1)
// Signed operands are stored with this added. MAXARG_Bx is 131071, so the offset is 65535 and sBx
// runs from -65535 to 65536.
#define OFFSET_sBx (MAXARG_Bx >> 1)
#define MAXARG_Ax ((1 << SIZE_Ax) - 1)
#define MAXARG_sJ ((1 << SIZE_sJ) - 1)
#define OFFSET_sJ (MAXARG_sJ >> 1)
#define MAXARG_A ((1 << SIZE_A) - 1)
#define MAXARG_B ((1 << SIZE_B) - 1)
#define MAXARG_C ((1 << SIZE_C) - 1)
#define OFFSET_sC (MAXARG_C >> 1)
// The offset is 127, so -3 is stored as 124 and the range is -127 to 128.
#define int2sC(i) ((i) + OFFSET_sC)
#define sC2int(i) ((i)-OFFSET_sC)

// A run of n one bits starting at bit p: n = 8 and p = 7 give 0x7F80. n must be below 32, or the
// shift is undefined.
#define MASK1(n, p) ((~((~(Instruction)0) << (n))) << (p))
#define MASK0(n, p) (~MASK1(n, p))

#define GET_OPCODE(i) (cast(OpCode, ((i) >> POS_OP) & MASK1(SIZE_OP, 0)))
#define SET_OPCODE(i, o) ((i) = (((i)&MASK0(SIZE_OP, POS_OP)) | ((cast(Instruction, o) << POS_OP) & MASK1(SIZE_OP, POS_OP))))

#define getarg(i, pos, size) (cast_int(((i) >> (pos)) & MASK1(size, 0)))
// Clears the field, then inserts v cut to its width: too large a value loses its high bits but
// can't disturb the neighbours.
#define setarg(i, v, pos, size) ((i) = (((i)&MASK0(size, pos)) | ((cast(Instruction, v) << pos) & MASK1(size, pos))))

#define GETARG_A(i) getarg(i, POS_A, SIZE_A)
#define SETARG_A(i, v) setarg(i, v, POS_A, SIZE_A)
#define GETARG_B(i) getarg(i, POS_B, SIZE_B)
#define GETARG_sB(i) sC2int(GETARG_B(i))
#define SETARG_B(i, v) setarg(i, v, POS_B, SIZE_B)
#define GETARG_C(i) getarg(i, POS_C, SIZE_C)
#define GETARG_sC(i) sC2int(GETARG_C(i))
#define SETARG_C(i, v) setarg(i, v, POS_C, SIZE_C)
// Nonzero when k is set, but then 0x8000 rather than 1; GETARG_k gives 0 or 1.
#define TESTARG_k(i) (cast_int(((i) & (1u << POS_k))))
#define GETARG_k(i) getarg(i, POS_k, 1)
#define SETARG_k(i, v) setarg(i, v, POS_k, 1)
#define GETARG_Bx(i) getarg(i, POS_Bx, SIZE_Bx)
#define SETARG_Bx(i, v) setarg(i, v, POS_Bx, SIZE_Bx)
#define GETARG_Ax(i) getarg(i, POS_Ax, SIZE_Ax)
#define SETARG_Ax(i, v) setarg(i, v, POS_Ax, SIZE_Ax)
#define GETARG_sBx(i) (getarg(i, POS_Bx, SIZE_Bx) - OFFSET_sBx)
#define SETARG_sBx(i, b) SETARG_Bx((i), cast_uint((b) + OFFSET_sBx))
#define GETARG_sJ(i) (getarg(i, POS_sJ, SIZE_sJ) - OFFSET_sJ)
#define SETARG_sJ(i, j) setarg(i, cast_uint((j) + OFFSET_sJ), POS_sJ, SIZE_sJ)

// Unlike setarg this does not mask, so operands must be in range: b = 256 would set the lowest bit
// of C.
#define CREATE_ABCk(o, a, b, c, k)                                                            \
    ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_A) |                       \
     (cast(Instruction, b) << POS_B) | (cast(Instruction, c) << POS_C) | (cast(Instruction, k) << POS_k))
#define CREATE_ABx(o, a, bc) \
    ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_A) | (cast(Instruction, bc) << POS_Bx))
#define CREATE_Ax(o, a) ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_Ax))
// j must already include OFFSET_sJ. Bit 15 lies inside the jump field, so a nonzero k would alter
// the distance.
#define CREATE_sJ(o, j, k) \
    ((cast(Instruction, o) << POS_OP) | (cast(Instruction, j) << POS_sJ) | (cast(Instruction, k) << POS_k))

#define MAXINDEXRK MAXARG_B
// Marks "no register", so 255 can't serve as a real register number.
#define NO_REG MAXARG_A

typedef enum {
    OP_MOVE,
    OP_LOADI,
    OP_LOADF,
    OP_LOADK,
    OP_LOADKX,
    OP_LOADBOOL,
    OP_LOADNIL,
    OP_GETUPVAL,
    OP_SETUPVAL,
    OP_GETTABUP,
    OP_GETTABLE,
    OP_GETI,
    OP_GETFIELD,
    OP_SETTABUP,
    OP_SETTABLE,
    OP_SETI,
    OP_SETFIELD,
    OP_NEWTABLE,
    OP_SELF,
    OP_ADDI,
    // The constant forms from here to OP_BXORK follow the order of OP_ADD to OP_BXOR, each 12
    // codes lower. Both rows must be reordered together to keep that distance.
    OP_ADDK,
    OP_SUBK,
    OP_MULK,
    OP_MODK,
    OP_POWK,
    OP_DIVK,
    OP_IDIVK,
    OP_BANDK,
    OP_BORK,
    OP_BXORK,
    OP_SHRI,
    OP_SHLI,
    OP_ADD,
    OP_SUB,
    OP_MUL,
    OP_MOD,
    OP_POW,
    OP_DIV,
    OP_IDIV,
    OP_BAND,
    OP_BOR,
    OP_BXOR,
    OP_SHL,
    OP_SHR,
    // These follow an arithmetic instruction, which skips them when it succeeds; otherwise they
    // call the metamethod.
    OP_MMBIN,
    OP_MMBINI,
    OP_MMBINK,
    OP_UNM,
    OP_BNOT,
    OP_NOT,
    OP_LEN,
    OP_CONCAT,
    OP_CLOSE,
    OP_TBC,
    OP_JMP,
    OP_EQ,
    OP_LT,
    OP_LE,
    OP_EQK,
    OP_EQI,
    OP_LTI,
    OP_LEI,
    OP_GTI,
    OP_GEI,
    OP_TEST,
    OP_TESTSET,
    OP_CALL,
    OP_TAILCALL,
    OP_RETURN,
    OP_RETURN0,
    OP_RETURN1,
    OP_FORLOOP,
    OP_FORPREP,
    OP_TFORPREP,
    OP_TFORCALL,
    OP_TFORLOOP,
    OP_SETLIST,
    OP_CLOSURE,
    OP_VARARG,
    OP_VARARGPREP,
    // Holds a large operand for the instruction before it and is not meant to run by itself.
    OP_EXTRAARG,
    OP_LOADFALSE,
    OP_LFALSESKIP,
    OP_LOADTRUE
} OpCode;

#define NUM_OPCODES ((int)(OP_LOADTRUE) + 1)
// Codes NUM_OPCODES..127 name no opcode and do nothing when executed.
#define OPCODE_SPACE 128

// Has an entry for each 7-bit code, so indexing with any decoded opcode stays in bounds.
extern "C" const lu_byte luaP_opmodes[OPCODE_SPACE];

#define getOpMode(m) (cast(enum OpMode, luaP_opmodes[m] & 7))
// Each test gives the masked bit, not 1, so use it only as a condition.
#define testAMode(m) (luaP_opmodes[m] & (1 << 3))
#define testTMode(m) (luaP_opmodes[m] & (1 << 4))
#define testITMode(m) (luaP_opmodes[m] & (1 << 5))
#define testOTMode(m) (luaP_opmodes[m] & (1 << 6))
#define testMMMode(m) (luaP_opmodes[m] & (1 << 7))

// An operand of 0 means a count fixed at run time by the stack top: C for results left up to the
// top, B in isIT for values taken up to it.
#define isOT(i) ((testOTMode(GET_OPCODE(i)) && GETARG_C(i) == 0) || GET_OPCODE(i) == OP_TAILCALL)
#define isIT(i) (testITMode(GET_OPCODE(i)) && GETARG_B(i) == 0)

// Packs one table entry: with only the A flag set and mode iABx it is 8 | 1 = 9.
#define opmode(mm, ot, it, t, a, m) (((mm) << 7) | ((ot) << 6) | ((it) << 5) | ((t) << 4) | ((a) << 3) | (m))

#define LFIELDS_PER_FLUSH 50

#endif
