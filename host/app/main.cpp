// The simulator's entry: the process set-up before the toolkit, the
// application object that reads the command line, installs the settings
// file, sets the runtime up on the SDK's disk and creates the main window,
// and the teardown after the toolkit returns.
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/image.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "MainFrame.h"
#include "app_setup.h"
#include "platform_hooks.h"
#include "sdk_config.h"
#include "single_instance.h"
#include "startup.h"
#include "system_bell.h"

namespace {

// Host log lines go through the toolkit's log once it runs.
void logToToolkit(const std::string& line) { wxLogMessage("%s", wxString::FromUTF8(line)); }

// The socket later starts hand their game or URL over; main owns it.
qvhost::SingleInstance* sharedInstance = nullptr;

}  // namespace

class SimulatorApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;
  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;

  // A quit signal arrived: closes the main window (the ordered shutdown)
  // once the main loop runs on its own; a modal box or the start-up still
  // running defers it.
  void QuitFromSignal();

  // The desktop's requests to open a game bundle or a "quorvane-simulator:"
  // URL, as later starts hand them over.
  void MacOpenFiles(const wxArrayString& names);
  void MacOpenURL(const wxString& url);

 private:
  // Reads the quit pipe whenever the signal handler wrote to it.
  class QuitSignalReader : public wxEventLoopSourceHandler {
   public:
    explicit QuitSignalReader(SimulatorApp* app) : app_(app) {}
    void OnReadWaiting() override {
      if (qvhost::takeQuitSignal() != 0) app_->QuitFromSignal();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

   private:
    SimulatorApp* app_;
  };

  // Keeps the modal boxes open now, innermost last; some run their own
  // native loop. Once a quit signal came, a new box is answered with
  // Cancel at once instead of being shown.
  class ModalCounter : public wxModalDialogHook {
   public:
    int Enter(wxDialog* dialog) override {
      if (quitting) return wxID_CANCEL;
      boxes.push_back(dialog);
      return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override { std::erase(boxes, dialog); }
    std::vector<wxDialog*> boxes;
    bool quitting = false;
  };

  // Reads the requests later starts hand over on the shared socket.
  class OpenRequestReader : public wxEventLoopSourceHandler {
   public:
    explicit OpenRequestReader(SimulatorApp* app) : app_(app) {}
    void OnReadWaiting() override { app_->TakeOpenRequests(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

   private:
    SimulatorApp* app_;
  };

  // Ends the innermost modal box as its Cancel would.
  static void EndBox(wxDialog* dialog);

  // Whether the main loop runs by itself: no modal box and no start-up
  // code under way.
  bool MainLoopOnItsOwn() const;

  void WatchQuitSignals();
  void WatchOpenRequests();
  void TakeOpenRequests();
  // Opens the requests taken so far once the main loop runs by itself;
  // an empty request brings the window forward.
  void OpenRequests();

  ModalCounter modals_;
  QuitSignalReader quitReader_{this};
  wxEventLoopSource* quitSource_ = nullptr;
  wxTimer quitRetry_;
  OpenRequestReader openReader_{this};
  wxEventLoopSource* openSource_ = nullptr;
  std::vector<std::string> openRequests_;
  wxTimer openRetry_;
  wxFileConfig* config_ = nullptr;
  wxString gamePath_;
  wxString launchArgs_;
  qvhost::CommandLine commandLine_;
};

wxIMPLEMENT_APP_NO_MAIN(SimulatorApp);

bool SimulatorApp::OnInit()
{
  if (!wxApp::OnInit()) return false;
  wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
  // Idle time would otherwise send every window an update event, walked up
  // its parents' tables, after every frame: only the windows that handle
  // them ask for them (the main window for its menus, the Malloc Log).
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
  wxInitAllImageHandlers();
  SetVendorName("Torvex");
  SetAppName("Quorvane Simulator");
  SetAppDisplayName("Quorvane Simulator");
  delete wxLog::SetActiveTarget(new wxLogStream(&std::cout));
  qvhost::setHostLogSink(logToToolkit);
  WatchQuitSignals();

  config_ = qvhost::SetupSettingsFile();
  SetupSimulator();

  auto* frame = new MainFrame("Quorvane Simulator", gamePath_, launchArgs_);
  frame->SetExtraStyle(frame->GetExtraStyle() | wxWS_EX_PROCESS_UI_UPDATES);
  // A missing SDK closes the window inside its construction.
  if (mainFrame == frame) Bind(wxEVT_ACTIVATE_APP, &MainFrame::OnActivate, frame);
  WatchOpenRequests();

  qvhost::logStartup(QuorvaneConfig::Get(), commandLine_);
  return true;
}

void SimulatorApp::WatchQuitSignals()
{
  modals_.Register();
  const int fd = qvhost::quitSignalFd();
  if (fd < 0) return;
  quitSource_ = wxEventLoopBase::AddSourceForFD(fd, &quitReader_, wxEVENT_SOURCE_INPUT);
  quitRetry_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { QuitFromSignal(); });
}

void SimulatorApp::QuitFromSignal()
{
  // Closing the window from inside a modal box's loop, or while the window
  // is still being built, would pull it away under running code: try again
  // shortly, until the main loop runs by itself.
  // An open modal box is ended first (its Cancel), and any box the code
  // after it opens is answered the same way, so the quit is not held up by
  // a box nobody will answer.
  modals_.quitting = true;
  if (!modals_.boxes.empty()) EndBox(modals_.boxes.back());
  if (!MainLoopOnItsOwn()) {
    quitRetry_.StartOnce(50);
    return;
  }
  // A signal that comes while the window is already closing (an earlier
  // signal, the close box, the Quit command) adds nothing: the window's
  // shutdown has run and the frame goes at the next idle time. Closing it
  // again would run the whole shutdown a second time over what the first
  // one let go.
  if (mainFrame != nullptr) {
    if (!IsScheduledForDestruction(static_cast<wxWindow*>(mainFrame))) mainFrame->Close(true);
  } else {
    ExitMainLoop();
  }
}

bool SimulatorApp::MainLoopOnItsOwn() const
{
  return m_mainLoop != nullptr && m_mainLoop->IsRunning() && wxEventLoopBase::GetActive() == m_mainLoop &&
         modals_.boxes.empty();
}

void SimulatorApp::WatchOpenRequests()
{
  if (sharedInstance == nullptr || sharedInstance->listenFd() < 0) return;
  openSource_ = wxEventLoopBase::AddSourceForFD(sharedInstance->listenFd(), &openReader_, wxEVENT_SOURCE_INPUT);
  openRetry_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OpenRequests(); });
}

