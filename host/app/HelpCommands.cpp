// The main window's help, preferences, account and update commands: the
// About box, the one preferences window, the documentation and the online
// manual, the developer e-list sign-up, the account-link dialog and the
// registration page, and the update check with its notice window.
#include "HelpCommands.h"

#include <wx/aboutdlg.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/preferences.h>
#include <wx/regex.h>
#include <wx/textdlg.h>
#include <wx/url.h>

#include <curl/curl.h>

#include "GamePadPreferencePage.h"
#include "MainFrame.h"
#include "Noticor.h"
#include "QVGeneralPreferencePage.h"
#include "RegistrationDialog.h"
#include "curl_trust.h"
#include "open_url.h"
#include "sdk_config.h"
#include "startup.h"
#include "system_bell.h"

namespace settings = qvhost::settings;

namespace {

// Shown in the About box and sent with the update check, so both report the same version.
const char* const kHelpVersion = "3.1.1";

// libcurl takes a return value other than size * count as a write error and aborts the transfer.
// Claiming the full amount drops the body quietly; with no callback set, libcurl would print it to
// standard output.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The sign-up POST: true when the service answered 2xx. A transfer failure
// is logged with libcurl's text.
bool postElistSignUp(const wxString& address)
{
    const std::string url = qvhost::sitePageURL(qvhost::settings::ElistHost, "/subscribe/").utf8_string();
    const std::string body = ("email=" + qvhost::escapeURLComponent(address) + "&list=quorvane-dev").utf8_string();
    const std::string extraTrust = qvhost::networkCAFile();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return false;
    curl_slist* headers = curl_slist_append(nullptr, "X-Requested-With: XMLHttpRequest");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the data, so body has to stay alive and unchanged
    // until curl_easy_perform returns. Setting it also makes the request a POST.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
    // curl_easy_perform blocks its caller, so the whole request is capped at 20 seconds, and
    // connecting may use at most 10 of them.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
    qvhost::curlTrustExtraCertificates(easy, &extraTrust);
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    // The status has to be read before the handle is cleaned up. It stays 0 if no response
    // arrived.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The handle does not own the header list, so it is freed separately, and only once the
    // transfer is over.
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) {
        wxLogMessage("curl_easy_perform() failed: %s", curl_easy_strerror(code));
        return false;
    }
    // An HTTP error is still a completed transfer for libcurl, so the status decides: 204 gives
    // true, 404 gives false.
    return status >= 200 && status < 300;
}

}  // namespace

void HelpCommands::OnAbout(wxCommandEvent&)
{
    // The same pause reason is set here and cleared after the modal box closes, so the two calls
    // must stay paired.
    frame_.SetPaused(true, kPauseModal);
    wxAboutDialogInfo info;
    info.SetName(wxTheApp != nullptr ? wxTheApp->GetAppDisplayName() : wxString("Quorvane Simulator"));
    info.SetVersion(kHelpVersion);
    info.SetCopyright(wxString::Format(L"Copyright \u00A9 %d Torvex. All rights reserved.", wxDateTime::GetCurrentYear()));
    // The toolkit's own box, shown modally, so the pause holds while it is up.
    wxGenericAboutDialog box(info, &frame_);
    box.ShowModal();
    frame_.SetPaused(false, kPauseModal);
}

void HelpCommands::OnShowPreferences(wxCommandEvent&)
{
    // The editor is built on first use and then kept, so later calls show the same window. It owns
    // the pages added to it, and TeardownHelpCommands deletes it.
    if (preferencesEditor == nullptr) {
        const wxString name = wxTheApp != nullptr ? wxTheApp->GetAppDisplayName() : wxString();
        preferencesEditor = new wxPreferencesEditor(name.empty() ? wxString("Settings") : name + " Settings");
        preferencesEditor->AddPage(new QVGeneralPreferencePage);
        preferencesEditor->AddPage(new QWX::GamePadPreferencePage);
    }
    preferencesEditor->Show(&frame_);
}

