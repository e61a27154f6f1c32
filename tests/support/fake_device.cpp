/*
 * Plays a device at the far end of a pseudo-terminal so that host code can be tested without
 * hardware. A background thread reads the master side, splits the input into command lines and
 * counted raw blocks, records both and writes the replies. Tests script replies and inspect the
 * records from their own thread, with lock_ guarding that shared state, while the half-read input
 * belongs to the background thread. Disk commands close the port and offer a temporary folder
 * instead, until Eject opens a new port. Methods that take lock_ must not be called while holding
 * it.
 */
#include "fake_device.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

namespace qvtest {

namespace {

std::string firstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace

FakeDevice::FakeDevice()
{
  // mkdtemp replaces the X's in place, so the pattern has to be a writable array. On failure disk_
  // stays empty and the destructor removes nothing.
  char pattern[] = "/tmp/qv-fake-disk.XXXXXX";
  if (mkdtemp(pattern) != nullptr) disk_ = pattern;
  screenImage_.assign(12000, '\0');
  // The low byte of i * 7 repeats only every 256 bytes, so lost or shifted bytes show up in a
  // comparison. Byte 37 is 259, stored as 3.
  for (size_t i = 0; i < screenImage_.size(); ++i) screenImage_[i] = char(i * 7);
  SetReply("version", "~version:\ntarget=fake\nSDK=3.1.1\nboot_build=b1\nbuild=c1\nserial#=FAKE-0001");
  SetReply("stats",
           "~stats:\nframe count: 42\nframe time: 20\ngc time: 1.5\ndisp time: 3\ncurrent time: 123456\n"
           "mem alloced: 1000\nmem reserved: 2000\nmem total: 3000\nkernel: 1.25\nserial: 0.5\ngame: 50\n"
           "GC: 2\nwifi: 0\ntrace: 0\naudio: 4\n\n");
  SetReply("memstats", "~memstats:\n0x600000\n0x601000 64\n0x602000 128\n0x610000");
  OpenPort();
  // Started last, so the thread finds the port, the screen and the default replies in place.
  thread_ = std::thread([this] { Run(); });
}

FakeDevice::~FakeDevice()
{
  stop_ = true;
  // The thread must end before the port closes and the folder goes, as it uses the descriptor
  // outside the lock. It notices stop_ within a poll or sleep timeout unless it is running a
  // chunk.
  if (thread_.joinable()) thread_.join();
  if (installed_) qvdevice::SetDeviceDiscovery(previous_);
  ClosePort();
  if (!disk_.empty()) std::filesystem::remove_all(disk_);
}

void FakeDevice::Install()
{
  // The earlier discovery is kept so that the destructor can put it back.
  previous_ = qvdevice::SetDeviceDiscovery(this);
  installed_ = true;
}

void FakeDevice::OpenPort()
{
  std::lock_guard<std::mutex> hold(lock_);
  // Non-blocking, so a full terminal buffer makes write return EAGAIN and WriteAll can keep
  // checking stop_.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) return;
  grantpt(master_);
  unlockpt(master_);
  const char* name = ptsname(master_);
  slavePath_ = name != nullptr ? name : "";
  // The fake keeps the slave side open itself, so the master never sees a
  // hang-up between the host's opens; raw, so nothing is echoed before the
  // host sets the port up.
  slaveHold_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slaveHold_ >= 0 && tcgetattr(slaveHold_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slaveHold_, TCSANOW, &t);
  }
}

void FakeDevice::ClosePort()
{
  std::lock_guard<std::mutex> hold(lock_);
  if (master_ >= 0) close(master_);
  if (slaveHold_ >= 0) close(slaveHold_);
  master_ = slaveHold_ = -1;
  slavePath_.clear();
}

std::string FakeDevice::SerialPort()
{
  std::lock_guard<std::mutex> hold(lock_);
  // An empty string means no port: unplugged, in disk mode, or closed.
  return plugged_ && !diskMode_ ? slavePath_ : std::string();
}

bool FakeDevice::Disk(std::string& mountPath, std::string& label)
{
  std::lock_guard<std::mutex> hold(lock_);
  if (!plugged_ || !diskMode_) return false;
  mountPath = disk_;
  label = diskLabel_;
  return true;
}

void FakeDevice::Unmount(const std::string&) {}

void FakeDevice::Eject(const std::string& mountPath)
{
  {
    // This inner scope releases the lock before OpenPort takes it again; std::mutex is not
    // recursive. Any path other than the fake's own folder is ignored.
    std::lock_guard<std::mutex> hold(lock_);
    if (!diskMode_ || mountPath != disk_) return;
    diskMode_ = false;
  }
  // The device restarts in serial mode on a port of its own.
  OpenPort();
}

std::string FakeDevice::PortPath()
{
  std::lock_guard<std::mutex> hold(lock_);
  return slavePath_;
}

void FakeDevice::SetReply(const std::string& command, const std::string& lines)
{
  // Adds the final newline only if it is missing: "ok" and "ok\n" both send "ok\n". Use
  // SetRawReply for bytes that must go out exactly as given.
  SetRawReply(command, !lines.empty() && lines.back() == '\n' ? lines : lines + "\n");
}

void FakeDevice::SetRawReply(const std::string& command, const std::string& bytes)
{
  std::lock_guard<std::mutex> hold(lock_);
  replies_[command] = bytes;
}

void FakeDevice::Send(const std::string& bytes) { WriteAll(bytes); }

void FakeDevice::WriteAll(const std::string& bytes)
{
  size_t done = 0;
  // Writes can be partial, so repeat until all is sent. Testing stop_ each time lets the
  // destructor finish even if the host has stopped reading.
  while (done < bytes.size() && !stop_) {
    int fd;
    {
      std::lock_guard<std::mutex> hold(lock_);
      fd = master_;
    }
    if (fd < 0) return;
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 20);
    }
  }
}

