// Writer of compiled font files (".qft"): builds the font body the runtime
// uses in place (pages of 256 code points, glyphs with kerning tables and
// one-bit bitmaps) and the file around it, plain or zlib-compressed.
// Used by the tests and by the bundle builder.
#ifndef QV_TOOLS_QVFONT_H
#define QV_TOOLS_QVFONT_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvfont {

// A glyph's image: pixel rows of rowbytes bytes each (bit 7 of a row's first
// byte is the leftmost pixel, 1 white), optional mask rows of the same shape
// (1 opaque), and padding around the stored pixels.
struct GlyphImage {
    int width = 0;
    int height = 0;
    int rowbytes = 0;  // 0: (width + 7) / 8
    std::vector<uint8_t> rows;
    std::vector<uint8_t> mask;  // empty: no mask
    int leftpad = 0, rightpad = 0, toppad = 0, bottompad = 0;
};

struct Kerning {
    uint32_t next;  // the code point that follows
    int kerning;    // pixels, -128..127
};

struct Glyph {
    uint32_t codepoint = 0;
    int advance = 0;  // 0..255
    std::vector<Kerning> kerning;
    GlyphImage image;
};

struct Font {
    int height = 0;    // line height, 0..255
    int tracking = 0;  // 0..255
    int leading = 0;   // 0..255
    bool wide = false; // code points up to 0x3FFFF instead of 0x1FFFF
    std::vector<Glyph> glyphs;  // any order; code points must be distinct
};

// The font body. False with a reason in *error (when given) for a font the
// format cannot hold: a repeated or out-of-range code point, a value outside
// its field, rows that do not match the size, or a page too large for its
// 16-bit glyph offsets.
bool writeBody(const Font& font, std::vector<uint8_t>& out, std::string* error = nullptr);

// The whole file: the 16-byte header ("Quorvane", " FNT", flags with bit 0
// set for a wide font and bit 31 for a compressed body) then the body, or a
// second 16-byte header (the body size, three zero words) and the zlib
// stream of the body.
bool writeFile(const Font& font, bool compress, std::vector<uint8_t>& out, std::string* error = nullptr);
bool writeFileToPath(const Font& font, bool compress, const std::string& path, std::string* error = nullptr);

}  // namespace qvfont

#endif
