// Lua sprite collisions: the methods' argument texts, moves and test moves
// with every response form checked against the collision world run on its
// own, world membership, queries, the pixel-exact overlap test, and
// responses that raise, move, remove or query while a move is resolved.
#include <stdio.h>

#include "api/lua/sprite_collisions.h"
#include "base/mem.h"
#include "sprite_fixture.h"

namespace {

// Every Lua chunk in these tests starts from these globals: g, S and box(). box() takes the
// sprite's centre and a collide rect measured from its top-left corner, so box(10, 10, 10, 10, 0,
// 0, 10, 10) covers 5 to 15 on both axes. The string must end in a space, because scripts are
// appended to it directly.
const char* kSetup = "g = quorvane.graphics S = g.sprite "
                     "function box(x, y, w, h, cx, cy, cw, ch) local s = S.new() s:setSize(w, h) s:moveTo(x, y) "
                     "s:setCollideRect(cx, cy, cw, ch) s:add() return s end ";

// Each script must fail with its message. The accepted group range is probed just outside both
// ends, with 0 and 33, and a fractional group falls under the wrong-type text rather than the
// range text.
TEST_F(SpriteFixture, CollisionArgumentErrorTexts)
{
    start();
    const struct {
        const char* script;
        const char* message;
    } errors[] = {
        {"s:setGroups(33)", "setGroups() can only accept values from 1 to 32 (value of 33 found)."},
        {"s:setGroups({2, 0})", "setGroups() can only accept values from 1 to 32 (value of 0 found)."},
        {"s:setGroups(2.5)", "argument to setGroups() should be a group number or a list of numbers"},
        {"s:setCollidesWithGroups(33)",
         "setCollidesWithGroups() can only accept values from 1 to 32 (value of 33 found)."},
        {"s:setCollidesWithGroups(2.5)",
         "argument to setCollidesWithGroups() should be a group number or a list of numbers"},
        {"s:moveWithCollisions(1, 1)",
         "moveWithCollisions() can only be called on a sprite with a valid collide rect (this sprite's collide rect "
         "is (0.000000, 0.000000, 0.000000, 0.000000))."},
        {"s:setCollideRect(0, 0, 4, -1) s:checkCollisions(1, 1)",
         "checkCollisions() can only be called on a sprite with a valid collide rect (this sprite's collide rect is "
         "(0.000000, 0.000000, 4.000000, -1.000000))."},
        {"s:moveWithCollisions('a')", "moveWithCollisions(): quorvane.geometry.point or x,y values not found."},
        {"s:checkCollisions(1)", "checkCollisions(): quorvane.geometry.point or x,y values not found."},
        {"S.querySpritesAtPoint(1)", "quorvane.geometry.point or x,y values not found."},
        {"S.querySpritesInRect(1, 2, 3)", "quorvane.geometry.rect or x,y,w,h values not found."},
        {"S.querySpritesAlongLine(1, 2, 3)", "quorvane.geometry.lineSegment or x1, x2, y1, y2 values not found."},
        {"S.querySpriteInfoAlongLine(g.image.new(2, 2))",
         "quorvane.geometry.lineSegment or x1, x2, y1, y2 values not found."},
        {"s:alphaCollision(3)", "quorvane.graphics.sprite expected"},
    };
    // run() gives back the error text, or an empty string on success. The message is searched for
    // inside that text, so anything Lua puts around it does not matter. Each script works on a new
    // sprite, so no case depends on the one before.
    for (const auto& e : errors) {
        const std::string error = run(std::string(kSetup) + "s = S.new() " + e.script);
        EXPECT_NE(error.find(e.message), std::string::npos) << e.script << ": " << error;
    }
}

// Group n sets bit n - 1, so {1, 3} reads back as 1 + 4 = 5.0, and the repeated 2 in {2, 4, 2}
// counts once, giving 2 + 8 = 10.0. Masks pass through a float with 24 bits of precision: 0xFFFFFF
// survives, while 0x1000001 (16777217) comes back as 16777216.
TEST_F(SpriteFixture, GroupMasksReadBackAsFloats)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "s = S.new()"), "");
    // All cases share the one sprite s, so a case reads only what its own script has just set. The
    // last one stores a NaN width, which is recognised by being unequal to itself.
    const struct {
        const char* script;
        const char* expression;
        const char* value;
    } cases[] = {
        {"s:setGroups({1, 3})", "s:getGroupMask()", "5.0"},
        {"s:setGroups(32)", "string.format('%.0f', s:getGroupMask())", "2147483648"},
        {"s:setCollidesWithGroups({2, 4, 2})", "s:getCollidesWithGroupsMask()", "10.0"},
        {"s:setGroupMask(0xFFFFFF)", "string.format('%.0f', s:getGroupMask())", "16777215"},
        {"s:setGroupMask(0x1000001)", "string.format('%.0f', s:getGroupMask())", "16777216"},
        {"s:setCollidesWithGroupsMask('x')", "s:getCollidesWithGroupsMask()", "0.0"},
        {"s:setGroupMask(7) s:resetGroupMask()", "s:getGroupMask()", "0.0"},
        {"s:setCollidesWithGroupsMask(7) s:resetCollidesWithGroupsMask()", "s:getCollidesWithGroupsMask()", "0.0"},
        {"s:setCollisionsEnabled(false)", "s:collisionsEnabled()", "false"},
        {"s:setCollisionsEnabled(1)", "s:collisionsEnabled()", "true"},
        {"s:setCollideRect(quorvane.geometry.rect.new(1, 2, 3, 4))",
         "table.concat({s:getCollideBounds()}, ',')", "1.0,2.0,3.0,4.0"},
        {"s:setCollideRect(0, 0, 0 / 0, 1)", "s:getCollideRect().width ~= s:getCollideRect().width", "true"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run(c.script), "") << c.script;
        EXPECT_EQ(eval(c.expression), c.value) << c.script;
    }
}

