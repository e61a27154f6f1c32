// The C API sprite table as C games use it: sprites shared with Lua, the
// result arrays the game owns, the draw callback, the flag reads and their
// null checks.
#include <cstddef>
#include <set>
#include <vector>

#include "api/c/capi_types.h"
#include "api/lua/sprite.h"
#include "gfx/framebuffer.h"
#include "lua_fixture.h"

namespace {

// The game's records, byte for byte.
static_assert(offsetof(QVSpriteCollisionInfo, sprite) == 0);
// The offsets assume pointers of 8 bytes, so they hold for a 64-bit build.
static_assert(offsetof(QVSpriteCollisionInfo, other) == 8);
static_assert(offsetof(QVSpriteCollisionInfo, responseType) == 16);
static_assert(offsetof(QVSpriteCollisionInfo, overlaps) == 20);
// `overlaps` starts at 20 and the float after it needs an offset divisible by 4, so any bytes
// between it and 24 are padding.
static_assert(offsetof(QVSpriteCollisionInfo, ti) == 24);
static_assert(offsetof(QVSpriteCollisionInfo, move) == 28);
static_assert(offsetof(QVSpriteCollisionInfo, normal) == 36);
static_assert(offsetof(QVSpriteCollisionInfo, touch) == 44);
static_assert(offsetof(QVSpriteCollisionInfo, spriteRect) == 52);
static_assert(offsetof(QVSpriteCollisionInfo, otherRect) == 68);
// The last rect, four floats, ends at 68 + 16 = 84. The size is rounded up to 88 so that in an
// array the pointers of the next record stay aligned to 8.
static_assert(sizeof(QVSpriteCollisionInfo) == 88);
static_assert(offsetof(QVSpriteQueryInfo, ti1) == 8);
static_assert(offsetof(QVSpriteQueryInfo, ti2) == 12);
static_assert(offsetof(QVSpriteQueryInfo, entryPoint) == 16);
static_assert(offsetof(QVSpriteQueryInfo, exitPoint) == 24);
// Nothing is padded here: a pointer, two floats and two points of 8 bytes give 8 + 8 + 16 = 32.
static_assert(sizeof(QVSpriteQueryInfo) == 32);

// Adds to the Lua probe fixture what the sprite tests share: a ready-made colliding sprite, and
// the release of the arrays that the sprite table hands out.
class ProbeSprites : public ProbeLua {
protected:
    // The game frees by reallocating to size 0, which must give null. A null pointer is accepted
    // too, so the empty result of a query can go through here like the others.
    void freeArray(void* p) { EXPECT_EQ(qv_capi->system->realloc(p, 0), nullptr); }

