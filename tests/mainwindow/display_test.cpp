// The conversion of the one-bit buffers into the window's images, the
// overlay blend, and the frame-step arithmetic (intervals, auto-crank,
// wheel, pacer wait).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MainFrame.h"
#include "RenderThread.h"
#include "display_conversion.h"

namespace {

constexpr uint32_t kWhite = 0xffffffffu;  // opaque white
constexpr uint32_t kBlack = 0xff000000u;  // opaque black

struct Buffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(52 * 240, 0);
  void Set(int x, int y) { bytes[y * 52 + x / 8] |= uint8_t(0x80 >> (x % 8)); }
  const uint8_t* data() const { return bytes.data(); }
};

std::string RgbAt(const wxImage& image, int x, int y) {
  char text[32];
  snprintf(text, sizeof text, "(%d,%d,%d)", image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
  return text;
}

TEST(DisplayConversion, TopLeftPixelLandsWhereEachRotationPutsIt) {
  Buffer b;
  b.Set(0, 0);
  struct Case {
    int rotation;
    wxSize size;
    wxPoint corner;
  } cases[] = {
      {0, {400, 240}, {0, 0}},
      {1, {240, 400}, {239, 0}},   // a quarter turn clockwise: top right
      {2, {400, 240}, {399, 239}},
      {3, {240, 400}, {0, 399}},   // counter-clockwise: bottom left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    wxImage image(c.size, true);
    MainFrame::UpdateImageFromBuffer(image, b.data(), c.rotation, kWhite, kBlack, 0, wxPoint(0, 0), 52);
    EXPECT_EQ(RgbAt(image, c.corner.x, c.corner.y), "(255,255,255)");
    int white = 0;
    for (int y = 0; y < c.size.y; ++y)
      for (int x = 0; x < c.size.x; ++x) white += image.GetRed(x, y) == 255;
    EXPECT_EQ(white, 1);
  }
}

TEST(DisplayConversion, DeviceRightEdgeAndBottomRowLandUnderEachRotation) {
  Buffer b;
  b.Set(399, 10);  // near the top right of the device screen
  wxImage r1(240, 400, true);
  MainFrame::UpdateImageFromBuffer(r1, b.data(), 1, kWhite, kBlack, 0, wxPoint(0, 0), 52);
  // Clockwise: device (x, y) goes to image (239 - y, x).
  EXPECT_EQ(RgbAt(r1, 229, 399), "(255,255,255)");
  wxImage r3(240, 400, true);
  MainFrame::UpdateImageFromBuffer(r3, b.data(), 3, kWhite, kBlack, 0, wxPoint(0, 0), 52);
  // Counter-clockwise: device (x, y) goes to image (y, 399 - x).
  EXPECT_EQ(RgbAt(r3, 10, 0), "(255,255,255)");
}

TEST(DisplayConversion, OverlayFollowsTheGamesOffsetAndScale) {
  Buffer b;
  for (int y = 0; y < 240; ++y) b.Set(0, y);  // the overlay's first column
  b.Set(5, 3);
  wxImage overlay(400, 240, true);
  overlay.InitAlpha();

  // Offset (10, 0), scale 1: the column moves to x 10; left of it is clear.
  MainFrame::UpdateImageFromBuffer(overlay, b.data(), 0, 0x80ff0000u, 0, 0, wxPoint(10, 0), 52);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(overlay.GetAlpha(x, 100), 0) << x;
  EXPECT_EQ(overlay.GetAlpha(10, 100), 0x80);
  EXPECT_EQ(overlay.GetBlue(10, 100), 0xff);
  EXPECT_EQ(overlay.GetAlpha(11, 100), 0);

  // Scale shift 1: device column 5 covers image columns 10 and 11, rows 6, 7.
  MainFrame::UpdateImageFromBuffer(overlay, b.data(), 0, 0xff00ff00u, 0, 1, wxPoint(0, 0), 52);
  for (int x : {10, 11})
    for (int y : {6, 7}) EXPECT_EQ(overlay.GetAlpha(x, y), 0xff) << x << "," << y;
  EXPECT_EQ(overlay.GetAlpha(12, 6), 0);
  EXPECT_EQ(overlay.GetAlpha(10, 8), 0);
  EXPECT_EQ(overlay.GetAlpha(1, 200), 0xff);  // column 0 doubled
}

TEST(DisplayConversion, NullBufferOrWrongSizeLeavesTheImage) {
  wxImage image(400, 240, true);
  image.SetRGB(3, 3, 1, 2, 3);
  MainFrame::UpdateImageFromBuffer(image, nullptr, 0, kWhite, kBlack, 0, wxPoint(0, 0), 52);
  EXPECT_EQ(RgbAt(image, 3, 3), "(1,2,3)");
  Buffer b;
  wxImage odd(300, 240, true);
  odd.SetRGB(0, 0, 9, 9, 9);
  MainFrame::UpdateImageFromBuffer(odd, b.data(), 0, kWhite, kBlack, 0, wxPoint(0, 0), 52);
  EXPECT_EQ(RgbAt(odd, 0, 0), "(9,9,9)");
}

TEST(AlphaBlendTest, IntegerArithmeticOfEachChannel) {
  struct Case {
    uint8_t dst, src, alpha, expected;
  } cases[] = {
      {0, 255, 255, 254},    // full alpha gives 254/255 of the source
      {215, 0, 0, 214},      // zero alpha loses a step
      {200, 100, 128, 149},  // 200*127/256 = 99, 100*128/256 = 50
      {255, 255, 0x88, 253},  // 118 + 135
  };
  for (const Case& c : cases) {
    wxImage dst(16, 2, true), src(16, 2, true);
    src.InitAlpha();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 16; ++x) {
        dst.SetRGB(x, y, c.dst, c.dst, c.dst);
        src.SetRGB(x, y, c.src, c.src, c.src);
        src.SetAlpha(x, y, c.alpha);
      }
    AlphaBlend(dst, src);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(dst.GetRed(x, y), c.expected) << int(c.dst) << " " << int(c.src);
  }
}