void HelpCommands::OnShowDocumentation(wxCommandEvent& event)
{
    const int id = event.GetId();
    // The command id picks the page: the two "Inside Quorvane" ids open local files from the SDK
    // folder, and any other id goes to the online manual.
    if (id != kCmdInsideQuorvane && id != kCmdInsideQuorvaneC) {
        qvhost::openSitePage(settings::ManualHost, "/manual/simulator/");
        return;
    }
    const wxString root = QuorvaneConfig::Get().GetSDKPath();
    if (root.empty() || !wxDirExists(root)) return;
    const wxFileName page(root, id == kCmdInsideQuorvane ? "Inside Quorvane.html" : "Inside Quorvane with C.html");
    if (!page.FileExists()) {
        qvhost::ringBell();
        return;
    }
    // A file URL in the web browser, whatever owns ".html" files.
    qvhost::openURL(wxFileName::FileNameToURL(page));
}

void HelpCommands::OnShowJoinElist(wxCommandEvent&)
{
    wxTextEntryDialog dialog(&frame_,
                             "Join the Quorvane developer email list.\nStay informed of the latest important Quorvane "
                             "developer news.\n\nEmail Address:",
                             "Quorvane Developer eList", wxString(), wxOK | wxCANCEL | wxCENTRE);
    // Equal minimum and maximum sizes keep the dialog from being resized.
    dialog.SetMinSize(dialog.GetSize());
    dialog.SetMaxSize(dialog.GetSize());
    if (dialog.ShowModal() == wxID_CANCEL) return;
    const wxString address = dialog.GetValue();
    if (!wxRegEx(".+@.+\\..+", wxRE_EXTENDED).Matches(address)) {
        qvhost::ringBell();
        wxMessageBox("Please enter a valid email address and try again.", "Email Address Required",
                     wxOK | wxICON_INFORMATION, &frame_);
        return;
    }
    if (!postElistSignUp(address))
        wxMessageBox("An error occurred, please try again later.", "Elist sign up failed", wxOK | wxICON_ERROR, &frame_);
}

void HelpCommands::OnShowRegistration(wxCommandEvent&)
{
    (new RegistrationDialog(&frame_, wxURL()))->Show();
}

void HelpCommands::OnOpenRegistrationLink(wxCommandEvent&)
{
    qvhost::openSitePage(settings::RegistrationPageHost, "/register-simulator/");
}

void HelpCommands::TryCmdLineURL()
{
    if (!frame_.cmdLineURL.empty()) {
        wxLogMessage("URL: %s", wxString::FromUTF8(qvhost::maskSecrets(frame_.cmdLineURL.utf8_string())));
        const wxURL url(frame_.cmdLineURL);
        if (url.GetServer() == "registration") (new RegistrationDialog(&frame_, url))->Show();
    }
    // Cleared whether or not it matched, so a later call does not handle the same address twice.
    frame_.cmdLineURL.clear();
}

void HelpCommands::MacOpenURL(const wxString& url)
{
    frame_.cmdLineURL = url;
    TryCmdLineURL();
}

// ---------------------------------------------------------------------------
// The update check.

void HelpCommands::SetupHelpCommands()
{
    const wxString privacy = settings::PrivacyPageHost.Read();
    if (!privacy.empty()) qvhost::setPrivacyPageHost(privacy);
    frame_.Bind(txID_NOTICOR_FINISHED, &HelpCommands::OnNoticorFinished, this);
    frame_.Bind(txID_NOTICOR_AUTOMATIC, &HelpCommands::OnCheckForUpdate, this);
    frame_.Bind(txID_NOTICOR_USER_DRIVEN, &HelpCommands::OnCheckForUpdate, this);
    // Queued rather than handled at once, so the check starts from the event loop after setup has
    // returned. The queue takes ownership of the event.
    wxQueueEvent(static_cast<wxFrame*>(&frame_), new wxCommandEvent(txID_NOTICOR_AUTOMATIC));
}

