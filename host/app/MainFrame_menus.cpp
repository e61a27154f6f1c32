// The main window's menu bar, its device-options pop-up, the window's event
// table, and the view, run and key-layout commands the menus carry.
#include <wx/app.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "MainFrame.h"
#include "QuorvaneSerial.h"
#include "api/gameapi.h"
#include "base/mem.h"
#include "sdk_config.h"
#include "sim.h"
#include "system/quorvane.h"
#include "system_bell.h"

namespace settings = qvhost::settings;

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_CLOSE(MainFrame::OnClose)
    EVT_KEY_DOWN(MainFrame::OnKeyDown)
    EVT_KEY_UP(MainFrame::OnKeyUp)
    EVT_CHAR(MainFrame::OnChar)
    EVT_MOUSEWHEEL(MainFrame::OnMouseWheel)
    EVT_LEFT_DOWN(MainFrame::OnLeftDown)
    EVT_SET_FOCUS(MainFrame::OnSetFocus)
    EVT_KILL_FOCUS(MainFrame::OnKillFocus)
    EVT_SIZE(MainFrame::OnSize)

    // File menu.
    EVT_MENU(kCmdOpen, MainFrame::OnOpen)
    EVT_MENU_RANGE(kCmdHistoryFirst, kCmdHistoryLast, MainFrame::OnFileHistoryMenuItem)
    EVT_UPDATE_UI(kCmdOpenRecent, MainFrame::OnValidateMenu)
    EVT_MENU(kCmdRevealDataFolder, MainFrame::OnBrowseDataDir)
    EVT_MENU(kCmdPreferences, MainFrame::OnShowPreferences)
    EVT_MENU(kCmdQuit, MainFrame::OnQuit)
    EVT_MENU(kCmdAbout, MainFrame::OnAbout)

    // Quorvane menu.
    EVT_MENU(kCmdPause, MainFrame::OnPause)
    EVT_UPDATE_UI(kCmdPause, MainFrame::OnPauseUpdate)
    EVT_MENU(kCmdReset, MainFrame::OnReset)
    EVT_MENU(kCmdLock, MainFrame::OnLock)
    EVT_UPDATE_UI(kCmdLock, MainFrame::OnLockUpdate)
    EVT_MENU(kCmdPauseInBackground, MainFrame::OnPauseInBackground)
    EVT_UPDATE_UI(kCmdPauseInBackground, MainFrame::OnPauseInBackgroundUpdate)
    EVT_MENU_RANGE(kCmdMallocPoolDisabled, kCmdMallocPool16MB, MainFrame::OnMallocPoolAction)
    EVT_UPDATE_UI_RANGE(kCmdMallocPoolDisabled, kCmdMallocPool16MB, MainFrame::OnValidateMenu)
    EVT_MENU(kCmdRegisterSimulator, MainFrame::OnOpenRegistrationLink)
    EVT_MENU(kCmdSerialNumberAndToken, MainFrame::OnShowRegistration)

    // Controls menu.
    EVT_MENU(kCmdArrowsAS, MainFrame::OnControlsArrowsAS)
    EVT_UPDATE_UI(kCmdArrowsAS, MainFrame::OnControlsArrowsASUpdate)
    EVT_MENU(kCmdArrowsBA, MainFrame::OnControlsArrowsAB)
    EVT_UPDATE_UI(kCmdArrowsBA, MainFrame::OnControlsArrowsABUpdate)
    EVT_MENU(kCmdWASD, MainFrame::OnControlsArrowsWASD)
    EVT_UPDATE_UI(kCmdWASD, MainFrame::OnControlsArrowsWASDUpdate)
    EVT_MENU(kCmdDvorak, MainFrame::OnControlsArrowsWASDDvorak)
    EVT_UPDATE_UI(kCmdDvorak, MainFrame::OnControlsArrowsWASDDvorakUpdate)
    EVT_MENU(kCmdControllerSettings, MainFrame::OnShowPreferences)

    // View menu.
    EVT_MENU(kCmdSimulateDeviceAppearance, MainFrame::OnSimulateDeviceAppearance)
    EVT_UPDATE_UI(kCmdSimulateDeviceAppearance, MainFrame::OnSimulateDeviceAppearanceUpdate)
    EVT_MENU(kCmdRotateRight, MainFrame::OnRotateRight)
    EVT_MENU(kCmdRotateLeft, MainFrame::OnRotateLeft)
    EVT_MENU_RANGE(kCmdZoom1, kCmdZoom3, MainFrame::OnZoom)
    EVT_UPDATE_UI_RANGE(kCmdZoom1, kCmdZoom3, MainFrame::OnZoomUpdate)
    EVT_MENU(kCmdEnableDebugOverlay, MainFrame::OnEnableDebugOverlay)
    EVT_UPDATE_UI(kCmdEnableDebugOverlay, MainFrame::OnEnableDebugOverlayUpdate)
    EVT_MENU(kCmdHighlightScreenUpdates, MainFrame::OnHighlightScreenUpdates)
    EVT_UPDATE_UI(kCmdHighlightScreenUpdates, MainFrame::OnHighlightScreenUpdatesUpdate)
    EVT_MENU(kCmdShowSpriteCollisions, MainFrame::OnShowSpriteCollisions)
    EVT_UPDATE_UI(kCmdShowSpriteCollisions, MainFrame::OnShowSpriteCollisionsUpdate)
    EVT_MENU(kCmdWrapCurrentGame, MainFrame::OnWrapGame)
    EVT_UPDATE_UI(kCmdWrapCurrentGame, MainFrame::OnValidateMenu)
    EVT_MENU(kCmdShowDeviceControls, MainFrame::OnShowDeviceControlView)
    EVT_UPDATE_UI(kCmdShowDeviceControls, MainFrame::OnValidateMenu)
    EVT_MENU(kCmdShowConsole, MainFrame::OnConsole)
    EVT_UPDATE_UI(kCmdShowConsole, MainFrame::OnConsoleUpdate)
    EVT_MENU(kCmdShowLuaMemory, MainFrame::OnLuaMemory)
    EVT_UPDATE_UI(kCmdShowLuaMemory, MainFrame::OnLuaMemoryUpdate)
    EVT_MENU(kCmdShowMallocLog, MainFrame::OnMallocLog)
    EVT_UPDATE_UI(kCmdShowMallocLog, MainFrame::OnValidateMenu)
    EVT_MENU(kCmdShowSampler, MainFrame::OnSampler)
    EVT_UPDATE_UI(kCmdShowSampler, MainFrame::OnSamplerUpdate)
    EVT_MENU(kCmdShowMetadata, MainFrame::OnMetadata)

    // Device menu and its pop-up copy.
    EVT_MENU(kCmdDeviceAsController, MainFrame::OnDeviceAsController)
    EVT_UPDATE_UI(kCmdDeviceAsController, MainFrame::OnDeviceAsControllerUpdate)
    EVT_MENU(kCmdSimulatorAsController, MainFrame::OnSimulatorAsController)
    EVT_UPDATE_UI(kCmdSimulatorAsController, MainFrame::OnSimulatorAsControllerUpdate)
    EVT_MENU(kCmdDeviceUploadGame, MainFrame::OnDeviceUploadGame)
    EVT_MENU(kCmdDeviceRun, MainFrame::OnDeviceRun)
    EVT_MENU(kCmdDeviceScreenshot, MainFrame::OnDeviceScreenshot)
    EVT_MENU(kCmdDeviceSendBitmap, MainFrame::OnDeviceSendBitmap)
    EVT_UPDATE_UI_RANGE(kCmdDeviceRun, kCmdDeviceScreenshot, MainFrame::OnDeviceMenuItemUpdate)
    EVT_UPDATE_UI(kCmdDeviceSendBitmap, MainFrame::OnDeviceMenuItemUpdate)
    EVT_MENU(kCmdDeviceDataDisk, MainFrame::OnDeviceDataDisk)
    EVT_MENU(kCmdDeviceRecoveryDisk, MainFrame::OnDeviceRecoveryDisk)
    EVT_MENU(kCmdDeviceEjectDisk, MainFrame::OnDeviceEjectDisk)
    EVT_UPDATE_UI(kCmdDeviceEjectDisk, MainFrame::OnDeviceEjectDiskUpdate)
    EVT_MENU(kCmdDeviceInfo, MainFrame::OnDeviceInfo)
    EVT_UPDATE_UI(kCmdDeviceInfo, MainFrame::OnDeviceInfoUpdate)
    EVT_UPDATE_UI(kCmdDeviceSerialNumber, MainFrame::OnValidateMenu)

    // Help menu.
    EVT_MENU_RANGE(kCmdInsideQuorvane, kCmdInsideQuorvaneC, MainFrame::OnShowDocumentation)
    EVT_MENU(kCmdHelp, MainFrame::OnShowDocumentation)
    EVT_MENU(kCmdCheckForUpdates, MainFrame::OnCheckForUpdate)
    EVT_UPDATE_UI(kCmdCheckForUpdates, MainFrame::OnCheckForUpdateValidate)
    EVT_MENU(kCmdJoinElist, MainFrame::OnShowJoinElist)

    // Commands no menu item carries.
    EVT_MENU(kCmdFullScreen, MainFrame::OnFullScreen)
    EVT_UPDATE_UI(kCmdFullScreen, MainFrame::OnFullScreenUpdate)
    EVT_MENU(kCmdLuaMemoryClose, MainFrame::OnLuaMemoryClose)
    EVT_MENU(kCmdLuaMemoryRefresh, MainFrame::OnLuaMemoryRefresh)
    EVT_MENU(kCmdSamplerClose, MainFrame::OnSamplerClose)
