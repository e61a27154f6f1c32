// Span writer, whole-bitmap fills, pixels, rectangles and lines.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bitmap_fixture.h"
#include "gfx/graphics.h"
#include "platform_double.h"

using qvtest::Art;
using qvtest::BitmapPtr;
using qvtest::bitmapFromArt;
using qvtest::filledBitmap;

namespace {

// Left, right, top, bottom. No bitmap here is wider than 707 or taller than 40, so this clip
// leaves the target's own edges as the limit.
const LCDRect kAll = {0, 1000, 0, 1000};

// A pattern colour is the address of 16 bytes: eight rows of pixels, then eight rows of mask. The
// array must outlive the drawing call, and the reference parameter makes the compiler reject an
// array of another length.
LCDColor pat(const uint8_t (&p)[16]) { return reinterpret_cast<LCDColor>(&p[0]); }

// Per-pixel model of one span, written from the colour and stencil rules
// without words: what drawFragment must match.
void referenceSpan(LCDBitmap* t, const LCDBitmap* st, int y, int x0, int x1, LCDColor color, int cl, int cr)
{
    if (y < 0 || y >= t->height) return;
    uint8_t* rows = LCDBitmap_rows(t);
    uint8_t* mask = LCDBitmap_maskRows(t);
    // The span, the clip and the bitmap are intersected; all right ends are exclusive. x starts at
    // 0 or above, which keeps the remainders and shifts below well defined.
    for (int x = std::max({x0, cl, 0}); x < std::min({x1, cr, static_cast<int>(t->width)}); ++x) {
        if (st) {
            int sx = x, sy = y;
            // A tiled stencil repeats in both directions from the target's origin. One without the
            // flag covers its own size and blocks everything beyond.
            if (st->flags & kBitmapTiledStencil) {
                sx %= st->width;
                sy %= st->height;
            } else if (sx >= st->width || sy >= st->height) {
                continue;
            }
            // A stored 1 lets the pixel through; the inverted flag swaps that.
            int bit = qvtest::storedPixel(st, sx, sy) ^ ((st->flags & kBitmapInverted) ? 1 : 0);
            if (!bit) continue;
        }
        uint8_t& p = rows[y * t->rowbytes + x / 8];
        uint8_t* m = mask ? &mask[y * t->rowbytes + x / 8] : nullptr;
        // The leftmost pixel is the high bit: x = 10 falls in byte 1 under 0x20. The mask uses the
        // same offset as the pixels.
        uint8_t b = static_cast<uint8_t>(0x80 >> (x % 8));
        switch (color) {
        // Black and white also make the pixel opaque. Clear drops the mask bit and keeps the pixel
        // bit, so without a mask it does nothing, and XOR leaves the mask alone.
        case kColorBlack: p &= ~b; if (m) *m |= b; break;
        case kColorWhite: p |= b; if (m) *m |= b; break;
        case kColorClear: if (m) *m &= ~b; break;
        case kColorXOR: p ^= b; break;
        default: {
            const uint8_t* pp = reinterpret_cast<const uint8_t*>(color);
            uint8_t pb = static_cast<uint8_t>(0x80 >> (x % 8));
            // Where the pattern's mask bit is 0, neither pixel nor target mask changes. Rows and
            // columns repeat every 8 from the target's origin.
            if (pp[8 + y % 8] & pb) {
                p = (pp[y % 8] & pb) ? (p | b) : (p & ~b);
                if (m) *m |= b;
            }
        }
        }
    }
}

BitmapPtr randomBitmap(std::mt19937& rng, int w, int h, bool mask)
{
    BitmapPtr b = filledBitmap(w, h, '.', mask);
    // The mask rows follow the pixel rows in one block, so a masked bitmap takes twice the bytes.
    // Padding bits beyond the width get random values too.
    size_t bytes = static_cast<size_t>(b->rowbytes) * h * (mask ? 2 : 1);
    for (size_t i = 0; i < bytes; ++i) LCDBitmap_rows(b.get())[i] = static_cast<uint8_t>(rng());
    return b;
}

bool sameBytes(const LCDBitmap* a, const LCDBitmap* b)
{
    // Whole rows are compared, padding included, so a write into the bits beyond the bitmap's
    // width is caught. Both bitmaps need the same layout, which copyOf provides.
    size_t bytes = static_cast<size_t>(a->rowbytes) * a->height * ((a->flags & kBitmapHasMask) ? 2 : 1);
    return memcmp(LCDBitmap_rows(a), LCDBitmap_rows(b), bytes) == 0;
}

BitmapPtr copyOf(const LCDBitmap* b)
{
    BitmapPtr c = filledBitmap(b->width, b->height, '.', (b->flags & kBitmapHasMask) != 0);
    size_t bytes = static_cast<size_t>(b->rowbytes) * b->height * ((b->flags & kBitmapHasMask) ? 2 : 1);
    memcpy(LCDBitmap_rows(c.get()), LCDBitmap_rows(b), bytes);
    c->flags = b->flags;
    return c;
}

const uint8_t kChecker[16] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Mask rows differ here: row 2 writes all its pixels and row 3 none, with partial rows around
// them.
const uint8_t kHalfMasked[16] = {0x00, 0xFF, 0x0F, 0xF0, 0x33, 0xCC, 0x81, 0x7E,
                                 0xF0, 0x0F, 0xFF, 0x00, 0xAA, 0x55, 0x3C, 0xC3};

}  // namespace

