// The update notice: a client that asks the update-notice service (host
// "/Hosts/Noticor", empty by default: every check fails quietly) whether a
// newer version or an announcement exists, with one GET on a worker
// thread, and the small window that shows the answer's page.
//
// The worker hands its result back as a queued txID_NOTICOR_FINISHED
// thread event (integer: the NoticorResponse, event object: the client).
// Destroy clears the reply handler first, aborts a running transfer and
// waits for the worker, so no result reaches a handler after it.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/event.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/thread.h>

#include <json/value.h>

#include "joinable_worker.h"

#include <atomic>
#include <mutex>
#include <string>

class wxWebView;

wxDECLARE_EVENT(txID_NOTICOR_FINISHED, wxThreadEvent);
wxDECLARE_EVENT(txID_NOTICOR_AUTOMATIC, wxCommandEvent);
wxDECLARE_EVENT(txID_NOTICOR_USER_DRIVEN, wxCommandEvent);

namespace QWX {

enum NoticorResponse : int {
  NoticorFailed = -1,     // transfer, HTTP status or JSON
  NoticorAvailable = 0,   // a notice to show
  NoticorNothingNew = 1,
};

class Noticor : public wxObject, public JoinableWorker {
 public:
  Noticor(const wxString& version, const wxString& buildNumber);

  // The request URL for this client's version and build: "https://<host>
  // /updates/noticor.php?app=..&appver=..&appbuild=..&platform=linux&os=
  // a.b.c&mas=0", every value escaped; "" while no host is set.
  wxString ApplicationNoticorURL() const;
  // Stores the handler and the flag and starts the worker: 0, or -1 when
  // it could not be started (logged).
  int StartRequest(wxEvtHandler* handler, bool userDriven);
  wxThread::ExitCode Entry() override;
  // Queues the result to the reply handler, when one is set.
  void SendReply(NoticorResponse response);
  // Drops the handler, aborts the transfer, waits for the worker and
  // deletes the client. GUI thread.
  void Destroy();

  // The answer's member when it is a non-empty string, else "".
  wxString ValueForKey(const char* key) const;
  // The page to show: "URL" when it is an http(s) address, else "".
  wxString ResponseURL() const;
  wxString ResponseID() const { return ValueForKey("ID"); }
  wxString ButtonCaption() const { return ValueForKey("buttonCaption"); }
  // "buttonURL" when it is an http(s) address, else "".
  wxString ButtonURL() const;

  bool UserDriven() const { return userDriven_; }

  // Maps a finished transfer (libcurl's result code, the HTTP status, the
  // body) to the result, parsing the body into `response`. A failure's log
  // line goes to `logLine`.
  static NoticorResponse ResultForAnswer(int curlCode, long httpStatus, const std::string& body,
                                         Json::Value& response, std::string* logLine);

 private:
  ~Noticor() override;
  NoticorResponse Fetch();

  bool userDriven_ = false;
  std::string responseBuffer_;
  wxEvtHandler* replyHandler_ = nullptr;  // under replyLock_
  wxString requestURL_;
  Json::Value response_;
  wxString version_;
  wxString buildNumber_;
  std::recursive_mutex replyLock_;
  std::atomic<bool> aborting_{false};

  friend size_t noticor_curl_write_callback(char* data, size_t size, size_t count, void* client);
};

// The notice window: the answer's page in a web view (or, without one, a
// text that points to the maker's site), "Continue", the answer's action
// button, and an optional "don't show again" box. It owns the client.
class NoticorFrame : public wxFrame {
 public:
  NoticorFrame(wxWindow* parent, Noticor* client, bool showWhenLoaded);
  ~NoticorFrame() override;

  void SetAccessoryTitle(const wxString& label, bool show);
  Noticor* Client() const { return client_; }
  bool AccessoryChecked() const { return checkBox_ != nullptr && checkBox_->IsShown() && checkBox_->IsChecked(); }

  // No web view even where its back end works (tests, and a back end that
  // fails at run time).
  static bool forceFallbackText;
  // The fallback text's first part; the site address and " for more
  // information." follow.
  static constexpr const char* kFallbackLead = "An update is available. Please visit ";

  Noticor* client_ = nullptr;
  wxWebView* webView_ = nullptr;
  wxCheckBox* checkBox_ = nullptr;
  wxPanel* leftFiller_ = nullptr;
  wxStaticText* fallbackText_ = nullptr;
  wxButton* continueButton_ = nullptr;
  wxButton* actionButton_ = nullptr;

 private:
  void OnContinue(wxCommandEvent& event);
  void OnAction(wxCommandEvent& event);
};

}  // namespace QWX
