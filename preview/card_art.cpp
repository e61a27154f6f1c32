/*
 * Paints a device-shaped backdrop from antialiased rounded rectangles, and a centred title
 * rendered glyph by glyph with FreeType. The backdrop goes on first, because its shapes would
 * otherwise cover the title. Title work runs from UTF-8 bytes to code points, then through a
 * fitting step that picks the size and may shorten the text, then to glyph bitmaps blended into
 * the picture. Measuring and drawing share that fitting step and one cached font face, whose
 * current size is state that the fitting step sets and later steps read.
 */
#include "card_art.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/util.h"
#include "preview_drawing.h"

namespace qvpreview {

// ---------------------------------------------------------------------------
// Background: a rounded device body with a dark bezel around the card
// rectangle and a crank on its right side, on a transparent picture.

namespace {

// Coverage 0..1 of the pixel centred at (px, py) by a rounded rectangle.
double roundedCoverage(double px, double py, double x0, double y0, double x1, double y1, double radius)
{
    // The clamp finds the nearest point of the inner rectangle left after shrinking by the radius.
    // Each side must be at least twice the radius, since std::clamp needs its low bound not above
    // its high one.
    double cx = std::clamp(px, x0 + radius, x1 - radius);
    double cy = std::clamp(py, y0 + radius, y1 - radius);
    double dx = px - cx, dy = py - cy;
    // Signed distance to the outline, negative inside. With x0 = 66 and radius 60, the pixel
    // centred at 66.5 on a straight side gives 59.5 - 60 = -0.5 and full coverage, while 65.5
    // gives 0.5 and none, so whole-number edges stay sharp.
    double distance = std::sqrt(dx * dx + dy * dy) - radius;
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

void fillRounded(RGBAImage& picture, double x0, double y0, double x1, double y1, double radius, Colour c)
{
    // Limits the loops to the picture, so shapes reaching past its edges are cropped.
    int ix0 = std::max(0, int(std::floor(x0))), iy0 = std::max(0, int(std::floor(y0)));
    int ix1 = std::min(picture.width(), int(std::ceil(x1))), iy1 = std::min(picture.height(), int(std::ceil(y1)));
    for (int y = iy0; y < iy1; ++y)
        for (int x = ix0; x < ix1; ++x) {
            double cover = roundedCoverage(x + 0.5, y + 0.5, x0, y0, x1, y1, radius);
            if (cover > 0) picture.blend(x, y, c, int(std::lround(cover * 255)));
        }
}

}  // namespace

// Later shapes cover earlier ones, so the order of calls matters. Coordinates are fixed pixels
// with y growing downwards and do not scale with the picture.
void drawCardBackground(RGBAImage& picture)
{
    const Colour body = colourFromUnit(0.36, 0.47, 0.52);
    const Colour bodyEdge = colourFromUnit(0.27, 0.36, 0.40);
    const Colour bezel = colourFromUnit(0.12, 0.13, 0.14);
    const Colour crank = colourFromUnit(0.80, 0.80, 0.78);
    // Crank arm and knob behind the body's right edge.
    fillRounded(picture, 930, 440, 990, 462, 6, bodyEdge);
    fillRounded(picture, 972, 462, 996, 560, 12, crank);
    // Body with a darker rim.
    fillRounded(picture, 66, 212, 958, 714, 60, bodyEdge);
    // Inset by 8 pixels on every side with a radius 6 smaller, which leaves the darker fill
    // showing as the rim.
    fillRounded(picture, 74, 220, 950, 706, 54, body);
    // Bezel around the card rectangle (x 162..862, y 308..618).
    fillRounded(picture, 140, 286, 884, 640, 18, bezel);
    // Two buttons under the bezel's right half and a d-pad on the left.
    fillRounded(picture, 760, 656, 792, 688, 16, bezel);
    fillRounded(picture, 812, 650, 844, 682, 16, bezel);
    // Two bars crossing at the shared centre (230, 670) form the d-pad.
    fillRounded(picture, 200, 662, 260, 678, 4, bezel);
    fillRounded(picture, 222, 650, 238, 690, 4, bezel);
}

// ---------------------------------------------------------------------------
// Title.

namespace {

// Tried in order; the first file that opens is used.
const char* const kTitleFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

constexpr double kTitleInset = 20;

// Opens the font once and keeps it for the life of the process. A failure is remembered too, so
// later calls return null without touching the disk again.
FT_Face titleFace()
{
    static FT_Library library = nullptr;
    static FT_Face face = nullptr;
    static bool tried = false;
    if (tried) return face;
    tried = true;
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    for (const char* path : kTitleFonts)
        if (FT_New_Face(library, path, 0, &face) == 0) return face;
    face = nullptr;
    return nullptr;
}

std::vector<uint32_t> codePoints(const std::string& text)
{
    std::vector<uint32_t> out;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        unsigned int cp;
        // ASCII bytes bypass the decoder. For the rest, the decoder is offered at most four bytes
        // and never more than remain.
        if ((unsigned char)*p < 0x80) {
            out.push_back((unsigned char)*p++);
        } else if (qv_decodeUTF8(&p, int(std::min<ptrdiff_t>(end - p, 4)), &cp)) {
            out.push_back(cp);
        } else {
            // An undecodable byte becomes U+FFFD and is stepped over, so the loop still moves
            // forward.
            out.push_back(0xFFFD);
            ++p;
        }
    }
    return out;
}

bool setSize(FT_Face face, double size)
{
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point equals a pixel: size 78 is passed
    // as 4992.
    return FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) == 0;
}

// Width in pixels of the code points at the face's current size: unhinted
// advances with the font's kerning.
double measure(FT_Face face, const std::vector<uint32_t>& text)
{
    FT_Pos width = 0;
    FT_UInt previous = 0;
    for (uint32_t cp : text) {
        FT_UInt index = FT_Get_Char_Index(face, cp);
        // Index 0 is the missing glyph, which takes no part in kerning on either side.
        if (previous != 0 && index != 0 && FT_HAS_KERNING(face)) {
            FT_Vector kern;
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_UNFITTED, &kern) == 0) width += kern.x;
        }
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) width += face->glyph->advance.x;
        previous = index;
    }
    return double(width) / 64.0;
}

