// Full-screen scaled and rotated bitmap drawing into a 400x240 frame-buffer
// layout, next to the plain blit of the same picture.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/blur.h"
#include "gfx/transform.h"
#include "platform_double.h"

namespace {

// Runs the platform double's set-up; this also links it in.
const int kPlatformReady = (qvtest::resetPlatform(), 1);

constexpr int kWidth = 400, kHeight = 240;
const LCDRect kScreen{0, kWidth, 0, kHeight};

LCDBitmap* randomBitmap(int w, int h, bool mask)
{
    std::mt19937 rng(42);
    const int rowbytes = (w + 7) / 8;
    std::vector<uint8_t> rows(static_cast<size_t>(rowbytes) * h), m(rows.size());
    for (auto& b : rows) b = static_cast<uint8_t>(rng());
    for (auto& b : m) b = static_cast<uint8_t>(rng() | rng());
    return newLCDBitmap(rows.data(), mask ? m.data() : nullptr, w, h, rowbytes);
}

struct Screen {
    std::vector<uint8_t> frame = std::vector<uint8_t>(52 * kHeight + 4);
    LCDBitmap* target = newLCDBitmapWithDataPtr(frame.data(), nullptr, kWidth, kHeight, 52);
    ~Screen() { freeLCDBitmap(target); }
};

void BM_PlainBlitFullScreen(benchmark::State& state)
{
    Screen s;
    LCDBitmap* src = randomBitmap(kWidth, kHeight, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_drawBitmap(s.target, nullptr, src, 0, 0, kDrawModeXOR, kImageUnflipped, kScreen));
        benchmark::ClobberMemory();
    }
    freeLCDBitmap(src);
}
BENCHMARK(BM_PlainBlitFullScreen);

// A 200x120 image doubled to fill the screen; a full-size one at scale 1
// and mirrored; a 800x480 one halved.
void BM_ScaledFullScreen(benchmark::State& state)
{
    Screen s;
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    const bool mask = state.range(1) != 0;
    LCDBitmap* src = randomBitmap(static_cast<int>(kWidth / (scale < 0 ? -scale : scale)),
                                  static_cast<int>(kHeight / (scale < 0 ? -scale : scale)), mask);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_drawScaled(s.target, nullptr, src, 0, 0, kDrawModeCopy, scale, scale < 0 ? -scale : scale, kScreen));
        benchmark::ClobberMemory();
    }
    freeLCDBitmap(src);
}
BENCHMARK(BM_ScaledFullScreen)->Args({200, 0})->Args({100, 0})->Args({-100, 0})->Args({50, 0})->Args({200, 1});

// The screen picture turned about the screen centre: the sampler covers the
// rotated bounds clipped to the screen.
void BM_RotatedFullScreen(benchmark::State& state)
{
    Screen s;
    const bool mask = state.range(1) != 0;
    LCDBitmap* src = randomBitmap(kWidth, kHeight, mask);
    const float angle = static_cast<float>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LCDBitmap_drawRotated(s.target, nullptr, src, 200, 120, kDrawModeCopy, angle, 0.5f,
                                                       0.5f, 1.0f, 1.0f, kScreen));
        benchmark::ClobberMemory();
    }
    freeLCDBitmap(src);
}
BENCHMARK(BM_RotatedFullScreen)->Args({30, 0})->Args({45, 1})->Args({180, 0})->Args({90, 0});

// Rotated and scaled: a 100x60 image turned 30 degrees and scaled by 4.
void BM_RotatedScaledFullScreen(benchmark::State& state)
{
    Screen s;
    LCDBitmap* src = randomBitmap(100, 60, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LCDBitmap_drawRotated(s.target, nullptr, src, 200, 120, kDrawModeCopy, 30.0f, 0.5f,
                                                       0.5f, 4.0f, 4.0f, kScreen));
        benchmark::ClobberMemory();
    }
    freeLCDBitmap(src);
}
BENCHMARK(BM_RotatedScaledFullScreen);

// The whole screen blurred (radius 2, two passes) as the system menu does.
void BM_BlurFullScreen(benchmark::State& state)
{
    LCDBitmap* src = randomBitmap(kWidth, kHeight, false);
    for (auto _ : state) {
        LCDBitmap* out = LCDBitmap_boxBlur(src, 2, 2, kDitherTypeBayer8x8, 0, 0, 1.0f, kScreen);
        benchmark::DoNotOptimize(out);
        freeLCDBitmap(out);
    }
    freeLCDBitmap(src);
}
BENCHMARK(BM_BlurFullScreen);

}  // namespace
