/*
 * Builds new 1-bit bitmaps by way of 8-bit grey: a box blur with opacity, a fade and a weighted
 * blend of two bitmaps. Stored pixels are expanded to one byte each, worked on in a plane, then
 * handed to ditherResult, which turns them back into bits. When the result needs a mask, an alpha
 * plane of equal size follows the grey plane in the same allocation, so both are reached from one
 * pointer. The fade is a blur with no passes; the blend fills its planes itself. The caller
 * receives the new bitmap, or null on failure.
 */
#include "gfx/blur.h"

#include <math.h>

#include "base/mem.h"
#include "base/globals.h"
#include "platform/platform.h"

namespace {

// The grey bytes that stand for a black and a white pixel under the chosen dither; they also serve
// as the transparent and opaque ends of alpha.
struct Levels {
    uint8_t black, white;
};

// A range test, so it depends on the diffusion types staying next to each other in the enum.
inline bool isDiffusion(int type) { return type >= kDitherTypeFloydSteinberg && type <= kDitherTypeAtkinson; }

// Error diffusion works on 64 (black) to 191 (white); the rest on the full byte.
inline Levels levelsFor(int type) { return isDiffusion(type) ? Levels{64, 191} : Levels{0, 255}; }

// Opacities and weights are fractions; not-a-number counts as 1.
inline float unitFraction(float v)
{
    // Tested first because both comparisons below are false for not-a-number, which would then be
    // returned unchanged and later converted to an integer.
    if (isnan(v)) return 1.0f;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Half-open rect in 64 bits: adding a radius or padding to 32-bit coordinates cannot overflow
// here.
struct Rect64 {
    int64_t left, right, top, bottom;
    bool empty() const { return left >= right || top >= bottom; }
};

// Disjoint inputs give a rect whose left exceeds right or top exceeds bottom, so test empty()
// before using its size.
Rect64 intersect(Rect64 a, Rect64 b)
{
    return Rect64{a.left > b.left ? a.left : b.left, a.right < b.right ? a.right : b.right,
                  a.top > b.top ? a.top : b.top, a.bottom < b.bottom ? a.bottom : b.bottom};
}

// Returns false and leaves out untouched when the product does not fit size_t.
inline bool checkedProduct(uint64_t a, uint64_t b, size_t& out)
{
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r) || r > SIZE_MAX) return false;
    out = static_cast<size_t>(r);
    return true;
}

// Picks the dither routine for type. alphaStart is the distance in rows from a grey sample to its
// alpha sample, so stride * alphaStart must equal the plane size, even when grey points inside the
// plane. The diffusion routines take no phase, and the undithered one takes just xPhase.
void ditherResult(LCDBitmap* out, uint8_t* grey, int stride, int alphaStart, int type, int xPhase, int yPhase)
{
    switch (type) {
    case kDitherTypeDiagonalLine:
    case kDitherTypeVerticalLine:
    case kDitherTypeHorizontalLine: LCDImageWithLineDither(out, grey, stride, alphaStart, type, xPhase, yPhase); break;
    case kDitherTypeScreen: LCDImageWithScreenDither(out, grey, stride, alphaStart, xPhase, yPhase); break;
    case kDitherTypeBayer2x2: LCDImageWithBayer2x2Dither(out, grey, stride, alphaStart, xPhase, yPhase); break;
    case kDitherTypeBayer4x4: LCDImageWithBayer4x4Dither(out, grey, stride, alphaStart, xPhase, yPhase); break;
    case kDitherTypeBayer8x8: LCDImageWithBayer8x8Dither(out, grey, stride, alphaStart, xPhase, yPhase); break;
    case kDitherTypeFloydSteinberg: LCDImageWithFloydSteinbergDither(out, grey, stride, alphaStart); break;
    case kDitherTypeBurkes: LCDImageWithBurkesDither(out, grey, stride, alphaStart); break;
    case kDitherTypeAtkinson: LCDImageWithAtkinsonDither(out, grey, stride, alphaStart); break;
    default: LCDImageWithNoDither(out, grey, stride, alphaStart, xPhase); break;
    }
}

