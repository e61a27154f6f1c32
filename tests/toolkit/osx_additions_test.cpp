/*
 * Runs the window helper functions on real toolkit windows: a picture layer kept for a window,
 * greyed label text, named images, and calls with null or empty arguments. Each test creates its
 * child windows under the fixture's parent and passes them straight to the helpers. The layer test
 * depends on its order of calls, because every step changes what the next OSXRenderLayer returns.
 */
#include "toolkit_fixture.h"

#include "OSXAdditions.h"
#include "TXWxAdditions.h"

#include <wx/settings.h>
#include <wx/stattext.h>

using namespace QWX;

using WindowHelpersTest = ToolkitTest;

TEST_F(WindowHelpersTest, LayerOnlyOnLayerBackedWindows) {
  auto* plain = new wxWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(40, 20));
  // Setting a picture must not create a layer by itself, so the render below still has nothing to
  // draw and returns false.
  OSXSetLayerImage(plain, wxImage(4, 2, true));
  wxBitmap target(40, 20);
  wxMemoryDC dc(target);
  EXPECT_FALSE(OSXRenderLayer(plain, dc));

  auto* layered = new wxWindow(parent, wxID_ANY, wxPoint(0, 30), wxSize(40, 20));
  OSXCreateLayerBackedView(layered);
  EXPECT_FALSE(OSXRenderLayer(layered, dc));  // no picture yet
  OSXSetLayerImage(layered, wxImage(4, 2, true));
  EXPECT_TRUE(OSXRenderLayer(layered, dc));
  OSXSetLayerImage(layered, wxImage());  // an invalid image empties the layer
  EXPECT_FALSE(OSXRenderLayer(layered, dc));
  // A destroyed window takes its layer with it, so a new window (which may
  // get the same address) starts without one.
  layered->Destroy();
  // Same place and size but no OSXCreateLayerBackedView call, so a layer left behind under a
  // reused address would make the render below return true.
  auto* again = new wxWindow(parent, wxID_ANY, wxPoint(0, 30), wxSize(40, 20));
  OSXSetLayerImage(again, wxImage(4, 2, true));
  EXPECT_FALSE(OSXRenderLayer(again, dc));
}

TEST_F(WindowHelpersTest, InactiveTextColourOnlyForTextFields) {
  auto* label = new wxStaticText(parent, wxID_ANY, "font");
  auto* other = new wxWindow(parent, wxID_ANY);
  // Read before the helper runs, so the comparison holds whatever colour the theme gives a plain
  // window.
  const wxColour before = other->GetForegroundColour();
  OSXSetForegroundColorToInactive(label);
  OSXSetForegroundColorToInactive(other);
  OSXSetForegroundColorToInactive(nullptr);
  EXPECT_EQ(label->GetForegroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  EXPECT_EQ(other->GetForegroundColour(), before);
}

TEST_F(WindowHelpersTest, MissingImageGivesAnEmptyBundle) {
  EXPECT_FALSE(OSXBitmapBundleFromImage("toolbar-prefs-no-such-icon", true).IsOk());
  EXPECT_FALSE(OSXBitmapBundleFromImage("", true).IsOk());
  EXPECT_FALSE(OSXBitmapBundleFromImage(nullptr, false).IsOk());
}

// The calls without a result pass by coming back at all.
TEST_F(WindowHelpersTest, ChecksTheirArgumentsAndReturn) {
  OSXHideWindowTitle(nullptr, true);
  OSXSetupTransparentTitlebar(frame->GetHandle());
  OSXSetWindowDraggableByBackground(frame->GetHandle(), true);
  OSXSetBezelStyle(nullptr, 1);
  OSXSetAppearanceDark(nullptr, true);
  EXPECT_EQ(OSXVisualEffectsView(parent->GetHandle(), true), nullptr);
  OSXApplyScrollViewBorders(nullptr);
  OSXActivateFileViewer(nullptr, true);
  OSXActivateFileViewer("", false);
  ShowFrame();
  OSXActivateAllWindows();
}

TEST_F(WindowHelpersTest, DarkControlAndEffectsPanel) {
  auto* control = new wxWindow(parent, wxID_ANY);
  TXControlSetDarkTheme(control);
  EXPECT_EQ(control->GetBackgroundColour(), wxColour(0, 0, 0, 0));
  wxPanel* panel = TXCreateVisualEffectsPanel(parent, true);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetParent(), parent);
  EXPECT_EQ(panel->GetName(), "panel");
  EXPECT_TRUE(panel->HasFlag(wxTAB_TRAVERSAL));
}
