/*
 * Keeps a grid of tile indexes, draws it, and answers which areas it hides and which cells are
 * solid. A bitmap table supplies the images, and its cell 0 sets the one tile size that turns
 * cells into pixels, so drawing and occlusion queries give up early until a table with a usable
 * first cell is set. Sizing the grid allocates the index array and a parallel bit mask of changed
 * cells; edits set bits there until the mask is cleared. Drawing and occlusion convert a pixel
 * rect to a half-open range of rows and columns, then look up each cell's bitmap. Collision rects
 * come from the indexes alone, in cell units.
 */
#include "gfx/tilemap.h"

#include <math.h>
#include <string.h>

#include "base/mem.h"
#include "base/saturate.h"
#include "gfx/bitmaptable.h"
#include "gfx/blit.h"
#include "platform/platform.h"

namespace {

// LCDRect's fields run left, right, top, bottom, and the initializers in this file depend on that
// order.
constexpr LCDRect kNoRect{0, 0, 0, 0};

// An intersection with no area comes back as the zero rect, so callers never see inverted edges.
LCDRect intersect(LCDRect a, LCDRect b)
{
    LCDRect r{a.left > b.left ? a.left : b.left, a.right < b.right ? a.right : b.right,
              a.top > b.top ? a.top : b.top, a.bottom < b.bottom ? a.bottom : b.bottom};
    return LCDRect_isEmpty(r) ? kNoRect : r;
}

// Empty operands are ignored instead of merged. An accumulator that starts as kNoRect therefore
// takes the first real rect as it is: joined with 16..32 it gives 16..32, not 0..32.
LCDRect unionRect(LCDRect a, LCDRect b)
{
    if (LCDRect_isEmpty(b)) return a;
    if (LCDRect_isEmpty(a)) return b;
    return LCDRect{a.left < b.left ? a.left : b.left, a.right > b.right ? a.right : b.right,
                   a.top < b.top ? a.top : b.top, a.bottom > b.bottom ? a.bottom : b.bottom};
}

int64_t cellCount(const LCDTileMap* m) { return static_cast<int64_t>(m->columns) * m->rows; }

// The index is stored signed but looked up unsigned, so 40000, held in the array as -25536,
// becomes 40000 again here.
LCDBitmap* bitmapForIndex(LCDTileMap* m, int16_t index)
{
    if (m->table == nullptr) return nullptr;
    LCDBitmap* b = LCDBitmapTable_bitmapAtIndex(m->table, static_cast<uint16_t>(index));
    // The table marks an empty cell with width and height 0xFFFF.
    if (b != nullptr && b->width == 0xFFFF && b->height == 0xFFFF) return nullptr;
    return b;
}

// Null stands for a cell outside the grid as well as one without an image. The drawing loops skip
// such a cell, and the occlusion code counts it as see-through.
LCDBitmap* cellBitmap(LCDTileMap* m, int64_t column, int64_t row)
{
    if (m->tiles == nullptr || column < 0 || row < 0 || column >= m->columns || row >= m->rows) return nullptr;
    return bitmapForIndex(m, m->tiles[row * m->columns + column]);
}

// A mask or padding on any side can let what lies beneath show through, so either one disqualifies
// the bitmap. A null bitmap is not opaque.
bool opaqueBitmap(const LCDBitmap* b)
{
    return b != nullptr && !(b->flags & kBitmapHasMask) && b->leftpad == 0 && b->rightpad == 0 && b->toppad == 0 &&
           b->bottompad == 0;
}

// Must hold before any division by the tile size; the drawing and occlusion functions test it
// first.
bool hasTileSize(const LCDTileMap* m) { return m->tileWidth != 0 && m->tileHeight != 0; }

// C++ division rounds toward zero, which is wrong for edges left of or above the origin. With b =
// 16, -1 gives -((1 + 15) / 16) = -1 and -17 gives -2. b must be positive.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Used for the exclusive end of a cell range: 17 / 16 gives 2, so a rect that reaches one pixel
// into the second cell includes it.
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// Limits a half-open range to the grid. A range wholly outside ends with last at or below first,
// and the loops over it do not run.
void clampRange(int64_t* first, int64_t* last, int64_t count)
{
    if (*first < 0) *first = 0;
    if (*last > count) *last = count;
}

// The comparisons are strict, so rects that only share an edge do not overlap and neighbours can
// sit flush.
bool rectsOverlap(const QVRect& a, float x, float y, float w, float h)
{
    return x < a.x + a.width && a.x < x + w && y < a.y + a.height && a.y < y + h;
}

bool overlapsAny(const QVRectArray* out, float x, float y, float w, float h)
{
    for (uint32_t i = 0; i < out->count; ++i)
        if (rectsOverlap(out->data[i], x, y, w, h)) return true;
    return false;
}

} // namespace

