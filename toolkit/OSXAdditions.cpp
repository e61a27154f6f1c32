#include "OSXAdditions.h"

#include "ScreenFit.h"
#include "SkinArtProvider.h"

#include <wx/artprov.h>
#include <wx/graphics.h>
#include <wx/dcbuffer.h>
#include <wx/filename.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

namespace QWX {

namespace {

// The layer of a layer-hosting window: the picture it shows, kept as one
// image surface that each new picture is written into, so showing a frame
// and painting it allocate nothing once the size is set.
struct ScreenLayer {
  cairo_surface_t* surface = nullptr;
  wxSize size;

  ScreenLayer() = default;
  ScreenLayer(const ScreenLayer&) = delete;
  ScreenLayer& operator=(const ScreenLayer&) = delete;
  ~ScreenLayer() { Clear(); }

  bool IsOk() const { return surface != nullptr; }

  void Clear() {
    if (surface != nullptr) cairo_surface_destroy(surface);
    surface = nullptr;
    size = wxSize();
  }

  void Assign(const wxImage& image) {
    if (!image.IsOk()) {
      Clear();
      return;
    }
    const int w = image.GetWidth(), h = image.GetHeight();
    if (surface == nullptr || size != wxSize(w, h)) {
      Clear();
      surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
      if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        surface = nullptr;
        return;
      }
      size = wxSize(w, h);
    }
    cairo_surface_flush(surface);
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* rgb = image.GetData();
    const long last = long(w) * h - 1;  // the one pixel with no byte after it
    for (int y = 0; y < h; ++y) {
      uint32_t* __restrict out = reinterpret_cast<uint32_t*>(rows + long(y) * stride);
      const unsigned char* __restrict in = rgb + long(y) * w * 3;
      const int n = y == h - 1 ? w - 1 : w;
      // Each pixel's three bytes read as one word (with the next pixel's
      // first byte, dropped): byte-swapped, they are 0x00RRGGBB.
      for (int x = 0; x < n; ++x) {
        uint32_t word;
        memcpy(&word, in + x * 3, 4);
        out[x] = __builtin_bswap32(word) >> 8;
      }
      if (n < w) {
        const unsigned char* p = rgb + last * 3;
        out[n] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
      }
    }
    cairo_surface_mark_dirty(surface);
  }

  // The picture as a bitmap, for a context that is not drawn by cairo.
  wxBitmap ToBitmap() const {
    wxImage image(size.x, size.y, false);
    const unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* rgb = image.GetData();
    for (int y = 0; y < size.y; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(rows + long(y) * stride);
      for (int x = 0; x < size.x; ++x, rgb += 3) {
        rgb[0] = uint8_t(in[x] >> 16);
        rgb[1] = uint8_t(in[x] >> 8);
        rgb[2] = uint8_t(in[x]);
      }
    }
    return wxBitmap(image, wxBITMAP_SCREEN_DEPTH, 1.0);
  }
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

// The picture fitted into the window and magnified nearest-neighbour, as
// DrawScreenPicture places it.
void DrawLayer(wxWindow* window, const ScreenLayer& layer, wxDC& dc) {
  dc.SetBackground(wxBrush(window->GetBackgroundColour()));
  dc.Clear();
  const wxSize client = window->GetClientSize();
  const ScreenFit fit = ComputeScreenFit(layer.size, client);
  if (fit.scale <= 0) return;
  wxGraphicsContext* gc = dc.GetGraphicsContext();
  auto* cr = gc != nullptr && gc->GetRenderer() == wxGraphicsRenderer::GetCairoRenderer()
                 ? static_cast<cairo_t*>(gc->GetNativeContext())
                 : nullptr;
  if (cr == nullptr) {
    DrawScreenPicture(dc, layer.ToBitmap(), fit, true);
    return;
  }
  // The context's matrix already holds the DC's own origin and scale.
  cairo_save(cr);
  cairo_translate(cr, fit.offset.x, fit.offset.y);
  cairo_scale(cr, fit.scale, fit.scale);
  cairo_set_source_surface(cr, layer.surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, layer.size.x, layer.size.y);
  cairo_fill(cr);
  cairo_restore(cr);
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
    if (!layer || !layer->IsOk()) {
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
  layer->Assign(image);
  window->Refresh(false);
}

bool OSXRenderLayer(wxWindow* window, wxDC& dc) {
  auto layer = FindLayer(window);
  if (!layer || !layer->IsOk()) return false;
  DrawLayer(window, *layer, dc);
  return true;
}

wxBitmapBundle OSXBitmapBundleFromImage(const char* name, bool /*isTemplate*/) {
  if (!name || !*name) return wxBitmapBundle();
  InstallSkinArtProvider();
  return wxArtProvider::GetBitmapBundle(wxString::FromUTF8(name), wxART_TOOLBAR);
}

void OSXApplyScrollViewBorders(wxWindow*) {}

void OSXActivateAllWindows() {
  for (wxWindow* window : wxTopLevelWindows) {
    if (window->IsShown()) window->Raise();
  }
}

}  // namespace QWX
