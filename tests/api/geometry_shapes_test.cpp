// The quorvane.geometry classes lineSegment, rect, polygon and
// affineTransform seen from a game's Lua code.
#include <math.h>

#include <cmath>
#include <functional>

#include "geometry_fixture.h"

namespace {

using GeometryShapes = GeometryFixture;

// Runs Lua snippets against segments, rects, polygons and transforms and compares what they return
// with expected floats. Exact results are listed as a snippet and its numbers, and runAll takes
// them through numbers to expectExact, so count, order and every bit must agree, the sign of a
// zero included. Printed forms go through text instead. Results that depend on sin, cos or tan use
// TrigCase, where a C++ lambda recomputes the formula and ulpDistance allows one step of
// difference. The snippets share one Lua state, but each is a chunk of its own after the prelude,
// so its locals do not reach the next.
const float kPi = 3.1415927f;

// Distances along a segment are measured from its first end and clamped to the segment unless true
// is passed: on a length of 10, 20 gives (10, 0), but 20 with true gives (20, 0). A segment of no
// length must answer with its own point, not the NaN that dividing by its length would give.
// Equality respects direction, so swapping the ends makes a different segment.
TEST_F(GeometryShapes, LineSegmentMeasuresAndWalks)
{
    // In these snippets unpack comes last in the return list because Lua cuts a call anywhere else
    // in the list to one value. Methods that change the object are checked with r == nil, which
    // counts as 1 and leads the expected numbers. Their copying partners return a field of the
    // source first, to show it did not change.
    runAll({
        {"return lineSegment.new(0, 0, 0, -5):length(), lineSegment.new(1, 3, 4, 3):length(),"
         " lineSegment.new(0, 0, 3, 4):length()",
         {5, 3, 5}},
        {"local s = lineSegment.new(1, 2, 3, 4) return s.x1, s.y1, s.x2, s.y2, s.x, s.y", {1, 2, 3, 4, 1, 2}},
        {"local s = lineSegment.new(1, 2, 3, 4) s.y2 = 9 return s:unpack()", {1, 2, 3, 9}},
        {"local s = lineSegment.new(1, 2, 3, 4) local r = s:offset(1, -1) return r == nil, s:unpack()",
         {1, 2, 1, 4, 3}},
        {"local s = lineSegment.new(1, 2, 3, 4) local o = s:offsetBy(1, -1) return s.x1, o:unpack()", {1, 2, 1, 4, 3}},
        {"local s = lineSegment.new(1, 2, 3, 4) local c = s:copy() c.x1 = 0 return s.x1, c.x1", {1, 0}},
        {"return lineSegment.new(1, 2, 4, 7):midPoint():unpack()", {2.5f, 4.5f}},
        {"return lineSegment.new(1, 2, 4, 7):segmentVector():unpack()", {3, 5}},
        {"return lineSegment.new(0, 0, 10, 0):pointOnLine(2.5):unpack()", {2.5f, 0}},
        {"return lineSegment.new(0, 0, 10, 0):pointOnLine(-1):unpack()", {0, 0}},
        {"return lineSegment.new(0, 0, 10, 0):pointOnLine(20):unpack()", {10, 0}},
        {"return lineSegment.new(0, 0, 10, 0):pointOnLine(20, true):unpack()", {20, 0}},
        {"return lineSegment.new(0, 0, 10, 0):pointOnLine(-5, true):unpack()", {-5, 0}},
        {"return lineSegment.new(3, 3, 3, 3):pointOnLine(5):unpack()", {3, 3}},
        // Equal coordinates are kept as they are, not interpolated.
        {"return lineSegment.new(0.1, 0, 0.1, 10):pointOnLine(3):unpack()", {0.1f, 0.7f * 0.0f + 0.3f * 10.0f}},
        {"return lineSegment.new(0, 0, 10, 0):closestPointOnLineToPoint(point.new(3, 5)):unpack()", {3, 0}},
        {"return lineSegment.new(0, 0, 10, 0):closestPointOnLineToPoint(point.new(-3, 5)):unpack()", {0, 0}},
        {"return lineSegment.new(0, 0, 10, 0):closestPointOnLineToPoint(point.new(13, 1)):unpack()", {10, 0}},
        {"return lineSegment.new(2, 2, 2, 2):closestPointOnLineToPoint(point.new(5, 5)):unpack()", {2, 2}},
        {"return lineSegment.new(1, 2, 3, 4) == lineSegment.new(1, 2, 3, 4),"
         " lineSegment.new(1, 2, 3, 4) == lineSegment.new(3, 4, 1, 2)",
         {1, 0}},
    });
}

// A miss must return a lone false: numbers pushes one float for each value on the stack, so even a
// trailing nil would make two results and fail the size check. Parallel, collinear and zero-length
// pairs all count as misses.
TEST_F(GeometryShapes, SegmentIntersections)
{
    // The order of the points is part of the contract. The diagonal of the square meets top at (0,
    // 0), right at (10, 10), bottom at (10, 10) and left at (0, 0), giving four points. For the
    // triangle and the line x = 5, the closed form reports (5, 5) on the closing edge before (5,
    // 0), while the table form has that edge as an ordinary last side and reports it second.
    runAll({
        {"local hit, p = lineSegment.new(0, 0, 10, 10):intersectsLineSegment(lineSegment.new(0, 10, 10, 0))"
         " return hit, p.x, p.y",
         {1, 5, 5}},
        // Touching at an end counts; overlapping along one line does not.
        {"local hit, p = lineSegment.new(0, 0, 10, 0):intersectsLineSegment(lineSegment.new(10, 0, 10, 10))"
         " return hit, p.x, p.y",
         {1, 10, 0}},
        {"return lineSegment.new(0, 0, 10, 0):intersectsLineSegment(lineSegment.new(5, 0, 15, 0))", {0}},
        {"return lineSegment.new(0, 0, 10, 0):intersectsLineSegment(lineSegment.new(0, 1, 10, 1))", {0}},
        {"return lineSegment.new(0, 0, 10, 0):intersectsLineSegment(lineSegment.new(11, -1, 11, 1))", {0}},
        {"return lineSegment.new(0, 0, 0, 0):intersectsLineSegment(lineSegment.new(0, 0, 0, 0))", {0}},
        {"return lineSegment.fast_intersection(0, 0, 10, 10, 0, 10, 10, 0)", {1, 5, 5}},
        {"return lineSegment.fast_intersection(0, 0, 1, 1, 5, 0, 6, 0)", {0}},
        // Sides in the order top, right, bottom, left; a corner counts twice.
        {"return flat(lineSegment.new(0, 0, 10, 10):intersectsRect(rect.new(0, 0, 10, 10)))",
         {1, 0, 0, 10, 10, 10, 10, 0, 0}},
        {"return flat(lineSegment.new(-5, 5, 15, 5):intersectsRect(rect.new(0, 0, 10, 10)))", {1, 10, 5, 0, 5}},
        {"return flat(lineSegment.new(5, -5, 5, 15):intersectsRect(rect.new(0, 0, 10, 10)))", {1, 5, 0, 5, 10}},
        {"return flat(lineSegment.new(20, 20, 30, 30):intersectsRect(rect.new(0, 0, 10, 10)))", {0}},
        // A closed polygon's closing edge is tried first.
        {"return flat(lineSegment.new(5, -5, 5, 15):intersectsPolygon(polygon.new(0, 0, 10, 0, 10, 10, 0, 0)))",
         {1, 5, 5, 5, 0}},
        {"return flat(lineSegment.new(5, -5, 5, 15):intersectsPolygon(polygon.new({point.new(0, 0),"
         " point.new(10, 0), point.new(10, 10), point.new(0, 0)})))",
         {1, 5, 0, 5, 5}},
        {"return flat(lineSegment.new(5, -5, 5, 15):intersectsPolygon(polygon.new(1)))", {0}},
        {"return flat(lineSegment.new(50, -5, 50, 15):intersectsPolygon(polygon.new(0, 0, 10, 0, 10, 10, 0, 0)))",
         {0}},
    });
}

// Edges are treated differently by different queries, and the cases pin this down. Rects that only
// share the edge x = 10 do not intersect, yet containsPoint accepts the far corner (10, 10) and
// containsRect accepts an equal rect. isEmpty is true for a width or height of exactly 0, but not
// for a rect of -1 by -1.
TEST_F(GeometryShapes, RectFieldsAndSetOperations)
{
    // Derived values follow from the four stored numbers: for (1, 2, 3, 4) bottom is 2 + 4 = 6 and
    // right is 1 + 3 = 4. Insetting by (1, 2) takes the amount off both sides, so 10 by 10 becomes
    // 8 by 6. A flip mirrors the position inside the other rect and keeps the size: x becomes 10 -
    // (1 + 2) = 7 and y becomes 10 - (1 + 3) = 6. Rects that do not overlap intersect as four
    // zeros.
    runAll({
        {"local r = rect.new(1, 2, 3, 4) return r.x, r.y, r.width, r.height, r.top, r.bottom, r.left, r.right",
         {1, 2, 3, 4, 2, 6, 1, 4}},
        {"local r = rect.new(1, 2, 3, 4) return r.w, r.h, r.t, r.b, r.l, r.r, r[''] ", {3, 4, 2, 6, 1, 4, 1}},
        {"local r = rect.new(1, 2, 3, 4) local o, s = r.origin, r.size"
         " return getmetatable(o) == point, o.x, o.y, getmetatable(s) == size, s.width, s.height",
         {1, 1, 2, 1, 3, 4}},
        {"local r = rect.new(1, 2, 3, 4) r.w = 7 r.height = 8 return r:unpack()", {1, 2, 7, 8}},
        {"local r = rect.new(1, 2, 3, 4) return r == rect.new(1, 2, 3, 4), r:isEqual(rect.new(1, 2, 3, 5))", {1, 0}},
        {"local p = rect.new(1, 2, 3, 4):toPolygon() return p:isClosed(), p:count(), p:getBounds()",
         {1, 4, 1, 2, 3, 4}},
        {"return flat(true, {rect.new(1, 2, 3, 4):toPolygon():getPointAt(3), rect.new(1, 2, 3, 4):toPolygon():getPointAt(4)})",
         {1, 4, 6, 1, 6}},
        {"return rect.new(0, 0, 0, 5):isEmpty(), rect.new(0, 0, 5, 0):isEmpty(), rect.new(0, 0, -1, -1):isEmpty()",
         {1, 1, 0}},
        {"return rect.new(0, 0, 10, 10):intersects(rect.new(10, 0, 5, 5)),"
         " rect.new(0, 0, 10, 10):intersects(rect.new(9.5, 9.5, 5, 5))",
         {0, 1}},
        {"return rect.new(0, 0, 10, 10):intersection(rect.new(5, 4, 10, 10)):unpack()", {5, 4, 5, 6}},
        {"return rect.new(0, 0, 10, 10):intersection(rect.new(10, 0, 5, 5)):unpack()", {0, 0, 0, 0}},
        {"return rect.new(0, 0, 10, 10):union(rect.new(5, -4, 10, 10)):unpack()", {0, -4, 15, 14}},
        {"return rect.fast_intersection(0, 0, 10, 10, 5, 4, 10, 10)", {5, 4, 5, 6}},
        {"return rect.fast_intersection(0, 0, 10, 10, 20, 20, 1, 1)", {0, 0, 0, 0}},
        {"return rect.fast_union(0, 0, 10, 10, 20, 20, 1, 1)", {0, 0, 21, 21}},
        {"local r = rect.new(0, 0, 10, 10) local n = r:inset(1, 2) return n == nil, r:unpack()", {1, 1, 2, 8, 6}},
        {"local r = rect.new(0, 0, 10, 10) local i = r:insetBy(-1, 2) return r.width, i:unpack()",
         {10, -1, 2, 12, 6}},
        {"local r = rect.new(0, 0, 10, 10) r:offset(3, -3) return r:unpack()", {3, -3, 10, 10}},
        {"local r = rect.new(0, 0, 10, 10) local o = r:offsetBy(3, -3) return r.x, o:unpack()", {0, 3, -3, 10, 10}},
        {"local r = rect.new(0, 0, 10, 10) return r:containsRect(rect.new(0, 0, 10, 10)),"
         " r:containsRect(2, 2, 8.5, 1), r:containsRect(-0.5, 0, 1, 1)",
         {1, 0, 0}},
        {"local r = rect.new(0, 0, 10, 10) return r:containsPoint(10, 10), r:containsPoint(point.new(0, 0)),"
         " r:containsPoint(10.5, 0), r:containsPoint(point.new(5, -0.01))",
         {1, 1, 0, 0}},
        {"return rect.new(0, 0, 10, 5):centerPoint():unpack()", {5, 2.5f}},
        {"local r = rect.new(1, 1, 2, 3) r:flipRelativeToRect(rect.new(0, 0, 10, 10), g.kFlippedX) return r:unpack()",
         {7, 1, 2, 3}},
        {"local r = rect.new(1, 1, 2, 3) r:flipRelativeToRect(rect.new(0, 0, 10, 10), g.kFlippedY) return r:unpack()",
         {1, 6, 2, 3}},
        {"local r = rect.new(1, 1, 2, 3) r:flipRelativeToRect(rect.new(0, 0, 10, 10), g.kFlippedXY) return r:unpack()",
         {7, 6, 2, 3}},
        {"local r = rect.new(1, 1, 2, 3) r:flipRelativeToRect(rect.new(0, 0, 10, 10), g.kUnflipped) return r:unpack()",
         {1, 1, 2, 3}},
    });
    // A negative height is printed as stored, so making a rect does not normalise its size.
    EXPECT_EQ(text("rect.new(1, 2, 3.5, -4)"), "(1.000000, 2.000000, 3.500000, -4.000000)");
    // An index expression yields exactly one value in Lua, so an unknown field reaches tostring as
    // nil instead of raising an error.
    EXPECT_EQ(text("rect.new(1, 2, 3, 4).depth"), "nil");
}

// The meaning of the arguments depends on their number and type. One number is a count of points,
// all at (0, 0), while two or more are coordinate pairs, so new(5) has five points and new(1, 2)
// has one. Point indexes start at 1, which makes getPointAt(5) the last point of the first.
TEST_F(GeometryShapes, PolygonConstructionForms)
{
    // Closedness is a flag beside the points and takes part in equality: the two-point path and
    // the same path with (0, 0) repeated both store two points but compare unequal. A copy carries
    // the flag and has its own points, so writing 9 into the copy leaves 0 in the source. Bounds
    // of no points are four NaNs, which expectExact accepts as any NaN.
    runAll({
        // Repeating the first point closes the outline and drops the repeat.
        {"local p = polygon.new(0, 0, 10, 0, 10, 10, 0, 0) return p:count(), p:isClosed()", {3, 1}},
        {"local p = polygon.new(point.new(0, 0), point.new(10, 0), point.new(0, 0)) return p:count(), p:isClosed()",
         {2, 1}},
        // The table form never closes by itself.
        {"local p = polygon.new({point.new(0, 0), point.new(10, 0), point.new(10, 10), point.new(0, 0)})"
         " return p:count(), p:isClosed()",
         {4, 0}},
        {"local p = polygon.new(5) return p:count(), p:isClosed(), p:getPointAt(5):unpack()", {5, 0, 0, 0}},
        {"local p = polygon.new(0) return p:count(), p:getBounds()", {0, NAN, NAN, NAN, NAN}},
        // An odd last number is ignored.
        {"local p = polygon.new(1, 2, 3, 4, 5) return p:count(), p:getPointAt(2):unpack()", {2, 3, 4}},
        // A lone point is kept, not taken for a closed empty outline.
        {"local p = polygon.new(1, 2) return p:count(), p:isClosed(), p:getPointAt(1):unpack()", {1, 0, 1, 2}},
        {"local p = polygon.new({}) return p:count()", {0}},
        {"local p = polygon.new(0, 0, 1, 1) local r = p:close() return r == nil, p:isClosed()", {1, 1}},
        {"local p = polygon.new(0, 0, 1, 1, 2, 0, 0, 0) local c = p:copy() c:setPointAt(1, 9, 9)"
         " return p == c, c:isClosed(), p:getPointAt(1).x, c:getPointAt(1).x",
         {0, 1, 0, 9}},
        {"return polygon.new(0, 0, 1, 1) == polygon.new(0, 0, 1, 1),"
         " polygon.new(0, 0, 1, 1) == polygon.new(0, 0, 1, 1, 0, 0),"
         " polygon.new(0, 0, 1, 1) == polygon.new(0, 0, 1, 2)",
         {1, 0, 0}},
    });
    // The text lists stored points only, so the dropped repeat is not printed and a closed outline
    // cannot be told from an open one here.
    EXPECT_EQ(text("polygon.new(0, 0, 1.5, 2, 0, 0)"), "[(0.000000, 0.000000), (1.500000, 2.000000)]");
    // With no points there is neither a separator nor an empty pair, just the brackets.
    EXPECT_EQ(text("polygon.new(0)"), "[]");
    EXPECT_EQ(text("polygon.new(0, 0, 1, 1).x"), "nil") << "a polygon has no fields";
}

// Reads outside 1 to count give nil, and writes outside it are ignored. A write without
// coordinates is ignored too, so after the five setPointAt calls the path is (7, 8), (4, 5) and
// its bounds are 4, 5, 3, 3.
TEST_F(GeometryShapes, PolygonPointsLengthsAndWalks)
{
    // Length includes the closing edge only when the outline is closed: 5 + 4 = 9 for the open
    // path and 9 + 3 = 12 for the closed one. On the open path a distance of 15 uses up the first
    // side of 10 and goes 5 up the second, to (10, 5). On the square 42 wraps to 2, and -5 wraps
    // to 35, which is three sides of 10 and then 5 back along the left edge, to (0, 5).
    runAll({
        {"local p = polygon.new(0, 0, 10, 0)"
         " return p:getPointAt(0) == nil, p:getPointAt(3) == nil, p:getPointAt(-1) == nil, p:getPointAt(2).x",
         {1, 1, 1, 10}},
        {"local p = polygon.new(0, 0, 10, 0) p:setPointAt(2, point.new(4, 5)) p:setPointAt(1, 7, 8)"
         " p:setPointAt(3, 1, 1) p:setPointAt(0, 1, 1) p:setPointAt(1) return p:count(), p:getBounds()",
         {2, 4, 5, 3, 3}},
        {"local p = polygon.new(0, 0, 10, 0) local r = p:translate(1, 2) return r == nil, p:getBounds()",
         {1, 1, 2, 10, 0}},
        {"return polygon.new(0, 0, 3, 4, 3, 0):length(), polygon.new(0, 0, 3, 4, 3, 0, 0, 0):length()", {9, 12}},
        {"return polygon.new(7):length(), polygon.new(1, 1):length()", {0, 0}},
        {"return polygon.new(-1, 5, 3, -2, 0, 9):getBounds()", {-1, -2, 4, 11}},
        {"local r = polygon.new(-1, 5, 3, -2, 0, 9):getBoundsRect() return getmetatable(r) == rect, r:unpack()",
         {1, -1, -2, 4, 11}},
        // Walking an open L-shaped path of length 20.
        {"return polygon.new(0, 0, 10, 0, 10, 10):pointOnPolygon(15):unpack()", {10, 5}},
        {"return polygon.new(0, 0, 10, 0, 10, 10):pointOnPolygon(25):unpack()", {10, 10}},
        {"return polygon.new(0, 0, 10, 0, 10, 10):pointOnPolygon(-3):unpack()", {0, 0}},
        {"return polygon.new(0, 0, 10, 0, 10, 10):pointOnPolygon(25, true):unpack()", {10, 15}},
        {"return polygon.new(0, 0, 10, 0, 10, 10):pointOnPolygon(-3, true):unpack()", {-3, 0}},
        // A closed square of length 40 wraps both ways.
        {"return polygon.new(0, 0, 10, 0, 10, 10, 0, 10, 0, 0):pointOnPolygon(42):unpack()", {2, 0}},
        {"return polygon.new(0, 0, 10, 0, 10, 10, 0, 10, 0, 0):pointOnPolygon(-5):unpack()", {0, 5}},
        {"return polygon.new(0, 0, 10, 0, 10, 10, 0, 10, 0, 0):pointOnPolygon(35):unpack()", {0, 5}},
        {"return polygon.new(0):pointOnPolygon(3):unpack()", {0, 0}},
        {"return polygon.new(4, 5):pointOnPolygon(3):unpack()", {4, 5}},
        // Zero-length outlines stay on their first point.
        {"return polygon.new(2):pointOnPolygon(3):unpack()", {0, 0}},
        {"local p = polygon.new(2) p:close() return p:pointOnPolygon(3):unpack()", {0, 0}},
    });
}

// Points on the outline count as inside, including the far right and bottom edges, while 10.001 is
// already outside. The fill rule is an optional last argument, after either a point or two
// coordinates.
TEST_F(GeometryShapes, PointInPolygonEdgesAndFillRules)
{
    // The square has no repeated first point, so containsPoint has to supply the side from (0, 10)
    // back to (0, 0) itself. The strings end in a space because each case appends its return
    // statement directly.
    const char* square = "local sq = polygon.new(0, 0, 10, 0, 10, 10, 0, 10) ";
    // A five-pointed star: its centre is wound twice.
    const char* star = "local star = polygon.new(5, 0, 8, 10, 0, 4, 10, 4, 2, 10, 5, 0) ";
    // The star tells the rules apart at (5, 5). A ray to the right crosses edges at x = 6.5 and
    // about 8.67, both running the same way, so the winding is 2 and the crossing count is even.
    // Rule 0 therefore says inside and rule 1 outside, and leaving the rule out must agree with
    // rule 1. At (5, 1) there is a single crossing, and the point is inside under both. In the
    // notched outline (5, 4) has two crossings to its right, at 7 and 10, and is outside.
    runAll({
        {std::string(square) + "return sq:containsPoint(5, 5), sq:containsPoint(10, 5), sq:containsPoint(10.001, 5),"
                               " sq:containsPoint(point.new(0, 0)), sq:containsPoint(5, 10), sq:containsPoint(-1, 5),"
                               " sq:containsPoint(5, 10.5)",
         {1, 1, 0, 1, 1, 0, 0}},
        {std::string(star) + "return star:containsPoint(5, 5), star:containsPoint(5, 5, 0),"
                             " star:containsPoint(5, 5, 1), star:containsPoint(point.new(5, 5), 2),"
                             " star:containsPoint(point.new(5, 5))",
         {0, 1, 0, 1, 0}},
        {std::string(star) + "return star:containsPoint(5, 1), star:containsPoint(5, 1, 0),"
                             " star:containsPoint(1, 9), star:containsPoint(1, 9, 0)",
         {1, 1, 0, 0}},
        // A concave outline: the notch is outside.
        {"local u = polygon.new(0, 0, 3, 0, 3, 8, 7, 8, 7, 0, 10, 0, 10, 10, 0, 10)"
         " return u:containsPoint(5, 4), u:containsPoint(5, 9), u:containsPoint(1, 4), u:containsPoint(8, 1)",
         {0, 1, 1, 1}},
        // Open or closed does not matter; no points contain nothing.
        {"return polygon.new({point.new(0, 0), point.new(10, 0), point.new(10, 10)}):containsPoint(8, 2),"
         " polygon.new(0):containsPoint(0, 0)",
         {1, 0}},
    });
}

// Overlap must be found in three ways: by crossing edges, by one outline lying wholly inside the
// other, and by neither touching at all. The contained square is asked from both sides because its
// edges never meet the larger one's, so the answer must not depend on which polygon is the
// receiver.
TEST_F(GeometryShapes, PolygonOverlap)
{
    // The helper takes a corner and a side length and repeats its first point, so its squares are
    // closed outlines like a and the bars.
    const char* shapes =
        "local a = polygon.new(0, 0, 10, 0, 10, 10, 0, 10, 0, 0) "
        "local function sq(x, y, s) return polygon.new(x, y, x + s, y, x + s, y + s, x, y + s, x, y) end "
        // Two bars crossing like a plus sign: no vertex of one is inside the other.
        "local bar1 = polygon.new(0, 4, 10, 4, 10, 6, 0, 6, 0, 4) "
        "local bar2 = polygon.new(4, -3, 6, -3, 6, 13, 4, 13, 4, -3) ";
    // sq(5, 5, 10) overlaps a in a 5 by 5 corner, while sq(10, 0, 5) only shares the line x = 10
    // with it and must not count. The bars meet in the area from (4, 4) to (6, 6), which a test of
    // corners alone would miss. A polygon without points intersects nothing.
    runAll({
        {std::string(shapes) + "return a:intersects(sq(5, 5, 10)), a:intersects(sq(20, 0, 5)),"
                               " a:intersects(sq(2, 2, 3)), sq(2, 2, 3):intersects(a), bar1:intersects(bar2),"
                               " a:intersects(sq(10, 0, 5)), a:intersects(polygon.new(0))",
         {1, 0, 1, 1, 1, 0, 0}},
    });
}

// Half of what is checked is that each call comes back at all: wrapping an infinite distance by
// taking off 40 again and again would never end. The other half is that no Lua error is raised,
// since numbers expects run to return an empty message.
TEST_F(GeometryShapes, NonFiniteInputsGiveIeeeResultsAndReturn)
{
    // The closed and the open outline are kept apart because they treat an infinite distance
    // differently: the closed one answers with its first point, the open one clamps to its last.
    const char* closed = "local sq = polygon.new(0, 0, 10, 0, 10, 10, 0, 10, 0, 0) ";
    const char* open = "local path = polygon.new(0, 0, 10, 0, 10, 10) ";
    // NaN fails every ordered comparison, so a NaN coordinate is never inside. Where a vertex is
    // NaN, only the type of the answer is pinned, not its value. With a corner at infinite x, the
    // share of the side walked is 5 / infinity = 0, and 0 times infinity is NaN, so x is NaN while
    // y stays 0. An arc of radius 0 must give its centre even though distance over radius is not
    // finite.
    runAll({
        {std::string(closed) + "return sq:pointOnPolygon(0/0):unpack()", {0, 0}},
        {std::string(closed) + "return sq:pointOnPolygon(1/0):unpack()", {0, 0}},
        {std::string(closed) + "return sq:pointOnPolygon(1e30, true):unpack()", {0, 0}},
        {std::string(open) + "return path:pointOnPolygon(1/0):unpack()", {10, 10}},
        {std::string(open) + "return path:pointOnPolygon(1/0, true):unpack()", {NAN, NAN}},
        {std::string(closed) + "return sq:containsPoint(0/0, 5), sq:containsPoint(1/0, 5), sq:length()", {0, 0, 40}},
        {"return type(polygon.new(0, 0, 0/0, 5, 10, 10):containsPoint(3, 3)) == 'boolean', polygon.new(0, 0, 1/0, 0, 0, 1):length()",
         {1, INFINITY}},
        {"local p = polygon.new(0, 0, 1/0, 0, 0, 1, 0, 0) return p:pointOnPolygon(5):unpack()", {NAN, 0}},
        {"return lineSegment.new(0, 0, 0/0, 1):intersectsLineSegment(lineSegment.new(0, 1, 1, 0))", {0}},
        {"return arc.new(0, 0, 0, 0, 90):pointOnArc(5):unpack()", {0, 0}},
    });
}

// The constructor takes the four matrix entries first and tx, ty last, whereas the snippets read
// row by row, with tx third and ty sixth. Fewer than four numbers give the identity, and a fifth
// without a sixth is ignored.
TEST_F(GeometryShapes, TransformArithmeticIsExactInSinglePrecision)
{
    // In a * b the first row starts with 7 * 1 + 8 * 3 = 31 and its tx is 7 * 5 + 8 * 6 + 11 = 94.
    // translate, scale and their copying forms also act after the existing transform, so scale(2)
    // doubles tx from 5 to 10. Inverting (2, 0, 0, 4, 6, 8) gives tx = -6 * 0.5 = -3, and its
    // off-diagonal zeros come out negative, which the bitwise comparison requires.
    runAll({
        {"local t = affineTransform.new() return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty", {1, 0, 0, 0, 1, 0}},
        {"local t = affineTransform.new(1, 2, 3, 4) return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty",
         {1, 2, 0, 3, 4, 0}},
        {"local t = affineTransform.new(1, 2, 3, 4, 5) return t.tx, t.ty", {0, 0}},
        {"local t = affineTransform.new(1, 2, 3, 4, 5, 6) return t.tx, t.ty", {5, 6}},
        {"local t = affineTransform.new(1, 2) return t.m11, t.m12, t.m21, t.m22", {1, 0, 0, 1}},
        {"local t = affineTransform.new() t.m12 = 3 t.ty = -2 return t:transformXY(1, 1)", {4, -1}},
        // A then B applies A first.
        {"local a = affineTransform.new(1, 0, 0, 1, 10, 0) local b = affineTransform.new(2, 0, 0, 2)"
         " return (a * b):transformXY(1, 1)",
         {22, 2}},
        {"local a = affineTransform.new(1, 2, 3, 4, 5, 6) local b = affineTransform.new(7, 8, 9, 10, 11, 12)"
         " local c = a * b return c.m11, c.m12, c.tx, c.m21, c.m22, c.ty",
         {31, 46, 94, 39, 58, 117}},
        {"local a = affineTransform.new(1, 2, 3, 4, 5, 6) local b = affineTransform.new(7, 8, 9, 10, 11, 12)"
         " a:concat(b) return a.m11, a.m12, a.tx, a.m21, a.m22, a.ty",
         {31, 46, 94, 39, 58, 117}},
        {"local t = affineTransform.new(0, -1, 1, 0, 5, 0) local v = t * vector2D.new(1, 2)"
         " local p = t * point.new(1, 2) return getmetatable(v) == vector2D, v.dx, v.dy, getmetatable(p) == point,"
         " p.x, p.y",
         {1, 3, 1, 1, 3, 1}},
        {"local t = affineTransform.new(2, 0, 0, 4, 6, 8) t:invert() return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty",
         {0.5f, -0.0f, -3, -0.0f, 0.25f, -2}},
        // A singular transform inverts to IEEE infinities and NaNs.
        {"local t = affineTransform.new(1, 2, 2, 4) t:invert() return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty",
         {INFINITY, -INFINITY, NAN, -INFINITY, INFINITY, NAN}},
        {"local t = affineTransform.new(1, 2, 3, 4, 5, 6) t:reset() return t == affineTransform.new()", {1}},
        {"local t = affineTransform.new(1, 2, 3, 4, 5, 6) local r = t:translate(1, -1) return r == nil, t.tx, t.ty",
         {1, 6, 5}},
        {"local t = affineTransform.new() local u = t:translatedBy(1, -1) return t.tx, u.tx, u.ty", {0, 1, -1}},
        {"local t = affineTransform.new(1, 2, 3, 4, 5, 6) t:scale(2) return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty",
         {2, 4, 10, 6, 8, 12}},
        {"local t = affineTransform.new(1, 2, 3, 4, 5, 6):scaledBy(2, -1)"
         " return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty",
         {2, 4, 10, -3, -4, -6}},
        {"local t = affineTransform.new(1, 2, 3, 4, 5, 6) local c = t:copy() c.m11 = 0 return t.m11, c.m11, c.ty",
         {1, 0, 6}},
        {"local t = affineTransform.new(2, 0, 0, 3, 1, 1) local p = point.new(1, 1) local r = t:transformPoint(p)"
         " return r == nil, p:unpack()",
         {1, 3, 4}},
        {"local t = affineTransform.new(2, 0, 0, 3, 1, 1) local p = point.new(1, 1) local q = t:transformedPoint(p)"
         " return p.x, q:unpack()",
         {1, 3, 4}},
        {"local t = affineTransform.new(2, 0, 0, 3, 1, 1) local s = lineSegment.new(0, 0, 1, 1)"
         " t:transformLineSegment(s) return s:unpack()",
         {1, 1, 3, 4}},
        {"local t = affineTransform.new(2, 0, 0, 3, 1, 1) local s = lineSegment.new(0, 0, 1, 1)"
         " local u = t:transformedLineSegment(s) return s.x2, u:unpack()",
         {1, 1, 1, 3, 4}},
        // Only a rectangle's origin is mapped.
        {"local t = affineTransform.new(0, -1, 1, 0) local r = rect.new(1, 2, 10, 10) t:transformAABB(r)"
         " return r:unpack()",
         {-2, 1, 10, 10}},
        {"local t = affineTransform.new(0, -1, 1, 0) local r = rect.new(1, 2, 10, 10) local u = t:transformedAABB(r)"
         " return r.x, u:unpack()",
         {1, -2, 1, 10, 10}},
        {"local t = affineTransform.new(2, 0, 0, 2, 1, 0) local p = polygon.new(0, 0, 1, 0, 1, 1, 0, 0)"
         " t:transformPolygon(p) return p:isClosed(), p:getBounds()",
         {1, 1, 0, 2, 2}},
        {"local t = affineTransform.new(2, 0, 0, 2, 1, 0) local p = polygon.new(0, 0, 1, 0, 1, 1)"
         " local q = t:transformedPolygon(p) return q:isClosed(), p:getPointAt(2).x, q:getBounds()",
         {0, 1, 1, 0, 2, 2}},
        {"local t = affineTransform.new(2, 0, 0, 2, 1, 0) local p = polygon.new(0, 0, 1, 0, 1, 1, 0, 0)"
         " local q = p * t return q:isClosed(), q:count(), p:getPointAt(2).x, q:getPointAt(2).x",
         {1, 3, 1, 3}},
        {"return affineTransform.new(1, 2, 3, 4, 5, 6) == affineTransform.new(1, 2, 3, 4, 5, 6),"
         " affineTransform.new(1, 2, 3, 4, 5, 6) == affineTransform.new(1, 2, 3, 4, 5, 7)",
         {1, 0}},
        {"return select('#', getmetatable(affineTransform.new()).__index(affineTransform.new(), 'm13')),"
         " select('#', getmetatable(affineTransform.new()).__index(affineTransform.new(), 'm1'))",
         {0, 0}},
    });
    // The last row is fixed text with one decimal, unlike the six decimals of the stored entries,
    // and the tabs with their surrounding spaces and the final newline are part of the string.
    EXPECT_EQ(text("affineTransform.new(1, 2, 3, 4, 5, 6)"),
              "[ 1.000000 \t 2.000000 \t 5.000000 ]\n[ 3.000000 \t 4.000000 \t 6.000000 ]\n[ 0.0 \t 0.0 \t 1.0 ]\n");
}

// Trigonometric results compared with the same single-precision formula
// with each sin, cos or tan made in double precision and rounded once.
float rcos(float t) { return float(cos(double(t))); }
float rsin(float t) { return float(sin(double(t))); }
float rtan(float t) { return float(tan(double(t))); }

// Pairs a snippet with a function that computes what it should return, so the expected values come
// from a formula instead of typed decimals.
struct TrigCase {
    const char* code;
    // Must return its values in the order of the snippet's results, because the loop compares them
    // by index.
    std::function<std::vector<float>()> reference;
};

// Rotation and skew act after the existing transform, so they mix whole rows, including tx and ty.
// The references spell this out term by term in single precision, in a fixed order, since
// regrouping a sum could round differently and use up the one step allowed.
TEST_F(GeometryShapes, RotationAndSkewWithinOneUlp)
{
    // Gives cosine first and sine second. The angle is rounded to a float in radians before the
    // call, so at 90 degrees the cosine is a tiny nonzero number and a literal 0 would not do as
    // reference.
    const auto rotation = [](float degrees) {
        const float t = degrees * kPi / 180.0f;
        return std::pair<float, float>{rcos(t), rsin(t)};
    };
    // The lambdas that capture by reference use rotation, which stays alive until the test ends,
    // so calling them in the loop below is valid.
    const TrigCase cases[] = {
        {"local t = affineTransform.new() t:rotate(90) return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty",
         [&] {
             // Turning the identity leaves the rotation matrix itself, with -s in the first row
             // and no translation.
             const auto [c, s] = rotation(90);
             return std::vector<float>{c, -s, 0, s, c, 0};
         }},
        {"local t = affineTransform.new(1, 2, 3, 4, 5, 6):rotatedBy(30)"
         " return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty",
         [&] {
             const auto [c, s] = rotation(30);
             // The new first row is c times the old first row minus s times the old second. With c
             // about 0.866 and s = 0.5, m11 is 0.866 - 1.5, about -0.634.
             return std::vector<float>{c * 1 - s * 3, c * 2 - s * 4, c * 5 - s * 6,
                                       s * 1 + c * 3, s * 2 + c * 4, s * 5 + c * 6};
         }},
        // About a centre, given as a point or as two numbers.
        {"local t = affineTransform.new():rotatedBy(90, point.new(5, 5)) return t:transformXY(5, 5)",
         [&] {
             const auto [c, s] = rotation(90);
             // Turning about a centre subtracts it from the translation, rotates, and adds it
             // back. With c near 0 and s near 1, tx is 0 + 5 + 5 = 10 and ty is -5 + 0 + 5 = 0.
             const float tx = c * (0 - 5.0f) - s * (0 - 5.0f) + 5.0f;
             const float ty = s * (0 - 5.0f) + c * (0 - 5.0f) + 5.0f;
             // The centre has to map to itself: x is about 0 - 5 + 10 = 5 and y about 5 + 0 + 0 =
             // 5.
             return std::vector<float>{c * 5 + -s * 5 + tx, s * 5 + c * 5 + ty};
         }},
        {"local t = affineTransform.new(1, 0, 0, 1, 2, 3) t:rotate(45, 1, 1) return t.tx, t.ty",
         [&] {
             const auto [c, s] = rotation(45);
             // The old translation (2, 3) lies (1, 2) from the centre (1, 1), so with c and s near
             // 0.707 the result is about (0.293, 3.121).
             return std::vector<float>{c * (2 - 1.0f) - s * (3 - 1.0f) + 1, s * (2 - 1.0f) + c * (3 - 1.0f) + 1};
         }},
        {"local t = affineTransform.new(1, 2, 3, 4, 5, 6) t:skew(30, -10)"
         " return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty",
         [] {
             const float f = rtan(30 * kPi / 180.0f);
             const float gg = rtan(-10 * kPi / 180.0f);
             // Both rows are built from the old values: the second adds gg times the original 1, 2
             // and 5, not the first row just computed. With f about 0.577, m11 is 1 + 1.732 =
             // 2.732.
             return std::vector<float>{1 + f * 3, 2 + f * 4, 5 + f * 6, 3 + gg * 1, 4 + gg * 2, 6 + gg * 5};
         }},
        {"local t = affineTransform.new() local u = t:skewedBy(45, 0) return t.m12, u.m11, u.m12, u.m21, u.m22",
         [] { return std::vector<float>{0, 1, rtan(45 * kPi / 180.0f), 0, 1}; }},
    };
    // Unlike expectExact, this comparison treats 0 and -0 as equal, because ulpDistance returns 0
    // for them. A NaN against a number gives UINT32_MAX and fails.
    for (const TrigCase& c : cases) {
        const std::vector<float> got = numbers(c.code);
        const std::vector<float> want = c.reference();
        // Stops the test on a mismatch, since the loop below indexes want by the size of got.
        ASSERT_EQ(got.size(), want.size()) << c.code;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_LE(ulpDistance(got[i], want[i]), 1u)
                << c.code << "\n result " << i + 1 << ": " << got[i] << " reference " << want[i];
    }
    // A 90-degree turn keeps an axis-aligned box's size.
    EXPECT_EQ(numbers("local r = rect.new(0, 0, 10, 10) affineTransform.new():rotatedBy(90):transformAABB(r)"
                      " return r.width, r.height"),
              (std::vector<float>{10, 10}));
}

}  // namespace
