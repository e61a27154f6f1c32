// The "Device Info" window: a connected device's live statistics and its
// heap, in two panes that a segmented control switches between ("Status"
// and "Memory"). Its geometry persists under "deviceInfoFrame".
#pragma once

#include <wx/frame.h>

#include "DeviceMemoryWindow.h"
#include "DeviceStatsWindow.h"

class wxBoxSizer;

namespace QWX {
class SegmentedControl;
}

class DeviceInfoFrame : public wxFrame {
 public:
  DeviceInfoFrame(wxWindow* parent, DeviceConnection* connection);
  ~DeviceInfoFrame() override;
  // Hidden, it has nothing to bring up to date at idle time (the first
  // idle pass after it is shown does): the walk over its controls after
  // every frame is skipped.
  bool SendIdleEvents(wxIdleEvent& event) override { return IsShown() && wxFrame::SendIdleEvents(event); }

  void OnTabSelection(wxCommandEvent& event);
  void SetCurrentPane(wxWindow* pane);
  void SystemColorChanged(wxSysColourChangedEvent& event);

  DeviceConnection* connection = nullptr;
  wxBoxSizer* frameSizer = nullptr;
  wxWindow* currentPane = nullptr;
  DeviceMemoryWindow* memoryPane = nullptr;
  DeviceStatsWindow* statsPane = nullptr;
  QWX::SegmentedControl* tabs = nullptr;
};
