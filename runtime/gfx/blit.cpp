/*
 * Draws one-bit images into one-bit targets with a draw mode, flips, a clip and an optional
 * stencil, in words whose top bit is the leftmost pixel. LCDBitmap_drawBitmap places and clips the
 * image, then takes a byte copy for aligned opaque images, a direct word loop when there is no
 * stencil or X flip, or a buffered loop. The buffered loop reads source and mask rows, clears mask
 * bits outside the drawn columns and under the stencil, and composites what remains. The clip must
 * already lie inside the target, because target rows and words are addressed from it unchecked.
 */
#include "gfx/blit.h"

#include "gfx/blit_rows.h"
#include "platform/platform.h"

using namespace qv_blitrows;

namespace {

// Result of a draw-mode rule for source word s and target word d.
template <int Mode>
inline uint32_t applyMode(uint32_t s, uint32_t d)
{
    // Mode is a template argument, so the switch is settled at compile time and the word loops
    // carry no branch on it. With white transparent, a source 1 keeps the target bit and a source
    // 0 clears it, which is a plain AND; black transparent is the matching OR.
    switch (Mode) {
    case kDrawModeCopy: return s;
    case kDrawModeWhiteTransparent: return d & s;
    case kDrawModeBlackTransparent: return d | s;
    case kDrawModeFillWhite: return 0xFFFFFFFFu;
    case kDrawModeFillBlack: return 0;
    case kDrawModeXOR: return d ^ s;
    case kDrawModeNXOR: return d ^ ~s;
    default: return ~s;  // kDrawModeInverted
    }
}

// Mask bits a mode makes opaque in a target that has a mask.
template <int Mode>
inline uint32_t maskSet(uint32_t s, uint32_t m)
{
    // Pixels that a transparent mode skips leave the target's mask as it was, so white transparent
    // makes only black source pixels opaque. s must already be inverted when the source is, or the
    // wrong pixels would count as skipped.
    if (Mode == kDrawModeWhiteTransparent) return m & ~s;
    if (Mode == kDrawModeBlackTransparent) return m & s;
    return m;
}

// Bits where mask is 0 keep the old target value; the others take the result of the mode. The
// target's mask is only ORed into, so drawing can make pixels opaque but not transparent again.
// When TargetMask is false tm is not touched and may be null.
template <int Mode, bool TargetMask>
void compositeWords(uint8_t* t, uint8_t* tm, const uint32_t* src, const uint32_t* mask, int words, uint32_t inv)
{
    for (int i = 0; i < words; ++i) {
        uint32_t m = mask[i];
        uint32_t s = src[i] ^ inv;
        uint32_t d = loadBE32(t + 4 * i);
        storeBE32(t + 4 * i, (d & ~m) | (applyMode<Mode>(s, d) & m));
        if (TargetMask) storeBE32(tm + 4 * i, loadBE32(tm + 4 * i) | maskSet<Mode>(s, m));
    }
}

// Settles once per row whether the target has a mask, so that the word loop does not test it
// again.
template <int Mode>
void compositeMode(uint8_t* t, uint8_t* tm, const uint32_t* src, const uint32_t* mask, int words, uint32_t inv)
{
    if (tm)
        compositeWords<Mode, true>(t, tm, src, mask, words, inv);
    else
        compositeWords<Mode, false>(t, nullptr, src, mask, words, inv);
}

// Must give the same result as applyMode for each mode: one row can mix single words and pairs,
// and a difference would show as a seam between them. The same holds for maskSet64 and maskSet.
template <int Mode>
inline uint64_t applyMode64(uint64_t s, uint64_t d)
{
    switch (Mode) {
    case kDrawModeCopy: return s;
    case kDrawModeWhiteTransparent: return d & s;
    case kDrawModeBlackTransparent: return d | s;
    case kDrawModeFillWhite: return ~uint64_t{0};
    case kDrawModeFillBlack: return 0;
    case kDrawModeXOR: return d ^ s;
    case kDrawModeNXOR: return d ^ ~s;
    default: return ~s;
    }
}

template <int Mode>
inline uint64_t maskSet64(uint64_t s, uint64_t m)
{
    if (Mode == kDrawModeWhiteTransparent) return m & ~s;
    if (Mode == kDrawModeBlackTransparent) return m & s;
    return m;
}

// The unflipped, unstencilled draw row by row with no intermediate buffers:
// the same words as drawGeneral's read, span clearing and composite, but
// each target word is composed as it is read, and the words whose source
// bits lie wholly inside the source row go two at a time as 64-bit words.
template <int Mode, bool SourceMask, bool TargetMask>
void drawRowsDirect(LCDBitmap* target, const LCDBitmap* bitmap, int64_t px, int64_t py, LCDFlip flip,
                    LCDRect drawn, uint32_t inv)
{
    // Target word 0 is the aligned word holding column cl, and base is the source column that
    // falls on its top bit. With cl 40, cr 100 and px 37: o is 8, end 68, words 3, d 3 and base
    // -5. The shift and the AND then split base by flooring, so q0 is -1 and k is 27 (-32 + 27 =
    // -5). The edges become 0x00FFFFFF and 0xF0000000, keeping columns 40 to 63 of the first word
    // and 96 to 99 of the last. The drawn rectangle must not be empty.
    const int cl = drawn.left, cr = drawn.right;
    const int o = cl & 31;
    const int end = o + (cr - cl);
    const int words = (end + 31) / 32;
    const int d = static_cast<int>(cl - px);
    const bool flipY = (flip & kImageFlippedY) != 0;
    const int height = bitmap->height;
    const int sRowbytes = bitmap->rowbytes;
    const int sWords = wordsPerRow(sRowbytes);
    const uint8_t* sRows = LCDBitmap_rows(bitmap);
    const uint8_t* sMask = LCDBitmap_maskRows(bitmap);
    uint8_t* tRows = LCDBitmap_rows(target);
    uint8_t* tMask = LCDBitmap_maskRows(target);
    const size_t tRowbytes = target->rowbytes;
    const size_t tByte = static_cast<size_t>(cl >> 5) * 4;
    const int base = d - o;
    const int q0 = base >> 5, k = base & 31;
    const uint64_t inv64 = inv ? ~uint64_t{0} : 0;
    const uint32_t firstEdge = 0xFFFFFFFFu >> o;
    const uint32_t lastEdge = (end & 31) ? ~(0xFFFFFFFFu >> (end & 31)) : 0xFFFFFFFFu;
    // Pairs (i, i + 1) read source words q0 + i .. q0 + i + 2; they run over words 1 .. words - 1, the last pair taking
    // the right edge with it.
    int pairLo = 1 > -q0 ? 1 : -q0;
    // Pairs load source words straight from the row with no range check, so word q0 + i + 2 may be
    // at most sWords - 1. With 4 source words and q0 -1 the last start is 2, which reads words 1
    // to 3.
    int pairHi = sWords - q0 - 3;  // last i a pair may start at
    if (pairHi > words - 2) pairHi = words - 2;
    // The high half is word words - 2, drawn whole, and the low half is the last word, cut at the
    // right edge.
    const uint64_t lastPairEdge = 0xFFFFFFFF00000000ull | lastEdge;

    // Composes one target word, with edge limiting the pixels it may change. It goes through
    // readBits32, so it also serves the words whose source bits reach past either end of the
    // source row.
    auto word = [&](uint8_t* t, uint8_t* tm, const uint8_t* srow, const uint8_t* mrow, int i, uint32_t edge) {
        uint32_t m = edge;
        if (SourceMask) m &= readBits32(mrow, sWords, base + 32 * i);
        uint32_t sv = readBits32(srow, sWords, base + 32 * i) ^ inv;
        uint32_t dv = loadBE32(t + 4 * i);
        storeBE32(t + 4 * i, (dv & ~m) | (applyMode<Mode>(sv, dv) & m));
        if (TargetMask) storeBE32(tm + 4 * i, loadBE32(tm + 4 * i) | maskSet<Mode>(sv, m));
    };
    // A pair's 64 source bits from the word before it (carried over from
    // the previous pair) and the next two words: (prev : next two) << k.
    const int kk = k;
    // The shifts stay legal for every k from 0 to 31: the left one runs from 32 to 63 and the
    // right one from 32 down to 1. For k 0 the result is the carried word followed by the high
    // half of next. The low half of next becomes the carry, being the first word the pair two
    // places on needs.
    auto take = [kk](uint32_t& carry, const uint8_t* p) {
        uint64_t next = loadBE64(p);
        uint64_t bits = (static_cast<uint64_t>(carry) << (32 + kk)) | (next >> (32 - kk));
        carry = static_cast<uint32_t>(next);
        return bits;
    };
    // The carries tie each pair to the one before it: i must grow by exactly 2 between calls on a
    // row, and cs and cm must start as source words q0 + i. m is taken by value, so the mask bits
    // narrow it for this pair only.
    auto pair = [&](uint8_t* t, uint8_t* tm, uint32_t& cs, uint32_t& cm, const uint8_t* srow, const uint8_t* mrow,
                    int i, uint64_t m) {
        if (SourceMask) m &= take(cm, mrow + 4 * (q0 + i + 1));
        uint64_t sv = take(cs, srow + 4 * (q0 + i + 1)) ^ inv64;
        uint64_t dv = loadBE64(t + 4 * i);
        storeBE64(t + 4 * i, (dv & ~m) | (applyMode64<Mode>(sv, dv) & m));
        if (TargetMask) storeBE64(tm + 4 * i, loadBE64(tm + 4 * i) | maskSet64<Mode>(sv, m));
    };

    for (int ty = drawn.top; ty < drawn.bottom; ++ty) {
        // A Y flip only changes which stored row is read: with height 10, target row py shows
        // source row 9. The bits inside a row are unaffected, so the direct loop can serve it.
        int j = static_cast<int>(ty - py);
        if (flipY) j = height - 1 - j;
        const uint8_t* srow = sRows + static_cast<size_t>(j) * sRowbytes;
        const uint8_t* mrow = SourceMask ? sMask + static_cast<size_t>(j) * sRowbytes : nullptr;
        uint8_t* t = tRows + static_cast<size_t>(ty) * tRowbytes + tByte;
        uint8_t* tm = TargetMask ? tMask + static_cast<size_t>(ty) * tRowbytes + tByte : nullptr;
        // Both edges fall in the same word here, so their masks are combined; drawing them one
        // after the other would apply a mode such as XOR twice.
        if (words == 1) {
            word(t, tm, srow, mrow, 0, firstEdge & lastEdge);
            continue;
        }
        word(t, tm, srow, mrow, 0, firstEdge);
        int i = 1;
        for (; i < pairLo && i < words - 1; ++i) word(t, tm, srow, mrow, i, 0xFFFFFFFFu);
        // The last pair may carry the right edge: it goes after the loop.
        const int fullHi = pairHi == words - 2 ? pairHi - 2 : pairHi;
        // With 5 words and a long enough source, pairHi is 3 and fullHi is 1: the pair at 1 draws
        // words 1 and 2, then the pair at 3 draws word 3 and the cut last word. With 4 words, i is
        // 1 and never meets words - 2, so the single-word code below finishes the row.
        if (i <= pairHi) {
            uint32_t cs = rowWord(srow, sWords, q0 + i), cm = SourceMask ? rowWord(mrow, sWords, q0 + i) : 0;
            for (; i <= fullHi; i += 2) pair(t, tm, cs, cm, srow, mrow, i, ~uint64_t{0});
            if (i == words - 2 && i <= pairHi) {
                pair(t, tm, cs, cm, srow, mrow, i, lastPairEdge);
                continue;
            }
        }
        // Draws what the pairs left over, either because the count did not come out even or
        // because the source row ends too early for another 64-bit load.
        for (; i < words - 1; ++i) word(t, tm, srow, mrow, i, 0xFFFFFFFFu);
        word(t, tm, srow, mrow, words - 1, lastEdge);
    }
    target->flags |= kBitmapChanged;
}

template <int Mode>
void drawDirectMode(LCDBitmap* target, const LCDBitmap* bitmap, int64_t px, int64_t py, LCDFlip flip, LCDRect drawn,
                    uint32_t inv)
{
    // Turns the two run-time mask questions into template arguments, giving each combination its
    // own loop without mask tests.
    const bool sourceMask = LCDBitmap_maskRows(bitmap) != nullptr, targetMask = LCDBitmap_maskRows(target) != nullptr;
    if (sourceMask && targetMask)
        drawRowsDirect<Mode, true, true>(target, bitmap, px, py, flip, drawn, inv);
    else if (sourceMask)
        drawRowsDirect<Mode, true, false>(target, bitmap, px, py, flip, drawn, inv);
    else if (targetMask)
        drawRowsDirect<Mode, false, true>(target, bitmap, px, py, flip, drawn, inv);
    else
        drawRowsDirect<Mode, false, false>(target, bitmap, px, py, flip, drawn, inv);
}

// The direct path for a known mode; false for a mode that changes nothing.
bool drawDirect(LCDBitmap* target, const LCDBitmap* bitmap, int64_t px, int64_t py, LCDFlip flip, LCDRect drawn,
                uint8_t modeByte)
{
    // Bit 7 of the mode byte asks for the source to be inverted before the mode is applied; the
    // low 7 bits are the mode, as packed by blit_modeByte.
    const uint32_t inv = (modeByte & 0x80) ? 0xFFFFFFFFu : 0;
    switch (modeByte & 0x7F) {
    case kDrawModeCopy: drawDirectMode<kDrawModeCopy>(target, bitmap, px, py, flip, drawn, inv); return true;
    case kDrawModeWhiteTransparent:
        drawDirectMode<kDrawModeWhiteTransparent>(target, bitmap, px, py, flip, drawn, inv);
        return true;
    case kDrawModeBlackTransparent:
        drawDirectMode<kDrawModeBlackTransparent>(target, bitmap, px, py, flip, drawn, inv);
        return true;
    case kDrawModeFillWhite: drawDirectMode<kDrawModeFillWhite>(target, bitmap, px, py, flip, drawn, inv); return true;
    case kDrawModeFillBlack: drawDirectMode<kDrawModeFillBlack>(target, bitmap, px, py, flip, drawn, inv); return true;
    case kDrawModeXOR: drawDirectMode<kDrawModeXOR>(target, bitmap, px, py, flip, drawn, inv); return true;
    case kDrawModeNXOR: drawDirectMode<kDrawModeNXOR>(target, bitmap, px, py, flip, drawn, inv); return true;
    case kDrawModeInverted: drawDirectMode<kDrawModeInverted>(target, bitmap, px, py, flip, drawn, inv); return true;
    default: return false;
    }
}

// Bits of the stencil's full-area columns [p, p + 32) on stored row `row`,
// 0 for columns in the padding or past the stored width.
inline uint32_t stencilBits(const LCDBitmap* s, const uint8_t* row, int64_t p)
{
    // sp is the stored column under the word's top bit. With leftpad 4, width 20 and p 0, sp is
    // -4: the first cut leaves 0x0FFFFFFF and the second, with valid 24, leaves 0x0FFFFF00, which
    // is columns 4 to 23. The early return keeps both shift counts below 32. The right cut matters
    // because a row's last bytes can hold bits past the width.
    int64_t sp = p - s->leftpad;
    if (sp >= s->width || sp <= -32) return 0;
    int start = static_cast<int>(sp);
    uint32_t bits = readBits32(row, wordsPerRow(s->rowbytes), start);
    if (start < 0) bits &= 0xFFFFFFFFu >> -start;
    int valid = s->width - start;
    if (valid < 32) bits &= ~(0xFFFFFFFFu >> valid);
    return bits;
}

// The % operator rounds toward zero, so a negative coordinate would give a negative index: -1 % 8
// is -1, while the tile column wanted is 7. n must be positive.
inline int64_t floorMod(int64_t a, int64_t n)
{
    int64_t r = a % n;
    return r < 0 ? r + n : r;
}

// memcpy allows unaligned addresses, and flipping all bits gives the same bytes in either byte
// order, so no swap is needed.
inline void copyInvertedBytes(uint8_t* d, const uint8_t* s, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        memcpy(&v, s + i, 8);
        v = ~v;
        memcpy(d + i, &v, 8);
    }
    for (; i < n; ++i) d[i] = static_cast<uint8_t>(~s[i]);
}

