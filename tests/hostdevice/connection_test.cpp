// The device connection against the fake device: the connect sequence, the
// listeners, unplugging, screenshots, the data disk and back, controller
// mode, and everything the device sends, fed through the pseudo-terminal.
#include <clocale>

#include "../support/fake_device.h"
#include "DeviceConnection.h"
#include "QuorvaneSerial.h"
#include "SerialReadThread.h"
#include "device_fixture.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "sim.h"

namespace {

using qvtest::ConsoleCapture;
using qvtest::FakeDevice;
using qvtest::LogCapture;
using qvtest::PumpFor;
using qvtest::PumpUntil;

// One list shared by all four listeners, so a test can compare the order of calls across them and
// not just within one. It outlives each test, which is why SetUp clears it.
std::vector<std::string>& calls()
{
  static std::vector<std::string> all;
  return all;
}

// Records state, dock, crank, accelerometer and button calls as text in the shared list. Numbers
// go through std::to_string, so 12.5 is recorded as "12.500000".
struct MainListener : DeviceInterface {
  void DeviceStateChanged(bool c) override { calls().push_back(std::string("device ") + (c ? "1" : "0")); }
  void ProcessScreenshot(QWX::MemoryBuffer* image) override
  {
    // The image is copied by its length, since its bytes may include zeros. A null image, which
    // reports a failed transfer, is kept as "(null)" so that it still counts as a delivery.
    screenshots.push_back(image != nullptr ? std::string(reinterpret_cast<const char*>(image->GetData()),
                                                         image->GetDataLen())
                                           : std::string("(null)"));
  }
  void DeviceCrankDocked(bool d) override { calls().push_back(std::string("dock ") + (d ? "1" : "0")); }
  void DeviceCrankChanged(double a) override { calls().push_back("crank " + std::to_string(a)); }
  void DeviceAccelerometerChanged(double x, double y, double z) override
  {
    calls().push_back("accel " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
  }
  void DeviceButtonChanged(QVButtons b, bool p) override
  {
    calls().push_back("button " + std::to_string(int(b)) + (p ? " down" : " up"));
  }
  std::vector<std::string> screenshots;
};

struct MemoryListener : MemoryInterface {
  void DeviceStateChanged(bool c) override { calls().push_back(std::string("memory ") + (c ? "1" : "0")); }
  // The listener takes ownership of the list it is handed: the unique_ptr frees it when the vector
  // is cleared or destroyed.
  void ProcessMemoryBlocks(FreeBlockList* blocks) override { lists.emplace_back(blocks); }
  std::vector<std::unique_ptr<FreeBlockList>> lists;
};

struct TraceListener : TraceInterface {
  void DeviceStateChanged(bool c) override { calls().push_back(std::string("trace ") + (c ? "1" : "0")); }
  void ProcessLuaTrace(wxString t) override { luaTraces.push_back(t.utf8_string()); }
  void ProcessCTrace(wxString t) override { cTraces.push_back(t.utf8_string()); }
  std::vector<std::string> luaTraces, cTraces;
};

struct StatsListener : StatsInterface {
  void DeviceStateChanged(bool c) override { calls().push_back(std::string("stats ") + (c ? "1" : "0")); }
  void ProcessStats(DeviceStats s) override { reports.push_back(s); }
  std::vector<DeviceStats> reports;
};

// 2026-12-27T10:22:49.123Z, a Sunday.
std::chrono::system_clock::time_point fixedClock()
{
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1798366969123LL));
}