void SimulatorApp::TakeOpenRequests()
{
  std::vector<std::string> refused;
  for (std::string& request : sharedInstance->takeRequests(&refused)) openRequests_.push_back(std::move(request));
  for (const std::string& reason : refused) std::cerr << "Refused a hand-over: " << reason << std::endl;
  OpenRequests();
}

void SimulatorApp::OpenRequests()
{
  // Loading a game from inside a box's loop would pull the game away under
  // the box: wait until the main loop runs by itself.
  if (openRequests_.empty()) return;
  if (!MainLoopOnItsOwn()) {
    openRetry_.StartOnce(50);
    return;
  }
  std::vector<std::string> requests;
  requests.swap(openRequests_);
  for (const std::string& request : requests) {
    if (mainFrame == nullptr || IsScheduledForDestruction(static_cast<wxWindow*>(mainFrame))) return;
    mainFrame->Show();
    if (mainFrame->IsIconized()) mainFrame->Iconize(false);
    mainFrame->Raise();
    const wxString text = wxString::FromUTF8(request);
    if (text.StartsWith("quorvane-simulator:"))
      MacOpenURL(text);
    else if (!text.empty())
      MacOpenFiles(wxArrayString(1, &text));
  }
}

void SimulatorApp::MacOpenFiles(const wxArrayString& names)
{
  if (names.empty() || !names[0].EndsWith(".qvx")) {
    qvhost::ringBell();
    return;
  }
  if (mainFrame != nullptr) mainFrame->LoadQVX(wxFileName::DirName(names[0]), false);
}

void SimulatorApp::MacOpenURL(const wxString& url)
{
  if (mainFrame != nullptr) mainFrame->MacOpenURL(url);
}

