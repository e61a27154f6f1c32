// The stopwatch of the device panes' request cycles: the time since it was
// last started, less the time it spent paused. Its clock is the steady
// clock; tests set their own.
#pragma once

#include <chrono>
#include <cstdint>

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
