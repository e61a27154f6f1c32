// Structure-aware fuzz target of the binary chunk loader's check. Inputs
// are whole chunks as the compiler writes them (escape byte included). The
// mutator decodes a chunk into its functions, edits what the check must
// judge (opcodes, operands, counts, flags, constants, upvalue descriptions,
// nested functions, debug records) and writes it back, so nearly every
// input reaches the check instead of failing in the header. Whatever loads
// then runs under an instruction budget with the base libraries: a chunk the
// check wrongly accepts shows as a sanitizer report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"
#include "chunk_model.h"
#include "platform_double.h"

// libFuzzer's own byte mutator; absent from the corpus replay build.
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using namespace qvchunk;

// ---------------------------------------------------------------------------
// Seeds: when an input does not decode, the mutator starts again from one
// of these, compiled by the project's own compiler.

const char* const kSources[] = {
    "local t = {} for i = 1, 10 do t[#t + 1] = i * i end return #t, t[10]",
    "local function f(a, ...) local s = a for _, v in ipairs({...}) do s = s + v end return s, ... end "
    "return f(1, 2, 3)",
    "local up = 10 local function g() up += 1 return up end g() return g(), up",
    "do local x <close> = setmetatable({}, {__close = function() end}) local y <close> = nil end "
    "for k, v in pairs({a = 1, b = 2}) do if v > 1 then break end end return select('#', ...)",
    "local s = 'abc' local n = 0 for w in s:gmatch('.') do n = n + #w end "
    "local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
    "return co(1), co(5), s:upper() .. n, string.format('%d %s', 7, 'x')",
    "local t = setmetatable({}, {__index = function(_, k) return k * 2 end, __add = function(a, b) return 3 end}) "
    "local x = t + 1 local y = t[21] local z = 5 // 2 + 7 % 3 + (1 << 4) + (3 & 1) + 2.5 ^ 2 "
    "return x, y, z, -z, ~7, not x, #'abc', 1 == 1.0, 2 < 3, 'a' <= 'b'",
    "local function v(...) local a, b = ... local t = {..., n = select('#', ...)} return table.unpack(t, 1, t.n) end "
    "return v(1, nil, 3)",
    "local r = {} for i = 10, 1, -2 do r[#r + 1] = i end local i = 0 while i < 3 do i = i + 1 end "
    "repeat local j <const> = i i = i - 1 until j < 2 goto done ::done:: return #r, i, pcall(error, 'e')",
    "local a, b, c = 1, 2.5, 'x' a, b = b, a local function f(...) return select(2, ...) end "
    "return f(a, b, c), tostring(nil) .. tostring(true), math.max(a, b), table.concat({1, 2, 3}, ',')",
    "local function outer() local x = 0 local function mid() local function inner() x = x + 1 return x end "
    "return inner end return mid() end local h = outer() h() return h(), string.rep('ab', 3, '-')",
};

// Returns the dumped chunk, or an empty string if no state could be made or the source did not
// compile. which selects both source and stripping: with ten sources, 23 takes index 3 and, as 23
// / 16 is 1, strips the debug records, while 37 takes index 7 and keeps them.
std::string compileSeed(size_t which)
{
    std::string out;
    lua_State* L = luaL_newstate();
    if (L == nullptr) return out;
    const char* src = kSources[which % (sizeof(kSources) / sizeof(kSources[0]))];
    if (luaL_loadbufferx(L, src, strlen(src), "=seed", "t") == LUA_OK)
        lua_dump(
            L,
            [](lua_State*, const void* p, size_t sz, void* ud) {
                // The dump arrives in pieces, so each is appended; returning 0 tells lua_dump to
                // go on.
                static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
                return 0;
            },
            &out, (which / 16) % 2);
    lua_close(L);
    return out;
}

// ---------------------------------------------------------------------------
// Mutations

