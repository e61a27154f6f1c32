/*
 * Supplies free functions for colours, bitmaps, fonts and names that keep no state, apart from one
 * table of theme colours. Lightness changes go through HSL: the colour is split, its lightness
 * shifted and limited, and the result rebuilt with the same hue, saturation and alpha. Brightness
 * is measured in two ways that must not be mixed: TXIsDarkColor weighs the stored channel values,
 * while the contrast functions convert them to linear light first.
 */
#include "TXWxAdditions.h"

#include "OSXAdditions.h"

#include <wx/button.h>
#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

namespace QWX {

namespace {

// Channel value from the two HSL intermediates and a hue position.
double HueToChannel(double m1, double m2, double t) {
  // Takes t in 0..1 and goes round the hue circle: rising from m1 to m2 in the first sixth, flat
  // at m2 up to one half, falling back by two thirds, then flat at m1. At t = 1/12 the result is
  // halfway between them.
  if (6.0 * t < 1.0) return m1 + (m2 - m1) * 6.0 * t;
  if (2.0 * t < 1.0) return m2;
  if (3.0 * t < 2.0) return m1 + (m2 - m1) * (2.0 / 3.0 - t) * 6.0;
  return m1;
}

unsigned char ToByte(double v) {
  // Inputs are clamped to [0, 1], so the truncation stays in 0..255.
  return static_cast<unsigned char>(std::clamp(v, 0.0, 1.0) * 255.0);
}

std::map<wxString, wxColour>& ThemeColors() {
  // Built on the first call, so it is ready even for code that runs during static initialisation.
  static std::map<wxString, wxColour> sThemeColors;
  return sThemeColors;
}

}  // namespace

bool TXIsDarkColor(const wxColour& color) {
  if (!color.IsOk()) return false;
  // The weights add up to 1, so a grey is judged by its channel value alone: 127 gives 0.498 and
  // is dark, 128 gives 0.502 and is not.
  const double l = 0.2126 * color.Red() / 255.0 + 0.7152 * color.Green() / 255.0 +
                   0.0722 * color.Blue() / 255.0;
  const float luminance = static_cast<float>(l);
  return luminance < 0.5f && color.Alpha() != 0;
}

namespace {

double linearChannel(unsigned char value) {
  const double c = value / 255.0;
  // The sRGB decoding curve, with a straight piece near black. A channel of 128 is 0.502 as stored
  // but only about 0.216 in linear light.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const wxColour& c) {
  return 0.2126 * linearChannel(c.Red()) + 0.7152 * linearChannel(c.Green()) + 0.0722 * linearChannel(c.Blue());
}

}  // namespace

double TXContrastRatio(const wxColour& a, const wxColour& b) {
  // 1.0 is the lowest possible ratio, so an invalid colour fails any threshold above it.
  if (!a.IsOk() || !b.IsOk()) return 1.0;
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxColour TXColorWithContrast(const wxColour& color, const wxColour& background, double ratio) {
  if (!color.IsOk() || !background.IsOk()) return color;
  // Near 0.18 black and white contrast equally well with the background: 0.23 / 0.05 = 4.6 against
  // 1.05 / 0.23 = 4.57. The target is therefore the end that can reach the higher ratio.
  const int target = relativeLuminance(background) > 0.18 ? 0 : 255;
  for (int step = 0; step <= 16; ++step) {
    const double t = step / 16.0;
    const auto mix = [&](unsigned char v) {
      // Step 0 yields the colour itself, so one that already has enough contrast is returned
      // unchanged. With target 0, a channel of 200 becomes 150 at step 4.
      return static_cast<unsigned char>(std::lround(v + (target - v) * t));
    };
    const wxColour c(mix(color.Red()), mix(color.Green()), mix(color.Blue()), color.Alpha());
    if (TXContrastRatio(c, background) >= ratio) return c;
  }
  // Step 16 has already tried this colour, so the requested ratio is not met here; plain black or
  // white is the closest available.
  return wxColour(target, target, target, color.Alpha());
}

wxBitmap TXTintBitmapWithColor(const wxBitmap& bitmap, const wxColour& color) {
  if (!bitmap.IsOk() || !color.IsOk()) return bitmap;
  wxImage image = bitmap.ConvertToImage();
  const long w = image.GetWidth(), h = image.GetHeight();
  if (w > 0 && h > 0) {
    unsigned char* rgb = image.GetData();
    // Without an alpha channel there is no shape to keep: the whole rectangle takes the colour,
    // and the colour's own alpha has no effect.
    unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    const double colorAlpha = color.Alpha();
    for (size_t i = 0; i < count; ++i) {
      rgb[3 * i] = color.Red();
      rgb[3 * i + 1] = color.Green();
      rgb[3 * i + 2] = color.Blue();
      if (alpha) alpha[i] = static_cast<unsigned char>(alpha[i] / 255.0 * colorAlpha);
    }
  }
  // Keeping the scale factor keeps the logical size, so a tinted bitmap can replace its source
  // without moving the layout.
  return wxBitmap(image, wxBITMAP_SCREEN_DEPTH, bitmap.GetScaleFactor());
}

wxRect TXCenterSizeInRect(const wxSize& size, const wxRect& rect) {
  // Floor matters when the size exceeds the rectangle: width 13 in 10 gives -1.5, which becomes
  // -2, where a plain cast would give -1.
  const int x = rect.x + static_cast<int>(std::floor((rect.width - size.x) * 0.5));
  const int y = rect.y + static_cast<int>(std::floor((rect.height - size.y) * 0.5));
  return wxRect(x, y, size.x, size.y);
}

wxBitmap TXDrawTemplateIcon(int side, const std::function<void(wxGraphicsPath& path, double unit)>& draw) {
  wxImage image(side, side);
  image.InitAlpha();
  // InitAlpha leaves the pixels opaque, so the alpha is cleared to get a transparent square.
  std::fill_n(image.GetAlpha(), size_t(side) * size_t(side), static_cast<unsigned char>(0));
  {
    wxGraphicsContext* gc = wxGraphicsContext::Create(image);
    const double u = side / 16.0;
    // The width is rounded to whole pixels: side 16 gives 2, side 32 gives 3.
    gc->SetPen(wxPen(*wxBLACK, int(1.5 * u + 0.5)));
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    wxGraphicsPath path = gc->CreatePath();
    draw(path, u);
    gc->StrokePath(path);
    // The context writes its drawing back into the image when destroyed, so this must come before
    // the bitmap is made from it.
    delete gc;
  }
  return wxBitmap(image);
}

wxBitmap TXDPIScaledPNGBitmap(double dpiScale, double contentScale, const wxBitmap& bitmap) {
  if (dpiScale <= 1.1 || !bitmap.IsOk()) return bitmap;
  wxSize target(bitmap.GetWidth(), bitmap.GetHeight());
  if (dpiScale < 2.0) {
    // The source counts as artwork for scale 2, so at 1.5 a 48 pixel width becomes 36. From 2.0 up
    // the pixels stay as they are and only the scale tag is set.
    target.x = static_cast<int>(bitmap.GetWidth() * (dpiScale * 0.5));
    target.y = static_cast<int>(bitmap.GetHeight() * (dpiScale * 0.5));
  }
  return TXScaleBitmap(bitmap, target, std::min(2.0, contentScale));
}

wxBitmap TXDPIScaledPNGBitmap(wxWindow* window, const wxBitmap& bitmap) {
  if (!window) return bitmap;
  return TXDPIScaledPNGBitmap(window->GetDPIScaleFactor(), window->GetContentScaleFactor(),
                              bitmap);
}

wxBitmap TXScaleBitmap(const wxBitmap& bitmap, const wxSize& size, double scaleFactor) {
  if (!bitmap.IsOk() || size.x <= 0 || size.y <= 0) return wxBitmap();
  wxImage image = bitmap.ConvertToImage();
  image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
  return wxBitmap(image, wxBITMAP_SCREEN_DEPTH, scaleFactor);
}

wxSize TXBitmapPointSize(const wxBitmap& bitmap) {
  if (!bitmap.IsOk()) return wxSize(0, 0);
  const double scale = bitmap.GetScaleFactor() > 0 ? bitmap.GetScaleFactor() : 1.0;
  // Fractions are cut off: 33 pixels at scale 2 give 16 points.
  return wxSize(static_cast<int>(bitmap.GetWidth() / scale),
                static_cast<int>(bitmap.GetHeight() / scale));
}

wxColour TXColorWithEffect(const wxColour& color, TXColorEffect effect) {
  double shift, alphaRaise;
  switch (effect) {
    case TXColorEffectPressed: shift = 0.13; alphaRaise = 24; break;
    case TXColorEffectHover: shift = 0.11; alphaRaise = 12; break;
    default: return color;
  }
  if (!color.IsOk()) return color;
  const int a = color.Alpha();
  // Opaque colours move away from their own end, dark ones lighter and light ones darker;
  // lightness 0.9 pressed becomes 0.77. A fully transparent colour keeps alpha 0 and stays
  // invisible.
  if (a == 0 || a == 255)
    return TXColorByAdjustingLightness(color, TXIsDarkColor(color) ? shift : -shift, 0.0);
  // Partly transparent: a stronger alpha, held at full opacity.
  const int raised = std::min(255, a + static_cast<int>(alphaRaise));
  return wxColour(color.Red(), color.Green(), color.Blue(), static_cast<unsigned char>(raised));
}

wxColour TXColorByAdjustingLightness(const wxColour& color, double delta, double minimumLightness) {
  if (!color.IsOk()) return color;
  double h, s, l, a;
  TXColorGetHSLComponents(color, &h, &s, &l, &a);
  l += delta;
  // A negative minimum counts as 0. Lightness 0.1 with delta -0.2 and minimum 0 therefore ends at
  // 0.
  const double floorValue = std::max(minimumLightness, 0.0);
  if (l > 1.0)
    l = 1.0;
  else if (l < floorValue)
    l = floorValue;
  return TXColorWithHSLComponents(h, s, l, a);
}

wxColour TXDividerLineColor() {
  const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  return TXColorByAdjustingLightness(window, TXIsDarkColor(window) ? -0.1 : -0.2, 0.0);
}

void TXColorGetHSLComponents(const wxColour& color, double* hue, double* saturation,
                             double* lightness, double* alpha) {
  // These values stand for an invalid colour, alpha included. A grey keeps hue and saturation 0,
  // as its equal channels would make d a zero divisor.
  double h = 0, s = 0, l = 0, a = 0;
  if (color.IsOk()) {
    const double r = color.Red() / 255.0, g = color.Green() / 255.0, b = color.Blue() / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    l = (mx + mn) / 2.0;
    if (l > 0.0) {
      const double d = mx - mn;
      if (d > 0.0) {
        const double rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
        // The largest and smallest channels choose one of six sectors, and the middle one sets the
        // place within it. Pure green gives 1 + 1 = 2, hue 1/3; pure red gives 5 + 1 = 6, hue 1.0
        // rather than 0.
        if (r == mx)
          h = (g == mn) ? 5.0 + bc : 1.0 - gc;
        else if (g == mx)
          h = (b == mn) ? 1.0 + rc : 3.0 - bc;
        else
          h = (r == mn) ? 3.0 + gc : 5.0 - rc;
        h /= 6.0;
        s = (l <= 0.5) ? d / (mx + mn) : d / (2.0 - mx - mn);
      }
    }
    a = color.Alpha() / 255.0;
  }
  if (hue) *hue = h;
  if (saturation) *saturation = s;
  if (lightness) *lightness = l;
  if (alpha) *alpha = a;
}

wxColour TXColorWithHSLComponents(double hue, double saturation, double lightness, double alpha) {
  const double s = std::clamp(saturation, 0.0, 1.0);
  const double l = std::clamp(lightness, 0.0, 1.0);
  const double a = std::clamp(alpha, 0.0, 1.0);
  if (s == 0.0) {
    const unsigned char v = ToByte(l);
    return wxColour(v, v, v, ToByte(a));
  }
  const double h = std::clamp(hue, 0.0, 1.0);
  // m2 is the largest channel value of the result and m1 the smallest.
  const double m2 = (l < 0.5) ? l * (1.0 + s) : l + s - l * s;
  const double m1 = 2.0 * l - m2;
  // Red is read a third of the circle ahead of the hue and blue a third behind, both wrapped into
  // 0..1 as HueToChannel expects.
  double tr = h + 1.0 / 3.0;
  if (tr > 1.0) tr -= 1.0;
  double tb = h - 1.0 / 3.0;
  if (tb < 0.0) tb += 1.0;
  return wxColour(ToByte(HueToChannel(m1, m2, tr)), ToByte(HueToChannel(m1, m2, h)),
                  ToByte(HueToChannel(m1, m2, tb)), ToByte(a));
}

void TXControlSetDarkTheme(wxWindow* window) {
  if (!window) return;
  // With alpha 0 this background is not dark to TXIsDarkColor, whatever appearance is set.
  window->SetBackgroundColour(wxColour(0, 0, 0, 0));
  OSXSetAppearanceDark(window->GetHandle(), true);
}

wxPanel* TXCreateVisualEffectsPanel(wxWindow* parent, bool dark) {
  auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  OSXVisualEffectsView(panel->GetHandle(), dark);
  // The parent window owns the panel and destroys it with its other children.
  return panel;
}

wxColour TXGetThemeColor(wxWindow* /*window*/, const wxColour& defaultColor,
                         const wxString& name, const wxString& variant) {
  const wxString key = wxString::Format("%s-%s", name, variant);
  auto& colors = ThemeColors();
  auto it = colors.find(key);
  if (it != colors.end()) return it->second;
  colors.emplace(key, defaultColor);
  return defaultColor;
}

void MSWButtonSizeFixUp(wxButton* /*button*/) {}

wxString StringUniqueToArray(const wxString& name, const wxArrayString& names) {
  // The comparison is case-sensitive, here and in the loop below.
  if (names.Index(name, true) == wxNOT_FOUND) return name;
  wxString base = name;
  unsigned long n = 2;
  const int space = name.Find(' ', true);
  if (space != wxNOT_FOUND) {
    const std::string tail = name.Mid(space + 1).utf8_string();
    const char* start = tail.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(start, &end, 10);
    // The last word counts as a number only if all of it parses and fits. "Level 3" restarts from
    // "Level" at 3, while "Level 3b" stays whole and is tried as "Level 3b 2".
    if (end && *end == '\0' && value != ULONG_MAX) {
      base = name.Left(space);
      n = value;
    }
  }
  wxString candidate;
  do {
    // The first candidate can be the taken name itself: "Level 3" is tried again, found and
    // followed by "Level 4".
    candidate = wxString::Format("%s %lu", base, n);
    ++n;
  } while (names.Index(candidate, true) != wxNOT_FOUND);
  return candidate;
}

// The tolerance is absolute: above 16384 neighbouring floats lie further apart than this, so only
// identical values match. NaN equals nothing.
bool IsEqualFloats(float a, float b) { return std::fabs(a - b) < 0.001f; }

wxSize TXFitFontInWidth(wxDC& dc, const wxString& text, wxFont& font, long maxWidth) {
  const wxFont previous = dc.GetFont();
  wxCoord w = 0, h = 0;
  dc.SetFont(font);
  dc.GetMultiLineTextExtent(text, &w, &h);
  // Five sixths at a time; below one point nothing gets narrower in a
  // useful way, so the shrinking ends there.
  while (w > maxWidth && font.IsOk() && font.GetFractionalPointSize() * 0.8333333f >= 1.0) {
    // This changes the caller's font: 12 points become 10, then about 8.3.
    font.SetFractionalPointSize(font.GetFractionalPointSize() * 0.8333333f);
    dc.SetFont(font);
    dc.GetMultiLineTextExtent(text, &w, &h);
  }
  dc.SetFont(previous.IsOk() ? previous : wxNullFont);
  // The width can still exceed maxWidth if the size limit ended the loop, so callers that need a
  // strict fit must check it.
  return wxSize(w, h);
}

}  // namespace QWX
