#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "base/mem.h"
#include "gfx/collision.h"
#include "gfx/sprite.h"
#include "platform_double.h"

namespace {

// The response a sprite asks for is kept in its user data.
CollisionResponseType responseOf(LCDSprite* s, LCDSprite*)
{
    return static_cast<CollisionResponseType>(reinterpret_cast<intptr_t>(s->userdata));
}

class CollisionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        world = newCollisionWorld();
        ASSERT_NE(world, nullptr);
    }
    void TearDown() override
    {
        finalizeCollsionWorld(world);
        qv_free(world);
    }

    // A sprite whose position is its top-left and whose collide rect is its
    // whole size, entered in the world.
    LCDSprite* sprite(float x, float y, float w, float h, bool enter = true)
    {
        sprites.emplace_back();
        LCDSprite* s = &sprites.back();
        LCDSprite_init(s);
        LCDSprite_setCenter(s, 0.0f, 0.0f);
        LCDSprite_setSize(s, static_cast<int>(w), static_cast<int>(h));
        s->width = w;
        s->height = h;
        LCDSprite_setPosition(s, x, y);
        LCDSprite_setCollideRect(s, QVRect{0, 0, w, h});
        if (enter) {
            EXPECT_NE(collisionWorld_addSprite(world, s), nullptr);
        }
        return s;
    }

    CollisionInfo* info(QVPtrArray* cols, uint32_t i) { return static_cast<CollisionInfo*>(cols->data[i]); }

    CollisionWorld* world = nullptr;
    std::deque<LCDSprite> sprites; // stable addresses
};

// ---------------------------------------------------------------------------
// Responses: every response against a 10x10 wall at (100, 100), approached
// from each side by a 10x10 sprite 16 px away, at a slow speed (the goal
// lies inside the wall, contact at half the move) and a tunnelling one (the
// goal lies far beyond the wall, contact at an eighth of the move).

struct Approach {
    const char* name;
    float startX, startY;
    float goalX, goalY;
    float ti;
    float normalX, normalY;
    float touchX, touchY;
};

const Approach kApproaches[] = {
    {"left slow", 74, 100, 106, 108, 0.5f, -1, 0, 90, 104},
    {"left tunnelling", 74, 100, 202, 108, 0.125f, -1, 0, 90, 101},
    {"right slow", 126, 100, 94, 108, 0.5f, 1, 0, 110, 104},
    {"right tunnelling", 126, 100, -2, 108, 0.125f, 1, 0, 110, 101},
    {"top slow", 100, 74, 108, 106, 0.5f, 0, -1, 104, 90},
    {"top tunnelling", 100, 74, 108, 202, 0.125f, 0, -1, 101, 90},
    {"bottom slow", 100, 126, 108, 94, 0.5f, 0, 1, 104, 110},
    {"bottom tunnelling", 100, 126, 108, -2, 0.125f, 0, 1, 101, 110},
};

// Where the sprite ends and what the record's slide / bounce fields hold.
struct Outcome {
    float x, y;
    float slideX, slideY;
    float bounceX, bounceY;
};

Outcome expectedOutcome(const Approach& a, CollisionResponseType type)
{
    bool across = a.normalX != 0;
    switch (type) {
    case kCollisionTypeFreeze:
        return {a.touchX, a.touchY, 0, 0, 0, 0};
    case kCollisionTypeOverlap:
        return {a.goalX, a.goalY, 0, 0, 0, 0};
    case kCollisionTypeSlide: {
        float x = across ? a.touchX : a.goalX, y = across ? a.goalY : a.touchY;
        return {x, y, x, y, 0, 0};
    }
    case kCollisionTypeBounce: {
        // The part of the move past the contact is mirrored off the wall.
        float x = across ? 2 * a.touchX - a.goalX : a.goalX;
        float y = across ? a.goalY : 2 * a.touchY - a.goalY;
        return {x, y, 0, 0, x, y};
    }
    }
    return {};
}

TEST_F(CollisionTest, EveryResponseFromEverySideAtEverySpeed)
{
    const CollisionResponseType types[] = {kCollisionTypeSlide, kCollisionTypeFreeze, kCollisionTypeOverlap,
                                           kCollisionTypeBounce};
    for (const Approach& a : kApproaches) {
        for (CollisionResponseType type : types) {
            SCOPED_TRACE(::testing::Message() << a.name << ", response " << type);
            resetCollisionWorld(world);
            sprites.clear();
            LCDSprite* wall = sprite(100, 100, 10, 10);
            LCDSprite* mover = sprite(a.startX, a.startY, 10, 10);
            mover->userdata = reinterpret_cast<void*>(static_cast<intptr_t>(type));
            LCDSprite_setCollisionFilterFunction(mover, responseOf);

            float ax = -1, ay = -1;
            QVPtrArray* cols = nullptr;
            ASSERT_EQ(collisionWorld_move(world, mover, a.goalX, a.goalY, &ax, &ay, &cols), 1);
            Outcome o = expectedOutcome(a, type);
            EXPECT_FLOAT_EQ(ax, o.x);
            EXPECT_FLOAT_EQ(ay, o.y);

            ASSERT_NE(cols, nullptr);
            ASSERT_EQ(cols->count, 1u);
            CollisionInfo* c = info(cols, 0);
            EXPECT_EQ(c->item->sprite, mover);
            EXPECT_EQ(c->other->sprite, wall);
            EXPECT_EQ(c->responseType, type);
            EXPECT_EQ(c->overlaps, 0);
            EXPECT_FLOAT_EQ(c->ti, a.ti);
            EXPECT_FLOAT_EQ(c->moveX, a.goalX - a.startX);
            EXPECT_FLOAT_EQ(c->moveY, a.goalY - a.startY);
            EXPECT_EQ(c->normalX, a.normalX);
            EXPECT_EQ(c->normalY, a.normalY);
            EXPECT_FLOAT_EQ(c->touchX, a.touchX);
            EXPECT_FLOAT_EQ(c->touchY, a.touchY);
            EXPECT_FLOAT_EQ(c->itemRect.x, a.startX);
            EXPECT_FLOAT_EQ(c->itemRect.y, a.startY);
            EXPECT_FLOAT_EQ(c->otherRect.x, 100);
            EXPECT_FLOAT_EQ(c->otherRect.y, 100);
            EXPECT_FLOAT_EQ(c->slideX, o.slideX);
            EXPECT_FLOAT_EQ(c->slideY, o.slideY);
            EXPECT_FLOAT_EQ(c->bounceX, o.bounceX);
            EXPECT_FLOAT_EQ(c->bounceY, o.bounceY);

            // The item now sits where the check ended; the sprite is the
            // caller's to move.
            CollisionItem* item = nullptr;
            ASSERT_TRUE(collisionWorld_hasItem(world, mover, &item));
            EXPECT_FLOAT_EQ(item->x, o.x);
            EXPECT_FLOAT_EQ(item->y, o.y);
            EXPECT_FLOAT_EQ(mover->x, a.startX);
        }
    }
}

