// The Lua geometry module quorvane.geometry: small float value classes
// (vector2D, point, size, arc, lineSegment, rect, polygon, affineTransform).
// Each object is a full userdata holding only its floats, with the class
// table as metatable; no LuaObject header, no native pointer, no user
// values. All arithmetic is single precision.
//
// Other bindings push and read geometry values through the helpers below.
// The get helpers raise the standard Lua argument error when the slot holds
// anything else; the test helpers return null instead.
#ifndef QV_API_LUA_GEOMETRY_H
#define QV_API_LUA_GEOMETRY_H

#include <stdint.h>

#include "base/rect.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kQVVector2DClass "quorvane.geometry.vector2D"
#define kQVPointClass "quorvane.geometry.point"
#define kQVSizeClass "quorvane.geometry.size"
#define kQVArcClass "quorvane.geometry.arc"
#define kQVLineSegmentClass "quorvane.geometry.lineSegment"
#define kQVRectClass "quorvane.geometry.rect"
#define kQVPolygonClass "quorvane.geometry.polygon"
#define kQVAffineTransformClass "quorvane.geometry.affineTransform"

// Flip values of the module (bit 0 flips x, bit 1 flips y).
enum { kQVUnflipped = 0, kQVFlippedX = 1, kQVFlippedY = 2, kQVFlippedXY = 3 };

typedef struct QVVector2D {
    float dx;
    float dy;
} QVVector2D;

typedef struct QVPoint {
    float x;
    float y;
} QVPoint;

typedef struct QVSize {
    float width;
    float height;
} QVSize;

// Angles in degrees, clockwise from straight up.
typedef struct QVArc {
    float x;
    float y;
    float radius;
    float startAngle;
    float endAngle;
    uint8_t clockwise;
    uint8_t padding[3];
} QVArc;

typedef struct QVLineSegment {
    float x1;
    float y1;
    float x2;
    float y2;
} QVLineSegment;

// QVRect (x, y, width, height) comes from base/rect.h.

// The userdata is 8 + 8 * count bytes: the header, then count points.
typedef struct QVPolygon {
    int32_t closed;  // 0 or 1
    int32_t count;
    QVPoint points[];
} QVPolygon;

// Maps (x, y) to (m11*x + m12*y + tx, m21*x + m22*y + ty).
typedef struct QVAffineTransform {
    float m11;
    float m12;
    float tx;
    float m21;
    float m22;
    float ty;
} QVAffineTransform;

// Registers quorvane.geometry and its classes.
void tx_registerGeometry(lua_State* L);

// Push a new object of the class.
void pushQVVector2DWithValues(lua_State* L, float dx, float dy);
void pushQVPointWithValues(lua_State* L, float x, float y);
void pushQVSizeWithValues(lua_State* L, float width, float height);
void pushQVRectWithValues(lua_State* L, float x, float y, float width, float height);
void pushQVRect(lua_State* L, QVRect rect);
void pushQVLineSegmentWithValues(lua_State* L, float x1, float y1, float x2, float y2);
void pushQVArcWithValues(lua_State* L, float x, float y, float radius, float startAngle, float endAngle,
                         int clockwise);
void pushQVAffineTransform(lua_State* L, QVAffineTransform transform);
// Pushes an open polygon of count points at (0, 0) (a negative count is a
// Lua error) and returns it for the caller to fill.
QVPolygon* pushQVPolygon(lua_State* L, int32_t count);

// The object's fields at the stack slot, or the standard argument error.
QVVector2D* getQVVector2DFromUserdata(lua_State* L, int index);
QVPoint* getQVPointFromUserdata(lua_State* L, int index);
QVSize* getQVSizeFromUserdata(lua_State* L, int index);
QVArc* getQVArcFromUserdata(lua_State* L, int index);
QVLineSegment* getQVLineSegmentFromUserdata(lua_State* L, int index);
QVRect* getQVRectFromUserdata(lua_State* L, int index);
QVPolygon* getQVPolygonFromUserdata(lua_State* L, int index);
QVAffineTransform* getQVAffineTransformFromUserdata(lua_State* L, int index);

// The object's fields at the stack slot, or null when it is not one.
QVVector2D* testQVVector2D(lua_State* L, int index);
QVPoint* testQVPoint(lua_State* L, int index);
QVSize* testQVSize(lua_State* L, int index);
QVArc* testQVArc(lua_State* L, int index);
QVLineSegment* testQVLineSegment(lua_State* L, int index);
QVRect* testQVRect(lua_State* L, int index);
QVPolygon* testQVPolygon(lua_State* L, int index);
QVAffineTransform* testQVAffineTransform(lua_State* L, int index);

// Transform arithmetic in single precision, shared with the drawing code.
void QVAffineTransform_apply(const QVAffineTransform* t, float x, float y, float* outX, float* outY);
// m11*m22 - m12*m21.
float QVAffineTransform_determinant(const QVAffineTransform* t);
// Inverts in place; a singular transform gets infinities or NaNs.
void QVAffineTransform_invert(QVAffineTransform* t);
// The transform that applies first, then second.
QVAffineTransform QVAffineTransform_concat(const QVAffineTransform* first, const QVAffineTransform* second);

#ifdef __cplusplus
}
#endif

#endif
