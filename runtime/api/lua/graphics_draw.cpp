// The drawing functions of quorvane.graphics: shapes into the current
// target with the current colour and line settings, copies of the screen,
// pixel overlap of two images, and Perlin noise.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "api/lua/graphics.h"
#include "api/lua/scopeguard.h"
#include "api/datafile.h"
#include "base/mem.h"
#include "base/saturate.h"
#include "gfx/lcd.h"
#include "gfx/noise.h"
#include "gfx/transform.h"
#include "platform/platform.h"

using namespace txg;

namespace {

// Arguments first .. first + n - 1 as numbers, or false when one is not.
bool numbers(lua_State* L, int first, int n, float* out)
{
    // Tests the type itself, so a numeric string such as "12" is refused although Lua could
    // convert it. It stops at the first mismatch and may then have filled part of out, so out is
    // meaningful only after true.
    for (int i = 0; i < n; ++i) {
        if (lua_type(L, first + i) != LUA_TNUMBER) return false;
        out[i] = lua_tonumber(L, first + i);
    }
    return true;
}

// The range is tested on the full lua_Integer, before narrowing, so a huge value cannot wrap into
// 0 to 3. luaL_error does not return, so the cast is reached only for those four values; a pattern
// cannot be passed this way.
LCDColor validColor(lua_State* L, lua_Integer value)
{
    if (value < 0 || value > 3) luaL_error(L, "Invalid color value: %d", int(value));
    return LCDColor(value);
}

// An absent or nil argument takes the background colour of the drawing state; an explicit one must
// pass validColor.
int clear(lua_State* L)
{
    LCDColor color = LCDColor(txgfx.bgColor);
    if (!lua_isnoneornil(L, 1)) color = validColor(L, luaL_checkinteger(L, 1));
    LCD_clear(currentFrameBuffer(), color);
    return 0;
}

// Accepts a point object or exactly typed numbers at 1 and 2. Coordinates are rounded, not
// floored, so 2.5 goes to pixel 3 and -2.5 to -3.
int drawPixel(lua_State* L)
{
    float v[2];
    if (const float* p = testPoint(L, 1))
        memcpy(v, p, sizeof v);
    else if (!numbers(L, 1, 2, v))
        return luaL_error(L, "drawPixel takes either an x,y coordinate pair or a quorvane.geometry.point object");
    LCD_setPixel(currentFrameBuffer(), roundCoord(v[0]), roundCoord(v[1]), txgfx.color);
    return 0;
}

// Reads x, y, width, height from a rect at 1 or four numbers; the index
// after them.
int rectArgs(lua_State* L, float* v, const char* error)
{
    // The returned index lets callers find optional arguments without knowing which form was used:
    // with a rect they start at 2, with four numbers at 5.
    if (const float* r = testRect(L, 1)) {
        memcpy(v, r, 4 * sizeof(float));
        return 2;
    }
    // Does not return to the caller on a mismatch, so v is completely filled whenever rectArgs
    // returns. The message passes through "%s" so that a percent sign in it would not be read as a
    // format.
    if (!numbers(L, 1, 4, v)) luaL_error(L, "%s", error);
    return 5;
}

// Rounds both endpoints at the last moment, so callers can do their offsets in float and round
// only once. The colour is taken from txgfx; width and cap come from the caller.
void line(LCDFrameBuffer* fb, float x1, float y1, float x2, float y2, int width, LCDLineCap cap)
{
    LCD_drawLine(fb, roundCoord(x1), roundCoord(y1), roundCoord(x2), roundCoord(y2), width, txgfx.color, cap);
}

// Builds the outline from four butt-capped lines, whatever lineCapStyle is set. Example for x 10,
// y 20, width 30, height 40, line width 3 and strokeLocation 0: half and odd are both 1, the top
// runs from 9 to 41 at y 20, the bottom likewise at y 59, and the sides run from y 22 to 58 at x
// 10 and x 39.
int drawRect(lua_State* L)
{
    float v[4];
    const int next =
        rectArgs(L, v, "drawRect takes either x, y, width, and height arguments or a quorvane.geometry.rect object");
    // An explicit width is truncated, so 2.9 draws as 2. The unclamped value stays in lw0 because
    // the end of the horizontal lines depends on it below.
    const int lw0 = lua_isnoneornil(L, next) ? txgfx.lineWidth : truncCoord(luaL_checknumber(L, next));
    float W = fabsf(v[2]), H = fabsf(v[3]);
    // Written as a negated comparison so that NaN is turned away along with zero. Negative sizes
    // get past it, since their magnitude is used and the origin is moved to the opposite edge.
    if (!(W > 0) || !(H > 0)) return 0;
    const int lw = lw0 >= 2 ? lw0 : 1;
    const float half = float(lw / 2), odd = float(lw % 2);
    float left = v[2] < 0 ? v[0] + v[2] : v[0];
    float top = v[3] < 0 ? v[1] + v[3] : v[1];
    // Location 1 shrinks the rectangle by half on each side and location 2 grows it by half + odd.
    // With line width 3, a left of 10 and a W of 30 become 11 and 28, or 8 and 34.
    if (txgfx.strokeLocation == 1) {
        left += half;
        top += half;
        W -= 2 * half;
        H -= 2 * half;
    } else if (txgfx.strokeLocation == 2) {
        const float e = half + odd;
        left -= e;
        top -= e;
        W += 2 * e;
        H += 2 * e;
    }
    const float right = left + W, bottom = top + H;
    LCDFrameBuffer* fb = currentFrameBuffer();
    int topEnd = roundCoord(right + half);
    // For widths below 2 the horizontal lines end one pixel earlier: x 10 with width 30 gives 10
    // to 39, not 40. The clamped add keeps an end already saturated at the lowest integer from
    // overflowing.
    if (lw0 < 2) topEnd = qv_addClamped(topEnd, -1);
    LCD_drawLine(fb, roundCoord(left - half), roundCoord(top), topEnd, roundCoord(top), lw, txgfx.color,
                 kLineCapStyleButt);
    // The sides start and stop half + odd short of the top and bottom coordinates, leaving the
    // corners to the horizontal lines, which extend by half to the left and right.
    line(fb, right - odd, top + half + odd, right - odd, bottom - half - odd, lw, kLineCapStyleButt);
    LCD_drawLine(fb, roundCoord(left - half), roundCoord(bottom - odd), topEnd, roundCoord(bottom - odd), lw,
                 txgfx.color, kLineCapStyleButt);
    line(fb, left, top + half + odd, left, bottom - half - odd, lw, kLineCapStyleButt);
    return 0;
}

// Position and size are rounded separately, so the right edge is the rounded x plus the rounded
// width: x 0.5 and width 1.5 give 1 and 2, not an edge rounded from 2.0. Negative sizes are passed
// on as they are.
int fillRect(lua_State* L)
{
    float v[4];
    rectArgs(L, v, "fillRect takes either x, y, width, and height arguments or a quorvane.geometry.rect object");
    LCD_fillRect(currentFrameBuffer(), roundCoord(v[0]), roundCoord(v[1]), roundCoord(v[2]), roundCoord(v[3]),
                 txgfx.color);
    return 0;
}

// Unlike drawRect, this rounds first and then adjusts in integers. The optional argument after the
// rectangle is the radius, 0 when absent or nil; the line width comes from the drawing state.
int drawRoundRect(lua_State* L)
{
    float v[4];
    const int next = rectArgs(L, v,
                              "quorvane.graphics.drawRoundRect takes either x, y, width, height, and radius "
                              "arguments or a quorvane.geometry.rect and radius");
    int x = roundCoord(v[0]), y = roundCoord(v[1]), w = roundCoord(v[2]), h = roundCoord(v[3]);
    const int radius = lua_isnoneornil(L, next) ? 0 : checkRounded(L, next);
    // Integer half of the line width. For width 5 it is 2, so location 1 moves x by 2 and cuts w
    // by 4; location 2 adds the odd pixel, making it 3, so x moves back by 3 and w grows by 6.
    // Doubling is done in 64 bits before the clamped add, so a large width cannot overflow.
    int g = txgfx.lineWidth / 2;
    if (txgfx.strokeLocation == 1) {
        x = qv_addClamped(x, g);
        y = qv_addClamped(y, g);
        w = qv_addClamped(w, -2 * int64_t(g));
        h = qv_addClamped(h, -2 * int64_t(g));
    } else if (txgfx.strokeLocation == 2) {
        g += txgfx.lineWidth % 2;
        x = qv_addClamped(x, -int64_t(g));
        y = qv_addClamped(y, -int64_t(g));
        w = qv_addClamped(w, 2 * int64_t(g));
        h = qv_addClamped(h, 2 * int64_t(g));
    }
    LCD_drawRoundRect(currentFrameBuffer(), x, y, w, h, radius, txgfx.lineWidth, txgfx.color);
    return 0;
}

int fillRoundRect(lua_State* L)
{
    float v[4];
    const int next = rectArgs(L, v,
                              "fillRoundRect takes either x, y, width, height, and radius arguments or a "
                              "quorvane.geometry.rect and radius");
    const int radius = lua_isnoneornil(L, next) ? 0 : checkRounded(L, next);
    LCD_fillRoundRect(currentFrameBuffer(), roundCoord(v[0]), roundCoord(v[1]), roundCoord(v[2]), roundCoord(v[3]),
                      radius, txgfx.color);
    return 0;
}

// All six coordinates are checked before the first line is drawn, so a bad argument leaves the
// target untouched. The third line returns to the first corner to close the shape.
int drawTriangle(lua_State* L)
{
    int p[6];
    for (int i = 0; i < 6; ++i) p[i] = checkRounded(L, i + 1);
    LCDFrameBuffer* fb = currentFrameBuffer();
    const LCDLineCap cap = LCDLineCap(txgfx.lineCapStyle);
    LCD_drawLine(fb, p[0], p[1], p[2], p[3], txgfx.lineWidth, txgfx.color, cap);
    LCD_drawLine(fb, p[2], p[3], p[4], p[5], txgfx.lineWidth, txgfx.color, cap);
    LCD_drawLine(fb, p[4], p[5], p[0], p[1], txgfx.lineWidth, txgfx.color, cap);
    return 0;
}

int fillTriangle(lua_State* L)
{
    int p[6];
    for (int i = 0; i < 6; ++i) p[i] = checkRounded(L, i + 1);
    LCD_fillTriangle(currentFrameBuffer(), p[0], p[1], p[2], p[3], p[4], p[5], txgfx.color);
    return 0;
}

// A segment object puts the optional width at index 2, four numbers put it at 5. An explicit width
// is rounded here, whereas drawRect truncates its own.
int drawLine(lua_State* L)
{
    float v[4];
    int next = 5;
    if (const float* s = testLineSegment(L, 1)) {
        memcpy(v, s, sizeof v);
        next = 2;
    } else if (!numbers(L, 1, 4, v)) {
        return luaL_error(L,
                          "drawLine takes either x1, y1, x2, and y2 arguments or a "
                          "quorvane.geometry.lineSegment object");
    }
    const int width = lua_isnoneornil(L, next) ? txgfx.lineWidth : checkRounded(L, next);
    line(currentFrameBuffer(), v[0], v[1], v[2], v[3], width, LCDLineCap(txgfx.lineCapStyle));
    return 0;
}

// NaN is a Lua number and would pass luaL_checknumber, so it is refused separately before it can
// reach the ellipse routines.
float checkAngle(lua_State* L, int index)
{
    const float a = luaL_checknumber(L, index);
    if (isnan(a)) luaL_error(L, "ellipse angle is not a number");
    return a;
}

// The number of arguments after the rectangle decides their meaning: one is a line width, two are
// the start and end angles, three are both angles and then the width. Without angles, start and
// end are both 0.
int drawEllipseInRect(lua_State* L)
{
    float v[4];
    const int next = rectArgs(
        L, v, "drawEllipseInRect takes either x, y, width, and height arguments or a quorvane.geometry.rect object");
    const int top = lua_gettop(L);
    float start = 0, end = 0;
    int widthIndex = next;
    if (top >= next + 1) {
        start = checkAngle(L, next);
        end = checkAngle(L, next + 1);
        widthIndex = next + 2;
    }
    // The width is read only when it is the very last argument. For a rect and two angles, top is
    // 3 and widthIndex is 4, so the width of the drawing state is used.
    const int lineWidth = top == widthIndex && !lua_isnil(L, widthIndex) ? checkRounded(L, widthIndex)
                                                                         : txgfx.lineWidth;
    float W = fabsf(v[2]), H = fabsf(v[3]);
    float left = v[2] < 0 ? v[0] + v[2] : v[0];
    float up = v[3] < 0 ? v[1] + v[3] : v[1];
    // Location 2 grows the rectangle by the full line width on each side and location 0 by its
    // integer half; location 1 leaves it as given. For line width 5 and location 0, g is 2, so
    // left moves back by 2 and W grows by 4.
    if (txgfx.strokeLocation == 2) {
        const float lw = float(txgfx.lineWidth);
        W += 2 * lw;
        H += 2 * lw;
        left -= lw;
        up -= lw;
    } else if (txgfx.strokeLocation == 0) {
        const float g = float(txgfx.lineWidth / 2);
        W += 2 * g;
        H += 2 * g;
        left -= g;
        up -= g;
    }
    LCD_drawEllipseInRect(currentFrameBuffer(), roundCoord(left), roundCoord(up), roundCoord(W), roundCoord(H),
                          lineWidth, start, end, txgfx.color);
    return 0;
}

// The angles count only as a pair: a single argument after the rectangle is ignored, and start and
// end stay 0.
int fillEllipseInRect(lua_State* L)
{
    float v[4];
    const int next = rectArgs(
        L, v, "fillEllipseInRect takes either x, y, width, and height arguments or a quorvane.geometry.rect object");
    float start = 0, end = 0;
    if (lua_gettop(L) >= next + 1) {
        start = checkAngle(L, next);
        end = checkAngle(L, next + 1);
    }
    LCD_fillEllipseInRect(currentFrameBuffer(), roundCoord(v[0]), roundCoord(v[1]), roundCoord(v[2]),
                          roundCoord(v[3]), start, end, txgfx.color);
    return 0;
}

// The polygon at index with its point count checked against its size.
const TXPolygon* checkPolygon(lua_State* L, int index)
{
    const TXPolygon* poly = testPolygon(L, index);
    if (poly == nullptr) lua_checkClassUserdata(L, index, "quorvane.geometry.polygon");
    const size_t bytes = lua_rawlen(L, index);
    // The header takes 8 bytes and each point another 8, so three points need 32 bytes. Testing
    // bytes < 8 first keeps the unsigned subtraction from wrapping, and dividing the size avoids a
    // multiplication that could overflow. Callers rely on this before indexing points.
    if (poly->count < 0 || bytes < 8 || size_t(poly->count) > (bytes - 8) / 8) luaL_error(L, "invalid polygon");
    return poly;
}

// Coordinates given as numbers form a closed outline with the state's line width. A polygon object
// is closed only when its flag says so, and may be followed by a width.
int drawPolygon(lua_State* L)
{
    LCDFrameBuffer* fb = currentFrameBuffer();
    const LCDLineCap cap = LCDLineCap(txgfx.lineCapStyle);
    if (lua_type(L, 1) == LUA_TNUMBER) {
        const int top = lua_gettop(L);
        if (top < 2) return luaL_error(L, "drawPolygon expects at least 2 coordinates");
        // An odd trailing number is dropped by the division. The modulo below joins the last point
        // to the first: with six numbers n is 3, and i = 2 gives j = 0, a line from arguments 5
        // and 6 to 1 and 2.
        const int n = top / 2;
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            // Checked one by one, so a bad argument is reported in order.
            const int x1 = checkRounded(L, 2 * i + 1);
            const int y1 = checkRounded(L, 2 * i + 2);
            const int x2 = checkRounded(L, 2 * j + 1);
            const int y2 = checkRounded(L, 2 * j + 2);
            LCD_drawLine(fb, x1, y1, x2, y2, txgfx.lineWidth, txgfx.color, cap);
        }
        return 0;
    }
    const TXPolygon* poly = checkPolygon(L, 1);
    float width = float(txgfx.lineWidth);
    if (!lua_isnoneornil(L, 2)) width = luaL_checknumber(L, 2);
    const int w = roundCoord(width);
    const int n = poly->count;
    // Must come before the code below, which reads the first point and, for a closed polygon, the
    // point at n - 1.
    if (n == 0) return 0;
    const float* p = poly->points;
    // A single point has no edge, so it is drawn as a square centred on it: width 4 at (10, 10)
    // fills from (8, 8) with size 4.
    if (n == 1) {
        LCD_fillRect(fb, roundCoord(p[0] - width / 2), roundCoord(p[1] - width / 2), w, w, txgfx.color);
        return 0;
    }
    for (int i = 0; i + 1 < n; ++i) line(fb, p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3], w, cap);
    if (poly->closed) line(fb, p[2 * (n - 1)], p[2 * (n - 1) + 1], p[0], p[1], w, cap);
    return 0;
}

