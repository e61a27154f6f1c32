/*
 * Turns ASCII art into glyphs and places a font body in memory behind its record, ready for the
 * lookup functions. A font goes through the writer first, while raw bytes are taken as they are.
 * Both ways end in load, which sets the record's state and data pointer before LCDFont_prepare
 * checks the body.
 */
#include "font_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace fontfix {

qvfont::Glyph glyph(uint32_t codepoint, int advance, const qvtest::Art& art, std::vector<qvfont::Kerning> kerning)
{
    qvtest::BitmapPtr b = qvtest::bitmapFromArt(art);
    qvfont::Glyph g;
    g.codepoint = codepoint;
    g.advance = advance;
    g.kerning = std::move(kerning);
    g.image.width = b->width;
    g.image.height = b->height;
    g.image.rowbytes = b->rowbytes;
    size_t n = static_cast<size_t>(b->rowbytes) * b->height;
    const uint8_t* rows = LCDBitmap_rows(b.get());
    g.image.rows.assign(rows, rows + n);
    if (const uint8_t* mask = LCDBitmap_maskRows(b.get())) g.image.mask.assign(mask, mask + n);
    return g;
}

Loaded::Loaded(const qvfont::Font& font)
{
    std::string error;
    std::vector<uint8_t> bytes;
    if (!qvfont::writeBody(font, bytes, &error)) {
        ADD_FAILURE() << "font writer: " << error;
        // A failed write is recorded, and a zeroed body lets the constructor finish.
        bytes.assign(68, 0);
    }
    load(bytes, font.wide, -1);
}

Loaded::Loaded(const std::vector<uint8_t>& bytes, bool wide, long size) { load(bytes, wide, size); }

void Loaded::load(const std::vector<uint8_t>& bytes, bool wide, long size)
{
    body = bytes;
    // Rounding up to 64-bit words aligns the record for its pointers: 73 bytes take (73 + 7) / 8 =
    // 10 words.
    storage_.assign((kFontRecordSize + bytes.size() + 7) / 8, 0);
    uint8_t* base = reinterpret_cast<uint8_t*>(storage_.data());
    if (!bytes.empty()) std::memcpy(base + kFontRecordSize, bytes.data(), bytes.size());
    LCDFont* f = font();
    f->state = kFontDataByAddress;
    f->data = base + kFontRecordSize;
    uint32_t total = size < 0 ? static_cast<uint32_t>(kFontRecordSize + bytes.size()) : static_cast<uint32_t>(size);
    ok_ = (LCDFont_prepare(f, wide ? 1 : 0, total) & 0xFF) == 1;
}

}  // namespace fontfix
