// The whole simulator program on a game for ten seconds on a private X
// server (the optimised build `make run` makes, dummy audio): the CPU time
// all its threads take per frame, and the main thread's wake-ups (its
// context switches) per frame, beside the runtime's own frame step on the
// demo (frame_bench's BM_DemoFrameStep, run as a program of its own), and
// the ratio of the two; also the main thread's share and the other
// threads', and the wake-ups of all threads per frame. Targets: at most
// 0.5 ms of CPU and at most two main-thread wake-ups a frame on the demo.
//
// Two games: the SDK's demo as it stands after start-up (no input, so its
// frames repeat), and a game whose screen changes every frame, so each
// frame is converted and painted.
//
// Frames are counted by the simulator itself: QV_FRAME_COUNT_FILE makes it
// keep the number of frames it ran in a shared file, read at both ends of
// the measured time. Its settings are those of a user past the first-start
// notices, so no box is open while it is measured.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWarmUpSeconds = 3;
constexpr int kMeasuredSeconds = 10;

std::string simulatorFolder()
{
  const char* given = std::getenv("QV_SIMULATOR_DIR");
  return given != nullptr && *given != '\0' ? given : QV_RUN_BUILD_DIR;
}

// A child process; `out` (when asked) reads its standard output and error.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool capture,
            int keepFd = -1)
{
  int fds[2] = {-1, -1};
  if (capture && pipe(fds) != 0) return {};
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    if (capture) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    for (int fd = 3; fd < 256; ++fd)
      if (fd != keepFd) close(fd);
    for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (capture) {
    close(fds[1]);
    child.out = fds[0];
  }
  return child;
}

void stop(Child& child)
{
  if (child.pid > 0) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
  }
  if (child.out >= 0) close(child.out);
  child = {};
}

// Reads the child's output into `text` for up to `ms` milliseconds.
void drain(const Child& child, std::string& text, int ms)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{child.out, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(child.out, buffer, sizeof buffer);
    if (n <= 0) return;
    text.append(buffer, size_t(n));
  }
}

// CPU time (nanoseconds) and wake-ups (times it was put on a CPU) of every
// thread of the process so far, and of its main thread alone (whose id is
// the process's), from each thread's schedstat line.
struct ThreadTimes {
  double cpu = -1;
  double mainCpu = 0;
  double wakeups = 0;
  double mainWakeups = 0;
};

ThreadTimes threadTimes(pid_t pid)
{
  ThreadTimes times;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return times;
  times.cpu = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(folder + "/" + e->d_name + "/schedstat");
    double onCpu = 0, waited = 0, slices = 0;
    if (!(in >> onCpu >> waited >> slices)) continue;
    times.cpu += onCpu;
    times.wakeups += slices;
    if (std::atol(e->d_name) == pid) {
      times.mainCpu = onCpu;
      times.mainWakeups = slices;
    }
  }
  closedir(dir);
  return times;
}

// Minor page faults of the process so far (its stat line's tenth field).
long minorFaults(pid_t pid)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 10 && fields >> field; ++i)
    if (i == 10) return std::atol(field.c_str());
  return -1;
}

// The main thread's context switches so far, voluntary (it waited) and
// not (it was preempted); the main thread's id is the process's.
struct Switches {
  long voluntary = -1;
  long preempted = -1;
};

Switches mainThreadSwitches(pid_t pid)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  Switches s;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.voluntary = std::atol(line.c_str() + 24);
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.preempted = std::atol(line.c_str() + 27);
  }
  return s;
}

// The simulator's frame count (QV_FRAME_COUNT_FILE), mapped from its file.
class FrameCount {
 public:
  explicit FrameCount(const std::string& path)
  {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) count_ = static_cast<const std::atomic<uint64_t>*>(p);
  }
  ~FrameCount()
  {
    if (count_ != nullptr) munmap(const_cast<std::atomic<uint64_t>*>(count_), sizeof(uint64_t));
  }
  bool Valid() const { return count_ != nullptr; }
  uint64_t Read() const { return count_ != nullptr ? count_->load(std::memory_order_relaxed) : 0; }

 private:
  const std::atomic<uint64_t>* count_ = nullptr;
};

// A private X server; its display name, or empty.
struct XServer {
  Child child;
  std::string display;

  XServer()
  {
    int fds[2];
    if (pipe(fds) != 0) return;
    child = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1600x24", "-nolisten", "tcp"},
                  {}, false, fds[1]);
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char number[32] = {};
    if (poll(&p, 1, 10000) > 0) {
      const ssize_t n = read(fds[0], number, sizeof number - 1);
      if (n > 0) {
        number[n] = '\0';
        number[strcspn(number, "\n")] = '\0';
        display = std::string(":") + number;
      }
    }
    close(fds[0]);
  }
  ~XServer() { stop(child); }
};

