// One frame of a busy collision world: 1,000 sprites of 16x16 spread over a
// 1600x960 world, each moved 2 px toward its heading with the slide
// response through collisionWorld_move, and its position updated. The
// scaling benchmark runs frames of 1,000 and of 10,000 sprites at the same
// density (the world's sides times sqrt(10)) alternately and prints the
// ratio of the frame times.
#include <benchmark/benchmark.h>

#include <deque>
#include <random>
#include <vector>

#include "base/mem.h"
#include "gfx/collision.h"
#include "gfx/sprite.h"
#include "paired.h"
#include "platform_double.h"

namespace {

const int kPlatformReady = (qvtest::resetPlatform(), 1);

CollisionResponseType slide(LCDSprite*, LCDSprite*) { return kCollisionTypeSlide; }

struct Mover {
    LCDSprite sprite;
    float dx, dy;
};

// A world of `count` movers over a world of the given size.
struct Scene {
    CollisionWorld* world = newCollisionWorld();
    std::deque<Mover> movers;
    float worldW, worldH;
    int64_t collisions = 0;

    Scene(int count, float w, float h, unsigned seed) : worldW(w), worldH(h)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> px(0.0f, w - 16.0f), py(0.0f, h - 16.0f);
        std::uniform_int_distribution<int> dir(0, 7);
        const float steps[8][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
        for (int i = 0; i < count; ++i) {
            movers.emplace_back();
            Mover& m = movers.back();
            LCDSprite_init(&m.sprite);
            LCDSprite_setCenter(&m.sprite, 0, 0);
            LCDSprite_setSize(&m.sprite, 16, 16);
            LCDSprite_setPosition(&m.sprite, px(rng), py(rng));
            LCDSprite_setCollideRect(&m.sprite, QVRect{0, 0, 16, 16});
            LCDSprite_setCollisionFilterFunction(&m.sprite, slide);
            int d = dir(rng);
            m.dx = steps[d][0];
            m.dy = steps[d][1];
            collisionWorld_addSprite(world, &m.sprite);
        }
    }
    ~Scene()
    {
        finalizeCollsionWorld(world);
        qv_free(world);
    }
    void frame()
    {
        for (Mover& m : movers) {
            float gx = m.sprite.x + m.dx, gy = m.sprite.y + m.dy;
            if (gx < 0 || gx > worldW - 16) m.dx = -m.dx;
            if (gy < 0 || gy > worldH - 16) m.dy = -m.dy;
            float ax, ay;
            QVPtrArray* cols;
            collisionWorld_move(world, &m.sprite, m.sprite.x + m.dx, m.sprite.y + m.dy, &ax, &ay, &cols);
            collisions += cols->count;
            LCDSprite_setPosition(&m.sprite, ax, ay);
        }
    }
};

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
