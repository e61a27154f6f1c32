// The main window's help, preferences, account and update commands: the
// About box, the one preferences window, the documentation and the online
// manual, the developer e-list sign-up, the account-link dialog and the
// registration page, and the update check with its notice window.
#pragma once

#include <wx/event.h>

class MainFrame;
class wxPreferencesEditor;
namespace QWX {
class Noticor;
class NoticorFrame;
}  // namespace QWX

class HelpCommands {
 public:
  explicit HelpCommands(MainFrame& frame) : frame_(frame) {}

  void OnAbout(wxCommandEvent& event);
  void OnShowPreferences(wxCommandEvent& event);
  void OnShowDocumentation(wxCommandEvent& event);
  void OnShowJoinElist(wxCommandEvent& event);
  void OnShowRegistration(wxCommandEvent& event);
  void OnOpenRegistrationLink(wxCommandEvent& event);
  void OnCheckForUpdate(wxCommandEvent& event);
  void OnCheckForUpdateValidate(wxUpdateUIEvent& event);
  void OnNoticorFinished(wxThreadEvent& event);
  void OnNoticorFrameClose(wxCloseEvent& event);
  // The command line's "quorvane-simulator:" address (the account link).
  void TryCmdLineURL();
  // A "quorvane-simulator:" URL opened from the desktop while running.
  void MacOpenURL(const wxString& url);
  // The notice events bound and one automatic check queued, the privacy
  // page's host from the settings (construction).
  void SetupHelpCommands();
  // Ends a running check, the notice window and the preferences window
  // (shutdown).
  void TeardownHelpCommands();

  // The running update check, the shown notice window (which owns its
  // client), and the preferences window once opened.
  QWX::Noticor* noticeClient = nullptr;
  QWX::NoticorFrame* noticeFrame = nullptr;
  wxPreferencesEditor* preferencesEditor = nullptr;

 private:
  MainFrame& frame_;
};
