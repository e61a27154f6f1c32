// Lua sprites' lifetimes and the update pass: which sprites the collector
// may free and when, the keep-alive of C sprites and of queued sprites, the
// display list, collision world and all-sprites table agreeing under a long
// random run, and a raising callback leaving the layer usable.
#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "base/mem.h"
#include "sprite_fixture.h"

namespace {

// Reads the use from the memory pool when one is set up and from the host heap otherwise. The two
// figures have different sources, so compare only readings taken under the same setup, as the
// random run does with its baseline.
int64_t heapInUse()
{
    if (memoryPoolSize() > 0) {
        int32_t used = 0;
        qv_getMemoryUsed(&used, nullptr);
        return used;
    }
    return int64_t(qv_hostHeapInUse());
}

const char* kSetup = "g = quorvane.graphics S = g.sprite "
                     "function blackImage(w, h) local i = g.image.new(w, h, g.kColorBlack) return i end ";

// A global is the one reference the script makes, and the sprite is never added, so neither the
// display list nor the script holds it after the nil.
TEST_F(SpriteFixture, DroppedSpriteThatWasNeverAddedIsFreed)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + "s = S.new(blackImage(4, 4)) s:moveTo(5, 5)"), "");
    EXPECT_EQ(tx_sprite_liveRecords(), 1);
    ASSERT_EQ(run("s = nil"), "");
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), 0);
}

TEST_F(SpriteFixture, AddedSpriteWithoutReferencesKeepsBeingDrawn)
{
    start();
    // The sprite is a local, so no script reference is left when the chunk ends; being listed has
    // to keep it alive. It is 4 x 4 and centred on (12, 12), which puts its top left at (10, 10).
    ASSERT_EQ(run(std::string(kSetup) + "local s = S.new(blackImage(4, 4)) s:moveTo(12, 12) s:add()"), "");
    for (int frame = 0; frame < 3; ++frame) {
        collect();
        // The screen is cleared in each frame after a collection, so the 16 pixels must be drawn
        // anew from a record that survived it.
        ASSERT_EQ(run("g.clear(g.kColorWhite) S.update()"), "");
        EXPECT_EQ(blackPixels(), 16) << "frame " << frame;
        EXPECT_EQ(screen(10, 10, 4, 4), (qvtest::Art{"####", "####", "####", "####"}));
    }
    EXPECT_EQ(tx_sprite_liveRecords(), 1);
    ASSERT_EQ(run("S.removeAll()"), "");
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), 0) << "removed, it goes with the next collection";
}

TEST_F(SpriteFixture, SpriteRemovedAndDroppedDuringThePassIsStillCalledThenFreedOnce)
{
    start();
    // a has the lower z, so its update runs first and takes away b's listing and its last global.
    // The two collections inside the callback would free b there and then if the pass did not hold
    // it.
    ASSERT_EQ(run(std::string(kSetup) +
                  "calls = 0 a = S.new() a:setZIndex(0) b = S.new() b:setZIndex(1) "
                  "function a:update() if b then b:remove() b = nil collectgarbage() collectgarbage() end end "
                  "function b:update() calls = calls + 1 end "
                  "a:add() b:add() S.update()"),
              "");
    EXPECT_EQ(eval("calls"), "1") << "b was queued before a's update dropped it";
    EXPECT_EQ(tx_sprite_liveRecords(), 2) << "still referenced by the pass until it ended";
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), 1);
    // b is out of the list by now, so its counter must stay at 1. The test for b in a's update
    // matters here, because the global is already nil.
    ASSERT_EQ(run("S.update()"), "");
    EXPECT_EQ(eval("calls"), "1");
}

