/*
 * Manages frame contexts, each pairing a bitmap with a record of touched rows, drawing settings
 * and display settings, and turns them into output rows. Drawing code reports what it touched
 * through LCD_addUpdateRect or LCD_addUpdateRange; LCD_swapFrameBuffers then copies the marked
 * rows and the settings from fbuf to displaybuf and clears the marks. Scale, mosaic, offset,
 * inversion and flip leave the stored pixels alone and take effect in LCD_renderRow, while
 * LCD_rowUpdated maps an output row back to its source row the same way. LCD_init must run before
 * the two global contexts are used, since they have no bitmap until then.
 */
#include "gfx/framebuffer.h"

#include <stdio.h>
#include <string.h>

#include "base/mem.h"
#include "base/saturate.h"
#include "gfx/collision.h"
#include "gfx/displaylist.h"
#include "gfx/graphics.h"
#include "platform/platform.h"

namespace {

// A 400x240 bitmap of 52-byte rows: 16 header bytes, the rows, no slack
// (52 is a multiple of 4), no mask.
constexpr size_t kFrameBitmapBytes = 16 + static_cast<size_t>(kFrameBufferRowBytes) * kFrameBufferHeight;

// Backs the bitmap of fbuf. Neither global context may go to LCD_freeFrameBuffer, which frees the
// bitmap and the context itself, and these are static.
alignas(16) uint8_t drawBitmapStorage[kFrameBitmapBytes];
alignas(16) uint8_t displayBitmapStorage[kFrameBitmapBytes];

// A cleared 400x240 bitmap of 52-byte rows in static storage.
LCDBitmap* initFrameBitmap(void* storage)
{
    LCDBitmap* b = static_cast<LCDBitmap*>(storage);
    LCDBitmap_init(b, nullptr, nullptr, kFrameBufferWidth, kFrameBufferHeight, kFrameBufferRowBytes, 0);
    return b;
}

LCDBitmap* newFrameBitmap()
{
    return newLCDBitmap(nullptr, nullptr, kFrameBufferWidth, kFrameBufferHeight, kFrameBufferRowBytes);
}

// Bit 0 overrides the per-row bits. The other bits of the byte are kept by the functions that
// change this one.
bool allRows(const LCDFrameBuffer* f) { return (f->allRowsUpdated & 1) != 0; }

// Row 0 is the top bit of byte 0. Row 10 is in byte 1, shifted down by 7 - 2 = 5, so its mask is
// 0x20. The row must be 0 to 239, as there is no range check here.
bool rowBit(const LCDFrameBuffer* f, int row) { return (f->updatedRows[row >> 3] >> (7 - (row & 7))) & 1; }

// Sets the bits of rows first..last (0 <= first <= last <= 239).
void setRowBits(LCDFrameBuffer* f, int first, int last)
{
    int firstByte = first >> 3;
    int lastByte = last >> 3;
    // For rows 10 to 20 the first mask is 0xFF >> 2 = 0x3F (rows 10 to 15) and the last is 0xFF <<
    // 3 = 0xF8 (rows 16 to 20).
    uint8_t firstMask = static_cast<uint8_t>(0xFF >> (first & 7));
    uint8_t lastMask = static_cast<uint8_t>(0xFF << (7 - (last & 7)));
    // Within one byte the masks must be intersected: rows 10 to 12 give 0x3F & 0xF8 = 0x38.
    // Setting them one after the other would mark all eight rows.
    if (firstByte == lastByte) {
        f->updatedRows[firstByte] |= firstMask & lastMask;
        return;
    }
    f->updatedRows[firstByte] |= firstMask;
    for (int i = firstByte + 1; i < lastByte; ++i) f->updatedRows[i] = 0xFF;
    f->updatedRows[lastByte] |= lastMask;
}

// Marks rows first..last limited to the clip rect and the screen. Wide
// arguments so that a rect's bottom - 1 cannot wrap.
void markRows(LCDFrameBuffer* f, int64_t first, int64_t last)
{
    // With the all-rows bit set, the row bits add nothing until LCD_clearUpdateRange resets both.
    if (allRows(f)) return;
    const LCDRect& clip = f->drawState.clipRect;
    if (first < clip.top) first = clip.top;
    if (first < 0) first = 0;
    if (last > static_cast<int64_t>(clip.bottom) - 1) last = static_cast<int64_t>(clip.bottom) - 1;
    if (last > kFrameBufferHeight - 1) last = kFrameBufferHeight - 1;
    // An empty range marks nothing. The all-zero clip rect ends here too, because it limits last
    // to -1 while first is at least 0.
    if (first <= last) setRowBits(f, static_cast<int>(first), static_cast<int>(last));
}

// Drawing outside the sprite redraw makes the touched area dirty in the
// context's display list, limited to the clip rect; not while the list is
// redrawing or when it redraws everything anyway.
void markDisplayListDirty(LCDFrameBuffer* f, LCDRect r)
{
    LCDDisplayList* list = f->displayList;
    if (list->flags & (kDisplayListDrawing | kDisplayListAlwaysRedraw)) return;
    const LCDRect& c = f->drawState.clipRect;
    // LCDRect lists its fields as left, right, top, bottom, so both horizontal edges come first.
    LCDRect d{r.left > c.left ? r.left : c.left, r.right < c.right ? r.right : c.right,
              r.top > c.top ? r.top : c.top, r.bottom < c.bottom ? r.bottom : c.bottom};
    // Disjoint rects can leave right below left or bottom below top; the list gets a plain zero
    // rect instead of such edges.
    if (LCDRect_isEmpty(d)) d = LCDRect{0, 0, 0, 0};
    LCDDisplayList_addDirtyRect(list, d);
}

void passBackgroundToDisplayList(LCDFrameBuffer* f, int32_t color)
{
    LCDDisplayList_setBackgroundColor(f->displayList, color);
}

// Paints the updated rect white into the host's update map, clipped by the
// context's clip rect (and the map's own size). A rect with right < left or
// bottom < top covers the columns / rows between its two edges, as a fill
// with a negative size does. The rect is clipped before the fill so that its
// width and height cannot wrap.
void paintUpdateMap(LCDFrameBuffer* f, LCDRect r)
{
    LCDBitmap* map = f->updateMap;
    // The swaps below read the edges from r, which stays unchanged. A rect with left 10 and right
    // 4 becomes 4 to 10 and paints columns 4 to 9.
    LCDRect area = r;
    if (area.right < area.left) {
        area.left = r.right;
        area.right = r.left;
    }
    if (area.bottom < area.top) {
        area.top = r.bottom;
        area.bottom = r.top;
    }
    LCDRect clip = LCDRect_intersection(f->drawState.clipRect, LCDRect{0, map->width, 0, map->height});
    area = LCDRect_intersection(area, clip);
    if (LCDRect_isEmpty(area)) return;
    LCDBitmap_fillRect(map, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top, kColorWhite,
                       clip);
}

// Each nibble widened to a byte with every pixel doubled.
constexpr uint8_t kDoubled[16] = {0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F,
                                  0xC0, 0xC3, 0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF};
// Each pair of pixels widened to a byte with every pixel repeated four times.
constexpr uint8_t kQuadrupled[4] = {0x00, 0x0F, 0xF0, 0xFF};

// Maps a byte to its mirror image, computed at compile time: 0x01 gives 0x80 and 0xD0 gives 0x0B.
// Reversing the byte order of a row is not enough to mirror it, since each byte holds eight
// pixels.
struct BitReverseTable {
    uint8_t v[256];
    constexpr BitReverseTable() : v()
    {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r |= 0x80 >> b;
            v[i] = static_cast<uint8_t>(r);
        }
    }
};
constexpr BitReverseTable kReversed;

