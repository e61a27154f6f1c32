/*
 * Lets callers draw shapes and bitmaps through a frame's state instead of passing that state to
 * each bitmap primitive. A call first checks its pointers; a null one is reported through
 * qv_nullCheckFailed and nothing is drawn. Positions then go through atX and atY, and the
 * primitive gets the frame's bitmap, stencil and clip rect. The rect it returns goes to
 * LCD_addUpdateRect, so marking follows drawing; LCD_clear marks its clip rect instead. No state
 * is kept here between calls: it all lives in the frame.
 */
#include "gfx/lcd.h"

#include <string.h>

#include "base/mem.h"
#include "base/saturate.h"
#include "gfx/blit.h"
#include "gfx/rotate.h"
#include "platform/platform.h"

namespace {

// Positions plus the drawing offset, saturated to the int32 range instead
// of wrapping: a game may pass any int and set any offset.
int32_t moved(int32_t v, int32_t offset) { return qv_addClamped(v, offset); }

// Only positions go through atX and atY. Widths, heights, radii and line widths are passed on as
// given, since moving a shape must not resize it: with offsetX 10, x 5 becomes 15 while a width of
// 20 stays 20.
int32_t atX(const LCDFrameBuffer* f, int32_t x) { return moved(x, f->drawState.offsetX); }
int32_t atY(const LCDFrameBuffer* f, int32_t y) { return moved(y, f->drawState.offsetY); }

LCDBitmap* stencilOf(const LCDFrameBuffer* f) { return f->drawState.stencil; }
LCDRect clipOf(const LCDFrameBuffer* f) { return f->drawState.clipRect; }

} // namespace

extern "C" {

// Chooses between a plain clear and a clipped fill by whether the clip rect covers the whole
// bitmap.
void LCD_clear(LCDFrameBuffer* frame, LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_clear", "frame");
        return;
    }
    LCDBitmap* b = frame->bitmap;
    // One copy serves the test, the fill and the mark, so all three agree on the area.
    LCDRect clip = clipOf(frame);
    // A clip rect reaching past the bitmap still counts as covering it. For a bitmap 100 wide,
    // left -5 and right 120 pass the test, while right 99 fails it, because column 99 must then
    // stay untouched.
    if (clip.left <= 0 && clip.top <= 0 && clip.right >= b->width && clip.bottom >= b->height) {
        LCDBitmap_clear(b, color);
        // Sets the low bit and leaves the other bits of the field as they were.
        frame->allRowsUpdated |= 1;
    } else {
        // The rect spans the whole bitmap and the clip rect does the cutting. The stencil argument
        // is null, so a stencil set in the frame has no effect here either.
        LCDBitmap_fillRect(b, nullptr, 0, 0, b->width, b->height, color, clip);
    }
    LCD_addUpdateRect(frame, clip);
}

void LCD_setPixel(LCDFrameBuffer* frame, int x, int y, LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setPixel", "frame");
        return;
    }
    // The inner call is evaluated first, so the mark is made from the rect of a pixel already
    // handled.
    LCD_addUpdateRect(frame, LCDBitmap_setPixel(frame->bitmap, stencilOf(frame), atX(frame, x), atY(frame, y), color,
                                                clipOf(frame)));
}

// Differs from LCD_fillRect only in passing x and y unshifted; the frame's stencil and clip rect
// still apply.
void LCD_fillScreenRect(LCDFrameBuffer* frame, int x, int y, int width, int height, LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_fillScreenRect", "frame");
        return;
    }
    LCD_addUpdateRect(frame, LCDBitmap_fillRect(frame->bitmap, stencilOf(frame), x, y, width, height, color,
                                                clipOf(frame)));
}

void LCD_fillRect(LCDFrameBuffer* frame, int x, int y, int width, int height, LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_fillRect", "frame");
        return;
    }
    LCD_addUpdateRect(frame, LCDBitmap_fillRect(frame->bitmap, stencilOf(frame), atX(frame, x), atY(frame, y), width,
                                                height, color, clipOf(frame)));
}

void LCD_drawRect(LCDFrameBuffer* frame, int x, int y, int width, int height, LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawRect", "frame");
        return;
    }
    LCD_addUpdateRect(frame, LCDBitmap_drawRect(frame->bitmap, stencilOf(frame), atX(frame, x), atY(frame, y), width,
                                                height, color, clipOf(frame)));
}

