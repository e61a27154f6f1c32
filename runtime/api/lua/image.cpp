// quorvane.graphics.image: one-bit bitmaps for Lua. Creating, loading and
// copying images, drawing them into the current target in every way the
// library offers, derived images, and mask editing.
#include <math.h>
#include <string.h>

#include "api/lua/graphics.h"
#include "api/lua/scopeguard.h"
#include "api/datafile.h"
#include "base/mem.h"
#include "base/globals.h"
#include "base/saturate.h"
#include "gfx/blur.h"
#include "gfx/dither.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "gfx/lcd_transform.h"
#include "gfx/transform.h"
#include "gfx/vcr.h"
#include "platform/platform.h"

using namespace txg;

namespace {

// Largest width or height an image record holds.
constexpr int kMaxImageSide = 65535;

LuaObject* self(lua_State* L) { return checkObject(L, 1, kImageClass); }
LCDBitmap* selfBitmap(lua_State* L) { return objBitmap(self(L)); }

// The size is cut to 31 bits so that it stays non-negative as an int. imageLoad later takes it
// back through sizeBits as the capacity of the pixel buffer, so each caller passes the real
// allocation size.
void pushNew(lua_State* L, LCDBitmap* bitmap, size_t size) { newBitmapUserdata(L, bitmap, int(size & 0x7FFFFFFF)); }

// The ownership word holds two things: the low bit, dropped by the shift, and above it the size in
// bytes.
uint32_t sizeBits(const LuaObject* obj) { return obj->ownership >> 1; }

// Frees the bitmap only when the owned flag is set; an object that merely refers to a bitmap
// leaves it alone. Clearing ptr afterwards makes a second run on the same object do nothing.
int imageGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj != nullptr && (obj->ownership & kLuaObjectOwned) && obj->ptr != nullptr) {
        freeLCDBitmap(static_cast<LCDBitmap*>(obj->ptr));
        obj->ptr = nullptr;
    }
    return 0;
}

// Answers the size keys directly and leaves the other keys to the metatable, where the methods are
// found. A key found in neither place reads as nil.
int imageIndex(lua_State* L)
{
    // The type is tested first because lua_tostring converts a number key in place, which would
    // alter the caller's key before the metatable lookup.
    if (lua_type(L, 2) == LUA_TSTRING) {
        const char* key = lua_tostring(L, 2);
        const bool width = strncmp(key, "width", 5) == 0, height = strncmp(key, "height", 6) == 0;
        if (width || height) {
            // A missing bitmap is reported and then read as size 0, so the script gets a number
            // rather than an error.
            LCDBitmap* b = selfBitmap(L);
            int v = 0;
            if (b == nullptr)
                qv_nullCheckFailed(width ? "LCDBitmap_getWidth" : "LCDBitmap_getHeight", "bitmap");
            else
                v = width ? LCDBitmap_fullWidth(b) : LCDBitmap_fullHeight(b);
            lua_pushinteger(L, v);
            return 1;
        }
    }
    if (lua_indexMetatable(L)) return 1;
    lua_pushnil(L);
    return 1;
}

// luaL_error leaves by a jump and does not come back, so callers may use the pointer right after
// their null test. The byte count is clamped because the message prints it as an int.
[[noreturn]] void mallocFailed(lua_State* L, int64_t bytes)
{
    luaL_error(L, "malloc(%d) failed: out of memory", int(qv_clampToInt32(bytes)));
    __builtin_unreachable();
}

