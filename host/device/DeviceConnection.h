// The simulator's link to one real device: looks for it in either USB
// mode whenever the discovery reports a device or mount change (or, where
// the discovery cannot tell, once a second; and once a second while a port
// that is there will not open), opens its serial port and sends the connect sequence,
// runs the reader thread, interprets everything the device sends, and
// offers the device operations to the main window and the device windows.
// Four listener interfaces hear of connection changes and get the reports
// meant for them. Everything here runs on the GUI thread.
#pragma once

#include <wx/event.h>
#include <wx/evtloopsrc.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <chrono>

#include "MemoryBuffer.h"
#include "qvdatatypes.h"
#include "system/buttons.h"

class SerialReadThread;

class DeviceInterfaceState {
 public:
  virtual void DeviceStateChanged(bool connected) = 0;

 protected:
  ~DeviceInterfaceState() = default;
};

class DeviceInterface : public DeviceInterfaceState {
 public:
  // The image, valid during the call (the connection deletes it after);
  // null when it did not arrive.
  virtual void ProcessScreenshot(QWX::MemoryBuffer* image) = 0;
  virtual void DeviceCrankDocked(bool docked) = 0;
  virtual void DeviceCrankChanged(double angle) = 0;
  virtual void DeviceAccelerometerChanged(double x, double y, double z) = 0;
  virtual void DeviceButtonChanged(QVButtons button, bool pressed) = 0;

 protected:
  ~DeviceInterface() = default;
};

class TraceInterface : public DeviceInterfaceState {
 public:
  virtual void ProcessLuaTrace(wxString trace) = 0;
  virtual void ProcessCTrace(wxString sample) = 0;

 protected:
  ~TraceInterface() = default;
};

class StatsInterface : public DeviceInterfaceState {
 public:
  virtual void ProcessStats(DeviceStats stats) = 0;

 protected:
  ~StatsInterface() = default;
};

class MemoryInterface : public DeviceInterfaceState {
 public:
  // The receiver takes ownership of the list.
  virtual void ProcessMemoryBlocks(FreeBlockList* blocks) = 0;

 protected:
  ~MemoryInterface() = default;
};

enum DeviceInputMode : int {
  kInputLines = 0,
  kInputScreenshot = 1,
  kInputStats = 2,
  kInputMemoryBlocks = 3,
  kInputVersion = 4,
};

class DeviceConnection : public wxEvtHandler {
 public:
  // The screen image's size in bytes.
  static constexpr int kScreenBytes = 12000;

  explicit DeviceConnection(DeviceInterface* handler);
  ~DeviceConnection() override;

  void RefreshDeviceConnections();
  bool ConnectionIsOpen(bool poll);
  bool HasDevice(bool poll);
  bool HasSerialConnection(bool poll);
  wxString DeviceDisk(bool poll);
  bool HasDataDisk();
  bool HasBootDisk();
  void SetUseDeviceAsController(bool on, bool force);
  bool UseDeviceAsController() const { return controllerMode; }
  void RebootToDataDisk();
  void RebootToRecoveryDisk();
  void EjectDeviceDisk();
  void RequestScreenshot();
  void RequestStats();
  void RequestMemoryBlocks();
  static void SerialSetTime();

  // Input interpretation.
  wxString HandleSerialInput();
  bool ReadStats(const wxString& line);
  bool ReadFreeBlocks(const wxString& line);
  bool ReadVersion(const wxString& line);
  void OnSerialControl(const wxString& text);

  void StartReaderThread();
  void StopReaderThread();
  void CloseConnection();

  void OnSerialTimer(wxTimerEvent& event);
  void OnReadThread(wxThreadEvent& event);

  // The clock the settime line carries (the system clock; tests fix it).
  static std::chrono::system_clock::time_point (*clock)();
  // The settime line for a moment.
  static std::string SetTimeLine(std::chrono::system_clock::time_point when);

  wxString portName;
  wxString diskPath;
  // Runs while the discovery cannot report changes, or while a port that
  // is there will not open.
  wxTimer pollTimer;
  SerialReadThread* readerThread = nullptr;
  DeviceInterface* deviceHandler = nullptr;
  StatsInterface* statsHandler = nullptr;
  TraceInterface* traceHandler = nullptr;
  MemoryInterface* memoryHandler = nullptr;
  bool controllerMode = false;
  QWX::MemoryBuffer* screenshotBuffer = nullptr;
  wxString* traceText = nullptr;
  DeviceInputMode inputMode = kInputLines;
  DeviceStats stats;
  FreeBlockList* memoryBlocks = nullptr;
  wxString versionTarget, versionSDK, versionBoot, versionBuild, versionSerial;

 private:
  void TellListeners(bool connected);
  // Refreshes when the discovery's change descriptor turns readable.
  class ChangeWatch : public wxEventLoopSourceHandler {
   public:
    explicit ChangeWatch(DeviceConnection* connection) : connection_(connection) {}
    void OnReadWaiting() override { connection_->RefreshDeviceConnections(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

   private:
    DeviceConnection* connection_;
  };
  ChangeWatch changeWatch{this};
  wxEventLoopSource* changeSource = nullptr;
  // Interprets one line in the lines mode; false when the call must end
  // (a screen image follows).
  bool HandleLine(const wxString& line);

  wxDECLARE_EVENT_TABLE();
};
