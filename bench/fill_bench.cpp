// Raster primitive speed on a full 400 x 240 frame (rowbytes 52, as the
// frame buffers are), with memset of the same 12,000 bytes as the yardstick.
// The Paired benchmarks time a fill and its baseline alternately and print
// the ratio: the aligned fills against a row-by-row memset, the odd-edged
// XOR and masked-pattern fills against a plain 64-bit loop, each checked to
// write the same bytes before it is timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/mem.h"
#include "gfx/bitmap.h"
#include "gfx/graphics.h"
#include "paired.h"

namespace {

// Measures fills, wide lines, ellipses and a polygon drawn into a one-bit frame, first alone and
// then, for four of the fills, against hand-written loops. Each benchmark owns a zeroed frame that
// keeps its contents between iterations, so a fill lands on what the last one left. The paired
// ones also own a plain byte buffer of the same row layout; both sides draw once, the buffers are
// compared, and timing starts only if they match. The odd-edged baselines share one word loop and
// differ just in how they combine old and new bits.
constexpr int kWidth = 400, kHeight = 240, kRowbytes = 52;
constexpr LCDRect kScreen = {0, kWidth, 0, kHeight};
constexpr size_t kVisibleBytes = static_cast<size_t>(kWidth / 8) * kHeight;  // 12,000

// Owns a bitmap allocated as one zeroed block, with its header filled in by hand, so qv_free on
// that block releases it. A copy would free the same block twice; pass it by reference.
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

// The first 8 bytes are the pixel rows, the last 8 the mask rows, where a set bit means the pixel
// is written. A mask of all 0xFF makes this pattern opaque.
const uint8_t kOpaqueChecker[16] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kHalfMaskedDots[16] = {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00,
                                     0xCC, 0xCC, 0x33, 0x33, 0xCC, 0xCC, 0x33, 0x33};

// The colour carries the address of the array itself, so the array has to stay alive while the
// colour is in use. The static tables above do.
LCDColor pattern(const uint8_t (&p)[16]) { return reinterpret_cast<LCDColor>(&p[0]); }

void BM_Memset12000(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kVisibleBytes);
    int value = 0;
    for (auto _ : state) {
        // One contiguous run, with no gaps between rows, whereas a frame row has 50 visible bytes
        // in a stride of 52.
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
        // Switches between two solid colours, so successive fills do not write the same bytes
        // again.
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

// XOR undoes itself, so the frame alternates between two states and the work is the same in each
// iteration.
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
    // Five x, y pairs, joined in an order that makes the edges cross. The non-zero rule fills the
    // centre, which the outline winds round twice; an even-odd rule would leave it empty.
    const int32_t star[10] = {200, 0, 317, 239, 10, 90, 390, 90, 83, 239};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LCDBitmap_fillPolygon(f.bitmap, nullptr, 5, star, kColorBlack, kPolygonFillNonZero, kScreen));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FillPolygonStar);

// --- paired with baselines ---------------------------------------------------

constexpr size_t kFrameBytes = static_cast<size_t>(kRowbytes) * kHeight;

// Puts the byte at p in the top 8 bits on a little-endian host, so bit 63 is the leftmost pixel
// and a right shift moves towards higher columns. memcpy is needed because rows start at multiples
// of 52, which need not be 8-byte aligned.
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

// The baseline's frame: the same rows with 8 bytes of room after the last,
// which a 64-bit word at the end of a row reaches into.
struct PlainFrame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kFrameBytes + 8);
    uint8_t* row(int y) { return bytes.data() + static_cast<size_t>(y) * kRowbytes; }
    // Compares the 2 padding bytes of each row too, so a fill that strays past column 399 counts
    // as a difference. The 8 extra bytes at the end are left out.
    bool same(const Frame& f) const { return memcmp(bytes.data(), LCDBitmap_rows(f.bitmap), kFrameBytes) == 0; }
};

// Both frames must be freshly zeroed on entry, since the check compares the results of a single
// call on each side. On a mismatch nothing is timed.
template <class Subject, class Baseline>
void pairChecked(benchmark::State& state, Frame& f, PlainFrame& plain, Subject subject, Baseline baseline)
{
    subject();
    baseline();
    if (!plain.same(f)) {
        state.SkipWithError("the fill differs from its baseline");
        return;
    }
    qvbench::runPaired(state, subject, baseline);
}

