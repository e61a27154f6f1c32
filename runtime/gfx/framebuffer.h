// Frame-buffer contexts: the 400x240 one-bit bitmap that drawing goes into,
// the state every LCD_ drawing call applies (offset, clip, stencil,
// background), the rows changed since the screen last took a frame, and the
// display state that turns the bitmap into what the screen shows. The host
// reads the changed rows through LCD_rowUpdated / LCD_renderRow and then
// calls LCD_swapFrameBuffers.
#ifndef QV_GFX_FRAMEBUFFER_H
#define QV_GFX_FRAMEBUFFER_H

#include <stdint.h>

#include "gfx/bitmap.h"
#include "base/rect.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDDisplayList;
struct CollisionWorld;

enum {
    kFrameBufferWidth = 400,
    kFrameBufferHeight = 240,
    kFrameBufferRowBytes = 52,    // bytes per frame-buffer row
    kFrameBufferVisibleBytes = 50 // bytes of a row that hold the 400 visible pixels
};

// The 32-bit display word: bit 0 inverted, bits 1-2 scale shift, bits 3-4
// mosaic x, bits 5-6 mosaic y, bits 7-15 y offset (9-bit two's complement),
// bits 16-25 x offset (10-bit two's complement); bits 26-31 are not used and
// survive every reset.
typedef uint32_t LCDDisplayState;

enum {
    kDisplayInvertedBit = 0x00000001u,
    kDisplayScaleMask = 0x00000006u,
    kDisplayMosaicXMask = 0x00000018u,
    kDisplayMosaicYMask = 0x00000060u,
    kDisplayOffsetYMask = 0x0000FF80u,
    kDisplayOffsetXMask = 0x03FF0000u,
    kDisplayUsedBits = 0x03FFFFFFu,
};

static inline int LCDDisplayState_inverted(LCDDisplayState d) { return (int)(d & 1u); }
static inline int LCDDisplayState_scale(LCDDisplayState d) { return (int)((d >> 1) & 3u); }
static inline int LCDDisplayState_mosaicX(LCDDisplayState d) { return (int)((d >> 3) & 3u); }
static inline int LCDDisplayState_mosaicY(LCDDisplayState d) { return (int)((d >> 5) & 3u); }
// Sign-extended offsets: shift the field to the top of the word, then back.
static inline int LCDDisplayState_offsetY(LCDDisplayState d) { return (int32_t)(d << 16) >> 23; }
static inline int LCDDisplayState_offsetX(LCDDisplayState d) { return (int32_t)(d << 6) >> 22; }

// What every drawing call applies. The clip rect is in bitmap (screen)
// coordinates, right and bottom exclusive.
typedef struct LCDDrawState {
    int32_t offsetX;
    int32_t offsetY;
    int32_t backgroundColor; // an LCDSolidColor value
    LCDRect clipRect;
    LCDBitmap* stencil;      // null for none
} LCDDrawState;

typedef struct LCDFrameBuffer {
    LCDBitmap* bitmap;
    // One bit per bitmap row, most significant bit first: row r is byte r/8,
    // bit 7 - r%8.
    uint8_t updatedRows[30];
    // Bit 0: every row counts as updated and the set is not consulted.
    uint8_t allRowsUpdated;
    LCDDisplayState displayState;
    LCDDrawState drawState;
    struct CollisionWorld* collisionWorld; // null until first asked for
    struct LCDDisplayList* displayList;    // null until first asked for
    LCDBitmap* updateMap;                  // host debug bitmap or null
    LCDBitmap* spriteCollideRectsMap;      // host debug bitmap or null
} LCDFrameBuffer;

// The whole state a system screen saves before drawing and puts back after.
typedef struct LCDState {
    LCDDrawState drawState;
    LCDDisplayState displayState;
    struct LCDDisplayList* displayList;
    struct CollisionWorld* collisionWorld;
} LCDState;

// The drawing target and the last frame handed to the screen.
extern LCDFrameBuffer fbuf;
extern LCDFrameBuffer displaybuf;
// Bit 0 mirrors the screen horizontally, bit 1 vertically; applies to the
// row output of every context.
extern uint8_t displayFlip;
// While 0, LCD_addUpdateRect adds no dirty rects to display lists (the host
// clears it around its own debug drawing).
extern uint8_t shouldMarkDisplayListDirty;

