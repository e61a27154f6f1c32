/*
 * Draws a vertical slider and turns mouse input into a value from 0 to 1. The positions used for
 * drawing and hit testing are worked out afresh from the client size, the icon and _value, so a
 * resize needs no bookkeeping. A press on the handle sets _dragging and captures the mouse; motion
 * then goes through HandleDragPoint, which stores the value, repaints and queues the event.
 * SetValue is the way in for the program: it repaints without an event and yields to a running
 * drag.
 */
#include "DeviceSlider.h"

#include "DCGraphics.h"
#include "DeviceColors.h"
#include "TXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <algorithm>

namespace QWX {

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceSlider, wxControl)
    EVT_PAINT(DeviceSlider::OnPaint)
    EVT_LEFT_DOWN(DeviceSlider::OnLeftDown)
    EVT_LEFT_DCLICK(DeviceSlider::OnLeftDoubleClick)
    EVT_MOTION(DeviceSlider::OnMotion)
    EVT_LEFT_UP(DeviceSlider::OnLeftUp)
    EVT_MOUSE_CAPTURE_LOST(DeviceSlider::OnCaptureLost)
wxEND_EVENT_TABLE()
// clang-format on

DeviceSlider::DeviceSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long,
                           const wxString& name) {
  // The window must exist before its styles and colours are set. The paint background style is
  // what wxAutoBufferedPaintDC in OnPaint requires. The style argument is ignored: the border is
  // always off.
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetForegroundColour(Color_DarkText);
  SetBackgroundColour(Color_Device);
}

DeviceSlider::~DeviceSlider() = default;

// Lowest handle centre. With a client height of 150 and an icon 16 high: 150 - (7 + 16 + 16) =
// 111, while Top() is 15.
int DeviceSlider::Bottom() const {
  // The icon's pixel height, as the layout has always reserved it.
  const int ih = _icon.IsOk() ? _icon.GetHeight() : 0;
  return GetClientSize().y - (_handleRadius + ih + 2 * _margin);
}

void DeviceSlider::GetGuideEndPoints(wxPoint& top, wxPoint& bottom) const {
  const int x = GetClientSize().x / 2;
  top = wxPoint(x, Top());
  bottom = wxPoint(x, Bottom());
}

wxPoint DeviceSlider::GetHandlePoint() const {
  const int bottom = Bottom(), span = bottom - Top();
  // Pixel y grows downwards, so the value is subtracted from the bottom: with 111 and a span of
  // 96, 0.5 gives 63.
  return wxPoint(GetClientSize().x / 2, int(bottom - span * _value));
}

wxRect DeviceSlider::GetHandleRect() const {
  const wxPoint c = GetHandlePoint();
  return wxRect(c.x - _handleRadius, c.y - _handleRadius, 2 * _handleRadius, 2 * _handleRadius);
}

wxRect DeviceSlider::GetTrackRect() const {
  return wxRect(int(GetClientSize().x / 2 - 1.5), Top(), 3, Bottom() - Top());
}

wxRect DeviceSlider::GetIconRect() const {
  const wxSize client = GetClientSize();
  const wxSize ps = TXBitmapPointSize(_icon);
  const int ih = _icon.IsOk() ? _icon.GetHeight() : 0;
  // The top edge uses the same icon height as Bottom(), which leaves exactly _margin between the
  // lowest handle and the icon: 150 - 16 - 8 = 126 = 111 + 7 + 8.
  return wxRect(client.x / 2 - ps.x / 2, client.y - ih - _margin, ps.x, ps.y);
}

void DeviceSlider::RepaintNow() {
  // No erase is needed, since DrawSlider clears the whole background. Update paints at once
  // instead of waiting for the event loop.
  Refresh(false);
  Update();
}

void DeviceSlider::SetValue(float value) {
  if (_dragging) return;
  _value = std::clamp(value, 0.0f, 1.0f);
  RepaintNow();
}

void DeviceSlider::SetIconImage(const wxBitmap& icon) {
  _icon = icon;
  RepaintNow();
}

// Does not repaint; new colours show at the next paint. An invalid colour leaves its part undrawn.
void DeviceSlider::SetColors(const wxColour& upperTrack, const wxColour& lowerTrack, const wxColour& handleFill,
                             const wxColour& handleOutline) {
  _upperTrackColor = upperTrack;
  _lowerTrackColor = lowerTrack;
  _handleFillColor = handleFill;
  _handleOutlineColor = handleOutline;
}