// Leftmost pixel is the high bit: x = 10 reads bit 5 of byte 1. x must not be negative.
inline int bitAt(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Paddings are stored in 16-bit bitmap fields, so a larger value would be cut off by the casts.
constexpr int64_t kMaxPadding = 0xFFFF;
// Working sides beyond this cannot be allocated anyway (the other side is
// at least as long); refusing them keeps every coordinate inside 32 bits.
constexpr int64_t kMaxWorkingSide = int64_t{1} << 30;
// Largest grey plane a blur works on (16 MiB, a 4096 x 4096 area). A radius
// far beyond the image would otherwise ask for gigabytes and stall the game
// thread for minutes; such a blur fails like one that ran out of memory.
constexpr size_t kMaxWorkingPlane = size_t{1} << 24;

}  // namespace

extern "C" {

// Expands 1-bit rows to one byte per pixel, tightly packed at the width of xRange. The ranges are
// relative to the first stored pixel and may reach past the bitmap on either side; those positions
// get fill, without touching rows. An empty range writes nothing.
void _prepareBlur(const uint8_t* rows, int rowbytes, int width, int height, BlurRange xRange, BlurRange yRange,
                  uint8_t fill, uint8_t oneValue, uint8_t zeroValue, uint8_t* out)
{
    const int64_t w = int64_t{xRange.end} - xRange.start;
    if (w <= 0 || yRange.end <= yRange.start) return;
    for (int64_t y = yRange.start; y < yRange.end; ++y, out += w) {
        if (y < 0 || y >= height) {
            memset(out, fill, static_cast<size_t>(w));
            continue;
        }
        const uint8_t* row = rows + static_cast<size_t>(y) * rowbytes;
        for (int64_t i = 0; i < w; ++i) {
            const int64_t x = xRange.start + i;
            out[i] = (x < 0 || x >= width) ? fill : (bitAt(row, x) ? oneValue : zeroValue);
        }
    }
}

// Box-averages each row and writes it as a column, so dst is height wide and width tall. Calling
// it again with the two sizes swapped blurs the other axis and restores the orientation. src and
// dst must not overlap. A running sum keeps the cost per pixel independent of radius.
void blur1d(const uint8_t* src, uint8_t* dst, int width, int height, int radius, uint8_t fill)
{
    if (width <= 0 || height <= 0) return;
    const int64_t r = radius < 0 ? 0 : radius;
    const int64_t window = 2 * r + 1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * width;
        auto at = [&](int64_t i) -> int64_t { return (i >= 0 && i < width) ? row[i] : fill; };
        // The first window, [-r, r]: the part inside the row plus fill.
        int64_t inside = 0, count = 0;
        const int64_t hi = r < width - 1 ? r : width - 1;
        for (int64_t i = 0; i <= hi; ++i, ++count) inside += row[i];
        // Window positions not counted lie left or right of the row and hold fill. For row 0, 255,
        // 255 with radius 1 and fill 0, two pixels are inside, sum is 255 and the first output is
        // 85; sliding on gives 510, hence 170.
        int64_t sum = inside + (window - count) * fill;
        for (int x = 0; x < width; ++x) {
            dst[static_cast<size_t>(x) * height + y] = static_cast<uint8_t>(sum / window);
            // Moves the window one pixel right: the sample entering at x + r + 1 is added, the one
            // leaving at x - r removed. Either may lie outside the row and then counts as fill,
            // matching the first window.
            sum += at(x + r + 1) - at(x - r);
        }
    }
}

