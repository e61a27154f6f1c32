// The side panel's auto-crank slider, dragged with the X server's mouse: off
// the middle it turns the crank each frame; let go near the middle it snaps
// back to it and the crank stops.
#include <cstdlib>

#include "mainwindow_fixture.h"

namespace {

TEST(CrankSliderSpeeds, TheMiddleBandIsStillAndEachHalfHoldsTenSpeeds) {
  struct Case {
    int value, speed;
  };
  for (const Case& c : {Case{0, 0}, {5, 0}, {-5, 0}, {6, 1}, {-6, -1}, {14, 1}, {15, 2}, {52, 5}, {99, 10},
                        {100, 10}, {-100, -10}, {250, 10}})
    EXPECT_EQ(MainFrame::CrankSpeedForSlider(c.value), c.speed) << c.value;
}

class AutoCrankTest : public MainWindowTest {};

TEST_F(AutoCrankTest, LettingGoNearTheMiddleSnapsToZeroAndStopsTheCrank) {
  Open(InputGame());
  Frame();
  wxSlider* slider = frame->crankSpeedSlider;
  ASSERT_TRUE(slider->IsShownOnScreen());
  const wxPoint middle = Centre(slider);
  const int length = slider->GetClientSize().y;

  // Dragging the thumb up from the middle starts the crank.
  MoveTo(slider, middle);
  Press(true);
  int y = middle.y;
  while (slider->GetValue() < 40 && y > 0) MoveTo(slider, wxPoint(middle.x, y -= 4));
  Press(false);
  ASSERT_GE(slider->GetValue(), 40) << "the thumb followed the mouse";
  ASSERT_GT(frame->crankSpeed, 0);
  const double before = frame->crankControl->_angle;
  Frame();
  EXPECT_NE(frame->crankControl->_angle, before) << "the crank turns by itself";

  // Back down to just short of the middle, then let go.
  MoveTo(slider, wxPoint(middle.x, y));
  Press(true);
  while (std::abs(slider->GetValue()) > MainFrame::kCrankSliderDeadBand && y < length)
    MoveTo(slider, wxPoint(middle.x, ++y));
  if (slider->GetValue() == 0) MoveTo(slider, wxPoint(middle.x, --y));  // just off it
  const int heldAt = slider->GetValue();
  ASSERT_LE(std::abs(heldAt), MainFrame::kCrankSliderDeadBand) << "near the middle";
  Press(false);
  ASSERT_TRUE(YieldUntil([&] { return slider->GetValue() == 0; })) << "held at " << heldAt;
  EXPECT_EQ(frame->crankSpeed, 0);
  const double stopped = frame->crankControl->_angle;
  Frame();
  Frame();
  EXPECT_EQ(frame->crankControl->_angle, stopped) << "the crank stands still";
}

}  // namespace
