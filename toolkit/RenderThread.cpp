#include "RenderThread.h"

#include <wx/log.h>

#include <cmath>

wxDEFINE_EVENT(qvEVT_RENDER_FRAME, wxThreadEvent);

namespace QWX {

RenderThread::RenderThread(RenderInterface* target_)
    : wxThread(wxTHREAD_DETACHED), target(target_) {
  stopwatch.Start();
}

RenderThread::~RenderThread() {
  if (target) target->ClearRenderThread();
  target = nullptr;
}

void RenderThread::RenderedFrame(float ms) {
  interval.store(ms);
  frameDone.release();
}

void RenderThread::Teardown() {
  if (IsPaused()) Resume();
  running.exchange(false);
  frameDone.release();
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

wxThread::ExitCode RenderThread::Entry() {
  for (;;) {
    // Also where a paused thread waits until it is resumed.
    if (TestDestroy()) return 0;
    stopwatch.Start(0);
    if (!running.load()) continue;

    wxEvtHandler* handler = target ? target->GetRenderEventHandler() : nullptr;
    wxCHECK_MSG(handler, 0, "need an object to queue event for");
    handler->QueueEvent(new wxThreadEvent(qvEVT_RENDER_FRAME, wxID_ANY));

    frameDone.acquire();

    const float length = interval.load();
    const long long elapsed = stopwatch.TimeInMicro().GetValue();
    if (CoarseWaitMillis(length, elapsed) <= 0) continue;
    // One sleep to the request time: the system's timers are precise to
    // well under the half millisecond the request may be early, and each
    // further sleep would be one more wake-up a frame.
    const long long fine = FineWaitMicros(length, elapsed);
    if (fine > 0) wxMicroSleep(static_cast<unsigned long>(fine));
  }
}

}  // namespace QWX