// BM_DemoFrameStep's CPU time per frame in milliseconds, from frame_bench.
double runtimeFrameStepMs()
{
  Child bench = spawn({QV_FRAME_BENCH, "--benchmark_filter=BM_DemoFrameStep", "--benchmark_format=json"}, {}, true);
  std::string json;
  for (int i = 0; i < 120 && waitpid(bench.pid, nullptr, WNOHANG) == 0; ++i) drain(bench, json, 1000);
  drain(bench, json, 200);
  bench.pid = -1;
  if (bench.out >= 0) close(bench.out);
  const size_t at = json.find("\"cpu_time\":");
  if (at == std::string::npos) return -1;
  double value = std::atof(json.c_str() + at + 11);
  const size_t unit = json.find("\"time_unit\": \"", at);
  if (unit != std::string::npos) {
    const std::string u = json.substr(unit + 14, 2);
    if (u == "us") value /= 1000.0;
    if (u == "ns") value /= 1e6;
  }
  return value;
}

void BM_SimulatorProcess(benchmark::State& state, const std::string& game)
{
  const std::string folder = simulatorFolder();
  const std::string simulator = folder + "/quorvane-simulator";
  const std::string sdk = folder + "/sdk";
  const std::string bundle = game.empty() ? sdk + "/Disk/Games/Demo.qvx" : game;
  if (!fs::exists(simulator) || !fs::exists(bundle)) {
    state.SkipWithError(("no optimised simulator at " + folder + " (make run-build makes it)").c_str());
    return;
  }
  XServer x;
  if (x.display.empty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  // A settings folder of its own, past the first-start notices (the
  // performance notice, then the mailing-list offer).
  char pattern[] = "/tmp/qv-process-bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string home = pattern;
  std::ofstream(home + "/com.torvex.Quorvane Simulator.ini") << "ShowPerfWarning=0\nShowElist=0\n";
  const std::string frameFile = home + "/frames";
  const double stepMs = runtimeFrameStepMs();

  for (auto _ : state) {
    Child sim = spawn({simulator, bundle},
                      {"DISPLAY=" + x.display, "SDL_AUDIODRIVER=dummy", "QUORVANE_SDK_PATH=" + sdk, "HOME=" + home,
                       "XDG_CONFIG_HOME=" + home, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
                       "QV_FRAME_COUNT_FILE=" + frameFile},
                      true);
    std::string output;
    drain(sim, output, kWarmUpSeconds * 1000);
    const FrameCount count(frameFile);
    const uint64_t frames0 = count.Read();
    const ThreadTimes times0 = threadTimes(sim.pid);
    const long faults0 = minorFaults(sim.pid);
    const Switches switches0 = mainThreadSwitches(sim.pid);
    const auto wall0 = std::chrono::steady_clock::now();
    drain(sim, output, kMeasuredSeconds * 1000);
    const ThreadTimes times1 = threadTimes(sim.pid);
    const long faults1 = minorFaults(sim.pid);
    const Switches switches1 = mainThreadSwitches(sim.pid);
    const uint64_t frames1 = count.Read();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const bool alive = waitpid(sim.pid, nullptr, WNOHANG) == 0;
    stop(sim);
    const double cpu0 = times0.cpu, cpu1 = times1.cpu;
    if (!alive || cpu0 < 0 || cpu1 < cpu0) {
      state.SkipWithError(("the simulator ended early:\n" + output).c_str());
      break;
    }
    if (!count.Valid() || frames1 <= frames0) {
      state.SkipWithError(("the simulator counted no frames (QV_FRAME_COUNT_FILE):\n" + output).c_str());
      break;
    }
    const double frames = double(frames1 - frames0);
    const double perFrameMs = (cpu1 - cpu0) / 1e6 / frames;
    const double waited = double(switches1.voluntary - switches0.voluntary);
    const double preempted = double(switches1.preempted - switches0.preempted);
    state.SetIterationTime(perFrameMs / 1000.0);
    state.counters["cpu_ms_per_frame"] = perFrameMs;
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["main_wakeups_per_frame"] = (waited + preempted) / frames;
    state.counters["main_waits_per_frame"] = waited / frames;
    // Where the CPU goes: the main thread (the runtime's step, the toolkit's
    // main loop) and the rest (audio output, helpers), and how often any
    // thread of the process was woken.
    state.counters["main_cpu_ms_per_frame"] = (times1.mainCpu - times0.mainCpu) / 1e6 / frames;
    state.counters["other_threads_cpu_ms_per_frame"] =
        ((cpu1 - cpu0) - (times1.mainCpu - times0.mainCpu)) / 1e6 / frames;
    state.counters["all_threads_wakeups_per_frame"] = (times1.wakeups - times0.wakeups) / frames;
    state.counters["cpu_share_pct"] = (cpu1 - cpu0) / 1e9 / seconds * 100.0;
    state.counters["page_faults_per_s"] = double(faults1 - faults0) / seconds;
    if (stepMs > 0) {
      state.counters["runtime_step_ms"] = stepMs;
      state.counters["ratio_to_step"] = perFrameMs / stepMs;
    }
  }
  fs::remove_all(home);
}

void BM_SimulatorProcessDemo(benchmark::State& state) { BM_SimulatorProcess(state, ""); }
void BM_SimulatorProcessMovingScreen(benchmark::State& state) { BM_SimulatorProcess(state, QV_MOVING_GAME); }

BENCHMARK(BM_SimulatorProcessDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulatorProcessMovingScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