void HelpCommands::OnCheckForUpdate(wxCommandEvent& event)
{
    // Only one check or notice exists at a time. A request during a check is dropped, and one made
    // while a notice is open brings that window forward.
    if (noticeClient != nullptr || noticeFrame != nullptr) {
        if (noticeFrame != nullptr) noticeFrame->Raise();
        return;
    }
    // Automatic checks stay silent about problems; a check from any other event type reports them
    // in a message box.
    const bool userDriven = event.GetEventType() != txID_NOTICOR_AUTOMATIC;
    if (settings::NoticorHost.Read().empty()) {
        // No update host: there is nobody to ask.
        if (userDriven)
            wxMessageBox(wxString::Format("Update checks are off: no update host is set.\n\nSet \"%s\" in the "
                                          "settings file to turn them on.",
                                          settings::NoticorHost.name),
                         "Update Checks Are Off", wxOK | wxICON_INFORMATION, &frame_);
        return;
    }
    noticeClient = new QWX::Noticor(kHelpVersion, qvhost::kSimulatorBuild);
    if (noticeClient->StartRequest(&frame_, userDriven) != 0) {
        noticeClient->Destroy();
        // Without this reset the guard at the top would turn away every later check.
        noticeClient = nullptr;
        if (userDriven)
            wxMessageBox("An error occurred retrieving update information.\n\nPlease try again later.",
                         "Error Checking for Updates", wxOK | wxICON_ERROR, &frame_);
    }
}

void HelpCommands::OnCheckForUpdateValidate(wxUpdateUIEvent& event)
{
    // An open notice leaves the item enabled, so choosing it can raise that window.
    const bool checking = noticeClient != nullptr;
    event.SetText(checking ? "&Checking for updates..." : "&Check for Updates...");
    event.Enable(!checking);
}

void HelpCommands::OnNoticorFinished(wxThreadEvent& event)
{
    // A result from a client that is no longer the current one, such as after teardown, is
    // ignored.
    if (noticeClient == nullptr || event.GetEventObject() != noticeClient) return;
    QWX::Noticor* client = noticeClient;
    // Cleared before any message box, whose modal loop keeps handling events; the local pointer
    // now carries the client until it is destroyed or handed to the notice window.
    noticeClient = nullptr;
    const int result = event.GetInt();
    if (result != QWX::NoticorAvailable) {
        if (client->UserDriven()) {
            if (result == QWX::NoticorNothingNew)
                wxMessageBox("You're running the latest version of the Quorvane SDK.", "You're up to date!",
                             wxOK | wxICON_INFORMATION, &frame_);
            else
                wxMessageBox("An error occurred retrieving update information.\n\nPlease try again later.",
                             "Error Checking for Updates", wxOK | wxICON_ERROR, &frame_);
        }
        client->Destroy();
        return;
    }
    // A notice whose ID was stored as dismissed is skipped for automatic checks: with 42 stored,
    // response 42 stays hidden, but a user's own check still shows it.
    if (client->ResponseID() == settings::NoticeDisplayedID.Read() && !client->UserDriven()) {
        client->Destroy();
        return;
    }
    noticeFrame = new QWX::NoticorFrame(&frame_, client, true);
    noticeFrame->Bind(wxEVT_CLOSE_WINDOW, &HelpCommands::OnNoticorFrameClose, this);
    if (!client->UserDriven()) noticeFrame->SetAccessoryTitle("Don't show this update again", true);
}

void HelpCommands::OnNoticorFrameClose(wxCloseEvent&)
{
    if (noticeFrame == nullptr) return;
    // Read before the window is destroyed, since the window owns the client. The stored ID is what
    // OnNoticorFinished compares on later automatic checks.
    if (noticeFrame->AccessoryChecked()) settings::NoticeDisplayedID.Write(noticeFrame->Client()->ResponseID());
    noticeFrame->Destroy();
    // Clearing the pointer lets OnCheckForUpdate start a new check.
    noticeFrame = nullptr;
}

void HelpCommands::TeardownHelpCommands()
{
    // The two pointers never share a client, because OnNoticorFinished clears noticeClient before
    // it creates the window, so nothing is destroyed twice here.
    if (noticeClient != nullptr) {
        noticeClient->Destroy();
        noticeClient = nullptr;
    }
    if (noticeFrame != nullptr) {
        noticeFrame->Destroy();
        noticeFrame = nullptr;
    }
    delete preferencesEditor;
    preferencesEditor = nullptr;
}