struct Mutator {
    // The edits draw their choices from this generator alone, so the same seed and chunk give the
    // same result.
    std::minstd_rand rng;
    // Edited in place and not owned; the chunk must outlive the mutator.
    Chunk& c;
    // Pointers into the chunk's nested protos vectors. They go stale as soon as one of those
    // vectors changes, so an edit must not use them after touching protos.
    std::vector<Func*> funcs;

    Mutator(unsigned seed, Chunk& c) : rng(seed), c(c) { collect(c.main); }
    // Lists a function before those nested in it, so the main function comes first.
    void collect(Func& f)
    {
        funcs.push_back(&f);
        for (Func& p : f.protos) collect(p);
    }
    // Gives 0 to n - 1. For n of 0 it returns 0, because n - 1 would wrap to a huge bound; callers
    // that index with the result must still check for an empty list.
    size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    bool chance(int percent) { return int(pick(100)) < percent; }

    // a value that is likely to sit on a boundary of the function
    int edge(const Func& f, int limit)
    {
        // Mostly the last valid index and the first invalid one of each list. With maxstack 5, the
        // choices 4, 5 and 6 are the last register and two beyond it.
        int choices[] = {0,
                         1,
                         f.maxstack - 1,
                         f.maxstack,
                         f.maxstack + 1,
                         f.numparams,
                         int(f.k.size()) - 1,
                         int(f.k.size()),
                         int(f.upvals.size()) - 1,
                         int(f.upvals.size()),
                         int(f.protos.size()),
                         int(f.code.size()),
                         int(pick(size_t(limit) + 1)),
                         int(pick(8))};
        int v = choices[pick(sizeof(choices) / sizeof(choices[0]))];
        // The last index of an empty list is -1, which becomes 0.
        if (v < 0) v = 0;
        // limit serves as a bit mask, so it must be a power of two less one. With 255, a count of
        // 300 becomes 44.
        return v & limit;
    }

    // Replaces size bits at pos and drops what does not fit, leaving the neighbouring fields
    // alone. size must stay below 32, or the shift is undefined.
    static uint32_t setField(uint32_t i, int pos, int size, uint32_t v)
    {
        uint32_t mask = ((1u << size) - 1) << pos;
        return (i & ~mask) | ((v << pos) & mask);
    }

    // Changes one field of one instruction, following the Lua 5.4 layout: opcode in bits 0 to 6, A
    // in 7 to 14, k in 15, B in 16 to 23 and C in 24 to 31. A function without code gets a first
    // instruction instead.
    void instruction(Func& f)
    {
        if (f.code.empty()) {
            f.code.push_back(uint32_t(pick(84)));
            return;
        }
        uint32_t& i = f.code[pick(f.code.size())];
        switch (pick(8)) {
        // Nine times in ten the opcode is below 84; otherwise it is any value the 7-bit field can
        // hold.
        case 0: i = setField(i, 0, 7, uint32_t(chance(90) ? pick(84) : pick(128))); break;
        case 1: i = setField(i, 7, 8, uint32_t(edge(f, 255))); break;                // A
        case 2: i = setField(i, 16, 8, uint32_t(edge(f, 255))); break;               // B
        case 3: i = setField(i, 24, 8, uint32_t(edge(f, 255))); break;               // C
        case 4: i ^= 1u << 15; break;                                                 // k
        case 5: {                                                                     // Bx / sJ nudged
            int delta = int(pick(9)) - 4;
            // The sum may wrap below zero, and setField keeps its low 17 bits: 0 nudged by -1
            // becomes 131071.
            uint32_t bx = (i >> 15) + uint32_t(delta);
            i = setField(i, 15, 17, bx);
            break;
        }
        // A jump offset is stored with 16777215 added. The offsets run from -(n + 1) to n + 1 for
        // n instructions, so with 10 of them -11 to 11, enough to leave the code at either end.
        case 6: i = setField(i, 7, 25, uint32_t(16777215 + int(pick(2 * f.code.size() + 3)) - int(f.code.size()) - 1)); break;
        default: i ^= 1u << pick(32); break;
        }
    }

