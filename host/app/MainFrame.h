// The simulator's one main window: the device screen in its LCD box, the
// accelerometer and crank panel under it, the frame loop driven by the frame
// pacer, keyboard, wheel and panel input, pausing, game loading, and the
// ordered start-up and shutdown around the runtime.
//
// Everything runs on the GUI thread; the pacer only queues frame events.
#pragma once

#include <wx/checkbox.h>
#include <wx/filehistory.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>

#include <atomic>
#include <cstdint>

#include "DeviceButton.h"
#include "DeviceConnection.h"
#include "DeviceDirectional.h"
#include "DeviceInterfacePanel.h"
#include "DeviceSlider.h"
#include "GamePadAction.h"
#include "QVBox.h"
#include "QVGifEncoder.h"
#include "QVLCDBox.h"
#include "RenderThread.h"
#include "Theme.h"
#include "system/buttons.h"
#include "sim.h"
#include "DebuggerConnection.h"
#include "ConsoleFrame.h"
#include "SamplerFrame.h"
#include "ToolWindows.h"

// The keyboard layouts of the Controls menu.
enum ControlKeyLayout : int {
  kKeyLayoutArrowsAS = 0,
  kKeyLayoutArrowsBA = 1,
  kKeyLayoutWASD = 2,
  kKeyLayoutDvorak = 3,
};

// Command ids of the view and control commands the window handles.
enum MainFrameCommand : int {
  kCmdOpen = 5000,
  kCmdQuit = 5006,
  kCmdZoom1 = 6003,
  kCmdZoom2 = 6004,
  kCmdZoom3 = 6005,
  kCmdPause = 6039,
  kCmdPauseInBackground = 6040,
  kCmdReset = 6043,
};

// Command ids of the Device menu's operations on a real device.
enum DeviceMenuCommand : int {
  kCmdDeviceDataDisk = 6021,
  kCmdDeviceRecoveryDisk = 6022,
  kCmdDeviceScreenshot = 6023,
  kCmdDeviceEjectDisk = 6024,
  kCmdDeviceAsController = 6028,
  kCmdSimulatorAsController = 6029,
};

// Command ids of the menu bar's other items and of the commands that no
// menu item carries (full screen, the Lua memory and sampler windows' own).
enum MenuBarCommand : int {
  kCmdClose = 5001,
  kCmdHelp = 5009,
  kCmdAbout = 5014,
  kCmdPreferences = 5022,
  kCmdHistoryFirst = 5051,
  kCmdHistoryLast = 5056,
  kCmdOpenRecent = 6001,
  kCmdConsoleMenu = 6002,
  kCmdFullScreen = 6006,
  kCmdRotateRight = 6007,
  kCmdRotateLeft = 6008,
  kCmdSimulateDeviceAppearance = 6009,
  kCmdEnableDebugOverlay = 6010,
  kCmdHighlightScreenUpdates = 6011,
  kCmdShowSpriteCollisions = 6012,
  kCmdShowDeviceControls = 6013,
  kCmdArrowsAS = 6014,
  kCmdArrowsBA = 6015,
  kCmdWASD = 6016,
  kCmdDvorak = 6017,
  kCmdControllerSettings = 6018,
  kCmdDeviceRun = 6019,
  kCmdDeviceUploadGame = 6020,
  kCmdDeviceInfo = 6025,
  kCmdDeviceSendBitmap = 6026,
  kCmdDeviceSerialNumber = 6027,
  kCmdShowConsole = 6030,
  kCmdShowLuaMemory = 6031,
  kCmdLuaMemoryClose = 6032,
  kCmdLuaMemoryRefresh = 6033,
  kCmdShowMallocLog = 6034,
  kCmdShowSampler = 6035,
  kCmdSamplerClose = 6036,
  kCmdShowMetadata = 6037,
  kCmdRevealDataFolder = 6038,
  kCmdMallocPoolDisabled = 6041,
  kCmdMallocPool16MB = 6042,
  kCmdLock = 6044,
  kCmdRegisterSimulator = 6045,
  kCmdSerialNumberAndToken = 6046,
  kCmdWrapCurrentGame = 6047,
  kCmdInsideQuorvane = 6048,
  kCmdInsideQuorvaneC = 6049,
  kCmdCheckForUpdates = 6050,
  kCmdJoinElist = 6051,
};

namespace QWX {
class Noticor;
class NoticorFrame;
}  // namespace QWX
class wxPreferencesEditor;

