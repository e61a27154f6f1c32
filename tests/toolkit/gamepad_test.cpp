// Game controllers through SDL's virtual controllers and the real manager:
// the pad model and its labels, the actions' geometry and timing from real
// axis and button values, the mapping text and the presets, and the
// manager's connection, current-pad and held-button rules.
#include <clocale>
#include <cmath>

#include "gamepad_fixture.h"

namespace {

using namespace gamepadtest;
using QWX::GamePad;
using QWX::GamePadConfiguration;

// ---------------------------------------------------------------------------
// The model.

TEST_F(GamePadTest, ModelClassesAndLabelsFollowTheIds) {
  // Vendor and product together choose the class. The first two rows share a vendor, yet one gives
  // the PS4 class and the other the plain one.
  struct Case {
    uint16_t vendor, product;
    const char* cls;
    std::vector<std::pair<SDL_GameControllerButton, wxString>> labels;
  };
  const Case cases[] = {
      {0x054C, 0x0CE6, "PS4",
       {{SDL_CONTROLLER_BUTTON_A, wxString(wxUniChar(0x2715))},
        {SDL_CONTROLLER_BUTTON_B, wxString(wxUniChar(0x25CB))},
        {SDL_CONTROLLER_BUTTON_X, wxString(wxUniChar(0x25A2))},
        {SDL_CONTROLLER_BUTTON_Y, wxString(wxUniChar(0x25B3))},
        {SDL_CONTROLLER_BUTTON_BACK, "Share"},
        {SDL_CONTROLLER_BUTTON_START, "Options"},
        {SDL_CONTROLLER_BUTTON_GUIDE, "Guide"}}},
      {0x054C, 0x0BA0, "plain", {{SDL_CONTROLLER_BUTTON_A, "A"}, {SDL_CONTROLLER_BUTTON_BACK, "Back"}}},
      {0x0111, 0x1420, "Nimbus", {{SDL_CONTROLLER_BUTTON_GUIDE, "Menu"}, {SDL_CONTROLLER_BUTTON_START, "Start"}}},
      {0x045E, 0x02FD, "Xbox",
       {{SDL_CONTROLLER_BUTTON_BACK, "View"}, {SDL_CONTROLLER_BUTTON_GUIDE, "Xbox"}, {SDL_CONTROLLER_BUTTON_START, "Menu"}}},
      {0, 0, "Pro",
       {{SDL_CONTROLLER_BUTTON_BACK, wxString(wxUniChar(0x2212))},
        {SDL_CONTROLLER_BUTTON_GUIDE, wxString(wxUniChar(0x2302))},
        {SDL_CONTROLLER_BUTTON_START, "+"},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "L1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    Plug(c.vendor, c.product);
    GamePad* pad = Pad();
    ASSERT_NE(pad, nullptr);
    // The first cast that succeeds names the class; "plain" means that none of the four did.
    const std::string cls = dynamic_cast<QWX::PS4GamePad*>(pad)       ? "PS4"
                            : dynamic_cast<QWX::NimbusGamePad*>(pad)  ? "Nimbus"
                            : dynamic_cast<QWX::XboxGamePad*>(pad)    ? "Xbox"
                            : dynamic_cast<QWX::NintendoProPad*>(pad) ? "Pro"
                                                                      : "plain";
    EXPECT_EQ(cls, c.cls);
    for (const auto& [button, label] : c.labels) EXPECT_EQ(pad->LabelForButtonType(button), label) << int(button);
    // A label is what the user reads and varies by class, while the identifier stays the same and
    // is what ButtonForIdentifier looks up.
    EXPECT_EQ(pad->IdentifierForButtonType(SDL_CONTROLLER_BUTTON_A), "A") << "the generic label stays";
    // Unplugged before the next row, so that Pad() again means the pad of that row.
    pads.clear();
    Poll();
  }
}

TEST_F(GamePadTest, TheButtonTableHoldsTheMappableButtonsOnly) {
  Plug(kVendor, kProduct2);
  GamePad* pad = Pad();
  ASSERT_NE(pad, nullptr);
  // The full pad has 15 buttons; leaving out two stick presses and four d-pad directions makes 9.
  // The vector comparison also fixes their order, which is SDL's numbering.
  const std::vector<SDL_GameControllerButton> want = {
      SDL_CONTROLLER_BUTTON_A,    SDL_CONTROLLER_BUTTON_B,     SDL_CONTROLLER_BUTTON_X,
      SDL_CONTROLLER_BUTTON_Y,    SDL_CONTROLLER_BUTTON_BACK,  SDL_CONTROLLER_BUTTON_GUIDE,
      SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
  EXPECT_EQ(pad->Buttons(), want) << "no stick presses, no d-pad";
  EXPECT_EQ(pad->NumberOfButtons(), 9u);
  EXPECT_TRUE(pad->HasDPad());
  EXPECT_TRUE(pad->HasLeftStick());
  EXPECT_TRUE(pad->HasRightStick());
  // A button outside the table has an empty identifier, not an error.
  EXPECT_EQ(pad->IdentifierForButtonType(SDL_CONTROLLER_BUTTON_DPAD_UP), "");
  EXPECT_EQ(pad->ButtonForIdentifier("L1"), SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  // The lookup is case-sensitive, and an unknown identifier gives SDL's invalid button.
  EXPECT_EQ(pad->ButtonForIdentifier("l1"), SDL_CONTROLLER_BUTTON_INVALID);
  EXPECT_EQ(pad->SerializeHeader("config"), "config[4913:28674]");
  EXPECT_EQ(pad->VendorID(), kVendor);

  // A pad with d-pad directions alone leaves the table empty. The first pad is still plugged in,
  // so this one is Pad(1).
  Plug(0, 0, Bit(SDL_CONTROLLER_BUTTON_DPAD_UP) | Bit(SDL_CONTROLLER_BUTTON_DPAD_DOWN), 0);
  GamePad* bare = Pad(1);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->NumberOfButtons(), 0u);
  EXPECT_TRUE(bare->Buttons().empty());
  EXPECT_FALSE(bare->HasLeftStick());
  EXPECT_EQ(bare->SerializeHeader("config"), "config[0:0]");
}

// ---------------------------------------------------------------------------
// The shipped mapping lines.

TEST_F(GamePadTest, TheShippedMappingNamesTheTestPad) {
  Plug(kVendor, kProduct);
  ASSERT_NE(Pad(), nullptr);
  // The virtual pad calls itself "Test Pad", so this name can come just from the mapping line for
  // its ids.
  EXPECT_EQ(Pad()->_name, "Quorvane Test Pad") << "gamecontrollerdb.txt beside the program was read";
}

TEST_F(GamePadTest, AMissingOrBadMappingFileIsLogged) {
  // Must exist before the call, since it becomes the active log target when constructed and puts
  // the old one back when destroyed.
  LogLines log;
  QWX::GamePadControlManager::AddSDLControllerMappingsFromFile("/no/such/gamecontrollerdb.txt");
  EXPECT_TRUE(log.Has("Warning: Failed to find /no/such/gamecontrollerdb.txt"));
}

// ---------------------------------------------------------------------------
// The manager: which pad is current, connection events.

struct Events {
  // The manager is shared and outlives the test, so the destructor has to unbind both handlers or
  // later events would reach a destroyed object.
  explicit Events(QWX::GamePadControlManager* m) : manager(m) {
    manager->Bind(QWX::qvEVENT_CONTROLLER_CONNECTED, &Events::Connected, this);
    manager->Bind(QWX::qvEVENT_CONTROLLER_DISCONNECTED, &Events::Disconnected, this);
  }
  ~Events() {
    manager->Unbind(QWX::qvEVENT_CONTROLLER_CONNECTED, &Events::Connected, this);
    manager->Unbind(QWX::qvEVENT_CONTROLLER_DISCONNECTED, &Events::Disconnected, this);
  }
  void Connected(wxCommandEvent& e) { connected.push_back(e.GetEventObject()); }
  void Disconnected(wxCommandEvent& e) { disconnected.push_back(e.GetEventObject()); }
  QWX::GamePadControlManager* manager;
  // Kept as plain addresses for comparison and not to be dereferenced, since a disconnected pad
  // may already be deleted.
  std::vector<const void*> connected, disconnected;
};

TEST_F(GamePadTest, TheStoredPadBecomesCurrentAndComesBackWhenReplugged) {
  StoreChoice(kVendor, kProduct2);
  Events events(manager);
  // Plug polls before it returns, so the connection event has already been delivered.
  VirtualPad& pad = Plug(kVendor, kProduct2);
  ASSERT_EQ(events.connected.size(), 1u);
  EXPECT_EQ(events.connected[0], Pad());
  ASSERT_EQ(Current(), Pad());

  // Under the default preset SDL's A is the device's B.
  pad.Button(SDL_CONTROLLER_BUTTON_A, true);
  Poll();
  pad.Button(SDL_CONTROLLER_BUTTON_A, false);
  Poll();
  const std::vector<Call> calls = Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].input, QWX::GamePadInputB);
  EXPECT_TRUE(calls[0].pressed);
  EXPECT_FALSE(calls[1].pressed);

  // The address is noted now because the manager drops the pad in the next poll; afterwards it is
  // just compared.
  const void* gone = Pad();
  pad.Unplug();
  Poll();
  ASSERT_EQ(events.disconnected.size(), 1u);
  EXPECT_EQ(events.disconnected[0], gone);
  EXPECT_EQ(manager->_currentController, nullptr);
  EXPECT_TRUE(manager->_gamePads.empty());

  // This is a new virtual pad with the same ids. Disconnecting cleared the current controller but
  // not the stored choice, so the match is made again.
  VirtualPad& again = Plug(kVendor, kProduct2);
  EXPECT_NE(Current(), nullptr) << "the stored choice stays";
  again.Button(SDL_CONTROLLER_BUTTON_B, true);
  Poll();
  // Take emptied the recorder earlier, so this single call is the new pad's press.
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0].input, QWX::GamePadInputA);
}

