// The programs' own drawing surface: a straight-alpha RGBA image, 8 bits a
// channel, rows top to bottom. It stands where the desktop's image classes
// and bitmap contexts would be, and is written out as PNG.
#ifndef QV_PREVIEW_RGBA_IMAGE_H
#define QV_PREVIEW_RGBA_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace qvpreview {

struct Colour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A colour from components 0..1, rounded to the nearest 8-bit value.
Colour colourFromUnit(double r, double g, double b, double a = 1.0);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;  // top-left origin
};

class RGBAImage {
public:
    RGBAImage() = default;
    // A transparent image; throws std::bad_alloc when there is no room.
    RGBAImage(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }

    uint8_t* row(int y) { return pixels_.data() + size_t(y) * size_t(width_) * 4; }
    const uint8_t* row(int y) const { return pixels_.data() + size_t(y) * size_t(width_) * 4; }
    Colour pixel(int x, int y) const;

    // Replaces every pixel of the rectangle (clipped to the image).
    void fill(const Rect& rect, Colour c);
    void fill(Colour c) { fill(Rect{0, 0, width_, height_}, c); }
    // Source-over of one pixel; coverage 0..255 scales the colour's alpha.
    void blend(int x, int y, Colour c, int coverage = 255)
    {
        if (unsigned(x) >= unsigned(width_) || unsigned(y) >= unsigned(height_)) return;
        if (c.a == 255 && coverage >= 255) {
            uint8_t* p = row(y) + size_t(x) * 4;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
            return;
        }
        if (c.a == 0 || coverage <= 0) return;
        blendPartial(x, y, c, coverage);
    }
    // The other image's pixels over this one with their top-left corner at
    // (x, y), source-over.
    void drawOver(const RGBAImage& source, int x, int y);

private:
    void blendPartial(int x, int y, Colour c, int coverage);

    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
};

// Writes the image as an 8-bit RGBA PNG. False with a reason when that fails.
bool writePNG(const RGBAImage& image, const std::string& path, std::string* error);
// The same into memory (for the benchmarks and the fuzz target).
bool encodePNG(const RGBAImage& image, std::vector<uint8_t>& out, std::string* error);

}  // namespace qvpreview

#endif
