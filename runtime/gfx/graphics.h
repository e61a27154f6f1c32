// Raster primitives over LCDBitmap: whole-bitmap fills, pixels, rectangles,
// lines, ellipses, arcs, rounded rectangles, polygons and triangles.
//
// Every primitive takes the target bitmap, an optional stencil, the geometry
// in the target's coordinates, a colour or pattern and a clip rect. Rows are
// written as spans through drawFragment. Each returns the rect it touched
// (the all-zero rect when nothing) and sets the target's changed flag only
// when that rect is not empty.
#ifndef QV_GFX_GRAPHICS_H
#define QV_GFX_GRAPHICS_H

#include <stdint.h>

#include "gfx/bitmap.h"
#include "base/rect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kLineCapStyleButt = 0,
    kLineCapStyleSquare = 1,
    kLineCapStyleRound = 2,
} LCDLineCap;

// Where an outline lies relative to the shape's edge; the game interface
// places the geometry before it reaches the primitives.
typedef enum {
    kStrokeCentered = 0,
    kStrokeInside = 1,
    kStrokeOutside = 2,
} LCDStrokeLocation;

typedef enum {
    kPolygonFillNonZero = 0,
    kPolygonFillEvenOdd = 1,
} LCDFillRule;
typedef LCDFillRule LCDPolygonFillRule;

// Row-span writer: writes columns [x0, x1) of row y, limited to
// [clipLeft, clipRight) and to the target, with the colour rules of
// LCDColor and the stencil's white pixels.
void drawFragment(LCDBitmap* target, const LCDBitmap* stencil, int y, int x0, int x1, LCDColor color,
                  int clipLeft, int clipRight);

// Whole bitmap.
void LCDBitmap_erase(LCDBitmap* bitmap, int white);
void LCDBitmap_eraseMask(LCDBitmap* bitmap, int opaque);
LCDRect LCDBitmap_clear(LCDBitmap* bitmap, LCDColor color);

// Pixels, rectangles and lines.
LCDRect LCDBitmap_setPixel(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, LCDColor color,
                           LCDRect clip);
LCDRect LCDBitmap_fillRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width, int height,
                           LCDColor color, LCDRect clip);
LCDRect LCDBitmap_drawRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width, int height,
                           LCDColor color, LCDRect clip);
LCDRect LCDBitmap_drawLine(LCDBitmap* target, const LCDBitmap* stencil, int x1, int y1, int x2, int y2,
                           LCDColor color, LCDRect clip, int runExtension);
LCDRect LCDBitmap_drawWideLine(LCDBitmap* target, const LCDBitmap* stencil, int x1, int y1, int x2, int y2,
                               int width, LCDColor color, LCDRect clip, LCDLineCap cap);

// Ellipses, arcs and rounded rectangles. Angles are degrees clockwise from
// straight up; equal start and end angles mean the whole ellipse.
LCDRect LCDBitmap_fillEllipseInRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width,
                                    int height, float startAngle, float endAngle, LCDColor color,
                                    LCDRect clip);
LCDRect LCDBitmap_drawEllipseInRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width,
                                    int height, float startAngle, float endAngle, int lineWidth,
                                    LCDColor color, LCDRect clip);
LCDRect _drawThinEllipse(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width, int height,
                         float startAngle, float endAngle, int lineWidth, LCDColor color, LCDRect clip);
void _drawEllipseRows(LCDBitmap* target, const LCDBitmap* stencil, int layout, int upperRow, int lowerRow,
                      int left, int right, int startX, int endX, LCDColor color, LCDRect clip);
void _drawEllipseSplitRows(LCDBitmap* target, const LCDBitmap* stencil, int layout, int upperRow,
                           int lowerRow, int outerLeft, int innerLeft, int innerRight, int outerRight,
                           int startX, int endX, LCDColor color, LCDRect clip);
int getPieLayout(float startAngle, float endAngle);
LCDRect LCDBitmap_fillRoundRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width,
                                int height, int radius, LCDColor color, LCDRect clip);
LCDRect LCDBitmap_drawRoundRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width,
                                int height, int radius, int lineWidth, LCDColor color, LCDRect clip);

// Polygons and triangles. Points are n pairs of int32 (x, y); the polygon
// is closed. The caller's array is not changed.
LCDRect LCDBitmap_fillPolygon(LCDBitmap* target, const LCDBitmap* stencil, int count, const int32_t* points,
                              LCDColor color, LCDFillRule rule, LCDRect clip);
LCDRect LCDBitmap_fillTriangle(LCDBitmap* target, const LCDBitmap* stencil, int x1, int y1, int x2, int y2,
                               int x3, int y3, LCDColor color, LCDRect clip);
// Fills between two chains that both run from the top vertex to the bottom
// vertex with y never decreasing.
LCDRect LCDBitmap_fillMonotonePolygon(LCDBitmap* target, const LCDBitmap* stencil, const int* leftXs,
                                      const int* leftYs, int leftCount, const int* rightXs,
                                      const int* rightYs, int rightCount, LCDColor color, LCDRect clip);
// Orders two vertex addresses (each an int32 pair) by y, then x: -1, 0, 1.
int sortVertices(const void* a, const void* b);

#ifdef __cplusplus
}
#endif

#endif
