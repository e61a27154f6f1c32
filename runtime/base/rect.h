// Integer and float rectangles shared by drawing, sprites and containers.
#ifndef QV_BASE_RECT_H
#define QV_BASE_RECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Integer rect; right and bottom are exclusive. Empty when left >= right or
// top >= bottom. Every drawing primitive returns the rect it touched, the
// all-zero rect meaning nothing.
typedef struct LCDRect {
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
} LCDRect;

// Float rect for sprite bounds, collide rects and collision results.
typedef struct QVRect {
    float x;
    float y;
    float width;
    float height;
} QVRect;

static inline int LCDRect_isEmpty(LCDRect r) { return r.left >= r.right || r.top >= r.bottom; }

#ifdef __cplusplus
}
#endif

#endif
