/*
 * Draws a tile map with the frame's offset, stencil and clip rect and marks the rect it touched.
 */
#include "gfx/lcd_sprite.h"

#include "gfx/tilemap.h"
#include "platform/platform.h"

extern "C" {

void LCD_drawTilemap(LCDFrameBuffer* frame, struct LCDTileMap* tilemap, int x, int y, LCDDrawMode mode)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawTilemap", "frame");
        return;
    }
    if (tilemap == nullptr) {
        qv_nullCheckFailed("LCD_drawTilemap", "tilemap");
        return;
    }
    // Summed in 64 bits, so x 2147483647 with offset 1 gives 2147483648 instead of overflowing;
    // the float may round large sums.
    float px = static_cast<float>(static_cast<int64_t>(x) + frame->drawState.offsetX);
    float py = static_cast<float>(static_cast<int64_t>(y) + frame->drawState.offsetY);
    LCD_addUpdateRect(frame, LCDTileMap_drawAtPoint(frame->bitmap, frame->drawState.stencil, tilemap, mode,
                                                    frame->drawState.clipRect, px, py));
}

} // extern "C"
