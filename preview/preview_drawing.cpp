/*
 * Turns one-bit device bitmaps into drawable pictures and composes the card, image-table and font
 * pictures from them. A bitmap becomes an ImageRep, either a padded copy that owns its planes or a
 * view into the bitmap's own rows; drawPicture scales it and drawRep places it unscaled.
 * CreateQVXThumbnail layers a card image or the title over a background that is kept between
 * calls. GameInfo is separate: it reads a bundle's metadata and yields the title and the resolved
 * card path. The two sheet functions take ownership of their table or font, and must finish
 * drawing before freeing it because they draw through views.
 */
#include "preview_drawing.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <new>

#include "card_art.h"
#include "base/mem.h"
#include "base/util.h"

namespace qvpreview {

namespace {

// CardRect is laid out in points of this square, so the two must change together.
constexpr int kCardPictureSide = 1024;

// Bit 7 is the leftmost pixel: column 10 is in byte 1 and is shifted down by 7 - 2 = 5. There is
// no range check, so callers keep x inside the row.
inline bool bitAt(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

inline void setBit(uint8_t* row, int x) { row[x >> 3] |= uint8_t(0x80 >> (x & 7)); }

// Copies count bits from the start of source into dest from bit column x.
void copyBits(uint8_t* dest, int x, const uint8_t* source, int count)
{
    // The copy ORs bits in unless x is a multiple of 8, so the target bits must be zero
    // beforehand. Example: x = 3, count = 10 gives shift 3 and one whole byte, whose top five bits
    // go to columns 3 to 7 and whose low three go to columns 8 to 10.
    int shift = x & 7;
    uint8_t* d = dest + (x >> 3);
    int whole = count >> 3;
    if (shift == 0) {
        // On a byte boundary whole bytes are copied directly. This case must stay apart from the
        // loop below, which writes d[i + 1] as well and so would touch a byte past the copied
        // ones.
        memcpy(d, source, size_t(whole));
    } else {
        for (int i = 0; i < whole; ++i) {
            d[i] |= uint8_t(source[i] >> shift);
            d[i + 1] |= uint8_t(source[i] << (8 - shift));
        }
    }
    // The last count % 8 bits go one at a time, so nothing beyond count is taken from the source's
    // final byte. In the example above, bits 8 and 9 land in columns 11 and 12.
    for (int b = whole * 8; b < count; ++b)
        if (bitAt(source, b)) setBit(dest, x + b);
}

// Sets count bits from bit column x.
void setBits(uint8_t* dest, int x, int count)
{
    // Single bits up to a byte boundary, then whole bytes, then the rest. With x = 5 and count =
    // 14: columns 5 to 7, byte 1 (columns 8 to 15), then columns 16 to 18. A short run that ends
    // before a boundary leaves whole at 0.
    int b = 0;
    for (; b < count && ((x + b) & 7) != 0; ++b) setBit(dest, x + b);
    int whole = (count - b) >> 3;
    memset(dest + ((x + b) >> 3), 0xFF, size_t(whole));
    b += whole * 8;
    for (; b < count; ++b) setBit(dest, x + b);
}

// Pure white and black are for bitmaps drawn through an ImageRep; PrepareCardImage uses the softer
// card colours instead.
const Colour kWhite{255, 255, 255, 255};
const Colour kBlack{0, 0, 0, 255};

}  // namespace

Colour cardDarkColour() { return colourFromUnit(0.192, 0.184, 0.157); }
Colour cardLightColour() { return colourFromUnit(0.694, 0.686, 0.659); }
Colour previewBackgroundColour() { return colourFromUnit(0.75, 0.75, 0.75); }

bool ImageRep::opaqueAt(int x, int y) const
{
    // Without an alpha plane the pointer is null, so this test must come before the lookup.
    if (!hasAlpha) return true;
    return bitAt(alpha + size_t(y) * rowbytes, x);
}

bool ImageRep::whiteAt(int x, int y) const { return bitAt(pixels + size_t(y) * rowbytes, x); }

// Builds the copy in two steps: allocate zeroed planes of the full padded size, then place each
// stored row at its padding offset. Nothing in the result points back into the bitmap, so the
// bitmap may be freed afterwards.
std::unique_ptr<ImageRep> CreateImageRepWithBitmap(const LCDBitmap* bitmap)
{
    if (bitmap == nullptr) return nullptr;
    const int width = bitmap->width, height = bitmap->height;
    const int fullWidth = LCDBitmap_fullWidth(bitmap), fullHeight = LCDBitmap_fullHeight(bitmap);
    const uint8_t* rows = LCDBitmap_rows(bitmap);
    const uint8_t* mask = LCDBitmap_maskRows(bitmap);
    // Only the bits a row really holds are copied.
    const int stored = std::min(width, int(bitmap->rowbytes) * 8);
    // Padding needs an alpha plane even without a mask, since otherwise the padding would count as
    // opaque black.
    const bool padded = bitmap->leftpad + bitmap->rightpad != 0 || bitmap->toppad + bitmap->bottompad != 0;

    std::unique_ptr<ImageRep> rep;
    try {
        rep = std::make_unique<ImageRep>();
        rep->width = fullWidth;
        rep->height = fullHeight;
        // Rounded up to whole bytes: a 13-pixel row takes (13 + 7) / 8 = 2 bytes.
        rep->rowbytes = (size_t(fullWidth) + 7) / 8;
        rep->hasAlpha = mask != nullptr || padded;
        size_t plane = rep->rowbytes * size_t(fullHeight);
        // One buffer holds both planes, pixels first and alpha directly after. The zero fill
        // matters twice: it makes untouched padding transparent, and copyBits and setBit only OR
        // bits in.
        rep->storage.assign(rep->hasAlpha ? 2 * plane : plane, 0);
        // These pointers refer to the representation's own storage, so a plain copy of the struct
        // would still point into the original's buffer. Passing the unique_ptr along leaves them
        // valid.
        rep->pixels = rep->storage.data();
        rep->alpha = rep->hasAlpha ? rep->storage.data() + plane : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The struct's plane pointers are const, so writing goes through the storage itself.
    uint8_t* pixelPlane = rep->storage.data();
    uint8_t* alphaPlane = rep->hasAlpha ? pixelPlane + rep->rowbytes * size_t(fullHeight) : nullptr;
    for (int y = 0; y < height; ++y) {
        size_t to = size_t(bitmap->toppad + y) * rep->rowbytes;
        size_t from = size_t(y) * bitmap->rowbytes;
        copyBits(pixelPlane + to, bitmap->leftpad, rows + from, stored);
        // The mask is copied at the same offset as the pixels. Without a mask, the alpha plane
        // exists only because of padding, and the stored pixels are marked opaque by hand.
        if (mask != nullptr)
            copyBits(alphaPlane + to, bitmap->leftpad, mask + from, stored);
        else if (alphaPlane != nullptr)
            setBits(alphaPlane + to, bitmap->leftpad, stored);
    }
    return rep;
}

ImageRep ImageRepWithBitmap(const LCDBitmap* bitmap)
{
    ImageRep rep;
    if (bitmap == nullptr) return rep;
    // Width is limited to the bits a row holds, so a bitmap claiming 20 pixels with 2 bytes a row
    // is shown 16 wide and no lookup runs into the next row.
    rep.width = std::min(int(bitmap->width), int(bitmap->rowbytes) * 8);
    rep.height = bitmap->height;
    rep.rowbytes = bitmap->rowbytes;
    rep.pixels = LCDBitmap_rows(bitmap);
    rep.alpha = LCDBitmap_maskRows(bitmap);
    rep.hasAlpha = rep.alpha != nullptr;
    return rep;
}

Picture Picture::fromRep(std::unique_ptr<ImageRep> rep)
{
    Picture p;
    // The size is read before the move empties rep. A null rep leaves a 0 x 0 picture, which
    // drawPicture skips.
    if (rep) {
        p.width = rep->width;
        p.height = rep->height;
    }
    p.rep = std::move(rep);
    return p;
}

Picture Picture::fromRaster(RGBAImage raster)
{
    Picture p;
    // Taken before the move, after which raster's size can no longer be relied on.
    p.width = raster.width();
    p.height = raster.height();
    p.raster = std::move(raster);
    return p;
}

void drawPicture(const Picture& picture, RGBAImage& into, const Rect& destination)
{
    if (picture.width <= 0 || picture.height <= 0 || destination.width <= 0 || destination.height <= 0) return;
    // Clipping limits only which pixels are visited. The scale below is still measured from the
    // unclipped destination, so a partly hidden picture is cut off rather than squeezed.
    int x0 = std::max(destination.x, 0), y0 = std::max(destination.y, 0);
    int x1 = std::min(destination.x + destination.width, into.width());
    int y1 = std::min(destination.y + destination.height, into.height());
    if (x0 >= x1 || y0 >= y1) return;
    // The source column of each destination column, taken at pixel centres.
    std::vector<int> columns(size_t(x1 - x0));
    for (int x = x0; x < x1; ++x) {
        // Doubling both sides keeps the half-pixel centre in integers. Two source columns over
        // four destination columns give 2/8, 6/8, 10/8 and 14/8, that is 0, 0, 1, 1; four over two
        // give 1 and 3.
        int64_t sx = (int64_t(2 * (x - destination.x) + 1) * picture.width) / (2 * int64_t(destination.width));
        columns[size_t(x - x0)] = int(std::min<int64_t>(sx, picture.width - 1));
    }
    for (int y = y0; y < y1; ++y) {
        int64_t sy64 = (int64_t(2 * (y - destination.y) + 1) * picture.height) / (2 * int64_t(destination.height));
        int sy = int(std::min<int64_t>(sy64, picture.height - 1));
        if (picture.rep) {
            const ImageRep& rep = *picture.rep;
            uint8_t* out = into.row(y);
            for (int x = x0; x < x1; ++x) {
                int sx = columns[size_t(x - x0)];
                // A transparent pixel leaves the target as it was, and an opaque one replaces it
                // outright, so this branch needs no blending.
                if (!rep.opaqueAt(sx, sy)) continue;
                Colour c = rep.whiteAt(sx, sy) ? kWhite : kBlack;
                uint8_t* p = out + size_t(x) * 4;
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                p[3] = 255;
            }
        } else {
            const uint8_t* source = picture.raster.row(sy);
            for (int x = x0; x < x1; ++x) {
                const uint8_t* s = source + size_t(columns[size_t(x - x0)]) * 4;
                into.blend(x, y, Colour{s[0], s[1], s[2], s[3]});
            }
        }
    }
}

void drawRep(const ImageRep& rep, RGBAImage& into, int x, int y)
{
    for (int ry = 0; ry < rep.height; ++ry) {
        int dy = y + ry;
        // Off-image rows and columns are skipped here, so callers may pass negative positions, as
        // a sheet does for a glyph taller than its cell in the top row.
        if (dy < 0 || dy >= into.height()) continue;
        for (int rx = 0; rx < rep.width; ++rx) {
            int dx = x + rx;
            if (dx < 0 || dx >= into.width() || !rep.opaqueAt(rx, ry)) continue;
            into.blend(dx, dy, rep.whiteAt(rx, ry) ? kWhite : kBlack);
        }
    }
}

RGBAImage PrepareCardImage(const LCDBitmap* bitmap)
{
    if (bitmap == nullptr) return RGBAImage();
    int w = LCDBitmap_fullWidth(bitmap), h = LCDBitmap_fullHeight(bitmap);
    // Checked before allocating, because the size comes from the file. An oversized bitmap gives
    // an empty image, just as a null one does, and CreateQVXThumbnail then falls back to the title
    // card.
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return RGBAImage();
    RGBAImage image;
    try {
        image = RGBAImage(w, h);
    } catch (const std::bad_alloc&) {
        return RGBAImage();
    }
    const Colour dark = cardDarkColour(), light = cardLightColour();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Samples cover the padded size. A sample that is neither black nor white draws
            // nothing, so the background shows through there.
            int s = LCDBitmap_sample(bitmap, x, y);
            if (s == kColorBlack)
                image.blend(x, y, dark);
            else if (s == kColorWhite)
                image.blend(x, y, light);
        }
    }
    return image;
}

CardFrame CardRect() { return CardFrame{162, 406, 700, 310}; }

CardFrame QLCenterSizeInRect(double width, double height, const CardFrame& rect)
{
    // The floor applies to the offset before the rectangle's origin is added. A 95-wide item in
    // the 700-wide card rectangle at x = 162 gets floor(302.5) + 162 = 464.
    return CardFrame{std::floor((rect.width - width) / 2) + rect.x, std::floor((rect.height - height) / 2) + rect.y,
                     width, height};
}

Rect flipped(const CardFrame& frame, int pictureHeight)
{
    int x = int(std::floor(frame.x));
    // The top row is the distance from the picture's top to the frame's upper edge: for the card
    // rectangle, 1024 - (406 + 310) = 308.
    int top = int(std::floor(double(pictureHeight) - (frame.y + frame.height)));
    return Rect{x, top, int(std::lround(frame.width)), int(std::lround(frame.height))};
}

RGBAImage CreateQVXThumbnail(const char* title, const LCDBitmap* card)
{
    // The background is the same for every card: drawn once.
    static const RGBAImage background = [] {
        RGBAImage art(kCardPictureSide, kCardPictureSide);
        drawCardBackground(art);
        return art;
    }();
    // Draw on a copy: the static background is shared by later calls and must stay unmarked.
    RGBAImage picture = background;
    const Rect cardRect = flipped(CardRect(), kCardPictureSide);
    RGBAImage cardImage = PrepareCardImage(card);
    if (!cardImage.empty()) {
        // The image is stretched to the full card rectangle whatever its own proportions are.
        drawPicture(Picture::fromRaster(std::move(cardImage)), picture, cardRect);
        return picture;
    }
    picture.fill(cardRect, cardLightColour());
    // The result is ignored on purpose: without a title font the plain light card is still a valid
    // picture.
    if (title != nullptr) drawCardTitle(picture, title);
    return picture;
}

// ---------------------------------------------------------------------------
// Game information.

const char* const kGameName = "name";
// Both strings serve as the key searched for in the metadata and as the key in the map GameInfo
// returns.
const char* const kImagePath = "imagePath";

namespace {

bool isFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path)
{
    // stat follows links, so a link whose target is gone counts as missing.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool validUTF8(const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if ((unsigned char)*p < 0x80) {
            ++p;
            continue;
        }
        unsigned int cp;
        // The decoder is offered at most four bytes and never more than remain, so a sequence cut
        // off at the end of the text is not read past it. The loop relies on the decoder advancing
        // p.
        int left = int(std::min<ptrdiff_t>(end - p, 4));
        if (!qv_decodeUTF8(&p, left, &cp)) return false;
    }
    return true;
}