// --- Moves against the collision world on its own ---------------------------------------

struct Box {
    // The position is the sprite's centre, as for moveTo, while collide is measured from the
    // sprite's top-left corner.
    float x, y;
    int width, height;
    QVRect collide;
};

// The filter callback receives nothing but the two sprites, so the response to give travels
// through this variable. referenceMove() sets it before it runs the move.
CollisionResponseType referenceType = kCollisionTypeFreeze;
CollisionResponseType referenceResponse(LCDSprite*, LCDSprite*) { return referenceType; }

// Nine significant digits tell any two different floats apart, so comparing these texts compares
// the exact values. The Lua function f in kDescribe uses the same format.
std::string f9(float v)
{
    char text[32];
    snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// Sets up a record directly through the C functions, with no Lua object attached. LCDSprite_init()
// has to come first, since the calls after it fill in fields of the record.
void placeBox(LCDSprite* s, const Box& b)
{
    LCDSprite_init(s);
    LCDSprite_setSize(s, b.width, b.height);
    LCDSprite_setPosition(s, b.x, b.y);
    LCDSprite_setCollideRect(s, b.collide);
}

// The move of a from its box toward (gx, gy) past b in a world of their
// own, described as the Lua side describes it (see kDescribe): positions
// from collide-rect origins with the formulas of the sprite layer.
std::string referenceMove(const Box& a, const Box& b, float gx, float gy, CollisionResponseType type)
{
    // Both records live on the stack and the world refers to them, so the world has to be torn
    // down before this function returns.
    LCDSprite sa, sb;
    placeBox(&sa, a);
    placeBox(&sb, b);
    referenceType = type;
    LCDSprite_setCollisionFilterFunction(&sa, referenceResponse);
    CollisionWorld* world = newCollisionWorld();
    collisionWorld_addSprite(world, &sa);
    collisionWorld_addSprite(world, &sb);
    // The world works with the top-left corner of the collide rect, whereas callers use the
    // sprite's centre. These values convert between the two.
    const QVRect c = a.collide;
    const float w = float(a.width), h = float(a.height);
    float ox = 0, oy = 0;
    QVPtrArray* list = nullptr;
    // The goal is converted to a collide-rect origin. For a 10 x 10 sprite with its rect at (1,
    // 2), goal (60, 27) becomes (60 - 5 + 1, 27 - 5 + 2) = (56, 24).
    collisionWorld_move(world, &sa, gx - 0.5f * w + c.x, gy - 0.5f * h + c.y, &ox, &oy, &list);
    // The reverse conversion, from origin back to centre: 56 - 1 + 5 = 60.
    auto position = [&](float px, float py) { return f9(px - c.x + 0.5f * w) + "," + f9(py - c.y + 0.5f * h); };
    // The resting place uses the same conversion as position() but adds its terms in another
    // order. Float rounding depends on that order and the texts show nine digits, so rearranging
    // either formula can make the comparison fail.
    std::string out = f9(0.5f * w - c.x + ox) + " " + f9(0.5f * h - c.y + oy) + " " + std::to_string(list->count);
    // Everything is copied into text here, before the world that produced the records is
    // finalized.
    for (uint32_t i = 0; i < list->count; ++i) {
        const auto* r = static_cast<const CollisionInfo*>(list->data[i]);
        // The field order and separators must stay identical to those of describe() in kDescribe,
        // because the two strings are compared whole. The move is the way from the starting origin
        // to the touching one, and slide and bounce points are printed only for the response that
        // uses them.
        out += " | " + std::string(r->item->sprite == &sa ? "A" : "?") + " " + (r->other->sprite == &sb ? "B" : "?") +
               " " + std::to_string(r->responseType) + " " + (r->overlaps ? "true" : "false") + " " + f9(r->ti) +
               " move " + f9(r->touchX - r->itemRect.x) + "," + f9(r->touchY - r->itemRect.y) + " normal " +
               f9(r->normalX) + "," + f9(r->normalY) + " touch " + position(r->touchX, r->touchY) + " spriteRect " +
               f9(r->touchX) + "," + f9(r->touchY) + "," + f9(r->itemRect.width) + "," + f9(r->itemRect.height) +
               " otherRect " + f9(r->otherRect.x) + "," + f9(r->otherRect.y) + "," + f9(r->otherRect.width) + "," +
               f9(r->otherRect.height) + " slide " +
               (r->responseType == kCollisionTypeSlide ? position(r->slideX, r->slideY) : "nil") + " bounce " +
               (r->responseType == kCollisionTypeBounce ? position(r->bounceX, r->bounceY) : "nil");
    }
    finalizeCollsionWorld(world);
    qv_free(world);
    return out;
}

// The Lua half of the comparison: describe() takes the four results of a move (x, y, the collision
// list and its count) and writes them in the format of referenceMove(). It recognises the sprites
// through the globals A and B, which must be set first. The assert checks that reading an unknown
// field of a collision gives nil instead of raising.
const char* kDescribe =
    "function f(v) return string.format('%.9g', v) end "
    "function xy(p) return p and (f(p.x) .. ',' .. f(p.y)) or 'nil' end "
    "function describe(ax, ay, cols, n) "
    "  local out = {f(ax) .. ' ' .. f(ay) .. ' ' .. n} "
    "  for i = 1, n do local c = cols[i] "
    "    out[#out + 1] = (c.sprite == A and 'A' or '?') .. ' ' .. (c.other == B and 'B' or '?') .. ' ' .. c.type "
    "      .. ' ' .. tostring(c.overlaps) .. ' ' .. f(c.ti) .. ' move ' .. f(c.move.dx) .. ',' .. f(c.move.dy) "
    "      .. ' normal ' .. f(c.normal.dx) .. ',' .. f(c.normal.dy) .. ' touch ' .. xy(c.touch) "
    "      .. ' spriteRect ' .. f(c.spriteRect.x) .. ',' .. f(c.spriteRect.y) .. ',' .. f(c.spriteRect.width) .. ',' "
    "      .. f(c.spriteRect.height) .. ' otherRect ' .. f(c.otherRect.x) .. ',' .. f(c.otherRect.y) .. ',' "
    "      .. f(c.otherRect.width) .. ',' .. f(c.otherRect.height) .. ' slide ' .. xy(c.slide) "
    "      .. ' bounce ' .. xy(c.bounce) "
    "    assert(c.nothing == nil) "
    "  end "
    "  return table.concat(out, ' | ') "
    "end ";

// For each way of giving collisionResponse, a test move and a real move must both produce the text
// that the bare collision world gives for the expected type. Names are matched without regard to
// case; an unknown name, nil, a table or a function returning nothing means freeze, and a fraction
// is cut off a number.
TEST_F(SpriteFixture, MovesMatchTheCollisionWorldForEveryResponseForm)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + kDescribe), "");
    // A's collide rect starts at x 16 to 24, y 17 to 23, and heads 40 right and 7 down. B's left
    // side is at x 35, so they meet after 11 / 40 = 0.275 of the way, where y is about 18.925.
    // Such uneven values make a difference in rounding show.
    const Box a{20, 20, 10, 10, {1, 2, 8, 6}};
    const Box b{40, 22, 10, 10, {0, 0, 10, 10}};
    const float goalX = 60, goalY = 27;
    const struct {
        const char* response;
        CollisionResponseType type;
    } cases[] = {
        {"'slide'", kCollisionTypeSlide},
        {"'FrEeZe'", kCollisionTypeFreeze},
        {"'overlap'", kCollisionTypeOverlap},
        {"'Bounce'", kCollisionTypeBounce},
        {"'sticky'", kCollisionTypeFreeze},
        {"nil", kCollisionTypeFreeze},
        {"{}", kCollisionTypeFreeze},
        {"S.kCollisionTypeSlide + 0.75", kCollisionTypeSlide},
        {"S.kCollisionTypeOverlap", kCollisionTypeOverlap},
        {"S.kCollisionTypeFreeze", kCollisionTypeFreeze},
        {"7.9", kCollisionTypeSlide},  // what the world does with a number out of range
        {"function() return -1 end", kCollisionTypeSlide},
        {"S.kCollisionTypeBounce", kCollisionTypeBounce},
        {"function(self, other) assert(self == A and other == B) return 'slide' end", kCollisionTypeSlide},
        {"function() return S.kCollisionTypeBounce end", kCollisionTypeBounce},
        {"function() return 'overlap' end", kCollisionTypeOverlap},
        {"function() end", kCollisionTypeFreeze},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        const std::string expected = referenceMove(a, b, goalX, goalY, c.type);
        // removeAll() clears out the boxes of the previous case, which would otherwise stand in
        // the way of the new pair.
        ASSERT_EQ(run("S.removeAll() A = box(20, 20, 10, 10, 1, 2, 8, 6) B = box(40, 22, 10, 10, 0, 0, 10, 10) "
                      "A.collisionResponse = " +
                      std::string(c.response)),
                  "");
        // The test move has to run before the real one: both must start from (20, 20) to match the
        // same expected text.
        EXPECT_EQ(eval("describe(A:checkCollisions(60, 27))"), expected);
        EXPECT_EQ(eval("A.x .. ',' .. A.y"), "20.0,20.0") << "a test move leaves the sprite";
        EXPECT_EQ(eval("describe(A:moveWithCollisions(quorvane.geometry.point.new(60, 27)))"), expected);
        // A test move to the place where the sprite already stands must report that same place, so
        // a resolved position is stable and is not pushed any further. The pattern cuts the first
        // two words, x and y, out of the description.
        EXPECT_EQ(eval("f(A.x) .. ' ' .. f(A.y) == string.match(describe(A:checkCollisions(A.x, A.y)), '^%S+ %S+')"),
                  "true");
        // After the real move the world's item must lie exactly on the sprite's collide rect; if
        // the two drifted apart, later moves and queries would use a stale place.
        const QVRect item = LCDSprite_getScreenCollideRect(native("A"));
        CollisionItem* found = nullptr;
        ASSERT_TRUE(collisionWorld_hasItem(LCD_currentFrameBuffer()->collisionWorld, native("A"), &found));
        EXPECT_EQ(found->x, item.x);
        EXPECT_EQ(found->y, item.y);
    }
}

