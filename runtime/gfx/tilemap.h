// Tile maps: a grid of tile indexes into a bitmap table, drawn cell by cell.
// The map remembers which cells changed since the display list last redrew
// it, tells the display list how much of a rect its opaque cells cover, and
// builds the rects a game uses as collision geometry. The record lives in
// its owner, which zeroes it before first use.
#ifndef QV_GFX_TILEMAP_H
#define QV_GFX_TILEMAP_H

#include <stdint.h>

#include "base/datastructs.h"
#include "gfx/bitmap.h"
#include "base/rect.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDBitmapTable;

typedef struct LCDTileMap {
    uint16_t tileWidth;  // of the table's cell 0, padding included
    uint16_t tileHeight;
    uint16_t columns;
    uint16_t rows;
    struct LCDBitmapTable* table;
    uint8_t* changedMask; // one bit per cell, row-major, most significant bit first
    int32_t changed;      // 1 when any cell changed since the mask was cleared
    int16_t* tiles;       // one index per cell, row-major; -1 is empty
} LCDTileMap;

void LCDTileMap_setTileTable(LCDTileMap* map, struct LCDBitmapTable* table);
struct LCDBitmapTable* LCDTileMap_getTileTable(LCDTileMap* map);
void LCDTileMap_setSize(LCDTileMap* map, int columns, int rows);
void LCDTileMap_setTiles(LCDTileMap* map, const uint16_t* indexes, int count, int rowWidth);
void LCDTileMap_getSize(LCDTileMap* map, int* columns, int* rows);
void LCDTileMap_getPixelSize(LCDTileMap* map, int* width, int* height);
void LCDTileMap_setTileAtPosition(LCDTileMap* map, int column, int row, int index);
int LCDTileMap_getTileAtPosition(LCDTileMap* map, int column, int row);
void LCDTileMap_clearUpdateMask(LCDTileMap* map);
void LCDTileMap_deinit(LCDTileMap* map);

// The cell's bitmap, or null for an empty cell or an index beyond the table.
LCDBitmap* LCDTileMap_bitmapAt(LCDTileMap* map, int column, int row);
// 1 when the cell at column, row changed since the mask was last cleared.
int LCDTileMap_cellChanged(const LCDTileMap* map, int column, int row);

LCDRect LCDTileMap_drawAtPoint(LCDBitmap* target, const LCDBitmap* stencil, LCDTileMap* map, LCDDrawMode mode,
                               LCDRect clip, float x, float y);
LCDRect LCDTileMap_drawInRect(LCDBitmap* target, const LCDBitmap* stencil, LCDTileMap* map, LCDRect rect,
                              LCDDrawMode mode, LCDRect clip);
// rect is relative to the map's top-left.
int LCDTileMap_coversRect(LCDTileMap* map, LCDRect rect);
LCDRect LCDTileMap_occludeRect(LCDTileMap* map, int left, int top, LCDRect rect);
void LCDTileMap_getCollisionRects(LCDTileMap* map, const uint16_t* emptyIndexes, int count, QVRectArray* out);

#ifdef __cplusplus
}
#endif

#endif
