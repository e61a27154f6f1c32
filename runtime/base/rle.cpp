#include "base/rle.h"

#include <string.h>

extern "C" {

void rle_init(RLEState* state, const uint8_t* data, size_t length, int invert)
{
    memset(state, 0, sizeof *state);
    uint8_t first = 0;
    if (data != nullptr && length > 0) {
        first = data[0];
        state->in = data + 1;
        state->end = data + length;
    }
    state->colour = uint8_t((first ^ invert) & 1);
}

// Marks the stream finished: later calls find neither a group nor input.
static uint32_t endOfStream(RLEState* state)
{
    state->in = state->end;
    state->count = 0;
    state->acc = 0;
    state->accBits = 0;
    return 0;
}

uint32_t rle_nextrun(RLEState* state)
{
    if (state->count == 0) {
        // The bits left belong to the finished group's padding: they must be
        // zero, or the stream is not one of ours.
        if (state->accBits > 0 && (state->acc & ((uint64_t{1} << state->accBits) - 1)) != 0)
            return endOfStream(state);
        state->acc = 0;
        state->accBits = 0;
        if (state->in == nullptr || state->end - state->in < 2) return endOfStream(state);
        uint8_t g0 = state->in[0], g1 = state->in[1];
        state->in += 2;
        state->bits = g0 >> 3;
        state->count = ((uint32_t(g0 & 7) << 8) | g1) + 1;
    }
    while (state->accBits < state->bits) {
        if (state->in >= state->end) return endOfStream(state);  // ends inside a field
        state->acc = (state->acc << 8) | *state->in++;
        state->accBits += 8;
    }
    uint32_t field = 0;
    if (state->bits > 0) {
        state->accBits -= state->bits;
        field = uint32_t(state->acc >> state->accBits) & ((uint32_t{1} << state->bits) - 1);
        state->acc &= (uint64_t{1} << state->accBits) - 1;
    }
    --state->count;
    return field + 1;
}

// Sets pixels [from, from + count) of a cleared output to white.
static void fillWhite(uint8_t* out, size_t from, size_t count)
{
    if (count == 0) return;
    size_t last = from + count;  // exclusive
    size_t firstByte = from >> 3, lastByte = (last - 1) >> 3;
    uint8_t head = uint8_t(0xFF >> (from & 7));
    uint8_t tail = uint8_t(0xFF << (7 - ((last - 1) & 7)));
    if (firstByte == lastByte) {
        out[firstByte] |= uint8_t(head & tail);
        return;
    }
    out[firstByte] |= head;
    if (lastByte > firstByte + 1) memset(out + firstByte + 1, 0xFF, lastByte - firstByte - 1);
    out[lastByte] |= tail;
}

int rle_decode(RLEState* state, uint8_t* out, size_t n)
{
    if (n > 0) memset(out, 0, n);
    const size_t total = n * 8;
    size_t pos = 0;
    for (;;) {
        uint32_t run = state->pending;
        state->pending = 0;
        if (run == 0) {
            if (pos == total) return 1;
            run = rle_nextrun(state);
        }
        if (run == 0) {
            // The stream ended first: the rest takes the current colour.
            if (state->colour) fillWhite(out, pos, total - pos);
            return 1;
        }
        size_t room = total - pos;
        if (run > room) {
            if (state->colour) fillWhite(out, pos, room);
            state->pending = uint32_t(run - room);
            return 0;
        }
        if (state->colour) fillWhite(out, pos, run);
        pos += run;
        state->colour ^= 1;
        if (pos == total) return 1;
    }
}

}
