// The geometry class polygon: outlines of points, open or closed, with
// point-in-polygon under the even-odd and nonzero rules, polygon overlap and
// walking along the outline.
#include <math.h>
#include <string.h>

#include "api/lua/geometry.h"
#include "api/lua/geometry_internal.h"
#include "api/lua/luautil.h"

bool geo_polygonContains(const QVPolygon* p, float px, float py, bool evenOdd)
{
    const int n = p->count;
    if (n <= 0) return false;
    const QVPoint* v = p->points;

    // Whether y grows along the outline, starting with the edge into v[0].
    bool rising = false;
    for (int i = n - 1; i > 0; --i) {
        if (v[i].y != v[0].y) {
            rising = v[i].y < v[0].y;
            break;
        }
    }

    int winding = 0;
    for (int i = 0; i < n; ++i) {
        const QVPoint c = v[i];
        const QVPoint b = v[i == 0 ? n - 1 : i - 1];
        const QVPoint next = v[i + 1 == n ? 0 : i + 1];
        const bool nextRising = next.y != c.y ? c.y < next.y : rising;
        const int step = rising ? 1 : -1;
        if (b.y != c.y) {
            if (py != c.y) {
                const bool between = (b.y < py && py < c.y) || (c.y < py && py < b.y);
                if (between && (c.x <= px || b.x <= px)) {
                    const float x = (b.x - c.x) * ((py - c.y) / (b.y - c.y)) + c.x;
                    if (fabsf(x - px) < 0.0001f) return true;
                    if (px > x) winding += step;
                }
            } else {
                if (fabsf(c.x - px) < 0.0001f) return true;
                if (c.x < px && nextRising == rising) winding += step;
            }
        } else if (py == c.y) {
            if ((b.x <= px && px <= c.x) || (c.x <= px && px <= b.x)) return true;
            if (c.x < px && nextRising != rising) winding += step;
        }
        rising = nextRising;
    }
    return evenOdd ? (winding & 1) != 0 : winding != 0;
}

QVRect geo_polygonBounds(const QVPolygon* p)
{
    if (p->count <= 0) return QVRect{NAN, NAN, NAN, NAN};
    float minX = p->points[0].x, maxX = minX;
    float minY = p->points[0].y, maxY = minY;
    for (int i = 1; i < p->count; ++i) {
        const QVPoint q = p->points[i];
        if (q.x < minX) minX = q.x;
        if (q.x > maxX) maxX = q.x;
        if (q.y < minY) minY = q.y;
        if (q.y > maxY) maxY = q.y;
    }
    return QVRect{minX, minY, maxX - minX, maxY - minY};
}

