/*
 * Keeps a vector as an angle and a magnitude, draws it as a pointer in a ring and lets the mouse
 * drag it. Owner calls such as SetVector change the values silently, while HandleDragPoint and the
 * end of an overlong drag also queue wxEVT_SLIDER. Changes save the replaced angle or magnitude
 * first, which is what GetLastVector reads. Mouse capture brackets a drag: it is taken on the
 * press, released on the button's way up, and _dragging tells OnMotion whether moves count.
 */
#include "DeviceDirectional.h"

#include "DCGraphics.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <cfloat>
#include <cmath>

namespace QWX {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.14159265358979323846f;

double Radians(double degrees) { return degrees * kPi / 180.0; }

}  // namespace

wxBEGIN_EVENT_TABLE(DeviceDirectional, wxControl)
  EVT_PAINT(DeviceDirectional::OnPaint)
  EVT_LEFT_DOWN(DeviceDirectional::OnLeftDown)
  EVT_LEFT_DCLICK(DeviceDirectional::OnLeftDoubleClick)
  EVT_MOTION(DeviceDirectional::OnMotion)
  EVT_LEFT_UP(DeviceDirectional::OnLeftUp)
  EVT_MOUSE_CAPTURE_LOST(DeviceDirectional::OnCaptureLost)
  EVT_ENTER_WINDOW(DeviceDirectional::OnEnterLeave)
  EVT_LEAVE_WINDOW(DeviceDirectional::OnEnterLeave)
wxEND_EVENT_TABLE()

DeviceDirectional::DeviceDirectional(wxWindow* parent, wxWindowID id, const wxString& label,
                                     const wxPoint& pos, const wxSize& size, long style,
                                     const wxString& name)
    : _style(style), _ringColor(*wxBLACK) {
  // wxAutoBufferedPaintDC in OnPaint requires this style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
  SetLabel(label);
  _lineWidth = 2;
}

DeviceDirectional::~DeviceDirectional() = default;

wxPoint2DDouble DeviceDirectional::GetGizmoCenter() const {
  const wxPoint o = GetClientAreaOrigin();
  // Both axes use half the height, so the centre is right only for a square control. The division
  // is in integers: a height of 85 gives 42.
  const int half = GetClientSize().y / 2;
  return wxPoint2DDouble(o.x + half, o.y + half);
}

double DeviceDirectional::GetGizmoRadius() const {
  return GetClientSize().y * 0.5 - GetGizmoBorder();
}

wxPoint2DDouble DeviceDirectional::AngleToPoint(double degrees, double length) {
  const double a = Radians(degrees);
  // Screen y grows downwards, hence the minus: 0 degrees at length 10 gives (0, -10), 90 degrees
  // gives (10, 0).
  return wxPoint2DDouble(length * std::sin(a), -length * std::cos(a));
}

void DeviceDirectional::SetDirection(double degrees) {
  // Pushing the same angle again neither repaints nor overwrites _lastAngle. The value is stored
  // as given, without wrapping to 0..360.
  if (degrees != _angle || std::isnan(degrees) || std::isnan(_angle)) {
    _lastAngle = _angle;
    _angle = degrees;
    Refresh();
  }
}

void DeviceDirectional::SetVector(float x, float y) {
  // Swapping the arguments and negating y measures the angle clockwise from up. (1, 0) gives 90
  // degrees; (-1, 0) gives -90, which the next line turns into 270.
  float a = std::atan2(x, -y);
  if (a < 0) a += 2.0f * kPiF;
  const double degrees = a * 180.0f / kPiF;
  _lastMagnitude = _magnitude;
  _magnitude = (_style & kFixedMagnitude) ? 1.0 : static_cast<double>(std::sqrt(x * x + y * y));
  if (degrees != _angle) {
    _lastAngle = _angle;
    _angle = degrees;
    Refresh();
  }
}

