// The circular direction gizmo of the side panel: with style 0 it shows and
// edits the accelerometer's tilt vector (direction and length), with style 1
// (fixed magnitude) the crank angle. Dragging inside it posts wxEVT_SLIDER
// (id 0, the gizmo as event object); values pushed by the owner repaint it
// without an event. Angles are degrees, 0 pointing up, growing clockwise.
#pragma once

#include <wx/control.h>
#include <wx/geometry.h>

namespace QWX {

class DeviceDirectional : public wxControl {
 public:
  static constexpr long kFixedMagnitude = 1;

  DeviceDirectional(wxWindow* parent, wxWindowID id, const wxString& label,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = 0, const wxString& name = "directional");
  ~DeviceDirectional() override;

  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

  void SetDirection(double degrees);
  void SetVector(float x, float y);
  void GetVector(float& x, float& y) const;
  void GetLastVector(float& x, float& y) const;
  void SetMagnitude(double magnitude);

  // Geometry, from the client area on every use (the control is square).
  int GetGizmoBorder() const { return 5; }
  wxPoint2DDouble GetGizmoCenter() const;
  double GetGizmoRadius() const;
  // Offset from the centre of the point at the angle and distance.
  static wxPoint2DDouble AngleToPoint(double degrees, double length);

  // One pointer position of a drag, in client coordinates.
  void HandleDragPoint(const wxPoint& p);

  // The gizmo drawn into a context of its client size.
  void DrawGizmo(wxDC& dc);

  long _style;
  double _lastAngle = 0;
  double _angle = 0;
  double _lastMagnitude = 1;
  double _magnitude = 1;
  wxColour _ringColor;
  bool _dragging = false;
  int _lineWidth = 2;

 private:
  void PostEvent();
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftDoubleClick(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnEnterLeave(wxMouseEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace QWX

// The host names the control without the toolkit's namespace.
using DeviceDirectional = QWX::DeviceDirectional;
