// The text layout engine: draws and measures single lines, text wrapped
// and aligned in a rect, and styled text whose markup ("*" bold, "_"
// italic) switches between the fonts of a family. Called without a target
// bitmap it only measures.
#ifndef QV_GFX_TEXT_H
#define QV_GFX_TEXT_H

#include <stdint.h>

#include "gfx/bitmap.h"
#include "gfx/font.h"
#include "base/rect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kASCIIEncoding = 0,  // one byte per character
    kUTF8Encoding = 1,   // variation selectors U+FE00..U+FE0F skipped, bad bytes skipped
    kUTF16Encoding = 2,  // little-endian; each unit is one code point
} LCDTextEncoding;

typedef enum {
    kWrapClip = 0,       // no wrapping: lines run past the rect
    kWrapCharacter = 1,  // break before the glyph that would cross the right edge
    kWrapWord = 2,       // break at the line's last break point, else by character
} LCDTextWrap;

typedef enum {
    kAlignLeft = 0,
    kAlignCenter = 1,
    kAlignRight = 2,
} LCDTextAlignment;

// The members of a font family. A null bold font is replaced by
// boldSubstitute, a null italic one by italicSubstitute, a null normal one
// by normalSubstitute; each substitute is also tried when its style's font
// has neither the glyph nor U+FFFD.
typedef struct LCDFontFamily {
    LCDFont* normal;
    LCDFont* bold;
    LCDFont* italic;
    LCDFont* normalSubstitute;
    LCDFont* boldSubstitute;
    LCDFont* italicSubstitute;
} LCDFontFamily;

// Lays out length bytes of text in rect with font, or with family (and its
// markup) when family is not null. Lines start at rect.top; wrapping and
// alignment use rect's width. With a target, each line's glyphs are drawn
// in mode through the stencil, clipped to rect and clip. Tracking and
// leading are added to the fonts' own. *widest (when given) receives the
// widest line in pixels. The result runs from the left to the right of the
// laid-out ink and of every pixel drawn, and from rect.top over the text's
// total height; it is the
// zero rect for null or empty text, an unknown encoding, or a target that
// rect starts beyond.
LCDRect LCDBitmap_drawTextInRect(LCDBitmap* target, const LCDBitmap* stencil, LCDFont* font,
                                 const LCDFontFamily* family, const void* text, int length,
                                 LCDTextEncoding encoding, LCDRect rect, LCDDrawMode mode, int tracking,
                                 int leading, LCDRect clip, LCDTextWrap wrap, LCDTextAlignment alignment,
                                 int* widest);

// Forgets the engine's glyph run without freeing it: called when the game
// heap it lives in is reset.
void resetDrawTextInRect(void);

#ifdef __cplusplus
}
#endif

#endif