// Both argument forms end up as one array of rounded x, y pairs. The number form needs at least
// three pairs and drops an odd trailing value; the object form must be closed.
int fillPolygon(lua_State* L)
{
    int n;
    const TXPolygon* poly = nullptr;
    if (lua_type(L, 1) == LUA_TNUMBER) {
        if (lua_gettop(L) < 6) return luaL_error(L, "fillPolygon expects at least 3 x,y coordinate pairs");
        n = lua_gettop(L) / 2;
    } else {
        poly = checkPolygon(L, 1);
        if (!poly->closed) return luaL_error(L, "Can't fill an open polygon!");
        n = poly->count;
    }
    // Room for 32 points on the stack, so small polygons need no allocation; 33 or more go to the
    // heap.
    int32_t local[64];
    int32_t* points = local;
    if (n > 32) {
        points = static_cast<int32_t*>(qv_malloc(sizeof(int32_t) * 2 * size_t(n)));
        if (points == nullptr) return luaL_error(L, "malloc failed: out of memory");
    }
    // Set up before the coordinates are read and tied to the scope, so the exit below needs no
    // free of its own. The comparison keeps the stack array from being passed to qv_free.
    qvapi::ScopeGuard freePoints([&] {
        if (points != local) qv_free(points);
    });
    for (int i = 0; i < 2 * n; ++i) points[i] = poly ? roundCoord(poly->points[i]) : checkRounded(L, i + 1);
    LCD_fillPolygon(currentFrameBuffer(), n, points, txgfx.color, LCDFillRule(txgfx.polygonFillRule));
    return 0;
}

