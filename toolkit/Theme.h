// The look of the drawn device: a record the main window owns and fills
// from the appearance setting, and the skin reads for all its colours.
#pragma once

#include <wx/colour.h>

#include "DeviceColors.h"

namespace QWX {

struct Theme {
  wxColour bodyColor = Color_Device;
  wxColour textColor = Color_DarkText;
  double shade = -0.04;
  wxColour lcdWhite = Color_DisplayWhite;
  wxColour lcdBlack = Color_DisplayBlack;
  bool dark = false;
};

}  // namespace QWX
