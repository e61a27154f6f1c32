// Bitmap drawing turned by a quarter turn, optionally mirrored, with the
// blitter's draw modes, stencil and clip rules.
#ifndef QV_GFX_ROTATE_H
#define QV_GFX_ROTATE_H

#include <stdint.h>

#include "gfx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// Quarter-turn codes (an LCDFlip value). With W x H the stored size of the
// source, the drawn block is H wide and W high, and target pixel (i, j) of
// the block shows source pixel:
//   0 (W - 1 - j, i)          turned left
//   1 (j, i)                  turned left, then mirrored top to bottom
//   2 (W - 1 - j, H - 1 - i)  turned right, then mirrored top to bottom
//   3 (j, H - 1 - i)          turned right
// x, y is the position of the untrimmed turned image. Returns the changed
// rect ({0, 0, 0, 0} when nothing) and sets the target's changed flag.
LCDRect LCDBitmap_drawRotated90(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                                LCDDrawMode mode, LCDFlip code, LCDRect clip);
// Code 1 when flipped is non-zero, else 0.
LCDRect LCDBitmap_drawRotatedLeft(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                                  LCDDrawMode mode, int flipped, LCDRect clip);
// Code 2 when flipped is non-zero, else 3.
LCDRect LCDBitmap_drawRotatedRight(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x,
                                   int y, LCDDrawMode mode, int flipped, LCDRect clip);

// Turn the whole source into the whole target (codes 0 and 3) in copy mode.
// A mask-less source whose sizes are the target's swapped, both multiples
// of 8, goes through 8 x 8 block transposition; anything else is drawn by
// the general path at (0, 0). Return the rect drawn, {0, width, 0, height}
// of the target in the first case.
LCDRect LCDBitmap_drawRotatedLeftFrame(LCDBitmap* target, const LCDBitmap* source);
LCDRect LCDBitmap_drawRotatedRightFrame(LCDBitmap* target, const LCDBitmap* source);

// Set count consecutive bits of a row buffer (words in pixel order, as the
// blitter's), starting at firstBit, from one source column: the byte at
// sourceByte and one every rowStep bytes after it, a bit set where the byte
// and bitMask share a bit. The flipped form reads the same count rows from
// the last one upward. Bits are or-ed in: clear the buffer first.
void _copyBitmapColumn(uint32_t* row, int firstBit, const uint8_t* sourceByte, int rowStep, uint8_t bitMask,
                       int count);
void _copyBitmapColumn_flipped(uint32_t* row, int firstBit, const uint8_t* sourceByte, int rowStep, uint8_t bitMask,
                               int count);

// Entry n has byte k (from the least significant) equal to 1 where bit k of
// n is set: spreads a nibble's four pixels over four bytes.
extern const uint32_t rotlut[16];

#ifdef __cplusplus
}
#endif

#endif
