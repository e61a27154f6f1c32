/*
 * Builds https addresses from host settings and hands them to the default browser or to an
 * installed hook. openSitePage joins sitePageURL and openURL, and shows a message box when the
 * host is empty or the opening fails.
 */
#include "open_url.h"

#include <wx/msgdlg.h>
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
    // The hook's answer is final; the browser is not tried after it.
    if (openHook != nullptr) return openHook(url);
    return wxLaunchDefaultBrowser(url);
}

void openSitePage(const settings::StringKey& host, const char* path)
{
    const wxString url = sitePageURL(host, path);
    if (url.empty()) {
        // The maker's pages have no address until the host is set.
        ringBell();
        wxMessageBox(wxString::Format("This page has no address: its host is not set.\n\nSet \"%s\" in the "
                                      "settings file to the site's host name.",
                                      wxString::FromUTF8(host.name)),
                     "No Host Set", wxOK | wxICON_INFORMATION);
        return;
    }
    if (!openURL(url))
        wxMessageBox("No program to open web pages was found.\n\n" + url, "Could Not Open the Page",
                     wxOK | wxICON_ERROR);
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
    // The bytes must be unsigned, since c >> 4 indexes the table: "é" is C3 A9 and becomes
    // "%C3%A9". A "/" is escaped too, so pass single components, not whole URLs.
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