namespace {

QVPolygon* checkPolygon(lua_State* L, int index) { return getQVPolygonFromUserdata(L, index); }

// A new polygon with the same closed flag and points (copied after the
// push, which may run the collector; the source stays on the stack).
QVPolygon* pushCopy(lua_State* L, int index)
{
    const int32_t count = checkPolygon(L, index)->count;
    QVPolygon* copy = pushQVPolygon(L, count);
    const QVPolygon* source = checkPolygon(L, index < 0 ? index - 1 : index);
    memcpy(copy, source, geo_polygonBytes(count));
    return copy;
}

float polygonLength(const QVPolygon* p)
{
    const int n = p->count;
    if (n < 2) return 0.0f;
    const QVPoint* v = p->points;
    float total = 0.0f;
    for (int i = 0; i + 1 < n; ++i) total += geo_segmentLength(v[i].x, v[i].y, v[i + 1].x, v[i + 1].y);
    if (p->closed) total += geo_segmentLength(v[n - 1].x, v[n - 1].y, v[0].x, v[0].y);
    return total;
}

void transformPoints(QVPolygon* p, const QVAffineTransform* t)
{
    for (int i = 0; i < p->count; ++i) QVAffineTransform_apply(t, p->points[i].x, p->points[i].y, &p->points[i].x,
                                                                &p->points[i].y);
}

int polygon_tostring(lua_State* L)
{
    const QVPolygon* p = checkPolygon(L, 1);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addchar(&b, '[');
    for (int i = 0; i < p->count; ++i) {
        if (i > 0) luaL_addstring(&b, ", ");
        luaL_addchar(&b, '(');
        geo_addFloat(&b, p->points[i].x);
        luaL_addstring(&b, ", ");
        geo_addFloat(&b, p->points[i].y);
        luaL_addchar(&b, ')');
    }
    luaL_addchar(&b, ']');
    luaL_pushresult(&b);
    return 1;
}

int polygon_eq(lua_State* L)
{
    const QVPolygon* a = checkPolygon(L, 1);
    const QVPolygon* b = checkPolygon(L, 2);
    bool equal = a->count == b->count && a->closed == b->closed;
    for (int i = 0; equal && i < a->count; ++i)
        equal = a->points[i].x == b->points[i].x && a->points[i].y == b->points[i].y;
    lua_pushboolean(L, equal);
    return 1;
}

int polygon_mul(lua_State* L)
{
    checkPolygon(L, 1);
    const QVAffineTransform t = *getQVAffineTransformFromUserdata(L, 2);
    transformPoints(pushCopy(L, 1), &t);
    return 1;
}

const char* const kPolygonNewMessage =
    "the argument to polygon.new() should be a list of coordinates (x1, y1, x2, y2, ...) or a list of point objects";

// Drops a last point equal to the first and marks the polygon closed. Needs
// two points: a lone point is not an outline that closes on itself.
void closeIfRepeated(QVPolygon* p)
{
    const int n = p->count;
    if (n < 2) return;
    if (p->points[n - 1].x == p->points[0].x && p->points[n - 1].y == p->points[0].y) {
        p->count = n - 1;
        p->closed = 1;
    }
}

int polygon_new(lua_State* L)
{
    const int top = lua_gettop(L);
    if (top == 1 && lua_type(L, 1) == LUA_TNUMBER) {
        const lua_Integer count = luaL_checkinteger(L, 1);
        luaL_argcheck(L, count >= 0, 1, "the number of points must not be negative");
        pushQVPolygon(L, int32_t(count));
        return 1;
    }
    if (top >= 1 && lua_type(L, 1) == LUA_TNUMBER) {
        for (int i = 1; i <= top; ++i) luaL_checknumber(L, i);
        QVPolygon* p = pushQVPolygon(L, top / 2);
        for (int i = 0; i < top / 2; ++i)
            p->points[i] = QVPoint{lua_tonumber(L, 2 * i + 1), lua_tonumber(L, 2 * i + 2)};
        closeIfRepeated(p);
        return 1;
    }
    if (top == 1 && lua_type(L, 1) == LUA_TTABLE) {
        const lua_Integer n = luaL_len(L, 1);
        if (n < 0 || n > INT32_MAX) return luaL_error(L, "%s", kPolygonNewMessage);
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L, 1, i);
            const bool isPoint = testQVPoint(L, -1) != nullptr;
            lua_pop(L, 1);
            if (!isPoint) return luaL_error(L, "%s", kPolygonNewMessage);
        }
        QVPolygon* p = pushQVPolygon(L, int32_t(n));
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L, 1, i);
            p->points[i - 1] = *testQVPoint(L, -1);
            lua_pop(L, 1);
        }
        return 1;
    }
    if (top >= 1 && testQVPoint(L, 1) != nullptr) {
        for (int i = 1; i <= top; ++i) getQVPointFromUserdata(L, i);
        QVPolygon* p = pushQVPolygon(L, top);
        for (int i = 0; i < top; ++i) p->points[i] = *testQVPoint(L, i + 1);
        closeIfRepeated(p);
        return 1;
    }
    return luaL_error(L, "%s", kPolygonNewMessage);
}

int polygon_copy(lua_State* L)
{
    pushCopy(L, 1);
    return 1;
}

int polygon_count(lua_State* L)
{
    lua_pushinteger(L, checkPolygon(L, 1)->count);
    return 1;
}

