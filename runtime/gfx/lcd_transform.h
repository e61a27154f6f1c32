// Frame-buffer drawing of scaled, rotated, sampled and blurred bitmaps: the
// context's drawing offset is added to the position, the context's bitmap,
// stencil and clip rect are used, and the touched rect is marked with
// LCD_addUpdateRect.
#ifndef QV_GFX_LCD_TRANSFORM_H
#define QV_GFX_LCD_TRANSFORM_H

#include "gfx/bitmap.h"
#include "gfx/blur.h"
#include "gfx/dither.h"
#include "gfx/framebuffer.h"
#include "gfx/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

void LCD_drawBitmapRotated(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, float angle,
                           float centerX, float centerY, float xScale, float yScale);
void LCD_drawBitmapScaled(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, float xScale,
                          float yScale);
// Both corners of rect get the drawing offset.
void LCD_drawBitmapSampled(LCDFrameBuffer* frame, LCDBitmap* bitmap, LCDRect rect, LCDDrawMode mode,
                           LCDSampler sampler);

// Blurs the bitmap's full extent grown by radius (as far as the clip rect
// reaches) and draws the copy with mode and flip, its dither pattern
// anchored to the screen so that neighbouring blurred images line up.
// Returns 1 when drawn, 0 when the blur made no copy.
int LCD_drawBitmapBlurred(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, LCDFlip flip,
                          int radius, int passes, LCDDitherType ditherType, int xPhase, int yPhase, float opacity);

#ifdef __cplusplus
}
#endif

#endif
