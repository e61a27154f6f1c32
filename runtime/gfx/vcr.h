// The paused-tape look: rows shifted by a wandering amount, speckles,
// streak rows and a noisy band near the bottom, driven by a 16-bit shift
// register whose state carries over from call to call.
#ifndef QV_GFX_VCR_H
#define QV_GFX_VCR_H

#include <stdint.h>

#include "gfx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// The shift register's state, shared by every call; starts at 0xB1AD and is
// never reset by the runtime.
extern uint16_t lfsrval;

// A new bitmap (qv_malloc, owned by the caller) of the source's size, row
// bytes and padding, with a copy of its mask when it has one; null when
// memory runs out or the source is null. The source is not changed.
LCDBitmap* LCDBitmap_vcrPauseFilter(const LCDBitmap* bitmap);

#ifdef __cplusplus
}
#endif

#endif
