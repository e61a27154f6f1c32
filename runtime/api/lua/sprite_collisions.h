// Collisions of the sprite layer: collide rects and membership in the
// collision world, moves resolved against the world with the Lua
// collisionResponse hook, spatial queries, and the collision-info class.
// The tx_sprite_ functions below serve the C API sprite table. Main loop only.
#ifndef QV_API_LUA_SPRITE_COLLISIONS_H
#define QV_API_LUA_SPRITE_COLLISIONS_H

#include "api/lua/sprite.h"
#include "base/datastructs.h"
#include "gfx/collision.h"

#ifdef __cplusplus
extern "C" {
#endif

void tx_sprite_setCollideRect(LCDSprite* s, QVRect rect);
void tx_sprite_clearCollideRect(LCDSprite* s);
void tx_sprite_resetCollisionWorld(void);

// Resolve a move of the sprite's position toward (goalX, goalY); the actual
// position goes to the out-pointers (either may be null). The result is the
// world's list of CollisionInfo records, valid until the next collision call.
QVPtrArray* tx_sprite_evaluateCollisions(LCDSprite* s, float* actualX, float* actualY, int move, float goalX,
                                         float goalY);
QVPtrArray* tx_sprite_checkCollisions(LCDSprite* s, float* actualX, float* actualY, float goalX, float goalY);
QVPtrArray* tx_sprite_moveWithCollisions(LCDSprite* s, float* actualX, float* actualY, float goalX, float goalY);

// World queries: CollisionItem lists (segment: CollisionSegmentInfo records);
// null while there is no collision world.
QVPtrArray* tx_sprite_queryCollisionsAtPoint(float x, float y);
QVPtrArray* tx_sprite_queryCollisionsInRect(float x, float y, float width, float height);
QVPtrArray* tx_sprite_queryCollisionsAlongSegment(float x1, float y1, float x2, float y2);
// LCDSprite lists; all pairs flattened a1, b1, a2, b2, ...
QVPtrArray* tx_sprite_getOverlappingSprites(LCDSprite* s);
QVPtrArray* tx_sprite_getAllOverlappingSprites(void);

#ifdef __cplusplus
}

namespace txs {

// The layer's collision world when one was made, else null (never makes it).
CollisionWorld* existingCollisionWorld();

// Takes the sprite's item out of the world. While a move is being resolved
// the item stays until that move ends, and the sprite is kept alive so that
// the move's records never point at a freed sprite.
void removeCollisionItem(LCDSprite* s);

// The collision methods and class functions of the sprite class and the
// collision-info class; the sprite class must be registered.
void registerCollisions(lua_State* L);
// Forgets the state of a game that ended.
void resetCollisions();

}  // namespace txs
#endif

#endif
