// The quorvane.geometry module table, the helpers other bindings push and
// read geometry values with, and the classes vector2D, point, size and arc.
#include "api/lua/geometry.h"

#include <math.h>
#include <string.h>

#include <charconv>

#include "api/lua/geometry_internal.h"
#include "api/lua/luautil.h"

// ---------------------------------------------------------------------------
// Shared helpers

void* geo_newValue(lua_State* L, const char* classname, size_t size)
{
    // Lua owns the block, which stays on top of the stack as the new value. The returned pointer
    // is good only while Lua can still reach that value, so callers fill it in at once and do not
    // keep it.
    void* p = lua_newuserdatauv(L, size, 0);
    // Lua leaves new userdata memory uninitialised. Clearing it means any field a caller does not
    // set reads as zero, which pushQVPolygon depends on for its points.
    memset(p, 0, size);
    // The metatable is looked up in the registry by class name. If nothing is registered under
    // that name yet, the value gets no metatable and so no methods, so registration has to come
    // before the first push.
    luaL_setmetatable(L, classname);
    return p;
}

// Returns the position of the first name that matches, or -1. Callers branch on that number and
// not on the text, so the order of each names array is part of the contract with the code that
// uses it.
int geo_matchField(const char* key, size_t length, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (strncmp(key, names[i], length) == 0 && strlen(names[i]) >= length) return i;
    return -1;
}

// Turns the Lua key at index into a position in names, with -1 for anything that is not a field.
int geo_fieldAt(lua_State* L, int index, const char* const* names, int count)
{
    // Testing the type first keeps numeric keys out. lua_tolstring would otherwise convert a
    // number to a string in place on the stack.
    if (lua_type(L, index) != LUA_TSTRING) return -1;
    size_t length = 0;
    const char* key = lua_tolstring(L, index, &length);
    return geo_matchField(key, length, names, count);
}

// luaL_tolstring accepts a value of any type, so even a table or nil used as a key can appear in
// an error message. It pushes the text, and that stack slot keeps the returned pointer valid.
const char* geo_keyText(lua_State* L, int index) { return luaL_tolstring(L, index, nullptr); }

// Raises the error for an assignment to an unknown field. It expects the stack of a __newindex
// call, with the key at index 2, and does not return.
void geo_cannotSet(lua_State* L, const char* classname)
{
    const char* key = geo_keyText(L, 2);
    luaL_error(L, "Could not set value for '%s' on %s", key, classname);
    // luaL_error leaves by a long jump or an exception, so this only tells the compiler that
    // control does not continue. Callers therefore need no return after the call.
    __builtin_unreachable();
}

// Appends a value with exactly six decimals, so 1.5 becomes 1.500000. std::to_chars ignores the C
// locale, so the decimal separator is a point on every system.
void geo_addFloat(luaL_Buffer* b, float value)
{
    // The largest finite float has 39 digits before the point. With a sign, the point and six
    // decimals that makes 47 characters, so 64 is enough for any float.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, double(value), std::chars_format::fixed, 6);
    // to_chars writes no terminating zero, so the length is taken from the end pointer it returns.
    luaL_addlstring(b, text, size_t(r.ptr - text));
}

// A small formatter that knows only %f and copies every other character as it is, including a %
// followed by something else. values must hold at least one float for each %f, because nothing
// here checks the count. It leaves one string on the stack.
void geo_pushFormatted(lua_State* L, const char* format, const float* values)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'f') {
            geo_addFloat(&b, *values++);
            // Steps over the f; the loop's own increment then moves past the pair.
            ++p;
        } else {
            luaL_addchar(&b, *p);
        }
    }
    luaL_pushresult(&b);
}

// ---------------------------------------------------------------------------
// Helpers for other bindings

void pushQVVector2DWithValues(lua_State* L, float dx, float dy)
{
    QVVector2D* v = geo_new<QVVector2D>(L, kQVVector2DClass);
    v->dx = dx;
    v->dy = dy;
}

void pushQVPointWithValues(lua_State* L, float x, float y)
{
    QVPoint* p = geo_new<QVPoint>(L, kQVPointClass);
    p->x = x;
    p->y = y;
}

void pushQVSizeWithValues(lua_State* L, float width, float height)
{
    QVSize* s = geo_new<QVSize>(L, kQVSizeClass);
    s->width = width;
    s->height = height;
}

void pushQVRectWithValues(lua_State* L, float x, float y, float width, float height)
{
    QVRect* r = geo_new<QVRect>(L, kQVRectClass);
    *r = QVRect{x, y, width, height};
}

void pushQVRect(lua_State* L, QVRect rect) { pushQVRectWithValues(L, rect.x, rect.y, rect.width, rect.height); }

void pushQVLineSegmentWithValues(lua_State* L, float x1, float y1, float x2, float y2)
{
    QVLineSegment* s = geo_new<QVLineSegment>(L, kQVLineSegmentClass);
    *s = QVLineSegment{x1, y1, x2, y2};
}

