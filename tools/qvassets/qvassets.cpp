// The built-in content generator. From the drawings under images/, the
// system texts and the Debian font packages it makes:
//   - the C++ source of the runtime's built-in assets: run-length streams of
//     the system fonts and of the larger images, and the plainly stored
//     images and frame-rate font;
//   - the device's disk files: the "/System/Fonts/" fonts, the crash-screen
//     pictures of "/System/Assets/" and the system sounds of the launcher.
// Output is a function of the inputs only (no time stamps, fixed order).
//
// qvassets --images DIR --texts FILE --sources DIR --disk DIR
//          [--dejavu DIR] [--unifont DIR]
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "qvassets/rleencode.h"
#include "qvfont/qvfont.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The generator runs before the runtime library exists (that library
// compiles its output), so it carries the bitmap record's size rule itself
// for the font writer: 16 + data + slack, at least 32.
extern "C" size_t LCDBitmap_allocSize(int rowbytes, int height, int withMask)
{
    static const int slack[4] = {0, 3, 2, 1};
    size_t data = size_t(rowbytes) * size_t(height) * (withMask ? 2 : 1);
    size_t size = 16 + data + size_t(slack[rowbytes & 3]);
    return size < 32 ? 32 : size;
}

namespace {

[[noreturn]] void fail(const std::string& why)
{
    throw std::runtime_error(why);
}

// ---------------------------------------------------------------------------
// Text helpers

std::vector<uint32_t> decodeUTF8(const std::string& s)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        if (i + n > s.size()) fail("bad UTF-8 in the system texts");
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::vector<std::string> readLines(const fs::path& path)
{
    std::ifstream in(path);
    if (!in) fail("cannot read " + path.string());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The system texts without comments, "<ZWSP>" turned into U+200B.
std::vector<std::string> systemTexts(const fs::path& path)
{
    std::vector<std::string> texts;
    for (std::string line : readLines(path)) {
        if (line.empty() || line[0] == ';') continue;
        for (size_t p; (p = line.find("<ZWSP>")) != std::string::npos;) line.replace(p, 6, "\xE2\x80\x8B");
        texts.push_back(line);
    }
    return texts;
}

// ---------------------------------------------------------------------------
// Drawings: ASCII art, '#' black, '.' white, '-' transparent, ';' comments.

struct Picture {
    int width = 0, height = 0;
    std::vector<char> px;  // '#', '.', '-'
    char at(int x, int y) const { return px[size_t(y) * width + x]; }
};

Picture readPicture(const fs::path& path)
{
    Picture pic;
    for (const std::string& line : readLines(path)) {
        if (line.empty() || line[0] == ';') continue;
        if (pic.height == 0) pic.width = int(line.size());
        if (int(line.size()) != pic.width) fail(path.string() + ": rows of unequal length");
        for (char c : line) {
            if (c != '#' && c != '.' && c != '-') fail(path.string() + ": unknown character in a drawing");
            pic.px.push_back(c);
        }
        ++pic.height;
    }
    if (pic.width == 0 || pic.height == 0) fail(path.string() + ": empty drawing");
    return pic;
}

// The bitmap record of a drawing: header, rows, mask rows when anything is
// transparent, zero slack.
Bytes bitmapRecord(const Picture& pic)
{
    bool masked = std::find(pic.px.begin(), pic.px.end(), '-') != pic.px.end();
    int rowbytes = (pic.width + 7) / 8;
    Bytes out(LCDBitmap_allocSize(rowbytes, pic.height, masked), 0);
    auto put16 = [&](size_t at, int v) {
        out[at] = uint8_t(v & 0xFF);
        out[at + 1] = uint8_t(v >> 8);
    };
    put16(0, pic.width);
    put16(2, pic.height);
    put16(4, rowbytes);
    // Built-in records live in static storage: flagged not owned, so
    // freeLCDBitmap leaves them alone.
    put16(14, (masked ? (kBitmapHasMask | kBitmapMaskRoom) : 0) | kBitmapMayMask | kBitmapNotOwned);
    size_t rows = 16, mask = 16 + size_t(rowbytes) * pic.height;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            uint8_t bit = uint8_t(0x80 >> (x & 7));
            size_t at = size_t(y) * rowbytes + x / 8;
            if (pic.at(x, y) == '.') out[rows + at] |= bit;
            if (masked && pic.at(x, y) != '-') out[mask + at] |= bit;
        }
    return out;
}

// ---------------------------------------------------------------------------
// Fonts through FreeType, one bit per pixel.

struct Face {
    FT_Face face = nullptr;
    int pixels = 0;
    bool oblique = false;
};

class FontRenderer {
public:
    explicit FontRenderer(const fs::path& dejavu, const fs::path& unifont) : dejavu_(dejavu), unifont_(unifont)
    {
        if (FT_Init_FreeType(&lib_)) fail("FreeType does not start");
    }
    ~FontRenderer()
    {
        for (auto& [k, f] : faces_) FT_Done_Face(f);
        FT_Done_FreeType(lib_);
    }