TEST_F(CollisionTest, SpriteWithoutResponseFunctionFreezes)
{
    sprite(30, 0, 10, 10);
    LCDSprite* mover = sprite(0, 0, 10, 10);
    float ax, ay;
    QVPtrArray* cols;
    collisionWorld_move(world, mover, 50, 0, &ax, &ay, &cols);
    EXPECT_FLOAT_EQ(ax, 20);
    EXPECT_FLOAT_EQ(ay, 0);
    ASSERT_EQ(cols->count, 1u);
    EXPECT_EQ(info(cols, 0)->responseType, kCollisionTypeFreeze);
    EXPECT_FLOAT_EQ(info(cols, 0)->ti, 0.4f);
}

TEST_F(CollisionTest, SlideAlongTwoWallsStopsInTheCorner)
{
    // A wall to the right and a floor below: moving right-down first meets
    // the floor, slides right along it and stops against the wall.
    LCDSprite* wall = sprite(30, 0, 10, 40);
    LCDSprite* floor = sprite(0, 40, 30, 10);
    LCDSprite* mover = sprite(0, 0, 10, 10);
    mover->userdata = reinterpret_cast<void*>(static_cast<intptr_t>(kCollisionTypeSlide));
    LCDSprite_setCollisionFilterFunction(mover, responseOf);
    float ax, ay;
    QVPtrArray* cols;
    collisionWorld_move(world, mover, 40, 80, &ax, &ay, &cols);
    EXPECT_FLOAT_EQ(ax, 20);
    EXPECT_FLOAT_EQ(ay, 30);
    ASSERT_EQ(cols->count, 2u);
    EXPECT_EQ(info(cols, 0)->other->sprite, floor);
    EXPECT_FLOAT_EQ(info(cols, 0)->ti, 0.375f);
    EXPECT_EQ(info(cols, 0)->normalY, -1);
    EXPECT_FLOAT_EQ(info(cols, 0)->touchX, 15);
    EXPECT_FLOAT_EQ(info(cols, 0)->slideX, 40);
    EXPECT_FLOAT_EQ(info(cols, 0)->slideY, 30);
    EXPECT_EQ(info(cols, 1)->other->sprite, wall);
    EXPECT_FLOAT_EQ(info(cols, 1)->ti, 0.2f);
    EXPECT_EQ(info(cols, 1)->normalX, -1);
    EXPECT_FLOAT_EQ(info(cols, 1)->slideX, 20);
    EXPECT_FLOAT_EQ(info(cols, 1)->slideY, 30);
}

TEST_F(CollisionTest, BounceWedgedBetweenTwoWallsEnds)
{
    // Touching both walls, every bounce meets the other wall at once: the
    // check gives up after a bounded number of passes where it touched.
    sprite(0, 0, 10, 10);
    sprite(20, 0, 10, 10);
    LCDSprite* mover = sprite(10, 0, 10, 10);
    mover->userdata = reinterpret_cast<void*>(static_cast<intptr_t>(kCollisionTypeBounce));
    LCDSprite_setCollisionFilterFunction(mover, responseOf);
    float ax, ay;
    QVPtrArray* cols;
    collisionWorld_move(world, mover, 40, 0, &ax, &ay, &cols);
    EXPECT_FLOAT_EQ(ax, 10);
    EXPECT_FLOAT_EQ(ay, 0);
    EXPECT_GT(cols->count, 2u);
    EXPECT_LE(cols->count, 128u);
    // A second check works normally: the results of the first went back.
    float bx, by;
    collisionWorld_check(world, mover, 10, 20, &bx, &by, &cols);
    EXPECT_FLOAT_EQ(bx, 10);
    EXPECT_FLOAT_EQ(by, 20);
}

