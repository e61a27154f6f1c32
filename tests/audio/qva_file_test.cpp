// A ".qva" file written by our file writer loads back into a sample that
// plays the written frames, plain or compressed (the compressed one through
// the data-file loader, which expands the body).
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "api/datafile.h"
#include "base/mem.h"
#include "platform_double.h"
#include "qvfiles/qvfiles.h"
#include "render_harness.h"

using namespace audiotest;

namespace {

// The two pointers filled by play() are cleaned up in TearDown, so a test body may stop at a
// failed ASSERT at any point without leaking them.
class QvaFileTest : public AudioTest {
protected:
    // Order matters: the source leaves the mixer before its player is deinitialised and deleted,
    // so no later render can reach freed memory. The base class comes last because it resets the
    // engine. Both pointers are still null when a test fails before play().
    void TearDown() override
    {
        if (player != nullptr) {
            SoundLib_removeSource(&player->source);
            SamplePlayer_deinit(player);
            delete player;
        }
        if (sample != nullptr) AudioSample_release(sample);
        AudioTest::TearDown();
    }

    // Takes over the caller's reference to the sample, which TearDown releases. Call it once per
    // test, as a second call would overwrite both pointers, and ask for at most 256 frames, the
    // size of the single block rendered.
    std::vector<int32_t> play(AudioSample* s, size_t frames)
    {
        sample = s;
        player = new SamplePlayer;
        SamplePlayer_init(player);
        player->source.refCount = -1;
        SamplePlayer_setSample(player, s);
        SamplePlayer_play(player, 1, 0, 0.0f, 0.0f, 0.0f);
        Render r = renderBlocks(1);
        std::vector<int32_t> out;
        // Mixer words carry eight more low bits than a 16-bit sample: 100 played at volume 1 comes
        // out as 25600, and dividing gives 100 again.
        for (size_t i = 0; i < frames; ++i) out.push_back(r.left(i) / 256);
        return out;
    }

    // Low byte first: -200 is 0xFF38 and becomes 0x38, 0xFF.
    static qvfiles::Bytes pcm(const std::vector<int16_t>& frames)
    {
        qvfiles::Bytes b;
        for (int16_t v : frames) {
            b.push_back(static_cast<uint8_t>(v & 0xFF));
            b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
        return b;
    }

    SamplePlayer* player = nullptr;
    AudioSample* sample = nullptr;
};

// Sign changes and both 16-bit extremes are included, so clipping or a lost sign would show up.
const std::vector<int16_t> kFrames = {100, -200, 300, -400, 500, 32767, -32768, 0};

TEST_F(QvaFileTest, WrittenFilePlaysTheWrittenFrames)
{
    // 44100 is also the mixer rate set in SetUp, so no frame is resampled.
    qvfiles::Bytes file = qvfiles::audioFile(kSound16bitMono, 44100, pcm(kFrames), false);
    AudioSample* s = AudioSample_newFromQVA(file.data(), file.size());
    ASSERT_NE(s, nullptr);
    std::vector<int32_t> expected(kFrames.begin(), kFrames.end());
    EXPECT_EQ(play(s, kFrames.size()), expected);
}

TEST_F(QvaFileTest, CompressedFileLoadsThroughTheDataFileLoader)
{
    qvtest::TempDir disk;
    qvtest::useDiskFolder(disk.path());
    std::filesystem::create_directories(disk / "System");
    ASSERT_TRUE(qvfiles::writeFile(disk / "System/tone.qva",
                                   qvfiles::audioFile(kSound16bitMono, 22050, pcm(kFrames), true)));
    int size = 0, value = 0;
    void* body = qv_loadDataAtPath("/System/tone.qva", kQVDataFileAudio, &size, 0, &value);
    ASSERT_NE(body, nullptr) << qv_getLoadError();
    EXPECT_EQ(size, static_cast<int>(kFrames.size() * 2));
    // The loader packs the rate into the low 24 bits of value and the format into the six bits
    // above them.
    EXPECT_EQ(static_cast<uint32_t>(value) & 0xFFFFFF, 22050u);
    EXPECT_EQ((static_cast<uint32_t>(value) >> 24) & 0x3F, static_cast<uint32_t>(kSound16bitMono));

    // Played at the output rate, so frames map one to one.
    AudioSample* s = makeSample(body, static_cast<size_t>(size), kSound16bitMono, 44100);
    // makeSample copied the expanded body, so the loader's block can go before playback.
    qv_free(body);
    std::vector<int32_t> expected(kFrames.begin(), kFrames.end());
    EXPECT_EQ(play(s, kFrames.size()), expected);
}

}  // namespace
