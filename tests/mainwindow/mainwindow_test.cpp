// The main window on the real runtime: it opens on a game, shows the
// runtime's screen at each zoom, hands keys and the wheel to the game,
// pauses, falls back to the launcher and shuts down in order.
#include <fstream>

#include "mainwindow_fixture.h"

#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/stattext.h>

#include "DeviceButton.h"
#include "DeviceColors.h"
#include "SamplerFrame.h"
#include "TXWxAdditions.h"

#include "system/quorvane.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "lua/framewatch.h"

namespace {


TEST_F(MainWindowTest, OpensOnTheCommandLineGame) {
  Open(InputGame());
  ASSERT_EQ(mainFrame, frame);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_TRUE(frame->gameRunning);
  EXPECT_EQ(frame->GetTitle(), "Quorvane Simulator");
  EXPECT_NE(frame->renderThread.load(), nullptr);
  EXPECT_EQ(qvhost::settings::LastQVXDirectory.Read(), wxString::FromUTF8(InputGame() + "/"));
  EXPECT_TRUE(recordedDialogs().empty());
  Frame();  // the main chunk
  Frame();
  Frame();
  EXPECT_EQ(Eval("rec.frames"), "2");
}

TEST_F(MainWindowTest, ThePacerDrivesFrames) {
  Open(InputGame());
  frame->Bind(qvEVT_RENDER_FRAME, static_cast<void (MainFrame::*)(wxThreadEvent&)>(&MainFrame::RenderFrame), frame);
  Frame();
  for (int i = 0; i < 400 && Eval("rec.frames") < std::string("3"); ++i) {
    wxMilliSleep(5);
    wxTheApp->Yield(true);
  }
  EXPECT_GE(std::stoi(Eval("rec.frames")), 3);
}

TEST_F(MainWindowTest, ScreenBoxShowsTheRuntimeFrameBufferAtEachZoom) {
  Open(InputGame());
  sim_setEnableDebugOverlay(0);  // an overlay's blend shifts the colours a step
  Frame();
  DrawPattern();
  Frame();
  const wxColour white = frame->theme.displayWhite, black = frame->theme.displayBlack;
  for (int zoom : {1, 2, 3}) {
    SCOPED_TRACE(zoom);
    frame->SetZoom(zoom);
    for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
    ASSERT_EQ(frame->lcdBox->_imageWindow->GetClientSize(), wxSize(400 * zoom, 240 * zoom));
    EXPECT_GE(frame->GetClientSize().x, 400 * zoom) << "the window fits its screen";
    const wxImage shot = Screenshot(frame);
    int wrong = 0;
    for (int y = 0; y < shot.GetHeight() && wrong < 5; ++y)
      for (int x = 0; x < shot.GetWidth() && wrong < 5; ++x) {
        const wxColour& want = Pattern(x / zoom, y / zoom) ? white : black;
        if (shot.GetRed(x, y) != want.Red() || shot.GetGreen(x, y) != want.Green() ||
            shot.GetBlue(x, y) != want.Blue()) {
          ADD_FAILURE() << "pixel " << x << "," << y;
          ++wrong;
        }
      }
  }
  sim_setEnableDebugOverlay(1);
}

// An unchanged frame is not shown again, but what else the picture depends
// on (the overlay's step, the display colours) still reaches the screen box.
TEST_F(MainWindowTest, AnUnchangedFrameKeepsItsPictureUntilItsLookChanges) {
  Open(InputGame());
  sim_setEnableDebugOverlay(0);
  DrawPattern();
  Frame();
  const wxImage plain = Screenshot(frame);
  const auto redAt = [](const wxImage& shot) { return int(shot.GetRed(0, 0)); };  // Pattern(0, 0) is white
  ASSERT_EQ(redAt(plain), frame->theme.displayWhite.Red());

  DrawPattern();
  Frame();
  EXPECT_EQ(memcmp(Screenshot(frame).GetData(), plain.GetData(), size_t(plain.GetWidth()) * plain.GetHeight() * 3), 0);

  // The empty overlay's blend takes a step off each colour.
  sim_setEnableDebugOverlay(1);
  DrawPattern();
  Frame();
  EXPECT_EQ(redAt(Screenshot(frame)), frame->theme.displayWhite.Red() * 255 / 256);

  // New display colours repaint the same frame.
  sim_setEnableDebugOverlay(0);
  const bool emulated = sim_getEmulateColors() != 0;
  sim_setEmulateColors(emulated ? 0 : 1);
  frame->UpdateDeviceColor();
  DrawPattern();
  Frame();
  EXPECT_EQ(redAt(Screenshot(frame)), frame->theme.displayWhite.Red());
  EXPECT_NE(frame->theme.displayWhite, wxColour(plain.GetRed(0, 0), plain.GetGreen(0, 0), plain.GetBlue(0, 0)));
  sim_setEmulateColors(emulated ? 1 : 0);
  frame->UpdateDeviceColor();
  sim_setEnableDebugOverlay(1);
}

TEST_F(MainWindowTest, KeysReachTheGameThroughTheLayout) {
  Open(InputGame());
  Frame();
  Key(frame, 'S', true);  // layout 0: S is A
  Frame();
  Key(frame, 'S', false);
  Key(frame, 'A', true);  // and A is B
  Key(frame, 'A', false);
  Key(frame, WXK_UP, true);
  Key(frame, WXK_UP, false);
  Key(frame, 'Q', true);  // not a button: a key press of "q"
  Key(frame, 'Q', false);
  Frame();
  Frame();
  EXPECT_EQ(Eval("rec.a"), "1");
  EXPECT_EQ(Eval("rec.aUp"), "1");
  EXPECT_EQ(Eval("rec.b"), "1");
  EXPECT_EQ(Eval("rec.up"), "1");
  EXPECT_EQ(Eval("rec.keys"), "q");
}

// A key pressed through the X server with modifiers held around it.
void ChordKey(int code, int modifiers) {
  KeyEventCounter counter;
  wxUIActionSimulator keyboard;
  keyboard.Char(code, modifiers);
  for (int i = 0; i < 500 && counter.seen < 2; ++i) {
    wxTheApp->Yield(true);
    if (counter.seen < 2) wxMilliSleep(1);
  }
  for (int i = 0; i < 10; ++i) wxTheApp->Yield(true);
}

// A menu item's shortcut is the menu's, even where the key alone is a game
// key: Ctrl+Right and Ctrl+Left turn the screen, Alt+S shows the sampler
// and Space pauses; the game sees none of those keys.
TEST_F(MainWindowTest, MenuShortcutsGoToTheMenuBeforeTheGame) {
  Open(InputGame());
  Frame();
  ChordKey(WXK_RIGHT, wxMOD_CONTROL);
  EXPECT_EQ(sim_getRotation(), 1) << "Ctrl+Right turned the screen";
  ChordKey(WXK_LEFT, wxMOD_CONTROL);
  EXPECT_EQ(sim_getRotation(), 0) << "Ctrl+Left turned it back";
  ChordKey('S', wxMOD_ALT);
  for (int i = 0; i < 50 && (frame->samplerFrame == nullptr || !frame->samplerFrame->IsShown()); ++i) Settle();
  ASSERT_NE(frame->samplerFrame, nullptr) << "Alt+S opened the sampler";
  EXPECT_TRUE(frame->samplerFrame->IsShown());
  frame->samplerFrame->Close();
  ActivateWindow(frame);
  Frame();
  EXPECT_EQ(Eval("rec.a"), "0") << "S with Alt is no A press";
  EXPECT_FALSE(HasPause(kPauseUser));
  ChordKey(WXK_SPACE, 0);
  EXPECT_TRUE(HasPause(kPauseUser)) << "Space paused";
  ChordKey(WXK_SPACE, 0);
  EXPECT_FALSE(HasPause(kPauseUser)) << "and resumed";
  Frame();
  EXPECT_EQ(Eval("rec.keys"), "") << "the game saw no key";
}

// A click on the Docked box or a label leaves the keys with the game; the
// crank angle's text keeps them while the user types there, until a click
// elsewhere in the window.
TEST_F(MainWindowTest, ClicksOnTheSidePanelLeaveTheKeysWithTheGame) {
  Open(InputGame());
  frame->ToggleDeviceControls(true);
  Settle();
  Frame();
  int presses = 0;
  auto pressA = [&] {
    Key(frame, 'S', true);
    Key(frame, 'S', false);
    Frame();
  };
  auto waitForGameFocus = [&] {
    for (int i = 0; i < 200 && wxWindow::FindFocus() != frame->skinPanel; ++i) Settle();
  };

  const bool docked = frame->crankDockedCheckBox->GetValue();
  Click(frame->crankDockedCheckBox);
  waitForGameFocus();
  EXPECT_NE(frame->crankDockedCheckBox->GetValue(), docked) << "the click still flips the box";
  pressA();
  EXPECT_EQ(Eval("rec.a"), std::to_string(++presses)) << "after a click on Docked";
  Click(frame->crankDockedCheckBox);
  waitForGameFocus();

  // The user in the angle's text (a click there focuses it on a desktop).
  frame->crankSpin->SetFocus();
  Settle();
  ASSERT_NE(wxWindow::FindFocus(), frame->skinPanel) << "the angle's text holds the keys";
  pressA();
  EXPECT_EQ(Eval("rec.a"), std::to_string(presses)) << "a key typed into the angle is not a button";

  wxWindow* label = wxWindow::FindWindowByLabel("Crank:", frame);
  ASSERT_NE(label, nullptr);
  Click(label);
  waitForGameFocus();
  pressA();
  EXPECT_EQ(Eval("rec.a"), std::to_string(++presses)) << "after a click on a label";
}

// The screen box takes the keyboard focus back from a side-panel control
// when it is clicked, after a zoom and after a rotation.
TEST_F(MainWindowTest, TheScreenTakesTheFocusBackForTheKeys) {
  Open(InputGame());
  Frame();
  EXPECT_EQ(wxWindow::FindFocus(), frame->skinPanel) << "the drawn device holds the focus at start";
  int presses = 0;
  auto pressA = [&] {
    Key(frame, 'S', true);
    Key(frame, 'S', false);
    Frame();
  };
  auto away = [&] {
    frame->crankSpin->SetFocus();
    for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
    ASSERT_NE(wxWindow::FindFocus(), frame->skinPanel);
  };

  ASSERT_NO_FATAL_FAILURE(away());
  pressA();
  EXPECT_EQ(Eval("rec.a"), "0") << "a key typed into the spin control is not a button";

  wxUIActionSimulator mouse;
  QWX::QVImageWindow* view = frame->lcdBox->_imageWindow;
  mouse.MouseMove(view->ClientToScreen(wxPoint(view->GetClientSize().x / 2, view->GetClientSize().y / 2)));
  mouse.MouseClick();
  for (int i = 0; i < 100 && wxWindow::FindFocus() != frame->skinPanel; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(2);
  }
  pressA();
  EXPECT_EQ(Eval("rec.a"), std::to_string(++presses)) << "after a click on the screen";

  ASSERT_NO_FATAL_FAILURE(away());
  frame->SetZoom(2);
  pressA();
  EXPECT_EQ(Eval("rec.a"), std::to_string(++presses)) << "after a zoom";
  frame->SetZoom(1);

  ASSERT_NO_FATAL_FAILURE(away());
  frame->Rotate(true);
  pressA();
  EXPECT_EQ(Eval("rec.a"), std::to_string(++presses)) << "after a rotation";
  frame->Rotate(false);
}

TEST_F(MainWindowTest, KeysWhilePausedDoNotReachTheGame) {
  Open(InputGame());
  Frame();
  frame->SetPaused(true, kPauseUser);
  EXPECT_EQ(frame->GetTitle(), "Quorvane Simulator (Paused)");
  Key(frame, 'S', true);
  Key(frame, 'S', false);
  Frame();  // paused: advances nothing
  frame->SetPaused(false, kPauseUser);
  EXPECT_EQ(frame->GetTitle(), "Quorvane Simulator");
  Frame();
  EXPECT_EQ(Eval("rec.a"), "0");
  EXPECT_EQ(Eval("rec.frames"), "1");
}

TEST_F(MainWindowTest, WheelTurnsTheCrank) {
  Open(InputGame());
  Frame();
  Wheel(frame, 120);
  Wheel(frame, 120);
  Frame();
  EXPECT_DOUBLE_EQ(frame->crankControl->_angle, 8.0);
  EXPECT_EQ(frame->crankSpin->GetValue(), 8);
  EXPECT_FALSE(frame->crankDockedCheckBox->GetValue()) << "a turned crank is undocked";
  EXPECT_EQ(Eval("rec.crank"), "8.0");
  EXPECT_EQ(Eval("rec.docked"), "false");
  Wheel(frame, -120);
  Frame();
  EXPECT_EQ(Eval("rec.crank"), "4.0");
  EXPECT_EQ(Eval("rec.cranked"), "4.0");
}

TEST_F(MainWindowTest, MissingCommandLineGameFallsBackToTheLauncher) {
  // No last game to fall back on first, and an empty recent list.
  wxConfigBase::Get()->DeleteEntry(qvhost::settings::LastQVXDirectory.name);
  wxConfigBase::Get()->DeleteGroup("/RecentFiles");
  Open("/nonexistent/Missing.qvx");
  EXPECT_TRUE(frame->gameRunning);
  EXPECT_EQ(qvhost::settings::LastQVXDirectory.Read(),
            wxString::FromUTF8(DiskPath() + "/System/Launcher.qvx/"));
  EXPECT_STREQ(getLoadname(), "/System/Launcher.qvx/");
  // The window says which path it could not find.
  ASSERT_EQ(recordedDialogs().size(), 1u);
  EXPECT_EQ(recordedDialogs()[0].message, "The game could not be found.");
  EXPECT_EQ(recordedDialogs()[0].extended, "There is no game folder at \"/nonexistent/Missing.qvx\".");
  EXPECT_EQ(frame->fileHistory.GetCount(), 0u) << "system games stay out of the recent list";
}

TEST_F(MainWindowTest, MissingCommandLineGameIsShownBeforeTheLastGameLoads) {
  Open(InputGame());
  CloseWindow();
  recordedDialogs().clear();
  Open("/nonexistent/Gone.qvx");
  ASSERT_EQ(recordedDialogs().size(), 1u);
  EXPECT_NE(recordedDialogs()[0].extended.find("/nonexistent/Gone.qvx"), std::string::npos);
  EXPECT_EQ(qvhost::settings::LastQVXDirectory.Read(), wxString::FromUTF8(InputGame() + "/"));
}

TEST_F(MainWindowTest, NotAGameBundleIsRefusedWithItsPath) {
  Open(InputGame());
  recordedDialogs().clear();
  EXPECT_FALSE(frame->LoadQVX(wxFileName::DirName("/tmp/NotAGame"), false));
  ASSERT_EQ(recordedDialogs().size(), 1u);
  EXPECT_EQ(recordedDialogs()[0].caption, "The selected item is not a valid qvx file.");
  // The caption is the headline inside the box too, where GTK cannot cut it.
  EXPECT_EQ(recordedDialogs()[0].message, "The selected item is not a valid qvx file.");
  EXPECT_EQ(recordedDialogs()[0].extended, "/tmp/NotAGame/\n\nPlease select a valid file and try again.");
}

// Bundles made here: a game's source folder (main.lua, no main.qvz) and the
// input game with a format version the runtime refuses.
TEST_F(MainWindowTest, LoadErrorsExplainThemselves) {
  namespace fs = std::filesystem;
  const fs::path games = fs::path(DiskPath()) / "Games";
  fs::create_directories(games / "Source.qvx");
  std::ofstream(games / "Source.qvx" / "main.lua") << "print('hello')\n";
  std::ofstream(games / "Source.qvx" / "qvxinfo") << "name=Source\n";
  fs::copy(games / "Input.qvx", games / "Old.qvx", fs::copy_options::recursive);
  std::ofstream(games / "Old.qvx" / "qvxinfo") << "name=Old\nqvxversion=9999\n";
  fs::copy(games / "Input.qvx", games / "New.qvx", fs::copy_options::recursive);
  std::ofstream(games / "New.qvx" / "qvxinfo") << "name=New\nqvxversion=30200\n";

  struct Case {
    const char* bundle;
    const char* shown;
  } cases[] = {
      {"Source.qvx", "Error: This game is not compiled: the bundle holds main.lua but no main.qvz."},
      {"Old.qvx", "Error: This game was built with an old version of the SDK."},
      {"New.qvx", "Error: The Quorvane OS is too old to run this game."},
  };
  Open(InputGame());
  for (const Case& c : cases) {
    recordedDialogs().clear();
    // The box is answered with OK: the last game comes back.
    frame->LoadQVX(wxFileName::DirName((games / c.bundle).string()), false);
    ASSERT_FALSE(recordedDialogs().empty()) << c.bundle;
    const RecordedDialog& box = recordedDialogs()[0];
    EXPECT_EQ(box.caption, "An error occurred while loading.");
    EXPECT_EQ(box.message.rfind(c.shown, 0), 0u) << box.message;
    EXPECT_EQ(box.message.find('<'), std::string::npos) << "no bare marker: " << box.message;
    if (c.bundle == std::string("Source.qvx")) {
      EXPECT_NE(box.message.find("qvxbuild"), std::string::npos);
    }
  }
  fs::remove_all(games / "Source.qvx");
  fs::remove_all(games / "Old.qvx");
  fs::remove_all(games / "New.qvx");
}

// Ctrl+O opens the folder chooser for a game's folder and loads the chosen
// one.
TEST_F(MainWindowTest, OpenChoosesAGameFolder) {
  Open(InputGame());
  recordedDialogs().clear();
  nextFileDialog().path = DemoGame();
  ChordKey('O', wxMOD_CONTROL);
  for (int i = 0; i < 200 && recordedDialogs().empty(); ++i) Settle();
  ASSERT_EQ(recordedDialogs().size(), 1u);
  EXPECT_EQ(recordedDialogs()[0].caption, "Open QVX");
  EXPECT_EQ(qvhost::settings::LastQVXDirectory.Read(), wxString::FromUTF8(DemoGame() + "/"));
}

// A game of the user's that fails offers the launcher ("Home"), which the
// answer opens; one of the disk's System folder offers "Quit".
TEST_F(MainWindowTest, AFailedLoadOffersHomeForAUsersGameAndQuitForASystemGame) {
  namespace fs = std::filesystem;
  const fs::path games = fs::path(DiskPath()) / "Games";
  const fs::path system = fs::path(DiskPath()) / "System";
  for (const fs::path& bundle : {games / "Broken.qvx", system / "Broken.qvx"}) {
    fs::create_directories(bundle);
    std::ofstream(bundle / "main.lua") << "print('hello')\n";
  }
  Open(InputGame());
  recordedDialogs().clear();
  messageBoxAnswer() = wxID_NO;
  frame->LoadQVX(wxFileName::DirName((games / "Broken.qvx").string()), false);
  ASSERT_FALSE(recordedDialogs().empty());
  EXPECT_EQ(recordedDialogs()[0].noLabel, "Home");
  ASSERT_NE(qv_getCurrentGame(), nullptr);
  EXPECT_EQ(std::string(qv_getCurrentGame()).rfind("/System/Launcher.qvx", 0), 0u) << qv_getCurrentGame();
  EXPECT_TRUE(frame->gameRunning) << "the launcher runs";

  recordedDialogs().clear();
  messageBoxAnswer() = wxID_CANCEL;  // back to the launcher
  frame->LoadQVX(wxFileName::DirName((system / "Broken.qvx").string()), false);
  ASSERT_FALSE(recordedDialogs().empty());
  EXPECT_EQ(recordedDialogs()[0].noLabel, "Quit");
  fs::remove_all(games / "Broken.qvx");
  fs::remove_all(system / "Broken.qvx");
}

TEST_F(MainWindowTest, CloseRunsTheOrderedShutdown) {
  Open(InputGame());
  Frame();
  ASSERT_NE(frame->renderThread.load(), nullptr);
  frame->Close(true);
  EXPECT_EQ(frame->renderThread.load(), nullptr) << "the pacer ended before the runtime went";
  EXPECT_EQ(qvhost::simAudioOutputOpen(), 0) << "the sim_ layer shut down";
  EXPECT_EQ(L, nullptr) << "and the game ended with it";
  QVPauseSimulator(1);  // the runtime's hooks no longer reach the window
  QVDisplayScreen(0);
  EXPECT_FALSE(HasPause(kPauseUser));
  EXPECT_EQ(qvhost::settings::LastQVXDirectory.Read(), wxString::FromUTF8(InputGame() + "/"))
      << "a running game is kept for the next start";
  wxTheApp->ProcessIdle();
  EXPECT_EQ(mainFrame, nullptr);
  frame = nullptr;
}

TEST_F(MainWindowTest, QuittingWithNoGameRunningForgetsTheLastGame) {
  Open(InputGame());
  frame->gameRunning = false;  // as after an update failure
  CloseWindow();
  EXPECT_EQ(qvhost::settings::LastQVXDirectory.Read(), "");
}

TEST_F(MainWindowTest, UpdateFailurePausesAndStopsTheGame) {
  Open(InputGame());
  Frame();
  ASSERT_EQ(Eval("(function() quorvane.update = function() error('boom') end return 1 end)()"), "1");
  Frame();
  EXPECT_FALSE(frame->gameRunning);
  EXPECT_TRUE(HasPause(kPauseUser));
  EXPECT_EQ(frame->GetTitle(), "Quorvane Simulator (Paused)");
  frame->SetPaused(false, kPauseUser);
}

// A game's error is not a failed start: the next window (a test's, or a
// restart) loads its game and runs it.
TEST_F(MainWindowTest, AGameErrorDoesNotStopTheNextStart) {
  Open(InputGame());
  Frame();
  ASSERT_EQ(Eval("(function() quorvane.update = function() error('boom') end return 1 end)()"), "1");
  Frame();
  ASSERT_FALSE(frame->gameRunning);
  CloseWindow();

  Open(InputGame());
  EXPECT_TRUE(frame->gameRunning);
  EXPECT_FALSE(IsPaused());
  Frame();
  Frame();
  EXPECT_EQ(Eval("rec.frames"), "1");
}

// An error logged while the runtime and the window start is shown, and the
// window stays paused with no game.
TEST_F(MainWindowTest, AStartUpErrorPausesWithNoGame) {
  SetupSimulator();
  logErrorToConsole("broken %s", "start");
  frame = new MainFrame("Quorvane Simulator", wxString::FromUTF8(InputGame()), "");
  frame->heldModifiers = [] { return 0; };
  EXPECT_FALSE(frame->gameRunning);
  EXPECT_TRUE(HasPause(kPauseUser));
  EXPECT_EQ(frame->GetTitle(), "Quorvane Simulator (Paused)");
  EXPECT_TRUE(qvhost::setupErrors().empty()) << "taken once";
  frame->SetPaused(false, kPauseUser);
}

TEST_F(MainWindowTest, ZoomAlreadyInUseChangesNothing) {
  Open(InputGame());
  frame->SetZoom(2);
  for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
  const wxSize before = frame->GetSize();
  frame->SetZoom(2);
  EXPECT_EQ(frame->GetSize(), before);
  frame->SetZoom(1);
}

// Run in its own process with QUORVANE_SDK_PATH naming a missing folder.
TEST(NoSDK, ShowsNotFoundAndCloses) {
  recordedDialogs().clear();
  SetupSimulator();
  new MainFrame("Quorvane Simulator", "", "");
  ASSERT_FALSE(recordedDialogs().empty());
  EXPECT_EQ(recordedDialogs()[0].caption, "Quorvane SDK Not Found.");
  EXPECT_NE(recordedDialogs()[0].message.find("The Quorvane SDK was not found at:\n\""), std::string::npos)
      << recordedDialogs()[0].message;
  wxTheApp->ProcessIdle();
  EXPECT_EQ(mainFrame, nullptr) << "the window closed itself";
}

}  // namespace

