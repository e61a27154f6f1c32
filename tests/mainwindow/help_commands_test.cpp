// The help, preferences, account and update commands of the main window,
// reached as the menu reaches them (a menu event of the command's id): the
// update check against a loopback HTTPS notice service, the e-list sign-up
// against a loopback HTTPS endpoint, the account-link dialog against the
// substitute web service, and the About box, preferences and documentation.
// Dialogs are answered through the modal dialog hooks; the browser and the
// bell are recorded.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/toplevel.h>
#include <wx/notebook.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <wx/platinfo.h>

#include <wx/webview.h>

#include "Noticor.h"
#include "RegistrationDialog.h"
#include "base/mem.h"
#include "loopback_servers.h"
#include "mainwindow_fixture.h"
#include "network_driver.h"
#include "open_url.h"
#include "substitute_service.h"
#include "system/account.h"
#include "system/settings.h"
#include "system_bell.h"
#include "web_answers.h"

namespace {

namespace settings = qvhost::settings;

// Both are filled by the hooks that HelpCommandsTest::SetUp installs and are cleared there. They
// add up over a whole test, so a test that wants the bells of a single step sets the count back to
// 0 itself.
int bells = 0;
std::vector<std::string> openedURLs;

// Waits, letting the toolkit and the game's frames run (the tests' windows
// step frames only when asked), until the condition holds (10 s at most).
template <typename Condition>
bool WaitFor(Condition condition) {
  // The time is looked at only after the condition has failed, so a condition that already holds
  // returns true without running a frame or an event. The steady clock keeps the limit independent
  // of changes to the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Some waits run with no main window open, and a window may close during the wait, so the
    // pointer is tested on each round.
    if (mainFrame != nullptr) mainFrame->RenderFrame();
    wxTheApp->Yield(true);
    // wxWidgets deletes destroyed top-level windows in its idle processing. Without this call, a
    // wait for a dialog or a notice window to disappear could run into the time limit.
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  }
  return true;
}

// The log lines at message level and above.
class LogLines : public wxLog {
 public:
  // SetActiveTarget hands back the former target without deleting it. It is kept so that the
  // destructor can put it back.
  LogLines() { previous_ = wxLog::SetActiveTarget(this); }
  ~LogLines() override { wxLog::SetActiveTarget(previous_); }
  std::string All() {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }

 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& message) override {
    // A lower wxLog level is a more serious one: wxLOG_Error is 1 and passes, while wxLOG_Info is
    // 5 and is dropped here.
    if (level > wxLOG_Message) return;
    std::lock_guard<std::mutex> guard(lock_);
    text_ += message.utf8_string() + "\n";
  }

 private:
  wxLog* previous_ = nullptr;
  std::mutex lock_;
  std::string text_;
};

// Types the next address into the e-list's entry dialog (or cancels it);
// other dialogs go on to the test program's hook.
class ElistAnswer : public wxModalDialogHook {
 public:
  // wxWidgets asks the hook registered last first, so this one sees a dialog before the hooks that
  // were there already. It has to be unregistered before the object goes away, because the list
  // keeps only a pointer to it.
  ElistAnswer() { Register(); }
  ~ElistAnswer() override { Unregister(); }
  // Both settings stay in force until a test changes them, and an address left empty is typed as
  // an empty text.
  std::string address;
  bool cancel = false;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
    // wxID_NONE means that this hook does not decide. Any other value becomes the result of
    // ShowModal, and the dialog is not shown.
    if (entry == nullptr) return wxID_NONE;
    RecordedDialog d;
    d.caption = entry->GetTitle().utf8_string();
    // An answer given here ends the walk through the hooks, so the entry dialog must be recorded
    // in this place. It is recorded before the cancel test so that a cancelled dialog is listed
    // too. Only the caption is filled in.
    recordedDialogs().push_back(d);
    if (cancel) return wxID_CANCEL;
    entry->SetValue(wxString::FromUTF8(address));
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

// A loopback HTTPS server for one path; answers by the set status and body,
// or holds each request until released.
class PageServer {
 public:
  PageServer(const std::string& method, const std::string& path)
      : certificate_(qvtest::makeCertificate("localhost")), server_(&certificate_) {
    // The handler runs on a thread of the server while the test runs on the main thread, so
    // everything the two share is read and written under lock_.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock<std::mutex> guard(lock_);
      // The request is recorded before the hold, so Count, Target, Body and Header already include
      // a request that has not been answered yet. The three vectors grow together, and one index
      // means the same request in each.
      targets_.push_back(request.target);
      bodies_.push_back(request.body);
      headers_.push_back(request.get_header_value("X-Requested-With"));
      changed_.notify_all();
      if (hold_) {
        ++holding_;
        // The wait gives up the lock while it sleeps, which is what lets Answer, Holding and
        // Release be called meanwhile. The limit of 10 s keeps a test that never releases from
        // hanging the server thread.
        changed_.wait_for(guard, std::chrono::seconds(10), [this] { return !hold_; });
        --holding_;
      }
      // Status and body are read after the wait, so an Answer called during a hold decides what
      // the held request gets.
      response.status = status_;
      response.set_content(body_, "application/json");
    };
    if (method == "GET")
      server_.server().Get(path, handler);
    else
      server_.server().Post(path, handler);
    server_.start();
    // The certificate file goes to the stored setting as well as straight to the network code, and
    // the destructor blanks both. They hold one value for the whole process, so when a second
    // PageServer ends, the first is left without its CA file too.
    settings::CAFileKey.Write(wxString::FromUTF8(certificate_.certificateFile));
    qvhost::setNetworkCAFile(certificate_.certificateFile);
  }
  ~PageServer() {
    // Held handlers are let go before the server stops. They use this object's lock and fields, so
    // none may still be waiting when those are destroyed.
    Release();
    server_.stop();
    settings::CAFileKey.Write("");
    qvhost::setNetworkCAFile("");
  }
  std::string host() const { return "localhost:" + std::to_string(server_.port()); }
  void Answer(int status, const std::string& body) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    body_ = body;
  }
  void Hold() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ = false;
    changed_.notify_all();
  }
  int Holding() {
    std::lock_guard<std::mutex> guard(lock_);
    return holding_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return targets_.size();
  }
  std::string Target(size_t i) {
    std::lock_guard<std::mutex> guard(lock_);
    // An index past the end gives an empty text, so a request that never came shows up as a failed
    // comparison and not as a crash.
    return i < targets_.size() ? targets_[i] : "";
  }
  std::string Body(size_t i) {
    std::lock_guard<std::mutex> guard(lock_);
    return i < bodies_.size() ? bodies_[i] : "";
  }
  std::string Header(size_t i) {
    std::lock_guard<std::mutex> guard(lock_);
    return i < headers_.size() ? headers_[i] : "";
  }

 private:
  // The server is built with a pointer to the certificate, so the certificate must be declared
  // first: members are built in this order and destroyed in the reverse one.
  qvtest::TestCertificate certificate_;
  qvtest::LoopbackHTTPServer server_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> targets_, bodies_, headers_;
  int status_ = 200;
  std::string body_;
  bool hold_ = false;
  int holding_ = 0;
};