// Widens the leftmost 400 >> s pixels of a bitmap row into 50 screen bytes.
void widenRow(const uint8_t* src, int s, uint8_t* dst)
{
    switch (s) {
    case 0:
        memcpy(dst, src, kFrameBufferVisibleBytes);
        break;
    case 1:
        for (int i = 0; i < 25; ++i) {
            // The high nibble holds the left four pixels, so it fills the earlier output byte:
            // 0xA5 becomes 0xCC, 0x33. 25 source bytes yield the 50 output bytes.
            dst[2 * i] = kDoubled[src[i] >> 4];
            dst[2 * i + 1] = kDoubled[src[i] & 0x0F];
        }
        break;
    case 2:
        // 100 source pixels are twelve and a half bytes. The loop writes output bytes 0 to 47, and
        // the upper half of source byte 12 supplies the last two; widening its lower half as well
        // would write past the row.
        for (int i = 0; i < 12; ++i) {
            uint8_t b = src[i];
            dst[4 * i] = kQuadrupled[b >> 6];
            dst[4 * i + 1] = kQuadrupled[(b >> 4) & 3];
            dst[4 * i + 2] = kQuadrupled[(b >> 2) & 3];
            dst[4 * i + 3] = kQuadrupled[b & 3];
        }
        dst[48] = kQuadrupled[src[12] >> 6];
        dst[49] = kQuadrupled[(src[12] >> 4) & 3];
        break;
    default:
        // One byte per pixel: the pixel's bit moved to bit 7 and spread
        // over the byte by an arithmetic shift.
        for (int p = 0; p < kFrameBufferVisibleBytes; ++p) {
            // For pixel 10, byte 1 is shifted left by 2. The narrowing to uint8_t drops the pixels
            // to its left, and the signed type makes the shift by 7 yield 0xFF or 0x00.
            int8_t top = static_cast<int8_t>(static_cast<uint8_t>(src[p >> 3] << (p & 7)));
            dst[p] = static_cast<uint8_t>(top >> 7);
        }
        break;
    }
}

