// Row-span writer, whole-bitmap fills, pixels, rectangles and lines.
#include "gfx/graphics.h"

#include <math.h>
#include <string.h>

#include "gfx/blit_rows.h"
#include "gfx/graphics_internal.h"
#include "platform/platform.h"

namespace {

// The "nothing drawn" result. gfx_union skips empty rects, so this one can be merged into a
// running result without dragging it towards the origin.
constexpr LCDRect kNoRect = {0, 0, 0, 0};

// How a colour writes the bits it covers. Black, white and patterns all set
// pixels from a byte under a mask byte and make the target opaque there.
enum SpanKind { kSpanSet, kSpanClear, kSpanXor };

// For kSpanClear and kSpanXor both bytes are 0 and go unread. A kSpanSet with mask 0 is a fully
// transparent pattern row and writes nothing.
struct SpanOp {
    SpanKind kind;
    uint8_t pixels;  // pixel byte to write (kSpanSet)
    uint8_t mask;    // which of its bits are written (kSpanSet)
};

// A colour is either one of the small kColor constants or the address of 16 bytes: eight pixel
// rows, then eight mask rows. Row 10 of the target takes pixels from byte 2 and its mask from byte
// 10. The result holds for one row, so callers looping over rows must ask again for each y.
inline SpanOp spanOp(LCDColor color, int64_t y)
{
    switch (color) {
    case kColorBlack: return SpanOp{kSpanSet, 0x00, 0xFF};
    case kColorWhite: return SpanOp{kSpanSet, 0xFF, 0xFF};
    case kColorClear: return SpanOp{kSpanClear, 0, 0};
    case kColorXOR: return SpanOp{kSpanXor, 0, 0};
    default: {
        // The pattern is anchored to the target: row y mod 8.
        const uint8_t* pattern = reinterpret_cast<const uint8_t*>(color);
        return SpanOp{kSpanSet, pattern[y & 7], pattern[8 + (y & 7)]};
    }
    }
}

// Applies the colour to the bits m of one byte (and of its mask byte).
inline void applyByte(uint8_t* p, uint8_t* mk, uint8_t m, const SpanOp& op)
{
    switch (op.kind) {
    case kSpanSet:
        // Bits the pattern leaves transparent drop out of m, so neither the pixel nor its opacity
        // changes there.
        m &= op.mask;
        if (m == 0) return;
        *p = static_cast<uint8_t>((*p & ~m) | (op.pixels & m));
        if (mk) *mk |= m;
        break;
    // Clearing a span changes opacity and leaves the pixel bits as they were; on a bitmap without
    // a mask it does nothing.
    case kSpanClear:
        if (mk) *mk &= static_cast<uint8_t>(~m);
        break;
    case kSpanXor:
        *p ^= m;
        break;
    }
}

// Applies the colour to the bits m of big-endian word k of a row. Bytes
// with no bit in m are not touched, so a partial word at the end of a row
// never reaches past the row.
inline void applyWord(uint8_t* prow, uint8_t* mrow, int64_t k, uint32_t m, const SpanOp& op)
{
    // Byte i takes bits 31-8i down to 24-8i of m, so the leftmost pixel is the top bit whatever
    // the machine's byte order. With m = 0x00FF0000 just byte 4k+1 is written.
    for (int i = 0; i < 4; ++i) {
        uint8_t mb = static_cast<uint8_t>(m >> (24 - 8 * i));
        if (mb == 0) continue;
        size_t at = static_cast<size_t>(k) * 4 + static_cast<size_t>(i);
        applyByte(prow + at, mrow ? mrow + at : nullptr, mb, op);
    }
}

// Big-endian word k of a stencil row; bytes past the row read as 0.
inline uint32_t stencilWord(const uint8_t* srow, int rowbytes, int64_t k)
{
    // Built byte by byte so that a row whose length is not a multiple of 4 is not read past its
    // end: with rowbytes 6, word 1 takes bytes 4 and 5 and leaves its low 16 bits 0.
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
        int64_t at = k * 4 + i;
        if (at < rowbytes) w |= static_cast<uint32_t>(srow[at]) << (24 - 8 * i);
    }
    return w;
}

// One stencil row as drawFragment prepares it. When tiled is set, width must not be 0, because
// stencilBits divides by it; drawFragment returns before that can happen.
struct StencilRow {
    const uint8_t* row;
    int rowbytes;
    int width;
    bool tiled;
    bool inverted;
};