// Contexts.
void LCD_init(void);
void LCD_initFrameBuffer(LCDFrameBuffer* frame, LCDBitmap* bitmap);
LCDFrameBuffer* LCD_newFrameBuffer(void);
void LCD_freeFrameBuffer(LCDFrameBuffer* frame);
LCDFrameBuffer* LCD_currentFrameBuffer(void);
LCDFrameBuffer* LCD_displayFrameBuffer(void);
void LCD_swapFrameBuffers(void);
void LCD_copy(LCDFrameBuffer* to, LCDFrameBuffer* from);
struct LCDDisplayList* LCD_getDisplayList(LCDFrameBuffer* frame);
struct CollisionWorld* LCD_getCollisionWorld(LCDFrameBuffer* frame);

// Draw state and whole state.
void LCD_getDrawState(LCDFrameBuffer* frame, LCDDrawState* out);
void LCD_setDrawState(LCDFrameBuffer* frame, const LCDDrawState* state);
void LCD_resetDrawState(LCDFrameBuffer* frame);
void LCD_getDisplayState(LCDFrameBuffer* frame, LCDDisplayState* out);
void LCD_setDisplayState(LCDFrameBuffer* frame, LCDDisplayState state);
void LCD_resetDisplayState(LCDFrameBuffer* frame);
void LCD_getState(LCDFrameBuffer* frame, LCDState* out);
void LCD_resetState(LCDFrameBuffer* frame);
void LCD_restoreState(LCDFrameBuffer* frame, const LCDState* state);
void LCD_setBackgroundColor(LCDFrameBuffer* frame, int32_t color);

// Display state setters: each one that changes the word sets the all-rows
// flag so the next output is a full frame.
void LCD_setDisplayInverted(LCDFrameBuffer* frame, int flag);
void LCD_setDisplayScale(LCDFrameBuffer* frame, int scale);
void LCD_setDisplayMosaic(LCDFrameBuffer* frame, int x, int y);
void LCD_setDisplayOffset(LCDFrameBuffer* frame, int dx, int dy);
void qv_setDisplayFlipped(int x, int y);

// Clip rect.
void LCD_setClipRect(LCDFrameBuffer* frame, LCDRect rect);
void LCD_setDrawingClipRect(LCDFrameBuffer* frame, LCDRect rect);
LCDRect LCD_getClipRect(LCDFrameBuffer* frame);
LCDRect LCD_clipRect(LCDFrameBuffer* frame);
LCDRect LCD_getDrawingClipRect(LCDFrameBuffer* frame);
void LCD_clearClipRect(LCDFrameBuffer* frame);

// Updated rows. LCD_addUpdateRect returns the rect it was given.
LCDRect LCD_addUpdateRect(LCDFrameBuffer* frame, LCDRect rect);
void LCD_addUpdateRange(LCDFrameBuffer* frame, int first, int last);
void LCD_clearUpdateRange(LCDFrameBuffer* frame);
int LCD_hasUpdatedRows(LCDFrameBuffer* frame);
int LCD_rowUpdated(LCDFrameBuffer* frame, int row);

// Row output: screen row 0..239 as 50 bytes (bit 7 of byte 0 leftmost,
// 1 white); bytes past 50 of the destination are left alone.
void LCD_renderRow(LCDFrameBuffer* frame, int row, uint8_t* out);
// A new 400x240 bitmap of what the screen shows; the caller frees it.
LCDBitmap* LCD_getRenderedFramebuffer(LCDFrameBuffer* frame);

// Host debug bitmaps.
void LCD_setUpdateMap(LCDFrameBuffer* frame, LCDBitmap* bitmap);
void LCD_clearUpdateMap(LCDFrameBuffer* frame);
void LCD_setSpriteCollideRectsMap(LCDFrameBuffer* frame, LCDBitmap* bitmap);
void LCD_clearSpriteCollideRectsMap(LCDFrameBuffer* frame);

#ifdef __cplusplus
}
#endif

#endif