wxEND_EVENT_TABLE()
// clang-format on

// ---------------------------------------------------------------------------
// Building the menus.

namespace {

// One row of a menu table. The strings are literals, and wxMenu copies them when the item is made,
// so a row can be a temporary in a brace list. A row is read by position: a new field has to be
// added to every table in BuildMenus and to kSeparator.
struct ItemSpec {
  int id;  // 0: a separator
  // In wxWidgets' label form: "&" marks the mnemonic letter, "&&" shows a single "&", and the text
  // after a tab is the accelerator, as in "&Open...\tCtrl-O".
  const char* label;
  // wxWidgets' help string for the item. It is passed on untranslated whatever `translated` says,
  // and is empty where the label says enough.
  const char* help;
  wxItemKind kind;
  // True when the label is looked up in the message catalogue; see labelOf.
  bool translated;
};

// A label without a catalogue entry comes back from wxGetTranslation unchanged, so marking an item
// as translated never leaves it blank. The lookup uses the whole string, mnemonic and accelerator
// included, so editing either one in a table also changes the key.
wxString labelOf(const ItemSpec& item)
{
  return item.translated ? wxGetTranslation(item.label) : wxString::FromUTF8(item.label);
}

// Adds the rows at the end of the menu in list order. BuildMenus calls it several times on one
// menu where a submenu has to sit between two runs of items.
void appendItems(wxMenu* menu, std::initializer_list<ItemSpec> items)
{
  // The rows are read by reference and live until the call returns, which is long enough since
  // nothing keeps a pointer to them.
  for (const ItemSpec& item : items) {
    // Id 0 is the separator mark, so a real command must not have the id 0: its label would be
    // dropped without a word.
    if (item.id == 0)
      menu->AppendSeparator();
    else
      menu->Append(item.id, labelOf(item), wxString::FromUTF8(item.help), item.kind);
  }
}

// For a separator, appendItems reads the id and nothing else; the other fields just complete the
// row.
constexpr ItemSpec kSeparator{0, "", "", wxITEM_SEPARATOR, false};

}  // namespace

