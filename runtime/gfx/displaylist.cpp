/*
 * Keeps a frame up to date by repainting the rects that changed. Changes arrive in two ways: some
 * calls record an area at once through LCDDisplayList_addDirtyRect, others just flag a sprite or
 * the list, and LCDDisplayList_draw turns those flags into rects when the frame is drawn. Each
 * rect, cut to the clip rect, then goes to LCDDisplayList_drawScreenRect, which paints sprites
 * from bottom to top. The helpers share one rule: an empty rect is stored as the all-zero rect,
 * which also marks a free slot in dirtyRects. kDisplayListDrawing keeps that array still while it
 * is being walked.
 */
#include "gfx/displaylist.h"

#include <string.h>

#include "base/mem.h"
#include "base/saturate.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "gfx/tilemap.h"
#include "platform/platform.h"

namespace {

// Stands for "no area". LCDDisplayList_addDirtyRect drops it because its left equals its right,
// and occlude can never trim a non-empty rect with it.
constexpr LCDRect kNoRect{0, 0, 0, 0};
constexpr int kDirtyGrowth = 8;

bool isZero(const LCDRect& r) { return r.left == 0 && r.right == 0 && r.top == 0 && r.bottom == 0; }

bool equalRects(const LCDRect& a, const LCDRect& b)
{
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}

// Intersection; an empty result is the all-zero rect.
LCDRect intersect(LCDRect a, LCDRect b)
{
    // The fields run left, right, top, bottom, so both horizontal edges come before the vertical
    // ones in every braced rect here.
    LCDRect r{a.left > b.left ? a.left : b.left, a.right < b.right ? a.right : b.right,
              a.top > b.top ? a.top : b.top, a.bottom < b.bottom ? a.bottom : b.bottom};
    // Disjoint inputs would give reversed edges, and LCDDisplayList_addDirtyRect swaps reversed
    // edges into a real area, so they must become kNoRect here.
    return LCDRect_isEmpty(r) ? kNoRect : r;
}

bool contains(const LCDRect& outer, const LCDRect& inner)
{
    return outer.left <= inner.left && outer.right >= inner.right && outer.top <= inner.top &&
           outer.bottom >= inner.bottom;
}

bool isVisible(const LCDSprite* s) { return (s->flags & kSpriteVisible) != 0; }

// The sprite's rect on the screen before its clip rect applies.
LCDRect unclippedRect(const LCDSprite* s, int32_t offsetX, int32_t offsetY)
{
    // centerX and centerY are fractions of the size. With x 10, centerX 0.5 and width 5 the left
    // edge is 7.5, which truncates to 7; the width is truncated separately, so the right edge is
    // 12.
    float bx = s->x - s->centerX * s->width;
    float by = s->y - s->centerY * s->height;
    int32_t left = qv_truncToInt32(bx), top = qv_truncToInt32(by);
    LCDRect r{left, qv_addClamped(left, qv_truncToInt32(s->width)), top, qv_addClamped(top, qv_truncToInt32(s->height))};
    if (!(s->flags & kSpriteIgnoresDrawOffset)) {
        r.left = qv_addClamped(r.left, offsetX);
        r.right = qv_addClamped(r.right, offsetX);
        r.top = qv_addClamped(r.top, offsetY);
        r.bottom = qv_addClamped(r.bottom, offsetY);
    }
    return r;
}

// The sprite's integer rect: its bounds truncated, moved by the drawing
// offset, limited by its clip rect.
LCDRect spriteRect(const LCDSprite* s, int32_t offsetX, int32_t offsetY)
{
    LCDRect r = unclippedRect(s, offsetX, offsetY);
    if (s->flags & kSpriteHasClipRect) return intersect(r, s->clipRect);
    return r;
}

// D reduced by what the sprites above s hide of it.
LCDRect occlude(const LCDDisplayList* list, const LCDSprite* s, LCDRect d)
{
    // The result stays a single rect, so d only shrinks when what is left is still a rect. The
    // walk stops early once nothing is left of it.
    for (const LCDSprite* t = s->above; t != nullptr && !LCDRect_isEmpty(d); t = t->above) {
        if (!isVisible(t)) continue;
        if (LCDSprite_contentKind(t) == kSpriteContentTilemap) {
            if (t->content.tilemap == nullptr) continue;
            LCDRect b = unclippedRect(t, list->offsetX, list->offsetY);
            d = LCDTileMap_occludeRect(t->content.tilemap, b.left, b.top, d);
            continue;
        }
        if (!(t->flags & kSpriteOpaque)) continue;
        // This is where t was last drawn, not where it is going. If t is dirty as well,
        // LCDDisplayList_draw adds this old rect on t's own behalf, so the part trimmed from d is
        // still repainted.
        const LCDRect& o = t->lastDrawnRect;
        // An occluder must span the full width of d, or in the other branch its full height. For d
        // 0..100 across and 0..50 down, one covering 0..100 by 0..20 moves d.top to 20; one
        // covering 0..60 by 0..20 changes nothing.
        if (o.left <= d.left && o.right >= d.right) {
            if (o.top <= d.top && o.bottom >= d.bottom)
                d = kNoRect;
            else if (o.top <= d.top && d.top < o.bottom && o.bottom < d.bottom)
                d.top = o.bottom;
            else if (d.top < o.top && o.top < d.bottom && d.bottom <= o.bottom)
                d.bottom = o.top;
        } else if (o.top <= d.top && o.bottom >= d.bottom) {
            if (o.left <= d.left && d.left < o.right && o.right < d.right)
                d.left = o.right;
            else if (d.left < o.left && o.left < d.right && d.right <= o.right)
                d.right = o.left;
        }
    }
    return LCDRect_isEmpty(d) ? kNoRect : d;
}

bool mergesWith(const LCDRect& a, const LCDRect& b)
{
    // l, r, t and btm bound the common area, which is real only when both spans are positive.
    // Rects that merely touch merge only if they share a whole side, as then the union adds no
    // extra pixels; touching at a corner is not enough.
    int32_t l = a.left > b.left ? a.left : b.left, r = a.right < b.right ? a.right : b.right;
    int32_t t = a.top > b.top ? a.top : b.top, btm = a.bottom < b.bottom ? a.bottom : b.bottom;
    if (l < r && t < btm) return true;
    if (a.left == b.left && a.right == b.right && (a.bottom == b.top || b.bottom == a.top)) return true;
    if (a.top == b.top && a.bottom == b.bottom && (a.right == b.left || b.right == a.left)) return true;
    return false;
}

LCDRect boundingBox(const LCDRect& a, const LCDRect& b)
{
    // For overlapping rects the box can include pixels of neither, which costs some extra painting
    // but never loses a dirty pixel.
    return LCDRect{a.left < b.left ? a.left : b.left, a.right > b.right ? a.right : b.right,
                   a.top < b.top ? a.top : b.top, a.bottom > b.bottom ? a.bottom : b.bottom};
}

// Links s into the list by z-index: above every sprite of lower or equal
// z-index, or at the bottom.
void linkByZ(LCDDisplayList* list, LCDSprite* s)
{
    // The search goes down from the top and stops at the first sprite not above s in z. With z
    // values 0, 5, 5, 9, a new 5 lands between the second 5 and the 9, so it draws over its
    // equals.
    LCDSprite* t = list->top;
    while (t != nullptr && t->zIndex > s->zIndex) t = t->below;
    if (t != nullptr) {
        s->below = t;
        s->above = t->above;
        if (t->above != nullptr)
            t->above->below = s;
        else
            list->top = s;
        t->above = s;
    } else {
        // Reached when every sprite has a higher z-index or the list is empty; in the empty case s
        // becomes both bottom and top.
        s->below = nullptr;
        s->above = list->bottom;
        if (list->bottom != nullptr)
            list->bottom->below = s;
        else
            list->top = s;
        list->bottom = s;
    }
}

void unlink(LCDDisplayList* list, LCDSprite* s)
{
    // A missing neighbour moves the list's end only if s really is that end, so a sprite without
    // links leaves the list as it was.
    if (s->below != nullptr)
        s->below->above = s->above;
    else if (list->bottom == s)
        list->bottom = s->above;
    if (s->above != nullptr)
        s->above->below = s->below;
    else if (list->top == s)
        list->top = s->below;
    // linkByZ and deleteLCDDisplayList aside, this is what keeps a removed sprite from leading
    // into a list it has left.
    s->below = nullptr;
    s->above = nullptr;
}

// Adds the rects of the changed cells of a tile-map sprite that is not
// dirty itself, one rect per run of changed cells in a row.
void collectTileChanges(LCDDisplayList* list, LCDSprite* s, LCDRect clip)
{
    LCDTileMap* map = s->content.tilemap;
    // A zero tile size must stop here, because both sizes are divisors below.
    if (map == nullptr || !map->changed || map->tileWidth == 0 || map->tileHeight == 0) return;
    LCDRect sb = unclippedRect(s, list->offsetX, list->offsetY);
    LCDRect v = intersect(sb, clip);
    if (s->flags & kSpriteHasClipRect) v = intersect(v, s->clipRect);
    if (LCDRect_isEmpty(v)) return;
    int64_t tw = map->tileWidth, th = map->tileHeight;
    // v lies inside sb, so the differences are not negative and division rounds down for the first
    // cell and up for the end. With 16-pixel rows, sb.top 10 and v from 30 to 60, r0 is 1 and r1
    // is 4, so rows 1 to 3 are examined. The 64-bit casts keep the subtraction from overflowing.
    int64_t r0 = (static_cast<int64_t>(v.top) - sb.top) / th;
    int64_t r1 = (static_cast<int64_t>(v.bottom) - sb.top + th - 1) / th;
    int64_t c0 = (static_cast<int64_t>(v.left) - sb.left) / tw;
    int64_t c1 = (static_cast<int64_t>(v.right) - sb.left + tw - 1) / tw;
    // The sprite may be larger than its map, so the range stops at the map's last row and column.
    if (r1 > map->rows) r1 = map->rows;
    if (c1 > map->columns) c1 = map->columns;
    for (int64_t row = r0; row < r1; ++row) {
        int64_t col = c0;
        while (col < c1) {
            if (!LCDTileMap_cellChanged(map, static_cast<int>(col), static_cast<int>(row))) {
                ++col;
                continue;
            }
            int64_t first = col;
            while (col < c1 && LCDTileMap_cellChanged(map, static_cast<int>(col), static_cast<int>(row))) ++col;
            int32_t left = qv_addClamped(sb.left, first * tw);
            int32_t top = qv_addClamped(sb.top, row * th);
            // The rect covers whole cells and may reach past the clip rect; LCDDisplayList_draw
            // cuts it down before painting.
            LCDRect r{left, qv_addClamped(left, (col - first) * tw), top, qv_addClamped(top, th)};
            LCDDisplayList_addDirtyRect(list, occlude(list, s, r));
        }
    }
}

// Puts the context's and the list's drawing offsets back after one sprite
// drew, also when its draw function raised a Lua error.
struct OffsetRestore {
    LCDFrameBuffer* frame;
    LCDDisplayList* list;
    int32_t fx, fy, lx, ly;
    // Captures all four offsets on construction, so it has to be created before the sprite's own
    // offsets are written.
    OffsetRestore(LCDFrameBuffer* f, LCDDisplayList* l)
        : frame(f), list(l), fx(f->drawState.offsetX), fy(f->drawState.offsetY), lx(l->offsetX), ly(l->offsetY)
    {
    }
    // Puts back the saved values instead of undoing a shift, so offset changes made inside the
    // draw function are dropped too.
    ~OffsetRestore()
    {
        frame->drawState.offsetX = fx;
        frame->drawState.offsetY = fy;
        list->offsetX = lx;
        list->offsetY = ly;
    }
};

// Ends the drawing phase if a sprite's draw function raised an error: the
// clip rect comes back, dirty rects are accepted again and the next draw
// redraws every sprite.
struct DrawPhaseGuard {
    LCDDisplayList* list;
    LCDFrameBuffer* frame;
    LCDRect clip;
    // Set once every rect is drawn; from then on LCDDisplayList_draw does the cleanup and the
    // destructor does nothing.
    bool done = false;
    ~DrawPhaseGuard()
    {
        if (done) return;
        LCD_setClipRect(frame, clip);
        // If the drawing flag stayed set, LCDDisplayList_addDirtyRect would discard every later
        // change. The collected rects are dropped because the redraw-all flag makes the next draw
        // collect them anew.
        list->flags = static_cast<uint8_t>((list->flags & ~kDisplayListDrawing) | kDisplayListRedrawAll);
        list->dirtyCount = 0;
    }
};

} // namespace

