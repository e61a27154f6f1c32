// The frame pacer: a small detached thread that asks its target for one
// frame at a time by queuing a qvEVT_RENDER_FRAME event, waits until the
// target reports the frame done with the length of the next one, and sleeps
// out the rest of that length in one sleep, to the first whole millisecond
// within half a millisecond of its end. It never touches the runtime itself.
#pragma once

#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/thread.h>

#include <atomic>
#include <semaphore>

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

  // The next frame's length (ms): written by the GUI thread, read by the
  // pacer while it waits.
  std::atomic<float> interval{33.0f};
  RenderInterface* target;
  wxStopWatch stopwatch;
  // A futex-backed semaphore: a post wakes the waiting pacer once, with
  // no mutex for it to take again after the wake-up.
  std::counting_semaphore<> frameDone{0};
  std::atomic<bool> running{true};

 protected:
  ExitCode Entry() override;
};

}  // namespace QWX

// The event the pacer queues for every frame it wants.
wxDECLARE_EVENT(qvEVT_RENDER_FRAME, wxThreadEvent);