// Runs once, from the constructor, before LoadFileHistory, so that the recent-games menu is
// already attached when the history is read. It sets no ticks and greys nothing out: the update-UI
// handlers below do that from live state. A menu or submenu belongs to the menu or bar it is
// appended to, while the device-options pop-up stays outside the bar and is reached through its
// field.
void MainFrame::BuildMenus()
{
  // File. The history's entries fill "Open Recent" as it loads.
  auto* fileMenu = new wxMenu;
  // Open stands alone here because the "Open Recent" submenu must follow it directly.
  appendItems(fileMenu, {{kCmdOpen, "&Open...\tCtrl-O", "Open Quorvane file", wxITEM_NORMAL, false}});
  auto* recentMenu = new wxMenu;
  // The submenu's own entry gets an id so that OnValidateMenu can grey it out while the history is
  // empty.
  fileMenu->Append(kCmdOpenRecent, "Open Recent", recentMenu);
  // From here on the history object keeps this menu's entries in step with its list, including
  // games that LoadQVX adds later. The menu must therefore live as long as the history uses it.
  fileHistory.UseMenu(recentMenu);
  auto* consoleMenu = new wxMenu;
  // Both commands act on the console window, so OnValidateMenu enables them while that window is
  // shown.
  appendItems(consoleMenu, {{kCmdConsoleFind, "Find in Log...\tCtrl-F", "", wxITEM_NORMAL, true},
                            kSeparator,
                            {kCmdConsoleClear, "Clear Log\tCtrl-K", "", wxITEM_NORMAL, true}});
  // The separators on both sides belong to this call: the Console submenu comes next and is
  // appended by itself.
  appendItems(fileMenu, {kSeparator, {kCmdClose, "Close &Window\tCtrl-w", "", wxITEM_NORMAL, true}, kSeparator});
  fileMenu->Append(kCmdConsoleMenu, wxGetTranslation("Console"), consoleMenu);
  // Settings and the Controls menu's "Controller Settings..." have different ids but share one
  // handler, OnShowPreferences.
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
  // The toolkit flips a check item before it sends the command, so OnPause and OnPauseInBackground
  // read event.IsChecked() as the state the user wants, not the state before the click.
  appendItems(quorvaneMenu, {{kCmdPause, "&Pause\tSpace", "Pause device", wxITEM_CHECK, false},
                             {kCmdReset, "&Reset\tCtrl-R", "Reset device", wxITEM_NORMAL, false},
                             {kCmdLock, "Lock Screen\tCtrl-L", "Lock device", wxITEM_CHECK, false},
                             kSeparator,
                             {kCmdPauseInBackground, "Pause In &Background",
                              "Pause device when simulator window is inactive", wxITEM_CHECK, false}});
  auto* poolMenu = new wxMenu;
  // Neighbouring radio items form one group, and the submenu keeps this group apart from other
  // items. The event table covers the two by an id range, so a further pool size needs an id
  // between them, or the range must be widened, as well as a case in OnValidateMenu.
  appendItems(poolMenu, {{kCmdMallocPoolDisabled, "&Disabled", "Disable Memory Pool", wxITEM_RADIO, false},
                         {kCmdMallocPool16MB, "16 MB", "Enable 16 MB Memory Pool", wxITEM_RADIO, false}});
  // No id is needed here, unlike for "Open Recent": nothing enables or disables the submenu's
  // entry.
  quorvaneMenu->AppendSubMenu(poolMenu, "Malloc Pool");
  appendItems(quorvaneMenu,
              {kSeparator,
               {kCmdRegisterSimulator, "Register Simulator...", "Register Simulator", wxITEM_NORMAL, false},
               {kCmdSerialNumberAndToken, "Serial Number && Access Token...", "Register or view device information",
                wxITEM_NORMAL, false}});

  // Controls.
  auto* controlsMenu = new wxMenu;
  // The four layouts exclude each other yet are check items, not radio items. Each has an update
  // handler that compares its layout with keyLayout, so choosing one clears the other three ticks
  // at the next update.
  appendItems(controlsMenu, {{kCmdArrowsAS, "Arrows &A S", "", wxITEM_CHECK, false},
                             {kCmdArrowsBA, "Arrows &B A", "", wxITEM_CHECK, false},
                             {kCmdWASD, "&WASD , .", "", wxITEM_CHECK, false},
                             {kCmdDvorak, ",AOE S V (&Dvorak)", "", wxITEM_CHECK, false},
                             kSeparator,
                             {kCmdControllerSettings, "Controller Settings...", "", wxITEM_NORMAL, true}});

  // View.
  auto* viewMenu = new wxMenu;
  // The two rotate items are plain commands: each turns the screen by a further 90 degrees from
  // where it is, so there is no state to tick.
  appendItems(viewMenu, {{kCmdSimulateDeviceAppearance, "Simulate Device &Appearance", "Simulate Device Appearance",
                          wxITEM_CHECK, false},
                         {kCmdRotateRight, "Rotate Screen &Right\tCtrl-Right", "Rotate display clockwise by 90 degrees",
                          wxITEM_NORMAL, false},
                         {kCmdRotateLeft, "Rotate Screen &Left\tCtrl-Left",
                          "Rotate display counter-clockwise by 90 degrees", wxITEM_NORMAL, false}});
  auto* zoomMenu = new wxMenu;
  // The ids must stay consecutive and in this order, since OnZoomUpdate works out the zoom factor
  // from the distance to kCmdZoom1.
  appendItems(zoomMenu, {{kCmdZoom1, "Default Zoom\tCtrl-1", "Default display size", wxITEM_RADIO, false},
                         {kCmdZoom2, "Zoom &2x\tCtrl-2", "Double the display size", wxITEM_RADIO, false},
                         {kCmdZoom3, "Zoom &3x\tCtrl-3", "Triple the display size", wxITEM_RADIO, false}});
  viewMenu->Append(wxID_ANY, "Screen Zoo&m", zoomMenu, "Simulator screen size");
  // The desktop's own full-screen key: the window has no full-screen button here.
  appendItems(viewMenu, {{kCmdFullScreen, "&Full Screen\tF11", "Fill the screen with the simulator", wxITEM_CHECK,
                          false}});
  // The check items here show state held elsewhere: the drawing switches are read back from the
  // runtime, and the window items from whether their window or panel is shown. A window closed by
  // other means therefore loses its tick too.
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
  // This menu must be complete before the pop-up is filled below, because the pop-up is copied
  // from it item by item.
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
  // The text is a placeholder. UpdateDeviceOptionsMenu replaces it before each pop-up, and finds
  // the entry by this id.
  deviceOptionsMenu->Append(kCmdDeviceSerialNumber, "Serial Number");
  deviceOptionsMenu->AppendSeparator();
  // GetLabelText strips the markup, so "&Upload Game To Device\tCtrl-U" is copied as "Upload Game
  // To Device". Id, help and kind are kept, which lets check items show their ticks in the copy. A
  // submenu would not survive this loop: it copies an item's text and kind, not a menu attached to
  // it.
  for (const wxMenuItem* item : deviceMenu->GetMenuItems()) {
    // A separator has no label or command id to copy, so it is made anew.
    if (item->IsSeparator())
      deviceOptionsMenu->AppendSeparator();
    else
      deviceOptionsMenu->Append(item->GetId(), wxMenuItem::GetLabelText(item->GetItemLabel()), item->GetHelp(),
                                item->GetKind());
  }

  // Help.
  auto* helpMenu = new wxMenu;
  // The first two ids are handled as a range in the event table and must stay next to each other.
  // kCmdHelp has its own entry but goes to the same handler.
  appendItems(helpMenu, {{kCmdInsideQuorvane, "&Inside Quorvane\tShift-Ctrl-0", "", wxITEM_NORMAL, false},
                         {kCmdInsideQuorvaneC, "Inside &Quorvane with C\tShift-Ctrl-1", "", wxITEM_NORMAL, false},
                         {kCmdHelp, "Quorvane Simulator &Help", "", wxITEM_NORMAL, false},
                         kSeparator,
                         {kCmdCheckForUpdates, "&Check for Updates...", "", wxITEM_NORMAL, false},
                         kSeparator,
                         {kCmdJoinElist, "Join Quorvane Developer eList...", "", wxITEM_NORMAL, false}});

  auto* bar = new wxMenuBar;
  // The order of these calls is the order on screen, which differs from the order in which the
  // menus are built above: Controls comes before Quorvane.
  bar->Append(fileMenu, "&File");
  bar->Append(controlsMenu, "&Controls");
  bar->Append(quorvaneMenu, "&Quorvane");
  bar->Append(viewMenu, "&View");
  bar->Append(deviceMenu, "&Device");
  // The frame owns the bar from here on, and through it the menus. Append also works on a bar
  // already in place, so Help still lands last.
  SetMenuBar(bar);
  bar->Append(helpMenu, "&Help");
}

