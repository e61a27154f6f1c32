/*
 * Creates, copies, reshapes and queries 1-bit bitmaps with an optional mask, in which a clear bit
 * means transparent. A record is a 16-byte header followed either by the rows and then the mask
 * rows, or, with kBitmapRowsByAddress, by two addresses of rows held elsewhere. Stored pixels
 * cover only the inner rectangle of a full area that the four paddings widen. Removing padding or
 * adding a mask can move the rows to a separate buffer while the record keeps its address, so row
 * pointers taken before such a call must be fetched again.
 */
#include "gfx/bitmap.h"

#include "base/mem.h"
#include "platform/platform.h"

namespace {

constexpr int kMaxDimension = 0xFFFF;  // header fields are u16

int ceilBytes(int width) { return (width + 7) / 8; }

// Bytes after the row data that keep the last 32-bit word of the last row
// inside the allocation.
size_t rowSlack(int rowbytes)
{
    // Indexed by rowbytes modulo 4, this rounds the last row up to whole words: 5 bytes give index
    // 1, and 3 slack bytes make 8.
    static const int slack[4] = {0, 3, 2, 1};
    return static_cast<size_t>(slack[rowbytes & 3]);
}

// Size of a row buffer held apart from the record: rows, mask rows, slack.
// Never 0, so the allocation is a real one even for an empty bitmap.
size_t separateBufferSize(int rowbytes, int height)
{
    // Mask rows are counted whether or not a mask exists yet. Five rowbytes and 3 rows give 2 * 15
    // + 3 = 33 bytes.
    size_t size = 2 * static_cast<size_t>(rowbytes) * static_cast<size_t>(height) + rowSlack(rowbytes);
    return size < 4 ? 4 : size;
}

bool validDimensions(int width, int height, int rowbytes)
{
    if (width < 0 || height < 0 || rowbytes < 0) return false;
    if (width > kMaxDimension || height > kMaxDimension || rowbytes > kMaxDimension) return false;
    // Rows may be wider than the pixels need but never narrower: width 9 needs at least 2 bytes.
    return rowbytes >= ceilBytes(width);
}

// Checks each side alone. The padded total may still exceed 0xFFFF, which LCDBitmap_removePadding
// tests before it stores the sum in the header.
bool validPadding(int left, int top, int right, int bottom)
{
    return left >= 0 && top >= 0 && right >= 0 && bottom >= 0 && left <= kMaxDimension &&
           top <= kMaxDimension && right <= kMaxDimension && bottom <= kMaxDimension;
}

// The rows address sits in bytes 0-7 of data and the mask address in bytes 8-15. In an inline
// record these bytes are the first pixels, so the pixels must be copied out before this is called.
// memcpy is used because data is a byte array, not pointer storage.
void storeRowAddresses(LCDBitmap* b, uint8_t* rows, uint8_t* mask)
{
    memcpy(b->data, &rows, sizeof rows);
    memcpy(b->data + 8, &mask, sizeof mask);
}

uint8_t* storedRowsAddress(const LCDBitmap* b)
{
    uint8_t* p;
    memcpy(&p, b->data, sizeof p);
    return p;
}

// Mask rows whether or not the has-mask flag is set (inline or by address).
uint8_t* maskArea(const LCDBitmap* b)
{
    if (b->flags & kBitmapRowsByAddress) {
        uint8_t* p;
        memcpy(&p, b->data + 8, sizeof p);
        return p;
    }
    return const_cast<uint8_t*>(b->data) + static_cast<size_t>(b->height) * b->rowbytes;
}

// The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
int readBit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

void writeBit(uint8_t* row, int x, int value)
{
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    if (value)
        row[x >> 3] |= bit;
    else
        row[x >> 3] &= static_cast<uint8_t>(~bit);
}

// Copies count pixels from the start of src to column dstX of dst. Whole
// bytes when dstX is byte-aligned; the last byte keeps dst's bits past the
// copied run, so nothing outside [dstX, dstX + count) changes.
void copyRowBits(uint8_t* dst, int dstX, const uint8_t* src, int count)
{
    if (count <= 0) return;
    if ((dstX & 7) == 0) {
        int whole = count >> 3;
        memcpy(dst + (dstX >> 3), src, static_cast<size_t>(whole));
        int rest = count & 7;
        if (rest) {
            // For count 11, one whole byte is copied and rest is 3, so keep is 0x1F: the top three
            // bits come from src and the low five stay as they were in dst.
            uint8_t keep = static_cast<uint8_t>(0xFF >> rest);
            uint8_t& d = dst[(dstX >> 3) + whole];
            d = static_cast<uint8_t>((d & keep) | (src[whole] & ~keep));
        }
        return;
    }
    // An unaligned start goes bit by bit, which also leaves the neighbouring bits of the first and
    // last byte alone.
    for (int i = 0; i < count; ++i) writeBit(dst, dstX + i, readBit(src, i));
}

void setBitRun(uint8_t* row, int x, int count)
{
    // Single bits up to a byte boundary, then whole bytes, then the tail: x = 6 with count 13 sets
    // 2 bits, 1 byte and 3 bits. A run that ends before the boundary leaves count 0, and the later
    // steps do nothing.
    for (; count > 0 && (x & 7); --count, ++x) writeBit(row, x, 1);
    int whole = count >> 3;
    memset(row + (x >> 3), 0xFF, static_cast<size_t>(whole));
    x += whole * 8;
    count -= whole * 8;
    for (; count > 0; --count, ++x) writeBit(row, x, 1);
}

LCDBitmap* allocRecord(int rowbytes, int height, int withMask)
{
    return static_cast<LCDBitmap*>(qv_malloc(LCDBitmap_allocSize(rowbytes, height, withMask)));
}

// Maps the half-open span [lo, hi) of a flipped full area back into the
// unflipped one.
void unflipSpan(int64_t& lo, int64_t& hi, int64_t full, bool flipped)
{
    if (!flipped) return;
    // Both ends are computed before either is written, since each needs the other's old value.
    // With full 20, the span [2, 5) becomes [15, 18).
    int64_t l = full - hi, h = full - lo;
    lo = l;
    hi = h;
}

// Coordinates are 64-bit so that adding a caller's int offset to a bitmap's bounds cannot
// overflow.
struct Rect64 {
    int64_t left, right, top, bottom;
};

// Rectangles that do not meet come out with left past right or top past bottom; empty64 recognises
// that form, so callers test it before using the result.
Rect64 intersect64(Rect64 a, Rect64 b)
{
    Rect64 r{a.left > b.left ? a.left : b.left, a.right < b.right ? a.right : b.right,
             a.top > b.top ? a.top : b.top, a.bottom < b.bottom ? a.bottom : b.bottom};
    return r;
}

bool empty64(Rect64 r) { return r.left >= r.right || r.top >= r.bottom; }

// Places b's stored rectangle, after flipping, in the coordinate system in which b's full area
// starts at (dx, dy).
Rect64 flippedDataBounds64(const LCDBitmap* b, LCDFlip flip, int64_t dx, int64_t dy)
{
    LCDRect r = LCDBitmap_dataBoundsWithFlip(b, flip);
    return Rect64{r.left + dx, r.right + dx, r.top + dy, r.bottom + dy};
}

// Whether any mask bit of b inside the stored-coordinate rect is opaque,
// reading 32-bit big-endian words with the partial end words masked.
int anyMaskBitInRect(const LCDBitmap* b, int left, int right, int top, int bottom)
{
    // The caller must pass a bitmap that has a mask and a rect inside its stored rows; only the
    // word reads at the row's end are guarded here.
    const uint8_t* mask = LCDBitmap_maskRows(b);
    for (int y = top; y < bottom; ++y) {
        const uint8_t* row = mask + static_cast<size_t>(y) * b->rowbytes;
        // Starts at the word that holds left, so the first word can begin before the rect: left =
        // 37 gives wx = 32.
        for (int wx = left & ~31; wx < right; wx += 32) {
            const uint8_t* p = row + (wx >> 3);
            uint32_t word = 0;
            // Only the row's own bytes are read; a word may run past the row.
            for (int k = 0; k < 4; ++k) {
                int byteIndex = (wx >> 3) + k;
                uint32_t v = byteIndex < b->rowbytes ? p[k] : 0;
                word |= v << (24 - 8 * k);
            }
            uint32_t keep = 0xFFFFFFFFu;
            // With left - wx = 5 the top five bits are dropped. With right - wx = 8 only the top
            // eight are kept. The two conditions hold the shift counts to 1-31, as shifting a
            // 32-bit value by 32 is undefined.
            if (wx < left) keep &= 0xFFFFFFFFu >> (left - wx);
            if (wx + 32 > right) keep &= ~(0xFFFFFFFFu >> (right - wx));
            if (word & keep) return 1;
        }
    }
    return 0;
}

// Takes a point in the flipped full area, undoes the flip and then takes off the padding. There is
// no range check, so the point must lie inside the flipped data bounds. With full width 20 flipped
// in x, column 3 becomes 16 before leftpad is subtracted.
int maskBitFlipped(const LCDBitmap* b, LCDFlip flip, int64_t x, int64_t y)
{
    if (flip & kImageFlippedX) x = LCDBitmap_fullWidth(b) - 1 - x;
    if (flip & kImageFlippedY) y = LCDBitmap_fullHeight(b) - 1 - y;
    int sx = static_cast<int>(x - b->leftpad), sy = static_cast<int>(y - b->toppad);
    const uint8_t* mask = LCDBitmap_maskRows(b);
    return readBit(mask + static_cast<size_t>(sy) * b->rowbytes, sx);
}

}  // namespace

