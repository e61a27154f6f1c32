// The frame pacer: a small detached thread that asks its target for one
// frame at a time by queuing a qvEVT_RENDER_FRAME event, waits until the
// target reports the frame done with the length of the next one, and sleeps
// out the rest of that length in one sleep, to the first whole millisecond
// within half a millisecond of its end. It never touches the runtime itself.
//
// The pacer goes to sleep at once after each request, until the request
// time the last frame's length gives. A report wakes it only when it asks
// for an earlier request than that: at a steady frame rate the frame is done
// before the pacer wakes, so the pacer wakes once a frame instead of once
// for the report and once more for the end of its sleep.
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>

namespace QWX {

// Whom the pacer asks for frames. No destructor: the target outlives the
// pacer or is told to forget it through ClearRenderThread.
class RenderInterface {
 public:
  // The handler that receives qvEVT_RENDER_FRAME.
  virtual wxEvtHandler* GetRenderEventHandler() = 0;
  // Called on the pacer's own thread, from its destructor: the target drops
  // its pointer, so it must hand that pointer over between threads.
  virtual void ClearRenderThread() = 0;
};

// A counting semaphore for one waiter that may sleep to a deadline, on the
// monotonic clock in microseconds. A post says by when the waiter must be
// up at the latest; it wakes a sleeping waiter only when the waiter's own
// deadline is later than that (or it has none).
class FrameDoneSemaphore {
 public:
  static constexpr int64_t kAtOnce = INT64_MIN;
  static constexpr int64_t kNoDeadline = INT64_MAX;

  void Post(int64_t upBy);
  // Takes one post, sleeping until `deadline` at the latest. False when the
  // deadline passed with no post to take.
  bool WaitUntil(int64_t deadline);
  // Takes one post, however long that takes.
  void Wait() { WaitUntil(kNoDeadline); }

 private:
  bool TryTake();

  std::atomic<uint32_t> count{0};
  // The sleeping waiter's deadline; kAtOnce while it is awake.
  std::atomic<int64_t> sleepsUntil{kAtOnce};
};

class RenderThread : public wxThread {
 public:
  explicit RenderThread(RenderInterface* target);
  ~RenderThread() override;

  // Hands the next frame's length (ms) over and releases the pacer's wait.
  // Called on the GUI thread at the end of every frame.
  void RenderedFrame(float ms);
  // Stops the pacer: resumes it when paused, clears the running flag,
  // releases its wait, and deletes the thread without waiting for it.
  void Teardown();

  // The whole milliseconds still to sleep coarsely after a frame that took
  // elapsedMicros of an interval: (interval − 0.5 − elapsed ms), truncated.
  static int CoarseWaitMillis(float interval, long long elapsedMicros);
  // The microseconds from elapsedMicros to the next frame's request: the
  // first whole millisecond m with interval − m at most 0.5. Zero or less
  // when that time has come.
  static long long FineWaitMicros(float interval, long long elapsedMicros);
  // The monotonic clock the pacer's deadlines are kept on, in microseconds.
  static int64_t NowMicros();

  // The next frame's length (ms): written by the GUI thread, read by the
  // pacer while it waits.
  std::atomic<float> interval{33.0f};
  RenderInterface* target;
  FrameDoneSemaphore frameDone;
  std::atomic<bool> running{true};
  // When the frame in flight was requested (NowMicros), written before the
  // request is queued.
  std::atomic<int64_t> requestedAt{0};

 protected:
  ExitCode Entry() override;
};

}  // namespace QWX

// The event the pacer queues for every frame it wants.
wxDECLARE_EVENT(qvEVT_RENDER_FRAME, wxThreadEvent);