// Brings the pop-up's first line up to date with the device link. An empty serial number and a
// link that is gone (OnClose clears the pointer) both show as "Device Unavailable".
void MainFrame::UpdateDeviceOptionsMenu()
{
  if (deviceOptionsMenu == nullptr) return;
  // Copied into a local string, so the label does not depend on the link object after this line.
  const wxString serial = deviceConnection != nullptr ? deviceConnection->versionSerial : wxString();
  deviceOptionsMenu->SetLabel(kCmdDeviceSerialNumber,
                              serial.empty() ? wxGetTranslation("Device Unavailable") : serial);
}

// Opens the device-options pop-up under its button. The serial number is refreshed on each
// opening, so a device that came or went since the last one needs no update of its own.
void MainFrame::OnDeviceAction(wxCommandEvent&)
{
  if (deviceOptionsMenu == nullptr || deviceButton == nullptr) return;
  UpdateDeviceOptionsMenu();
  // GetPosition is relative to the button's parent, which is why the parent opens the menu. A
  // button at (10, 200) that is 30 high puts the menu at (10, 232), leaving a gap of 2 pixels.
  const wxPoint below = deviceButton->GetPosition() + wxPoint(0, deviceButton->GetSize().y + 2);
  deviceButton->GetParent()->PopupMenu(deviceOptionsMenu, below);
}

