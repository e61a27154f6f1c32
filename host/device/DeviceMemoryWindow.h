// The "Memory" pane of the Device Info window: a map of the device's heap
// from its "memstats" report, with a summary line, a refresh button and
// "Automatically Refresh", which asks again about once a second. A report
// is asked for when the pane shows, when the device connects while it
// shows, and on the button. It is the device connection's memory listener.
#pragma once

#include <wx/timer.h>
#include <wx/window.h>

#include "DeviceConnection.h"
#include "MemoryPool.h"
#include "RequestStopwatch.h"

class qvButton;
class wxBitmap;
class wxCheckBox;
class wxStaticText;

// One of the Device Info window's own pictures ("control_stats",
// "control_frag", "reload_medium"), its 2x form above a DPI scale of 1.1.
wxBitmap DeviceInfoIcon(wxWindow* window, const char* name);

class DeviceMemoryWindow : public wxWindow, public MemoryInterface {
 public:
  static constexpr int64_t kRequestIntervalMicro = 1001000;
  // The settings key of the check box.
  static constexpr const char* kAutoRefreshKey = "MemAutoRefresh";

  DeviceMemoryWindow(wxWindow* parent, DeviceConnection* connection);
  ~DeviceMemoryWindow() override;

  void OnShowChanged(wxShowEvent& event);
  void RefreshUI(wxUpdateUIEvent& event);
  void OnRefresh(wxCommandEvent& event);
  void OnAutomaticUpdate(wxCommandEvent& event);
  void RequestBlocks();
  void UpdateStopWatch(bool hold);

  // MemoryInterface
  void ProcessMemoryBlocks(FreeBlockList* blocks) override;
  void DeviceStateChanged(bool connected) override;

  DeviceConnection* connection = nullptr;
  MemoryPool* heapMap = nullptr;
  wxStaticText* statusText = nullptr;
  wxCheckBox* automaticCheck = nullptr;
  qvButton* refreshButton = nullptr;
  RequestStopwatch requestStopwatch;

 private:
  PaneRefresh refresh_;

  wxDECLARE_EVENT_TABLE();
};
