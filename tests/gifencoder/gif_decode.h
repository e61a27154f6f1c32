// Reads a GIF file back with giflib: the canvas, the global palette, the
// loop count and every frame with its box, its graphic control block and
// its pixel indexes, so a test can check an encoder's output as a real
// decoder sees it.
#pragma once

#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace giftest {

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  bool hasControl = false;  // a graphic control extension came before it
  int delay = 0, disposal = 0, transparent = -1;
  std::vector<uint8_t> pixels;  // width * height indexes, row by row
};

struct Gif {
  std::string error;  // empty when giflib read the whole file
  int width = 0, height = 0;
  std::vector<std::array<uint8_t, 3>> palette;
  int loop = -1;  // the NETSCAPE2.0 loop count; -1 without one
  std::vector<Frame> frames;
};

inline Gif Decode(const std::string& path) {
  Gif out;
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  if (gif == nullptr) {
    out.error = GifErrorString(err);
    return out;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    out.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &err);
    return out;
  }
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  if (gif->SColorMap != nullptr)
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      out.palette.push_back({c.Red, c.Green, c.Blue});
    }
  auto findLoop = [&](const ExtensionBlock* blocks, int count) {
    for (int i = 0; i + 1 < count; ++i)
      if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
          std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0 && blocks[i + 1].ByteCount == 3)
        out.loop = blocks[i + 1].Bytes[1] | (blocks[i + 1].Bytes[2] << 8);
  };
  findLoop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    if (i == 0) findLoop(image.ExtensionBlocks, image.ExtensionBlockCount);
    Frame f;
    f.left = image.ImageDesc.Left;
    f.top = image.ImageDesc.Top;
    f.width = image.ImageDesc.Width;
    f.height = image.ImageDesc.Height;
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
      f.hasControl = true;
      f.delay = gcb.DelayTime;
      f.disposal = gcb.DisposalMode;
      f.transparent = gcb.TransparentColor;
    }
    f.pixels.assign(image.RasterBits, image.RasterBits + size_t(f.width) * f.height);
    out.frames.push_back(std::move(f));
  }
  DGifCloseFile(gif, &err);
  return out;
}

// The canvas after drawing frames 0 .. last over each other, each at its
// box (the encoder's frames never dispose).
inline std::vector<uint8_t> Canvas(const Gif& gif, size_t last) {
  std::vector<uint8_t> canvas(size_t(gif.width) * gif.height, 0);
  for (size_t i = 0; i <= last && i < gif.frames.size(); ++i) {
    const Frame& f = gif.frames[i];
    if (f.left + f.width > gif.width || f.top + f.height > gif.height) continue;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        canvas[size_t(f.top + y) * gif.width + f.left + x] = f.pixels[size_t(y) * f.width + x];
  }
  return canvas;
}

}  // namespace giftest