void LCD_drawEllipseInRect(LCDFrameBuffer* frame, int x, int y, int width, int height, int lineWidth,
                           float startAngle, float endAngle, LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawEllipseInRect", "frame");
        return;
    }
    // The primitive takes lineWidth after the two angles, this call takes it before them. A mix-up
    // would still compile, because int and float convert into each other silently.
    LCD_addUpdateRect(frame, LCDBitmap_drawEllipseInRect(frame->bitmap, stencilOf(frame), atX(frame, x), atY(frame, y),
                                                         width, height, startAngle, endAngle, lineWidth, color,
                                                         clipOf(frame)));
}

void LCD_fillEllipseInRect(LCDFrameBuffer* frame, int x, int y, int width, int height, float startAngle,
                           float endAngle, LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_fillEllipseInRect", "frame");
        return;
    }
    LCD_addUpdateRect(frame, LCDBitmap_fillEllipseInRect(frame->bitmap, stencilOf(frame), atX(frame, x), atY(frame, y),
                                                         width, height, startAngle, endAngle, color, clipOf(frame)));
}

void LCD_drawRoundRect(LCDFrameBuffer* frame, int x, int y, int width, int height, int radius, int lineWidth,
                       LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawRoundRect", "frame");
        return;
    }
    // radius and lineWidth are both int, so the compiler cannot tell them apart; keep this order.
    LCD_addUpdateRect(frame, LCDBitmap_drawRoundRect(frame->bitmap, stencilOf(frame), atX(frame, x), atY(frame, y),
                                                     width, height, radius, lineWidth, color, clipOf(frame)));
}

void LCD_fillRoundRect(LCDFrameBuffer* frame, int x, int y, int width, int height, int radius, LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_fillRoundRect", "frame");
        return;
    }
    LCD_addUpdateRect(frame, LCDBitmap_fillRoundRect(frame->bitmap, stencilOf(frame), atX(frame, x), atY(frame, y),
                                                     width, height, radius, color, clipOf(frame)));
}

void LCD_drawLine(LCDFrameBuffer* frame, int x1, int y1, int x2, int y2, int width, LCDColor color, LCDLineCap cap)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawLine", "frame");
        return;
    }
    LCDRect touched;
    // Width 2 already takes the wide line with its cap. The thin line is not given the cap, so cap
    // has no effect at width 1.
    if (width > 1)
        touched = LCDBitmap_drawWideLine(frame->bitmap, stencilOf(frame), atX(frame, x1), atY(frame, y1), atX(frame, x2),
                                         atY(frame, y2), width, color, clipOf(frame), cap);
    else // the width (0 or 1) is the thin line's run extension
        touched = LCDBitmap_drawLine(frame->bitmap, stencilOf(frame), atX(frame, x1), atY(frame, y1), atX(frame, x2),
                                     atY(frame, y2), color, clipOf(frame), width);
    LCD_addUpdateRect(frame, touched);
}

void LCD_fillTriangle(LCDFrameBuffer* frame, int x1, int y1, int x2, int y2, int x3, int y3, LCDColor color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_fillTriangle", "frame");
        return;
    }
    // Each corner is shifted and clamped on its own. A corner beyond the int32 range stops at the
    // limit, which bends the triangle there but never throws the corner to the opposite side.
    LCD_addUpdateRect(frame, LCDBitmap_fillTriangle(frame->bitmap, stencilOf(frame), atX(frame, x1), atY(frame, y1),
                                                    atX(frame, x2), atY(frame, y2), atX(frame, x3), atY(frame, y3), color,
                                                    clipOf(frame)));
}

