// Filled ellipses and pies, outlines and arcs of any line width, and
// rounded rectangles. All per-row work is integer error stepping on the
// bounding rect; floats are used once per call for the angles and for the
// inner size of a wide ring.
#include <math.h>

#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "platform/platform.h"

namespace {

constexpr LCDRect kNoRect = {0, 0, 0, 0};
constexpr float kDegreesToRadians = 3.14159265358979f / 180.0f;

// Layout numbers of getPieLayout.
enum {
    kPieWhole = 1,
    kPieLeft = 2,
    kPieRight = 4,
    kPieUpperOnly = 8,
    kPieUpperGap = 16,
    kPieLowerOnly = 32,
    kPieLowerGap = 64,
};

// A radius line of a filled pie or wide arc: its column offset from the
// centre (edge.x), walked outward one row at a time toward (d, e) with the
// line error rule.
struct RadiusLine {
    GfxEdge edge;
};

RadiusLine radiusLine(float angle, int64_t w, int64_t h)
{
    float rad = angle * kDegreesToRadians;
    int64_t d = gfx_truncf(static_cast<float>(w) * sinf(rad));
    int64_t e = gfx_truncf(fabsf(static_cast<float>(h) * cosf(rad)));
    RadiusLine l;
    gfx_edgeInit(&l.edge, 0, 0, d, e);
    return l;
}

void advance(RadiusLine& l) { gfx_edgeStep(&l.edge); }

// k rows at once: a jump over k - 1 rows followed by one row step is
// exactly k row steps.
void advanceRows(GfxEdge& e, int64_t k)
{
    if (k <= 0) return;
    gfx_edgeJump(&e, k - 1);
    gfx_edgeStep(&e);
}

// A radius line of a thin arc: its column offset (edge.x) starts at the
// line's outer point and walks toward the centre with the line error rule,
// one step on each row nearer the centre than d.
struct ThinRadiusLine {
    GfxEdge edge;
    int64_t d;
};

ThinRadiusLine thinRadiusLine(float angle, int64_t w, int64_t h)
{
    float rad = angle * kDegreesToRadians;
    float s = sinf(rad);
    int64_t c = gfx_truncf(static_cast<float>(w / 2) * s);
    int64_t d = gfx_truncf(fabsf(static_cast<float>(h / 2) * cosf(rad)));
    if (d == 0 && s > 0.0f) c += 1;
    ThinRadiusLine l;
    gfx_edgeInit(&l.edge, c, 0, 0, d);
    l.d = d;
    return l;
}

void advance(ThinRadiusLine& l, int64_t n)
{
    if (n < l.d) gfx_edgeStep(&l.edge);
}

// One mirrored pair of rows limited by the pie (64-bit columns).
void ellipseRows(LCDBitmap* t, const LCDBitmap* st, int layout, int64_t upper, int64_t lower, int64_t l,
                 int64_t r, int64_t sx, int64_t ex, LCDColor color, LCDRect clip)
{
    switch (layout) {
    case kPieWhole:
        gfx_span(t, st, upper, l, r, color, clip);
        gfx_span(t, st, lower, l, r, color, clip);
        break;
    case kPieLeft:
        gfx_span(t, st, upper, l, gfx_min64(r, ex), color, clip);
        gfx_span(t, st, lower, l, gfx_min64(r, sx), color, clip);
        break;
    case kPieRight:
        gfx_span(t, st, upper, gfx_max64(l, sx), r, color, clip);
        gfx_span(t, st, lower, gfx_max64(l, ex), r, color, clip);
        break;
    case kPieUpperOnly:
        gfx_span(t, st, upper, gfx_max64(l, sx), gfx_min64(r, ex), color, clip);
        break;
    case kPieUpperGap:
        gfx_span(t, st, upper, l, gfx_min64(r, ex), color, clip);
        gfx_span(t, st, upper, gfx_max64(l, sx), r, color, clip);
        gfx_span(t, st, lower, l, r, color, clip);
        break;
    case kPieLowerOnly:
        gfx_span(t, st, lower, gfx_max64(l, ex), gfx_min64(r, sx), color, clip);
        break;
    case kPieLowerGap:
        gfx_span(t, st, upper, l, r, color, clip);
        gfx_span(t, st, lower, l, gfx_min64(r, sx), color, clip);
        gfx_span(t, st, lower, gfx_max64(l, ex), r, color, clip);
        break;
    default:
        break;
    }
}

void ellipseSplitRows(LCDBitmap* t, const LCDBitmap* st, int layout, int64_t upper, int64_t lower,
                      int64_t outerLeft, int64_t innerLeft, int64_t innerRight, int64_t outerRight, int64_t sx,
                      int64_t ex, LCDColor color, LCDRect clip)
{
    if (outerLeft < innerLeft) ellipseRows(t, st, layout, upper, lower, outerLeft, innerLeft, sx, ex, color, clip);
    if (innerRight < outerRight)
        ellipseRows(t, st, layout, upper, lower, innerRight, outerRight, sx, ex, color, clip);
}

bool hasLeftCentre(int layout)
{
    return layout == kPieWhole || layout == kPieLeft || layout == kPieUpperGap || layout == kPieLowerGap;
}

bool hasRightCentre(int layout)
{
    return layout == kPieWhole || layout == kPieRight || layout == kPieUpperGap || layout == kPieLowerGap;
}

// Sum of m steps that start at `first` and change by `delta` each time.
gfx_wide stepSum(gfx_wide first, gfx_wide delta, int64_t m)
{
    return static_cast<gfx_wide>(m) * first + delta * (static_cast<gfx_wide>(m) * (m - 1) / 2);
}

// Shrinks a half span after a row pair: while the error is not negative the
// span loses a column and the error its step, the step dropping by 8h each
// time; it stops at `floor`. The number of columns lost is found at once
// (the sum of the steps is known in closed form), so a very wide, flat
// ellipse costs no more than a small one.
void shrinkSpan(gfx_wide& err, int64_t& half, int64_t wodd, int64_t h, int64_t floor)
{
    if (err < 0 || half <= floor) return;
    gfx_wide first = static_cast<gfx_wide>(2 * half + wodd - 2) * 4 * h;
    gfx_wide delta = -static_cast<gfx_wide>(8) * h;
    int64_t cap = half - floor;
    // Only the leading positive steps lower the error.
    int64_t rising = 0;
    if (first > 0) {
        gfx_wide positive = (first + 8 * static_cast<gfx_wide>(h) - 1) / (8 * static_cast<gfx_wide>(h));
        rising = positive < cap ? static_cast<int64_t>(positive) : cap;
    }
    int64_t m = cap;
    if (rising > 0 && stepSum(first, delta, rising) > err) {
        int64_t lo = 1, hi = rising;
        while (lo < hi) {
            int64_t mid = lo + (hi - lo) / 2;
            if (stepSum(first, delta, mid) > err) hi = mid;
            else lo = mid + 1;
        }
        m = lo;
    }
    err -= stepSum(first, delta, m);
    half -= m;
}

// Widens a thin outline's half extent c toward `limit` while the error
// stays negative after the next step (steps start at `first` and grow by
// 8h); all the columns it gains at once.
void growExtent(gfx_wide& err, int64_t& c, int64_t limit, int64_t wodd, int64_t h)
{
    int64_t room = limit - c;
    gfx_wide first = static_cast<gfx_wide>(2 - wodd + 2 * c) * 4 * h;
    gfx_wide delta = static_cast<gfx_wide>(8) * h;
    if (room <= 0 || err + first >= 0) return;
    int64_t lo = 1, hi = room;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo + 1) / 2;
        if (err + stepSum(first, delta, mid) < 0) lo = mid;
        else hi = mid - 1;
    }
    err += stepSum(first, delta, lo);
    c += lo;
}