// The type of the first argument chooses the form: a string is a path, a lone number is a buffer
// size, and two numbers are width and height with an optional colour. lua_type is used so that a
// string of digits still counts as a path.
int imageNew(lua_State* L)
{
    const int top = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char* path = lua_tostring(L, 1);
        // Imported images win over files. The userdata already on the stack is returned as it is,
        // so repeated calls with one path share a single object, and changes made through one
        // reference show in the others.
        if (lua_getImport(L, path) != LUA_TNIL && testObject(L, -1, kImageClass) != nullptr) return 1;
        // Drops the looked-up value, which was nil or not an image, before going on to the file.
        lua_settop(L, top);
        int size = 0;
        auto* bitmap = static_cast<LCDBitmap*>(qv_loadDataAtPath(path, kQVDataFileImage, &size, 0, nullptr));
        // A failed load is not raised as an error: the script gets nil and a message and can
        // decide for itself.
        if (bitmap == nullptr) {
            lua_pushnil(L);
            const char* error = qv_getLoadError();
            lua_pushstring(L, error != nullptr ? error : "unknown error");
            return 2;
        }
        bitmap->flags |= kBitmapMayMask;
        pushNew(L, bitmap, size_t(size));
        return 1;
    }
    // Makes an empty object with room to spare, meant to be filled by image:load(), which reuses
    // the buffer of the object it is called on.
    if (lua_type(L, 1) == LUA_TNUMBER && top == 1) {
        const int n = truncCoord(lua_tonumber(L, 1));
        // The buffer is n + 19 bytes but at least 32: 13 gives 32, 14 gives 33 and 100 gives 119.
        // The sum is done in 64 bits because n may be close to the int limit, and the next line
        // turns away totals that would not fit the 31-bit size record.
        const int64_t bytes = n >= 14 ? (int64_t(n) + 19 > 32 ? int64_t(n) + 19 : 32) : 32;
        if (bytes > 0x7FFFFFFF) mallocFailed(L, bytes);
        auto* bitmap = static_cast<LCDBitmap*>(qv_malloc(size_t(bytes)));
        if (bitmap == nullptr) mallocFailed(L, bytes);
        // Only the first 16 bytes are cleared; the rest stays uninitialised until something is
        // loaded. 16 is also the smallest capacity imageLoad accepts.
        memset(bitmap, 0, 16);
        pushNew(L, bitmap, size_t(bytes));
        return 1;
    }
    if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER) {
        const int width = truncCoord(lua_tonumber(L, 1));
        const int height = truncCoord(lua_tonumber(L, 2));
        const int color = lua_isnoneornil(L, 3) ? kColorClear : truncCoord(luaL_checknumber(L, 3));
        // The bounds are checked before any size is computed, so the row and allocation arithmetic
        // below works on sides from 1 to 65535.
        if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
            luaL_error(L, "invalid bitmap size: %d x %d", width, height);
        if (color < 0 || color > 2)
            luaL_error(L, "background color must be kColorClear, kColorBlack, or kColorWhite");
        // One bit per pixel, rounded up to whole bytes: a width of 8 takes 1 byte and a width of 9
        // takes 2.
        const int rowbytes = (width + 7) / 8;
        // Only a clear background needs a mask, since black and white images start out fully
        // opaque.
        const int withMask = color == kColorClear;
        const size_t bytes = LCDBitmap_allocSize(rowbytes, height, withMask);
        auto* bitmap = static_cast<LCDBitmap*>(qv_malloc(bytes));
        if (bitmap == nullptr) mallocFailed(L, int64_t(bytes));
        LCDBitmap_init(bitmap, nullptr, nullptr, width, height, rowbytes, withMask);
        // LCDRect lists its fields as left, right, top, bottom, so the full image is {0, width, 0,
        // height}. The same order holds for the rectangles built further down.
        if (color != kColorClear)
            LCDBitmap_fillRect(bitmap, nullptr, 0, 0, width, height, LCDColor(color), LCDRect{0, width, 0, height});
        // This comes after the fill so that a new image starts with the changed flag unset,
        // whatever the fill did to it.
        bitmap->flags &= uint16_t(~kBitmapChanged);
        pushNew(L, bitmap, bytes);
        return 1;
    }
    return luaL_error(L,
                      "quorvane.graphics.image.new() expects a dimensions argument (with optional background "
                      "color) or a file name");
}

// Loads a file into the buffer this object already has, so the object keeps its identity for
// everyone who holds it. Success returns true; failure returns false and a message. A path that
// names an import is raised as an error instead.
int imageLoad(lua_State* L)
{
    LuaObject* obj = self(L);
    const char* path = luaL_checkstring(L, 2);
    const int top = lua_gettop(L);
    if (lua_getImport(L, path) != LUA_TNIL)
        luaL_error(L, "the image at %s was imported into main.qvz, so it can't be loaded from disk", path);
    lua_settop(L, top);
    // The loader gets the addresses of local copies, so the object's own pointer and recorded
    // capacity are not changed by this call.
    void* buffer = obj->ptr;
    int size = int(sizeBits(obj));
    // The order matters: a missing buffer or one under 16 bytes ends the test before the loader is
    // called with it.
    if (buffer == nullptr || size < 16 ||
        qv_loadDataAtPathIntoBuffer(path, kQVDataFileImage, 0, &buffer, &size, nullptr) != kQVLoadOK) {
        lua_pushboolean(L, 0);
        const char* error = qv_getLoadError();
        lua_pushstring(L, error != nullptr ? error : "unknown error");
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int imageCopy(lua_State* L)
{
    LCDBitmap* copy = LCDBitmap_copy(selfBitmap(L));
    if (copy == nullptr) return luaL_error(L, "copyImage failed: out of memory");
    pushNew(L, copy, LCDBitmap_size(copy));
    return 1;
}

// Returns two values in either case, so a script can always unpack width and height; a missing
// bitmap gives 0, 0.
int imageGetSize(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    if (b == nullptr) {
        qv_nullCheckFailed("LCDBitmap_getWidth", "bitmap");
        qv_nullCheckFailed("LCDBitmap_getHeight", "bitmap");
        lua_pushinteger(L, 0);
        lua_pushinteger(L, 0);
        return 2;
    }
    lua_pushinteger(L, LCDBitmap_fullWidth(b));
    lua_pushinteger(L, LCDBitmap_fullHeight(b));
    return 2;
}

int imageHasMask(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    lua_pushboolean(L, b != nullptr && (b->flags & kBitmapHasMask));
    return 1;
}

// The new mask is opaque unless the script says otherwise. For an integer only 1 means opaque, so
// 0 and 2 both give a transparent mask; a boolean is taken as it is, and other values keep the
// default.
int imageAddMask(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    int opaque = 1;
    if (lua_isinteger(L, 2))
        opaque = lua_tointeger(L, 2) == 1;
    else if (lua_type(L, 2) == LUA_TBOOLEAN)
        opaque = lua_toboolean(L, 2);
    LCDBitmap_addMask(b, nullptr, opaque);
    return 0;
}

// Unlike addMask, the default here is transparent: with no argument the mask is erased to 0, and
// the integer 1 makes it opaque.
int imageClearMask(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    if (b == nullptr) return 0;
    const int opaque = lua_isinteger(L, 2) && lua_tointeger(L, 2) == 1;
    LCDBitmap_removePadding(b);
    LCDBitmap_eraseMask(b, opaque);
    return 0;
}

int imageRemoveMask(lua_State* L)
{
    if (LCDBitmap* b = selfBitmap(L)) LCDBitmap_removeMask(b);
    return 0;
}

// luaL_error does not return, so reaching the end means the mask was set. The mask argument may be
// an image of any origin, but the library refuses one that does not suit the destination.
int imageSetMaskImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    LCDBitmap* mask = getBitmapFromUserdata(L, 2);
    if (b == nullptr || !LCDBitmap_setMaskImage(b, mask))
        luaL_error(L, "Error adding mask. The mask image should be the same size as the destination image.");
    return 0;
}

int imageGetMaskImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    if (b == nullptr || !(b->flags & kBitmapHasMask)) {
        lua_pushnil(L);
        return 1;
    }
    LCDBitmap* mask = LCDBitmap_getMaskImage(b);
    if (mask == nullptr) return luaL_error(L, "malloc failed: out of memory");
    // Size 0 is passed here instead of an allocation size, unlike the images made through pushNew.
    newBitmapUserdata(L, mask, 0);
    // The mask object stores the image it came from in its second user value. That reference keeps
    // the collector from freeing the image while a script still holds the mask. lua_setiuservalue
    // pops the image again, leaving the mask on top as the result.
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 2);
    return 1;
}