// The window skips an empty overlay's blend by converting the screen in the
// colours the blend would leave: the pixels must be the same either way.
TEST(AlphaBlendTest, AnEmptyOverlayGivesWhatItsBlendGives) {
  Buffer screen, overlay;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 400; ++x)
      if ((x * 7 + y * 3) % 5 == 0) screen.Set(x, y);
  ASSERT_TRUE(qvhost::oneBitBufferIsClear(overlay.data(), 52));
  const uint32_t white = qvhost::packColour(215, 212, 204, 255), black = qvhost::packColour(50, 47, 41, 255);
  for (int rotation = 0; rotation < 4; ++rotation) {
    SCOPED_TRACE(rotation);
    const wxSize size = rotation & 1 ? wxSize(240, 400) : wxSize(400, 240);
    wxImage blended(size, true), debug(size, true), direct(size, true);
    debug.InitAlpha();
    MainFrame::UpdateImageFromBuffer(blended, screen.data(), rotation, white, black, 0, wxPoint(0, 0), 52);
    MainFrame::UpdateImageFromBuffer(debug, overlay.data(), rotation, 0x7f0000ffu, 0, 1, wxPoint(3, 5), 52);
    AlphaBlend(blended, debug);
    MainFrame::UpdateImageFromBuffer(direct, screen.data(), rotation, qvhost::colourUnderClearOverlay(white),
                                     qvhost::colourUnderClearOverlay(black), 0, wxPoint(0, 0), 52);
    EXPECT_EQ(memcmp(blended.GetData(), direct.GetData(), size_t(size.x) * size.y * 3), 0);
  }
  // One set pixel anywhere on the device screen makes the overlay count;
  // bytes past the screen's 50 a row do not.
  overlay.bytes[239 * 52 + 49] = 1;
  EXPECT_FALSE(qvhost::oneBitBufferIsClear(overlay.data(), 52));
  overlay.bytes[239 * 52 + 49] = 0;
  overlay.bytes[52 + 51] = 0xff;
  EXPECT_TRUE(qvhost::oneBitBufferIsClear(overlay.data(), 52));
  EXPECT_FALSE(qvhost::oneBitBufferIsClear(nullptr, 52));
}

TEST(FrameStepArithmetic, NextIntervalFromRateOrRedrawnRows) {
  EXPECT_NEAR(MainFrame::NextFrameInterval(30, 240), 33.333f, 0.001f);
  EXPECT_FLOAT_EQ(MainFrame::NextFrameInterval(0, 240), 20.0f);
  EXPECT_FLOAT_EQ(MainFrame::NextFrameInterval(0, 120), 10.0f);
  EXPECT_FLOAT_EQ(MainFrame::NextFrameInterval(0, 0), 0.0f);
}

TEST(FrameStepArithmetic, AutoCrankSteps) {
  EXPECT_DOUBLE_EQ(MainFrame::AutoCrankAngle(2, -3), 358.625);
  EXPECT_DOUBLE_EQ(MainFrame::AutoCrankAngle(0, 1), 1.5);
  EXPECT_NEAR(MainFrame::AutoCrankAngle(350, 10), 350 + 57.665 - 360, 0.001);
}

TEST(FrameStepArithmetic, WheelNotches) {
  EXPECT_DOUBLE_EQ(MainFrame::WheelCrankAngle(358, 120, 3, false, false), 2);
  EXPECT_DOUBLE_EQ(MainFrame::WheelCrankAngle(358, 120, 3, true, false), 6);
  EXPECT_DOUBLE_EQ(MainFrame::WheelCrankAngle(1, -120, 3, false, false), 357);
  EXPECT_DOUBLE_EQ(MainFrame::WheelCrankAngle(0, 120, -1, false, true), 9);  // page scroll, halved
}

TEST(FrameStepArithmetic, PacerWaitsOnlyForWhatIsLeft) {
  EXPECT_EQ(QWX::RenderThread::CoarseWaitMillis(33.333f, 2000), 30);
  EXPECT_LE(QWX::RenderThread::CoarseWaitMillis(33.333f, 40000), 0) << "a slow frame is followed at once";
  EXPECT_EQ(QWX::RenderThread::CoarseWaitMillis(0.0f, 0), 0);
  // The request comes at the first whole millisecond within half a
  // millisecond of the interval, as a poll of the elapsed milliseconds
  // would see it.
  EXPECT_EQ(QWX::RenderThread::FineWaitMicros(33.333f, 29500), 3500);
  EXPECT_EQ(QWX::RenderThread::FineWaitMicros(33.6f, 30000), 4000);
  EXPECT_EQ(QWX::RenderThread::FineWaitMicros(20.0f, 19999), 1);
  EXPECT_LE(QWX::RenderThread::FineWaitMicros(33.333f, 40000), 0);
  EXPECT_LE(QWX::RenderThread::FineWaitMicros(0.0f, 0), 0);
}

}  // namespace