extern "C" {

LCDRect LCDRect_intersection(LCDRect a, LCDRect b)
{
    LCDRect r;
    r.left = a.left > b.left ? a.left : b.left;
    r.right = a.right < b.right ? a.right : b.right;
    r.top = a.top > b.top ? a.top : b.top;
    r.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
    // Every empty result becomes the same all-zero rect, so callers never see negative sizes.
    if (LCDRect_isEmpty(r)) return LCDRect{0, 0, 0, 0};
    return r;
}

// Bounds of the stored pixels within the full area: leftpad 3 and width 10 give columns [3, 13).
LCDRect LCDBitmap_dataBounds(const LCDBitmap* b)
{
    return LCDRect{b->leftpad, b->leftpad + b->width, b->toppad, b->toppad + b->height};
}

// A flip mirrors the full area, so the right padding comes to lie on the left and the bottom
// padding on top; the stored size does not change.
LCDRect LCDBitmap_dataBoundsWithFlip(const LCDBitmap* b, LCDFlip flip)
{
    int left = (flip & kImageFlippedX) ? b->rightpad : b->leftpad;
    int top = (flip & kImageFlippedY) ? b->bottompad : b->toppad;
    return LCDRect{left, left + b->width, top, top + b->height};
}

size_t LCDBitmap_allocSize(int rowbytes, int height, int withMask)
{
    if (rowbytes < 0 || height < 0) return 32;
    size_t data = static_cast<size_t>(rowbytes) * static_cast<size_t>(height);
    if (withMask) data *= 2;
    size_t extra = rowSlack(rowbytes);
    // A record never gets less than 32 bytes, so the 16 bytes after the header can later hold the
    // two row addresses when its rows move out. Two rowbytes, 3 rows and a mask need 12 + 2 = 14
    // bytes and still get 32; 5 rowbytes and 4 rows without a mask get 16 + 20 + 3 = 39.
    if (data + extra <= 16) return 32;
    return 16 + data + extra;
}

// Fills a record the caller allocated with LCDBitmap_allocSize for the same
// rowbytes, height and mask. The arguments must fit the u16 header fields.
void LCDBitmap_init(LCDBitmap* bitmap, const uint8_t* rows, const uint8_t* mask, int width, int height,
                    int rowbytes, int withMask)
{
    if (rowbytes == 0) rowbytes = ceilBytes(width);
    // A mask pointer counts as a request for a mask even when withMask is 0, so the record must
    // have been allocated with room for one.
    int hasMask = withMask || mask != nullptr;
    memset(bitmap, 0, 16);
    bitmap->width = static_cast<uint16_t>(width);
    bitmap->height = static_cast<uint16_t>(height);
    bitmap->rowbytes = static_cast<uint16_t>(rowbytes);
    // kBitmapMaskRoom records how the memory was laid out and outlives the mask itself, as
    // LCDBitmap_size relies on it. kBitmapMayMask lets LCDBitmap_addMask give the bitmap a mask
    // later.
    bitmap->flags = hasMask ? (kBitmapHasMask | kBitmapMaskRoom | kBitmapMayMask) : kBitmapMayMask;
    size_t data = static_cast<size_t>(rowbytes) * static_cast<size_t>(height);
    if (rows)
        memcpy(bitmap->data, rows, data);
    else
        memset(bitmap->data, 0, data);
    size_t used = data;
    if (hasMask) {
        if (mask)
            memcpy(bitmap->data + data, mask, data);
        else
            memset(bitmap->data + data, 0, data);
        used += data;
    }
    size_t total = LCDBitmap_allocSize(rowbytes, height, hasMask) - 16;
    // Clears the slack and, in a record raised to 32 bytes, the unused rest, so no stale heap
    // bytes remain in the record.
    memset(bitmap->data + used, 0, total - used);
}

LCDBitmap* newLCDBitmap(const uint8_t* rows, const uint8_t* mask, int width, int height, int rowbytes)
{
    // A rowbytes of 0 asks for the tightest rows, here and in LCDBitmap_init: width 20 gives 3. It
    // is replaced before the check, which would reject 0 for any nonzero width.
    if (rowbytes == 0) rowbytes = ceilBytes(width);
    if (!validDimensions(width, height, rowbytes)) return nullptr;
    int withMask = mask != nullptr;
    LCDBitmap* b = allocRecord(rowbytes, height, withMask);
    if (b == nullptr) return nullptr;
    LCDBitmap_init(b, rows, mask, width, height, rowbytes, withMask);
    return b;
}

LCDBitmap* newLCDBitmapWithPadding(const uint8_t* rows, const uint8_t* mask, int width, int height,
                                   int rowbytes, int left, int top, int right, int bottom)
{
    if (!validPadding(left, top, right, bottom)) return nullptr;
    LCDBitmap* b = newLCDBitmap(rows, mask, width, height, rowbytes);
    if (b == nullptr) return nullptr;
    b->leftpad = static_cast<uint16_t>(left);
    b->rightpad = static_cast<uint16_t>(right);
    b->toppad = static_cast<uint16_t>(top);
    b->bottompad = static_cast<uint16_t>(bottom);
    return b;
}

LCDBitmap* emptyLCDBitmap(int width, int height, int withMask)
{
    int rowbytes = ceilBytes(width);
    if (!validDimensions(width, height, rowbytes)) return nullptr;
    LCDBitmap* b = allocRecord(rowbytes, height, withMask != 0);
    if (b == nullptr) return nullptr;
    // Rows and mask are both zeroed, so a bitmap made with a mask starts fully transparent.
    LCDBitmap_init(b, nullptr, nullptr, width, height, rowbytes, withMask != 0);
    return b;
}

// Wraps rows and mask that the caller keeps owning and must keep alive as long as the record is
// used. kBitmapRowsAllocated stays clear, so freeLCDBitmap releases only the record and
// LCDBitmap_addMask refuses it. Unlike newLCDBitmap, a rowbytes of 0 is stored as it is.
LCDBitmap* newLCDBitmapWithDataPtr(uint8_t* rows, uint8_t* mask, int width, int height, int rowbytes)
{
    if (width < 0 || height < 0 || rowbytes < 0 || width > kMaxDimension || height > kMaxDimension ||
        rowbytes > kMaxDimension)
        return nullptr;
    // The 16-byte header plus two 8-byte address slots.
    auto* b = static_cast<LCDBitmap*>(qv_malloc(32));
    if (b == nullptr) return nullptr;
    memset(b, 0, 32);
    b->width = static_cast<uint16_t>(width);
    b->height = static_cast<uint16_t>(height);
    b->rowbytes = static_cast<uint16_t>(rowbytes);
    b->flags = mask ? (kBitmapHasMask | kBitmapMaskRoom | kBitmapMayMask | kBitmapRowsByAddress)
                    : (kBitmapMayMask | kBitmapRowsByAddress);
    storeRowAddresses(b, rows, mask);
    return b;
}

// Makes a cleared bitmap whose width grows by a + b and height by c + d; negative values shrink
// it. It takes over the paddings and whether there is a mask, but no pixels.
LCDBitmap* emptyLCDBitmapCopy(const LCDBitmap* bitmap, int a, int b, int c, int d)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("emptyLCDBitmapCopy", "bitmap");
        return nullptr;
    }
    // Summed in 64 bits, so extreme arguments fail the range check instead of wrapping into it.
    int64_t width = int64_t{bitmap->width} + a + b;
    int64_t height = int64_t{bitmap->height} + c + d;
    if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension) return nullptr;
    LCDBitmap* copy = emptyLCDBitmap(static_cast<int>(width), static_cast<int>(height),
                                     (bitmap->flags & kBitmapHasMask) != 0);
    if (copy == nullptr) return nullptr;
    copy->leftpad = bitmap->leftpad;
    copy->rightpad = bitmap->rightpad;
    copy->toppad = bitmap->toppad;
    copy->bottompad = bitmap->bottompad;
    return copy;
}