extern "C" {

void LCDTileMap_setTileTable(LCDTileMap* map, struct LCDBitmapTable* table)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_setTileTable", "tilemap");
        return;
    }
    map->table = table;
    LCDBitmap* first = table != nullptr ? bitmapForIndex(map, 0) : nullptr;
    // A zero tile size marks the map as not drawable; the table pointer is kept all the same.
    if (first == nullptr) {
        map->tileWidth = 0;
        map->tileHeight = 0;
        qv_nullCheckFailed("LCDBitmap_getWidth", "bitmap");
        qv_nullCheckFailed("LCDBitmap_getHeight", "bitmap");
        return;
    }
    int w = LCDBitmap_fullWidth(first), h = LCDBitmap_fullHeight(first);
    map->tileWidth = static_cast<uint16_t>(w > 0xFFFF ? 0xFFFF : w);
    map->tileHeight = static_cast<uint16_t>(h > 0xFFFF ? 0xFFFF : h);
}

struct LCDBitmapTable* LCDTileMap_getTileTable(LCDTileMap* map)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_getTileTable", "tilemap");
        return nullptr;
    }
    return map->table;
}

// Discards the old contents: each cell becomes -1 and is marked changed. Negative sizes count as
// 0, while a size above 65535 leaves the map as it was.
void LCDTileMap_setSize(LCDTileMap* map, int columns, int rows)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_setSize", "tilemap");
        return;
    }
    if (columns < 0) columns = 0;
    if (rows < 0) rows = 0;
    if (columns > 0xFFFF || rows > 0xFFFF) return;
    size_t n = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    size_t maskBytes = (n + 7) / 8;
    // At least one element is requested, because a zero-byte realloc may free the block or return
    // null. The result is stored at once, since the old pointer is no longer valid after a
    // successful realloc.
    int16_t* tiles = static_cast<int16_t*>(qv_realloc(map->tiles, (n > 0 ? n : 1) * sizeof(int16_t)));
    if (tiles == nullptr) return;
    map->tiles = tiles;
    uint8_t* mask = static_cast<uint8_t*>(qv_realloc(map->changedMask, maskBytes > 0 ? maskBytes : 1));
    // Arrays at least as large as the old size keep the record consistent
    // when the second allocation fails.
    if (mask == nullptr) return;
    map->changedMask = mask;
    map->columns = static_cast<uint16_t>(columns);
    map->rows = static_cast<uint16_t>(rows);
    for (size_t i = 0; i < n; ++i) tiles[i] = -1;
    memset(mask, 0xFF, maskBytes);
    map->changed = 1;
}

void LCDTileMap_setTiles(LCDTileMap* map, const uint16_t* indexes, int count, int rowWidth)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_setTiles", "tilemap");
        return;
    }
    if (rowWidth <= 0 || count < 0 || count % rowWidth != 0) return;
    if (count > 0 && indexes == nullptr) {
        qv_nullCheckFailed("LCDTileMap_setTiles", "indexes");
        return;
    }
    int rows = count / rowWidth;
    LCDTileMap_setSize(map, rowWidth, rows);
    // setSize returns nothing, so a refused size or a failed allocation shows only in the stored
    // dimensions. Without this test the copy could run past the arrays.
    if (map->columns != rowWidth || map->rows != rows) return;
    // No mask bits are set here because setSize has just marked every cell as changed.
    for (int i = 0; i < count; ++i) map->tiles[i] = static_cast<int16_t>(indexes[i]);
    map->changed = 1;
}

