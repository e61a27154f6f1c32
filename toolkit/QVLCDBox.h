// The frame around the device screen: a rounded rectangle in the frame
// colour holding the screen view centred with a 9-point margin, and a hidden
// error card overlay.
#pragma once

#include "QVBox.h"

#include <wx/string.h>

class wxSizerItem;

namespace QWX {

class QVImageWindow;

class QVLCDBox : public QVBox {
 public:
  QVLCDBox(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize);
  ~QVLCDBox() override;

  void OnPaint(wxPaintEvent& event) override;

  // True when a repaint of this region is only a new frame on the screen
  // view, which draws that itself.
  bool IsScreenOnlyRepaint(const wxRect& updateBox) const;

  // The frame drawn into a context of the client size.
  void DrawFrame(wxDC& dc);
  // The error card drawn into a context of the overlay's client size.
  void DrawErrorCard(wxDC& dc);

  wxSizerItem* _imageItem = nullptr;
  QVImageWindow* _imageWindow = nullptr;
  wxColour _frameColor;
  wxString _errorTitle;
  wxString _errorMessage;
  QVBox* _errorOverlay = nullptr;
  bool _drawBezel = true;

 private:
  void OnPaintErrorOverlay(wxPaintEvent& event);
};

}  // namespace QWX