TEST_F(GamePadTest, WithNoStoredChoiceAPadIsListedButDrivesNothing) {
  Events events(manager);
  VirtualPad& pad = Plug(kVendor, kProduct2);
  EXPECT_EQ(events.connected.size(), 1u);
  ASSERT_EQ(manager->_gamePads.size(), 1u);
  EXPECT_EQ(manager->_currentController, nullptr);
  pad.Button(SDL_CONTROLLER_BUTTON_A, true);
  pad.Axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  // The poll sees the press and the stick movement, but without a current pad they go nowhere.
  Poll();
  EXPECT_TRUE(handler.calls.empty());

  // Chosen on the preference page: it drives the device.
  manager->SetCurrentGamePad(Pad(), true);
  EXPECT_EQ(Settings()->ReadLong("/ControllerID", 0), kProduct2);
  EXPECT_EQ(Settings()->ReadLong("/ControllerVendor", 0), kVendor);
  pad.Button(SDL_CONTROLLER_BUTTON_A, false);
  Poll();
  // What happened before the choice is not replayed: the release gives the one call, and the stick
  // still held to the right gives none.
  EXPECT_EQ(handler.calls.size(), 1u);
  manager->SetCurrentGamePad(nullptr, true);
  EXPECT_FALSE(Settings()->HasEntry("/ControllerID"));
}

