// The look of the drawn device: a record the main window owns and fills
// from the appearance setting, and the skin panel reads through a pointer
// for all its colours. The main window names it Theme.
#pragma once

#include <wx/colour.h>

#include "DeviceColors.h"

namespace QWX {

struct DeviceInterfaceColors {
  wxColour bodyColor = Color_Device;       // panel, LCD box and button backgrounds
  wxColour textColor = Color_DarkText;     // labels and the buttons' foreground
  double lightnessDelta = -0.04;           // screen black to screen frame colour
  wxColour displayWhite = Color_DisplayWhite;
  wxColour displayBlack = Color_DisplayBlack;
  bool useAlternateImages = false;         // the light pictures of the d-pad
};

using Theme = DeviceInterfaceColors;

}  // namespace QWX
