/*
 * Reads the stored mapping text into items and converts its numbers independently of the user's
 * locale. ReadGamePadMapping cuts the text at the braces into names and bodies, and ReadBody cuts
 * each body into key and value pairs. A malformed item is dropped alone, while an unknown name
 * ends the reading and keeps the items found so far.
 */
#include "GamePadMappingText.h"

#include <locale.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace QWX {

namespace {

// Splits as the toolkit's tokenizer does in its default mode with these
// delimiters: empty tokens between adjacent delimiters, none after a
// delimiter that ends the text.
std::vector<std::string> Split(const std::string& text, const char* delimiters) {
  // The empty tokens matter: buttons{}sticks{ yields an empty body between the two names, which
  // keeps names and bodies in step.
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of(delimiters, pos);
    if (end == std::string::npos) {
      tokens.push_back(text.substr(pos));
      break;
    }
    tokens.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return tokens;
}

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// A number cut toward zero; false when it is none or lies outside int.
bool ParseInteger(const std::string& text, int& value) {
  double d;
  if (!ParseGamePadNumber(text, d)) return false;
  // The bounds allow for the cut, so 2147483647.9 still fits and becomes 2147483647. The test is
  // written as a negation so that NaN, for which both comparisons are false, is refused.
  if (!(d > double(INT_MIN) - 1.0 && d < double(INT_MAX) + 1.0)) return false;
  value = int(d);
  return true;
}

void ReadBody(const std::string& element, const std::string& body, std::vector<GamePadMappingItem>& items) {
  for (const std::string& item : Split(body, ":")) {
    if (item.empty()) continue;
    const size_t comma = item.find(',');
    if (comma == std::string::npos) continue;
    const std::string key = item.substr(0, comma), value = item.substr(comma + 1);
    GamePadMappingItem out{};
    if (element == "buttons") {
      out.kind = GamePadMappingItem::kButton;
      if (!ParseInteger(key, out.key) || !ParseInteger(value, out.input)) continue;
    } else if (element == "sticks") {
      if (key == "r" || key == "l") {
        out.kind = GamePadMappingItem::kStick;
        out.key = key[0];
        if (!ParseInteger(value, out.input)) continue;
      } else if (key == "r_d" || key == "l_d") {
        out.kind = GamePadMappingItem::kDeadZone;
        out.key = key[0];
        if (!ParseGamePadNumber(value, out.zone)) continue;
      } else {
        continue;
      }
    } else {  // dpad
      if (key != "d") continue;
      out.kind = GamePadMappingItem::kDPad;
      if (!ParseInteger(value, out.input)) continue;
    }
    items.push_back(out);
  }
}

}  // namespace

bool ParseGamePadNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double d = strtod_l(text.c_str(), &end, CLocale());
  // The number must fill the whole text: 1.5x fails, and the size comparison also refuses a text
  // with a null character inside. On failure the caller's value stays untouched.
  if (end == text.c_str() || *end != '\0' || size_t(end - text.c_str()) != text.size()) return false;
  value = d;
  return true;
}

std::string FormatGamePadFloat(double value) {
  // The largest double needs 309 digits before the point, so with sign, point and six decimals 317
  // characters are enough.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return "0.000000";
  return std::string(buffer, result.ptr);
}

std::vector<GamePadMappingItem> ReadGamePadMapping(const std::string& text) {
  std::vector<GamePadMappingItem> items;
  const std::vector<std::string> tokens = Split(text, "{}");
  size_t i = 0;
  if (tokens.empty()) return items;
  std::string name = tokens[i++];
  // For root{buttons{:0,2}} the tokens are root, buttons, :0,2 and an empty one. Root only moves
  // on to the next name, buttons takes the body after it, and the empty name ends the loop.
  for (;;) {
    if (name == "root") {
      if (i >= tokens.size()) break;
      name = tokens[i++];
    } else if (name == "buttons" || name == "sticks" || name == "dpad") {
      if (i >= tokens.size()) break;
      ReadBody(name, tokens[i++], items);
      if (i >= tokens.size()) break;
      name = tokens[i++];
    } else {
      break;
    }
  }
  return items;
}

}  // namespace QWX
