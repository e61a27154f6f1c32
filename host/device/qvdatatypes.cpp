/*
 * Turns raw device records into what the tools display: summed CPU shares, free blocks in offset
 * order, and readable names for Lua stack frames. Sorting is put off until the blocks are asked
 * for.
 */
#include "qvdatatypes.h"

#include <algorithm>

double DeviceStats::SysPct() const { return kernelPct + serialPct + wifiPct + tracePct; }

// The idle share is whatever the reported shares leave of 100.
double DeviceStats::IdlePct() const { return 100 - SysPct() - gamePct - audioPct - gcPct; }

void FreeBlockList::AddBlock(int offset, int size)
{
  blocks.push_back(FreeBlock{offset, size});
  sorted = false;
}

std::vector<FreeBlock> FreeBlockList::Blocks()
{
  if (!sorted) {
    std::sort(blocks.begin(), blocks.end());
    sorted = true;
  }
  return blocks;
}

namespace {

wxString LuaTypeName(char letter)
{
  switch (letter) {
    case 'F': return "function";
    case 'M': return "main";
    case 'f': return "field";
    case 'g': return "global";
    case 'l': return "local";
    case 'm': return "method";
    case 'u': return "upvalue";
    default: return wxString::Format("%c?", letter);
  }
}

}  // namespace

void StackFrame::InitWithLuaLine(const wxString& line)
{
  text = line;
  static const struct {
    const char* line;
    const char* name;
  } special[] = {
      {"-t", "(...tail calls...)"}, {"EGC", "emergency GC"}, {"GC", "GC"}, {"GC step", "GC step"}, {"C", "(C)"},
  };
  // These match the whole line and must be tried before the split, since "GC step" contains a
  // space itself. Their source stays untouched.
  for (const auto& s : special)
    if (line == s.line) {
      name = s.name;
      return;
    }
  const size_t space = line.find(' ');
  if (space == wxString::npos) {
    name = "(error)";
    source = line;
    return;
  }
  source = line.substr(0, space);
  source.Trim(true);
  if (space + 1 >= line.length()) {
    name = "(missing)";
    return;
  }
  // A character beyond the 8-bit range is reduced to 8 bits.
  const char letter = char(static_cast<unsigned char>(wxUint32(line[space + 1].GetValue()) & 0xff));
  const wxString rest = line.substr(space + 2);
  // The letter after the first space gives the kind and the rest is the name: "a.lua:3 mdraw"
  // becomes "method draw" with source "a.lua:3", and "a.lua:3 _index" becomes "metamethod
  // __index".
  if (letter == 'M')
    name = "main chunk";
  else if (letter == '_' && !rest.empty())
    name = "metamethod __" + rest;
  else
    name = LuaTypeName(letter) + " " + (rest.empty() ? wxString("(missing)") : rest);
}

LuaSample::~LuaSample()
{
  // The sample owns its frames, which is why it cannot be copied.
  for (StackFrame* f : stack) delete f;
}