// Groups of 2^g screen pixels from pixel 0 all take the group's leftmost pixel.
void mosaicRow(uint8_t* w, int g)
{
    // The group size counts screen pixels, so g is the scale shift plus the mosaic shift. Both are
    // at most 3, which gives 1 to 6 here.
    switch (g) {
    case 1:
        for (int j = 0; j < kFrameBufferVisibleBytes; ++j) {
            // The mask keeps the left pixel of each pair, and the shifted copy overwrites the
            // right one: 0x6C & 0xAA = 0x28, which becomes 0x3C.
            uint8_t t = w[j] & 0xAA;
            w[j] = static_cast<uint8_t>(t | (t >> 1));
        }
        break;
    case 2:
        for (int j = 0; j < kFrameBufferVisibleBytes; ++j) {
            uint8_t t = w[j] & 0x88;
            w[j] = static_cast<uint8_t>(t | (t >> 1) | (t >> 2) | (t >> 3));
        }
        break;
    case 3:
        for (int j = 0; j < kFrameBufferVisibleBytes; ++j) w[j] = (w[j] & 0x80) ? 0xFF : 0x00;
        break;
    default: {
        // Groups now span whole bytes: g = 4, 5 or 6 gives runs of 2, 4 or 8. The row's 50 bytes
        // are no multiple of 4 or 8, so the inner loop also stops at the row end.
        int run = 1 << (g - 3);
        for (int j = 0; j < kFrameBufferVisibleBytes; j += run) {
            uint8_t v = (w[j] & 0x80) ? 0xFF : 0x00;
            for (int i = j; i < j + run && i < kFrameBufferVisibleBytes; ++i) w[i] = v;
        }
        break;
    }
    }
}

// Moves the widened row ox screen pixels to the right (left when negative)
// into out, filling vacated pixels with the background byte.
void offsetRow(const uint8_t* w, int ox, uint8_t background, uint8_t* out)
{
    int k = ox >> 3; // floor(ox / 8)
    // Always 0 to 7, also for a negative offset: ox = -3 gives k = -1 and q = 5, and 8 * -1 + 5 =
    // -3.
    int q = ox & 7;
    if (k >= kFrameBufferVisibleBytes || k <= -kFrameBufferVisibleBytes) {
        memset(out, background, kFrameBufferVisibleBytes);
        return;
    }
    // Positions outside the row read as background, which fills the vacated pixels without a
    // separate pass.
    auto source = [&](int i) -> unsigned { return (i >= 0 && i < kFrameBufferVisibleBytes) ? w[i] : background; };
    // Each output byte joins the low q bits of one source byte with the high 8 - q bits of the
    // next. With ox = 3, out[0] is three background pixels followed by the first five of w[0]. The
    // source bytes are needed again for later output, so out must not be the same buffer as w.
    for (int j = 0; j < kFrameBufferVisibleBytes; ++j) {
        if (q == 0)
            out[j] = static_cast<uint8_t>(source(j - k));
        else
            out[j] = static_cast<uint8_t>(((source(j - k - 1) << 8) | source(j - k)) >> q);
    }
}

} // namespace

extern "C" {

LCDFrameBuffer fbuf;
LCDFrameBuffer displaybuf;
// Bit 0 mirrors the columns, bit 1 the rows. It is global, so it affects LCD_renderRow for
// whichever context is passed.
uint8_t displayFlip = 0;
// While this is 0, LCD_addUpdateRect still marks rows and paints the update map but leaves the
// display list alone.
uint8_t shouldMarkDisplayListDirty = 1;

void LCD_init(void)
{
    LCD_initFrameBuffer(&fbuf, initFrameBitmap(drawBitmapStorage));
    LCD_initFrameBuffer(&displaybuf, initFrameBitmap(displayBitmapStorage));
}

void LCD_initFrameBuffer(LCDFrameBuffer* frame, LCDBitmap* bitmap)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_initFrameBuffer", "frame");
        return;
    }
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCD_initFrameBuffer", "bitmap");
        return;
    }
    // Everything the context pointed to is forgotten, not freed, so a context that still owns a
    // display list, collision world or map must not be passed here.
    memset(frame, 0, sizeof *frame);
    frame->bitmap = bitmap;
    // The zeroed clip rect would be empty and keep any row from being marked, so it is opened to
    // the whole bitmap.
    frame->drawState.clipRect = LCDRect{0, bitmap->width, 0, bitmap->height};
}