// The base of the window tests here: it records bells and opened addresses, fixes the display name
// and blanks the host settings afterwards. Derived fixtures call its SetUp first, then start their
// server and write its host, and open the window only after that, because the start already uses
// these settings.
class HelpCommandsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    bells = 0;
    openedURLs.clear();
    previousBell_ = qvhost::setBellHook([] { ++bells; });
    previousOpen_ = qvhost::setOpenURLHook([](const wxString& url) {
      openedURLs.push_back(url.utf8_string());
      return true;
    });
    // The display name is part of texts the tests compare, such as the title "Quorvane Simulator
    // Settings" and the caption of the About box.
    wxTheApp->SetAppDisplayName("Quorvane Simulator");
    // With this flag the notice window uses fallbackText_ and needs no web view back end. It is
    // set before each test because the web view test at the end switches it off.
    QWX::NoticorFrame::forceFallbackText = true;
  }
  void TearDown() override {
    // The hooks stay in place until the base class has finished, so a bell or an opened address
    // during its teardown still goes to the recorders. The host keys are blanked last, since
    // stored settings would otherwise carry over into the next test.
    MainWindowTest::TearDown();
    qvhost::setBellHook(previousBell_);
    qvhost::setOpenURLHook(previousOpen_);
    for (const auto* key : {&settings::NoticorHost, &settings::ElistHost, &settings::ManualHost,
                            &settings::RegistrationPageHost, &settings::NoticeDisplayedID})
      key->Write("");
  }

  // The window, its menu bar binding the commands of this file.
  MainFrame* OpenWithCommands() {
    // Returning only when noticeClient is null matters to the callers: a check command given while
    // a check is running starts nothing.
    Open(InputGame());
    // The start's automatic check (no host: it fails quietly) is over.
    EXPECT_TRUE(WaitFor([&] { return frame->noticeClient == nullptr; }));
    return frame;
  }

  // ProcessEvent runs the handler before it returns, including any modal dialog, which the hooks
  // answer on the spot. Tests can therefore look at the dialogs right after this call, but work
  // that goes on in the background, such as an update check, needs WaitFor.
  void Command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    frame->GetEventHandler()->ProcessEvent(event);
  }

  // The captions come in the order in which the dialogs opened. Comparing the whole list also
  // proves that no further dialog appeared.
  std::vector<std::string> Captions() {
    std::vector<std::string> captions;
    for (const RecordedDialog& d : recordedDialogs()) captions.push_back(d.caption);
    return captions;
  }

  qvhost::BellHook previousBell_ = nullptr;
  qvhost::OpenURLHook previousOpen_ = nullptr;
  // Installed before the window opens and removed after it closed, so the
  // console's chain ends in it (and no log line pops up a box).
  LogLines log_;
};

// Clicks a control with the X server's simulated mouse, as a user does.
void ClickOn(wxWindow* control) {
  // The simulated mouse hits whatever window is on top at that point of the screen, so the
  // control's window is raised and given time to settle before the pointer moves.
  control->GetParent()->Raise();
  Settle();
  MoveTo(control, Centre(control));
  Press(true);
  Press(false);
}

// ---------------------------------------------------------------------------
// The update notice's answers.

