// What Lua sprites put on the screen: z order, the draw callback's
// coordinates, rotation and centre, flip with the collide rect, the clip
// rect, and tile maps (alone, with a source rect, and as sprite content).
#include "sprite_fixture.h"

namespace {

using qvtest::Art;

// Images made in Lua: solid(w, h, colour), and dot(w, h) white with its
// top-left pixel black.
const char* kSetup =
    "g = quorvane.graphics S = g.sprite "
    "function solid(w, h, c) return g.image.new(w, h, c) end "
    "function dot(w, h) local i = g.image.new(w, h, g.kColorWhite) "
    "  g.pushContext(i) g.setColor(g.kColorBlack) g.fillRect(0, 0, 1, 1) g.popContext() return i end "
    "function at(img, x, y) local s = S.new(img) s:setCenter(0, 0) s:moveTo(x, y) s:add() return s end ";

TEST_F(SpriteFixture, ZOrderPutsTiesInAddOrder)
{
    start();
    // On row 10, a covers x 10 to 13, b 12 to 15 and c 14 to 17. c keeps the z a new sprite starts
    // with and is drawn first, then a, then b, so white b hides x 12 to 15 and black stays at 10,
    // 11, 16 and 17.
    ASSERT_EQ(run(std::string(kSetup) +
                  "a = at(solid(4, 2, g.kColorBlack), 10, 10) a:setZIndex(1) "
                  "b = at(solid(4, 2, g.kColorWhite), 12, 10) b:setZIndex(1) "
                  "c = at(solid(4, 2, g.kColorBlack), 14, 10) "
                  "S.update()"),
              "");
    EXPECT_EQ(screen(9, 10, 10, 1), (Art{".##....##."})) << "b over a (added later), c below both";
    // Nothing is cleared or marked dirty here, so the new picture has to come from setZIndex and
    // the update alone. a now covers b at x 12 and 13, which leaves white at 14 and 15.
    ASSERT_EQ(run("a:setZIndex(2) S.update()"), "");
    EXPECT_EQ(screen(9, 10, 10, 1), (Art{".####..##."}));
}

TEST_F(SpriteFixture, DrawGetsSpriteCoordinatesWithAndWithoutADrawingOffset)
{
    start();
    const struct {
        const char* offset;
        const char* args;
        int x, y;  // where the sprite's top left lands
    } cases[] = {
        {"", "0,0,10,6", 20, 20},
        {"g.setDrawOffset(5, 3)", "5,3,10,6", 25, 23},
    };
    for (const auto& c : cases) {
        start();
        ASSERT_EQ(run(std::string(kSetup) + c.offset +
                      " s = S.new() s:setSize(10, 6) s:setCenter(0, 0) s:moveTo(20, 20) "
                      "function s:draw(x, y, w, h) args = table.concat({x, y, w, h}, ',') "
                      "  g.setColor(g.kColorBlack) g.fillRect(0, 0, 2, 1) end "
                      "s:add() S.update()"),
                  "");
        // table.concat would write a float as 5.0, so matching "5" also shows that the callback's
        // numbers arrive as Lua integers.
        EXPECT_EQ(eval("args"), c.args) << c.offset;
        // The callback fills at 0, 0 and not at its x and y, yet the pixels land on the sprite's
        // corner plus the drawing offset: 20 + 5 = 25 across and 20 + 3 = 23 down.
        EXPECT_EQ(screen(c.x - 1, c.y, 4, 1), (Art{".##."})) << c.offset;
        EXPECT_EQ(blackPixels(), 2) << c.offset;
    }
}

TEST_F(SpriteFixture, RotationIsKeptInOneTurnAndTheSameValuesRebuildNothing)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "s = S.new(dot(6, 4))"), "");
    const struct {
        const char* angle;
        const char* stored;
    } cases[] = {{"370", "10.0"}, {"-10", "350.0"}, {"-370", "350.0"}, {"720", "0.0"}, {"359.5", "359.5"}};
    // 370 - 360 = 10, -10 + 360 = 350 and -370 + 720 = 350, while 720 becomes 0 and not 360: the
    // stored angle is at least 0 and below 360.
    for (const auto& c : cases) {
        ASSERT_EQ(run(std::string("s:setRotation(") + c.angle + ")"), "");
        EXPECT_EQ(eval("s:getRotation()"), c.stored) << c.angle;
    }
    ASSERT_EQ(run("s:setRotation(30, 2)"), "");
    LCDBitmap* shown = LCDSprite_getBitmap(native("s"));
    ASSERT_NE(shown, nullptr);
    // 390 is kept as 30 and a lone scale serves both axes, so these calls ask for what is already
    // set, and the bitmap pointer taken above must still be the current one.
    ASSERT_EQ(run("s:setRotation(390, 2, 2) s:setScale(2)"), "");
    EXPECT_EQ(LCDSprite_getBitmap(native("s")), shown) << "same angle and scales: the derived image stays";
    // A 6 x 4 image at this scale would need 120000 x 80000 pixels. The script must not raise; the
    // failure shows in the content kind.
    ASSERT_EQ(run("s:setRotation(0) s:setScale(20000)"), "") << "too large for the library";
    EXPECT_EQ(LCDSprite_contentKind(native("s")), kSpriteContentNone) << "no bitmap content, no error";
    ASSERT_EQ(run("s:setScale(1) s:setRotation(0)"), "");
    // If the image were lost, the expression would give false instead of a size, so one comparison
    // covers both the image and its unscaled size.
    EXPECT_EQ(eval("s:getImage() ~= nil and s.width .. 'x' .. s.height"), "6.0x4.0") << "back to the source";

    const struct {
        const char* script;
        const char* message;
    } errors[] = {
        {"s:setRotation(0/0)", "rotation angle is not a number"},
        {"s:setRotation(math.huge)", "rotation angle is not a number"},
        {"s:setRotation(10, 0/0)", "scale is not a number"},
        {"s:setScale(-math.huge)", "scale is not a number"},
        {"s:setImage(dot(2, 2), 0, 0/0)", "scale is not a number"},
    };
    for (const auto& e : errors) {
        // Infinity is refused with the same text as 0/0. The text is searched for, so the error
        // may carry more around it.
        const std::string error = run(e.script);
        EXPECT_NE(error.find(e.message), std::string::npos) << e.script << ": " << error;
    }
}

