// The simulator program itself, run as a user runs it from an editor: its
// standard output is a pipe, and every line the game prints and every error
// with its traceback arrive while the program still runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mainwindow_fixture.h"

namespace {

// The simulator on a game, its standard output (and error) into a pipe.
class Simulator {
 public:
  explicit Simulator(const std::string& game) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // A settings folder of its own, apart from the test program's.
    char pattern[] = "/tmp/qv-process-home.XXXXXX";
    if (mkdtemp(pattern) != nullptr) home_ = pattern;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("HOME", home_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
      setenv("QUORVANE_SDK_PATH", testSDKRoot().c_str(), 1);
      execl(QV_SIMULATOR, QV_SIMULATOR, game.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }

  ~Simulator() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  // Reads until the output holds `text` or `seconds` pass; true when found.
  bool WaitFor(const std::string& text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, size_t(n));
    }
    return true;
  }

  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::string& output() const { return output_; }

 private:
  std::string home_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

TEST(SimulatorProcess, PrintsAndErrorsReachAPipeWhileItRuns) {
  Simulator sim(std::string(QV_TEST_GAMES_DIR) + "/printraise.qvx");
  ASSERT_TRUE(sim.WaitFor("hello from the game\n", 60)) << sim.output();
  EXPECT_TRUE(sim.Running());
  ASSERT_TRUE(sim.WaitFor("main.lua:7: boom at frame three", 30)) << sim.output();
  ASSERT_TRUE(sim.WaitFor("stack traceback:", 10)) << sim.output();
  EXPECT_TRUE(sim.WaitFor("\n", 10));
  EXPECT_TRUE(sim.Running()) << "the lines came before the program ended";
}

}  // namespace