void SimulatorApp::EndBox(wxDialog* dialog)
{
    // A native box (message box, file chooser) runs the toolkit's own dialog
    // loop: it ends on a response. The others run a modal loop of ours.
    // The toolkit's library is loaded already; its calls are looked up
    // there, as the build has no headers of its own for it.
    using TypeCall = unsigned long (*)();
    using IsACall = int (*)(void*, unsigned long);
    using ResponseCall = void (*)(void*, int);
    static const auto dialogType = reinterpret_cast<TypeCall>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_type"));
    static const auto isA = reinterpret_cast<IsACall>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    static const auto respond = reinterpret_cast<ResponseCall>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    constexpr int kResponseCancel = -6;
    void* widget = dialog->GetHandle();
    if (widget != nullptr && dialogType != nullptr && isA != nullptr && respond != nullptr &&
        isA(widget, dialogType()) != 0)
        respond(widget, kResponseCancel);
    else if (dialog->IsModal())
        dialog->EndModal(wxID_CANCEL);
}

int SimulatorApp::OnExit()
{
  quitRetry_.Stop();
  modals_.Unregister();
  delete quitSource_;
  quitSource_ = nullptr;
  // Later starts find no runner from here on and start by themselves.
  openRetry_.Stop();
  delete openSource_;
  openSource_ = nullptr;
  if (sharedInstance != nullptr) sharedInstance->stop();
  qvhost::setHostLogSink(nullptr);
  delete wxConfigBase::Set(nullptr);
  config_ = nullptr;
  return wxApp::OnExit();
}

void SimulatorApp::OnInitCmdLine(wxCmdLineParser& parser)
{
  static const wxCmdLineEntryDesc entries[] = {
      {wxCMD_LINE_SWITCH, "h", "help", "Display this information.", wxCMD_LINE_VAL_NONE,
       wxCMD_LINE_OPTION_HELP | wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_PARAM, nullptr, nullptr, "qvx path to load (.qvx file or directory)", wxCMD_LINE_VAL_STRING,
       wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_PARAM, nullptr, nullptr, "qvx arguments", wxCMD_LINE_VAL_STRING,
       wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
      {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
  };
  parser.SetDesc(entries);
  parser.SetSwitchChars("-");
}

bool SimulatorApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
  std::vector<std::string> parameters;
  for (size_t i = 0; i < parser.GetParamCount(); ++i) parameters.push_back(parser.GetParam(i).utf8_string());
  commandLine_ = qvhost::applyCommandLine(parameters);
  gamePath_ = wxString::FromUTF8(commandLine_.gamePath);
  launchArgs_ = wxString::FromUTF8(commandLine_.launchArgs);
  return true;
}

int main(int argc, char** argv)
{
  // Every line the simulator prints or logs reaches a pipe (an editor's
  // output panel) as it is written, not when the process ends.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // One simulator per user and desktop: a start on one game or URL (what
  // the desktop's open request gives), or on none, hands it to the
  // simulator that runs already and ends; the first start listens for
  // later ones. A start with launch arguments or options is not handed over.
  std::vector<char*> arguments(argv, argv + argc + 1);
  std::string request = argc >= 2 && argv[1][0] != '-' ? qvhost::resolveStartArgument(argv[1]) : std::string();
  if (argc >= 2 && argv[1][0] != '-') arguments[1] = request.data();
  qvhost::SingleInstance instance;
  std::string shareError;
  const bool handsOver = argc == 1 || (argc == 2 && argv[1][0] != '-');
  const qvhost::InstanceRole role = instance.start(handsOver ? &request : nullptr, &shareError);
  if (role == qvhost::InstanceRole::HandedOver) {
    std::printf("Handed over to the running simulator%s%s\n", request.empty() ? "" : ": ", request.c_str());
    return 0;
  }
  if (role == qvhost::InstanceRole::Alone && !shareError.empty() && (handsOver || argc > 2))
    std::fprintf(stderr, "This simulator runs by itself: %s\n", shareError.c_str());
  sharedInstance = &instance;

  CommonSetup();
  wxEntry(argc, arguments.data());
  CommonTeardown();
  sharedInstance = nullptr;
  // An interrupt ends with status 2, like a shell's; everything else with 0.
  return qvhost::quitExitStatus();
}
