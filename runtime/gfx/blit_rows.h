// Word access to bitmap rows for the blitter and the paths that share its
// row primitives. Rows are read as 32-bit big-endian words; a row of
// rowbytes bytes is covered by (rowbytes + 3) / 4 words, the last of which
// may run into the next row or the record's slack (never past it).
#ifndef QV_GFX_BLIT_ROWS_H
#define QV_GFX_BLIT_ROWS_H

#include <stdint.h>
#include <string.h>

namespace qv_blitrows {

inline uint32_t loadBE32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline void storeBE32(uint8_t* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

inline uint64_t loadBE64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void storeBE64(uint8_t* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

// Mirrors the 32 pixels of a word.
inline uint32_t rev32(uint32_t v)
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(v);
}

inline int wordsPerRow(int rowbytes) { return (rowbytes + 3) / 4; }

// Word j of a row; 0 outside the row's words.
inline uint32_t rowWord(const uint8_t* row, int words, int j)
{
    return static_cast<unsigned>(j) < static_cast<unsigned>(words) ? loadBE32(row + 4 * j) : 0u;
}

// The 32 bits of a row starting at bit p (p may be negative); bits outside
// the row's words read as 0.
inline uint32_t readBits32(const uint8_t* row, int words, int p)
{
    int q = p >> 5, k = p & 31;
    uint32_t hi = rowWord(row, words, q);
    if (k == 0) return hi;
    return (hi << k) | (rowWord(row, words, q + 1) >> (32 - k));
}

// out[i] = the 32 bits from bit base + 32 i. The words wholly inside the
// row are read without bounds tests; only the ends are checked.
inline void readRow(uint32_t* out, int n, const uint8_t* row, int words, int base)
{
    const int q = base >> 5, k = base & 31;
    // Interior: every word read (q + i, and q + i + 1 when shifting) lies in the row.
    int lo = -q > 0 ? -q : 0;
    int hi = words - q - (k ? 1 : 0);
    if (hi > n) hi = n;
    if (lo > hi) lo = hi;
    if (k == 0) {
        for (int i = 0; i < lo; ++i) out[i] = rowWord(row, words, q + i);
        for (int i = lo; i < hi; ++i) out[i] = loadBE32(row + 4 * (q + i));
        for (int i = hi; i < n; ++i) out[i] = rowWord(row, words, q + i);
        return;
    }
    for (int i = 0; i < lo; ++i)
        out[i] = (rowWord(row, words, q + i) << k) | (rowWord(row, words, q + i + 1) >> (32 - k));
    for (int i = lo; i < hi; ++i) {
        const uint8_t* p = row + 4 * (q + i);
        out[i] = (loadBE32(p) << k) | (loadBE32(p + 4) >> (32 - k));
    }
    for (int i = hi; i < n; ++i)
        out[i] = (rowWord(row, words, q + i) << k) | (rowWord(row, words, q + i + 1) >> (32 - k));
}

// out[i] = the 32 bits from bit p0 - 32 i, mirrored.
inline void readRowReversed(uint32_t* out, int n, const uint8_t* row, int words, int p0)
{
    const int q = p0 >> 5, k = p0 & 31;
    // Word i reads q - i and, when shifting, q - i + 1.
    int lo = q + (k ? 1 : 0) - (words - 1);  // first i with q - i + 1 (or q - i) < words
    if (lo < 0) lo = 0;
    int hi = q + 1;  // first i with q - i < 0
    if (hi > n) hi = n;
    if (lo > hi) lo = hi;
    for (int i = 0; i < lo; ++i) {
        uint32_t v = rowWord(row, words, q - i);
        if (k) v = (v << k) | (rowWord(row, words, q - i + 1) >> (32 - k));
        out[i] = rev32(v);
    }
    for (int i = lo; i < hi; ++i) {
        const uint8_t* p = row + 4 * (q - i);
        uint32_t v = loadBE32(p);
        if (k) v = (v << k) | (loadBE32(p + 4) >> (32 - k));
        out[i] = rev32(v);
    }
    for (int i = hi; i < n; ++i) {
        uint32_t v = rowWord(row, words, q - i);
        if (k) v = (v << k) | (rowWord(row, words, q - i + 1) >> (32 - k));
        out[i] = rev32(v);
    }
}


// Byte runs of a row. Rows are short (a screen row is 50 bytes) and of a
// length known only at run time, where the compiler's inline expansion of
// memcpy/memset (a string instruction) is several times slower than a few
// 16-byte moves; runs up to 64 bytes take straight-line overlapping moves,
// longer ones a loop of them.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

inline Bytes16 load16(const uint8_t* p)
{
    Bytes16 v;
    memcpy(&v, p, 16);
    return v;
}

inline void store16(uint8_t* p, Bytes16 v) { memcpy(p, &v, 16); }

// Copies n bytes; every byte is read before any is written for n <= 64.
inline void copyRun(uint8_t* d, const uint8_t* s, size_t n)
{
    if (n >= 32) {
        if (n <= 64) {
            Bytes16 a = load16(s), b = load16(s + 16), c = load16(s + n - 32), e = load16(s + n - 16);
            store16(d, a);
            store16(d + 16, b);
            store16(d + n - 32, c);
            store16(d + n - 16, e);
            return;
        }
        Bytes16 last = load16(s + n - 16);
        for (size_t i = 0; i + 16 < n; i += 16) store16(d + i, load16(s + i));
        store16(d + n - 16, last);
        return;
    }
    if (n >= 16) {
        Bytes16 a = load16(s), b = load16(s + n - 16);
        store16(d, a);
        store16(d + n - 16, b);
        return;
    }
    if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, s, 8);
        memcpy(&b, s + n - 8, 8);
        memcpy(d, &a, 8);
        memcpy(d + n - 8, &b, 8);
        return;
    }
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

// Sets n bytes to v.
inline void fillRun(uint8_t* p, uint8_t v, size_t n)
{
    if (n >= 16) {
        Bytes16 b = Bytes16{} + v;
        if (n <= 64) {
            store16(p, b);
            store16(p + n - 16, b);
            if (n > 32) {
                store16(p + 16, b);
                store16(p + n - 32, b);
            }
            return;
        }
        for (size_t i = 0; i + 16 < n; i += 16) store16(p + i, b);
        store16(p + n - 16, b);
        return;
    }
    if (n >= 8) {
        uint64_t w = 0x0101010101010101ull * v;
        memcpy(p, &w, 8);
        memcpy(p + n - 8, &w, 8);
        return;
    }
    for (size_t i = 0; i < n; ++i) p[i] = v;
}

// Rows [top, bottom) of a bitmap, bytes [b0, b0 + n) of each, set to
// value[row & 7]. The choice of moves for n is made once for all rows.
template <int Size>
inline void fillRowsSized(uint8_t* rows, size_t rowbytes, size_t b0, size_t n, int top, int bottom,
                          const uint8_t value[8])
{
    Bytes16 v[8];
    for (int i = 0; i < 8; ++i) v[i] = Bytes16{} + value[i];
    uint8_t* p = rows + static_cast<size_t>(top) * rowbytes + b0;
    for (int row = top; row < bottom; ++row, p += rowbytes) {
        const Bytes16 b = v[row & 7];
        if (Size == 1) {  // 16 .. 32
            store16(p, b);
            store16(p + n - 16, b);
        } else if (Size == 2) {  // 33 .. 48
            store16(p, b);
            store16(p + 16, b);
            store16(p + n - 16, b);
        } else if (Size == 3) {  // 49 .. 64
            store16(p, b);
            store16(p + 16, b);
            store16(p + 32, b);
            store16(p + n - 16, b);
        } else {
            fillRun(p, value[row & 7], n);
        }
    }
}

inline void fillRows(uint8_t* rows, size_t rowbytes, size_t b0, size_t n, int top, int bottom,
                     const uint8_t value[8])
{
    if (n < 16 || n > 64)
        fillRowsSized<0>(rows, rowbytes, b0, n, top, bottom, value);
    else if (n <= 32)
        fillRowsSized<1>(rows, rowbytes, b0, n, top, bottom, value);
    else if (n <= 48)
        fillRowsSized<2>(rows, rowbytes, b0, n, top, bottom, value);
    else
        fillRowsSized<3>(rows, rowbytes, b0, n, top, bottom, value);
}

// Copies n bytes of each of `count` rows, with the moves for n chosen once.
template <int Size>
inline void copyRowsSized(uint8_t* d, size_t dStride, const uint8_t* s, size_t sStride, size_t n, int count)
{
    for (int r = 0; r < count; ++r, d += dStride, s += sStride) {
        if (Size == 3) {  // 49 .. 64
            Bytes16 a = load16(s), b = load16(s + 16), c = load16(s + 32), e = load16(s + n - 16);
            store16(d, a);
            store16(d + 16, b);
            store16(d + 32, c);
            store16(d + n - 16, e);
        } else {
            copyRun(d, s, n);
        }
    }
}

inline void copyRows(uint8_t* d, size_t dStride, const uint8_t* s, size_t sStride, size_t n, int count)
{
    if (n > 48 && n <= 64)
        copyRowsSized<3>(d, dStride, s, sStride, n, count);
    else
        copyRowsSized<0>(d, dStride, s, sStride, n, count);
}

}  // namespace qv_blitrows

#endif
