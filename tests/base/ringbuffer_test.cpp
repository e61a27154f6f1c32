/*
 * Exercises the byte ring buffer both by its return values and by its raw position fields. Most
 * tests use the `Buffer` wrapper, and those that need a wrap first call `placePositions` to bring
 * the output and input to chosen indexes. Bytes enter and leave either by copy, with add and read,
 * or in place: ask for the contiguous size, take the pointer, touch the bytes, then move the
 * pointer by the amount used. The arithmetic behind most expected values is free space = size -
 * waiting bytes - reserve. The last two tests replace fixed cases with a random comparison against
 * a deque and a transfer between two threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "base/ringbuffer.h"

namespace {

// A buffer that frees itself, for tests that stop early on a failed ASSERT.
struct Buffer {
    RingBuffer rb;
    Buffer(int size, int reserve)
    {
        RingBuffer_init(&rb);
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(RingBuffer_setSize(&rb, size, reserve));
    }
    ~Buffer() { RingBuffer_deinit(&rb); }
};

// Returns n bytes counting up from `start`, modulo 256, so neighbouring bytes differ and a shifted
// or swapped copy shows. For example, sequence(12, 200) gives 200 to 211.
std::vector<uint8_t> sequence(int n, int start = 0)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(start + i);
    return bytes;
}

// Leaves the buffer with the output at `out` and the input at `in`.
void placePositions(RingBuffer* rb, int out, int in)
{
    std::vector<uint8_t> scratch(static_cast<size_t>(rb->size));
    // Needs a fresh buffer with both positions at 0: adding and then reading `out` bytes leaves
    // both at `out` with nothing waiting. `out` must not exceed size - reserve, or the add comes
    // up short.
    auto lead = sequence(out);
    ASSERT_EQ(RingBuffer_addData(rb, lead.data(), out), out);
    ASSERT_EQ(RingBuffer_readData(rb, scratch.data(), out), out);
    // An input index below the output means the data wraps. In 16 bytes, out 10 and in 14 need 4
    // bytes, while out 12 and in 3 would need 3 + 16 - 12 = 7. Equal indexes give 0, an empty
    // buffer.
    int fill = in >= out ? in - out : in + rb->size - out;
    auto bytes = sequence(fill, 100);
    ASSERT_EQ(RingBuffer_addData(rb, bytes.data(), fill), fill);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(rb->outputPosition, out);
    ASSERT_EQ(rb->inputPosition, in);
}

}  // namespace

TEST(RingBufferSize, RoundsUpToTheReserve)
{
    // Sizes go up to the next multiple of the reserve, so 10 with 4 becomes 12 and 12 stays. A
    // reserve of 0 or -3 counts as 1, which leaves 7 unchanged.
    struct Case {
        int size, reserve, expected;
    } cases[] = {{10, 4, 12}, {12, 4, 12}, {1, 4, 4}, {16, 1, 16}, {7, 0, 7}, {7, -3, 7}};
    for (const Case& c : cases) {
        RingBuffer rb;
        RingBuffer_init(&rb);
        EXPECT_TRUE(RingBuffer_setSize(&rb, c.size, c.reserve));
        EXPECT_EQ(RingBuffer_getSize(&rb), c.expected) << c.size << "/" << c.reserve;
        EXPECT_EQ(rb.reserve, c.reserve < 1 ? 1 : c.reserve);
        RingBuffer_deinit(&rb);
    }
}

TEST(RingBufferSize, SameSizeKeepsContentsAndOtherSizeEmpties)
{
    Buffer b(16, 1);
    auto bytes = sequence(5);
    RingBuffer_addData(&b.rb, bytes.data(), 5);
    uint8_t one;
    // Moves the output off index 0, leaving 1, 2, 3, 4. Value 3 is then at offset 2 from the
    // output, although it was the fourth byte stored.
    RingBuffer_readData(&b.rb, &one, 1);

    EXPECT_TRUE(RingBuffer_setSize(&b.rb, 16, 1));
    EXPECT_EQ(RingBuffer_getBytesAvailable(&b.rb), 4);
    EXPECT_EQ(RingBuffer_findByte(&b.rb, 3), 2);

    // A real change of size drops the four waiting bytes, so free space is the full 32 - 1.
    EXPECT_TRUE(RingBuffer_setSize(&b.rb, 32, 1));
    EXPECT_EQ(RingBuffer_getSize(&b.rb), 32);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&b.rb), 0);
    EXPECT_EQ(RingBuffer_getFreeSpace(&b.rb), 31);
}

TEST(RingBufferSize, RefusesSizesThatCannotBeStored)
{
    Buffer b(8, 1);
    auto bytes = sequence(3);
    // Waiting bytes are put in first so that the checks at the end can show that a refused size
    // leaves both the old size and the contents alone.
    RingBuffer_addData(&b.rb, bytes.data(), 3);
    for (int size : {0, -1}) EXPECT_FALSE(RingBuffer_setSize(&b.rb, size, 1));
    // Rounding INT_MAX up to a multiple of 4 does not fit an int.
    EXPECT_FALSE(RingBuffer_setSize(&b.rb, 0x7FFFFFFF, 4));
    EXPECT_EQ(RingBuffer_getSize(&b.rb), 8);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&b.rb), 3);
}

TEST(RingBufferCopy, AddStopsOneReserveShortOfFull)
{
    Buffer b(16, 1);
    // Equal positions mean empty, so at least one byte has to stay unused to tell a full buffer
    // from an empty one.
    EXPECT_EQ(RingBuffer_getFreeSpace(&b.rb), 15);
    auto bytes = sequence(20);
    // An add that does not fit is cut short, not refused: 15 of the 20 bytes go in and the count
    // says so.
    EXPECT_EQ(RingBuffer_addData(&b.rb, bytes.data(), 20), 15);
    EXPECT_EQ(RingBuffer_getFreeSpace(&b.rb), 0);
    EXPECT_EQ(RingBuffer_addData(&b.rb, bytes.data(), 1), 0);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&b.rb), 15);
}

TEST(RingBufferCopy, AddWrapsInTwoPiecesAndKeepsTheGap)
{
    Buffer b(16, 1);
    // Four bytes wait, so 16 - 4 - 1 = 11 are free and the twelfth byte is turned away. Two bytes
    // go to indexes 14 and 15 and nine to 0 through 8, which stops the input at 9, one short of
    // the output at 10.
    placePositions(&b.rb, 10, 14);
    auto bytes = sequence(12, 200);
    EXPECT_EQ(RingBuffer_addData(&b.rb, bytes.data(), 12), 11);
    EXPECT_EQ(b.rb.inputPosition, 9);
    EXPECT_EQ(std::memcmp(b.rb.data + 14, bytes.data(), 2), 0);
    EXPECT_EQ(std::memcmp(b.rb.data, bytes.data() + 2, 9), 0);
}

TEST(RingBufferCopy, ReserveGapHoldsAcrossTheWrap)
{
    // Output at 2 in a 16-byte buffer with reserve 4: the input may not run
    // past 14 (two bytes before the wrap plus two after make the gap).
    Buffer b(16, 4);
    placePositions(&b.rb, 2, 8);
    // Six bytes wait, so 16 - 6 - 4 = 6 are free. They all lie before the end of storage, so the
    // contiguous size and the total agree here.
    EXPECT_EQ(RingBuffer_getInputAvailableSize(&b.rb), 6);
    EXPECT_EQ(RingBuffer_getFreeSpace(&b.rb), 6);
    auto bytes = sequence(10);
    EXPECT_EQ(RingBuffer_addData(&b.rb, bytes.data(), 10), 6);
    EXPECT_EQ(b.rb.inputPosition, 14);
}

TEST(RingBufferCopy, ReadAcrossTheWrapReturnsBothPiecesInOrder)
{
    Buffer b(16, 1);
    placePositions(&b.rb, 12, 12);
    auto bytes = sequence(9, 50);
    // Starting at index 12, four bytes fill the storage to its end and five continue at 0.
    ASSERT_EQ(RingBuffer_addData(&b.rb, bytes.data(), 9), 9);
    // Counts only the stretch up to the end of storage, 16 - 12, while the copying read below
    // crosses the wrap and returns all nine.
    EXPECT_EQ(RingBuffer_getOutputAvailableSize(&b.rb), 4);
    uint8_t out[16] = {};
    EXPECT_EQ(RingBuffer_readData(&b.rb, out, 16), 9);
    EXPECT_EQ(std::memcmp(out, bytes.data(), 9), 0);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&b.rb), 0);
}

TEST(RingBufferFind, CountsFromTheOutputAcrossTheWrap)
{
    Buffer b(16, 1);
    placePositions(&b.rb, 12, 12);
    const uint8_t bytes[] = {1, 2, 3, 4, 0xAA, 6};  // 0xAA lands at index 0
    ASSERT_EQ(RingBuffer_addData(&b.rb, bytes, 6), 6);
    // The result is a distance from the output, not a storage index: four bytes come before 0xAA,
    // which itself sits at index 0.
    EXPECT_EQ(RingBuffer_findByte(&b.rb, 0xAA), 4);
    EXPECT_EQ(RingBuffer_findByte(&b.rb, 2), 1);
    EXPECT_EQ(RingBuffer_findByte(&b.rb, 0x77), -1);
    // With nothing waiting, a value that was found before must no longer match.
    RingBuffer_reset(&b.rb);
    EXPECT_EQ(RingBuffer_findByte(&b.rb, 1), -1);
}

TEST(RingBufferInPlace, PointersExposeTheContiguousStretches)
{
    Buffer b(16, 1);
    placePositions(&b.rb, 6, 6);
    // Free stretch at the input runs to the end of storage.
    ASSERT_EQ(RingBuffer_getInputAvailableSize(&b.rb), 10);
    uint8_t* in = RingBuffer_getInputPointer(&b.rb);
    ASSERT_EQ(in, b.rb.data + 6);
    std::memset(in, 0x5A, 10);
    // Bytes written through the pointer count as data only after this move. The input goes from 6
    // to 16, which wraps to 0.
    RingBuffer_moveInputPointer(&b.rb, 10);
    EXPECT_EQ(b.rb.inputPosition, 0);
    // From 0 the input may run up to index 5, one short of the output at 6.
    EXPECT_EQ(RingBuffer_getInputAvailableSize(&b.rb), 5);

    EXPECT_EQ(RingBuffer_getOutputAvailableSize(&b.rb), 10);
    EXPECT_EQ(RingBuffer_getOutputPointer(&b.rb), b.rb.data + 6);
    // Consuming all ten bytes brings the output round to 0 as well, level with the input, so the
    // buffer is empty.
    RingBuffer_moveOutputPointer(&b.rb, 10);
    EXPECT_EQ(b.rb.outputPosition, 0);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&b.rb), 0);
}

TEST(RingBufferInPlace, OutputOffsetFollowsTheOutputPosition)
{
    Buffer b(16, 1);
    auto bytes = sequence(10);
    RingBuffer_addData(&b.rb, bytes.data(), 10);
    RingBuffer_moveOutputPointer(&b.rb, 3);
    // Sets the offset of the current output position outright: the 3 bytes already consumed are
    // not added, and the next 4 make it 1004.
    RingBuffer_setOutputOffset(&b.rb, 1000);
    EXPECT_EQ(RingBuffer_getOutputOffset(&b.rb), 1000);
    RingBuffer_moveOutputPointer(&b.rb, 4);
    EXPECT_EQ(RingBuffer_getOutputOffset(&b.rb), 1004);
    RingBuffer_reset(&b.rb);
    EXPECT_EQ(RingBuffer_getOutputOffset(&b.rb), 0);
}

TEST(RingBufferArguments, UnsizedNullAndNegativeDoNothing)
{
    // A plain RingBuffer, because the wrapper would give it a size and these calls must cope with
    // having no storage.
    RingBuffer rb;
    RingBuffer_init(&rb);
    uint8_t byte = 1;
    EXPECT_EQ(RingBuffer_addData(&rb, &byte, 1), 0);
    EXPECT_EQ(RingBuffer_readData(&rb, &byte, 1), 0);
    EXPECT_EQ(RingBuffer_getInputPointer(&rb), nullptr);
    EXPECT_EQ(RingBuffer_getFreeSpace(&rb), 0);
    EXPECT_EQ(RingBuffer_findByte(&rb, 1), -1);
    // With no storage to advance over, the position has to stay at 0.
    RingBuffer_moveInputPointer(&rb, 3);
    EXPECT_EQ(rb.inputPosition, 0);
    RingBuffer_deinit(&rb);

    Buffer b(8, 1);
    EXPECT_EQ(RingBuffer_addData(&b.rb, &byte, -1), 0);
    EXPECT_EQ(RingBuffer_addData(&b.rb, nullptr, 4), 0);
    EXPECT_EQ(RingBuffer_readData(&b.rb, nullptr, 4), 0);
    EXPECT_EQ(RingBuffer_getSize(nullptr), 0);
    EXPECT_EQ(RingBuffer_addData(nullptr, &byte, 1), 0);
}

TEST(RingBufferArguments, RaisedReserveOverWaitingDataNeverGoesNegative)
{
    // Filled with a reserve of 1, then told to keep 4 free at the same size:
    // less than the new gap is free, which must read as no room at all.
    Buffer b(16, 1);
    auto bytes = sequence(15);
    ASSERT_EQ(RingBuffer_addData(&b.rb, bytes.data(), 15), 15);
    // The same size keeps the 15 bytes but still takes the new reserve. The plain sum is now 16 -
    // 15 - 4 = -3, which a caller could mistake for a length.
    ASSERT_TRUE(RingBuffer_setSize(&b.rb, 16, 4));
    EXPECT_EQ(RingBuffer_getFreeSpace(&b.rb), 0);
    EXPECT_EQ(RingBuffer_getInputAvailableSize(&b.rb), 0);
    EXPECT_EQ(RingBuffer_addData(&b.rb, bytes.data(), 4), 0);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&b.rb), 15);
}

// Random copies and in-place moves against a byte queue: every add stores
// exactly as much as fits, every read returns what is waiting, in order.
TEST(RingBufferModel, RandomOperationsMatchAQueue)
{
    for (int reserve : {1, 4}) {
        // 64 is a multiple of both reserves, so neither run rounds the size.
        Buffer b(64, reserve);
        std::deque<uint8_t> model;
        // Fixed seeds make a failing step repeatable, and each reserve gets its own sequence.
        std::mt19937 rng(1234u + static_cast<unsigned>(reserve));
        uint8_t next = 0;
        for (int step = 0; step < 20000; ++step) {
            const int size = RingBuffer_getSize(&b.rb);
            const int available = static_cast<int>(model.size());
            ASSERT_EQ(RingBuffer_getBytesAvailable(&b.rb), available);
            ASSERT_EQ(RingBuffer_getFreeSpace(&b.rb), size - available - reserve);
            // From 0 to 39, so empty copies are covered too.
            int n = static_cast<int>(rng() % 40);
            switch (rng() % 4) {
            case 0: {
                std::vector<uint8_t> in(static_cast<size_t>(n));
                for (auto& v : in) v = next++;
                int fits = std::min(n, size - available - reserve);
                ASSERT_EQ(RingBuffer_addData(&b.rb, in.data(), n), fits);
                model.insert(model.end(), in.begin(), in.begin() + fits);
                // Takes back the values of the bytes that did not fit. If 10 were offered and 6
                // stored, `next` steps back by 4 and the stream continues without a hole.
                next = static_cast<uint8_t>(next - (n - fits));
                break;
            }
            case 1: {
                std::vector<uint8_t> out(static_cast<size_t>(n));
                int got = RingBuffer_readData(&b.rb, out.data(), n);
                ASSERT_EQ(got, std::min(n, available));
                for (int i = 0; i < got; ++i) {
                    ASSERT_EQ(out[static_cast<size_t>(i)], model.front());
                    model.pop_front();
                }
                break;
            }
            case 2: {
                int room = RingBuffer_getInputAvailableSize(&b.rb);
                // The + 1 lets `take` reach the whole stretch as well as 0.
                int take = room > 0 ? static_cast<int>(rng() % static_cast<unsigned>(room + 1)) : 0;
                uint8_t* p = RingBuffer_getInputPointer(&b.rb);
                for (int i = 0; i < take; ++i) {
                    p[i] = next;
                    model.push_back(next++);
                }
                RingBuffer_moveInputPointer(&b.rb, take);
                break;
            }
            default: {
                int filled = RingBuffer_getOutputAvailableSize(&b.rb);
                // Often takes less than what is there, so the output also stops in the middle of a
                // stretch.
                int take = filled > 0 ? static_cast<int>(rng() % static_cast<unsigned>(filled + 1)) : 0;
                const uint8_t* p = RingBuffer_getOutputPointer(&b.rb);
                for (int i = 0; i < take; ++i) {
                    ASSERT_EQ(p[i], model.front());
                    model.pop_front();
                }
                RingBuffer_moveOutputPointer(&b.rb, take);
                break;
            }
            }
            if (!model.empty()) {
                // At most 63 consecutive values wait at once, so the middle value occurs only once
                // and its index is unambiguous.
                uint8_t wanted = model[model.size() / 2];
                int expected = static_cast<int>(std::find(model.begin(), model.end(), wanted) - model.begin());
                ASSERT_EQ(RingBuffer_findByte(&b.rb, wanted), expected);
            }
        }
    }
}

// One producer thread and one consumer thread move a few MB through a small
// buffer, by copy and in place; every byte arrives once and in order.
TEST(RingBufferThreads, ProducerAndConsumerMoveBytesIntact)
{
    // Not a power of two, so the wrap falls at changing places in the byte pattern and in the
    // chunks.
    Buffer b(1000, 1);
    const int total = 4 * 1024 * 1024;
    // Both threads compute a byte from its index alone, so they share no expected data. i * 131
    // repeats every 256 bytes; the shifted term changes the pattern every 512, so that index 0
    // gives 0 and index 512 gives 1. The largest product stays within an int.
    auto byteAt = [](int i) { return static_cast<uint8_t>((i * 131) ^ (i >> 9)); };
    // Written only by the consumer and read after the join, so it needs no atomic.
    bool intact = true;

    std::thread producer([&] {
        std::mt19937 rng(7);
        uint8_t chunk[300];
        int sent = 0;
        while (sent < total) {
            if (rng() % 2 == 0) {
                // The cap keeps `sent` from passing `total`, at which the consumer stops.
                int n = std::min(total - sent, 1 + static_cast<int>(rng() % 300));
                for (int i = 0; i < n; ++i) chunk[i] = byteAt(sent + i);
                int stored = RingBuffer_addData(&b.rb, chunk, n);
                // Only stored bytes count. The rest are computed again from the new `sent` on the
                // next pass.
                sent += stored;
                if (stored == 0) std::this_thread::yield();
            } else {
                int n = std::min(total - sent, RingBuffer_getInputAvailableSize(&b.rb));
                uint8_t* p = RingBuffer_getInputPointer(&b.rb);
                for (int i = 0; i < n; ++i) p[i] = byteAt(sent + i);
                // Must follow the writes, since it hands the bytes to the consumer. The stretch
                // measured above cannot shrink meanwhile, because only the consumer moves the
                // output.
                RingBuffer_moveInputPointer(&b.rb, n);
                sent += n;
                if (n == 0) std::this_thread::yield();
            }
        }
    });
    std::thread consumer([&] {
        std::mt19937 rng(11);
        uint8_t chunk[257];
        int received = 0;
        while (received < total) {
            if (rng() % 2 == 0) {
                int got = RingBuffer_readData(&b.rb, chunk, 1 + static_cast<int>(rng() % 257));
                for (int i = 0; i < got; ++i) intact = intact && chunk[i] == byteAt(received + i);
                received += got;
                if (got == 0) std::this_thread::yield();
            } else {
                int n = RingBuffer_getOutputAvailableSize(&b.rb);
                const uint8_t* p = RingBuffer_getOutputPointer(&b.rb);
                for (int i = 0; i < n; ++i) intact = intact && p[i] == byteAt(received + i);
                // Must follow the comparison: after this move the producer may overwrite these
                // bytes.
                RingBuffer_moveOutputPointer(&b.rb, n);
                received += n;
                if (n == 0) std::this_thread::yield();
            }
        }
    });
    // Both threads use locals of this test by reference, so they have to finish before it looks at
    // the results or returns.
    producer.join();
    consumer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&b.rb), 0);
}