// The fast copy of a mask-less, unflipped source in copy mode at a
// byte-aligned position with its whole width visible.
void copyBytes(LCDBitmap* target, const LCDBitmap* bitmap, int px, int top, int bottom, int firstSourceRow)
{
    const int tRowbytes = target->rowbytes, sRowbytes = bitmap->rowbytes;
    uint8_t* tRows = LCDBitmap_rows(target);
    uint8_t* tMask = LCDBitmap_maskRows(target);
    const uint8_t* sRows = LCDBitmap_rows(bitmap);
    const bool inverted = (bitmap->flags & kBitmapInverted) != 0;
    const size_t bytes = static_cast<size_t>(bitmap->width) / 8;
    const int rows = bottom - top;
    uint8_t* dst = tRows + static_cast<size_t>(top) * tRowbytes + px / 8;
    const uint8_t* src = sRows + static_cast<size_t>(firstSourceRow) * sRowbytes;

    // With equal widths and row sizes the rows follow each other identically in both buffers, so
    // they move as one block, together with any bytes past the width.
    if (px == 0 && bitmap->width == target->width && sRowbytes == tRowbytes) {
        size_t total = static_cast<size_t>(rows) * tRowbytes;
        if (inverted)
            copyInvertedBytes(dst, src, total);
        else
            memcpy(dst, src, total);
    } else {
        if (inverted) {
            for (int r = 0; r < rows; ++r)
                copyInvertedBytes(dst + static_cast<size_t>(r) * tRowbytes, src + static_cast<size_t>(r) * sRowbytes,
                                  bytes);
        } else {
            copyRows(dst, tRowbytes, src, sRowbytes, bytes, rows);
        }
    }
    // Copy mode writes every covered pixel, so all of them become opaque in the target, as the
    // word loops would have made them.
    if (tMask)
        for (int r = top; r < bottom; ++r) memset(tMask + static_cast<size_t>(r) * tRowbytes + px / 8, 0xFF, bytes);
}

