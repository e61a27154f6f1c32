// Font lookups over a compiled font body used in place, and the check that
// makes a body read from a file safe to use.
#include "gfx/font.h"

#include <string.h>

#include "platform/platform.h"

static_assert(sizeof(LCDFont) == kFontRecordSize, "the usual font record is 32 bytes");
static_assert(offsetof(LCDFont, data) == kFontOldRecordSize, "inline data follows the 16-byte head");
static_assert(sizeof(LCDFontPage) == 36, "page head");
static_assert(sizeof(LCDFontGlyph) == 4, "glyph head");

namespace {

// Every multi-byte field is read byte by byte: the body may sit at any
// address and nothing in it is assumed aligned.
inline uint32_t rd16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
inline uint32_t rd32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

enum : uint32_t {
    kDataHeadBytes = 4,        // unused, height, tracking, leading
    kPageHeadBytes = 36,       // unused, glyph count, presence bits
    kGlyphHeadBytes = 4,       // advance, short pair count, long entry count
    kBitmapHeadBytes = 16,
};

inline int presenceWords(const LCDFont* font) { return (font->state & kFontWide) ? 32 : 16; }
inline uint32_t pageCount(const LCDFont* font) { return font->state & kFontPageCountMask; }

// Offset from the data start of the page end-offset table and of the pages.
inline size_t endTableOffset(int words) { return kDataHeadBytes + 4u * static_cast<size_t>(words); }
inline size_t pagesOffset(int words, uint32_t pages) { return endTableOffset(words) + 4u * pages; }

inline uint32_t pageGlyphCount(const uint8_t* page) { return page[3] == 0 ? 256u : page[3]; }
// Entries of the glyph end-offset table: the count rounded up to even.
inline uint32_t pageTableEntries(const uint8_t* page) { return (pageGlyphCount(page) + 1u) & ~1u; }
inline size_t glyphDataOffset(const uint8_t* page) { return kPageHeadBytes + 2u * pageTableEntries(page); }

inline size_t shortPairBytes(const uint8_t* glyph) { return 2u * ((glyph[1] + 1u) & ~1u); }
inline size_t kerningBytes(const uint8_t* glyph) { return shortPairBytes(glyph) + 4u * rd16(glyph + 2); }

// Set bits of the n presence words before word `word` plus those of word
// `word` below `bit`.
uint32_t ordinal(const uint8_t* words, uint32_t word, uint32_t bit)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < word; ++i) n += static_cast<uint32_t>(__builtin_popcount(rd32(words + 4 * i)));
    uint32_t below = bit == 0 ? 0u : (rd32(words + 4 * word) & ((1u << bit) - 1u));
    return n + static_cast<uint32_t>(__builtin_popcount(below));
}

// The page for c, or null; does not touch the cache.
LCDFontPage* findPage(const LCDFont* font, uint32_t c)
{
    if (c > 0x3FFFF) return nullptr;
    if (!(font->state & kFontWide) && c > 0x1FFFF) return nullptr;
    const uint8_t* data = LCDFont_data(font);
    const uint8_t* words = data + kDataHeadBytes;
    uint32_t p = c >> 8, word = c >> 13, bit = p & 31;
    if (!(rd32(words + 4 * word) & (1u << bit))) return nullptr;
    uint32_t n = ordinal(words, word, bit);
    int nwords = presenceWords(font);
    const uint8_t* ends = data + endTableOffset(nwords);
    size_t start = pagesOffset(nwords, pageCount(font));
    if (n > 0) start += rd32(ends + 4 * (n - 1));
    return reinterpret_cast<LCDFontPage*>(const_cast<uint8_t*>(data) + start);
}

