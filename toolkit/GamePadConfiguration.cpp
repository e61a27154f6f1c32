/*
 * Holds the actions chosen for one controller's controls and converts the set to and from text.
 * The constructor either reads a stored text or picks a preset by the pad's ids, and both ways end
 * in the same setters. Those setters own what they are given: they destroy the action they
 * displace and destroy a None action on arrival, so a filled slot holds a real action. The lock
 * flags, flipped by PerformInput and consulted by IsActionActive, are not part of the text.
 */
#include "GamePadConfiguration.h"

#include <wx/log.h>

#include <cmath>
#include <memory>

#include "GamePadControlManager.h"
#include "GamePadMappingText.h"

namespace QWX {

namespace {

// An action leaves a configuration: the manager lets go of it first, so its
// list of held buttons never points at a destroyed action.
void Destroy(GamePadAction* action) {
  if (action == nullptr) return;
  GamePadControlManager::ActionWillBeDestroyed(action);
  delete action;
}

// Puts an action in a slot that owns it. Passing the action already there changes nothing; without
// that check it would be destroyed and then stored again. A None action displaces the old one and
// is then destroyed itself, so the slot ends up null.
template <typename T>
void Replace(T*& slot, T* action) {
  if (slot == action) return;
  Destroy(slot);
  slot = action;
  if (slot != nullptr && slot->Input() == GamePadInputNone) {
    Destroy(slot);
    slot = nullptr;
  }
}

const char* const kInvalidText = "Invalid serialized GamePad configuration.";

}  // namespace

GamePadConfiguration::GamePadConfiguration(GamePad* pad, const wxString& text) {
  if (pad != nullptr) {
    _vendorID = pad->VendorID();
    _productID = pad->ProductID();
  }
  // A text that is not empty rules out the preset even when none of its items can be used; the
  // controls then stay without actions and the dead zones at 0.16.
  if (!text.empty()) {
    Read(text);
    return;
  }
  if (pad == nullptr) return;
  if (_vendorID == 0x12BD && _productID == 0xD015)
    ConfigureTomeeClassicNES(pad);
  else if (_vendorID == 0 && _productID == 0)
    ConfigureNintendoPro(pad);
  else
    ConfigureDefaults(pad);
}

GamePadConfiguration::~GamePadConfiguration() {
  Destroy(_leftStickAction);
  Destroy(_rightStickAction);
  Destroy(_dpadAction);
  for (auto& entry : _buttonActions) Destroy(entry.second);
  _buttonActions.clear();
}

void GamePadConfiguration::ConfigureTomeeClassicNES(GamePad*) {
  SetButtonAction(new GamePadAButtonAction, SDL_CONTROLLER_BUTTON_A);
  SetButtonAction(new GamePadBButtonAction, SDL_CONTROLLER_BUTTON_B);
  SetButtonAction(new GamePadMenuButtonAction, SDL_CONTROLLER_BUTTON_BACK);
}

void GamePadConfiguration::ConfigureSticksAndDPad(GamePad* pad) {
  // The d-pad decides what the left stick is for: beside a d-pad it gets the accelerometer action,
  // without one the directional action. The right stick gets the crank action either way.
  const bool dpad = pad->HasDPad();
  if (dpad) SetDPadAction(new GamePadDPadAction);
  if (pad->HasLeftStick()) {
    if (dpad)
      SetLeftStickAction(new GamePadAccelerometerStickAction);
    else
      SetLeftStickAction(new GamePadDirectionalStickAction);
  }
  if (pad->HasRightStick()) SetRightStickAction(new GamePadCrankStickAction);
}

void GamePadConfiguration::ConfigureNintendoPro(GamePad* pad) {
  ConfigureSticksAndDPad(pad);
  SDL_GameController* c = pad->_controller;
  if (SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_A) == SDL_TRUE)
    SetButtonAction(new GamePadAButtonAction, SDL_CONTROLLER_BUTTON_A);
  if (SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_B) == SDL_TRUE)
    SetButtonAction(new GamePadBButtonAction, SDL_CONTROLLER_BUTTON_B);
  if (SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_GUIDE) == SDL_TRUE)
    SetButtonAction(new GamePadMenuButtonAction, SDL_CONTROLLER_BUTTON_GUIDE);
}

