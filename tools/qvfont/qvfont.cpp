/*
 * Turns a Font into the bytes of a font file by appending to one growing byte vector.
 * writeFileToPath calls writeFile, which wraps the body from writeBody; writeBody sorts the glyphs
 * into pages, writePage lays out a page and writeGlyph a glyph. Offset tables come before the data
 * they describe, so they are reserved as zeros and patched with set16 or set32 once the data's
 * length is known. A failed check returns false up the whole chain.
 */
#include "qvfont.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "gfx/bitmap.h"

namespace qvfont {
namespace {

// Returns false so that a caller can report and leave in one statement; without an error pointer
// the reason is dropped.
bool fail(std::string* error, const std::string& why)
{
    if (error) *error = why;
    return false;
}

// The put functions append low byte first and drop higher bits: put16 of 0x1234 appends 0x34,
// 0x12. Range checks must come before them.
void put8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
void put16(std::vector<uint8_t>& out, uint32_t v)
{
    put8(out, v);
    put8(out, v >> 8);
}
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Overwrites bytes already in the vector, so the table must have been sized before.
void set16(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    set16(out, at, v & 0xFFFF);
    set16(out, at + 2, v >> 16);
}
// Pads by the vector's whole length, so alignment counts from the start of the body, not of the
// glyph.
void padTo4(std::vector<uint8_t>& out)
{
    while (out.size() % 4) out.push_back(0);
}

std::string hex(uint32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", c);
    return buf;
}

// One glyph: head, kerning tables, the bitmap record padded to the size the
// runtime computes for it, then zeros to keep the next glyph 4-aligned.
bool writeGlyph(const Glyph& g, std::vector<uint8_t>& out, std::string* error)
{
    const GlyphImage& im = g.image;
    int rowbytes = im.rowbytes ? im.rowbytes : (im.width + 7) / 8;
    if (g.advance < 0 || g.advance > 255) return fail(error, hex(g.codepoint) + ": advance outside 0..255");
    if (im.width < 0 || im.height < 0 || im.width > 0xFFFF || im.height > 0xFFFF || rowbytes > 0xFFFF ||
        rowbytes * 8 < im.width)
        return fail(error, hex(g.codepoint) + ": bad image size");
    for (int pad : {im.leftpad, im.rightpad, im.toppad, im.bottompad})
        if (pad < 0 || pad > 0xFFFF) return fail(error, hex(g.codepoint) + ": padding outside 0..65535");
    // Multiplied as size_t because 65535 * 65535 does not fit an int.
    size_t rowBytesTotal = static_cast<size_t>(rowbytes) * static_cast<size_t>(im.height);
    if (im.rows.size() != rowBytesTotal) return fail(error, hex(g.codepoint) + ": rows do not match the size");
    bool hasMask = !im.mask.empty();
    if (hasMask && im.mask.size() != rowBytesTotal) return fail(error, hex(g.codepoint) + ": mask does not match the size");

    // Pairs within the glyph's own page need only the follower's low byte. For U+0041, a follower
    // U+0056 differs by 0x17 and goes to shortPairs; U+2019 differs by 0x2058, has bits above the
    // low eight, and goes to longEntries.
    std::vector<Kerning> shortPairs, longEntries;
    for (const Kerning& k : g.kerning) {
        if (k.kerning < -128 || k.kerning > 127) return fail(error, hex(g.codepoint) + ": kerning outside -128..127");
        // A long entry keeps the code point in 24 bits because the kerning takes the top byte.
        if (k.next > 0xFFFFFF) return fail(error, hex(g.codepoint) + ": kerning code point too large");
        ((k.next ^ g.codepoint) >> 8 ? longEntries : shortPairs).push_back(k);
    }
    // Sorting puts repeated followers side by side for the checks below. A repeat cannot straddle
    // the two lists, as equal code points land in the same one.
    auto byNext = [](const Kerning& a, const Kerning& b) { return a.next < b.next; };
    std::sort(shortPairs.begin(), shortPairs.end(), byNext);
    std::sort(longEntries.begin(), longEntries.end(), byNext);
    for (size_t i = 1; i < shortPairs.size(); ++i)
        if (shortPairs[i].next == shortPairs[i - 1].next) return fail(error, hex(g.codepoint) + ": kerning pair repeated");
    for (size_t i = 1; i < longEntries.size(); ++i)
        if (longEntries[i].next == longEntries[i - 1].next) return fail(error, hex(g.codepoint) + ": kerning pair repeated");
    if (shortPairs.size() > 255 || longEntries.size() > 0xFFFF)
        return fail(error, hex(g.codepoint) + ": too many kerning pairs");

    // Every check is done by now, so a rejected glyph appends nothing.
    put8(out, static_cast<uint32_t>(g.advance));
    put8(out, static_cast<uint32_t>(shortPairs.size()));
    put16(out, static_cast<uint32_t>(longEntries.size()));
    for (const Kerning& k : shortPairs) {
        put8(out, k.next & 0xFF);
        put8(out, static_cast<uint8_t>(static_cast<int8_t>(k.kerning)));
    }
    // A short pair takes two bytes, so an odd count needs two more to put the long entries on a
    // multiple of four.
    if (shortPairs.size() % 2) put16(out, 0);
    // Kerning -2 before U+2019 becomes 0xFE002019.
    for (const Kerning& k : longEntries)
        put32(out, (k.next & 0xFFFFFF) | (uint32_t{static_cast<uint8_t>(static_cast<int8_t>(k.kerning))} << 24));

    size_t start = out.size();
    put16(out, static_cast<uint32_t>(im.width));
    put16(out, static_cast<uint32_t>(im.height));
    put16(out, static_cast<uint32_t>(rowbytes));
    put16(out, static_cast<uint32_t>(im.leftpad));
    put16(out, static_cast<uint32_t>(im.rightpad));
    put16(out, static_cast<uint32_t>(im.toppad));
    put16(out, static_cast<uint32_t>(im.bottompad));
    put16(out, hasMask ? (kBitmapHasMask | kBitmapMaskRoom) : 0);
    out.insert(out.end(), im.rows.begin(), im.rows.end());
    if (hasMask) out.insert(out.end(), im.mask.begin(), im.mask.end());
    // Measured from start, so the head and kerning tables do not count towards the record.
    size_t record = LCDBitmap_allocSize(rowbytes, im.height, hasMask);
    out.resize(start + record, 0);
    padTo4(out);
    return true;
}

// Expects glyphs of a single page in ascending order, at least one and at most 256. Writes a
// 4-byte head, a 256-bit presence set, the end offsets and then the glyphs, in the same order as
// the set's bits.
bool writePage(const std::vector<const Glyph*>& glyphs, std::vector<uint8_t>& out, std::string* error)
{
    size_t count = glyphs.size();
    put8(out, 0);
    put8(out, 0);
    put8(out, 0);
    // 256 does not fit the byte and is stored as 0, which is unambiguous because writeBody makes
    // no empty pages.
    put8(out, count == 256 ? 0 : static_cast<uint32_t>(count));
    uint32_t bits[8] = {};
    // U+0141 has low byte 65, so it sets bit 1 of word 2.
    for (const Glyph* g : glyphs) bits[(g->codepoint & 0xFF) >> 5] |= 1u << (g->codepoint & 31);
    for (uint32_t w : bits) put32(out, w);
    size_t table = out.size();
    // Rounded up to an even number of 16-bit entries to keep the glyphs 4-aligned: 3 glyphs get 4
    // entries, the last staying 0.
    size_t entries = (count + 1) & ~size_t{1};
    out.resize(table + 2 * entries, 0);
    size_t glyphStart = out.size();
    for (size_t i = 0; i < count; ++i) {
        if (!writeGlyph(*glyphs[i], out, error)) return false;
        // The entry is where glyph i ends, which is also where glyph i + 1 starts; the first
        // starts at 0.
        size_t end = out.size() - glyphStart;
        if (end > 0xFFFF) return fail(error, "page of " + hex(glyphs[0]->codepoint & ~0xFFu) + " too large");
        set16(out, table + 2 * i, static_cast<uint32_t>(end));
    }
    return true;
}

}  // namespace

bool writeBody(const Font& font, std::vector<uint8_t>& out, std::string* error)
{
    out.clear();
    for (int v : {font.height, font.tracking, font.leading})
        if (v < 0 || v > 255) return fail(error, "font metric outside 0..255");
    // The limit also keeps the presence index in range: 0x1FFFF is page 511, the last bit of 16
    // words, and 0x3FFFF is page 1023, the last of 32.
    uint32_t limit = font.wide ? 0x3FFFF : 0x1FFFF;
    std::map<uint32_t, std::vector<const Glyph*>> pages;
    std::vector<const Glyph*> sorted;
    for (const Glyph& g : font.glyphs) {
        if (g.codepoint > limit) return fail(error, hex(g.codepoint) + " is beyond the font's range");
        sorted.push_back(&g);
    }
    std::sort(sorted.begin(), sorted.end(), [](const Glyph* a, const Glyph* b) { return a->codepoint < b->codepoint; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i]->codepoint == sorted[i - 1]->codepoint) return fail(error, hex(sorted[i]->codepoint) + " repeated");
    // Filling from the sorted list keeps each page's glyphs ascending, and the map yields the
    // pages in ascending order.
    for (const Glyph* g : sorted) pages[g->codepoint >> 8].push_back(g);

    int words = font.wide ? 32 : 16;
    put8(out, 0);
    put8(out, static_cast<uint32_t>(font.height));
    put8(out, static_cast<uint32_t>(font.tracking));
    put8(out, static_cast<uint32_t>(font.leading));
    std::vector<uint32_t> presence(words, 0);
    for (const auto& [p, glyphs] : pages) presence[p >> 5] |= 1u << (p & 31);
    for (uint32_t w : presence) put32(out, w);
    size_t table = out.size();
    // Only pages that exist get an entry. A font without glyphs ends here, with just the metrics
    // and an all-zero presence set.
    out.resize(table + 4 * pages.size(), 0);
    size_t pageData = out.size();
    size_t i = 0;
    for (const auto& [p, glyphs] : pages) {
        if (!writePage(glyphs, out, error)) return false;
        set32(out, table + 4 * i++, static_cast<uint32_t>(out.size() - pageData));
    }
    return true;
}

bool writeFile(const Font& font, bool compress, std::vector<uint8_t>& out, std::string* error)
{
    std::vector<uint8_t> body;
    if (!writeBody(font, body, error)) return false;
    static const char magic[] = "Quorvane FNT";
    out.assign(magic, magic + 12);
    put32(out, (font.wide ? 1u : 0u) | (compress ? 0x80000000u : 0u));
    if (!compress) {
        out.insert(out.end(), body.begin(), body.end());
        return true;
    }
    put32(out, static_cast<uint32_t>(body.size()));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    // compress2 takes the room available in bound and replaces it with the length used, to which
    // the vector is then cut.
    uLongf bound = compressBound(static_cast<uLong>(body.size()));
    size_t at = out.size();
    out.resize(at + bound);
    if (compress2(out.data() + at, &bound, body.data(), static_cast<uLong>(body.size()), Z_BEST_COMPRESSION) != Z_OK)
        return fail(error, "compression failed");
    out.resize(at + bound);
    return true;
}

bool writeFileToPath(const Font& font, bool compress, const std::string& path, std::string* error)
{
    // The file is built in memory first, so a font that fails its checks does not touch an
    // existing file.
    std::vector<uint8_t> bytes;
    if (!writeFile(font, compress, bytes, error)) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail(error, "cannot open " + path);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write; it
    // can also report an error from flushing.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) return fail(error, "cannot write " + path);
    return true;
}

}  // namespace qvfont
