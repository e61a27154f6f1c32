#include "OSXAdditions.h"

#include "ScreenFit.h"

#include <wx/artprov.h>
#include <wx/dcbuffer.h>
#include <wx/filename.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <map>
#include <memory>

namespace QWX {

namespace {

// The layer of a layer-hosting window: the picture it shows.
struct ScreenLayer {
  wxBitmap contents;
};

// Layers by window. A window's entry goes when the window is destroyed.
std::map<const wxWindow*, std::shared_ptr<ScreenLayer>>& Layers() {
  static std::map<const wxWindow*, std::shared_ptr<ScreenLayer>> layers;
  return layers;
}

std::shared_ptr<ScreenLayer> FindLayer(const wxWindow* window) {
  auto& layers = Layers();
  auto it = layers.find(window);
  return it == layers.end() ? nullptr : it->second;
}

void DrawLayer(wxWindow* window, const ScreenLayer& layer, wxDC& dc) {
  dc.SetBackground(wxBrush(window->GetBackgroundColour()));
  dc.Clear();
  const wxSize client = window->GetClientSize();
  const ScreenFit fit = ComputeScreenFit(layer.contents.GetSize(), client);
  DrawScreenPicture(dc, layer.contents, fit, true);
}

}  // namespace

void OSXHideWindowTitle(NativeView, bool) {}
void OSXSetupTransparentTitlebar(NativeView) {}
void OSXSetWindowDraggableByBackground(NativeView, bool) {}
void OSXSetBezelStyle(NativeView, int) {}
void OSXSetAppearanceDark(NativeView, bool) {}
NativeView OSXVisualEffectsView(NativeView, bool) { return nullptr; }

void OSXSetForegroundColorToInactive(wxWindow* window) {
  if (dynamic_cast<wxTextCtrl*>(window) || dynamic_cast<wxStaticText*>(window))
    window->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
}

void OSXActivateFileViewer(const char* path, bool isFolder) {
  if (!path || !*path) return;
  wxFileName name = isFolder ? wxFileName::DirName(wxString::FromUTF8(path))
                             : wxFileName(wxString::FromUTF8(path));
  // An absolute path never reads as an option of the opener.
  if (!name.MakeAbsolute()) return;
  const wxString folder = name.GetPath();
  if (folder.empty()) return;
  wxLaunchDefaultApplication(folder);
}

void OSXCreateLayerBackedView(wxWindow* window) {
  if (!window || FindLayer(window)) return;
  auto layer = std::make_shared<ScreenLayer>();
  Layers()[window] = layer;
  window->SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Bound handlers run before the window's own event table, so the layer
  // covers the window's drawing once it has a picture, as a layer would.
  window->Bind(wxEVT_PAINT, [window, weak = std::weak_ptr<ScreenLayer>(layer)](wxPaintEvent& event) {
    auto layer = weak.lock();
    if (!layer || !layer->contents.IsOk()) {
      event.Skip();
      return;
    }
    wxAutoBufferedPaintDC dc(window);
    DrawLayer(window, *layer, dc);
  });
  window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == window) Layers().erase(window);
    event.Skip();
  });
}

void OSXSetLayerImage(wxWindow* window, const wxImage& image) {
  auto layer = FindLayer(window);
  if (!layer) return;
  layer->contents = image.IsOk() ? wxBitmap(image, wxBITMAP_SCREEN_DEPTH, 1.0) : wxBitmap();
  window->Refresh(false);
}

bool OSXRenderLayer(wxWindow* window, wxDC& dc) {
  auto layer = FindLayer(window);
  if (!layer || !layer->contents.IsOk()) return false;
  DrawLayer(window, *layer, dc);
  return true;
}

wxBitmapBundle OSXBitmapBundleFromImage(const char* name, bool /*isTemplate*/) {
  if (!name || !*name) return wxBitmapBundle();
  return wxArtProvider::GetBitmapBundle(wxString::FromUTF8(name), wxART_TOOLBAR);
}

void OSXApplyScrollViewBorders(wxWindow*) {}

void OSXActivateAllWindows() {
  for (wxWindow* window : wxTopLevelWindows) {
    if (window->IsShown()) window->Raise();
  }
}

}  // namespace QWX
