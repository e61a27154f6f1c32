// Turning the host's one-bit display buffers into colour pixels: the screen
// with its rotation and display colours, and the developer overlays with
// the game's display scale and offset, blended over it by their alpha.
//
// Plain pixel arrays (8-bit RGB rows, and a separate alpha plane where the
// image has one), so the main window's images and the frame benchmark share
// the same code. No toolkit header.
#ifndef QV_HOST_APP_DISPLAY_CONVERSION_H
#define QV_HOST_APP_DISPLAY_CONVERSION_H

#include <stdint.h>

namespace qvhost {

// A colour word: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
constexpr uint32_t packColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// The destination of a conversion: width × height pixels of three bytes,
// and, when alpha is not null, one alpha byte a pixel.
struct PixelTarget {
    uint8_t* rgb = nullptr;
    uint8_t* alpha = nullptr;
    int width = 0;
    int height = 0;
};

// Writes every pixel of the 400 × 240 device screen into the target, turned
// by the rotation (0 upright, 1 a quarter turn clockwise, 2 half a turn,
// 3 a quarter turn counter-clockwise): a device pixel whose bit is set in the
// buffer (bit 7 the leftmost of a byte) takes setColour, every other pixel,
// also those the scale and offset move outside the source, clearColour.
// The source pixel of device pixel (x, y) is ((x - offsetX) >> scaleShift,
// (y - offsetY) >> scaleShift). A null buffer leaves the target as it is.
// The target must be 400 × 240 (rotations 0, 2) or 240 × 400 (1, 3).
void convertOneBitBuffer(const PixelTarget& target, const uint8_t* buffer, int rotation, uint32_t setColour,
                         uint32_t clearColour, int scaleShift, int offsetX, int offsetY, int rowBytes);

// Blends source over destination by the source's alpha: each of red, green
// and blue becomes dst × (255 − a) / 256 + src × a / 256, the two quotients
// taken separately in integers. The destination's alpha stays. Both have
// the destination's size; a source without alpha leaves the destination.
void alphaBlendPixels(const PixelTarget& destination, const PixelTarget& source);

// Whether the 400 × 240 device pixels of a one-bit buffer are all clear
// (an overlay with nothing drawn); a null buffer is not.
bool oneBitBufferIsClear(const uint8_t* buffer, int rowBytes);

// The colour an opaque pixel of `colour` takes when a pixel of alpha 0 is
// blended over it (alphaBlendPixels loses a step there): screen colours
// converted with it give what an empty overlay's blend gives, in one pass.
uint32_t colourUnderClearOverlay(uint32_t colour);

}  // namespace qvhost

#endif
