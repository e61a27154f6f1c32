/*
 * Moves bytes through a circular buffer between one writer and one reader, either by copy or
 * through pointers into the storage. Small helpers do the index arithmetic on a snapshot of both
 * positions, and the exported calls load that snapshot, work on it and store back at most their
 * own side's position. Equal positions mean empty, so writers leave at least one byte free before
 * the output position. In-place use goes in order: ask for the contiguous size, touch the bytes at
 * the pointer, then move the pointer.
 */
#include "base/ringbuffer.h"

#include <limits.h>
#include <string.h>

#include "base/mem.h"

// The producer owns inputPosition and the consumer owns outputPosition. Each
// side stores its own position with release order after touching the bytes,
// and loads the other side's with acquire order before touching them, so the
// bytes a position covers are visible to whoever reads that position.
namespace {

int loadPosition(const int* position) { return __atomic_load_n(position, __ATOMIC_ACQUIRE); }
void storePosition(int* position, int value) { __atomic_store_n(position, value, __ATOMIC_RELEASE); }

// Guards the calls that compute with positions: a size above 0 also keeps the modulo in advance
// from dividing by zero.
bool isUsable(const RingBuffer* buffer)
{
    return buffer != nullptr && buffer->data != nullptr && buffer->size > 0;
}

int clampToZero(int value) { return value < 0 ? 0 : value; }

// The formulas below stay non-negative while writers keep the reserve free;
// a reserve raised over waiting data (setSize with the same size) or an
// over-long move could break that, and a negative count must never reach a
// copy.
int freeSpace(int in, int out, int size, int reserve)
{
    // With size 16, reserve 4, in 10 and out 2 this is -12, and adding the size gives 4 free
    // bytes. With in 2 and out 10 the free stretch does not wrap, and 4 comes out directly.
    int space = out - in - reserve;
    if (in >= out) space += size;
    return clampToZero(space);
}

// Free bytes from the input position up to the end of storage or the gap, whichever comes first.
// With size 16, reserve 4, in 10 and out 1, three bytes of the gap lie at the end of storage, so 6
// shrinks to 3.
int inputContiguous(int in, int out, int size, int reserve)
{
    if (in < out) return clampToZero(out - in - reserve);
    int space = size - in;
    // Keep the gap before the output even when it sits across the wrap.
    if (out < reserve) space -= reserve - out;
    return clampToZero(space);
}

int bytesAvailable(int in, int out, int size)
{
    int waiting = in - out;
    if (in < out) waiting += size;
    return waiting;
}

int outputContiguous(int in, int out, int size) { return (in < out ? size : in) - out; }

int advance(int position, int n, int size)
{
    // The sum is taken in 64 bits so that a large n cannot overflow. C++ remainders keep the sign,
    // so a backward move needs the correction: position 2 moved by -5 in size 16 gives -3, then
    // 13.
    long long moved = (static_cast<long long>(position) + n) % size;
    if (moved < 0) moved += size;
    return static_cast<int>(moved);
}

}  // namespace

