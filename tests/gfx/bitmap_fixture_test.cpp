/*
 * Checks the art helpers themselves: round trip with mask, and inversion leaving transparent
 * pixels alone.
 */
#include "bitmap_fixture.h"

TEST(BitmapFixture, ArtRoundTripsWithMaskAndRowPadding)
{
    qvtest::Art art = {"#.# .#.#.", ". #..####"};
    auto b = qvtest::bitmapFromArt(art);
    // Nine columns take two bytes, with seven bits left over.
    EXPECT_EQ(b->rowbytes, 2);
    EXPECT_TRUE(b->flags & kBitmapHasMask);
    EXPECT_BITMAP(b.get(), art);
}

TEST(BitmapFixture, InvertedFlagAppliesToPixelsOnly)
{
    auto b = qvtest::bitmapFromArt({"#. "});
    b->flags |= kBitmapInverted;
    EXPECT_BITMAP(b.get(), {".# "});
}
