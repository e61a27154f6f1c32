/*
 * Shows the device's processor load, memory use and frame rate as two pies with legends and a
 * timeline. While the pane is shown it keeps itself going: RequestStats freezes the stopwatch and
 * asks for a report, ProcessStats displays the answer and starts the stopwatch again, and
 * RefreshUI sends the next request once the interval has passed. Hiding the pane pauses the
 * stopwatch, and a device that connects while the pane is shown restarts the cycle. The frame rate
 * is not taken from one report but worked out from the last two in the timeline's history.
 */
#include "DeviceStatsWindow.h"

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "QVBox.h"

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceStatsWindow, wxWindow)
    EVT_SHOW(DeviceStatsWindow::OnShowChanged)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Shared by the legend swatches, the pies and the timeline, so that a quantity has the same colour
// in all three.
const char* const kSystemColour = "#ed5353";
const char* const kGameColour = "#3689e6";
const char* const kAudioColour = "#ffe16b";
const char* const kGCColour = "#9bdb4d";
const char* const kIdleColour = "#ffa154";
const char* const kInUseColour = "#28bca3";
const char* const kMaxUsedColour = "#de3e80";
const char* const kFreeColour = "#a56de2";
const char* const kFPSColour = "#ffe16b";

// Puts the pie on the left and an empty legend grid on the right. The legend comes back through
// the pointer because the caller fills it afterwards.
wxFlexGridSizer* LegendGroup(PieControl* pie, wxFlexGridSizer** legend)
{
  auto* group = new wxFlexGridSizer(2, 0, 16);
  group->Add(pie, 0, wxALIGN_CENTER_VERTICAL);
  *legend = new wxFlexGridSizer(2, 8, 8);
  group->Add(*legend, 0, wxALIGN_CENTER_VERTICAL);
  return group;
}

}  // namespace

