// The main window's side of a real device: the device link's state and, in
// device-as-controller mode, the device's controls driving the simulator;
// the Device menu's operations (the two controller modes, rebooting to a
// disk, ejecting it, screenshots, pictures sent to the device's screen,
// running and installing games); and the simulator's buttons sent to the
// device in control-device mode. Everything runs on the GUI thread.
#pragma once

#include <wx/event.h>
#include <wx/progdlg.h>

#include <cstdint>

#include "DeviceConnection.h"
#include "system/buttons.h"

class MainFrame;

// Command ids of the Device menu's operations on a real device.
enum DeviceMenuCommand : int {
  kCmdDeviceDataDisk = 6021,
  kCmdDeviceRecoveryDisk = 6022,
  kCmdDeviceScreenshot = 6023,
  kCmdDeviceEjectDisk = 6024,
  kCmdDeviceAsController = 6028,
  kCmdSimulatorAsController = 6029,
};

class DeviceCommands : public DeviceInterface {
 public:
  explicit DeviceCommands(MainFrame& frame) : frame_(frame) {}

  // DeviceInterface: the real device's state and, in device-as-controller
  // mode, its controls, from the device link on the GUI thread.
  void DeviceStateChanged(bool connected) override;
  void ProcessScreenshot(QWX::MemoryBuffer* image) override;
  void DeviceCrankDocked(bool docked) override;
  void DeviceCrankChanged(double angle) override;
  void DeviceAccelerometerChanged(double x, double y, double z) override;
  void DeviceButtonChanged(QVButtons button, bool pressed) override;

  // The Device menu: the two controller modes and the device operations.
  void OnDeviceAsController(wxCommandEvent& event);
  void OnDeviceAsControllerUpdate(wxUpdateUIEvent& event);
  void OnSimulatorAsController(wxCommandEvent& event);
  void OnSimulatorAsControllerUpdate(wxUpdateUIEvent& event);
  void OnDeviceDataDisk(wxCommandEvent& event);
  void OnDeviceRecoveryDisk(wxCommandEvent& event);
  void OnDeviceScreenshot(wxCommandEvent& event);
  void OnDeviceEjectDisk(wxCommandEvent& event);
  void OnDeviceEjectDiskUpdate(wxUpdateUIEvent& event);
  void OnDeviceMenuItemUpdate(wxUpdateUIEvent& event);
  // Keeps the display awake while a real device drives the simulator.
  void DisableDisplaySleep(bool disable);
  void SendButtonSerialCommand(QVButtons button, bool down);

  // The device's screen pictures and its games: sending a picture to the
  // device's screen, running a game stored on the device, and installing a
  // local bundle through the device's data disk.
  void OnDeviceSendBitmap(wxCommandEvent& event);
  void SendBitmapToDevice(const wxString& path);
  void OnDeviceRun(wxCommandEvent& event);
  void OnDeviceUploadGame(wxCommandEvent& event);
  bool InstallQVXToDevice(const wxString& bundlePath, wxProgressDialog* dialog);
  bool WaitForDataDisk(wxProgressDialog* dialog);
  bool WaitForDiskEject(wxProgressDialog* dialog);
  bool WaitForDevice(wxProgressDialog* dialog);
  // The clock the three waits read (milliseconds) and their pause between
  // passes; tests put a fake clock and a pause that moves it in their place.
  int64_t (*deviceWaitClock)() = nullptr;
  void (*deviceWaitPause)(int ms) = nullptr;

  // Whether the simulator's controls drive the real device.
  bool controlDeviceMode = false;
  // The link to a real device, from construction to OnClose.
  DeviceConnection* deviceConnection = nullptr;
  bool displaySleepDisabled = false;

 private:
  MainFrame& frame_;
};
