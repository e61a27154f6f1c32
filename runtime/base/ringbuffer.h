// A byte queue between one producer and one consumer of streamed data (file
// players, the stream player, TCP connections). Bytes go in and out by copy,
// or in place through the contiguous free or filled stretch, which the
// producer and consumer then advance. Storage comes from the game heap.
//
// Threads: one producer (addData, the input pointer calls, getFreeSpace) and
// one consumer (readData, the output pointer calls, findByte,
// getBytesAvailable, the output offset) may run on two threads without a
// lock: each side publishes its own position with a release store and reads
// the other side's with an acquire load. init, deinit, setSize and reset are
// the owner's to keep apart from both.
#ifndef QV_BASE_RINGBUFFER_H
#define QV_BASE_RINGBUFFER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RingBuffer {
    uint8_t* data;       // storage, null until sized
    int size;            // bytes of storage
    int reserve;         // size granularity and the gap kept free before the output
    int outputOffset;    // the consumer's value: getOutputOffset is output + this
    int inputPosition;   // next byte written (0 .. size - 1); the producer's
    int outputPosition;  // next byte read (0 .. size - 1); the consumer's
} RingBuffer;

void RingBuffer_init(RingBuffer* buffer);
void RingBuffer_deinit(RingBuffer* buffer);
// Size is rounded up to a multiple of the reserve; positions go to 0 unless
// the size is unchanged. False (storage and positions kept) when the
// allocation fails or the size is not positive.
int RingBuffer_setSize(RingBuffer* buffer, int size, int reserve);
void RingBuffer_reset(RingBuffer* buffer);

int RingBuffer_getSize(RingBuffer* buffer);
int RingBuffer_getFreeSpace(RingBuffer* buffer);
int RingBuffer_getBytesAvailable(RingBuffer* buffer);

int RingBuffer_getInputAvailableSize(RingBuffer* buffer);
uint8_t* RingBuffer_getInputPointer(RingBuffer* buffer);
void RingBuffer_moveInputPointer(RingBuffer* buffer, int n);

int RingBuffer_getOutputAvailableSize(RingBuffer* buffer);
uint8_t* RingBuffer_getOutputPointer(RingBuffer* buffer);
void RingBuffer_moveOutputPointer(RingBuffer* buffer, int n);

int RingBuffer_getOutputOffset(RingBuffer* buffer);
void RingBuffer_setOutputOffset(RingBuffer* buffer, int value);

// Copy up to n bytes in or out; the result is the count moved.
int RingBuffer_addData(RingBuffer* buffer, const void* bytes, int n);
int RingBuffer_readData(RingBuffer* buffer, void* out, int n);

// Distance from the output position to the first waiting copy of the byte,
// or -1.
int RingBuffer_findByte(RingBuffer* buffer, uint8_t byte);

#ifdef __cplusplus
}
#endif

#endif