namespace {

// The side panel's labels and dials against the background they are drawn
// on. Run under the default (light) theme and, as its own test run, under a
// dark one (QV_EXPECT_DARK_THEME=1).
TEST_F(MainWindowTest, SidePanelIsReadableOnTheThemeBackground) {
  Open(InputGame());
  const wxColour behind = frame->GetBackgroundColour();
  const bool expectDark = std::getenv("QV_EXPECT_DARK_THEME") != nullptr;
  ASSERT_EQ(QWX::TXIsDarkColor(behind), expectDark) << behind.GetAsString().utf8_string();
  std::vector<wxColour> inks;
  for (wxWindow* child : frame->directionalPanel->GetChildren())
    if (dynamic_cast<wxStaticText*>(child) != nullptr) inks.push_back(child->GetForegroundColour());
  ASSERT_EQ(inks.size(), 2u) << "the accelerometer and crank labels";
  inks.push_back(frame->accelerometerControl->GetForegroundColour());
  inks.push_back(frame->crankControl->GetForegroundColour());
  if (expectDark) {
    // The light text and faint rings of the dark panel, as designed.
    for (const wxColour& ink : inks) EXPECT_EQ(ink, QWX::Color_LightText);
    EXPECT_EQ(frame->crankControl->_ringColor, wxColour(255, 255, 255, 30));
  } else {
    inks.push_back(frame->accelerometerControl->_ringColor);
    inks.push_back(frame->crankControl->_ringColor);
    for (const wxColour& ink : inks) {
      EXPECT_EQ(ink.Alpha(), 255);
      EXPECT_GE(QWX::TXContrastRatio(ink, behind), 4.5)
          << ink.GetAsString().utf8_string() << " on " << behind.GetAsString().utf8_string();
    }
  }
}

// Each icon of the strip, read back from the screen, stands out from the
// background it is drawn on, and that background is the window's own (no
// opaque square behind the icon), in the light theme and the dark one.
TEST_F(MainWindowTest, StripIconsStandOutFromTheirBackground) {
  Open(InputGame());
  frame->SetSize(frame->GetSize());  // as shown, with the strip laid out
  Settle();
  const wxColour behind = frame->GetBackgroundColour();
  QWX::DeviceButton* buttons[] = {frame->pauseButton,        frame->restartButton, frame->consoleButton,
                                  frame->samplerButton,      frame->memoryButton,  frame->screenshotButton,
                                  frame->recordButton,       frame->deviceButton,  frame->deviceControlsButton};
  for (QWX::DeviceButton* button : buttons) {
    ASSERT_NE(button, nullptr);
    button->Refresh();
    button->Update();
    Settle();
    const wxRect area = button->GetScreenRect();
    wxBitmap shot(area.width, area.height, 24);
    {
      wxMemoryDC into(shot);
      wxScreenDC screen;
      into.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
    }
    const wxImage image = shot.ConvertToImage();
    const wxColour corner(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0));
    EXPECT_LT(std::abs(int(corner.GetLuminance() * 255) - int(behind.GetLuminance() * 255)), 16)
        << button->GetLabel() << ": background " << corner.GetAsString().utf8_string() << " on "
        << behind.GetAsString().utf8_string();
    double best = 1.0;
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x)
        best = std::max(best, QWX::TXContrastRatio(wxColour(image.GetRed(x, y), image.GetGreen(x, y),
                                                            image.GetBlue(x, y)),
                                                   corner));
    EXPECT_GE(best, 3.0) << button->GetLabel() << ": the icon is lost in its background";
  }
}

}  // namespace

