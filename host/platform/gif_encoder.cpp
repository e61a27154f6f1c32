/*
 * Turns frames of palette indexes into a GIF byte stream. Opening writes the file header, each
 * added frame picks a box, writes its descriptor and runs the LZW coder over that box, and closing
 * appends the trailer. The calls share one record holding the dictionary, the pixel buffers, the
 * descriptor and a sticky failure flag, so an early write error surfaces in every later result.
 * Without a background index two pixel buffers swap after each frame, so the caller must fetch the
 * frame pointer again before drawing.
 */
#include "gif_encoder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kMaxCodes = 4096;

// Writes all bytes or marks the file failed; nothing is written after a
// failure, so a full disk stops the output at its first short write.
void writeAll(ge_GIF* gif, const void* data, size_t size)
{
    if (gif->failed) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // A write may accept only part of the data, so the loop continues from where it stopped.
        // An interrupted call is retried, while a result of 0 counts as failure because retrying
        // it could loop forever.
        const ssize_t n = write(gif->fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            gif->failed = 1;
            return;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// Stores the low byte first, as GIF requires, and returns the position after it: 320 (0x0140)
// becomes 0x40, 0x01.
uint8_t* put16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    return p + 2;
}

// Canvas pixels, with the size counted from inclusive edges: columns 3 to 5 give x 3 and w 3.
struct Box {
    int x, y, w, h;
};

// The smallest box holding every pixel whose index differs from the same
// pixel of the previous frame; false when none does.
bool changedFromBack(const ge_GIF* gif, Box& box)
{
    const int W = gif->w, H = gif->h;
    const uint8_t* frame = gif->frame;
    const uint8_t* back = gif->back;
    int top = 0;
    while (top < H && memcmp(frame + size_t(top) * W, back + size_t(top) * W, size_t(W)) == 0) ++top;
    if (top == H) return false;
    int bottom = H - 1;
    while (bottom > top && memcmp(frame + size_t(bottom) * W, back + size_t(bottom) * W, size_t(W)) == 0) --bottom;
    // The top row is known to differ, so the first pass sets both edges. Later rows scan only
    // outside the edges found so far, since a difference between them cannot widen the box.
    int left = W, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const uint8_t* f = frame + size_t(y) * W;
        const uint8_t* b = back + size_t(y) * W;
        for (int x = 0; x < left; ++x)
            if (f[x] != b[x]) {
                left = x;
                break;
            }
        for (int x = W - 1; x > right; --x)
            if (f[x] != b[x]) {
                right = x;
                break;
            }
    }
    box = {left, top, right - left + 1, bottom - top + 1};
    return true;
}

// The box of every pixel whose index differs from the background index.
bool differentFromBackground(const ge_GIF* gif, Box& box)
{
    const int W = gif->w, H = gif->h;
    const uint8_t bg = static_cast<uint8_t>(gif->bgindex);
    int left = W, right = -1, top = H, bottom = -1;
    for (int y = 0; y < H; ++y) {
        const uint8_t* f = gif->frame + size_t(y) * W;
        for (int x = 0; x < W; ++x)
            if (f[x] != bg) {
                if (x < left) left = x;
                if (x > right) right = x;
                if (y < top) top = y;
                bottom = y;
            }
    }
    if (right < 0) return false;
    box = {left, top, right - left + 1, bottom - top + 1};
    return true;
}

