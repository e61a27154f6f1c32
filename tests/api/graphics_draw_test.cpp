// Game scripts draw with quorvane.graphics and the image classes; the frame
// buffer is compared with golden art.
#include "graphics_fixture.h"

namespace {

using qvtest::Art;

// The art also fixes how much of the screen is compared: its first row gives the width and its
// number of rows the height. Blank margins around a figure therefore check that nothing spills
// over its edges, while pixels beyond the art go unchecked. A golden needs at least one row, and
// rows of equal length, to match what screen() builds.
struct GoldenCase {
    const char* name;
    const char* script;
    Art golden;  // the screen's top-left corner
};

// In a pattern a set bit is white, so 0xAA paints .#.#.# and an x shift of 1 carries the white
// column of 0x80 round from column 0 to column 7. Positions and sizes are rounded separately:
// (0.5, 0.4, 2.5, 1.5) becomes x 1, y 0, width 3, height 2. A flip acts inside the source rect, so
// black column 0 of a two-wide source lands in column 1. In the last case only the line towards
// infinity marks the compared corner.
const GoldenCase kGoldens[] = {
    {"fillRect", "quorvane.graphics.fillRect(1, 1, 3, 2)",
     {"......",
      ".###..",
      ".###..",
      "......"}},
    {"fillRectRoundsHalvesAwayFromZero", "quorvane.graphics.fillRect(0.5, 0.4, 2.5, 1.5)",
     {".###..",
      ".###..",
      "......"}},
    {"drawRectThinEdgesInsideTheBox", "quorvane.graphics.drawRect(0, 0, 5, 4)",
     {"#####.",
      "#...#.",
      "#...#.",
      "#####.",
      "......"}},
    {"drawRectNegativeWidthMovesTheLeftEdge", "quorvane.graphics.drawRect(6, 0, -5, 3)",
     {".#####.",
      ".#...#.",
      ".#####.",
      "......."}},
    {"drawRectEmptyDrawsNothing", "quorvane.graphics.drawRect(0, 0, 0, 4) quorvane.graphics.drawRect(0, 0, 4, 0)",
     {"....",
      "...."}},
    {"drawLine", "quorvane.graphics.drawLine(0, 1, 4, 1)",
     {"......",
      "#####.",
      "......"}},
    {"drawPixelWithOffset", "quorvane.graphics.setDrawOffset(2, 1) quorvane.graphics.drawPixel(0, 0)",
     {"....",
      "..#.",
      "...."}},
    {"whiteOnBlack",
     "local g = quorvane.graphics g.clear(g.kColorBlack) g.setColor(g.kColorWhite) g.fillRect(1, 0, 2, 2)",
     {"#..#",
      "#..#",
      "####"}},
    {"patternRows",
     "quorvane.graphics.setPattern({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}) "
     "quorvane.graphics.fillRect(0, 0, 6, 2)",
     {".#.#.#",
      "#.#.#.",
      "......"}},
    {"patternShiftedLeftByOne",
     "quorvane.graphics.setPattern({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 1, 0) "
     "quorvane.graphics.fillRect(0, 0, 8, 1)",
     {"#######."}},
    {"clipRectInDrawingCoordinates",
     "local g = quorvane.graphics g.setDrawOffset(1, 1) g.setClipRect(0, 0, 2, 2) g.fillRect(-5, -5, 20, 20)",
     {"......",
      ".##...",
      ".##...",
      "......"}},
    {"fillTriangle", "quorvane.graphics.fillTriangle(0, 0, 4, 0, 0, 4)",
     {"###...",
      "##....",
      "#.....",
      "......",
      "......"}},
    {"fillPolygonNumbers", "quorvane.graphics.fillPolygon(0, 0, 3, 0, 3, 3, 0, 3)",
     {"###.",
      "###.",
      "###.",
      "...."}},
    {"drawPolygonClosesTheFigure", "quorvane.graphics.drawPolygon(0, 0, 3, 0, 3, 2, 0, 2)",
     {"####",
      "#..#",
      "####",
      "...."}},
    {"imageDraw",
     "local g = quorvane.graphics g.image.new(2, 2, g.kColorBlack):draw(1, 1)",
     {"....",
      ".##.",
      ".##.",
      "...."}},
    {"imageDrawWithSourceRectAndFlip",
     "local g = quorvane.graphics local i = g.image.new(4, 2, g.kColorWhite) "
     "g.pushContext(i) g.fillRect(0, 0, 1, 2) g.popContext() "
     "i:draw(0, 0, 'flipX', 0, 0, 2, 2)",
     {".#....",
      ".#....",
      "......"}},
    {"imageDrawFlippedSourceOfTheOtherEnd",
     "local g = quorvane.graphics local i = g.image.new(4, 2, g.kColorWhite) "
     "g.pushContext(i) g.fillRect(0, 0, 1, 2) g.popContext() "
     "i:draw(0, 0, 'flipX', 2, 0, 2, 2)",
     {"......",
      "......",
      "......"}},
    {"transparentImageKeepsTheScreen",
     "local g = quorvane.graphics g.clear(g.kColorBlack) g.image.new(3, 3):draw(0, 0)",
     {"####",
      "####"}},
    {"pushContextDrawsIntoTheImage",
     "local g = quorvane.graphics local i = g.image.new(3, 3, g.kColorWhite) "
     "g.pushContext(i) g.drawPixel(1, 1) g.popContext() g.drawPixel(3, 0) i:draw(0, 1)",
     {"...#",
      "....",
      ".#..",
      "...."}},
    {"imageTableCell",
     "local g = quorvane.graphics local t = g.imagetable.new(2) "
     "t:setImage(2, g.image.new(2, 1, g.kColorBlack)) t:drawImage(2, 1, 0) t:drawImage(1, 0, 0)",
     {".##.",
      "...."}},
    {"drawModeInvertedFillsWhiteAsBlack",
     "local g = quorvane.graphics g.setImageDrawMode('INVERTED') g.image.new(2, 1, g.kColorWhite):draw(0, 0)",
     {"##..",
      "...."}},
    {"hugeCoordinatesClip",
     "local g = quorvane.graphics g.fillRect(1e30, 0, 5, 5) g.fillRect(0, -1/0, 5, 5) g.drawLine(0, 0, 1/0, 0) "
     "g.drawPixel(-1e38, 1e38) g.image.new(2, 2, g.kColorBlack):draw(1e30, 1e30)",
     {"####",
      "...."}},
};

// Each table entry runs as a test of its own with a new fixture, so a script need not undo the
// offsets, clips, patterns or contexts it sets.
class GoldenTest : public GraphicsFixture, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenTest, ScriptDrawsTheGolden)
{
    const GoldenCase& c = GetParam();
    start();
    // A script that raises an error ends the test here with its Lua message, so the art is
    // compared only after the whole script has run.
    ASSERT_EQ(run(c.script), "");
    const int w = int(c.golden[0].size()), h = int(c.golden.size());
    EXPECT_EQ(screen(0, 0, w, h), c.golden) << c.script;
}