// Sets both planes, the pixels and the mask, so that the whole image ends up in one colour.
int imageClear(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const int color = int(luaL_checkinteger(L, 2));
    if (b == nullptr) return 0;
    LCDBitmap_removePadding(b);
    // Clear and black both write black pixels here; what tells them apart is the mask set below.
    LCDBitmap_erase(b, color == kColorWhite);
    if (color == kColorClear) {
        // A clear image cannot exist without a mask, so one is added, already transparent, when it
        // is missing.
        if (!(b->flags & kBitmapHasMask))
            LCDBitmap_addMask(b, nullptr, 0);
        else
            LCDBitmap_eraseMask(b, 0);
    } else if (b->flags & kBitmapHasMask) {
        // Without this, the new colour would stay hidden wherever the old mask was transparent. An
        // image with no mask is opaque already and needs nothing.
        LCDBitmap_eraseMask(b, 1);
    }
    return 0;
}

int imageSample(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const int x = checkRounded(L, 2), y = checkRounded(L, 3);
    if (b == nullptr || x < 0 || y < 0 || x > LCDBitmap_fullWidth(b) || y > LCDBitmap_fullHeight(b)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, LCDBitmap_sample(b, x, y));
    return 1;
}

// Follows Lua truth rules: nil, false or a missing argument turns inversion off, and every other
// value, 0 included, turns it on.
int imageSetInverted(lua_State* L)
{
    if (LCDBitmap* b = selfBitmap(L)) LCDBitmap_setInverted(b, lua_toboolean(L, 2));
    return 0;
}

