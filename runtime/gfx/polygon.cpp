// Filled polygons (non-zero and even-odd), triangles, and the filler of
// y-monotone polygons that triangles and wide lines rest on. Edges step
// with the same integer error rule as one-pixel lines.
#include <stdlib.h>
#include <string.h>

#include "base/mem.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "platform/platform.h"

namespace {

constexpr LCDRect kNoRect = {0, 0, 0, 0};

// One chain of a monotone polygon: the segment it is on and its edge.
struct Chain {
    const int64_t* xs;
    const int64_t* ys;
    int count;
    int next;  // index of the vertex the current segment ends at
    GfxEdge edge;
};

void chainStart(Chain& c, const int64_t* xs, const int64_t* ys, int count)
{
    c.xs = xs;
    c.ys = ys;
    c.count = count;
    c.next = 1;
    gfx_edgeInit(&c.edge, xs[0], ys[0], xs[1], ys[1]);
}

// Moves the chain onto the segment that holds row `row`; false when the
// chain has reached its last vertex.
bool chainSwitch(Chain& c, int64_t row)
{
    while (c.ys[c.next] <= row) {
        if (c.next == c.count - 1) return false;
        gfx_edgeInit(&c.edge, c.xs[c.next], c.ys[c.next], c.xs[c.next + 1], c.ys[c.next + 1]);
        c.next += 1;
    }
    return true;
}

// Brings the chain to the state it has just before row `row`, segment by
// segment: whole segments above are passed, the one holding the row jumps.
bool chainJump(Chain& c, int64_t row)
{
    if (!chainSwitch(c, row)) return false;
    gfx_edgeJump(&c.edge, row - c.ys[c.next - 1]);
    return true;
}

// An active edge of the polygon filler.
struct ActiveEdge {
    GfxEdge edge;
    int32_t endVertex;
    int32_t dir;  // +1 runs toward the previous vertex, -1 toward the next
};

struct Point {
    int32_t x;
    int32_t y;
};

int compareVertexAddresses(const void* a, const void* b)
{
    const Point* pa = *static_cast<const Point* const*>(a);
    const Point* pb = *static_cast<const Point* const*>(b);
    int c = sortVertices(pa, pb);
    if (c != 0) return c;
    // Equal points keep their order in the polygon.
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

gfx_wide cross(const Point& o, const Point& a, const Point& b)
{
    return static_cast<gfx_wide>(static_cast<int64_t>(a.x) - o.x) * (static_cast<int64_t>(b.y) - a.y) -
           static_cast<gfx_wide>(static_cast<int64_t>(a.y) - o.y) * (static_cast<int64_t>(b.x) - a.x);
}

ActiveEdge makeEdge(const Point* v, int from, int to, int dir)
{
    ActiveEdge e;
    gfx_edgeInit(&e.edge, v[from].x, v[from].y, v[to].x, v[to].y);
    e.endVertex = to;
    e.dir = dir;
    return e;
}

}  // namespace

extern "C" int sortVertices(const void* a, const void* b)
{
    const int32_t* pa = static_cast<const int32_t*>(a);
    const int32_t* pb = static_cast<const int32_t*>(b);
    if (pa[1] != pb[1]) return pa[1] < pb[1] ? -1 : 1;
    if (pa[0] != pb[0]) return pa[0] < pb[0] ? -1 : 1;
    return 0;
}

// --- monotone polygons and triangles -------------------------------------------

LCDRect gfx_fillMonotone(LCDBitmap* t, const LCDBitmap* st, const int64_t* lx, const int64_t* ly, int ln,
                         const int64_t* rx, const int64_t* ry, int rn, LCDColor color, LCDRect clip)
{
    clip = gfx_targetClip(t, clip);
    if (ln < 2 || rn < 2) return kNoRect;
    int64_t top = ly[0], bottom = ly[ln - 1];
    int64_t last = gfx_min64(bottom - 1, clip.bottom - 1);
    if (top >= clip.bottom || last < clip.top || top > last) return kNoRect;

    Chain left, right;
    chainStart(left, lx, ly, ln);
    chainStart(right, rx, ry, rn);
    int64_t row = top;
    if (top < clip.top) {
        row = clip.top;
        if (!chainJump(left, row) || !chainJump(right, row)) return kNoRect;
    }
    int64_t minX = INT64_MAX, maxX = INT64_MIN;
    for (; row <= last; ++row) {
        if (!chainSwitch(left, row) || !chainSwitch(right, row)) break;
        gfx_edgeStep(&left.edge);
        gfx_edgeStep(&right.edge);
        int64_t a = left.edge.x, b = right.edge.x;
        minX = gfx_min64(minX, gfx_min64(a, b));
        maxX = gfx_max64(maxX, gfx_max64(a, b));
        gfx_span(t, st, row, a, b, color, clip);
    }
    if (minX > maxX) return kNoRect;
    // The columns reach one past the largest chain position; the rows
    // include the bottom vertex's row. Both are held inside the clip.
    return gfx_touched(t, gfx_clipRect(minX, maxX + 1, top, gfx_min64(bottom, clip.bottom - 1) + 1, clip));
}

extern "C" LCDRect LCDBitmap_fillMonotonePolygon(LCDBitmap* target, const LCDBitmap* stencil, const int* leftXs,
                                                 const int* leftYs, int leftCount, const int* rightXs,
                                                 const int* rightYs, int rightCount, LCDColor color, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_fillMonotonePolygon", "target");
        return kNoRect;
    }
    if (leftXs == nullptr || leftYs == nullptr || rightXs == nullptr || rightYs == nullptr || leftCount < 2 ||
        rightCount < 2)
        return kNoRect;
    size_t total = static_cast<size_t>(leftCount) + static_cast<size_t>(rightCount);
    int64_t* buf = static_cast<int64_t*>(qv_malloc(total * 2 * sizeof(int64_t)));
    if (buf == nullptr) return kNoRect;
    int64_t* lx = buf;
    int64_t* ly = lx + leftCount;
    int64_t* rx = ly + leftCount;
    int64_t* ry = rx + rightCount;
    for (int i = 0; i < leftCount; ++i) {
        lx[i] = leftXs[i];
        ly[i] = leftYs[i];
    }
    for (int i = 0; i < rightCount; ++i) {
        rx[i] = rightXs[i];
        ry[i] = rightYs[i];
    }
    LCDRect r = gfx_fillMonotone(target, stencil, lx, ly, leftCount, rx, ry, rightCount, color, clip);
    qv_free(buf);
    return r;
}

