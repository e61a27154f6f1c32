// The drawn device inside the main window, driven by real mouse input: its
// A button presses A in the game, the volume slider and the speaker icon set
// and mute the volume, and the key hints follow the key layout.
#include "mainwindow_fixture.h"

#include <wx/stattext.h>

#include "DeviceButton.h"
#include "DeviceInterfacePanel.h"
#include "DeviceSlider.h"

namespace {

// Drives the drawn device with mouse and key input at positions taken from the widgets themselves,
// then checks both sides: what the runtime or game received and what the widgets show. Frames are
// stepped by hand, so input reaches the game only when a test calls Frame. The later tests cover
// the key hints and the button strip, whose updates must show at once, without a frame.
TEST_F(MainWindowTest, ClickingTheSkinsAButtonPressesA) {
  Open(InputGame());
  Frame();
  QWX::DeviceButton* a = frame->skinPanel->_aButton;
  MoveTo(a, Centre(a));
  Press(true);
  Frame();
  EXPECT_TRUE(a->_highlighted) << "shown held while the runtime holds A";
  Press(false);
  Frame();
  Frame();
  EXPECT_EQ(Eval("rec.a"), "1");
  EXPECT_EQ(Eval("rec.aUp"), "1");
  EXPECT_FALSE(a->_highlighted);
  EXPECT_EQ(wxWindow::FindFocus(), frame->skinPanel) << "the keys still reach the device";
  // Both key events come before the one frame, so a press released within a frame must still raise
  // the count from 1 to 2.
  Key(frame, 'S', true);
  Key(frame, 'S', false);
  Frame();
  EXPECT_EQ(Eval("rec.a"), "2");
}

TEST_F(MainWindowTest, SliderSetsTheVolumeAndTheSpeakerMutesIt) {
  Open(InputGame());
  Frame();
  QWX::DeviceSlider* slider = frame->skinPanel->_volumeSlider;
  wxPoint top, bottom;
  slider->GetGuideEndPoints(top, bottom);
  MoveTo(slider, slider->GetHandlePoint());
  Press(true);
  // Halfway along the guide must give about half volume, 127; the slack of 2 covers whole-pixel
  // positions.
  MoveTo(slider, wxPoint(top.x, (top.y + bottom.y) / 2));
  Press(false);
  const int dragged = sim_getVolume();
  EXPECT_NEAR(dragged, 127, 2);

  const wxRect icon = slider->GetIconRect();
  MoveTo(slider, wxPoint(icon.x + icon.width / 2, icon.y + icon.height / 2));
  Press(true);
  Press(false);
  EXPECT_EQ(sim_getVolume(), 0) << "muted";
  EXPECT_TRUE(slider->_icon.IsSameAs(frame->skinPanel->_volumeMuteIcon));
  EXPECT_EQ(slider->GetValue(), 0.0f);
  wxMilliSleep(800);  // past the double-click time: a second click of its own
  // The pointer has not moved off the icon, so this click unmutes, and must bring back exactly the
  // dragged value.
  Press(true);
  Press(false);
  EXPECT_EQ(sim_getVolume(), dragged) << "restored";
  EXPECT_TRUE(slider->_icon.IsSameAs(frame->skinPanel->_volumeIcon));
}

TEST_F(MainWindowTest, KeyHintsFollowTheLayout) {
  Open(InputGame());
  struct Case {
    ControlKeyLayout layout;
    const wchar_t *up, *right, *down, *left, *a, *b;
  };
  const Case cases[] = {
      {kKeyLayoutArrowsAS, L"\u25B2", L"\u25B6", L"\u25BC", L"\u25C0", L"S", L"A"},
      {kKeyLayoutArrowsBA, L"\u25B2", L"\u25B6", L"\u25BC", L"\u25C0", L"A", L"B"},
      {kKeyLayoutWASD, L"W", L"D", L"S", L"A", L".", L","},
      {kKeyLayoutDvorak, L",", L"E", L"O", L"A", L"S", L"V"},
  };
  QWX::DeviceInterfacePanel* skin = frame->skinPanel;
  // The checks are EXPECTs, so one wrong hint does not stop the remaining layouts or skip the
  // reset after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.layout));
    frame->SetKeyLayout(c.layout);
    EXPECT_EQ(skin->_upButton->_keyHint, c.up);
    EXPECT_EQ(skin->_rightButton->_keyHint, c.right);
    EXPECT_EQ(skin->_downButton->_keyHint, c.down);
    EXPECT_EQ(skin->_leftButton->_keyHint, c.left);
    EXPECT_EQ(skin->_aLabel->GetLabel(), c.a);
    EXPECT_EQ(skin->_bLabel->GetLabel(), c.b);
  }
  frame->SetKeyLayout(kKeyLayoutArrowsAS);
}

TEST_F(MainWindowTest, StripStartsWithTheDeviceButtonDisabled) {
  Open(InputGame());
  EXPECT_FALSE(frame->deviceButton->IsEnabled());
  EXPECT_EQ(frame->pauseButton->GetToolTipText(), "Pause");
  frame->SetPaused(true, kPauseUser);
  EXPECT_EQ(frame->pauseButton->GetToolTipText(), "Resume");
  EXPECT_FALSE(frame->recordButton->IsEnabled()) << "no recording while paused";
  // The modifier is passed in, so no key has to be held. The pause button's text depends on it and
  // on the pause state together: paused with Alt gives the single-frame text.
  frame->UpdateButtonStates(wxMOD_ALT);
  EXPECT_EQ(frame->pauseButton->GetToolTipText(), "Resume One Frame");
  EXPECT_EQ(frame->restartButton->GetToolTipText(), "Restart & Pause");
  EXPECT_EQ(frame->screenshotButton->GetToolTipText(), "Copy a Screenshot");
  // Uses the same reason as the pause above.
  frame->SetPaused(false, kPauseUser);
  EXPECT_TRUE(frame->recordButton->IsEnabled());
}

}  // namespace
