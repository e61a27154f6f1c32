// The run-length decoder of the built-in assets, against hand-made streams
// and our own encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/rle.h"
#include "qvassets/rleencode.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes decodeAll(const Bytes& stream, size_t n, int* result = nullptr, int invert = 0)
{
    RLEState s;
    rle_init(&s, stream.data(), stream.size(), invert);
    Bytes out(n, 0xAA);
    int r = rle_decode(&s, out.data(), out.size());
    if (result) *result = r;
    return out;
}

// Start white, one group of width 3 with two fields of 7: eight white pixels
// then eight black ones.
const Bytes kTwoRuns = {0x01, 3 << 3, 0x01, 0xFC};

TEST(RLE, TwoRunsThenTheRestInTheColourAfterTheLastRun)
{
    int result = 0;
    EXPECT_EQ(decodeAll(kTwoRuns, 4, &result), (Bytes{0xFF, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(result, 1);
}

TEST(RLE, InvertFlipsTheStartingColour)
{
    EXPECT_EQ(decodeAll(kTwoRuns, 2, nullptr, 1), (Bytes{0x00, 0xFF}));
}

TEST(RLE, NextRunGivesFieldPlusOneThenZeroAtTheEnd)
{
    RLEState s;
    rle_init(&s, kTwoRuns.data(), kTwoRuns.size(), 0);
    EXPECT_EQ(rle_nextrun(&s), 8u);
    EXPECT_EQ(rle_nextrun(&s), 8u);
    EXPECT_EQ(rle_nextrun(&s), 0u);
    EXPECT_EQ(rle_nextrun(&s), 0u);  // stays at the end
}

TEST(RLE, ShortOutputEndsInsideARunAndTheNextCallContinues)
{
    RLEState s;
    rle_init(&s, kTwoRuns.data(), kTwoRuns.size(), 0);
    Bytes a(1), b(1), c(1);
    uint8_t half = 0;
    // Four pixels first: inside the white run.
    EXPECT_EQ(rle_decode(&s, &half, 0), 1);  // nothing asked, nothing owed
    EXPECT_EQ(rle_decode(&s, a.data(), 1), 1);  // exactly the white run
    EXPECT_EQ(a[0], 0xFF);
    EXPECT_EQ(rle_decode(&s, b.data(), 1), 1);
    EXPECT_EQ(b[0], 0x00);

    // Now a run longer than the output: 0 and the remainder is owed.
    const Bytes longRun = {0x00, 4 << 3, 0x00, 0x90};  // one field 9: ten black pixels
    rle_init(&s, longRun.data(), longRun.size(), 0);
    EXPECT_EQ(rle_decode(&s, c.data(), 1), 0);
    EXPECT_EQ(c[0], 0x00);
    EXPECT_EQ(s.pending, 2u);
    uint8_t next = 0;
    EXPECT_EQ(rle_decode(&s, &next, 1), 1);
    EXPECT_EQ(next, 0x3F);  // two black pixels, then white to the end
}

TEST(RLE, ZeroWidthGroupsAreSinglePixelRuns)
{
    const Bytes stream = {0x01, 0x00, 0x07};  // eight fields of 0 bits
    EXPECT_EQ(decodeAll(stream, 1), (Bytes{0xAA}));
}

TEST(RLE, PartialBytesFillFromTheMostSignificantBit)
{
    // White 3, black 2, white 11 (fields 2, 1, 10 in width 4).
    const Bytes stream = {0x01, 4 << 3, 0x02, 0x21, 0xA0};
    EXPECT_EQ(decodeAll(stream, 2), (Bytes{0xE7, 0xFF}));
}

TEST(RLE, BadOrTruncatedStreamsEndWithoutReadingPastTheData)
{
    struct Case {
        const char* name;
        Bytes stream;
        Bytes expect;
    };
    const Case cases[] = {
        {"empty", {}, {0x00, 0x00}},
        {"colour only", {0x01}, {0xFF, 0xFF}},
        {"half a header", {0x01, 0x18}, {0xFF, 0xFF}},
        // Two fields announced, the data stops inside the first.
        {"inside a field", {0x00, 0x78, 0x01, 0x00}, {0x00, 0x00}},
        // A group whose padding is not zero ends the stream after its runs.
        {"bad padding", {0x01, 0x18, 0x00, 0xE1, 0x18, 0x00, 0xE0}, {0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        // The stream sits in a buffer of exactly its size, so ASan sees any
        // read past it.
        Bytes exact(c.stream);
        EXPECT_EQ(decodeAll(exact, c.expect.size()), c.expect) << c.name;
    }
}

TEST(RLE, RandomImagesRoundTripThroughTheEncoder)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        size_t n = 1 + rng() % 600;
        Bytes image(n);
        // Mixed textures: long runs, noise, and stripes, so that groups of
        // many widths appear.
        int kind = round % 3;
        uint8_t colour = 0;
        for (size_t i = 0; i < n; ++i) {
            if (kind == 0) {
                if (rng() % 40 == 0) colour ^= 0xFF;
                image[i] = colour;
            } else if (kind == 1) {
                image[i] = uint8_t(rng());
            } else {
                image[i] = (i / 3) % 2 ? 0xF0 : uint8_t(rng() % 2 ? 0xFF : 0x00);
            }
        }
        Bytes stream = qvrle::encodeBytes(image);
        int result = 0;
        EXPECT_EQ(decodeAll(stream, n, &result), image) << "round " << round;
        EXPECT_EQ(result, 1);

        // The same image in chunks of random size.
        RLEState s;
        rle_init(&s, stream.data(), stream.size(), 0);
        Bytes chunks;
        while (chunks.size() < n) {
            size_t k = std::min<size_t>(1 + rng() % 17, n - chunks.size());
            Bytes part(k);
            rle_decode(&s, part.data(), k);
            chunks.insert(chunks.end(), part.begin(), part.end());
        }
        EXPECT_EQ(chunks, image) << "round " << round;
    }
}

TEST(RLE, LongRunsNeedWideFields)
{
    Bytes image(5000, 0xFF);
    image[4000] = 0x00;
    Bytes stream = qvrle::encodeBytes(image);
    EXPECT_LT(stream.size(), 16u);
    EXPECT_EQ(decodeAll(stream, image.size()), image);
}

}  // namespace
