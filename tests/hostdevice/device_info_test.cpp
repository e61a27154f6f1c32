// The Device Info window against the fake device, with the panes' request
// stopwatches on a fake clock: what a report shows, when "stats" and
// "memstats" go out as the user switches tabs, presses refresh and ticks
// "Automatically Refresh", bad replies, the saved settings, and the pixels
// of the pies, the timeline and the heap map as the X server shows them.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/fileconf.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "../support/fake_device.h"
#include "../support/temp_dir.h"
#include "../toolkit/mouse.h"
#include "DeviceInfoFrame.h"
#include "QuorvaneSerial.h"
#include "SegmentedControl.h"
#include "SerialReadThread.h"
#include "TXWxAdditions.h"
#include "device_fixture.h"
#include "qvButton.h"

namespace {

using qvtest::FakeDevice;
using qvtest::LogCapture;
using qvtest::PumpUntil;

int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }
constexpr int64_t kMs = 1000;

// Lets the X server's input, the reader's lines and the idle processing
// (and so the panes' update-UI checks) run for a while.
void Idle(int ms = 80)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    wxMilliSleep(2);
  }
}

struct Report {
  int32_t frames = 0, time = 0, allocated = 0, reserved = 0;
  double kernel = 0, game = 0, audio = 0, gc = 0;
};

std::string StatsLines(const Report& r)
{
  char text[512];
  std::snprintf(text, sizeof text,
                "~stats:\nframe count: %d\nframe time: 20\ngc time: 1\ndisp time: 3\ncurrent time: %d\n"
                "mem alloced: %d\nmem reserved: %d\nmem total: 0\nkernel: %g\nserial: 0\ngame: %g\nGC: %g\n"
                "wifi: 0\ntrace: 0\naudio: %g\n\n",
                r.frames, r.time, r.allocated, r.reserved, r.kernel, r.game, r.gc, r.audio);
  return text;
}

DeviceStats Stats(const Report& r)
{
  DeviceStats s;
  s.frameCount = r.frames;
  s.currentTime = r.time;
  s.memAllocated = r.allocated;
  s.memReserved = r.reserved;
  s.kernelPct = r.kernel;
  s.gamePct = r.game;
  s.audioPct = r.audio;
  s.gcPct = r.gc;
  return s;
}

// The locale of the environment while it lives (a German one in one run),
// as a user's desktop may give the simulator; the C locale again after.
struct EnvironmentLocale {
  EnvironmentLocale() { std::setlocale(LC_ALL, ""); }
  ~EnvironmentLocale() { std::setlocale(LC_ALL, "C"); }
};

std::string Label(wxStaticText* t) { return t->GetLabel().utf8_string(); }

// A report of a 256 KiB heap with free blocks of 1,024 and 2,048 bytes.
const char* const kHeapReport = "~memstats:\n0x600000\n0x601000 1024\n0x610000 2048\n0x640000\n";

class DeviceInfoTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    settingsPath = settingsDir.path() + "/settings.ini";
    OpenSettings();
    fakeNow = 1000000 * kMs;
    RequestStopwatch::clock = FakeClock;
    device.Install();
    device.SetReply("stats", StatsLines({100, 5000, 2097152, 3145728, 1, 50, 4, 2}));
    device.SetReply("memstats", kHeapReport);
    connection = std::make_unique<DeviceConnection>(nullptr);
    connection->pollTimer.Stop();
    connection->RefreshDeviceConnections();
    ASSERT_TRUE(IsQuorvaneSerialOpen());
    ASSERT_TRUE(device.WaitForLines(3));
    ASSERT_TRUE(PumpUntil([&] { return !connection->versionSerial.empty(); }));
    device.ClearReceived();
  }
  void TearDown() override
  {
    // The pointer leaves while a window is there to take the motion.
    if (frame != nullptr) mouse.Park();
    CloseWindow();
    connection.reset();
    RequestStopwatch::clock = RequestStopwatch::SteadyMicroseconds;
    delete wxConfigBase::Set(nullptr);
  }

  void OpenSettings()
  {
    // The last one writes its file as it goes, before the next reads it.
    delete wxConfigBase::Set(nullptr);
    wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, settingsPath, wxEmptyString,
                                       wxCONFIG_USE_LOCAL_FILE));
  }
  void OpenWindow()
  {
    frame = new DeviceInfoFrame(nullptr, connection.get());
    frame->Show();
    Idle(150);
  }
  void CloseWindow()
  {
    delete frame;
    frame = nullptr;
    wxTheApp->ProcessPendingEvents();
  }

  size_t Sent(const std::string& command)
  {
    size_t n = 0;
    for (const auto& line : device.Received()) n += line == command;
    return n;
  }
  // Runs until the count of the command reaches `count` (or a while
  // passed) and returns the count.
  size_t WaitSent(const std::string& command, size_t count, int ms = 2000)
  {
    PumpUntil(
        [&] {
          wxTheApp->Yield(true);
          return Sent(command) >= count;
        },
        ms);
    Idle(60);
    return Sent(command);
  }

  void ClickTab(int segment)
  {
    const wxRect r = frame->tabs->_segmentRects.at(size_t(segment));
    mouse.Click(frame->tabs, wxPoint(r.x + r.width / 2, r.y + r.height / 2));
    Idle();
  }
  void ClickCheck()
  {
    wxCheckBox* check = frame->memoryPane->automaticCheck;
    mouse.Click(check, wxPoint(10, check->GetClientSize().y / 2));
    Idle();
  }

  qvtest::TempDir settingsDir;
  std::string settingsPath;
  FakeDevice device;
  LogCapture log;
  std::unique_ptr<DeviceConnection> connection;
  DeviceInfoFrame* frame = nullptr;
  Mouse mouse;
};

// ---------------------------------------------------------------------------
// What a report shows.

TEST_F(DeviceInfoTest, AStatsReportFillsTheLegendsAndPies)
{
  EnvironmentLocale locale;
  std::unique_ptr<wxFrame> owner(new wxFrame(nullptr, wxID_ANY, "pane"));
  DeviceStatsWindow& pane = *new DeviceStatsWindow(owner.get(), nullptr);
  EXPECT_EQ(Label(pane.fpsLabel), "FPS: -");
  EXPECT_EQ(Label(pane.systemLabel), "System: -");
  EXPECT_EQ(pane.cpuPie->_values, (std::vector<double>{0, 0, 0, 0, 100})) << "all idle at first";
  EXPECT_EQ(pane.memoryPie->_values, (std::vector<double>{0, 0, 16777216})) << "all free at first";

  const struct {
    Report report;
    const char* system;
    const char* game;
    const char* idle;
    const char* inUse;
    const char* maxUsed;
    const char* free;
    std::vector<double> memory;
  } cases[] = {
      {{1, 1000, 2097152, 3145728, 1.25, 50, 4, 2},
       "System: 1.2%",  // 1.25 to one decimal, round half to even as the C library does
       "Game: 50.0%",
       "Idle: 42.8%",
       "In Use: 2048.00 KB",
       "Max Used: 3072.00 KB",
       "Free: 14336.00 KB",
       {2097152, 1048576, 13631488}},
      {{2, 2000, 0, 0, 0, 0, 0, 0},
       "System: 0.0%",
       "Game: 0.0%",
       "Idle: 100.0%",
       "In Use: 0.00 KB",
       "Max Used: 0.00 KB",
       "Free: 16384.00 KB",
       {0, 0, 16777216}},
  };
  for (const auto& c : cases) {
    pane.ProcessStats(Stats(c.report));
    EXPECT_EQ(Label(pane.systemLabel), c.system);
    EXPECT_EQ(Label(pane.gameLabel), c.game);
    EXPECT_EQ(Label(pane.idleLabel), c.idle);
    EXPECT_EQ(Label(pane.inUseLabel), c.inUse);
    EXPECT_EQ(Label(pane.maxUsedLabel), c.maxUsed);
    EXPECT_EQ(Label(pane.freeLabel), c.free);
    EXPECT_EQ(pane.memoryPie->_values, c.memory);
  }
  EXPECT_EQ(pane.cpuPie->_values, (std::vector<double>{0, 0, 0, 0, 100})) << "IdlePct is 100 at zero";
  EXPECT_EQ(pane.timeline->History().size(), 2u);
}