void freeLCDBitmap(LCDBitmap* bitmap)
{
    // A record marked kBitmapNotOwned is left alone, rows included.
    if (bitmap == nullptr || (bitmap->flags & kBitmapNotOwned)) return;
    // Rows are freed only if the bitmap allocated them itself, and before the record, because
    // their address is stored inside it.
    if ((bitmap->flags & kBitmapRowsAllocated) && (bitmap->flags & kBitmapRowsByAddress))
        qv_free(storedRowsAddress(bitmap));
    qv_free(bitmap);
}

// The copy always holds its rows inline and owns them, even when the source only points at a
// caller's or another bitmap's memory. Paddings and the inverted flag carry over; the ownership
// and by-address flags do not, as they describe the source's storage. The caller frees the result.
LCDBitmap* LCDBitmap_copy(const LCDBitmap* bitmap)
{
    if (bitmap == nullptr) return nullptr;
    int srcRowbytes = bitmap->rowbytes;
    int rowbytes = srcRowbytes ? srcRowbytes : ceilBytes(bitmap->width);
    int withMask = (bitmap->flags & kBitmapHasMask) != 0;
    LCDBitmap* copy = allocRecord(rowbytes, bitmap->height, withMask);
    if (copy == nullptr) return nullptr;
    LCDBitmap_init(copy, nullptr, nullptr, bitmap->width, bitmap->height, rowbytes, withMask);
    const uint8_t* rows = LCDBitmap_rows(bitmap);
    const uint8_t* mask = LCDBitmap_maskRows(bitmap);
    uint8_t* dstRows = LCDBitmap_rows(copy);
    uint8_t* dstMask = LCDBitmap_maskRows(copy);
    if (srcRowbytes == rowbytes) {
        size_t data = static_cast<size_t>(rowbytes) * bitmap->height;
        memcpy(dstRows, rows, data);
        if (withMask) memcpy(dstMask, mask, data);
    }
    // A record of rowbytes 0 has no stored bytes to copy: its rows stay zero.
    copy->leftpad = bitmap->leftpad;
    copy->rightpad = bitmap->rightpad;
    copy->toppad = bitmap->toppad;
    copy->bottompad = bitmap->bottompad;
    copy->flags |= bitmap->flags & kBitmapInverted;
    return copy;
}

