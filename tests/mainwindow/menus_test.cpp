// The main window's menu bar as the user meets it: the menus read back as a
// table, their ticks and enabled states, their accelerators, the
// device-options pop-up, and the commands the items post (answered through
// a dialog hook of the test's own), down to what the screen box shows.
#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/stockitem.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "MetadataDlg.h"
#include "ToolWindows.h"
#include "base/globals.h"
#include "base/mem.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "api/gameapi.h"
#include "net/gamelibrary/gamelibrary.h"
#include "mainwindow_fixture.h"
#include "screens/menuscreen.h"
#include "system_bell.h"

namespace {

namespace fs = std::filesystem;

std::atomic<int> bells{0};
void CountBell() { ++bells; }

// Answers the dialogs a test expects before the run's own hook does: the
// answer function sees each dialog and returns the button (wxID_NONE leaves
// the dialog to the run's hook).
class DialogAnswers : public wxModalDialogHook {
 public:
  std::function<int(wxDialog*)> answer;
  std::vector<std::string> captions, messages;

 protected:
  int Enter(wxDialog* dialog) override {
    captions.push_back(dialog->GetTitle().utf8_string());
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) messages.push_back(box->GetMessage().utf8_string());
    return answer ? answer(dialog) : wxID_NONE;
  }
  void Exit(wxDialog*) override {}
};

// Stand-ins for the tool windows of other modules: what the main window
// asks of them is recorded.
struct ToolCalls {
  std::vector<lua_State*> luaStates;
  int clearLog = 0;
};
ToolCalls calls;

class TestMemoryWindow : public LuaMemoryWindow {
 public:
  explicit TestMemoryWindow(wxWindow* parent) : LuaMemoryWindow(parent, wxID_ANY, "Lua Memory") {}
  void SetLuaState(lua_State* state) override { calls.luaStates.push_back(state); }
};
class TestMallocWindow : public MallocLogWindow {
 public:
  explicit TestMallocWindow(wxWindow* parent) : MallocLogWindow(parent, wxID_ANY, "Malloc Log") {}
  void ClearLog() override { ++calls.clearLog; }
};

std::vector<std::string> revealed;
void RecordReveal(const char* path, bool) { revealed.emplace_back(path); }

class MenuTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    previousBell = qvhost::setBellHook(CountBell);
    bells = 0;
    calls = ToolCalls();
    revealed.clear();
    hook.Register();
  }

  void TearDown() override {
    hook.Unregister();
    MainWindowTest::TearDown();
    qvhost::setBellHook(previousBell);
    toolWindowMakers() = ToolWindowMakers();
    qvhost::settings::MallocPoolSize.Write(0);
  }

  MainFrame* OpenGame(const std::string& game) {
    Open(game);
    frame->revealInFileBrowser = RecordReveal;
    Frame();
    // The load's log line has come up as a message box by now.
    hook.captions.clear();
    hook.messages.clear();
    return frame;
  }

  void WithTestWindows() {
    toolWindowMakers().luaMemory = [](wxWindow* parent) -> LuaMemoryWindow* { return new TestMemoryWindow(parent); };
    toolWindowMakers().mallocLog = [](wxWindow* parent) -> MallocLogWindow* { return new TestMallocWindow(parent); };
  }

  wxMenuItem* Item(int id) { return frame->GetMenuBar()->FindItem(id); }

  // The states the toolkit shows before a menu opens.
  void Refresh() { frame->GetMenuBar()->UpdateMenus(); }

  bool Ticked(int id) {
    Refresh();
    return Item(id)->IsChecked();
  }
  bool Enabled(int id) {
    Refresh();
    return Item(id)->IsEnabled();
  }

  // Chooses an item as the toolkit does: a check item flips and the command
  // carries its new state.
  void Choose(int id) {
    Refresh();
    wxMenuItem* item = Item(id);
    ASSERT_NE(item, nullptr) << id;
    wxCommandEvent event(wxEVT_MENU, id);
    int state = 0;
    if (item->IsCheckable()) state = item->GetKind() == wxITEM_RADIO ? 1 : !item->IsChecked();
    event.SetInt(state);
    event.SetEventObject(item->GetMenu());
    frame->ProcessWindowEvent(event);
    for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
  }
  // A command no item carries.
  void Post(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(static_cast<wxFrame*>(frame));
    frame->ProcessWindowEvent(event);
  }

  // Lets the toolkit delete a closed main window.
  bool WindowClosed() {
    for (int i = 0; i < 10 && mainFrame != nullptr; ++i) wxTheApp->ProcessIdle();
    if (mainFrame == nullptr) frame = nullptr;
    return mainFrame == nullptr;
  }

  DialogAnswers hook;
  qvhost::BellHook previousBell = nullptr;
};

// One line per item: depth, label, help, kind, id.
std::string kindName(const wxMenuItem* item) {
  if (item->IsSubMenu()) return "submenu";
  switch (item->GetKind()) {
    case wxITEM_SEPARATOR: return "separator";
    case wxITEM_CHECK: return "check";
    case wxITEM_RADIO: return "radio";
    default: return "normal";
  }
}