// Copies the display's picture into a new image, converted to the scale and inversion of the
// current frame buffer, so that it matches what is being drawn there.
int getDisplayImage(lua_State* L)
{
    LCDFrameBuffer* d = LCD_displayFrameBuffer();
    LCDFrameBuffer* c = LCD_currentFrameBuffer();
    const int sd = LCDDisplayState_scale(d->displayState), sc = LCDDisplayState_scale(c->displayState);
    LCDBitmap* image;
    if (sd == sc) {
        image = LCDBitmap_copy(d->bitmap);
        if (image == nullptr) return luaL_error(L, "malloc failed: out of memory");
    } else {
        // Scales are shift counts, so sizes are powers of two apart. With display scale 0 and
        // current scale 1, the image has half the width and height and f is 0.5; with 2 and 0 it
        // has full size and f is 4.
        const int w = kFrameBufferWidth >> sc, h = kFrameBufferHeight >> sc;
        image = newLCDBitmap(nullptr, nullptr, w, h, 0);
        if (image == nullptr) return luaL_error(L, "malloc failed: out of memory");
        const float f = float(1 << sd) / float(1 << sc);
        LCDBitmap_drawScaled(image, nullptr, d->bitmap, 0, 0, kDrawModeCopy, f, f, LCDRect{0, w, 0, h});
    }
    // Toggles the flag only when the two inversion states differ; when they agree, the copied
    // pixels already have the right sense.
    if (LCDDisplayState_inverted(d->displayState) != LCDDisplayState_inverted(c->displayState))
        image->flags ^= kBitmapInverted;
    newBitmapUserdata(L, image, int(LCDBitmap_size(image)));
    return 1;
}

