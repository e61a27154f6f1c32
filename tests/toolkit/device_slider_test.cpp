// The volume slider: value from pointer heights, pushed values, and real
// mouse drags and clicks on the handle, the track and the icon.
#include "toolkit_fixture.h"
#include "mouse.h"

#include "DeviceSlider.h"

using QWX::DeviceSlider;

namespace {

// Counts slider and button events apart, so a test can show both that the right kind came and that
// the other did not.
class DeviceSliderTest : public ToolkitTest {
 protected:
  // 20 x 130 with a 16 x 16 icon: top 15, bottom 130 - (7 + 16 + 16) = 91.
  DeviceSlider* Make(const wxBitmap& icon = wxBitmap(16, 16)) {
    auto* s = new DeviceSlider(parent, wxID_ANY, wxPoint(100, 100), wxSize(20, 130));
    s->SetIconImage(icon);
    s->Bind(wxEVT_SLIDER, [this, s](wxCommandEvent& e) {
      EXPECT_EQ(e.GetEventObject(), s);
      EXPECT_EQ(e.GetId(), 0);
      ++sliderEvents;
    });
    s->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
      EXPECT_EQ(e.GetId(), 0);
      ++buttonEvents;
    });
    return s;
  }
  // Pending events are delivered before the counters are cleared. In the other order, an event
  // queued during setup would be counted in the test.
  void Reset() {
    wxTheApp->ProcessPendingEvents();
    sliderEvents = buttonEvents = 0;
  }
  int sliderEvents = 0, buttonEvents = 0;
  Mouse mouse;
};

TEST_F(DeviceSliderTest, GeometryOfANewSlider) {
  DeviceSlider* s = Make();
  wxPoint top, bottom;
  s->GetGuideEndPoints(top, bottom);
  EXPECT_EQ(top, wxPoint(10, 15));
  EXPECT_EQ(bottom, wxPoint(10, 91));
  EXPECT_EQ(s->GetHandlePoint(), wxPoint(10, 91)) << "value 0: the handle at the bottom";
  // The track is 3 wide, centered on x = 10, and 91 - 15 = 76 high. That 76 is the divisor for
  // every value read from a pointer height.
  EXPECT_EQ(s->GetTrackRect(), wxRect(8, 15, 3, 76));
  EXPECT_EQ(s->GetIconRect(), wxRect(2, 106, 16, 16));
  EXPECT_FALSE(s->AcceptsFocus());
}

TEST_F(DeviceSliderTest, ValueFromPointerHeight) {
  struct Case {
    int y;
    float value;
  };
  // The value is (91 - y) / 76, held between 0 and 1: y = 53 gives 38 / 76 = 0.5, and y = -40
  // stops at 1. An event is posted even when the value stays the same, as from y = 0 to y = 15.
  const Case cases[] = {
      {0, 1}, {15, 1}, {16, 75.0f / 76}, {53, 0.5f}, {90, 1.0f / 76}, {91, 0}, {200, 0}, {-40, 1},
  };
  DeviceSlider* s = Make();
  for (const Case& c : cases) {
    Reset();
    s->HandleDragPoint(wxPoint(10, c.y));
    EXPECT_FLOAT_EQ(s->GetValue(), c.value) << c.y;
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(sliderEvents, 1);
  }
}

TEST_F(DeviceSliderTest, SetValueClampsAndIsDroppedWhileDragging) {
  DeviceSlider* s = Make();
  s->SetValue(1.7f);
  EXPECT_EQ(s->GetValue(), 1.0f);
  s->SetValue(-0.2f);
  EXPECT_EQ(s->GetValue(), 0.0f);
  // Set directly to stand for a drag in progress. The user's hand wins, so the pushed 0.5 is
  // dropped and not applied later.
  s->_dragging = true;
  s->SetValue(0.5f);
  EXPECT_EQ(s->GetValue(), 0.0f);
  s->_dragging = false;
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(sliderEvents, 0) << "pushed values post nothing";
}

