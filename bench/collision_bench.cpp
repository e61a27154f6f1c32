// One frame of a busy collision world: 1,000 sprites of 16x16 spread over a
// 1600x960 world, each moved 2 px toward its heading with the slide
// response through collisionWorld_move, and its position updated. The
// scaling benchmark runs frames of 1,000, 10,000 and 20,000 sprites at the
// same density (the world's sides times sqrt(10) and sqrt(20)) in turn and
// prints the ratios of their frame times against the 1,000-sprite frame:
// 10 and 20 are linear. Before it times, it checks that the scenes still
// move and collide exactly as recorded.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "collision_scene.h"
#include "paired.h"
#include "platform_double.h"

namespace {

const int kPlatformReady = (qvtest::resetPlatform(), 1);

using qvbench::Scene;

constexpr float kSide10 = 3.16227766f; // sqrt(10): the 10,000-sprite scene's sides at the same density
constexpr float kSide20 = 4.47213595f; // sqrt(20)

// The digest of the first frames of a fresh scene.
uint64_t sceneDigest(int count, float w, float h, int frames)
{
    Scene scene(count, w, h, 3);
    qvbench::Digest digest;
    for (int i = 0; i < frames; ++i) scene.frame(&digest);
    return digest.value;
}

// Null when the scenes' first frames give the digests the collision world
// gave when they were recorded, else what differs.
const char* checkScenes()
{
    static const char* verdict = [] () -> const char* {
        if (sceneDigest(1000, 1600.0f, 960.0f, 30) != 0xbba8908e9c39c9e5ull)
            return "the 1,000-sprite scene's moves differ from the recorded ones";
        if (sceneDigest(10000, 1600.0f * kSide10, 960.0f * kSide10, 30) != 0x69533f313cf4723full)
            return "the 10,000-sprite scene's moves differ from the recorded ones";
        if (sceneDigest(20000, 1600.0f * kSide20, 960.0f * kSide20, 30) != 0x734feb1685740fe7ull)
            return "the 20,000-sprite scene's moves differ from the recorded ones";
        return nullptr;
    }();
    return verdict;
}

void BM_MoveThousandSprites(benchmark::State& state)
{
    if (const char* error = checkScenes()) {
        state.SkipWithError(error);
        return;
    }
    Scene scene(1000, 1600.0f, 960.0f, 3);
    for (auto _ : state) scene.frame();
    state.counters["collisions/frame"] =
        benchmark::Counter(static_cast<double>(scene.collisions) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MoveThousandSprites)->Unit(benchmark::kMicrosecond);

// Frames of 10,000 and of 20,000 sprites (subjects) against frames of 1,000
// (baseline) at the same density, in turn, so that all three see the same
// machine load. Each turn times a batch of frames moving about 20,000
// sprites in all (20 small frames, 2 middle ones, 1 large one), so that no
// scene is timed only straight after another one has filled the caches.
void BM_Paired_SceneGrowth(benchmark::State& state)
{
    if (const char* error = checkScenes()) {
        state.SkipWithError(error);
        return;
    }
    struct Entry {
        const char* name;
        Scene scene;
        int batch;
        std::vector<double> ns; // per frame, one per turn
    };
    Entry scenes[3] = {
        {"1k", Scene(1000, 1600.0f, 960.0f, 3), 20, {}},
        {"10k", Scene(10000, 1600.0f * kSide10, 960.0f * kSide10, 3), 2, {}},
        {"20k", Scene(20000, 1600.0f * kSide20, 960.0f * kSide20, 3), 1, {}},
    };
    // The worlds settle from their random start before they are timed.
    for (Entry& e : scenes)
        for (int i = 0; i < 20; ++i) e.scene.frame();
    using Clock = std::chrono::steady_clock;
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            Entry& e = scenes[(turn + k) % 3];
            auto t0 = Clock::now();
            for (int i = 0; i < e.batch; ++i) {
                e.scene.frame();
                benchmark::ClobberMemory();
            }
            e.ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / e.batch);
        }
        ++turn;
    }
    const double small = qvbench::median(scenes[0].ns);
    const double ratio10 = small > 0 ? qvbench::median(scenes[1].ns) / small : 0.0;
    const double ratio20 = small > 0 ? qvbench::median(scenes[2].ns) / small : 0.0;
    state.counters["baseline_ns"] = small;
    state.counters["subject_ns 10k"] = qvbench::median(scenes[1].ns);
    state.counters["subject_ns 20k"] = qvbench::median(scenes[2].ns);
    state.counters["ratio 10k"] = ratio10;
    state.counters["ratio 20k"] = ratio20;
    std::printf("collision frames 10k / 1k sprites: %.3f (linear 10, target 10.50: %s)\n", ratio10,
                ratio10 <= 10.5 ? "met" : "missed");
    std::printf("collision frames 20k / 1k sprites: %.3f (linear 20, target 21.00: %s)\n", ratio20,
                ratio20 <= 21.0 ? "met" : "missed");
    std::printf("per sprite: %.3f us at 1k, %.3f us at 10k, %.3f us at 20k\n", small / 1000.0 / 1000.0,
                qvbench::median(scenes[1].ns) / 10000.0 / 1000.0, qvbench::median(scenes[2].ns) / 20000.0 / 1000.0);
}
BENCHMARK(BM_Paired_SceneGrowth)->Unit(benchmark::kMillisecond)->Iterations(120);

} // namespace