// Takes its source from LCD_currentFrameBuffer(), not from the currentFrameBuffer() that the shape
// functions draw into. The copy is unconverted, with no change of scale or inversion.
int getWorkingImage(lua_State* L)
{
    LCDBitmap* image = LCDBitmap_copy(LCD_currentFrameBuffer()->bitmap);
    if (image == nullptr) return luaL_error(L, "malloc failed: out of memory");
    newBitmapUserdata(L, image, int(LCDBitmap_size(image)));
    return 1;
}

// Gives two results in either case, so a script can assign width and height together and test for
// nil when the file's size cannot be read.
int imageSizeAtPath(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    int w = 0, h = 0, compressed = 0;
    if (!qv_getImageFileInfo(path, &w, &h, &compressed)) {
        lua_pushnil(L);
        lua_pushnil(L);
    } else {
        lua_pushnumber(L, lua_Number(w));
        lua_pushnumber(L, lua_Number(h));
    }
    return 2;
}

// A null bitmap is reported and given size 0 by 0. In checkAlphaCollision this makes the overlap
// empty, so the function answers false before any mask is compared.
void fullSize(const LCDBitmap* b, int* w, int* h)
{
    if (b == nullptr) {
        qv_nullCheckFailed("LCDBitmap_getWidth", "bitmap");
        qv_nullCheckFailed("LCDBitmap_getHeight", "bitmap");
        *w = *h = 0;
        return;
    }
    *w = LCDBitmap_fullWidth(b);
    *h = LCDBitmap_fullHeight(b);
}

