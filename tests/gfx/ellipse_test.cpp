// Filled ellipses and pies, outlines and arcs, rounded rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "bitmap_fixture.h"
#include "gfx/graphics.h"
#include "platform_double.h"

using qvtest::Art;
using qvtest::BitmapPtr;
using qvtest::filledBitmap;

namespace {

// The fields run left, right, top, bottom. This clip reaches past every bitmap drawn here (the
// largest is 64 pixels wide), so a draw that uses it is cut by the bitmap's own edges alone.
const LCDRect kAll = {0, 1000, 0, 1000};

using Draw = std::function<LCDRect(LCDBitmap*, LCDColor, LCDRect)>;

// Each call draws on a fresh white bitmap, so two results can be compared cell by cell without
// traces of an earlier draw. The size is that of the bitmap, not of the shape, and the rect the
// draw returns is dropped; tests that need it call the library directly.
Art drawn(int w, int h, const Draw& draw, LCDColor colour = kColorBlack, LCDRect clip = kAll)
{
    BitmapPtr b = filledBitmap(w, h, '.');
    draw(b.get(), colour, clip);
    return qvtest::bitmapToArt(b.get());
}

// Blanks the cells outside the clip and keeps those inside, which gives the picture a correctly
// clipped draw must match. Right and bottom are exclusive: a clip from 2 to 5 keeps columns 2, 3
// and 4. The art comes in by value, so the caller's copy stays whole.
Art outside(Art art, LCDRect clip)
{
    for (int y = 0; y < static_cast<int>(art.size()); ++y)
        for (int x = 0; x < static_cast<int>(art[y].size()); ++x)
            if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) art[y][x] = '.';
    return art;
}

// The shape is captured by value, so the returned function can be stored and run later with
// another colour or clip. Equal angles stand for the whole ellipse, which is why both default to
// 0.
Draw fill(int x, int y, int w, int h, float a0 = 0, float a1 = 0)
{
    return [=](LCDBitmap* b, LCDColor c, LCDRect clip) {
        return LCDBitmap_fillEllipseInRect(b, nullptr, x, y, w, h, a0, a1, c, clip);
    };
}

// The line width comes before the angles here so that they can be left out, while the library call
// takes it after them. Swapping the two orders would still compile, since int and float convert to
// each other.
Draw outline(int x, int y, int w, int h, int lw, float a0 = 0, float a1 = 0)
{
    return [=](LCDBitmap* b, LCDColor c, LCDRect clip) {
        return LCDBitmap_drawEllipseInRect(b, nullptr, x, y, w, h, a0, a1, lw, c, clip);
    };
}

int blackCount(const Art& art)
{
    int n = 0;
    for (const auto& row : art)
        for (char ch : row) n += ch == '#';
    return n;
}

}  // namespace

TEST(FillEllipse, FourteenSquareCircleHasItsExtremeRowsTrimmed)
{
    // The 14 x 14 error start is 28 higher, so the rows next to the widest
    // four are already two columns narrower.
    Art a = drawn(16, 14, fill(0, 0, 14, 14));
    // The bitmap is 16 wide for a shape of 14, so the last two columns stay white. Rows 5 to 8
    // span columns 0 to 13, and rows 4 and 9 span 1 to 12, one column less on either side.
    EXPECT_EQ(a, (Art{".....####.......", "...########.....", "..##########....", ".############...",
                      ".############...", "##############..", "##############..", "##############..",
                      "##############..", ".############...", ".############...", "..##########....",
                      "...########.....", ".....####......."}));
}

TEST(FillEllipse, OddSizesAreSymmetricAroundTheCentrePixel)
{
    // With both sizes odd there is one middle column, 4, and one middle row, 3. Row 0 covers
    // columns 2 to 6, two in from either edge, and row 6 repeats it.
    Art a = drawn(9, 7, fill(0, 0, 9, 7));
    EXPECT_EQ(a, (Art{"..#####..", ".#######.", "#########", "#########", "#########", ".#######.",
                      "..#####.."}));
}

