// Binary chunks: writing and reading back, both header versions, and the
// loader's refusal of truncated, corrupt and hostile input.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../fuzz/chunk_model.h"
#include "lua_fixture.h"

namespace {

using Bytes = std::string;

// Receives a dump piece by piece and appends each one to the Bytes passed as ud. The length is
// passed on because the pieces can hold zero bytes. Returning 0 lets the dump go on.
int writer(lua_State*, const void* p, size_t sz, void* ud)
{
    static_cast<Bytes*>(ud)->append(static_cast<const char*>(p), sz);
    return 0;
}

// Compiles source under the name chunk, which later shows up in error messages, and pops the
// function again so that the stack stays level.
Bytes dump(lua_State* L, const std::string& source, int strip)
{
    EXPECT_EQ(luaL_loadbuffer(L, source.data(), source.size(), "=chunk"), LUA_OK) << lua_tostring(L, -1);
    Bytes out;
    EXPECT_EQ(lua_dump(L, writer, &out, strip), 0);
    lua_pop(L, 1);
    return out;
}

// Loads bytes as a chunk and runs it; "" or the error text.
std::string loadrun(lua_State* L, const Bytes& chunk, const char* name = "=bin")
{
    qvlua::printed().clear();
    int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), name);
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
    std::string err;
    if (status != LUA_OK) err = lua_tostring(L, -1);
    // Empties the whole stack, not just the error, so a caller cannot keep values on it across
    // this call.
    lua_settop(L, 0);
    return err;
}

// A small assembler for hand-made chunks.
uint32_t ABC(int op, int a, int b, int c, int k = 0)
{
    // The opcode is in bits 0 to 6, A starts at 7, k is bit 15, B starts at 16 and C at 24:
    // ABC(CALL, 0, 7, 1) gives 0x01070042. Operands are not masked, so one too wide for its field
    // changes its neighbour.
    return uint32_t(op) | uint32_t(a) << 7 | uint32_t(k) << 15 | uint32_t(b) << 16 | uint32_t(c) << 24;
}
uint32_t ABx(int op, int a, int bx)
{
    // Bx fills the 17 bits that hold k, B and C in the other format: ABx(LOADK, 1, 1) gives
    // 0x8083.
    return uint32_t(op) | uint32_t(a) << 7 | uint32_t(bx) << 15;
}
uint32_t Ax(int op, int ax)
{
    return uint32_t(op) | uint32_t(ax) << 7;
}
uint32_t sJ(int op, int j)
{
    // The signed jump is stored with 16777215 added and counts from the following instruction, so
    // 0 goes straight on and -1, stored as 16777214, jumps to itself.
    return uint32_t(op) | uint32_t(j + 16777215) << 7;
}

// Written out by hand, these numbers must agree with the VM's own opcode numbering. EXTRA_CODE
// lies above EXTRAARG, the last instruction with a meaning here.
enum { MOVE = 0, LOADI = 1, LOADK = 3, LOADBOOL = 5, GETTABUP = 9, NEWTABLE = 17, ADDK = 20, BANDK = 27, MMBIN = 44,
       CLOSE = 52, TBC = 53, JMP = 54, CALL = 66, TAILCALL = 67, RETURN = 68, RETURN0 = 69, RETURN1 = 70,
       TFORLOOP = 75, SETLIST = 76, CLOSURE = 77, VARARG = 78, VARARGPREP = 79, EXTRAARG = 80, EXTRA_CODE = 100 };