// Shared body of draw and drawIgnoringOffset. The position is a point object or two numbers, then
// come the flip and an optional source rectangle. A source rectangle is drawn by narrowing the
// clip to the target box and drawing the whole bitmap shifted, so that the wanted part falls
// inside the box.
int drawCommon(lua_State* L, int ignoreOffset)
{
    LCDBitmap* b = selfBitmap(L);
    float pos[2];
    // Index of the flip argument, 3 after a point and 4 after two numbers. The source rectangle
    // starts one place later.
    int next;
    if (const float* p = testPoint(L, 2)) {
        memcpy(pos, p, sizeof pos);
        next = 3;
    } else if (lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER) {
        pos[0] = lua_tonumber(L, 2);
        pos[1] = lua_tonumber(L, 3);
        next = 4;
    } else {
        return luaL_error(L,
                          "quorvane.graphics.image:draw() takes either x, y, arguments or a "
                          "quorvane.geometry.point object");
    }
    const LCDFlip flip = flipArg(L, next);
    const int x = floorCoord(pos[0]), y = floorCoord(pos[1]);
    LCDFrameBuffer* fb = currentFrameBuffer();
    float src[4];
    bool hasSource = false;
    if (const float* r = testRect(L, next + 1)) {
        memcpy(src, r, sizeof src);
        hasSource = true;
    } else if (!lua_isnoneornil(L, next + 1)) {
        // Once the first source argument is present, all four of x, y, width and height must be
        // numbers, or Lua raises an error.
        for (int i = 0; i < 4; ++i) src[i] = luaL_checknumber(L, next + 1 + i);
        hasSource = true;
    }
    if (b == nullptr) return 0;
    if (!hasSource) {
        LCD_drawBitmap(fb, b, x, y, LCDDrawMode(txgfx.drawMode), flip, ignoreOffset);
        return 0;
    }
    const int sx = floorCoord(src[0]), sy = floorCoord(src[1]), sw = floorCoord(src[2]), sh = floorCoord(src[3]);
    const int64_t W = LCDBitmap_fullWidth(b), H = LCDBitmap_fullHeight(b);
    // The source rectangle is given in unflipped coordinates, so a flip mirrors its origin. With W
    // = 100, sx = 10 and sw = 20, columns 10 to 29 appear at 70 to 89 in the flipped image, and ox
    // becomes 100 - 30 = 70. The sum is taken in 64 bits so that extreme arguments cannot overflow
    // it.
    const int64_t ox = (flip & kImageFlippedX) ? W - (int64_t(sw) + sx) : sx;
    const int64_t oy = (flip & kImageFlippedY) ? H - (int64_t(sh) + sy) : sy;
    int64_t left = x, top = y;
    // The clip box has to move with the draw offset whenever the draw below is told to apply it;
    // otherwise box and bitmap would drift apart.
    if (!ignoreOffset) {
        left += fb->drawState.offsetX;
        top += fb->drawState.offsetY;
    }
    const LCDRect saved = LCD_getClipRect(fb);
    const LCDRect box{qv_clampToInt32(left), qv_clampToInt32(left + sw), qv_clampToInt32(top),
                      qv_clampToInt32(top + sh)};
    // Intersecting keeps the clip the script has already set: the source box can narrow it but not
    // widen it.
    LCDRect clip = LCDRect_intersection(saved, box);
    if (LCDRect_isEmpty(clip)) return 0;
    // Declared after the early return, because until then the clip is untouched. From here on,
    // leaving the function puts the old clip back.
    qvapi::ScopeGuard restore([&] { LCD_setClipRect(fb, saved); });
    LCD_setClipRect(fb, clip);
    // Shifting by the origin puts the source corner on x, y: with x = 50 and ox = 10 the bitmap
    // starts at 40, so its column 10 lands on 50, the left edge of the box.
    LCD_drawBitmap(fb, b, qv_clampToInt32(int64_t(x) - ox), qv_clampToInt32(int64_t(y) - oy),
                   LCDDrawMode(txgfx.drawMode), flip, ignoreOffset);
    return 0;
}

int imageDraw(lua_State* L) { return drawCommon(L, 0); }
int imageDrawIgnoringOffset(lua_State* L) { return drawCommon(L, 1); }

int imageDrawTiled(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    float v[4];
    int next;
    if (const float* r = testRect(L, 2)) {
        memcpy(v, r, sizeof v);
        next = 3;
    } else {
        // The types are tested one by one so that a wrong argument gives the message naming both
        // accepted forms.
        for (int i = 0; i < 4; ++i) {
            if (lua_type(L, 2 + i) != LUA_TNUMBER)
                return luaL_error(L,
                                  "drawTiled takes either x, y, width, height arguments or a "
                                  "quorvane.geometry.rect object");
            v[i] = lua_tonumber(L, 2 + i);
        }
        next = 6;
    }
    const LCDFlip flip = flipArg(L, next);
    if (b == nullptr) return 0;
    const int x = floorCoord(v[0]), y = floorCoord(v[1]), w = floorCoord(v[2]), h = floorCoord(v[3]);
    // A negative size extends the area to the left or upwards: x = 10 with w = -4 gives left = 6
    // and, below, right = 10.
    const int left = w < 0 ? qv_addClamped(x, w) : x;
    const int top = h < 0 ? qv_addClamped(y, h) : y;
    // The size is widened before it is negated, because the negative of the smallest int does not
    // fit in an int.
    const LCDRect rect{left, qv_addClamped(left, w < 0 ? -int64_t(w) : w), top,
                       qv_addClamped(top, h < 0 ? -int64_t(h) : h)};
    LCD_drawBitmapTiled(currentFrameBuffer(), b, rect, LCDDrawMode(txgfx.drawMode), flip);
    return 0;
}

int imageDrawScaled(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const int x = checkRounded(L, 2), y = checkRounded(L, 3);
    const float scale = luaL_checknumber(L, 4);
    // Without a separate vertical scale the horizontal one is used for both, which keeps the
    // proportions. The other scaling functions follow the same rule.
    const float yScale = lua_isnoneornil(L, 5) ? scale : luaL_checknumber(L, 5);
    if (b != nullptr) LCD_drawBitmapScaled(currentFrameBuffer(), b, x, y, LCDDrawMode(txgfx.drawMode), scale, yScale);
    return 0;
}

// Rejects NaN but lets infinities through. Shared by drawRotated and rotatedImage.
float checkAngle(lua_State* L, int index)
{
    const float angle = luaL_checknumber(L, index);
    if (isnan(angle)) luaL_error(L, "rotation angle is not a number");
    return angle;
}