void describe(const wxMenu* menu, const std::string& indent, std::vector<std::string>& lines, bool skipHistory) {
  for (const wxMenuItem* item : menu->GetMenuItems()) {
    std::ostringstream line;
    const int id = item->GetId();
    const bool history = id >= kCmdHistoryFirst && id <= kCmdHistoryLast;
    if (history && skipHistory) continue;
    if (item->IsSeparator()) {
      line << indent << "-";
    } else {
      line << indent << item->GetItemLabel().utf8_string() << " | " << item->GetHelp().utf8_string() << " | "
           << kindName(item) << " | " << (id < 0 ? std::string("any") : std::to_string(id));
    }
    lines.push_back(line.str());
    if (item->IsSubMenu()) describe(item->GetSubMenu(), indent + "  ", lines, skipHistory);
  }
}

std::vector<std::string> MenuTable(wxMenuBar* bar) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
    lines.push_back("[" + bar->GetMenuLabel(i).utf8_string() + "]");
    describe(bar->GetMenu(i), "  ", lines, true);
  }
  return lines;
}

// ---------------------------------------------------------------------------
// The menus as built.

TEST_F(MenuTest, TheMenuBarReadsBackAsTheCommandTable) {
  OpenGame(InputGame());
  // The toolkit gives its standard ids its own help text where the table
  // has none.
  const auto stock = [](int id) { return wxGetStockHelpString(id).utf8_string(); };
  const std::vector<std::string> want = {
      "[&File]",
      "  &Open...\tCtrl-O | Open Quorvane file | normal | 5000",
      "  Open Recent |  | submenu | 6001",
      "  -",
      "  Close &Window\tCtrl-w | " + stock(kCmdClose) + " | normal | 5001",
      "  -",
      "  Console |  | submenu | 6002",
      "    Find in Log...\tCtrl-F |  | normal | 6057",
      "    -",
      "    Clear Log\tCtrl-K |  | normal | 6056",
      "  -",
      "  &Reveal Data folder...\tCtrl-B | Show the Quorvane Data folder in the file browser | normal | 6038",
      "  -",
      "  Settings...\tCtrl-, |  | normal | 5022",
      "  -",
      "  &Quit | " + stock(kCmdQuit) + " | normal | 5006",
      "  About " + wxTheApp->GetAppDisplayName().utf8_string() + " | " + stock(kCmdAbout) + " | normal | 5014",
      "[&Controls]",
      "  Arrows &A S |  | check | 6014",
      "  Arrows &B A |  | check | 6015",
      "  &WASD , . |  | check | 6016",
      "  ,AOE S V (&Dvorak) |  | check | 6017",
      "  -",
      "  Controller Settings... |  | normal | 6018",
      "[&Quorvane]",
      "  &Pause\tSpace | Pause device | check | 6039",
      "  &Reset\tCtrl-R | Reset device | normal | 6043",
      "  Lock Screen\tCtrl-L | Lock device | check | 6044",
      "  -",
      "  Pause In &Background | Pause device when simulator window is inactive | check | 6040",
      "  Malloc Pool |  | submenu | any",
      "    &Disabled | Disable Memory Pool | radio | 6041",
      "    16 MB | Enable 16 MB Memory Pool | radio | 6042",
      "  -",
      "  Register Simulator... | Register Simulator | normal | 6045",
      "  Serial Number && Access Token... | Register or view device information | normal | 6046",
      "[&View]",
      "  Simulate Device &Appearance | Simulate Device Appearance | check | 6009",
      "  Rotate Screen &Right\tCtrl-Right | Rotate display clockwise by 90 degrees | normal | 6007",
      "  Rotate Screen &Left\tCtrl-Left | Rotate display counter-clockwise by 90 degrees | normal | 6008",
      "  Screen Zoo&m | Simulator screen size | submenu | any",
      "    Default Zoom\tCtrl-1 | Default display size | radio | 6003",
      "    Zoom &2x\tCtrl-2 | Double the display size | radio | 6004",
      "    Zoom &3x\tCtrl-3 | Triple the display size | radio | 6005",
      "  &Full Screen\tF11 | Fill the screen with the simulator | check | 6006",
      "  Enable Debug &Drawing | Enable Debug Drawing | check | 6010",
      "  Highlight Screen &Updates | Highlight Screen Updates | check | 6011",
      "  Show Sprite C&ollisions | Show Sprite Collisions | check | 6012",
      "  -",
      "  &Wrap Current Game | Show the wrapped image of the current game in the Launcher | normal | 6047",
      "  -",
      "  Show Accelerometer && Crank\tShift-Ctrl-C |  | check | 6013",
      "  Show &Console\tAlt-Y | Display Console Log | check | 6030",
      "  Show Lua &Memory\tAlt-M | Display Lua Memory | check | 6031",
      "  Show Malloc &Log\tAlt-L | Display Malloc Log | check | 6034",
      "  Show &Sampler\tAlt-S | Display Sampler | check | 6035",
      "  -",
      "  Show Meta&data | Display Game Metadata | normal | 6037",
      "[&Device]",
      "  &Use Device As Controller |  | check | 6028",
      "  &Control Device with Simulator |  | check | 6029",
      "  -",
      "  &Upload Game To Device\tCtrl-U |  | normal | 6020",
      "  Run &Game On Device... |  | normal | 6019",
      "  Get &Screenshot\tCtrl-Alt-G |  | normal | 6023",
      "  Send &Bitmap... | Display an image on the Device | normal | 6026",
      "  -",
      "  Boot to &Data Disk |  | normal | 6021",
      "  Boot to &Recovery Disk |  | normal | 6022",
      "  &Eject Quorvane Disk |  | normal | 6024",
      "  -",
      "  Show Device &Info\tAlt-D |  | check | 6025",
      "[&Help]",
      "  &Inside Quorvane\tShift-Ctrl-0 |  | normal | 6048",
      "  Inside &Quorvane with C\tShift-Ctrl-1 |  | normal | 6049",
      "  Quorvane Simulator &Help |  | normal | 5009",
      "  -",
      "  &Check for Updates... |  | normal | 6050",
      "  -",
      "  Join Quorvane Developer eList... |  | normal | 6051",
  };
  const std::vector<std::string> got = MenuTable(frame->GetMenuBar());
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i)
    EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < want.size() ? want[i] : "(none)") << "row " << i;
}