// Wires a DeviceConnection to the fake device, a fixed clock and four recording listeners. A test
// drives it by calling RefreshDeviceConnections itself, usually through Connect, and then sends
// device output with Feed, which returns only when that output has been handled.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    calls().clear();
    // The fake device and the clock are in place before the connection exists, so nothing it does
    // can reach a real port or the real time.
    device.Install();
    DeviceConnection::clock = fixedClock;
    qvdevice::SetEjectPauseMs(10);
    connection = std::make_unique<DeviceConnection>(&main);
    // The tests poll themselves.
    connection->pollTimer.Stop();
    connection->memoryHandler = &memory;
    connection->traceHandler = &trace;
    connection->statsHandler = &stats;
  }
  void TearDown() override
  {
    // The connection goes first, while the device and the listeners it points to still exist. The
    // events left over are then run here and not in the next test.
    connection.reset();
    qvdevice::SetEjectPauseMs(1000);
    wxTheApp->ProcessPendingEvents();
  }

  // Polls until the device is connected and its connect lines arrived.
  void Connect(size_t lines = 3)
  {
    connection->RefreshDeviceConnections();
    ASSERT_TRUE(IsQuorvaneSerialOpen());
    ASSERT_TRUE(device.WaitForLines(lines));
    // The serial number alone does not show that the report is finished, since it may come before
    // other values. Waiting for line mode too keeps the rest of the report out of the test's own
    // input.
    ASSERT_TRUE(PumpUntil([&] { return !connection->versionSerial.empty() && connection->inputMode == kInputLines; }))
        << "the version reply ends its report";
    // From here on the received lines, the calls and the console hold only what the test itself
    // causes, so tests can compare them whole.
    device.ClearReceived();
    calls().clear();
    ConsoleCapture::lines().clear();
  }

  // Sends text and runs events until the reader's queue is empty.
  // Sends the text and waits until the reader has queued all of it and the
  // window's side has taken every line (and asked for the next event).
  void Feed(const std::string& text)
  {
    ASSERT_NE(connection->readerThread, nullptr);
    // BytesQueued is a running total while QueuedBytes is what still waits. The total is read
    // before sending, so the target is the old total plus this text: 6 more for "after\n".
    const uint64_t before = connection->readerThread->BytesQueued();
    device.Send(text);
    ASSERT_TRUE(PumpUntil([&] {
      // The pointer is read again on each pass because running events may change it. An empty
      // queue alone would also hold before the text arrives, hence the check on the running total;
      // the last two conditions cover a line already taken out of the queue and the request for
      // the next event.
      SerialReadThread* reader = connection->readerThread;
      return reader != nullptr && reader->BytesQueued() >= before + text.size() && reader->QueuedBytes() == 0 &&
             !reader->LineReady() && reader->EventRequested();
    }));
  }

  FakeDevice device;
  LogCapture log;
  ConsoleCapture console;
  MainListener main;
  MemoryListener memory;
  TraceListener trace;
  StatsListener stats;
  // Declared last, so it is destroyed before the listeners and the device even if TearDown has not
  // reset it.
  std::unique_ptr<DeviceConnection> connection;
};

TEST_F(ConnectionTest, ADeviceThatShowsUpGetsTheConnectLinesInOrder)
{
  // The second round differs only in controller mode, which must add "controller start" after the
  // three usual lines.
  for (bool controller : {false, true}) {
    SCOPED_TRACE(controller);
    device.ClearReceived();
    connection->controllerMode = controller;
    connection->RefreshDeviceConnections();
    std::vector<std::string> expected = {"echo off", "version", "settime 2026-12-27T10:22:49.123Z 0"};
    if (controller) expected.push_back("controller start");
    ASSERT_TRUE(device.WaitForLines(expected.size()));
    ASSERT_TRUE(PumpUntil([&] { return !connection->versionSerial.empty(); }));
    EXPECT_EQ(device.Received(), expected);
    EXPECT_TRUE(log.Has("Device Connected: " + device.PortPath()));
    EXPECT_EQ(connection->versionSerial, "FAKE-0001");
    EXPECT_EQ(connection->versionTarget, "fake");
    // Unplugged and back for the second round.
    device.Unplug();
    // This poll lets the connection notice the gap before the device returns. It also empties the
    // version values, so the next round's wait is for a new reply and not satisfied by the old
    // one.
    connection->RefreshDeviceConnections();
    device.Plug();
  }
}

