// The main window against the real runtime and sim_ layer: a temp SDK with
// the launcher and the test games, the settings file in the throw-away home,
// and helpers to open the window on a game, run frames, read the game's Lua
// state and close the window again.
#pragma once

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/msgdlg.h>
#include <wx/time.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MainFrame.h"
#include "QVImageWindow.h"
#include "OSXAdditions.h"
#include "app_setup.h"
#include "platform_hooks.h"
#include "system/gameload.h"
#include "system/quorvane.h"
#include "lua/lua.h"
#include "lua/lauxlib.h"
#include "sdk_config.h"
#include "sim.h"
#include "../support/lua_eval.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"

// Yields to the toolkit until the condition holds; false after the limit,
// which is for a loaded machine.
inline bool YieldUntil(const std::function<bool()>& condition, int limitMs = 20000) {
  const wxLongLong end = wxGetLocalTimeMillis() + limitMs;
  while (!condition()) {
    if (wxGetLocalTimeMillis() > end) return false;
    wxTheApp->Yield(true);
    wxMilliSleep(2);
  }
  return true;
}

struct RecordedDialog {
  std::string caption;
  std::string message;
  std::string extended;  // a message box's text under its headline
  std::string noLabel;   // a message box's No button
  // A file dialog's proposed folder, name, wildcard and style, and whether
  // the simulation held its modal pause while it was up.
  std::string directory, filename, wildcard;
  long style = 0;
  bool modalPause = false;
};

// How the next file dialog is answered: the path the user picks (empty:
// the proposed one) and the button.
struct FileDialogAnswer {
  std::string path;
  int answer = wxID_OK;
};

inline FileDialogAnswer& nextFileDialog() {
  static FileDialogAnswer answer;
  return answer;
}

// The button the next message boxes are answered with.
inline int& messageBoxAnswer() {
  static int answer = wxID_OK;
  return answer;
}

inline std::vector<RecordedDialog>& recordedDialogs() {
  static std::vector<RecordedDialog> dialogs;
  return dialogs;
}

inline std::string& testSDKRoot() {
  static std::string root;
  return root;
}

// Disk/Data, Disk/Games/Input.qvx, the SDK's demo game and the SDK's
// Disk/System (launcher, fonts, system pictures) in a temp
// folder, named by QUORVANE_SDK_PATH.
inline void MakeTestSDK() {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/qv-mainwindow-sdk.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return;
  testSDKRoot() = made;
  const fs::path disk = fs::path(made) / "Disk";
  fs::create_directories(disk / "Data");
  fs::create_directories(disk / "Games");
  fs::create_directories(disk / "System");
  fs::copy(std::string(QV_TEST_GAMES_DIR) + "/input.qvx", disk / "Games" / "Input.qvx",
           fs::copy_options::recursive);
  fs::copy(std::string(QV_BUILT_SDK_DIR) + "/Disk/Games/Demo.qvx", disk / "Games" / "Demo.qvx",
           fs::copy_options::recursive);
  // The built SDK's system folder: the launcher, its sounds, the fonts and
  // the system pictures.
  fs::copy(std::string(QV_BUILT_SDK_DIR) + "/Disk/System", disk / "System", fs::copy_options::recursive);
  setenv("QUORVANE_SDK_PATH", made, 1);
}

inline void RemoveTestSDK() {
  if (!testSDKRoot().empty()) std::filesystem::remove_all(testSDKRoot());
}

inline std::string DiskPath() { return QuorvaneConfig::Get().GetVirtualDiskPath().utf8_string(); }

// The settings file in the throw-away home, without the first-start notice
// and the second start's e-list offer.
inline void StartSettings() {
  qvhost::SetupSettingsFile();
  qvhost::settings::ShowPerfWarning.Write(false);
  qvhost::settings::ShowElist.Write(false);
}

inline void StopSettings() { delete wxConfigBase::Set(nullptr); }

// What the screen box shows now, at its client size.
inline wxImage Screenshot(MainFrame* frame) {
  QWX::QVImageWindow* view = frame->lcdBox->_imageWindow;
  const wxSize size = view->GetClientSize();
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
    dc.Clear();
    EXPECT_TRUE(QWX::OSXRenderLayer(view, dc));
  }
  return bitmap.ConvertToImage();
}

// A pattern with no symmetry, so a turned or shifted picture shows; drawn
// into the runtime's frame buffer.
inline bool Pattern(int x, int y) { return x < 7 || (x * 7 + y * 3) % 5 == 0 || (y > 200 && x > 300); }

inline void DrawPattern() {
  LCDFrameBuffer* fb = LCD_currentFrameBuffer();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 400; ++x) LCD_setPixel(fb, x, y, Pattern(x, y) ? kColorWhite : kColorBlack);
}

