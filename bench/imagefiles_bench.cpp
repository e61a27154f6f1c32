// Full-screen image files: writing a 400 x 240 GIF, loading a compressed
// compiled image, and playing a 400 x 240 video forwards, backwards through
// key-and-delta frames, and by jumps.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "api/datafile.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "gfx/bitmap.h"
#include "gfx/gifwriter.h"
#include "gfx/video.h"
#include "platform_double.h"
#include "qvfiles/qvfiles.h"

namespace {

constexpr int kWidth = 400, kHeight = 240;

struct Disk {
    qvtest::TempDir dir;
    Disk()
    {
        qvtest::resetPlatform();
        qvtest::useDiskFolder(dir.path());
    }
};
// One temporary folder for the whole program, made on the first call. The benchmarks call this
// before any sd_open, since the constructor is what points the file system at the folder.
Disk& disk()
{
    static Disk d;
    return d;
}

// A screen of soft noise: runs of pixels, as game screens have.
LCDBitmap* screen(unsigned seed)
{
    std::mt19937 rng(seed);
    LCDBitmap* b = emptyLCDBitmap(kWidth, kHeight, 0);
    uint8_t* rows = LCDBitmap_rows(b);
    // A row is 400 / 8 = 50 bytes, so i / 50 is the row number. About one byte in five is random;
    // the rest are 0xFF, or 0 on every seventh row (0, 7, 14 and so on).
    for (int i = 0; i < kHeight * 50; ++i) rows[i] = (rng() % 5 == 0) ? uint8_t(rng()) : (i / 50 % 7 ? 0xFF : 0);
    return b;
}

void BM_GifFullScreen(benchmark::State& state)
{
    disk();
    LCDBitmap* b = screen(1);
    for (auto _ : state) {
        SDFileHandle* f = sd_open("/shot.gif", kSDOpenWrite | kSDOpenRaw);
        benchmark::DoNotOptimize(encodeTo1BitGIF(f, LCDBitmap_rows(b), nullptr, kWidth, kHeight, 50));
        sd_close(f);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    freeLCDBitmap(b);
}
BENCHMARK(BM_GifFullScreen);

void BM_LoadCompressedImage(benchmark::State& state)
{
    disk();
    LCDBitmap* b = screen(2);
    qvfiles::writeFile(disk().dir / "pic.qvi", qvfiles::imageFile(b, true));
    for (auto _ : state) {
        // The path asks for the .png name while the folder holds pic.qvi. The caller owns the
        // returned body, so it is freed inside the loop, and the free is part of the time.
        void* body = qv_loadDataAtPath("/pic.png", kQVDataFileImage, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(body);
        qv_free(body);
    }
    freeLCDBitmap(b);
}
BENCHMARK(BM_LoadCompressedImage);

struct VideoFixture {
    LCDVideoPlayer* player = nullptr;
    explicit VideoFixture(qvfiles::FrameType every)
    {
        disk();
        std::vector<qvfiles::Bytes> images;
        std::vector<qvfiles::FrameType> types;
        LCDBitmap* b = screen(3);
        std::mt19937 rng(4);
        for (int f = 0; f < 60; ++f) {
            uint8_t* rows = LCDBitmap_rows(b);
            // Up to 400 of the 12000 bytes change per frame, and the changes pile up because the
            // bitmap is not reset. Frames 0 and 30 are key frames; the other 58 have the type the
            // caller chose.
            for (int i = 0; i < 400; ++i) rows[rng() % 12000] ^= uint8_t(rng());
            images.push_back(qvfiles::packedRows(b));
            types.push_back(f % 30 == 0 ? qvfiles::FrameType::Key : every);
        }
        freeLCDBitmap(b);
        qvfiles::writeFile(disk().dir / "v.qvv", qvfiles::videoFile(kWidth, kHeight, 30, images, types));
        player = newLCDVideoPlayer(sd_open("/v.qvv", kSDOpenRead | kSDOpenRaw));
    }
    ~VideoFixture()
    {
        // The deinit call needs the player still in place, so it comes before the memory of the
        // player itself is freed.
        LCDVideoPlayer_deinit(player);
        qv_free(player);
    }
};

void BM_VideoForward(benchmark::State& state)
{
    VideoFixture v(qvfiles::FrameType::Delta);
    int f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LCDVideoPlayer_renderFrame(v.player, f));
        // After frame 59 comes frame 0, a key frame, so the wrap needs nothing from the frames
        // before it.
        f = (f + 1) % 60;
    }
}
BENCHMARK(BM_VideoForward);

void BM_VideoBackwardKeyAndDelta(benchmark::State& state)
{
    VideoFixture v(qvfiles::FrameType::KeyAndDelta);
    int f = 59;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LCDVideoPlayer_renderFrame(v.player, f));
        f = f == 0 ? 59 : f - 1;
    }
}
BENCHMARK(BM_VideoBackwardKeyAndDelta);

void BM_VideoJumps(benchmark::State& state)
{
    VideoFixture v(qvfiles::FrameType::Delta);
    std::mt19937 rng(5);
    // A target can lie up to 29 frames after its key frame: frame 29 counts from 0, frame 59 from
    // 30. The fixed seed gives the same jumps on each run.
    for (auto _ : state) benchmark::DoNotOptimize(LCDVideoPlayer_renderFrame(v.player, int(rng() % 60)));
}
BENCHMARK(BM_VideoJumps);

}  // namespace
