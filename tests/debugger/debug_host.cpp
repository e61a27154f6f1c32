// A headless simulator for the debugger's editor-side tests: the runtime on
// the SDK's disk through the sim_ layer (SDL's dummy audio), the debugger
// on a wxBase event loop, and a timer that runs the game's frames. It
// prints "listening <port>" once the debugger listens and ends on SIGTERM
// through the same shutdown as the window (the editor gets "terminated").
// A line "frame N" on its standard input asks for the next whole frame:
// once a frame that started after the line has ended, it prints
// "frame done N", so a test knows the game ran on without being held.
//
// Usage: qvdebughost [game folder]
#include <poll.h>
#include <signal.h>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "DebuggerConnection.h"
#include "app_setup.h"
#include "base/globals.h"
#include "lua/lua.h"
#include "sdk_config.h"
#include "sim.h"

namespace {

std::atomic<bool> quitRequested{false};
int quitPipe[2] = {-1, -1};
// The highest "frame N" read from standard input.
std::atomic<long> frameAsked{0};

// Takes the "frame N" lines out of what standard input gave so far.
void readFrameRequests(std::string& pending)
{
  for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
    const std::string line = pending.substr(0, end);
    if (line.rfind("frame ", 0) == 0) {
      const long asked = strtol(line.c_str() + 6, nullptr, 10);
      if (asked > frameAsked.load()) frameAsked.store(asked);
    }
  }
}

void onTerminate(int)
{
  const char byte = 1;
  (void)!write(quitPipe[1], &byte, 1);
}

// SIGUSR1 loads the game named by QV_DEBUG_OTHER_GAME, as a user would
// open another game in the window.
void onOpenOther(int)
{
  const char byte = 2;
  (void)!write(quitPipe[1], &byte, 1);
}

class HeadlessHandler : public DebuggerConnectionHandler {
 public:
  DebuggerConnection* connection = nullptr;

  bool DebuggerLaunchGame(wxString path) override
  {
    wxString folder = path;
    if (folder.empty()) {
      wxFileName launcher = wxFileName::DirName(QuorvaneConfig::Get().GetVirtualDiskPath());
      launcher.AppendDir("System");
      launcher.AppendDir("Launcher.qvx");
      folder = launcher.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    }
    folder = wxFileName::DirName(folder).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    if (connection != nullptr) connection->GameWillLoad(folder);
    const bool loaded = sim_loadQVXAtPath(folder.utf8_string().c_str()) == 0;
    if (loaded && connection != nullptr) connection->GameDidLoad(folder);
    std::cout << (loaded ? "loaded " : "load failed ") << folder.utf8_string() << std::endl;
    if (!loaded) return false;
    ClearPause(kPauseDebugger | kPauseUser);
    return true;
  }
  // A stop also says where the game is held, for the tests to read.
  void DebuggerPauseGame(bool pause) override
  {
    pause ? SetPause(kPauseDebugger) : ClearPause(kPauseDebugger);
    // The Lua stack's top as the stop found it and as the release leaves
    // it: what the debugger did while the game was held must not move it.
    if (L != nullptr) std::cout << (pause ? "top " : "released top ") << lua_gettop(L) << std::endl;
    lua_Debug activation;
    if (pause && L != nullptr && lua_getstack(L, 0, &activation) && lua_getinfo(L, "Sl", &activation))
      std::cout << "held at " << activation.short_src << ":" << activation.currentline << std::endl;
  }
  void DebuggerStepGame() override { sim_update(); }
  // As the window: a failed update pauses the game until resumed.
  void DebuggerResumeGame() override { ClearPause(kPauseUser); }
  void Update()
  {
    if (sim_update() != 0) return;
    SetPause(kPauseUser);
    std::cout << "Update failed, simulator paused." << std::endl;
    if (connection != nullptr) connection->GameUpdateFailed();
  }
  bool DebuggerGamePaused() override { return HasPause(kPauseDebugger) != 0; }
};

HeadlessHandler handler;

class DebugHostApp : public wxAppConsole {
 public:
  bool OnInit() override
  {
    delete wxLog::SetActiveTarget(new wxLogStream(&std::cout));
    if (!SetupSimulator()) std::cout << "the SDK's disk is incomplete" << std::endl;
    handler.connection = connection = new DebuggerConnection(&handler);
    // A quit signal lets a held game go at once, then the frame timer ends
    // the loop.
    quitWatcher = std::thread([this] {
      std::string requests;
      bool input = true;
      for (;;) {
        pollfd fds[2] = {{quitPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, input ? 2 : 1, -1) < 0) {
          if (errno == EINTR) continue;
          // (poll itself failed: wait on the quit pipe alone, as before
          // there were frame requests)
          fds[0].revents = POLLIN;
          fds[1].revents = 0;
        }
        if (input && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
          char chunk[256];
          const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
          if (got > 0)
            requests.append(chunk, size_t(got));
          else if (got == 0 || errno != EINTR)
            input = false;
          readFrameRequests(requests);
        }
        if (!(fds[0].revents & POLLIN)) continue;
        char byte = 0;
        const ssize_t got = read(quitPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got == 1 && byte == 2) {
          CallAfter([] {
            if (const char* other = getenv("QV_DEBUG_OTHER_GAME")) handler.DebuggerLaunchGame(other);
          });
          continue;
        }
        connection->PrepareForShutdown();
        quitRequested.store(true);
        return;
      }
    });
    qvhost::setPrintForwarder([](const char* text) {
      fputs(text, stdout);
      fflush(stdout);
      if (handler.connection != nullptr) handler.connection->Log(text, kOutputStdout);
    });
    if (argc > 1) handler.DebuggerLaunchGame(argv[1]);
    DebuggerConnectionThread* thread = connection->Thread();
    if (thread != nullptr && thread->WaitUntilListening(5000))
      std::cout << "listening " << thread->ListeningPort() << std::endl;
    else
      std::cout << "not listening" << std::endl;
    frames.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (quitRequested.load()) {
        ExitMainLoop();
        return;
      }
      // A frame held at a stop runs nothing else on this thread.
      static bool inFrame = false;
      static long frameAnswered = 0;
      if (inFrame) return;
      inFrame = true;
      const long asked = frameAsked.load();
      handler.Update();
      inFrame = false;
      if (asked > frameAnswered) {
        frameAnswered = asked;
        std::cout << "frame done " << asked << std::endl;
      }
    });
    frames.Start(20);
    return true;
  }

  int OnExit() override
  {
    frames.Stop();
    onTerminate(0);  // wakes the watcher if no signal came
    quitWatcher.join();
    qvhost::setPrintForwarder(nullptr);
    handler.connection = nullptr;
    delete connection;
    connection = nullptr;
    SimulatorWillQuit();
    std::cout << "ended" << std::endl;
    return wxAppConsole::OnExit();
  }

 private:
  DebuggerConnection* connection = nullptr;
  wxTimer frames;
  std::thread quitWatcher;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(DebugHostApp);

int main(int argc, char** argv)
{
  if (pipe(quitPipe) != 0) return 1;
  signal(SIGTERM, onTerminate);
  signal(SIGUSR1, onOpenOther);
  signal(SIGINT, onTerminate);
  return wxEntry(argc, argv);
}
