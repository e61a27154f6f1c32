/*
 * Builds a preferences page in code and keeps its controls and the stored settings in step. The
 * constructor lays out a two-column grid, binds the events and loads the settings last; after that
 * a picked font or a clicked box goes through SaveChanges, which writes all three values and not
 * just the changed one. FitFontField widens the field, the page and its window when a font
 * description needs more room. The privacy host is kept outside the panel, so it can be set
 * independently of it.
 */
#include "QVGeneralPreferencePage.h"

#include <wx/config.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "OSXAdditions.h"
#include "console_font.h"
#include "sdk_config.h"

namespace {

// The static is made on first use, so the host can be set before a panel exists, even during
// static initialisation.
wxString& privacyHost()
{
    static wxString host;
    return host;
}

}  // namespace

// ---------------------------------------------------------------------------
// The page.

wxString QVGeneralPreferencePage::GetName() const { return _("General"); }

wxBitmapBundle QVGeneralPreferencePage::GetIcon() const
{
    return QWX::OSXBitmapBundleFromImage("toolbar-prefs-general", true);
}

wxWindow* QVGeneralPreferencePage::CreateWindow(wxWindow* parent) { return new QVGeneralPreferencePanel(parent); }

// ---------------------------------------------------------------------------
// The panel.

QVGeneralPreferencePanel::QVGeneralPreferencePanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER)
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(0, 16);

    auto* grid = new wxFlexGridSizer(2, 8, 0);
    // The grid is filled cell by cell, so an empty label still puts a spacer in the left column;
    // without it the next control would land among the labels.
    const auto label = [&](const wxString& text) {
        if (text.empty()) {
            grid->AddSpacer(0);
            return;
        }
        grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    };

    label(_("Console Font:"));
    _consoleFontPicker = new wxFontPickerCtrl(this, wxID_ANY, ConsoleFont(), wxDefaultPosition, wxDefaultSize,
                                              wxFNTP_USE_TEXTCTRL | wxFNTP_FONTDESC_AS_LABEL);
    _consoleFontPicker->SetMaxPointSize(kMaxFontPointSize);
    _consoleFontPicker->GetPickerCtrl()->SetLabel(_("Select..."));
    if (wxTextCtrl* text = _consoleFontPicker->GetTextCtrl()) QWX::OSXSetForegroundColorToInactive(text);
    grid->Add(_consoleFontPicker, 0, wxALIGN_CENTER_VERTICAL);

    label(_("Privacy:"));
    _sendCrashReportsCheckBox = new wxCheckBox(this, wxID_ANY, _("Send Crash Reports"));
    grid->Add(_sendCrashReportsCheckBox, 0, wxALIGN_CENTER_VERTICAL);

    label(wxString());
    _sendAnalyticsCheckBox = new wxCheckBox(this, wxID_ANY, _("Send Anonymous Usage Statistics"));
    grid->Add(_sendAnalyticsCheckBox, 0, wxALIGN_CENTER_VERTICAL);

    label(wxString());
    auto* note = new wxBoxSizer(wxHORIZONTAL);
    note->Add(new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(10, 10)));
    wxFont small = GetFont().Smaller();
    auto* help = new wxStaticText(this, wxID_ANY, _("Help Torvex improve Quorvane Simulator."));
    help->SetFont(small);
    // Measured after SetFont, since the best size depends on the smaller font.
    help->SetMaxSize(help->GetBestSize());
    note->Add(help, 0, wxALIGN_CENTER_VERTICAL);
    _learnMoreLink = new wxHyperlinkCtrl(this, wxID_ANY, _("Learn More."), qvhost::privacyPageURL(),
                                         wxDefaultPosition, wxDefaultSize,
                                         wxHL_ALIGN_LEFT | wxHL_CONTEXTMENU | wxNO_BORDER);
    _learnMoreLink->SetFont(small);
    _learnMoreLink->SetNormalColour(wxColour(64, 150, 245));
    _learnMoreLink->SetVisitedColour(wxColour(64, 150, 245));
    _learnMoreLink->SetHoverColour(wxColour(94, 170, 245));
    note->Add(_learnMoreLink, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    grid->Add(note);

    box->Add(grid, 0, wxLEFT | wxRIGHT | wxBOTTOM, 20);
    // The sizer must be in place before FitFontField first runs, from TransferDataToWindow or a
    // size event, because that method reads GetSizer().
    SetSizerAndFit(box);

    _consoleFontPicker->Bind(wxEVT_FONTPICKER_CHANGED, &QVGeneralPreferencePanel::OnFontPickerChanged, this);
    // The field's margins are known once GTK has styled it on the screen:
    // it is fitted again when it gets its place.
    if (wxTextCtrl* field = _consoleFontPicker->GetTextCtrl()) {
        field->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            event.Skip();
            FitFontField();
        });
    }
    _sendCrashReportsCheckBox->Bind(wxEVT_CHECKBOX, &QVGeneralPreferencePanel::OnCheckBox, this);
    _sendAnalyticsCheckBox->Bind(wxEVT_CHECKBOX, &QVGeneralPreferencePanel::OnCheckBox, this);
    _learnMoreLink->Bind(wxEVT_HYPERLINK, &QVGeneralPreferencePanel::OnLearnMore, this);
    TransferDataToWindow();
}

