// The quorvane.geometry module seen from a game's Lua code: vectors, points,
// sizes, arcs and the module table.
#include <math.h>

#include <cmath>
#include <functional>

#include "geometry_fixture.h"

namespace {

using Geometry = GeometryFixture;

// Checks vectors, points, sizes, arcs and the module's own constants and functions by running Lua
// snippets and comparing the floats they return. Results that are exact in single precision go
// through numbers and expectExact, bit for bit. Those that pass through trigonometry are compared
// with references built from the small helpers further down, within one step of ulpDistance.
// Printed forms go through text, and the last test calls run directly so that it can inspect the
// returned userdata on the Lua stack.
const float kPi = 3.1415927f;

// Zero vectors are the edge case here: normalising one leaves it as it is, down to the sign of -0,
// instead of dividing by 0. Plain division by 0 is not guarded and gives infinities.
TEST_F(Geometry, VectorArithmeticIsExactInSinglePrecision)
{
    // Multiplication depends on the right operand: a vector gives the dot product 1 * 3 + 2 * 5 =
    // 13, a number scales, and a transform maps. The normals of (3, 4) are swapped and divided by
    // the length 5, which gives (0.8, -0.6) on the left. Projecting (1, 1) along (0, 2) scales the
    // target by 2 / 4, giving (0, 1). Equality compares as floats do, so NaN differs from itself
    // and 0 equals -0.
    const ExactCase cases[] = {
        {"return vector2D.new(3, 4):magnitude()", {5.0f}},
        {"return vector2D.new(3, 4):magnitudeSquared()", {25.0f}},
        {"return vector2D.new(3, 4):normalized():unpack()", {0.6f, 0.8f}},
        {"return vector2D.new(0, 0):normalized():unpack()", {0.0f, 0.0f}},
        {"local v = vector2D.new(-6, 8) local r = v:normalize() return v.dx, v.dy, r == nil", {-0.6f, 0.8f, 1.0f}},
        {"local v = vector2D.new(0, -0.0) v:normalize() return v:unpack()", {0.0f, -0.0f}},
        {"return (vector2D.new(1, 2) + vector2D.new(3, 5)):unpack()", {4.0f, 7.0f}},
        {"return (vector2D.new(1, 2) - vector2D.new(3, 5)):unpack()", {-2.0f, -3.0f}},
        {"return (-vector2D.new(1, 0)):unpack()", {-1.0f, -0.0f}},
        {"return vector2D.new(1, 2) * vector2D.new(3, 5)", {13.0f}},
        {"return vector2D.new(1, 2):dotProduct(vector2D.new(3, -5))", {-7.0f}},
        {"return (vector2D.new(1, 2) * 3):unpack()", {3.0f, 6.0f}},
        {"return (vector2D.new(1, 2) / 4):unpack()", {0.25f, 0.5f}},
        {"return (vector2D.new(1, 2) / 0):unpack()", {INFINITY, INFINITY}},
        // The translation applies to vectors too.
        {"return (vector2D.new(1, 2) * affineTransform.new(2, 0, 0, 3, 10, 20)):unpack()", {12.0f, 26.0f}},
        {"local v = vector2D.new(1, 2) v:addVector(vector2D.new(0.5, -4)) return v:unpack()", {1.5f, -2.0f}},
        {"local v = vector2D.new(1, 2) v:scale(-2) return v:unpack()", {-2.0f, -4.0f}},
        {"local v = vector2D.new(1, 2) local w = v:scaledBy(2) return v.dx, v.dy, w.dx, w.dy", {1, 2, 2, 4}},
        {"local v = vector2D.new(2, 3) local r = v:projectAlong(vector2D.new(4, 0)) return v.dx, v.dy, r == nil",
         {2.0f, 0.0f, 1.0f}},
        {"local v = vector2D.new(1, 1) local w = vector2D.new(0, 2) local p = v:projectedAlong(w)"
         " return p.dx, p.dy, v.dx, v.dy, w.dy",
         {0, 1, 1, 1, 2}},
        {"return vector2D.new(3, 4):leftNormal():unpack()", {0.8f, -0.6f}},
        {"return vector2D.new(3, 4):rightNormal():unpack()", {-0.8f, 0.6f}},
        {"return vector2D.new(0, 0):leftNormal():unpack()", {0.0f, -0.0f}},
        {"return vector2D.new(0, 0):rightNormal():unpack()", {-0.0f, 0.0f}},
        {"local v = vector2D.new(1, 2) local c = v:copy() c.dx = 9 return v.dx, c.dx, rawequal(v, c)", {1, 9, 0}},
        {"return vector2D.new(1, 2) == vector2D.new(1, 2), vector2D.new(1, 2) == vector2D.new(1, 3),"
         " vector2D.new(0/0, 0) == vector2D.new(0/0, 0), vector2D.new(0, 0) == vector2D.new(-0.0, 0)",
         {1, 0, 0, 1}},
    };
    // A wrong result count ends only that call of expectExact, so the remaining cases still run.
    for (const ExactCase& c : cases) expectExact(c, numbers(c.code));
}

// A key that begins more than one field picks the first in field order, for reads and writes
// alike.
TEST_F(Geometry, FieldsMatchAsPrefixesAfterMethods)
{
    // The clockwise flag takes any Lua value by its truth: nil turns it off, while 0 turns it on,
    // because in Lua only nil and false are false.
    const ExactCase cases[] = {
        {"local v = vector2D.new(1, 2) return v.dx, v.x, v.dy, v.y, v.d, v[''] ", {1, 1, 2, 2, 1, 1}},
        {"local v = vector2D.new(1, 2) v.x = 5 v.y = 6 return v:unpack()", {5, 6}},
        {"local v = vector2D.new(1, 2) v.d = 7 return v:unpack()", {7, 2}},
        {"local s = size.new(3, 4) return s.w, s.h, s.width, s.height", {3, 4, 3, 4}},
        {"local a = arc.new(1, 2, 3, 4, 5) return a.x, a.y, a.r, a.s, a.e, a.c", {1, 2, 3, 4, 5, 1}},
        {"local a = arc.new(1, 2, 3, 4, 5) a.clockwise = nil a.radius = 9 return a.clockwise, a.radius", {0, 9}},
        {"local a = arc.new(1, 2, 3, 4, 5) a.clockwise = 0 return a:isClockwise()", {1}},
        {"local p = point.new(1, 2) p.x = 4 return p:unpack()", {4, 2}},
    };
    for (const ExactCase& c : cases) expectExact(c, numbers(c.code));

    // Keys longer than a field, or not strings, read nothing; method names win.
    EXPECT_EQ(text("vector2D.new(1, 2).dxx"), "nil");
    EXPECT_EQ(text("vector2D.new(1, 2)[1]"), "nil");
    EXPECT_EQ(text("type(point.new(1, 2).copy)"), "function");
    EXPECT_EQ(text("size.new(1, 2).z"), "nil");
}

// The result type follows the operands: a point minus a vector is a point, a point minus a point
// is a vector, and joining two points with .. makes a segment. The metatable is compared first,
// since the numbers alone would not show a wrong class.
TEST_F(Geometry, PointsMoveByVectorsAndMakeSegments)
{
    // The distance cases use a 3-4-5 triangle, so 9 + 16 = 25 and its root 5 are exact. The flip
    // constants must be Lua integers, which math.type tells apart from floats of the same value.
    const ExactCase cases[] = {
        {"local r = point.new(1, 2) - vector2D.new(1, 1) return getmetatable(r) == point, r:unpack()", {1, 0, 1}},
        {"local r = point.new(1, 2) - point.new(4, 6) return getmetatable(r) == vector2D, r:unpack()", {1, -3, -4}},
        {"local r = point.new(1, 2) + vector2D.new(0.5, 1) return getmetatable(r) == point, r:unpack()",
         {1, 1.5f, 3}},
        {"local r = point.new(1, 2) * affineTransform.new(0, -1, 1, 0, 5, 0) return r:unpack()", {3, 1}},
        {"local s = point.new(1, 2) .. point.new(3, 4) return getmetatable(s) == lineSegment, s:unpack()",
         {1, 1, 2, 3, 4}},
        {"local p = point.new(1, 2) local r = p:offset(2, 3) return p.x, p.y, r == nil", {3, 5, 1}},
        {"local p = point.new(1, 2) local q = p:offsetBy(2, 3) return p.x, p.y, q.x, q.y", {1, 2, 3, 5}},
        {"return point.new(1, 1):squaredDistanceToPoint(point.new(4, 5))", {25}},
        {"return point.new(1, 1):distanceToPoint(point.new(4, 5))", {5}},
        {"return g.squaredDistanceToPoint(1, 1, 4, 5), g.distanceToPoint(1, 1, 4, 5)", {25, 5}},
        {"return point.new(1, 2) == point.new(1, 2), point.new(1, 2) == point.new(2, 1)", {1, 0}},
        {"return size.new(2, 3):copy():unpack()", {2, 3}},
        {"return size.new(2, 3) == size.new(2, 3), size.new(2, 3) == size.new(3, 2)", {1, 0}},
        {"return g.kUnflipped, g.kFlippedX, g.kFlippedY, g.kFlippedXY", {0, 1, 2, 3}},
        {"return math.type(g.kFlippedXY) == 'integer'", {1}},
    };
    for (const ExactCase& c : cases) expectExact(c, numbers(c.code));
}

// Without a sixth argument the direction comes from the angles: 0 to 90 is clockwise and 90 to 0
// is not. A given sixth argument overrides this by its truth, so 1 means clockwise.
TEST_F(Geometry, ArcSpanDirectionAndLength)
{
    // The expected lengths are a share of a full turn times the radius times two pi. Clockwise
    // from 270 to 90 covers 90 + 360 - 270 = 180 degrees, a share of 0.5. Direction takes part in
    // equality, so two arcs with the same five numbers can differ.
    const ExactCase cases[] = {
        {"return arc.new(0, 0, 10, 0, 90):isClockwise()", {1}},
        {"return arc.new(0, 0, 10, 90, 0):isClockwise()", {0}},
        {"return arc.new(0, 0, 10, 0, 90, false):isClockwise()", {0}},
        {"return arc.new(0, 0, 10, 90, 0, 1):isClockwise()", {1}},
        {"local a = arc.new(0, 0, 10, 0, 90) a:setIsClockwise(false) return a.clockwise", {0}},
        // A quarter turn of radius 10 either way round.
        {"return arc.new(0, 0, 10, 0, 90):length()", {0.25f * 10.0f * 6.2831855f}},
        {"return arc.new(0, 0, 10, 90, 0):length()", {0.25f * 10.0f * 6.2831855f}},
        // Clockwise from 270 to 90 wraps past 360: half a turn.
        {"return arc.new(0, 0, 4, 270, 90, true):length()", {0.5f * 4.0f * 6.2831855f}},
        // Counter-clockwise from 0 to 90 is three quarters.
        {"return arc.new(0, 0, 4, 0, 90, false):length()", {0.75f * 4.0f * 6.2831855f}},
        {"return arc.new(1, 2, 3, 4, 5) == arc.new(1, 2, 3, 4, 5), arc.new(1, 2, 3, 4, 5) == arc.new(1, 2, 3, 4, 5, false)",
         {1, 0}},
        {"local a = arc.new(1, 2, 3, 4, 5) local c = a:copy() c.x = 0 return a.x, c.x, c.radius, c.clockwise",
         {1, 0, 3, 1}},
    };
    for (const ExactCase& c : cases) expectExact(c, numbers(c.code));
}

// Results through sin, cos, tan or atan2 are within one unit in the last
// place of a reference: the same single-precision formula with
// each trigonometric call made in double precision and rounded once.
struct TrigCase {
    const char* code;
    // Returns the expected values in the order in which the snippet returns its own.
    std::function<std::vector<float>()> reference;
};

float rcos(float t) { return float(cos(double(t))); }
float rsin(float t) { return float(sin(double(t))); }
float ratan2(float y, float x) { return float(atan2(double(y), double(x))); }

std::vector<float> polar(float length, float angle)
{
    // Angle 0 points along negative y and 90 along positive x, hence the 90 taken off. The steps
    // are done in single precision in this order, because another grouping could round to a
    // different theta.
    const float theta = (angle - 90.0f) / 180.0f * kPi;
    return {length * rcos(theta), length * rsin(theta)};
}

float between(float x1, float y1, float x2, float y2)
{
    // The turn from the first vector to the second, as the difference of their headings, which can
    // lie almost a full turn away from the range wanted.
    float a = (ratan2(y2, x2) - ratan2(y1, x1)) * 180.0f / kPi;
    // From (-1, 0.25) to (-1, -0.25) the headings are about 166 and -166 degrees, so the
    // difference of about -332 becomes 28. The strict test above and the inclusive one below keep
    // 180 and turn -180 into 180.
    if (a > 180.0f) a -= 360.0f;
    else if (a <= -180.0f) a += 360.0f;
    return a;
}

// Takes the angle in radians, already shifted so that an arc's 0 degrees is at the top.
std::vector<float> arcPoint(float cx, float cy, float r, float t) { return {cx + r * rcos(t), cy + r * rsin(t)}; }

// An arc angle of 0 is shifted by 270 degrees, where the cosine is about 0 and the sine about -1,
// so the point lies one radius towards negative y from the centre.
const float kStartOfTop = 270.0f * kPi / 180.0f;

// A walk along an arc turns distance into radians by dividing by the radius: 20 on radius 10 is 2
// radians past the start, which true allows although the quarter turn ends at about 1.57. Without
// it the walk stops at the nearer limit, so 1000 ends at 90 + 270 = 360 degrees.
TEST_F(Geometry, TrigonometricResultsWithinOneUlp)
{
    const TrigCase cases[] = {
        {"return vector2D.newPolar(1, 90):unpack()", [] { return polar(1, 90); }},
        {"return vector2D.newPolar(1, 0):unpack()", [] { return polar(1, 0); }},
        {"return vector2D.newPolar(2.5, 30):unpack()", [] { return polar(2.5f, 30); }},
        {"return vector2D.newPolar(7, -400):unpack()", [] { return polar(7, -400); }},
        {"return vector2D.new(1, 0):angleBetween(vector2D.new(0, 1))", [] { return std::vector<float>{between(1, 0, 0, 1)}; }},
        {"return vector2D.new(0, 1):angleBetween(vector2D.new(1, 0))", [] { return std::vector<float>{between(0, 1, 1, 0)}; }},
        // From just above the negative x axis to just below: wrapped into (-180, 180].
        {"return vector2D.new(-1, 0.25):angleBetween(vector2D.new(-1, -0.25))",
         [] { return std::vector<float>{between(-1, 0.25f, -1, -0.25f)}; }},
        {"return vector2D.new(-1, -0.25):angleBetween(vector2D.new(-1, 0.25))",
         [] { return std::vector<float>{between(-1, -0.25f, -1, 0.25f)}; }},
        {"return arc.new(0, 0, 10, 0, 90):pointOnArc(0):unpack()", [] { return arcPoint(0, 0, 10, kStartOfTop); }},
        {"return arc.new(0, 0, 10, 0, 90):pointOnArc(1000):unpack()",
         [] { return arcPoint(0, 0, 10, 360.0f * kPi / 180.0f); }},
        {"return arc.new(0, 0, 10, 0, 90):pointOnArc(-5):unpack()", [] { return arcPoint(0, 0, 10, kStartOfTop); }},
        {"return arc.new(0, 0, 10, 0, 90):pointOnArc(20, true):unpack()",
         [] { return arcPoint(0, 0, 10, 20.0f / 10.0f + kStartOfTop); }},
        {"return arc.new(5, 5, 10, 0, 90):pointOnArc(5):unpack()",
         [] { return arcPoint(5, 5, 10, 5.0f / 10.0f + kStartOfTop); }},
        // Counter-clockwise arcs are walked from their end: distance 0 is the start.
        {"return arc.new(0, 0, 10, 90, 0):pointOnArc(0):unpack()",
         [] { return arcPoint(0, 0, 10, 0.25f * 10.0f * 6.2831855f / 10.0f + kStartOfTop); }},
        {"return arc.new(0, 0, 10, 90, 0):pointOnArc(1000):unpack()", [] { return arcPoint(0, 0, 10, kStartOfTop); }},
        // Five arguments from 350 to 10 make a counter-clockwise arc; its walk
        // backwards from the end clamps at the end.
        {"return arc.new(0, 0, 2, 350, 10):pointOnArc(100):unpack()",
         [] { return arcPoint(0, 0, 2, (10.0f + 270.0f) * kPi / 180.0f); }},
        // Clockwise across 360: the limit is the end plus a full turn.
        {"return arc.new(0, 0, 2, 350, 10, true):pointOnArc(100):unpack()",
         [] { return arcPoint(0, 0, 2, (10.0f + 270.0f + 360.0f) * kPi / 180.0f); }},
    };
    for (const TrigCase& c : cases) {
        const std::vector<float> got = numbers(c.code);
        const std::vector<float> want = c.reference();
        // Guards the indexing of want below, as the loop runs over the size of got.
        ASSERT_EQ(got.size(), want.size()) << c.code;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_LE(ulpDistance(got[i], want[i]), 1u)
                << c.code << "\n result " << i + 1 << ": " << got[i] << " reference " << want[i];
    }
    // Exactly opposite is 180, and the wrapped range never reaches -180.
    EXPECT_EQ(numbers("return vector2D.new(1, 0):angleBetween(vector2D.new(-1, 0))"), std::vector<float>{180.0f});
    // The second heading is about -179.994 degrees, just inside the open end of the range, so it
    // must stay negative and not be wrapped to +180.
    const std::vector<float> nearly = numbers("return vector2D.new(1, 0):angleBetween(vector2D.new(-1, -0.0001))");
    ASSERT_EQ(nearly.size(), 1u);
    EXPECT_GT(nearly[0], -180.0f);
    EXPECT_LT(nearly[0], -179.99f);
}

TEST_F(Geometry, TextsUseFixedSixDecimals)
{
    // Numbers are printed in fixed notation, so 1e10 appears with all its digits and not as an
    // exponent. Infinities print as words.
    EXPECT_EQ(text("vector2D.new(3, -4.5)"), "(3.000000, -4.500000)");
    EXPECT_EQ(text("point.new(0.1, 1e10)"), "(0.100000, 10000000000.000000)");
    EXPECT_EQ(text("size.new(1/0, -1/0)"), "(inf, -inf)");
    EXPECT_EQ(text("arc.new(1, 2, 3, 4, 5)"),
              "location: (1.000000, 2.000000), radius: 3.000000, startAngle: 4.000000, endAngle: 5.000000, "
              "clockwise? true");
    // Swapping the last two angles is enough to change the printed direction, as it is derived
    // from them when not given.
    EXPECT_EQ(text("arc.new(1, 2, 3, 5, 4)"),
              "location: (1.000000, 2.000000), radius: 3.000000, startAngle: 5.000000, endAngle: 4.000000, "
              "clockwise? false");
}

// The expected sizes add up from 4-byte floats: two for a vector, four for a rect, six for a
// transform. A polygon is 8 bytes plus 8 for each point, so three points make 32 and the four
// corners of a rect 40.
TEST_F(Geometry, ValuesArePlainUserdataOfTheirSize)
{
    // Each class's objects are full userdata of exactly the record's size
    // with no user values.
    struct SizeCase {
        const char* make;
        // The name under which the class's metatable is registered, as luaL_testudata needs it.
        const char* klass;
        size_t bytes;
    };
    const SizeCase cases[] = {
        {"vector2D.new(1, 2)", kQVVector2DClass, 8},
        {"point.new(1, 2)", kQVPointClass, 8},
        {"size.new(1, 2)", kQVSizeClass, 8},
        {"arc.new(1, 2, 3, 4, 5)", kQVArcClass, 24},
        {"lineSegment.new(1, 2, 3, 4)", kQVLineSegmentClass, 16},
        {"rect.new(1, 2, 3, 4)", kQVRectClass, 16},
        {"polygon.new(1, 2, 3, 4, 5, 6)", kQVPolygonClass, 8 + 3 * 8},
        {"affineTransform.new()", kQVAffineTransformClass, 24},
        {"vector2D.new(1, 2):copy()", kQVVector2DClass, 8},
        {"rect.new(1, 2, 3, 4):toPolygon()", kQVPolygonClass, 8 + 4 * 8},
    };
    for (const SizeCase& c : cases) {
        // On success run leaves the value on the stack, and the checks below read it at index 1,
        // so nothing may clear the stack before them.
        ASSERT_EQ(run(std::string("return ") + c.make), "") << c.make;
        EXPECT_EQ(lua_type(L, 1), LUA_TUSERDATA) << c.make;
        // For a full userdata lua_rawlen gives the size of its memory block, without calling any
        // metamethod.
        EXPECT_EQ(lua_rawlen(L, 1), c.bytes) << c.make;
        EXPECT_NE(luaL_testudata(L, 1, c.klass), nullptr) << c.make;
        // Asking for user value 1 gives LUA_TNONE only if the userdata was created with no slots.
        // An unset slot would give LUA_TNIL instead.
        EXPECT_EQ(lua_getiuservalue(L, 1, 1), LUA_TNONE) << c.make;
        // Drops the object and also the nil that lua_getiuservalue pushes even when there is no
        // such value.
        lua_settop(L, 0);
    }
}

}  // namespace
