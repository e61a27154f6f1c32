// The simulator's one main window: the frame loop driven by the frame pacer,
// pausing, game loading, and the ordered start-up and shutdown around the
// runtime. The view, the input, the menus, the tool windows, a real device's
// commands, the help commands and the screen capture are its concern
// classes (one header each), which it inherits.
//
// Everything runs on the GUI thread; the pacer only queues frame events.
#pragma once

#include <wx/filename.h>
#include <wx/frame.h>

#include <atomic>

#include "DebuggerConnection.h"
#include "DeviceCommands.h"
#include "HelpCommands.h"
#include "MenuCommands.h"
#include "RenderThread.h"
#include "ScreenCapture.h"
#include "ScreenView.h"
#include "SimulatorInput.h"
#include "ToolWindowManager.h"

// The window is the frame and its concerns: each base class holds one
// concern's state and handlers and reaches the rest through the frame.
class MainFrame : public wxFrame,
                  public ScreenView,
                  public SimulatorInput,
                  public MenuCommands,
                  public ToolWindowManager,
                  public DeviceCommands,
                  public HelpCommands,
                  public ScreenCapture,
                  public QWX::RenderInterface,
                  public DebuggerConnectionHandler {
 public:
  MainFrame(const wxString& title, const wxString& gamePathOrURL, const wxString& launchArguments);
  ~MainFrame() override;

  bool AcceptsFocus() const override { return true; }
  bool AcceptsFocusFromKeyboard() const override { return true; }

  // QWX::RenderInterface
  virtual void RenderFrame(wxThreadEvent& event);
  void ClearRenderThread() override;
  wxEvtHandler* GetRenderEventHandler() override;

  // DebuggerConnectionHandler: the debugger launches, pauses and steps the
  // game through these, on the GUI thread.
  bool DebuggerLaunchGame(wxString path) override;
  void DebuggerPauseGame(bool pause) override;
  void DebuggerStepGame() override;
  bool DebuggerGamePaused() override;
  void DebuggerResumeGame() override;
  // Console text: to the console window and, while attached, to the editor.
  void PrintConsole(const wxString& text);

  // Start-up and shutdown.
  void PostInit();
  bool ValidateSDKPath();
  // Starts usage analytics and sends the "Launch" signal.
  void RecordAnalytics();
  void OnClose(wxCloseEvent& event);
  void OnQuit(wxCommandEvent& event);
  void OnActivate(wxActivateEvent& event);

  // The frame loop.
  void RenderFrame();
  int UpdateSim();
  // The next frame's length after a frame that redrew `rows` rows.
  static float NextFrameInterval(float rate, int rows);

  void OnSystemThemeChange(wxSysColourChangedEvent& event);
  // The frame's default font and colours, asked of GTK once (it makes a
  // window to answer, and every repaint of the frame asks); a theme change
  // asks again.
  wxVisualAttributes GetDefaultAttributes() const override;

  // Pausing.
  void SetPaused(bool paused, int reasons);
  void OnPause(wxCommandEvent& event);
  void OnPauseInBackground(wxCommandEvent& event);
  void OnPauseButton(wxCommandEvent& event);

  // Game loading.
  bool LoadQVX(const wxFileName& folder, bool keepLaunchArgs);
  bool LoadLauncher();
  void ReloadSimulator(const wxString& exceptFolder);
  bool TryCmdLineLoad();
  void QVXWillLoad(const wxString& folder, bool blankScreen);
  void QVXDidLoad(const wxString& folder);
  void OnReset(wxCommandEvent& event);
  void OnOpen(wxCommandEvent& event);
  void OnDropFiles(const wxString& path);

  // The modifier keys held now, as key events give them (wxMOD_*); tests
  // replace it.
  int (*heldModifiers)() = nullptr;
  int Modifiers() const;

  // The frame pacer while it runs. Its own thread clears it from the
  // pacer's destructor while the shutdown waits for that on the GUI thread.
  std::atomic<QWX::RenderThread*> renderThread{nullptr};
  bool gameRunning = false;
  wxString cmdLineGamePath;
  wxString cmdLineURL;
  wxString launchArgs;
  float lastRefreshRate = -1.0f;
  bool pauseInBackground = false;
  // The debugger's main-thread half, from construction to OnClose.
  DebuggerConnection* debuggerConnection = nullptr;

 private:
  mutable wxVisualAttributes defaultAttributes_;
  mutable bool haveDefaultAttributes_ = false;
};

// The one main window, from its construction until its destructor.
extern MainFrame* mainFrame;

// The runtime's pause hook, and its game-switch callbacks.
void SetPausedFromC(int paused);
extern "C" void sim_QVXWillLoad(const char* path);
extern "C" void sim_QVXDidLoad(const char* path);
