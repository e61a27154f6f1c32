// The layout engine. Glyphs are placed into a run of pending glyphs; each
// finished line is aligned and drawn with the blitter. Positions are kept
// in 64 bits so that long lines or large tracking cannot overflow.
#include "gfx/text.h"

#include <limits.h>

#include "base/mem.h"
#include "base/util.h"
#include "gfx/blit.h"

namespace {

enum Style { kStyleNormal = 0, kStyleBold = 1, kStyleItalic = 2 };

struct RunEntry {
    LCDFontGlyph* glyph;
    LCDFont* font;  // the font that supplied it, for the line's metrics
    int64_t x;      // within the line
    bool isSpace;
};

// The glyph run: module state shared by every text call of the game thread.
// Its array lives on the game heap.
RunEntry* run = nullptr;
int runLength = 0;
int runCapacity = 0;

bool growRun()
{
    if (runLength < runCapacity) return true;
    void* p = qv_realloc(run, sizeof(RunEntry) * static_cast<size_t>(runCapacity + 16));
    if (p == nullptr) return false;
    run = static_cast<RunEntry*>(p);
    runCapacity += 16;
    return true;
}

// Decodes the text one code point at a time; false at the end.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    int encoding;

    bool next(uint32_t& c)
    {
        for (;;) {
            if (p >= end) return false;
            switch (encoding) {
            case kASCIIEncoding:
                c = *p++;
                return true;
            case kUTF16Encoding:
                if (end - p < 2) {
                    p = end;
                    return false;
                }
                c = uint32_t{p[0]} | (uint32_t{p[1]} << 8);
                p += 2;
                return true;
            default: {
                const char* cursor = reinterpret_cast<const char*>(p);
                unsigned int cp = 0;
                long left = end - p;
                if (qv_decodeUTF8(&cursor, left > INT_MAX ? INT_MAX : static_cast<int>(left), &cp)) {
                    p = reinterpret_cast<const uint8_t*>(cursor);
                    if (cp >= 0xFE00 && cp <= 0xFE0F) continue;
                    c = cp;
                    return true;
                }
                ++p;  // a byte that does not decode is skipped
                continue;
            }
            }
        }
    }
};

struct Span {
    int64_t left, right;
    bool any;
};

void widen(Span& s, int64_t l, int64_t r)
{
    if (!s.any) {
        s.left = l;
        s.right = r;
        s.any = true;
        return;
    }
    if (l < s.left) s.left = l;
    if (r > s.right) s.right = r;
}

// Horizontal ink of a glyph's bitmap placed at x; false when it has none.
bool glyphInk(const RunEntry& e, int64_t& l, int64_t& r)
{
    if (e.isSpace) return false;
    const LCDBitmap* b = LCDFontGlyph_getBitmap(e.glyph);
    if (b->width == 0 || b->height == 0) return false;
    LCDRect bounds = LCDBitmap_dataBounds(b);
    l = e.x + bounds.left;
    r = e.x + bounds.right;
    return true;
}

int clampInt(int64_t v)
{
    if (v > INT_MAX / 2) return INT_MAX / 2;
    if (v < INT_MIN / 2) return INT_MIN / 2;
    return static_cast<int>(v);
}

struct Layout {
    LCDBitmap* target;
    const LCDBitmap* stencil;
    LCDRect rect;
    LCDRect clip;  // rect, the caller's clip and the target, intersected
    bool draw;
    LCDDrawMode mode;
    LCDTextWrap wrap;
    LCDTextAlignment alignment;
    int64_t rectWidth;
    int tracking;
    int leading;
    int normalHeight;
    int normalGap;

    int64_t pen = 0;
    int64_t lineTop = 0;
    int64_t lastGap = 0;
    int breakPoint = 0;  // glyphs before the last break point of the line; 0 for none
    int64_t widest = 0;
    Span ink{0, 0, true};       // of the pending run, with the line start included
    Span result{0, 0, false};   // of everything laid out, in target coordinates

    // The previous glyph of the line, for tracking, kerning and marks.
    const LCDFontGlyph* prevGlyph = nullptr;
    uint32_t prevCode = 0;
    int prevStyle = 0;
    int64_t prevX = 0;

