// The sprite methods' argument forms, defaults, ranges and error texts, and
// the C layer's image and stencil calls on sprites that have Lua tables.
#include "sprite_fixture.h"

namespace {

const char* kSetup = "g = quorvane.graphics S = g.sprite s = S.new() ";

// The same sprite goes through all the cases in order, so a case starts from what the earlier ones
// left. The first setBounds still has the starting centre, hence 10 + 30 / 2 = 25 and 20 + 40 / 2
// = 40. Among the conversions, z 12.9 is cut to 12 and tag 300 wraps to 300 - 256 = 44.
TEST_F(SpriteFixture, MethodsReadBackWhatTheySet)
{
    start();
    ASSERT_EQ(run(kSetup), "");
    const struct {
        const char* script;
        const char* value;  // tostring of the expression after the script
        const char* expression;
    } cases[] = {
        {"", "true true true", "tostring(s:isVisible()) .. ' ' .. tostring(s:updatesEnabled()) .. ' ' .. "
                               "tostring(s:isOpaque() == false)"},
        {"s:setZIndex(-32768)", "-32768", "s:getZIndex()"},
        {"s:setZIndex(12.9)", "12", "s:getZIndex()"},
        {"s:setTag(300)", "44", "s:getTag()"},
        {"s:setVisible(false) s:setUpdatesEnabled(nil)", "false false",
         "tostring(s:isVisible()) .. ' ' .. tostring(s:updatesEnabled())"},
        {"s:setBounds(10, 20, 30, 40)", "25.0 40.0 30.0 40.0", "s.x .. ' ' .. s.y .. ' ' .. s.width .. ' ' .. s.height"},
        {"s:setBounds(quorvane.geometry.rect.new(0, 0, 4, 2))", "0.0,0.0,4.0,2.0",
         "table.concat({s:getBounds()}, ',')"},
        {"s:setSize(quorvane.geometry.size.new(6, 8))", "6.0 8.0", "s.width .. ' ' .. s.height"},
        {"s:moveTo(quorvane.geometry.point.new(3, 4)) s:moveBy(1, -1)", "4.0,3.0",
         "table.concat({s:getPosition()}, ',')"},
        {"s:setCenter(0.25, 1)", "0.25,1.0", "table.concat({s:getCenter()}, ',')"},
        {"s:setCenter(quorvane.geometry.point.new(0, 0))", "0.0 0.0",
         "s:getCenterPoint().x .. ' ' .. s:getCenterPoint().y"},
        {"s:setBounds(1, 2, 3, 4)", "1.0 2.0 3.0 4.0",
         "(function() local r = s:getBoundsRect() return r.x .. ' ' .. r.y .. ' ' .. r.width .. ' ' .. r.height end)()"},
        {"s:setImage(g.image.new(4, 4), 'flipXY')", "3", "s:getImageFlip()"},
        {"s:setImageFlip('flipY')", "2", "s:getImageFlip()"},
        {"s:setScale(2, 3)", "2.0 3.0", "table.concat({s:getScale()}, ' ')"},
        {"s:setRotation(45, 0.5)", "45.0 0.5 0.5",
         "s:getRotation() .. ' ' .. table.concat({s:getScale()}, ' ')"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run(c.script), "") << c.script;
        // The comparison is on text, so it also tells floats from integers: positions and sizes
        // read 25.0, while z, tag and flip read 12 or 3.
        EXPECT_EQ(eval(c.expression), c.value) << c.script;
    }
}

TEST_F(SpriteFixture, MethodArgumentErrors)
{
    start();
    const struct {
        const char* script;
        const char* message;
    } errors[] = {
        {"s:setZIndex(40000)", "sprite z index must be between -32768 and 32767"},
        {"s:setZIndex(-32769)", "sprite z index must be between -32768 and 32767"},
        {"s:setStencilImage(g.image.new(40, 8), true)", "tiled stencil images must have width equal to a multiple of 32"},
        {"s:setImage(g.image.new(2, 2), nil)", "bad argument #2 to 'setImage' (number expected, got nil)"},
        {"s:setImage(5)", "quorvane.graphics.image expected"},
        {"s:moveTo('a', 1)", "bad argument #1 to 'moveTo' (number expected, got string)"},
        {"S.removeSprites({s, 5})", "quorvane.graphics.sprite expected"},
        {"S.copy(4)", "quorvane.graphics.sprite expected"},
    };
    for (const auto& e : errors) {
        // The setup runs again for each case, so a failed call cannot affect the next one. The 40
        // wide stencil fails because 40 is not a multiple of 32, and an explicit nil as the flip
        // is refused although leaving the flip out is allowed.
        const std::string error = run(std::string(kSetup) + e.script);
        EXPECT_NE(error.find(e.message), std::string::npos) << e.script << ": " << error;
    }
}

TEST_F(SpriteFixture, MarkDirtyFormsAndDirtyRects)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "s:setSize(10, 10) s:moveTo(50, 50) s:add() S.update()"), "");
    LCDSprite* s = native("s");
    // The update has to clear the flag, otherwise the checks after it could not tell which form of
    // markDirty sets it.
    ASSERT_EQ(s->flags & kSpriteDirty, 0);
    ASSERT_EQ(run("s:markDirty(2, 3)"), "");
    EXPECT_EQ(s->flags & kSpriteDirty, 0) << "a number as argument 2 of up to 4 does nothing";
    ASSERT_EQ(run("s:markDirty()"), "");
    EXPECT_NE(s->flags & kSpriteDirty, 0);
    // The update comes first so that these calls start from a clean sprite. They cover a rect
    // object, four fractional numbers and the class-level call; the test asks only that some dirty
    // rects get recorded.
    ASSERT_EQ(run("S.update() s:markDirty(quorvane.geometry.rect.new(0, 0, 2, 2)) "
                  "s:markDirty(0.5, 0.5, 1.2, 1.2) S.addDirtyRect(1.5, 2.5, 3.2, 1)"),
              "");
    LCDDisplayList* list = tx_sprite_displayList();
    ASSERT_GT(list->dirtyCount, 0);
    EXPECT_EQ(run("S.setAlwaysRedraw(true)"), "");
    EXPECT_EQ(eval("S.getAlwaysRedraw()"), "true");
    // The sprite's z lies within 0 to 10, so the first call applies to it. The two shorter calls
    // must neither raise nor change the clip: its left is still 1 (from 1.5) and its right 1 + 3 =
    // 4 (2.2 rounded up).
    EXPECT_EQ(run("S.setClipRectsInRange(1.5, 1.5, 2.2, 2.2, 0, 10) S.setClipRectsInRange(0, 0) "
                  "S.clearClipRectsInRange(0)"),
              "");
    EXPECT_EQ(s->clipRect.left, 1);
    EXPECT_EQ(s->clipRect.right, 4);
    EXPECT_NE(s->flags & kSpriteHasClipRect, 0);
    ASSERT_EQ(run("S.clearClipRectsInRange(0, 10)"), "");
    EXPECT_EQ(s->flags & kSpriteHasClipRect, 0);
}

