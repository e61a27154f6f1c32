#include "console_font.h"

#include <wx/config.h>
#include <wx/fontutil.h>
#include <wx/utils.h>

#include "sdk_config.h"

namespace {

void (*fontHandler)(const wxFont& font) = nullptr;

}  // namespace

wxFont ConsoleFont()
{
    const wxString stored = qvhost::settings::ConsoleFont.Read();
    if (!stored.empty()) {
        // The description must parse as one; the toolkit's font from a
        // text it cannot read would be its default font instead.
        // Every description this program writes has a size.
        wxNativeFontInfo info;
        if (info.FromString(stored) && info.GetPointSize() > 0) {
            wxFont font(info);
            if (font.IsOk()) return font;
        }
    }
    wxFont menlo(12, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "Menlo");
    if (menlo.IsOk()) return menlo;
    wxFont small(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
    small.SetSymbolicSize(wxFONTSIZE_SMALL);
    return small;
}

void SetConsoleFont(const wxFont& font)
{
    wxConfigBase* config = wxConfigBase::Get();
    if (font.IsOk()) {
        config->Write(qvhost::settings::ConsoleFont.name, font.GetNativeFontInfoDesc());
    } else {
        config->DeleteEntry(qvhost::settings::ConsoleFont.name, true);  // and the emptied group
    }
    config->Flush();
    if (fontHandler != nullptr) fontHandler(ConsoleFont());
}

namespace qvhost {

void setConsoleFontHandler(void (*handler)(const wxFont& font)) { fontHandler = handler; }

bool openInDesktopBrowser(const char* url) { return url != nullptr && wxLaunchDefaultBrowser(wxString::FromUTF8(url)); }

}  // namespace qvhost
