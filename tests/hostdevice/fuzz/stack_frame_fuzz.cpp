// Random frame lines of a Lua trace: every line gives a name and a source.
#include <cstddef>
#include <cstdint>

#include "qvdatatypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  StackFrame frame;
  frame.InitWithLuaLine(wxString::FromUTF8(reinterpret_cast<const char*>(data), size));
  if (frame.name.empty()) __builtin_trap();
  return 0;
}