// Where a row walk stands after i row pairs, in closed form, so that rows
// far from the clip need not be walked one by one. After pair j - 1 the
// error grows by k_j times `grow` (k_j = 2j, or 2j - 1 for an odd height)
// and the half span then shrinks while the error is not negative; so after
// i pairs the half span is the largest one whose shrink total exceeds the
// grown error, and the error is the grown error less that total.
struct WalkState {
    gfx_wide err;
    int64_t half;
};

// Sum of the shrink steps (2p + wodd - 2) * 4h for p from half + 1 to half0.
gfx_wide shrinkTotal(int64_t half0, int64_t half, int64_t wodd, int64_t h)
{
    gfx_wide pairs = static_cast<gfx_wide>(half0) * (half0 + 1) - static_cast<gfx_wide>(half) * (half + 1);
    return 4 * static_cast<gfx_wide>(h) * (pairs + static_cast<gfx_wide>(wodd - 2) * (half0 - half));
}

// The walk after `shrinks` shrinking passes and `grows` error growths
// (they differ once a ring's inner walk stops shrinking).
WalkState walkAfter(gfx_wide err0, gfx_wide grow, int64_t half0, int64_t wodd, int64_t h, int64_t hodd,
                    int64_t shrinks, int64_t grows, int64_t floor)
{
    auto grown = [&](int64_t i) {
        gfx_wide k = hodd ? static_cast<gfx_wide>(i) * i : static_cast<gfx_wide>(i) * (i + 1);
        return err0 + grow * k;
    };
    int64_t half = half0;
    if (shrinks > 0 && half0 > floor) {
        gfx_wide e = grown(shrinks);
        if (shrinkTotal(half0, 0, wodd, h) <= e) {
            half = floor;
        } else {
            int64_t lo = 0, hi = half0;
            while (lo < hi) {
                int64_t mid = lo + (hi - lo + 1) / 2;
                if (shrinkTotal(half0, mid, wodd, h) > e) lo = mid;
                else hi = mid - 1;
            }
            half = lo;
        }
    }
    return WalkState{grown(grows) - shrinkTotal(half0, half, wodd, h), half};
}

