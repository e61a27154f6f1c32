#include "toolkit_fixture.h"

#include "DeviceColors.h"
#include "OSXAdditions.h"
#include "QVImageWindow.h"
#include "QVLCDBox.h"
#include "ScreenFit.h"

#include <wx/dcscreen.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <array>
#include <cstdint>

using namespace QWX;

namespace {

constexpr int kWidth = 400, kHeight = 240, kRowBytes = 52;

// A one-bit device frame: bit 7 - (x mod 8) of byte y * 52 + x / 8, set = black.
struct OneBitFrame {
  std::array<uint8_t, kRowBytes * kHeight> bytes{};
  void Set(int x, int y) { bytes[y * kRowBytes + x / 8] |= uint8_t(0x80 >> (x % 8)); }
  bool Get(int x, int y) const { return bytes[y * kRowBytes + x / 8] & (0x80 >> (x % 8)); }
};

// A frame with something at every corner and a pattern that tells
// neighbouring pixels apart, so that an off-by-one anywhere shows.
OneBitFrame TestPattern() {
  OneBitFrame f;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (((x * 7 + y * 3) % 11) < 4 || x == 0 || y == kHeight - 1) f.Set(x, y);
  f.bytes[0] &= 0x7f;  // the top-left pixel white
  return f;
}

// The frame in device colours, with the rotation: 0 none, 1 a quarter turn
// clockwise, 2 half, 3 a quarter turn counter-clockwise.
wxImage ToImage(const OneBitFrame& f, const wxColour& white, const wxColour& black, int rotation) {
  const bool tall = rotation == 1 || rotation == 3;
  wxImage image(tall ? kHeight : kWidth, tall ? kWidth : kHeight);
  const int W = image.GetWidth(), H = image.GetHeight();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const wxColour& c = f.Get(x, y) ? black : white;
      int px, py;
      switch (rotation) {
        case 1: px = W - 1 - y; py = x; break;
        case 2: px = W - 1 - x; py = H - 1 - y; break;
        case 3: px = y; py = H - 1 - x; break;
        default: px = x; py = y; break;
      }
      image.SetRGB(px, py, c.Red(), c.Green(), c.Blue());
    }
  return image;
}

// Device pixel (x, y) as the rotation places it in the frame image.
wxPoint Rotated(int x, int y, int rotation) {
  switch (rotation) {
    case 1: return wxPoint(kHeight - 1 - y, x);
    case 2: return wxPoint(kWidth - 1 - x, kHeight - 1 - y);
    case 3: return wxPoint(y, kWidth - 1 - x);
    default: return wxPoint(x, y);
  }
}

// Every window pixel of every zoomed device pixel shows that device pixel in
// its display colour; the screen's top-left corner is at `origin`.
void ExpectScreenShows(const wxImage& shown, const wxPoint& origin, const OneBitFrame& f,
                       const wxColour& white, const wxColour& black, int rotation, int zoom) {
  const unsigned char* data = shown.GetData();
  const int stride = shown.GetWidth() * 3;
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const wxColour& want = f.Get(x, y) ? black : white;
      const wxPoint r = Rotated(x, y, rotation);
      for (int dy = 0; dy < zoom; ++dy)
        for (int dx = 0; dx < zoom; ++dx) {
          const int px = origin.x + r.x * zoom + dx, py = origin.y + r.y * zoom + dy;
          const unsigned char* p = data + py * stride + px * 3;
          if (p[0] == want.Red() && p[1] == want.Green() && p[2] == want.Blue()) continue;
          if (++wrong <= 5)
            ADD_FAILURE() << "device (" << x << "," << y << ") at window (" << px << "," << py
                          << ") is " << Rgb(shown, px, py) << ", want " << Rgb(want);
        }
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace

class LCDBoxTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    box = new QVLCDBox(parent);
    sizer->Add(box, 0, wxALL, 5);
    parent->SetSizer(sizer);
  }
  // Sizes the screen view as the skin does for a zoom, without the margin.
  void SizeScreen(const wxSize& size) {
    box->_imageWindow->SetMinSize(size);
    box->SetMinSize(size + wxSize(18, 18));
    LayOut();
    box->Layout();
  }
  QVLCDBox* box = nullptr;
};

TEST_F(LCDBoxTest, BuildsItsScreenViewAndHiddenOverlay) {
  ASSERT_NE(box->_imageWindow, nullptr);
  EXPECT_EQ(box->_imageWindow->GetParent(), box);
  EXPECT_EQ(box->_type, QVBoxTypeLCD);
  EXPECT_EQ(box->_imageWindow->_type, QVBoxTypeLCD);
  ASSERT_NE(box->_imageItem, nullptr);
  EXPECT_EQ(box->_imageItem->GetWindow(), box->_imageWindow);
  EXPECT_EQ(box->_imageItem->GetBorder(), 9);
  ASSERT_NE(box->_errorOverlay, nullptr);
  EXPECT_FALSE(box->_errorOverlay->IsShown());
  EXPECT_TRUE(box->_errorTitle.empty());
  EXPECT_TRUE(box->_errorMessage.empty());
  EXPECT_TRUE(box->_drawBezel);
  EXPECT_FALSE(box->_frameColor.IsOk());
  EXPECT_FALSE(box->_imageWindow->_frameImage.IsOk());
}

