/*
 * Checks quarter-turn bitmap drawing against a slow reference that works out each target pixel on
 * its own. The larger tests snapshot the target, run the turn through the reference on that
 * snapshot, draw into the real bitmap, and compare pixels and returned rectangles. Small
 * hand-drawn images pin down what the codes 0 to 3 mean. Rectangles are half-open, so right and
 * bottom lie one past the last pixel, and a draw that touches nothing must return all zeros.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "bitmap_fixture.h"
#include "blit_reference.h"
#include "gfx/rotate.h"
#include "platform_double.h"

using blitref::Owned;
using qvtest::Art;
using qvtest::bitmapFromArt;
using qvtest::filledBitmap;

namespace {

// Compares the four edges exactly, so two empty rectangles with different edges count as
// different.
bool sameRect(LCDRect a, LCDRect b)
{
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}

// Prints left, right, top, bottom, the order the LCDRect initializers in the tests use, so a
// failure message can be set beside the expected value.
std::string rectText(LCDRect r)
{
    return "{" + std::to_string(r.left) + "," + std::to_string(r.right) + "," + std::to_string(r.top) + "," +
           std::to_string(r.bottom) + "}";
}

// The quarter-turn rule, pixel by pixel.
LCDRect modelRotated(blitref::Image& t, const LCDBitmap* stencil, const LCDBitmap* b, int x, int y, int mode,
                     int code, LCDRect clip)
{
    blitref::Image src = blitref::snapshot(b);
    // A quarter turn swaps the sides: the block on the target is H wide and W tall.
    const int W = b->width, H = b->height;
    // The bit of value 2 reverses the source rows along x, so the bottom padding comes first
    // instead of the top; the bit of value 1 chooses between left and right padding along y. The
    // sums are 64-bit because x or y may be INT_MAX, where adding padding would overflow an int.
    long long px = static_cast<long long>(x) + ((code & 2) ? b->bottompad : b->toppad);
    long long py = static_cast<long long>(y) + ((code & 1) ? b->leftpad : b->rightpad);
    // After clipping, the loop bounds lie within clip and within the block, which keeps the
    // narrowing casts below exact.
    long long l = std::max<long long>(px, clip.left), r = std::min<long long>(px + H, clip.right);
    long long tp = std::max<long long>(py, clip.top), bt = std::min<long long>(py + W, clip.bottom);
    // Leaves before touching t, so an empty draw must also leave the target's pixels as they were.
    if (l >= r || tp >= bt) return LCDRect{0, 0, 0, 0};
    for (long long ty = tp; ty < bt; ++ty)
        for (long long tx = l; tx < r; ++tx) {
            int i = static_cast<int>(tx - px), j = static_cast<int>(ty - py);
            // i and j count from the block's left and top edges. With W = 2 and H = 3, the block's
            // top left pixel takes column 1, row 0 for code 0, and column 0, row 2 for code 3.
            int col = (code & 1) ? j : W - 1 - j;
            int row = (code & 2) ? H - 1 - i : i;
            // The inverted flag is read from b at call time, so a test has to set it before
            // calling the model.
            blitref::plot(t, stencil, src, (b->flags & kBitmapInverted) != 0, col, row, static_cast<int>(tx),
                          static_cast<int>(ty), mode);
        }
    return LCDRect{static_cast<int32_t>(l), static_cast<int32_t>(r), static_cast<int32_t>(tp),
                   static_cast<int32_t>(bt)};
}

class RotateTest : public ::testing::Test {
protected:
    void SetUp() override { qvtest::resetPlatform(); }
};

}  // namespace

// The 2 by 3 image is lopsided enough that each of the four codes gives a different result, so no
// two can be confused.
TEST_F(RotateTest, CodesTurnAndMirror)
{
    // W = 2, H = 3.
    auto source = bitmapFromArt({"#.", "..", "##"});
    // Entry n must describe code n, since the loop over the calls below uses the code as an index
    // into this array.
    struct Case {
        int code;
        Art expected;
    } cases[] = {
        {0, {"..#", "#.#"}},  // top row: the right column read top to bottom
        {1, {"#.#", "..#"}},  // code 0 mirrored top to bottom
        {2, {"#..", "#.#"}},  // code 3 mirrored top to bottom
        {3, {"#.#", "#.."}},  // top row: the left column read bottom to top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto target = filledBitmap(3, 2, '.');
        LCDRect r = LCDBitmap_drawRotated90(target.get(), nullptr, source.get(), 0, 0, kDrawModeCopy,
                                            static_cast<LCDFlip>(c.code), LCDRect{0, 3, 0, 2});
        EXPECT_PRED2(sameRect, r, (LCDRect{0, 3, 0, 2})) << rectText(r);
        EXPECT_BITMAP(target.get(), c.expected);
        EXPECT_TRUE(target->flags & kBitmapChanged);
    }
    // The left and right calls choose the codes from their flipped flag.
    struct Call {
        // Unflipped, left means code 0 and right code 3; flipped gives 1 and 2. The value 7 checks
        // that a flag other than 1 also counts as set.
        bool right;
        int flipped;
        int code;
    } calls[] = {{false, 0, 0}, {false, 1, 1}, {true, 0, 3}, {true, 7, 2}};
    for (const Call& c : calls) {
        auto target = filledBitmap(3, 2, '.');
        if (c.right)
            LCDBitmap_drawRotatedRight(target.get(), nullptr, source.get(), 0, 0, kDrawModeCopy, c.flipped,
                                       LCDRect{0, 3, 0, 2});
        else
            LCDBitmap_drawRotatedLeft(target.get(), nullptr, source.get(), 0, 0, kDrawModeCopy, c.flipped,
                                      LCDRect{0, 3, 0, 2});
        EXPECT_BITMAP(target.get(), cases[c.code].expected);
    }
}

TEST_F(RotateTest, PaddingTurnsWithTheImage)
{
    // Top padding 2 and bottom 5 become the columns left of the block; right
    // padding 1 and left padding 8 the rows above it.
    Owned source(blitref::padded({"#"}, 8, 2, 1, 5));
    // With x = 10 and y = 3, code 0 starts at 10 + 2 = 12 and 3 + 1 = 4. Code 1 uses the left
    // padding, 3 + 8 = 11, code 2 the bottom padding, 10 + 5 = 15, and code 3 both. The rectangle
    // covers the one pixel, not the padding around it.
    struct Case {
        int code;
        LCDRect rect;
    } cases[] = {
        {0, {12, 13, 4, 5}},
        {1, {12, 13, 11, 12}},
        {2, {15, 16, 4, 5}},
        {3, {15, 16, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto target = filledBitmap(20, 20, '.');
        LCDRect r = LCDBitmap_drawRotated90(target.get(), nullptr, source.get(), 10, 3, kDrawModeCopy,
                                            static_cast<LCDFlip>(c.code), LCDRect{0, 20, 0, 20});
        EXPECT_PRED2(sameRect, r, c.rect) << rectText(r);
        EXPECT_EQ(qvtest::storedPixel(target.get(), c.rect.left, c.rect.top), 0);
    }
    auto target = filledBitmap(20, 20, '.');
    // The clip ends at column 12, exactly where the block begins. The padding columns 10 and 11
    // are inside it, but padding draws nothing, so neither the rectangle nor the changed flag may
    // report a draw.
    LCDRect r = LCDBitmap_drawRotated90(target.get(), nullptr, source.get(), 10, 3, kDrawModeCopy, kImageUnflipped,
                                        LCDRect{0, 12, 0, 20});
    EXPECT_PRED2(sameRect, r, (LCDRect{0, 0, 0, 0})) << rectText(r);
    EXPECT_FALSE(target->flags & kBitmapChanged);
}

// A full-screen image turned onto the screen: the block transposition and
// the general path (forced by a pass-everything stencil or XOR) agree with
// the per-pixel rule.
TEST_F(RotateTest, WholeFrameTurnMatchesTheGeneralRule)
{
    blitref::Random rnd(5);
    Owned passAll(emptyLCDBitmap(8, 8, 0));
    // Inverting the empty bitmap is what makes it pass everything, so the stencilled draw must
    // give the same image as the plain one.
    passAll->flags |= kBitmapInverted;
    // The whole-frame calls cover just these two codes: left is 0 and right is 3.
    for (int code : {0, 3})
        for (int variant = 0; variant < 4; ++variant) {
            bool inverted = variant & 1, targetMask = variant & 2;
            SCOPED_TRACE("code " + std::to_string(code) + " variant " + std::to_string(variant));
            // 240 by 400 turns into exactly the 400 by 240 of the frame, so no clipping is
            // involved.
            Owned source(rnd.bitmap(240, 400, 0, false, 0, 0, 0, 0));
            if (inverted) source->flags |= kBitmapInverted;
            Owned frame(rnd.bitmap(400, 240, 2, targetMask, 0, 0, 0, 0));
            // Both copies are taken before the first draw, because the XOR result depends on the
            // old target pixels.
            Owned general(LCDBitmap_copy(frame.get()));
            Owned xored(LCDBitmap_copy(frame.get()));
            blitref::Image want = blitref::snapshot(frame.get());
            blitref::Image wantXor = want;
            const LCDRect screen{0, 400, 0, 240};
            modelRotated(want, nullptr, source.get(), 0, 0, kDrawModeCopy, code, screen);
            modelRotated(wantXor, nullptr, source.get(), 0, 0, kDrawModeXOR, code, screen);

            LCDRect r = code == 0 ? LCDBitmap_drawRotatedLeftFrame(frame.get(), source.get())
                                  : LCDBitmap_drawRotatedRightFrame(frame.get(), source.get());
            EXPECT_PRED2(sameRect, r, screen) << rectText(r);
            EXPECT_TRUE(frame->flags & kBitmapChanged);
            EXPECT_TRUE(blitref::sameImage(frame.get(), want));

            LCDBitmap_drawRotated90(general.get(), passAll.get(), source.get(), 0, 0, kDrawModeCopy,
                                    static_cast<LCDFlip>(code), screen);
            EXPECT_TRUE(blitref::sameImage(general.get(), want));
            LCDBitmap_drawRotated90(xored.get(), nullptr, source.get(), 0, 0, kDrawModeXOR,
                                    static_cast<LCDFlip>(code), screen);
            EXPECT_TRUE(blitref::sameImage(xored.get(), wantXor));
        }
}

TEST_F(RotateTest, WholeFrameCallWithOtherSizesStaysInside)
{
    blitref::Random rnd(11);
    Owned source(rnd.bitmap(30, 50, 0, true, 0, 0, 0, 0));
    Owned frame(rnd.bitmap(40, 24, 0, false, 0, 0, 0, 0));
    blitref::Image want = blitref::snapshot(frame.get());
    // The 30 by 50 source turns into a block 50 wide and 30 tall, larger than the 40 by 24 frame
    // both ways, so the expected rectangle is the whole frame.
    LCDRect wantRect = modelRotated(want, nullptr, source.get(), 0, 0, kDrawModeCopy, 3, LCDRect{0, 40, 0, 24});
    LCDRect r = LCDBitmap_drawRotatedRightFrame(frame.get(), source.get());
    EXPECT_PRED2(sameRect, r, wantRect) << rectText(r);
    EXPECT_TRUE(blitref::sameImage(frame.get(), want));
}

TEST_F(RotateTest, RandomTurnsMatchThePerPixelModel)
{
    // The seed is fixed, but all iterations share one generator, so reaching a failing one again
    // means running those before it too.
    blitref::Random rnd(424242);
    for (int iter = 0; iter < 3000; ++iter) {
        int tw = rnd.range(1, 130), th = rnd.range(1, 40);
        // A width or height of 0 is allowed; the model then finds an empty range and returns
        // zeros.
        int w = rnd.range(0, 40), h = rnd.range(0, 90);
        bool pad = rnd.chance(50);
        Owned source(rnd.bitmap(w, h, rnd.range(0, 3), rnd.chance(50), pad ? rnd.range(0, 9) : 0,
                                pad ? rnd.range(0, 9) : 0, pad ? rnd.range(0, 9) : 0, pad ? rnd.range(0, 9) : 0));
        if (rnd.chance(30)) source->flags |= kBitmapInverted;
        Owned target(rnd.bitmap(tw, th, rnd.range(0, 3), rnd.chance(30), 0, 0, 0, 0));
        LCDBitmap* stencilBitmap = nullptr;
        if (rnd.chance(40)) {
            stencilBitmap = rnd.bitmap(rnd.range(0, 100), rnd.range(0, 10), rnd.range(0, 2), false, 0, 0, 0, 0);
            if (rnd.chance(50)) stencilBitmap->flags |= kBitmapTiledStencil;
            if (rnd.chance(30)) stencilBitmap->flags |= kBitmapInverted;
        }
        Owned stencil(stencilBitmap);
        int mode = rnd.range(0, 8), code = rnd.range(0, 3);
        // The clip never leaves the target but may be empty, and the line after next but one
        // widens it to the full target in some iterations.
        LCDRect clip{rnd.range(0, tw), 0, rnd.range(0, th), 0};
        clip.right = rnd.range(clip.left, tw);
        clip.bottom = rnd.range(clip.top, th);
        if (rnd.chance(30)) clip = LCDRect{0, tw, 0, th};
        // The turned block is h wide and w tall, hence h in the x range and w in the y range. At
        // the low end, even 9 pixels of padding leave its right edge at -h - 20 + 9 + h = -11,
        // wholly outside.
        int x = rnd.range(-h - 20, tw + 5), y = rnd.range(-w - 20, th + 5);

        blitref::Image want = blitref::snapshot(target.get());
        LCDRect wantRect = modelRotated(want, stencil.get(), source.get(), x, y, mode, code, clip);
        LCDRect got = LCDBitmap_drawRotated90(target.get(), stencil.get(), source.get(), x, y,
                                              static_cast<LCDDrawMode>(mode), static_cast<LCDFlip>(code), clip);
        SCOPED_TRACE("iteration " + std::to_string(iter));
        ASSERT_PRED2(sameRect, got, wantRect) << rectText(got);
        // The flag follows the rectangle, not the pixels: it must be set even if the stencil or
        // mode left the covered pixels as they were.
        ASSERT_EQ((target->flags & kBitmapChanged) != 0, !LCDRect_isEmpty(wantRect));
        ASSERT_TRUE(blitref::sameImage(target.get(), want));
    }
}

TEST_F(RotateTest, ColumnReadersSetBitsAcrossWords)
{
    // One column of 40 rows, rows 0, 1 and 39 set, in bit 0x20 of each byte.
    uint8_t column[40 * 3] = {};
    // The row stride is 3 bytes, so row r is read from column[r * 3].
    for (int r : {0, 1, 39}) column[r * 3] = 0x20;
    column[5 * 3] = 0xDF;  // other bits of a row are not read
    uint32_t row[3] = {0, 0, 0};
    // Bits count from the most significant end of each word. Row r goes to bit 30 + r, so the run
    // starts two bits before the end of word 0.
    _copyBitmapColumn(row, 30, column, 3, 0x20, 40);
    EXPECT_EQ(row[0], 0x3u);          // bits 30 and 31
    EXPECT_EQ(row[1], 0x0u);
    // Bit 69 is bit 5 of word 2, and 0x80000000 >> 5 is 0x04000000.
    EXPECT_EQ(row[2], 0x04000000u);   // bit 30 + 39 = 69
    uint32_t flipped[3] = {0, 0, 0};
    _copyBitmapColumn_flipped(flipped, 30, column, 3, 0x20, 40);
    EXPECT_EQ(flipped[0], 0x2u);         // row 39 first
    EXPECT_EQ(flipped[1], 0x0u);
    // Reversed, row r goes to bit 30 + 39 - r: row 1 to 68 and row 0 to 69, which gives 0x08000000
    // and 0x04000000.
    EXPECT_EQ(flipped[2], 0x0C000000u);  // rows 1 and 0 last
}

TEST_F(RotateTest, PositionsNearTheIntegerLimitsDoNotWrap)
{
    // The huge padding is added to a position already at the limit: INT_MAX + 0xFFFF does not fit
    // in an int, and a wrapped sum could change which side of the target the block is on.
    Owned source(blitref::padded({"##"}, 0xFFF8, 0xFFFF, 0xFFFF, 0xFFFF));
    auto target = filledBitmap(8, 8, '.');
    for (int code = 0; code < 4; ++code)
        for (int v : {INT_MAX, INT_MIN}) {
            LCDRect r = LCDBitmap_drawRotated90(target.get(), nullptr, source.get(), v, v, kDrawModeCopy,
                                                static_cast<LCDFlip>(code), LCDRect{0, 8, 0, 8});
            EXPECT_PRED2(sameRect, r, (LCDRect{0, 0, 0, 0})) << rectText(r);
        }
    EXPECT_FALSE(target->flags & kBitmapChanged);
}