DeviceStatsWindow::DeviceStatsWindow(wxWindow* parent, DeviceConnection* conn)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Stats"), connection(conn)
{
  requestStopwatch.Start();
  if (connection != nullptr) connection->statsHandler = this;

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* box = new QWX::QVBox(this, QWX::QVBoxTypeColor);
  box->_paintCallback = [](QWX::QVBox*, wxRect) {};
  sizer->Add(box, 1, wxEXPAND);

  auto* boxSizer = new wxBoxSizer(wxVERTICAL);
  boxSizer->AddSpacer(16);
  auto* row = new wxFlexGridSizer(5, 8, 0);
  // The outer two of the five columns hold only stretch spacers and share the spare width, which
  // keeps both groups centred.
  row->AddGrowableCol(0);
  row->AddGrowableCol(4);
  boxSizer->Add(row, 0, wxEXPAND);
  boxSizer->AddSpacer(16);

  cpuPie = new PieControl(box, wxID_ANY, "CPU", wxDefaultPosition, wxSize(110, 110));
  wxFlexGridSizer* cpuLegend = nullptr;
  wxFlexGridSizer* cpuGroup = LegendGroup(cpuPie, &cpuLegend);
  CreateLabelAndSwatch(box, cpuLegend, "System: -", kSystemColour, &systemLabel, &systemSwatch);
  CreateLabelAndSwatch(box, cpuLegend, "Game: -", kGameColour, &gameLabel, &gameSwatch);
  CreateLabelAndSwatch(box, cpuLegend, "Audio: -", kAudioColour, &audioLabel, &audioSwatch);
  CreateLabelAndSwatch(box, cpuLegend, "GC: -", kGCColour, &gcLabel, &gcSwatch);
  CreateLabelAndSwatch(box, cpuLegend, "Idle: -", kIdleColour, &idleLabel, &idleSwatch);

  memoryPie = new PieControl(box, wxID_ANY, "Memory", wxDefaultPosition, wxSize(110, 110));
  wxFlexGridSizer* memoryLegend = nullptr;
  wxFlexGridSizer* memoryGroup = LegendGroup(memoryPie, &memoryLegend);
  CreateLabelAndSwatch(box, memoryLegend, "In Use: -", kInUseColour, &inUseLabel, &inUseSwatch);
  CreateLabelAndSwatch(box, memoryLegend, "Max Used: -", kMaxUsedColour, &maxUsedLabel, &maxUsedSwatch);
  CreateLabelAndSwatch(box, memoryLegend, "Free: -", kFreeColour, &freeLabel, &freeSwatch);
  CreateLabelAndSwatch(box, memoryLegend, "FPS: -", kFPSColour, &fpsLabel, &fpsSwatch);

  row->AddStretchSpacer();
  row->Add(cpuGroup, 0, wxLEFT, 16);
  row->AddSpacer(50);
  row->Add(memoryGroup, 0, wxRIGHT, 16);
  row->AddStretchSpacer();

  // The legends keep their width as the numbers change.
  for (wxStaticText* first : {systemLabel, inUseLabel})
    first->SetMinSize(wxSize(150, first->GetBestSize().y));

  for (const char* c : {kSystemColour, kGameColour, kAudioColour, kGCColour, kIdleColour})
    cpuPie->_colors.push_back(new wxColour(c));
  // Until the first report the whole pie is idle time. Values pair with the colours by position,
  // so both lists must keep the order system, game, audio, GC, idle.
  cpuPie->_values = {0, 0, 0, 0, cpuPie->_total};

  memoryPie->_total = kDeviceHeapBytes;
  for (const char* c : {kInUseColour, kMaxUsedColour, kFreeColour}) memoryPie->_colors.push_back(new wxColour(c));
  memoryPie->_values = {0, 0, double(kDeviceHeapBytes)};
  memoryPie->_ringBackgroundColor = new wxColour(255, 255, 255, 110);
  memoryPie->_ringColor = new wxColour(kFPSColour);
  memoryPie->_ringMax = 52;
  // The ring around the memory pie carries the frame rate, which ProcessStats fills in once it has
  // two reports.
  memoryPie->_ringValue = 0;

  timeline = new StatsTimeline(box, wxID_ANY, "Stats Timeline", wxDefaultPosition, wxSize(400, 250));
  timeline->fpsColor = wxColour(kFPSColour);
  timeline->systemColor = wxColour(kSystemColour);
  timeline->gameColor = wxColour(kGameColour);
  timeline->audioColor = wxColour(kAudioColour);
  timeline->gcColor = wxColour(kGCColour);
  timeline->inUseColor = wxColour(kInUseColour);
  timeline->maxUsedColor = wxColour(kMaxUsedColour);
  boxSizer->Add(timeline, 1, wxEXPAND);

  box->SetSizer(boxSizer);
  SetSizer(sizer);
  Hide();
}

DeviceStatsWindow::~DeviceStatsWindow()
{
  refresh_.Stop();
  // Another pane may have taken the slot since; only this pane's own registration is removed.
  if (connection != nullptr && connection->statsHandler == this) connection->statsHandler = nullptr;
}

