// The frame pacer's thread asking a stand-in window for frames: when its
// requests come for the lengths the frames report (steady, shorter, longer,
// overrunning), with spare reports, while paused and at teardown. The
// semaphore it sleeps on is checked on its own first, with a second thread.
#include "RenderThread.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/utils.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using QWX::FrameDoneSemaphore;
using QWX::RenderThread;

namespace {

TEST(FrameDoneSemaphore, APostWakesAWaiterWithoutDeadlineAndOneDueEarlier) {
  FrameDoneSemaphore semaphore;
  // No deadline: any post must wake it. (The pauses let the waiter fall
  // asleep first, so the post has to wake it.)
  std::thread waiter([&] { semaphore.Wait(); });
  wxMilliSleep(50);
  semaphore.Post(RenderThread::NowMicros() + 60000000);
  waiter.join();
  // A deadline a minute away, and a post that wants the waiter up now.
  std::atomic<bool> taken{false};
  std::thread timed([&] { taken = semaphore.WaitUntil(RenderThread::NowMicros() + 60000000); });
  wxMilliSleep(50);
  semaphore.Post(FrameDoneSemaphore::kAtOnce);
  timed.join();
  EXPECT_TRUE(taken);
}

TEST(FrameDoneSemaphore, APostDueLaterIsStillTakenAndPostsAreCounted) {
  FrameDoneSemaphore semaphore;
  // A post that wants the waiter up only after its own deadline wakes
  // nobody; the waiter takes it at its deadline (or at once, when the post
  // came first).
  const int64_t deadline = RenderThread::NowMicros() + 100000;
  std::atomic<bool> taken{false};
  std::thread timed([&] { taken = semaphore.WaitUntil(deadline); });
  semaphore.Post(deadline + 1000000);
  timed.join();
  EXPECT_TRUE(taken);
  semaphore.Post(0);
  semaphore.Post(0);
  EXPECT_TRUE(semaphore.WaitUntil(0));
  EXPECT_TRUE(semaphore.WaitUntil(0));
  const int64_t before = RenderThread::NowMicros();
  EXPECT_FALSE(semaphore.WaitUntil(before + 20000)) << "no post left";
  EXPECT_GE(RenderThread::NowMicros(), before + 20000) << "it slept to its deadline";
}

// Takes the pacer's requests on the test's (GUI) thread and notes when
// each came.
class FrameTarget : public wxEvtHandler, public QWX::RenderInterface {
 public:
  FrameTarget() { Bind(qvEVT_RENDER_FRAME, [this](wxThreadEvent&) { OnRequest(); }); }
  ~FrameTarget() override {
    if (RenderThread* running = pacer.load()) {
      running->Teardown();
      WaitForTeardown();
    }
  }

  wxEvtHandler* GetRenderEventHandler() override { return this; }
  void ClearRenderThread() override { pacer.store(nullptr); }

  void Start() {
    auto* thread = new RenderThread(this);
    pacer.store(thread);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
  }

  // Handles requests until `frames` came (or 30 s passed).
  bool RunUntil(size_t frames) {
    for (int i = 0; i < 30000 && requestedAt.size() < frames; ++i) {
      Handle();
      if (requestedAt.size() < frames) wxMilliSleep(1);
    }
    return requestedAt.size() >= frames;
  }

  // Handles requests for `ms` milliseconds.
  void RunFor(int ms) {
    const int64_t end = RenderThread::NowMicros() + int64_t(ms) * 1000;
    while (RenderThread::NowMicros() < end) {
      Handle();
      wxMilliSleep(1);
    }
    Handle();
  }

  // Waits until the pacer's destructor has run (or 30 s passed).
  bool WaitForTeardown() {
    for (int i = 0; i < 30000 && pacer.load() != nullptr; ++i) wxMilliSleep(1);
    return pacer.load() == nullptr;
  }

  // The microseconds from request `from` to request `from + 1`.
  int64_t Gap(size_t from) const { return requestedAt[from + 1] - requestedAt[from]; }

  void Report(float ms) {
    reportedAt.push_back(RenderThread::NowMicros());
    pacer.load()->RenderedFrame(ms);
  }

  std::atomic<RenderThread*> pacer{nullptr};
  std::vector<int64_t> requestedAt;
  std::vector<int64_t> reportedAt;
  // What a request does: by default it reports a frame of 20 ms.
  std::function<void(size_t frame)> onRequest = [this](size_t) { Report(20.0f); };

