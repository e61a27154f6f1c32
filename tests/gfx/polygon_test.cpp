// Filled polygons, triangles and monotone polygons.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitmap_fixture.h"
#include "gfx/graphics.h"
#include "platform_double.h"

using qvtest::Art;
using qvtest::BitmapPtr;
using qvtest::filledBitmap;

namespace {

// LCDRect lists left, right, top, bottom. Every bitmap in these tests is at most 40 by 40, so this
// clip cuts nothing off.
const LCDRect kAll = {0, 1000, 0, 1000};

// Points are x, y pairs, hence size / 2 for the count. They arrive by value, so a caller of this
// helper cannot see whether the fill changed its array.
Art polygon(int w, int h, std::vector<int32_t> pts, LCDFillRule rule, LCDRect clip = kAll, LCDRect* out = nullptr)
{
    BitmapPtr b = filledBitmap(w, h, '.');
    LCDRect r = LCDBitmap_fillPolygon(b.get(), nullptr, static_cast<int>(pts.size() / 2), pts.data(), kColorBlack,
                                      rule, clip);
    if (out) *out = r;
    return qvtest::bitmapToArt(b.get());
}

Art triangle(int w, int h, int x1, int y1, int x2, int y2, int x3, int y3, LCDRect clip = kAll)
{
    BitmapPtr b = filledBitmap(w, h, '.');
    LCDBitmap_fillTriangle(b.get(), nullptr, x1, y1, x2, y2, x3, y3, kColorBlack, clip);
    return qvtest::bitmapToArt(b.get());
}

// Blanks whatever lies beyond the clip and keeps the inside, which is what a clipped draw should
// leave on an empty bitmap. Right and bottom are exclusive.
Art outside(Art art, LCDRect clip)
{
    for (int y = 0; y < static_cast<int>(art.size()); ++y)
        for (int x = 0; x < static_cast<int>(art[y].size()); ++x)
            if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) art[y][x] = '.';
    return art;
}

// Left and top fall in 0 to 19, right and bottom in 20 to 39, so the clip is never empty. Braced
// initialisation runs left to right, which keeps the random sequence the same for a given seed.
LCDRect randomClip(std::mt19937& rng)
{
    return {static_cast<int32_t>(rng() % 20), static_cast<int32_t>(20 + rng() % 20), static_cast<int32_t>(rng() % 20),
            static_cast<int32_t>(20 + rng() % 20)};
}

}  // namespace

TEST(FillPolygon, HalfOpenSpansAndRows)
{
    LCDRect r;
    Art a = polygon(8, 7, {2, 2, 6, 2, 6, 5, 2, 5}, kPolygonFillNonZero, kAll, &r);
    EXPECT_EQ(a, (Art{"........", "........", "..####..", "..####..", "..####..", "........", "........"}));
    EXPECT_EQ(r.left, 2);
    // The painted area is columns 2 to 5 and rows 2 to 4, but the reported rect runs one past the
    // largest vertex, to 7 and 6.
    EXPECT_EQ(r.right, 7);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.bottom, 6);
}

TEST(FillPolygon, ConcaveShapeWithHorizontalEdges)
{
    const Art u = {"............", ".###...###..", ".###...###..", ".###...###..", ".###...###..",
                   ".#########..", ".#########..", ".#########..", "............", "............"};
    std::vector<int32_t> pts = {1, 1, 4, 1, 4, 5, 7, 5, 7, 1, 10, 1, 10, 8, 1, 8};
    EXPECT_EQ(polygon(12, 10, pts, kPolygonFillEvenOdd), u);
    EXPECT_EQ(polygon(12, 10, pts, kPolygonFillNonZero), u);
    // The same outline walked the other way round.
    std::vector<int32_t> reversed;
    // Walks backwards by whole points, keeping x before y. The index is unsigned, so the loop
    // stops at i >= 2 rather than testing below zero.
    for (size_t i = pts.size(); i >= 2; i -= 2) {
        reversed.push_back(pts[i - 2]);
        reversed.push_back(pts[i - 1]);
    }
    EXPECT_EQ(polygon(12, 10, reversed, kPolygonFillNonZero), u);
}

