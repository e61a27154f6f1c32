#include "DevicePicture.h"

#include <wx/imagjpeg.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstdint>
#include <cstring>

namespace qvdevice {

namespace {

constexpr long kScreenWidth = 400;
constexpr long kScreenHeight = 240;

uint32_t bigEndian32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t bigEndian16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t littleEndian16(const unsigned char* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t littleEndian32(const unsigned char* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// A PNG: the signature, then the IHDR chunk with the width and height.
void readPNG(const unsigned char* data, size_t size, PictureHeader& header)
{
  if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return;
  const uint32_t width = bigEndian32(data + 16), height = bigEndian32(data + 20);
  if (width > 0x7fffffff || height > 0x7fffffff) return;
  header.width = long(width);
  header.height = long(height);
  // Each chunk is its length, type, data and check value; the last is IEND.
  size_t at = 8;
  header.cutShort = true;
  while (size - at >= 12) {
    const uint32_t length = bigEndian32(data + at);
    if (length > 0x7fffffff || size - at - 12 < length) return;
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) {
      header.cutShort = false;
      return;
    }
    at += 12 + size_t(length);
  }
}

// A JPEG: the segments after the start marker up to the first start of a
// frame (SOF0 to SOF15 but for DHT, JPG and DAC), which holds the height
// and the width.
void readJPEG(const unsigned char* data, size_t size, PictureHeader& header)
{
  size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return;
    const unsigned char marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      at++;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    const size_t length = bigEndian16(data + at + 2);
    if (length < 2) return;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (length < 7 || at + 9 > size) return;
      header.height = long(bigEndian16(data + at + 5));
      header.width = long(bigEndian16(data + at + 7));
      return;
    }
    if (marker == 0xD9 || marker == 0xDA) return;  // end of image, start of scan: no frame before
    at += 2 + length;
  }
}

// A Windows bitmap: the file header, then the core header (16-bit sizes)
// or a later info header (32-bit sizes, a negative height for rows top
// down).
void readBMP(const unsigned char* data, size_t size, PictureHeader& header)
{
  if (size < 18) return;
  const uint32_t infoSize = littleEndian32(data + 14);
  if (infoSize == 12) {
    if (size < 22) return;
    header.width = long(littleEndian16(data + 18));
    header.height = long(littleEndian16(data + 20));
    return;
  }
  if (infoSize < 40 || size < 26) return;
  const int32_t width = int32_t(littleEndian32(data + 18)), height = int32_t(littleEndian32(data + 22));
  if (width <= 0 || height == INT32_MIN) return;
  header.width = width;
  header.height = height < 0 ? -long(height) : long(height);
}

}  // namespace

PictureHeader ReadPictureHeader(const unsigned char* data, size_t size)
{
  PictureHeader header;
  static const unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(data, kPNGSignature, 8) == 0) {
    header.format = PictureFormat::kPNG;
    readPNG(data, size, header);
  } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    header.format = PictureFormat::kJPEG;
    readJPEG(data, size, header);
  } else if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    header.format = PictureFormat::kBMP;
    readBMP(data, size, header);
  }
  return header;
}

PictureResult LoadDevicePicture(const unsigned char* data, size_t size, wxImage& picture)
{
  const PictureHeader header = ReadPictureHeader(data, size);
  wxBitmapType type;
  switch (header.format) {
  case PictureFormat::kPNG: type = wxBITMAP_TYPE_PNG; break;
  case PictureFormat::kJPEG: type = wxBITMAP_TYPE_JPEG; break;
  case PictureFormat::kBMP: type = wxBITMAP_TYPE_BMP; break;
  default: return PictureResult::kUnsupportedFormat;
  }
  if (header.width != kScreenWidth || header.height != kScreenHeight || header.cutShort)
    return PictureResult::kUnreadable;
  if (wxImage::FindHandler(type) == nullptr) {
    if (type == wxBITMAP_TYPE_PNG) wxImage::AddHandler(new wxPNGHandler);
    if (type == wxBITMAP_TYPE_JPEG) wxImage::AddHandler(new wxJPEGHandler);
    if (wxImage::FindHandler(type) == nullptr) return PictureResult::kUnsupportedFormat;
  }
  // The decoders' complaints are the result's to say.
  wxLogNull quiet;
  wxMemoryInputStream stream(data, size);
  if (!picture.LoadFile(stream, type) || picture.GetWidth() != kScreenWidth || picture.GetHeight() != kScreenHeight)
    return PictureResult::kUnreadable;
  return PictureResult::kLoaded;
}

}  // namespace qvdevice