// Writes a binary chunk into b in the order the loader reads it: header() first, then function(),
// or single fields where a test breaks off or lies half-way. Nothing is checked, so malformed
// chunks can be built.
struct Chunk {
    bool older = false;
    Bytes b;
    void byte(int v) { b.push_back(char(v)); }
    // Writes 7 bits per byte, highest group first, with 0x80 marking the last byte. 300 is 2 * 128
    // + 44 and becomes 0x02 0xAC; 0 still takes one byte, 0x80, because the loop runs at least
    // once.
    void varint(size_t x)
    {
        unsigned char buf[10];
        int n = 0;
        do {
            buf[n++] = x & 0x7f;
            x >>= 7;
        } while (x);
        for (int i = n - 1; i >= 0; i--) byte(buf[i] | (i == 0 ? 0x80 : 0));
    }
    void word(uint32_t w)
    {
        for (int i = 0; i < 4; i++) byte((w >> (8 * i)) & 0xff);
    }
    // The length is stored plus one because a stored 0 means that there is no string, as for the
    // source name in function().
    void str(const std::string& s)
    {
        varint(s.size() + 1);
        b += s;
    }
    void header(int nups)
    {
        b += "\x1bLua";
        // The older header stores the version as a varint: 504 is 3 * 128 + 120, hence 0x03 and
        // 0x78 | 0x80. That is one byte more, so all later fields move by one.
        if (older) {
            byte(0x03);
            byte(0xF8);
        } else
            byte(0x54);
        byte(0);
        // A fixed sequence that shows damage from text conversion. After it come the sizes of an
        // instruction, an integer and a number, then one integer and one float that reveal a
        // different byte order or number format.
        b += "\x19\x93\r\n\x1a\n";
        byte(4);
        byte(4);
        byte(4);
        word(0x5678);
        word(0x43B94000);  // 370.5f
        // Must equal the number of upvalues that function() writes, which is one.
        byte(nups);
    }
    // A main function (no debug information) with the given code; the
    // constants are written by the caller through consts.
    template <typename F>
    void function(int maxstack, const std::vector<uint32_t>& code, F consts, int nprotos = 0)
    {
        varint(0);  // no source
        varint(0);
        varint(0);
        byte(0);  // parameters
        byte(1);  // vararg
        byte(maxstack);
        varint(code.size());
        for (uint32_t i : code) word(i);
        // The callback writes the number of constants as well as the constants with their tags.
        consts(*this);
        varint(1);  // one upvalue: _ENV
        byte(1);
        byte(0);
        byte(0);
        varint(nprotos);
        varint(0);  // line information
        varint(0);
        varint(0);
        varint(0);
    }
};

class Chunks : public qvlua::LuaTest {};

TEST_F(Chunks, DumpedChunksRunAsTheSourceDoes)
{
    // The two long literals have 40 and 41 characters, one on either side of Lua's usual limit for
    // short strings, so both kinds of string constant are written and read.
    const char* sources[] = {
        "local t = {} for i = 1, 10 do t[#t + 1] = i * i end print(#t, t[10], 2.5, 'x' .. 1)",
        "local function f(a, ...) local s = a for _, v in ipairs({...}) do s = s + v end return s end print(f(1, 2, 3))",
        "local up = 10 local function g() up += 1 return up end g() print(g(), up)",
        "local short, long = 'abcdefghijabcdefghijabcdefghijabcdefghij', 'abcdefghijabcdefghijabcdefghijabcdefghijX' print(#short, #long, long)",
        "goto l ::l:: local t = setmetatable({}, {__index = function(_, k) return k * 2 end}) print(t[21])",
    };
    for (const char* src : sources) {
        std::string expected = out(src);
        ASSERT_EQ(expected.find("error"), std::string::npos) << expected;
        for (int strip = 0; strip <= 1; strip++) {
            Bytes chunk = dump(L, src, strip);
            EXPECT_EQ(loadrun(L, chunk), "") << src;
            EXPECT_EQ(qvlua::printed(), expected) << src << " strip " << strip;
            EXPECT_EQ(dump(L, src, strip), chunk) << "writing twice gives the same bytes";
        }
    }
}

