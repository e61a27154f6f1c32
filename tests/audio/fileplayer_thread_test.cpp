// The file player while a second thread runs the mixer's blocks as the
// host's audio thread does: play, stop, seek and deinit from the game
// thread (ThreadSanitizer judges the races), and no allocation on the
// audio thread once playing (counted by the sanitizer's allocation hooks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "fileplayer_fixture.h"
#include "qvfiles/qvfiles.h"

// Drives the file player from the test thread while a second thread loops update and render on
// 256-frame blocks. The fixture writes two sound files, marks the output as running and owns that
// thread; tests start it and follow its progress through a shared block counter, and teardown
// joins it. A thread-local flag, set only on the audio thread, picks out the allocations that the
// hook counts. The weak declaration leaves the installer null where no sanitizer runtime is
// linked, so it has to be checked before the call.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                          void (*free_hook)(const volatile void*))
    __attribute__((weak));

using namespace audiotest;

namespace {

thread_local bool countHere = false;
std::atomic<int> audioAllocations{0};
void onMalloc(const volatile void*, size_t)
{
    if (countHere) audioAllocations.fetch_add(1);
}
void onFree(const volatile void*) {}

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FilePlayerThreadTest : public FilePlayerTest {
protected:
    void SetUp() override
    {
        FilePlayerTest::SetUp();
        // 40000 frames of four bytes each, a little over 0.9 seconds at 44100 Hz.
        std::vector<uint8_t> pcm(40000 * 4);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
        put("a.qva", qvfiles::audioFile(kSound16bitStereo, 44100, pcm, false));
        put("b.mp3", readAll(std::string(QV_MP3_FIXTURES) + "/tone-stereo-44100.mp3"));
        SoundLib_setOutputRunning(1);
    }
    void TearDown() override
    {
        // Joined before the base teardown, so no block renders while the fixture is taken apart. A
        // failed ASSERT leaves the test early and relies on this call too.
        stopAudio();
        SoundLib_setOutputRunning(0);
        FilePlayerTest::TearDown();
    }
    void startAudio(bool count = false)
    {
        running = true;
        audio = std::thread([this, count] {
            std::vector<int32_t> mix(512);
            // Set only after the mix buffer exists, so that its allocation stays out of the count.
            countHere = count;
            while (running.load()) {
                std::fill(mix.begin(), mix.end(), 0);
                SoundLib_update();
                SoundLib_render(mix.data(), 256);
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            countHere = false;
        });
    }
    void stopAudio()
    {
        running = false;
        if (audio.joinable()) audio.join();
    }
    void waitBlocks(int n)
    {
        // Relative to now: at block 7, waitBlocks(3) returns once the counter reaches 10. Only the
        // audio thread advances it, so startAudio must come first.
        const int until = blocks.load() + n;
        while (blocks.load() < until) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::atomic<bool> running{false};
    std::atomic<int> blocks{0};
    std::thread audio;
};

TEST_F(FilePlayerThreadTest, PlayStopSeekAndDeinitWhileTheAudioThreadRenders)
{
    startAudio();
    for (int round = 0; round < 12; ++round) {
        const char* path = round % 2 == 0 ? "a.qva" : "b.mp3";
        ASSERT_EQ(FilePlayer_setPath(&player, path), 1);
        // The files alternate and this argument cycles through 0, 1 and 2, so six rounds pair both
        // files with each value.
        ASSERT_EQ(FilePlayer_play(&player, round % 3), 1);
        waitBlocks(3);
        FilePlayer_setCurrentOffset(&player, static_cast<uint32_t>(round * 1000));
        waitBlocks(2);
        FilePlayer_pause(&player);
        waitBlocks(1);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        waitBlocks(2);
        FilePlayer_stop(&player);
        FilePlayer_setCurrentOffset(&player, 0);
        // True in rounds 3, 7 and 11: the player is torn down and rebuilt while blocks keep
        // rendering.
        if (round % 4 == 3) {
            FilePlayer_deinit(&player);
            FilePlayer_init(&player);
            player.source.refCount = -1;
        }
    }
    FilePlayer_deinit(&player);
    FilePlayer_init(&player);
    player.source.refCount = -1;
}

TEST_F(FilePlayerThreadTest, TheAudioThreadAllocatesNothingAfterPlay)
{
    if (__sanitizer_install_malloc_and_free_hooks == nullptr) GTEST_SKIP() << "no sanitizer allocation hooks";
    static bool installed = false;
    if (!installed) installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    ASSERT_TRUE(installed);

    FilePlayer adpcm;
    FilePlayer_init(&adpcm);
    adpcm.source.refCount = -1;
    // The bytes 0, 1 are 256 in little-endian order, which matches the blocks below: 4 leading
    // bytes and 252 data bytes.
    std::vector<uint8_t> body = {0, 1};
    for (int b = 0; b < 200; ++b) {
        body.insert(body.end(), {0, 0, 30, 0});
        for (int i = 4; i < 256; ++i) body.push_back(static_cast<uint8_t>(b + i));
    }
    put("c.qva", qvfiles::audioFile(kSoundADPCMMono, 22050, body, false));

    ASSERT_EQ(FilePlayer_setPath(&player, "b.mp3"), 1);
    FilePlayer_setLoopRange(&player, 1000, 9000);  // loops seek on the audio thread
    ASSERT_EQ(FilePlayer_play(&player, 0), 1);
    ASSERT_EQ(FilePlayer_setPath(&adpcm, "c.qva"), 1);
    ASSERT_EQ(FilePlayer_play(&adpcm, 0), 1);
    audioAllocations = 0;
    startAudio(true);
    waitBlocks(300);
    stopAudio();
    EXPECT_EQ(audioAllocations.load(), 0);
    // Still playing after 300 blocks, so the zero above was not measured on an idle player.
    EXPECT_TRUE(FilePlayer_isPlaying(&player));
    SoundLib_removeSource(&adpcm.source);
    FilePlayer_deinit(&adpcm);
}

}  // namespace
