/*
 * Builds the simulator's menu bar and device pop-up, ties command ids to handlers, and holds
 * handlers that carry out commands or set an item's check mark and enabled state. The id is the
 * link: BuildMenus gives it to an item and BindMenuCommands gives it to a method of the window.
 * Handlers act on the window through frame_, and those for view options also write a setting and
 * switch the simulator. Update handlers read the present state anew instead of keeping a copy. The
 * list of recent files is kept in step with the settings whenever an entry is removed.
 */
#include "MenuCommands.h"

#include <wx/app.h>
#include <wx/config.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>

#include <strings.h>

#include "MainFrame.h"
#include "MetadataDlg.h"
#include "net/metadata.h"
#include "base/globals.h"
#include "net/gamelibrary/gamelibrary.h"
#include "QuorvaneSerial.h"
#include "api/gameapi.h"
#include "base/mem.h"
#include "sdk_config.h"
#include "sim.h"
#include "system/quorvane.h"
#include "system_bell.h"

namespace settings = qvhost::settings;

// Every command of the menu bar, its pop-up copy and the tool windows'
// own reaches its handler on the window, whichever concern has it.
void MenuCommands::BindMenuCommands()
{
  // The frame is both the source and the receiver of these bindings, so none can outlive its
  // receiver. Menu bar events are sent to the frame that owns the bar and are then matched by id.
  MainFrame& f = frame_;
  // File menu.
  f.Bind(wxEVT_MENU, &MainFrame::OnOpen, &f, kCmdOpen);
  // Two ids make an inclusive range. OnFileHistoryMenuItem subtracts kCmdHistoryFirst to find the
  // entry, so the ids between them must stay consecutive.
  f.Bind(wxEVT_MENU, &MainFrame::OnFileHistoryMenuItem, &f, kCmdHistoryFirst, kCmdHistoryLast);
  // wxWidgets sends update events again and again, in idle time or before menus open, so their
  // handlers should be quick and just report state.
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, &f, kCmdOpenRecent);
  f.Bind(wxEVT_MENU, &MainFrame::OnBrowseDataDir, &f, kCmdRevealDataFolder);
  f.Bind(wxEVT_MENU, &MainFrame::OnShowPreferences, &f, kCmdPreferences);
  f.Bind(wxEVT_MENU, &MainFrame::OnQuit, &f, kCmdQuit);
  f.Bind(wxEVT_MENU, &MainFrame::OnAbout, &f, kCmdAbout);

  // Quorvane menu.
  f.Bind(wxEVT_MENU, &MainFrame::OnPause, &f, kCmdPause);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnPauseUpdate, &f, kCmdPause);
  f.Bind(wxEVT_MENU, &MainFrame::OnReset, &f, kCmdReset);
  f.Bind(wxEVT_MENU, &MainFrame::OnLock, &f, kCmdLock);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnLockUpdate, &f, kCmdLock);
  f.Bind(wxEVT_MENU, &MainFrame::OnPauseInBackground, &f, kCmdPauseInBackground);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnPauseInBackgroundUpdate, &f, kCmdPauseInBackground);
  // The range takes in whatever id lies between the two, and OnMallocPoolAction treats an id other
  // than kCmdMallocPool16MB as a size of 0. Keep the two next to each other.
  f.Bind(wxEVT_MENU, &MainFrame::OnMallocPoolAction, &f, kCmdMallocPoolDisabled, kCmdMallocPool16MB);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, &f, kCmdMallocPoolDisabled, kCmdMallocPool16MB);
  f.Bind(wxEVT_MENU, &MainFrame::OnOpenRegistrationLink, &f, kCmdRegisterSimulator);
  f.Bind(wxEVT_MENU, &MainFrame::OnShowRegistration, &f, kCmdSerialNumberAndToken);

  // Controls menu.
  f.Bind(wxEVT_MENU, &MainFrame::OnControlsArrowsAS, &f, kCmdArrowsAS);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnControlsArrowsASUpdate, &f, kCmdArrowsAS);
  f.Bind(wxEVT_MENU, &MainFrame::OnControlsArrowsAB, &f, kCmdArrowsBA);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnControlsArrowsABUpdate, &f, kCmdArrowsBA);
  f.Bind(wxEVT_MENU, &MainFrame::OnControlsArrowsWASD, &f, kCmdWASD);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnControlsArrowsWASDUpdate, &f, kCmdWASD);
  f.Bind(wxEVT_MENU, &MainFrame::OnControlsArrowsWASDDvorak, &f, kCmdDvorak);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnControlsArrowsWASDDvorakUpdate, &f, kCmdDvorak);
  f.Bind(wxEVT_MENU, &MainFrame::OnShowPreferences, &f, kCmdControllerSettings);

  // View menu.
  f.Bind(wxEVT_MENU, &MainFrame::OnSimulateDeviceAppearance, &f, kCmdSimulateDeviceAppearance);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnSimulateDeviceAppearanceUpdate, &f, kCmdSimulateDeviceAppearance);
  f.Bind(wxEVT_MENU, &MainFrame::OnRotateRight, &f, kCmdRotateRight);
  f.Bind(wxEVT_MENU, &MainFrame::OnRotateLeft, &f, kCmdRotateLeft);
  f.Bind(wxEVT_MENU, &MainFrame::OnZoom, &f, kCmdZoom1, kCmdZoom3);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnZoomUpdate, &f, kCmdZoom1, kCmdZoom3);
  f.Bind(wxEVT_MENU, &MainFrame::OnEnableDebugOverlay, &f, kCmdEnableDebugOverlay);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnEnableDebugOverlayUpdate, &f, kCmdEnableDebugOverlay);
  f.Bind(wxEVT_MENU, &MainFrame::OnHighlightScreenUpdates, &f, kCmdHighlightScreenUpdates);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnHighlightScreenUpdatesUpdate, &f, kCmdHighlightScreenUpdates);
  f.Bind(wxEVT_MENU, &MainFrame::OnShowSpriteCollisions, &f, kCmdShowSpriteCollisions);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnShowSpriteCollisionsUpdate, &f, kCmdShowSpriteCollisions);
  f.Bind(wxEVT_MENU, &MainFrame::OnWrapGame, &f, kCmdWrapCurrentGame);
  // OnValidateMenu picks its work by id. An id bound to it needs a case there too, or its item is
  // left as it was.
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, &f, kCmdWrapCurrentGame);
  f.Bind(wxEVT_MENU, &MainFrame::OnShowDeviceControlView, &f, kCmdShowDeviceControls);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, &f, kCmdShowDeviceControls);
  f.Bind(wxEVT_MENU, &MainFrame::OnConsole, &f, kCmdShowConsole);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnConsoleUpdate, &f, kCmdShowConsole);
  f.Bind(wxEVT_MENU, &MainFrame::OnLuaMemory, &f, kCmdShowLuaMemory);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnLuaMemoryUpdate, &f, kCmdShowLuaMemory);
  f.Bind(wxEVT_MENU, &MainFrame::OnMallocLog, &f, kCmdShowMallocLog);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, &f, kCmdShowMallocLog);
  f.Bind(wxEVT_MENU, &MainFrame::OnSampler, &f, kCmdShowSampler);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnSamplerUpdate, &f, kCmdShowSampler);
  f.Bind(wxEVT_MENU, &MainFrame::OnMetadata, &f, kCmdShowMetadata);

  // Device menu and its pop-up copy.
  f.Bind(wxEVT_MENU, &MainFrame::OnDeviceAsController, &f, kCmdDeviceAsController);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnDeviceAsControllerUpdate, &f, kCmdDeviceAsController);
  f.Bind(wxEVT_MENU, &MainFrame::OnSimulatorAsController, &f, kCmdSimulatorAsController);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnSimulatorAsControllerUpdate, &f, kCmdSimulatorAsController);
  f.Bind(wxEVT_MENU, &MainFrame::OnDeviceUploadGame, &f, kCmdDeviceUploadGame);
  f.Bind(wxEVT_MENU, &MainFrame::OnDeviceRun, &f, kCmdDeviceRun);
  f.Bind(wxEVT_MENU, &MainFrame::OnDeviceScreenshot, &f, kCmdDeviceScreenshot);
  f.Bind(wxEVT_MENU, &MainFrame::OnDeviceSendBitmap, &f, kCmdDeviceSendBitmap);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnDeviceMenuItemUpdate, &f, kCmdDeviceRun, kCmdDeviceScreenshot);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnDeviceMenuItemUpdate, &f, kCmdDeviceSendBitmap);
  f.Bind(wxEVT_MENU, &MainFrame::OnDeviceDataDisk, &f, kCmdDeviceDataDisk);
  f.Bind(wxEVT_MENU, &MainFrame::OnDeviceRecoveryDisk, &f, kCmdDeviceRecoveryDisk);
  f.Bind(wxEVT_MENU, &MainFrame::OnDeviceEjectDisk, &f, kCmdDeviceEjectDisk);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnDeviceEjectDiskUpdate, &f, kCmdDeviceEjectDisk);
  f.Bind(wxEVT_MENU, &MainFrame::OnDeviceInfo, &f, kCmdDeviceInfo);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnDeviceInfoUpdate, &f, kCmdDeviceInfo);
  // There is no wxEVT_MENU binding for this id: the item shows text, and OnValidateMenu keeps it
  // disabled.
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, &f, kCmdDeviceSerialNumber);

  // Help menu.
  f.Bind(wxEVT_MENU, &MainFrame::OnShowDocumentation, &f, kCmdInsideQuorvane, kCmdInsideQuorvaneC);
  f.Bind(wxEVT_MENU, &MainFrame::OnShowDocumentation, &f, kCmdHelp);
  f.Bind(wxEVT_MENU, &MainFrame::OnCheckForUpdate, &f, kCmdCheckForUpdates);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnCheckForUpdateValidate, &f, kCmdCheckForUpdates);
  f.Bind(wxEVT_MENU, &MainFrame::OnShowJoinElist, &f, kCmdJoinElist);

  f.Bind(wxEVT_MENU, &MainFrame::OnFullScreen, &f, kCmdFullScreen);
  f.Bind(wxEVT_UPDATE_UI, &MainFrame::OnFullScreenUpdate, &f, kCmdFullScreen);

  // Commands no menu item carries.
  f.Bind(wxEVT_MENU, &MainFrame::OnLuaMemoryClose, &f, kCmdLuaMemoryClose);
  f.Bind(wxEVT_MENU, &MainFrame::OnLuaMemoryRefresh, &f, kCmdLuaMemoryRefresh);
  f.Bind(wxEVT_MENU, &MainFrame::OnSamplerClose, &f, kCmdSamplerClose);
  // clang-format on

}