// --- the span writer ----------------------------------------------------------

TEST(DrawFragment, MatchesPerPixelModelForEveryColourStencilAndRowLength)
{
    std::mt19937 rng(1234);
    const LCDColor colours[] = {kColorBlack, kColorWhite, kColorClear, kColorXOR, pat(kChecker), pat(kHalfMasked)};
    for (int iter = 0; iter < 3000; ++iter) {
        // Odd widths put the last word of a row past its rowbytes.
        int w = 1 + static_cast<int>(rng() % 150), h = 1 + static_cast<int>(rng() % 20);
        bool mask = rng() % 2;
        BitmapPtr target = randomBitmap(rng, w, h, mask);
        BitmapPtr expected = copyOf(target.get());

        BitmapPtr stencil;
        int stencilKind = static_cast<int>(rng() % 4);  // none, untiled, tiled, inverted tiled
        if (stencilKind == 1) {
            stencil = randomBitmap(rng, 1 + static_cast<int>(rng() % 160), 1 + static_cast<int>(rng() % 24), false);
        } else if (stencilKind >= 2) {
            // Tiled widths are 32 or 64. At those widths reading whole 32-bit words and the
            // model's per-pixel remainder agree, which does not hold for a width such as 40.
            stencil = randomBitmap(rng, 32 * (1 + static_cast<int>(rng() % 2)), 1 + static_cast<int>(rng() % 9), false);
            stencil->flags |= kBitmapTiledStencil;
            if (stencilKind == 3) stencil->flags |= kBitmapInverted;
        }
        LCDColor c = colours[rng() % 6];
        int y = static_cast<int>(rng() % (h + 2)) - 1;
        // Spans may start 10 columns left of the target or as far right as column w + 9, and may
        // be empty, as may the clip below.
        int x0 = static_cast<int>(rng() % (w + 20)) - 10, x1 = x0 + static_cast<int>(rng() % 120);
        int cl = static_cast<int>(rng() % (w + 1)) - 2, cr = cl + static_cast<int>(rng() % (w + 10));

        drawFragment(target.get(), stencil.get(), y, x0, x1, c, cl, cr);
        referenceSpan(expected.get(), stencil.get(), y, x0, x1, c, cl, cr);
        ASSERT_TRUE(sameBytes(target.get(), expected.get()))
            << "iteration " << iter << " w " << w << " y " << y << " span " << x0 << ".." << x1 << " clip " << cl
            << ".." << cr << " colour " << (c > 3 ? 4 : c) << " stencil " << stencilKind;
    }
}

TEST(DrawFragment, TiledStencilReadsWholeWordsModuloItsWidth)
{
    // A 40-wide tiled stencil is read a word at a time: target word 1
    // (columns 32-63) uses stencil columns 32-63, of which 40 and up lie
    // past the stencil's row and let nothing through.
    BitmapPtr stencil = filledBitmap(40, 1, '.');
    stencil->flags |= kBitmapTiledStencil;
    BitmapPtr t = filledBitmap(64, 1, '.');
    drawFragment(t.get(), stencil.get(), 0, 0, 64, kColorBlack, 0, 64);
    // A per-pixel remainder would start the next tile at column 40 and fill all 64 columns.
    EXPECT_BITMAP(t.get(), {std::string(40, '#') + std::string(24, '.')});
}

TEST(DrawFragment, TiledStencilOfNoSizeDrawsNothing)
{
    // A zero width or height must be caught before it becomes a divisor in the tiling remainder.
    for (auto [w, h] : {std::pair{0, 4}, std::pair{32, 0}}) {
        BitmapPtr stencil = filledBitmap(w, h, '.');
        stencil->flags |= kBitmapTiledStencil;
        BitmapPtr t = filledBitmap(40, 4, '.');
        drawFragment(t.get(), stencil.get(), 1, 0, 40, kColorBlack, 0, 40);
        EXPECT_EQ(LCDBitmap_setPixel(t.get(), stencil.get(), 3, 3, kColorBlack, kAll).right, 0);
        EXPECT_BITMAP(t.get(), Art(4, std::string(40, '.')));
    }
}

TEST(DrawFragment, ColoursOnAMaskedTarget)
{
    struct Case {
        LCDColor colour;
        Art expected;
    };
    const Case cases[] = {
        {kColorBlack, {".#########"}},
        {kColorWhite, {".........#"}},
        {kColorClear, {".        #"}},
        {kColorXOR, {".  ##..  #"}},
    };
    for (const Case& c : cases) {
        // The span 1 to 9 leaves columns 0 and 9 as they were. Between them are transparent,
        // white, black and transparent pairs, so each colour meets each kind of pixel.
        BitmapPtr t = bitmapFromArt({".  ..##  #"});
        drawFragment(t.get(), nullptr, 0, 1, 9, c.colour, 0, 10);
        EXPECT_BITMAP(t.get(), c.expected);
    }
}