TEST_F(SpriteFixture, SubclassedSpriteWorksAndIsFreed)
{
    start();
    // A method is looked up in the instance, then in Player, then through Player's own metatable
    // in S. That is how p finds moveTo and add, while its update comes from Player.
    ASSERT_EQ(run(std::string(kSetup) +
                  "Player = setmetatable({}, {__index = S}) Player.__index = Player "
                  "function Player:update() self.ticks = (self.ticks or 0) + 1 end "
                  "p = setmetatable(S.new(), Player) p:moveTo(3, 4) p:add() S.update() S.update()"),
              "");
    EXPECT_EQ(eval("p.ticks"), "2");
    EXPECT_EQ(eval("p.x .. ',' .. p.y"), "3.0,4.0");
    ASSERT_EQ(run("p:remove() p = nil"), "");
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), 0) << "the subclass metatable has no __gc; the proxy frees";
}

TEST_F(SpriteFixture, FinalizersCalledByTheGameFreeNothing)
{
    start();
    // The userdata's finalizer, called by hand on a listed sprite, must return without an error
    // and leave the record in place. The second call goes through pcall because it has to fail,
    // and the update after it must still run.
    ASSERT_EQ(run(std::string(kSetup) +
                  "s = S.new(blackImage(2, 2)) s:moveTo(10, 10) s:add() local u = s._sprite getmetatable(u).__gc(u) "
                  "ok, err = pcall(S.__gc, s) S.update()"),
              "");
    EXPECT_EQ(tx_sprite_liveRecords(), 1);
    EXPECT_EQ(eval("S.spriteCount()"), "1");
    EXPECT_EQ(eval("ok"), "false");
    EXPECT_EQ(blackPixels(), 4) << "the listed sprite still draws from its record";
}

TEST_F(SpriteFixture, RemovedSpriteStaysValidWhileItsTableIsHeld)
{
    start();
    // Removing ends the listing but not the record's life: the global still holds the table. The
    // collection between the removal and the new add would expose a record freed too early.
    ASSERT_EQ(run(std::string(kSetup) + "s = S.new() s:add() s:remove()"), "");
    collect();
    ASSERT_EQ(run("s:moveTo(7, 8) s:add()"), "");
    EXPECT_EQ(eval("S.spriteCount() .. ' ' .. s.x"), "1 7.0");
}

TEST_F(SpriteFixture, ListOrderCountsAndRepeatedAdds)
{
    start();
    // Order follows z and not the order of the adds: c has -3, b keeps the starting value and a
    // has 5, hence "cba". The list is read after a and b have been added a second time.
    ASSERT_EQ(run(std::string(kSetup) +
                  "a = S.new() a.name = 'a' a:setZIndex(5) b = S.new() b.name = 'b' c = S.new() c.name = 'c' "
                  "c:setZIndex(-3) d = S.new() "
                  "a:add() b:add() c:add() a:add() S.addSprite(b) "
                  "local names = {} for i, s in ipairs(S.getAllSprites()) do names[i] = s.name end "
                  "order = table.concat(names, '')"),
              "");
    EXPECT_EQ(eval("order"), "cba");
    EXPECT_EQ(eval("S.spriteCount()"), "3") << "d was never added; adding twice changes nothing";
    ASSERT_EQ(run("S.removeSprites({a, c}) S.remove(b)"), "");
    EXPECT_EQ(eval("S.spriteCount() .. #S.getAllSprites()"), "00");
}

TEST_F(SpriteFixture, CopyOfAnAddedSpriteIsAddedAndIndependent)
{
    start();
    // s drops its stencil and the global st is cleared, so after the collection the copy alone can
    // be holding the stencil image. Setting tag and position on c must not show through in s.
    ASSERT_EQ(run(std::string(kSetup) +
                  "st = g.image.new(64, 64, g.kColorWhite) "
                  "s = S.new(blackImage(4, 4)) s.tag = 'orig' s:moveTo(20, 20) s:setStencilImage(st) s:add() "
                  "c = s:copy() c.tag = 'copy' c:moveTo(40, 20) "
                  "s:clearStencil() st = nil"),
              "");
    collect();
    EXPECT_EQ(eval("S.spriteCount()"), "2");
    EXPECT_EQ(eval("s.tag .. s.x .. c.tag .. c.x"), "orig20.0copy40.0");
    EXPECT_NE(native("c")->stencil, nullptr);
    ASSERT_EQ(run("S.update()"), "") << "drawing the copy reads its stencil, which it keeps alive";
    // Two sprites of 4 x 4 give 32; the all-white stencil hides nothing.
    EXPECT_EQ(blackPixels(), 32);
    ASSERT_EQ(run("S.removeAll() s = nil c = nil"), "");
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), 0);
}

