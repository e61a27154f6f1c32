// Bitmap tables: a numbered set of bitmaps (animation frames, tile sets) in
// one allocation. The same bytes are the body of a compiled image-table file,
// which is used in place once every cell has been checked.
//
// Layout (little-endian):
//   0              u16        cell count
//   2              u16        cells per row
//   4              u32 x count end offset of each cell, from the cell data start
//   4 + 4 x count  ...        the cells' LCDBitmap records back to back
// An empty cell starts with width and height 0xFFFF. A cell handed out by
// LCDBitmapTable_bitmapAtIndex is flagged not-owned so freeLCDBitmap leaves
// it alone; cells are freed only with their table.
#ifndef QV_GFX_BITMAPTABLE_H
#define QV_GFX_BITMAPTABLE_H

#include <stddef.h>
#include <stdint.h>

#include "gfx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LCDBitmapTable {
    uint16_t count;
    uint16_t cellsPerRow;
    uint32_t offsets[];  // then the cell data
} LCDBitmapTable;

// A zeroed table of count cells, each with room for a width x height bitmap
// (with a mask when asked), every cell marked empty. Null when allocation
// fails or the sizes do not fit the record.
LCDBitmapTable* emptyLCDBitmapTable(int count, int cellsPerRow, int width, int height, int withMask);
// The same with cells of cellSize bytes of data.
LCDBitmapTable* emptyLCDBitmapTableByCellSize(int count, int cellsPerRow, int cellSize);
// Frees the separately allocated row buffers of the cells, then the table.
void freeLCDBitmapTable(LCDBitmapTable* table);

// Cell index (from 0), flagged not-owned; null when out of range.
LCDBitmap* LCDBitmapTable_bitmapAtIndex(LCDBitmapTable* table, int index);
// Makes cell index refer to the bitmap's rows and mask (nothing is copied:
// the bitmap must outlive the table's use of it). 1 on success; 0 for a null
// argument, an index out of range or a cell smaller than 32 bytes.
int LCDBitmapTable_setBitmapAtIndex(LCDBitmapTable* table, int index, LCDBitmap* bitmap);

// 4 + 4 x count + the last end offset.
size_t LCDBitmapTable_size(const LCDBitmapTable* table);
// (cell size rounded up to 4, + 20) x count + 4.
size_t LCDBitmapTable_allocSize(int count, int cellSize);
// Byte size of one cell; 0 for a null table or an index out of range.
size_t LCDBitmapTable_allocSizeAtIndex(const LCDBitmapTable* table, int index);

// Start of cell index's record (no range check: index < count).
static inline LCDBitmap* LCDBitmapTable_cell(const LCDBitmapTable* table, int index)
{
    const uint8_t* cells = (const uint8_t*)table + 4 + 4 * (size_t)table->count;
    size_t start = index > 0 ? table->offsets[index - 1] : 0;
    return (LCDBitmap*)(cells + start);
}

#ifdef __cplusplus
}
#endif

#endif