// The stencil bits over target word k: an untiled stencil lines up with the
// target's word grid; a tiled one is read at word (32k mod width) / 32.
inline uint32_t stencilBits(const StencilRow& s, int64_t k)
{
    // With a tiled width of 64, target word 3 gives 96 mod 64 = 32, so it reads stencil word 1.
    int64_t sk = s.tiled ? ((k * 32) % s.width) / 32 : k;
    uint32_t w = stencilWord(s.row, s.rowbytes, sk);
    // Inverting also turns the zero padding past the row into ones. For an untiled stencil those
    // bits do not reach the target, because drawFragment has already cut the span at the stencil's
    // width.
    return s.inverted ? ~w : w;
}

// Writes bytes [b0, b1) of a row whole, with no stencil.
void applyWholeBytes(uint8_t* prow, uint8_t* mrow, size_t b0, size_t b1, const SpanOp& op)
{
    size_t n = b1 - b0;
    switch (op.kind) {
    case kSpanSet:
        if (op.mask == 0xFF) {
            memset(prow + b0, op.pixels, n);
        } else {
            // With mask 0x0F and pixels 0xAA, keep is 0xF0 and put is 0x0A, so a byte 0x33 becomes
            // 0x3A: the high half survives and the low half comes from the pattern.
            uint8_t keep = static_cast<uint8_t>(~op.mask), put = static_cast<uint8_t>(op.pixels & op.mask);
            for (size_t i = b0; i < b1; ++i) prow[i] = static_cast<uint8_t>((prow[i] & keep) | put);
        }
        if (mrow) {
            if (op.mask == 0xFF) {
                memset(mrow + b0, 0xFF, n);
            } else {
                for (size_t i = b0; i < b1; ++i) mrow[i] |= op.mask;
            }
        }
        break;
    case kSpanClear:
        if (mrow) memset(mrow + b0, 0, n);
        break;
    case kSpanXor:
        for (size_t i = b0; i < b1; ++i) prow[i] = static_cast<uint8_t>(~prow[i]);
        break;
    }
}

// Whether the stencil lets target point (x, y) through (x, y >= 0).
bool stencilPasses(const LCDBitmap* s, int64_t x, int64_t y)
{
    // A tiled stencil repeats in both directions, while an untiled one blocks everything outside
    // its own size. That test comes before the inversion below, so an inverted stencil still
    // blocks points beyond its edges.
    if (s->flags & kBitmapTiledStencil) {
        if (s->width == 0 || s->height == 0) return false;
        x %= s->width;
        y %= s->height;
    } else if (x >= s->width || y >= s->height) {
        return false;
    }
    if (x / 8 >= s->rowbytes) return false;
    const uint8_t* row = LCDBitmap_rows(s) + static_cast<size_t>(y) * s->rowbytes;
    int bit = (row[x / 8] >> (7 - (x & 7))) & 1;
    if (s->flags & kBitmapInverted) bit ^= 1;
    return bit != 0;
}

// Applies the colour to n whole bytes of a row (and of its mask row), eight
// bytes at a time; the same result as applyByte on each byte with m = 0xFF.
void applyRun(uint8_t* p, uint8_t* mk, size_t n, const SpanOp& op)
{
    // Multiplying a byte by this constant copies it into all eight bytes of the word. As the eight
    // bytes are equal, the machine's byte order makes no difference, and the memcpy loads and
    // stores allow p and mk at any alignment.
    const uint64_t ones = 0x0101010101010101ull;
    size_t i = 0;
    switch (op.kind) {
    case kSpanSet: {
        if (op.mask == 0) return;
        const uint64_t m = ones * op.mask, put = ones * static_cast<uint8_t>(op.pixels & op.mask);
        if (op.mask == 0xFF) {
            qv_blitrows::fillRun(p, op.pixels, n);
        } else {
            for (; i + 8 <= n; i += 8) {
                uint64_t v;
                memcpy(&v, p + i, 8);
                v = (v & ~m) | put;
                memcpy(p + i, &v, 8);
            }
            for (; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] & ~op.mask) | (op.pixels & op.mask));
        }
        if (mk) {
            if (op.mask == 0xFF) {
                qv_blitrows::fillRun(mk, 0xFF, n);
            } else {
                // The index starts again from 0 here because the pixel loops above have left it at
                // n.
                for (i = 0; i + 8 <= n; i += 8) {
                    uint64_t v;
                    memcpy(&v, mk + i, 8);
                    v |= m;
                    memcpy(mk + i, &v, 8);
                }
                for (; i < n; ++i) mk[i] |= op.mask;
            }
        }
        break;
    }
    case kSpanClear:
        if (mk) qv_blitrows::fillRun(mk, 0, n);
        break;
    case kSpanXor:
        for (; i + 8 <= n; i += 8) {
            uint64_t v;
            memcpy(&v, p + i, 8);
            v = ~v;
            memcpy(p + i, &v, 8);
        }
        for (; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
        break;
    }
}

