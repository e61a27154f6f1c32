// Text into a frame-buffer context: the layout engine with the context's
// drawing offset added to positions, its stencil and clip rect, and the
// drawn rect marked as updated. Results are in drawing coordinates (the
// offset taken off again). The measuring calls need no context.
#ifndef QV_GFX_LCD_TEXT_H
#define QV_GFX_LCD_TEXT_H

#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"

#ifdef __cplusplus
extern "C" {
#endif

// One unwrapped, left-aligned run of lines from (x, y); the widest line.
int LCD_drawText(LCDFrameBuffer* frame, LCDFont* font, const void* text, int length, LCDTextEncoding encoding,
                 int x, int y, LCDDrawMode mode, int tracking, int leading);
// Wrapped and aligned in rect; the drawn rect.
LCDRect LCD_drawTextInRect(LCDFrameBuffer* frame, LCDFont* font, const void* text, int length,
                           LCDTextEncoding encoding, LCDRect rect, LCDDrawMode mode, int tracking, int leading,
                           LCDTextWrap wrap, LCDTextAlignment alignment);
// Styled text from (x, y), wrapped by character at the 65535-pixel limit;
// the widest line, and the total height through *height when given.
int LCD_drawStyledText(LCDFrameBuffer* frame, const LCDFontFamily* family, const void* text, int length,
                       LCDTextEncoding encoding, int x, int y, LCDDrawMode mode, int tracking, int leading,
                       int* height);
LCDRect LCD_drawStyledTextInRect(LCDFrameBuffer* frame, const LCDFontFamily* family, const void* text, int length,
                                 LCDTextEncoding encoding, LCDRect rect, LCDDrawMode mode, int tracking,
                                 int leading, LCDTextWrap wrap, LCDTextAlignment alignment);

// Measuring: the widest line, the total height through *height when given.
int LCD_getTextSize(LCDFont* font, const void* text, int length, LCDTextEncoding encoding, int tracking,
                    int leading, int* height);
int LCD_getStyledTextSize(const LCDFontFamily* family, const void* text, int length, LCDTextEncoding encoding,
                          int tracking, int leading, int* height);
// The total height of the text wrapped to maxWidth.
int LCD_getTextHeightForMaxWidth(LCDFont* font, const void* text, int length, LCDTextEncoding encoding,
                                 int maxWidth, LCDTextWrap wrap, int tracking, int leading);

#ifdef __cplusplus
}
#endif

#endif