bool QVGeneralPreferencePanel::TransferDataToWindow()
{
    _consoleFontPicker->SetSelectedFont(ConsoleFont());
    FitFontField();
    // SetValue sends no check box event, so loading the settings does not trigger a save.
    _sendCrashReportsCheckBox->SetValue(qvhost::settings::SendCrashReport.Read());
    _sendAnalyticsCheckBox->SetValue(qvhost::settings::AnalyticsAllowDataConnection.Read());
    return true;
}

bool QVGeneralPreferencePanel::TransferDataFromWindow()
{
    SaveChanges();
    return true;
}

void QVGeneralPreferencePanel::OnFontPickerChanged(wxFontPickerEvent&)
{
    // GTK's own font chooser offers every size: the largest is held here.
    wxFont font = _consoleFontPicker->GetSelectedFont();
    // A choice of 36 points becomes 30 and goes back into the picker before SaveChanges reads it,
    // so the stored font is limited too. Comparing the fractional size also catches 30.5.
    if (font.IsOk() && font.GetFractionalPointSize() > kMaxFontPointSize) {
        font.SetPointSize(kMaxFontPointSize);
        _consoleFontPicker->SetSelectedFont(font);
    }
    FitFontField();
    SaveChanges();
}

void QVGeneralPreferencePanel::FitFontField()
{
    // GTK's entry asks for a fixed number of characters, whatever its text:
    // a longer description would be cut off.
    wxTextCtrl* field = _consoleFontPicker->GetTextCtrl();
    if (field == nullptr) return;
    const int needed = field->GetSizeFromTextSize(field->GetTextExtent(field->GetValue()).x).x;
    // The field grows but does not shrink. This test also ends the recursion through the size
    // handler: with 260 needed and a minimum of 150, the minimum becomes 260, and the next call
    // finds 260 <= 260 and returns.
    if (needed <= field->GetMinSize().x) return;
    field->SetMinSize(wxSize(needed, -1));
    // The new width travels outwards: the picker's cached best size is dropped and measured again,
    // then the page takes its minimum from the sizer, which sees the picker's new one.
    _consoleFontPicker->InvalidateBestSize();
    _consoleFontPicker->SetMinSize(_consoleFontPicker->GetBestSize());
    InvalidateBestSize();
    SetMinSize(GetSizer()->GetMinSize());
    Layout();
    // The window that shows the page grows to hold it.
    wxWindow* window = wxGetTopLevelParent(this);
    if (window != nullptr && window != this) {
        // For example, a minimum of 420 on a page 380 wide makes the window 40 wider; the -1 keeps
        // its height.
        const int missing = GetMinSize().x - GetSize().x;
        if (missing > 0) window->SetSize(window->GetSize().x + missing, -1);
    }
}

void QVGeneralPreferencePanel::OnCheckBox(wxCommandEvent&) { SaveChanges(); }

// The event is not skipped, which keeps the toolkit from opening the link itself. The address is
// built afresh, so a host set after the page was made still counts.
void QVGeneralPreferencePanel::OnLearnMore(wxHyperlinkEvent&)
{
    // Without an address the toolkit's link would open its own label.
    const wxString url = qvhost::privacyPageURL();
    if (!url.empty()) qvhost::openInDesktopBrowser(url.utf8_string().c_str());
}

// Everything is read from the controls, so they must already show the stored settings; a call
// before TransferDataToWindow would overwrite the two privacy choices with unticked boxes.
void QVGeneralPreferencePanel::SaveChanges()
{
    SetConsoleFont(_consoleFontPicker->GetSelectedFont());
    wxConfigBase* config = wxConfigBase::Get();
    config->Write(qvhost::settings::SendCrashReport.name, _sendCrashReportsCheckBox->GetValue());
    config->Write(qvhost::settings::AnalyticsAllowDataConnection.name, _sendAnalyticsCheckBox->GetValue());
    config->Flush();
}

namespace qvhost {

void setPrivacyPageHost(const wxString& host) { privacyHost() = host; }

wxString privacyPageURL() { return privacyHost().empty() ? wxString() : "https://" + privacyHost() + "/privacy"; }

}  // namespace qvhost
