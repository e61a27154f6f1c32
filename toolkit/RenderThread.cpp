#include "RenderThread.h"

#include <wx/log.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cmath>

wxDEFINE_EVENT(qvEVT_RENDER_FRAME, wxThreadEvent);

namespace QWX {

// ---------------------------------------------------------------------------
// The frame-done semaphore: a count the waiter sleeps on with the system's
// futex, so a post that need not wake anyone costs no system call.

bool FrameDoneSemaphore::TryTake() {
  uint32_t c = count.load();
  while (c > 0)
    if (count.compare_exchange_weak(c, c - 1)) return true;
  return false;
}

void FrameDoneSemaphore::Post(int64_t upBy) {
  count.fetch_add(1);
  // Either the waiter sees the new count before it sleeps, or this sees
  // the deadline it sleeps to (both orders are sequentially consistent).
  const int64_t until = sleepsUntil.load();
  if (until != kAtOnce && until > upBy)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool FrameDoneSemaphore::WaitUntil(int64_t deadline) {
  for (;;) {
    if (TryTake()) return true;
    if (deadline != kNoDeadline && RenderThread::NowMicros() >= deadline) return false;
    sleepsUntil.store(deadline);
    if (count.load() == 0) {
      timespec at{};
      const timespec* timeout = nullptr;
      if (deadline != kNoDeadline) {
        at.tv_sec = static_cast<time_t>(deadline / 1000000);
        at.tv_nsec = static_cast<long>(deadline % 1000000) * 1000;
        timeout = &at;
      }
      // An absolute time on the monotonic clock; returns at once when the
      // count is no longer 0.
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count), FUTEX_WAIT_BITSET_PRIVATE, 0u, timeout, nullptr,
              FUTEX_BITSET_MATCH_ANY);
    }
    sleepsUntil.store(kAtOnce);
  }
}

// ---------------------------------------------------------------------------
// The pacer.

RenderThread::RenderThread(RenderInterface* target_)
    : wxThread(wxTHREAD_DETACHED), target(target_) {}

RenderThread::~RenderThread() {
  if (target) target->ClearRenderThread();
  target = nullptr;
}

void RenderThread::RenderedFrame(float ms) {
  interval.store(ms);
  // The pacer has to be up by this frame's request time; it sleeps to the
  // one the last length gave, and only an earlier time needs a wake-up.
  frameDone.Post(requestedAt.load() + FineWaitMicros(ms, 0));
}

void RenderThread::Teardown() {
  if (IsPaused()) Resume();
  running.exchange(false);
  frameDone.Post(FrameDoneSemaphore::kAtOnce);
  Delete();
}

int RenderThread::CoarseWaitMillis(float interval_, long long elapsedMicros) {
  const long long elapsedMs = elapsedMicros / 1000;
  return static_cast<int>(static_cast<double>(interval_) - 0.5 - static_cast<double>(elapsedMs));
}

long long RenderThread::FineWaitMicros(float interval_, long long elapsedMicros) {
  const double due = std::ceil(static_cast<double>(interval_) - 0.5);
  return static_cast<long long>(due) * 1000 - elapsedMicros;
}

int64_t RenderThread::NowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

wxThread::ExitCode RenderThread::Entry() {
  for (;;) {
    // Also where a paused thread waits until it is resumed.
    if (TestDestroy()) return 0;
    // The frame starts now: its deadlines and its elapsed time are kept on
    // the one monotonic clock.
    const int64_t start = NowMicros();
    if (!running.load()) continue;

    wxEvtHandler* handler = target ? target->GetRenderEventHandler() : nullptr;
    wxCHECK_MSG(handler, 0, "need an object to queue event for");
    requestedAt.store(start);
    handler->QueueEvent(new wxThreadEvent(qvEVT_RENDER_FRAME, wxID_ANY));

    // Asleep until the request time of the last frame's length: at a
    // steady rate the frame is done by then. A frame that runs past it is
    // waited for; a report asking for an earlier time wakes the wait.
    if (!frameDone.WaitUntil(start + FineWaitMicros(interval.load(), 0))) frameDone.Wait();

    const float length = interval.load();
    const long long elapsed = NowMicros() - start;
    if (CoarseWaitMillis(length, elapsed) <= 0) continue;
    // One sleep to the request time: the system's timers are precise to
    // well under the half millisecond the request may be early, and each
    // further sleep would be one more wake-up a frame.
    const long long fine = FineWaitMicros(length, elapsed);
    if (fine > 0) wxMicroSleep(static_cast<unsigned long>(fine));
  }
}

}  // namespace QWX