    FT_Face face(const std::string& file)
    {
        auto it = faces_.find(file);
        if (it != faces_.end()) return it->second;
        fs::path path = file.rfind("unifont", 0) == 0 ? unifont_ / file : dejavu_ / file;
        FT_Face f = nullptr;
        if (FT_New_Face(lib_, path.c_str(), 0, &f)) fail("cannot open font " + path.string());
        faces_[file] = f;
        return f;
    }

private:
    FT_Library lib_ = nullptr;
    fs::path dejavu_, unifont_;
    std::map<std::string, FT_Face> faces_;
};

struct FontRecipe {
    std::string face;  // primary face file
    int pixels;        // pixel size of the primary face
    bool oblique;      // slanted by a shear of the outlines
    bool tight;        // line metrics from the glyphs drawn, not the face
    std::vector<uint32_t> chars;
    bool kerning;
};

// A glyph rendered into the font's line: ink black with a mask, the top
// padding placing it on the font's baseline.
struct Rendered {
    int advance = 0;
    int left = 0, top = 0;  // of the ink: left from the pen, top above the baseline
    int width = 0, rows = 0;
    std::vector<uint8_t> ink;  // rows x width, 1 = ink
};

bool renderGlyph(FT_Face face, int pixels, bool oblique, uint32_t cp, Rendered& r)
{
    FT_UInt index = FT_Get_Char_Index(face, cp);
    if (index == 0) return false;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels))) fail("pixel size refused");
    FT_Matrix shear = {0x10000, oblique ? 0x3800 : 0, 0, 0x10000};  // about 12 degrees
    FT_Set_Transform(face, &shear, nullptr);
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME))
        fail("glyph does not render");
    FT_GlyphSlot g = face->glyph;
    r.advance = int((g->advance.x + 32) >> 6);
    r.left = g->bitmap_left;
    r.top = g->bitmap_top;
    r.width = int(g->bitmap.width);
    r.rows = int(g->bitmap.rows);
    r.ink.assign(size_t(r.width) * r.rows, 0);
    for (int y = 0; y < r.rows; ++y)
        for (int x = 0; x < r.width; ++x) {
            const uint8_t* row = g->bitmap.buffer + y * g->bitmap.pitch;
            r.ink[size_t(y) * r.width + x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
    return true;
}

qvfont::Font buildFont(FontRenderer& fr, const FontRecipe& recipe)
{
    FT_Face primary = fr.face(recipe.face);
    // Characters the primary face lacks come from the Japanese and then the
    // general Unifont faces, at their native 16 pixels.
    struct Source {
        FT_Face face;
        int pixels;
        bool oblique;
    };
    std::vector<Source> sources = {{primary, recipe.pixels, recipe.oblique},
                                   {fr.face("unifont_jp.otf"), 16, false},
                                   {fr.face("unifont.otf"), 16, false}};
    std::map<uint32_t, Rendered> glyphs;
    std::map<uint32_t, FT_Face> from;
    for (uint32_t cp : recipe.chars) {
        if (cp == 0x200B || glyphs.count(cp)) continue;
        Rendered r;
        for (const Source& s : sources)
            if (renderGlyph(s.face, s.pixels, s.oblique, cp, r)) {
                glyphs[cp] = std::move(r);
                from[cp] = s.face;
                break;
            }
    }
    int ascent, descent;
    if (recipe.tight) {
        ascent = 0;
        descent = 0;
        for (auto& [cp, r] : glyphs) {
            if (r.rows == 0) continue;
            ascent = std::max(ascent, r.top);
            descent = std::max(descent, r.rows - r.top);
        }
    } else {
        FT_Set_Pixel_Sizes(primary, 0, FT_UInt(recipe.pixels));
        ascent = int((primary->size->metrics.ascender + 63) >> 6);
        descent = int((-primary->size->metrics.descender + 63) >> 6);
    }

    qvfont::Font font;
    font.height = ascent + descent;
    for (auto& [cp, r] : glyphs) {
        qvfont::Glyph g;
        g.codepoint = cp;
        g.advance = std::clamp(r.advance, 0, 255);
        // Ink that starts left of the pen is moved onto it; the left padding
        // must be a multiple of 8 pixels.
        int left = std::max(0, r.left);
        int top = std::max(0, ascent - r.top);
        int skipRows = std::max(0, r.top - ascent);  // ink above the line is cut
        int rows = std::max(0, r.rows - skipRows);
        if (r.width > 0 && rows > 0) {
            int pad = left / 8 * 8;
            int width = left - pad + r.width;
            int rowbytes = (width + 7) / 8;
            g.image.width = width;
            g.image.height = rows;
            g.image.rowbytes = rowbytes;
            g.image.leftpad = pad;
            g.image.toppad = top;
            g.image.rightpad = std::max(0, g.advance - (pad + width));
            g.image.bottompad = std::max(0, font.height - top - rows);
            g.image.rows.assign(size_t(rowbytes) * rows, 0);  // black ink
            g.image.mask.assign(size_t(rowbytes) * rows, 0);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < r.width; ++x)
                    if (r.ink[size_t(y + skipRows) * r.width + x]) {
                        int px = left - pad + x;
                        g.image.mask[size_t(y) * rowbytes + px / 8] |= uint8_t(0x80 >> (px & 7));
                    }
        }
        if (recipe.kerning && cp < 0x80 && FT_HAS_KERNING(primary) && from[cp] == primary) {
            FT_Set_Pixel_Sizes(primary, 0, FT_UInt(recipe.pixels));
            for (uint32_t next = 0x21; next < 0x7F; ++next) {
                if (!glyphs.count(next) || from[next] != primary) continue;
                FT_Vector k;
                if (FT_Get_Kerning(primary, FT_Get_Char_Index(primary, cp), FT_Get_Char_Index(primary, next),
                                   FT_KERNING_DEFAULT, &k) == 0) {
                    int px = int(k.x >> 6);
                    if (px != 0) g.kerning.push_back({next, std::clamp(px, -128, 127)});
                }
            }
        }
        font.glyphs.push_back(std::move(g));
    }
    return font;
}

