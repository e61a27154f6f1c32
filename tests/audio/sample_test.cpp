// Audio samples: frame counts by format and game version, subsamples,
// expansion of ADPCM data, replacing data, and reading ".qva" files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mem.h"
#include "system/quorvane.h"
#include "render_harness.h"

using namespace audiotest;

namespace {

class SampleTest : public AudioTest {};

// The data starts with its block size as a 16-bit little-endian number: 256 is stored as 0, 1. The
// rest is zero. total must be at least 2.
std::vector<uint8_t> adpcmBytes(int blockSize, size_t total)
{
    std::vector<uint8_t> d(total, 0);
    d[0] = static_cast<uint8_t>(blockSize & 0xFF);
    d[1] = static_cast<uint8_t>(blockSize >> 8);
    return d;
}

TEST_F(SampleTest, FrameCountsByFormatAndVersion)
{
    // 2 bytes of block size plus 2 * 256 bytes of blocks.
    std::vector<uint8_t> two = adpcmBytes(256, 514);  // two full blocks
    // A mono block has a 4-byte header holding one frame, then two frames per byte: 1 + 252 * 2 =
    // 505, or 1010 for two blocks. A stereo block has an 8-byte header and one frame per byte: 1 +
    // 248 = 249, or 498 for two. Below version 11200 getFrameCount reports 996 and 1010 instead,
    // while getLength stays the same; 11200 itself already counts the new way. For 16-bit stereo,
    // 514 / 4 gives 128 and the last two bytes are dropped.
    struct Case {
        int format;
        int32_t version;
        int length;
        int frameCount;
    } cases[] = {
        {kSoundADPCMMono, 30000, 1010, 1010}, {kSoundADPCMStereo, 30000, 498, 498},
        {kSoundADPCMMono, 11199, 1010, 996},  {kSoundADPCMStereo, 11199, 498, 1010},
        {kSoundADPCMMono, 11200, 1010, 1010}, {kSound8bitMono, 11199, 514, 514},
        {kSound8bitStereo, 30000, 257, 257},  {kSound16bitMono, 30000, 257, 257},
        {kSound16bitStereo, 30000, 128, 128},
    };
    for (const Case& c : cases) {
        qvxversion = c.version;
        AudioSample* s = makeSample(two.data(), two.size(), c.format, 44100);
        EXPECT_EQ(AudioSample_getLength(s), c.length) << c.format << "@" << c.version;
        EXPECT_EQ(AudioSample_getFrameCount(s), c.frameCount) << c.format << "@" << c.version;
        AudioSample_release(s);
    }
}

TEST_F(SampleTest, UnusableADPCMDataHasNoFrames)
{
    // Neither size has room for the 4-byte header of a mono block.
    for (int bs : {0, 3}) {
        std::vector<uint8_t> d = adpcmBytes(bs, 64);
        EXPECT_EQ(AudioSample_checkData(d.data(), 64, kSoundADPCMMono), 0);
        EXPECT_EQ(AudioSample_framesForData(d.data(), 64, kSoundADPCMMono), 0);
    }
    // Seven bytes hold a mono header but not the 8-byte stereo one, so the same data passes for
    // one format and fails for the other. A length of 1 can't even hold the block size field.
    std::vector<uint8_t> d = adpcmBytes(7, 64);
    EXPECT_EQ(AudioSample_checkData(d.data(), 64, kSoundADPCMStereo), 0);
    EXPECT_EQ(AudioSample_checkData(d.data(), 64, kSoundADPCMMono), 1);
    EXPECT_EQ(AudioSample_checkData(d.data(), 1, kSoundADPCMMono), 0);
    EXPECT_EQ(AudioSample_checkData(d.data(), 64, 6), 0);
}

TEST_F(SampleTest, SubsampleSharesAndHoldsItsParent)
{
    std::vector<int16_t> pcm(100);
    for (int i = 0; i < 100; ++i) pcm[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    AudioSample* parent = makeSample16(pcm, false);

    // The parent's last frame is 99, so a start of 100 lies outside it. The next range is empty
    // because its end equals its start.
    EXPECT_EQ(AudioSample_getSubsample(parent, 100, 120), nullptr);
    EXPECT_EQ(AudioSample_getSubsample(parent, 30, 30), nullptr);
    AudioSample* sub = AudioSample_getSubsample(parent, 90, 500);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(AudioSample_getLength(sub), 10);  // ends at the parent's last frame
    EXPECT_EQ(sub->parent, parent);
    // The reference count sits above the low nine bits of word. The subsample holds one reference
    // to its parent beside the test's own.
    EXPECT_EQ(parent->word >> 9, 2u);
    uint8_t* data;
    uint32_t bytes;
    AudioSample_getData(sub, &data, nullptr, nullptr, &bytes);
    // Ten frames of two bytes, beginning with the parent's frame 90.
    EXPECT_EQ(bytes, 20u);
    int16_t first;
    std::memcpy(&first, data, 2);
    EXPECT_EQ(first, 90);

    // Releasing the subsample gives back its hold on the parent but must leave the parent's data
    // alone.
    AudioSample_release(sub);
    EXPECT_EQ(parent->word >> 9, 1u);
    AudioSample_getData(parent, &data, nullptr, nullptr, nullptr);
    std::memcpy(&first, data + 2 * 99, 2);  // still there
    EXPECT_EQ(first, 99);
    AudioSample_release(parent);
}

TEST_F(SampleTest, DecompressExpandsADPCMInPlace)
{
    // One mono block: size 12, first sample 0x03E8 = 1000, step index 20, a zero byte, then eight
    // bytes of 4-bit codes. The high half of a byte is decoded first, so 0x07 is code 0 and then
    // code 7, which takes 1000 to 1006 and then 1089.
    std::vector<uint8_t> d = {12, 0, 0xE8, 0x03, 20, 0, 0x07, 0x8F, 0x31, 0xC4, 0x00, 0x77, 0xF8, 0x19};
    AudioSample* s = makeSample(d.data(), d.size(), kSoundADPCMMono, 22050);
    ASSERT_EQ(AudioSample_decompress(s), 1);
    uint8_t* data;
    SoundFormat format;
    uint32_t rate, bytes;
    AudioSample_getData(s, &data, &format, &rate, &bytes);
    EXPECT_EQ(format, kSound16bitMono);
    EXPECT_EQ(rate, 22050u);
    // One frame from the block header and 16 from the codes, two bytes each.
    ASSERT_EQ(bytes, 34u);
    std::vector<int16_t> pcm(17);
    std::memcpy(pcm.data(), data, 34);
    EXPECT_EQ(pcm, (std::vector<int16_t>{1000, 1006, 1089, 1077, 912, 1077, 1141, 965, 1178, 1206, 1232, 1587,
                                         2352, 710, 476, 1115, 533}));
    // The same object now holds the expanded data: its count is unchanged and it owns the new
    // block.
    EXPECT_EQ(s->word >> 9, 1u);
    EXPECT_NE(s->word & QV_SAMPLE_OWNS_DATA, 0u);

    uint8_t* before = data;
    EXPECT_EQ(AudioSample_decompress(s), 1);  // already 16-bit: unchanged
    AudioSample_getData(s, &data, nullptr, nullptr, &bytes);
    EXPECT_EQ(data, before);
    AudioSample_release(s);
}

TEST_F(SampleTest, SetDataKeepsItsReferencesAndRefusesADPCM)
{
    std::vector<int16_t> pcm(10, 1);
    AudioSample* s = makeSample16(pcm, false);
    // A second reference, to show that replacing the data leaves the count at 2. It is also why
    // two releases follow.
    AudioSample_retain(s);
    uint8_t* other = static_cast<uint8_t*>(qv_malloc(8));
    // The refused call must neither keep nor free the block, since the next call passes the same
    // pointer again. That second call hands it over, so the test doesn't free it.
    AudioSample_setData(s, other, kSoundADPCMMono, 8000, 8, 1);
    EXPECT_EQ(AudioSample_format(s), kSound16bitMono);  // ignored
    AudioSample_setData(s, other, kSound8bitMono, 8000, 8, 1);
    EXPECT_EQ(AudioSample_getLength(s), 8);
    EXPECT_EQ(s->rate, 8000u);
    EXPECT_EQ(s->word >> 9, 2u);
    AudioSample_release(s);
    AudioSample_release(s);

    // Inline storage holds no more than its capacity.
    AudioSample* inl = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(16)));
    AudioSample_init(inl, 16, kSound16bitMono, 44100);
    EXPECT_EQ(inl->capacity, 16u);
    // 4096 bytes are asked for, but the inline room is 16, so the length is cut to 16 / 2 = 8
    // frames.
    AudioSample_setData(inl, nullptr, kSound16bitMono, 44100, 4096, 0);
    EXPECT_EQ(AudioSample_getLength(inl), 8);
    AudioSample_release(inl);
    EXPECT_EQ(AudioSample_allocSize(100), 144u);
}

