// One frame of a busy collision world: 1,000 sprites of 16x16 spread over a
// 1600x960 world, each moved 2 px toward its heading with the slide
// response through collisionWorld_move, and its position updated.
#include <benchmark/benchmark.h>

#include <deque>
#include <random>
#include <vector>

#include "base/mem.h"
#include "gfx/collision.h"
#include "gfx/sprite.h"
#include "platform_double.h"

namespace {

const int kPlatformReady = (qvtest::resetPlatform(), 1);

CollisionResponseType slide(LCDSprite*, LCDSprite*) { return kCollisionTypeSlide; }

struct Mover {
    LCDSprite sprite;
    float dx, dy;
};

void BM_MoveThousandSprites(benchmark::State& state)
{
    CollisionWorld* world = newCollisionWorld();
    std::deque<Mover> movers;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> px(0.0f, 1600.0f - 16.0f), py(0.0f, 960.0f - 16.0f);
    std::uniform_int_distribution<int> dir(0, 7);
    const float steps[8][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
    for (int i = 0; i < 1000; ++i) {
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
    int64_t collisions = 0;
    for (auto _ : state) {
        for (Mover& m : movers) {
            float gx = m.sprite.x + m.dx, gy = m.sprite.y + m.dy;
            if (gx < 0 || gx > 1600 - 16) m.dx = -m.dx;
            if (gy < 0 || gy > 960 - 16) m.dy = -m.dy;
            float ax, ay;
            QVPtrArray* cols;
            collisionWorld_move(world, &m.sprite, m.sprite.x + m.dx, m.sprite.y + m.dy, &ax, &ay, &cols);
            collisions += cols->count;
            LCDSprite_setPosition(&m.sprite, ax, ay);
        }
    }
    state.counters["collisions/frame"] =
        benchmark::Counter(static_cast<double>(collisions) / static_cast<double>(state.iterations()));
    finalizeCollsionWorld(world);
    qv_free(world);
}
BENCHMARK(BM_MoveThousandSprites)->Unit(benchmark::kMicrosecond);

} // namespace
