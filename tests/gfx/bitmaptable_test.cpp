/*
 * Checks bitmap tables, which keep a count, an offset for each cell and the cells themselves in
 * one block. Cells are handed out as bitmaps inside that block, marked as not owned so that
 * freeing one does nothing. A cell may hold its own rows, point at another bitmap's rows, or get a
 * separate buffer when a mask is added; only the last is freed with the table. The tests fill
 * cells, read them back and free the table last.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bitmap_fixture.h"
#include "gfx/bitmap.h"
#include "gfx/bitmaptable.h"
#include "platform_double.h"

using qvtest::Art;
using qvtest::bitmapFromArt;

namespace {

// The reset in SetUp clears earlier null reports, which a test below counts exactly.
class BitmapTables : public ::testing::Test {
protected:
    void SetUp() override { qvtest::resetPlatform(); }
};

TEST_F(BitmapTables, EmptyTablesHaveEvenStridesAndEmptyCells)
{
    LCDBitmapTable* t = emptyLCDBitmapTable(3, 0, 8, 8, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 3);
    EXPECT_EQ(t->cellsPerRow, 3);
    // An offset marks where its cell ends, not where it starts. An 8 x 8 bitmap takes the minimum
    // of 32 bytes, and 16 more make a stride of 48.
    EXPECT_EQ(t->offsets[0], 48u);
    EXPECT_EQ(t->offsets[1], 96u);
    EXPECT_EQ(t->offsets[2], 144u);
    // 4 bytes of header, 3 x 4 of offsets and 144 of cells make 160.
    EXPECT_EQ(LCDBitmapTable_size(t), 160u);
    EXPECT_LE(LCDBitmapTable_size(t), LCDBitmapTable_allocSize(3, 32));
    for (int i = 0; i < 3; ++i) {
        LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(t, i);
        // 0xFFFF in width and height marks a cell that has not been filled yet.
        EXPECT_EQ(cell->width, 0xFFFF);
        EXPECT_EQ(cell->height, 0xFFFF);
        EXPECT_EQ(LCDBitmapTable_allocSizeAtIndex(t, i), 48u);
    }
    freeLCDBitmapTable(t);

    t = emptyLCDBitmapTableByCellSize(4, 2, 16);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cellsPerRow, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t->offsets[i], 32u * (i + 1));
    EXPECT_EQ(LCDBitmapTable_allocSize(4, 16), (16u + 20) * 4 + 4);
    freeLCDBitmapTable(t);

    t = emptyLCDBitmapTable(0, 0, 8, 8, 1);
    ASSERT_NE(t, nullptr);
    // With no cells, only the 4-byte header remains.
    EXPECT_EQ(LCDBitmapTable_size(t), 4u);
    freeLCDBitmapTable(t);

    // Sizes the record cannot hold.
    EXPECT_EQ(emptyLCDBitmapTable(70000, 0, 8, 8, 0), nullptr);
    EXPECT_EQ(emptyLCDBitmapTableByCellSize(2, 0, -1), nullptr);
}

TEST_F(BitmapTables, IndexesOutOfRange)
{
    LCDBitmapTable* t = emptyLCDBitmapTable(2, 0, 8, 8, 0);
    auto b = bitmapFromArt({"#."});
    EXPECT_EQ(LCDBitmapTable_bitmapAtIndex(t, 2), nullptr);
    EXPECT_EQ(LCDBitmapTable_bitmapAtIndex(t, -1), nullptr);
    EXPECT_EQ(LCDBitmapTable_bitmapAtIndex(nullptr, 0), nullptr);
    EXPECT_EQ(LCDBitmapTable_setBitmapAtIndex(t, 2, b.get()), 0);
    EXPECT_EQ(LCDBitmapTable_setBitmapAtIndex(t, 0, nullptr), 0);
    EXPECT_EQ(LCDBitmapTable_allocSizeAtIndex(t, 2), 0u);
    EXPECT_EQ(LCDBitmapTable_allocSizeAtIndex(nullptr, 0), 0u);
    freeLCDBitmapTable(t);

    EXPECT_EQ(LCDBitmapTable_size(nullptr), 0u);
    // The null tables passed to the index functions above were answered without a report; only
    // LCDBitmapTable_size makes one.
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDBitmapTable_size");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "table");
}

TEST_F(BitmapTables, CellsHandedOutAreNotOwned)
{
    LCDBitmapTable* t = emptyLCDBitmapTable(1, 0, 8, 2, 0);
    LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(t, 0);
    EXPECT_TRUE(cell->flags & kBitmapNotOwned);
    freeLCDBitmap(cell);  // nothing happens
    freeLCDBitmapTable(t);
}

TEST_F(BitmapTables, CellsReferToOtherBitmapsWithoutOwningThem)
{
    const Art art = {"#. #", ".# .", " ##."};
    auto masked = bitmapFromArt(art);
    // Each cell gets 16 + 16 = 32 bytes: the bitmap header and room for the addresses of the rows
    // and the mask.
    LCDBitmapTable* t = emptyLCDBitmapTableByCellSize(2, 0, 16);
    ASSERT_EQ(LCDBitmapTable_setBitmapAtIndex(t, 1, masked.get()), 1);
    LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(t, 1);
    EXPECT_TRUE(cell->flags & kBitmapRowsByAddress);
    EXPECT_FALSE(cell->flags & kBitmapRowsAllocated);
    EXPECT_EQ(LCDBitmap_rows(cell), LCDBitmap_rows(masked.get()));
    EXPECT_EQ(qvtest::bitmapToArt(cell), art);
    freeLCDBitmapTable(t);
    // The bitmap's rows survive the table.
    EXPECT_EQ(qvtest::bitmapToArt(masked.get()), art);

    // A cell too small for the two addresses is refused.
    LCDBitmapTable* tiny = emptyLCDBitmapTableByCellSize(2, 0, 0);
    // A cell size of 0 leaves 16 bytes, which the header uses up.
    EXPECT_EQ(LCDBitmapTable_setBitmapAtIndex(tiny, 1, masked.get()), 0);
    freeLCDBitmapTable(tiny);
}

TEST_F(BitmapTables, FreeingATableFreesRowBuffersItsCellsGotForMasks)
{
    LCDBitmapTable* t = emptyLCDBitmapTable(2, 0, 8, 2, 0);
    LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(t, 0);
    const uint8_t rows[2] = {0xF0, 0x0F};
    LCDBitmap_init(cell, rows, nullptr, 8, 2, 0, 0);
    // Set after LCDBitmap_init has filled in the header, so that the cell is marked as part of the
    // table again.
    cell->flags |= kBitmapNotOwned;
    // The cell was made without mask room, so the mask forces its rows into an allocated buffer
    // that only the cell refers to.
    ASSERT_EQ(LCDBitmap_addMask(cell, nullptr, 1), 1);
    ASSERT_TRUE(cell->flags & kBitmapRowsAllocated);
    EXPECT_EQ(qvtest::bitmapToArt(cell), Art({"....####", "####...."}));
    // The leak checker sees the row buffer go with the table.
    freeLCDBitmapTable(t);
}

// Rows of one byte with a mask make a 35-byte bitmap: the cells are padded
// so every cell record starts on a 4-byte boundary and the cells can be
// filled and read back one after the other (the sanitizer build traps a
// misaligned record).
TEST_F(BitmapTables, CellsOfOddSizeStayAligned)
{
    struct Case {
        int width, height, withMask;
    } cases[] = {{8, 8, 1}, {8, 3, 0}, {12, 5, 1}, {24, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mask " << c.withMask);
        LCDBitmapTable* t = emptyLCDBitmapTable(3, 0, c.width, c.height, c.withMask);
        ASSERT_NE(t, nullptr);
        // For 8 x 8 with a mask this is 35 + 16 = 51, so a stride that is also a multiple of four
        // must be at least 52.
        size_t need = LCDBitmap_allocSize((c.width + 7) / 8, c.height, c.withMask) + 16;
        // LCDBitmapTable_allocSize serves as an upper bound, so the finished table must fit within
        // it.
        EXPECT_LE(LCDBitmapTable_size(t), LCDBitmapTable_allocSize(3, static_cast<int>(need - 16)));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(LCDBitmapTable_allocSizeAtIndex(t, i) % 4, 0u);
            EXPECT_GE(LCDBitmapTable_allocSizeAtIndex(t, i), need);
            LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(t, i);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(cell) % 4, 0u);
            EXPECT_EQ(cell->width, 0xFFFF);
            // The cast keeps the low byte, giving 0x81, 0x02 and 0x83, so a cell overwritten by
            // its neighbour would show the wrong value.
            std::vector<uint8_t> rows(static_cast<size_t>((c.width + 7) / 8) * c.height, static_cast<uint8_t>(0x81 * (i + 1)));
            LCDBitmap_init(cell, rows.data(), nullptr, c.width, c.height, 0, c.withMask);
            cell->flags |= kBitmapNotOwned;
        }
        // Writing each cell left its neighbours intact.
        for (int i = 0; i < 3; ++i) {
            // Read in a second pass, because a write that ran over would damage a cell filled
            // earlier or later.
            LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(t, i);
            EXPECT_EQ(cell->width, c.width);
            EXPECT_EQ(cell->height, c.height);
            EXPECT_EQ(LCDBitmap_rows(cell)[0], static_cast<uint8_t>(0x81 * (i + 1)));
        }
        freeLCDBitmapTable(t);
    }
}

}  // namespace
