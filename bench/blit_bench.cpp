// Full-screen bitmap drawing next to a plain memcpy of the same 12,000
// bytes, and the general word-wise path (masked source, XOR, odd x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/rotate.h"
#include "platform_double.h"

namespace {

// Runs the platform double's set-up; this also links it in, since nothing
// else here refers to it and the runtime library comes after it.
const int kPlatformReady = (qvtest::resetPlatform(), 1);

constexpr int kWidth = 400, kHeight = 240;
const LCDRect kScreen{0, kWidth, 0, kHeight};

std::vector<uint8_t> randomBytes(size_t n)
{
    std::mt19937 rng(42);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void BM_Memcpy12000(benchmark::State& state)
{
    std::vector<uint8_t> src = randomBytes(12000), dst(12000);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 12000);
}
BENCHMARK(BM_Memcpy12000);

// The screen's own layout: rows of 52 bytes, so each row is copied apart.
void BM_DrawFullScreenCopy_FrameBufferRows(benchmark::State& state)
{
    std::vector<uint8_t> rows = randomBytes(12000);
    LCDBitmap* source = newLCDBitmap(rows.data(), nullptr, kWidth, kHeight, 0);
    std::vector<uint8_t> frame(52 * kHeight + 4);
    LCDBitmap* target = newLCDBitmapWithDataPtr(frame.data(), nullptr, kWidth, kHeight, 52);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_drawBitmap(target, nullptr, source, 0, 0, kDrawModeCopy, kImageUnflipped, kScreen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 12000);
    freeLCDBitmap(target);
    freeLCDBitmap(source);
}
BENCHMARK(BM_DrawFullScreenCopy_FrameBufferRows);

// Source and target of the same row length: one block copy.
void BM_DrawFullScreenCopy_SameRows(benchmark::State& state)
{
    std::vector<uint8_t> rows = randomBytes(12000);
    LCDBitmap* source = newLCDBitmap(rows.data(), nullptr, kWidth, kHeight, 0);
    LCDBitmap* target = emptyLCDBitmap(kWidth, kHeight, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_drawBitmap(target, nullptr, source, 0, 0, kDrawModeCopy, kImageUnflipped, kScreen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 12000);
    freeLCDBitmap(target);
    freeLCDBitmap(source);
}
BENCHMARK(BM_DrawFullScreenCopy_SameRows);

// The general case: a masked source drawn with XOR at an odd x.
void BM_DrawFullScreenMaskedXorOddX(benchmark::State& state)
{
    std::vector<uint8_t> rows = randomBytes(12000), mask = randomBytes(12000);
    LCDBitmap* source = newLCDBitmap(rows.data(), mask.data(), kWidth, kHeight, 0);
    std::vector<uint8_t> frame(52 * kHeight + 4);
    LCDBitmap* target = newLCDBitmapWithDataPtr(frame.data(), nullptr, kWidth, kHeight, 52);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_drawBitmap(target, nullptr, source, 3, 0, kDrawModeXOR, kImageUnflipped, kScreen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 12000);
    freeLCDBitmap(target);
    freeLCDBitmap(source);
}
BENCHMARK(BM_DrawFullScreenMaskedXorOddX);

// The general case flipped in x, through a tiled stencil.
void BM_DrawFullScreenFlippedStencilled(benchmark::State& state)
{
    std::vector<uint8_t> rows = randomBytes(12000), mask = randomBytes(12000), pattern = randomBytes(8 * 32);
    LCDBitmap* source = newLCDBitmap(rows.data(), mask.data(), kWidth, kHeight, 0);
    LCDBitmap* stencil = newLCDBitmap(pattern.data(), nullptr, 64, 32, 8);
    stencil->flags |= kBitmapTiledStencil;
    std::vector<uint8_t> frame(52 * kHeight + 4);
    LCDBitmap* target = newLCDBitmapWithDataPtr(frame.data(), nullptr, kWidth, kHeight, 52);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_drawBitmap(target, stencil, source, 3, 0, kDrawModeCopy, kImageFlippedX, kScreen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 12000);
    freeLCDBitmap(target);
    freeLCDBitmap(stencil);
    freeLCDBitmap(source);
}
BENCHMARK(BM_DrawFullScreenFlippedStencilled);

// A 240 x 400 image turned onto the screen: the block transposition, and
// the column path it replaces (forced here by XOR).
void BM_RotateLeftFrame(benchmark::State& state)
{
    std::vector<uint8_t> rows = randomBytes(12000);
    LCDBitmap* source = newLCDBitmap(rows.data(), nullptr, kHeight, kWidth, 0);
    std::vector<uint8_t> frame(52 * kHeight + 4);
    LCDBitmap* target = newLCDBitmapWithDataPtr(frame.data(), nullptr, kWidth, kHeight, 52);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LCDBitmap_drawRotatedLeftFrame(target, source));
        benchmark::ClobberMemory();
    }
    freeLCDBitmap(target);
    freeLCDBitmap(source);
}
BENCHMARK(BM_RotateLeftFrame);

void BM_RotateLeftGeneralXor(benchmark::State& state)
{
    std::vector<uint8_t> rows = randomBytes(12000);
    LCDBitmap* source = newLCDBitmap(rows.data(), nullptr, kHeight, kWidth, 0);
    std::vector<uint8_t> frame(52 * kHeight + 4);
    LCDBitmap* target = newLCDBitmapWithDataPtr(frame.data(), nullptr, kWidth, kHeight, 52);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_drawRotated90(target, nullptr, source, 0, 0, kDrawModeXOR, kImageUnflipped, kScreen));
        benchmark::ClobberMemory();
    }
    freeLCDBitmap(target);
    freeLCDBitmap(source);
}
BENCHMARK(BM_RotateLeftGeneralXor);

}  // namespace
