/*
 * Draws short strings of bar-shaped glyphs into a frame buffer made anew for each test, then
 * checks single pixels, returned widths and rects, and the rows marked as updated. barFont keeps
 * the glyphs so plain that expected numbers can be added up by hand. The fixture starts from a
 * white frame, where a stored pixel reads 1, and text turns it to 0. Drawing calls take
 * coordinates to which the draw offset is added, while pixel() reads the bitmap's own.
 */
#include <gtest/gtest.h>

#include "bitmap_fixture.h"
#include "font_fixture.h"
#include "gfx/lcd.h"
#include "gfx/lcd_text.h"
#include "platform_double.h"

using fontfix::glyph;
using fontfix::Loaded;

namespace {

// Line height 3, leading 1; "a" is a one-pixel bar with an advance of 2.
qvfont::Font barFont(int width)
{
    qvfont::Font f;
    f.height = 3;
    f.leading = 1;
    std::string bar(static_cast<size_t>(width), '#');
    // The advance is one more than the bar, which leaves a blank column: "aa" has bars at 0 and 2
    // and measures 4 with width 1, and measures 6 with width 2.
    f.glyphs = {glyph('a', width + 1, {bar, bar, bar}), glyph(' ', 2, {"  ", "  ", "  "})};
    return f;
}

class LCDTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        ASSERT_TRUE(font.ok() && wideFont.ok());
        frame = LCD_newFrameBuffer();
        ASSERT_NE(frame, nullptr);
        LCD_resetDrawState(frame);
        LCD_clear(frame, kColorWhite);
        // Comes last, so the row checks see only what the test itself draws.
        LCD_clearUpdateRange(frame);
    }
    void TearDown() override { LCD_freeFrameBuffer(frame); }

    int pixel(int x, int y) { return qvtest::storedPixel(frame->bitmap, x, y); }
    void setOffset(int x, int y)
    {
        frame->drawState.offsetX = x;
        frame->drawState.offsetY = y;
    }

    Loaded font{barFont(1)};
    Loaded wideFont{barFont(2)};
    LCDFrameBuffer* frame = nullptr;
};

}  // namespace

TEST_F(LCDTextTest, DrawTextAddsTheOffsetAndMarksItsRows)
{
    setOffset(10, 20);
    // The pen starts at (1 + 10, 2 + 20) = (11, 22) and the second bar is at 13. Three glyph rows
    // mark 22 to 24 and no neighbours.
    EXPECT_EQ(LCD_drawText(frame, font.font(), "aa", 2, kASCIIEncoding, 1, 2, kDrawModeCopy, 0, 0), 4);
    EXPECT_EQ(pixel(11, 22), 0);
    EXPECT_EQ(pixel(12, 22), 1);
    EXPECT_EQ(pixel(13, 24), 0);
    EXPECT_EQ(pixel(1, 2), 1);
    EXPECT_EQ(LCD_rowUpdated(frame, 21), 0);
    for (int row = 22; row <= 24; ++row) EXPECT_EQ(LCD_rowUpdated(frame, row), 1) << row;
    EXPECT_EQ(LCD_rowUpdated(frame, 25), 0);
}

TEST_F(LCDTextTest, TextInRectReturnsDrawingCoordinatesThroughStencilAndClip)
{
    setOffset(5, 7);
    // The whole string measures 4 + 2 + 4 = 10, too wide for 6, so it wraps into two lines. The
    // first starts at 6 - 4 = 2, and the height is 3 + 1 + 3 = 7. The returned rect leaves out the
    // offset (5, 7).
    LCDRect r = LCD_drawTextInRect(frame, font.font(), "aa aa", 5, kUTF8Encoding, LCDRect{0, 6, 0, 20},
                                   kDrawModeCopy, 0, 0, kWrapWord, kAlignRight);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.right, 6);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 7);
    EXPECT_EQ(pixel(5 + 2, 7), 0);
    EXPECT_EQ(pixel(5 + 4, 7), 0);
    // The second line starts at y = 3 + 1 = 4. Its bars are at 3 and 5, so the last one touches
    // the right edge.
    EXPECT_EQ(pixel(5 + 3, 7 + 4), 0);
    EXPECT_EQ(pixel(5 + 5, 7 + 4), 0);

    // The context's clip rect bounds the text.
    LCD_clear(frame, kColorWhite);
    setOffset(0, 0);
    frame->drawState.clipRect = LCDRect{0, 3, 0, 240};
    LCD_drawTextInRect(frame, font.font(), "aaaa", 4, kASCIIEncoding, LCDRect{0, 100, 0, 20}, kDrawModeCopy, 0, 0,
                       kWrapClip, kAlignLeft);
    EXPECT_EQ(pixel(2, 0), 0);
    EXPECT_EQ(pixel(4, 0), 1);

    // And so does its stencil: black stencil pixels block.
    LCD_resetDrawState(frame);
    LCD_clear(frame, kColorWhite);
    qvtest::BitmapPtr stencil = qvtest::filledBitmap(400, 240, '.');
    for (int y = 0; y < 3; ++y) LCDBitmap_rows(stencil.get())[y * stencil->rowbytes] = 0x7F;  // column 0 black
    frame->drawState.stencil = stencil.get();
    LCD_drawText(frame, font.font(), "aa", 2, kASCIIEncoding, 0, 0, kDrawModeCopy, 0, 0);
    EXPECT_EQ(pixel(0, 0), 1);
    EXPECT_EQ(pixel(2, 0), 0);
    // The stencil is a local that is gone before TearDown runs, so the frame must not keep its
    // pointer.
    frame->drawState.stencil = nullptr;
}

