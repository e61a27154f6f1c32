// What stands behind one mapped control of a game controller: a button, the
// d-pad or a stick. The controller manager calls the action when the control
// changes; the action turns that into calls on GamePadHandler, which the
// main window implements.
#pragma once

#include <SDL.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

#include "GamePad.h"

namespace QWX {

class GamePadHandler : public wxObject {
 public:
  // The crank at an absolute position in turns (0 straight up, clockwise).
  virtual void GamePadCrankAction(float turns) = 0;
  // The crank turned by a fraction of a turn; the input gives the sense.
  virtual void GamePadIncrementAction(GamePadInput input, float turns) = 0;
  virtual void GamdPadAccelerometerAction(float x, float y, float z) = 0;
  virtual void GamePadButtonAction(GamePadInput input, bool pressed) = 0;
};

// Milliseconds of a monotonic clock, as the repeating buttons read it;
// tests set their own (null restores the steady clock).
int64_t GamePadNow();
void SetGamePadClock(int64_t (*clock)());

class GamePadAction {
 public:
  virtual ~GamePadAction() = default;
  virtual wxString Name() const;
  virtual GamePadInput Input() const;  // -1 unless a class says
  // The input number in decimal, as the mapping text stores it.
  virtual wxString Serialize() const;
};

class GamePadButtonAction : public GamePadAction {
 public:
  virtual void ButtonAction(bool pressed, GamePadHandler* handler);
  virtual bool Repeats() const { return false; }
};

// A held button that turns the crank in steps: at once, then every 50 ms
// while held; quick taps step up the gear.
class GamePadRepeatingButtonAction : public GamePadButtonAction {
 public:
  void ButtonAction(bool pressed, GamePadHandler* handler) override;
  bool Repeats() const override { return true; }
  virtual float gear1() const { return 0.03f; }
  virtual float gear2() const { return 0.06f; }
  virtual float gear3() const { return 0.12f; }

  int64_t _lastFire = 0;
  int64_t _lastRelease = -1;
  float _step = 0;
};

class GamePadDPadAction : public GamePadAction {
 public:
  wxString Name() const override;
  GamePadInput Input() const override { return GamePadInputDPad; }
  virtual void DirectionChanged(SDL_GameControllerButton button, bool pressed, GamePadHandler* handler);
};

class GamePadStickAction : public GamePadAction {
 public:
  // The stick's pair after the dead zone, each about -1..1 (x right, y down).
  virtual void StickMoved(float x, float y, GamePadHandler* handler);
};

class GamePadDirectionalStickAction : public GamePadStickAction {
 public:
  wxString Name() const override;
  GamePadInput Input() const override { return GamePadInputDirectionalStick; }
  void StickMoved(float x, float y, GamePadHandler* handler) override;

  GamePadInput _horizontal = GamePadInputNoDirection;
  GamePadInput _vertical = GamePadInputNoDirection;
};

class GamePadCrankStickAction : public GamePadStickAction {
 public:
  wxString Name() const override;
  GamePadInput Input() const override { return GamePadInputCrankStick; }
  void StickMoved(float x, float y, GamePadHandler* handler) override;
};

class GamePadAccelerometerStickAction : public GamePadStickAction {
 public:
  wxString Name() const override;
  GamePadInput Input() const override { return GamePadInputAccelerometerStick; }
  void StickMoved(float x, float y, GamePadHandler* handler) override;
};

class GamePadNoneAction : public GamePadAction {
 public:
  wxString Name() const override;
  GamePadInput Input() const override { return GamePadInputNone; }
};

#define QWX_GAMEPAD_BUTTON_ACTION(Class, Base, Number)               \
  class Class : public Base {                                        \
   public:                                                           \
    wxString Name() const override;                                  \
    GamePadInput Input() const override { return GamePadInput(Number); } \
  };

QWX_GAMEPAD_BUTTON_ACTION(GamePadAButtonAction, GamePadButtonAction, 2)
QWX_GAMEPAD_BUTTON_ACTION(GamePadBButtonAction, GamePadButtonAction, 3)
QWX_GAMEPAD_BUTTON_ACTION(GamePadUpButtonAction, GamePadButtonAction, 4)
QWX_GAMEPAD_BUTTON_ACTION(GamePadDownButtonAction, GamePadButtonAction, 5)
QWX_GAMEPAD_BUTTON_ACTION(GamePadLeftButtonAction, GamePadButtonAction, 6)
QWX_GAMEPAD_BUTTON_ACTION(GamePadRightButtonAction, GamePadButtonAction, 7)
QWX_GAMEPAD_BUTTON_ACTION(GamePadPauseButtonAction, GamePadButtonAction, 8)
QWX_GAMEPAD_BUTTON_ACTION(GamePadMenuButtonAction, GamePadButtonAction, 9)
QWX_GAMEPAD_BUTTON_ACTION(GamePadCrankCounterClockwiseButtonAction, GamePadRepeatingButtonAction, 15)
QWX_GAMEPAD_BUTTON_ACTION(GamePadCrankClockwiseButtonAction, GamePadRepeatingButtonAction, 16)
QWX_GAMEPAD_BUTTON_ACTION(GamePadDockCrankButtonAction, GamePadButtonAction, 18)
QWX_GAMEPAD_BUTTON_ACTION(GamePadCrankLockButtonAction, GamePadButtonAction, 19)
QWX_GAMEPAD_BUTTON_ACTION(GamePadAccelerometerLockButtonAction, GamePadButtonAction, 20)

#undef QWX_GAMEPAD_BUTTON_ACTION

}  // namespace QWX
