/*
 * Checks scaled, rotated and sampled bitmap drawing, and the calls that return a new scaled or
 * rotated image, mostly by comparing with a second way to get the same pixels: the plain blitter,
 * a picture in text or a size worked by hand. The fixture pins qvxversion, the global that
 * switches several placement and sampling rules, and restores it after each test. Random bitmaps
 * come from fixed seeds, so a failure can be replayed. Many targets carry a mask that starts
 * transparent, which tells untouched pixels from pixels drawn black. The last test gives up exact
 * pixels and checks bounds and reported sizes under extreme input.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitmap_fixture.h"
#include "blit_reference.h"
#include "system/quorvane.h"
#include "gfx/blit.h"
#include "gfx/rotate.h"
#include "gfx/transform.h"
#include "platform_double.h"

using qvtest::Art;
using qvtest::bitmapFromArt;
using qvtest::filledBitmap;

namespace {

// Lets unique_ptr release bitmaps through freeLCDBitmap. A null pointer never reaches the deleter,
// so a creation that failed can be held in an Owned as well.
struct FreeBitmap {
    void operator()(LCDBitmap* b) const { freeLCDBitmap(b); }
};
using Owned = std::unique_ptr<LCDBitmap, FreeBitmap>;

// Converting NaN or infinity to an int is undefined in C++, so these values have to be caught
// before any cast to a pixel position or size.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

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
// macro parameters. A call passed as actual runs again for the message when the check fails.
#define EXPECT_RECT(actual, ...) EXPECT_PRED2(sameRect, actual, (LCDRect{__VA_ARGS__})) << rectText(actual)

// Whole records (rows and mask) compare equal.
::testing::AssertionResult sameBytes(const LCDBitmap* a, const LCDBitmap* b)
{
    // The layout must match first, since one byte count is used below to read both bitmaps.
    if (a->width != b->width || a->height != b->height || a->rowbytes != b->rowbytes)
        return ::testing::AssertionFailure() << "layout differs";
    // Whole row bytes are compared, so stray bits beyond the width count as a difference too.
    size_t n = size_t{a->rowbytes} * a->height;
    if (memcmp(LCDBitmap_rows(a), LCDBitmap_rows(b), n) != 0) return ::testing::AssertionFailure() << "rows differ";
    const uint8_t* ma = LCDBitmap_maskRows(a);
    const uint8_t* mb = LCDBitmap_maskRows(b);
    // A mask on one side only is a difference, even if that mask hides nothing.
    if ((ma == nullptr) != (mb == nullptr)) return ::testing::AssertionFailure() << "mask presence differs";
    if (ma && memcmp(ma, mb, n) != 0) return ::testing::AssertionFailure() << "masks differ";
    return ::testing::AssertionSuccess();
}

// Restores the game format version a test changes.
class TransformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        saved_ = qvxversion;
        // Lies above the version limits the tests cross (10500, 20703 and 20706), so a test that
        // sets no version runs under the newest rules.
        qvxversion = 20800;
    }
    void TearDown() override { qvxversion = saved_; }

private:
    int32_t saved_ = 0;
};

const LCDRect kClip20{0, 20, 0, 12};

// A 20 x 12 white canvas with a mask, so transparency shows as ' '.
Owned canvas(int w = 20, int h = 12, bool mask = true)
{
    Owned t(emptyLCDBitmap(w, h, mask));
    return t;
}

}  // namespace

TEST_F(TransformTest, ScaledColumnsAreSampledAtTheirCentresAndRowsAtTheirTops)
{
    auto src = bitmapFromArt({"#..#", ".#..", "..#.", "...#"});
    {
        Owned t(canvas(10, 8));
        // Each source pixel becomes 2 x 2, so the block runs from x = 1 to 1 + 4 * 2 = 9. Target
        // columns 0 and 9 are outside it and stay transparent.
        LCDRect r = LCDBitmap_drawScaled(t.get(), nullptr, src.get(), 1, 0, kDrawModeCopy, 2.0f, 2.0f, LCDRect{0, 10, 0, 8});
        EXPECT_RECT(r, 1, 9, 0, 8);
        EXPECT_BITMAP(t.get(), {" ##....## ", " ##....## ", " ..##.... ", " ..##.... ", " ....##.. ",
                                " ....##.. ", " ......## ", " ......## "});
    }
    {
        // By -1: columns 3, 2, 1, 0 (and rows mirrored by -1 on y).
        Owned t(canvas(4, 4));
        // A negative scale mirrors in place: the block still starts at (0, 0) and does not extend
        // to the left or upwards.
        LCDBitmap_drawScaled(t.get(), nullptr, src.get(), 0, 0, kDrawModeCopy, -1.0f, -1.0f, LCDRect{0, 4, 0, 4});
        EXPECT_BITMAP(t.get(), {"#...", ".#..", "..#.", "#..#"});
    }
    {
        // By 1.5: step trunc(65536 / 1.5) = 43690 from 21845 takes columns
        // 0, 0, 1, 2, 2, 3 (196605 >> 16 is still 2); rows trunc(r / 1.5 *
        // 65536) >> 16 = 0, 0, 1, 2, 2, 3.
        Owned t(canvas(6, 6));
        // Starting half a step in (43690 / 2 = 21845) is what samples columns at their centres;
        // rows have no such offset.
        LCDBitmap_drawScaled(t.get(), nullptr, src.get(), 0, 0, kDrawModeCopy, 1.5f, 1.5f, LCDRect{0, 6, 0, 6});
        EXPECT_BITMAP(t.get(), {"##...#", "##...#", "..#...", "...##.", "...##.", ".....#"});
    }
    {
        // By 0.5: columns 1 and 3, rows 0 and 2.
        Owned t(canvas(2, 2));
        // Here the step is 131072 from 65536, giving 65536 >> 16 = 1 and 196608 >> 16 = 3. Rows
        // start at 0 without the half step and give 0 / 0.5 = 0 and 1 / 0.5 = 2.
        LCDBitmap_drawScaled(t.get(), nullptr, src.get(), 0, 0, kDrawModeCopy, 0.5f, 0.5f, LCDRect{0, 2, 0, 2});
        EXPECT_BITMAP(t.get(), {".#", ".."});
    }
}

TEST_F(TransformTest, ZeroScaleDrawsNothing)
{
    auto src = filledBitmap(4, 4, '#');
    Owned t(canvas(8, 8));
    // -0.0f compares equal to zero, while 1e-30f is not zero but makes 4 pixels shrink to a size
    // that truncates to 0. Both have to end in an empty rect.
    for (auto [xs, ys] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}, std::pair{-0.0f, 3.0f}, std::pair{1e-30f, 1e-30f}}) {
        LCDRect r = LCDBitmap_drawScaled(t.get(), nullptr, src.get(), 0, 0, kDrawModeCopy, xs, ys, LCDRect{0, 8, 0, 8});
        EXPECT_RECT(r, 0, 0, 0, 0);
    }
    // An empty rect alone would not prove that the target was left alone, so the changed flag and
    // the mask are checked as well.
    EXPECT_FALSE(t->flags & kBitmapChanged);
    EXPECT_EQ(qvtest::storedMask(t.get(), 0, 0), 0);
}

TEST_F(TransformTest, UnitScalesEqualPlainDrawsWithFlips)
{
    // Random sources (padding, masks, inversion), targets, modes, stencils
    // and clips: scaling by +-1 is the blitter's draw with the matching flip.
    blitref::Random rnd(61);
    for (int iter = 0; iter < 300; ++iter) {
        // Width and height may come out as 0, so empty sources are compared too.
        const int w = rnd.range(0, 45), h = rnd.range(0, 9);
        Owned src(rnd.bitmap(w, h, rnd.range(0, 2), rnd.chance(50), rnd.range(0, 4) * 8, rnd.range(0, 3),
                             rnd.range(0, 5), rnd.range(0, 3)));
        if (rnd.chance(30)) src->flags |= kBitmapInverted;
        const int tw = rnd.range(1, 90), th = rnd.range(1, 12);
        const bool tmask = rnd.chance(40);
        Owned a(rnd.bitmap(tw, th, 0, tmask, 0, 0, 0, 0));
        // Both draws must begin from the same random pixels, because some modes, XOR among them,
        // combine the source with what is already in the target.
        Owned b(LCDBitmap_copy(a.get()));
        Owned stencil(rnd.bitmap(rnd.range(1, 70), rnd.range(1, 14), 0, false, 0, 0, 0, 0));
        if (rnd.chance(30)) stencil->flags |= kBitmapInverted;
        if (rnd.chance(30)) stencil->flags |= kBitmapTiledStencil;
        const LCDBitmap* st = rnd.chance(40) ? stencil.get() : nullptr;
        const int x = rnd.range(-50, 90), y = rnd.range(-12, 14);
        const LCDDrawMode mode = static_cast<LCDDrawMode>(rnd.range(0, 7));
        const int flip = rnd.range(0, 3);
        int cl = rnd.range(0, tw - 1), ct = rnd.range(0, th - 1);
        // The second edge of each pair is drawn from the first one upwards, so the clip is never
        // inverted and stays inside the target; equal edges give an empty clip.
        LCDRect clip{cl, rnd.range(cl, tw), ct, rnd.range(ct, th)};
        if (rnd.chance(30)) clip = LCDRect{0, tw, 0, th};
        // Bit 0 of flip mirrors x and bit 1 mirrors y, which has to agree with the cast to LCDFlip
        // below. For example, 3 gives scales of -1 and -1 and matches a draw flipped on both axes.
        const float xs = (flip & 1) ? -1.0f : 1.0f, ys = (flip & 2) ? -1.0f : 1.0f;
        LCDRect ra = LCDBitmap_drawScaled(a.get(), st, src.get(), x, y, mode, xs, ys, clip);
        LCDRect rb = LCDBitmap_drawBitmap(b.get(), st, src.get(), x, y, mode, static_cast<LCDFlip>(flip), clip);
        // The iteration number is enough to find a failing case again, since the seed is fixed.
        ASSERT_TRUE(sameRect(ra, rb)) << iter << " " << rectText(ra) << " " << rectText(rb);
        ASSERT_TRUE(sameBytes(a.get(), b.get())) << iter;
    }
}

TEST_F(TransformTest, QuarterTurnsPlaceTheBlockByFormatVersion)
{
    // 10 x 4 unpadded bitmap turned about (0.25, 0.75) at (50, 50). Newer
    // games place the turned block so the centre lands on (50, 50); games
    // up to 20702 use (x - centerY * fullH, y - centerX * fullW) for both
    // turns.
    blitref::Random rnd(7);
    Owned src(rnd.bitmap(10, 4, 0, true, 0, 0, 0, 0));
    // Worked for 90 degrees: the centre is at (2.5, 3) in the source and at (4 - 3, 2.5) in the
    // turned 4 x 10 block, so the block starts at (49, 47.5), cut to (49, 47). For 270 degrees it
    // is at (3, 10 - 2.5), which gives (47, 42). The older rule gives (50 - 3, 50 - 2.5), cut to
    // (47, 47), for both.
    struct Case {
        float angle, xs, ys;
        int32_t version;
        // Passed to LCDBitmap_drawRotated90 as an LCDFlip: 3 is the plain turn by 90 and 0 the
        // plain turn by 270, while 1 and 2 are turns with one axis mirrored. x and y are the
        // expected top-left corner.
        int code, x, y;
    } cases[] = {
        {90, 1, 1, 20703, 3, 49, 47},   {90, 1, 1, 20702, 3, 47, 47},   {270, 1, 1, 20703, 0, 47, 42},
        {270, 1, 1, 20702, 0, 47, 47},  {-90, 1, 1, 20703, 0, 47, 42},  {90, -1, 1, 20703, 2, 49, 42},
        {270, -1, 1, 20703, 1, 47, 47}, {90, 1, -1, 20703, 1, 47, 47},  {90, -1, 1, 20702, 2, 47, 47},
        {450.004f, 1, 1, 20703, 3, 49, 47}, {89.995f, 1, 1, 20702, 3, 47, 47},
    };
    // The last two cases also cover reduction and snapping: 450.004 - 360 = 90.004 counts as 90,
    // and so does 89.995.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.angle) + " " + std::to_string(c.version) + " " + std::to_string(c.xs) + "," +
                     std::to_string(c.ys));
        qvxversion = c.version;
        Owned a(emptyLCDBitmap(100, 100, 1)), b(emptyLCDBitmap(100, 100, 1));
        const LCDRect clip{0, 100, 0, 100};
        LCDRect ra = LCDBitmap_drawRotated(a.get(), nullptr, src.get(), 50, 50, kDrawModeCopy, c.angle, 0.25f, 0.75f,
                                           c.xs, c.ys, clip);
        LCDRect rb = LCDBitmap_drawRotated90(b.get(), nullptr, src.get(), c.x, c.y, kDrawModeCopy,
                                             static_cast<LCDFlip>(c.code), clip);
        // Checking the reference draw as well rules out a match between two draws that were both
        // empty or cut by the clip.
        EXPECT_RECT(rb, c.x, c.x + 4, c.y, c.y + 10);
        EXPECT_TRUE(sameRect(ra, rb)) << rectText(ra);
        EXPECT_TRUE(sameBytes(a.get(), b.get()));
    }
}

TEST_F(TransformTest, CentredQuarterTurnLandsAsA4By10Block)
{
    auto src = bitmapFromArt({"#.........", "..........", "..........", ".........#"});
    Owned t(emptyLCDBitmap(100, 100, 1));
    // The centre (5, 2) of the 10 x 4 source becomes (2, 5) in the turned block, so the block
    // starts at (50 - 2, 50 - 5) = (48, 45).
    LCDRect r = LCDBitmap_drawRotated(t.get(), nullptr, src.get(), 50, 50, kDrawModeCopy, 90.0f, 0.5f, 0.5f, 1.0f,
                                      1.0f, LCDRect{0, 100, 0, 100});
    EXPECT_RECT(r, 48, 52, 45, 55);
    // Turned right: source (0, 0) goes to the top-right corner.
    EXPECT_EQ(qvtest::storedPixel(t.get(), 51, 45), 0);
    // The other black pixel, source (9, 3), goes to the bottom-left corner of the block: 48 + (3 -
    // 3), 45 + 9.
    EXPECT_EQ(qvtest::storedPixel(t.get(), 48, 54), 0);
    EXPECT_EQ(qvtest::storedPixel(t.get(), 48, 45), 1);
}

TEST_F(TransformTest, AnglesNearMultiplesOf90SnapToTheBlitter)
{
    blitref::Random rnd(3);
    Owned src(rnd.bitmap(13, 7, 1, true, 8, 1, 3, 2));
    const LCDRect clip{0, 60, 0, 40};
    // Each call draws on a fresh target about the same off-centre anchor, so two results differ
    // only through the angle and the scales.
    auto draw = [&](float angle, float xs, float ys) {
        Owned t(emptyLCDBitmap(60, 40, 1));
        LCDBitmap_drawRotated(t.get(), nullptr, src.get(), 30, 20, kDrawModeCopy, angle, 0.3f, 0.6f, xs, ys, clip);
        return Owned(LCDBitmap_copy(t.get()));
    };
    Owned zero = draw(0.0f, 1, 1);
    // These miss a whole number of turns by at most 0.009 degrees and have to give exactly the
    // bytes of an unrotated draw, not a resampled one.
    for (float a : {359.995f, -360.0f, 0.009f, 720.0f}) EXPECT_TRUE(sameBytes(draw(a, 1, 1).get(), zero.get())) << a;
    EXPECT_TRUE(sameBytes(draw(-90.0f, 1, 1).get(), draw(270.0f, 1, 1).get()));
    EXPECT_TRUE(sameBytes(draw(180.0f, 1, 1).get(), draw(-179.992f, 1, 1).get()));
    // 180 degrees is both axes mirrored about the centre.
    Owned flipped(emptyLCDBitmap(60, 40, 1));
    // After a half turn the anchor at 0.3 of the width from the left lies 0.3 from the right, so
    // the block starts 0.7 of the full width before x = 30. The y axis works the same way with
    // 0.6.
    const int x = static_cast<int>(30 - (1 - 0.3f) * LCDBitmap_fullWidth(src.get()));
    const int y = static_cast<int>(20 - (1 - 0.6f) * LCDBitmap_fullHeight(src.get()));
    LCDBitmap_drawBitmap(flipped.get(), nullptr, src.get(), x, y, kDrawModeCopy, kImageFlippedXY, clip);
    EXPECT_TRUE(sameBytes(draw(180.0f, 1, 1).get(), flipped.get()));
    // Scaled at 0 degrees is the scaled draw placed by the centre.
    Owned scaled(emptyLCDBitmap(60, 40, 1));
    // 24 x 10 is the full source size with padding, and the anchor offset is taken after scaling:
    // x is 30 - 0.3 * 48 = 15.6, cut to 15.
    LCDBitmap_drawScaled(scaled.get(), nullptr, src.get(), static_cast<int>(30 - 0.3f * 2 * 24),
                         static_cast<int>(20 - 0.6f * 1.5f * 10), kDrawModeCopy, 2.0f, 1.5f, clip);
    EXPECT_TRUE(sameBytes(draw(0.0f, 2.0f, 1.5f).get(), scaled.get()));
}

TEST_F(TransformTest, RotatedRectBounds)
{
    // Half the diagonal of a 10 x 10 square is 7.07, so the exact edges 92.93 and 107.07 are
    // rounded outwards to 92 and 108.
    EXPECT_RECT(rotatedRect(100, 100, 10, 10, 45, 0.5f, 0.5f), 92, 108, 92, 108);
    EXPECT_RECT(rotatedRect(100, 100, 10, 4, 0, 0.5f, 0.5f), 95, 105, 98, 102);
    EXPECT_RECT(rotatedRect(0, 0, 10, 4, 90, 0.0f, 0.0f), -4, 0, 0, 10);
    // A negative width extends to the left of the anchor, from 20 back to 10, and the rect still
    // comes back with left below right. A centre of 1.0 on y puts the whole height above 30.
    EXPECT_RECT(rotatedRect(20, 30, -10, 4, 0, 0.0f, 1.0f), 10, 20, 26, 30);
    EXPECT_RECT(rotatedRect(0, 0, kNaN, 4, 30, 0.5f, 0.5f), 0, 0, 0, 0);
    // Finite, but far beyond what an int edge can hold, so it gets the same empty rect as NaN and
    // infinity.
    EXPECT_RECT(rotatedRect(0, 0, 1e20f, 4, 30, 0.5f, 0.5f), 0, 0, 0, 0);
    EXPECT_RECT(rotatedRect(0, 0, 10, 4, kInf, 0.2f, 0.5f), 0, 0, 0, 0);
}

TEST_F(TransformTest, GeneralRotationFillsItsBoundsOnly)
{
    // A white 20 x 20 square turned 45 degrees about its middle at (40, 40):
    // the middle is drawn, the bounds' corners stay transparent, nothing
    // lands outside rotatedRect.
    auto src = filledBitmap(20, 20, '.');
    Owned t(emptyLCDBitmap(80, 80, 1));
    LCDRect r = LCDBitmap_drawRotated(t.get(), nullptr, src.get(), 40, 40, kDrawModeCopy, 45.0f, 0.5f, 0.5f, 1.0f,
                                      1.0f, LCDRect{0, 80, 0, 80});
    // Half the diagonal is 14.14, so 25.86 and 54.14 are rounded outwards to 25 and 55.
    EXPECT_RECT(r, 25, 55, 25, 55);
    int drawn = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            int m = qvtest::storedMask(t.get(), x, y);
            if (x < 25 || x >= 55 || y < 25 || y >= 55) {
                ASSERT_EQ(m, 0) << x << "," << y;
            }
            drawn += m;
        }
    EXPECT_EQ(qvtest::storedMask(t.get(), 40, 40), 1);
    // The turned square holds the points whose x and y distances from (40, 40) add up to at most
    // 14.14. The centre of pixel (26, 26) has 13.5 + 13.5 = 27 and is outside; (40, 27) has 0.5 +
    // 12.5 = 13 and is inside.
    EXPECT_EQ(qvtest::storedMask(t.get(), 26, 26), 0);
    EXPECT_EQ(qvtest::storedMask(t.get(), 40, 27), 1);
    // Turning keeps the area of 20 * 20 = 400, but how many edge pixels are hit depends on the
    // sampling, hence the tolerance.
    EXPECT_NEAR(drawn, 400, 40);
    EXPECT_TRUE(t->flags & kBitmapChanged);
}

TEST_F(TransformTest, OldGamesTurnAboutTheBoundsCentre)
{
    // Below 10500 the rotation's source centre is 0 and the sampler adds the
    // target centre (the anchor's place in the bounds): a centred turn is
    // unchanged, an off-centre one is not.
    blitref::Random rnd(31);
    Owned src(rnd.bitmap(20, 20, 0, true, 0, 0, 0, 0));
    // The version is set inside the call because C++ does not fix which argument of sameBytes is
    // drawn first; each draw still runs under its own version.
    auto draw = [&](int32_t version, float cx, float cy) {
        qvxversion = version;
        Owned t(emptyLCDBitmap(80, 80, 1));
        LCDBitmap_drawRotated(t.get(), nullptr, src.get(), 40, 40, kDrawModeCopy, 45.0f, cx, cy, 1.0f, 1.0f,
                              LCDRect{0, 80, 0, 80});
        return t;
    };
    EXPECT_TRUE(sameBytes(draw(10499, 0.5f, 0.5f).get(), draw(10500, 0.5f, 0.5f).get()));
    EXPECT_FALSE(sameBytes(draw(10499, 0.2f, 0.3f).get(), draw(10500, 0.2f, 0.3f).get()));
}

TEST_F(TransformTest, AffineSamplerMapsThroughItsAnchor)
{
    // xPerX = yPerY = 1 with the anchor at the rect's top-left shows source
    // (X - L + 0.5, Y - T + 0.5): a plain draw for even sizes.
    blitref::Random rnd(11);
    Owned src(rnd.bitmap(22, 6, 0, true, 8, 2, 2, 0));  // full 32 x 8
    // The fields are, in order, the target centre, the source centre, four per-pixel advances with
    // xPerX first and yPerY last, the tilt, the depth and tile. Centres are fractions, so 0, 0 is
    // the top-left corner.
    LCDSampler s{0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0};
    Owned a(emptyLCDBitmap(64, 20, 1)), b(emptyLCDBitmap(64, 20, 1));
    // The clip starts at row 3 and the rect at row 2, so one row is cut off and the returned top
    // is 3.
    const LCDRect clip{0, 64, 3, 20};
    LCDRect r = LCDBitmap_drawWithSampler(a.get(), nullptr, src.get(), LCDRect{5, 37, 2, 10}, kDrawModeXOR, s, clip);
    EXPECT_RECT(r, 5, 37, 3, 10);
    LCDBitmap_drawBitmap(b.get(), nullptr, src.get(), 5, 2, kDrawModeXOR, kImageUnflipped, clip);
    EXPECT_TRUE(sameBytes(a.get(), b.get()));

    // Mirrored by negative advances about the centre.
    LCDSampler m{0.5f, 0.5f, 0.5f, 0.5f, -1, 0, 0, -1, 0, 1, 0};
    Owned c(emptyLCDBitmap(64, 20, 1)), d(emptyLCDBitmap(64, 20, 1));
    LCDBitmap_drawWithSampler(c.get(), nullptr, src.get(), LCDRect{5, 37, 2, 10}, kDrawModeCopy, m, clip);
    LCDBitmap_drawBitmap(d.get(), nullptr, src.get(), 5, 2, kDrawModeCopy, kImageFlippedXY, clip);
    EXPECT_TRUE(sameBytes(c.get(), d.get()));
}

TEST_F(TransformTest, OldGamesAddTheTargetCentreToTheSourceCentre)
{
    blitref::Random rnd(12);
    Owned src(rnd.bitmap(16, 8, 0, false, 0, 0, 0, 0));
    // Below 10500 the source centre (0, 0) plus the target centre (0.5, 0.5)
    // puts the source's middle at the rect's middle: a plain draw.
    LCDSampler s{0.5f, 0.5f, 0, 0, 1, 0, 0, 1, 0, 1, 0};
    Owned a(emptyLCDBitmap(40, 20, 0)), b(emptyLCDBitmap(40, 20, 0)), c(emptyLCDBitmap(40, 20, 0));
    const LCDRect rect{4, 20, 3, 11}, clip{0, 40, 0, 20};
    qvxversion = 10499;
    LCDBitmap_drawWithSampler(a.get(), nullptr, src.get(), rect, kDrawModeCopy, s, clip);
    LCDBitmap_drawBitmap(b.get(), nullptr, src.get(), 4, 3, kDrawModeCopy, kImageUnflipped, clip);
    EXPECT_TRUE(sameBytes(a.get(), b.get()));
    qvxversion = 10500;
    // From 10500 on, the source centre (0, 0) is used as it stands, so the source's top-left
    // corner lands at the rect's middle, (12, 7), and the picture no longer matches the plain
    // draw.
    LCDBitmap_drawWithSampler(c.get(), nullptr, src.get(), rect, kDrawModeCopy, s, clip);
    EXPECT_FALSE(sameBytes(c.get(), b.get()));
}

TEST_F(TransformTest, TiledSamplerRepeatsTheSource)
{
    // A 4 x 2 source repeated across a 12 x 4 rect; the source coordinate of
    // the first column is -fullW, which wraps to column 0.
    auto src = bitmapFromArt({"#...", ".##."});
    LCDSampler s{0, 0, -1.0f, 0, 1, 0, 0, 1, 0, 1, 1};
    Owned t(canvas(12, 4));
    LCDBitmap_drawWithSampler(t.get(), nullptr, src.get(), LCDRect{0, 12, 0, 4}, kDrawModeCopy, s, LCDRect{0, 12, 0, 4});
    EXPECT_BITMAP(t.get(), {"#...#...#...", ".##..##..##.", "#...#...#...", ".##..##..##."});
    // Without tiling, outside the source is transparent: the source shows
    // once, at target columns 4 to 7.
    s.tile = 0;
    Owned u(canvas(12, 2));
    LCDBitmap_drawWithSampler(u.get(), nullptr, src.get(), LCDRect{0, 12, 0, 2}, kDrawModeCopy, s, LCDRect{0, 12, 0, 2});
    EXPECT_BITMAP(u.get(), {"    #...    ", "    .##.    "});
    // Padding inside a tile stays transparent.
    Owned padded(blitref::padded({"#.", ".#"}, 0, 0, 2, 0));
    // The pattern repeats at the full width of 2 + 2 = 4, not at the stored width of 2, so the gap
    // belongs to the tile.
    s = LCDSampler{0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1};
    Owned v(canvas(8, 2));
    LCDBitmap_drawWithSampler(v.get(), nullptr, padded.get(), LCDRect{0, 8, 0, 2}, kDrawModeCopy, s, LCDRect{0, 8, 0, 2});
    EXPECT_BITMAP(v.get(), {"#.  #.  ", ".#  .#  "});
}

TEST_F(TransformTest, PerspectiveRowsWithAZeroDenominatorAreSkipped)
{
    auto src = filledBitmap(8, 8, '#');
    Owned t(canvas(8, 8));
    LCDSampler s{0.5f, 0.5f, 0.5f, 0.5f, 1, 0, 0, 1, 0, 0.0f, 0};  // depth 0: D = 0 on every row
    LCDBitmap_drawWithSampler(t.get(), nullptr, src.get(), LCDRect{0, 8, 0, 8}, kDrawModeCopy, s, LCDRect{0, 8, 0, 8});
    for (int y = 0; y < 8; ++y) EXPECT_EQ(qvtest::storedMask(t.get(), 3, y), 0);

    // A tilted plane: the anchor column always shows the source centre
    // column; away from it the per-column advance grows toward the far (top)
    // rows, so a second stripe moves in toward the anchor going up.
    Owned stripes(emptyLCDBitmap(32, 32, 0));
    for (int y = 0; y < 32; ++y) {
        // The bitmap is 32 pixels wide, so a row is 4 bytes, and 0x80 sets the leftmost pixel of
        // its byte. The other pixels keep their initial 0, which leaves the two stripes as the
        // only white to search for.
        LCDBitmap_rows(stripes.get())[y * 4 + 2] = 0x80;  // column 16
        LCDBitmap_rows(stripes.get())[y * 4 + 3] = 0x80;  // column 24
    }
    LCDSampler tilted{0.5f, 0.5f, 0.5f, 0.5f, 1, 0, 0, 1, 30.0f, 60.0f, 0};
    Owned w(emptyLCDBitmap(32, 32, 1));
    LCDBitmap_drawWithSampler(w.get(), nullptr, stripes.get(), LCDRect{0, 32, 0, 32}, kDrawModeCopy, tilted,
                              LCDRect{0, 32, 0, 32});
    int last = -1, rows = 0;
    // The walk goes from the near rows up to the far ones, the direction in which the second
    // stripe may only stay or move left. last holds its column in the previous row where it was
    // found.
    for (int y = 31; y >= 0; --y) {
        // Rows without a drawn pixel in the anchor column say nothing about the stripes.
        if (!qvtest::storedMask(w.get(), 16, y)) continue;
        ++rows;
        EXPECT_EQ(qvtest::storedPixel(w.get(), 16, y), 1) << y;
        int second = -1;
        // The search starts at 17 to step past the anchor stripe in column 16.
        for (int x = 17; x < 32; ++x)
            if (qvtest::storedMask(w.get(), x, y) && qvtest::storedPixel(w.get(), x, y)) {
                second = x;
                break;
            }
        // In some rows the second stripe may fall outside the rect; they are passed over and last
        // is kept.
        if (second < 0) continue;
        if (last >= 0) {
            EXPECT_LE(second, last) << y;
        }
        last = second;
    }
    // Makes sure the loop compared a good number of rows and did not pass by skipping them.
    EXPECT_GT(rows, 20);
    // Column 24 is where the second stripe would stand without the tilt.
    EXPECT_LT(last, 24);
}

TEST_F(TransformTest, ScaledImages)
{
    auto src = bitmapFromArt({"#..#", ".#..", "..#.", "...#"});
    size_t size = 99;
    // The size comes from the absolute scales, 4 * 2 = 8 by 4 * 1.5 = 6; the sign of the y scale
    // only mirrors the content.
    Owned a(LCDBitmap_createScaledImage(src.get(), &size, 2.0f, -1.5f));
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a->width, 8);
    EXPECT_EQ(a->height, 6);
    EXPECT_EQ(a->rowbytes, 1);
    EXPECT_FALSE(a->flags & kBitmapHasMask);
    EXPECT_FALSE(a->flags & kBitmapChanged);
    EXPECT_EQ(size, LCDBitmap_allocSize(1, 6, 0));
    Owned b(emptyLCDBitmap(8, 6, 0));
    LCDBitmap_drawScaled(b.get(), nullptr, src.get(), 0, 0, kDrawModeCopy, 2.0f, -1.5f, LCDRect{0, 8, 0, 6});
    b->flags &= ~kBitmapChanged;
    EXPECT_TRUE(sameBytes(a.get(), b.get()));

    // Padding makes a mask; the inverted flag is drawn into the pixels.
    Owned padded(blitref::padded({"#."}, 0, 1, 2, 1));
    padded->flags |= kBitmapInverted;
    Owned c(LCDBitmap_createScaledImage(padded.get(), &size, 1.0f, 1.0f));
    ASSERT_NE(c.get(), nullptr);
    // The pixels already hold the inverted picture, so a flag left set would invert them a second
    // time.
    EXPECT_FALSE(c->flags & kBitmapInverted);
    EXPECT_BITMAP(c.get(), {"    ", ".#  ", "    "});
    EXPECT_EQ(size, LCDBitmap_allocSize(1, 3, 1));

    // Sizes past 65535 pixels, or not numbers, make no image.
    Owned wide(emptyLCDBitmap(300, 1, 0));
    // 300 * 300 = 90000 is past the limit. size is preset to 5 so that the 0 read afterwards must
    // have been written by the failed call.
    for (auto [xs, ys] : {std::pair{300.0f, 1.0f}, std::pair{kNaN, 1.0f}, std::pair{1.0f, -kInf}}) {
        size = 5;
        EXPECT_EQ(LCDBitmap_createScaledImage(wide.get(), &size, xs, ys), nullptr);
        EXPECT_EQ(size, 0u);
    }
    // 300 * 218 = 65400 still fits, and half of one row truncates to 0. An image without rows is a
    // valid result, not a failure, and a null size pointer is accepted.
    Owned edge(LCDBitmap_createScaledImage(wide.get(), nullptr, 218.0f, 0.5f));  // 65400 x 0
    ASSERT_NE(edge.get(), nullptr);
    EXPECT_EQ(edge->width, 65400);
    EXPECT_EQ(edge->height, 0);
}

TEST_F(TransformTest, RotatedImages)
{
    blitref::Random rnd(5);
    Owned src(rnd.bitmap(10, 20, 0, false, 0, 0, 0, 0));
    size_t size = 0;
    Owned q(LCDBitmap_createRotatedImage(src.get(), &size, 90.0f, 1.0f, 1.0f));
    ASSERT_NE(q.get(), nullptr);
    // A quarter turn swaps the sides and fills the new image completely, so a source without a
    // mask gives a result without one.
    EXPECT_EQ(q->width, 20);
    EXPECT_EQ(q->height, 10);
    EXPECT_FALSE(q->flags & kBitmapHasMask);
    EXPECT_FALSE(q->flags & kBitmapChanged);
    EXPECT_EQ(size, LCDBitmap_allocSize(3, 10, 0));
    // Turned right: new (X, Y) shows source (Y, 19 - X).
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(qvtest::storedPixel(q.get(), x, y), qvtest::storedPixel(src.get(), y, 19 - x)) << x << "," << y;

    Owned d(LCDBitmap_createRotatedImage(src.get(), &size, 45.0f, 1.0f, 1.0f));
    ASSERT_NE(d.get(), nullptr);
    // At 45 degrees the corners of the new image lie outside the source, and only a mask can mark
    // them transparent.
    EXPECT_TRUE(d->flags & kBitmapHasMask);
    // Corners x: 0, 7.07, -7.07, -14.14 -> ceil(7.07) - floor(-14.14) = 23;
    // y: 0, 7.07, 21.21, 14.14 -> 22.
    EXPECT_EQ(d->width, 23);
    EXPECT_EQ(d->height, 22);
    EXPECT_EQ(size, LCDBitmap_allocSize(3, 22, 1));
    // The middle of the source lands in the middle of the new image.
    EXPECT_EQ(qvtest::storedMask(d.get(), 11, 11), 1);
    EXPECT_EQ(qvtest::storedMask(d.get(), 0, 0), 0);

    // A mirrored axis: games up to 20705 got a blank image, later ones the mirror.
    qvxversion = 20705;
    Owned blank(LCDBitmap_createRotatedImage(src.get(), nullptr, 0.0f, -1.0f, 1.0f));
    ASSERT_NE(blank.get(), nullptr);
    EXPECT_EQ(blank->width, 10);
    // Rows of 10 pixels take 2 bytes, so this covers all 20 rows.
    for (int i = 0; i < 20 * 2; ++i) ASSERT_EQ(LCDBitmap_rows(blank.get())[i], 0);
    qvxversion = 20706;
    Owned mirrored(LCDBitmap_createRotatedImage(src.get(), nullptr, 0.0f, -1.0f, 1.0f));
    ASSERT_NE(mirrored.get(), nullptr);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(qvtest::storedPixel(mirrored.get(), x, y), qvtest::storedPixel(src.get(), 9 - x, y));

    for (float bad : {kNaN, kInf}) {
        size = 3;
        EXPECT_EQ(LCDBitmap_createRotatedImage(src.get(), &size, bad, 1.0f, 1.0f), nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(LCDBitmap_createRotatedImage(src.get(), &size, 30.0f, bad, 1.0f), nullptr);
    }
    // 80000 pixels across before turning: wider than 65535 after it too.
    EXPECT_EQ(LCDBitmap_createRotatedImage(src.get(), &size, 30.0f, 8000.0f, 1.0f), nullptr);
}

TEST_F(TransformTest, NullSourcesAreReported)
{
    Owned t(canvas());
    size_t size = 7;
    EXPECT_RECT(LCDBitmap_drawRotated(t.get(), nullptr, nullptr, 1, 1, kDrawModeCopy, 30, 0.5f, 0.5f, 1, 1, kClip20),
                0, 0, 0, 0);
    EXPECT_EQ(LCDBitmap_createScaledImage(nullptr, &size, 1, 1), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(LCDBitmap_createRotatedImage(nullptr, nullptr, 1, 1, 1), nullptr);
    LCDSampler s{};
    EXPECT_RECT(LCDBitmap_drawWithSampler(t.get(), nullptr, nullptr, kClip20, kDrawModeCopy, s, kClip20), 0, 0, 0, 0);
    const auto& checks = qvtest::nullChecks();
    // Four calls have been given a null source so far, and each asks it for its width and then its
    // height: 4 * 2 = 8, with the width at even positions.
    ASSERT_EQ(checks.size(), 8u);
    for (size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].function, i % 2 ? "LCDBitmap_getHeight" : "LCDBitmap_getWidth");
        EXPECT_EQ(checks[i].argument, "bitmap");
    }
    // Runs after the count, so whatever it reports is not part of the 8.
    EXPECT_RECT(LCDBitmap_drawScaled(t.get(), nullptr, nullptr, 0, 0, kDrawModeCopy, 1, 1, kClip20), 0, 0, 0, 0);
    EXPECT_FALSE(t->flags & kBitmapChanged);
}

TEST_F(TransformTest, HostileSizesAndFloatsCrashNothing)
{
    // Under the sanitizers: every call with sizes 0, 1 and 65535 on one axis,
    // extreme positions and scales, not-a-number and infinite floats, must
    // stay inside its buffers and inside the clip.
    std::mt19937 rng(2024);
    // Returns 0 to n - 1. n must be above 0, since a remainder by 0 is undefined, so calls with a
    // computed range have to keep it positive.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const float floats[] = {kNaN, kInf, -kInf, 0.0f, -0.0f, 1e-30f, -1e-7f, 1.5e-5f, 1.0f, -1.0f, 0.5f, 2.0f,
                            -3.7f, 1e10f, -3e38f, 3e38f, 65535.0f, 1.0f / 65535.0f, -1.0f / 65534.0f, 90.0f,
                            359.99f, 1e-3f, 17.25f};
    // About one value in three is an ordinary one between roughly -10 and 10; the rest come from
    // the table of edge cases.
    auto anyFloat = [&]() {
        if (pick(3) == 0) return (static_cast<float>(rng() % 20001) - 10000.0f) / 997.0f;
        return floats[pick(sizeof floats / sizeof floats[0])];
    };
    const int sides[] = {0, 1, 2, 7, 33, 65535};
    // Positions next to INT_MAX and INT_MIN overflow as soon as a width or height is added in int.
    // The 12 in anyInt has to match the length of this list.
    const int ints[] = {0, 1, -1, 5, -40, 100, INT_MAX, INT_MIN, INT_MAX - 3, INT_MIN + 7, 65535, -65535};
    auto anyInt = [&]() { return pick(2) ? ints[pick(12)] : pick(200) - 100; };

    for (int iter = 0; iter < 400; ++iter) {
        // One long axis at most, so nothing grows past a few megabytes.
        int sw = sides[pick(6)], sh = sides[pick(5)];
        if (pick(2)) std::swap(sw, sh);
        int tw = sides[pick(6)], th = sides[pick(5)];
        if (pick(2)) std::swap(tw, th);
        // A target side of 0 would leave pick(tw) or pick(th) below without a range.
        if (tw == 0) tw = 1;
        if (th == 0) th = 1;
        // In about one case of three the longer side and the padding add up to exactly 65535.
        const int pad = pick(3) == 0 ? 65535 - std::max(sw, sh) : pick(9);
        Owned src(newLCDBitmapWithPadding(nullptr, nullptr, sw, sh, 0, pick(2) * 8, pick(4), pad, pick(3)));
        ASSERT_NE(src.get(), nullptr);
        if (pick(2)) LCDBitmap_addMask(src.get(), nullptr, 1);
        if (pick(3) == 0) src->flags |= kBitmapInverted;
        memset(LCDBitmap_rows(src.get()), 0x5A, size_t{src->rowbytes} * src->height);
        Owned target(emptyLCDBitmap(tw, th, pick(2)));
        ASSERT_NE(target.get(), nullptr);
        Owned stencil(emptyLCDBitmap(pick(40) + 1, pick(5) + 1, 0));
        stencil->flags |= pick(2) ? kBitmapTiledStencil : 0;
        const LCDBitmap* st = pick(4) == 0 ? stencil.get() : nullptr;
        const int cl = pick(tw), ct = pick(th);
        // cl + pick(tw - cl + 1) reaches tw at most, so the clip stays inside the target and may
        // be empty.
        const LCDRect clip{cl, cl + pick(tw - cl + 1), ct, ct + pick(th - ct + 1)};
        const LCDDrawMode mode = static_cast<LCDDrawMode>(pick(9));

        // An empty result passes wherever its edges lie, because nothing was drawn.
        auto inClip = [&](LCDRect r) {
            return LCDRect_isEmpty(r) || (r.left >= clip.left && r.right <= clip.right && r.top >= clip.top &&
                                          r.bottom <= clip.bottom);
        };
        LCDRect r = LCDBitmap_drawScaled(target.get(), st, src.get(), anyInt(), anyInt(), mode, anyFloat(),
                                         anyFloat(), clip);
        ASSERT_TRUE(inClip(r)) << iter << rectText(r);
        r = LCDBitmap_drawRotated(target.get(), st, src.get(), anyInt(), anyInt(), mode, anyFloat(), anyFloat(),
                                  anyFloat(), anyFloat(), anyFloat(), clip);
        ASSERT_TRUE(inClip(r)) << iter << rectText(r);
        LCDSampler s{anyFloat(), anyFloat(), anyFloat(), anyFloat(), anyFloat(), anyFloat(),
                     anyFloat(), anyFloat(), anyFloat(), anyFloat(), pick(2)};
        // The edges are independent, so the rect may be inverted or wider than an int can count.
        // Half of the time the next line puts in an ordered rect that starts at or before the
        // origin.
        LCDRect rect{anyInt(), anyInt(), anyInt(), anyInt()};
        if (pick(2)) rect = LCDRect{-pick(50), pick(70000), -pick(9), pick(70000)};
        r = LCDBitmap_drawWithSampler(target.get(), st, src.get(), rect, mode, s, clip);
        ASSERT_TRUE(inClip(r)) << iter << rectText(r);
        // The result is ignored; the call only has to get through such arguments without an error.
        rotatedRect(static_cast<float>(anyInt()), anyFloat(), anyFloat(), -anyFloat(), anyFloat(), anyFloat(),
                    anyFloat());

        // Copies: keep their area modest (one long side at most).
        const bool big = std::max(LCDBitmap_fullWidth(src.get()), LCDBitmap_fullHeight(src.get())) > 100;
        // A long side is scaled by 1 across or by 1/64 down, so 65535 rows shrink to about 1023.
        const float xs = big ? (pick(2) ? 1.0f : -1.0f) : anyFloat(), ys = big ? 1.0f / 64 : anyFloat();
        size_t size = 1;
        Owned scaled(LCDBitmap_createScaledImage(src.get(), &size, xs, ys));
        // A null image and a size of 0 have to go together, in both directions.
        EXPECT_EQ(scaled.get() == nullptr, size == 0);
        // Turned by an odd angle, a side of 65535 would need bounds tens of thousands of pixels
        // long on both axes, so big sources get quarter turns only.
        const float angle = big ? 90.0f * pick(5) : anyFloat();
        Owned turned(LCDBitmap_createRotatedImage(src.get(), &size, angle, xs, ys));
        EXPECT_EQ(turned.get() == nullptr, size == 0);
    }
}