extern "C" {

LCDDisplayList* newLCDDisplayList(void)
{
    // A zeroed record is already a valid empty list: no sprites, no flags, and no dirtyRects array
    // until the first rect needs one.
    return static_cast<LCDDisplayList*>(qv_calloc(1, sizeof(LCDDisplayList)));
}

void deleteLCDDisplayList(LCDDisplayList* list)
{
    if (list == nullptr) return;
    // Sprites still in the list would keep pointing at the freed record;
    // they are let go first (their records are the game's).
    for (LCDSprite* s = list->bottom; s != nullptr;) {
        // The upward link has to be read before it is cleared.
        LCDSprite* next = s->above;
        s->below = nullptr;
        s->above = nullptr;
        s->displayList = nullptr;
        s = next;
    }
    qv_free(list->dirtyRects);
    qv_free(list);
}

void LCDDisplayList_addSprite(LCDDisplayList* list, LCDSprite* sprite)
{
    if (sprite == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_addSprite", "s");
        return;
    }
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_addSprite", "list");
        return;
    }
    // A sprite belongs to at most one list; adding it again, here or to another list, has no
    // effect until it is removed.
    if (sprite->displayList != nullptr) return;
    linkByZ(list, sprite);
    ++list->spriteCount;
    // No rect is recorded yet. The next draw works one out from the sprite's position at that
    // time, so it may still be moved after being added.
    sprite->flags |= kSpriteDirty;
    sprite->displayList = list;
}