TEST(NoticeAnswer, EachAnswerGivesItsResult) {
  // In the table, result 0 stands for a notice to show, 1 for nothing to show and -1 for a
  // failure. The curl code 7 is libcurl's "could not connect", which comes with HTTP status 0
  // because no answer arrived.
  struct Case {
    const char* name;
    int curlCode;
    long status;
    const char* body;
    int result;
    const char* log;  // the start of the log line, or "" for none
  };
  // The table keeps only the pointer from c_str(), so the text needs a variable that lives as long
  // as the table. JsonCpp throws an exception past its nesting limit, 1000 levels by default, and
  // the expected result is the same as for any other parse error.
  const std::string deep(5000, '[');
  const Case cases[] = {
      {"server error", 0, 500, "{\"URL\":\"https://x\"}", -1, "Noticor: error: 0, http code: 500"},
      {"refused", 7, 0, "", -1, "Noticor: error: 7, http code: 0"},
      {"invalid JSON", 0, 200, "{\"URL\":", -1, "Noticor: JSON parse error: "},
      {"empty object", 0, 200, "{}", 1, ""},
      {"empty URL", 0, 200, "{\"URL\":\"\"}", 1, ""},
      {"empty body", 0, 200, "", 1, ""},
      {"not an object", 0, 200, "[\"https://x\"]", 1, ""},
      {"URL not a string", 0, 200, "{\"URL\":7}", 1, ""},
      {"script URL", 0, 200, "{\"URL\":\"javascript:alert(1)\"}", 1, ""},
      {"file URL", 0, 200, "{\"URL\":\"file:///etc/passwd\"}", 1, ""},
      {"a notice", 0, 200, "{\"URL\":\"https://x\",\"ID\":\"7\"}", 0, ""},
      {"upper-case scheme", 0, 200, "{\"URL\":\"HTTP://x\"}", 0, ""},
      {"nested past the reader's limit", 0, 200, deep.c_str(), -1, "Noticor: JSON parse error: "},
  };
  for (const Case& c : cases) {
    Json::Value response;
    std::string log;
    EXPECT_EQ(qvhost::noticeResultForAnswer(c.curlCode, c.status, c.body, response, &log), c.result) << c.name;
    // Only the start of the line is compared, because the parser's own message follows it. An
    // empty expectation matches any line this way, so the next check asks separately for an empty
    // log.
    EXPECT_EQ(log.compare(0, strlen(c.log), c.log), 0) << c.name << ": " << log;
    if (c.log[0] == 0) {
      EXPECT_EQ(log, "") << c.name;
    }
  }
}

// The space in the display name must arrive as %20, while the port stays part of the host. The
// system version is read at run time, so the expected text fits the machine the test runs on. The
// host setting is written before each client is made, once filled and once blank.
TEST(NoticeAnswer, TheRequestURLCarriesThePiecesInOrderEscaped) {
  wxTheApp->SetAppDisplayName("Quorvane Simulator");
  settings::NoticorHost.Write("notice.test:8443");
  auto* client = new QWX::Noticor("3.1.1", "210171");
  const wxPlatformInfo& p = wxPlatformInfo::Get();
  EXPECT_EQ(client->ApplicationNoticorURL().utf8_string(),
            "https://notice.test:8443/updates/noticor.php?app=Quorvane%20Simulator&appver=3.1.1&appbuild=210171"
            "&platform=linux&os=" +
                wxString::Format("%i.%i.%i", p.GetOSMajorVersion(), p.GetOSMinorVersion(), p.GetOSMicroVersion())
                    .utf8_string() +
                "&mas=0");
  client->Destroy();
  settings::NoticorHost.Write("");
  auto* off = new QWX::Noticor("3.1.1", "210171");
  EXPECT_EQ(off->ApplicationNoticorURL(), "") << "no host: no request";
  off->Destroy();
}

// ---------------------------------------------------------------------------
// The update check through the window.

class UpdateCheckTest : public HelpCommandsTest {
 protected:
  void SetUp() override {
    HelpCommandsTest::SetUp();
    server_ = std::make_unique<PageServer>("GET", "/updates/noticor.php");
    // The host is written before any test opens the window, because the start of the window
    // already makes the first request.
    settings::NoticorHost.Write(wxString::FromUTF8(server_->host()));
  }
  void TearDown() override {
    // The base class finishes first and the server goes last, so the server is still there for
    // whatever the window does during its teardown.
    HelpCommandsTest::TearDown();
    server_.reset();
  }
  // Opens the window, whose start runs the automatic check, and waits
  // for its answer.
  void OpenAndWaitForAutomaticCheck() {
    Open(InputGame());
    // Both halves are needed: noticeClient is also null before a check begins, and the request
    // count alone rises before the answer has been handled. A failed ASSERT leaves only this
    // helper, so the tests check noticeFrame again before they use it.
    ASSERT_TRUE(WaitFor([&] { return server_->Count() >= 1 && frame->noticeClient == nullptr; }));
  }
  void CheckByUser() {
    // The count includes earlier requests, the automatic one among them, so the wait looks for
    // growth over this value and not for a fixed number.
    const size_t before = server_->Count();
    wxCommandEvent check(txID_NOTICOR_USER_DRIVEN);
    frame->GetEventHandler()->ProcessEvent(check);
    ASSERT_TRUE(WaitFor([&] { return server_->Count() > before && frame->noticeClient == nullptr; }));
  }
  std::unique_ptr<PageServer> server_;
};

TEST_F(UpdateCheckTest, AnAutomaticCheckOfTheStoredNoticeShowsNothingAUserCheckShowsItWithoutTheBox) {
  // The stored ID and the answered ID are both "7". That is why the automatic check leaves
  // noticeFrame null, while the user's check shows the same notice and only hides the box.
  settings::NoticeDisplayedID.Write("7");
  server_->Answer(200, "{\"URL\":\"https://notice.test/7\",\"ID\":\"7\",\"buttonCaption\":\"Get it\"}");
  OpenAndWaitForAutomaticCheck();
  EXPECT_EQ(frame->noticeFrame, nullptr);
  EXPECT_TRUE(recordedDialogs().empty());
  EXPECT_NE(server_->Target(0).find("&platform=linux&"), std::string::npos) << server_->Target(0);

  CheckByUser();
  QWX::NoticorFrame* notice = frame->noticeFrame;
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->IsShown());
  EXPECT_FALSE(notice->checkBox_->IsShown());
  EXPECT_EQ(notice->actionButton_, nullptr) << "a caption without an address shows only Continue";
  // Only the leading part is compared, so the label may go on after it.
  EXPECT_EQ(notice->fallbackText_->GetLabel().Left(strlen(QWX::NoticorFrame::kFallbackLead)),
            QWX::NoticorFrame::kFallbackLead);
  EXPECT_TRUE(recordedDialogs().empty());
}