void BM_Paired_FillRectFullScreen(benchmark::State& state)
{
    Frame f;
    PlainFrame plain;
    pairChecked(
        state, f, plain,
        [&] { benchmark::DoNotOptimize(LCDBitmap_fillRect(f.bitmap, nullptr, 0, 0, kWidth, kHeight, kColorBlack, kScreen)); },
        [&] {
            // Clears 50 of the 52 bytes in each row, leaving the padding alone as the comparison
            // expects.
            for (int y = 0; y < kHeight; ++y) memset(plain.row(y), 0x00, kWidth / 8);
            benchmark::DoNotOptimize(plain.bytes.data());
        });
}
BENCHMARK(BM_Paired_FillRectFullScreen);

void BM_Paired_FillRectPatternFullScreen(benchmark::State& state)
{
    Frame f;
    PlainFrame plain;
    pairChecked(
        state, f, plain,
        [&] {
            benchmark::DoNotOptimize(
                LCDBitmap_fillRect(f.bitmap, nullptr, 0, 0, kWidth, kHeight, pattern(kOpaqueChecker), kScreen));
        },
        [&] {
            // The pattern is 8 pixels wide, so one byte repeated makes a whole row, and y & 7
            // picks that byte. The mask can be ignored because it is opaque throughout.
            for (int y = 0; y < kHeight; ++y) memset(plain.row(y), kOpaqueChecker[y & 7], kWidth / 8);
            benchmark::DoNotOptimize(plain.bytes.data());
        });
}
BENCHMARK(BM_Paired_FillRectPatternFullScreen);

// Columns 3 .. 396 of rows 1 .. 238, in 64-bit words with the edge masks
// computed once per row. `word(d, span, y)` gives the new word.
template <class Word>
void plainOddEdges(PlainFrame& plain, Word word)
{
    constexpr int x0 = 3, x1 = kWidth - 3;
    for (int y = 1; y < kHeight - 1; ++y) {
        uint8_t* row = plain.row(y);
        // Words 0 to 6: column 396 lies in word 396 / 64 = 6.
        const int wa = x0 / 64, wb = (x1 - 1) / 64;
        const uint64_t first = ~uint64_t{0} >> (x0 % 64);
        // 396 % 64 is 12, so the shift is 51 and the top 13 bits remain, columns 384 to 396.
        // Likewise the first mask drops the top 3 bits, columns 0 to 2.
        const uint64_t last = ~uint64_t{0} << (63 - (x1 - 1) % 64);
        for (int w = wa; w <= wb; ++w) {
            uint64_t span = ~uint64_t{0};
            if (w == wa) span &= first;
            if (w == wb) span &= last;
            // Word 6 covers bytes 48 to 55 and so reaches 4 bytes into the next row. The callback
            // must return bits outside span unchanged, or this store would damage the padding and
            // that row.
            storeBE64(row + 8 * w, word(loadBE64(row + 8 * w), span, y));
        }
    }
    benchmark::DoNotOptimize(plain.bytes.data());
}

void BM_Paired_FillRectXorOddEdges(benchmark::State& state)
{
    Frame f;
    PlainFrame plain;
    pairChecked(
        state, f, plain,
        [&] {
            benchmark::DoNotOptimize(
                LCDBitmap_fillRect(f.bitmap, nullptr, 3, 1, kWidth - 6, kHeight - 2, kColorXOR, kScreen));
        },
        [&] { plainOddEdges(plain, [](uint64_t d, uint64_t span, int) { return d ^ span; }); });
}
BENCHMARK(BM_Paired_FillRectXorOddEdges);

void BM_Paired_FillRectMaskedPatternOddEdges(benchmark::State& state)
{
    Frame f;
    PlainFrame plain;
    uint64_t pixels[8], opaque[8];
    for (int i = 0; i < 8; ++i) {
        // The multiplication copies one pattern byte into all eight: 0x88 becomes
        // 0x8888888888888888. This lines up with the frame because each word starts at a column
        // divisible by 8.
        pixels[i] = 0x0101010101010101ull * kHalfMaskedDots[i];
        opaque[i] = 0x0101010101010101ull * kHalfMaskedDots[8 + i];
    }
    pairChecked(
        state, f, plain,
        [&] {
            benchmark::DoNotOptimize(
                LCDBitmap_fillRect(f.bitmap, nullptr, 3, 1, kWidth - 6, kHeight - 2, pattern(kHalfMaskedDots), kScreen));
        },
        [&] {
            // Only bits both inside the span and opaque are replaced. In row 2 the first byte has
            // span 0x1F and mask 0x33, so m is 0x13; pixels 0x22 then leave 0x02, and on a zeroed
            // frame only column 6 is set.
            plainOddEdges(plain, [&](uint64_t d, uint64_t span, int y) {
                uint64_t m = span & opaque[y & 7];
                return (d & ~m) | (pixels[y & 7] & m);
            });
        });
}
BENCHMARK(BM_Paired_FillRectMaskedPatternOddEdges);

}  // namespace