// ASCII only and independent of the locale, so bytes of multi-byte UTF-8 characters pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The matches of "<key>=(.*)" over the text, case-insensitive, as a regular
// expression finds them: each match runs to the end of its line (the dot
// matches no line break), so a line counts once, at its first occurrence.
std::vector<std::string> matches(const std::string& text, const std::string& key)
{
    std::vector<std::string> found;
    const std::string needle = key + "=";
    size_t i = 0;
    while (i + needle.size() <= text.size()) {
        bool hit = true;
        for (size_t k = 0; k < needle.size(); ++k) {
            // The key may start anywhere in a line, so "nickname=x" also matches the key "name".
            if (lower(text[i + k]) != lower(needle[k])) {
                hit = false;
                break;
            }
        }
        if (!hit) {
            ++i;
            continue;
        }
        size_t start = i + needle.size();
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        found.push_back(text.substr(start, end - start));
        // Resuming at the line's end skips further keys in the same value: "name=name=x" gives one
        // match, "name=x". Even an empty value moves i forward by the needle's length.
        i = end;
    }
    return found;
}

// The path with every link and "." or ".." resolved; empty when it does not
// resolve.
std::string resolved(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string out(real);
    // realpath allocates with the C library, outside the qv_malloc budget, so qv_free would give
    // back bytes that were never counted.
    free(real);
    return out;
}

}  // namespace