TEST_F(UpdateCheckTest, TickingTheBoxAndContinuingStoresTheNoticesID) {
  server_->Answer(200,
                  "{\"URL\":\"https://notice.test/8\",\"ID\":\"8\",\"buttonCaption\":\"Download\","
                  "\"buttonURL\":\"https://notice.test/get\"}");
  OpenAndWaitForAutomaticCheck();
  QWX::NoticorFrame* notice = frame->noticeFrame;
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(notice->checkBox_->IsShown());
  EXPECT_EQ(notice->checkBox_->GetLabel(), "Don't show this update again");
  ASSERT_NE(notice->actionButton_, nullptr);
  EXPECT_EQ(notice->actionButton_->GetLabel(), "Download");

  // Picking the command while the window is up makes no new request.
  Command(kCmdCheckForUpdates);
  EXPECT_EQ(frame->noticeFrame, notice);

  ClickOn(notice->checkBox_);
  // The tick is confirmed before Continue is clicked, so that a missed click is not mistaken for a
  // failure to store the ID.
  ASSERT_TRUE(notice->checkBox_->IsChecked());
  ClickOn(notice->continueButton_);
  ASSERT_TRUE(WaitFor([&] { return frame->noticeFrame == nullptr; }));
  EXPECT_EQ(settings::NoticeDisplayedID.Read(), "8");
  // The one request is that of the automatic check. Had the menu command above sent another, the
  // count would be 2.
  EXPECT_EQ(server_->Count(), 1u);
  EXPECT_TRUE(openedURLs.empty());
}

TEST_F(UpdateCheckTest, TheActionButtonOpensItsAddressAndAnUntickedCloseStoresNothing) {
  server_->Answer(200,
                  "{\"URL\":\"https://notice.test/9\",\"ID\":\"9\",\"buttonCaption\":\"Download\","
                  "\"buttonURL\":\"https://notice.test/get\"}");
  OpenAndWaitForAutomaticCheck();
  ASSERT_NE(frame->noticeFrame, nullptr);
  ClickOn(frame->noticeFrame->actionButton_);
  ASSERT_TRUE(WaitFor([&] { return frame->noticeFrame == nullptr; }));
  // The opened address is the answer's buttonURL and not its URL, and the window closes by itself
  // after the click.
  EXPECT_EQ(openedURLs, std::vector<std::string>{"https://notice.test/get"});
  EXPECT_EQ(settings::NoticeDisplayedID.Read(), "");
}

// Only http(s) action addresses make the action button.
TEST_F(UpdateCheckTest, AnActionAddressThatIsNotAWebAddressShowsOnlyContinue) {
  server_->Answer(200,
                  "{\"URL\":\"https://notice.test/10\",\"ID\":\"10\",\"buttonCaption\":\"Run\","
                  "\"buttonURL\":\"javascript:alert(1)\"}");
  OpenAndWaitForAutomaticCheck();
  ASSERT_NE(frame->noticeFrame, nullptr);
  EXPECT_EQ(frame->noticeFrame->actionButton_, nullptr);
  // The client itself gives no address here, so the script address is dropped before the window
  // decides about the button.
  EXPECT_EQ(frame->noticeFrame->Client()->ButtonURL(), "");
}

TEST_F(UpdateCheckTest, AUserCheckSaysUpToDateOrError) {
  struct Case {
    int status;
    const char* body;
    const char* caption;
  };
  // The captions agree with the results in the answer table: an empty body or an empty URL gives 1
  // and "You're up to date!", while status 500 or broken JSON gives -1 and the error box.
  const Case cases[] = {{200, "", "You're up to date!"},
                        {200, "{\"URL\":\"\"}", "You're up to date!"},
                        {500, "", "Error Checking for Updates"},
                        {200, "{broken", "Error Checking for Updates"}};
  OpenAndWaitForAutomaticCheck();
  for (const Case& c : cases) {
    // Recorded dialogs pile up, so each round starts from an empty list.
    recordedDialogs().clear();
    server_->Answer(c.status, c.body);
    CheckByUser();
    EXPECT_EQ(Captions(), std::vector<std::string>{c.caption}) << c.status << " " << c.body;
    EXPECT_EQ(frame->noticeFrame, nullptr);
  }
}

TEST_F(UpdateCheckTest, ASecondCheckWhileOneRunsDoesNothingAndTheItemSaysChecking) {
  OpenWithCommands();
  // The hold starts only after the automatic check is over, so the request that gets stuck is the
  // user's.
  server_->Hold();
  Command(kCmdCheckForUpdates);
  ASSERT_TRUE(WaitFor([&] { return server_->Holding() == 1; }));
  QWX::Noticor* running = frame->noticeClient;
  ASSERT_NE(running, nullptr);
  Command(kCmdCheckForUpdates);
  // The same pointer shows that the second command neither replaced the running client nor ended
  // it.
  EXPECT_EQ(frame->noticeClient, running);

  wxUpdateUIEvent item(kCmdCheckForUpdates);
  // The handler is called directly, so the test does not depend on when the toolkit next updates
  // its menu items.
  frame->OnCheckForUpdateValidate(item);
  EXPECT_EQ(item.GetText(), "&Checking for updates...");
  EXPECT_FALSE(item.GetEnabled());

  // The answer is set before the release, because the held handler reads it as soon as it wakes.
  server_->Answer(200, "");
  server_->Release();
  ASSERT_TRUE(WaitFor([&] { return frame->noticeClient == nullptr; }));
  EXPECT_EQ(Captions(), std::vector<std::string>{"You're up to date!"});
  EXPECT_EQ(server_->Count(), 2u) << "the start's check and one user check";
  wxUpdateUIEvent after(kCmdCheckForUpdates);
  frame->OnCheckForUpdateValidate(after);
  EXPECT_EQ(after.GetText(), "&Check for Updates...");
  EXPECT_TRUE(after.GetEnabled());
}