Bytes fontBody(const qvfont::Font& font, const std::string& name)
{
    Bytes body;
    std::string error;
    if (!qvfont::writeBody(font, body, &error)) fail("font " + name + ": " + error);
    return body;
}

std::vector<uint32_t> range(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> out;
    for (uint32_t c = from; c <= to; ++c) out.push_back(c);
    return out;
}

// Latin text, common punctuation and symbols, the replacement character.
std::vector<uint32_t> latinChars()
{
    std::vector<uint32_t> out = range(0x20, 0x7E);
    for (uint32_t c : range(0xA0, 0x17F)) out.push_back(c);
    for (uint32_t c : range(0x2010, 0x2027)) out.push_back(c);
    for (uint32_t c : {0x2030u, 0x2039u, 0x203Au, 0x20ACu, 0x2122u, 0x2190u, 0x2191u, 0x2192u, 0x2193u,
                       0x2299u, 0x2605u, 0x2606u, 0x2728u, 0x25B6u, 0x25C0u, 0xFFFDu})
        out.push_back(c);
    return out;
}

// Japanese: punctuation, kana, full-width forms and the ideographs.
std::vector<uint32_t> japaneseChars(bool ideographs)
{
    std::vector<uint32_t> out = range(0x3000, 0x30FF);
    for (uint32_t c : range(0xFF01, 0xFF9F)) out.push_back(c);
    if (ideographs)
        for (uint32_t c : range(0x4E00, 0x9FFF)) out.push_back(c);
    return out;
}

std::vector<uint32_t> textChars(const std::vector<std::string>& texts)
{
    std::vector<uint32_t> out = latinChars();
    for (const std::string& t : texts)
        for (uint32_t c : decodeUTF8(t)) out.push_back(c);
    return out;
}

std::vector<uint32_t> charsOf(const std::string& s)
{
    return decodeUTF8(s);
}

// ---------------------------------------------------------------------------
// Crash-screen pictures: 240 rows of 52 bytes, the frame buffer's rows.

