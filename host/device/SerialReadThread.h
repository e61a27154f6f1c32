// The serial reader thread: moves the device's input off the GUI thread into
// a byte queue and, once a whole line is there and the GUI side asked for
// it, posts one thread event to its handler. The GUI side takes lines and
// raw bytes out of the queue and asks for the next event when it is done.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class SerialReadThread : public wxThread {
 public:
  // The most bytes the queue holds before it is emptied.
  static constexpr size_t kQueueCap = 0x100000;

  SerialReadThread(wxEvtHandler* handler, int eventId);
  ~SerialReadThread() override;

  ExitCode Entry() override;
  void OnExit() override {}

  // GUI thread: asks for one more event.
  void RequestEvent();
  // GUI thread: the next line (carriage returns dropped, line feed taken),
  // false when no line is known to be ready.
  bool ReadLine(wxString& line);
  // GUI thread: moves up to `count` bytes from the queue's front to `out`.
  int ReadBytes(std::vector<unsigned char>& out, int count);

  // Queues bytes as if read from the port (the reader's own step; tests
  // feed it directly).
  void QueueBytes(const unsigned char* bytes, size_t count);
  // Posts the event when a line is ready and one was asked for.
  void NotifyIfNeeded();

  // For tests: the queue's state.
  size_t QueuedBytes();
  // Every byte queued since the start.
  uint64_t BytesQueued();
  bool LineReady();
  bool EventRequested();

 private:
  wxEvtHandler* handler;
  int eventId;
  wxMutex queueLock;
  std::deque<unsigned char> queue;
  bool lineReady = false;
  bool eventRequested = true;
  uint64_t bytesQueued = 0;
  std::string lineBuffer;
};
