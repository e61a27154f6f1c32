// qvpreviewfixtures FOLDER
//
// Writes the largest files of each kind the preview benchmarks draw, with
// our own writers: "large.qvi" (a 4,096 x 4,096 image), "large.qft" (a font
// of 256 glyphs, code points 0 to 255) and "large.qvt" (a table of 1,000
// cells, 25 a row), all compressed as the bundle builder stores them.
// Exit status 0, or 1 when a file cannot be written.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "platform/platform.h"
#include "qvfiles/qvfiles.h"
#include "qvfont/qvfont.h"

// The runtime's record helpers report a null argument through the platform;
// this tool never passes one.
extern "C" void qv_nullCheckFailed(const char* function, const char* argument)
{
    fprintf(stderr, "%s: non-NULL value required for argument '%s'\n", function, argument);
}

namespace {

// A bitmap record with inline rows in storage of its own (no game heap):
// pixel (x, y) is white where pattern(x, y) says so.
template <typename Pattern>
LCDBitmap* patternBitmap(std::vector<uint64_t>& storage, int width, int height, Pattern pattern)
{
    int rowbytes = ((width + 31) / 32) * 4;
    size_t bytes = sizeof(LCDBitmap) + size_t(rowbytes) * size_t(height);
    storage.assign((bytes + 7) / 8, 0);
    auto* b = reinterpret_cast<LCDBitmap*>(storage.data());
    b->width = uint16_t(width);
    b->height = uint16_t(height);
    b->rowbytes = uint16_t(rowbytes);
    uint8_t* rows = b->data;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pattern(x, y)) rows[size_t(y) * size_t(rowbytes) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    return b;
}

bool save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (qvfiles::writeFile(path, bytes)) return true;
    fprintf(stderr, "qvpreviewfixtures: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: qvpreviewfixtures FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];

    // Rings around the centre with a diagonal weave: no long runs.
    std::vector<uint64_t> imageStorage;
    LCDBitmap* image = patternBitmap(imageStorage, 4096, 4096, [](int x, int y) {
        int dx = x - 2048, dy = y - 2048;
        return ((dx * dx + dy * dy) / 4000 + (x ^ y) / 64) % 2 == 0;
    });
    if (!save(folder + "/large.qvi", qvfiles::imageFile(image, true))) return 1;

    qvfont::Font font;
    font.height = 16;
    for (uint32_t c = 0; c < 256; ++c) {
        qvfont::Glyph g;
        g.codepoint = c;
        g.advance = 16;
        g.image.width = 16;
        g.image.height = 16;
        g.image.rowbytes = 2;
        for (int y = 0; y < 16; ++y) {
            g.image.rows.push_back(uint8_t(c ^ (y * 17)));
            g.image.rows.push_back(uint8_t((c * 7) ^ (y << 3)));
        }
        font.glyphs.push_back(g);
    }
    std::vector<uint8_t> fontFile;
    std::string error;
    if (!qvfont::writeFile(font, true, fontFile, &error)) {
        fprintf(stderr, "qvpreviewfixtures: %s\n", error.c_str());
        return 1;
    }
    if (!save(folder + "/large.qft", fontFile)) return 1;

    std::vector<std::vector<uint64_t>> cellStorage(1000);
    std::vector<const LCDBitmap*> cells;
    for (int i = 0; i < 1000; ++i)
        cells.push_back(patternBitmap(cellStorage[size_t(i)], 32, 32,
                                      [i](int x, int y) { return ((x + i) / 4 + (y + i / 3) / 4) % 2 == 0; }));
    if (!save(folder + "/large.qvt", qvfiles::imageTableFile(cells, 25, true))) return 1;
    return 0;
}
