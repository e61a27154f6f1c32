// The SDK's own games in the window: the demo plays (it draws its screen and
// answers the d-pad, A and the crank) and the launcher says that no game is
// loaded, each checked on what the screen box shows.
#include "mainwindow_fixture.h"

#include <wx/image.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screens/menuscreen.h"
#include "system/quorvane.h"

namespace {

// The screen box's picture read back in device pixels, whatever the zoom.
class Screen {
 public:
  explicit Screen(MainFrame* frame) : shot_(Screenshot(frame)), black_(frame->theme.displayBlack) {
    zoom_ = shot_.GetWidth() / 400;
  }

  bool Dark(int x, int y) const {
    const int sx = x * zoom_, sy = y * zoom_;
    return shot_.GetRed(sx, sy) == black_.Red() && shot_.GetGreen(sx, sy) == black_.Green() &&
           shot_.GetBlue(sx, sy) == black_.Blue();
  }

  // Dark pixels in the device rectangle [x0, x1) x [y0, y1).
  int DarkIn(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Dark(x, y) ? 1 : 0;
    return n;
  }

  bool SameAs(const Screen& other) const {
    return shot_.GetSize() == other.shot_.GetSize() &&
           memcmp(shot_.GetData(), other.shot_.GetData(), size_t(shot_.GetWidth()) * shot_.GetHeight() * 3) == 0;
  }

  const wxImage& image() const { return shot_; }

 private:
  wxImage shot_;
  wxColour black_;
  int zoom_ = 1;
};

class SDKGamesTest : public MainWindowTest {
 protected:
  // Opens the window on a game and shows the screen's own colours (an
  // overlay's blend shifts them a step).
  void OpenGame(const std::string& path) {
    Open(path);
    sim_setEnableDebugOverlay(0);
  }

  // The crank outlives the window, as on the device: the tests after these
  // find it as it was.
  void SetUp() override {
    MainWindowTest::SetUp();
    crankAngle = sim_crankPosition();
    crankDocked = sim_isCrankDocked();
  }

  void TearDown() override {
    sim_setEnableDebugOverlay(1);
    MainWindowTest::TearDown();
    sim_setCrankPosition(crankAngle);
    sim_setCrankDocked(crankDocked);
  }

  float crankAngle = 0;
  int crankDocked = 1;

  // Frames with the error text checked after each; an error line of the
  // runtime (a null argument, say) pauses the window, so that counts too.
  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      Frame();
      ASSERT_EQ(qv_getError(), nullptr) << qv_getError() << " at frame " << i;
      ASSERT_TRUE(frame->gameRunning) << "at frame " << i;
      ASSERT_FALSE(HasPause(kPauseUser)) << "at frame " << i;
    }
  }
};

TEST_F(SDKGamesTest, DemoRunsFramesAndDrawsItsScreen) {
  OpenGame(DemoGame());
  ASSERT_TRUE(recordedDialogs().empty());
  ASSERT_NO_FATAL_FAILURE(Frames(60));
  const Screen screen(frame);
  EXPECT_GT(screen.DarkIn(8, 6, 200, 20), 100) << "the title";
  EXPECT_GT(screen.DarkIn(8, 22, 392, 36), 200) << "the help line";
  EXPECT_EQ(screen.DarkIn(0, 38, 400, 39), 400) << "the rule under the text";
  EXPECT_TRUE(screen.Dark(200, 120)) << "the filled ball in the middle";
  EXPECT_FALSE(screen.Dark(200, 90));
  EXPECT_TRUE(screen.Dark(8, 200) && screen.Dark(24, 216)) << "the badge image: frame and diamond";
  EXPECT_FALSE(screen.Dark(10, 202)) << "the badge's white corner";
  EXPECT_TRUE(screen.Dark(360, 180)) << "the crank pointer, straight up";
  EXPECT_GT(screen.DarkIn(300, 48, 392, 60), 800) << "the rounded bar";
  EXPECT_GT(screen.DarkIn(48, 206, 300, 220), 50) << "the crank line";
}

TEST_F(SDKGamesTest, DemoAnswersTheDPad) {
  OpenGame(DemoGame());
  ASSERT_NO_FATAL_FAILURE(Frames(3));
  const Screen before(frame);
  Key(frame, WXK_RIGHT, true);
  ASSERT_NO_FATAL_FAILURE(Frames(10));  // four pixels a frame
  Key(frame, WXK_RIGHT, false);
  ASSERT_NO_FATAL_FAILURE(Frames(2));
  const Screen after(frame);
  EXPECT_FALSE(after.SameAs(before));
  EXPECT_FALSE(after.Dark(200, 120)) << "the ball left the middle";
  EXPECT_TRUE(after.Dark(240, 120)) << "and sits forty pixels to the right";
  ASSERT_NO_FATAL_FAILURE(Frames(5));
  EXPECT_TRUE(Screen(frame).SameAs(after)) << "a released key moves nothing";
}

