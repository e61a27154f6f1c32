// The pictures of the drawn device and of the window's tool strip, drawn
// from simple shapes at build time and written as PNG data into a C++ source
// that the toolkit compiles in. Every picture comes in a 1x form and a 2x
// form of twice the pixel size; both are drawn from the same shapes at their
// own resolution (4 x 4 samples per pixel), not scaled from one another.
// Output is a function of this file only (no time stamps, fixed order).
//
// qvskinart --sources DIR [--png DIR]
//   writes DIR/skin_art.h and DIR/skin_art.cpp; with --png also every
//   picture as a .png file, for looking at them.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Alpha uses the same 0..255 range as the colours; Canvas::Fill scales and premultiplies them.
struct RGBA {
  double r, g, b, a;  // 0..255, straight alpha
};

// A shape: whether a point (in 1x points) lies inside.
using Shape = std::function<bool(double, double)>;

// A picture being drawn, starting fully transparent. Shapes are given in 1x points and sampled at
// the canvas's own resolution, so the same draw function serves both scales. Fill calls stack up
// in call order, and Png encodes the result without changing it.
class Canvas {
 public:
  // The size arrives in points and is stored in pixels. px_ is sized from w_ and h_, so these must
  // stay declared before it: members are initialised in declaration order.
  Canvas(int w, int h, int scale) : w_(w * scale), h_(h * scale), s_(scale), px_(size_t(w_) * h_ * 4, 0.0) {}

  // Source-over of the shape's coverage in the colour.
  void Fill(const Shape& inside, RGBA c) {
    constexpr int kSub = 4;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        // Counts how many of the pixel's 16 sample points lie inside, which gives smooth edges in
        // steps of 1/16.
        int hits = 0;
        for (int j = 0; j < kSub; ++j)
          for (int i = 0; i < kSub; ++i) {
            // Samples sit at the centres of a 4 x 4 grid within the pixel, and dividing by the
            // scale brings them back to points. At scale 2, pixel 3 has its first sample at (3 +
            // 0.125) / 2 = 1.5625.
            const double px = (x + (i + 0.5) / kSub) / s_, py = (y + (j + 0.5) / kSub) / s_;
            if (inside(px, py)) ++hits;
          }
        if (hits == 0) continue;
        // Coverage scales the colour's alpha: 8 hits with alpha 40 give 40 / 255 * 8 / 16, about
        // 0.078. The division by 255.0 comes first, so the whole product is done in floating
        // point.
        const double a = c.a / 255.0 * hits / (kSub * kSub);
        double* p = &px_[(size_t(y) * w_ + x) * 4];  // premultiplied 0..1
        p[0] = c.r / 255.0 * a + p[0] * (1 - a);
        p[1] = c.g / 255.0 * a + p[1] * (1 - a);
        p[2] = c.b / 255.0 * a + p[2] * (1 - a);
        p[3] = a + p[3] * (1 - a);
      }
  }

  // Encodes the canvas as a complete PNG file: 8-bit RGBA rows, compressed as one zlib stream,
  // between a header and an end chunk. Throws when zlib fails, which main reports.
  Bytes Png() const {
    Bytes raw;
    raw.reserve(size_t(h_) * (w_ * 4 + 1));
    for (int y = 0; y < h_; ++y) {
      // PNG wants a filter type before every row; 0 means the bytes are stored unfiltered. It is
      // the extra byte per row in the reserve above.
      raw.push_back(0);
      for (int x = 0; x < w_; ++x) {
        const double* p = &px_[(size_t(y) * w_ + x) * 4];
        const double a = p[3];
        // PNG stores straight alpha, so the premultiplied colour is divided by alpha again. A red
        // edge pixel with red 0.5 and alpha 0.5 becomes red 255, alpha 128. Alpha 0 yields 0
        // instead of a division by zero, and the clamp catches rounding just past 1.
        auto chan = [&](double v) { return uint8_t(std::lround(std::clamp(a > 0 ? v / a : 0.0, 0.0, 1.0) * 255)); };
        raw.push_back(chan(p[0]));
        raw.push_back(chan(p[1]));
        raw.push_back(chan(p[2]));
        raw.push_back(uint8_t(std::lround(std::clamp(a, 0.0, 1.0) * 255)));
      }
    }
    // Room for the worst case; compress2 then sets zlen to the real length.
    uLongf zlen = compressBound(uLong(raw.size()));
    Bytes z(zlen);
    if (compress2(z.data(), &zlen, raw.data(), uLong(raw.size()), 9) != Z_OK) throw std::runtime_error("zlib");
    z.resize(zlen);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // PNG numbers are stored high byte first.
    auto be32 = [](Bytes& b, uint32_t v) {
      for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    };
    // A chunk's length counts only its data, while the checksum covers the type and the data. That
    // is why both are joined in body before the CRC is taken.
    auto chunk = [&](const char* type, const Bytes& data) {
      be32(out, uint32_t(data.size()));
      Bytes body(type, type + 4);
      body.insert(body.end(), data.begin(), data.end());
      out.insert(out.end(), body.begin(), body.end());
      be32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
    };
    Bytes ihdr;
    be32(ihdr, uint32_t(w_));
    be32(ihdr, uint32_t(h_));
    // 8 bits per channel, colour type 6 (RGB with alpha), then the standard compression and filter
    // methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
  }

 private:
  int w_, h_, s_;
  std::vector<double> px_;
};

