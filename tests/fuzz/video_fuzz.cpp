// Video files from arbitrary bytes: open, then render frames in an order
// the first byte picks (forward, backward, jumps), into the player's own
// context or a caller's wider one.
#include <cstdint>
#include <cstring>

#include "base/filesys.h"
#include "base/mem.h"
#include "gfx/bitmap.h"
#include "gfx/video.h"
#include "memory_disk.h"
#include "platform_double.h"

// Opens the bytes after the first as a video and renders at most 50 frames, some deliberately out
// of range. Bit 0 of the selector asks for a caller's context, bits 1 to 3 give the frame order.
// Pixel limits bound the cost of huge headers, and the caller's bitmap is freed only after the
// player using it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvtest::resetPlatform();
    if (size < 1) return 0;
    uint8_t selector = data[0];
    fuzzdisk::use(data + 1, size - 1);
    SDFileHandle* f = sd_open("/fuzz.qvv", kSDOpenRead | kSDOpenRaw);
    LCDVideoPlayer* player = newLCDVideoPlayer(f);
    if (player == nullptr) {
        sd_close(f);
        return 0;
    }
    LCDBitmap* mine = nullptr;
    if ((selector & 1) && size_t(player->width) * player->height <= 1 << 20) {
        mine = newLCDBitmap(nullptr, nullptr, player->width, player->height, (player->width + 7) / 8 + 3);
        if (mine) LCDVideoPlayer_setContext(player, mine);
    }
    if (size_t(player->width) * player->height <= 1 << 22) {
        int n = player->frameCount < 48 ? player->frameCount : 48;
        int step = (selector >> 1) & 7;
        // Two extra rounds overrun the ends: with n = 5, forward reaches 6 and backward reaches
        // -2.
        for (int i = 0; i < n + 2; ++i) {
            int frame;
            switch (step & 3) {
            case 0: frame = i; break;
            case 1: frame = n - 1 - i; break;
            // Dividing by n + 1 avoids zero for an empty video and lets n itself come up.
            case 2: frame = (i * 7 + step) % (n + 1); break;
            default: frame = (i & 1) ? i / 2 : n - 1 - i / 2; break;
            }
            LCDVideoPlayer_renderFrame(player, frame);
        }
    }
    LCDVideoPlayer_deinit(player);
    qv_free(player);
    freeLCDBitmap(mine);
    return 0;
}