TEST_F(SDKGamesTest, DemoAnswersTheAButton) {
  OpenGame(DemoGame());
  ASSERT_NO_FATAL_FAILURE(Frames(3));
  Key(frame, 'S', true);  // A in the default layout
  ASSERT_NO_FATAL_FAILURE(Frames(1));
  Key(frame, 'S', false);
  ASSERT_NO_FATAL_FAILURE(Frames(1));
  const Screen screen(frame);
  EXPECT_FALSE(screen.Dark(200, 120)) << "the ball is hollow now";
  EXPECT_TRUE(screen.Dark(200, 104)) << "its outline stays";
}

// Keys typed on the keyboard reach the game through the window's keyboard
// focus: the arrows move the ball, S (A) empties and fills it, Escape (Menu)
// opens the pause menu and the arrows move its selection.
TEST_F(SDKGamesTest, KeyboardPlaysTheDemoAndOpensThePauseMenu) {
  OpenGame(DemoGame());
  ASSERT_NO_FATAL_FAILURE(Frames(3));
  auto hold = [&](int code, int frames) {
    Key(frame, code, true);
    ASSERT_NO_FATAL_FAILURE(Frames(frames));
    Key(frame, code, false);
    ASSERT_NO_FATAL_FAILURE(Frames(2));
  };
  ASSERT_NO_FATAL_FAILURE(hold(WXK_RIGHT, 10));
  Screen screen(frame);
  EXPECT_FALSE(screen.Dark(200, 120)) << "the ball left the middle";
  EXPECT_TRUE(screen.Dark(240, 120)) << "and moved right";
  ASSERT_NO_FATAL_FAILURE(hold(WXK_DOWN, 5));
  EXPECT_TRUE(Screen(frame).Dark(240, 140)) << "then down";

  ASSERT_NO_FATAL_FAILURE(hold('S', 1));
  screen = Screen(frame);
  EXPECT_FALSE(screen.Dark(240, 140)) << "S empties the ball";
  EXPECT_TRUE(screen.Dark(240, 124)) << "its outline stays";
  ASSERT_NO_FATAL_FAILURE(hold('S', 1));
  EXPECT_TRUE(Screen(frame).Dark(240, 140)) << "and fills it again";

  ASSERT_FALSE(qv_menuIsRunning());
  const Screen game(frame);
  // The menu slides in and out in real time.
  auto settle = [&] {
    for (int i = 0; i < 400 && qv_menuIsAnimating(); ++i) {
      ASSERT_NO_FATAL_FAILURE(Frames(1));
      wxMilliSleep(5);
    }
    ASSERT_FALSE(qv_menuIsAnimating());
    ASSERT_NO_FATAL_FAILURE(Frames(2));
  };
  ASSERT_NO_FATAL_FAILURE(hold(WXK_ESCAPE, 1));
  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_TRUE(qv_menuIsRunning()) << "Escape opened the pause menu";
  const Screen menu(frame);
  EXPECT_FALSE(menu.SameAs(game));
  const int selected = qv_menuSelectionIndex();
  ASSERT_NO_FATAL_FAILURE(hold(WXK_DOWN, 10));
  EXPECT_NE(qv_menuSelectionIndex(), selected) << "Down moved the selection";
  EXPECT_FALSE(Screen(frame).SameAs(menu)) << "and the menu shows it";
  ASSERT_NO_FATAL_FAILURE(hold(WXK_UP, 10));
  EXPECT_EQ(qv_menuSelectionIndex(), selected) << "Up moved it back";

  ASSERT_NO_FATAL_FAILURE(hold(WXK_ESCAPE, 1));
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_FALSE(qv_menuIsRunning()) << "Escape closed it again";
}

TEST_F(SDKGamesTest, DemoTurnsItsPointerWithTheWheel) {
  OpenGame(DemoGame());
  ASSERT_NO_FATAL_FAILURE(Frames(3));
  const Screen before(frame);
  for (int i = 0; i < 23; ++i) Wheel(frame, 120);  // four degrees a notch
  ASSERT_NO_FATAL_FAILURE(Frames(2));
  const Screen after(frame);
  EXPECT_FALSE(after.SameAs(before));
  EXPECT_FALSE(after.Dark(360, 180)) << "the pointer no longer points up";
  EXPECT_TRUE(after.Dark(380, 200)) << "it points right (92 degrees)";
  EXPECT_FALSE(after.image().GetSubImage(wxRect(48, 206, 200, 14)).IsSameAs(
      before.image().GetSubImage(wxRect(48, 206, 200, 14))))
      << "the crank angle's text changed";
}

