/*
 * Holds pixels in one packed buffer, composites colours over them and compresses the result with
 * libpng's simplified API. Compositing goes through blend(), which settles the opaque and
 * invisible cases itself and leaves the rest to blendPartial(). Both PNG functions share
 * describe(), which picks a palette or plain RGBA and only points at the pixels, so the image and
 * the index tables have to live until the write is done.
 */
#include "rgba_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvpreview {

namespace {

uint8_t unitToByte(double v)
{
    // Written as a negated test so that NaN gives 0 too; 0.5 becomes 127.5 and rounds to 128.
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 255;
    return static_cast<uint8_t>(std::lround(v * 255.0));
}

// The picture as colour indices with their table when it has at most 256
// colours (pictures of one-bit images have three or four): a quarter of the
// bytes to compress.
struct Indexed {
    std::vector<uint8_t> indices;
    std::vector<uint8_t> colourmap;  // RGBA entries
};

// Returns false at the 257th distinct colour and leaves out partly filled, so its contents must
// not be used then.
bool indexColours(const RGBAImage& image, Indexed& out)
{
    uint32_t colours[256];
    int count = 0;
    uint32_t last = 0;
    int lastIndex = -1;
    out.indices.resize(size_t(image.width()) * size_t(image.height()));
    uint8_t* to = out.indices.data();
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* p = image.row(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            uint32_t c;
            memcpy(&c, p, 4);
            // Runs of one colour skip the search. lastIndex starts at -1 because the first pixel
            // may be transparent black, which equals the starting value of last.
            if (lastIndex < 0 || c != last) {
                int k = 0;
                while (k < count && colours[k] != c) ++k;
                if (k == count) {
                    if (count == 256) return false;
                    colours[count++] = c;
                }
                last = c;
                lastIndex = k;
            }
            *to++ = uint8_t(lastIndex);
        }
    }
    out.colourmap.resize(size_t(count) * 4);
    // The colours were read as raw bytes, so copying them back gives R, G, B, A whatever the
    // machine's byte order.
    memcpy(out.colourmap.data(), colours, size_t(count) * 4);
    return true;
}

// Fills in the simplified-API description of the image, indexed when it
// can be; *data is what to hand the writer.
void describe(const RGBAImage& image, png_image& png, Indexed& indexed, const void** data, const void** colourmap)
{
    png = {};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width());
    png.height = static_cast<png_uint_32>(image.height());
    if (indexColours(image, indexed)) {
        png.format = PNG_FORMAT_RGBA_COLORMAP;
        png.colormap_entries = static_cast<png_uint_32>(indexed.colourmap.size() / 4);
        *data = indexed.indices.data();
        *colourmap = indexed.colourmap.data();
    } else {
        png.format = PNG_FORMAT_RGBA;
        *data = image.row(0);
        *colourmap = nullptr;
    }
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
    // A rectangle outside the image makes the end no larger than the start, so nothing is filled;
    // x = -5 with width 10 fills columns 0 to 4.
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

// (x, y) must lie inside the image, which blend() has checked. White with alpha 128 over opaque
// black at full coverage: sa is 128, oa is 128 * 255 + 255 * 127 = 65025, each colour channel
// becomes 128 and alpha stays 255.
void RGBAImage::blendPartial(int x, int y, Colour c, int coverage)
{
    int sa = c.a * std::clamp(coverage, 0, 255) / 255;
    // Integer division can round a faint colour away: alpha 1 at coverage 254 gives 0.
    if (sa == 0) return;
    uint8_t* p = row(y) + size_t(x) * 4;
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
        // Rows are clipped here; columns are left to blend(), which tests each pixel.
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
    Indexed indexed;
    const void* data = nullptr;
    const void* colourmap = nullptr;
    describe(image, png, indexed, &data, &colourmap);
    // A row stride of 0 means packed rows, which holds for the indices and the RGBA pixels alike.
    int ok = png_image_write_to_file(&png, path.c_str(), 0, data, 0, colourmap);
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
    Indexed indexed;
    const void* data = nullptr;
    const void* colourmap = nullptr;
    describe(image, png, indexed, &data, &colourmap);
    // Room for the worst case (stored blocks), so one compression pass does.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
    out.resize(size);
    int ok = png_image_write_to_memory(&png, out.data(), &size, 0, data, 0, colourmap);
    if (!ok && error) *error = png.message;
    // size went in as the buffer's capacity and came back as the bytes written, so the spare room
    // is cut off; a failure leaves out empty.
    out.resize(ok ? size : 0);
    png_image_free(&png);
    return ok != 0;
}

}  // namespace qvpreview
