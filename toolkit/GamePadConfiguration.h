// What each control of one game controller does: the action of each button,
// of the two sticks and of the d-pad, the two stick dead zones and the
// stick locks. A new controller gets a preset chosen by its USB ids; a
// configured one is stored as a mapping text, one settings entry per
// vendor and product ("config[<vendor>:<product>]").
#pragma once

#include <SDL.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <map>

#include "GamePad.h"
#include "GamePadAction.h"

namespace QWX {

class GamePadConfiguration : public wxObject {
 public:
  // An empty text applies the pad's preset; any other is read.
  GamePadConfiguration(GamePad* pad, const wxString& text);
  ~GamePadConfiguration() override;

  // Takes the action; null or a None action clears the button.
  void SetButtonAction(GamePadButtonAction* action, SDL_GameControllerButton button);
  void RemoveButtonAction(SDL_GameControllerButton button);
  GamePadButtonAction* GetButtonAction(SDL_GameControllerButton button) const;
  void SetLeftStickAction(GamePadStickAction* action);
  void SetRightStickAction(GamePadStickAction* action);
  void SetDPadAction(GamePadDPadAction* action);
  // A press of a lock input toggles its lock.
  void PerformInput(GamePadInput input, bool pressed);
  // The action when it may act (not null, its stick not locked), else null.
  GamePadAction* IsActionActive(GamePadAction* action) const;
  wxString Serialize() const;

  // A new action for the input number; null for 0 and, with the message
  // "Invalid serialized GamePad configuration.", for a number of none.
  static GamePadAction* GamePadActionFromInput(GamePadInput input);

  uint16_t _vendorID = 0, _productID = 0;
  float _leftDeadZone = 0.16f, _rightDeadZone = 0.16f;
  GamePadStickAction* _leftStickAction = nullptr;
  GamePadStickAction* _rightStickAction = nullptr;
  GamePadDPadAction* _dpadAction = nullptr;
  bool _accelerometerLocked = false, _crankLocked = false;
  std::map<SDL_GameControllerButton, GamePadButtonAction*> _buttonActions;

 private:
  void ConfigureTomeeClassicNES(GamePad* pad);
  void ConfigureNintendoPro(GamePad* pad);
  void ConfigureDefaults(GamePad* pad);
  void ConfigureSticksAndDPad(GamePad* pad);
  void Read(const wxString& text);
};

}  // namespace QWX