    // Changes the instruction list without adjusting jumps, so an insertion or removal also shifts
    // what existing jumps land on.
    void code(Func& f)
    {
        size_t n = f.code.size();
        switch (pick(6)) {
        case 0:  // insert a copy of some instruction, possibly from another function
        {
            Func& from = *funcs[pick(funcs.size())];
            // Taken by value before the insert, since from may be f itself and inserting can move
            // its code.
            uint32_t ins = from.code.empty() ? uint32_t(pick(84)) : from.code[pick(from.code.size())];
            f.code.insert(f.code.begin() + long(pick(n + 1)), ins);
            // Only the length is kept in step with the code; the new entry goes at the end,
            // wherever the instruction went.
            if (!f.lineinfo.empty()) f.lineinfo.push_back(0);
            break;
        }
        case 1:
            if (n > 0) {
                f.code.erase(f.code.begin() + long(pick(n)));
                if (!f.lineinfo.empty()) f.lineinfo.pop_back();
            }
            break;
        case 2:
            if (n > 1) std::swap(f.code[pick(n)], f.code[pick(n)]);
            break;
        case 3:
            // Keeps 0 to n - 1 instructions, so at least the last one, normally the closing
            // return, is lost.
            if (n > 0) f.code.resize(pick(n));
            break;
        default: instruction(f); break;
        }
    }

    void fields(Func& f)
    {
        switch (pick(4)) {
        // Chosen without regard to maxstack, so there may be more parameters than registers.
        case 0: f.numparams = edge(f, 255); break;
        case 1: f.vararg ^= 1; break;
        // Moves by -3 to 3 and is clamped to 0 to 255, so 254 plus 3 gives 255.
        case 2: f.maxstack = std::max(0, std::min(255, f.maxstack + int(pick(7)) - 3)); break;
        default: f.maxstack = int(pick(256)); break;
        }
    }

    void constants(Func& f)
    {
        // New constants use the first seven tags only; the last two turn up just when an existing
        // constant is retagged.
        static const int tags[] = {0, 1, 17, 3, 19, 4, 20, 35, 36};
        switch (pick(4)) {
        case 0:
            if (!f.k.empty()) {
                Constant& k = f.k[pick(f.k.size())];
                k.tag = tags[pick(sizeof(tags) / sizeof(tags[0]))];
                // Tags 4 and 20 are Lua's short and long strings, which need text. Short strings
                // end at 40 characters, so the 41 lie just beyond, and either length may meet
                // either tag.
                if ((k.tag == 4 || k.tag == 20) && k.s.empty()) k.s = chance(50) ? "x" : std::string(41, 'y');
            }
            break;
        case 1: {
            Constant k;
            k.tag = tags[pick(7)];
            k.word = uint32_t(rng());
            k.s = "__index";
            f.k.push_back(k);
            break;
        }
        case 2:
            // Operands that named the last constant now point one past the end.
            if (!f.k.empty()) f.k.pop_back();
            break;
        default:
            if (!f.k.empty()) f.k[pick(f.k.size())].word = uint32_t(chance(50) ? rng() : pick(4));
            break;
        }
    }

    // Edits how a function captures variables. Names are added and removed along with the
    // descriptions, unless the list of names is empty.
    void upvalues(Func& f)
    {
        switch (pick(4)) {
        case 0:
            // Switches the capture between a register of the enclosing function and one of its
            // upvalues, while idx stays the same.
            if (!f.upvals.empty()) f.upvals[pick(f.upvals.size())].instack ^= 1;
            break;
        case 1:
            if (!f.upvals.empty()) f.upvals[pick(f.upvals.size())].idx = edge(f, 255);
            break;
        case 2:
            f.upvals.push_back(Upval{int(pick(2)), int(pick(4)), int(pick(4))});
            if (!f.upnames.empty()) f.upnames.push_back(OptStr{true, "u"});
            // The chunk stores the main function's upvalue count separately. Keeping the two equal
            // lets the edit be judged for itself; once breaks the match on purpose now and then.
            if (&f == &c.main) c.nups = int(f.upvals.size());
            break;
        default:
            if (!f.upvals.empty()) {
                f.upvals.pop_back();
                if (!f.upnames.empty()) f.upnames.pop_back();
                if (&f == &c.main) c.nups = int(f.upvals.size());
            }
            break;
        }
    }