// The LZW coder over the box, written as data sub-blocks and their
// terminator. Codes are packed least significant bit first.
void encodeBox(ge_GIF* gif, const Box& box)
{
    // With depth 2 the pixels are codes 0 to 3, the clear code is 4, the end code is 5, and new
    // strings start at 6 with 3-bit codes.
    const int depth = gif->depth;
    const int degree = 1 << depth;
    const unsigned mask = static_cast<unsigned>(degree - 1);
    uint16_t* child = gif->trie.child;
    uint8_t* buf = gif->buffer;

    uint32_t bits = gif->partial;
    int nbits = gif->offset % 8;
    int fill = gif->offset / 8;
    // At most 7 bits wait here between calls and a code has at most 12, so the 32-bit accumulator
    // never overflows. Flushing at 255 data bytes leaves room for the next one.
    auto put = [&](unsigned key, int size) {
        bits |= static_cast<uint32_t>(key) << nbits;
        nbits += size;
        while (nbits >= 8) {
            buf[++fill] = static_cast<uint8_t>(bits);
            bits >>= 8;
            nbits -= 8;
            if (fill == 255) {
                buf[0] = 255;
                writeAll(gif, buf, 256);
                fill = 0;
            }
        }
    };

    del_trie(&gif->trie, degree);
    int nkeys = degree + 2;
    int keySize = depth + 1;
    put(static_cast<unsigned>(degree), keySize);

    const int W = gif->w;
    // The first pixel opens the first string, which is why the first row starts at column 1. The
    // node carries over from row to row, so strings may span row ends.
    int node = gif->frame[size_t(box.y) * W + box.x] & mask;
    bool first = true;
    for (int y = 0; y < box.h; ++y) {
        const uint8_t* row = gif->frame + size_t(box.y + y) * W + box.x;
        for (int x = first ? 1 : 0; x < box.w; ++x) {
            const unsigned p = row[x] & mask;
            // Node and pixel form one index: at depth 2, node 6 with pixel 3 is entry (6 << 2) | 3
            // = 27.
            uint16_t* slot = &child[(size_t(node) << depth) | p];
            if (*slot != 0) {
                node = *slot;
                continue;
            }
            put(static_cast<unsigned>(node), keySize);
            if (nkeys < kMaxCodes) {
                // The width grows after the current code is out, just as the first code needing it
                // is assigned: at depth 2, assigning code 8 moves from 3 to 4 bits. The decoder
                // builds its table one entry behind, so growing earlier would desynchronise it.
                if (nkeys == (1 << keySize)) ++keySize;
                *slot = static_cast<uint16_t>(nkeys);
                // A new node's children are zeroed here because a dictionary reset leaves these
                // pool entries with stale links.
                uint16_t* fresh = &child[size_t(nkeys) << depth];
                if (degree == 4)
                    memset(fresh, 0, 8);  // the recorder's depth: one store
                else
                    memset(fresh, 0, sizeof(uint16_t) * size_t(degree));
                ++nkeys;
            } else {
                // The dictionary is full at 4,096 codes. The clear code must go out at the old
                // 12-bit width before the width is reset, as the decoder is still reading 12 bits.
                put(static_cast<unsigned>(degree), keySize);
                del_trie(&gif->trie, degree);
                keySize = depth + 1;
                nkeys = degree + 2;
            }
            // The pixel that broke the match starts the next string, also after a reset.
            node = static_cast<int>(p);
        }
        first = false;
    }
    put(static_cast<unsigned>(node), keySize);
    put(static_cast<unsigned>(degree + 1), keySize);

    if (nbits > 0) {
        buf[++fill] = static_cast<uint8_t>(bits);
        // Flushing a full sub-block here keeps the terminator stored below within the 256-byte
        // buffer.
        if (fill == 255) {
            buf[0] = 255;
            writeAll(gif, buf, 256);
            fill = 0;
        }
    }
    // The last sub-block and the block terminator leave together; an empty
    // sub-block would read as the terminator.
    if (fill > 0) {
        buf[0] = static_cast<uint8_t>(fill);
        buf[fill + 1] = 0;
        writeAll(gif, buf, size_t(fill) + 2);
    } else {
        const uint8_t terminator = 0;
        writeAll(gif, &terminator, 1);
    }
    gif->partial = 0;
    gif->offset = 0;
    del_trie(&gif->trie, degree);
}

}  // namespace

// Clears only the children of the single-pixel codes, 16 entries at depth 2, which makes all
// longer strings unreachable without wiping the whole pool.
void del_trie(ge_Trie* trie, int degree)
{
    if (trie == nullptr || trie->child == nullptr) return;
    memset(trie->child, 0, sizeof(uint16_t) * size_t(degree) * size_t(degree));
}