void LCDTileMap_getSize(LCDTileMap* map, int* columns, int* rows)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_getSize", "tilemap");
        return;
    }
    if (columns != nullptr) *columns = map->columns;
    if (rows != nullptr) *rows = map->rows;
}

void LCDTileMap_getPixelSize(LCDTileMap* map, int* width, int* height)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_getPixelSize", "tilemap");
        return;
    }
    // The product is formed in 64 bits: 65535 tiles of 65535 pixels make 4,294,836,225, which does
    // not fit an int.
    if (width != nullptr) *width = qv_clampToInt32(static_cast<int64_t>(map->tileWidth) * map->columns);
    if (height != nullptr) *height = qv_clampToInt32(static_cast<int64_t>(map->tileHeight) * map->rows);
}

void LCDTileMap_setTileAtPosition(LCDTileMap* map, int column, int row, int index)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_setTileAtPosition", "tilemap");
        return;
    }
    if (map->tiles == nullptr || column < 0 || row < 0 || column >= map->columns || row >= map->rows) return;
    int64_t n = static_cast<int64_t>(row) * map->columns + column;
    map->tiles[n] = static_cast<int16_t>(index);
    // One bit per cell in row order, highest bit first. Cell 10 is byte 1, bit 0x80 >> 2 = 0x20;
    // cellChanged reads the same bit by shifting right 7 - 2 = 5. The bit is set even when the
    // index written equals the old one.
    map->changedMask[n >> 3] |= static_cast<uint8_t>(0x80 >> (n & 7));
    map->changed = 1;
}

int LCDTileMap_getTileAtPosition(LCDTileMap* map, int column, int row)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_getTileAtPosition", "tilemap");
        return -1;
    }
    // -1 is also what a cell holds after setSize until it is given a tile, so the result does not
    // tell the two cases apart.
    if (map->tiles == nullptr || column < 0 || row < 0 || column >= map->columns || row >= map->rows) return -1;
    return map->tiles[static_cast<int64_t>(row) * map->columns + column];
}

int LCDTileMap_cellChanged(const LCDTileMap* map, int column, int row)
{
    if (map == nullptr || map->changedMask == nullptr || column < 0 || row < 0 || column >= map->columns ||
        row >= map->rows)
        return 0;
    int64_t n = static_cast<int64_t>(row) * map->columns + column;
    return (map->changedMask[n >> 3] >> (7 - (n & 7))) & 1;
}

void LCDTileMap_clearUpdateMask(LCDTileMap* map)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_clearUpdateMask", "tilemap");
        return;
    }
    // The byte count must round up as in setSize: 10 cells take 2 bytes.
    if (map->changedMask != nullptr) memset(map->changedMask, 0, static_cast<size_t>((cellCount(map) + 7) / 8));
    map->changed = 0;
}

// Frees only the two arrays; the record and the tile table are left alone. With the counts at
// zero, later cell lookups fail their bounds tests, and setSize can allocate afresh.
void LCDTileMap_deinit(LCDTileMap* map)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_deinit", "tilemap");
        return;
    }
    qv_free(map->tiles);
    qv_free(map->changedMask);
    map->tiles = nullptr;
    map->changedMask = nullptr;
    map->columns = 0;
    map->rows = 0;
    map->changed = 0;
}

LCDBitmap* LCDTileMap_bitmapAt(LCDTileMap* map, int column, int row)
{
    if (map == nullptr) return nullptr;
    return cellBitmap(map, column, row);
}