std::vector<std::string> FakeDevice::Received()
{
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

void FakeDevice::ClearReceived()
{
  std::lock_guard<std::mutex> hold(lock_);
  received_.clear();
  // The running total in rawReceived_ is not reset here.
  rawBlocks_.clear();
}

bool FakeDevice::WaitForLines(size_t count, int timeoutMs)
{
  std::unique_lock<std::mutex> hold(lock_);
  // Counts lines since the last ClearReceived and gives false on timeout. Only command lines wake
  // it, not raw blocks.
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= count; });
}

size_t FakeDevice::RawBytesReceived()
{
  std::lock_guard<std::mutex> hold(lock_);
  return rawReceived_;
}

std::vector<std::string> FakeDevice::RawBlocks()
{
  std::lock_guard<std::mutex> hold(lock_);
  return rawBlocks_;
}

void FakeDevice::Unplug()
{
  std::lock_guard<std::mutex> hold(lock_);
  // Changes just what discovery reports. The terminal stays open and the thread goes on answering
  // a host that already has it open.
  plugged_ = false;
}

void FakeDevice::Plug()
{
  std::lock_guard<std::mutex> hold(lock_);
  plugged_ = true;
}

bool FakeDevice::InDiskMode()
{
  std::lock_guard<std::mutex> hold(lock_);
  return diskMode_;
}

