// The local sampler thread on a real Lua game run through the sim_ layer:
// texts in order, batched behind one event, none while paused or without a
// Lua state, and games loading while it samples.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/utils.h>

#include <chrono>
#include <string>
#include <vector>

#include "SamplerThread.h"
#include "busy_game.h"
#include "lua/lua.h"
#include "profiler_fixture.h"
#include "temp_dir.h"

namespace {

constexpr int kEventId = 6054;

// The window's side of the hand-over: takes the texts of each event, then
// asks for the next one.
class Receiver : public wxEvtHandler {
public:
    SamplerThread* thread = nullptr;
    std::vector<std::vector<wxString>> batches;

    Receiver() { Bind(wxEVT_THREAD, &Receiver::OnSamples, this, kEventId); }

    void OnSamples(wxThreadEvent&)
    {
        std::vector<wxString> texts;
        thread->GetSamples(texts);
        batches.push_back(std::move(texts));
        thread->RequestEvent();
    }

    size_t texts() const
    {
        size_t n = 0;
        for (const auto& b : batches) n += b.size();
        return n;
    }
};

class SamplerOnAGame : public ::testing::Test {
protected:
    // The test program runs with a throw-away home and SDL's dummy driver
    // (run-under-xvfb, ctest's environment).
    qvtest::TempDir home;
    std::string game;
    Receiver receiver;
    SamplerThread* thread = nullptr;

    void SetUp() override
    {
        game = proftest::startOnDisk(home / "Disk");
        loadGame();
    }

    void TearDown() override
    {
        stopSampling();
        proftest::stopRuntime();
    }

    void loadGame()
    {
        ASSERT_EQ(sim_loadQVXAtPath(game.c_str()), 0) << (qv_getError() ? qv_getError() : "");
        qv_setLocked(0);
    }

    void startSampling()
    {
        thread = new SamplerThread(&receiver, kEventId);
        receiver.thread = thread;
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    }

    void stopSampling()
    {
        if (thread == nullptr) return;
        thread->Delete();  // joinable: returns once the loop has ended
        delete thread;
        thread = nullptr;
    }

    // Runs game frames for the given time, handing the events over after
    // each frame when deliver is set.
    void run(int ms, bool deliver = true)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ASSERT_EQ(sim_update(), 1);
            if (deliver) wxTheApp->ProcessPendingEvents();
            wxMilliSleep(2);
        }
    }

    // Drops what arrived so far: the texts queued and the batches received.
    void drain()
    {
        wxTheApp->ProcessPendingEvents();
        std::vector<wxString> rest;
        thread->GetSamples(rest);
        receiver.batches.clear();
    }
};

TEST_F(SamplerOnAGame, TextsArriveInOrderAndGatherWhileTheGuiIsBusy)
{
    startSampling();
    run(300);
    ASSERT_FALSE(receiver.batches.empty());
    proftest::CountingCollection collection;
    bool namedInner = false;
    for (const auto& batch : receiver.batches)
        for (const wxString& text : batch) {
            collection.ReceiveLuaTrace(text, false);
            namedInner = namedInner || text.Contains("inner");
        }
    EXPECT_TRUE(namedInner);
    ASSERT_GE(collection.samples.size(), receiver.texts() / 2);
    for (size_t i = 1; i < collection.samples.size(); ++i)
        EXPECT_LE(collection.samples[i - 1]->time, collection.samples[i]->time) << i;

    // The GUI thread is busy for 100 ms: everything gathered meanwhile comes
    // in one event.
    drain();
    run(100, false);
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(receiver.batches.size(), 1u);
    EXPECT_GE(receiver.batches[0].size(), 3u);  // about six or seven; the sleeps stretch under load
}

TEST_F(SamplerOnAGame, NothingIsQueuedWhilePausedAndSamplingResumesAfter)
{
    startSampling();
    SetPause(kPauseUser);
    // The sampler reads the pause under the Lua lock: once this thread has
    // had the lock, every later walk sees the pause, and only a walk that
    // had read it before can still hand in its one text.
    lua_hostlock();
    lua_hostunlock();
    drain();
    wxMilliSleep(100);
    wxTheApp->ProcessPendingEvents();
    std::vector<wxString> rest;
    thread->GetSamples(rest);
    EXPECT_LE(receiver.texts() + rest.size(), 1u);
    ClearPause(kPauseUser);
    run(100);
    EXPECT_GT(receiver.texts(), 0u);
}

TEST_F(SamplerOnAGame, NothingIsQueuedWithoutALuaState)
{
    (void)qv_loadQVX(nullptr, nullptr);
    startSampling();
    wxMilliSleep(100);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(receiver.batches.empty());
}

TEST_F(SamplerOnAGame, GamesLoadWhileSampling)
{
    startSampling();
    for (int i = 0; i < 8; ++i) {
        run(20);
        loadGame();
    }
    run(50);
    EXPECT_GT(receiver.texts(), 0u);
}

}  // namespace
