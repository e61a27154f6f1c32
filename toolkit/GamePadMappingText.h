// The reader of a game controller's stored mapping text, without the
// window toolkit, so a fuzz target can run it alone. The text is
// "root{buttons{:<button>,<input>...}sticks{:r,<input>:r_d,<zone>...}dpad{:d,<input>}}";
// elements come in any order and more than once, later items win, and what
// cannot be read is skipped. Numbers are read in the C locale.
#pragma once

#include <string>
#include <vector>

namespace QWX {

struct GamePadMappingItem {
  enum Kind { kButton, kStick, kDeadZone, kDPad };
  Kind kind;
  int key = 0;    // kButton: the SDL button number; kStick, kDeadZone: 'r' or 'l'
  int input = 0;  // kButton, kStick, kDPad: the input number
  double zone = 0;  // kDeadZone
};

// The items of the text, in the order they are to be applied.
std::vector<GamePadMappingItem> ReadGamePadMapping(const std::string& text);

// The whole text as a floating-point number (strtod's rules, C locale).
bool ParseGamePadNumber(const std::string& text, double& value);

// A number of six decimals, as "%f" writes it in the C locale.
std::string FormatGamePadFloat(double value);

}  // namespace QWX