// The window's ordered shutdown ends the game and lets go of the memory it
// lived in; a second start (its heap reset) and load find nothing stale,
// neither the Lua state nor the system sounds the load frees again.
TEST_F(SDKGamesTest, DemoPlaysAgainAfterTheWindowClosedAndReopened) {
  OpenGame(DemoGame());
  ASSERT_NO_FATAL_FAILURE(Frames(5));
  frame->Close(true);  // no game ended by hand first
  wxTheApp->ProcessIdle();
  frame = nullptr;
  EXPECT_EQ(L, nullptr) << "the shutdown forgot the game's Lua state";
  OpenGame(DemoGame());
  ASSERT_NO_FATAL_FAILURE(Frames(5));
  EXPECT_TRUE(Screen(frame).Dark(200, 120));
}

// The disk's games folder holds only the given bundles (copies of the input
// game under those names) while it lives; the library's own files go too,
// so the launcher's list comes from the scan alone.
class GamesOnDisk {
 public:
  explicit GamesOnDisk(const std::vector<std::string>& names) {
    namespace fs = std::filesystem;
    fs::rename(games_, away_);
    fs::create_directories(games_);
    fs::remove_all(DiskPath() + "/System/Data");
    for (const std::string& name : names) {
      const fs::path bundle = games_ / (name + ".qvx");
      fs::copy(away_ / "Input.qvx", bundle, fs::copy_options::recursive);
      std::ofstream(bundle / "qvxinfo", std::ios::trunc)
          << "name=" << name << "\nbundleID=com.quorvane.simulator.test." << name << "\n";
    }
  }
  ~GamesOnDisk() {
    namespace fs = std::filesystem;
    fs::remove_all(games_);
    fs::rename(away_, games_);
    fs::remove_all(DiskPath() + "/System/Data");
  }

 private:
  std::filesystem::path games_ = DiskPath() + "/Games";
  std::filesystem::path away_ = DiskPath() + "/Games.away";
};

TEST_F(SDKGamesTest, LauncherSaysNoGameIsLoaded) {
  const GamesOnDisk none({});
  wxConfigBase::Get()->DeleteEntry(qvhost::settings::LastQVXDirectory.name);
  wxConfigBase::Get()->DeleteGroup("/RecentFiles");
  OpenGame("/nonexistent/Missing.qvx");
  ASSERT_STREQ(getLoadname(), "/System/Launcher.qvx/");
  ASSERT_NO_FATAL_FAILURE(Frames(5));
  const Screen screen(frame);
  // The frame round the text.
  EXPECT_TRUE(screen.Dark(12, 120) && screen.Dark(387, 120) && screen.Dark(200, 12) && screen.Dark(200, 227));
  EXPECT_EQ(screen.DarkIn(22, 14, 378, 38), 0) << "nothing above the first line";
  // Text on lines one, three, four and five; the second is empty.
  for (int line : {0, 2, 3, 4}) {
    SCOPED_TRACE(line);
    EXPECT_GT(screen.DarkIn(28, 40 + line * 22, 386, 56 + line * 22), 150);
  }
  EXPECT_EQ(screen.DarkIn(14, 64, 386, 82), 0) << "the empty line";
  EXPECT_EQ(screen.DarkIn(22, 150, 378, 226), 0) << "nothing below the text";
}

// The launcher lists the installed games alphabetically with the first
// selected; Down selects the second and A starts it.
TEST_F(SDKGamesTest, LauncherStartsTheGameSelectedWithTheDPad) {
  const GamesOnDisk three({"Charlie", "Alpha", "Bravo"});
  wxConfigBase::Get()->DeleteEntry(qvhost::settings::LastQVXDirectory.name);
  wxConfigBase::Get()->DeleteGroup("/RecentFiles");
  OpenGame("/nonexistent/Missing.qvx");
  ASSERT_STREQ(getLoadname(), "/System/Launcher.qvx/");
  for (int i = 0; i < 60 && Eval("quorvane.getCurrentGame() ~= nil") != "true"; ++i)
    ASSERT_NO_FATAL_FAILURE(Frames(1));
  ASSERT_EQ(Eval("quorvane.getCurrentGame():getTitle()"), "Alpha");
  ASSERT_NO_FATAL_FAILURE(Frames(1));
  const Screen listed(frame);
  EXPECT_GT(listed.DarkIn(20, 45, 380, 67), 5000) << "the first row is highlighted";
  EXPECT_LT(listed.DarkIn(20, 67, 380, 89), 1000) << "the second is not";
  Key(frame, WXK_DOWN, true);
  ASSERT_NO_FATAL_FAILURE(Frames(1));
  Key(frame, WXK_DOWN, false);
  ASSERT_NO_FATAL_FAILURE(Frames(1));
  const Screen moved(frame);
  EXPECT_GT(moved.DarkIn(20, 67, 380, 89), 5000) << "Down highlighted the second row";
  EXPECT_EQ(Eval("quorvane.getCurrentGame():getTitle()"), "Bravo");
  Key(frame, 'S', true);  // A in the default layout
  for (int i = 0; i < 10 && std::string(getLoadname()) == "/System/Launcher.qvx/"; ++i) Frame();
  Key(frame, 'S', false);
  EXPECT_STREQ(getLoadname(), "/Games/Bravo.qvx");
}

}  // namespace