    // A listed sprite with a collide rect covering its bounds.
    LCDSprite* solid(float x, float y, float w, float h)
    {
        LCDSprite* s = sprite->newSprite();
        sprite->setBounds(s, QVRect{x, y, w, h});
        // The collide rect is relative to the sprite's own bounds, so it starts at 0, 0 wherever
        // the sprite stands.
        sprite->setCollideRect(s, QVRect{0, 0, w, h});
        sprite->addSprite(s);
        return s;
    }
};

// --- Sprites shared with Lua ----------------------------------------------------------------

LCDSprite* taken = nullptr;

// Called from Lua; it keeps the C pointer of its argument for the test to use. getSprite raises on
// a wrong argument, and then `taken` keeps its old value.
int takeSprite(lua_State*)
{
    taken = qv_capi->lua->getSprite(1);
    return 0;
}

TEST_F(ProbeSprites, CAndLuaSpritesAreTheSameSprites)
{
    loadMixed();
    LCDSprite* c = sprite->newSprite();
    sprite->addSprite(c);
    EXPECT_EQ(eval("#quorvane.graphics.sprite.getAllSprites()"), "1") << "a C sprite shows in Lua";
    lua->pushSprite(c);
    lua_setglobal(L, "fromC");
    // rawequal compares identity, so Lua must get the very table already listed and not a second
    // wrapper around the same sprite.
    EXPECT_EQ(eval("rawequal(fromC, quorvane.graphics.sprite.getAllSprites()[1])"), "true");

    ASSERT_EQ(lua->addFunction(takeSprite, "probe.take", nullptr), 1);
    taken = nullptr;
    ASSERT_EQ(run("spr = quorvane.graphics.sprite.new() spr:add() probe.take(spr)"), "");
    ASSERT_NE(taken, nullptr);
    sprite->moveTo(taken, 30, 40);
    EXPECT_EQ(eval("spr.x .. ',' .. spr.y"), "30.0,40.0") << "the table follows a move from C";
    lua->pushSprite(taken);
    lua_setglobal(L, "again");
    EXPECT_EQ(eval("rawequal(again, spr)"), "true");
    // A number is no sprite: getSprite raises, and the message names the class it wanted.
    EXPECT_NE(eval("select(2, pcall(probe.take, 5))").find("quorvane.graphics.sprite"), std::string::npos);

    // A null sprite is pushed as nil, so the stack still grows by one.
    lua->pushSprite(nullptr);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

// Freed from C while Lua still refers to it: the record goes once, when the
// collector lets the table go (AddressSanitizer: no double free).
TEST_F(ProbeSprites, FreeOfALuaBackedSpriteEndsWithTheCollection)
{
    loadMixed();
    // Clears garbage left by the load, so that a later collection cannot lower the count for
    // reasons outside this test.
    collect();
    const int before = tx_sprite_liveRecords();
    LCDSprite* s = sprite->newSprite();
    sprite->addSprite(s);
    // The push gives Lua its own reference, and the global keeps it after the stack entry is gone.
    lua->pushSprite(s);
    lua_setglobal(L, "held");
    sprite->freeSprite(s);
    EXPECT_EQ(sprite->getSpriteCount(), 0) << "a freed sprite leaves the display list";
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), before + 1) << "Lua still holds it";
    ASSERT_EQ(run("held = nil"), "");
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), before);
}

// --- Result arrays ------------------------------------------------------------------------------

TEST_F(ProbeSprites, MoveWithCollisionsCopiesTheWorldsRecords)
{
    loadMixed();
    LCDSprite* floor = solid(0, 50, 100, 10);
    // The faller's centre is at (15, 25), and moves are given for the centre. Going to y = 60
    // takes it through the floor, whose top edge is at 50.
    LCDSprite* faller = solid(10, 20, 10, 10);
    float x = 0, y = 0;
    // Starts at -1, so a call that never writes the count cannot pass for one that found nothing.
    int count = -1;
    QVSpriteCollisionInfo* info = sprite->moveWithCollisions(faller, 15, 60, &x, &y, &count);
    ASSERT_EQ(count, 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info[0].sprite, faller);
    EXPECT_EQ(info[0].other, floor);
    EXPECT_EQ(info[0].responseType, uint32_t(kCollisionTypeFreeze)) << "the Lua sprites' default response";
    EXPECT_EQ(info[0].overlaps, 0);
    EXPECT_EQ(info[0].normal.x, 0);
    EXPECT_EQ(info[0].normal.y, -1) << "a normal of (0.0, -1.0)";
    // The touch point is the top left corner of the rect at contact: 50 less the height of 10. The
    // centre lies half a height lower, at 45.
    EXPECT_FLOAT_EQ(info[0].touch.y, 40.0f);
    EXPECT_FLOAT_EQ(info[0].spriteRect.y, 20.0f) << "the collide rect before the move";
    EXPECT_FLOAT_EQ(info[0].otherRect.y, 50.0f);
    EXPECT_FLOAT_EQ(y, 45.0f) << "the centre stops on the floor";
    freeArray(info);

    float cx = 0, cy = 0;
    // The faller now rests on the floor, and trying to go further down still reports one
    // collision.
    info = sprite->checkCollisions(faller, 15, 70, &cx, &cy, &count);
    ASSERT_EQ(count, 1);
    freeArray(info);
    sprite->getPosition(faller, &cx, &cy);
    EXPECT_FLOAT_EQ(cy, 45.0f) << "a check does not move";
    sprite->getPosition(faller, nullptr, nullptr);

    count = -1;
    // Going up from the floor meets nothing, although the two were touching. The result is then
    // null with a count of 0, and the position outputs may be null.
    EXPECT_EQ(sprite->moveWithCollisions(faller, 15, 30, nullptr, nullptr, &count), nullptr) << "a free move";
    EXPECT_EQ(count, 0);
}

