// What the device panes' request cycles run on: a stopwatch of the time
// since it was last started, less the time it spent paused (its clock is
// the steady clock; tests set their own), and the timer that keeps idle
// processing going while a pane shows.
#pragma once

#include <wx/app.h>
#include <wx/event.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>

// GTK sends idle (and so update-UI) events only after other events: while
// it runs, this timer wakes the idle processing ten times a second, so a
// pane's cycle goes on with no input at all.
class IdleWakeTimer : public wxTimer {
 public:
  static constexpr int kIntervalMs = 100;
  void Notify() override { wxWakeUpIdle(); }
};

// A pane's update-UI check, bound while the pane shows, with the timer that
// keeps the idle processing (which sends the update-UI events) going.
class PaneRefresh {
 public:
  template <class Pane>
  void Shown(Pane* pane, void (Pane::*check)(wxUpdateUIEvent&), bool shown)
  {
    if (shown && !bound_) pane->Bind(wxEVT_UPDATE_UI, check, pane);
    if (!shown && bound_) pane->Unbind(wxEVT_UPDATE_UI, check, pane);
    bound_ = shown;
    if (shown) wake_.Start(IdleWakeTimer::kIntervalMs);
    else wake_.Stop();
  }
  void Stop() { wake_.Stop(); }

 private:
  IdleWakeTimer wake_;
  bool bound_ = false;
};

class RequestStopwatch {
 public:
  // Microseconds of the clock the stopwatches read.
  static int64_t (*clock)();
  static int64_t SteadyMicroseconds()
  {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  RequestStopwatch() { Start(); }

  // Back to zero, running.
  void Start()
  {
    start_ = clock();
    pausedAt_ = 0;
    pauses_ = 0;
  }
  void Pause()
  {
    if (pauses_++ == 0) pausedAt_ = clock();
  }
  void Resume()
  {
    if (pauses_ == 0) return;
    if (--pauses_ == 0) start_ += clock() - pausedAt_;
  }
  // Back to zero and paused: a request is on its way.
  void Freeze()
  {
    Start();
    Pause();
  }
  bool IsRunning() const { return pauses_ == 0; }
  int64_t TimeInMicro() const { return (pauses_ > 0 ? pausedAt_ : clock()) - start_; }

 private:
  int64_t start_ = 0;
  int64_t pausedAt_ = 0;
  int pauses_ = 0;
};