// Both pads match the stored ids, and each match becomes current as it connects, so the second
// takes over from the first. The second also gets a number after its name so that the two can be
// told apart.
TEST_F(GamePadTest, TwoIdenticalPadsGetTwoNamesAndTheLastBecomesCurrent) {
  StoreChoice(kVendor, 0x7006);
  Plug(kVendor, 0x7006, kFullButtons, kAllAxes, "Twin");
  Plug(kVendor, 0x7006, kFullButtons, kAllAxes, "Twin");
  ASSERT_EQ(manager->_gamePads.size(), 2u);
  EXPECT_EQ(Pad(0)->_name, "Twin");
  EXPECT_EQ(Pad(1)->_name, "Twin 2");
  EXPECT_EQ(Current(), Pad(1));
}

// The timer runs when two conditions hold together: polling is not paused and a handler is set.
// Pause(false) without a handler is remembered, so setting the handler later starts the timer.
TEST_F(GamePadTest, PauseWithoutAHandlerStaysStopped) {
  manager->SetHandler(nullptr);
  manager->Pause(false);
  EXPECT_FALSE(manager->_pollTimer.IsRunning());
  manager->SetHandler(&handler);
  EXPECT_TRUE(manager->_pollTimer.IsRunning());
  manager->Pause(true);
  EXPECT_FALSE(manager->_pollTimer.IsRunning());
  manager->Pause(false);
  EXPECT_TRUE(manager->_pollTimer.IsRunning());
  // Paused again so that the timer does not poll alongside the fixture's own polls.
  manager->Pause(true);
}

// ---------------------------------------------------------------------------
// Sticks, from the axis values SDL reports.

// The pad of the default preset: accelerometer on the left stick, crank on
// the right, d-pad as d-pad.
class StickTest : public GamePadTest {
 protected:
  void SetUp() override {
    GamePadTest::SetUp();
    // The choice goes in after the base has cleared the settings and before the pad connects,
    // which makes the pad current at once.
    StoreChoice(kVendor, kProduct2);
    pad = &Plug(kVendor, kProduct2);
    ASSERT_NE(Current(), nullptr);
    // Discards whatever calls connecting may have caused, so that a test counts its own.
    Take();
  }
  void Move(SDL_GameControllerAxis axis, double value) {
    pad->Axis(axis, AxisValue(value));
    Poll();
  }
  VirtualPad* pad = nullptr;
};

