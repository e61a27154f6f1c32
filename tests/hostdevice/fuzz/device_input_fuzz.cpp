// Random device input through the connection's interpretation, starting in
// every input mode, with and without controller mode and listeners: the
// first byte picks the start, the rest is what the device sent.
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstddef>
#include <cstdint>

#include "DeviceConnection.h"
#include "../../support/null_device_listener.h"
#include "SerialReadThread.h"

namespace {

using Main = qvtest::NullDeviceListener;
struct Memory : MemoryInterface {
  void DeviceStateChanged(bool) override {}
  // Takes ownership of the block list: Blocks() is called so that the parsed report gets read,
  // then the list is deleted here.
  void ProcessMemoryBlocks(FreeBlockList* blocks) override
  {
    blocks->Blocks();
    delete blocks;
  }
};
struct Trace : TraceInterface {
  void DeviceStateChanged(bool) override {}
  void ProcessLuaTrace(wxString) override {}
  void ProcessCTrace(wxString) override {}
};
struct Stats : StatsInterface {
  void DeviceStateChanged(bool) override {}
  void ProcessStats(DeviceStats s) override { (void)s.IdlePct(); }
};

bool started = [] {
  wxInitialize();
  wxLog::EnableLogging(false);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0) return 0;
  static Main main;
  static Memory memory;
  static Trace trace;
  static Stats stats;
  const uint8_t start = data[0];
  DeviceConnection connection(&main);
  connection.pollTimer.Stop();
  // The bits tested below overlap the remainder. A start byte of 0x2B (43) gives mode 3, with the
  // handlers installed and controller mode off.
  connection.inputMode = DeviceInputMode(start % 5);
  if (connection.inputMode == kInputScreenshot && (start & 0x08)) connection.screenshotBuffer = new QWX::MemoryBuffer();
  connection.controllerMode = (start & 0x10) != 0;
  if (start & 0x20) {
    connection.memoryHandler = &memory;
    connection.traceHandler = &trace;
    connection.statsHandler = &stats;
  }
  SerialReadThread reader(&connection, 2);
  connection.readerThread = &reader;
  reader.QueueBytes(data + 1, size - 1);
  // Ends a last line that the input left unfinished, so that it can be read as a line.
  reader.QueueBytes(reinterpret_cast<const uint8_t*>("\n"), 1);
  // Bounded, because a mode may leave bytes queued and the loop would then never end.
  for (int i = 0; i < 64 && reader.QueuedBytes() > 0; ++i) connection.HandleSerialInput();
  // The reader is declared after the connection and so destroyed before it; clearing the pointer
  // keeps the connection from holding a dangling one.
  connection.readerThread = nullptr;
  return 0;
}
