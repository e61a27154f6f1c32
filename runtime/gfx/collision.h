// The sprite collision world of a frame-buffer context: one axis-aligned
// rect per sprite in a spatial hash of 32-pixel cells, answering where a
// moving sprite ends up and what it hit, which sprites overlap, and which
// lie at a point, in a rect or along a segment.
//
// Every result (arrays, collision and segment records) belongs to the world
// and stays valid until the next query of the same kind. Queries keep marks
// in the items and cells, so they are not reentrant: game thread only.
#ifndef QV_GFX_COLLISION_H
#define QV_GFX_COLLISION_H

#include <stdint.h>

#include "base/datastructs.h"
#include "base/hashlin.h"
#include "base/rect.h"
#include "gfx/sprite.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CollisionItem {
    float x, y, width, height; // the sprite's world collide rect when last entered or updated
    LCDSprite* sprite;
    tommy_hashlin_node node;
    uint8_t flags; // bit 0: visited in the current query; bit 1: in the world's list of large items
    uint32_t checked; // the world's count of checks when this item was last checked
} CollisionItem;

// A cell record is one slot of the world's cell table (64 bytes, one cache
// line) and keeps its first few items in itself: items.data points at
// inlineItems until they no longer fit. Looking a cell up and reading its
// items thus costs one line. Records move when the table grows or a cell
// leaves, so a cell pointer holds only until the world's cells change; the
// world alone changes items.
#define COLLISION_CELL_INLINE_ITEMS 5
typedef struct CollisionCell {
    QVPtrArray items; // items whose rect touches the cell, each once, in the order they came
    int16_t x;
    uint16_t y;
    uint8_t flags; // bit 0: visited by the current segment query
    uint8_t used;  // 0: the slot is empty
    void* inlineItems[COLLISION_CELL_INLINE_ITEMS];
} CollisionCell;

typedef struct CollisionInfo {
    CollisionItem* item;  // the moving item
    CollisionItem* other;
    int32_t responseType; // CollisionResponseType
    uint8_t overlaps;     // 1 when the rects overlapped at the start
    float ti;             // fraction of the move at contact, or minus the overlap area
    float moveX, moveY;
    float normalX, normalY;
    float touchX, touchY; // where the moving rect's top-left stops
    QVRect itemRect;
    QVRect otherRect;
    float slideX, slideY;
    float bounceX, bounceY;
} CollisionInfo;

typedef struct CollisionSegmentInfo {
    CollisionItem* item;
    float ti1, ti2; // entry and exit fractions along the segment
    float weight;   // ordering key
    float entryX, entryY;
    float exitX, exitY;
} CollisionSegmentInfo;

// The few cells of an item that a look-ahead worked out (see checkRing).
typedef struct CollisionLookAhead {
    CollisionItem* item; // null: none
    int32_t left, top, right, bottom;
} CollisionLookAhead;

typedef struct CollisionWorld {
    uint64_t serial; // never 0 and never used twice, renewed by a reset
    uint8_t cellSize;
    CollisionCell* cells; // open addressing, linear probing, by cell key
    uint32_t cellMask;    // slot count - 1 (a power of two), 0 before the first cell
    uint32_t cellCount;
    // A cell range holding every cell (it may hold more after cells go),
    // empty (left > right) while there are none.
    int32_t cellLeft, cellTop, cellRight, cellBottom;
    tommy_hashlin items; // CollisionItem by sprite address
    // Items whose rect covers more cells than a cell list should hold, in
    // the order they came: they are in no cell, and every query that meets
    // their rect takes them from here.
    QVPtrArray large;
    QVPtrArray queryResults;
    QVPtrArray segmentCells;
    QVPtrArray segmentResults;
    QVPtrArray collisionResults;
    QVPtrArray projectResults;
    QVPtrArray visited;
    QVPtrArray candidates; // items of the cells a projection or pair search covers
    QVPtrArray rangeCells; // a wide range's cells, found by walking the cell table
    uint64_t* largeKeys;   // the large items a range meets, by where the range first meets each
    uint32_t largeKeysCapacity;
    // The items of the latest checks, the nth check's at n & checkRingMask:
    // games move their sprites in the same order frame after frame, so the
    // items that followed an item's previous check are likely to follow
    // this one, and their cells and neighbours are asked for early.
    CollisionItem** checkRing;
    uint32_t checkRingMask;
    uint32_t checkCount;
    // The cells the latest two look-aheads worked out, latest first.
    CollisionLookAhead ahead[2];
    QVObjectCache segmentPool;
    QVObjectCache collisionPool;
    QVObjectCache itemPool;
    uint8_t busy; // set while collisionWorld_check runs
} CollisionWorld;

