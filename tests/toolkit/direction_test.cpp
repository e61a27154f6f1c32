/*
 * Checks how a DeviceDirectional turns pointer positions, pushed directions and vectors into an
 * angle and a length, and when it posts slider events. Angles are degrees clockwise from straight
 * up, while screen y grows downward. Make builds a control, with style 0 for a free length and 1
 * for a crank whose length stays 1, and binds a handler that counts its events. Posted events wait
 * in the queue, so a test acts first and then calls Flush to deliver and count them.
 */
#include "toolkit_fixture.h"

#include "DeviceDirectional.h"

#include <cmath>

using QWX::DeviceDirectional;

class DirectionTest : public ToolkitTest {
 protected:
  DeviceDirectional* Make(long style) {
    // The control is a child of parent, so it goes with its parent unless a test destroys it
    // earlier.
    auto* d = new DeviceDirectional(parent, wxID_ANY, style ? "Crank" : "Accelerometer",
                                    wxPoint(10, 10), wxSize(146, 146), style);
    d->Bind(wxEVT_SLIDER, [this, d](wxCommandEvent& e) {
      EXPECT_EQ(e.GetEventObject(), d);
      // The event carries id 0 although the control was made with wxID_ANY, so a receiver has to
      // tell controls apart by the event object.
      EXPECT_EQ(e.GetId(), 0);
      ++events;
    });
    return d;
  }
  // Runs the queued events; returns how many slider events arrived.
  int Flush() {
    // Resetting before delivery means the result covers just the events still queued at this call.
    events = 0;
    wxTheApp->ProcessPendingEvents();
    return events;
  }
  int events = 0;
};

TEST_F(DirectionTest, StartsUpWithUnitLengthAndRefusesFocus) {
  DeviceDirectional* d = Make(0);
  EXPECT_EQ(d->_angle, 0.0);
  EXPECT_EQ(d->_lastAngle, 0.0);
  EXPECT_EQ(d->_magnitude, 1.0);
  EXPECT_EQ(d->_lineWidth, 2);
  EXPECT_EQ(d->_ringColor, *wxBLACK);
  EXPECT_FALSE(d->AcceptsFocus());
  EXPECT_TRUE(d->HasFlag(wxBORDER_NONE));
  EXPECT_EQ(d->GetLabel(), "Accelerometer");
  // Half of 146 is 73, and the ring stays 5 inside the edge: 73 - 5 = 68.
  EXPECT_EQ(d->GetGizmoCenter(), wxPoint2DDouble(73, 73));
  EXPECT_EQ(d->GetGizmoRadius(), 68.0);
}

TEST_F(DirectionTest, AngleAndMagnitudeFromPointerPositions) {
  // Centre (73, 73), ring radius 68.
  struct Case { wxPoint p; double angle; double magnitude; };
  // With dx and dy taken from the centre, the angle is atan2(dx, -dy) and the magnitude is the
  // distance over 68. For (107, 39), dx is 34 and dy is -34, giving 45 degrees and 48.08 / 68 =
  // 0.707. The last row lies one pixel left of straight up and gives about 359.16, not a small
  // negative angle.
  const Case cases[] = {
      {{73, 5}, 0, 1.0},            // straight up, on the ring
      {{141, 73}, 90, 1.0},         // right
      {{73, 141}, 180, 1.0},        // down
      {{5, 73}, 270, 1.0},          // left
      {{107, 39}, 45, std::sqrt(2.0) * 34 / 68},
      {{39, 107}, 225, std::sqrt(2.0) * 34 / 68},
      {{73, 39}, 0, 0.5},
      {{73, 0}, 0, 73.0 / 68},      // outside the ring: above 1
      {{74, 5}, std::atan2(1.0, 68.0) * 180 / M_PI, std::sqrt(1.0 + 68 * 68) / 68},
      {{72, 5}, 360 - std::atan2(1.0, 68.0) * 180 / M_PI, std::sqrt(1.0 + 68 * 68) / 68},
  };
  for (const Case& c : cases) {
    DeviceDirectional* free = Make(0);
    DeviceDirectional* crank = Make(1);
    free->SetDirection(123);  // away from every expected angle
    crank->SetDirection(123);
    free->HandleDragPoint(c.p);
    crank->HandleDragPoint(c.p);
    EXPECT_NEAR(free->_angle, c.angle, 1e-9) << c.p.x << "," << c.p.y;
    EXPECT_NEAR(free->_magnitude, c.magnitude, 1e-9) << c.p.x << "," << c.p.y;
    EXPECT_EQ(free->_lastAngle, 123.0);
    EXPECT_NEAR(crank->_angle, c.angle, 1e-9);
    EXPECT_EQ(crank->_magnitude, 1.0);  // the crank keeps its length
    // One event from each control, flushed while both still exist to receive it.
    EXPECT_EQ(Flush(), 2);
    free->Destroy();
    crank->Destroy();
  }
}