TEST_F(SpriteFixture, NewRefusesContentThatIsNeitherImageNorTileMap)
{
    start();
    const std::string error = run(std::string(kSetup) + "S.new(5)");
    EXPECT_NE(error.find("bad argument #1 to 'new' (image or tilemap)"), std::string::npos) << error;
    // The colon passes S itself as the first argument, where content would be. It has to count as
    // no content, not as a bad argument like the 5 above.
    EXPECT_EQ(run("local s = S:new() assert(getmetatable(s) == S)"), "") << "colon call on the class table";
    // A table with no sprite record behind it and a value that is no table fail with different
    // texts: the first names the userdata type, the second the sprite type.
    const std::string method = run("S.moveTo({}, 1, 2)");
    EXPECT_NE(method.find("quorvane.graphics.spriteud expected"), std::string::npos) << method;
    const std::string notTable = run("S.getPosition(3)");
    EXPECT_NE(notTable.find("quorvane.graphics.sprite expected"), std::string::npos) << notTable;
}

// --- C sprites ------------------------------------------------------------------

TEST_F(SpriteFixture, CSpriteMadeWithLuaLivesUntilItIsFreed)
{
    start();
    LCDSprite* s = tx_newSprite();
    ASSERT_NE(s, nullptr);
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), 1) << "not listed, yet the C game still owns it";
    tx_sprite_moveTo(s, 30, 40);
    LCDSprite_setCollideRect(s, QVRect{0, 0, 8, 8});
    tx_sprite_setSize(s, 8, 8);
    // Adding is what enters a sprite with a non-empty collide rect into the collision world, as
    // the check after it shows.
    tx_sprite_addSprite(s);
    EXPECT_TRUE(inWorld(s));
    LCDSprite* copy = tx_sprite_copy(s);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(tx_sprite_spriteCount(), 2) << "the copy of a listed sprite is listed";
    lua_getglobal(L, "quorvane");
    lua_pop(L, 1);
    EXPECT_EQ(tx_sprite_liveRecords(), 2);

    // The sprite is freed while still listed, so the free itself has to take it out of the display
    // list and the world.
    tx_sprite_free(s);
    EXPECT_EQ(listed().count(s), 0u) << "a freed sprite is no longer drawn";
    EXPECT_FALSE(inWorld(s));
    tx_sprite_removeSprite(copy);
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), 1) << "the unlisted copy is the C game's until freed";
    tx_sprite_free(copy);
    // With a Lua state the count is read after a collection; the test without Lua expects zero
    // straight after the free.
    collect();
    EXPECT_EQ(tx_sprite_liveRecords(), 0);
}

TEST_F(SpriteFixture, CSpriteMirrorsIntoItsTable)
{
    start();
    LCDSprite* s = tx_newSprite();
    tx_sprite_moveTo(s, 5, 6);
    tx_sprite_moveBy(s, 1, 1);
    // The table shows the width 10.7 as 10.0, with the fraction cut off. The position is the sum
    // of both moves, 5 + 1 and 6 + 1.
    tx_sprite_setSize(s, 10.7f, 4);
    ASSERT_TRUE(txs::pushSpriteTable(L, s));
    lua_setglobal(L, "t");
    EXPECT_EQ(eval("t.x .. ',' .. t.y .. ',' .. t.width .. ',' .. t.height"), "6.0,7.0,10.0,4.0");
    // Bounds give the top left, but x and y hold the centre: 0 + 20 / 2 = 10 and 0 + 2 / 2 = 1.
    tx_sprite_setbounds(s, QVRect{0, 0, 20, 2});
    EXPECT_EQ(eval("t.x .. ',' .. t.y .. ',' .. t.width"), "10.0,1.0,20.0");
    float x = -1, y = -1;
    tx_sprite_getPosition(s, &x, &y);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(y, 1.0f);
    tx_sprite_free(s);
}