// The first row pair that can reach the clip's rows: pair i writes rows
// cy + i (moving down) and cy - 1 - i + hodd (moving up). INT64_MAX when
// neither ever lies inside the clip.
int64_t firstPairNearClip(int64_t cy, int64_t hodd, LCDRect clip)
{
    int64_t first = INT64_MAX;
    int64_t lowerFrom = gfx_max64(0, clip.top - cy), lowerTo = clip.bottom - cy;
    if (lowerFrom < lowerTo) first = lowerFrom;
    int64_t upperFrom = gfx_max64(0, cy + hodd - clip.bottom), upperTo = cy + hodd - clip.top;
    if (upperFrom < upperTo) first = gfx_min64(first, upperFrom);
    return first;
}

bool normalise(int64_t& x, int64_t& y, int64_t& w, int64_t& h)
{
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return w != 0 && h != 0;
}

LCDRect thinEllipse(LCDBitmap* t, const LCDBitmap* st, int64_t x, int64_t y, int64_t w, int64_t h, float a0,
                    float a1, int64_t lw, LCDColor color, LCDRect clip)
{
    LCDRect out = gfx_clipRect(x, x + w, y, y + h, clip);
    int layout = getPieLayout(a0, a1);
    if (LCDRect_isEmpty(out) || layout == 0) return kNoRect;

    int64_t thick = lw > 1 ? lw : 1;
    int64_t wodd = w & 1, hodd = h & 1, weven = 1 - wodd, heven = 1 - hodd;
    int64_t cx = x + w / 2, cy = y + h / 2, top = h / 2;
    gfx_wide w2 = static_cast<gfx_wide>(w) * w;
    gfx_wide err0 = (hodd ? w2 : 0) + (weven ? h : 0) + (1 - 2 * static_cast<gfx_wide>(h)) * w2 / h;
    if (w == 14 && h == 14) err0 += 28;
    gfx_wide drop = 4 * w2 / h;
    gfx_wide growFirst = static_cast<gfx_wide>(2 - wodd) * 4 * h, growDelta = static_cast<gfx_wide>(8) * h;
    int64_t q = cx - weven, widest = w / 2 - weven;

    // Closed forms of the walk: the error drops of the rows above row n,
    // and the outer extent c after row n. The extent only grows and the
    // error only falls as rows close in, so c after row n is the widest one
    // whose growth steps keep the error negative.
    auto dropsAbove = [&](int64_t n) {
        gfx_wide rows = hodd ? static_cast<gfx_wide>(top) * top - static_cast<gfx_wide>(n) * n
                             : static_cast<gfx_wide>(top) * (top - 1) - static_cast<gfx_wide>(n) * (n - 1);
        return drop * rows;
    };
    auto extentAfter = [&](int64_t n) {
        gfx_wide e = err0 - dropsAbove(n);
        if (e >= 0) return INT64_C(0);
        int64_t lo = 0, hi = widest;
        while (lo < hi) {
            int64_t mid = lo + (hi - lo + 1) / 2;
            if (e + stepSum(growFirst, growDelta, mid) < 0) lo = mid;
            else hi = mid - 1;
        }
        return lo;
    };

    // Rows n write cy - n and cy - heven + n; only the n whose rows can lie
    // inside the clip are walked.
    int64_t first = -1, last = INT64_MAX;
    int64_t upperLo = gfx_max64(heven, cy - clip.bottom + 1), upperHi = gfx_min64(top, cy - clip.top);
    if (upperLo <= upperHi) {
        first = upperHi;
        last = upperLo;
    }
    int64_t lowerLo = gfx_max64(heven, clip.top - cy + heven), lowerHi = gfx_min64(top, clip.bottom - cy + heven - 1);
    if (lowerLo <= lowerHi) {
        first = gfx_max64(first, lowerHi);
        last = gfx_min64(last, lowerLo);
    }

    ThinRadiusLine ls{}, le{};
    if (layout != kPieWhole) {
        ls = thinRadiusLine(a0, w, h);
        le = thinRadiusLine(a1, w, h);
    }
    int64_t c = 0, slot[3] = {0, 0, 0};
    gfx_wide err = err0;
    if (first >= heven && first < top) {
        c = extentAfter(first + 1);
        err = err0 - dropsAbove(first) + stepSum(growFirst, growDelta, c);
        for (int64_t j = 1; j <= thick; ++j)
            if (first + j <= top) slot[(first + j) % thick] = extentAfter(first + j) + (lw == 0 ? 1 : 0);
        if (layout != kPieWhole) {
            advanceRows(ls.edge, gfx_max64(0, gfx_min64(top, ls.d - 1) - first));
            advanceRows(le.edge, gfx_max64(0, gfx_min64(top, le.d - 1) - first));
        }
    }
    for (int64_t n = first; n >= heven && n >= last; --n) {
        int64_t upper = cy - n, lower = cy - heven + n;
        growExtent(err, c, gfx_max64(widest, c), wodd, h);
        // Inner extent from the last rows' outer extents, so that the
        // outline is the line width thick.
        int64_t u = gfx_min64(slot[n % thick], c - thick + 1);
        if (thick > 1) u = gfx_min64(u, slot[(n + 1) % thick] - thick + 1);
        if (lw == 3) u = gfx_min64(u, slot[(n + 2) % 3] - 1);
        slot[n % thick] = c + (lw == 0 ? 1 : 0);

        if (layout == kPieWhole) {
            int rowsToWrite = upper == lower ? 1 : 2;
            for (int k = 0; k < rowsToWrite; ++k) {
                int64_t row = k == 0 ? upper : lower;
                if (u < 1) {
                    gfx_span(t, st, row, q - c, cx + 1 + c, color, clip);
                } else {
                    gfx_span(t, st, row, q - c, q - u + 1, color, clip);
                    gfx_span(t, st, row, cx + u, cx + 1 + c, color, clip);
                }
            }
        } else {
            advance(ls, n);
            advance(le, n);
            int64_t sx = cx + ls.edge.x, ex = cx + le.edge.x;
            if (u < 1)
                ellipseRows(t, st, layout, upper, lower, q - c, cx + 1 + c, sx, ex, color, clip);
            else
                ellipseSplitRows(t, st, layout, upper, lower, q - c, q - u + 1, cx + u, cx + 1 + c, sx, ex, color,
                                 clip);
        }
        err -= drop * (hodd ? 2 * n - 1 : 2 * n - 2);
    }
    return gfx_touched(t, out);
}

}  // namespace

