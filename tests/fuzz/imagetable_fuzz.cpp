// Image-table bodies and files from arbitrary bytes: the body check, then
// every accepted cell used as an image; and the reload of a table file into
// a table the game already has (plain and compressed files).
#include <cstdint>
#include <cstring>

#include "api/datafile.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "gfx/blit.h"
#include "gfx/bitmap.h"
#include "gfx/bitmaptable.h"
#include "memory_disk.h"
#include "platform_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvtest::resetPlatform();
    if (size < 1 || size > 1 << 20) return 0;
    uint8_t selector = data[0];
    qvxversion = (selector & 1) ? 10100 : 20000;
    size_t bodySize = size - 1;

    // As a body in memory (the loader gives its buffers 4 zeroed bytes).
    auto* body = static_cast<uint8_t*>(qv_calloc(1, bodySize + 4));
    if (bodySize > 0) memcpy(body, data + 1, bodySize);
    fuzzdisk::use(nullptr, 0);
    if (qv_validateLoadedData(body, int(bodySize), 3)) {
        auto* table = reinterpret_cast<LCDBitmapTable*>(body);
        LCDBitmap* target = emptyLCDBitmap(32, 32, 0);
        LCDRect clip = {0, 32, 0, 32};
        for (int i = 0; i < table->count && i < 64; ++i) {
            LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(table, i);
            if (target) LCDBitmap_drawBitmap(target, nullptr, cell, 0, 0, kDrawModeCopy, LCDFlip(i & 3), clip);
            LCDBitmap_sample(cell, cell->leftpad, cell->toppad);
        }
        freeLCDBitmap(target);
    }
    qv_free(body);

    // As a file reloaded into a game's table.
    fuzzdisk::use(data + 1, bodySize);
    LCDBitmapTable* table = (selector & 2) ? emptyLCDBitmapTable(4, 0, 16, 16, 1)
                                           : emptyLCDBitmapTableByCellSize(3, 0, 40);
    if (table) {
        int n = qv_loadImageTableIntoBuffer("/fuzz.qvt", table, table->count);
        for (int i = 0; i < n; ++i) {
            LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(table, i);
            LCDBitmap* copy = LCDBitmap_copy(cell);
            freeLCDBitmap(copy);
        }
        freeLCDBitmapTable(table);
    }
    qvxversion = 0;
    return 0;
}