TEST_F(CollisionTest, OverlappingAtRestIsPushedOutByTheSmallerOverlap)
{
    LCDSprite* a = sprite(0, 0, 10, 10);
    sprite(7, 6, 10, 10);
    float ax, ay;
    QVPtrArray* cols;
    collisionWorld_check(world, a, 0, 0, &ax, &ay, &cols);
    ASSERT_EQ(cols->count, 1u);
    CollisionInfo* c = info(cols, 0);
    EXPECT_FLOAT_EQ(c->ti, -12);
    EXPECT_EQ(c->overlaps, 1);
    EXPECT_EQ(c->normalX, -1);
    EXPECT_EQ(c->normalY, 0);
    EXPECT_FLOAT_EQ(c->touchX, -3);
    EXPECT_FLOAT_EQ(c->touchY, 0);
    EXPECT_FLOAT_EQ(ax, -3);
    EXPECT_FLOAT_EQ(ay, 0);
}

TEST_F(CollisionTest, EqualTiKeepsDiscoveryOrderUnlessAtLeastOneCloser)
{
    struct Case {
        float secondY;
        bool secondFirst;
    } cases[] = {{8.0f, false}, {7.96f, false}, {7.5f, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.secondY);
        resetCollisionWorld(world);
        sprites.clear();
        LCDSprite* first = sprite(30, -8, 10, 10);  // found first: its cell row comes first
        LCDSprite* second = sprite(30, k.secondY, 10, 10);
        LCDSprite* mover = sprite(0, 0, 10, 10);
        CollisionItem* item;
        ASSERT_TRUE(collisionWorld_hasItem(world, mover, &item));
        QVPtrArray* cols = collisionWorld_project(world, item, 0, 0, 0, 10, 10, 50, 0);
        ASSERT_EQ(cols->count, 2u);
        EXPECT_FLOAT_EQ(info(cols, 0)->ti, 0.4f);
        EXPECT_FLOAT_EQ(info(cols, 1)->ti, 0.4f);
        EXPECT_EQ(info(cols, 0)->other->sprite, k.secondFirst ? second : first);
    }
}

TEST_F(CollisionTest, MasksDecideWhoCollides)
{
    struct Case {
        uint32_t collidesWith, group;
        bool hits;
    } cases[] = {{0, 0, true}, {0x2, 0x1, false}, {0x2, 0x3, true}, {0, 0x1, false}, {0x1, 0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.collidesWith << " / " << k.group);
        resetCollisionWorld(world);
        sprites.clear();
        LCDSprite* wall = sprite(30, 0, 10, 10);
        LCDSprite* mover = sprite(0, 0, 10, 10);
        LCDSprite_setCollisionMask(mover, k.collidesWith);
        LCDSprite_setGroupMembershipMask(wall, k.group);
        float ax, ay;
        QVPtrArray* cols;
        collisionWorld_check(world, mover, 50, 0, &ax, &ay, &cols);
        EXPECT_EQ(cols->count, k.hits ? 1u : 0u);
        EXPECT_FLOAT_EQ(ax, k.hits ? 20.0f : 50.0f);
    }
}

TEST_F(CollisionTest, SpriteWithoutItemMovesToTheGoal)
{
    LCDSprite* loose = sprite(0, 0, 10, 10, false);
    float ax, ay;
    QVPtrArray* cols;
    EXPECT_EQ(collisionWorld_move(world, loose, 5, 6, &ax, &ay, &cols), 0);
    EXPECT_FLOAT_EQ(ax, 5);
    EXPECT_FLOAT_EQ(ay, 6);
    ASSERT_NE(cols, nullptr);
    EXPECT_EQ(cols->count, 0u);
    EXPECT_EQ(collisionWorld_move(nullptr, loose, 5, 6, &ax, &ay, &cols), 0);
    ASSERT_NE(cols, nullptr);
    EXPECT_EQ(cols->count, 0u);
}

// A response function that moves another sprite through the same world
// while the first move runs: the inner move is refused and the outer one
// keeps its results.
CollisionWorld* reentrantWorld;
LCDSprite* reentrantOther;
CollisionResponseType moveAnotherSprite(LCDSprite*, LCDSprite*)
{
    float x, y;
    QVPtrArray* cols;
    collisionWorld_move(reentrantWorld, reentrantOther, 500, 500, &x, &y, &cols);
    EXPECT_EQ(cw_allOverlappingSprites(reentrantWorld)->count, 0u);
    CollisionItem* other;
    collisionWorld_hasItem(reentrantWorld, reentrantOther, &other);
    EXPECT_EQ(collisionWorld_project(reentrantWorld, other, 0, 200, 200, 10, 10, 0, 0)->count, 0u);
    return kCollisionTypeFreeze;
}

TEST_F(CollisionTest, ResponseFunctionMovingAnotherSpriteDoesNotDisturbTheMove)
{
    sprite(30, 0, 10, 10);
    LCDSprite* mover = sprite(0, 0, 10, 10);
    reentrantWorld = world;
    reentrantOther = sprite(200, 200, 10, 10);
    LCDSprite_setCollisionFilterFunction(mover, moveAnotherSprite);
    float ax, ay;
    QVPtrArray* cols;
    collisionWorld_move(world, mover, 50, 0, &ax, &ay, &cols);
    EXPECT_FLOAT_EQ(ax, 20);
    ASSERT_EQ(cols->count, 1u);
    EXPECT_FLOAT_EQ(info(cols, 0)->ti, 0.4f);
    CollisionItem* other;
    ASSERT_TRUE(collisionWorld_hasItem(world, reentrantOther, &other));
    EXPECT_FLOAT_EQ(other->x, 200) << "the inner move was refused";
}

// ---------------------------------------------------------------------------
// Cells and membership.

