// What the sources of the geometry module share: making value userdata,
// prefix matching of field names, "%f" text, the segment and polygon tests,
// and each class's registration.
#ifndef QV_API_LUA_GEOMETRY_INTERNAL_H
#define QV_API_LUA_GEOMETRY_INTERNAL_H

#include <stddef.h>

#include "api/lua/geometry.h"

// pi and 2 pi as the single-precision constants the geometry maths uses.
#define kGeoPi 3.1415927f
#define kGeoTwoPi 6.2831855f

// A fresh zeroed userdata of exactly size bytes with the class metatable.
void* geo_newValue(lua_State* L, const char* classname, size_t size);

template <typename T>
static inline T* geo_new(lua_State* L, const char* classname)
{
    return static_cast<T*>(geo_newValue(L, classname, sizeof(T)));
}

// Index of the first name the key is a prefix of (the empty key matches the
// first name), or -1.
int geo_matchField(const char* key, size_t length, const char* const* names, int count);
// geo_matchField for the key at the slot; -1 for a key that is not a string.
int geo_fieldAt(lua_State* L, int index, const char* const* names, int count);
// The key at the slot as text for error messages.
const char* geo_keyText(lua_State* L, int index);
// Raises the class's message for a field that cannot be set.
[[noreturn]] void geo_cannotSet(lua_State* L, const char* classname);

// Appends the float as printf's "%f" does, in the C locale.
void geo_addFloat(luaL_Buffer* b, float value);
// Pushes the format with each "%f" replaced by the next float.
void geo_pushFormatted(lua_State* L, const char* format, const float* values);

// |y1 - y2| for equal x, |x1 - x2| for equal y, else the Euclidean length.
float geo_segmentLength(float x1, float y1, float x2, float y2);
// Whether segment a-b meets segment c-d (ends included; parallel segments
// never meet); the meeting point goes to *x, *y.
bool geo_segmentsIntersect(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy, float* x,
                           float* y);
// Point in polygon; evenOdd false selects the nonzero winding rule.
bool geo_polygonContains(const QVPolygon* p, float px, float py, bool evenOdd);
// Smallest x and y, largest x and y minus them; NaN for no points.
QVRect geo_polygonBounds(const QVPolygon* p);
size_t geo_polygonBytes(int32_t count);
// Maps every point of the polygon in place.
void geo_transformPolygonPoints(QVPolygon* p, const QVAffineTransform* t);

void geo_registerVector2D(lua_State* L);
void geo_registerPoint(lua_State* L);
void geo_registerSize(lua_State* L);
void geo_registerArc(lua_State* L);
void geo_registerLineSegment(lua_State* L);
void geo_registerRect(lua_State* L);
void geo_registerPolygon(lua_State* L);
void geo_registerAffineTransform(lua_State* L);

#endif