TEST_F(Chunks, ReloadedChunkDumpsToTheSameBytes)
{
    Bytes chunk = dump(L, "local a, b = 1, 'two' local function f(x) return x + a end print(f(b and 2))", 0);
    // The name given here does not replace the one in the chunk: an unstripped dump carries its
    // own source name, so the second dump can equal the first.
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=bin"), LUA_OK);
    Bytes again;
    ASSERT_EQ(lua_dump(L, writer, &again, 0), 0);
    EXPECT_EQ(again, chunk);
}

TEST_F(Chunks, ErrorsKeepLineInformationUnlessStripped)
{
    const char* src = "local x\n\nx = x + 1";
    EXPECT_EQ(loadrun(L, dump(L, src, 0)), "chunk:3: attempt to perform arithmetic on a nil value (local 'x')");
    EXPECT_EQ(loadrun(L, dump(L, src, 1)), "?:-1: attempt to perform arithmetic on a nil value");
}

TEST_F(Chunks, EveryTruncationIsRefused)
{
    Bytes chunk = dump(L, "local t = {1, 'a', 2.5} print(t[2])", 0);
    // Starts at 1 because an empty buffer counts as an empty text chunk, which loads. One byte is
    // enough to mark the chunk as binary.
    for (size_t n = 1; n < chunk.size(); n++) {
        std::string err = loadrun(L, chunk.substr(0, n));
        EXPECT_NE(err.find("bin: bad binary format (truncated chunk)"), std::string::npos) << n << ": " << err;
    }
}

TEST_F(Chunks, HeaderFieldsAreChecked)
{
    Bytes good = dump(L, "print(1)", 1);
    struct Case {
        // Offsets into the standard header: signature 0 to 3, version 4, format 5, conversion data
        // 6 to 11, sizes 12 to 14, the integer from 15 and the float from 19.
        size_t offset;
        char value;
        const char* reason;
    } cases[] = {
        {1, 'X', "not a binary chunk"},       {4, 0x53, "version mismatch"},
        {5, 1, "format mismatch"},            {6, 0x18, "corrupted chunk"},
        {12, 8, "Instruction size mismatch"}, {13, 8, "lua_Integer size mismatch"},
        {14, 8, "lua_Number size mismatch"},  {15, 0x79, "integer format mismatch"},
        {19, 1, "float format mismatch"},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        bad[c.offset] = c.value;
        EXPECT_EQ(loadrun(L, bad), std::string("bin: bad binary format (") + c.reason + ")");
    }
    Bytes older = good;
    older.replace(4, 1, "\x03\x07");
    EXPECT_EQ(loadrun(L, older), "bin: bad binary format (version mismatch)");
}

TEST_F(Chunks, MessageNameFollowsTheChunkName)
{
    Bytes bad = dump(L, "print(1)", 1);
    bad[4] = 0x53;
    EXPECT_EQ(loadrun(L, bad, "=stdin"), "stdin: bad binary format (version mismatch)");
    EXPECT_EQ(loadrun(L, bad, "@game.luac"), "game.luac: bad binary format (version mismatch)");
    // Here the chunk's own bytes serve as its name. They begin with the escape character of a
    // binary chunk, so the message says binary string instead of printing them.
    EXPECT_EQ(loadrun(L, bad, bad.c_str()), "binary string: bad binary format (version mismatch)");
}

