// A decoded binary chunk (standard header) that tests and fuzzers edit
// field by field and write back: functions with their code, constants,
// upvalue descriptions, nested functions and debug records.
#ifndef QV_TESTS_FUZZ_CHUNK_MODEL_H
#define QV_TESTS_FUZZ_CHUNK_MODEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qvchunk {

// Turns a binary chunk into a tree of plain structs and such a tree back into bytes. On the way
// in, one Reader carries its cursor and ok flag through the recursive readFunc; on the way out,
// writeFunc appends to one Writer. Both walk the fields in the same order, so a change to one
// needs the same change in the other. Writing checks nothing, so an edited tree can yield bytes
// that decode refuses.
struct OptStr {
    bool present = false;
    std::string s;
};

// The tag decides which field counts: word for 3 and 19, s for 4 and 20, neither for other tags.
struct Constant {
    int tag = 0;
    uint32_t word = 0;  // integer or float bits
    std::string s;      // string constants
};

struct Upval {
    int instack = 0, idx = 0, kind = 0;
};

struct LocVar {
    OptStr name;
    size_t startpc = 0, endpc = 0;
};

struct Func {
    OptStr source;
    size_t linedefined = 0, lastline = 0;
    int numparams = 0, vararg = 0, maxstack = 2;
    std::vector<uint32_t> code;
    std::vector<Constant> k;
    std::vector<Upval> upvals;
    std::vector<Func> protos;
    std::vector<int> lineinfo;
    std::vector<std::pair<size_t, size_t>> abslines;
    std::vector<LocVar> locvars;
    std::vector<OptStr> upnames;
};

struct Chunk {
    std::string header;  // signature to check float, standard version only
    int nups = 0;
    Func main;
};

// at never passes n, so n - at cannot wrap. Once ok is false no read sets it back, so several
// reads can run before it is tested.
struct Reader {
    const uint8_t* p;
    size_t n, at = 0;
    bool ok = true;
    int byte()
    {
        if (at >= n) {
            ok = false;
            return 0;
        }
        return p[at++];
    }
    // Seven bits per byte, highest group first, with the top bit marking the last byte: 0x02 0xAC
    // gives 2 * 128 + 44 = 300. Six bytes without that mark clear ok.
    size_t varint()
    {
        size_t x = 0;
        for (int i = 0; i < 6; i++) {
            int b = byte();
            x = (x << 7) | (b & 0x7f);
            if (b & 0x80) return x;
        }
        ok = false;
        return 0;
    }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++) w |= uint32_t(byte()) << (8 * i);
        return w;
    }
    OptStr str()
    {
        OptStr o;
        size_t size = varint();
        if (!ok || size == 0) return o;
        // The stored size is the length plus one, so 0 means absent and 1 means present but empty.
        size--;
        if (size > n - at) {
            ok = false;
            return o;
        }
        o.present = true;
        o.s.assign(reinterpret_cast<const char*>(p + at), size);
        at += size;
        return o;
    }
    // a count no larger than the bytes left could hold
    size_t count(size_t each)
    {
        size_t c = varint();
        // The divisor is the fewest bytes one element takes, which ties vector growth to the input
        // size. One extra is let through: with 10 bytes left at 4 each, 3 passes, and the third
        // read then clears ok.
        if (c > (n - at) / each + 1) ok = false;
        return ok ? c : 0;
    }
};

