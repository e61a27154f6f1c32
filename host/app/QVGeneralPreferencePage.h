// The "General" page of the preferences window: the console font and the
// two privacy choices, whether crash reports ("SendCrashReport") and
// anonymous usage statistics ("Analytics/AllowDataConnection") are sent.
// The panel reads the settings when its data goes to the window and writes
// them back when the data comes from it, when a font is picked and when a
// box is clicked (the preferences editor here applies changes at once and
// never transfers the data back on close).
#pragma once

#include <wx/checkbox.h>
#include <wx/fontpicker.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/preferences.h>

class QVGeneralPreferencePage : public wxPreferencesPage {
 public:
  wxString GetName() const override;
  wxBitmapBundle GetIcon() const override;
  wxWindow* CreateWindow(wxWindow* parent) override;
};

class QVGeneralPreferencePanel : public wxPanel {
 public:
  explicit QVGeneralPreferencePanel(wxWindow* parent);

  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;
  void OnFontPickerChanged(wxFontPickerEvent& event);
  void OnCheckBox(wxCommandEvent& event);
  void OnLearnMore(wxHyperlinkEvent& event);
  // Stores the picker's font (which also reaches the console) and both
  // boxes, and flushes the settings.
  void SaveChanges();
  // Widens the font field to its whole description, and the page with it.
  void FitFontField();

  // The largest console font size offered.
  static constexpr int kMaxFontPointSize = 30;

  wxFontPickerCtrl* _consoleFontPicker = nullptr;
  wxCheckBox* _sendCrashReportsCheckBox = nullptr;
  wxCheckBox* _sendAnalyticsCheckBox = nullptr;
  wxHyperlinkCtrl* _learnMoreLink = nullptr;
};

namespace qvhost {

// The host of the maker's web site ("name" or "name:port"), whose
// "/privacy" page "Learn More." opens; empty (the default) opens nothing.
void setPrivacyPageHost(const wxString& host);
// "https://<host>/privacy", or "" while no host is set.
wxString privacyPageURL();

}  // namespace qvhost