TEST_F(DeviceInfoTest, TheFrameRateNeedsTwoReportsAndKeepsItsValueOnEqualTimes)
{
  std::unique_ptr<wxFrame> owner(new wxFrame(nullptr, wxID_ANY, "pane"));
  DeviceStatsWindow& pane = *new DeviceStatsWindow(owner.get(), nullptr);
  pane.ProcessStats(Stats({100, 1000}));
  EXPECT_EQ(Label(pane.fpsLabel), "FPS: -") << "one report has no frame rate";
  EXPECT_EQ(pane.memoryPie->_ringValue, 0);
  pane.ProcessStats(Stats({125, 1500}));
  EXPECT_EQ(Label(pane.fpsLabel), "FPS: 50.0");
  EXPECT_EQ(pane.memoryPie->_ringValue, 50);
  pane.ProcessStats(Stats({150, 1500}));  // the same moment again
  EXPECT_EQ(Label(pane.fpsLabel), "FPS: 50.0");
  EXPECT_EQ(pane.memoryPie->_ringValue, 50);
  pane.ProcessStats(Stats({160, 2000}));
  EXPECT_EQ(Label(pane.fpsLabel), "FPS: 20.0");
}

TEST_F(DeviceInfoTest, AHeapReportFillsTheMapAndTheStatusLine)
{
  EnvironmentLocale locale;
  OpenWindow();
  ClickTab(1);
  ASSERT_TRUE(PumpUntil([&] { return frame->memoryPane->heapMap->BlockList() != nullptr; }));
  EXPECT_EQ(Label(frame->memoryPane->statusText), "In Use: 253.00 KB, Max Used: 256.00 KB");
  EXPECT_EQ(frame->memoryPane->heapMap->inUseBytes, 262144 - 3072);
}

// ---------------------------------------------------------------------------
// The request cycles.

TEST_F(DeviceInfoTest, StatsAreAskedForAtLeast501MsAfterEachShownReport)
{
  OpenWindow();
  ASSERT_EQ(WaitSent("stats", 1), 1u) << "the pane asks as it shows";
  ASSERT_TRUE(PumpUntil([&] { return frame->statsPane->timeline->History().size() == 1; }));
  EXPECT_EQ(Label(frame->statsPane->inUseLabel), "In Use: 2048.00 KB");

  fakeNow += 500 * kMs;
  Idle(250);
  EXPECT_EQ(Sent("stats"), 1u) << "500 ms after the report: not yet";
  fakeNow += 1 * kMs;
  EXPECT_EQ(WaitSent("stats", 2), 2u) << "501 ms after the report";
  ASSERT_TRUE(PumpUntil([&] { return frame->statsPane->timeline->History().size() == 2; }));

  // A report that never comes: one request outstanding, however long.
  device.SetRawReply("stats", "");
  fakeNow += 501 * kMs;
  EXPECT_EQ(WaitSent("stats", 3), 3u);
  fakeNow += 10000 * kMs;
  Idle(300);
  EXPECT_EQ(Sent("stats"), 3u) << "never two outstanding";
}