// A rect of columns [lo, hi) (already clipped to the target) with no
// stencil: the edge bytes and their masks are worked out once, then each row
// is its edge bytes and a run of whole bytes; the same bits as a span per row.
void fillRectRows(LCDBitmap* target, int64_t lo, int64_t hi, int top, int bottom, LCDColor color)
{
    // Limits the span to the pixels a row has storage for. lo must already be 0 or more, since it
    // is turned into an unsigned byte index below.
    hi = gfx_min64(hi, static_cast<int64_t>(target->rowbytes) * 8);
    if (lo >= hi) return;
    uint8_t* mask = LCDBitmap_maskRows(target);
    uint8_t* rows = LCDBitmap_rows(target);
    const size_t rowbytes = target->rowbytes;
    // Columns 5 to 18 (exclusive) give first 0 and last 2, with firstBits 0x07 and lastBits 0xC0:
    // 3 pixels in byte 0, 8 in byte 1 and 2 in byte 2, 13 in all.
    const size_t first = static_cast<size_t>(lo >> 3), last = static_cast<size_t>((hi - 1) >> 3);
    const uint8_t firstBits = static_cast<uint8_t>(0xFF >> (lo & 7));
    const uint8_t lastBits = static_cast<uint8_t>(0xFF << (7 - ((hi - 1) & 7)));
    for (int y = top; y < bottom; ++y) {
        SpanOp op = spanOp(color, y);
        // The kind of operation is the same on every row, so without a mask there is nothing to
        // clear on the later rows either.
        if (op.kind == kSpanClear && mask == nullptr) return;
        uint8_t* p = rows + static_cast<size_t>(y) * rowbytes;
        uint8_t* mk = mask ? mask + static_cast<size_t>(y) * rowbytes : nullptr;
        // Both edges in one byte need the intersection of the two edge masks. Without this case
        // the XOR colour would invert shared bits twice, and last - first - 1 would wrap round to
        // a huge unsigned length.
        if (first == last) {
            applyByte(p + first, mk ? mk + first : nullptr, firstBits & lastBits, op);
            continue;
        }
        applyByte(p + first, mk ? mk + first : nullptr, firstBits, op);
        applyRun(p + first + 1, mk ? mk + first + 1 : nullptr, last - first - 1, op);
        applyByte(p + last, mk ? mk + last : nullptr, lastBits, op);
    }
}

// Tells whether the colour overwrites every pixel it covers, so that old contents and per-row
// masks can be ignored. patternOut receives the eight pixel rows for an opaque pattern; for black
// and white it is left unset and the caller must fill it.
bool isOpaqueSolidOrPattern(LCDColor color, uint8_t* patternOut)
{
    if (color == kColorBlack || color == kColorWhite) return true;
    // Must come before the cast: the remaining values up to kColorXOR are constants, not
    // addresses, and must not be dereferenced.
    if (color <= kColorXOR) return false;
    const uint8_t* pattern = reinterpret_cast<const uint8_t*>(color);
    for (int i = 8; i < 16; ++i)
        if (pattern[i] != 0xFF) return false;
    if (patternOut) memcpy(patternOut, pattern, 8);
    return true;
}

}  // namespace

// --- shared helpers ---------------------------------------------------------

LCDRect gfx_targetClip(const LCDBitmap* target, LCDRect clip)
{
    // LCDRect members go left, right, top, bottom. Cutting the clip to the bitmap first means that
    // a coordinate which later passes the clip is also inside the target, and therefore not
    // negative.
    return LCDRect_intersection(clip, LCDRect{0, target->width, 0, target->height});
}

// Takes 64-bit edges so that callers can add a size to a position without overflow. The narrowing
// at the end loses nothing: a non-empty result lies between the clip's own 32-bit edges.
LCDRect gfx_clipRect(int64_t l, int64_t r, int64_t t, int64_t b, LCDRect clip)
{
    l = gfx_max64(l, clip.left);
    r = gfx_min64(r, clip.right);
    t = gfx_max64(t, clip.top);
    b = gfx_min64(b, clip.bottom);
    if (l >= r || t >= b) return kNoRect;
    return LCDRect{static_cast<int32_t>(l), static_cast<int32_t>(r), static_cast<int32_t>(t),
                   static_cast<int32_t>(b)};
}

// Empty rects are left out instead of merged by their numbers; otherwise joining kNoRect with a
// rect starting at column 50 would give one starting at column 0.
LCDRect gfx_union(LCDRect a, LCDRect b)
{
    if (LCDRect_isEmpty(a)) return LCDRect_isEmpty(b) ? kNoRect : b;
    if (LCDRect_isEmpty(b)) return a;
    return LCDRect{a.left < b.left ? a.left : b.left, a.right > b.right ? a.right : b.right,
                   a.top < b.top ? a.top : b.top, a.bottom > b.bottom ? a.bottom : b.bottom};
}