// ---------------------------------------------------------------------------
// Building the menus.

namespace {

// One row of a menu. The strings are held as bare pointers, so they must outlive the call that
// uses the row; the literals below do.
struct ItemSpec {
  int id;  // 0: a separator
  const char* label;
  const char* help;
  wxItemKind kind;
  // True sends the label through the translation catalogue, as for "Settings..."; false shows it
  // as written, as for "&Quit". The help text is not translated in either case.
  bool translated;
};

wxString labelOf(const ItemSpec& item)
{
  return item.translated ? wxGetTranslation(item.label) : wxString::FromUTF8(item.label);
}

void appendItems(wxMenu* menu, std::initializer_list<ItemSpec> items)
{
  // Rows become items in the order given. Radio rows that follow each other without a break form
  // one group in wxWidgets, so order matters for more than looks.
  for (const ItemSpec& item : items) {
    if (item.id == 0)
      menu->AppendSeparator();
    else
      menu->Append(item.id, labelOf(item), wxString::FromUTF8(item.help), item.kind);
  }
}

// The 0 id alone makes appendItems add a separator; the other fields are there to fill the struct.
// A real command must therefore not have id 0.
constexpr ItemSpec kSeparator{0, "", "", wxITEM_SEPARATOR, false};

}  // namespace

