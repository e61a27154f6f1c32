/*
 * Turns mouse input and owner calls into a few flags, and draws the button from those flags.
 * Presses, releases, the pointer leaving and disabling while held go through SetMouseState, which
 * updates _mouseDown and _highlighted and decides by style whether PostEvent queues a
 * wxEVT_BUTTON. DrawButton layers background, hover tint, device picture, icon, label and key hint
 * in that order. The setters for the two picture sets store without repainting, so the owner has
 * to refresh if the button is already on screen.
 */
#include "DeviceButton.h"

#include <wx/settings.h>

#include "DCGraphics.h"
#include "TXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

namespace QWX {

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceButton, wxControl)
    EVT_PAINT(DeviceButton::OnPaint)
    EVT_LEFT_DOWN(DeviceButton::OnLeftDown)
    EVT_LEFT_DCLICK(DeviceButton::OnLeftDown)
    EVT_LEFT_UP(DeviceButton::OnLeftUp)
    EVT_ENTER_WINDOW(DeviceButton::OnEnter)
    EVT_LEAVE_WINDOW(DeviceButton::OnLeave)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// IsSameAs compares the shared bitmap data, not the pixels: the same picture decoded twice counts
// as different and just costs a repaint.
bool SameImage(const wxBitmap& a, const wxBitmap& b) {
  return a.IsSameAs(b) || (!a.IsOk() && !b.IsOk());
}

// Where a picture of the size goes in the client size by the alignment.
wxPoint Place(const wxSize& client, const wxSize& picture, int alignment) {
  // Without a centre or far-edge flag an axis stays at 0. A 20x20 picture in a 40x40 client with
  // wxALIGN_CENTER_HORIZONTAL alone lands at (10, 0); a picture larger than the client gets a
  // negative offset and is cropped.
  int x = 0, y = 0;
  if (alignment & wxALIGN_CENTER_HORIZONTAL)
    x = (client.x - picture.x) / 2;
  else if (alignment & wxALIGN_RIGHT)
    x = client.x - picture.x;
  if (alignment & wxALIGN_CENTER_VERTICAL)
    y = (client.y - picture.y) / 2;
  else if (alignment & wxALIGN_BOTTOM)
    y = client.y - picture.y;
  return wxPoint(x, y);
}

}  // namespace

DeviceButton::DeviceButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                           const wxSize& size, long style, const wxString& name)
    : _style(style) {
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
  // wxAutoBufferedPaintDC in OnPaint requires this background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetLabel(label);
}

DeviceButton::~DeviceButton() = default;

void DeviceButton::RepaintNow() {
  // Refresh alone would wait for the event loop; Update paints the invalid area before the setter
  // returns.
  Refresh(false);
  Update();
}

void DeviceButton::SetDeviceImages(const wxBitmap& normal, const wxBitmap& pressed) {
  _deviceImages[0][0] = normal;
  _deviceImages[0][1] = pressed;
}

void DeviceButton::SetAlternateDeviceImages(const wxBitmap& normal, const wxBitmap& pressed) {
  _deviceImages[1][0] = normal;
  _deviceImages[1][1] = pressed;
}

void DeviceButton::SetUseAlternateDeviceImage(bool use) {
  // A request is ignored while the alternate set has no normal picture, so a button given one set
  // can be themed like the others.
  if (uint8_t(use) == _imageIndex || !_deviceImages[1][0].IsOk()) return;
  _imageIndex = use ? 1 : 0;
  RepaintNow();
}

void DeviceButton::SetIconImage(const wxBitmap& icon) {
  if (SameImage(icon, _icons[0])) return;
  _icons[0] = icon;
  RepaintNow();
}

void DeviceButton::SetAlternateIconImage(const wxBitmap& icon) {
  if (SameImage(icon, _icons[1])) return;
  _icons[1] = icon;
  RepaintNow();
}

void DeviceButton::SetUseAlternateIcon(bool use) {
  if (!_icons[1].IsOk()) return;
  _iconIndex = use ? 1 : 0;
  RepaintNow();
}

void DeviceButton::SetDisabledIcon(const wxBitmap& icon) {
  if (SameImage(icon, _disabledIcon)) return;
  _disabledIcon = icon;
  // DrawButton uses this icon just for a disabled button, so an enabled one has nothing to
  // repaint.
  if (!IsEnabled()) RepaintNow();
}

void DeviceButton::SetKeyHint(const wxString& hint) {
  if (hint == _keyHint) return;
  _keyHint = hint;
  RepaintNow();
}

void DeviceButton::SetHighlighted(bool highlighted) {
  // This shows the pressed picture without touching _mouseDown and without an event.
  if (highlighted == _highlighted) return;
  _highlighted = highlighted;
  Refresh(true);
}

void DeviceButton::SetState(bool state) {
  if (state != _state) {
    _state = state;
    Refresh(true);
  }
  // The highlight is dropped even when the state itself does not change.
  if (_highlighted) {
    _highlighted = false;
    Refresh(true);
  }
}

void DeviceButton::SetMouseState(bool down, bool) {
  if (_mouseDown == down) return;
  const bool wasDown = _mouseDown;
  // The flag must change before PostEvent, which copies it into the event. Without kClick a press
  // posts 1 and the release posts 0. With kClick the press is silent and the release posts a
  // single event, provided the pointer is still inside.
  _mouseDown = down;
  if (_highlighted != down) {
    _highlighted = down;
    Refresh(true);
  }
  if (!(_style & kClick))
    PostEvent();
  else if (wasDown && _mouseInside && !down)
    PostEvent();
}