// Usual last step of a drawing call: the changed flag is set just when the result has area, so a
// fully clipped draw leaves the flag alone.
LCDRect gfx_touched(LCDBitmap* target, LCDRect r)
{
    if (LCDRect_isEmpty(r)) return kNoRect;
    target->flags |= kBitmapChanged;
    return r;
}

// Clips in 64 bits before narrowing to the int arguments of drawFragment, which checks columns
// against a clip but has no top or bottom to check. It does not set kBitmapChanged; the shape that
// draws the spans does that through gfx_touched.
void gfx_span(LCDBitmap* target, const LCDBitmap* stencil, int64_t y, int64_t x0, int64_t x1, LCDColor color,
              LCDRect clip)
{
    if (y < clip.top || y >= clip.bottom) return;
    x0 = gfx_max64(x0, clip.left);
    x1 = gfx_min64(x1, clip.right);
    if (x0 >= x1) return;
    drawFragment(target, stencil, static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1), color,
                 clip.left, clip.right);
}

int64_t gfx_truncf(float v)
{
    // True just for NaN, which fails both range tests below and whose conversion to an integer is
    // undefined.
    if (v != v) return 0;
    // Converting a float outside the integer's range is undefined, so large values stop at 2^62.
    // That also leaves headroom for adding to the result in 64 bits. In between, the fraction is
    // dropped towards zero: -1.7 gives -1.
    const float limit = 4611686018427387904.0f;  // 2^62
    if (v >= limit) return INT64_C(4611686018427387904);
    if (v <= -limit) return -INT64_C(4611686018427387904);
    return static_cast<int64_t>(v);
}

// Sets up an integer error-term walk from (x0, y0) down to (x1, y1), advanced one row at a time by
// gfx_edgeStep. y1 should not be above y0; dy is held at 0 if it is.
void gfx_edgeInit(GfxEdge* e, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    e->x = x0;
    e->x1 = x1;
    e->adx = gfx_abs64(x1 - x0);
    e->dy = gfx_max64(0, y1 - y0);
    // Starting half-way centres the steps. A steep edge begins negative and so stays in its first
    // column for some rows: adx 2 and dy 6 start at -3 and give columns 0, 0, 0, 1, 1, 1, 2 for
    // rows 0 to 6.
    e->err = e->adx < e->dy ? -(e->dy / 2) : e->adx / 2;
}

void gfx_edgeStep(GfxEdge* e)
{
    if (e->err >= 0 && e->x != e->x1) {
        int64_t room = gfx_abs64(e->x1 - e->x);
        // err / dy + 1 is the smallest move that makes the error negative again, and room stops x
        // from passing its end. With adx 10, dy 4 and err 5 the move is 2, leaving 5 - 8 + 10 = 7
        // for the next row. A flat edge has no next row and goes straight to its end.
        int64_t m = e->dy > 0 ? gfx_min64(room, e->err / e->dy + 1) : room;
        e->x += e->x1 > e->x ? m : -m;
        e->err -= m * e->dy;
    }
    e->err += e->adx;
}

// Moves the edge on by k rows with one calculation, so the cost of a line starting far above the
// clip does not grow with the number of hidden rows. The product k * adx can exceed 64 bits, hence
// gfx_wide.
void gfx_edgeJump(GfxEdge* e, int64_t k)
{
    if (k <= 0) return;
    gfx_wide v = static_cast<gfx_wide>(e->err) + static_cast<gfx_wide>(k) * e->adx;
    // Division rounded up: dy 4 and v 15 give 18 / 4 = 4 columns, and the error left is 15 - 16 =
    // -1. The limits below hold the move between 0 and the distance still to go, so x stops at x1.
    gfx_wide m = e->dy > 0 ? (static_cast<gfx_wide>(e->dy) + v - 1) / e->dy : 0;
    int64_t room = gfx_abs64(e->x1 - e->x);
    if (m < 0) m = 0;
    if (m > room) m = room;
    e->x += e->x1 > e->x ? static_cast<int64_t>(m) : -static_cast<int64_t>(m);
    v -= m * e->dy;
    // Once x has reached its end only the sign of the error matters.
    const gfx_wide limit = static_cast<gfx_wide>(INT64_C(1) << 62);
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    e->err = static_cast<int64_t>(v);
}

// --- the span writer -------------------------------------------------------