// The entry's name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Scripts, GoldenTest, ::testing::ValuesIn(kGoldens),
                         [](const auto& info) { return std::string(info.param.name); });

// The golden with huge coordinates sees only a 4x2 corner. This test counts black pixels over the
// whole frame buffer, so a shape that wrapped round to some other place would show up too.
TEST_F(GraphicsFixture, HugeCoordinatesDrawNothingAtAll)
{
    start();
    ASSERT_EQ(run("local g = quorvane.graphics g.fillRect(1e30, 1e30, 1e30, 1e30) g.drawRect(1/0, 0, 1e30, 5) "
                  "g.fillEllipseInRect(1e30, 0, 5, 5) g.drawRoundRect(1e30, 0, 5, 5, 2)"),
              "");
    EXPECT_EQ(blackPixels(), 0);
}

TEST_F(GraphicsFixture, TextDrawsWithTheSystemFontAndReportsItsSize)
{
    start();
    // The results are left as globals on purpose: each run() is a separate chunk, and locals would
    // be gone before the eval() calls below.
    ASSERT_EQ(run("w, h = quorvane.graphics.drawText('Hello', 0, 0) sw, sh = quorvane.graphics.getTextSize('Hello')"),
              "");
    // A loose lower bound shows that glyphs were drawn without tying the test to the exact shapes
    // of the font.
    EXPECT_GT(blackPixels(), 10);
    // The drawn rect spans the ink, the measured width the advances.
    EXPECT_EQ(eval("math.abs(w - sw) <= 1 and h == sh"), "true") << eval("w..','..h..','..sw..','..sh");
    EXPECT_EQ(eval("sh"), eval("quorvane.graphics.getSystemFont():getHeight()"));
    // Wrapping at 20 pixels takes more lines; measuring ignores widths.
    ASSERT_EQ(run("ww, wh = quorvane.graphics.drawText('Hello Hello Hello', 0, 40, 30, 200)"), "");
    // sh is the height of a single line, so a greater height means that the text was broken into
    // several lines inside the box 30 pixels wide.
    EXPECT_EQ(eval("wh > sh"), "true");
    EXPECT_EQ(eval("ww <= 30"), "true");
    // select(2, ...) picks the height, which is still that of one line although the text is three
    // words long.
    EXPECT_EQ(eval("select(2, quorvane.graphics.getTextSize('Hello Hello Hello')) == sh"), "true");
}

TEST_F(GraphicsFixture, WrapConstantIsAnOptionNotAWidth)
{
    start();
    // With kWrapCharacter after x and y, the width stays unlimited: one line.
    ASSERT_EQ(run("local g = quorvane.graphics w1, h1 = g.drawText('aaaa bbbb cccc', 0, 0, g.kWrapCharacter) "
                  "w2, h2 = g.getTextSize('aaaa bbbb cccc')"),
              "");
    // The same tolerance of one pixel as for drawn against measured text applies; equal heights
    // show that no line break was made.
    EXPECT_EQ(eval("math.abs(w1 - w2) <= 1 and h1 == h2"), "true");
    // A trailing negative number reduces the line spacing.
    ASSERT_EQ(run("local g = quorvane.graphics _, a = g.drawText('a\\nb', 0, 100) _, b = g.drawText('a\\nb', 0, 100, -2)"),
              "");
    // The text has two lines and so one gap between them, which is why a line spacing of -2 lowers
    // the height by exactly 2.
    EXPECT_EQ(eval("a - b"), "2");
}

