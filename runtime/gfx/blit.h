// The blitter: draws one bitmap into another with a draw mode, a mirror
// flip, an optional stencil and a clip rect, and draws a bitmap as tiles.
// The row primitives below are shared by every path that moves bitmap
// pixels (quarter turns, scaled, rotated and sampled drawing), so the
// draw-mode and stencil rules are the same everywhere.
#ifndef QV_GFX_BLIT_H
#define QV_GFX_BLIT_H

#include <stdint.h>

#include "gfx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// Draws bitmap with its untrimmed top-left corner at (x, y) of target. Only
// pixels inside clip (which must lie inside the target) and, with a stencil,
// where the stencil is white may change. Returns the rect of target pixels
// that may have changed, {0, 0, 0, 0} when none; sets the target's changed
// flag when that rect is not empty.
LCDRect LCDBitmap_drawBitmap(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                             LCDDrawMode mode, LCDFlip flip, LCDRect clip);

// Fills rect with copies of bitmap, the tile grid anchored at rect's top-left
// corner; each tile is mirrored in place by flip. Returns rect clipped.
LCDRect LCDBitmap_drawBitmapTiled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                  LCDRect rect, LCDDrawMode mode, LCDFlip flip, LCDRect clip);

// Row buffers hold native 32-bit words whose bits are in pixel order: bit 31
// of word 0 is the target pixel at x rounded down to a multiple of 32. A
// buffer of bitCount bits holds bitCount / 32 words; no span is wider than
// kBlitMaxRowWords words.
enum { kBlitMaxRowWords = 2050 };

// Clears the bits of maskRow whose target pixel (in row y, from x rounded
// down to 32 on) the stencil blocks. The stencil is anchored at the target's
// origin; it lets a pixel through where its stored bit, inverted when the
// stencil carries the inverted flag, is 1. An untiled stencil reads as 0
// outside its area; a tiled one repeats every (full height) rows and every
// (full width rounded down to 32) columns, or every full width when that is
// below 32; a tiled stencil of width or height 0 lets nothing through.
void _applyStencil(uint32_t* maskRow, const LCDBitmap* stencil, int y, int x, int bitCount);

// Applies the draw-mode rule to bitCount / 32 whole words of one target row.
// targetRow is the target byte of the first word, targetMaskRow the same
// position in the target's mask rows or null. sourceRow and maskRow are row
// buffers in the target's alignment; mode is the draw mode in bits 0-6 with
// bit 7 set when the source carries the inverted flag. Target bits where
// maskRow is 0 keep their values.
void _compositeRowAndMask(uint8_t* targetRow, uint8_t* targetMaskRow, const uint32_t* sourceRow,
                          const uint32_t* maskRow, int bitCount, uint8_t mode);

// Shared helpers of the row paths.

// 0 when the stencil lets nothing through on target row y, so the row can
// be skipped; 1 otherwise.
int blit_stencilPassesRow(const LCDBitmap* stencil, int y);

// Clears the mask bits before bit offset and from bit end onward in a buffer
// of (end + 31) / 32 words.
void blit_clearOutsideSpan(uint32_t* maskRow, int offset, int end);

// The mode byte of the row primitives for a source bitmap.
uint8_t blit_modeByte(LCDDrawMode mode, const LCDBitmap* source);

#ifdef __cplusplus
}
#endif

#endif