// The descender is negative below the baseline, so subtracting it adds its depth.
double lineHeight(FT_Face face) { return double(face->size->metrics.ascender - face->size->metrics.descender) / 64.0; }

// Lays the text out at 78 pixels, shrunk to the area's width when wider;
// what still does not fit (rounding) is cut at the tail with an ellipsis.
bool layout(FT_Face face, std::vector<uint32_t>& text, TitleLayout* out)
{
    const double areaWidth = CardRect().width - 2 * kTitleInset;
    double size = kTitlePointSize;
    if (!setSize(face, size)) return false;
    double width = measure(face, text);
    // The first test keeps an empty title from dividing by zero. For an area of 660 and a measured
    // width of 1320, the size is halved.
    if (width > 0 && areaWidth / width < 1) {
        size = kTitlePointSize * areaWidth / width;
        if (!setSize(face, size)) return false;
        width = measure(face, text);
    }
    if (width > areaWidth + 0.5) {
        // Each pass drops one code point and measures the rest with the ellipsis attached, so the
        // final width includes it. The caller's text is changed in place, and drawing must use
        // that shortened version.
        while (!text.empty() && width > areaWidth + 0.5) {
            text.pop_back();
            std::vector<uint32_t> cut = text;
            cut.push_back(0x2026);
            width = measure(face, cut);
        }
        text.push_back(0x2026);
    }
    out->size = size;
    out->width = width;
    out->height = lineHeight(face);
    return true;
}

}  // namespace

bool layoutCardTitle(const std::string& title, TitleLayout* result)
{
    FT_Face face = titleFace();
    if (face == nullptr) return false;
    std::vector<uint32_t> text = codePoints(title);
    return layout(face, text, result);
}

bool drawCardTitle(RGBAImage& picture, const std::string& title)
{
    FT_Face face = titleFace();
    if (face == nullptr) return false;
    std::vector<uint32_t> text = codePoints(title);
    TitleLayout lay;
    if (!layout(face, text, &lay)) return false;

    const CardFrame card = CardRect();
    // The inset area only clips pixels; the text box itself is centred in the whole card.
    const Rect area = flipped(CardFrame{card.x + kTitleInset, card.y + kTitleInset, card.width - 2 * kTitleInset,
                                        card.height - 2 * kTitleInset},
                              picture.height());
    const CardFrame box = QLCenterSizeInRect(lay.width, lay.height, card);
    const Rect place = flipped(box, picture.height());
    const Colour dark = cardDarkColour();

    // The pen stays in 1/64 pixel units so that fractional advances add up without rounding drift.
    FT_Pos pen = FT_Pos(place.x) * 64;
    // Reads the ascender at the size the layout left on the face, so no other size may be set in
    // between.
    const int baseline = place.y + int(std::lround(double(face->size->metrics.ascender) / 64.0));
    FT_UInt previous = 0;
    for (uint32_t cp : text) {
        FT_UInt index = FT_Get_Char_Index(face, cp);
        if (previous != 0 && index != 0 && FT_HAS_KERNING(face)) {
            FT_Vector kern;
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_UNFITTED, &kern) == 0) pen += kern.x;
        }
        previous = index;
        // Kerning and advances must follow the same rules as measure, or the text would drift from
        // its centred box. A glyph that fails to load adds no advance in either place.
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        int left = int(pen >> 6) + slot->bitmap_left;
        // bitmap_top counts upwards from the baseline, while picture rows count downwards.
        int top = baseline - slot->bitmap_top;
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            for (unsigned int r = 0; r < bm.rows; ++r) {
                int y = top + int(r);
                if (y < area.y || y >= area.y + area.height) continue;
                // Rows are stepped by pitch, which can differ from the width because of padding.
                const unsigned char* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
                for (unsigned int c = 0; c < bm.width; ++c) {
                    int x = left + int(c);
                    if (x < area.x || x >= area.x + area.width || src[c] == 0) continue;
                    picture.blend(x, y, dark, src[c]);
                }
            }
        }
        pen += slot->advance.x;
    }
    return true;
}

}  // namespace qvpreview