// Each menu is owned by the menu or bar it is appended to, and the bar by the frame, so nothing
// here is deleted by hand. The pop-up deviceOptionsMenu is the exception: it joins no bar and is
// kept in a member.
void MenuCommands::BuildMenus()
{
  // File. The history's entries fill "Open Recent" as it loads.
  auto* fileMenu = new wxMenu;
  // In a label, "&" marks the mnemonic letter and the text after the tab is the accelerator, so
  // this row shows as "Open..." and answers to Ctrl-O.
  appendItems(fileMenu, {{kCmdOpen, "&Open...\tCtrl-O", "Open Quorvane file", wxITEM_NORMAL, false}});
  auto* recentMenu = new wxMenu;
  fileMenu->Append(kCmdOpenRecent, "Open Recent", recentMenu);
  // The history must know its menu before LoadFileHistory runs, since loading then adds the
  // entries to this submenu.
  fileHistory.UseMenu(recentMenu);
  auto* consoleMenu = new wxMenu;
  appendItems(consoleMenu, {{kCmdConsoleFind, "Find in Log...\tCtrl-F", "", wxITEM_NORMAL, true},
                            kSeparator,
                            {kCmdConsoleClear, "Clear Log\tCtrl-K", "", wxITEM_NORMAL, true}});
  // appendItems makes no submenus, so the File rows are split into calls around the Open Recent
  // and Console menus to keep the order on screen.
  appendItems(fileMenu, {kSeparator, {kCmdClose, "Close &Window\tCtrl-w", "", wxITEM_NORMAL, true}, kSeparator});
  fileMenu->Append(kCmdConsoleMenu, wxGetTranslation("Console"), consoleMenu);
  appendItems(fileMenu, {kSeparator,
                         {kCmdRevealDataFolder, "&Reveal Data folder...\tCtrl-B",
                          "Show the Quorvane Data folder in the file browser", wxITEM_NORMAL, false},
                         kSeparator,
                         {kCmdPreferences, "Settings...\tCtrl-,", "", wxITEM_NORMAL, true},
                         kSeparator,
                         {kCmdQuit, "&Quit", "", wxITEM_NORMAL, false}});
  // The application's display name, formatted once.
  fileMenu->Append(kCmdAbout, wxString::Format(wxGetTranslation("About %s"), wxTheApp->GetAppDisplayName()));

  // Quorvane.
  auto* quorvaneMenu = new wxMenu;
  // Check rows start unmarked, and update handlers set the mark from the present state. For
  // instance, OnPauseUpdate ticks Pause while the user's pause is on.
  appendItems(quorvaneMenu, {{kCmdPause, "&Pause\tSpace", "Pause device", wxITEM_CHECK, false},
                             {kCmdReset, "&Reset\tCtrl-R", "Reset device", wxITEM_NORMAL, false},
                             {kCmdLock, "Lock Screen\tCtrl-L", "Lock device", wxITEM_CHECK, false},
                             kSeparator,
                             {kCmdPauseInBackground, "Pause In &Background",
                              "Pause device when simulator window is inactive", wxITEM_CHECK, false}});
  auto* poolMenu = new wxMenu;
  appendItems(poolMenu, {{kCmdMallocPoolDisabled, "&Disabled", "Disable Memory Pool", wxITEM_RADIO, false},
                         {kCmdMallocPool16MB, "16 MB", "Enable 16 MB Memory Pool", wxITEM_RADIO, false}});
  quorvaneMenu->AppendSubMenu(poolMenu, "Malloc Pool");
  // In the serial number label "&&" shows a single "&"; a lone one would be taken as the mark of a
  // mnemonic.
  appendItems(quorvaneMenu,
              {kSeparator,
               {kCmdRegisterSimulator, "Register Simulator...", "Register Simulator", wxITEM_NORMAL, false},
               {kCmdSerialNumberAndToken, "Serial Number && Access Token...", "Register or view device information",
                wxITEM_NORMAL, false}});

  // Controls.
  auto* controlsMenu = new wxMenu;
  // The layouts are check rows, not radio rows, so wxWidgets does not clear the others. Each has
  // an update handler that compares keyLayout with its own value.
  appendItems(controlsMenu, {{kCmdArrowsAS, "Arrows &A S", "", wxITEM_CHECK, false},
                             {kCmdArrowsBA, "Arrows &B A", "", wxITEM_CHECK, false},
                             {kCmdWASD, "&WASD , .", "", wxITEM_CHECK, false},
                             {kCmdDvorak, ",AOE S V (&Dvorak)", "", wxITEM_CHECK, false},
                             kSeparator,
                             {kCmdControllerSettings, "Controller Settings...", "", wxITEM_NORMAL, true}});

  // View.
  auto* viewMenu = new wxMenu;
  appendItems(viewMenu, {{kCmdSimulateDeviceAppearance, "Simulate Device &Appearance", "Simulate Device Appearance",
                          wxITEM_CHECK, false},
                         {kCmdRotateRight, "Rotate Screen &Right\tCtrl-Right", "Rotate display clockwise by 90 degrees",
                          wxITEM_NORMAL, false},
                         {kCmdRotateLeft, "Rotate Screen &Left\tCtrl-Left",
                          "Rotate display counter-clockwise by 90 degrees", wxITEM_NORMAL, false}});
  auto* zoomMenu = new wxMenu;
  appendItems(zoomMenu, {{kCmdZoom1, "Default Zoom\tCtrl-1", "Default display size", wxITEM_RADIO, false},
                         {kCmdZoom2, "Zoom &2x\tCtrl-2", "Double the display size", wxITEM_RADIO, false},
                         {kCmdZoom3, "Zoom &3x\tCtrl-3", "Triple the display size", wxITEM_RADIO, false}});
  viewMenu->Append(wxID_ANY, "Screen Zoo&m", zoomMenu, "Simulator screen size");
  // The desktop's own full-screen key: the window has no full-screen button here.
  appendItems(viewMenu, {{kCmdFullScreen, "&Full Screen\tF11", "Fill the screen with the simulator", wxITEM_CHECK,
                          false}});
  appendItems(viewMenu,
              {{kCmdEnableDebugOverlay, "Enable Debug &Drawing", "Enable Debug Drawing", wxITEM_CHECK, false},
               {kCmdHighlightScreenUpdates, "Highlight Screen &Updates", "Highlight Screen Updates", wxITEM_CHECK,
                false},
               {kCmdShowSpriteCollisions, "Show Sprite C&ollisions", "Show Sprite Collisions", wxITEM_CHECK, false},
               kSeparator,
               {kCmdWrapCurrentGame, "&Wrap Current Game", "Show the wrapped image of the current game in the Launcher",
                wxITEM_NORMAL, false},
               kSeparator,
               {kCmdShowDeviceControls, "Show Accelerometer && Crank\tShift-Ctrl-C", "", wxITEM_CHECK, false},
               {kCmdShowConsole, "Show &Console\tAlt-Y", "Display Console Log", wxITEM_CHECK, false},
               {kCmdShowLuaMemory, "Show Lua &Memory\tAlt-M", "Display Lua Memory", wxITEM_CHECK, false},
               {kCmdShowMallocLog, "Show Malloc &Log\tAlt-L", "Display Malloc Log", wxITEM_CHECK, false},
               {kCmdShowSampler, "Show &Sampler\tAlt-S", "Display Sampler", wxITEM_CHECK, false},
               kSeparator,
               {kCmdShowMetadata, "Show Meta&data", "Display Game Metadata", wxITEM_NORMAL, false}});

  // Device.
  auto* deviceMenu = new wxMenu;
  // Finish this menu before the copying loop below: a row appended later would be missing from the
  // pop-up.
  appendItems(deviceMenu, {{kCmdDeviceAsController, "&Use Device As Controller", "", wxITEM_CHECK, false},
                           {kCmdSimulatorAsController, "&Control Device with Simulator", "", wxITEM_CHECK, false},
                           kSeparator,
                           {kCmdDeviceUploadGame, "&Upload Game To Device\tCtrl-U", "", wxITEM_NORMAL, false},
                           {kCmdDeviceRun, "Run &Game On Device...", "", wxITEM_NORMAL, false},
                           {kCmdDeviceScreenshot, "Get &Screenshot\tCtrl-Alt-G", "", wxITEM_NORMAL, false},
                           {kCmdDeviceSendBitmap, "Send &Bitmap...", "Display an image on the Device", wxITEM_NORMAL,
                            false},
                           kSeparator,
                           {kCmdDeviceDataDisk, "Boot to &Data Disk", "", wxITEM_NORMAL, false},
                           {kCmdDeviceRecoveryDisk, "Boot to &Recovery Disk", "", wxITEM_NORMAL, false},
                           {kCmdDeviceEjectDisk, "&Eject Quorvane Disk", "", wxITEM_NORMAL, false},
                           kSeparator,
                           {kCmdDeviceInfo, "Show Device &Info\tAlt-D", "", wxITEM_CHECK, false}});

  // The device-options pop-up: the Device menu as it is now, without
  // mnemonics or accelerators. The copies share the Device menu's ids, so
  // the same handlers serve both.
  deviceOptionsMenu = new wxMenu;
  // The label is a placeholder that UpdateDeviceOptionsMenu replaces each time before
  // OnDeviceAction shows the pop-up.
  deviceOptionsMenu->Append(kCmdDeviceSerialNumber, "Serial Number");
  deviceOptionsMenu->AppendSeparator();
  // The loop copies id, label, help and kind, so a submenu put in the Device menu would lose its
  // contents here. GetLabelText turns "&Upload Game To Device\tCtrl-U" into "Upload Game To
  // Device".
  for (const wxMenuItem* item : deviceMenu->GetMenuItems()) {
    if (item->IsSeparator())
      deviceOptionsMenu->AppendSeparator();
    else
      deviceOptionsMenu->Append(item->GetId(), wxMenuItem::GetLabelText(item->GetItemLabel()), item->GetHelp(),
                                item->GetKind());
  }

  // Help.
  auto* helpMenu = new wxMenu;
  appendItems(helpMenu, {{kCmdInsideQuorvane, "&Inside Quorvane\tShift-Ctrl-0", "", wxITEM_NORMAL, false},
                         {kCmdInsideQuorvaneC, "Inside &Quorvane with C\tShift-Ctrl-1", "", wxITEM_NORMAL, false},
                         {kCmdHelp, "Quorvane Simulator &Help", "", wxITEM_NORMAL, false},
                         kSeparator,
                         {kCmdCheckForUpdates, "&Check for Updates...", "", wxITEM_NORMAL, false},
                         kSeparator,
                         {kCmdJoinElist, "Join Quorvane Developer eList...", "", wxITEM_NORMAL, false}});

  auto* bar = new wxMenuBar;
  // The bar shows the menus in the order of these calls, not in the order they were built:
  // Controls stands before Quorvane.
  bar->Append(fileMenu, "&File");
  bar->Append(controlsMenu, "&Controls");
  bar->Append(quorvaneMenu, "&Quorvane");
  bar->Append(viewMenu, "&View");
  bar->Append(deviceMenu, "&Device");
  frame_.SetMenuBar(bar);
  bar->Append(helpMenu, "&Help");
}

