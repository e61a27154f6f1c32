// The geometry class affineTransform: 2D affine maps that points, vectors,
// segments, rectangles and polygons are multiplied by, and the transform
// arithmetic the drawing code shares.
#include <math.h>
#include <string.h>

#include "api/lua/geometry.h"
#include "api/lua/geometry_internal.h"
#include "api/lua/luautil.h"

// Maps 2D coordinates through a 2x3 matrix and offers that matrix to Lua as a class. The
// arithmetic at the top works on plain structs; the Lua functions below check their arguments,
// call it, and either overwrite the userdata or push a new object. Pairs such as translate and
// translatedBy share one helper that returns its result by value, so both forms compute the same
// thing. Translation, scaling, rotation and skew are applied after the map already held, which
// matches the order in which concat applies its argument.
void QVAffineTransform_apply(const QVAffineTransform* t, float x, float y, float* outX, float* outY)
{
    // x and y arrive by value and both results are computed before either is stored, so the output
    // pointers may name the very floats the inputs came from, as transform_transformPoint does.
    const float mappedX = t->m11 * x + t->m12 * y + t->tx;
    const float mappedY = t->m21 * x + t->m22 * y + t->ty;
    *outX = mappedX;
    *outY = mappedY;
}

// Gives the factor by which the map scales signed area: scaling by 2 and 3 gives 6, a mirror image
// gives a negative value, and a map that flattens the plane gives 0. The translation plays no
// part.
float QVAffineTransform_determinant(const QVAffineTransform* t) { return t->m11 * t->m22 - t->m12 * t->m21; }

// Replaces the map with its inverse, so that applying both in turn leads back to the start, up to
// float rounding. The determinant must not be 0, since every field is divided by it. Scaling by 2
// with tx = 6 becomes scaling by 0.5 with tx = -3.
void QVAffineTransform_invert(QVAffineTransform* t)
{
    // The fields of t are overwritten one by one while later formulas still need the old values,
    // so all reads go to this copy.
    const QVAffineTransform m = *t;
    const float d = QVAffineTransform_determinant(&m);
    t->m11 = m.m22 / d;
    t->m12 = -m.m12 / d;
    t->tx = (m.m12 * m.ty - m.tx * m.m22) / d;
    t->m21 = -m.m21 / d;
    t->m22 = m.m11 / d;
    t->ty = (m.m21 * m.tx - m.m11 * m.ty) / d;
}

// Returns the map that applies first and then second, which is the matrix product second times
// first. The order matters: doubling and then moving by 10 takes x = 1 to 12, the reverse takes it
// to 22. Returning by value lets a caller assign the result over either input.
QVAffineTransform QVAffineTransform_concat(const QVAffineTransform* first, const QVAffineTransform* second)
{
    const QVAffineTransform& a = *first;
    const QVAffineTransform& b = *second;
    QVAffineTransform r;
    r.m11 = b.m11 * a.m11 + b.m12 * a.m21;
    r.m12 = b.m11 * a.m12 + b.m12 * a.m22;
    r.tx = b.m11 * a.tx + b.m12 * a.ty + b.tx;
    r.m21 = b.m21 * a.m11 + b.m22 * a.m21;
    r.m22 = b.m21 * a.m12 + b.m22 * a.m22;
    r.ty = b.m21 * a.tx + b.m22 * a.ty + b.ty;
    return r;
}

namespace {

// The two ones must land on m11 and m22, so this initialiser depends on the order in which the
// struct declares its fields.
const QVAffineTransform kIdentity = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};

QVAffineTransform* checkTransform(lua_State* L, int index) { return getQVAffineTransformFromUserdata(L, index); }

// The field a key names exactly, or null.
float* transformField(QVAffineTransform* t, lua_State* L, int index)
{
    // The type is tested first because lua_tolstring would convert a number key to a string in
    // place on the stack.
    if (lua_type(L, index) != LUA_TSTRING) return nullptr;
    size_t length = 0;
    const char* key = lua_tolstring(L, index, &length);
    // Comparing the length as well rejects keys with an embedded zero byte, at which strcmp alone
    // would stop and report a match.
    if (length == 3 && key[0] == 'm') {
        if (strcmp(key, "m11") == 0) return &t->m11;
        if (strcmp(key, "m12") == 0) return &t->m12;
        if (strcmp(key, "m21") == 0) return &t->m21;
        if (strcmp(key, "m22") == 0) return &t->m22;
    } else if (length == 2) {
        if (strcmp(key, "tx") == 0) return &t->tx;
        if (strcmp(key, "ty") == 0) return &t->ty;
    }
    return nullptr;
}