LCDBitmap* LCDBitmap_invertedCopy(const LCDBitmap* bitmap)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_invertedCopy", "bitmap");
        return nullptr;
    }
    LCDBitmap* copy = LCDBitmap_copy(bitmap);
    // Only the flag is toggled and the stored bits stay the same, so inverting twice gives back
    // the original.
    if (copy) copy->flags ^= kBitmapInverted;
    return copy;
}

void LCDBitmap_setInverted(LCDBitmap* bitmap, int inverted)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_setInverted", "bitmap");
        return;
    }
    // Only bit 0 counts: 1 and 3 set the flag, 2 clears it.
    if (inverted & 1)
        bitmap->flags |= kBitmapInverted;
    else
        bitmap->flags &= static_cast<uint16_t>(~kBitmapInverted);
}

int LCDBitmap_removePadding(LCDBitmap* bitmap)
{
    // A by-address record is left unchanged and still returns 1, so success alone does not prove
    // that the paddings are zero.
    if (bitmap == nullptr || (bitmap->flags & kBitmapRowsByAddress)) return 1;
    if ((bitmap->leftpad | bitmap->rightpad | bitmap->toppad | bitmap->bottompad) == 0) return 1;
    int fullWidth = LCDBitmap_fullWidth(bitmap);
    int fullHeight = LCDBitmap_fullHeight(bitmap);
    // The expanded size must still fit the header.
    if (fullWidth > kMaxDimension || fullHeight > kMaxDimension) return 0;
    // Width 10 with paddings 3 and 4 makes a full width of 17, which needs 3 bytes a row instead
    // of 2.
    int rowbytes = ceilBytes(fullWidth);
    size_t size = separateBufferSize(rowbytes, fullHeight);
    auto* buffer = static_cast<uint8_t*>(qv_malloc(size));
    if (buffer == nullptr) return 0;
    // Zero is the right start for the border: its mask bits stay clear, so what was padding
    // remains transparent.
    memset(buffer, 0, size);
    uint8_t* newMask = buffer + static_cast<size_t>(rowbytes) * fullHeight;

    const uint8_t* rows = LCDBitmap_rows(bitmap);
    const uint8_t* mask = LCDBitmap_maskRows(bitmap);
    int left = bitmap->leftpad, top = bitmap->toppad;
    // Exactly the stored width is placed at the left padding, so bytes past
    // the width (which carry no pixels) never reach the new padding.
    for (int i = 0; i < bitmap->height; ++i) {
        const uint8_t* src = rows + static_cast<size_t>(i) * bitmap->rowbytes;
        copyRowBits(buffer + static_cast<size_t>(top + i) * rowbytes, left, src, bitmap->width);
        uint8_t* maskRow = newMask + static_cast<size_t>(top + i) * rowbytes;
        // Without a mask the stored pixels were all opaque, so their area is set in the new mask
        // to tell them from the border.
        if (mask)
            copyRowBits(maskRow, left, mask + static_cast<size_t>(i) * bitmap->rowbytes, bitmap->width);
        else
            setBitRun(maskRow, left, bitmap->width);
    }
    // Only now may the addresses be written, since in an inline record they overwrite the first 16
    // bytes of the pixels copied above. The header changes after this too, because the loop needs
    // the old width, height and rowbytes.
    storeRowAddresses(bitmap, buffer, newMask);
    bitmap->flags |= kBitmapHasMask | kBitmapMaskRoom | kBitmapRowsByAddress | kBitmapRowsAllocated;
    bitmap->leftpad = bitmap->rightpad = bitmap->toppad = bitmap->bottompad = 0;
    bitmap->width = static_cast<uint16_t>(fullWidth);
    bitmap->height = static_cast<uint16_t>(fullHeight);
    bitmap->rowbytes = static_cast<uint16_t>(rowbytes);
    return 1;
}