void GamePadConfiguration::ConfigureDefaults(GamePad* pad) {
  ConfigureSticksAndDPad(pad);
  SDL_GameController* c = pad->_controller;
  const bool hasA = SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_A) == SDL_TRUE;
  const bool hasB = SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_B) == SDL_TRUE;
  if (pad->NumberOfButtons() >= 3) {
    // The lower face button is the device's B, the right one its A.
    if (hasA) SetButtonAction(new GamePadBButtonAction, SDL_CONTROLLER_BUTTON_A);
    if (hasB) SetButtonAction(new GamePadAButtonAction, SDL_CONTROLLER_BUTTON_B);
  } else {
    if (hasA) SetButtonAction(new GamePadAButtonAction, SDL_CONTROLLER_BUTTON_A);
    if (hasB) SetButtonAction(new GamePadBButtonAction, SDL_CONTROLLER_BUTTON_B);
  }
  // Back is used only when the pad has no Start, so at most one button gets the menu action.
  if (SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_START) == SDL_TRUE)
    SetButtonAction(new GamePadMenuButtonAction, SDL_CONTROLLER_BUTTON_START);
  else if (SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_BACK) == SDL_TRUE)
    SetButtonAction(new GamePadMenuButtonAction, SDL_CONTROLLER_BUTTON_BACK);
}

void GamePadConfiguration::SetButtonAction(GamePadButtonAction* action, SDL_GameControllerButton button) {
  // Null and None both end as a missing map entry. Serialize calls each stored action without a
  // null check and relies on this.
  if (action == nullptr || action->Input() == GamePadInputNone) {
    Destroy(action);
    RemoveButtonAction(button);
    return;
  }
  auto it = _buttonActions.find(button);
  if (it != _buttonActions.end()) {
    if (it->second == action) return;
    Destroy(it->second);
    it->second = action;
  } else {
    _buttonActions[button] = action;
  }
}

void GamePadConfiguration::RemoveButtonAction(SDL_GameControllerButton button) {
  auto it = _buttonActions.find(button);
  if (it == _buttonActions.end()) return;
  Destroy(it->second);
  _buttonActions.erase(it);
}

GamePadButtonAction* GamePadConfiguration::GetButtonAction(SDL_GameControllerButton button) const {
  const auto it = _buttonActions.find(button);
  return it == _buttonActions.end() ? nullptr : it->second;
}

void GamePadConfiguration::SetLeftStickAction(GamePadStickAction* action) { Replace(_leftStickAction, action); }

void GamePadConfiguration::SetRightStickAction(GamePadStickAction* action) { Replace(_rightStickAction, action); }

void GamePadConfiguration::SetDPadAction(GamePadDPadAction* action) { Replace(_dpadAction, action); }

void GamePadConfiguration::PerformInput(GamePadInput input, bool pressed) {
  // Releases are skipped; otherwise letting go of the button would flip the lock straight back.
  if (!pressed) return;
  if (input == GamePadInputCrankLock) _crankLocked = !_crankLocked;
  if (input == GamePadInputAccelerometerLock) _accelerometerLocked = !_accelerometerLocked;
}

GamePadAction* GamePadConfiguration::IsActionActive(GamePadAction* action) const {
  if (action == nullptr) return nullptr;
  // The lock follows the action's input, not the side: it silences whichever stick holds that
  // action.
  if (action->Input() == GamePadInputAccelerometerStick && _accelerometerLocked) return nullptr;
  if (action->Input() == GamePadInputCrankStick && _crankLocked) return nullptr;
  return action;
}