std::map<std::string, std::string> GameInfo(const std::string& bundlePath)
{
    std::map<std::string, std::string> info;
    std::string bundle = bundlePath;
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    const std::string metadata = bundle + "/qvxinfo";
    struct stat st;
    // Only a regular file is opened; opening a FIFO of this name could block.
    if (stat(metadata.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return info;
    std::string text;
    {
        std::ifstream in(metadata, std::ios::binary);
        if (!in) return info;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return info;
    }
    if (!validUTF8(text)) return info;

    std::vector<std::string> names = matches(text, kGameName);
    // A key found twice is ambiguous and is left out of the map, as is one not found; callers must
    // handle its absence.
    if (names.size() == 1) info[kGameName] = names[0];

    std::vector<std::string> images = matches(text, kImagePath);
    if (images.size() == 1) {
        std::string component = images[0];
        while (!component.empty() && component.front() == '/') component.erase(0, 1);
        while (!component.empty() && component.back() == '/') component.pop_back();
        // With "art" as the value, the candidates are: bundle/art if it is a file,
        // bundle/art/card.qvi if it is a folder, and bundle/art.qvi if it does not exist. An empty
        // value names the bundle itself and so leads to its card.qvi.
        std::string candidate = component.empty() ? bundle : bundle + "/" + component;
        if (!exists(candidate))
            candidate += ".qvi";
        else if (isFolder(candidate))
            candidate += "/card.qvi";
        // The card must lie inside the bundle: neither ".." nor a link may
        // lead out of it.
        std::string real = resolved(candidate);
        // Both sides are resolved so that they compare in the same form. The "/" in the comparison
        // keeps a sibling such as "/games/AB" from passing as part of "/games/A". A card that does
        // not exist resolves to an empty string and gets no entry.
        std::string realBundle = resolved(bundle);
        if (!real.empty() && !realBundle.empty() && real.compare(0, realBundle.size() + 1, realBundle + "/") == 0 &&
            !isFolder(real))
            info[kImagePath] = real;
    }
    return info;
}

// ---------------------------------------------------------------------------
// Sheets.

namespace {

// Takes 64-bit sizes so that the callers' products are tested before they are narrowed to int. The
// reason pointer may be null.
bool sheetSize(int64_t width, int64_t height, std::string* reason)
{
    if (width <= 0 || height <= 0) {
        if (reason) *reason = "the sheet would be empty";
        return false;
    }
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        if (reason) *reason = "the sheet would be larger than 8192 pixels a side";
        return false;
    }
    return true;
}

}  // namespace

RGBAImage DrawImageTableSheet(LCDBitmapTable* table, std::string* reason)
{
    RGBAImage sheet;
    if (table == nullptr) return sheet;
    // Cell 0 sets the cell size for the whole sheet. If it is missing the size stays 0, and
    // sheetSize refuses the sheet as empty.
    LCDBitmap* first = LCDBitmapTable_bitmapAtIndex(table, 0);
    int64_t cellWidth = first ? LCDBitmap_fullWidth(first) : 0;
    int64_t cellHeight = first ? LCDBitmap_fullHeight(first) : 0;
    int perRow = table->cellsPerRow;
    int count = table->count;
    // This must come before the division below. Like each later return, it frees the table, which
    // the caller has given up.
    if (perRow == 0) {
        if (reason) *reason = "the table has 0 cells a row";
        qv_free(table);
        return sheet;
    }
    int rows = count / perRow;
    if (!sheetSize(perRow * cellWidth, rows * cellHeight, reason)) {
        qv_free(table);
        return sheet;
    }
    try {
        sheet = RGBAImage(int(perRow * cellWidth), int(rows * cellHeight));
    } catch (const std::bad_alloc&) {
        if (reason) *reason = "out of memory";
        qv_free(table);
        return sheet;
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < perRow; ++c) {
            LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(table, r * perRow + c);
            // A missing cell leaves its place on the sheet untouched.
            if (cell == nullptr) continue;
            ImageRep rep = ImageRepWithBitmap(cell);
            // Lower-left corner at the cell's lower-left corner.
            drawRep(rep, sheet, int(c * cellWidth), int((r + 1) * cellHeight) - rep.height);
        }
    }
    // Freed only after the last draw, since the views read the cells' own rows.
    qv_free(table);
    return sheet;
}

