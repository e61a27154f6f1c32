// The screen recorder: the frames of a recording in order, each held as the
// one-bit map of GIF indexes its picture becomes (1 where the luminance is
// above 128, else 0), and their writing as an animated GIF.
//
// Holding the indexes instead of colour copies gives the same file: the
// GIF is made of exactly these indexes. A 400 x 240 frame takes 12,000
// bytes, so the 9,000 frames of a full recording fit in about 110 MB.
#pragma once

#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

#include "gif_encoder.h"

struct QVGifFrame {
  int width = 0, height = 0;
  // One bit per pixel, row by row, the leftmost pixel in the highest bit;
  // each row starts on a byte.
  std::vector<uint8_t> bits;
  uint16_t delay = 0;  // hundredths of a second; 0: not set yet

  bool SamePicture(const QVGifFrame& other) const {
    return width == other.width && height == other.height && bits == other.bits;
  }
};

class QVGifEncoder {
 public:
  // Appends the image's index map with the delay. A frame with delay 0 is
  // dropped when the last held frame also has delay 0.
  void RecordFrame(const wxImage& image, uint16_t delay);
  // Opens a run of unchanged frames now, unless one is open.
  void MarkDuplicateFrame();
  // Closes the open run: a last frame without a delay gets the time since
  // the run opened, in hundredths of a second rounded up.
  void ApplyTimeToDuplicateFrame();
  // Writes the held frames as a looping GIF; false when none is held or
  // the file cannot be created or written in full.
  bool Encode(const wxString& path, bool emulateColors);
  // Drops every frame and closes the run.
  void Reset();
  // Puts the frame's indexes into the writer's frame buffer and adds it
  // with the delay; false for a frame of another size or a failed write.
  static bool EncodeGIFFrame(ge_GIF* gif, const QVGifFrame& frame, uint16_t delay);
  // The index map of an image: 1 where 0.2126 R + 0.7152 G + 0.0722 B is
  // above 128.
  static void MakeIndexMap(const wxImage& image, QVGifFrame& frame);

  size_t FrameCount() const { return frames.size(); }
  const std::vector<QVGifFrame>& Frames() const { return frames; }

  // The wall clock in milliseconds; tests set their own.
  int64_t (*clock)() = WallClockMilliseconds;
  static int64_t WallClockMilliseconds();

 private:
  std::vector<QVGifFrame> frames;
  int64_t duplicateStart = -1;  // -1: no run of unchanged frames is open
};
