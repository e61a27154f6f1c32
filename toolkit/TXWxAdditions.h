// Colour arithmetic, bitmap tinting and density scaling, centring, theme
// colours, font fitting and unique names, shared by every window.
#pragma once

#include <cstdint>
#include <functional>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/arrstr.h>
#include <wx/font.h>

class wxWindow;
class wxGraphicsPath;
class wxDC;
class wxButton;
class wxPanel;

namespace QWX {

// Button looks of TXColorWithEffect.
enum TXColorEffect : int32_t {
  TXColorEffectNone = 0,
  TXColorEffectPressed = 1,
  TXColorEffectHover = 2,
};

// True when the colour's luminance is below one half and it is not fully
// transparent. An invalid colour is not dark.
bool TXIsDarkColor(const wxColour& color);

// The contrast ratio of two opaque colours by their relative luminance
// (sRGB): 1 for equal colours up to 21 for black on white.
double TXContrastRatio(const wxColour& a, const wxColour& b);
// The colour itself when it reaches the ratio against the background;
// otherwise the colour moved step by step toward black (on a light
// background) or white (on a dark one) until it does.
wxColour TXColorWithContrast(const wxColour& color, const wxColour& background, double ratio);

// The bitmap's shape filled with the colour; alpha is scaled by the colour's.
wxBitmap TXTintBitmapWithColor(const wxBitmap& bitmap, const wxColour& color);

// A rectangle of the size centred in the rectangle (offsets floored).
wxRect TXCenterSizeInRect(const wxSize& size, const wxRect& rect);

// Adapts a picture (2x when the window's DPI scale is above 1.1) to the
// window's pixel density.
// A tool button's template icon: `draw` adds lines to a path laid out on a
// 16-unit grid (unit = side / 16 pixels), which is stroked in black, 1.5
// units wide, on a transparent square of `side` pixels; the button tints it.
wxBitmap TXDrawTemplateIcon(int side, const std::function<void(wxGraphicsPath& path, double unit)>& draw);

wxBitmap TXDPIScaledPNGBitmap(wxWindow* window, const wxBitmap& bitmap);
// The same for given scale factors (the window's DPI and content scale).
wxBitmap TXDPIScaledPNGBitmap(double dpiScale, double contentScale, const wxBitmap& bitmap);

// The bitmap resampled (high quality) to the size, tagged with the scale.
wxBitmap TXScaleBitmap(const wxBitmap& bitmap, const wxSize& size, double scaleFactor);

// The bitmap's size in logical points.
wxSize TXBitmapPointSize(const wxBitmap& bitmap);

wxColour TXColorWithEffect(const wxColour& color, TXColorEffect effect);
wxColour TXColorByAdjustingLightness(const wxColour& color, double delta, double minimumLightness);
wxColour TXDividerLineColor();

void TXColorGetHSLComponents(const wxColour& color, double* hue, double* saturation,
                             double* lightness, double* alpha);
wxColour TXColorWithHSLComponents(double hue, double saturation, double lightness, double alpha);

void TXControlSetDarkTheme(wxWindow* window);
wxPanel* TXCreateVisualEffectsPanel(wxWindow* parent, bool dark);

// The colour stored under "name-variant"; the first request stores its
// default and fixes the colour for the rest of the run.
wxColour TXGetThemeColor(wxWindow* window, const wxColour& defaultColor,
                         const wxString& name, const wxString& variant);

// Kept for the callers that adjust push buttons on other desktops; nothing
// to do here.
void MSWButtonSizeFixUp(wxButton* button);

// A name not in the array: the name itself, or it with a number appended
// (or its trailing number raised).
wxString StringUniqueToArray(const wxString& name, const wxArrayString& names);

bool IsEqualFloats(float a, float b);

// Shrinks the font by five sixths at a time until the text fits the width;
// returns the text's size in the fitted font. The context keeps its font.
wxSize TXFitFontInWidth(wxDC& dc, const wxString& text, wxFont& font, long maxWidth);

}  // namespace QWX