void DeviceDirectional::GetVector(float& x, float& y) const {
  // This is the inverse of SetVector: 90 degrees at magnitude 0.5 gives about (0.5, 0).
  x = static_cast<float>(std::sin(Radians(_angle)) * _magnitude);
  y = static_cast<float>(-std::cos(Radians(_angle)) * _magnitude);
}

void DeviceDirectional::GetLastVector(float& x, float& y) const {
  // The two previous values are saved separately, each when its own value is replaced, so they
  // need not stem from the same change.
  x = static_cast<float>(std::sin(Radians(_lastAngle)) * _lastMagnitude);
  y = static_cast<float>(-std::cos(Radians(_lastAngle)) * _lastMagnitude);
}

void DeviceDirectional::SetMagnitude(double magnitude) {
  // No repaint happens here; the new length shows at the next Refresh.
  _lastMagnitude = _magnitude;
  _magnitude = magnitude;
}

void DeviceDirectional::HandleDragPoint(const wxPoint& p) {
  const wxPoint2DDouble c = GetGizmoCenter();
  const int cx = static_cast<int>(std::round(c.m_x));
  const int cy = static_cast<int>(std::round(c.m_y));
  const int dx = p.x - cx;
  // The difference is flipped so that up is positive. In a control 100 high the centre is (50, 50)
  // and the ring 45, so a pointer at (95, 50) gives 90 degrees and magnitude 1. A pointer exactly
  // on the centre gives angle 0 and, in the free style, magnitude 0.
  const int up = cy - p.y;
  double a = std::atan2(static_cast<double>(dx), static_cast<double>(up));
  if (a < 0) a += 2.0 * kPi;
  const double d = a * 180.0 / kPi;

  double magnitude = 1.0;
  if (!(_style & kFixedMagnitude)) {
    // A gizmo too small to have a ring keeps the unit length rather than
    // dividing by zero.
    const int ring = static_cast<int>(GetClientSize().y * 0.5 - GetGizmoBorder());
    if (ring > 0) magnitude = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(up) * up) / ring;
  }
  _lastMagnitude = _magnitude;
  _magnitude = magnitude;

  // The rounded angle serves just the comparison below; the full precision value is what gets
  // stored.
  const float t = static_cast<float>(std::round(d * 100.0) / 100.0);
  if (std::fabs(static_cast<double>(t) - _angle) <= DBL_EPSILON) return;
  if (d != _angle) {
    _lastAngle = _angle;
    _angle = d;
  }
  Refresh();
  PostEvent();
}

void DeviceDirectional::PostEvent() {
  wxCommandEvent event(wxEVT_SLIDER, 0);
  event.SetEventObject(this);
  // The queue owns the clone, so the local event may go out of scope. It carries no value: the
  // receiver reads the gizmo itself, as it stands when the queue runs.
  GetEventHandler()->QueueEvent(event.Clone());
}

void DeviceDirectional::OnLeftDown(wxMouseEvent& event) {
  _dragging = true;
  // Capture keeps the moves and the release coming when the pointer leaves the control. Capturing
  // a second time would trip a wxWidgets assertion, hence the test.
  if (!HasCapture()) CaptureMouse();
  HandleDragPoint(event.GetPosition());
}

void DeviceDirectional::OnLeftDoubleClick(wxMouseEvent& event) {
  // The second press of a double click arrives as this event instead of a plain press, and it must
  // start a drag too.
  _dragging = true;
  if (!HasCapture()) CaptureMouse();
  HandleDragPoint(event.GetPosition());
}

void DeviceDirectional::OnMotion(wxMouseEvent& event) {
  if (_dragging) HandleDragPoint(event.GetPosition());
}

void DeviceDirectional::OnLeftUp(wxMouseEvent&) {
  if (_dragging) {
    _dragging = false;
    if (HasCapture()) ReleaseMouse();
  }
  // A drag may run past the ring, for example to 1.4. On release the length snaps back to 1, and
  // one more event tells the receiver about the shortened vector.
  if (_magnitude > 1.0) {
    _lastMagnitude = _magnitude;
    _magnitude = 1.0;
    Refresh();
    PostEvent();
  }
}

