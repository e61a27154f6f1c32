/*
 * Checks the frame-level scaled, rotated, sampled and blurred drawing calls by drawing everything
 * twice. A test draws into fbuf through the call under test, and into expected_ with the
 * bitmap-level function, working out the offset, clip and stencil by hand. matches() then compares
 * the two pictures byte for byte, and updatedRows() tells which rows were marked. Both pictures
 * start as the same noise, so a stray or missing pixel is likely to show. Drawings pile up in both
 * within a test, so each step must be repeated on both sides.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bitmap_fixture.h"
#include "blit_reference.h"
#include "gfx/blit.h"
#include "gfx/lcd.h"
#include "gfx/lcd_transform.h"
#include "platform_double.h"

namespace {

struct FreeBitmap {
    void operator()(LCDBitmap* b) const { freeLCDBitmap(b); }
};
using Owned = std::unique_ptr<LCDBitmap, FreeBitmap>;

// A row is 52 bytes, of which 400 pixels fill 50. The comparison covers the two spare bytes as
// well, so drawing must leave those alone.
constexpr size_t kRowsBytes = 52 * 240;

class LCDTransformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        LCD_init();
        // fbuf is not a member and outlives the fixture, so the clip, offsets and stencil of an
        // earlier test have to be reset before the next one.
        LCD_resetDrawState(&fbuf);
        qv_setDisplayFlipped(0, 0);
        LCD_clearUpdateRange(&fbuf);
        // The fixed seed gives the same background on every run.
        std::mt19937 rng(5);
        for (size_t i = 0; i < kRowsBytes; ++i) LCDBitmap_rows(fbuf.bitmap)[i] = static_cast<uint8_t>(rng());
        // Copied only once the noise is in place, since matches() relies on both pictures starting
        // equal.
        expected_.reset(LCDBitmap_copy(fbuf.bitmap));
    }
    // The frame buffer's pixels equal the expected picture.
    bool matches() const
    {
        return memcmp(LCDBitmap_rows(fbuf.bitmap), LCDBitmap_rows(expected_.get()), kRowsBytes) == 0;
    }
    std::vector<int> updatedRows() const
    {
        std::vector<int> rows;
        for (int r = 0; r < 240; ++r)
            if (LCD_rowUpdated(&fbuf, r)) rows.push_back(r);
        return rows;
    }
    // Both ends are included, so callers pass r.bottom - 1 for a rect whose bottom is exclusive. A
    // last row below the first gives an empty list, the same as no updated rows.
    static std::vector<int> range(int first, int last)
    {
        std::vector<int> v;
        for (int r = first; r <= last; ++r) v.push_back(r);
        return v;
    }
    Owned expected_;
};

}  // namespace

TEST_F(LCDTransformTest, CallsDrawAtTheOffsetWithStencilAndClip)
{
    blitref::Random rnd(8);
    Owned src(rnd.bitmap(37, 19, 0, true, 8, 1, 2, 3));
    Owned stencil(rnd.bitmap(400, 240, 0, false, 0, 0, 0, 0));
    // The clip is in screen coordinates: the offset set below does not move it, and the
    // bitmap-level calls get the same rect.
    const LCDRect clip{20, 300, 30, 200};
    LCD_setClipRect(&fbuf, clip);
    fbuf.drawState.stencil = stencil.get();
    fbuf.drawState.offsetX = 10;
    fbuf.drawState.offsetY = 20;

    LCD_drawBitmapScaled(&fbuf, src.get(), 40, 20, kDrawModeXOR, 2.5f, -1.5f);
    // The offset is added by hand: 40 + 10 = 50 and 20 + 20 = 40.
    LCDRect r = LCDBitmap_drawScaled(expected_.get(), stencil.get(), src.get(), 50, 40, kDrawModeXOR, 2.5f, -1.5f, clip);
    EXPECT_TRUE(matches());
    EXPECT_EQ(updatedRows(), range(r.top, r.bottom - 1));

    // Only the row marks are cleared. The pixels of the first drawing stay in both pictures and
    // become the background of the next.
    LCD_clearUpdateRange(&fbuf);
    LCD_drawBitmapRotated(&fbuf, src.get(), 100, 100, kDrawModeCopy, 33.0f, 0.2f, 0.7f, 1.5f, 0.75f);
    r = LCDBitmap_drawRotated(expected_.get(), stencil.get(), src.get(), 110, 120, kDrawModeCopy, 33.0f, 0.2f, 0.7f,
                              1.5f, 0.75f, clip);
    EXPECT_TRUE(matches());
    EXPECT_EQ(updatedRows(), range(r.top, r.bottom - 1));

    LCD_clearUpdateRange(&fbuf);
    const LCDSampler s{0.5f, 0.5f, 0.5f, 0.5f, 0.7f, 0.2f, -0.3f, 0.9f, 20.0f, 80.0f, 1};
    LCD_drawBitmapSampled(&fbuf, src.get(), LCDRect{0, 150, 10, 90}, kDrawModeNXOR, s);
    // The offset moves the target rect only, {0, 150, 10, 90} to {10, 160, 30, 110}. The sampler
    // is passed on unchanged.
    r = LCDBitmap_drawWithSampler(expected_.get(), stencil.get(), src.get(), LCDRect{10, 160, 30, 110},
                                  kDrawModeNXOR, s, clip);
    EXPECT_TRUE(matches());
    EXPECT_EQ(updatedRows(), range(r.top, r.bottom - 1));
}

TEST_F(LCDTransformTest, BlurredDrawsTheBlurOfTheVisibleArea)
{
    blitref::Random rnd(9);
    Owned src(rnd.bitmap(30, 20, 0, false, 0, 0, 0, 0));
    fbuf.drawState.offsetX = 5;
    fbuf.drawState.offsetY = -3;
    LCD_setClipRect(&fbuf, LCDRect{0, 400, 10, 240});
    // At (100, 5): extent (97, 2) .. (133, 28) in drawing coordinates; the
    // clip's top 10 is 13 in drawing coordinates.
    EXPECT_EQ(LCD_drawBitmapBlurred(&fbuf, src.get(), 100, 5, kDrawModeCopy, kImageUnflipped, 3, 2,
                                    kDitherTypeBayer4x4, 1, 2, 0.8f),
              1);
    // The area is relative to the image: left 97 - 100 = -3, right 133 - 100 = 33, top 13 - 5 = 8
    // and bottom 28 - 5 = 23. The pattern offsets are the screen position of the copy's first
    // pixel plus the caller's 1 and 2: 103 % 8 = 7 and 12 % 8 = 4.
    Owned copy(LCDBitmap_boxBlur(src.get(), 3, 2, kDitherTypeBayer4x4, (97 + 5 + 1) % 8, (13 - 3 + 2) % 8, 0.8f,
                                 LCDRect{-3, 33, 8, 23}));
    ASSERT_NE(copy.get(), nullptr);
    // The copy's corner (97, 13) lands on the screen at (97 + 5, 13 - 3) = (102, 10). It is 23 - 8
    // = 15 rows high, which gives updated rows 10 to 24.
    LCDBitmap_drawBitmap(expected_.get(), nullptr, copy.get(), 102, 10, kDrawModeCopy, kImageUnflipped,
                         LCDRect{0, 400, 10, 240});
    EXPECT_TRUE(matches());
    EXPECT_EQ(updatedRows(), range(10, 24));

    // A negative radius draws nothing.
    LCD_clearUpdateRange(&fbuf);
    EXPECT_EQ(LCD_drawBitmapBlurred(&fbuf, src.get(), 0, 0, kDrawModeCopy, kImageUnflipped, -2, 1,
                                    kDitherTypeNone, 0, 0, 1.0f),
              0);
    EXPECT_TRUE(updatedRows().empty());
}

TEST_F(LCDTransformTest, BlurredPatternsLineUpOnTheScreen)
{
    // A white image faded to half opacity over black: which screen pixels
    // turn white depends on the screen position only, wherever the image is.
    auto white = qvtest::filledBitmap(24, 16, '.');
    auto drawAt = [&](int x, int y) {
        // Cleared each time, so the second picture holds nothing of the first.
        LCD_clear(&fbuf, kColorBlack);
        LCD_drawBitmapBlurred(&fbuf, white.get(), x, y, kDrawModeCopy, kImageUnflipped, 0, 0, kDitherTypeBayer4x4, 0,
                              0, 0.5f);
        return Owned(LCDBitmap_copy(fbuf.bitmap));
    };
    Owned a = drawAt(40, 40), b = drawAt(43, 41);
    // The loops cover the overlap of the two images: x from 43 to 63 and y from 41 to 55.
    for (int y = 41; y < 56; ++y)
        for (int x = 43; x < 64; ++x)
            ASSERT_EQ(qvtest::storedPixel(a.get(), x, y), qvtest::storedPixel(b.get(), x, y)) << x << "," << y;
    // A threshold is not moved by the position: a blur of a checkerboard at
    // x = 61 with threshold 0 (128) is the blur dithered at 128.
    Owned checker(emptyLCDBitmap(16, 16, 0));
    for (int y = 0; y < 16; ++y) LCDBitmap_rows(checker.get())[y * 2] = LCDBitmap_rows(checker.get())[y * 2 + 1] = y % 2 ? 0x55 : 0xAA;
    LCD_clear(&fbuf, kColorBlack);
    // The frame has just been cleared to black, so the noise in the expected picture must go too.
    // Zero bits are black.
    memset(LCDBitmap_rows(expected_.get()), 0, kRowsBytes);
    LCD_drawBitmapBlurred(&fbuf, checker.get(), 61, 30, kDrawModeCopy, kImageUnflipped, 1, 1, kDitherTypeNone, 0, 0,
                          1.0f);
    // Without a pattern the first dither argument is a threshold. Adding the screen position as
    // for the Bayer types would turn it from 0 into 60 % 8 = 4.
    Owned copy(LCDBitmap_boxBlur(checker.get(), 1, 1, kDitherTypeNone, 0, 0, 1.0f, LCDRect{-1, 17, -1, 17}));
    LCDBitmap_drawBitmap(expected_.get(), nullptr, copy.get(), 60, 29, kDrawModeCopy, kImageUnflipped,
                         LCDRect{0, 400, 0, 240});
    EXPECT_TRUE(matches());
}

TEST_F(LCDTransformTest, NullArgumentsAreReported)
{
    auto src = qvtest::filledBitmap(4, 4, '.');
    LCD_drawBitmapScaled(nullptr, src.get(), 0, 0, kDrawModeCopy, 1, 1);
    LCD_drawBitmapRotated(&fbuf, nullptr, 0, 0, kDrawModeCopy, 10, 0.5f, 0.5f, 1, 1);
    LCD_drawBitmapSampled(nullptr, src.get(), LCDRect{0, 4, 0, 4}, kDrawModeCopy, LCDSampler{});
    EXPECT_EQ(LCD_drawBitmapBlurred(&fbuf, nullptr, 0, 0, kDrawModeCopy, kImageUnflipped, 1, 1, kDitherTypeNone, 0,
                                    0, 1.0f),
              0);
    const auto& c = qvtest::nullChecks();
    // Stops here on a wrong count, because the lines below index the records. They are in call
    // order.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].function, "LCD_drawBitmapScaled");
    EXPECT_EQ(c[0].argument, "frame");
    EXPECT_EQ(c[1].function, "LCD_drawBitmapRotated");
    EXPECT_EQ(c[1].argument, "bitmap");
    EXPECT_EQ(c[2].function, "LCD_drawBitmapSampled");
    EXPECT_EQ(c[3].function, "LCD_drawBitmapBlurred");
    EXPECT_TRUE(matches());
    EXPECT_TRUE(updatedRows().empty());
}

TEST_F(LCDTransformTest, HugeOffsetsAndRadiiStaySafe)
{
    auto src = qvtest::filledBitmap(9, 9, '.');
    fbuf.drawState.offsetX = INT_MAX;
    fbuf.drawState.offsetY = INT_MIN;
    // The exact sums lie far off the screen. Wrapped to 32 bits they would be -2 and 0, and the
    // image, scaled to 27 by 27, would show up in the corner.
    LCD_drawBitmapScaled(&fbuf, src.get(), INT_MAX, INT_MIN, kDrawModeCopy, 3, 3);
    LCD_drawBitmapRotated(&fbuf, src.get(), 5, 5, kDrawModeCopy, 45, 0.5f, 0.5f, 1, 1);
    // Shifted by the offset, the rect's bottom is INT_MAX + INT_MIN = -1, so all of it lies above
    // the screen.
    LCD_drawBitmapSampled(&fbuf, src.get(), LCDRect{INT_MIN, INT_MAX, INT_MIN, INT_MAX}, kDrawModeCopy,
                          LCDSampler{0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1});
    // Entirely off the screen: an empty copy, nothing changes.
    LCD_drawBitmapBlurred(&fbuf, src.get(), INT_MAX, INT_MIN, kDrawModeCopy, kImageUnflipped, INT_MAX, 5,
                          kDitherTypeBayer8x8, INT_MAX, INT_MIN, 0.5f);
    EXPECT_TRUE(matches());
    EXPECT_TRUE(updatedRows().empty());
    // Brings the image back onto the screen, so the last two calls test the limits on passes and
    // radius, not the off-screen case.
    fbuf.drawState.offsetX = fbuf.drawState.offsetY = 0;
    // The pass count is bounded; a radius that needs a working area beyond
    // the limit draws nothing.
    EXPECT_EQ(LCD_drawBitmapBlurred(&fbuf, src.get(), 10, 10, kDrawModeCopy, kImageUnflipped, 50, INT_MAX,
                                    kDitherTypeBayer8x8, INT_MAX, INT_MIN, 0.5f),
              1);
    EXPECT_EQ(LCD_drawBitmapBlurred(&fbuf, src.get(), 10, 10, kDrawModeCopy, kImageUnflipped, 5000, 1,
                                    kDitherTypeBayer8x8, 0, 0, 0.5f),
              0);
}
