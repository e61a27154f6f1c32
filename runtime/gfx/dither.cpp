/*
 * Turns 8-bit grey rows into the one-bit rows of a bitmap, and of its mask when it has one.
 * Ordered dithers compare each pixel with a threshold that depends on its position; diffusion
 * dithers compare with a fixed middle value and add the error to pixels still to come, which
 * changes the caller's grey buffer. Both write their bits through writeRow. LCDMakeDitherPattern
 * uses the ordered thresholds to build an 8x8 tile for one flat grey level.
 */
#include "gfx/dither.h"

#include <math.h>

namespace {

// Thresholds are compared with the grey value directly: grey 128 exceeds 48 and 112 but not 176 or
// 240, so half of the lines come out as 1.
const uint8_t kLine[4] = {48, 112, 176, 240};
const uint8_t kScreen[2][2] = {{31, 159}, {95, 223}};
const uint8_t kBayer2[2][2] = {{50, 204}, {152, 102}};
const uint8_t kBayer4[4][4] = {
    {14, 135, 44, 165}, {196, 74, 225, 105}, {60, 180, 30, 149}, {239, 120, 210, 90}};
const uint8_t kBayer8[8][8] = {
    {2, 129, 33, 161, 9, 137, 41, 169},     {193, 65, 225, 97, 201, 73, 233, 105},
    {49, 177, 17, 145, 57, 185, 25, 153},   {241, 113, 209, 81, 249, 121, 217, 89},
    {13, 141, 45, 173, 5, 133, 37, 165},    {205, 77, 237, 109, 197, 69, 229, 101},
    {61, 189, 29, 157, 53, 181, 21, 149},   {253, 125, 221, 93, 245, 117, 213, 85},
};

// Non-negative remainder, for phases of any sign.
inline int floorMod(int64_t a, int n)
{
    // The % operator keeps the sign of a, so -1 % 4 is -1 and needs n added to become index 3.
    int r = static_cast<int>(a % n);
    return r < 0 ? r + n : r;
}

// The thresholds of one output row for columns 0..7 (every matrix period
// divides 8), and whether a grey equal to the threshold counts as 1.
struct ThresholdRow {
    int t[8];
    // Set for the 8x8 matrix and the single threshold; the other tables need a grey strictly above
    // the threshold.
    bool atOrAbove;
};

// param is the threshold for kDitherTypeNone, the x phase otherwise.
ThresholdRow thresholdRow(int type, int y, int param, int yPhase)
{
    ThresholdRow r;
    r.atOrAbove = false;
    const int xPhase = param;
    for (int x = 0; x < 8; ++x) {
        int t;
        switch (type) {
        case kDitherTypeDiagonalLine:
            // Columns and rows with the same x + y share a threshold, which makes the diagonal. In
            // all the patterns the sums are 64-bit, so phases near the int limits cannot overflow.
            t = kLine[floorMod(int64_t{x} + y + floorMod(xPhase, 4) + floorMod(yPhase, 4), 4)];
            break;
        case kDitherTypeVerticalLine: t = kLine[floorMod(int64_t{x} + xPhase, 4)]; break;
        case kDitherTypeHorizontalLine: t = kLine[floorMod(int64_t{y} + yPhase, 4)]; break;
        case kDitherTypeScreen: t = kScreen[floorMod(int64_t{y} + yPhase, 2)][floorMod(int64_t{x} + xPhase, 2)]; break;
        case kDitherTypeBayer2x2: t = kBayer2[floorMod(int64_t{y} + yPhase, 2)][floorMod(int64_t{x} + xPhase, 2)]; break;
        case kDitherTypeBayer4x4: t = kBayer4[floorMod(int64_t{y} + yPhase, 4)][floorMod(int64_t{x} + xPhase, 4)]; break;
        case kDitherTypeBayer8x8:
            t = kBayer8[floorMod(int64_t{y} + yPhase, 8)][floorMod(int64_t{x} + xPhase, 8)];
            r.atOrAbove = true;
            break;
        default:  // a single threshold
            // Zero selects the middle, 128, so a threshold of 0 cannot be asked for; 1 is the
            // lowest usable value.
            t = param == 0 ? 128 : param;
            r.atOrAbove = true;
            break;
        }
        r.t[x] = t;
    }
    return r;
}

inline bool passes(const ThresholdRow& r, int x, int g)
{
    // The eight stored columns repeat across the row, so column 9 uses entry 1.
    int t = r.t[x & 7];
    return r.atOrAbove ? g >= t : g > t;
}

inline const uint8_t* greyRow(const uint8_t* grey, int stride, int row)
{
    // A stride below 1 means the buffer is one grey byte shared by every pixel, so no row offset
    // applies.
    return stride < 1 ? grey : grey + static_cast<ptrdiff_t>(row) * stride;
}

// Writes one output row; bit(x) gives pixel x.
template <typename Bit>
void writeRow(uint8_t* out, int width, int rowbytes, Bit bit)
{
    if (width == 0) {
        // A bitmap without width still gets its first byte cleared if the row has one.
        if (rowbytes > 0) out[0] = 0;
        return;
    }
    // Only the bytes holding pixels are written, not the rest of rowbytes. The leftmost pixel is
    // the highest bit: a width of 10 writes two bytes, the second with two pixels and six zero
    // bits. bit(x) runs once per pixel from left to right, which diffusionDither depends on.
    const int bytes = (width + 7) / 8;
    for (int i = 0; i < bytes; ++i) {
        unsigned v = 0;
        const int x0 = 8 * i;
        for (int k = 0; k < 8; ++k) {
            v <<= 1;
            if (x0 + k < width && bit(x0 + k)) v |= 1;
        }
        out[i] = static_cast<uint8_t>(v);
    }
}

LCDBitmap* orderedDither(LCDBitmap* bitmap, const uint8_t* grey, int stride, int alphaStart, int type, int param,
                         int yPhase)
{
    if (bitmap == nullptr || grey == nullptr) return bitmap;
    const int width = bitmap->width, height = bitmap->height, rowbytes = bitmap->rowbytes;
    uint8_t* rows = LCDBitmap_rows(bitmap);
    uint8_t* mask = LCDBitmap_maskRows(bitmap);
    // The first pass fills the image; the second, run only with a mask, fills the mask from the
    // grey rows that start at alphaStart.
    for (int block = 0; block < (mask ? 2 : 1); ++block) {
        uint8_t* dst = block ? mask : rows;
        const int first = block ? alphaStart : 0;
        for (int y = 0; y < height; ++y) {
            // Pattern rows count from 0 in both passes, so image and mask use the same thresholds
            // at the same pixel.
            const ThresholdRow tr = thresholdRow(type, y, param, yPhase);
            const uint8_t* g = greyRow(grey, stride, first + y);
            uint8_t* out = dst + static_cast<size_t>(y) * rowbytes;
            if (stride < 1)
                writeRow(out, width, rowbytes, [&](int x) { return passes(tr, x, g[0]); });
            else
                writeRow(out, width, rowbytes, [&](int x) { return passes(tr, x, g[x]); });
        }
    }
    return bitmap;
}

struct Tap {
    // dx and dy are relative to the current pixel. They must point to the right on the same row or
    // to a later row, because earlier pixels have already been written.
    int dx, dy, weight;
};

struct Kernel {
    // It equals the divisor in all three kernels, and a smaller error would divide to zero anyway.
    int minError;  // errors of smaller magnitude are not passed on
    int divisor;
    int taps;
    Tap tap[7];
};

// The weights add up to the divisor here and in kBurkes, while those of kAtkinson add up to 6 of
// 8, so a quarter of the error is dropped on purpose of the weights alone.
const Kernel kFloydSteinberg = {16, 16, 4, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}};
const Kernel kBurkes = {16, 16, 7, {{1, 0, 4}, {2, 0, 2}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 4}, {1, 1, 2}, {2, 1, 1}}};
const Kernel kAtkinson = {8, 8, 6, {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}};

