// Bitmap fixtures for pixel tests: ASCII art to LCDBitmap and back, and a
// PNG dump of a bitmap when a comparison fails.
//
// Art characters: '#' black, '.' white (both opaque), ' ' transparent (the
// bitmap then gets a mask). Every row must have the same length.
#ifndef QV_TESTS_BITMAP_FIXTURE_H
#define QV_TESTS_BITMAP_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/bitmap.h"

namespace qvtest {

using Art = std::vector<std::string>;

struct FixtureBitmapDeleter {
    void operator()(LCDBitmap* b) const;
};
using BitmapPtr = std::unique_ptr<LCDBitmap, FixtureBitmapDeleter>;

// Builds an owned bitmap with inline rows (flags as the constructors set
// them). It gets a mask when any pixel is ' ' or when withMask is set.
// The record is made here byte by byte, so tests of the bitmap code itself
// do not depend on the code under test.
BitmapPtr bitmapFromArt(const Art& art, bool withMask = false);

// A width x height bitmap filled with one art character.
BitmapPtr filledBitmap(int width, int height, char fill, bool withMask = false);

// The full area (padding included) as art: padding and masked-out pixels are
// ' ', the inverted flag is applied to pixels.
Art bitmapToArt(const LCDBitmap* bitmap);

// Reads one stored pixel / mask bit directly (no flags applied).
int storedPixel(const LCDBitmap* bitmap, int x, int y);
int storedMask(const LCDBitmap* bitmap, int x, int y);

// Writes the full area as an RGBA PNG (transparent where masked or padded).
bool writeBitmapPng(const LCDBitmap* bitmap, const std::string& path);

// A one-bit image, one byte per pixel: 1 white, 0 black. The goldens of
// whole screens are kept in this form as one-bit greyscale PNG files.
struct OneBitImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // row by row
    int at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const OneBitImage&) const = default;
};

// The full area of a bitmap, flags applied; masked-out and padding pixels
// count as white.
OneBitImage oneBitImageOf(const LCDBitmap* bitmap);

// Writes a one-bit greyscale PNG (sample 1 white, 0 black).
bool writeOneBitPng(const OneBitImage& image, const std::string& path);

// Reads a one-bit greyscale, non-interlaced PNG. Any other kind of PNG, a
// damaged chunk or a short image gives false with the reason in error.
bool readOneBitPng(const std::string& path, OneBitImage* image, std::string* error);

// Compares a bitmap with expected art; on a mismatch the message shows both
// and the path of a PNG dump of the actual bitmap.
::testing::AssertionResult BitmapMatches(const LCDBitmap* bitmap, const Art& expected);

}  // namespace qvtest

#define EXPECT_BITMAP(bitmap, ...) EXPECT_TRUE(::qvtest::BitmapMatches((bitmap), __VA_ARGS__))

#endif