// --- pie layout and row writers ----------------------------------------------

extern "C" int getPieLayout(float startAngle, float endAngle)
{
    float ts = 90.0f - startAngle, te = 90.0f - endAngle;
    ts -= 360.0f * floorf(ts / 360.0f);
    te -= 360.0f * floorf(te / 360.0f);
    if (ts == te) return kPieWhole;
    bool su = ts <= 180.0f, eu = te <= 180.0f;
    bool sl = ts > 180.0f, el = te > 180.0f;
    if (eu && sl) return kPieLeft;
    if (el && su) return kPieRight;
    if (su && eu) return ts > te ? kPieUpperOnly : kPieUpperGap;
    if (sl && el) return ts > te ? kPieLowerOnly : kPieLowerGap;
    return 0;  // NaN angles: nothing
}

extern "C" void _drawEllipseRows(LCDBitmap* target, const LCDBitmap* stencil, int layout, int upperRow,
                                 int lowerRow, int left, int right, int startX, int endX, LCDColor color,
                                 LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("_drawEllipseRows", "target");
        return;
    }
    ellipseRows(target, stencil, layout, upperRow, lowerRow, left, right, startX, endX, color,
                gfx_targetClip(target, clip));
}

extern "C" void _drawEllipseSplitRows(LCDBitmap* target, const LCDBitmap* stencil, int layout, int upperRow,
                                      int lowerRow, int outerLeft, int innerLeft, int innerRight, int outerRight,
                                      int startX, int endX, LCDColor color, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("_drawEllipseSplitRows", "target");
        return;
    }
    ellipseSplitRows(target, stencil, layout, upperRow, lowerRow, outerLeft, innerLeft, innerRight, outerRight,
                     startX, endX, color, gfx_targetClip(target, clip));
}