int polygon_isClosed(lua_State* L)
{
    lua_pushboolean(L, checkPolygon(L, 1)->closed != 0);
    return 1;
}

int polygon_close(lua_State* L)
{
    checkPolygon(L, 1)->closed = 1;
    return 0;
}

int polygon_containsPoint(lua_State* L)
{
    const QVPolygon* p = checkPolygon(L, 1);
    float px, py;
    int ruleIndex;
    if (const QVPoint* q = testQVPoint(L, 2)) {
        px = q->x;
        py = q->y;
        ruleIndex = 3;
    } else if (lua_type(L, 2) == LUA_TNUMBER) {
        px = luaL_checknumber(L, 2);
        py = luaL_checknumber(L, 3);
        ruleIndex = 4;
    } else {
        return luaL_error(L,
                          "quorvane.graphics.polygon:containsPoint() takes either x, y, arguments or a "
                          "quorvane.geometry.point object");
    }
    const bool evenOdd = lua_isnoneornil(L, ruleIndex) || luaL_checkinteger(L, ruleIndex) == 1;
    lua_pushboolean(L, geo_polygonContains(p, px, py, evenOdd));
    return 1;
}

int polygon_getBoundsRect(lua_State* L)
{
    pushQVRect(L, geo_polygonBounds(checkPolygon(L, 1)));
    return 1;
}

int polygon_getBounds(lua_State* L)
{
    const QVRect r = geo_polygonBounds(checkPolygon(L, 1));
    lua_pushnumber(L, r.x);
    lua_pushnumber(L, r.y);
    lua_pushnumber(L, r.width);
    lua_pushnumber(L, r.height);
    return 4;
}

bool insideBox(const QVRect& r, QVPoint q)
{
    return r.x <= q.x && q.x <= r.x + r.width && r.y <= q.y && q.y <= r.y + r.height;
}

bool anyVertexInside(const QVPolygon* a, const QVPolygon* b, const QVRect& bBounds)
{
    for (int i = 0; i < a->count; ++i)
        if (insideBox(bBounds, a->points[i]) && geo_polygonContains(b, a->points[i].x, a->points[i].y, true))
            return true;
    return false;
}

bool polygonsIntersect(const QVPolygon* a, const QVPolygon* b)
{
    const QVRect ra = geo_polygonBounds(a);
    const QVRect rb = geo_polygonBounds(b);
    if (!(rb.x + rb.width > ra.x && rb.x < ra.x + ra.width && rb.y + rb.height > ra.y && rb.y < ra.y + ra.height))
        return false;
    if (anyVertexInside(a, b, rb) || anyVertexInside(b, a, ra)) return true;
    for (int i = 0; i < a->count; ++i) {
        const QVPoint a1 = a->points[i];
        const QVPoint a2 = a->points[i + 1 == a->count ? 0 : i + 1];
        for (int j = 0; j < b->count; ++j) {
            const QVPoint b1 = b->points[j];
            const QVPoint b2 = b->points[j + 1 == b->count ? 0 : j + 1];
            float x, y;
            if (geo_segmentsIntersect(a1.x, a1.y, a2.x, a2.y, b1.x, b1.y, b2.x, b2.y, &x, &y)) return true;
        }
    }
    return false;
}

int polygon_intersects(lua_State* L)
{
    const QVPolygon* a = checkPolygon(L, 1);
    const QVPolygon* b = checkPolygon(L, 2);
    lua_pushboolean(L, polygonsIntersect(a, b));
    return 1;
}

int polygon_length(lua_State* L)
{
    lua_pushnumber(L, polygonLength(checkPolygon(L, 1)));
    return 1;
}

int polygon_getPointAt(lua_State* L)
{
    const QVPolygon* p = checkPolygon(L, 1);
    const lua_Integer index = luaL_checkinteger(L, 2);
    if (index < 1 || index > p->count) {
        lua_pushnil(L);
        return 1;
    }
    const QVPoint q = p->points[index - 1];
    pushQVPointWithValues(L, q.x, q.y);
    return 1;
}

