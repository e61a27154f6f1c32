// The window's layout as its size changes: full screen by the View menu's key
// and by a request from outside the window's own command, a resize as a
// window manager makes it, and the fit of a zoom to the display's work area.
#include <functional>

#include "ScreenFit.h"
#include "mainwindow_fixture.h"

namespace {

// Waits (yielding to the toolkit) until the condition holds; the limit is
// for a loaded machine.
bool WaitUntil(const std::function<bool()>& condition) {
  if (!YieldUntil(condition)) return false;
  Settle();
  return true;
}

// Counts the size events the toolkit delivers to the window.
class SizeEventCounter : public wxEventFilter {
 public:
  explicit SizeEventCounter(wxWindow* window) : window_(window) { wxEvtHandler::AddFilter(this); }
  ~SizeEventCounter() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_SIZE && event.GetEventObject() == window_) ++seen;
    return Event_Skip;
  }
  int seen = 0;

 private:
  wxWindow* window_;
};

wxRect ScreenRect(wxWindow* w) { return wxRect(w->GetScreenPosition(), w->GetSize()); }

// Of a grid of points on the screen box, how many show a colour that no
// device pixel within a pixel of the point has, the picture placed as the
// screen box fits it (at a scale of tenths the drawing rounds each pixel's
// edges either way; a full-screen box can crop the picture's rim, which is
// not counted); the fit's scale comes back.
int WrongPixels(MainFrame* frame, double* scale, bool rimMayCrop = false) {
  const wxImage shot = Screenshot(frame);
  const QWX::ScreenFit fit = QWX::ComputeScreenFit(wxSize(400, 240), shot.GetSize());
  *scale = fit.scale;
  if (fit.scale <= 0) return -1;
  const wxColour white = frame->theme.displayWhite, black = frame->theme.displayBlack;
  const auto shows = [&](int px, int py, bool lit) {
    const wxColour& want = lit ? white : black;
    return shot.GetRed(px, py) == want.Red() && shot.GetGreen(px, py) == want.Green() &&
           shot.GetBlue(px, py) == want.Blue();
  };
  int wrong = 0;
  for (int y = 1; y < 240; y += 7)
    for (int x = 1; x < 400; x += 7) {
      const int px = fit.offset.x + int((x + 0.5) * fit.scale), py = fit.offset.y + int((y + 0.5) * fit.scale);
      if (px < 0 || py < 0 || px >= shot.GetWidth() || py >= shot.GetHeight()) {
        if (!rimMayCrop) ++wrong;
        continue;
      }
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int sx = int((px - fit.offset.x + dx) / fit.scale), sy = int((py - fit.offset.y + dy) / fit.scale);
          found = sx >= 0 && sy >= 0 && sx < 400 && sy < 240 && shows(px, py, Pattern(sx, sy));
        }
      if (!found) ++wrong;
    }
  return wrong;
}

class WindowLayoutTest : public MainWindowTest {
 protected:
  void OpenWithPattern() {
    Open(InputGame());
    sim_setEnableDebugOverlay(0);  // an overlay's blend shifts the colours a step
    Frame();
    DrawPattern();
    Frame();
  }

  // The windowed layout is whole: the screen box inside the drawn device,
  // the strip under the device and the side panel under the strip, all
  // inside the window's client area.
  void ExpectWholeLayout() {
    ASSERT_TRUE(frame->controlButtonsPanel->IsShown());
    const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
    const wxRect screen = ScreenRect(frame->lcdBox->_imageWindow);
    const wxRect skin = ScreenRect(frame->skinPanel);
    const wxRect strip = ScreenRect(frame->controlButtonsPanel);
    EXPECT_TRUE(skin.Contains(screen)) << "the screen inside the drawn device";
    EXPECT_FALSE(screen.Intersects(strip)) << "the screen clear of the strip";
    EXPECT_LE(skin.GetBottom(), strip.GetTop());
    EXPECT_LE(strip.GetBottom(), client.GetBottom() + 1);
    if (frame->directionalPanel->IsShown()) {
      const wxRect panel = ScreenRect(frame->directionalPanel);
      EXPECT_LE(strip.GetBottom(), panel.GetTop());
      EXPECT_LE(panel.GetBottom(), client.GetBottom() + 1) << "the side panel whole";
    }
  }

  // The screen box shows the screen whole, keeping the device's aspect.
  void ExpectScreenInAspect() {
    const wxSize view = frame->lcdBox->_imageWindow->GetClientSize();
    EXPECT_NEAR(double(view.x) / view.y, 400.0 / 240.0, 0.02) << view.x << "x" << view.y;
  }
};

TEST_F(WindowLayoutTest, F11FillsTheScreenWithTheScaledScreenAndBackRestoresTheLayout) {
  OpenWithPattern();
  const wxSize windowed = frame->lcdBox->_imageWindow->GetClientSize();
  ASSERT_EQ(windowed, wxSize(400, 240));
  Key(frame, WXK_F11, true);
  Key(frame, WXK_F11, false);
  ASSERT_TRUE(WaitUntil([&] { return frame->IsFullScreen() && frame->lcdBox->_imageWindow->GetClientSize().x > 800; }));
  EXPECT_FALSE(frame->controlButtonsPanel->IsShown());
  EXPECT_FALSE(frame->directionalPanel->IsShown());
  Frame();
  double scale = 0;
  EXPECT_EQ(WrongPixels(frame, &scale, true), 0);
  EXPECT_GE(scale, 2.0) << "the screen drawn scaled up";

  Key(frame, WXK_F11, true);
  Key(frame, WXK_F11, false);
  ASSERT_TRUE(WaitUntil([&] { return !frame->IsFullScreen() && frame->controlButtonsPanel->IsShown(); }));
  ASSERT_TRUE(WaitUntil([&] { return frame->lcdBox->_imageWindow->GetClientSize() == windowed; }));
  ExpectWholeLayout();
  EXPECT_TRUE(frame->directionalPanel->IsShown());
  Frame();
  EXPECT_EQ(WrongPixels(frame, &scale), 0);
  EXPECT_DOUBLE_EQ(scale, 1.0);
}