void LCDDisplayList_removeSprite(LCDDisplayList* list, LCDSprite* sprite)
{
    if (sprite == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_removeSprite", "s");
        return;
    }
    // A sprite that is in no list, or in another one, is left alone:
    // unlinking it here would break the other list's links.
    if (sprite->displayList == nullptr || sprite->displayList != list) return;
    // The area it was last drawn in must be recorded before lastDrawnRect is cleared, or its image
    // would remain on the screen.
    LCDDisplayList_addDirtyRect(list, sprite->lastDrawnRect);
    sprite->lastDrawnRect = kNoRect;
    unlink(list, sprite);
    --list->spriteCount;
    sprite->displayList = nullptr;
}

void LCDDisplayList_setSpriteZIndex(LCDDisplayList* list, LCDSprite* sprite, int z)
{
    (void)list;
    if (sprite == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_setSpriteZIndex", "s");
        return;
    }
    // Only 16 bits are kept, so 70000 becomes 4464. The comparison below uses the narrowed value.
    int16_t z16 = static_cast<int16_t>(z);
    if (z16 == sprite->zIndex) return;
    sprite->zIndex = z16;
    // The list the sprite is really in is used, not the argument; a sprite in no list just keeps
    // the new z-index for when it is added.
    LCDDisplayList* in = sprite->displayList;
    if (in == nullptr) return;
    LCDDisplayList_addDirtyRect(in, sprite->lastDrawnRect);
    // linkByZ overwrites both links, so the sprite must be taken out first or its old neighbours
    // would still point at it.
    unlink(in, sprite);
    linkByZ(in, sprite);
    sprite->flags |= kSpriteDirty;
}