extern "C" void drawFragment(LCDBitmap* target, const LCDBitmap* stencil, int y, int x0, int x1,
                             LCDColor color, int clipLeft, int clipRight)
{
    if (target == nullptr) {
        qv_nullCheckFailed("drawFragment", "target");
        return;
    }
    // The span is cut to the target as well as to the clip, because outside callers may pass any
    // range. The limit of rowbytes * 8 keeps writes within the row's storage even when width is
    // larger.
    int64_t lo = gfx_max64(gfx_max64(x0, clipLeft), 0);
    int64_t hi = gfx_min64(gfx_min64(x1, clipRight), gfx_min64(target->width, target->rowbytes * 8));
    if (y < 0 || y >= target->height || lo >= hi) return;

    uint8_t* mask = LCDBitmap_maskRows(target);
    SpanOp op = spanOp(color, y);
    if (op.kind == kSpanClear && mask == nullptr) return;
    if (op.kind == kSpanSet && op.mask == 0) return;

    StencilRow srow{};
    if (stencil != nullptr) {
        int sy;
        if (stencil->flags & kBitmapTiledStencil) {
            // An empty tile lets nothing through, and returning here also avoids the division by
            // zero in the remainder.
            if (stencil->width == 0 || stencil->height == 0) return;
            sy = y % stencil->height;
            srow.tiled = true;
        } else {
            // An untiled stencil blocks everything beyond its own size, so rows below it draw
            // nothing and the span ends at its right edge.
            if (y >= stencil->height || stencil->width < lo) return;
            hi = gfx_min64(hi, stencil->width);
            if (lo >= hi) return;
            sy = y;
        }
        srow.row = LCDBitmap_rows(stencil) + static_cast<size_t>(sy) * stencil->rowbytes;
        srow.rowbytes = stencil->rowbytes;
        srow.width = stencil->width;
        srow.inverted = (stencil->flags & kBitmapInverted) != 0;
    }

    size_t rowOffset = static_cast<size_t>(y) * target->rowbytes;
    uint8_t* prow = LCDBitmap_rows(target) + rowOffset;
    uint8_t* mrow = mask ? mask + rowOffset : nullptr;

    // The span is split on a grid of 32 pixels. For columns 10 to 70 (exclusive), wa is 0 and wb
    // is 2; firstBits is 0x003FFFFF, lastBits is 0xFC000000, and word 1 between them is written
    // whole. The shift counts stay within 0 to 31, as C++ requires for a 32-bit value.
    int64_t wa = lo >> 5, wb = (hi - 1) >> 5;
    uint32_t firstBits = 0xFFFFFFFFu >> (lo & 31);
    uint32_t lastBits = 0xFFFFFFFFu << (31 - ((hi - 1) & 31));
    auto word = [&](int64_t k, uint32_t m) {
        if (stencil != nullptr) m &= stencilBits(srow, k);
        if (m != 0) applyWord(prow, mrow, k, m, op);
    };
    // When both ends fall in one word it must be written once with the two masks combined; two
    // writes would cover pixels outside the span and undo an XOR.
    if (wa == wb) {
        word(wa, firstBits & lastBits);
        return;
    }
    word(wa, firstBits);
    if (stencil == nullptr) {
        if (wb > wa + 1)
            applyWholeBytes(prow, mrow, static_cast<size_t>(wa + 1) * 4, static_cast<size_t>(wb) * 4, op);
    } else {
        // Each inner word needs its own stencil bits, so the whole-byte shortcut cannot be used
        // here.
        for (int64_t k = wa + 1; k < wb; ++k) word(k, 0xFFFFFFFFu);
    }
    word(wb, lastBits);
}

// --- whole bitmap -----------------------------------------------------------

extern "C" void LCDBitmap_erase(LCDBitmap* bitmap, int white)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_erase", "bitmap");
        return;
    }
    // Just the value 1 means white; other non-zero values give black. The mask and the changed
    // flag are left as they are.
    memset(LCDBitmap_rows(bitmap), white == 1 ? 0xFF : 0, static_cast<size_t>(bitmap->height) * bitmap->rowbytes);
}

extern "C" void LCDBitmap_eraseMask(LCDBitmap* bitmap, int opaque)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_eraseMask", "bitmap");
        return;
    }
    uint8_t* mask = LCDBitmap_maskRows(bitmap);
    // As with LCDBitmap_erase, just the value 1 selects opaque. A bitmap without a mask is left
    // alone.
    if (mask) memset(mask, opaque == 1 ? 0xFF : 0, static_cast<size_t>(bitmap->height) * bitmap->rowbytes);
}

