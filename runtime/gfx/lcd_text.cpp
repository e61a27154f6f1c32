/*
 * Draws and measures text by sending every call to one layout routine, LCDBitmap_drawTextInRect.
 * The drawing calls go through drawInFrame, which shifts the rect to screen coordinates, draws,
 * marks the result and shifts it back. The measuring calls go through measure, which runs the same
 * layout without a bitmap. Plain calls pass a font and a null family, styled calls a family and a
 * null font. Calls that take a point instead of a rect get one from openRect.
 */
#include "gfx/lcd_text.h"

#include <limits.h>

#include "platform/platform.h"

namespace {

// Unbounded text runs this far from its origin.
constexpr int64_t kTextExtent = 65535;

// The helpers below add in 64 bits and narrow here, so positions near the int32 limits stick at
// the limit instead of wrapping.
int32_t clamp32(int64_t v)
{
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(v);
}

// Moves both edges of each axis by the same amount, so the size stays the same unless an edge is
// clamped.
LCDRect offsetRect(LCDRect r, int64_t dx, int64_t dy)
{
    return LCDRect{clamp32(r.left + dx), clamp32(r.right + dx), clamp32(r.top + dy), clamp32(r.bottom + dy)};
}

// For x 100 the rect runs from 100 to 65635. Near the limit it gets narrower: x 2147483000 leaves
// 647 pixels, because the right edge is clamped to 2147483647.
LCDRect openRect(int64_t x, int64_t y)
{
    return LCDRect{clamp32(x), clamp32(x + kTextExtent), clamp32(y), clamp32(y + kTextExtent)};
}

// Only the rect with four zero edges counts; an empty rect elsewhere, such as 5 to 5, does not.
bool isZero(LCDRect r) { return r.left == 0 && r.right == 0 && r.top == 0 && r.bottom == 0; }

// Lays out in a rect given in drawing coordinates, marks what was drawn and
// returns it in drawing coordinates.
LCDRect drawInFrame(LCDFrameBuffer* frame, LCDFont* font, const LCDFontFamily* family, const void* text,
                    int length, LCDTextEncoding encoding, LCDRect rect, LCDDrawMode mode, int tracking,
                    int leading, LCDTextWrap wrap, LCDTextAlignment alignment, int* widest)
{
    const LCDDrawState& state = frame->drawState;
    // With offset (10, 20), a rect from (5, 0) to (105, 50) is laid out at (15, 20) to (115, 70).
    LCDRect placed = offsetRect(rect, state.offsetX, state.offsetY);
    LCDRect drawn = LCDBitmap_drawTextInRect(frame->bitmap, state.stencil, font, family, text, length, encoding,
                                             placed, mode, tracking, leading, state.clipRect, wrap, alignment,
                                             widest);
    // An all-zero result is returned as it is: nothing is marked, and shifting it back would turn
    // it into a rect at minus the offset.
    if (isZero(drawn)) return drawn;
    LCD_addUpdateRect(frame, drawn);
    // Widened before the negation, because the lowest int32 value has no positive counterpart in
    // 32 bits.
    return offsetRect(drawn, -int64_t{state.offsetX}, -int64_t{state.offsetY});
}

// Takes the width from the layout's widest line and the height from the rect it returns. Bitmap
// and stencil are null and the clip rect is zero, so no frame is needed.
int measure(LCDFont* font, const LCDFontFamily* family, const void* text, int length, LCDTextEncoding encoding,
            LCDRect rect, int tracking, int leading, LCDTextWrap wrap, int* height)
{
    int widest = 0;
    LCDRect r = LCDBitmap_drawTextInRect(nullptr, nullptr, font, family, text, length, encoding, rect,
                                         kDrawModeCopy, tracking, leading, LCDRect{0, 0, 0, 0}, wrap, kAlignLeft,
                                         &widest);
    // Subtracted in 64 bits, as the difference of two int32 edges can exceed int32.
    if (height) *height = clamp32(int64_t{r.bottom} - r.top);
    return widest;
}

}  // namespace