TEST_F(ConnectionTest, ListenersHearInTheirOrderAndUnpluggingPausesTheReader)
{
  connection->RefreshDeviceConnections();
  EXPECT_EQ(calls(), (std::vector<std::string>{"device 1", "memory 1", "trace 1", "stats 1"}));
  // Kept to show later that unplugging pauses this thread object and plugging in resumes it,
  // without a new one being made.
  SerialReadThread* reader = connection->readerThread;
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(connection->HasDevice(false));
  // The first connection's lines have all arrived before the unplug, so
  // none of them is taken for the second connection's.
  ASSERT_TRUE(device.WaitForLines(3));

  calls().clear();
  device.Unplug();
  connection->RefreshDeviceConnections();
  EXPECT_EQ(calls(), (std::vector<std::string>{"device 0", "memory 0", "trace 0", "stats 0"}));
  EXPECT_TRUE(log.Has("Device Disconnected: " + device.PortPath()));
  EXPECT_TRUE(reader->IsPaused());
  EXPECT_FALSE(IsQuorvaneSerialOpen());
  EXPECT_FALSE(connection->HasDevice(false));
  EXPECT_TRUE(connection->versionSerial.empty());

  device.Plug();
  // Cleared while the port is still closed, so the first line received below is the first of the
  // new connection.
  device.ClearReceived();
  connection->RefreshDeviceConnections();
  EXPECT_EQ(connection->readerThread, reader) << "the same reader, resumed";
  EXPECT_TRUE(reader->IsRunning());
  ASSERT_TRUE(device.WaitForLines(3));
  EXPECT_EQ(device.Received()[0], "echo off");
}

TEST_F(ConnectionTest, AScreenshotArrivesWholeOrIsReportedShort)
{
  Connect();
  connection->RequestScreenshot();
  // No events are pumped in between: RequestScreenshot has passed the image on by the time it
  // returns.
  ASSERT_EQ(main.screenshots.size(), 1u);
  EXPECT_EQ(main.screenshots[0], device.ScreenImage());
  EXPECT_EQ(connection->inputMode, kInputLines);
  EXPECT_TRUE(log.Has("Screenshot received."));

  // Log lines after the image are lines again.
  Feed("after\n");
  EXPECT_EQ(ConsoleCapture::Texts(kQVLogDevice).back(), "after");

  // The header line does not count towards the image, so 11000 bytes arrive where 12000 are
  // expected. The listener gets null, and input must still return to lines or later log text would
  // be taken for image data.
  device.SetRawReply("screen", "~screen\n" + std::string(11000, '\x55'));
  connection->RequestScreenshot();
  ASSERT_EQ(main.screenshots.size(), 2u);
  EXPECT_EQ(main.screenshots[1], "(null)");
  EXPECT_TRUE(log.Has("Screenshot failed (11000/12000 received)"));
  EXPECT_EQ(connection->inputMode, kInputLines);
}

TEST_F(ConnectionTest, TheDataDiskComesAndEjectingItBringsTheSerialPortBack)
{
  Connect();
  // Saved now because the disconnect message must name the port that went away, whatever path the
  // device has later.
  const std::string firstPort = device.PortPath();
  EXPECT_FALSE(connection->HasDataDisk());
  connection->RebootToDataDisk();
  ASSERT_TRUE(PumpUntil([&] { return device.InDiskMode(); }));
  // Drops the first connection's lines, so the three awaited after the eject can only come from
  // the reopened port.
  device.ClearReceived();
  EXPECT_TRUE(connection->HasDataDisk());
  EXPECT_FALSE(connection->HasBootDisk());
  EXPECT_TRUE(connection->HasDevice(false)) << "a device on its disk is still a device";
  EXPECT_FALSE(connection->HasSerialConnection(false));
  EXPECT_FALSE(IsQuorvaneSerialOpen());
  EXPECT_EQ(connection->DeviceDisk(false), device.DiskFolder());
  EXPECT_TRUE(log.Has("Device Disconnected: " + firstPort));
  EXPECT_TRUE(log.Has("Found Device Disk [QUORVANE]: " + device.DiskFolder()));

  // The serial port is expected back as soon as this returns, with no polling by the test. The
  // short eject pause from SetUp keeps that quick.
  connection->EjectDeviceDisk();
  EXPECT_TRUE(connection->DeviceDisk(false).empty());
  EXPECT_TRUE(connection->HasSerialConnection(false));
  EXPECT_TRUE(IsQuorvaneSerialOpen());
  EXPECT_TRUE(GetQuorvaneDiskLabel().empty());
  ASSERT_TRUE(device.WaitForLines(3));
  EXPECT_EQ(device.Received()[0], "echo off");
}

TEST_F(ConnectionTest, TheRecoveryDiskIsTheBootDisk)
{
  Connect();
  // Takes the same route as the data disk; what differs is which of the two disk queries answers
  // true.
  connection->RebootToRecoveryDisk();
  ASSERT_TRUE(PumpUntil([&] { return device.InDiskMode(); }));
  EXPECT_TRUE(connection->HasBootDisk());
  EXPECT_FALSE(connection->HasDataDisk());
}

