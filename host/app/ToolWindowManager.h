// The main window's tool windows: the console, the Lua memory and sampler
// windows (kept from construction to shutdown, only shown and hidden), and
// the malloc log and device info windows (made when opened, destroyed when
// closed), with the strip buttons and menu items that show them.
#pragma once

#include <wx/event.h>
#include <wx/frame.h>

#include "ConsoleFrame.h"
#include "SamplerFrame.h"
#include "ToolWindows.h"

class MainFrame;

class ToolWindowManager {
 public:
  explicit ToolWindowManager(MainFrame& frame) : frame_(frame) {}

  // The console window, from construction to OnClose; closing it hides it.
  void SetupConsoleFrame();
  void OnCloseConsole(wxCloseEvent& event);
  void SetConsoleActive(bool show);
  void OnConsole(wxCommandEvent& event);
  void OnConsoleUpdate(wxUpdateUIEvent& event);
  void OnConsoleButton(wxCommandEvent& event);

  void SetupMemoryFrame();
  void SetMemoryActive(bool show);
  void OnLuaMemory(wxCommandEvent& event);
  void OnLuaMemoryUpdate(wxUpdateUIEvent& event);
  void OnLuaMemoryRefresh(wxCommandEvent& event);
  void OnLuaMemoryClose(wxCommandEvent& event);
  void OnCloseMemory(wxCloseEvent& event);
  void OnMemoryButton(wxCommandEvent& event);

  void SetupSamplerFrame();
  void SetSamplerActive(bool show);
  void OnSampler(wxCommandEvent& event);
  void OnSamplerUpdate(wxUpdateUIEvent& event);
  void OnSamplerClose(wxCommandEvent& event);
  void OnCloseSampler(wxCloseEvent& event);
  void OnSamplerButton(wxCommandEvent& event);

  void SetMallocLogActive(bool active);
  void ResetMallocLog();
  void OnMallocLog(wxCommandEvent& event);
  // The malloc log's and device info's close: the window is destroyed.
  void OnWindowClose(wxCloseEvent& event);
  void OnDeviceInfo(wxCommandEvent& event);
  void OnDeviceInfoUpdate(wxUpdateUIEvent& event);

  // The tool windows go, each pointer cleared (shutdown).
  void DestroyToolWindows();

  // Each is null while its module gives the program none.
  ConsoleFrame* consoleFrame = nullptr;
  LuaMemoryWindow* memoryFrame = nullptr;
  SamplerFrame* samplerFrame = nullptr;
  MallocLogWindow* mallocFrame = nullptr;
  wxFrame* deviceInfoFrame = nullptr;

 private:
  MainFrame& frame_;
};
