// A small streaming GIF89a writer for animated recordings. Frames of palette
// indexes go through an LZW coder straight to a file descriptor, one data
// sub-block at a time; after the first frame only the box of pixels that
// changed since the previous frame is written.
//
// Plain POSIX file I/O, no toolkit. Every write is checked: a short write
// (a full disk) makes the calls below report failure instead of leaving a
// truncated file behind unnoticed.
#pragma once

#include <stdint.h>

// The LZW dictionary: a trie whose nodes live in a pool drawn from the
// encoder's one allocation. The node of code c keeps its children in
// child[c * degree .. c * degree + degree - 1]; a 0 there means no child
// (code 0 is a root child and never anybody's child). The root itself is
// implicit: its child for pixel p is the code p.
typedef struct ge_Trie {
    uint16_t* child;  // 4,096 nodes of `degree` entries
} ge_Trie;

// The encoder state, allocated in one block with its pixel buffers and its
// dictionary pool.
typedef struct ge_GIF {
    uint16_t w, h;     // canvas size in pixels
    int depth;         // bits per pixel index: the requested depth, but at least 2
    int bgindex;       // background index; below 0 means none
    int fd;            // the open file
    int offset;        // bit position in the current data sub-block, 0 to 2,039
    int nframes;       // frames written so far
    uint8_t* frame;    // the current frame's indexes, w * h bytes, row by row
    uint8_t* back;     // the previous frame's indexes (when bgindex < 0)
    uint32_t partial;  // bits not yet written out
    int failed;        // a write fell short: the file is incomplete
    ge_Trie trie;
    // The data sub-block being filled: buffer[0] is its length byte, so a
    // full sub-block leaves in a single write; the data is buffer[1..255].
    uint8_t buffer[256];
} ge_GIF;

// Creates the file at `path` (mode 0666 before the file-creation mask) and
// writes the header, the global colour table (3 * 2^depth bytes of
// `palette`) and, when 0 <= loop <= 65535, the loop extension. Returns null
// when memory or the file cannot be had, when the header cannot be written
// in full, or for a size of 0 or a depth outside 1 to 8.
ge_GIF* ge_new_gif(const char* path, uint16_t width, uint16_t height, const uint8_t* palette, int depth,
                   int bgindex, int loop);

// Encodes the indexes now in `frame` as one frame shown for `delay`
// hundredths of a second. The caller writes every pixel of `frame` before
// each call, because the buffers swap. Indexes are masked to the low depth
// bits. Returns 0, or -1 when a write of this or an earlier call fell short.
int ge_add_frame(ge_GIF* gif, uint16_t delay);

// Writes the trailer, closes the file and frees the state. Returns 0, or -1
// when any write (or the close) failed; the state is freed either way.
int ge_close_gif(ge_GIF* gif);

// Empties the dictionary so that only the root's single-pixel codes remain.
void del_trie(ge_Trie* trie, int degree);