TEST(DrawFragment, PatternIsAnchoredToTheTargetAndKeepsItsTransparency)
{
    // Pixel byte 0x0F under mask byte 0x3C: columns 2-5 of every 8 are
    // written, 2-3 black and 4-5 white, whatever the span's start.
    const uint8_t p[16] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                           0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C};
    BitmapPtr t = bitmapFromArt({"                "});
    // Starting at 3 cuts column 2 from the first group; the second keeps its full width at columns
    // 10 to 13.
    drawFragment(t.get(), nullptr, 0, 3, 16, pat(p), 0, 16);
    EXPECT_BITMAP(t.get(), {"   #..    ##..  "});

    // The eight mask bytes are not listed and so are zero: nothing may be written.
    const uint8_t invisible[16] = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    BitmapPtr u = bitmapFromArt({"#. #. #."});
    drawFragment(u.get(), nullptr, 0, 0, 8, pat(invisible), 0, 8);
    EXPECT_BITMAP(u.get(), {"#. #. #."});
}

// --- whole bitmap -----------------------------------------------------------------

TEST(Clear, EachColourFillsRowsAndMask)
{
    // Clear ignores the pattern's mask half: row 0 takes 0xF0 across, and its two opaque pixels
    // both turn white, although mask byte 0xAA covers only the first of them.
    const uint8_t rowsPattern[16] = {0xF0, 0x0F, 0xFF, 0x00, 0xAA, 0x55, 0xCC, 0x33};
    struct Case {
        LCDColor colour;
        Art expected;
    };
    const Case cases[] = {
        {kColorBlack, {"#####", "#####", "#####"}},
        {kColorWhite, {".....", ".....", "....."}},
        {kColorClear, {"     ", "     ", "     "}},
        {kColorXOR, {"#.   ", ".#.  ", "     "}},
        // The pattern's mask and the target's mask are both left alone.
        {pat(rowsPattern), {"..   ", "###  ", "     "}},
    };
    for (const Case& c : cases) {
        BitmapPtr b = bitmapFromArt({".#   ", "#.#  ", "     "});
        LCDRect r = LCDBitmap_clear(b.get(), c.colour);
        EXPECT_EQ(r.right, 5);
        EXPECT_EQ(r.bottom, 3);
        EXPECT_TRUE(b->flags & kBitmapChanged);
        EXPECT_BITMAP(b.get(), c.expected);
    }
}

TEST(Clear, XorInvertsEveryPixelOnceWhateverTheRowLength)
{
    // Some widths fill whole bytes and others leave padding. A byte inverted twice would show up
    // as black again.
    for (int w : {8, 9, 17, 24, 33, 100}) {
        BitmapPtr b = filledBitmap(w, 7, '#');
        LCDBitmap_clear(b.get(), kColorXOR);
        EXPECT_BITMAP(b.get(), Art(7, std::string(static_cast<size_t>(w), '.'))) << "width " << w;
    }
}

TEST(Clear, PatternRowsCountFromTheFirstStoredRow)
{
    BitmapPtr b = filledBitmap(8, 10, '.');
    b->toppad = 3;
    LCDBitmap_clear(b.get(), pat(kChecker));
    // Stored row 0 takes pattern row 0 although the top padding is 3; counting the padding would
    // give row 3, which is 0x55. Stored row 9 wraps to 9 % 8 = 1.
    EXPECT_EQ(LCDBitmap_rows(b.get())[0], 0xAA);
    EXPECT_EQ(LCDBitmap_rows(b.get())[9], 0x55);
    LCDRect r = LCDBitmap_clear(b.get(), kColorWhite);
    // The reported rect does include the padding: 3 to 3 + 10 = 13.
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.bottom, 13);
}

TEST(Erase, SetsRowsOrMaskOnlyAndLeavesTheChangedFlag)
{
    BitmapPtr b = bitmapFromArt({"#. ", " .#"});
    // Pixels turn white, but the transparent ones stay transparent because the mask is a separate
    // step.
    LCDBitmap_erase(b.get(), 1);
    EXPECT_BITMAP(b.get(), {".. ", " .."});
    LCDBitmap_eraseMask(b.get(), 1);
    EXPECT_BITMAP(b.get(), {"...", "..."});
    // Zero in both gives black pixels under an empty mask, so everything reads as transparent.
    LCDBitmap_erase(b.get(), 0);
    LCDBitmap_eraseMask(b.get(), 0);
    EXPECT_BITMAP(b.get(), {"   ", "   "});
    EXPECT_FALSE(b->flags & kBitmapChanged);

    BitmapPtr plain = filledBitmap(4, 1, '#');
    // With no mask there is nothing to erase, and the pixels must not be hit instead.
    LCDBitmap_eraseMask(plain.get(), 0);
    EXPECT_BITMAP(plain.get(), {"####"});
}