int imageDrawRotated(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const int x = floorCoord(luaL_checknumber(L, 2)), y = floorCoord(luaL_checknumber(L, 3));
    // The rounding that follows works in double, so 33.337 becomes 33.34. Angles of 1.0e7 and
    // above skip it: floats that large have no fractional part left to round.
    float angle = checkAngle(L, 4);
    // Hundredths of a degree, ties to even.
    if (fabsf(angle) < 1.0e7f) angle = float(nearbyint(double(angle) * 100.0) / 100.0);
    const float scale = lua_isnoneornil(L, 5) ? 1.0f : luaL_checknumber(L, 5);
    const float yScale = lua_isnoneornil(L, 6) ? scale : luaL_checknumber(L, 6);
    float cx = 0.5f, cy = 0.5f;
    // The centre is taken only as a pair, so a lone seventh argument is ignored. Otherwise both
    // stay at 0.5.
    if (lua_gettop(L) >= 8) {
        cx = luaL_checknumber(L, 7);
        cy = luaL_checknumber(L, 8);
    }
    if (b != nullptr)
        LCD_drawBitmapRotated(currentFrameBuffer(), b, x, y, LCDDrawMode(txgfx.drawMode), angle, cx, cy, scale,
                              yScale);
    return 0;
}

// Takes 14 required numbers at stack positions 2 to 15, then the tile flag at 16. The first four
// are the target rectangle as x, y, width, height; the rest go into the sampler in the order
// given.
int imageDrawSampled(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    float v[14];
    for (int i = 0; i < 14; ++i) v[i] = luaL_checknumber(L, 2 + i);
    const int tile = lua_toboolean(L, 16);
    const float x0 = v[0], x1 = v[0] + v[2], y0 = v[1], y1 = v[1] + v[3];
    // Taking the smaller and larger edge allows negative sizes, and rounding outwards keeps partly
    // covered pixels: x = 1.5 with width 2 spans 1.5 to 3.5 and becomes 1 to 4.
    LCDRect rect{floorCoord(fminf(x0, x1)), ceilCoord(fmaxf(x0, x1)), floorCoord(fminf(y0, y1)),
                 ceilCoord(fmaxf(y0, y1))};
    LCDSampler s;
    s.targetCenterX = v[4];
    s.targetCenterY = v[5];
    s.xPerX = v[6];
    s.yPerX = v[7];
    s.xPerY = v[8];
    s.yPerY = v[9];
    s.sourceCenterX = v[10];
    s.sourceCenterY = v[11];
    s.depth = v[12];
    s.tilt = v[13];
    s.tile = tile;
    if (b != nullptr) LCD_drawBitmapSampled(currentFrameBuffer(), b, rect, LCDDrawMode(txgfx.drawMode), s);
    return 0;
}

// The linear part's inverse and the mapped corner bounds of a transform.
struct Mapping {
    float inv[4];  // xPerX, yPerX, xPerY, yPerY
    // Measured with the source centre at the origin. The transform's own translation is included;
    // a draw position is not and must be added by the caller.
    float minX, maxX, minY, maxY;
};

// mapCorners reads the result without a null test, so this relies on lua_checkClassUserdata
// raising the error for a wrong argument.
const float* checkTransform(lua_State* L, int index)
{
    const float* m = testTransform(L, index);
    if (m == nullptr) lua_checkClassUserdata(L, index, "quorvane.geometry.affineTransform");
    return m;
}

// Inverts the 2x2 part of the matrix and pushes the four bitmap corners through the full
// transform. Both users need the two results together: the bounds say which target pixels to
// visit, and the inverse says which source pixel each one reads. The bitmap must not be null.
Mapping mapCorners(lua_State* L, const float* m, const LCDBitmap* b, const char* name)
{
    const float m11 = m[0], m12 = m[1], tx = m[2], m21 = m[3], m22 = m[4], ty = m[5];
    // A scale of 2 across and 4 down has det = 8 and the inverse steps 4/8 = 0.5 and 2/8 = 0.25:
    // one target pixel to the right moves half a source pixel.
    const float det = m11 * m22 - m12 * m21;
    Mapping r;
    r.inv[0] = m22 / det;
    r.inv[1] = -m21 / det;
    r.inv[2] = -m12 / det;
    r.inv[3] = m11 / det;
    // Testing after the divisions works because float division by zero gives infinity or NaN
    // rather than a trap. The finite tests also catch a NaN determinant and one so small that the
    // quotients overflow.
    if (!(det != 0) || !isfinite(r.inv[0]) || !isfinite(r.inv[1]) || !isfinite(r.inv[2]) || !isfinite(r.inv[3]))
        luaL_error(L, "%s: the transform is not invertible", name);
    const float cx = float(LCDBitmap_fullWidth(b)) / 2, cy = float(LCDBitmap_fullHeight(b)) / 2;
    // Starting from the opposite infinities lets the first corner set all four bounds.
    r.minX = r.minY = INFINITY;
    r.maxX = r.maxY = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        // The two low bits of i choose the signs, which visits each corner once: i = 1 is (cx,
        // -cy) and i = 2 is (-cx, cy).
        const float px = (i & 1) ? cx : -cx, py = (i & 2) ? cy : -cy;
        const float X = m11 * px + m12 * py + tx, Y = m21 * px + m22 * py + ty;
        r.minX = fminf(r.minX, X);
        r.maxX = fmaxf(r.maxX, X);
        r.minY = fminf(r.minY, Y);
        r.maxY = fmaxf(r.maxY, Y);
    }
    return r;
}

