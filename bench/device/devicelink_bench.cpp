// The serial link's costs against raw system calls on the same
// pseudo-terminal, paired in one run:
// - 1 MiB through QuorvaneSerialWrite against a raw write loop (the ratio
//   of times should stay at or under 1.25, i.e. at least 0.8x the speed);
// - 12,000 screen-image bytes and 10,000 log lines from the device side to
//   the screenshot buffer or the console, through the reader thread and the
//   connection, against a raw read loop (ratio at or under 3).
#include <benchmark/benchmark.h>

#include <wx/init.h>
#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "../paired.h"
#include "DeviceConnection.h"
#include "../../tests/support/null_device_listener.h"
#include "QuorvaneSerial.h"
#include "SerialReadThread.h"
#include "platform_hooks.h"

namespace {

using NoDevice = qvtest::NullDeviceListener;

std::atomic<long> consoleLines{0};
void countLine(QVLogLevel, const std::wstring&) { ++consoleLines; }

// A pseudo-terminal pair: the device's side (master) and the port (slave).
struct Pty {
  int master = -1;
  std::string slave;
  Pty()
  {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~Pty() { close(master); }
};

void writeAll(int fd, const char* p, size_t n)
{
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= size_t(w);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd q{fd, POLLOUT, 0};
      poll(&q, 1, 100);
    }
  }
}

void readCount(int fd, size_t n)
{
  char buffer[4096];
  while (n > 0) {
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, 100) <= 0) continue;
    const ssize_t r = read(fd, buffer, sizeof buffer);
    if (r > 0) n -= std::min(n, size_t(r));
  }
}

bool started = [] {
  wxInitialize();
  wxLog::EnableLogging(false);
  return true;
}();

void BM_SerialWrite1MiB(benchmark::State& state)
{
  Pty pty;
  std::atomic<bool> stop{false};
  // The device takes everything it is sent.
  std::thread drain([&] {
    char buffer[65536];
    while (!stop) {
      pollfd q{pty.master, POLLIN, 0};
      if (poll(&q, 1, 10) > 0) (void)!read(pty.master, buffer, sizeof buffer);
    }
  });
  QuorvaneSerialOpen(pty.slave);
  const int raw = open(pty.slave.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const std::string block(1 << 20, 'x');
  qvbench::runPaired(
      state, [&] { QuorvaneSerialWrite(block.data(), block.size()); },
      [&] { writeAll(raw, block.data(), block.size()); }, 2);
  close(raw);
  QuorvaneSerialClose();
  stop = true;
  drain.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(block.size()));
}
BENCHMARK(BM_SerialWrite1MiB)->UseRealTime()->Iterations(10);

// The device sends `bytes`; the subject takes them through the reader
// thread and the connection until `done`, the baseline reads them raw.
template <class Prepare, class Done>
void runDeviceToHost(benchmark::State& state, const std::string& bytes, Prepare prepare, Done done)
{
  Pty pty;
  NoDevice listener;
  DeviceConnection connection(&listener);
  connection.pollTimer.Stop();
  QuorvaneSerialOpen(pty.slave);
  connection.StartReaderThread();
  // The raw reads run on a pseudo-terminal of their own, set up as the
  // port is, so the reader thread takes none of their bytes.
  Pty rawPty;
  const int raw = open(rawPty.slave.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  termios t{};
  tcgetattr(raw, &t);
  cfmakeraw(&t);
  tcsetattr(raw, TCSANOW, &t);
  qvbench::runPaired(
      state,
      [&] {
        prepare(connection);
        std::thread device([&] { writeAll(pty.master, bytes.data(), bytes.size()); });
        // The window's side as its thread events drive it, without the
        // event loop's own latency: again at once while lines are queued.
        while (!done(connection)) {
          connection.HandleSerialInput();
          if (!done(connection) && !connection.readerThread->LineReady()) std::this_thread::yield();
        }
        device.join();
      },
      [&] {
        std::thread device([&] { writeAll(rawPty.master, bytes.data(), bytes.size()); });
        readCount(raw, bytes.size());
        device.join();
      },
      1);
  close(raw);
  connection.StopReaderThread();
  QuorvaneSerialClose();
}

void BM_Screenshot12000Bytes(benchmark::State& state)
{
  const std::string image(12000, '\x5a');
  runDeviceToHost(
      state, image,
      [](DeviceConnection& c) {
        delete c.screenshotBuffer;
        c.screenshotBuffer = new QWX::MemoryBuffer();
        c.inputMode = kInputScreenshot;
      },
      [](DeviceConnection& c) {
        return c.screenshotBuffer != nullptr && c.screenshotBuffer->GetDataLen() == 12000;
      });
}
BENCHMARK(BM_Screenshot12000Bytes)->UseRealTime()->Iterations(20);

void BM_LogLines10000(benchmark::State& state)
{
  std::string lines;
  for (int i = 0; i < 10000; ++i) lines += "device log line " + std::to_string(i) + "\n";
  QVLogCallback previous = tx_setLogCallback(countLine);
  runDeviceToHost(
      state, lines, [](DeviceConnection&) { consoleLines = 0; },
      [](DeviceConnection&) { return consoleLines.load() >= 10000; });
  tx_setLogCallback(previous);
}
BENCHMARK(BM_LogLines10000)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