TEST_F(DeviceInfoTest, TabsSwitchWhichPaneAsks)
{
  OpenWindow();
  ASSERT_EQ(WaitSent("stats", 1), 1u);
  ASSERT_TRUE(PumpUntil([&] { return frame->statsPane->timeline->History().size() == 1; }));

  ClickTab(1);
  EXPECT_EQ(frame->currentPane, frame->memoryPane);
  EXPECT_FALSE(frame->statsPane->IsShown());
  EXPECT_EQ(WaitSent("memstats", 1), 1u) << "the memory pane asks as it shows";
  fakeNow += 5000 * kMs;
  Idle(300);
  EXPECT_EQ(Sent("stats"), 1u) << "no stats while the Memory tab is current";
  EXPECT_EQ(Sent("memstats"), 1u) << "unticked: no automatic requests";

  ClickTab(0);
  EXPECT_EQ(frame->currentPane, frame->statsPane);
  EXPECT_EQ(WaitSent("stats", 2), 2u) << "back on Status: one request at once";
  EXPECT_EQ(Sent("memstats"), 1u);

  // The window hidden: no idle checks reach the pane.
  ASSERT_TRUE(PumpUntil([&] { return frame->statsPane->timeline->History().size() == 2; }));
  frame->Hide();
  fakeNow += 5000 * kMs;
  Idle(300);
  EXPECT_EQ(Sent("stats"), 2u);
}

TEST_F(DeviceInfoTest, AReconnectedDeviceIsAskedAgain)
{
  OpenWindow();
  ASSERT_EQ(WaitSent("stats", 1), 1u);
  device.SetRawReply("stats", "");  // the report is lost with the device
  device.Unplug();
  connection->RefreshDeviceConnections();
  device.Plug();
  device.ClearReceived();
  connection->RefreshDeviceConnections();
  EXPECT_EQ(WaitSent("stats", 1), 1u) << "the stats pane asks the connected device";
  EXPECT_EQ(Sent("memstats"), 0u) << "the hidden memory pane does not";

  ClickTab(1);
  ASSERT_EQ(WaitSent("memstats", 1), 1u);
  device.Unplug();
  connection->RefreshDeviceConnections();
  device.Plug();
  device.ClearReceived();
  connection->RefreshDeviceConnections();
  EXPECT_EQ(WaitSent("memstats", 1), 1u);
  EXPECT_EQ(Sent("stats"), 0u);
}

TEST_F(DeviceInfoTest, TheMemoryPaneAsksOnRefreshAndEverySecondWhenTicked)
{
  OpenWindow();
  ClickTab(1);
  ASSERT_EQ(WaitSent("memstats", 1), 1u);
  ASSERT_TRUE(PumpUntil([&] { return frame->memoryPane->heapMap->BlockList() != nullptr; }));

  device.SetReply("memstats", "~memstats:\n0x600000\n0x601000 1024\n0x700000\n");
  qvButton* refresh = frame->memoryPane->refreshButton;
  mouse.Click(refresh, wxPoint(refresh->GetClientSize().x / 2, refresh->GetClientSize().y / 2));
  EXPECT_EQ(WaitSent("memstats", 2), 2u) << "the refresh button asks";
  ASSERT_TRUE(PumpUntil([&] { return frame->memoryPane->heapMap->maxUsedBytes == 0x100000; }));

  ClickCheck();
  ASSERT_TRUE(frame->memoryPane->automaticCheck->GetValue());
  fakeNow += 1000 * kMs;
  Idle(250);
  EXPECT_EQ(Sent("memstats"), 2u) << "1,000 ms after ticking: not yet";
  fakeNow += 1 * kMs;
  EXPECT_EQ(WaitSent("memstats", 3), 3u) << "1,001 ms after ticking";
  RequestStopwatch& stopwatch = frame->memoryPane->requestStopwatch;
  ASSERT_TRUE(PumpUntil([&] { return stopwatch.IsRunning(); })) << "the report starts the stopwatch again";
  fakeNow += 1001 * kMs;
  EXPECT_EQ(WaitSent("memstats", 4), 4u) << "1,001 ms after the report";
  ASSERT_TRUE(PumpUntil([&] { return stopwatch.IsRunning(); }));

  // Unticked with a request on its way: its report is still shown, and no
  // request follows it.
  device.SetRawReply("memstats", "");
  fakeNow += 1001 * kMs;
  EXPECT_EQ(WaitSent("memstats", 5), 5u);
  ClickCheck();
  ASSERT_FALSE(frame->memoryPane->automaticCheck->GetValue());
  device.Send("~memstats:\n0x600000\n0x601000 1024\n0x680000\n");
  ASSERT_TRUE(PumpUntil([&] { return frame->memoryPane->heapMap->maxUsedBytes == 0x80000; }));
  EXPECT_EQ(Label(frame->memoryPane->statusText), "In Use: 511.00 KB, Max Used: 512.00 KB");
  fakeNow += 5000 * kMs;
  Idle(300);
  EXPECT_EQ(Sent("memstats"), 5u) << "unticked: the cycle stops at once";
}

