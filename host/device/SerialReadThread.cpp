/*
 * Carries serial bytes from a reader thread into a queue that other threads empty as lines or raw
 * bytes. The reader polls the port, queues what came and posts an event once a line is ready and
 * one has been requested. Each event uses up its request, so RequestEvent must be called again
 * before another is posted. One mutex guards the queue, its flags and its counter.
 */
#include "SerialReadThread.h"

#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "QuorvaneSerial.h"

namespace {

// How long the reader waits for input before it checks for a pause or a
// stop, and how long it rests after a failed read (a closed port).
constexpr int kIdleWaitMs = 10;
constexpr int kErrorPauseMs = 1000;
constexpr size_t kReadChunk = 4096;

}  // namespace

// Being joinable, the thread does not delete itself: its owner has to wait for it and then free
// it.
SerialReadThread::SerialReadThread(wxEvtHandler* h, int id) : wxThread(wxTHREAD_JOINABLE), handler(h), eventId(id) {}

SerialReadThread::~SerialReadThread() = default;

wxThread::ExitCode SerialReadThread::Entry()
{
  if (TestDestroy()) return nullptr;
  unsigned char chunk[kReadChunk];
  for (;;) {
    if (!TestDestroy()) {
      // Linux ignores the port's read time-out on a non-blocking port: the
      // wait is a poll, not a spin on EAGAIN.
      const ssize_t n = qvdevice::QuorvaneSerialReadWaiting(chunk, sizeof chunk, kIdleWaitMs);
      if (n < 0) {
        // The rest is slept in 10 ms slices, so a stop is noticed without waiting out the full
        // second.
        for (int waited = 0; waited < kErrorPauseMs && !TestDestroy(); waited += kIdleWaitMs) Sleep(kIdleWaitMs);
      } else if (n > 0) {
        QueueBytes(chunk, size_t(n));
      }
    }
    // Checked every round, not just after new bytes, since the request may come when a line is
    // already queued.
    NotifyIfNeeded();
    if (TestDestroy()) return nullptr;
  }
}

void SerialReadThread::QueueBytes(const unsigned char* bytes, size_t count)
{
  wxMutexLocker hold(queueLock);
  // Counts all bytes received, including those dropped later when the queue is full.
  bytesQueued += count;
  if (queue.size() + count <= kQueueCap) {
    // Room for all of it: one copy.
    queue.insert(queue.end(), bytes, bytes + count);
    if (std::memchr(bytes, '\n', count) != nullptr) lineReady = true;
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    if (queue.size() > kQueueCap - 1) {
      wxLogMessage("Serial buffer full (%zu bytes)", queue.size());
      queue.clear();
      continue;
    }
    queue.push_back(bytes[i]);
    if (bytes[i] == '\n') lineReady = true;
  }
}

void SerialReadThread::NotifyIfNeeded()
{
  wxMutexLocker hold(queueLock);
  if (lineReady && eventRequested) {
    wxThreadEvent event(wxEVT_THREAD, eventId);
    handler->AddPendingEvent(event);
    eventRequested = false;
  }
}

void SerialReadThread::RequestEvent()
{
  wxMutexLocker hold(queueLock);
  eventRequested = true;
}

bool SerialReadThread::ReadLine(wxString& line)
{
  wxMutexLocker hold(queueLock);
  if (!lineReady) return false;
  const auto feed = std::find(queue.begin(), queue.end(), '\n');
  lineBuffer.clear();
  bool ascii = true;
  for (auto it = queue.begin(); it != feed; ++it) {
    const unsigned char b = *it;
    // Carriage returns are dropped wherever they stand, so "ok\r\n" reads as "ok".
    if (b == '\r') continue;
    ascii = ascii && b < 0x80;
    lineBuffer.push_back(char(b));
  }
  queue.erase(queue.begin(), feed == queue.end() ? feed : feed + 1);
  if (ascii) {
    line = wxString::FromAscii(lineBuffer.data(), lineBuffer.size());
  } else {
    line = wxString::FromUTF8(lineBuffer.data(), lineBuffer.size());
    // A failed UTF-8 conversion gives an empty string. The line is then shown with dots for
    // unprintable bytes: 41 ff 42 becomes "<UTF8ERR>A.B".
    if (line.empty() && !lineBuffer.empty()) {
      std::string shown = lineBuffer;
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '.';
      line = "<UTF8ERR>" + wxString::FromAscii(shown.c_str());
    }
  }
  // Several lines may be queued at once, so the flag is worked out again from what is left.
  lineReady = std::find(queue.begin(), queue.end(), '\n') != queue.end();
  return true;
}

int SerialReadThread::ReadBytes(std::vector<unsigned char>& out, int count)
{
  wxMutexLocker hold(queueLock);
  // A negative count is treated as zero, and a count above the queue's size takes what is there.
  const size_t n = std::min(queue.size(), size_t(std::max(count, 0)));
  out.insert(out.end(), queue.begin(), queue.begin() + std::ptrdiff_t(n));
  queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(n));
  return int(n);
}

size_t SerialReadThread::QueuedBytes()
{
  wxMutexLocker hold(queueLock);
  return queue.size();
}

uint64_t SerialReadThread::BytesQueued()
{
  wxMutexLocker hold(queueLock);
  return bytesQueued;
}

bool SerialReadThread::LineReady()
{
  wxMutexLocker hold(queueLock);
  return lineReady;
}

bool SerialReadThread::EventRequested()
{
  wxMutexLocker hold(queueLock);
  return eventRequested;
}