void FakeDevice::Run()
{
  char buffer[4096];
  int lastFd = -1;
  while (!stop_) {
    int fd;
    {
      std::lock_guard<std::mutex> hold(lock_);
      fd = master_;
    }
    if (fd != lastFd) {
      // A new port (after a restart): nothing of the old one carries over.
      pending_.clear();
      rawExpected_ = 0;
      lastFd = fd;
    }
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    // The short timeout bounds how long a changed stop_ or port goes unseen.
    if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) {
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) continue;
    std::string lines;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      // Tested before the newline, since raw data may contain '\n'. One read can hold both kinds:
      // in "eval 3\nabc" the newline arms the count and the next three bytes fill the block.
      if (rawExpected_ > 0) {
        rawBlock_ += c;
        --rawExpected_;
        {
          std::lock_guard<std::mutex> hold(lock_);
          ++rawReceived_;
        }
        if (rawExpected_ == 0) {
          std::lock_guard<std::mutex> hold(lock_);
          rawBlocks_.push_back(rawBlock_);
        }
        // Runs with the lock released because WriteAll takes it.
        if (rawExpected_ == 0 && rawKind_ == "eval") {
          const std::string output = RunChunk(rawBlock_);
          if (!output.empty()) WriteAll(output);
        }
        continue;
      }
      if (c == '\n') {
        HandleLine(pending_);
        pending_.clear();
      } else {
        pending_ += c;
      }
    }
  }
}

void FakeDevice::HandleLine(const std::string& line)
{
  std::string reply;
  bool scripted = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    received_.push_back(line);
    // The whole line is tried first, then its first word, so a reply for "stats" also answers
    // "stats x" unless that line has its own.
    auto it = replies_.find(line);
    if (it == replies_.end()) it = replies_.find(firstWord(line));
    if (it != replies_.end()) {
      reply = it->second;
      scripted = true;
    }
  }
  changed_.notify_all();
  const std::string command = firstWord(line);
  if (command == "bitmap" || command == "eval") {
    rawKind_ = command;
    rawBlock_.clear();
    // Offset 5 skips "eval ", so "eval 120" expects 120 bytes. With a count of 0 no block starts
    // and nothing is run.
    rawExpected_ = command == "bitmap" ? 12000 : size_t(std::strtoul(line.c_str() + 5, nullptr, 10));
  }
  // A scripted reply replaces the built-in action: with one set for "datadisk", the device stays
  // in serial mode. An empty raw reply thus silences a command.
  if (scripted) {
    WriteAll(reply);
    return;
  }
  if (line == "screen") {
    WriteAll("~screen\n" + ScreenImage());
  } else if (line == "datadisk" || line == "bootdisk") {
    // The device restarts as a USB disk: its port goes, the folder comes.
    ClosePort();
    // Taken only after ClosePort, which locks for itself. In between, SerialPort already returns
    // an empty string because the path was cleared.
    std::lock_guard<std::mutex> hold(lock_);
    diskMode_ = true;
    diskLabel_ = line == "datadisk" ? "QUORVANE" : "KESTRO";
  }
}

namespace {

int sendPrint(lua_State* L)
{
  // Points to the output string local to RunChunk, which outlives the interpreter because the
  // state is closed before returning.
  auto* out = static_cast<std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) *out += "\t";
    *out += luaL_tolstring(L, i, nullptr);
    // luaL_tolstring pushes its result; popping it keeps the stack from growing with each
    // argument.
    lua_pop(L, 1);
  }
  *out += "\n";
  return 0;
}

}  // namespace

std::string FakeDevice::RunChunk(const std::string& chunk)
{
  std::string output;
  // Each chunk gets a fresh interpreter, so globals do not carry over to the next.
  lua_State* L = luaL_newstate();
  if (L == nullptr) return "eval: no interpreter\n";
  luaL_openlibs(L);
  // Must follow luaL_openlibs, which would otherwise put the standard print back.
  lua_pushlightuserdata(L, &output);
  lua_pushcclosure(L, sendPrint, 1);
  lua_setglobal(L, "print");
  try {
    // Text printed before an error is kept and the message is added after it. An error value that
    // is neither string nor number shows as "?".
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=eval") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
      output += std::string("eval error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?") + "\n";
  } catch (...) {
    output += "eval error\n";
  }
  lua_close(L);
  return output;
}

void FakeDevice::SetScreenImage(const std::string& bytes)
{
  std::lock_guard<std::mutex> hold(lock_);
  screenImage_ = bytes;
}

std::string FakeDevice::ScreenImage()
{
  std::lock_guard<std::mutex> hold(lock_);
  return screenImage_;
}

}  // namespace qvtest