wxString GamePadConfiguration::Serialize() const {
  // With no actions and the default dead zones the result is
  // root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}. Buttons come out in the order of
  // their SDL numbers, since the map is sorted by them.
  wxString text = "root{buttons{";
  for (const auto& [button, action] : _buttonActions)
    text += wxString::Format(":%i,%s", int(button), action->Serialize());
  text += "}sticks{";
  if (_rightStickAction != nullptr) text += ":r," + _rightStickAction->Serialize();
  // Written in the C locale: a comma for the decimal point could not be
  // read back, the comma being the item's separator.
  text += ":r_d," + wxString::FromUTF8(FormatGamePadFloat(_rightDeadZone));
  if (_leftStickAction != nullptr) text += ":l," + _leftStickAction->Serialize();
  text += ":l_d," + wxString::FromUTF8(FormatGamePadFloat(_leftDeadZone));
  text += "}dpad{";
  if (_dpadAction != nullptr) text += ":d," + _dpadAction->Serialize();
  text += "}}";
  return text;
}

GamePadAction* GamePadConfiguration::GamePadActionFromInput(GamePadInput input) {
  // The switch works on the plain number because a stored text can hold any integer. 10, 11 and 17
  // have no case and end in the logged default, while 0 gives null without a message. The caller
  // owns the new action.
  switch (int(input)) {
    case 0: return nullptr;
    case 1: return new GamePadDPadAction;
    case 2: return new GamePadAButtonAction;
    case 3: return new GamePadBButtonAction;
    case 4: return new GamePadUpButtonAction;
    case 5: return new GamePadDownButtonAction;
    case 6: return new GamePadLeftButtonAction;
    case 7: return new GamePadRightButtonAction;
    case 8: return new GamePadPauseButtonAction;
    case 9: return new GamePadMenuButtonAction;
    case 12: return new GamePadCrankStickAction;
    case 13: return new GamePadAccelerometerStickAction;
    case 14: return new GamePadDirectionalStickAction;
    case 15: return new GamePadCrankCounterClockwiseButtonAction;
    case 16: return new GamePadCrankClockwiseButtonAction;
    case 18: return new GamePadDockCrankButtonAction;
    case 19: return new GamePadCrankLockButtonAction;
    case 20: return new GamePadAccelerometerLockButtonAction;
    default: wxLogMessage("%s", kInvalidText); return nullptr;
  }
}

void GamePadConfiguration::Read(const wxString& text) {
  // Items are applied in the order of the text, so a later item for the same control replaces an
  // earlier one. What the text does not mention keeps its initial value.
  for (const GamePadMappingItem& item : ReadGamePadMapping(text.utf8_string())) {
    if (item.kind == GamePadMappingItem::kDeadZone) {
      // A dead zone that is no number at all would make every stick value
      // count as moved or as resting.
      if (!std::isfinite(item.zone)) continue;
      (item.key == 'r' ? _rightDeadZone : _leftDeadZone) = float(item.zone);
      continue;
    }
    // Owned here until a setter takes it, so an action that does not fit is freed at the end of
    // the loop body.
    std::unique_ptr<GamePadAction> action(GamePadActionFromInput(GamePadInput(item.input)));
    // Only an action of the control's kind is installed: a stick action on
    // a button, say, would never be called, or be called the wrong way.
    auto fits = [&](auto* typed) {
      // A null action passes and goes on to the setter, which clears the control. A number without
      // an action has been logged by then, so no second message is needed.
      if (action == nullptr || typed != nullptr) return true;
      wxLogMessage("%s", kInvalidText);
      return false;
    };
    switch (item.kind) {
      case GamePadMappingItem::kButton: {
        auto* typed = dynamic_cast<GamePadButtonAction*>(action.get());
        if (!fits(typed)) break;
        // Let go before the setter is called: the setter becomes the owner and may destroy the
        // action, which the unique_ptr would then delete again.
        action.release();
        SetButtonAction(typed, SDL_GameControllerButton(item.key));
        break;
      }
      case GamePadMappingItem::kStick: {
        auto* typed = dynamic_cast<GamePadStickAction*>(action.get());
        if (!fits(typed)) break;
        action.release();
        if (item.key == 'r')
          SetRightStickAction(typed);
        else
          SetLeftStickAction(typed);
        break;
      }
      case GamePadMappingItem::kDPad: {
        auto* typed = dynamic_cast<GamePadDPadAction*>(action.get());
        if (!fits(typed)) break;
        action.release();
        SetDPadAction(typed);
        break;
      }
      default: break;
    }
  }
}

}  // namespace QWX