// Blurs the part of bitmap inside clip, both in untrimmed coordinates, and returns a bitmap whose
// full frame, padding included, has the clip's size. A pass is one horizontal and one vertical
// average. A negative radius, a size beyond the limits or a failed allocation gives null.
LCDBitmap* LCDBitmap_boxBlur(const LCDBitmap* bitmap, int radius, int passes, LCDDitherType ditherType, int xPhase,
                             int yPhase, float opacity, LCDRect clip)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_drawnRectAtPoint", "bitmap");
        return nullptr;
    }
    if (radius < 0) return nullptr;
    if (passes < 0) passes = 0;
    if (passes > kBlurMaxPasses) passes = kBlurMaxPasses;
    opacity = unitFraction(opacity);
    const int type = ditherType;
    const Levels lv = levelsFor(type);

    const int width = bitmap->width, height = bitmap->height;
    const Rect64 clip64{clip.left, clip.right, clip.top, clip.bottom};
    // The stored pixels placed in the untrimmed frame, which is the coordinate system of clip.
    const Rect64 stored{bitmap->leftpad, int64_t{bitmap->leftpad} + width, bitmap->toppad,
                        int64_t{bitmap->toppad} + height};
    const Rect64 inside = intersect(stored, clip64);
    Rect64 work{0, 0, 0, 0}, area;
    if (inside.empty()) {
        // Nothing to blur: an empty result whose frame is still the clip.
        area = Rect64{clip64.left, clip64.left, clip64.top, clip64.top};
    } else {
        // The blur spreads by radius, so the work area extends beyond the clip where needed, while
        // area keeps what is visible. With stored 0..10, clip 0..20 and radius 3, work is -3..13
        // and area 0..13, leaving a right padding of 7.
        work = Rect64{inside.left - radius, inside.right + radius, inside.top - radius, inside.bottom + radius};
        area = intersect(work, clip64);
    }
    const int64_t outW = area.right - area.left, outH = area.bottom - area.top;
    int64_t padL = area.left - clip64.left, padR = clip64.right - area.right;
    int64_t padT = area.top - clip64.top, padB = clip64.bottom - area.bottom;
    if (inside.empty()) {
        // A clip with its edges reversed would give negative padding here, so it is held at 0.
        padL = padT = 0;
        padR = padR < 0 ? 0 : padR;
        padB = padB < 0 ? 0 : padB;
    }
    if (outW > 0xFFFF || outH > 0xFFFF || padL > kMaxPadding || padR > kMaxPadding || padT > kMaxPadding ||
        padB > kMaxPadding)
        return nullptr;
    const int64_t workW = work.right - work.left, workH = work.bottom - work.top;
    if (workW > kMaxWorkingSide || workH > kMaxWorkingSide) return nullptr;

    // Partial opacity needs a mask even if the source has none.
    const int withMask = opacity < 1.0f || (bitmap->flags & kBitmapHasMask);
    LCDBitmap* out = emptyLCDBitmap(static_cast<int>(outW), static_cast<int>(outH), withMask);
    if (out == nullptr) return nullptr;
    out->leftpad = static_cast<uint16_t>(padL);
    out->rightpad = static_cast<uint16_t>(padR);
    out->toppad = static_cast<uint16_t>(padT);
    out->bottompad = static_cast<uint16_t>(padB);
    // The padding is already set, so a result with nothing to draw still has the right frame.
    if (outW == 0 || outH == 0 || opacity == 0.0f || radius >= workW || radius >= workH) return out;

    size_t plane;
    if (!checkedProduct(static_cast<uint64_t>(workW), static_cast<uint64_t>(workH), plane) ||
        plane > kMaxWorkingPlane) {
        freeLCDBitmap(out);
        return nullptr;
    }
    // One block holds grey and, with a mask, alpha right behind it; scratch is a single plane
    // because the two are blurred one after the other.
    auto* grey = static_cast<uint8_t*>(qv_malloc(withMask ? 2 * plane : plane));
    auto* scratch = static_cast<uint8_t*>(qv_malloc(plane));
    if (grey == nullptr || scratch == nullptr) {
        qv_free(grey);
        qv_free(scratch);
        freeLCDBitmap(out);
        return nullptr;
    }
    const int ww = static_cast<int>(workW), wh = static_cast<int>(workH);
    // From frame coordinates to stored-pixel coordinates: with leftpad 10, a work.left of 7
    // becomes -3, which reads as fill.
    const BlurRange xr{static_cast<int32_t>(work.left - bitmap->leftpad), static_cast<int32_t>(work.right - bitmap->leftpad)};
    const BlurRange yr{static_cast<int32_t>(work.top - bitmap->toppad), static_cast<int32_t>(work.bottom - bitmap->toppad)};

    // Everything outside the source, and beyond the working area, stands
    // for the source's first stored pixel.
    const uint8_t* rows = LCDBitmap_rows(bitmap);
    const uint8_t fill = (rows[0] & 0x80) ? lv.white : lv.black;
    uint8_t one = lv.white, zero = lv.black;
    // Below qvxversion 20100 the inverted flag has no effect on the blur.
    if ((bitmap->flags & kBitmapInverted) && qvxversion >= 20100) {
        one = lv.black;
        zero = lv.white;
    }
    _prepareBlur(rows, bitmap->rowbytes, width, height, xr, yr, fill, one, zero, grey);
    // The first call leaves a transposed plane in scratch, the second turns it back into grey, so
    // the result is in grey after any number of passes, including zero.
    for (int p = 0; p < passes; ++p) {
        blur1d(grey, scratch, ww, wh, radius, fill);
        blur1d(scratch, grey, wh, ww, radius, fill);
    }

    if (withMask) {
        uint8_t* alpha = grey + plane;
        // Scales opacity into the dither's range: 0.5 gives 63 + 64 = 127 for diffusion and 127
        // for the rest, 1.0 gives 191 and 255.
        const uint8_t opaque = isDiffusion(type) ? static_cast<uint8_t>(static_cast<int>(127.0f * opacity) + 64)
                                                 : static_cast<uint8_t>(static_cast<int>(255.0f * opacity));
        const uint8_t* mask = LCDBitmap_maskRows(bitmap);
        // Beyond the working area the opacity continues as it is outside the
        // source: transparent with a source mask, the uniform level without.
        uint8_t outside;
        if (mask) {
            _prepareBlur(mask, bitmap->rowbytes, width, height, xr, yr, lv.black, opaque, lv.black, alpha);
            outside = lv.black;
        } else {
            // A constant plane with the same value outside averages to itself, so the passes below
            // leave it unchanged.
            memset(alpha, opaque, plane);
            outside = opaque;
        }
        for (int p = 0; p < passes; ++p) {
            blur1d(alpha, scratch, ww, wh, radius, outside);
            blur1d(scratch, alpha, wh, ww, radius, outside);
        }
    }

    // Skips the margin of work that the clip cuts off. Stride and alphaStart stay those of the
    // whole plane, so the same offset also lands on the matching alpha sample.
    uint8_t* first = grey + static_cast<size_t>(area.top - work.top) * ww + static_cast<size_t>(area.left - work.left);
    ditherResult(out, first, ww, wh, type, xPhase, yPhase);
    qv_free(scratch);
    qv_free(grey);
    return out;
}