TEST_F(SpriteFixture, OverlapPassesThroughAndReportsEveryPair)
{
    start();
    ASSERT_EQ(run(kSetup), "");
    // The field found in the table, through a chain of class tables, or
    // from an __index function.
    const char* forms[] = {
        "A.collisionResponse = 'overlap'",
        "local Sub = setmetatable({collisionResponse = 'overlap'}, {__index = S}) "
        "setmetatable(A, {__index = setmetatable({}, {__index = Sub})})",
        "setmetatable(A, {__index = function(t, k) if k == 'collisionResponse' then return 'overlap' end "
        "return S[k] end})",
        "S.collisionResponse = 'overlap'",
    };
    for (const char* form : forms) {
        // The last form writes to the shared class table S, so the field is cleared before each
        // form. Otherwise a form could pass thanks to a value left by another one.
        ASSERT_EQ(run("S.removeAll() S.collisionResponse = nil "
                      "A = box(10, 10, 10, 10, 0, 0, 10, 10) B = box(30, 10, 4, 4, 0, 0, 4, 4) "
                      "C = box(50, 12, 4, 4, 0, 0, 4, 4) " +
                      std::string(form) + " x, y, cols, n = A:moveWithCollisions(80, 10)"),
                  "")
            << form;
        // The overlap response does not stop A, so it reaches x 80 and reports both sprites on its
        // path, B before C because B is nearer.
        EXPECT_EQ(eval("x .. ',' .. y .. ' ' .. n .. ' ' .. #cols"), "80.0,10.0 2 2") << form;
        EXPECT_EQ(eval("tostring(cols[1].other == B) .. tostring(cols[2].other == C)"), "truetrue") << form;
        EXPECT_EQ(eval("tostring(cols[1].slide) .. tostring(cols[1].bounce)"), "nilnil") << form;
    }
    // Clears what the last form left in the class table, so that sprites made afterwards do not
    // inherit it.
    ASSERT_EQ(run("S.collisionResponse = nil"), "");
}