// The check of a body of dataLen bytes. Glyph bitmaps get their pointer
// flags cleared before their size is taken, so the size is that of inline
// rows and no field is ever read as an address.
bool checkBody(uint8_t* data, size_t dataLen, int words, uint32_t pages)
{
    size_t pagesStart = pagesOffset(words, pages);
    if (pagesStart > dataLen) return false;
    size_t pageSpace = dataLen - pagesStart;
    const uint8_t* ends = data + endTableOffset(words);
    size_t o = 0;
    for (uint32_t k = 0; k < pages; ++k) {
        size_t e = rd32(ends + 4 * k);
        if (o >= e || e > pageSpace) return false;
        uint8_t* page = data + pagesStart + o;
        size_t pageSize = e - o;
        if (pageSize < kPageHeadBytes) return false;
        // The lookups find a glyph's ordinal from the presence bits, so the
        // count byte must agree with them or the end-offset table would be
        // read past its last entry.
        uint32_t present = 0;
        for (int w = 0; w < 8; ++w) present += static_cast<uint32_t>(__builtin_popcount(rd32(page + 4 + 4 * w)));
        uint32_t count = pageGlyphCount(page);
        if (present != count) return false;
        size_t glyphStart = glyphDataOffset(page);
        if (glyphStart > pageSize) return false;
        size_t glyphSpace = pageSize - glyphStart;
        size_t prev = 0;
        for (uint32_t j = 0; j < count; ++j) {
            size_t a = rd16(page + kPageHeadBytes + 2 * j);
            if (prev >= a || a > glyphSpace) return false;
            uint8_t* glyph = page + glyphStart + prev;
            size_t size = a - prev;
            if (size < kGlyphHeadBytes) return false;
            size_t kern = kGlyphHeadBytes + kerningBytes(glyph);
            if (kern > size || size - kern < kBitmapHeadBytes) return false;
            uint8_t* bits = glyph + kern;
            // The bitmap record's 16-bit fields are read directly by the
            // blitter, so the record must sit at an even address.
            if (reinterpret_cast<uintptr_t>(bits) % alignof(LCDBitmap) != 0) return false;
            LCDBitmap* bitmap = reinterpret_cast<LCDBitmap*>(bits);
            bitmap->flags &= static_cast<uint16_t>(~(kBitmapRowsByAddress | kBitmapRowsAllocated));
            // Rows narrower than the width would make drawing read into the
            // next row and past the last one.
            if (static_cast<size_t>(bitmap->rowbytes) * 8u < bitmap->width) return false;
            if (LCDBitmap_size(bitmap) > size - kern) return false;
            prev = a;
        }
        if (glyphStart + prev != pageSize) return false;
        o = e;
    }
    return true;
}

}  // namespace