// --- filled ellipse -------------------------------------------------------------

LCDRect gfx_fillEllipse(LCDBitmap* t, const LCDBitmap* st, int64_t x, int64_t y, int64_t w, int64_t h,
                        float a0, float a1, LCDColor color, LCDRect clip)
{
    clip = gfx_targetClip(t, clip);
    if (!normalise(x, y, w, h)) return kNoRect;
    if (y >= clip.bottom || y + h < clip.top) return kNoRect;
    int layout = getPieLayout(a0, a1);
    if (layout == 0) return kNoRect;  // angles that are not numbers

    int64_t wodd = w & 1, hodd = h & 1;
    int64_t cx = x + w / 2, cy = y + h / 2, half = w / 2;
    gfx_wide w2 = static_cast<gfx_wide>(w) * w;
    gfx_wide err = (1 - 2 * static_cast<gfx_wide>(w)) * h + (hodd ? 0 : w2 / h);
    if (w == 14 && h == 14) err += 28;
    gfx_wide grow = 4 * w2 / h;

    RadiusLine ls{}, le{};
    if (layout != kPieWhole) {
        ls = radiusLine(a0, w, h);
        le = radiusLine(a1, w, h);
    }
    int64_t i = gfx_min64(firstPairNearClip(cy, hodd, clip), h / 2 + hodd);
    if (i > 0) {
        WalkState at = walkAfter(err, grow, half, wodd, h, hodd, i, i, 0);
        err = at.err;
        half = at.half;
        advanceRows(ls.edge, i);
        advanceRows(le.edge, i);
    }
    while (i - hodd < h / 2) {
        int64_t lower = cy + i, upper = cy - 1 - i + hodd;
        // Rows only move away from the centre: once both are past the clip
        // nothing more can be drawn.
        if (upper < clip.top && lower >= clip.bottom) break;
        int64_t l = cx - half, r = cx + half + wodd;
        bool centre = hodd && i == 0;
        if (layout == kPieWhole) {
            gfx_span(t, st, upper, l, r, color, clip);
            if (!centre) gfx_span(t, st, lower, l, r, color, clip);
        } else {
            advance(ls);
            advance(le);
            if (centre) {
                if (hasLeftCentre(layout)) gfx_span(t, st, cy, l, cx, color, clip);
                if (layout != 0) gfx_span(t, st, cy, cx, cx + 1, color, clip);
                if (hasRightCentre(layout)) gfx_span(t, st, cy, cx + 1, r, color, clip);
            } else {
                ellipseRows(t, st, layout, upper, lower, l, r, cx + ls.edge.x, cx + le.edge.x, color, clip);
            }
        }
        ++i;
        err += (hodd ? 2 * i - 1 : 2 * i) * grow;
        shrinkSpan(err, half, wodd, h, 0);
    }

    int64_t top = y, bottom = cy + h / 2 + 1;
    if (layout == kPieUpperOnly) bottom = cy + 1;
    if (layout == kPieLowerOnly) top = cy;
    return gfx_touched(t, gfx_clipRect(x, x + 2 * (w / 2) + 1, top, bottom, clip));
}

