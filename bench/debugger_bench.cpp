// The debugger's cost on the game's frames: the demo game's frame with the
// debugger attached and no breakpoint against the same frame unattached
// (target: at most 1.5 times), a plain line hook that does nothing beside
// it for reference, and the frame with 1,000 breakpoints on lines that
// never run against 1 (target: within 1.1 times of each other). Then
// breakpoints that are not hit against the same game unattached, on the
// demo and on a game whose frame is all Lua: one in cold code (target 1.1
// times), 100 across files (1.3) and one in the hot function (2). The
// debugger is the real one, its thread listening on a free local port;
// subject and baseline alternate on the one game state.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DebuggerConnection.h"
#include "base/globals.h"
#include "demo_game.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua_game.h"
#include "platform/platform.h"
#include "paired.h"
#include "system/buttons.h"
#include "system/quorvane.h"

// The host's Lua warning function, which the debugger puts back when it
// detaches; the platform double has none. Warnings go to the double's log.
extern "C" void warningCallback(void*, const char* text, int)
{
  if (text != nullptr) QVLogToConsole_(kQVLogWarning, text);
}

namespace {

class NoWindow : public DebuggerConnectionHandler {
 public:
  bool DebuggerLaunchGame(wxString) override { return true; }
  void DebuggerPauseGame(bool) override {}
  void DebuggerStepGame() override {}
  bool DebuggerGamePaused() override { return false; }
};

// The chunk name of the game's main file as the line hook sees it, how
// often each of its lines ran, and the span of the function each ran in.
std::string sourceSeen;
std::map<int, long> lineRuns;
std::map<int, std::pair<int, int>> spanOfLine;

void recordSource(lua_State* state, lua_Debug* activation)
{
  lua_getinfo(state, "S", activation);
  if (activation->source == nullptr || activation->source[0] != '@') return;
  if (sourceSeen.empty()) sourceSeen = activation->source + 1;
  if (sourceSeen != activation->source + 1) return;
  lineRuns[activation->currentline]++;
  if (activation->linedefined > 0)
    spanOfLine[activation->currentline] = {activation->linedefined, activation->lastlinedefined};
}

// Lines of the main file in no function that ran (cold code), up to count.
std::vector<int> coldLines(int count)
{
  int last = lineRuns.empty() ? 0 : lineRuns.rbegin()->first;
  for (const auto& entry : spanOfLine) last = std::max(last, entry.second.second);
  std::vector<int> lines;
  for (int line = 1; line <= last + 20 && int(lines.size()) < count; line++) {
    bool inside = false;
    for (const auto& entry : spanOfLine)
      inside = inside || (line >= entry.second.first && line <= entry.second.second);
    if (!inside) lines.push_back(line);
  }
  return lines;
}

// A line inside the function whose lines run most that itself never ran: a
// breakpoint in the hot function that is not hit (its first line when
// every line ran).
int hotFunctionLineNotRun()
{
  int hottest = 0;
  long most = -1;
  for (const auto& [line, runs] : lineRuns)
    if (runs > most && spanOfLine.count(line)) hottest = line, most = runs;
  const auto span = spanOfLine[hottest];
  for (int line = span.first + 1; line < span.second; line++)
    if (!lineRuns.count(line)) return line;
  return span.first;
}

std::vector<SourceBreakpoint> breakpointsOn(const std::vector<int>& lines)
{
  std::vector<SourceBreakpoint> breakpoints;
  for (int line : lines) breakpoints.emplace_back(line, "", "");
  return breakpoints;
}

// `count` breakpoints: those of `main` in the main file, the rest spread
// over ten files the game never loads.
void breakpointsAcrossFiles(DebuggerConnection& debugger, const std::string& mainFile, const std::vector<int>& main,
                            int count)
{
  debugger.AppendBreakpoints(mainFile, breakpointsOn(main));
  const int others = count - int(main.size());
  for (int file = 0; file < 10; file++) {
    std::vector<int> lines;
    for (int k = file; k < others; k += 10) lines.push_back(10 + k);
    debugger.AppendBreakpoints("source/other" + std::to_string(file) + ".lua", breakpointsOn(lines));
  }
}

void emptyLineHook(lua_State*, lua_Debug*) {}

// An editor's connection that sends nothing: with none ever made, the
// debugger thread resets its state (breakpoints, activity) every 400 ms.
struct SilentEditor {
  int fd = -1;
  bool Connect(DebuggerConnection& debugger)
  {
    DebuggerConnectionThread* thread = debugger.Thread();
    if (thread == nullptr || !thread->WaitUntilListening(5000) || thread->ListeningPort() == 0) return false;
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(thread->ListeningPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!thread->HasClient() && std::chrono::steady_clock::now() < end) usleep(1000);
    return thread->HasClient();
  }
  ~SilentEditor()
  {
    if (fd >= 0) close(fd);
  }
};

// The demo loaded, two frames run, and a debugger made (not attached).
struct Session {
  qvtest::TempDir disk;
  wxInitializer wx;
  NoWindow window;
  std::unique_ptr<DebuggerConnection> debugger;
  int frame = 0;
  std::string error;

