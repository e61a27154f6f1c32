// Run-length decoder of the built-in assets and the crash-screen pictures.
//
// Stream layout: byte 0 is the starting colour (0 black, 1 white). Then
// byte-aligned groups follow, each a two-byte header g0 g1 (bit width
// b = g0 >> 3, run count ((g0 & 7) << 8 | g1) + 1) and that many b-bit
// fields, most significant bit first, zero-padded to the next byte. A field
// v is a run of v + 1 pixels. Runs alternate in colour from the starting
// colour and fill output bytes most significant bit first (1 is white), as
// the rows of a one-bit bitmap.
//
// Every read stays inside [data, data + length): a stream that ends inside
// a header or a field simply ends.
#ifndef QV_BASE_RLE_H
#define QV_BASE_RLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RLEState {
    const uint8_t* in;   // next input byte
    const uint8_t* end;  // one past the last input byte
    uint32_t bits;       // bit width of the current group's fields
    uint32_t count;      // fields left in the current group
    uint64_t acc;        // bit accumulator, the low accBits bits are valid
    uint32_t accBits;
    uint8_t colour;      // colour of the next run: 0 black, 1 white
    uint32_t pending;    // pixels still owed by a run that did not fit the last output
} RLEState;

// Starting colour = first byte XOR invert (only bit 0 counts); input = the rest.
// An empty stream starts black (XOR invert) and has no runs.
void rle_init(RLEState* state, const uint8_t* data, size_t length, int invert);

// The next run's length in pixels, 0 at the end of the stream. Does not
// change the colour: rle_decode does.
uint32_t rle_nextrun(RLEState* state);

// Clears the n output bytes and fills them with runs. 1 when the output
// ended at the end of a run or the stream ended (the rest is then filled with
// the current colour); 0 when it ended inside a run, whose remainder is kept
// for the next call.
int rle_decode(RLEState* state, uint8_t* out, size_t n);

#ifdef __cplusplus
}
#endif

#endif