// Closing the window during a check aborts the transfer: the close does not
// wait for the server's answer, and no answer arrives afterwards.
TEST_F(UpdateCheckTest, ClosingDuringACheckAbortsTheTransfer) {
  // The hold is set before the window opens, so here it is the automatic check that gets stuck.
  server_->Hold();
  Open(InputGame());
  ASSERT_TRUE(WaitFor([&] { return server_->Holding() == 1; }));
  CloseWindow();
  // A close that waited for the answer would have lasted until the hold ran out after 10 s, and
  // the count would have dropped to 0 by then.
  EXPECT_EQ(server_->Holding(), 1) << "the close returned while the server still held the request";
  EXPECT_TRUE(recordedDialogs().empty());
}

// ---------------------------------------------------------------------------
// The e-list sign-up.

class ElistTest : public HelpCommandsTest {
 protected:
  void SetUp() override {
    HelpCommandsTest::SetUp();
    server_ = std::make_unique<PageServer>("POST", "/subscribe/");
    settings::ElistHost.Write(wxString::FromUTF8(server_->host()));
    OpenWithCommands();
    // Whatever the start of the window recorded is thrown away, so the captions in these tests
    // belong to the sign-up alone.
    recordedDialogs().clear();
  }
  void TearDown() override {
    HelpCommandsTest::TearDown();
    server_.reset();
  }
  std::unique_ptr<PageServer> server_;
  ElistAnswer answer_;
};

TEST_F(ElistTest, AValidAddressIsPostedEscapedWithItsHeader) {
  answer_.address = "a@b.c";
  Command(kCmdJoinElist);
  // There is no wait here: the sign-up has finished its request by the time the command returns.
  ASSERT_EQ(server_->Count(), 1u);
  EXPECT_EQ(server_->Body(0), "email=a%40b.c&list=quorvane-dev");
  EXPECT_EQ(server_->Header(0), "XMLHttpRequest");
  EXPECT_EQ(Captions(), std::vector<std::string>{"Quorvane Developer eList"}) << "a 200 shows nothing more";
  EXPECT_EQ(bells, 0);
}

TEST_F(ElistTest, AnAddressWithoutAtOrDotIsRefusedWithTheBell) {
  // The four addresses fail in different ways: "ab.c" has no at sign, "a@bc" has no dot, "@b.c"
  // has both but nothing before the at sign, and the last one is empty.
  for (const char* address : {"ab.c", "a@bc", "@b.c", ""}) {
    recordedDialogs().clear();
    bells = 0;
    answer_.address = address;
    Command(kCmdJoinElist);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Quorvane Developer eList", "Email Address Required"}))
        << address;
    EXPECT_EQ(bells, 1) << address;
  }
  EXPECT_EQ(server_->Count(), 0u);
}

TEST_F(ElistTest, CancelSendsNothing) {
  answer_.cancel = true;
  Command(kCmdJoinElist);
  EXPECT_EQ(Captions(), std::vector<std::string>{"Quorvane Developer eList"});
  EXPECT_EQ(server_->Count(), 0u);
}

TEST_F(ElistTest, AServerErrorAndARefusedConnectionShowTheFailureBox) {
  answer_.address = "dev@maker.test";
  server_->Answer(500, "");
  Command(kCmdJoinElist);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Quorvane Developer eList", "Elist sign up failed"}));

  // A port nothing listens on.
  std::string closed;
  {
    // This server runs only long enough to be given a free port. Once it has stopped, connecting
    // to that port is refused before any certificate matters, so it does no harm that its
    // destructor blanks the CA file.
    PageServer gone("POST", "/subscribe/");
    closed = gone.host();
  }
  settings::ElistHost.Write(wxString::FromUTF8(closed));
  recordedDialogs().clear();
  Command(kCmdJoinElist);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Quorvane Developer eList", "Elist sign up failed"}));
  // The part after the colon is libcurl's own text for the error, so its wording depends on the
  // libcurl in use.
  EXPECT_NE(log_.All().find("curl_easy_perform() failed: Couldn't connect to server"), std::string::npos)
      << log_.All();
}

// ---------------------------------------------------------------------------
// The account link dialog.