TEST_F(ConnectionTest, ControllerModeIsSentOnceUnlessForced)
{
  connection->SetUseDeviceAsController(true, false);
  EXPECT_FALSE(connection->UseDeviceAsController()) << "no port: switching on is ignored";
  Connect();
  connection->SetUseDeviceAsController(true, false);
  connection->SetUseDeviceAsController(true, false);
  connection->SetUseDeviceAsController(true, true);
  connection->SetUseDeviceAsController(false, false);
  // Four calls give three lines: the first start is sent, the repeat is dropped, the forced one is
  // sent again, and the stop is sent because the mode changes.
  ASSERT_TRUE(device.WaitForLines(3));
  EXPECT_EQ(device.Received(),
            (std::vector<std::string>{"controller start", "controller start", "controller stop"}));

  connection->SetUseDeviceAsController(true, false);
  ASSERT_TRUE(device.WaitForLines(4));
  // Closing the connection stops the controller first.
  connection.reset();
  // The count runs on from Connect, which cleared the list: three lines above, the new start as
  // the fourth, and this stop as the fifth.
  ASSERT_TRUE(device.WaitForLines(5));
  EXPECT_EQ(device.Received().back(), "controller stop");
}

TEST_F(ConnectionTest, ControllerLinesDriveTheListenerOnlyInControllerMode)
{
  Connect();
  Feed("~ctl: btn A 1\n");
  EXPECT_TRUE(calls().empty()) << "outside controller mode the line is dropped";

  connection->SetUseDeviceAsController(true, false);
  // Accelerometer lines are passed on only while the simulator's accelerometer runs, so the
  // expected list depends on its state here.
  const bool accelerometer = sim_isAccelerometerRunning() != 0;
  // Button X has no counterpart and produces no call, "crankdock" without a value reads as 0, and
  // an unknown word goes to the log without disturbing the lines around it.
  Feed("~ctl: btn A 1\n~ctl: btn A 0\n~ctl: btn X 1\n~ctl: crank 12.5\n~ctl: crankdock 1\n"
       "~ctl: crankdock\n~ctl: accel 0.1 0.2 0.3\n~ctl: bogus 1 2\n");
  std::vector<std::string> expected = {"button 32 down", "button 32 up", "crank 12.500000", "dock 1", "dock 0"};
  if (accelerometer) expected.push_back("accel 0.100000 0.200000 0.300000");
  EXPECT_EQ(calls(), expected);
  EXPECT_TRUE(log.Has("CTL?: bogus 1 2"));
}

TEST_F(ConnectionTest, StatisticsReportsAreReadInTheCLocale)
{
  Connect();
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied, because a later setlocale call may overwrite the string it returned.
  const std::string saved = old != nullptr ? old : "C";
  // German writes decimals with a comma, so a locale-dependent parser would read "1.5" as 1. The
  // exact comparisons with 1.5 and 1.25 below would then fail.
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  connection->RequestStats();
  ASSERT_TRUE(PumpUntil([&] { return stats.reports.size() == 1; }));
  std::setlocale(LC_ALL, saved.c_str());
  if (!german) GTEST_LOG_(WARNING) << "de_DE.UTF-8 is not installed; the report was read in the C locale only";
  const DeviceStats& s = stats.reports[0];
  EXPECT_EQ(s.frameCount, 42);
  EXPECT_EQ(s.frameTime, 20);
  EXPECT_EQ(s.gcTime, 1.5);
  EXPECT_EQ(s.displayTime, 3);
  EXPECT_EQ(s.currentTime, 123456);
  EXPECT_EQ(s.memAllocated, 1000);
  EXPECT_EQ(s.memReserved, 2000);
  EXPECT_EQ(s.kernelPct, 1.25);
  EXPECT_EQ(s.gamePct, 50);
  EXPECT_EQ(s.audioPct, 4);
  EXPECT_EQ(connection->inputMode, kInputLines);
  EXPECT_TRUE(ConsoleCapture::Texts(kQVLogDevice).empty()) << "the report's lines are not logged";
}

