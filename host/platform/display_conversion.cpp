/*
 * Expands one-bit screen buffers into RGB and alpha planes owned by the caller and blends such
 * images, keeping no state between calls. An upright, unscaled picture without sideways shift goes
 * through a byte table; the others use a per-column lookup and a walk through the target in
 * rotated order. The last two functions let a caller skip blending an empty overlay whose clear
 * colour has alpha 0, by converting the screen with colours already darkened as the blend would.
 */
#include "display_conversion.h"

#include <string.h>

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
    // The loops below write all 96000 pixels without bounds checks, so a target of another size or
    // shape is left untouched.
    if (w != (sideways ? kRows : kColumns) || h != (sideways ? kColumns : kRows)) return;

    // Indexed by the bit's value: 0 gives the clear colour, 1 the set colour.
    const uint8_t colours[2][4] = {
        {uint8_t(clearColour), uint8_t(clearColour >> 8), uint8_t(clearColour >> 16), uint8_t(clearColour >> 24)},
        {uint8_t(setColour), uint8_t(setColour >> 8), uint8_t(setColour >> 16), uint8_t(setColour >> 24)},
    };

    // Upright and unscaled (the screen itself, and overlays of games that
    // do not scale or shift sideways): eight pixels at a time from a table
    // of every source byte's pixels.
    if (rotation == 0 && scaleShift == 0 && offsetX == 0) {
        uint8_t rgbOf[256][24];
        uint8_t alphaOf[256][8];
        for (int v = 0; v < 256; ++v)
            for (int bit = 0; bit < 8; ++bit) {
                // Bit 7 comes first: byte 0x80 gives one set pixel followed by seven clear ones.
                const uint8_t* c = colours[(v >> (7 - bit)) & 1];
                memcpy(&rgbOf[v][bit * 3], c, 3);
                alphaOf[v][bit] = c[3];
            }
        for (int y = 0; y < kRows; ++y) {
            // A positive offset moves the picture down: with offsetY 10, rows 0 to 9 are filled
            // with the clear colour and row 10 shows source row 0.
            const int sr = y - offsetY;
            uint8_t* out = target.rgb + long(y) * w * 3;
            uint8_t* outAlpha = target.alpha != nullptr ? target.alpha + long(y) * w : nullptr;
            if (sr < 0 || sr >= kRows) {
                for (int x = 0; x < kColumns; ++x) memcpy(out + x * 3, colours[0], 3);
                if (outAlpha != nullptr) memset(outAlpha, colours[0][3], kColumns);
                continue;
            }
            const uint8_t* row = buffer + long(sr) * rowBytes;
            for (int b = 0; b < kColumns / 8; ++b) {
                memcpy(out + b * 24, rgbOf[row[b]], 24);
                if (outAlpha != nullptr) memcpy(outAlpha + b * 8, alphaOf[row[b]], 8);
            }
        }
        return;
    }

    // Where each device column's bit lives in a source row: -1 outside.
    int byteOf[kColumns];
    uint8_t maskOf[kColumns];
    for (int x = 0; x < kColumns; ++x) {
        // The shift rounds down, so -1 at scaleShift 1 stays -1 and counts as outside, where a
        // division would give column 0. At offset 0, columns 6 and 7 both read source column 3,
        // mask 0x10.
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
        // Device row 0 runs down the target's right edge: from index 239 in steps of 240 to 95999.
        case 1: p = long(w) - 1 - y; break;
        case 2: p = long(w) * h - 1 - long(y) * w; break;
        // Device row 0 starts at the bottom left corner and runs up the left edge.
        case 3: p = long(h - 1) * w + y; break;
        default: p = long(y) * w; break;
        }
        const int sr = (y - offsetY) >> scaleShift;
        const uint8_t* row = (sr >= 0 && sr < kRows) ? buffer + long(sr) * rowBytes : nullptr;
        for (int x = 0; x < kColumns; ++x, p += step) {
            const int b = byteOf[x];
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
    // The two images must not overlap, since __restrict lets the compiler assume they don't.
    uint8_t* __restrict d = destination.rgb;
    const uint8_t* __restrict s = source.rgb;
    const uint8_t* __restrict a = source.alpha;
    // Sixteen pixels at a time: their alpha spread over the 48 channel
    // bytes, then one plain loop over those bytes that the compiler turns
    // into vector code. The arithmetic is exactly the per-channel one.
    long i = 0;
    for (; i + 16 <= count; i += 16) {
        uint8_t spread[48];
        for (int p = 0; p < 16; ++p) spread[p * 3] = spread[p * 3 + 1] = spread[p * 3 + 2] = a[i + p];
        uint8_t* __restrict dd = d + i * 3;
        const uint8_t* __restrict ss = s + i * 3;
        for (int k = 0; k < 48; ++k) {
            const uint16_t al = spread[k];
            const uint16_t keep = uint16_t(255 - al);
            // Each product is at most 255 × 255 = 65025 and fits 16 bits. Alpha 255 over a source
            // of 255 gives 254, not 255.
            dd[k] = uint8_t(uint16_t(uint16_t(dd[k] * keep) >> 8) + uint16_t(uint16_t(ss[k] * al) >> 8));
        }
    }
    // The remainder after the blocks of sixteen; a 400 × 240 image leaves none.
    for (; i < count; ++i) {
        const unsigned al = a[i];
        for (int c = 0; c < 3; ++c) {
            const long k = i * 3 + c;
            d[k] = uint8_t((d[k] * (255 - al)) / 256 + (s[k] * al) / 256);
        }
    }
}

bool oneBitBufferIsClear(const uint8_t* buffer, int rowBytes)
{
    if (buffer == nullptr) return false;
    for (int y = 0; y < kRows; ++y) {
        const uint8_t* row = buffer + long(y) * rowBytes;
        uint8_t any = 0;
        // Only the 50 bytes that hold pixels count; further bytes of a longer row are ignored.
        for (int b = 0; b < kColumns / 8; ++b) any |= row[b];
        if (any != 0) return false;
    }
    return true;
}

uint32_t colourUnderClearOverlay(uint32_t colour)
{
    uint32_t out = colour & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (colour >> shift) & 0xffu;
        // Must round as alphaBlendPixels does at alpha 0: 255 becomes 254, 1 becomes 0, and 0
        // stays 0.
        out |= ((c * 255u) >> 8) << shift;
    }
    return out;
}

}  // namespace qvhost
