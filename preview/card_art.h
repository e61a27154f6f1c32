// The two drawn parts of a game bundle's card picture: the background
// picture ("qvx-quicklook", our own drawing, made here in code) and the
// title text (FreeType, DejaVu Sans, its extra-light face where installed).
#ifndef QV_PREVIEW_CARD_ART_H
#define QV_PREVIEW_CARD_ART_H

#include <string>

#include "rgba_image.h"

namespace qvpreview {

// Paints the background over the whole 1024 x 1024 picture.
void drawCardBackground(RGBAImage& picture);

// The title font: 78 pixels (one point is one pixel of the card picture).
constexpr double kTitlePointSize = 78.0;

// The title's width and line height at a size, and the size it is drawn
// at: 78, or smaller so that it fits the 660-wide title area. False when no
// title font is installed.
struct TitleLayout {
    double size = 0;
    double width = 0;
    double height = 0;
};
bool layoutCardTitle(const std::string& title, TitleLayout* layout);

// Draws the title (UTF-8) in the dark card colour, centred in the card
// rectangle and clipped to the title area. False when no title font is
// installed (the card stays without text).
bool drawCardTitle(RGBAImage& picture, const std::string& title);

}  // namespace qvpreview

#endif