// Returns null when either allocation fails, and a failed bitmap allocation releases the context
// again. The result is released with LCD_freeFrameBuffer.
LCDFrameBuffer* LCD_newFrameBuffer(void)
{
    LCDFrameBuffer* frame = static_cast<LCDFrameBuffer*>(qv_malloc(sizeof(LCDFrameBuffer)));
    if (frame == nullptr) return nullptr;
    LCDBitmap* bitmap = newFrameBitmap();
    if (bitmap == nullptr) {
        qv_free(frame);
        return nullptr;
    }
    bitmap->flags &= static_cast<uint16_t>(~kBitmapMayMask);
    LCD_initFrameBuffer(frame, bitmap);
    return frame;
}

// The context owns its bitmap, display list, collision world and both host maps. A list or world
// parked by LCD_resetState is no longer reachable from here, so it needs LCD_restoreState first or
// a release of its own.
void LCD_freeFrameBuffer(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_freeFrameBuffer", "frame");
        return;
    }
    freeLCDBitmap(frame->bitmap);
    deleteLCDDisplayList(frame->displayList);
    if (frame->collisionWorld != nullptr) {
        // The world is finalized before its memory goes, as qv_free only takes back the block
        // itself.
        finalizeCollsionWorld(frame->collisionWorld);
        qv_free(frame->collisionWorld);
    }
    freeLCDBitmap(frame->updateMap);
    freeLCDBitmap(frame->spriteCollideRectsMap);
    qv_free(frame);
}

LCDFrameBuffer* LCD_currentFrameBuffer(void) { return &fbuf; }
LCDFrameBuffer* LCD_displayFrameBuffer(void) { return &displaybuf; }

// Despite the name the contexts do not trade places: fbuf keeps its pixels and drawing goes on
// there. The marks are cleared last because LCD_copy uses them to choose the rows and passes them
// on to displaybuf.
void LCD_swapFrameBuffers(void)
{
    LCD_copy(&displaybuf, &fbuf);
    LCD_clearUpdateRange(&fbuf);
}

void LCD_copy(LCDFrameBuffer* to, LCDFrameBuffer* from)
{
    if (to == nullptr) {
        qv_nullCheckFailed("LCD_copy", "to");
        return;
    }
    if (from == nullptr) {
        qv_nullCheckFailed("LCD_copy", "from");
        return;
    }
    if (to == from) return;
    bool all = allRows(from);
    const uint8_t* src = LCDBitmap_rows(from->bitmap);
    uint8_t* dst = LCDBitmap_rows(to->bitmap);
    for (int r = 0; r < kFrameBufferHeight; ++r) {
        // Unmarked rows keep what the target already holds, so the target matches the source only
        // if each changed row was marked.
        if (!all && !rowBit(from, r)) continue;
        memcpy(dst + static_cast<size_t>(r) * to->bitmap->rowbytes, src + static_cast<size_t>(r) * from->bitmap->rowbytes,
               kFrameBufferVisibleBytes);
    }
    // The target's marks are replaced, not merged. When all rows are set its old row bits may
    // stay, as the flag overrides them.
    if (!all) memcpy(to->updatedRows, from->updatedRows, sizeof to->updatedRows);
    // A plain copy, so both contexts then share the same stencil pointer. Display lists, collision
    // worlds and host maps stay with their own contexts.
    to->drawState = from->drawState;
    to->displayState = from->displayState;
    to->allRowsUpdated = static_cast<uint8_t>((to->allRowsUpdated & ~1) | (from->allRowsUpdated & 1));
}

struct LCDDisplayList* LCD_getDisplayList(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_getDisplayList", "frame");
        return nullptr;
    }
    // Created on first use. After a failed creation the field stays null, so the next call tries
    // again.
    if (frame->displayList == nullptr) {
        frame->displayList = newLCDDisplayList();
        if (frame->displayList != nullptr)
            LCDDisplayList_setBackgroundColor(frame->displayList, frame->drawState.backgroundColor);
    }
    return frame->displayList;
}

struct CollisionWorld* LCD_getCollisionWorld(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_getCollisionWorld", "frame");
        return nullptr;
    }
    if (frame->collisionWorld == nullptr) frame->collisionWorld = newCollisionWorld();
    return frame->collisionWorld;
}