TEST_F(SpriteFixture, ScaleSizesTheSpriteAndItsTable)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "s = S.new(solid(10, 10, g.kColorBlack)) s:setScale(2)"), "");
    EXPECT_EQ(eval("s.width .. ',' .. s.height .. ',' .. table.concat({s:getSize()}, ',')"), "20.0,20.0,20.0,20.0");
}

TEST_F(SpriteFixture, RequestedCentreFollowsTheRotatedCorner)
{
    start();
    // The dot marks the source's top-left corner, which the centre (0, 0)
    // pins to the position (30, 30) however the image is turned.
    ASSERT_EQ(run(std::string(kSetup) + "s = at(dot(4, 4), 30, 30) S.update()"), "");
    EXPECT_EQ(screen(28, 28, 4, 4), (Art{"....", "....", "..#.", "...."}));
    // A quarter turn about the point (30, 30) swings the image from the right of that point to its
    // left: it now covers x 26 to 29 and y 30 to 33, with the dot at x 29, y 30. That is column 1,
    // row 2 of a window starting at 28.
    ASSERT_EQ(run("g.clear(g.kColorWhite) s:setRotation(90) S.update()"), "");
    EXPECT_EQ(screen(28, 28, 4, 4), (Art{"....", "....", ".#..", "...."}));
    EXPECT_EQ(blackPixels(), 1);
    ASSERT_EQ(run("g.clear(g.kColorWhite) s:setRotation(0) S.update()"), "");
    EXPECT_EQ(screen(28, 28, 4, 4), (Art{"....", "....", "..#.", "...."})) << "unturned, the corner is back";
    EXPECT_EQ(eval("table.concat({s:getCenter()}, ',')"), "0.0,0.0");
}

TEST_F(SpriteFixture, FlipMirrorsTheImageAndOnRequestTheCollideRect)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "s = at(dot(20, 2), 40, 40) f = S.new(dot(4, 1), 'flipX') "
                                        "f:setCenter(0, 0) f:moveTo(40, 50) f:add()"),
              "");
    LCDSprite* s = native("s");
    // The rect spans x 2 to 7 of an image 20 wide. Mirrored, its left edge is 20 - 2 - 5 = 13;
    // mirrored once more it is 20 - 13 - 5 = 2.
    LCDSprite_setCollideRect(s, QVRect{2, 0, 5, 2});
    ASSERT_EQ(run("s:setImageFlip(g.kImageFlippedX, true) S.update()"), "");
    EXPECT_EQ(LCDSprite_getCollideRect(s).x, 13.0f);
    EXPECT_EQ(screen(39, 40, 22, 1), (Art{"....................#."}));
    EXPECT_EQ(screen(39, 50, 6, 1), (Art{"....#."})) << "new with a flip name";
    ASSERT_EQ(run("s:setImageFlip(g.kImageFlippedX, true)"), "");
    EXPECT_EQ(LCDSprite_getCollideRect(s).x, 13.0f) << "no change of the flip, no move";
    ASSERT_EQ(run("s:setImageFlip('flipY', true)"), "");
    EXPECT_EQ(LCDSprite_getCollideRect(s).x, 2.0f) << "the horizontal flip went off";
    ASSERT_EQ(run("s:setImageFlip(0)"), "");
    EXPECT_EQ(LCDSprite_getCollideRect(s).x, 2.0f) << "without the flag the rect stays";
}

