// Shared inner workings of the raster primitives (graphics.cpp,
// ellipse.cpp, polygon.cpp). Geometry is carried in 64-bit integers so that
// any 32-bit coordinate, size or sum of them (x + width, a centre plus a
// radius, a corner plus a line width) stays exact; error terms whose
// products can pass 64 bits use 128-bit integers.
#ifndef QV_GFX_GRAPHICS_INTERNAL_H
#define QV_GFX_GRAPHICS_INTERNAL_H

#include <stdint.h>

#include "gfx/graphics.h"

typedef __int128 gfx_wide;

static inline int64_t gfx_min64(int64_t a, int64_t b) { return a < b ? a : b; }
static inline int64_t gfx_max64(int64_t a, int64_t b) { return a > b ? a : b; }
static inline int64_t gfx_abs64(int64_t a) { return a < 0 ? -a : a; }

// The clip rect limited to the target's stored area, so that no result or
// write can leave the bitmap.
LCDRect gfx_targetClip(const LCDBitmap* target, LCDRect clip);

// [l, r) x [t, b) intersected with the clip; the zero rect when empty.
LCDRect gfx_clipRect(int64_t l, int64_t r, int64_t t, int64_t b, LCDRect clip);

// The smallest rect holding both; an empty rect counts as nothing.
LCDRect gfx_union(LCDRect a, LCDRect b);

// Sets the changed flag when the rect is not empty, and returns it.
LCDRect gfx_touched(LCDBitmap* target, LCDRect r);

// One span [x0, x1) on row y, only when the row lies inside the clip.
void gfx_span(LCDBitmap* target, const LCDBitmap* stencil, int64_t y, int64_t x0, int64_t x1, LCDColor color,
              LCDRect clip);

// Truncates a float toward zero into a 64-bit integer; NaN gives 0 and
// values beyond +/-2^62 are held there.
int64_t gfx_truncf(float v);

// The error-term edge walker shared by lines and polygon edges: an edge
// from x toward x1 over dy rows with |dx| = adx.
typedef struct {
    int64_t x;
    int64_t x1;
    int64_t adx;
    int64_t dy;
    int64_t err;
} GfxEdge;

void gfx_edgeInit(GfxEdge* e, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
// One row: while the error is not negative and x differs from x1, x moves
// one column toward x1 and the error drops by dy; then the error grows by
// |dx|. Done in one step, not column by column.
void gfx_edgeStep(GfxEdge* e);
// k rows at once: the error grows by k |dx|, then x moves
// (dy + error - 1) / dy columns toward x1 (never past it) and the error drops
// by dy per column moved.
void gfx_edgeJump(GfxEdge* e, int64_t k);

// 64-bit forms of the public primitives; the public ones forward here.
LCDRect gfx_fillRect(LCDBitmap* target, const LCDBitmap* stencil, int64_t x, int64_t y, int64_t w, int64_t h,
                     LCDColor color, LCDRect clip);
LCDRect gfx_drawLine(LCDBitmap* target, const LCDBitmap* stencil, int64_t x1, int64_t y1, int64_t x2,
                     int64_t y2, LCDColor color, LCDRect clip, int64_t runExtension);
LCDRect gfx_drawWideLine(LCDBitmap* target, const LCDBitmap* stencil, int64_t x1, int64_t y1, int64_t x2,
                         int64_t y2, int64_t width, LCDColor color, LCDRect clip, LCDLineCap cap);
LCDRect gfx_fillEllipse(LCDBitmap* target, const LCDBitmap* stencil, int64_t x, int64_t y, int64_t w,
                        int64_t h, float startAngle, float endAngle, LCDColor color, LCDRect clip);
LCDRect gfx_drawEllipse(LCDBitmap* target, const LCDBitmap* stencil, int64_t x, int64_t y, int64_t w,
                        int64_t h, float startAngle, float endAngle, int64_t lineWidth, LCDColor color,
                        LCDRect clip);
LCDRect gfx_fillTriangle(LCDBitmap* target, const LCDBitmap* stencil, int64_t x1, int64_t y1, int64_t x2,
                         int64_t y2, int64_t x3, int64_t y3, LCDColor color, LCDRect clip);
LCDRect gfx_fillMonotone(LCDBitmap* target, const LCDBitmap* stencil, const int64_t* lx, const int64_t* ly,
                         int ln, const int64_t* rx, const int64_t* ry, int rn, LCDColor color, LCDRect clip);

#endif
