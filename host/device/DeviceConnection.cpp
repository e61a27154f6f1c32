/*
 * Keeps a serial link to one device, writes text commands to it and turns its replies into handler
 * calls. RefreshDeviceConnections compares the port and disk found now with the remembered ones,
 * opens the port and starts the reader thread. The reader's events lead through OnReadThread to
 * HandleSerialInput, which takes lines or image bytes from the reader and passes them on according
 * to inputMode. Header lines such as "~stats:" set that mode, and the method reading the block
 * sets it back to kInputLines at its end. Answers therefore arrive after the request has returned,
 * except for RequestScreenshot, which waits for its image.
 */
#include "DeviceConnection.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "QuorvaneSerial.h"
#include "SerialReadThread.h"
#include "platform_hooks.h"
#include "sim.h"

namespace {

constexpr int kPollTimerId = 1;
constexpr int kReaderEventId = 2;
// Ordinary lines one call of the input handling takes before it lets the
// window run again.
constexpr int kLineBudget = 100;
// Compared with the characters collected so far, one newline per line included. Lines of 60
// characters add 61 each, so eight make 488 and the ninth, at 549, gets the trace dropped.
constexpr size_t kTraceLimit = 513;
// The most free blocks one heap report may carry.
constexpr size_t kMaxHeapBlocks = 1048576;

void toConsole(QVLogLevel level, const wxString& text) { QVLogToConsole(level, text.ToStdWstring()); }

// Numbers of the device's reports, read as the C library reads them in the
// C locale whatever the process's locale: leading white space, an optional
// sign, the longest number that parses, 0 when none does.
const char* skipSpace(const char* p)
{
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  return p;
}

// Reads into 64 bits first, so a number that fits there but not in 32 bits is clamped:
// "3000000000" gives 2147483647. Text after the number is ignored, so "12 ms" gives 12.
int parseInt(const std::string& text)
{
  const char* p = skipSpace(text.c_str());
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over here.
  if (*p == '+') ++p;
  long long value = 0;
  const char* end = text.c_str() + text.size();
  const auto r = std::from_chars(p, end, value);
  if (r.ec == std::errc::result_out_of_range) return value < 0 ? INT32_MIN : INT32_MAX;
  if (r.ec != std::errc()) return 0;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int(value);
}

double parseDouble(const std::string& text)
{
  const char* p = skipSpace(text.c_str());
  if (*p == '+') ++p;
  double value = 0;
  const auto r = std::from_chars(p, text.c_str() + text.size(), value);
  return r.ec == std::errc() ? value : 0.0;
}

// The line as ASCII, every other character "_".
std::string asASCII(const wxString& line)
{
  std::string out;
  out.reserve(line.length());
  for (wxUniChar c : line) out += c.GetValue() < 0x80 ? char(c.GetValue()) : '_';
  return out;
}

bool isBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Leaves rest untouched when the prefix does not match, which lets ReadStats try many prefixes in
// turn with the same string. A line shorter than the prefix simply fails to match.
bool startsWith(const std::string& s, const char* prefix, std::string* rest = nullptr)
{
  const size_t n = std::strlen(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  if (rest != nullptr) *rest = s.substr(n);
  return true;
}

std::chrono::system_clock::time_point systemNow() { return std::chrono::system_clock::now(); }

}  // namespace

// SerialSetTime reads the time through this pointer, so pointing it at another function changes
// the time sent to the device. It is shared by all connections.
std::chrono::system_clock::time_point (*DeviceConnection::clock)() = systemNow;

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceConnection, wxEvtHandler)
    EVT_TIMER(kPollTimerId, DeviceConnection::OnSerialTimer)
    EVT_THREAD(kReaderEventId, DeviceConnection::OnReadThread)
wxEND_EVENT_TABLE()
// clang-format on