// Writes _value directly because SetValue would drop it during a drag. The division is reached
// only when top < y < bottom, so span is positive there even if the control is very small.
void DeviceSlider::HandleDragPoint(const wxPoint& p) {
  const int top = Top(), bottom = Bottom(), span = bottom - top;
  if (p.y <= top)
    _value = 1;
  else if (p.y < bottom)
    _value = float(bottom - p.y) / float(span);
  else
    _value = 0;
  RepaintNow();
  PostSliderEvent();
}

void DeviceSlider::PostSliderEvent() {
  // QueueEvent takes ownership of the event and delivers it later. The event carries no value, so
  // a handler has to read GetValue().
  auto* event = new wxCommandEvent(wxEVT_SLIDER, 0);
  event->SetEventObject(this);
  QueueEvent(event);
}

void DeviceSlider::PostButtonEvent() {
  auto* event = new wxCommandEvent(wxEVT_BUTTON, 0);
  event->SetEventObject(this);
  QueueEvent(event);
}

void DeviceSlider::OnLeftDown(wxMouseEvent& event) {
  const wxPoint p = event.GetPosition();
  // The handle is tested before the track it covers, so grabbing it does not shift the value. A
  // track click moves the handle once but starts no drag.
  if (GetHandleRect().Contains(p)) {
    _dragging = true;
    CaptureMouse();
  } else if (GetTrackRect().Contains(p)) {
    HandleDragPoint(p);
  }
  if (GetIconRect().Contains(p)) PostButtonEvent();
}

// wxWidgets sends this in place of the second press of a double click; without it, a quick second
// grab of the handle would not drag.
void DeviceSlider::OnLeftDoubleClick(wxMouseEvent& event) {
  if (!GetHandleRect().Contains(event.GetPosition())) return;
  _dragging = true;
  if (!HasCapture()) CaptureMouse();
}

void DeviceSlider::OnMotion(wxMouseEvent& event) {
  if (_dragging) HandleDragPoint(event.GetPosition());
}

void DeviceSlider::OnLeftUp(wxMouseEvent&) {
  if (!_dragging) return;
  _dragging = false;
  if (HasCapture()) ReleaseMouse();
}

// The capture is already gone here, so ReleaseMouse must not be called.
void DeviceSlider::OnCaptureLost(wxMouseCaptureLostEvent&) { _dragging = false; }

void DeviceSlider::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawSlider(dc);
}

void DeviceSlider::DrawSlider(wxDC& dc) {
  const wxColour bg = GetBackgroundColour();
  // GTK child windows do not composite: a fully transparent body (the
  // system look) shows the parent's background colour.
  if (bg.IsOk() && bg.Alpha() == 0)
    dc.SetBackground(GetParent() ? wxBrush(GetParent()->GetBackgroundColour()) : *wxTRANSPARENT_BRUSH);
  else
    dc.SetBackground(wxBrush(bg));
  dc.Clear();
  DCGraphics gc(dc);
  if (!gc) return;
  wxPoint top, bottom;
  GetGuideEndPoints(top, bottom);
  const wxPoint handle = GetHandlePoint();
  gc->SetBrush(*wxTRANSPARENT_BRUSH);
  if (_upperTrackColor.IsOk()) {
    gc->SetPen(wxPen(_upperTrackColor, 3));
    gc->StrokeLine(top.x, top.y, handle.x, handle.y);
  }
  if (_lowerTrackColor.IsOk()) {
    gc->SetPen(wxPen(_lowerTrackColor, 3));
    gc->StrokeLine(handle.x, handle.y, bottom.x, bottom.y);
  }
  gc->SetBrush(_handleFillColor.IsOk() ? wxBrush(_handleFillColor) : *wxTRANSPARENT_BRUSH);
  gc->SetPen(_handleOutlineColor.IsOk() ? wxPen(_handleOutlineColor, 1) : *wxTRANSPARENT_PEN);
  // Drawn after both track parts so that the handle covers the point where they meet.
  gc->DrawEllipse(handle.x - _handleRadius, handle.y - _handleRadius, 2 * _handleRadius, 2 * _handleRadius);
  if (_icon.IsOk()) {
    const wxRect r = GetIconRect();
    gc->DrawBitmap(_icon, r.x, r.y, r.width, r.height);
  }
}

}  // namespace QWX
