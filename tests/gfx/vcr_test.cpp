#include <gtest/gtest.h>

#include <vector>

#include "bitmap_fixture.h"
#include "blit_reference.h"
#include "gfx/vcr.h"
#include "platform_double.h"

using blitref::Owned;
using qvtest::bitmapFromArt;

namespace {

class VcrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        lfsrval = 0xB1AD;
    }
};

uint16_t stepOnce(uint16_t s)
{
    unsigned bit = ((s >> 0) ^ (s >> 2) ^ (s >> 3) ^ (s >> 5)) & 1u;
    return static_cast<uint16_t>((s >> 1) | (bit << 15));
}

int whiteCount(const LCDBitmap* b, int y)
{
    int n = 0;
    for (int x = 0; x < b->width; ++x) n += qvtest::storedPixel(b, x, y);
    return n;
}

}  // namespace

TEST_F(VcrTest, FirstFrameFromTheStartState)
{
    // Worked by hand from state 0xB1AD: the four rows are shifted right by
    // 6, 4, 2 and 2 bits with no speckle and no streak; row 0 runs on into
    // row 1's bits and the last row reads black past the end of the rows.
    auto src = bitmapFromArt({
        "....########....",  // F0 0F
        ".#.#.#.##.#.#.#.",  // AA 55
        "........########",  // FF 00
        ".######.###..###",  // 81 18
    });
    Owned out(LCDBitmap_vcrPauseFilter(src.get()));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_BITMAP(out.get(), {
                                 "######.....#.#.#",
                                 "...##.#.#.#.....",
                                 "......########.#",
                                 "#####.###..#####",
                             });
    EXPECT_EQ(lfsrval, 0x77D8);
}

TEST_F(VcrTest, KeepsSizePaddingAndMaskButNotInversion)
{
    auto art = bitmapFromArt({" .#. ", "#. .#", "  #  "});
    Owned src(blitref::padded({" .#. ", "#. .#", "  #  "}, 8, 1, 2, 3));
    src->flags |= kBitmapInverted;
    Owned out(LCDBitmap_vcrPauseFilter(src.get()));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(out->width, 5);
    EXPECT_EQ(out->height, 3);
    EXPECT_EQ(out->rowbytes, src->rowbytes);
    EXPECT_EQ(out->leftpad, 8);
    EXPECT_EQ(out->toppad, 1);
    EXPECT_EQ(out->rightpad, 2);
    EXPECT_EQ(out->bottompad, 3);
    EXPECT_FALSE(out->flags & kBitmapInverted);
    ASSERT_TRUE(out->flags & kBitmapHasMask);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(qvtest::storedMask(out.get(), x, y), qvtest::storedMask(art.get(), x, y));
    // The source is not changed.
    EXPECT_EQ(qvtest::storedPixel(src.get(), 1, 0), 1);
}

TEST_F(VcrTest, EmptyImageStepsOnce)
{
    Owned src(emptyLCDBitmap(20, 0, 0));
    Owned out(LCDBitmap_vcrPauseFilter(src.get()));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(out->height, 0);
    EXPECT_EQ(lfsrval, stepOnce(0xB1AD));
}

TEST_F(VcrTest, FramesMoveAndRepeatFromTheSameState)
{
    auto src = qvtest::filledBitmap(64, 30, '.');
    Owned a(LCDBitmap_vcrPauseFilter(src.get()));
    Owned b(LCDBitmap_vcrPauseFilter(src.get()));
    const size_t bytes = size_t{a->rowbytes} * a->height;
    EXPECT_NE(memcmp(LCDBitmap_rows(a.get()), LCDBitmap_rows(b.get()), bytes), 0);
    lfsrval = 0xB1AD;
    Owned again(LCDBitmap_vcrPauseFilter(src.get()));
    EXPECT_EQ(memcmp(LCDBitmap_rows(a.get()), LCDBitmap_rows(again.get()), bytes), 0);
}

TEST_F(VcrTest, HeavyNoiseOnlyNearTheBottom)
{
    // On a black screen a shifted row is white only at rare speckles and a
    // streak row almost entirely; heavy noise whitens about one pixel in five.
    Owned src(emptyLCDBitmap(400, 240, 0));
    int framesWithHeavyBottom = 0;
    const int frames = 200;
    for (int f = 0; f < frames; ++f) {
        Owned out(LCDBitmap_vcrPauseFilter(src.get()));
        for (int y = 0; y < 211; ++y) {
            int n = whiteCount(out.get(), y);
            ASSERT_TRUE(n < 20 || n > 300) << "frame " << f << " row " << y << ": " << n;
        }
        int n = whiteCount(out.get(), 235);
        if (n >= 40 && n <= 160) ++framesWithHeavyBottom;
    }
    EXPECT_GT(framesWithHeavyBottom, frames * 55 / 100);
    EXPECT_LT(framesWithHeavyBottom, frames * 85 / 100);
}

TEST_F(VcrTest, NullSourceIsReported)
{
    EXPECT_EQ(LCDBitmap_vcrPauseFilter(nullptr), nullptr);
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "bitmap");
    EXPECT_EQ(lfsrval, 0xB1AD);
}

TEST_F(VcrTest, TallNarrowAndWideImagesStayInBounds)
{
    // The wander drifts left over many rows; reads before the first row or
    // past the last read black instead of outside the rows.
    for (auto [w, h] : {std::pair{1, 4000}, std::pair{3, 2000}, std::pair{4000, 3}}) {
        Owned src(emptyLCDBitmap(w, h, 1));
        memset(LCDBitmap_rows(src.get()), 0xFF, size_t{src->rowbytes} * h);
        for (int k = 0; k < 3; ++k) {
            Owned out(LCDBitmap_vcrPauseFilter(src.get()));
            ASSERT_NE(out.get(), nullptr);
        }
    }
}
