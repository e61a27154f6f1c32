// The debugger's cost on the game's frames: the demo game's frame with the
// debugger attached and no breakpoint against the same frame unattached
// (target: at most 1.5 times), a plain line hook that does nothing beside
// it for reference, and the frame with 1,000 breakpoints on lines that
// never run against 1 (target: within 1.1 times of each other). The
// debugger is the real one, its thread listening on a free local port;
// subject and baseline alternate on the one game state.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DebuggerConnection.h"
#include "base/globals.h"
#include "demo_game.h"
#include "lua/lua.h"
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

// The chunk name of the game's main file as the line hook sees it.
std::string sourceSeen;

void recordSource(lua_State* state, lua_Debug* activation)
{
  if (!sourceSeen.empty()) return;
  lua_getinfo(state, "S", activation);
  if (activation->source != nullptr && activation->source[0] == '@') sourceSeen = activation->source + 1;
}

void emptyLineHook(lua_State*, lua_Debug*) {}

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
  }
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
  std::printf("%s: %.3f (target %.2f%s: %s)\n", what, ratio, target, bothWays ? " either way" : "",
              worse <= target ? "met" : "missed");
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

}  // namespace
