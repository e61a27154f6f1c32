// Image bodies from arbitrary bytes. A body the check accepts is then used
// as the runtime uses a loaded image: sampled, drawn, copied, expanded and
// written back as a GIF and as a compiled image, so a check that lets a bad
// header through shows up as a read outside the buffer.
#include <cstdint>
#include <cstring>

#include "api/datafile.h"
#include "base/mem.h"
#include "gfx/blit.h"
#include "gfx/bitmap.h"
#include "memory_disk.h"
#include "platform_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvtest::resetPlatform();
    fuzzdisk::use(nullptr, 0);
    if (size < 1 || size > 1 << 20) return 0;
    uint8_t selector = data[0];
    size_t bodySize = size - 1;
    // Exactly the body, as the loader's buffer holds it.
    auto* body = static_cast<uint8_t*>(qv_malloc(bodySize < 32 ? 32 : bodySize));
    if (bodySize > 0) memcpy(body, data + 1, bodySize);
    if (bodySize < 32) memset(body + bodySize, 0, 32 - bodySize);
    if (qv_validateLoadedData(body, int(bodySize), 2)) {
        auto* image = reinterpret_cast<LCDBitmap*>(body);
        int fw = LCDBitmap_fullWidth(image), fh = LCDBitmap_fullHeight(image);
        for (int y = -1; y <= fh && y < 64; ++y)
            for (int x = -1; x <= fw && x < 64; ++x) LCDBitmap_sample(image, x, y);

        LCDBitmap* target = emptyLCDBitmap(64, 48, 1);
        if (target) {
            LCDRect clip = {0, 64, 0, 48};
            LCDBitmap_drawBitmap(target, nullptr, image, -8 + (selector & 15), -4, LCDDrawMode(selector & 7),
                                 LCDFlip((selector >> 3) & 3), clip);
            freeLCDBitmap(target);
        }
        if (fw <= 2048 && fh <= 2048) {
            LCDBitmap* copy = LCDBitmap_copy(image);
            if (copy) {
                LCDBitmap_removePadding(copy);
                freeLCDBitmap(copy);
            }
        }
        if (size_t(image->width) * image->height <= 1 << 18) {
            tx_writeImageToFile(image, "/out.gif", 1);
            tx_writeImageToFile(image, "/out.qvi", 1);
        }
    }
    qv_free(body);
    return 0;
}
