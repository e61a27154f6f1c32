// The main window with a real device on the serial link (the fake device):
// in device-as-controller mode the device's buttons play the demo; in
// control-device mode the window's input goes to the device as lines.
#include <wx/spinctrl.h>

#include <clocale>

#include "../support/fake_device.h"
#include "QuorvaneSerial.h"
#include "SerialReadThread.h"
#include "mainwindow_fixture.h"

namespace {

// Runs the main window against a fake serial device and checks both directions of the link. The
// device is installed before a test opens the window, because the start-up poll is what finds it.
// Tests then act through menu commands, input events or lines sent by the device, and pump the
// event loop until the effect shows. Results are read from the lines the device received, the
// window's state and one screen pixel.
class DeviceLinkTest : public MainWindowTest {
 protected:
  void SetUp() override
  {
    MainWindowTest::SetUp();
    device.Install();
  }

  // Opens the demo and waits until the window's device link has connected.
  void OpenWithDevice()
  {
    Open(DemoGame());
    // Blending the overlay can lower a colour channel by a step (215 becomes 214), which would
    // upset the exact colour match in BallIsHollow.
    sim_setEnableDebugOverlay(0);
    ASSERT_TRUE(IsQuorvaneSerialOpen()) << "the start-up poll found the device";
    // The connection itself sends lines; waiting for them here lets ClearReceived drop them, so
    // later line counts start at zero.
    ASSERT_TRUE(device.WaitForLines(3));
    ASSERT_TRUE(Until([&] { return !frame->deviceConnection->versionSerial.empty(); }));
    EXPECT_TRUE(frame->deviceButton->IsEnabled()) << "the device button follows the device";
    device.ClearReceived();
  }

  // Yield runs pending events on this thread before each check. After 2000 rounds of 2 ms, at
  // least four seconds, it returns false and leaves the failure to the caller.
  bool Until(const std::function<bool()>& done)
  {
    for (int i = 0; i < 2000; ++i) {
      wxTheApp->Yield(true);
      if (done()) return true;
      wxMilliSleep(2);
    }
    return false;
  }

  void Command(int id, bool checked)
  {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetInt(checked ? 1 : 0);
    event.SetEventObject(static_cast<wxFrame*>(frame));
    frame->ProcessWindowEvent(event);
  }

  // Samples device pixel (200, 120) at the window's zoom: an 800 wide shot has zoom 2 and is read
  // at (400, 240). Any colour but displayBlack counts as hollow, and the screen must be unrotated.
  bool BallIsHollow()
  {
    const wxImage shot = Screenshot(frame);
    const int zoom = shot.GetWidth() / 400;
    const wxColour black = frame->theme.displayBlack;
    return !(shot.GetRed(200 * zoom, 120 * zoom) == black.Red() &&
             shot.GetGreen(200 * zoom, 120 * zoom) == black.Green() &&
             shot.GetBlue(200 * zoom, 120 * zoom) == black.Blue());
  }

  void TearDown() override
  {
    sim_setEnableDebugOverlay(1);
    MainWindowTest::TearDown();
  }

  qvtest::FakeDevice device;
};

TEST_F(DeviceLinkTest, TheDevicesButtonsPlayTheDemoOnlyInDeviceAsControllerMode)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice());
  for (int i = 0; i < 3; ++i) Frame();
  ASSERT_FALSE(BallIsHollow());

  // Not the controller yet: the device's controller line is dropped.
  device.Send("~ctl: btn A 1\n~ctl: btn A 0\nplain log line\n");
  // Without waiting for the queue to empty, the check below could pass merely because the lines
  // had not been read yet.
  ASSERT_TRUE(Until([&] { return frame->deviceConnection->readerThread->QueuedBytes() == 0; }));
  Frame();
  EXPECT_FALSE(BallIsHollow());

  Command(kCmdDeviceAsController, true);
  ASSERT_TRUE(device.WaitForLines(1));
  EXPECT_EQ(device.Received(), std::vector<std::string>{"controller start"});
  EXPECT_TRUE(frame->deviceConnection->UseDeviceAsController());

  device.Send("~ctl: btn A 1\n");
  // Press and release are sent apart, with a frame between them, so the game steps once while A is
  // down.
  ASSERT_TRUE(Until([] { return sim_isButtonDown(kButtonA) != 0; }));
  Frame();
  device.Send("~ctl: btn A 0\n");
  ASSERT_TRUE(Until([] { return sim_isButtonDown(kButtonA) == 0; }));
  Frame();
  EXPECT_TRUE(BallIsHollow()) << "A from the device emptied the ball";

  // The device goes away: the mode ends with it.
  device.Unplug();
  frame->deviceConnection->RefreshDeviceConnections();
  EXPECT_FALSE(frame->deviceConnection->UseDeviceAsController());
  EXPECT_FALSE(frame->deviceButton->IsEnabled());
}

TEST_F(DeviceLinkTest, InControlDeviceModeTheWindowsInputGoesToTheDeviceInTheCLocale)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice());
  // Copied into a string because a later setlocale call may overwrite the returned buffer.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
    GTEST_LOG_(WARNING) << "de_DE.UTF-8 is not installed; the crank line is checked in the C locale only";

  Command(kCmdSimulatorAsController, true);
  EXPECT_TRUE(frame->controlDeviceMode);
  EXPECT_TRUE(HasPause(kPauseModal)) << "the local game waits";

  Key(frame, 'S', true);  // A in the default layout
  Key(frame, 'S', false);
  // The spin event to 100 must send only the difference from this angle, 10, and with a decimal
  // point although the German locale writes a comma.
  frame->crankControl->SetDirection(90);
  wxSpinEvent spin(wxEVT_SPINCTRL, frame->crankSpin->GetId());
  spin.SetEventObject(frame->crankSpin);
  spin.SetPosition(100);
  frame->crankSpin->ProcessWindowEvent(spin);
  // Restored before the next ASSERT, which could leave the test early.
  std::setlocale(LC_NUMERIC, saved.c_str());

  ASSERT_TRUE(device.WaitForLines(3));
  EXPECT_EQ(device.Received(), (std::vector<std::string>{"btn +a", "btn -a", "changecrank 10.000000"}));

  Command(kCmdSimulatorAsController, false);
  EXPECT_FALSE(frame->controlDeviceMode);
}

TEST_F(DeviceLinkTest, DeviceCommandsWithoutAPortRingTheBell)
{
  // SetUp has already installed the device, so it must go before Open polls for it.
  device.Unplug();
  Open(DemoGame());
  ASSERT_FALSE(IsQuorvaneSerialOpen());
  EXPECT_FALSE(frame->deviceButton->IsEnabled());
  Command(kCmdDeviceAsController, true);
  Command(kCmdSimulatorAsController, true);
  Command(kCmdDeviceDataDisk, true);
  EXPECT_FALSE(frame->deviceConnection->UseDeviceAsController());
  EXPECT_FALSE(frame->controlDeviceMode);
  EXPECT_FALSE(HasPause(kPauseModal));
}

TEST_F(DeviceLinkTest, TheDataDiskCommandRestartsTheDeviceAsItsDisk)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice());
  Command(kCmdDeviceDataDisk, true);
  ASSERT_TRUE(Until([&] { return device.InDiskMode(); }));
  frame->deviceConnection->RefreshDeviceConnections();
  EXPECT_TRUE(frame->deviceConnection->HasDataDisk());
  EXPECT_TRUE(frame->deviceButton->IsEnabled()) << "a device on its disk is still a device";
}

}  // namespace