extern "C" {

int LCDFont_prepare(LCDFont* font, int wide, uint32_t size)
{
    if (font == nullptr) {
        qv_nullCheckFailed("LCDFont_prepare", "font");
        return 0;
    }
    uint32_t byAddress = font->state & kFontDataByAddress;
    int words = wide ? 32 : 16;
    size_t dataLen = 0;
    if (size != 0) {
        size_t head = byAddress ? kFontRecordSize : kFontOldRecordSize;
        if (size < head) return 0;
        dataLen = size - head;
        // The presence words must be there before they are counted.
        if (endTableOffset(words) > dataLen) return 0;
    }
    uint8_t* data = byAddress ? font->data : reinterpret_cast<uint8_t*>(font) + kFontOldRecordSize;
    if (data == nullptr) return 0;
    uint32_t pages = 0;
    for (int i = 0; i < words; ++i) pages += static_cast<uint32_t>(__builtin_popcount(rd32(data + kDataHeadBytes + 4 * i)));
    font->cachedPage = nullptr;
    font->state = byAddress | (pages & kFontPageCountMask) | (uint32_t{kFontNoCachedPage} << kFontCachedPageShift) |
                  (wide ? kFontWide : 0u);
    if (size == 0) return 1;
    return checkBody(data, dataLen, words, pages) ? 1 : 0;
}

LCDFontPage* LCDFont_getPageForCharacter(LCDFont* font, uint32_t c)
{
    if (font == nullptr) return nullptr;
    return findPage(font, c);
}

LCDFontGlyph* LCDFontPage_getGlyphForCharacter(LCDFontPage* page, uint32_t c)
{
    if (page == nullptr) return nullptr;
    uint8_t* p = reinterpret_cast<uint8_t*>(page);
    uint32_t low = c & 0xFF, word = low >> 5, bit = low & 31;
    if (!(rd32(p + 4 + 4 * word) & (1u << bit))) return nullptr;
    uint32_t m = ordinal(p + 4, word, bit);
    size_t start = glyphDataOffset(p);
    if (m > 0) start += rd16(p + kPageHeadBytes + 2 * (m - 1));
    return reinterpret_cast<LCDFontGlyph*>(p + start);
}

LCDFontGlyph* _getGlyphForCharacter(LCDFont* font, uint32_t c)
{
    if (font == nullptr) return nullptr;
    uint32_t p = c >> 8;
    const LCDFontPage* page;
    if (p == ((font->state >> kFontCachedPageShift) & 0x7FFF)) {
        page = font->cachedPage;
    } else {
        page = findPage(font, c);
        if (page == nullptr) return nullptr;
        font->cachedPage = page;
        font->state = (font->state & ~(uint32_t{0x7FFF} << kFontCachedPageShift)) | (p << kFontCachedPageShift);
    }
    return LCDFontPage_getGlyphForCharacter(const_cast<LCDFontPage*>(page), c);
}

LCDFontGlyph* LCDFont_getGlyphForCharacter(LCDFont* font, uint32_t c)
{
    if (font == nullptr) return nullptr;
    LCDFontGlyph* glyph = _getGlyphForCharacter(font, c);
    if (glyph == nullptr && (font->state & kFontDataByAddress) && font->next != nullptr)
        glyph = _getGlyphForCharacter(font->next, c);
    return glyph;
}

int LCDFontGlyph_getKerningForCharacters(const LCDFontGlyph* glyph, uint32_t c, uint32_t next)
{
    if (glyph == nullptr) return 0;
    const uint8_t* g = reinterpret_cast<const uint8_t*>(glyph);
    if ((c ^ next) >> 8) {
        const uint8_t* entries = g + kGlyphHeadBytes + shortPairBytes(g);
        uint32_t lo = 0, hi = rd16(g + 2);
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            uint32_t e = rd32(entries + 4 * mid);
            uint32_t cp = e & 0xFFFFFF;
            if (cp == next) return static_cast<int8_t>(e >> 24);
            if (cp < next) lo = mid + 1;
            else hi = mid;
        }
        return 0;
    }
    const uint8_t* pairs = g + kGlyphHeadBytes;
    uint32_t key = next & 0xFF, lo = 0, hi = g[1];
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t b = pairs[2 * mid];
        if (b == key) return static_cast<int8_t>(pairs[2 * mid + 1]);
        if (b < key) lo = mid + 1;
        else hi = mid;
    }
    return 0;
}

LCDBitmap* LCDFontGlyph_getBitmap(LCDFontGlyph* glyph)
{
    if (glyph == nullptr) return nullptr;
    uint8_t* g = reinterpret_cast<uint8_t*>(glyph);
    return reinterpret_cast<LCDBitmap*>(g + kGlyphHeadBytes + kerningBytes(g));
}

size_t LCDFont_size(const LCDFont* font)
{
    if (font == nullptr) return 0;
    int words = presenceWords(font);
    uint32_t pages = pageCount(font);
    size_t last = 0;
    if (pages > 0) last = rd32(LCDFont_data(font) + endTableOffset(words) + 4 * (pages - 1));
    return 100u + (words == 32 ? 64u : 0u) + 4u * pages + last;
}

int LCDFont_getHeight(const LCDFont* font)
{
    if (font == nullptr) {
        qv_nullCheckFailed("LCDFont_getHeight", "font");
        return 0;
    }
    return LCDFont_data(font)[1];
}

int LCDFont_getTracking(const LCDFont* font)
{
    if (font == nullptr) return 0;
    return LCDFont_data(font)[2];
}

int LCDFont_getLeading(const LCDFont* font)
{
    if (font == nullptr) {
        qv_nullCheckFailed("LCDFont_getLeading", "font");
        return 0;
    }
    return LCDFont_data(font)[3];
}

}  // extern "C"