// What counts is the mover's collides-with mask against the other sprite's groups. B is in group 2
// only, so A passes it while accepting group 1 and stops once group 2 is accepted too.
TEST_F(SpriteFixture, GroupMasksDecideWhoCollides)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) +
                  "A = box(10, 10, 10, 10, 0, 0, 10, 10) B = box(30, 10, 10, 10, 0, 0, 10, 10) "
                  "A.collisionResponse = 'freeze' B:setGroups({2}) A:setCollidesWithGroups(1)"),
              "");
    // A move returns four values and the fourth is the number of collisions.
    EXPECT_EQ(eval("select(4, A:checkCollisions(50, 10))"), "0");
    ASSERT_EQ(run("A:setCollidesWithGroups({1, 2})"), "");
    // Only the first two results are joined, since the third is a table. A stops where its right
    // side meets B's left: 25 - 5 = 20.
    EXPECT_EQ(eval("table.concat({A:checkCollisions(50, 10)}, ' ', 1, 2)"), "20.0 10.0");
    // Both moves above were test moves, so A still covers x 5 to 15 and B x 25 to 35.
    EXPECT_EQ(eval("#A:overlappingSprites()"), "0");
}

// --- Membership and queries -----------------------------------------------------------------

TEST_F(SpriteFixture, OnlyListedSpritesWithARectAndCollisionsOnAreInTheWorld)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "t = S.querySpritesAtPoint(5, 5) u = S.allOverlappingSprites() "
                                        "v = S.querySpriteInfoAlongLine(0, 0, 100, 100)"),
              "");
    EXPECT_EQ(eval("#t + #u + #v + #S.querySpritesInRect(0, 0, 400, 240) + #S.querySpritesAlongLine(0, 0, 9, 9)"),
              "0")
        << "no sprite yet";
    // The sprite gets a size and a valid collide rect but is not added yet, which must not be
    // enough to put it in the world.
    ASSERT_EQ(run("s = S.new() s:setSize(10, 10) s:moveTo(20, 20) s:setCollideRect(0, 0, 10, 10)"), "");
    LCDSprite* s = native("s");
    const char* found = "#S.querySpritesInRect(0, 0, 100, 100)";
    EXPECT_FALSE(inWorld(s));
    EXPECT_EQ(eval(found), "0") << "not in the display list";
    // Each step starts from the state the previous one left, so the order matters. A sprite is in
    // the world only while it is added, has a collide rect with some area and has collisions
    // enabled. The last two steps show that a rect set after remove() is kept and takes effect
    // with the next add().
    const struct {
        const char* script;
        bool member;
    } steps[] = {
        {"s:add()", true},
        {"s:setCollideRect(0, 0, 0, 10)", false},
        {"s:setCollideRect(2, 2, 6, 6)", true},
        {"s:setCollisionsEnabled(false)", false},
        {"s:setCollisionsEnabled(true)", true},
        {"s:clearCollideRect()", false},
        {"s:setCollideRect(quorvane.geometry.rect.new(0, 0, 10, 10))", true},
        {"s:remove()", false},
        {"s:setCollideRect(0, 0, 5, 5)", false},
        {"s:add()", true},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(run(step.script), "") << step.script;
        EXPECT_EQ(inWorld(s), step.member) << step.script;
        EXPECT_EQ(eval(found), step.member ? "1" : "0") << step.script;
    }
}