LCDRect gfx_fillTriangle(LCDBitmap* t, const LCDBitmap* st, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                         int64_t x3, int64_t y3, LCDColor color, LCDRect clip)
{
    clip = gfx_targetClip(t, clip);
    int64_t px[3] = {x1, x2, x3}, py[3] = {y1, y2, y3};
    int top, m, b;
    if (y1 <= y2 && y1 < y3) top = 0;
    else if (y2 < y1 && y2 < y3) top = 1;
    else top = 2;
    int o1 = top == 0 ? 1 : 0, o2 = top == 2 ? 1 : 2;
    // Of the other two the higher is the middle; on equal rows the later.
    if (py[o1] < py[o2]) {
        m = o1;
        b = o2;
    } else {
        m = o2;
        b = o1;
    }
    if (py[top] >= clip.bottom || py[b] < clip.top) return kNoRect;

    gfx_wide lhs = static_cast<gfx_wide>(py[m] - py[top]) * (px[b] - px[top]);
    gfx_wide rhs = static_cast<gfx_wide>(py[b] - py[top]) * (px[m] - px[top]);
    int64_t twoX[2] = {px[top], px[b]}, twoY[2] = {py[top], py[b]};
    int64_t threeX[3] = {px[top], px[m], px[b]}, threeY[3] = {py[top], py[m], py[b]};
    if (lhs < rhs) return gfx_fillMonotone(t, st, twoX, twoY, 2, threeX, threeY, 3, color, clip);
    return gfx_fillMonotone(t, st, threeX, threeY, 3, twoX, twoY, 2, color, clip);
}

extern "C" LCDRect LCDBitmap_fillTriangle(LCDBitmap* target, const LCDBitmap* stencil, int x1, int y1, int x2,
                                          int y2, int x3, int y3, LCDColor color, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_fillTriangle", "target");
        return kNoRect;
    }
    return gfx_fillTriangle(target, stencil, x1, y1, x2, y2, x3, y3, color, clip);
}

// --- general polygons ------------------------------------------------------------

