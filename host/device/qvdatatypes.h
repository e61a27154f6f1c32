// The small records a device (or the simulator's own runtime) reports to
// the developer tools: a statistics report, a heap's free ranges, and one
// Lua profiler sample with its call stack.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <vector>

struct DeviceStats {
  int32_t frameCount = 0;
  double frameTime = 0;
  double gcTime = 0;
  int32_t displayTime = 0;
  int32_t currentTime = 0;
  int32_t memAllocated = 0;
  int32_t memReserved = 0;
  double kernelPct = 0;
  double serialPct = 0;
  double gamePct = 0;
  double gcPct = 0;
  double wifiPct = 0;
  double tracePct = 0;
  double audioPct = 0;

  double SysPct() const;
  double IdlePct() const;
};

struct FreeBlock {
  int32_t offset;
  int32_t size;
  bool operator<(const FreeBlock& other) const { return offset < other.offset; }
};

class FreeBlockList {
 public:
  FreeBlockList() = default;
  FreeBlockList(const FreeBlockList& other) = default;
  FreeBlockList& operator=(const FreeBlockList& other) = default;
  ~FreeBlockList() = default;

  void AddBlock(int offset, int size);
  // The blocks in offset order (sorted on the first call after an add).
  std::vector<FreeBlock> Blocks();

  int32_t total = 0;
  uint64_t base = 0;
  std::vector<FreeBlock> blocks;
  bool sorted = false;
};

struct StackFrame {
  int32_t kind = 0;
  wxString name;
  wxString source;
  wxString text;

  // Fills text, name and source from one frame line of a Lua trace.
  void InitWithLuaLine(const wxString& line);
};

struct LuaSample {
  LuaSample() = default;
  LuaSample(const LuaSample&) = delete;
  LuaSample& operator=(const LuaSample&) = delete;
  ~LuaSample();

  int64_t time = 0;
  int64_t frame = 0;
  int64_t frameTime = 0;
  int64_t gcTime = 0;
  int64_t gcState = 0;
  int64_t totalBytes = 0;
  int64_t gcEstimate = 0;
  std::vector<StackFrame*> stack;  // owned, innermost call first
};