// Handles whatever the byte copy cannot. d counts from the visible edge, so it is 0 or more and
// below the image width, and px itself may lie far outside the target.
LCDRect drawGeneral(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int64_t px, int64_t py,
                    LCDDrawMode mode, LCDFlip flip, LCDRect drawn)
{
    uint32_t srcBuf[kBlitMaxRowWords];
    uint32_t maskBuf[kBlitMaxRowWords];

    const int cl = drawn.left, cr = drawn.right;
    const int o = cl & 31;
    const int span = cr - cl;
    const int end = o + span;
    const int words = (end + 31) / 32;
    const int d = static_cast<int>(cl - px);  // first source column drawn (unflipped)
    const bool flipX = (flip & kImageFlippedX) != 0, flipY = (flip & kImageFlippedY) != 0;
    const int width = bitmap->width, height = bitmap->height;
    const int sRowbytes = bitmap->rowbytes;
    const int sWords = wordsPerRow(sRowbytes);
    const uint8_t* sRows = LCDBitmap_rows(bitmap);
    const uint8_t* sMask = LCDBitmap_maskRows(bitmap);
    uint8_t* tRows = LCDBitmap_rows(target);
    uint8_t* tMask = LCDBitmap_maskRows(target);
    const size_t tRowbytes = target->rowbytes;
    const size_t tByte = static_cast<size_t>(cl >> 5) * 4;
    const uint8_t modeByte = blit_modeByte(mode, bitmap);
    if (stencil == nullptr && !flipX) {
        // The direct loops mark the target as changed themselves; an unknown mode draws nothing,
        // but the flag is set here so that both routes leave it the same.
        if (!drawDirect(target, bitmap, px, py, flip, drawn, modeByte)) target->flags |= kBitmapChanged;
        return drawn;
    }

    // Source bit position of buffer bit 0 (unflipped) or of the last bit of
    // buffer word 0 minus 31 (flipped; the words are then bit-reversed).
    const int base = flipX ? width - 32 + o - d : d - o;

    // With an X flip, a 40-pixel image whose left edge is at column 0 has d and o 0 and base 8.
    // Buffer word 0 then covers source columns 8 to 39 backwards, which puts column 39 at the
    // left.
    for (int ty = drawn.top; ty < drawn.bottom; ++ty) {
        if (stencil && !blit_stencilPassesRow(stencil, ty)) continue;
        int j = static_cast<int>(ty - py);
        if (flipY) j = height - 1 - j;
        const uint8_t* srow = sRows + static_cast<size_t>(j) * sRowbytes;
        if (flipX)
            readRowReversed(srcBuf, words, srow, sWords, base);
        else
            readRow(srcBuf, words, srow, sWords, base);
        if (sMask) {
            const uint8_t* mrow = sMask + static_cast<size_t>(j) * sRowbytes;
            if (flipX)
                readRowReversed(maskBuf, words, mrow, sWords, base);
            else
                readRow(maskBuf, words, mrow, sWords, base);
        } else {
            for (int i = 0; i < words; ++i) maskBuf[i] = 0xFFFFFFFFu;
        }
        // Buffer words are whole target words, so without this the neighbours of the drawn columns
        // in the first and last word would be overwritten.
        blit_clearOutsideSpan(maskBuf, o, end);
        // The stencil is laid out from the target's own origin, not from the image position, so it
        // gets cl and ty.
        if (stencil) _applyStencil(maskBuf, stencil, ty, cl, words * 32);
        uint8_t* trow = tRows + static_cast<size_t>(ty) * tRowbytes + tByte;
        uint8_t* tmrow = tMask ? tMask + static_cast<size_t>(ty) * tRowbytes + tByte : nullptr;
        _compositeRowAndMask(trow, tmrow, srcBuf, maskBuf, words * 32, modeByte);
    }
    target->flags |= kBitmapChanged;
    return drawn;
}

}  // namespace