extern "C" {

int LCD_drawText(LCDFrameBuffer* frame, LCDFont* font, const void* text, int length, LCDTextEncoding encoding,
                 int x, int y, LCDDrawMode mode, int tracking, int leading)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawText", "frame");
        return 0;
    }
    int widest = 0;
    // The returned rect is dropped; callers get only the widest line.
    drawInFrame(frame, font, nullptr, text, length, encoding, openRect(x, y), mode, tracking, leading, kWrapClip,
                kAlignLeft, &widest);
    return widest;
}

LCDRect LCD_drawTextInRect(LCDFrameBuffer* frame, LCDFont* font, const void* text, int length,
                           LCDTextEncoding encoding, LCDRect rect, LCDDrawMode mode, int tracking, int leading,
                           LCDTextWrap wrap, LCDTextAlignment alignment)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawTextInRect", "frame");
        return LCDRect{0, 0, 0, 0};
    }
    // Passes null for widest, since the caller gets the rect alone.
    return drawInFrame(frame, font, nullptr, text, length, encoding, rect, mode, tracking, leading, wrap, alignment,
                       nullptr);
}

int LCD_drawStyledText(LCDFrameBuffer* frame, const LCDFontFamily* family, const void* text, int length,
                       LCDTextEncoding encoding, int x, int y, LCDDrawMode mode, int tracking, int leading,
                       int* height)
{
    // Set before the null check, so the caller reads 0 rather than an old value when frame is
    // null.
    if (height) *height = 0;
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawStyledText", "frame");
        return 0;
    }
    int widest = 0;
    LCDRect r = drawInFrame(frame, nullptr, family, text, length, encoding, openRect(x, y), mode, tracking, leading,
                            kWrapCharacter, kAlignLeft, &widest);
    // The offset was taken off top and bottom alike, so it cancels out here. An all-zero rect
    // gives height 0.
    if (height) *height = clamp32(int64_t{r.bottom} - r.top);
    return widest;
}

LCDRect LCD_drawStyledTextInRect(LCDFrameBuffer* frame, const LCDFontFamily* family, const void* text, int length,
                                 LCDTextEncoding encoding, LCDRect rect, LCDDrawMode mode, int tracking,
                                 int leading, LCDTextWrap wrap, LCDTextAlignment alignment)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_drawStyledTextInRect", "frame");
        return LCDRect{0, 0, 0, 0};
    }
    return drawInFrame(frame, nullptr, family, text, length, encoding, rect, mode, tracking, leading, wrap,
                       alignment, nullptr);
}

int LCD_getTextSize(LCDFont* font, const void* text, int length, LCDTextEncoding encoding, int tracking,
                    int leading, int* height)
{
    // Starts at (0, 0) and adds no offset, as only the size is wanted.
    return measure(font, nullptr, text, length, encoding, openRect(0, 0), tracking, leading, kWrapClip, height);
}

int LCD_getStyledTextSize(const LCDFontFamily* family, const void* text, int length, LCDTextEncoding encoding,
                          int tracking, int leading, int* height)
{
    return measure(nullptr, family, text, length, encoding, openRect(0, 0), tracking, leading, kWrapCharacter,
                   height);
}

int LCD_getTextHeightForMaxWidth(LCDFont* font, const void* text, int length, LCDTextEncoding encoding,
                                 int maxWidth, LCDTextWrap wrap, int tracking, int leading)
{
    int height = 0;
    // Only the width is limited by the caller; the height gets the full 65535 pixels. The widest
    // line that measure returns is not used.
    measure(font, nullptr, text, length, encoding, LCDRect{0, maxWidth, 0, static_cast<int32_t>(kTextExtent)},
            tracking, leading, wrap, &height);
    return height;
}

}  // extern "C"