// The capture is already gone here, so calling ReleaseMouse would be an error. wxWidgets requires
// a window that captures the mouse to handle this event.
void DeviceDirectional::OnCaptureLost(wxMouseCaptureLostEvent&) { _dragging = false; }

void DeviceDirectional::OnEnterLeave(wxMouseEvent&) {}

void DeviceDirectional::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawGizmo(dc);
}

void DeviceDirectional::DrawGizmo(wxDC& dc) {
  dc.SetBackground(*wxTRANSPARENT_BRUSH);
  dc.Clear();
  DCGraphics gc(dc);
  if (!gc) return;

  // A pointer longer than the unit length is drawn in the warning colour until the length is cut
  // back.
  const wxColour indicator = _magnitude > 1.0 ? wxColour("#ed5353") : GetForegroundColour();
  const wxPoint o = GetClientAreaOrigin();
  const wxSize size = GetClientSize();
  const int border = GetGizmoBorder();
  const wxPoint2DDouble c = GetGizmoCenter();
  const double radius = GetGizmoRadius();

  gc->SetPen(wxPen(_ringColor, _lineWidth));
  gc->SetBrush(*wxTRANSPARENT_BRUSH);
  gc->DrawEllipse(o.x + border, o.y + border, size.x - 2 * border, size.y - 2 * border);

  const wxPen pointerPen(indicator, _lineWidth + 1);
  gc->SetPen(pointerPen);
  // With height 100 the radius is 45. Style 1 at magnitude 1 reaches the ring at 45; style 0 stops
  // at 45 - 4 = 41, so the arrowhead, whose point lies 3 further out, stays inside.
  const double length = (_style == kFixedMagnitude) ? radius * _magnitude
                                                    : (radius - 2 * _lineWidth) * _magnitude;
  const wxPoint2DDouble tip = c + AngleToPoint(_angle, length);
  gc->StrokeLine(c.m_x, c.m_y, tip.m_x, tip.m_y);
  gc->SetBrush(wxBrush(indicator));

  if (_style & kFixedMagnitude) {
    gc->DrawEllipse(c.m_x - 6, c.m_y - 6, 12, 12);
    gc->DrawEllipse(tip.m_x - 3, tip.m_y - 3, 6, 6);
    return;
  }
  gc->DrawEllipse(c.m_x - 3, c.m_y - 3, 6, 6);
  const wxRect centreSquare(static_cast<int>(c.m_x - 3), static_cast<int>(c.m_y - 3), 6, 6);
  const wxPoint roundedTip(static_cast<int>(std::round(tip.m_x)),
                           static_cast<int>(std::round(tip.m_y)));
  // A very short vector ends within the centre dot, where an arrowhead would hide it, so just the
  // dot remains.
  if (centreSquare.Contains(roundedTip)) return;

  const float a = static_cast<float>(Radians(_angle));
  const float s = std::sin(a), k = std::cos(a);
  const wxPoint2DDouble corners[3] = {{0, -3}, {-6, 6}, {6, 6}};
  wxGraphicsPath path = gc->CreatePath();
  for (int i = 0; i < 3; ++i) {
    // Each corner is rotated about the tip, clockwise on screen. At 90 degrees s is 1 and k is 0,
    // so the point (0, -3) becomes (3, 0) and the arrow points right.
    const double x = corners[i].m_x * k - corners[i].m_y * s + tip.m_x;
    const double y = corners[i].m_x * s + corners[i].m_y * k + tip.m_y;
    if (i == 0)
      path.MoveToPoint(x, y);
    else
      path.AddLineToPoint(x, y);
  }
  path.CloseSubpath();
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->FillPath(path, wxODDEVEN_RULE);
}

}  // namespace QWX
