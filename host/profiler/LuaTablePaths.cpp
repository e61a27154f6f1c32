// The record of which buffer each compiled data file was loaded into, for
// the Lua Memory window's image, image-table and font texts. The runtime's
// data-file loader and game loader call the two hooks, on the GUI thread
// that runs game code, so the map has no lock. It is built into every
// program with the main window, beside the other runtime entry points.
#include <wx/string.h>

#include <map>

namespace {

std::map<const void*, wxString>& PathMap()
{
  static std::map<const void*, wxString> sPathMap;
  return sPathMap;
}

}  // namespace

wxString LoadedPathForAddress(const void* address)
{
  auto found = PathMap().find(address);
  return found != PathMap().end() ? found->second : wxString();
}

extern "C" {

// The first path recorded for an address stays until the next game load.
void dataLoadedFromPath(const void* buffer, const char* path)
{
  PathMap().emplace(buffer, wxString::FromUTF8(path != nullptr ? path : ""));
}

void clearPathAddresses(void) { PathMap().clear(); }

}
