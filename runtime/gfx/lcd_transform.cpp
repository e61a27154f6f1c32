/*
 * Draws rotated, scaled, sampled and blurred bitmaps at positions shifted by the frame's offset.
 * Each call starts with present, which must pass before the frame or bitmap is read, then draws
 * with the frame's stencil and clip rect and marks the returned rect. Blurring takes an extra
 * step: it works out the visible area, has a blurred copy made of just that part, draws the copy
 * and frees it.
 */
#include "gfx/lcd_transform.h"

#include "base/saturate.h"

#include "gfx/blit.h"
#include "platform/platform.h"

namespace {

// Adds in 64 bits and clamps, so a sum beyond int32 stops at the limit.
int32_t atX(const LCDFrameBuffer* f, int32_t x) { return qv_clampToInt32(int64_t{x} + f->drawState.offsetX); }
int32_t atY(const LCDFrameBuffer* f, int32_t y) { return qv_clampToInt32(int64_t{y} + f->drawState.offsetY); }

// Reports the first null pointer under the name of the calling function. The frame is tested
// first, so when both are null only the frame is reported.
bool present(const LCDFrameBuffer* frame, const LCDBitmap* bitmap, const char* call)
{
    if (frame == nullptr) {
        qv_nullCheckFailed(call, "frame");
        return false;
    }
    if (bitmap == nullptr) {
        qv_nullCheckFailed(call, "bitmap");
        return false;
    }
    return true;
}

// Types whose phase is a matrix phase; for the others xPhase is a threshold.
bool hasPattern(int type) { return type >= kDitherTypeDiagonalLine && type <= kDitherTypeBayer8x8; }

}  // namespace

extern "C" {

void LCD_drawBitmapRotated(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, float angle,
                           float centerX, float centerY, float xScale, float yScale)
{
    if (!present(frame, bitmap, "LCD_drawBitmapRotated")) return;
    LCD_addUpdateRect(frame, LCDBitmap_drawRotated(frame->bitmap, frame->drawState.stencil, bitmap, atX(frame, x),
                                                   atY(frame, y), mode, angle, centerX, centerY, xScale, yScale,
                                                   frame->drawState.clipRect));
}

void LCD_drawBitmapScaled(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, float xScale,
                          float yScale)
{
    if (!present(frame, bitmap, "LCD_drawBitmapScaled")) return;
    LCD_addUpdateRect(frame, LCDBitmap_drawScaled(frame->bitmap, frame->drawState.stencil, bitmap, atX(frame, x),
                                                  atY(frame, y), mode, xScale, yScale, frame->drawState.clipRect));
}

void LCD_drawBitmapSampled(LCDFrameBuffer* frame, LCDBitmap* bitmap, LCDRect rect, LCDDrawMode mode,
                           LCDSampler sampler)
{
    if (!present(frame, bitmap, "LCD_drawBitmapSampled")) return;
    // Edges in the order left, right, top, bottom, each clamped separately.
    const LCDRect at{atX(frame, rect.left), atX(frame, rect.right), atY(frame, rect.top), atY(frame, rect.bottom)};
    LCD_addUpdateRect(frame, LCDBitmap_drawWithSampler(frame->bitmap, frame->drawState.stencil, bitmap, at, mode,
                                                       sampler, frame->drawState.clipRect));
}

int LCD_drawBitmapBlurred(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, LCDFlip flip,
                          int radius, int passes, LCDDitherType ditherType, int xPhase, int yPhase, float opacity)
{
    if (!present(frame, bitmap, "LCD_drawBitmapBlurred")) return 0;
    const int64_t ox = frame->drawState.offsetX, oy = frame->drawState.offsetY;
    const LCDRect clip = frame->drawState.clipRect;
    // In drawing coordinates: the full extent grown by the radius, inside
    // the clip rect moved back by the offset.
    const int64_t r = radius;
    // Example: x 10, radius 2, full width 20 and offsetX 3 give left 8 and right 32, which is 11
    // to 35 on screen. The 64-bit sums leave room for extreme positions and radii.
    int64_t left = int64_t{x} - r, right = int64_t{x} + LCDBitmap_fullWidth(bitmap) + r;
    int64_t top = int64_t{y} - r, bottom = int64_t{y} + LCDBitmap_fullHeight(bitmap) + r;
    if (left < clip.left - ox) left = clip.left - ox;
    if (right > clip.right - ox) right = clip.right - ox;
    if (top < clip.top - oy) top = clip.top - oy;
    if (bottom > clip.bottom - oy) bottom = clip.bottom - oy;
    // Outside the clip rect the edges cross, for example left 498 against a right cut to 400.
    // Collapsing them gives the blur an empty area instead of a negative size.
    if (left >= right || top >= bottom) left = right = top = bottom = 0;

    // Matrix phases are anchored at the area's screen position; a threshold
    // (kDitherTypeNone and unknown types) is passed as given.
    int px = xPhase, py = yPhase;
    if (hasPattern(ditherType)) {
        // In the example above with xPhase 0, (8 + 3) % 8 gives 3. The remainder lies between -7
        // and 7, so the clamp only narrows the type.
        px = qv_clampToInt32((left + ox + xPhase) % 8);
        py = qv_clampToInt32((top + oy + yPhase) % 8);
    }
    // The blur takes its area relative to the bitmap's own corner: 8 to 32 with x 10 becomes -2 to
    // 22.
    const LCDRect area{qv_clampToInt32(left - x), qv_clampToInt32(right - x), qv_clampToInt32(top - y), qv_clampToInt32(bottom - y)};
    LCDBitmap* copy = LCDBitmap_boxBlur(bitmap, radius, passes, ditherType, px, py, opacity, area);
    if (copy == nullptr) return 0;
    // The copy begins at the area's corner, so it is placed at left and top plus the offset, not
    // at x and y.
    LCD_addUpdateRect(frame, LCDBitmap_drawBitmap(frame->bitmap, frame->drawState.stencil, copy,
                                                  qv_clampToInt32(left + ox), qv_clampToInt32(top + oy), mode, flip, clip));
    // The copy belongs to this call and may be freed only after it has been drawn.
    freeLCDBitmap(copy);
    return 1;
}

}
