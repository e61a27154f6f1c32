/*
 * Asks a server over HTTPS whether there is a notice and builds the window that shows it. A
 * request starts a worker that runs one blocking libcurl transfer, collects the body through the
 * write callback, has it parsed into response_ and queues the outcome to the handler. The window's
 * constructor reads the answer through the getters, so it must run after the result has arrived.
 * replyLock_ guards only the handler pointer; the answer is handed over by order, as the worker
 * writes it before it queues the event.
 */
#include "Noticor.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/platinfo.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include <curl/curl.h>

#include "QVBox.h"
#include "curl_trust.h"
#include "open_url.h"
#include "sdk_config.h"
#include "web_answers.h"

wxDEFINE_EVENT(txID_NOTICOR_FINISHED, wxThreadEvent);
wxDEFINE_EVENT(txID_NOTICOR_AUTOMATIC, wxCommandEvent);
wxDEFINE_EVENT(txID_NOTICOR_USER_DRIVEN, wxCommandEvent);

namespace QWX {

// libcurl may deliver one body in several pieces, so each is appended. Returning anything but size
// * count, such as the 0 for a null client, makes libcurl end the transfer with a write error.
size_t noticor_curl_write_callback(char* data, size_t size, size_t count, void* client)
{
    if (client == nullptr) return 0;
    static_cast<Noticor*>(client)->responseBuffer_.append(data, size * count);
    return size * count;
}

namespace {

// libcurl calls this repeatedly during a transfer, and a non-zero return ends it with an error.
// The flag is atomic because Destroy sets it from another thread.
int abortWhenAsked(void* aborting, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(aborting)->load() ? 1 : 0;
}

}  // namespace

// The address is built once, here, so a later change of the host setting does not reach this
// client.
Noticor::Noticor(const wxString& version, const wxString& buildNumber)
    : version_(version), buildNumber_(buildNumber)
{
    responseBuffer_.reserve(1024);
    requestURL_ = ApplicationNoticorURL();
}

Noticor::~Noticor() = default;

wxString Noticor::ApplicationNoticorURL() const
{
    const wxString host = qvhost::settings::NoticorHost.Read();
    if (host.empty()) return wxString();
    const wxPlatformInfo& platform = wxPlatformInfo::Get();
    using qvhost::escapeURLComponent;
    return wxString::Format("https://%s/updates/noticor.php?app=%s&appver=%s&appbuild=%s&platform=%s&os=%i.%i.%i&mas=%i",
                            host, escapeURLComponent(wxTheApp != nullptr ? wxTheApp->GetAppDisplayName() : ""),
                            escapeURLComponent(version_), escapeURLComponent(buildNumber_), "linux",
                            platform.GetOSMajorVersion(), platform.GetOSMinorVersion(),
                            platform.GetOSMicroVersion(), 0);
}

int Noticor::StartRequest(wxEvtHandler* handler, bool userDriven)
{
    {
        // The lock is let go before JoinWorker: an earlier worker takes it in SendReply, and
        // waiting for that worker while holding it would block both threads.
        std::lock_guard<std::recursive_mutex> guard(replyLock_);
        replyHandler_ = handler;
    }
    userDriven_ = userDriven;
    // One worker per client: a second start waits for the first.
    JoinWorker();
    // Without a notice host there is nothing to ask: the check fails at once.
    if (requestURL_.empty()) return -1;
    return StartWorker("Noticor") ? 0 : -1;
}

wxThread::ExitCode Noticor::Entry()
{
    if (requestURL_.empty()) {
        SendReply(NoticorFailed);
        return 0;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        SendReply(NoticorFailed);
        return reinterpret_cast<wxThread::ExitCode>(-1);
    }
    responseBuffer_.clear();
    const std::string url = requestURL_.utf8_string();
    const std::string extraTrust = qvhost::networkCAFile();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 4L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, noticor_curl_write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The progress function is called only when this is 0; without it a cancelled transfer could
    // hold up Destroy until a timeout.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, abortWhenAsked);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &aborting_);
    qvhost::curlTrustExtraCertificates(easy, &extraTrust);

    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    // Read before the cleanup frees the handle. The status stays 0 when no HTTP answer came, for
    // example after a failed connection.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);

    std::string logLine;
    const NoticorResponse result = ResultForAnswer(int(code), status, responseBuffer_, response_, &logLine);
    if (!logLine.empty()) wxLogMessage("%s", wxString::FromUTF8(logLine));
    SendReply(result);
    return 0;
}

NoticorResponse Noticor::ResultForAnswer(int curlCode, long httpStatus, const std::string& body,
                                         Json::Value& response, std::string* logLine)
{
    return NoticorResponse(qvhost::noticeResultForAnswer(curlCode, httpStatus, body, response, logLine));
}

void Noticor::SendReply(NoticorResponse result)
{
    // Held across both the test and the queueing, so Destroy cannot clear the handler between the
    // two. wxQueueEvent takes ownership of the event.
    std::lock_guard<std::recursive_mutex> guard(replyLock_);
    if (replyHandler_ == nullptr) return;
    auto* event = new wxThreadEvent(txID_NOTICOR_FINISHED, -1);
    event->SetInt(result);
    event->SetEventObject(this);
    wxQueueEvent(replyHandler_, event);
}

void Noticor::Destroy()
{
    {
        std::lock_guard<std::recursive_mutex> guard(replyLock_);
        replyHandler_ = nullptr;
    }
    aborting_ = true;
    // With the flag set the worker ends early, and with the handler cleared it ends silently. It
    // must have finished before the delete, since it uses this object's members.
    JoinWorker();
    delete this;
}

wxString Noticor::ValueForKey(const char* key) const
{
    // Lookup by name is meant for JSON objects, so an answer such as [1] is turned away first. A
    // missing member reads as null and, like a number, gives an empty text.
    if (!response_.isObject()) return wxString();
    const Json::Value& value = response_[key];
    return value.isString() ? wxString::FromUTF8(value.asString()) : wxString();
}

wxString Noticor::ResponseURL() const
{
    const wxString url = ValueForKey("URL");
    return qvhost::hasWebScheme(url.utf8_string()) ? url : wxString();
}

wxString Noticor::ButtonURL() const
{
    const wxString url = ValueForKey("buttonURL");
    return qvhost::hasWebScheme(url.utf8_string()) ? url : wxString();
}

// ---------------------------------------------------------------------------

bool NoticorFrame::forceFallbackText = false;

NoticorFrame::NoticorFrame(wxWindow* parent, Noticor* client, bool showWhenLoaded)
    : wxFrame(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN),
      client_(client)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    if (!forceFallbackText && wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        webView_ = wxWebView::New(this, wxID_ANY, client_->ResponseURL(), wxDefaultPosition, wxSize(720, 412),
                                  wxWebViewBackendDefault, wxBORDER_NONE);
    }
    if (webView_ != nullptr) {
        webView_->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, [this](wxWebViewEvent& event) { SetTitle(event.GetString()); });
        if (showWhenLoaded) webView_->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent&) { Show(); });
        sizer->Add(webView_, 0);
    } else {
        const wxString site = qvhost::sitePageURL(qvhost::settings::WebsiteHost, "/");
        fallbackText_ = new wxStaticText(this, wxID_ANY,
                                         kFallbackLead + (site.empty() ? wxString("the maker's web site") : site) +
                                             " for more information.");
        sizer->Add(fallbackText_, 0, wxALL, 10);
    }

    sizer->Add(new QVBox(this, QVBoxTypeDivider, wxID_ANY, wxDefaultPosition, wxSize(-1, 1)), 0, wxEXPAND);

    // Six cells: filler, stretch, Continue, action button, stretch, check box. The two stretch
    // columns share the spare width equally, which centres the buttons as long as the outer cells
    // are equally wide.
    auto* row = new wxFlexGridSizer(1, 6, 0, 0);
    row->AddGrowableCol(0, 0);
    row->AddGrowableCol(1, 1);
    row->AddGrowableCol(4, 1);
    row->AddGrowableCol(5, 0);
    leftFiller_ = new wxPanel(this, wxID_ANY);
    leftFiller_->Hide();
    row->Add(leftFiller_, 0, wxLEFT | wxRIGHT, 10);
    row->AddStretchSpacer();
    continueButton_ = new wxButton(this, wxID_OK, "Continue");
    continueButton_->Bind(wxEVT_BUTTON, &NoticorFrame::OnContinue, this);
    row->Add(continueButton_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const wxString caption = client_->ButtonCaption();
    // Both parts are needed: a caption with an "ftp:" address gives no button.
    if (!caption.empty() && !client_->ButtonURL().empty()) {
        actionButton_ = new wxButton(this, wxID_ANY, caption);
        actionButton_->Bind(wxEVT_BUTTON, &NoticorFrame::OnAction, this);
        row->Add(actionButton_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    } else {
        // Fills the fourth cell, so that the items after it keep their columns.
        row->AddSpacer(0);
    }
    row->AddStretchSpacer();
    checkBox_ = new wxCheckBox(this, wxID_ANY, wxString());
    checkBox_->Hide();
    row->Add(checkBox_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);
    sizer->Add(row, 0, wxEXPAND);

    SetSizerAndFit(sizer);
    Centre(wxBOTH);
    // Without a web view no loaded event will come, so the window is shown at once.
    if (webView_ == nullptr && showWhenLoaded) Show();
}

NoticorFrame::~NoticorFrame()
{
    if (client_ != nullptr) client_->Destroy();
}

void NoticorFrame::SetAccessoryTitle(const wxString& label, bool show)
{
    checkBox_->SetLabel(label);
    // The filler copies the check box's size, and both have 10 pixels at each side, so the buttons
    // stay centred. It is measured after SetLabel because the label decides the size.
    leftFiller_->SetMinSize(checkBox_->GetBestSize());
    checkBox_->Show(show);
    leftFiller_->Show(show);
    GetSizer()->Layout();
    Fit();
}

void NoticorFrame::OnContinue(wxCommandEvent&) { Close(); }

void NoticorFrame::OnAction(wxCommandEvent&)
{
    qvhost::openURL(client_->ButtonURL());
    Close();
}

}  // namespace QWX