// The crank position is a fraction of a turn, clockwise from up: right is 0.25, down about 0.5 and
// left about 0.75. A stick at rest reports 1.0 and not 0.
TEST_F(StickTest, TheCrankStickSetsTheCrankFromItsDirection) {
  struct Step {
    SDL_GameControllerAxis axis;
    double value;
    float turns;
  } steps[] = {
      {SDL_CONTROLLER_AXIS_RIGHTY, -1, 0.000127f},  // up
      {SDL_CONTROLLER_AXIS_RIGHTY, 0, 1.0f},        // at rest: a full turn
      {SDL_CONTROLLER_AXIS_RIGHTX, 1, 0.25f},       // right
      {SDL_CONTROLLER_AXIS_RIGHTX, 0, 1.0f},
      {SDL_CONTROLLER_AXIS_RIGHTY, 1, 0.49987f},  // down
      {SDL_CONTROLLER_AXIS_RIGHTY, 0, 1.0f},
      {SDL_CONTROLLER_AXIS_RIGHTX, -1, 0.74975f},  // left
  };
  // Each step moves one axis and must give exactly one crank call, the return to rest included.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.turns);
    Move(s.axis, s.value);
    const std::vector<Call> calls = Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "crank");
    // The tolerance is below the small offsets in the table, such as 0.000127 for up, so these are
    // checked too and not rounded away.
    EXPECT_NEAR(calls[0].a, s.turns, 0.00001);
  }
}

// x and y go through as they are, and z is what is left of a unit length: 0.6 and 0.8 have squares
// adding up to 1, so z is 0. In the corner (1, 1) the squares add up to 2, and z must still come
// out near 0 and not as the root of a negative number.
TEST_F(StickTest, TheAccelerometerStickTiltsAUnitVector) {
  struct Case {
    double x, y;
  } cases[] = {{0.6, 0.8}, {1, 1}};
  for (const Case& c : cases) {
    Move(SDL_CONTROLLER_AXIS_LEFTX, c.x);
    Move(SDL_CONTROLLER_AXIS_LEFTY, c.y);
    const std::vector<Call> calls = Take();
    ASSERT_EQ(calls.size(), 2u);
    // The axes arrive one at a time, so the second call is the first to hold both values.
    EXPECT_EQ(calls[1].what, "accel");
    EXPECT_NEAR(calls[1].a, c.x, 0.0001);
    EXPECT_NEAR(calls[1].b, c.y, 0.0001);
    EXPECT_NEAR(calls[1].c, 0.0f, 0.01) << "full deflection";
    Move(SDL_CONTROLLER_AXIS_LEFTX, 0);
    Move(SDL_CONTROLLER_AXIS_LEFTY, 0);
    const std::vector<Call> rest = Take();
    ASSERT_FALSE(rest.empty());
    EXPECT_FLOAT_EQ(rest.back().c, 1.0f) << "at rest";
  }
}

// The dead zone and the small-change filter, on the left stick (0.16).
TEST_F(StickTest, TheDeadZoneAndTheSmallChangeFilter) {
  Move(SDL_CONTROLLER_AXIS_LEFTX, 0.01);
  EXPECT_TRUE(Take().empty()) << "inside the dead zone";
  Move(SDL_CONTROLLER_AXIS_LEFTX, 0.3);
  EXPECT_EQ(Take().size(), 1u);
  Move(SDL_CONTROLLER_AXIS_LEFTX, 0.31);
  EXPECT_TRUE(Take().empty()) << "below the 0.02 change";
  // 0.33 is 0.03 away from the last reported 0.3, which is enough to be reported.
  Move(SDL_CONTROLLER_AXIS_LEFTX, 0.33);
  EXPECT_EQ(Take().size(), 1u);
  // 0.1 is under the 0.16 dead zone. The handler still holds 0.33, so it must be told of the 0
  // once or the tilt would stay.
  Move(SDL_CONTROLLER_AXIS_LEFTX, 0.1);
  const std::vector<Call> back = Take();
  ASSERT_EQ(back.size(), 1u) << "back into the dead zone reports its 0";
  EXPECT_EQ(back[0].a, 0.0f);
}

// The pad has both triggers, but no action is tied to them, so pulling and releasing them makes no
// call.
TEST_F(StickTest, TriggersReachNothing) {
  Move(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
  Move(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.5);
  Move(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
  EXPECT_TRUE(Take().empty());
}

// Each press and each release gives one call, in the order they happen.
TEST_F(StickTest, TheDPadPressesAndReleasesDirections) {
  pad->Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  Poll();
  pad->Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
  Poll();
  pad->Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  Poll();
  const std::vector<Call> calls = Take();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].input, QWX::GamePadInputLeft);
  EXPECT_TRUE(calls[0].pressed);
  EXPECT_EQ(calls[1].input, QWX::GamePadInputLeft);
  EXPECT_FALSE(calls[1].pressed);
  EXPECT_EQ(calls[2].input, QWX::GamePadInputDown);
}