extern "C" {

// Modes outside the enum, negative ones included through the unsigned cast, become 0x7F, which the
// dispatch treats as drawing nothing. XOR from an inverted source gives 0x85.
uint8_t blit_modeByte(LCDDrawMode mode, const LCDBitmap* source)
{
    unsigned m = static_cast<unsigned>(mode);
    uint8_t byte = m > kDrawModeInverted ? 0x7F : static_cast<uint8_t>(m);
    if (source->flags & kBitmapInverted) byte |= 0x80;
    return byte;
}

// Keeps only bits offset to end - 1. For 8 and 68, word 0 is cut to its low 24 bits, word 1 is
// left alone and word 2 keeps its top 4. When end is a multiple of 32 there is no partial word,
// and maskRow[end >> 5] would lie past the row, hence the test.
void blit_clearOutsideSpan(uint32_t* maskRow, int offset, int end)
{
    if (end <= offset) {
        for (int i = 0; i < (end + 31) / 32; ++i) maskRow[i] = 0;
        return;
    }
    int first = offset >> 5;
    for (int i = 0; i < first; ++i) maskRow[i] = 0;
    maskRow[first] &= 0xFFFFFFFFu >> (offset & 31);
    if (end & 31) maskRow[end >> 5] &= ~(0xFFFFFFFFu >> (end & 31));
}

// Lets the caller skip a row before reading any source bits. It may pass a row that _applyStencil
// then blocks completely, such as a padding row of a tiled stencil. An untiled inverted stencil
// passes everywhere, since the area outside it reads as 0 and inverts to 1.
int blit_stencilPassesRow(const LCDBitmap* stencil, int y)
{
    if (stencil->flags & kBitmapTiledStencil)
        return LCDBitmap_fullWidth(stencil) > 0 && LCDBitmap_fullHeight(stencil) > 0;
    if (stencil->flags & kBitmapInverted) return 1;
    int64_t sy = int64_t{y} - stencil->toppad;
    return sy >= 0 && sy < stencil->height;
}

// ANDs the stencil into maskRow, so it can block pixels but not bring back ones already cleared.
// maskRow's first bit stands for x rounded down to a multiple of 32, so x 40 starts at column 32,
// matching the buffers of drawGeneral.
void _applyStencil(uint32_t* maskRow, const LCDBitmap* stencil, int y, int x, int bitCount)
{
    const int words = bitCount / 32;
    if (words <= 0) return;
    const uint32_t inv = (stencil->flags & kBitmapInverted) ? 0xFFFFFFFFu : 0;
    const int64_t x32 = (int64_t{x} >> 5) << 5;
    const uint8_t* rows = LCDBitmap_rows(stencil);

    if (stencil->flags & kBitmapTiledStencil) {
        const int fw = LCDBitmap_fullWidth(stencil), fh = LCDBitmap_fullHeight(stencil);
        // A stencil without area blocks everything, inverted or not, and must leave before
        // floorMod divides by its size.
        if (fw == 0 || fh == 0) {
            for (int i = 0; i < words; ++i) maskRow[i] = 0;
            return;
        }
        int64_t sy = floorMod(y, fh) - stencil->toppad;
        const uint8_t* row = (sy >= 0 && sy < stencil->height) ? rows + static_cast<size_t>(sy) * stencil->rowbytes
                                                              : nullptr;
        if (fw >= 32) {
            // Whole 32-pixel words repeat; columns past the last whole word
            // of the stencil never show.
            const int64_t period = fw / 32;
            int64_t wi = floorMod(x32 >> 5, period);
            for (int i = 0; i < words; ++i) {
                uint32_t bits = row ? stencilBits(stencil, row, wi * 32) : 0;
                maskRow[i] &= bits ^ inv;
                if (++wi == period) wi = 0;
            }
        } else {
            // Narrower than a word: repeat the stencil's own width bit by bit.
            uint32_t tile = row ? stencilBits(stencil, row, 0) : 0;
            // With a 12-pixel stencil and x32 at 32, the first bit shows stencil column 8. col
            // runs on from word to word, because 32 need not be a multiple of the stencil width.
            int64_t col = floorMod(x32, fw);
            for (int i = 0; i < words; ++i) {
                uint32_t bits = 0;
                for (int b = 0; b < 32; ++b) {
                    bits |= ((tile >> (31 - col)) & 1u) << (31 - b);
                    if (++col == fw) col = 0;
                }
                maskRow[i] &= bits ^ inv;
            }
        }
        return;
    }

    int64_t sy = int64_t{y} - stencil->toppad;
    if (sy < 0 || sy >= stencil->height) {
        // Outside the stencil everything reads as 0: blocked unless inverted.
        if (!inv)
            for (int i = 0; i < words; ++i) maskRow[i] = 0;
        return;
    }
    const uint8_t* row = rows + static_cast<size_t>(sy) * stencil->rowbytes;
    for (int i = 0; i < words; ++i) maskRow[i] &= stencilBits(stencil, row, x32 + 32 * i) ^ inv;
}

// Counts whole words only, so bits past the last multiple of 32 are ignored; drawGeneral passes
// words * 32. The mode byte comes from blit_modeByte, with inversion in bit 7.
void _compositeRowAndMask(uint8_t* targetRow, uint8_t* targetMaskRow, const uint32_t* sourceRow,
                          const uint32_t* maskRow, int bitCount, uint8_t mode)
{
    const int words = bitCount / 32;
    if (words <= 0) return;
    const uint32_t inv = (mode & 0x80) ? 0xFFFFFFFFu : 0;
    switch (mode & 0x7F) {
    case kDrawModeCopy: compositeMode<kDrawModeCopy>(targetRow, targetMaskRow, sourceRow, maskRow, words, inv); break;
    case kDrawModeWhiteTransparent:
        compositeMode<kDrawModeWhiteTransparent>(targetRow, targetMaskRow, sourceRow, maskRow, words, inv);
        break;
    case kDrawModeBlackTransparent:
        compositeMode<kDrawModeBlackTransparent>(targetRow, targetMaskRow, sourceRow, maskRow, words, inv);
        break;
    case kDrawModeFillWhite:
        compositeMode<kDrawModeFillWhite>(targetRow, targetMaskRow, sourceRow, maskRow, words, inv);
        break;
    case kDrawModeFillBlack:
        compositeMode<kDrawModeFillBlack>(targetRow, targetMaskRow, sourceRow, maskRow, words, inv);
        break;
    case kDrawModeXOR: compositeMode<kDrawModeXOR>(targetRow, targetMaskRow, sourceRow, maskRow, words, inv); break;
    case kDrawModeNXOR: compositeMode<kDrawModeNXOR>(targetRow, targetMaskRow, sourceRow, maskRow, words, inv); break;
    case kDrawModeInverted:
        compositeMode<kDrawModeInverted>(targetRow, targetMaskRow, sourceRow, maskRow, words, inv);
        break;
    default: break;  // unknown modes change nothing
    }
}

LCDRect LCDBitmap_drawBitmap(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x, int y,
                             LCDDrawMode mode, LCDFlip flip, LCDRect clip)
{
    const bool flipX = (flip & kImageFlippedX) != 0, flipY = (flip & kImageFlippedY) != 0;
    // Placement in 64 bits: a position near the int32 limits plus padding
    // must not wrap into the visible area.
    const int64_t px = int64_t{x} + (flipX ? bitmap->rightpad : bitmap->leftpad);
    // A flip also swaps the paddings, since the padding that was on the far side now comes first.
    const int64_t py = int64_t{y} + (flipY ? bitmap->bottompad : bitmap->toppad);
    const int64_t pr = px + bitmap->width, pb = py + bitmap->height;
    int64_t l = px > clip.left ? px : clip.left;
    int64_t r = pr < clip.right ? pr : clip.right;
    int64_t t = py > clip.top ? py : clip.top;
    int64_t b = pb < clip.bottom ? pb : clip.bottom;
    // Nothing is visible. Leaving here guarantees the later code at least one column and one row,
    // which its edge masks rely on.
    if (l >= r || t >= b) return LCDRect{0, 0, 0, 0};
    // The narrowing is exact, because all four values lie within the clip's own 32-bit bounds.
    LCDRect drawn{static_cast<int32_t>(l), static_cast<int32_t>(r), static_cast<int32_t>(t), static_cast<int32_t>(b)};

    // With the clip holding both side edges, r - l is the full width, so the image starts and ends
    // on byte boundaries. Rows may still be clipped: t - py is the number of source rows cut off
    // at the top.
    if ((px & 7) == 0 && ((r - l) & 7) == 0 && bitmap->rowbytes <= target->rowbytes && pr <= target->width &&
        flip == kImageUnflipped && mode == kDrawModeCopy && stencil == nullptr &&
        !(bitmap->flags & kBitmapHasMask) && clip.left <= px && pr <= clip.right) {
        copyBytes(target, bitmap, static_cast<int>(px), drawn.top, drawn.bottom, static_cast<int>(t - py));
        target->flags |= kBitmapChanged;
        return drawn;
    }
    return drawGeneral(target, stencil, bitmap, px, py, mode, flip, drawn);
}

LCDRect LCDBitmap_drawBitmapTiled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                  LCDRect rect, LCDDrawMode mode, LCDFlip flip, LCDRect clip)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_drawBitmapTiled", "bitmap");
        return LCDRect{0, 0, 0, 0};
    }
    LCDRect area = LCDRect_intersection(rect, clip);
    if (LCDRect_isEmpty(area)) return LCDRect{0, 0, 0, 0};
    const int64_t tw = LCDBitmap_fullWidth(bitmap), th = LCDBitmap_fullHeight(bitmap);
    // There is no tile to step by, and the loops below would not advance.
    if (tw == 0 || th == 0) return area;

    // Skip whole tiles above and left of the visible area.
    int64_t firstRow = 0, firstCol = 0;
    // With tiles 16 high and the visible area 40 rows down, this gives 39 / 16 = 2, the tile
    // covering rows 32 to 47. At 32 rows down it gives 1, a tile ending just above the area, which
    // the draw clips to nothing. The left side works the same way.
    if (int64_t{area.top} > int64_t{rect.top} + th) firstRow = (area.top - int64_t{rect.top} - th + th - 1) / th;
    if (int64_t{area.left} > int64_t{rect.left} + tw) firstCol = (area.left - int64_t{rect.left} - tw + tw - 1) / tw;
    for (int64_t ty = rect.top + firstRow * th; ty < area.bottom; ty += th)
        for (int64_t tx = rect.left + firstCol * tw; tx < area.right; tx += tw)
            LCDBitmap_drawBitmap(target, stencil, bitmap, static_cast<int>(tx), static_cast<int>(ty), mode, flip, area);
    return area;
}

}