TEST(NullTargets, AreReportedWithTheirNames)
{
    qvtest::clearNullChecks();
    LCDBitmap_erase(nullptr, 1);
    LCDBitmap_eraseMask(nullptr, 1);
    LCDRect r = LCDBitmap_clear(nullptr, kColorBlack);
    EXPECT_EQ(r.right, 0);
    LCDBitmap_fillRect(nullptr, nullptr, 0, 0, 4, 4, kColorBlack, kAll);
    LCDBitmap_drawLine(nullptr, nullptr, 0, 0, 4, 4, kColorBlack, kAll, 0);
    LCDBitmap_drawWideLine(nullptr, nullptr, 0, 0, 4, 4, 3, kColorBlack, kAll, kLineCapStyleRound);
    LCDBitmap_setPixel(nullptr, nullptr, 0, 0, kColorBlack, kAll);
    LCDBitmap_drawRect(nullptr, nullptr, 0, 0, 4, 4, kColorBlack, kAll);
    const auto& checks = qvtest::nullChecks();
    // Eight calls, one report each, in call order. The assertion stops the test before a shorter
    // list is indexed.
    ASSERT_EQ(checks.size(), 8u);
    EXPECT_EQ(checks[0].function, "LCDBitmap_erase");
    EXPECT_EQ(checks[0].argument, "bitmap");
    EXPECT_EQ(checks[1].function, "LCDBitmap_eraseMask");
    EXPECT_EQ(checks[2].function, "LCDBitmap_clear");
    EXPECT_EQ(checks[2].argument, "bitmap");
    EXPECT_EQ(checks[3].function, "LCDBitmap_fillRect");
    EXPECT_EQ(checks[3].argument, "target");
    qvtest::clearNullChecks();
}

// --- pixels -----------------------------------------------------------------------

TEST(SetPixel, ColoursAndTheTargetMask)
{
    // Row 1 of the pattern: pixel 0x00, mask 0x40 (column 1 only).
    const uint8_t p[16] = {0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0};
    struct Case {
        LCDColor colour;
        int x;
        const char* row1;
    };
    // Column 3 is the row's one opaque pixel at the start, so XOR and clear act on it, while black
    // and white turn a transparent pixel opaque.
    const Case cases[] = {
        {kColorBlack, 0, "#  ."},
        {kColorWhite, 1, " . ."},
        {kColorXOR, 3, "   #"},
        {kColorClear, 3, "    "},
        {pat(p), 1, " # ."},  // written where the pattern's mask has it
        {pat(p), 2, "  #."},  // not written, but the point becomes opaque
    };
    for (const Case& c : cases) {
        BitmapPtr b = bitmapFromArt({"    ", "   .", "    "});
        LCDRect r = LCDBitmap_setPixel(b.get(), nullptr, c.x, 1, c.colour, kAll);
        EXPECT_EQ(r.left, c.x);
        EXPECT_EQ(r.right, c.x + 1);
        EXPECT_EQ(r.top, 1);
        EXPECT_EQ(r.bottom, 2);
        EXPECT_BITMAP(b.get(), {"    ", c.row1, "    "});
    }
}

TEST(SetPixel, ClipAndStencilsLimitThePoint)
{
    BitmapPtr b = filledBitmap(40, 40, '.');
    LCDRect clip = {2, 10, 2, 10};
    // Column 10 is the clip's exclusive right edge and row 1 lies above its top at 2; the third
    // point is left of the bitmap.
    EXPECT_EQ(LCDBitmap_setPixel(b.get(), nullptr, 10, 5, kColorBlack, clip).right, 0);
    EXPECT_EQ(LCDBitmap_setPixel(b.get(), nullptr, 5, 1, kColorBlack, clip).right, 0);
    EXPECT_EQ(LCDBitmap_setPixel(b.get(), nullptr, -1, 5, kColorBlack, kAll).right, 0);
    EXPECT_FALSE(b->flags & kBitmapChanged);

    // The stencil's black corner blocks and its white pixels pass. Untiled it stops at column 1,
    // so (5, 5) gets nothing.
    BitmapPtr small = bitmapFromArt({"#.", ".."});
    EXPECT_EQ(LCDBitmap_setPixel(b.get(), small.get(), 0, 0, kColorBlack, kAll).right, 0);
    EXPECT_EQ(LCDBitmap_setPixel(b.get(), small.get(), 1, 0, kColorBlack, kAll).right, 2);
    EXPECT_EQ(LCDBitmap_setPixel(b.get(), small.get(), 5, 5, kColorBlack, kAll).right, 0);
    // Tiled, (5, 5) wraps to (1, 1), which is white and passes; (4, 4) wraps to the black (0, 0)
    // and is blocked until inversion swaps the two.
    small->flags |= kBitmapTiledStencil;
    EXPECT_EQ(LCDBitmap_setPixel(b.get(), small.get(), 5, 5, kColorBlack, kAll).right, 6);
    EXPECT_EQ(LCDBitmap_setPixel(b.get(), small.get(), 4, 4, kColorBlack, kAll).right, 0);
    small->flags |= kBitmapInverted;
    EXPECT_EQ(LCDBitmap_setPixel(b.get(), small.get(), 4, 4, kColorBlack, kAll).right, 5);
    EXPECT_TRUE(b->flags & kBitmapChanged);
}