TEST_F(LCDBoxTest, ResetFrameImageShowsBlack) {
  SizeScreen(wxSize(400, 240));
  box->_imageWindow->resetFrameImage(wxSize(400, 240));
  const wxImage& fi = box->_imageWindow->_frameImage;
  ASSERT_TRUE(fi.IsOk());
  EXPECT_EQ(fi.GetSize(), wxSize(400, 240));
  wxImage shown = RenderToImage(wxSize(400, 240), [&](wxDC& dc) {
    EXPECT_TRUE(OSXRenderLayer(box->_imageWindow, dc));
  });
  for (wxPoint p : {wxPoint(0, 0), wxPoint(399, 239), wxPoint(200, 120)})
    EXPECT_EQ(Rgb(shown, p.x, p.y), "(0,0,0)");
}

// Each zoom and rotation: every screen pixel of the window shows the
// device pixel under it in the display colour of the current look.
TEST_F(LCDBoxTest, ScreenPixelsAtEveryZoomAndRotation) {
  const OneBitFrame f = TestPattern();
  struct Look { wxColour white, black; };
  const Look looks[] = {{Color_DisplayWhite, Color_DisplayBlack}, {*wxWHITE, *wxBLACK}};
  for (int rotation = 0; rotation < 4; ++rotation)
    for (int zoom = 1; zoom <= 3; ++zoom)
      for (const Look& look : looks) {
        SCOPED_TRACE(testing::Message() << "rotation " << rotation << " zoom " << zoom);
        const wxImage frameImage = ToImage(f, look.white, look.black, rotation);
        const wxSize view = frameImage.GetSize() * zoom;
        SizeScreen(view);
        box->_imageWindow->SetBackgroundColour(*wxRED);
        box->_imageWindow->resetFrameImage(frameImage.GetSize());
        box->_imageWindow->_frameImage = frameImage;
        OSXSetLayerImage(box->_imageWindow, frameImage);
        ASSERT_EQ(box->_imageWindow->GetClientSize(), view);

        const wxImage shown = RenderToImage(view, [&](wxDC& dc) {
          EXPECT_TRUE(OSXRenderLayer(box->_imageWindow, dc));
        });
        ExpectScreenShows(shown, wxPoint(0, 0), f, look.white, look.black, rotation, zoom);
      }
}

TEST_F(LCDBoxTest, NewFrameReplacesTheLayerPicture) {
  SizeScreen(wxSize(800, 480));
  box->_imageWindow->resetFrameImage(wxSize(400, 240));
  OneBitFrame f;
  f.Set(0, 0);
  OSXSetLayerImage(box->_imageWindow, ToImage(f, *wxWHITE, *wxBLACK, 0));
  OneBitFrame g;
  g.Set(399, 239);
  OSXSetLayerImage(box->_imageWindow, ToImage(g, *wxWHITE, *wxBLACK, 0));
  const wxImage shown = RenderToImage(wxSize(800, 480), [&](wxDC& dc) {
    OSXRenderLayer(box->_imageWindow, dc);
  });
  EXPECT_EQ(Rgb(shown, 0, 0), "(255,255,255)");
  EXPECT_EQ(Rgb(shown, 799, 479), "(0,0,0)");
  EXPECT_EQ(Rgb(shown, 798, 478), "(0,0,0)");
  EXPECT_EQ(Rgb(shown, 797, 479), "(255,255,255)");
}