void LCDDisplayList_addDirtyRect(LCDDisplayList* list, LCDRect rect)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_addDirtyRect", "list");
        return;
    }
    // During a redraw the array must not change or move under the loop that walks it, and a list
    // that always redraws paints the whole clip rect anyway.
    if (list->flags & (kDisplayListDrawing | kDisplayListAlwaysRedraw)) return;
    if (rect.left == rect.right || rect.top == rect.bottom) return;
    if (rect.left > rect.right) {
        int32_t t = rect.left;
        rect.left = rect.right;
        rect.right = t;
    }
    if (rect.top > rect.bottom) {
        int32_t t = rect.top;
        rect.top = rect.bottom;
        rect.bottom = t;
    }
    LCDRect* e = list->dirtyRects;
    int n = list->dirtyCount;
    // An identical rect needs no merging, so the array stays untouched.
    for (int i = 0; i < n; ++i)
        if (equalRects(e[i], rect)) return;
    // Absorbs each entry that meets the rect and frees its slot. The grown rect may now meet
    // entries already passed, hence the restart; it ends because each restart uses up one entry.
    // With 0..10 and 20..30 stored at equal heights, adding 5..25 first gives 0..25, then 0..30.
    for (int i = 0; i < n; ++i) {
        if (isZero(e[i]) || !mergesWith(e[i], rect)) continue;
        rect = boundingBox(e[i], rect);
        e[i] = kNoRect;
        i = -1; // scan again from the first entry
    }
    // dirtyCount counts slots, free ones included, so merged-away entries are reused before the
    // array grows.
    for (int i = 0; i < n; ++i) {
        if (isZero(e[i])) {
            e[i] = rect;
            return;
        }
    }
    if (n == list->dirtyCapacity) {
        LCDRect* grown = static_cast<LCDRect*>(
            qv_realloc(list->dirtyRects, static_cast<size_t>(n + kDirtyGrowth) * sizeof(LCDRect)));
        if (grown == nullptr) {
            // No room for another entry: the first one grows to cover the
            // rect as well, so the area is still redrawn.
            if (n > 0) {
                // No slot was free, so e[0] is a real rect. It may now overlap other entries,
                // which only means some pixels are painted twice.
                e[0] = boundingBox(e[0], rect);
            } else {
                list->flags |= kDisplayListRedrawAll;
            }
            return;
        }
        list->dirtyRects = grown;
        list->dirtyCapacity = n + kDirtyGrowth;
    }
    list->dirtyRects[n] = rect;
    list->dirtyCount = n + 1;
}

