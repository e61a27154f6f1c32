/*
 * Draws an icon button from a few state fields. The mouse handlers only change _pressed and
 * _highlighted and ask for a repaint; DrawButton turns that state into a picture. Painting uses
 * the cached _tintedImage when _tintImage is set, so UpdateTintImage must be called after _image,
 * _tintImage or _tintColor is changed.
 */
#include "qvButton.h"

#include "DCGraphics.h"
#include "TXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <algorithm>

// clang-format off
wxBEGIN_EVENT_TABLE(qvButton, wxControl)
    EVT_PAINT(qvButton::OnPaint)
    EVT_LEFT_DOWN(qvButton::OnLeftDown)
    EVT_LEFT_UP(qvButton::OnLeftUp)
    EVT_LEFT_DCLICK(qvButton::OnLeftDoubleClick)
    EVT_ENTER_WINDOW(qvButton::OnEnterWindow)
    EVT_LEAVE_WINDOW(qvButton::OnLeaveWindow)
wxEND_EVENT_TABLE()
// clang-format on

qvButton::qvButton(wxWindow* parent, wxWindowID id, const wxString&, const wxPoint& pos, const wxSize& size,
                   QVButtonStyle style, const wxValidator&, const wxString& name)
    : _style(style) {
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_SYS_COLOUR_CHANGED, &qvButton::SystemColorChanged, this);
}

qvButton::~qvButton() = default;

void qvButton::UpdateTintImage() {
  if (_tintImage && _image.IsOk())
    _tintedImage = QWX::TXTintBitmapWithColor(
        _image, _tintColor.IsOk() ? _tintColor : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  Refresh();
}

// Also valid for the tinted copy, which keeps the pixel size and scale of _image.
wxSize qvButton::ScaledImageSize() const { return QWX::TXBitmapPointSize(_image); }

wxSize qvButton::DoGetBestClientSize() const {
  const wxSize s = ScaledImageSize();
  // The button is square with at least 16 points for the picture: a 20x14 image with inset 6 gives
  // 32, no image gives 28.
  const int side = std::max({16, s.x, s.y}) + 2 * int(_inset);
  return wxSize(side, side);
}

void qvButton::SetHighlighted(bool highlighted) {
  if (highlighted == _highlighted) return;
  _highlighted = highlighted;
  Refresh();
}

void qvButton::OnLeftDown(wxMouseEvent&) {
  _pressed = true;
  Refresh();
}

void qvButton::OnLeftDoubleClick(wxMouseEvent&) {
  // The second press of a double click arrives as this event instead of a left-down, so without it
  // that press would not show.
  _pressed = true;
  Refresh();
}

void qvButton::OnLeftUp(wxMouseEvent&) {
  _pressed = false;
  if ((_style & QVButtonStyleHighlightOnHover) && !_highlighted) {
    _highlighted = true;
    Refresh();
  }
  Refresh();
  // The id is 0, not the control's own, so handlers must tell buttons apart by the event object.
  // Posting queues the event, and handlers run after this one has returned.
  wxCommandEvent event(wxEVT_BUTTON, 0);
  event.SetEventObject(this);
  wxPostEvent(this, event);
}

void qvButton::OnEnterWindow(wxMouseEvent&) {
  if ((_style & QVButtonStyleHighlightOnHover) && !_highlighted) {
    _highlighted = true;
    Refresh();
  }
}

void qvButton::OnLeaveWindow(wxMouseEvent&) {
  if ((_style & QVButtonStyleHighlightOnHover) && _highlighted) {
    // _pressed is left as it is; DrawButton looks at it only while the button is highlighted.
    _highlighted = false;
    Refresh();
  }
}

void qvButton::SystemColorChanged(wxSysColourChangedEvent&) { UpdateTintImage(); }

void qvButton::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawButton(dc);
}

void qvButton::DrawButton(wxDC& dc) {
  dc.SetBackground(*wxTRANSPARENT_BRUSH);
  dc.Clear();
  QWX::DCGraphics gc(dc);
  if (!gc) return;
  const wxRect client(GetClientAreaOrigin(), GetClientSize());
  const double radius = int(_inset);
  wxColour base;
  gc->SetPen(*wxTRANSPARENT_PEN);
  if (_backgroundColor.IsOk()) {
    gc->SetBrush(wxBrush(_backgroundColor));
    gc->DrawRoundedRectangle(0, 0, client.width, client.height, radius);
    base = _backgroundColor;
  } else {
    // This faint base is not painted by itself; it only feeds the highlight below.
    base = wxSystemSettings::GetAppearance().IsUsingDarkBackground() ? wxColour(255, 255, 255, 10)
                                                                     : wxColour(0, 0, 0, 8);
  }
  if (_highlighted) {
    // The style flag and TXColorEffectHover are both 2, so the masked style serves directly as the
    // effect; without the flag it is 0, no effect. On a light system the base alpha 8 becomes 20
    // for hover and 32 for pressed.
    const QWX::TXColorEffect effect =
        _pressed ? QWX::TXColorEffectPressed : QWX::TXColorEffect(_style & QVButtonStyleHighlightOnHover);
    gc->SetBrush(wxBrush(QWX::TXColorWithEffect(base, effect)));
    gc->DrawRoundedRectangle(0, 0, client.width, client.height, radius);
  }
  const wxBitmap& image = _tintImage ? _tintedImage : _image;
  if (image.IsOk()) {
    const wxRect r = QWX::TXCenterSizeInRect(ScaledImageSize(), client);
    gc->DrawBitmap(image, r.x, r.y, r.width, r.height);
  }
}
