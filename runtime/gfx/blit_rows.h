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

}  // namespace qv_blitrows

#endif