int LCDBitmap_addMask(LCDBitmap* bitmap, const LCDBitmap* source, int opaque)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_addMask", "bitmap");
        return 0;
    }
    // An existing mask is kept as it is: source and opaque are ignored and the call still
    // succeeds. LCDBitmap_setMaskImage is the way to replace one.
    if (bitmap->flags & kBitmapHasMask) return 1;
    if (!(bitmap->flags & kBitmapMayMask)) return 0;
    // Rows that belong to the caller (a data-pointer view) are not ours to
    // grow or move.
    if ((bitmap->flags & kBitmapRowsByAddress) && !(bitmap->flags & kBitmapRowsAllocated)) return 0;
    // Comes before the sizes are read, because it can change width, height and rowbytes; source is
    // therefore compared with the full padded size.
    if (!LCDBitmap_removePadding(bitmap)) return 0;

    int rowbytes = bitmap->rowbytes;
    size_t data = static_cast<size_t>(rowbytes) * bitmap->height;
    size_t size = separateBufferSize(rowbytes, bitmap->height);
    uint8_t* buffer;
    if (bitmap->flags & kBitmapRowsByAddress) {
        // The result goes into buffer first: if it is null, the old block is still valid and the
        // record still points to it. On success the block may have moved, so both addresses are
        // stored anew below.
        buffer = static_cast<uint8_t*>(qv_realloc(storedRowsAddress(bitmap), size));
        if (buffer == nullptr) return 0;
    } else {
        buffer = static_cast<uint8_t*>(qv_malloc(size));
        if (buffer == nullptr) return 0;
        // The inline pixels are saved before storeRowAddresses writes over them.
        memcpy(buffer, bitmap->data, data);
        memset(buffer + data, 0, size - data);
        bitmap->flags |= kBitmapRowsByAddress | kBitmapRowsAllocated;
    }
    uint8_t* mask = buffer + data;
    storeRowAddresses(bitmap, buffer, mask);
    bitmap->flags |= kBitmapHasMask | kBitmapMaskRoom;

    // The source's pixel rows become the mask, so a 1 pixel is opaque. A null source, or one of
    // another size, is no error but selects the uniform fill.
    if (source && source->width == bitmap->width && source->height == bitmap->height) {
        const uint8_t* srcRows = LCDBitmap_rows(source);
        size_t n = source->rowbytes < rowbytes ? source->rowbytes : static_cast<size_t>(rowbytes);
        for (int i = 0; i < bitmap->height; ++i)
            memcpy(mask + static_cast<size_t>(i) * rowbytes, srcRows + static_cast<size_t>(i) * source->rowbytes, n);
    } else {
        memset(mask, opaque ? 0xFF : 0, data);
    }
    return 1;
}

