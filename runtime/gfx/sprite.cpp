/*
 * Keeps the state of a sprite record and draws its content. The content is a bitmap, a tilemap or
 * a draw function, told apart by a two-bit kind in the flags, which getters and drawing consult
 * before reading the content field. Setters that change the look usually store the value and then
 * mark the sprite dirty, which reports its last drawn rect to the display list it belongs to.
 * LCDSprite_draw renders the content, records the area covered and clears the dirty flag, closing
 * the cycle. A record must go through LCDSprite_init before other calls and LCDSprite_deinit
 * before its memory goes.
 */
#include "gfx/sprite.h"

#include <string.h>

#include "base/globals.h"
#include "base/saturate.h"
#include "gfx/displaylist.h"
#include "gfx/lcd.h"
#include "gfx/lcd_sprite.h"
#include "platform/platform.h"

namespace {

// Any non-zero on sets the bit.
void setFlag(LCDSprite* s, uint16_t bit, int on)
{
    if (on)
        s->flags |= bit;
    else
        s->flags &= static_cast<uint16_t>(~bit);
}

// Compares as booleans, so passing 5 for a bit that is already set counts as no change.
bool flagChanges(const LCDSprite* s, uint16_t bit, int on) { return ((s->flags & bit) != 0) != (on != 0); }

// The kind sits in bits 6 and 7, so kind 2 is stored as 0x80. Callers must store the matching
// content field as well, because readers rely on the kind to pick it.
void setContentKind(LCDSprite* s, int kind)
{
    s->flags = static_cast<uint16_t>((s->flags & ~kSpriteContentMask) | ((kind & 3) << 6));
}

// The old screen rect becomes dirty in the list, and the sprite is redrawn
// at the next draw.
void markDirty(LCDSprite* s)
{
    if (s->displayList != nullptr) LCDDisplayList_addDirtyRect(s->displayList, s->lastDrawnRect);
    s->flags |= kSpriteDirty;
}

// Padding counts as see-through: the trimmed margins belong to the image but have no stored
// pixels. A null bitmap is not opaque.
bool bitmapIsOpaque(const LCDBitmap* b)
{
    return b != nullptr && !(b->flags & kBitmapHasMask) && b->leftpad == 0 && b->rightpad == 0 && b->toppad == 0 &&
           b->bottompad == 0;
}

// Puts the context's stencil back however the sprite's drawing ends (a draw
// function may raise a Lua error).
struct StencilSwap {
    LCDFrameBuffer* frame;
    LCDBitmap* saved;
    bool active;
    // A null stencil leaves the context's own one in force. The old stencil is saved in the
    // initialiser list, before the body replaces it.
    StencilSwap(LCDFrameBuffer* f, LCDBitmap* stencil) : frame(f), saved(f->drawState.stencil), active(stencil != nullptr)
    {
        if (active) f->drawState.stencil = stencil;
    }
    ~StencilSwap()
    {
        if (active) frame->drawState.stencil = saved;
    }
};

// Empty rects are skipped because their zeros would stretch the result to the origin: {0, 0, 0, 0}
// with {100, 120, 50, 60} would give {0, 120, 0, 60}.
LCDRect unionRect(LCDRect a, LCDRect b)
{
    if (LCDRect_isEmpty(b)) return a;
    if (LCDRect_isEmpty(a)) return b;
    return LCDRect{a.left < b.left ? a.left : b.left, a.right > b.right ? a.right : b.right,
                   a.top < b.top ? a.top : b.top, a.bottom > b.bottom ? a.bottom : b.bottom};
}

} // namespace

// Needs a parameter named s. The extra argument is the value returned for a null sprite; void
// functions leave it out.
#define SPRITE_CHECK(name, ...)               \
    if (s == nullptr) {                       \
        qv_nullCheckFailed(name, "s");        \
        return __VA_ARGS__;                   \
    }