void pushQVArcWithValues(lua_State* L, float x, float y, float radius, float startAngle, float endAngle,
                         int clockwise)
{
    QVArc* a = geo_new<QVArc>(L, kQVArcClass);
    a->x = x;
    a->y = y;
    a->radius = radius;
    a->startAngle = startAngle;
    a->endAngle = endAngle;
    // The flag arrives as a C int, so any non-zero value is reduced to true before it is stored.
    a->clockwise = clockwise != 0;
}

void pushQVAffineTransform(lua_State* L, QVAffineTransform transform)
{
    *geo_new<QVAffineTransform>(L, kQVAffineTransformClass) = transform;
}

// A polygon is one block: the header followed directly by count points. The count must not be
// negative, since the cast to size_t would turn it into a huge number; pushQVPolygon checks this
// before calling.
size_t geo_polygonBytes(int32_t count) { return sizeof(QVPolygon) + sizeof(QVPoint) * size_t(count); }

// Pushes a polygon with room for count points and returns it so that the caller can fill them in.
// Until then every point is (0, 0), because geo_newValue clears the block. A count of 0 is allowed
// and gives just the header.
QVPolygon* pushQVPolygon(lua_State* L, int32_t count)
{
    // This has to come before the size is computed. luaL_error does not return, so nothing is
    // allocated for a negative count.
    if (count < 0) luaL_error(L, "a polygon cannot have a negative number of points (%d)", int(count));
    QVPolygon* p = static_cast<QVPolygon*>(geo_newValue(L, kQVPolygonClass, geo_polygonBytes(count)));
    p->count = count;
    return p;
}

// The get functions are for arguments that must be of the given class; the bindings below use the
// result without a null test. The pointer refers to the Lua value itself, so writing through it
// changes what the script sees.
QVVector2D* getQVVector2DFromUserdata(lua_State* L, int index)
{
    return static_cast<QVVector2D*>(lua_checkClassUserdata(L, index, kQVVector2DClass));
}
QVPoint* getQVPointFromUserdata(lua_State* L, int index)
{
    return static_cast<QVPoint*>(lua_checkClassUserdata(L, index, kQVPointClass));
}
QVSize* getQVSizeFromUserdata(lua_State* L, int index)
{
    return static_cast<QVSize*>(lua_checkClassUserdata(L, index, kQVSizeClass));
}
QVArc* getQVArcFromUserdata(lua_State* L, int index)
{
    return static_cast<QVArc*>(lua_checkClassUserdata(L, index, kQVArcClass));
}
QVLineSegment* getQVLineSegmentFromUserdata(lua_State* L, int index)
{
    return static_cast<QVLineSegment*>(lua_checkClassUserdata(L, index, kQVLineSegmentClass));
}
QVRect* getQVRectFromUserdata(lua_State* L, int index)
{
    return static_cast<QVRect*>(lua_checkClassUserdata(L, index, kQVRectClass));
}
QVPolygon* getQVPolygonFromUserdata(lua_State* L, int index)
{
    return static_cast<QVPolygon*>(lua_checkClassUserdata(L, index, kQVPolygonClass));
}
QVAffineTransform* getQVAffineTransformFromUserdata(lua_State* L, int index)
{
    return static_cast<QVAffineTransform*>(lua_checkClassUserdata(L, index, kQVAffineTransformClass));
}

// The test functions are for arguments that may be one of several classes. Operators such as
// vector_mul try them in turn and take a null result as a sign to try the next class.
QVVector2D* testQVVector2D(lua_State* L, int index)
{
    return static_cast<QVVector2D*>(lua_testClassUserdata(L, index, kQVVector2DClass));
}
QVPoint* testQVPoint(lua_State* L, int index) { return static_cast<QVPoint*>(lua_testClassUserdata(L, index, kQVPointClass)); }
QVSize* testQVSize(lua_State* L, int index) { return static_cast<QVSize*>(lua_testClassUserdata(L, index, kQVSizeClass)); }
QVArc* testQVArc(lua_State* L, int index) { return static_cast<QVArc*>(lua_testClassUserdata(L, index, kQVArcClass)); }
QVLineSegment* testQVLineSegment(lua_State* L, int index)
{
    return static_cast<QVLineSegment*>(lua_testClassUserdata(L, index, kQVLineSegmentClass));
}
QVRect* testQVRect(lua_State* L, int index) { return static_cast<QVRect*>(lua_testClassUserdata(L, index, kQVRectClass)); }
QVPolygon* testQVPolygon(lua_State* L, int index)
{
    return static_cast<QVPolygon*>(lua_testClassUserdata(L, index, kQVPolygonClass));
}
QVAffineTransform* testQVAffineTransform(lua_State* L, int index)
{
    return static_cast<QVAffineTransform*>(lua_testClassUserdata(L, index, kQVAffineTransformClass));
}

// ---------------------------------------------------------------------------
// vector2D

