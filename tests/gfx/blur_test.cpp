/*
 * Checks box blur, fade and blend on small one-bit bitmaps, from the row filter and the window
 * reader up to the calls that return a new bitmap. Expected values are either worked out by hand
 * in the tests or are the source itself, compared bit by bit through the stored pixels and mask.
 * Every test runs in a fixture that resets the platform double and sets qvxversion to 20800,
 * because the treatment of inverted sources depends on that global. The last two tests feed
 * refused and extreme arguments, where the outcome checked is mostly null or not null.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "bitmap_fixture.h"
#include "blit_reference.h"
#include "system/quorvane.h"
#include "gfx/blur.h"
#include "platform_double.h"

using qvtest::Art;
using qvtest::bitmapFromArt;
using qvtest::filledBitmap;

namespace {

// Results are owned through this deleter. unique_ptr does not call it for null, so a refused call
// can be put in an Owned as well.
struct FreeBitmap {
    void operator()(LCDBitmap* b) const { freeLCDBitmap(b); }
};
using Owned = std::unique_ptr<LCDBitmap, FreeBitmap>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class BlurTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        // The version is a global that one test lowers to 20099, so it is put back in TearDown,
        // which also runs after a failed ASSERT has left the test body early.
        saved_ = qvxversion;
        qvxversion = 20800;
    }
    void TearDown() override { qvxversion = saved_; }

private:
    int32_t saved_ = 0;
};

// Pixels and mask as the bitmap shows them (inverted flag applied), stored
// area only.
bool sameShown(const LCDBitmap* a, const LCDBitmap* b)
{
    // The sizes must agree before the loops index both bitmaps with the same x and y. Paddings are
    // not compared, so a test that cares about them checks them itself.
    if (a->width != b->width || a->height != b->height) return false;
    // The flag is folded in by exclusive or: a stored 0 in an inverted bitmap equals a stored 1 in
    // a plain one. The mask is compared as stored, since inversion does not touch it.
    const int ia = (a->flags & kBitmapInverted) ? 1 : 0, ib = (b->flags & kBitmapInverted) ? 1 : 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            if ((qvtest::storedPixel(a, x, y) ^ ia) != (qvtest::storedPixel(b, x, y) ^ ib) ||
                qvtest::storedMask(a, x, y) != qvtest::storedMask(b, x, y))
                return false;
    return true;
}

// Counts opaque pixels in the stored area, so a dithered opacity can be checked as a number
// without fixing the pattern.
int maskCount(const LCDBitmap* b)
{
    int n = 0;
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x) n += qvtest::storedMask(b, x, y);
    return n;
}

}  // namespace

TEST_F(BlurTest, BoxFilterAndTransposedWrite)
{
    // out[x] = floor(sum of v[x - r .. x + r] / (2r + 1)), fill outside.
    const uint8_t row[4] = {0, 255, 0, 0};
    uint8_t out[4];
    // With radius 1 the window is three wide and the 255 at index 1 falls in the windows of 0, 1
    // and 2, giving 255 / 3 = 85 each; index 3 sees none of it. With fill 255 both ends gain 85
    // from the one position outside, so index 0 becomes 170.
    blur1d(row, out, 4, 1, 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{85, 85, 85, 0}));
    blur1d(row, out, 4, 1, 1, 255);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{170, 85, 85, 85}));
    // The window of index 0 runs from -6 to 6, and only 0 to 3 lie in the row: (255 + 270) / 13 =
    // 40 after the floor.
    blur1d(row, out, 4, 1, 6, 30);  // a radius wider than the row
    EXPECT_EQ(out[0], (255 + 30 * 9) / 13);  // 13 positions, 9 of them outside

    const uint8_t src[6] = {10, 20, 30, 40, 50, 60};  // 3 x 2
    uint8_t dst[6];
    // Radius 0 leaves the values alone and so shows the layout by itself: source row y becomes
    // output column y, and the 3 x 2 input comes out 2 wide and 3 high. A second call on such an
    // output therefore filters the other direction and turns the image upright again.
    blur1d(src, dst, 3, 2, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{10, 40, 20, 50, 30, 60}));
}

TEST_F(BlurTest, PrepareReadsAWindowAroundTheRows)
{
    auto b = bitmapFromArt({".#.", "#.."});
    uint8_t out[5 * 4];
    // The ranges are half open: columns -1 to 3 and rows -1 to 2 make the 5 x 4 bytes of out.
    // White reads as 200, black as 100 and anything outside the bitmap as 7, so the first art row
    // becomes 7, 200, 100, 200, 7.
    _prepareBlur(LCDBitmap_rows(b.get()), b->rowbytes, 3, 2, BlurRange{-1, 4}, BlurRange{-1, 3}, 7, 200, 100, out);
    const uint8_t want[20] = {7, 7, 7, 7, 7, 7, 200, 100, 200, 7, 7, 100, 200, 200, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(memcmp(out, want, 20), 0);
}

TEST_F(BlurTest, WhiteImageBlursToWhiteWithAWhiteEdge)
{
    auto src = filledBitmap(16, 16, '.');
    // The clip is given as left, right, top, bottom and is exactly the 16 x 16 source grown by the
    // radius, so nothing is cut and no padding is left. A white edge fill keeps every average at
    // 255; a black one would darken the border, as in the next test.
    Owned out(LCDBitmap_boxBlur(src.get(), 2, 1, kDitherTypeBayer4x4, 0, 0, 1.0f, LCDRect{-2, 18, -2, 18}));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(out->width, 20);
    EXPECT_EQ(out->height, 20);
    EXPECT_EQ(out->leftpad + out->rightpad + out->toppad + out->bottompad, 0);
    EXPECT_FALSE(out->flags & kBitmapHasMask);
    EXPECT_BITMAP(out.get(), Art(20, std::string(20, '.')));
}

TEST_F(BlurTest, BlackFirstPixelDarkensTheBorder)
{
    // The edge fill is black: a column of the working area two pixels
    // outside sees one white pixel of five (51), one outside two (102), the
    // first source column three (153).
    Art art(16, std::string(16, '.'));
    art[0][0] = '#';
    auto src = bitmapFromArt(art);
    Owned out(LCDBitmap_boxBlur(src.get(), 2, 1, kDitherTypeNone, 0, 0, 1.0f, LCDRect{-2, 18, -2, 18}));
    ASSERT_NE(out.get(), nullptr);
    Art got = qvtest::bitmapToArt(out.get());
    // Output row 10 is source row 8, far enough from the top and bottom for its vertical window to
    // hold source rows only. The horizontal sums decide alone: 51 and 102 come out black, 153
    // white.
    EXPECT_EQ(got[10], "##" + std::string(16, '.') + "##");
    // The outermost rows have one source row in a vertical window of five, so they reach at most
    // 255 / 5 = 51 and stay black along their whole length.
    EXPECT_EQ(got[0], std::string(20, '#'));
    EXPECT_EQ(got[19], std::string(20, '#'));
    // The first source row: horizontally 0, 51, 102, 153, 204 from x = -2,
    // then vertically with two black rows above: 20, 51, 81, 112, 142.
    EXPECT_EQ(got[2].substr(0, 5), "####.");
}

TEST_F(BlurTest, RadiusZeroReproducesTheSource)
{
    blitref::Random rnd(21);
    for (int type = 0; type <= 10; ++type) {
        SCOPED_TRACE(type);
        // Even types get a mask and multiples of three are inverted, so types 0 and 6 cover both
        // at once and types 3 and 9 cover inversion without a mask.
        Owned src(rnd.bitmap(21, 7, 1, type % 2 == 0, 8, 2, 3, 1));
        if (type % 3 == 0) src->flags |= kBitmapInverted;
        // The clip takes in the paddings too. The result is framed by the clip, so the source's
        // own paddings must come back from it.
        const LCDRect full{0, LCDBitmap_fullWidth(src.get()), 0, LCDBitmap_fullHeight(src.get())};
        Owned out(LCDBitmap_boxBlur(src.get(), 0, 0, static_cast<LCDDitherType>(type), 0, 0, 1.0f, full));
        ASSERT_NE(out.get(), nullptr);
        EXPECT_EQ(out->leftpad, 8);
        EXPECT_EQ(out->toppad, 2);
        EXPECT_EQ(out->rightpad, 3);
        EXPECT_EQ(out->bottompad, 1);
        EXPECT_TRUE(sameShown(out.get(), src.get()));
        // The inversion is worked into the pixels. If the flag were carried over as well, the
        // image would show inverted twice.
        EXPECT_FALSE(out->flags & kBitmapInverted);
    }
}

TEST_F(BlurTest, InvertedSourcesBefore20100KeepTheirStoredPixels)
{
    auto src = bitmapFromArt({".#..", "##.#"});
    src->flags |= kBitmapInverted;
    const LCDRect full{0, 4, 0, 2};
    qvxversion = 20099;
    // At 20099 the flag is ignored and the art comes back as stored. From 20100 it is applied,
    // which turns .#.. into #.## in the second half.
    Owned old(LCDBitmap_fadeImage(src.get(), kDitherTypeNone, 0, 0, 1.0f));
    EXPECT_BITMAP(old.get(), {".#..", "##.#"});
    qvxversion = 20100;
    Owned now(LCDBitmap_boxBlur(src.get(), 0, 0, kDitherTypeNone, 0, 0, 1.0f, full));
    EXPECT_BITMAP(now.get(), {"#.##", "..#."});
}

TEST_F(BlurTest, OpacityZeroGivesATransparentBlackArea)
{
    auto src = filledBitmap(6, 4, '.');
    Owned out(LCDBitmap_boxBlur(src.get(), 1, 3, kDitherTypeBayer8x8, 0, 0, 0.0f, LCDRect{-1, 7, 0, 4}));
    ASSERT_NE(out.get(), nullptr);
    // Radius 1 grows the 6 x 4 source to columns -1 to 7 and rows -1 to 5; the clip then takes the
    // rows back to 0 to 4.
    EXPECT_EQ(out->width, 8);
    EXPECT_EQ(out->height, 4);
    ASSERT_TRUE(out->flags & kBitmapHasMask);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(LCDBitmap_rows(out.get())[i], 0);
        EXPECT_EQ(LCDBitmap_maskRows(out.get())[i], 0);
    }
}

TEST_F(BlurTest, ClipFramesTheResult)
{
    // The working area grows by the radius, the result is cut to the clip,
    // and the paddings put it back in the clip's frame.
    auto src = filledBitmap(10, 6, '.');
    // The blurred area spans columns -3 to 13 and rows -3 to 9 before the cut. Size and paddings
    // together always give the clip again: 5 + 15 + 0 = 20 wide and 0 + 7 + 21 = 28 high.
    Owned out(LCDBitmap_boxBlur(src.get(), 3, 1, kDitherTypeNone, 0, 0, 1.0f, LCDRect{-8, 12, 2, 30}));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(out->width, 15);   // -3 .. 12
    EXPECT_EQ(out->height, 7);   // 2 .. 9
    EXPECT_EQ(out->leftpad, 5);  // -3 - -8
    EXPECT_EQ(out->rightpad, 0);
    EXPECT_EQ(out->toppad, 0);
    EXPECT_EQ(out->bottompad, 21);
    // Outside the source altogether: an empty result framed by the clip.
    Owned none(LCDBitmap_boxBlur(src.get(), 3, 1, kDitherTypeNone, 0, 0, 1.0f, LCDRect{20, 30, 0, 5}));
    ASSERT_NE(none.get(), nullptr);
    EXPECT_EQ(none->width, 0);
    EXPECT_EQ(LCDBitmap_fullWidth(none.get()), 10);
    EXPECT_EQ(LCDBitmap_fullHeight(none.get()), 5);
}

TEST_F(BlurTest, FadeKeepsPixelsAndDithersTheOpacity)
{
    blitref::Random rnd(4);
    Owned src(rnd.bitmap(16, 8, 0, false, 0, 0, 0, 0));
    Owned half(LCDBitmap_fadeImage(src.get(), kDitherTypeBayer2x2, 0, 0, 0.5f));
    ASSERT_NE(half.get(), nullptr);
    ASSERT_TRUE(half->flags & kBitmapHasMask);
    // Half opacity passes two of the four thresholds in each 2 x 2 block, so 64 of the 128 pixels
    // are opaque. The pixel comparison below covers the transparent ones too: fading writes to the
    // mask alone.
    EXPECT_EQ(maskCount(half.get()), 64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(qvtest::storedPixel(half.get(), x, y), qvtest::storedPixel(src.get(), x, y));
    // The fade's mask is combined with the source's.
    Owned masked(rnd.bitmap(16, 8, 0, true, 0, 0, 0, 0));
    Owned f(LCDBitmap_fadeImage(masked.get(), kDitherTypeBayer2x2, 0, 0, 0.5f));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            if (!qvtest::storedMask(masked.get(), x, y)) {
                EXPECT_EQ(qvtest::storedMask(f.get(), x, y), 0);
            }
    // Opacity 1 without a source mask: no mask; error diffusion keeps pixels too.
    Owned full(LCDBitmap_fadeImage(src.get(), kDitherTypeAtkinson, 0, 0, 1.0f));
    EXPECT_FALSE(full->flags & kBitmapHasMask);
    EXPECT_TRUE(sameShown(full.get(), src.get()));
    // Opacity outside 0..1 is held to it; not a number counts as 1.
    Owned over(LCDBitmap_fadeImage(src.get(), kDitherTypeBayer2x2, 0, 0, 7.0f));
    Owned nan(LCDBitmap_fadeImage(src.get(), kDitherTypeBayer2x2, 0, 0, kNaN));
    EXPECT_TRUE(sameShown(over.get(), src.get()));
    EXPECT_TRUE(sameShown(nan.get(), src.get()));
}

TEST_F(BlurTest, BlendWeights)
{
    blitref::Random rnd(9);
    Owned a(rnd.bitmap(13, 5, 0, false, 0, 0, 0, 0)), b(rnd.bitmap(13, 5, 0, false, 0, 0, 0, 0));
    for (int type : {0, 6, 8}) {
        Owned one(LCDBitmap_blendImages(a.get(), b.get(), static_cast<LCDDitherType>(type), 0, 0, 1.0f));
        Owned zero(LCDBitmap_blendImages(a.get(), b.get(), static_cast<LCDDitherType>(type), 0, 0, 0.0f));
        ASSERT_NE(one.get(), nullptr);
        // Both images have the same size, so the whole canvas is covered and the opacity stays
        // full at every weight.
        EXPECT_FALSE(one->flags & kBitmapHasMask);
        EXPECT_TRUE(sameShown(one.get(), a.get())) << type;
        EXPECT_TRUE(sameShown(zero.get(), b.get())) << type;
    }
    // Half of white and black is grey 127: Bayer 2 x 2 (50, 204 / 152, 102)
    // sets two of four.
    auto white = filledBitmap(8, 8, '.'), black = filledBitmap(8, 8, '#');
    // Grey 127 is above 50 but not 204 in the first row, and above 102 but not 152 in the second,
    // which gives the checkerboard.
    Owned mid(LCDBitmap_blendImages(white.get(), black.get(), kDitherTypeBayer2x2, 0, 0, 0.5f));
    EXPECT_BITMAP(mid.get(), {".#.#.#.#", "#.#.#.#.", ".#.#.#.#", "#.#.#.#.", ".#.#.#.#", "#.#.#.#.", ".#.#.#.#",
                              "#.#.#.#."});
}

TEST_F(BlurTest, BlendCentresTheSmallerImage)
{
    // The 10 x 10 lands at (5, 5) of the 20 x 20; at weight 0.5 only the
    // overlap sums to an opacity above the threshold.
    auto small = filledBitmap(10, 10, '.'), big = filledBitmap(20, 20, '#');
    // Outside the overlap only the big image adds its half, and that does not pass the threshold;
    // inside, the two halves make full opacity.
    Owned out(LCDBitmap_blendImages(small.get(), big.get(), kDitherTypeNone, 0, 0, 0.5f));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(out->width, 20);
    ASSERT_TRUE(out->flags & kBitmapHasMask);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(qvtest::storedMask(out.get(), x, y), x >= 5 && x < 15 && y >= 5 && y < 15) << x << "," << y;
    // With full weight on the small one its pixels show, opaque.
    Owned w1(LCDBitmap_blendImages(small.get(), big.get(), kDitherTypeNone, 0, 0, 1.0f));
    EXPECT_EQ(qvtest::storedPixel(w1.get(), 5, 5), 1);
    EXPECT_EQ(qvtest::storedMask(w1.get(), 5, 5), 1);
    EXPECT_EQ(qvtest::storedMask(w1.get(), 4, 5), 0);
    // Error diffusion over uncovered canvas stays in range: black, transparent.
    Owned fs(LCDBitmap_blendImages(small.get(), big.get(), kDitherTypeFloydSteinberg, 0, 0, 1.0f));
    EXPECT_EQ(qvtest::storedMask(fs.get(), 0, 0), 0);
    EXPECT_EQ(qvtest::storedMask(fs.get(), 9, 9), 1);
    EXPECT_EQ(qvtest::storedPixel(fs.get(), 9, 9), 1);
}

TEST_F(BlurTest, BadArgumentsAreRefusedOrBounded)
{
    EXPECT_EQ(LCDBitmap_boxBlur(nullptr, 1, 1, kDitherTypeNone, 0, 0, 1.0f, LCDRect{0, 4, 0, 4}), nullptr);
    EXPECT_EQ(LCDBitmap_fadeImage(nullptr, kDitherTypeNone, 0, 0, 1.0f), nullptr);
    auto src = filledBitmap(4, 4, '.');
    EXPECT_EQ(LCDBitmap_blendImages(src.get(), nullptr, kDitherTypeNone, 0, 0, 1.0f), nullptr);
    const auto& checks = qvtest::nullChecks();
    // The reports come in the order of the calls above. The first three name the bitmap getters
    // that met the null, not the blur or the fade. The size is asserted first because the lines
    // below index the list.
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0].function, "LCDBitmap_drawnRectAtPoint");
    EXPECT_EQ(checks[1].function, "LCDBitmap_getWidth");
    EXPECT_EQ(checks[2].function, "LCDBitmap_getHeight");
    EXPECT_EQ(checks[3].argument, "bitmap2");
    for (const auto& c : checks)
        if (c.function != "LCDBitmap_blendImages") {
            EXPECT_EQ(c.argument, "bitmap");
        }

    // A negative radius blurs nothing.
    EXPECT_EQ(LCDBitmap_boxBlur(src.get(), -1, 1, kDitherTypeNone, 0, 0, 1.0f, LCDRect{0, 4, 0, 4}), nullptr);
    // The pass count is bounded: a huge count is the bounded count.
    Art art{"#...", ".#..", "..#.", "...."};
    auto pattern = bitmapFromArt(art);
    // The pattern is uneven so that a different number of passes could show in the result; a plain
    // white source would look the same after any count.
    Owned many(LCDBitmap_boxBlur(pattern.get(), 1, INT_MAX, kDitherTypeNone, 100, 0, 1.0f, LCDRect{-2, 6, -2, 6}));
    Owned bound(LCDBitmap_boxBlur(pattern.get(), 1, kBlurMaxPasses, kDitherTypeNone, 100, 0, 1.0f,
                                  LCDRect{-2, 6, -2, 6}));
    ASSERT_NE(many.get(), nullptr);
    EXPECT_TRUE(sameShown(many.get(), bound.get()));
    // A radius that needs a gigantic working area fails instead of exhausting the host.
    EXPECT_EQ(LCDBitmap_boxBlur(src.get(), 1 << 20, 1, kDitherTypeNone, 0, 0, 1.0f, LCDRect{INT_MIN, INT_MAX, 0, 4}),
              nullptr);
}

TEST_F(BlurTest, HostileSizesAndFloatsCrashNothing)
{
    std::mt19937 rng(77);
    // Draws a number from 0 to n - 1. The fixed seed keeps the run repeatable.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int sides[] = {0, 1, 3, 17, 65535};
    const float floats[] = {kNaN, kInf, -kInf, -1.0f, 0.0f, 1e-30f, 0.3f, 0.5f, 1.0f, 2.0f, 3e38f};
    const int radii[] = {-7, -1, 0, 1, 2, 5, 40, INT_MAX, INT_MIN};
    const int passes[] = {INT_MIN, -1, 0, 1, 2, 3, INT_MAX};
    const int phases[] = {INT_MIN, -1, 0, 3, 255, INT_MAX};
    for (int iter = 0; iter < 150; ++iter) {
        // The height is drawn from the first four sides only, so at most one side is 65535 and the
        // bitmap stays small in memory; the swap lets either side be the long one.
        int w = sides[pick(5)], h = sides[pick(4)];
        if (pick(2)) std::swap(w, h);
        // The random paddings matter for the blend at the end, as they can push a full side of
        // 65535 past the limit.
        Owned a(newLCDBitmapWithPadding(nullptr, nullptr, w, h, 0, 8 * pick(2), pick(3), pick(3), pick(3)));
        ASSERT_NE(a.get(), nullptr);
        if (pick(2)) LCDBitmap_addMask(a.get(), nullptr, 1);
        if (pick(3) == 0) a->flags |= kBitmapInverted;
        memset(LCDBitmap_rows(a.get()), pick(2) ? 0xC3 : 0x3C, size_t{a->rowbytes} * a->height);
        // Gives -1 to 12, so values outside the 0 to 10 used above are tried as well.
        const LCDDitherType type = static_cast<LCDDitherType>(pick(14) - 1);
        const int xp = phases[pick(6)], yp = phases[pick(6)];
        // A big source blurs with small radii and a screen-sized clip.
        const bool big = std::max(w, h) > 100;
        const int radius = big ? pick(4) - 1 : radii[pick(9)];
        const int cl = pick(40) - 20, ct = pick(40) - 20;
        // Either side of the clip may be 0, an empty clip.
        LCDRect clip{cl, cl + pick(450), ct, ct + pick(250)};
        // The width of this clip does not fit in an int, so it tries the clip arithmetic at its
        // limits.
        if (!big && pick(4) == 0) clip = LCDRect{INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1};
        Owned blurred(LCDBitmap_boxBlur(a.get(), radius, big ? pick(3) : passes[pick(7)], type, xp, yp,
                                        floats[pick(11)], clip));
        // Only a negative radius has a fixed outcome here. A huge one may be refused for its size,
        // so the other cases just have to return.
        if (radius < 0) {
            EXPECT_EQ(blurred.get(), nullptr);
        }
        Owned faded(LCDBitmap_fadeImage(a.get(), type, xp, yp, floats[pick(11)]));
        Owned b(emptyLCDBitmap(sides[pick(4)], sides[pick(4)], pick(2)));
        Owned blended(LCDBitmap_blendImages(a.get(), b.get(), type, xp, yp, floats[pick(11)]));
        // Only a canvas side above 65535 refuses the blend.
        const bool fits = LCDBitmap_fullWidth(a.get()) <= 0xFFFF && LCDBitmap_fullHeight(a.get()) <= 0xFFFF;
        EXPECT_EQ(blended.get() != nullptr, fits);
    }
}