DeviceConnection::DeviceConnection(DeviceInterface* handler) : pollTimer(this, kPollTimerId), deviceHandler(handler)
{
  // Device changes are watched through a descriptor when there is one and an application object
  // exists. If either is lacking, or the event loop refuses the descriptor, the timer looks once a
  // second instead.
  const int changes = qvdevice::DeviceChangeDescriptor();
  if (changes >= 0 && wxApp::GetTraitsIfExists() != nullptr)
    changeSource = wxEventLoopBase::AddSourceForFD(changes, &changeWatch, wxEVENT_SOURCE_INPUT);
  if (changeSource == nullptr) pollTimer.Start(1000);
}

DeviceConnection::~DeviceConnection()
{
  // The event source was given the address of changeWatch, so it has to go before the members are
  // destroyed.
  delete changeSource;
  pollTimer.Stop();
  CloseConnection();
  // A reader paused after the device went away is stopped too: left
  // behind, it would hold this connection as its handler.
  StopReaderThread();
  delete screenshotBuffer;
  delete traceText;
  delete memoryBlocks;
}

// A false does not prove that the port is closed: RefreshDeviceConnections also sends it when just
// the disk changed. A handler that needs the real state has to ask for it.
void DeviceConnection::TellListeners(bool connected)
{
  if (deviceHandler != nullptr) deviceHandler->DeviceStateChanged(connected);
  if (memoryHandler != nullptr) memoryHandler->DeviceStateChanged(connected);
  if (traceHandler != nullptr) traceHandler->DeviceStateChanged(connected);
  if (statsHandler != nullptr) statsHandler->DeviceStateChanged(connected);
}

// Handles a lost port, a port to open and a changed disk, in that order. Going from port A to port
// B does the first two in one call: A is closed and reported lost, then B is opened. From no port
// to A, the disconnect part is skipped because the old name is empty.
void DeviceConnection::RefreshDeviceConnections()
{
  const wxString port = FindQuorvaneSerialPort();
  if (port != portName) {
    const wxString old = portName;
    // ReadVersion ends its block once five values are filled, so values left from the previous
    // device would mix with the new ones and end the block early.
    versionTarget.clear();
    versionSDK.clear();
    versionBoot.clear();
    versionBuild.clear();
    versionSerial.clear();
    // Stored before the listeners are told, so a handler that asks for another refresh finds the
    // new name and does not report the same disconnect twice.
    portName = port;
    if (!old.empty()) {
      wxLogMessage("Device Disconnected: %s", old);
      TellListeners(false);
      // The reader is paused, not deleted; StartReaderThread resumes the same thread at the next
      // connect.
      if (readerThread != nullptr && readerThread->IsRunning()) readerThread->Pause();
      // The port goes with the device, reader or not: a port left open
      // would keep the next device from connecting.
      QuorvaneSerialClose();
    }
  }
  // Tested on each refresh and not just when the name changes, so a port that failed to open
  // before gets another try.
  if (!portName.empty() && !IsQuorvaneSerialOpen() && QuorvaneSerialOpen(portName)) {
    wxLogMessage("Device Connected: %s", portName);
    TellListeners(true);
    StartReaderThread();
    QuorvaneSerialWriteLine("echo off");
    QuorvaneSerialWriteLine("version");
    SerialSetTime();
    // A disconnect noticed above leaves controllerMode set, so the mode is switched on again when
    // a device returns. CloseConnection does clear it.
    if (controllerMode && IsQuorvaneSerialOpen()) QuorvaneSerialWriteLine("controller start");
  }
  // A port that is there but would not open (another program holds it)
  // is tried again each second: no device change will say when it frees.
  if (changeSource != nullptr) {
    // The timer is switched here only when a change source exists. Without one it is the sole
    // trigger for finding devices and must keep running.
    const bool retry = !portName.empty() && !IsQuorvaneSerialOpen();
    if (retry && !pollTimer.IsRunning())
      pollTimer.Start(1000);
    else if (!retry && pollTimer.IsRunning())
      pollTimer.Stop();
  }
  const wxString disk = FindQuorvaneDiskPath();
  if (disk != diskPath) {
    diskPath = disk;
    TellListeners(false);
    if (!disk.empty()) wxLogMessage("Found Device Disk [%s]: %s", GetQuorvaneDiskLabel(), disk);
  }
}