// --- rectangles ---------------------------------------------------------------------

TEST(FillRect, NegativeSizesExtendLeftAndUp)
{
    BitmapPtr b = filledBitmap(24, 4, '.');
    // A width of -10 from 20 means columns 10 to 19, and a height of -2 from 3 means rows 1 and 2.
    LCDRect r = LCDBitmap_fillRect(b.get(), nullptr, 20, 3, -10, -2, kColorBlack, kAll);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 20);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.bottom, 3);
    EXPECT_BITMAP(b.get(), {"........................", "..........##########....",
                            "..........##########....", "........................"});
}

TEST(FillRect, PatternPhaseFollowsTheTargetNotTheRect)
{
    const uint8_t dots[16] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
    BitmapPtr b = filledBitmap(20, 9, '#', true);
    // The rect starts at column 3, yet the dots fall on multiples of 8: columns 8 and 16 of rows 0
    // and 8. Column 0 is outside the rect.
    LCDBitmap_fillRect(b.get(), nullptr, 3, 0, 17, 9, pat(dots), kAll);
    Art expected(9, std::string(20, '#'));
    expected[0][8] = expected[0][16] = '.';
    expected[8][8] = expected[8][16] = '.';
    EXPECT_BITMAP(b.get(), expected);
}

TEST(FillRect, ByteAlignedFillsMatchTheSpanWriter)
{
    // Aligned rects take the whole-byte path; they must write what the
    // span writer writes (pixels and mask).
    std::mt19937 rng(99);
    for (LCDColor c : {LCDColor{kColorBlack}, LCDColor{kColorWhite}, pat(kChecker)}) {
        for (int iter = 0; iter < 40; ++iter) {
            BitmapPtr t = randomBitmap(rng, 80, 20, iter % 2);
            BitmapPtr expected = copyOf(t.get());
            // x is at most 40 and w at most 32, so the rect ends by column 72 of 80 and no
            // clipping disturbs the byte alignment. Rows end by 19 of 20.
            int x = 8 * static_cast<int>(rng() % 6), w = 8 * static_cast<int>(1 + rng() % 4);
            int y = static_cast<int>(rng() % 10), h = 1 + static_cast<int>(rng() % 10);
            LCDBitmap_fillRect(t.get(), nullptr, x, y, w, h, c, kAll);
            for (int row = y; row < y + h; ++row) referenceSpan(expected.get(), nullptr, row, x, x + w, c, 0, 80);
            ASSERT_TRUE(sameBytes(t.get(), expected.get())) << "x " << x << " w " << w;
        }
    }
}

// Rects of every edge phase and of row runs from one byte to past 64
// (the lengths where the row writers change moves), in every colour, on
// targets with and without a mask, against the per-pixel model.
TEST(FillRect, AnyRectMatchesThePerPixelModel)
{
    std::mt19937 rng(2027);
    const LCDColor colours[] = {kColorBlack, kColorWhite, kColorClear, kColorXOR, pat(kChecker), pat(kHalfMasked)};
    for (int iter = 0; iter < 600; ++iter) {
        int tw = 8 + static_cast<int>(rng() % 700);
        BitmapPtr t = randomBitmap(rng, tw, 12, iter % 3 == 0);
        BitmapPtr expected = copyOf(t.get());
        bool aligned = rng() % 3 == 0;
        // The width may run up to 4 pixels past the right edge: w is at most tw - x + 4.
        int x = static_cast<int>(rng() % tw), w = 1 + static_cast<int>(rng() % (tw - x + 4));
        if (aligned) {
            // Rounds x down and w up to a multiple of 8, for example 13 to 8 and 9 to 16.
            x &= ~7;
            w = (w + 7) & ~7;
        }
        int y = static_cast<int>(rng() % 12) - 2, h = 1 + static_cast<int>(rng() % 12);
        LCDColor c = colours[rng() % 6];
        LCDBitmap_fillRect(t.get(), nullptr, x, y, w, h, c, kAll);
        for (int row = y; row < y + h; ++row) referenceSpan(expected.get(), nullptr, row, x, x + w, c, 0, tw);
        ASSERT_TRUE(sameBytes(t.get(), expected.get())) << "width " << tw << " x " << x << " w " << w << " y " << y;
    }
}

TEST(FillRect, ClippedToTheClipAndTheTarget)
{
    BitmapPtr b = filledBitmap(16, 6, '.');
    // The clip asks for columns up to 50, but the target ends at 16; the rows are limited by the
    // clip.
    LCDRect r = LCDBitmap_fillRect(b.get(), nullptr, -5, -5, 100, 100, kColorBlack, LCDRect{2, 50, 1, 3});
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.bottom, 3);

    BitmapPtr c = filledBitmap(16, 6, '.');
    r = LCDBitmap_fillRect(c.get(), nullptr, 20, 0, 4, 4, kColorBlack, kAll);
    EXPECT_EQ(r.right, 0);
    EXPECT_FALSE(c->flags & kBitmapChanged);
}

