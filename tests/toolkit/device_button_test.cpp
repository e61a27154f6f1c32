// The device button driven by real mouse events: which events each style
// posts, in which order, and with which pressed state.
#include "toolkit_fixture.h"
#include "mouse.h"

#include "DeviceButton.h"

#include <vector>

using QWX::DeviceButton;

namespace {

class DeviceButtonTest : public ToolkitTest {
 protected:
  // The button is a child of the parent window, which owns and destroys it, so tests do not delete
  // it. The handler records the integer of each event and checks that the id is 0, although the
  // button is created with wxID_ANY.
  DeviceButton* Make(long style, wxPoint pos = wxPoint(100, 100)) {
    auto* b = new DeviceButton(parent, wxID_ANY, "B", pos, wxSize(60, 60), style);
    b->Bind(wxEVT_BUTTON, [this, b](wxCommandEvent& e) {
      EXPECT_EQ(e.GetEventObject(), b);
      EXPECT_EQ(e.GetId(), 0);
      posted.push_back(e.GetInt());
    });
    return b;
  }
  // Call after Make. Parking the pointer away from the button and then clearing the list keeps
  // enter and leave effects of the setup out of the results.
  void Show() {
    ShowFrame();
    mouse.Park();
    posted.clear();
  }
  std::vector<int> posted;  // each event's pressed state: 1 press, 0 release
  Mouse mouse;
};

const wxPoint kInside(30, 30);

TEST_F(DeviceButtonTest, TwoEdgeButtonPostsPressAndRelease) {
  DeviceButton* b = Make(1);
  Show();
  mouse.MoveTo(b, kInside);
  mouse.Down();
  EXPECT_EQ(posted, std::vector<int>({1}));
  EXPECT_TRUE(b->_mouseDown);
  EXPECT_TRUE(b->_highlighted) << "drawn pressed while held";
  mouse.Up();
  EXPECT_EQ(posted, std::vector<int>({1, 0}));
  EXPECT_FALSE(b->_mouseDown);
  EXPECT_FALSE(b->_highlighted);
}

TEST_F(DeviceButtonTest, ClickButtonPostsOnlyACompletedClick) {
  struct Case {
    const char* what;
    // The position is relative to the 60 x 60 button, so x = 200 lies outside it. A completed
    // click posts a single 0, the release state.
    wxPoint releaseAt;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"released inside", kInside, {0}},
      {"dragged out and released outside", wxPoint(200, 30), {}},
  };
  DeviceButton* b = Make(DeviceButton::kClick);
  Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    posted.clear();
    mouse.MoveTo(b, kInside);
    mouse.Down();
    EXPECT_TRUE(posted.empty()) << "no event on the press";
    mouse.MoveTo(b, c.releaseAt);
    mouse.Up();
    EXPECT_EQ(posted, c.want);
    mouse.Park();
  }
}

TEST_F(DeviceButtonTest, LeavingAHeldTwoEdgeButtonReleasesIt) {
  DeviceButton* b = Make(1);
  Show();
  mouse.MoveTo(b, kInside);
  mouse.Down();
  // Leaving ends the press at once and posts the 0. The button then already counts as up, so the
  // real button-up changes nothing and posts nothing.
  mouse.MoveTo(b, wxPoint(200, 30));
  EXPECT_EQ(posted, std::vector<int>({1, 0})) << "released as the pointer leaves";
  mouse.Up();
  EXPECT_EQ(posted, std::vector<int>({1, 0})) << "the later button-up posts nothing";
}

TEST_F(DeviceButtonTest, DoubleClickOnTwoEdgeButtonIsTwoPresses) {
  Make(1);
  Show();
  // The second press of a double click reaches a window as its own event type. Unless it is
  // treated as a press, the second 1 would be missing.
  mouse.MoveTo(parent->GetChildren()[0], kInside);
  mouse.DoubleClick();
  EXPECT_EQ(posted, std::vector<int>({1, 0, 1, 0}));
}

TEST_F(DeviceButtonTest, DisablingAHeldButtonReleasesIt) {
  struct Case {
    long style;
    std::vector<int> want;
  };
  const Case cases[] = {{1, {1, 0}}, {DeviceButton::kClick, {0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    DeviceButton* b = Make(c.style);
    Show();
    mouse.MoveTo(b, kInside);
    mouse.Down();
    b->Enable(false);
    // The event caused by disabling is queued, so the queue has to run before the list is
    // compared. A click button posts its 0 here too.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(posted, c.want);
    EXPECT_FALSE(b->_mouseDown);
    mouse.Up();
    EXPECT_EQ(posted, c.want) << "nothing more on the button-up";
    mouse.Park();
    // The next case puts its button at the same place, so the old one must be gone or it could
    // take the mouse events.
    b->Destroy();
  }
}

TEST_F(DeviceButtonTest, QueuedPressAndReleaseKeepTheirOrderAndState) {
  DeviceButton* b = Make(1);
  b->SetMouseState(true);
  b->SetMouseState(false);
  // Only a change of state queues an event, so two calls with false give one 0.
  b->SetMouseState(false);  // no change: nothing
  EXPECT_TRUE(posted.empty()) << "queued, not sent";
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(posted, std::vector<int>({1, 0}));
}

TEST_F(DeviceButtonTest, HoverButtonHighlightsUnderThePointer) {
  DeviceButton* b = Make(DeviceButton::kClick | DeviceButton::kHover);
  Show();
  mouse.MoveTo(b, kInside);
  EXPECT_TRUE(b->_highlighted);
  mouse.Down();
  mouse.Up();
  EXPECT_EQ(posted, std::vector<int>({0}));
  EXPECT_TRUE(b->_highlighted) << "still under the pointer after the click";
  mouse.Park();
  EXPECT_FALSE(b->_highlighted);
}

TEST_F(DeviceButtonTest, PicturesAndStateFromOutside) {
  DeviceButton* b = Make(1);
  wxBitmap normal(10, 10), pressed(10, 10), altNormal(10, 10);
  b->SetDeviceImages(normal, pressed);
  // Asking for the alternate pictures has no effect until they are set, which is why the same call
  // is repeated after SetAlternateDeviceImages.
  b->SetUseAlternateDeviceImage(true);
  EXPECT_EQ(b->_imageIndex, 0) << "no alternate set: the normal pictures stay";
  b->SetHighlighted(true);
  EXPECT_TRUE(b->CurrentDeviceImage().IsSameAs(pressed));
  b->SetState(true);
  EXPECT_FALSE(b->_highlighted) << "SetState clears the pressed look";
  EXPECT_TRUE(b->CurrentDeviceImage().IsSameAs(normal));
  b->SetAlternateDeviceImages(altNormal, pressed);
  b->SetUseAlternateDeviceImage(true);
  EXPECT_TRUE(b->CurrentDeviceImage().IsSameAs(altNormal));
  // Events are queued, so the queue is run first. Otherwise the list would be empty even if one of
  // these calls had posted something.
  wxTheApp->ProcessPendingEvents();
  EXPECT_TRUE(posted.empty()) << "none of these posts an event";
  EXPECT_FALSE(b->AcceptsFocus());
  EXPECT_FALSE(b->AcceptsFocusFromKeyboard());
}

}  // namespace