TEST_F(SpriteFixture, ClipRectTruncatesTheOriginAndRoundsTheSizeUp)
{
    start();
    // The origin 1.5 is cut to 1 and the size 2.2 goes up to 3, so pixels 1 to 3 are drawn in both
    // directions.
    ASSERT_EQ(run(std::string(kSetup) + "s = at(solid(6, 6, g.kColorBlack), 0, 0) s:setClipRect(1.5, 1.5, 2.2, 2.2) "
                                        "S.update()"),
              "");
    EXPECT_EQ(screen(0, 0, 6, 6), (Art{"......", ".###..", ".###..", ".###..", "......", "......"}));
    // The screen is not cleared: the redraw has to fill in what the clip left white, up to 6 x 6 =
    // 36.
    ASSERT_EQ(run("s:setClipRect(nil) s:markDirty() S.update()"), "");
    EXPECT_EQ(blackPixels(), 36);
}

TEST_F(SpriteFixture, ImageChangesAndRemovalRedrawTheScreen)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "img = solid(2, 2, g.kColorWhite) s = at(img, 5, 5) S.update() "
                                        "g.pushContext(img) g.setColor(g.kColorBlack) g.fillRect(0, 0, 2, 2) "
                                        "g.popContext() S.update()"),
              "");
    EXPECT_EQ(blackPixels(), 4) << "a changed image redraws its sprite";
    ASSERT_EQ(run("s:setImage(nil) function s:draw() g.setColor(g.kColorBlack) g.fillRect(0, 0, 1, 1) end "
                  "g.clear(g.kColorWhite) S.update()"),
              "");
    EXPECT_EQ(blackPixels(), 1) << "without an image the draw method runs again";
    ASSERT_EQ(run("s:remove() g.clear(g.kColorWhite) S.update()"), "");
    EXPECT_EQ(blackPixels(), 0);
}

// --- Tile maps ------------------------------------------------------------------

const char* kTiles =
    "tiles = g.imagetable.new(2) tiles:setImage(1, solid(8, 8, g.kColorBlack)) "
    "tiles:setImage(2, solid(8, 8, g.kColorWhite)) "
    "map = g.tilemap.new() map:setImageTable(tiles) map:setTiles({1, 2, 1, 2}, 4) ";

TEST_F(SpriteFixture, TileMapDrawsWholeOrThroughASourceRect)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + kTiles + "map:draw(10, 10)"), "");
    EXPECT_EQ(screen(9, 10, 34, 1), (Art{".########........########........."}));
    ASSERT_EQ(run("g.clear(g.kColorWhite) g.setDrawOffset(2, 0) map:draw(50, 20, 4, 0, 16, 8)"), "");
    // Map x 4..20 at 52..68 (with the offset): black 4..8, white 8..16, black 16..20.
    EXPECT_EQ(screen(50, 20, 20, 1), (Art{"..####........####.."}));
    // Black shows in 4 + 4 columns over 8 rows, which makes 64; a larger count would mean that
    // tiles outside the source rect were drawn.
    EXPECT_EQ(blackPixels(), 64);
    EXPECT_EQ(LCD_currentFrameBuffer()->drawState.clipRect.left, 0) << "the clip rect came back";
    EXPECT_EQ(LCD_currentFrameBuffer()->drawState.clipRect.right, 400);
    // Source x 4 goes to 50, so the map would start at 46, and the offset of 2 moves it to 48. Its
    // first tile ends at 56 and black returns at 64, so the box from 50 to 66 shows 6 black, 8
    // white and 2 black.
    ASSERT_EQ(run("g.clear(g.kColorWhite) map:drawIgnoringOffset(50, 30, 4, 0, 16, 8)"), "");
    // The box is taken as screen coordinates, x 50..66; the map itself
    // still moves by the offset (top left at 48).
    EXPECT_EQ(screen(49, 30, 18, 1), (Art{".######........##."}));
}

TEST_F(SpriteFixture, TileMapAsSpriteContentSizesAnEmptySprite)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + kTiles + "s = S.new(map) s:setCenter(0, 0) s:moveTo(100, 100) s:add() "
                                                 "S.update()"),
              "");
    EXPECT_EQ(eval("s.width .. 'x' .. s.height"), "32.0x8.0");
    EXPECT_EQ(screen(99, 100, 18, 1), (Art{".########........#"}));
    // Once s lets go of the map and the global is nil, c is the holder left in this script. The
    // collections come before the update, so a copy that merely borrowed the map would draw from a
    // freed one.
    ASSERT_EQ(run("c = s:copy() c:moveTo(100, 120) s:remove() s:setTilemap(nil) map = nil "
                  "collectgarbage() collectgarbage() g.clear(g.kColorWhite) S.update()"),
              "")
        << "the copy keeps the tile map alive on its own";
    EXPECT_EQ(screen(99, 120, 18, 1), (Art{".########........#"}));
    ASSERT_EQ(run("c:setTilemap(nil) function c:draw() drawn = true end c:markDirty() S.update()"), "");
    EXPECT_EQ(eval("drawn"), "true");
}

}  // namespace