TEST_F(DeviceInfoTest, AutomaticRefreshSurvivesARestart)
{
  OpenWindow();
  ClickTab(1);
  EXPECT_FALSE(frame->memoryPane->automaticCheck->GetValue()) << "off by default";
  ClickCheck();
  ASSERT_TRUE(frame->memoryPane->automaticCheck->GetValue());
  CloseWindow();
  OpenSettings();  // the settings file is written as it closes and read again
  OpenWindow();
  EXPECT_TRUE(frame->memoryPane->automaticCheck->GetValue());
  bool stored = false;
  EXPECT_TRUE(wxConfigBase::Get()->Read("MemAutoRefresh", &stored));
  EXPECT_TRUE(stored);
}

TEST_F(DeviceInfoTest, BadRepliesAreReportedAndLeaveTheLastFigures)
{
  OpenWindow();
  ASSERT_EQ(WaitSent("stats", 1), 1u);
  ASSERT_TRUE(PumpUntil([&] { return frame->statsPane->timeline->History().size() == 1; }));
  // A truncated report, cut by garbage: nothing complete to show.
  device.Send("~stats:\nframe count: 7\n\x01\xfe\xff garbage\n");
  Idle(200);
  EXPECT_EQ(frame->statsPane->timeline->History().size(), 1u);
  EXPECT_EQ(Label(frame->statsPane->inUseLabel), "In Use: 2048.00 KB");

  ClickTab(1);
  ASSERT_TRUE(PumpUntil([&] { return frame->memoryPane->heapMap->BlockList() != nullptr; }));
  const std::string status = Label(frame->memoryPane->statusText);
  device.Send("~memstats:\nnot an address\n");
  device.Send("~memstats:\n0x600000\n0x601000 64\nzz\n");
  Idle(200);
  EXPECT_TRUE(log.HasPrefix("ReadFreeBlocks parse error: not an address"));
  EXPECT_TRUE(log.HasPrefix("ReadFreeBlocks parse error: zz"));
  EXPECT_EQ(Label(frame->memoryPane->statusText), status);
  EXPECT_EQ(frame->memoryPane->heapMap->maxUsedBytes, 262144);
}

TEST_F(DeviceInfoTest, TheWindowKeepsItsGeometry)
{
  OpenWindow();
  EXPECT_EQ(frame->GetTitle(), "Device Info");
  EXPECT_EQ(frame->GetSize(), wxSize(750, 600));
  EXPECT_EQ(frame->GetMinSize(), wxSize(750, 600));
  frame->SetSize(820, 700);
  Idle();
  CloseWindow();
  OpenWindow();
  EXPECT_EQ(frame->GetSize(), wxSize(820, 700));
}

// ---------------------------------------------------------------------------
// Pixels, in the light appearance and (a second run) the dark one.

// The control drawn as its paint draws it, into a bitmap of its client
// size first filled with magenta.
wxImage Drawn(wxWindow* w, const std::function<void(wxDC&)>& draw)
{
  const wxSize size = w->GetClientSize();
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
    dc.Clear();
    draw(dc);
  }
  return bitmap.ConvertToImage();
}