class MainFrame : public wxFrame,
                  public QWX::GamePadHandler,
                  public QWX::RenderInterface,
                  public DebuggerConnectionHandler,
                  public DeviceInterface {
 public:
  MainFrame(const wxString& title, const wxString& gamePathOrURL, const wxString& launchArguments);
  ~MainFrame() override;

  bool AcceptsFocus() const override { return true; }
  bool AcceptsFocusFromKeyboard() const override { return true; }

  // QWX::GamePadHandler: the current game controller's actions, called
  // from the controller manager's poll on the GUI thread.
  void GamePadCrankAction(float turns) override;
  void GamdPadAccelerometerAction(float x, float y, float z) override;
  void GamePadButtonAction(QWX::GamePadInput input, bool pressed) override;
  void GamePadIncrementAction(QWX::GamePadInput input, float amount) override;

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

  // DeviceInterface: the real device's state and, in device-as-controller
  // mode, its controls, from the device link on the GUI thread.
  void DeviceStateChanged(bool connected) override;
  void ProcessScreenshot(QWX::MemoryBuffer* image) override;
  void DeviceCrankDocked(bool docked) override;
  void DeviceCrankChanged(double angle) override;
  void DeviceAccelerometerChanged(double x, double y, double z) override;
  void DeviceButtonChanged(QVButtons button, bool pressed) override;

  // The Device menu: the two controller modes and the device operations.
  void OnDeviceAsController(wxCommandEvent& event);
  void OnDeviceAsControllerUpdate(wxUpdateUIEvent& event);
  void OnSimulatorAsController(wxCommandEvent& event);
  void OnSimulatorAsControllerUpdate(wxUpdateUIEvent& event);
  void OnDeviceDataDisk(wxCommandEvent& event);
  void OnDeviceRecoveryDisk(wxCommandEvent& event);
  void OnDeviceScreenshot(wxCommandEvent& event);
  void OnDeviceEjectDisk(wxCommandEvent& event);
  void OnDeviceEjectDiskUpdate(wxUpdateUIEvent& event);
  void OnDeviceMenuItemUpdate(wxUpdateUIEvent& event);
  // Keeps the display awake while a real device drives the simulator.
  void DisableDisplaySleep(bool disable);
  void SendButtonSerialCommand(QVButtons button, bool down);

  // The device's screen pictures and its games (MainFrame_device.cpp):
  // sending a picture to the device's screen, running a game stored on the
  // device, and installing a local bundle through the device's data disk.
  void OnDeviceSendBitmap(wxCommandEvent& event);
  void SendBitmapToDevice(const wxString& path);
  void OnDeviceRun(wxCommandEvent& event);
  void OnDeviceUploadGame(wxCommandEvent& event);
  bool InstallQVXToDevice(const wxString& bundlePath, wxProgressDialog* dialog);
  bool WaitForDataDisk(wxProgressDialog* dialog);
  bool WaitForDiskEject(wxProgressDialog* dialog);
  bool WaitForDevice(wxProgressDialog* dialog);
  // The clock the three waits read (milliseconds) and their pause between
  // passes; tests put a fake clock and a pause that moves it in their place.
  int64_t (*deviceWaitClock)() = nullptr;
  void (*deviceWaitPause)(int ms) = nullptr;

  // Start-up and shutdown.
  void PostInit();
  bool ValidateSDKPath();
  void TryCmdLineURL();
  // A "quorvane-simulator:" URL opened from the desktop while running.
  void MacOpenURL(const wxString& url);
  // Starts usage analytics and sends the "Launch" signal.
  void RecordAnalytics();
  void OnClose(wxCloseEvent& event);
  void OnQuit(wxCommandEvent& event);
  void OnActivate(wxActivateEvent& event);

  // The frame loop.
  void RenderFrame();
  int UpdateSim();
  void UpdateAutoCrank();
  // The next frame's length after a frame that redrew `rows` rows.
  static float NextFrameInterval(float rate, int rows);
  // The crank angle one auto-crank step after `angle` at the speed.
  static double AutoCrankAngle(double angle, int speed);

  // Display output.
  int RenderDisplay(bool yield);
  static void UpdateImageFromBuffer(wxImage& image, const unsigned char* buffer, int rotation, unsigned setColour,
                                    unsigned clearColour, int scaleShift, wxPoint offset, int rowBytes);
  void ResetFrameBufferImages();
  void UpdateDeviceColor();
  void ApplyLCDSize();
  void SetZoom(int zoom);
  void Rotate(bool clockwise);
  void OnZoom(wxCommandEvent& event);
  void OnFullScreen(wxCommandEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnSystemThemeChange(wxSysColourChangedEvent& event);
  // The frame's default font and colours, asked of GTK once (it makes a
  // window to answer, and every repaint of the frame asks); a theme change
  // asks again.
  wxVisualAttributes GetDefaultAttributes() const override;

  // Pausing and the state display.
  void SetPaused(bool paused, int reasons);
  void OnPause(wxCommandEvent& event);
  void OnPauseInBackground(wxCommandEvent& event);
  void OnPauseButton(wxCommandEvent& event);
  void UpdateButtonStates(int modifiers);

  // The drawn device's buttons and slider, and the tool strip.
  void OnFaceButton(wxCommandEvent& event);
  void OnLock(wxCommandEvent& event);
  void OnVolumeSlider(wxCommandEvent& event);
  void OnVolumeMute(wxCommandEvent& event);
  void UpdateKeyHints();
  wxString GetKeyHintForButton(QVButtons button) const;
  void ToggleDeviceControls(bool show);
  void OnToggleDeviceControls(wxCommandEvent& event);
  // Screenshots and screen recording.
  void OnScreenshot(wxCommandEvent& event);
  void CopyScreenshot(const wxImage& image);
  void SaveScreenShot(const wxImage& image);
  void OnRecord(wxCommandEvent& event);
  void RecordFrame(unsigned short delay);
  void CancelRecording();
  void SaveRecording();
  // A recorded frame's delay in hundredths of a second, after a frame that
  // redrew `rows` rows at the refresh rate.
  static unsigned short RecordingDelay(float rate, int rows);
  // The tool windows and the device options.
  void OnConsoleButton(wxCommandEvent& event);
  void OnSamplerButton(wxCommandEvent& event);
  void OnMemoryButton(wxCommandEvent& event);
  void OnDeviceAction(wxCommandEvent& event);

  // Input.
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnMouseWheel(wxMouseEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  // The game keys belong to the drawn device: every control of the window
  // but a text field hands the keyboard focus back to it.
  void KeepKeysForTheGame(wxWindow* window);
  void OnChildFocus(wxFocusEvent& event);
  void OnChildLeftDown(wxMouseEvent& event);
  // Gives the keyboard focus to the drawn device's panel.
  void FocusSkinPanel();
  bool HandleKey(int keyCode, bool down, int modifiers);
  bool GetButtonForKey(QVButtons& button, int keyCode) const;
  // The menu item whose shortcut is the key with these modifiers, or null.
  wxMenuItem* MenuShortcut(int keyCode, int modifiers) const;
  // The crank angle after one wheel notch (wrapped into [0, 360)).
  static double WheelCrankAngle(double angle, int wheelRotation, int linesPerAction, bool shift, bool alt);
  void SimulatorButtonAction(QVButtons button, bool down);
  void SimulatorKeyPressAction(int key, bool down);
  void SimulatorCrankAction(double angle);
  void SimulatorAccelerometerAction(double x, double y, double z);
  void SimulatorDockAction(bool docked);
  void SetKeyLayout(ControlKeyLayout layout);
  void OnCrankDock(wxCommandEvent& event);
  void OnCrankSpin(wxSpinEvent& event);
  void OnCrankChange(wxCommandEvent& event);
  void OnCrankSlider(wxCommandEvent& event);
  void OnAccelerometerChange(wxCommandEvent& event);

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
  void RemoveFileFromHistory(const wxString& path);

  // The modifier keys held now, as key events give them (wxMOD_*); tests
  // replace it.
  int (*heldModifiers)() = nullptr;

  // The frame pacer while it runs. Its own thread clears it from the
  // pacer's destructor while the shutdown waits for that on the GUI thread.
  std::atomic<QWX::RenderThread*> renderThread{nullptr};
  QWX::Theme theme;
  QWX::DeviceInterfacePanel* skinPanel = nullptr;
  // The skin's screen box (skinPanel->_lcdBox), which the frame output feeds.
  QWX::QVLCDBox* lcdBox = nullptr;
  wxBoxSizer* mainSizer = nullptr;
  QWX::QVBox* controlPanelTopRule = nullptr;
  wxPanel* controlButtonsPanel = nullptr;
  QWX::QVBox* controlPanelBottomRule = nullptr;
  QWX::DeviceButton* pauseButton = nullptr;
  QWX::DeviceButton* restartButton = nullptr;
  QWX::DeviceButton* consoleButton = nullptr;
  QWX::DeviceButton* samplerButton = nullptr;
  QWX::DeviceButton* memoryButton = nullptr;
  QWX::DeviceButton* screenshotButton = nullptr;
  QWX::DeviceButton* recordButton = nullptr;
  QWX::DeviceButton* deviceButton = nullptr;
  QWX::DeviceButton* deviceControlsButton = nullptr;
  wxBitmap pauseIcon;
  wxBitmap startIcon;
  wxBitmap startFrameIcon;
  wxBitmap reloadIcon;
  wxBitmap reloadPauseIcon;
  wxBitmap reloadClearIcon;
  wxPanel* directionalPanel = nullptr;
  wxFlexGridSizer* directionalSizer = nullptr;
  bool gameRunning = false;
  wxString cmdLineGamePath;
  wxString cmdLineURL;
  wxString launchArgs;
  wxFileHistory fileHistory{6, 5051};
  int zoom = 1;
  float lastRefreshRate = -1.0f;
  bool pauseInBackground = false;
  int crankSpeed = 0;
  uint8_t shownVolume = 0;
  uint8_t volumeBeforeMute = 0;
  bool recording = false;
  QVGifEncoder gifEncoder;
  bool controlDeviceMode = false;
  DeviceConnection* deviceConnection = nullptr;
  bool displaySleepDisabled = false;
  int keyLayout = 0;
  DeviceDirectional* accelerometerControl = nullptr;
  DeviceDirectional* crankControl = nullptr;
  wxCheckBox* crankDockedCheckBox = nullptr;
  wxSpinCtrl* crankSpin = nullptr;
  wxSlider* crankSpeedSlider = nullptr;
  wxImage lcdImage;
  wxImage screenImage;
  wxImage debugImage;
  wxImage updatesImage;
  wxImage spriteRectsImage;
  // The debugger's main-thread half, from construction to OnClose.
  DebuggerConnection* debuggerConnection = nullptr;

  // The console window, from construction to OnClose; closing it hides it.
  ConsoleFrame* consoleFrame = nullptr;
  void SetupConsoleFrame();
  void OnCloseConsole(wxCloseEvent& event);

  // ---- The menu bar and its commands (MainFrame_menus.cpp) ----
  void BuildMenus();
  // Gives the device-options pop-up's first item the connected device's
  // serial number ("Device Unavailable" without one).
  void UpdateDeviceOptionsMenu();
  void OnFileHistoryMenuItem(wxCommandEvent& event);
  void OnValidateMenu(wxUpdateUIEvent& event);
  void OnPauseUpdate(wxUpdateUIEvent& event);
  void OnLockUpdate(wxUpdateUIEvent& event);
  void OnPauseInBackgroundUpdate(wxUpdateUIEvent& event);
  void OnControlsArrowsAS(wxCommandEvent& event);
  void OnControlsArrowsAB(wxCommandEvent& event);
  void OnControlsArrowsWASD(wxCommandEvent& event);
  void OnControlsArrowsWASDDvorak(wxCommandEvent& event);
  void OnControlsArrowsASUpdate(wxUpdateUIEvent& event);
  void OnControlsArrowsABUpdate(wxUpdateUIEvent& event);
  void OnControlsArrowsWASDUpdate(wxUpdateUIEvent& event);
  void OnControlsArrowsWASDDvorakUpdate(wxUpdateUIEvent& event);
  void OnSimulateDeviceAppearance(wxCommandEvent& event);
  void OnSimulateDeviceAppearanceUpdate(wxUpdateUIEvent& event);
  void OnRotateRight(wxCommandEvent& event);
  void OnRotateLeft(wxCommandEvent& event);
  void OnZoomUpdate(wxUpdateUIEvent& event);
  void OnFullScreenUpdate(wxUpdateUIEvent& event);
  void OnEnableDebugOverlay(wxCommandEvent& event);
  void OnEnableDebugOverlayUpdate(wxUpdateUIEvent& event);
  void OnHighlightScreenUpdates(wxCommandEvent& event);
  void OnHighlightScreenUpdatesUpdate(wxUpdateUIEvent& event);
  void OnShowSpriteCollisions(wxCommandEvent& event);
  void OnShowSpriteCollisionsUpdate(wxUpdateUIEvent& event);
  void OnChar(wxKeyEvent& event);
  void OnSetFocus(wxFocusEvent& event);
  void OnKillFocus(wxFocusEvent& event);

  // ---- Tool windows and developer commands (MainFrame_tools.cpp) ----
  void SetupMemoryFrame();
  void SetupSamplerFrame();
  void SetConsoleActive(bool show);
  void OnConsole(wxCommandEvent& event);
  void OnConsoleUpdate(wxUpdateUIEvent& event);
  void SetMemoryActive(bool show);
  void OnLuaMemory(wxCommandEvent& event);
  void OnLuaMemoryUpdate(wxUpdateUIEvent& event);
  void OnLuaMemoryRefresh(wxCommandEvent& event);
  void OnLuaMemoryClose(wxCommandEvent& event);
  void OnCloseMemory(wxCloseEvent& event);
  void SetSamplerActive(bool show);
  void OnSampler(wxCommandEvent& event);
  void OnSamplerUpdate(wxUpdateUIEvent& event);
  void OnSamplerClose(wxCommandEvent& event);
  void OnCloseSampler(wxCloseEvent& event);
  void SetMallocLogActive(bool active);
  void ResetMallocLog();
  void OnMallocLog(wxCommandEvent& event);
  void OnWindowClose(wxCloseEvent& event);
  void OnDeviceInfo(wxCommandEvent& event);
  void OnDeviceInfoUpdate(wxUpdateUIEvent& event);
  void OnShowDeviceControlView(wxCommandEvent& event);
  void OnMallocPoolAction(wxCommandEvent& event);
  void OnWrapGame(wxCommandEvent& event);
  void OnBrowseDataDir(wxCommandEvent& event);
  void OnMetadata(wxCommandEvent& event);
  // The tool windows. The console (above), Lua memory and sampler windows
  // live from construction to OnClose and are only shown and hidden; the
  // malloc log and device info windows are made when opened and destroyed
  // when closed. Each is null while its module gives the program none.
  LuaMemoryWindow* memoryFrame = nullptr;
  SamplerFrame* samplerFrame = nullptr;
  MallocLogWindow* mallocFrame = nullptr;
  wxFrame* deviceInfoFrame = nullptr;
  // The device-options pop-up: "Serial Number" and a copy of the Device menu.
  wxMenu* deviceOptionsMenu = nullptr;
  // Shows a folder in the desktop's file browser (the path as UTF-8, passed
  // on as an argument); tests replace it.
  void (*revealInFileBrowser)(const char* path, bool isFolder) = nullptr;
  // ---- end of the menu bar and tool windows ----


  // The help, preferences, account and update commands (MainFrame_help.cpp).
  void OnAbout(wxCommandEvent& event);
  void OnShowPreferences(wxCommandEvent& event);
  void OnShowDocumentation(wxCommandEvent& event);
  void OnShowJoinElist(wxCommandEvent& event);
  void OnShowRegistration(wxCommandEvent& event);
  void OnOpenRegistrationLink(wxCommandEvent& event);
  void OnCheckForUpdate(wxCommandEvent& event);
  void OnCheckForUpdateValidate(wxUpdateUIEvent& event);
  void OnNoticorFinished(wxThreadEvent& event);
  void OnNoticorFrameClose(wxCloseEvent& event);
  // The notice events bound and one automatic check queued, the privacy
  // page's host from the settings (construction).
  void SetupHelpCommands();
  // Ends a running check, the notice window and the preferences window
  // (shutdown).
  void TeardownHelpCommands();
  // The running update check, the shown notice window (which owns its
  // client), and the preferences window once opened.
  QWX::Noticor* noticeClient = nullptr;
  QWX::NoticorFrame* noticeFrame = nullptr;
  wxPreferencesEditor* preferencesEditor = nullptr;

 private:
  void BuildContent();
  void BuildButtonStrip(const wxColour& panelBackground, const wxColour& textColor);
  // A strip icon at the window's density, tinted (untinted for an invalid
  // colour).
  wxBitmap StripIcon(const wxString& name, const wxColour& tint);
  int Modifiers() const;
  void ReadAccelerometer(double& x, double& y, double& z) const;

  // What the screen box shows now, so an unchanged frame is not shown again.
  struct ShownFrame {
    int rotation = 0;
    uint32_t white = 0, black = 0;
    bool debugOverlay = false;
    bool operator==(const ShownFrame&) const = default;
  };
  ShownFrame shownFrame;
  uint8_t shownPixels[kSimBufferBytes] = {};
  bool shownValid = false;

  mutable wxVisualAttributes defaultAttributes_;
  mutable bool haveDefaultAttributes_ = false;

  wxDECLARE_EVENT_TABLE();
};

// The one main window, from its construction until its destructor.
extern MainFrame* mainFrame;

// Whether "Wrap Current Game" can act on the launcher's game: one with a
// metadata path outside "/System/" (any case) that is not wrapped already.
struct QVGameInfo;
bool CanWrapLauncherGame(const QVGameInfo* game);

// Blends the source over the destination by the source's alpha.
void AlphaBlend(wxImage& destination, const wxImage& source);

// The runtime's pause and display hooks, and its game-switch callbacks.
void SetPausedFromC(int paused);
void RenderDisplayFromC(int yield);
extern "C" void sim_QVXWillLoad(const char* path);
extern "C" void sim_QVXDidLoad(const char* path);