// A sampler that puts the source centre on target point (px, py) of rect.
LCDSampler samplerFor(const Mapping& mp, LCDRect rect, float px, float py)
{
    LCDSampler s;
    // The edges can be clamped to the ends of the int range, so their difference is taken in 64
    // bits.
    const float w = float(int64_t(rect.right) - rect.left), h = float(int64_t(rect.bottom) - rect.top);
    // The centre is a fraction of the rectangle: with left = 10, w = 20 and px = 15 it is 0.25. An
    // empty side gives 0.5 and avoids a division by zero.
    s.targetCenterX = w > 0 ? (px - float(rect.left)) / w : 0.5f;
    s.targetCenterY = h > 0 ? (py - float(rect.top)) / h : 0.5f;
    // Older games add the target centre to the source centre in the library.
    s.sourceCenterX = qvxversion < 10500 ? 0.5f - s.targetCenterX : 0.5f;
    // For a target centre of 0.25 the older form passes 0.25, so that the two add up to 0.5, the
    // middle of the source.
    s.sourceCenterY = qvxversion < 10500 ? 0.5f - s.targetCenterY : 0.5f;
    // The sampler steps over target pixels and looks up the source, so it needs the inverse of the
    // transform, not the transform itself.
    s.xPerX = mp.inv[0];
    s.yPerX = mp.inv[1];
    s.xPerY = mp.inv[2];
    s.yPerY = mp.inv[3];
    s.tilt = 0;
    s.depth = 1;
    s.tile = 0;
    return s;
}

// The position x, y plus the transform's translation is where the centre of the image lands, not
// its top left corner.
int imageDrawWithTransform(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const float* m = checkTransform(L, 2);
    const float x = luaL_checknumber(L, 3), y = luaL_checknumber(L, 4);
    // This has to come before mapCorners, which reads the bitmap's size.
    if (b == nullptr) return 0;
    const Mapping mp = mapCorners(L, m, b, "drawWithTransform");
    // Rounded outwards so that edge pixels only partly covered by the transformed image are still
    // visited.
    const LCDRect rect{floorCoord(mp.minX + x), ceilCoord(mp.maxX + x), floorCoord(mp.minY + y),
                       ceilCoord(mp.maxY + y)};
    if (LCDRect_isEmpty(rect)) return 0;
    LCD_drawBitmapSampled(currentFrameBuffer(), b, rect, LCDDrawMode(txgfx.drawMode),
                          samplerFor(mp, rect, x + m[2], y + m[5]));
    return 0;
}

// Draws the transformed image into a new bitmap just large enough for its bounds. The translation
// moves the bounds but is taken out again by placing the new bitmap's origin at their rounded
// corner.
int imageTransformedImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const float* m = checkTransform(L, 2);
    if (b == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    const Mapping mp = mapCorners(L, m, b, "transformedImage");
    // For bounds of -5.5 to 5.5 this gives 6 - (-6) = 12. The 64-bit difference keeps clamped
    // extremes from wrapping before the limit check.
    const int64_t w = int64_t(ceilCoord(mp.maxX)) - floorCoord(mp.minX);
    const int64_t h = int64_t(ceilCoord(mp.maxY)) - floorCoord(mp.minY);
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide)
        luaL_error(L, "invalid bitmap size: %d x %d", int(qv_clampToInt32(w)), int(qv_clampToInt32(h)));
    const int width = int(w), height = int(h), rowbytes = (width + 7) / 8;
    // A mask is always allocated, even for an opaque source, because a rotated or skewed image
    // leaves corners of the new bitmap uncovered.
    const size_t bytes = LCDBitmap_allocSize(rowbytes, height, 1);
    auto* out = static_cast<LCDBitmap*>(qv_malloc(bytes));
    if (out == nullptr) mallocFailed(L, int64_t(bytes));
    LCDBitmap_init(out, nullptr, nullptr, width, height, rowbytes, 1);
    const LCDRect rect{0, width, 0, height};
    // The corners are symmetric about the translation, so the source centre
    // lands on the new bitmap's centre.
    const float px = m[2] - float(floorCoord(mp.minX));
    // For an 11 by 11 image and the identity, minY is -5.5 and its floor -6, so py = 6, the middle
    // of the 12 rows.
    const float py = m[5] - float(floorCoord(mp.minY));
    LCDBitmap_drawWithSampler(out, nullptr, b, rect, kDrawModeCopy, samplerFor(mp, rect, px, py), rect);
    out->flags &= uint16_t(~kBitmapChanged);
    pushNew(L, out, bytes);
    return 1;
}