    void protos(Func& f)
    {
        switch (pick(3)) {
        case 0:
            // Later functions move down one index, so closure instructions build a different
            // function or name one that is gone.
            if (!f.protos.empty()) f.protos.erase(f.protos.begin() + long(pick(f.protos.size())));
            break;
        case 1: {
            // a copy of some function nested here
            Func copy = *funcs[pick(funcs.size())];
            // The full copy exists before the list grows, so a function can safely receive a copy
            // of itself or of one that encloses it.
            f.protos.push_back(copy);
            break;
        }
        default:
            if (f.protos.size() > 1) std::swap(f.protos[pick(f.protos.size())], f.protos[pick(f.protos.size())]);
            break;
        }
    }

    void debuginfo(Func& f)
    {
        switch (pick(7)) {
        case 0: f.lineinfo.clear(); break;
        case 1:
            // Line steps are signed bytes, and -128 is Lua's mark for a line looked up in the
            // absolute list instead, so it is chosen more often.
            if (!f.lineinfo.empty()) f.lineinfo[pick(f.lineinfo.size())] = chance(50) ? -128 : int(pick(256)) - 128;
            break;
        // The position may be up to one past the code size.
        case 2: f.abslines.emplace_back(pick(f.code.size() + 2), pick(100)); break;
        case 3:
            if (!f.locvars.empty()) f.locvars[pick(f.locvars.size())].name.present = false;
            else
                f.locvars.push_back(LocVar{OptStr{chance(80), "v"}, pick(f.code.size() + 1), pick(f.code.size() + 2)});
            break;
        case 4:
            if (!f.locvars.empty()) {
                LocVar& v = f.locvars[pick(f.locvars.size())];
                // Start and end are drawn separately, so a variable's range may end before it
                // starts.
                v.startpc = pick(f.code.size() + 2);
                v.endpc = pick(f.code.size() + 2);
            }
            break;
        case 5:
            for (OptStr& s : f.upnames) s.present = chance(50);
            break;
        default: f.source.present = !f.source.present; break;
        }
    }

    // Makes one edit in a randomly chosen function. Out of 100, instructions get 55, code 13,
    // fields and constants 8 each, upvalues and debug records 6 each, nested functions 3, and the
    // stored upvalue count 1.
    void once()
    {
        Func& f = *funcs[pick(funcs.size())];
        int what = int(pick(100));
        if (what < 55)
            instruction(f);
        else if (what < 68)
            code(f);
        else if (what < 76)
            fields(f);
        else if (what < 84)
            constants(f);
        else if (what < 90)
            upvalues(f);
        else if (what < 93)
            protos(f);
        else if (what < 99)
            debuginfo(f);
        else
            c.nups = int(pick(4));
        // edits of nested functions move them
        funcs.clear();
        // Must follow each edit, as the next one picks through these pointers.
        collect(c.main);
    }
};

// ---------------------------------------------------------------------------
// Running what loads

// Every Lua frame of the run shares one budget; once it is spent every
// instruction raises, so a loop that catches errors cannot outlast it.
void budget(lua_State* L, lua_Debug*)
{
    // Set before raising, because luaL_error does not return.
    lua_sethook(L, budget, LUA_MASKCOUNT, 1);
    luaL_error(L, "instruction budget spent");
}