TEST(FillEllipse, HalfPiesSplitTheEllipseAtItsCentreColumn)
{
    // The sizes mix even and odd widths and heights, because the middle lies between two pixels
    // for an even size and on a pixel for an odd one.
    for (auto [w, h] : {std::pair{14, 14}, std::pair{13, 9}, std::pair{20, 7}, std::pair{7, 12}}) {
        Art full = drawn(24, 16, fill(1, 1, w, h));
        Art right = drawn(24, 16, fill(1, 1, w, h, 0, 180));
        Art left = drawn(24, 16, fill(1, 1, w, h, 180, 0));
        // Equal angles other than 0 must also give the whole ellipse, not an empty pie.
        EXPECT_EQ(drawn(24, 16, fill(1, 1, w, h, 90, 90)), full);
        // The shape starts at column 1. Width 14 covers columns 1 to 14 and gives cx = 8, the
        // first column of the right half; width 13 gives cx = 7, the middle column itself, which
        // belongs to the right half.
        int cx = 1 + w / 2, cy = 1 + h / 2;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 24; ++x) {
                bool r = right[y][x] == '#', l = left[y][x] == '#';
                // The two halves together must cover the full ellipse with no gap and no extra
                // pixel. The side checks below then keep each half from passing by drawing too
                // much.
                EXPECT_EQ(full[y][x] == '#', r || l) << w << "x" << h << " at " << x << "," << y;
                if (r) {
                    EXPECT_GE(x, cx);
                }
                // The centre pixel of an odd height belongs to every pie.
                if (l) {
                    EXPECT_TRUE(x < cx || (h % 2 && x == cx && y == cy)) << x << "," << y;
                }
            }
        }
    }
}

TEST(FillEllipse, QuarterPiesLieInTheirQuadrantsAndTileAnEvenEllipse)
{
    // Angles start at the top and run clockwise, so the quarters come as upper right, lower right,
    // lower left and upper left. Both heights used below are even, which leaves no centre pixel
    // for the pies to share.
    const float quarters[4][2] = {{0, 90}, {90, 180}, {180, 270}, {270, 360}};
    for (auto [w, h] : {std::pair{16, 12}, std::pair{11, 14}}) {
        Art full = drawn(24, 20, fill(2, 2, w, h));
        Art all(20, std::string(24, '.'));
        int cx = 2 + w / 2, cy = 2 + h / 2;
        for (int q = 0; q < 4; ++q) {
            Art a = drawn(24, 20, fill(2, 2, w, h, quarters[q][0], quarters[q][1]));
            for (int y = 0; y < 20; ++y) {
                for (int x = 0; x < 24; ++x) {
                    if (a[y][x] != '#') continue;
                    all[y][x] = '#';
                    bool rightSide = x >= cx, lowerSide = y >= cy;
                    // A pixel must lie on the side its quarter owns. For width 16, cx is 2 + 8 =
                    // 10, so columns 10 to 17 may come from quarters 0 and 1 alone. With the row
                    // check this also shows that no two quarters overlap.
                    EXPECT_EQ(rightSide, q == 0 || q == 1) << "quarter " << q << " at " << x << "," << y;
                    EXPECT_EQ(lowerSide, q == 1 || q == 2) << "quarter " << q << " at " << x << "," << y;
                }
            }
        }
        // The union is compared last, since four pies that keep to their quadrants could still
        // leave a seam along the centre lines.
        EXPECT_EQ(all, full) << w << "x" << h;
    }
}

TEST(FillEllipse, ResultRectAndNegativeSizes)
{
    BitmapPtr b = filledBitmap(24, 16, '.');
    LCDRect r = LCDBitmap_fillEllipseInRect(b.get(), nullptr, 2, 3, 10, 7, 0, 0, kColorBlack, kAll);
    // An even width reaches one column past the drawn pixels.
    EXPECT_EQ(r.left, 2);
    // The drawn pixels end at column 11, so an exact exclusive edge would be 12; the reported edge
    // is 2 + 10 + 1 = 13. The bottom has no such extra row: 3 + 7 = 10.
    EXPECT_EQ(r.right, 13);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.bottom, 10);
    EXPECT_TRUE(b->flags & kBitmapChanged);

    // A negative size extends the rect back from its origin: 12 - 10 = 2 and 10 - 7 = 3, so both
    // calls describe the same rect.
    EXPECT_EQ(drawn(24, 16, fill(12, 10, -10, -7)), drawn(24, 16, fill(2, 3, 10, 7)));

    BitmapPtr c = filledBitmap(24, 16, '.');
    // A draw without any pixels is recognised by a right edge of 0. The first call has no width,
    // the second starts at row 20 of a 16 row bitmap, and neither may set the changed flag.
    EXPECT_EQ(LCDBitmap_fillEllipseInRect(c.get(), nullptr, 2, 3, 0, 7, 0, 0, kColorBlack, kAll).right, 0);
    EXPECT_EQ(LCDBitmap_fillEllipseInRect(c.get(), nullptr, 2, 20, 5, 5, 0, 0, kColorBlack, kAll).right, 0);
    EXPECT_FALSE(c->flags & kBitmapChanged);
}

