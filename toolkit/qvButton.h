// The small square icon button of the tool windows: one template image,
// tinted with the system text colour, on a rounded translucent background
// that shows while the pointer is over it and deepens while pressed. Every
// left-button release it receives posts wxEVT_BUTTON (id 0) to itself.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

#include <cstdint>

enum QVButtonStyle : int32_t {
  QVButtonStyleNone = 0,
  QVButtonStyleHighlightOnHover = 2,
};

class qvButton : public wxControl {
 public:
  qvButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize, QVButtonStyle style = QVButtonStyleHighlightOnHover,
           const wxValidator& validator = wxDefaultValidator, const wxString& name = "button");
  ~qvButton() override;

  void UpdateTintImage();
  wxSize ScaledImageSize() const;
  void SetHighlighted(bool highlighted);

  // The button drawn into a context of its client size.
  void DrawButton(wxDC& dc);

  wxBitmap _tintedImage;
  wxBitmap _image;
  bool _tintImage = false;
  QVButtonStyle _style;
  bool _highlighted = false;
  bool _pressed = false;
  double _inset = 6.0;
  wxColour _backgroundColor;
  wxColour _tintColor;

 protected:
  wxSize DoGetBestClientSize() const override;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnLeftDoubleClick(wxMouseEvent& event);
  void OnEnterWindow(wxMouseEvent& event);
  void OnLeaveWindow(wxMouseEvent& event);
  void SystemColorChanged(wxSysColourChangedEvent& event);

  wxDECLARE_EVENT_TABLE();
};