int imageDrawBlurred(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const int top = lua_gettop(L);
    const int x = checkRounded(L, 2), y = checkRounded(L, 3), radius = checkRounded(L, 4);
    const int passes = int(luaL_checkinteger(L, 5));
    const int dither = int(luaL_checkinteger(L, 6));
    int xPhase = 0, yPhase = 0;
    if (dither != 0) {
        // With a dither type set, 8 arguments carry the two phases and 9 carry the phases followed
        // by the flip. With 7 the last one is the flip alone and the phases stay 0.
        if (top == 8 || top == 9) {
            xPhase = checkRounded(L, 7);
            yPhase = truncCoord(luaL_checknumber(L, 8));
        }
    } else {
        xPhase = top == 7 ? truncCoord(luaL_checknumber(L, 7)) : 128;
    }
    const LCDFlip flip = (top == 7 || top == 9) ? flipArg(L, top) : kImageUnflipped;
    if (b == nullptr) return 0;
    LCDFrameBuffer* fb = currentFrameBuffer();
    // Without a radius there is nothing to blur, so the plain draw is used and passes, dither and
    // phases have no effect.
    if (radius < 1) {
        LCD_drawBitmap(fb, b, x, y, LCDDrawMode(txgfx.drawMode), flip, 0);
        return 0;
    }
    if (!LCD_drawBitmapBlurred(fb, b, x, y, LCDDrawMode(txgfx.drawMode), flip, radius, passes,
                               LCDDitherType(dither), xPhase, yPhase, 1.0f))
        luaL_error(L, "image:drawBlurred(): out of memory");
    return 0;
}

// Fading goes through the blur routine with radius 0 and no passes, which leaves just the alpha
// and the dither. An alpha of 1 or more is an ordinary opaque draw.
int imageDrawFaded(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const int x = checkRounded(L, 2), y = checkRounded(L, 3);
    const float alpha = luaL_checknumber(L, 4);
    const int dither = int(luaL_checkinteger(L, 5));
    const LCDFlip flip = flipArg(L, 6);
    if (b == nullptr) return 0;
    LCDFrameBuffer* fb = currentFrameBuffer();
    if (alpha >= 1) {
        LCD_drawBitmap(fb, b, x, y, LCDDrawMode(txgfx.drawMode), flip, 0);
        return 0;
    }
    if (!LCD_drawBitmapBlurred(fb, b, x, y, LCDDrawMode(txgfx.drawMode), flip, 0, 0, LCDDitherType(dither), 0, 0,
                               alpha))
        luaL_error(L, "image:drawFaded() failed: out of memory");
    return 0;
}

// The source image is left as it is; the result is a separate object with its own bitmap.
int imageInvertedImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    if (b == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    LCDBitmap* out = LCDBitmap_invertedCopy(b);
    if (out == nullptr) return luaL_error(L, "LCDBitmap_invert() failed: out of memory");
    pushNew(L, out, LCDBitmap_size(out));
    return 1;
}

int imageVcrPauseFilterImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    if (b == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    LCDBitmap* out = LCDBitmap_vcrPauseFilter(b);
    if (out == nullptr) return luaL_error(L, "LCDBitmap_vcrPauseFilter() failed: out of memory");
    pushNew(L, out, LCDBitmap_size(out));
    return 1;
}

int imageBlurredImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const int top = lua_gettop(L);
    const int radius = checkRounded(L, 2);
    const int passes = int(luaL_checkinteger(L, 3));
    const int dither = int(luaL_checkinteger(L, 4));
    const bool pad = top >= 5 && lua_toboolean(L, 5);
    int xPhase = 0, yPhase = 0;
    // The phases count only as a pair, so a sixth argument without a seventh is ignored.
    if (top >= 7) {
        xPhase = checkRounded(L, 6);
        yPhase = checkRounded(L, 7);
    }
    // With nothing to blur, the result is the very same Lua object, not a copy, so a later change
    // to the result also changes the original.
    if (radius <= 0 || b == nullptr) {
        lua_pushvalue(L, 1);
        return 1;
    }
    LCDRect rect{0, LCDBitmap_fullWidth(b), 0, LCDBitmap_fullHeight(b)};
    // Padding makes room for the blur to spread past the edges: a 100 by 50 image with radius 3
    // covers -3 to 103 and -3 to 53, so the result is 106 by 56.
    if (pad) rect = LCDRect{-radius, qv_addClamped(rect.right, radius), -radius, qv_addClamped(rect.bottom, radius)};
    LCDBitmap* out = LCDBitmap_boxBlur(b, radius, passes, LCDDitherType(dither), xPhase, yPhase, 1.0f, rect);
    if (out == nullptr) return luaL_error(L, "LCDBitmap_boxBlur() failed: out of memory");
    pushNew(L, out, LCDBitmap_size(out));
    return 1;
}

int imageFadedImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    float alpha = luaL_checknumber(L, 2);
    const int dither = int(luaL_checkinteger(L, 3));
    // Comparisons with NaN are false, so a NaN passes through the clamp unchanged and needs the
    // separate test below, which turns it into 0.
    alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
    if (isnan(alpha)) alpha = 0;
    if (b == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    LCDBitmap* out = LCDBitmap_fadeImage(b, LCDDitherType(dither), 0, 0, alpha);
    if (out == nullptr) return luaL_error(L, "LCDBitmap_fadeImage() failed: out of memory");
    pushNew(L, out, LCDBitmap_size(out));
    return 1;
}

