/*
 * Finds the device on USB, moves bytes over one serial descriptor shared by the process, and gets
 * the device's disk unmounted and ejected. Searches go to the installed discovery; the udev one
 * answers from its last tree walk until a device report arrives, but reads the mount table afresh
 * for each disk search. The descriptor is atomic, and readLock makes a close wait for the reader's
 * poll and read to end. An eject depends on its order: the unmount notes the device node first,
 * because once the volume is unmounted the mount table can no longer name it.
 */
#include "QuorvaneSerial.h"

#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <libudev.h>
#include <linux/cdrom.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <udisks/udisks.h>
#include <unistd.h>

namespace qvdevice {
namespace {

// The open port, shared by the GUI thread (writes, open, close) and the
// reader thread (reads).
std::atomic<int> portFd{-1};
// Held by the reader thread's wait and read, and by the close.
std::mutex readLock;
// Label found by the last disk search. It is cleared when a new disk search starts or a serial
// port is found, so it does not outlive its disk. No lock guards it.
wxString diskLabel;
std::atomic<int> ejectPauseMs{1000};

// Null selects the udev discovery. The object is not owned, so it must stay alive until another
// one is installed.
DeviceDiscovery* installedDiscovery = nullptr;

DeviceDiscovery& discovery()
{
  // Built on the first call, even when another discovery is installed, so its udev monitor is
  // opened then too.
  static UdevDiscovery standard;
  return installedDiscovery != nullptr ? *installedDiscovery : standard;
}

// How long a blocking write waits for the port to take more bytes.
constexpr int kWriteDeadlineMs = 5000;
// The longest line the line writer sends: its buffer holds 1023 bytes with
// the line feed.
constexpr size_t kMaxLineLength = 1022;

struct Udev {
  udev* u = udev_new();
  ~Udev()
  {
    if (u != nullptr) udev_unref(u);
  }
};

// The list entries and their names belong to the enumeration, so it has to outlive the loop that
// walks them.
struct Enumerate {
  udev_enumerate* e;
  explicit Enumerate(udev* u) : e(udev_enumerate_new(u)) {}
  ~Enumerate()
  {
    if (e != nullptr) udev_enumerate_unref(e);
  }
};

// Owns one reference. Copying is disabled because two owners would drop the same reference twice.
// Strings read from the device point into it, so they must be copied before this goes out of
// scope.
struct Device {
  udev_device* d = nullptr;
  Device() = default;
  explicit Device(udev_device* dev) : d(dev) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device()
  {
    if (d != nullptr) udev_device_unref(d);
  }
};

std::string hexId(int id)
{
  // The ids are matched as text against sysfs, which writes them as four lowercase hex digits:
  // 0x5740 becomes "5740".
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

// The first USB device with the ids whose product name is exactly the
// device's (later ones are not looked at).
udev_device* findUSBDevice(udev* u, int productId)
{
  Enumerate en(u);
  if (en.e == nullptr) return nullptr;
  udev_enumerate_add_match_subsystem(en.e, "usb");
  udev_enumerate_add_match_sysattr(en.e, "idVendor", hexId(kVendorId).c_str());
  udev_enumerate_add_match_sysattr(en.e, "idProduct", hexId(productId).c_str());
  if (udev_enumerate_scan_devices(en.e) < 0) return nullptr;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.e))
  {
    udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
    if (dev == nullptr) continue;
    const char* devtype = udev_device_get_devtype(dev);
    const char* product = udev_device_get_sysattr_value(dev, "product");
    // A missing devtype is accepted, but a missing product string is not. The match is returned
    // with its reference, which the caller must drop; rejected candidates are released below.
    if ((devtype == nullptr || std::strcmp(devtype, "usb_device") == 0) && product != nullptr &&
        std::strcmp(product, kDeviceName) == 0)
      return dev;
    udev_device_unref(dev);
  }
  return nullptr;
}

// The first child of the parent in the subsystem that `accept` takes.
template <typename Accept>
udev_device* findChild(udev* u, udev_device* parent, const char* subsystem, Accept accept)
{
  Enumerate en(u);
  if (en.e == nullptr) return nullptr;
  udev_enumerate_add_match_subsystem(en.e, subsystem);
  // This matches the whole subtree under the parent, not just direct children, so a tty or
  // partition several levels below the USB device is found.
  udev_enumerate_add_match_parent(en.e, parent);
  if (udev_enumerate_scan_devices(en.e) < 0) return nullptr;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.e))
  {
    udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
    if (dev == nullptr) continue;
    // Devices without a node are passed over, so callers can turn the result's devnode into a
    // string without a null check.
    if (udev_device_get_devnode(dev) != nullptr && accept(dev)) return dev;
    udev_device_unref(dev);
  }
  return nullptr;
}

