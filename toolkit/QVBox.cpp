/*
 * Paints a plain box, by default as a divider one pixel high. A paint event goes to the owner's
 * callback if one is set and otherwise to DrawBox, where the type picks the fill.
 */
#include "QVBox.h"

#include "DCGraphics.h"
#include "TXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>


namespace QWX {

wxBEGIN_EVENT_TABLE(QVBox, wxControl)
  EVT_PAINT(QVBox::OnPaint)
  EVT_SET_FOCUS(QVBox::OnFocus)
  EVT_KILL_FOCUS(QVBox::OnFocus)
wxEND_EVENT_TABLE()

QVBox::QVBox(wxWindow* parent, QVBoxType type, int id, const wxPoint& pos, const wxSize& size)
    : _type(type) {
  // wxAutoBufferedPaintDC in OnPaint requires this style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, "box");
  Bind(wxEVT_SYS_COLOUR_CHANGED, &QVBox::OnSystemColourChanged, this);
}

QVBox::~QVBox() = default;

// Keeps the present width and asks for a height of one pixel, as a divider needs.
wxSize QVBox::DoGetBestClientSize() const { return wxSize(GetClientSize().x, 1); }

void QVBox::SetAcceptsFocus(bool accepts) {
  _acceptsFocus = accepts;
  SetCanFocus(accepts);
}

void QVBox::OnFocus(wxFocusEvent& event) { event.Skip(); }

// Looked up once and kept until OnSystemColourChanged drops the stored copy.
wxVisualAttributes QVBox::GetDefaultAttributes() const {
  if (!_haveDefaultAttributes) {
    _defaultAttributes = wxControl::GetDefaultAttributes();
    _haveDefaultAttributes = true;
  }
  return _defaultAttributes;
}

void QVBox::OnSystemColourChanged(wxSysColourChangedEvent& event) {
  _haveDefaultAttributes = false;
  Refresh(true);
  event.Skip();
}

void QVBox::OnPaint(wxPaintEvent&) {
  const wxSize size = GetClientSize();
  if (_paintCallback) {
    // The owner draws everything, paint context included.
    _paintCallback(this, wxRect(GetClientAreaOrigin(), size));
    return;
  }
  wxAutoBufferedPaintDC dc(this);
  DrawBox(dc);
}

void QVBox::DrawBox(wxDC& dc) {
  const wxSize size = GetClientSize();
  dc.SetBackground(*wxTRANSPARENT_BRUSH);
  dc.Clear();
  wxColour fill;
  switch (_type) {
    // Nothing is filled for this type; only the clear above has taken place.
    case QVBoxTypeLCD: return;
    case QVBoxTypeColor: fill = _color; break;
    default: fill = TXDividerLineColor(); break;
  }
  // An unset colour leaves the box unpainted.
  if (!fill.IsOk()) return;
  DCGraphics gc(dc);
  if (!gc) return;
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->SetBrush(wxBrush(fill));
  gc->DrawRectangle(0, 0, size.x, size.y);
}

}  // namespace QWX
