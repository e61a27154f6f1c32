#include "gfx/vcr.h"

#include <math.h>

#include "base/mem.h"
#include "platform/platform.h"

extern "C" {
uint16_t lfsrval = 0xB1AD;
}

namespace {

// One step: bits 0, 2, 3 and 5 make the new bit 15.
inline uint16_t step(uint16_t s)
{
    unsigned bit = (s ^ (s >> 2) ^ (s >> 3) ^ (s >> 5)) & 1u;
    return static_cast<uint16_t>((s >> 1) | (bit << 15));
}

inline void setWhite(uint8_t* row, int x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }

}  // namespace

extern "C" LCDBitmap* LCDBitmap_vcrPauseFilter(const LCDBitmap* bitmap)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_vcrPauseFilter", "bitmap");
        return nullptr;
    }
    const int width = bitmap->width, height = bitmap->height;
    const int srcRowbytes = bitmap->rowbytes;
    // A record whose row bytes cannot hold its width (possible for a view over
    // caller rows) gets rows wide enough for the pixels written here.
    const int rowbytes = srcRowbytes >= (width + 7) / 8 && srcRowbytes > 0 ? srcRowbytes : (width + 7) / 8;
    const int withMask = (bitmap->flags & kBitmapHasMask) != 0;
    auto* out = static_cast<LCDBitmap*>(qv_malloc(LCDBitmap_allocSize(rowbytes, height, withMask)));
    if (out == nullptr) return nullptr;
    LCDBitmap_init(out, nullptr, nullptr, width, height, rowbytes, withMask);
    out->leftpad = bitmap->leftpad;
    out->rightpad = bitmap->rightpad;
    out->toppad = bitmap->toppad;
    out->bottompad = bitmap->bottompad;

    const uint8_t* src = LCDBitmap_rows(bitmap);
    const int64_t srcBytes = int64_t{srcRowbytes} * height;
    uint8_t* dst = LCDBitmap_rows(out);

    uint16_t b = step(lfsrval);
    lfsrval = b;
    float x = static_cast<float>(b % 14);
    for (int i = 0; i < height; ++i) {
        uint16_t c = step(b);
        const uint16_t first = c;
        unsigned f = first;
        const unsigned e = c % 10u;
        uint8_t* row = dst + static_cast<size_t>(i) * rowbytes;
        if ((i >= 231 && e > 2) || (i >= 221 && e > 6) || (i >= 211 && e == 9)) {
            // Heavy noise.
            for (int j = 0; j < width; ++j) {
                c = step(c);
                if (c % 10u < 2) setWhite(row, j);
            }
        } else if (c % 60u != 16) {
            // The source row shifted by the wander position, with speckles.
            // The rows are read as one bit string, so a row shifted past its
            // end reads the start of the next; bytes outside the rows read black.
            const int g = static_cast<int>(floorf(x));
            for (int j = 0; j < width; ++j) {
                c = step(c);
                const unsigned k = c % 177u;
                f = k;
                int white = k == 65;
                if (!white && k >= 2) {
                    const int64_t bitIndex = int64_t{g} + j;
                    const int64_t byteIndex = int64_t{srcRowbytes} * i + bitIndex / 8;
                    if (byteIndex >= 0 && byteIndex < srcBytes)
                        white = (src[byteIndex] >> (7 - (bitIndex & 7))) & 1;
                }
                if (white) setWhite(row, j);
            }
        } else {
            // Streak row.
            for (int j = 0; j < width; ++j) {
                if ((c & 0x0E) != 4) setWhite(row, j);
                c = step(c);
            }
        }
        x += static_cast<float>(f % 4u) - 1.64f;
        b = c;
    }
    lfsrval = b;

    if (withMask) {
        const uint8_t* srcMask = LCDBitmap_maskRows(bitmap);
        uint8_t* dstMask = LCDBitmap_maskRows(out);
        const size_t n = static_cast<size_t>(srcRowbytes < rowbytes ? srcRowbytes : rowbytes);
        for (int i = 0; i < height; ++i)
            memcpy(dstMask + static_cast<size_t>(i) * rowbytes, srcMask + static_cast<size_t>(i) * srcRowbytes, n);
    }
    return out;
}