// A 12-byte tag, four flag bytes with the lowest first, then the body. The flags hold the rate in
// the low 24 bits and the format from bit 24; bit 31 marks a compressed body.
std::vector<uint8_t> qvaFile(uint32_t flags, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> f = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'A', 'U', 'D'};
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(flags >> (8 * i)));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

TEST_F(SampleTest, ReadsQVAFilesFromMemory)
{
    std::vector<uint8_t> body = {1, 0, 2, 0, 3, 0, 4, 0};
    // Format 3 is 16-bit stereo, four bytes per frame, so the 8-byte body makes two frames.
    std::vector<uint8_t> file = qvaFile((3u << 24) | 22050u, body);
    AudioSample* s = AudioSample_newFromQVA(file.data(), file.size());
    ASSERT_NE(s, nullptr);
    uint8_t* data;
    SoundFormat format;
    uint32_t rate, bytes;
    AudioSample_getData(s, &data, &format, &rate, &bytes);
    EXPECT_EQ(format, kSound16bitStereo);
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(bytes, 8u);
    // The body was copied into the sample's own allocation, right behind its header, so the sample
    // doesn't depend on the file buffer.
    EXPECT_EQ(data, reinterpret_cast<uint8_t*>(s) + QV_AUDIOSAMPLE_HEADER);  // inline
    EXPECT_EQ(std::memcmp(data, body.data(), 8), 0);
    EXPECT_EQ(AudioSample_getLength(s), 2);
    AudioSample_release(s);
}

