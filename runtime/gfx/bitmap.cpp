#include "gfx/bitmap.h"

extern "C" {

LCDRect LCDRect_intersection(LCDRect a, LCDRect b)
{
    LCDRect r;
    r.left = a.left > b.left ? a.left : b.left;
    r.right = a.right < b.right ? a.right : b.right;
    r.top = a.top > b.top ? a.top : b.top;
    r.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
    if (LCDRect_isEmpty(r)) return LCDRect{0, 0, 0, 0};
    return r;
}

LCDRect LCDBitmap_dataBounds(const LCDBitmap* b)
{
    return LCDRect{b->leftpad, b->leftpad + b->width, b->toppad, b->toppad + b->height};
}

LCDRect LCDBitmap_dataBoundsWithFlip(const LCDBitmap* b, LCDFlip flip)
{
    int left = (flip & kImageFlippedX) ? b->rightpad : b->leftpad;
    int top = (flip & kImageFlippedY) ? b->bottompad : b->toppad;
    return LCDRect{left, left + b->width, top, top + b->height};
}

size_t LCDBitmap_allocSize(int rowbytes, int height, int withMask)
{
    static const int slack[4] = {0, 3, 2, 1};
    size_t data = static_cast<size_t>(rowbytes) * static_cast<size_t>(height);
    if (withMask) data *= 2;
    size_t extra = static_cast<size_t>(slack[rowbytes & 3]);
    if (data + extra <= 16) return 32;
    return 16 + data + extra;
}

}