void LCDDisplayList_setDrawingOffset(LCDDisplayList* list, int x, int y)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_setDrawingOffset", "list");
        return;
    }
    // Nothing is marked dirty here; LCDDisplayList_draw compares the offset with the last drawn
    // one, so moving it and back between two draws costs nothing.
    list->offsetX = x;
    list->offsetY = y;
}

void LCDDisplayList_setBackgroundColor(LCDDisplayList* list, int32_t color)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_setBackgroundColor", "list");
        return;
    }
    // Setting the same colour every frame must not force a full redraw each time.
    if (list->backgroundColor == color) return;
    list->backgroundColor = color;
    list->flags |= kDisplayListRedrawAll;
}

void LCDDisplayList_setNeedsRedraw(LCDDisplayList* list)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_setNeedsRedraw", "list");
        return;
    }
    list->flags |= kDisplayListRedrawAll;
}

void LCDDisplayList_setAlwaysRedraw(LCDDisplayList* list, int flag)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_setAlwaysRedraw", "list");
        return;
    }
    if (flag)
        list->flags |= kDisplayListAlwaysRedraw;
    else
        list->flags &= static_cast<uint8_t>(~kDisplayListAlwaysRedraw);
}

int LCDDisplayList_getAlwaysRedraw(LCDDisplayList* list)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_getAlwaysRedraw", "list");
        return 0;
    }
    return (list->flags & kDisplayListAlwaysRedraw) != 0;
}

void LCDDisplayList_setClipRectsInRange(LCDDisplayList* list, LCDRect rect, int firstZ, int lastZ)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_setClipRectsInRange", "list");
        return;
    }
    for (LCDSprite* s = list->bottom; s != nullptr; s = s->above) {
        // Both ends of the z range are included, and hidden sprites get the clip rect as well.
        if (s->zIndex < firstZ || s->zIndex > lastZ) continue;
        // A tighter clip rect uncovers part of the old image, so the old area is recorded; the
        // dirty flag brings in the new area at the next draw.
        LCDDisplayList_addDirtyRect(list, s->lastDrawnRect);
        s->clipRect = rect;
        s->flags |= kSpriteHasClipRect | kSpriteDirty;
    }
}

void LCDDisplayList_clearClipRectsInRange(LCDDisplayList* list, int firstZ, int lastZ)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_clearClipRectsInRange", "list");
        return;
    }
    for (LCDSprite* s = list->bottom; s != nullptr; s = s->above) {
        if (s->zIndex < firstZ || s->zIndex > lastZ || !(s->flags & kSpriteHasClipRect)) continue;
        // Held in 64 bits so that x + w and y + h cannot overflow for bounds near the 32-bit
        // limits.
        int64_t x = qv_truncToInt32(s->x - s->centerX * s->width), y = qv_truncToInt32(s->y - s->centerY * s->height);
        int64_t w = qv_truncToInt32(s->width), h = qv_truncToInt32(s->height);
        const LCDRect& c = s->clipRect;
        bool keeps = c.left <= x && x + w <= c.right && c.top <= y && y + h <= c.bottom;
        if (!keeps) LCDSprite_clearClipRect(s);
    }
}