// With poll set this is more than a query: the refresh may open or close the port, call the
// handlers and sleep in StartReaderThread.
bool DeviceConnection::ConnectionIsOpen(bool poll)
{
  if (poll) RefreshDeviceConnections();
  return IsQuorvaneSerialOpen();
}

bool DeviceConnection::HasDevice(bool poll)
{
  if (poll) RefreshDeviceConnections();
  return !portName.empty() || !GetQuorvaneDiskLabel().empty();
}

// True as soon as a port has been found, even if it could not be opened; ConnectionIsOpen tells
// whether it is in use.
bool DeviceConnection::HasSerialConnection(bool poll)
{
  if (poll) RefreshDeviceConnections();
  return !portName.empty();
}

wxString DeviceConnection::DeviceDisk(bool poll)
{
  if (poll) RefreshDeviceConnections();
  return diskPath;
}

bool DeviceConnection::HasDataDisk()
{
  RefreshDeviceConnections();
  return GetQuorvaneDiskLabel() == "QUORVANE";
}

bool DeviceConnection::HasBootDisk()
{
  RefreshDeviceConnections();
  return GetQuorvaneDiskLabel() == "KESTRO";
}

// While the port is closed, switching off is remembered but switching on is dropped. With force
// the command is sent even if the mode is already the wanted one.
void DeviceConnection::SetUseDeviceAsController(bool on, bool force)
{
  if (!IsQuorvaneSerialOpen()) {
    if (!on) controllerMode = false;
    return;
  }
  if (on == controllerMode && !force) return;
  controllerMode = on;
  QuorvaneSerialWriteLine(on ? "controller start" : "controller stop");
}

void DeviceConnection::RebootToDataDisk() { QuorvaneSerialWriteLine("datadisk"); }

void DeviceConnection::RebootToRecoveryDisk() { QuorvaneSerialWriteLine("bootdisk"); }

void DeviceConnection::EjectDeviceDisk()
{
  if (diskPath.empty()) return;
  if (QuorvaneEjectDisk(diskPath)) RefreshDeviceConnections();
}

// Blocks the caller for about five seconds at most, 50 rounds of 100 ms, until the image is
// complete. HandleLine creates the buffer when "~screen" arrives and HandleSerialInput fills it.
// On failure the handler gets a null pointer.
void DeviceConnection::RequestScreenshot()
{
  QuorvaneSerialWriteLine("screen");
  for (int attempt = 0; attempt < 50; ++attempt) {
    wxMilliSleep(100);
    // Lets other event handlers run inside this call, OnReadThread among them, so the buffer and
    // the mode may change between two rounds.
    if (wxTheApp != nullptr) wxTheApp->Yield(true);
    HandleSerialInput();
    if (screenshotBuffer != nullptr && screenshotBuffer->GetDataLen() == size_t(kScreenBytes)) {
      inputMode = kInputLines;
      QWX::MemoryBuffer* image = screenshotBuffer;
      // Cleared before the handler runs, so input handled during that call cannot touch or free
      // the image.
      screenshotBuffer = nullptr;
      if (deviceHandler != nullptr) deviceHandler->ProcessScreenshot(image);
      // The handler reads the image during the call; the buffer stays ours.
      delete image;
      return;
    }
  }
  // If the mode stayed on screenshot with no buffer, HandleSerialInput would throw away each later
  // line.
  inputMode = kInputLines;
  if (screenshotBuffer != nullptr) {
    wxLogMessage("Screenshot failed (%zu/%i received)", screenshotBuffer->GetDataLen(), kScreenBytes);
    delete screenshotBuffer;
    screenshotBuffer = nullptr;
  }
  if (deviceHandler != nullptr) deviceHandler->ProcessScreenshot(nullptr);
}

// Returns once the command is written. The result comes later through HandleLine, ReadStats and
// statsHandler; RequestMemoryBlocks works the same way with memoryHandler.
void DeviceConnection::RequestStats() { QuorvaneSerialWriteLine("stats"); }

void DeviceConnection::RequestMemoryBlocks() { QuorvaneSerialWriteLine("memstats"); }