namespace {

// Number of active edges the sweep can reach, from the sorted vertices: a
// vertex where two edges begin adds 2, one where two end removes 2.
int edgeCapacity(const Point* v, int n, Point* const* sorted)
{
    int count = 2, most = 2;
    for (int s = 1; s < n; ++s) {
        int i = static_cast<int>(sorted[s] - v);
        const Point& p = v[(i + n - 1) % n];
        const Point& q = v[(i + 1) % n];
        int32_t y = v[i].y;
        if ((p.y > y && q.y >= y) || (p.y == y && q.y > y)) count += 2;
        else if (p.y < y && q.y < y) count -= 2;
        if (count > most) most = count;
    }
    return most;
}

// The sweep over the sorted vertices; false when the edge table overflows.
bool sweep(LCDBitmap* t, const LCDBitmap* st, const Point* v, int n, Point* const* sorted, ActiveEdge* active,
           int capacity, LCDColor color, LCDFillRule rule, LCDRect clip)
{
    int64_t row = sorted[0]->y;
    int64_t end = gfx_min64(sorted[n - 1]->y, clip.bottom);
    int s = 0, count = 0;
    while (row < end) {
        for (; s < n && sorted[s]->y <= row; ++s) {
            int i = static_cast<int>(sorted[s] - v);
            int prev = (i + n - 1) % n, next = (i + 1) % n;
            int ending[2], found = 0;
            for (int k = 0; k < count && found < 2; ++k)
                if (active[k].endVertex == i) ending[found++] = k;
            if (found == 0) {
                if (count + 2 > capacity) return false;
                int at = 0;
                while (at < count && active[at].edge.x <= v[i].x) ++at;
                memmove(active + at + 2, active + at, static_cast<size_t>(count - at) * sizeof(ActiveEdge));
                active[at] = makeEdge(v, i, prev, 1);
                active[at + 1] = makeEdge(v, i, next, -1);
                count += 2;
            } else if (found == 1) {
                int to = next;
                if (v[prev].y > v[i].y || (v[prev].y == v[i].y && v[prev].x > v[i].x)) to = prev;
                active[ending[0]] = makeEdge(v, i, to, active[ending[0]].dir);
            } else {
                // Remove the later one first so the earlier index holds.
                memmove(active + ending[1], active + ending[1] + 1,
                        static_cast<size_t>(count - ending[1] - 1) * sizeof(ActiveEdge));
                memmove(active + ending[0], active + ending[0] + 1,
                        static_cast<size_t>(count - 1 - ending[0] - 1) * sizeof(ActiveEdge));
                count -= 2;
            }
        }
        if (row < clip.top) {
            // Skip to the clip's top or the next vertex row, whichever is first.
            int64_t to = clip.top;
            if (s < n && sorted[s]->y < to) to = sorted[s]->y;
            for (int k = 0; k < count; ++k) gfx_edgeJump(&active[k].edge, to - row);
            row = to;
            continue;
        }
        // Insertion sort by x; equal x keep their order.
        for (int k = 1; k < count; ++k) {
            ActiveEdge e = active[k];
            int j = k;
            while (j > 0 && active[j - 1].edge.x > e.edge.x) {
                active[j] = active[j - 1];
                --j;
            }
            active[j] = e;
        }
        if (rule == kPolygonFillEvenOdd) {
            for (int k = 0; k + 1 < count; k += 2)
                gfx_span(t, st, row, active[k].edge.x, active[k + 1].edge.x, color, clip);
        } else {
            int k = 0;
            while (k < count) {
                int sum = active[k].dir, j = k + 1;
                while (j < count) {
                    sum += active[j].dir;
                    if (sum == 0) break;
                    ++j;
                }
                if (j >= count) break;
                gfx_span(t, st, row, active[k].edge.x, active[j].edge.x, color, clip);
                k = j + 1;
            }
        }
        for (int k = 0; k < count; ++k) gfx_edgeStep(&active[k].edge);
        ++row;
    }
    return true;
}

}  // namespace

extern "C" LCDRect LCDBitmap_fillPolygon(LCDBitmap* target, const LCDBitmap* stencil, int count,
                                         const int32_t* points, LCDColor color, LCDFillRule rule, LCDRect clip)
{
    if (target == nullptr) {
        qv_nullCheckFailed("LCDBitmap_fillPolygon", "frame");
        return kNoRect;
    }
    if (points == nullptr) {
        qv_nullCheckFailed("LCDBitmap_fillPolygon", "inPoints");
        return kNoRect;
    }
    if (count <= 0) return kNoRect;
    clip = gfx_targetClip(target, clip);

    // Work on a copy, so the caller's points come back as they were.
    size_t n0 = static_cast<size_t>(count);
    Point* v = static_cast<Point*>(qv_malloc(n0 * (sizeof(Point) + sizeof(Point*))));
    if (v == nullptr) return kNoRect;
    Point** sorted = reinterpret_cast<Point**>(v + n0);
    for (size_t i = 0; i < n0; ++i) v[i] = Point{points[2 * i], points[2 * i + 1]};

    // Drop collinear vertices, moving the kept ones to the front; the test
    // of the last vertex reads the (already compacted) first slot.
    int n = 0;
    Point lastKept = v[count - 1];
    for (int i = 0; i < count; ++i) {
        Point cur = v[i];
        Point next = v[(i + 1) % count];
        if (cross(lastKept, cur, next) != 0) {
            v[n++] = cur;
            lastKept = cur;
        }
    }
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    for (int i = 0; i < n; ++i) {
        minX = gfx_min64(minX, v[i].x);
        maxX = gfx_max64(maxX, v[i].x);
        minY = gfx_min64(minY, v[i].y);
        maxY = gfx_max64(maxY, v[i].y);
    }
    LCDRect bounds = n >= 3 ? gfx_clipRect(minX, maxX + 1, minY, maxY + 1, clip) : kNoRect;
    if (LCDRect_isEmpty(bounds)) {
        qv_free(v);
        return kNoRect;
    }
    if (n == 3) {
        LCDRect r = gfx_fillTriangle(target, stencil, v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, color, clip);
        qv_free(v);
        return r;
    }

    for (int i = 0; i < n; ++i) sorted[i] = v + i;
    qsort(sorted, static_cast<size_t>(n), sizeof(Point*), compareVertexAddresses);
    int capacity = edgeCapacity(v, n, sorted);
    ActiveEdge* active = static_cast<ActiveEdge*>(qv_malloc(static_cast<size_t>(capacity) * sizeof(ActiveEdge)));
    if (active == nullptr) {
        qv_free(v);
        return kNoRect;
    }
    bool done = sweep(target, stencil, v, n, sorted, active, capacity, color, rule, clip);
    qv_free(active);
    qv_free(v);
    if (!done) return kNoRect;
    return gfx_touched(target, bounds);
}