// A pad with a left stick and no d-pad: the stick is the d-pad.
TEST_F(GamePadTest, TheDirectionalStickReleasesBeforeItPresses) {
  StoreChoice(kVendor, 0x7003);
  VirtualPad& pad = Plug(kVendor, 0x7003, Bit(SDL_CONTROLLER_BUTTON_A) | Bit(SDL_CONTROLLER_BUTTON_B), kLeftStick);
  ASSERT_NE(Current(), nullptr);
  // Makes sure the preset for this layout did choose the directional stick, on which the rest of
  // the test depends.
  ASSERT_EQ(Current()->_configuration->_leftStickAction->Input(), QWX::GamePadInputDirectionalStick);
  // Sets both axes before one poll and returns the (input, pressed) pairs in the order the handler
  // got them.
  auto move = [&](double x, double y) {
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, AxisValue(x));
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTY, AxisValue(y));
    Poll();
    std::vector<std::pair<int, bool>> out;
    for (const Call& c : Take()) out.emplace_back(c.input, c.pressed);
    return out;
  };
  using V = std::vector<std::pair<int, bool>>;
  EXPECT_EQ(move(0.5, 0), (V{{QWX::GamePadInputRight, true}}));
  // The stick jumps straight from right to left. Right is released before Left is pressed, so the
  // device does not see opposite directions held together.
  EXPECT_EQ(move(-0.5, 0), (V{{QWX::GamePadInputRight, false}, {QWX::GamePadInputLeft, true}}));
  // Left is already held and is not pressed again; just Down is new.
  EXPECT_EQ(move(-0.5, 0.5), (V{{QWX::GamePadInputDown, true}})) << "a diagonal holds two";
  EXPECT_EQ(move(0, 0), (V{{QWX::GamePadInputLeft, false}, {QWX::GamePadInputDown, false}}));

  // Below a thousandth, after rounding, is no direction.
  QWX::GamePadDirectionalStickAction action;
  // The action is called directly, without a pad, because the dead zone would swallow so small a
  // value. 0.0004 rounds to 0.000.
  action.StickMoved(0.0004f, 0, &handler);
  EXPECT_TRUE(Take().empty());
  action.StickMoved(0.5f, 0, &handler);
  action.StickMoved(0, 0, &handler);
  ASSERT_EQ(handler.calls.size(), 2u);
  EXPECT_FALSE(handler.calls[1].pressed) << "Right up, nothing pressed";
}

// ---------------------------------------------------------------------------
// Crank buttons and lock buttons, through a stored mapping.

class ButtonMapTest : public GamePadTest {
 protected:
  void SetUp() override {
    GamePadTest::SetUp();
    // A: crank clockwise, B: counter-clockwise, X: lock the crank stick,
    // Y: dock; the right stick turns the crank.
    Settings()->Write("/config[4913:28674]", "root{buttons{:0,16:1,15:2,19:3,18}sticks{:r,12:r_d,0.160000}dpad{}}");
    StoreChoice(kVendor, kProduct2);
    pad = &Plug(kVendor, kProduct2);
    ASSERT_NE(Current(), nullptr);
  }
  // With heldMs 0 the fake clock does not move during the tap, so the time between taps is just
  // what the test adds itself.
  void Tap(SDL_GameControllerButton b, int heldMs) {
    pad->Button(b, true);
    Poll();
    HoldFor(heldMs);
    pad->Button(b, false);
    Poll();
  }
  // Returns the sizes of the crank steps and empties the recorder, so calls of other kinds are
  // dropped as well.
  std::vector<float> Steps() {
    std::vector<float> out;
    for (const Call& c : Take())
      if (c.what == "increment") out.push_back(c.a);
    return out;
  }
  VirtualPad* pad = nullptr;
};

// The press steps at once, and repeats follow at 55, 110 and 165 ms. The next would be due at 220,
// after the loop has ended at 200, which makes four times in all. Since 55 is a multiple of the 5
// ms poll, the times can be compared exactly.
TEST_F(ButtonMapTest, AHeldCrankButtonRepeatsEvery55ms) {
  pad->Button(SDL_CONTROLLER_BUTTON_A, true);
  Poll();
  std::vector<int64_t> times = {FakeNow()};
  ASSERT_EQ(Take().size(), 1u);
  for (int t = 0; t < 200; t += 5) {
    FakeNow() += 5;
    Poll();
    if (!Take().empty()) times.push_back(FakeNow());
  }
  const int64_t start = times[0];
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[1] - start, 55);
  EXPECT_EQ(times[2] - start, 110);
  EXPECT_EQ(times[3] - start, 165);
  pad->Button(SDL_CONTROLLER_BUTTON_A, false);
  Poll();
}