// Places the map's top left corner at x, y and returns the union of what the blitter reports as
// drawn.
LCDRect LCDTileMap_drawAtPoint(LCDBitmap* target, const LCDBitmap* stencil, LCDTileMap* map, LCDDrawMode mode,
                               LCDRect clip, float x, float y)
{
    if (target == nullptr || map == nullptr || !hasTileSize(map)) return kNoRect;
    int64_t tw = map->tileWidth, th = map->tileHeight;
    int64_t tx = qv_truncToInt32(x), ty = qv_truncToInt32(y);
    LCDRect area{qv_clampToInt32(tx), qv_clampToInt32(tx + map->columns * tw), qv_clampToInt32(ty), qv_clampToInt32(ty + map->rows * th)};
    LCDRect v = intersect(area, clip);
    if (LCDRect_isEmpty(v)) return kNoRect;
    float ftw = static_cast<float>(tw), fth = static_cast<float>(th);
    // Adding the tile height less one rounds the end up. With y = -20, tiles 16 high and v from 0
    // to 40, r0 = 20 / 16 = 1 and r1 = 75 / 16 = 4, so rows 1 to 3 are drawn.
    int64_t r0 = qv_truncToInt32((static_cast<float>(v.top) - y) / fth);
    int64_t r1 = qv_truncToInt32((static_cast<float>(v.bottom) - y + fth - 1.0f) / fth);
    int64_t c0 = qv_truncToInt32((static_cast<float>(v.left) - x) / ftw);
    int64_t c1 = qv_truncToInt32((static_cast<float>(v.right) - x + ftw - 1.0f) / ftw);
    clampRange(&r0, &r1, map->rows);
    clampRange(&c0, &c1, map->columns);
    LCDRect touched = kNoRect;
    for (int64_t row = r0; row < r1; ++row) {
        for (int64_t col = c0; col < c1; ++col) {
            LCDBitmap* b = cellBitmap(map, col, row);
            if (b == nullptr) continue;
            int px = qv_truncToInt32(static_cast<float>(col * tw) + x);
            int py = qv_truncToInt32(static_cast<float>(row * th) + y);
            touched = unionRect(touched, LCDBitmap_drawBitmap(target, stencil, b, px, py, mode, kImageUnflipped, v));
        }
    }
    return touched;
}

// The grid stays anchored at the target's origin; rect selects which part shows and does not move
// it. With tiles 16 high, a rect from 20 to 50 draws rows 1 to 3, the first of them at y = 16 and
// clipped.
LCDRect LCDTileMap_drawInRect(LCDBitmap* target, const LCDBitmap* stencil, LCDTileMap* map, LCDRect rect,
                              LCDDrawMode mode, LCDRect clip)
{
    if (target == nullptr || map == nullptr || !hasTileSize(map)) return kNoRect;
    LCDRect v = intersect(rect, clip);
    if (LCDRect_isEmpty(v)) return kNoRect;
    int64_t tw = map->tileWidth, th = map->tileHeight;
    int64_t r0 = floorDiv(v.top, th), r1 = ceilDiv(v.bottom, th);
    int64_t c0 = floorDiv(v.left, tw), c1 = ceilDiv(v.right, tw);
    clampRange(&r0, &r1, map->rows);
    clampRange(&c0, &c1, map->columns);
    LCDRect touched = kNoRect;
    for (int64_t row = r0; row < r1; ++row) {
        for (int64_t col = c0; col < c1; ++col) {
            LCDBitmap* b = cellBitmap(map, col, row);
            if (b == nullptr) continue;
            touched = unionRect(touched, LCDBitmap_drawBitmap(target, stencil, b, qv_clampToInt32(col * tw),
                                                              qv_clampToInt32(row * th), mode, kImageUnflipped, v));
        }
    }
    return touched;
}

// rect is in the map's own pixels. One cell in reach that is empty or not opaque is enough for 0,
// as is any part of rect beyond the map.
int LCDTileMap_coversRect(LCDTileMap* map, LCDRect rect)
{
    if (map == nullptr || !hasTileSize(map)) return 0;
    int64_t tw = map->tileWidth, th = map->tileHeight;
    // Also keeps the plain divisions below free of negative values and the cell range inside the
    // grid.
    if (rect.left < 0 || rect.top < 0 || rect.right > map->columns * tw || rect.bottom > map->rows * th) return 0;
    int64_t r0 = rect.top / th, r1 = ceilDiv(rect.bottom, th);
    int64_t c0 = rect.left / tw, c1 = ceilDiv(rect.right, tw);
    for (int64_t row = r0; row < r1; ++row)
        for (int64_t col = c0; col < c1; ++col)
            if (!opaqueBitmap(cellBitmap(map, col, row))) return 0;
    return 1;
}

