// The screen view inside the LCD box: shows the device's frame image,
// magnified nearest-neighbour to the window's size. The window is backed by
// a screen layer (OSXCreateLayerBackedView); the main window assigns each
// rendered frame to _frameImage and hands it to the layer.
#pragma once

#include "QVBox.h"

#include <wx/bitmap.h>
#include <wx/image.h>

namespace QWX {

class QVImageWindow : public QVBox {
 public:
  QVImageWindow(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);
  ~QVImageWindow() override;

  // A new frame image of the size, black, given to the layer at once.
  void resetFrameImage(const wxSize& size);

  void OnPaint(wxPaintEvent& event) override;

  // The picture the paint handler draws, into a context of the client size.
  void DrawFrame(wxDC& dc, const wxSize& clientSize);

  wxImage _frameImage;       // current screen image in device pixels (rotated)
  wxBitmap _backingBitmap;   // off-screen buffer of the paint handler
};

}  // namespace QWX
