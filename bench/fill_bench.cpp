// Raster primitive speed on a full 400 x 240 frame (rowbytes 52, as the
// frame buffers are), with memset of the same 12,000 bytes as the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/mem.h"
#include "gfx/bitmap.h"
#include "gfx/graphics.h"

namespace {

constexpr int kWidth = 400, kHeight = 240, kRowbytes = 52;
constexpr LCDRect kScreen = {0, kWidth, 0, kHeight};
constexpr size_t kVisibleBytes = static_cast<size_t>(kWidth / 8) * kHeight;  // 12,000

struct Frame {
    LCDBitmap* bitmap;
    Frame()
    {
        bitmap = static_cast<LCDBitmap*>(qv_calloc(1, LCDBitmap_allocSize(kRowbytes, kHeight, 0)));
        bitmap->width = kWidth;
        bitmap->height = kHeight;
        bitmap->rowbytes = kRowbytes;
        bitmap->flags = kBitmapMayMask;
    }
    ~Frame() { qv_free(bitmap); }
};

const uint8_t kOpaqueChecker[16] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kHalfMaskedDots[16] = {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00,
                                     0xCC, 0xCC, 0x33, 0x33, 0xCC, 0xCC, 0x33, 0x33};

LCDColor pattern(const uint8_t (&p)[16]) { return reinterpret_cast<LCDColor>(&p[0]); }

void BM_Memset12000(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kVisibleBytes);
    int value = 0;
    for (auto _ : state) {
        memset(buffer.data(), value, buffer.size());
        value ^= 0xFF;
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVisibleBytes);
}
BENCHMARK(BM_Memset12000);

void BM_FillRectFullScreen(benchmark::State& state)
{
    Frame f;
    LCDColor colour = kColorBlack;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LCDBitmap_fillRect(f.bitmap, nullptr, 0, 0, kWidth, kHeight, colour, kScreen));
        colour ^= 1;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVisibleBytes);
}
BENCHMARK(BM_FillRectFullScreen);

// Byte-aligned opaque pattern: whole bytes per row.
void BM_FillRectPatternFullScreen(benchmark::State& state)
{
    Frame f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_fillRect(f.bitmap, nullptr, 0, 0, kWidth, kHeight, pattern(kOpaqueChecker), kScreen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVisibleBytes);
}
BENCHMARK(BM_FillRectPatternFullScreen);

// Odd edges and a pattern with transparency: every row through the span writer.
void BM_FillRectMaskedPatternOddEdges(benchmark::State& state)
{
    Frame f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_fillRect(f.bitmap, nullptr, 3, 1, kWidth - 6, kHeight - 2, pattern(kHalfMaskedDots), kScreen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVisibleBytes);
}
BENCHMARK(BM_FillRectMaskedPatternOddEdges);

void BM_FillRectXorOddEdges(benchmark::State& state)
{
    Frame f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LCDBitmap_fillRect(f.bitmap, nullptr, 3, 1, kWidth - 6, kHeight - 2, kColorXOR, kScreen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVisibleBytes);
}
BENCHMARK(BM_FillRectXorOddEdges);

void BM_WideLineRoundCaps(benchmark::State& state)
{
    Frame f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_drawWideLine(f.bitmap, nullptr, 10, 20, 390, 220, 8, kColorBlack, kScreen, kLineCapStyleRound));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WideLineRoundCaps);

void BM_FillEllipseFullScreen(benchmark::State& state)
{
    Frame f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_fillEllipseInRect(f.bitmap, nullptr, 0, 0, kWidth, kHeight, 0, 0, kColorBlack, kScreen));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FillEllipseFullScreen);

void BM_DrawEllipseRingFullScreen(benchmark::State& state)
{
    Frame f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_drawEllipseInRect(f.bitmap, nullptr, 0, 0, kWidth, kHeight, 0, 0, 12, kColorBlack, kScreen));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawEllipseRingFullScreen);

void BM_FillPolygonStar(benchmark::State& state)
{
    Frame f;
    const int32_t star[10] = {200, 0, 317, 239, 10, 90, 390, 90, 83, 239};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_fillPolygon(f.bitmap, nullptr, 5, star, kColorBlack, kPolygonFillNonZero, kScreen));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FillPolygonStar);

}  // namespace
