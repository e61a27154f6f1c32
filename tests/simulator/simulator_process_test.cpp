// The simulator program itself, started as a user starts it (on the demo
// game, under the test's private X server, with SDL's dummy audio), and
// ended the ways a desktop user ends it: the window's close box, Ctrl+C in
// the terminal (SIGINT) and a session's SIGTERM. Each time the process must
// end through its ordered shutdown, in time, with the right status and
// without a sanitizer report.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A copy of the built SDK and a settings folder of its own for one run, so
// the run writes nothing into the build and shows no first-start notice.
class Sandbox {
 public:
  // A first start shows the one-time notice box.
  explicit Sandbox(bool firstStart = false) {
    char pattern[] = "/tmp/qv-simulator-run.XXXXXX";
    root_ = mkdtemp(pattern);
    fs::copy(QV_BUILT_SDK_DIR, root_ / "sdk", fs::copy_options::recursive);
    fs::create_directories(root_ / "config");
    // Its own runtime folder: the simulators of one sandbox share their
    // socket, and no other run's.
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    if (!firstStart)
      std::ofstream(root_ / "config" / "com.torvex.Quorvane Simulator.ini") << "ShowPerfWarning=0\nShowElist=0\n";
  }
  ~Sandbox() { fs::remove_all(root_); }

  fs::path root() const { return root_; }
  fs::path log() const { return root_ / "output.txt"; }