TEST_F(SpriteFixture, CSpritesWithoutLuaAreFreedByTheGame)
{
    qvxversion = 30100;
    // The test calls no start(), and the rest of it depends on there being no Lua state. Ownership
    // differs here: no collector takes part, and a copy must be freed and listed by hand.
    ASSERT_EQ(L, nullptr);
    LCDSprite* s = tx_newSprite();
    ASSERT_NE(s, nullptr);
    LCDSprite_setCollideRect(s, QVRect{0, 0, 4, 4});
    tx_sprite_addSprite(s);
    EXPECT_TRUE(inWorld(s));
    LCDSprite* copy = tx_sprite_copy(s);
    EXPECT_EQ(tx_sprite_spriteCount(), 1) << "a plain copy is not listed";
    tx_sprite_free(copy);
    tx_sprite_free(s);
    EXPECT_EQ(listed().size(), 0u);
    EXPECT_EQ(tx_sprite_liveRecords(), 0);
    // Freeing null must not crash; it is recorded as a null check that names the function and its
    // argument.
    tx_sprite_free(nullptr);
    ASSERT_FALSE(qvtest::nullChecks().empty());
    EXPECT_EQ(qvtest::nullChecks().back().function, "tx_sprite_free");
    EXPECT_EQ(qvtest::nullChecks().back().argument, "s");
}

// These are globals because the update callbacks are lambdas without captures, which can serve as
// plain C function pointers but cannot reach the test's locals.
LCDSprite* freedByTheFirst = nullptr;
int secondCalls = 0;

// Unlike the Lua sprite that is dropped during a pass and still called, a C sprite freed outright
// is gone at once, so the pass must not reach it even though it was queued.
TEST_F(SpriteFixture, CSpriteFreedByAnotherUpdateIsNotCalledAfterwards)
{
    qvxversion = 30100;
    ASSERT_EQ(L, nullptr);
    LCDSprite* first = tx_newSprite();
    LCDSprite* second = tx_newSprite();
    tx_sprite_setZIndex(first, 0);
    tx_sprite_setZIndex(second, 1);
    freedByTheFirst = second;
    secondCalls = 0;
    LCDSprite_setUpdateFunction(first, [](LCDSprite*) {
        // The pointer is cleared after the free, so another call of this callback would not free
        // the same sprite twice.
        if (freedByTheFirst != nullptr) tx_sprite_free(freedByTheFirst);
        freedByTheFirst = nullptr;
    });
    LCDSprite_setUpdateFunction(second, [](LCDSprite*) { ++secondCalls; });
    tx_sprite_addSprite(first);
    tx_sprite_addSprite(second);
    tx_sprite_updateSprites();
    EXPECT_EQ(secondCalls, 0) << "its queue entry went with it";
    EXPECT_EQ(tx_sprite_spriteCount(), 1);
    tx_sprite_free(first);
}

// --- The pass and raising callbacks ----------------------------------------------------

TEST_F(SpriteFixture, RaisingUpdateReachesTheCallerAndTheNextPassCallsEverySprite)
{
    start();
    // Sprite 2 raises, so sprite 3 is not reached and the counts are 1,1,0. The traceback handler
    // shows that the error travels out through S.update to the caller's own handler.
    ASSERT_EQ(run(std::string(kSetup) +
                  "calls = {0, 0, 0} fail = true "
                  "for i = 1, 3 do local s = S.new() s:setZIndex(i) "
                  "  s.update = function() calls[i] = calls[i] + 1 if i == 2 and fail then error('boom') end end "
                  "  s:add() end "
                  "ok, err = xpcall(S.update, debug.traceback)"),
              "");
    EXPECT_EQ(eval("ok"), "false");
    const std::string err = eval("err");
    EXPECT_NE(err.find("boom"), std::string::npos) << err;
    EXPECT_NE(err.find("stack traceback"), std::string::npos) << err;
    EXPECT_EQ(eval("table.concat(calls, ',')"), "1,1,0");
    // If the mark that a pass is running had stayed set, this update would do nothing, as one
    // called from inside a pass does, and the counts would not move.
    ASSERT_EQ(run("fail = false S.update()"), "");
    EXPECT_EQ(eval("table.concat(calls, ',')"), "2,2,1") << "the pass flag and the queue were put back";
}