TEST_F(SampleTest, RefusesBadQVAFiles)
{
    // Its block size of 3 is smaller than a mono block header.
    std::vector<uint8_t> adpcmBody = {3, 0, 0, 0, 0, 0};
    struct Case {
        std::vector<uint8_t> file;
        // Null marks a file that must load; otherwise this is the exact message expected.
        const char* error;
    } cases[] = {
        {{'Q', 'u', 'o'}, "couldn't read header"},
        {qvaFile(2u << 24, {}), nullptr},
        {[] {
             auto f = qvaFile(2u << 24, {});
             // This case and the one changing byte 9, the first letter of "AUD", show that both
             // words of the tag are checked.
             f[0] = 'X';
             return f;
         }(),
         "couldn't read header"},
        {[] {
             auto f = qvaFile(2u << 24, {});
             f[9] = 'I';
             return f;
         }(),
         "couldn't read header"},
        {qvaFile(0x80000000u | (2u << 24), {1, 2}), "compressed audio body"},
        {qvaFile(6u << 24, {1, 2}), "unsupported audio format"},
        {qvaFile(4u << 24, adpcmBody), "bad ADPCM block size"},
        {qvaFile(4u << 24, {}), "bad ADPCM block size"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a message left by the one before can't satisfy the comparison.
        SoundLib_setError(nullptr);
        AudioSample* s = AudioSample_newFromQVA(c.file.data(), c.file.size());
        if (c.error == nullptr) {
            EXPECT_NE(s, nullptr);  // an empty body is a valid, silent sample
            AudioSample_release(s);
        } else {
            EXPECT_EQ(s, nullptr);
            EXPECT_STREQ(SoundLib_getError(), c.error);
        }
    }
}

}  // namespace