ge_GIF* ge_new_gif(const char* path, uint16_t width, uint16_t height, const uint8_t* palette, int depth,
                   int bgindex, int loop)
{
    if (path == nullptr || palette == nullptr || width == 0 || height == 0 || depth < 1 || depth > 8)
        return nullptr;
    // GIF's LZW coder needs a minimum code size of 2, so depth 1 is coded as 2, while the colour
    // table keeps the requested size of two entries.
    const int stored = depth < 2 ? 2 : depth;
    const size_t degree = size_t(1) << stored;
    const size_t pixels = size_t(width) * height;
    const size_t trieBytes = kMaxCodes * degree * sizeof(uint16_t);
    // The second pixel buffer exists only without a background index, because only then are frames
    // compared with their predecessor. The 16-bit pool precedes the byte buffers, so an odd pixel
    // count cannot misalign it.
    const size_t area = bgindex < 0 ? 2 * pixels : pixels;
    // The record, the dictionary pool, then the pixel area.
    void* block = calloc(1, sizeof(ge_GIF) + trieBytes + area);
    if (block == nullptr) return nullptr;
    ge_GIF* gif = static_cast<ge_GIF*>(block);
    uint8_t* after = static_cast<uint8_t*>(block) + sizeof(ge_GIF);
    gif->trie.child = reinterpret_cast<uint16_t*>(after);
    gif->frame = after + trieBytes;
    gif->back = bgindex < 0 ? gif->frame + pixels : nullptr;
    gif->w = width;
    gif->h = height;
    gif->depth = stored;
    gif->bgindex = bgindex;

    gif->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (gif->fd < 0) {
        free(block);
        return nullptr;
    }

    const size_t colours = size_t(1) << depth;
    uint8_t head[13 + 3 * 256 + 19];
    uint8_t* p = head;
    memcpy(p, "GIF89a", 6);
    p += 6;
    p = put16(p, width);
    p = put16(p, height);
    *p++ = static_cast<uint8_t>(0xF0 | (depth - 1));
    *p++ = static_cast<uint8_t>(bgindex & 0xFF);
    *p++ = 0;
    memcpy(p, palette, 3 * colours);
    p += 3 * colours;
    if (loop >= 0 && loop <= 0xFFFF) {
        static const uint8_t ext[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
        memcpy(p, ext, sizeof ext);
        p += sizeof ext;
        p = put16(p, static_cast<unsigned>(loop));
        *p++ = 0;
    }
    writeAll(gif, head, size_t(p - head));
    if (gif->failed) {
        close(gif->fd);
        free(block);
        return nullptr;
    }
    return gif;
}

int ge_add_frame(ge_GIF* gif, uint16_t delay)
{
    if (gif == nullptr) return -1;
    // The first frame covers the whole canvas, having nothing earlier to build on.
    Box box = {0, 0, gif->w, gif->h};
    if (gif->nframes != 0) {
        const bool changed = gif->bgindex < 0 ? changedFromBack(gif, box) : differentFromBackground(gif, box);
        // An unchanged frame still carries its delay: one pixel at (0, 0).
        if (!changed) box = {0, 0, 1, 1};
    }

    uint8_t head[8 + 10 + 1];
    uint8_t* p = head;
    // Flags 0x05 leave the frame in place, so the next one needs only its changes. Flags 0x09
    // restore the background afterwards, so each later box must hold everything that is not
    // background.
    if (delay != 0 || gif->bgindex >= 0) {
        *p++ = 0x21;
        *p++ = 0xF9;
        *p++ = 0x04;
        *p++ = gif->bgindex < 0 ? 0x05 : 0x09;
        p = put16(p, delay);
        *p++ = static_cast<uint8_t>(gif->bgindex & 0xFF);
        *p++ = 0;
    }
    *p++ = 0x2C;
    p = put16(p, static_cast<unsigned>(box.x));
    p = put16(p, static_cast<unsigned>(box.y));
    p = put16(p, static_cast<unsigned>(box.w));
    p = put16(p, static_cast<unsigned>(box.h));
    *p++ = 0;
    *p++ = static_cast<uint8_t>(gif->depth);
    writeAll(gif, head, size_t(p - head));

    encodeBox(gif, box);

    ++gif->nframes;
    // The frame just encoded becomes the reference for the next comparison. The buffer handed back
    // for drawing holds older pixels, not a copy of this frame.
    if (gif->bgindex < 0) {
        uint8_t* t = gif->frame;
        gif->frame = gif->back;
        gif->back = t;
    }
    return gif->failed ? -1 : 0;
}

int ge_close_gif(ge_GIF* gif)
{
    if (gif == nullptr) return -1;
    const uint8_t trailer = 0x3B;
    writeAll(gif, &trailer, 1);
    // The descriptor is closed even after a failed write, and a close error counts too, since some
    // file systems report delayed write errors only then.
    if (close(gif->fd) != 0) gif->failed = 1;
    const int result = gif->failed ? -1 : 0;
    free(gif);
    return result;
}
