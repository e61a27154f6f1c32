/*
 * Draws small and random bitmaps through the blitter and the tiler and compares returned rect,
 * changed flag, stored pixels and mask with what the drawing rules give. Expected results come
 * from hand-written art in the fixed cases, where '#' is a 0 bit, '.' a 1 bit and a space a
 * transparent pixel, and from the blitref model in the randomized ones. A model test snapshots the
 * target first, lets the model draw on that copy, then draws on the real bitmap with the same
 * arguments; a snapshot taken after the real draw would compare the blitter with itself. The
 * random generators have fixed seeds, so adding or moving one random call changes the layouts of
 * the iterations that follow.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "bitmap_fixture.h"
#include "blit_reference.h"
#include "gfx/blit.h"
#include "platform_double.h"

using blitref::Owned;
using qvtest::Art;
using qvtest::bitmapFromArt;
using qvtest::filledBitmap;

namespace {

std::string rep(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Compares the four edges exactly, so two different empty rects are not equal. That is how the
// tests pin {0, 0, 0, 0} as the result of a draw that hits nothing.
bool sameRect(LCDRect a, LCDRect b)
{
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}

std::string rectText(LCDRect r)
{
    return "{" + std::to_string(r.left) + "," + std::to_string(r.right) + "," + std::to_string(r.top) + "," +
           std::to_string(r.bottom) + "}";
}

// Variadic because the commas between the four edges would otherwise split them into separate
// macro arguments. The order is left, right, top, bottom. The actual rect is named twice, and a
// failure evaluates it again for the message, so pass a variable and not a draw call.
#define EXPECT_RECT(actual, ...) EXPECT_PRED2(sameRect, actual, (LCDRect{__VA_ARGS__})) << rectText(actual)

// Clears whole mask rows, including the bits past the width. The bitmap must already own a mask,
// since the row pointer is written through without a check.
void makeTransparent(LCDBitmap* b)
{
    memset(LCDBitmap_maskRows(b), 0, static_cast<size_t>(b->rowbytes) * b->height);
}

// Three rows of four 0xFF bytes, junk bits past the width included.
const uint8_t kAllWhite[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class BlitTest : public ::testing::Test {
protected:
    // The null-check test expects exactly one recorded entry, so the platform double has to start
    // fresh before each test.
    void SetUp() override { qvtest::resetPlatform(); }
};

}  // namespace

TEST_F(BlitTest, DrawModesFollowTheTruthTable)
{
    // Source pixels s = 0 0 1 1 over target d = 0 1 0 1, then two
    // transparent source pixels over "#.".
    struct Case {
        // A plain int, so the table can also hold 9, which is not a draw mode; the cast happens at
        // the call.
        int mode;
        const char* plain;
        const char* masked;  // target that starts fully transparent
    } cases[] = {
        {kDrawModeCopy, "##..#.", "##..  "},
        {kDrawModeWhiteTransparent, "###.#.", "##    "},
        {kDrawModeBlackTransparent, "#...#.", "  ..  "},
        {kDrawModeFillWhite, "....#.", "....  "},
        {kDrawModeFillBlack, "#####.", "####  "},
        {kDrawModeXOR, "#..##.", "#..#  "},
        {kDrawModeNXOR, ".##.#.", ".##.  "},
        {kDrawModeInverted, "..###.", "..##  "},
        {9, "#.#.#.", "      "},  // unknown modes change nothing
    };
    for (const Case& c : cases) {
        // The second pass stores the opposite source pixels and sets the inverted flag. The two
        // cancel out, so both passes must give the same row: stored \"..##\" reads as \"##..\"
        // once inverted.
        for (bool inverted : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + (inverted ? " inverted source" : ""));
            auto source = bitmapFromArt({inverted ? "..##  " : "##..  "});
            if (inverted) source->flags |= kBitmapInverted;
            auto target = bitmapFromArt({"#.#.#."});
            // The mask is requested explicitly because this art has no transparent pixel. Clearing
            // it afterwards makes any opaque pixel in the result the work of the draw, which shows
            // which source pixels a mode counts as drawn. White-transparent, for example, marks
            // just the two black ones.
            auto masked = bitmapFromArt({"#.#.#."}, true);
            makeTransparent(masked.get());
            const LCDRect clip{0, 6, 0, 1};
            LCDRect r = LCDBitmap_drawBitmap(target.get(), nullptr, source.get(), 0, 0,
                                             static_cast<LCDDrawMode>(c.mode), kImageUnflipped, clip);
            LCDBitmap_drawBitmap(masked.get(), nullptr, source.get(), 0, 0, static_cast<LCDDrawMode>(c.mode),
                                 kImageUnflipped, clip);
            EXPECT_BITMAP(target.get(), {c.plain});
            EXPECT_BITMAP(masked.get(), {c.masked});
            // The rect reports the clipped placement and not the pixels that changed: it spans six
            // columns even for the two transparent source pixels and for mode 9.
            EXPECT_RECT(r, 0, 6, 0, 1);
        }
    }
}

TEST_F(BlitTest, FlipsMirrorTheUntrimmedImage)
{
    // Stored 3 x 2 with left padding 3, top 1, right 1, bottom 0, drawn at (1, 0).
    struct Case {
        // A flip swaps the padding along with the pixels. Unflipped, the stored image starts at x
        // = 1 + 3 = 4; flipped in x the right padding leads, so it starts at 1 + 1 = 2 and \"##.\"
        // lands as \".##\", blackening columns 3 and 4. Flipped in y the bottom padding of 0
        // leads, so the image moves up from row 1 to row 0.
        LCDFlip flip;
        LCDRect rect;
        Art expected;
    } cases[] = {
        {kImageUnflipped, {4, 7, 1, 3}, {"..........", "....##....", "....#.....", ".........."}},
        {kImageFlippedX, {2, 5, 1, 3}, {"..........", "...##.....", "....#.....", ".........."}},
        {kImageFlippedY, {4, 7, 0, 2}, {"....#.....", "....##....", "..........", ".........."}},
        {kImageFlippedXY, {2, 5, 0, 2}, {"....#.....", "...##.....", "..........", ".........."}},
    };
    Owned source(blitref::padded({"##.", "#.."}, 3, 1, 1, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE("flip " + std::to_string(c.flip));
        auto target = filledBitmap(10, 4, '.');
        LCDRect r = LCDBitmap_drawBitmap(target.get(), nullptr, source.get(), 1, 0, kDrawModeCopy, c.flip,
                                         LCDRect{0, 10, 0, 4});
        EXPECT_PRED2(sameRect, r, c.rect) << rectText(r);
        EXPECT_BITMAP(target.get(), c.expected);
    }
}

TEST_F(BlitTest, StencilsLimitWhatChanges)
{
    // Both helpers set a flag in place and hand the same pointer back, so they can be nested in
    // the table without another allocation.
    auto tiled = [](LCDBitmap* b) { b->flags |= kBitmapTiledStencil; return b; };
    auto inverted = [](LCDBitmap* b) { b->flags |= kBitmapInverted; return b; };
    // 36 columns is more than one 32-bit word but not a multiple of it. Tiled, it repeats every 32
    // columns, so its last four are unused and column 32 reads stencil column 0 again. Untiled,
    // columns 36 to 39 and row 2 lie outside it and read as black, which blocks drawing unless the
    // stencil is inverted.
    auto stencil36 = [] { return blitref::padded({rep(".", 36), rep(".#", 18)}, 0, 0, 0, 0); };
    struct Case {
        // Goes into the trace so that a failure names its stencil.
        const char* name;
        // Owned by the table as a raw pointer: the whole table is built before the first case
        // runs, and the loop frees each stencil after its last use.
        LCDBitmap* stencil;
        Art expected;
    } cases[] = {
        {"untiled", stencil36(), {rep("#", 36) + "....", rep("#.", 18) + "....", rep(".", 40)}},
        {"untiled inverted", inverted(stencil36()), {rep(".", 36) + "####", rep(".#", 18) + "####", rep("#", 40)}},
        {"tiled every 32 columns", tiled(stencil36()), {rep("#", 40), rep("#.", 20), rep("#", 40)}},
        {"tiled inverted", inverted(tiled(stencil36())), {rep(".", 40), rep(".#", 20), rep(".", 40)}},
        {"tiled narrower than a word", tiled(blitref::padded({"..#"}, 0, 0, 0, 0)),
         {rep("##.", 13) + "#", rep("##.", 13) + "#", rep("##.", 13) + "#"}},
        {"tiled of width 0", tiled(emptyLCDBitmap(0, 4, 0)), {rep(".", 40), rep(".", 40), rep(".", 40)}},
        {"tiled of height 0", tiled(emptyLCDBitmap(64, 0, 0)), {rep(".", 40), rep(".", 40), rep(".", 40)}},
        {"bits past the width read as black", newLCDBitmap(kAllWhite, nullptr, 31, 3, 4),
         {rep("#", 31) + rep(".", 9), rep("#", 31) + rep(".", 9), rep("#", 31) + rep(".", 9)}},
        {"padding reads as black", blitref::padded({"........"}, 8, 1, 0, 0),
         {rep(".", 40), rep(".", 8) + rep("#", 8) + rep(".", 24), rep(".", 40)}},
    };
    auto source = filledBitmap(40, 3, '#');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null stencil means that no stencil applies, so a failed allocation has to stop the
        // test here instead of turning into an unrestricted draw.
        ASSERT_TRUE(c.stencil);
        // With a black source both modes paint black wherever the stencil passes, so one expected
        // image serves a mode that reads the source and one that ignores it.
        for (LCDDrawMode mode : {kDrawModeCopy, kDrawModeFillBlack}) {
            auto target = filledBitmap(40, 3, '.');
            // The stencil's own mask plays no part.
            LCDBitmap_drawBitmap(target.get(), c.stencil, source.get(), 0, 0, mode, kImageUnflipped,
                                 LCDRect{0, 40, 0, 3});
            EXPECT_BITMAP(target.get(), c.expected);
        }
        freeLCDBitmap(c.stencil);
    }
}

TEST_F(BlitTest, StencilEdgesAcrossAWideTarget)
{
    // 400 columns leave many words to the right of the stencils below, so their edge and repeat
    // rules are exercised far beyond the first words of a row.
    auto source = filledBitmap(400, 4, '#');
    // A normal 64-wide stencil passes nothing from column 64 on; inverted it
    // passes everything there.
    Owned narrow(blitref::padded({rep(".", 64)}, 0, 0, 0, 0));
    auto target = filledBitmap(400, 4, '.');
    LCDBitmap_drawBitmap(target.get(), narrow.get(), source.get(), 0, 0, kDrawModeCopy, kImageUnflipped,
                         LCDRect{0, 400, 0, 4});
    Art expected(4, rep(".", 400));
    // The stencil is one row high, so rows 1 to 3 are outside it and stay white across their full
    // width.
    expected[0] = rep("#", 64) + rep(".", 336);
    EXPECT_BITMAP(target.get(), expected);

    // Inversion also applies to the black read outside the stencil: columns 64 to 399 of row 0 and
    // the whole of rows 1 to 3 now pass, while the white stencil pixels block.
    narrow->flags |= kBitmapInverted;
    target = filledBitmap(400, 4, '.');
    LCDBitmap_drawBitmap(target.get(), narrow.get(), source.get(), 0, 0, kDrawModeCopy, kImageUnflipped,
                         LCDRect{0, 400, 0, 4});
    expected.assign(4, rep("#", 400));
    expected[0] = rep(".", 64) + rep("#", 336);
    EXPECT_BITMAP(target.get(), expected);

    // A tiled 32 x 2 stencil repeats every 32 columns and every 2 rows.
    Owned tile(blitref::padded({rep(".", 31) + "#", "#" + rep(".", 31)}, 0, 0, 0, 0));
    tile->flags |= kBitmapTiledStencil;
    target = filledBitmap(400, 4, '.');
    LCDBitmap_drawBitmap(target.get(), tile.get(), source.get(), 0, 0, kDrawModeCopy, kImageUnflipped,
                         LCDRect{0, 400, 0, 4});
    // White stencil pixels pass and become black in the target, so these strings are the opposite
    // of the tile's art. Twelve repeats cover 12 * 32 = 384 columns, and the first 16 of another
    // fill the row to 400.
    std::string even = (rep("#", 31) + ".");
    std::string odd = ("." + rep("#", 31));
    Art tiledExpected = {rep(even, 12) + even.substr(0, 16), rep(odd, 12) + odd.substr(0, 16),
                         rep(even, 12) + even.substr(0, 16), rep(odd, 12) + odd.substr(0, 16)};
    EXPECT_BITMAP(target.get(), tiledExpected);
}

TEST_F(BlitTest, ClipLimitsTheDrawnRect)
{
    struct Case {
        // The 4 x 4 source at (2, 2) covers {2, 6, 2, 6}, and right and bottom are exclusive. A
        // clip starting at column 6, or ending at row 2, therefore only touches it, and the result
        // must be {0, 0, 0, 0} rather than an empty rect at the touching edge.
        LCDRect clip, rect;
    } cases[] = {
        {{0, 8, 0, 8}, {2, 6, 2, 6}},
        {{3, 8, 0, 4}, {3, 6, 2, 4}},
        {{0, 5, 5, 8}, {2, 5, 5, 6}},
        {{4, 5, 3, 4}, {4, 5, 3, 4}},
        {{6, 8, 0, 8}, {0, 0, 0, 0}},
        {{0, 8, 0, 2}, {0, 0, 0, 0}},
    };
    auto source = filledBitmap(4, 4, '#');
    for (const Case& c : cases) {
        SCOPED_TRACE(rectText(c.clip));
        auto target = filledBitmap(8, 8, '.');
        LCDRect r = LCDBitmap_drawBitmap(target.get(), nullptr, source.get(), 2, 2, kDrawModeCopy,
                                         kImageUnflipped, c.clip);
        EXPECT_PRED2(sameRect, r, c.rect) << rectText(r);
        Art expected(8, std::string(8, '.'));
        for (int y = c.rect.top; y < c.rect.bottom; ++y)
            for (int x = c.rect.left; x < c.rect.right; ++x) expected[y][x] = '#';
        EXPECT_BITMAP(target.get(), expected);
        // The changed flag must follow the returned rect: a draw clipped away entirely leaves it
        // unset.
        EXPECT_EQ((target->flags & kBitmapChanged) != 0, !LCDRect_isEmpty(c.rect));
    }
}

// Every mode, flip, stencil kind and clip kind on one fixture with
// padding, a source mask and word-crossing positions, against the model.
TEST_F(BlitTest, EveryModeFlipStencilAndClipMatchesTheModel)
{
    blitref::Random rnd(7);
    // At x = -3 the left padding of 8 puts the stored pixels at columns 5 to 41, across a word
    // boundary. Flipped in x, the right padding of 3 puts them at 0 to 36 instead, so the clip
    // starting at column 40 keeps two columns unflipped and none flipped.
    Owned source(rnd.bitmap(37, 5, 1, true, 8, 1, 3, 2));
    // Builds a new stencil for the caller to free. The kinds are none, untiled, untiled inverted,
    // tiled at exactly two words, tiled and inverted at 45 columns, which repeats every 32, and
    // tiled at 7 columns, which is narrower than a word.
    auto makeStencil = [&](int kind) -> LCDBitmap* {
        switch (kind) {
        case 0: return nullptr;
        case 1: return rnd.bitmap(50, 6, 0, false, 0, 0, 0, 0);
        case 2: { LCDBitmap* s = rnd.bitmap(50, 6, 2, false, 0, 0, 0, 0); s->flags |= kBitmapInverted; return s; }
        case 3: { LCDBitmap* s = rnd.bitmap(64, 3, 0, false, 0, 0, 0, 0); s->flags |= kBitmapTiledStencil; return s; }
        case 4: {
            LCDBitmap* s = rnd.bitmap(45, 4, 1, true, 0, 0, 0, 0);
            s->flags |= kBitmapTiledStencil | kBitmapInverted;
            return s;
        }
        default: { LCDBitmap* s = rnd.bitmap(7, 2, 0, false, 0, 0, 0, 0); s->flags |= kBitmapTiledStencil; return s; }
        }
    };
    // The last clip starts at column 60, right of the image under both horizontal placements, so
    // it covers the nothing-drawn result for each mode and stencil.
    const LCDRect clips[] = {{0, 70, 0, 9}, {13, 50, 2, 7}, {0, 33, 0, 9}, {40, 70, 3, 9}, {60, 70, 0, 9}};
    for (int stencilKind = 0; stencilKind < 6; ++stencilKind) {
        Owned stencil(makeStencil(stencilKind));
        // Mode 8 is outside the model's table: pixels and mask must stay as they were, while the
        // rect is still the clipped placement.
        for (int mode = 0; mode <= 8; ++mode)
            for (int flip = 0; flip < 4; ++flip)
                for (const LCDRect& clip : clips)
                    for (int variant = 0; variant < 4; ++variant) {
                        // Bit 0 of the variant inverts the source and bit 1 gives the target a
                        // mask, so four variants cover both choices combined.
                        bool invertSource = variant & 1, targetMask = variant & 2;
                        // The source is shared by the whole loop, so its inverted bit is set or
                        // cleared afresh each time and its other flags are kept.
                        source->flags = static_cast<uint16_t>((source->flags & ~kBitmapInverted) |
                                                              (invertSource ? kBitmapInverted : 0));
                        // A fresh random target for each draw keeps an earlier mistake from
                        // carrying over into later combinations.
                        Owned target(rnd.bitmap(70, 9, 0, targetMask, 0, 0, 0, 0));
                        blitref::Image want = blitref::snapshot(target.get());
                        LCDRect wantRect = blitref::drawBitmap(want, stencil.get(), source.get(), -3, 1, mode, flip, clip);
                        LCDRect r = LCDBitmap_drawBitmap(target.get(), stencil.get(), source.get(), -3, 1,
                                                         static_cast<LCDDrawMode>(mode), static_cast<LCDFlip>(flip), clip);
                        SCOPED_TRACE("stencil " + std::to_string(stencilKind) + " mode " + std::to_string(mode) +
                                     " flip " + std::to_string(flip) + " clip " + rectText(clip) + " variant " +
                                     std::to_string(variant));
                        ASSERT_PRED2(sameRect, r, wantRect) << rectText(r);
                        ASSERT_TRUE(blitref::sameImage(target.get(), want));
                    }
    }
}

// The word-wise blitter against the per-pixel model over random layouts.
TEST_F(BlitTest, RandomDrawsMatchThePerPixelModel)
{
    blitref::Random rnd(20261221);
    for (int iter = 0; iter < 4000; ++iter) {
        int tw = rnd.range(1, 140), th = rnd.range(1, 12);
        // A quarter of the iterations meet the conditions of the byte-wise copy: width a multiple
        // of 8, no source mask, no stencil, copy mode, no flip and the full clip. Independent
        // random choices would rarely produce them together.
        bool fastShape = rnd.chance(25);
        // Outside the fast shape the width and height can be 0, so empty sources are covered too.
        int w = fastShape ? 8 * rnd.range(1, 12) : rnd.range(0, 100);
        int h = rnd.range(0, 10);
        bool srcMask = !fastShape && rnd.chance(50);
        int l = 0, t = 0, r = 0, b = 0;
        if (rnd.chance(50)) {
            l = fastShape ? 8 * rnd.range(0, 2) : rnd.range(0, 12);
            t = rnd.range(0, 4);
            r = rnd.range(0, 12);
            b = rnd.range(0, 4);
        }
        int srcExtra = rnd.chance(30) ? rnd.range(1, 5) : 0;
        if (fastShape && rnd.chance(30)) {
            // Equal widths and equal extra row bytes give both bitmaps the same row length. For w
            // = 24 that is 3 bytes a row, with no gap between rows on either side.
            tw = w;  // the whole-row block copy
            srcExtra = 0;
            l = 0;
        }
        Owned source(rnd.bitmap(w, h, srcExtra, srcMask, l, t, r, b));
        if (rnd.chance(30)) source->flags |= kBitmapInverted;
        // The fast shape reuses the source's extra bytes so that the row lengths can match;
        // otherwise the two strides vary independently.
        Owned target(rnd.bitmap(tw, th, fastShape ? srcExtra : (rnd.chance(30) ? rnd.range(1, 5) : 0),
                                rnd.chance(30), 0, 0, 0, 0));
        if (rnd.chance(20)) target->flags |= kBitmapInverted;  // never consulted

        LCDBitmap* stencilBitmap = nullptr;
        if (!fastShape && rnd.chance(40)) {
            static const int widths[] = {32, 64, 96, 5, 0};
            // Half of the stencils take a width from the list, because whole multiples of 32, a
            // width under one word and width 0 follow different repeat rules and would seldom come
            // up by chance.
            int sw = rnd.chance(50) ? rnd.range(0, 100) : widths[rnd.range(0, 4)];
            int sh = rnd.range(0, 6);
            bool pad = rnd.chance(20);
            stencilBitmap = rnd.bitmap(sw, sh, rnd.range(0, 3), rnd.chance(20), pad ? rnd.range(0, 9) : 0,
                                       pad ? rnd.range(0, 2) : 0, pad ? rnd.range(0, 9) : 0, pad ? rnd.range(0, 2) : 0);
            if (rnd.chance(50)) stencilBitmap->flags |= kBitmapTiledStencil;
            if (rnd.chance(30)) stencilBitmap->flags |= kBitmapInverted;
        }
        Owned stencil(stencilBitmap);

        int mode = fastShape ? 0 : rnd.range(0, 8);
        int flip = fastShape ? 0 : rnd.range(0, 3);
        LCDRect clip;
        if (fastShape || rnd.chance(30)) {
            clip = LCDRect{0, tw, 0, th};
        } else {
            // Right is drawn from left upward and bottom from top upward, so the edges stay in
            // order and inside the target, though the clip may be empty.
            clip.left = rnd.range(0, tw);
            clip.right = rnd.range(clip.left, tw);
            clip.top = rnd.range(0, th);
            clip.bottom = rnd.range(clip.top, th);
        }
        int fullW = l + w + r, fullH = t + h + b;
        // In the fast shape the left padding is subtracted so that the stored pixels start on a
        // byte: with l = 16 and a random 3, x is 24 - 16 = 8 and the image begins at column 24.
        // Otherwise the range reaches ten columns beyond both sides, so some draws miss the target
        // completely.
        int x = fastShape ? 8 * rnd.range(0, tw / 8) - l : rnd.range(-fullW - 10, tw + 10);
        int y = rnd.range(-fullH - 5, th + 5);

        blitref::Image want = blitref::snapshot(target.get());
        LCDRect wantRect = blitref::drawBitmap(want, stencil.get(), source.get(), x, y, mode, flip, clip);
        LCDRect got = LCDBitmap_drawBitmap(target.get(), stencil.get(), source.get(), x, y,
                                           static_cast<LCDDrawMode>(mode), static_cast<LCDFlip>(flip), clip);
        SCOPED_TRACE("iteration " + std::to_string(iter));
        ASSERT_PRED2(sameRect, got, wantRect) << rectText(got);
        // The flag depends on the rect and not on whether a pixel differs, so a draw in mode 8 or
        // one blocked by its stencil still sets it when the rect is not empty.
        ASSERT_EQ((target->flags & kBitmapChanged) != 0, !LCDRect_isEmpty(wantRect));
        ASSERT_TRUE(blitref::sameImage(target.get(), want));
    }
}

// Screen-wide rows, where the unflipped draws go two words at a time: every
// phase of x, every mode, masked or not, against the per-pixel model.
TEST_F(BlitTest, WideDrawsMatchThePerPixelModel)
{
    blitref::Random rnd(20261227);
    for (int iter = 0; iter < 600; ++iter) {
        // Targets of at least 64 columns can hold a two-word step, and sources from one column
        // upward leave partial words at either end.
        int tw = rnd.range(64, 420), w = rnd.range(1, 420), h = rnd.range(1, 4);
        Owned source(rnd.bitmap(w, h, rnd.chance(30) ? rnd.range(1, 5) : 0, rnd.chance(60), 0, 0, 0, 0));
        if (rnd.chance(20)) source->flags |= kBitmapInverted;
        Owned target(rnd.bitmap(tw, h + 2, rnd.chance(30) ? rnd.range(1, 5) : 0, rnd.chance(30), 0, 0, 0, 0));
        int mode = rnd.range(0, 8);
        // Just the vertical flip is mixed in: it changes the order of the rows but leaves the
        // pixels within a row unflipped.
        int flip = rnd.chance(30) ? kImageFlippedY : kImageUnflipped;
        LCDRect clip{0, tw, 0, h + 2};
        // On a narrow target the edges can cross: with tw = 64, left can be 40 and right 24. The
        // model then returns {0, 0, 0, 0}, and the blitter has to agree.
        if (rnd.chance(30)) clip = LCDRect{rnd.range(0, 40), tw - rnd.range(0, 40), 0, h + 2};
        // Both ends of the x range just miss: at -w the source ends at column 0 and at tw it
        // starts past the last one. A y of -1 cuts off the first row, and 2 fits exactly, since
        // the target is two rows taller than the source.
        int x = rnd.range(-w, tw), y = rnd.range(-1, 2);
        blitref::Image want = blitref::snapshot(target.get());
        LCDRect wantRect = blitref::drawBitmap(want, nullptr, source.get(), x, y, mode, flip, clip);
        LCDRect got = LCDBitmap_drawBitmap(target.get(), nullptr, source.get(), x, y, static_cast<LCDDrawMode>(mode),
                                           static_cast<LCDFlip>(flip), clip);
        SCOPED_TRACE("iteration " + std::to_string(iter));
        ASSERT_PRED2(sameRect, got, wantRect) << rectText(got);
        ASSERT_TRUE(blitref::sameImage(target.get(), want));
    }
}

TEST_F(BlitTest, InvertedSourceGivesTheSamePixelsOnBothPaths)
{
    auto source = bitmapFromArt({"#.##..#.", ".#..##.#"});
    source->flags |= kBitmapInverted;
    // Column 8 starts on a byte and column 9 does not, so the same inverted source goes through
    // the aligned copy and the shifting path.
    for (int x : {8, 9}) {
        SCOPED_TRACE(x);
        auto target = filledBitmap(24, 2, '#');
        target->flags |= kBitmapInverted;  // the target's own flag is not consulted
        LCDBitmap_drawBitmap(target.get(), nullptr, source.get(), x, 0, kDrawModeCopy, kImageUnflipped,
                             LCDRect{0, 24, 0, 2});
        // Cleared before the comparison so that the art describes the stored pixels, which are
        // what the draw changed.
        target->flags &= ~kBitmapInverted;
        // The two runs of untouched black add up to 16 columns, which with the 8 drawn ones fill
        // the 24-column row for either x.
        std::string pad(static_cast<size_t>(x), '#'), rest(static_cast<size_t>(16 - x), '#');
        EXPECT_BITMAP(target.get(), {pad + ".#..##.#" + rest, pad + "#.##..#." + rest});
    }
}

TEST_F(BlitTest, ByteAlignedCopyMakesTheTargetMaskOpaque)
{
    auto source = filledBitmap(16, 2, '.');
    auto target = bitmapFromArt({rep("#", 32), rep("#", 32)}, true);
    // The source has no mask and counts as fully opaque, so the copy has to set mask bits as well
    // as pixels. Starting from a clear mask shows that it does so in columns 8 to 23 and nowhere
    // else.
    makeTransparent(target.get());
    LCDRect r = LCDBitmap_drawBitmap(target.get(), nullptr, source.get(), 8, 0, kDrawModeCopy, kImageUnflipped,
                                     LCDRect{0, 32, 0, 2});
    EXPECT_RECT(r, 8, 24, 0, 2);
    EXPECT_BITMAP(target.get(), {rep(" ", 8) + rep(".", 16) + rep(" ", 8), rep(" ", 8) + rep(".", 16) + rep(" ", 8)});
    EXPECT_TRUE(target->flags & kBitmapChanged);

    // Whole rows at once, with only some rows visible.
    auto full = bitmapFromArt({"#.#.#.#.", ".#.#.#.#", "##..##.."});
    auto screen = filledBitmap(8, 3, '.');
    // At y = -1 source row 0 is cut off, so rows 1 and 2 land on target rows 0 and 1. A block copy
    // must skip one row of the source and stop after two, leaving target row 2 white.
    r = LCDBitmap_drawBitmap(screen.get(), nullptr, full.get(), 0, -1, kDrawModeCopy, kImageUnflipped,
                             LCDRect{0, 8, 0, 3});
    EXPECT_RECT(r, 0, 8, 0, 2);
    EXPECT_BITMAP(screen.get(), {".#.#.#.#", "##..##..", "........"});
}

TEST_F(BlitTest, XorTwiceRestoresTheTarget)
{
    blitref::Random rnd(3);
    Owned source(rnd.bitmap(45, 7, 1, true, 0, 0, 0, 0));
    Owned target(rnd.bitmap(90, 10, 0, false, 0, 0, 0, 0));
    blitref::Image before = blitref::snapshot(target.get());
    // The second pass undoes the first because d ^ s ^ s is d, and pixels hidden by the source
    // mask are skipped both times. This needs no model: the snapshot taken before the draws is the
    // expected result.
    for (int i = 0; i < 2; ++i)
        LCDBitmap_drawBitmap(target.get(), nullptr, source.get(), 13, 2, kDrawModeXOR, kImageFlippedX,
                             LCDRect{0, 90, 0, 10});
    EXPECT_TRUE(blitref::sameImage(target.get(), before));
}

TEST_F(BlitTest, PositionsNearTheIntegerLimitsDoNotWrap)
{
    // Padding this large pushes position plus padding past 32 bits: INT_MAX + 0xFFFF does not fit
    // in an int, so placement has to be worked out in a wider type.
    Owned source(blitref::padded({"##"}, 0xFFF8, 0xFFFF, 0xFFFF, 0xFFFF));
    auto target = filledBitmap(8, 8, '.');
    const LCDRect all{0, 8, 0, 8};
    // The third x makes the unflipped image start exactly at INT_MAX, so the start still fits but
    // adding the width of 2 for the right edge does not.
    for (int x : {INT_MAX, INT_MIN, INT_MAX - 0xFFF8})
        for (int flip = 0; flip < 4; ++flip) {
            LCDRect r = LCDBitmap_drawBitmap(target.get(), nullptr, source.get(), x, INT_MAX, kDrawModeCopy,
                                             static_cast<LCDFlip>(flip), all);
            EXPECT_RECT(r, 0, 0, 0, 0);
        }
    EXPECT_FALSE(target->flags & kBitmapChanged);
    // The negative position cancels the padding exactly, so the two stored pixels land at the
    // origin. This shows that large padding is handled and not simply rejected.
    LCDRect r = LCDBitmap_drawBitmap(target.get(), nullptr, source.get(), -0xFFF8, -0xFFFF, kDrawModeCopy,
                                     kImageUnflipped, all);
    EXPECT_RECT(r, 0, 2, 0, 1);
}

TEST_F(BlitTest, CompositeBelowOneWordDoesNothing)
{
    uint8_t row[4] = {0x12, 0x34, 0x56, 0x78};
    uint32_t src = 0xFFFFFFFFu, mask = 0xFFFFFFFFu;
    // The count is in pixels, and 31 is less than one word, so the row must stay untouched even
    // though source and mask are fully set.
    _compositeRowAndMask(row, nullptr, &src, &mask, 31, kDrawModeCopy);
    EXPECT_EQ(row[0], 0x12);
    EXPECT_EQ(row[3], 0x78);
    // One full word is written this time. The source is all ones, yet the copy leaves zeros, so
    // the 0x80 bit added to the mode makes the source go in inverted.
    _compositeRowAndMask(row, nullptr, &src, &mask, 32, kDrawModeCopy | 0x80);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[3], 0);
}

TEST_F(BlitTest, TilesAreAnchoredAtTheRectAndCut)
{
    // A 16 x 16 tile whose first column is black, over {5, 45, 0, 16}:
    // tiles at 5, 21 and 37, the last one cut at 45.
    Art tileArt(16, "#" + rep(".", 15));
    auto tile = bitmapFromArt(tileArt);
    auto target = filledBitmap(400, 16, '#');
    // The clip is taller than the 16-row target, so here it is the rect's bottom that ends the
    // drawing.
    LCDRect r = LCDBitmap_drawBitmapTiled(target.get(), nullptr, tile.get(), LCDRect{5, 45, 0, 16}, kDrawModeCopy,
                                          kImageUnflipped, LCDRect{0, 400, 0, 240});
    EXPECT_RECT(r, 5, 45, 0, 16);
    // The parts are 5 untouched columns, two whole tiles of 16, the first 8 columns of a third and
    // 355 untouched columns, 400 in total.
    std::string row = rep("#", 5) + "#" + rep(".", 15) + "#" + rep(".", 15) + "#" + rep(".", 7) + rep("#", 355);
    EXPECT_BITMAP(target.get(), Art(16, row));
}

TEST_F(BlitTest, RandomTilingMatchesTheModel)
{
    blitref::Random rnd(99);
    for (int iter = 0; iter < 800; ++iter) {
        int tw = rnd.range(1, 120), th = rnd.range(1, 20);
        bool pad = rnd.chance(50);
        Owned tile(rnd.bitmap(rnd.range(1, 20), rnd.range(1, 6), rnd.range(0, 2), rnd.chance(50),
                              pad ? rnd.range(0, 9) : 0, pad ? rnd.range(0, 3) : 0, pad ? rnd.range(0, 9) : 0,
                              pad ? rnd.range(0, 3) : 0));
        if (rnd.chance(30)) tile->flags |= kBitmapInverted;
        Owned target(rnd.bitmap(tw, th, 0, rnd.chance(30), 0, 0, 0, 0));
        // The rect may start left of or above the target and reach past it, so tiles get cut on
        // any side. Its width or height can also come out as 0.
        LCDRect rect{rnd.range(-60, tw), 0, rnd.range(-30, th), 0};
        rect.right = rect.left + rnd.range(0, 150);
        rect.bottom = rect.top + rnd.range(0, 50);
        // The clip stays inside the target, which keeps the model's direct pixel writes in bounds
        // once the rect is cut to it.
        LCDRect clip{rnd.range(0, tw), 0, rnd.range(0, th), 0};
        clip.right = rnd.range(clip.left, tw);
        clip.bottom = rnd.range(clip.top, th);
        int mode = rnd.range(0, 7), flip = rnd.range(0, 3);

        blitref::Image want = blitref::snapshot(target.get());
        LCDRect area = LCDRect_intersection(rect, clip);
        blitref::Image src = blitref::snapshot(tile.get());
        int fw = LCDBitmap_fullWidth(tile.get()), fh = LCDBitmap_fullHeight(tile.get());
        if (!LCDRect_isEmpty(area))
            for (int ty = area.top; ty < area.bottom; ++ty)
                for (int tx = area.left; tx < area.right; ++tx) {
                    // Works back from a target pixel to the tile pixel that covers it. The area
                    // lies inside the rect, so the differences are not negative, and tiles are at
                    // least one pixel in size, so the remainders are defined. With a full width of
                    // 10, left padding 2 and stored width 5, an offset of 13 gives lx = 3, which
                    // flips to 6 and reads stored column 4.
                    int lx = (tx - rect.left) % fw, ly = (ty - rect.top) % fh;
                    if (flip & 1) lx = fw - 1 - lx;
                    if (flip & 2) ly = fh - 1 - ly;
                    int sx = lx - tile->leftpad, sy = ly - tile->toppad;
                    // Padding takes up room in the tile's period but draws nothing, so the target
                    // keeps its pixel there.
                    if (sx < 0 || sy < 0 || sx >= tile->width || sy >= tile->height) continue;
                    blitref::plot(want, nullptr, src, (tile->flags & kBitmapInverted) != 0, sx, sy, tx, ty, mode);
                }
        LCDRect got = LCDBitmap_drawBitmapTiled(target.get(), nullptr, tile.get(), rect,
                                                static_cast<LCDDrawMode>(mode), static_cast<LCDFlip>(flip), clip);
        SCOPED_TRACE("iteration " + std::to_string(iter));
        // The tiler reports the rect cut to the clip, even where padding or transparent pixels
        // left gaps in it.
        ASSERT_PRED2(sameRect, got, area) << rectText(got);
        ASSERT_TRUE(blitref::sameImage(target.get(), want));
    }
}

TEST_F(BlitTest, TilingRefusesNullAndEmptyTiles)
{
    auto target = filledBitmap(16, 4, '.');
    LCDRect r = LCDBitmap_drawBitmapTiled(target.get(), nullptr, nullptr, LCDRect{0, 16, 0, 4}, kDrawModeCopy,
                                          kImageUnflipped, LCDRect{0, 16, 0, 4});
    EXPECT_RECT(r, 0, 0, 0, 0);
    // A null tile must be reported once, under the public function's name and its argument's name,
    // and must yield the empty rect.
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDBitmap_drawBitmapTiled");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "bitmap");

    Owned empty(emptyLCDBitmap(0, 3, 0));
    // A tile of width 0 has no period to step by, so nothing is drawn and the flag stays unset,
    // yet the visible area is still returned: {-5, 10, 1, 9} cut to the clip is {0, 10, 1, 4}.
    r = LCDBitmap_drawBitmapTiled(target.get(), nullptr, empty.get(), LCDRect{-5, 10, 1, 9}, kDrawModeCopy,
                                  kImageUnflipped, LCDRect{0, 16, 0, 4});
    EXPECT_RECT(r, 0, 10, 1, 4);
    EXPECT_FALSE(target->flags & kBitmapChanged);

    // A rect spanning the whole int32 range only visits the visible tiles.
    auto dot = bitmapFromArt({"#"});
    // The rect's width does not fit in an int32, and stepping from INT_MIN in one-pixel tiles
    // would take about two billion steps to reach column 0. The tiler has to jump to the first
    // visible tile, and here 16 x 4 of them cover the target.
    r = LCDBitmap_drawBitmapTiled(target.get(), nullptr, dot.get(), LCDRect{INT_MIN, INT_MAX, INT_MIN, INT_MAX},
                                  kDrawModeCopy, kImageUnflipped, LCDRect{0, 16, 0, 4});
    EXPECT_RECT(r, 0, 16, 0, 4);
    EXPECT_BITMAP(target.get(), Art(4, rep("#", 16)));
}
