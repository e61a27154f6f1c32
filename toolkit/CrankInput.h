// A paint-only picture of the device's crank: the sweep circle, the arm at
// the crank angle and the handle at its end. The skin shows one only in its
// compact layout (style bit 4). No input, no events.
#pragma once

#include <wx/control.h>
#include <wx/geometry.h>

namespace QWX {

class CrankInput : public wxControl {
 public:
  CrankInput(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize);
  ~CrankInput() override;

  bool ShouldInheritColours() const override { return true; }

  // The sweep circle's diameter and, after the half-line shift, its centre
  // in client coordinates.
  double CircleDiameter() const;
  wxPoint2DDouble CircleCentre() const;
  // Where the handle starts, relative to that centre, at the angle.
  wxPoint2DDouble HandleOrigin() const;

  // The picture drawn into a context of the client size.
  void DrawCrank(wxDC& dc);

  int _lineWidth = 1;
  int _armWidth = 10;
  int _handleLength = 25;
  int _handleHeight = 18;
  double _angle = 0.0;  // degrees, 0 up, clockwise

 private:
  void OnPaint(wxPaintEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace QWX
