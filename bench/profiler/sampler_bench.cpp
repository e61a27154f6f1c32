// A Lua game's frame time with the local sampler thread taking a stack text
// every 15 ms, against the same game without it, in one run: each round
// times a batch of frames without the thread and a batch with it, and the
// medians and their ratio (with / without) are reported as counters.
#include <benchmark/benchmark.h>

#include <wx/event.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "SamplerThread.h"
#include "busy_game.h"
#include "temp_dir.h"

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The GUI thread's side: takes the texts now and then, as the window does.
struct Collector : wxEvtHandler {
    SamplerThread* thread = nullptr;
    void take()
    {
        std::vector<wxString> texts;
        thread->GetSamples(texts);
        thread->RequestEvent();
        DeletePendingEvents();
    }
};

double timeFrames(int frames, Collector* collector)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        sim_update();
        if (collector != nullptr && i % 4 == 0) collector->take();
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / frames;
}

void BM_LuaFrameWithSampler(benchmark::State& state)
{
    wxInitializer toolkit;
    qvtest::TempDir home;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string game = proftest::startOnDisk(home / "Disk");
    if (sim_loadQVXAtPath(game.c_str()) != 0) {
        state.SkipWithError("the game did not load");
        return;
    }
    qv_setLocked(0);
    timeFrames(10, nullptr);

    std::vector<double> without, with;
    Collector collector;
    for (auto _ : state) {
        without.push_back(timeFrames(32, nullptr));
        auto* thread = new SamplerThread(&collector, 6054);
        collector.thread = thread;
        thread->Run();
        with.push_back(timeFrames(32, &collector));
        thread->Delete();
        delete thread;
    }
    state.counters["without_us"] = median(without);
    state.counters["with_us"] = median(with);
    state.counters["ratio"] = median(with) / median(without);

    proftest::stopRuntime();
}
BENCHMARK(BM_LuaFrameWithSampler)->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
