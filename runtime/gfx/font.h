// Fonts: the body of a compiled font file used in place. A font is a sparse
// set of pages of 256 code points, each page a sparse set of glyphs, each
// glyph an advance, kerning tables and a one-bit bitmap. Lookups walk the
// presence bit sets with population counts and keep a one-page cache.
//
// Font data layout (little-endian, offsets from the data start, W = 64 for
// a wide font, else 0):
//   0        u8   (not read)
//   1        u8   line height in pixels
//   2        u8   tracking: extra pixels between glyphs
//   3        u8   leading: extra pixels between lines
//   4        u32 x 16 (x 32 when wide) page presence bits
//   68 + W   u32 x page count: end offset of each page, from the page data start
//   then the pages, ascending.
#ifndef QV_GFX_FONT_H
#define QV_GFX_FONT_H

#include <stddef.h>
#include <stdint.h>

#include "gfx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kFontPageCountMask = 0x7FFF,       // bits 0-14 of the state word
    kFontCachedPageShift = 15,         // bits 15-29: page number of the cached page
    kFontNoCachedPage = 0x7FFF,
    kFontDataByAddress = 0x40000000u,  // bit 30: the data field holds the data's address
    kFontWide = 0x80000000u,           // bit 31: code points up to 0x3FFFF
};

// A page of 256 code points (offsets from the page start):
//   0   3 bytes  (unused)
//   3   u8       glyph count, 0 meaning 256
//   4   u32 x 8  glyph presence bits
//   36  u16 x n  end offset of each glyph from the glyph data start (n is the
//                glyph count rounded up to even)
//   then the glyphs, ascending.
typedef struct LCDFontPage {
    uint8_t unused[3];
    uint8_t glyphCount;
    uint8_t glyphBits[32];
    uint8_t glyphEnds[];
} LCDFontPage;

// A glyph (offsets from the glyph start, K = short pair count rounded up to
// even):
//   0          u8      advance
//   1          u8      short kerning pair count
//   2          u16     long kerning entry count
//   4          2 x K   short pairs {u8 low byte of the next code point, s8 kerning}
//   4 + 2K     u32 x L long entries: bits 0-23 next code point, 24-31 s8 kerning
//   4+2K+4L    the glyph's LCDBitmap record
typedef struct LCDFontGlyph {
    uint8_t advance;
    uint8_t shortKernCount;
    uint8_t longKernCount[2];
    uint8_t kerning[];
} LCDFontGlyph;

// The font record. The usual form is these 32 bytes with kFontDataByAddress
// set and `data` pointing at the body (just past the record for a loaded
// file). The older form is only the 16-byte head (cachedPage, state,
// reserved) with the body inline from offset 16 and bit 30 clear; it has no
// next font.
typedef struct LCDFont {
    const LCDFontPage* cachedPage;
    uint32_t state;
    uint32_t reserved;
    uint8_t* data;        // older form: the first bytes of the inline body
    struct LCDFont* next; // consulted only in the usual form
} LCDFont;

enum { kFontRecordSize = 32, kFontOldRecordSize = 16 };

// The font body of either record form.
static inline uint8_t* LCDFont_data(const LCDFont* font)
{
    if (font->state & kFontDataByAddress) return font->data;
    return (uint8_t*)font + kFontOldRecordSize;
}

// Resets the cache and page count and, when size is not 0, checks the body.
// wide is 0 or 1. size counts the record head and its body together, as a
// loader holds them in one buffer: 16 bytes of head for the older form, 32
// for the usual one (a record that points at data elsewhere passes 32 + the
// data's length). Checking clears the "rows held by address" and "allocated
// apart" flags of every glyph bitmap, so nothing in the body is taken for an
// address. The low byte of the result is 1 when the font is usable, 0 when
// the check fails.
int LCDFont_prepare(LCDFont* font, int wide, uint32_t size);

// The glyph of a code point in the font, else in its next font (one level);
// null when neither has it.
LCDFontGlyph* LCDFont_getGlyphForCharacter(LCDFont* font, uint32_t c);
// The lookup in one font, through and updating the page cache.
LCDFontGlyph* _getGlyphForCharacter(LCDFont* font, uint32_t c);
// The page holding c without touching the cache; null when absent, for a
// null font or for a code point above the font's range.
LCDFontPage* LCDFont_getPageForCharacter(LCDFont* font, uint32_t c);
// The glyph for c's low byte within page; null when absent or for a null page.
LCDFontGlyph* LCDFontPage_getGlyphForCharacter(LCDFontPage* page, uint32_t c);
// Kerning in pixels between the glyph of code point c and the next code point.
int LCDFontGlyph_getKerningForCharacters(const LCDFontGlyph* glyph, uint32_t c, uint32_t next);
// The glyph's bitmap record, after its kerning tables.
LCDBitmap* LCDFontGlyph_getBitmap(LCDFontGlyph* glyph);
// 100 + W + 4 x page count + the last page's end offset.
size_t LCDFont_size(const LCDFont* font);

// Line metrics from the data header. A null font is reported through the
// null-check hook and counts as 0.
int LCDFont_getHeight(const LCDFont* font);
int LCDFont_getTracking(const LCDFont* font);
int LCDFont_getLeading(const LCDFont* font);

#ifdef __cplusplus
}
#endif

#endif