extern "C" {

// Overwrites the record without releasing anything, so it must not be used on a sprite that is in
// a list or owns a stencil.
void LCDSprite_init(LCDSprite* s)
{
    if (s == nullptr) {
        qv_nullCheckFailed("LCDSprite_init", "sprite");
        return;
    }
    memset(s, 0, sizeof *s);
    // The visible flag is not among these, so a new sprite stays hidden until
    // LCDSprite_setVisible.
    s->flags = kSpriteRedrawOnBitmapChange | kSpriteUpdatesEnabled | kSpriteCollisionsEnabled;
    // Places x and y at the middle of the sprite.
    s->centerX = 0.5f;
    s->centerY = 0.5f;
}

// Releases what the sprite owns and unlinks it. The content and the record itself are left to the
// caller.
void LCDSprite_deinit(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_deinit")
    if ((s->flags & kSpriteOwnsStencil) && s->stencil != nullptr) freeLCDBitmap(s->stencil);
    s->stencil = nullptr;
    s->flags &= static_cast<uint16_t>(~kSpriteOwnsStencil);
    // Still listed: taken out properly, so the list's top and bottom do not
    // keep pointing at a record that is about to go.
    if (s->displayList != nullptr) LCDDisplayList_removeSprite(s->displayList, s);
    // Any links still set are closed over the sprite by joining its neighbours to each other.
    if (s->below != nullptr) s->below->above = s->above;
    if (s->above != nullptr) s->above->below = s->below;
    s->below = nullptr;
    s->above = nullptr;
}

// The content pointer and a stencil that is not owned end up shared with the original.
void LCDSprite_copy(LCDSprite* to, const LCDSprite* from)
{
    if (to == nullptr) {
        qv_nullCheckFailed("LCDSprite_copy", "to");
        return;
    }
    if (from == nullptr) {
        qv_nullCheckFailed("LCDSprite_copy", "from");
        return;
    }
    // Going on would cut the sprite's own links and list.
    if (to == from) return;
    // Whatever to held before is overwritten, not freed.
    memcpy(to, from, sizeof *to);
    to->below = nullptr;
    to->above = nullptr;
    to->displayList = nullptr;
    to->collisionItem = nullptr; // the item belongs to the original
    to->collisionWorld = 0;
    // A stencil the original owns would be freed by both; the copy gets its
    // own copy of it (or none when that allocation fails), so each sprite
    // frees only its own and neither is left pointing at a freed bitmap.
    if ((from->flags & kSpriteOwnsStencil) && from->stencil != nullptr) {
        to->stencil = LCDBitmap_copy(from->stencil);
        if (to->stencil == nullptr) to->flags &= static_cast<uint16_t>(~kSpriteOwnsStencil);
    }
}

// Returns 1 when the content changed and 0 when it was already the same. The previous bitmap is
// not freed, and a null bitmap keeps the old size.
int LCDSprite_setBitmap(LCDSprite* s, LCDBitmap* bitmap)
{
    SPRITE_CHECK("LCDSprite_setBitmap", 0)
    int kind = LCDSprite_contentKind(s);
    if (bitmap != nullptr ? (kind == kSpriteContentBitmap && s->content.bitmap == bitmap)
                          : kind == kSpriteContentNone)
        return 0;
    setContentKind(s, bitmap != nullptr ? kSpriteContentBitmap : kSpriteContentNone);
    s->content.bitmap = bitmap;
    // Replaces any value set earlier through LCDSprite_setOpaque.
    setFlag(s, kSpriteOpaque, bitmapIsOpaque(bitmap));
    if (bitmap != nullptr) {
        s->width = static_cast<float>(LCDBitmap_fullWidth(bitmap));
        s->height = static_cast<float>(LCDBitmap_fullHeight(bitmap));
    }
    // Sets the flag alone; unlike in LCDSprite_setTilemap, the old screen rect is not reported to
    // the list.
    if (s->flags & kSpriteRedrawOnBitmapChange) s->flags |= kSpriteDirty;
    return 1;
}

LCDBitmap* LCDSprite_getBitmap(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getBitmap", nullptr)
    return LCDSprite_contentKind(s) == kSpriteContentBitmap ? s->content.bitmap : nullptr;
}

// Ignored for a draw function or an empty sprite, which have no image mode.
void LCDSprite_setBitmapDrawMode(LCDSprite* s, LCDDrawMode mode)
{
    SPRITE_CHECK("LCDSprite_setBitmapDrawMode")
    int kind = LCDSprite_contentKind(s);
    if (kind != kSpriteContentBitmap && kind != kSpriteContentTilemap) return;
    s->param.image.mode = mode;
    s->flags |= kSpriteDirty;
}

// Kinds without a mode report kDrawModeCopy, while a null sprite gives kDrawModeFillBlack.
LCDDrawMode LCDSprite_getBitmapDrawMode(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getBitmapDrawMode", kDrawModeFillBlack)
    int kind = LCDSprite_contentKind(s);
    if (kind != kSpriteContentBitmap && kind != kSpriteContentTilemap) return kDrawModeCopy;
    return static_cast<LCDDrawMode>(s->param.image.mode);
}

// Tilemaps are left out because LCDSprite_draw passes a flip for bitmaps alone.
void LCDSprite_setBitmapFlip(LCDSprite* s, LCDFlip flip)
{
    SPRITE_CHECK("LCDSprite_setBitmapFlip")
    if (LCDSprite_contentKind(s) != kSpriteContentBitmap || s->param.image.flip == flip) return;
    s->param.image.flip = flip;
    s->flags |= kSpriteDirty;
}

LCDFlip LCDSprite_getBitmapFlip(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getBitmapFlip", kImageUnflipped)
    if (LCDSprite_contentKind(s) != kSpriteContentBitmap) return kImageUnflipped;
    return static_cast<LCDFlip>(s->param.image.flip);
}

// The size is not taken from the tilemap, so the caller sets it separately.
void LCDSprite_setTilemap(LCDSprite* s, struct LCDTileMap* tilemap)
{
    SPRITE_CHECK("LCDSprite_setTilemap")
    setContentKind(s, kSpriteContentTilemap);
    s->content.tilemap = tilemap;
    markDirty(s);
}

struct LCDTileMap* LCDSprite_getTilemap(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getTilemap", nullptr)
    return LCDSprite_contentKind(s) == kSpriteContentTilemap ? s->content.tilemap : nullptr;
}

// The function receives the sprite, frame and rect when drawing; userdata stays in the sprite for
// it to look up.
void LCDSprite_setDrawFunction(LCDSprite* s, LCDSpriteDrawFunction function, void* userdata)
{
    SPRITE_CHECK("LCDSprite_setDrawFunction")
    setContentKind(s, kSpriteContentDrawFunction);
    s->content.draw = function;
    s->param.userdata = userdata;
    markDirty(s);
}

// Consulted by LCDSprite_setBitmap on later changes; nothing is redrawn now.
void LCDSprite_setRedrawOnBitmapChange(LCDSprite* s, int flag)
{
    SPRITE_CHECK("LCDSprite_setRedrawOnBitmapChange")
    setFlag(s, kSpriteRedrawOnBitmapChange, flag);
}

void LCDSprite_setPosition(LCDSprite* s, float x, float y)
{
    SPRITE_CHECK("LCDSprite_setPosition")
    if (x == s->x && y == s->y) return;
    s->x = x;
    s->y = y;
    markDirty(s);
}

// The centre is a fraction of the size: with (0, 0), x and y name the top left corner.
void LCDSprite_setCenter(LCDSprite* s, float x, float y)
{
    SPRITE_CHECK("LCDSprite_setCenter")
    if (x == s->centerX && y == s->centerY) return;
    s->centerX = x;
    s->centerY = y;
    markDirty(s);
}

void LCDSprite_getCenter(LCDSprite* s, float* x, float* y)
{
    SPRITE_CHECK("LCDSprite_getCenter")
    if (x != nullptr) *x = s->centerX;
    if (y != nullptr) *y = s->centerY;
}

void LCDSprite_setSize(LCDSprite* s, int width, int height)
{
    SPRITE_CHECK("LCDSprite_setSize")
    float w = static_cast<float>(width), h = static_cast<float>(height);
    if (w == s->width && h == s->height) return;
    s->width = w;
    s->height = h;
    markDirty(s);
}

// Inverse of LCDSprite_getBounds: left 10, width 20 and centre 0.5 store x = 20. The position uses
// the untruncated size while the stored size is cut to whole pixels, so a fractional width does
// not come back exactly.
void LCDSprite_setBounds(LCDSprite* s, QVRect bounds)
{
    SPRITE_CHECK("LCDSprite_setBounds")
    float x = bounds.x + s->centerX * bounds.width;
    float y = bounds.y + s->centerY * bounds.height;
    if (x != s->x || y != s->y) {
        s->x = x;
        s->y = y;
        markDirty(s);
    }
    float w = static_cast<float>(qv_truncToInt32(bounds.width));
    float h = static_cast<float>(qv_truncToInt32(bounds.height));
    if (w != s->width || h != s->height) {
        s->width = w;
        s->height = h;
        markDirty(s);
    }
}

QVRect LCDSprite_getBounds(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getBounds", (QVRect{0, 0, 0, 0}))
    return QVRect{s->x - s->centerX * s->width, s->y - s->centerY * s->height, s->width, s->height};
}

// A sprite outside a list has no drawing offset to go by and gets an empty rect.
LCDRect LCDSprite_getScreenBounds(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getScreenBounds", (LCDRect{0, 0, 0, 0}))
    if (s->displayList == nullptr) return LCDRect{0, 0, 0, 0};
    QVRect b = LCDSprite_getBounds(s);
    int32_t dx = 0, dy = 0;
    if (!(s->flags & kSpriteIgnoresDrawOffset)) {
        dx = s->displayList->offsetX;
        dy = s->displayList->offsetY;
    }
    int left = qv_truncToInt32(b.x), top = qv_truncToInt32(b.y);
    // Edge and size are truncated separately and then added with clamping, so huge values cannot
    // wrap. An x of -0.5 with width 10.9 and offset 5 gives 5 to 15.
    return LCDRect{qv_addClamped(left, dx), qv_addClamped(qv_addClamped(left, qv_truncToInt32(b.width)), dx), qv_addClamped(top, dy),
                   qv_addClamped(qv_addClamped(top, qv_truncToInt32(b.height)), dy)};
}

// Hiding also marks dirty, so the area the sprite covered is repainted.
void LCDSprite_setVisible(LCDSprite* s, int flag)
{
    SPRITE_CHECK("LCDSprite_setVisible")
    if (!flagChanges(s, kSpriteVisible, flag)) return;
    setFlag(s, kSpriteVisible, flag);
    markDirty(s);
}

void LCDSprite_setOpaque(LCDSprite* s, int flag)
{
    SPRITE_CHECK("LCDSprite_setOpaque")
    if (!flagChanges(s, kSpriteOpaque, flag)) return;
    setFlag(s, kSpriteOpaque, flag);
    markDirty(s);
}

int LCDSprite_isOpaque(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_isOpaque", 1)
    return (s->flags & kSpriteOpaque) != 0;
}

// With owned set, the sprite frees the stencil when it is replaced or at LCDSprite_deinit. Passing
// the current stencil with owned 0 gives up ownership without freeing it.
void LCDSprite_setStencil(LCDSprite* s, LCDBitmap* stencil, int owned)
{
    SPRITE_CHECK("LCDSprite_setStencil")
    // Setting the stencil the sprite already owns must not free it.
    if ((s->flags & kSpriteOwnsStencil) && s->stencil != nullptr && s->stencil != stencil) freeLCDBitmap(s->stencil);
    s->stencil = stencil;
    setFlag(s, kSpriteOwnsStencil, owned && stencil != nullptr);
    if (qvxversion > 30099) {
        // The kind is tested before content.bitmap is read. A stencil may hide pixels, so a sprite
        // with one is not opaque.
        bool opaque = stencil == nullptr && LCDSprite_contentKind(s) == kSpriteContentBitmap &&
                      bitmapIsOpaque(s->content.bitmap);
        setFlag(s, kSpriteOpaque, opaque);
    }
    markDirty(s);
}

void LCDSprite_setClipRect(LCDSprite* s, LCDRect rect)
{
    SPRITE_CHECK("LCDSprite_setClipRect")
    s->clipRect = rect;
    s->flags |= kSpriteHasClipRect;
    markDirty(s);
}

// Drops the flag and leaves the stored rect as it is.
void LCDSprite_clearClipRect(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_clearClipRect")
    s->flags &= static_cast<uint16_t>(~kSpriteHasClipRect);
    markDirty(s);
}

// Takes effect when screen bounds are next computed; it does not mark the sprite dirty.
void LCDSprite_setIgnoresDrawOffset(LCDSprite* s, int flag)
{
    SPRITE_CHECK("LCDSprite_setIgnoresDrawOffset")
    setFlag(s, kSpriteIgnoresDrawOffset, flag);
}

void LCDSprite_markDirty(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_markDirty")
    markDirty(s);
}

// r is relative to the top left of the sprite's bounds. The sprite's own dirty flag stays as it
// was.
void LCDSprite_markDirtyRect(LCDSprite* s, QVRect r)
{
    SPRITE_CHECK("LCDSprite_markDirtyRect")
    if (s->displayList == nullptr) return;
    QVRect b = LCDSprite_getBounds(s);
    // Dirty rects are screen rects: the list's drawing offset applies here
    // as it does to the sprite's own screen bounds.
    int32_t dx = 0, dy = 0;
    if (!(s->flags & kSpriteIgnoresDrawOffset)) {
        dx = s->displayList->offsetX;
        dy = s->displayList->offsetY;
    }
    // For r.x = 4, bounds at 30.5 and an offset of -10, left is 4 + 30 - 10 = 24.
    int32_t left = qv_addClamped(qv_addClamped(qv_truncToInt32(r.x), qv_truncToInt32(b.x)), dx);
    int32_t top = qv_addClamped(qv_addClamped(qv_truncToInt32(r.y), qv_truncToInt32(b.y)), dy);
    LCDDisplayList_addDirtyRect(s->displayList, LCDRect{left, qv_addClamped(left, qv_truncToInt32(r.width)), top,
                                                        qv_addClamped(top, qv_truncToInt32(r.height))});
}

void LCDSprite_setUpdatesEnabled(LCDSprite* s, int flag)
{
    SPRITE_CHECK("LCDSprite_setUpdatesEnabled")
    if (!flagChanges(s, kSpriteUpdatesEnabled, flag)) return;
    setFlag(s, kSpriteUpdatesEnabled, flag);
    s->flags |= kSpriteDirty;
}

void LCDSprite_setCollisionsEnabled(LCDSprite* s, int flag)
{
    SPRITE_CHECK("LCDSprite_setCollisionsEnabled")
    setFlag(s, kSpriteCollisionsEnabled, flag);
}

void LCDSprite_setUpdateFunction(LCDSprite* s, LCDSpriteUpdateFunction function)
{
    SPRITE_CHECK("LCDSprite_setUpdateFunction")
    s->update = function;
}

void LCDSprite_setCollisionFilterFunction(LCDSprite* s, LCDSpriteCollisionFilter function)
{
    SPRITE_CHECK("LCDSprite_setCollisionFilterFunction")
    s->collisionResponse = function;
}

void LCDSprite_setTag(LCDSprite* s, uint8_t tag)
{
    SPRITE_CHECK("LCDSprite_setTag")
    s->tag = tag;
}

uint8_t LCDSprite_getTag(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getTag", 0)
    return s->tag;
}

void LCDSprite_setGroupMembershipMask(LCDSprite* s, uint32_t mask)
{
    SPRITE_CHECK("LCDSprite_setGroupMembershipMask")
    s->groupMask = mask;
}

uint32_t LCDSprite_getGroupMask(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getGroupMask", 0)
    return s->groupMask;
}

void LCDSprite_setCollisionMask(LCDSprite* s, uint32_t mask)
{
    SPRITE_CHECK("LCDSprite_setCollisionMask")
    s->collidesWithMask = mask;
}

uint32_t LCDSprite_getCollisionMask(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getCollisionMask", 0)
    return s->collidesWithMask;
}

// The rect is relative to the top left of the bounds, as LCDSprite_getScreenCollideRect shows by
// adding them.
void LCDSprite_setCollideRect(LCDSprite* s, QVRect rect)
{
    SPRITE_CHECK("LCDSprite_setCollideRect")
    s->collideRect = rect;
}

void LCDSprite_clearCollideRect(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_clearCollideRect")
    s->collideRect = QVRect{0, 0, 0, 0};
}

QVRect LCDSprite_getCollideRect(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getCollideRect", (QVRect{0, 0, 0, 0}))
    return s->collideRect;
}

// Unlike LCDSprite_getScreenBounds, this leaves out the list's drawing offset and works for
// unlisted sprites.
QVRect LCDSprite_getScreenCollideRect(LCDSprite* s)
{
    SPRITE_CHECK("LCDSprite_getScreenCollideRect", (QVRect{0, 0, 0, 0}))
    QVRect b = LCDSprite_getBounds(s);
    return QVRect{s->collideRect.x + b.x, s->collideRect.y + b.y, s->collideRect.width, s->collideRect.height};
}

void LCDSprite_draw(LCDSprite* s, LCDFrameBuffer* frame, LCDRect rect)
{
    SPRITE_CHECK("LCDSprite_draw")
    if (frame == nullptr) {
        qv_nullCheckFailed("LCDSprite_draw", "frame");
        return;
    }
    if (!(s->flags & kSpriteVisible)) {
        // Nothing is on screen any more, so a later change has no old area to report.
        s->lastDrawnRect = LCDRect{0, 0, 0, 0};
        s->flags &= static_cast<uint16_t>(~kSpriteDirty);
        return;
    }
    {
        // The inner block ends before the bookkeeping, which puts the context's stencil back
        // first.
        StencilSwap swap(frame, s->stencil);
        switch (LCDSprite_contentKind(s)) {
        case kSpriteContentBitmap:
            if (s->content.bitmap != nullptr) {
                // Drawn at (0, 0): the sprite's position is not applied here, so the caller has to
                // set up the frame's drawing offset.
                LCD_drawBitmap(frame, s->content.bitmap, 0, 0, static_cast<LCDDrawMode>(s->param.image.mode),
                               static_cast<LCDFlip>(s->param.image.flip), 0);
                // Drawing consumes the change mark. Sprites sharing the bitmap share the mark too,
                // so the first one drawn clears it.
                s->content.bitmap->flags &= static_cast<uint16_t>(~kBitmapChanged);
            }
            break;
        case kSpriteContentTilemap:
            if (s->content.tilemap != nullptr)
                LCD_drawTilemap(frame, s->content.tilemap, 0, 0, static_cast<LCDDrawMode>(s->param.image.mode));
            break;
        case kSpriteContentDrawFunction:
            if (s->content.draw != nullptr) s->content.draw(s, frame, rect);
            break;
        default:
            break;
        }
    }
    // A dirty sprite starts over from rect. Otherwise it may be drawn piece by piece, and the
    // pieces are joined: {0, 20, 0, 20} and {20, 40, 0, 20} become {0, 40, 0, 20}.
    if ((s->flags & kSpriteDirty) || LCDRect_isEmpty(s->lastDrawnRect))
        s->lastDrawnRect = rect;
    else
        s->lastDrawnRect = unionRect(s->lastDrawnRect, rect);
    // Cleared after the test above has used it. A draw function that marks its own sprite dirty
    // therefore loses that flag here.
    s->flags &= static_cast<uint16_t>(~kSpriteDirty);
}

} // extern "C"