// Draws straight from the caller's points when there is no offset, otherwise from a shifted copy
// on the stack or the heap.
void LCD_fillPolygon(LCDFrameBuffer* frame, int count, const int32_t* points, LCDColor color, LCDFillRule rule)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_fillPolygon", "frame");
        return;
    }
    // Tested before count, so null points are reported even when count is 0. The report calls the
    // argument coords.
    if (points == nullptr) {
        qv_nullCheckFailed("LCD_fillPolygon", "coords");
        return;
    }
    // Nothing to draw or mark. This also keeps a negative count from becoming a huge size_t below.
    if (count <= 0) return;
    // With both offsets 0 the shifted values would equal the originals, so the copy is saved.
    if (frame->drawState.offsetX == 0 && frame->drawState.offsetY == 0) {
        LCD_addUpdateRect(frame, LCDBitmap_fillPolygon(frame->bitmap, stencilOf(frame), count, points, color, rule,
                                                       clipOf(frame)));
        return;
    }
    // With an offset the primitive gets an offset copy of the points, so the
    // caller's array is never written (and the sums cannot wrap).
    enum { kStackPoints = 32 };
    int32_t local[2 * kStackPoints];
    size_t values = 2 * static_cast<size_t>(count);
    // 32 points fit in the 64 values of local; 33 points need 66 values, so 264 bytes come from
    // qv_malloc.
    int32_t* shifted = count <= kStackPoints ? local : static_cast<int32_t*>(qv_malloc(values * sizeof(int32_t)));
    // Only the heap path can give null. The polygon is then skipped and nothing is marked.
    if (shifted == nullptr) return;
    // Steps by pairs, since even indices hold x and odd ones y, each with its own offset.
    for (size_t i = 0; i < values; i += 2) {
        shifted[i] = atX(frame, points[i]);
        shifted[i + 1] = atY(frame, points[i + 1]);
    }
    LCDRect touched = LCDBitmap_fillPolygon(frame->bitmap, stencilOf(frame), count, shifted, color, rule, clipOf(frame));
    // Freed only after the primitive has read the points, and only when it came from the heap;
    // local must not reach qv_free.
    if (shifted != local) qv_free(shifted);
    LCD_addUpdateRect(frame, touched);
}

// Hands back the result of LCD_addUpdateRect, or an all-zero rect when frame or bitmap is null.
LCDRect LCD_drawBitmap(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, LCDFlip flip,
                       int ignoreOffset)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawBitmap", "frame");
        return LCDRect{0, 0, 0, 0};
    }
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCD_drawBitmap", "bitmap");
        return LCDRect{0, 0, 0, 0};
    }
    // Shifts the parameters in place so that one draw call serves both cases: with offsetX 10, x 5
    // draws at 15, or at 5 with ignoreOffset set.
    if (!ignoreOffset) {
        x = atX(frame, x);
        y = atY(frame, y);
    }
    return LCD_addUpdateRect(frame, LCDBitmap_drawBitmap(frame->bitmap, stencilOf(frame), bitmap, x, y, mode, flip,
                                                         clipOf(frame)));
}

void LCD_drawBitmapTiled(LCDFrameBuffer* frame, LCDBitmap* bitmap, LCDRect rect, LCDDrawMode mode, LCDFlip flip)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawBitmapTiled", "frame");
        return;
    }
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCD_drawBitmapTiled", "bitmap");
        return;
    }
    // LCDRect lists left, right, top, bottom. Each edge is clamped on its own, so a rect at the
    // end of the range shrinks instead of wrapping: 2147483600 to 2147483640 with offset 20
    // becomes 2147483620 to 2147483647.
    LCDRect at{atX(frame, rect.left), atX(frame, rect.right), atY(frame, rect.top), atY(frame, rect.bottom)};
    LCD_addUpdateRect(frame, LCDBitmap_drawBitmapTiled(frame->bitmap, stencilOf(frame), bitmap, at, mode, flip,
                                                       clipOf(frame)));
}

void LCD_drawBitmapRotatedLeft(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, int flipped, LCDDrawMode mode)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawBitmapRotatedLeft", "frame");
        return;
    }
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCD_drawBitmapRotatedLeft", "bitmap");
        return;
    }
    // The primitive takes mode before flipped, the reverse of this call's parameter order.
    LCD_addUpdateRect(frame, LCDBitmap_drawRotatedLeft(frame->bitmap, stencilOf(frame), bitmap, atX(frame, x),
                                                       atY(frame, y), mode, flipped, clipOf(frame)));
}

void LCD_drawBitmapRotatedRight(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, int flipped, LCDDrawMode mode)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawBitmapRotatedRight", "frame");
        return;
    }
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCD_drawBitmapRotatedRight", "bitmap");
        return;
    }
    LCD_addUpdateRect(frame, LCDBitmap_drawRotatedRight(frame->bitmap, stencilOf(frame), bitmap, atX(frame, x),
                                                        atY(frame, y), mode, flipped, clipOf(frame)));
}

} // extern "C"