namespace {

QVVector2D* checkVector(lua_State* L, int index) { return getQVVector2DFromUserdata(L, index); }

float vectorLength(const QVVector2D* v) { return sqrtf(v->dx * v->dx + v->dy * v->dy); }

// Reads a field or method. Unlike an assignment, reading an unknown key is not an error and gives
// nil.
int vector_index(lua_State* L)
{
    // A non-zero result means the value to return is already on the stack. This lookup runs first,
    // so an entry found there takes precedence over a field of the same name.
    if (lua_indexMetatable(L)) return 1;
    const QVVector2D* v = checkVector(L, 1);
    // Each component has two spellings next to each other, so positions 0 and 1 mean dx and
    // positions 2 and 3 mean dy. The field < 2 test here and in vector_newindex relies on this
    // order.
    static const char* const names[] = {"dx", "x", "dy", "y"};
    const int field = geo_fieldAt(L, 2, names, 4);
    if (field < 0)
        lua_pushnil(L);
    else
        lua_pushnumber(L, field < 2 ? v->dx : v->dy);
    return 1;
}

int vector_newindex(lua_State* L)
{
    QVVector2D* v = checkVector(L, 1);
    static const char* const names[] = {"dx", "x", "dy", "y"};
    const int field = geo_fieldAt(L, 2, names, 4);
    // The key is checked before the value, so an unknown field is reported even when the value is
    // not a number either.
    if (field < 0) geo_cannotSet(L, "quorvane.graphics.vector2D");
    const float value = luaL_checknumber(L, 3);
    if (field < 2)
        v->dx = value;
    else
        v->dy = value;
    return 0;
}

int vector_tostring(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    const float values[] = {v->dx, v->dy};
    geo_pushFormatted(L, "(%f, %f)", values);
    return 1;
}

// Compares exactly, with no tolerance, so two vectors that went through different arithmetic can
// differ in the last bit and be unequal. A NaN component makes two separate vectors unequal.
int vector_eq(lua_State* L)
{
    const QVVector2D* a = checkVector(L, 1);
    const QVVector2D* b = checkVector(L, 2);
    lua_pushboolean(L, a->dx == b->dx && a->dy == b->dy);
    return 1;
}

int vector_unm(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    pushQVVector2DWithValues(L, -v->dx, -v->dy);
    return 1;
}

int vector_add(lua_State* L)
{
    const QVVector2D* a = checkVector(L, 1);
    const QVVector2D* b = checkVector(L, 2);
    pushQVVector2DWithValues(L, a->dx + b->dx, a->dy + b->dy);
    return 1;
}

int vector_sub(lua_State* L)
{
    const QVVector2D* a = checkVector(L, 1);
    const QVVector2D* b = checkVector(L, 2);
    pushQVVector2DWithValues(L, a->dx - b->dx, a->dy - b->dy);
    return 1;
}

// The type of the right operand selects the operation: a vector gives the dot product as a number,
// a transform gives the transformed vector, and a number gives a scaled vector. For example (3, 4)
// * (2, 1) is 3*2 + 4*1 = 10, while (3, 4) * 2 is (6, 8). The vector has to be on the left: for 2
// * v Lua calls this with the number at index 1, where a vector is required.
int vector_mul(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    if (const QVVector2D* w = testQVVector2D(L, 2)) {
        lua_pushnumber(L, v->dx * w->dx + v->dy * w->dy);
    } else if (const QVAffineTransform* t = testQVAffineTransform(L, 2)) {
        float x, y;
        // This is the same call that point_mul makes, so the vector's components are transformed
        // just as the coordinates of a point would be.
        QVAffineTransform_apply(t, v->dx, v->dy, &x, &y);
        pushQVVector2DWithValues(L, x, y);
    } else if (lua_type(L, 2) == LUA_TNUMBER) {
        const float n = lua_tonumber(L, 2);
        pushQVVector2DWithValues(L, v->dx * n, v->dy * n);
    } else {
        return luaL_error(L,
                          "The right-hand argument to quorvane.geometry.vector2D's * operator should be another "
                          "vector2D (dot product), a quorvane.geometry.affineTransform, or a number");
    }
    return 1;
}

int vector_div(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    // A zero divisor raises no Lua error. The inverse becomes infinite, so (1, 0) / 0 gives an
    // infinite dx and a NaN dy.
    const float inverse = 1.0f / luaL_checknumber(L, 2);
    pushQVVector2DWithValues(L, v->dx * inverse, v->dy * inverse);
    return 1;
}

int vector_new(lua_State* L)
{
    const float dx = luaL_checknumber(L, 1);
    const float dy = luaL_checknumber(L, 2);
    pushQVVector2DWithValues(L, dx, dy);
    return 1;
}

// Angles are in degrees with 0 along negative y, and they grow towards positive x. Taking off 90
// converts that to the axis cosf and sinf start from: length 10 at angle 0 gives about (0, -10),
// and at angle 90 it gives (10, 0).
int vector_newPolar(lua_State* L)
{
    const float length = luaL_checknumber(L, 1);
    const float angle = luaL_checknumber(L, 2);
    const float theta = (angle - 90.0f) / 180.0f * kGeoPi;
    pushQVVector2DWithValues(L, length * cosf(theta), length * sinf(theta));
    return 1;
}

// Assigning a vector in Lua only shares the same userdata, so a script needs this before changing
// one in place with scale or addVector.
int vector_copy(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    pushQVVector2DWithValues(L, v->dx, v->dy);
    return 1;
}

int vector_unpack(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    lua_pushnumber(L, v->dx);
    lua_pushnumber(L, v->dy);
    return 2;
}

// Changes the receiver and returns nothing, whereas the + operator pushes a new vector. Passing
// the vector to itself doubles it, since each component is read and written on its own.
int vector_addVector(lua_State* L)
{
    QVVector2D* v = checkVector(L, 1);
    const QVVector2D* w = checkVector(L, 2);
    v->dx += w->dx;
    v->dy += w->dy;
    return 0;
}

int vector_scale(lua_State* L)
{
    QVVector2D* v = checkVector(L, 1);
    const float n = luaL_checknumber(L, 2);
    v->dx *= n;
    v->dy *= n;
    return 0;
}

int vector_scaledBy(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    const float n = luaL_checknumber(L, 2);
    pushQVVector2DWithValues(L, v->dx * n, v->dy * n);
    return 1;
}

// Returns the vector scaled to length 1, so (3, 4) with length 5 becomes (0.6, 0.8). The result is
// returned by value, which lets vector_normalize assign it back over its own input.
QVVector2D normalizedOf(const QVVector2D* v)
{
    const float length = vectorLength(v);
    // A zero vector has no direction and is returned as it is; dividing would give 0/0 and fill it
    // with NaN.
    if (length == 0.0f) return *v;
    return QVVector2D{v->dx / length, v->dy / length};
}

int vector_normalize(lua_State* L)
{
    QVVector2D* v = checkVector(L, 1);
    *v = normalizedOf(v);
    return 0;
}

int vector_normalized(lua_State* L)
{
    const QVVector2D n = normalizedOf(checkVector(L, 1));
    pushQVVector2DWithValues(L, n.dx, n.dy);
    return 1;
}

int vector_dotProduct(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    const QVVector2D* w = checkVector(L, 2);
    lua_pushnumber(L, v->dx * w->dx + v->dy * w->dy);
    return 1;
}

int vector_magnitude(lua_State* L)
{
    lua_pushnumber(L, vectorLength(checkVector(L, 1)));
    return 1;
}

int vector_magnitudeSquared(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    lua_pushnumber(L, v->dx * v->dx + v->dy * v->dy);
    return 1;
}

// Projects v onto the line through w by scaling w with v·w / w·w. For v = (3, 4) and w = (2, 0)
// the factor is 6/4 = 1.5 and the result is (3, 0). The length of w cancels out, so it need not be
// normalised. A zero w makes the factor 0/0, and both components come out as NaN.
QVVector2D projectionOf(const QVVector2D* v, const QVVector2D* w)
{
    const float factor = (v->dx * w->dx + v->dy * w->dy) / (w->dx * w->dx + w->dy * w->dy);
    return QVVector2D{factor * w->dx, factor * w->dy};
}

int vector_projectAlong(lua_State* L)
{
    // The projection is complete before the receiver is overwritten, so passing the same vector
    // for both arguments works.
    QVVector2D* v = checkVector(L, 1);
    *v = projectionOf(v, checkVector(L, 2));
    return 0;
}

int vector_projectedAlong(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    const QVVector2D* along = checkVector(L, 2);
    const QVVector2D p = projectionOf(v, along);
    pushQVVector2DWithValues(L, p.dx, p.dy);
    return 1;
}

// Gives the signed turn in degrees from the receiver to the argument, in the range above -180 up
// to and including 180. From (1, 0) to (0, 1) it is 90, and with the operands swapped it is -90. A
// zero vector counts as angle 0, because atan2f(0, 0) is 0.
int vector_angleBetween(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    const QVVector2D* w = checkVector(L, 2);
    float angle = (atan2f(w->dy, w->dx) - atan2f(v->dy, v->dx)) * 180.0f / kGeoPi;
    // Each atan2f lies within ±180, so the difference lies within ±360 and a single correction is
    // enough. From a vector at 170 to one at -170 the difference is -340, which becomes 20.
    // Exactly -180 is turned into 180, so opposite directions have one answer.
    if (angle > 180.0f)
        angle -= 360.0f;
    else if (angle <= -180.0f)
        angle += 360.0f;
    lua_pushnumber(L, angle);
    return 1;
}

// Shared end of both normal functions: scales to unit length and pushes the result. A zero vector
// yields a zero normal, as normalizedOf leaves it alone.
int pushNormal(lua_State* L, float dx, float dy)
{
    QVVector2D n{dx, dy};
    n = normalizedOf(&n);
    pushQVVector2DWithValues(L, n.dx, n.dy);
    return 1;
}

// For (1, 0) this gives (0, -1) and vector_rightNormal gives (0, 1). Left and right are therefore
// meant as seen on a surface where y grows downwards.
int vector_leftNormal(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    return pushNormal(L, v->dy, -v->dx);
}

int vector_rightNormal(lua_State* L)
{
    const QVVector2D* v = checkVector(L, 1);
    return pushNormal(L, -v->dy, v->dx);
}

// Metamethods and ordinary functions share one table. The functions called new and newPolar read
// their arguments from index 1, while the others expect the vector itself there. The null entry
// marks the end and has to stay last.
const luaL_Reg vectorFunctions[] = {
    {"__index", vector_index, 0},
    {"__newindex", vector_newindex, 0},
    {"__tostring", vector_tostring, 0},
    {"__eq", vector_eq, 0},
    {"__unm", vector_unm, 0},
    {"__add", vector_add, 0},
    {"__sub", vector_sub, 0},
    {"__mul", vector_mul, 0},
    {"__div", vector_div, 0},
    {"new", vector_new, 0},
    {"newPolar", vector_newPolar, 0},
    {"copy", vector_copy, 0},
    {"unpack", vector_unpack, 0},
    {"addVector", vector_addVector, 0},
    {"scale", vector_scale, 0},
    {"scaledBy", vector_scaledBy, 0},
    {"normalize", vector_normalize, 0},
    {"normalized", vector_normalized, 0},
    {"dotProduct", vector_dotProduct, 0},
    {"magnitude", vector_magnitude, 0},
    {"magnitudeSquared", vector_magnitudeSquared, 0},
    {"projectAlong", vector_projectAlong, 0},
    {"projectedAlong", vector_projectedAlong, 0},
    {"angleBetween", vector_angleBetween, 0},
    {"leftNormal", vector_leftNormal, 0},
    {"rightNormal", vector_rightNormal, 0},
    {nullptr, nullptr, 0},
};

// ---------------------------------------------------------------------------
// point

QVPoint* checkPoint(lua_State* L, int index) { return getQVPointFromUserdata(L, index); }

// Position 0 is x and position 1 is y; point_index and point_newindex choose the member by testing
// for 0.
const char* const pointNames[] = {"x", "y"};

int point_index(lua_State* L)
{
    if (lua_indexMetatable(L)) return 1;
    const QVPoint* p = checkPoint(L, 1);
    const int field = geo_fieldAt(L, 2, pointNames, 2);
    if (field < 0)
        lua_pushnil(L);
    else
        lua_pushnumber(L, field == 0 ? p->x : p->y);
    return 1;
}

int point_newindex(lua_State* L)
{
    QVPoint* p = checkPoint(L, 1);
    const int field = geo_fieldAt(L, 2, pointNames, 2);
    if (field < 0) geo_cannotSet(L, "quorvane.graphics.point");
    (field == 0 ? p->x : p->y) = luaL_checknumber(L, 3);
    return 0;
}

int point_tostring(lua_State* L)
{
    const QVPoint* p = checkPoint(L, 1);
    const float values[] = {p->x, p->y};
    geo_pushFormatted(L, "(%f, %f)", values);
    return 1;
}

int point_eq(lua_State* L)
{
    const QVPoint* a = checkPoint(L, 1);
    const QVPoint* b = checkPoint(L, 2);
    lua_pushboolean(L, a->x == b->x && a->y == b->y);
    return 1;
}

// Moves a point by a vector. The point must be on the left: for vector + point Lua tries the left
// operand's metamethod first, which is vector_add, and that wants two vectors.
int point_add(lua_State* L)
{
    const QVPoint* p = checkPoint(L, 1);
    const QVVector2D* v = checkVector(L, 2);
    pushQVPointWithValues(L, p->x + v->dx, p->y + v->dy);
    return 1;
}

// Subtracting a point gives the vector that leads from the right operand to the left one, so (5,
// 5) - (2, 1) is the vector (3, 4). Subtracting a vector gives a moved point.
int point_sub(lua_State* L)
{
    const QVPoint* p = checkPoint(L, 1);
    if (const QVPoint* q = testQVPoint(L, 2))
        pushQVVector2DWithValues(L, p->x - q->x, p->y - q->y);
    else if (const QVVector2D* v = testQVVector2D(L, 2))
        pushQVPointWithValues(L, p->x - v->dx, p->y - v->dy);
    else
        return luaL_error(L,
                          "The right-hand argument to quorvane.geometry.point's - operator should be another point "
                          "(returning a vector), or a quorvane.geometry.vector2D");
    return 1;
}

int point_mul(lua_State* L)
{
    const QVPoint* p = checkPoint(L, 1);
    const QVAffineTransform* t = getQVAffineTransformFromUserdata(L, 2);
    float x, y;
    QVAffineTransform_apply(t, p->x, p->y, &x, &y);
    pushQVPointWithValues(L, x, y);
    return 1;
}

// The .. operator joins two points into a line segment from the left one to the right one. Lua
// evaluates .. from the right, so in a .. b .. c the second call gets a segment at index 2 and not
// a point; chains of three points do not work.
int point_concat(lua_State* L)
{
    const QVPoint* a = checkPoint(L, 1);
    const QVPoint* b = checkPoint(L, 2);
    pushQVLineSegmentWithValues(L, a->x, a->y, b->x, b->y);
    return 1;
}

int point_new(lua_State* L)
{
    const float x = luaL_checknumber(L, 1);
    const float y = luaL_checknumber(L, 2);
    pushQVPointWithValues(L, x, y);
    return 1;
}

int point_copy(lua_State* L)
{
    const QVPoint* p = checkPoint(L, 1);
    pushQVPointWithValues(L, p->x, p->y);
    return 1;
}

int point_unpack(lua_State* L)
{
    const QVPoint* p = checkPoint(L, 1);
    lua_pushnumber(L, p->x);
    lua_pushnumber(L, p->y);
    return 2;
}

int point_offset(lua_State* L)
{
    QVPoint* p = checkPoint(L, 1);
    // Both numbers are read before either coordinate changes, so a bad second argument raises its
    // error with the point still unmoved.
    const float dx = luaL_checknumber(L, 2);
    const float dy = luaL_checknumber(L, 3);
    p->x += dx;
    p->y += dy;
    return 0;
}

int point_offsetBy(lua_State* L)
{
    const QVPoint* p = checkPoint(L, 1);
    const float dx = luaL_checknumber(L, 2);
    const float dy = luaL_checknumber(L, 3);
    pushQVPointWithValues(L, p->x + dx, p->y + dy);
    return 1;
}

// Shared by the point methods and the module functions. The differences are squared, so the order
// of the two points does not matter: (0, 0) and (3, 4) give 25 either way.
float squaredDistance(float x1, float y1, float x2, float y2)
{
    const float dx = x1 - x2;
    const float dy = y1 - y2;
    return dx * dx + dy * dy;
}

// Leaves out the square root, which is enough for comparing distances or testing against a squared
// radius.
int point_squaredDistanceToPoint(lua_State* L)
{
    const QVPoint* a = checkPoint(L, 1);
    const QVPoint* b = checkPoint(L, 2);
    lua_pushnumber(L, squaredDistance(a->x, a->y, b->x, b->y));
    return 1;
}

int point_distanceToPoint(lua_State* L)
{
    const QVPoint* a = checkPoint(L, 1);
    const QVPoint* b = checkPoint(L, 2);
    lua_pushnumber(L, sqrtf(squaredDistance(a->x, a->y, b->x, b->y)));
    return 1;
}

const luaL_Reg pointFunctions[] = {
    {"__index", point_index, 0},
    {"__newindex", point_newindex, 0},
    {"__tostring", point_tostring, 0},
    {"__eq", point_eq, 0},
    {"__add", point_add, 0},
    {"__sub", point_sub, 0},
    {"__mul", point_mul, 0},
    {"__concat", point_concat, 0},
    {"new", point_new, 0},
    {"copy", point_copy, 0},
    {"unpack", point_unpack, 0},
    {"offset", point_offset, 0},
    {"offsetBy", point_offsetBy, 0},
    {"squaredDistanceToPoint", point_squaredDistanceToPoint, 0},
    {"distanceToPoint", point_distanceToPoint, 0},
    {nullptr, nullptr, 0},
};

// ---------------------------------------------------------------------------
// size

QVSize* checkSize(lua_State* L, int index) { return getQVSizeFromUserdata(L, index); }

// Position 0 is width and position 1 is height, as size_index and size_newindex assume.
const char* const sizeNames[] = {"width", "height"};

int size_index(lua_State* L)
{
    if (lua_indexMetatable(L)) return 1;
    const QVSize* s = checkSize(L, 1);
    const int field = geo_fieldAt(L, 2, sizeNames, 2);
    if (field < 0)
        lua_pushnil(L);
    else
        lua_pushnumber(L, field == 0 ? s->width : s->height);
    return 1;
}

int size_newindex(lua_State* L)
{
    QVSize* s = checkSize(L, 1);
    const int field = geo_fieldAt(L, 2, sizeNames, 2);
    if (field < 0) geo_cannotSet(L, "quorvane.graphics.size");
    (field == 0 ? s->width : s->height) = luaL_checknumber(L, 3);
    return 0;
}

int size_tostring(lua_State* L)
{
    const QVSize* s = checkSize(L, 1);
    const float values[] = {s->width, s->height};
    geo_pushFormatted(L, "(%f, %f)", values);
    return 1;
}

// Exact comparison of both members, with no tolerance for rounding.
int size_eq(lua_State* L)
{
    const QVSize* a = checkSize(L, 1);
    const QVSize* b = checkSize(L, 2);
    lua_pushboolean(L, a->width == b->width && a->height == b->height);
    return 1;
}

int size_new(lua_State* L)
{
    const float width = luaL_checknumber(L, 1);
    const float height = luaL_checknumber(L, 2);
    pushQVSizeWithValues(L, width, height);
    return 1;
}

int size_copy(lua_State* L)
{
    const QVSize* s = checkSize(L, 1);
    pushQVSizeWithValues(L, s->width, s->height);
    return 1;
}

int size_unpack(lua_State* L)
{
    const QVSize* s = checkSize(L, 1);
    lua_pushnumber(L, s->width);
    lua_pushnumber(L, s->height);
    return 2;
}

const luaL_Reg sizeFunctions[] = {
    {"__index", size_index, 0},   {"__newindex", size_newindex, 0}, {"__tostring", size_tostring, 0},
    {"__eq", size_eq, 0},         {"new", size_new, 0},             {"copy", size_copy, 0},
    {"unpack", size_unpack, 0},   {nullptr, nullptr, 0},
};

// ---------------------------------------------------------------------------
// arc

QVArc* checkArc(lua_State* L, int index) { return getQVArcFromUserdata(L, index); }

// The first five names must stay in the same order as the pointers in arcNumber, and clockwise
// must stay at position 5, which arc_index and arc_newindex treat separately because it is a
// boolean.
const char* const arcNames[] = {"x", "y", "radius", "startAngle", "endAngle", "clockwise"};

// Maps positions 0 to 4 of arcNames to the matching float, for both reading and writing. There is
// no range check, so callers must deal with -1 and with 5 first.
float* arcNumber(QVArc* a, int field)
{
    float* const fields[] = {&a->x, &a->y, &a->radius, &a->startAngle, &a->endAngle};
    return fields[field];
}

int arc_index(lua_State* L)
{
    if (lua_indexMetatable(L)) return 1;
    QVArc* a = checkArc(L, 1);
    const int field = geo_fieldAt(L, 2, arcNames, 6);
    if (field < 0)
        lua_pushnil(L);
    else if (field == 5)
        lua_pushboolean(L, a->clockwise);
    else
        lua_pushnumber(L, *arcNumber(a, field));
    return 1;
}

int arc_newindex(lua_State* L)
{
    QVArc* a = checkArc(L, 1);
    const int field = geo_fieldAt(L, 2, arcNames, 6);
    if (field < 0) geo_cannotSet(L, "quorvane.graphics.arc");
    // The flag follows Lua truth rules and not a type check: nil and false clear it, and any other
    // value sets it, including the number 0.
    if (field == 5)
        a->clockwise = lua_toboolean(L, 3) != 0;
    else
        *arcNumber(a, field) = luaL_checknumber(L, 3);
    return 0;
}

int arc_tostring(lua_State* L)
{
    const QVArc* a = checkArc(L, 1);
    const float values[] = {a->x, a->y, a->radius, a->startAngle, a->endAngle};
    geo_pushFormatted(L, "location: (%f, %f), radius: %f, startAngle: %f, endAngle: %f, clockwise? ", values);
    // geo_pushFormatted handles only floats, so the flag is pushed as a second string and
    // lua_concat merges the two into the single result.
    lua_pushstring(L, a->clockwise ? "true" : "false");
    lua_concat(L, 2);
    return 1;
}

int arc_eq(lua_State* L)
{
    const QVArc* a = checkArc(L, 1);
    const QVArc* b = checkArc(L, 2);
    lua_pushboolean(L, a->x == b->x && a->y == b->y && a->radius == b->radius && a->startAngle == b->startAngle &&
                           a->endAngle == b->endAngle && a->clockwise == b->clockwise);
    return 1;
}

int arc_new(lua_State* L)
{
    const float x = luaL_checknumber(L, 1);
    const float y = luaL_checknumber(L, 2);
    const float radius = luaL_checknumber(L, 3);
    const float start = luaL_checknumber(L, 4);
    const float end = luaL_checknumber(L, 5);
    // Without a sixth argument the direction follows the angles: 0 to 90 is clockwise and 90 to 0
    // is not. The test counts arguments, so an explicit nil in sixth place counts as given and
    // means counterclockwise.
    const int clockwise = lua_gettop(L) < 6 ? start < end : lua_toboolean(L, 6);
    pushQVArcWithValues(L, x, y, radius, start, end, clockwise);
    return 1;
}

int arc_copy(lua_State* L)
{
    // The source stays at stack index 1 during the allocation below, so the collector cannot free
    // it before it is copied.
    const QVArc* a = checkArc(L, 1);
    *geo_new<QVArc>(L, kQVArcClass) = *a;
    return 1;
}

// Finds the swept angle in degrees and takes that share of the full circumference, so 90 degrees
// is a quarter of it.
float arcLength(const QVArc* a)
{
    const float s = a->startAngle;
    const float e = a->endAngle;
    float span;
    // An arc that passes through 0 gets one extra turn on the angle it runs towards in the
    // clockwise sense. Clockwise from 350 to 10 is 370 - 350 = 20 degrees; counterclockwise from
    // 10 to 350 is also 370 - 350 = 20. Equal start and end angles give a length of 0.
    if (a->clockwise)
        span = fabsf((s > e ? e + 360.0f : e) - s);
    else
        span = fabsf((s < e ? s + 360.0f : s) - e);
    return span / 360.0f * a->radius * kGeoTwoPi;
}

int arc_length(lua_State* L)
{
    lua_pushnumber(L, arcLength(checkArc(L, 1)));
    return 1;
}

// Returns the point at a given distance along the arc from its start angle. Both directions are
// worked out as a clockwise walk with a growing angle, which leaves one formula and one clamp at
// the end. The optional third argument lets the distance run past the ends of the arc.
int arc_pointOnArc(lua_State* L)
{
    const QVArc* a = checkArc(L, 1);
    const float distance = luaL_checknumber(L, 2);
    const bool extend = lua_toboolean(L, 3) != 0;
    const float s = a->startAngle;
    const float e = a->endAngle;
    float d, base, limit;
    // Clockwise, the walk begins at the start angle. A further 360 is added to the limit when the
    // end angle is smaller: for 350 to 10 the walk begins at 620 and the limit is 640. Without it
    // the limit would be 280, below the beginning, and the clamp would send every distance to the
    // start.
    if (a->clockwise) {
        d = distance;
        base = s;
        limit = e + 270.0f;
        if (e < s) limit += 360.0f;
    } else {
        // A counterclockwise arc is walked from its end angle instead, so the distance is measured
        // back from the full length. For 90 to 0, distance 0 becomes the whole length and lands on
        // angle 90, and the full length becomes 0 and lands on angle 0.
        d = arcLength(a) - distance;
        base = e;
        limit = s + 270.0f;
        if (s < e) limit += 360.0f;
    }
    // Adding 270 puts angle 0 at negative y, the same convention as vector_newPolar. With radius
    // 10, angle 0 is the point (x, y - 10) and angle 90 is (x + 10, y).
    const float start = (base + 270.0f) * kGeoPi / 180.0f;
    // Arc length divided by radius is an angle in radians, so start has to be in radians already.
    float t = d / a->radius + start;
    // Holds the angle between the two ends, so a negative distance gives the start of the arc and
    // one beyond its length gives the end.
    if (!extend) t = fmaxf(start, fminf(limit * kGeoPi / 180.0f, t));
    pushQVPointWithValues(L, a->x + a->radius * cosf(t), a->y + a->radius * sinf(t));
    return 1;
}

// Only the flag changes and the angles stay, so the arc switches to the other part of the circle:
// 0 to 90 covers 90 degrees clockwise but 270 counterclockwise.
int arc_setIsClockwise(lua_State* L)
{
    checkArc(L, 1)->clockwise = lua_toboolean(L, 2) != 0;
    return 0;
}

int arc_isClockwise(lua_State* L)
{
    lua_pushboolean(L, checkArc(L, 1)->clockwise);
    return 1;
}

const luaL_Reg arcFunctions[] = {
    {"__index", arc_index, 0},
    {"__newindex", arc_newindex, 0},
    {"__tostring", arc_tostring, 0},
    {"__eq", arc_eq, 0},
    {"new", arc_new, 0},
    {"copy", arc_copy, 0},
    {"length", arc_length, 0},
    {"pointOnArc", arc_pointOnArc, 0},
    {"setIsClockwise", arc_setIsClockwise, 0},
    {"isClockwise", arc_isClockwise, 0},
    {nullptr, nullptr, 0},
};

// ---------------------------------------------------------------------------
// The module table

int geometry_squaredDistanceToPoint(lua_State* L)
{
    const float x1 = luaL_checknumber(L, 1);
    const float y1 = luaL_checknumber(L, 2);
    const float x2 = luaL_checknumber(L, 3);
    const float y2 = luaL_checknumber(L, 4);
    lua_pushnumber(L, squaredDistance(x1, y1, x2, y2));
    return 1;
}

int geometry_distanceToPoint(lua_State* L)
{
    const float x1 = luaL_checknumber(L, 1);
    const float y1 = luaL_checknumber(L, 2);
    const float x2 = luaL_checknumber(L, 3);
    const float y2 = luaL_checknumber(L, 4);
    lua_pushnumber(L, sqrtf(squaredDistance(x1, y1, x2, y2)));
    return 1;
}

const luaL_Reg geometryFunctions[] = {
    {"squaredDistanceToPoint", geometry_squaredDistanceToPoint, 0},
    {"distanceToPoint", geometry_distanceToPoint, 0},
    {nullptr, nullptr, 0},
};

// Builds one integer entry for the constants table. Value initialisation clears whatever the
// assignments below do not set.
RegConstant geometryConstant(const char* name, int32_t value)
{
    RegConstant c{};
    c.name = name;
    c.type = kRegConstantInt;
    c.value.i = value;
    c.minversion = 0;
    return c;
}

}  // namespace

