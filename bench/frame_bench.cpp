// The simulator's per-frame step on the demo game: one runtime frame (the
// game's Lua update drawing its screen), the copy of the screen into the
// host's one-bit display buffer, and the conversion into the window's colour
// image with the (empty) debug overlay blended over it, as the window does
// with its default settings. Target: well under a millisecond a frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/soundlib.h"
#include "demo_game.h"
#include "system/buttons.h"
#include "system/gameload.h"
#include "system/quorvane.h"
#include "display_conversion.h"
#include "gfx/framebuffer.h"
#include "platform_double.h"
#include "seams_double.h"

namespace {

constexpr int kRowBytes = 52;

struct Host {
  std::vector<uint8_t> screen = std::vector<uint8_t>(kRowBytes * 240, 0);
  std::vector<uint8_t> debug = std::vector<uint8_t>(kRowBytes * 240, 0);
  std::vector<uint8_t> lcdRgb = std::vector<uint8_t>(400 * 240 * 3);
  std::vector<uint8_t> screenRgb = std::vector<uint8_t>(400 * 240 * 3);
  std::vector<uint8_t> debugRgb = std::vector<uint8_t>(400 * 240 * 3);
  std::vector<uint8_t> debugAlpha = std::vector<uint8_t>(400 * 240);
};

void BM_DemoFrameStep(benchmark::State& state) {
  qvtest::TempDir disk;
  if (!loadDemoGame(disk)) {
    state.SkipWithError("the demo game does not load");
    return;
  }
  // The main code runs in the first frame; from the second the game draws
  // its whole screen, text included (a missing font is a null check).
  qvtest::clearNullChecks();
  for (int i = 0; i < 2; ++i)
    if (qv_update() == 0) {
      state.SkipWithError("the demo's first frames failed");
      return;
    }
  if (!qvtest::nullChecks().empty()) {
    state.SkipWithError("the demo drew without its fonts");
    return;
  }

  Host host;
  const qvhost::PixelTarget lcd{host.lcdRgb.data(), nullptr, 400, 240};
  const qvhost::PixelTarget screen{host.screenRgb.data(), nullptr, 400, 240};
  const qvhost::PixelTarget debug{host.debugRgb.data(), host.debugAlpha.data(), 400, 240};
  const uint32_t white = qvhost::packColour(215, 212, 204, 255), black = qvhost::packColour(50, 47, 41, 255);
  int frame = 0;

  for (auto _ : state) {
    qvtest::advanceMillis(33);
    // The d-pad held now and then, so the game's input paths run too.
    if (frame % 30 == 0) buttonDown(2);
    if (frame % 30 == 15) buttonUp(2);
    latchButtonEvents();
    if (qv_update() == 0) {
      state.SkipWithError(qv_getError() != nullptr ? qv_getError() : "the demo's update failed");
      break;
    }
    // The changed rows into the host's buffer, then the buffers swap, as
    // the simulator's render step does.
    LCDFrameBuffer* drawn = LCD_currentFrameBuffer();
    for (int y = 0; y < 240; ++y)
      if (LCD_rowUpdated(drawn, y)) LCD_renderRow(drawn, y, host.screen.data() + y * kRowBytes);
    LCD_swapFrameBuffers();
    qvhost::convertOneBitBuffer(lcd, host.screen.data(), 0, white, black, 0, 0, 0, kRowBytes);
    memcpy(host.screenRgb.data(), host.lcdRgb.data(), host.lcdRgb.size());
    qvhost::convertOneBitBuffer(debug, host.debug.data(), 0, 0x800000ffu, 0, 0, 0, 0, kRowBytes);
    qvhost::alphaBlendPixels(screen, debug);
    benchmark::DoNotOptimize(host.screenRgb.data());
    ++frame;
  }
  // The last screen, as a check that the game drew: bytes with dark pixels.
  int dark = 0;
  for (int y = 0; y < 240; ++y)
    for (int b = 0; b < 50; ++b) dark += host.screen[size_t(y * kRowBytes + b)] != 0xff ? 1 : 0;
  state.counters["dark_bytes"] = dark;
  if (dark == 0) state.SkipWithError("the demo's screen stayed blank");
  qv_loadQVX(nullptr, nullptr);
}
BENCHMARK(BM_DemoFrameStep)->Unit(benchmark::kMicrosecond);

// The conversion alone: screen, one overlay and the blend.
void BM_DisplayConversion(benchmark::State& state) {
  Host host;
  for (size_t i = 0; i < host.screen.size(); ++i) host.screen[i] = uint8_t(i * 37);
  const int rotation = int(state.range(0));
  const qvhost::PixelTarget turned{host.lcdRgb.data(), nullptr, rotation & 1 ? 240 : 400, rotation & 1 ? 400 : 240};
  const qvhost::PixelTarget turnedDebug{host.debugRgb.data(), host.debugAlpha.data(), turned.width, turned.height};
  for (auto _ : state) {
    qvhost::convertOneBitBuffer(turned, host.screen.data(), rotation, 0xffffffffu, 0xff000000u, 0, 0, 0, kRowBytes);
    qvhost::convertOneBitBuffer(turnedDebug, host.debug.data(), rotation, 0x800000ffu, 0, 0, 0, 0, kRowBytes);
    qvhost::alphaBlendPixels(turned, turnedDebug);
    benchmark::DoNotOptimize(host.lcdRgb.data());
  }
}
BENCHMARK(BM_DisplayConversion)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