// Shrinks d to the bounding box of the touched cells that are not opaque. For 16-pixel tiles at
// left 0 and d spanning 0..48, a see-through middle cell alone leaves 16..32. Being one box, the
// result can still include opaque cells that lie between see-through ones.
LCDRect LCDTileMap_occludeRect(LCDTileMap* map, int left, int top, LCDRect d)
{
    if (map == nullptr || !hasTileSize(map)) return d;
    int64_t tw = map->tileWidth, th = map->tileHeight;
    // A d that reaches outside the map is returned whole, without trying to trim the part inside.
    if (d.left < left || d.right > left + map->columns * tw || d.top < top || d.bottom > top + map->rows * th)
        return d;
    int64_t r0 = (static_cast<int64_t>(d.top) - top) / th, r1 = ceilDiv(static_cast<int64_t>(d.bottom) - top, th);
    int64_t c0 = (static_cast<int64_t>(d.left) - left) / tw, c1 = ceilDiv(static_cast<int64_t>(d.right) - left, tw);
    LCDRect u = kNoRect;
    for (int64_t row = r0; row < r1; ++row) {
        for (int64_t col = c0; col < c1; ++col) {
            if (opaqueBitmap(cellBitmap(map, col, row))) continue;
            int32_t x = qv_clampToInt32(left + col * tw), y = qv_clampToInt32(top + row * th);
            u = unionRect(u, LCDRect{x, qv_clampToInt32(x + tw), y, qv_clampToInt32(y + th)});
        }
    }
    // Every touched cell was opaque, so nothing of d remains.
    if (LCDRect_isEmpty(u)) return kNoRect;
    return intersect(d, u);
}

// Covers the non-empty cells with rects greedily: from each uncovered cell it grows right, then
// down. If row 0 is filled, filled, empty and row 1 is all filled, the result is 2 by 2 at (0, 0)
// and 1 by 1 at (2, 1). Rects already in out count as covered, so what the caller leaves there
// affects the result.
void LCDTileMap_getCollisionRects(LCDTileMap* map, const uint16_t* emptyIndexes, int count, QVRectArray* out)
{
    if (map == nullptr) {
        qv_nullCheckFailed("LCDTileMap_getCollisionRects", "tilemap");
        return;
    }
    if (out == nullptr) {
        qv_nullCheckFailed("LCDTileMap_getCollisionRects", "rects");
        return;
    }
    if (map->tiles == nullptr) return;
    int cols = map->columns, rows = map->rows;
    auto isEmpty = [&](int c, int r) {
        // Compared unsigned, so a cell never given a tile reads as 65535 and counts as solid
        // unless the caller lists that value. With a null list no cell is empty.
        uint16_t index = static_cast<uint16_t>(map->tiles[static_cast<int64_t>(r) * cols + c]);
        for (int i = 0; i < count; ++i)
            if (emptyIndexes != nullptr && emptyIndexes[i] == index) return true;
        return false;
    };
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            if (isEmpty(col, row)) continue;
            int w = 0;
            while (col + w < cols && !isEmpty(col + w, row) &&
                   !overlapsAny(out, static_cast<float>(col), static_cast<float>(row), static_cast<float>(w + 1), 1.0f))
                ++w;
            // The cell already belongs to an earlier rect.
            if (w == 0) continue;
            int h = 1;
            while (row + h < rows) {
                bool filled = true;
                // A further row is taken only when it is filled across the full width, which keeps
                // the shape a rectangle.
                for (int c = col; c < col + w && filled; ++c) filled = !isEmpty(c, row + h);
                if (!filled || overlapsAny(out, static_cast<float>(col), static_cast<float>(row),
                                           static_cast<float>(w), static_cast<float>(h + 1)))
                    break;
                ++h;
            }
            float fx = static_cast<float>(col), fy = static_cast<float>(row);
            if (!overlapsAny(out, fx, fy, static_cast<float>(w), static_cast<float>(h)))
                qv_rectArray_add(out, QVRect{fx, fy, static_cast<float>(w), static_cast<float>(h)});
        }
    }
}

} // extern "C"