void LCD_getDrawState(LCDFrameBuffer* frame, LCDDrawState* out)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_getDrawState", "frame");
        return;
    }
    // A null out is ignored silently; only a null frame is reported.
    if (out != nullptr) *out = frame->drawState;
}

void LCD_setDrawState(LCDFrameBuffer* frame, const LCDDrawState* state)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setDrawState", "frame");
        return;
    }
    // The clip rect is taken as given, without the limiting that LCD_setClipRect does. markRows
    // therefore limits rows to the screen as well.
    if (state != nullptr) frame->drawState = *state;
}

void LCD_resetDrawState(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_resetDrawState", "frame");
        return;
    }
    frame->drawState.backgroundColor = kColorWhite;
    // Spans the full bitmap whatever the scale is; LCD_clearClipRect is the variant that takes the
    // scale into account.
    frame->drawState.clipRect = LCDRect{0, frame->bitmap->width, 0, frame->bitmap->height};
    frame->drawState.offsetX = 0;
    frame->drawState.offsetY = 0;
    frame->drawState.stencil = nullptr;
}

void LCD_getDisplayState(LCDFrameBuffer* frame, LCDDisplayState* out)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_getDisplayState", "frame");
        return;
    }
    if (out != nullptr) *out = frame->displayState;
}

void LCD_setDisplayState(LCDFrameBuffer* frame, LCDDisplayState state)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setDisplayState", "frame");
        return;
    }
    // Unlike the setters for single settings, this does not set the all-rows bit.
    frame->displayState = state;
}

void LCD_resetDisplayState(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_resetDisplayState", "frame");
        return;
    }
    // Bits outside kDisplayUsedBits survive the reset.
    frame->displayState &= ~static_cast<LCDDisplayState>(kDisplayUsedBits);
}

void LCD_getState(LCDFrameBuffer* frame, LCDState* out)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_getState", "frame");
        return;
    }
    if (out == nullptr) return;
    out->drawState = frame->drawState;
    out->displayState = frame->displayState;
    // Only the pointers are saved. The list and the world must stay alive until LCD_restoreState
    // puts them back.
    out->displayList = frame->displayList;
    out->collisionWorld = frame->collisionWorld;
}

// Call LCD_getState first: the context's pointers to its list and world are dropped here.
void LCD_resetState(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_resetState", "frame");
        return;
    }
    LCD_resetDrawState(frame);
    frame->displayState &= ~static_cast<LCDDisplayState>(kDisplayUsedBits);
    // Parked, not freed: the caller saved them with LCD_getState.
    frame->displayList = nullptr;
    frame->collisionWorld = nullptr;
}

void LCD_restoreState(LCDFrameBuffer* frame, const LCDState* state)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_restoreState", "frame");
        return;
    }
    if (state == nullptr) return;
    frame->drawState = state->drawState;
    frame->displayState = state->displayState;
    // The current pointers are overwritten without a release, so a list or world created since
    // LCD_resetState has to be dealt with before this call.
    frame->displayList = state->displayList;
    frame->collisionWorld = state->collisionWorld;
}

void LCD_setBackgroundColor(LCDFrameBuffer* frame, int32_t color)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setBackgroundColor", "frame");
        return;
    }
    frame->drawState.backgroundColor = color;
    // A list that does not exist yet picks up the color later, when LCD_getDisplayList creates it.
    if (frame->displayList != nullptr) passBackgroundToDisplayList(frame, color);
}

// ---------------------------------------------------------------------------
// Display state setters.

static void replaceDisplayBits(LCDFrameBuffer* frame, LCDDisplayState mask, LCDDisplayState bits)
{
    LCDDisplayState next = (frame->displayState & ~mask) | (bits & mask);
    // Setting the same value again costs nothing. A real change alters how untouched pixels
    // appear, so every row has to count as updated.
    if (next == frame->displayState) return;
    frame->displayState = next;
    frame->allRowsUpdated |= 1;
}

void LCD_setDisplayInverted(LCDFrameBuffer* frame, int flag)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setDisplayInverted", "frame");
        return;
    }
    // Only the lowest bit of flag counts, so a value of 2 turns inversion off.
    replaceDisplayBits(frame, kDisplayInvertedBit, static_cast<LCDDisplayState>(flag & 1));
}