::testing::AssertionResult Near(const wxImage& image, wxPoint p, const wxColour& want, int tolerance = 6)
{
  const int dr = std::abs(image.GetRed(p.x, p.y) - want.Red()), dg = std::abs(image.GetGreen(p.x, p.y) - want.Green()),
            db = std::abs(image.GetBlue(p.x, p.y) - want.Blue());
  if (dr <= tolerance && dg <= tolerance && db <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at (" << p.x << "," << p.y << ") got (" << int(image.GetRed(p.x, p.y))
                                       << "," << int(image.GetGreen(p.x, p.y)) << "," << int(image.GetBlue(p.x, p.y))
                                       << ") want (" << int(want.Red()) << "," << int(want.Green()) << ","
                                       << int(want.Blue()) << ")";
}

TEST_F(DeviceInfoTest, PixelsOfPiesAndTimeline)
{
  const char* theme = std::getenv("GTK_THEME");
  const bool darkRun = theme != nullptr && std::string(theme).find(":dark") != std::string::npos;
  const wxColour base = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
  EXPECT_EQ(QWX::TXIsDarkColor(base), darkRun);

  // Game takes the right half of the CPU pie (from 12 o'clock clockwise),
  // idle the left; memory in use the right half of the memory pie.
  device.SetReply("stats", StatsLines({100, 5000, 8388608, 8388608, 0, 50, 0, 0}));
  OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return frame->statsPane->timeline->History().size() == 1; }));
  DeviceStatsWindow* pane = frame->statsPane;
  // More reports straight into the pane: GC 20 % and game 30 %, half the
  // heap in use, 60 frames a second.
  for (int i = 1; i <= 130; ++i) pane->ProcessStats(Stats({100 + 30 * i, 5000 + 500 * i, 8388608, 8388608, 0, 30, 0, 20}));
  pane->ProcessStats(Stats({100 + 30 * 131, 5000 + 500 * 131, 8388608, 8388608, 0, 50, 0, 0}));
  const wxImage cpu = Drawn(pane->cpuPie, [&](wxDC& dc) { pane->cpuPie->DrawPie(dc); });
  const wxSize cs = cpu.GetSize();
  EXPECT_TRUE(Near(cpu, wxPoint(cs.x * 3 / 4, cs.y / 2), wxColour("#3689e6"))) << "game";
  EXPECT_TRUE(Near(cpu, wxPoint(cs.x / 4, cs.y / 2), wxColour("#ffa154"))) << "idle";
  const wxImage memory = Drawn(pane->memoryPie, [&](wxDC& dc) { pane->memoryPie->DrawPie(dc); });
  const wxSize ms = memory.GetSize();
  EXPECT_TRUE(Near(memory, wxPoint(ms.x * 3 / 4 - 8, ms.y / 2), wxColour("#28bca3"))) << "in use";
  EXPECT_TRUE(Near(memory, wxPoint(ms.x / 4 + 8, ms.y / 2), wxColour("#a56de2"))) << "free";

  const wxImage band = Drawn(pane->timeline, [&](wxDC& dc) { pane->timeline->Draw(dc); });
  const wxSize ts = band.GetSize();
  const StatsTimeline::Bands b = StatsTimeline::BandsForHeight(ts.y);
  const int x = ts.x / 2;
  // The CPU band (h6 + 1 .. h6 + split): GC at the bottom, game above it,
  // the background above 50 %.
  const int cpuTop = b.h6 + 1, cpuHeight = b.split - 1;
  EXPECT_TRUE(Near(band, wxPoint(x, cpuTop + cpuHeight * 95 / 100), wxColour("#9bdb4d"))) << "GC";
  EXPECT_TRUE(Near(band, wxPoint(x, cpuTop + cpuHeight * 65 / 100), wxColour("#3689e6"))) << "game";
  EXPECT_TRUE(Near(band, wxPoint(x, cpuTop + cpuHeight * 20 / 100), base)) << "idle shows the background";
  // The memory band: half the heap in use and reserved.
  const int memTop = b.h6 + b.split + 1, memHeight = ts.y - memTop;
  EXPECT_TRUE(Near(band, wxPoint(x, memTop + memHeight * 80 / 100), wxColour("#28bca3"))) << "in use";
  EXPECT_TRUE(Near(band, wxPoint(x, memTop + memHeight * 20 / 100), base));
  // The frame-rate band: 60 frames a second fill it (its scale tops at 53).
  EXPECT_TRUE(Near(band, wxPoint(x, b.h6 / 2), wxColour("#ffe16b"))) << "fps";
  // The band lines.
  const wxColour line = darkRun ? base.ChangeLightness(110) : base.ChangeLightness(85);
  EXPECT_TRUE(Near(band, wxPoint(ts.x - 3, b.h6), line, 3));

  // Hovering draws the line and the value boxes, to the right of the line
  // on the left half and to its left on the right half.
  const wxColour hover = line.ChangeLightness(darkRun ? 125 : 70);
  for (int hx : {ts.x / 4, ts.x * 3 / 4}) {
    SCOPED_TRACE(hx);
    mouse.MoveTo(pane->timeline, wxPoint(hx, cpuTop + cpuHeight * 20 / 100));
    ASSERT_EQ(pane->timeline->hoverX, hx);
    const wxImage hovered = Drawn(pane->timeline, [&](wxDC& dc) { pane->timeline->Draw(dc); });
    EXPECT_TRUE(Near(hovered, wxPoint(hx, cpuTop + 3), hover, 3)) << "the hover line";
    const int side = StatsTimeline::BoxesToTheRight(hx, ts.x) ? 1 : -1;
    // Just inside the memory band's box (black at alpha 150 over the fill)
    // and the mirror place on the other side of the line (the fill itself).
    const wxPoint inBox(hx + side * 7, ts.y - 12), outside(hx - side * 7, ts.y - 12);
    EXPECT_LT(hovered.GetGreen(inBox.x, inBox.y), 120) << "box";
    EXPECT_TRUE(Near(hovered, outside, wxColour("#28bca3"))) << "no box on the other side";
  }
}