LCDBitmap* diffusionDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, const Kernel& k)
{
    if (bitmap == nullptr || grey == nullptr) return bitmap;
    const int width = bitmap->width, height = bitmap->height, rowbytes = bitmap->rowbytes;
    uint8_t* rows = LCDBitmap_rows(bitmap);
    uint8_t* mask = LCDBitmap_maskRows(bitmap);
    for (int block = 0; block < (mask ? 2 : 1); ++block) {
        uint8_t* dst = block ? mask : rows;
        const int first = block ? alphaStart : 0;
        for (int y = 0; y < height; ++y) {
            uint8_t* out = dst + static_cast<size_t>(y) * rowbytes;
            if (stride < 1) {
                // One shared value has no neighbours to take an error: each
                // pixel is the value's threshold, and the caller's byte stays.
                const bool white = grey[0] >= 128;
                writeRow(out, width, rowbytes, [&](int) { return white; });
                continue;
            }
            uint8_t* g = grey + static_cast<ptrdiff_t>(first + y) * stride;
            writeRow(out, width, rowbytes, [&](int x) {
                // Read at the moment the pixel is decided, so it includes the errors added by
                // pixels before it.
                const int v = g[x];
                const bool white = v >= 128;
                // Errors are measured from 191 for white and 64 for black, not from 255 and 0,
                // which keeps them between -64 and 64. With Floyd-Steinberg, grey 100 becomes
                // black with error 36; 36 / 16 is 2, so the right neighbour gains 14.
                const int e = white ? v - 191 : v - 64;
                if (e >= k.minError || e <= -k.minError) {
                    const int u = e / k.divisor;
                    for (int i = 0; i < k.taps; ++i) {
                        const Tap& t = k.tap[i];
                        const int nx = x + t.dx, ny = y + t.dy;
                        // Taps outside the block are dropped. The height test keeps errors from
                        // the image's last rows out of the grey rows that follow, such as those
                        // for the mask.
                        if (nx < 0 || nx >= width || ny >= height) continue;
                        uint8_t& n = g[static_cast<ptrdiff_t>(t.dy) * stride + nx];
                        n = static_cast<uint8_t>(n + u * t.weight);
                    }
                }
                return white;
            });
        }
    }
    return bitmap;
}

}  // namespace

