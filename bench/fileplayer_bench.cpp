// Real-time factors of the file player, refilled and rendered in 256-frame
// blocks as the host's audio thread runs them; the counter "realtime" is
// seconds of audio played per second of CPU.
// - Qva16Stereo: a looping 16-bit stereo ".qva" file (file reads and mix).
// - AdpcmMono: a looping IMA ADPCM ".qva" file (decode and mix).
// - Mp3Stereo44k: a looping 128 kbit/s stereo MP3 file (frame decode by
//   libmpg123 through the entry points, then mix).
// - Mp3Stereo44kHalfRate: the same at rate 0.5 (interpolating render).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/filesys.h"
#include "platform_double.h"
#include "qvfiles/qvfiles.h"

namespace {

struct Disk {
    qvtest::TempDir dir;
    Disk()
    {
        qvtest::resetPlatform();
        qvtest::useDiskFolder(dir.path());
        std::filesystem::create_directories(dir / "Games/B.qvx");
        sd_setWorkingPath("/Games/B.qvx/");
        SoundLib_init();
        SoundLib_setSampleRate(44100);
        SoundLib_reset();
    }
    void put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(dir / ("Games/B.qvx/" + name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

void playFile(benchmark::State& state, const std::string& name, float rate)
{
    FilePlayer player;
    FilePlayer_init(&player);
    player.source.refCount = -1;
    if (!FilePlayer_setPath(&player, name.c_str())) {
        state.SkipWithError("no file");
        return;
    }
    FilePlayer_setRate(&player, rate);
    FilePlayer_play(&player, 0);
    std::vector<int32_t> mix(512);
    const int blocks = 44100 * 10 / 256;  // ten seconds per iteration
    int64_t sounding = 0, total = 0;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            std::fill(mix.begin(), mix.end(), 0);
            SoundLib_update();
            sounding += SoundLib_render(mix.data(), 256);
            ++total;
        }
        benchmark::DoNotOptimize(mix.data());
    }
    // The share of blocks that sounded: 1 when the player never ran dry.
    state.counters["sounding"] = total > 0 ? static_cast<double>(sounding) / static_cast<double>(total) : 0.0;
    state.counters["realtime"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    FilePlayer_stop(&player);
    SoundLib_removeSource(&player.source);
    FilePlayer_deinit(&player);
}

void Qva16Stereo(benchmark::State& state)
{
    Disk disk;
    std::vector<uint8_t> pcm(44100 * 4 * 3);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        int16_t v = static_cast<int16_t>(9000.0f * sinf(static_cast<float>(i) * 0.03f));
        pcm[2 * i] = static_cast<uint8_t>(v & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    disk.put("a.qva", qvfiles::audioFile(kSound16bitStereo, 44100, pcm, false));
    playFile(state, "a.qva", 1.0f);
}
BENCHMARK(Qva16Stereo)->Unit(benchmark::kMillisecond);

void AdpcmMono(benchmark::State& state)
{
    Disk disk;
    std::vector<uint8_t> d = {0, 1};
    uint32_t seed = 5;
    for (int b = 0; b < 300; ++b) {
        d.insert(d.end(), {0, 0, 30, 0});
        for (int i = 4; i < 256; ++i) {
            seed = seed * 1664525u + 1013904223u;
            d.push_back(static_cast<uint8_t>((seed >> 24) & 0x77));
        }
    }
    disk.put("a.qva", qvfiles::audioFile(kSoundADPCMMono, 44100, d, false));
    playFile(state, "a.qva", 1.0f);
}
BENCHMARK(AdpcmMono)->Unit(benchmark::kMillisecond);

void Mp3(benchmark::State& state, float rate)
{
    Disk disk;
    std::ifstream in(std::string(QV_MP3_FIXTURES) + "/tone-stereo-44100.mp3", std::ios::binary);
    disk.put("a.mp3", std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    playFile(state, "a.mp3", rate);
}
void Mp3Stereo44k(benchmark::State& state) { Mp3(state, 1.0f); }
void Mp3Stereo44kHalfRate(benchmark::State& state) { Mp3(state, 0.5f); }
BENCHMARK(Mp3Stereo44k)->Unit(benchmark::kMillisecond);
BENCHMARK(Mp3Stereo44kHalfRate)->Unit(benchmark::kMillisecond);

}  // namespace