TEST_F(DeviceSliderTest, DraggingTheHandlePostsOneEventPerMotion) {
  DeviceSlider* s = Make();
  int motions = 0;
  // One move may arrive as several motion events, so they are counted instead of assumed. Skip
  // passes each one on to the slider, which would otherwise never see it.
  s->Bind(wxEVT_MOTION, [&](wxMouseEvent& e) {
    ++motions;
    e.Skip();
  });
  ShowFrame();
  mouse.Park();
  Reset();
  mouse.MoveTo(s, wxPoint(10, 91));
  mouse.Down();
  EXPECT_TRUE(s->_dragging);
  EXPECT_EQ(sliderEvents, 0) << "a press on the handle only starts the drag";
  motions = 0;
  mouse.MoveTo(s, wxPoint(10, 53));
  EXPECT_GE(motions, 1);
  EXPECT_EQ(sliderEvents, motions);
  EXPECT_FLOAT_EQ(s->GetValue(), 0.5f);
  // The point is above the window, so motion must still reach the slider while the button is held.
  mouse.MoveTo(s, wxPoint(10, -30));
  EXPECT_EQ(sliderEvents, motions) << "one event per motion event";
  EXPECT_EQ(s->GetValue(), 1.0f) << "above the window";
  mouse.Up();
  EXPECT_FALSE(s->_dragging);
  const int before = sliderEvents;
  mouse.MoveTo(s, wxPoint(10, 80));
  EXPECT_EQ(sliderEvents, before) << "nothing after the release";
}

TEST_F(DeviceSliderTest, TrackClickJumpsWithoutDragging) {
  DeviceSlider* s = Make();
  ShowFrame();
  mouse.Park();
  Reset();
  // With value 0 the handle sits at y = 91, so y = 53 hits the bare track. A drag would turn the
  // later move to y = 30 into 61 / 76.
  mouse.MoveTo(s, wxPoint(10, 53));
  mouse.Down();
  EXPECT_EQ(sliderEvents, 1);
  EXPECT_FLOAT_EQ(s->GetValue(), 0.5f);
  mouse.MoveTo(s, wxPoint(10, 30));
  mouse.Up();
  EXPECT_EQ(sliderEvents, 1) << "motion after a track click posts nothing";
  EXPECT_EQ(buttonEvents, 0);
}

TEST_F(DeviceSliderTest, IconClickPostsOneButtonEvent) {
  DeviceSlider* s = Make();
  ShowFrame();
  mouse.Park();
  s->SetValue(0.3f);
  Reset();
  // The icon covers y = 106 to 121, below the end of the track, so the click must leave the value
  // alone.
  mouse.MoveTo(s, wxPoint(10, 114));
  mouse.DoubleClick();
  EXPECT_EQ(buttonEvents, 1) << "the second click of a double click posts no second event";
  EXPECT_EQ(sliderEvents, 0);
  EXPECT_FLOAT_EQ(s->GetValue(), 0.3f);
}

TEST_F(DeviceSliderTest, TwoTimesIconReservesItsPixelHeight) {
  wxBitmap icon2x;
  // A 16 x 16 size at scale 2 makes a bitmap of 32 x 32 pixels. The track then ends at 130 - (7 +
  // 16 + 32) = 75 instead of 91, while the icon is still drawn 16 x 16.
  icon2x.CreateWithDIPSize(wxSize(16, 16), 2.0);
  DeviceSlider* s1 = Make();
  DeviceSlider* s2 = Make(icon2x);
  wxPoint top, b1, b2;
  s1->GetGuideEndPoints(top, b1);
  s2->GetGuideEndPoints(top, b2);
  EXPECT_EQ(b1.y - b2.y, 16) << "the track ends higher above a 2x icon";
  EXPECT_EQ(s2->GetIconRect().GetSize(), wxSize(16, 16));
}

}  // namespace