int LCDBitmap_removeMask(LCDBitmap* bitmap)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_removeMask", "bitmap");
        return 0;
    }
    // Only the flag goes. The mask bits and their memory stay, and kBitmapMaskRoom keeps the
    // recorded size right.
    bitmap->flags &= static_cast<uint16_t>(~kBitmapHasMask);
    return 1;
}

int LCDBitmap_setMaskImage(LCDBitmap* bitmap, LCDBitmap* maskImage)
{
    if (bitmap == nullptr || maskImage == nullptr) {
        qv_nullCheckFailed("LCDBitmap_setMaskImage", bitmap == nullptr ? "bitmap" : "maskImage");
        return 0;
    }
    // Both bitmaps can be changed here, maskImage too, and they stay changed when the size
    // comparison below fails.
    if (!LCDBitmap_removePadding(bitmap) || !LCDBitmap_removePadding(maskImage)) return 0;
    if (LCDBitmap_fullWidth(bitmap) != LCDBitmap_fullWidth(maskImage) ||
        LCDBitmap_fullHeight(bitmap) != LCDBitmap_fullHeight(maskImage))
        return 0;
    if (!(bitmap->flags & kBitmapHasMask)) return LCDBitmap_addMask(bitmap, maskImage, 0);
    uint8_t* mask = LCDBitmap_maskRows(bitmap);
    const uint8_t* src = LCDBitmap_rows(maskImage);
    size_t n = maskImage->rowbytes < bitmap->rowbytes ? maskImage->rowbytes : bitmap->rowbytes;
    for (int i = 0; i < bitmap->height; ++i)
        memcpy(mask + static_cast<size_t>(i) * bitmap->rowbytes, src + static_cast<size_t>(i) * maskImage->rowbytes, n);
    return 1;
}