// A game whose update never ends is stopped by the frame limit with its
// message, as after any update error; the window then answers a key and
// closes as ever.
TEST_F(MainWindowTest, ARunawayUpdateIsStoppedAndTheWindowAnswersAgain) {
  Open(InputGame());
  lua_setFrameLimit(300);
  Frame();
  ASSERT_EQ(Eval("(function() quorvane.update = function() while true do end end return 1 end)()"), "1");
  testing::internal::CaptureStdout();
  Frame();
  const std::string logged = testing::internal::GetCapturedStdout();
  lua_setFrameLimit(10000);
  const char* error = qv_getError();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("the frame ran longer than 0.3 s"), std::string::npos) << error;
  EXPECT_NE(logged.find("Update error: "), std::string::npos) << logged;
  EXPECT_NE(logged.find("the frame ran longer than 0.3 s"), std::string::npos) << logged;
  EXPECT_FALSE(frame->gameRunning);
  EXPECT_TRUE(HasPause(kPauseUser));

  // The window answers: the volume key works, frames come back at once. The
  // error raised the console; the user comes back to the main window.
  ActivateWindow(frame);
  sim_setVolume(100);
  Key(frame, '=', true);
  Key(frame, '=', false);
  EXPECT_GT(sim_getVolume(), 100);
  Frame();

  frame->Close(true);
  wxTheApp->ProcessIdle();
  EXPECT_EQ(mainFrame, nullptr) << "the window closed";
  EXPECT_EQ(L, nullptr) << "and the game ended with it";
  frame = nullptr;
}