TEST_F(ConnectionTest, AStatisticsReportEndedByALogLineIsDeliveredOnlyWithItsTimeAndMemory)
{
  Connect();
  // The first report lacks its current time and is discarded; the second has time and both memory
  // values and is delivered. In both, "boot done" ends the report and must still reach the console
  // as an ordinary line.
  const struct {
    const char* report;
    size_t delivered;
  } cases[] = {
      {"~stats:\nframe count: 1\nmem alloced: 5\nmem reserved: 6\nboot done\n", 0},
      {"~stats:\ncurrent time: 9\nmem alloced: 5\nmem reserved: 6\nboot done\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    stats.reports.clear();
    ConsoleCapture::lines().clear();
    Feed(c.report);
    EXPECT_EQ(stats.reports.size(), c.delivered);
    EXPECT_EQ(ConsoleCapture::Texts(kQVLogDevice), std::vector<std::string>{"boot done"});
    EXPECT_EQ(connection->inputMode, kInputLines);
  }
}

TEST_F(ConnectionTest, HeapReportsAreDeliveredWithOffsetsFromTheirBase)
{
  Connect();
  connection->RequestMemoryBlocks();
  ASSERT_TRUE(PumpUntil([&] { return memory.lists.size() == 1; }));
  FreeBlockList& list = *memory.lists[0];
  // The first address is the base and the last is the end, so a total of 65536 above 0x600000
  // means an end of 0x610000. A block offset of 4096 stands for address 0x601000.
  EXPECT_EQ(list.base, 0x600000u);
  EXPECT_EQ(list.total, 65536);
  const std::vector<FreeBlock> blocks = list.Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].offset, 4096);
  EXPECT_EQ(blocks[0].size, 64);
  EXPECT_EQ(blocks[1].offset, 8192);
  EXPECT_EQ(blocks[1].size, 128);
  EXPECT_EQ(connection->inputMode, kInputLines);

  // A heap whose end is its base is not delivered; a line of spaces is an
  // empty line; an unreadable line starts over at the next base line.
  Feed("~memstats:\n0x600000\n   \n0x600000\n");
  EXPECT_EQ(memory.lists.size(), 1u);
  EXPECT_EQ(connection->inputMode, kInputLines);
  // The unreadable line discards base 0x1000. Then 0x2000 becomes the base and 0x2100 the end,
  // which gives a total of 0x100.
  Feed("~memstats:\n0x1000\nrubbish\n0x2000\n0x2100\n");
  EXPECT_TRUE(log.Has("ReadFreeBlocks parse error: rubbish"));
  ASSERT_EQ(memory.lists.size(), 2u);
  EXPECT_EQ(memory.lists[1]->base, 0x2000u);
  EXPECT_EQ(memory.lists[1]->total, 0x100);
}

TEST_F(ConnectionTest, AVersionReportEndsWithItsFifthValueOrAtTheNextReply)
{
  Connect();
  // A second report of the same port fills the values again from empty.
  for (wxString* v : {&connection->versionTarget, &connection->versionSDK, &connection->versionBoot,
                      &connection->versionBuild, &connection->versionSerial})
    v->clear();
  // The commit is the fifth value and closes the report, so "after" is already an ordinary log
  // line.
  Feed("~version:\ntarget=t\nSDK=s\nserial#=n\nboot_commit=bc\ncommit=c\nafter\n");
  EXPECT_EQ(connection->versionBoot, "bc");
  EXPECT_EQ(connection->versionBuild, "c");
  EXPECT_EQ(connection->inputMode, kInputLines);
  EXPECT_EQ(ConsoleCapture::Texts(kQVLogDevice).back(), "after");

  // One key missing: the report ends at the next reply line, which is read.
  ConsoleCapture::lines().clear();
  // With this value empty and no boot_commit line to follow, the report cannot complete by its
  // values. The "~lt:" line has to end it and also be handled as a reply of its own.
  connection->versionBoot.clear();
  Feed("~version:\ntarget=t2\nSDK=s2\n~lt:nolua\nlog line\n");
  EXPECT_EQ(connection->versionTarget, "t2");
  EXPECT_EQ(connection->inputMode, kInputLines);
  EXPECT_TRUE(log.Has("Trace no Lua"));
  // Unlike the lines of a statistics report, those of a version report are also shown on the
  // console.
  EXPECT_EQ(ConsoleCapture::Texts(kQVLogDevice), (std::vector<std::string>{"target=t2", "SDK=s2", "log line"}));
}

