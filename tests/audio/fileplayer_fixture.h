// A file player on a temporary disk, rendered block by block the way the
// host's audio thread runs the mixer: the refill (SoundLib_update), then
// the render.
#ifndef QV_TESTS_AUDIO_FILEPLAYER_FIXTURE_H
#define QV_TESTS_AUDIO_FILEPLAYER_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/filesys.h"
#include "platform_double.h"
#include "render_harness.h"

namespace audiotest {

struct Played {
    std::vector<int32_t> left, right;  // mix words (16-bit samples x 256)
    size_t frames() const { return left.size(); }
};

class FilePlayerTest : public AudioTest {
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        qvtest::useDiskFolder(disk.path());
        std::filesystem::create_directories(disk / "Games/T.qvx");
        ASSERT_EQ(sd_setWorkingPath("/Games/T.qvx/"), 0);
        FilePlayer_init(&player);
        player.source.refCount = -1;  // lives in the fixture
    }
    void TearDown() override
    {
        SoundLib_removeSource(&player.source);
        FilePlayer_deinit(&player);
        sd_setWorkingPath("/");
        AudioTest::TearDown();
    }

    void put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(disk / ("Games/T.qvx/" + name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // One block: refill, then mix.
    static void block(Played& out, int frames = 256)
    {
        std::vector<int32_t> mix(static_cast<size_t>(frames) * 2, 0);
        SoundLib_update();
        SoundLib_render(mix.data(), frames);
        for (int i = 0; i < frames; ++i) {
            out.left.push_back(mix[2 * static_cast<size_t>(i)]);
            out.right.push_back(mix[2 * static_cast<size_t>(i) + 1]);
        }
    }
    Played run(int blocks, int frames = 256)
    {
        Played out;
        for (int b = 0; b < blocks; ++b) block(out, frames);
        return out;
    }
    // Blocks until the player stops (at most maxBlocks); the frames after
    // the stop in the last block are dropped when trim is set.
    Played runToEnd(int maxBlocks = 4000)
    {
        Played out;
        for (int b = 0; b < maxBlocks && FilePlayer_isPlaying(&player); ++b) block(out);
        return out;
    }

    qvtest::TempDir disk;
    FilePlayer player;
};

// Concatenates the left words of several renders.
inline std::vector<int32_t> joined(std::initializer_list<const Played*> parts, size_t limit = SIZE_MAX)
{
    std::vector<int32_t> all;
    for (const Played* p : parts) all.insert(all.end(), p->left.begin(), p->left.end());
    if (all.size() > limit) all.resize(limit);
    return all;
}

// The first frame where two runs differ, or -1.
inline long firstDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

}  // namespace audiotest

#endif