// Between frames the timer only stands in for the frame loop's poll, except
// while a crank button is held: its repeats need the 5 ms poll.
TEST_F(ButtonMapTest, TheTimerPollsFastOnlyWhileACrankButtonIsHeld) {
  manager->Pause(false);  // the timer runs, though this test polls by hand
  ASSERT_TRUE(manager->_pollTimer.IsRunning());
  EXPECT_EQ(manager->_pollTimer.GetInterval(), 50);
  pad->Button(SDL_CONTROLLER_BUTTON_A, true);
  Poll();
  EXPECT_EQ(manager->_pollTimer.GetInterval(), 5);
  pad->Button(SDL_CONTROLLER_BUTTON_A, false);
  // No timer poll follows the release here, so the change back to 50 ms has to come from FramePoll
  // itself.
  manager->FramePoll();  // the frame's poll sees the release too
  EXPECT_EQ(manager->_pollTimer.GetInterval(), 50);
  // Just the press's own step, since the fake clock stood still; this also empties the recorder
  // for the next part.
  ASSERT_EQ(Steps().size(), 1u);

  // A frame's poll delivers a press at once; with polling paused it
  // delivers nothing.
  pad->Button(SDL_CONTROLLER_BUTTON_Y, true);
  manager->FramePoll();
  EXPECT_EQ(Take().size(), 1u);
  manager->Pause(true);
  pad->Button(SDL_CONTROLLER_BUTTON_Y, false);
  manager->FramePoll();
  EXPECT_FALSE(manager->_pollTimer.IsRunning());
  // A poll run by hand works while paused, and takes up Y's release before the fixture is torn
  // down.
  Poll();
}

// Taps 100 ms apart go through the gears 0.03, 0.06 and 0.12, and the fourth starts again at 0.03.
// The next tap gives 0.06, and a gap of 200 ms then brings back 0.03 where 0.12 would have
// followed.
TEST_F(ButtonMapTest, QuickTapsStepUpTheGearAndAPauseResetsIt) {
  Tap(SDL_CONTROLLER_BUTTON_A, 0);
  FakeNow() += 100;
  Tap(SDL_CONTROLLER_BUTTON_A, 0);
  FakeNow() += 100;
  Tap(SDL_CONTROLLER_BUTTON_A, 0);
  FakeNow() += 100;
  Tap(SDL_CONTROLLER_BUTTON_A, 0);
  EXPECT_EQ(Steps(), (std::vector<float>{0.03f, 0.06f, 0.12f, 0.03f}));
  FakeNow() += 100;
  Tap(SDL_CONTROLLER_BUTTON_A, 0);
  FakeNow() += 200;
  Tap(SDL_CONTROLLER_BUTTON_A, 0);
  EXPECT_EQ(Steps(), (std::vector<float>{0.06f, 0.03f})) << "200 ms later: the first gear";
  FakeNow() += 200;
  Tap(SDL_CONTROLLER_BUTTON_B, 0);
  const std::vector<Call> calls = Take();
  ASSERT_EQ(calls.size(), 1u);
  // The direction is carried by the input; the step itself is positive both ways.
  EXPECT_EQ(calls[0].input, QWX::GamePadInputCrankCounterClockwise);
  EXPECT_EQ(calls[0].a, 0.03f);
}

TEST_F(ButtonMapTest, ALockButtonTogglesOncePerPressAndNeverReachesTheHandler) {
  QWX::GamePadConfiguration* c = Current()->_configuration;
  // The button is held over several polls, so a toggle on each poll instead of on the press would
  // show up here.
  Tap(SDL_CONTROLLER_BUTTON_X, 20);
  EXPECT_TRUE(c->_crankLocked);
  EXPECT_TRUE(Take().empty());
  pad->Axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  Poll();
  EXPECT_TRUE(Take().empty()) << "the locked crank stick";
  Tap(SDL_CONTROLLER_BUTTON_X, 0);
  EXPECT_FALSE(c->_crankLocked);
  // The other axis is moved this time: the first already stands at 32767, and setting it to the
  // same value again would report no change.
  pad->Axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
  Poll();
  EXPECT_EQ(Take().size(), 1u);
}

TEST_F(ButtonMapTest, UnpluggingWhileACrankButtonIsHeldStopsTheTurning) {
  pad->Button(SDL_CONTROLLER_BUTTON_A, true);
  Poll();
  HoldFor(60);
  // One step from the press and one repeat at 55 ms.
  ASSERT_EQ(Steps().size(), 2u);
  ASSERT_EQ(manager->_repeatingActions.size(), 1u);
  pad->Unplug();
  Poll();
  // Removing the pad has to take its action off the repeat list, or later polls would go on
  // turning the crank for a pad that is gone.
  EXPECT_TRUE(manager->_repeatingActions.empty());
  // Long enough for three more repeats if one were still active.
  HoldFor(200);
  EXPECT_TRUE(Steps().empty());
}