void LCD_setDisplayScale(LCDFrameBuffer* frame, int scale)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setDisplayScale", "frame");
        return;
    }
    // The scale is a shift: 0 to 3 magnify by 1, 2, 4 or 8, and a value of 4 wraps to 0.
    int s = scale & 3;
    // Returning here also preserves a clip rect set by the caller, which a change of scale
    // replaces.
    if (LCDDisplayState_scale(frame->displayState) == s) return;
    replaceDisplayBits(frame, kDisplayScaleMask, static_cast<LCDDisplayState>(s) << 1);
    // Only the top left part of the bitmap is shown when magnified: 200 by 120 pixels at scale 1,
    // 50 by 30 at scale 3.
    frame->drawState.clipRect = LCDRect{0, frame->bitmap->width >> s, 0, frame->bitmap->height >> s};
}

void LCD_setDisplayMosaic(LCDFrameBuffer* frame, int x, int y)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setDisplayMosaic", "frame");
        return;
    }
    // Each value is a shift from 0 to 3, for groups of 1, 2, 4 or 8 source pixels. Higher bits are
    // dropped, so 5 acts as 1.
    LCDDisplayState bits = (static_cast<LCDDisplayState>(x & 3) << 3) | (static_cast<LCDDisplayState>(y & 3) << 5);
    replaceDisplayBits(frame, kDisplayMosaicXMask | kDisplayMosaicYMask, bits);
}

void LCD_setDisplayOffset(LCDFrameBuffer* frame, int dx, int dy)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setDisplayOffset", "frame");
        return;
    }
    // Compared with the stored (sign-extended) fields, so a value outside
    // the fields' range always counts as a change.
    if (LCDDisplayState_offsetX(frame->displayState) == dx && LCDDisplayState_offsetY(frame->displayState) == dy)
        return;
    // Ten bits for x and nine for y, both in two's complement: -3 is stored as 0x3FD. An x of 600
    // sets the field's sign bit and reads back as 600 - 1024 = -424.
    LCDDisplayState bits = ((static_cast<LCDDisplayState>(dx) & 0x3FFu) << 16) |
                           ((static_cast<LCDDisplayState>(dy) & 0x1FFu) << 7);
    frame->displayState = (frame->displayState & ~static_cast<LCDDisplayState>(kDisplayOffsetXMask | kDisplayOffsetYMask)) | bits;
    frame->allRowsUpdated |= 1;
}

void qv_setDisplayFlipped(int x, int y)
{
    displayFlip = static_cast<uint8_t>((y != 0) * 2 + (x != 0));
    // Only fbuf is marked; the next LCD_swapFrameBuffers carries the mark over to displaybuf.
    fbuf.allRowsUpdated |= 1;
}

// ---------------------------------------------------------------------------
// Clip rect.

void LCD_setClipRect(LCDFrameBuffer* frame, LCDRect rect)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setClipRect", "frame");
        return;
    }
    // The limits are those of the visible source area. At scale 1 a rect with left -10, right 500,
    // top 20 and bottom 300 is stored as 0, 200, 20, 120.
    int s = LCDDisplayState_scale(frame->displayState);
    int32_t width = frame->bitmap->width >> s;
    int32_t height = frame->bitmap->height >> s;
    int32_t left = rect.left > 0 ? rect.left : 0;
    int32_t right = rect.right < width ? rect.right : width;
    if (left < right) {
        int32_t top = rect.top > 0 ? rect.top : 0;
        int32_t bottom = rect.bottom < height ? rect.bottom : height;
        if (top < bottom) {
            frame->drawState.clipRect = LCDRect{left, right, top, bottom};
            return;
        }
    }
    // Whatever is empty or wholly outside is stored as this one rect, so inverted edges never
    // reach the draw state.
    frame->drawState.clipRect = LCDRect{0, 0, 0, 0};
}

void LCD_setDrawingClipRect(LCDFrameBuffer* frame, LCDRect rect)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setDrawingClipRect", "frame");
        return;
    }
    // The rect is in drawing coordinates and the stored clip rect in bitmap coordinates, hence the
    // added offset: with offsetX = -30, a left edge of 30 becomes 0. The 64-bit sums cannot wrap
    // before they are clamped.
    int64_t dx = frame->drawState.offsetX;
    int64_t dy = frame->drawState.offsetY;
    LCDRect moved{qv_clampToInt32(rect.left + dx), qv_clampToInt32(rect.right + dx), qv_clampToInt32(rect.top + dy),
                  qv_clampToInt32(rect.bottom + dy)};
    LCD_setClipRect(frame, moved);
}

LCDRect LCD_getClipRect(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_getClipRect", "frame");
        return LCDRect{0, 0, 0, 0};
    }
    return frame->drawState.clipRect;
}

LCDRect LCD_clipRect(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_clipRect", "frame");
        return LCDRect{0, 0, 0, 0};
    }
    return frame->drawState.clipRect;
}