// With radius 0 and no passes the pixels keep their exact levels and opacity acts through the
// alpha plane. The clip is the full frame, so the source's trimming carries over as padding.
LCDBitmap* LCDBitmap_fadeImage(const LCDBitmap* bitmap, LCDDitherType ditherType, int xPhase, int yPhase,
                               float opacity)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_getWidth", "bitmap");
        qv_nullCheckFailed("LCDBitmap_getHeight", "bitmap");
        return nullptr;
    }
    return LCDBitmap_boxBlur(bitmap, 0, 0, ditherType, xPhase, yPhase, opacity,
                             LCDRect{0, LCDBitmap_fullWidth(bitmap), 0, LCDBitmap_fullHeight(bitmap)});
}

// Mixes bitmap1 at weight with bitmap2 at the remainder, both centred on a canvas as large as the
// larger full width and height. A weight of 1, or not-a-number, leaves bitmap2 with no share.
LCDBitmap* LCDBitmap_blendImages(const LCDBitmap* bitmap1, const LCDBitmap* bitmap2, LCDDitherType ditherType,
                                 int xPhase, int yPhase, float weight)
{
    if (bitmap1 == nullptr || bitmap2 == nullptr) {
        qv_nullCheckFailed("LCDBitmap_blendImages", bitmap1 == nullptr ? "bitmap1" : "bitmap2");
        return nullptr;
    }
    weight = unitFraction(weight);
    const int type = ditherType;
    const bool diffusion = isDiffusion(type);
    const Levels lv = levelsFor(type);
    const int fw1 = LCDBitmap_fullWidth(bitmap1), fh1 = LCDBitmap_fullHeight(bitmap1);
    const int fw2 = LCDBitmap_fullWidth(bitmap2), fh2 = LCDBitmap_fullHeight(bitmap2);
    const int cw = fw1 > fw2 ? fw1 : fw2, ch = fh1 > fh2 ? fh1 : fh2;
    if (cw > 0xFFFF || ch > 0xFFFF) return nullptr;
    // Bitmaps of different size can leave canvas uncovered, which needs alpha to show as
    // transparent.
    const int withMask =
        (bitmap1->flags & kBitmapHasMask) || (bitmap2->flags & kBitmapHasMask) || fw1 != fw2 || fh1 != fh2;
    LCDBitmap* out = emptyLCDBitmap(cw, ch, withMask);
    if (out == nullptr) return nullptr;
    const size_t plane = static_cast<size_t>(cw) * ch;
    if (plane == 0) return out;
    // Must start at zero, since both bitmaps are added into it and canvas neither covers is not
    // written.
    auto* grey = static_cast<uint8_t*>(qv_calloc(withMask ? 2 : 1, plane));
    if (grey == nullptr) {
        freeLCDBitmap(out);
        return nullptr;
    }
    uint8_t* alpha = withMask ? grey + plane : nullptr;

    // Adds one bitmap's weighted share to the planes. The levels are scaled once per bitmap and
    // truncated, so at weight 0.5 two white pixels give 127 + 127 = 254; as the weights add up to
    // 1, the sums fit a byte.
    auto add = [&](const LCDBitmap* b, int fw, int fh, float w) {
        // Centres the full frame, then steps over the trimmed edge. An odd remainder goes right
        // and below: width 7 on a canvas of 10 starts at 1.
        const int ox = (cw - fw) / 2 + b->leftpad, oy = (ch - fh) / 2 + b->toppad;
        const int inv = (b->flags & kBitmapInverted) ? 1 : 0;
        const uint8_t v[2] = {static_cast<uint8_t>(static_cast<int>(lv.black * w)),
                              static_cast<uint8_t>(static_cast<int>(lv.white * w))};
        // Error diffusion's opaque level is its white; the others use 255.
        const uint8_t opaque = static_cast<uint8_t>(static_cast<int>((diffusion ? lv.white : 255) * w));
        const uint8_t* rows = LCDBitmap_rows(b);
        const uint8_t* mask = LCDBitmap_maskRows(b);
        for (int y = 0; y < b->height; ++y) {
            const uint8_t* row = rows + static_cast<size_t>(y) * b->rowbytes;
            const uint8_t* mrow = mask ? mask + static_cast<size_t>(y) * b->rowbytes : nullptr;
            const size_t at = static_cast<size_t>(oy + y) * cw + ox;
            for (int x = 0; x < b->width; ++x) {
                // The inverted flag swaps colours but not the mask, whose 1 bits remain opaque.
                grey[at + x] = static_cast<uint8_t>(grey[at + x] + v[bitAt(row, x) ^ inv]);
                if (alpha) alpha[at + x] = static_cast<uint8_t>(alpha[at + x] + (mrow ? v[bitAt(mrow, x)] : opaque));
            }
        }
    };
    add(bitmap1, fw1, fh1, weight);
    add(bitmap2, fw2, fh2, 1.0f - weight);
    if (diffusion) {
        // Canvas left uncovered, and sums that truncation took below the
        // range, are held inside 64..191 so the diffusion never wraps.
        for (size_t i = 0; i < (withMask ? 2 * plane : plane); ++i) {
            // At weight 0.3, two black pixels give 19 + 44 = 63, which is raised to 64.
            if (grey[i] < 64) grey[i] = 64;
            if (grey[i] > 191) grey[i] = 191;
        }
    }
    ditherResult(out, grey, cw, ch, type, xPhase, yPhase);
    qv_free(grey);
    return out;
}

}