TEST_F(LCDTextTest, StyledTextReportsItsHeight)
{
    LCDFontFamily family{font.font(), wideFont.font(), nullptr, nullptr, nullptr, nullptr};
    int height = -1;
    // The asterisks switch bold on and off and take no width: 2 for the regular glyph plus 3 for
    // the bold one gives 5.
    EXPECT_EQ(LCD_drawStyledText(frame, &family, "a*a*\na", 6, kUTF8Encoding, 0, 0, kDrawModeCopy, 0, 0, &height),
              5);
    EXPECT_EQ(height, 3 + 1 + 3);
    EXPECT_EQ(pixel(2, 0), 0);  // bold bar at 2..3
    EXPECT_EQ(pixel(3, 0), 0);
    EXPECT_EQ(pixel(0, 4), 0);

    LCD_clear(frame, kColorWhite);
    LCDRect r = LCD_drawStyledTextInRect(frame, &family, "*a", 2, kUTF8Encoding, LCDRect{10, 20, 0, 10},
                                         kDrawModeCopy, 0, 0, kWrapWord, kAlignCenter);
    // The span is the bar's own 2 pixels, not its advance of 3: 10 + (10 - 2) / 2 = 14.
    EXPECT_EQ(r.left, 14);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(pixel(14, 0), 0);

    EXPECT_EQ(LCD_getStyledTextSize(&family, "*aa", 3, kUTF8Encoding, 0, 2, &height), 6);
    EXPECT_EQ(height, 3);
}

TEST_F(LCDTextTest, MeasuringCalls)
{
    int height = -1;
    EXPECT_EQ(LCD_getTextSize(font.font(), "", 0, kUTF8Encoding, 0, 0, &height), 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(LCD_getTextSize(font.font(), "aa\na", 4, kUTF8Encoding, 0, 0, &height), 4);
    EXPECT_EQ(height, 7);
    // Tracking counts only between glyphs: 2 + 3 + 2 = 7.
    EXPECT_EQ(LCD_getTextSize(font.font(), "aa", 2, kUTF8Encoding, 3, 0, nullptr), 7);

    EXPECT_EQ(LCD_getTextHeightForMaxWidth(font.font(), "aa aa", 5, kUTF8Encoding, 6, kWrapWord, 0, 0), 7);
    EXPECT_EQ(LCD_getTextHeightForMaxWidth(font.font(), "aa aa", 5, kUTF8Encoding, 6, kWrapClip, 0, 0), 3);
    // Extra leading widens the gap between lines to 1 + 2 = 3, and is not added after the last
    // line.
    EXPECT_EQ(LCD_getTextHeightForMaxWidth(font.font(), "aa aa", 5, kUTF8Encoding, 6, kWrapWord, 0, 2), 3 + 3 + 3);
}

TEST_F(LCDTextTest, NullContextIsReported)
{
    EXPECT_EQ(LCD_drawText(nullptr, font.font(), "a", 1, kASCIIEncoding, 0, 0, kDrawModeCopy, 0, 0), 0);
    int height = -1;
    // The family is null too, yet the call adds just one record, and height is still overwritten
    // with 0.
    EXPECT_EQ(LCD_drawStyledText(nullptr, nullptr, "a", 1, kASCIIEncoding, 0, 0, kDrawModeCopy, 0, 0, &height), 0);
    EXPECT_EQ(height, 0);
    LCDRect r = LCD_drawTextInRect(nullptr, font.font(), "a", 1, kASCIIEncoding, LCDRect{0, 9, 0, 9}, kDrawModeCopy,
                                   0, 0, kWrapClip, kAlignLeft);
    EXPECT_EQ(r.bottom, 0);
    ASSERT_EQ(qvtest::nullChecks().size(), 3u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCD_drawText");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "frame");
    EXPECT_EQ(qvtest::nullChecks()[1].function, "LCD_drawStyledText");
    EXPECT_EQ(qvtest::nullChecks()[2].function, "LCD_drawTextInRect");
}