// Returns a small record over the bitmap's own mask rows, so drawing into it edits the mask. It is
// usable only while the bitmap lives and keeps its rows in place. The caller frees it, which
// leaves the mask itself untouched because the rows are not marked as allocated.
LCDBitmap* LCDBitmap_getMaskImage(LCDBitmap* bitmap)
{
    if (bitmap == nullptr || !(bitmap->flags & kBitmapHasMask)) return nullptr;
    auto* view = static_cast<LCDBitmap*>(qv_malloc(32));
    if (view == nullptr) return nullptr;
    memset(view, 0, 32);
    memcpy(view, bitmap, 14);  // width, height, rowbytes and the four paddings
    // Without kBitmapMayMask the view cannot be given a mask of its own, and the null mask address
    // is never followed while kBitmapHasMask is clear.
    view->flags = kBitmapRowsByAddress;
    storeRowAddresses(view, maskArea(bitmap), nullptr);
    return view;
}

size_t LCDBitmap_size(const LCDBitmap* bitmap)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_size", "bitmap");
        return 0;
    }
    // Counts the record alone; rows in a separate buffer are not included.
    if (bitmap->flags & kBitmapRowsByAddress) return 32;
    // A record made with room for a mask keeps that room after the mask is
    // removed.
    int withMask = (bitmap->flags & (kBitmapHasMask | kBitmapMaskRoom)) != 0;
    return LCDBitmap_allocSize(bitmap->rowbytes, bitmap->height, withMask);
}

// Returns the pixel as 0 or 1, or 2 where nothing is visible: in the padding, outside the bitmap
// or under a clear mask bit. With leftpad 3, x = 5 reads stored column 2.
int LCDBitmap_sample(const LCDBitmap* bitmap, int x, int y)
{
    if (bitmap == nullptr) return 2;
    int64_t sx = int64_t{x} - bitmap->leftpad, sy = int64_t{y} - bitmap->toppad;
    if (sx < 0 || sy < 0 || sx >= bitmap->width || sy >= bitmap->height) return 2;
    size_t offset = static_cast<size_t>(sy) * bitmap->rowbytes;
    const uint8_t* mask = LCDBitmap_maskRows(bitmap);
    if (mask && !readBit(mask + offset, static_cast<int>(sx))) return 2;
    int pixel = readBit(LCDBitmap_rows(bitmap) + offset, static_cast<int>(sx));
    return (bitmap->flags & kBitmapInverted) ? pixel ^ 1 : pixel;
}