TEST(DrawRect, OutlineAndXorCorners)
{
    BitmapPtr b = filledBitmap(7, 5, '.');
    LCDRect r = LCDBitmap_drawRect(b.get(), nullptr, 1, 0, 5, 4, kColorBlack, kAll);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.right, 6);
    EXPECT_EQ(r.bottom, 4);
    EXPECT_BITMAP(b.get(), {".#####.", ".#...#.", ".#...#.", ".#####.", "......."});

    // The bottom corners are written twice, so XOR leaves them white.
    BitmapPtr x = filledBitmap(7, 5, '.');
    LCDBitmap_drawRect(x.get(), nullptr, 1, 0, 5, 4, kColorXOR, kAll);
    // The sides run from the row under the top edge down to the bottom row, so the top corners are
    // inverted once and stay black.
    EXPECT_BITMAP(x.get(), {".#####.", ".#...#.", ".#...#.", "..###..", "......."});
}

TEST(DrawRect, OneRowHighRectsReportTheRowBelowTheirSidesTouch)
{
    BitmapPtr b = filledBitmap(8, 4, '.');
    // With height 1 the horizontal edge is row 1, while the sides still put a pixel at each end of
    // row 2, which the rect's bottom of 3 takes in.
    LCDRect r = LCDBitmap_drawRect(b.get(), nullptr, 1, 1, 5, 1, kColorBlack, kAll);
    EXPECT_BITMAP(b.get(), {"........", ".#####..", ".#...#..", "........"});
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.bottom, 3);
}

TEST(DrawRect, EmptySizesDrawNothing)
{
    // Negative sizes are not turned round here as fillRect does.
    for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-3, 3}, std::pair{3, -1}}) {
        BitmapPtr b = filledBitmap(8, 8, '.');
        LCDRect r = LCDBitmap_drawRect(b.get(), nullptr, 4, 4, w, h, kColorBlack, kAll);
        EXPECT_EQ(r.right, 0);
        EXPECT_BITMAP(b.get(), Art(8, "........"));
    }
}

// --- lines ----------------------------------------------------------------------------

TEST(DrawLine, RunExtensionDecidesTheEndPixels)
{
    struct Case {
        int x1, y1, x2, y2, e;
        Art expected;
    };
    // With e at 0 the right end column 10 stays blank whichever way the line is given; with e at 1
    // each row's run gains one column at its right. The sloped line from (0, 0) changes rows half
    // way: columns 0 to 5, then 6 to 9.
    const Case cases[] = {
        {0, 0, 10, 0, 0, {"##########..", "............"}},
        {0, 0, 10, 0, 1, {"###########.", "............"}},
        {10, 0, 0, 0, 0, {"##########..", "............"}},
        {0, 0, 10, 1, 0, {"######......", "......####.."}},
        {0, 0, 10, 1, 1, {"#######.....", "......#####."}},
        {10, 1, 0, 0, 0, {"######......", "......####.."}},
        {10, 0, 0, 1, 0, {"....######..", "####........"}},
        {10, 0, 0, 1, 1, {"....#######.", "#####......."}},
    };
    for (const Case& c : cases) {
        BitmapPtr b = filledBitmap(12, 2, '.');
        LCDBitmap_drawLine(b.get(), nullptr, c.x1, c.y1, c.x2, c.y2, kColorBlack, kAll, c.e);
        EXPECT_BITMAP(b.get(), c.expected) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " e " << c.e;
    }
}

TEST(DrawLine, VerticalAndSteepLines)
{
    for (int e : {0, 1}) {
        BitmapPtr b = filledBitmap(8, 12, '.');
        // A vertical line includes its last row, 10, with either value of e, unlike a horizontal
        // line with e at 0.
        LCDRect r = LCDBitmap_drawLine(b.get(), nullptr, 5, 0, 5, 10, kColorBlack, kAll, e);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.bottom, 11);
        Art expected(12, "........");
        for (int y = 0; y <= 10; ++y) expected[y][5] = '#';
        EXPECT_BITMAP(b.get(), expected);
    }
    BitmapPtr s = filledBitmap(4, 6, '.');
    LCDBitmap_drawLine(s.get(), nullptr, 0, 0, 2, 5, kColorBlack, kAll, 0);
    EXPECT_BITMAP(s.get(), {"#...", "#...", ".#..", ".#..", ".#..", "..#."});
}

