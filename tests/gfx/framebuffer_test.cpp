/*
 * Exercises a 400 by 240 one-bit display: drawing marks rows in fbuf, a swap copies the marked
 * rows to displaybuf, and LCD_renderRow turns one bitmap row into a screen row by way of scale,
 * mosaic, offset, inversion and flip. Small cases use values worked out by hand; modelPixel and
 * sourceRow then check wide sweeps of settings. The two buffers and displayFlip are globals shared
 * between tests, so the fixture puts them back around each one. Order matters in the row tests: a
 * changed setting raises an all-rows flag, and ranges added while it is up are not recorded, so
 * marks are cleared after the settings and before a range is added.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bitmap_fixture.h"
#include "base/mem.h"
#include "gfx/collision.h"
#include "gfx/displaylist.h"
#include "gfx/framebuffer.h"
#include "platform_double.h"

namespace {

// Screen-row form used throughout: 400 characters, '#' black, '.' white.
std::string rowText(const uint8_t* bytes)
{
    // Starts all black, so only set bits need writing. The highest bit of a byte is its leftmost
    // pixel: 0xB0 gives ".#..####".
    std::string s(400, '#');
    for (int p = 0; p < 400; ++p)
        if ((bytes[p >> 3] >> (7 - (p & 7))) & 1) s[p] = '.';
    return s;
}

// Writes straight into the bitmap and marks no row as updated, so a test that depends on marks has
// to add them itself.
void putPixel(LCDFrameBuffer* f, int x, int y, int white)
{
    uint8_t* row = LCDBitmap_rows(f->bitmap) + static_cast<size_t>(y) * f->bitmap->rowbytes;
    // For x = 10 the byte is 10 >> 3 = 1 and the mask is 0x80 >> 2 = 0x20, the third pixel of that
    // byte.
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = white ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
}

int pixelOf(const LCDBitmap* b, int x, int y)
{
    return (LCDBitmap_rows(b)[static_cast<size_t>(y) * b->rowbytes + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// The pointer aims into the live bitmap. Rows lie rowbytes (52) apart although only the first 50
// bytes hold visible pixels.
uint8_t* bitmapRow(LCDFrameBuffer* f, int y) { return LCDBitmap_rows(f->bitmap) + static_cast<size_t>(y) * f->bitmap->rowbytes; }

// Renders one screen row; also checks that bytes 50 and 51 of the
// destination row stay as they were.
std::string screenRow(LCDFrameBuffer* f, int row)
{
    uint8_t out[52];
    memset(out, 0x5A, sizeof out);
    LCD_renderRow(f, row, out);
    EXPECT_EQ(out[50], 0x5A);
    EXPECT_EQ(out[51], 0x5A);
    return rowText(out);
}

// Collects screen rows, not bitmap rows: LCD_rowUpdated maps each through scale, offset, mosaic
// and vertical flip, so one marked bitmap row may give several entries or none.
std::vector<int> updatedRows(LCDFrameBuffer* f)
{
    std::vector<int> rows;
    for (int r = 0; r < 240; ++r)
        if (LCD_rowUpdated(f, r)) rows.push_back(r);
    return rows;
}

// Both ends are included, to match LCD_addUpdateRange; a last below first gives an empty list.
std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int r = first; r <= last; ++r) v.push_back(r);
    return v;
}

// The standard fixes the output of mt19937, so a seed gives the same picture on every run. The two
// padding bytes of each row are filled as well.
void fillRandom(LCDFrameBuffer* f, unsigned seed)
{
    std::mt19937 rng(seed);
    uint8_t* rows = LCDBitmap_rows(f->bitmap);
    for (size_t i = 0; i < static_cast<size_t>(f->bitmap->rowbytes) * f->bitmap->height; ++i)
        rows[i] = static_cast<uint8_t>(rng());
}

class FrameBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        LCD_init();
        // displayFlip lives outside both contexts. A flip can raise the all-rows flag on fbuf, so
        // this comes before the marks are cleared below.
        qv_setDisplayFlipped(0, 0);
        shouldMarkDisplayListDirty = 1;
        LCD_clearUpdateRange(&fbuf);
        LCD_clearUpdateRange(&displaybuf);
    }
    // The flip is process-wide; left set, it would mirror the output for whatever runs next.
    void TearDown() override { qv_setDisplayFlipped(0, 0); }
};

// ---------------------------------------------------------------------------
// Contexts and state.

TEST_F(FrameBufferTest, FreshContextHasBlackBackgroundFullClipAndNoMarks)
{
    EXPECT_EQ(LCD_currentFrameBuffer(), &fbuf);
    EXPECT_EQ(LCD_displayFrameBuffer(), &displaybuf);
    EXPECT_EQ(fbuf.bitmap->width, 400);
    EXPECT_EQ(fbuf.bitmap->height, 240);
    EXPECT_EQ(fbuf.bitmap->rowbytes, 52);
    EXPECT_FALSE(fbuf.bitmap->flags & kBitmapHasMask);
    EXPECT_NE(fbuf.bitmap, displaybuf.bitmap);
    EXPECT_EQ(fbuf.drawState.backgroundColor, 0);
    // right and bottom are exclusive, so 0..400 by 0..240 is the whole screen.
    LCDRect clip = LCD_getClipRect(&fbuf);
    EXPECT_EQ(clip.left, 0);
    EXPECT_EQ(clip.right, 400);
    EXPECT_EQ(clip.top, 0);
    EXPECT_EQ(clip.bottom, 240);
    EXPECT_EQ(fbuf.displayState, 0u);
    EXPECT_EQ(LCD_hasUpdatedRows(&fbuf), 0);
    // The display list and collision world are made on first use, once.
    EXPECT_EQ(fbuf.displayList, nullptr);
    // Both pointers have to be null at this point, or the getters below would return an existing
    // object and prove nothing about creation on first use.
    EXPECT_EQ(fbuf.collisionWorld, nullptr);
    LCDDisplayList* list = LCD_getDisplayList(&fbuf);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(LCD_getDisplayList(&fbuf), list);
    CollisionWorld* world = LCD_getCollisionWorld(&fbuf);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(LCD_getCollisionWorld(&fbuf), world);
    // The test releases these objects itself. The world is finalized before its memory is freed,
    // and both fields are then nulled because fbuf outlives the test and would keep dangling
    // pointers.
    deleteLCDDisplayList(list);
    finalizeCollsionWorld(world);
    qv_free(world);
    fbuf.displayList = nullptr;
    fbuf.collisionWorld = nullptr;

    LCD_resetDrawState(&fbuf);
    EXPECT_EQ(fbuf.drawState.backgroundColor, kColorWhite);
}

TEST_F(FrameBufferTest, NewFrameBufferOwnsItsBitmapAndFreesTheMaps)
{
    LCDFrameBuffer* f = LCD_newFrameBuffer();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->bitmap->width, 400);
    EXPECT_EQ(f->bitmap->height, 240);
    EXPECT_EQ(f->bitmap->rowbytes, 52);
    EXPECT_EQ(f->bitmap->flags & kBitmapMayMask, 0);
    EXPECT_EQ(f->drawState.clipRect.right, 400);
    // Maps handed to a context go with it; the sanitizer catches leaks and
    // double frees.
    LCD_setUpdateMap(f, qvtest::filledBitmap(400, 240, '#').release());
    // release() gives up the test's ownership, so from here LCD_freeFrameBuffer is the one place
    // that frees both maps.
    LCD_setSpriteCollideRectsMap(f, qvtest::filledBitmap(400, 240, '#').release());
    LCD_freeFrameBuffer(f);
}

TEST_F(FrameBufferTest, StateIsSavedResetAndRestored)
{
    LCDBitmap* stencil = qvtest::filledBitmap(8, 8, '.').release();
    // Each field gets a different value, so two fields swapped in saving or restoring would show
    // up.
    fbuf.drawState = LCDDrawState{5, -6, kColorBlack, LCDRect{1, 2, 3, 4}, stencil};
    fbuf.displayState = 0xFC000000u | 0x00ABCDEFu;
    // Stand-in addresses: only parked and put back, never used.
    auto* list = reinterpret_cast<LCDDisplayList*>(uintptr_t{0x1000});
    auto* world = reinterpret_cast<CollisionWorld*>(uintptr_t{0x2000});
    fbuf.displayList = list;
    fbuf.collisionWorld = world;

    LCDState saved;
    // The save has to come before the reset, which drops the list and world pointers without
    // freeing them; the saved state is then the only way back to them.
    LCD_getState(&fbuf, &saved);
    LCD_resetState(&fbuf);
    EXPECT_EQ(fbuf.drawState.offsetX, 0);
    EXPECT_EQ(fbuf.drawState.offsetY, 0);
    EXPECT_EQ(fbuf.drawState.backgroundColor, kColorWhite);
    EXPECT_EQ(fbuf.drawState.clipRect.right, 400);
    EXPECT_EQ(fbuf.drawState.clipRect.bottom, 240);
    EXPECT_EQ(fbuf.drawState.stencil, nullptr);
    EXPECT_EQ(fbuf.displayState, 0xFC000000u) << "bits 26-31 survive a reset";
    EXPECT_EQ(fbuf.displayList, nullptr);
    EXPECT_EQ(fbuf.collisionWorld, nullptr);

    LCD_restoreState(&fbuf, &saved);
    EXPECT_EQ(fbuf.drawState.offsetX, 5);
    EXPECT_EQ(fbuf.drawState.offsetY, -6);
    EXPECT_EQ(fbuf.drawState.backgroundColor, kColorBlack);
    EXPECT_EQ(fbuf.drawState.clipRect.left, 1);
    EXPECT_EQ(fbuf.drawState.stencil, stencil);
    EXPECT_EQ(fbuf.displayState, 0xFCABCDEFu);
    EXPECT_EQ(fbuf.displayList, list);
    EXPECT_EQ(fbuf.collisionWorld, world);
    // The made-up addresses must leave the global context before later code could follow them.
    fbuf.displayList = nullptr;
    fbuf.collisionWorld = nullptr;
    qv_free(stencil);

    // With every bit set, the result shows exactly which bits a reset keeps: the upper six, with
    // the 26 bits of display settings cleared.
    fbuf.displayState = 0xFFFFFFFFu;
    LCD_resetDisplayState(&fbuf);
    EXPECT_EQ(fbuf.displayState, 0xFC000000u);
}

TEST_F(FrameBufferTest, DisplaySettersStoreFieldsAndMarkAllRowsOnlyOnChange)
{
    struct Case {
        const char* name;
        void (*set)(LCDFrameBuffer*);
        LCDDisplayState expected;
    };
    // Inputs wider than their field show the packing: inversion in bit 0, scale in bits 1-2 (6
    // keeps 2), mosaic x in bits 3-4, mosaic y in bits 5-6 (7 keeps 3), offset y in bits 7-15 and
    // offset x in bits 16-25. An offset of -256 is 0x100 in nine bits.
    const Case cases[] = {
        {"inverted", [](LCDFrameBuffer* f) { LCD_setDisplayInverted(f, 3); }, 0x1u},
        {"scale", [](LCDFrameBuffer* f) { LCD_setDisplayScale(f, 6); }, 2u << 1},
        {"mosaic", [](LCDFrameBuffer* f) { LCD_setDisplayMosaic(f, 1, 7); }, (1u << 3) | (3u << 5)},
        {"offset -1,-1", [](LCDFrameBuffer* f) { LCD_setDisplayOffset(f, -1, -1); }, 0x03FFFF80u},
        {"offset 511,-256", [](LCDFrameBuffer* f) { LCD_setDisplayOffset(f, 511, -256); }, (0x1FFu << 16) | (0x100u << 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a zero state word, so the expected value holds the bits of one
        // setter only and the first call is a real change.
        LCD_init();
        LCD_clearUpdateRange(&fbuf);
        c.set(&fbuf);
        EXPECT_EQ(fbuf.displayState, c.expected);
        EXPECT_EQ(fbuf.allRowsUpdated & 1, 1);
        // The flag has to be down before the second call, otherwise a mark left by the first would
        // look like one made by the second.
        LCD_clearUpdateRange(&fbuf);
        c.set(&fbuf);
        EXPECT_EQ(fbuf.allRowsUpdated & 1, 0) << "setting the same value again marks nothing";
    }

    LCD_init();
    LCD_setDisplayOffset(&fbuf, -5, -7);
    EXPECT_EQ(LCDDisplayState_offsetX(fbuf.displayState), -5);
    EXPECT_EQ(LCDDisplayState_offsetY(fbuf.displayState), -7);
    // Offset x has ten signed bits (-512..511) and offset y nine (-256..255), so 600 reads back as
    // -424 and 300 as -212.
    LCD_setDisplayOffset(&fbuf, 600, 300); // truncated to the field widths
    EXPECT_EQ(LCDDisplayState_offsetX(fbuf.displayState), 600 - 1024);
    EXPECT_EQ(LCDDisplayState_offsetY(fbuf.displayState), 300 - 512);

    // Setting the state word directly marks nothing.
    LCD_init();
    LCD_setDisplayState(&fbuf, 0x7u);
    EXPECT_EQ(fbuf.allRowsUpdated, 0);
    LCDDisplayState read = 0;
    LCD_getDisplayState(&fbuf, &read);
    EXPECT_EQ(read, 0x7u);
}

TEST_F(FrameBufferTest, FlippingTheDisplayMarksEveryRowOfTheDrawingBuffer)
{
    // Any nonzero argument counts as on: x sets bit 0 and y sets bit 1, so 5 gives 1, -2 gives 2
    // and both together give 3. Each call replaces both bits.
    qv_setDisplayFlipped(5, 0);
    EXPECT_EQ(displayFlip, 1);
    EXPECT_EQ(fbuf.allRowsUpdated & 1, 1);
    qv_setDisplayFlipped(0, -2);
    EXPECT_EQ(displayFlip, 2);
    qv_setDisplayFlipped(1, 1);
    EXPECT_EQ(displayFlip, 3);
}

// ---------------------------------------------------------------------------
// Clip rect.

TEST_F(FrameBufferTest, ClipRectIsLimitedToTheScaledScreen)
{
    struct Case {
        int scale;
        LCDRect in;
        LCDRect out;
    };
    // Rects are listed left, right, top, bottom. The limits are 400 >> scale and 240 >> scale, so
    // scale 1 allows 200 by 120 and scale 3 allows 50 by 30. A rect with nothing left becomes all
    // zeros instead of keeping odd edges.
    const Case cases[] = {
        {0, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {0, {-5, 500, -7, 300}, {0, 400, 0, 240}},
        {0, {400, 500, 0, 240}, {0, 0, 0, 0}},   // entirely off-screen
        {0, {10, 20, 240, 250}, {0, 0, 0, 0}},
        {0, {20, 10, 0, 240}, {0, 0, 0, 0}},     // inverted
        {1, {-5, 500, -7, 300}, {0, 200, 0, 120}},
        {3, {0, 400, 0, 240}, {0, 50, 0, 30}},
    };
    for (const Case& c : cases) {
        LCD_init();
        // The scale goes first because setting it replaces the clip with the full scaled screen;
        // the other way round, the rect under test would be lost.
        LCD_setDisplayScale(&fbuf, c.scale);
        LCD_setClipRect(&fbuf, c.in);
        LCDRect r = LCD_clipRect(&fbuf);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}

TEST_F(FrameBufferTest, ScaleResetsTheClipAndClearClipFollowsTheScale)
{
    LCD_setClipRect(&fbuf, LCDRect{1, 2, 3, 4});
    LCD_setDisplayScale(&fbuf, 1);
    LCDRect r = LCD_getClipRect(&fbuf);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 120);
    // A small clip is set again so that the clear has something to undo; after the scale change
    // the clip was already 200 by 120.
    LCD_setClipRect(&fbuf, LCDRect{1, 2, 3, 4});
    LCD_clearClipRect(&fbuf);
    r = LCD_getClipRect(&fbuf);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 120);
}

// The clip is stored in screen coordinates. The drawing variants add the draw offset on the way in
// and subtract it on the way out, so 0..50 with offset 10 is stored as 10..60 and read back as
// 0..50.
TEST_F(FrameBufferTest, DrawingClipRectMovesByTheOffsetWithoutOverflow)
{
    fbuf.drawState.offsetX = 10;
    fbuf.drawState.offsetY = 20;
    LCD_setDrawingClipRect(&fbuf, LCDRect{0, 50, 0, 60});
    LCDRect r = LCD_getClipRect(&fbuf);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 60);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.bottom, 80);
    LCDRect d = LCD_getDrawingClipRect(&fbuf);
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.right, 50);
    EXPECT_EQ(d.top, 0);
    EXPECT_EQ(d.bottom, 60);

    // Game-sized values: no wrap (the sanitizer would stop on one), the
    // result is still the part of the rect on the screen.
    fbuf.drawState.offsetX = INT32_MAX;
    fbuf.drawState.offsetY = INT32_MAX;
    // INT32_MIN + INT32_MAX is -1, which is limited to 0, and 0 + INT32_MAX is limited to 400 and
    // 240, leaving the full screen.
    LCD_setDrawingClipRect(&fbuf, LCDRect{INT32_MIN, 0, INT32_MIN, 0});
    r = LCD_getClipRect(&fbuf);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 400);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 240);
    // Reading back computes 0 - INT32_MIN, one more than an int32 can hold, so the left edge stops
    // at INT32_MAX. The top edge, 0 - INT32_MAX, still fits.
    fbuf.drawState.offsetX = INT32_MIN;
    d = LCD_getDrawingClipRect(&fbuf);
    EXPECT_EQ(d.left, INT32_MAX);
    EXPECT_EQ(d.top, -INT32_MAX);
}

// ---------------------------------------------------------------------------
// Updated rows.

TEST_F(FrameBufferTest, UpdateRectMarksTheClippedRows)
{
    struct Case {
        LCDRect clip;
        LCDRect rect;
        std::vector<int> rows;
    };
    // The bottom edge is exclusive, so 5..9 marks rows 5 to 8. Rows 6 to 17 touch three groups of
    // eight: 6-7, 8-15 and 16-17. In the last case bottom is INT32_MIN, where stepping back to an
    // inclusive last row would overflow.
    const std::vector<Case> cases = {
        {{0, 400, 0, 240}, {0, 10, 5, 9}, range(5, 8)},
        {{0, 400, 0, 240}, {0, 10, 6, 18}, range(6, 17)},  // partial bytes at both ends
        {{0, 400, 0, 240}, {0, 10, 7, 8}, range(7, 7)},
        {{0, 400, 0, 240}, {0, 10, -50, 3}, range(0, 2)},
        {{0, 400, 0, 240}, {0, 10, 230, 999}, range(230, 239)},
        {{0, 400, 100, 120}, {0, 400, 90, 130}, range(100, 119)},
        {{0, 400, 0, 240}, {0, 10, 5, 5}, {}},
        {{0, 0, 0, 0}, {0, 400, 0, 240}, {}},             // clipped away
        {{0, 400, 0, 240}, {0, 10, INT32_MIN, INT32_MIN}, {}},
    };
    for (const Case& c : cases) {
        LCD_init();
        // The clip is assigned directly, so the case tests what LCD_addUpdateRect does with it and
        // does not lean on LCD_setClipRect.
        fbuf.drawState.clipRect = c.clip;
        LCD_addUpdateRect(&fbuf, c.rect);
        EXPECT_EQ(updatedRows(&fbuf), c.rows) << "rect top " << c.rect.top << " bottom " << c.rect.bottom;
        EXPECT_EQ(LCD_hasUpdatedRows(&fbuf), c.rows.empty() ? 0 : 1);
    }
}

TEST_F(FrameBufferTest, UpdateRangeIsInclusiveAndSkippedUnderTheAllRowsFlag)
{
    // The last row is included, so 3..3 marks one row; 238..500 is cut at row 239, and the
    // reversed 9..8 marks nothing.
    LCD_addUpdateRange(&fbuf, 3, 3);
    LCD_addUpdateRange(&fbuf, 238, 500);
    LCD_addUpdateRange(&fbuf, 9, 8);
    std::vector<int> expected = {3, 238, 239};
    EXPECT_EQ(updatedRows(&fbuf), expected);

    LCD_clearUpdateRange(&fbuf);
    fbuf.allRowsUpdated = 1;
    LCD_addUpdateRange(&fbuf, 0, 10);
    // Lowering the flag by hand exposes the row set beneath it. Rows 0 to 10 were never recorded,
    // so code that drops the flag this way loses those changes.
    fbuf.allRowsUpdated = 0;
    EXPECT_TRUE(updatedRows(&fbuf).empty()) << "the set is left alone while every row counts";
}

TEST_F(FrameBufferTest, InvertedUpdateRectIsReportedAndMarksNothing)
{
    // Capture has to start before the call, since the report goes to standard output. Here top 20
    // lies below bottom 10; an empty rect with equal edges marks nothing either.
    testing::internal::CaptureStdout();
    LCD_addUpdateRect(&fbuf, LCDRect{0, 10, 20, 10});
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "inverted rect in LCD_addUpdateRect()!\n");
    EXPECT_TRUE(updatedRows(&fbuf).empty());
}

TEST_F(FrameBufferTest, UpdateMapGetsTheRectClippedByTheClipRect)
{
    qvtest::BitmapPtr map = qvtest::filledBitmap(400, 240, '#');
    // The context gets a borrowed pointer while the smart pointer keeps ownership, so the map must
    // be detached before the test ends.
    LCD_setUpdateMap(&fbuf, map.get());
    fbuf.drawState.clipRect = LCDRect{0, 400, 0, 12};
    LCD_addUpdateRect(&fbuf, LCDRect{3, 13, 10, 20});
    // The rect covers x 3 to 12 and y 10 to 19, and the clip ends at 12, so only rows 10 and 11
    // turn white. The window reaches past the rect on each side to catch stray pixels.
    for (int y = 8; y < 14; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(pixelOf(map.get(), x, y), (x >= 3 && x < 13 && y >= 10 && y < 12) ? 1 : 0) << x << "," << y;
    LCD_clearUpdateMap(&fbuf);
    EXPECT_EQ(pixelOf(map.get(), 5, 10), 0);
    LCD_setUpdateMap(&fbuf, nullptr);
}

// ---------------------------------------------------------------------------
// Swap and copy.

TEST_F(FrameBufferTest, SwapCopiesOnlyChangedRowsAndClearsTheMarks)
{
    memset(bitmapRow(&displaybuf, 4), 0x00, 52);
    memset(bitmapRow(&displaybuf, 5), 0x00, 52);
    // Rows 4 and 5 both change, but only row 5 is marked below. Row 4 shows that the copy goes by
    // the marks and does not compare contents.
    memset(bitmapRow(&fbuf, 4), 0xFF, 52);
    memset(bitmapRow(&fbuf, 5), 0xFF, 52);
    LCD_addUpdateRange(&fbuf, 5, 5);
    LCD_swapFrameBuffers();
    EXPECT_EQ(bitmapRow(&displaybuf, 4)[0], 0x00) << "an unchanged row is not copied";
    EXPECT_EQ(bitmapRow(&displaybuf, 5)[0], 0xFF);
    EXPECT_EQ(bitmapRow(&displaybuf, 5)[49], 0xFF);
    EXPECT_EQ(bitmapRow(&displaybuf, 5)[50], 0x00) << "only the 50 visible bytes are copied";
    EXPECT_EQ(LCD_hasUpdatedRows(&fbuf), 0);
    std::vector<int> five = {5};
    // The copied row is marked in the display buffer in turn, so whoever reads that buffer can
    // still tell what changed.
    EXPECT_EQ(updatedRows(&displaybuf), five);
}

TEST_F(FrameBufferTest, SwapAfterFullMarkCopiesEveryRowAndDisplayKeepsTheFlag)
{
    for (int r = 0; r < 240; ++r) memset(bitmapRow(&fbuf, r), 0xFF, 50);
    // No single row is marked, so the flag alone must make the swap copy all 240 rows.
    fbuf.allRowsUpdated = 1;
    LCD_swapFrameBuffers();
    // ASSERT stops at the first bad row instead of printing up to 240 failures.
    for (int r = 0; r < 240; ++r) ASSERT_EQ(bitmapRow(&displaybuf, r)[17], 0xFF) << r;
    EXPECT_EQ(fbuf.allRowsUpdated & 1, 0);
    EXPECT_EQ(displaybuf.allRowsUpdated & 1, 1);
}

TEST_F(FrameBufferTest, CopyCarriesTheDrawAndDisplayStateButNotListsOrMaps)
{
    qvtest::BitmapPtr map = qvtest::filledBitmap(400, 240, '#');
    // A made-up address is enough because the copy only has to carry the pointer over, without
    // following it.
    LCDBitmap* stencil = reinterpret_cast<LCDBitmap*>(uintptr_t{0x3000});
    fbuf.drawState = LCDDrawState{7, 8, kColorWhite, LCDRect{1, 100, 2, 200}, stencil};
    fbuf.displayState = 0x12345u;
    fbuf.updateMap = map.get();
    LCD_copy(&displaybuf, &fbuf);
    EXPECT_EQ(displaybuf.drawState.offsetX, 7);
    EXPECT_EQ(displaybuf.drawState.offsetY, 8);
    EXPECT_EQ(displaybuf.drawState.backgroundColor, kColorWhite);
    EXPECT_EQ(displaybuf.drawState.clipRect.bottom, 200);
    EXPECT_EQ(displaybuf.drawState.stencil, stencil);
    EXPECT_EQ(displaybuf.displayState, 0x12345u);
    EXPECT_EQ(displaybuf.updateMap, nullptr);
    // The map is destroyed at the end of this test and the stencil address is not real, so neither
    // may stay in the global buffers.
    fbuf.updateMap = nullptr;
    fbuf.drawState.stencil = nullptr;
    displaybuf.drawState.stencil = nullptr;
}

// ---------------------------------------------------------------------------
// Row output.

TEST_F(FrameBufferTest, PlainRowIsTheBitmapRow)
{
    fillRandom(&fbuf, 7);
    // These rows take in both edges of the screen and its middle.
    for (int r : {0, 1, 119, 239}) {
        uint8_t out[52];
        LCD_renderRow(&fbuf, r, out);
        EXPECT_EQ(memcmp(out, bitmapRow(&fbuf, r), 50), 0) << r;
    }
}

TEST_F(FrameBufferTest, ScaleRepeatsPixelsAcrossAndDown)
{
    // Bitmap row 0 starts with pixels 1,0,1,1; row 119 with 0,1.
    struct Case {
        int scale;
        int row;
        const char* start;
    };
    // The shown bitmap row is the screen row >> scale: 238 >> 1 = 119, and 3 >> 3 = 0. Each pixel
    // becomes 1 << scale wide, so at scale 2 the pixels 1,0,1,1 read "....####........".
    const Case cases[] = {
        {1, 0, "..##....########"},
        {1, 1, "..##....########"},
        {1, 238, "##..############"},
        {2, 0, "....####........"},
        {3, 3, "........########"},
    };
    for (const Case& c : cases) {
        LCD_init();
        memset(bitmapRow(&fbuf, 0), 0, 52);
        bitmapRow(&fbuf, 0)[0] = 0xB0;
        memset(bitmapRow(&fbuf, 119), 0, 52);
        bitmapRow(&fbuf, 119)[0] = 0x40;
        LCD_setDisplayScale(&fbuf, c.scale);
        EXPECT_EQ(screenRow(&fbuf, c.row).substr(0, 16), c.start) << "scale " << c.scale << " row " << c.row;
    }

    // Only the top-left (400 >> s) pixels are shown: with scale x8 the last
    // screen pixels come from bitmap column 49.
    LCD_init();
    memset(bitmapRow(&fbuf, 0), 0, 52);
    // 400 >> 3 = 50, so column 49 is the last one shown and fills screen pixels 392 to 399. Column
    // 50 is white only to prove that it stays out.
    putPixel(&fbuf, 49, 0, 1);
    putPixel(&fbuf, 50, 0, 1);
    LCD_setDisplayScale(&fbuf, 3);
    EXPECT_EQ(screenRow(&fbuf, 0).substr(384), std::string(8, '#') + std::string(8, '.'));
}

TEST_F(FrameBufferTest, RowsOutsideThePictureShowTheBackground)
{
    fillRandom(&fbuf, 3);
    // Positive y moves the picture down: screen rows 0 to 9 are background and row 10 shows bitmap
    // row 0.
    LCD_setDisplayOffset(&fbuf, 0, 10);
    // A fresh context's background is black; a reset makes it white.
    EXPECT_EQ(screenRow(&fbuf, 0), std::string(400, '#'));
    LCD_resetDrawState(&fbuf);
    EXPECT_EQ(screenRow(&fbuf, 9), std::string(400, '.'));
    EXPECT_EQ(screenRow(&fbuf, 10), rowText(bitmapRow(&fbuf, 0)));
    // Inversion comes after the background has been filled in, so the white background turns black
    // too.
    LCD_setDisplayInverted(&fbuf, 1);
    EXPECT_EQ(screenRow(&fbuf, 9), std::string(400, '#'));

    LCD_init();
    fillRandom(&fbuf, 3);
    LCD_resetDrawState(&fbuf);
    // With the picture moved up ten rows, screen row 229 shows bitmap row 239, and rows 230 to 239
    // have nothing left to show.
    LCD_setDisplayOffset(&fbuf, 0, -10);
    EXPECT_EQ(screenRow(&fbuf, 229), rowText(bitmapRow(&fbuf, 239)));
    EXPECT_EQ(screenRow(&fbuf, 230), std::string(400, '.'));
    EXPECT_EQ(screenRow(&fbuf, 239), std::string(400, '.'));
}

TEST_F(FrameBufferTest, XOffsetMovesThePictureAndFillsWithBackground)
{
    for (int y = 0; y < 240; ++y) memset(bitmapRow(&fbuf, y), 0x00, 52);
    // Bitmap pixels 0, 392 and 399 white.
    putPixel(&fbuf, 0, 0, 1);
    putPixel(&fbuf, 392, 0, 1);
    putPixel(&fbuf, 399, 0, 1);
    LCD_resetDrawState(&fbuf);
    // On a black background, each '.' in the output must come from one of the three white pixels.
    fbuf.drawState.backgroundColor = kColorBlack;

    // Pixel 0 lands at 3 and pixel 392 at 395, while pixel 399 would land at 402 and is cut off.
    LCD_setDisplayOffset(&fbuf, 3, 0);
    std::string row = screenRow(&fbuf, 0);
    EXPECT_EQ(row.substr(0, 4), "###.");
    EXPECT_EQ(row[395], '.');
    fbuf.drawState.backgroundColor = kColorWhite;
    EXPECT_EQ(screenRow(&fbuf, 0).substr(0, 4), "....") << "pixels 0..2 take the background";

    fbuf.drawState.backgroundColor = kColorBlack;
    // Pixel 392 moves to 0 and 399 to 7; everything from 8 on is background.
    LCD_setDisplayOffset(&fbuf, -392, 0);
    row = screenRow(&fbuf, 0);
    EXPECT_EQ(row.substr(0, 9), ".######.#");
    EXPECT_EQ(row.find('.', 8), std::string::npos);

    // A shift by a whole byte, next to the shift by 3 above that splits bytes.
    LCD_setDisplayOffset(&fbuf, 8, 0);
    row = screenRow(&fbuf, 0);
    EXPECT_EQ(row.substr(0, 9), "########.");

    fbuf.drawState.backgroundColor = kColorWhite;
    // Row 0 is nearly all black, so any bitmap pixel that got through would show against white. At
    // -393 seven pixels would still overlap the screen, yet the whole row is background; -392 is
    // the lowest offset that shows the picture.
    for (int dx : {400, 511, -393, -512}) {
        LCD_setDisplayOffset(&fbuf, dx, 0);
        EXPECT_EQ(screenRow(&fbuf, 0), std::string(400, '.')) << dx;
    }
}

TEST_F(FrameBufferTest, MosaicTakesTheLeftmostPixelOfEachGroup)
{
    memset(bitmapRow(&fbuf, 0), 0x00, 52);
    bitmapRow(&fbuf, 0)[0] = 0x69; // 0b01101001
    // Mosaic x 1 makes groups of two: 01 10 10 01 becomes 00 11 11 00, which is 0x3C.
    LCD_setDisplayMosaic(&fbuf, 1, 0);
    uint8_t out[52];
    LCD_renderRow(&fbuf, 0, out);
    EXPECT_EQ(out[0], 0x3C);

    // Scale x8 with mosaic x 1: every pair of bytes takes its first byte.
    LCD_init();
    memset(bitmapRow(&fbuf, 0), 0x00, 52);
    // At scale 3 each pixel fills one output byte, so without mosaic the row would start 00 FF 00
    // FF. Groups of 1 << (3 + 1) = 16 screen pixels take the first byte of each pair, giving zeros
    // here and 0xFF for 0xAA below.
    bitmapRow(&fbuf, 0)[0] = 0x55; // pixels 0..7: 0,1,0,1,...
    LCD_setDisplayScale(&fbuf, 3);
    LCD_setDisplayMosaic(&fbuf, 1, 0);
    LCD_renderRow(&fbuf, 0, out);
    const uint8_t expected[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(out, expected, 8), 0);
    bitmapRow(&fbuf, 0)[0] = 0xAA;
    LCD_renderRow(&fbuf, 0, out);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(out[j], 0xFF) << j;

    // Mosaic y repeats the first bitmap row of each group of 2^my rows.
    LCD_init();
    fillRandom(&fbuf, 11);
    // Groups of four rows: (7 >> 2) << 2 = 4, while row 8 starts a group of its own.
    LCD_setDisplayMosaic(&fbuf, 0, 2);
    EXPECT_EQ(screenRow(&fbuf, 7), rowText(bitmapRow(&fbuf, 4)));
    EXPECT_EQ(screenRow(&fbuf, 8), rowText(bitmapRow(&fbuf, 8)));
}

TEST_F(FrameBufferTest, MirrorReversesTheRowAndVerticalFlipReadsFromTheBottom)
{
    for (int y = 0; y < 240; ++y) memset(bitmapRow(&fbuf, y), 0x00, 52);
    putPixel(&fbuf, 0, 0, 1);
    qv_setDisplayFlipped(1, 0);
    std::string row = screenRow(&fbuf, 0);
    EXPECT_EQ(row, std::string(399, '#') + ".");

    // This call also turns the x mirror off, so white pixel 5 of bitmap row 239 appears at 5 and
    // not at 394.
    qv_setDisplayFlipped(0, 1);
    putPixel(&fbuf, 5, 239, 1);
    row = screenRow(&fbuf, 0);
    EXPECT_EQ(row.find('.'), 5u);
    // The flip has just counted all rows as updated; without this clear, the range below would be
    // skipped and every screen row reported.
    LCD_clearUpdateRange(&fbuf);
    LCD_addUpdateRange(&fbuf, 239, 239);
    std::vector<int> zero = {0};
    EXPECT_EQ(updatedRows(&fbuf), zero) << "screen row 0 asks for bitmap row 239";
}

// Per-pixel model of what the screen shows, written from the display-state
// rules one pixel at a time, against which the byte-wise output is checked.
int modelPixel(LCDFrameBuffer* f, int row, int p)
{
    LCDDisplayState d = f->displayState;
    int s = LCDDisplayState_scale(d), mx = LCDDisplayState_mosaicX(d), my = LCDDisplayState_mosaicY(d);
    int ox = LCDDisplayState_offsetX(d), oy = LCDDisplayState_offsetY(d);
    int inv = LCDDisplayState_inverted(d);
    // Any value other than kColorWhite counts as black, which matters because the sweep below
    // draws backgrounds from 0 to 2.
    int bg = f->drawState.backgroundColor == kColorWhite ? 1 : 0;
    // The mirror acts on the finished row, background included, so it is undone before the offset.
    // With x offset 3 the three background pixels end up at the right: screen pixel 399 becomes 0,
    // and 0 - 3 is outside the picture.
    if (displayFlip & 1) p = 399 - p;
    int r = (displayFlip & 2) ? 239 - row : row;
    // The shift rounds down for negative values: (3 - 4) >> 1 is -1 and stays background, where a
    // division would give 0 and show row 0 above the picture.
    int c = (r - oy) >> s;
    int e = (c >> my) << my;
    int value;
    // The lower limit is tested on the mosaic row e, not on c. At scale 3, mosaic y 3 and offset
    // -3, screen row 239 gives c = 242 >> 3 = 30, just past the last row 29, but e = 24, so it
    // still shows row 24.
    if (c < 0 || e >= (240 >> s)) {
        value = bg;
    } else if (ox >= 400 || ox <= -393) {
        // Outside -392..399 the whole row is background, even at -393, where a few pixels would
        // overlap.
        value = bg;
    } else {
        int w = p - ox; // pixel of the widened row
        if (w < 0 || w >= 400) {
            value = bg;
        } else {
            // Groups are measured in widened pixels, counted from the left edge of the picture and
            // not of the screen. For s = 1, mx = 1 and w = 7, g is 2, w drops to 4 and bitmap
            // pixel 2 is read.
            int g = s + mx;
            w = (w >> g) << g;
            value = pixelOf(f->bitmap, w >> s, e);
        }
    }
    // Inversion comes last and so applies to picture and background alike.
    return value ^ inv;
}

TEST_F(FrameBufferTest, RowOutputMatchesThePixelModelForEveryCombination)
{
    fillRandom(&fbuf, 12345);
    // A fixed seed makes a failing combination come back on the next run; the message printed on
    // failure names the settings except the background colour.
    std::mt19937 rng(99);
    // The list mixes whole-byte and partial shifts in both directions with the two extremes: 399
    // leaves one picture pixel on the screen, -392 leaves eight.
    const int offsetsX[] = {0, 1, 7, 8, 13, -1, -9, -100, 399, -392};
    const int offsetsY[] = {0, 3, -3, 100, -200};
    int checked = 0;
    // 4 scales, 4 x mosaics, 2 y mosaics (0 and 3), 10 x offsets and 5 y offsets make 1600
    // settings, each checked on seven rows.
    for (int s = 0; s < 4; ++s)
        for (int mx = 0; mx < 4; ++mx)
            for (int my = 0; my < 4; my += 3)
                for (int ox : offsetsX)
                    for (int oy : offsetsY) {
                        // Flip, inversion and background are drawn at random instead of looped
                        // over, which would multiply the run time. flip & 2 is passed on as 2 and
                        // counts as on.
                        int flip = static_cast<int>(rng() % 4);
                        int inv = static_cast<int>(rng() % 2);
                        fbuf.displayState = 0;
                        fbuf.drawState.backgroundColor = static_cast<int32_t>(rng() % 3);
                        LCD_setDisplayScale(&fbuf, s);
                        LCD_setDisplayMosaic(&fbuf, mx, my);
                        LCD_setDisplayOffset(&fbuf, ox, oy);
                        LCD_setDisplayInverted(&fbuf, inv);
                        qv_setDisplayFlipped(flip & 1, flip & 2);
                        for (int row : {0, 1, 5, 119, 120, 200, 239}) {
                            uint8_t out[52];
                            LCD_renderRow(&fbuf, row, out);
                            std::string want(400, '#');
                            for (int p = 0; p < 400; ++p)
                                if (modelPixel(&fbuf, row, p)) want[p] = '.';
                            ASSERT_EQ(rowText(out), want) << "s " << s << " mx " << mx << " my " << my << " ox " << ox
                                                          << " oy " << oy << " flip " << flip << " inv " << inv
                                                          << " row " << row;
                            ++checked;
                        }
                    }
    // Guards against a loop bound edited so that nothing runs and the test passes empty.
    EXPECT_GT(checked, 0);
}

TEST_F(FrameBufferTest, RowUpdatedAsksForTheRowThatIsRendered)
{
    // Scale x2, y offset 4, mosaic y 1: screen rows 8..11 show bitmap row 2.
    LCD_setDisplayScale(&fbuf, 1);
    LCD_setDisplayOffset(&fbuf, 0, 4);
    LCD_setDisplayMosaic(&fbuf, 0, 1);
    // The three setters above raised the all-rows flag, under which the range added next would not
    // be recorded.
    LCD_clearUpdateRange(&fbuf);
    LCD_addUpdateRange(&fbuf, 2, 2);
    EXPECT_EQ(updatedRows(&fbuf), range(8, 11));
    LCD_clearUpdateRange(&fbuf);
    LCD_addUpdateRange(&fbuf, 3, 3);
    EXPECT_TRUE(updatedRows(&fbuf).empty()) << "row 3 is never shown under mosaic y 1";
    // The flag overrides the mapping: even screen rows 0 to 3, which show only background here,
    // count as updated.
    fbuf.allRowsUpdated = 1;
    EXPECT_EQ(updatedRows(&fbuf).size(), 240u);
}

// The bitmap row a screen row shows, or -1 for a background row.
int sourceRow(LCDDisplayState d, int row)
{
    // The same row arithmetic as in modelPixel, so a change to the row rules has to be made in
    // both. With offset 10, screen row 9 gives -1 and row 10 gives bitmap row 0.
    int s = LCDDisplayState_scale(d), my = LCDDisplayState_mosaicY(d);
    int r = (displayFlip & 2) ? 239 - row : row;
    int c = (r - LCDDisplayState_offsetY(d)) >> s;
    int e = (c >> my) << my;
    return (c < 0 || e >= (240 >> s)) ? -1 : e;
}

TEST_F(FrameBufferTest, RowUpdatedAnswersForExactlyTheScreenRowsShowingAChangedRow)
{
    struct Setting {
        const char* name;
        int scale, mosaicY, offsetY, flipY;
    };
    // Each setting is tried alone and then combined. In "all", screen row 239 flips to 0, (0 + 33)
    // >> 1 = 16 and mosaic keeps 16, while screen row 0 reaches 136, past the 120 rows shown.
    const Setting settings[] = {
        {"plain", 0, 0, 0, 0},         {"scale 1", 1, 0, 0, 0},      {"scale 3", 3, 0, 0, 0},
        {"mosaic y 2", 0, 2, 0, 0},    {"scale 2 mosaic 1", 2, 1, 0, 0},
        {"offset 10", 0, 0, 10, 0},    {"offset -10", 0, 0, -10, 0}, {"flip", 0, 0, 0, 1},
        {"offset flip", 0, 0, 17, 1},  {"all", 1, 1, -33, 1},
    };
    for (const Setting& set : settings) {
        SCOPED_TRACE(set.name);
        LCD_init();
        qv_setDisplayFlipped(0, set.flipY);
        LCD_setDisplayScale(&fbuf, set.scale);
        LCD_setDisplayMosaic(&fbuf, 0, set.mosaicY);
        LCD_setDisplayOffset(&fbuf, 0, set.offsetY);
        for (int changed : {0, 1, 7, 8, 29, 100, 119}) {
            // At scale 3 only rows 0 to 29 exist on the screen, so 100 and 119 are left out there,
            // and 29 is the last row.
            if (changed >= (240 >> set.scale)) continue;
            LCD_clearUpdateRange(&fbuf);
            LCD_addUpdateRange(&fbuf, changed, changed);
            // Stays empty when mosaic hides the changed row: with mosaic y 2, row 7 belongs to the
            // group that shows row 4. Background rows give -1 and never match.
            std::vector<int> expected;
            for (int r = 0; r < 240; ++r)
                if (sourceRow(fbuf.displayState, r) == changed) expected.push_back(r);
            EXPECT_EQ(updatedRows(&fbuf), expected) << "bitmap row " << changed;
        }
    }
}

TEST_F(FrameBufferTest, RenderedFramebufferAppliesDisplayStateButNotALoneFlip)
{
    fillRandom(&fbuf, 5);
    // Both flips are on with a zero display state, and the result must still equal the unflipped
    // bitmap.
    qv_setDisplayFlipped(1, 1);
    LCDBitmap* plain = LCD_getRenderedFramebuffer(&fbuf);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->rowbytes, 52);
    for (int r = 0; r < 240; ++r) ASSERT_EQ(memcmp(LCDBitmap_rows(plain) + r * 52, bitmapRow(&fbuf, r), 50), 0) << r;
    // The returned bitmap belongs to the caller, which frees it with qv_free.
    qv_free(plain);

    // Once a display setting is active the flips count as well: each row must equal LCD_renderRow,
    // which applies both flip and inversion.
    LCD_setDisplayInverted(&fbuf, 1);
    LCDBitmap* shown = LCD_getRenderedFramebuffer(&fbuf);
    ASSERT_NE(shown, nullptr);
    for (int r : {0, 100, 239}) {
        uint8_t out[52];
        LCD_renderRow(&fbuf, r, out);
        EXPECT_EQ(memcmp(LCDBitmap_rows(shown) + r * 52, out, 50), 0) << r;
    }
    qv_free(shown);
}

// ---------------------------------------------------------------------------
// Null contexts.

TEST_F(FrameBufferTest, NullContextsAreReportedByName)
{
    uint8_t out[52];
    LCDDrawState ds;
    struct Case {
        const char* function;
        const char* argument;
        std::function<void()> call;
    };
    // Functions with two pointers are tried with each one null, so the reported name must tell the
    // arguments apart. Only the calls that write to out or ds need a capture, as the buffers are
    // globals.
    const std::vector<Case> cases = {
        {"LCD_copy", "to", [] { LCD_copy(nullptr, &fbuf); }},
        {"LCD_copy", "from", [] { LCD_copy(&fbuf, nullptr); }},
        {"LCD_addUpdateRect", "frame", [] { LCD_addUpdateRect(nullptr, LCDRect{0, 1, 0, 1}); }},
        {"LCD_clipRect", "frame", [] { LCD_clipRect(nullptr); }},
        {"LCD_renderRow", "frame", [&] { LCD_renderRow(nullptr, 0, out); }},
        {"LCD_rowUpdated", "frame", [] { LCD_rowUpdated(nullptr, 0); }},
        {"LCD_getDrawState", "frame", [&] { LCD_getDrawState(nullptr, &ds); }},
        {"LCD_initFrameBuffer", "bitmap", [] { LCD_initFrameBuffer(&displaybuf, nullptr); }},
    };
    for (const Case& c : cases) {
        // Earlier reports are dropped so that a count of one proves this call reported exactly
        // once.
        qvtest::clearNullChecks();
        c.call();
        // ASSERT, because the lines below read entry 0 and must not run on an empty list.
        ASSERT_EQ(qvtest::nullChecks().size(), 1u) << c.function;
        EXPECT_EQ(qvtest::nullChecks()[0].function, c.function);
        EXPECT_EQ(qvtest::nullChecks()[0].argument, c.argument);
    }
    // After the report the call still returns, with a rect whose right edge is 0.
    EXPECT_EQ(LCD_clipRect(nullptr).right, 0);
}

} // namespace