int transform_index(lua_State* L)
{
    // The metatable is tried before the fields. A key that matches neither yields no results,
    // which Lua reads as nil.
    if (lua_indexMetatable(L)) return 1;
    const float* field = transformField(checkTransform(L, 1), L, 2);
    if (field == nullptr) return 0;
    lua_pushnumber(L, *field);
    return 1;
}

int transform_newindex(lua_State* L)
{
    float* field = transformField(checkTransform(L, 1), L, 2);
    // This call has to leave through a Lua error, because the next line writes through field,
    // which is null in this case.
    if (field == nullptr) geo_cannotSet(L, "quorvane.graphics.transform");
    *field = luaL_checknumber(L, 3);
    return 0;
}

int transform_tostring(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    // The order follows the six slots of the format, row by row. The last row is fixed text, since
    // it is 0 0 1 for an affine map.
    const float values[] = {t->m11, t->m12, t->tx, t->m21, t->m22, t->ty};
    geo_pushFormatted(L, "[ %f \t %f \t %f ]\n[ %f \t %f \t %f ]\n[ 0.0 \t 0.0 \t 1.0 ]\n", values);
    return 1;
}

int transform_eq(lua_State* L)
{
    const QVAffineTransform* a = checkTransform(L, 1);
    const QVAffineTransform* b = checkTransform(L, 2);
    // The comparison is exact, so two maps that differ only by rounding are unequal, and so are
    // two objects with a NaN field. Lua skips this metamethod when both operands are the same
    // object.
    lua_pushboolean(L, a->m11 == b->m11 && a->m12 == b->m12 && a->tx == b->tx && a->m21 == b->m21 &&
                           a->m22 == b->m22 && a->ty == b->ty);
    return 1;
}

int transform_mul(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    float x, y;
    // The product t * u applies t first and u second, the same order as t:concat(u), but leaves
    // both operands unchanged and pushes a new transform.
    if (const QVAffineTransform* u = testQVAffineTransform(L, 2)) {
        pushQVAffineTransform(L, QVAffineTransform_concat(t, u));
    } else if (const QVVector2D* v = testQVVector2D(L, 2)) {
        QVAffineTransform_apply(t, v->dx, v->dy, &x, &y);
        pushQVVector2DWithValues(L, x, y);
    } else if (const QVPoint* p = testQVPoint(L, 2)) {
        QVAffineTransform_apply(t, p->x, p->y, &x, &y);
        pushQVPointWithValues(L, x, y);
    } else {
        return luaL_error(L,
                          "The right-hand argument to affineTransform's * operator should be another "
                          "affineTransform, a vector2d, or a point");
    }
    return 1;
}

// Builds on the identity, so whatever the arguments leave out keeps its neutral value. The
// arguments come in the order m11, m12, m21, m22, tx, ty; with fewer than four they are ignored,
// and with five the fifth is.
int transform_new(lua_State* L)
{
    QVAffineTransform t = kIdentity;
    const int top = lua_gettop(L);
    if (top >= 4) {
        t.m11 = luaL_checknumber(L, 1);
        t.m12 = luaL_checknumber(L, 2);
        t.m21 = luaL_checknumber(L, 3);
        t.m22 = luaL_checknumber(L, 4);
    }
    if (top >= 6) {
        t.tx = luaL_checknumber(L, 5);
        t.ty = luaL_checknumber(L, 6);
    }
    pushQVAffineTransform(L, t);
    return 1;
}

int transform_copy(lua_State* L)
{
    pushQVAffineTransform(L, *checkTransform(L, 1));
    return 1;
}

int transform_invert(lua_State* L)
{
    QVAffineTransform_invert(checkTransform(L, 1));
    return 0;
}

int transform_reset(lua_State* L)
{
    *checkTransform(L, 1) = kIdentity;
    return 0;
}

int transform_concat(lua_State* L)
{
    QVAffineTransform* t = checkTransform(L, 1);
    // Both arguments may be the same object: the product is complete before it is stored in t, so
    // t:concat(t) applies the old map twice.
    const QVAffineTransform* u = checkTransform(L, 2);
    *t = QVAffineTransform_concat(t, u);
    return 0;
}

// Adds the offset to the translation alone, which moves the mapped result. The offset is therefore
// not scaled or rotated by the map: dx = 5 moves the output by 5 even if the map doubles.
QVAffineTransform translatedOf(lua_State* L, const QVAffineTransform* t)
{
    const float dx = luaL_checknumber(L, 2);
    const float dy = luaL_checknumber(L, 3);
    QVAffineTransform r = *t;
    r.tx += dx;
    r.ty += dy;
    return r;
}