TEST_F(CollisionTest, ItemsJoinAndLeaveCellsAsTheyMove)
{
    LCDSprite* s = sprite(30, 0, 10, 10);
    CollisionItem* item;
    ASSERT_TRUE(collisionWorld_hasItem(world, s, &item));
    auto inCell = [&](int cx, int cy) {
        CollisionCell* c = cw_cellAt(world, cx, cy, 0);
        return c != nullptr && qv_ptrArray_exists(&c->items, item);
    };
    EXPECT_TRUE(inCell(1, 1));
    EXPECT_TRUE(inCell(2, 1));
    EXPECT_FALSE(inCell(1, 2));

    LCDSprite_setPosition(s, 40, 0);
    EXPECT_EQ(collisionWorld_updateSprite(world, s), 1);
    EXPECT_EQ(cw_cellAt(world, 1, 1, 0), nullptr); // emptied and gone
    EXPECT_TRUE(inCell(2, 1));

    // Negative coordinates fall in cell 0 and below.
    LCDSprite_setPosition(s, -1, -40);
    collisionWorld_updateSprite(world, s);
    EXPECT_TRUE(inCell(0, -1));
    EXPECT_TRUE(inCell(1, 0));

    collisionWorld_removeSprite(world, s);
    EXPECT_FALSE(collisionWorld_hasItem(world, s, nullptr));
    EXPECT_EQ(world->cellCount, 0u);
    collisionWorld_removeSprite(world, s); // again: nothing happens
}

// Sprites wander, grow and leave at random across a crowded area (cells
// are made, found again after the table grows, and freed from the middle of
// probe runs): every cell a sprite's rect covers lists it, and the world
// holds exactly the cells some sprite covers.
TEST_F(CollisionTest, CellsFollowRandomMovesAddsAndRemovals)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-400.0f, 400.0f), size(1.0f, 90.0f);
    std::vector<LCDSprite*> live;
    auto cellsOf = [](LCDSprite* s, auto&& visit) {
        QVRect r = LCDSprite_getScreenCollideRect(s);
        int x0 = static_cast<int>(floorf(r.x / 32.0f)) + 1, y0 = static_cast<int>(floorf(r.y / 32.0f)) + 1;
        int x1 = static_cast<int>(ceilf((r.x + r.width) / 32.0f));
        int y1 = static_cast<int>(ceilf((r.y + r.height) / 32.0f));
        for (int cy = y0; cy <= y1; ++cy)
            for (int cx = x0; cx <= x1; ++cx) visit(cx, cy);
    };
    for (int step = 0; step < 3000; ++step) {
        int op = static_cast<int>(rng() % 4);
        if (op == 0 || live.size() < 20) {
            live.push_back(sprite(pos(rng), pos(rng), size(rng), size(rng)));
        } else if (op == 1) {
            size_t i = rng() % live.size();
            collisionWorld_removeSprite(world, live[i]);
            live.erase(live.begin() + static_cast<long>(i));
        } else {
            LCDSprite* s = live[rng() % live.size()];
            float w = size(rng), h = size(rng);
            LCDSprite_setSize(s, static_cast<int>(w), static_cast<int>(h));
            s->width = w;
            s->height = h;
            LCDSprite_setCollideRect(s, QVRect{0, 0, w, h});
            LCDSprite_setPosition(s, pos(rng), pos(rng));
            collisionWorld_updateSprite(world, s);
        }
        if (step % 100 != 99) continue;
        std::set<std::pair<int, int>> covered;
        for (LCDSprite* s : live) {
            CollisionItem* item = nullptr;
            ASSERT_TRUE(collisionWorld_hasItem(world, s, &item));
            cellsOf(s, [&](int cx, int cy) {
                covered.insert({cx, cy});
                CollisionCell* cell = cw_cellAt(world, cx, cy, 0);
                ASSERT_NE(cell, nullptr) << "step " << step << " cell " << cx << "," << cy;
                EXPECT_TRUE(qv_ptrArray_exists(&cell->items, item));
            });
        }
        EXPECT_EQ(world->cellCount, covered.size()) << "step " << step;
    }
    for (LCDSprite* s : live) collisionWorld_removeSprite(world, s);
    EXPECT_EQ(world->cellCount, 0u);
}

