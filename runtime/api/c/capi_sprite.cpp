// The sprite table of the C API. C and Lua sprites share the sprite layer
// of the Lua bindings (display list, collision world, keep-alive), so most
// slots are that layer's or the sprite library's own functions. The
// wrappers here copy the collision world's results into arrays the game
// owns (on the game heap; the game frees them with realloc size 0), read
// single flag bits, and adapt the game's draw callback. Main loop only.
#include <cmath>
#include <cstdint>

#include "api/c/capi_types.h"
#include "api/lua/sprite.h"
#include "api/lua/sprite_collisions.h"
#include "base/mem.h"
#include "gfx/collision.h"
#include "gfx/framebuffer.h"
#include "gfx/sprite.h"
#include "platform/platform.h"

// A game steps through the returned arrays by these sizes. A field added or widened in either
// record would shift the entries after the first for games already built, so a changed size stops
// the build here.
static_assert(sizeof(QVSpriteCollisionInfo) == 88 && sizeof(QVSpriteQueryInfo) == 32,
              "the game's result records");

namespace {

// Updates run before drawing, so positions and images changed by a sprite's update show in the
// same frame. In the other order the screen would lag one frame behind.
void s_updateAndDrawSprites(void)
{
    tx_sprite_updateSprites();
    tx_sprite_drawSprites();
}

// The game's slot has no third parameter, so 0 is passed for it. The setStencilImage slot exposes
// the same library function with that argument left to the game.
void s_setStencil(LCDSprite* s, LCDBitmap* stencil) { tx_sprite_setStencilImage(s, stencil, 0); }

// Clearing goes through the setter with a null image, so both slots change the sprite by the same
// path.
void s_clearStencil(LCDSprite* s) { tx_sprite_setStencilImage(s, nullptr, 0); }

// Shared by the three getters below. Each passes its own name, so a null sprite is reported under
// the slot the game called and then reads as 0.
int flagBit(LCDSprite* s, uint16_t bit, const char* function)
{
    if (s == nullptr) {
        qv_nullCheckFailed(function, "s");
        return 0;
    }
    // The result is brought to 0 or 1, because the masked value itself depends on the bit: a bit
    // of 0x40 would otherwise answer 64 and fail a game's comparison with 1.
    return (s->flags & bit) != 0 ? 1 : 0;
}

int s_getUpdatesEnabled(LCDSprite* s) { return flagBit(s, kSpriteUpdatesEnabled, "s_getUpdatesEnabled"); }

int s_getCollisionsEnabled(LCDSprite* s) { return flagBit(s, kSpriteCollisionsEnabled, "s_getCollisionsEnabled"); }

int s_getVisible(LCDSprite* s) { return flagBit(s, kSpriteVisible, "s_getVisible"); }

// Stores the bare pointer and takes no ownership. This field is separate from param.userdata,
// where the draw callback is kept, so setting one leaves the other alone.
void s_setUserdata(LCDSprite* s, void* userdata)
{
    if (s == nullptr) {
        qv_nullCheckFailed("s_setUserdata", "s");
        return;
    }
    s->userdata = userdata;
}

void* s_getUserdata(LCDSprite* s)
{
    if (s == nullptr) {
        qv_nullCheckFailed("s_getUserdata", "s");
        return nullptr;
    }
    return s->userdata;
}

void s_getSpritePosition(LCDSprite* s, float* x, float* y) { tx_sprite_getPosition(s, x, y); }

QVRect s_getCollideRect(LCDSprite* s) { return LCDSprite_getCollideRect(s); }

// The display list's call of a sprite whose draw function is the game's:
// the redrawn rect, moved by the target's drawing offset, as x, y, width,
// height beside the sprite's bounds.
void extSpriteDrawFunc(LCDSprite* s, LCDFrameBuffer* frame, LCDRect rect)
{
    // s_setSpriteDrawFunction put the game's function pointer here as a void pointer. It must be
    // cast back to exactly the type it had there.
    auto* function = reinterpret_cast<QVSpriteDrawFunction*>(s->param.userdata);
    // A null callback gets this far because the setter installs this adapter in that case too. The
    // sprite then draws nothing.
    if (function == nullptr) return;
    // Without a target frame buffer there is no drawing offset, and the rect is passed on where it
    // is.
    const int32_t ox = frame != nullptr ? frame->drawState.offsetX : 0;
    const int32_t oy = frame != nullptr ? frame->drawState.offsetY : 0;
    // The sum is made in 64 bits, so a large offset cannot overflow before the conversion to
    // float. With a rect from 10 to 50 and an offset of -4, the game gets x 6 and width 40.
    const int64_t left = int64_t(rect.left) + ox, top = int64_t(rect.top) + oy;
    const QVRect drawRect = {float(left), float(top), float(int64_t(rect.right) - rect.left),
                             float(int64_t(rect.bottom) - rect.top)};
    function(s, LCDSprite_getBounds(s), drawRect);
}

// The library is given the adapter as the draw function and the game's callback as its userdata.
// Code that replaces that userdata on such a sprite would make the adapter call a wrong address.
void s_setSpriteDrawFunction(LCDSprite* s, QVSpriteDrawFunction* function)
{
    LCDSprite_setDrawFunction(s, extSpriteDrawFunc, reinterpret_cast<void*>(function));
}

// --- Result arrays --------------------------------------------------------------------

// An array of the list's count entries on the game heap, or null with count
// 0 when the list is empty (or the heap is).
template <typename T>
T* newResultArray(const QVPtrArray* list, uint32_t entries, int* count)
{
    // The count is zeroed before anything can fail, so an early return or a failed allocation
    // leaves the game with null and 0 together.
    if (count != nullptr) *count = 0;
    if (list == nullptr || entries == 0) return nullptr;
    // The entries are not filled in here. A caller must write all of them before the array goes to
    // the game.
    auto* out = static_cast<T*>(qv_malloc(sizeof(T) * entries));
    if (out != nullptr && count != nullptr) *count = int(entries);
    return out;
}

// Turns a float into an integer by cutting toward zero, so 3.9 gives 3 and -0.7 gives 0.
// Converting NaN or an out-of-range float directly is undefined in C++, hence the tests before the
// cast.
int32_t truncated(float v)
{
    if (std::isnan(v)) return 0;
    // The constant rounds to 2147483648 as a float, which is the first value that no longer fits,
    // so the comparison has to include equality.
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// Flattens the collision world's records into the game's layout, one output entry for each list
// entry. The list itself is read and left in place.
QVSpriteCollisionInfo* collisionArray(const QVPtrArray* list, int* count)
{
    const uint32_t n = list != nullptr ? list->count : 0;
    auto* out = newResultArray<QVSpriteCollisionInfo>(list, n, count);
    if (out == nullptr) return nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        const auto* c = static_cast<const CollisionInfo*>(list->data[i]);
        QVSpriteCollisionInfo& o = out[i];
        // Starts from a zeroed record, because the fresh heap block may hold old bytes and a field
        // not set below would show them.
        o = QVSpriteCollisionInfo{};
        // A record without an item still gets its entry, with a null sprite, so the indexes and
        // the count stay in step with the list.
        o.sprite = c->item != nullptr ? c->item->sprite : nullptr;
        o.other = c->other != nullptr ? c->other->sprite : nullptr;
        o.responseType = uint32_t(c->responseType);
        o.overlaps = c->overlaps;
        o.ti = c->ti;
        o.move = QVPoint{c->moveX, c->moveY};
        // The game's normal is made of integers: -1.0 becomes -1, while a slanted 0.7 becomes 0.
        o.normal = QVIntPoint{truncated(c->normalX), truncated(c->normalY)};
        o.touch = QVPoint{c->touchX, c->touchY};
        o.spriteRect = c->itemRect;
        o.otherRect = c->otherRect;
    }
    return out;
}

// The library takes the two output pointers before the goal and the game's slot takes them after
// it, so the arguments are reordered. The actual position comes back through those pointers, not
// through the array.
QVSpriteCollisionInfo* s_checkCollisions(LCDSprite* s, float goalX, float goalY, float* actualX, float* actualY,
                                         int* count)
{
    return collisionArray(tx_sprite_checkCollisions(s, actualX, actualY, goalX, goalY), count);
}

// Same reordering and copying as s_checkCollisions; the library call is what differs.
QVSpriteCollisionInfo* s_moveWithCollisions(LCDSprite* s, float goalX, float goalY, float* actualX, float* actualY,
                                            int* count)
{
    return collisionArray(tx_sprite_moveWithCollisions(s, actualX, actualY, goalX, goalY), count);
}

// Sprites of a list of collision items, or of segment records.
LCDSprite** itemSprites(const QVPtrArray* list, int* count)
{
    const uint32_t n = list != nullptr ? list->count : 0;
    auto* out = newResultArray<LCDSprite*>(list, n, count);
    // The loop condition also covers a failed allocation, so no separate return is needed. Entries
    // are taken to be non-null items, each reduced to its sprite.
    for (uint32_t i = 0; out != nullptr && i < n; ++i) out[i] = static_cast<CollisionItem*>(list->data[i])->sprite;
    return out;
}

// Segment records hold their item one step further away than the point and rect queries do. The
// list stores void pointers, so the compiler cannot catch a query paired with the wrong helper.
LCDSprite** segmentSprites(const QVPtrArray* list, int* count)
{
    const uint32_t n = list != nullptr ? list->count : 0;
    auto* out = newResultArray<LCDSprite*>(list, n, count);
    for (uint32_t i = 0; out != nullptr && i < n; ++i)
        out[i] = static_cast<CollisionSegmentInfo*>(list->data[i])->item->sprite;
    return out;
}

// A list of sprite pointers as it is.
LCDSprite** spriteList(const QVPtrArray* list, int* count)
{
    const uint32_t n = list != nullptr ? list->count : 0;
    auto* out = newResultArray<LCDSprite*>(list, n, count);
    // One output entry is made for each list entry, so a list of pairs counts sprites and not
    // pairs: three overlapping pairs give a count of 6.
    for (uint32_t i = 0; out != nullptr && i < n; ++i) out[i] = static_cast<LCDSprite*>(list->data[i]);
    return out;
}

LCDSprite** s_querySpritesAtPoint(float x, float y, int* count)
{
    return itemSprites(tx_sprite_queryCollisionsAtPoint(x, y), count);
}

LCDSprite** s_querySpritesInRect(float x, float y, float width, float height, int* count)
{
    return itemSprites(tx_sprite_queryCollisionsInRect(x, y, width, height), count);
}

LCDSprite** s_querySpritesAlongLine(float x1, float y1, float x2, float y2, int* count)
{
    return segmentSprites(tx_sprite_queryCollisionsAlongSegment(x1, y1, x2, y2), count);
}

// Runs the same query as s_querySpritesAlongLine but keeps where the line enters and leaves each
// sprite.
QVSpriteQueryInfo* s_querySpriteInfoAlongLine(float x1, float y1, float x2, float y2, int* count)
{
    const QVPtrArray* list = tx_sprite_queryCollisionsAlongSegment(x1, y1, x2, y2);
    const uint32_t n = list != nullptr ? list->count : 0;
    auto* out = newResultArray<QVSpriteQueryInfo>(list, n, count);
    for (uint32_t i = 0; out != nullptr && i < n; ++i) {
        const auto* info = static_cast<const CollisionSegmentInfo*>(list->data[i]);
        // The record is filled by position, so these values must follow the order in which
        // QVSpriteQueryInfo declares its fields.
        out[i] = QVSpriteQueryInfo{info->item->sprite, info->ti1, info->ti2, QVPoint{info->entryX, info->entryY},
                                   QVPoint{info->exitX, info->exitY}};
    }
    return out;
}

LCDSprite** s_overlappingSprites(LCDSprite* s, int* count)
{
    return spriteList(tx_sprite_getOverlappingSprites(s), count);
}

// Every pair as two entries following each other.
LCDSprite** s_allOverlappingSprites(int* count) { return spriteList(tx_sprite_getAllOverlappingSprites(), count); }

}  // namespace

