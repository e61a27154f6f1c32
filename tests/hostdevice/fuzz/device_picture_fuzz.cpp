// Any file handed to "Show Image on Device": its header names the format
// and size; only a PNG, JPEG or bitmap file claiming 400 x 240 reaches that
// format's decoder, and only a decoded 400 x 240 picture is taken.
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstddef>
#include <cstdint>

#include "DevicePicture.h"

namespace {

bool started = [] {
  wxInitialize();
  wxLog::EnableLogging(false);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const qvdevice::PictureHeader header = qvdevice::ReadPictureHeader(data, size);
  wxImage picture;
  const qvdevice::PictureResult result = qvdevice::LoadDevicePicture(data, size, picture);
  if (result == qvdevice::PictureResult::kLoaded &&
      (header.width != 400 || header.height != 240 || picture.GetWidth() != 400 || picture.GetHeight() != 240))
    __builtin_trap();
  if ((result == qvdevice::PictureResult::kUnsupportedFormat) != (header.format == qvdevice::PictureFormat::kUnknown))
    __builtin_trap();
  return 0;
}
