// One display-list redraw: 200 masked 16x16 sprites over a full-screen tile
// map of opaque 16x16 tiles, 20 of the sprites moving 2 px per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "base/mem.h"
#include "gfx/bitmap.h"
#include "gfx/bitmaptable.h"
#include "gfx/displaylist.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "gfx/sprite.h"
#include "gfx/tilemap.h"
#include "platform_double.h"

namespace {

// Times the redraw of a display list in which one sprite in ten moves. The initialiser resets the
// platform double during static initialisation, before the benchmark calls into the graphics code.
// The benchmark fills the display list of the global fbuf and draws once untimed, then each
// iteration moves sprites, draws and clears the update range. Teardown must leave fbuf without a
// pointer to the deleted list.
const int kPlatformReady = (qvtest::resetPlatform(), 1);

// A 16x16 bitmap: a checker tile (no mask), or a masked disc for sprites.
LCDBitmap* makeTile(bool masked)
{
    LCDBitmap* b = newLCDBitmap(nullptr, nullptr, 16, 16, 4);
    uint8_t* rows = LCDBitmap_rows(b);
    for (int y = 0; y < 16; ++y) {
        // Rows are 4 bytes apart, though 16 pixels fill just the first 2. Bit 1 of y swaps 0x33
        // and 0xCC every two rows, which gives 2x2 squares.
        rows[y * 4] = (y & 2) ? 0xCC : 0x33;
        rows[y * 4 + 1] = (y & 2) ? 0xCC : 0x33;
    }
    if (masked) {
        LCDBitmap* mask = newLCDBitmap(nullptr, nullptr, 16, 16, 4);
        uint8_t* m = LCDBitmap_rows(mask);
        // The disc is centred on (8, 8): 7 pixels away gives 49 < 56 and is in, 8 gives 64 and is
        // out, so row 0 and column 0 stay clear.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if ((x - 8) * (x - 8) + (y - 8) * (y - 8) < 56) m[y * 4 + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        LCDBitmap_setMaskImage(b, mask);
        freeLCDBitmap(mask);
    }
    return b;
}

void BM_RedrawTwentyMovingOfTwoHundred(benchmark::State& state)
{
    LCD_init();
    LCD_resetDrawState(&fbuf);
    LCDDisplayList* list = LCD_getDisplayList(&fbuf);

    LCDBitmap* tile = makeTile(false);
    LCDBitmapTable* table = emptyLCDBitmapTable(1, 1, 16, 16, 0);
    LCDBitmapTable_setBitmapAtIndex(table, 0, tile);
    LCDTileMap map;
    memset(&map, 0, sizeof map);
    LCDTileMap_setTileTable(&map, table);
    // 25 x 15 tiles of 16 pixels cover 400 x 240, and each entry is index 0, the checker.
    std::vector<uint16_t> zeros(25 * 15, 0);
    LCDTileMap_setTiles(&map, zeros.data(), static_cast<int>(zeros.size()), 25);

    std::deque<LCDSprite> sprites(201);
    LCDSprite& back = sprites[0];
    LCDSprite_init(&back);
    LCDSprite_setCenter(&back, 0, 0);
    LCDSprite_setSize(&back, 400, 240);
    LCDSprite_setTilemap(&back, &map);
    LCDSprite_setVisible(&back, 1);
    LCDDisplayList_setSpriteZIndex(list, &back, -100);
    LCDDisplayList_addSprite(list, &back);

    LCDBitmap* disc = makeTile(true);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> px(0.0f, 384.0f), py(0.0f, 224.0f);
    for (int i = 1; i <= 200; ++i) {
        LCDSprite* s = &sprites[i];
        LCDSprite_init(s);
        LCDSprite_setBitmap(s, disc);
        LCDSprite_setPosition(s, px(rng), py(rng));
        LCDSprite_setVisible(s, 1);
        LCDDisplayList_setSpriteZIndex(list, s, i);
        LCDDisplayList_addSprite(list, s);
    }
    LCDDisplayList_draw(list, &fbuf);
    // Indexed 1 to 20 like the loop below, so entry 0 goes unused.
    std::vector<float> dx(21, 2.0f);
    for (auto _ : state) {
        for (int i = 1; i <= 20; ++i) {
            LCDSprite* s = &sprites[i * 10];
            float x = s->x + dx[i];
            // The step turns before the move: at x = 391 with step 2, 393 is past 392, so the
            // sprite goes to 389.
            if (x < 8 || x > 392) dx[i] = -dx[i];
            LCDSprite_setPosition(s, s->x + dx[i], s->y);
        }
        LCDDisplayList_draw(list, &fbuf);
        LCD_clearUpdateRange(&fbuf);
        benchmark::ClobberMemory();
    }
    deleteLCDDisplayList(list);
    fbuf.displayList = nullptr;
    LCDTileMap_deinit(&map);
    freeLCDBitmapTable(table);
    freeLCDBitmap(tile);
    freeLCDBitmap(disc);
}
BENCHMARK(BM_RedrawTwentyMovingOfTwoHundred)->Unit(benchmark::kMicrosecond);

} // namespace
