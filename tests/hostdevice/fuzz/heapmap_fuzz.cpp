// A device's "memstats" report (its heap's base, one "address size" line per
// free block, the end address) read by the connection and laid out by the
// Memory pane's heap map: the ranges of the list and the rectangles each
// paints in a control of the usual size. Whatever the device claims, a paint
// fills at most the rows the map shows, per range.
#include <wx/init.h>
#include <wx/log.h>

#include <cstddef>
#include <cstdint>

#include "DeviceConnection.h"
#include "MemoryPool.h"
#include "../../support/null_device_listener.h"
#include "SerialReadThread.h"

namespace {

struct Memory : MemoryInterface {
  void DeviceStateChanged(bool) override {}
  void ProcessMemoryBlocks(FreeBlockList* blocks) override
  {
    const wxSize client(1024, 320);
    for (const MemoryPool::Range& range : MemoryPool::Ranges(*blocks)) {
      const std::vector<wxRect2DDouble> rects = MemoryPool::FillRange(range.start, range.end, client);
      // A band and an edge per row, on the map's rows and no others.
      if (rects.size() > 2 * (MemoryPool::kRows + 1)) __builtin_trap();
    }
    delete blocks;
  }
};

bool started = [] {
  wxInitialize();
  wxLog::EnableLogging(false);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static qvtest::NullDeviceListener main;
  static Memory memory;
  DeviceConnection connection(&main);
  connection.pollTimer.Stop();
  connection.inputMode = kInputMemoryBlocks;
  connection.memoryHandler = &memory;
  SerialReadThread reader(&connection, 2);
  connection.readerThread = &reader;
  if (size > 0) reader.QueueBytes(data, size);
  reader.QueueBytes(reinterpret_cast<const uint8_t*>("\n"), 1);
  for (int i = 0; i < 64 && reader.QueuedBytes() > 0; ++i) connection.HandleSerialInput();
  connection.readerThread = nullptr;
  return 0;
}
