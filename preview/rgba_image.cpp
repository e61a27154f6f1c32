#include "rgba_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>

namespace qvpreview {

namespace {

uint8_t unitToByte(double v)
{
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 255;
    return static_cast<uint8_t>(std::lround(v * 255.0));
}

// Fills in the simplified-API description of an RGBA image.
void describe(const RGBAImage& image, png_image& png)
{
    png = {};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width());
    png.height = static_cast<png_uint_32>(image.height());
    png.format = PNG_FORMAT_RGBA;
}

}  // namespace

Colour colourFromUnit(double r, double g, double b, double a)
{
    return Colour{unitToByte(r), unitToByte(g), unitToByte(b), unitToByte(a)};
}

RGBAImage::RGBAImage(int width, int height)
{
    if (width <= 0 || height <= 0) return;
    pixels_.assign(size_t(width) * size_t(height) * 4, 0);
    width_ = width;
    height_ = height;
}

Colour RGBAImage::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return Colour{};
    const uint8_t* p = row(y) + size_t(x) * 4;
    return Colour{p[0], p[1], p[2], p[3]};
}

void RGBAImage::fill(const Rect& rect, Colour c)
{
    int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    int x1 = std::min(rect.x + rect.width, width_), y1 = std::min(rect.y + rect.height, height_);
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = row(y) + size_t(x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4) {
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
}

void RGBAImage::blend(int x, int y, Colour c, int coverage)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    int sa = c.a * std::clamp(coverage, 0, 255) / 255;
    if (sa == 0) return;
    uint8_t* p = row(y) + size_t(x) * 4;
    if (sa == 255) {
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = 255;
        return;
    }
    // Straight alpha: out = src * sa + dst * da * (1 - sa), divided by the
    // resulting alpha.
    int da = p[3];
    int oa = sa * 255 + da * (255 - sa);  // alpha scaled by 255
    if (oa == 0) return;
    auto mix = [&](int s, int d) { return uint8_t((s * sa * 255 + d * da * (255 - sa) + oa / 2) / oa); };
    p[0] = mix(c.r, p[0]);
    p[1] = mix(c.g, p[1]);
    p[2] = mix(c.b, p[2]);
    p[3] = uint8_t((oa + 127) / 255);
}

void RGBAImage::drawOver(const RGBAImage& source, int x, int y)
{
    for (int sy = 0; sy < source.height(); ++sy) {
        int dy = y + sy;
        if (dy < 0 || dy >= height_) continue;
        const uint8_t* s = source.row(sy);
        for (int sx = 0; sx < source.width(); ++sx, s += 4)
            blend(x + sx, dy, Colour{s[0], s[1], s[2], s[3]});
    }
}

bool writePNG(const RGBAImage& image, const std::string& path, std::string* error)
{
    if (image.empty()) {
        if (error) *error = "nothing to write";
        return false;
    }
    png_image png;
    describe(image, png);
    int ok = png_image_write_to_file(&png, path.c_str(), 0, image.row(0), 0, nullptr);
    if (!ok && error) *error = png.message;
    png_image_free(&png);
    return ok != 0;
}

bool encodePNG(const RGBAImage& image, std::vector<uint8_t>& out, std::string* error)
{
    out.clear();
    if (image.empty()) {
        if (error) *error = "nothing to encode";
        return false;
    }
    png_image png;
    describe(image, png);
    // Room for the worst case (stored blocks), so one compression pass does.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
    out.resize(size);
    int ok = png_image_write_to_memory(&png, out.data(), &size, 0, image.row(0), 0, nullptr);
    if (!ok && error) *error = png.message;
    out.resize(ok ? size : 0);
    png_image_free(&png);
    return ok != 0;
}

}  // namespace qvpreview