 private:
  void Handle() {
    wxTheApp->ProcessPendingEvents();
  }
  void OnRequest() {
    // The pacer notes the request's time as it queues the request and
    // keeps it until the next.
    requestedAt.push_back(pacer.load()->requestedAt.load());
    onRequest(requestedAt.size() - 1);
  }
};

TEST(FramePacer, ASteadyLengthIsNeverRequestedEarly) {
  FrameTarget target;
  target.onRequest = [&](size_t) { target.Report(50.0f); };
  target.Start();
  ASSERT_TRUE(target.RunUntil(6));
  // The request comes at the first whole millisecond within half a
  // millisecond of the length, or at once after a frame that ended too
  // late to wait (from 49 ms on): never sooner.
  for (size_t i = 0; i + 1 < 6; ++i) EXPECT_GE(target.Gap(i), 49000) << "request " << i + 1;
}

TEST(FramePacer, EachFrameWaitsForItsOwnLength) {
  FrameTarget target;
  // 300 ms, then 10 ms (shorter than the pacer's sleep for the last
  // length: the report must wake it), then 200 ms (longer than the 10 ms
  // it slept for).
  const float lengths[] = {300.0f, 10.0f, 200.0f, 1000.0f};
  target.onRequest = [&](size_t frame) { target.Report(lengths[frame < 3 ? frame : 3]); };
  target.Start();
  ASSERT_TRUE(target.RunUntil(4));
  EXPECT_GE(target.Gap(0), 299000);
  EXPECT_GE(target.Gap(1), 9000);
  EXPECT_LT(target.Gap(1), 250000) << "the 10 ms frame waited for the 300 ms length before it";
  EXPECT_GE(target.Gap(2), 199000);
}

TEST(FramePacer, AFrameThatOverrunsIsFollowedAtOnce) {
  FrameTarget target;
  // A 20 ms frame that takes 60 ms: its report must bring the next request
  // at once, though the pacer has gone back to sleep without a deadline.
  target.onRequest = [&](size_t frame) {
    if (frame == 0) wxMilliSleep(60);
    target.Report(frame == 0 ? 20.0f : 1000.0f);
  };
  target.Start();
  ASSERT_TRUE(target.RunUntil(2));
  EXPECT_LT(target.requestedAt[1] - target.reportedAt[0], 1000000);
}

TEST(FramePacer, NoRequestWhileAFrameIsInFlightAndEachSpareReportReleasesOne) {
  FrameTarget target;
  // The first request is not reported at once: nothing more is asked for
  // while it is in flight. Then two reports for it (the second as a single
  // step outside the pacer would make): exactly two more requests, the
  // second without waiting for its own frame's report.
  target.onRequest = [](size_t) {};
  target.Start();
  ASSERT_TRUE(target.RunUntil(1));
  target.RunFor(150);
  EXPECT_EQ(target.requestedAt.size(), 1u);
  target.Report(5.0f);
  target.Report(5.0f);
  ASSERT_TRUE(target.RunUntil(3));
  target.RunFor(100);
  EXPECT_EQ(target.requestedAt.size(), 3u);
}

TEST(FramePacer, APausedPacerRequestsNothingAndResumesAtOnce) {
  FrameTarget target;
  target.onRequest = [&](size_t frame) {
    if (frame == 0) target.pacer.load()->Pause();
    target.Report(20.0f);
  };
  target.Start();
  ASSERT_TRUE(target.RunUntil(1));
  EXPECT_TRUE(target.pacer.load()->IsPaused());
  // Its request time passes while paused: still no request.
  target.RunFor(150);
  EXPECT_EQ(target.requestedAt.size(), 1u);
  const int64_t resumedAt = RenderThread::NowMicros();
  target.pacer.load()->Resume();
  ASSERT_TRUE(target.RunUntil(2));
  EXPECT_LT(target.requestedAt[1] - resumedAt, 1000000) << "the first frame after a resume comes at once";
}

TEST(FramePacer, TeardownWhileItWaitsEndsTheThreadAndItsRequests) {
  FrameTarget target;
  // The second frame is never reported: the pacer waits for it without a
  // deadline when torn down.
  target.onRequest = [&](size_t frame) {
    if (frame == 0) target.Report(1000.0f);
  };
  target.Start();
  ASSERT_TRUE(target.RunUntil(2));
  target.pacer.load()->Teardown();
  ASSERT_TRUE(target.WaitForTeardown()) << "the pacer's destructor clears the target's pointer";
  const size_t requests = target.requestedAt.size();
  target.RunFor(100);
  EXPECT_EQ(target.requestedAt.size(), requests);
}

}  // namespace
