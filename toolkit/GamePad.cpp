/*
 * Wraps one SDL controller: the constructor asks SDL once which mappable buttons exist and keeps
 * them in _buttons with their generic labels. Two kinds of text must be kept apart: the
 * identifier, which is that generic label and the same for all models, and the shown label, which
 * the model classes override for some buttons. NewGamePadForIds chooses the class from the USB
 * ids. The model classes add no state, so the choice changes only what LabelForButtonType returns.
 */
#include "GamePad.h"

#include "GamePadConfiguration.h"

namespace QWX {

// These texts double as lookup keys for ButtonForIdentifier, so changing one breaks the match with
// any text that holds the old one. FindButtons makes no rows for the stick presses, the single
// d-pad directions, the dead zones or the d-pad as a whole.
const wxString GamePadButtonA = "A";
const wxString GamePadButtonB = "B";
const wxString GamePadButtonX = "X";
const wxString GamePadButtonY = "Y";
const wxString GamePadButtonBack = "Back";
const wxString GamePadButtonGuide = "Guide";
const wxString GamePadButtonStart = "Start";
const wxString GamePadButtonLeftStick = "Left Stick";
const wxString GamePadButtonRightStick = "Right Stick";
const wxString GamePadButtonLeftShoulder = "L1";
const wxString GamePadButtonRightShoulder = "R1";
const wxString GamePadButtonDPadUp = "D-Pad Up";
const wxString GamePadButtonDPadDown = "D-Pad Down";
const wxString GamePadButtonDPadLeft = "D-Pad Left";
const wxString GamePadButtonDPadRight = "D-Pad Right";
const wxString GamePadButtonMisc1 = "Misc";
const wxString GamePadButtonPaddle1 = "Paddle 1";
const wxString GamePadButtonPaddle2 = "Paddle 2";
const wxString GamePadButtonPaddle3 = "Paddle 3";
const wxString GamePadButtonPaddle4 = "Paddle 4";
const wxString GamePadButtonTouchpad = "Touchpad";
const wxString GamePadLeftDeadZone = "Left Dead Zone";
const wxString GamePadRightDeadZone = "Right Dead Zone";
const wxString GamePadDPad = "D-Pad";

// FindButtons queries _controller, so it has to run after the member is set.
GamePad::GamePad(SDL_GameController* controller, const wxString& name) : _name(name), _controller(controller) {
  FindButtons();
}

// The pad owns both its configuration and the SDL handle. It must not be copied, since each copy
// would delete and close the same ones.
GamePad::~GamePad() {
  delete _configuration;
  _configuration = nullptr;
  // At program exit SDL may have shut down first and closed the handle
  // itself; closing it again would touch freed memory.
  if (_controller != nullptr && SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) SDL_GameControllerClose(_controller);
  _controller = nullptr;
}

void GamePad::FindButtons() {
  // Stick presses cannot be mapped and the d-pad maps as one unit, so
  // neither enters the table.
  const std::pair<SDL_GameControllerButton, const wxString*> rows[] = {
      {SDL_CONTROLLER_BUTTON_A, &GamePadButtonA},
      {SDL_CONTROLLER_BUTTON_B, &GamePadButtonB},
      {SDL_CONTROLLER_BUTTON_X, &GamePadButtonX},
      {SDL_CONTROLLER_BUTTON_Y, &GamePadButtonY},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, &GamePadButtonLeftShoulder},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, &GamePadButtonRightShoulder},
      {SDL_CONTROLLER_BUTTON_START, &GamePadButtonStart},
      {SDL_CONTROLLER_BUTTON_BACK, &GamePadButtonBack},
      {SDL_CONTROLLER_BUTTON_GUIDE, &GamePadButtonGuide},
      {SDL_CONTROLLER_BUTTON_MISC1, &GamePadButtonMisc1},
      {SDL_CONTROLLER_BUTTON_PADDLE1, &GamePadButtonPaddle1},
      {SDL_CONTROLLER_BUTTON_PADDLE2, &GamePadButtonPaddle2},
      {SDL_CONTROLLER_BUTTON_PADDLE3, &GamePadButtonPaddle3},
      {SDL_CONTROLLER_BUTTON_PADDLE4, &GamePadButtonPaddle4},
      {SDL_CONTROLLER_BUTTON_TOUCHPAD, &GamePadButtonTouchpad},
  };
  // Only buttons SDL reports for this controller get a row, so a pad without paddles has no paddle
  // entries and NumberOfButtons() counts just what can be mapped.
  for (const auto& [button, label] : rows)
    if (SDL_GameControllerHasButton(_controller, button) == SDL_TRUE) _buttons[button] = *label;
}

// SDL answers 0 when it does not know the id; the same holds for ProductID.
uint16_t GamePad::VendorID() const { return SDL_GameControllerGetVendor(_controller); }

uint16_t GamePad::ProductID() const { return SDL_GameControllerGetProduct(_controller); }

