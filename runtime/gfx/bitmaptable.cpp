#include "gfx/bitmaptable.h"

#include "base/mem.h"
#include "platform/platform.h"

namespace {

constexpr int kMaxCells = 0xFFFF;  // the count is a u16

size_t roundUp4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Both constructors: cells of stride bytes, cell i ending at stride x (i + 1).
LCDBitmapTable* makeTable(int count, int cellsPerRow, size_t stride)
{
    if (count > kMaxCells || cellsPerRow < 0 || cellsPerRow > kMaxCells) return nullptr;
    if (count < 0) count = 0;
    // Cells start on 4-byte boundaries: the records' u16 fields and the
    // word-wise row readers need it, and a cell of odd rows (8 x 8 with a
    // mask takes 35 bytes) would otherwise shift every later cell. The
    // allocation below already has room for the padding.
    stride = roundUp4(stride);
    // The end offsets are u32.
    if (count > 0 && stride > UINT32_MAX / static_cast<size_t>(count)) return nullptr;
    size_t perCell = roundUp4(stride - 16) + 20;
    size_t size = perCell * static_cast<size_t>(count) + 4;
    auto* table = static_cast<LCDBitmapTable*>(qv_calloc(1, size));
    if (table == nullptr) return nullptr;
    table->count = static_cast<uint16_t>(count);
    table->cellsPerRow = static_cast<uint16_t>(cellsPerRow != 0 ? cellsPerRow : count);
    for (int i = 0; i < count; ++i) table->offsets[i] = static_cast<uint32_t>(stride * (i + 1));
    for (int i = 0; i < count; ++i) {
        LCDBitmap* cell = LCDBitmapTable_cell(table, i);
        cell->width = 0xFFFF;
        cell->height = 0xFFFF;
    }
    return table;
}

}  // namespace

LCDBitmapTable* emptyLCDBitmapTable(int count, int cellsPerRow, int width, int height, int withMask)
{
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
    size_t stride = LCDBitmap_allocSize((width + 7) / 8, height, withMask) + 16;
    return makeTable(count, cellsPerRow, stride);
}

LCDBitmapTable* emptyLCDBitmapTableByCellSize(int count, int cellsPerRow, int cellSize)
{
    if (cellSize < 0) return nullptr;
    return makeTable(count, cellsPerRow, static_cast<size_t>(cellSize) + 16);
}

void freeLCDBitmapTable(LCDBitmapTable* table)
{
    if (table == nullptr) return;
    for (int i = 0; i < table->count; ++i) {
        LCDBitmap* cell = LCDBitmapTable_cell(table, i);
        // A cell too small for the two addresses can hold no row buffer.
        if (LCDBitmapTable_allocSizeAtIndex(table, i) < 32) continue;
        cell->flags |= kBitmapNotOwned;
        if ((cell->flags & kBitmapRowsAllocated) && (cell->flags & kBitmapRowsByAddress)) {
            void* rows;
            memcpy(&rows, cell->data, sizeof rows);
            qv_free(rows);
        }
    }
    qv_free(table);
}

LCDBitmap* LCDBitmapTable_bitmapAtIndex(LCDBitmapTable* table, int index)
{
    if (table == nullptr || index < 0 || index >= table->count) return nullptr;
    LCDBitmap* cell = LCDBitmapTable_cell(table, index);
    cell->flags |= kBitmapNotOwned;
    return cell;
}

int LCDBitmapTable_setBitmapAtIndex(LCDBitmapTable* table, int index, LCDBitmap* bitmap)
{
    if (table == nullptr || bitmap == nullptr || index < 0 || index >= table->count) return 0;
    // The header and the two addresses must fit inside the cell.
    if (LCDBitmapTable_allocSizeAtIndex(table, index) < 32) return 0;
    LCDBitmap* cell = LCDBitmapTable_cell(table, index);
    uint8_t* rows = LCDBitmap_rows(bitmap);
    uint8_t* mask = LCDBitmap_maskRows(bitmap);
    // A cell holding its own rows cannot be made to point at them.
    if (cell == bitmap) return (cell->flags & kBitmapRowsByAddress) ? 1 : 0;
    memcpy(cell, bitmap, 16);
    memcpy(cell->data, &rows, sizeof rows);
    memcpy(cell->data + 8, &mask, sizeof mask);
    cell->flags = static_cast<uint16_t>((cell->flags | kBitmapRowsByAddress) & ~kBitmapRowsAllocated);
    return 1;
}

size_t LCDBitmapTable_size(const LCDBitmapTable* table)
{
    if (table == nullptr) {
        qv_nullCheckFailed("LCDBitmapTable_size", "table");
        return 0;
    }
    if (table->count == 0) return 4;
    return 4 + 4 * static_cast<size_t>(table->count) + table->offsets[table->count - 1];
}

size_t LCDBitmapTable_allocSize(int count, int cellSize)
{
    if (count < 0) count = 0;
    if (cellSize < 0) cellSize = 0;
    return (roundUp4(static_cast<size_t>(cellSize)) + 20) * static_cast<size_t>(count) + 4;
}

size_t LCDBitmapTable_allocSizeAtIndex(const LCDBitmapTable* table, int index)
{
    if (table == nullptr || index < 0 || index >= table->count) return 0;
    uint32_t end = table->offsets[index];
    uint32_t start = index > 0 ? table->offsets[index - 1] : 0;
    return end >= start ? end - start : 0;
}