TEST(ScreenFitTest, ScaleOffsetAndOrigin) {
  struct Case { wxSize image, client; double scale; wxSize drawn; wxPoint offset; };
  const Case cases[] = {
      {{400, 240}, {818, 498}, 2.0, {800, 480}, {9, 9}},    // 2.045 rounds to 2.0
      {{400, 240}, {400, 300}, 1.0, {400, 240}, {0, 30}},
      {{400, 240}, {1200, 720}, 3.0, {1200, 720}, {0, 0}},
      {{240, 400}, {480, 800}, 2.0, {480, 800}, {0, 0}},
      {{400, 240}, {600, 360}, 1.5, {600, 360}, {0, 0}},
      {{400, 240}, {1000, 1000}, 2.5, {1000, 600}, {0, 200}},
      {{400, 240}, {790, 470}, 1.9, {760, 456}, {15, 7}},   // 1.958 would round past the box
      {{400, 240}, {1199, 900}, 2.9, {1160, 696}, {19, 102}},  // just short of 3
  };
  for (const Case& c : cases) {
    const ScreenFit fit = ComputeScreenFit(c.image, c.client);
    EXPECT_DOUBLE_EQ(fit.scale, c.scale);
    EXPECT_EQ(fit.drawn, c.drawn);
    EXPECT_EQ(fit.offset, c.offset);
  }
  // The picture lands at the offset divided by the scale, truncated.
  EXPECT_EQ(ComputeScreenFit({400, 240}, {818, 498}).drawOrigin, wxPoint(4, 4));
  EXPECT_EQ(ComputeScreenFit({400, 240}, {0, 498}).scale, 0.0);
  EXPECT_EQ(ComputeScreenFit({0, 0}, {818, 498}).scale, 0.0);
  EXPECT_EQ(ComputeScreenFit({400, 240}, {10, 10}).scale, 0.0);  // 0.025 rounds to nothing
}

TEST_F(LCDBoxTest, PaintHandlerClearsOnlyWithBothOffsets) {
  auto* view = box->_imageWindow;
  view->SetBackgroundColour(wxColour(1, 2, 3));
  OneBitFrame f;
  view->_frameImage = ToImage(f, *wxWHITE, *wxBLACK, 0);

  // 818 x 498: scale 2, both offsets 9: cleared, picture 800 x 480 at 8
  // (9 / 2 truncated, times 2).
  wxImage shown = RenderToImage(wxSize(818, 498), [&](wxDC& dc) { view->DrawFrame(dc, wxSize(818, 498)); });
  EXPECT_EQ(Rgb(shown, 2, 2), "(1,2,3)");
  EXPECT_EQ(Rgb(shown, 8, 8), "(255,255,255)");
  EXPECT_EQ(Rgb(shown, 807, 487), "(255,255,255)");
  EXPECT_EQ(Rgb(shown, 808, 488), "(1,2,3)");

  // 400 x 300: offset (0, 30) only, so no clear: the band keeps what was there.
  shown = RenderToImage(wxSize(400, 300), [&](wxDC& dc) { view->DrawFrame(dc, wxSize(400, 300)); });
  EXPECT_EQ(Rgb(shown, 5, 5), "(255,0,255)");
  EXPECT_EQ(Rgb(shown, 5, 30), "(255,255,255)");
  EXPECT_EQ(Rgb(shown, 399, 269), "(255,255,255)");
  EXPECT_EQ(Rgb(shown, 5, 270), "(255,0,255)");

  // No frame image: only cleared.
  view->_frameImage = wxImage();
  shown = RenderToImage(wxSize(50, 50), [&](wxDC& dc) { view->DrawFrame(dc, wxSize(50, 50)); });
  EXPECT_EQ(Rgb(shown, 25, 25), "(1,2,3)");
}

TEST_F(LCDBoxTest, FrameIsRoundedExceptInFullScreen) {
  box->SetMinSize(wxSize(418, 258));
  LayOut();
  const wxSize size = box->GetClientSize();
  ASSERT_EQ(size, wxSize(418, 258));
  box->SetBackgroundColour(Color_Device);
  box->_frameColor = wxColour(40, 37, 31);

  wxImage shown = RenderToImage(size, [&](wxDC& dc) { box->DrawFrame(dc); });
  EXPECT_EQ(Rgb(shown, 0, 0), Rgb(Color_Device));        // outside the rounded corner
  EXPECT_EQ(Rgb(shown, 417, 257), Rgb(Color_Device));
  EXPECT_EQ(Rgb(shown, 9, 9), "(40,37,31)");
  EXPECT_EQ(Rgb(shown, 200, 0), "(40,37,31)");
  EXPECT_EQ(Rgb(shown, 0, 129), "(40,37,31)");

  box->_drawBezel = false;
  box->_frameColor = *wxBLACK;
  shown = RenderToImage(size, [&](wxDC& dc) { box->DrawFrame(dc); });
  EXPECT_EQ(Rgb(shown, 0, 0), "(0,0,0)");
  EXPECT_EQ(Rgb(shown, 417, 257), "(0,0,0)");

  // No frame colour yet: only the body colour.
  box->_frameColor = wxColour();
  shown = RenderToImage(size, [&](wxDC& dc) { box->DrawFrame(dc); });
  EXPECT_EQ(Rgb(shown, 200, 129), Rgb(Color_Device));
}