extern "C" LCDRect LCDBitmap_clear(LCDBitmap* bitmap, LCDColor color)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_clear", "bitmap");
        return kNoRect;
    }
    size_t rb = bitmap->rowbytes, bytes = static_cast<size_t>(bitmap->height) * rb;
    uint8_t* rows = LCDBitmap_rows(bitmap);
    uint8_t* mask = LCDBitmap_maskRows(bitmap);
    switch (color) {
    case kColorBlack:
    case kColorWhite:
        memset(rows, color == kColorWhite ? 0xFF : 0, bytes);
        if (mask) memset(mask, 0xFF, bytes);
        break;
    case kColorClear:
        // Unlike a clear span, which touches opacity alone, clearing the whole bitmap also sets
        // its pixels to black.
        memset(rows, 0, bytes);
        if (mask) memset(mask, 0, bytes);
        break;
    case kColorXOR:
        // Byte by byte, so every pixel is inverted exactly once whatever the
        // row length.
        for (size_t i = 0; i < bytes; ++i) rows[i] = static_cast<uint8_t>(~rows[i]);
        break;
    default: {
        const uint8_t* pattern = reinterpret_cast<const uint8_t*>(color);
        // Each row is one pattern byte repeated, chosen by y mod 8, so the pattern lines up with
        // the one spanOp uses for partial fills.
        for (size_t y = 0; y < bitmap->height; ++y) memset(rows + y * rb, pattern[y & 7], rb);
        break;
    }
    }
    bitmap->flags |= kBitmapChanged;
    return LCDBitmap_dataBounds(bitmap);
}

// --- pixels and rectangles --------------------------------------------------

extern "C" LCDRect LCDBitmap_setPixel(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, LCDColor color,
                                      LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_setPixel", "target");
        return kNoRect;
    }
    // After this cut, a point inside the clip has x and y of 0 or more, which the shifts,
    // remainders and unsigned offsets below rely on.
    clip = gfx_targetClip(target, clip);
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return kNoRect;
    if (x / 8 >= target->rowbytes) return kNoRect;
    if (stencil != nullptr && !stencilPasses(stencil, x, y)) return kNoRect;

    size_t at = static_cast<size_t>(y) * target->rowbytes + static_cast<size_t>(x / 8);
    // Bit 7 is the leftmost pixel: x = 13 lies in byte 1 with bit 0x80 >> 5 = 0x04.
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    uint8_t* p = LCDBitmap_rows(target) + at;
    switch (color) {
    case kColorBlack: *p &= static_cast<uint8_t>(~bit); break;
    case kColorWhite: *p |= bit; break;
    case kColorClear: break;
    case kColorXOR: *p ^= bit; break;
    default: {
        const uint8_t* pattern = reinterpret_cast<const uint8_t*>(color);
        if (pattern[8 + (y & 7)] & bit) *p = static_cast<uint8_t>((*p & ~bit) | (pattern[y & 7] & bit));
        break;
    }
    }
    // A single point makes the target opaque for every colour but clear,
    // also where a pattern's mask left the pixel alone.
    if (uint8_t* mask = LCDBitmap_maskRows(target)) {
        if (color == kColorClear) mask[at] &= static_cast<uint8_t>(~bit);
        else mask[at] |= bit;
    }
    target->flags |= kBitmapChanged;
    return LCDRect{x, x + 1, y, y + 1};
}

LCDRect gfx_fillRect(LCDBitmap* target, const LCDBitmap* stencil, int64_t x, int64_t y, int64_t w, int64_t h,
                     LCDColor color, LCDRect clip)
{
    // A negative size extends left or up from the given point: x 10 with width -4 covers columns 6
    // to 9. The negation is done in 64 bits, so the smallest int passed by LCDBitmap_fillRect does
    // not overflow.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    clip = gfx_targetClip(target, clip);
    LCDRect r = gfx_clipRect(x, x + w, y, y + h, clip);
    if (LCDRect_isEmpty(r)) return kNoRect;

    uint8_t pattern[8];
    bool patterned = color > kColorXOR;
    // Columns 8 to 24 (exclusive) qualify and give b0 1 and n 2. The colour test comes last and
    // also copies an opaque pattern's pixel rows into pattern. A clear, XOR or partly transparent
    // colour has to combine with the old contents and goes to fillRectRows.
    if (stencil == nullptr && (r.left & 7) == 0 && (r.right & 7) == 0 &&
        isOpaqueSolidOrPattern(color, pattern)) {
        // Byte-aligned and opaque: whole bytes per row, no span writer.
        uint8_t* rows = LCDBitmap_rows(target);
        uint8_t* mask = LCDBitmap_maskRows(target);
        size_t b0 = static_cast<size_t>(r.left / 8), n = static_cast<size_t>((r.right - r.left) / 8);
        // isOpaqueSolidOrPattern leaves the buffer unset for black and white, so it is filled here
        // with eight equal rows and both cases share one fillRows call.
        if (!patterned) memset(pattern, color == kColorWhite ? 0xFF : 0x00, sizeof pattern);
        qv_blitrows::fillRows(rows, target->rowbytes, b0, n, r.top, r.bottom, pattern);
        if (mask) {
            static const uint8_t opaque[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            qv_blitrows::fillRows(mask, target->rowbytes, b0, n, r.top, r.bottom, opaque);
        }
    } else if (stencil == nullptr) {
        fillRectRows(target, gfx_max64(r.left, 0), r.right, gfx_max64(r.top, 0), r.bottom, color);
    } else {
        // A stencil can differ on every row, so each one goes through the span writer.
        for (int32_t row = r.top; row < r.bottom; ++row)
            drawFragment(target, stencil, row, r.left, r.right, color, r.left, r.right);
    }
    return gfx_touched(target, r);
}

extern "C" LCDRect LCDBitmap_fillRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width,
                                      int height, LCDColor color, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_fillRect", "target");
        return kNoRect;
    }
    return gfx_fillRect(target, stencil, x, y, width, height, color, clip);
}