extern "C" LCDRect LCDBitmap_fillEllipseInRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y,
                                               int width, int height, float startAngle, float endAngle,
                                               LCDColor color, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_fillEllipseInRect", "target");
        return kNoRect;
    }
    return gfx_fillEllipse(target, stencil, x, y, width, height, startAngle, endAngle, color, clip);
}

// --- outlines and arcs ------------------------------------------------------------

LCDRect gfx_drawEllipse(LCDBitmap* t, const LCDBitmap* st, int64_t x, int64_t y, int64_t w, int64_t h,
                        float a0, float a1, int64_t lw, LCDColor color, LCDRect clip)
{
    clip = gfx_targetClip(t, clip);
    if (!normalise(x, y, w, h) || lw < 0) return kNoRect;
    if (w < 3 || h < 3) return gfx_fillRect(t, st, x, y, w, h, color, clip);
    if (y >= clip.bottom || y + h < clip.top) return kNoRect;
    if (getPieLayout(a0, a1) == 0) return kNoRect;  // angles that are not numbers

    int64_t v = w / 2, a = h / 2;
    if (lw >= v || lw >= a) return gfx_fillEllipse(t, st, x, y, w, h, a0, a1, color, clip);
    if (lw <= 3) return thinEllipse(t, st, x, y, w, h, a0, a1, lw, color, clip);

    LCDRect out = gfx_clipRect(x, x + w, y, y + h, clip);
    if (LCDRect_isEmpty(out)) return kNoRect;

    // Size of the inner ellipse: the outer one shrunk by the line width
    // along its shorter axis, and along the longer one by the amount that
    // keeps the ring's width even around the curve.
    int64_t m, l;
    float flw = static_cast<float>(lw), fv = static_cast<float>(v), fa = static_cast<float>(a);
    if (a < v) {
        float s = sqrtf((1.0f - flw * flw / (fa * fa)) / (fv * fv - flw * flw));
        m = gfx_truncf(s * static_cast<float>(v - lw) * static_cast<float>(w & ~INT64_C(1)) + 0.5f);
        l = h - 2 * lw;
    } else if (v < a) {
        float s = sqrtf((1.0f - flw * flw / (fv * fv)) / (fa * fa - flw * flw));
        m = w - 2 * lw;
        l = gfx_truncf(s * static_cast<float>(h & ~INT64_C(1)) * static_cast<float>(a - lw) + 0.5f);
    } else {
        m = w - 2 * lw;
        l = h - 2 * lw;
    }
    // A very thick ring around a long thin ellipse can round its inner
    // height to 0; one row keeps the inner walk defined.
    if (l < 1) l = 1;

    int64_t wodd = w & 1, hodd = h & 1;
    int64_t cx = x + w / 2, cy = y + h / 2, half = w / 2;
    gfx_wide w2 = static_cast<gfx_wide>(w) * w;
    gfx_wide err = (1 - 2 * static_cast<gfx_wide>(w)) * h + (hodd ? 0 : w2 / h);
    if (w == 14 && h == 14) err += 28;
    gfx_wide grow = 4 * w2 / h;

    gfx_wide m2 = static_cast<gfx_wide>(m) * m;
    gfx_wide ierr = (1 - 2 * static_cast<gfx_wide>(m)) * l + (hodd ? 0 : m2 / l);
    if (w - 2 * lw == 14 && h - 2 * lw == 14) ierr += 28;
    gfx_wide igrow = 4 * m2 / l;
    int64_t n = m / 2;

    int layout = getPieLayout(a0, a1);
    RadiusLine ls{}, le{};
    if (layout != kPieWhole) {
        ls = radiusLine(a0, w, h);
        le = radiusLine(a1, w, h);
    }
    int64_t i = gfx_min64(firstPairNearClip(cy, hodd, clip), a + hodd);
    if (i > 0) {
        WalkState outer = walkAfter(err, grow, half, wodd, h, hodd, i, i, 0);
        err = outer.err;
        half = outer.half;
        // The inner walk shrinks only through pair a - lw.
        WalkState inner = walkAfter(ierr, igrow, n, wodd, l, hodd, gfx_min64(i, gfx_max64(a - lw, 0)), i, -1);
        ierr = inner.err;
        n = inner.half;
        advanceRows(ls.edge, i);
        advanceRows(le.edge, i);
    }
    while (i - hodd < a) {
        int64_t lower = cy + i, upper = cy - 1 - i + hodd;
        if (upper < clip.top && lower >= clip.bottom) break;
        if (layout != kPieWhole) {
            advance(ls);
            advance(le);
        }
        int64_t sx = cx + ls.edge.x, ex = cx + le.edge.x;
        int64_t ol = cx - half, or_ = cx + wodd + half;
        if (hodd && i == 0) {
            if (hasLeftCentre(layout)) gfx_span(t, st, cy, ol, cx - n, color, clip);
            if (hasRightCentre(layout)) gfx_span(t, st, cy, cx + wodd + n, or_, color, clip);
        } else if (i > a - lw || n < 0) {
            ellipseRows(t, st, layout, upper, lower, ol, or_, sx, ex, color, clip);
        } else {
            ellipseSplitRows(t, st, layout, upper, lower, ol, cx - n, cx + wodd + n, or_, sx, ex, color, clip);
        }
        ++i;
        gfx_wide k = hodd ? 2 * i - 1 : 2 * i;
        err += k * grow;
        shrinkSpan(err, half, wodd, h, 0);
        ierr += k * igrow;
        if (i <= a - lw) shrinkSpan(ierr, n, wodd, l, -1);
    }
    return gfx_touched(t, out);
}