TEST_F(GraphicsFixture, RightAlignedTextEndsAtTheRightEdge)
{
    start();
    ASSERT_EQ(run("local g = quorvane.graphics g.drawText('ab', 0, 0, 100, 30, g.kAlignRight)"), "");
    const LCDBitmap* b = LCD_currentFrameBuffer()->bitmap;
    int rightmost = -1, leftmost = 1000;
    // The scan runs to column 119, past the box's right edge at 100, so ink that overflows the box
    // is found and fails the check on rightmost. A stored pixel of 0 is black.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x)
            if (!qvtest::storedPixel(b, x, y)) {
                rightmost = std::max(rightmost, x);
                leftmost = std::min(leftmost, x);
            }
    // The text is two letters in a box 100 pixels wide, so its ink must start well to the right;
    // left-aligned or centred text would begin before column 70.
    EXPECT_GT(leftmost, 70);
    EXPECT_LT(rightmost, 100);
}

TEST_F(GraphicsFixture, DisplayImageIsACopyOfTheShownFrame)
{
    start();
    ASSERT_EQ(run("quorvane.graphics.fillRect(0, 0, 2, 2)"), "");
    // The swap makes the frame with the black square the shown one. Without it the clear below
    // would not separate the display image from the working image.
    LCD_swapFrameBuffers();
    ASSERT_EQ(run("local g = quorvane.graphics g.clear() d = g.getDisplayImage() w = g.getWorkingImage() "
                  "dw, dh = d:getSize()"),
              "");
    EXPECT_EQ(eval("dw .. 'x' .. dh"), "400x240");
    // Sample 0 is black and 1 is white. The copy still has the square at (0, 0) and white at (2,
    // 2), while the working image was cleared, hence 0, 1, 1.
    EXPECT_EQ(eval("d:sample(0, 0) .. d:sample(2, 2) .. w:sample(0, 0)"), "011");
    // Drawing at scale 2 while the shown frame had scale 1: half the size.
    ASSERT_EQ(run("quorvane.display.setScale(2) d2 = quorvane.graphics.getDisplayImage()"), "");
    EXPECT_EQ(eval("d2.width .. 'x' .. d2.height"), "200x120");
}

TEST_F(GraphicsFixture, AlphaCollisionNeedsOverlappingOpaquePixels)
{
    start();
    ASSERT_EQ(run("local g = quorvane.graphics a = g.image.new(4, 4, g.kColorBlack) b = g.image.new(4, 4) "
                  "b:clear(g.kColorClear) g.pushContext(b) g.fillRect(3, 3, 1, 1) g.popContext()"),
              "");
    // b's only opaque pixel is its corner (3, 3).
    EXPECT_EQ(eval("quorvane.graphics.checkAlphaCollision(a, 0, 0, 0, b, 0, 0, 0)"), "true");
    // Shifted by (1, 1), the opaque corner of b lands on (4, 4), just outside a, which covers 0 to
    // 3, although the two image rects still overlap.
    EXPECT_EQ(eval("quorvane.graphics.checkAlphaCollision(a, 0, 0, 0, b, 1, 1, 0)"), "false");
    EXPECT_EQ(eval("quorvane.graphics.checkAlphaCollision(a, 0, 0, 0, b, 10, 0, 0)"), "false");
    // The last four numbers limit the check to the rect from (0, 0) to (1, 1), which leaves out
    // the only shared opaque pixel at (3, 3).
    EXPECT_EQ(eval("quorvane.graphics.checkAlphaCollision(a, 0, 0, 0, b, 0, 0, 0, 0, 0, 2, 2)"), "false");
}

// Element i is the noise at x + (i - 1) * dx, so the second element for x 0.3 and dx 0.2 is
// compared with the noise at 0.5. A count of 0 gives an empty table, not an error.
TEST_F(GraphicsFixture, NoiseFollowsTheArgumentCount)
{
    start();
    EXPECT_EQ(eval("#quorvane.graphics.perlinArray(5, 0.1, 0.2)"), "5");
    EXPECT_EQ(eval("#quorvane.graphics.perlinArray(0, 0.1, 0.2)"), "0");
    // Count, x and dx only: three-dimensional noise at y = z = 0.
    EXPECT_EQ(eval("quorvane.graphics.perlinArray(2, 0.3, 0.2)[2] == quorvane.graphics.perlin(0.5, 0, 0)"), "true");
    // Explicit nils count as arguments: with seven passed, the result is held against perlin
    // called with x alone, not with y and z given as 0.
    EXPECT_EQ(eval("quorvane.graphics.perlinArray(1, 0.3, 0.2, nil, nil, nil, nil)[1] == "
                   "quorvane.graphics.perlin(0.3)"),
              "true");
}

}  // namespace