std::string DeviceConnection::SetTimeLine(std::chrono::system_clock::time_point when)
{
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Division truncates toward zero, so times before 1970 are moved down a second and the
  // milliseconds kept in 0 to 999. For -1 ms this gives second -1 and 999 ms, and the line
  // "settime 1969-12-31T23:59:59.999Z 3", where 3 is Wednesday counted from Sunday as 0.
  const std::time_t seconds = std::time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  const int millis = int(((ms % 1000) + 1000) % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[64];
  std::strftime(date, sizeof date, "settime %Y-%m-%dT%H:%M:%S", &utc);
  char rest[32];
  std::snprintf(rest, sizeof rest, ".%03dZ %hi", millis, short(utc.tm_wday));
  return std::string(date) + rest;
}

void DeviceConnection::SerialSetTime() { QuorvaneSerialWriteLine(SetTimeLine(clock()).c_str()); }

// Resumes a paused reader, creates one if there is none and leaves a running one alone. If
// creation fails the pointer is null again, and HandleSerialInput then reads nothing.
void DeviceConnection::StartReaderThread()
{
  if (readerThread != nullptr && readerThread->IsPaused()) {
    readerThread->Resume();
  } else if (readerThread == nullptr) {
    readerThread = new SerialReadThread(this, kReaderEventId);
    if (readerThread->Create() != wxTHREAD_NO_ERROR) {
      wxLogMessage("readerThread->Create() failed");
      delete readerThread;
      readerThread = nullptr;
      return;
    }
    readerThread->Run();
  }
  wxMilliSleep(100);
}

void DeviceConnection::StopReaderThread()
{
  if (readerThread == nullptr) return;
  // A reader paused by a disconnect is resumed first, under the thread's
  // own lock. The toolkit's delete wakes a paused thread without that lock,
  // and its wake-up is lost when the thread is just entering its pause: the
  // delete would then wait for good.
  if (readerThread->IsPaused()) readerThread->Resume();
  // Waits without dispatching events until the thread has ended, so the reader must not itself
  // wait for the calling thread. The object is deleted here afterwards, which requires a joinable
  // thread.
  if (readerThread->Delete(nullptr, wxTHREAD_WAIT_BLOCK) != wxTHREAD_NO_ERROR)
    wxLogMessage("Can't delete reader thread!\n");
  delete readerThread;
  readerThread = nullptr;
}

// The stop command needs the port still open, and the reader has to end before the port it reads
// from is closed. portName is kept, so the next refresh opens the port again if the device is
// still there.
void DeviceConnection::CloseConnection()
{
  if (!IsQuorvaneSerialOpen()) return;
  if (controllerMode) {
    QuorvaneSerialWriteLine("controller stop");
    controllerMode = false;
  }
  StopReaderThread();
  QuorvaneSerialClose();
  TellListeners(false);
}

void DeviceConnection::OnSerialTimer(wxTimerEvent&) { RefreshDeviceConnections(); }

void DeviceConnection::OnReadThread(wxThreadEvent&)
{
  // An event queued before StopReaderThread can arrive after it. The pointer is tested again below
  // because a handler called during input handling may have closed the connection.
  if (readerThread == nullptr) return;
  HandleSerialInput();
  if (readerThread != nullptr) readerThread->RequestEvent();
}

// ---------------------------------------------------------------------------
// Input interpretation.

wxString DeviceConnection::HandleSerialInput()
{
  wxString line;
  if (inputMode == kInputScreenshot && screenshotBuffer != nullptr) {
    // No more than the missing bytes are asked for, so that text following the image is still
    // there to be read as lines.
    const int missing = kScreenBytes - int(screenshotBuffer->GetDataLen());
    if (missing > 0) {
      std::vector<unsigned char> bytes;
      const int taken = readerThread != nullptr ? readerThread->ReadBytes(bytes, missing) : 0;
      wxLogMessage("Screenshot read %d bytes...", taken);
      if (taken > 0) screenshotBuffer->AppendData(bytes.data(), bytes.size());
      if (screenshotBuffer->GetDataLen() == size_t(kScreenBytes)) {
        inputMode = kInputLines;
        wxLogMessage("Screenshot received.");
      }
    } else {
      inputMode = kInputLines;
      wxLogMessage("Error receiving screenshot (bytes remaining = %d)", missing);
      delete screenshotBuffer;
      screenshotBuffer = nullptr;
    }
    return line;
  }

  int handled = 0;
  // The reader is tested in each round, since a handler called for the previous line may have
  // stopped and deleted it.
  while (readerThread != nullptr && readerThread->ReadLine(line)) {
    if (inputMode == kInputVersion) {
      // A false with the mode back at kInputLines means the line ended the block without belonging
      // to it, so it goes on to HandleLine. A "~stats:" cutting a version report short is thus
      // still seen as a header.
      if (ReadVersion(line) || inputMode != kInputLines) continue;
    } else if (inputMode == kInputMemoryBlocks || inputMode == kInputStats) {
      const bool consumed = inputMode == kInputStats ? ReadStats(line) : ReadFreeBlocks(line);
      // ReadFreeBlocks leaves the mode unchanged after a parse error, so the bad line is skipped
      // here and the block goes on.
      if (consumed || inputMode != kInputLines) continue;
    } else if (inputMode == kInputScreenshot) {
      continue;
    }
    // False comes from "~screen" alone. The loop has to stop there, because what follows is raw
    // image data and not lines.
    if (!HandleLine(line)) return line;
    // Lines taken by the block readers are not counted. The hundredth ordinary line brings the
    // count to 100; the next one is still handled and then ends the call.
    if (handled < kLineBudget) {
      ++handled;
    } else {
      toConsole(kQVLogWarning, "Serial backlog, continuing...");
      return line;
    }
  }
  return line;
}

// The order of the tests matters. "~screen" is recognised even inside a trace, while any other
// line, replies included, belongs to the trace until an empty line ends it.
bool DeviceConnection::HandleLine(const wxString& line)
{
  // Replies begin with "~": everything else is the device's log.
  const bool reply = !line.empty() && line[0] == '~';
  if (reply && line.StartsWith(wxS("~screen"))) {
    inputMode = kInputScreenshot;
    delete screenshotBuffer;
    screenshotBuffer = new QWX::MemoryBuffer();
    wxLogMessage("Screenshot begin...");
    return false;
  }
  if (traceText != nullptr) {
    if (!line.empty()) {
      *traceText += line;
      *traceText += wxS('\n');
      if (traceText->length() >= kTraceLimit) {
        toConsole(kQVLogWarning, wxString::Format("Trace too big (%zu bytes): %s...", traceText->length(),
                                                  traceText->Left(101)));
        delete traceText;
        traceText = nullptr;
      }
    } else {
      // The text is freed right after the call, so a handler that wants to keep it needs its own
      // copy.
      if (traceHandler != nullptr) traceHandler->ProcessLuaTrace(*traceText);
      delete traceText;
      traceText = nullptr;
    }
    return true;
  }
  if (!reply) {
    if (!line.empty()) toConsole(kQVLogDevice, line);
    return true;
  }
  wxString rest;
  if (line.StartsWith(wxS("~stoptrace: OK"))) return true;
  if (line.StartsWith(wxS("~ctl: "), &rest)) {
    if (controllerMode) OnSerialControl(rest);
    return true;
  }
  // Has to come before the test for "~lt:", which this line would match too and so start
  // collecting a trace.
  if (line.StartsWith(wxS("~lt:nolua"))) {
    wxLogMessage("Trace no Lua");
    return true;
  }
  if (line.StartsWith(wxS("~lt:"))) {
    traceText = new wxString();
    return true;
  }
  if (line.StartsWith(wxS("~tr: "), &rest)) {
    if (rest.StartsWith(wxS("0x"))) {
      rest.Trim(true);
      if (traceHandler != nullptr) traceHandler->ProcessCTrace(rest);
    } else {
      toConsole(kQVLogWarning, wxString::Format("Invalid trace: %s", rest));
    }
    return true;
  }
  if (line == wxS("~stats:")) {
    // Starts from fresh values, so a figure missing from this report does not show the one from
    // the last.
    stats = DeviceStats();
    inputMode = kInputStats;
    return true;
  }
  if (line == wxS("~memstats:")) {
    // Drops a list left unfinished. The null pointer also tells ReadFreeBlocks that the next line
    // holds the base address.
    delete memoryBlocks;
    memoryBlocks = nullptr;
    inputMode = kInputMemoryBlocks;
    return true;
  }
  if (line == wxS("~version:")) {
    inputMode = kInputVersion;
    return true;
  }
  if (!line.empty()) toConsole(kQVLogDevice, line);
  return true;
}

// An empty line ends the report and is consumed. An unknown line ends it too but returns false, so
// that HandleLine gets it. "mem total: " is matched without being stored, because as an unknown
// line it would end the report.
bool DeviceConnection::ReadStats(const wxString& wline)
{
  const std::string line = asASCII(wline);
  std::string v;
  if (startsWith(line, "frame count: ", &v)) stats.frameCount = parseInt(v);
  else if (startsWith(line, "frame time: ", &v)) stats.frameTime = parseInt(v);
  else if (startsWith(line, "gc time: ", &v)) stats.gcTime = parseDouble(v);
  else if (startsWith(line, "disp time: ", &v)) stats.displayTime = parseInt(v);
  else if (startsWith(line, "current time: ", &v)) stats.currentTime = parseInt(v);
  else if (startsWith(line, "mem alloced: ", &v)) stats.memAllocated = parseInt(v);
  else if (startsWith(line, "mem reserved: ", &v)) stats.memReserved = parseInt(v);
  else if (startsWith(line, "mem total: ")) {}
  else if (startsWith(line, "kernel: ", &v)) stats.kernelPct = parseDouble(v);
  else if (startsWith(line, "serial: ", &v)) stats.serialPct = parseDouble(v);
  else if (startsWith(line, "game: ", &v)) stats.gamePct = parseDouble(v);
  else if (startsWith(line, "GC: ", &v)) stats.gcPct = parseDouble(v);
  else if (startsWith(line, "wifi: ", &v)) stats.wifiPct = parseDouble(v);
  else if (startsWith(line, "trace: ", &v)) stats.tracePct = parseDouble(v);
  else if (startsWith(line, "audio: ", &v)) stats.audioPct = parseDouble(v);
  else if (line.empty()) {
    if (statsHandler != nullptr) statsHandler->ProcessStats(stats);
    inputMode = kInputLines;
  } else {
    // A report cut short is passed on only if time, allocated and reserved memory have all
    // arrived; zero counts as not arrived.
    if (stats.currentTime != 0 && stats.memAllocated != 0 && stats.memReserved != 0 && statsHandler != nullptr)
      statsHandler->ProcessStats(stats);
    inputMode = kInputLines;
    return false;
  }
  return true;
}

// Expects a base address, then lines of address and size, then a lone address that marks the end.
// With base 0x60000000, "0x60000100 32" adds a block of 32 at offset 256, and "0x60001000" alone
// sets the total to 4096 and delivers the list.
bool DeviceConnection::ReadFreeBlocks(const wxString& wline)
{
  const std::string line = asASCII(wline);
  // A line of spaces counts as an empty line.
  if (isBlank(line)) return true;
  if (memoryBlocks == nullptr) {
    void* base = nullptr;
    if (std::sscanf(line.c_str(), "%p", &base) != 1) {
      wxLogMessage("ReadFreeBlocks parse error: %s", wline);
      return false;
    }
    memoryBlocks = new FreeBlockList();
    memoryBlocks->base = uint64_t(uintptr_t(base));
    return true;
  }
  void* address = nullptr;
  int size = 0;
  const int n = std::sscanf(line.c_str(), "%p %i", &address, &size);
  // Subtracts the low 32 bits, so an address below the base gives a negative offset. As the
  // closing address, that fails the test for a positive total and the list is discarded.
  const int32_t offset = int32_t(uint32_t(uintptr_t(address)) - uint32_t(memoryBlocks->base));
  if (n == 2 && memoryBlocks->blocks.size() < kMaxHeapBlocks) {
    memoryBlocks->AddBlock(offset, size);
    memoryBlocks->total = offset;
    return true;
  }
  if (n == 1) {
    memoryBlocks->total = offset;
    // The handler takes over the list and has to free it; the pointer is then forgotten here.
    // Without a handler or a positive total it is freed at once.
    if (memoryBlocks->total > 0 && memoryHandler != nullptr)
      memoryHandler->ProcessMemoryBlocks(memoryBlocks);
    else
      delete memoryBlocks;
    memoryBlocks = nullptr;
    inputMode = kInputLines;
    return true;
  }
  wxLogMessage("ReadFreeBlocks parse error: %s", wline);
  delete memoryBlocks;
  memoryBlocks = nullptr;
  return false;
}

bool DeviceConnection::ReadVersion(const wxString& line)
{
  // A report missing a value ends at the next empty or reply line, which
  // is then read as usual: it would otherwise hold every later line.
  if (line.empty() || line.StartsWith(wxS("~"))) {
    inputMode = kInputLines;
    return false;
  }
  toConsole(kQVLogDevice, line);
  wxString v;
  if (line.StartsWith(wxS("target="), &v)) versionTarget = v;
  else if (line.StartsWith(wxS("boot_build="), &v) || line.StartsWith(wxS("boot_commit="), &v)) versionBoot = v;
  else if (line.StartsWith(wxS("build="), &v) || line.StartsWith(wxS("commit="), &v)) versionBuild = v;
  else if (line.StartsWith(wxS("SDK="), &v)) versionSDK = v;
  else if (line.StartsWith(wxS("serial#="), &v)) versionSerial = v;
  // The values may come in any order and no closing line is needed. One that arrives empty, as in
  // "serial#=", keeps the block open until an empty or reply line.
  if (!versionTarget.empty() && !versionSDK.empty() && !versionBoot.empty() && !versionBuild.empty() &&
      !versionSerial.empty())
    inputMode = kInputLines;
  return true;
}

// Splits the text at white space and reads the first word as the command. For example, "crank
// 90.5" calls DeviceCrankChanged with 90.5.
void DeviceConnection::OnSerialControl(const wxString& text)
{
  std::vector<std::string> words;
  {
    const std::string s = text.utf8_string();
    size_t i = 0;
    while (i < s.size()) {
      const size_t start = s.find_first_not_of(" \t\r\n", i);
      if (start == std::string::npos) break;
      const size_t end = s.find_first_of(" \t\r\n", start);
      words.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
      i = end == std::string::npos ? s.size() : end;
    }
  }
  // A missing word reads as an empty string, which the number parsers turn into 0, so a shortened
  // command cannot index past the end.
  auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
  const std::string command = word(0);
  if (command == "accel") {
    // Readings are passed on only while the simulator has its accelerometer running; otherwise
    // they are dropped without a message.
    if (sim_isAccelerometerRunning() && deviceHandler != nullptr)
      deviceHandler->DeviceAccelerometerChanged(parseDouble(word(1)), parseDouble(word(2)), parseDouble(word(3)));
  } else if (command == "crank") {
    if (deviceHandler != nullptr) deviceHandler->DeviceCrankChanged(parseDouble(word(1)));
  } else if (command == "crankdock") {
    if (deviceHandler != nullptr) deviceHandler->DeviceCrankDocked(parseInt(word(1)) != 0);
  } else if (command == "btn") {
    const std::string c = word(1);
    int button = 0;
    // The code must be a single character that maps to a button. Others are ignored silently,
    // whereas an unknown command is logged.
    if (c.size() == 1 && sim_deviceCodeToButton(c[0], &button) && deviceHandler != nullptr)
      deviceHandler->DeviceButtonChanged(QVButtons(button), parseInt(word(2)) != 0);
  } else {
    wxLogMessage("CTL?: %s", text);
  }
}