TEST_F(SpriteFixture, RaisingDrawLeavesTheDrawingOffsetAsItWas)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) +
                  "g.setDrawOffset(3, 4) s = S.new() s:setSize(10, 10) s:moveTo(50, 50) "
                  "function s:draw() error('bad draw') end s:add() "
                  "ok = pcall(S.update)"),
              "");
    EXPECT_EQ(eval("ok"), "false");
    // Drawing runs in the sprite's own coordinates, so the offset differs from the game's while
    // draw is running. An error must not skip putting it back, or later drawing would be shifted.
    EXPECT_EQ(LCD_currentFrameBuffer()->drawState.offsetX, 3);
    EXPECT_EQ(LCD_currentFrameBuffer()->drawState.offsetY, 4);
    ASSERT_EQ(run("function s:draw() drawn = true end s:markDirty() S.update()"), "");
    EXPECT_EQ(eval("drawn"), "true");
}

TEST_F(SpriteFixture, UpdateFromInsideThePassDoesNothing)
{
    start();
    // If the call inside a's update ran a full pass, b would be counted twice. c reaches S.update
    // through its metatable, so it tries to start a pass as well.
    ASSERT_EQ(run(std::string(kSetup) +
                  "n = 0 a = S.new() a:setZIndex(0) function a:update() S.update() end "
                  "b = S.new() b:setZIndex(1) function b:update() n = n + 1 end "
                  "c = S.new() "  // no update of its own: the class's is the pass itself
                  "a:add() b:add() c:add() S.update()"),
              "");
    EXPECT_EQ(eval("n"), "1");
}

// --- Randomised run against a model ------------------------------------------------------

struct ModelSprite {
    // Used to identify the record and to reach its fields; the model does not own it.
    LCDSprite* native;
    int refs;  // slots holding its table
    bool listed;
    bool inWorld;
};

// Runs random steps on Lua sprites and applies each one to a simple model too. After every step
// the model is compared with the display list, the collision world and the all-sprites table, so a
// mismatch is reported at the step that caused it.
class RandomRun : public SpriteFixture {
protected:
    static constexpr int kSlots = 24;
    std::vector<int> slot = std::vector<int>(kSlots, -1);  // model id per slot
    // An entry with no slot left stays here until a collection step finds it unlisted too. Ids are
    // not used twice, whereas the address of a freed sprite may be.
    std::map<int, ModelSprite> alive;
    int nextId = 0;
    // What the run went through, so a model that never reaches the
    // interesting states fails instead of passing idly.
    size_t mostListed = 0, mostInWorld = 0, freedByCollector = 0;

    // The steps' Lua side, compiled once; slots are 1-based there.
    static constexpr const char* kOps =
        "slots = {} "
        "function op_new(i, x) slots[i] = S.new() slots[i]:moveTo(x, 40) end "
        "function op_add(i) slots[i]:add() end "
        "function op_remove(i) S.remove(slots[i]) end "
        "function op_copy(i, j) slots[j] = slots[i]:copy() end "
        "function op_readd(i) slots[i]:add() slots[i]:moveBy(1, 0) end "
        "function op_share(i, j) slots[j] = slots[i] end "
        "function op_drop(i) slots[i] = nil end "
        "function op_pass() S.update() end "
        "function op_removeBottom() local all = S.getAllSprites() if all[1] then all[1]:remove() end end ";

