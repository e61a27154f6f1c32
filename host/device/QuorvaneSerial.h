// The lowest layer of the device link: finds a device on USB (in serial or
// in disk mode), drives its one serial port, and finds, unmounts and ejects
// its data disk. One port per process; every sender writes through here.
//
// Discovery goes through a `DeviceDiscovery`: by default libudev (a
// monitor tells when to look again) with the mount table, unmounting and ejecting through udisks2 (or, when privileged
// and no udisks2 answers, umount2 and the eject ioctl). A test puts its own
// in place to stand for a device.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace qvdevice {

// The device's USB identity.
constexpr int kVendorId = 0x1331;
constexpr int kSerialProductId = 0x5740;
constexpr int kDiskProductId = 0x5741;
constexpr const char* kDeviceName = "Quorvane";

// Where the searches look for the device.
class DeviceDiscovery {
 public:
  virtual ~DeviceDiscovery() = default;
  // The serial port of a device in serial mode, empty when none.
  virtual std::string SerialPort() = 0;
  // The mount path and volume label of partition 1 of a device in disk
  // mode; false when there is none (or it is not mounted).
  virtual bool Disk(std::string& mountPath, std::string& label) = 0;
  // Asks for the volume at the mount path to be unmounted, and for its
  // whole disk to be ejected. Success is judged by the next search.
  virtual void Unmount(const std::string& mountPath) = 0;
  virtual void Eject(const std::string& mountPath) = 0;
  // A descriptor that turns readable when a device may have come or gone
  // or a mount may have changed; the next search takes the change in. -1
  // when the discovery cannot tell: its user then searches from time to
  // time.
  virtual int ChangeDescriptor() { return -1; }
};

// The libudev discovery. `mountsPath` is the mount table it reads
// ("/proc/self/mounts" by default).
//
// It walks the device tree once, and again only after a udev monitor
// (USB, tty and block devices; udevd's events, or the kernel's where no
// udevd runs) reports a change: searches in between answer from what the
// last walk found. Without a monitor every search walks the tree. The mount
// table is read only while the disk-mode device is there, and its changes
// are watched too, so a volume mounted later is seen.
class UdevDiscovery : public DeviceDiscovery {
 public:
  explicit UdevDiscovery(std::string mountsPath = "/proc/self/mounts");
  ~UdevDiscovery() override;
  UdevDiscovery(const UdevDiscovery&) = delete;
  UdevDiscovery& operator=(const UdevDiscovery&) = delete;

  std::string SerialPort() override;
  bool Disk(std::string& mountPath, std::string& label) override;
  void Unmount(const std::string& mountPath) override;
  void Eject(const std::string& mountPath) override;
  int ChangeDescriptor() override;

  // The device node of partition 1 of the disk-mode device, and its label.
  bool DiskPartition(std::string& devnode, std::string& label);

  // Walks of the device tree so far.
  unsigned long Walks() const { return walks_; }

 private:
  // Takes the monitor's pending reports in; any report makes the cached
  // answers stale.
  void TakeChanges();

  std::string mountsPath_;
  struct Monitor;
  Monitor* monitor_ = nullptr;
  bool portKnown_ = false;
  std::string port_;
  bool diskKnown_ = false;
  bool hasPartition_ = false;
  std::string partition_, label_;
  unsigned long walks_ = 0;
};

// Installs the discovery the searches use (null: the default libudev one)
// and returns the previous one. Not owned.
DeviceDiscovery* SetDeviceDiscovery(DeviceDiscovery* discovery);

// The change descriptor of the discovery the searches use (-1: none).
int DeviceChangeDescriptor();

// The mount point of a device node in a mount table (its octal escapes
// decoded), empty when it is not mounted there.
std::string MountPointOf(const std::string& mountsText, const std::string& devnode);

// How long the eject waits after each request before it searches again
// (1000 ms; tests shorten it).
void SetEjectPauseMs(int ms);

// The serial port's descriptor while open (-1 when closed), for the reader
// thread's wait.
int QuorvaneSerialDescriptor();

// Waits up to `timeoutMs` for input on the port: 1 readable, 0 nothing yet,
// -1 when the port is closed or failed.
int QuorvaneSerialWaitReadable(int timeoutMs);

// The reader thread's read: waits up to `timeoutMs` for input and reads
// what is there. Bytes read, 0 when nothing came, -1 when the port is closed
// or failed. Closing the port waits until no such read is under way, so the
// descriptor is never closed (and its number taken again) under a read.
ssize_t QuorvaneSerialReadWaiting(void* buffer, size_t size, int timeoutMs);

}  // namespace qvdevice

wxString FindQuorvaneSerialPort();
bool QuorvaneSerialOpen(const wxString& path);
void QuorvaneSerialClose();
bool IsQuorvaneSerialOpen();
ssize_t QuorvaneSerialWriteLine(const char* text);
ssize_t QuorvaneSerialWrite(const void* bytes, size_t length);
ssize_t QuorvaneSerialReadNonblocking(void* buffer, size_t size);
wxString FindQuorvaneDiskPath();
wxString GetQuorvaneDiskLabel();
bool QuorvaneEjectDisk(const wxString& mountPath);
