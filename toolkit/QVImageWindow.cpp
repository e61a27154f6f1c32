/*
 * Keeps the screen picture and paints it scaled and centred by ScreenFit. resetFrameImage replaces
 * the picture and hands it to the layer; OnPaint chooses a paint context and passes it to
 * DrawFrame, which fills with the background colour while there is no image.
 */
#include "QVImageWindow.h"

#include "OSXAdditions.h"
#include "ScreenFit.h"

#include <wx/dcbuffer.h>

namespace QWX {

QVImageWindow::QVImageWindow(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : QVBox(parent, QVBoxTypeLCD, id, pos, size) {}

QVImageWindow::~QVImageWindow() = default;

void QVImageWindow::resetFrameImage(const wxSize& size) {
  if (size.x > 0 && size.y > 0)
    _frameImage = wxImage(size.x, size.y, true);
  else
    _frameImage = wxImage();
  OSXSetLayerImage(this, _frameImage);
}

void QVImageWindow::DrawFrame(wxDC& dc, const wxSize& clientSize) {
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  if (!_frameImage.IsOk()) {
    dc.Clear();
    return;
  }
  const ScreenFit fit = ComputeScreenFit(_frameImage.GetSize(), clientSize);
  if (fit.offset.x != 0 && fit.offset.y != 0) dc.Clear();
  DrawScreenPicture(dc, wxBitmap(_frameImage, wxBITMAP_SCREEN_DEPTH, 1.0), fit);
}

void QVImageWindow::OnPaint(wxPaintEvent&) {
  const wxSize client = GetClientSize();
  if (!_frameImage.IsOk()) {
    wxAutoBufferedPaintDC dc(this);
    DrawFrame(dc, client);
    return;
  }
  if (client.x <= 0 || client.y <= 0) {
    // wxWidgets needs a paint context in a paint handler even when nothing is drawn. Returning
    // here also avoids creating a bitmap without area.
    wxPaintDC dc(this);
    return;
  }
  // Kept between paints and rebuilt only on a size change.
  if (!_backingBitmap.IsOk() || _backingBitmap.GetSize() != client)
    _backingBitmap = wxBitmap(client.x, client.y, wxBITMAP_SCREEN_DEPTH);
  wxBufferedPaintDC dc(this, _backingBitmap);
  DrawFrame(dc, client);
}

}  // namespace QWX
