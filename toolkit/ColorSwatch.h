// Two paint-only controls of the device statistics pane: ColorSwatch, the
// rounded legend square of one colour, and PieControl, a pie chart of a few
// values with an optional progress ring. The owner sets the public members
// and refreshes; neither takes input or posts events.
#pragma once

#include <wx/colour.h>
#include <wx/control.h>

#include <vector>

class ColorSwatch : public wxControl {
 public:
  ColorSwatch(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "colorswatch");
  ~ColorSwatch() override;

  void DrawSwatch(wxDC& dc);

  wxColour _color;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnEnterWindow(wxMouseEvent&) {}
  void OnLeaveWindow(wxMouseEvent&) {}

  wxDECLARE_EVENT_TABLE();
};

class PieControl : public wxControl {
 public:
  PieControl(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "piecontrol");
  ~PieControl() override;

  // One drawn slice: its value index and its turn fractions (0 = 12 o'clock,
  // clockwise).
  struct Slice {
    size_t index;
    double start, end;
  };
  // The square the pie fills, in client coordinates.
  wxRect PieSquare() const;
  std::vector<Slice> Slices() const;
  // Whether the ring is drawn, and its arc in radians (0 = 3 o'clock,
  // clockwise), as the graphics context takes them.
  bool HasRing() const;
  void RingArc(double& start, double& end) const;

  void DrawPie(wxDC& dc);

  std::vector<wxColour*> _colors;  // owned
  std::vector<double> _values;
  double _total = 100.0;
  double _ringMax = 100.0;
  wxColour* _ringBackgroundColor = nullptr;  // owned
  wxColour* _ringColor = nullptr;            // owned
  double _ringValue = 0.0;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnEnterWindow(wxMouseEvent&) {}
  void OnLeaveWindow(wxMouseEvent&) {}

  wxDECLARE_EVENT_TABLE();
};