// Makes a new image from the two and changes neither. If either bitmap is missing the result is
// nil rather than an error.
int imageBlendWithImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    LCDBitmap* other = getBitmapFromUserdata(L, 2);
    const float alpha = luaL_checknumber(L, 3);
    const int dither = int(luaL_checkinteger(L, 4));
    if (b == nullptr || other == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    LCDBitmap* out = LCDBitmap_blendImages(b, other, LCDDitherType(dither), 0, 0, alpha);
    if (out == nullptr) return luaL_error(L, "LCDBitmap_blendImages() failed: out of memory");
    pushNew(L, out, LCDBitmap_size(out));
    return 1;
}

// The angle is used as given, without the rounding to hundredths that drawRotated applies.
int imageRotatedImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const float angle = checkAngle(L, 2);
    const float scale = lua_isnoneornil(L, 3) ? 1.0f : luaL_checknumber(L, 3);
    const float yScale = lua_isnoneornil(L, 4) ? scale : luaL_checknumber(L, 4);
    // Filled in by the call below and recorded with the object, in place of a separate
    // LCDBitmap_size call.
    size_t size = 0;
    LCDBitmap* out = LCDBitmap_createRotatedImage(b, &size, angle, scale, yScale);
    if (out == nullptr) return luaL_error(L, "rotatedImage() failed: out of memory");
    pushNew(L, out, size);
    return 1;
}

int imageScaledImage(lua_State* L)
{
    LCDBitmap* b = selfBitmap(L);
    const float scale = luaL_checknumber(L, 2);
    const float yScale = lua_isnoneornil(L, 3) ? scale : luaL_checknumber(L, 3);
    size_t size = 0;
    LCDBitmap* out = LCDBitmap_createScaledImage(b, &size, scale, yScale);
    if (out == nullptr) return luaL_error(L, "scaledImage() failed: out of memory");
    pushNew(L, out, size);
    return 1;
}

}  // namespace

extern "C" {

// Maps the Lua names to the functions above; the row of nulls ends the table. Apart from new,
// whose first argument is a path or a number, the listed methods expect the image itself as
// argument 1.
const luaL_Reg tx_imageFunctions[] = {
    {"__gc", imageGC, 0},
    {"__index", imageIndex, 0},
    {"new", imageNew, 0},
    {"load", imageLoad, 0},
    {"copy", imageCopy, 0},
    {"getSize", imageGetSize, 0},
    {"hasMask", imageHasMask, 0},
    {"addMask", imageAddMask, 0},
    {"clearMask", imageClearMask, 0},
    {"removeMask", imageRemoveMask, 0},
    {"setMaskImage", imageSetMaskImage, 0},
    {"getMaskImage", imageGetMaskImage, 0},
    {"clear", imageClear, 0},
    {"sample", imageSample, 0},
    {"setInverted", imageSetInverted, 0},
    {"draw", imageDraw, 0},
    {"drawIgnoringOffset", imageDrawIgnoringOffset, 0},
    {"drawTiled", imageDrawTiled, 0},
    {"drawScaled", imageDrawScaled, 0},
    {"drawRotated", imageDrawRotated, 0},
    {"drawSampled", imageDrawSampled, 0},
    {"drawWithTransform", imageDrawWithTransform, 0},
    {"drawBlurred", imageDrawBlurred, 0},
    {"drawFaded", imageDrawFaded, 0},
    {"invertedImage", imageInvertedImage, 0},
    {"vcrPauseFilterImage", imageVcrPauseFilterImage, 0},
    {"blurredImage", imageBlurredImage, 0},
    {"fadedImage", imageFadedImage, 0},
    {"blendWithImage", imageBlendWithImage, 0},
    {"rotatedImage", imageRotatedImage, 0},
    {"scaledImage", imageScaledImage, 0},
    {"transformedImage", imageTransformedImage, 0},
    {nullptr, nullptr, 0},
};

// Scripts pass these numbers back as the dither argument, and the functions above cast them
// straight to LCDDitherType. The values must therefore stay in step with that enum.
const RegConstant tx_imageConstants[] = {
    {"kDitherTypeNone", kRegConstantInt, {.i = 0}, 0},
    {"kDitherTypeDiagonalLine", kRegConstantInt, {.i = 1}, 0},
    {"kDitherTypeVerticalLine", kRegConstantInt, {.i = 2}, 0},
    {"kDitherTypeHorizontalLine", kRegConstantInt, {.i = 3}, 0},
    {"kDitherTypeScreen", kRegConstantInt, {.i = 4}, 0},
    {"kDitherTypeBayer2x2", kRegConstantInt, {.i = 5}, 0},
    {"kDitherTypeBayer4x4", kRegConstantInt, {.i = 6}, 0},
    {"kDitherTypeBayer8x8", kRegConstantInt, {.i = 7}, 0},
    {"kDitherTypeFloydSteinberg", kRegConstantInt, {.i = 8}, 0},
    {"kDitherTypeBurkes", kRegConstantInt, {.i = 9}, 0},
    {"kDitherTypeAtkinson", kRegConstantInt, {.i = 10}, 0},
    {nullptr, 0, {.i = 0}, 0},
};

}  // extern "C"
