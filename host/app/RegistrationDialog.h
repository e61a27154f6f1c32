// "Simulator Registration": the device serial number and the account token
// the simulator uses with the web service. "Register" checks the typed
// token with the service, sent for that one request, and stores it only
// when the service accepts it, so a refused token never costs the link
// that was stored before. A "quorvane-simulator://registration?serial=..
// &access_token=.." link fills the fields.
//
// The check's answer arrives on the network thread; it reaches the dialog
// on the GUI thread through a weak reference, so an answer after the
// dialog is gone is dropped.
#pragma once

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/textctrl.h>
#include <wx/url.h>
#include <wx/weakref.h>

#include <string>

wxDECLARE_EVENT(qvEVT_VALIDATE_REG, wxThreadEvent);

class RegistrationDialog : public wxDialog {
 public:
  RegistrationDialog(wxWindow* parent, const wxURL& url);
  ~RegistrationDialog() override;

  void ParseURL(const wxURL& url);
  void OnUpdateInterface();
  void OnRegisterCommand(wxCommandEvent& event);
  void OnValidation(wxThreadEvent& event);
  void OnResetCommand(wxCommandEvent& event);
  void OnRegisterLinkCommand(wxCommandEvent& event);
  void OnCancelCommand(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  static wxString TrimmedValue(wxTextCtrl* field);
  // The web service's answer (1 accepted, 0 not); any thread.
  static void verifyCallback(int verified, const char* body, size_t length);

  bool Verifying() const { return !pendingToken_.empty(); }

  wxTextCtrl* accessTokenField_ = nullptr;
  wxTextCtrl* serialField_ = nullptr;
  wxActivityIndicator* activity_ = nullptr;
  wxButton* registerButton_ = nullptr;

  // The most recently built dialog (GUI thread only).
  static wxWeakRef<RegistrationDialog> _this;

 private:
  wxString pendingToken_;
};