TEST(RegistrationLink, TheQueryFillsOnlyWhatItGives) {
  struct Case {
    const char* host;
    const char* query;
    const char* serial;  // null: not given
    const char* token;
  };
  // The host must match exactly, including case. A pair is cut at its first equals sign, so
  // "serial=x=y" gives "x=y". An empty value counts as not given, pieces without a name or an
  // equals sign are passed over, and the value is not unescaped: "a%20b" stays as it is.
  const Case cases[] = {
      {"registration", "serial=QV01-1&access_token=abc", "QV01-1", "abc"},
      {"registration", "serial=QV01-1", "QV01-1", nullptr},
      {"registration", "serial=QV01-1&access_token=", "QV01-1", nullptr},
      {"registration", "serial=&access_token=abc", nullptr, "abc"},
      {"other", "serial=QV01-1&access_token=abc", nullptr, nullptr},
      {"Registration", "serial=QV01-1", nullptr, nullptr},
      {"registration", "a=b=c&serial=x=y", "x=y", nullptr},
      {"registration", "access_token=a%20b&&=&serial", nullptr, "a%20b"},
      {"registration", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const qvhost::RegistrationLinkFields f = qvhost::parseRegistrationLink(c.host, c.query);
    EXPECT_EQ(f.hasSerial, c.serial != nullptr) << c.host << "?" << c.query;
    EXPECT_EQ(f.hasAccessToken, c.token != nullptr) << c.host << "?" << c.query;
    if (c.serial != nullptr) {
      EXPECT_EQ(f.serial, c.serial) << c.query;
    }
    if (c.token != nullptr) {
      EXPECT_EQ(f.accessToken, c.token) << c.query;
    }
  }
}

class RegistrationTest : public HelpCommandsTest {
 protected:
  void SetUp() override {
    HelpCommandsTest::SetUp();
    service_.route("POST", "auth_echo/", [this](const qvtest::RecordedRequest& request) {
      std::unique_lock<std::mutex> guard(lock_);
      ++asked_;
      changed_.notify_all();
      // Without a hold the condition is true at once and the answer goes out without delay. The
      // request is counted before this point, so Asked() tells a test that the check is under way.
      changed_.wait_for(guard, std::chrono::seconds(10), [this] { return !hold_; });
      if (request.header("Authorization") != "Token device-token-1")
        return qvtest::ServiceAnswer{401, "{\"detail\":\"Invalid token.\"}"};
      return qvtest::ServiceAnswer{200, request.body};
    });
    service_.install();
    // The window's start points the runtime at the service the settings
    // name, as a user sets them.
    settings::ServiceHost.Write(service_.host());
    settings::CAFileKey.Write(service_.certificateFile());
  }
  void TearDown() override {
    // The service must not be left with a handler waiting in the hold, so this comes before the
    // rest of the teardown.
    Release();
    // The token is forgotten while the runtime runs, and the frame step
    // delivers what that queued for the game.
    if (mainFrame != nullptr) {
      qv_setAccessToken(nullptr);
      Frame();
    }
    HelpCommandsTest::TearDown();
    settings::ServiceHost.Write("");
    settings::CAFileKey.Write("");
    qvtest::SubstituteService::uninstall();
  }
  void Hold() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ = false;
    changed_.notify_all();
  }
  int Asked() {
    std::lock_guard<std::mutex> guard(lock_);
    return asked_;
  }
  // The dialog of the command, filled and Register clicked.
  RegistrationDialog* RegisterWith(const std::string& serial, const std::string& token) {
    // A Wi-Fi network known to the runtime (the window's start reads the
    // runtime's settings afresh).
    if (qv_getAccessPointCount() == 0) qv_addAccessPoint("Home", "password");
    Command(kCmdSerialNumberAndToken);
    // _this turns null once the dialog is gone, while the pointer returned from here does not.
    // After a wait for a null _this, callers must not use the returned pointer any more.
    RegistrationDialog* dialog = RegistrationDialog::_this.get();
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return nullptr;
    Settle();
    dialog->serialField_->SetValue(wxString::FromUTF8(serial));
    dialog->accessTokenField_->SetValue(wxString::FromUTF8(token));
    EXPECT_TRUE(dialog->registerButton_->IsEnabled());
    // The click only starts the check. Callers then wait for Asked(), for Verifying() to end or
    // for the dialog to go away, depending on the moment they want to look at.
    ClickOn(dialog->registerButton_);
    return dialog;
  }
  std::string StoredToken() {
    // The runtime hands out a text that the caller frees with qv_free, so it is copied first. A
    // null pointer means that no token is stored and becomes "(none)", which keeps it apart from
    // an empty token.
    char* token = qv_getAccessToken();
    std::string text = token != nullptr ? token : "(none)";
    qv_free(token);
    return text;
  }
  std::string GroupsFile() { return DiskPath() + "/System/Data/groups.json"; }

  qvtest::SubstituteService service_{"device-token-1"};
  std::mutex lock_;
  std::condition_variable changed_;
  bool hold_ = false;
  int asked_ = 0;
};

TEST_F(RegistrationTest, AnAcceptedTokenIsTrimmedStoredAndTheDialogCloses) {
  OpenWithCommands();
  qv_setAccessToken("old-token");
  // The service accepts only "Token device-token-1" to the letter. With the blanks and the tab
  // still in place the answer would be 401, so success proves the trimming.
  RegistrationDialog* dialog = RegisterWith(" QV01-000001 ", "  device-token-1\t");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return RegistrationDialog::_this.get() == nullptr; }))
      << testing::PrintToString(Captions()) << " asked " << Asked();
  EXPECT_EQ(Captions(), std::vector<std::string>{"Success!"});
  EXPECT_EQ(StoredToken(), "device-token-1");
  EXPECT_STREQ(qv_getSerialNumber(), "QV01-000001");
  EXPECT_EQ(settings::SerialNumber.Read(), "QV01-000001");
}

TEST_F(RegistrationTest, ARefusedTokenKeepsTheOldTokenAndTheGameLibrary) {
  OpenWithCommands();
  qv_setAccessToken("old-token");
  std::filesystem::create_directories(std::filesystem::path(GroupsFile()).parent_path());
  // The file stands for a game library that is already on the disk. A refused token must leave it
  // alone.
  std::ofstream(GroupsFile()) << "[]";
  // Holding the answer makes the state in the middle of the check visible: blanks removed, button
  // off, old token still stored.
  Hold();
  RegistrationDialog* dialog = RegisterWith("QV01-000001", " wrong-token ");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Asked() == 1; }));
  // Blanks were removed and written back; Register waits for the answer.
  EXPECT_EQ(dialog->accessTokenField_->GetValue(), "wrong-token");
  EXPECT_FALSE(dialog->registerButton_->IsEnabled());
  EXPECT_EQ(StoredToken(), "old-token") << "the candidate never replaced the stored token";
  Release();
  ASSERT_TRUE(WaitFor([&] { return !dialog->Verifying(); }));
  EXPECT_EQ(Captions(), std::vector<std::string>{"Unable to Register."});
  EXPECT_EQ(RegistrationDialog::_this.get(), dialog) << "a refusal leaves the dialog open";
  EXPECT_EQ(StoredToken(), "old-token");
  EXPECT_TRUE(std::filesystem::exists(GroupsFile()));
  EXPECT_TRUE(dialog->registerButton_->IsEnabled());
  dialog->Close(true);
  std::filesystem::remove(GroupsFile());
}