extern "C" {

// Overwrites the data pointer without freeing it, so storage already held must go through
// RingBuffer_deinit instead.
void RingBuffer_init(RingBuffer* buffer)
{
    if (buffer == nullptr) return;
    buffer->data = nullptr;
    buffer->size = 0;
    buffer->reserve = 0;
    buffer->outputOffset = 0;
    storePosition(&buffer->inputPosition, 0);
    storePosition(&buffer->outputPosition, 0);
}

void RingBuffer_deinit(RingBuffer* buffer)
{
    if (buffer == nullptr) return;
    if (buffer->data != nullptr) qv_free(buffer->data);
    RingBuffer_init(buffer);
}

int RingBuffer_setSize(RingBuffer* buffer, int size, int reserve)
{
    if (buffer == nullptr) return 0;
    // A reserve below 1 would leave no gap and no granularity to round to;
    // it means a plain byte stream.
    if (reserve < 1) reserve = 1;
    // Stored before the size is looked at, so the new reserve applies even when the call then
    // returns 0 or keeps the storage.
    buffer->reserve = reserve;
    if (size <= 0) return 0;
    if (size == buffer->size) return 1;

    // Rounds up to a multiple of the reserve: size 10 with reserve 4 becomes 12. The 64-bit sum
    // lets a size near INT_MAX reach the range check below without overflowing.
    long long rounded = (static_cast<long long>(size) + reserve - 1) / reserve * reserve;
    if (rounded > INT_MAX) return 0;
    // The result stays in a local until it is known to be non-null, so a failure leaves the old
    // storage reachable.
    void* storage = qv_realloc(buffer->data, static_cast<size_t>(rounded));
    if (storage == nullptr) return 0;
    buffer->data = static_cast<uint8_t*>(storage);
    buffer->size = static_cast<int>(rounded);
    storePosition(&buffer->inputPosition, 0);
    storePosition(&buffer->outputPosition, 0);
    return 1;
}

void RingBuffer_reset(RingBuffer* buffer)
{
    if (buffer == nullptr) return;
    storePosition(&buffer->inputPosition, 0);
    storePosition(&buffer->outputPosition, 0);
    buffer->outputOffset = 0;
}

int RingBuffer_getSize(RingBuffer* buffer) { return buffer != nullptr ? buffer->size : 0; }

// Seen from the producer the count can only be out of date on the low side, because reading in the
// meantime adds room.
int RingBuffer_getFreeSpace(RingBuffer* buffer)
{
    if (!isUsable(buffer)) return 0;
    return freeSpace(loadPosition(&buffer->inputPosition), loadPosition(&buffer->outputPosition),
                     buffer->size, buffer->reserve);
}

int RingBuffer_getBytesAvailable(RingBuffer* buffer)
{
    if (!isUsable(buffer)) return 0;
    return bytesAvailable(loadPosition(&buffer->inputPosition),
                          loadPosition(&buffer->outputPosition), buffer->size);
}

int RingBuffer_getInputAvailableSize(RingBuffer* buffer)
{
    if (!isUsable(buffer)) return 0;
    return inputContiguous(loadPosition(&buffer->inputPosition),
                           loadPosition(&buffer->outputPosition), buffer->size, buffer->reserve);
}

uint8_t* RingBuffer_getInputPointer(RingBuffer* buffer)
{
    if (!isUsable(buffer)) return nullptr;
    return buffer->data + loadPosition(&buffer->inputPosition);
}

// Publishes bytes already written at the input pointer, so it must come after the writes. n is not
// checked against the free space; the caller keeps it within RingBuffer_getInputAvailableSize.
void RingBuffer_moveInputPointer(RingBuffer* buffer, int n)
{
    if (!isUsable(buffer)) return;
    storePosition(&buffer->inputPosition,
                  advance(loadPosition(&buffer->inputPosition), n, buffer->size));
}

int RingBuffer_getOutputAvailableSize(RingBuffer* buffer)
{
    if (!isUsable(buffer)) return 0;
    return outputContiguous(loadPosition(&buffer->inputPosition),
                            loadPosition(&buffer->outputPosition), buffer->size);
}

uint8_t* RingBuffer_getOutputPointer(RingBuffer* buffer)
{
    if (!isUsable(buffer)) return nullptr;
    return buffer->data + loadPosition(&buffer->outputPosition);
}

// Hands the bytes back to the producer, which may overwrite them at once, so the consumer must be
// done with them first.
void RingBuffer_moveOutputPointer(RingBuffer* buffer, int n)
{
    if (!isUsable(buffer)) return;
    storePosition(&buffer->outputPosition,
                  advance(loadPosition(&buffer->outputPosition), n, buffer->size));
}

// The offset arithmetic wraps like the device's 32-bit integers instead of
// overflowing.
int RingBuffer_getOutputOffset(RingBuffer* buffer)
{
    if (buffer == nullptr) return 0;
    uint32_t out = static_cast<uint32_t>(loadPosition(&buffer->outputPosition));
    return static_cast<int>(out + static_cast<uint32_t>(buffer->outputOffset));
}

void RingBuffer_setOutputOffset(RingBuffer* buffer, int value)
{
    if (buffer == nullptr) return;
    uint32_t out = static_cast<uint32_t>(loadPosition(&buffer->outputPosition));
    // Keeps the difference, so reads carry the offset along: setting 100 at position 12 stores 88,
    // and three bytes later the getter gives 103.
    buffer->outputOffset = static_cast<int>(static_cast<uint32_t>(value) - out);
}

int RingBuffer_addData(RingBuffer* buffer, const void* bytes, int n)
{
    if (!isUsable(buffer) || bytes == nullptr || n <= 0) return 0;
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    const int size = buffer->size;
    const int reserve = buffer->reserve;
    int in = loadPosition(&buffer->inputPosition);
    const int out = loadPosition(&buffer->outputPosition);
    // Only when the input is not behind the output can free space continue at the start of
    // storage; otherwise the first stretch is all there is.
    const bool mayWrap = in >= out;

    int piece = inputContiguous(in, out, size, reserve);
    if (n < piece) piece = n;
    if (piece == 0) return 0;
    memcpy(buffer->data + in, source, static_cast<size_t>(piece));
    in = advance(in, piece, size);
    int stored = piece;

    // With size 16, reserve 4, in 10, out 6 and n 10, the first copy takes 6 bytes and wraps to 0,
    // the second takes 2, and 8 is returned.
    if (mayWrap && stored < n) {
        piece = inputContiguous(in, out, size, reserve);
        if (n - stored < piece) piece = n - stored;
        if (piece > 0) {
            memcpy(buffer->data + in, source + stored, static_cast<size_t>(piece));
            in = advance(in, piece, size);
            stored += piece;
        }
    }
    // One store after both copies, so the consumer sees either none or all of this call's bytes.
    storePosition(&buffer->inputPosition, in);
    return stored;
}

int RingBuffer_readData(RingBuffer* buffer, void* out, int n)
{
    if (!isUsable(buffer) || out == nullptr || n <= 0) return 0;
    uint8_t* target = static_cast<uint8_t*>(out);
    const int size = buffer->size;
    const int in = loadPosition(&buffer->inputPosition);
    int position = loadPosition(&buffer->outputPosition);
    const bool wrapped = in < position;

    int piece = outputContiguous(in, position, size);
    if (n < piece) piece = n;
    if (piece == 0) return 0;
    memcpy(target, buffer->data + position, static_cast<size_t>(piece));
    position = advance(position, piece, size);
    int copied = piece;

    // With size 16, out 12, in 3 and n 10, the first copy takes 4 bytes to the end, the second 3
    // from the start, and 7 is returned.
    if (wrapped && copied < n) {
        piece = outputContiguous(in, position, size);
        if (n - copied < piece) piece = n - copied;
        if (piece > 0) {
            memcpy(target + copied, buffer->data + position, static_cast<size_t>(piece));
            position = advance(position, piece, size);
            copied += piece;
        }
    }
    storePosition(&buffer->outputPosition, position);
    return copied;
}

int RingBuffer_findByte(RingBuffer* buffer, uint8_t byte)
{
    if (!isUsable(buffer)) return -1;
    const int in = loadPosition(&buffer->inputPosition);
    const int out = loadPosition(&buffer->outputPosition);
    if (in == out) return -1;

    const uint8_t* data = buffer->data;
    if (in > out) {
        const void* hit = memchr(data + out, byte, static_cast<size_t>(in - out));
        return hit != nullptr ? static_cast<int>(static_cast<const uint8_t*>(hit) - (data + out)) : -1;
    }
    // The older bytes at the end are searched first, so the nearest match wins. With size 16 and
    // out 12 the tail is 4, and a hit at index 1 is at distance 5.
    const int tail = buffer->size - out;
    const void* hit = memchr(data + out, byte, static_cast<size_t>(tail));
    if (hit != nullptr) return static_cast<int>(static_cast<const uint8_t*>(hit) - (data + out));
    hit = memchr(data, byte, static_cast<size_t>(in));
    if (hit != nullptr) return tail + static_cast<int>(static_cast<const uint8_t*>(hit) - data);
    return -1;
}

}  // extern "C"