// Full screen asked for by someone other than the window's command (as a
// window manager's key does): the layout follows the window's state.
TEST_F(WindowLayoutTest, FullScreenFromOutsideTheCommandKeepsTheLayoutWhole) {
  OpenWithPattern();
  frame->ShowFullScreen(true, wxFULLSCREEN_ALL);
  ASSERT_TRUE(WaitUntil([&] { return frame->IsFullScreen() && frame->lcdBox->_imageWindow->GetClientSize().x > 800; }));
  EXPECT_FALSE(frame->controlButtonsPanel->IsShown()) << "no strip drawn over by the screen";
  EXPECT_TRUE(ScreenRect(frame->skinPanel).Contains(ScreenRect(frame->lcdBox->_imageWindow)));
  Frame();
  double scale = 0;
  EXPECT_EQ(WrongPixels(frame, &scale, true), 0);
  EXPECT_GE(scale, 2.0);

  frame->ShowFullScreen(false);
  ASSERT_TRUE(WaitUntil([&] { return !frame->IsFullScreen() && frame->controlButtonsPanel->IsShown(); }));
  ExpectWholeLayout();
  ExpectScreenInAspect();
}

// A window manager's resize: the screen scales to the new size in the
// device's aspect, and scales back when the window shrinks again.
TEST_F(WindowLayoutTest, ResizingTheWindowRescalesTheScreen) {
  OpenWithPattern();
  const wxSize before = frame->GetSize();
  ASSERT_EQ(frame->lcdBox->_imageWindow->GetClientSize(), wxSize(400, 240));
  {
    SizeEventCounter sizes(frame);
    frame->SetSize(wxSize(before.x + 400, before.y + 240));
    ASSERT_TRUE(WaitUntil([&] { return sizes.seen > 0 && frame->GetSize() == wxSize(before.x + 400, before.y + 240); }));
  }
  const wxSize grown = frame->lcdBox->_imageWindow->GetClientSize();
  EXPECT_EQ(grown, wxSize(800, 480)) << "twice the room, twice the screen";
  ExpectWholeLayout();
  Frame();
  double scale = 0;
  EXPECT_EQ(WrongPixels(frame, &scale), 0);
  EXPECT_DOUBLE_EQ(scale, 2.0);

  {
    SizeEventCounter sizes(frame);
    frame->SetSize(wxSize(before.x + 400, before.y + 100));  // wider than tall: the height rules
    ASSERT_TRUE(WaitUntil([&] { return sizes.seen > 0 && frame->GetSize() == wxSize(before.x + 400, before.y + 100); }));
  }
  const wxSize wide = frame->lcdBox->_imageWindow->GetClientSize();
  EXPECT_GT(wide.x, 400);
  EXPECT_LT(wide.x, 800);
  ExpectScreenInAspect();
  ExpectWholeLayout();

  {
    SizeEventCounter sizes(frame);
    frame->SetSize(before);
    ASSERT_TRUE(WaitUntil([&] { return sizes.seen > 0 && frame->GetSize() == before; }));
  }
  EXPECT_EQ(frame->lcdBox->_imageWindow->GetClientSize(), wxSize(400, 240));
  ExpectWholeLayout();
}

wxRect SmallWorkArea(const wxWindow*) { return wxRect(0, 0, 1000, 800); }

// A zoom whose window would be larger than the display's work area gets the
// largest screen that fits, with the drawn device, strip and side panel
// whole inside the work area.
TEST_F(WindowLayoutTest, AZoomLargerThanTheWorkAreaIsFitted) {
  OpenWithPattern();
  frame->workArea = SmallWorkArea;
  frame->SetZoom(3);
  ASSERT_TRUE(WaitUntil([&] { return frame->lcdBox->_imageWindow->GetClientSize().x > 400; }));
  const wxSize outer = frame->GetSize();
  EXPECT_LE(outer.x, 1000);
  EXPECT_LE(outer.y, 800);
  const wxRect placed(frame->GetPosition(), outer);
  EXPECT_TRUE(SmallWorkArea(frame).Contains(placed)) << "on the work area";
  const wxSize view = frame->lcdBox->_imageWindow->GetClientSize();
  EXPECT_LT(view.x, 1200) << "less than the zoom's own screen";
  ExpectScreenInAspect();
  ExpectWholeLayout();
  Frame();
  double scale = 0;
  EXPECT_EQ(WrongPixels(frame, &scale), 0);

  // A zoom that fits is the zoom's own size.
  frame->SetZoom(1);
  ASSERT_TRUE(WaitUntil([&] { return frame->lcdBox->_imageWindow->GetClientSize() == wxSize(400, 240); }));
  ExpectWholeLayout();
  frame->workArea = nullptr;
}

}  // namespace