// ---------------------------------------------------------------------------
// Shapes, in points.

Shape Circle(double cx, double cy, double r) {
  // Compares squares, which spares the square root; the edge itself counts as inside.
  return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

Shape Ring(double cx, double cy, double r, double width) {
  // The width straddles the radius: radius 6.5 and width 2 cover distances 5.5 to 7.5 from the
  // centre.
  return [=](double x, double y) { return std::fabs(std::hypot(x - cx, y - cy) - r) <= width / 2; };
}

// A ring between two angles (degrees, 0 up, clockwise).
Shape Arc(double cx, double cy, double r, double width, double from, double to) {
  return [=](double x, double y) {
    if (std::fabs(std::hypot(x - cx, y - cy) - r) > width / 2) return false;
    // The arguments are swapped from the usual atan2(y, x) and y is negated because it grows
    // downwards. This puts 0 at the top and 90 at the right. Results for the left half are
    // negative and are moved to 180..360.
    double a = std::atan2(x - cx, cy - y) * 180 / M_PI;
    if (a < 0) a += 360;
    // When from is larger than to, the arc runs through the top: 330 to 30 accepts 350 and 10 but
    // not 180.
    return from <= to ? (a >= from && a <= to) : (a >= from || a <= to);
  };
}

Shape RoundRect(double rx, double ry, double rw, double rh, double radius) {
  return [=](double x, double y) {
    if (x < rx || y < ry || x > rx + rw || y > ry + rh) return false;
    // Finds the nearest point of the rectangle shrunk by the radius and tests the distance to it,
    // so only the corners are rounded. The radius must not exceed half the shorter side, or clamp
    // would get a lower bound above its upper one. At exactly half, as with height 13 and radius
    // 6.5, the ends are semicircles.
    const double cx = std::clamp(x, rx + radius, rx + rw - radius);
    const double cy = std::clamp(y, ry + radius, ry + rh - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
}

// The line lies wholly within the given rectangle, unlike Ring, whose line is centred on its
// radius. The inner corner radius shrinks by the width to keep the line even: an outline of 16 x
// 14 with radius 2.5 and width 1.5 has a hole of 13 x 11 with radius 1.
Shape RoundRectOutline(double rx, double ry, double rw, double rh, double radius, double width) {
  Shape outer = RoundRect(rx, ry, rw, rh, radius);
  Shape inner = RoundRect(rx + width, ry + width, rw - 2 * width, rh - 2 * width, std::max(0.0, radius - width));
  return [=](double x, double y) { return outer(x, y) && !inner(x, y); };
}

// A stroke with round ends.
Shape Segment(double x1, double y1, double x2, double y2, double width) {
  return [=](double x, double y) {
    // Projects the point onto the line and limits t to the two ends, so beyond an end the distance
    // is taken to that end point and a round cap results. A stroke therefore reaches half its
    // width past each end. A zero-length segment keeps t at 0 and draws a dot.
    const double dx = x2 - x1, dy = y2 - y1, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - x1) * dx + (y - y1) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= width / 2;
  };
}

Shape Polygon(std::vector<std::pair<double, double>> pts) {
  return [=](double x, double y) {
    // Even-odd rule: each edge crossed by a ray from the point to the right flips the answer. j
    // trails i by one and starts at the last point, which closes the outline.
    bool in = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      const auto [xi, yi] = pts[i];
      const auto [xj, yj] = pts[j];
      // The first comparison counts a corner shared by two edges consistently and skips horizontal
      // edges, so the division never sees yj equal to yi.
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
}

// Joining parts before filling matters where they touch or overlap: coverage is then counted once.
// Two separate fills that each half cover a pixel would leave it at 0.5 + 0.5 * 0.5 = 0.75 instead
// of opaque, a visible seam.
Shape Union(std::vector<Shape> parts) {
  return [=](double x, double y) {
    for (const Shape& s : parts)
      if (s(x, y)) return true;
    return false;
  };
}

Shape Minus(Shape a, Shape b) {
  return [=](double x, double y) { return a(x, y) && !b(x, y); };
}

// ---------------------------------------------------------------------------
// The pictures.

struct Picture {
  // Also becomes part of an array name in the generated source, so it must be unique and made of
  // identifier characters.
  std::string name;  // 1x name without "_png"
  int w, h;          // 1x pixel size
  // Runs once per scale, after the function that built the picture has returned. Anything it uses
  // must be captured by value.
  std::function<void(Canvas&)> draw;
};

// The device's buttons are dark on its body; the alternate (light) pictures
// serve a light desktop look where the buttons sit on the window colour.
const RGBA kButton{62, 58, 52, 255};
const RGBA kButtonPressed{32, 30, 27, 255};
const RGBA kLight{196, 196, 198, 255};
const RGBA kLightPressed{160, 160, 163, 255};
const RGBA kLetter{236, 233, 226, 255};
// Alpha 40 darkens what lies beneath by about 16 percent.
const RGBA kShadow{0, 0, 0, 40};
const RGBA kWhite{255, 255, 255, 255};

// One arm of the d-pad in the up orientation (42 wide, 44 tall): rounded at
// its outer end, square where it meets the centre.
Shape ArmUp() {
  // The second rectangle starts at 8, just below the 7-point corners of the first. It leaves the
  // top rounded and covers the first one's rounded lower corners.
  return Union({RoundRect(0, 0, 42, 36, 7), RoundRect(0, 8, 42, 36, 0)});
}
// w and h are the size of the turned picture, so callers pass them already swapped for the right
// and left arms.
Shape Turn(Shape s, int quarter, double w, double h) {
  // Maps a point of the turned picture (w x h) back into the up picture.
  return [=](double x, double y) {
    switch (quarter) {
      // With w = 44, the middle of the right edge (44, 21) maps to (21, 0), the rounded outer end
      // of the up arm.
      case 1: return s(y, w - x);   // right: the arm points right
      case 2: return s(w - x, h - y);
      case 3: return s(h - y, x);   // left
      default: return s(x, y);
    }
  };
}

// Builds the device's pictures in the order they take in the generated table. The small lambdas
// below take a colour and return a draw function, so that the normal and pressed forms share their
// geometry.
std::vector<Picture> DevicePictures() {
  std::vector<Picture> p;
  auto lock = [](RGBA c) {
    return [c](Canvas& k) {
      // The shadow is filled first because later fills go on top. It ends at 18 and the button at
      // 16, so a 2-point rim shows below.
      k.Fill(RoundRect(1, 4, 30, 14, 7), kShadow);
      k.Fill(RoundRect(1, 3, 30, 13, 6.5), c);
    };
  };
  p.push_back({"lock", 32, 20, lock(kButton)});
  p.push_back({"lock_pressed", 32, 20, lock(kButtonPressed)});
  auto menu = [](RGBA c) {
    return [c](Canvas& k) {
      k.Fill(Circle(15.5, 16.5, 14), kShadow);
      k.Fill(Circle(15.5, 15.5, 13.5), c);
    };
  };
  p.push_back({"menu", 31, 31, menu(kButton)});
  p.push_back({"menu_pressed", 31, 31, menu(kButtonPressed)});

  // Shared by both volume pictures, so the speaker does not move when sound is muted.
  const Shape speaker = Polygon({{1.5, 5.5}, {4.5, 5.5}, {8.5, 2}, {8.5, 14}, {4.5, 10.5}, {1.5, 10.5}});
  p.push_back({"volume", 16, 16, [speaker](Canvas& k) {
                 k.Fill(speaker, {0, 0, 0, 255});
                 // Angles 40 to 140 centre on 90, so the sound waves open to the right.
                 k.Fill(Arc(8.5, 8, 3.5, 1.4, 40, 140), {0, 0, 0, 255});
                 k.Fill(Arc(8.5, 8, 6.2, 1.4, 40, 140), {0, 0, 0, 255});
               }});
  p.push_back({"volume_mute", 16, 16, [speaker](Canvas& k) {
                 k.Fill(speaker, {0, 0, 0, 255});
                 k.Fill(Segment(10.5, 5.5, 14.5, 10.5, 1.4), {0, 0, 0, 255});
                 k.Fill(Segment(14.5, 5.5, 10.5, 10.5, 1.4), {0, 0, 0, 255});
               }});

  struct Dir {
    const char* name;
    int quarter, w, h;
  };
  // The quarter is the case number Turn expects, and width and height swap for the odd ones.
  const Dir dirs[] = {{"d_up", 0, 42, 44}, {"d_right", 1, 44, 42}, {"d_down", 2, 42, 44}, {"d_left", 3, 44, 42}};
  struct Variant {
    const char* suffix;
    RGBA c;
  };
  // The suffix follows the direction's name, giving names such as d_up_pressed_light; with four
  // directions this makes 16 pictures.
  const Variant variants[] = {
      {"", kButton}, {"_pressed", kButtonPressed}, {"_light", kLight}, {"_pressed_light", kLightPressed}};
  for (const Variant& v : variants)
    for (const Dir& d : dirs) {
      // Shape and colour are copied into the draw function, as the loop variables are gone when it
      // runs.
      const Shape arm = Turn(ArmUp(), d.quarter, d.w, d.h);
      const RGBA c = v.c;
      p.push_back({std::string(d.name) + v.suffix, d.w, d.h, [arm, c](Canvas& k) { k.Fill(arm, c); }});
    }
  p.push_back({"d_middle", 42, 42, [](Canvas& k) {
                 k.Fill(RoundRect(0, 0, 42, 42, 0), kButton);
                 // A translucent black disc makes the hollow in the middle; the light form uses
                 // half the alpha for a fainter one.
                 k.Fill(Circle(21, 21, 9), {0, 0, 0, 60});
               }});
  p.push_back({"d_middle_light", 42, 42, [](Canvas& k) {
                 k.Fill(RoundRect(0, 0, 42, 42, 0), kLight);
                 k.Fill(Circle(21, 21, 9), {0, 0, 0, 30});
               }});

  // The round action buttons, with or without their letter.
  const Shape letterA = Union({Segment(30.5, 19, 23.5, 41, 3.4), Segment(30.5, 19, 37.5, 41, 3.4),
                               Segment(25.8, 34, 35.2, 34, 3.0)});
  // A stem, three bars and two right-hand half rings. Radii and centres make the bowls meet the
  // bars: 24.6 - 5.6 = 19 and 24.6 + 5.6 = 30.2 for the upper one, 36.1 - 5.9 = 30.2 and 36.1 +
  // 5.9 = 42 for the lower.
  const Shape letterB = Union({Segment(25, 19, 25, 42, 3.4), Segment(25, 19, 31, 19, 3.4),
                               Segment(25, 30.2, 32, 30.2, 3.2), Segment(25, 42, 32, 42, 3.4),
                               Minus(Arc(31, 24.6, 5.6, 3.3, 0, 180), [](double x, double) { return x < 31; }),
                               Minus(Arc(32, 36.1, 5.9, 3.4, 0, 180), [](double x, double) { return x < 32; })});
  auto action = [](RGBA c, Shape letter) {
    return [c, letter](Canvas& k) {
      k.Fill(Circle(30.5, 31.5, 29), kShadow);
      k.Fill(Circle(30.5, 30.5, 28.5), c);
      // A null letter arrives as an empty function, and calling that would throw, so it is tested
      // first.
      if (letter) k.Fill(letter, kLetter);
    };
  };
  p.push_back({"a_action", 61, 61, action(kButton, letterA)});
  p.push_back({"b_action", 61, 61, action(kButton, letterB)});
  p.push_back({"a_action_pressed", 61, 61, action(kButtonPressed, letterA)});
  p.push_back({"b_action_pressed", 61, 61, action(kButtonPressed, letterB)});
  p.push_back({"action", 61, 61, action(kButton, nullptr)});
  p.push_back({"action_pressed", 61, 61, action(kButtonPressed, nullptr)});
  return p;
}

// The tool strip's glyphs: 20 x 20 points, white (the window tints them),
// except the red record dot, shown as it is.
std::vector<Picture> StripIcons() {
  std::vector<Picture> p;
  // Adds a picture of one shape in one colour. The list is captured by reference because the
  // lambda is used only here, while the stored draw function holds copies of the shape and colour.
  auto icon = [&](const char* name, Shape s, RGBA c = kWhite) {
    p.push_back({name, 20, 20, [s, c](Canvas& k) { k.Fill(s, c); }});
  };
  // The arc leaves the 90 degrees from 330 through the top to 60 open for the arrowhead. All three
  // reload icons build on this shape, the other two adding a mark inside it.
  const Shape reloadArc = Union({Arc(10, 10, 6.5, 2, 60, 330),
                                 Polygon({{9.2, 0.8}, {14.8, 3.6}, {9.2, 6.4}})});
  icon("control_pause", Union({RoundRect(5, 4, 3.5, 12, 1), RoundRect(11.5, 4, 3.5, 12, 1)}));
  icon("control_start", Polygon({{6, 4}, {16, 10}, {6, 16}}));
  icon("control_start_frame", Union({Polygon({{4, 4}, {13, 10}, {4, 16}}), RoundRect(13.5, 4, 2.5, 12, 1)}));
  icon("control_reload", reloadArc);
  icon("control_reload_pause", Union({reloadArc, RoundRect(7.6, 7, 1.8, 6, 0.6), RoundRect(10.6, 7, 1.8, 6, 0.6)}));
  icon("control_reload_clear", Union({reloadArc, Segment(7.8, 7.8, 12.2, 12.2, 1.5), Segment(12.2, 7.8, 7.8, 12.2, 1.5)}));
  icon("control_console", Union({RoundRectOutline(2, 3, 16, 14, 2.5, 1.5), Segment(5.5, 7.5, 8.5, 10, 1.5),
                                 Segment(8.5, 10, 5.5, 12.5, 1.5), Segment(10, 13, 14, 13, 1.5)}));
  icon("control_profiler", Union({Ring(10, 11, 6.5, 1.6), Segment(10, 11, 10, 7, 1.6), Segment(8, 2.5, 12, 2.5, 1.8),
                                  Segment(10, 2.5, 10, 4.5, 1.6)}));
  icon("control_memory", Union({RoundRectOutline(5, 5, 10, 10, 1.5, 1.5), Segment(8, 2, 8, 5, 1.2),
                                Segment(12, 2, 12, 5, 1.2), Segment(8, 15, 8, 18, 1.2), Segment(12, 15, 12, 18, 1.2),
                                Segment(2, 8, 5, 8, 1.2), Segment(2, 12, 5, 12, 1.2), Segment(15, 8, 18, 8, 1.2),
                                Segment(15, 12, 18, 12, 1.2)}));
  // The lens is a hole of radius 4 with a ring inside that reaches 3.05, so a clear gap of about
  // one point separates it from the body.
  const Shape camera = Union({Minus(RoundRect(2, 6, 16, 11, 2.5), Circle(10, 11.5, 4)), Ring(10, 11.5, 2.4, 1.3),
                              RoundRect(7, 4, 6, 3, 1)});
  icon("control_screenshot", camera);
  // The rear sheet is cut by the front sheet's full rectangle, not only its outline; otherwise its
  // lines would show through the front sheet.
  icon("control_screenshot_copy", Union({RoundRectOutline(3, 6, 10, 11, 1.5, 1.5),
                                         Minus(RoundRectOutline(7, 3, 10, 11, 1.5, 1.5), RoundRect(3, 6, 10, 11, 1.5))}));
  icon("control_record", Union({Ring(10, 10, 7.5, 1.5), Circle(10, 10, 4.5)}));
  icon("control_record_red", Union({Ring(10, 10, 7.5, 1.5), Circle(10, 10, 4.5)}), {255, 59, 48, 255});
  icon("control_console_device", Union({RoundRectOutline(2, 4, 16, 12, 2.5, 1.5), RoundRect(5, 7, 7, 6, 0.5),
                                        Circle(15, 10, 1.2)}));
  icon("control_drawer", Union({RoundRectOutline(2, 4, 16, 12, 2, 1.5), Segment(3, 10, 17, 10, 1.3),
                                Segment(8, 13, 12, 13, 1.5)}));
  // The controller preference page's toolbar picture, a black template
  // image of 32 x 32 points: a pad with its grips, a d-pad and four buttons.
  const Shape pad = Union({RoundRect(3, 9, 26, 13, 6.5), Circle(8, 21, 5.5), Circle(24, 21, 5.5)});
  // Cut out of the pad below: in a picture of one colour, inner detail can show only as
  // transparency.
  const Shape marks = Union({RoundRect(7, 12, 2.4, 8, 0.6), RoundRect(4.2, 14.8, 8, 2.4, 0.6), Circle(23, 13, 1.5),
                             Circle(26, 16, 1.5), Circle(20, 16, 1.5), Circle(23, 19, 1.5)});
  p.push_back({"toolbar_prefs_controller", 32, 32,
               [pad, marks](Canvas& k) { k.Fill(Minus(pad, marks), {0, 0, 0, 255}); }});
  // The general preference page's toolbar picture, a black template image
  // of 32 x 32 points: a gear of eight teeth round a hole.
  std::vector<Shape> gearParts = {Circle(16, 16, 10)};
  // Teeth stand 45 degrees apart. Each starts at radius 9, inside the disc of radius 10, so no gap
  // opens. With its round end it reaches 13.5 + 2.25 = 15.75, just within the 16 points from
  // centre to edge.
  for (int tooth = 0; tooth < 8; ++tooth) {
    const double a = tooth * 3.14159265358979 / 4;
    gearParts.push_back(Segment(16 + 9 * std::cos(a), 16 + 9 * std::sin(a), 16 + 13.5 * std::cos(a),
                                16 + 13.5 * std::sin(a), 4.5));
  }
  // The hole is taken from the finished union, so no part can fill it again.
  const Shape gear = Minus(Union(gearParts), Circle(16, 16, 4.5));
  p.push_back({"toolbar_prefs_general", 32, 32, [gear](Canvas& k) { k.Fill(gear, {0, 0, 0, 255}); }});
  return p;
}

// The Device Info window's template glyphs, black (the controls tint
// them): the "Status" segment's pie chart and the "Memory" segment's
// fragmented heap, 24 x 24 points, and the memory pane's refresh arrow,
// 13 x 15 points.
std::vector<Picture> DeviceInfoIcons() {
  std::vector<Picture> p;
  const RGBA black{0, 0, 0, 255};
  // The ring loses its upper right quarter, and a solid wedge takes that place: radius 5.2 with
  // width 6.4 covers 2 to 8.4 from the centre. The two strokes run along the wedge's straight
  // sides and close the small gap at its tip.
  const Shape pie = Union({Minus(Ring(12, 12, 8.5, 1.8), Polygon({{12, 12}, {12, 0}, {24, 0}, {24, 12}})),
                           Arc(12, 12, 5.2, 6.4, 0, 90), Segment(12, 12, 12, 3.5, 1.6),
                           Segment(12, 12, 20.5, 12, 1.6)});
  p.push_back({"control_stats", 24, 24, [pie, black](Canvas& k) { k.Fill(pie, black); }});
  std::vector<Shape> cells = {RoundRectOutline(2.5, 3.5, 19, 17, 2.5, 1.5)};
  // True cells are drawn as filled blocks; false ones stay empty to show the gaps in the heap.
  const bool used[3][4] = {{true, true, false, true}, {false, true, true, false}, {true, false, true, true}};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col)
      if (used[row][col]) cells.push_back(RoundRect(5 + col * 3.6, 6 + row * 4.2, 2.8, 3.4, 0.6));
  const Shape frag = Union(cells);
  p.push_back({"control_frag", 24, 24, [frag, black](Canvas& k) { k.Fill(frag, black); }});
  // Same idea as the strip's reload arrow, laid out anew for the smaller, taller picture.
  const Shape reload = Union({Arc(6.5, 8.5, 5, 1.6, 45, 340), Polygon({{5.6, 1}, {10.4, 3.5}, {5.6, 6}})});
  p.push_back({"reload_medium", 13, 15, [reload, black](Canvas& k) { k.Fill(reload, black); }});
  return p;
}

// The Malloc Log window's template glyphs, black: the "List" segment's
// rows of bullets and bars, 24 x 24 points, and the clear button's
// crossed circle, 16 x 16 points.
std::vector<Picture> MallocLogIcons() {
  std::vector<Picture> p;
  const RGBA black{0, 0, 0, 255};
  std::vector<Shape> lines;
  for (int row = 0; row < 4; ++row) {
    // Rows fall at 6, 10.2, 14.4 and 18.6, each with a bullet and a bar on the same centre line.
    const double y = 6 + row * 4.2;
    lines.push_back(Circle(5, y, 1.3));
    lines.push_back(Segment(8.5, y, 20, y, 1.6));
  }
  const Shape list = Union(lines);
  p.push_back({"malloc_list", 24, 24, [list, black](Canvas& k) { k.Fill(list, black); }});
  const Shape clear = Union({Ring(8, 8, 6.2, 1.4), Segment(5.5, 5.5, 10.5, 10.5, 1.4), Segment(10.5, 5.5, 5.5, 10.5, 1.4)});
  p.push_back({"clear", 16, 16, [clear, black](Canvas& k) { k.Fill(clear, black); }});
  return p;
}

// Leaves a file with the same text untouched, so its modification time stays and a build that goes
// by times need not compile it again. A file that cannot be opened for reading is simply written.
void WriteIfChanged(const fs::path& path, const std::string& text) {
  // Binary mode on both streams keeps line ends as they are, so the comparison is byte for byte.
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream old;
    old << in.rdbuf();
    if (old.str() == text) return;
  }
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path sources, pngs;
  // Options are read in pairs of name and value. The bound guarantees a value, so an option
  // standing last without one is not read, and a missing --sources then ends in the usage message.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--sources") sources = argv[i + 1];
    else if (opt == "--png") pngs = argv[i + 1];
  }
  if (sources.empty()) {
    std::fprintf(stderr, "usage: qvskinart --sources DIR [--png DIR]\n");
    return 2;
  }
  try {
    fs::create_directories(sources);
    if (!pngs.empty()) fs::create_directories(pngs);
    std::vector<Picture> all = DevicePictures();
    // Taken before the other icons join, since the generated kDevicePictureCount relies on the
    // device's pictures standing first.
    const size_t deviceCount = all.size();
    for (Picture& icon : StripIcons()) all.push_back(icon);
    for (Picture& icon : DeviceInfoIcons()) all.push_back(icon);
    for (Picture& icon : MallocLogIcons()) all.push_back(icon);

    // Header and source grow side by side in one pass over the pictures, so their names and sizes
    // agree.
    std::ostringstream h, c;
    h << "// Made by qvskinart: the drawn device's pictures and the tool strip's\n"
         "// icons as PNG data, each in a 1x and a 2x form.\n"
         "#pragma once\n\n#include <cstddef>\n\nnamespace QWX {\n\n"
         "struct SkinPicture {\n  const char* name;  // e.g. \"lock\" or \"lock_2x\"\n"
         "  const unsigned char* data;\n  size_t size;\n  int width, height;  // pixels\n};\n\n";
    c << "// Made by qvskinart.\n#include \"skin_art.h\"\n\nnamespace QWX {\n\n";
    // Collected apart because the table refers to the arrays and must come after all of them in
    // the source.
    std::ostringstream table;
    size_t count = 0;
    for (const Picture& pic : all)
      for (int scale : {1, 2}) {
        const std::string name = pic.name + (scale == 2 ? "_2x" : "");
        // A new canvas for each scale: the shapes are sampled again at twice the resolution, and
        // nothing is left over from the 1x form.
        Canvas canvas(pic.w, pic.h, scale);
        pic.draw(canvas);
        const Bytes png = canvas.Png();
        if (!pngs.empty()) {
          std::ofstream f(pngs / (name + ".png"), std::ios::binary);
          f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        }
        // The extern declaration also gives the array external linkage; a const array defined
        // without it would be private to the generated source.
        h << "extern const unsigned char " << name << "_png[" << png.size() << "];\n";
        c << "const unsigned char " << name << "_png[" << png.size() << "] = {";
        // The cast makes the stream print a number, as a uint8_t would come out as a character. A
        // line break goes before every twentieth value, starting with the first.
        for (size_t i = 0; i < png.size(); ++i) c << (i % 20 == 0 ? "\n  " : "") << int(png[i]) << ",";
        c << "\n};\n";
        table << "    {\"" << name << "\", " << name << "_png, sizeof " << name << "_png, " << pic.w * scale << ", "
              << pic.h * scale << "},\n";
        ++count;
      }
    // Counts are doubled because every picture has two forms.
    h << "\n// Every picture: the device's " << deviceCount * 2 << " first, then the strip's "
      << (all.size() - deviceCount) * 2 << ".\n"
      << "constexpr size_t kSkinPictureCount = " << count << ";\n"
      << "constexpr size_t kDevicePictureCount = " << deviceCount * 2 << ";\n"
      << "extern const SkinPicture kSkinPictures[kSkinPictureCount];\n\n"
      << "// The picture of the name, or null.\nconst SkinPicture* FindSkinPicture(const char* name);\n\n"
      << "}  // namespace QWX\n";
    // The generated lookup walks both names while they agree and compares where it stopped: the
    // characters are equal there only if both names ended, so "lock" does not match "lock_2x". It
    // reads the name at once, so a caller must not pass null.
    c << "\nconst SkinPicture kSkinPictures[kSkinPictureCount] = {\n" << table.str() << "};\n\n"
      << "const SkinPicture* FindSkinPicture(const char* name) {\n"
      << "  for (const SkinPicture& p : kSkinPictures) {\n"
      << "    const char* a = p.name;\n    const char* b = name;\n"
      << "    while (*a != '\\0' && *a == *b) {\n      ++a;\n      ++b;\n    }\n"
      << "    if (*a == *b) return &p;\n  }\n  return nullptr;\n}\n\n}  // namespace QWX\n";
    // Written only after every picture has been drawn and encoded, so a failure before this point
    // leaves the previous sources in place.
    WriteIfChanged(sources / "skin_art.h", h.str());
    WriteIfChanged(sources / "skin_art.cpp", c.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvskinart: %s\n", e.what());
    return 1;
  }
  return 0;
}