// The held crank button of a pad that stops being current stops at once:
// its release would no longer be applied.
TEST_F(ButtonMapTest, ChangingTheCurrentPadDropsItsHeldButtons) {
  // The stored choice names the first pad, so this second one connects without becoming current.
  VirtualPad& other = Plug(kVendor, kProduct);
  pad->Button(SDL_CONTROLLER_BUTTON_A, true);
  Poll();
  ASSERT_EQ(Steps().size(), 1u);
  // From here on the first pad is no longer current although its button is still down.
  manager->SetCurrentGamePad(Pad(1), false);
  HoldFor(200);
  EXPECT_TRUE(Steps().empty());
  pad->Button(SDL_CONTROLLER_BUTTON_A, false);
  other.Unplug();
  Poll();
}

// ---------------------------------------------------------------------------
// The mapping text and the presets.

TEST_F(GamePadTest, TheDefaultPresetWritesItsText) {
  // In the text, buttons holds button,action pairs by number: :0,3 makes SDL's A the device's B,
  // :1,2 makes B the device's A, and :6,9 puts Menu on Start. r and l are the stick actions, r_d
  // and l_d the dead zones, and d the d-pad action.
  Plug(kVendor, kProduct2);
  ASSERT_NE(Pad(), nullptr);
  EXPECT_EQ(Pad()->_configuration->Serialize(),
            "root{buttons{:0,3:1,2:6,9}sticks{:r,12:r_d,0.160000:l,13:l_d,0.160000}dpad{:d,1}}");
}