inline bool readFunc(Reader& r, Func& f, int depth)
{
    // Bounds the recursion on nested input; the main function is depth 0, so 51 levels are
    // accepted.
    if (depth > 50) return false;
    f.source = r.str();
    f.linedefined = r.varint();
    f.lastline = r.varint();
    f.numparams = r.byte();
    f.vararg = r.byte();
    f.maxstack = r.byte();
    size_t n = r.count(4);
    for (size_t i = 0; i < n && r.ok; i++) f.code.push_back(r.word());
    n = r.count(1);
    for (size_t i = 0; i < n && r.ok; i++) {
        Constant c;
        c.tag = r.byte();
        switch (c.tag) {
        case 3:
        case 19: c.word = r.word(); break;
        case 4:
        case 20: {
            OptStr s = r.str();
            // ok is still true here, so callers must go by the return value and not by r.ok.
            if (!s.present) return false;
            c.s = s.s;
            break;
        }
        default: break;
        }
        f.k.push_back(c);
    }
    n = r.count(3);
    for (size_t i = 0; i < n && r.ok; i++) {
        Upval u;
        u.instack = r.byte();
        u.idx = r.byte();
        u.kind = r.byte();
        f.upvals.push_back(u);
    }
    n = r.count(1);
    for (size_t i = 0; i < n && r.ok; i++) {
        f.protos.emplace_back();
        if (!readFunc(r, f.protos.back(), depth + 1)) return false;
    }
    n = r.count(1);
    // Signed on purpose: byte 0xFF becomes -1, and writeFunc masks it back to 0xFF.
    for (size_t i = 0; i < n && r.ok; i++) f.lineinfo.push_back(int8_t(r.byte()));
    n = r.count(2);
    for (size_t i = 0; i < n && r.ok; i++) {
        size_t pc = r.varint();
        size_t line = r.varint();
        f.abslines.emplace_back(pc, line);
    }
    n = r.count(3);
    for (size_t i = 0; i < n && r.ok; i++) {
        LocVar v;
        v.name = r.str();
        v.startpc = r.varint();
        v.endpc = r.varint();
        f.locvars.push_back(v);
    }
    n = r.count(1);
    for (size_t i = 0; i < n && r.ok; i++) f.upnames.push_back(r.str());
    return r.ok;
}

inline bool decode(const uint8_t* data, size_t size, Chunk& c)
{
    const size_t headerSize = 23;  // up to the upvalue count
    // The size test comes first so that memcmp and the upvalue count stay inside the data. Only
    // the first five bytes are compared; the other header bytes are kept as they came.
    if (size < headerSize + 1 || memcmp(data, "\x1bLua\x54", 5) != 0) return false;
    c.header.assign(reinterpret_cast<const char*>(data), headerSize);
    Reader r{data, size};
    r.at = headerSize;
    c.nups = r.byte();
    return readFunc(r, c.main, 0);
}

struct Writer {
    std::string b;
    void byte(int v) { b.push_back(char(v)); }
    void varint(size_t x)
    {
        unsigned char buf[10];
        int n = 0;
        do {
            buf[n++] = x & 0x7f;
            x >>= 7;
        } while (x);
        // Groups were stored lowest first, so they go out backwards and buf[0], the last one
        // written, gets the end mark. Zero still takes one byte, 0x80.
        for (int i = n - 1; i >= 0; i--) byte(buf[i] | (i == 0 ? 0x80 : 0));
    }
    void word(uint32_t w)
    {
        for (int i = 0; i < 4; i++) byte((w >> (8 * i)) & 0xff);
    }
    void str(const OptStr& s)
    {
        if (!s.present) {
            varint(0);
            return;
        }
        varint(s.s.size() + 1);
        b += s.s;
    }
};

inline void writeFunc(Writer& w, const Func& f)
{
    w.str(f.source);
    w.varint(f.linedefined);
    w.varint(f.lastline);
    w.byte(f.numparams);
    w.byte(f.vararg);
    w.byte(f.maxstack);
    w.varint(f.code.size());
    for (uint32_t i : f.code) w.word(i);
    w.varint(f.k.size());
    for (const Constant& c : f.k) {
        w.byte(c.tag);
        if (c.tag == 3 || c.tag == 19) w.word(c.word);
        if (c.tag == 4 || c.tag == 20) w.str(OptStr{true, c.s});
    }
    w.varint(f.upvals.size());
    for (const Upval& u : f.upvals) {
        w.byte(u.instack);
        w.byte(u.idx);
        w.byte(u.kind);
    }
    w.varint(f.protos.size());
    for (const Func& p : f.protos) writeFunc(w, p);
    w.varint(f.lineinfo.size());
    for (int l : f.lineinfo) w.byte(l & 0xff);
    w.varint(f.abslines.size());
    for (auto& a : f.abslines) {
        w.varint(a.first);
        w.varint(a.second);
    }
    w.varint(f.locvars.size());
    for (const LocVar& v : f.locvars) {
        w.str(v.name);
        w.varint(v.startpc);
        w.varint(v.endpc);
    }
    w.varint(f.upnames.size());
    for (const OptStr& s : f.upnames) w.str(s);
}

// Numbers come out in their shortest form and bytes after the main function are not kept, so the
// result can differ from the decoded input.
inline std::string encode(const Chunk& c)
{
    Writer w;
    w.b = c.header;
    w.byte(c.nups);
    writeFunc(w, c.main);
    return w.b;
}

}  // namespace qvchunk

#endif
