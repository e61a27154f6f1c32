// The report records: the statistics shares, the free-block list's order and
// copies, and the frame lines of a Lua trace.
#include <gtest/gtest.h>

#include "qvdatatypes.h"

namespace {

TEST(DeviceStatsTest, IdleIsWhatTheOtherSharesLeave)
{
  DeviceStats s;
  EXPECT_EQ(s.IdlePct(), 100);
  s.kernelPct = 1;
  s.serialPct = 2;
  s.wifiPct = 3;
  s.tracePct = 4;
  s.gamePct = 50;
  s.audioPct = 5;
  s.gcPct = 6;
  // The system share is kernel, serial, wifi and trace: 1 + 2 + 3 + 4 = 10. Game, audio and
  // garbage collection are counted apart, so idle is 100 - 10 - 50 - 5 - 6 = 29.
  EXPECT_EQ(s.SysPct(), 10);
  EXPECT_EQ(s.IdlePct(), 29);
}

TEST(FreeBlockListTest, BlocksComeInOffsetOrderAndCopiesStandAlone)
{
  FreeBlockList list;
  list.AddBlock(300, 3);
  list.AddBlock(100, 1);
  list.AddBlock(200, 2);
  auto offsets = [](const std::vector<FreeBlock>& blocks) {
    std::vector<int> out;
    for (const auto& b : blocks) out.push_back(b.offset);
    return out;
  };
  EXPECT_EQ(offsets(list.Blocks()), (std::vector<int>{100, 200, 300}));
  // Blocks() sorts when asked and remembers it; adding a block clears the flag, so the next call
  // sorts again.
  EXPECT_TRUE(list.sorted);
  list.AddBlock(50, 5);
  EXPECT_FALSE(list.sorted);
  EXPECT_EQ(offsets(list.Blocks()), (std::vector<int>{50, 100, 200, 300}));

  list.total = 400;
  list.base = 0x600000;
  FreeBlockList copy(list);
  EXPECT_EQ(copy.total, 400);
  EXPECT_EQ(copy.base, 0x600000u);
  EXPECT_TRUE(copy.sorted);
  // A fifth block in the copy must leave four in the original.
  copy.AddBlock(1, 1);
  copy.total = 1;
  EXPECT_EQ(list.blocks.size(), 4u);
  EXPECT_EQ(list.total, 400);
}

TEST(StackFrameTest, FrameLinesGiveTheirNameAndSource)
{
  // The text before the first space is the source, the next letter the kind and the rest the name:
  // "a.lua:1 mdraw" gives "method draw" at a.lua:1. Tail calls, collector lines and "C" have no
  // source, and a source with nothing after it gives "(error)".
  const struct {
    const char* line;
    const char* name;
    const char* source;
  } cases[] = {
      {"-t", "(...tail calls...)", ""},
      {"EGC", "emergency GC", ""},
      {"GC", "GC", ""},
      {"GC step", "GC step", ""},
      {"C", "(C)", ""},
      {"main.lua:12", "(error)", "main.lua:12"},
      {"main.lua:12 gupdate", "global update", "main.lua:12"},
      {"main.lua:3 M", "main chunk", "main.lua:3"},
      {"a.lua:1 _index", "metamethod __index", "a.lua:1"},
      {"a.lua:1 _", "_? (missing)", "a.lua:1"},
      {"a.lua:1 ", "(missing)", "a.lua:1"},
      {"a.lua:1 xbar", "x? bar", "a.lua:1"},
      {"a.lua:1 l", "local (missing)", "a.lua:1"},
      {"a.lua:1 mdraw", "method draw", "a.lua:1"},
      {"a.lua:1 Ffn", "function fn", "a.lua:1"},
      {"a.lua:1 ffield", "field field", "a.lua:1"},
      {"a.lua:1 uup", "upvalue up", "a.lua:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StackFrame f;
    f.InitWithLuaLine(c.line);
    EXPECT_EQ(f.text, c.line);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.source, c.source);
    EXPECT_EQ(f.kind, 0);
  }
}

TEST(StackFrameTest, AWideKindLetterIsCutTo8Bits)
{
  StackFrame f;
  // U+0167 cut to 8 bits is 'g'.
  f.InitWithLuaLine(wxString::FromUTF8("s:1 \xc5\xa7" "draw"));
  EXPECT_EQ(f.name, "global draw");
}

TEST(LuaSampleTest, DeletesItsFrames)
{
  auto* sample = new LuaSample;
  // The sample owns the frames pushed onto its stack and must delete them itself, as the stack
  // holds raw pointers.
  sample->stack.push_back(new StackFrame);
  sample->stack.push_back(new StackFrame);
  delete sample;  // the leak checker holds the frames to account
}

}  // namespace
