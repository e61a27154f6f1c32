/*
 * Draws a bitmap into another one turned by a quarter turn, using one general routine and two fast
 * ones. LCDBitmap_drawRotated90 places and clips the block, then builds each target row from one
 * source column in word buffers and hands it to the blitter for compositing. When an unmasked
 * source exactly fills the target, frameLeft or frameRight transposes 8 x 8 blocks straight into
 * the target instead. The left, right and frame entry points just choose a turn code and a clip
 * for that routine. No state is kept between calls.
 */
#include "gfx/rotate.h"

#include "gfx/blit.h"

// Shifting an entry left by 0 to 7 moves the four bits to the same column of four different rows.
// Entry 5 (bits 0 and 2) is 0x00010001.
extern "C" const uint32_t rotlut[16] = {
    0x00000000u, 0x00000001u, 0x00000100u, 0x00000101u, 0x00010000u, 0x00010001u, 0x00010100u, 0x00010101u,
    0x01000000u, 0x01000001u, 0x01000100u, 0x01000101u, 0x01010000u, 0x01010001u, 0x01010100u, 0x01010101u,
};

namespace {

// Nibbles with their four bits in reverse order.
const uint8_t kReversedNibble[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

// Gathers bits in acc and touches memory once per 32 pixels. With firstBit 30 and count 4, two
// bits end word 0 and two start word 1.
template <bool Flipped>
void copyColumn(uint32_t* row, int firstBit, const uint8_t* src, int rowStep, uint8_t bitMask, int count)
{
    if (count <= 0) return;
    uint32_t* word = row + (firstBit >> 5);
    uint32_t bit = 0x80000000u >> (firstBit & 31);
    uint32_t acc = 0;
    // Widened so that r * step is computed in pointer width rather than int.
    const ptrdiff_t step = rowStep;
    for (int n = 0; n < count; ++n) {
        ptrdiff_t r = Flipped ? count - 1 - n : n;
        if (src[r * step] & bitMask) acc |= bit;
        bit >>= 1;
        if (bit == 0) {
            *word++ |= acc;
            acc = 0;
            bit = 0x80000000u;
        }
    }
    // After a span that ends on a word boundary, word already points past the last word used, so
    // nothing more may be written.
    if (bit != 0x80000000u) *word |= acc;
}

// The frame routines run for sources without a mask, so each target pixel becomes covered. Whole
// bytes are enough because the target width is a multiple of 8 there.
void setCoveredMask(LCDBitmap* target)
{
    uint8_t* mask = LCDBitmap_maskRows(target);
    if (mask == nullptr) return;
    for (int y = 0; y < target->height; ++y)
        memset(mask + static_cast<size_t>(y) * target->rowbytes, 0xFF, static_cast<size_t>(target->width) / 8);
}

// Turned left: target (X, Y) shows source (Ht - 1 - Y, X), 8 x 8 pixels per
// step. Band b (target rows Ht - 8b - 8 ...) comes from source byte column b.
void frameLeft(LCDBitmap* target, const LCDBitmap* source)
{
    const int tw = target->width, th = target->height;
    const size_t tRowbytes = target->rowbytes, sRowbytes = source->rowbytes;
    uint8_t* tRows = LCDBitmap_rows(target);
    const uint8_t* sRows = LCDBitmap_rows(source);
    const uint8_t inv = (source->flags & kBitmapInverted) ? 0xFF : 0;
    for (int b = 0; b < th / 8; ++b) {
        uint8_t* band = tRows + static_cast<size_t>(th - 8 * b - 8) * tRowbytes;
        for (int c = 0; c < tw / 8; ++c) {
            // Source rows 8c to 8c + 7 supply the eight pixels of target byte c, top row leftmost.
            const uint8_t* s = sRows + static_cast<size_t>(8 * c) * sRowbytes + b;
            uint32_t lo = 0, hi = 0;
            for (int k = 0; k < 8; ++k) {
                uint8_t v = s[k * sRowbytes];
                // Each k adds into its own bit position, so the sums cannot carry. Source pixel
                // (0, 0) is v = 0x80 at k = 0: rotlut[8] << 7 is 0x80000000, which puts 0x80 into
                // band row 7, the bottom left of the target.
                lo += rotlut[v & 15] << (7 - k);
                hi += rotlut[v >> 4] << (7 - k);
            }
            for (int m = 0; m < 4; ++m) {
                band[m * tRowbytes + c] = static_cast<uint8_t>((lo >> (8 * m)) ^ inv);
                band[(m + 4) * tRowbytes + c] = static_cast<uint8_t>((hi >> (8 * m)) ^ inv);
            }
        }
    }
    setCoveredMask(target);
}

// Turned right: target (X, Y) shows source (Y, Wt - 1 - X). Band b (target
// rows 8b ...) comes from source byte column b, source rows weighted 2^k.
void frameRight(LCDBitmap* target, const LCDBitmap* source)
{
    const int tw = target->width, th = target->height;
    const size_t tRowbytes = target->rowbytes, sRowbytes = source->rowbytes;
    uint8_t* tRows = LCDBitmap_rows(target);
    const uint8_t* sRows = LCDBitmap_rows(source);
    const uint8_t inv = (source->flags & kBitmapInverted) ? 0xFF : 0;
    for (int b = 0; b < th / 8; ++b) {
        uint8_t* band = tRows + static_cast<size_t>(8 * b) * tRowbytes;
        // Counting c down makes the source rows run from the top, since the last target byte shows
        // source rows 0 to 7.
        for (int c = tw / 8 - 1; c >= 0; --c) {
            const uint8_t* s = sRows + static_cast<size_t>(tw - 8 - 8 * c) * sRowbytes + b;
            uint32_t lo = 0, hi = 0;
            for (int k = 0; k < 8; ++k) {
                uint8_t v = s[k * sRowbytes];
                // The nibble is reversed because the leftmost source pixel belongs in the band's
                // top row. Source pixel (0, 0) gives nibble 8, reversed 1, so lo is 1 and lands in
                // the last pixel of target row 0.
                lo += rotlut[kReversedNibble[v >> 4]] << k;
                hi += rotlut[kReversedNibble[v & 15]] << k;
            }
            for (int m = 0; m < 4; ++m) {
                band[m * tRowbytes + c] = static_cast<uint8_t>((lo >> (8 * m)) ^ inv);
                band[(m + 4) * tRowbytes + c] = static_cast<uint8_t>((hi >> (8 * m)) ^ inv);
            }
        }
    }
    setCoveredMask(target);
}

}  // namespace

extern "C" {

void _copyBitmapColumn(uint32_t* row, int firstBit, const uint8_t* sourceByte, int rowStep, uint8_t bitMask,
                       int count)
{
    copyColumn<false>(row, firstBit, sourceByte, rowStep, bitMask, count);
}

void _copyBitmapColumn_flipped(uint32_t* row, int firstBit, const uint8_t* sourceByte, int rowStep, uint8_t bitMask,
                               int count)
{
    copyColumn<true>(row, firstBit, sourceByte, rowStep, bitMask, count);
}

LCDRect LCDBitmap_drawRotated90(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                                LCDDrawMode mode, LCDFlip code, LCDRect clip)
{
    const bool mirrorColumns = (code & 2) != 0;  // target column i shows source row H - 1 - i
    const bool sourceColumnJ = (code & 1) != 0;  // target row j shows source column j
    const int W = bitmap->width, H = bitmap->height;
    // The padding trimmed from whichever source edge ends up on the left and on top shifts the
    // stored block. The sums are 64-bit so that extreme positions cannot overflow before clipping.
    const int64_t px = int64_t{x} + (mirrorColumns ? bitmap->bottompad : bitmap->toppad);
    const int64_t py = int64_t{y} + (sourceColumnJ ? bitmap->leftpad : bitmap->rightpad);
    // Intersects the block with clip alone; clip must therefore lie inside the target, whose rows
    // are addressed from the result.
    int64_t l = px > clip.left ? px : clip.left;
    int64_t r = px + H < clip.right ? px + H : clip.right;
    int64_t t = py > clip.top ? py : clip.top;
    int64_t b = py + W < clip.bottom ? py + W : clip.bottom;
    if (l >= r || t >= b) return LCDRect{0, 0, 0, 0};
    const LCDRect drawn{static_cast<int32_t>(l), static_cast<int32_t>(r), static_cast<int32_t>(t),
                        static_cast<int32_t>(b)};

    // The block routines write whole bytes over the whole target and know no stencil, mask, mode
    // or clip, so each of these has to be ruled out first.
    if (px == 0 && py == 0 && W == target->height && H == target->width && W % 8 == 0 && H % 8 == 0 &&
        clip.left == 0 && clip.top == 0 && clip.right == target->width && clip.bottom == target->height &&
        stencil == nullptr && !(bitmap->flags & kBitmapHasMask) && mode == kDrawModeCopy &&
        (code == 0 || code == 3)) {
        if (code == 0)
            frameLeft(target, bitmap);
        else
            frameRight(target, bitmap);
        target->flags |= kBitmapChanged;
        return drawn;
    }

    uint32_t srcBuf[kBlitMaxRowWords];
    uint32_t maskBuf[kBlitMaxRowWords];
    // The buffers start at the target word holding drawn.left, so their bits line up with the
    // target's. For left 37 and right 70, o is 5, end is 38, words is 2 and tByte is 4.
    const int o = drawn.left & 31;
    const int span = drawn.right - drawn.left;
    const int end = o + span;
    const int words = (end + 31) / 32;
    const int i0 = static_cast<int>(drawn.left - px);  // first block column drawn
    const int rowbytes = bitmap->rowbytes;
    const uint8_t* sRows = LCDBitmap_rows(bitmap);
    const uint8_t* sMask = LCDBitmap_maskRows(bitmap);
    // The span reads source rows [first, first + span): i0 on, or (mirrored)
    // from H - 1 - i0 upward.
    const int firstRow = mirrorColumns ? H - i0 - span : i0;
    const size_t firstOffset = static_cast<size_t>(firstRow) * rowbytes;
    uint8_t* tRows = LCDBitmap_rows(target);
    uint8_t* tMask = LCDBitmap_maskRows(target);
    const size_t tRowbytes = target->rowbytes;
    const size_t tByte = static_cast<size_t>(drawn.left >> 5) * 4;
    const uint8_t modeByte = blit_modeByte(mode, bitmap);

    for (int ty = drawn.top; ty < drawn.bottom; ++ty) {
        if (stencil && !blit_stencilPassesRow(stencil, ty)) continue;
        const int j = static_cast<int>(ty - py);
        const int column = sourceColumnJ ? j : W - 1 - j;
        const size_t byteOffset = firstOffset + static_cast<size_t>(column >> 3);
        // Column 10 is byte 1 with mask 0x20.
        const uint8_t bitMask = static_cast<uint8_t>(0x80 >> (column & 7));
        // The column copy ors its bits in, so the previous row has to be wiped.
        for (int i = 0; i < words; ++i) srcBuf[i] = 0;
        if (mirrorColumns)
            _copyBitmapColumn_flipped(srcBuf, o, sRows + byteOffset, rowbytes, bitMask, span);
        else
            _copyBitmapColumn(srcBuf, o, sRows + byteOffset, rowbytes, bitMask, span);
        if (sMask) {
            for (int i = 0; i < words; ++i) maskBuf[i] = 0;
            if (mirrorColumns)
                _copyBitmapColumn_flipped(maskBuf, o, sMask + byteOffset, rowbytes, bitMask, span);
            else
                _copyBitmapColumn(maskBuf, o, sMask + byteOffset, rowbytes, bitMask, span);
        } else {
            for (int i = 0; i < words; ++i) maskBuf[i] = 0xFFFFFFFFu;
        }
        // Source bits outside the span must not reach the neighbouring pixels that share the first
        // and last word.
        blit_clearOutsideSpan(maskBuf, o, end);
        if (stencil) _applyStencil(maskBuf, stencil, ty, drawn.left, words * 32);
        uint8_t* trow = tRows + static_cast<size_t>(ty) * tRowbytes + tByte;
        uint8_t* tmrow = tMask ? tMask + static_cast<size_t>(ty) * tRowbytes + tByte : nullptr;
        _compositeRowAndMask(trow, tmrow, srcBuf, maskBuf, words * 32, modeByte);
    }
    target->flags |= kBitmapChanged;
    return drawn;
}

// The flip constant serves as a turn code here: kImageFlippedX switches the source column order.
LCDRect LCDBitmap_drawRotatedLeft(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                                  LCDDrawMode mode, int flipped, LCDRect clip)
{
    return LCDBitmap_drawRotated90(target, stencil, bitmap, x, y, mode, flipped ? kImageFlippedX : kImageUnflipped,
                                   clip);
}

LCDRect LCDBitmap_drawRotatedRight(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x,
                                   int y, LCDDrawMode mode, int flipped, LCDRect clip)
{
    return LCDBitmap_drawRotated90(target, stencil, bitmap, x, y, mode, flipped ? kImageFlippedY : kImageFlippedXY,
                                   clip);
}

// The clip is the whole target, so the fast path depends on the source alone: its size, its mask,
// and its top and right padding being zero.
LCDRect LCDBitmap_drawRotatedLeftFrame(LCDBitmap* target, const LCDBitmap* source)
{
    return LCDBitmap_drawRotated90(target, nullptr, source, 0, 0, kDrawModeCopy, kImageUnflipped,
                                   LCDRect{0, target->width, 0, target->height});
}

// Here the bottom and left padding have to be zero for the fast path.
LCDRect LCDBitmap_drawRotatedRightFrame(LCDBitmap* target, const LCDBitmap* source)
{
    return LCDBitmap_drawRotated90(target, nullptr, source, 0, 0, kDrawModeCopy, kImageFlippedXY,
                                   LCDRect{0, target->width, 0, target->height});
}

}
