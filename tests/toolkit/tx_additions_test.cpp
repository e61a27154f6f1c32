/*
 * Pins the colour, bitmap, string, float and font helpers with worked values. The tests are plain
 * ones that use no frame, yet their bitmaps, fonts and system colours need the running wx
 * application. Some helpers are checked through others: the lightness tests read results back with
 * TXColorGetHSLComponents, and the divider test asks TXIsDarkColor which step to expect. Colours
 * are stored in 8-bit channels, so lightness read back from a computed colour is compared with a
 * tolerance of about one channel step, 1 / 255.
 */
#include "toolkit_fixture.h"

#include "DeviceColors.h"
#include "TXWxAdditions.h"

#include <wx/dcmemory.h>
#include <wx/settings.h>

using namespace QWX;

TEST(DeviceColorsTest, ValuesAndOpacity) {
  EXPECT_EQ(Color_Device, wxColour(255, 192, 50, 255));
  EXPECT_EQ(Color_DarkText, wxColour(0, 0, 0, 145));
  EXPECT_EQ(Color_DisplayWhite, wxColour(215, 212, 204, 255));
  EXPECT_EQ(Color_DisplayBlack, wxColour(50, 47, 41, 255));
  EXPECT_EQ(Color_LightText, wxColour(232, 232, 232, 255));
  EXPECT_EQ(Color_DarkBG, wxColour(39, 39, 39, 255));
  // Color_DarkText is absent because it is black at alpha 145, not opaque.
  for (const wxColour* c : {&Color_Device, &Color_LightText, &Color_MidText, &Color_MidBG,
                            &Color_DarkBG, &Color_DarkerBG, &Color_DisplayWhite, &Color_DisplayBlack})
    EXPECT_EQ(c->Alpha(), 255);
}

TEST(TXContrastTest, RatioAndTheColourThatReachesIt) {
  // The WCAG ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance: 1.05 / 0.05 = 21
  // for white and black, the largest there is.
  EXPECT_NEAR(TXContrastRatio(*wxBLACK, *wxWHITE), 21.0, 1e-9);
  EXPECT_NEAR(TXContrastRatio(wxColour(120, 30, 200), wxColour(120, 30, 200)), 1.0, 1e-9);
  // Luminances of about 0.807 and 0.922 give 0.972 / 0.857, roughly 1.13: far below the 4.5 asked
  // for next, so the grey has to move.
  EXPECT_NEAR(TXContrastRatio(wxColour(232, 232, 232), wxColour(246, 246, 246)), 1.1, 0.05);

  const wxColour light(246, 246, 246), dark(40, 40, 40), grey(232, 232, 232);
  const wxColour onLight = TXColorWithContrast(grey, light, 4.5);
  EXPECT_GE(TXContrastRatio(onLight, light), 4.5);
  EXPECT_LT(onLight.Red(), grey.Red()) << "darkened on a light background";
  // Grey 232 on 40 already reaches about 12, whereas the 90 below starts near 2.1 and must be
  // lightened.
  EXPECT_EQ(TXColorWithContrast(grey, dark, 4.5), grey) << "already readable: kept";
  const wxColour onDark = TXColorWithContrast(wxColour(90, 90, 90), dark, 4.5);
  EXPECT_GE(TXContrastRatio(onDark, dark), 4.5);
  EXPECT_GT(onDark.Red(), 90) << "lightened on a dark background";
  // A ratio no colour reaches ends at black.
  EXPECT_EQ(TXColorWithContrast(grey, light, 25.0), wxColour(0, 0, 0));
}