TEST(FillPolygon, CollinearPointsAreDroppedAndTheCallersArrayIsUnchanged)
{
    std::vector<int32_t> five = {2, 2, 5, 2, 8, 2, 8, 6, 2, 6};
    const std::vector<int32_t> before = five;
    EXPECT_EQ(polygon(10, 8, five, kPolygonFillEvenOdd), polygon(10, 8, {2, 2, 8, 2, 8, 6, 2, 6}, kPolygonFillEvenOdd));

    BitmapPtr b = filledBitmap(10, 8, '.');
    // Called directly, because polygon() would hand the fill a copy and hide a change to five.
    LCDBitmap_fillPolygon(b.get(), nullptr, 5, five.data(), kColorBlack, kPolygonFillEvenOdd, kAll);
    EXPECT_EQ(five, before);

    // Four points of which one lies on the line of its neighbours: the
    // triangle of the other three.
    EXPECT_EQ(polygon(12, 10, {1, 1, 5, 1, 10, 1, 1, 9}, kPolygonFillNonZero), triangle(12, 10, 1, 1, 10, 1, 1, 9));

    LCDRect r;
    // All three points lie on y = x, so no area is left and the rect comes back empty.
    polygon(10, 8, {1, 1, 4, 4, 6, 6}, kPolygonFillNonZero, kAll, &r);
    EXPECT_EQ(r.right, 0);
}

TEST(FillPolygon, StarCentreDependsOnTheFillRule)
{
    // The five edges cross one another and go round the centre twice: an even count is outside for
    // even-odd, a nonzero one inside for non-zero.
    std::vector<int32_t> star = {12, 0, 15, 10, 2, 4, 22, 4, 9, 10};
    Art evenOdd = polygon(24, 12, star, kPolygonFillEvenOdd);
    Art nonZero = polygon(24, 12, star, kPolygonFillNonZero);
    EXPECT_EQ(evenOdd[6].substr(8, 8), "##....##");
    EXPECT_EQ(nonZero[6].substr(8, 8), "########");
    // Outside the centre both rules agree.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x)
            if (evenOdd[y][x] == '#') {
                EXPECT_EQ(nonZero[y][x], '#') << x << "," << y;
            }
}

TEST(FillPolygon, ThreePointsAreTheTriangle)
{
    std::mt19937 rng(5);
    for (int iter = 0; iter < 200; ++iter) {
        int c[6];
        for (int& v : c) v = static_cast<int>(rng() % 40) - 5;
        LCDFillRule rule = static_cast<LCDFillRule>(rng() % 2);
        EXPECT_EQ(polygon(32, 32, {c[0], c[1], c[2], c[3], c[4], c[5]}, rule),
                  triangle(32, 32, c[0], c[1], c[2], c[3], c[4], c[5]));
    }
}

TEST(FillPolygon, ClippedPolygonsAreTheUnclippedOnesBelowTheClipTop)
{
    // As with lines, the first row under a skipped top starts where the
    // unclipped row's edge steps end; every row after it is exact.
    std::mt19937 rng(8);
    for (int iter = 0; iter < 300; ++iter) {
        int n = 4 + static_cast<int>(rng() % 6);
        std::vector<int32_t> pts;
        for (int i = 0; i < 2 * n; ++i) pts.push_back(static_cast<int32_t>(rng() % 50) - 5);
        LCDFillRule rule = static_cast<LCDFillRule>(rng() % 2);
        LCDRect clip = randomClip(rng);
        Art expected = outside(polygon(40, 40, pts, rule), clip);
        Art actual = polygon(40, 40, pts, rule, clip);
        int minY = 1000;
        for (int i = 0; i < n; ++i) minY = std::min(minY, pts[2 * i + 1]);
        // When the shape starts above the clip, its first visible row is taken from the actual
        // result and so left out of the comparison.
        if (minY < clip.top) expected[clip.top] = actual[clip.top];
        ASSERT_EQ(actual, expected) << "iteration " << iter;
    }
}

TEST(FillPolygon, HugeCoordinatesFillWhatTheyCover)
{
    LCDRect r;
    // The width of 4000000000 does not fit a signed 32-bit integer, so the edge arithmetic needs a
    // wider range. The fifth point bends the left side by one column at most, far from the bitmap.
    Art a = polygon(16, 8, {-2000000000, -2000000000, 2000000000, -2000000000, 2000000000, 2000000000, -2000000000,
                            2000000000, -1999999999, 0},
                    kPolygonFillNonZero, kAll, &r);
    EXPECT_EQ(a, Art(8, std::string(16, '#')));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(r.bottom, 8);
}