// A bounded heap, so that a chunk asking for a huge string or table gets a
// memory error instead of the fuzzer's out-of-memory report.
struct Heap {
    // Never exceeds limit, which the subtraction in boundedAlloc relies on.
    size_t used = 0;
    size_t limit = size_t(64) << 20;
};

// Follows Lua's allocator contract: size 0 frees, and a null return means failure with the old
// block still valid, so used then stays as it was.
void* boundedAlloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    Heap* h = static_cast<Heap*>(ud);
    // For a new block Lua passes the kind of object in osize, not a size, so it must not be
    // counted.
    size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        free(ptr);
        h->used -= old;
        return nullptr;
    }
    // Compares by subtraction so that a huge request cannot overflow. With 60 of 64 MiB used,
    // growing a block from 1 to 6 MiB asks for 5 and is refused. Shrinking is not held to the
    // limit.
    if (nsize > old && nsize - old > h->limit - h->used) return nullptr;
    void* p = realloc(ptr, nsize);
    if (p != nullptr) h->used = h->used - old + nsize;
    return p;
}

// Reached by an error raised outside a protected call; aborting makes the fuzzer record it.
int atPanic(lua_State*)
{
    abort();
}

void openLibraries(lua_State* L)
{
    luaL_openlibs(L);
    // no files, no output, and no debug library (which may break what it likes)
    const char* drop[] = {"print", "dofile", "loadfile", "debug"};
    for (const char* name : drop) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

}  // namespace

// Rewrites data in place and returns its new length, never above maxSize. Returning size unchanged
// keeps the input as it was.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    Chunk chunk;
    std::minstd_rand rng(seed);
    // The weak symbol is null when libFuzzer is not linked in, so it is tested before the call.
    if (rng() % 10 == 0 && LLVMFuzzerMutate != nullptr) return LLVMFuzzerMutate(data, size, maxSize);  // now and then, plain bytes
    if (!decode(data, size, chunk)) {
        std::string s = compileSeed(rng());
        if (!decode(reinterpret_cast<const uint8_t*>(s.data()), s.size(), chunk)) return size;
    }
    Mutator m(rng(), chunk);
    int rounds = 1 + int(m.pick(4));
    for (int r = 0; r < rounds; r++) m.once();
    std::string out = encode(chunk);
    // Edits can make the chunk longer than the buffer; the result is then dropped.
    if (out.size() > maxSize) return size;
    memcpy(data, out.data(), out.size());
    return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (qvtest::resetPlatform(), true);
    (void)once;
    // Declared before the state and alive until after lua_close, which still frees through it.
    Heap heap;
    lua_State* L = lua_newstate(boundedAlloc, &heap);
    if (L == nullptr) return 0;
    lua_atpanic(L, atPanic);
    openLibraries(L);
    // An empty input may come with a null pointer, so the loader gets an empty string instead.
    const char* bytes = size ? reinterpret_cast<const char*>(data) : "";
    if (luaL_loadbufferx(L, bytes, size, "=fuzz", "b") == LUA_OK) {
        // The first 20000 instructions run freely; budget then tightens the count to 1, which also
        // holds for the calls made below.
        lua_sethook(L, budget, LUA_MASKCOUNT, 20000);
        if (lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK) {
            // call what the chunk returned, with arguments, to reach the
            // nested functions the main one only created
            int n = lua_gettop(L);
            for (int i = 1; i <= n; i++) {
                if (!lua_isfunction(L, i)) continue;
                if (!lua_checkstack(L, 3)) break;
                lua_pushvalue(L, i);
                lua_pushinteger(L, i);
                lua_pushstring(L, "arg");
                lua_pcall(L, 2, LUA_MULTRET, 0);
                // Drops the results or the error message, so that indexes 1 to n still hold the
                // main chunk's results.
                lua_settop(L, n);
            }
        }
        lua_sethook(L, nullptr, 0, 0);
        // A full collection walks what the chunk left reachable and frees the rest, so a damaged
        // object shows up here.
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    lua_close(L);
    return 0;
}
