// The Lua drawing state: argument errors, the context stack, colours and
// patterns, the per-frame and per-game resets, the display module, and the
// image, image-table and font objects.
#include "graphics_fixture.h"

#include "system/settings.h"

namespace {

using qvtest::Art;

// The script is run with a local g bound to quorvane.graphics in front of it, so entries can use g
// without declaring it.
struct ErrorCase {
    const char* script;
    const char* message;  // the message after the position prefix
};

// All entries run in order in one game state, so what a script changes before it fails can still
// be in force for the next one; the entry expecting no pushed context comes before the one that
// locks focus. Values sit just past a limit where there is one: 40 is not a multiple of 32, 20 is
// below 32, and a 2x2 image scaled by 40000 asks for 80000 x 80000. Scaling a single axis by 0 is
// already enough to make a transform not invertible.
const ErrorCase kErrors[] = {
    {"g.setColor(5)", "Invalid color value: 5"},
    {"g.clear(9)", "Invalid color value: 9"},
    {"g.setBackgroundColor(4)", "Invalid color value: 4"},
    {"g.setImageDrawMode(8)", "Invalid draw mode: 8"},
    {"g.popContext()", "no pushed context!"},
    {"g.lockFocus(g.image.new(2, 2)) g.popContext()", "popContext called on a context created with lockFocus"},
    {"g.lockFocus(5)", "bad argument #1 to 'lockFocus' (nil or quorvane.graphics.image object expected, got number)"},
    {"g.setStencilImage(g.image.new(40, 8), true)", "tiled stencil images must have width equal to a multiple of 32"},
    {"g.setStencilImage(g.image.new(20, 8))", "stencil images must be at least 32 pixels wide"},
    {"g.setPattern('x')", "Argument 1 to quorvane.graphics.setPattern should be a table or a quorvane.graphics.image."},
    {"g.setStencilPattern('x')",
     "arguments to setStencilPattern() should be a table or list of pixel values or an alpha level with optional "
     "dither type"},
    {"g.setClipRect('a')",
     "quorvane.graphics.setClipRect() expects (x,y,width,height) dimensions or a quorvane.geometry.rect argument"},
    {"g.drawPixel('a')", "drawPixel takes either an x,y coordinate pair or a quorvane.geometry.point object"},
    {"g.drawRect(1, 2)", "drawRect takes either x, y, width, and height arguments or a quorvane.geometry.rect object"},
    {"g.fillRect()", "fillRect takes either x, y, width, and height arguments or a quorvane.geometry.rect object"},
    {"g.drawRoundRect(1)",
     "quorvane.graphics.drawRoundRect takes either x, y, width, height, and radius arguments or a "
     "quorvane.geometry.rect and radius"},
    {"g.fillRoundRect(1)",
     "fillRoundRect takes either x, y, width, height, and radius arguments or a quorvane.geometry.rect and radius"},
    {"g.drawLine(1, 2, 3)",
     "drawLine takes either x1, y1, x2, and y2 arguments or a quorvane.geometry.lineSegment object"},
    {"g.drawEllipseInRect({})",
     "drawEllipseInRect takes either x, y, width, and height arguments or a quorvane.geometry.rect object"},
    {"g.fillEllipseInRect()",
     "fillEllipseInRect takes either x, y, width, and height arguments or a quorvane.geometry.rect object"},
    {"g.drawEllipseInRect(0, 0, 5, 5, 0/0, 90)", "ellipse angle is not a number"},
    {"g.drawPolygon(1)", "drawPolygon expects at least 2 coordinates"},
    {"g.fillPolygon(1, 2, 3, 4, 5)", "fillPolygon expects at least 3 x,y coordinate pairs"},
    {"g.fillPolygon(quorvane.geometry.polygon.new(0, 0, 5, 0, 5, 5))", "Can't fill an open polygon!"},
    {"g.image.new(0, 5)", "invalid bitmap size: 0 x 5"},
    {"g.image.new(70000, 1)", "invalid bitmap size: 70000 x 1"},
    {"g.image.new(2, 2, 5)", "background color must be kColorClear, kColorBlack, or kColorWhite"},
    {"g.image.new({})",
     "quorvane.graphics.image.new() expects a dimensions argument (with optional background color) or a file name"},
    {"g.image.new(2, 2):draw('a')",
     "quorvane.graphics.image:draw() takes either x, y, arguments or a quorvane.geometry.point object"},
    {"g.image.new(2, 2):drawTiled('a')",
     "drawTiled takes either x, y, width, height arguments or a quorvane.geometry.rect object"},
    {"g.image.new(2, 2):setMaskImage(g.image.new(3, 3))",
     "Error adding mask. The mask image should be the same size as the destination image."},
    {"g.image.new(2, 2):drawRotated(0, 0, 0/0)", "rotation angle is not a number"},
    {"g.image.new(2, 2):rotatedImage(0/0)", "rotation angle is not a number"},
    {"g.image.new(2, 2):drawWithTransform(quorvane.geometry.affineTransform.new():scaledBy(0), 0, 0)",
     "drawWithTransform: the transform is not invertible"},
    {"g.image.new(2, 2):transformedImage(quorvane.geometry.affineTransform.new():scaledBy(0, 1))",
     "transformedImage: the transform is not invertible"},
    {"g.image.new(2, 2):transformedImage(quorvane.geometry.affineTransform.new():scaledBy(40000))",
     "invalid bitmap size: 80000 x 80000"},
    {"g.imagetable.new(2):setImage(3, g.image.new(2, 2))", "invalid index 3: table count is 2"},
    {"g.imagetable.new({})", "quorvane.graphics.imagetable.new() expects an image count and image size or a file name"},
    {"g.getSystemFont():getGlyph({})", "bad argument #1 to 'getGlyph' (string or number expected, got table)"},
    // Arguments are checked in order: the first bad one is named.
    {"g.drawPolygon(1, 'x', 'y', 4)", "bad argument #2 to 'drawPolygon' (number expected, got string)"},
    {"g.drawPolygon(1, 2, 3, 'y')", "bad argument #4 to 'drawPolygon' (number expected, got string)"},
    {"quorvane.display.setOffset('x', 'y')", "bad argument #1 to 'setOffset' (number expected, got string)"},
    {"quorvane.drawFPS('x', 'y')", "bad argument #1 to 'drawFPS' (number expected, got string)"},
    {"quorvane.setGCScaling('x')", "bad argument #1 to 'setGCScaling' (number expected, got string)"},
};

TEST_F(GraphicsFixture, ArgumentErrorsHaveTheirTexts)
{
    start();
    for (const ErrorCase& c : kErrors) {
        // A script that fails to raise an error gives an empty string here, which matches none of
        // the expected messages.
        const std::string error = run(std::string("local g = quorvane.graphics ") + c.script);
        // Lua puts the chunk name and line before the message, as in [string "..."]:1: and a
        // space. Cutting after the first colon and space removes that prefix and keeps later ones,
        // such as the one in "Invalid color value: 5". The chunk name quotes the beginning of the
        // script, so a script with a colon and a space near its start would be cut in the wrong
        // place.
        const size_t colon = error.find(": ");
        EXPECT_EQ(colon == std::string::npos ? error : error.substr(colon + 2), c.message) << c.script;
    }
}

// Colour and draw mode carry over into a pushed image, while the draw offset and the clip rect
// start afresh for it. The script changes colour and line width inside the context, so the reads
// after the pop can tell restored values from leaked ones.
TEST_F(GraphicsFixture, PushedImageInheritsTheStateAndPoppingRestoresIt)
{
    start();
    ASSERT_EQ(run("local g = quorvane.graphics img = g.image.new(4, 4, g.kColorWhite) "
                  "g.setColor(g.kColorWhite) g.setImageDrawMode(3) g.setDrawOffset(7, 8) g.setLineWidth(4) "
                  "g.pushContext(img) inColor = g.getColor() inMode = g.getImageDrawMode() "
                  "inOffset = table.concat({g.getDrawOffset()}, ',') inClip = table.concat({g.getClipRect()}, ',') "
                  "g.setColor(g.kColorBlack) g.setLineWidth(1) g.fillRect(0, 0, 1, 1) g.popContext()"),
              "");
    // Two values are joined here: colour 1, which is white, and draw mode 3, both set before the
    // push.
    EXPECT_EQ(eval("inColor .. inMode"), "13");
    EXPECT_EQ(eval("inOffset"), "0.0,0.0");
    // The clip covers the whole 4x4 image, in its own coordinates, and not the screen's area.
    EXPECT_EQ(eval("inClip"), "0,0,4,4");
    // This reads as colour 1 followed by line width 4.0, the values from before the push, and not
    // the black and 1 set inside the context.
    EXPECT_EQ(eval("quorvane.graphics.getColor() .. quorvane.graphics.getLineWidth()"), "14.0");
    EXPECT_EQ(eval("table.concat({quorvane.graphics.getDrawOffset()}, ',')"), "7.0,8.0");
    EXPECT_EQ(eval("img:sample(0, 0) .. img:sample(1, 1)"), "01") << "the fill went to the image";
    EXPECT_EQ(blackPixels(), 0) << "nothing reached the screen";
}

// A second lockFocus takes the place of the first instead of stacking on it, so a single
// unlockFocus is enough to reach the screen again. pushContext does stack, and its contexts can be
// ended only by popContext here, since unlockFocus passes over them.
TEST_F(GraphicsFixture, LockFocusReplacesTheLockAndUnlockIgnoresPlainContexts)
{
    start();
    ASSERT_EQ(run("local g = quorvane.graphics a = g.image.new(2, 2, 1) b = g.image.new(2, 2, 1) "
                  "g.lockFocus(a) g.lockFocus(b) g.fillRect(0, 0, 1, 1) g.unlockFocus() g.drawPixel(5, 5)"),
              "");
    // Image a stays white (1) and b gets the black pixel (0), so the fill went to the image locked
    // last.
    EXPECT_EQ(eval("a:sample(0, 0) .. b:sample(0, 0)"), "10");
    EXPECT_EQ(screen(5, 5, 1, 1), (Art{"#"})) << "one unlockFocus returns to the screen";
    EXPECT_EQ(graphicsContextActive(), 0);
    // popContext raises an error when nothing is pushed, so its success under pcall proves that
    // the context was still there after unlockFocus.
    ASSERT_EQ(run("local g = quorvane.graphics g.pushContext(a) g.unlockFocus() ok = pcall(g.popContext)"), "");
    EXPECT_EQ(eval("ok"), "true") << "unlockFocus left the plain context alone";
}

TEST_F(GraphicsFixture, ColoursAndPatternsReadBackAsTables)
{
    start();
    // Colours read back as a number, and patterns as eight rows, or sixteen when mask rows follow.
    // Rows left out of a short table become 255, as for {0xF0}. A y shift of 3 makes the fourth
    // row the first, giving 4 to 8 and then 1 to 3. The dither cases set a plain colour first
    // because the colour rows come from it, 255 for white; the level then shapes the mask, and at
    // 0.5 each mask row has four of its eight bits set.
    const struct {
        const char* set;
        const char* get;
    } cases[] = {
        {"g.setColor(g.kColorXOR)", "3"},
        {"g.setColor(0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55)", "170,85,170,85,170,85,170,85"},
        {"g.setColor({0xF0})", "240,255,255,255,255,255,255,255"},
        {"g.setPattern({1, 2, 3, 4, 5, 6, 7, 8, 0, 255, 255, 255, 255, 255, 255, 255})",
         "1,2,3,4,5,6,7,8,0,255,255,255,255,255,255,255"},
        {"g.setPattern({1, 2, 3, 4, 5, 6, 7, 8}, 0, 3)", "4,5,6,7,8,1,2,3"},
        {"g.setColor(g.kColorWhite) g.setDitherPattern(0)", "255,255,255,255,255,255,255,255,0,0,0,0,0,0,0,0"},
        {"g.setColor(g.kColorBlack) g.setDitherPattern(1)", "0,0,0,0,0,0,0,0"},
        {"g.setColor(g.kColorWhite) g.setDitherPattern(0.5, g.image.kDitherTypeBayer2x2)",
         "255,255,255,255,255,255,255,255,85,170,85,170,85,170,85,170"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run(std::string("local g = quorvane.graphics ") + c.set), "") << c.set;
        // getColor may return a number or a table, so the inline function joins a table into text
        // and passes a number through, which lets one comparison serve both kinds.
        EXPECT_EQ(eval("(function(c) return type(c) == 'table' and table.concat(c, ',') or c end)"
                       "(quorvane.graphics.getColor())"),
                  c.get)
            << c.set;
    }
}

TEST_F(GraphicsFixture, ClipRectsInDrawingAndScreenCoordinates)
{
    start();
    ASSERT_EQ(run("local g = quorvane.graphics g.setDrawOffset(3, 0) g.setClipRect(10, 10, -5, 20) "
                  "c = table.concat({g.getClipRect()}, ',') s = table.concat({g.getScreenClipRect()}, ',')"),
              "");
    // The negative width moves the left edge from 10 to 5 and becomes a width of 5. Drawing
    // coordinates leave the offset out, and the screen rect below adds it: 5 + 3 = 8.
    EXPECT_EQ(eval("c"), "5,10,5,20");
    EXPECT_EQ(eval("s"), "8,10,5,20");
    // A new state has lost the offset and the clip, so the script for the older version sets both
    // again before reading.
    start(10000);
    ASSERT_EQ(run("local g = quorvane.graphics g.setDrawOffset(3, 0) g.setClipRect(10, 10, 5, 5) "
                  "c = table.concat({g.getClipRect()}, ',')"),
              "");
    // Here the offset of 3 is already included in the x that is read back: 10 + 3 = 13.
    EXPECT_EQ(eval("c"), "13,10,5,5") << "older games read the screen-coordinate rect";
}

// The same script runs under two versions on either side of the change. With 30000 the pop brings
// back the inversion and mosaic from before the push; with 30100 both outlive the context.
TEST_F(GraphicsFixture, ContextsSaveTheDisplayStateOnlyForOlderGames)
{
    for (int version : {30000, 30100}) {
        start(version);
        ASSERT_EQ(run("local g = quorvane.graphics g.pushContext() quorvane.display.setInverted(true) "
                      "quorvane.display.setMosaic(2) g.popContext() "
                      "inv = quorvane.display.getInverted() mx = quorvane.display.getMosaic()"),
                  "");
        // getMosaic returns two numbers, but only the first is kept in mx, so the expected text
        // has one digit after the boolean.
        EXPECT_EQ(eval("tostring(inv) .. mx"), version == 30000 ? "false0" : "true2") << version;
    }
}

TEST_F(GraphicsFixture, StencilMasksDrawingUntilCleared)
{
    start();
    // The stencil image is black all over, because it is created black and the small fill also
    // uses the default black. The first screen fill is therefore blocked completely, and only the
    // one made after clearStencil shows, in row 3.
    ASSERT_EQ(run("local g = quorvane.graphics s = g.image.new(32, 2, g.kColorBlack) "
                  "g.pushContext(s) g.fillRect(0, 0, 2, 2) g.popContext() "  // black: blocks
                  "g.setStencilImage(s) g.fillRect(0, 0, 4, 2) g.clearStencil() g.fillRect(0, 3, 4, 1)"),
              "");
    // The stencil lets pixels through where it is white.
    EXPECT_EQ(screen(0, 0, 4, 4), (Art{"....", "....", "....", "####"}));
    ASSERT_EQ(run("local g = quorvane.graphics g.clear() g.setStencilPattern({0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}) "
                  "g.fillRect(0, 0, 8, 1)"),
              "");
    // Set bits of a stencil pattern let drawing through, so 0xF0 passes the left four pixels of
    // the row and blocks the right four.
    EXPECT_EQ(screen(0, 0, 8, 1), (Art{"####...."}));
}

TEST_F(GraphicsFixture, UpdateLeavesNoContextOrStencilBehindButKeepsOutsideSettings)
{
    // This test loads an installed game instead of calling start(), because the resets it checks
    // happen between frames, and frame() is needed to run them. The seen... and popped globals are
    // read from that game's state afterwards.
    ASSERT_EQ(qv_loadQVX(install("gfxframes", "GfxFrames").c_str(), nullptr), 0) << error();
    for (int i = 0; i < 4; ++i) ASSERT_NE(frame(), 0) << error();
    // The checks below rely on what the game recorded up to its third frame, so the test stops
    // here if the count differs.
    ASSERT_EQ(eval("frames"), "3");
    EXPECT_EQ(graphicsContextActive(), 0);
    EXPECT_EQ(eval("popped"), "false") << "the context pushed in frame 1 was popped by the frame reset";
    EXPECT_EQ(eval("seenColor"), "0") << "the colour set inside the context went with it";
    // The line width and the draw offset below still have the values set outside the context, so
    // the reset between frames does not return the whole drawing state to its defaults.
    EXPECT_EQ(eval("seenLineWidth"), "3.0");
    EXPECT_EQ(eval("seenOffset[1] .. ',' .. seenOffset[2]"), "5.0,6.0");
    EXPECT_EQ(txgfx.stencilobj, nullptr);
    EXPECT_EQ(screen(5, 6, 1, 1), (Art{"#"})) << "frame 3 drew without the stencil of frame 2";
    EXPECT_EQ(txgfx.bitmapobj, nullptr);
}

// The first state moves each checked setting away from the value expected later, so that a reset
// which skips one is noticed. The screen is cleared to black before the push, while drawing still
// goes to it; after the push the clear would have reached only the image.
TEST_F(GraphicsFixture, GameLoadResetsTheDrawingState)
{
    start();
    ASSERT_EQ(run("local g = quorvane.graphics g.setLineWidth(5) g.setColor(g.kColorWhite) g.setImageDrawMode(4) "
                  "g.setStrokeLocation(2) g.setFontTracking(3) g.setPolygonFillRule(1) g.setBackgroundColor(0) "
                  "g.clear(0) g.pushContext(g.image.new(2, 2)) g.setFont(g.getSystemFont(), 'bold')"),
              "");
    // The second start() stands for loading another game. The C++ drawing state lives outside the
    // Lua state, so a new Lua state alone would not reset it.
    start();
    EXPECT_EQ(txgfx.lineWidth, 1);
    EXPECT_EQ(txgfx.color, LCDColor(kColorBlack));
    EXPECT_EQ(txgfx.drawMode, 0);
    EXPECT_EQ(txgfx.strokeLocation, 0);
    EXPECT_EQ(txgfx.fontTracking, 0);
    EXPECT_EQ(txgfx.polygonFillRule, 0);
    EXPECT_EQ(txgfx.bgColor, 1);
    EXPECT_EQ(graphicsContextActive(), 0);
    EXPECT_EQ(txgfx.font_bold_obj, nullptr);
    EXPECT_EQ(blackPixels(), 0) << "the screen is white again";
}

TEST_F(GraphicsFixture, DisplayModuleScalesInvertsAndOffsets)
{
    start();
    // Scales that are not supported are replaced and raise no error: 3 reads back as 2, and 16 as
    // 1. One mosaic argument sets both axes. Offsets round halves away from zero, so -3.5 becomes
    // -4 and 2.5 becomes 3.
    const struct {
        const char* script;
        const char* expression;
        const char* value;
    } cases[] = {
        {"d.setScale(2)", "d.getWidth() .. 'x' .. d.getHeight() .. ' ' .. d.getScale()", "200x120 2"},
        {"d.setScale(2)", "table.concat({d.getRect():unpack()}, ',')", "0.0,0.0,200.0,120.0"},
        {"d.setScale(3)", "d.getScale()", "2"},
        {"d.setScale(16)", "d.getScale()", "1"},
        {"d.setMosaic(2)", "table.concat({d.getMosaic()}, ',')", "2,2"},
        {"d.setOffset(-3.5, 2.5)", "table.concat({d.getOffset()}, ',')", "-4,3"},
        {"d.setInverted(1)", "tostring(d.getInverted())", "true"},
        {"d.setInverted(false)", "tostring(d.getInverted())", "false"},
    };
    for (const auto& c : cases) {
        // A new state for each case keeps a scale or an offset from carrying over into the next
        // one.
        start();
        ASSERT_EQ(run(std::string("local d = quorvane.display ") + c.script), "") << c.script;
        // The local d of the script ended with its chunk, so the expression gets the display
        // module again as a function parameter.
        EXPECT_EQ(eval(std::string("(function(d) return ") + c.expression + " end)(quorvane.display)"), c.value)
            << c.script;
    }
}

TEST_F(GraphicsFixture, SetFlippedHonoursADeviceHeldUpsideDown)
{
    start();
    // Holding the device upside down inverts both axes. The script asks for x on and y off, and
    // the combination comes out as x off and y on, which is the value 2.
    qv_setFlipped(1);
    ASSERT_EQ(run("quorvane.display.setFlipped(true, false)"), "");
    EXPECT_EQ(displayFlip, 2) << "x flip cleared, y flip set";
    // The flips are kept outside the Lua state, so they are set back by hand and do not carry over
    // into a later test in the same process.
    qv_setFlipped(0);
    qv_setDisplayFlipped(0, 0);
}

TEST_F(GraphicsFixture, ImageObjectsMasksAndCopies)
{
    start();
    ASSERT_EQ(run("local g = quorvane.graphics "
                  "clear = g.image.new(10, 10) white = g.image.new(10, 10, g.kColorWhite) "
                  "buffer = g.image.new(100) white:clear(g.kColorClear) copy = clear:copy()"),
              "");
    EXPECT_EQ(eval("clear:sample(0, 0)"), "2") << "a new image is transparent";
    EXPECT_EQ(eval("white:hasMask()"), "true") << "clearing to clear adds a mask";
    EXPECT_EQ(eval("buffer.width .. 'x' .. buffer.height"), "0x0");
    // The two sides differ: a negative coordinate gives nil, while x 10, one past the right edge
    // of a 10 pixel image, reads as clear (2).
    EXPECT_EQ(eval("clear:sample(-1, 0)"), "nil");
    EXPECT_EQ(eval("clear:sample(10, 0)"), "2");
    EXPECT_EQ(eval("quorvane.graphics.image.new(2, 2, 1):getMaskImage()"), "nil");
    // Drawing into the mask image changes the first image's mask.
    ASSERT_EQ(run("local g = quorvane.graphics m = clear:getMaskImage() g.pushContext(m) g.clear(g.kColorWhite) "
                  "g.popContext()"),
              "");
    // White in the mask makes a pixel opaque, so the black that lay under the transparent pixel
    // now shows and the sample changes from 2 to 0.
    EXPECT_EQ(eval("clear:sample(3, 3)"), "0");
    EXPECT_EQ(eval("clear:blurredImage(0, 1, 0) == clear"), "true");
    // With the last argument true the result grows by the radius on each side: 10 + 2 * 2 = 14.
    EXPECT_EQ(eval("clear:blurredImage(2, 1, 0, true).width"), "14");
}

TEST_F(GraphicsFixture, ImageTablesCacheCellImagesAndIndexLikeArrays)
{
    start();
    // The table has eight cells, four to a row. Image i is i pixels wide, so in the checks below a
    // width tells which cell was returned.
    ASSERT_EQ(run("local g = quorvane.graphics t = g.imagetable.new(8, 4) "
                  "for i = 1, 8 do t:setImage(i, g.image.new(i, 1)) end"),
              "");
    EXPECT_EQ(eval("rawequal(t:getImage(3), t:getImage(3))"), "true");
    EXPECT_EQ(eval("#t .. ' ' .. t:getLength()"), "8 8");
    // select('#') counts the returned values: an index out of range returns nothing at all from
    // getImage, whereas indexing the table with brackets gives nil.
    EXPECT_EQ(eval("select('#', t:getImage(0)) .. select('#', t:getImage(9)) .. tostring(t[9])"), "00nil");
    // Column 2 of row 2 is cell (2 - 1) * 4 + 2 = 6. Column 5 in the next check lies outside the
    // row and gives nothing, instead of running on into cell 5.
    EXPECT_EQ(eval("t:getImage(2, 2).width"), "6");
    EXPECT_EQ(eval("select('#', t:getImage(5, 1))"), "0");
    EXPECT_EQ(eval("t[3].width"), "3");
    EXPECT_EQ(eval("table.concat({t:getSize()}, ',')"), "4,2");
    // A cell keeps the image whose rows it shares.
    ASSERT_EQ(run("local g = quorvane.graphics t[1] = g.image.new(3, 2, g.kColorBlack) collectgarbage() "
                  "collectgarbage()"),
              "");
    ASSERT_EQ(run("t:drawImage(1, 0, 0)"), "");
    EXPECT_EQ(screen(0, 0, 4, 2), (Art{"###.", "###."}));
}

TEST_F(GraphicsFixture, FontFamiliesAndSystemFonts)
{
    start();
    ASSERT_EQ(run("local g = quorvane.graphics sys = g.getSystemFont() bold = g.getSystemFont('bold')"), "");
    EXPECT_EQ(eval("rawequal(quorvane.graphics.getFont(), sys)"), "true");
    // This puts the normal system font into the bold slot, which getFont(1) and getFont('bold')
    // both read. The slot name is accepted in capitals too, and the bold system font loaded above
    // must not come back from it.
    ASSERT_EQ(run("local g = quorvane.graphics g.setFont(sys, 'BOLD') g.setFont(nil)"), "");
    EXPECT_EQ(eval("rawequal(quorvane.graphics.getFont(1), sys)"), "true");
    EXPECT_EQ(eval("rawequal(quorvane.graphics.getFont(), sys)"), "true");
    EXPECT_EQ(eval("rawequal(quorvane.graphics.getFont('bold'), bold)"), "false");
    ASSERT_EQ(run("f = quorvane.graphics.font.new('/System/Fonts/System-14-Bold') f:setTracking(300)"), "");
    // Only the low eight bits of the tracking are kept: 300 - 256 = 44.
    EXPECT_EQ(eval("f:getTracking()"), "44");
    EXPECT_EQ(eval("f:getHeight() > 0"), "true");
    EXPECT_EQ(eval("select('#', quorvane.graphics.font.new('/nope'))"), "2");
    ASSERT_EQ(run("fam = quorvane.graphics.font.newFamily({[0] = '/System/Fonts/System-14-Light', "
                  "[1] = '/System/Fonts/missing', [2] = '/System/Fonts/System-14-Light-Oblique'})"),
              "");
    // A font file that can't be found leaves its slot nil, and the other members of the family are
    // loaded all the same.
    EXPECT_EQ(eval("(fam[0] ~= nil) and (fam[1] == nil) and (fam[2] ~= nil)"), "true");
    // The two bytes are the UTF-8 form of code point 233, so the string and the number must lead
    // to the same cached glyph image. 0x2FFFF is a code point that is never assigned to a
    // character, so it has no glyph.
    ASSERT_EQ(run("img, adv = sys:getGlyph('\xc3\xa9') img2, adv2 = sys:getGlyph(233) none = sys:getGlyph(0x2FFFF)"),
              "");
    EXPECT_EQ(eval("rawequal(img, img2) and adv == adv2 and adv > 0"), "true");
    EXPECT_EQ(eval("none"), "nil");
    EXPECT_EQ(eval("sys:getTextWidth('ab') > 0"), "true");
}

TEST_F(GraphicsFixture, LocalizedTextWithoutAKeyGivesOnlyNil)
{
    start(20600);
    // Counting the values tells a lone nil apart from no result and from a nil followed by more
    // values, which a plain comparison with nil would not do.
    EXPECT_EQ(eval("select('#', quorvane.graphics.drawLocalizedText('missing', 0, 0, 1))"), "1");
    EXPECT_EQ(eval("quorvane.graphics.drawLocalizedText('missing', 0, 0)"), "nil");
}

TEST_F(GraphicsFixture, GeometryArgumentsDrawLikeNumbers)
{
    start();
    // The polygon has to be closed before it is filled, since fillPolygon raises an error for an
    // open one. Its fill covers columns 4 and 5 of rows 0 and 1, leaving out the right and bottom
    // edges at 6 and 2, while the line includes its end point at column 3.
    ASSERT_EQ(run("local g, geo = quorvane.graphics, quorvane.geometry "
                  "g.fillRect(geo.rect.new(1, 0, 2, 2)) g.drawPixel(geo.point.new(0, 3)) "
                  "g.drawLine(geo.lineSegment.new(0, 4, 3, 4)) "
                  "local p = geo.polygon.new(4, 0, 6, 0, 6, 2, 4, 2) p:close() g.fillPolygon(p)"),
              "");
    EXPECT_EQ(screen(0, 0, 7, 5), (Art{".##.##.", ".##.##.", ".......", "#......", "####..."}));
}

TEST_F(GraphicsFixture, TransformsDrawAndMakeImages)
{
    start();
    // drawWithTransform places the centre of the image at the given point: a 4x2 image centred on
    // (2, 1) covers columns 0 to 3 of rows 0 and 1. Scaling by 2 gives an 8x4 image, and its
    // opposite corners (0, 0) and (7, 3) are sampled to show that black fills it from end to end.
    ASSERT_EQ(run("local g, geo = quorvane.graphics, quorvane.geometry "
                  "img = g.image.new(4, 2, g.kColorBlack) "
                  "img:drawWithTransform(geo.affineTransform.new(), 2, 1) "
                  "r = img:transformedImage(geo.affineTransform.new():scaledBy(2))"),
              "");
    EXPECT_EQ(screen(0, 0, 5, 3), (Art{"####.", "####.", "....."}));
    EXPECT_EQ(eval("r.width .. 'x' .. r.height .. ' ' .. r:sample(0, 0) .. r:sample(7, 3)"), "8x4 00");
}

}  // namespace