CollisionWorld* newCollisionWorld(void);
// Releases everything the world holds; the record is freed by its owner.
void finalizeCollsionWorld(CollisionWorld* world);
void resetCollisionWorld(CollisionWorld* world);

// 1 when the sprite has an item; the item goes to *item when item is not null.
int collisionWorld_hasItem(CollisionWorld* world, LCDSprite* sprite, CollisionItem** item);
// Null when the sprite already has an item.
CollisionItem* collisionWorld_addSprite(CollisionWorld* world, LCDSprite* sprite);
void collisionWorld_removeSprite(CollisionWorld* world, LCDSprite* sprite);
int collisionWorld_updateSprite(CollisionWorld* world, LCDSprite* sprite);
int collisionWorld_update(CollisionWorld* world, CollisionItem* item, float x, float y, float width, float height);

// Where the sprite's collide rect would end up moving its top-left toward
// (goalX, goalY), and the collisions on the way (CollisionInfo records).
CollisionItem* collisionWorld_check(CollisionWorld* world, LCDSprite* sprite, float goalX, float goalY,
                                    float* actualX, float* actualY, QVPtrArray** collisions);
// collisionWorld_check, then the item takes the actual position. The sprite
// itself is not moved.
int collisionWorld_move(CollisionWorld* world, LCDSprite* sprite, float goalX, float goalY, float* actualX,
                        float* actualY, QVPtrArray** collisions);
// The sorted collisions of one straight move of the rect (x, y, w, h).
QVPtrArray* collisionWorld_project(CollisionWorld* world, CollisionItem* item, int bounceMode, float x, float y,
                                   float width, float height, float goalX, float goalY);

// Sprites (not items) overlapping the sprite's item; null without an item.
QVPtrArray* cw_spritesOverlappingSprite(CollisionWorld* world, LCDSprite* sprite);
// Overlapping sprite pairs flattened: a1, b1, a2, b2, ...
QVPtrArray* cw_allOverlappingSprites(CollisionWorld* world);
// Items of the cells from (cellX, cellY), cellsAcross x cellsDown, row by row, each once.
QVPtrArray* collisionItemsInCellsInRect(CollisionWorld* world, int cellX, int cellY, int cellsAcross,
                                        int cellsDown);
QVPtrArray* collisionWorld_queryPoint(CollisionWorld* world, float x, float y);
QVPtrArray* collisionWorld_queryRect(CollisionWorld* world, float x, float y, float width, float height);
// CollisionSegmentInfo records sorted by weight.
QVPtrArray* collisionWorld_querySegment(CollisionWorld* world, float x1, float y1, float x2, float y2);
QVPtrArray* collisionWorld_querySegmentWithCoords(CollisionWorld* world, float x1, float y1, float x2, float y2);
QVPtrArray* cw_getInfoAboutItemsTouchedBySegment(CollisionWorld* world, float x1, float y1, float x2, float y2);

CollisionCell* cw_cellAt(CollisionWorld* world, int cellX, int cellY, int create);

// Liang-Barsky clip of the segment against the rect within [*t1, *t2].
int cw_rect_getSegmentIntersectionIndices(float x, float y, float w, float h, float x1, float y1, float x2,
                                          float y2, float* t1, float* t2, float* nx1, float* ny1, float* nx2,
                                          float* ny2);

// Comparators over CollisionInfo* and CollisionSegmentInfo* elements.
int cw_sortByTiAndDistance(const void* a, const void* b);
int cw_weight_sort(const void* a, const void* b);
// 0 when the item belongs to the sprite.
int equalCollisionItems(const void* sprite, const void* item);

#ifdef __cplusplus
}
#endif

#endif