struct Canvas {
    static constexpr int kWidth = 416, kHeight = 240;
    std::vector<uint8_t> px = std::vector<uint8_t>(size_t(kWidth) * kHeight, 1);  // 1 white
    void set(int x, int y, int v)
    {
        if (x >= 0 && x < 400 && y >= 0 && y < kHeight) px[size_t(y) * kWidth + x] = uint8_t(v);
    }
    void fill(int x, int y, int w, int h, int v)
    {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) set(i, j, v);
    }
    Bytes rows() const
    {
        Bytes out(size_t(kWidth / 8) * kHeight, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (px[size_t(y) * kWidth + x]) out[size_t(y) * (kWidth / 8) + x / 8] |= uint8_t(0x80 >> (x & 7));
        return out;
    }
};

// Width of a text line, and drawing it black with its top at y.
int drawLine(FontRenderer& fr, Canvas* canvas, const std::string& text, int x, int y, int pixels)
{
    FT_Face latin = fr.face("DejaVuSans-Bold.ttf");
    FT_Face jp = fr.face("unifont_jp.otf");
    FT_Set_Pixel_Sizes(latin, 0, FT_UInt(pixels));
    int ascent = int((latin->size->metrics.ascender + 63) >> 6);
    int pen = x;
    for (uint32_t cp : decodeUTF8(text)) {
        Rendered r;
        if (!renderGlyph(latin, pixels, false, cp, r) && !renderGlyph(jp, 16, false, cp, r)) continue;
        if (canvas)
            for (int j = 0; j < r.rows; ++j)
                for (int i = 0; i < r.width; ++i)
                    if (r.ink[size_t(j) * r.width + i]) canvas->set(pen + r.left + i, y + ascent - r.top + j, 0);
        pen += r.advance;
    }
    return pen - x;
}

Bytes crashPicture(FontRenderer& fr, const Picture& logo, const std::vector<std::string>& lines)
{
    Canvas c;
    c.fill(8, 8, 384, 4, 0);
    c.fill(8, 228, 384, 4, 0);
    c.fill(8, 8, 4, 224, 0);
    c.fill(388, 8, 4, 224, 0);
    int lx = (400 - logo.width) / 2, ly = 28;
    for (int y = 0; y < logo.height; ++y)
        for (int x = 0; x < logo.width; ++x)
            if (logo.at(x, y) != '-') c.set(lx + x, ly + y, logo.at(x, y) == '.');
    int y = ly + logo.height + 14;
    for (const std::string& line : lines) {
        int w = drawLine(fr, nullptr, line, 0, 0, 14);
        drawLine(fr, &c, line, (400 - w) / 2, y, 14);
        y += 22;
    }
    return qvrle::encodeBytes(c.rows());
}

// ---------------------------------------------------------------------------
// System sounds: 16-bit mono at 22050 Hz, our own tones.

constexpr int kRate = 22050;

struct Tone {
    double start, end;     // frequency sweep, Hz
    double seconds;
    double volume;         // 0..1
    int shape;             // 0 sine, 1 square, 2 noise
    double attack, decay;  // seconds of linear rise, exponential fall constant
};

void addTone(std::vector<double>& out, double at, const Tone& t)
{
    size_t from = size_t(at * kRate);
    size_t n = size_t(t.seconds * kRate);
    if (out.size() < from + n) out.resize(from + n, 0.0);
    double phase = 0;
    uint32_t noise = 0x12345678u;
    for (size_t i = 0; i < n; ++i) {
        double s = double(i) / kRate;
        double f = t.start + (t.end - t.start) * (double(i) / double(n));
        phase += f / kRate;
        phase -= std::floor(phase);
        double v;
        if (t.shape == 0) {
            v = std::sin(2 * M_PI * phase);
        } else if (t.shape == 1) {
            v = phase < 0.5 ? 0.6 : -0.6;
        } else {
            noise = noise * 1664525u + 1013904223u;
            v = (double(noise >> 8) / double(1 << 24)) * 2 - 1;
        }
        double env = t.attack > 0 && s < t.attack ? s / t.attack : 1.0;
        env *= std::exp(-s / t.decay);
        double tail = double(n - i) / (0.004 * kRate);  // no click at the end
        if (tail < 1) env *= tail;
        out[from + i] += v * env * t.volume;
    }
}

