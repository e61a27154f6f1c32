/*
 * Checks that a display list redraws just the changed parts of the frame and keeps its sprite
 * order, clips and offsets right. The fixture puts a fresh list on the shared frame buffer fbuf;
 * the redraw tests change a sprite, the list or the frame and then call LCDDisplayList_draw.
 * Results are judged in two ways: bitmap sprites by comparing frame pixels with a scene drawn from
 * scratch, function sprites by the rects collected in drawnRects. For the pixel comparison a
 * checkerboard has to be painted after any direct drawing and before the redraw, so that untouched
 * pixels can be told from redrawn ones.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap_fixture.h"
#include "base/mem.h"
#include "gfx/blit.h"
#include "gfx/displaylist.h"
#include "gfx/framebuffer.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "gfx/sprite.h"
#include "platform_double.h"

namespace {

using qvtest::Art;
using qvtest::BitmapPtr;
using qvtest::bitmapFromArt;
using qvtest::filledBitmap;

// The fields run left, right, top, bottom, not x, y, width, height. The same order holds for the
// LCDRect literals in the tests below.
constexpr LCDRect kScreen{0, 400, 0, 240};

// Returns 1 for white and 0 for black. The leftmost pixel sits in the top bit of its byte: x = 10
// reads byte 1 of the row and shifts by 7 - 2 = 5.
int pixel(const LCDBitmap* b, int x, int y)
{
    return (LCDBitmap_rows(b)[static_cast<size_t>(y) * b->rowbytes + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// Right and bottom are exclusive, so {0, 10, 0, 10} and {10, 20, 0, 10} touch but share no pixel.
bool inside(const LCDRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Records what a draw-function sprite was asked to draw.
std::vector<LCDRect> drawnRects;
// A draw function is a plain function pointer and cannot reach the fixture, hence the
// namespace-level vector. SetUp empties it, and tests clear it again to look at a single redraw.
void recordDraw(LCDSprite*, LCDFrameBuffer*, LCDRect rect) { drawnRects.push_back(rect); }

// Owns the sprites and the reference scene, while the list under test hangs off fbuf. Both sprite
// helpers leave the sprite visible and already in the list.
class DisplayListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        LCD_init();
        LCD_resetDrawState(&fbuf);
        shouldMarkDisplayListDirty = 1;
        list = LCD_getDisplayList(&fbuf);
        // A fatal failure here makes gtest skip the test body, so the tests can use list without
        // checking it.
        ASSERT_NE(list, nullptr);
        drawnRects.clear();
    }
    void TearDown() override
    {
        // The list goes before the sprites it links to. The pointer is then nulled so that the
        // next SetUp gets a new list instead of a freed one.
        deleteLCDDisplayList(fbuf.displayList);
        fbuf.displayList = nullptr;
        for (LCDSprite& s : sprites) LCDSprite_deinit(&s);
        qv_free(reference);
    }

    // A visible bitmap sprite whose position is its top-left.
    LCDSprite* sprite(LCDBitmap* bitmap, float x, float y, int z = 0)
    {
        // The list and the tests keep raw pointers to these sprites. Growing a deque at its end
        // leaves existing elements where they are; a vector would move them and break the links.
        sprites.emplace_back();
        LCDSprite* s = &sprites.back();
        LCDSprite_init(s);
        LCDSprite_setCenter(s, 0, 0);
        LCDSprite_setBitmap(s, bitmap);
        LCDSprite_setPosition(s, x, y);
        LCDSprite_setVisible(s, 1);
        // The z index is set before the sprite joins the list, so that adding it can place it
        // among the others by z.
        LCDDisplayList_setSpriteZIndex(list, s, z);
        LCDDisplayList_addSprite(list, s);
        return s;
    }

    // A sprite that paints nothing and only records the rects it is asked to draw. Without a
    // bitmap it needs an explicit size, and drawReference passes over it.
    LCDSprite* drawSprite(float x, float y, int w, int h, int z = 0)
    {
        sprites.emplace_back();
        LCDSprite* s = &sprites.back();
        LCDSprite_init(s);
        LCDSprite_setCenter(s, 0, 0);
        LCDSprite_setSize(s, w, h);
        LCDSprite_setDrawFunction(s, recordDraw, nullptr);
        LCDSprite_setPosition(s, x, y);
        LCDSprite_setVisible(s, 1);
        LCDDisplayList_setSpriteZIndex(list, s, z);
        LCDDisplayList_addSprite(list, s);
        return s;
    }

    // The whole scene drawn from scratch: white, then every visible bitmap
    // sprite bottom to top.
    const LCDBitmap* drawReference()
    {
        // The scene is rebuilt on every call, so a pointer returned earlier is dead after the next
        // one.
        qv_free(reference);
        // 400 pixels take 50 bytes; rows are 52 bytes long here, the same length paintCanary uses
        // for the frame.
        reference = newLCDBitmap(nullptr, nullptr, 400, 240, 52);
        LCDBitmap_fillRect(reference, nullptr, 0, 0, 400, 240, kColorWhite, kScreen);
        // Following above from the bottom lets later sprites cover earlier ones. No dirty rect or
        // drawing offset takes part, so the scene fits only tests that leave the offset at 0.
        for (LCDSprite* s = list->bottom; s != nullptr; s = s->above) {
            if (!(s->flags & kSpriteVisible) || LCDSprite_getBitmap(s) == nullptr) continue;
            QVRect b = LCDSprite_getBounds(s);
            LCDBitmap_drawBitmap(reference, nullptr, LCDSprite_getBitmap(s), static_cast<int>(b.x),
                                 static_cast<int>(b.y), kDrawModeCopy, kImageUnflipped, kScreen);
        }
        return reference;
    }

    // Paints a checkerboard straight into the frame's bitmap (marking
    // nothing), so that any pixel the next draw leaves alone shows it.
    void paintCanary()
    {
        uint8_t* rows = LCDBitmap_rows(fbuf.bitmap);
        // 0xAA starts even rows with a white pixel, 0x55 starts odd rows with a black one.
        // Neighbours differ everywhere, so a solid colour drawn over the pattern by mistake
        // disagrees with it on about half its pixels.
        for (int y = 0; y < 240; ++y) memset(rows + y * 52, (y & 1) ? 0x55 : 0xAA, 52);
    }
    // Must give the same pattern as paintCanary: (0, 0) is 1 from the top bit of 0xAA, (0, 1) is 0
    // from the top bit of 0x55.
    static int canary(int x, int y) { return ((x + y) & 1) == 0; }

    // Every pixel inside the rects is the reference scene, every other one
    // still the canary.
    void expectRedrawnExactly(const std::vector<LCDRect>& rects)
    {
        // Built from the sprites' present state, so call this before changing them for the next
        // step.
        const LCDBitmap* ref = drawReference();
        int wrong = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 400; ++x) {
                bool redrawn = false;
                // The rects may overlap; a pixel in one of them is enough. With an empty list the
                // whole frame has to be canary.
                for (const LCDRect& r : rects) redrawn |= inside(r, x, y);
                int want = redrawn ? pixel(ref, x, y) : canary(x, y);
                // The count goes up for each mismatch, but only the first five are reported one by
                // one. The check after the loops gives the total.
                if (pixel(fbuf.bitmap, x, y) != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << (redrawn ? " should be redrawn" : " should be left");
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    // The top-left corner of the frame as art; 'c' in the expected art
    // stands for the canary there.
    Art corner(int w, int h)
    {
        Art out;
        for (int y = 0; y < h; ++y) {
            std::string row;
            for (int x = 0; x < w; ++x) row += pixel(fbuf.bitmap, x, y) ? '.' : '#';
            out.push_back(row);
        }
        return out;
    }
    static Art withCanary(Art art)
    {
        // The art's own x and y serve as frame coordinates, which works because corner starts at
        // (0, 0). There a 'c' turns into '.', and one pixel to the right into '#'.
        for (size_t y = 0; y < art.size(); ++y)
            for (size_t x = 0; x < art[y].size(); ++x)
                if (art[y][x] == 'c') art[y][x] = canary(static_cast<int>(x), static_cast<int>(y)) ? '.' : '#';
        return art;
    }

    // Borrowed: TearDown frees the list through fbuf.displayList, so a test that replaces it has
    // to update both pointers.
    LCDDisplayList* list = nullptr;
    std::deque<LCDSprite> sprites;
    LCDBitmap* reference = nullptr;
};

// ---------------------------------------------------------------------------
// Dirty rects.

TEST_F(DisplayListTest, DirtyRectsMergeByTheRules)
{
    // Rects merge when they overlap or share a full edge; in the second case they touch at x = 10
    // but span different rows and stay apart. In the chained case {5, 15, 5, 15} joins the first
    // rect to give {0, 15, 0, 15}, which now reaches {12, 20, 12, 20} and ends as {0, 20, 0, 20}.
    // A rect without width or height is dropped, and reversed edges are swapped.
    struct Case {
        std::vector<LCDRect> add;
        std::vector<LCDRect> expect;
    } cases[] = {
        {{{0, 10, 0, 10}, {10, 20, 0, 10}}, {{0, 20, 0, 10}}},
        {{{0, 10, 0, 10}, {10, 20, 5, 15}}, {{0, 10, 0, 10}, {10, 20, 5, 15}}},
        {{{0, 10, 0, 10}, {0, 10, 10, 30}}, {{0, 10, 0, 30}}},
        {{{0, 10, 0, 10}, {5, 15, 5, 15}}, {{0, 15, 0, 15}}},
        // The merged rect goes on merging with an entry it now overlaps.
        {{{0, 10, 0, 10}, {12, 20, 12, 20}, {5, 15, 5, 15}}, {{0, 20, 0, 20}}},
        {{{0, 10, 0, 10}, {0, 10, 0, 10}}, {{0, 10, 0, 10}}},
        {{{5, 5, 0, 10}, {0, 10, 3, 3}}, {}},
        {{{10, 0, 10, 0}}, {{0, 10, 0, 10}}},
    };
    for (const Case& k : cases) {
        list->dirtyCount = 0;
        for (const LCDRect& r : k.add) LCDDisplayList_addDirtyRect(list, r);
        std::vector<LCDRect> got;
        // Merging can leave a blank entry in the array, so entries whose right and bottom are both
        // 0 are skipped and dirtyCount alone is not the number of live rects.
        for (int i = 0; i < list->dirtyCount; ++i)
            if (list->dirtyRects[i].right != 0 || list->dirtyRects[i].bottom != 0) got.push_back(list->dirtyRects[i]);
        ASSERT_EQ(got.size(), k.expect.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].left, k.expect[i].left);
            EXPECT_EQ(got[i].right, k.expect[i].right);
            EXPECT_EQ(got[i].top, k.expect[i].top);
            EXPECT_EQ(got[i].bottom, k.expect[i].bottom);
        }
    }
}

TEST_F(DisplayListTest, DirtyRectArrayGrowsInStepsOfEight)
{
    // Each rect is 5 wide with a gap of 15 to the next, so none merge. Twenty entries need three
    // steps: 8, 16, 24.
    for (int i = 0; i < 20; ++i) LCDDisplayList_addDirtyRect(list, LCDRect{i * 20, i * 20 + 5, 0, 5});
    EXPECT_EQ(list->dirtyCount, 20);
    EXPECT_EQ(list->dirtyCapacity, 24);
}

// ---------------------------------------------------------------------------
// The redraw: a golden of the frame after moving, hiding and reordering.

TEST_F(DisplayListTest, RedrawsExactlyTheDirtyRects)
{
    BitmapPtr block = filledBitmap(6, 4, '#');
    BitmapPtr ring = bitmapFromArt({
        " #### ",
        "#....#",
        "#....#",
        "#....#",
        "#....#",
        " #### ",
    });
    // The block covers {2, 8, 2, 6} and the ring {6, 12, 3, 9}, so they overlap from the start.
    // The spaces at the ring's corners are transparent, its dots are opaque white.
    LCDSprite* s1 = sprite(block.get(), 2, 2, 0);
    LCDSprite* s2 = sprite(ring.get(), 6, 3, 1);

    LCD_clear(&fbuf, kColorWhite); // the whole screen is dirty once
    paintCanary();
    LCDDisplayList_draw(list, &fbuf);
    expectRedrawnExactly({kScreen});

    // Moving the ring: its old and new rects overlap and merge.
    paintCanary();
    LCDSprite_setPosition(s2, 10, 3);
    LCDDisplayList_draw(list, &fbuf);
    // The dirty rects {6, 12, 3, 9} and {10, 16, 3, 9} become {6, 16, 3, 9}. That cuts through the
    // block: its columns 6 and 7 are drawn again, while columns 2 to 5 keep the canary.
    EXPECT_EQ(corner(18, 10), withCanary({
                                  "cccccccccccccccccc",
                                  "cccccccccccccccccc",
                                  "cccccccccccccccccc",
                                  "cccccc##...####.cc",
                                  "cccccc##..#....#cc",
                                  "cccccc##..#....#cc",
                                  "cccccc....#....#cc",
                                  "cccccc....#....#cc",
                                  "cccccc.....####.cc",
                                  "cccccccccccccccccc",
                              }));
    expectRedrawnExactly({{6, 16, 3, 9}});

    // Hiding the block redraws where it was.
    paintCanary();
    LCDSprite_setVisible(s1, 0);
    LCDDisplayList_draw(list, &fbuf);
    expectRedrawnExactly({{2, 8, 2, 6}});

    // Showing it again above the ring, moved over it.
    paintCanary();
    LCDSprite_setVisible(s1, 1);
    LCDDisplayList_setSpriteZIndex(list, s1, 5);
    LCDSprite_setPosition(s1, 9, 4);
    LCDDisplayList_draw(list, &fbuf);
    // The block's old place {2, 8, 2, 6} is not expected here, since hiding it had already cleared
    // that area.
    expectRedrawnExactly({{9, 15, 4, 8}});
    EXPECT_EQ(pixel(fbuf.bitmap, 12, 5), 0) << "block on top";

    // And below it again: the ring's white inside shows over the block.
    paintCanary();
    LCDDisplayList_setSpriteZIndex(list, s1, -1);
    LCDDisplayList_draw(list, &fbuf);
    // The position is unchanged; a new z index alone has to make the sprite's bounds dirty.
    expectRedrawnExactly({{9, 15, 4, 8}});
    EXPECT_EQ(pixel(fbuf.bitmap, 12, 5), 1) << "ring on top";
    EXPECT_EQ(list->bottom, s1);
    EXPECT_EQ(list->top, s2);

    // Drawing outside the sprite redraw makes its area dirty: the next
    // redraw puts the background back there.
    LCD_fillRect(&fbuf, 100, 100, 10, 10, kColorBlack);
    // The canary covers the black square as well, so only the dirty mark left by LCD_fillRect is
    // tested, not its pixels.
    paintCanary();
    LCDDisplayList_draw(list, &fbuf);
    expectRedrawnExactly({{100, 110, 100, 110}});

    // Nothing changed: nothing is drawn.
    paintCanary();
    LCDDisplayList_draw(list, &fbuf);
    expectRedrawnExactly({});
}

TEST_F(DisplayListTest, EqualZGoesAboveAndRemovingFromAnotherListDoesNothing)
{
    // Sprites go in as 3, 3, -2 and must end up as low, a, c from bottom to top: the second 3
    // lands above the first.
    BitmapPtr b = filledBitmap(4, 4, '#');
    LCDSprite* a = sprite(b.get(), 0, 0, 3);
    LCDSprite* c = sprite(b.get(), 0, 0, 3);
    LCDSprite* low = sprite(b.get(), 0, 0, -2);
    EXPECT_EQ(list->bottom, low);
    EXPECT_EQ(low->above, a);
    EXPECT_EQ(a->above, c);
    EXPECT_EQ(list->top, c);
    EXPECT_EQ(list->spriteCount, 3);

    LCDDisplayList* other = newLCDDisplayList();
    LCDDisplayList_removeSprite(other, a);
    EXPECT_EQ(a->displayList, list);
    EXPECT_EQ(low->above, a);
    EXPECT_EQ(other->spriteCount, 0);
    EXPECT_EQ(other->top, nullptr);
    LCDDisplayList_addSprite(other, a); // already in a list: left alone
    EXPECT_EQ(other->spriteCount, 0);
    deleteLCDDisplayList(other);

    LCDDisplayList_removeSprite(list, a);
    // Both directions of the link are checked, as removing a has to join its two neighbours.
    EXPECT_EQ(low->above, c);
    EXPECT_EQ(c->below, low);
    EXPECT_EQ(list->spriteCount, 2);
    LCDDisplayList_removeSprite(list, a); // in no list now
    EXPECT_EQ(list->spriteCount, 2);
}

TEST_F(DisplayListTest, OpaqueSpriteAboveHidesWhatChangesBelow)
{
    BitmapPtr big = filledBitmap(40, 40, '#');
    LCDSprite* under = drawSprite(10, 10, 10, 10, 0);
    sprite(big.get(), 0, 0, 1);
    LCD_clear(&fbuf, kColorWhite);
    LCDDisplayList_draw(list, &fbuf);
    // With the whole screen dirty the lower sprite is drawn once even though big covers it. This
    // also shows that its function is hooked up, which gives the later empty result its meaning.
    ASSERT_EQ(drawnRects.size(), 1u);

    // Moving under the opaque sprite: the new rect is hidden, and where it
    // was is covered too, so it is not drawn at all.
    drawnRects.clear();
    LCDSprite_setPosition(under, 15, 15);
    LCDDisplayList_draw(list, &fbuf);
    EXPECT_TRUE(drawnRects.empty());
    // A zero rect records that the sprite has nothing on the frame. The dirty flag is cleared too,
    // although the draw function did not run.
    EXPECT_EQ(under->lastDrawnRect.right, 0);
    EXPECT_FALSE(under->flags & kSpriteDirty);

    // Half out from under it: only the lower half is drawn.
    LCDSprite_setPosition(under, 15, 35);
    LCDDisplayList_draw(list, &fbuf);
    ASSERT_EQ(drawnRects.size(), 1u);
    EXPECT_EQ(drawnRects[0].left, 15);
    EXPECT_EQ(drawnRects[0].right, 25);
    EXPECT_EQ(drawnRects[0].top, 40);
    EXPECT_EQ(drawnRects[0].bottom, 45);
}

TEST_F(DisplayListTest, ClearBackgroundKeepsWhatTheFrameHeld)
{
    LCDDisplayList_setBackgroundColor(list, kColorClear);
    // Gives the redraw an area it would normally fill, so an intact canary shows that the fill was
    // left out.
    LCDDisplayList_addDirtyRect(list, LCDRect{0, 50, 0, 50});
    paintCanary();
    LCDDisplayList_draw(list, &fbuf);
    expectRedrawnExactly({}); // no sprite, no fill: all canary
}

TEST_F(DisplayListTest, AlwaysRedrawIgnoresDirtyRectsAndRedrawsTheClip)
{
    drawSprite(0, 0, 400, 240);
    LCDDisplayList_draw(list, &fbuf);
    LCDDisplayList_setAlwaysRedraw(list, 1);
    EXPECT_EQ(LCDDisplayList_getAlwaysRedraw(list), 1);
    // In this mode direct drawing adds no dirty rect, which the count of 0 confirms.
    LCD_fillRect(&fbuf, 0, 0, 5, 5, kColorBlack);
    EXPECT_EQ(list->dirtyCount, 0);
    drawnRects.clear();
    // The sprite fills the screen, so the rect it is handed must equal this clip.
    LCD_setClipRect(&fbuf, LCDRect{10, 300, 20, 200});
    LCDDisplayList_draw(list, &fbuf);
    ASSERT_EQ(drawnRects.size(), 1u);
    EXPECT_EQ(drawnRects[0].left, 10);
    EXPECT_EQ(drawnRects[0].right, 300);
    EXPECT_EQ(drawnRects[0].top, 20);
    EXPECT_EQ(drawnRects[0].bottom, 200);
    EXPECT_EQ(fbuf.drawState.clipRect.right, 300) << "clip put back";
}

TEST_F(DisplayListTest, OffsetChangeRedrawsSpritesThatFollowIt)
{
    LCDSprite* follows = drawSprite(10, 10, 10, 10);
    LCDSprite* fixed = drawSprite(100, 10, 10, 10);
    LCDSprite_setIgnoresDrawOffset(fixed, 1);
    // Settles both new sprites first, so that only the offset change can cause a draw below.
    LCDDisplayList_draw(list, &fbuf);
    drawnRects.clear();

    // The offset is held both by the list and by the draw state; the test sets the two to the same
    // value.
    LCDDisplayList_setDrawingOffset(list, 5, 0);
    fbuf.drawState.offsetX = 5;
    LCDDisplayList_draw(list, &fbuf);
    // Only the follower is drawn, at its moved place.
    ASSERT_EQ(drawnRects.size(), 1u);
    EXPECT_EQ(drawnRects[0].left, 15);
    EXPECT_EQ(drawnRects[0].right, 25);
    // The last drawn rect is in screen coordinates with the offset included: 10 + 5 = 15. The
    // fixed sprite keeps the rect from the first draw.
    EXPECT_EQ(follows->lastDrawnRect.left, 15);
    EXPECT_EQ(fixed->lastDrawnRect.left, 100);
}

TEST_F(DisplayListTest, OffScreenDirtySpriteEndsClean)
{
    // x = 500 lies past the right edge at 400, so nothing of the sprite can be drawn.
    LCDSprite* s = drawSprite(500, 10, 10, 10);
    LCDDisplayList_draw(list, &fbuf);
    EXPECT_TRUE(drawnRects.empty());
    EXPECT_EQ(s->lastDrawnRect.left, 0);
    EXPECT_EQ(s->lastDrawnRect.right, 0);
    EXPECT_FALSE(s->flags & kSpriteDirty);
}

// A draw function that raises, the way a Lua error unwinds through it.
void throwingDraw(LCDSprite*, LCDFrameBuffer*, LCDRect) { throw std::runtime_error("draw failed"); }

TEST_F(DisplayListTest, ErrorInADrawFunctionLeavesTheContextAsItWas)
{
    LCDSprite* s = drawSprite(10, 10, 10, 10);
    LCDSprite_setDrawFunction(s, throwingDraw, nullptr);
    fbuf.drawState.offsetX = 3;
    LCDDisplayList_setDrawingOffset(list, 3, 0);
    EXPECT_THROW(LCDDisplayList_draw(list, &fbuf), std::runtime_error);
    // The exception leaves LCDDisplayList_draw midway, so the drawing flag, offset and clip have
    // to be restored during unwinding. A flag left set would keep later drawing from marking dirty
    // rects.
    EXPECT_FALSE(list->flags & kDisplayListDrawing);
    EXPECT_EQ(fbuf.drawState.offsetX, 3);
    EXPECT_EQ(list->offsetX, 3);
    EXPECT_EQ(fbuf.drawState.clipRect.right, 400);
    LCD_fillRect(&fbuf, 0, 0, 5, 5, kColorBlack);
    EXPECT_GT(list->dirtyCount, 0) << "dirty rects accepted again";
}

TEST_F(DisplayListTest, CollideRectsAreOutlinedIntoTheHostMap)
{
    BitmapPtr b = filledBitmap(20, 20, '#');
    LCDSprite* s = sprite(b.get(), 30, 40);
    // Relative to the sprite at (30, 40), x 2, y 3, width 5 and height 4 give columns 32 to 36 and
    // rows 43 to 46. The two set pixels are opposite corners, the clear one lies inside.
    LCDSprite_setCollideRect(s, QVRect{2, 3, 5, 4});
    LCDBitmap* map = newLCDBitmap(nullptr, nullptr, 400, 240, 52);
    LCD_setSpriteCollideRectsMap(&fbuf, map);
    LCDDisplayList_draw(list, &fbuf);
    EXPECT_EQ(pixel(map, 32, 43), 1);
    EXPECT_EQ(pixel(map, 36, 46), 1);
    EXPECT_EQ(pixel(map, 34, 45), 0) << "outline only";
    // fbuf outlives the map, so the pointer is taken out before the map is freed.
    fbuf.spriteCollideRectsMap = nullptr;
    freeLCDBitmap(map);
}

TEST_F(DisplayListTest, ClipRectsInRange)
{
    BitmapPtr b = filledBitmap(10, 10, '#');
    LCDSprite* a = sprite(b.get(), 0, 0, 1);
    LCDSprite* c = sprite(b.get(), 50, 0, 9);
    // The range is in z indexes: 0 to 5 takes in a at z 1 and leaves out c at z 9.
    LCDDisplayList_setClipRectsInRange(list, LCDRect{0, 5, 0, 5}, 0, 5);
    EXPECT_TRUE(a->flags & kSpriteHasClipRect);
    EXPECT_FALSE(c->flags & kSpriteHasClipRect);
    LCDDisplayList_draw(list, &fbuf);
    EXPECT_EQ(a->lastDrawnRect.right, 5) << "drawn only inside its clip";

    // Both ends of the range count, so 9 to 9 still selects c. Its bounds {50, 60, 0, 10} fit
    // inside this clip and it survives the clearing, whereas a's clip cuts its sprite and is
    // removed.
    LCDDisplayList_setClipRectsInRange(list, LCDRect{0, 100, 0, 50}, 9, 9);
    LCDDisplayList_clearClipRectsInRange(list, 0, 10);
    EXPECT_FALSE(a->flags & kSpriteHasClipRect);
    EXPECT_TRUE(c->flags & kSpriteHasClipRect) << "its clip holds its whole bounds";
}

TEST_F(DisplayListTest, NewListTakesTheContextBackground)
{
    deleteLCDDisplayList(fbuf.displayList);
    // With the pointer null, LCD_getDisplayList makes a new list. The background is set while no
    // list exists, so the new one can only take it from the context.
    fbuf.displayList = nullptr;
    LCD_setBackgroundColor(&fbuf, kColorBlack);
    list = LCD_getDisplayList(&fbuf);
    EXPECT_EQ(list->backgroundColor, kColorBlack);
    // With a list attached, the colour has to reach it at once and ask for a full redraw.
    LCD_setBackgroundColor(&fbuf, kColorClear);
    EXPECT_EQ(list->backgroundColor, kColorClear);
    EXPECT_TRUE(list->flags & kDisplayListRedrawAll);
}

} // namespace