TEST_F(CollisionTest, AddingTwiceAndNullArguments)
{
    LCDSprite* s = sprite(0, 0, 10, 10);
    EXPECT_EQ(collisionWorld_addSprite(world, s), nullptr);
    EXPECT_EQ(tommy_hashlin_count(&world->items), 1u);

    qvtest::clearNullChecks();
    collisionWorld_removeSprite(world, nullptr);
    collisionWorld_removeSprite(nullptr, s);
    EXPECT_EQ(collisionWorld_updateSprite(nullptr, s), 0);
    EXPECT_EQ(collisionWorld_update(world, nullptr, 0, 0, 1, 1), 0);
    ASSERT_EQ(qvtest::nullChecks().size(), 4u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "collisionWorld_removeSprite");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "sprite");
    EXPECT_EQ(qvtest::nullChecks()[1].argument, "world");
    EXPECT_EQ(qvtest::nullChecks()[2].function, "collisionWorld_updateSprite");
    EXPECT_EQ(qvtest::nullChecks()[3].argument, "item");
    EXPECT_EQ(collisionWorld_queryPoint(nullptr, 0, 0), nullptr);
    EXPECT_EQ(collisionWorld_queryRect(nullptr, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(collisionWorld_querySegment(nullptr, 0, 0, 1, 1), nullptr);

    // A sprite without a collide rect is not updated.
    LCDSprite_clearCollideRect(s);
    EXPECT_EQ(collisionWorld_updateSprite(world, s), 0);
}

// A world finds a sprite's item through a shortcut in the sprite. Each of
// these leaves the shortcut naming another world, another sprite or an item
// that is gone, and the world still answers with the sprite's own item or
// with none (after the reset, following the old shortcut would read a freed
// pool block).
TEST_F(CollisionTest, EachWorldFindsOnlyTheSpritesOwnItem)
{
    LCDSprite* s = sprite(0, 0, 10, 10);
    CollisionItem* first = nullptr;
    ASSERT_TRUE(collisionWorld_hasItem(world, s, &first));
    CollisionWorld* other = newCollisionWorld();
    ASSERT_NE(other, nullptr);
    CollisionItem* second = collisionWorld_addSprite(other, s);
    ASSERT_NE(second, nullptr);

    CollisionItem* found = nullptr;
    EXPECT_TRUE(collisionWorld_hasItem(world, s, &found));
    EXPECT_EQ(found, first);
    EXPECT_TRUE(collisionWorld_hasItem(other, s, &found));
    EXPECT_EQ(found, second);
    float ax, ay;
    QVPtrArray* cols;
    EXPECT_EQ(collisionWorld_move(world, s, 5, 0, &ax, &ay, &cols), 1);
    EXPECT_EQ(first->x, 5.0f);
    EXPECT_EQ(second->x, 0.0f);

    // Copies are in no world, copied as sprites or byte by byte.
    LCDSprite copy;
    LCDSprite_copy(&copy, s);
    LCDSprite bytes;
    memcpy(&bytes, s, sizeof bytes);
    for (CollisionWorld* w : {world, other}) {
        EXPECT_FALSE(collisionWorld_hasItem(w, &copy, nullptr));
        EXPECT_FALSE(collisionWorld_hasItem(w, &bytes, nullptr));
    }

    // Leaving one world keeps the other's item.
    collisionWorld_removeSprite(world, s);
    EXPECT_FALSE(collisionWorld_hasItem(world, s, nullptr));
    EXPECT_TRUE(collisionWorld_hasItem(other, s, &found));
    EXPECT_EQ(found, second);

    // Enough sprites that the last one's item lies past the pool's first
    // block, which is all a reset keeps.
    LCDSprite* late = nullptr;
    for (int i = 0; i < 60; ++i) {
        late = sprite(20.0f * static_cast<float>(i), 50, 10, 10, false);
        ASSERT_NE(collisionWorld_addSprite(other, late), nullptr);
    }
    resetCollisionWorld(other);
    EXPECT_FALSE(collisionWorld_hasItem(other, s, nullptr));
    EXPECT_FALSE(collisionWorld_hasItem(other, late, nullptr));
    EXPECT_EQ(collisionWorld_move(other, late, 0, 0, &ax, &ay, &cols), 0);
    EXPECT_NE(collisionWorld_addSprite(other, late), nullptr);
    EXPECT_TRUE(collisionWorld_hasItem(other, late, nullptr));
    finalizeCollsionWorld(other);
    qv_free(other);
}

TEST_F(CollisionTest, HugeAndNonNumberRectsStayFinite)
{
    LCDSprite* s = sprite(-3.0e38f, 1.0e9f, 10, 10);
    LCDSprite* n = sprite(0, 0, 10, 10);
    LCDSprite_setPosition(n, __builtin_nanf(""), 0);
    EXPECT_EQ(collisionWorld_updateSprite(world, n), 1);
    float ax, ay;
    QVPtrArray* cols;
    collisionWorld_move(world, s, -3.0e38f, 1.0e9f + 5, &ax, &ay, &cols);
    EXPECT_FLOAT_EQ(ay, 1.0e9f + 5);
    collisionWorld_removeSprite(world, s);
    collisionWorld_removeSprite(world, n);
    EXPECT_EQ(world->cellCount, 0u);
}

// ---------------------------------------------------------------------------
// Queries, checked against brute force over the sprites.

using SpriteSet = std::set<LCDSprite*>;
using PairSet = std::set<std::pair<LCDSprite*, LCDSprite*>>;

SpriteSet spritesOf(QVPtrArray* items)
{
    SpriteSet out;
    for (uint32_t i = 0; i < items->count; ++i) out.insert(static_cast<CollisionItem*>(items->data[i])->sprite);
    return out;
}

bool overlaps(const QVRect& a, const QVRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST_F(CollisionTest, OverlapQueriesMatchBruteForce)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-40.0f, 200.0f);
    std::uniform_int_distribution<int> size(1, 60);
    std::uniform_int_distribution<int> mask(0, 3);
    std::vector<LCDSprite*> all;
    for (int i = 0; i < 60; ++i) {
        LCDSprite* s = sprite(pos(rng), pos(rng), static_cast<float>(size(rng)), static_cast<float>(size(rng)));
        LCDSprite_setGroupMembershipMask(s, static_cast<uint32_t>(mask(rng)));
        LCDSprite_setCollisionMask(s, static_cast<uint32_t>(mask(rng)));
        all.push_back(s);
    }
    auto rectOf = [](LCDSprite* s) { return LCDSprite_getScreenCollideRect(s); };
    auto aMeetsB = [](LCDSprite* a, LCDSprite* b) {
        return (a->collidesWithMask & b->groupMask) != 0 || (a->collidesWithMask == 0 && b->groupMask == 0);
    };

    for (int q = 0; q < 40; ++q) {
        QVRect r{pos(rng), pos(rng), static_cast<float>(size(rng)), static_cast<float>(size(rng))};
        SpriteSet expected;
        for (LCDSprite* s : all)
            if (overlaps(rectOf(s), r)) expected.insert(s);
        QVPtrArray* got = collisionWorld_queryRect(world, r.x, r.y, r.width, r.height);
        EXPECT_EQ(got->count, expected.size()) << "each once";
        EXPECT_EQ(spritesOf(got), expected);

        float px = pos(rng), py = pos(rng);
        SpriteSet atPoint;
        for (LCDSprite* s : all) {
            QVRect b = rectOf(s);
            if (px - b.x > 1e-5f && py - b.y > 1e-5f && b.x + b.width - px > 1e-5f && b.y + b.height - py > 1e-5f)
                atPoint.insert(s);
        }
        EXPECT_EQ(spritesOf(collisionWorld_queryPoint(world, px, py)), atPoint);
    }

    for (LCDSprite* a : all) {
        SpriteSet expected;
        for (LCDSprite* b : all)
            if (b != a && aMeetsB(a, b) && overlaps(rectOf(a), rectOf(b))) expected.insert(b);
        QVPtrArray* got = cw_spritesOverlappingSprite(world, a);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->count, expected.size());
        EXPECT_EQ(SpriteSet(reinterpret_cast<LCDSprite**>(got->data),
                            reinterpret_cast<LCDSprite**>(got->data) + got->count),
                  expected);
    }

    PairSet expectedPairs;
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = i + 1; j < all.size(); ++j) {
            LCDSprite *a = all[i], *b = all[j];
            // Either way round, or all four masks 0.
            bool masks = (a->collidesWithMask & b->groupMask) != 0 || (b->collidesWithMask & a->groupMask) != 0 ||
                         (a->collidesWithMask == 0 && b->collidesWithMask == 0 && a->groupMask == 0 &&
                          b->groupMask == 0);
            if (masks && overlaps(rectOf(a), rectOf(b))) expectedPairs.insert(std::minmax(a, b));
        }
    }
    QVPtrArray* pairs = cw_allOverlappingSprites(world);
    ASSERT_EQ(pairs->count % 2, 0u);
    PairSet gotPairs;
    for (uint32_t i = 0; i < pairs->count; i += 2)
        gotPairs.insert(std::minmax(static_cast<LCDSprite*>(pairs->data[i]), static_cast<LCDSprite*>(pairs->data[i + 1])));
    EXPECT_EQ(pairs->count / 2, gotPairs.size()) << "each pair once";
    EXPECT_EQ(gotPairs, expectedPairs);
}

