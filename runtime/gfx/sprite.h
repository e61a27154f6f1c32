// Sprites: caller-owned records that place a bitmap, a tile map or a draw
// function on the screen around a centre point. The display list uses their
// flags and last drawn rect to redraw only what changed; the collision world
// reads their collide rect, masks and response function. Nothing here
// allocates.
#ifndef QV_GFX_SPRITE_H
#define QV_GFX_SPRITE_H

#include <stdint.h>

#include "gfx/bitmap.h"
#include "gfx/framebuffer.h"
#include "base/rect.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDSprite;
struct LCDTileMap;
struct LCDDisplayList;

typedef enum {
    kCollisionTypeSlide = 0,
    kCollisionTypeFreeze = 1,
    kCollisionTypeOverlap = 2,
    kCollisionTypeBounce = 3,
} CollisionResponseType;

// Draws the sprite; rect is the screen area being redrawn, and the context's
// clip rect, stencil and drawing offset are already set for the sprite.
typedef void (*LCDSpriteDrawFunction)(struct LCDSprite* sprite, LCDFrameBuffer* frame, LCDRect rect);
typedef void (*LCDSpriteUpdateFunction)(struct LCDSprite* sprite);
typedef CollisionResponseType (*LCDSpriteCollisionFilter)(struct LCDSprite* sprite, struct LCDSprite* other);

enum {
    kSpriteOpaque = 0x0001,
    kSpriteDirty = 0x0002,
    kSpriteRedrawOnBitmapChange = 0x0004,
    kSpritePairDone = 0x0008,       // done mark of the all-pairs overlap query
    kSpriteIgnoresDrawOffset = 0x0010,
    kSpriteVisible = 0x0020,
    kSpriteContentMask = 0x00C0,
    kSpriteHasClipRect = 0x0100,
    kSpriteUpdatesEnabled = 0x0200,
    kSpriteCollisionsEnabled = 0x0400,
    kSpriteOwnsStencil = 0x0800,
};

enum {
    kSpriteContentNone = 0,
    kSpriteContentBitmap = 1,
    kSpriteContentTilemap = 2,
    kSpriteContentDrawFunction = 3,
};

typedef struct LCDSprite {
    struct LCDSprite* below; // next with a lower or equal z-index
    struct LCDSprite* above; // next with a higher or equal z-index
    int16_t zIndex;
    uint16_t flags;
    uint8_t tag;
    struct LCDDisplayList* displayList;
    LCDBitmap* stencil;
    LCDRect clipRect; // screen coordinates, used with kSpriteHasClipRect
    union {
        LCDBitmap* bitmap;
        struct LCDTileMap* tilemap;
        LCDSpriteDrawFunction draw;
    } content;
    union {
        struct {
            int32_t mode; // LCDDrawMode
            int32_t flip; // LCDFlip, bitmaps only
        } image;
        void* userdata; // draw-function content
    } param;
    LCDSpriteUpdateFunction update;
    uint32_t groupMask;
    uint32_t collidesWithMask;
    float x, y;          // where the centre sits, world coordinates
    float width, height;
    float centerX, centerY; // fractions of the size
    QVRect collideRect;  // relative to the bounds' top-left; width 0 is none
    LCDSpriteCollisionFilter collisionResponse;
    LCDRect lastDrawnRect;
    void* userdata;
    // The item the collision world numbered collisionWorld made for the
    // sprite when it entered: a shortcut the world checks before it uses it
    // and otherwise finds the item by the sprite's address.
    struct CollisionItem* collisionItem;
    uint64_t collisionWorld;
} LCDSprite;

static inline int LCDSprite_contentKind(const LCDSprite* s) { return (s->flags & kSpriteContentMask) >> 6; }

// Life.
void LCDSprite_init(LCDSprite* s);
void LCDSprite_deinit(LCDSprite* s);
void LCDSprite_copy(LCDSprite* to, const LCDSprite* from);

// Content.
int LCDSprite_setBitmap(LCDSprite* s, LCDBitmap* bitmap);
LCDBitmap* LCDSprite_getBitmap(LCDSprite* s);
void LCDSprite_setBitmapDrawMode(LCDSprite* s, LCDDrawMode mode);
LCDDrawMode LCDSprite_getBitmapDrawMode(LCDSprite* s);
void LCDSprite_setBitmapFlip(LCDSprite* s, LCDFlip flip);
LCDFlip LCDSprite_getBitmapFlip(LCDSprite* s);
void LCDSprite_setTilemap(LCDSprite* s, struct LCDTileMap* tilemap);
struct LCDTileMap* LCDSprite_getTilemap(LCDSprite* s);
void LCDSprite_setDrawFunction(LCDSprite* s, LCDSpriteDrawFunction function, void* userdata);
void LCDSprite_setRedrawOnBitmapChange(LCDSprite* s, int flag);

// Placement.
void LCDSprite_setPosition(LCDSprite* s, float x, float y);
void LCDSprite_setCenter(LCDSprite* s, float x, float y);
void LCDSprite_getCenter(LCDSprite* s, float* x, float* y);
void LCDSprite_setSize(LCDSprite* s, int width, int height);
void LCDSprite_setBounds(LCDSprite* s, QVRect bounds);
QVRect LCDSprite_getBounds(LCDSprite* s);
LCDRect LCDSprite_getScreenBounds(LCDSprite* s);

// Drawing attributes.
void LCDSprite_setVisible(LCDSprite* s, int flag);
void LCDSprite_setOpaque(LCDSprite* s, int flag);
int LCDSprite_isOpaque(LCDSprite* s);
void LCDSprite_setStencil(LCDSprite* s, LCDBitmap* stencil, int owned);
void LCDSprite_setClipRect(LCDSprite* s, LCDRect rect);
void LCDSprite_clearClipRect(LCDSprite* s);
void LCDSprite_setIgnoresDrawOffset(LCDSprite* s, int flag);
void LCDSprite_markDirty(LCDSprite* s);
void LCDSprite_markDirtyRect(LCDSprite* s, QVRect rect);

// Update and collision attributes.
void LCDSprite_setUpdatesEnabled(LCDSprite* s, int flag);
void LCDSprite_setCollisionsEnabled(LCDSprite* s, int flag);
void LCDSprite_setUpdateFunction(LCDSprite* s, LCDSpriteUpdateFunction function);
void LCDSprite_setCollisionFilterFunction(LCDSprite* s, LCDSpriteCollisionFilter function);
void LCDSprite_setTag(LCDSprite* s, uint8_t tag);
uint8_t LCDSprite_getTag(LCDSprite* s);
void LCDSprite_setGroupMembershipMask(LCDSprite* s, uint32_t mask);
uint32_t LCDSprite_getGroupMask(LCDSprite* s);
void LCDSprite_setCollisionMask(LCDSprite* s, uint32_t mask);
uint32_t LCDSprite_getCollisionMask(LCDSprite* s);
void LCDSprite_setCollideRect(LCDSprite* s, QVRect rect);
void LCDSprite_clearCollideRect(LCDSprite* s);
QVRect LCDSprite_getCollideRect(LCDSprite* s);
QVRect LCDSprite_getScreenCollideRect(LCDSprite* s);

// Draws the part of the sprite inside rect; only the display list calls it.
void LCDSprite_draw(LCDSprite* s, LCDFrameBuffer* frame, LCDRect rect);

#ifdef __cplusplus
}
#endif

#endif