    // Passes two arguments to each function, both raised by 1 for Lua's 1-based slots; Lua ignores
    // the second where it is not declared. An error is recorded as a test failure and popped, so
    // the stack stays balanced.
    static void op(const char* name, int a = 0, int b = 0)
    {
        lua_getglobal(L, name);
        lua_pushinteger(L, a + 1);
        lua_pushinteger(L, b + 1);
        if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
            ADD_FAILURE() << name << ": " << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }

    static LCDSprite* slotSprite(int i)
    {
        lua_getglobal(L, "slots");
        lua_rawgeti(L, -1, i + 1);
        LCDSprite* n = getLCDSpriteAt(L, lua_gettop(L));
        lua_pop(L, 2);
        return n;
    }

    // Takes steps 88 to 99, which concern no single slot: 88 to 93 remove the bottom sprite, 94 to
    // 96 collect and 97 to 99 run an update pass.
    void globalStep(int op_)
    {
        if (op_ < 94) {
            // Sprites no slot holds any more leave the list this way.
            LCDDisplayList* list = LCD_currentFrameBuffer()->displayList;
            // The bottom sprite is noted before the script removes it, since the list has another
            // one afterwards. On an empty list the pointer is null and the script does nothing.
            LCDSprite* bottom = list != nullptr ? list->bottom : nullptr;
            op("op_removeBottom");
            for (auto& [id, other] : alive)
                if (other.native == bottom) other.listed = other.inWorld = false;
        } else if (op_ < 97) {
            collect();
            const size_t before = alive.size();
            // The model's rule for what a full collection frees: no slot holds the table and the
            // sprite is not listed. The live record count must then match exactly, which catches
            // leaks and early frees alike.
            for (auto it = alive.begin(); it != alive.end();)
                it = (it->second.refs == 0 && !it->second.listed) ? alive.erase(it) : std::next(it);
            ASSERT_EQ(tx_sprite_liveRecords(), int(alive.size()));
            freedByCollector += before - alive.size();
        } else {
            op("op_pass");
        }
    }

    void step(std::mt19937& rng)
    {
        // Both slots and the step number are drawn in the same order each time, used or not, so a
        // seed always gives the same run.
        std::uniform_int_distribution<int> pick(0, kSlots - 1);
        const int i = pick(rng), j = pick(rng);
        const int op_ = std::uniform_int_distribution<int>(0, 99)(rng);
        if (op_ >= 88) {
            globalStep(op_);
            return;
        }
        if (slot[i] < 0) {
            if (op_ < 70) {
                // op adds 1 to the second argument too, so the -1 makes the x passed to moveTo op_
                // * 3: step 20 passes 59 and the sprite goes to 60.
                op("op_new", i, op_ * 3 - 1);
                alive[nextId] = ModelSprite{slotSprite(i), 1, false, false};
                slot[i] = nextId++;
            }
            return;
        }
        // The reference stays valid when the copy step inserts a new entry, because std::map does
        // not move its elements.
        ModelSprite& m = alive[slot[i]];
        const bool hasRect = m.native->collideRect.width != 0 && m.native->collideRect.height != 0;
        if (op_ < 20) {
            op("op_add", i);
            // Adding with an empty rect leaves the flag as it was; it does not take a sprite out
            // of the world.
            if (hasRect) m.inWorld = true;
            m.listed = true;
        } else if (op_ < 35) {
            op("op_remove", i);
            m.listed = m.inWorld = false;
        } else if (op_ < 45) {
            if (slot[j] >= 0) return;
            op("op_copy", i, j);
            // A copy starts with one reference of its own. It is listed if its source is, and
            // enters the world only with a non-empty rect, whether or not the source is in there.
            alive[nextId] = ModelSprite{slotSprite(j), 1, m.listed, m.listed && hasRect};
            slot[j] = nextId++;
        } else if (op_ < 60) {
            // The collide rect straight through the library; adding again
            // (listed sprites only) puts a non-empty one into the world.
            const float w = float(op_ % 3) * 4, h = float(op_ % 4) * 3;
            // Step 45 gives 0 x 3, an empty rect, and step 46 gives 4 x 6. Setting the rect alone
            // changes nothing in the model, and an empty one does not remove a sprite that is
            // already in the world.
            LCDSprite_setCollideRect(m.native, QVRect{1, 1, w, h});
            if (m.listed) {
                op("op_readd", i);
                if (w != 0 && h != 0) m.inWorld = true;
            }
        } else if (op_ < 70) {
            if (slot[j] >= 0 || j == i) return;
            op("op_share", i, j);
            ++m.refs;
            slot[j] = slot[i];
        } else if (op_ < 88) {
            op("op_drop", i);
            // The entry stays in the model even at zero references, since a listed sprite lives on
            // without a slot.
            --m.refs;
            slot[i] = -1;
        }
    }