void MenuCommands::UpdateDeviceOptionsMenu()
{
  if (deviceOptionsMenu == nullptr) return;
  // No connection and a connection without a serial both end as an empty string, so one test below
  // covers the two.
  const wxString serial = frame_.deviceConnection != nullptr ? frame_.deviceConnection->versionSerial : wxString();
  deviceOptionsMenu->SetLabel(kCmdDeviceSerialNumber,
                              serial.empty() ? wxGetTranslation("Device Unavailable") : serial);
}

void MenuCommands::OnDeviceAction(wxCommandEvent&)
{
  if (deviceOptionsMenu == nullptr || frame_.deviceButton == nullptr) return;
  // The label is refreshed first because PopupMenu does not return until the menu is closed.
  UpdateDeviceOptionsMenu();
  // GetPosition is relative to the button's parent, which is why the parent shows the menu. A
  // button at (10, 5) that is 24 high puts it at (10, 31), leaving a gap of 2 below the button.
  const wxPoint below = frame_.deviceButton->GetPosition() + wxPoint(0, frame_.deviceButton->GetSize().y + 2);
  frame_.deviceButton->GetParent()->PopupMenu(deviceOptionsMenu, below);
}

// ---------------------------------------------------------------------------
// The shared update-UI handler.

void MenuCommands::OnValidateMenu(wxUpdateUIEvent& event)
{
  // An item's mark or enabled state changes just when a case calls Check or Enable; an id without
  // a case is left alone.
  switch (event.GetId()) {
    case kCmdOpenRecent: event.Enable(fileHistory.GetCount() > 0); break;
    case kCmdShowDeviceControls:
      event.Check(frame_.directionalPanel != nullptr && frame_.directionalPanel->IsShown());
      break;
    case kCmdShowMallocLog:
      event.Enable(qvhost::AllowGameDebugging());
      event.Check(frame_.mallocFrame != nullptr && frame_.mallocFrame->IsShown());
      break;
    case kCmdMallocPoolDisabled:
      // Check(true) is enough in a radio group, as it clears the other row. The marks follow
      // memoryPoolSize() and not the stored setting, so a newly chosen size is not marked at once.
      // A pool of some other size changes neither mark here.
      if (memoryPoolSize() == 0) event.Check(true);
      break;
    case kCmdMallocPool16MB:
      if (memoryPoolSize() == settings::kMallocPoolOnSize) event.Check(true);
      break;
    case kCmdWrapCurrentGame: {
      // The launcher's game is asked for anew at each update. A null result needs no test here, as
      // CanWrapLauncherGame turns it into false and the item is greyed.
      const QVGameInfo* game = tx_system_getCurrentLauncherGame();
      event.Enable(CanWrapLauncherGame(game));
      break;
    }
    case kCmdDeviceSerialNumber: event.Enable(false); break;
    case kCmdConsoleClear:
    case kCmdConsoleFind: event.Enable(frame_.consoleFrame != nullptr && frame_.consoleFrame->IsShown()); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// The file history.

void MenuCommands::OnFileHistoryMenuItem(wxCommandEvent& event)
{
  // An id below kCmdHistoryFirst would turn into a huge size_t, so the one test below refuses it
  // along with ids past the end. Id kCmdHistoryFirst + 2 gives index 2, the third entry.
  const size_t index = size_t(event.GetId() - kCmdHistoryFirst);
  if (index >= fileHistory.GetCount()) return;
  const wxString path = fileHistory.GetHistoryFile(index);
  if (wxDirExists(path)) {
    frame_.LoadQVX(wxFileName::DirName(path), false);
    return;
  }
  RemoveFileFromHistory(path);
  wxMessageBox("Please select different file and try again.", "The file no longer exists at this location.",
               wxOK | wxICON_ERROR, &frame_);
}

// ---------------------------------------------------------------------------
// Run commands.

void MenuCommands::OnPauseUpdate(wxUpdateUIEvent& event) { event.Check(HasPause(kPauseUser) != 0); }

void MenuCommands::OnLockUpdate(wxUpdateUIEvent& event) { event.Check(qv_isLocked() != 0); }

void MenuCommands::OnPauseInBackgroundUpdate(wxUpdateUIEvent& event) { event.Check(frame_.pauseInBackground); }

// ---------------------------------------------------------------------------
// Key layouts.

void MenuCommands::OnControlsArrowsAS(wxCommandEvent&) { frame_.SetKeyLayout(kKeyLayoutArrowsAS); }
void MenuCommands::OnControlsArrowsAB(wxCommandEvent&) { frame_.SetKeyLayout(kKeyLayoutArrowsBA); }
void MenuCommands::OnControlsArrowsWASD(wxCommandEvent&) { frame_.SetKeyLayout(kKeyLayoutWASD); }
void MenuCommands::OnControlsArrowsWASDDvorak(wxCommandEvent&) { frame_.SetKeyLayout(kKeyLayoutDvorak); }
// The mark follows frame_.keyLayout, so a layout set by other means than this menu moves it too.
void MenuCommands::OnControlsArrowsASUpdate(wxUpdateUIEvent& event) { event.Check(frame_.keyLayout == kKeyLayoutArrowsAS); }
void MenuCommands::OnControlsArrowsABUpdate(wxUpdateUIEvent& event) { event.Check(frame_.keyLayout == kKeyLayoutArrowsBA); }
void MenuCommands::OnControlsArrowsWASDUpdate(wxUpdateUIEvent& event) { event.Check(frame_.keyLayout == kKeyLayoutWASD); }
void MenuCommands::OnControlsArrowsWASDDvorakUpdate(wxUpdateUIEvent& event)
{
  event.Check(frame_.keyLayout == kKeyLayoutDvorak);
}

// ---------------------------------------------------------------------------
// View commands.

void MenuCommands::OnSimulateDeviceAppearance(wxCommandEvent& event)
{
  // A check item has already flipped when its event arrives, so IsChecked is the new state. The
  // setting keeps it and the simulator call applies it now; UpdateDeviceColor comes last, once
  // both hold the new value.
  settings::SimulateDeviceAppearance.Write(event.IsChecked());
  sim_setEmulateColors(event.IsChecked() ? 1 : 0);
  frame_.UpdateDeviceColor();
}

// Read from the simulator rather than the setting, so the mark shows what is in force.
void MenuCommands::OnSimulateDeviceAppearanceUpdate(wxUpdateUIEvent& event) { event.Check(sim_getEmulateColors() != 0); }

void MenuCommands::OnRotateRight(wxCommandEvent&) { frame_.Rotate(true); }

void MenuCommands::OnRotateLeft(wxCommandEvent&) { frame_.Rotate(false); }

void MenuCommands::OnZoomUpdate(wxUpdateUIEvent& event)
{
  // With consecutive ids, kCmdZoom3 - kCmdZoom1 + 1 gives 3, and that row is checked when
  // frame_.zoom is 3. Rows that do not match are left for the radio group to clear.
  const int itemZoom = event.GetId() - kCmdZoom1 + 1;
  if (itemZoom == frame_.zoom) event.Check(true);
}

void MenuCommands::OnFullScreenUpdate(wxUpdateUIEvent& event) { event.Check(frame_.IsFullScreen()); }

void MenuCommands::OnEnableDebugOverlay(wxCommandEvent& event)
{
  // Both steps are needed: the simulator call alone would not be remembered, and the setting alone
  // would leave the simulator's flag as it was.
  settings::EnableDebugOverlay.Write(event.IsChecked());
  sim_setEnableDebugOverlay(event.IsChecked() ? 1 : 0);
}

void MenuCommands::OnEnableDebugOverlayUpdate(wxUpdateUIEvent& event) { event.Check(sim_getEnableDebugOverlay() != 0); }

void MenuCommands::OnHighlightScreenUpdates(wxCommandEvent& event)
{
  settings::HighlightScreenUpdates.Write(event.IsChecked());
  sim_setHighlightUpdates(event.IsChecked() ? 1 : 0);
}

void MenuCommands::OnHighlightScreenUpdatesUpdate(wxUpdateUIEvent& event) { event.Check(sim_getHighlightUpdates() != 0); }

void MenuCommands::OnShowSpriteCollisions(wxCommandEvent& event)
{
  settings::ShowSpriteCollisions.Write(event.IsChecked());
  sim_setShowCollisions(event.IsChecked() ? 1 : 0);
}

void MenuCommands::OnShowSpriteCollisionsUpdate(wxUpdateUIEvent& event) { event.Check(sim_getShowCollisions() != 0); }

// ---------------------------------------------------------------------------
// The file history lives in its own group of the settings.

void MenuCommands::SaveFileHistory()
{
  wxConfigBase* config = wxConfigBase::Get();
  if (config == nullptr) return;
  // The config object is shared by the program and its current path is part of it, so the old path
  // is kept and put back. Otherwise later relative keys would land in this group.
  const wxString old = config->GetPath();
  // Emptying the group first leaves nothing from an earlier list behind. The leading "/" makes the
  // name hold whatever the current path is.
  config->DeleteGroup("/RecentFiles");
  config->SetPath("/RecentFiles");
  fileHistory.Save(*config);
  config->SetPath(old);
  // Flush writes the change out now; a config kept in a file would otherwise hold it in memory
  // until it is closed.
  config->Flush();
}

void MenuCommands::LoadFileHistory()
{
  wxConfigBase* config = wxConfigBase::Get();
  if (config == nullptr) return;
  const wxString old = config->GetPath();
  config->SetPath("/RecentFiles");
  // Load reads relative to the path just set and also fills the menu given to UseMenu.
  fileHistory.Load(*config);
  config->SetPath(old);
}

void MenuCommands::RemoveFileFromHistory(const wxString& path)
{
  // Counting down keeps the indexes still to be visited valid, since a removal shifts just the
  // later entries. Three entries are visited as 2, 1, 0, an empty list not at all, and duplicates
  // of path go together.
  for (size_t i = fileHistory.GetCount(); i-- > 0;)
    if (fileHistory.GetHistoryFile(i) == path) fileHistory.RemoveFileFromHistory(i);
  SaveFileHistory();
}

// Asks to quit for a new pool size; the user starts the simulator again.
// True when the user chose "Quit".
bool askToQuitFor(wxWindow* parent, const wxString& caption, const wxString& text, long icon)
{
  wxMessageDialog box(parent, text, caption, wxOK | wxCANCEL | icon);
  box.SetOKCancelLabels("Quit", wxID_CANCEL);
  return box.ShowModal() == wxID_OK;
}

bool CanWrapLauncherGame(const QVGameInfo* game)
{
  // The tests run left to right and stop at the first that fails: null before path, then an empty
  // path. The compare covers 8 characters and ignores case, so "/SYSTEM/a" is refused, as is an
  // installedState of 2.
  return game != nullptr && game->path[0] != '\0' && strncasecmp(game->path, "/System/", 8) != 0 &&
         game->installedState != 2;
}

// ---------------------------------------------------------------------------
// Developer commands.

void MenuCommands::OnShowDeviceControlView(wxCommandEvent& event) { frame_.ToggleDeviceControls(event.IsChecked()); }

void MenuCommands::OnMallocPoolAction(wxCommandEvent& event)
{
  const long wanted = event.GetId() == kCmdMallocPool16MB ? settings::kMallocPoolOnSize : 0;
  if (settings::MallocPoolSize.Read() == wanted) return;
  // The setting is written before Close and just on "Quit", so a cancelled choice leaves the old
  // size for the next start. Asking for the size already stored ends above without a question.
  if (askToQuitFor(&frame_, "Restart Required",
                   "A restart is required to change memory allocation logging.\n\nThe change takes effect when "
                   "the simulator starts again. Would you like to quit now?",
                   wxICON_INFORMATION)) {
    settings::MallocPoolSize.Write(wanted);
    frame_.Close();
  }
}

void MenuCommands::OnWrapGame(wxCommandEvent&)
{
  if (qv_wrapCurrentLauncherGame(nullptr) != 0) qvhost::ringBell();
}

void MenuCommands::OnBrowseDataDir(wxCommandEvent&)
{
  wxString target;
  // Shift picks the per-user data folder in the XDG layout; without it the configured data path is
  // used.
  if (frame_.Modifiers() & wxMOD_SHIFT) {
    wxStandardPaths& paths = wxStandardPaths::Get();
    paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
    target = paths.GetUserLocalDataDir();
  } else {
    target = wxFileName::DirName(QuorvaneConfig::Get().GetDataPath()).GetPath();
  }
  if (!wxDirExists(target)) target = QuorvaneConfig::Get().GetVirtualDiskPath();
  if (!wxDirExists(target)) {
    qvhost::ringBell();
    wxMessageBox("The data folder does not exist yet.\n\n" + target, "No Data Folder", wxOK | wxICON_INFORMATION,
                 &frame_);
    return;
  }
  if (revealInFileBrowser != nullptr) {
    revealInFileBrowser(wxFileName::DirName(target).GetFullPath().utf8_string().c_str(), true);
    return;
  }
  // Without a file browser to open it, the path is all there is to show.
  wxFileName folder = wxFileName::DirName(target);
  folder.MakeAbsolute();  // an absolute path never reads as an option of the opener
  // The call gives false when nothing could be started. The path then goes into the message, so
  // the user can still find the folder by hand.
  if (!wxLaunchDefaultApplication(folder.GetPath()))
    wxMessageBox("No program to show folders was found. The data folder is:\n\n" + target,
                 "Could Not Open the Folder", wxOK | wxICON_INFORMATION, &frame_);
}

void MenuCommands::OnMetadata(wxCommandEvent&)
{
  // Pause and resume use the same reason, kPauseModal, so the call at the end does not name the
  // user's own pause.
  frame_.SetPaused(true, kPauseModal);
  QVMetadata record = LoadMetadata(settings::LastQVXDirectory.Read());
  {
    // The braces end the dialog before qv_freeMetadata runs, so what it took from record is not
    // used after the release.
    MetadataDlg dialog(&frame_);
    dialog.SetMetadata(record);
    dialog.ShowModal();
  }
  qv_freeMetadata(record);
  frame_.SetPaused(false, kPauseModal);
}