TEST_F(SpriteFixture, QueriesFindSpritesByPointRectAndSegment)
{
    start();
    // A covers 10 to 20 on both axes, C 15 to 25, and B x 40 to 50, y 10 to 20. names() sorts its
    // letters, so a result does not depend on the order in which a query lists sprites.
    ASSERT_EQ(run(std::string(kSetup) +
                  "A = box(15, 15, 10, 10, 0, 0, 10, 10) B = box(45, 15, 10, 10, 0, 0, 10, 10) "
                  "C = box(20, 20, 10, 10, 0, 0, 10, 10) "
                  "function names(t) local o = {} for i = 1, #t do "
                  "o[i] = t[i] == A and 'A' or t[i] == B and 'B' or t[i] == C and 'C' or '?' end "
                  "table.sort(o) return table.concat(o) end"),
              "");
    // The rect 12 high reaches A and B, which begin at y 10, but not C, which begins at y 15. The
    // segment from x 0 to 60 enters A at 10 / 60 = 0.1667 and leaves it at 20 / 60 = 0.3333. In
    // the reversed segment at y 15, C would be met at x 25, before A; with A second, running along
    // C's top edge does not count as a hit.
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"names(S.querySpritesAtPoint(12, 12))", "A"},
        {"names(S.querySpritesAtPoint(quorvane.geometry.point.new(18, 18)))", "AC"},
        {"names(S.querySpritesAtPoint(100, 100))", ""},
        {"names(S.querySpritesInRect(0, 0, 100, 12))", "AB"},
        {"names(S.querySpritesInRect(quorvane.geometry.rect.new(24, 24, 2, 2)))", "C"},
        {"names(A:overlappingSprites())", "C"},
        {"#S.allOverlappingSprites() .. ' ' .. names(S.allOverlappingSprites()[1])", "1 AC"},
        // In order along the segment, not sorted.
        {"(function() local t = S.querySpritesAlongLine(60, 15, 0, 15) return (t[1] == B and 'B' or '?') .. "
         "(t[2] == A and 'A' or '?') end)()",
         "BA"},
        {"(function() local i = S.querySpriteInfoAlongLine(quorvane.geometry.lineSegment.new(0, 12, 60, 12))[1] "
         "return tostring(i.sprite == A) .. ' ' .. i.entryPoint.x .. ',' .. i.entryPoint.y .. ' ' .. i.exitPoint.x "
         ".. ' ' .. f(i.ti1) .. ' ' .. f(i.ti2) end)()",
         "true 10.0,12.0 20.0 0.166666672 0.333333343"},
    };
    // The last case formats its fractions with f, which kDescribe defines.
    ASSERT_EQ(run(kDescribe), "");
    for (const auto& c : cases) EXPECT_EQ(eval(c.expression), c.value) << c.expression;
}

// A hostile game's sizes: collide rects and questions reaching far past every
// sprite finish (a hang fails by the test's time-out) and find the sprites
// they should, and a huge rect made small again is found only where it is.
TEST_F(SpriteFixture, HugeRectsAndQuestionsFinishWithTheRightSprites)
{
    start();
    // H is added as an ordinary box and then grown, so its existing item has to be updated to a
    // rect 2e9 wide, reaching about 1e9 to each side of it.
    ASSERT_EQ(run(std::string(kSetup) +
                  "A = box(15, 15, 10, 10, 0, 0, 10, 10) B = box(45, 15, 10, 10, 0, 0, 10, 10) "
                  "H = box(200, 200, 10, 10, 0, 0, 10, 10) "
                  "function names(t) local o = {} for i = 1, #t do "
                  "o[i] = t[i] == A and 'A' or t[i] == B and 'B' or t[i] == H and 'H' or '?' end "
                  "table.sort(o) return table.concat(o) end "
                  "H:setCollideRect(-1e9, -1e9, 2e9, 2e9)"),
              "");
    EXPECT_TRUE(inWorld(native("H")));
    // The number of cells must not grow with the area a rect covers; filling cells one by one for
    // H would take practically unlimited time and memory.
    EXPECT_LE(LCD_currentFrameBuffer()->collisionWorld->cellCount, 8u);
    // A segment from x 0 to 60 lies wholly inside H, so H is not listed, while one ending at 2e9
    // passes H's right side near 1e9 and does list it. The two real moves stand last, because the
    // cases before them need A still at 15.
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"names(S.querySpritesAtPoint(5000, -5000))", "H"},
        {"names(S.querySpritesAtPoint(18, 18))", "AH"},
        {"names(S.querySpritesInRect(-1e30, -1e30, 2e30, 2e30))", "ABH"},
        {"names(S.querySpritesInRect(1e6, 1e6, 5, 5))", "H"},
        // Edges at -inf and inf + -inf: a far edge that is not a number meets nothing.
        {"#S.querySpritesInRect(-1e300, -1e300, 2e300, 2e300)", "0"},
        {"#S.querySpritesInRect(0 / 0, 0, 1e300, 1e300)", "0"},
        // A segment wholly inside a rect neither enters nor leaves it.
        {"names(S.querySpritesAlongLine(0, 15, 60, 15))", "AB"},
        {"names(S.querySpritesAlongLine(0, 15, 2e9, 15))", "ABH"},
        {"#S.querySpritesAlongLine(-1e300, 15, 1e300, 15) <= 3", "true"},
        {"names(A:overlappingSprites())", "H"},
        {"#S.allOverlappingSprites()", "2"},
        {"(function() local x, y, c, n = A:checkCollisions(1e308, -1e308) return n >= 1 and A.x == 15 end)()",
         "true"},
        {"(function() local x, y, c, n = A:checkCollisions(0 / 0, 0 / 0) return n >= 1 and A.x == 15 end)()",
         "true"},
        {"select('#', H:moveWithCollisions(1e308, -1e308))", "4"},
        {"select('#', A:moveWithCollisions(-1e308, 1e308))", "4"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.expression), c.value) << c.expression;

    // Made small again, at a place of its own.
    ASSERT_EQ(run("H:moveTo(200, 200) H:setCollideRect(0, 0, 10, 10) A:moveTo(15, 15)"), "");
    EXPECT_EQ(eval("names(S.querySpritesInRect(-1e30, -1e30, 2e30, 2e30))"), "ABH");
    EXPECT_EQ(eval("names(S.querySpritesAtPoint(5000, -5000))"), "");
    EXPECT_EQ(eval("names(S.querySpritesAtPoint(18, 18))"), "A");

    // Many huge sprites, grown and moved each, and every pair of them.
    ASSERT_EQ(run("big = {} for i = 1, 200 do local s = box(i, i, 10, 10, 0, 0, 10, 10) "
                  "s:setCollideRect(-1e9, -1e9, 2e9 + i, 2e9) s:moveTo(-i, i) big[i] = s end"),
              "");
    // The 200 huge sprites all overlap one another, 200 * 199 / 2 = 19900 pairs, and each also
    // covers A, B and H, adding 600. A, B and H do not touch each other, which makes 20500.
    EXPECT_EQ(eval("#S.allOverlappingSprites()"), std::to_string(200 * 199 / 2 + 3 * 200));
    EXPECT_EQ(eval("#S.querySpritesAtPoint(-7e8, 7e8)"), "200");
    EXPECT_EQ(eval("#A:overlappingSprites()"), "200");
}

