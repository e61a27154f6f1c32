// One connected game controller as the simulator sees it: its SDL handle,
// display name, USB ids, sticks and d-pad, the buttons that can be mapped
// with their generic labels, and the labels a known model prints on its
// buttons. GamePadInput is the vocabulary of device inputs a controller can
// drive; its numbers are stored in the mapping text and never change.
#pragma once

#include <SDL.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <map>
#include <vector>

namespace QWX {

enum GamePadInput : int {
  GamePadInputNone = 0,
  GamePadInputDPad = 1,
  GamePadInputA = 2,
  GamePadInputB = 3,
  GamePadInputUp = 4,
  GamePadInputDown = 5,
  GamePadInputLeft = 6,
  GamePadInputRight = 7,
  GamePadInputPause = 8,
  GamePadInputMenu = 9,
  GamePadInputCrankStick = 12,
  GamePadInputAccelerometerStick = 13,
  GamePadInputDirectionalStick = 14,
  GamePadInputCrankCounterClockwise = 15,
  GamePadInputCrankClockwise = 16,
  GamePadInputNoDirection = 17,  // the directional stick's "nothing held"; never sent or stored
  GamePadInputDockCrank = 18,
  GamePadInputCrankLock = 19,
  GamePadInputAccelerometerLock = 20,
};

// The generic labels of the button table; they also identify the rows of
// the configure dialog. Never translated.
extern const wxString GamePadButtonA;
extern const wxString GamePadButtonB;
extern const wxString GamePadButtonX;
extern const wxString GamePadButtonY;
extern const wxString GamePadButtonBack;
extern const wxString GamePadButtonGuide;
extern const wxString GamePadButtonStart;
extern const wxString GamePadButtonLeftStick;
extern const wxString GamePadButtonRightStick;
extern const wxString GamePadButtonLeftShoulder;
extern const wxString GamePadButtonRightShoulder;
extern const wxString GamePadButtonDPadUp;
extern const wxString GamePadButtonDPadDown;
extern const wxString GamePadButtonDPadLeft;
extern const wxString GamePadButtonDPadRight;
extern const wxString GamePadButtonMisc1;
extern const wxString GamePadButtonPaddle1;
extern const wxString GamePadButtonPaddle2;
extern const wxString GamePadButtonPaddle3;
extern const wxString GamePadButtonPaddle4;
extern const wxString GamePadButtonTouchpad;
extern const wxString GamePadLeftDeadZone;
extern const wxString GamePadRightDeadZone;
extern const wxString GamePadDPad;

class GamePadConfiguration;

class GamePad : public wxObject {
 public:
  // Takes over the open handle; fills the button table from what SDL
  // reports for it.
  GamePad(SDL_GameController* controller, const wxString& name);
  ~GamePad() override;

  // The text shown for the button: the model's label, else the generic one.
  virtual wxString LabelForButtonType(SDL_GameControllerButton button) const;

  uint16_t VendorID() const;
  uint16_t ProductID() const;
  bool HasLeftStick() const;
  bool HasRightStick() const;
  bool HasDPad() const;
  size_t NumberOfButtons() const { return _buttons.size(); }
  // The table's buttons in ascending order.
  std::vector<SDL_GameControllerButton> Buttons() const;
  wxString IdentifierForButtonType(SDL_GameControllerButton button) const;
  // The first button (ascending) whose generic label is exactly the text;
  // SDL_CONTROLLER_BUTTON_INVALID when none.
  SDL_GameControllerButton ButtonForIdentifier(const wxString& identifier) const;
  // "<prefix>[<vendor>:<product>]", the ids in unsigned decimal.
  wxString SerializeHeader(const wxString& prefix) const;

  GamePadConfiguration* _configuration = nullptr;  // owned
  float _leftX = 0, _leftY = 0, _rightX = 0, _rightY = 0;
  wxString _name;
  SDL_GameController* _controller = nullptr;
  std::map<SDL_GameControllerButton, wxString> _buttons;

 private:
  void FindButtons();
};

class NimbusGamePad : public GamePad {
 public:
  using GamePad::GamePad;
  wxString LabelForButtonType(SDL_GameControllerButton button) const override;
};

class XboxGamePad : public GamePad {
 public:
  using GamePad::GamePad;
  wxString LabelForButtonType(SDL_GameControllerButton button) const override;
};

class PS4GamePad : public GamePad {
 public:
  using GamePad::GamePad;
  wxString LabelForButtonType(SDL_GameControllerButton button) const override;
};

class NintendoProPad : public GamePad {
 public:
  using GamePad::GamePad;
  wxString LabelForButtonType(SDL_GameControllerButton button) const override;
};

// The model class for the USB ids: a new pad of that class.
GamePad* NewGamePadForIds(uint16_t vendor, uint16_t product, SDL_GameController* controller, const wxString& name);

}  // namespace QWX
