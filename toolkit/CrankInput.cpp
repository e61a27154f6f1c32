/*
 * Draws the crank from the inside of one transform chain: circle, then arm, then handle on top.
 * The size of the circle follows from the client area and the handle length, and the arm and
 * handle follow from the circle and _angle.
 */
#include "CrankInput.h"

#include "DCGraphics.h"
#include "DeviceColors.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <algorithm>
#include <cmath>

namespace QWX {

// clang-format off
wxBEGIN_EVENT_TABLE(CrankInput, wxControl)
    EVT_PAINT(CrankInput::OnPaint)
wxEND_EVENT_TABLE()
// clang-format on

CrankInput::CrankInput(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, wxControlNameStr);
  SetBackgroundColour(Color_Device);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
}

CrankInput::~CrankInput() = default;

double CrankInput::CircleDiameter() const {
  const wxSize client = GetClientSize();
  // Leaves room for the handle: 100 x 100 with a length of 25 gives 75.
  return std::min(client.x, client.y) - _handleLength;
}

wxPoint2DDouble CrankInput::CircleCentre() const {
  const double r = CircleDiameter() / 2;
  // Must match the sum of the two translations in DrawCrank.
  return wxPoint2DDouble(_lineWidth + r + _lineWidth / 2.0, _handleHeight / 2.0 + r + _lineWidth / 2.0);
}

wxPoint2DDouble CrankInput::HandleOrigin() const {
  const double r = CircleDiameter() / 2, a = _angle * M_PI / 180;
  // With a diameter of 75, angle 0 gives (0, -33.5) and angle 90 gives (33.5, 0).
  return wxPoint2DDouble(std::sin(a) * (r - 4), -std::cos(a) * (r - 4));
}

void CrankInput::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawCrank(dc);
}

void CrankInput::DrawCrank(wxDC& dc) {
  DCGraphics gc(dc);
  if (!gc) return;
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  const double d = CircleDiameter();
  const double r = d / 2;
  const double a = _angle * M_PI / 180;
  const wxColour outline(126, 123, 117);

  gc->Translate(_lineWidth + r, _handleHeight / 2.0 + r);
  gc->SetPen(wxPen(*wxWHITE, _lineWidth));
  gc->SetBrush(*wxTRANSPARENT_BRUSH);
  gc->DrawEllipse(-r, -r, d, d);
  gc->Translate(_lineWidth / 2.0, _lineWidth / 2.0);

  // Only the arm is rotated; restoring the transform keeps the handle horizontal at any angle.
  wxGraphicsMatrix saved = gc->GetTransform();
  gc->Rotate(a);
  gc->SetPen(wxPen(outline, _lineWidth));
  gc->SetBrush(wxBrush(wxColour(215, 212, 204)));
  // Reaches from the circle's edge to half an arm width past the centre, so its round end is
  // centred on the pivot.
  gc->DrawRoundedRectangle(-_armWidth / 2.0, -r, _armWidth, r + _armWidth / 2.0, _armWidth / 2.0);
  gc->SetTransform(saved);

  saved = gc->GetTransform();
  const wxPoint2DDouble h = HandleOrigin();
  gc->Translate(h.m_x, h.m_y);
  gc->SetPen(wxPen(outline, _lineWidth));
  gc->SetBrush(wxBrush(wxColour(255, 208, 105)));
  gc->DrawRoundedRectangle(0, -_handleHeight / 2.0, _handleLength, _handleHeight, 2);
  const wxColour grip(193, 145, 39);
  gc->SetPen(wxPen(grip, 1));
  gc->SetBrush(wxBrush(grip));
  gc->DrawRoundedRectangle(_handleLength - 3, -(_handleHeight - 3) / 2.0, 2, _handleHeight - 3, 1);
  gc->SetTransform(saved);
}

}  // namespace QWX
