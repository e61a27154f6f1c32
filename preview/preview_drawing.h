// The drawing both file-browser programs share: the device's one-bit
// bitmaps as image representations, the sheet pictures of image tables and
// fonts, a game bundle's metadata (title and card image) and the 1024 x 1024
// card picture of a bundle. Everything draws into our own RGBA images.
//
// Coordinates: the card layout is given as on the device's tools, in points
// with the origin at the lower left of the 1024 x 1024 picture; images and
// pictures here keep their rows top to bottom, and `flipped` converts.
#ifndef QV_PREVIEW_PREVIEW_DRAWING_H
#define QV_PREVIEW_PREVIEW_DRAWING_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/bitmaptable.h"
#include "gfx/font.h"
#include "rgba_image.h"

namespace qvpreview {

// Pictures wider or taller than this are refused: a file names its own
// sizes, and the programs' memory is limited.
constexpr int kMaxPictureSide = 8192;

// The device colours of the card, and the grey behind previews.
Colour cardDarkColour();
Colour cardLightColour();
Colour previewBackgroundColour();

// A one-bit image, planar: a pixel plane (1 white) and, with alpha, an alpha
// plane (1 opaque), each `rowbytes` bytes a row, bit 7 leftmost.
struct ImageRep {
    int width = 0;
    int height = 0;
    size_t rowbytes = 0;
    bool hasAlpha = false;
    const uint8_t* pixels = nullptr;
    const uint8_t* alpha = nullptr;
    std::vector<uint8_t> storage;  // the planes of a copying representation

    bool opaqueAt(int x, int y) const;
    bool whiteAt(int x, int y) const;
};

// A copy of the whole padded bitmap: padding rows and columns transparent,
// the stored pixels opaque unless the mask clears them; no alpha plane for a
// bitmap without mask and padding. Every column lands exactly where its
// padding puts it. Null for a null bitmap or when there is no room.
std::unique_ptr<ImageRep> CreateImageRepWithBitmap(const LCDBitmap* bitmap);
// A view onto the bitmap's own rows and mask (padding ignored); the bitmap
// must outlive it.
ImageRep ImageRepWithBitmap(const LCDBitmap* bitmap);

// What a preview or thumbnail draws: an image representation, drawn on
// demand at any scale, or a finished RGBA picture.
struct Picture {
    int width = 0;
    int height = 0;
    std::unique_ptr<ImageRep> rep;
    RGBAImage raster;

    static Picture fromRep(std::unique_ptr<ImageRep> rep);
    static Picture fromRaster(RGBAImage raster);
};

// Draws the picture scaled into the destination rectangle of the image,
// nearest neighbour (no smoothing), source-over.
void drawPicture(const Picture& picture, RGBAImage& into, const Rect& destination);
// Draws a representation unscaled with its top-left corner at (x, y).
void drawRep(const ImageRep& rep, RGBAImage& into, int x, int y);

// The padded bitmap in the card colours: black pixels dark, white pixels
// light, clear pixels transparent. Empty for a null bitmap.
RGBAImage PrepareCardImage(const LCDBitmap* bitmap);

// A rectangle with the origin at the lower left (the card layout's frame).
struct CardFrame {
    double x = 0, y = 0, width = 0, height = 0;
};
CardFrame CardRect();
// A rectangle of the size centred in the rectangle, origin rounded down.
CardFrame QLCenterSizeInRect(double width, double height, const CardFrame& rect);
// The same rectangle in a picture of the given height with rows top down.
Rect flipped(const CardFrame& frame, int pictureHeight);

// The 1024 x 1024 card picture of a game bundle: our own background, then
// the card image scaled into the card rectangle without smoothing, or
// without one the light card with the title in the dark colour.
RGBAImage CreateQVXThumbnail(const char* title, const LCDBitmap* card);

// The game's title and card image from the bundle's "qvxinfo".
extern const char* const kGameName;   // "name"
extern const char* const kImagePath;  // "imagePath": absolute path of the card image
std::map<std::string, std::string> GameInfo(const std::string& bundlePath);

// The sheet of an image table (rows of cells, row 0 at the top) and of a
// font (its glyphs in code-point order, 16 a row). Both free what they are
// given with qv_free. An empty picture with the reason when the sheet has no
// usable size.
RGBAImage DrawImageTableSheet(LCDBitmapTable* table, std::string* reason);
RGBAImage DrawFontSheet(LCDFont* font, std::string* reason);

}  // namespace qvpreview

#endif