// ---------------------------------------------------------------------------
// The shared update-UI handler.

void MainFrame::OnValidateMenu(wxUpdateUIEvent& event)
{
  // Serves the items that have no update handler of their own. The toolkit asks often, so each
  // case should stay cheap and free of side effects. An id needs both an event entry leading here
  // and a case; without a case its item keeps the state it has.
  switch (event.GetId()) {
    case kCmdOpenRecent: event.Enable(fileHistory.GetCount() > 0); break;
    // The panel may not exist yet when the toolkit asks, which counts as not shown.
    case kCmdShowDeviceControls: event.Check(directionalPanel != nullptr && directionalPanel->IsShown()); break;
    case kCmdShowMallocLog:
      // The same test by which QVXDidLoad switches the malloc log off: a game that may not be
      // debugged cannot have the log opened from the menu either. The tick is set separately, so
      // it still tells whether the window is open.
      event.Enable(qvhost::AllowGameDebugging());
      event.Check(mallocFrame != nullptr && mallocFrame->IsShown());
      break;
    case kCmdMallocPoolDisabled:
      // A radio item is only ever ticked, not unticked: ticking one clears the rest of its group.
      // Check(false) on the others is not needed.
      if (memoryPoolSize() == 0) event.Check(true);
      break;
    case kCmdMallocPool16MB:
      // Compared with the exact size the setting uses for "on". A pool of some other size matches
      // neither case and leaves the ticks as they were.
      if (memoryPoolSize() == settings::kMallocPoolOnSize) event.Check(true);
      break;
    case kCmdWrapCurrentGame: {
      // Asked afresh on each update, since the current game changes as others are loaded or
      // selected.
      const QVGameInfo* game = tx_system_getCurrentLauncherGame();
      event.Enable(CanWrapLauncherGame(game));
      break;
    }
    // The serial number is a heading inside the pop-up, not a command, so it stays greyed out even
    // with a device connected.
    case kCmdDeviceSerialNumber: event.Enable(false); break;
    case kCmdConsoleClear:
    case kCmdConsoleFind: event.Enable(consoleFrame != nullptr && consoleFrame->IsShown()); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// The file history.

void MainFrame::OnFileHistoryMenuItem(wxCommandEvent& event)
{
  // The entries' ids run on from kCmdHistoryFirst, so kCmdHistoryFirst + 2 is index 2, the third
  // entry. The event table lets through no id below the first, so the difference is not negative.
  const size_t index = size_t(event.GetId() - kCmdHistoryFirst);
  // The id range is fixed while the list may be shorter, so an id inside the range can still lie
  // past the last entry.
  if (index >= fileHistory.GetCount()) return;
  // A copy, not a reference: the path is still needed while the entry is being removed from the
  // history.
  const wxString path = fileHistory.GetHistoryFile(index);
  // A game is a folder, so a plain file at this path counts as missing.
  if (wxDirExists(path)) {
    // DirName makes the last part a folder. Built as an ordinary file name, "Game.qvx" would be
    // the file part, and LoadQVX refuses a path that has one. The false drops launch arguments
    // left from the command line, which were meant for another game.
    LoadQVX(wxFileName::DirName(path), false);
    return;
  }
  // The dead entry goes before the message appears, so the same choice cannot fail twice.
  RemoveFileFromHistory(path);
  wxMessageBox("Please select different file and try again.", "The file no longer exists at this location.",
               wxOK | wxICON_ERROR, this);
}

// ---------------------------------------------------------------------------
// Run commands.

void MainFrame::OnPauseUpdate(wxUpdateUIEvent& event) { event.Check(HasPause(kPauseUser) != 0); }

// Read from the runtime rather than from the last click, because the lock also changes without the
// menu: LoadQVX unlocks the device before it loads a game.
void MainFrame::OnLockUpdate(wxUpdateUIEvent& event) { event.Check(qv_isLocked() != 0); }

// The field is enough here, as OnPauseInBackground sets it together with the stored setting.
void MainFrame::OnPauseInBackgroundUpdate(wxUpdateUIEvent& event) { event.Check(pauseInBackground); }

// ---------------------------------------------------------------------------
// Key layouts.

void MainFrame::OnControlsArrowsAS(wxCommandEvent&) { SetKeyLayout(kKeyLayoutArrowsAS); }
// Despite the AB in the name, this selects the BA layout, in step with kCmdArrowsBA.
void MainFrame::OnControlsArrowsAB(wxCommandEvent&) { SetKeyLayout(kKeyLayoutArrowsBA); }
void MainFrame::OnControlsArrowsWASD(wxCommandEvent&) { SetKeyLayout(kKeyLayoutWASD); }
void MainFrame::OnControlsArrowsWASDDvorak(wxCommandEvent&) { SetKeyLayout(kKeyLayoutDvorak); }
// The four layout update handlers read keyLayout, which the constructor fills from the settings,
// so the right item is ticked from the start.
void MainFrame::OnControlsArrowsASUpdate(wxUpdateUIEvent& event) { event.Check(keyLayout == kKeyLayoutArrowsAS); }
void MainFrame::OnControlsArrowsABUpdate(wxUpdateUIEvent& event) { event.Check(keyLayout == kKeyLayoutArrowsBA); }
void MainFrame::OnControlsArrowsWASDUpdate(wxUpdateUIEvent& event) { event.Check(keyLayout == kKeyLayoutWASD); }
void MainFrame::OnControlsArrowsWASDDvorakUpdate(wxUpdateUIEvent& event)
{
  event.Check(keyLayout == kKeyLayoutDvorak);
}

// ---------------------------------------------------------------------------
// View commands.

void MainFrame::OnSimulateDeviceAppearance(wxCommandEvent& event)
{
  // The stored value is what the constructor applies at the next start; the call after it changes
  // the running simulator. Leaving out either would make the choice last for this session alone or
  // take effect only after a restart.
  settings::SimulateDeviceAppearance.Write(event.IsChecked());
  sim_setEmulateColors(event.IsChecked() ? 1 : 0);
  // Comes last, so the colours are worked out when both the setting and the runtime hold the new
  // value.
  UpdateDeviceColor();
}

void MainFrame::OnSimulateDeviceAppearanceUpdate(wxUpdateUIEvent& event) { event.Check(sim_getEmulateColors() != 0); }

// True turns clockwise and false counter-clockwise, as the two items' help texts promise.
void MainFrame::OnRotateRight(wxCommandEvent&) { Rotate(true); }

void MainFrame::OnRotateLeft(wxCommandEvent&) { Rotate(false); }

void MainFrame::OnZoomUpdate(wxUpdateUIEvent& event)
{
  // kCmdZoom1 gives 1, kCmdZoom2 gives 2 and kCmdZoom3 gives 3, the same scale as `zoom`.
  const int itemZoom = event.GetId() - kCmdZoom1 + 1;
  // As with the malloc pool, ticking the matching radio item clears the others, so a mismatch
  // needs no action.
  if (itemZoom == zoom) event.Check(true);
}

// The window itself is asked, so there is no separate flag to keep in step.
void MainFrame::OnFullScreenUpdate(wxUpdateUIEvent& event) { event.Check(IsFullScreen()); }

void MainFrame::OnEnableDebugOverlay(wxCommandEvent& event)
{
  // The same pair of steps as for the device appearance: store for the next start, then switch the
  // runtime now. The two handlers for screen updates and sprite collisions follow it too.
  settings::EnableDebugOverlay.Write(event.IsChecked());
  sim_setEnableDebugOverlay(event.IsChecked() ? 1 : 0);
}

// The tick shows the runtime's own switch, not the stored setting, so it tells what is being drawn
// now.
void MainFrame::OnEnableDebugOverlayUpdate(wxUpdateUIEvent& event) { event.Check(sim_getEnableDebugOverlay() != 0); }

void MainFrame::OnHighlightScreenUpdates(wxCommandEvent& event)
{
  settings::HighlightScreenUpdates.Write(event.IsChecked());
  sim_setHighlightUpdates(event.IsChecked() ? 1 : 0);
}

void MainFrame::OnHighlightScreenUpdatesUpdate(wxUpdateUIEvent& event) { event.Check(sim_getHighlightUpdates() != 0); }

void MainFrame::OnShowSpriteCollisions(wxCommandEvent& event)
{
  settings::ShowSpriteCollisions.Write(event.IsChecked());
  sim_setShowCollisions(event.IsChecked() ? 1 : 0);
}

void MainFrame::OnShowSpriteCollisionsUpdate(wxUpdateUIEvent& event) { event.Check(sim_getShowCollisions() != 0); }

// ---------------------------------------------------------------------------
// Events that go on to the toolkit.

void MainFrame::OnChar(wxKeyEvent& event) { event.Skip(); }

// Without Skip the event would end here and the toolkit's own focus handling would not run. The
// same holds for the handlers around it, so code added to them must keep the call.
void MainFrame::OnSetFocus(wxFocusEvent& event) { event.Skip(); }

void MainFrame::OnKillFocus(wxFocusEvent& event) { event.Skip(); }