TEST_F(RegistrationTest, CancelDuringACheckOnlyRingsTheBell) {
  OpenWithCommands();
  Hold();
  RegistrationDialog* dialog = RegisterWith("QV01-000001", "device-token-1");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Asked() == 1; }));
  // Only the bell of the click on Cancel is to be counted.
  bells = 0;
  ClickOn(dialog->FindWindow(wxID_CANCEL));
  wxTheApp->ProcessIdle();
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(RegistrationDialog::_this.get(), dialog);
  Release();
  // The accepted token still closes the dialog, so Cancel did not break off the check that was
  // running.
  ASSERT_TRUE(WaitFor([&] { return RegistrationDialog::_this.get() == nullptr; }));
}

TEST_F(RegistrationTest, AnAnswerAfterTheDialogClosedIsDropped) {
  OpenWithCommands();
  qv_setAccessToken("old-token");
  Hold();
  RegistrationDialog* dialog = RegisterWith("QV01-000001", "device-token-1");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Asked() == 1; }));
  dialog->Close(true);  // a close that cannot be refused
  // The dialog must really be gone before the answer is released; otherwise the answer would still
  // find it and the test would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return RegistrationDialog::_this.get() == nullptr; }));
  Release();
  ASSERT_TRUE(WaitFor([&] { return service_.requestsTo("auth_echo/").size() == 1; }));
  // Something that must not happen cannot be waited for, so events run for 50 rounds of 5 ms,
  // about a quarter of a second, to give a late answer time to arrive.
  for (int i = 0; i < 50; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(5);
  }
  EXPECT_TRUE(recordedDialogs().empty());
  // The token sent was a valid one, so an answer that was still handled would have replaced the
  // old token.
  EXPECT_EQ(StoredToken(), "old-token");
}

TEST_F(RegistrationTest, ResetForgetsTheTokenAndRegisterWaitsForANewOne) {
  OpenWithCommands();
  qv_setAccessToken("old-token");
  Command(kCmdSerialNumberAndToken);
  RegistrationDialog* dialog = RegistrationDialog::_this.get();
  ASSERT_NE(dialog, nullptr);
  // With the serial filled in, the token is the only thing missing, so the state of the Register
  // button below depends on the token alone.
  dialog->serialField_->SetValue("QV01-000001");
  EXPECT_EQ(dialog->accessTokenField_->GetValue(), "old-token") << "filled from the runtime";
  ClickOn(dialog->FindWindow(wxID_RESET));
  EXPECT_EQ(StoredToken(), "(none)");
  EXPECT_EQ(dialog->accessTokenField_->GetValue(), "");
  EXPECT_FALSE(dialog->registerButton_->IsEnabled());
  dialog->accessTokenField_->SetValue("x");
  EXPECT_TRUE(dialog->registerButton_->IsEnabled());
  dialog->Close(true);
}

TEST_F(RegistrationTest, ALinkOnTheCommandLineFillsTheDialogAndIsLoggedMasked) {
  // The link is passed in place of a game's path. The dialog is already there when Open returns,
  // so no wait is needed.
  Open("quorvane-simulator://registration?serial=QV01-7&access_token=secret-token-9");
  RegistrationDialog* dialog = RegistrationDialog::_this.get();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_EQ(dialog->serialField_->GetValue(), "QV01-7");
  EXPECT_EQ(dialog->accessTokenField_->GetValue(), "secret-token-9");
  EXPECT_TRUE(dialog->accessTokenField_->HasFlag(wxTE_PASSWORD));
  EXPECT_EQ(frame->cmdLineURL, "");
  const std::string lines = log_.All();
  EXPECT_NE(lines.find("serial=QV01-7&access_token=***"), std::string::npos) << lines;
  // The whole log is searched, so the token may not appear in any recorded line. The serial number
  // is not masked.
  EXPECT_EQ(lines.find("secret-token-9"), std::string::npos) << lines;
  dialog->Close(true);
}

TEST_F(RegistrationTest, TheOnlineButtonOpensTheRegistrationPageOrRingsWithoutAHost) {
  OpenWithCommands();
  Command(kCmdRegisterSimulator);
  EXPECT_EQ(bells, 1);
  settings::RegistrationPageHost.Write("maker.test");
  Command(kCmdRegisterSimulator);
  // The list holds a single address, so the first command, given without a host, opened nothing
  // and only rang.
  EXPECT_EQ(openedURLs, std::vector<std::string>{"https://maker.test/register-simulator/"});
}

// ---------------------------------------------------------------------------
// About, preferences and documentation.

TEST_F(HelpCommandsTest, AboutHoldsTheModalPauseWhileShown) {
  OpenWithCommands();
  recordedDialogs().clear();
  Command(kCmdAbout);
  ASSERT_EQ(recordedDialogs().size(), 1u);
  EXPECT_NE(recordedDialogs()[0].caption.find("Quorvane Simulator"), std::string::npos);
  // This was noted while the box was up. The next line looks at the live state, where the pause
  // must be over once the box has closed.
  EXPECT_TRUE(recordedDialogs()[0].modalPause);
  EXPECT_EQ(HasPause(kPauseModal), 0);
}