// Both axes are required; a controller with only one of them counts as having no stick.
bool GamePad::HasLeftStick() const {
  return SDL_GameControllerHasAxis(_controller, SDL_CONTROLLER_AXIS_LEFTX) == SDL_TRUE &&
         SDL_GameControllerHasAxis(_controller, SDL_CONTROLLER_AXIS_LEFTY) == SDL_TRUE;
}

bool GamePad::HasRightStick() const {
  return SDL_GameControllerHasAxis(_controller, SDL_CONTROLLER_AXIS_RIGHTX) == SDL_TRUE &&
         SDL_GameControllerHasAxis(_controller, SDL_CONTROLLER_AXIS_RIGHTY) == SDL_TRUE;
}

// The up direction alone stands for the whole d-pad.
bool GamePad::HasDPad() const { return SDL_GameControllerHasButton(_controller, SDL_CONTROLLER_BUTTON_DPAD_UP) == SDL_TRUE; }

std::vector<SDL_GameControllerButton> GamePad::Buttons() const {
  std::vector<SDL_GameControllerButton> out;
  // The map is sorted by button number, which gives the ascending order.
  for (const auto& entry : _buttons) out.push_back(entry.first);
  return out;
}

wxString GamePad::IdentifierForButtonType(SDL_GameControllerButton button) const {
  // Uses find rather than the index operator, which would add an empty row for an unknown button.
  // A button outside the table yields an empty text.
  const auto it = _buttons.find(button);
  return it == _buttons.end() ? wxString() : it->second;
}

wxString GamePad::LabelForButtonType(SDL_GameControllerButton button) const { return IdentifierForButtonType(button); }

// Compares generic labels, not shown ones: on a PS4GamePad the back button is found by "Back", not
// by "Share". The match is case-sensitive.
SDL_GameControllerButton GamePad::ButtonForIdentifier(const wxString& identifier) const {
  for (const auto& [button, label] : _buttons)
    if (label == identifier) return button;
  return SDL_CONTROLLER_BUTTON_INVALID;
}

wxString GamePad::SerializeHeader(const wxString& prefix) const {
  // Ids 0x054C and 0x05C4 with prefix "pad" give "pad[1356:1476]". The casts match the %u
  // specifiers.
  return wxString::Format("%s[%u:%u]", prefix, unsigned(VendorID()), unsigned(ProductID()));
}

// Here "Menu" is the guide button, while on XboxGamePad it is the start button, so a shown label
// does not identify a button across models.
wxString NimbusGamePad::LabelForButtonType(SDL_GameControllerButton button) const {
  if (button == SDL_CONTROLLER_BUTTON_GUIDE) return "Menu";
  return GamePad::LabelForButtonType(button);
}

wxString XboxGamePad::LabelForButtonType(SDL_GameControllerButton button) const {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_BACK: return "View";
    case SDL_CONTROLLER_BUTTON_GUIDE: return "Xbox";
    case SDL_CONTROLLER_BUTTON_START: return "Menu";
    default: return GamePad::LabelForButtonType(button);
  }
}

wxString PS4GamePad::LabelForButtonType(SDL_GameControllerButton button) const {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_BACK: return "Share";
    case SDL_CONTROLLER_BUTTON_START: return "Options";
    // SDL names the face buttons by position, so A, B, X and Y (bottom, right, left, top) become
    // the cross, circle, square and triangle signs.
    case SDL_CONTROLLER_BUTTON_A: return wxString(wxUniChar(0x2715));
    case SDL_CONTROLLER_BUTTON_B: return wxString(wxUniChar(0x25CB));
    case SDL_CONTROLLER_BUTTON_X: return wxString(wxUniChar(0x25A2));
    case SDL_CONTROLLER_BUTTON_Y: return wxString(wxUniChar(0x25B3));
    default: return GamePad::LabelForButtonType(button);
  }
}

wxString NintendoProPad::LabelForButtonType(SDL_GameControllerButton button) const {
  switch (button) {
    // A minus sign and, for the guide button, a house. The letter buttons keep their generic
    // labels.
    case SDL_CONTROLLER_BUTTON_BACK: return wxString(wxUniChar(0x2212));
    case SDL_CONTROLLER_BUTTON_GUIDE: return wxString(wxUniChar(0x2302));
    case SDL_CONTROLLER_BUTTON_START: return "+";
    default: return GamePad::LabelForButtonType(button);
  }
}

// The caller owns the new pad, and the pad owns the controller handle. Vendor and product must
// both match a row; any other pair gets the plain GamePad with generic labels.
GamePad* NewGamePadForIds(uint16_t vendor, uint16_t product, SDL_GameController* controller, const wxString& name) {
  if (vendor == 0x054C && (product == 0x05C4 || product == 0x09CC || product == 0x0CE6))
    return new PS4GamePad(controller, name);
  if (vendor == 0x0111 && product == 0x1420) return new NimbusGamePad(controller, name);
  if (vendor == 0x045E && product == 0x02FD) return new XboxGamePad(controller, name);
  if (vendor == 0 && product == 0) return new NintendoProPad(controller, name);
  return new GamePad(controller, name);
}

}  // namespace QWX
