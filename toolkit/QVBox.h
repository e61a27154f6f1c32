// A borderless content box: a flat fill in the divider colour or its own
// colour, no fill at all, or an owner's paint callback. Takes the keyboard
// focus only when its owner allows it. Base of the LCD box and its image
// window.
#pragma once

#include <wx/control.h>

#include <cstdint>
#include <functional>

namespace QWX {

enum QVBoxType : int32_t {
  QVBoxTypeDivider = 0,  // divider-line colour, following the appearance
  QVBoxTypeLCD = 1,      // no fill
  QVBoxTypeColor = 2,    // filled with _color
};

class QVBox : public wxControl {
 public:
  QVBox(wxWindow* parent, QVBoxType type, int id = wxID_ANY,
        const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
  ~QVBox() override;

  // Replaces the box's own drawing when set; it makes its own paint context.
  std::function<void(QVBox*, wxRect)> _paintCallback;
  wxColour _color;
  QVBoxType _type;
  bool _acceptsFocus = false;

  // Lets the box take the keyboard focus (from a click or SetFocus) or not.
  void SetAcceptsFocus(bool accepts);
  bool AcceptsFocus() const override { return _acceptsFocus; }
  bool AcceptsFocusFromKeyboard() const override { return _acceptsFocus; }

  virtual void OnPaint(wxPaintEvent& event);

  // The toolkit's default font and colours, asked of GTK once: every paint
  // context asks for them and GTK answers slowly. A theme change asks again.
  wxVisualAttributes GetDefaultAttributes() const override;

  // The box's own look drawn into a context of its client size: cleared to
  // transparent, then the fill of its type. Used by OnPaint.
  void DrawBox(wxDC& dc);

 protected:
  wxSize DoGetBestClientSize() const override;

 private:
  void OnFocus(wxFocusEvent& event);
  void OnSystemColourChanged(wxSysColourChangedEvent& event);

  mutable wxVisualAttributes _defaultAttributes;
  mutable bool _haveDefaultAttributes = false;

  wxDECLARE_EVENT_TABLE();
};

}  // namespace QWX
