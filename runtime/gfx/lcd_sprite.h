// Frame-buffer drawing of tile maps: the LCD_ call that sprites and the game
// API use to put a tile map into a context.
#ifndef QV_GFX_LCD_SPRITE_H
#define QV_GFX_LCD_SPRITE_H

#include "gfx/bitmap.h"
#include "gfx/framebuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDTileMap;

// Draws the map with its top-left at (x, y) plus the drawing offset, with the
// context's stencil and clip rect, and marks the touched rect.
void LCD_drawTilemap(LCDFrameBuffer* frame, struct LCDTileMap* tilemap, int x, int y, LCDDrawMode mode);

#ifdef __cplusplus
}
#endif

#endif
