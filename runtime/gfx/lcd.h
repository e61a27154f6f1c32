// Drawing into a frame-buffer context. Each call adds the context's drawing
// offset to its positions, draws with the context's bitmap, stencil and clip
// rect through the matching bitmap primitive, and marks the rect that
// primitive touched with LCD_addUpdateRect (changed rows, display-list
// dirty rect, host update map). Pen settings are arguments of every call.
#ifndef QV_GFX_LCD_H
#define QV_GFX_LCD_H

#include <stdint.h>

#include "gfx/bitmap.h"
#include "gfx/framebuffer.h"
#include "gfx/graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

// Whole screen, without offset or stencil. Clearing the whole bitmap marks
// every row; with a smaller clip rect only the clip rect is filled.
void LCD_clear(LCDFrameBuffer* frame, LCDColor color);

void LCD_setPixel(LCDFrameBuffer* frame, int x, int y, LCDColor color);
// Screen coordinates: the drawing offset is not added.
void LCD_fillScreenRect(LCDFrameBuffer* frame, int x, int y, int width, int height, LCDColor color);
void LCD_fillRect(LCDFrameBuffer* frame, int x, int y, int width, int height, LCDColor color);
void LCD_drawRect(LCDFrameBuffer* frame, int x, int y, int width, int height, LCDColor color);

// Angles in degrees clockwise from 12 o'clock; equal angles draw the whole
// ellipse.
void LCD_drawEllipseInRect(LCDFrameBuffer* frame, int x, int y, int width, int height, int lineWidth,
                           float startAngle, float endAngle, LCDColor color);
void LCD_fillEllipseInRect(LCDFrameBuffer* frame, int x, int y, int width, int height, float startAngle,
                           float endAngle, LCDColor color);
void LCD_drawRoundRect(LCDFrameBuffer* frame, int x, int y, int width, int height, int radius, int lineWidth,
                       LCDColor color);
void LCD_fillRoundRect(LCDFrameBuffer* frame, int x, int y, int width, int height, int radius, LCDColor color);

// A width above 1 draws a wide line with the cap; 1 or less a one-pixel line.
void LCD_drawLine(LCDFrameBuffer* frame, int x1, int y1, int x2, int y2, int width, LCDColor color,
                  LCDLineCap cap);
void LCD_fillTriangle(LCDFrameBuffer* frame, int x1, int y1, int x2, int y2, int x3, int y3, LCDColor color);
// points holds count (x, y) pairs; the caller's array is not changed.
void LCD_fillPolygon(LCDFrameBuffer* frame, int count, const int32_t* points, LCDColor color, LCDFillRule rule);

// With ignoreOffset set the bitmap lands at (x, y) whatever drawing offset is
// set. Returns the touched rect.
LCDRect LCD_drawBitmap(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, LCDDrawMode mode, LCDFlip flip,
                       int ignoreOffset);
void LCD_drawBitmapTiled(LCDFrameBuffer* frame, LCDBitmap* bitmap, LCDRect rect, LCDDrawMode mode, LCDFlip flip);
// Quarter turns, optionally mirrored top to bottom.
void LCD_drawBitmapRotatedLeft(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, int flipped,
                               LCDDrawMode mode);
void LCD_drawBitmapRotatedRight(LCDFrameBuffer* frame, LCDBitmap* bitmap, int x, int y, int flipped,
                                LCDDrawMode mode);

#ifdef __cplusplus
}
#endif

#endif