int polygon_setPointAt(lua_State* L)
{
    QVPolygon* p = checkPolygon(L, 1);
    if (lua_gettop(L) < 3) return 0;
    const lua_Integer index = luaL_checkinteger(L, 2);
    QVPoint q;
    if (const QVPoint* given = testQVPoint(L, 3)) {
        q = *given;
    } else {
        q.x = luaL_checknumber(L, 3);
        q.y = luaL_checknumber(L, 4);
    }
    if (index >= 1 && index <= p->count) p->points[index - 1] = q;
    return 0;
}

int polygon_translate(lua_State* L)
{
    QVPolygon* p = checkPolygon(L, 1);
    const float dx = luaL_checknumber(L, 2);
    const float dy = luaL_checknumber(L, 3);
    for (int i = 0; i < p->count; ++i) {
        p->points[i].x += dx;
        p->points[i].y += dy;
    }
    return 0;
}

int polygon_pointOnPolygon(lua_State* L)
{
    const QVPolygon* p = checkPolygon(L, 1);
    float distance = luaL_checknumber(L, 2);
    const bool extend = lua_toboolean(L, 3) != 0;
    const int n = p->count;
    if (n == 0) {
        pushQVPointWithValues(L, 0.0f, 0.0f);
        return 1;
    }
    if (n == 1) {
        pushQVPointWithValues(L, p->points[0].x, p->points[0].y);
        return 1;
    }
    const float total = polygonLength(p);
    if (p->closed) {
        distance = fmodf(distance, total);
        if (distance < 0.0f) distance += total;
    }
    if (!extend) distance = fmaxf(0.0f, fminf(total, distance));

    // Walk the edges from the first point; a closed outline wraps round, an
    // open one stays on its last edge.
    int edge = 0;
    const int edges = p->closed ? n : n - 1;
    for (;;) {
        const QVPoint c = p->points[edge];
        const QVPoint f = p->points[edge + 1 == n ? 0 : edge + 1];
        const float length = geo_segmentLength(c.x, c.y, f.x, f.y);
        if (!(distance > length)) break;
        if (!p->closed && edge == edges - 1) break;
        distance -= length;
        edge = edge + 1 == edges ? 0 : edge + 1;
    }
    const QVPoint c = p->points[edge];
    const QVPoint f = p->points[edge + 1 == n ? 0 : edge + 1];
    const float length = geo_segmentLength(c.x, c.y, f.x, f.y);
    if (length == 0.0f) {
        pushQVPointWithValues(L, c.x, c.y);
        return 1;
    }
    const float t = distance / length;
    pushQVPointWithValues(L, (1.0f - t) * c.x + t * f.x, (1.0f - t) * c.y + t * f.y);
    return 1;
}

const luaL_Reg polygonFunctions[] = {
    {"__tostring", polygon_tostring, 0},
    {"__eq", polygon_eq, 0},
    {"__mul", polygon_mul, 0},
    {"new", polygon_new, 0},
    {"copy", polygon_copy, 0},
    {"count", polygon_count, 0},
    {"isClosed", polygon_isClosed, 0},
    {"close", polygon_close, 0},
    {"containsPoint", polygon_containsPoint, 0},
    {"getBoundsRect", polygon_getBoundsRect, 0},
    {"getBounds", polygon_getBounds, 0},
    {"intersects", polygon_intersects, 0},
    {"length", polygon_length, 0},
    {"getPointAt", polygon_getPointAt, 0},
    {"setPointAt", polygon_setPointAt, 0},
    {"translate", polygon_translate, 0},
    {"pointOnPolygon", polygon_pointOnPolygon, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

void geo_transformPolygonPoints(QVPolygon* p, const QVAffineTransform* t) { transformPoints(p, t); }

void geo_registerPolygon(lua_State* L) { lua_registerClass(L, kQVPolygonClass, polygonFunctions, nullptr, 0); }
