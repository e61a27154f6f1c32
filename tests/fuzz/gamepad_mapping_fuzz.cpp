// Feeds arbitrary text to the game controller mapping reader. Whatever it
// reads, written again in the stored form, must read back to the same
// items (dead zones to six decimals).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "GamePadMappingText.h"

namespace {

// Each item gets a block of its own inside one root, in list order, because the result is compared
// index by index. A button with key 3 and input 7 gives root{buttons{:3,7}}; an empty list gives
// root{}, which must read back to no items.
std::string Write(const std::vector<QWX::GamePadMappingItem>& items) {
  std::string text = "root{";
  for (const QWX::GamePadMappingItem& item : items) {
    switch (item.kind) {
      case QWX::GamePadMappingItem::kButton:
        text += "buttons{:" + std::to_string(item.key) + "," + std::to_string(item.input) + "}";
        break;
      case QWX::GamePadMappingItem::kStick:
        text += std::string("sticks{:") + char(item.key) + "," + std::to_string(item.input) + "}";
        break;
      case QWX::GamePadMappingItem::kDeadZone:
        // The _d after the key letter is what tells a dead zone from a stick assignment.
        text += std::string("sticks{:") + char(item.key) + "_d," + QWX::FormatGamePadFloat(item.zone) + "}";
        break;
      case QWX::GamePadMappingItem::kDPad: text += "dpad{:d," + std::to_string(item.input) + "}"; break;
    }
  }
  return text + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<QWX::GamePadMappingItem> items = QWX::ReadGamePadMapping(text);
  for (const QWX::GamePadMappingItem& item : items) {
    // Write puts these keys out as a single char, so they are checked before the round trip.
    if (item.kind == QWX::GamePadMappingItem::kStick || item.kind == QWX::GamePadMappingItem::kDeadZone)
      if (item.key != 'r' && item.key != 'l') std::abort();
  }
  const std::vector<QWX::GamePadMappingItem> again = QWX::ReadGamePadMapping(Write(items));
  if (again.size() != items.size()) std::abort();
  for (size_t i = 0; i < items.size(); ++i) {
    const QWX::GamePadMappingItem &a = items[i], &b = again[i];
    if (a.kind != b.kind || a.key != b.key || a.input != b.input) std::abort();
    // Infinite, NaN and very large zones need only keep their kind, key and input. For the others
    // rounding is allowed: 0.1234567 may come back as 0.123457, about 3e-7 away.
    if (a.kind == QWX::GamePadMappingItem::kDeadZone && std::isfinite(a.zone) && std::fabs(a.zone) < 1e9 &&
        std::fabs(a.zone - b.zone) > 1e-6)
      std::abort();
  }
  return 0;
}