extern "C" {

LCDBitmap* LCDImageWithNoDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int threshold)
{
    return orderedDither(bitmap, grey, stride, alphaStart, kDitherTypeNone, threshold, 0);
}

LCDBitmap* LCDImageWithLineDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int type,
                                  int xPhase, int yPhase)
{
    // Any other type falls back to diagonal lines instead of failing.
    if (type != kDitherTypeDiagonalLine && type != kDitherTypeVerticalLine && type != kDitherTypeHorizontalLine)
        type = kDitherTypeDiagonalLine;
    return orderedDither(bitmap, grey, stride, alphaStart, type, xPhase, yPhase);
}

LCDBitmap* LCDImageWithScreenDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int xPhase,
                                    int yPhase)
{
    return orderedDither(bitmap, grey, stride, alphaStart, kDitherTypeScreen, xPhase, yPhase);
}

LCDBitmap* LCDImageWithBayer2x2Dither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int xPhase,
                                      int yPhase)
{
    return orderedDither(bitmap, grey, stride, alphaStart, kDitherTypeBayer2x2, xPhase, yPhase);
}

LCDBitmap* LCDImageWithBayer4x4Dither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int xPhase,
                                      int yPhase)
{
    return orderedDither(bitmap, grey, stride, alphaStart, kDitherTypeBayer4x4, xPhase, yPhase);
}

LCDBitmap* LCDImageWithBayer8x8Dither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart, int xPhase,
                                      int yPhase)
{
    return orderedDither(bitmap, grey, stride, alphaStart, kDitherTypeBayer8x8, xPhase, yPhase);
}

LCDBitmap* LCDImageWithFloydSteinbergDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart)
{
    // With a stride of 1 or more the grey buffer is used as working space, so its contents cannot
    // be dithered again with the same result.
    return diffusionDither(bitmap, grey, stride, alphaStart, kFloydSteinberg);
}

LCDBitmap* LCDImageWithBurkesDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart)
{
    return diffusionDither(bitmap, grey, stride, alphaStart, kBurkes);
}

LCDBitmap* LCDImageWithAtkinsonDither(LCDBitmap* bitmap, uint8_t* grey, int stride, int alphaStart)
{
    return diffusionDither(bitmap, grey, stride, alphaStart, kAtkinson);
}

int LCDMakeDitherPattern(uint8_t* out, int type, int xPhase, int yPhase, float level)
{
    if (type < 0 || type > kDitherTypeBayer8x8 || out == nullptr) return 0;
    int g;
    if (level < 0.0f)
        g = 0;
    else if (level > 1.0f)
        g = 255;
    else if (level >= 0.0f)
        g = static_cast<int>(roundf(level * 255.0f));
    else
        g = 0;  // not a number: black
    for (int y = 0; y < 8; ++y) {
        // For kDitherTypeNone xPhase is taken as the threshold, as thresholdRow gives that
        // argument two meanings.
        const ThresholdRow tr = thresholdRow(type, y, xPhase, yPhase);
        unsigned v = 0;
        for (int x = 0; x < 8; ++x) v = (v << 1) | (passes(tr, x, g) ? 1u : 0u);
        out[y] = static_cast<uint8_t>(v);
    }
    return 1;
}

}