TEST_F(HelpCommandsTest, PreferencesOpenedTwiceIsOneWindowWithTheSamePages) {
  OpenWithCommands();
  const auto settingsWindows = [] {
    std::vector<wxWindow*> found;
    for (wxWindow* w : wxTopLevelWindows) {
      auto* top = dynamic_cast<wxTopLevelWindow*>(w);
      // Hidden windows are left out, since a closed window can stay in the toolkit's list until it
      // is deleted.
      if (top != nullptr && top->GetTitle() == "Quorvane Simulator Settings" && top->IsShown()) found.push_back(w);
    }
    return found;
  };
  Command(kCmdPreferences);
  Settle();
  Command(kCmdControllerSettings);
  Settle();
  const std::vector<wxWindow*> windows = settingsWindows();
  ASSERT_EQ(windows.size(), 1u);
  wxBookCtrlBase* book = nullptr;
  for (wxWindow* child : windows[0]->GetChildren())
    if ((book = dynamic_cast<wxBookCtrlBase*>(child)) != nullptr) break;
  ASSERT_NE(book, nullptr);
  // Still two pages: the second command did not add its pages again to the window that was already
  // open.
  ASSERT_EQ(book->GetPageCount(), 2u);
  EXPECT_EQ(book->GetPageText(0), "General");
}

TEST_F(HelpCommandsTest, DocumentationOpensTheSDKsPageOrRings) {
  OpenWithCommands();
  const std::string page = testSDKRoot() + "/Inside Quorvane.html";
  // The page has to exist on the disk, because the command rings instead of opening a page that is
  // not there. It is removed again at the end of the test.
  std::ofstream(page) << "<html><body>Inside</body></html>";
  Command(kCmdInsideQuorvane);
  ASSERT_EQ(openedURLs.size(), 1u);
  EXPECT_EQ(openedURLs[0], "file://" + testSDKRoot() + "/Inside%20Quorvane.html");
  Command(kCmdInsideQuorvaneC);  // not in the SDK
  EXPECT_EQ(bells, 1);
  recordedDialogs().clear();
  Command(kCmdHelp);  // no manual host: the box says which setting
  // The bells add up: one for the missing page above and one for this command.
  EXPECT_EQ(bells, 2);
  ASSERT_EQ(Captions(), std::vector<std::string>{"No Host Set"});
  EXPECT_NE(recordedDialogs()[0].message.find("/Hosts/Manual"), std::string::npos) << recordedDialogs()[0].message;
  settings::ManualHost.Write("docs.maker.test");
  Command(kCmdHelp);
  EXPECT_EQ(openedURLs.back(), "https://docs.maker.test/manual/simulator/");
  std::filesystem::remove(page);
}

// Without an update host the user's check says the checks are off and
// which setting turns them on; no request is made.
TEST_F(HelpCommandsTest, ACheckWithoutAnUpdateHostSaysChecksAreOff) {
  OpenWithCommands();
  recordedDialogs().clear();
  Command(kCmdCheckForUpdates);
  ASSERT_EQ(Captions(), std::vector<std::string>{"Update Checks Are Off"});
  EXPECT_NE(recordedDialogs()[0].message.find("/Hosts/Noticor"), std::string::npos);
  EXPECT_EQ(frame->noticeClient, nullptr);
}

// The second start offers the sign-up once.
TEST_F(HelpCommandsTest, TheSecondStartOffersTheElistOnce) {
  // The offer comes while the window opens, so the hook must be in place before Open.
  ElistAnswer answer;
  answer.cancel = true;
  settings::ShowElist.Write(true);
  Open(InputGame());
  EXPECT_EQ(Captions(), std::vector<std::string>{"Quorvane Developer eList"});
  // The flag is cleared even though the offer was cancelled, which is why the second Open below
  // shows no dialog.
  EXPECT_FALSE(settings::ShowElist.Read());
  CloseWindow();
  recordedDialogs().clear();
  Open(InputGame());
  EXPECT_TRUE(recordedDialogs().empty());
}

}  // namespace

namespace {

// Where the toolkit's web view works, the notice window shows the answer's
// page and takes its title; it is shown once the page has loaded.
TEST_F(UpdateCheckTest, TheWebViewShowsTheNoticePageAndItsTitle) {
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) GTEST_SKIP() << "no web view back end";
  // The automatic check builds the notice window during the start, so the flag has to change
  // before the window opens.
  QWX::NoticorFrame::forceFallbackText = false;
  // The page comes from a second server without a certificate, over plain HTTP; server_ only
  // delivers the JSON that points to it.
  qvtest::LoopbackHTTPServer page;
  page.server().Get("/notice", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><head><title>Notice 7</title></head><body>New</body></html>", "text/html");
  });
  page.start();
  server_->Answer(200, "{\"URL\":\"http://127.0.0.1:" + std::to_string(page.port()) + "/notice\",\"ID\":\"7\"}");
  OpenAndWaitForAutomaticCheck();
  ASSERT_NE(frame->noticeFrame, nullptr);
  ASSERT_NE(frame->noticeFrame->webView_, nullptr);
  EXPECT_EQ(frame->noticeFrame->fallbackText_, nullptr);
  // The window object exists before its page has loaded, so being shown and having the page's
  // title are waited for together.
  ASSERT_TRUE(WaitFor([&] { return frame->noticeFrame->IsShown() && frame->noticeFrame->GetTitle() == "Notice 7"; }))
      << frame->noticeFrame->GetTitle();
  page.stop();
}

}  // namespace