void DeviceStatsWindow::CreateLabelAndSwatch(wxWindow* parent, wxFlexGridSizer* grid, const wxString& label,
                                             const wxString& colour, wxStaticText** text, ColorSwatch** swatch)
{
  *swatch = new ColorSwatch(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(16, 16));
  (*swatch)->_color = wxColour(colour);
  *text = new wxStaticText(parent, wxID_ANY, label);
  // The legend grid has two columns filled in order, so the swatch must be added before its text
  // or the columns would swap.
  grid->Add(*swatch, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(*text, 0, wxALIGN_CENTER_VERTICAL);
}

void DeviceStatsWindow::OnShowChanged(wxShowEvent& event)
{
  event.Skip();
  refresh_.Shown(this, &DeviceStatsWindow::RefreshUI, event.IsShown());
  if (event.IsShown())
    RequestStats();
  else
    requestStopwatch.Pause();
}

void DeviceStatsWindow::RefreshUI(wxUpdateUIEvent& event)
{
  event.Skip();
  // Update-UI events of the children reach the pane too; one check is
  // enough for all of them.
  if (requestStopwatch.TimeInMicro() >= kRequestIntervalMicro) RequestStats();
}

void DeviceStatsWindow::RequestStats()
{
  // Freezing before the request leaves the restart to ProcessStats, so the next interval is
  // counted from the answer and a slow device is not sent request upon request.
  requestStopwatch.Freeze();
  if (connection != nullptr && connection->ConnectionIsOpen(false)) connection->RequestStats();
}

void DeviceStatsWindow::DeviceStateChanged(bool connected)
{
  // A request made while no connection was open sent nothing, so connecting has to begin the cycle
  // again.
  if (connected && IsShown()) RequestStats();
}

void DeviceStatsWindow::ProcessStats(DeviceStats stats)
{
  systemLabel->SetLabel("System: " + FormatFixed(stats.SysPct(), 1) + "%");
  gameLabel->SetLabel("Game: " + FormatFixed(stats.gamePct, 1) + "%");
  audioLabel->SetLabel("Audio: " + FormatFixed(stats.audioPct, 1) + "%");
  gcLabel->SetLabel("GC: " + FormatFixed(stats.gcPct, 1) + "%");
  idleLabel->SetLabel("Idle: " + FormatFixed(stats.IdlePct(), 1) + "%");
  cpuPie->_values = {stats.SysPct(), stats.gamePct, stats.audioPct, stats.gcPct, stats.IdlePct()};
  cpuPie->Refresh();

  inUseLabel->SetLabel("In Use: " + FormatFixed(stats.memAllocated / 1024.0, 2) + " KB");
  maxUsedLabel->SetLabel("Max Used: " + FormatFixed(stats.memReserved / 1024.0, 2) + " KB");
  // Free here means everything not in use now: with 4096 KB in use it is 16384 - 4096 = 12288 KB.
  // The pie's third slice is smaller, as it counts only what lies above the maximum.
  freeLabel->SetLabel("Free: " + FormatFixed(16384 - stats.memAllocated / 1024.0, 2) + " KB");
  // The slices are memory in use, the further amount up to the maximum, and the rest of the heap.
  // With 4 MB in use and a maximum of 6 MB, the first two are 4 MB and 2 MB, so together they end
  // at the maximum.
  memoryPie->_values = {double(stats.memAllocated),
                        double(int32_t(uint32_t(stats.memReserved) - uint32_t(stats.memAllocated))),
                        double(kDeviceHeapBytes) - double(stats.memReserved)};
  memoryPie->Refresh();

  // The new report has to be in the history before the rate is computed, because it is read back
  // as the newest entry.
  timeline->AddStats(stats);
  const std::vector<DeviceStats>& history = timeline->History();
  // The first report has nothing to be compared with, so the FPS label keeps its dash.
  if (history.size() >= 2) {
    const DeviceStats& previous = history[history.size() - 2];
    const DeviceStats& newest = history.back();
    // Unsigned subtraction stays correct when the device's counter wraps: from 0xFFFFFF00 to 0x100
    // gives 512.
    const int32_t elapsed = int32_t(uint32_t(newest.currentTime) - uint32_t(previous.currentTime));
    // Two reports of the same moment give no rate: the last one stays.
    if (elapsed != 0) {
      // Frames since the previous report, scaled from milliseconds to seconds: 25 frames in 500 ms
      // give 25 * 1000 / 500 = 50.
      const double fps =
          double(int32_t(uint32_t(newest.frameCount) - uint32_t(previous.frameCount))) * 1000.0 / elapsed;
      fpsLabel->SetLabel("FPS: " + FormatFixed(fps, 1));
      memoryPie->_ringValue = fps;
      memoryPie->Refresh();
    }
  }
  // An answer that arrives after the pane was hidden is still displayed, but it must not restart
  // the stopwatch.
  if (IsShown()) requestStopwatch.Start();
}
