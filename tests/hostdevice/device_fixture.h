// What the device-link tests share: the toolkit's log and the console
// captured, and the GUI thread's events run while a test waits.
#pragma once

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform_hooks.h"

namespace qvtest {

// The message-level entries of the toolkit's log, as text.
class LogCapture : public wxLog {
 public:
  LogCapture() { previous_ = wxLog::SetActiveTarget(this); }
  ~LogCapture() override { wxLog::SetActiveTarget(previous_); }

  std::vector<std::string> Lines()
  {
    wxLog::FlushActive();
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  bool Has(const std::string& line)
  {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }
  bool HasPrefix(const std::string& prefix)
  {
    for (const auto& l : Lines())
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  void Clear()
  {
    wxLog::FlushActive();
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 protected:
  void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
  {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(msg.utf8_string());
  }

 private:
  wxLog* previous_ = nullptr;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

struct ConsoleLine {
  QVLogLevel level;
  std::string text;
};

// The console's lines (QVLogToConsole) while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture()
  {
    lines().clear();
    previous_ = tx_setLogCallback(&ConsoleCapture::Record);
  }
  ~ConsoleCapture() { tx_setLogCallback(previous_); }
  static std::vector<ConsoleLine>& lines()
  {
    static std::vector<ConsoleLine> all;
    return all;
  }
  static std::vector<std::string> Texts(QVLogLevel level)
  {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.level == level) out.push_back(l.text);
    return out;
  }

 private:
  static void Record(QVLogLevel level, const std::wstring& text)
  {
    lines().push_back({level, wxString(text).utf8_string()});
  }
  QVLogCallback previous_ = nullptr;
};

// Runs the GUI thread's pending events until the condition holds or the
// time is up (a limit for a loaded machine, reached only when the condition
// never comes); returns the condition.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    wxTheApp->ProcessPendingEvents();
    wxLog::FlushActive();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    wxMilliSleep(2);
  }
}

inline void PumpFor(int ms)
{
  PumpUntil([] { return false; }, ms);
}

}  // namespace qvtest
