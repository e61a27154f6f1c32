// Finding the device on USB through libudev, against devices mocked by
// umockdev (the program runs under umockdev-wrapper), and unmounting a
// volume the way an unprivileged desktop and a privileged process do.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <poll.h>
#include <sys/mount.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QuorvaneSerial.h"

namespace {

class Testbed {
 public:
  Testbed() : bed_(umockdev_testbed_new()) {}
  ~Testbed() { g_object_unref(bed_); }

  // A USB device with the vendor id and the product id and name.
  std::string AddUSB(const std::string& name, const std::string& product, const std::string& productName)
  {
    gchar* sys = umockdev_testbed_add_device(bed_, "usb", name.c_str(), nullptr, "idVendor", "1331", "idProduct",
                                             product.c_str(), "product", productName.c_str(), nullptr, "DEVTYPE",
                                             "usb_device", nullptr);
    std::string path = sys != nullptr ? sys : "";
    g_free(sys);
    return path;
  }
  void AddTTY(const std::string& parent, const std::string& name)
  {
    g_free(umockdev_testbed_add_device(bed_, "tty", name.c_str(), parent.c_str(), nullptr, "DEVNAME", name.c_str(),
                                       nullptr));
  }
  // A disk with one labelled partition 1 below the USB device.
  void AddDisk(const std::string& parent, const std::string& disk, const std::string& label)
  {
    gchar* sys = umockdev_testbed_add_device(bed_, "block", disk.c_str(), parent.c_str(), nullptr, "DEVNAME",
                                             disk.c_str(), "DEVTYPE", "disk", nullptr);
    const std::string part = disk + "1";
    g_free(umockdev_testbed_add_device(bed_, "block", part.c_str(), sys, "partition", "1", nullptr, "DEVNAME",
                                       part.c_str(), "DEVTYPE", "partition", "ID_FS_LABEL", label.c_str(),
                                       nullptr));
    g_free(sys);
  }
  void Remove(const std::string& syspath) { umockdev_testbed_remove_device(bed_, syspath.c_str()); }
  // Removed as the kernel reports an unplugged device.
  void Unplug(const std::string& syspath)
  {
    umockdev_testbed_uevent(bed_, syspath.c_str(), "remove");
    Remove(syspath);
  }

 private:
  UMockdevTestbed* bed_;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    const char* preload = getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "umockdev-preload") == nullptr)
      GTEST_SKIP() << "not run under umockdev-wrapper";
    char pattern[] = "/tmp/qv-mounts.XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    mounts = pattern;
    WriteMounts("");
    previous = qvdevice::SetDeviceDiscovery(nullptr);
    Renew();
  }
  void TearDown() override
  {
    if (discovery == nullptr) return;
    qvdevice::SetDeviceDiscovery(previous);
    discovery.reset();
    bed.reset();
    std::filesystem::remove(mounts);
  }
  // A new testbed with a new discovery: the discovery's monitor hears the
  // testbed that was there when it was made.
  void Renew()
  {
    qvdevice::SetDeviceDiscovery(nullptr);
    discovery.reset();
    bed.reset();
    bed = std::make_unique<Testbed>();
    discovery = std::make_unique<qvdevice::UdevDiscovery>(mounts);
    qvdevice::SetDeviceDiscovery(discovery.get());
  }
  void WriteMounts(const std::string& text) { std::ofstream(mounts) << text; }

  std::string mounts;
  std::unique_ptr<Testbed> bed;
  std::unique_ptr<qvdevice::UdevDiscovery> discovery;
  qvdevice::DeviceDiscovery* previous = nullptr;
};

TEST_F(DiscoveryTest, TheSerialPortIsTheFirstDeviceNamedExactlyQuorvane)
{
  const struct {
    std::vector<std::string> names;
    const char* port;
  } cases[] = {
      {{"Quorvane2", "Quorvane"}, "/dev/ttyACM1"},
      {{"Other", "Quorvane"}, "/dev/ttyACM1"},
      {{"Quorvane", "Quorvane"}, "/dev/ttyACM0"},
      {{"Quorvane2"}, ""},
      {{"quorvane"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.size() > 1 ? c.names[0] + ", " + c.names[1] : c.names[0]);
    Renew();
    for (size_t i = 0; i < c.names.size(); ++i)
      bed->AddTTY(bed->AddUSB("usb" + std::to_string(i + 1), "5740", c.names[i]), "ttyACM" + std::to_string(i));
    EXPECT_EQ(FindQuorvaneSerialPort().utf8_string(), c.port);
  }
}

TEST_F(DiscoveryTest, OtherIdsAreNotTheDevice)
{
  bed->AddTTY(bed->AddUSB("usb1", "5741", "Quorvane"), "ttyACM0");
  EXPECT_TRUE(FindQuorvaneSerialPort().empty());
}

TEST_F(DiscoveryTest, TheDiskIsPartitionOneWithItsLabelAndMountPathAndSerialModeClearsTheLabel)
{
  const std::string disk = bed->AddUSB("usb1", "5741", "Quorvane");
  bed->AddDisk(disk, "sdb", "QUORVANE");

  // Not mounted yet: no disk, no label.
  EXPECT_TRUE(FindQuorvaneDiskPath().empty());
  EXPECT_TRUE(GetQuorvaneDiskLabel().empty());

  WriteMounts("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/user/QUORVANE\\040DISK vfat rw,nosuid 0 0\n");
  EXPECT_EQ(FindQuorvaneDiskPath().utf8_string(), "/media/user/QUORVANE DISK");
  EXPECT_EQ(GetQuorvaneDiskLabel(), "QUORVANE");
  EXPECT_TRUE(FindQuorvaneSerialPort().empty());
  EXPECT_EQ(GetQuorvaneDiskLabel(), "QUORVANE") << "a failed port search keeps the label";

  // The device restarts in serial mode.
  bed->Remove(disk);
  bed->AddTTY(bed->AddUSB("usb2", "5740", "Quorvane"), "ttyACM0");
  EXPECT_EQ(FindQuorvaneSerialPort().utf8_string(), "/dev/ttyACM0");
  EXPECT_TRUE(GetQuorvaneDiskLabel().empty());
  EXPECT_TRUE(FindQuorvaneDiskPath().empty());
}

// True once the descriptor turns readable (a generous bound: the event is
// what is waited for).
bool reported(int fd)
{
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 10000) == 1;
}

