// Named colours of the drawn device and of the simulated display.
#pragma once

#include <wx/colour.h>

namespace QWX {

extern const wxColour Color_Device;        // body of the emulated device look
extern const wxColour Color_LightText;
extern const wxColour Color_MidText;
extern const wxColour Color_DarkText;      // the only colour that is not opaque
extern const wxColour Color_MidBG;
extern const wxColour Color_DarkBG;
extern const wxColour Color_DarkerBG;
extern const wxColour Color_DisplayWhite;  // a white screen pixel, emulated look
extern const wxColour Color_DisplayBlack;  // a black screen pixel, emulated look

}  // namespace QWX