TEST_F(DirectionTest, CentreGivesZeroAndNoEventWhenUnchanged) {
  DeviceDirectional* d = Make(1);
  // At the centre dx and dy are both 0, so there is no direction to compute and the angle becomes
  // 0.
  d->HandleDragPoint(wxPoint(73, 73));
  EXPECT_EQ(d->_angle, 0.0);
  EXPECT_EQ(Flush(), 0);  // the angle already was 0
  d->HandleDragPoint(wxPoint(141, 73));
  EXPECT_EQ(Flush(), 1);
  d->HandleDragPoint(wxPoint(141, 73));
  EXPECT_EQ(Flush(), 0);
}

TEST_F(DirectionTest, HundredthOfADegreeDecides) {
  DeviceDirectional* d = Make(1);
  d->SetDirection(90);
  // Right of the centre, a little below: 90 + atan(dy / dx).
  // dy 1 at dx 14000 is 0.0041 degrees (shows as 90.00): nothing.
  d->HandleDragPoint(wxPoint(73 + 14000, 74));
  // The small change is dropped, not stored, so the next drag is again compared with exactly 90.
  EXPECT_EQ(d->_angle, 90.0);
  EXPECT_EQ(Flush(), 0);
  // dy 1 at dx 9500 is 0.0060 degrees (90.01): stored unrounded, posted.
  d->HandleDragPoint(wxPoint(73 + 9500, 74));
  EXPECT_NEAR(d->_angle, 90 + std::atan2(1.0, 9500.0) * 180 / M_PI, 1e-12);
  EXPECT_GT(d->_angle, 90.006);
  EXPECT_EQ(d->_lastAngle, 90.0);
  EXPECT_EQ(Flush(), 1);
}

TEST_F(DirectionTest, PushedValuesRepaintWithoutEvents) {
  DeviceDirectional* d = Make(0);
  d->SetDirection(0);
  EXPECT_EQ(d->_lastAngle, 0.0);
  d->SetDirection(180);
  EXPECT_EQ(d->_angle, 180.0);
  EXPECT_EQ(d->_lastAngle, 0.0);
  d->SetDirection(180);
  // Had the repeated 180 counted as a change, _lastAngle would now be 180.
  EXPECT_EQ(d->_lastAngle, 0.0);  // same value: nothing at all
  d->SetDirection(NAN);
  EXPECT_TRUE(std::isnan(d->_angle));
  // NaN is unequal to every number, so a stored NaN must not keep the next real value out.
  d->SetDirection(10);
  EXPECT_EQ(d->_angle, 10.0);
  EXPECT_EQ(Flush(), 0);
}

// The vector has x to the right and y downward, so its angle is atan2(x, -y) and its length is the
// magnitude. For (0.3, -0.4) that is about 36.87 degrees and 0.5.
TEST_F(DirectionTest, SetVectorTable) {
  struct Case { float x, y; double angle, magnitude; };
  const Case cases[] = {
      {0, -1, 0, 1}, {1, 0, 90, 1}, {0, 1, 180, 1}, {-1, 0, 270, 1},
      {0, 0, 180, 0},  // atan2(+0, -0) is pi
      {0.3f, -0.4f, std::atan2(0.3, 0.4) * 180 / M_PI, 0.5},
      {0, -2, 0, 2},
  };
  for (const Case& c : cases) {
    DeviceDirectional* d = Make(0);
    DeviceDirectional* crank = Make(1);
    d->SetVector(c.x, c.y);
    crank->SetVector(c.x, c.y);
    // 0.3f and 0.4f differ slightly from the double values in the table, hence the wide tolerance.
    EXPECT_NEAR(d->_angle, c.angle, 1e-4) << c.x << "," << c.y;
    EXPECT_NEAR(d->_magnitude, c.magnitude, 1e-6) << c.x << "," << c.y;
    EXPECT_EQ(crank->_magnitude, 1.0);
    d->Destroy();
    crank->Destroy();
  }
  EXPECT_EQ(Flush(), 0);
}

TEST_F(DirectionTest, SetVectorKeepsLastValues) {
  DeviceDirectional* d = Make(0);
  d->SetVector(1, 0);
  d->SetVector(0.5f, 0);  // same direction, shorter
  EXPECT_EQ(d->_angle, 90.0);
  // Angle and magnitude keep their previous values separately: the second vector changed just the
  // length, so _lastAngle still holds the starting 0.
  EXPECT_EQ(d->_lastAngle, 0.0);
  EXPECT_EQ(d->_magnitude, 0.5);
  EXPECT_EQ(d->_lastMagnitude, 1.0);
  float x, y;
  // Built from _lastAngle 0 and _lastMagnitude 1: (sin 0, -cos 0) = (0, -1).
  d->GetLastVector(x, y);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, -1.0f);
  d->SetMagnitude(0.25);
  EXPECT_EQ(d->_lastMagnitude, 0.5);
}