// The tree is walked once; a device that comes later is found on the
// monitor's report, not by walking again at each search.
TEST_F(DiscoveryTest, DevicesThatComeAndGoAreFoundOnTheMonitorsReport)
{
  const int changes = discovery->ChangeDescriptor();
  ASSERT_GE(changes, 0) << "no monitor";
  EXPECT_EQ(qvdevice::DeviceChangeDescriptor(), changes);
  EXPECT_TRUE(FindQuorvaneSerialPort().empty());
  EXPECT_TRUE(FindQuorvaneSerialPort().empty());
  EXPECT_TRUE(FindQuorvaneDiskPath().empty());
  const unsigned long walks = discovery->Walks();
  for (int i = 0; i < 5; ++i) {
    FindQuorvaneSerialPort();
    FindQuorvaneDiskPath();
  }
  EXPECT_EQ(discovery->Walks(), walks) << "nothing changed: no walk";

  const std::string usb = bed->AddUSB("usb1", "5740", "Quorvane");
  bed->AddTTY(usb, "ttyACM0");
  ASSERT_TRUE(reported(changes));
  EXPECT_EQ(FindQuorvaneSerialPort().utf8_string(), "/dev/ttyACM0");
  EXPECT_GT(discovery->Walks(), walks);
  pollfd p{changes, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the search took the reports in";

  bed->Unplug(usb);
  ASSERT_TRUE(reported(changes));
  EXPECT_TRUE(FindQuorvaneSerialPort().empty());

  // In disk mode: the partition is known from the report, its mount point
  // from the table as it is at the search.
  const std::string disk = bed->AddUSB("usb2", "5741", "Quorvane");
  bed->AddDisk(disk, "sdb", "QUORVANE");
  ASSERT_TRUE(reported(changes));
  EXPECT_TRUE(FindQuorvaneDiskPath().empty()) << "not mounted yet";
  WriteMounts("/dev/sdb1 /media/user/QUORVANE vfat rw 0 0\n");
  EXPECT_EQ(FindQuorvaneDiskPath().utf8_string(), "/media/user/QUORVANE");
  EXPECT_EQ(GetQuorvaneDiskLabel(), "QUORVANE");
}

TEST(MountTableTest, MountPointsAreFoundByTheirDeviceWithEscapesDecoded)
{
  const std::string table =
      "proc /proc proc rw 0 0\n/dev/sdc1 /mnt/a\\040b\\011c vfat rw 0 0\n/dev/sdd1 /mnt/back\\134slash vfat rw 0 0\n";
  EXPECT_EQ(qvdevice::MountPointOf(table, "/dev/sdc1"), "/mnt/a b\tc");
  EXPECT_EQ(qvdevice::MountPointOf(table, "/dev/sdd1"), "/mnt/back\\slash");
  EXPECT_EQ(qvdevice::MountPointOf(table, "/dev/sde1"), "");
}

bool mounted(const std::string& path)
{
  std::ifstream in("/proc/self/mounts");
  std::string source, target, rest;
  while (in >> source >> target && std::getline(in, rest))
    if (target == path) return true;
  return false;
}

// Without udisks2 (a tmpfs is no block device it knows), a privileged
// process unmounts the volume itself.
TEST(UnmountTest, APrivilegedProcessUnmountsWhenNoUdisksAnswers)
{
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the privileged path";
  char pattern[] = "/tmp/qv-volume.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
    rmdir(dir.c_str());
    GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
  }
  ASSERT_TRUE(mounted(dir));
  qvdevice::UdevDiscovery udev;
  udev.Unmount(dir);
  EXPECT_FALSE(mounted(dir));
  if (mounted(dir)) umount2(dir.c_str(), MNT_DETACH);
  rmdir(dir.c_str());
}

// The desktop's way: udisks2 on the system bus, where there is one.
TEST(UnmountTest, UdisksIsAskedWhereASystemBusHasIt)
{
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    const std::string reason = error != nullptr ? error->message : "no system bus";
    if (error != nullptr) g_error_free(error);
    GTEST_SKIP() << "no system bus: " << reason;
  }
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.UDisks2"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean has = FALSE;
  if (owner != nullptr) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  g_object_unref(bus);
  if (!has) GTEST_SKIP() << "no udisks2 on the system bus";
  // A path no block device is mounted at: udisks2 has nothing to do, and
  // the call returns without touching any mount.
  qvdevice::UdevDiscovery udev;
  udev.Unmount("/nonexistent/qv-volume");
  udev.Eject("/nonexistent/qv-volume");
  SUCCEED();
}

}  // namespace
