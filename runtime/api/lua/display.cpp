// quorvane.display: how the screen frame buffer is shown (scale, inversion,
// mosaic, offset, flip), the frame rate, and loading an image file straight
// into the screen.
#include <string.h>

#include "api/datafile.h"
#include "api/lua/graphics.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/saturate.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"

using namespace txg;

namespace {

// Lets Lua read and change how the screen frame buffer is presented. Most getters decode the
// packed displayState of the frame that screen() picks, the graphics context's frame buffer if set
// and else the current one, and the matching setters pass that frame to the LCD calls. Scale is
// held as a power-of-two exponent, so sizes come from shifting the full dimensions. The refresh
// rate and flip go to platform calls instead, and loadImage writes straight into the current frame
// buffer's bitmap.
LCDFrameBuffer* screen() { return txgfx.framebuffer != nullptr ? txgfx.framebuffer : LCD_currentFrameBuffer(); }
// The exponent of the scale: codes 0, 1, 2 and 3 stand for scales 1, 2, 4 and 8.
int scaleCode() { return LCDDisplayState_scale(screen()->displayState); }

int flush(lua_State*)
{
    display();
    return 0;
}

int getRect(lua_State* L)
{
    const int s = scaleCode();
    // The visible area shrinks as the scale grows: at code 1 each side is half the full size, at
    // code 2 a quarter.
    pushRect(L, 0, 0, float(kFrameBufferWidth >> s), float(kFrameBufferHeight >> s));
    return 1;
}

int getWidth(lua_State* L)
{
    lua_pushinteger(L, kFrameBufferWidth >> scaleCode());
    return 1;
}

int getHeight(lua_State* L)
{
    lua_pushinteger(L, kFrameBufferHeight >> scaleCode());
    return 1;
}

int getSize(lua_State* L)
{
    lua_pushinteger(L, kFrameBufferWidth >> scaleCode());
    lua_pushinteger(L, kFrameBufferHeight >> scaleCode());
    return 2;
}

int getScale(lua_State* L)
{
    lua_pushinteger(L, 1 << scaleCode());
    return 1;
}

int setScale(lua_State* L)
{
    uint32_t n = uint32_t(qv_truncToInt32(luaL_checknumber(L, 1)));
    int code = 0;
    // Counts halvings down to 1, which gives the base-2 logarithm rounded down: 4 goes 2, 1 and
    // gives code 2, while 3 goes straight to 1 and gives code 1, a scale of 2. Both 0 and 1 give
    // code 0.
    while (n > 1) {
        n /= 2;
        ++code;
    }
    LCD_setDisplayScale(screen(), code);
    return 0;
}

int getInverted(lua_State* L)
{
    lua_pushboolean(L, LCDDisplayState_inverted(screen()->displayState));
    return 1;
}

int setInverted(lua_State* L)
{
    int flag;
    // Numbers are handled apart because Lua treats 0 as true, while here 0 must turn inversion
    // off. Truncation makes 0.5 count as 0 as well, and a missing argument or another type gives
    // 0.
    if (lua_type(L, 1) == LUA_TBOOLEAN)
        flag = lua_toboolean(L, 1);
    else
        flag = lua_isnumber(L, 1) ? qv_truncToInt32(lua_tonumber(L, 1)) : 0;
    LCD_setDisplayInverted(screen(), flag);
    return 0;
}

int getMosaic(lua_State* L)
{
    lua_pushinteger(L, LCDDisplayState_mosaicX(screen()->displayState));
    lua_pushinteger(L, LCDDisplayState_mosaicY(screen()->displayState));
    return 2;
}

int setMosaic(lua_State* L)
{
    const int x = truncCoord(luaL_checknumber(L, 1));
    // With one argument, or nil as the second, the same amount applies to both axes.
    const int y = lua_isnoneornil(L, 2) ? x : truncCoord(luaL_checknumber(L, 2));
    LCD_setDisplayMosaic(screen(), x, y);
    return 0;
}

int getOffset(lua_State* L)
{
    lua_pushinteger(L, LCDDisplayState_offsetX(screen()->displayState));
    lua_pushinteger(L, LCDDisplayState_offsetY(screen()->displayState));
    return 2;
}

int setOffset(lua_State* L)
{
    const int dx = checkRounded(L, 1);
    const int dy = checkRounded(L, 2);
    LCD_setDisplayOffset(screen(), dx, dy);
    return 0;
}

int getRefreshRateLua(lua_State* L)
{
    lua_pushnumber(L, getRefreshRate());
    return 1;
}

int setRefreshRateLua(lua_State* L)
{
    setRefreshRate(luaL_checknumber(L, 1));
    return 0;
}

int setFlipped(lua_State* L)
{
    const int upsideDown = qv_getFlipped() ? 1 : 0;
    // The requested flips are combined with the device's own orientation by exclusive or, which is
    // why every operand is first reduced to 0 or 1. With the device flipped, (true, false) becomes
    // 0 and 1, and (false, false) becomes 1 and 1.
    qv_setDisplayFlipped(upsideDown ^ (lua_toboolean(L, 1) ? 1 : 0), upsideDown ^ (lua_toboolean(L, 2) ? 1 : 0));
    return 0;
}

int loadImage(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    LCDBitmap* bitmap = frame->bitmap;
    LCDBitmap saved;
    memcpy(&saved, bitmap, sizeof saved);
    // A non-null buffer makes the loader fill the frame's own memory instead of allocating. The
    // file's image header therefore lands on top of the bitmap's, which is why a copy was saved
    // first.
    void* buffer = bitmap;
    int size = int(LCDBitmap_size(bitmap));
    if (qv_loadDataAtPathIntoBuffer(path, kQVDataFileImage, 0, &buffer, &size, nullptr) != kQVLoadOK) {
        // A load that failed part-way may have written the header already.
        memcpy(bitmap, &saved, sizeof saved);
        lua_pushboolean(L, 0);
        const char* error = qv_getLoadError();
        // Pushing a null string would give nil, so the empty text keeps the second result a
        // string.
        lua_pushstring(L, error != nullptr ? error : "");
        return 2;
    }
    // The header just loaded must equal the frame's byte for byte, or later drawing would use the
    // wrong layout. The saved one goes back before the error is raised, since luaL_error does not
    // return.
    if (memcmp(bitmap, &saved, sizeof saved) != 0) {
        memcpy(bitmap, &saved, sizeof saved);
        return luaL_error(L, "loaded file properties don't match framebuffer's");
    }
    // The rows were written without any drawing call, so the full range, both ends included, is
    // marked as changed here.
    LCD_addUpdateRange(frame, 0, 239);
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

// A const object at namespace scope is otherwise private to its source file in C++; extern makes
// the table visible to others. The null entry marks its end.
extern "C" const luaL_Reg tx_displayFunctions[] = {
    {"flush", flush, 0},
    {"getRect", getRect, 0},
    {"getWidth", getWidth, 0},
    {"getHeight", getHeight, 0},
    {"getSize", getSize, 0},
    {"getScale", getScale, 0},
    {"setScale", setScale, 0},
    {"getInverted", getInverted, 0},
    {"setInverted", setInverted, 0},
    {"getMosaic", getMosaic, 0},
    {"setMosaic", setMosaic, 0},
    {"getOffset", getOffset, 0},
    {"setOffset", setOffset, 0},
    {"getRefreshRate", getRefreshRateLua, 0},
    {"setRefreshRate", setRefreshRateLua, 0},
    {"setFlipped", setFlipped, 0},
    {"loadImage", loadImage, 0},
    {nullptr, nullptr, 0},
};