// Works in a's coordinates: a's full area starts at (0, 0), b's at (dx, dy), and rect limits the
// test. Returns 1 as soon as one opaque pixel of each coincides. A bitmap without a mask counts as
// opaque over its whole stored rectangle.
int LCDBitmap_checkMaskCollision(const LCDBitmap* a, LCDFlip flipA, const LCDBitmap* b, LCDFlip flipB,
                                 LCDRect rect, int dx, int dy)
{
    if (a == nullptr || b == nullptr) return 0;
    Rect64 r{rect.left, rect.right, rect.top, rect.bottom};
    r = intersect64(r, flippedDataBounds64(a, flipA, 0, 0));
    r = intersect64(r, flippedDataBounds64(b, flipB, dx, dy));
    if (empty64(r)) return 0;
    const bool maskA = (a->flags & kBitmapHasMask) != 0;
    const bool maskB = (b->flags & kBitmapHasMask) != 0;
    // Two solid rectangles that overlap inside rect collide without a look at any bit.
    if (!maskA && !maskB) return 1;
    // With one mask the other side is solid, so the overlap is mapped into the masked bitmap's
    // stored rows and scanned a word at a time. For full width 16, flipped in x, with leftpad 4,
    // the columns [2, 5) become [11, 14) and then [7, 10).
    if (maskA != maskB) {
        const LCDBitmap* m = maskA ? a : b;
        LCDFlip flip = maskA ? flipA : flipB;
        int64_t ox = maskA ? 0 : dx, oy = maskA ? 0 : dy;
        int64_t l = r.left - ox, rr = r.right - ox, t = r.top - oy, bt = r.bottom - oy;
        unflipSpan(l, rr, LCDBitmap_fullWidth(m), (flip & kImageFlippedX) != 0);
        unflipSpan(t, bt, LCDBitmap_fullHeight(m), (flip & kImageFlippedY) != 0);
        return anyMaskBitInRect(m, static_cast<int>(l - m->leftpad), static_cast<int>(rr - m->leftpad),
                                static_cast<int>(t - m->toppad), static_cast<int>(bt - m->toppad));
    }
    // Two masks can differ in flip and bit alignment, so they are compared pixel by pixel. The
    // intersection above keeps every point inside both stored rectangles, as maskBitFlipped
    // requires.
    for (int64_t y = r.top; y < r.bottom; ++y)
        for (int64_t x = r.left; x < r.right; ++x)
            if (maskBitFlipped(a, flipA, x, y) && maskBitFlipped(b, flipB, x - dx, y - dy)) return 1;
    return 0;
}

// Cuts an 8x8 tile with its top left at (x, y): out[0..7] gets the pixel rows and out[8..15] the
// mask rows.
void LCDBitmap_getPattern(const LCDBitmap* bitmap, int x, int y, LCDPattern8x8 out)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDBitmap_getPattern", "bitmap");
        return;
    }
    int64_t sx = int64_t{x} - bitmap->leftpad;
    int64_t sy = int64_t{y} - bitmap->toppad;
    // A tile starting at column -8 or less ends before column 0 and holds no pixels.
    if (sx < -7 || sx > bitmap->width) {
        memset(out, 0, 16);
        return;
    }
    const int col = static_cast<int>(sx);
    // Plain division would turn -3 / 8 into 0. With col = -3, q is -1 and shift is 5, so extract
    // takes byte 0 shifted right by 3 and column 0 lands in the tile's fourth column.
    const int q = col >= 0 ? col / 8 : -1;  // byte index rounded toward minus infinity
    const int shift = col - q * 8;
    const int rowbytes = bitmap->rowbytes;
    auto byteAt = [rowbytes](const uint8_t* row, int i) -> unsigned {
        // Bytes outside the row read as 0, so a tile over the right edge does not pick up the
        // start of the next row.
        return (i >= 0 && i < rowbytes) ? row[i] : 0u;
    };
    auto extract = [&](const uint8_t* row) -> uint8_t {
        if (shift == 0) return static_cast<uint8_t>(byteAt(row, q));
        unsigned v = 0;
        // A tile not on a byte boundary joins two bytes: col = 13 gives q = 1 and shift = 5, so
        // byte 1 moves left by 5 and byte 2 right by 3.
        if (col >= 0) v |= byteAt(row, q) << shift;
        if (q * 8 < bitmap->width) v |= byteAt(row, q + 1) >> (8 - shift);
        return static_cast<uint8_t>(v);
    };
    const uint8_t* rows = LCDBitmap_rows(bitmap);
    const uint8_t* mask = LCDBitmap_maskRows(bitmap);
    for (int k = 0; k < 8; ++k) {
        int64_t r = sy + k;
        // Rows above or below the bitmap keep offset 0 and are never read; their pixel byte is 0.
        bool inside = r >= 0 && r < bitmap->height;
        size_t offset = inside ? static_cast<size_t>(r) * rowbytes : 0;
        out[k] = inside ? extract(rows + offset) : 0;
        if (mask == nullptr)
            out[8 + k] = 0xFF;
        else
            out[8 + k] = inside ? extract(mask + offset) : 0;
    }
}

}
