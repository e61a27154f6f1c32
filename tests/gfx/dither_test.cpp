/*
 * Checks the conversion of 8-bit grey buffers into 1-bit bitmaps, by threshold matrices and by
 * error diffusion, and the building of 8 x 8 patterns from a single level. Tests fill a grey
 * buffer, run a dither function into a bitmap and compare the result with hand-worked art or a
 * count of white pixels. Error diffusion also writes into the grey buffer, so a buffer it has used
 * no longer holds its original values; some tests read those values back to see where the error
 * went. The edge cases cover opacity rows, strides of zero or less and bitmaps without width.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "bitmap_fixture.h"
#include "blit_reference.h"
#include "gfx/dither.h"

using blitref::Owned;
using qvtest::Art;

namespace {

// 16 x 8 horizontal ramp: column x has grey 17 x (0 to 255).
std::vector<uint8_t> ramp()
{
    std::vector<uint8_t> g(16 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) g[y * 16 + x] = static_cast<uint8_t>(17 * x);
    return g;
}

// 16 x 6 ramp in the error-diffusion range: 64 + trunc(127 x / 15).
std::vector<uint8_t> diffusionRamp()
{
    // The ends are the two levels that errors are measured against: x = 0 gives 64 and x = 15
    // gives 191.
    std::vector<uint8_t> g(16 * 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 16; ++x) g[y * 16 + x] = static_cast<uint8_t>(64 + 127 * x / 15);
    return g;
}

// n counts bytes, not pixels or rows. Bits past the bitmap's width are counted as well, so the
// totals only work out because the dither functions leave those bits 0.
int ones(const uint8_t* rows, int n)
{
    int c = 0;
    for (int i = 0; i < n; ++i) c += std::popcount(static_cast<unsigned>(rows[i]));
    return c;
}

using OrderedFn = LCDBitmap* (*)(LCDBitmap*, uint8_t*, int, int, int, int);

// One golden per dither type. The type numbers 0 to 7 are the ones runOrdered dispatches on.
struct OrderedCase {
    const char* name;
    int type;
    int xPhase, yPhase;
    Art golden;
};

// Gives the ordered functions one call shape. Type 0 has no matrix and takes xPhase as its
// threshold, where 0 stands for the default of 128; the line types share one function that needs
// the type passed on.
LCDBitmap* runOrdered(const OrderedCase& c, LCDBitmap* b, uint8_t* g, int stride, int alphaStart)
{
    switch (c.type) {
    case kDitherTypeNone: return LCDImageWithNoDither(b, g, stride, alphaStart, c.xPhase);
    case kDitherTypeDiagonalLine:
    case kDitherTypeVerticalLine:
    case kDitherTypeHorizontalLine:
        return LCDImageWithLineDither(b, g, stride, alphaStart, c.type, c.xPhase, c.yPhase);
    default: break;
    }
    // Indexed by type minus kDitherTypeScreen, so the order must follow the type numbers 4 to 7. A
    // type outside 0 to 7 would index past the table.
    static const OrderedFn fns[] = {LCDImageWithScreenDither, LCDImageWithBayer2x2Dither, LCDImageWithBayer4x4Dither,
                                    LCDImageWithBayer8x8Dither};
    return fns[c.type - kDitherTypeScreen](b, g, stride, alphaStart, c.xPhase, c.yPhase);
}

// Goldens worked out pixel by pixel from the threshold tables: a pixel is
// white when 17 x is above the threshold at ((x + xPhase) mod n, (y + yPhase)
// mod n) (at or above for the single threshold and Bayer 8 x 8).
const OrderedCase kOrdered[] = {
    {"none", 0, 0, 0, {"########........", "########........", "########........", "########........",
                       "########........", "########........", "########........", "########........"}},
    {"diagonal", 1, 1, 2, {"#####.###...#...", "####.###..##....", "###.###..##...#.", "######..##...#..",
                           "#####.###...#...", "####.###..##....", "###.###..##...#.", "######..##...#.."}},
    {"vertical", 2, 1, 0, {"###.###..##...#.", "###.###..##...#.", "###.###..##...#.", "###.###..##...#.",
                           "###.###..##...#.", "###.###..##...#.", "###.###..##...#.", "###.###..##...#."}},
    {"horizontal", 3, 0, 1, {"#######.........", "###########.....", "###############.", "###.............",
                             "#######.........", "###########.....", "###############.", "###............."}},
    {"screen", 4, 1, 1, {"#######.#.#.#...", "###.#.#.#.......", "#######.#.#.#...", "###.#.#.#.......",
                         "#######.#.#.#...", "###.#.#.#.......", "#######.#.#.#...", "###.#.#.#......."}},
    {"bayer2", 5, 0, 1, {"#######.#.......", "####.#.#.#.#....", "#######.#.......", "####.#.#.#.#....",
                         "#######.#.......", "####.#.#.#.#....", "#######.#.......", "####.#.#.#.#...."}},
    {"bayer4", 6, 3, -1, {"########.#.#.#..", "#.#.#.#.#.......", "######.#.#.#....", "###.#.#.#.#.....",
                          "########.#.#.#..", "#.#.#.#.#.......", "######.#.#.#....", "###.#.#.#.#....."}},
    {"bayer8", 7, -2, 5, {"#######.#.#.#...", "####.#.#...#....", "#######.#.#.#.#.", "##.#.#.#.#......",
                          "#######.#.#.#...", "####.#.#........", "#####.###.#.#.#.", "##.#.#.#.#......"}},
};

}  // namespace

TEST(Dither, OrderedTypesOnAGreyRampMatchTheirGoldens)
{
    for (const auto& c : kOrdered) {
        SCOPED_TRACE(c.name);
        Owned b(emptyLCDBitmap(16, 8, 0));
        memset(LCDBitmap_rows(b.get()), 0xA5, 16);  // every row is written
        std::vector<uint8_t> g = ramp();
        // The function returns the bitmap it was given. For "none" the ramp crosses 128 between x
        // = 7 (119) and x = 8 (136), hence eight black and eight white pixels.
        EXPECT_EQ(runOrdered(c, b.get(), g.data(), 16, 0), b.get());
        EXPECT_BITMAP(b.get(), c.golden);
    }
}

TEST(Dither, ErrorDiffusionOnAGreyRampMatchesGoldens)
{
    // Worked row by row: a pixel is white at 128 or more, its error against
    // 191 or 64 is passed on in units of e / d (truncated) with the kernel's
    // weights, byte-wise.
    struct Case {
        const char* name;
        LCDBitmap* (*fn)(LCDBitmap*, uint8_t*, int, int);
        Art golden;
    } cases[] = {
        {"floyd-steinberg", LCDImageWithFloydSteinbergDither,
         {"######.#.#......", "####.##.#..#....", "#####.#.#.#.....", "######.#........", "####.##.#.#.#...",
          "#####.#.#......."}},
        {"burkes", LCDImageWithBurkesDither,
         {"######.#........", "#####.##.##.....", "######.#........", "####.##.##.#....", "#####.#.........",
          "######.###.#...."}},
        {"atkinson", LCDImageWithAtkinsonDither,
         {"#######..#......", "#####.##........", "#####.##.##.....", "######..#.......", "####.##.#..#....",
          "#######..#......"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owned b(emptyLCDBitmap(16, 6, 0));
        // Made anew for each kernel, because the previous one has changed its buffer.
        std::vector<uint8_t> g = diffusionRamp();
        // Floyd-Steinberg's first row, traced: at x = 5 the grey 106 has received 14 and is 120,
        // so black with an error of 56. 56 / 16 truncates to 3 units and the right neighbour gets
        // 7 x 3 = 21. At x = 6 that makes 114 + 21 = 135, the first white pixel.
        c.fn(b.get(), g.data(), 16, 0);
        EXPECT_BITMAP(b.get(), c.golden);
    }
}

TEST(Dither, SingleThresholdAndMatrixCounts)
{
    Owned b(emptyLCDBitmap(8, 8, 0));
    std::vector<uint8_t> g(64, 128);
    // A threshold argument of 0 means 128: grey 128 comes out white here and 127 black below.
    LCDImageWithNoDither(b.get(), g.data(), 8, 0, 0);
    EXPECT_EQ(ones(LCDBitmap_rows(b.get()), 8), 64);
    std::fill(g.begin(), g.end(), 127);
    LCDImageWithNoDither(b.get(), g.data(), 8, 0, 0);
    EXPECT_EQ(ones(LCDBitmap_rows(b.get()), 8), 0);
    // With a threshold of 100 the same 127 is white.
    LCDImageWithNoDither(b.get(), g.data(), 8, 0, 100);
    EXPECT_EQ(ones(LCDBitmap_rows(b.get()), 8), 64);

    std::fill(g.begin(), g.end(), 128);
    LCDImageWithBayer8x8Dither(b.get(), g.data(), 8, 0, 0, 0);
    EXPECT_EQ(ones(LCDBitmap_rows(b.get()), 8), 32);  // thresholds at most 128
    LCDImageWithBayer4x4Dither(b.get(), g.data(), 8, 0, 0, 0);
    EXPECT_EQ(ones(LCDBitmap_rows(b.get()), 8), 32);  // 8 per 4 x 4 cell
    // The stride stays 8 while the bitmap is only 4 wide, so half of each grey row is skipped. One
    // 4 x 4 cell remains, with 8 of its 16 pixels white.
    Owned small(emptyLCDBitmap(4, 4, 0));
    LCDImageWithBayer4x4Dither(small.get(), g.data(), 8, 0, 0, 0);
    EXPECT_EQ(ones(LCDBitmap_rows(small.get()), 4), 8);
}

TEST(Dither, BlackAndWhiteStayWithEveryOrderedType)
{
    for (int type = 0; type <= 7; ++type) {
        // The phases include a negative one, which must still wrap into the matrix. Type 0 keeps 0
        // because its xPhase is a threshold.
        OrderedCase c{"", type, type == 0 ? 0 : 3, -7, {}};
        for (uint8_t level : {uint8_t{0}, uint8_t{255}}) {
            Owned b(emptyLCDBitmap(13, 5, 0));
            std::vector<uint8_t> g(13 * 5, level);
            runOrdered(c, b.get(), g.data(), 13, 0);
            for (int y = 0; y < 5; ++y) {
                const uint8_t* row = LCDBitmap_rows(b.get()) + y * 2;
                // The last byte's bits past the width are 0.
                EXPECT_EQ(row[0], level ? 0xFF : 0) << type;
                // 13 pixels leave 5 bits in the second byte, and five set bits from the top make
                // 0xF8.
                EXPECT_EQ(row[1], level ? 0xF8 : 0) << type;
            }
        }
    }
}

TEST(Dither, MaskRowsComeFromTheOpacityRowsWithTheirOwnPhase)
{
    // Grey rows 0-1, opacity rows 4-5 of an 8-wide buffer. With horizontal
    // lines, an opacity of 100 passes row 0 (48) and fails row 1 (112): the
    // matrix restarts at the first mask row.
    Owned b(emptyLCDBitmap(8, 2, 1));
    std::vector<uint8_t> g(8 * 6, 0);
    // At 8 bytes per row, indexes 0 to 15 are the grey rows and 32 to 47 the opacity rows,
    // matching the opacity start of 4 passed below. Rows 2 and 3 lie between them and stay 0.
    for (int i = 0; i < 16; ++i) g[i] = 255;
    for (int i = 32; i < 48; ++i) g[i] = 100;
    LCDImageWithLineDither(b.get(), g.data(), 8, 4, kDitherTypeHorizontalLine, 0, 0);
    EXPECT_BITMAP(b.get(), {"........", "        "});

    // Error diffusion: nothing flows from the last grey row into the first
    // opacity row, so the mask equals the opacity rows dithered alone.
    Owned m(emptyLCDBitmap(10, 3, 1));
    Owned alone(emptyLCDBitmap(10, 3, 0));
    std::vector<uint8_t> buf(10 * 6), opacity(10 * 3);
    // The grey rows end at 70 + 4 x 29 = 186 and the opacity rows start at 180. Levels this far
    // from 64 would leave errors to pass on, so a leak between the two parts could show up in the
    // mask.
    for (int i = 0; i < 30; ++i) buf[i] = static_cast<uint8_t>(70 + 4 * i);
    for (int i = 0; i < 30; ++i) buf[30 + i] = opacity[i] = static_cast<uint8_t>(180 - 3 * i);
    LCDImageWithFloydSteinbergDither(m.get(), buf.data(), 10, 3);
    LCDImageWithFloydSteinbergDither(alone.get(), opacity.data(), 10, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(qvtest::storedMask(m.get(), x, y), qvtest::storedPixel(alone.get(), x, y)) << x << "," << y;
}

TEST(Dither, DiffusionThresholds)
{
    Owned b(emptyLCDBitmap(6, 3, 0));
    std::vector<uint8_t> g(18, 191);
    LCDImageWithFloydSteinbergDither(b.get(), g.data(), 6, 0);
    EXPECT_EQ(ones(LCDBitmap_rows(b.get()), 3), 18);
    // 191 is white with no error, so the buffer has to come back unchanged.
    EXPECT_EQ(g, std::vector<uint8_t>(18, 191));
    std::fill(g.begin(), g.end(), 64);
    LCDImageWithBurkesDither(b.get(), g.data(), 6, 0);
    EXPECT_EQ(ones(LCDBitmap_rows(b.get()), 3), 0);

    // An error of 15 stays put with Floyd-Steinberg and Burkes ...
    for (auto fn : {LCDImageWithFloydSteinbergDither, LCDImageWithBurkesDither}) {
        std::vector<uint8_t> v(18, 64);
        // 79 is 15 above the black level 64. Divided by the kernel's unit this truncates to 0, so
        // neither the right neighbour nor the one below changes.
        v[0] = 79;
        fn(b.get(), v.data(), 6, 0);
        EXPECT_EQ(v[1], 64);
        EXPECT_EQ(v[6], 64);
    }
    // ... while Atkinson passes on an error of 8 as one unit to six neighbours.
    std::vector<uint8_t> v(18, 64);
    // 72 is 8 above 64, and 8 / 8 is exactly one unit. The neighbours' own error is then 1, which
    // truncates to 0 and spreads no further.
    v[0] = 72;
    LCDImageWithAtkinsonDither(b.get(), v.data(), 6, 0);
    EXPECT_EQ(v[1], 65);
    EXPECT_EQ(v[2], 65);
    // In a row of 6, index 6 is the pixel below, 7 the one below right and 12 the one two rows
    // down. The sixth neighbour, below left, falls outside the bitmap at x = 0.
    EXPECT_EQ(v[6], 65);
    EXPECT_EQ(v[7], 65);
    EXPECT_EQ(v[12], 65);
    EXPECT_EQ(v[3], 64);
}

TEST(Dither, StrideZeroUsesOneValueEverywhere)
{
    uint8_t one = 200;
    Owned b(emptyLCDBitmap(11, 3, 1));
    // The opacity start of 3 adds nothing to the address when the stride is 0, so image and mask
    // both read the single value: 200 is white and opaque.
    LCDImageWithNoDither(b.get(), &one, 0, 3, 0);
    EXPECT_BITMAP(b.get(), {"...........", "...........", "..........."});
    one = 0;
    // A negative stride behaves like 0. Stepping 100 rows of -4 bytes would leave the variable far
    // behind, so only its one value may be read.
    LCDImageWithBayer2x2Dither(b.get(), &one, -4, 100, 0, 0);
    EXPECT_BITMAP(b.get(), {"           ", "           ", "           "});
    one = 150;
    LCDImageWithAtkinsonDither(b.get(), &one, 0, 0);
    // No error is written back into the single value, so each pixel is judged as 150 against 128
    // and comes out white.
    EXPECT_EQ(one, 150);
    EXPECT_BITMAP(b.get(), {"...........", "...........", "..........."});
}

TEST(Dither, ZeroWidthClearsTheFirstByteOfEachRow)
{
    Owned b(newLCDBitmap(nullptr, nullptr, 0, 3, 2));
    // Presets both bytes of the three rows. Afterwards the first byte of each row must be 0, while
    // r[1] shows that the second byte was left alone.
    memset(LCDBitmap_rows(b.get()), 0xFF, 6);
    uint8_t g = 255;
    LCDImageWithBayer4x4Dither(b.get(), &g, 1, 0, 0, 0);
    const uint8_t* r = LCDBitmap_rows(b.get());
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[4], 0);
    EXPECT_EQ(r[1], 0xFF);
    // No row bytes at all: nothing is written.
    Owned none(newLCDBitmap(nullptr, nullptr, 0, 2, 0));
    LCDImageWithFloydSteinbergDither(none.get(), &g, 1, 0);
}

TEST(Dither, PatternsFromOneLevel)
{
    uint8_t out[8];
    // 0.5 x 255 = 127.5 rounds away from zero to 128.
    ASSERT_EQ(LCDMakeDitherPattern(out, kDitherTypeBayer8x8, 0, 0, 0.5f), 1);
    EXPECT_EQ(ones(out, 8), 32);
    LCDMakeDitherPattern(out, kDitherTypeNone, 0, 0, 0.5f);
    EXPECT_EQ(out[0], 0xFF);
    // 0.498 x 255 is about 126.99 and rounds to 127, just under the threshold of 128.
    LCDMakeDitherPattern(out, kDitherTypeNone, 0, 0, 0.498f);
    EXPECT_EQ(out[0], 0x00);
    LCDMakeDitherPattern(out, kDitherTypeNone, 100, 0, 0.4f);  // 102 >= 100
    EXPECT_EQ(out[7], 0xFF);

    // A 2 x 2 matrix repeats inside the cell; Bayer 2 x 2 at 128 keeps the
    // cells whose thresholds are 50 and 102.
    LCDMakeDitherPattern(out, kDitherTypeBayer2x2, 0, 0, 0.5f);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(out[y], y % 2 ? 0x55 : 0xAA) << y;

    uint8_t a[8], b[8];
    // Vertical lines depend on the column only, so a different yPhase gives the same pattern. The
    // pair below shows the same for horizontal lines and xPhase.
    LCDMakeDitherPattern(a, kDitherTypeVerticalLine, 1, 0, 0.3f);
    LCDMakeDitherPattern(b, kDitherTypeVerticalLine, 1, 3, 0.3f);
    EXPECT_EQ(memcmp(a, b, 8), 0);
    LCDMakeDitherPattern(a, kDitherTypeHorizontalLine, 0, 2, 0.6f);
    LCDMakeDitherPattern(b, kDitherTypeHorizontalLine, 5, 2, 0.6f);
    EXPECT_EQ(memcmp(a, b, 8), 0);

    for (int type = 0; type <= 7; ++type) {
        // Levels outside 0 to 1 act as the nearest end: -0.2 gives all black and 1.5 all white.
        // NaN counts as 0 and is black too.
        LCDMakeDitherPattern(out, type, 0, 0, -0.2f);
        EXPECT_EQ(ones(out, 8), 0) << type;
        LCDMakeDitherPattern(out, type, 0, 0, 1.5f);
        EXPECT_EQ(ones(out, 8), 64) << type;
        LCDMakeDitherPattern(out, type, 0, 0, std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(ones(out, 8), 0) << type;
    }
    memset(out, 0x5A, 8);
    // Types outside 0 to 7 return 0 instead of 1 and must not write to the pattern, which the
    // preset 0x5A shows.
    for (int type : {8, 9, 10, 11, -1}) {
        EXPECT_EQ(LCDMakeDitherPattern(out, type, 0, 0, 0.5f), 0);
        EXPECT_EQ(out[0], 0x5A);
    }
}