// --- The pixel-exact test -----------------------------------------------------------------

TEST_F(SpriteFixture, AlphaCollisionComparesOpaquePixels)
{
    start();
    // 8 x 8 images opaque in their left half only; A's bounds start at 0, 0.
    ASSERT_EQ(run(std::string(kSetup) +
                  "img = g.image.new(8, 8, g.kColorClear) g.pushContext(img) g.setColor(g.kColorBlack) "
                  "g.fillRect(0, 0, 4, 8) g.popContext() "
                  "A = S.new(img) A:setCenter(0, 0) A:moveTo(0, 0) A:setCollideRect(0, 0, 8, 8) "
                  "B = S.new(img) B:setCenter(0, 0) B:setCollideRect(0, 0, 8, 8)"),
              "");
    // Coordinates are top-left corners here because the centre is set to (0, 0). In the flipXY
    // case the rects share x 0 to 4, but A is opaque at 4 to 7 and B, flipped only vertically, at
    // -3 to 0, so no opaque pixels meet.
    const struct {
        const char* placement;
        const char* hit;
    } cases[] = {
        {"B:moveTo(4, 0)", "false"},  // rects overlap at x 4..7, A is clear there
        {"B:moveTo(2, 3)", "true"},   // B's opaque x 2..5 meets A's 0..3
        {"B:moveTo(2, 3) B:setImageFlip('flipX')", "false"},  // B opaque at 6..9
        {"B:moveTo(2, 3) A:setImageFlip('flipX')", "true"},   // A opaque at 4..7
        {"B:moveTo(8, 0)", "false"},  // rects only touch
        {"B:moveTo(-3, 6) A:setImageFlip('flipXY') B:setImageFlip('flipY')", "false"},
        {"B:moveTo(1, 1) B:setImage(nil)", "false"},  // B shows no bitmap
    };
    for (const auto& c : cases) {
        // Earlier placements may have flipped A or taken B's image away, so A's flip and B's image
        // are put back before the next placement is applied.
        ASSERT_EQ(run("A:setImageFlip(0) B:setImage(img) " + std::string(c.placement)), "") << c.placement;
        EXPECT_EQ(eval("A:alphaCollision(B)"), c.hit) << c.placement;
    }
}

// --- Responses that misbehave ---------------------------------------------------------------

