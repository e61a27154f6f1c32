// The busy collision world of the collision benchmarks: `count` sprites of
// 16x16 spread at random over a w x h world, each heading one of eight ways
// at 2 px a frame and moved with the slide response through
// collisionWorld_move, turning back at the world's edges.
#ifndef QV_BENCH_COLLISION_SCENE_H
#define QV_BENCH_COLLISION_SCENE_H

#include <stdint.h>
#include <string.h>

#include <deque>
#include <random>
#include <vector>

#include "base/mem.h"
#include "gfx/collision.h"
#include "gfx/sprite.h"

namespace qvbench {

// Where each mover starts and heads: x, y, dx, dy per mover.
inline std::vector<float> collisionLayout(int count, float w, float h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> px(0.0f, w - 16.0f), py(0.0f, h - 16.0f);
    std::uniform_int_distribution<int> dir(0, 7);
    const float steps[8][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        const float x = px(rng), y = py(rng);
        const int d = dir(rng);
        out.insert(out.end(), {x, y, steps[d][0], steps[d][1]});
    }
    return out;
}

inline CollisionResponseType slide(LCDSprite*, LCDSprite*) { return kCollisionTypeSlide; }

// FNV-1a over the bytes of what the moves hand back.
struct Digest {
    uint64_t value = 14695981039346656037ull;
    template <class T>
    void add(T v)
    {
        unsigned char bytes[sizeof v];
        memcpy(bytes, &v, sizeof v);
        for (unsigned char b : bytes) value = (value ^ b) * 1099511628211ull;
    }
};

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
        const std::vector<float> layout = collisionLayout(count, w, h, seed);
        for (int i = 0; i < count; ++i) {
            movers.emplace_back();
            Mover& m = movers.back();
            LCDSprite_init(&m.sprite);
            LCDSprite_setCenter(&m.sprite, 0, 0);
            LCDSprite_setSize(&m.sprite, 16, 16);
            LCDSprite_setPosition(&m.sprite, layout[4 * i], layout[4 * i + 1]);
            LCDSprite_setCollideRect(&m.sprite, QVRect{0, 0, 16, 16});
            LCDSprite_setCollisionFilterFunction(&m.sprite, slide);
            m.sprite.userdata = reinterpret_cast<void*>(static_cast<intptr_t>(i)); // its index, for digests
            m.dx = layout[4 * i + 2];
            m.dy = layout[4 * i + 3];
            collisionWorld_addSprite(world, &m.sprite);
        }
    }
    ~Scene()
    {
        finalizeCollsionWorld(world);
        qv_free(world);
    }
    // One frame; with a digest, every move's end point and collision
    // records (which sprite, when, where, which way) go into it.
    void frame(Digest* digest = nullptr)
    {
        for (Mover& m : movers) {
            float gx = m.sprite.x + m.dx, gy = m.sprite.y + m.dy;
            if (gx < 0 || gx > worldW - 16) m.dx = -m.dx;
            if (gy < 0 || gy > worldH - 16) m.dy = -m.dy;
            float ax, ay;
            QVPtrArray* cols;
            collisionWorld_move(world, &m.sprite, m.sprite.x + m.dx, m.sprite.y + m.dy, &ax, &ay, &cols);
            collisions += cols->count;
            if (digest != nullptr) record(digest, ax, ay, cols);
            LCDSprite_setPosition(&m.sprite, ax, ay);
        }
    }
    static void record(Digest* d, float ax, float ay, const QVPtrArray* cols)
    {
        d->add(ax);
        d->add(ay);
        d->add(cols->count);
        for (uint32_t i = 0; i < cols->count; ++i) {
            const CollisionInfo* c = static_cast<const CollisionInfo*>(cols->data[i]);
            d->add(reinterpret_cast<intptr_t>(c->other->sprite->userdata));
            d->add(c->responseType);
            d->add(c->overlaps);
            d->add(c->ti);
            d->add(c->normalX);
            d->add(c->normalY);
            d->add(c->touchX);
            d->add(c->touchY);
            d->add(c->slideX);
            d->add(c->slideY);
        }
    }
};

}  // namespace qvbench

#endif
