// Glyph lookups through the page cache and the layout of a wrapped
// paragraph, measured and drawn into a frame-sized bitmap.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/font.h"
#include "gfx/text.h"
#include "qvfont/qvfont.h"

namespace {

// A 6x8 font over printable ASCII and Latin-1 with a few kerning pairs.
struct BenchFont {
    // Holds the font record and its glyph body in one block; 64-bit elements give the record
    // 8-byte alignment. The font pointer below aims into this block, so the block must not be
    // resized after construction, and a copied BenchFont would still point at the original's
    // bytes.
    std::vector<uint64_t> storage;
    LCDFont* font = nullptr;

    BenchFont()
    {
        qvfont::Font f;
        f.height = 8;
        f.tracking = 0;
        f.leading = 2;
        for (uint32_t c = 32; c < 256; ++c) {
            // Skips DEL and the C1 control codes, 127 to 159, which have no printable glyph.
            if (c >= 127 && c < 160) continue;
            qvfont::Glyph g;
            g.codepoint = c;
            g.advance = 6;
            g.image.width = 5;
            g.image.height = 8;
            g.image.rows.assign(8, static_cast<uint8_t>(c));
            // The "AT" in the paragraph's "VAT" is one of these pairs.
            if (c == 'A') g.kerning = {{'V', -1}, {'T', -1}, {'W', -1}};
            f.glyphs.push_back(g);
        }
        std::vector<uint8_t> body;
        qvfont::writeBody(f, body);
        // Rounds the byte count up to whole 8-byte words: 1001 bytes would take (1001 + 7) / 8 =
        // 126 words, or 1008 bytes. The zero fill also clears the record's fields that are not set
        // below.
        storage.assign((kFontRecordSize + body.size() + 7) / 8, 0);
        auto* base = reinterpret_cast<uint8_t*>(storage.data());
        std::memcpy(base + kFontRecordSize, body.data(), body.size());
        font = reinterpret_cast<LCDFont*>(base);
        font->state = kFontDataByAddress;
        font->data = base + kFontRecordSize;
        // Takes the exact byte count, without the rounding above, and runs only once the body is
        // copied and the state and data pointer are set.
        LCDFont_prepare(font, 0, static_cast<uint32_t>(kFontRecordSize + body.size()));
    }
};

const std::string kParagraph =
    "A VAT of tea, then a walk along the river where the willows lean over the water and the boats "
    "drift by slowly in the afternoon light, until the bells ring out across the town and it is time "
    "to go home again. ";

void BM_GlyphLookupSamePage(benchmark::State& state)
{
    BenchFont f;
    for (auto _ : state) {
        for (char c : kParagraph) benchmark::DoNotOptimize(LCDFont_getGlyphForCharacter(f.font, uint8_t(c)));
    }
    // The paragraph is plain ASCII, so bytes equal characters and the reported rate is per
    // character.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kParagraph.size()));
}
BENCHMARK(BM_GlyphLookupSamePage);

void BM_MeasureWrappedParagraph(benchmark::State& state)
{
    BenchFont f;
    int widest = 0;
    for (auto _ : state) {
        // With no target bitmap the text is only laid out. At 6 px a glyph, the 200 px width holds
        // 33 characters a line before kerning.
        LCDRect r = LCDBitmap_drawTextInRect(nullptr, nullptr, f.font, nullptr, kParagraph.data(),
                                             static_cast<int>(kParagraph.size()), kUTF8Encoding,
                                             LCDRect{0, 200, 0, 240}, kDrawModeCopy, 0, 0, LCDRect{0, 0, 0, 0},
                                             kWrapWord, kAlignCenter, &widest);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kParagraph.size()));
}
BENCHMARK(BM_MeasureWrappedParagraph);

void BM_DrawWrappedParagraph(benchmark::State& state)
{
    BenchFont f;
    // Made once outside the timed loop and never cleared, so each pass draws over the last.
    LCDBitmap* target = emptyLCDBitmap(400, 240, 0);
    for (auto _ : state) {
        // The 394 px between 3 and 397 hold 65 characters a line, so this wraps into fewer lines
        // than the measuring benchmark.
        LCDRect r = LCDBitmap_drawTextInRect(target, nullptr, f.font, nullptr, kParagraph.data(),
                                             static_cast<int>(kParagraph.size()), kUTF8Encoding,
                                             LCDRect{3, 397, 0, 240}, kDrawModeCopy, 0, 0,
                                             LCDRect{0, 400, 0, 240}, kWrapWord, kAlignLeft, nullptr);
        benchmark::DoNotOptimize(r);
    }
    freeLCDBitmap(target);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kParagraph.size()));
}
BENCHMARK(BM_DrawWrappedParagraph);

}  // namespace
