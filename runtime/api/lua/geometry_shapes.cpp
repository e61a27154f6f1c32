// The geometry classes lineSegment and rect, and the segment intersection
// test that segments, rectangles and polygons share.
#include <math.h>

#include "api/lua/geometry.h"
#include "api/lua/geometry_internal.h"
#include "api/lua/luautil.h"

float geo_segmentLength(float x1, float y1, float x2, float y2)
{
    if (x1 == x2) return fabsf(y1 - y2);
    if (y1 == y2) return fabsf(x1 - x2);
    const float dx = x1 - x2;
    const float dy = y1 - y2;
    return sqrtf(dx * dx + dy * dy);
}

bool geo_segmentsIntersect(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy, float* x,
                           float* y)
{
    const float rx = bx - ax;
    const float ry = by - ay;
    const float sx = dx - cx;
    const float sy = dy - cy;
    const float den = rx * sy - ry * sx;
    if (den == 0.0f) return false;
    const float qx = cx - ax;
    const float qy = cy - ay;
    const float t = (qx * sy - qy * sx) / den;
    const float u = (qx * ry - qy * rx) / den;
    if (!(t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f)) return false;
    const float px = ax + t * rx;
    if (isnan(px)) return false;
    *x = px;
    *y = ay + t * ry;
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// lineSegment

QVLineSegment* checkSegment(lua_State* L, int index) { return getQVLineSegmentFromUserdata(L, index); }

const char* const segmentNames[] = {"x1", "y1", "x2", "y2"};

float* segmentField(QVLineSegment* s, int field)
{
    float* const fields[] = {&s->x1, &s->y1, &s->x2, &s->y2};
    return fields[field];
}

int segment_index(lua_State* L)
{
    if (lua_indexMetatable(L)) return 1;
    QVLineSegment* s = checkSegment(L, 1);
    const int field = geo_fieldAt(L, 2, segmentNames, 4);
    if (field < 0)
        lua_pushnil(L);
    else
        lua_pushnumber(L, *segmentField(s, field));
    return 1;
}

int segment_newindex(lua_State* L)
{
    QVLineSegment* s = checkSegment(L, 1);
    const int field = geo_fieldAt(L, 2, segmentNames, 4);
    if (field < 0) geo_cannotSet(L, "quorvane.graphics.linesegment");
    *segmentField(s, field) = luaL_checknumber(L, 3);
    return 0;
}

int segment_tostring(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    const float values[] = {s->x1, s->y1, s->x2, s->y2};
    geo_pushFormatted(L, "((%f, %f),  (%f, %f))", values);
    return 1;
}

int segment_eq(lua_State* L)
{
    const QVLineSegment* a = checkSegment(L, 1);
    const QVLineSegment* b = checkSegment(L, 2);
    lua_pushboolean(L, a->x1 == b->x1 && a->y1 == b->y1 && a->x2 == b->x2 && a->y2 == b->y2);
    return 1;
}

int segment_new(lua_State* L)
{
    const float x1 = luaL_checknumber(L, 1);
    const float y1 = luaL_checknumber(L, 2);
    const float x2 = luaL_checknumber(L, 3);
    const float y2 = luaL_checknumber(L, 4);
    pushQVLineSegmentWithValues(L, x1, y1, x2, y2);
    return 1;
}

int segment_copy(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    pushQVLineSegmentWithValues(L, s->x1, s->y1, s->x2, s->y2);
    return 1;
}

int segment_unpack(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    lua_pushnumber(L, s->x1);
    lua_pushnumber(L, s->y1);
    lua_pushnumber(L, s->x2);
    lua_pushnumber(L, s->y2);
    return 4;
}

int segment_length(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    lua_pushnumber(L, geo_segmentLength(s->x1, s->y1, s->x2, s->y2));
    return 1;
}

int segment_offset(lua_State* L)
{
    QVLineSegment* s = checkSegment(L, 1);
    const float dx = luaL_checknumber(L, 2);
    const float dy = luaL_checknumber(L, 3);
    s->x1 += dx;
    s->y1 += dy;
    s->x2 += dx;
    s->y2 += dy;
    return 0;
}

int segment_offsetBy(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    const float dx = luaL_checknumber(L, 2);
    const float dy = luaL_checknumber(L, 3);
    pushQVLineSegmentWithValues(L, s->x1 + dx, s->y1 + dy, s->x2 + dx, s->y2 + dy);
    return 1;
}

int segment_midPoint(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    pushQVPointWithValues(L, (s->x1 + s->x2) * 0.5f, (s->y1 + s->y2) * 0.5f);
    return 1;
}

int segment_pointOnLine(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    const float distance = luaL_checknumber(L, 2);
    const bool extend = lua_toboolean(L, 3) != 0;
    const float length = geo_segmentLength(s->x1, s->y1, s->x2, s->y2);
    if (length == 0.0f) {
        pushQVPointWithValues(L, s->x1, s->y1);
        return 1;
    }
    const float t = distance / length;
    if (!extend && t <= 0.0f) {
        pushQVPointWithValues(L, s->x1, s->y1);
    } else if (!extend && t >= 1.0f) {
        pushQVPointWithValues(L, s->x2, s->y2);
    } else {
        const float x = s->x1 == s->x2 ? s->x1 : (1.0f - t) * s->x1 + t * s->x2;
        const float y = s->y1 == s->y2 ? s->y1 : (1.0f - t) * s->y1 + t * s->y2;
        pushQVPointWithValues(L, x, y);
    }
    return 1;
}

int segment_segmentVector(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    pushQVVector2DWithValues(L, s->x2 - s->x1, s->y2 - s->y1);
    return 1;
}

int segment_closestPointOnLineToPoint(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    const QVPoint* p = getQVPointFromUserdata(L, 2);
    const float dx = s->x2 - s->x1;
    const float dy = s->y2 - s->y1;
    const float lengthSquared = dx * dx + dy * dy;
    if (lengthSquared == 0.0f) {
        pushQVPointWithValues(L, s->x1, s->y1);
        return 1;
    }
    const float t = ((p->x - s->x1) * dx + (p->y - s->y1) * dy) / lengthSquared;
    if (t < 0.0f)
        pushQVPointWithValues(L, s->x1, s->y1);
    else if (t > 1.0f)
        pushQVPointWithValues(L, s->x2, s->y2);
    else
        pushQVPointWithValues(L, s->x1 + t * dx, s->y1 + t * dy);
    return 1;
}

int segment_intersectsLineSegment(lua_State* L)
{
    const QVLineSegment* a = checkSegment(L, 1);
    const QVLineSegment* b = checkSegment(L, 2);
    float x, y;
    if (!geo_segmentsIntersect(a->x1, a->y1, a->x2, a->y2, b->x1, b->y1, b->x2, b->y2, &x, &y)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    pushQVPointWithValues(L, x, y);
    return 2;
}

int segment_fast_intersection(lua_State* L)
{
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = luaL_checknumber(L, i + 1);
    float x, y;
    if (!geo_segmentsIntersect(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], &x, &y)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 3;
}

// Appends the hit of the segment with the edge c-d to the table on the top.
void addHit(lua_State* L, const QVLineSegment* s, float cx, float cy, float dx, float dy, int* hits)
{
    float x, y;
    if (!geo_segmentsIntersect(s->x1, s->y1, s->x2, s->y2, cx, cy, dx, dy, &x, &y)) return;
    pushQVPointWithValues(L, x, y);
    lua_rawseti(L, -2, ++*hits);
}

int segment_intersectsRect(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    const QVRect* r = getQVRectFromUserdata(L, 2);
    const float left = r->x;
    const float top = r->y;
    const float right = r->x + r->width;
    const float bottom = r->y + r->height;
    lua_pushboolean(L, 0);
    lua_newtable(L);
    int hits = 0;
    addHit(L, s, left, top, right, top, &hits);
    addHit(L, s, right, top, right, bottom, &hits);
    addHit(L, s, right, bottom, left, bottom, &hits);
    addHit(L, s, left, bottom, left, top, &hits);
    lua_pushboolean(L, hits > 0);
    lua_replace(L, -3);
    return 2;
}

int segment_intersectsPolygon(lua_State* L)
{
    const QVLineSegment* s = checkSegment(L, 1);
    const QVPolygon* p = getQVPolygonFromUserdata(L, 2);
    lua_pushboolean(L, 0);
    lua_newtable(L);
    int hits = 0;
    if (p->count >= 2) {
        const int n = p->count;
        const QVPoint* v = p->points;
        if (p->closed) addHit(L, s, v[n - 1].x, v[n - 1].y, v[0].x, v[0].y, &hits);
        for (int i = 0; i + 1 < n; ++i) addHit(L, s, v[i].x, v[i].y, v[i + 1].x, v[i + 1].y, &hits);
    }
    lua_pushboolean(L, hits > 0);
    lua_replace(L, -3);
    return 2;
}

const luaL_Reg segmentFunctions[] = {
    {"__index", segment_index, 0},
    {"__newindex", segment_newindex, 0},
    {"__tostring", segment_tostring, 0},
    {"__eq", segment_eq, 0},
    {"new", segment_new, 0},
    {"copy", segment_copy, 0},
    {"unpack", segment_unpack, 0},
    {"length", segment_length, 0},
    {"offset", segment_offset, 0},
    {"offsetBy", segment_offsetBy, 0},
    {"midPoint", segment_midPoint, 0},
    {"pointOnLine", segment_pointOnLine, 0},
    {"segmentVector", segment_segmentVector, 0},
    {"closestPointOnLineToPoint", segment_closestPointOnLineToPoint, 0},
    {"intersectsLineSegment", segment_intersectsLineSegment, 0},
    {"fast_intersection", segment_fast_intersection, 0},
    {"intersectsRect", segment_intersectsRect, 0},
    {"intersectsPolygon", segment_intersectsPolygon, 0},
    {nullptr, nullptr, 0},
};

// ---------------------------------------------------------------------------
// rect

QVRect* checkRect(lua_State* L, int index) { return getQVRectFromUserdata(L, index); }

const char* const rectNames[] = {"x", "y", "width", "height", "top", "bottom", "left", "right", "origin", "size"};

float* rectField(QVRect* r, int field)
{
    float* const fields[] = {&r->x, &r->y, &r->width, &r->height};
    return fields[field];
}

int rect_index(lua_State* L)
{
    if (lua_indexMetatable(L)) return 1;
    QVRect* r = checkRect(L, 1);
    const int field = geo_fieldAt(L, 2, rectNames, 10);
    switch (field) {
    case 0:
    case 1:
    case 2:
    case 3: lua_pushnumber(L, *rectField(r, field)); break;
    case 4: lua_pushnumber(L, r->y); break;
    case 5: lua_pushnumber(L, r->y + r->height); break;
    case 6: lua_pushnumber(L, r->x); break;
    case 7: lua_pushnumber(L, r->x + r->width); break;
    case 8: pushQVPointWithValues(L, r->x, r->y); break;
    case 9: pushQVSizeWithValues(L, r->width, r->height); break;
    default: lua_pushnil(L); break;
    }
    return 1;
}

int rect_newindex(lua_State* L)
{
    QVRect* r = checkRect(L, 1);
    const int field = geo_fieldAt(L, 2, rectNames, 4);
    if (field < 0) geo_cannotSet(L, "quorvane.graphics.rect");
    *rectField(r, field) = luaL_checknumber(L, 3);
    return 0;
}

int rect_tostring(lua_State* L)
{
    const QVRect* r = checkRect(L, 1);
    const float values[] = {r->x, r->y, r->width, r->height};
    geo_pushFormatted(L, "(%f, %f, %f, %f)", values);
    return 1;
}

int rect_eq(lua_State* L)
{
    const QVRect* a = checkRect(L, 1);
    const QVRect* b = checkRect(L, 2);
    lua_pushboolean(L, a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height);
    return 1;
}

int rect_new(lua_State* L)
{
    const float x = luaL_checknumber(L, 1);
    const float y = luaL_checknumber(L, 2);
    const float width = luaL_checknumber(L, 3);
    const float height = luaL_checknumber(L, 4);
    pushQVRectWithValues(L, x, y, width, height);
    return 1;
}

int rect_copy(lua_State* L)
{
    pushQVRect(L, *checkRect(L, 1));
    return 1;
}

int rect_unpack(lua_State* L)
{
    const QVRect* r = checkRect(L, 1);
    lua_pushnumber(L, r->x);
    lua_pushnumber(L, r->y);
    lua_pushnumber(L, r->width);
    lua_pushnumber(L, r->height);
    return 4;
}

int rect_toPolygon(lua_State* L)
{
    const QVRect* r = checkRect(L, 1);
    const QVRect copy = *r;
    QVPolygon* p = pushQVPolygon(L, 4);
    p->closed = 1;
    p->points[0] = QVPoint{copy.x, copy.y};
    p->points[1] = QVPoint{copy.x + copy.width, copy.y};
    p->points[2] = QVPoint{copy.x + copy.width, copy.y + copy.height};
    p->points[3] = QVPoint{copy.x, copy.y + copy.height};
    return 1;
}

int rect_isEmpty(lua_State* L)
{
    const QVRect* r = checkRect(L, 1);
    lua_pushboolean(L, r->width == 0.0f || r->height == 0.0f);
    return 1;
}

bool overlaps(const QVRect& a, const QVRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

QVRect intersectionOf(const QVRect& a, const QVRect& b)
{
    if (!overlaps(a, b)) return QVRect{0.0f, 0.0f, 0.0f, 0.0f};
    const float x = fmaxf(a.x, b.x);
    const float y = fmaxf(a.y, b.y);
    const float right = fminf(a.x + a.width, b.x + b.width);
    const float bottom = fminf(a.y + a.height, b.y + b.height);
    return QVRect{x, y, right - x, bottom - y};
}

QVRect unionOf(const QVRect& a, const QVRect& b)
{
    const float x = fminf(a.x, b.x);
    const float y = fminf(a.y, b.y);
    const float right = fmaxf(a.x + a.width, b.x + b.width);
    const float bottom = fmaxf(a.y + a.height, b.y + b.height);
    return QVRect{x, y, right - x, bottom - y};
}

int rect_intersects(lua_State* L)
{
    const QVRect* a = checkRect(L, 1);
    const QVRect* b = checkRect(L, 2);
    lua_pushboolean(L, overlaps(*a, *b));
    return 1;
}

int rect_intersection(lua_State* L)
{
    const QVRect* a = checkRect(L, 1);
    const QVRect* b = checkRect(L, 2);
    pushQVRect(L, intersectionOf(*a, *b));
    return 1;
}

int rect_union(lua_State* L)
{
    const QVRect* a = checkRect(L, 1);
    const QVRect* b = checkRect(L, 2);
    pushQVRect(L, unionOf(*a, *b));
    return 1;
}

int pushRectNumbers(lua_State* L, const QVRect& r)
{
    lua_pushnumber(L, r.x);
    lua_pushnumber(L, r.y);
    lua_pushnumber(L, r.width);
    lua_pushnumber(L, r.height);
    return 4;
}

void checkTwoRects(lua_State* L, QVRect* a, QVRect* b)
{
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = luaL_checknumber(L, i + 1);
    *a = QVRect{v[0], v[1], v[2], v[3]};
    *b = QVRect{v[4], v[5], v[6], v[7]};
}

int rect_fast_intersection(lua_State* L)
{
    QVRect a, b;
    checkTwoRects(L, &a, &b);
    return pushRectNumbers(L, intersectionOf(a, b));
}

int rect_fast_union(lua_State* L)
{
    QVRect a, b;
    checkTwoRects(L, &a, &b);
    return pushRectNumbers(L, unionOf(a, b));
}

QVRect insetOf(lua_State* L, const QVRect* r)
{
    const float dx = luaL_checknumber(L, 2);
    const float dy = luaL_checknumber(L, 3);
    return QVRect{r->x + dx, r->y + dy, r->width - 2.0f * dx, r->height - 2.0f * dy};
}

int rect_inset(lua_State* L)
{
    QVRect* r = checkRect(L, 1);
    *r = insetOf(L, r);
    return 0;
}

int rect_insetBy(lua_State* L)
{
    pushQVRect(L, insetOf(L, checkRect(L, 1)));
    return 1;
}

QVRect offsetOf(lua_State* L, const QVRect* r)
{
    const float dx = luaL_checknumber(L, 2);
    const float dy = luaL_checknumber(L, 3);
    return QVRect{r->x + dx, r->y + dy, r->width, r->height};
}

int rect_offset(lua_State* L)
{
    QVRect* r = checkRect(L, 1);
    *r = offsetOf(L, r);
    return 0;
}

int rect_offsetBy(lua_State* L)
{
    pushQVRect(L, offsetOf(L, checkRect(L, 1)));
    return 1;
}

int rect_containsRect(lua_State* L)
{
    const QVRect* r = checkRect(L, 1);
    QVRect o;
    if (const QVRect* other = testQVRect(L, 2)) {
        o = *other;
    } else if (lua_type(L, 2) == LUA_TNUMBER) {
        o.x = luaL_checknumber(L, 2);
        o.y = luaL_checknumber(L, 3);
        o.width = luaL_checknumber(L, 4);
        o.height = luaL_checknumber(L, 5);
    } else {
        return luaL_error(L,
                          "quorvane.graphics.rect:containsPoint() takes either x, y, width, height arguments or a "
                          "quorvane.geometry.rect object");
    }
    lua_pushboolean(L, o.x >= r->x && o.x + o.width <= r->x + r->width && o.y >= r->y &&
                           o.y + o.height <= r->y + r->height);
    return 1;
}

int rect_containsPoint(lua_State* L)
{
    const QVRect* r = checkRect(L, 1);
    float px, py;
    if (const QVPoint* p = testQVPoint(L, 2)) {
        px = p->x;
        py = p->y;
    } else if (lua_type(L, 2) == LUA_TNUMBER) {
        px = luaL_checknumber(L, 2);
        py = luaL_checknumber(L, 3);
    } else {
        return luaL_error(L,
                          "quorvane.graphics.rect:containsPoint() takes either x, y, arguments or a "
                          "quorvane.geometry.point object");
    }
    lua_pushboolean(L, r->x <= px && px <= r->x + r->width && r->y <= py && py <= r->y + r->height);
    return 1;
}

int rect_centerPoint(lua_State* L)
{
    const QVRect* r = checkRect(L, 1);
    pushQVPointWithValues(L, r->x + r->width * 0.5f, r->y + r->height * 0.5f);
    return 1;
}

int rect_flipRelativeToRect(lua_State* L)
{
    QVRect* r = checkRect(L, 1);
    const QVRect* to = checkRect(L, 2);
    const lua_Integer flip = luaL_checkinteger(L, 3);
    if (flip & kQVFlippedX) r->x = to->x + to->width - (r->x - to->x) - r->width;
    if (flip & kQVFlippedY) r->y = to->y + to->height - (r->y - to->y) - r->height;
    return 0;
}

const luaL_Reg rectFunctions[] = {
    {"__index", rect_index, 0},
    {"__newindex", rect_newindex, 0},
    {"__tostring", rect_tostring, 0},
    {"__eq", rect_eq, 0},
    {"isEqual", rect_eq, 0},
    {"new", rect_new, 0},
    {"copy", rect_copy, 0},
    {"unpack", rect_unpack, 0},
    {"toPolygon", rect_toPolygon, 0},
    {"isEmpty", rect_isEmpty, 0},
    {"intersects", rect_intersects, 0},
    {"intersection", rect_intersection, 0},
    {"union", rect_union, 0},
    {"fast_intersection", rect_fast_intersection, 0},
    {"fast_union", rect_fast_union, 0},
    {"inset", rect_inset, 0},
    {"insetBy", rect_insetBy, 0},
    {"offset", rect_offset, 0},
    {"offsetBy", rect_offsetBy, 0},
    {"containsRect", rect_containsRect, 0},
    {"containsPoint", rect_containsPoint, 0},
    {"centerPoint", rect_centerPoint, 0},
    {"flipRelativeToRect", rect_flipRelativeToRect, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

void geo_registerLineSegment(lua_State* L) { lua_registerClass(L, kQVLineSegmentClass, segmentFunctions, nullptr, 0); }
void geo_registerRect(lua_State* L) { lua_registerClass(L, kQVRectClass, rectFunctions, nullptr, 0); }