TEST_F(ConnectionTest, TracesAreCollectedUntilTheirEmptyLineAndCappedAt513Characters)
{
  Connect();
  // Inside a Lua trace a "~tr:" line is just text, up to the empty line. After that it is a C
  // trace, trimmed of trailing spaces, and one without an address only gives a warning.
  Feed("~lt:\n1 2 3\n~tr: 0x1234 task\n\n~tr: 0x0800 main  \n~tr: nope\n");
  EXPECT_EQ(trace.luaTraces, std::vector<std::string>{"1 2 3\n~tr: 0x1234 task\n"});
  EXPECT_EQ(trace.cTraces, std::vector<std::string>{"0x0800 main"});
  EXPECT_EQ(ConsoleCapture::Texts(kQVLogWarning), std::vector<std::string>{"Invalid trace: nope"});

  ConsoleCapture::lines().clear();
  const std::string line(255, 'x');  // with its line feed, two make 512
  // Two lines of 256 make 512, still within the cap; "z" and its line feed bring it to 514, so the
  // trace is dropped. The warning quotes the first 101 characters, and the empty line still ends
  // the trace, so "after" is logged normally.
  Feed("~lt:\n" + line + "\n" + line + "\nz\n\nafter\n");
  EXPECT_EQ(trace.luaTraces.size(), 1u);
  const auto warnings = ConsoleCapture::Texts(kQVLogWarning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Trace too big (514 bytes): " + std::string(101, 'x') + "...");
  EXPECT_EQ(ConsoleCapture::Texts(kQVLogDevice), std::vector<std::string>{"after"});
}

TEST_F(ConnectionTest, ABacklogIsHandled101LinesAtATime)
{
  Connect();
  std::string lines;
  for (int i = 0; i < 150; ++i) lines += "line " + std::to_string(i) + "\n";
  // Sent directly and not with Feed, which would run events and drain the queue. The wait below
  // only sleeps, so the backlog stays whole.
  device.Send(lines);
  // The reader queues them all before the window takes any.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (connection->readerThread->QueuedBytes() < lines.size() && std::chrono::steady_clock::now() < end)
    wxMilliSleep(2);
  ASSERT_EQ(connection->readerThread->QueuedBytes(), lines.size());

  // Takes 101 of the 150 lines and warns; the second call takes the remaining 49 in order.
  connection->HandleSerialInput();
  EXPECT_EQ(ConsoleCapture::Texts(kQVLogDevice).size(), 101u);
  EXPECT_EQ(ConsoleCapture::Texts(kQVLogWarning), std::vector<std::string>{"Serial backlog, continuing..."});
  connection->HandleSerialInput();
  const auto device_ = ConsoleCapture::Texts(kQVLogDevice);
  ASSERT_EQ(device_.size(), 150u);
  EXPECT_EQ(device_.back(), "line 149");
}

}  // namespace

namespace {

// A Lua dump writer. Lua may hand over the chunk in several pieces, so each is appended; returning
// 0 tells it to go on.
int collectChunk(lua_State*, const void* p, size_t n, void* out)
{
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
  return 0;
}

// The console's "eval": a compiled chunk and its byte count go to the
// device, whose print output comes back as log lines.
TEST_F(ConnectionTest, AnEvaluatedChunkRunsOnTheDeviceAndPrintsBack)
{
  Connect();
  lua_State* L = luaL_newstate();
  ASSERT_EQ(luaL_loadstring(L, "print('sum', 2 + 3)"), LUA_OK);
  std::string chunk;
  // The final 1 strips debug information. The bytes end up in the string, so the state can be
  // closed before they are sent.
  lua_dump(L, collectChunk, &chunk, 1);
  lua_close(L);
  // The byte count goes ahead because a compiled chunk is binary and may contain line feeds, so no
  // line ending could mark its end.
  const std::string command = "eval " + std::to_string(chunk.size());
  QuorvaneSerialWriteLine(command.c_str());
  QuorvaneSerialWrite(chunk.data(), chunk.size());
  ASSERT_TRUE(PumpUntil([] { return !ConsoleCapture::Texts(kQVLogDevice).empty(); }));
  // Lua's print puts a tab between its arguments, and 2 + 3 is worked out as integers, hence "5"
  // and not "5.0".
  EXPECT_EQ(ConsoleCapture::Texts(kQVLogDevice), std::vector<std::string>{"sum\t5"});
  EXPECT_EQ(device.RawBytesReceived(), chunk.size());
}

}  // namespace
