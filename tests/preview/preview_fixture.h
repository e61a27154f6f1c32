// Helpers of the preview programs' tests: running a program as a file
// browser would (arguments, environment, captured output), reading back the
// PNG it wrote, and the device files and bundles it is given, made with our
// own writers and qvxbuild.
#ifndef QV_TESTS_PREVIEW_PREVIEW_FIXTURE_H
#define QV_TESTS_PREVIEW_PREVIEW_FIXTURE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "bitmap_fixture.h"
#include "gfx/bitmap.h"

namespace qvpreviewtest {

struct ProgramRun {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
    long peakKilobytes = 0;  // the program's largest resident size
};

// Runs argv[0] (looked up in PATH) with extra environment variables.
ProgramRun run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
ProgramRun preview(const std::string& file, const std::string& output);
ProgramRun thumbnail(int size, const std::string& file, const std::string& output);

struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};

struct Png {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    Pixel at(int x, int y) const;
};
// False when the file is missing or no PNG.
bool readPng(const std::string& path, Png* png);

// The colours the programs draw with.
extern const Pixel kGrey, kBlack, kWhite, kCardDark, kCardLight;

// The picture as art: '#' black, '.' white, 'g' the grey background, ' '
// transparent, '?' anything else.
std::vector<std::string> artOf(const Png& png);

// A bitmap from art ('#', '.', ' ') with padding added around it.
qvtest::BitmapPtr paddedBitmap(const qvtest::Art& art, int left, int top, int right, int bottom,
                               bool withMask = false);

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void writeText(const std::string& path, const std::string& text);

// A game bundle built by qvxbuild from a source folder holding a tiny
// main.lua, the given qvxinfo lines and the given files.
void buildBundle(const std::string& bundle, const std::string& qvxinfo,
                 const std::map<std::string, std::vector<uint8_t>>& files = {});

}  // namespace qvpreviewtest

#endif
