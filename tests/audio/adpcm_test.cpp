// IMA ADPCM decoding in the block layout: known blocks decoded to exact
// samples, split decoding, corrupt headers, seeking and file streams.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/adpcm.h"
#include "render_harness.h"

using namespace audiotest;

namespace {

// Builds ADPCM data byte by byte, decodes it and compares the samples with fixed values or with a
// second decoder written here. In memory the data is a 16-bit block size followed by blocks; each
// block opens with a predictor and a step index per channel, then packed 4-bit codes. The
// predictor is itself the first sample of its block. decodeAll pulls until the decoder returns
// nothing, so the same data can be read in pieces of different sizes and must give the same
// result.
void put16(std::vector<uint8_t>& v, int value)
{
    // Low byte first. Negative values keep their two's complement bits: -32000 is 0x8300, stored
    // as 00 83.
    v.push_back(static_cast<uint8_t>(value & 0xFF));
    v.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// A full mono block (bs 12: 17 samples) and a short last block.
std::vector<uint8_t> monoData()
{
    std::vector<uint8_t> d;
    // A block of 12 has a 4-byte header and 8 data bytes, so 1 + 16 = 17 samples.
    put16(d, 12);
    put16(d, 1000);
    put16(d, 20);
    for (uint8_t b : {0x07, 0x8F, 0x31, 0xC4, 0x00, 0x77, 0xF8, 0x19}) d.push_back(b);
    // The last block has just 2 data bytes, so 1 + 4 = 5 samples. Its start near the lower limit
    // with the largest step makes the next sample clamp to -32768.
    put16(d, -32000);
    put16(d, 88);
    d.push_back(0x8F);
    d.push_back(0x8F);
    return d;
}

// The high nibble of a byte comes first. From 1000 at index 20 (step 50), nibble 0 adds 50 / 8 =
// 6, giving 1006; the index drops to 19 (step 45) and nibble 7 adds 83, giving 1089.
const std::vector<int16_t> kMonoDecoded = {1000, 1006, 1089, 1077, 912,  1077,   1141,   965,    1178,  1206, 1232,
                                           1587, 2352, 710,  476,  1115, 533,    -32000, -32768, -32768, -32768, -32768};

std::vector<int16_t> decodeAll(ADPCMState* st, int chunkBytes)
{
    std::vector<int16_t> out;
    // The extra element leaves room when chunkBytes is odd.
    std::vector<int16_t> buf(static_cast<size_t>(chunkBytes) / 2 + 1);
    for (;;) {
        int n = ADPCM_decode(st, buf.data(), chunkBytes);
        // The result is in bytes, and 0 ends the loop, so a chunk must have room for at least one
        // frame: 2 bytes mono, 4 stereo.
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n / 2);
    }
    return out;
}

TEST(ADPCM, DecodesAKnownMonoStream)
{
    std::vector<uint8_t> d = monoData();
    ADPCMState st;
    ADPCM_initWithData(&st, d.data(), static_cast<uint32_t>(d.size()), 0);
    EXPECT_EQ(ADPCM_getBlockSize(&st), 12);
    EXPECT_EQ(decodeAll(&st, 4096), kMonoDecoded);
}

TEST(ADPCM, SplitDecodingGivesTheSameSamples)
{
    std::vector<uint8_t> d = monoData();
    // 2 bytes stop between the two nibbles of a byte, 3 and 7 are odd, and 34 is exactly one block
    // of 17 samples.
    for (int chunk : {2, 3, 4, 6, 7, 34}) {
        ADPCMState st;
        ADPCM_initWithData(&st, d.data(), static_cast<uint32_t>(d.size()), 0);
        EXPECT_EQ(decodeAll(&st, chunk), kMonoDecoded) << "chunks of " << chunk << " bytes";
    }
}

// The IMA rule one nibble at a time, written out from its definition.
int16_t imaNibble(int nibble, int32_t& predictor, int32_t& index)
{
    static const int16_t steps[89] = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
        31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
        130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
        544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
        2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
        9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    static const int moves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    const int32_t step = steps[index];
    // Each shift drops its fraction on its own, so the parts cannot be folded into one product. At
    // step 45, nibble 7 gives 5 + 45 + 22 + 11 = 83, while 15 * 45 / 8 would give 84.
    int32_t diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    predictor += (nibble & 8) ? -diff : diff;
    predictor = predictor > 32767 ? 32767 : (predictor < -32768 ? -32768 : predictor);
    // The index moves after the step was used, so a nibble affects the step of the next one. Bit 3
    // is just the sign and plays no part.
    index += moves[nibble & 7];
    index = index < 0 ? 0 : (index > 88 ? 88 : index);
    return static_cast<int16_t>(predictor);
}

TEST(ADPCM, LongMonoBlocksFollowTheRuleAtEveryIndexAndAtBothLimits)
{
    // Long blocks of random bytes, in stretches that drive the step index to
    // both ends and the predictor into both limits, from headers at several
    // indices; read whole and in pieces that start inside blocks and span
    // one, two or more of them.
    const int blockSize = 260;
    std::vector<uint8_t> d;
    put16(d, blockSize);
    std::vector<int16_t> want;
    uint32_t seed = 7;
    for (int block = 0; block < 24; ++block) {
        // Predictors cycle through -30000, 0 and 30000. The index advances by 11 and wraps below
        // 89, so block 9 starts at 99 - 89 = 10.
        int32_t predictor = (block % 3 - 1) * 30000, index = (block * 11) % 89;
        put16(d, predictor);
        put16(d, index);
        want.push_back(static_cast<int16_t>(predictor));
        for (int k = 4; k < blockSize; ++k) {
            // Unsigned arithmetic wraps, and the fixed seed gives the same bytes on each run.
            seed = seed * 1664525u + 1013904223u;
            uint8_t b = static_cast<uint8_t>(seed >> 24);
            const int stretch = (k / 40 + block) % 4;
            // 0x77 clears the sign bit of both nibbles and 0x88 sets it. 0xBB clears bit 2, which
            // leaves the codes that lower the index by 1.
            if (stretch == 1) b &= 0x77;  // rising: the top limit and index 88
            if (stretch == 2) b |= 0x88;  // falling: the bottom limit
            if (stretch == 3) b &= 0xBB;  // small steps: the index falls to 0
            d.push_back(b);
            // predictor and index are passed by reference and carry over from nibble to nibble, so
            // the high one must go first.
            want.push_back(imaNibble(b >> 4, predictor, index));
            want.push_back(imaNibble(b & 0xF, predictor, index));
        }
    }
    // A short last block.
    int32_t predictor = 123, index = 40;
    put16(d, predictor);
    put16(d, index);
    want.push_back(static_cast<int16_t>(predictor));
    for (uint8_t b : {0x1F, 0xE2, 0x73, 0x08, 0xC5}) {
        d.push_back(b);
        want.push_back(imaNibble(b >> 4, predictor, index));
        want.push_back(imaNibble(b & 0xF, predictor, index));
    }
    // A full block decodes to 513 samples, or 1026 bytes. 514 and 1000 stop inside a block, 2100
    // covers more than two, and 65536 takes the whole stream in one call.
    for (int chunk : {1 << 16, 2, 7, 514, 1000, 2100, 3001}) {
        ADPCMState st;
        ADPCM_initWithData(&st, d.data(), static_cast<uint32_t>(d.size()), 0);
        EXPECT_EQ(decodeAll(&st, chunk), want) << "chunks of " << chunk << " bytes";
    }
}

TEST(ADPCM, DecodesAKnownStereoBlock)
{
    std::vector<uint8_t> d;
    put16(d, 12);
    // A stereo header is 8 bytes, left pair then right pair, which leaves 4 data bytes. Each byte
    // is one frame, high nibble left and low nibble right, so the block holds 1 + 4 frames.
    put16(d, -500);
    put16(d, 10);
    put16(d, 300);
    put16(d, 40);
    for (uint8_t b : {0x07, 0x8F, 0x31, 0xC4}) d.push_back(b);
    ADPCMState st;
    ADPCM_initWithData(&st, d.data(), static_cast<uint32_t>(d.size()), 1);
    std::vector<int16_t> expected = {-500, 300, -498, 931, -500, -426, -486, 156, -501, 1743};
    EXPECT_EQ(decodeAll(&st, 4096), expected);
    // The first pass used up the state, so it is set up again before the split read.
    ADPCM_initWithData(&st, d.data(), static_cast<uint32_t>(d.size()), 1);
    EXPECT_EQ(decodeAll(&st, 6), expected);  // odd frame room is rounded down to whole frames
}

TEST(ADPCM, BadStepIndexEndsDecoding)
{
    std::vector<uint8_t> d;
    put16(d, 12);
    put16(d, 0);
    // 88 is the last valid index. The data bytes below complete the block, so the index is the one
    // thing wrong with it.
    put16(d, 89);
    d.resize(d.size() + 8, 0x11);
    ADPCMState st;
    ADPCM_initWithData(&st, d.data(), static_cast<uint32_t>(d.size()), 0);
    int16_t out[64];
    testing::internal::CaptureStdout();
    // Not even the predictor sample is given out when the header is bad.
    EXPECT_EQ(ADPCM_decode(&st, out, sizeof out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad index value\n");
}

TEST(ADPCM, BlockSizeBelowItsHeaderIsRefused)
{
    struct Case {
        int blockSize;
        int stereo;
    } cases[] = {{0, 0}, {3, 0}, {0, 1}, {7, 1}};
    // A header takes 4 bytes mono and 8 stereo, so 3 and 7 are each one short. The data is padded
    // to 64 bytes so that running out of input cannot explain the 0.
    for (const Case& c : cases) {
        std::vector<uint8_t> d;
        put16(d, c.blockSize);
        d.resize(64, 0x22);
        ADPCMState st;
        ADPCM_initWithData(&st, d.data(), static_cast<uint32_t>(d.size()), c.stereo);
        int16_t out[256];
        EXPECT_EQ(ADPCM_decode(&st, out, sizeof out), 0) << c.blockSize;
    }
    // A block of exactly its header yields one frame per block.
    std::vector<uint8_t> d;
    put16(d, 4);
    put16(d, 7);
    put16(d, 0);
    put16(d, -7);
    put16(d, 0);
    ADPCMState st;
    ADPCM_initWithData(&st, d.data(), static_cast<uint32_t>(d.size()), 0);
    EXPECT_EQ(decodeAll(&st, 64), (std::vector<int16_t>{7, -7}));
}

// Four mono blocks of bs 12 whose predictors are 100 x (k + 1).
std::vector<uint8_t> fourBlocks()
{
    std::vector<uint8_t> d;
    put16(d, 12);
    for (int k = 0; k < 4; ++k) {
        put16(d, 100 * (k + 1));
        // At index 0 the step is 7, and 7 >> 3 is 0, so zero nibbles leave the predictor alone.
        // Each block is flat, and one sample tells which block it came from.
        put16(d, 0);
        d.resize(d.size() + 8, 0x00);
    }
    return d;
}

TEST(ADPCM, SetOffsetRestartsAtTheBlockHoldingIt)
{
    std::vector<uint8_t> d = fourBlocks();
    ADPCMState st;
    ADPCM_initWithData(&st, d.data(), static_cast<uint32_t>(d.size()), 0);
    int16_t out[8];
    ADPCM_decode(&st, out, 3 * 2);  // leave a half-emitted byte behind
    // Byte 112 of the output falls in block 112 / 34 = 3. Decoding resumes at that block's start,
    // not 10 bytes in, since the predictor is known just there.
    ADPCM_setOffset(&st, 3 * 34 + 10);  // 34 decoded bytes per block
    ASSERT_EQ(ADPCM_decode(&st, out, 2), 2);
    EXPECT_EQ(out[0], 400);
    ADPCM_setOffset(&st, 0);
    ADPCM_decode(&st, out, 2);
    EXPECT_EQ(out[0], 100);
    ADPCM_setOffset(&st, 1 << 30);  // past the data: nothing more
    EXPECT_EQ(ADPCM_decode(&st, out, 2), 0);
}

TEST(ADPCM, OutputBytesAtDataOffset)
{
    std::vector<uint8_t> d = {0, 1};  // block size 256
    ADPCMState mono, stereo;
    ADPCM_initWithData(&mono, d.data(), 2, 0);
    ADPCM_initWithData(&stereo, d.data(), 2, 1);
    // A data byte becomes 4 output bytes, but the 4-byte header yields one 2-byte sample instead
    // of 16 bytes: 14 fewer per block. In stereo 8 header bytes yield 4 instead of 32, so 28
    // fewer.
    EXPECT_EQ(ADPCM_outputBytesAtDataOffset(&mono, 256), 4 * 256 - 14);
    EXPECT_EQ(ADPCM_outputBytesAtDataOffset(&mono, 512), 8 * 256 - 28);
    EXPECT_EQ(ADPCM_outputBytesAtDataOffset(&stereo, 256), 4 * 256 - 28);
    // Offset 300 is 44 bytes into the second block, so two headers are taken off.
    EXPECT_EQ(ADPCM_outputBytesAtDataOffset(&stereo, 300), 4 * 300 - 56);
    EXPECT_EQ(ADPCM_outputBytesAtDataOffset(&mono, 0), 0);
}

// A device file over memory, for the stream path.
struct MemFile {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    int reads = 0;
};

TEST(ADPCM, FileStreamReadsThroughItsBuffer)
{
    MemFile f;
    f.bytes.assign(16, 'h');  // the file header
    std::vector<uint8_t> body = fourBlocks();
    f.bytes.insert(f.bytes.end(), body.begin(), body.end());
    // Skips the 16 header bytes and the 2-byte block size, which ADPCM_init is given directly.
    f.pos = 18;
    // Lambdas without captures convert to plain function pointers, so the file's state travels
    // through the void pointer.
    ADPCM_setFileFunctions(
        [](void* file, void* buf, unsigned n) {
            MemFile* m = static_cast<MemFile*>(file);
            ++m->reads;
            // Reads are cut at the end of the data, and a read there returns 0.
            size_t k = std::min<size_t>(n, m->bytes.size() - m->pos);
            std::memcpy(buf, m->bytes.data() + m->pos, k);
            m->pos += k;
            return static_cast<int>(k);
        },
        [](void* file, int offset, int whence) {
            EXPECT_EQ(whence, 0);
            static_cast<MemFile*>(file)->pos = static_cast<size_t>(offset);
            return 0;
        });
    ADPCMState st;
    ADPCM_init(&st, 12, 0);
    st.file = &f;
    std::vector<int16_t> fromFile = decodeAll(&st, 10);
    ADPCMState mem;
    ADPCM_initWithData(&mem, body.data(), static_cast<uint32_t>(body.size()), 0);
    EXPECT_EQ(fromFile, decodeAll(&mem, 4096));
    EXPECT_EQ(fromFile.size(), 4u * 17u);

    ADPCM_setOffset(&st, 2 * 34);
    // The seek happens inside setOffset and counts from where the stream's data began, 18, plus
    // two blocks of 12.
    EXPECT_EQ(f.pos, 18u + 2 * 12);
    int16_t out[2];
    ASSERT_EQ(ADPCM_decode(&st, out, 2), 2);
    EXPECT_EQ(out[0], 300);
    ADPCM_deinit(&st);
    // The functions are shared by all streams, so they are taken out again, after the stream that
    // used them is closed.
    ADPCM_setFileFunctions(nullptr, nullptr);
}

}  // namespace