    void checkAgreement()
    {
        std::set<LCDSprite*> wantListed, wantWorld;
        for (const auto& [id, m] : alive) {
            if (m.listed) wantListed.insert(m.native);
            if (m.inWorld) wantWorld.insert(m.native);
        }
        ASSERT_EQ(listed(), wantListed);
        mostListed = std::max(mostListed, wantListed.size());
        mostInWorld = std::max(mostInWorld, wantWorld.size());
        std::set<LCDSprite*> world;
        for (const auto& [id, m] : alive)
            if (inWorld(m.native)) world.insert(m.native);
        ASSERT_EQ(world, wantWorld);
        CollisionWorld* cw = LCD_currentFrameBuffer()->collisionWorld;
        // The loop above asks only about sprites the model knows. Comparing the count as well
        // catches a stray item left behind by a freed one.
        ASSERT_EQ(cw != nullptr ? tommy_hashlin_count(&cw->items) : 0u, wantWorld.size());
        std::set<LCDSprite*> kept;
        tx_sprite_pushAllSprites(L);
        if (lua_istable(L, -1)) {
            lua_pushnil(L);
            while (lua_next(L, -2)) {
                // The table's keys are the native pointers. The value alone is popped, because
                // lua_next needs the key to go on.
                kept.insert(static_cast<LCDSprite*>(lua_touserdata(L, -2)));
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        ASSERT_EQ(kept, wantListed);
    }

    void runSteps(uint32_t seed, int steps)
    {
        std::mt19937 rng(seed);
        for (int n = 0; n < steps; ++n) {
            // A fatal assertion inside a helper ends only that helper, so it is checked here to
            // stop the run at the failing step.
            ASSERT_NO_FATAL_FAILURE(step(rng)) << "step " << n;
            ASSERT_NO_FATAL_FAILURE(checkAgreement()) << "step " << n;
        }
    }

    // Lua's references go first, then the model's, and the collection must leave no record. The
    // step counters are kept, so the minimums at the end of the test cover both runs together.
    void emptyAll()
    {
        ASSERT_EQ(run("S.removeAll() slots = {}"), "");
        std::fill(slot.begin(), slot.end(), -1);
        alive.clear();
        collect();
        ASSERT_EQ(tx_sprite_liveRecords(), 0);
    }
};

TEST_F(RandomRun, ListWorldAndAllSpritesTableAgreeAndEveryRecordIsFreed)
{
    start();
    ASSERT_EQ(run(std::string(kSetup) + kOps), "");
    // The collision world's pools, the display list's dirty rects and
    // Lua's tables keep the size their peak gave them, so a first run of
    // the same steps sets the baseline; the second must end on it.
    ASSERT_NO_FATAL_FAILURE(runSteps(20261227, 10000));
    ASSERT_NO_FATAL_FAILURE(emptyAll());
    const int64_t baseline = heapInUse();
    ASSERT_NO_FATAL_FAILURE(runSteps(20261227, 10000));
    ASSERT_NO_FATAL_FAILURE(emptyAll());
    // The slack is for the whole run: losing a single byte in each of the 10000 steps would
    // already exceed it.
    EXPECT_LE(heapInUse(), baseline + 1024);
    EXPECT_GE(mostListed, 10u);
    EXPECT_GE(mostInWorld, 3u);
    EXPECT_GE(freedByCollector, 200u);
}

}  // namespace
