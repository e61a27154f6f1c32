// A picture button without native chrome: the drawn device's Lock, Menu,
// d-pad, B and A buttons and the tool buttons of the window's strip. It
// draws a device picture (pressed variant, alternate set), an icon, a label
// and a keyboard hint, follows the mouse and reports presses and releases
// as wxEVT_BUTTON events queued to itself. It never takes the focus.
//
// Each event carries the button's state when it was posted in its integer
// (1 press, 0 release): events are queued, and a quick click whose press and
// release both happen before the queue runs would otherwise reach the
// receiver as two releases. _mouseDown stays the live state.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/font.h>

#include <cstdint>

namespace QWX {

class DeviceButton : public wxControl {
 public:
  // Style bits.
  static constexpr long kClick = 2;      // one event on a completed click only
  static constexpr long kShowLabel = 4;  // with 1: the label is drawn
  static constexpr long kHover = 8;      // with 2: highlight follows the pointer

  DeviceButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "devicebutton");
  ~DeviceButton() override;

  bool Enable(bool enable = true) override;
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

  void SetButtonCode(int code) { _buttonCode = code; }
  void SetLabelAlignment(int alignment) { _labelAlignment = alignment; }
  void SetIconAlignment(int alignment) { _iconAlignment = alignment; }
  void SetHintFont(const wxFont& font) { _hintFont = font; }
  void SetDeviceImages(const wxBitmap& normal, const wxBitmap& pressed);
  void SetAlternateDeviceImages(const wxBitmap& normal, const wxBitmap& pressed);
  void SetUseAlternateDeviceImage(bool use);
  void SetIconImage(const wxBitmap& icon);
  void SetAlternateIconImage(const wxBitmap& icon);
  void SetUseAlternateIcon(bool use);
  void SetDisabledIcon(const wxBitmap& icon);
  void SetKeyHint(const wxString& hint);
  void SetHighlighted(bool highlighted);
  void SetState(bool state);
  // The press and release routine; the second argument is not used.
  void SetMouseState(bool down, bool unused = false);
  void PostEvent();

  // The button drawn into a context of its client size.
  void DrawButton(wxDC& dc);
  // The device picture the button shows now (pressed or not, its set).
  const wxBitmap& CurrentDeviceImage() const;

  long _style;
  bool _state = false;
  bool _highlighted = false;
  uint8_t _iconIndex = 0;
  uint8_t _imageIndex = 0;
  bool _mouseDown = false;
  bool _mouseInside = false;
  int _buttonCode = 0;
  int _labelAlignment = wxALIGN_BOTTOM | wxALIGN_CENTER_HORIZONTAL;
  int _iconAlignment = wxALIGN_CENTER_HORIZONTAL;
  wxString _keyHint;
  wxFont _hintFont;
  wxBitmap _deviceImages[2][2];  // [set][0 normal, 1 pressed]
  wxBitmap _icons[2];
  wxBitmap _disabledIcon;

 private:
  bool IsHoverStyle() const { return (_style & (kClick | kHover)) == (kClick | kHover); }
  void RepaintNow();
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnEnter(wxMouseEvent& event);
  void OnLeave(wxMouseEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace QWX
