#include "open_url.h"

#include <wx/utils.h>

#include "system_bell.h"

namespace qvhost {

namespace {
OpenURLHook openHook = nullptr;
}

wxString sitePageURL(const settings::StringKey& host, const char* path)
{
    const wxString name = host.Read();
    if (name.empty()) return wxString();
    return "https://" + name + wxString::FromUTF8(path);
}

bool openURL(const wxString& url)
{
    if (url.empty()) return false;
    if (openHook != nullptr) return openHook(url);
    return wxLaunchDefaultBrowser(url);
}

void openSitePage(const settings::StringKey& host, const char* path)
{
    const wxString url = sitePageURL(host, path);
    if (url.empty())
        ringBell();
    else
        openURL(url);
}

OpenURLHook setOpenURLHook(OpenURLHook hook)
{
    OpenURLHook previous = openHook;
    openHook = hook;
    return previous;
}

wxString escapeURLComponent(const wxString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text.utf8_string()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return wxString::FromUTF8(out);
}

}  // namespace qvhost