  Session()
  {
    if (!wx.IsOk()) {
      error = "wxWidgets did not start";
      return;
    }
    if (!loadDemoGame(disk)) {
      error = "the demo game does not load";
      return;
    }
    lua_sethookall(L, recordSource, LUA_MASKLINE, 0);
    for (int i = 0; i < 2; ++i)
      if (!Frame()) return;
    lua_sethookall(L, nullptr, 0, 0);
    if (sourceSeen.empty()) {
      error = "no Lua line ran";
      return;
    }
    setenv(kDebuggerPortVariable, "0", 1);
    debugger = std::make_unique<DebuggerConnection>(&window);
    if (!editor.Connect(*debugger)) error = "no editor connection";
  }
  SilentEditor editor;
  ~Session()
  {
    if (debugger) debugger->SetActive(false);
    debugger.reset();
  }

  bool Frame()
  {
    qvtest::advanceMillis(33);
    // The d-pad held now and then, so the game's input paths run too.
    if (frame % 30 == 0) buttonDown(2);
    if (frame % 30 == 15) buttonUp(2);
    frame++;
    latchButtonEvents();
    if (qv_update() != 0) return true;
    error = qv_getError() != nullptr ? qv_getError() : "the demo's update failed";
    return false;
  }
};

// Breakpoints on `count` lines past the end of the game's main file.
std::vector<SourceBreakpoint> linesNeverRun(int count)
{
  std::vector<SourceBreakpoint> breakpoints;
  for (int i = 0; i < count; ++i) breakpoints.emplace_back(100000 + i, "", "");
  return breakpoints;
}

// Prints the ratio against its target; `bothWays`: the two must be within
// the target of each other, whichever is slower.
void report(benchmark::State& state, const char* what, double target, bool bothWays = false)
{
  const double ratio = state.counters["ratio"];
  const double worse = bothWays && ratio > 0 && ratio < 1 ? 1 / ratio : ratio;
  std::printf("%s: %.3f (%.1f us against %.1f us; target %.2f%s: %s)\n", what, ratio,
              double(state.counters["subject_ns"]) / 1000, double(state.counters["baseline_ns"]) / 1000, target,
              bothWays ? " either way" : "", worse <= target ? "met" : "missed");
}

// The demo's frames, alternately after the subject's setup and after the
// baseline's; false when the demo could not run.
template <class SubjectSetup, class BaselineSetup>
bool pairFrames(benchmark::State& state, Session& session, SubjectSetup&& subjectSetup,
                BaselineSetup&& baselineSetup)
{
  if (!session.error.empty()) {
    state.SkipWithError(session.error.c_str());
    return false;
  }
  bool failed = false;
  auto frame = [&] { failed |= !session.Frame(); };
  qvbench::runPairedWithSetup(state, subjectSetup, frame, baselineSetup, frame);
  if (failed) state.SkipWithError(session.error.c_str());
  return !failed;
}

void BM_AttachedWithoutBreakpoints(benchmark::State& state)
{
  Session session;
  if (pairFrames(state, session, [&] { session.debugger->SetActive(true); },
                 [&] { session.debugger->SetActive(false); }))
    report(state, "attached without breakpoints / unattached", 1.5);
}
BENCHMARK(BM_AttachedWithoutBreakpoints)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

// The reference: the cheapest line hook there is, on every thread.
void BM_PlainLineHook(benchmark::State& state)
{
  Session session;
  const bool ran = pairFrames(state, session, [] { lua_sethookall(L, emptyLineHook, LUA_MASKLINE, 0); },
                              [] { lua_sethookall(L, nullptr, 0, 0); });
  if (L != nullptr) lua_sethookall(L, nullptr, 0, 0);
  if (ran) std::printf("plain line hook / no hook: %.3f (for reference)\n", static_cast<double>(state.counters["ratio"]));
}
BENCHMARK(BM_PlainLineHook)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_ThousandBreakpointsAgainstOne(benchmark::State& state)
{
  Session session;
  if (session.debugger) session.debugger->SetActive(true);
  const bool ran = pairFrames(state, session,
                              [&] { session.debugger->AppendBreakpoints(sourceSeen, linesNeverRun(1000)); },
                              [&] { session.debugger->AppendBreakpoints(sourceSeen, linesNeverRun(1)); });
  if (session.debugger) session.debugger->ResetSourceBreakpoints();
  if (ran) report(state, "1,000 breakpoints / 1 breakpoint on lines never run", 1.1, true);
}
BENCHMARK(BM_ThousandBreakpointsAgainstOne)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

// Breakpoints that are not hit, set by `arm`, with the debugger attached
// against the same demo frames unattached.
template <class Arm>
void demoAgainstUnattached(benchmark::State& state, const char* what, double target, Arm&& arm)
{
  Session session;
  if (!session.debugger) {
    state.SkipWithError(session.error.empty() ? "no debugger" : session.error.c_str());
    return;
  }
  arm(*session.debugger);
  const bool ran = pairFrames(state, session, [&] { session.debugger->SetActive(true); },
                              [&] { session.debugger->SetActive(false); });
  session.debugger->ResetSourceBreakpoints();
  if (ran) report(state, what, target);
}

void BM_DemoBreakpointInColdCode(benchmark::State& state)
{
  demoAgainstUnattached(state, "demo, 1 breakpoint in cold code / unattached", 1.1, [](DebuggerConnection& d) {
    const std::vector<int> cold = coldLines(1);
    d.AppendBreakpoints(sourceSeen, breakpointsOn({cold.empty() ? 100000 : cold[0]}));
  });
}
BENCHMARK(BM_DemoBreakpointInColdCode)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_DemoHundredBreakpointsAcrossFiles(benchmark::State& state)
{
  demoAgainstUnattached(state, "demo, 100 breakpoints across files / unattached", 1.3, [](DebuggerConnection& d) {
    breakpointsAcrossFiles(d, sourceSeen, coldLines(10), 100);
  });
}
BENCHMARK(BM_DemoHundredBreakpointsAcrossFiles)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_DemoBreakpointInTheHotFunction(benchmark::State& state)
{
  demoAgainstUnattached(state, "demo, 1 breakpoint in the hot function, not hit / unattached", 2.0,
                        [](DebuggerConnection& d) { d.AppendBreakpoints(sourceSeen, breakpointsOn({hotFunctionLineNotRun()})); });
}
BENCHMARK(BM_DemoBreakpointInTheHotFunction)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

// A game whose frame is all Lua, so the frame time is the Lua time: a small
// hot function called many times per frame, a function that never runs,
// and a coroutine resumed on each frame.
constexpr const char* kLuaGame =
    "local function hot(a, b)\n"        // 1
    "  local s = a * b\n"               // 2
    "  if s > 1e12 then\n"              // 3
    "    s = 0\n"                       // 4: in the hot function, never runs
    "  end\n"                           // 5
    "  return s + 1\n"                  // 6
    "end\n"                             // 7
    "local function cold(x)\n"          // 8
    "  return x * 2\n"                  // 9: in a function that never runs
    "end\n"                             // 10
    "local t = {}\n"                    // 11
    "local worker = coroutine.wrap(function()\n"  // 12
    "  local n = 0\n"                   // 13
    "  while true do\n"                 // 14
    "    for i = 1, 500 do n = n + hot(i, 2) end\n"  // 15
    "    coroutine.yield(n)\n"          // 16
    "  end\n"                           // 17
    "end)\n"                            // 18
    "function update()\n"               // 19
    "  local total = 0\n"               // 20
    "  for i = 1, 20000 do\n"           // 21
    "    total = total + hot(i, 3)\n"   // 22
    "    t[i % 64] = total\n"           // 23
    "  end\n"                           // 24
    "  return total + worker()\n"       // 25
    "end\n";                            // 26

struct LuaSession {
  wxInitializer wx;
  NoWindow window;
  std::unique_ptr<DebuggerConnection> debugger;
  std::string error;

