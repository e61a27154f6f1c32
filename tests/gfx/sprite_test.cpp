/*
 * Exercises one sprite through its setters and getters and checks the state they leave: flags,
 * size, bounds, stencil ownership and links to neighbours. Many checks hang on the dirty flag,
 * which is read and cleared between steps so that each check sees only what the latest calls did.
 * Some tests also put the sprite in a display list, which supplies the drawing offset and collects
 * dirty rectangles. The sprite outlives such a list, so it is taken out before the list is
 * deleted.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "bitmap_fixture.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "gfx/bitmap.h"
#include "gfx/displaylist.h"
#include "gfx/sprite.h"
#include "platform_double.h"

namespace {

using qvtest::bitmapFromArt;
using qvtest::filledBitmap;

// Holds a freshly initialised sprite for each test and deinitialises it afterwards. The global
// qvxversion is saved and put back, because a test that changes it would otherwise alter how later
// tests behave.
class SpriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        LCDSprite_init(&s);
        savedVersion = qvxversion;
    }
    void TearDown() override
    {
        LCDSprite_deinit(&s);
        qvxversion = savedVersion;
    }
    // Reads and clears the dirty flag.
    bool takeDirty()
    {
        bool d = (s.flags & kSpriteDirty) != 0;
        s.flags &= static_cast<uint16_t>(~kSpriteDirty);
        return d;
    }
    LCDSprite s;
    int32_t savedVersion = 0;
};

TEST_F(SpriteTest, FreshSpriteIsInvisibleWithDefaults)
{
    // Compares the whole flag word, so a change to any default bit shows up here.
    EXPECT_EQ(s.flags, 0x0604);
    EXPECT_EQ(s.centerX, 0.5f);
    EXPECT_EQ(s.centerY, 0.5f);
    EXPECT_EQ(LCDSprite_getBitmap(&s), nullptr);
    EXPECT_FALSE(s.flags & kSpriteVisible);
}

TEST_F(SpriteTest, SetBitmapDecidesOpacityAndSize)
{
    auto plain = filledBitmap(12, 7, '#');
    auto masked = bitmapFromArt({"# ", " #"});
    // The last four arguments are left, top, right and bottom padding, as the sums 8 + 8 + 2 = 18
    // and 4 + 1 + 3 = 8 below show. The sprite's size includes the padding.
    LCDBitmap* padded = newLCDBitmapWithPadding(nullptr, nullptr, 8, 4, 4, 8, 1, 2, 3);
    ASSERT_NE(padded, nullptr);

    EXPECT_EQ(LCDSprite_setBitmap(&s, plain.get()), 1);
    EXPECT_TRUE(LCDSprite_isOpaque(&s));
    EXPECT_EQ(s.width, 12.0f);
    EXPECT_EQ(s.height, 7.0f);
    EXPECT_TRUE(takeDirty());
    EXPECT_EQ(LCDSprite_setBitmap(&s, plain.get()), 0) << "same bitmap again";
    EXPECT_FALSE(takeDirty());

    EXPECT_EQ(LCDSprite_setBitmap(&s, masked.get()), 1);
    EXPECT_FALSE(LCDSprite_isOpaque(&s));
    EXPECT_EQ(LCDSprite_setBitmap(&s, padded), 1);
    EXPECT_FALSE(LCDSprite_isOpaque(&s));
    EXPECT_EQ(s.width, 8.0f + 8 + 2);
    EXPECT_EQ(s.height, 4.0f + 1 + 3);

    // Without redraw-on-bitmap-change a new bitmap does not set the flag.
    LCDSprite_setRedrawOnBitmapChange(&s, 0);
    // The two bitmap changes above left the flag unread, so it is cleared before the check.
    takeDirty();
    LCDSprite_setBitmap(&s, plain.get());
    EXPECT_FALSE(takeDirty());
    EXPECT_EQ(LCDSprite_getBitmap(&s), plain.get());

    LCDSprite_setBitmap(&s, nullptr);
    EXPECT_EQ(LCDSprite_contentKind(&s), kSpriteContentNone);
    freeLCDBitmap(padded);
}

// The new position is compared with the stored one by value. NaN differs even from itself, so
// repeating a NaN position marks the sprite dirty each time.
TEST_F(SpriteTest, PositionMarksDirtyOnlyWhenItChanges)
{
    LCDSprite_setPosition(&s, 3, 4);
    EXPECT_TRUE(takeDirty());
    LCDSprite_setPosition(&s, 3, 4);
    EXPECT_FALSE(takeDirty());
    LCDSprite_setPosition(&s, NAN, 4);
    EXPECT_TRUE(takeDirty());
    LCDSprite_setPosition(&s, NAN, 4);
    EXPECT_TRUE(takeDirty()) << "NaN never equals";
}

TEST_F(SpriteTest, BoundsFromCentreAndSize)
{
    LCDSprite_setSize(&s, 20, 10);
    LCDSprite_setPosition(&s, 100, 50);
    // The position is the centre point: 100 - 0.5 * 20 = 90 and 50 - 0.5 * 10 = 45.
    QVRect b = LCDSprite_getBounds(&s);
    EXPECT_EQ(b.x, 90.0f);
    EXPECT_EQ(b.y, 45.0f);
    EXPECT_EQ(b.width, 20.0f);
    EXPECT_EQ(b.height, 10.0f);

    LCDSprite_setCollideRect(&s, QVRect{2, 3, 4, 5});
    // The collide rectangle is relative to the top left of the bounds, so x is 90 + 2 and y is 45
    // + 3.
    QVRect c = LCDSprite_getScreenCollideRect(&s);
    EXPECT_EQ(c.x, 92.0f);
    EXPECT_EQ(c.y, 48.0f);
    EXPECT_EQ(c.width, 4.0f);

    // The position is worked out from the full width, 0.5 * 10.7 = 5.35, while the stored width
    // loses its fraction and becomes 10.
    LCDSprite_setBounds(&s, QVRect{0, 0, 10.7f, 4});
    EXPECT_FLOAT_EQ(s.x, 0.5f * 10.7f);
    EXPECT_EQ(s.width, 10.0f);
    EXPECT_EQ(s.height, 4.0f);

    // Screen bounds need a display list and follow its drawing offset.
    EXPECT_EQ(LCDSprite_getScreenBounds(&s).right, 0);
    LCDDisplayList* list = newLCDDisplayList();
    LCDSprite_setPosition(&s, 100, 50);
    LCDDisplayList_addSprite(list, &s);
    LCDDisplayList_setDrawingOffset(list, 7, -3);
    // The size is now 10 by 4 around (100, 50), giving 95 to 105 and 48 to 52 before the offset of
    // (7, -3).
    LCDRect r = LCDSprite_getScreenBounds(&s);
    EXPECT_EQ(r.left, 95 + 7);
    EXPECT_EQ(r.right, 105 + 7);
    EXPECT_EQ(r.top, 48 - 3);
    EXPECT_EQ(r.bottom, 52 - 3);
    LCDSprite_setIgnoresDrawOffset(&s, 1);
    EXPECT_EQ(LCDSprite_getScreenBounds(&s).left, 95);
    LCDDisplayList_removeSprite(list, &s);
    deleteLCDDisplayList(list);
}

TEST_F(SpriteTest, SettersForOneKindOfContentIgnoreTheOthers)
{
    LCDTileMap* fakeMap = reinterpret_cast<LCDTileMap*>(&s); // only stored, never used
    LCDSprite_setTilemap(&s, fakeMap);
    takeDirty();
    // The flip belongs to bitmap content. With a tile map set, the call must neither store it nor
    // mark the sprite dirty.
    LCDSprite_setBitmapFlip(&s, kImageFlippedX);
    EXPECT_EQ(LCDSprite_getBitmapFlip(&s), kImageUnflipped);
    EXPECT_FALSE(takeDirty());
    LCDSprite_setBitmapDrawMode(&s, kDrawModeXOR);
    EXPECT_EQ(LCDSprite_getBitmapDrawMode(&s), kDrawModeXOR) << "tile maps have a draw mode";
    EXPECT_EQ(LCDSprite_getTilemap(&s), fakeMap);
    EXPECT_EQ(LCDSprite_getBitmap(&s), nullptr);

    // Even a null draw function replaces the content, so the tile map is gone and the XOR mode set
    // above is no longer reported.
    LCDSprite_setDrawFunction(&s, nullptr, nullptr);
    EXPECT_EQ(LCDSprite_getBitmapDrawMode(&s), kDrawModeCopy);
    EXPECT_EQ(LCDSprite_getTilemap(&s), nullptr);

    // Cleared first so that the count of 2 covers just the two calls on a null sprite, each of
    // which reports the argument and returns a fixed value.
    qvtest::clearNullChecks();
    EXPECT_EQ(LCDSprite_getBitmapDrawMode(nullptr), kDrawModeFillBlack);
    EXPECT_EQ(LCDSprite_isOpaque(nullptr), 1);
    ASSERT_EQ(qvtest::nullChecks().size(), 2u);
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "s");
}

TEST_F(SpriteTest, StencilRecomputesOpacityForNewerGames)
{
    auto plain = filledBitmap(8, 8, '#');
    LCDSprite_setBitmap(&s, plain.get());
    ASSERT_TRUE(LCDSprite_isOpaque(&s));
    LCDBitmap* stencil = newLCDBitmap(nullptr, nullptr, 8, 8, 4);

    // 30100 is the first version that recomputes opacity, so 30099 tests the last value on the old
    // side.
    qvxversion = 30099;
    LCDSprite_setStencil(&s, stencil, 0);
    EXPECT_TRUE(LCDSprite_isOpaque(&s)) << "older games keep the flag";

    qvxversion = 30100;
    // The same stencil is passed again, so the recomputation cannot depend on the pointer having
    // changed.
    LCDSprite_setStencil(&s, stencil, 0);
    EXPECT_FALSE(LCDSprite_isOpaque(&s));
    // The stencil was set with ownership 0, so replacing it with null does not free it and it can
    // be handed over below.
    LCDSprite_setStencil(&s, nullptr, 0);
    EXPECT_TRUE(LCDSprite_isOpaque(&s));

    // An owned stencil is freed when replaced, and setting it again is not
    // a replacement.
    LCDSprite_setStencil(&s, stencil, 1);
    LCDSprite_setStencil(&s, stencil, 1);
    EXPECT_EQ(s.stencil, stencil);
    EXPECT_TRUE(s.flags & kSpriteOwnsStencil);
    // TearDown's deinit frees it (the sanitizer reports a leak otherwise).
}

TEST_F(SpriteTest, CopyOwnsItsOwnStencil)
{
    LCDSprite_setStencil(&s, newLCDBitmap(nullptr, nullptr, 8, 8, 4), 1);
    LCDSprite_setPosition(&s, 9, 9);
    LCDDisplayList* list = newLCDDisplayList();
    LCDDisplayList_addSprite(list, &s);

    LCDSprite copy;
    // The copy is not initialised first. It takes the position but not the list membership or
    // neighbour links, since the list knows only the original.
    LCDSprite_copy(&copy, &s);
    EXPECT_EQ(copy.displayList, nullptr);
    EXPECT_EQ(copy.below, nullptr);
    EXPECT_EQ(copy.x, 9.0f);
    ASSERT_NE(copy.stencil, nullptr);
    EXPECT_NE(copy.stencil, s.stencil);
    EXPECT_EQ(copy.stencil->width, 8);
    // Each frees its own: no double free, no leak.
    LCDSprite_deinit(&copy);
    LCDDisplayList_removeSprite(list, &s);
    deleteLCDDisplayList(list);
}

TEST_F(SpriteTest, MarkDirtyRectGoesToTheListInScreenCoordinates)
{
    LCDDisplayList* list = newLCDDisplayList();
    LCDSprite_setSize(&s, 20, 20);
    LCDSprite_setPosition(&s, 50, 50);
    LCDDisplayList_addSprite(list, &s);
    // The sprite's top left is at (40, 40), so the rectangle runs from 42.5 to 46.5 across and
    // from 43 to 48 down. The fractions are dropped, giving 42 and 46.
    LCDSprite_markDirtyRect(&s, QVRect{2.5f, 3, 4, 5});
    ASSERT_EQ(list->dirtyCount, 1);
    EXPECT_EQ(list->dirtyRects[0].left, 42);
    EXPECT_EQ(list->dirtyRects[0].right, 46);
    EXPECT_EQ(list->dirtyRects[0].top, 43);
    EXPECT_EQ(list->dirtyRects[0].bottom, 48);
    LCDDisplayList_removeSprite(list, &s);
    deleteLCDDisplayList(list);
}

TEST_F(SpriteTest, DeinitUnlinksNeighbours)
{
    LCDSprite a, b;
    LCDSprite_init(&a);
    LCDSprite_init(&b);
    // Links a, s and b by hand from bottom to top, with no list involved, so deinit has only the
    // neighbour pointers to repair. TearDown will deinit s a second time.
    a.above = &s;
    s.below = &a;
    s.above = &b;
    b.below = &s;
    LCDSprite_deinit(&s);
    EXPECT_EQ(a.above, &b);
    EXPECT_EQ(b.below, &a);

    // A sprite still in a list leaves it whole.
    LCDDisplayList* list = newLCDDisplayList();
    // Initialised again to drop the hand-made links before the sprites join a list.
    LCDSprite_init(&a);
    LCDSprite_init(&b);
    LCDDisplayList_addSprite(list, &a);
    LCDDisplayList_addSprite(list, &b);
    // b was added last and is on top, so removing it must move the list's top down to a and lower
    // the count.
    LCDSprite_deinit(&b);
    EXPECT_EQ(list->top, &a);
    EXPECT_EQ(a.above, nullptr);
    EXPECT_EQ(list->spriteCount, 1);
    // Removing the last sprite has to clear both ends of the list.
    LCDSprite_deinit(&a);
    EXPECT_EQ(list->top, nullptr);
    EXPECT_EQ(list->bottom, nullptr);
    deleteLCDDisplayList(list);
}

} // namespace