// Below the clip's top row a clipped line is the unclipped line. On the
// top row itself a line that starts above it begins where the unclipped
// run of that row ends: the skip to the clip's top also takes that row's
// own column steps (the device's rule, kept).
TEST(DrawLine, ClippedLinesDrawTheUnclippedPixelsBelowTheClipTop)
{
    std::mt19937 rng(7);
    for (int iter = 0; iter < 500; ++iter) {
        int x1 = static_cast<int>(rng() % 80) - 20, y1 = static_cast<int>(rng() % 80) - 20;
        int x2 = static_cast<int>(rng() % 80) - 20, y2 = static_cast<int>(rng() % 80) - 20;
        int e = static_cast<int>(rng() % 2);
        LCDRect clip = {static_cast<int32_t>(rng() % 20), static_cast<int32_t>(20 + rng() % 20),
                        static_cast<int32_t>(rng() % 20), static_cast<int32_t>(20 + rng() % 20)};
        BitmapPtr full = filledBitmap(40, 40, '.');
        BitmapPtr clipped = filledBitmap(40, 40, '.');
        LCDBitmap_drawLine(full.get(), nullptr, x1, y1, x2, y2, kColorBlack, kAll, e);
        LCDBitmap_drawLine(clipped.get(), nullptr, x1, y1, x2, y2, kColorBlack, clip, e);
        Art expected = qvtest::bitmapToArt(full.get());
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) expected[y][x] = '.';
        Art actual = qvtest::bitmapToArt(clipped.get());
        // The clip's top row is taken from the actual result when the line starts above it, so it
        // is not compared; all later rows are.
        if (std::min(y1, y2) < clip.top) expected[clip.top] = actual[clip.top];
        ASSERT_TRUE(qvtest::BitmapMatches(clipped.get(), expected))
            << x1 << "," << y1 << " " << x2 << "," << y2 << " e " << e;
    }
}

TEST(DrawLine, FirstRowBelowASkippedTopStartsAtThatRowsLastColumn)
{
    BitmapPtr full = filledBitmap(24, 3, '.'), clipped = filledBitmap(24, 3, '.');
    LCDBitmap_drawLine(full.get(), nullptr, 0, 0, 20, 2, kColorBlack, kAll, 0);
    EXPECT_BITMAP(full.get(), {"######..................", "......##########........", "................####...."});
    // Row 1 unclipped covers columns 6 to 15. Clipped from there, the line begins at the end of
    // that run, so column 15 alone is drawn.
    LCDBitmap_drawLine(clipped.get(), nullptr, 0, 0, 20, 2, kColorBlack, LCDRect{0, 24, 1, 3}, 0);
    EXPECT_BITMAP(clipped.get(),
                  {"........................", "...............#........", "................####...."});
}

TEST(DrawLine, OutsideTheClipLeavesTheChangedFlag)
{
    BitmapPtr b = filledBitmap(16, 16, '.');
    LCDRect r = LCDBitmap_drawLine(b.get(), nullptr, 0, 0, 15, 3, kColorBlack, LCDRect{0, 16, 8, 16}, 1);
    EXPECT_EQ(r.right, 0);
    EXPECT_FALSE(b->flags & kBitmapChanged);
}

TEST(DrawLine, GameSizedCoordinatesStayExact)
{
    // From far left to far right through the bitmap: the slope is tiny, so
    // the visible part is one long run per row; nothing may wrap or hang.
    BitmapPtr b = filledBitmap(64, 4, '.');
    // The horizontal distance of 3000000000 exceeds a signed 32-bit integer. The step from row 1
    // to row 2 comes half way, at x = -500000000, so the visible columns all lie on row 2; the
    // rect still counts row 1.
    LCDRect r = LCDBitmap_drawLine(b.get(), nullptr, -2000000000, 1, 1000000000, 2, kColorBlack, kAll, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 64);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.bottom, 3);
    EXPECT_BITMAP(b.get(), {std::string(64, '.'), std::string(64, '.'), std::string(64, '#'), std::string(64, '.')});

    BitmapPtr c = filledBitmap(8, 8, '.');
    // The vertical distance is 4294967294, again beyond a signed 32-bit value, and the column must
    // be filled from top to bottom.
    LCDBitmap_drawLine(c.get(), nullptr, 3, -2147483647, 3, 2147483647, kColorBlack, kAll, 0);
    EXPECT_BITMAP(c.get(), Art(8, "...#...."));
}

// --- wide lines ---------------------------------------------------------------------------

TEST(WideLine, HorizontalAndVerticalBodiesAndSquareCaps)
{
    BitmapPtr h = filledBitmap(12, 6, '.');
    // Width 3 centres on row 2 and takes rows 1 to 3; a butt end leaves out column 9.
    LCDRect r = LCDBitmap_drawWideLine(h.get(), nullptr, 2, 2, 9, 2, 3, kColorBlack, kAll, kLineCapStyleButt);
    EXPECT_BITMAP(h.get(), {"............", "..#######...", "..#######...", "..#######...", "............",
                            "............"});
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 1);

    BitmapPtr v = filledBitmap(8, 8, '.');
    // An even width cannot be centred: width 2 at column 3 takes columns 2 and 3.
    LCDBitmap_drawWideLine(v.get(), nullptr, 3, 1, 3, 5, 2, kColorBlack, kAll, kLineCapStyleButt);
    EXPECT_BITMAP(v.get(), {"........", "..##....", "..##....", "..##....", "..##....", "........", "........",
                            "........"});

    // Square caps reach half the width past each end.
    BitmapPtr s = filledBitmap(14, 6, '.');
    // Butt ends would give columns 3 to 9; square ones give 2 to 11, one more on the left and two
    // on the right.
    LCDBitmap_drawWideLine(s.get(), nullptr, 3, 2, 10, 2, 3, kColorBlack, kAll, kLineCapStyleSquare);
    EXPECT_BITMAP(s.get(), {"..............", "..##########..", "..##########..", "..##########..",
                            "..............", ".............."});
}