// Rects and questions reaching far past every sprite: each call costs what
// the sprites it meets cost (a hang here fails the test by its time-out),
// and finds the sprites it should.
TEST_F(CollisionTest, HostileRectsAndQueriesCostWhatTheSpritesCost)
{
    LCDSprite* a = sprite(10, 10, 10, 10);
    LCDSprite* far = sprite(1.0e6f, -1.0e6f, 10, 10); // the cells now span the whole key range
    LCDSprite* huge = sprite(-1.0e9f, -1.0e9f, 2.0e9f, 2.0e9f);
    const uint32_t cells = world->cellCount;
    EXPECT_LE(cells, 8u) << "the huge rect made cells";
    CollisionItem* item = nullptr;
    ASSERT_TRUE(collisionWorld_hasItem(world, huge, &item));

    EXPECT_EQ(spritesOf(collisionWorld_queryPoint(world, 500, 500)), (SpriteSet{huge}));
    EXPECT_EQ(spritesOf(collisionWorld_queryPoint(world, 15, 15)), (SpriteSet{a, huge}));
    EXPECT_EQ(spritesOf(collisionWorld_queryRect(world, -1e30f, -1e30f, 2e30f, 2e30f)), (SpriteSet{a, far, huge}));
    EXPECT_EQ(spritesOf(collisionWorld_queryRect(world, 3e5f, 3e5f, 1, 1)), (SpriteSet{huge}));
    // Infinite edges: the far edge is -inf + inf, not a number, so nothing overlaps.
    const float inf = __builtin_inff();
    EXPECT_EQ(collisionWorld_queryRect(world, -inf, -inf, inf, inf)->count, 0u);
    EXPECT_EQ(spritesOf(collisionItemsInCellsInRect(world, -40000, -40000, 80000, 80000)), (SpriteSet{a, far, huge}));
    // Cells INT32_MIN .. -2 (no overflow): only the huge rect reaches there.
    EXPECT_EQ(spritesOf(collisionItemsInCellsInRect(world, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)),
              (SpriteSet{huge}));
    EXPECT_EQ(spritesOf(collisionItemsInCellsInRect(world, 0, 0, INT32_MAX, INT32_MAX)), (SpriteSet{a, huge}));
    QVPtrArray* overlapping = cw_spritesOverlappingSprite(world, a);
    ASSERT_EQ(overlapping->count, 1u);
    EXPECT_EQ(overlapping->data[0], huge);
    EXPECT_EQ(cw_allOverlappingSprites(world)->count, 4u); // (a, huge), (far, huge)

    QVPtrArray* along = collisionWorld_querySegment(world, -1e38f, 15, 1e38f, 15);
    std::set<LCDSprite*> crossed;
    for (uint32_t i = 0; i < along->count; ++i) crossed.insert(static_cast<CollisionSegmentInfo*>(along->data[i])->item->sprite);
    // Steps this long are past the cell walk's precision: it meets the huge
    // rect but may pass a small one by.
    EXPECT_EQ(crossed.count(huge), 1u);
    EXPECT_EQ(crossed.count(far), 0u);

    float ax, ay;
    QVPtrArray* cols;
    for (float gx : {inf, -inf, 3e38f, __builtin_nanf("")}) {
        ASSERT_NE(collisionWorld_check(world, a, gx, -gx, &ax, &ay, &cols), nullptr);
        EXPECT_GE(cols->count, 1u) << "a lies inside the huge rect";
    }
    EXPECT_EQ(collisionWorld_move(world, huge, 1e30f, -1e30f, &ax, &ay, &cols), 1);

    // Growing and shrinking a rect across the large size keeps every query right.
    EXPECT_EQ(collisionWorld_update(world, item, 0, 0, 10, 10), 1);
    EXPECT_EQ(spritesOf(collisionWorld_queryPoint(world, 5, 5)), (SpriteSet{huge}));
    EXPECT_EQ(spritesOf(collisionWorld_queryPoint(world, 500, 500)), SpriteSet{});
    EXPECT_EQ(collisionWorld_update(world, item, -inf, 0, inf, 1e9f), 1);
    EXPECT_EQ(collisionWorld_update(world, item, -1e9f, -1e9f, 2e9f, 2e9f), 1);
    EXPECT_EQ(world->cellCount, cells);
    EXPECT_EQ(spritesOf(collisionWorld_queryRect(world, 100, 100, 5, 5)), (SpriteSet{huge}));
    collisionWorld_removeSprite(world, huge);
    EXPECT_EQ(world->large.count, 0u);
    EXPECT_EQ(spritesOf(collisionWorld_queryRect(world, -1e30f, -1e30f, 2e30f, 2e30f)), (SpriteSet{a, far}));
}