TEST_F(DirectionTest, GetVector) {
  DeviceDirectional* d = Make(0);
  float x, y;
  d->GetVector(x, y);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, -1.0f);
  d->SetDirection(90);
  d->GetVector(x, y);
  EXPECT_FLOAT_EQ(x, 1.0f);
  EXPECT_NEAR(y, 0.0f, 1e-7);
  d->SetDirection(225);
  d->SetMagnitude(0.5);
  d->GetVector(x, y);
  // 225 degrees points down and left, so x is 0.5 * sin 225 = -0.354 and y is -0.5 * cos 225 =
  // +0.354.
  EXPECT_NEAR(x, -0.5 * std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(y, 0.5 * std::sqrt(0.5), 1e-6);
}

TEST_F(DirectionTest, MouseDragAndReleasePullsTheLengthBack) {
  DeviceDirectional* d = Make(0);
  ShowFrame();
  auto send = [&](wxEventType type, int x, int y) {
    wxMouseEvent e(type);
    e.SetPosition(wxPoint(x, y));
    e.SetEventObject(d);
    e.m_leftDown = type != wxEVT_LEFT_UP;
    d->ProcessWindowEvent(e);
  };
  send(wxEVT_LEFT_DOWN, 141, 73);
  EXPECT_TRUE(d->_dragging);
  EXPECT_EQ(d->_angle, 90.0);
  EXPECT_EQ(Flush(), 1);
  // 87 below the centre gives a magnitude of 87 / 68, about 1.28.
  send(wxEVT_MOTION, 73, 160);  // outside the ring, below
  EXPECT_EQ(d->_angle, 180.0);
  EXPECT_GT(d->_magnitude, 1.0);
  EXPECT_EQ(Flush(), 1);
  send(wxEVT_LEFT_UP, 73, 160);
  EXPECT_FALSE(d->_dragging);
  EXPECT_FALSE(d->HasCapture());
  EXPECT_EQ(d->_magnitude, 1.0);
  EXPECT_GT(d->_lastMagnitude, 1.0);
  EXPECT_EQ(Flush(), 1);  // the pull-back posts one more
  // Motion without a drag changes nothing.
  send(wxEVT_MOTION, 5, 73);
  EXPECT_EQ(d->_angle, 180.0);
  EXPECT_EQ(Flush(), 0);
  // A double click starts a drag too.
  send(wxEVT_LEFT_DCLICK, 5, 73);
  EXPECT_TRUE(d->_dragging);
  EXPECT_EQ(d->_angle, 270.0);
  send(wxEVT_LEFT_UP, 5, 73);
  // The press posts this one event; the release adds none because (5, 73) lies exactly on the
  // ring, so there is no length to pull back.
  EXPECT_EQ(Flush(), 1);
}

TEST_F(DirectionTest, PaintsARedPointerOutsideTheRing) {
  DeviceDirectional* d = Make(0);
  d->SetForegroundColour(wxColour(0, 200, 0));
  d->_ringColor = wxColour(0, 0, 255);
  d->SetDirection(90);
  auto render = [&] {
    return RenderToImage(wxSize(146, 146), [&](wxDC& dc) { d->DrawGizmo(dc); }, *wxWHITE);
  };
  wxImage image = render();
  EXPECT_EQ(Rgb(image, 100, 73), "(0,200,0)");   // the pointer to the right
  // The ring at the top, 5 in from the edge.
  int ringRows = 0;
  // Counts rows whose colour is mainly blue instead of testing one pixel, as the line's exact row
  // may vary; the red limit rules out the white background.
  for (int y = 0; y < 10; ++y) ringRows += image.GetBlue(73, y) > 200 && image.GetRed(73, y) < 100;
  EXPECT_GE(ringRows, 1);
  d->SetMagnitude(1.05);
  image = render();
  EXPECT_EQ(Rgb(image, 100, 73), "(237,83,83)");
  // A zero vector draws only the centre dot: nothing right of it.
  d->SetVector(0, 0);
  image = render();
  EXPECT_EQ(Rgb(image, 73, 73), "(0,200,0)");
  EXPECT_EQ(Rgb(image, 80, 73), "(255,255,255)");
  // A zero vector has angle 180, so a pointer drawn by mistake would run down through this pixel.
  EXPECT_EQ(Rgb(image, 73, 82), "(255,255,255)");
}