void LCDDisplayList_drawScreenRect(LCDDisplayList* list, LCDFrameBuffer* frame, LCDRect rect)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_drawScreenRect", "list");
        return;
    }
    if (frame == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_drawScreenRect", "frame");
        return;
    }
    // Read once from the context, because both the context's and the list's offsets change while
    // each sprite draws.
    int32_t ox = frame->drawState.offsetX, oy = frame->drawState.offsetY;
    LCDSprite* cover = nullptr;
    // Looks from the top down for a sprite that hides everything beneath it in this rect, so that
    // nothing below it is painted. It must contain the whole rect after its own clip rect applies.
    for (LCDSprite* s = list->top; s != nullptr && cover == nullptr; s = s->below) {
        if (!isVisible(s)) continue;
        if (!contains(spriteRect(s, ox, oy), rect)) continue;
        if (LCDSprite_contentKind(s) == kSpriteContentTilemap) {
            if (s->content.tilemap == nullptr) continue;
            LCDRect at = unclippedRect(s, ox, oy);
            // The tile map is asked in its own coordinates, so the sprite's top-left is
            // subtracted. Widening before the negation matters, as the lowest 32-bit value has no
            // 32-bit negative.
            LCDRect local{qv_addClamped(rect.left, -static_cast<int64_t>(at.left)),
                          qv_addClamped(rect.right, -static_cast<int64_t>(at.left)),
                          qv_addClamped(rect.top, -static_cast<int64_t>(at.top)),
                          qv_addClamped(rect.bottom, -static_cast<int64_t>(at.top))};
            if (LCDTileMap_coversRect(s->content.tilemap, local)) cover = s;
        } else if (s->flags & kSpriteOpaque) {
            cover = s;
        }
    }
    // Neither this clip rect nor the per-sprite ones below are undone here; LCDDisplayList_draw
    // puts its own back after the last rect.
    LCD_setClipRect(frame, rect);
    LCDSprite* start = list->bottom;
    // With a clear background and no covering sprite nothing is filled, and the sprites draw over
    // the pixels already in the frame.
    if (cover == nullptr && list->backgroundColor != kColorClear) {
        LCD_fillScreenRect(frame, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                           static_cast<LCDColor>(static_cast<uint32_t>(list->backgroundColor)));
    } else if (cover != nullptr) {
        start = cover;
    }
    for (LCDSprite* s = start; s != nullptr; s = s->above) {
        if (!isVisible(s)) continue;
        LCDRect v = intersect(spriteRect(s, ox, oy), rect);
        if (LCDRect_isEmpty(v)) continue;
        LCD_setClipRect(frame, v);
        OffsetRestore restore(frame, list);
        // A draw function works with the plain drawing offset, while other content has the
        // sprite's top-left added and so draws from its own origin. With offset -10, x 50, centerX
        // 0.5 and width 20, dx is -10 + 40 = 30.
        int32_t dx = (s->flags & kSpriteIgnoresDrawOffset) ? 0 : ox;
        int32_t dy = (s->flags & kSpriteIgnoresDrawOffset) ? 0 : oy;
        if (LCDSprite_contentKind(s) != kSpriteContentDrawFunction) {
            dx = qv_addClamped(dx, qv_truncToInt32(s->x - s->centerX * s->width));
            dy = qv_addClamped(dy, qv_truncToInt32(s->y - s->centerY * s->height));
        }
        frame->drawState.offsetX = dx;
        frame->drawState.offsetY = dy;
        list->offsetX = dx;
        list->offsetY = dy;
        LCDSprite_draw(s, frame, v);
    }
}