TEST_F(SpriteFixture, CLayerImageAndStencilsOnLuaSprites)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "img = g.image.new(32, 8, g.kColorBlack)"), "");
    LCDSprite* s = native("s");
    // The bitmap pointer is borrowed from the Lua image, so it is good only while something keeps
    // that image alive.
    lua_getglobal(L, "img");
    LCDBitmap* bitmap = getBitmapFromUserdata(L, -1);
    lua_pop(L, 1);

    tx_sprite_setImage(s, bitmap, kImageFlippedX);
    EXPECT_EQ(LCDSprite_getBitmap(s), bitmap);
    EXPECT_EQ(eval("rawequal(s:getImage(), img) and s.width"), "32.0") << "the Lua image object is the source";
    // A null bitmap takes the content away and leaves the sprite to its draw function, so it no
    // longer holds img either.
    tx_sprite_setImage(s, nullptr, kImageUnflipped);
    EXPECT_EQ(LCDSprite_contentKind(s), kSpriteContentDrawFunction);
    EXPECT_EQ(eval("s:getImage()"), "nil");

    tx_sprite_setStencilImage(s, bitmap, 1);
    EXPECT_EQ(s->stencil, bitmap);
    EXPECT_NE(bitmap->flags & kBitmapTiledStencil, 0);
    // The sprite's image was cleared above, so with the global gone too, the stencil reference is
    // what must carry the image through the collection.
    ASSERT_EQ(run("img = nil"), "");
    collect();
    EXPECT_EQ(s->stencil, bitmap) << "the sprite keeps its stencil image alive";
    EXPECT_EQ(bitmap->width, 32);

    uint8_t pattern[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    tx_sprite_setStencilPattern(s, pattern);
    ASSERT_NE(s->stencil, nullptr);
    EXPECT_EQ(s->stencil->width, 32);
    // Each of the 8 pattern bytes gives one row, so the second row, one rowbytes further on,
    // starts with 0x55. Byte 3 of the first row, read below, is 0xAA because the byte is repeated
    // across the 32 pixels.
    EXPECT_EQ(LCDBitmap_rows(s->stencil)[s->stencil->rowbytes], 0x55);
    EXPECT_EQ(s->flags & kSpriteOwnsStencil, 0) << "the owned image object frees it, not the sprite";
    collect();
    EXPECT_EQ(LCDBitmap_rows(s->stencil)[3], 0xAA);
    tx_sprite_setStencilImage(s, nullptr, 0);
    EXPECT_EQ(s->stencil, nullptr);
}

}  // namespace