int transform_translate(lua_State* L)
{
    QVAffineTransform* t = checkTransform(L, 1);
    *t = translatedOf(L, t);
    return 0;
}

int transform_translatedBy(lua_State* L)
{
    pushQVAffineTransform(L, translatedOf(L, checkTransform(L, 1)));
    return 1;
}

// Scales the output of the map, so the translation is multiplied too: with sx = 2, a tx of 5
// becomes 10.
QVAffineTransform scaledOf(lua_State* L, const QVAffineTransform* t)
{
    const float sx = luaL_checknumber(L, 2);
    // A missing or nil third argument means uniform scaling by sx.
    const float sy = lua_isnoneornil(L, 3) ? sx : luaL_checknumber(L, 3);
    QVAffineTransform r = *t;
    r.m11 *= sx;
    r.m12 *= sx;
    r.tx *= sx;
    r.m21 *= sy;
    r.m22 *= sy;
    r.ty *= sy;
    return r;
}

int transform_scale(lua_State* L)
{
    QVAffineTransform* t = checkTransform(L, 1);
    *t = scaledOf(L, t);
    return 0;
}

int transform_scaledBy(lua_State* L)
{
    pushQVAffineTransform(L, scaledOf(L, checkTransform(L, 1)));
    return 1;
}

// The rotation by argument 2 in degrees, about the origin or about a centre
// given as a point or as two numbers from argument 3 on.
QVAffineTransform rotatedOf(lua_State* L, const QVAffineTransform* t)
{
    const float angle = luaL_checknumber(L, 2);
    bool centred = false;
    float cx = 0.0f, cy = 0.0f;
    if (const QVPoint* p = testQVPoint(L, 3)) {
        centred = true;
        cx = p->x;
        cy = p->y;
    } else if (!lua_isnoneornil(L, 3)) {
        // Once argument 3 is neither a point nor absent, both centre coordinates are required, and
        // a missing argument 4 raises an error.
        centred = true;
        cx = luaL_checknumber(L, 3);
        cy = luaL_checknumber(L, 4);
    }
    const float theta = angle * kGeoPi / 180.0f;
    const float c = cosf(theta);
    const float s = sinf(theta);
    // The result is built in a separate struct because each new field mixes two old ones.
    QVAffineTransform r;
    r.m11 = c * t->m11 - s * t->m21;
    r.m12 = c * t->m12 - s * t->m22;
    r.m21 = s * t->m11 + c * t->m21;
    r.m22 = s * t->m12 + c * t->m22;
    if (centred) {
        // The centre is subtracted, the offset rotated and the centre added back. Turning a
        // translation of (2, 0) by 90 degrees about (1, 0) gives (1, 1).
        r.tx = c * (t->tx - cx) - s * (t->ty - cy) + cx;
        r.ty = s * (t->tx - cx) + c * (t->ty - cy) + cy;
    } else {
        r.tx = c * t->tx - s * t->ty;
        r.ty = s * t->tx + c * t->ty;
    }
    return r;
}

int transform_rotate(lua_State* L)
{
    QVAffineTransform* t = checkTransform(L, 1);
    *t = rotatedOf(L, t);
    return 0;
}

int transform_rotatedBy(lua_State* L)
{
    pushQVAffineTransform(L, rotatedOf(L, checkTransform(L, 1)));
    return 1;
}

// Shears the output of the map by two angles in degrees: x gains tan(sx) times y, and y gains
// tan(sy) times x. With sx = 45 and sy = 0, the output (2, 3) becomes (5, 3).
QVAffineTransform skewedOf(lua_State* L, const QVAffineTransform* t)
{
    const float sx = luaL_checknumber(L, 2);
    const float sy = luaL_checknumber(L, 3);
    const float f = tanf(sx * kGeoPi / 180.0f);
    const float g = tanf(sy * kGeoPi / 180.0f);
    QVAffineTransform r = *t;
    // The added terms read t, not r, so the y shear uses x as it was before the x shear.
    r.m11 += f * t->m21;
    r.m12 += f * t->m22;
    r.tx += f * t->ty;
    r.m21 += g * t->m11;
    r.m22 += g * t->m12;
    r.ty += g * t->tx;
    return r;
}

int transform_skew(lua_State* L)
{
    QVAffineTransform* t = checkTransform(L, 1);
    *t = skewedOf(L, t);
    return 0;
}

int transform_skewedBy(lua_State* L)
{
    pushQVAffineTransform(L, skewedOf(L, checkTransform(L, 1)));
    return 1;
}

int transform_transformPoint(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    QVPoint* p = getQVPointFromUserdata(L, 2);
    QVAffineTransform_apply(t, p->x, p->y, &p->x, &p->y);
    return 0;
}

