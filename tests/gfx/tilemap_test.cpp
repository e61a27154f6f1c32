/*
 * Drives a tile map over a three-cell table of 16x16 tiles and checks its bookkeeping, opacity
 * answers, collision rectangles and drawing, both straight to a bitmap and through the display
 * list and framebuffer. The fixture builds the table and a zeroed map; a test fills the map with
 * setTiles and then reads back rectangles, change flags or single pixels, where 0 is black and 1
 * is white. The last two tests share the global fbuf, so they initialise it and its draw state
 * before drawing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitmap_fixture.h"
#include "base/mem.h"
#include "gfx/bitmaptable.h"
#include "gfx/displaylist.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "gfx/lcd_sprite.h"
#include "gfx/sprite.h"
#include "gfx/tilemap.h"
#include "platform_double.h"

namespace {

using qvtest::BitmapPtr;
using qvtest::filledBitmap;

int pixel(const LCDBitmap* b, int x, int y)
{
    // Pixels are packed eight to a byte, leftmost in the top bit: x = 10 reads byte 1 and shifts
    // right by 5. Nothing checks the range, so x and y must lie inside the bitmap.
    return (LCDBitmap_rows(b)[static_cast<size_t>(y) * b->rowbytes + (x >> 3)] >> (7 - (x & 7))) & 1;
}

class TileMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        // Cell 0: opaque black 16x16; cell 1: opaque white; cell 2: masked.
        tiles.push_back(filledBitmap(16, 16, '#'));
        tiles.push_back(filledBitmap(16, 16, '.'));
        // Same black pixels as cell 0, but the mask is enough to stop the tile counting as opaque
        // in CoversAndOccludes.
        tiles.push_back(filledBitmap(16, 16, '#', true));
        table = emptyLCDBitmapTable(3, 3, 16, 16, 1);
        ASSERT_NE(table, nullptr);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(LCDBitmapTable_setBitmapAtIndex(table, i, tiles[i].get()), 1);
        memset(&map, 0, sizeof map);
        LCDTileMap_setTileTable(&map, table);
    }
    void TearDown() override
    {
        LCDTileMap_deinit(&map);
        freeLCDBitmapTable(table);
    }

    void setTiles(int columns, const std::vector<int>& indexes)
    {
        std::vector<uint16_t> v(indexes.begin(), indexes.end());
        LCDTileMap_setTiles(&map, v.data(), static_cast<int>(v.size()), columns);
    }

    std::vector<BitmapPtr> tiles;
    LCDBitmapTable* table = nullptr;
    LCDTileMap map;
};

TEST_F(TileMapTest, SizeTilesAndPositions)
{
    EXPECT_EQ(map.tileWidth, 16);
    EXPECT_EQ(map.tileHeight, 16);
    // 10 does not divide by 3, so the map keeps its zeroed state. With 5 columns the same list
    // makes 2 rows, and 5 * 16 by 2 * 16 gives 80 x 32 pixels.
    setTiles(3, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1});
    EXPECT_EQ(map.columns, 0) << "10 indexes do not make rows of 3";
    setTiles(5, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1});
    int c = 0, r = 0, w = 0, h = 0;
    LCDTileMap_getSize(&map, &c, &r);
    LCDTileMap_getPixelSize(&map, &w, &h);
    EXPECT_EQ(c, 5);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(LCDTileMap_getTileAtPosition(&map, 1, 1), 0);
    EXPECT_EQ(LCDTileMap_getTileAtPosition(&map, -1, 0), -1);
    EXPECT_EQ(LCDTileMap_getTileAtPosition(&map, 5, 0), -1);

    // Without a column check, writing (5, 0) would land on entry 5, the first cell of row 1.
    // Clearing the mask first lets changed show that neither bad write got through.
    LCDTileMap_clearUpdateMask(&map);
    LCDTileMap_setTileAtPosition(&map, 5, 0, 1);
    LCDTileMap_setTileAtPosition(&map, -1, 0, 1);
    EXPECT_EQ(map.changed, 0);
    LCDTileMap_setTileAtPosition(&map, 3, 1, 2);
    EXPECT_EQ(LCDTileMap_getTileAtPosition(&map, 3, 1), 2);
    EXPECT_EQ(map.changed, 1);
    EXPECT_EQ(LCDTileMap_cellChanged(&map, 3, 1), 1);
    EXPECT_EQ(LCDTileMap_cellChanged(&map, 2, 1), 0);

    // A resize empties the map: all 12 cells read -1 and count as changed.
    LCDTileMap_setSize(&map, 4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(LCDTileMap_getTileAtPosition(&map, x, y), -1);
            EXPECT_EQ(LCDTileMap_cellChanged(&map, x, y), 1);
        }
}

TEST_F(TileMapTest, CoversAndOccludes)
{
    setTiles(2, {0, 1, 1, 0});
    // LCDRect lists left, right, top, bottom. This one straddles (16, 16), where the four cells
    // meet, so each of them has to be opaque.
    EXPECT_EQ(LCDTileMap_coversRect(&map, LCDRect{8, 24, 8, 24}), 1);
    EXPECT_EQ(LCDTileMap_coversRect(&map, LCDRect{8, 40, 0, 8}), 0) << "reaches outside";
    LCDTileMap_setTileAtPosition(&map, 1, 1, 2);
    EXPECT_EQ(LCDTileMap_coversRect(&map, LCDRect{8, 24, 8, 24}), 0) << "one tile masked";
    EXPECT_EQ(LCDTileMap_coversRect(&map, LCDRect{0, 16, 0, 16}), 1);

    setTiles(2, {0, 0xFFFF});
    // The opaque left cell hides x 0 to 15 and the empty right cell hides nothing, so what is left
    // to draw starts at 16.
    LCDRect d = LCDTileMap_occludeRect(&map, 0, 0, LCDRect{0, 32, 0, 16});
    EXPECT_EQ(d.left, 16);
    EXPECT_EQ(d.right, 32);
    EXPECT_EQ(d.top, 0);
    EXPECT_EQ(d.bottom, 16);
    d = LCDTileMap_occludeRect(&map, 0, 0, LCDRect{2, 14, 2, 14});
    EXPECT_EQ(d.right, 0) << "under an opaque cell only: gone";
    d = LCDTileMap_occludeRect(&map, 10, 0, LCDRect{0, 32, 0, 16});
    EXPECT_EQ(d.left, 0) << "not inside the map: unchanged";
    EXPECT_EQ(d.right, 32);
}

TEST_F(TileMapTest, CollisionRectsCoverEveryNonEmptyCellOnce)
{
    // The rows are 0 0 - and 0 0 1, and the rects are in cells, not pixels. The 2x2 block is taken
    // first, so the last cell of row 1 stays a rect of its own instead of joining a 3-wide row.
    setTiles(3, {0, 0, 0xFFFF, 0, 0, 1});
    QVRectArray rects;
    qv_rectArray_init(&rects, 4);
    const uint16_t empty[] = {0xFFFF};
    LCDTileMap_getCollisionRects(&map, empty, 1, &rects);
    ASSERT_EQ(rects.count, 2u);
    EXPECT_EQ(rects.data[0].x, 0);
    EXPECT_EQ(rects.data[0].y, 0);
    EXPECT_EQ(rects.data[0].width, 2);
    EXPECT_EQ(rects.data[0].height, 2);
    EXPECT_EQ(rects.data[1].x, 2);
    EXPECT_EQ(rects.data[1].y, 1);
    EXPECT_EQ(rects.data[1].width, 1);
    EXPECT_EQ(rects.data[1].height, 1);

    // Treating index 1 as empty too leaves only the 2x2 block.
    qv_rectArray_removeAll(&rects);
    const uint16_t two[] = {0xFFFF, 1};
    LCDTileMap_getCollisionRects(&map, two, 2, &rects);
    EXPECT_EQ(rects.count, 1u);
    qv_rectArray_deinit(&rects);
}

TEST_F(TileMapTest, DrawsAtTruncatedPositionAndClips)
{
    setTiles(2, {0, 0xFFFF});
    LCDBitmap* target = newLCDBitmap(nullptr, nullptr, 64, 32, 8);
    LCDBitmap_fillRect(target, nullptr, 0, 0, 64, 32, kColorWhite, LCDRect{0, 64, 0, 32});
    // 10.5 is cut to 10, so the black tile spans x 10 to 25 and y 8 to 23, of which the clip
    // removes rows 20 to 23. The returned rect stops at 26, not 42, because the second cell is
    // empty.
    LCDRect r = LCDTileMap_drawAtPoint(target, nullptr, &map, kDrawModeCopy, LCDRect{0, 64, 0, 20}, 10.5f, 8.0f);
    EXPECT_EQ(pixel(target, 9, 10), 1);
    EXPECT_EQ(pixel(target, 10, 10), 0) << "column 0 at pixel 10";
    EXPECT_EQ(pixel(target, 25, 10), 0);
    EXPECT_EQ(pixel(target, 26, 10), 1) << "empty cell";
    EXPECT_EQ(pixel(target, 12, 19), 0);
    EXPECT_EQ(pixel(target, 12, 20), 1) << "clipped";
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 26);
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.bottom, 20);

    LCDBitmap_fillRect(target, nullptr, 0, 0, 64, 32, kColorWhite, LCDRect{0, 64, 0, 32});
    r = LCDTileMap_drawInRect(target, nullptr, &map, LCDRect{4, 8, 4, 8}, kDrawModeCopy, LCDRect{0, 64, 0, 32});
    EXPECT_EQ(pixel(target, 5, 5), 0);
    EXPECT_EQ(pixel(target, 3, 5), 1);
    EXPECT_EQ(r.left, 4);
    EXPECT_EQ(r.right, 8);
    freeLCDBitmap(target);
}

TEST_F(TileMapTest, TableWithoutCellZeroDrawsNothing)
{
    LCDBitmapTable* none = emptyLCDBitmapTable(0, 0, 16, 16, 0);
    ASSERT_NE(none, nullptr);
    // Cleared so that only the checks made by setTileTable are counted: cell 0 gives a null
    // bitmap, which is asked for its width and its height.
    qvtest::clearNullChecks();
    LCDTileMap_setTileTable(&map, none);
    EXPECT_EQ(map.tileWidth, 0);
    ASSERT_EQ(qvtest::nullChecks().size(), 2u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDBitmap_getWidth");
    EXPECT_EQ(qvtest::nullChecks()[1].function, "LCDBitmap_getHeight");
    setTiles(2, {0, 0});
    LCDBitmap* target = newLCDBitmap(nullptr, nullptr, 32, 32, 4);
    LCDRect r = LCDTileMap_drawAtPoint(target, nullptr, &map, kDrawModeCopy, LCDRect{0, 32, 0, 32}, 0, 0);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(LCDTileMap_coversRect(&map, LCDRect{0, 0, 0, 0}), 0);
    LCDRect d = LCDTileMap_occludeRect(&map, 0, 0, LCDRect{0, 5, 0, 5});
    EXPECT_EQ(d.right, 5);
    freeLCDBitmap(target);
    freeLCDBitmapTable(none);
    // The table is already freed, so the pointer is dropped before TearDown deinitialises the map.
    map.table = nullptr;
}

// The display list redraws only the cells that changed.

TEST_F(TileMapTest, DisplayListRedrawsOnlyChangedCells)
{
    qvtest::resetPlatform();
    LCD_init();
    LCD_resetDrawState(&fbuf);
    LCDDisplayList* list = LCD_getDisplayList(&fbuf);
    setTiles(4, {0, 0, 0, 0, 0, 0, 0, 0});
    LCDSprite s;
    LCDSprite_init(&s);
    LCDSprite_setCenter(&s, 0, 0);
    LCDSprite_setSize(&s, 64, 32);
    LCDSprite_setTilemap(&s, &map);
    LCDSprite_setPosition(&s, 100, 50);
    LCDSprite_setVisible(&s, 1);
    LCDDisplayList_addSprite(list, &s);
    LCDDisplayList_draw(list, &fbuf);
    EXPECT_EQ(pixel(fbuf.bitmap, 100, 50), 0);
    EXPECT_EQ(map.changed, 0) << "mask cleared after the draw";

    // Two neighbouring cells in the second row change: one run, one rect.
    LCDTileMap_setTileAtPosition(&map, 1, 1, 1);
    // With the sprite at (100, 50), these two cells span x 116 to 147 and y 66 to 81, which are
    // the rows expected to be marked.
    LCDTileMap_setTileAtPosition(&map, 2, 1, 1);
    LCD_clearUpdateRange(&fbuf);
    LCDDisplayList_draw(list, &fbuf);
    EXPECT_EQ(pixel(fbuf.bitmap, 116, 66), 1);
    EXPECT_EQ(pixel(fbuf.bitmap, 147, 81), 1);
    EXPECT_EQ(pixel(fbuf.bitmap, 115, 66), 0);
    EXPECT_EQ(s.lastDrawnRect.left, 100) << "what it drew earlier stays in the union";
    for (int row = 0; row < 240; ++row) EXPECT_EQ(LCD_rowUpdated(&fbuf, row), row >= 66 && row < 82) << row;

    // The sprite lives on the stack, so it leaves the list first; then fbuf, a global, must not
    // keep a pointer to the deleted list.
    LCDDisplayList_removeSprite(list, &s);
    deleteLCDDisplayList(list);
    fbuf.displayList = nullptr;
}

TEST_F(TileMapTest, LcdDrawTilemapAddsTheOffsetAndMarksRows)
{
    LCD_init();
    LCD_resetDrawState(&fbuf);
    LCD_clear(&fbuf, kColorWhite);
    LCD_clearUpdateRange(&fbuf);
    setTiles(1, {0});
    fbuf.drawState.offsetX = 10;
    fbuf.drawState.offsetY = 20;
    // The tile lands at (5 + 10, 5 + 20) and covers rows 25 to 40, so row 41 is the first one
    // below it that must stay unmarked.
    LCD_drawTilemap(&fbuf, &map, 5, 5, kDrawModeCopy);
    EXPECT_EQ(pixel(fbuf.bitmap, 15, 25), 0);
    EXPECT_EQ(pixel(fbuf.bitmap, 14, 25), 1);
    EXPECT_EQ(LCD_rowUpdated(&fbuf, 25), 1);
    EXPECT_EQ(LCD_rowUpdated(&fbuf, 41), 0);
    qvtest::clearNullChecks();
    LCD_drawTilemap(&fbuf, nullptr, 0, 0, kDrawModeCopy);
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "tilemap");
}

} // namespace