std::string readFile(const std::string& path)
{
  // Read to the end of the stream and not by size, since files under /proc report a size of zero.
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A mount table field with its octal escapes ("\040" a space) decoded.
std::string unescapeMountField(const std::string& field)
{
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte (\377 is 255). A backslash without
    // three valid digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      // For "\134" this is 1*64 + 3*8 + 4 = 92, a backslash.
      out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The source device of the mount at the path, empty when none.
std::string mountSourceOf(const std::string& mountsText, const std::string& mountPath)
{
  std::istringstream lines(mountsText);
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string source, target;
    if (!(fields >> source >> target)) continue;
    // The search goes on after a match, so the last row wins: a later mount on the same path
    // covers the earlier ones.
    if (unescapeMountField(target) == mountPath) found = unescapeMountField(source);
  }
  return found;
}

// Two names for one block device, such as a symlink and the node it points to, are equal by device
// number. Sources that are no block device, such as "proc", match only by name.
bool sameNode(const std::string& a, const std::string& b)
{
  if (a == b) return true;
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

// The whole-disk node of a partition node (the node itself for a disk).
std::string wholeDiskOf(const std::string& devnode)
{
  struct stat st;
  if (stat(devnode.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return devnode;
  Udev u;
  if (u.u == nullptr) return devnode;
  Device dev(udev_device_new_from_devnum(u.u, 'b', st.st_rdev));
  if (dev.d == nullptr) return devnode;
  const char* type = udev_device_get_devtype(dev.d);
  if (type != nullptr && std::strcmp(type, "partition") == 0) {
    // The parent is borrowed from the child device and must not be released here. Its node name is
    // copied into the returned string before the child goes.
    udev_device* parent = udev_device_get_parent_with_subsystem_devtype(dev.d, "block", "disk");
    if (parent != nullptr && udev_device_get_devnode(parent) != nullptr) return udev_device_get_devnode(parent);
  }
  return devnode;
}

// udisks2 on the system bus, as the desktop's file manager asks it: false
// when no udisks2 answers for the node (no bus, no daemon, no such block).
bool udisksRequest(const std::string& devnode, bool eject)
{
  struct stat st;
  if (stat(devnode.c_str(), &st) != 0) return false;
  GError* error = nullptr;
  UDisksClient* client = udisks_client_new_sync(nullptr, &error);
  if (client == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  bool answered = false;
  UDisksBlock* block = udisks_client_get_block_for_dev(client, st.st_rdev);
  if (block != nullptr) {
    // The options start as a floating reference, which the udisks call takes over. On the paths
    // where no call is made they have to be sunk and released by hand, or they would leak.
    GVariant* options = g_variant_new("a{sv}", nullptr);
    if (eject) {
      UDisksDrive* drive = udisks_client_get_drive_for_block(client, block);
      if (drive != nullptr) {
        answered = udisks_drive_call_eject_sync(drive, options, nullptr, &error) != 0;
        g_object_unref(drive);
      } else {
        g_variant_unref(g_variant_ref_sink(options));
      }
    } else {
      // Both the object and the filesystem are borrowed from the client, so neither is released. A
      // block with no filesystem leaves the answer false, and the caller goes on to its own
      // fallback.
      GDBusObject* object = g_dbus_interface_get_object(G_DBUS_INTERFACE(block));
      UDisksFilesystem* fs = object != nullptr ? udisks_object_peek_filesystem(UDISKS_OBJECT(object)) : nullptr;
      if (fs != nullptr)
        answered = udisks_filesystem_call_unmount_sync(fs, options, nullptr, &error) != 0;
      else
        g_variant_unref(g_variant_ref_sink(options));
    }
    if (error != nullptr) {
      wxLogMessage("udisks2: %s", error->message);
      g_error_free(error);
      // The daemon answered: the request is made, whatever it said.
      answered = true;
    }
    g_object_unref(block);
  }
  g_object_unref(client);
  return answered;
}

std::mutex unmountedLock;
// The node of the last volume an unmount was asked for. Later eject and unmount calls fall back on
// it when the mount table has no row for the path.
std::string lastUnmountedNode;

}  // namespace

std::string MountPointOf(const std::string& mountsText, const std::string& devnode)
{
  std::istringstream lines(mountsText);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string source, target;
    if (!(fields >> source >> target)) continue;
    // The first matching row wins, so a device mounted in several places yields the earliest one
    // listed.
    if (sameNode(unescapeMountField(source), devnode)) return unescapeMountField(target);
  }
  return std::string();
}

// The monitor of device changes: a udev monitor of the USB, tty and block
// subsystems, and the mount table, both in one epoll set whose descriptor
// the discovery's user watches.
struct UdevDiscovery::Monitor {
  udev* u = nullptr;
  // Null means that changes are not watched: ChangeDescriptor then gives -1 and each search walks
  // the tree.
  udev_monitor* monitor = nullptr;
  int mounts = -1;
  int epoll = -1;

  explicit Monitor(const std::string& mountsPath)
  {
    u = udev_new();
    if (u == nullptr) return;
    // udevd's events come once its rules have run (device nodes and
    // properties in place); where no udevd runs, the kernel's own.
    udev_queue* queue = udev_queue_new(u);
    const bool udevd = queue != nullptr && udev_queue_get_udev_is_active(queue) != 0;
    if (queue != nullptr) udev_queue_unref(queue);
    monitor = udev_monitor_new_from_netlink(u, udevd ? "udev" : "kernel");
    if (monitor == nullptr) return;
    for (const char* subsystem : {"usb", "tty", "block"})
      udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr);
    epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event in{};
    in.events = EPOLLIN;
    // The filters are added before receiving is enabled, so events of other subsystems do not
    // queue up first. If any step fails, everything is closed and the monitor is left null.
    if (udev_monitor_enable_receiving(monitor) < 0 || epoll < 0 ||
        epoll_ctl(epoll, EPOLL_CTL_ADD, udev_monitor_get_fd(monitor), &in) != 0) {
      Close();
      return;
    }
    // The kernel's mount table reports a change as an exceptional
    // condition; a plain file (a test's table) cannot be watched and is
    // simply read at each search.
    mounts = open(mountsPath.c_str(), O_RDONLY | O_CLOEXEC);
    epoll_event pri{};
    pri.events = EPOLLPRI;
    if (mounts >= 0 && epoll_ctl(epoll, EPOLL_CTL_ADD, mounts, &pri) != 0) {
      close(mounts);
      mounts = -1;
    }
  }
  ~Monitor()
  {
    Close();
    if (u != nullptr) udev_unref(u);
  }
  // Resets what it closes, so the destructor can call it again after a failed construction without
  // closing a descriptor twice.
  void Close()
  {
    if (mounts >= 0) close(mounts);
    if (epoll >= 0) close(epoll);
    if (monitor != nullptr) udev_monitor_unref(monitor);
    mounts = epoll = -1;
    monitor = nullptr;
  }
  // Reads every pending report; true when a device report came.
  bool Drain()
  {
    // The mount table's report is taken by looking (the table itself is
    // read at each search); the monitor's by reading every report.
    epoll_event events[2];
    (void)epoll_wait(epoll, events, 2, 0);
    // Stays false when just the mount table changed: the cached device nodes still hold, and the
    // table is read again at each disk search anyway.
    bool changed = false;
    // A null device means either an empty queue or an error, and errno alone tells them apart. It
    // is cleared before each receive so that an old value is not taken for lost reports.
    errno = 0;
    while (udev_device* device = udev_monitor_receive_device(monitor)) {
      udev_device_unref(device);
      changed = true;
      errno = 0;
    }
    // Reports lost to a full socket buffer: something changed.
    return changed || errno == ENOBUFS;
  }
};

// The monitor is built from the member path, which is declared before it and so already
// initialised.
UdevDiscovery::UdevDiscovery(std::string mountsPath)
    : mountsPath_(std::move(mountsPath)), monitor_(new Monitor(mountsPath_))
{
}

UdevDiscovery::~UdevDiscovery() { delete monitor_; }

int UdevDiscovery::ChangeDescriptor() { return monitor_->monitor != nullptr ? monitor_->epoll : -1; }

// Both cached answers go stale together, because the reports are only noticed and not examined for
// which device they concern.
void UdevDiscovery::TakeChanges()
{
  // Without a monitor nothing tells of changes: every search walks.
  if (monitor_->monitor == nullptr || monitor_->Drain()) portKnown_ = diskKnown_ = false;
}

std::string UdevDiscovery::SerialPort()
{
  TakeChanges();
  if (portKnown_) return port_;
  Udev u;
  // Returns before the answer is marked as known, so the next search tries again.
  if (u.u == nullptr) return std::string();
  ++walks_;
  port_.clear();
  // Set before the lookup, so that "no device" is cached too: repeated searches with nothing
  // plugged in cost no walk until a report comes.
  portKnown_ = true;
  Device usb(findUSBDevice(u.u, kSerialProductId));
  if (usb.d == nullptr) return port_;
  Device tty(findChild(u.u, usb.d, "tty", [](udev_device*) { return true; }));
  if (tty.d != nullptr) port_ = udev_device_get_devnode(tty.d);
  return port_;
}

bool UdevDiscovery::DiskPartition(std::string& devnode, std::string& label)
{
  TakeChanges();
  if (!diskKnown_) {
    Udev u;
    if (u.u == nullptr) return false;
    ++walks_;
    diskKnown_ = true;
    hasPartition_ = false;
    Device usb(findUSBDevice(u.u, kDiskProductId));
    // Accepts partition number 1 alone, so neither the whole disk nor another partition is taken.
    // The number comes from sysfs, or from the PARTN property when that attribute is absent.
    Device part(usb.d == nullptr ? nullptr : findChild(u.u, usb.d, "block", [](udev_device* d) {
      const char* type = udev_device_get_devtype(d);
      const char* number = udev_device_get_sysattr_value(d, "partition");
      if (number == nullptr) number = udev_device_get_property_value(d, "PARTN");
      return type != nullptr && std::strcmp(type, "partition") == 0 && number != nullptr &&
             std::strcmp(number, "1") == 0;
    }));
    if (part.d != nullptr) {
      hasPartition_ = true;
      partition_ = udev_device_get_devnode(part.d);
      const char* name = udev_device_get_property_value(part.d, "ID_FS_LABEL");
      label_ = name != nullptr ? name : "";
    }
  }
  // The outputs are written only when there is a partition; otherwise the caller's strings keep
  // their values.
  if (!hasPartition_) return false;
  devnode = partition_;
  label = label_;
  return true;
}

bool UdevDiscovery::Disk(std::string& mountPath, std::string& label)
{
  std::string devnode;
  if (!DiskPartition(devnode, label)) return false;
  // Looked up on every call, since a volume can be mounted or unmounted while its cached node
  // stays the same. For an unmounted partition the result is false although the label has been
  // filled in.
  mountPath = MountPointOf(readFile(mountsPath_), devnode);
  return !mountPath.empty();
}

void UdevDiscovery::Unmount(const std::string& mountPath)
{
  std::string devnode = mountSourceOf(readFile(mountsPath_), mountPath);
  {
    std::lock_guard<std::mutex> hold(unmountedLock);
    // On a repeated attempt the volume may already be unmounted and have no row, so the node noted
    // earlier is used again.
    if (devnode.empty())
      devnode = lastUnmountedNode;
    else
      lastUnmountedNode = devnode;
  }
  // Any answer from udisks2, even a refusal, ends the request here. The direct unmount is for root
  // when no udisks2 answered.
  if (!devnode.empty() && udisksRequest(devnode, false)) return;
  if (geteuid() == 0 && umount2(mountPath.c_str(), 0) != 0)
    wxLogMessage("umount2 %s failed (%d)", mountPath, errno);
}

void UdevDiscovery::Eject(const std::string& mountPath)
{
  std::string devnode = mountSourceOf(readFile(mountsPath_), mountPath);
  if (devnode.empty()) {
    std::lock_guard<std::mutex> hold(unmountedLock);
    devnode = lastUnmountedNode;
  }
  if (devnode.empty()) return;
  if (udisksRequest(devnode, true)) return;
  if (geteuid() != 0) return;
  // The eject applies to the whole disk, so a partition such as /dev/sdb1 is first turned into
  // /dev/sdb.
  const std::string whole = wholeDiskOf(devnode);
  // Opening without blocking lets the disk be opened for the ioctl even when no medium is ready.
  const int fd = open(whole.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (ioctl(fd, CDROMEJECT, 0) != 0) wxLogMessage("eject %s failed (%d)", whole, errno);
  close(fd);
}

DeviceDiscovery* SetDeviceDiscovery(DeviceDiscovery* next)
{
  DeviceDiscovery* previous = installedDiscovery;
  installedDiscovery = next;
  return previous;
}

int DeviceChangeDescriptor() { return discovery().ChangeDescriptor(); }

void SetEjectPauseMs(int ms) { ejectPauseMs.store(ms); }

int QuorvaneSerialDescriptor() { return portFd.load(); }

int QuorvaneSerialWaitReadable(int timeoutMs)
{
  const int fd = portFd.load();
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  const int r = poll(&p, 1, timeoutMs);
  // An interrupted wait counts as "nothing yet", so a signal does not look like a failed port.
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  // Input is tested before hang-up, so bytes that arrived before the device went away are still
  // read.
  if (p.revents & POLLIN) return 1;
  // A hung-up or invalid port: no input will come.
  return -1;
}

ssize_t QuorvaneSerialReadWaiting(void* buffer, size_t size, int timeoutMs)
{
  // Held across both the wait and the read, so a close may have to wait as long as timeoutMs.
  std::lock_guard<std::mutex> hold(readLock);
  const int ready = QuorvaneSerialWaitReadable(timeoutMs);
  if (ready <= 0) return ready;
  const ssize_t n = QuorvaneSerialReadNonblocking(buffer, size);
  // The port may have nothing to give even after poll reported input; that is no failure, so it is
  // passed on as 0.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return n;
}

}  // namespace qvdevice

using namespace qvdevice;

wxString FindQuorvaneSerialPort()
{
  const std::string path = discovery().SerialPort();
  if (path.empty()) return wxString();
  // A device in serial mode has no disk.
  diskLabel.clear();
  return wxString::FromUTF8(path);
}

bool QuorvaneSerialOpen(const wxString& path)
{
  const int open_ = portFd.load();
  // An open port is kept whatever path was asked for. Changing ports takes a close first.
  if (open_ != -1) {
    wxLogMessage("Serial port was already open (%d)", open_);
    return true;
  }
  const std::string p = path.utf8_string();
  if (access(p.c_str(), F_OK) != 0) {
    wxLogMessage("Device %s does not exist", path);
    return false;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier and makes a full output queue show as
  // EAGAIN, which the write loop relies on. O_NOCTTY keeps the port from becoming the process's
  // controlling terminal.
  const int fd = open(p.c_str(), O_RDWR | O_NONBLOCK | O_SYNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    wxLogMessage("Couldn't open %s (%d)", path, errno);
    return false;
  }
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  // F_GETLK overwrites its argument with the conflicting lock, or sets its type to F_UNLCK when
  // there is none, so it gets a copy. Such locks are advisory and show only programs that also
  // take them.
  struct flock probe = lock;
  if (fcntl(fd, F_GETLK, &probe) == 0 && (probe.l_type == F_RDLCK || probe.l_type == F_WRLCK)) {
    wxLogMessage("Serial port is in use.");
    struct flock unlock = lock;
    unlock.l_type = F_UNLCK;
    fcntl(fd, F_SETLK, &unlock);
    close(fd);
    return false;
  }
  fcntl(fd, F_SETLK, &lock);
  portFd.store(fd);

  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    wxLogMessage("tcgetattr failed (%d)", errno);
    return true;
  }
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  // Assigned whole, not merged, so parity and hardware flow control left by an earlier user are
  // switched off. CLOCAL ignores the modem lines and CREAD enables input.
  t.c_cflag = CLOCAL | CREAD | CS8 | B115200;
  // With ICANON off, bytes arrive without waiting for a line end, and with ISIG off a 0x03 byte is
  // data and no interrupt. The next two lines stop the driver from translating or swallowing bytes
  // in either direction.
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ISIG | ICANON | IEXTEN);
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 1;
  if (tcsetattr(fd, TCSANOW, &t) != 0) wxLogMessage("tcsetattr failed (%d)", errno);
  return true;
}

void QuorvaneSerialClose()
{
  std::lock_guard<std::mutex> hold(readLock);
  // Swapped out before the close, so later calls see -1 and not a stale number, and of two closers
  // only one gets the descriptor.
  const int fd = portFd.exchange(-1);
  if (fd == -1) return;
  struct flock unlock{};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  fcntl(fd, F_SETLK, &unlock);
  close(fd);
}

bool IsQuorvaneSerialOpen() { return portFd.load() != -1; }

ssize_t QuorvaneSerialWriteLine(const char* text)
{
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  // A longer line would go out cut and without its line feed, and run into
  // the next command: it is refused instead.
  if (length > kMaxLineLength) {
    wxLogMessage("Serial line too long (%zu bytes), not sent", length);
    return 0;
  }
  char line[1024];
  std::memcpy(line, text, length);
  line[length] = '\n';
  // Sent by count, so the buffer needs no terminating zero: "help" goes out as 5 bytes. An empty
  // text sends a lone line feed.
  return QuorvaneSerialWrite(line, length + 1);
}

ssize_t QuorvaneSerialWrite(const void* bytes, size_t length)
{
  if (length == 0) {
    wxLogMessage("Serial write invalid state.");
    return 0;
  }
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t remaining = length;
  ssize_t last = 0;
  // One deadline covers the whole call, however many pieces the data goes out in.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteDeadlineMs);
  for (;;) {
    // Loaded anew each round, so a close made while this waits ends the loop with 0.
    const int fd = portFd.load();
    if (fd == -1) {
      last = 0;
      break;
    }
    last = write(fd, p, remaining);
    if (last > 0) {
      p += last;
      remaining -= size_t(last);
      if (remaining == 0) break;
      continue;
    }
    if (last < 0 && errno != EAGAIN && errno != EINTR) break;
    // The port's output queue is full: wait until it takes more, up to the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pw{fd, POLLOUT, 0};
    if (poll(&pw, 1, int(left.count())) < 0 && errno != EINTR) break;
  }
  // The result is the size of the last piece, not the total: 100 bytes taken as 60 and then 40
  // return 40.
  if (remaining == 0) return last;
  wxLogMessage("Serial write Failed: (%zd != %zu)", last, remaining);
  return last;
}

// Takes no lock, because the waiting read calls it with readLock already held and that mutex is
// not recursive.
ssize_t QuorvaneSerialReadNonblocking(void* buffer, size_t size)
{
  const int fd = portFd.load();
  if (fd == -1) return -1;
  return read(fd, buffer, size);
}

wxString FindQuorvaneDiskPath()
{
  diskLabel.clear();
  std::string path, label;
  if (!discovery().Disk(path, label) || path.empty()) return wxString();
  if (!label.empty()) diskLabel = wxString::FromUTF8(label);
  return wxString::FromUTF8(path);
}

wxString GetQuorvaneDiskLabel() { return diskLabel; }

bool QuorvaneEjectDisk(const wxString& mountPath)
{
  if (mountPath.empty()) return false;
  const std::string path = mountPath.utf8_string();
  // Blocks the caller: six rounds of two 1000 ms pauses come to 12 seconds, plus the time the
  // requests take.
  for (int attempt = 0; attempt < 6; ++attempt) {
    discovery().Unmount(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(ejectPauseMs.load()));
    discovery().Eject(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(ejectPauseMs.load()));
    // Done once no mounted disk is found, whichever request brought that about. The search also
    // refreshes the stored label.
    if (FindQuorvaneDiskPath().empty()) return true;
  }
  return false;
}