LCDRect LCD_getDrawingClipRect(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_getDrawingClipRect", "frame");
        return LCDRect{0, 0, 0, 0};
    }
    // The reverse of LCD_setDrawingClipRect, apart from the part that was clipped away: with
    // offsetX = -30 a stored left edge of 0 is returned as 30.
    const LCDRect& c = frame->drawState.clipRect;
    int64_t dx = frame->drawState.offsetX;
    int64_t dy = frame->drawState.offsetY;
    return LCDRect{qv_clampToInt32(c.left - dx), qv_clampToInt32(c.right - dx), qv_clampToInt32(c.top - dy), qv_clampToInt32(c.bottom - dy)};
}

void LCD_clearClipRect(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_clearClipRect", "frame");
        return;
    }
    int s = LCDDisplayState_scale(frame->displayState);
    frame->drawState.clipRect = LCDRect{0, frame->bitmap->width >> s, 0, frame->bitmap->height >> s};
}

// ---------------------------------------------------------------------------
// Updated rows.

LCDRect LCD_addUpdateRect(LCDFrameBuffer* frame, LCDRect rect)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_addUpdateRect", "frame");
        return rect;
    }
    // The message does not stop the call. A rect with bottom below top marks no rows, but
    // paintUpdateMap still paints the area between its edges.
    if (rect.bottom < rect.top || rect.right < rect.left) {
        fputs("inverted rect in LCD_addUpdateRect()!\n", stdout);
        fflush(stdout);
    }
    if (frame->displayList != nullptr && shouldMarkDisplayListDirty) markDisplayListDirty(frame, rect);
    // A rect's bottom is exclusive while markRows takes an inclusive last row. The cast comes
    // before the subtraction so that the smallest int32 value cannot overflow.
    markRows(frame, rect.top, static_cast<int64_t>(rect.bottom) - 1);
    if (frame->updateMap != nullptr) paintUpdateMap(frame, rect);
    return rect;
}

void LCD_addUpdateRange(LCDFrameBuffer* frame, int first, int last)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_addUpdateRange", "frame");
        return;
    }
    // Here last is inclusive. The display list and the update map are not told about the range.
    markRows(frame, first, last);
}

void LCD_clearUpdateRange(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_clearUpdateRange", "frame");
        return;
    }
    memset(frame->updatedRows, 0, sizeof frame->updatedRows);
    // Both records must be reset, since either one alone makes LCD_hasUpdatedRows return 1.
    frame->allRowsUpdated = static_cast<uint8_t>(frame->allRowsUpdated & ~1);
}

int LCD_hasUpdatedRows(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_hasUpdatedRows", "frame");
        return 0;
    }
    if (allRows(frame)) return 1;
    for (uint8_t b : frame->updatedRows)
        if (b != 0) return 1;
    return 0;
}

int LCD_rowUpdated(LCDFrameBuffer* frame, int row)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_rowUpdated", "frame");
        return 0;
    }
    if (allRows(frame)) return 1;
    LCDDisplayState d = frame->displayState;
    int64_t r = (displayFlip & 2) ? 239 - static_cast<int64_t>(row) : row;
    // The right shift rounds down, so a row just above the picture stays negative: -1 >> 1 is -1,
    // where a division would give 0 and report source row 0.
    int64_t c = (r - LCDDisplayState_offsetY(d)) >> LCDDisplayState_scale(d);
    if (c < 0 || c > kFrameBufferHeight - 1) return 0;
    int my = LCDDisplayState_mosaicY(d);
    // A mosaic group shows only its top row, so only that row's mark matters. With offset 10,
    // scale 1 and vertical mosaic 2, screen row 31 gives (31 - 10) >> 1 = 10 and then row 8.
    int e = (static_cast<int>(c) >> my) << my;
    return rowBit(frame, e) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Row output.