    void recomputeInk()
    {
        ink = Span{0, 0, true};
        for (int i = 0; i < runLength; ++i) {
            int64_t l, r;
            if (glyphInk(run[i], l, r)) widen(ink, l, r);
        }
    }

    // Draws the first n glyphs of the run as one line and moves the rest
    // to the start of the next one.
    void finishLine(int n, bool wholeRun)
    {
        int64_t width = 0;
        if (n == runLength) {
            width = ink.right - ink.left;
        } else {
            for (int i = n - 1; i >= 0; --i) {
                if (!run[i].isSpace) {
                    width = run[i].x + run[i].glyph->advance;
                    break;
                }
            }
        }
        int64_t offset = 0;
        if (alignment == kAlignCenter) offset = (rectWidth - width) / 2;
        else if (alignment == kAlignRight) offset = rectWidth - width;

        int height = normalHeight, gap = normalGap;
        for (int i = 0; i < n; ++i) {
            const RunEntry& e = run[i];
            int h = LCDFont_getHeight(e.font), g = LCDFont_getLeading(e.font) + leading;
            if (h > height) height = h;
            if (g > gap) gap = g;
            int64_t l, r;
            if (glyphInk(e, l, r)) widen(result, rect.left + offset + l, rect.left + offset + r);
            if (draw) {
                // What was really drawn counts too: a space glyph drawn in
                // copy mode changes pixels without having ink.
                LCDRect drawn = LCDBitmap_drawBitmap(target, stencil, LCDFontGlyph_getBitmap(e.glyph),
                                                     clampInt(rect.left + e.x + offset),
                                                     clampInt(rect.top + lineTop), mode, kImageUnflipped, clip);
                if (!LCDRect_isEmpty(drawn)) widen(result, drawn.left, drawn.right);
            }
        }
        if (width > widest) widest = width;
        if (wholeRun && pen > widest) widest = pen;

        lineTop += gap + height;
        lastGap = gap;

        int rest = runLength - n;
        int64_t shift = rest > 0 ? run[n].x : pen;
        for (int i = 0; i < rest; ++i) {
            run[i] = run[n + i];
            run[i].x -= shift;
        }
        runLength = rest;
        pen -= shift;
        prevX -= shift;
        breakPoint = breakPoint > n ? breakPoint - n : 0;
        if (rest == 0) prevGlyph = nullptr;  // no tracking or kerning before a line's first glyph
        recomputeInk();
    }

    // Finishes lines early while the pending ink crosses the right edge.
    void wrapIfNeeded()
    {
        while (wrap != kWrapClip && runLength > 0 && ink.right > rectWidth) {
            int n;
            if (wrap == kWrapWord && breakPoint > 0) n = breakPoint;
            else n = runLength > 1 ? runLength - 1 : 1;
            finishLine(n, false);
        }
    }
};

}  // namespace

