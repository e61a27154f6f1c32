// The "Status" pane of the Device Info window: while it is visible it asks
// the device for a "stats" report about twice a second and shows each as a
// CPU pie and a memory pie with colour legends, the frame rate as a ring
// round the memory pie, and the timeline below. It is the device
// connection's statistics listener.
#pragma once

#include <wx/window.h>

#include "ColorSwatch.h"
#include "DeviceConnection.h"
#include "RequestStopwatch.h"
#include "StatsTimeline.h"

class wxFlexGridSizer;
class wxStaticText;

class DeviceStatsWindow : public wxWindow, public StatsInterface {
 public:
  // A report is asked for this long after the last one was shown.
  static constexpr int64_t kRequestIntervalMicro = 501000;
  // The device heap the memory figures are parts of.
  static constexpr int32_t kDeviceHeapBytes = 16777216;

  DeviceStatsWindow(wxWindow* parent, DeviceConnection* connection);
  ~DeviceStatsWindow() override;

  static void CreateLabelAndSwatch(wxWindow* parent, wxFlexGridSizer* grid, const wxString& label,
                                   const wxString& colour, wxStaticText** text, ColorSwatch** swatch);

  void OnShowChanged(wxShowEvent& event);
  void RefreshUI(wxUpdateUIEvent& event);
  void RequestStats();

  // StatsInterface
  void ProcessStats(DeviceStats stats) override;
  void DeviceStateChanged(bool connected) override;

  PieControl* cpuPie = nullptr;
  wxStaticText* systemLabel = nullptr;
  ColorSwatch* systemSwatch = nullptr;
  wxStaticText* gameLabel = nullptr;
  ColorSwatch* gameSwatch = nullptr;
  wxStaticText* audioLabel = nullptr;
  ColorSwatch* audioSwatch = nullptr;
  wxStaticText* gcLabel = nullptr;
  ColorSwatch* gcSwatch = nullptr;
  wxStaticText* idleLabel = nullptr;
  ColorSwatch* idleSwatch = nullptr;
  PieControl* memoryPie = nullptr;
  wxStaticText* inUseLabel = nullptr;
  ColorSwatch* inUseSwatch = nullptr;
  wxStaticText* maxUsedLabel = nullptr;
  ColorSwatch* maxUsedSwatch = nullptr;
  wxStaticText* freeLabel = nullptr;
  ColorSwatch* freeSwatch = nullptr;
  wxStaticText* fpsLabel = nullptr;
  ColorSwatch* fpsSwatch = nullptr;
  StatsTimeline* timeline = nullptr;
  DeviceConnection* connection = nullptr;
  RequestStopwatch requestStopwatch;

 private:
  PaneRefresh refresh_;

  wxDECLARE_EVENT_TABLE();
};
