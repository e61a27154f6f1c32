// The sprite display list of a frame-buffer context: its sprites in z order
// and the screen rects that changed since the last redraw. Each frame the
// list redraws only those dirty rects, from the topmost opaque sprite that
// covers a rect upward, filling the background only where nothing opaque
// covers it. The list owns no sprite.
#ifndef QV_GFX_DISPLAYLIST_H
#define QV_GFX_DISPLAYLIST_H

#include <stdint.h>

#include "gfx/framebuffer.h"
#include "base/rect.h"
#include "gfx/sprite.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kDisplayListDrawing = 0x01,      // redraw running; dirty rects are ignored
    kDisplayListRedrawAll = 0x02,    // every visible sprite is dirty at the next draw
    kDisplayListAlwaysRedraw = 0x04, // the whole clip rect is redrawn every time
};

typedef struct LCDDisplayList {
    int32_t backgroundColor; // LCDSolidColor; 2 (clear) leaves the background alone
    LCDSprite* bottom;
    LCDSprite* top;
    int32_t spriteCount;
    int32_t offsetX, offsetY;         // the drawing offset, kept equal to the context's
    int32_t lastOffsetX, lastOffsetY; // the offset at the last draw
    int32_t dirtyCount;
    int32_t dirtyCapacity;
    LCDRect* dirtyRects; // an all-zero entry is a free slot
    uint8_t flags;
} LCDDisplayList;

LCDDisplayList* newLCDDisplayList(void);
void deleteLCDDisplayList(LCDDisplayList* list);

void LCDDisplayList_addSprite(LCDDisplayList* list, LCDSprite* sprite);
void LCDDisplayList_removeSprite(LCDDisplayList* list, LCDSprite* sprite);
void LCDDisplayList_setSpriteZIndex(LCDDisplayList* list, LCDSprite* sprite, int z);
void LCDDisplayList_addDirtyRect(LCDDisplayList* list, LCDRect rect);
void LCDDisplayList_setDrawingOffset(LCDDisplayList* list, int x, int y);
void LCDDisplayList_setBackgroundColor(LCDDisplayList* list, int32_t color);
void LCDDisplayList_setNeedsRedraw(LCDDisplayList* list);
void LCDDisplayList_setAlwaysRedraw(LCDDisplayList* list, int flag);
int LCDDisplayList_getAlwaysRedraw(LCDDisplayList* list);
void LCDDisplayList_setClipRectsInRange(LCDDisplayList* list, LCDRect rect, int firstZ, int lastZ);
void LCDDisplayList_clearClipRectsInRange(LCDDisplayList* list, int firstZ, int lastZ);

// The per-frame redraw of the dirty rects into the context.
void LCDDisplayList_draw(LCDDisplayList* list, LCDFrameBuffer* frame);
// Redraws one screen rect: background (unless covered) and the sprites over it.
void LCDDisplayList_drawScreenRect(LCDDisplayList* list, LCDFrameBuffer* frame, LCDRect rect);

#ifdef __cplusplus
}
#endif

#endif
