// The thumbnailer's whole answer at the file browser's largest size (1,024
// pixels) for the largest file of each kind, next to encoding the same
// output PNG alone: load, draw and encode should stay within 50 ms a file
// and within twice the encoding alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "providers.h"
#include "rgba_image.h"

namespace {

constexpr double kXXLarge = 1024;

std::string fixture(const char* name) { return std::string(QV_PREVIEW_BENCH_FIXTURES) + "/" + name; }

// The thumbnail of the file drawn into its context; empty when none.
qvpreview::RGBAImage drawThumbnail(const std::string& path)
{
    qvpreview::RGBAImage context;
    qvpreview::ThumbnailProvider provider;
    provider.provideThumbnailForFileRequest(
        qvpreview::ThumbnailRequest{path, kXXLarge, kXXLarge},
        [&](const qvpreview::PreviewReply* reply, const qvpreview::PreviewError*) {
            if (reply == nullptr) return;
            context = qvpreview::RGBAImage(reply->contextWidth, reply->contextHeight);
            reply->drawingBlock(context);
        });
    return context;
}

void thumbnail(benchmark::State& state, const char* name)
{
    const std::string path = fixture(name);
    std::vector<uint8_t> png;
    for (auto _ : state) {
        qvpreview::RGBAImage context = drawThumbnail(path);
        if (context.empty() || !qvpreview::encodePNG(context, png, nullptr)) {
            state.SkipWithError("no thumbnail");
            return;
        }
        benchmark::DoNotOptimize(png.data());
    }
}

void encodeAlone(benchmark::State& state, const char* name)
{
    qvpreview::RGBAImage context = drawThumbnail(fixture(name));
    if (context.empty()) {
        state.SkipWithError("no thumbnail");
        return;
    }
    std::vector<uint8_t> png;
    for (auto _ : state) {
        qvpreview::encodePNG(context, png, nullptr);
        benchmark::DoNotOptimize(png.data());
    }
}

BENCHMARK_CAPTURE(thumbnail, image_4096, "large.qvi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeAlone, image_4096, "large.qvi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(thumbnail, font_256, "large.qft")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeAlone, font_256, "large.qft")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(thumbnail, table_1000, "large.qvt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeAlone, table_1000, "large.qvt")->Unit(benchmark::kMillisecond);

}  // namespace
