// The Lua table snapshot on the running game's Lua state: cycles, shared
// tables, key texts that collide, string and function texts, images with
// and without a loaded path, sample players, the size formulas, a chain of
// nested tables far deeper than any stack, and the loader's path record.
#include <wx/log.h>

#include <cstring>

#include "LuaTable.h"
#include "api/lua/luautil.h"
#include "audio/sample.h"
#include "audio/sampleplayer.h"
#include "memory_game.h"
#include "profiler_fixture.h"

namespace {

// Takes snapshots of the running game's global table and checks the type, text, count and size of
// their members. A test creates globals with Run, calls Take, then reads them through Global and
// Member. The root table is held here, while nested tables are found through the global
// tablesByAddress map, so that several members can point to one table. Drop frees both, and
// pointers from one Take are dead after the next.
class SnapshotTest : public memtest::GameTest {
 protected:
  LuaTable* root = nullptr;

  // The map is global, so tables left in it would carry over into the next test.
  void TearDown() override
  {
    Drop();
    GameTest::TearDown();
  }

  // Nested tables are deleted through the map alone, once each, however many members point to
  // them. The root is deleted separately, which relies on its having no entry in the map.
  void Drop()
  {
    delete root;
    root = nullptr;
    for (auto& [address, table] : tablesByAddress) delete table;
    tablesByAddress.clear();
  }

  // The snapshot of the global table, as the Lua Memory window takes it.
  void Take()
  {
    Drop();
    ReadLuaClassMetatables(L);
    const int top = lua_gettop(L);
    lua_getglobal(L, "_G");
    root = LuaTable::NewWithLuaState(L);
    lua_pop(L, 1);
    // NewWithLuaState leaves the table it reads on the stack, so the single pop above must restore
    // the old height. A failed ASSERT here returns from Take only, not from the test that called
    // it.
    ASSERT_EQ(lua_gettop(L), top) << "the stack is left as it was";
    ASSERT_NE(root, nullptr);
  }

