// A read-only badge: the control's label centred on a pill-shaped
// translucent background. No input, no focus, no events.
#pragma once

#include <wx/control.h>

class TXCapsuleControl : public wxControl {
 public:
  TXCapsuleControl(wxWindow* parent, wxWindowID id, wxString label);
  ~TXCapsuleControl() override;

  bool AcceptsFocus() const override { return _acceptsFocus; }
  bool AcceptsFocusFromKeyboard() const override { return _acceptsFocus; }

  void UpdateAppearance();
  void DrawCapsule(wxDC& dc);
  virtual void OnPaint(wxPaintEvent& event);

  wxColour _fillColor;
  bool _acceptsFocus = false;

 protected:
  wxSize DoGetBestClientSize() const override;

 private:
  void SystemColorChanged(wxSysColourChangedEvent& event);
};