TEST(WideLine, RoundCapsTouchBothCirclesAndTheBody)
{
    BitmapPtr b = filledBitmap(16, 10, '.');
    LCDRect r = LCDBitmap_drawWideLine(b.get(), nullptr, 4, 4, 10, 4, 2, kColorBlack, kAll, kLineCapStyleRound);
    // Circles of diameter 2 at (3, 3) and (9, 3); their rects reach one row
    // and column past (even size), the body covers rows 3-4.
    EXPECT_EQ(r.left, 3);
    // The right circle begins at 9 and is 2 wide, plus the extra column: 9 + 2 + 1 = 12. The
    // bottom is 3 + 2 + 1 = 6 in the same way.
    EXPECT_EQ(r.right, 12);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.bottom, 6);
    EXPECT_TRUE(b->flags & kBitmapChanged);
}

TEST(WideLine, ZeroLengthDrawsOnlyItsRoundCaps)
{
    BitmapPtr round = filledBitmap(12, 12, '.');
    LCDRect r = LCDBitmap_drawWideLine(round.get(), nullptr, 5, 5, 5, 5, 5, kColorBlack, kAll, kLineCapStyleRound);
    BitmapPtr circle = filledBitmap(12, 12, '.');
    // Width 5 around (5, 5) puts the circle's corner at 5 - 5 / 2 = 3 in integer division.
    LCDRect c = LCDBitmap_fillEllipseInRect(circle.get(), nullptr, 3, 3, 5, 5, 0, 0, kColorBlack, kAll);
    EXPECT_BITMAP(round.get(), qvtest::bitmapToArt(circle.get()));
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.bottom, c.bottom);

    // Without a direction there is no body, and butt or square ends have nothing to extend.
    for (LCDLineCap cap : {kLineCapStyleButt, kLineCapStyleSquare}) {
        BitmapPtr b = filledBitmap(12, 12, '.');
        r = LCDBitmap_drawWideLine(b.get(), nullptr, 5, 5, 5, 5, 5, kColorBlack, kAll, cap);
        EXPECT_EQ(r.right, 0);
        EXPECT_FALSE(b->flags & kBitmapChanged);
        EXPECT_BITMAP(b.get(), Art(12, "............"));
    }
}

TEST(WideLine, ClippedLinesDrawTheUnclippedPixelsInsideTheClip)
{
    std::mt19937 rng(3);
    for (int iter = 0; iter < 300; ++iter) {
        int x1 = static_cast<int>(rng() % 60) - 10, y1 = static_cast<int>(rng() % 60) - 10;
        int x2 = static_cast<int>(rng() % 60) - 10, y2 = static_cast<int>(rng() % 60) - 10;
        int w = 2 + static_cast<int>(rng() % 8);
        // Picks one of the three caps; widths run from 2 to 9.
        LCDLineCap cap = static_cast<LCDLineCap>(rng() % 3);
        LCDRect clip = {static_cast<int32_t>(rng() % 20), static_cast<int32_t>(20 + rng() % 20),
                        static_cast<int32_t>(rng() % 20), static_cast<int32_t>(20 + rng() % 20)};
        BitmapPtr full = filledBitmap(40, 40, '.'), clipped = filledBitmap(40, 40, '.');
        LCDBitmap_drawWideLine(full.get(), nullptr, x1, y1, x2, y2, w, kColorBlack, kAll, cap);
        LCDBitmap_drawWideLine(clipped.get(), nullptr, x1, y1, x2, y2, w, kColorBlack, clip, cap);
        Art expected = qvtest::bitmapToArt(full.get());
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) expected[y][x] = '.';
        // Every row inside the clip is compared, its top row included, unlike the plain lines
        // above.
        ASSERT_TRUE(qvtest::BitmapMatches(clipped.get(), expected))
            << x1 << "," << y1 << " " << x2 << "," << y2 << " w " << w << " cap " << cap;
    }
}

TEST(WideLine, OutsideTheClipDrawsNothing)
{
    BitmapPtr b = filledBitmap(16, 16, '.');
    // The line stays in rows 0 to 2 and width 4 adds a few rows at most, so a clip from row 10
    // down sees none of it.
    LCDRect r = LCDBitmap_drawWideLine(b.get(), nullptr, 0, 0, 15, 2, 4, kColorBlack, LCDRect{0, 16, 10, 16},
                                       kLineCapStyleRound);
    EXPECT_EQ(r.right, 0);
    EXPECT_FALSE(b->flags & kBitmapChanged);
}
