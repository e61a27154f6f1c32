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