// The initializers must keep the order in which the record declares its slots, and a slot left out
// would become null without a message. Where a library function's signature does not fit its slot,
// one of the wrappers above stands in.
extern "C" const qv_sprite qv_sprite_ex = {
    .setAlwaysRedraw = tx_sprite_setAlwaysRedraw,
    .addDirtyRect = tx_sprite_addDirtyRect,
    .drawSprites = tx_sprite_drawSprites,
    .updateAndDrawSprites = s_updateAndDrawSprites,
    .newSprite = tx_newSprite,
    .freeSprite = tx_sprite_free,
    .copy = tx_sprite_copy,
    .addSprite = tx_sprite_addSprite,
    .removeSprite = tx_sprite_removeSprite,
    .removeSprites = tx_sprite_removeSprites,
    .removeAllSprites = tx_sprite_removeAllSprites,
    .getSpriteCount = tx_sprite_spriteCount,
    .setBounds = tx_sprite_setbounds,
    .getBounds = LCDSprite_getBounds,
    .moveTo = tx_sprite_moveTo,
    .moveBy = tx_sprite_moveBy,
    .setImage = tx_sprite_setImage,
    .getImage = LCDSprite_getBitmap,
    .setSize = tx_sprite_setSize,
    .setZIndex = tx_sprite_setZIndex,
    .getZIndex = tx_sprite_getZIndex,
    .setDrawMode = LCDSprite_setBitmapDrawMode,
    .setImageFlip = LCDSprite_setBitmapFlip,
    .getImageFlip = LCDSprite_getBitmapFlip,
    .setStencil = s_setStencil,
    .setClipRect = LCDSprite_setClipRect,
    .clearClipRect = LCDSprite_clearClipRect,
    .setClipRectsInRange = tx_sprite_setClipRectsInRange,
    .clearClipRectsInRange = tx_sprite_clearClipRectsInRange,
    .setUpdatesEnabled = LCDSprite_setUpdatesEnabled,
    .updatesEnabled = s_getUpdatesEnabled,
    .setCollisionsEnabled = tx_sprite_setCollisionsEnabled,
    .collisionsEnabled = s_getCollisionsEnabled,
    .setVisible = LCDSprite_setVisible,
    .isVisible = s_getVisible,
    .setOpaque = LCDSprite_setOpaque,
    .markDirty = LCDSprite_markDirty,
    .setTag = LCDSprite_setTag,
    .getTag = LCDSprite_getTag,
    .setIgnoresDrawOffset = LCDSprite_setIgnoresDrawOffset,
    .setUpdateFunction = LCDSprite_setUpdateFunction,
    .setDrawFunction = s_setSpriteDrawFunction,
    .getPosition = s_getSpritePosition,
    .resetCollisionWorld = tx_sprite_resetCollisionWorld,
    .setCollideRect = tx_sprite_setCollideRect,
    .getCollideRect = s_getCollideRect,
    .clearCollideRect = tx_sprite_clearCollideRect,
    .setCollisionResponseFunction = LCDSprite_setCollisionFilterFunction,
    .checkCollisions = s_checkCollisions,
    .moveWithCollisions = s_moveWithCollisions,
    .querySpritesAtPoint = s_querySpritesAtPoint,
    .querySpritesInRect = s_querySpritesInRect,
    .querySpritesAlongLine = s_querySpritesAlongLine,
    .querySpriteInfoAlongLine = s_querySpriteInfoAlongLine,
    .overlappingSprites = s_overlappingSprites,
    .allOverlappingSprites = s_allOverlappingSprites,
    .setStencilPattern = tx_sprite_setStencilPattern,
    .clearStencil = s_clearStencil,
    .setUserdata = s_setUserdata,
    .getUserdata = s_getUserdata,
    .setStencilImage = tx_sprite_setStencilImage,
    .setCenter = LCDSprite_setCenter,
    .getCenter = LCDSprite_getCenter,
    .setTilemap = LCDSprite_setTilemap,
    .getTilemap = LCDSprite_getTilemap,
    .markDirtyRect = LCDSprite_markDirtyRect,
};