// Rectangles that do not meet yield right below left or bottom below top. The result is not
// normalised; the caller has to test it with LCDRect_isEmpty.
LCDRect intersect(LCDRect a, LCDRect b)
{
    LCDRect r{a.left > b.left ? a.left : b.left, a.right < b.right ? a.right : b.right,
              a.top > b.top ? a.top : b.top, a.bottom < b.bottom ? a.bottom : b.bottom};
    return r;
}

// Narrows the work to the overlap of both images before comparing masks. For 20 by 20 images at
// (10, 10) and (25, 15), the overlap runs from x 25 to 30 and y 15 to 30.
int checkAlphaCollision(lua_State* L)
{
    LCDBitmap* b1 = getBitmapFromUserdata(L, 1);
    const int x1 = checkRounded(L, 2), y1 = checkRounded(L, 3);
    const LCDFlip f1 = flipArg(L, 4);
    LCDBitmap* b2 = getBitmapFromUserdata(L, 5);
    const int x2 = checkRounded(L, 6), y2 = checkRounded(L, 7);
    const LCDFlip f2 = flipArg(L, 8);
    int w1, h1, w2, h2;
    fullSize(b1, &w1, &h1);
    fullSize(b2, &w2, &h2);
    LCDRect r{x1, qv_addClamped(x1, w1), y1, qv_addClamped(y1, h1)};
    // The area limits the test only with exactly 12 arguments. A negative size extends left or up:
    // rx 50 with rw -20 covers 30 to 50. llabs takes the magnitude in 64 bits, since the lowest
    // int has no positive counterpart.
    if (lua_gettop(L) == 12) {
        const int rx = checkRounded(L, 9), ry = checkRounded(L, 10), rw = checkRounded(L, 11),
                  rh = checkRounded(L, 12);
        const int left = rw < 0 ? qv_addClamped(rx, rw) : rx;
        const int top = rh < 0 ? qv_addClamped(ry, rh) : ry;
        const LCDRect area{left, qv_addClamped(left, llabs(rw)), top, qv_addClamped(top, llabs(rh))};
        r = intersect(r, area);
    }
    r = intersect(r, LCDRect{x2, qv_addClamped(x2, w2), y2, qv_addClamped(y2, h2)});
    if (LCDRect_isEmpty(r)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // The mask test works relative to the first image, so x1 and y1 are subtracted from the
    // overlap and from the second position. In the example above, x 15 to 20 and y 5 to 20 remain,
    // with the second image offset by (15, 5).
    const LCDRect local{qv_addClamped(r.left, -int64_t(x1)), qv_addClamped(r.right, -int64_t(x1)),
                        qv_addClamped(r.top, -int64_t(y1)), qv_addClamped(r.bottom, -int64_t(y1))};
    lua_pushboolean(L, LCDBitmap_checkMaskCollision(b1, f1, b2, f2, local, qv_addClamped(x2, -int64_t(x1)),
                                                    qv_addClamped(y2, -int64_t(y1))));
    return 1;
}

// Anything but a real number, numeric strings included, counts as 0 without an error.
float optNumber(lua_State* L, int index) { return lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : 0; }
// lua_isinteger looks at the stored representation, so the float 4.0 gives 0 just as nil does.
int optInteger(lua_State* L, int index) { return lua_isinteger(L, index) ? int(lua_tointeger(L, index)) : 0; }

// With fewer than five arguments their count picks the dimensions, so a nil z followed by a repeat
// still selects three dimensions with z 0. From five on, octaves and persistence are both required
// and nil selects instead: nil at 3 drops z, nil at 2 and 3 leaves only x.
int perlin(lua_State* L)
{
    const float x = luaL_checknumber(L, 1);
    const float y = optNumber(L, 2), z = optNumber(L, 3);
    const int repeat = optInteger(L, 4);
    const int top = lua_gettop(L);
    float result;
    if (top < 5) {
        if (top <= 1)
            result = perlin1(repeat, x);
        else if (top == 2)
            result = perlin2(repeat, x, y);
        else
            result = perlin3(repeat, x, y, z);
    } else {
        const int octaves = int(luaL_checkinteger(L, 5));
        const float persistence = luaL_checknumber(L, 6);
        if (!lua_isnil(L, 3))
            result = perlin3_octave(repeat, octaves, x, y, z, persistence);
        else if (!lua_isnil(L, 2))
            result = perlin2_octave(repeat, octaves, x, y, persistence);
        else
            result = perlin1_octave(repeat, octaves, x, persistence);
    }
    lua_pushnumber(L, result);
    return 1;
}

int perlinArray(lua_State* L)
{
    const int count = int(luaL_checkinteger(L, 1));
    float x = luaL_checknumber(L, 2);
    const float dx = luaL_checknumber(L, 3);
    float y = optNumber(L, 4);
    const float dy = optNumber(L, 5);
    float z = optNumber(L, 6);
    const float dz = optNumber(L, 7);
    const int repeat = optInteger(L, 8);
    // An explicit nil at 6 leaves out z, and nil at both 4 and 6 leaves one dimension. A number at
    // 6 selects three dimensions whatever stands at 4, with y then starting at 0 if it is nil.
    const int dims = lua_type(L, 6) != LUA_TNIL ? 3 : lua_type(L, 4) != LUA_TNIL ? 2 : 1;
    const bool octave = lua_gettop(L) >= 9;
    int octaves = 0;
    float persistence = 0;
    if (octave) {
        octaves = int(luaL_checkinteger(L, 9));
        persistence = luaL_checknumber(L, 10);
    }
    // The size is only a preallocation hint and must not be negative. A count of zero or less
    // skips the loop and returns an empty table.
    lua_createtable(L, count > 0 ? count : 0, 0);
    for (int i = 1; i <= count; ++i) {
        float v;
        if (octave)
            v = dims == 3   ? perlin3_octave(repeat, octaves, x, y, z, persistence)
                : dims == 2 ? perlin2_octave(repeat, octaves, x, y, persistence)
                            : perlin1_octave(repeat, octaves, x, persistence);
        else
            v = dims == 3 ? perlin3(repeat, x, y, z) : dims == 2 ? perlin2(repeat, x, y) : perlin1(repeat, x);
        lua_pushnumber(L, v);
        lua_rawseti(L, -2, i);
        // Positions are accumulated in float rather than computed from i, so rounding errors add
        // up over long arrays.
        x += dx;
        y += dy;
        z += dz;
    }
    return 1;
}

}  // namespace

// The null entry ends the list, as luaL_Reg arrays carry no length; new functions go before it.
// This table is the only way out of the unnamed namespace for the functions above.
extern "C" const luaL_Reg tx_graphicsDrawFunctions[] = {
    {"clear", clear, 0},
    {"drawPixel", drawPixel, 0},
    {"drawRect", drawRect, 0},
    {"fillRect", fillRect, 0},
    {"drawRoundRect", drawRoundRect, 0},
    {"fillRoundRect", fillRoundRect, 0},
    {"drawTriangle", drawTriangle, 0},
    {"fillTriangle", fillTriangle, 0},
    {"drawLine", drawLine, 0},
    {"drawEllipseInRect", drawEllipseInRect, 0},
    {"fillEllipseInRect", fillEllipseInRect, 0},
    {"drawPolygon", drawPolygon, 0},
    {"fillPolygon", fillPolygon, 0},
    {"getDisplayImage", getDisplayImage, 0},
    {"getWorkingImage", getWorkingImage, 0},
    {"imageSizeAtPath", imageSizeAtPath, 0},
    {"checkAlphaCollision", checkAlphaCollision, 0},
    {"perlin", perlin, 0},
    {"perlinArray", perlinArray, 0},
    {nullptr, nullptr, 0},
};
