// One frame of a busy collision world: 1,000 sprites of 16x16 spread over a
// 1600x960 world, each moved 2 px toward its heading with the slide
// response through collisionWorld_move, and its position updated. The
// scaling benchmark runs frames of 1,000 and of 10,000 sprites at the same
// density (the world's sides times sqrt(10)) alternately and prints the
// ratio of the frame times. Before it times, it checks that both scenes
// still move and collide exactly as recorded.
#include <benchmark/benchmark.h>

#include "collision_scene.h"
#include "paired.h"
#include "platform_double.h"

namespace {

const int kPlatformReady = (qvtest::resetPlatform(), 1);

using qvbench::Scene;

constexpr float kSide = 3.16227766f; // sqrt(10): the larger scene's sides at the same density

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
        if (sceneDigest(10000, 1600.0f * kSide, 960.0f * kSide, 30) != 0x69533f313cf4723full)
            return "the 10,000-sprite scene's moves differ from the recorded ones";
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

// Frames of 10,000 sprites (subject) against frames of 1,000 (baseline) at
// the same density: the ratio is how the cost grows; 10 is linear.
void BM_Paired_TenThousandOverThousand(benchmark::State& state)
{
    if (const char* error = checkScenes()) {
        state.SkipWithError(error);
        return;
    }
    Scene small(1000, 1600.0f, 960.0f, 3);
    Scene large(10000, 1600.0f * kSide, 960.0f * kSide, 3);
    // Both worlds settle from their random start before they are timed.
    for (int i = 0; i < 20; ++i) {
        small.frame();
        large.frame();
    }
    small.collisions = large.collisions = 0;
    qvbench::runPaired(state, [&] { large.frame(); }, [&] { small.frame(); }, 1);
    state.counters["collisions/frame 1k"] =
        static_cast<double>(small.collisions) / static_cast<double>(state.iterations());
    state.counters["collisions/frame 10k"] =
        static_cast<double>(large.collisions) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Paired_TenThousandOverThousand)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
