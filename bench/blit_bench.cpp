// Full-screen bitmap drawing next to a plain memcpy of the same 12,000
// bytes, and the general word-wise path (masked source, XOR, odd x). The
// Paired benchmarks time a draw and its baseline alternately and print the
// ratio: the aligned copy against a row-by-row memcpy, the masked XOR draw
// at an odd x against a plain 64-bit loop, each checked to write the same
// bytes before it is timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/rotate.h"
#include "paired.h"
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

// --- paired with baselines ---------------------------------------------------

constexpr int kFrameRowbytes = 52;
constexpr size_t kFrameBytes = kFrameRowbytes * kHeight + 4;

inline uint64_t loadBE64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void storeBE64(uint8_t* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

void BM_Paired_CopyFrameBufferRows(benchmark::State& state)
{
    std::vector<uint8_t> rows = randomBytes(12000);
    LCDBitmap* source = newLCDBitmap(rows.data(), nullptr, kWidth, kHeight, 0);
    std::vector<uint8_t> frame(kFrameBytes), baselineFrame(kFrameBytes);
    LCDBitmap* target = newLCDBitmapWithDataPtr(frame.data(), nullptr, kWidth, kHeight, kFrameRowbytes);
    auto subject = [&] {
        benchmark::DoNotOptimize(
            LCDBitmap_drawBitmap(target, nullptr, source, 0, 0, kDrawModeCopy, kImageUnflipped, kScreen));
    };
    auto baseline = [&] {
        uint8_t* d = baselineFrame.data();
        const uint8_t* s = rows.data();
        for (int y = 0; y < kHeight; ++y) memcpy(d + y * kFrameRowbytes, s + y * (kWidth / 8), kWidth / 8);
        benchmark::DoNotOptimize(d);
    };
    subject();
    baseline();
    if (frame != baselineFrame)
        state.SkipWithError("the copy differs from the baseline");
    else
        qvbench::runPaired(state, subject, baseline);
    freeLCDBitmap(target);
    freeLCDBitmap(source);
}
BENCHMARK(BM_Paired_CopyFrameBufferRows);

// The masked source XORed onto the frame at x = 3: the baseline keeps the
// source and mask rows in 64-bit words behind 8 zero bytes, so each target
// word is two shifted source words, and computes the edge masks once per row.
void BM_Paired_MaskedXorOddX(benchmark::State& state)
{
    constexpr int kX = 3, kSrcBytes = kWidth / 8, kPadded = 72;
    std::vector<uint8_t> rows = randomBytes(12000), mask = randomBytes(12000);
    LCDBitmap* source = newLCDBitmap(rows.data(), mask.data(), kWidth, kHeight, 0);
    std::vector<uint8_t> start = randomBytes(kFrameBytes);
    std::vector<uint8_t> frame = start, baselineFrame = start;
    LCDBitmap* target = newLCDBitmapWithDataPtr(frame.data(), nullptr, kWidth, kHeight, kFrameRowbytes);
    std::vector<uint8_t> padRows(kPadded * kHeight), padMask(kPadded * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        memcpy(&padRows[y * kPadded + 8], &rows[y * kSrcBytes], kSrcBytes);
        memcpy(&padMask[y * kPadded + 8], &mask[y * kSrcBytes], kSrcBytes);
    }
    auto subject = [&] {
        benchmark::DoNotOptimize(
            LCDBitmap_drawBitmap(target, nullptr, source, kX, 0, kDrawModeXOR, kImageUnflipped, kScreen));
    };
    auto baseline = [&] {
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* t = baselineFrame.data() + y * kFrameRowbytes;
            const uint8_t* s = &padRows[y * kPadded];
            const uint8_t* m = &padMask[y * kPadded];
            // Target bits kX .. kWidth - 1: words 0 .. 6, the last partly.
            const uint64_t firstEdge = ~uint64_t{0} >> kX;
            const uint64_t lastEdge = ~(~uint64_t{0} >> (kWidth - 6 * 64));
            for (int w = 0; w < 7; ++w) {
                // Target bit 64 w + b is source bit 64 w + b - kX, padded bit 64 w + 61 + b.
                uint64_t sw = (loadBE64(s + 8 * w) << (64 - kX)) | (loadBE64(s + 8 * w + 8) >> kX);
                uint64_t mw = (loadBE64(m + 8 * w) << (64 - kX)) | (loadBE64(m + 8 * w + 8) >> kX);
                if (w == 0) mw &= firstEdge;
                if (w == 6) mw &= lastEdge;
                storeBE64(t + 8 * w, loadBE64(t + 8 * w) ^ (sw & mw));
            }
        }
        benchmark::DoNotOptimize(baselineFrame.data());
    };
    subject();
    baseline();
    if (frame != baselineFrame)
        state.SkipWithError("the masked XOR draw differs from the baseline");
    else
        qvbench::runPaired(state, subject, baseline);
    freeLCDBitmap(target);
    freeLCDBitmap(source);
}
BENCHMARK(BM_Paired_MaskedXorOddX);

}  // namespace