TEST_F(SpriteFixture, RaisingResponseReachesTheCallerAndTheNextMoveWorks)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) +
                  "A = box(10, 10, 10, 10, 0, 0, 10, 10) B = box(30, 10, 10, 10, 0, 0, 10, 10) "
                  "function A:collisionResponse() error('no way through') end"),
              "");
    // The error raised in the response must come out of the move call itself, for real and test
    // moves alike.
    EXPECT_NE(run("A:moveWithCollisions(50, 10)").find("no way through"), std::string::npos);
    EXPECT_NE(run("A:checkCollisions(50, 10)").find("no way through"), std::string::npos);
    CollisionWorld* world = LCD_currentFrameBuffer()->collisionWorld;
    // A world still marked busy after an error would refuse later moves, as it refuses one started
    // inside a response.
    EXPECT_EQ(world->busy, 0);
    EXPECT_EQ(eval("A.x"), "10.0");
    // A game failing every frame costs the world nothing.
    const uint32_t records = world->collisionPool.allObjects.count;
    for (int frame = 0; frame < 40; ++frame) ASSERT_NE(run("A:moveWithCollisions(50, 10)"), "");
    EXPECT_EQ(world->collisionPool.allObjects.count, records);
    // The sprite's centre is at 10 and its rect begins 5 to the left, so an item x other than 5
    // would mean that the failed move had shifted the world's copy.
    CollisionItem* item = nullptr;
    ASSERT_TRUE(collisionWorld_hasItem(world, native("A"), &item));
    EXPECT_EQ(item->x, 5.0f) << "the item stays where the sprite is";
    ASSERT_EQ(run("A.collisionResponse = 'slide'"), "");
    // With a working response the same move succeeds: A stops at 25 - 5 = 20, and the sprite's own
    // x agrees with the returned one.
    EXPECT_EQ(eval("table.concat({A:moveWithCollisions(50, 10)}, ' ', 1, 2) .. ' ' .. A.x"), "20.0 10.0 20.0");
    // An error raised by Lua itself, here from indexing a nil field, must take the same way out as
    // a call to error().
    EXPECT_NE(run("A.collisionResponse = function() return B.nothing.here end A:moveWithCollisions(60, 10)")
                  .find("attempt to index"),
              std::string::npos);
    EXPECT_EQ(world->busy, 0);
}

// While A's move is being resolved, the response tries two things on C: a nested move with
// collisions, which is refused and reports C's current place with no collisions, and a plain
// moveTo(), which takes effect. Neither may disturb the result of the outer move.
TEST_F(SpriteFixture, ResponseThatMovesSpritesLeavesTheRunningMoveAlone)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) +
                  "A = box(10, 10, 10, 10, 0, 0, 10, 10) B = box(30, 10, 10, 10, 0, 0, 10, 10) "
                  "C = box(100, 100, 10, 10, 0, 0, 10, 10) "
                  "function A:collisionResponse(other) "
                  "  nested = {C:moveWithCollisions(200, 200)} C:moveTo(120, 100) return 'slide' end "
                  "x, y, cols, n = A:moveWithCollisions(50, 10)"),
              "");
    EXPECT_EQ(eval("x .. ',' .. y .. ' ' .. n .. ' ' .. tostring(cols[1].other == B)"), "20.0,10.0 1 true");
    EXPECT_EQ(eval("nested[1] .. ',' .. nested[2] .. ' ' .. nested[4]"), "100.0,100.0 0")
        << "the nested move is refused and the sprite stays";
    EXPECT_EQ(eval("C.x"), "120.0");
    // The point lies inside C's new rect, x 115 to 125, and outside its old one, 95 to 105, so the
    // world's item must have followed the sprite.
    EXPECT_EQ(eval("#S.querySpritesAtPoint(121, 101)"), "1") << "a plain move inside a response counts";
}

TEST_F(SpriteFixture, ResponseThatRemovesAndDropsSpritesFreesThemOnlyAfterTheMove)
{
    start();
    // A meets B, then C further along; B's response removes both and drops
    // them with a full collection while the walk still has C ahead.
    ASSERT_EQ(run(std::string(kSetup) +
                  "A = box(10, 10, 10, 10, 0, 0, 10, 10) B = box(30, 10, 4, 4, 0, 0, 4, 4) "
                  "C = box(50, 10, 4, 4, 0, 0, 4, 4) "
                  "function A:collisionResponse(other) "
                  "  if B then B:remove() C:remove() B = nil C = nil collectgarbage() collectgarbage() end "
                  "  seen = (seen or 0) + 1 "
                  "  found = #S.querySpritesInRect(0, 0, 100, 40) pairs = #S.allOverlappingSprites() "
                  "  return 'overlap' end "
                  "x, y, cols, n = A:moveWithCollisions(80, 10)"),
              "");
    // C is still met and reported although it was removed before the walk reached it.
    EXPECT_EQ(eval("x .. ' ' .. n"), "80.0 2");
    EXPECT_EQ(eval("pairs"), "0") << "the all-pairs query is refused during a move";
    EXPECT_EQ(eval("found"), "3") << "removed sprites leave the world when the move ends";
    EXPECT_EQ(eval("#S.querySpritesInRect(0, 0, 100, 40)"), "1");
    // The three records are A, still referenced by the script, and B and C, kept alive by the
    // collision infos in cols alone.
    EXPECT_EQ(tx_sprite_liveRecords(), 3) << "the info objects hold both sprites";
    // Kept across frames, the infos still read both sprites.
    for (int frame = 0; frame < 3; ++frame) {
        collect();
        ASSERT_EQ(run("S.update()"), "");
    }
    // The touch point is A's centre when it meets C and spriteRect.x is the left side of A's rect
    // at that moment, so the two differ by half of A's width, 5.
    EXPECT_EQ(eval("cols[1].other.x .. ' ' .. cols[2].other.x .. ' ' .. cols[2].touch.x .. ' ' .. "
                   "tostring(cols[1].sprite == A)"),
              "30.0 50.0 " + eval("cols[2].spriteRect.x + 5") + " true");
    // Letting go of the infos drops the last references to B and C, so a collection leaves only
    // A's record.
    ASSERT_EQ(run("cols = nil"), "");
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), 1);
    EXPECT_EQ(eval("#S.querySpritesInRect(0, 0, 100, 40)"), "1");
}

