/*
 * Expands a one-bit 400 by 240 frame into RGB pixels, with rotation, power-of-two magnification
 * and an offset, and blends one image over another. The conversion first tabulates where each
 * column's bit lies, then walks the frame in device order and writes to the rotated destination.
 * Both functions work on the caller's buffers and leave the target untouched when a needed buffer
 * is null or the sizes do not fit.
 */
#include "display_conversion.h"

namespace qvhost {

namespace {

constexpr int kColumns = 400;
constexpr int kRows = 240;

}  // namespace

void convertOneBitBuffer(const PixelTarget& target, const uint8_t* buffer, int rotation, uint32_t setColour,
                         uint32_t clearColour, int scaleShift, int offsetX, int offsetY, int rowBytes)
{
    if (buffer == nullptr || target.rgb == nullptr) return;
    const int w = target.width, h = target.height;
    const bool sideways = (rotation & 1) != 0;
    // Odd rotations swap the sides, so the target must then be 240 wide and 400 high.
    if (w != (sideways ? kRows : kColumns) || h != (sideways ? kColumns : kRows)) return;

    // Indexed by the bit, lowest byte first: 0xFF112233 gives 0x33, 0x22, 0x11 and alpha 0xFF.
    const uint8_t colours[2][4] = {
        {uint8_t(clearColour), uint8_t(clearColour >> 8), uint8_t(clearColour >> 16), uint8_t(clearColour >> 24)},
        {uint8_t(setColour), uint8_t(setColour >> 8), uint8_t(setColour >> 16), uint8_t(setColour >> 24)},
    };

    // Where each device column's bit lives in a source row: -1 outside.
    int byteOf[kColumns];
    uint8_t maskOf[kColumns];
    for (int x = 0; x < kColumns; ++x) {
        // With offset 4 and shift 1, column 21 reads source column 8: byte 1, mask 0x80. Column 3
        // gives -1, which is outside.
        const int sc = (x - offsetX) >> scaleShift;
        if (sc >= 0 && sc < kColumns) {
            byteOf[x] = sc / 8;
            maskOf[x] = uint8_t(0x80 >> (sc % 8));
        } else {
            byteOf[x] = -1;
            maskOf[x] = 0;
        }
    }

    // Destination index of device pixel (x, y) = base(y) + x × step.
    long step;
    switch (rotation) {
    case 1: step = w; break;
    case 2: step = -1; break;
    case 3: step = -long(w); break;
    default: step = 1; break;
    }

    uint8_t* const rgb = target.rgb;
    uint8_t* const alpha = target.alpha;
    for (int y = 0; y < kRows; ++y) {
        long p;
        switch (rotation) {
        // In rotation 1 pixel (0, 0) lands at index 239, the top right, and each step in x moves
        // down one row of 240.
        case 1: p = long(w) - 1 - y; break;
        case 2: p = long(w) * h - 1 - long(y) * w; break;
        case 3: p = long(h - 1) * w + y; break;
        default: p = long(y) * w; break;
        }
        const int sr = (y - offsetY) >> scaleShift;
        const uint8_t* row = (sr >= 0 && sr < kRows) ? buffer + long(sr) * rowBytes : nullptr;
        for (int x = 0; x < kColumns; ++x, p += step) {
            const int b = byteOf[x];
            // Pixels outside the source take the clear colour.
            const int set = (row != nullptr && b >= 0 && (row[b] & maskOf[x]) != 0) ? 1 : 0;
            const uint8_t* c = colours[set];
            uint8_t* out = rgb + p * 3;
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
            if (alpha != nullptr) alpha[p] = c[3];
        }
    }
}

void alphaBlendPixels(const PixelTarget& destination, const PixelTarget& source)
{
    if (destination.rgb == nullptr || source.rgb == nullptr || source.alpha == nullptr) return;
    if (source.width != destination.width || source.height != destination.height) return;
    const long count = long(destination.width) * destination.height;
    // The buffers must not overlap.
    uint8_t* __restrict d = destination.rgb;
    const uint8_t* __restrict s = source.rgb;
    const uint8_t* __restrict a = source.alpha;
    // Plain integer loop over independent pixels: the compiler turns it
    // into vector code; the arithmetic is exactly the scalar one.
    for (long i = 0; i < count; ++i) {
        const unsigned al = a[i];
        const unsigned keep = 255 - al;
        for (int c = 0; c < 3; ++c) {
            const long k = i * 3 + c;
            // Each product is divided by 256 and truncated separately, so 255 over 255 gives 254
            // at alpha 255.
            d[k] = uint8_t((d[k] * keep) / 256 + (s[k] * al) / 256);
        }
    }
}

}  // namespace qvhost