  // Members are stored under the text of their key, so the number 1 is found as "1". A missing key
  // records a failure and gives an empty static member, which keeps the returned reference valid.
  const LuaTableMember& Member(const LuaTable* table, const char* key)
  {
    static const LuaTableMember none;
    auto found = table->members.find(wxString::FromUTF8(key));
    EXPECT_NE(found, table->members.end()) << key;
    return found != table->members.end() ? found->second : none;
  }
  const LuaTableMember& Global(const char* key) { return Member(root, key); }
};

// 56 bytes, 16 per array slot and 24 per hash node, as the interpreter
// sizes a table built from these constructors.
constexpr int32_t kOneNodeTable = 56 + 24;

TEST_F(SnapshotTest, ATableHoldingItselfEndsTheWalk)
{
  Run("selfish = {} selfish.me = selfish");
  Take();
  const LuaTableMember& outer = Global("selfish");
  ASSERT_NE(outer.table, nullptr);
  EXPECT_EQ(outer.type, "table");
  const LuaTableMember& inner = Member(outer.table, "me");
  EXPECT_EQ(inner.table, outer.table);
  // The inner member is met while its table is still being walked, so its text and size are taken
  // before there is anything to count. The outer one is filled in afterwards: 1 item and 56 + 24 =
  // 80 bytes.
  EXPECT_EQ(inner.value, "0 items");
  EXPECT_EQ(inner.size, 0);
  EXPECT_EQ(outer.table->count, 1);
  EXPECT_EQ(outer.table->size, kOneNodeTable);
  EXPECT_EQ(outer.value, "1 items");
  EXPECT_EQ(outer.size, kOneNodeTable);
}

TEST_F(SnapshotTest, OneTableUnderTwoKeysIsWalkedOnceAndCountedTwice)
{
  Run("shared = {'x'} holder = {a = shared, b = shared}");
  Take();
  const LuaTable* holder = Global("holder").table;
  ASSERT_NE(holder, nullptr);
  const LuaTableMember& a = Member(holder, "a");
  const LuaTableMember& b = Member(holder, "b");
  ASSERT_NE(a.table, nullptr);
  EXPECT_EQ(a.table, b.table);
  EXPECT_EQ(a.table, Global("shared").table);
  // One array slot, the one hash node that even an empty hash part is charged, and a string of 1
  // character plus 33 bytes: 130 in all.
  const int32_t sharedSize = 56 + 16 + 24 + 1 + 33;
  EXPECT_EQ(a.size, sharedSize);
  EXPECT_EQ(b.size, sharedSize);
  // Its own two members plus the one item of shared, counted under each key. The size likewise
  // takes in shared twice: 56 + 48 + 260 = 364.
  EXPECT_EQ(holder->count, 2 + 2);
  EXPECT_EQ(holder->size, 56 + 24 * 2 + 2 * sharedSize);
}

TEST_F(SnapshotTest, KeysOneAndQuotedOneShareAMemberButBothCount)
{
  Run("clash = {[1] = 'int', ['1'] = 'str'}");
  Take();
  const LuaTable* clash = Global("clash").table;
  ASSERT_NE(clash, nullptr);
  EXPECT_EQ(clash->members.size(), 1u);
  EXPECT_EQ(clash->count, 2);
  const wxString value = Member(clash, "1").value;
  // Both keys have the text "1", so one member overwrites the other, and the test accepts either
  // as the survivor. Count and size still include both entries: 56 + 48 + 72 = 176.
  EXPECT_TRUE(value == "\"int\"" || value == "\"str\"") << value;
  EXPECT_EQ(clash->size, 56 + 24 * 2 + 2 * (3 + 33)) << "both keys sit in the hash part";
}

TEST_F(SnapshotTest, ValueTexts)
{
  // The doubled backslashes leave the escapes for Lua to read, so tabbed holds a real tab and bad
  // holds the single byte 255, which is not valid UTF-8.
  Run("long = string.rep('a', 600) tabbed = 'a\\tb' nl = 'x\\r\\n' ctl = 'a\\1' bad = 'a\\255b' "
      "empty = {} flag = true half = 0.5 big = 42 nothing_here = nil kC = print "
      "keys = {[2.5] = 1}");
  Take();
  const struct {
    const char* key;
    const char* type;
    std::string value;
    int32_t size;
  } cases[] = {
      {"long", "string", "\"" + std::string(501, 'a') + "...\"", 600 + 33},
      {"tabbed", "string", "\"a\\tb\"", 3 + 33},
      {"nl", "string", "\"x\\r\\n\"", 3 + 33},
      {"ctl", "string", "\"a\\x01\"", 2 + 33},
      {"bad", "string", "\"a\\xFFb\"", 3 + 33},
      {"empty", "table", "0 items", kOneNodeTable},
      {"flag", "boolean", "true", 0},
      {"half", "number", "0.5000", 0},
      {"big", "number", "42", 0},
      {"kC", "C function", "function <C>", 0},
  };
  for (const auto& c : cases) {
    const LuaTableMember& m = Global(c.key);
    EXPECT_EQ(m.type, c.type) << c.key;
    EXPECT_EQ(m.value.utf8_string(), c.value) << c.key;
    EXPECT_EQ(m.size, c.size) << c.key;
  }
  EXPECT_EQ(Global("empty").table->count, 0);
  // A key that is not a whole number is written with four decimals, as such values are.
  EXPECT_EQ(Global("keys").table->members.begin()->first, "2.5000");
  EXPECT_EQ(root->members.count("nothing_here"), 0u) << "a nil global is no entry";
}

TEST_F(SnapshotTest, ALuaFunctionShowsItsSourceAndLine)
{
  const char* chunk = "\n\nfunction described(a)\n  return {a, 'k', 3.5}\nend\n";
  ASSERT_EQ(luaL_loadbuffer(L, chunk, std::strlen(chunk), "@fixture.lua"), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  Take();
  const LuaTableMember& f = Global("described");
  EXPECT_EQ(f.type, "lua function");
  EXPECT_EQ(f.value, "function <fixture.lua:3>");
  EXPECT_GT(f.size, 128 + 16 * 2) << "the constants and instructions count";
}

TEST_F(SnapshotTest, ImagesFromFilesShowTheirPath)
{
  // The first image comes from the 12 by 7 file that SetUp writes into the game's folder. The
  // second is created in memory, so it has no path to show.
  Run("pic = quorvane.graphics.image.new('pic') made = quorvane.graphics.image.new(5, 4)");
  Take();
  const LuaTableMember& pic = Global("pic");
  EXPECT_EQ(pic.type, "userdata");
  EXPECT_TRUE(pic.value.StartsWith("image (12x7) <")) << pic.value;
  EXPECT_TRUE(pic.value.EndsWith("pic.qvi>")) << pic.value;
  EXPECT_GT(pic.size, 20);
  const LuaTableMember& made = Global("made");
  EXPECT_EQ(made.value, "image (5x4)");
  EXPECT_GT(made.size, 20);
}

TEST_F(SnapshotTest, SamplePlayersCountTheirSample)
{
  Run("player = quorvane.sound.sampleplayer.new(quorvane.sound.sample.new(0.25))");
  Take();
  const LuaTableMember& player = Global("player");
  EXPECT_EQ(player.value, "sample player");
  lua_getglobal(L, "player");
  // The global still refers to the player after the pop, so the object is not collected while its
  // pointer is in use.
  auto* object = static_cast<LuaObject*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  const AudioSample* sample = static_cast<SamplePlayer*>(object->ptr)->sample;
  ASSERT_NE(sample, nullptr);
  EXPECT_GT(sample->capacity, 0u);
  EXPECT_EQ(player.size, int32_t(196 + sample->capacity));

  // A player with no sample: the player's own figure.
  SamplePlayer bare{};
  LuaObject header{};
  header.ptr = &bare;
  SamplePlayer* got = nullptr;
  // Starts as a non-null dummy, so the null expected below can only have been written by the call.
  AudioSample* gotSample = reinterpret_cast<AudioSample*>(1);
  int size = 0;
  userdata_get_sampleplayer(&header, &got, &gotSample, &size);
  EXPECT_EQ(got, &bare);
  EXPECT_EQ(gotSample, nullptr);
  EXPECT_EQ(size, 196);
}

TEST_F(SnapshotTest, AHundredThousandNestedTablesNeedNoDeepStack)
{
  Run("chain = {} local t = chain for i = 1, 100000 do t.next = {} t = t.next end");
  Take();
  const LuaTable* chain = Global("chain").table;
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->count, 100000);
  // The chain has its first table and 100000 nested ones of 80 bytes each, 8000080 in total.
  EXPECT_EQ(chain->size, 100001 * kOneNodeTable);
  const LuaTable* deepest = chain;
  int depth = 0;
  // Each table but the last has "next" as its only member, so taking the first member follows the
  // chain with a loop and no recursion.
  while (!deepest->members.empty()) {
    deepest = deepest->members.begin()->second.table;
    ++depth;
  }
  EXPECT_EQ(depth, 100000);
  EXPECT_EQ(deepest->size, kOneNodeTable);
}

TEST_F(SnapshotTest, ARootThatIsNoTableIsRefused)
{
  // Has to exist before the call to catch the message that it logs.
  proftest::LogLines log;
  lua_pushinteger(L, 3);
  EXPECT_EQ(LuaTable::NewWithLuaState(L), nullptr);
  lua_pop(L, 1);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("luatable is expected to be on lua stack"), std::string::npos);
}

TEST(LoadedPaths, TheFirstPathOfAnAddressStaysUntilAGameLoads)
{
  int one = 0, two = 0;
  // The record is shared by the whole process, so paths noted by games loaded in earlier tests are
  // cleared first.
  clearPathAddresses();
  dataLoadedFromPath(&one, "/Games/A.qvx/pic.qvi");
  dataLoadedFromPath(&two, "/Games/A.qvx/pic.qvi");
  // The address already has a path, so this one is ignored. The two variables serve only as
  // distinct addresses.
  dataLoadedFromPath(&one, "/Games/A.qvx/other.qvi");
  EXPECT_EQ(LoadedPathForAddress(&one), "/Games/A.qvx/pic.qvi");
  EXPECT_EQ(LoadedPathForAddress(&two), "/Games/A.qvx/pic.qvi");
  clearPathAddresses();
  EXPECT_EQ(LoadedPathForAddress(&one), "");
}

}  // namespace
