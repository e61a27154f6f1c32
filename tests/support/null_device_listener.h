// A main-window listener of the device link that ignores everything, for
// programs that drive the connection without a window.
#pragma once

#include "DeviceConnection.h"

namespace qvtest {

struct NullDeviceListener : DeviceInterface {
  void DeviceStateChanged(bool) override {}
  void ProcessScreenshot(QWX::MemoryBuffer*) override {}
  void DeviceCrankDocked(bool) override {}
  void DeviceCrankChanged(double) override {}
  void DeviceAccelerometerChanged(double, double, double) override {}
  void DeviceButtonChanged(QVButtons, bool) override {}
};

}  // namespace qvtest
