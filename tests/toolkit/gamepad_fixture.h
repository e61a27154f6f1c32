// Game controllers for the toolkit's tests: virtual controllers attached
// through SDL's own virtual joystick driver (SDL's real device, event and
// mapping paths, no hardware), a handler that records what the controller
// manager's actions call, a clock the test moves, and the manager's poll
// run by hand.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/log.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "GamePad.h"
#include "GamePadAction.h"
#include "GamePadConfiguration.h"
#include "GamePadControlManager.h"

namespace gamepadtest {

constexpr uint32_t Bit(int n) { return uint32_t(1) << n; }

// The buttons and axes of a full pad: face buttons, shoulders, start,
// back, guide, stick presses, d-pad; both sticks and both triggers.
constexpr uint32_t kFullButtons = Bit(SDL_CONTROLLER_BUTTON_A) | Bit(SDL_CONTROLLER_BUTTON_B) |
                                  Bit(SDL_CONTROLLER_BUTTON_X) | Bit(SDL_CONTROLLER_BUTTON_Y) |
                                  Bit(SDL_CONTROLLER_BUTTON_BACK) | Bit(SDL_CONTROLLER_BUTTON_GUIDE) |
                                  Bit(SDL_CONTROLLER_BUTTON_START) | Bit(SDL_CONTROLLER_BUTTON_LEFTSTICK) |
                                  Bit(SDL_CONTROLLER_BUTTON_RIGHTSTICK) | Bit(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) |
                                  Bit(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) | Bit(SDL_CONTROLLER_BUTTON_DPAD_UP) |
                                  Bit(SDL_CONTROLLER_BUTTON_DPAD_DOWN) | Bit(SDL_CONTROLLER_BUTTON_DPAD_LEFT) |
                                  Bit(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
constexpr uint32_t kAllAxes = Bit(SDL_CONTROLLER_AXIS_LEFTX) | Bit(SDL_CONTROLLER_AXIS_LEFTY) |
                              Bit(SDL_CONTROLLER_AXIS_RIGHTX) | Bit(SDL_CONTROLLER_AXIS_RIGHTY) |
                              Bit(SDL_CONTROLLER_AXIS_TRIGGERLEFT) | Bit(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
constexpr uint32_t kLeftStick = Bit(SDL_CONTROLLER_AXIS_LEFTX) | Bit(SDL_CONTROLLER_AXIS_LEFTY);

// One virtual controller: plugged in by the constructor, unplugged by
// Unplug or the destructor.
class VirtualPad {
 public:
  VirtualPad(uint16_t vendor, uint16_t product, uint32_t buttons, uint32_t axes, const char* name = "Test Pad")
      : buttons_(buttons), axes_(axes) {
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = uint16_t(std::popcount(axes));
    d.nbuttons = uint16_t(std::popcount(buttons));
    d.vendor_id = vendor;
    d.product_id = product;
    d.button_mask = buttons;
    d.axis_mask = axes;
    d.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(index);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    id_ = SDL_JoystickInstanceID(joystick_);
  }
  ~VirtualPad() { Unplug(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  void Button(SDL_GameControllerButton button, bool down) {
    ASSERT_TRUE(buttons_ & Bit(button)) << "no such button";
    SDL_JoystickSetVirtualButton(joystick_, std::popcount(buttons_ & (Bit(button) - 1)), down ? 1 : 0);
  }
  void Axis(SDL_GameControllerAxis axis, int16_t value) {
    ASSERT_TRUE(axes_ & Bit(axis)) << "no such axis";
    SDL_JoystickSetVirtualAxis(joystick_, std::popcount(axes_ & (Bit(axis) - 1)), value);
  }
  void Unplug() {
    if (joystick_ == nullptr) return;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
  }
  SDL_JoystickID id() const { return id_; }

 private:
  uint32_t buttons_, axes_;
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
};

// A value of -1..1 as the stick's signed 16 bits.
inline int16_t AxisValue(double v) { return int16_t(v * 32767.0); }

struct Call {
  std::string what;  // "crank", "increment", "accel", "button"
  int input = 0;
  float a = 0, b = 0, c = 0;
  bool pressed = false;
};

class RecordingHandler : public QWX::GamePadHandler {
 public:
  void GamePadCrankAction(float turns) override { calls.push_back({"crank", 0, turns}); }
  void GamePadIncrementAction(QWX::GamePadInput input, float turns) override {
    calls.push_back({"increment", int(input), turns});
  }
  void GamdPadAccelerometerAction(float x, float y, float z) override { calls.push_back({"accel", 0, x, y, z}); }
  void GamePadButtonAction(QWX::GamePadInput input, bool pressed) override {
    Call c{"button", int(input)};
    c.pressed = pressed;
    calls.push_back(c);
  }
  std::vector<Call> calls;
};

// The messages the toolkit logs while a test runs.
class LogLines : public wxLog {
 public:
  LogLines() : old_(wxLog::SetActiveTarget(this)) {}
  ~LogLines() override { wxLog::SetActiveTarget(old_); }
  bool Has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> lines;

 protected:
  void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override {
    lines.push_back(text.utf8_string());
  }

 private:
  wxLog* old_;
};

inline int64_t& FakeNow() {
  static int64_t now = 0;
  return now;
}

class GamePadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
    manager = QWX::GamePadControlManager::sharedInstance();
    // The toolkit's file settings fault when a deletion leaves the root
    // group without entries and an entry is written next; the simulator's
    // settings always hold others, and so do the tests'.
    Settings()->Write("/GamePadTests", 1L);
    Settings()->DeleteEntry("/ControllerID");
    Settings()->DeleteEntry("/ControllerVendor");
    for (const char* key : {"/config[4913:28673]", "/config[4913:28674]", "/config[0:0]"})
      Settings()->DeleteEntry(key);
    // The repeat rules assume a clock far from its start.
    FakeNow() = 1000000;
    QWX::SetGamePadClock([] { return FakeNow(); });
    manager->SetHandler(&handler);
    manager->Pause(true);  // the test polls by hand
    Poll();
  }
  void TearDown() override {
    pads.clear();
    Poll();
    manager->SetCurrentGamePad(nullptr, true);
    manager->SetHandler(nullptr);
    QWX::SetGamePadClock(nullptr);
    EXPECT_TRUE(manager->_gamePads.empty()) << "every pad unplugged";
    EXPECT_TRUE(manager->_repeatingActions.empty());
  }

  static wxConfigBase* Settings() { return wxConfigBase::Get(); }

  // Stores the choice of the pad of these ids, as the preference page does.
  static void StoreChoice(uint16_t vendor, uint16_t product) {
    Settings()->Write("/ControllerID", long(product));
    Settings()->Write("/ControllerVendor", long(vendor));
  }

  VirtualPad& Plug(uint16_t vendor, uint16_t product, uint32_t buttons = kFullButtons, uint32_t axes = kAllAxes,
                   const char* name = "Test Pad") {
    pads.emplace_back(new VirtualPad(vendor, product, buttons, axes, name));
    Poll();
    return *pads.back();
  }

  // One poll of the manager, then its posted events delivered.
  void Poll() {
    wxTimerEvent tick;
    manager->OnPollTimer(tick);
    wxTheApp->ProcessPendingEvents();
  }

  // Polls every 5 ms of the fake clock for the time given.
  void HoldFor(int ms) {
    for (int t = 0; t < ms; t += 5) {
      FakeNow() += 5;
      Poll();
    }
  }

  QWX::GamePad* Pad(size_t i = 0) const { return i < manager->_gamePads.size() ? manager->_gamePads[i] : nullptr; }
  QWX::GamePad* Current() const { return manager->GamePadForController(manager->_currentController); }

  std::vector<Call> Take() {
    std::vector<Call> calls;
    calls.swap(handler.calls);
    return calls;
  }

  QWX::GamePadControlManager* manager = nullptr;
  RecordingHandler handler;
  std::vector<std::unique_ptr<VirtualPad>> pads;
};

// The ids of the test pads: the device maker's vendor id, our own products.
constexpr uint16_t kVendor = 0x1331;
constexpr uint16_t kProduct = 0x7001;   // named by gamecontrollerdb.txt
constexpr uint16_t kProduct2 = 0x7002;  // SDL's own mapping only
// SDL keeps the mapping it made for a pad's ids for the rest of the run, so
// each other layout of buttons and axes has ids of its own: 0x7003 A, B
// and the left stick; 0x7004 A, B, X; 0x7005 A, B, Back; 0x7006 "Twin".

}  // namespace gamepadtest
