#include "RegistrationDialog.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <cstring>

#include "base/mem.h"
#include "net/webservice/core.h"
#include "open_url.h"
#include "sdk_config.h"
#include "system/account.h"
#include "system/settings.h"
#include "system_bell.h"
#include "web_answers.h"

wxDEFINE_EVENT(qvEVT_VALIDATE_REG, wxThreadEvent);

wxWeakRef<RegistrationDialog> RegistrationDialog::_this;

RegistrationDialog::RegistrationDialog(wxWindow* parent, const wxURL& url)
    : wxDialog(parent, wxID_ANY, "Simulator Registration", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    _this = this;
    Bind(qvEVT_VALIDATE_REG, &RegistrationDialog::OnValidation, this);
    Bind(wxEVT_CLOSE_WINDOW, &RegistrationDialog::OnClose, this);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(16);

    auto* top = new wxFlexGridSizer(1, 2, 0, 0);
    top->AddGrowableCol(0);
    auto* intro = new wxStaticText(this, wxID_ANY, "Register the Simulator to access the web APIs.");
    wxFont semibold = intro->GetFont();
    semibold.SetNumericWeight(600);
    intro->SetFont(semibold);
    top->Add(intro, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);
    auto* online = new wxButton(this, wxID_ANY, "Register Online...");
    online->Bind(wxEVT_BUTTON, &RegistrationDialog::OnRegisterLinkCommand, this);
    top->Add(online, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 20);
    sizer->Add(top, 0, wxEXPAND);

    sizer->AddSpacer(16);
    sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
    sizer->AddSpacer(16);

    auto* grid = new wxFlexGridSizer(2, 2, 8, 8);
    grid->AddGrowableCol(1, 1);
    grid->Add(new wxStaticText(this, wxID_ANY, "Serial Number:"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);
    const char* serial = qv_getSerialNumber();
    serialField_ = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(serial != nullptr ? serial : ""),
                                  wxDefaultPosition, wxSize(400, -1));
    grid->Add(serialField_, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxRIGHT, 20);
    grid->Add(new wxStaticText(this, wxID_ANY, "Access Token:"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);
    wxString storedToken;
    if (char* token = qv_getAccessToken()) {
        storedToken = wxString::FromUTF8(token);
        qv_zeroize(token, strlen(token));
        qv_free(token);
    }
    accessTokenField_ = new wxTextCtrl(this, wxID_ANY, storedToken, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    grid->Add(accessTokenField_, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxRIGHT, 20);
    sizer->Add(grid, 0, wxEXPAND);
    for (wxTextCtrl* field : {serialField_, accessTokenField_})
        field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnUpdateInterface(); });

    sizer->AddSpacer(16);
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    auto* reset = new wxButton(this, wxID_RESET, "Reset");
    reset->Bind(wxEVT_BUTTON, &RegistrationDialog::OnResetCommand, this);
    bottom->Add(reset, 0, wxLEFT | wxBOTTOM, 20);
    auto* group = new wxBoxSizer(wxHORIZONTAL);
    activity_ = new wxActivityIndicator(this, wxID_ANY, wxDefaultPosition, wxSize(16, 16));
    group->Add(activity_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 8);
    auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    cancel->Bind(wxEVT_BUTTON, &RegistrationDialog::OnCancelCommand, this);
    group->Add(cancel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    registerButton_ = new wxButton(this, wxID_DEFAULT, "Register");
    registerButton_->Bind(wxEVT_BUTTON, &RegistrationDialog::OnRegisterCommand, this);
    group->Add(registerButton_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 20);
    bottom->AddStretchSpacer();
    bottom->Add(group, 0, wxBOTTOM, 20);
    sizer->Add(bottom, 0, wxEXPAND);

    SetSizerAndFit(sizer);
    CentreOnParent();
    serialField_->SetFocus();
    activity_->Hide();
    OnUpdateInterface();
    ParseURL(url);
}

RegistrationDialog::~RegistrationDialog() = default;

void RegistrationDialog::ParseURL(const wxURL& url)
{
    const qvhost::RegistrationLinkFields fields = qvhost::parseRegistrationLink(url.GetServer().utf8_string(), url.GetQuery().utf8_string());
    if (fields.hasSerial) serialField_->ChangeValue(wxString::FromUTF8(fields.serial));
    if (fields.hasAccessToken) accessTokenField_->ChangeValue(wxString::FromUTF8(fields.accessToken));
    OnUpdateInterface();
}

wxString RegistrationDialog::TrimmedValue(wxTextCtrl* field)
{
    wxString text = field->GetValue();
    text.Trim(true).Trim(false);
    return text;
}

void RegistrationDialog::OnUpdateInterface()
{
    const bool ready = !TrimmedValue(accessTokenField_).empty() && !TrimmedValue(serialField_).empty() &&
                       pendingToken_.empty();
    registerButton_->Enable(ready);
    if (ready) registerButton_->SetDefault();
}

void RegistrationDialog::OnRegisterCommand(wxCommandEvent&)
{
    const wxString token = TrimmedValue(accessTokenField_);
    const wxString serial = TrimmedValue(serialField_);
    if (token.empty() || serial.empty()) {
        qvhost::ringBell();
    } else if (qv_getAccessPointCount() == 0) {
        wxMessageBox("Please connect to WIFI in the Quorvane OS before registering.", "The Simulator is offline.",
                     wxOK, this);
    } else {
        activity_->Show();
        activity_->Start();
        Layout();
        pendingToken_ = token;
        qvhost::settings::SerialNumber.Write(serial);
        qv_setSerialNumber(serial.utf8_string().c_str());
        // The typed token is sent for this check alone; the stored one
        // stays until the service accepts the new one.
        qv_verifyVESKRegistrationWithToken(token.utf8_string().c_str(), verifyCallback);
    }
    accessTokenField_->ChangeValue(token);
    serialField_->ChangeValue(serial);
    OnUpdateInterface();
}

void RegistrationDialog::verifyCallback(int verified, const char*, size_t)
{
    if (wxTheApp == nullptr) return;
    // The weak reference is read on the GUI thread only.
    wxTheApp->CallAfter([verified] {
        if (RegistrationDialog* dialog = _this.get()) {
            wxThreadEvent event(qvEVT_VALIDATE_REG);
            event.SetInt(verified);
            dialog->GetEventHandler()->ProcessEvent(event);
        }
    });
}

void RegistrationDialog::OnValidation(wxThreadEvent& event)
{
    // An answer for no check of this dialog (a dialog opened after the
    // asking one closed) is dropped.
    if (pendingToken_.empty()) return;
    activity_->Stop();
    activity_->Hide();
    const bool accepted = event.GetInt() == 1;
    if (accepted) qv_setAccessToken(pendingToken_.utf8_string().c_str());
    pendingToken_.clear();
    if (accepted)
        wxMessageBox("This simulator has been successfully registered.", "Success!", wxOK, this);
    else
        wxMessageBox("There was a problem registering the simulator, please make sure everything is correct and try "
                     "again.",
                     "Unable to Register.", wxOK, this);
    OnUpdateInterface();
    if (accepted) Close();
}

void RegistrationDialog::OnResetCommand(wxCommandEvent&)
{
    qv_setAccessToken(nullptr);
    accessTokenField_->ChangeValue(wxString());
    OnUpdateInterface();
}

void RegistrationDialog::OnRegisterLinkCommand(wxCommandEvent&)
{
    qvhost::openSitePage(qvhost::settings::RegistrationPageHost, "/register-simulator/");
}

void RegistrationDialog::OnCancelCommand(wxCommandEvent&) { Close(); }

void RegistrationDialog::OnClose(wxCloseEvent& event)
{
    if (activity_->IsRunning() && event.CanVeto()) {
        event.Veto();
        qvhost::ringBell();
        return;
    }
    Destroy();
}
