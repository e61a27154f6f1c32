// Dithering of 8-bit grey levels into one-bit bitmaps and 8 x 8 patterns.
#ifndef QV_GFX_DITHER_H
#define QV_GFX_DITHER_H

#include <stdint.h>

#include "gfx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kDitherTypeNone = 0,
    kDitherTypeDiagonalLine = 1,
    kDitherTypeVerticalLine = 2,
    kDitherTypeHorizontalLine = 3,
    kDitherTypeScreen = 4,
    kDitherTypeBayer2x2 = 5,
    kDitherTypeBayer4x4 = 6,
    kDitherTypeBayer8x8 = 7,
    kDitherTypeFloydSteinberg = 8,
    kDitherTypeBurkes = 9,
    kDitherTypeAtkinson = 10,
} LCDDitherType;

// The grey input is rows of `stride` bytes: rows 0 .. height - 1 are the
// pixels' shades, and when the bitmap has a mask, rows alphaStart ..
// alphaStart + height - 1 are the opacities dithered into the mask rows by
// the same rule. A stride below 1 uses byte 0 for every pixel and mask bit.
// For the ordered types 0 is black (transparent) and 255 white (opaque); the
// error-diffusion types expect shades between 64 (black) and 191 (white).
//
// Each call writes every row of the bitmap (the bytes holding its width; a
// final partial byte has its bits past the width 0) and returns it.

// A pixel is 1 when its grey is at or above threshold (0 means 128).
LCDBitmap* LCDImageWithNoDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int threshold);
// type is kDitherTypeDiagonalLine, kDitherTypeVerticalLine or kDitherTypeHorizontalLine.
LCDBitmap* LCDImageWithLineDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int type,
                                  int xPhase, int yPhase);
LCDBitmap* LCDImageWithScreenDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int xPhase,
                                    int yPhase);
LCDBitmap* LCDImageWithBayer2x2Dither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int xPhase,
                                      int yPhase);
LCDBitmap* LCDImageWithBayer4x4Dither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int xPhase,
                                      int yPhase);
LCDBitmap* LCDImageWithBayer8x8Dither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int xPhase,
                                      int yPhase);
// Error diffusion; these change the grey buffer while they run.
LCDBitmap* LCDImageWithFloydSteinbergDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart);
LCDBitmap* LCDImageWithBurkesDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart);
LCDBitmap* LCDImageWithAtkinsonDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart);

// Writes the 8 row bytes (bit 7 leftmost) of the pattern that dithers level
// (0 black to 1 white) with an ordered type 0 to 7; for type 0 xPhase is the
// threshold (0 means 128). Returns 1, or 0 without writing for other types.
int LCDMakeDitherPattern(uint8_t* out, int type, int xPhase, int yPhase, float level);

#ifdef __cplusplus
}
#endif

#endif