// Counts the key events the toolkit delivers to any window, so a helper can
// wait until a key it sent through the X server has arrived.
class KeyEventCounter : public wxEventFilter {
 public:
  KeyEventCounter() { wxEvtHandler::AddFilter(this); }
  ~KeyEventCounter() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_KEY_DOWN || event.GetEventType() == wxEVT_KEY_UP) ++seen;
    return Event_Skip;
  }
  int seen = 0;
};

// Gives the window the X input focus, as a window manager does when the
// user activates it, and lets the toolkit take the focus events in.
inline void ActivateWindow(MainFrame* frame) {
  frame->Raise();
  for (int i = 0; i < 20; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(2);
  }
}

// Presses or releases a key on the keyboard the X server simulates: the key
// reaches whichever window holds the keyboard focus, as a user's key does.
inline void Key(MainFrame*, int code, bool down) {
  KeyEventCounter counter;
  wxUIActionSimulator keyboard;
  if (down)
    keyboard.KeyDown(code);
  else
    keyboard.KeyUp(code);
  // (until the toolkit has seen the key; the limit is for a loaded machine)
  const wxLongLong end = wxGetLocalTimeMillis() + 20000;
  while (counter.seen == 0 && wxGetLocalTimeMillis() < end) {
    wxTheApp->Yield(true);
    if (counter.seen == 0) wxMilliSleep(1);
  }
  wxTheApp->Yield(true);
}

// The pointer of the X server's simulated mouse, as a user moves and
// presses it: each step lets the toolkit take the events in.
inline void Settle() {
  for (int i = 0; i < 25; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(2);
  }
}

inline void MoveTo(wxWindow* w, const wxPoint& p) {
  wxUIActionSimulator mouse;
  mouse.MouseMove(w->ClientToScreen(p));
  Settle();
}

inline void Press(bool down) {
  wxUIActionSimulator mouse;
  if (down)
    mouse.MouseDown();
  else
    mouse.MouseUp();
  Settle();
}

inline wxPoint Centre(wxWindow* w) { return wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2); }

// A click in the middle of the window.
inline void Click(wxWindow* w) {
  MoveTo(w, Centre(w));
  Press(true);
  Press(false);
}

inline void Wheel(MainFrame* frame, int rotation) {
  wxMouseEvent event(wxEVT_MOUSEWHEEL);
  event.m_wheelRotation = rotation;
  event.m_wheelDelta = 120;
  event.m_linesPerAction = 3;
  event.SetEventObject(frame->lcdBox->_imageWindow);
  frame->lcdBox->_imageWindow->GetEventHandler()->ProcessEvent(event);
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordedDialogs().clear();
    nextFileDialog() = FileDialogAnswer();
    messageBoxAnswer() = wxID_OK;
    AsAFreshProcess();
  }

  // The sim_ layer's pause reasons live as long as the process, and the
  // tests open many windows in one: a window closed while paused (an
  // update failure, a failed check) leaves its reasons to the next window,
  // which a real start, in a new process, never inherits.
  static void AsAFreshProcess() { ClearPause(kPauseUser | kPauseModal | kPauseBackground | kPauseDebugger); }

  void TearDown() override {
    if (mainFrame != nullptr) CloseWindow();
  }

  // Sets the runtime up as the application does and opens the window.
  MainFrame* Open(const std::string& gamePath) {
    AsAFreshProcess();
    SetupSimulator();
    frame = new MainFrame("Quorvane Simulator", wxString::FromUTF8(gamePath), "");
    frame->heldModifiers = [] { return 0; };
    // The tests step frames themselves; the pacer's requests go unheard.
    frame->Unbind(qvEVT_RENDER_FRAME, static_cast<void (MainFrame::*)(wxThreadEvent&)>(&MainFrame::RenderFrame),
                  frame);
    for (int i = 0; i < 10; ++i) wxTheApp->Yield(true);
    ActivateWindow(frame);
    return frame;
  }

  // Closes the window the way the user does and lets the toolkit delete it.
  void CloseWindow() {
    if (mainFrame == nullptr) return;
    mainFrame->Close(true);
    wxTheApp->ProcessIdle();
    frame = nullptr;
  }

  // One frame step, as the pacer's request runs it.
  void Frame() { frame->RenderFrame(); }

  // The value of a Lua expression in the running game, as tostring has it.
  static std::string Eval(const std::string& expression) { return qvtest::evalInGame(expression); }

  static std::string InputGame() { return DiskPath() + "/Games/Input.qvx"; }
  static std::string DemoGame() { return DiskPath() + "/Games/Demo.qvx"; }

  MainFrame* frame = nullptr;
};
