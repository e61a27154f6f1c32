// A game controller drives the device in the main window: a virtual pad
// through SDL and the real controller manager, whose poll the window's
// construction starts; its buttons press the device's, pause and dock.
#include "../toolkit/gamepad_fixture.h"
#include "mainwindow_fixture.h"

namespace {

using namespace gamepadtest;

class ControllerWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
    wxConfigBase::Get()->Write("/ControllerID", long(kProduct2));
    wxConfigBase::Get()->Write("/ControllerVendor", long(kVendor));
    wxConfigBase::Get()->DeleteEntry("/config[4913:28674]");
  }
  void TearDown() override {
    pad.reset();
    YieldUntil([] { return QWX::GamePadControlManager::sharedInstance()->_gamePads.empty(); });
    MainWindowTest::TearDown();
    wxConfigBase::Get()->DeleteEntry("/ControllerID");
    wxConfigBase::Get()->DeleteEntry("/ControllerVendor");
    wxConfigBase::Get()->DeleteEntry("/config[4913:28674]");
  }

  // The window's own poll, run by the toolkit's timer, takes the pad in.
  void PlugAndWait() {
    pad = std::make_unique<VirtualPad>(kVendor, kProduct2, kFullButtons, kAllAxes);
    ASSERT_TRUE(YieldUntil([] { return QWX::GamePadControlManager::sharedInstance()->_currentController != nullptr; }));
  }

  // A press or release, once the window's own poll has seen it: the
  // manager's timer polls while no frame comes.
  void Button(SDL_GameControllerButton b, bool down) {
    pad->Button(b, down);
    auto* manager = QWX::GamePadControlManager::sharedInstance();
    const unsigned long before = manager->_polls;
    ASSERT_TRUE(YieldUntil([&] { return manager->_polls > before; })) << "no poll ran";
    wxTheApp->ProcessPendingEvents();
  }

  std::unique_ptr<VirtualPad> pad;
};

TEST_F(ControllerWindowTest, ThePadsButtonPressesAInTheGame) {
  Open(InputGame());
  Frame();
  ASSERT_NO_FATAL_FAILURE(PlugAndWait());
  // The default preset of a pad of three or more buttons: SDL's B is A.
  Button(SDL_CONTROLLER_BUTTON_B, true);
  Frame();
  Button(SDL_CONTROLLER_BUTTON_B, false);
  Frame();
  EXPECT_EQ(Eval("rec.a"), "1");
  EXPECT_EQ(Eval("rec.aUp"), "1");
  Button(SDL_CONTROLLER_BUTTON_A, true);  // and SDL's A is B
  Frame();
  EXPECT_EQ(Eval("rec.b"), "1");
  Button(SDL_CONTROLLER_BUTTON_A, false);
}

TEST_F(ControllerWindowTest, MappedButtonsTogglePauseAndTheDock) {
  // X pauses, Y docks the crank.
  wxConfigBase::Get()->Write("/config[4913:28674]", "root{buttons{:2,8:3,18}}");
  Open(InputGame());
  Frame();
  ASSERT_NO_FATAL_FAILURE(PlugAndWait());
  Button(SDL_CONTROLLER_BUTTON_X, true);
  EXPECT_TRUE(HasPause(kPauseUser));
  EXPECT_EQ(frame->GetTitle(), "Quorvane Simulator (Paused)");
  Button(SDL_CONTROLLER_BUTTON_X, false);
  EXPECT_TRUE(HasPause(kPauseUser)) << "a release does nothing";
  Button(SDL_CONTROLLER_BUTTON_X, true);
  Button(SDL_CONTROLLER_BUTTON_X, false);
  EXPECT_FALSE(IsPaused());

  frame->SimulatorCrankAction(90);
  sim_setCrankDocked(0);
  frame->UpdateButtonStates(0);
  Button(SDL_CONTROLLER_BUTTON_Y, true);
  Button(SDL_CONTROLLER_BUTTON_Y, false);
  EXPECT_EQ(sim_isCrankDocked(), 1);
  EXPECT_EQ(frame->crankControl->_angle, 0.0);
  frame->UpdateButtonStates(0);
  EXPECT_TRUE(frame->crankDockedCheckBox->GetValue());
  Button(SDL_CONTROLLER_BUTTON_Y, true);
  Button(SDL_CONTROLLER_BUTTON_Y, false);
  EXPECT_EQ(sim_isCrankDocked(), 0);
}

// Closing the window hands the pad nothing any more: the poll stops.
TEST_F(ControllerWindowTest, TheWindowIsTheHandlerUntilItCloses) {
  Open(InputGame());
  auto* manager = QWX::GamePadControlManager::sharedInstance();
  EXPECT_EQ(manager->_handler, frame);
  EXPECT_TRUE(manager->_pollTimer.IsRunning());
  CloseWindow();
  EXPECT_EQ(manager->_handler, nullptr);
  EXPECT_FALSE(manager->_pollTimer.IsRunning());
}

}  // namespace
