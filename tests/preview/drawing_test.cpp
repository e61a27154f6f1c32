// The programs' own build of the runtime's memory entries and the drawing
// pieces that the programs' output does not show on its own.
#include <gtest/gtest.h>

#include <string.h>

#include "base/mem.h"
#include "platform/platform.h"
#include "preview_drawing.h"
#include "providers.h"

namespace {

using namespace qvpreview;

TEST(ExtensionHeap, StrdupCopiesAndKeepsNull)
{
    EXPECT_EQ(qv_strdup(nullptr), nullptr);
    // An empty string is not treated like null: it gets a block of its own, which has to be freed
    // like any other.
    char* empty = qv_strdup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    char* copy = qv_strdup("card");
    EXPECT_STREQ(copy, "card");
    qv_free(copy);
    qv_free(empty);
    qv_free(nullptr);
}

TEST(ExtensionHeap, EntriesAreTheSystemAllocatorsAndNoGameIsASystemGame)
{
    auto* zeroed = static_cast<uint8_t*>(qv_calloc(64, 4));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(zeroed[i], 0);
    // 64 * 4 gives 256 zeroed bytes, so index 255 is the last byte the larger block must keep. The
    // bytes beyond it have no defined value and are left unchecked.
    auto* grown = static_cast<uint8_t*>(qv_realloc(zeroed, 1 << 20));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[255], 0);
    // A block of ours goes back through the C library (AddressSanitizer
    // would report a mismatch otherwise).
    free(grown);
    void* block = malloc(16);
    qv_free(block);
    EXPECT_EQ(qv_isSystemGame(), 0);
}

// A bitmap record with inline rows, built by the runtime's own constructor.
LCDBitmap* bitmap(int width, int height, const uint8_t* rows, int rowbytes, int left, int top)
{
    return newLCDBitmapWithPadding(rows, nullptr, width, height, rowbytes, left, top, 0, 0);
}

TEST(ImageReps, CopyPlacesEveryColumnExactlyWhereItsPaddingPutsIt)
{
    // A set bit is white and the highest bit is the leftmost pixel: 0xA0 is 1010 0000, and the
    // first three bits are the picture.
    const uint8_t rows[] = {0xA0};  // white, black, white
    // The paddings cover no shift, a shift inside a byte, a whole byte, and a byte plus five bits.
    // With left 3 the copy is 6 wide, columns 3 to 5 are opaque and column 4 is the black one.
    for (int left : {0, 3, 8, 13}) {
        // A top padding of 1 is used throughout, so there is a transparent row even with left 0,
        // and hasAlpha is expected to be true without a mask.
        LCDBitmap* b = bitmap(3, 1, rows, 1, left, 1);
        ASSERT_NE(b, nullptr);
        auto rep = CreateImageRepWithBitmap(b);
        ASSERT_NE(rep, nullptr);
        EXPECT_EQ(rep->width, left + 3);
        EXPECT_EQ(rep->height, 2);
        EXPECT_EQ(rep->hasAlpha, true);
        for (int x = 0; x < rep->width; ++x) {
            EXPECT_FALSE(rep->opaqueAt(x, 0)) << "top padding row, column " << x;
            bool inside = x >= left;
            EXPECT_EQ(rep->opaqueAt(x, 1), inside) << "left " << left << " column " << x;
            if (inside) {
                EXPECT_EQ(rep->whiteAt(x, 1), x - left != 1) << "left " << left << " column " << x;
            }
        }
        freeLCDBitmap(b);
    }
}

TEST(ImageReps, UnpaddedBitmapWithoutMaskHasNoAlpha)
{
    const uint8_t rows[] = {0xF0, 0x0F};
    LCDBitmap* b = bitmap(8, 2, rows, 1, 0, 0);
    auto rep = CreateImageRepWithBitmap(b);
    ASSERT_NE(rep, nullptr);
    EXPECT_FALSE(rep->hasAlpha);
    EXPECT_TRUE(rep->whiteAt(0, 0));
    EXPECT_FALSE(rep->whiteAt(0, 1));
    // This view points at the bitmap's own rows, so it may be used only until the bitmap is freed
    // below.
    ImageRep view = ImageRepWithBitmap(b);
    EXPECT_EQ(view.pixels, LCDBitmap_rows(b)) << "the wrapping form copies nothing";
    EXPECT_FALSE(view.hasAlpha);
    freeLCDBitmap(b);
    EXPECT_EQ(CreateImageRepWithBitmap(nullptr), nullptr);
    EXPECT_TRUE(PrepareCardImage(nullptr).empty());
}

TEST(CardLayout, CentringRoundsTheOriginDown)
{
    // The card is 700 x 310, which leaves 599 and 259 spare. Both are odd, so the halves 299.5 and
    // 129.5 show which way the origin is rounded.
    CardFrame r = QLCenterSizeInRect(101, 51, CardRect());
    EXPECT_EQ(r.x, 162 + 299);  // floor(599 / 2)
    EXPECT_EQ(r.y, 406 + 129);  // floor(259 / 2)
    // Flipping measures y from the opposite edge of the 1024-high picture: 1024 - 406 - 310 = 308.
    Rect top = flipped(CardRect(), 1024);
    EXPECT_EQ(top.y, 1024 - 406 - 310);
}

TEST(ThumbnailSize, ScalesToTouchTheBoxOnOneSide)
{
    struct Case {
        int w, h;
        double max;
        int ow, oh;
    };
    // 400 x 240 into 128 scales by 0.32, and 76.8 becomes 77. 16 x 16 is enlarged to fill the box.
    // 4096 x 1 scales by a quarter, yet a height of 1 is expected, not 0.
    for (Case c : {Case{400, 240, 128, 128, 77}, Case{16, 16, 256, 256, 256}, Case{240, 400, 128, 77, 128},
                   Case{4096, 1, 1024, 1024, 1}}) {
        int ow = 0, oh = 0;
        thumbnailContextSize(c.w, c.h, c.max, c.max, &ow, &oh);
        EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h;
        EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h;
    }
}

}  // namespace