int transform_transformedPoint(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    const QVPoint* p = getQVPointFromUserdata(L, 2);
    float x, y;
    QVAffineTransform_apply(t, p->x, p->y, &x, &y);
    pushQVPointWithValues(L, x, y);
    return 1;
}

// Takes and returns bare numbers, so no point object is created; the two results are the mapped x
// and y.
int transform_transformXY(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    const float x = luaL_checknumber(L, 2);
    const float y = luaL_checknumber(L, 3);
    float mx, my;
    QVAffineTransform_apply(t, x, y, &mx, &my);
    lua_pushnumber(L, mx);
    lua_pushnumber(L, my);
    return 2;
}

// Mapping the two end points is enough, as an affine map keeps straight lines straight. The result
// is a separate struct, so the caller may store it over the source.
QVLineSegment mappedSegment(const QVAffineTransform* t, const QVLineSegment* s)
{
    QVLineSegment r;
    QVAffineTransform_apply(t, s->x1, s->y1, &r.x1, &r.y1);
    QVAffineTransform_apply(t, s->x2, s->y2, &r.x2, &r.y2);
    return r;
}

int transform_transformLineSegment(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    QVLineSegment* s = getQVLineSegmentFromUserdata(L, 2);
    *s = mappedSegment(t, s);
    return 0;
}

int transform_transformedLineSegment(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    const QVLineSegment r = mappedSegment(t, getQVLineSegmentFromUserdata(L, 2));
    pushQVLineSegmentWithValues(L, r.x1, r.y1, r.x2, r.y2);
    return 1;
}

int transform_transformAABB(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    QVRect* r = getQVRectFromUserdata(L, 2);
    QVAffineTransform_apply(t, r->x, r->y, &r->x, &r->y);
    return 0;
}

int transform_transformedAABB(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    QVRect r = *getQVRectFromUserdata(L, 2);
    QVAffineTransform_apply(t, r.x, r.y, &r.x, &r.y);
    pushQVRect(L, r);
    return 1;
}

int transform_transformPolygon(lua_State* L)
{
    const QVAffineTransform* t = checkTransform(L, 1);
    geo_transformPolygonPoints(getQVPolygonFromUserdata(L, 2), t);
    return 0;
}

int transform_transformedPolygon(lua_State* L)
{
    const QVAffineTransform t = *checkTransform(L, 1);
    const int32_t count = getQVPolygonFromUserdata(L, 2)->count;
    // The new polygon is pushed on top of the stack, so index 2 still names the source, which is
    // fetched again for the copy.
    QVPolygon* copy = pushQVPolygon(L, count);
    // The copy starts at the head of the struct, so the count comes along with the points. Only
    // the copy is then transformed.
    memcpy(copy, getQVPolygonFromUserdata(L, 2), geo_polygonBytes(count));
    geo_transformPolygonPoints(copy, &t);
    return 1;
}

// The names with two leading underscores are Lua metamethods, the rest are called as methods or,
// like new, on the class. The null entry ends the list.
const luaL_Reg transformFunctions[] = {
    {"__index", transform_index, 0},
    {"__newindex", transform_newindex, 0},
    {"__tostring", transform_tostring, 0},
    {"__eq", transform_eq, 0},
    {"__mul", transform_mul, 0},
    {"new", transform_new, 0},
    {"copy", transform_copy, 0},
    {"invert", transform_invert, 0},
    {"reset", transform_reset, 0},
    {"concat", transform_concat, 0},
    {"translate", transform_translate, 0},
    {"translatedBy", transform_translatedBy, 0},
    {"scale", transform_scale, 0},
    {"scaledBy", transform_scaledBy, 0},
    {"rotate", transform_rotate, 0},
    {"rotatedBy", transform_rotatedBy, 0},
    {"skew", transform_skew, 0},
    {"skewedBy", transform_skewedBy, 0},
    {"transformPoint", transform_transformPoint, 0},
    {"transformedPoint", transform_transformedPoint, 0},
    {"transformXY", transform_transformXY, 0},
    {"transformLineSegment", transform_transformLineSegment, 0},
    {"transformedLineSegment", transform_transformedLineSegment, 0},
    {"transformAABB", transform_transformAABB, 0},
    {"transformedAABB", transform_transformedAABB, 0},
    {"transformPolygon", transform_transformPolygon, 0},
    {"transformedPolygon", transform_transformedPolygon, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

void geo_registerAffineTransform(lua_State* L)
{
    lua_registerClass(L, kQVAffineTransformClass, transformFunctions, nullptr, 0);
}
