// The allocation log's replay into list rows over hand-made log records,
// the labels of their Lua frames, and the stack order "Invert Stack" picks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MallocFrame.h"

namespace {

// Feeds hand-made log records to ReplayAllocationLog and hand-made frames to MallocFrameLabel,
// with no game or window running. At and Record turn plain numbers into log entries, and Rows
// holds the result so that it is freed when a test ends. The first tests cover how allocations and
// frees pair up into rows and the live byte total; the later ones cover the text of a single frame
// and the order of a whole stack.
void* At(uintptr_t address) { return reinterpret_cast<void*>(address); }

// A size of 0 records a free. The arguments come in a different order from the fields of
// AllocInstance, which is filled by position.
AllocInstance Record(uintptr_t address, uint64_t size, int32_t frame, AllocFrame* frames = nullptr)
{
  return AllocInstance{frames, size, At(address), frame};
}

// The caller owns the rows of a replay, and the destructor deletes them even when an ASSERT leaves
// the test early. A copy would delete the same rows twice, so keep each one where it was made.
struct Rows {
  std::vector<Allocation*> rows;
  ~Rows()
  {
    for (Allocation* row : rows) delete row;
  }
};

TEST(MallocReplay, RecordsBecomeOneRowPerBlock)
{
  const struct {
    const char* what;
    std::vector<AllocInstance> log;
    // Per row: address, size, frame count, live.
    std::vector<std::tuple<uintptr_t, uint64_t, int32_t, bool>> want;
    // The amount the replay should add to the caller's total. In the second case that is 48 - 48 +
    // 16 = 16; in the third, the 64 bytes replace the 48 instead of adding to them.
    double liveBytes;
  } cases[] = {
      {"an allocation and its free", {Record(0x100, 48, 1), Record(0x100, 0, 2)}, {{0x100, 48, 1, false}}, 0},
      {"a new allocation after a free at the address",
       {Record(0x100, 48, 1), Record(0x100, 0, 2), Record(0x100, 16, 3)},
       {{0x100, 48, 1, false}, {0x100, 16, 3, true}},
       16},
      {"two allocations at one live address",
       {Record(0x100, 48, 1), Record(0x100, 64, 5)},
       {{0x100, 64, 5, true}},
       64},
      {"a free with no row (allocated before the log was cleared)", {Record(0x200, 0, 1)}, {}, 0},
      {"blocks side by side",
       {Record(0x100, 8, 1), Record(0x200, 24, 1), Record(0x100, 0, 2)},
       {{0x100, 8, 1, false}, {0x200, 24, 1, true}},
       24},
  };
  for (const auto& c : cases) {
    // Starting from 100 tells adding apart from overwriting: the second case must end at 116.
    double live = 100;  // the replay adds to what it is given
    Rows r{ReplayAllocationLog(c.log.data(), int(c.log.size()), true, &live)};
    // Stops the test on a wrong count, as the loop below indexes rows by the expected number.
    ASSERT_EQ(r.rows.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const auto& [address, size, frame, isLive] = c.want[i];
      EXPECT_EQ(r.rows[i]->address, address) << c.what;
      EXPECT_EQ(r.rows[i]->size, size) << c.what;
      EXPECT_EQ(r.rows[i]->sizeText, std::to_string(size)) << c.what;
      EXPECT_EQ(r.rows[i]->frameCount, frame) << c.what;
      EXPECT_EQ(r.rows[i]->timeText, std::to_string(frame)) << c.what;
      EXPECT_EQ(r.rows[i]->live, isLive) << c.what;
    }
    EXPECT_EQ(live, 100 + c.liveBytes) << c.what;
  }
}

TEST(MallocReplay, AnEmptyLogGivesNoRowsAndLeavesTheBytes)
{
  double live = 7;
  EXPECT_TRUE(ReplayAllocationLog(nullptr, 0, true, &live).empty());
  EXPECT_EQ(live, 7);
}

TEST(MallocReplay, AddressTextsAreLowerCaseHex)
{
  const AllocInstance log[] = {Record(0xABCDEF0, 1, 0)};
  // The live total is optional, and null leaves it out.
  Rows r{ReplayAllocationLog(log, 1, true, nullptr)};
  EXPECT_EQ(r.rows[0]->addressText, "0xabcdef0");
}

TEST(MallocFrameLabels, EachFrameFormGivesItsLabel)
{
  const struct {
    const char* source;
    const char* name;
    const char* namewhat;
    int32_t line;
    // A line of -1 means there is none. A named function has a space after the colon, a metamethod
    // has no space there but gains "__", and a frame with neither name nor line gives an empty
    // label.
    const char* want;
  } cases[] = {
      {"@main.lua", "update", "global", 12, "@main.lua: 12 update"},
      {"@main.lua", "update", "global", -1, "@main.lua update"},
      {"@main.lua", "index", "metamethod", 7, "@main.lua:7 __index"},
      {"=[C]", "add", "metamethod", -1, "=[C] __add"},
      {"@main.lua", nullptr, "", 30, "@main.lua:30"},
      {"=[C]", nullptr, "", -1, ""},
  };
  for (const auto& c : cases) {
    AllocFrame frame{nullptr, const_cast<char*>(c.source), c.name, c.namewhat, c.line};
    EXPECT_EQ(MallocFrameLabel(frame), c.want) << c.source << " " << (c.name ? c.name : "(none)");
  }
}

TEST(MallocFrameLabels, InvertPutsTheAllocatingFunctionFirst)
{
  // Innermost first, as the log keeps them: a C function called from a
  // Lua function called from the main chunk, with one frame of no label.
  AllocFrame main{nullptr, const_cast<char*>("@main.lua"), nullptr, "", 40};
  // With no name and no line its label is empty, so the stack of four frames gives one row and
  // just two children.
  AllocFrame skipped{&main, const_cast<char*>("=[C]"), nullptr, "", -1};
  AllocFrame grow{&skipped, const_cast<char*>("@main.lua"), "grow", "local", 6};
  AllocFrame c{&grow, const_cast<char*>("=[C]"), "insert", "field", -1};
  const AllocInstance log[] = {Record(0x100, 32, 3, &c)};

  Rows inverted{ReplayAllocationLog(log, 1, true, nullptr)};
  ASSERT_EQ(inverted.rows.size(), 1u);
  const Allocation* row = inverted.rows[0];
  EXPECT_EQ(row->sourceText, "=[C] insert");
  // The kind goes with the frame shown in the row itself: 2 for the C function here, 1 for the
  // main chunk when the order is turned round below.
  EXPECT_EQ(row->kind, 2);
  ASSERT_EQ(row->children.size(), 2u);
  EXPECT_EQ(row->children[0]->sourceText, "    @main.lua: 6 grow");
  EXPECT_EQ(row->children[1]->sourceText, "    @main.lua:40");
  EXPECT_EQ(row->children[0]->parent, row);
  EXPECT_EQ(row->children[0]->kind, 1);

  // With false the outermost frame becomes the row, and the children run inward to the allocating
  // function.
  Rows outward{ReplayAllocationLog(log, 1, false, nullptr)};
  row = outward.rows[0];
  EXPECT_EQ(row->sourceText, "@main.lua:40");
  EXPECT_EQ(row->kind, 1);
  ASSERT_EQ(row->children.size(), 2u);
  EXPECT_EQ(row->children[0]->sourceText, "    @main.lua: 6 grow");
  EXPECT_EQ(row->children[1]->sourceText, "    =[C] insert");
}

}  // namespace
