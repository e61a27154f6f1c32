// Argument errors of the geometry classes: the exact texts a game sees, and
// the helpers other bindings read and push geometry values with.
#include <math.h>

#include "geometry_fixture.h"

namespace {

using GeometryErrors = GeometryFixture;

struct ErrorCase {
    const char* code;
    const char* message;  // without the "chunk:line: " position
};

// The way polygon.new() reads its arguments decides which text appears. A lone number is a count
// of points, so 2.5 and -1 are refused as counts. After a first point, more points are expected;
// several numbers are coordinates, and a bad one is named by its place. A string in front, no
// argument, or a table holding something other than points gets the general text.
TEST_F(GeometryErrors, ArgumentErrorTexts)
{
    // Whole texts are compared, so class names and wording count. For a method called with a
    // colon, Lua leaves the object out of the numbering: 'x' in containsPoint(1, 1, 'x') is #3.
    // Called with a dot, as in projectedAlong(1, 2), #1 is the object itself. The 'newindex'
    // metamethod gets object, key and value, so a bad value is #3 there.
    const ErrorCase cases[] = {
        // Fields that cannot be set name the key and the class.
        {"local v = vector2D.new(1, 2) v.z = 1", "Could not set value for 'z' on quorvane.graphics.vector2D"},
        {"local p = point.new(1, 2) p.z = 1", "Could not set value for 'z' on quorvane.graphics.point"},
        {"local s = size.new(1, 2) s.depth = 1", "Could not set value for 'depth' on quorvane.graphics.size"},
        {"local a = arc.new(1, 2, 3, 4, 5) a.centre = 1", "Could not set value for 'centre' on quorvane.graphics.arc"},
        {"local s = lineSegment.new(1, 2, 3, 4) s.x3 = 1",
         "Could not set value for 'x3' on quorvane.graphics.linesegment"},
        {"local r = rect.new(1, 2, 3, 4) r.top = 1", "Could not set value for 'top' on quorvane.graphics.rect"},
        {"local r = rect.new(1, 2, 3, 4) r[7] = 1", "Could not set value for '7' on quorvane.graphics.rect"},
        {"local t = affineTransform.new() t.m13 = 1", "Could not set value for 'm13' on quorvane.graphics.transform"},
        {"local t = affineTransform.new() t.m1 = 1", "Could not set value for 'm1' on quorvane.graphics.transform"},
        // Operators with the wrong right-hand side.
        {"return vector2D.new(1, 2) * 'x'",
         "The right-hand argument to quorvane.geometry.vector2D's * operator should be another vector2D (dot "
         "product), a quorvane.geometry.affineTransform, or a number"},
        {"return vector2D.new(1, 2) * point.new(1, 2)",
         "The right-hand argument to quorvane.geometry.vector2D's * operator should be another vector2D (dot "
         "product), a quorvane.geometry.affineTransform, or a number"},
        {"return point.new(1, 2) - 3",
         "The right-hand argument to quorvane.geometry.point's - operator should be another point (returning a "
         "vector), or a quorvane.geometry.vector2D"},
        {"return affineTransform.new() * 2",
         "The right-hand argument to affineTransform's * operator should be another affineTransform, a vector2d, "
         "or a point"},
        // Methods that take an object or numbers.
        {"return rect.new(0, 0, 1, 1):containsRect('a')",
         "quorvane.graphics.rect:containsPoint() takes either x, y, width, height arguments or a "
         "quorvane.geometry.rect object"},
        {"return rect.new(0, 0, 1, 1):containsPoint({})",
         "quorvane.graphics.rect:containsPoint() takes either x, y, arguments or a quorvane.geometry.point object"},
        {"return polygon.new(0, 0, 1, 1):containsPoint(vector2D.new(1, 1))",
         "quorvane.graphics.polygon:containsPoint() takes either x, y, arguments or a quorvane.geometry.point "
         "object"},
        {"return polygon.new('a')",
         "the argument to polygon.new() should be a list of coordinates (x1, y1, x2, y2, ...) or a list of point "
         "objects"},
        {"return polygon.new()",
         "the argument to polygon.new() should be a list of coordinates (x1, y1, x2, y2, ...) or a list of point "
         "objects"},
        {"return polygon.new({point.new(0, 0), 5})",
         "the argument to polygon.new() should be a list of coordinates (x1, y1, x2, y2, ...) or a list of point "
         "objects"},
        // Standard argument errors.
        {"return vector2D.new('a', 1)", "bad argument #1 to 'new' (number expected, got string)"},
        {"return arc.new(1, 2, 3, 4)", "bad argument #5 to 'new' (number expected, got no value)"},
        {"return point.new(1, 2):distanceToPoint(vector2D.new(1, 1))",
         "bad argument #1 to 'distanceToPoint' (quorvane.geometry.point expected, got quorvane.geometry.vector2D)"},
        {"return point.new(1, 2) + point.new(1, 1)",
         "bad argument #2 to 'add' (quorvane.geometry.vector2D expected, got quorvane.geometry.point)"},
        {"return polygon.new(0, 0, 'x', 1)", "bad argument #3 to 'new' (number expected, got string)"},
        {"return polygon.new(point.new(0, 0), 5)",
         "bad argument #2 to 'new' (quorvane.geometry.point expected, got number)"},
        {"return polygon.new(2.5)", "bad argument #1 to 'new' (number has no integer representation)"},
        {"return polygon.new(-1)", "bad argument #1 to 'new' (the number of points must not be negative)"},
        {"return polygon.new(0, 0, 1, 1):containsPoint(1, 1, 'x')",
         "bad argument #3 to 'containsPoint' (number expected, got string)"},
        {"return rect.new(0, 0, 1, 1):flipRelativeToRect(rect.new(0, 0, 1, 1), 0.5)",
         "bad argument #2 to 'flipRelativeToRect' (number has no integer representation)"},
        {"return affineTransform.new():transformPoint(vector2D.new(1, 1))",
         "bad argument #1 to 'transformPoint' (quorvane.geometry.point expected, got quorvane.geometry.vector2D)"},
        {"return vector2D.new(1, 2).projectedAlong(1, 2)",
         "bad argument #1 to 'projectedAlong' (quorvane.geometry.vector2D expected, got number)"},
        {"return lineSegment.fast_intersection(1, 2, 3)",
         "bad argument #4 to 'fast_intersection' (number expected, got no value)"},
        {"local v = vector2D.new(1, 2) v.dx = 'big'", "bad argument #3 to 'newindex' (number expected, got string)"},
        // Comparing values of different classes is an argument error too.
        {"return vector2D.new(1, 2) == point.new(1, 2)",
         "bad argument #2 to 'eq' (quorvane.geometry.vector2D expected, got quorvane.geometry.point)"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(raised(c.code), c.message) << c.code;
}

// C functions a test installs as globals, standing in for other bindings.
int readRect(lua_State* state)
{
    // The getter raises a Lua argument error when given a point or nil, as the calls to readRect
    // below check, so r is read without a null test. The sum takes in all four fields: 1, 2, 3, 4
    // gives 10.
    const QVRect* r = getQVRectFromUserdata(state, 1);
    lua_pushnumber(state, r->x + r->y + r->width + r->height);
    return 1;
}

int negativePolygon(lua_State* state)
{
    // The error is raised inside pushQVPolygon(), so the return is not reached. Its text is a
    // plain message with the count in it, not one about a bad argument.
    pushQVPolygon(state, -3);
    return 1;
}

int pushEverything(lua_State* state)
{
    pushQVVector2DWithValues(state, 1, 2);
    pushQVPointWithValues(state, 3, 4);
    pushQVSizeWithValues(state, 5, 6);
    pushQVRect(state, QVRect{7, 8, 9, 10});
    pushQVLineSegmentWithValues(state, 1, 2, 3, 4);
    pushQVArcWithValues(state, 1, 2, 3, 90, 0, 1);
    // The C struct holds its fields row by row: m11, m12, tx, m21, m22, ty. affineTransform.new()
    // in Lua takes the two offsets last, so the same transform there is new(1, 2, 4, 5, 3, 6).
    pushQVAffineTransform(state, QVAffineTransform{1, 2, 3, 4, 5, 6});
    // The returned pointer lets the caller fill in points after the polygon is on the stack. C
    // counts them from 0 and Lua from 1, so points[1] is what getPointAt(2) reads.
    QVPolygon* p = pushQVPolygon(state, 2);
    p->points[1] = QVPoint{5, 6};
    return 8;
}

TEST_F(GeometryErrors, OtherBindingsPushAndReadValues)
{
    lua_register(L, "readRect", readRect);
    lua_register(L, "negativePolygon", negativePolygon);
    lua_register(L, "pushEverything", pushEverything);

    runAll({
        {"local v, p, s, r, l, a, t, poly = pushEverything()"
         " return v.dx, v.dy, p.x, p.y, s.width, s.height, r.x, r.y, r.width, r.height",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"local v, p, s, r, l, a, t, poly = pushEverything()"
         " return l.x2, a.startAngle, a.clockwise, t.m11, t.m12, t.tx, t.m21, poly:count(), poly:isClosed(),"
         " poly:getPointAt(2).y",
         {3, 90, 1, 1, 2, 3, 4, 2, 0, 6}},
        {"return readRect(rect.new(1, 2, 3, 4))", {10}},
    });
    EXPECT_EQ(raised("return readRect(point.new(1, 2))"),
              "bad argument #1 to 'readRect' (quorvane.geometry.rect expected, got quorvane.geometry.point)");
    EXPECT_EQ(raised("return readRect(nil)"), "bad argument #1 to 'readRect' (quorvane.geometry.rect expected, got nil)");
    EXPECT_EQ(raised("return negativePolygon()"), "a polygon cannot have a negative number of points (-3)");

    // The test helpers tell classes apart without raising.
    ASSERT_EQ(run("return point.new(1, 2), vector2D.new(3, 4), 5"), "");
    EXPECT_NE(testQVPoint(L, 1), nullptr);
    EXPECT_EQ(testQVPoint(L, 2), nullptr);
    EXPECT_EQ(testQVVector2D(L, 1), nullptr);
    EXPECT_EQ(testQVRect(L, 3), nullptr);
    ASSERT_NE(testQVVector2D(L, 2), nullptr);
    EXPECT_EQ(testQVVector2D(L, 2)->dy, 4.0f);
    // The pointer is the object's own storage.
    getQVPointFromUserdata(L, 1)->x = 42;
    // Copying a stack slot copies the reference, not the object, so the global is the very point
    // at index 1 and shows the 42 written through the C pointer. lua_setglobal() pops the copy
    // again.
    lua_pushvalue(L, 1);
    lua_setglobal(L, "shared");
    EXPECT_EQ(eval("shared.x"), "42.0");
    lua_settop(L, 0);
}

TEST_F(GeometryErrors, TransformArithmeticForTheDrawingCode)
{
    // Read by rows, a maps (x, y) to (2x + y + 5, 4y - 1), so (1, 2) gives (9, 7). The determinant
    // is 2 * 4 - 1 * 0 = 8.
    const QVAffineTransform a{2, 1, 5, 0, 4, -1};
    const QVAffineTransform b{0, -1, 0, 1, 0, 10};
    float x, y;
    QVAffineTransform_apply(&a, 1, 2, &x, &y);
    EXPECT_EQ(x, 9.0f);
    EXPECT_EQ(y, 7.0f);
    EXPECT_EQ(QVAffineTransform_determinant(&a), 8.0f);

    // concat(a, b) maps like a then b, as a * b does in Lua.
    const QVAffineTransform c = QVAffineTransform_concat(&a, &b);
    float bx, by;
    // b maps (x, y) to (-y, x + 10), so (9, 7) becomes (-7, 19). This must run before the next
    // call overwrites x and y. The points tell the two orders apart: b first and then a would give
    // (12, 43).
    QVAffineTransform_apply(&b, x, y, &bx, &by);
    QVAffineTransform_apply(&c, 1, 2, &x, &y);
    EXPECT_EQ(x, bx);
    EXPECT_EQ(y, by);
    EXPECT_EQ(numbers("local t = affineTransform.new(2, 1, 0, 4, 5, -1) * affineTransform.new(0, -1, 1, 0, 0, 10)"
                      " return t.m11, t.m12, t.tx, t.m21, t.m22, t.ty"),
              (std::vector<float>{c.m11, c.m12, c.tx, c.m21, c.m22, c.ty}));

    // The inversion works in place, so a is copied to stay usable for the round trip. Its
    // determinant 8 is a power of two, so dividing these small values by it is exact in float and
    // (9, 7) comes back as exactly (1, 2).
    QVAffineTransform inverse = a;
    QVAffineTransform_invert(&inverse);
    QVAffineTransform_apply(&a, 1, 2, &x, &y);
    QVAffineTransform_apply(&inverse, x, y, &x, &y);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 2.0f);

    QVAffineTransform singular{1, 2, 0, 2, 4, 0};
    EXPECT_EQ(QVAffineTransform_determinant(&singular), 0.0f);
    QVAffineTransform_invert(&singular);
    // A zero determinant is not refused: m11 becomes 4 / 0, which is infinite, and tx becomes 0 /
    // 0, which is not a number. A caller that needs finite values has to check the determinant
    // first.
    EXPECT_TRUE(isinf(singular.m11));
    EXPECT_TRUE(isnan(singular.tx));
}

}  // namespace