extern "C" {

void resetDrawTextInRect(void)
{
    run = nullptr;
    runLength = 0;
    runCapacity = 0;
}

LCDRect LCDBitmap_drawTextInRect(LCDBitmap* target, const LCDBitmap* stencil, LCDFont* font,
                                 const LCDFontFamily* family, const void* text, int length,
                                 LCDTextEncoding encoding, LCDRect rect, LCDDrawMode mode, int tracking,
                                 int leading, LCDRect clip, LCDTextWrap wrap, LCDTextAlignment alignment,
                                 int* widest)
{
    const LCDRect none{0, 0, 0, 0};
    if (widest) *widest = 0;
    if (text == nullptr || length <= 0) return none;
    if (encoding != kASCIIEncoding && encoding != kUTF8Encoding && encoding != kUTF16Encoding) return none;
    if (target != nullptr && (int64_t{rect.left} >= int64_t{target->width} + target->leftpad ||
                              int64_t{rect.top} >= int64_t{target->height} + target->toppad))
        return none;

    Layout lay;
    lay.target = target;
    lay.stencil = stencil;
    lay.rect = rect;
    lay.draw = target != nullptr;
    if (lay.draw) {
        lay.clip = LCDRect_intersection(LCDRect_intersection(rect, clip), LCDRect{0, target->width, 0, target->height});
        if (LCDRect_isEmpty(lay.clip)) lay.draw = false;
    }
    lay.mode = mode;
    lay.wrap = wrap;
    lay.alignment = alignment;
    lay.rectWidth = int64_t{rect.right} - rect.left;
    lay.tracking = tracking;
    lay.leading = leading;

    LCDFont* styleFont[3];
    LCDFont* substitute[3] = {nullptr, nullptr, nullptr};
    if (family != nullptr) {
        styleFont[0] = family->normal ? family->normal : family->normalSubstitute;
        styleFont[1] = family->bold ? family->bold : family->boldSubstitute;
        styleFont[2] = family->italic ? family->italic : family->italicSubstitute;
        substitute[0] = family->normalSubstitute;
        substitute[1] = family->boldSubstitute;
        substitute[2] = family->italicSubstitute;
    } else {
        styleFont[0] = styleFont[1] = styleFont[2] = font;
    }
    lay.normalHeight = LCDFont_getHeight(styleFont[0]);
    lay.normalGap = LCDFont_getLeading(styleFont[0]) + leading;

    const uint8_t* bytes = static_cast<const uint8_t*>(text);
    Reader reader{bytes, bytes + length, encoding};
    int style = kStyleNormal;
    bool consumed = false;
    uint32_t c;
    runLength = 0;

    while (reader.next(c)) {
        if (c == 0) break;
        consumed = true;
        if (family != nullptr && (c == '*' || c == '_')) {
            Reader ahead = reader;
            uint32_t after;
            if (!ahead.next(after) || after == 0) break;  // a lone marker at the end is dropped
            if (after == c) {
                reader = ahead;  // a doubled marker is the literal character
            } else {
                int marked = c == '*' ? kStyleBold : kStyleItalic;
                style = style == marked ? kStyleNormal : marked;
                continue;
            }
        }
        if (c == '\n') {
            lay.finishLine(runLength, true);
            lay.pen = 0;
            lay.prevGlyph = nullptr;
            lay.breakPoint = 0;
            continue;
        }
        if (c == 0x200B) {
            lay.breakPoint = runLength;
            continue;
        }

        LCDFont* used = styleFont[style];
        LCDFontGlyph* glyph = LCDFont_getGlyphForCharacter(used, c);
        if (glyph == nullptr) glyph = LCDFont_getGlyphForCharacter(used, 0xFFFD);
        if (glyph == nullptr && substitute[style] != nullptr) {
            used = substitute[style];
            glyph = LCDFont_getGlyphForCharacter(used, c);
            if (glyph == nullptr) glyph = LCDFont_getGlyphForCharacter(used, 0xFFFD);
        }
        if (glyph == nullptr) continue;
        if (!growRun()) break;  // out of memory: lay out what fits

        RunEntry& e = run[runLength];
        e.glyph = glyph;
        e.font = used;
        e.isSpace = c == ' ';
        if (c >= 0x300 && c <= 0x36F && lay.prevGlyph != nullptr) {
            e.x = lay.prevX + (int64_t{lay.prevGlyph->advance} - glyph->advance) / 2;
        } else {
            if (lay.prevGlyph != nullptr) {
                if (lay.prevStyle == style) lay.pen += LCDFontGlyph_getKerningForCharacters(lay.prevGlyph, lay.prevCode, c);
                lay.pen += int64_t{LCDFont_getTracking(used)} + tracking;
            }
            e.x = lay.pen;
            lay.pen += glyph->advance;
            lay.prevGlyph = glyph;
            lay.prevCode = c;
            lay.prevStyle = style;
            lay.prevX = e.x;
        }
        ++runLength;
        int64_t l, r;
        if (glyphInk(e, l, r)) widen(lay.ink, l, r);
        if (e.isSpace) lay.breakPoint = runLength;
        lay.wrapIfNeeded();
        if (c == '-') lay.breakPoint = runLength;
    }
    if (!consumed) {
        runLength = 0;
        return none;
    }
    lay.finishLine(runLength, true);
    runLength = 0;

    int64_t total = lay.lineTop - lay.lastGap;
    if (widest) *widest = lay.widest > INT_MAX ? INT_MAX : static_cast<int>(lay.widest);
    LCDRect out;
    out.left = lay.result.any ? clampInt(lay.result.left) : rect.left;
    out.right = lay.result.any ? clampInt(lay.result.right) : rect.left;
    out.top = rect.top;
    out.bottom = clampInt(int64_t{rect.top} + total);
    return out;
}

}  // extern "C"