TEST_F(LCDBoxTest, ScreenOnlyRepaintLeavesTheFrame) {
  SizeScreen(wxSize(800, 480));
  const wxRect screen = box->_imageItem->GetRect();
  EXPECT_EQ(screen, wxRect(9, 9, 800, 480));
  EXPECT_TRUE(box->IsScreenOnlyRepaint(screen));
  EXPECT_FALSE(box->IsScreenOnlyRepaint(wxRect(0, 0, 818, 498)));
  EXPECT_FALSE(box->IsScreenOnlyRepaint(wxRect(9, 9, 800, 479)));

  // Through the toolkit: the whole cycle paints without complaint.
  box->_frameColor = *wxBLUE;
  ShowFrame();
  box->RefreshRect(screen, false);
  box->_imageWindow->resetFrameImage(wxSize(400, 240));
  box->Update();
  box->_imageWindow->Update();
  wxTheApp->Yield(true);
  EXPECT_TRUE(box->_imageWindow->_frameImage.IsOk());
}

TEST_F(LCDBoxTest, ErrorCardBands) {
  box->_errorOverlay->SetSize(wxSize(140, 100));
  box->_errorTitle = "Title";
  box->_errorMessage = "Message";
  const wxImage shown = RenderToImage(wxSize(140, 100), [&](wxDC& dc) { box->DrawErrorCard(dc); });
  EXPECT_EQ(Rgb(shown, 5, 5), "(252,0,56)");      // first rainbow column
  EXPECT_EQ(Rgb(shown, 135, 5), "(252,108,8)");   // seventh
  EXPECT_EQ(Rgb(shown, 5, 95), "(0,0,0)");        // first greybow column
  EXPECT_EQ(Rgb(shown, 135, 95), "(236,236,236)");
  EXPECT_EQ(Rgb(shown, 2, 50), "(255,255,255)");
}

// The whole path on a real (virtual) screen: paint events, the layer's
// paint handler and the frame, read back from the X server.
TEST_F(LCDBoxTest, OnScreenAtTwiceTheSize) {
  SizeScreen(wxSize(800, 480));
  const wxColour frameColor(40, 37, 31);
  box->SetBackgroundColour(Color_Device);
  box->_frameColor = frameColor;
  box->_imageWindow->SetBackgroundColour(frameColor);
  ShowFrame();
  box->_imageWindow->resetFrameImage(wxSize(400, 240));
  const OneBitFrame f = TestPattern();
  box->_imageWindow->_frameImage = ToImage(f, Color_DisplayWhite, Color_DisplayBlack, 0);
  OSXSetLayerImage(box->_imageWindow, box->_imageWindow->_frameImage);
  frame->Refresh();
  frame->Update();
  for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
  wxMilliSleep(100);
  wxTheApp->Yield(true);

  const wxRect boxRect(box->GetScreenPosition(), box->GetSize());
  ASSERT_EQ(boxRect.GetSize(), wxSize(818, 498));
  wxBitmap grab(boxRect.width, boxRect.height, 24);
  {
    wxScreenDC screen;
    wxMemoryDC dc(grab);
    dc.Blit(0, 0, boxRect.width, boxRect.height, &screen, boxRect.x, boxRect.y);
  }
  const wxImage shown = grab.ConvertToImage();
  ExpectScreenShows(shown, wxPoint(9, 9), f, Color_DisplayWhite, Color_DisplayBlack, 0, 2);
  // The frame: its colour in the margin, the body colour in the corners.
  EXPECT_EQ(Rgb(shown, 4, 249), Rgb(frameColor));
  EXPECT_EQ(Rgb(shown, 409, 493), Rgb(frameColor));
  EXPECT_EQ(Rgb(shown, 0, 0), Rgb(Color_Device));
}

// The skin gives the screen view the frame's size too (818 x 498 at 2x):
// the layer keeps square pixels and centres the picture exactly, with the
// rest in the view's background colour.
TEST_F(LCDBoxTest, LayerCentresTheScreenInALargerView) {
  SizeScreen(wxSize(818, 498));
  const wxColour frameColor(40, 37, 31);
  box->_imageWindow->SetBackgroundColour(frameColor);
  box->_imageWindow->resetFrameImage(wxSize(400, 240));
  const OneBitFrame f = TestPattern();
  OSXSetLayerImage(box->_imageWindow, ToImage(f, *wxWHITE, *wxBLACK, 0));
  ASSERT_EQ(box->_imageWindow->GetClientSize(), wxSize(818, 498));
  const wxImage shown = RenderToImage(wxSize(818, 498), [&](wxDC& dc) {
    EXPECT_TRUE(OSXRenderLayer(box->_imageWindow, dc));
  });
  ExpectScreenShows(shown, wxPoint(9, 9), f, *wxWHITE, *wxBLACK, 0, 2);
  for (wxPoint p : {wxPoint(8, 8), wxPoint(809, 489), wxPoint(4, 300), wxPoint(400, 493)})
    EXPECT_EQ(Rgb(shown, p.x, p.y), Rgb(frameColor)) << p.x << "," << p.y;
}
