/*
 * Lays out the screen view inside a coloured frame and draws that frame and an error card. The
 * constructor builds the child windows and sizes the box to them. A repaint then goes through
 * DrawFrame, unless it covers just the screen view. The card's paint handler reads the title and
 * message when it runs, so new text shows at the overlay's next repaint.
 */
#include "QVLCDBox.h"

#include "DCGraphics.h"
#include "OSXAdditions.h"
#include "QVImageWindow.h"
#include "TXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/sizer.h>

#include <array>
#include <cmath>

namespace QWX {

namespace {

constexpr int kMargin = 9;
constexpr int kBandHeight = 12;

// Built on the first call, not at program start.
const std::array<wxColour, 7>& Rainbow() {
  static const std::array<wxColour, 7> rainbow = {
      wxColour(252, 0, 56),   wxColour(98, 0, 254),  wxColour(23, 93, 245), wxColour(53, 164, 255),
      wxColour(29, 223, 78),  wxColour(254, 186, 10), wxColour(252, 108, 8)};
  return rainbow;
}

const std::array<wxColour, 7>& Greybow() {
  static const std::array<wxColour, 7> greybow = {
      wxColour(0, 0, 0),       wxColour(32, 32, 32),   wxColour(69, 69, 69), wxColour(109, 109, 109),
      wxColour(151, 151, 151), wxColour(199, 199, 199), wxColour(236, 236, 236)};
  return greybow;
}

}  // namespace

QVLCDBox::QVLCDBox(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : QVBox(parent, QVBoxTypeLCD, id, pos, size) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  _imageWindow = new QVImageWindow(this);
  OSXCreateLayerBackedView(_imageWindow);
  _imageItem = sizer->Add(_imageWindow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kMargin);
  // The overlay is not added to the sizer, so layout neither places nor sizes it.
  _errorOverlay = new QVBox(this, QVBoxTypeLCD);
  _errorOverlay->Hide();
  // A bound handler runs before those of the event table, and this one does not skip the event, so
  // the card replaces QVBox's own drawing.
  _errorOverlay->Bind(wxEVT_PAINT, &QVLCDBox::OnPaintErrorOverlay, this);
  SetSizerAndFit(sizer);
}

QVLCDBox::~QVLCDBox() = default;

void QVLCDBox::OnPaint(wxPaintEvent&) {
  // A repaint of just the screen area is a new frame: the image window
  // draws that itself, the frame stays as it is.
  if (IsScreenOnlyRepaint(GetUpdateRegion().GetBox())) {
    wxPaintDC dc(this);
    return;
  }
  wxAutoBufferedPaintDC dc(this);
  DrawFrame(dc);
}

bool QVLCDBox::IsScreenOnlyRepaint(const wxRect& updateBox) const {
  // The match is exact: a larger region, or just a part of the screen view, gets the full frame
  // drawing.
  return _imageItem && updateBox == _imageItem->GetRect();
}

void QVLCDBox::DrawFrame(wxDC& dc) {
  DCGraphics gc(dc);
  if (!gc) return;
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  if (!_frameColor.IsOk()) return;
  const wxSize size = GetClientSize();
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->SetBrush(wxBrush(_frameColor));
  if (_drawBezel)
    gc->DrawRoundedRectangle(0, 0, size.x, size.y, kMargin);
  else
    gc->DrawRectangle(0, 0, size.x, size.y);
}

void QVLCDBox::OnPaintErrorOverlay(wxPaintEvent&) {
  // The event belongs to the overlay though the handler is this box's, so the context must be made
  // for the overlay.
  wxAutoBufferedPaintDC dc(_errorOverlay);
  DrawErrorCard(dc);
}

void QVLCDBox::DrawErrorCard(wxDC& dc) {
  const wxPoint o = _errorOverlay->GetClientAreaOrigin();
  const wxSize size = _errorOverlay->GetClientSize();
  const int w = size.x, h = size.y;

  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(o.x, o.y, w, h);

  // Rounded up so that seven columns reach the right edge: a width of 100 gives 15 and covers 105,
  // where 14 would cover 98 and leave a gap.
  const double column = std::ceil(w / 7.0);
  const int columnWidth = static_cast<int>(column);
  double x = o.x;
  for (int i = 0; i < 7; ++i) {
    const int left = static_cast<int>(x);
    dc.SetBrush(wxBrush(Rainbow()[i]));
    dc.DrawRectangle(left, o.y, columnWidth, kBandHeight);
    dc.SetBrush(wxBrush(Greybow()[i]));
    dc.DrawRectangle(left, o.y + h - kBandHeight, columnWidth, kBandHeight);
    x = left + column;
  }

  wxFont titleFont = GetFont().Bold().Scaled(8.0f);
  const wxSize title = TXFitFontInWidth(dc, _errorTitle, titleFont, static_cast<long>(0.75 * w));
  wxFont messageFont = GetFont().Scaled(6.0f);
  const wxSize message = TXFitFontInWidth(dc, _errorMessage, messageFont, static_cast<long>(0.8 * w));
  const int th = title.y, mh = message.y;

  // These two rectangles first serve to measure the text block. The starting offsets cancel out in
  // the union, whose height is th + 11 + mh: 43 for text heights of 20 and 12.
  wxRect titleRect(0, o.y + 28, w, th);
  wxRect messageRect(0, o.y + th + 39, w, mh);
  const wxRect centred =
      TXCenterSizeInRect(titleRect.Union(messageRect).GetSize(), wxRect(o, size));
  titleRect.y = centred.y;
  messageRect.y = centred.y + th - 1;

  dc.SetTextForeground(*wxBLACK);
  dc.SetFont(titleFont);
  dc.DrawLabel(_errorTitle, titleRect, wxALIGN_CENTER);
  dc.SetFont(messageFont);
  dc.DrawLabel(_errorMessage, messageRect, wxALIGN_CENTER);
}

}  // namespace QWX
