// A per-pixel model of bitmap drawing, written from the drawing rules
// alone: placement with padding and flips, the draw-mode truth table, the
// source and target masks, inversion and the stencil rule. The word-wise
// blitter and the quarter-turn paths are checked against it.
#ifndef QV_TESTS_GFX_BLIT_REFERENCE_H
#define QV_TESTS_GFX_BLIT_REFERENCE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bitmap_fixture.h"
#include "base/mem.h"
#include "gfx/bitmap.h"

namespace blitref {

inline int bitAt(const uint8_t* rows, int rowbytes, int x, int y)
{
    return (rows[static_cast<size_t>(y) * rowbytes + x / 8] >> (7 - x % 8)) & 1;
}

inline void setBitAt(uint8_t* rows, int rowbytes, int x, int y, int v)
{
    uint8_t& b = rows[static_cast<size_t>(y) * rowbytes + x / 8];
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    b = v ? (b | bit) : (b & ~bit);
}

// Plain copy of a bitmap's pixels and mask, one int per pixel.
struct Image {
    int width = 0, height = 0;
    bool hasMask = false;
    std::vector<int> pixel, mask;  // stored bits
    int& px(int x, int y) { return pixel[static_cast<size_t>(y) * width + x]; }
    int& mk(int x, int y) { return mask[static_cast<size_t>(y) * width + x]; }
};

inline Image snapshot(const LCDBitmap* b)
{
    Image im;
    im.width = b->width;
    im.height = b->height;
    const uint8_t* mask = LCDBitmap_maskRows(b);
    im.hasMask = mask != nullptr;
    im.pixel.resize(static_cast<size_t>(im.width) * im.height);
    im.mask.resize(im.pixel.size(), 1);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            im.px(x, y) = bitAt(LCDBitmap_rows(b), b->rowbytes, x, y);
            if (mask) im.mk(x, y) = bitAt(mask, b->rowbytes, x, y);
        }
    return im;
}

// Whether the stencil lets target pixel (x, y) change.
inline bool stencilPasses(const LCDBitmap* s, int x, int y)
{
    if (s == nullptr) return true;
    int inv = (s->flags & kBitmapInverted) ? 1 : 0;
    int fw = LCDBitmap_fullWidth(s), fh = LCDBitmap_fullHeight(s);
    long long cx = x, cy = y;
    if (s->flags & kBitmapTiledStencil) {
        if (fw == 0 || fh == 0) return false;
        long long period = fw >= 32 ? (fw / 32) * 32 : fw;
        cx = ((cx % period) + period) % period;
        cy = ((cy % fh) + fh) % fh;
    }
    long long sx = cx - s->leftpad, sy = cy - s->toppad;
    int stored = 0;
    if (sx >= 0 && sy >= 0 && sx < s->width && sy < s->height)
        stored = bitAt(LCDBitmap_rows(s), s->rowbytes, static_cast<int>(sx), static_cast<int>(sy));
    return (stored ^ inv) == 1;
}

// The draw-mode rule for one opaque source pixel: new target pixel, and
// whether the target's mask bit becomes opaque.
inline void applyMode(int mode, int s, int& d, int& m)
{
    switch (mode) {
    case 0: d = s; m = 1; break;
    case 1: if (s == 0) { d = 0; m = 1; } break;
    case 2: if (s == 1) { d = 1; m = 1; } break;
    case 3: d = 1; m = 1; break;
    case 4: d = 0; m = 1; break;
    case 5: d ^= s; m = 1; break;
    case 6: d ^= 1 - s; m = 1; break;
    case 7: d = 1 - s; m = 1; break;
    default: break;
    }
}

// Applies one source pixel (given in stored coordinates of `src`) to target
// pixel (tx, ty).
inline void plot(Image& t, const LCDBitmap* stencil, const Image& src, bool srcInverted, int sx, int sy, int tx,
                 int ty, int mode)
{
    Image& s = const_cast<Image&>(src);
    if (!s.mk(sx, sy)) return;
    if (!stencilPasses(stencil, tx, ty)) return;
    int sp = s.px(sx, sy) ^ (srcInverted ? 1 : 0);
    int d = t.px(tx, ty), m = t.mk(tx, ty);
    applyMode(mode, sp, d, m);
    t.px(tx, ty) = d;
    if (t.hasMask) t.mk(tx, ty) = m;
}

