// The one-bit image record. The header and rows are also the byte layout of
// a compiled image file body, which is used in place.
#ifndef QV_GFX_BITMAP_H
#define QV_GFX_BITMAP_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/rect.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kBitmapHasMask = 0x0001,
    kBitmapMaskRoom = 0x0002,      // created with room for a mask
    kBitmapMayMask = 0x0004,       // may be given a mask
    kBitmapRowsByAddress = 0x0008, // offsets 16 and 24 hold row and mask addresses
    kBitmapRowsAllocated = 0x0010, // the row buffer is freed with the record
    kBitmapInverted = 0x0020,
    kBitmapNotOwned = 0x0040,      // freeLCDBitmap does nothing
    kBitmapChanged = 0x0080,       // written since a sprite last drew it
    kBitmapTiledStencil = 0x0100,
};

// 16-byte little-endian header, then height x rowbytes pixel rows (bit 7 of
// a row's first byte is the leftmost pixel, 1 is white), then the mask rows
// (1 opaque) when it has an inline mask.
typedef struct LCDBitmap {
    uint16_t width;
    uint16_t height;
    uint16_t rowbytes;
    uint16_t leftpad;
    uint16_t rightpad;
    uint16_t toppad;
    uint16_t bottompad;
    uint16_t flags;
    uint8_t data[];
} LCDBitmap;

// Colour argument of every fill and stroke: a solid colour, or the address
// of an LCDPattern8x8 (values 4 and above).
typedef uintptr_t LCDColor;
typedef enum {
    kColorBlack = 0,
    kColorWhite = 1,
    kColorClear = 2,
    kColorXOR = 3,
} LCDSolidColor;

// 8 pixel row bytes (bit 7 is column 0), then 8 mask bytes (1 opaque).
typedef uint8_t LCDPattern8x8[16];

typedef enum {
    kDrawModeCopy = 0,
    kDrawModeWhiteTransparent = 1,
    kDrawModeBlackTransparent = 2,
    kDrawModeFillWhite = 3,
    kDrawModeFillBlack = 4,
    kDrawModeXOR = 5,
    kDrawModeNXOR = 6,
    kDrawModeInverted = 7,
} LCDDrawMode;

typedef enum {
    kImageUnflipped = 0,
    kImageFlippedX = 1,
    kImageFlippedY = 2,
    kImageFlippedXY = 3,
} LCDFlip;

// Start of the pixel rows, inline or held by address.
static inline uint8_t* LCDBitmap_rows(const LCDBitmap* b)
{
    if (b->flags & kBitmapRowsByAddress) {
        uint8_t* p;
        memcpy(&p, b->data, sizeof p);
        return p;
    }
    return (uint8_t*)b->data;
}

// Start of the mask rows, or null when the bitmap has no mask.
static inline uint8_t* LCDBitmap_maskRows(const LCDBitmap* b)
{
    if (!(b->flags & kBitmapHasMask)) return NULL;
    if (b->flags & kBitmapRowsByAddress) {
        uint8_t* p;
        memcpy(&p, b->data + 8, sizeof p);
        return p;
    }
    return (uint8_t*)b->data + (size_t)b->height * b->rowbytes;
}

static inline int LCDBitmap_fullWidth(const LCDBitmap* b) { return b->leftpad + b->width + b->rightpad; }
static inline int LCDBitmap_fullHeight(const LCDBitmap* b) { return b->toppad + b->height + b->bottompad; }

// Constructors and record operations.
void LCDBitmap_init(LCDBitmap* bitmap, const uint8_t* rows, const uint8_t* mask, int width, int height,
                    int rowbytes, int withMask);
LCDBitmap* newLCDBitmap(const uint8_t* rows, const uint8_t* mask, int width, int height, int rowbytes);
LCDBitmap* newLCDBitmapWithPadding(const uint8_t* rows, const uint8_t* mask, int width, int height,
                                   int rowbytes, int left, int top, int right, int bottom);
LCDBitmap* emptyLCDBitmap(int width, int height, int withMask);
LCDBitmap* newLCDBitmapWithDataPtr(uint8_t* rows, uint8_t* mask, int width, int height, int rowbytes);
LCDBitmap* emptyLCDBitmapCopy(const LCDBitmap* bitmap, int a, int b, int c, int d);
void freeLCDBitmap(LCDBitmap* bitmap);
LCDBitmap* LCDBitmap_copy(const LCDBitmap* bitmap);
LCDBitmap* LCDBitmap_invertedCopy(const LCDBitmap* bitmap);
void LCDBitmap_setInverted(LCDBitmap* bitmap, int inverted);
int LCDBitmap_removePadding(LCDBitmap* bitmap);
int LCDBitmap_addMask(LCDBitmap* bitmap, const LCDBitmap* source, int opaque);
int LCDBitmap_removeMask(LCDBitmap* bitmap);
int LCDBitmap_setMaskImage(LCDBitmap* bitmap, LCDBitmap* maskImage);
LCDBitmap* LCDBitmap_getMaskImage(LCDBitmap* bitmap);
size_t LCDBitmap_allocSize(int rowbytes, int height, int withMask);
size_t LCDBitmap_size(const LCDBitmap* bitmap);
int LCDBitmap_sample(const LCDBitmap* bitmap, int x, int y);
LCDRect LCDBitmap_dataBounds(const LCDBitmap* bitmap);
LCDRect LCDBitmap_dataBoundsWithFlip(const LCDBitmap* bitmap, LCDFlip flip);
LCDRect LCDRect_intersection(LCDRect a, LCDRect b);
int LCDBitmap_checkMaskCollision(const LCDBitmap* a, LCDFlip flipA, const LCDBitmap* b,
                                 LCDFlip flipB, LCDRect rect, int dx, int dy);

// Colours and patterns.
void LCDBitmap_getPattern(const LCDBitmap* bitmap, int x, int y, LCDPattern8x8 out);

#ifdef __cplusplus
}
#endif

#endif