TEST(TXIsDarkColorTest, Table) {
  struct Case { wxColour c; bool dark; };
  // The luminances noted here weigh the raw channels, 188 / 255 = 0.737, not the gamma-expanded
  // ones behind the contrast ratio, which would put 188 at about 0.5. The limit is one half, so
  // 127 and 128 fall on either side of it.
  const Case cases[] = {
      {wxColour(0, 0, 0, 255), true},
      {wxColour(0, 0, 0, 0), false},          // fully transparent is never dark
      {wxColour(0, 0, 0, 1), true},
      {wxColour(255, 255, 255, 255), false},
      {wxColour(188, 188, 188, 255), false},  // luminance 0.737
      {wxColour(127, 127, 127, 255), true},   // 0.498
      {wxColour(128, 128, 128, 255), false},  // 0.502
      {wxColour(0, 255, 0, 255), false},      // green alone weighs 0.7152
      {wxColour(255, 0, 255, 255), true},     // red + blue 0.2848
      {Color_DarkText, true},
      {wxColour(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(TXIsDarkColor(c.c), c.dark) << Rgb(c.c) << " a=" << (c.c.IsOk() ? c.c.Alpha() : -1);
}

TEST(TXCenterSizeInRectTest, FloorsHalfOffsetsAndOverhangs) {
  // Offsets are floored: (15 - 10) / 2 = 2.5 becomes 2.
  EXPECT_EQ(TXCenterSizeInRect(wxSize(10, 10), wxRect(0, 0, 15, 15)), wxRect(2, 2, 10, 10));
  EXPECT_EQ(TXCenterSizeInRect(wxSize(800, 480), wxRect(0, 0, 818, 498)), wxRect(9, 9, 800, 480));
  // The rectangle's own origin is added: x = 10 + 2, and y = 20 + 2 with 2.5 floored.
  EXPECT_EQ(TXCenterSizeInRect(wxSize(4, 4), wxRect(10, 20, 8, 9)), wxRect(12, 22, 4, 4));
  // Larger than the rectangle: negative offsets, floored (-2.5 -> -3).
  EXPECT_EQ(TXCenterSizeInRect(wxSize(15, 15), wxRect(0, 0, 10, 10)), wxRect(-3, -3, 15, 15));
}

TEST(HSLTest, KnownColours) {
  double h, s, l, a;
  // Pure red comes out as a full turn (1), the same hue as 0.
  TXColorGetHSLComponents(wxColour(255, 0, 0, 255), &h, &s, &l, &a);
  EXPECT_DOUBLE_EQ(h, 1.0);
  EXPECT_EQ(TXColorWithHSLComponents(h, s, l, a), wxColour(255, 0, 0, 255));
  EXPECT_DOUBLE_EQ(s, 1.0);
  EXPECT_DOUBLE_EQ(l, 0.5);
  EXPECT_DOUBLE_EQ(a, 1.0);
  TXColorGetHSLComponents(wxColour(0, 255, 0, 51), &h, &s, &l, &a);
  EXPECT_NEAR(h, 1.0 / 3.0, 1e-12);
  EXPECT_DOUBLE_EQ(a, 0.2);
  // Components the caller does not want are passed as null.
  TXColorGetHSLComponents(wxColour(0, 0, 255), &h, nullptr, nullptr, nullptr);
  EXPECT_NEAR(h, 2.0 / 3.0, 1e-12);
  // Grey: no hue and no saturation; black: lightness 0.
  TXColorGetHSLComponents(wxColour(100, 100, 100), &h, &s, &l, nullptr);
  EXPECT_EQ(h, 0.0);
  EXPECT_EQ(s, 0.0);
  // HSL lightness is the mean of the largest and smallest channel, which for a grey is the channel
  // itself.
  EXPECT_NEAR(l, 100 / 255.0, 1e-12);
  TXColorGetHSLComponents(wxColour(0, 0, 0), &h, &s, &l, nullptr);
  EXPECT_EQ(l, 0.0);
  EXPECT_EQ(s, 0.0);
}

TEST(HSLTest, RoundTripsWithinOneStep) {
  const wxColour colours[] = {wxColour(255, 192, 50), wxColour(23, 93, 245), wxColour(252, 0, 56),
                              wxColour(50, 47, 41), wxColour(215, 212, 204), wxColour(1, 2, 3),
                              wxColour(254, 186, 10, 128)};
  for (const wxColour& c : colours) {
    double h, s, l, a;
    TXColorGetHSLComponents(c, &h, &s, &l, &a);
    const wxColour back = TXColorWithHSLComponents(h, s, l, a);
    // Channels are truncated on the way back, so they may lose one step.
    EXPECT_NEAR(back.Red(), c.Red(), 1) << Rgb(c);
    EXPECT_NEAR(back.Green(), c.Green(), 1) << Rgb(c);
    EXPECT_NEAR(back.Blue(), c.Blue(), 1) << Rgb(c);
    EXPECT_NEAR(back.Alpha(), c.Alpha(), 1) << Rgb(c);
  }
}

TEST(HSLTest, ClampsItsInputs) {
  // Each input is held in [0, 1] by itself: lightness 2 and alpha 7 become 1, giving opaque white,
  // and the negatives below become 0, giving fully transparent black.
  EXPECT_EQ(TXColorWithHSLComponents(0.5, 0.0, 2.0, 7.0), wxColour(255, 255, 255, 255));
  EXPECT_EQ(TXColorWithHSLComponents(0.5, -1.0, -3.0, -1.0), wxColour(0, 0, 0, 0));
  // A hue outside [0, 1] is held at its end: red either way.
  EXPECT_EQ(TXColorWithHSLComponents(-0.5, 1.0, 0.5, 1.0), wxColour(255, 0, 0, 255));
  // Wrapping the hue instead would turn both -0.5 and 1.5 into 0.5, which is cyan.
  EXPECT_EQ(TXColorWithHSLComponents(1.5, 1.0, 0.5, 1.0), wxColour(255, 0, 0, 255));
}

TEST(LightnessTest, StaysInRangeAndGreyStaysGrey) {
  EXPECT_EQ(TXColorByAdjustingLightness(wxColour(200, 200, 200), 0.9, 0), wxColour(255, 255, 255));
  EXPECT_EQ(TXColorByAdjustingLightness(wxColour(20, 20, 20), -0.9, 0), wxColour(0, 0, 0));
  // A floor above zero holds the result there; a negative floor acts as 0.
  const wxColour floored = TXColorByAdjustingLightness(wxColour(20, 20, 20), -0.9, 0.2);
  // The floor is a lightness, so the grey channel is 0.2 * 255 = 51.
  EXPECT_EQ(floored, wxColour(51, 51, 51));
  EXPECT_EQ(TXColorByAdjustingLightness(wxColour(20, 20, 20), -0.9, -0.5), wxColour(0, 0, 0));
  // Only the equality of the channels is required, not their value, so a change in rounding passes
  // but a tint does not. Alpha must come through untouched.
  const wxColour grey = TXColorByAdjustingLightness(wxColour(128, 128, 128, 77), 0.1, 0);
  EXPECT_EQ(grey.Red(), grey.Green());
  EXPECT_EQ(grey.Green(), grey.Blue());
  EXPECT_EQ(grey.Alpha(), 77);
  // The screen frame of the emulated look: display black 4% darker.
  double before, after;
  TXColorGetHSLComponents(Color_DisplayBlack, nullptr, nullptr, &before, nullptr);
  TXColorGetHSLComponents(TXColorByAdjustingLightness(Color_DisplayBlack, -0.04, 0), nullptr,
                          nullptr, &after, nullptr);
  // The lightness starts at (50 + 41) / 2 / 255, about 0.178, and should end near 0.138, within
  // what whole channel steps allow.
  EXPECT_NEAR(after, before - 0.04, 1.0 / 255);
}

TEST(ColorWithEffectTest, Table) {
  struct Case { wxColour in; TXColorEffect effect; wxColour out; };
  // Opaque and fully transparent colours change lightness, while partly transparent ones keep
  // their channels and gain alpha. The opaque rows fit a step of 0.11 for hover, 0.89 * 255 =
  // 226.95 truncated to 226, and 0.13 for pressed, 0.87 * 255 = 221.85 truncated to 221. An
  // unknown effect value leaves the colour as it is.
  const Case cases[] = {
      {wxColour(255, 255, 255, 255), TXColorEffectHover, wxColour(226, 226, 226, 255)},
      {wxColour(0, 0, 0, 255), TXColorEffectHover, wxColour(28, 28, 28, 255)},
      {wxColour(255, 255, 255, 255), TXColorEffectPressed, wxColour(221, 221, 221, 255)},
      {wxColour(0, 0, 0, 255), TXColorEffectPressed, wxColour(33, 33, 33, 255)},
      // A fully transparent colour is not dark, so it gets darker.
      {wxColour(255, 255, 255, 0), TXColorEffectHover, wxColour(226, 226, 226, 0)},
      {wxColour(10, 20, 30, 100), TXColorEffectHover, wxColour(10, 20, 30, 112)},
      {wxColour(10, 20, 30, 100), TXColorEffectPressed, wxColour(10, 20, 30, 124)},
      // Near opaque: the raised alpha is held at 255.
      {wxColour(10, 20, 30, 240), TXColorEffectPressed, wxColour(10, 20, 30, 255)},
      {wxColour(10, 20, 30, 250), TXColorEffectHover, wxColour(10, 20, 30, 255)},
      {wxColour(10, 20, 30, 100), TXColorEffectNone, wxColour(10, 20, 30, 100)},
      {wxColour(10, 20, 30, 100), static_cast<TXColorEffect>(7), wxColour(10, 20, 30, 100)},
  };
  for (const Case& c : cases) {
    const wxColour out = TXColorWithEffect(c.in, c.effect);
    // Alpha is an unsigned char and would be streamed as a character without the cast.
    EXPECT_EQ(out, c.out) << Rgb(c.in) << " a=" << int(c.in.Alpha()) << " effect " << c.effect
                          << " gave " << Rgb(out) << " a=" << int(out.Alpha());
  }
}

TEST(DividerLineColorTest, DarkerThanTheWindowBackground) {
  // The window colour depends on the desktop theme, so the expected lightness is worked out from
  // it instead of being a constant.
  const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  double lw, ld;
  TXColorGetHSLComponents(window, nullptr, nullptr, &lw, nullptr);
  TXColorGetHSLComponents(TXDividerLineColor(), nullptr, nullptr, &ld, nullptr);
  const double step = TXIsDarkColor(window) ? 0.1 : 0.2;
  // A white window gives 1 - 0.2 = 0.8; a dark one of lightness 0.05 would go below zero and is
  // held at 0. The 1e-9 absorbs floating-point error at the edge of the tolerance.
  EXPECT_NEAR(ld, std::max(0.0, lw - step), 1.0 / 255 + 1e-9);
}

namespace {
// Makes a one-colour bitmap whose alpha rises from 0 at the left edge to 255 at the right, so a
// test can pick a known alpha by its column: with w = 16, column x has alpha 17 * x. The divisor
// is at least 1, so a width of 1 does not divide by zero.
wxBitmap MakeRGBA(int w, int h, double scale = 1.0) {
  wxImage image(w, h);
  image.InitAlpha();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      image.SetRGB(x, y, 10, 200, 30);
      image.SetAlpha(x, y, static_cast<unsigned char>((x * 255) / std::max(1, w - 1)));
    }
  return wxBitmap(image, 32, scale);
}
}  // namespace

TEST(BitmapTest, TintFillsTheShapeAndScalesAlpha) {
  const wxBitmap tinted = TXTintBitmapWithColor(MakeRGBA(16, 4, 2.0), wxColour(0, 0, 0, 120));
  ASSERT_TRUE(tinted.IsOk());
  EXPECT_EQ(tinted.GetScaleFactor(), 2.0);
  const wxImage image = tinted.ConvertToImage();
  ASSERT_TRUE(image.HasAlpha());
  // The source pixel is (10,200,30); none of that colour may remain, only the tint's.
  EXPECT_EQ(Rgb(image, 3, 1), "(0,0,0)");
  EXPECT_EQ(image.GetAlpha(0, 0), 0);
  EXPECT_EQ(image.GetAlpha(15, 0), 120);
  // Column 5 of 16 has alpha 5 * 17 = 85, a third of full, so about a third of the tint's 120 is
  // left.
  EXPECT_EQ(image.GetAlpha(5, 2), static_cast<int>(85 / 255.0 * 120));  // source alpha 85

  // Without an alpha channel only the colour changes.
  wxImage plain(3, 3);
  // The tint's alpha of 50 has no channel to go to here, and the colour is still set in full.
  const wxImage tintedPlain =
      TXTintBitmapWithColor(wxBitmap(plain), wxColour(9, 8, 7, 50)).ConvertToImage();
  EXPECT_EQ(Rgb(tintedPlain, 1, 1), "(9,8,7)");
  EXPECT_FALSE(TXTintBitmapWithColor(wxBitmap(), *wxRED).IsOk());
}

TEST(BitmapTest, DensityAdaptation) {
  const wxBitmap source = MakeRGBA(40, 20);
  // 1.1 and below: the same bitmap back.
  for (double d : {1.0, 1.1}) {
    const wxBitmap b = TXDPIScaledPNGBitmap(d, 1.0, source);
    // IsSameAs compares the shared bitmap data, not the pixels, so a copy with equal contents
    // would fail.
    EXPECT_TRUE(b.IsSameAs(source)) << d;
  }
  const wxBitmap mid = TXDPIScaledPNGBitmap(1.5, 1.5, source);
  // The source counts as double-density art: 40 * 1.5 / 2 = 30 and 20 * 1.5 / 2 = 15, still 20 x
  // 10 points at scale 1.5.
  EXPECT_EQ(mid.GetWidth(), 30);
  EXPECT_EQ(mid.GetHeight(), 15);
  EXPECT_EQ(mid.GetScaleFactor(), 1.5);
  const wxBitmap two = TXDPIScaledPNGBitmap(2.0, 3.0, source);
  EXPECT_EQ(two.GetWidth(), 40);
  EXPECT_EQ(two.GetHeight(), 20);
  EXPECT_EQ(two.GetScaleFactor(), 2.0);  // content scale held at 2
  EXPECT_FALSE(TXDPIScaledPNGBitmap(2.0, 2.0, wxBitmap()).IsOk());
}

TEST(BitmapTest, ScaleAndPointSize) {
  const wxBitmap scaled = TXScaleBitmap(MakeRGBA(40, 20), wxSize(61, 33), 2.0);
  EXPECT_EQ(scaled.GetWidth(), 61);
  EXPECT_EQ(scaled.GetHeight(), 33);
  // Pixels divided by the scale factor and truncated: 61 / 2 = 30.5 gives 30, 33 / 2 = 16.5 gives
  // 16.
  EXPECT_EQ(TXBitmapPointSize(scaled), wxSize(30, 16));
  EXPECT_EQ(TXBitmapPointSize(MakeRGBA(42, 44)), wxSize(42, 44));
  EXPECT_EQ(TXBitmapPointSize(wxBitmap()), wxSize(0, 0));
  EXPECT_FALSE(TXScaleBitmap(MakeRGBA(4, 4), wxSize(0, 4), 1.0).IsOk());
}

TEST(ThemeColorTest, FirstRequestFixesTheColour) {
  // The first default given for a name and variant sticks, so the name must be one that nothing
  // else in the test program requests.
  const wxColour first = TXGetThemeColor(nullptr, wxColour(1, 2, 3), "test_only_color", "dark");
  EXPECT_EQ(first, wxColour(1, 2, 3));
  EXPECT_EQ(TXGetThemeColor(nullptr, wxColour(9, 9, 9), "test_only_color", "dark"), wxColour(1, 2, 3));
  // Another variant is another key.
  EXPECT_EQ(TXGetThemeColor(nullptr, wxColour(9, 9, 9), "test_only_color", "light"), wxColour(9, 9, 9));
}

TEST(StringUniqueToArrayTest, Table) {
  struct Case { const char* name; std::vector<const char*> names; const char* result; };
  // A trailing number is counted on from until a free name turns up: "Pad 3" tries the taken 4,
  // then 5. A name without one starts at 2. The twenty-digit number is the largest 64-bit value,
  // which cannot be raised, so it is treated as part of the name.
  const Case cases[] = {
      {"Pad", {}, "Pad"},
      {"Pad", {"Pad"}, "Pad 2"},
      {"Pad", {"Pad", "Pad 2", "Pad 3"}, "Pad 4"},
      {"pad", {"Pad"}, "pad"},                        // case-sensitive
      {"Pad 3", {"Pad 3", "Pad 4"}, "Pad 5"},
      {"Pad x", {"Pad x"}, "Pad x 2"},                // a suffix that is no number
      {"Pad ", {"Pad "}, "Pad 0"},                    // empty suffix converts to 0
      {"Pad 3x", {"Pad 3x"}, "Pad 3x 2"},
      {"Pad 18446744073709551615", {"Pad 18446744073709551615"}, "Pad 18446744073709551615 2"},
      {"Big Pad 1", {"Big Pad 1"}, "Big Pad 2"},
  };
  for (const Case& c : cases) {
    wxArrayString names;
    for (const char* n : c.names) names.Add(n);
    const wxString got = StringUniqueToArray(c.name, names);
    EXPECT_EQ(got, c.result) << "'" << c.name << "'";
  }
}

TEST(IsEqualFloatsTest, WithinAThousandth) {
  // The values lie clearly to either side of the limit, as a difference of exactly 0.001 would
  // depend on float rounding.
  EXPECT_TRUE(IsEqualFloats(1.0f, 1.0009f));
  EXPECT_FALSE(IsEqualFloats(1.0f, 1.0011f));
  EXPECT_TRUE(IsEqualFloats(-2.0f, -2.0f));
}

TEST(FitFontTest, ShrinksUntilItFitsAndRestoresTheContextFont) {
  wxBitmap bitmap(200, 100);
  wxMemoryDC dc(bitmap);
  const wxFont contextFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  dc.SetFont(contextFont);

  // Eight times the default size makes the text too wide for 150 pixels, so shrinking has to
  // happen.
  wxFont font = contextFont.Scaled(8.0f);
  const double startSize = font.GetFractionalPointSize();
  const wxString text = "No game is loaded";
  const wxSize fitted = TXFitFontInWidth(dc, text, font, 150);
  EXPECT_LE(fitted.x, 150);
  EXPECT_LT(font.GetFractionalPointSize(), startSize);
  // One step bigger would not fit: the font shrank no more than needed.
  wxFont bigger = font;
  // Each shrinking step multiplies the size by 0.8333333; dividing by it undoes the last step.
  bigger.SetFractionalPointSize(font.GetFractionalPointSize() / 0.8333333f);
  dc.SetFont(bigger);
  EXPECT_GT(dc.GetMultiLineTextExtent(text).x, 150);
  // The measurement above left the bigger font selected, so the context font is set again before
  // checking that the helper restores it.
  dc.SetFont(contextFont);
  TXFitFontInWidth(dc, text, font, 150);
  EXPECT_EQ(dc.GetFont().GetFractionalPointSize(), contextFont.GetFractionalPointSize());

  // A text that already fits keeps the font.
  wxFont small = contextFont;
  TXFitFontInWidth(dc, "A", small, 150);
  EXPECT_EQ(small.GetFractionalPointSize(), contextFont.GetFractionalPointSize());

  // Nothing fits in zero width: the shrinking still ends.
  wxFont none = contextFont;
  TXFitFontInWidth(dc, text, none, 0);
  // A size of 1.2 or more can take one more step and stay at 1 or above, since 1.2 * 0.8333333 is
  // about 1. An end between 1.0 and 1.2 therefore means the shrinking went as far as that lower
  // limit allows.
  EXPECT_GE(none.GetFractionalPointSize(), 1.0);
  EXPECT_LT(none.GetFractionalPointSize(), 1.2);
}
