// Grey-level image operations that dither back to one bit: box blur, fade
// to a uniform opacity, and the weighted blend of two bitmaps. Each returns
// a new bitmap (qv_malloc, owned by the caller) or null.
#ifndef QV_GFX_BLUR_H
#define QV_GFX_BLUR_H

#include <stdint.h>

#include "gfx/bitmap.h"
#include "gfx/dither.h"

#ifdef __cplusplus
extern "C" {
#endif

// Blurs the part of bitmap inside clip (its untrimmed frame: 0, 0 is the
// top-left of the padding) with a box of the given radius, passes times,
// and dithers the result. clip becomes the untrimmed frame of the result.
// With kDitherTypeNone (and types above 10) xPhase is the threshold (0
// meaning 128). opacity (0 to 1) gives the result a dithered mask. Null on
// a null bitmap, a negative radius, a result side above 65535 or when
// memory runs out (a working area, the clipped source grown by the radius,
// above 16 MiB counts as that). At most kBlurMaxPasses passes run.
enum { kBlurMaxPasses = 16 };
LCDBitmap* LCDBitmap_boxBlur(const LCDBitmap* bitmap, int radius, int passes, LCDDitherType ditherType, int xPhase,
                             int yPhase, float opacity, LCDRect clip);

// A copy with a uniform dithered opacity (the blur with radius 0).
LCDBitmap* LCDBitmap_fadeImage(const LCDBitmap* bitmap, LCDDitherType ditherType, int xPhase, int yPhase,
                               float opacity);

// weight x bitmap1 + (1 - weight) x bitmap2, both centred on a canvas of the
// larger untrimmed size.
LCDBitmap* LCDBitmap_blendImages(const LCDBitmap* bitmap1, const LCDBitmap* bitmap2, LCDDitherType ditherType,
                                 int xPhase, int yPhase, float weight);

// A half-open span of stored-row coordinates.
typedef struct BlurRange {
    int32_t start;
    int32_t end;
} BlurRange;

// Writes the grey bytes of the window xRange x yRange of a bitmap's stored
// rows into out, row by row with stride (xRange.end - xRange.start): a 1 bit
// becomes oneValue, a 0 bit zeroValue, a position outside the stored rows
// fill.
void _prepareBlur(const uint8_t* rows, int rowbytes, int width, int height, BlurRange xRange, BlurRange yRange,
                  uint8_t fill, uint8_t oneValue, uint8_t zeroValue, uint8_t* out);

// Box-filters each row of a width x height byte array (positions outside
// the row count as fill) and writes it transposed: dst row x, column y is
// the filtered src row y, column x. Two calls filter both directions.
void blur1d(const uint8_t* src, uint8_t* dst, int width, int height, int radius, uint8_t fill);

#ifdef __cplusplus
}
#endif

#endif