TEST(FillPolygon, NullArgumentsAreReportedAndEmptyCountsDrawNothing)
{
    qvtest::clearNullChecks();
    int32_t pts[6] = {0, 0, 4, 0, 0, 4};
    LCDBitmap_fillPolygon(nullptr, nullptr, 3, pts, kColorBlack, kPolygonFillNonZero, kAll);
    BitmapPtr b = filledBitmap(8, 8, '.');
    LCDBitmap_fillPolygon(b.get(), nullptr, 3, nullptr, kColorBlack, kPolygonFillNonZero, kAll);
    ASSERT_EQ(qvtest::nullChecks().size(), 2u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDBitmap_fillPolygon");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "frame");
    EXPECT_EQ(qvtest::nullChecks()[1].argument, "inPoints");
    qvtest::clearNullChecks();

    // A count of zero or less ends in an empty rect, and none of the calls on b may mark it
    // changed.
    EXPECT_EQ(LCDBitmap_fillPolygon(b.get(), nullptr, 0, pts, kColorBlack, kPolygonFillNonZero, kAll).right, 0);
    EXPECT_EQ(LCDBitmap_fillPolygon(b.get(), nullptr, -3, pts, kColorBlack, kPolygonFillNonZero, kAll).right, 0);
    EXPECT_FALSE(b->flags & kBitmapChanged);
}

// --- triangles ----------------------------------------------------------------------

TEST(FillTriangle, ShapeAndFlatTriangles)
{
    // The widths fit the slanted edge taken half way down each row and rounded down: row 1 gives 8
    // - 7/6 * 0.5 = 7.4, so columns 1 to 6; row 4 gives 8 - 7/6 * 3.5 = 3.9, so columns 1 and 2.
    EXPECT_EQ(triangle(10, 8, 1, 1, 8, 1, 1, 7),
              (Art{"..........", ".######...", ".#####....", ".####.....", ".##.......", ".#........",
                   "..........", ".........."}));
    // Any vertex order gives the same triangle.
    EXPECT_EQ(triangle(10, 8, 1, 7, 8, 1, 1, 1), triangle(10, 8, 1, 1, 8, 1, 1, 7));

    BitmapPtr b = filledBitmap(10, 8, '.');
    LCDRect r = LCDBitmap_fillTriangle(b.get(), nullptr, 1, 3, 5, 3, 9, 3, kColorBlack, kAll);
    EXPECT_EQ(r.right, 0);
    EXPECT_FALSE(b->flags & kBitmapChanged);
    EXPECT_EQ(qvtest::bitmapToArt(b.get()), Art(8, ".........."));
}

TEST(FillTriangle, ClippedTrianglesAreExactlyTheUnclippedOnesInsideTheClip)
{
    std::mt19937 rng(6);
    for (int iter = 0; iter < 500; ++iter) {
        int c[6];
        for (int& v : c) v = static_cast<int>(rng() % 70) - 15;
        LCDRect clip = randomClip(rng);
        // No row is exempted here, unlike the polygon test: a triangle cut by the clip's top must
        // match on its first row too.
        ASSERT_EQ(triangle(40, 40, c[0], c[1], c[2], c[3], c[4], c[5], clip),
                  outside(triangle(40, 40, c[0], c[1], c[2], c[3], c[4], c[5]), clip))
            << c[0] << "," << c[1] << " " << c[2] << "," << c[3] << " " << c[4] << "," << c[5];
    }
}

TEST(FillMonotonePolygon, FillsBetweenTheChains)
{
    // Both chains start at (2, 0); the right one moves across to (6, 0) before it descends, so the
    // body is columns 2 to 5. Each array pair needs as many entries as the count given for it.
    const int lx[] = {2, 2}, ly[] = {0, 4};
    const int rx[] = {2, 6, 6}, ry[] = {0, 0, 4};
    BitmapPtr b = filledBitmap(8, 6, '.');
    LCDRect r = LCDBitmap_fillMonotonePolygon(b.get(), nullptr, lx, ly, 2, rx, ry, 3, kColorBlack, kAll);
    EXPECT_EQ(qvtest::bitmapToArt(b.get()), (Art{"..####..", "..####..", "..####..", "..####..", "........",
                                                 "........"}));
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 5);
    // A chain of one point has no edge, so nothing is drawn.
    EXPECT_EQ(LCDBitmap_fillMonotonePolygon(b.get(), nullptr, lx, ly, 1, rx, ry, 3, kColorBlack, kAll).right, 0);
}