TEST_F(DeviceInfoTest, PixelsOfTheHeapMap)
{
  const wxColour base = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
  // In use 0..0x100000 (two rows), free 0x100000..0x180000 (row 2), in use
  // again to the total 0x200000 (row 3); nothing past it.
  device.SetReply("memstats", "~memstats:\n0x600000\n0x700000 524288\n0x800000\n");
  OpenWindow();
  ClickTab(1);
  ASSERT_TRUE(PumpUntil([&] { return frame->memoryPane->heapMap->BlockList() != nullptr; }));
  MemoryPool* map = frame->memoryPane->heapMap;
  const wxImage image = Drawn(map, [&](wxDC& dc) { map->Draw(dc); });
  const int pitch = image.GetHeight() / 32, w = image.GetWidth();
  ASSERT_GE(pitch, 4);
  EXPECT_TRUE(Near(image, wxPoint(w / 2, pitch / 2), wxColour("#28bca3"))) << "row 0 in use";
  EXPECT_TRUE(Near(image, wxPoint(w / 2, pitch + pitch / 2), wxColour("#28bca3"))) << "row 1 in use";
  EXPECT_TRUE(Near(image, wxPoint(w / 2, 2 * pitch + pitch / 2), wxColour("#de3e80"))) << "row 2 free";
  EXPECT_TRUE(Near(image, wxPoint(w / 2, 3 * pitch + pitch / 2), wxColour("#28bca3"))) << "row 3 in use";
  EXPECT_TRUE(Near(image, wxPoint(w / 2, 4 * pitch + pitch / 2), base)) << "past the total";
  EXPECT_TRUE(Near(image, wxPoint(w / 2, 2 * pitch - 1),
                   QWX::TXColorByAdjustingLightness(wxColour("#de3e80"), 0.1, 0.0)))
      << "the free row's edge line";
  EXPECT_EQ(Label(frame->memoryPane->statusText), "In Use: 1536.00 KB, Max Used: 2048.00 KB");
}

}  // namespace