// A large rect is found where a row-order walk of the question first meets
// it, before the items of that cell.
TEST_F(CollisionTest, LargeRectsComeWhereTheWalkFirstMeetsThem)
{
    LCDSprite* first = sprite(5, 5, 4, 4);     // cell (1, 1)
    LCDSprite* second = sprite(40, 40, 4, 4);  // cell (2, 2)
    LCDSprite* wide = sprite(32, 32, 1.0e6f, 1.0e6f); // from cell (2, 2) on
    QVPtrArray* got = collisionWorld_queryRect(world, 0, 0, 100, 100);
    ASSERT_EQ(got->count, 3u);
    EXPECT_EQ(static_cast<CollisionItem*>(got->data[0])->sprite, first);
    EXPECT_EQ(static_cast<CollisionItem*>(got->data[1])->sprite, wide);
    EXPECT_EQ(static_cast<CollisionItem*>(got->data[2])->sprite, second);
}

// Worlds of small, far-flung, huge and non-number rects answer every query
// as brute force over the sprites does, whichever way the world finds them.
TEST_F(CollisionTest, QueriesWithLargeAndFarRectsMatchBruteForce)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> near(-100.0f, 300.0f), unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> size(1, 60);
    auto coordinate = [&]() {
        float u = unit(rng);
        if (u < 0.05f) return (unit(rng) - 0.5f) * 4.0e6f;
        if (u < 0.08f) return -1.0e9f;
        return near(rng);
    };
    auto extent = [&]() {
        float u = unit(rng);
        if (u < 0.06f) return 2.0e9f;
        if (u < 0.10f) return 5000.0f + unit(rng) * 5000.0f; // just past the cells a list may hold
        return static_cast<float>(size(rng));
    };
    std::vector<LCDSprite*> all;
    for (int i = 0; i < 120; ++i) all.push_back(sprite(coordinate(), coordinate(), extent(), extent()));
    auto rectOf = [](LCDSprite* s) { return LCDSprite_getScreenCollideRect(s); };
    for (int round = 0; round < 3; ++round) {
        for (int q = 0; q < 60; ++q) {
            QVRect r{coordinate(), coordinate(), extent(), extent()};
            SpriteSet expected;
            for (LCDSprite* s : all)
                if (overlaps(rectOf(s), r)) expected.insert(s);
            QVPtrArray* got = collisionWorld_queryRect(world, r.x, r.y, r.width, r.height);
            EXPECT_EQ(got->count, expected.size()) << "each once";
            EXPECT_EQ(spritesOf(got), expected) << r.x << "," << r.y << " " << r.width << "x" << r.height;

            float px = coordinate(), py = coordinate();
            SpriteSet atPoint;
            for (LCDSprite* s : all) {
                QVRect b = rectOf(s);
                if (px - b.x > 1e-5f && py - b.y > 1e-5f && b.x + b.width - px > 1e-5f && b.y + b.height - py > 1e-5f)
                    atPoint.insert(s);
            }
            EXPECT_EQ(spritesOf(collisionWorld_queryPoint(world, px, py)), atPoint) << px << "," << py;
        }
        for (LCDSprite* a : all) {
            SpriteSet expected;
            for (LCDSprite* b : all)
                if (b != a && overlaps(rectOf(a), rectOf(b))) expected.insert(b);
            QVPtrArray* got = cw_spritesOverlappingSprite(world, a);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(SpriteSet(reinterpret_cast<LCDSprite**>(got->data),
                                reinterpret_cast<LCDSprite**>(got->data) + got->count),
                      expected);
        }
        PairSet expectedPairs;
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j)
                if (overlaps(rectOf(all[i]), rectOf(all[j]))) expectedPairs.insert(std::minmax(all[i], all[j]));
        QVPtrArray* pairs = cw_allOverlappingSprites(world);
        PairSet gotPairs;
        for (uint32_t i = 0; i + 1 < pairs->count; i += 2)
            gotPairs.insert(std::minmax(static_cast<LCDSprite*>(pairs->data[i]), static_cast<LCDSprite*>(pairs->data[i + 1])));
        EXPECT_EQ(pairs->count / 2, gotPairs.size()) << "each pair once";
        EXPECT_EQ(gotPairs, expectedPairs);

        // Some sprites move, grow or shrink across the large size, or leave.
        for (int k = 0; k < 40; ++k) {
            size_t i = rng() % all.size();
            LCDSprite* s = all[i];
            if (k % 10 == 9) {
                collisionWorld_removeSprite(world, s);
                all.erase(all.begin() + static_cast<long>(i));
                continue;
            }
            float w = extent(), h = extent();
            LCDSprite_setCollideRect(s, QVRect{0, 0, w, h});
            LCDSprite_setPosition(s, coordinate(), coordinate());
            collisionWorld_updateSprite(world, s);
        }
    }
}