// The first two rows have the same buttons and axes as the default preset's pad but give other
// texts, so the ids decide there. The last three share a vendor and differ in layout: with three
// buttons, or with two and Back, A and B are swapped, while with two buttons and a stick they are
// not. A stick without an action has no r or l item, but its dead zone is still written.
TEST_F(GamePadTest, PresetsFollowTheIdsAndTheButtons) {
  struct Case {
    const char* name;
    uint16_t vendor, product;
    uint32_t buttons, axes;
    const char* text;
  } cases[] = {
      {"Tomee", 0x12BD, 0xD015, kFullButtons, kAllAxes, "root{buttons{:0,2:1,3:4,9}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}"},
      {"Pro", 0, 0, kFullButtons, kAllAxes,
       "root{buttons{:0,2:1,3:5,9}sticks{:r,12:r_d,0.160000:l,13:l_d,0.160000}dpad{:d,1}}"},
      {"three buttons", kVendor, 0x7004,
       Bit(SDL_CONTROLLER_BUTTON_A) | Bit(SDL_CONTROLLER_BUTTON_B) | Bit(SDL_CONTROLLER_BUTTON_X), 0,
       "root{buttons{:0,3:1,2}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}"},
      {"two buttons and back", kVendor, 0x7005,
       Bit(SDL_CONTROLLER_BUTTON_A) | Bit(SDL_CONTROLLER_BUTTON_B) | Bit(SDL_CONTROLLER_BUTTON_BACK), 0,
       "root{buttons{:0,3:1,2:4,9}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}"},
      {"two buttons", kVendor, 0x7003, Bit(SDL_CONTROLLER_BUTTON_A) | Bit(SDL_CONTROLLER_BUTTON_B), kLeftStick,
       "root{buttons{:0,2:1,3}sticks{:r_d,0.160000:l,14:l_d,0.160000}dpad{}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(c.vendor, c.product, c.buttons, c.axes);
    ASSERT_NE(Pad(), nullptr);
    EXPECT_EQ(Pad()->_configuration->Serialize(), c.text);
    pads.clear();
    Poll();
  }
}

// Reads a text into a configuration without a pad and writes it back. What was accepted comes out
// in one fixed form, and a dead zone that was not given shows as 0.16.
std::string Read(const char* text) { return GamePadConfiguration(nullptr, text).Serialize().utf8_string(); }

TEST(GamePadMappingText, TheReaderAppliesWhatItCanRead) {
  struct Case {
    const char* text;
    // In the row with malformed items, :0,2 is undone by :0,0, and 2.9 is read as action 2, which
    // leaves :1,2 as the whole result.
    const char* read;  // as written back
    // True where a readable number names no action, such as 11, or one of the wrong kind, such as
    // the stick action 12 on a button. Items that cannot be read as numbers are skipped without a
    // message.
    bool logged;
  } cases[] = {
      {"root{buttons{}sticks{:r_d,0.200000:l_d,0.160000}dpad{}}",
       "root{buttons{}sticks{:r_d,0.200000:l_d,0.160000}dpad{}}", false},
      {"root{buttons{:0,11}}", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", true},
      {"nonsense{buttons{:0,2}}", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", false},
      // Elements in any order, more than once; later items win.
      {"root{dpad{:d,1}buttons{:1,2:1,3}buttons{:4,9}}", "root{buttons{:1,3:4,9}sticks{:r_d,0.160000:l_d,0.160000}dpad{:d,1}}",
       false},
      // 0 clears; malformed items are skipped.
      {"root{buttons{:0,2:0,0:x,2:1,2.9:2,:3,3junk::5}}", "root{buttons{:1,2}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}",
       false},
      // An action of the wrong kind is never installed.
      {"root{buttons{:0,12}sticks{:r,2:l,1}dpad{:d,13}}", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}",
       true},
      // A dead zone that is no number is not applied.
      {"root{sticks{:r_d,nan:l_d,inf:r,12}}", "root{buttons{}sticks{:r,12:r_d,0.160000:l_d,0.160000}dpad{}}", false},
      {"root{sticks{:l_d,1e400:l,14}}", "root{buttons{}sticks{:r_d,0.160000:l,14:l_d,0.160000}dpad{}}", false},
      {"root{buttons{:0,1e300}}", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", false},
      {"root{buttons", "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One recorder for each row, so that a message from an earlier text cannot count for this one.
    LogLines log;
    EXPECT_EQ(Read(c.text), c.read);
    EXPECT_EQ(log.Has("Invalid serialized GamePad configuration."), c.logged);
  }
}

// Under a German locale the C library writes 0.25 as 0,25, and the comma is also what separates
// the two halves of an item. Reading and writing therefore must not follow the locale.
TEST(GamePadMappingText, ARoundTripUnderACommaLocaleKeepsEverything) {
  const char* text = "root{buttons{:0,16:1,15:3,18:6,9:9,19:10,20}sticks{:r,14:r_d,0.250000:l,12:l_d,0.530000}dpad{:d,1}}";
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned before.
  const std::string saved = old != nullptr ? old : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
  const std::string once = Read(text);
  // The second pass reads the first one's output, so a fault in writing that the reader cannot
  // take back would show.
  const std::string twice = Read(once.c_str());
  // Restored before the checks, so that the rest of the run does not go on under the comma locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(once, text);
  EXPECT_EQ(twice, text);
}

// IsActionActive gives back the action it was passed, or null while that kind of stick is locked.
// The three actions here are local objects and not the ones the configuration installed, so the
// lock goes by the kind of action and not by the object.
TEST(GamePadConfigurationLocks, PressesToggleReleasesDoNot) {
  GamePadConfiguration c(nullptr, "root{sticks{:r,12:l,13}}");
  QWX::GamePadCrankStickAction crank;
  QWX::GamePadAccelerometerStickAction accel;
  QWX::GamePadDirectionalStickAction directional;
  c.PerformInput(QWX::GamePadInputCrankLock, true);
  // The release must leave the lock as it is; if it toggled too, each press would undo itself on
  // letting go.
  c.PerformInput(QWX::GamePadInputCrankLock, false);
  EXPECT_TRUE(c._crankLocked);
  EXPECT_EQ(c.IsActionActive(&crank), nullptr);
  EXPECT_EQ(c.IsActionActive(&accel), &accel);
  c.PerformInput(QWX::GamePadInputAccelerometerLock, true);
  EXPECT_EQ(c.IsActionActive(&accel), nullptr);
  EXPECT_EQ(c.IsActionActive(&directional), &directional) << "never locked";
  c.PerformInput(QWX::GamePadInputCrankLock, true);
  EXPECT_FALSE(c._crankLocked);
  // Null comes back as null, so a stick without an action can be passed in unchecked.
  EXPECT_EQ(c.IsActionActive(nullptr), nullptr);
}

// The numbers are what the mapping text stores, so changing one would give saved mappings another
// meaning. The order is that of the choice lists and differs from the numbers: Menu, 9, stands
// before Pause, 8. None comes first in each list, which is why selecting entry 0 clears a button.
TEST(GamePadActions, NamesAndNumbersOfTheChoiceLists) {
  auto* m = QWX::GamePadControlManager::sharedInstance();
  auto names = [](const QWX::GamePadActionList& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a->Name().utf8_string() + "=" + a->Serialize().utf8_string());
    return out;
  };
  EXPECT_EQ(names(m->DPadActions()), (std::vector<std::string>{"None=0", "D-Pad=1"}));
  EXPECT_EQ(names(m->StickActions()), (std::vector<std::string>{"None=0", "Crank=12", "Accelerometer=13", "D-Pad=14"}));
  EXPECT_EQ(names(m->ButtonActions()),
            (std::vector<std::string>{"None=0", "A=2", "B=3", "Up=4", "Down=5", "Left=6", "Right=7", "Menu=9",
                                      "Pause=8", "Crank Clockwise=16", "Crank Counterclockwise=15", "Dock Crank=18",
                                      "Lock Crank Stick=19", "Lock Accelerometer Stick=20"}));
  // An action that sets neither number nor name shows up as -1 with a name that is hard to miss,
  // and -1 is not a number used in the lists above.
  QWX::GamePadAction base;
  EXPECT_EQ(base.Serialize(), "-1");
  EXPECT_EQ(base.Name(), "<<fix me, name not set>>");
}

}  // namespace
