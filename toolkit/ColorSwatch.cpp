/*
 * Paints a colour swatch and a pie chart with an optional ring. In both controls the paint event
 * makes a buffered context and hands it to a public draw method, which also works on any other
 * wxDC. That method clears through the wxDC first, then draws shapes through DCGraphics. For the
 * pie, Slices and RingArc do the arithmetic, and DrawPie turns their results into paths.
 */
#include "ColorSwatch.h"

#include "DCGraphics.h"
#include "TXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <algorithm>
#include <cmath>

// clang-format off
wxBEGIN_EVENT_TABLE(ColorSwatch, wxControl)
    EVT_PAINT(ColorSwatch::OnPaint)
    EVT_ENTER_WINDOW(ColorSwatch::OnEnterWindow)
    EVT_LEAVE_WINDOW(ColorSwatch::OnLeaveWindow)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(PieControl, wxControl)
    EVT_PAINT(PieControl::OnPaint)
    EVT_ENTER_WINDOW(PieControl::OnEnterWindow)
    EVT_LEAVE_WINDOW(PieControl::OnLeaveWindow)
wxEND_EVENT_TABLE()
// clang-format on

ColorSwatch::ColorSwatch(wxWindow* parent, wxWindowID id, const wxString&, const wxPoint& pos, const wxSize& size,
                         long, const wxString& name) {
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
  // wxAutoBufferedPaintDC requires this style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
}

ColorSwatch::~ColorSwatch() = default;

void ColorSwatch::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawSwatch(dc);
}

void ColorSwatch::DrawSwatch(wxDC& dc) {
  const wxSize s = GetClientSize();
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  QWX::DCGraphics gc(dc);
  if (!gc || !_color.IsOk()) return;
  gc->SetPen(wxPen(_color.ChangeLightness(88), 1));
  gc->SetBrush(wxBrush(_color));
  gc->DrawRoundedRectangle(1, 1, s.x - 2, s.y - 2, 3);
}

PieControl::PieControl(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                       const wxSize& size, long, const wxString& name) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
  SetToolTip(label);
}

// The colours are raw pointers owned here, so each must come from new and appear only once;
// whoever replaces one must delete the old one.
PieControl::~PieControl() {
  for (wxColour* c : _colors) delete c;
  delete _ringBackgroundColor;
  delete _ringColor;
}

wxRect PieControl::PieSquare() const {
  const wxSize s = GetClientSize();
  // Rounded down to an even number, less 2 for a margin: a client area of 101 x 81 gives 78, so
  // the radius is a whole 39.
  const int side = (std::min(s.x, s.y) / 2) * 2 - 2;
  return QWX::TXCenterSizeInRect(wxSize(side, side), wxRect(GetClientAreaOrigin(), s));
}

std::vector<PieControl::Slice> PieControl::Slices() const {
  std::vector<Slice> slices;
  double start = 0;
  // A value without a colour is not drawn (the lists should match).
  const size_t n = std::min(_values.size(), _colors.size());
  for (size_t i = 0; i < n; ++i) {
    // Written as a negation so that NaN is skipped along with zero and negative values. A skipped
    // value leaves no gap, and the stored index still finds the right colour.
    if (!(_values[i] > 0)) continue;
    // Fractions are of _total, not of the sum: 25 and 50 of 100 give 0 to 0.25 and 0.25 to 0.75,
    // and the last quarter shows the disc beneath.
    const double end = start + _values[i] / _total;
    slices.push_back({i, start, end});
    start = end;
  }
  return slices;
}

bool PieControl::HasRing() const {
  return _ringMax != 0 && _ringValue > 0 && _ringBackgroundColor != nullptr && _ringColor != nullptr;
}

void PieControl::RingArc(double& start, double& end) const {
  // The ring starts at 6 o'clock: 25 of 100 runs from pi / 2 to pi, which is 9 o'clock. HasRing
  // must be true first, as it rules out dividing by zero.
  start = M_PI / 2;
  end = M_PI / 2 + 2 * M_PI * _ringValue / _ringMax;
}

void PieControl::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawPie(dc);
}

void PieControl::DrawPie(wxDC& dc) {
  dc.SetBackground(*wxTRANSPARENT_BRUSH);
  dc.Clear();
  QWX::DCGraphics gc(dc);
  if (!gc) return;
  gc->SetInterpolationQuality(wxINTERPOLATION_BEST);
  const wxRect sq = PieSquare();
  const double r = sq.width * 0.5;
  const double cx = sq.x + r, cy = sq.y + sq.height * 0.5;

  const wxColour bg = GetBackgroundColour();
  const bool dark = QWX::TXIsDarkColor(bg);
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->SetBrush(wxBrush(bg.ChangeLightness(dark ? 115 : 85)));
  gc->DrawEllipse(sq.x, sq.y, sq.width, sq.height);

  for (const Slice& s : Slices()) {
    wxGraphicsPath path = gc->CreatePath();
    path.MoveToPoint(cx, cy);
    path.AddLineToPoint(cx + r * std::sin(2 * M_PI * s.start), cy - r * std::cos(2 * M_PI * s.start));
    // Slices count from 12 o'clock but AddArc from 3 o'clock, hence the quarter turn taken off.
    path.AddArc(cx, cy, r, 2 * M_PI * s.start - M_PI / 2, 2 * M_PI * s.end - M_PI / 2, true);
    path.CloseSubpath();
    gc->SetBrush(wxBrush(*_colors[s.index]));
    gc->FillPath(path, wxODDEVEN_RULE);
  }

  if (HasRing()) {
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    wxPen pen(*_ringBackgroundColor, 6);
    pen.SetCap(wxCAP_ROUND);
    gc->SetPen(pen);
    // The radius is reduced by half the pen width of 6, so the ring's outer edge meets the pie's.
    gc->DrawEllipse(cx - (r - 3), cy - (r - 3), 2 * (r - 3), 2 * (r - 3));
    double a0, a1;
    RingArc(a0, a1);
    wxGraphicsPath arc = gc->CreatePath();
    arc.AddArc(cx, cy, r - 3, a0, a1, true);
    pen.SetColour(*_ringColor);
    gc->SetPen(pen);
    gc->StrokePath(arc);
  }

  gc->SetBrush(*wxTRANSPARENT_BRUSH);
  gc->SetPen(wxPen(wxColour(0, 0, 0, dark ? 60 : 10), 1));
  gc->DrawEllipse(sq.x, sq.y, sq.width, sq.height);
}
