// The raw image records of the system games' global datastore from
// arbitrary bytes: the reader either refuses the buffer or gives an image
// whose every row and mask byte lies inside it, which drawing then reads
// whole.
#include <cstdint>
#include <cstring>

#include "api/lua/system.h"
#include "base/mem.h"
#include "gfx/bitmap.h"
#include "platform_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvtest::resetPlatform();
    if (data == nullptr) return 0;
    // The reader gets the file in a game-heap block of exactly its size, as
    // readImageGlobal reads it.
    void* buffer = qv_malloc(size > 0 ? size : 1);
    if (buffer == nullptr) return 0;
    if (size > 0) memcpy(buffer, data, size);
    LCDBitmap* bitmap = tx_rawImageFromBuffer(buffer, size);
    if (bitmap != nullptr) {
        // Touch every pixel and mask value the record claims.
        volatile int sum = 0;
        for (int y = 0; y < bitmap->height; ++y)
            for (int x = 0; x < bitmap->width; ++x) sum += LCDBitmap_sample(bitmap, x, y);
        LCDBitmap* copy = LCDBitmap_copy(bitmap);
        freeLCDBitmap(copy);
    }
    qv_free(buffer);
    return 0;
}
