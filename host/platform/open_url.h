// Pages of the maker's web site and the desktop's browser for the help,
// account and update commands. Every host is a setting, empty by default:
// an empty one gives no address, and the command that wanted the page
// rings the bell instead.
#pragma once

#include <wx/string.h>

#include "sdk_config.h"

namespace qvhost {

// "https://<host><path>" for the host the setting names, or "" while it is
// empty.
wxString sitePageURL(const settings::StringKey& host, const char* path);

// Opens the URL in the desktop's default browser (or the installed hook);
// false when nothing took it.
bool openURL(const wxString& url);
// Opens the page, or rings the bell when its host is not set.
void openSitePage(const settings::StringKey& host, const char* path);

using OpenURLHook = bool (*)(const wxString& url);
// Replaces the browser (tests record the URLs); returns the previous hook.
OpenURLHook setOpenURLHook(OpenURLHook hook);

// The text with every byte of its UTF-8 form outside A-Z, a-z, 0-9 and
// "-._~" percent-encoded.
wxString escapeURLComponent(const wxString& text);

}  // namespace qvhost