TEST_F(ProbeSprites, QueriesGiveArraysTheGameOwns)
{
    loadMixed();
    LCDSprite* a = solid(0, 0, 20, 20);
    LCDSprite* b = solid(10, 10, 20, 20);
    LCDSprite* c = solid(100, 100, 20, 20);
    LCDSprite* d = solid(110, 110, 20, 20);
    int count = -1;

    // The array is flat: entries 0 and 1 are one pair, 2 and 3 the other. Comparing sets of sets
    // leaves the order of the pairs, and the order within a pair, open.
    LCDSprite** pairs = sprite->allOverlappingSprites(&count);
    ASSERT_EQ(count, 4) << "two pairs, two entries each";
    const std::set<std::set<LCDSprite*>> found = {{pairs[0], pairs[1]}, {pairs[2], pairs[3]}};
    EXPECT_EQ(found, (std::set<std::set<LCDSprite*>>{{a, b}, {c, d}}));
    freeArray(pairs);

    struct Case {
        const char* what;
        LCDSprite** result;
        std::set<LCDSprite*> sprites;
    };
    // The queries run while the table below is being built, so each one needs a counter of its own
    // that already exists.
    int counts[5];
    // The 2 by 2 rect at 105 ends at 107, short of d, which starts at 110. The line at y = 5
    // passes above b, which starts at 10. overlappingSprites leaves out the sprite asked about.
    Case cases[] = {
        {"point", sprite->querySpritesAtPoint(15, 15, &counts[0]), {a, b}},
        {"rect", sprite->querySpritesInRect(105, 105, 2, 2, &counts[1]), {c}},
        {"line", sprite->querySpritesAlongLine(-5, 5, 200, 5, &counts[2]), {a}},
        {"overlapping", sprite->overlappingSprites(d, &counts[3]), {c}},
        {"empty", sprite->querySpritesAtPoint(300, 5, &counts[4]), {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& q = cases[i];
        EXPECT_EQ(counts[i], int(q.sprites.size())) << q.what;
        EXPECT_EQ(std::set<LCDSprite*>(q.result, q.result + counts[i]), q.sprites) << q.what;
        if (q.sprites.empty()) {
            EXPECT_EQ(q.result, nullptr) << q.what;
        }
        freeArray(q.result);
    }

    // The line is 40 long and starts at x = -10. It enters a at x = 0, after 10 / 40 = 0.25 of its
    // length, and leaves at x = 20, after 30 / 40 = 0.75.
    QVSpriteQueryInfo* info = sprite->querySpriteInfoAlongLine(-10, 5, 30, 5, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(info[0].sprite, a);
    EXPECT_FLOAT_EQ(info[0].ti1, 0.25f);
    EXPECT_FLOAT_EQ(info[0].ti2, 0.75f);
    EXPECT_FLOAT_EQ(info[0].entryPoint.x, 0.0f);
    EXPECT_FLOAT_EQ(info[0].exitPoint.x, 20.0f);
    EXPECT_FLOAT_EQ(info[0].exitPoint.y, 5.0f);
    freeArray(info);
    // The count pointer may be null; a null result alone says that nothing was hit.
    EXPECT_EQ(sprite->querySpriteInfoAlongLine(300, 300, 310, 310, nullptr), nullptr);
}

// --- Draw callback ----------------------------------------------------------------------------

std::vector<QVRect> drawn;

// Each call adds two rects, first the sprite's bounds and then the part to draw.
void recordDraw(LCDSprite*, QVRect bounds, QVRect rect)
{
    drawn.push_back(bounds);
    drawn.push_back(rect);
}

TEST_F(ProbeSprites, DrawCallbackGetsTheRectMovedByTheDrawingOffset)
{
    loadMixed();
    LCDSprite* s = sprite->newSprite();
    sprite->setBounds(s, QVRect{4, 6, 30, 12});
    sprite->setDrawFunction(s, recordDraw);
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    // The offsets belong to the shared frame buffer, so they are saved here and put back before
    // the first ASSERT, which would leave the function on failure.
    const int32_t ox = frame->drawState.offsetX, oy = frame->drawState.offsetY;
    frame->drawState.offsetX = 10;
    frame->drawState.offsetY = 5;
    drawn.clear();
    // The rect is given as left, right, top, bottom: 20 wide and 10 high at the origin. The offset
    // (10, 5) moves it to {10, 5, 20, 10}, while the bounds reach the callback unmoved.
    LCDSprite_draw(s, frame, LCDRect{0, 20, 0, 10});
    frame->drawState.offsetX = ox;
    frame->drawState.offsetY = oy;
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ((std::vector<float>{drawn[0].x, drawn[0].y, drawn[0].width, drawn[0].height}),
              (std::vector<float>{4, 6, 30, 12}));
    EXPECT_EQ((std::vector<float>{drawn[1].x, drawn[1].y, drawn[1].width, drawn[1].height}),
              (std::vector<float>{10, 5, 20, 10}));

    // The display list calls it when it draws the sprite.
    sprite->addSprite(s);
    // Cleared so that the direct call above cannot satisfy the check below.
    drawn.clear();
    sprite->updateAndDrawSprites();
    EXPECT_FALSE(drawn.empty());
}

// --- Flags and userdata ---------------------------------------------------------------------

TEST_F(ProbeSprites, FlagReadsAndTheirNullChecks)
{
    hosttest::LogCapture log;
    loadMixed();
    LCDSprite* s = sprite->newSprite();
    EXPECT_EQ(sprite->isVisible(s), 1);
    EXPECT_EQ(sprite->updatesEnabled(s), 1);
    EXPECT_EQ(sprite->collisionsEnabled(s), 1);
    sprite->setVisible(s, 0);
    sprite->setUpdatesEnabled(s, 0);
    sprite->setCollisionsEnabled(s, 0);
    // Each flag reads as 0 or 1, so a sum of 0 means that all three are off.
    EXPECT_EQ(sprite->isVisible(s) + sprite->updatesEnabled(s) + sprite->collisionsEnabled(s), 0);
    int marker = 0;
    sprite->setUserdata(s, &marker);
    EXPECT_EQ(sprite->getUserdata(s), &marker);

    // Null gives 0 or null plus a logged error, not a crash. The setter with a null sprite reports
    // in the same way.
    EXPECT_EQ(sprite->isVisible(nullptr), 0);
    EXPECT_EQ(sprite->updatesEnabled(nullptr), 0);
    EXPECT_EQ(sprite->collisionsEnabled(nullptr), 0);
    EXPECT_EQ(sprite->getUserdata(nullptr), nullptr);
    sprite->setUserdata(nullptr, &marker);
    // The log names the functions behind the table and not its entries, so isVisible reports as
    // s_getVisible.
    for (const char* f : {"s_getVisible", "s_getUpdatesEnabled", "s_getCollisionsEnabled", "s_getUserdata",
                          "s_setUserdata"})
        EXPECT_TRUE(logged(log, kQVLogError, std::string(f) + ": non-NULL value required for argument 's'")) << f;
    sprite->freeSprite(s);
}

// A C-only game has sprites too: plain records, freed at once.
TEST_F(ProbeSprites, CGameWithoutLuaUsesPlainRecords)
{
    makeProbe("/Games/Probe.qvx", "com.example.probe", 30101, false);
    ASSERT_EQ(load("/Games/Probe.qvx", "cupdate"), 0);
    ASSERT_EQ(L, nullptr);
    const qv_sprite* sp = qv_capi->sprite;
    // Taken after the load, so that the count covers this test's sprite alone.
    const int before = tx_sprite_liveRecords();
    LCDSprite* s = sp->newSprite();
    sp->setBounds(s, QVRect{0, 0, 10, 10});
    sp->setCollideRect(s, QVRect{0, 0, 10, 10});
    sp->addSprite(s);
    int count = 0;
    LCDSprite** hit = sp->querySpritesAtPoint(5, 5, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(hit[0], s);
    qv_capi->system->realloc(hit, 0);
    // The sprite is still listed and is not removed first: freeing takes it off the list as well.
    // With no Lua to hold it, the record is gone at once, without a collection.
    sp->freeSprite(s);
    EXPECT_EQ(tx_sprite_liveRecords(), before);
    EXPECT_EQ(sp->getSpriteCount(), 0);
}

}  // namespace