void LCD_renderRow(LCDFrameBuffer* frame, int row, uint8_t* out)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_renderRow", "frame");
        return;
    }
    if (out == nullptr) {
        qv_nullCheckFailed("LCD_renderRow", "out");
        return;
    }
    LCDDisplayState d = frame->displayState;
    int s = LCDDisplayState_scale(d);
    int mx = LCDDisplayState_mosaicX(d);
    int my = LCDDisplayState_mosaicY(d);
    int ox = LCDDisplayState_offsetX(d);
    bool inverted = LCDDisplayState_inverted(d) != 0;
    // Any background color other than kColorWhite fills as black.
    uint8_t background = frame->drawState.backgroundColor == kColorWhite ? 0xFF : 0x00;

    int64_t r = (displayFlip & 2) ? 239 - static_cast<int64_t>(row) : row;
    int64_t c = (r - LCDDisplayState_offsetY(d)) >> s;
    int64_t e = (c >> my) << my;
    // The lower edge is tested on the group's top row, so a group that starts inside the picture
    // is drawn whole. At scale 3 there are 30 source rows; with vertical mosaic 3, c = 30 still
    // shows row 24.
    if (c < 0 || e >= (kFrameBufferHeight >> s)) {
        // This early return has to apply the inversion itself. Mirroring can be skipped because
        // all bytes are 0x00 or 0xFF.
        memset(out, inverted ? static_cast<uint8_t>(~background) : background, kFrameBufferVisibleBytes);
        return;
    }

    const uint8_t* src = LCDBitmap_rows(frame->bitmap) + static_cast<size_t>(e) * frame->bitmap->rowbytes;
    if (ox == 0) {
        widenRow(src, s, out);
        // Mosaic groups are counted in source pixels and the row is already widened, so the shifts
        // add up: scale 1 with mosaic 2 gives groups of 8 screen pixels.
        if (mx != 0) mosaicRow(out, s + mx);
    } else {
        // offsetRow cannot work in place, so the widened row goes through a temporary. The offset
        // comes after the mosaic so that the groups move along with the picture.
        uint8_t wide[kFrameBufferVisibleBytes];
        widenRow(src, s, wide);
        if (mx != 0) mosaicRow(wide, s + mx);
        offsetRow(wide, ox, background, out);
    }
    // Done after the offset so that the background filled in at the sides is inverted too, as it
    // is for rows outside the picture.
    if (inverted)
        for (int j = 0; j < kFrameBufferVisibleBytes; ++j) out[j] = static_cast<uint8_t>(~out[j]);
    if (displayFlip & 1) {
        // Swaps bytes from both ends while reversing the bits of each. The byte count is even, so
        // no middle byte is left unreversed. Coming last, it mirrors the offset and its background
        // as well.
        for (int i = 0, j = kFrameBufferVisibleBytes - 1; i < j; ++i, --j) {
            uint8_t t = kReversed.v[out[i]];
            out[i] = kReversed.v[out[j]];
            out[j] = t;
        }
    }
}

LCDBitmap* LCD_getRenderedFramebuffer(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_getRenderedFramebuffer", "frame");
        return nullptr;
    }
    // The picture is a new bitmap that the context does not keep, so the caller has to free it.
    LCDBitmap* picture = newFrameBitmap();
    if (picture == nullptr) return nullptr;
    uint8_t* dst = LCDBitmap_rows(picture);
    if (frame->displayState & kDisplayUsedBits) {
        for (int r = 0; r < kFrameBufferHeight; ++r) LCD_renderRow(frame, r, dst + static_cast<size_t>(r) * picture->rowbytes);
    } else {
        const uint8_t* src = LCDBitmap_rows(frame->bitmap);
        for (int r = 0; r < kFrameBufferHeight; ++r)
            memcpy(dst + static_cast<size_t>(r) * picture->rowbytes, src + static_cast<size_t>(r) * frame->bitmap->rowbytes,
                   kFrameBufferVisibleBytes);
    }
    return picture;
}

// ---------------------------------------------------------------------------
// Host debug bitmaps.

void LCD_setUpdateMap(LCDFrameBuffer* frame, LCDBitmap* bitmap)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setUpdateMap", "frame");
        return;
    }
    // The context takes the bitmap over and frees it in LCD_freeFrameBuffer. A bitmap it replaces
    // is not freed here.
    frame->updateMap = bitmap;
}

void LCD_clearUpdateMap(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_clearUpdateMap", "frame");
        return;
    }
    // Black is the untouched state, against which paintUpdateMap paints updated areas white.
    if (frame->updateMap != nullptr) LCDBitmap_clear(frame->updateMap, kColorBlack);
}

void LCD_setSpriteCollideRectsMap(LCDFrameBuffer* frame, LCDBitmap* bitmap)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_setSpriteCollideRectsMap", "frame");
        return;
    }
    // Ownership passes to the context as with the update map, and the previous bitmap is likewise
    // not freed.
    frame->spriteCollideRectsMap = bitmap;
}

void LCD_clearSpriteCollideRectsMap(LCDFrameBuffer* frame)
{
    if (frame == nullptr) {
        qv_nullCheckFailed("LCD_clearSpriteCollideRectsMap", "frame");
        return;
    }
    if (frame->spriteCollideRectsMap != nullptr) LCDBitmap_clear(frame->spriteCollideRectsMap, kColorBlack);
}

} // extern "C"