inline LCDRect drawBitmap(Image& t, const LCDBitmap* stencil, const LCDBitmap* b, int x, int y, int mode, int flip,
                          LCDRect clip)
{
    Image src = snapshot(b);
    bool fx = flip & 1, fy = flip & 2;
    long long px = static_cast<long long>(x) + (fx ? b->rightpad : b->leftpad);
    long long py = static_cast<long long>(y) + (fy ? b->bottompad : b->toppad);
    long long l = std::max<long long>(px, clip.left), r = std::min<long long>(px + b->width, clip.right);
    long long tp = std::max<long long>(py, clip.top), bt = std::min<long long>(py + b->height, clip.bottom);
    if (l >= r || tp >= bt) return LCDRect{0, 0, 0, 0};
    for (long long ty = tp; ty < bt; ++ty)
        for (long long tx = l; tx < r; ++tx) {
            int i = static_cast<int>(tx - px), j = static_cast<int>(ty - py);
            int sx = fx ? b->width - 1 - i : i;
            int sy = fy ? b->height - 1 - j : j;
            plot(t, stencil, src, (b->flags & kBitmapInverted) != 0, sx, sy, static_cast<int>(tx),
                 static_cast<int>(ty), mode);
        }
    return LCDRect{static_cast<int32_t>(l), static_cast<int32_t>(r), static_cast<int32_t>(tp),
                   static_cast<int32_t>(bt)};
}

// Owned bitmap made from random bytes (rows, mask and the junk bits past
// the width), with the given layout.
struct Random {
    std::mt19937 rng;
    explicit Random(uint32_t seed) : rng(seed) {}
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return range(0, 99) < percent; }

    LCDBitmap* bitmap(int w, int h, int extraRowbytes, bool mask, int l, int t, int r, int b)
    {
        int rowbytes = (w + 7) / 8 + extraRowbytes;
        std::vector<uint8_t> rows(static_cast<size_t>(rowbytes) * h + 1), m(rows.size());
        for (auto& v : rows) v = static_cast<uint8_t>(range(0, 255));
        // Mostly-opaque masks show more of the mode rule.
        for (auto& v : m) v = static_cast<uint8_t>(range(0, 255) | range(0, 255));
        return newLCDBitmapWithPadding(rows.data(), mask ? m.data() : nullptr, w, h, rowbytes, l, t, r, b);
    }
};

// Stored pixels and mask of a bitmap equal the model's, within the width.
inline ::testing::AssertionResult sameImage(const LCDBitmap* b, const Image& want)
{
    Image got = snapshot(b);
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            Image& w = const_cast<Image&>(want);
            if (got.px(x, y) != w.px(x, y))
                return ::testing::AssertionFailure() << "pixel differs at " << x << "," << y;
            if (got.mk(x, y) != w.mk(x, y))
                return ::testing::AssertionFailure() << "mask differs at " << x << "," << y;
        }
    return ::testing::AssertionSuccess();
}

// A bitmap whose stored pixels come from art, with padding.
inline LCDBitmap* padded(const qvtest::Art& art, int l, int t, int r, int b)
{
    auto src = qvtest::bitmapFromArt(art);
    return newLCDBitmapWithPadding(LCDBitmap_rows(src.get()), LCDBitmap_maskRows(src.get()), src->width,
                                   src->height, src->rowbytes, l, t, r, b);
}

// Frees a bitmap with freeLCDBitmap at the end of the scope.
struct Owned {
    LCDBitmap* b;
    explicit Owned(LCDBitmap* bitmap) : b(bitmap) {}
    ~Owned() { freeLCDBitmap(b); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    LCDBitmap* operator->() const { return b; }
    LCDBitmap* get() const { return b; }
};

}  // namespace blitref

#endif
