/*
 * Builds small fonts, writes them to bytes, loads them through the fixture and checks lookup,
 * kerning, fallback and the checks of LCDFont_prepare. Many tests share one recipe, and several
 * patch or compare its bytes at fixed offsets. They rely on the body's order: 4 header bytes, one
 * bit per page, a table of page ends, then the pages with their own glyph bits, glyph ends and
 * glyphs. A changed recipe or layout therefore moves the offsets those tests use.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>

#include "bitmap_fixture.h"
#include "font_fixture.h"
#include "gfx/font.h"
#include "platform_double.h"

using fontfix::glyph;
using fontfix::Loaded;
using qvtest::Art;

namespace {

// Reads the lowest byte first, so 01 00 00 80 gives 0x80000001. The top byte is widened before its
// shift because an int has no room for 0x80 << 24. The caller must leave four bytes from the
// offset on.
uint32_t rd32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Stores the low 16 bits, lowest byte first, and drops the rest: 0xFFF0 becomes F0 FF. Like wr32
// it overwrites in place and does not grow the vector.
void wr16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The page number shares the state word with flags and the page count. Its 15 bits are all set,
// 0x7FFF, while no page is cached.
uint32_t cachedPageNumber(const LCDFont* f) { return (f->state >> kFontCachedPageShift) & 0x7FFF; }

// A font over pages 0 and 1: letters with kerning within the page and
// across pages, a glyph with a mask and one with padding.
qvfont::Font latinFont()
{
    // Page 0 gets five glyphs and page 1 gets two. The corruption and pointer flag tests compute
    // offsets from that count and from the kerning of 'A', so a new glyph or pair here has to be
    // followed there.
    qvfont::Font f;
    f.height = 5;
    f.tracking = 1;
    f.leading = 2;
    // 'V' and 'T' share page 0 with 'A' and become short pairs, while 0x100 is on page 1 and needs
    // a long entry.
    f.glyphs.push_back(glyph('A', 4, {".#.", "#.#", "###"}, {{'V', -2}, {'T', -1}, {0x100, 3}}));
    f.glyphs.push_back(glyph('V', 4, {"#.#", "#.#", ".#."}, {{'A', -2}}));
    f.glyphs.push_back(glyph('T', 4, {"###", ".#.", ".#."}));
    // The blank row is transparent, which gives this glyph a mask; the letters drawn with '#' and
    // '.' do without one.
    f.glyphs.push_back(glyph('o', 3, {"  ", "##", "##"}));
    qvfont::Glyph padded = glyph('p', 5, {"##", "#."});
    padded.image.leftpad = 1;
    padded.image.toppad = 2;
    padded.image.bottompad = 1;
    f.glyphs.push_back(padded);
    f.glyphs.push_back(glyph(0x100, 6, {"#####.", ".....#"}, {{'A', 5}}));
    f.glyphs.push_back(glyph(0x1FF, 2, {"#"}));
    return f;
}

}  // namespace

TEST(FontRoundTrip, WrittenGlyphsLoadBackUnchanged)
{
    qvfont::Font recipe = latinFont();
    Loaded loaded(recipe);
    ASSERT_TRUE(loaded.ok());
    LCDFont* font = loaded.font();
    EXPECT_EQ(font->state & kFontPageCountMask, 2u);
    EXPECT_EQ(LCDFont_getHeight(font), 5);
    EXPECT_EQ(LCDFont_getTracking(font), 1);
    EXPECT_EQ(LCDFont_getLeading(font), 2);
    for (const qvfont::Glyph& g : recipe.glyphs) {
        SCOPED_TRACE(g.codepoint);
        LCDFontGlyph* found = LCDFont_getGlyphForCharacter(font, g.codepoint);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->advance, g.advance);
        // Each pair is looked up again after loading, so both the short and the long form are read
        // back with their signs.
        for (const qvfont::Kerning& k : g.kerning)
            EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(found, g.codepoint, k.next), k.kerning) << k.next;
        const LCDBitmap* b = LCDFontGlyph_getBitmap(found);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, g.image.width);
        EXPECT_EQ(b->height, g.image.height);
        EXPECT_EQ(b->leftpad, g.image.leftpad);
        EXPECT_EQ(b->toppad, g.image.toppad);
        EXPECT_EQ(b->bottompad, g.image.bottompad);
        size_t n = static_cast<size_t>(b->rowbytes) * b->height;
        EXPECT_EQ(0, std::memcmp(LCDBitmap_rows(b), g.image.rows.data(), n));
        // Having a mask must survive the trip in both directions: none may be lost, and none may
        // appear for an opaque glyph.
        EXPECT_EQ(LCDBitmap_maskRows(b) != nullptr, !g.image.mask.empty());
        if (!g.image.mask.empty()) {
            EXPECT_EQ(0, std::memcmp(LCDBitmap_maskRows(b), g.image.mask.data(), n));
        }
    }
    EXPECT_BITMAP(LCDFontGlyph_getBitmap(LCDFont_getGlyphForCharacter(font, 'o')), {"  ", "##", "##"});
    // Padding counts as part of the glyph: the 2 x 2 image with 1 column on the left, 2 rows above
    // and 1 below reads as 3 x 5.
    EXPECT_BITMAP(LCDFontGlyph_getBitmap(LCDFont_getGlyphForCharacter(font, 'p')),
                  {"   ", "   ", " ##", " #.", "   "});
    // 'B' is missing from a page that exists, while 0x200 belongs to page 2, which the font does
    // not have. Both lookups have to end in null.
    EXPECT_EQ(LCDFont_getGlyphForCharacter(font, 'B'), nullptr);
    EXPECT_EQ(LCDFont_getGlyphForCharacter(font, 0x200), nullptr);
}

TEST(FontRoundTrip, FileHeaderAndCompressedBodyCarryTheSameBody)
{
    qvfont::Font recipe = latinFont();
    recipe.wide = true;
    std::vector<uint8_t> body, plain, packed;
    ASSERT_TRUE(qvfont::writeBody(recipe, body));
    ASSERT_TRUE(qvfont::writeFile(recipe, false, plain));
    ASSERT_TRUE(qvfont::writeFile(recipe, true, packed));
    // The file header takes 16 bytes: 12 of signature and a 4 byte flag word. An uncompressed body
    // follows it unchanged.
    ASSERT_EQ(plain.size(), 16 + body.size());
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 12), "Quorvane FNT");
    EXPECT_EQ(rd32(plain, 12), 1u);  // the wide variant, uncompressed
    EXPECT_TRUE(std::equal(body.begin(), body.end(), plain.begin() + 16));

    // The top bit marks a compressed body and the lowest bit a wide font, so both show in one
    // word. The unpacked size stands at offset 16, and the zlib data begins at 32.
    EXPECT_EQ(rd32(packed, 12), 0x80000001u);
    ASSERT_EQ(rd32(packed, 16), body.size());
    std::vector<uint8_t> out(body.size());
    uLongf len = out.size();
    ASSERT_EQ(uncompress(out.data(), &len, packed.data() + 32, packed.size() - 32), Z_OK);
    EXPECT_EQ(out, body);

    Loaded loaded(body, true);
    ASSERT_TRUE(loaded.ok());
    EXPECT_NE(loaded.font()->state & kFontWide, 0u);
    EXPECT_EQ(LCDFont_getGlyphForCharacter(loaded.font(), 0x1FF)->advance, 2);
}

TEST(FontRoundTrip, WriterRefusesWhatTheFormatCannotHold)
{
    // Each case breaks one rule. Advance 256 is the first value too big for a byte, kerning 200 is
    // beyond the 127 of a signed byte, and 0x20000 is the first code point past the narrow range.
    struct Case {
        const char* what;
        std::function<void(qvfont::Font&)> change;
    } cases[] = {
        {"repeated code point", [](qvfont::Font& f) { f.glyphs.push_back(glyph('A', 1, {"#"})); }},
        {"beyond the narrow range", [](qvfont::Font& f) { f.glyphs.push_back(glyph(0x20000, 1, {"#"})); }},
        {"advance too large", [](qvfont::Font& f) { f.glyphs[0].advance = 256; }},
        {"kerning too large", [](qvfont::Font& f) { f.glyphs[0].kerning.push_back({'o', 200}); }},
        {"rows do not fit the size", [](qvfont::Font& f) { f.glyphs[0].image.rows.pop_back(); }},
        {"height too large", [](qvfont::Font& f) { f.height = 300; }},
    };
    for (const Case& c : cases) {
        // The recipe is built anew for each case, so a refusal comes from that case's change and
        // not from one made before it.
        qvfont::Font f = latinFont();
        c.change(f);
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(qvfont::writeBody(f, out, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(FontLookup, AbsentPageLeavesTheCacheAlone)
{
    Loaded loaded(latinFont());
    ASSERT_TRUE(loaded.ok());
    LCDFont* font = loaded.font();
    EXPECT_EQ(font->cachedPage, nullptr);
    EXPECT_EQ(cachedPageNumber(font), 0x7FFFu);

    // The first successful lookup fills the cache. Pointer and page number are kept in two places
    // and have to change together, so the test checks both after each step.
    ASSERT_NE(_getGlyphForCharacter(font, 'A'), nullptr);
    const LCDFontPage* page0 = font->cachedPage;
    EXPECT_EQ(page0, LCDFont_getPageForCharacter(font, 'A'));
    EXPECT_EQ(cachedPageNumber(font), 0u);

    // Page 0x1F6 does not exist. If a miss replaced the cached number but not the pointer, the
    // next lookup could search the wrong page.
    EXPECT_EQ(_getGlyphForCharacter(font, 0x1F600), nullptr);
    EXPECT_EQ(font->cachedPage, page0);
    EXPECT_EQ(cachedPageNumber(font), 0u);

    ASSERT_NE(_getGlyphForCharacter(font, 0x100), nullptr);
    EXPECT_EQ(cachedPageNumber(font), 1u);
    EXPECT_NE(font->cachedPage, page0);
    // A glyph missing from a present page does not change the cache either.
    EXPECT_EQ(_getGlyphForCharacter(font, 0x101), nullptr);
    EXPECT_EQ(cachedPageNumber(font), 1u);
    // Through the cache, lookups on the cached page give the same glyphs.
    EXPECT_EQ(_getGlyphForCharacter(font, 0x1FF), LCDFontPage_getGlyphForCharacter(
                                                       LCDFont_getPageForCharacter(font, 0x1FF), 0x1FF));
}

TEST(FontLookup, NarrowFontStopsAtItsRange)
{
    Loaded loaded(latinFont());
    ASSERT_TRUE(loaded.ok());
    LCDFont* font = loaded.font();
    // The word where a wide font keeps the bits of 0x20000 is the narrow
    // font's page end table: set all its bits, the lookup must not read it.
    uint8_t* data = LCDFont_data(font);
    // The offset skips 4 header bytes and 64 bytes of page bits. Those hold 512 bits, one per 256
    // code points, which ends at 0x1FFFF; the bit for 0x20000 would be the first one after them.
    std::memset(data + 4 + 64, 0xFF, 4);
    EXPECT_EQ(LCDFont_getPageForCharacter(font, 0x20000), nullptr);
    EXPECT_EQ(_getGlyphForCharacter(font, 0x20000), nullptr);
    EXPECT_EQ(LCDFont_getPageForCharacter(font, 0x40000), nullptr);
    // Null passes through the chain: no font gives no page, and no page gives no glyph, so callers
    // can join the lookups without a test in between.
    EXPECT_EQ(LCDFont_getPageForCharacter(nullptr, 'A'), nullptr);
    EXPECT_EQ(LCDFontPage_getGlyphForCharacter(nullptr, 'A'), nullptr);
    EXPECT_EQ(LCDFont_getGlyphForCharacter(nullptr, 'A'), nullptr);
}

TEST(FontLookup, WideFontReachesThePlanesAboveTwo)
{
    qvfont::Font recipe;
    recipe.wide = true;
    recipe.height = 1;
    // The three code points lie on pages 0, 0x200 and 0x3FF, the last page of the wide range. The
    // next code point, 0x40000, must be refused.
    recipe.glyphs = {glyph('a', 1, {"#"}), glyph(0x20000, 2, {"#"}), glyph(0x3FFFF, 3, {"#"})};
    Loaded loaded(recipe);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.font()->state & kFontPageCountMask, 3u);
    EXPECT_EQ(LCDFont_getGlyphForCharacter(loaded.font(), 0x20000)->advance, 2);
    EXPECT_EQ(LCDFont_getGlyphForCharacter(loaded.font(), 0x3FFFF)->advance, 3);
    EXPECT_EQ(LCDFont_getGlyphForCharacter(loaded.font(), 0x40000), nullptr);
    // The bracket takes the 144 bytes before the first page off the body, leaving the page data.
    // Adding 100 + 64 + 12 = 176 brings the sum to the body size plus the 32 byte record.
    EXPECT_EQ(LCDFont_size(loaded.font()), 100 + 64 + 4 * 3 + loaded.body.size() - (68 + 64 + 12));
}

TEST(FontLookup, GlyphTablesSizedByGlyphCount)
{
    // A full page has the count byte 0 and 256 table entries; a page of 3
    // glyphs has room for 4 entries before its glyph data.
    qvfont::Font recipe;
    recipe.height = 1;
    // Advances repeat every seven code points, so a lookup that is off by one glyph returns a
    // different number.
    for (uint32_t c = 0; c < 256; ++c) recipe.glyphs.push_back(glyph(c, static_cast<int>(c % 7), {"#"}));
    for (uint32_t c : {0x141u, 0x142u, 0x1F0u}) recipe.glyphs.push_back(glyph(c, 9, {"."}));
    Loaded loaded(recipe);
    ASSERT_TRUE(loaded.ok());
    LCDFont* font = loaded.font();
    auto* full = reinterpret_cast<uint8_t*>(LCDFont_getPageForCharacter(font, 'x'));
    // The count is one byte, and 256 wraps to 0. Glyph data then starts after the 36 byte page
    // header and 256 entries of two bytes.
    EXPECT_EQ(full[3], 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(LCDFontPage_getGlyphForCharacter(
                  reinterpret_cast<LCDFontPage*>(full), 0)),
              full + 36 + 2 * 256);
    for (uint32_t c = 0; c < 256; ++c) EXPECT_EQ(_getGlyphForCharacter(font, c)->advance, c % 7) << c;
    auto* three = reinterpret_cast<uint8_t*>(LCDFont_getPageForCharacter(font, 0x141));
    EXPECT_EQ(three[3], 3);
    // Three entries would end at 36 + 6 = 42, which is not a multiple of four. The spare entry
    // moves the first glyph to 44.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(LCDFont_getGlyphForCharacter(font, 0x141)), three + 36 + 2 * 4);
    EXPECT_EQ(LCDFont_getGlyphForCharacter(font, 0x1F0)->advance, 9);
}

TEST(FontKerning, ShortPairsWithinAPageLongEntriesAcrossPages)
{
    qvfont::Font recipe;
    recipe.height = 1;
    // One short pair: the short table holds two pairs' room (4 bytes) before
    // the long entries.
    recipe.glyphs.push_back(glyph('L', 4, {"#"}, {{'T', -3}, {0x410, 2}, {0xF600, -7}, {0x42, 1}}));
    recipe.glyphs.push_back(glyph('T', 4, {"#"}));
    Loaded loaded(recipe);
    ASSERT_TRUE(loaded.ok());
    LCDFontGlyph* l = LCDFont_getGlyphForCharacter(loaded.font(), 'L');
    ASSERT_NE(l, nullptr);
    // The recipe mixes the two kinds, and the writer has to sort them: 'T' and 0x42 share the page
    // of 'L' and count as short, while 0x410 and 0xF600 count as long.
    EXPECT_EQ(l->shortKernCount, 2);
    EXPECT_EQ(l->longKernCount[0], 2);
    EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(l, 'L', 'T'), -3);
    EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(l, 'L', 'B'), 1);
    EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(l, 'L', 0x410), 2);
    EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(l, 'L', 0xF600), -7);
    // Same low byte on another page is not the short pair.
    EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(l, 'L', 0x154), 0);
    EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(l, 'L', 'A'), 0);
    EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(nullptr, 'L', 'T'), 0);

    qvfont::Font one;
    one.height = 1;
    one.glyphs.push_back(glyph('L', 4, {"#"}, {{'T', -3}, {0x410, 2}}));
    Loaded single(one);
    ASSERT_TRUE(single.ok());
    // The glyph starts with 4 bytes, followed by one short pair of 2 bytes and 2 bytes of filling,
    // so the long entry begins at byte 8.
    auto* g = reinterpret_cast<uint8_t*>(LCDFont_getGlyphForCharacter(single.font(), 'L'));
    EXPECT_EQ(g[1], 1);
    // A long entry packs the kerning into the top byte and the code point into the lower 24 bits:
    // 2 and 0x410 give 0x02000410.
    EXPECT_EQ(rd32(std::vector<uint8_t>(g + 8, g + 12), 0), 0x02000410u);
    EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(reinterpret_cast<LCDFontGlyph*>(g), 'L', 0x410), 2);
}

TEST(FontFallback, NextFontIsConsultedOneLevelForAddressedRecords)
{
    Loaded main(latinFont());
    qvfont::Font second;
    second.height = 9;
    second.glyphs = {glyph('B', 7, {"#"}), glyph('A', 1, {"#"})};
    Loaded backup(second);
    qvfont::Font third;
    third.height = 1;
    third.glyphs = {glyph('C', 8, {"#"})};
    Loaded last(third);
    ASSERT_TRUE(main.ok() && backup.ok() && last.ok());
    // The links are set after loading, since loading fills the record. They are plain pointers, so
    // all three fonts have to live until the last lookup.
    main.font()->next = backup.font();
    backup.font()->next = last.font();

    EXPECT_EQ(LCDFont_getGlyphForCharacter(main.font(), 'A')->advance, 4);  // its own glyph first
    EXPECT_EQ(LCDFont_getGlyphForCharacter(main.font(), 'B')->advance, 7);
    EXPECT_EQ(LCDFont_getGlyphForCharacter(main.font(), 'C'), nullptr);     // one level only
    // The lookup with the leading underscore stays within its own font, so a glyph from the next
    // one must not show up here.
    EXPECT_EQ(_getGlyphForCharacter(main.font(), 'B'), nullptr);

    // The older record form has no next font, whatever its bytes say.
    main.font()->state &= ~kFontDataByAddress;
    EXPECT_EQ(LCDFont_getGlyphForCharacter(main.font(), 'B'), nullptr);
}

TEST(FontPrepare, OlderRecordFormHoldsTheBodyInline)
{
    std::vector<uint8_t> body;
    ASSERT_TRUE(qvfont::writeBody(latinFont(), body));
    // In this form the record is 16 bytes long and the body follows directly. The zeroed storage
    // leaves the by-address flag clear, which is what selects the form.
    std::vector<uint64_t> storage((16 + body.size() + 7) / 8, 0);
    auto* base = reinterpret_cast<uint8_t*>(storage.data());
    std::memcpy(base + 16, body.data(), body.size());
    auto* font = reinterpret_cast<LCDFont*>(base);
    // The result is read from the low byte alone, as in the fixture, so the bits above it are
    // masked off before comparing.
    ASSERT_EQ(LCDFont_prepare(font, 0, static_cast<uint32_t>(16 + body.size())) & 0xFF, 1);
    EXPECT_EQ(font->state & kFontDataByAddress, 0u);
    EXPECT_EQ(LCDFont_getGlyphForCharacter(font, 'V')->advance, 4);
    EXPECT_EQ(LCDFont_getHeight(font), 5);
    // The same record is offered again with a size one byte short, which the check must refuse
    // although it passed before.
    EXPECT_EQ(LCDFont_prepare(font, 0, static_cast<uint32_t>(15 + body.size())) & 0xFF, 0);
}

TEST(FontPrepare, SizeZeroOnlyCountsPagesAndAShortSizeFails)
{
    std::vector<uint8_t> body;
    ASSERT_TRUE(qvfont::writeBody(latinFont(), body));
    Loaded exact(body, false);
    EXPECT_TRUE(exact.ok());
    // The second table entry is the end of the last page, counted from the end of the table.
    // Before it come the 32 byte record, 68 bytes of header and page bits, and two entries of 4
    // bytes.
    EXPECT_EQ(LCDFont_size(exact.font()), 100 + 4 * 2 + rd32(body, 68 + 4));
    Loaded shortByOne(body, false, static_cast<long>(32 + body.size() - 1));
    EXPECT_FALSE(shortByOne.ok());

    std::vector<uint8_t> corrupt = body;
    wr32(corrupt, 68, 0);  // first page empty
    // Size 0 turns the check off, so the damaged table goes unnoticed while both pages are still
    // counted. The same bytes with their real size are refused below.
    Loaded unchecked(corrupt, false, 0);
    EXPECT_TRUE(unchecked.ok());
    EXPECT_EQ(unchecked.font()->state & kFontPageCountMask, 2u);
    Loaded checked(corrupt, false);
    EXPECT_FALSE(checked.ok());
}

TEST(FontPrepare, CorruptBodiesAreRefused)
{
    std::vector<uint8_t> body;
    ASSERT_TRUE(qvfont::writeBody(latinFont(), body));
    const size_t table = 68, pages = 76;
    // The page starts at 68 + 2 * 4 = 76. Its 36 byte header and six entries of two bytes put the
    // first glyph at 124. Five glyphs get six entries because the table is filled to an even
    // count.
    const size_t page0 = pages, glyphs0 = page0 + 36 + 2 * 6;  // page 0 holds 5 glyphs: 6 entries
    // The kerning of 'A' takes 2 * 2 bytes for the short pairs and 4 for the long entry, so its
    // bitmap starts at 124 + 4 + 4 + 4 = 136.
    const size_t bitmapA = glyphs0 + 4 + 2 * 2 + 4;           // 'A': 2 short pairs, 1 long entry
    // Both values are checked before any patching: 5 is the glyph count of page 0 and 4 the
    // advance of 'A'. If the layout moved, the cases would damage other fields than they name.
    ASSERT_EQ(body[page0 + 3], 5);
    ASSERT_EQ(body[glyphs0], 4);
    const size_t bitmapA2 = bitmapA + 4;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    } cases[] = {
        {"header cut short", [](std::vector<uint8_t>& b) { b.resize(40); }},
        {"page table cut short", [](std::vector<uint8_t>& b) { b.resize(70); }},
        {"pages not ascending", [&](std::vector<uint8_t>& b) { wr32(b, table + 4, rd32(b, table)); }},
        {"last page past the end", [&](std::vector<uint8_t>& b) { wr32(b, table + 4, rd32(b, table + 4) + 4); }},
        {"glyph count disagrees with its bits", [&](std::vector<uint8_t>& b) { b[page0 + 3] = 4; }},
        {"glyph count 0 on a sparse page", [&](std::vector<uint8_t>& b) { b[page0 + 3] = 0; }},
        {"glyph end past its page", [&](std::vector<uint8_t>& b) { wr16(b, page0 + 36, 0xFFF0); }},
        {"glyph ends not ascending", [&](std::vector<uint8_t>& b) { wr16(b, page0 + 38, 0); }},
        {"kerning tables past the glyph", [&](std::vector<uint8_t>& b) { wr16(b, glyphs0 + 2, 500); }},
        {"bitmap larger than its glyph", [&](std::vector<uint8_t>& b) { wr16(b, bitmapA2, 40); }},
        {"rows narrower than the width", [&](std::vector<uint8_t>& b) { wr16(b, bitmapA, 9); }},
        {"glyph at an odd offset", [&](std::vector<uint8_t>& b) { wr16(b, page0 + 36, b[page0 + 36] + 1); }},
    };
    // The untouched body has to load first; otherwise every case below would pass for a reason of
    // its own.
    Loaded good(body, false);
    ASSERT_TRUE(good.ok());
    for (const Case& c : cases) {
        // Every case patches its own copy, so damage does not add up from one to the next.
        std::vector<uint8_t> bad = body;
        c.change(bad);
        Loaded loaded(bad, false);
        EXPECT_FALSE(loaded.ok()) << c.what;
    }
}

TEST(FontPrepare, PointerFlagsFromTheFileAreCleared)
{
    std::vector<uint8_t> body;
    ASSERT_TRUE(qvfont::writeBody(latinFont(), body));
    // The same position as in the corruption test, 136, written as page start, page header, glyph
    // table, glyph header and kerning.
    const size_t bitmapA = 76 + 36 + 12 + 4 + 8;
    ASSERT_EQ(body[bitmapA], 3);  // width of 'A'
    // A body claiming the rows live at an address and were allocated apart.
    body[bitmapA + 14] |= kBitmapRowsByAddress | kBitmapRowsAllocated;
    // With the address flag left set, these eight bytes would be taken for a pointer to the rows.
    // Once the flag is cleared they are ordinary row data, and the last check expects the rows
    // inside the bitmap record.
    std::memset(body.data() + bitmapA + 16, 0xAB, 8);
    Loaded loaded(body, false);
    ASSERT_TRUE(loaded.ok());
    const LCDBitmap* b = LCDFontGlyph_getBitmap(LCDFont_getGlyphForCharacter(loaded.font(), 'A'));
    EXPECT_EQ(b->flags & (kBitmapRowsByAddress | kBitmapRowsAllocated), 0);
    EXPECT_EQ(LCDBitmap_rows(b), b->data);
}

TEST(FontMetrics, NullFontReportsAndCountsAsZero)
{
    // Earlier tests may have left entries in the shared record of null checks, and the count of 2
    // below includes whatever is there.
    qvtest::resetPlatform();
    EXPECT_EQ(LCDFont_getHeight(nullptr), 0);
    EXPECT_EQ(LCDFont_getLeading(nullptr), 0);
    ASSERT_EQ(qvtest::nullChecks().size(), 2u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDFont_getHeight");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "font");
    EXPECT_EQ(qvtest::nullChecks()[1].function, "LCDFont_getLeading");
    // This call comes after the count was checked, so the test does not say whether it reports
    // too, just that a null font does not pass.
    EXPECT_EQ(LCDFont_prepare(nullptr, 0, 0) & 0xFF, 0);
}
