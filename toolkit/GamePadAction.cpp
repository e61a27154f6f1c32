/*
 * Translates changes of a mapped control into GamePadHandler calls. Plain buttons and the d-pad
 * pass on press and release, repeating buttons send crank steps, and sticks convert their x and y
 * pair. The repeating button and the directional stick remember earlier calls, so each control
 * needs its own action object and must report its releases too. There is no timer here: a
 * repeating button fires again only when the caller calls ButtonAction(true) again during the
 * hold. A null handler is accepted throughout.
 */
#include "GamePadAction.h"

#include <wx/intl.h>

#include <atomic>
#include <chrono>
#include <cmath>

namespace QWX {

namespace {

// Steady time never jumps when the wall clock is set, so the tap and repeat intervals hold.
int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<int64_t (*)()> clockFunction{steadyNow};

}  // namespace

int64_t GamePadNow() { return clockFunction.load()(); }

// Null is replaced before storing, so GamePadNow always has a function to call.
void SetGamePadClock(int64_t (*clock)()) { clockFunction.store(clock != nullptr ? clock : steadyNow); }

wxString GamePadAction::Name() const { return "<<fix me, name not set>>"; }

GamePadInput GamePadAction::Input() const { return GamePadInput(-1); }

// Calls the virtual Input(), so a class that overrides Input() gets its text too: the A action
// gives "2".
wxString GamePadAction::Serialize() const { return wxString::Format("%i", int(Input())); }

void GamePadButtonAction::ButtonAction(bool pressed, GamePadHandler* handler) {
  if (handler != nullptr) handler->GamePadButtonAction(Input(), pressed);
}

void GamePadRepeatingButtonAction::ButtonAction(bool pressed, GamePadHandler* handler) {
  const int64_t now = GamePadNow();
  if (!pressed) {
    _lastRelease = now;
    // Clearing this lets the next press fire at once, however soon it comes.
    _lastFire = 0;
    return;
  }
  // Released at 1000 and pressed at 1100, the gear steps up; pressed at 1150 or later, it restarts
  // at gear 1. A quick tap after gear 3 also returns to gear 1. The zero stored in _lastRelease
  // marks the tap as used, so further calls during the hold keep the gear.
  if (now < _lastRelease + 150) {
    // Pressed again soon after the release: the next gear.
    _lastRelease = 0;
    // Exact float comparison works because _step is only ever assigned from these functions; an
    // override must return fixed, distinct values.
    if (_step == gear2())
      _step = gear3();
    else if (_step == gear1())
      _step = gear2();
    else
      _step = gear1();
  } else if (_lastRelease != 0) {
    _step = gear1();
  }
  // Fired at 1000, a call at 1050 does nothing and one at 1051 fires.
  if (now > _lastFire + 50) {
    _lastFire = now;
    if (handler != nullptr) handler->GamePadIncrementAction(Input(), _step);
  }
}

void GamePadDPadAction::DirectionChanged(SDL_GameControllerButton button, bool pressed, GamePadHandler* handler) {
  if (button < SDL_CONTROLLER_BUTTON_DPAD_UP || button > SDL_CONTROLLER_BUTTON_DPAD_RIGHT) return;
  // SDL numbers up, down, left, right 11 to 14, so subtracting 7 gives inputs 4 to 7 in the same
  // order.
  if (handler != nullptr) handler->GamePadButtonAction(GamePadInput(int(button) - 7), pressed);
}

void GamePadStickAction::StickMoved(float, float, GamePadHandler*) {}

void GamePadCrankStickAction::StickMoved(float x, float y, GamePadHandler* handler) {
  if (handler == nullptr) return;
  // atan2(0, 0) is 0, which would otherwise place the crank at a quarter turn.
  if (x == 0 && y == 0) {
    // At rest: a full turn.
    handler->GamePadCrankAction(1.0f);
    return;
  }
  float a = std::atan2(y, x);
  a = std::round(a * 100.0f) / 100.0f;
  // Moves zero from right to up and wraps into one turn: right (1, 0) gives 0.25, down about 0.5,
  // left about 0.75. The second constant is a quarter turn plus a full one, for angles between
  // left and up.
  const float v = a >= -1.5707964f ? a + 1.5707964f : a + 7.853982f;
  handler->GamePadCrankAction(float(double(v) / (2.0 * M_PI)));
}

void GamePadAccelerometerStickAction::StickMoved(float x, float y, GamePadHandler* handler) {
  if (handler == nullptr) return;
  float r = x * x + y * y;
  // In a corner, x and y can give a sum of 2; the cap keeps the square root real. For x 0.6 and y
  // 0, z is 0.8.
  if (r > 1) r = 1;
  handler->GamdPadAccelerometerAction(x, y, std::sqrt(1.0f - r));
}

void GamePadDirectionalStickAction::StickMoved(float x, float y, GamePadHandler* handler) {
  // Values that round to 0.000 count as centred, so 0.0004 holds no direction.
  const float xr = std::round(x * 1000.0f) / 1000.0f;
  const float yr = std::round(y * 1000.0f) / 1000.0f;
  const GamePadInput h = xr < 0 ? GamePadInputLeft : xr > 0 ? GamePadInputRight : GamePadInputNoDirection;
  const GamePadInput v = yr < 0 ? GamePadInputUp : yr > 0 ? GamePadInputDown : GamePadInputNoDirection;
  // Each half releases what it held before it presses the new direction.
  auto half = [&](GamePadInput now, GamePadInput& held, float value) {
    // An unchanged direction sends nothing, so a held stick gives one press. Going straight from
    // left to right sends left released, then right pressed. A diagonal holds one direction in
    // each half.
    if (now == held) return;
    if (held != GamePadInputNoDirection && handler != nullptr) handler->GamePadButtonAction(held, false);
    if (value != 0 && handler != nullptr) handler->GamePadButtonAction(now, true);
    held = now;
  };
  half(h, _horizontal, xr);
  half(v, _vertical, yr);
}

// These names are translated at each call and two classes share "D-Pad", so they are for display
// only; Serialize stores the number.
wxString GamePadDPadAction::Name() const { return _("D-Pad"); }
wxString GamePadDirectionalStickAction::Name() const { return _("D-Pad"); }
wxString GamePadCrankStickAction::Name() const { return _("Crank"); }
wxString GamePadAccelerometerStickAction::Name() const { return _("Accelerometer"); }
wxString GamePadNoneAction::Name() const { return _("None"); }
wxString GamePadAButtonAction::Name() const { return _("A"); }
wxString GamePadBButtonAction::Name() const { return _("B"); }
wxString GamePadUpButtonAction::Name() const { return _("Up"); }
wxString GamePadDownButtonAction::Name() const { return _("Down"); }
wxString GamePadLeftButtonAction::Name() const { return _("Left"); }
wxString GamePadRightButtonAction::Name() const { return _("Right"); }
wxString GamePadPauseButtonAction::Name() const { return _("Pause"); }
wxString GamePadMenuButtonAction::Name() const { return _("Menu"); }
wxString GamePadCrankCounterClockwiseButtonAction::Name() const { return _("Crank Counterclockwise"); }
wxString GamePadCrankClockwiseButtonAction::Name() const { return _("Crank Clockwise"); }
wxString GamePadDockCrankButtonAction::Name() const { return _("Dock Crank"); }
wxString GamePadCrankLockButtonAction::Name() const { return _("Lock Crank Stick"); }
wxString GamePadAccelerometerLockButtonAction::Name() const { return _("Lock Accelerometer Stick"); }

}  // namespace QWX