TEST_F(MenuTest, EveryAcceleratorParsesAndOnlyShowDeviceInfoMeetsAMnemonic) {
  OpenGame(InputGame());
  wxMenuBar* bar = frame->GetMenuBar();
  std::set<std::pair<int, int>> mnemonics;  // Alt + the titles' marked letters
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
    const wxString title = bar->GetMenuLabel(i);
    const int at = title.Find('&');
    ASSERT_NE(at, wxNOT_FOUND);
    mnemonics.insert({wxACCEL_ALT, int(wxToupper(title[at + 1]))});
  }
  std::map<std::pair<int, int>, std::string> seen;
  std::vector<std::string> clashes;
  std::function<void(wxMenu*)> walk = [&](wxMenu* menu) {
    for (wxMenuItem* item : menu->GetMenuItems()) {
      if (item->IsSubMenu()) walk(item->GetSubMenu());
      const wxString label = item->GetItemLabel();
      if (!label.Contains("\t")) continue;
      wxAcceleratorEntry entry;
      ASSERT_TRUE(entry.FromString(label)) << label;
      const std::pair<int, int> key{entry.GetFlags(), entry.GetKeyCode()};
      EXPECT_EQ(seen.count(key), 0u) << label << " and " << seen[key];
      seen[key] = label.utf8_string();
      if (mnemonics.count(key) != 0) clashes.push_back(wxMenuItem::GetLabelText(label).utf8_string());
    }
  };
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) walk(bar->GetMenu(i));
  EXPECT_EQ(clashes, std::vector<std::string>{"Show Device Info"});
}

TEST_F(MenuTest, ThePopUpIsThePlainDeviceMenuUnderTheSerialNumber) {
  OpenGame(InputGame());
  wxMenu* popup = frame->deviceOptionsMenu;
  ASSERT_NE(popup, nullptr);
  wxMenu* device = frame->GetMenuBar()->GetMenu(size_t(frame->GetMenuBar()->FindMenu("Device")));
  const wxMenuItemList& copies = popup->GetMenuItems();
  const wxMenuItemList& originals = device->GetMenuItems();
  ASSERT_EQ(copies.size(), originals.size() + 2);
  EXPECT_EQ(copies[0]->GetId(), kCmdDeviceSerialNumber);
  EXPECT_TRUE(copies[1]->IsSeparator());
  for (size_t i = 0; i < originals.size(); ++i) {
    const wxMenuItem* copy = copies[i + 2];
    const wxMenuItem* original = originals[i];
    SCOPED_TRACE(original->GetItemLabel().utf8_string());
    EXPECT_EQ(copy->GetId(), original->GetId());
    EXPECT_EQ(copy->GetKind(), original->GetKind());
    EXPECT_EQ(copy->GetHelp(), original->GetHelp());
    if (original->IsSeparator()) continue;
    EXPECT_EQ(copy->GetItemLabel(), wxMenuItem::GetLabelText(original->GetItemLabel()));
    EXPECT_FALSE(copy->GetItemLabel().Contains("&"));
    EXPECT_FALSE(copy->GetItemLabel().Contains("\t"));
  }
  // Without a device the first item names none, and it is never enabled.
  frame->UpdateDeviceOptionsMenu();
  popup->UpdateUI(frame->GetEventHandler());
  EXPECT_EQ(popup->GetLabel(kCmdDeviceSerialNumber), "Device Unavailable");
  EXPECT_FALSE(popup->IsEnabled(kCmdDeviceSerialNumber));
}

// ---------------------------------------------------------------------------
// Enabled and ticked states.

TEST_F(MenuTest, OpenRecentIsDisabledUntilAGameLoadsAndThenListsIt) {
  wxConfigBase::Get()->DeleteGroup("/RecentFiles");
  wxConfigBase::Get()->DeleteEntry(qvhost::settings::LastQVXDirectory.name);
  OpenGame("");  // the launcher, which the history leaves out
  EXPECT_FALSE(Enabled(kCmdOpenRecent));
  ASSERT_TRUE(frame->LoadQVX(wxFileName::DirName(wxString::FromUTF8(InputGame())), false));
  EXPECT_TRUE(Enabled(kCmdOpenRecent));
  wxMenu* recent = Item(kCmdOpenRecent)->GetSubMenu();
  ASSERT_EQ(recent->GetMenuItemCount(), 1u);
  EXPECT_EQ(recent->FindItemByPosition(0)->GetId(), kCmdHistoryFirst);
  EXPECT_TRUE(recent->FindItemByPosition(0)->GetItemLabel().Contains("Input.qvx"));
  // Choosing the entry loads that game again.
  ASSERT_TRUE(frame->LoadLauncher());
  Choose(kCmdHistoryFirst);
  EXPECT_EQ(qvhost::settings::LastQVXDirectory.Read(), wxString::FromUTF8(InputGame() + "/"));
}

