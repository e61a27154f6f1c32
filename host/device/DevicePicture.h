// The picture "Show Image on Device" sends: a PNG, JPEG or Windows bitmap
// file (the formats its file selector offers) of exactly the screen's
// 400 x 240 pixels. The format and the size are read from the file's header
// before any decoder runs, so a file of another kind never reaches the
// toolkit's other image handlers and a header claiming a huge picture is
// refused without decoding it.
#pragma once

#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>

namespace qvdevice {

enum class PictureFormat { kUnknown, kPNG, kJPEG, kBMP };

// The format the first bytes name, the width and height its header claims
// (0 when the header does not say), and for a PNG whether its chunks run
// whole up to the end chunk (the decoder would otherwise spin on a chunk
// claiming more bytes than the file holds).
struct PictureHeader {
  PictureFormat format = PictureFormat::kUnknown;
  long width = 0, height = 0;
  bool cutShort = false;
};
PictureHeader ReadPictureHeader(const unsigned char* data, size_t size);

enum class PictureResult { kLoaded, kUnsupportedFormat, kUnreadable };

// Decodes the file's bytes into `picture` with the one handler of its
// format (registered here when missing); kLoaded only for a 400 x 240
// picture.
PictureResult LoadDevicePicture(const unsigned char* data, size_t size, wxImage& picture);

}  // namespace qvdevice