void LCDDisplayList_draw(LCDDisplayList* list, LCDFrameBuffer* frame)
{
    if (list == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_draw", "list");
        return;
    }
    if (frame == nullptr) {
        qv_nullCheckFailed("LCDDisplayList_draw", "frame");
        return;
    }
    // Copied by value, because drawing changes the context's clip rect and this one is needed
    // again afterwards.
    const LCDRect clip = frame->drawState.clipRect;
    bool always = (list->flags & kDisplayListAlwaysRedraw) != 0;
    // If the first entry already holds the whole clip rect, collecting more could add nothing.
    // Only entry 0 is tested; a covering rect in another slot just means the collection runs as
    // usual.
    bool coveredAlready = list->dirtyCount > 0 && contains(list->dirtyRects[0], clip);
    if (!always && !coveredAlready) {
        bool moved = list->offsetX != list->lastOffsetX || list->offsetY != list->lastOffsetY;
        bool all = (list->flags & kDisplayListRedrawAll) != 0;
        for (LCDSprite* s = list->bottom; s != nullptr; s = s->above) {
            if (!isVisible(s)) continue;
            // A changed offset shifts every sprite that follows it, so those become dirty; sprites
            // that ignore the offset stay as they are.
            if (all || (moved && !(s->flags & kSpriteIgnoresDrawOffset))) s->flags |= kSpriteDirty;
            if (s->flags & kSpriteDirty) {
                // Both places are needed: the old one to erase the sprite, the new one to paint
                // it. Only the new one is reduced by what lies above.
                LCDDisplayList_addDirtyRect(list, intersect(s->lastDrawnRect, clip));
                LCDRect now = intersect(spriteRect(s, list->offsetX, list->offsetY), clip);
                LCDDisplayList_addDirtyRect(list, occlude(list, s, now));
            } else if (LCDSprite_contentKind(s) == kSpriteContentTilemap) {
                // A clean tile-map sprite repaints just its changed cells; a dirty one has its
                // whole rect recorded above instead.
                collectTileChanges(list, s, clip);
            }
        }
    }

    // Has to be set before the first sprite draws, since a draw function may call back into the
    // list and LCDDisplayList_addDirtyRect could reallocate the array being walked.
    list->flags |= kDisplayListDrawing;
    DrawPhaseGuard guard{list, frame, clip};
    if (always) {
        LCDDisplayList_drawScreenRect(list, frame, clip);
    } else {
        for (int i = 0; i < list->dirtyCount; ++i) {
            if (isZero(list->dirtyRects[i])) continue;
            // Entries recorded between draws were never cut to the clip rect, so it happens here.
            LCDRect r = intersect(list->dirtyRects[i], clip);
            if (!LCDRect_isEmpty(r)) LCDDisplayList_drawScreenRect(list, frame, r);
        }
    }
    guard.done = true;
    LCD_setClipRect(frame, clip);

    // Runs after all collecting and drawing, so two sprites sharing one map have both seen its
    // changed cells before the mask is cleared. Hidden sprites are included.
    for (LCDSprite* s = list->bottom; s != nullptr; s = s->above) {
        if (LCDSprite_contentKind(s) == kSpriteContentTilemap && s->content.tilemap != nullptr)
            LCDTileMap_clearUpdateMask(s->content.tilemap);
        if (s->flags & kSpriteDirty) {
            // A sprite still dirty at this point is left with no last drawn area, so it neither
            // erases nor hides anything until it has one again.
            s->lastDrawnRect = kNoRect;
            s->flags &= static_cast<uint16_t>(~kSpriteDirty);
        }
    }

    if (frame->spriteCollideRectsMap != nullptr) {
        LCDBitmap* map = frame->spriteCollideRectsMap;
        // Drawing into this bitmap is limited to its own size as well as to the clip rect.
        LCDRect mapClip = intersect(clip, LCDRect{0, map->width, 0, map->height});
        for (LCDSprite* s = list->bottom; s != nullptr; s = s->above) {
            // A collide rect with no width or height is skipped; visibility is not tested, so
            // hidden sprites show up in the map too.
            if (s->collideRect.width == 0.0f || s->collideRect.height == 0.0f) continue;
            QVRect r = LCDSprite_getScreenCollideRect(s);
            float dx = 0.0f, dy = 0.0f;
            if (!(s->flags & kSpriteIgnoresDrawOffset)) {
                dx = static_cast<float>(frame->drawState.offsetX);
                dy = static_cast<float>(frame->drawState.offsetY);
            }
            if (LCDRect_isEmpty(mapClip)) break;
            LCDBitmap_drawRect(map, nullptr, qv_truncToInt32(r.x + dx), qv_truncToInt32(r.y + dy), qv_truncToInt32(r.width),
                               qv_truncToInt32(r.height), kColorWhite, mapClip);
        }
    }

    // The array itself is kept for the next frame. Storing the offsets last makes the next draw
    // compare against what is now on the screen.
    list->dirtyCount = 0;
    list->flags &= static_cast<uint8_t>(~(kDisplayListDrawing | kDisplayListRedrawAll));
    list->lastOffsetX = list->offsetX;
    list->lastOffsetY = list->offsetY;
}

} // extern "C"
