// Where the device screen's picture goes in a window: one uniform scale
// (rounded to a tenth) and the drawn size centred in the client area, drawn
// with nearest-neighbour magnification so one-bit pixels stay sharp.
#pragma once

#include <wx/bitmap.h>
#include <wx/gdicmn.h>

class wxDC;

namespace QWX {

struct ScreenFit {
  double scale = 0;     // user scale of the drawing; 0 when nothing fits
  wxSize drawn;         // the picture's size in the window
  wxPoint offset;       // its top-left corner when centred in the client area
  wxPoint drawOrigin;   // where it lands: the offset divided by the scale,
                        // truncated, in scaled coordinates
};

ScreenFit ComputeScreenFit(const wxSize& imageSize, const wxSize& clientSize);

// Draws the bitmap as the fit says, magnified nearest-neighbour: at the
// truncated drawOrigin, or with `exactOffset` at the centred offset itself.
void DrawScreenPicture(wxDC& dc, const wxBitmap& picture, const ScreenFit& fit,
                       bool exactOffset = false);

}  // namespace QWX