namespace {

constexpr uint32_t kLastPage = 0x1FF00;
// The page at 0x1FF00 would run to 0x1FFFF; this bound stops the glyph loop one code point
// earlier.
constexpr uint32_t kLastCodePoint = 0x1FFFE;

}  // namespace

RGBAImage DrawFontSheet(LCDFont* font, std::string* reason)
{
    RGBAImage sheet;
    if (font == nullptr) return sheet;
    const uint8_t* data = LCDFont_data(font);
    int64_t cellWidth = data[0], cellHeight = data[1];

    int64_t n = 0;
    // Counting stops after the page that brings the total to 256 or more, so pages of 200 and 100
    // glyphs give n = 300 and later pages are not counted. A glyphCount of 0 stands for a full
    // page of 256.
    for (uint32_t page = 0; page <= kLastPage && n < 256; page += 256) {
        const LCDFontPage* p = LCDFont_getPageForCharacter(font, page);
        if (p != nullptr) n += p->glyphCount == 0 ? 256 : p->glyphCount;
    }
    // The glyphs in drawing order.
    std::vector<LCDBitmap*> glyphs;
    for (uint32_t page = 0; page <= kLastPage && int64_t(glyphs.size()) < n; page += 256) {
        LCDFontPage* p = LCDFont_getPageForCharacter(font, page);
        if (p == nullptr) continue;
        for (uint32_t c = page; c < page + 256 && c <= kLastCodePoint && int64_t(glyphs.size()) < n; ++c) {
            LCDFontGlyph* glyph = LCDFontPage_getGlyphForCharacter(p, c);
            if (glyph != nullptr) glyphs.push_back(LCDFontGlyph_getBitmap(glyph));
        }
    }
    // A font that leaves its cell size unrecorded (0) gets the size of its
    // largest glyph.
    if (cellWidth == 0 || cellHeight == 0) {
        int64_t w = 0, h = 0;
        for (LCDBitmap* b : glyphs) {
            // The same width limit as in ImageRepWithBitmap, so the cell fits what will really be
            // drawn.
            w = std::max<int64_t>(w, std::min(int(b->width), int(b->rowbytes) * 8));
            h = std::max<int64_t>(h, b->height);
        }
        if (cellWidth == 0) cellWidth = w;
        if (cellHeight == 0) cellHeight = h;
    }
    // Fewer than 16 glyphs make a narrower sheet; 20 glyphs make 16 columns and (20 + 15) / 16 = 2
    // rows.
    int64_t columns = std::min<int64_t>(n, 16), rows = (n + 15) / 16;
    // Returning here also keeps columns from being 0 in the modulo and division further down.
    if (n == 0) {
        if (reason) *reason = "the font has no glyphs";
        qv_free(font);
        return sheet;
    }
    if (!sheetSize(columns * cellWidth, rows * cellHeight, reason)) {
        qv_free(font);
        return sheet;
    }
    try {
        sheet = RGBAImage(int(columns * cellWidth), int(rows * cellHeight));
    } catch (const std::bad_alloc&) {
        if (reason) *reason = "out of memory";
        qv_free(font);
        return sheet;
    }
    for (size_t k = 0; k < glyphs.size(); ++k) {
        ImageRep rep = ImageRepWithBitmap(glyphs[k]);
        int64_t col = int64_t(k) % columns, row = int64_t(k) / columns;
        // Glyphs stand on the bottom edge of their cell, so shorter ones leave their space above.
        drawRep(rep, sheet, int(col * cellWidth), int((row + 1) * cellHeight) - rep.height);
    }
    qv_free(font);
    return sheet;
}

}  // namespace qvpreview
