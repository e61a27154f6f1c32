/*
 * Checks the LCD_ drawing calls, which work on the shared frame buffer fbuf and its draw state,
 * against the bitmap primitives drawn directly into a second bitmap. Besides pixels, the tests
 * follow the record of updated rows, since a host that outputs only those rows must still end up
 * with the right picture. SetUp brings fbuf, its draw state and the display flip back to a known
 * start and clears the row marks. Tests that loop over cases repeat the part of that reset they
 * need, because offset, clip, stencil and update map stay in fbuf between calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bitmap_fixture.h"
#include "base/mem.h"
#include "gfx/blit.h"
#include "gfx/framebuffer.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "gfx/rotate.h"
#include "platform_double.h"

namespace {

// 400 pixels take 50 bytes, and each row is stored in 52, so two bytes per row lie outside the
// picture.
constexpr size_t kRowsBytes = 52 * 240;

// A second 400x240 bitmap to draw the expected picture into with the bitmap
// primitives directly.
struct ScreenBitmap {
    // Words of uint64_t give the header suitable alignment. The size covers 16 bytes ahead of the
    // rows plus the rows: 12496 / 8 + 1 = 1563 words.
    std::vector<uint64_t> storage = std::vector<uint64_t>((16 + kRowsBytes) / 8 + 1, 0);
    // Points into storage, so storage must stay declared first: members are initialised in
    // declaration order.
    LCDBitmap* b = reinterpret_cast<LCDBitmap*>(storage.data());
    ScreenBitmap()
    {
        b->width = 400;
        b->height = 240;
        b->rowbytes = 52;
        b->flags = kBitmapMayMask;
    }
};

uint8_t* rowsOf(LCDBitmap* b) { return LCDBitmap_rows(b); }

int pixelOf(const LCDBitmap* b, int x, int y)
{
    // The leftmost pixel of a byte is its highest bit: x = 10 reads byte 1 and shifts by 7 - 2 =
    // 5. A result of 0 is black and 1 is white.
    return (LCDBitmap_rows(b)[static_cast<size_t>(y) * b->rowbytes + (x >> 3)] >> (7 - (x & 7))) & 1;
}

std::vector<int> updatedRows(LCDFrameBuffer* f)
{
    // Collected in ascending order, so the list can be compared directly with one built from a
    // rect.
    std::vector<int> rows;
    for (int r = 0; r < 240; ++r)
        if (LCD_rowUpdated(f, r)) rows.push_back(r);
    return rows;
}

std::vector<int> rowsOfRect(LCDRect r, LCDRect clip)
{
    std::vector<int> rows;
    // Rects are half-open. A rect with rows 1 to 51 under a clip from 12 to 40 gives rows 12 to
    // 39, and one wholly outside the clip gives an empty list.
    int top = std::max({r.top, clip.top, 0});
    int bottom = std::min({r.bottom, clip.bottom, 240});
    for (int y = top; y < bottom; ++y) rows.push_back(y);
    return rows;
}

// First differing pixel of two 400x240 bitmaps, or "" when equal.
std::string firstDifference(const LCDBitmap* a, const LCDBitmap* b)
{
    // Stops at column 400, so differences in the two spare bytes of a row do not count.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x)
            if (pixelOf(a, x, y) != pixelOf(b, x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       std::to_string(pixelOf(a, x, y));
    return "";
}

class LCDTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        LCD_init();
        LCD_resetDrawState(&fbuf);
        qv_setDisplayFlipped(0, 0);
        // Comes last, so rows marked by the setup calls above do not show up in a test's results.
        LCD_clearUpdateRange(&fbuf);
    }
    void fillRandom(unsigned seed)
    {
        std::mt19937 rng(seed);
        uint8_t* rows = rowsOf(fbuf.bitmap);
        // The cast keeps the low byte of each random value. The spare bytes at the row ends are
        // filled as well.
        for (size_t i = 0; i < kRowsBytes; ++i) rows[i] = static_cast<uint8_t>(rng());
    }
};

// What a drawing call hands its primitive, for the differential cases.
struct Target {
    LCDBitmap* bitmap;
    // Null when the setting draws without a stencil.
    LCDBitmap* stencil;
    LCDRect clip;
    // The primitives know nothing of the draw state's offset, so each table entry adds dx and dy
    // to its own coordinates.
    int dx;
    int dy;
};

// Pairs one drawing call with its equivalent. Both lambdas must use the same shape, colour and
// mode, and primitive returns the rect it touched, from which the expected row marks are derived.
struct Call {
    const char* name;
    std::function<void(LCDFrameBuffer*)> lcd;
    std::function<LCDRect(const Target&)> primitive;
};

// Every call draws exactly what its primitive draws at the offset position
// with the context's stencil and clip, and marks the rows of the rect the
// primitive reports, limited by the clip.
TEST_F(LCDTest, EveryCallDrawsItsPrimitiveAtTheOffsetWithStencilAndClip)
{
    static LCDPattern8x8 pattern = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The colour is the pattern's address, so the pattern has to stay alive for as long as the
    // colour is used.
    const LCDColor patternColor = reinterpret_cast<LCDColor>(&pattern);
    qvtest::BitmapPtr sprite = qvtest::bitmapFromArt({"#.# .#.#.#", "..## ##..#", "# . # . # ", "##########",
                                                      ".#.#.#.#.#"});
    // The lambdas copy this raw pointer, while sprite keeps ownership until the test ends.
    LCDBitmap* s = sprite.get();
    // Static storage lets the lambdas below name the array without capturing it.
    static int32_t pentagon[10] = {30, 5, 60, 25, 50, 60, 10, 60, 0, 25};

    const std::vector<Call> calls = {
        {"setPixel", [](LCDFrameBuffer* f) { LCD_setPixel(f, 40, 30, kColorBlack); },
         [](const Target& t) { return LCDBitmap_setPixel(t.bitmap, t.stencil, 40 + t.dx, 30 + t.dy, kColorBlack, t.clip); }},
        {"fillRect", [](LCDFrameBuffer* f) { LCD_fillRect(f, 5, 8, 90, 50, kColorXOR); },
         [](const Target& t) { return LCDBitmap_fillRect(t.bitmap, t.stencil, 5 + t.dx, 8 + t.dy, 90, 50, kColorXOR, t.clip); }},
        {"fillRect pattern", [=](LCDFrameBuffer* f) { LCD_fillRect(f, 5, 8, 90, 50, patternColor); },
         [=](const Target& t) {
             return LCDBitmap_fillRect(t.bitmap, t.stencil, 5 + t.dx, 8 + t.dy, 90, 50, patternColor, t.clip);
         }},
        {"drawRect", [](LCDFrameBuffer* f) { LCD_drawRect(f, 3, 4, 200, 220, kColorWhite); },
         [](const Target& t) { return LCDBitmap_drawRect(t.bitmap, t.stencil, 3 + t.dx, 4 + t.dy, 200, 220, kColorWhite, t.clip); }},
        {"drawEllipse", [](LCDFrameBuffer* f) { LCD_drawEllipseInRect(f, 10, 10, 80, 60, 5, 30.0f, 300.0f, kColorXOR); },
         [](const Target& t) {
             // The line width 5 follows the angles here but precedes them in the LCD_ call.
             return LCDBitmap_drawEllipseInRect(t.bitmap, t.stencil, 10 + t.dx, 10 + t.dy, 80, 60, 30.0f, 300.0f, 5,
                                                kColorXOR, t.clip);
         }},
        {"fillEllipse", [](LCDFrameBuffer* f) { LCD_fillEllipseInRect(f, 10, 10, 80, 61, 0.0f, 0.0f, kColorBlack); },
         [](const Target& t) {
             return LCDBitmap_fillEllipseInRect(t.bitmap, t.stencil, 10 + t.dx, 10 + t.dy, 80, 61, 0.0f, 0.0f,
                                                kColorBlack, t.clip);
         }},
        {"drawRoundRect", [](LCDFrameBuffer* f) { LCD_drawRoundRect(f, 12, 14, 70, 50, 8, 3, kColorXOR); },
         [](const Target& t) {
             return LCDBitmap_drawRoundRect(t.bitmap, t.stencil, 12 + t.dx, 14 + t.dy, 70, 50, 8, 3, kColorXOR, t.clip);
         }},
        {"fillRoundRect", [](LCDFrameBuffer* f) { LCD_fillRoundRect(f, 12, 14, 70, 50, 8, kColorWhite); },
         [](const Target& t) {
             return LCDBitmap_fillRoundRect(t.bitmap, t.stencil, 12 + t.dx, 14 + t.dy, 70, 50, 8, kColorWhite, t.clip);
         }},
        {"thin line", [](LCDFrameBuffer* f) { LCD_drawLine(f, 0, 0, 150, 90, 1, kColorXOR, kLineCapStyleButt); },
         [](const Target& t) {
             // A width of 1 goes to the thin-line primitive, which takes it as the last argument.
             // Both end points are moved, so the slope is unchanged.
             return LCDBitmap_drawLine(t.bitmap, t.stencil, t.dx, t.dy, 150 + t.dx, 90 + t.dy, kColorXOR, t.clip, 1);
         }},
        {"wide line", [](LCDFrameBuffer* f) { LCD_drawLine(f, 0, 100, 150, 20, 6, kColorXOR, kLineCapStyleRound); },
         [](const Target& t) {
             // The width of 6 selects the wide-line primitive, which also receives the cap style.
             return LCDBitmap_drawWideLine(t.bitmap, t.stencil, t.dx, 100 + t.dy, 150 + t.dx, 20 + t.dy, 6, kColorXOR,
                                           t.clip, kLineCapStyleRound);
         }},
        {"triangle", [](LCDFrameBuffer* f) { LCD_fillTriangle(f, 5, 3, 120, 40, 30, 90, kColorXOR); },
         [](const Target& t) {
             return LCDBitmap_fillTriangle(t.bitmap, t.stencil, 5 + t.dx, 3 + t.dy, 120 + t.dx, 40 + t.dy, 30 + t.dx,
                                           90 + t.dy, kColorXOR, t.clip);
         }},
        {"polygon", [](LCDFrameBuffer* f) { LCD_fillPolygon(f, 5, pentagon, kColorXOR, kPolygonFillEvenOdd); },
         [](const Target& t) {
             int32_t p[10];
             for (int i = 0; i < 10; i += 2) {
                 // Even entries are x and odd ones y. The shift goes into a local copy because
                 // pentagon is reused under each setting.
                 p[i] = pentagon[i] + t.dx;
                 p[i + 1] = pentagon[i + 1] + t.dy;
             }
             return LCDBitmap_fillPolygon(t.bitmap, t.stencil, 5, p, kColorXOR, kPolygonFillEvenOdd, t.clip);
         }},
        {"bitmap", [=](LCDFrameBuffer* f) { LCD_drawBitmap(f, s, 17, 11, kDrawModeXOR, kImageFlippedX, 0); },
         [=](const Target& t) {
             return LCDBitmap_drawBitmap(t.bitmap, t.stencil, s, 17 + t.dx, 11 + t.dy, kDrawModeXOR, kImageFlippedX, t.clip);
         }},
        {"tiled", [=](LCDFrameBuffer* f) { LCD_drawBitmapTiled(f, s, LCDRect{3, 300, 5, 100}, kDrawModeCopy, kImageUnflipped); },
         [=](const Target& t) {
             // LCDRect lists left, right, top, bottom, so dx belongs to the first two values and
             // dy to the last two.
             return LCDBitmap_drawBitmapTiled(t.bitmap, t.stencil, s, LCDRect{3 + t.dx, 300 + t.dx, 5 + t.dy, 100 + t.dy},
                                              kDrawModeCopy, kImageUnflipped, t.clip);
         }},
        {"rotated left", [=](LCDFrameBuffer* f) { LCD_drawBitmapRotatedLeft(f, s, 20, 25, 1, kDrawModeInverted); },
         [=](const Target& t) {
             // The flag 1 comes after the draw mode here, but before it in the LCD_ call.
             return LCDBitmap_drawRotatedLeft(t.bitmap, t.stencil, s, 20 + t.dx, 25 + t.dy, kDrawModeInverted, 1, t.clip);
         }},
        {"rotated right", [=](LCDFrameBuffer* f) { LCD_drawBitmapRotatedRight(f, s, 20, 25, 0, kDrawModeCopy); },
         [=](const Target& t) {
             return LCDBitmap_drawRotatedRight(t.bitmap, t.stencil, s, 20 + t.dx, 25 + t.dy, kDrawModeCopy, 0, t.clip);
         }},
    };

    // A stencil that lets every other 3-column band and the upper 150 rows
    // through.
    qvtest::Art stencilArt(150, std::string(400, '.'));
    // Columns 0 to 2 stay '.', 3 to 5 become '#', and so on. The period of 6 does not line up with
    // 8-pixel bytes, so neighbouring bytes see different stencil bits.
    for (auto& row : stencilArt)
        for (int x = 0; x < 400; ++x)
            if ((x / 3) % 2) row[x] = '#';
    qvtest::BitmapPtr stencil = qvtest::bitmapFromArt(stencilArt);

    struct Setting {
        const char* name;
        int dx, dy;
        LCDRect clip;
        bool withStencil;
    };
    // Offsets take both signs so that shapes also cross the screen edge: at dy = -7 the rectangle
    // outline that starts at y = 4 begins at -3.
    const Setting settings[] = {
        {"plain", 0, 0, {0, 400, 0, 240}, false},
        {"offset", 13, -7, {0, 400, 0, 240}, false},
        {"offset clip", 13, 9, {20, 70, 12, 40}, false},
        {"offset clip stencil", -4, 21, {10, 380, 30, 230}, true},
    };

    for (const Setting& set : settings)
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(call.name) + " / " + set.name);
            // Starts each pair from a fresh state, so nothing drawn or marked by the previous call
            // affects this one.
            LCD_init();
            LCD_resetDrawState(&fbuf);
            fillRandom(42);
            ScreenBitmap expected;
            // Both pictures begin with identical random pixels. XOR and inverted drawing depend on
            // what is already there, and a stray write is likely to show.
            memcpy(rowsOf(expected.b), rowsOf(fbuf.bitmap), kRowsBytes);
            // Starts as all 0, so after the call a 1 in the map shows where the drawing call
            // recorded an update.
            qvtest::BitmapPtr map = qvtest::filledBitmap(400, 240, '#');
            LCD_setUpdateMap(&fbuf, map.get());
            fbuf.drawState.offsetX = set.dx;
            fbuf.drawState.offsetY = set.dy;
            fbuf.drawState.clipRect = set.clip;
            fbuf.drawState.stencil = set.withStencil ? stencil.get() : nullptr;

            call.lcd(&fbuf);
            LCDRect touched =
                call.primitive(Target{expected.b, set.withStencil ? stencil.get() : nullptr, set.clip, set.dx, set.dy});

            // The pixels must match over the whole screen, which also catches drawing outside the
            // clip.
            EXPECT_EQ(firstDifference(fbuf.bitmap, expected.b), "");
            EXPECT_EQ(updatedRows(&fbuf), rowsOfRect(touched, set.clip));
            // The primitive's rect can reach past the clip, while the map may only be painted
            // inside it.
            LCDRect painted = LCDRect_intersection(touched, set.clip);
            int wrong = 0;
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 400; ++x) {
                    int inside = x >= painted.left && x < painted.right && y >= painted.top && y < painted.bottom;
                    // Counting gives one failure message per pair instead of up to 96,000.
                    if (pixelOf(map.get(), x, y) != inside) ++wrong;
                }
            EXPECT_EQ(wrong, 0) << "update map pixels outside/inside the touched rect";
            // map is freed at the end of this pass while fbuf lives on, so the pointer has to be
            // taken out first.
            LCD_setUpdateMap(&fbuf, nullptr);
            fbuf.drawState.stencil = nullptr;
        }
}

TEST_F(LCDTest, FillRectIsOffsetAndFillScreenRectIsNot)
{
    struct Case {
        const char* name;
        void (*draw)(LCDFrameBuffer*);
        LCDRect filled;
    };
    // With the offset 10, 20 set below, a 5 by 5 fill at the origin lands on columns 10 to 14 and
    // rows 20 to 24, or stays at 0 to 4 in screen coordinates.
    const Case cases[] = {
        {"fillRect", [](LCDFrameBuffer* f) { LCD_fillRect(f, 0, 0, 5, 5, kColorBlack); }, {10, 15, 20, 25}},
        {"fillScreenRect", [](LCDFrameBuffer* f) { LCD_fillScreenRect(f, 0, 0, 5, 5, kColorBlack); }, {0, 5, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LCD_init();
        LCD_resetDrawState(&fbuf);
        memset(rowsOf(fbuf.bitmap), 0xFF, kRowsBytes);
        fbuf.drawState.offsetX = 10;
        fbuf.drawState.offsetY = 20;
        c.draw(&fbuf);
        // The 20 by 30 area covers both possible positions, so a fill in the wrong place fails
        // twice: where it is and where it should be.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 20; ++x) {
                int inside = x >= c.filled.left && x < c.filled.right && y >= c.filled.top && y < c.filled.bottom;
                ASSERT_EQ(pixelOf(fbuf.bitmap, x, y), inside ? 0 : 1) << x << "," << y;
            }
        std::vector<int> rows;
        for (int y = c.filled.top; y < c.filled.bottom; ++y) rows.push_back(y);
        EXPECT_EQ(updatedRows(&fbuf), rows);
    }
}

TEST_F(LCDTest, ClearMarksEveryRowOnlyWhenTheClipCoversTheScreen)
{
    fbuf.drawState.offsetX = 50; // clearing ignores the offset
    LCD_clear(&fbuf, kColorBlack);
    EXPECT_EQ(fbuf.allRowsUpdated & 1, 1);
    // A fill shifted by the offset would start at column 50 and miss this corner.
    EXPECT_EQ(pixelOf(fbuf.bitmap, 0, 0), 0);
    EXPECT_EQ(pixelOf(fbuf.bitmap, 399, 239), 0);

    LCD_clearUpdateRange(&fbuf);
    fbuf.drawState.clipRect = LCDRect{0, 400, 0, 120};
    LCD_clear(&fbuf, kColorWhite);
    // The clip ends at row 120, so the whole-screen flag must stay clear and the rows be marked
    // one by one.
    EXPECT_EQ(fbuf.allRowsUpdated & 1, 0);
    EXPECT_EQ(pixelOf(fbuf.bitmap, 0, 0), 1);
    EXPECT_EQ(pixelOf(fbuf.bitmap, 399, 119), 1);
    // Still black from the first clear, as row 120 is the first one below the clip.
    EXPECT_EQ(pixelOf(fbuf.bitmap, 0, 120), 0);
    std::vector<int> top;
    for (int y = 0; y < 120; ++y) top.push_back(y);
    EXPECT_EQ(updatedRows(&fbuf), top);

    // A clip rect set off-screen clips everything away: nothing drawn or marked.
    LCD_clearUpdateRange(&fbuf);
    // The clip spans the full height and is off-screen only sideways, so marking by its top and
    // bottom alone would wrongly report rows.
    LCD_setClipRect(&fbuf, LCDRect{500, 600, 0, 240});
    LCD_clear(&fbuf, kColorBlack);
    LCD_fillRect(&fbuf, 0, 0, 400, 240, kColorBlack);
    // White from the previous clear, so a black pixel here would mean one of the two calls drew.
    EXPECT_EQ(pixelOf(fbuf.bitmap, 0, 0), 1);
    EXPECT_EQ(LCD_hasUpdatedRows(&fbuf), 0);
}

TEST_F(LCDTest, LineWidthChoosesThinOrWideLine)
{
    // A horizontal thin line from 0 to 10 covers columns 0..9 with run
    // extension 0 and 0..10 with run extension 1; width 2 is a wide line
    // (two rows thick).
    struct Case {
        int width;
        int lastColumn;
        int rows;
    };
    // A lastColumn of -1 skips the column check. Width 0 expects column 9 black and column 10
    // white; width 1 moves that edge one column to the right.
    const Case cases[] = {{0, 9, 1}, {1, 10, 1}, {2, -1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        LCD_init();
        LCD_resetDrawState(&fbuf);
        memset(rowsOf(fbuf.bitmap), 0xFF, kRowsBytes);
        LCD_drawLine(&fbuf, 0, 50, 10, 50, c.width, kColorBlack, kLineCapStyleButt);
        int blackRows = 0;
        // Column 5 is the middle of the line, away from its ends, so the count of black rows gives
        // the thickness.
        for (int y = 40; y < 60; ++y)
            if (pixelOf(fbuf.bitmap, 5, y) == 0) ++blackRows;
        EXPECT_EQ(blackRows, c.rows);
        if (c.lastColumn >= 0) {
            EXPECT_EQ(pixelOf(fbuf.bitmap, c.lastColumn, 50), 0);
            EXPECT_EQ(pixelOf(fbuf.bitmap, c.lastColumn + 1, 50), 1);
        }
    }
}

TEST_F(LCDTest, PolygonLeavesTheCallersPointsAsTheyWere)
{
    // A square with a collinear point in its top side: the filler drops that
    // point, but the caller's array is not touched, offset or not.
    int32_t points[10] = {10, 10, 20, 10, 30, 10, 30, 30, 10, 30};
    const int32_t before[10] = {10, 10, 20, 10, 30, 10, 30, 30, 10, 30};
    // Both cases matter: an offset must be applied to a copy, and without one the array must still
    // not be handed over for in-place changes.
    for (int offset : {0, 25}) {
        fbuf.drawState.offsetX = offset;
        fbuf.drawState.offsetY = offset;
        LCD_fillPolygon(&fbuf, 5, points, kColorBlack, kPolygonFillNonZero);
        EXPECT_EQ(memcmp(points, before, sizeof points), 0) << offset;
    }

    // Many points go through a heap copy the same way.
    std::vector<int32_t> ring;
    for (int i = 0; i < 100; ++i) {
        // Zigzags down the right side, x = 280, 240, 280 and so on, then from i = 50 on the left
        // with x = 120, 160. The offset of 25 from the loop above still applies.
        ring.push_back(200 + (i % 2 ? 40 : 80) * (i < 50 ? 1 : -1));
        ring.push_back(20 + i * 2);
    }
    std::vector<int32_t> ringBefore = ring;
    LCD_fillPolygon(&fbuf, 100, ring.data(), kColorXOR, kPolygonFillEvenOdd);
    EXPECT_EQ(ring, ringBefore);
}

TEST_F(LCDTest, DrawBitmapIgnoresTheOffsetWhenAsked)
{
    memset(rowsOf(fbuf.bitmap), 0xFF, kRowsBytes);
    qvtest::BitmapPtr dot = qvtest::filledBitmap(8, 1, '#');
    fbuf.drawState.offsetX = 40;
    fbuf.drawState.offsetY = 30;
    // The last argument, 1, turns the offset off, and the returned rect is in screen coordinates:
    // columns 8 to 15, row 2.
    LCDRect r = LCD_drawBitmap(&fbuf, dot.get(), 8, 2, kDrawModeCopy, kImageUnflipped, 1);
    EXPECT_EQ(pixelOf(fbuf.bitmap, 8, 2), 0);
    EXPECT_EQ(r.left, 8);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.bottom, 3);
    // With 0 the same call lands at 8 + 40 = 48 and 2 + 30 = 32.
    r = LCD_drawBitmap(&fbuf, dot.get(), 8, 2, kDrawModeCopy, kImageUnflipped, 0);
    EXPECT_EQ(pixelOf(fbuf.bitmap, 48, 32), 0);
    EXPECT_EQ(r.left, 48);
    // Marks add up over both draws, so the list names one row from each and nothing in between.
    std::vector<int> rows = {2, 32};
    EXPECT_EQ(updatedRows(&fbuf), rows);
}

TEST_F(LCDTest, HugeOffsetsDoNotWrapPositions)
{
    // Game-sized offsets and positions: the sum saturates instead of
    // wrapping round onto the screen (the sanitizer stops on a wrap).
    memset(rowsOf(fbuf.bitmap), 0xFF, kRowsBytes);
    fbuf.drawState.offsetX = INT32_MAX;
    fbuf.drawState.offsetY = INT32_MAX;
    // Wrapping would turn INT32_MAX + INT32_MAX into -2, and a 10 by 10 fill from there would
    // reach the screen's top left corner.
    LCD_fillRect(&fbuf, INT32_MAX, INT32_MAX, 10, 10, kColorBlack);
    LCD_setPixel(&fbuf, 1, 1, kColorBlack);
    LCD_drawLine(&fbuf, INT32_MAX, 0, 0, INT32_MAX, 1, kColorBlack, kLineCapStyleButt);
    fbuf.drawState.offsetX = INT32_MIN;
    fbuf.drawState.offsetY = INT32_MIN;
    LCD_fillTriangle(&fbuf, INT32_MIN, 0, 5, 5, 0, INT32_MIN, kColorBlack);
    // In the other direction INT32_MIN + INT32_MIN would wrap to 0, right at the corner of the
    // screen.
    int32_t pts[6] = {INT32_MIN, INT32_MIN, 0, 0, INT32_MIN, 0};
    LCD_fillPolygon(&fbuf, 3, pts, kColorBlack, kPolygonFillNonZero);
    // Shapes this far away must leave neither a row mark nor, as checked next, a changed byte.
    EXPECT_EQ(LCD_hasUpdatedRows(&fbuf), 0);
    for (size_t i = 0; i < kRowsBytes; ++i) ASSERT_EQ(rowsOf(fbuf.bitmap)[i], 0xFF) << i;
}

// The host outputs only the rows LCD_rowUpdated names, then swaps. Frame
// after frame, with drawing under offsets and clips and display changes
// between frames, its picture must stay what the screen shows.
TEST_F(LCDTest, ChangedRowsAloneKeepTheHostPictureCurrent)
{
    // Holds what the host has received so far. Rows not reported keep their old content, so a
    // missed mark stays visible as a stale row.
    std::vector<uint8_t> host(240 * 52, 0);
    auto present = [&] {
        int output = 0;
        for (int r = 0; r < 240; ++r)
            if (LCD_rowUpdated(&fbuf, r)) {
                LCD_renderRow(&fbuf, r, &host[static_cast<size_t>(r) * 52]);
                ++output;
            }
        // Swapping comes after the row queries because it ends the frame: the frame that draws
        // nothing expects no marks to remain from the one before.
        LCD_swapFrameBuffers();
        return output;
    };
    auto screenMatches = [&]() -> std::string {
        for (int r = 0; r < 240; ++r) {
            uint8_t row[52];
            LCD_renderRow(&fbuf, r, row);
            // Renders each row afresh, reported or not, and compares the 50 picture bytes, leaving
            // out the two spare ones.
            if (memcmp(row, &host[static_cast<size_t>(r) * 52], 50) != 0) return "screen row " + std::to_string(r);
        }
        return "";
    };
    qvtest::BitmapPtr sprite = qvtest::bitmapFromArt({"#.#.#.#.#.#", ".#.#. .#.#.", "###########"});
    struct Frame {
        const char* name;
        std::function<void()> draw;
    };
    // The order matters, because offset, clip, scale, mosaic and flip set in one frame stay in
    // force for those after it.
    const std::vector<Frame> frames = {
        {"clear", [] { LCD_clear(&fbuf, kColorWhite); }},
        {"offset and clip",
         [] {
             fbuf.drawState.offsetX = 5;
             fbuf.drawState.offsetY = 7;
             LCD_setDrawingClipRect(&fbuf, LCDRect{0, 300, 20, 90});
             LCD_fillRect(&fbuf, 10, 0, 50, 200, kColorBlack);
             LCD_drawLine(&fbuf, 0, 100, 300, 30, 4, kColorXOR, kLineCapStyleSquare);
         }},
        {"scale", [&] {
             // Display settings change how rows look without any drawing in them, so the reported
             // rows must go beyond the sprite's own.
             LCD_setDisplayScale(&fbuf, 1);
             LCD_drawBitmap(&fbuf, sprite.get(), 30, 40, kDrawModeCopy, kImageUnflipped, 0);
         }},
        {"nothing", [] {}},
        {"display offset and mosaic",
         [] {
             LCD_setDisplayOffset(&fbuf, 3, -4);
             LCD_setDisplayMosaic(&fbuf, 1, 1);
             LCD_setPixel(&fbuf, 2, 3, kColorBlack);
         }},
        {"flip", [] {
             qv_setDisplayFlipped(1, 1);
             LCD_fillEllipseInRect(&fbuf, 20, 20, 40, 30, 0.0f, 0.0f, kColorXOR);
         }},
        {"small change", [] { LCD_fillTriangle(&fbuf, 5, 5, 60, 9, 30, 40, kColorXOR); }},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.name);
        frame.draw();
        int output = present();
        EXPECT_EQ(screenMatches(), "");
        if (std::string(frame.name) == "nothing") {
            EXPECT_EQ(output, 0);
        }
        if (std::string(frame.name) == "small change") {
            EXPECT_GT(output, 0);
            // An upper bound is needed too: reporting the whole screen each time would keep the
            // picture right and still pass the comparison.
            EXPECT_LT(output, 240);
        }
    }
    qv_setDisplayFlipped(0, 0);
}

TEST_F(LCDTest, NullArgumentsAreReportedAndDrawNothing)
{
    qvtest::BitmapPtr dot = qvtest::filledBitmap(8, 1, '#');
    int32_t pts[6] = {0, 0, 5, 0, 0, 5};
    struct Case {
        const char* function;
        const char* argument;
        std::function<void()> call;
    };
    // Lambdas that use dot or pts capture them by reference, which holds because both outlive the
    // loop below.
    const std::vector<Case> cases = {
        {"LCD_clear", "frame", [] { LCD_clear(nullptr, kColorBlack); }},
        {"LCD_setPixel", "frame", [] { LCD_setPixel(nullptr, 0, 0, kColorBlack); }},
        {"LCD_fillRect", "frame", [] { LCD_fillRect(nullptr, 0, 0, 1, 1, kColorBlack); }},
        {"LCD_drawLine", "frame", [] { LCD_drawLine(nullptr, 0, 0, 1, 1, 1, kColorBlack, kLineCapStyleButt); }},
        {"LCD_fillEllipseInRect", "frame", [] { LCD_fillEllipseInRect(nullptr, 0, 0, 4, 4, 0, 0, kColorBlack); }},
        {"LCD_fillPolygon", "frame", [&] { LCD_fillPolygon(nullptr, 3, pts, kColorBlack, kPolygonFillNonZero); }},
        {"LCD_fillPolygon", "coords", [] { LCD_fillPolygon(&fbuf, 3, nullptr, kColorBlack, kPolygonFillNonZero); }},
        {"LCD_drawBitmap", "frame", [&] { LCD_drawBitmap(nullptr, dot.get(), 0, 0, kDrawModeCopy, kImageUnflipped, 0); }},
        {"LCD_drawBitmap", "bitmap", [] { LCD_drawBitmap(&fbuf, nullptr, 0, 0, kDrawModeCopy, kImageUnflipped, 0); }},
        {"LCD_drawBitmapTiled", "bitmap", [] { LCD_drawBitmapTiled(&fbuf, nullptr, LCDRect{0, 9, 0, 9}, kDrawModeCopy, kImageUnflipped); }},
        {"LCD_drawBitmapRotatedLeft", "bitmap", [] { LCD_drawBitmapRotatedLeft(&fbuf, nullptr, 0, 0, 0, kDrawModeCopy); }},
        {"LCD_drawBitmapRotatedRight", "frame", [&] { LCD_drawBitmapRotatedRight(nullptr, dot.get(), 0, 0, 0, kDrawModeCopy); }},
    };
    for (const Case& c : cases) {
        qvtest::clearNullChecks();
        c.call();
        // Exactly one report is expected, so a null must not be reported again further down.
        // Stopping here also protects the index 0 reads that follow.
        ASSERT_EQ(qvtest::nullChecks().size(), 1u) << c.function << " " << c.argument;
        // The name must be that of the LCD_ function called, not of a primitive beneath it.
        EXPECT_EQ(qvtest::nullChecks()[0].function, c.function);
        EXPECT_EQ(qvtest::nullChecks()[0].argument, c.argument);
    }
    // Nothing clears the marks between cases, so this single check at the end covers the whole
    // table.
    EXPECT_EQ(LCD_hasUpdatedRows(&fbuf), 0);
}

} // namespace