// Each class is registered under the same name constant that the push and get helpers use, which
// is how values find their metatable.
void geo_registerVector2D(lua_State* L) { lua_registerClass(L, kQVVector2DClass, vectorFunctions, nullptr, 0); }
void geo_registerPoint(lua_State* L) { lua_registerClass(L, kQVPointClass, pointFunctions, nullptr, 0); }
void geo_registerSize(lua_State* L) { lua_registerClass(L, kQVSizeClass, sizeFunctions, nullptr, 0); }
void geo_registerArc(lua_State* L) { lua_registerClass(L, kQVArcClass, arcFunctions, nullptr, 0); }

extern "C" void tx_registerGeometry(lua_State* L)
{
    // The array is static, so it is built on the first call only and stays in memory after the
    // function returns. The empty entry at the end has a null name and closes the list, so new
    // constants go above it.
    static const RegConstant constants[] = {
        geometryConstant("kUnflipped", kQVUnflipped), geometryConstant("kFlippedX", kQVFlippedX),
        geometryConstant("kFlippedY", kQVFlippedY),   geometryConstant("kFlippedXY", kQVFlippedXY),
        RegConstant{},
    };
    lua_registerStaticClass(L, "quorvane.geometry", geometryFunctions, constants);
    geo_registerVector2D(L);
    geo_registerPoint(L);
    geo_registerSize(L);
    geo_registerArc(L);
    geo_registerLineSegment(L);
    geo_registerRect(L);
    geo_registerPolygon(L);
    geo_registerAffineTransform(L);
}
