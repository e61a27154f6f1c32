// "Show Image on Device" reads a file's header before decoding: the format
// from its first bytes, the size the header claims, and only a PNG, JPEG or
// bitmap file of 400 x 240 reaches that format's decoder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DevicePicture.h"

namespace {

using qvdevice::PictureFormat;
using qvdevice::PictureResult;

std::vector<unsigned char> corpusFile(const char* name)
{
  std::ifstream in(std::string(QV_DEVICE_PICTURE_CORPUS) + "/" + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DevicePicture, TakesOnlyTheOfferedFormatsAtTheScreensSize)
{
  const struct {
    const char* file;
    PictureFormat format;
    long width, height;
    PictureResult result;
  } cases[] = {
      {"screen.png", PictureFormat::kPNG, 400, 240, PictureResult::kLoaded},
      {"screen.bmp", PictureFormat::kBMP, 400, 240, PictureResult::kLoaded},
      // Claims the size but holds no pixels: the decoder refuses it.
      {"core.bmp", PictureFormat::kBMP, 400, 240, PictureResult::kUnreadable},
      // A scan cut short decodes as far as its data goes.
      {"frame.jpg", PictureFormat::kJPEG, 400, 240, PictureResult::kLoaded},
      // 100,000 x 100,000 claimed: refused before any decoding.
      {"huge.png", PictureFormat::kPNG, 100000, 100000, PictureResult::kUnreadable},
      // An image data chunk claiming 8 MiB in a file of 63 bytes: refused
      // before the decoder spins on it for most of a minute.
      {"cut_short.png", PictureFormat::kPNG, 400, 240, PictureResult::kUnreadable},
      {"picture.gif", PictureFormat::kUnknown, 0, 0, PictureResult::kUnsupportedFormat},
      {"picture.tif", PictureFormat::kUnknown, 0, 0, PictureResult::kUnsupportedFormat},
  };
  for (const auto& c : cases) {
    const std::vector<unsigned char> bytes = corpusFile(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const qvdevice::PictureHeader header = qvdevice::ReadPictureHeader(bytes.data(), bytes.size());
    EXPECT_EQ(header.format, c.format) << c.file;
    EXPECT_EQ(header.width, c.width) << c.file;
    EXPECT_EQ(header.height, c.height) << c.file;
    wxImage picture;
    EXPECT_EQ(qvdevice::LoadDevicePicture(bytes.data(), bytes.size(), picture), c.result) << c.file;
    if (c.result == PictureResult::kLoaded) EXPECT_EQ(picture.GetSize(), wxSize(400, 240)) << c.file;
  }
}

}  // namespace
