// Bitmap drawing through a continuous transform: scaled (negative factors
// mirror), rotated by any angle about a chosen point, or mapped through a
// sampler record (affine map, perspective tilt, optional tiling), and new
// bitmaps holding a rotated or scaled copy. Every path takes the nearest
// source pixel and ends in the blitter's row composition, so draw modes,
// masks, the inverted flag, the clip rect and the stencil act as in a plain
// blit.
#ifndef QV_GFX_TRANSFORM_H
#define QV_GFX_TRANSFORM_H

#include <stddef.h>
#include <stdint.h>

#include "gfx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// The map of sampled drawing. Centres are fractions: of the target rect for
// targetCenter, of the source's untrimmed size for sourceCenter. The four
// "per" fields are the source advance per target column (PerX) and per
// target row (PerY). tilt (degrees) leans the source plane away from the
// viewer at distance depth; tile repeats the source in both directions.
typedef struct LCDSampler {
    float targetCenterX;
    float targetCenterY;
    float sourceCenterX;
    float sourceCenterY;
    float xPerX;
    float yPerX;
    float xPerY;
    float yPerY;
    float tilt;
    float depth;
    int32_t tile;
} LCDSampler;

// Draws bitmap scaled with its untrimmed top-left corner at (x, y).
LCDRect LCDBitmap_drawScaled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                             LCDDrawMode mode, float xScale, float yScale, LCDRect clip);

// Fills rect (target coordinates) with the source seen through sampler.
LCDRect LCDBitmap_drawWithSampler(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, LCDRect rect,
                                  LCDDrawMode mode, LCDSampler sampler, LCDRect clip);

// Draws bitmap scaled, then turned clockwise by angle degrees, so that its
// untrimmed point (centerX * full width, centerY * full height) lands on
// target point (x, y).
LCDRect LCDBitmap_drawRotated(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                              LCDDrawMode mode, float angle, float centerX, float centerY, float xScale,
                              float yScale, LCDRect clip);

// The integer rect bounding a width x height rectangle turned by angle about
// its point (centerX * width, centerY * height) placed at (x, y). {0, 0, 0, 0}
// when an edge is not a finite number within the 32-bit range.
LCDRect rotatedRect(float x, float y, float width, float height, float angle, float centerX, float centerY);

// New bitmaps (qv_malloc, owned by the caller) holding a turned and scaled,
// or a scaled, copy of bitmap; null when memory runs out or the size is not
// a whole number of pixels from 0 to 65535 on each axis. sizeOut, when
// given, receives the allocation size in bytes (0 on failure).
LCDBitmap* LCDBitmap_createRotatedImage(const LCDBitmap* bitmap, size_t* sizeOut, float angle, float xScale,
                                        float yScale);
LCDBitmap* LCDBitmap_createScaledImage(const LCDBitmap* bitmap, size_t* sizeOut, float xScale, float yScale);

#ifdef __cplusplus
}
#endif

#endif
