#include "ScreenFit.h"

#include "TXWxAdditions.h"

#include <wx/dc.h>

#include <algorithm>
#include <cmath>

namespace QWX {

ScreenFit ComputeScreenFit(const wxSize& imageSize, const wxSize& clientSize) {
  ScreenFit fit;
  if (imageSize.x <= 0 || imageSize.y <= 0 || clientSize.x <= 0 || clientSize.y <= 0) return fit;
  const double room = std::min(static_cast<double>(clientSize.x) / imageSize.x,
                               static_cast<double>(clientSize.y) / imageSize.y);
  // The nearest tenth, unless it draws past the box: then the tenth below,
  // so the picture is never cropped.
  double s = std::round(room * 10.0) / 10.0;
  if (s > room) s = std::floor(room * 10.0) / 10.0;
  if (s <= 0) return fit;
  fit.scale = s;
  fit.drawn = wxSize(static_cast<int>(std::round(imageSize.x * s)),
                     static_cast<int>(std::round(imageSize.y * s)));
  fit.offset = TXCenterSizeInRect(fit.drawn, wxRect(wxPoint(0, 0), clientSize)).GetPosition();
  fit.drawOrigin = wxPoint(static_cast<int>(fit.offset.x / s), static_cast<int>(fit.offset.y / s));
  return fit;
}

void DrawScreenPicture(wxDC& dc, const wxBitmap& picture, const ScreenFit& fit,
                       bool exactOffset) {
  if (!picture.IsOk() || fit.scale <= 0) return;
  // The context's user scale magnifies bitmaps nearest-neighbour (a
  // graphics context's own scaling would filter them on GTK).
  double oldX, oldY;
  dc.GetUserScale(&oldX, &oldY);
  const wxPoint oldOrigin = dc.GetDeviceOrigin();
  dc.SetUserScale(fit.scale, fit.scale);
  if (exactOffset) {
    dc.SetDeviceOrigin(oldOrigin.x + fit.offset.x, oldOrigin.y + fit.offset.y);
    dc.DrawBitmap(picture, 0, 0, false);
    dc.SetDeviceOrigin(oldOrigin.x, oldOrigin.y);
  } else {
    dc.DrawBitmap(picture, fit.drawOrigin.x, fit.drawOrigin.y, false);
  }
  dc.SetUserScale(oldX, oldY);
}

}  // namespace QWX