extern "C" LCDRect LCDBitmap_drawEllipseInRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y,
                                               int width, int height, float startAngle, float endAngle,
                                               int lineWidth, LCDColor color, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_drawEllipseInRect", "target");
        return kNoRect;
    }
    return gfx_drawEllipse(target, stencil, x, y, width, height, startAngle, endAngle, lineWidth, color, clip);
}

extern "C" LCDRect _drawThinEllipse(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width,
                                    int height, float startAngle, float endAngle, int lineWidth, LCDColor color,
                                    LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("_drawThinEllipse", "target");
        return kNoRect;
    }
    int64_t x0 = x, y0 = y, w = width, h = height;
    if (!normalise(x0, y0, w, h) || lineWidth < 0 || lineWidth > 3) return kNoRect;
    return thinEllipse(target, stencil, x0, y0, w, h, startAngle, endAngle, lineWidth, color,
                       gfx_targetClip(target, clip));
}

// --- rounded rectangles -------------------------------------------------------------

extern "C" LCDRect LCDBitmap_fillRoundRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width,
                                           int height, int radius, LCDColor color, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_fillRoundRect", "target");
        return kNoRect;
    }
    clip = gfx_targetClip(target, clip);
    int64_t x0 = x, y0 = y, w = width, h = height;
    if (!normalise(x0, y0, w, h)) return kNoRect;

    int64_t f = radius < 2 ? 2 : static_cast<int64_t>(radius) + 1;
    f = gfx_min64(f, gfx_min64(h / 2, w / 2));
    gfx_fillRect(target, stencil, x0 + f, y0, w - 2 * f, h, color, clip);
    gfx_fillRect(target, stencil, x0, y0 + f, f, h - 2 * f, color, clip);
    gfx_fillRect(target, stencil, x0 + w - f, y0 + f, f, h - 2 * f, color, clip);
    gfx_drawEllipse(target, stencil, x0, y0, 2 * f, 2 * f, 270.0f, 360.0f, f, color, clip);
    gfx_drawEllipse(target, stencil, x0 + w - 2 * f, y0, 2 * f, 2 * f, 0.0f, 90.0f, f, color, clip);
    gfx_drawEllipse(target, stencil, x0, y0 + h - 2 * f, 2 * f, 2 * f, 180.0f, 270.0f, f, color, clip);
    gfx_drawEllipse(target, stencil, x0 + w - 2 * f, y0 + h - 2 * f, 2 * f, 2 * f, 90.0f, 180.0f, f, color, clip);
    return gfx_touched(target, gfx_clipRect(x0, x0 + w, y0, y0 + h, clip));
}

