// The screen recorder's costs. The GIF writer's ge_add_frame encoding a
// whole 400 x 240 one-bit frame (noise, and a frame of the demo game)
// against giflib's EGifPutLine encoding the same frame in the same run,
// both writing to /dev/null; and the recorder's RecordFrame, which keeps a
// frame's GIF indexes, against keeping a copy of its colour image.
// Targets: at most 1.0x the yardstick each.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <wx/image.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "QVGifEncoder.h"
#include "audio/soundlib.h"
#include "demo_game.h"
#include "system/gameload.h"
#include "system/quorvane.h"
#include "display_conversion.h"
#include "gfx/framebuffer.h"
#include "gif_encoder.h"
#include "platform_double.h"
#include "seams_double.h"
#include "temp_dir.h"

namespace {

constexpr int kW = 400, kH = 240, kRowBytes = 52;

// The two pictures, as GIF indexes (0 dark, 1 light) and as the window's
// colour image of them.
struct Picture {
  std::vector<uint8_t> indexes;
  wxImage image;
};

Picture FromIndexes(std::vector<uint8_t> indexes) {
  Picture p;
  p.image = wxImage(kW, kH, false);
  uint8_t* rgb = p.image.GetData();
  for (size_t i = 0; i < indexes.size(); ++i) {
    const uint8_t c[3] = {uint8_t(indexes[i] ? 215 : 50), uint8_t(indexes[i] ? 212 : 47),
                          uint8_t(indexes[i] ? 204 : 41)};
    memcpy(rgb + i * 3, c, 3);
  }
  p.indexes = std::move(indexes);
  return p;
}

const Picture& Noise() {
  static const Picture p = [] {
    std::mt19937 random(42);
    std::vector<uint8_t> v(size_t(kW) * kH);
    for (auto& x : v) x = uint8_t(random() & 1);
    return FromIndexes(std::move(v));
  }();
  return p;
}

// The demo game's screen after 90 frames of play.
const Picture* Demo() {
  static const Picture* p = []() -> const Picture* {
    static qvtest::TempDir disk;
    if (!loadDemoGame(disk)) return nullptr;
    std::vector<uint8_t> screen(size_t(kRowBytes) * kH, 0xFF);
    for (int i = 0; i < 90; ++i) {
      qvtest::advanceMillis(33);
      if (qv_update() == 0) return nullptr;
      LCDFrameBuffer* drawn = LCD_currentFrameBuffer();
      for (int y = 0; y < kH; ++y)
        if (LCD_rowUpdated(drawn, y)) LCD_renderRow(drawn, y, screen.data() + y * kRowBytes);
      LCD_swapFrameBuffers();
    }
    qv_loadQVX(nullptr, nullptr);
    std::vector<uint8_t> v(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) v[size_t(y) * kW + x] = (screen[size_t(y) * kRowBytes + x / 8] >> (7 - x % 8)) & 1;
    return new Picture(FromIndexes(std::move(v)));
  }();
  return p;
}

const Picture* PictureFor(const benchmark::State& state) { return state.range(0) == 0 ? &Noise() : Demo(); }

void Label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "noise" : "demo"); }

const uint8_t kPalette[6] = {50, 47, 41, 215, 212, 204};

// Every frame differs from the one before in every pixel (the picture and
// its inverse by turns), so each is encoded whole.
void BM_GeAddFrame(benchmark::State& state) {
  const Picture* p = PictureFor(state);
  if (p == nullptr) return state.SkipWithError("the demo game did not run");
  std::vector<uint8_t> inverse(p->indexes);
  for (auto& v : inverse) v ^= 1;
  ge_GIF* gif = ge_new_gif("/dev/null", kW, kH, kPalette, 1, -1, 0);
  if (gif == nullptr) return state.SkipWithError("cannot open /dev/null");
  bool flip = false;
  for (auto _ : state) {
    memcpy(gif->frame, (flip ? inverse : p->indexes).data(), inverse.size());
    flip = !flip;
    if (ge_add_frame(gif, 4) != 0) state.SkipWithError("write failed");
  }
  ge_close_gif(gif);
  Label(state);
}
BENCHMARK(BM_GeAddFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GiflibPutLine(benchmark::State& state) {
  const Picture* p = PictureFor(state);
  if (p == nullptr) return state.SkipWithError("the demo game did not run");
  std::vector<GifPixelType> line(p->indexes.begin(), p->indexes.end());
  int error = 0;
  GifFileType* gif = EGifOpenFileName("/dev/null", false, &error);
  if (gif == nullptr) return state.SkipWithError("cannot open /dev/null");
  GifColorType colours[2] = {{50, 47, 41}, {215, 212, 204}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, kW, kH, 8, 0, map);
  for (auto _ : state) {
    if (EGifPutImageDesc(gif, 0, 0, kW, kH, false, nullptr) != GIF_OK ||
        EGifPutLine(gif, line.data(), int(line.size())) != GIF_OK)
      state.SkipWithError("giflib failed");
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  Label(state);
}
BENCHMARK(BM_GiflibPutLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A recording of 1,000 frames, then emptied, over and over.
void BM_RecordFrame(benchmark::State& state) {
  const Picture* p = PictureFor(state);
  if (p == nullptr) return state.SkipWithError("the demo game did not run");
  QVGifEncoder recorder;
  for (auto _ : state) {
    recorder.RecordFrame(p->image, 4);
    if (recorder.FrameCount() == 1000) recorder.Reset();
  }
  Label(state);
}
BENCHMARK(BM_RecordFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

struct ColourFrame {
  wxImage image;
  uint16_t delay;
};

void BM_CopyColourImage(benchmark::State& state) {
  const Picture* p = PictureFor(state);
  if (p == nullptr) return state.SkipWithError("the demo game did not run");
  std::vector<ColourFrame> frames;
  for (auto _ : state) {
    frames.push_back({p->image.Copy(), 4});
    if (frames.size() == 1000) {
      frames.clear();
      frames.shrink_to_fit();
    }
  }
  Label(state);
}
BENCHMARK(BM_CopyColourImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