// Removal during a move takes effect when the move ends, so a sprite added again in the meantime
// must not be taken out by the earlier request. A, which its own response removes and does not put
// back, has to leave, yet its move still returns a normal result.
TEST_F(SpriteFixture, SpriteRemovedAndPutBackDuringAMoveStays)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) +
                  "A = box(10, 10, 10, 10, 0, 0, 10, 10) B = box(30, 10, 10, 10, 0, 0, 10, 10) "
                  "function A:collisionResponse(other) other:remove() other:add() A:remove() return 'freeze' end "
                  "x, y, cols, n = A:moveWithCollisions(50, 10)"),
              "");
    EXPECT_EQ(eval("x .. ' ' .. n"), "20.0 1");
    EXPECT_TRUE(inWorld(native("B")));
    EXPECT_FALSE(inWorld(native("A")));
}

TEST_F(SpriteFixture, SpriteWithoutAProxyInTheWayIsAnError)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "A = box(10, 10, 10, 10, 0, 0, 10, 10) "
                                        "function A:collisionResponse(other) return 'slide' end"),
              "");
    // A bare record in the same world, as a C game's sprite without Lua.
    LCDSprite bare;
    placeBox(&bare, Box{30, 10, 10, 10, {0, 0, 10, 10}});
    CollisionWorld* world = LCD_currentFrameBuffer()->collisionWorld;
    // The record goes straight into the world, bypassing the sprite layer, so it takes part in
    // collisions and queries without a Lua object to stand for it.
    ASSERT_NE(collisionWorld_addSprite(world, &bare), nullptr);
    // A response function needs a Lua value for the other sprite, so the move fails before the
    // function can be called.
    EXPECT_NE(run("A:moveWithCollisions(50, 10)").find("Sprite doesn't have a lua proxy!"), std::string::npos);
    // With a fixed name no response function is called, so the move gets further and fails only
    // when the results are turned into Lua objects.
    ASSERT_EQ(run("A.collisionResponse = 'freeze'"), "");
    EXPECT_NE(run("A:moveWithCollisions(50, 10)").find("quorvane.graphics.spriteud expected"), std::string::npos)
        << "a record's sprites must both have proxies";
    EXPECT_EQ(eval("#S.querySpritesAtPoint(31, 11) .. ' ' .. tostring(S.querySpritesAtPoint(31, 11)[1])"), "0 nil")
        << "a query leaves a nil in its place";
    // The record lives on this function's stack, so it must leave the world before the test
    // returns.
    collisionWorld_removeSprite(world, &bare);
    // Both failed moves above must have released the world, and with the record gone the last move
    // finds nothing in its way.
    EXPECT_EQ(world->busy, 0);
    EXPECT_EQ(eval("select(4, A:moveWithCollisions(50, 10))"), "0");
}

// --- The C-level functions ------------------------------------------------------------------

TEST_F(SpriteFixture, CLevelMovesQueriesAndReset)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) +
                  "A = box(10, 10, 10, 10, 0, 0, 10, 10) B = box(30, 10, 10, 10, 0, 0, 10, 10) "
                  "A.collisionResponse = 'slide'"),
              "");
    LCDSprite* a = native("A");
    float x = 0, y = 0;
    // The resolved place is written to x and y only; the sprite itself stays at 10.
    QVPtrArray* list = tx_sprite_checkCollisions(a, &x, &y, 50, 10);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(x, 20.0f);
    EXPECT_EQ(a->x, 10.0f);
    // The output pointers may be null when the caller does not need the resting place. The slide
    // response blocks x at 20 but lets y go on to the goal, 12.
    list = tx_sprite_moveWithCollisions(a, nullptr, nullptr, 50, 12);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(eval("A.x .. ',' .. A.y"), "20.0,12.0") << "the table follows a C game's move";
    EXPECT_EQ(tx_sprite_evaluateCollisions(nullptr, &x, &y, 1, 0, 0), nullptr);
    EXPECT_EQ(tx_sprite_queryCollisionsAtPoint(31, 11)->count, 1u);
    EXPECT_EQ(tx_sprite_queryCollisionsInRect(0, 0, 100, 100)->count, 2u);
    // After the slide A covers x 15 to 25, y 7 to 17, and B x 25 to 35, y 5 to 15, so the line at
    // y 12 crosses both.
    EXPECT_EQ(tx_sprite_queryCollisionsAlongSegment(0, 12, 100, 12)->count, 2u);
    // A's right side and B's left side are both at x 25, and merely touching is not an overlap.
    EXPECT_EQ(tx_sprite_getAllOverlappingSprites()->count, 0u);
    // The wider rect stretches A to x 45, right across B.
    tx_sprite_setCollideRect(a, QVRect{0, 0, 30, 10});
    EXPECT_EQ(tx_sprite_getOverlappingSprites(a)->count, 1u);
    // One overlapping pair counts as two here, an entry for each sprite, whereas the Lua function
    // returns one table per pair.
    EXPECT_EQ(tx_sprite_getAllOverlappingSprites()->count, 2u);
    tx_sprite_clearCollideRect(a);
    EXPECT_FALSE(inWorld(a));
    // The reset also takes out B, whose collide rect was never cleared and which is still added.
    tx_sprite_resetCollisionWorld();
    EXPECT_FALSE(inWorld(native("B")));
    EXPECT_EQ(eval("#S.querySpritesInRect(0, 0, 100, 100)"), "0");
}

}  // namespace