Bytes soundFile(const std::vector<double>& samples)
{
    Bytes out = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'A', 'U', 'D'};
    uint32_t flags = (2u << 24) | uint32_t(kRate);  // 16-bit mono
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(flags >> (8 * i)));
    for (double v : samples) {
        long s = std::lround(std::clamp(v, -1.0, 1.0) * 32767.0);
        out.push_back(uint8_t(s & 0xFF));
        out.push_back(uint8_t((s >> 8) & 0xFF));
    }
    return out;
}

std::vector<std::pair<std::string, Bytes>> systemSounds()
{
    std::vector<std::pair<std::string, Bytes>> files;
    auto one = [&](const std::string& name, std::initializer_list<std::pair<double, Tone>> tones) {
        std::vector<double> s;
        for (const auto& [at, t] : tones) addTone(s, at, t);
        files.emplace_back(name, soundFile(s));
    };
    one("01-selection-trimmed.qva", {{0, {1500, 1500, 0.035, 0.35, 1, 0.002, 0.012}}});
    one("02-selection-reverse-trimmed.qva", {{0, {1100, 1100, 0.035, 0.35, 1, 0.002, 0.012}}});
    one("03-action-trimmed.qva", {{0, {900, 900, 0.04, 0.4, 1, 0.002, 0.02}}, {0.04, {1350, 1350, 0.06, 0.4, 1, 0.002, 0.02}}});
    one("04-denial-trimmed.qva", {{0, {220, 180, 0.14, 0.45, 1, 0.003, 0.06}}});
    one("05-alert-trimmed.qva", {{0, {880, 880, 0.25, 0.5, 0, 0.004, 0.08}}, {0.09, {1320, 1320, 0.25, 0.4, 0, 0.004, 0.08}}});
    one("06-error-trimmed.qva", {{0, {480, 240, 0.22, 0.45, 1, 0.003, 0.09}}});
    one("12-menu-open-trimmed.qva", {{0, {420, 980, 0.1, 0.35, 0, 0.004, 0.05}}, {0, {4000, 4000, 0.03, 0.08, 2, 0.001, 0.01}}});
    one("13-menu-close-trimmed.qva", {{0, {980, 420, 0.1, 0.35, 0, 0.004, 0.05}}, {0, {4000, 4000, 0.03, 0.08, 2, 0.001, 0.01}}});
    for (int n = 0; n <= 10; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "14-volume-%02d-trimmed.qva", n);
        double f = 500.0 * std::pow(2.0, n / 12.0 * 2.0);  // a whole tone per step
        one(name, {{0, {f, f, 0.06, 0.15 + 0.04 * n, 0, 0.002, 0.025}}});
    }
    one("15-screenshot-b-trimmed.qva", {{0, {0, 0, 0.05, 0.5, 2, 0.001, 0.015}}, {0.07, {0, 0, 0.08, 0.4, 2, 0.001, 0.025}}});
    one("17-crank-taken-out-trimmed.qva", {{0, {300, 700, 0.12, 0.35, 1, 0.003, 0.06}}, {0, {0, 0, 0.04, 0.1, 2, 0.001, 0.01}}});
    one("18-crank-put-away-trimmed.qva", {{0, {700, 300, 0.12, 0.35, 1, 0.003, 0.06}}, {0.08, {0, 0, 0.04, 0.15, 2, 0.001, 0.01}}});
    one("19-charge-plug-in-trimmed.qva", {{0, {660, 660, 0.09, 0.4, 0, 0.003, 0.05}}, {0.08, {990, 990, 0.14, 0.4, 0, 0.003, 0.06}}});
    one("20-charge-unplug-trimmed.qva", {{0, {990, 990, 0.09, 0.4, 0, 0.003, 0.05}}, {0.08, {660, 660, 0.14, 0.4, 0, 0.003, 0.06}}});
    return files;
}

// ---------------------------------------------------------------------------
// Output

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) fail("cannot write " + path.string());
}

void writeText(const fs::path& path, const std::string& text)
{
    writeBytes(path, Bytes(text.begin(), text.end()));
}

void emitArray(std::ostringstream& cpp, const std::string& decl, const Bytes& bytes)
{
    cpp << decl << " = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) cpp << "\n";
        cpp << unsigned(bytes[i]) << ",";
    }
    cpp << "\n};\n";
}

struct Options {
    fs::path images, texts, sources, disk;
    fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
    fs::path unifont = "/usr/share/fonts/opentype/unifont";
};

