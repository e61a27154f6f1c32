#include "console_font.h"

#include <wx/config.h>
#include <wx/fontenum.h>
#include <wx/fontutil.h>
#include <wx/utils.h>

#include <fontconfig/fontconfig.h>

#include "sdk_config.h"

namespace {

void (*fontHandler)(const wxFont& font) = nullptr;

// The family fontconfig gives for "monospace" (the desktop's fixed-width
// font), when the toolkit's text layout knows it too; else empty.
wxString desktopMonospaceFamily()
{
    wxString family;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
    if (pattern == nullptr) return family;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* name = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr)
        family = wxString::FromUTF8(reinterpret_cast<const char*>(name));
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    if (!family.empty() && !wxFontEnumerator::IsValidFacename(family)) family.clear();
    return family;
}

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
    // The toolkit makes a font of any face name, installed or not, and
    // draws a missing one in its proportional default: a face is used only
    // when the desktop has it. The answers hold for the run (the font list
    // is read once).
    static const bool haveMenlo = wxFontEnumerator::IsValidFacename("Menlo");
    if (haveMenlo) return wxFont(12, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "Menlo");
    static const wxString monospace = desktopMonospaceFamily();
    return wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, monospace);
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