TEST(PieLayout, AnglesPickTheRowRules)
{
    struct Case {
        float start, end;
        int layout;
    };
    // Angles outside one turn are accepted: -90 to 90 shares layout 8 with 0 to 90, and 450 to 540
    // shares 4 with 0 to 180. The order matters too, as 120 to 240 and 240 to 120 cover opposite
    // parts and get 32 and 64.
    const Case cases[] = {
        {0, 0, 1},     {90, 90, 1},    {0, 360, 1},   {180, 0, 2},  {0, 180, 4},   {0, 90, 8},
        {90, 0, 16},   {120, 240, 32}, {240, 120, 64}, {-90, 90, 8},   {450, 540, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(getPieLayout(c.start, c.end), c.layout) << c.start << " " << c.end;
    EXPECT_EQ(getPieLayout(NAN, 10), 0);

    // Angles that are not numbers draw nothing.
    for (int lw : {1, 6}) {
        BitmapPtr b = filledBitmap(16, 16, '.');
        EXPECT_EQ(LCDBitmap_fillEllipseInRect(b.get(), nullptr, 0, 0, 10, 10, NAN, 30, kColorBlack, kAll).right, 0);
        // The end angle is the NaN here, the start angle in the fill above. Width 1 is a thin
        // outline, while 6 is more than half of the 10 pixel width and so takes the filling path;
        // both have to turn the angles down.
        EXPECT_EQ(LCDBitmap_drawEllipseInRect(b.get(), nullptr, 0, 0, 10, 14, 5, NAN, lw, kColorBlack, kAll).right, 0);
        EXPECT_EQ(blackCount(qvtest::bitmapToArt(b.get())), 0);
        EXPECT_FALSE(b->flags & kBitmapChanged);
    }
}

// --- outlines -------------------------------------------------------------------

TEST(DrawEllipse, SmallRectsAndThickLinesFill)
{
    // A rect two pixels wide has no room for a curve, so it is expected as a plain block: columns
    // 3 and 4, rows 1 to 10, with no trimmed corners.
    Art rect(12, std::string(8, '.'));
    for (int y = 1; y < 11; ++y) rect[y][3] = rect[y][4] = '#';
    EXPECT_EQ(drawn(8, 12, outline(3, 1, 2, 10, 1)), rect);
    // Two bands of 5 meet in the middle of a 10 pixel circle, so from this width on the outline
    // equals the fill. The same must hold for a pie, and a negative width must draw nothing.
    EXPECT_EQ(drawn(12, 12, outline(1, 1, 10, 10, 5)), drawn(12, 12, fill(1, 1, 10, 10)));
    EXPECT_EQ(drawn(12, 12, outline(1, 1, 10, 10, 9, 0, 90)), drawn(12, 12, fill(1, 1, 10, 10, 0, 90)));
    EXPECT_EQ(blackCount(drawn(12, 12, outline(1, 1, 10, 10, -1))), 0);
}

TEST(DrawEllipse, ThinOutlines)
{
    // Width 0 is the thinnest connected outline; width 1 repeats each
    // row's last column on the next row.
    EXPECT_EQ(drawn(11, 9, outline(0, 0, 11, 9, 0)),
              (Art{"....###....", "..##...##..", ".#.......#.", "#.........#", "#.........#", "#.........#",
                   ".#.......#.", "..##...##..", "....###...."}));
    // Row 0 has its leftmost pixel in column 4, so row 1 grows from columns 2 and 3 to 2, 3 and 4.
    // The lower half mirrors this, with row 7 repeating column 4 of row 8.
    EXPECT_EQ(drawn(11, 9, outline(0, 0, 11, 9, 1)),
              (Art{"....###....", "..###.###..", ".##.....##.", "##.......##", "#.........#", "##.......##",
                   ".##.....##.", "..###.###..", "....###...."}));
}

TEST(DrawEllipse, RingsAreTheLineWidthThickInsideTheFill)
{
    for (int d : {12, 17, 20, 31}) {
        // Staying under half the diameter keeps a hollow in the ring, which the gap search below
        // depends on. Diameter 12 allows width 4 alone, while 31 runs from 4 to 14.
        for (int lw = 4; lw < d / 2; lw += 2) {
            Art ring = drawn(34, 34, outline(1, 1, d, d, lw));
            Art full = drawn(34, 34, fill(1, 1, d, d));
            for (int y = 0; y < 34; ++y)
                for (int x = 0; x < 34; ++x)
                    if (ring[y][x] == '#') {
                        EXPECT_EQ(full[y][x], '#') << d << " lw " << lw << " " << x << "," << y;
                    }
            // The middle row's left part is exactly the line width.
            const std::string& mid = ring[1 + d / 2];
            // Searching for the gap from the first black pixel skips the white margin. At width 4
            // the band covers columns 1 to 4, the gap is found at 5, and 5 - 1 = 4.
            size_t first = mid.find('#'), gap = mid.find('.', first);
            EXPECT_EQ(static_cast<int>(gap - first), lw) << "diameter " << d;
        }
    }
    // The loop above uses even widths, so this picture fixes an odd one. Rows 1 to 5 are solid,
    // the hollow opens in row 6, and the middle rows show five black pixels on either side.
    EXPECT_EQ(drawn(22, 22, outline(1, 1, 20, 20, 5)),
              (Art{"......................", "........######........", "......##########......",
                   "....##############....", "...################...", "...################...",
                   "..#######....#######..", "..#####........#####..", ".######........######.",
                   ".#####..........#####.", ".#####..........#####.", ".#####..........#####.",
                   ".#####..........#####.", ".######........######.", "..#####........#####..",
                   "..#######....#######..", "...################...", "...################...",
                   "....##############....", "......##########......", "........######........",
                   "......................"}));
}

TEST(DrawEllipse, XorOutlinesWriteEveryPixelOnce)
{
    for (auto [w, h] : {std::pair{9, 7}, std::pair{14, 14}, std::pair{20, 13}, std::pair{25, 30}}) {
        for (int lw = 0; lw <= 8; ++lw) {
            Art black = drawn(32, 32, outline(1, 1, w, h, lw));
            // XOR on white turns a pixel black when written once and white again when written
            // twice. Matching the black drawing therefore proves that the spans of an outline do
            // not overlap, from the thinnest line up to widths that fill the shape.
            Art inverted = drawn(32, 32, outline(1, 1, w, h, lw), kColorXOR);
            EXPECT_EQ(inverted, black) << w << "x" << h << " lw " << lw;
        }
    }
}

TEST(DrawEllipse, ArcsStayInsideTheirPie)
{
    for (int lw : {1, 3, 6}) {
        // The second pair passes through the top, from 200 over 0 to 20, and the third covers more
        // than half a turn, so neither fits in one half of the ellipse.
        for (auto [a0, a1] : {std::pair{0.0f, 90.0f}, std::pair{200.0f, 20.0f}, std::pair{45.0f, 300.0f}}) {
            Art arc = drawn(30, 30, outline(1, 1, 27, 24, lw, a0, a1));
            Art ring = drawn(30, 30, outline(1, 1, 27, 24, lw));
            EXPECT_GT(blackCount(arc), 0);
            // An arc has to be a real part of the ring. Without the two counts, an arc that drew
            // nothing or ignored its angles would still pass the pixel check below.
            EXPECT_LT(blackCount(arc), blackCount(ring));
            for (int y = 0; y < 30; ++y) {
                for (int x = 0; x < 30; ++x) {
                    if (arc[y][x] != '#') continue;
                    EXPECT_EQ(ring[y][x], '#') << "lw " << lw << " " << a0 << "-" << a1 << " at " << x << "," << y;
                    // The first quarter: right of the centre column, above the centre row.
                    if (a0 == 0.0f) {
                        // Width 27 puts the centre in column 1 + 13 = 14. Height 24 has no middle
                        // row: row 13 is the first of the lower half, and the bound still admits
                        // it.
                        EXPECT_TRUE(x >= 1 + 13 && y <= 1 + 12) << "lw " << lw << " " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(Ellipses, ClippedShapesAreTheUnclippedOnesInsideTheClip)
{
    // The fixed seed gives the same shapes in every run, so a failure can be repeated. Adding,
    // removing or reordering a draw from the generator changes all the cases after it.
    std::mt19937 rng(11);
    for (int iter = 0; iter < 300; ++iter) {
        // Origins run from -10 to 29 and sizes from 1 to 40, so shapes overhang each side of the
        // 40 pixel bitmap. Line widths run from -1 to 10 and include the refused and the filling
        // ones.
        int x = static_cast<int>(rng() % 40) - 10, y = static_cast<int>(rng() % 40) - 10;
        int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
        int lw = static_cast<int>(rng() % 12) - 1;
        // The start angle is a multiple of 45 plus 10 and the end angle a plain multiple, so they
        // cannot be equal and turn the pie into a whole ellipse.
        float a0 = static_cast<float>(rng() % 8) * 45.0f + 10.0f, a1 = static_cast<float>(rng() % 8) * 45.0f;
        // Left and top stay below 20 while right and bottom start at 20, so the clip has at least
        // one row and one column.
        LCDRect clip = {static_cast<int32_t>(rng() % 20), static_cast<int32_t>(20 + rng() % 20),
                        static_cast<int32_t>(rng() % 20), static_cast<int32_t>(20 + rng() % 20)};
        const Draw shapes[] = {
            fill(x, y, w, h), fill(x, y, w, h, a0, a1), outline(x, y, w, h, lw), outline(x, y, w, h, lw, a0, a1),
            [=](LCDBitmap* b, LCDColor c, LCDRect cl) {
                return LCDBitmap_fillRoundRect(b, nullptr, x, y, w, h, lw, c, cl);
            },
            [=](LCDBitmap* b, LCDColor c, LCDRect cl) {
                // The radius is two more than the line width here, while the filled version above
                // takes the line width value as its radius, down to -1.
                return LCDBitmap_drawRoundRect(b, nullptr, x, y, w, h, lw + 2, lw, c, cl);
            },
        };
        for (size_t s = 0; s < std::size(shapes); ++s) {
            // Each shape is drawn twice, once with the clip and once without it and then blanked
            // outside. ASSERT leaves the test at the first mismatch, so the message names one case
            // and not hundreds.
            ASSERT_EQ(drawn(40, 40, shapes[s], kColorBlack, clip), outside(drawn(40, 40, shapes[s]), clip))
                << "shape " << s << " at " << x << "," << y << " " << w << "x" << h << " lw " << lw;
        }
    }
}

TEST(Ellipses, ClippedThinArcsAreTheUnclippedOnesInsideTheClip)
{
    // Thin arcs start their walk at the first row inside the clip; their
    // radius lines must stand where the skipped rows would have left them.
    std::mt19937 rng(12);
    for (int iter = 0; iter < 1500; ++iter) {
        int w = 3 + static_cast<int>(rng() % 80), h = 3 + static_cast<int>(rng() % 80);
        // The origin runs from -w to 39, from a shape just off the left edge to one that begins in
        // the last column. The result of the generator is cast before the subtraction, as unsigned
        // arithmetic would wrap below zero.
        int x = static_cast<int>(rng() % (w + 40)) - w, y = static_cast<int>(rng() % (h + 40)) - h;
        // Widths 0 to 3 keep to thin lines. Angles are whole degrees and may come out equal, which
        // adds some whole outlines to the arcs.
        int lw = static_cast<int>(rng() % 4);
        float a0 = static_cast<float>(rng() % 360), a1 = static_cast<float>(rng() % 360);
        LCDRect clip = {static_cast<int32_t>(rng() % 20), static_cast<int32_t>(20 + rng() % 20),
                        static_cast<int32_t>(rng() % 20), static_cast<int32_t>(20 + rng() % 20)};
        Draw arc = outline(x, y, w, h, lw, a0, a1);
        ASSERT_EQ(drawn(40, 40, arc, kColorBlack, clip), outside(drawn(40, 40, arc), clip))
            << x << "," << y << " " << w << "x" << h << " lw " << lw << " " << a0 << "-" << a1;
    }
}

TEST(Ellipses, LargeEllipsesCrossingTheBitmapDrawTheirChord)
{
    // A circle of diameter 200000 whose top edge passes through the bitmap:
    // the row walk and error terms stay exact far beyond 32-bit products.
    BitmapPtr b = filledBitmap(64, 16, '.');
    // Starting at 32 - 100000 puts the centre over column 32, the middle of the bitmap. A squared
    // diameter is 4 * 10^10, well past the range of 32 bits.
    LCDRect r = LCDBitmap_fillEllipseInRect(b.get(), nullptr, 32 - 100000, 8, 200000, 200000, 0, 0, kColorBlack, kAll);
    // The returned rect is cut to the bitmap: the circle goes on for nearly 200000 rows, yet the
    // bottom is reported as 16.
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.bottom, 16);
    Art a = qvtest::bitmapToArt(b.get());
    for (int y = 0; y < 8; ++y) EXPECT_EQ(a[y], std::string(64, '.'));
    // The chord 1 row below the top is about 2 * sqrt(2 * 100000) = 894 wide.
    for (int y = 9; y < 16; ++y) EXPECT_EQ(a[y], std::string(64, '#')) << y;

    BitmapPtr c = filledBitmap(64, 16, '.');
    // The bitmap sits in the hollow of this ring, whose edges are about 2000 pixels away. The flat
    // ellipse after it ends at row -5 + 20 - 1 = 14, inside the bitmap.
    LCDBitmap_drawEllipseInRect(c.get(), nullptr, -2000, -2000, 4064, 4010, 0, 0, 40, kColorBlack, kAll);
    LCDBitmap_drawEllipseInRect(c.get(), nullptr, -2000000, -5, 4000064, 20, 0, 0, 2, kColorBlack, kAll);
    EXPECT_TRUE(c->flags & kBitmapChanged);
}

TEST(Ellipses, VeryWideFlatEllipsesCostNoMoreThanSmallOnes)
{
    // Two billion columns wide: the span steps are taken in closed form,
    // not one column at a time.
    Art fillArt = drawn(64, 16, fill(32 - 1000000000, 0, 2000000000, 16));
    EXPECT_EQ(fillArt, Art(16, std::string(64, '#')));

    Art thin = drawn(64, 16, outline(32 - 1000000000, 0, 2000000000, 16, 1));
    Art expected(16, std::string(64, '.'));
    // In the rows between the first and the last, the thin line lies far to the left and right of
    // the bitmap, so they stay white here.
    expected[0] = expected[15] = std::string(64, '#');
    EXPECT_EQ(thin, expected);

    Art ring = drawn(64, 16, outline(32 - 1000000000, 0, 2000000000, 16, 5));
    EXPECT_EQ(ring[0], std::string(64, '#'));
    EXPECT_EQ(ring[8], std::string(64, '.'));
    EXPECT_EQ(ring[15], std::string(64, '#'));
}

TEST(Ellipses, HugeEllipsesCentredFarAwayStartAtTheClip)
{
    // Two billion rows tall with the centre a billion rows below: the walk
    // starts at the first row pair that can reach the bitmap.
    Art top = drawn(64, 16, fill(32 - 1000000000, 0, 2000000000, 2000000000));
    EXPECT_EQ(top, Art(16, std::string(64, '#')));
    Art ring = drawn(64, 16, outline(32 - 1000000000, 0, 2000000000, 2000000000, 10));
    Art expected(16, std::string(64, '.'));
    for (int y = 0; y < 10; ++y) expected[y] = std::string(64, '#');
    EXPECT_EQ(ring, expected);

    // The same for a thin outline, whose walk runs from the top row in: here
    // the clip lies a billion rows further down, below the centre.
    Art thin = drawn(64, 16, outline(32 - 1000000000, -1999999990, 2000000000, 2000000000, 1));
    Art bottom(16, std::string(64, '.'));
    bottom[9] = std::string(64, '#');
    EXPECT_EQ(thin, bottom);
}

TEST(Ellipses, NullTargetsAreReported)
{
    // The record of null checks is shared by all tests, so it is emptied before the four calls are
    // counted and again at the end.
    qvtest::clearNullChecks();
    LCDBitmap_fillEllipseInRect(nullptr, nullptr, 0, 0, 4, 4, 0, 0, kColorBlack, kAll);
    LCDBitmap_drawEllipseInRect(nullptr, nullptr, 0, 0, 4, 4, 0, 0, 1, kColorBlack, kAll);
    LCDBitmap_fillRoundRect(nullptr, nullptr, 0, 0, 4, 4, 1, kColorBlack, kAll);
    LCDBitmap_drawRoundRect(nullptr, nullptr, 0, 0, 4, 4, 1, 1, kColorBlack, kAll);
    // ASSERT stops the test on a wrong count, since the lines below index the record. Entries
    // stand in call order, so the last one comes from drawRoundRect.
    ASSERT_EQ(qvtest::nullChecks().size(), 4u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDBitmap_fillEllipseInRect");
    EXPECT_EQ(qvtest::nullChecks()[3].function, "LCDBitmap_drawRoundRect");
    qvtest::clearNullChecks();
}

// --- rounded rectangles ----------------------------------------------------------------

TEST(RoundRect, FilledCornersAreRoundedEvenWithRadiusZero)
{
    Art zero = drawn(10, 8, [](LCDBitmap* b, LCDColor c, LCDRect clip) {
        return LCDBitmap_fillRoundRect(b, nullptr, 1, 1, 8, 6, 0, c, clip);
    });
    // Radius 0 still loses one pixel at each corner: the first row covers columns 2 to 7 of a rect
    // that spans 1 to 8.
    EXPECT_EQ(zero, (Art{"..........", "..######..", ".########.", ".########.", ".########.", ".########.",
                         "..######..", ".........."}));
    BitmapPtr b = filledBitmap(10, 8, '.');
    // Negative sizes extend back from the origin here too, to 9 - 8 = 1 and 7 - 6 = 1. The rect
    // would end at row 7, but the clip cuts the result to 5.
    LCDRect r = LCDBitmap_fillRoundRect(b.get(), nullptr, 9, 7, -8, -6, 1, kColorBlack, LCDRect{0, 10, 0, 5});
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.right, 9);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.bottom, 5);
}

TEST(RoundRect, OutlineFollowsTheRadiusAndLineWidth)
{
    Art thin = drawn(16, 10, [](LCDBitmap* b, LCDColor c, LCDRect clip) {
        return LCDBitmap_drawRoundRect(b, nullptr, 1, 1, 14, 8, 2, 1, c, clip);
    });
    EXPECT_EQ(thin, (Art{"................", "..############..", ".##..........##.", ".#............#.",
                         ".#............#.", ".#............#.", ".#............#.", ".##..........##.",
                         "..############..", "................"}));
    Art square = drawn(12, 8, [](LCDBitmap* b, LCDColor c, LCDRect clip) {
        return LCDBitmap_drawRoundRect(b, nullptr, 1, 1, 10, 6, 0, 1, c, clip);
    });
    // An outline with radius 0 keeps its corner pixels, unlike the filled rect above with the same
    // radius.
    EXPECT_EQ(square, (Art{"............", ".##########.", ".#........#.", ".#........#.", ".#........#.",
                           ".#........#.", ".##########.", "............"}));
}

TEST(RoundRect, XorOutlineInvertsEveryCornerPixelOnce)
{
    for (int lw : {1, 2, 3, 4}) {
        auto draw = [lw](LCDBitmap* b, LCDColor c, LCDRect clip) {
            return LCDBitmap_drawRoundRect(b, nullptr, 3, 3, 16, 12, 0, lw, c, clip);
        };
        // With radius 0 the straight edges and the corners meet most closely. A corner pixel
        // written by two of them would be inverted back to white and differ from the black
        // drawing.
        EXPECT_EQ(drawn(22, 18, draw, kColorXOR), drawn(22, 18, draw)) << "line width " << lw;
    }
}

TEST(RoundRect, EmptySizesDrawNothing)
{
    BitmapPtr b = filledBitmap(8, 8, '.');
    // One call has no width and the other no height, since each has to be enough by itself to stop
    // the draw.
    EXPECT_EQ(LCDBitmap_drawRoundRect(b.get(), nullptr, 1, 1, 0, 5, 2, 1, kColorBlack, kAll).right, 0);
    EXPECT_EQ(LCDBitmap_fillRoundRect(b.get(), nullptr, 1, 1, 5, 0, 2, kColorBlack, kAll).right, 0);
    EXPECT_FALSE(b->flags & kBitmapChanged);
}