TEST_F(MenuTest, ARecentGameThatIsGoneIsDroppedWithABox) {
  const fs::path copy = fs::path(DiskPath()) / "Games" / "Gone.qvx";
  fs::copy(InputGame(), copy, fs::copy_options::recursive);
  OpenGame(copy.string());
  fs::remove_all(copy);
  Choose(kCmdHistoryFirst);
  EXPECT_EQ(hook.captions, std::vector<std::string>{"The file no longer exists at this location."});
  for (size_t i = 0; i < frame->fileHistory.GetCount(); ++i)
    EXPECT_FALSE(frame->fileHistory.GetHistoryFile(i).Contains("Gone.qvx"));
}

// Each check item flips its state, shows it ticked and stores its setting.
TEST_F(MenuTest, CheckItemsFlipTheirStateShowItAndStoreIt) {
  OpenGame(InputGame());
  struct Case {
    int id;
    std::function<bool()> state;
    const qvhost::settings::BoolKey* setting;
  };
  const Case cases[] = {
      {kCmdSimulateDeviceAppearance, [] { return sim_getEmulateColors() != 0; },
       &qvhost::settings::SimulateDeviceAppearance},
      {kCmdEnableDebugOverlay, [] { return sim_getEnableDebugOverlay() != 0; }, &qvhost::settings::EnableDebugOverlay},
      {kCmdHighlightScreenUpdates, [] { return sim_getHighlightUpdates() != 0; },
       &qvhost::settings::HighlightScreenUpdates},
      {kCmdShowSpriteCollisions, [] { return sim_getShowCollisions() != 0; }, &qvhost::settings::ShowSpriteCollisions},
      {kCmdPauseInBackground, [this] { return frame->pauseInBackground; }, &qvhost::settings::PauseInBackground},
      {kCmdShowDeviceControls, [this] { return frame->directionalPanel->IsShown(); },
       &qvhost::settings::ShowDeviceControls},
      {kCmdShowConsole, [this] { return frame->consoleFrame->IsShown(); }, &qvhost::settings::ShowConsole},
      {kCmdPause, [] { return HasPause(kPauseUser) != 0; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    for (int round = 0; round < 2; ++round) {
      const bool before = c.state();
      ASSERT_EQ(Ticked(c.id), before);
      Choose(c.id);
      EXPECT_EQ(c.state(), !before);
      EXPECT_EQ(Ticked(c.id), !before);
      if (c.setting != nullptr) {
        EXPECT_EQ(c.setting->Read(), !before);
      }
    }
  }
  EXPECT_EQ(frame->GetTitle(), "Quorvane Simulator");
}

TEST_F(MenuTest, KeyLayoutsAndZoomTickTheChosenItemOnly) {
  OpenGame(InputGame());
  const int layouts[] = {kCmdArrowsAS, kCmdArrowsBA, kCmdWASD, kCmdDvorak};
  for (int chosen = 3; chosen >= 0; --chosen) {
    Choose(layouts[chosen]);
    EXPECT_EQ(frame->keyLayout, chosen);
    EXPECT_EQ(qvhost::settings::KeyLayout(), chosen);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Ticked(layouts[i]), i == chosen) << chosen << " " << i;
  }
  const int zooms[] = {kCmdZoom1, kCmdZoom2, kCmdZoom3};
  for (int chosen : {2, 0, 1}) {
    Choose(zooms[chosen]);
    EXPECT_EQ(frame->zoom, chosen + 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ticked(zooms[i]), i == chosen);
  }
  Choose(kCmdZoom1);
}

// The runtime's pool size picks the ticked item; only the exact size of the
// 16 MB pool ticks it. (A GTK radio group always shows one item ticked: at
// another size the first stays as the toolkit left it.)
TEST_F(MenuTest, ThePoolItemsFollowTheRuntimesExactPoolSize) {
  struct Case {
    long pool;
    bool disabledTicked, sixteenTicked;
  };
  for (const Case& c : {Case{0, true, false}, Case{16645684, false, true}, Case{16777216, true, false}}) {
    SCOPED_TRACE(c.pool);
    qvhost::settings::MallocPoolSize.Write(c.pool);
    OpenGame(InputGame());
    ASSERT_EQ(memoryPoolSize(), c.pool);
    EXPECT_EQ(Ticked(kCmdMallocPool16MB), c.sixteenTicked);
    EXPECT_EQ(Ticked(kCmdMallocPoolDisabled), c.disabledTicked);
    CloseWindow();
  }
}

// ---------------------------------------------------------------------------
// Developer commands answered through boxes.

TEST_F(MenuTest, ChoosingAnotherPoolAsksToQuitAndOnlyQuitStoresIt) {
  OpenGame(InputGame());
  hook.answer = [](wxDialog*) { return wxID_CANCEL; };
  Choose(kCmdMallocPool16MB);
  EXPECT_EQ(hook.captions, std::vector<std::string>{"Restart Required"});
  EXPECT_EQ(hook.messages, std::vector<std::string>{"A restart is required to change memory allocation logging.\n\n"
                                                    "The change takes effect when the simulator starts again. Would "
                                                    "you like to quit now?"});
  EXPECT_EQ(qvhost::settings::MallocPoolSize.Read(), 0);
  EXPECT_FALSE(WindowClosed());

  // The pool in force asks nothing.
  hook.captions.clear();
  Choose(kCmdMallocPoolDisabled);
  EXPECT_TRUE(hook.captions.empty());

  hook.answer = [](wxDialog*) { return wxID_OK; };
  Choose(kCmdMallocPool16MB);
  EXPECT_EQ(qvhost::settings::MallocPoolSize.Read(), 16645684);
  EXPECT_TRUE(WindowClosed()) << "the user starts the simulator again";
}

TEST_F(MenuTest, LockRingsWithoutAGameOrWhilePausedAndClosesTheSystemMenuFirst) {
  OpenGame(InputGame());
  Choose(kCmdPause);
  Choose(kCmdLock);
  EXPECT_EQ(bells.load(), 1) << "paused";
  EXPECT_FALSE(qv_isLocked());
  Choose(kCmdPause);

  frame->gameRunning = false;
  Choose(kCmdLock);
  EXPECT_EQ(bells.load(), 2) << "no game";
  frame->gameRunning = true;

  // The system menu opens with the Menu key.
  Key(frame, WXK_ESCAPE, true);
  Key(frame, WXK_ESCAPE, false);
  for (int i = 0; i < 5 && !qv_menuIsRunning(); ++i) Frame();
  ASSERT_TRUE(qv_menuIsRunning());
  Choose(kCmdLock);
  EXPECT_FALSE(qv_menuIsRunning());
  EXPECT_TRUE(qv_isLocked());
  EXPECT_TRUE(Ticked(kCmdLock));
  Choose(kCmdLock);
  EXPECT_FALSE(qv_isLocked());
  EXPECT_EQ(bells.load(), 2);
}

TEST_F(MenuTest, RevealShowsTheDataFolderOrTheDiskWhenItIsMissing) {
  OpenGame(InputGame());
  const std::string data = QuorvaneConfig::Get().GetDataPath().utf8_string();
  const std::string disk = wxFileName::DirName(QuorvaneConfig::Get().GetVirtualDiskPath()).GetFullPath().utf8_string();
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  const std::string own = wxStandardPaths::Get().GetUserLocalDataDir().utf8_string();
  fs::remove_all(own);

  Choose(kCmdRevealDataFolder);
  frame->heldModifiers = [] { return int(wxMOD_SHIFT); };
  Choose(kCmdRevealDataFolder);  // the simulator's own folder is not there yet
  fs::create_directories(own);
  Choose(kCmdRevealDataFolder);
  frame->heldModifiers = [] { return 0; };
  fs::rename(data, data + ".away");
  Choose(kCmdRevealDataFolder);
  fs::rename(data + ".away", data);

  EXPECT_EQ(revealed, (std::vector<std::string>{data + "/", disk, own + "/", disk}));
  EXPECT_EQ(bells.load(), 0);
}

TEST_F(MenuTest, WrapWithoutALauncherGameIsDisabledAndRings) {
  OpenGame(InputGame());
  EXPECT_FALSE(Enabled(kCmdWrapCurrentGame));
  Choose(kCmdWrapCurrentGame);
  EXPECT_EQ(bells.load(), 1);
}

TEST_F(MenuTest, WrapActsOnTheLaunchersGameOnceAndThenIsDisabled) {
  wxConfigBase::Get()->DeleteEntry(qvhost::settings::LastQVXDirectory.name);
  OpenGame("");  // the launcher, with the disk's games listed
  for (int i = 0; i < 50 && tx_system_getCurrentLauncherGame() == nullptr; ++i) Frame();
  const QVGameInfo* game = tx_system_getCurrentLauncherGame();
  ASSERT_NE(game, nullptr);
  ASSERT_NE(game->installedState, 2);
  EXPECT_TRUE(Enabled(kCmdWrapCurrentGame));
  Choose(kCmdWrapCurrentGame);
  EXPECT_EQ(game->installedState, 2);
  EXPECT_FALSE(Enabled(kCmdWrapCurrentGame)) << "wrapped already";
  Choose(kCmdWrapCurrentGame);  // the runtime answers 0: no bell
  EXPECT_EQ(bells.load(), 0);
}

TEST_F(MenuTest, DeviceCommandsWithoutADeviceRingTheBell) {
  OpenGame(InputGame());
  for (int id : std::initializer_list<int>{kCmdDeviceUploadGame, kCmdDeviceRun, kCmdDeviceSendBitmap, kCmdDeviceDataDisk,
                 kCmdDeviceRecoveryDisk, kCmdDeviceScreenshot}) {
    SCOPED_TRACE(id);
    bells = 0;
    Post(id);
    EXPECT_EQ(bells.load(), 1);
  }
  // Without a device connection the device items are disabled; the update
  // check offers itself.
  for (int id : std::initializer_list<int>{kCmdDeviceUploadGame, kCmdDeviceRun, kCmdDeviceScreenshot, kCmdDeviceSendBitmap, kCmdDeviceDataDisk,
                 kCmdDeviceRecoveryDisk, kCmdDeviceEjectDisk, kCmdDeviceInfo})
    EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_TRUE(Enabled(kCmdCheckForUpdates));
  EXPECT_EQ(Item(kCmdCheckForUpdates)->GetItemLabel(), "&Check for Updates...");
}

// ---------------------------------------------------------------------------
// Tool windows.

TEST_F(MenuTest, TheConsolesCloseBoxHidesItUnticksItAndStoresIt) {
  OpenGame(InputGame());
  Choose(kCmdShowConsole);
  ASSERT_TRUE(frame->consoleFrame->IsShown());
  EXPECT_TRUE(Enabled(kCmdConsoleClear));
  EXPECT_TRUE(qvhost::settings::ShowConsole.Read());
  frame->consoleFrame->Close();  // as the title bar's close box asks
  EXPECT_NE(frame->consoleFrame, nullptr);
  EXPECT_FALSE(frame->consoleFrame->IsShown());
  EXPECT_FALSE(Ticked(kCmdShowConsole));
  EXPECT_FALSE(Enabled(kCmdConsoleFind));
  EXPECT_FALSE(qvhost::settings::ShowConsole.Read());
}

TEST_F(MenuTest, TheLuaMemoryWindowPausesTheGameAndResumingClosesIt) {
  WithTestWindows();
  OpenGame(InputGame());
  ASSERT_NE(frame->memoryFrame, nullptr);
  EXPECT_FALSE(frame->memoryFrame->IsShown());
  Choose(kCmdShowLuaMemory);
  EXPECT_TRUE(frame->memoryFrame->IsShown());
  EXPECT_TRUE(HasPause(kPauseUser));
  EXPECT_EQ(frame->GetTitle(), "Quorvane Simulator (Paused)");
  EXPECT_TRUE(Ticked(kCmdShowLuaMemory));
  EXPECT_TRUE(frame->memoryButton->_state);
  Post(kCmdLuaMemoryRefresh);
  ASSERT_EQ(calls.luaStates.size(), 2u);
  EXPECT_EQ(calls.luaStates[0], L);
  EXPECT_NE(calls.luaStates[0], nullptr);
  EXPECT_EQ(calls.luaStates[1], L);

  Choose(kCmdPause);  // resume
  EXPECT_FALSE(HasPause(kPauseUser));
  EXPECT_FALSE(frame->memoryFrame->IsShown());
  EXPECT_EQ(calls.luaStates.back(), nullptr) << "the state is dropped";
  EXPECT_FALSE(Ticked(kCmdShowLuaMemory));

  // Its close box and its own close command only hide it.
  for (int how = 0; how < 2; ++how) {
    Choose(kCmdShowLuaMemory);
    ASSERT_TRUE(frame->memoryFrame->IsShown());
    if (how == 0)
      frame->memoryFrame->Close();
    else
      Post(kCmdLuaMemoryClose);
    EXPECT_FALSE(frame->memoryFrame->IsShown());
    ASSERT_NE(frame->memoryFrame, nullptr);
  }
}

TEST_F(MenuTest, TheSamplerHidesAndStopsSampling) {
  OpenGame(InputGame());
  ASSERT_NE(frame->samplerFrame, nullptr);
  Choose(kCmdShowSampler);
  EXPECT_TRUE(frame->samplerFrame->IsShown());
  EXPECT_TRUE(Ticked(kCmdShowSampler));
  EXPECT_TRUE(frame->samplerButton->_state);
  ASSERT_TRUE(frame->samplerFrame->StartSampling());
  frame->samplerFrame->Close();
  EXPECT_FALSE(frame->samplerFrame->IsShown());
  EXPECT_FALSE(frame->samplerFrame->sampleButton->GetValue()) << "closing stopped the sampling";
  EXPECT_FALSE(Ticked(kCmdShowSampler));
  Click(frame->samplerButton);
  EXPECT_TRUE(frame->samplerFrame->IsShown());
  ASSERT_TRUE(frame->samplerFrame->StartSampling());
  Post(kCmdSamplerClose);
  EXPECT_FALSE(frame->samplerFrame->IsShown());
  EXPECT_FALSE(frame->samplerFrame->sampleButton->GetValue());
}

TEST_F(MenuTest, TheMallocLogIsMadeWhenOpenedAndDestroyedWhenClosed) {
  WithTestWindows();
  qvhost::settings::MallocPoolSize.Write(16645684);
  OpenGame(InputGame());
  EXPECT_EQ(frame->mallocFrame, nullptr);
  Choose(kCmdShowMallocLog);
  ASSERT_NE(frame->mallocFrame, nullptr);
  EXPECT_TRUE(Ticked(kCmdShowMallocLog));
  // A new game clears its log.
  frame->LoadQVX(wxFileName::DirName(wxString::FromUTF8(InputGame())), false);
  EXPECT_GE(calls.clearLog, 1);
  Choose(kCmdShowMallocLog);
  EXPECT_EQ(frame->mallocFrame, nullptr);
  EXPECT_FALSE(Ticked(kCmdShowMallocLog));
}

TEST_F(MenuTest, WithoutAPoolTheMallocLogAsksToQuitFirst) {
  WithTestWindows();
  OpenGame(InputGame());
  hook.answer = [](wxDialog* dialog) {
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    EXPECT_NE(box, nullptr);
    if (box != nullptr) {
      EXPECT_EQ(box->GetOKLabel(), "Quit");
    }
    return wxID_CANCEL;
  };
  Choose(kCmdShowMallocLog);
  EXPECT_EQ(hook.captions, std::vector<std::string>{"Malloc Pool Disabled"});
  EXPECT_EQ(frame->mallocFrame, nullptr);
  EXPECT_EQ(qvhost::settings::MallocPoolSize.Read(), 0);
  hook.answer = [](wxDialog*) { return wxID_OK; };
  Choose(kCmdShowMallocLog);
  EXPECT_EQ(qvhost::settings::MallocPoolSize.Read(), 16645684);
  EXPECT_TRUE(WindowClosed());
}

TEST_F(MenuTest, ACGamesMemoryButtonAsksForThePoolWithQuit) {
  const fs::path bundle = fs::path(DiskPath()) / "Games" / "CGame.qvx";
  fs::create_directories(bundle);
  std::ofstream(bundle / "qvxinfo") << "name=C\nbundleID=com.quorvane.simulator.test.c\n";
  fs::copy_file(QV_TEST_C_GAME_LIBRARY, bundle / "qvex.so", fs::copy_options::overwrite_existing);
  WithTestWindows();
  OpenGame(bundle.string());
  ASSERT_TRUE(frame->gameRunning);
  ASSERT_EQ(gameHasLua, 0);
  hook.answer = [](wxDialog*) { return wxID_CANCEL; };
  wxCommandEvent click(wxEVT_BUTTON);
  frame->memoryButton->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(hook.captions, std::vector<std::string>{"Malloc Pool Disabled"});
  EXPECT_FALSE(frame->memoryFrame->IsShown()) << "no Lua memory window for a C game";
  CloseWindow();
  fs::remove_all(bundle);
}

// ---------------------------------------------------------------------------
// View commands, read back from the screen box.

TEST_F(MenuTest, ZoomAndRotationReachTheScreenBox) {
  OpenGame(InputGame());
  sim_setEnableDebugOverlay(0);
  DrawPattern();
  Frame();
  const wxImage upright = Screenshot(frame);

  Choose(kCmdZoom2);
  for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
  EXPECT_EQ(frame->lcdBox->_imageWindow->GetClientSize(), wxSize(800, 480));
  EXPECT_EQ(qvhost::settings::Zoom(), 2);
  Choose(kCmdZoom1);
  for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
  EXPECT_EQ(frame->lcdBox->_imageWindow->GetClientSize(), wxSize(400, 240));

  Choose(kCmdRotateRight);
  DrawPattern();
  Frame();
  for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
  const wxImage turned = Screenshot(frame);
  ASSERT_EQ(turned.GetSize(), wxSize(240, 400));
  const wxImage want = upright.Rotate90(true);
  EXPECT_EQ(memcmp(turned.GetData(), want.GetData(), size_t(240) * 400 * 3), 0) << "a quarter turn clockwise";
  Choose(kCmdRotateLeft);
  DrawPattern();
  Frame();
  for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
  const wxImage back = Screenshot(frame);
  ASSERT_EQ(back.GetSize(), upright.GetSize());
  EXPECT_EQ(memcmp(back.GetData(), upright.GetData(), size_t(400) * 240 * 3), 0);
  EXPECT_EQ(sim_getRotation(), 0);
  sim_setEnableDebugOverlay(1);
}

TEST_F(MenuTest, F11GoesFullScreenHidingTheSidePanelAndTicksItsCommand) {
  OpenGame(InputGame());
  const auto ticked = [this] {
    wxUpdateUIEvent update(kCmdFullScreen);
    update.SetEventObject(static_cast<wxFrame*>(frame));
    frame->ProcessWindowEvent(update);
    return update.GetSetChecked() && update.GetChecked();
  };
  EXPECT_FALSE(ticked());
  Key(frame, WXK_F11, true);  // the View menu's key
  Key(frame, WXK_F11, false);
  Settle();
  EXPECT_TRUE(frame->IsFullScreen());
  EXPECT_TRUE(ticked());
  EXPECT_FALSE(frame->controlButtonsPanel->IsShown());
  EXPECT_FALSE(frame->directionalPanel->IsShown());
  Post(kCmdFullScreen);
  Settle();
  EXPECT_FALSE(frame->IsFullScreen());
  EXPECT_FALSE(ticked());
  EXPECT_TRUE(frame->controlButtonsPanel->IsShown());
}

// An overlay's blend moves every colour by a step; what the game drew in the
// frame is tinted well beyond that.
TEST_F(MenuTest, HighlightedUpdatesTintWhatWasDrawn) {
  OpenGame(InputGame());
  sim_setEnableDebugOverlay(0);
  LCD_clear(LCD_currentFrameBuffer(), kColorWhite);
  // The game draws one square in each frame.
  ASSERT_EQ(Eval("(function() quorvane.update = function() quorvane.graphics.fillRect(50, 100, 10, 10) end "
                 "return 1 end)()"),
            "1");
  Frame();
  const wxImage plain = Screenshot(frame);
  Choose(kCmdHighlightScreenUpdates);
  ASSERT_TRUE(sim_getHighlightUpdates());
  Frame();
  const wxImage lit = Screenshot(frame);
  const auto moved = [&](int x, int y) {
    return std::max({std::abs(plain.GetRed(x, y) - lit.GetRed(x, y)), std::abs(plain.GetGreen(x, y) - lit.GetGreen(x, y)),
                     std::abs(plain.GetBlue(x, y) - lit.GetBlue(x, y))});
  };
  EXPECT_GT(moved(55, 105), 8) << "the drawn square is tinted";
  EXPECT_LE(moved(300, 105), 1) << "what was not drawn is not";
  EXPECT_LE(moved(300, 20), 1);
  Choose(kCmdHighlightScreenUpdates);
  EXPECT_FALSE(sim_getHighlightUpdates());
  sim_setEnableDebugOverlay(1);
}

// ---------------------------------------------------------------------------
// The metadata dialog.

struct ShownRow {
  std::string label, value;
  bool multiLine, editable;
};

TEST_F(MenuTest, MetadataShowsTheTenFieldsReadOnlyInOrder) {
  const fs::path bundle = fs::path(testSDKRoot()) / "Meta.qvx";
  fs::create_directories(bundle);
  std::string description;
  for (int i = 0; i < 40; ++i) description += "A long line of the description, number " + std::to_string(i) + ". ";
  std::ofstream(bundle / "qvxinfo") << "name=Meta \xC3\xA9t\xE9\n"  // one bad byte
                                    << "author=Someone\nbundleID=com.quorvane.meta\nversion=1.2\n"
                                    << "description=" << description << "\n"
                                    << "contentWarning=Loud\nimagePath=images/launch\nlaunchSoundPath=sounds/go\n";
  OpenGame(InputGame());
  qvhost::settings::LastQVXDirectory.Write(wxString::FromUTF8(bundle.string() + "/"));

  std::vector<ShownRow> rows;
  int descriptionHeight = 0;
  bool okIsDefault = false, pausedWhileShown = false;
  hook.answer = [&](wxDialog* dialog) -> int {
    auto* metadata = dynamic_cast<MetadataDlg*>(dialog);
    EXPECT_NE(metadata, nullptr);
    if (metadata == nullptr) return wxID_NONE;
    pausedWhileShown = HasPause(kPauseModal) != 0;
    auto* ok = dynamic_cast<wxButton*>(metadata->GetDefaultItem());
    okIsDefault = ok != nullptr && ok->GetId() == wxID_OK && ok->GetLabel() == "&OK";
    // The rows in the order the grid lays them out.
    wxWindowList children = metadata->GetChildren();
    std::string label;
    for (wxWindow* child : children) {
      if (auto* text = dynamic_cast<wxStaticText*>(child)) label = text->GetLabel().utf8_string();
      if (auto* field = dynamic_cast<wxTextCtrl*>(child))
        rows.push_back({label, field->GetValue().utf8_string(), field->IsMultiLine(), field->IsEditable()});
    }
    descriptionHeight = metadata->descriptionField->GetSize().y;
    return 1;
  };
  Choose(kCmdShowMetadata);
  EXPECT_TRUE(pausedWhileShown);
  EXPECT_FALSE(HasPause(kPauseModal));
  EXPECT_TRUE(okIsDefault);
  const std::vector<std::tuple<std::string, std::string, bool>> want = {
      {"Title:", "Meta \xC3\xA9t\xEF\xBF\xBD", false},
      {"Author(s):", "Someone", false},
      {"Bundle Identifier:", "com.quorvane.meta", false},
      {"Version:", "1.2", false},
      {"Build Number:", "", false},
      {"Description:", description, true},
      {"Content Warning:", "Loud", true},
      {"Content Warning 2:", "", true},
      {"Launch Images Path:", "images/launch", false},
      {"Launch Sound Path:", "sounds/go", false},
  };
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].label, std::get<0>(want[i]));
    EXPECT_EQ(rows[i].value, std::get<1>(want[i]));
    EXPECT_EQ(rows[i].multiLine, std::get<2>(want[i]));
    EXPECT_FALSE(rows[i].editable);
  }
  EXPECT_LT(descriptionHeight, 100) << "the long description scrolls inside its field";
  fs::remove_all(bundle);
}

TEST_F(MenuTest, AFolderWithoutMetadataShowsEmptyFields) {
  OpenGame(InputGame());
  qvhost::settings::LastQVXDirectory.Write(wxString::FromUTF8(testSDKRoot() + "/nowhere.qvx/"));
  bool allEmpty = false;
  hook.answer = [&](wxDialog* dialog) -> int {
    auto* metadata = dynamic_cast<MetadataDlg*>(dialog);
    if (metadata == nullptr) return wxID_NONE;
    allEmpty = metadata->titleField->IsEmpty() && metadata->buildNumberField->IsEmpty() &&
               metadata->descriptionField->IsEmpty();
    return 1;
  };
  Choose(kCmdShowMetadata);
  EXPECT_TRUE(allEmpty);
}

}  // namespace
