/*
 * Defines the shared colours as red, green, blue and alpha; they are built at static
 * initialization, so other files' global initializers must not read them.
 */
#include "DeviceColors.h"

namespace QWX {

const wxColour Color_Device(255, 192, 50, 255);
const wxColour Color_LightText(232, 232, 232, 255);
const wxColour Color_MidText(172, 173, 173, 255);
const wxColour Color_DarkText(0, 0, 0, 145);
const wxColour Color_MidBG(69, 69, 69, 255);
const wxColour Color_DarkBG(39, 39, 39, 255);
const wxColour Color_DarkerBG(33, 33, 33, 255);
const wxColour Color_DisplayWhite(215, 212, 204, 255);
const wxColour Color_DisplayBlack(50, 47, 41, 255);

}  // namespace QWX
