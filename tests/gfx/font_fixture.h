// Fixture fonts for the font and text tests: glyphs from ASCII art, written
// with the font writer and loaded into a font record the way the data-file
// loader does (a 32-byte record followed by the body).
#ifndef QV_TESTS_GFX_FONT_FIXTURE_H
#define QV_TESTS_GFX_FONT_FIXTURE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "bitmap_fixture.h"
#include "gfx/font.h"
#include "qvfont/qvfont.h"

namespace fontfix {

// A glyph whose image is the art ('#' black, '.' white, ' ' transparent).
qvfont::Glyph glyph(uint32_t codepoint, int advance, const qvtest::Art& art,
                    std::vector<qvfont::Kerning> kerning = {});

// A loaded font: the record and its body in one buffer, as a loader holds it.
class Loaded {
public:
    // Writes the font and prepares it with the size check; ok() tells
    // whether the check passed.
    explicit Loaded(const qvfont::Font& font);
    // Takes a body as it is (no writer) and prepares it with the given size
    // (record + body when size is -1).
    Loaded(const std::vector<uint8_t>& body, bool wide, long size = -1);
    LCDFont* font() { return reinterpret_cast<LCDFont*>(storage_.data()); }
    bool ok() const { return ok_; }
    std::vector<uint8_t> body;

private:
    void load(const std::vector<uint8_t>& bytes, bool wide, long size);
    std::vector<uint64_t> storage_;
    bool ok_ = false;
};

}  // namespace fontfix

#endif