bool DeviceButton::Enable(bool enable) {
  const bool result = wxControl::Enable(enable);
  // A disabled window gets no mouse-up, so a held button is released here; otherwise _mouseDown
  // would stay set.
  if (!enable && _mouseDown) SetMouseState(false);
  Refresh(true);
  return result;
}

void DeviceButton::PostEvent() {
  // QueueEvent takes ownership of the heap event, so it must not be deleted here. Its id is 0, not
  // the window's, so receivers tell buttons apart by the event object.
  auto* event = new wxCommandEvent(wxEVT_BUTTON, 0);
  event->SetEventObject(this);
  event->SetInt(_mouseDown ? 1 : 0);
  QueueEvent(event);
}

void DeviceButton::OnLeftDown(wxMouseEvent&) {
  // The second press of a double click comes here too, through the event table, so fast clicking
  // loses no press.
  _mouseInside = true;
  SetMouseState(true);
  Refresh(true);
}

void DeviceButton::OnLeftUp(wxMouseEvent&) {
  SetMouseState(false);
  // SetMouseState(false) has just cleared the highlight; a hover button gets it back because the
  // pointer is still over it.
  if (IsHoverStyle() && !_highlighted) {
    _highlighted = true;
    Refresh(true);
  }
}

void DeviceButton::OnEnter(wxMouseEvent&) {
  _mouseInside = true;
  if (IsHoverStyle()) {
    _highlighted = true;
    Refresh(true);
  }
}

void DeviceButton::OnLeave(wxMouseEvent&) {
  // This must precede SetMouseState: a kClick button then sees the pointer outside and drops the
  // click, while other styles still post their release.
  _mouseInside = false;
  SetMouseState(false);
  if (IsHoverStyle()) {
    _highlighted = false;
    Refresh(true);
  }
}

const wxBitmap& DeviceButton::CurrentDeviceImage() const {
  // The pressed picture follows _highlighted, not _mouseDown, so SetHighlighted can show it as
  // well.
  return _deviceImages[_imageIndex][_highlighted ? 1 : 0];
}

void DeviceButton::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawButton(dc);
}

void DeviceButton::DrawButton(wxDC& dc) {
  const wxSize client = GetClientSize();
  const int w = client.x, h = client.y;
  const wxColour bg = GetBackgroundColour();
  // GTK child windows do not composite: a fully transparent body (the
  // system look) shows the first opaque background of its parents, the
  // window's own at the latest. A transparent brush would clear the
  // buffered picture to black.
  if (bg.IsOk() && bg.Alpha() == 0) {
    wxColour behind = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    for (wxWindow* parent = GetParent(); parent != nullptr; parent = parent->GetParent()) {
      const wxColour c = parent->GetBackgroundColour();
      if (c.IsOk() && c.Alpha() != 0) {
        behind = c;
        break;
      }
      if (parent->IsTopLevel()) break;
    }
    // Rebuilding the colour from its three components drops any partial alpha and makes the brush
    // opaque.
    dc.SetBackground(wxBrush(wxColour(behind.Red(), behind.Green(), behind.Blue())));
  } else {
    dc.SetBackground(wxBrush(bg));
  }
  dc.Clear();

  if (IsHoverStyle() && (_state || _highlighted)) {
    DCGraphics gc(dc);
    if (gc) {
      const bool dark = TXIsDarkColor(GetForegroundColour());
      // The tint doubles from 25 to 50 of 255 while the button is held, which sets a press apart
      // from mere hovering.
      const unsigned char alpha = _mouseDown ? 50 : 25;
      gc->SetPen(*wxTRANSPARENT_PEN);
      gc->SetBrush(wxBrush(dark ? wxColour(0, 0, 0, alpha) : wxColour(255, 255, 255, alpha)));
      gc->DrawRoundedRectangle(0, 0, w, h, 6);
    }
  }

  const wxBitmap& picture = CurrentDeviceImage();
  if (picture.IsOk()) {
    const wxSize ps = TXBitmapPointSize(picture);
    dc.DrawBitmap(picture, Place(client, ps, _iconAlignment), true);
  }

  // A disabled button without its own disabled icon keeps showing the current one.
  const wxBitmap& icon = (!IsEnabled() && _disabledIcon.IsOk()) ? _disabledIcon : _icons[_iconIndex];
  if (icon.IsOk()) {
    const wxSize is = TXBitmapPointSize(icon);
    dc.DrawBitmap(icon, Place(client, is, wxALIGN_CENTER), true);
  }

  // Both bits are needed: style 5 draws the label, style 1 or 4 alone does not.
  if ((_style & 1) && (_style & kShowLabel)) {
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    dc.DrawLabel(GetLabel(), wxRect(client), _labelAlignment);
  }

  if (!_keyHint.empty()) {
    dc.SetFont(_hintFont.IsOk() ? _hintFont : GetFont());
    dc.SetTextForeground(GetForegroundColour());
    const wxSize ts = dc.GetTextExtent(_keyHint);
    dc.DrawText(_keyHint, int((w - ts.x) * 0.5), int((h - ts.y) * 0.5));
  }
}

}  // namespace QWX
