/*
 * Exercises the bitmap record: its size, construction, copying, padding, masks, sampling,
 * collision and pattern reading. Pixels are written as art, turned into bitmaps by the fixture or
 * by paddedFromArt, changed through the call under test and compared as art again. A stored 1 bit
 * is white and a 0 bit black; in a mask, 1 is opaque. Bitmaps whose rows may move to a separate
 * buffer are mostly held by Owned, because the fixture's deleter frees only the record. SetUp
 * resets the platform, so each test counts null reports from zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bitmap_fixture.h"
#include "base/mem.h"
#include "gfx/bitmap.h"
#include "platform_double.h"

using qvtest::Art;
using qvtest::bitmapFromArt;

namespace {

// Releases through freeLCDBitmap, which also frees a row buffer the bitmap got when a mask was
// added. Copying is deleted because two holders would free the same record twice.
struct Owned {
    LCDBitmap* b;
    explicit Owned(LCDBitmap* bitmap) : b(bitmap) {}
    ~Owned() { freeLCDBitmap(b); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    LCDBitmap* operator->() const { return b; }
    LCDBitmap* get() const { return b; }
};

// A padded bitmap whose stored pixels come from art ('#' black, '.' white,
// ' ' transparent: then it has a mask).
LCDBitmap* paddedFromArt(const Art& art, int left, int top, int right, int bottom)
{
    // src is released on return, so the new bitmap has to hold copies of its rows and mask, not
    // their addresses.
    auto src = bitmapFromArt(art);
    const uint8_t* mask = LCDBitmap_maskRows(src.get());
    return newLCDBitmapWithPadding(LCDBitmap_rows(src.get()), mask, src->width, src->height, src->rowbytes,
                                   left, top, right, bottom);
}

class BitmapTest : public ::testing::Test {
protected:
    void SetUp() override { qvtest::resetPlatform(); }
};

}  // namespace

TEST_F(BitmapTest, AllocationSizeFollowsSlackAndMinimum)
{
    // The size is a 16-byte header, the rows, the mask rows if wanted, and slack that takes one
    // row's bytes up to a multiple of four, with 32 as the minimum. The slack is added once,
    // neither per row nor again for the mask: 50-byte rows add 2, 3-byte rows add 1, 52-byte rows
    // add 0.
    struct Case {
        int rowbytes, height, mask;
        size_t size;
    } cases[] = {
        {1, 1, 0, 32},            // 1 byte + 3 slack is below 17
        {50, 240, 0, 16 + 12000 + 2},
        {52, 240, 0, 16 + 12480},
        {50, 240, 1, 16 + 24000 + 2},
        {3, 5, 0, 32},            // 15 + 1 = 16 still fits the minimum
        {3, 6, 0, 16 + 18 + 1},
        {0, 0, 0, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LCDBitmap_allocSize(c.rowbytes, c.height, c.mask), c.size)
            << c.rowbytes << "x" << c.height << " mask " << c.mask;
}

TEST_F(BitmapTest, ConstructorsSetHeaderFlagsAndContents)
{
    const uint8_t rows[] = {0xF0, 0x0F, 0xAA, 0x55};
    const uint8_t mask[] = {0xFF, 0x00, 0xFF, 0x00};

    // A rowbytes of 0 asks for the smallest that fits: (10 + 7) / 8 = 2.
    Owned plain(newLCDBitmap(rows, nullptr, 10, 2, 0));
    ASSERT_TRUE(plain.get());
    EXPECT_EQ(plain->rowbytes, 2);
    EXPECT_EQ(plain->flags, kBitmapMayMask);
    EXPECT_EQ(0, memcmp(LCDBitmap_rows(plain.get()), rows, 4));
    // Header 16 plus 4 bytes of rows and 2 of slack make 22, so the minimum of 32 applies.
    EXPECT_EQ(LCDBitmap_size(plain.get()), 32u);

    Owned masked(newLCDBitmap(rows, mask, 10, 2, 2));
    ASSERT_TRUE(masked.get());
    EXPECT_EQ(masked->flags, kBitmapHasMask | kBitmapMaskRoom | kBitmapMayMask);
    EXPECT_EQ(0, memcmp(LCDBitmap_maskRows(masked.get()), mask, 4));

    Owned padded(newLCDBitmapWithPadding(rows, nullptr, 10, 2, 2, 8, 1, 3, 4));
    ASSERT_TRUE(padded.get());
    EXPECT_EQ(padded->leftpad, 8);
    EXPECT_EQ(padded->toppad, 1);
    EXPECT_EQ(padded->rightpad, 3);
    EXPECT_EQ(padded->bottompad, 4);

    Owned empty(emptyLCDBitmap(9, 3, 1));
    ASSERT_TRUE(empty.get());
    EXPECT_EQ(empty->rowbytes, 2);
    // The new mask is all 0, so every pixel reads as transparent whatever the rows hold.
    EXPECT_BITMAP(empty.get(), {"         ", "         ", "         "});
    EXPECT_EQ(qvtest::storedPixel(empty.get(), 0, 0), 0);

    // A width of 0 is accepted and still gets a full minimum-size record.
    Owned zero(newLCDBitmap(nullptr, nullptr, 0, 5, 0));
    ASSERT_TRUE(zero.get());
    EXPECT_EQ(zero->rowbytes, 0);
    EXPECT_EQ(LCDBitmap_size(zero.get()), 32u);
}

// Each refusal is a null result rather than a cut-down size. 70000 is more than sixteen bits can
// count, and negative widths and paddings are refused as well.
TEST_F(BitmapTest, ConstructorsRefuseSizesTheHeaderCannotHold)
{
    EXPECT_EQ(newLCDBitmap(nullptr, nullptr, -1, 4, 0), nullptr);
    EXPECT_EQ(newLCDBitmap(nullptr, nullptr, 70000, 1, 0), nullptr);
    EXPECT_EQ(newLCDBitmap(nullptr, nullptr, 16, 1, 1), nullptr);  // rows shorter than the width
    EXPECT_EQ(emptyLCDBitmap(8, 70000, 0), nullptr);
    EXPECT_EQ(newLCDBitmapWithPadding(nullptr, nullptr, 8, 8, 0, -8, 0, 0, 0), nullptr);
    auto big = bitmapFromArt({"."});
    // The source is one pixel wide and fine by itself; it is the sum 1 + 70000 that is too big.
    EXPECT_EQ(emptyLCDBitmapCopy(big.get(), 70000, 0, 0, 0), nullptr);
}

TEST_F(BitmapTest, DataPointerViewRefersToCallerRows)
{
    // Rows are 52 bytes although 400 pixels need only 50, so the view has to keep the caller's
    // stride.
    std::vector<uint8_t> frame(52 * 240, 0xFF), mask(52 * 240, 0);
    LCDBitmap* view = newLCDBitmapWithDataPtr(frame.data(), nullptr, 400, 240, 52);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->flags, kBitmapMayMask | kBitmapRowsByAddress);
    EXPECT_EQ(LCDBitmap_rows(view), frame.data());
    // Only the record is counted, since the 12480 bytes of rows belong to the caller.
    EXPECT_EQ(LCDBitmap_size(view), 32u);
    // Written after the view was made: clearing the top bit turns pixel (0, 0) black, and the view
    // shows it because nothing was copied.
    frame[0] = 0x7F;
    EXPECT_EQ(LCDBitmap_sample(view, 0, 0), 0);
    // A view never takes a mask over rows it does not own.
    EXPECT_EQ(LCDBitmap_addMask(view, nullptr, 1), 0);
    freeLCDBitmap(view);

    LCDBitmap* masked = newLCDBitmapWithDataPtr(frame.data(), mask.data(), 400, 240, 52);
    EXPECT_EQ(masked->flags, 0x000F);
    EXPECT_EQ(LCDBitmap_maskRows(masked), mask.data());
    // The stored pixel is white, but the caller's mask is all 0, and the mask decides first.
    EXPECT_EQ(LCDBitmap_sample(masked, 5, 5), 2);
    freeLCDBitmap(masked);
}

TEST_F(BitmapTest, NotOwnedRecordIsNotFreed)
{
    auto b = bitmapFromArt({"#."});
    b->flags |= kBitmapNotOwned;
    freeLCDBitmap(b.get());  // ASan reports a double free at the fixture's release otherwise
    freeLCDBitmap(nullptr);
    // The flag has to come off again, or the fixture's own release would skip the record and leak
    // it.
    b->flags &= ~kBitmapNotOwned;
}

TEST_F(BitmapTest, CopyIsCompactAndKeepsPaddingMaskAndInversion)
{
    Owned padded(paddedFromArt({"#. ", ".# "}, 8, 2, 1, 3));
    ASSERT_TRUE(padded.get());
    padded->flags |= kBitmapInverted;
    Art before = qvtest::bitmapToArt(padded.get());

    Owned copy(LCDBitmap_copy(padded.get()));
    ASSERT_TRUE(copy.get());
    // Inversion travels as a flag; the stored bits are not flipped.
    EXPECT_EQ(copy->flags, kBitmapHasMask | kBitmapMaskRoom | kBitmapMayMask | kBitmapInverted);
    EXPECT_EQ(qvtest::bitmapToArt(copy.get()), before);

    // The source is already inverted, so inverting the copy clears the flag instead of setting it.
    Owned inv(LCDBitmap_invertedCopy(padded.get()));
    ASSERT_TRUE(inv.get());
    EXPECT_FALSE(inv->flags & kBitmapInverted);

    // Rows moved out by adding a mask: the copy holds them inline again.
    Owned moved(paddedFromArt({"#.#."}, 0, 0, 0, 0));
    // This bitmap was built without room for a mask, so adding one moves the rows to a buffer of
    // their own and leaves only addresses in the record.
    ASSERT_EQ(LCDBitmap_addMask(moved.get(), nullptr, 1), 1);
    ASSERT_TRUE(moved->flags & kBitmapRowsByAddress);
    Owned compact(LCDBitmap_copy(moved.get()));
    EXPECT_FALSE(compact->flags & kBitmapRowsByAddress);
    // One byte a row, one row, with a mask: the size of a bitmap built with inline rows from the
    // start.
    EXPECT_EQ(LCDBitmap_size(compact.get()), LCDBitmap_allocSize(1, 1, 1));
    EXPECT_BITMAP(compact.get(), {"#.#."});

    EXPECT_EQ(LCDBitmap_copy(nullptr), nullptr);
}

TEST_F(BitmapTest, SetInvertedUsesBitZero)
{
    auto b = bitmapFromArt({"#."});
    // 3 has bit 0 set and inverts, while 2 is nonzero but has bit 0 clear and restores the plain
    // pixels.
    LCDBitmap_setInverted(b.get(), 3);
    EXPECT_BITMAP(b.get(), {".#"});
    LCDBitmap_setInverted(b.get(), 2);
    EXPECT_BITMAP(b.get(), {"#."});
}

TEST_F(BitmapTest, EmptyCopyGrowsAndCarriesPadding)
{
    Owned src(paddedFromArt({"# ", ". "}, 8, 1, 2, 3));
    // The first two amounts widen and the last two heighten: 2 + 1 + 2 = 5 columns and 2 + 3 + 4 =
    // 9 rows. This growth is stored area and comes on top of the source's padding, which is
    // carried over unchanged.
    Owned copy(emptyLCDBitmapCopy(src.get(), 1, 2, 3, 4));
    ASSERT_TRUE(copy.get());
    EXPECT_EQ(copy->width, 5);
    EXPECT_EQ(copy->height, 9);
    EXPECT_EQ(copy->rowbytes, 1);
    EXPECT_TRUE(copy->flags & kBitmapHasMask);
    EXPECT_EQ(copy->leftpad, 8);
    EXPECT_EQ(copy->bottompad, 3);
}

TEST_F(BitmapTest, RemovePaddingExpandsWithTransparentBorder)
{
    Owned b(paddedFromArt({"#.", ".#"}, 8, 1, 3, 2));
    // Padding becomes real pixels: 8 + 2 + 3 = 13 columns and 1 + 2 + 2 = 5 rows. The source has
    // no mask, but the border can be transparent only with one, so the call adds it.
    ASSERT_EQ(LCDBitmap_removePadding(b.get()), 1);
    EXPECT_EQ(b->width, 13);
    EXPECT_EQ(b->height, 5);
    EXPECT_EQ(b->rowbytes, 2);
    EXPECT_EQ(b->leftpad + b->rightpad + b->toppad + b->bottompad, 0);
    EXPECT_EQ(b->flags & 0x1F, 0x1F);
    EXPECT_BITMAP(b.get(), {
                               "             ",
                               "        #.   ",
                               "        .#   ",
                               "             ",
                               "             ",
                           });
    // Nothing more to do the second time.
    EXPECT_EQ(LCDBitmap_removePadding(b.get()), 1);
    // Null counts as nothing to remove, hence success and not failure.
    EXPECT_EQ(LCDBitmap_removePadding(nullptr), 1);
}

TEST_F(BitmapTest, RemovePaddingCopiesOnlyTheStoredWidth)
{
    // Rows of 4 bytes for 3 pixels: the bytes past the width hold junk that
    // must not show up in the padding, neither in pixels nor in the mask.
    const uint8_t rows[] = {0xBF, 0xFF, 0xFF, 0xFF};
    // Only the top three bits of the first byte belong to pixels. Were the other set bits copied
    // along, columns 3 to 15 would come out opaque instead of transparent.
    const uint8_t mask[] = {0xFF, 0xFF, 0xFF, 0xFF};
    Owned b(newLCDBitmapWithPadding(rows, mask, 3, 1, 4, 0, 0, 13, 0));
    ASSERT_EQ(LCDBitmap_removePadding(b.get()), 1);
    EXPECT_EQ(b->rowbytes, 2);
    EXPECT_BITMAP(b.get(), {".#.             "});
}

TEST_F(BitmapTest, AddMaskFillsOrCopiesAndExpandsPadding)
{
    // Without a source, opaque picks the fill for the whole mask. With one, its white pixels
    // become opaque: the top row .#. opens columns 0 and 2, so #.# shows as # #.
    struct Case {
        int opaque;
        bool withSource;
        Art expected;
    } cases[] = {
        {1, false, {"#.#", ".#."}},
        {0, false, {"   ", "   "}},
        {0, true, {"# #", " # "}},  // source pixels white -> opaque
    };
    for (const Case& c : cases) {
        auto b = bitmapFromArt({"#.#", ".#."});
        auto source = bitmapFromArt({".#.", "#.#"});
        ASSERT_EQ(LCDBitmap_addMask(b.get(), c.withSource ? source.get() : nullptr, c.opaque), 1);
        EXPECT_EQ(b->flags & 0x1F, 0x1F);
        EXPECT_BITMAP(b.get(), c.expected);
        // The fixture's deleter frees only the record.
        qv_free(LCDBitmap_rows(b.get()));
        // The buffer is gone, so the flags that point to it are dropped before the fixture's
        // deleter sees the record.
        b->flags &= ~(kBitmapRowsByAddress | kBitmapRowsAllocated | kBitmapHasMask);
    }

    Owned padded(paddedFromArt({"#."}, 8, 1, 0, 0));
    // A mask covers stored pixels only, so the padding is first expanded into them: 8 + 2 = 10
    // columns and 1 + 1 = 2 rows.
    ASSERT_EQ(LCDBitmap_addMask(padded.get(), nullptr, 0), 1);
    EXPECT_EQ(padded->width, 10);
    EXPECT_EQ(padded->height, 2);
    EXPECT_EQ(padded->leftpad, 0);
    // Success here means that a mask exists, not that it was refilled: the opaque fill is ignored
    // and the art below stays transparent.
    EXPECT_EQ(LCDBitmap_addMask(padded.get(), nullptr, 1), 1);  // already has one: unchanged
    EXPECT_BITMAP(padded.get(), {"          ", "          "});

    auto noMask = bitmapFromArt({"#"});
    // Without this flag the bitmap may not take a mask, and the refusal leaves it unchanged.
    noMask->flags &= ~kBitmapMayMask;
    EXPECT_EQ(LCDBitmap_addMask(noMask.get(), nullptr, 1), 0);
    EXPECT_FALSE(noMask->flags & kBitmapHasMask);
}

TEST_F(BitmapTest, AddMaskCopiesOnlyTheTargetRowbytesOfAWiderSource)
{
    auto b = bitmapFromArt({"#.#", ".#."});
    // The source rows are 4 bytes apart, the target's 1. 0xA0 opens columns 0 and 2 and 0x40 opens
    // column 1. Stepping through the source by the target's stride would take the byte 1 as the
    // second row, whose top three bits are all 0.
    const uint8_t wide[] = {0xA0, 1, 2, 3, 0x40, 5, 6, 7};
    Owned source(newLCDBitmap(wide, nullptr, 3, 2, 4));
    ASSERT_EQ(LCDBitmap_addMask(b.get(), source.get(), 0), 1);
    EXPECT_BITMAP(b.get(), {"# #", " # "});
    qv_free(LCDBitmap_rows(b.get()));
    b->flags &= ~(kBitmapRowsByAddress | kBitmapRowsAllocated | kBitmapHasMask);
}

TEST_F(BitmapTest, SetMaskImageChecksSizesAndCopies)
{
    Owned b(paddedFromArt({"##", ".."}, 0, 0, 0, 0));
    Owned maskImage(paddedFromArt({".#", "#."}, 0, 0, 0, 0));
    Owned wrong(paddedFromArt({".#."}, 0, 0, 0, 0));
    // A 3 x 1 image against a 2 x 2 bitmap is refused before any mask is made.
    EXPECT_EQ(LCDBitmap_setMaskImage(b.get(), wrong.get()), 0);
    EXPECT_FALSE(b->flags & kBitmapHasMask);
    ASSERT_EQ(LCDBitmap_setMaskImage(b.get(), maskImage.get()), 1);
    EXPECT_BITMAP(b.get(), {"# ", " ."});
    // With a mask already: copied into it.
    Owned other(paddedFromArt({"..", ".#"}, 0, 0, 0, 0));
    ASSERT_EQ(LCDBitmap_setMaskImage(b.get(), other.get()), 1);
    EXPECT_BITMAP(b.get(), {"##", ". "});

    EXPECT_EQ(LCDBitmap_setMaskImage(nullptr, other.get()), 0);
    // The null target is the one report; the size mismatch above was refused without one.
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDBitmap_setMaskImage");
}

TEST_F(BitmapTest, MaskImageIsAViewOfTheMaskRows)
{
    auto b = bitmapFromArt({"# .", " #."});
    // Declared after b so that it is destroyed first, while the rows it points at still exist.
    // Freeing it leaves those rows alone, since the view does not carry the flag for allocated
    // rows.
    Owned view(LCDBitmap_getMaskImage(b.get()));
    ASSERT_TRUE(view.get());
    EXPECT_EQ(view->flags, kBitmapRowsByAddress);
    EXPECT_EQ(LCDBitmap_rows(view.get()), LCDBitmap_maskRows(b.get()));
    // Opaque mask bits are 1 and so read as white: # . becomes .#. in the view.
    EXPECT_BITMAP(view.get(), {".#.", "#.."});
    // The view lacks kBitmapMayMask, so a mask cannot be given a mask of its own.
    EXPECT_EQ(LCDBitmap_addMask(view.get(), nullptr, 1), 0);

    auto plain = bitmapFromArt({"#"});
    EXPECT_EQ(LCDBitmap_getMaskImage(plain.get()), nullptr);
    EXPECT_EQ(LCDBitmap_getMaskImage(nullptr), nullptr);
}

TEST_F(BitmapTest, RemoveMaskClearsTheFlagOnly)
{
    auto b = bitmapFromArt({"# ."});
    size_t size = LCDBitmap_size(b.get());
    EXPECT_EQ(LCDBitmap_removeMask(b.get()), 1);
    // The transparent pixel had a stored 0, which shows as black once the mask no longer hides it.
    EXPECT_BITMAP(b.get(), {"##."});
    // The mask's room stays in the record, so the size does not shrink.
    EXPECT_EQ(LCDBitmap_size(b.get()), size);
}

TEST_F(BitmapTest, SampleReadsFullAreaWithPaddingMaskAndInversion)
{
    // The full area is 8 + 3 + 2 = 13 columns by 1 + 1 + 1 = 3 rows, and coordinates count from
    // its corner, not from the stored pixels. Results are 0 for black, 1 for white and 2 for
    // transparent or outside.
    Owned b(paddedFromArt({"#. "}, 8, 1, 2, 1));
    struct Case {
        int x, y, colour;
    } cases[] = {
        {8, 1, 0}, {9, 1, 1}, {10, 1, 2},  // stored: black, white, masked out
        {7, 1, 2}, {11, 1, 2},             // padding left and right
        {8, 0, 2}, {8, 2, 2},              // padding above and below
        {-1, 1, 2}, {100000, 1, 2}, {8, -2147483647 - 1, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(LCDBitmap_sample(b.get(), c.x, c.y), c.colour) << c.x << "," << c.y;
    b->flags |= kBitmapInverted;
    EXPECT_EQ(LCDBitmap_sample(b.get(), 8, 1), 1);
    EXPECT_EQ(LCDBitmap_sample(b.get(), 10, 1), 2);  // the mask is not inverted
    EXPECT_EQ(LCDBitmap_sample(nullptr, 0, 0), 2);
}

TEST_F(BitmapTest, DataBoundsFollowFlip)
{
    Owned b(paddedFromArt({"##"}, 8, 1, 3, 5));
    LCDRect r = LCDBitmap_dataBounds(b.get());
    EXPECT_EQ(r.left, 8);
    EXPECT_EQ(r.right, 10);
    // Flipping swaps opposite paddings: the left edge becomes the right padding 3 and the top edge
    // the bottom padding 5. Right and bottom are exclusive, so two columns end at 5 and one row at
    // 6.
    r = LCDBitmap_dataBoundsWithFlip(b.get(), kImageFlippedXY);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.right, 5);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.bottom, 6);
}

TEST_F(BitmapTest, SizeOfNullIsReported)
{
    EXPECT_EQ(LCDBitmap_size(nullptr), 0u);
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDBitmap_size");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "bitmap");
}

TEST_F(BitmapTest, MaskCollision)
{
    // The fields run left, right, top, bottom. The two numbers after the rect in each call are B's
    // offset from A.
    const LCDRect all{-100, 100, -100, 100};
    auto a = bitmapFromArt({"##", "##"});
    auto b = bitmapFromArt({"##", "##"});
    // Unmasked: data bounds overlapping by one pixel collide.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(a.get(), kImageUnflipped, b.get(), kImageUnflipped, all, 1, 1), 1);
    EXPECT_EQ(LCDBitmap_checkMaskCollision(a.get(), kImageUnflipped, b.get(), kImageUnflipped, all, 2, 0), 0);
    // The rect limits the test.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(a.get(), kImageUnflipped, b.get(), kImageUnflipped,
                                           LCDRect{1, 2, 0, 1}, 1, 1),
              0);

    // Two masked bitmaps whose opaque pixels touch only diagonally.
    auto d1 = bitmapFromArt({"# ", "  "});
    auto d2 = bitmapFromArt({"# ", "  "});
    // The data bounds do overlap at (1, 1), but d1 is transparent there, so only looking at the
    // masks gives the right answer.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(d1.get(), kImageUnflipped, d2.get(), kImageUnflipped, all, 1, 1), 0);
    EXPECT_EQ(LCDBitmap_checkMaskCollision(d1.get(), kImageUnflipped, d2.get(), kImageUnflipped, all, 0, 0), 1);
    // Flipping d2 in both directions moves its pixel to (1, 1).
    EXPECT_EQ(LCDBitmap_checkMaskCollision(d1.get(), kImageUnflipped, d2.get(), kImageFlippedXY, all, -1, -1), 1);

    // Flipped in x against an unmasked bitmap: stored column 0 of a
    // width-10 bitmap sits at x = 9.
    auto col = bitmapFromArt({"#         "});
    auto dot = bitmapFromArt({"#"});
    for (int dx = 0; dx < 10; ++dx) {
        // Only an offset of 9 puts the dot on the opaque pixel; an unflipped read would hit at 0
        // instead. With the roles swapped below, the offset changes sign for the same meeting
        // point.
        int expected = dx == 9 ? 1 : 0;
        EXPECT_EQ(LCDBitmap_checkMaskCollision(col.get(), kImageFlippedX, dot.get(), kImageUnflipped, all, dx, 0),
                  expected)
            << dx;
        // The same with the masked bitmap as B.
        EXPECT_EQ(LCDBitmap_checkMaskCollision(dot.get(), kImageUnflipped, col.get(), kImageFlippedX, all, -dx, 0),
                  expected)
            << dx;
    }
    // Far-away offsets do not wrap around.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(a.get(), kImageUnflipped, b.get(), kImageUnflipped,
                                           LCDRect{-2147483647 - 1, 2147483647, 0, 2}, 2147483647, 0),
              0);
}

TEST_F(BitmapTest, MaskCollisionScansWordsAcrossWideMasks)
{
    Art art(3, std::string(70, ' '));
    // Column 66 lies beyond the first 64 bits of a row and row 2 is the last, so a scan that stops
    // after one word or one row misses it.
    art[2][66] = '#';
    auto wide = bitmapFromArt(art);
    auto dot = bitmapFromArt({"#"});
    EXPECT_EQ(LCDBitmap_checkMaskCollision(wide.get(), kImageUnflipped, dot.get(), kImageUnflipped,
                                           LCDRect{0, 70, 0, 3}, 66, 2),
              1);
    // At -65 the dot falls on column 65, right beside the opaque pixel; one step further, at -66,
    // it hits.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(dot.get(), kImageUnflipped, wide.get(), kImageUnflipped,
                                           LCDRect{-70, 70, -3, 3}, -65, -2),
              0);
    EXPECT_EQ(LCDBitmap_checkMaskCollision(dot.get(), kImageUnflipped, wide.get(), kImageUnflipped,
                                           LCDRect{-70, 70, -3, 3}, -66, -2),
              1);
}

TEST_F(BitmapTest, GetPatternReadsAnEightByEightBlock)
{
    // 16 x 10 bitmap: row r has byte 0 = r * 16 + 1 and byte 1 = 0xF0 | r.
    std::vector<uint8_t> rows(20);
    for (int r = 0; r < 10; ++r) {
        rows[2 * r] = static_cast<uint8_t>(r * 16 + 1);
        rows[2 * r + 1] = static_cast<uint8_t>(0xF0 | r);
    }
    Owned b(newLCDBitmap(rows.data(), nullptr, 16, 10, 2));
    LCDPattern8x8 p;

    // The result holds eight rows of pixels in bytes 0 to 7, then eight rows of mask in bytes 8 to
    // 15.
    LCDBitmap_getPattern(b.get(), 0, 0, p);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(p[k], rows[2 * k]);
        EXPECT_EQ(p[8 + k], 0xFF);
    }
    LCDBitmap_getPattern(b.get(), 4, 5, p);
    for (int k = 0; k < 8; ++k) {
        int r = 5 + k;
        // Starting at column 4, each pattern byte joins the low half of one stored byte to the
        // high half of the next: row 5 holds 0x51 and 0xF5 and gives 0x1F. From k = 5 on, the rows
        // are past the bottom and read as 0.
        int expected = r < 10 ? ((rows[2 * r] << 4) | (rows[2 * r + 1] >> 4)) & 0xFF : 0;
        EXPECT_EQ(p[k], expected) << k;
        EXPECT_EQ(p[8 + k], 0xFF);  // unmasked: opaque even outside the rows
    }
    // x = -7: the rightmost column comes from stored column 0.
    LCDBitmap_getPattern(b.get(), -7, 0, p);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(p[k], rows[2 * k] >> 7);
    // x = -8 and x past the width: all 16 bytes are 0.
    for (int x : {-8, 17, -2147483647 - 1}) {
        memset(p, 0xAA, sizeof p);
        LCDBitmap_getPattern(b.get(), x, 0, p);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(p[k], 0) << x;
    }
    // x = width: the byte past the row reads as 0.
    LCDBitmap_getPattern(b.get(), 16, 0, p);
    // x = 16 still counts as in reach, with pixels 0 and mask opaque, whereas 17 above clears the
    // mask bytes too.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[8], 0xFF);

    // Masked and inverted: the mask is read the same way, inversion is not applied.
    auto m = bitmapFromArt({"#.# .#. ", ".  ....."});
    m->flags |= kBitmapInverted;
    LCDBitmap_getPattern(m.get(), 0, 0, p);
    // Bits 1, 4 and 6 are white, which makes 0x4A. Transparent pixels are stored as 0 just like
    // black ones, so only the mask byte 0xEE tells them apart.
    EXPECT_EQ(p[0], 0x4A);
    EXPECT_EQ(p[8], 0xEE);
    EXPECT_EQ(p[1], 0x9F);
    EXPECT_EQ(p[9], 0x9F);
    EXPECT_EQ(p[2], 0);
    // Below the last row a masked bitmap reads transparent, unlike the unmasked case above, which
    // stays 0xFF.
    EXPECT_EQ(p[10], 0);

    LCDBitmap_getPattern(nullptr, 0, 0, p);
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDBitmap_getPattern");
}

TEST_F(BitmapTest, GetPatternUsesPaddingOffsets)
{
    auto src = bitmapFromArt({"........"});
    Owned b(newLCDBitmapWithPadding(LCDBitmap_rows(src.get()), nullptr, 8, 1, 1, 8, 2, 0, 0));
    LCDPattern8x8 p;
    LCDBitmap_getPattern(b.get(), 4, 0, p);
    EXPECT_EQ(p[0], 0);
    // Columns 4 to 11 are read and the stored pixels start at column 8, so they fill only the low
    // four bits. The top padding of 2 places the single stored row at index 2.
    EXPECT_EQ(p[2], 0x0F);
    EXPECT_EQ(p[3], 0);
}