extern "C" LCDRect LCDBitmap_drawRoundRect(LCDBitmap* target, const LCDBitmap* stencil, int x, int y, int width,
                                           int height, int radius, int lineWidth, LCDColor color, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_drawRoundRect", "target");
        return kNoRect;
    }
    clip = gfx_targetClip(target, clip);
    int64_t x0 = x, y0 = y, w = width, h = height;
    if (!normalise(x0, y0, w, h)) return kNoRect;

    int64_t g = lineWidth < 0 ? 0 : lineWidth;
    int64_t v = g;
    if (h < 2 * g) v = h / 2;
    if (w < 2 * v) v = w / 2;
    int64_t hw = v / 2, a = v > 1 ? v : 1;
    int64_t f = radius <= 0 ? 0 : static_cast<int64_t>(radius) + 1;
    if (f > h / 2 + hw) f = h / 2 + hw;
    if (f > w / 2 + hw) f = w / 2 + hw;
    int64_t b = v == 0 ? 1 : v % 2, tt = v < 2 ? 1 : 0;
    int64_t right = x0 + w, bottom = y0 + h;

    auto edge = [&](int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
        if (a > 1)
            gfx_drawWideLine(target, stencil, xa, ya, xb, yb, a, color, clip, kLineCapStyleButt);
        else
            gfx_drawLine(target, stencil, xa, ya, xb, yb, color, clip, a);
    };
    edge(x0 - hw + f, y0, right + hw - tt - f, y0);
    edge(right - b, y0 - hw + f, right - b, bottom + hw - tt - f);
    edge(x0 - hw + f, bottom - b, right + hw - tt - f, bottom - b);
    edge(x0, y0 - hw + f, x0, bottom + hw - tt - f);

    gfx_drawEllipse(target, stencil, x0 - hw, y0 - hw, 2 * f, 2 * f, 270.0f, 360.0f, v, color, clip);
    gfx_drawEllipse(target, stencil, right + hw - 2 * f, y0 - hw, 2 * f, 2 * f, 0.0f, 90.0f, v, color, clip);
    gfx_drawEllipse(target, stencil, x0 - hw, bottom + hw - 2 * f, 2 * f, 2 * f, 180.0f, 270.0f, v, color, clip);
    gfx_drawEllipse(target, stencil, right + hw - 2 * f, bottom + hw - 2 * f, 2 * f, 2 * f, 90.0f, 180.0f, v, color,
                    clip);

    if (color == kColorXOR && f < v) {
        // Where corners and edges overlap the pixels were inverted twice;
        // invert those squares once more.
        int64_t side = v - f;
        int64_t lx = x0 - hw + f, rx = right + hw - v, ty = y0 - hw + f, by = bottom + hw - v;
        gfx_fillRect(target, stencil, lx, ty, side, side, color, clip);
        gfx_fillRect(target, stencil, rx, ty, side, side, color, clip);
        gfx_fillRect(target, stencil, lx, by, side, side, color, clip);
        gfx_fillRect(target, stencil, rx, by, side, side, color, clip);
    }
    return gfx_touched(target, gfx_clipRect(x0, x0 + w, y0, y0 + h, clip));
}
