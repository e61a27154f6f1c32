// The serial port on a pseudo-terminal: opening, the lock of another
// process, the line writer's limit and the block writer's failures.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "../support/fake_device.h"
#include "QuorvaneSerial.h"
#include "device_fixture.h"

namespace {

using qvtest::FakeDevice;
using qvtest::LogCapture;

// The open port is shared by the whole process, so it is closed after each test to let the next
// one start without it.
class SerialPortTest : public ::testing::Test {
 protected:
  void TearDown() override { QuorvaneSerialClose(); }
  FakeDevice device;
  LogCapture log;
};

TEST_F(SerialPortTest, OpensRawAt115200AndKeepsTheFirstPortWhenOpenedAgain)
{
  ASSERT_TRUE(QuorvaneSerialOpen(device.PortPath()));
  const int fd = qvdevice::QuorvaneSerialDescriptor();
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(cfgetispeed(&t), speed_t(B115200));
  EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // With no minimum count and a timer of one tenth of a second, a read on a silent port returns
  // empty instead of blocking.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 1);

  // Succeeds even for a path that does not exist, because the port already open is kept and the
  // new path is not opened.
  EXPECT_TRUE(QuorvaneSerialOpen("/dev/no-such-port"));
  EXPECT_EQ(qvdevice::QuorvaneSerialDescriptor(), fd);
  EXPECT_TRUE(log.Has("Serial port was already open (" + std::to_string(fd) + ")"));
}

TEST_F(SerialPortTest, AMissingPathIsReported)
{
  EXPECT_FALSE(QuorvaneSerialOpen("/dev/no-such-port"));
  EXPECT_FALSE(IsQuorvaneSerialOpen());
  EXPECT_TRUE(log.Has("Device /dev/no-such-port does not exist"));
}

// The lock is taken in a forked child because record locks belong to a process: one held by the
// test itself would not conflict with its own open.
TEST_F(SerialPortTest, APortLockedByAnotherProcessIsRefused)
{
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const std::string path = device.PortPath();
  const pid_t child = fork();
  if (child == 0) {
    // The child must drop its copy of the write end, or its read below would not see the end of
    // the pipe when the parent closes the other copy.
    close(release[1]);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(release[0], &c, 1);
    // Leaves without running the exit handlers and static destructors inherited from the test
    // process.
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has tried for the lock, so the open below cannot run ahead of it.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  EXPECT_FALSE(QuorvaneSerialOpen(path));
  EXPECT_FALSE(IsQuorvaneSerialOpen());
  EXPECT_TRUE(log.Has("Serial port is in use."));

  // Closing the pipe ends the child's read and so the child, and its lock goes with it. Waiting
  // for the exit makes sure of that before the port is opened again.
  close(release[1]);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(QuorvaneSerialOpen(path)) << "the lock went with the other process";
  for (int fd : {ready[0], ready[1], release[0]}) close(fd);
}

TEST_F(SerialPortTest, LinesUpTo1022BytesGoOutWholeAndLongerOnesAreRefused)
{
  ASSERT_TRUE(QuorvaneSerialOpen(device.PortPath()));
  const std::string longest(1022, 'x');
  // The result counts the added line feed, 1022 + 1 = 1023.
  EXPECT_EQ(QuorvaneSerialWriteLine(longest.c_str()), 1023);
  ASSERT_TRUE(device.WaitForLines(1));
  EXPECT_EQ(device.Received()[0], longest);

  const std::string tooLong(1023, 'y');
  EXPECT_EQ(QuorvaneSerialWriteLine(tooLong.c_str()), 0);
  EXPECT_TRUE(log.Has("Serial line too long (1023 bytes), not sent"));
  // Nothing of it runs into the next command.
  QuorvaneSerialWriteLine("version");
  ASSERT_TRUE(device.WaitForLines(2));
  EXPECT_EQ(device.Received()[1], "version");
}

TEST_F(SerialPortTest, EmptyAndClosedWritesSendNothingAndSaySo)
{
  EXPECT_EQ(QuorvaneSerialWrite("abcde", 5), 0);
  EXPECT_TRUE(log.Has("Serial write Failed: (0 != 5)"));

  ASSERT_TRUE(QuorvaneSerialOpen(device.PortPath()));
  EXPECT_EQ(QuorvaneSerialWrite("", 0), 0);
  EXPECT_TRUE(log.Has("Serial write invalid state."));
  // On an open port 0 means that nothing was read; a closed port gives -1, as below.
  EXPECT_EQ(QuorvaneSerialReadNonblocking(nullptr, 0), 0);

  QuorvaneSerialClose();
  char byte;
  EXPECT_EQ(QuorvaneSerialReadNonblocking(&byte, 1), -1);
  EXPECT_EQ(qvdevice::QuorvaneSerialWaitReadable(0), -1);
}

TEST_F(SerialPortTest, ABlockLargerThanThePortsQueueWaitsUntilTheDeviceTakesIt)
{
  ASSERT_TRUE(QuorvaneSerialOpen(device.PortPath()));
  std::string block(256 * 1024, 'z');
  // The only line feed is the last byte, so the device has a line only when the whole block has
  // arrived: 262144 bytes, 262143 without the line feed.
  block.back() = '\n';
  EXPECT_EQ(QuorvaneSerialWrite(block.data(), block.size()) > 0, true);
  ASSERT_TRUE(device.WaitForLines(1));
  EXPECT_EQ(device.Received()[0].size(), block.size() - 1);
}

}  // namespace

namespace {

// A disk that goes away after a number of eject requests (never for 0).
class StubbornDisk : public qvdevice::DeviceDiscovery {
 public:
  explicit StubbornDisk(int ejectsNeeded) : needed(ejectsNeeded) {}
  std::string SerialPort() override { return std::string(); }
  bool Disk(std::string& path, std::string& label) override
  {
    // With 2 needed, the disk is still there after the first eject and gone after the second.
    if (needed != 0 && ejects >= needed) return false;
    path = "/media/QUORVANE";
    label = "QUORVANE";
    return true;
  }
  void Unmount(const std::string&) override { ++unmounts; }
  void Eject(const std::string&) override { ++ejects; }
  int needed, unmounts = 0, ejects = 0;
};

TEST(EjectTest, TheEjectRetriesUntilTheDiskIsGoneAtMostSixTimes)
{
  // Shortens the pause between attempts so that the case with six of them runs quickly; the last
  // line of the test sets 1000 again for later tests.
  qvdevice::SetEjectPauseMs(1);
  const struct {
    int needed;
    bool result;
    int attempts;
  } cases[] = {{1, true, 1}, {2, true, 2}, {0, false, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needed);
    StubbornDisk disk(c.needed);
    qvdevice::DeviceDiscovery* previous = qvdevice::SetDeviceDiscovery(&disk);
    EXPECT_EQ(FindQuorvaneDiskPath(), "/media/QUORVANE");
    EXPECT_EQ(QuorvaneEjectDisk("/media/QUORVANE"), c.result);
    EXPECT_EQ(disk.unmounts, c.attempts);
    EXPECT_EQ(disk.ejects, c.attempts);
    EXPECT_FALSE(QuorvaneEjectDisk(""));
    qvdevice::SetDeviceDiscovery(previous);
  }
  qvdevice::SetEjectPauseMs(1000);
}

}  // namespace