  // What a simulator of the sandbox runs with (in its own process).
  void SetEnvironment() const {
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("QUORVANE_SDK_PATH", (root_ / "sdk").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }

 private:
  fs::path root_;
};

class SimulatorProcess {
 public:
  // Started on the demo game, or on the named bundle of the sandbox's
  // Disk/Games folder.
  explicit SimulatorProcess(const Sandbox& box, const std::string& bundle = "Demo.qvx") : box_(box) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int out = open(box.log().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    box.SetEnvironment();
    const std::string game = (box.root() / "sdk" / "Disk" / "Games" / bundle).string();
    execl(QV_SIMULATOR, QV_SIMULATOR, game.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  ~SimulatorProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // Waits for the process to end: its exit status, or -1 when it did not
  // end in time (it is killed then) or ended by a signal.
  int WaitForExit(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        if (WIFSIGNALED(status)) signalled_ = WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  int signalled() const { return signalled_; }

  std::string Output() const {
    std::ifstream in(box_.log());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits until the output holds the text; false when it does not within
  // the limit.
  bool WaitForOutput(const std::string& text, std::chrono::seconds limit) const {
    const auto end = Clock::now() + limit;
    while (Output().find(text) == std::string::npos) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  const Sandbox& box_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int signalled_ = 0;
};

// The test's own connection to the X server, to find the simulator's window
// and talk to it as a window manager would.
class XDisplay {
 public:
  // A window can go between listing it and reading it (a box closing): the
  // read then fails, which is no reason to end the test.
  XDisplay() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XDisplay() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* get() const { return display_; }

  // The shown top-level window of the process whose title starts with the
  // text ("Quorvane Simulator" is the main window's), or 0 when none is up
  // within the limit.
  Window WaitForWindow(pid_t pid, std::chrono::seconds limit, const std::string& title = "Quorvane Simulator") {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (Window w = FindWindow(pid, title)) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // Whether the window lets the window manager offer its close function:
  // the functions part of the window's Motif hints, when it has one, allows
  // closing.
  bool OffersClose(Window w) {
    struct {
      unsigned long flags, functions, decorations;
      long inputMode;
      unsigned long status;
    } hints = {};
    const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, motif, 0, 5, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success || data == nullptr)
      return true;
    if (count >= 2) {
      const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
      hints.flags = values[0];
      hints.functions = values[1];
    }
    XFree(data);
    constexpr unsigned long kHintFunctions = 1, kFunctionAll = 1, kFunctionClose = 32;
    if ((hints.flags & kHintFunctions) == 0) return true;
    // With "all" set, the listed functions are the ones taken away.
    if (hints.functions & kFunctionAll) return (hints.functions & kFunctionClose) == 0;
    return (hints.functions & kFunctionClose) != 0;
  }

  // What a window manager sends when the user clicks the close box.
  void SendDelete(Window w) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  Window FindWindow(pid_t pid, const std::string& title) {
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable)
        continue;
      Atom type;
      int format;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                             &data) != Success || data == nullptr)
        continue;
      const bool ours = n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
      XFree(data);
      char* name = nullptr;
      if (ours && XFetchName(display_, children[i], &name) && name != nullptr) {
        if (std::string(name).rfind(title, 0) == 0) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_;
};

// Sanitizer, crash-handler and interpreter reports in the program's output.
void ExpectNoReport(const std::string& output) {
  for (const char* marker : {"Sanitizer", "runtime error:", "crash report", "Segmentation"})
    EXPECT_EQ(output.find(marker), std::string::npos) << "found \"" << marker << "\" in:\n" << output;
}

constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::seconds kEndLimit{20};

TEST(SimulatorProcess, TheCloseBoxQuitsThroughTheOrderedShutdown) {
  XDisplay x;
  ASSERT_NE(x.get(), nullptr) << "no X display";
  Sandbox box;
  SimulatorProcess simulator(box);
  const Window window = x.WaitForWindow(simulator.pid(), kStartLimit);
  ASSERT_NE(window, 0u) << "the window never came up:\n" << simulator.Output();
  EXPECT_TRUE(x.OffersClose(window)) << "the window has a close box";
  x.SendDelete(window);
  EXPECT_EQ(simulator.WaitForExit(kEndLimit), 0) << "signal " << simulator.signalled() << "\n"
                                                  << simulator.Output();
  ExpectNoReport(simulator.Output());
}

struct SignalCase {
  const char* name;
  int signal;
  int status;
};

class SimulatorSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SimulatorSignals, EndThroughTheOrderedShutdown) {
  XDisplay x;
  ASSERT_NE(x.get(), nullptr) << "no X display";
  Sandbox box;
  SimulatorProcess simulator(box);
  ASSERT_NE(x.WaitForWindow(simulator.pid(), kStartLimit), 0u) << "the window never came up:\n"
                                                                    << simulator.Output();
  ASSERT_EQ(kill(simulator.pid(), GetParam().signal), 0);
  EXPECT_EQ(simulator.WaitForExit(kEndLimit), GetParam().status) << "signal " << simulator.signalled() << "\n"
                                                                  << simulator.Output();
  ExpectNoReport(simulator.Output());
}

INSTANTIATE_TEST_SUITE_P(Quit, SimulatorSignals,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, 2}, SignalCase{"Terminate", SIGTERM, 0},
                                           SignalCase{"HangUp", SIGHUP, 0}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// A session's SIGTERM and then the user's Ctrl+C while the shutdown the
// first one started is still going on, or just done: the second signal
// finds the window closing or gone, adds nothing, and the process still ends
// in order. The status is the first signal's; two signals pending at once
// are taken lowest number first, so the interrupt may come first when the
// process did not run in the gap. Gaps from none to several frames.
struct TwoSignalCase {
  const char* name;
  int gapMillis;
};

class SimulatorTwoSignals : public ::testing::TestWithParam<TwoSignalCase> {};

TEST_P(SimulatorTwoSignals, TerminateThenInterruptEndsInOrder) {
  XDisplay x;
  ASSERT_NE(x.get(), nullptr) << "no X display";
  Sandbox box;
  SimulatorProcess simulator(box);
  ASSERT_NE(x.WaitForWindow(simulator.pid(), kStartLimit), 0u) << "the window never came up:\n"
                                                                    << simulator.Output();
  ASSERT_EQ(kill(simulator.pid(), SIGTERM), 0);
  if (GetParam().gapMillis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().gapMillis));
  ASSERT_EQ(kill(simulator.pid(), SIGINT), 0);
  const int status = simulator.WaitForExit(kEndLimit);
  EXPECT_TRUE(status == 0 || status == 2)
      << "status " << status << " signal " << simulator.signalled() << "\n"
      << simulator.Output();
  ExpectNoReport(simulator.Output());
}

INSTANTIATE_TEST_SUITE_P(Quit, SimulatorTwoSignals,
                         ::testing::Values(TwoSignalCase{"AtOnce", 0}, TwoSignalCase{"After1ms", 1},
                                           TwoSignalCase{"After10ms", 10}, TwoSignalCase{"After20ms", 20},
                                           TwoSignalCase{"After50ms", 50}, TwoSignalCase{"After100ms", 100},
                                           TwoSignalCase{"After200ms", 200}, TwoSignalCase{"After400ms", 400}),
                         [](const ::testing::TestParamInfo<TwoSignalCase>& info) { return info.param.name; });

// A quit signal while a modal box is open ends the box (as its Cancel) and
// then the simulator, in order, with nobody answering the box: the first
// start's notice, and the error box of a game that does not load.
struct ModalSignalCase {
  const char* name;
  bool firstStart;
  const char* bundle;
  const char* box;
  int signal;
  int status;
};

class SimulatorSignalsDuringABox : public ::testing::TestWithParam<ModalSignalCase> {};

TEST_P(SimulatorSignalsDuringABox, EndTheBoxAndQuitInOrder) {
  const ModalSignalCase& c = GetParam();
  XDisplay x;
  ASSERT_NE(x.get(), nullptr) << "no X display";
  Sandbox box(c.firstStart);
  const fs::path bad = box.root() / "sdk" / "Disk" / "Games" / "Bad.qvx";
  fs::create_directories(bad);
  std::ofstream(bad / "main.lua") << "print('not compiled')\n";
  SimulatorProcess simulator(box, c.bundle);
  ASSERT_NE(x.WaitForWindow(simulator.pid(), kStartLimit, c.box), 0u) << "the box never came up:\n"
                                                                     << simulator.Output();
  ASSERT_EQ(kill(simulator.pid(), c.signal), 0);
  EXPECT_EQ(simulator.WaitForExit(kEndLimit), c.status) << "signal " << simulator.signalled() << "\n"
                                                         << simulator.Output();
  ExpectNoReport(simulator.Output());
}

INSTANTIATE_TEST_SUITE_P(
    Quit, SimulatorSignalsDuringABox,
    ::testing::Values(ModalSignalCase{"InterruptAtTheFirstStartNotice", true, "Demo.qvx", "Heads up!", SIGINT, 2},
                      ModalSignalCase{"TerminateAtTheFirstStartNotice", true, "Demo.qvx", "Heads up!", SIGTERM, 0},
                      ModalSignalCase{"TerminateAtALoadError", false, "Bad.qvx", "An error occurred while loading.",
                                      SIGTERM, 0},
                      ModalSignalCase{"HangUpAtALoadError", false, "Bad.qvx", "An error occurred while loading.",
                                      SIGHUP, 0}),
    [](const ::testing::TestParamInfo<ModalSignalCase>& info) { return info.param.name; });

// A count of the times the text occurs in the output.
size_t Occurrences(const std::string& output, const std::string& text) {
  size_t count = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++count;
  return count;
}

// The user's own game that fails to load: the error reaches the terminal
// once, from the load, and no frame step repeats it while the error box is
// up or after it closes.
TEST(SimulatorProcess, AFailedLoadPrintsItsErrorOnce) {
  XDisplay x;
  ASSERT_NE(x.get(), nullptr) << "no X display";
  Sandbox box;
  const fs::path bad = box.root() / "sdk" / "Disk" / "Games" / "Bad.qvx";
  fs::create_directories(bad);
  std::ofstream(bad / "main.lua") << "print('not compiled')\n";
  std::ofstream(bad / "qvxinfo") << "name=Bad\n";
  SimulatorProcess simulator(box, "Bad.qvx");
  const Window error = x.WaitForWindow(simulator.pid(), kStartLimit, "An error occurred while loading.");
  ASSERT_NE(error, 0u) << "the error box never came up:\n" << simulator.Output();
  // Closing the box is its Cancel: back to the last game, and there is none.
  x.SendDelete(error);
  ASSERT_NE(x.WaitForWindow(simulator.pid(), kStartLimit, "The game could not be loaded."), 0u)
      << simulator.Output();
  const std::string output = simulator.Output();
  EXPECT_EQ(Occurrences(output, "Load failed, error: This game is not compiled"), 1u) << output;
  EXPECT_EQ(Occurrences(output, "Update error"), 0u) << output;
  EXPECT_EQ(Occurrences(output, "Update failed"), 0u) << output;
}

// ---------------------------------------------------------------------------
// The desktop's open requests: the installed desktop entry's command, run
// on a bundle while a simulator runs, hands the bundle to that simulator.

// Runs a program in the sandbox's environment, its output into the file;
// its exit status, or -1 when it did not end within the limit (it is
// killed then).
int RunInSandbox(const Sandbox& box, const std::vector<std::string>& argv, const fs::path& log,
                 std::chrono::seconds limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    box.SetEnvironment();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Exec key of a desktop entry as the desktop runs it: the string
// value's escapes undone, split into arguments by its quoting rules, the
// field code %u replaced by the file and %% by %.
std::vector<std::string> ExecCommand(const std::string& entry, const std::string& file) {
  std::string value;
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Exec=", 0) == 0) value = line.substr(5);
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char c = value[++i];
      unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false, quoted = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < unescaped.size() && std::string("\"`$\\").find(unescaped[i + 1]) != std::string::npos) {
        current += unescaped[++i];
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (inArgument) args.push_back(current);
      current.clear();
      inArgument = false;
    } else {
      inArgument = true;
      if (c == '"') quoted = true; else current += c;
    }
  }
  if (inArgument) args.push_back(current);
  for (std::string& a : args) {
    if (a == "%u") {
      a = file;
      continue;
    }
    for (size_t at = a.find("%%"); at != std::string::npos; at = a.find("%%", at + 1)) a.erase(at, 1);
  }
  return args;
}

TEST(SimulatorDesktop, TheInstalledEntryOpensABundleInTheRunningSimulator) {
  XDisplay x;
  ASSERT_NE(x.get(), nullptr) << "no X display";
  Sandbox box;

  // The program in a folder whose name the entry's command must quote.
  // (No "%": the desktop's library looks for the program under the
  // command's first word with its "%%" left doubled.)
  const fs::path programFolder = box.root() / "the \"sim\" $HOME";
  fs::create_directories(programFolder);
  const fs::path program = programFolder / "quorvane-simulator";
  fs::create_symlink(QV_SIMULATOR, program);
  ASSERT_EQ(RunInSandbox(box, {QV_INSTALL_DESKTOP, program.string()}, box.root() / "install.txt", kEndLimit), 0)
      << ReadFile(box.root() / "install.txt");
  const std::string entry = ReadFile(box.root() / "data" / "applications" / "quorvane-simulator.desktop");
  ASSERT_NE(entry.find("MimeType=application/x-quorvane-game;x-scheme-handler/quorvane-simulator;"),
            std::string::npos) << entry;

  // A second game, outside the simulated disk, under a name with a space.
  const fs::path second = box.root() / "My Games" / "Second Game.qvx";
  fs::create_directories(second.parent_path());
  fs::copy(box.root() / "sdk" / "Disk" / "Games" / "Demo.qvx", second, fs::copy_options::recursive);

  SimulatorProcess simulator(box);
  ASSERT_NE(x.WaitForWindow(simulator.pid(), kStartLimit), 0u) << simulator.Output();
  ASSERT_TRUE(simulator.WaitForOutput("Demo.qvx/\n", kStartLimit)) << simulator.Output();

  const std::vector<std::string> command = ExecCommand(entry, second.string());
  ASSERT_EQ(command.size(), 2u) << entry;
  EXPECT_EQ(command[0], program.string()) << "the entry names the installed program";
  const fs::path secondLog = box.root() / "second.txt";
  EXPECT_EQ(RunInSandbox(box, command, secondLog, kStartLimit), 0) << ReadFile(secondLog);
  EXPECT_NE(ReadFile(secondLog).find("Handed over to the running simulator"), std::string::npos)
      << ReadFile(secondLog);
  EXPECT_TRUE(simulator.WaitForOutput("Loading: " + second.string() + "/\n", kStartLimit)) << simulator.Output();
  EXPECT_NE(x.WaitForWindow(simulator.pid(), kStartLimit), 0u) << "the first simulator still runs";

  // A "quorvane-simulator:" URL opened through the desktop's own launcher
  // reaches the running simulator too.
  const fs::path gio = "/usr/bin/gio";
  if (fs::exists(gio)) {
    const fs::path gioLog = box.root() / "gio.txt";
    EXPECT_EQ(RunInSandbox(box, {gio.string(), "open", "quorvane-simulator://nothing-to-see?from=desktop"}, gioLog,
                           kStartLimit),
              0)
        << ReadFile(gioLog);
    EXPECT_TRUE(simulator.WaitForOutput("URL: quorvane-simulator://nothing-to-see?from=desktop", kStartLimit))
        << simulator.Output();
  }
  ExpectNoReport(simulator.Output());
}

}  // namespace
