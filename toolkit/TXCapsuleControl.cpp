/*
 * Paints a text label over a translucent pill whose fill depends on how bright the background
 * colour is. UpdateAppearance picks the fill and keeps it in _fillColor; DrawCapsule only reads
 * it, so UpdateAppearance must be called after the background is changed. A system colour change
 * triggers it through the bound handler.
 */
#include "TXCapsuleControl.h"

#include "DCGraphics.h"
#include "TXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>

TXCapsuleControl::TXCapsuleControl(wxWindow* parent, wxWindowID id, wxString label) {
  Create(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, wxDefaultValidator, wxControlNameStr);
  SetLabel(label);
  // wxAutoBufferedPaintDC in OnPaint requires this background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_SYS_COLOUR_CHANGED, &TXCapsuleControl::SystemColorChanged, this);
  Bind(wxEVT_PAINT, &TXCapsuleControl::OnPaint, this);
  UpdateAppearance();
}

TXCapsuleControl::~TXCapsuleControl() = default;

void TXCapsuleControl::UpdateAppearance() {
  _fillColor = QWX::TXIsDarkColor(GetBackgroundColour()) ? wxColour(255, 255, 255, 40) : wxColour(0, 0, 0, 25);
  Refresh();
}

void TXCapsuleControl::SystemColorChanged(wxSysColourChangedEvent& event) {
  UpdateAppearance();
  event.Skip();
}

wxSize TXCapsuleControl::DoGetBestClientSize() const {
  wxClientDC dc(const_cast<TXCapsuleControl*>(this));
  dc.SetFont(GetFont());
  const wxSize t = dc.GetTextExtent(GetLabelText());
  // Leaves 6 pixels at each side and 2 above and below, so a 40x16 text gives 52x20.
  return wxSize(t.x + 12, t.y + 4);
}

void TXCapsuleControl::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawCapsule(dc);
}

void TXCapsuleControl::DrawCapsule(wxDC& dc) {
  const wxRect client(GetClientAreaOrigin(), GetClientSize());
  dc.SetBackground(*wxTRANSPARENT_BRUSH);
  dc.Clear();
  {
    QWX::DCGraphics gc(dc);
    if (gc) {
      gc->SetPen(*wxTRANSPARENT_PEN);
      gc->SetBrush(wxBrush(_fillColor));
      // A radius of half the height turns both ends into semicircles.
      gc->DrawRoundedRectangle(0, 0, client.width, client.height, client.height * 0.5);
    }
  }
  dc.SetFont(GetFont());
  const wxString text = GetLabelText();
  const wxRect r = QWX::TXCenterSizeInRect(dc.GetTextExtent(text), client);
  dc.DrawText(text, r.x, r.y);
}
