// The console window: the log of the runtime and the host in each level's
// colour, the game's printed text and the toolkit's own log messages, a find
// banner over the log, and a command line that runs Lua in the simulator's
// game or on a connected device. There is one console; the main window
// creates it at start-up and hides it instead of closing it.
#pragma once

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/textctrl.h>

#include <string>

#include "platform/platform.h"

namespace QWX {
class QVBox;
}
class qvButton;

// A line logged on another thread, queued to the console: the integer is the
// level, the string the text.
wxDECLARE_EVENT(qvEVT_LOG_MESSAGE, wxThreadEvent);

// The commands of the console window's own shortcuts, and those of the main
// window's menu it answers.
enum {
  kCmdConsoleClear = 6056,
  kCmdConsoleFind = 6057,
  kCmdConsoleCloseFind = 6058,
  kCmdConsoleFindNext = 6059,
  kCmdConsoleFindPrevious = 6060,
};

class ConsoleFrame : public wxFrame {
 public:
  explicit ConsoleFrame(wxWindow* parent);
  ~ConsoleFrame() override;
  bool Destroy() override;
  // Hidden, it has nothing to bring up to date at idle time (the first
  // idle pass after it is shown does): the walk over its controls after
  // every frame is skipped.
  bool SendIdleEvents(wxIdleEvent& event) override { return IsShown() && wxFrame::SendIdleEvents(event); }

  // The runtime's log callback; any thread. Lines from other threads are
  // queued to the console and appear when the main thread handles events.
  static void LogCallback(QVLogLevel level, const std::wstring& text);
  void LogMessageFromThread(wxThreadEvent& event);
  void LogMessage(QVLogLevel level, const wxString& text);
  // The game's printed text, as it is: no colour, no line break.
  void Print(const wxString& text);
  void Clear();
  void OnConsoleClear(wxCommandEvent& event);
  void SetConsoleFont(const wxFont& font);
  void UpdateAppearance();
  void SystemColorChanged(wxSysColourChangedEvent& event);

  // The find banner.
  void OnShowFindBanner(wxCommandEvent& event);
  bool ToggleFindBanner(bool show, bool focus);
  void OnCloseFindBanner(wxCommandEvent& event);
  void OnFindNext(wxCommandEvent& event);
  void OnFindPrevious(wxCommandEvent& event);
  void FindNext(bool wrapped);
  void FindPrevious(bool wrapped);
  void OnFindClear(wxCommandEvent& event);
  void OnFindValueChanged(wxCommandEvent& event);

  // The command line.
  void OnInputChar(wxKeyEvent& event);
  void OnInputKeyDown(wxKeyEvent& event);
  void OnConsoleEnter(wxCommandEvent& event);
  wxString ReadInput();
  void AddToHistory(const wxString& command);
  void GetHistoryCmd(bool older);
  void OnToggleConsoleTarget(wxCommandEvent& event);
  void SendLuaCommandToDevice(const wxString& command);
  void SendLuaCommandToSimulator(const wxString& command);

  wxTextCtrl* log = nullptr;
  wxTextCtrl* input = nullptr;
  wxLogChain* logChain = nullptr;
  wxBoxSizer* mainSizer = nullptr;
  QWX::QVBox* findBanner = nullptr;
  wxSearchCtrl* searchField = nullptr;
  qvButton* closeFindButton = nullptr;
  qvButton* targetButton = nullptr;
  bool targetIsDevice = false;
  wxArrayString history;
  int32_t historyIndex = -1;

  // The longest history kept.
  static constexpr size_t kHistoryLimit = 50;
};
