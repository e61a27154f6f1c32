/*
 * Decodes built-in PNG pictures and serves them to wxArtProvider as toolbar icons. Once
 * InstallSkinArtProvider has pushed the provider, a lookup turns the art id into a picture name;
 * an empty bundle lets wxWidgets ask the next provider.
 */
#include "SkinArtProvider.h"

#include <wx/artprov.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "skin_art.h"

namespace QWX {

namespace {

wxBitmap Decode(const wxString& name) {
  const SkinPicture* p = FindSkinPicture(name.utf8_string().c_str());
  if (p == nullptr) return wxBitmap();
  // LoadFile needs a registered PNG handler, added here if absent.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream in(p->data, p->size);
  wxImage image;
  if (!image.LoadFile(in, wxBITMAP_TYPE_PNG)) return wxBitmap();
  return wxBitmap(image);
}

class SkinArtProvider : public wxArtProvider {
 protected:
  wxBitmapBundle CreateBitmapBundle(const wxArtID& id, const wxArtClient& client, const wxSize&) override {
    if (client != wxART_TOOLBAR || !id.StartsWith("toolbar-")) return wxBitmapBundle();
    wxString name = id;
    name.Replace("-", "_");
    const wxBitmap one = Decode(name), two = Decode(name + "_2x");
    // The 1x picture is required; a missing 2x one is tolerated.
    if (!one.IsOk()) return wxBitmapBundle();
    return two.IsOk() ? wxBitmapBundle::FromBitmaps(one, two) : wxBitmapBundle::FromBitmap(one);
  }
};

}  // namespace

void InstallSkinArtProvider() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // wxArtProvider takes ownership of the pushed object.
  wxArtProvider::Push(new SkinArtProvider);
}

}  // namespace QWX
