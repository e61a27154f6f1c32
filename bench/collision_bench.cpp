// One frame of a busy collision world: 1,000 sprites of 16x16 spread over a
// 1600x960 world, each moved 2 px toward its heading with the slide
// response through collisionWorld_move, and its position updated. The
// scaling benchmark runs frames of 1,000 and of 10,000 sprites at the same
// density (the world's sides times sqrt(10)) alternately and prints the
// ratio of the frame times.
#include <benchmark/benchmark.h>

#include "collision_scene.h"
#include "paired.h"
#include "platform_double.h"

namespace {

const int kPlatformReady = (qvtest::resetPlatform(), 1);

using qvbench::Scene;

void BM_MoveThousandSprites(benchmark::State& state)
{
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
    const float side = 3.16227766f;
    Scene small(1000, 1600.0f, 960.0f, 3);
    Scene large(10000, 1600.0f * side, 960.0f * side, 3);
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
