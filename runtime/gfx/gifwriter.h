// One-bit GIF writer: one image with an optional mask as a single-frame GIF
// on the device file system. Colour indexes: 0 black, 1 white, 2 transparent
// (mask bit 0). The encoder state is module state: one image at a time, on
// the game thread.
#ifndef QV_GFX_GIFWRITER_H
#define QV_GFX_GIFWRITER_H

#include <stdint.h>

#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the whole file through sd_write. rows and mask (or null) share
// rowbytes; pixel x of a row is bit 7 - x mod 8 of byte x / 8. 1 when every
// byte was written; 0 for a failed write, a null argument or a size that
// does not fit the format (width and height 1 to 65535).
int encodeTo1BitGIF(SDFileHandle* file, const uint8_t* rows, const uint8_t* mask, int width, int height,
                    int rowbytes);

#ifdef __cplusplus
}
#endif

#endif