TEST_F(CollisionTest, PointOnAnEdgeIsNotInside)
{
    LCDSprite* s = sprite(10, 10, 10, 10);
    EXPECT_EQ(collisionWorld_queryPoint(world, 10, 15)->count, 0u);
    EXPECT_EQ(collisionWorld_queryPoint(world, 20, 15)->count, 0u);
    ASSERT_EQ(collisionWorld_queryPoint(world, 10.5f, 15)->count, 1u);
    EXPECT_EQ(static_cast<CollisionItem*>(collisionWorld_queryPoint(world, 10.5f, 15)->data[0])->sprite, s);
    // Touching rects do not overlap.
    EXPECT_EQ(collisionWorld_queryRect(world, 20, 10, 5, 5)->count, 0u);
}

TEST_F(CollisionTest, SegmentResultsInOrderAlongTheSegment)
{
    LCDSprite* far = sprite(50, 0, 10, 10);
    LCDSprite* near = sprite(10, 0, 10, 10);
    LCDSprite* middle = sprite(30, 0, 10, 10);
    sprite(30, 40, 10, 10); // off the segment
    QVPtrArray* r = collisionWorld_querySegmentWithCoords(world, 0, 5, 100, 5);
    ASSERT_EQ(r->count, 3u);
    LCDSprite* order[] = {near, middle, far};
    for (int i = 0; i < 3; ++i) {
        CollisionSegmentInfo* s = static_cast<CollisionSegmentInfo*>(r->data[i]);
        EXPECT_EQ(s->item->sprite, order[i]);
        EXPECT_FLOAT_EQ(s->ti1, 0.1f + 0.2f * static_cast<float>(i));
        EXPECT_FLOAT_EQ(s->ti2, 0.2f + 0.2f * static_cast<float>(i));
        EXPECT_FLOAT_EQ(s->entryX, 10.0f + 20.0f * static_cast<float>(i));
        EXPECT_FLOAT_EQ(s->exitX, 20.0f + 20.0f * static_cast<float>(i));
        EXPECT_FLOAT_EQ(s->entryY, 5);
        EXPECT_EQ(s->weight, 0.0f);
    }
    // Plain query: ordered by the entry fraction as weight.
    r = collisionWorld_querySegment(world, 100, 5, 0, 5);
    ASSERT_EQ(r->count, 3u);
    EXPECT_EQ(static_cast<CollisionSegmentInfo*>(r->data[0])->item->sprite, far);
    EXPECT_FLOAT_EQ(static_cast<CollisionSegmentInfo*>(r->data[0])->weight, 0.4f);
}

TEST_F(CollisionTest, SegmentWalkEndsWhenItsStepsTruncateToZero)
{
    // Both coordinate differences truncate to 0 while the end cells differ
    // diagonally: the walk must still end, and find the item it enters.
    LCDSprite* s = sprite(32, 32, 2, 2);
    QVPtrArray* r = collisionWorld_querySegment(world, 31.9f, 31.9f, 32.1f, 32.1f);
    ASSERT_EQ(r->count, 1u);
    EXPECT_EQ(static_cast<CollisionSegmentInfo*>(r->data[0])->item->sprite, s);

    // Nearly vertical: the x difference truncates to 0, only y steps.
    LCDSprite* t = sprite(0, 60, 4, 4);
    r = collisionWorld_querySegment(world, 0.25f, 0, 0.75f, 100);
    ASSERT_EQ(r->count, 1u);
    EXPECT_EQ(static_cast<CollisionSegmentInfo*>(r->data[0])->item->sprite, t);

    // A long diagonal through many cells finds items in the cells it passes.
    LCDSprite* u = sprite(150, 150, 4, 4);
    r = collisionWorld_querySegment(world, 0, 0, 300, 300);
    bool found = false;
    for (uint32_t i = 0; i < r->count; ++i) found |= static_cast<CollisionSegmentInfo*>(r->data[i])->item->sprite == u;
    EXPECT_TRUE(found);
}

TEST_F(CollisionTest, ResetEmptiesTheWorld)
{
    LCDSprite* s = sprite(0, 0, 10, 10);
    sprite(5, 5, 10, 10);
    float ax, ay;
    QVPtrArray* cols;
    collisionWorld_check(world, s, 20, 20, &ax, &ay, &cols);
    resetCollisionWorld(world);
    EXPECT_FALSE(collisionWorld_hasItem(world, s, nullptr));
    EXPECT_EQ(collisionWorld_queryRect(world, -100, -100, 400, 400)->count, 0u);
    EXPECT_NE(collisionWorld_addSprite(world, s), nullptr);
}

} // namespace