int run(const Options& opt)
{
    FontRenderer fr(opt.dejavu, opt.unifont);
    std::vector<std::string> texts = systemTexts(opt.texts);
    std::vector<uint32_t> systemChars = textChars(texts);
    std::vector<uint32_t> digits = charsOf("0123456789: ");

    // Built-in fonts, run-length encoded, in the order of the asset table.
    struct BuiltinFont {
        const char* name;
        FontRecipe recipe;
    };
    std::vector<BuiltinFont> builtinFonts = {
        {"system_font_small", {"DejaVuSans-Bold.ttf", 12, false, false, systemChars, true}},
        {"system_font_large", {"DejaVuSans-Bold.ttf", 20, false, false, systemChars, true}},
        {"system_font", {"DejaVuSans-Bold.ttf", 16, false, false, systemChars, true}},
        {"system_font_bold", {"DejaVuSans-Bold.ttf", 11, false, false, systemChars, true}},
        {"menu_time_font", {"DejaVuSans-Bold.ttf", 16, false, true, digits, false}},
        {"clock_digital_font", {"DejaVuSans-Bold.ttf", 100, false, true, digits, false}},
        // Characters the system fonts lack (a game's name in an alert, a
        // system game's dialog text) come from this one.
        {"system_font_fallback", {"unifont_jp.otf", 16, false, false, japaneseChars(true), false}},
    };
    // Built-in bitmaps, run-length encoded, and the plainly stored ones.
    const std::vector<std::pair<const char*, const char*>> rleImages = {
        {"speechBubble_tl", "speech_bubble_tl"}, {"speechBubble_tr", "speech_bubble_tr"},
        {"speechBubble_bl", "speech_bubble_bl"}, {"speechBubble_br", "speech_bubble_br"},
        {"qv_logo_image", "logo"},               {"lock_button_arrow", "lock_button_arrow"},
        {"clock_splash_top", "clock_splash_top"}, {"clock_splash_mid", "clock_splash_mid"},
        {"clock_splash_bot", "clock_splash_bot"}, {"battery_splash", "battery_splash"},
    };
    std::vector<std::pair<std::string, std::string>> plainImages = {
        {"battery_img_data", "battery"},
        {"battery_empty_img_data", "battery_empty"},
        {"battery_charging_img_data", "battery_charging"},
        {"lowpower_icon_data", "lowpower_icon"},
        {"volume_background_img_data", "volume_background"},
        {"wifi_img_data", "wifi"},
        {"checkbox_on_img_data", "checkbox_on"},
        {"checkbox_off_img_data", "checkbox_off"},
    };
    for (int i = 1; i <= 8; ++i)
        plainImages.emplace_back("plugin_" + std::to_string(i) + "_data", "plugin_" + std::to_string(i));

    std::ostringstream h, cpp;
    h << "// Generated by tools/qvassets from the drawings and fonts; do not edit.\n"
         "#ifndef QV_GENERATED_BUILTIN_ASSETS_H\n#define QV_GENERATED_BUILTIN_ASSETS_H\n\n"
         "#include <stddef.h>\n#include <stdint.h>\n\n";
    cpp << "// Generated by tools/qvassets from the drawings and fonts; do not edit.\n"
           "#include \"builtin_assets.h\"\n\n";
    h << "// Run-length streams of the built-in fonts (the font body) and bitmaps\n"
         "// (the whole bitmap record), with their decoded byte counts.\n";
    auto rleAsset = [&](const std::string& name, const Bytes& decoded) {
        Bytes rle = qvrle::encodeBytes(decoded);
        h << "extern const uint8_t qv_rle_" << name << "[" << rle.size() << "];\n"
          << "#define QV_RLE_" << name << "_DECODED " << decoded.size() << "u\n";
        emitArray(cpp, "const uint8_t qv_rle_" + name + "[" + std::to_string(rle.size()) + "]", rle);
    };
    for (const BuiltinFont& f : builtinFonts) rleAsset(f.name, fontBody(buildFont(fr, f.recipe), f.name));
    for (const auto& [name, file] : rleImages) rleAsset(name, bitmapRecord(readPicture(opt.images / (std::string(file) + ".txt"))));

    h << "\n// Plainly stored bitmap records and the frame-rate font's body.\n";
    for (const auto& [name, file] : plainImages) {
        Bytes rec = bitmapRecord(readPicture(opt.images / (file + ".txt")));
        h << "extern uint8_t " << name << "[" << rec.size() << "];\n";
        emitArray(cpp, "alignas(8) uint8_t " + name + "[" + std::to_string(rec.size()) + "]", rec);
    }
    Bytes fps = fontBody(buildFont(fr, {"DejaVuSansMono-Bold.ttf", 10, false, true, charsOf("0123456789. "), false}),
                         "fps_font");
    h << "extern uint8_t fps_font_data[" << fps.size() << "];\n";
    emitArray(cpp, "alignas(8) uint8_t fps_font_data[" + std::to_string(fps.size()) + "]", fps);

    // Crash-screen pictures; their buffers are sized from the largest file.
    Picture logo = readPicture(opt.images / "logo.txt");
    Bytes osEn = crashPicture(fr, logo, {"This game needs a newer system.", "Please update the system and try again."});
    Bytes osJp = crashPicture(fr, logo, {"このゲームには新しいシステムが必要です。", "システムを更新してからもう一度お試しください。"});
    Bytes gameEn = crashPicture(fr, logo, {"This game was made for an older system.", "Please get an updated version of the game."});
    Bytes gameJp = crashPicture(fr, logo, {"このゲームは古いシステム用に作られています。", "新しい版のゲームを入手してください。"});
    h << "\n// Room for the crash-screen pictures of \"/System/Assets/\".\n"
      << "#define QV_OS_INCOMPATIBLE_RLE_SIZE " << std::max(osEn.size(), osJp.size()) << "u\n"
      << "#define QV_GAME_INCOMPATIBLE_RLE_SIZE " << std::max(gameEn.size(), gameJp.size()) << "u\n";
    h << "\n#endif\n";
    writeText(opt.sources / "builtin_assets.h", h.str());
    writeText(opt.sources / "builtin_assets.cpp", cpp.str());

    fs::path system = opt.disk / "System";
    writeBytes(system / "Assets" / "os_incompatible-en.rle", osEn);
    writeBytes(system / "Assets" / "os_incompatible-jp.rle", osJp);
    writeBytes(system / "Assets" / "game_incompatible-en.rle", gameEn);
    writeBytes(system / "Assets" / "game_incompatible-jp.rle", gameJp);

    // The system font family and the UI fonts of the system games.
    std::vector<uint32_t> diskChars = latinChars();
    for (uint32_t c : japaneseChars(true)) diskChars.push_back(c);
    struct DiskFont {
        const char* file;
        FontRecipe recipe;
    };
    const std::vector<DiskFont> diskFonts = {
        {"System-14-Light.qft", {"DejaVuSans.ttf", 14, false, false, diskChars, true}},
        {"System-14-Bold.qft", {"DejaVuSans-Bold.ttf", 14, false, false, diskChars, true}},
        {"System-14-Light-Oblique.qft", {"DejaVuSans.ttf", 14, true, false, diskChars, true}},
        {"UI-24-Medium.qft", {"DejaVuSans.ttf", 24, false, false, diskChars, true}},
        {"UI-10-Bold.qft", {"DejaVuSans-Bold.ttf", 10, false, false, diskChars, true}},
        {"UI-11-Bold.qft", {"DejaVuSans-Bold.ttf", 11, false, false, diskChars, true}},
    };
    for (const DiskFont& f : diskFonts) {
        Bytes file;
        std::string error;
        if (!qvfont::writeFile(buildFont(fr, f.recipe), true, file, &error)) fail(std::string(f.file) + ": " + error);
        writeBytes(system / "Fonts" / f.file, file);
    }

    for (const auto& [name, bytes] : systemSounds()) writeBytes(system / "Launcher.qvx" / "systemsfx" / name, bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        fs::path v = argv[i + 1];
        if (k == "--images") opt.images = v;
        else if (k == "--texts") opt.texts = v;
        else if (k == "--sources") opt.sources = v;
        else if (k == "--disk") opt.disk = v;
        else if (k == "--dejavu") opt.dejavu = v;
        else if (k == "--unifont") opt.unifont = v;
        else {
            std::fprintf(stderr, "qvassets: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (opt.images.empty() || opt.texts.empty() || opt.sources.empty() || opt.disk.empty()) {
        std::fprintf(stderr, "usage: qvassets --images DIR --texts FILE --sources DIR --disk DIR "
                             "[--dejavu DIR] [--unifont DIR]\n");
        return 2;
    }
    try {
        return run(opt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvassets: %s\n", e.what());
        return 1;
    }
}