extern "C" LCDRect LCDBitmap_drawRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width,
                                      int height, LCDColor color, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_drawRect", "target");
        return kNoRect;
    }
    clip = gfx_targetClip(target, clip);
    // r and b are the last column and row inside the rect, worked out in 64 bits so that a
    // position near the int limit plus a size cannot overflow.
    int64_t x0 = x, y0 = y, r = x0 + width - 1, b = y0 + height - 1;
    LCDRect out = gfx_clipRect(x0, x0 + width, y0, y0 + height, clip);
    if (width <= 0 || height <= 0 || LCDRect_isEmpty(out)) return kNoRect;
    // The bottom corners are written twice: an XOR outline leaves them as
    // they were. A rect one row high also gets the side lines' pixel on the
    // row below it; the result covers that row too, so it gets shown.
    out = gfx_union(out, gfx_drawLine(target, stencil, x0, y0, r, y0, color, clip, 1));
    // The sides start one row below the top edge, so the top corners are not written a second
    // time. The run extension of 1 makes the horizontal edges include their end column and the
    // vertical ones one pixel wide.
    out = gfx_union(out, gfx_drawLine(target, stencil, r, y0 + 1, r, b, color, clip, 1));
    out = gfx_union(out, gfx_drawLine(target, stencil, r, b, x0, b, color, clip, 1));
    out = gfx_union(out, gfx_drawLine(target, stencil, x0, b, x0, y0 + 1, color, clip, 1));
    return gfx_touched(target, out);
}

// --- lines ------------------------------------------------------------------

LCDRect gfx_drawLine(LCDBitmap* target, const LCDBitmap* stencil, int64_t x1, int64_t y1, int64_t x2,
                     int64_t y2, LCDColor color, LCDRect clip, int64_t e)
{
    clip = gfx_targetClip(target, clip);
    int64_t xa = x1, ya = y1, xb = x2, yb = y2;
    // The edge walk goes downwards, so the ends are put in top-to-bottom order. The sign of dx
    // then tells which way the line leans.
    if (y2 < y1) {
        xa = x2;
        ya = y2;
        xb = x1;
        yb = y1;
    }
    LCDRect out = gfx_clipRect(gfx_min64(xa, xb), gfx_max64(xa, xb) + 1, ya, yb + 1, clip);
    if (LCDRect_isEmpty(out)) return kNoRect;

    int64_t dx = xb - xa;
    int64_t last = gfx_min64(clip.bottom - 1, yb);
    GfxEdge edge;
    gfx_edgeInit(&edge, xa, ya, xb, yb);
    int64_t row = ya;
    // Rows above the clip are skipped in one jump instead of being stepped through; row and the
    // edge must move together.
    if (clip.top > ya) {
        gfx_edgeJump(&edge, clip.top - ya);
        row = clip.top;
    }
    for (; row <= last; ++row) {
        int64_t x = edge.x;
        gfx_edgeStep(&edge);
        // A row's run goes from x before the step to x after it. From (0,0) to (10,4) with e = 0
        // the rows cover [0,2), [2,4), [4,7), [7,9) and [9,10), so the end column 10 is left out.
        // With e = 1 each run is one pixel longer and the end is included.
        int64_t j = edge.x, l, r;
        if (dx > 0) {
            l = x;
            r = (j == x && e == 0) ? x + 1 : j + e;
        } else if (dx < 0) {
            l = j;
            // A line leaning left has its run mirrored, with the new x as the left edge and e
            // still added on the right. A row where x did not move would be empty with e = 0, so
            // it gets one pixel.
            r = (j == x && e == 0) ? x + 1 : x + e;
        } else {
            l = x;
            // For a vertical line e is simply the width in pixels, with 0 treated as 1.
            r = e == 0 ? x + 1 : x + e;
        }
        gfx_span(target, stencil, row, l, r, color, clip);
    }
    return gfx_touched(target, out);
}