TEST_F(Chunks, ModeRefusesTheOtherKind)
{
    Bytes chunk = dump(L, "print(1)", 1);
    EXPECT_EQ(luaL_loadbufferx(L, chunk.data(), chunk.size(), "=bin", "t"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(luaL_loadbufferx(L, "print(1)", 8, "=txt", "b"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a text chunk (mode is 'b')");
}

// The older compiler's chunk: version 504 in the header, booleans with a
// payload byte, integers under tag 35, strings under 36 or 20, and the
// LOADBOOL instruction.
Bytes olderFixture()
{
    Chunk c;
    c.older = true;
    c.header(1);
    // Register 0 gets print, 1 to 4 the constants with the same numbers, 5 true from LOADBOOL and
    // 6 the last constant. CALL has B 7 for the function and six arguments, and C 1 for no
    // results.
    c.function(7,
               {ABC(VARARGPREP, 0, 0, 0), ABC(GETTABUP, 0, 0, 0), ABx(LOADK, 1, 1), ABx(LOADK, 2, 2),
                ABx(LOADK, 3, 3), ABx(LOADK, 4, 4), ABC(LOADBOOL, 5, 1, 0), ABx(LOADK, 6, 5),
                ABC(CALL, 0, 7, 1), ABC(RETURN, 0, 1, 1)},
               [](Chunk& c) {
                   c.varint(6);
                   c.byte(36);
                   c.str("print");
                   c.byte(1);
                   c.byte(0x00);  // false
                   c.byte(1);
                   c.byte(0x07);  // true
                   c.byte(35);
                   c.word(42);
                   c.byte(20);
                   c.str("hi");
                   c.byte(3);  // the standard integer tag: nil here, no payload
               });
    return c.b;
}

TEST_F(Chunks, OlderHeaderFixtureLoads)
{
    EXPECT_EQ(loadrun(L, olderFixture()), "");
    EXPECT_EQ(qvlua::printed(), "false\ttrue\t42\thi\ttrue\tnil\n");
}

TEST_F(Chunks, StandardChunkReadsOlderTagsAsNil)
{
    Chunk c;
    c.header(1);
    // The three printed values show that the reader stayed in step: had tag 35 taken a payload
    // here, the tags after it would be read from the wrong place.
    c.function(5,
               {ABC(VARARGPREP, 0, 0, 0), ABC(GETTABUP, 0, 0, 0), ABx(LOADK, 1, 1), ABx(LOADK, 2, 2),
                ABx(LOADK, 3, 3), ABC(CALL, 0, 4, 1), ABC(RETURN, 0, 1, 1)},
               [](Chunk& c) {
                   c.varint(4);
                   c.byte(4);
                   c.str("print");
                   c.byte(35);  // no tag here: nil, and the next byte is the next tag
                   c.byte(17);  // true
                   c.byte(3);
                   c.word(7);
               });
    EXPECT_EQ(loadrun(L, c.b), "");
    EXPECT_EQ(qvlua::printed(), "nil\ttrue\t7\n");
}

TEST_F(Chunks, HostileInstructionsAreRefused)
{
    struct Case {
        const char* what;
        // Judged against a frame of 2 registers, one upvalue, no prototypes and two constants, a
        // string and an integer. NEWTABLE's B of 31 stands for 2^(31-1) hash slots. With k set the
        // array size is C plus 256 times the extra argument, here about 2^8 * 2^25 = 2^33.
        std::vector<uint32_t> code;
    } cases[] = {
        {"register past the frame", {ABC(VARARGPREP, 0, 0, 0), ABC(LOADI, 9, 0, 0), ABC(RETURN, 0, 1, 1)}},
        {"constant past the table", {ABC(VARARGPREP, 0, 0, 0), ABx(LOADK, 0, 5), ABC(RETURN, 0, 1, 1)}},
        {"field name not a string", {ABC(VARARGPREP, 0, 0, 0), ABC(GETTABUP, 0, 0, 1), ABC(RETURN, 0, 1, 1)}},
        {"upvalue past the closure", {ABC(VARARGPREP, 0, 0, 0), ABC(GETTABUP, 0, 3, 0), ABC(RETURN, 0, 1, 1)}},
        {"jump out of the code", {ABC(VARARGPREP, 0, 0, 0), sJ(JMP, 40), ABC(RETURN, 0, 1, 1)}},
        {"prototype that is not there", {ABC(VARARGPREP, 0, 0, 0), ABx(CLOSURE, 0, 0), ABC(RETURN, 0, 1, 1)}},
        {"metamethod fallback without its operation", {ABC(MMBIN, 0, 0, 6), ABC(RETURN, 0, 1, 1)}},
        {"code that runs off its end", {ABC(VARARGPREP, 0, 0, 0), ABC(LOADI, 0, 0, 0)}},
        {"no code at all", {}},
        {"hash size of 2^30", {ABC(VARARGPREP, 0, 0, 0), ABC(NEWTABLE, 0, 31, 0), ABC(EXTRAARG, 0, 0, 0), ABC(RETURN, 0, 1, 1)}},
        {"array size of 2^33", {ABC(VARARGPREP, 0, 0, 0), ABC(NEWTABLE, 0, 0, 0, 1), Ax(EXTRAARG, 0x1FFFFFF),
                                ABC(RETURN, 0, 1, 1)}},
        {"new table without its extra argument", {ABC(VARARGPREP, 0, 0, 0), ABC(RETURN, 0, 1, 1), ABC(NEWTABLE, 0, 0, 0)}},
    };
    for (const Case& k : cases) {
        Chunk c;
        c.header(1);
        c.function(2, k.code, [](Chunk& c) {
            c.varint(2);
            c.byte(4);
            c.str("print");
            c.byte(3);
            c.word(1);
        });
        EXPECT_EQ(loadrun(L, c.b), "bin: bad binary format (bad instruction)") << k.what;
    }
}

TEST_F(Chunks, DoNothingCodesAndExtraArgumentsRun)
{
    Chunk c;
    c.header(1);
    // Codes 100 and 127 and a lone EXTRAARG do nothing, so even register 5 is accepted in a frame
    // of 2. The new table has B 2 for two hash slots, C 3 for three array slots, and the extra
    // argument that must follow it.
    c.function(2, {ABC(VARARGPREP, 0, 0, 0), ABC(EXTRA_CODE, 0, 0, 0), ABC(127, 5, 5, 5), ABx(80, 0, 3),
                   ABC(NEWTABLE, 1, 2, 3), Ax(EXTRAARG, 0), ABC(RETURN, 0, 1, 1)},
               [](Chunk& c) { c.varint(0); });
    EXPECT_EQ(loadrun(L, c.b), "");
}

TEST_F(Chunks, LyingSizesFailWithoutHugeAllocations)
{
    Chunk counts;
    counts.header(1);
    counts.varint(0);
    counts.varint(0);
    counts.varint(0);
    counts.byte(0);
    counts.byte(1);
    counts.byte(2);
    counts.varint(100000000);  // a hundred million instructions, then nothing
    EXPECT_EQ(loadrun(L, counts.b), "bin: bad binary format (truncated chunk)");

    Chunk bigstring;
    bigstring.header(1);
    bigstring.varint(0x7FFFFFF0);  // a source name of 2 GB that is not there
    EXPECT_EQ(loadrun(L, bigstring.b), "bin: bad binary format (truncated chunk)");

    Chunk toobig;
    toobig.header(1);
    // The stored length is one more than the size, so this claims 2^31 + 1 bytes. It is refused
    // for its size, before the missing bytes are noticed.
    toobig.varint(size_t(0x80000001) + 1);
    EXPECT_EQ(loadrun(L, toobig.b), "bin: bad binary format (bad format for constant string)");

    Chunk overflow;
    overflow.header(1);
    overflow.varint(0);
    // Five groups of 7 bits make 35, more than a 32-bit line number holds, and none of them
    // carries the end mark.
    for (int i = 0; i < 5; i++) overflow.byte(0x7f);  // a line number that never ends
    overflow.byte(0xff);
    EXPECT_EQ(loadrun(L, overflow.b), "bin: bad binary format (integer overflow)");
}

TEST_F(Chunks, UpvalueCountMustMatchTheMainFunction)
{
    Chunk c;
    c.header(0);
    c.function(2, {ABC(VARARGPREP, 0, 0, 0), ABC(RETURN, 0, 1, 1)}, [](Chunk& c) { c.varint(0); });
    EXPECT_EQ(loadrun(L, c.b), "bin: bad binary format (bad upvalue count)");
}

}  // namespace

// ---------------------------------------------------------------------------
// Chunks the compiler wrote, then edited: each edit makes an instruction
// able to reach outside its frame, constants, upvalues or prototypes, and
// the loader refuses it.

namespace {

using qvchunk::Func;

int opcode(uint32_t i)
{
    return int(i & 0x7f);
}
// This and the next functions replace one field and keep the other bits, in the layout of ABC().
// The new value is not masked, so it must fit its field.
uint32_t withA(uint32_t i, int a)
{
    return (i & ~(0xffu << 7)) | uint32_t(a) << 7;
}
uint32_t withB(uint32_t i, int b)
{
    return (i & ~(0xffu << 16)) | uint32_t(b) << 16;
}
uint32_t withC(uint32_t i, int c)
{
    return (i & ~(0xffu << 24)) | uint32_t(c) << 24;
}
uint32_t withK(uint32_t i, int k)
{
    return (i & ~(1u << 15)) | uint32_t(k) << 15;
}
uint32_t withOp(uint32_t i, int op)
{
    return (i & ~0x7fu) | uint32_t(op);
}

// The position of the nth instruction with the opcode (the test fails
// when there is none, and the edit goes to the first instruction).
uint32_t& instr(Func& f, int op, int nth = 0)
{
    // nth goes down on matches alone, since && skips the decrement for other opcodes; nth 1 thus
    // finds the second match. The reference points into f.code and holds until that vector is
    // resized.
    for (uint32_t& i : f.code)
        if (opcode(i) == op && nth-- == 0) return i;
    ADD_FAILURE() << "no instruction " << op;
    return f.code[0];
}

qvchunk::Chunk decoded(lua_State* L, const std::string& source)
{
    Bytes bytes = dump(L, source, 0);
    qvchunk::Chunk c;
    EXPECT_TRUE(qvchunk::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c)) << source;
    return c;
}

// One edit of a compiled chunk. The source must compile and its unedited form must pass the
// loader, so that the edit is what causes the refusal; running it may still end in an error.
struct Edit {
    const char* what;
    const char* source;
    std::function<void(qvchunk::Chunk&)> edit;
    const char* reason = "bad instruction";
};

const Edit kRefusedEdits[] = {
    // VARARG copies the extra arguments from below the frame; a function
    // that is not vararg has none, and its count of them is stale.
    {"VARARG in a function that is not vararg", "local function f(a) local b = a return b end return f(1)",
     [](qvchunk::Chunk& c) {
         // The assignment to b compiles to the function's first MOVE. It becomes a VARARG into the
         // same register, with C 2 asking for one value.
         uint32_t& i = instr(c.main.protos[0], MOVE);
         i = withC(withB(withOp(i, VARARG), 0), 2);
     }},
    {"a vararg function that jumps back to its VARARGPREP", "local i = 0 while i < 3 do i = i + 1 end",
     [](qvchunk::Chunk& c) {
         uint32_t& j = instr(c.main, JMP, 1);  // the loop's back jump
         // Jumps count from the following instruction, so an offset of -(pc + 1) leads to
         // instruction 0. At pc 6 that is -7, stored as 16777208.
         int pc = int(&j - c.main.code.data());
         j = JMP | uint32_t(-(pc + 1) + 16777215) << 7;
     }},
    {"RETURN0 in a vararg function, whose frame moved", "local function f(...) end return f()",
     [](qvchunk::Chunk& c) { instr(c.main.protos[0], RETURN) = RETURN0; }},
    // To-be-closed marks form a list of rising stack levels: a mark below
    // an open one would make the VM write nodes past the stack.
    {"to-be-closed marks out of order", "local a <close> = nil local b <close> = nil",
     [](qvchunk::Chunk& c) {
         // a lies in register 0 and b in register 1; after the swap the second mark lies below the
         // first.
         uint32_t& first = instr(c.main, TBC, 0);
         uint32_t& second = instr(c.main, TBC, 1);
         first = withA(first, 1);
         second = withA(second, 0);
     }},
    {"a mark made again in a loop without closing", "local x = ... while x do local a <close> = nil end",
     [](qvchunk::Chunk& c) { instr(c.main, CLOSE) = EXTRAARG; }},
    {"a generic loop marked below an open mark", "local x <close> = nil for k in pairs({}) do end",
     [](qvchunk::Chunk& c) { instr(c.main, TBC) = withA(instr(c.main, TBC), 5); }},
    {"a tail call with a mark open", "local a <close> = nil return f()",
     [](qvchunk::Chunk& c) { instr(c.main, CALL) = withK(withC(withOp(instr(c.main, CALL), TAILCALL), 1), 1); }},
    {"a return that does not close its marks", "local function f() local a <close> = nil end return f()",
     [](qvchunk::Chunk& c) {
         // The k bit makes the return close upvalues and marks first; without it the mark of a
         // would outlive its frame.
         uint32_t& r = instr(c.main.protos[0], RETURN);
         r = withK(r, 0);
     }},
    {"a return that leaves captured registers open",
     "local function f() local x = 1 return function() return x end end return f()()",
     [](qvchunk::Chunk& c) {
         uint32_t& r = instr(c.main.protos[0], RETURN);
         r = withK(r, 0);
     }},
    {"RETURN1 in a function with captured registers",
     "local function f() local x = 1 return function() return x end end return f()()",
     [](qvchunk::Chunk& c) { instr(c.main.protos[0], RETURN) = RETURN1 | 1u << 7; }},
    // A call's function slot and what lies above belong to the callee: an
    // open upvalue there could overwrite the closure the VM is running.
    {"a call whose function slot an open upvalue reaches", "local x = 1 local function f() x = 2 end f()",
     [](qvchunk::Chunk& c) {
         // x is in register 0 and f holds it as an open upvalue. With f copied to register 0 and
         // called there, the assignment inside f would write over the closure being run.
         uint32_t& move = instr(c.main, MOVE);
         move = withA(move, 0);
         instr(c.main, CALL) = withA(instr(c.main, CALL), 0);
     }},
    // Open results: a B of 0 takes values up to the top that the previous
    // instruction left.
    {"values taken from a top nothing set", "return f(g())",
     [](qvchunk::Chunk& c) { instr(c.main, CALL) = withC(instr(c.main, CALL), 2); }},
    {"open results nothing takes", "return f(g())",
     [](qvchunk::Chunk& c) { instr(c.main, TAILCALL) = withB(instr(c.main, TAILCALL), 2); }},
    {"open results taken from above their start", "return f(g())",
     [](qvchunk::Chunk& c) { instr(c.main, TAILCALL) = withA(instr(c.main, TAILCALL), 1); }},
    {"a jump onto an instruction that takes open results", "local x = 1 return ...",
     [](qvchunk::Chunk& c) { instr(c.main, LOADI) = JMP | uint32_t(1 + 16777215) << 7; }},
    // Constants the instruction reads as a given type.
    {"a bitwise constant that is no integer", "local x = ... return x & 3",
     [](qvchunk::Chunk& c) {
         // 3.0 could be converted to an integer, but the instruction takes its constant as one
         // directly, so the tag decides and not the value.
         c.main.k[0].tag = 19;
         c.main.k[0].word = 0x40400000;  // 3.0
     }},
    {"an arithmetic constant that is no number", "local x = ... return x + 1.5",
     [](qvchunk::Chunk& c) {
         c.main.k[0].tag = 4;
         c.main.k[0].s = "1.5";
     }},
    // Constructor sizes and neighbours.
    {"a list store at an index beyond the code", "local t = {1, 2, ...} return t",
     [](qvchunk::Chunk& c) { instr(c.main, SETLIST) = withC(instr(c.main, SETLIST), 200); }},
    {"a new table whose extra argument is gone", "local t = {1, 2} return t",
     [](qvchunk::Chunk& c) { instr(c.main, EXTRAARG) = 0; }},
    {"a generic loop whose TFORLOOP names other registers", "for k in pairs({}) do end",
     [](qvchunk::Chunk& c) { instr(c.main, TFORLOOP) = withA(instr(c.main, TFORLOOP), 1); }},
    // Upvalue descriptions against the enclosing function.
    {"an upvalue captured from beyond the enclosing frame",
     "local a = 1 local function f() return a end return f()",
     [](qvchunk::Chunk& c) { c.main.protos[0].upvals[0].idx = 200; }},
    {"an upvalue taken from beyond the enclosing upvalues",
     "local function f() return print end return f()",
     [](qvchunk::Chunk& c) { c.main.protos[0].upvals[0].idx = 5; }},
    // Debug records the messages read.
    {"a local variable without a name", "local x = nil return x.y",
     [](qvchunk::Chunk& c) { c.main.locvars[0].name.present = false; }, "bad local variable"},
    {"functions nested deeper than the compiler nests them", "local function f() end",
     [](qvchunk::Chunk& c) {
         // Copied before the loop, so each level adds a function without children. at then moves
         // to the copy just added, and as the lists above it no longer grow, the pointer stays
         // valid. The chain ends 250 levels below the first function.
         Func leaf = c.main.protos[0];
         Func* at = &c.main.protos[0];
         for (int i = 0; i < 250; i++) {
             at->protos.push_back(leaf);
             at = &at->protos.back();
         }
     },
     "functions nested too deep"},
};

TEST_F(Chunks, EditedCompilerOutputIsRefused)
{
    for (const Edit& e : kRefusedEdits) {
        SCOPED_TRACE(e.what);
        qvchunk::Chunk c = decoded(L, e.source);
        // The unedited chunk goes through the same encoding first, so a later refusal comes from
        // the edit. Several sources call undefined functions and fail at run time, which is why
        // this rules out format errors alone.
        std::string control = loadrun(L, qvchunk::encode(c));
        EXPECT_EQ(control.find("bad binary format"), std::string::npos) << control;
        e.edit(c);
        EXPECT_EQ(loadrun(L, qvchunk::encode(c)), std::string("bin: bad binary format (") + e.reason + ")");
    }
}

// Names the format allows to be absent: a chunk without them loads and its
// messages still come out.
TEST_F(Chunks, AbsentNamesStillGiveMessages)
{
    qvchunk::Chunk c = decoded(L, "local t = nil local function f() return t.x end return f()");
    c.main.source.present = false;
    for (qvchunk::OptStr& s : c.main.upnames) s.present = false;
    for (qvchunk::OptStr& s : c.main.protos[0].upnames) s.present = false;
    EXPECT_EQ(loadrun(L, qvchunk::encode(c)), "?:1: attempt to index a nil value (upvalue '?')");
}

// A message names a value by searching the code backwards, one search per
// step of the expression; stripped code can chain steps through the whole
// function, and the search stops after a few.
TEST_F(Chunks, MessagesOfLongStrippedChainsStayCheap)
{
    std::string src = "local t, x = {}, 1\n";
    // t[1] is nil and reading t[nil] gives nil again, so the reads raise no error and the call of
    // x is what fails. Each key comes from the line before, which makes a chain of 20000 steps.
    for (int i = 0; i < 20000; i++) src += "x = t[x]\n";
    src += "x()\n";
    EXPECT_EQ(loadrun(L, dump(L, src, 1)), "?:-1: field '?' is not callable (a nil value)");
}

}  // namespace