  LuaSession()
  {
    if (!wx.IsOk() || qvbench::startLuaGame() == nullptr) {
      error = "no game state";
      return;
    }
    if (luaL_loadbuffer(L, kLuaGame, strlen(kLuaGame), "@main.lua") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      error = "the Lua game does not load";
      return;
    }
    setenv(kDebuggerPortVariable, "0", 1);
    debugger = std::make_unique<DebuggerConnection>(&window);
    if (!editor.Connect(*debugger)) {
      error = "no editor connection";
      debugger.reset();
    }
  }
  SilentEditor editor;
  ~LuaSession()
  {
    if (debugger) debugger->SetActive(false);
    debugger.reset();
  }
  bool Frame()
  {
    lua_getglobal(L, "update");
    const bool ok = lua_pcall(L, 0, 1, 0) == LUA_OK;
    if (!ok) error = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "update failed";
    lua_pop(L, 1);
    return ok;
  }
};

template <class Arm>
void luaAgainstUnattached(benchmark::State& state, const char* what, double target, Arm&& arm)
{
  LuaSession session;
  if (!session.debugger) {
    state.SkipWithError(session.error.c_str());
    return;
  }
  arm(*session.debugger);
  bool failed = false;
  auto frame = [&] { failed |= !session.Frame(); };
  qvbench::runPairedWithSetup(state, [&] { session.debugger->SetActive(true);}, frame,
                              [&] { session.debugger->SetActive(false); }, frame);
  session.debugger->ResetSourceBreakpoints();
  if (failed) {
    state.SkipWithError(session.error.c_str());
    return;
  }
  report(state, what, target);
}

void BM_LuaBreakpointInColdCode(benchmark::State& state)
{
  luaAgainstUnattached(state, "Lua game, 1 breakpoint in cold code / unattached", 1.1,
                       [](DebuggerConnection& d) { d.AppendBreakpoints("main.lua", breakpointsOn({9})); });
}
BENCHMARK(BM_LuaBreakpointInColdCode)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_LuaBreakpointInFileNeverLoaded(benchmark::State& state)
{
  luaAgainstUnattached(state, "Lua game, 1 breakpoint in a file never loaded / unattached", 1.1,
                       [](DebuggerConnection& d) { d.AppendBreakpoints("source/other.lua", breakpointsOn({4})); });
}
BENCHMARK(BM_LuaBreakpointInFileNeverLoaded)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_LuaHundredBreakpointsAcrossFiles(benchmark::State& state)
{
  luaAgainstUnattached(state, "Lua game, 100 breakpoints across files / unattached", 1.3,
                       [](DebuggerConnection& d) { breakpointsAcrossFiles(d, "main.lua", {9}, 100); });
}
BENCHMARK(BM_LuaHundredBreakpointsAcrossFiles)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_LuaBreakpointInTheHotFunction(benchmark::State& state)
{
  luaAgainstUnattached(state, "Lua game, 1 breakpoint in the hot function, not hit / unattached", 2.0,
                       [](DebuggerConnection& d) { d.AppendBreakpoints("main.lua", breakpointsOn({4})); });
}
BENCHMARK(BM_LuaBreakpointInTheHotFunction)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

// For reference: the old decision, a line event on every line, with the
// breakpoint in the hot function.
void BM_LuaEveryLineHookedHotBreakpoint(benchmark::State& state)
{
  LuaSession session;
  if (!session.debugger) {
    state.SkipWithError(session.error.c_str());
    return;
  }
  session.debugger->AppendBreakpoints("main.lua", breakpointsOn({4}));
  session.debugger->SetActive(true);
  bool failed = false;
  auto frame = [&] { failed |= !session.Frame(); };
  qvbench::runPairedWithSetup(state, [&] { lua_sethookall(L, LuaDebugHook_C, LUA_MASKLINE, 0); }, frame,
                              [&] { lua_sethookall(L, nullptr, 0, 0); }, frame);
  session.debugger->ResetSourceBreakpoints();
  if (!failed)
    std::printf("Lua game, every line hooked, breakpoint in the hot function / no hook: %.3f (for reference)\n",
                double(state.counters["ratio"]));
}
BENCHMARK(BM_LuaEveryLineHookedHotBreakpoint)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(100);

}  // namespace
