/*
 * Works out, for each target row inside the clip, which source pixels land there, gathers them
 * into 32-bit row buffers and hands those to the blitter. LCDBitmap_drawScaled and
 * LCDBitmap_drawWithSampler hold the two sampling loops; LCDBitmap_drawRotated chooses between
 * them and the plain and quarter-turn blits, and the two create functions draw into a bitmap they
 * have just allocated. Positions along a source row advance in 16.16 fixed point held in 64 bits,
 * and a step or position that is not finite or too large skips the row or the whole draw. Geometry
 * is computed on the untrimmed image, with the trimmed margins accounted for before stored rows
 * are read. The global qvxversion selects the placement that older games get.
 */
#include "gfx/transform.h"

#include <math.h>

#include "base/mem.h"
#include "base/globals.h"
#include "gfx/blit.h"
#include "gfx/rotate.h"
#include "platform/platform.h"

namespace {

constexpr LCDRect kEmpty{0, 0, 0, 0};
constexpr float kDegrees = 3.14159265358979323846f / 180.0f;

// Positions and sizes beyond this many pixels cannot meet a target whose
// sides are 16-bit; such floats draw nothing instead of reaching an
// out-of-range float-to-integer conversion.
constexpr float kPixelLimit = 2147483648.0f;  // 2^31
// Limit of a 16.16 value taken from a float: far beyond any u16 bitmap, and
// small enough that 65535 steps of it stay inside 64 bits.
constexpr float kFixedLimit = 70368744177664.0f;  // 2^46
// A start position below 2^56 plus 65535 steps of less than 2^46 stays under 2^63, so the column
// loop can add without checking for overflow.
constexpr int64_t kFixedPositionLimit = int64_t{1} << 56;

inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

// Truncates toward zero into an int when v is finite and fits.
inline bool truncToInt(float v, int& out)
{
    if (!(v > -kPixelLimit - 1.0f && v < kPixelLimit)) return false;  // also rejects NaN
    out = static_cast<int>(v);
    return true;
}

// A float times 65536, truncated toward zero, when finite and in range.
inline bool toFixed(float v, int64_t& out)
{
    const float f = v * 65536.0f;
    if (!(f > -kFixedLimit && f < kFixedLimit)) return false;
    out = static_cast<int64_t>(f);
    return true;
}

// The tile field is an integer and needs no check; one infinity or NaN among the floats would
// otherwise spread into every row's mapping.
inline bool allFinite(const LCDSampler& s)
{
    const float f[] = {s.targetCenterX, s.targetCenterY, s.sourceCenterX, s.sourceCenterY, s.xPerX,
                       s.yPerX,         s.xPerY,         s.yPerY,         s.tilt,          s.depth};
    for (float v : f)
        if (!isfinite(v)) return false;
    return true;
}

// Remainder that is never negative for a positive n, so tiling continues left of and above the
// origin: -1 over 8 gives 7, where % alone gives -1.
inline int64_t floorMod64(int64_t a, int64_t n)
{
    int64_t r = a % n;
    return r < 0 ? r + n : r;
}

// The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 shifted right by 5.
inline int pixelAt(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Fills a row buffer bit by bit from its first bit, in a register: lead
// zero bits (the span's offset in its first word), then one bit per column,
// the last word padded with zeros.
struct BitWriter {
    uint32_t* out;
    uint32_t acc = 0;
    // Counts the bits already taken in the current word. It starts at lead, which must be 0 to 31,
    // and as acc starts at 0 the skipped columns come out as zeros.
    int n;
    BitWriter(uint32_t* buffer, int lead) : out(buffer), n(lead) {}
    void put(uint32_t bit)
    {
        acc = (acc << 1) | bit;
        if (++n == 32) {
            *out++ = acc;
            acc = 0;
            n = 0;
        }
    }
    void finish()
    {
        // With n at 0 the last word is already stored, and a shift by 32 would be undefined. With
        // n at 5 the five bits move up by 27 to the top of the word.
        if (n) *out = acc << (32 - n);
    }
};

// The clip rect as given, kept inside the target so that no row outside it
// is ever addressed.
inline LCDRect clipInTarget(const LCDBitmap* target, LCDRect clip)
{
    // LCDRect lists left, right, top, bottom, so the target's area is {0, width, 0, height}.
    return LCDRect_intersection(clip, LCDRect{0, target->width, 0, target->height});
}

// Composites one row buffer pair into target row ty from column cl.
inline void compositeRow(LCDBitmap* target, const LCDBitmap* stencil, int ty, int cl, int words,
                         const uint32_t* src, const uint32_t* mask, uint32_t* scratch, uint8_t modeByte)
{
    const uint32_t* m = mask;
    if (stencil) {
        // The stencil is applied to a copy because LCDBitmap_drawScaled reuses the same mask
        // buffer for several target rows; changing it in place would carry one row's stencil into
        // the next.
        for (int i = 0; i < words; ++i) scratch[i] = mask[i];
        _applyStencil(scratch, stencil, ty, cl, words * 32);
        m = scratch;
    }
    const size_t tRowbytes = target->rowbytes;
    // Byte offset of the 32-bit word that holds column cl. The row buffers start at that word, not
    // at cl: column 70 lies in word 2, byte 8, with 6 lead bits.
    const size_t tByte = static_cast<size_t>(cl >> 5) * 4;
    uint8_t* trow = LCDBitmap_rows(target) + static_cast<size_t>(ty) * tRowbytes + tByte;
    uint8_t* tMask = LCDBitmap_maskRows(target);
    uint8_t* tmrow = tMask ? tMask + static_cast<size_t>(ty) * tRowbytes + tByte : nullptr;
    _compositeRowAndMask(trow, tmrow, src, m, words * 32, modeByte);
}

void reportNullSource()
{
    qv_nullCheckFailed("LCDBitmap_getWidth", "bitmap");
    qv_nullCheckFailed("LCDBitmap_getHeight", "bitmap");
}

// Whether angle lies within 0.01 degree of a multiple of 90 (the nearest
// one, rounding half away from zero); snapped receives that multiple.
inline bool nearQuarterTurn(float angle, float& snapped)
{
    // 89.995 gives 90 and is accepted; 89.9 also gives 90 but is 0.1 away and is refused. snapped
    // is written in both cases, so callers must look at the result first.
    const float m = roundf(angle / 90.0f) * 90.0f;
    snapped = m;
    return fabsf(angle - m) <= 0.01f;
}

// Reduces a finite angle into [0, 360).
inline float reduceAngle(float a)
{
    a = fmodf(a, 360.0f);
    if (a < 0.0f) a += 360.0f;
    // A tiny negative angle plus 360 can round to exactly 360, which this brings back to 0. -450
    // takes the ordinary way: -90, then 270.
    if (a >= 360.0f) a -= 360.0f;
    return a;
}

// Clears ok on failure and never sets it, so one flag can gather the result of several edges. The
// negated test makes NaN fail as well.
inline int32_t floorEdge(float v, bool& ok)
{
    const float f = floorf(v);
    if (!(f >= -kPixelLimit && f < kPixelLimit)) {
        ok = false;
        return 0;
    }
    return static_cast<int32_t>(f);
}

inline int32_t ceilEdge(float v, bool& ok)
{
    const float f = ceilf(v);
    if (!(f >= -kPixelLimit && f < kPixelLimit)) {
        ok = false;
        return 0;
    }
    return static_cast<int32_t>(f);
}

}  // namespace

extern "C" {

// Places the stored pixels inside the scaled untrimmed image, cuts that rect to the clip, then
// samples one source row for each run of target rows that share it. Returns the rect drawn, or the
// empty rect when nothing can show.
LCDRect LCDBitmap_drawScaled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                             LCDDrawMode mode, float xScale, float yScale, LCDRect clip)
{
    if (target == nullptr || bitmap == nullptr) return kEmpty;
    if (!isfinite(xScale) || !isfinite(yScale) || xScale * yScale == 0.0f) return kEmpty;
    const int width = bitmap->width, height = bitmap->height;

    // Mirroring swaps the margins, so the right one comes first. With x = 10, leftpad 2, rightpad
    // 5 and xScale -2, the stored pixels start at 10 + 5 * 2 = 20.
    const float fx = xScale >= 0.0f ? static_cast<float>(x) + static_cast<float>(bitmap->leftpad) * xScale
                                    : static_cast<float>(x) + static_cast<float>(bitmap->rightpad) * -xScale;
    const float fy = yScale >= 0.0f ? static_cast<float>(y) + static_cast<float>(bitmap->toppad) * yScale
                                    : static_cast<float>(y) + static_cast<float>(bitmap->bottompad) * -yScale;
    int px, py, dw, dh;
    // Sizes lose their fraction: 5 pixels at 1.5 make 7 columns. Less than one whole pixel leaves
    // dw or dh at 0, and the intersection below is then empty.
    if (!truncToInt(fx, px) || !truncToInt(fy, py) || !truncToInt(fabsf(static_cast<float>(width) * xScale), dw) ||
        !truncToInt(fabsf(static_cast<float>(height) * yScale), dh))
        return kEmpty;

    clip = clipInTarget(target, clip);
    // Edges are added in 64 bits because px + dw can pass the int range.
    const int64_t l = max64(px, clip.left), r = min64(int64_t{px} + dw, clip.right);
    const int64_t t = max64(py, clip.top), b = min64(int64_t{py} + dh, clip.bottom);
    if (l >= r || t >= b) return kEmpty;
    const LCDRect drawn{static_cast<int32_t>(l), static_cast<int32_t>(r), static_cast<int32_t>(t),
                        static_cast<int32_t>(b)};

    // Columns are sampled at their centres, 16.16 fixed point.
    const float fstep = 65536.0f / xScale;
    if (!(fabsf(fstep) < kFixedLimit)) return kEmpty;
    const int64_t step = static_cast<int64_t>(fstep);
    // Half a step puts the first sample at a column's centre. At scale 2 the step is 32768, and
    // positions 16384, 49152 and 81920 read columns 0, 0 and 1. Mirrored, the walk starts at the
    // right edge with a negative step: width 4 at scale -1 starts at 3.5, column 3.
    int64_t pos0 = (xScale >= 0.0f ? 0 : int64_t{width} * 65536) + step / 2;
    // Steps over the columns cut off at the left, so a clipped draw samples the same pixels as an
    // unclipped one.
    pos0 += (l - px) * step;
    const float absY = fabsf(yScale);

    uint32_t srcBuf[kBlitMaxRowWords];
    uint32_t maskBuf[kBlitMaxRowWords];
    uint32_t scratch[kBlitMaxRowWords];
    const int cl = drawn.left;
    // The buffers cover whole target words: columns 70 to 99 give o = 6, end = 36 and two words.
    const int o = cl & 31;
    const int span = drawn.right - drawn.left;
    const int end = o + span;
    const int words = (end + 31) / 32;
    const uint8_t* sRows = LCDBitmap_rows(bitmap);
    const uint8_t* sMask = LCDBitmap_maskRows(bitmap);
    const size_t sRowbytes = bitmap->rowbytes;
    const uint8_t modeByte = blit_modeByte(mode, bitmap);
    const int64_t placedBottom = int64_t{py} + dh;

    // Remembers which source row the buffers hold. At yScale 3, target rows 0, 1 and 2 all come
    // from source row 0, so it is gathered once and composited three times.
    int64_t lastRow = -1;
    for (int ty = drawn.top; ty < drawn.bottom; ++ty) {
        // Skipping before the buffers are touched keeps them in step with lastRow.
        if (stencil && !blit_stencilPassesRow(stencil, ty)) continue;
        // A mirrored image counts rows up from the placed bottom: with py = 10 and dh = 8, target
        // row 10 gets rr = 7 and row 17 gets 0.
        const int64_t rr = yScale >= 0.0f ? ty - int64_t{py} : placedBottom - 1 - ty;
        // Rows are sampled at their top edges.
        int64_t srcRow = static_cast<int64_t>(static_cast<float>(rr) / absY * 65536.0f) >> 16;
        // Float rounding must never step past the stored rows.
        if (srcRow >= height) srcRow = height - 1;
        if (srcRow < 0) srcRow = 0;
        if (srcRow != lastRow) {
            lastRow = srcRow;
            const uint8_t* srow = sRows + static_cast<size_t>(srcRow) * sRowbytes;
            const uint8_t* mrow = sMask ? sMask + static_cast<size_t>(srcRow) * sRowbytes : nullptr;
            // Inside this block px is the pixel writer and hides the integer position of the same
            // name.
            BitWriter px(srcBuf, o), mk(maskBuf, o);
            int64_t pos = pos0;
            for (int i = 0; i < span; ++i, pos += step) {
                int64_t col = pos >> 16;
                // A very large mirrored scale has a step of 0 and would
                // otherwise sample one column past the right edge.
                if (col >= width) col = width - 1;
                if (col < 0) col = 0;
                px.put(static_cast<uint32_t>(pixelAt(srow, col)));
                if (mrow) mk.put(static_cast<uint32_t>(pixelAt(mrow, col)));
            }
            px.finish();
            if (mrow)
                mk.finish();
            else
                for (int i = 0; i < words; ++i) maskBuf[i] = 0xFFFFFFFFu;
            // The all-ones fill covers whole words, so the mask must be cut back to bits o up to
            // end; otherwise neighbouring target columns would be drawn too.
            blit_clearOutsideSpan(maskBuf, o, end);
        }
        compositeRow(target, stencil, ty, cl, words, srcBuf, maskBuf, scratch, modeByte);
    }
    target->flags |= kBitmapChanged;
    return drawn;
}

// Maps each target row to a start position and a constant advance in the source, then walks the
// columns in fixed point. Tilt changes both from row to row but not within a row. Returns the
// clipped area even if some rows were skipped.
LCDRect LCDBitmap_drawWithSampler(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, LCDRect rect,
                                  LCDDrawMode mode, LCDSampler s, LCDRect clip)
{
    if (bitmap == nullptr) {
        reportNullSource();
        return kEmpty;
    }
    if (target == nullptr || !allFinite(s)) return kEmpty;
    const LCDRect area = LCDRect_intersection(rect, clipInTarget(target, clip));
    if (LCDRect_isEmpty(area)) return kEmpty;

    const int width = bitmap->width, height = bitmap->height;
    const int fullW = LCDBitmap_fullWidth(bitmap), fullH = LCDBitmap_fullHeight(bitmap);
    const int leftpad = bitmap->leftpad, toppad = bitmap->toppad;
    // Puts samples at pixel centres. With a centre of 0.5 and unit advances, a 4-wide source in a
    // 4-wide rect starts at 2 - 2 + 0.5 = 0.5, and a 5-wide source in the 6-wide rect that
    // rotatedRect gives it starts at 2.5 - 3 + 1 = 0.5.
    const float hx = (fullW & 1) ? 1.0f : 0.5f, hy = (fullH & 1) ? 1.0f : 0.5f;
    const float Wr = static_cast<float>(int64_t{rect.right} - rect.left);
    const float Hr = static_cast<float>(int64_t{rect.bottom} - rect.top);
    const float sn = sinf(s.tilt * kDegrees), cs = cosf(s.tilt * kDegrees);
    float scx = s.sourceCenterX, scy = s.sourceCenterY;
    // Below 10500 the source centre counts as an offset from the target centre, which is why
    // LCDBitmap_drawRotated passes 0 for it there.
    if (qvxversion < 10500) {
        scx += s.targetCenterX;
        scy += s.targetCenterY;
    }
    const bool tile = s.tile != 0;

    uint32_t srcBuf[kBlitMaxRowWords];
    uint32_t maskBuf[kBlitMaxRowWords];
    uint32_t scratch[kBlitMaxRowWords];
    const int cl = area.left;
    const int o = cl & 31;
    const int span = area.right - area.left;
    const int end = o + span;
    const int words = (end + 31) / 32;
    const uint8_t* sRows = LCDBitmap_rows(bitmap);
    const uint8_t* sMask = LCDBitmap_maskRows(bitmap);
    const size_t sRowbytes = bitmap->rowbytes;
    const uint8_t modeByte = blit_modeByte(mode, bitmap);

    for (int ty = area.top; ty < area.bottom; ++ty) {
        if (stencil && !blit_stencilPassesRow(stencil, ty)) continue;
        // Measured from rect, not from the clipped area, so the clip cuts the picture without
        // moving it.
        const float t = static_cast<float>(int64_t{ty} - rect.top) - s.targetCenterY * Hr;
        const float D = s.depth * cs + sn * t;
        // The division below has no finite result here. A depth of 0 with a tilt gets past this
        // test, but makes k infinite or NaN, and toFixed then rejects the row.
        if (D == 0.0f) continue;
        // v is the distance down the source plane and k the advance factor for this row. Without
        // tilt, D equals depth, v is t + hy and k is 1. With tilt 30, depth 100 and hy 0.5, t =
        // -20 gives D = 76.6, v = -25.6 and k = 1.13, while t = 20 gives k = 0.89: upper rows
        // cover more source per column and look farther away.
        const float v = t * s.depth / D + hy;
        const float k = 1.0f - v * sn / s.depth;
        const float u0 = -s.targetCenterX * Wr * k + hx;
        const float sx = scx * static_cast<float>(fullW) + u0 * s.xPerX + v * s.xPerY;
        const float sy = scy * static_cast<float>(fullH) + u0 * s.yPerX + v * s.yPerY;
        int64_t X, Y, DX, DY;
        // A row whose map runs off to infinity or far outside any bitmap
        // (a near-zero perspective denominator, huge factors) is left alone.
        if (!toFixed(sx, X) || !toFixed(sy, Y) || !toFixed(s.xPerX * k, DX) || !toFixed(s.yPerX * k, DY)) continue;
        // The skipped columns can number nearly 2^32 and DX can approach 2^46, so the product
        // needs more than 64 bits until the limit test has passed.
        const __int128 skip = int64_t{area.left} - rect.left;
        const __int128 X0 = X + skip * DX, Y0 = Y + skip * DY;
        if (X0 >= kFixedPositionLimit || X0 <= -kFixedPositionLimit || Y0 >= kFixedPositionLimit ||
            Y0 <= -kFixedPositionLimit)
            continue;
        X = static_cast<int64_t>(X0);
        Y = static_cast<int64_t>(Y0);

        BitWriter px(srcBuf, o), mk(maskBuf, o);
        const bool wraps = tile && fullW > 0 && fullH > 0;
        for (int i = 0; i < span; ++i, X += DX, Y += DY) {
            // The shift rounds down for negative positions too, so a point just left of the source
            // becomes column -1 and is left out instead of doubling column 0.
            int64_t fx = X >> 16, fy = Y >> 16;
            if (wraps) {
                // Wrapping uses the untrimmed size, so the trimmed margins remain as gaps between
                // the repeats.
                fx = floorMod64(fx, fullW);
                fy = floorMod64(fy, fullH);
            }
            // From untrimmed to stored coordinates; a negative result lies in the trimmed margin
            // and shows nothing.
            const int64_t col = fx - leftpad, row = fy - toppad;
            uint32_t p = 0, m = 0;
            // A tiled source of no area shows nothing.
            if (col >= 0 && col < width && row >= 0 && row < height && (wraps || !tile)) {
                const size_t off = static_cast<size_t>(row) * sRowbytes;
                m = sMask ? static_cast<uint32_t>(pixelAt(sMask + off, col)) : 1u;
                p = static_cast<uint32_t>(pixelAt(sRows + off, col)) & m;
            }
            px.put(p);
            mk.put(m);
        }
        px.finish();
        mk.finish();
        compositeRow(target, stencil, ty, cl, words, srcBuf, maskBuf, scratch, modeByte);
    }
    target->flags |= kBitmapChanged;
    return area;
}

// Width and height may be negative, as LCDBitmap_drawRotated passes mirrored sizes; the absolute
// values and the min/max search handle both signs.
LCDRect rotatedRect(float x, float y, float width, float height, float angle, float centerX, float centerY)
{
    const float a = angle * kDegrees;
    const float s = sinf(a), c = cosf(a);
    bool ok = true;
    LCDRect r;
    if (centerX == 0.5f && centerY == 0.5f) {
        // About the middle, the bounds are symmetric and two half extents are enough. Taking off
        // 0.001 keeps float noise from adding a pixel: 8 x 4 turned by 90 degrees at x = 10 has ex
        // = 1.999, so the edges are 8 and 12.
        const float ex = 0.5f * fmaxf(fabsf(width * c + height * s), fabsf(width * c - height * s)) - 0.001f;
        const float ey = 0.5f * fmaxf(fabsf(height * c - width * s), fabsf(width * s + height * c)) - 0.001f;
        r.left = floorEdge(x - ex, ok);
        r.right = ceilEdge(x + ex, ok);
        r.top = floorEdge(y - ey, ok);
        r.bottom = ceilEdge(y + ey, ok);
    } else {
        // Corner offsets from the pivot, in the order top-left, top-right, bottom-right,
        // bottom-left.
        const float dx[4] = {-centerX * width, (1.0f - centerX) * width, (1.0f - centerX) * width, -centerX * width};
        const float dy[4] = {-centerY * height, -centerY * height, (1.0f - centerY) * height,
                             (1.0f - centerY) * height};
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
        for (int i = 0; i < 4; ++i) {
            const float tx = dx[i] * c - dy[i] * s, ty = dx[i] * s + dy[i] * c;
            if (i == 0 || tx < minX) minX = tx;
            if (i == 0 || tx > maxX) maxX = tx;
            if (i == 0 || ty < minY) minY = ty;
            if (i == 0 || ty > maxY) maxY = ty;
        }
        // The 0.001 moves each edge inward before it is rounded outward, as in the centred case.
        r.left = floorEdge(minX + x + 0.001f, ok);
        r.right = ceilEdge(maxX + x - 0.001f, ok);
        r.top = floorEdge(minY + y + 0.001f, ok);
        r.bottom = ceilEdge(maxY + y - 0.001f, ok);
    }
    return ok ? r : kEmpty;
}

// Uses the cheapest path that fits: a plain or scaled draw for 0 and 180 degrees, a quarter-turn
// blit for 90 and 270 at unit scale, and the sampler for the rest.
LCDRect LCDBitmap_drawRotated(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                              LCDDrawMode mode, float angle, float centerX, float centerY, float xScale,
                              float yScale, LCDRect clip)
{
    if (bitmap == nullptr) {
        reportNullSource();
        return kEmpty;
    }
    if (target == nullptr || !isfinite(angle) || !isfinite(centerX) || !isfinite(centerY) || !isfinite(xScale) ||
        !isfinite(yScale))
        return kEmpty;
    const float fullW = static_cast<float>(LCDBitmap_fullWidth(bitmap));
    const float fullH = static_cast<float>(LCDBitmap_fullHeight(bitmap));
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    clip = clipInTarget(target, clip);

    float snapped;
    // Snapping to an exact multiple is what lets the equality tests below succeed.
    if (nearQuarterTurn(angle, snapped)) angle = snapped;
    angle = reduceAngle(angle);

    if (angle == 0.0f || angle == 180.0f) {
        // A half turn is the same as mirroring both axes. A mirrored axis measures its centre from
        // the other edge: 40 wide, centerX 0.25, turned by 180 at x = 100 gives cx = 0.75 and a
        // left edge of 70.
        const float sx = angle == 0.0f ? xScale : -xScale;
        const float sy = angle == 0.0f ? yScale : -yScale;
        const float cx = sx < 0.0f ? 1.0f - centerX : centerX;
        const float cy = sy < 0.0f ? 1.0f - centerY : centerY;
        int px, py;
        if (fabsf(sx) == 1.0f && fabsf(sy) == 1.0f) {
            if (!truncToInt(fx - cx * fullW, px) || !truncToInt(fy - cy * fullH, py)) return kEmpty;
            const int flip = (sx == -1.0f ? kImageFlippedX : 0) | (sy == -1.0f ? kImageFlippedY : 0);
            return LCDBitmap_drawBitmap(target, stencil, bitmap, px, py, mode, static_cast<LCDFlip>(flip), clip);
        }
        if (!truncToInt(fx - cx * fabsf(sx) * fullW, px) || !truncToInt(fy - cy * fabsf(sy) * fullH, py))
            return kEmpty;
        return LCDBitmap_drawScaled(target, stencil, bitmap, px, py, mode, sx, sy, clip);
    }

    if ((angle == 90.0f || angle == 270.0f) && fabsf(xScale) == 1.0f && fabsf(yScale) == 1.0f) {
        // Mirroring y and turning by 90 gives the same picture as mirroring x and turning by 270,
        // so only an x mirror is left to handle.
        if (yScale == -1.0f) {
            xScale = -xScale;
            angle = 360.0f - angle;
        }
        const bool J = xScale == -1.0f;
        const bool ninety = angle == 90.0f;
        const int code = ninety ? (J ? 2 : 3) : (J ? 1 : 0);
        float ex, ey;
        // The turned image is fullH wide, and a clockwise quarter turn brings the source's bottom
        // edge to the left. For 40 x 20, centre (0.25, 0.25), at (100, 100) and 90 degrees, the
        // corner is (85, 90). Versions up to 20702 ignore the turn and get (95, 90); the two agree
        // for a centre of (0.5, 0.5).
        if (qvxversion > 20702) {
            const float cx = J ? 1.0f - centerX : centerX;
            ex = ninety ? fx - (1.0f - centerY) * fullH : fx - centerY * fullH;
            ey = ninety ? fy - cx * fullW : fy - (1.0f - cx) * fullW;
        } else {
            ex = fx - centerY * fullH;
            ey = fy - centerX * fullW;
        }
        int px, py;
        if (!truncToInt(ex, px) || !truncToInt(ey, py)) return kEmpty;
        return LCDBitmap_drawRotated90(target, stencil, bitmap, px, py, mode, static_cast<LCDFlip>(code), clip);
    }

    const LCDRect bounds = rotatedRect(fx, fy, fullW * xScale, fullH * yScale, angle, centerX, centerY);
    if (LCDRect_isEmpty(bounds)) return kEmpty;
    const float a = angle * kDegrees;
    const float sa = sinf(a), ca = cosf(a);
    LCDSampler s;
    // The sampler takes its centre as a fraction of the rect and multiplies it back: x = 100 in
    // bounds 90 to 130 is 0.25. The empty test above keeps the divisor from being 0.
    s.targetCenterX = static_cast<float>(int64_t{x} - bounds.left) / static_cast<float>(int64_t{bounds.right} - bounds.left);
    s.targetCenterY = static_cast<float>(int64_t{y} - bounds.top) / static_cast<float>(int64_t{bounds.bottom} - bounds.top);
    s.sourceCenterX = qvxversion < 10500 ? 0.0f : centerX;
    s.sourceCenterY = qvxversion < 10500 ? 0.0f : centerY;
    // The inverse map, from target to source: turn back, then divide by the scale. At 90 degrees
    // and scale 2, one column to the right moves half a source row up.
    s.xPerX = ca / xScale;
    s.yPerX = -sa / yScale;
    s.xPerY = sa / xScale;
    s.yPerY = ca / yScale;
    // No tilt and a depth of 1 make D and k equal 1 in every row, a flat map.
    s.tilt = 0.0f;
    s.depth = 1.0f;
    s.tile = 0;
    LCDBitmap_drawWithSampler(target, stencil, bitmap, bounds, mode, s, clip);
    return LCDRect_intersection(bounds, clip);
}

LCDBitmap* LCDBitmap_createScaledImage(const LCDBitmap* bitmap, size_t* sizeOut, float xScale, float yScale)
{
    if (sizeOut) *sizeOut = 0;
    if (bitmap == nullptr) {
        reportNullSource();
        return nullptr;
    }
    // Sized from the untrimmed image, so the margins become part of the copy. A scale of 0 gives a
    // side of 0 pixels, and the draw below returns at once.
    const float w = fabsf(static_cast<float>(LCDBitmap_fullWidth(bitmap)) * xScale);
    const float h = fabsf(static_cast<float>(LCDBitmap_fullHeight(bitmap)) * yScale);
    // The new sides are header fields: 0 to 65535 pixels.
    if (!(w < 65536.0f) || !(h < 65536.0f)) return nullptr;
    const int width = static_cast<int>(w), height = static_cast<int>(h);
    // Margins need a mask even if the source has none, because the draw does not cover them.
    const int withMask = (bitmap->flags & kBitmapHasMask) ||
                         (bitmap->leftpad | bitmap->rightpad | bitmap->toppad | bitmap->bottompad) != 0;
    LCDBitmap* out = emptyLCDBitmap(width, height, withMask);
    if (out == nullptr) return nullptr;
    LCDBitmap_drawScaled(out, nullptr, bitmap, 0, 0, kDrawModeCopy, xScale, yScale, LCDRect{0, width, 0, height});
    // Drawing set the changed flag; a new image is handed over without it.
    out->flags &= static_cast<uint16_t>(~kBitmapChanged);
    if (sizeOut) *sizeOut = LCDBitmap_allocSize(out->rowbytes, height, withMask);
    return out;
}

LCDBitmap* LCDBitmap_createRotatedImage(const LCDBitmap* bitmap, size_t* sizeOut, float angle, float xScale,
                                        float yScale)
{
    if (sizeOut) *sizeOut = 0;
    if (bitmap == nullptr) {
        reportNullSource();
        return nullptr;
    }
    if (!isfinite(angle) || !isfinite(xScale) || !isfinite(yScale)) return nullptr;
    const float A = static_cast<float>(LCDBitmap_fullWidth(bitmap)) * xScale;
    const float B = static_cast<float>(LCDBitmap_fullHeight(bitmap)) * yScale;
    const float s = sinf(angle * kDegrees), c = cosf(angle * kDegrees);
    // Corners of the scaled image turned about its top-left. Only the extent matters here, so the
    // pivot makes no difference.
    const float cx[4] = {0.0f, A * c, A * c - B * s, -B * s};
    const float cy[4] = {0.0f, A * s, A * s + B * c, B * c};
    float minX = cx[0], maxX = cx[0], minY = cy[0], maxY = cy[0];
    for (int i = 1; i < 4; ++i) {
        minX = fminf(minX, cx[i]);
        maxX = fmaxf(maxX, cx[i]);
        minY = fminf(minY, cy[i]);
        maxY = fmaxf(maxY, cy[i]);
    }
    // 8 x 4 turned by 90 degrees spans about -4 to 0 and 0 to 8, and the 0.001 keeps the result at
    // exactly 4 x 8 despite rounding in the sine and cosine.
    const float w = ceilf(maxX - 0.001f) - floorf(minX + 0.001f);
    const float h = ceilf(maxY - 0.001f) - floorf(minY + 0.001f);
    if (!(w >= 0.0f && w < 65536.0f) || !(h >= 0.0f && h < 65536.0f)) return nullptr;
    const int width = static_cast<int>(w), height = static_cast<int>(h);
    float snapped;
    // Any angle away from a quarter turn leaves uncovered corners in the bounding rect, so the
    // copy needs a mask there too.
    const int withMask = (bitmap->flags & kBitmapHasMask) || !nearQuarterTurn(angle, snapped) ||
                         (bitmap->leftpad | bitmap->rightpad | bitmap->toppad | bitmap->bottompad) != 0;
    LCDBitmap* out = emptyLCDBitmap(width, height, withMask);
    if (out == nullptr) return nullptr;
    int x = width / 2, y = height / 2;
    LCDRect clip{0, width, 0, height};
    if (qvxversion <= 20705) {
        // Older games got a blank image for a mirrored axis: the position and
        // the clip edge were negated.
        if (xScale < 0.0f) {
            x = -x;
            clip.right = -clip.right;
        }
        if (yScale < 0.0f) {
            y = -y;
            clip.bottom = -clip.bottom;
        }
    }
    LCDBitmap_drawRotated(out, nullptr, bitmap, x, y, kDrawModeCopy, angle, 0.5f, 0.5f, xScale, yScale, clip);
    out->flags &= static_cast<uint16_t>(~kBitmapChanged);
    if (sizeOut) *sizeOut = LCDBitmap_allocSize(out->rowbytes, height, withMask);
    return out;
}

}
