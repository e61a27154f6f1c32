// The main window's menu bar: its menus, the device-options pop-up that
// copies the Device menu, the routing of every command id to its handler,
// the shared update-UI handler, the file history, and the run, view,
// key-layout and developer commands the menus carry.
#pragma once

#include <wx/event.h>
#include <wx/filehistory.h>
#include <wx/menu.h>

class MainFrame;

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

// Command ids of the menu bar's other items and of the commands that no
// menu item carries (the Lua memory and sampler windows' own).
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

class MenuCommands {
 public:
  explicit MenuCommands(MainFrame& frame) : frame_(frame) {}
  ~MenuCommands() { delete deviceOptionsMenu; }
  MenuCommands(const MenuCommands&) = delete;
  MenuCommands& operator=(const MenuCommands&) = delete;

  void BuildMenus();
  // Every menu command id bound to its handler on the window.
  void BindMenuCommands();
  // Gives the device-options pop-up's first item the connected device's
  // serial number ("Device Unavailable" without one).
  void UpdateDeviceOptionsMenu();
  void OnDeviceAction(wxCommandEvent& event);
  void OnValidateMenu(wxUpdateUIEvent& event);

  // The file history ("Open Recent"), kept in the settings.
  void OnFileHistoryMenuItem(wxCommandEvent& event);
  void LoadFileHistory();
  void SaveFileHistory();
  void RemoveFileFromHistory(const wxString& path);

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

  // Developer commands.
  void OnShowDeviceControlView(wxCommandEvent& event);
  void OnMallocPoolAction(wxCommandEvent& event);
  void OnWrapGame(wxCommandEvent& event);
  void OnBrowseDataDir(wxCommandEvent& event);
  void OnMetadata(wxCommandEvent& event);

  wxFileHistory fileHistory{6, 5051};
  // The device-options pop-up: "Serial Number" and a copy of the Device menu.
  wxMenu* deviceOptionsMenu = nullptr;
  // Shows a folder in the desktop's file browser (the path as UTF-8, passed
  // on as an argument); tests replace it.
  void (*revealInFileBrowser)(const char* path, bool isFolder) = nullptr;

 private:
  MainFrame& frame_;
};

// Asks to quit for a new pool size; the user starts the simulator again.
// True when the user chose "Quit".
bool askToQuitFor(wxWindow* parent, const wxString& caption, const wxString& text, long icon);

// Whether "Wrap Current Game" can act on the launcher's game: one with a
// metadata path outside "/System/" (any case) that is not wrapped already.
struct QVGameInfo;
bool CanWrapLauncherGame(const QVGameInfo* game);
