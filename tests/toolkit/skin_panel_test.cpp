// The drawn device: its layout for both styles, the screen area's size for
// each zoom and in full screen, the volume display, and its pictures at the
// screen's density (run once at scale 1 and once under GDK_SCALE=2).
#include "toolkit_fixture.h"

#include "CrankInput.h"
#include "DeviceButton.h"
#include "DeviceInterfacePanel.h"
#include "DeviceSlider.h"
#include "QVImageWindow.h"
#include "QVLCDBox.h"
#include "TXWxAdditions.h"
#include "skin_art.h"

#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <cstring>

using QWX::DeviceInterfacePanel;

namespace {

class SkinPanelTest : public ToolkitTest {
 protected:
  // Sizes the panel to its best size and lays it out at once, so tests can read the children's
  // rectangles without showing the frame.
  DeviceInterfacePanel* Make(long style, wxSize screen = wxSize(400, 240)) {
    auto* p = new DeviceInterfacePanel(&colors);
    EXPECT_TRUE(p->Create(parent, screen, style, false));
    p->SetPosition(wxPoint(0, 0));
    p->SetSize(p->GetBestSize());
    p->Layout();
    return p;
  }
  // Handed to the panel by address, so a test can change it later and call UpdateTheme on the same
  // panel.
  QWX::DeviceInterfaceColors colors;
};

// Returns an invalid image for an unknown name, which callers notice through IsOk or the size. The
// PNG handler is added only when none is registered yet, because wxImage cannot read a PNG without
// one.
wxImage Decode(const char* name) {
  const QWX::SkinPicture* p = QWX::FindSkinPicture(name);
  if (p == nullptr) return wxImage();
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream in(p->data, p->size);
  wxImage image;
  image.LoadFile(in, wxBITMAP_TYPE_PNG);
  return image;
}

TEST_F(SkinPanelTest, EveryPictureDecodesAtItsSize) {
  ASSERT_EQ(QWX::kDevicePictureCount, 60u);
  for (const QWX::SkinPicture& p : QWX::kSkinPictures) {
    const wxImage image = Decode(p.name);
    // Stops at the first picture that does not decode, as its size would mean nothing.
    ASSERT_TRUE(image.IsOk()) << p.name;
    EXPECT_EQ(image.GetSize(), wxSize(p.width, p.height)) << p.name;
  }
  struct Size {
    const char* name;
    int w, h;
  };
  // Sizes of the 1x pictures. Each name must also have a _2x partner of twice the width and
  // height: lock is 32x20, so lock_2x is 64x40.
  const Size sizes[] = {{"lock", 32, 20},   {"menu_pressed", 31, 31},    {"volume_mute", 16, 16},
                        {"d_up_light", 42, 44}, {"d_left_pressed_light", 44, 42}, {"d_middle", 42, 42},
                        {"b_action", 61, 61},   {"action_pressed", 61, 61}};
  for (const Size& s : sizes) {
    EXPECT_EQ(Decode(s.name).GetSize(), wxSize(s.w, s.h)) << s.name;
    EXPECT_EQ(Decode((std::string(s.name) + "_2x").c_str()).GetSize(), wxSize(2 * s.w, 2 * s.h)) << s.name;
  }
}

// The limit itself still belongs to the 1x pictures: 1.1 gives lock and 1.11 gives lock_2x.
TEST_F(SkinPanelTest, TwoTimesPicturesOnlyAboveOnePointOne) {
  EXPECT_EQ(DeviceInterfacePanel::PictureName(1.0, "lock"), "lock");
  EXPECT_EQ(DeviceInterfacePanel::PictureName(1.1, "lock"), "lock");
  EXPECT_EQ(DeviceInterfacePanel::PictureName(1.11, "lock"), "lock_2x");
  EXPECT_EQ(DeviceInterfacePanel::PictureName(2.0, "lock"), "lock_2x");
}

TEST_F(SkinPanelTest, ScreenAreaSizeForZoomAndFullScreen) {
  struct Case {
    wxSize screen;
    double scale;
    wxSize box;
  };
  // Each box is the screen times the scale plus 18 in both directions. For 400x240 at scale 2 that
  // is 800 + 18 by 480 + 18, or 818x498. The 18 is not scaled, and the image window inside gets
  // the box without it.
  const Case cases[] = {
      {{400, 240}, 1, {418, 258}},  {{400, 240}, 2, {818, 498}}, {{400, 240}, 3, {1218, 738}},
      {{240, 400}, 1, {258, 418}},  {{240, 400}, 2, {498, 818}}, {{240, 400}, 3, {738, 1218}},
  };
  DeviceInterfacePanel* p = Make(1);
  for (const Case& c : cases) {
    // The scale has to be in place before SetDesiredLCDSize, which works out the box from it.
    p->_scale = c.scale;
    p->SetDesiredLCDSize(c.screen);
    EXPECT_EQ(p->_desiredLCDSize, c.screen);
    EXPECT_EQ(p->_lcdBox->GetMinSize(), c.box) << c.screen.x << "x" << c.screen.y << " at " << c.scale;
    EXPECT_EQ(p->_lcdBox->_imageWindow->GetMinSize(), c.box - wxSize(18, 18));
    // Only a lower bound, because the side column needs room next to the box.
    EXPECT_GE(p->GetMinSize().x, c.box.x) << "the panel grows to fit";
  }
  // _scale is still 3 from the last case. In full screen neither that factor nor the 18 for the
  // frame may be applied, so 1200x800 stays 1200x800.
  p->SetFullScreen(true, true);
  for (const wxSize client : {wxSize(1200, 800), wxSize(800, 1200)}) {
    p->SetDesiredLCDSize(client);
    EXPECT_EQ(p->_lcdBox->GetMinSize(), client) << "taken unchanged, with no frame";
  }
  EXPECT_FALSE(p->_lcdBox->_drawBezel);
  EXPECT_EQ(p->_lcdBox->_frameColor, *wxBLACK);
  EXPECT_FALSE(p->_volumeSlider->IsShown());
  EXPECT_FALSE(p->_aButton->IsShown());
  p->SetFullScreen(false, false);
  EXPECT_TRUE(p->_lcdBox->_drawBezel);
  EXPECT_TRUE(p->_aButton->IsShown()) << "the control row returns";
  EXPECT_FALSE(p->_volumeSlider->IsShown()) << "the side column stays hidden";
}

TEST_F(SkinPanelTest, ControlRowGapsForEachStyle) {
  struct Case {
    long style;
    int dpadGap, labelGap;
    bool crank;
  };
  const Case cases[] = {{1, 80, 30, false}, {5, 25, 11, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    DeviceInterfacePanel* p = Make(c.style);
    // Gaps are measured from the right edge of one control to the left edge of the next, so
    // neither the start of the row nor the width of a label in the current font affects them.
    const wxRect right = p->_rightButton->GetRect(), b = p->_bButton->GetRect();
    EXPECT_EQ(b.x - (right.x + right.width), c.dpadGap);
    const wxRect bLabel = p->_bLabel->GetRect(), a = p->_aButton->GetRect();
    EXPECT_EQ(a.x - (bLabel.x + bLabel.width), c.labelGap);
    EXPECT_EQ(a.GetSize(), wxSize(61, 61));
    EXPECT_EQ(p->_upButton->GetSize(), wxSize(42, 44));
    EXPECT_EQ(p->_leftButton->GetSize(), wxSize(44, 42));
    // The 44 is the left button's width and, below, the up button's height: both arrows touch the
    // centre piece without a gap.
    EXPECT_EQ(p->_leftButton->GetPosition().x + 44, p->_dpadCenter->GetPosition().x);
    EXPECT_EQ(p->_upButton->GetPosition().y + 44, p->_dpadCenter->GetPosition().y);
    // Has to stop the test on a mismatch, since the next block uses the crank pointer.
    ASSERT_EQ(p->_crankInput != nullptr, c.crank);
    if (c.crank) {
      const wxRect aLabel = p->_aLabel->GetRect(), crank = p->_crankInput->GetRect();
      EXPECT_EQ(crank.GetSize(), wxSize(85, 85));
      EXPECT_EQ(crank.x - (aLabel.x + aLabel.width), 11) << "follows the A/B group";
    }
    // The side column sits to the right of the screen box.
    EXPECT_GT(p->_menuButton->GetPosition().x, p->_lcdBox->GetRect().GetRight());
    // The centre piece is disabled and has code 0, which lies outside the seven codes of the face
    // buttons.
    EXPECT_FALSE(p->_dpadCenter->IsEnabled());
    EXPECT_EQ(p->_dpadCenter->_buttonCode, 0);
    // Removes this panel before the next style puts another at the same position on the same
    // parent.
    p->Destroy();
  }
}

TEST_F(SkinPanelTest, ButtonCodesAndFaceButtonOrder) {
  DeviceInterfacePanel* p = Make(1);
  std::vector<int> codes;
  p->ApplyToFaceButtons([&](QWX::DeviceButton* b) { codes.push_back(b->_buttonCode); });
  // The comparison covers order as well as content, so it fixes the sequence in which
  // ApplyToFaceButtons visits the buttons. The codes are seven different single bits, 1 to 64.
  EXPECT_EQ(codes, std::vector<int>({64, 16, 32, 4, 1, 2, 8}));
  EXPECT_EQ(p->_lockButton->_buttonCode, 0);
  EXPECT_EQ(p->_lockButton->_style, QWX::DeviceButton::kClick);
}

TEST_F(SkinPanelTest, VolumeShowsOnTheSlider) {
  DeviceInterfacePanel* p = Make(1);
  wxPoint top, bottom;
  p->_volumeSlider->GetGuideEndPoints(top, bottom);
  // The ends of the volume range, 0 and 255, become the slider values 0.0 and 1.0, with the handle
  // at the bottom and the top of the guide.
  p->UpdateVolume(0);
  EXPECT_EQ(p->_volumeSlider->GetValue(), 0.0f);
  // IsSameAs compares the shared data, not the pixels, so the slider must hold this very icon and
  // not one that looks like it.
  EXPECT_TRUE(p->_volumeSlider->_icon.IsSameAs(p->_volumeMuteIcon)) << "the muted speaker";
  EXPECT_EQ(p->_volumeSlider->GetHandlePoint().y, bottom.y);
  p->UpdateVolume(255);
  EXPECT_EQ(p->_volumeSlider->GetValue(), 1.0f);
  EXPECT_TRUE(p->_volumeSlider->_icon.IsSameAs(p->_volumeIcon));
  EXPECT_EQ(p->_volumeSlider->GetHandlePoint().y, top.y);
}

TEST_F(SkinPanelTest, ThemeRecolours) {
  DeviceInterfacePanel* p = Make(1);
  EXPECT_EQ(p->_lcdBox->_frameColor,
            QWX::TXColorByAdjustingLightness(QWX::Color_DisplayBlack, -0.04, 0));
  EXPECT_EQ(p->_upButton->_imageIndex, 0);
  // Changes the colours the panel already points to; UpdateTheme then has to carry them to the
  // children.
  colors.bodyColor = wxColour(0, 0, 0, 0);
  colors.textColor = *wxBLACK;
  colors.useAlternateImages = true;
  p->UpdateTheme();
  EXPECT_EQ(p->_upButton->_imageIndex, 1) << "the light d-pad pictures";
  EXPECT_EQ(p->_aButton->_imageIndex, 0) << "A has no alternate pictures";
  EXPECT_EQ(p->GetBackgroundColour(), parent->GetBackgroundColour())
      << "a transparent body paints the parent's colour";
}

// Each button shows its picture pixel for pixel: the 1x picture at scale 1,
// the 2x picture when the screen's scale is 2 (GDK_SCALE=2).
TEST_F(SkinPanelTest, ButtonsShowTheirPicturesAtTheScreenScale) {
  DeviceInterfacePanel* p = Make(1);
  ShowFrame();
  const double scale = p->GetDPIScaleFactor();
  const char* env = std::getenv("GDK_SCALE");
  // Only the exact value 2 expects a doubled scale. With another value or none the test expects
  // 1.0, so a desktop running at a different scale fails here.
  EXPECT_EQ(scale, env != nullptr && std::strcmp(env, "2") == 0 ? 2.0 : 1.0);
  struct Case {
    QWX::DeviceButton* button;
    const char* picture;
  };
  const Case cases[] = {{p->_aButton, "a_action"}, {p->_menuButton, "menu"}, {p->_upButton, "d_up"},
                        {p->_lockButton, "lock"}};
  // The see-through parts of a picture show this colour, so it is the backdrop for the expected
  // pixels.
  const wxColour body = colors.bodyColor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const wxImage want = Decode(DeviceInterfacePanel::PictureName(scale, c.picture).utf8_string().c_str());
    const wxSize points = c.button->GetClientSize();
    wxBitmap shot;
    // The bitmap gets points times scale pixels: a 32x20 client area at scale 2 becomes 64x40, the
    // size of lock_2x.
    shot.CreateWithDIPSize(points, scale, 24);
    {
      // The inner scope ends the DC before the conversion below, because the bitmap should no
      // longer be selected into a DC when its pixels are read.
      wxMemoryDC dc(shot);
      c.button->DrawButton(dc);
    }
    const wxImage got = shot.ConvertToImage();
    // The loop reads both images at the same coordinates, so a size mismatch has to stop the test
    // first.
    ASSERT_EQ(got.GetSize(), want.GetSize());
    int wrong = 0;
    for (int y = 0; y < want.GetHeight(); ++y)
      for (int x = 0; x < want.GetWidth(); ++x) {
        const double a = want.HasAlpha() ? want.GetAlpha(x, y) / 255.0 : 1.0;
        // Blends one channel of the picture over the body colour. A value of 200 at alpha 128 over
        // 100 gives 100.4 + 49.8, rounded to 150.
        auto over = [a](int src, int dst) { return int(std::lround(src * a + dst * (1 - a))); };
        const int d = std::max({std::abs(got.GetRed(x, y) - over(want.GetRed(x, y), body.Red())),
                                std::abs(got.GetGreen(x, y) - over(want.GetGreen(x, y), body.Green())),
                                std::abs(got.GetBlue(x, y) - over(want.GetBlue(x, y), body.Blue()))});
        // Differences of up to 2 per channel pass as rounding. Every worse pixel is counted, but
        // only the first three are printed, so a wholly wrong picture does not flood the log.
        if (d > 2 && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << " " << Rgb(got, x, y);
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
