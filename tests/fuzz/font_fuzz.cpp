// Font bodies from arbitrary bytes: the body check, then every lookup over
// whatever it accepted, drawing each glyph found, and laying out text.
// Byte 0 chooses the record form (bit 0 wide, bit 1 the older 16-byte head);
// the rest is the body.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mem.h"
#include "gfx/blit.h"
#include "gfx/font.h"
#include "gfx/text.h"
#include "platform_double.h"

namespace {

// Builds a font record in memory with the input as its body, lets LCDFont_prepare judge it, and
// then exercises the accepted font. The page bits, read as little-endian words by rd32, tell which
// characters to look up; each glyph found is drawn, and the first 64 characters are laid out again
// as text. The target bitmap is shared by all runs in the process.
uint32_t rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    const bool wide = data[0] & 1, old = data[0] & 2;
    const size_t head = old ? kFontOldRecordSize : kFontRecordSize;
    const size_t bodyLen = size - 1;
    // Whole 64-bit words give the record 8-byte alignment, and the zero fill gives unset fields a
    // known value. For 21 bytes in total this makes (21 + 7) / 8 + 1 = 4 words.
    std::vector<uint64_t> storage((head + bodyLen + 7) / 8 + 1, 0);
    auto* base = reinterpret_cast<uint8_t*>(storage.data());
    if (bodyLen) std::memcpy(base + head, data + 1, bodyLen);
    auto* font = reinterpret_cast<LCDFont*>(base);
    if (!old) {
        font->state = kFontDataByAddress;
        font->data = base + head;
    }
    // Only the low byte of the result is compared; any value there but 1 ends the run before a
    // lookup touches the body.
    if ((LCDFont_prepare(font, wide ? 1 : 0, static_cast<uint32_t>(head + bodyLen)) & 0xFF) != 1) return 0;

    static LCDBitmap* target = nullptr;
    if (target == nullptr) target = emptyLCDBitmap(64, 32, 0);
    const LCDRect clip{0, 64, 0, 32};
    (void)LCDFont_size(font);

    const uint8_t* words = LCDFont_data(font) + 4;
    // Each bit stands for a page of 256 characters, so 32 words reach 0x3FFFF and 16 reach
    // 0x1FFFF. Word 3, bit 5 is page 101, characters 0x6500 to 0x65FF.
    const int nwords = wide ? 32 : 16;
    std::vector<uint32_t> found;
    for (int w = 0; w < nwords; ++w) {
        uint32_t bits = rd32(words + 4 * w);
        for (int b = 0; b < 32; ++b) {
            if (!(bits & (1u << b))) continue;
            uint32_t page = static_cast<uint32_t>(w * 32 + b);
            for (uint32_t low = 0; low < 256; ++low) {
                uint32_t c = (page << 8) | low;
                LCDFontGlyph* g = LCDFont_getGlyphForCharacter(font, c);
                // A set page bit does not promise a glyph for each character in the page.
                if (g == nullptr) continue;
                if (found.size() < 64) found.push_back(c);
                (void)LCDFontGlyph_getKerningForCharacters(g, c, c + 1);
                (void)LCDFontGlyph_getKerningForCharacters(g, c, c ^ 0x1000);
                LCDBitmap_drawBitmap(target, nullptr, LCDFontGlyph_getBitmap(g), static_cast<int>(low % 48), 3,
                                     kDrawModeCopy, kImageUnflipped, clip);
            }
        }
    }
    (void)LCDFont_getGlyphForCharacter(font, 0x1F600);
    (void)LCDFont_getGlyphForCharacter(font, 0x3FFFF);
    (void)LCDFont_getGlyphForCharacter(font, 0xFFFFFFFFu);

    // Lay the glyphs found out as UTF-16 text, wrapped and centred.
    if (!found.empty()) {
        std::vector<uint8_t> text;
        for (uint32_t c : found) {
            // Two bytes, low first, so a character above 0xFFFF loses its upper bits: 0x1F600 is
            // laid out as 0xF600.
            text.push_back(static_cast<uint8_t>(c));
            text.push_back(static_cast<uint8_t>(c >> 8));
            // Puts a space after the first two characters and then after every four, which gives
            // word wrapping places to break.
            if (text.size() % 10 == 4) {
                text.push_back(' ');
                text.push_back(0);
            }
        }
        int widest = 0;
        LCDBitmap_drawTextInRect(target, nullptr, font, nullptr, text.data(), static_cast<int>(text.size()),
                                 kUTF16Encoding, LCDRect{2, 40, 1, 30}, kDrawModeXOR, 1, 1, clip, kWrapWord,
                                 kAlignCenter, &widest);
    }
    return 0;
}