extern "C" LCDRect LCDBitmap_drawLine(LCDBitmap* target, const LCDBitmap* stencil, int x1, int y1, int x2, int y2,
                                      LCDColor color, LCDRect clip, int runExtension)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_drawLine", "target");
        return kNoRect;
    }
    return gfx_drawLine(target, stencil, x1, y1, x2, y2, color, clip, runExtension);
}

LCDRect gfx_drawWideLine(LCDBitmap* target, const LCDBitmap* stencil, int64_t x1, int64_t y1, int64_t x2,
                         int64_t y2, int64_t w, LCDColor color, LCDRect clip, LCDLineCap cap)
{
    clip = gfx_targetClip(target, clip);
    int64_t xt = x1, yt = y1, xb = x2, yb = y2;
    if (y2 < y1) {
        xt = x2;
        yt = y2;
        xb = x1;
        yb = y1;
    }
    // Quick rejection with a margin of the full width w on each side, more than the half width
    // that the body reaches from its centre line.
    if (yt - w >= clip.bottom || yb + w < clip.top || gfx_min64(x1, x2) - w >= clip.right ||
        gfx_max64(x1, x2) + w < clip.left)
        return kNoRect;

    LCDRect out = kNoRect;
    if (cap == kLineCapStyleRound) {
        int64_t half = w / 2;
        out = gfx_union(out, gfx_fillEllipse(target, stencil, xt - half, yt - half, w, w, 0.0f, 0.0f, color, clip));
        out = gfx_union(out, gfx_fillEllipse(target, stencil, xb - half, yb - half, w, w, 0.0f, 0.0f, color, clip));
    }

    float fdx = static_cast<float>(gfx_abs64(xb - xt)), fdy = static_cast<float>(yb - yt);
    float len = sqrtf(fdx * fdx + fdy * fdy);
    if (len > 0.0f) {
        // A zero-length line has no body (and no direction to square its
        // caps along); its round caps above are all that is drawn.
        float fw = static_cast<float>(w);
        float across = fdy * fw / len;
        int64_t a = gfx_truncf(across + 0.5f);
        int64_t b = gfx_truncf(((across - static_cast<float>(a)) + fw) * fdx / len + 0.5f);
        // Splits each extent around the centre line without losing a pixel to halving: a = 5
        // becomes 3 and -2, so ahi - alo is still a.
        int64_t ahi = a - a / 2, alo = -(a / 2), bhi = b - b / 2, blo = -(b / 2);

        int64_t sx = 0, sy = 0, ex = 0, ey = 0;
        // A square cap pushes each end out by half the width along the line. Turning the thickness
        // offset by a right angle gives that direction, so b is used for x and a for y. A line
        // that is vertical or leans left swaps the x parts.
        if (cap == kLineCapStyleSquare) {
            sx = blo;
            sy = alo;
            ex = bhi;
            ey = ahi;
            if (xb <= xt) {
                sx = bhi;
                ex = blo;
            }
        }
        int64_t lx[3], ly[3], rx[3], ry[3];
        // The body is a four-cornered shape given as a left and a right chain that share their top
        // and bottom points, each listed downwards. From (0,0) to (30,40) with w 5 and no square
        // cap, the top is (2,-1), the left corner (-2,2), the right corner (32,39) and the bottom
        // (28,42).
        if (xb > xt) {
            lx[0] = rx[0] = xt + ahi + sx;
            ly[0] = ry[0] = yt + sy + blo;
            lx[1] = xt + alo + sx;
            ly[1] = yt + sy + bhi;
            rx[1] = xb + ahi + ex;
            ry[1] = yb + ey + blo;
            lx[2] = rx[2] = xb + alo + ex;
            ly[2] = ry[2] = yb + ey + bhi;
        } else {
            // Mirrored case for vertical lines and those leaning left: the left chain now passes
            // the lower end and the right chain the upper end, which keeps y from decreasing along
            // either chain.
            lx[0] = rx[0] = xt + alo + sx;
            ly[0] = ry[0] = yt + sy + blo;
            lx[1] = xb + alo + ex;
            ly[1] = yb + ey + blo;
            rx[1] = xt + ahi + sx;
            ry[1] = yt + sy + bhi;
            lx[2] = rx[2] = xb + ahi + ex;
            ly[2] = ry[2] = yb + ey + bhi;
        }
        out = gfx_union(out, gfx_fillMonotone(target, stencil, lx, ly, 3, rx, ry, 3, color, clip));
    }
    return gfx_touched(target, out);
}

extern "C" LCDRect LCDBitmap_drawWideLine(LCDBitmap* target, const LCDBitmap* stencil, int x1, int y1, int x2,
                                          int y2, int width, LCDColor color, LCDRect clip, LCDLineCap cap)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_drawWideLine", "target");
        return kNoRect;
    }
    return gfx_drawWideLine(target, stencil, x1, y1, x2, y2, width, color, clip, cap);
}
