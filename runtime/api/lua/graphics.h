// The Lua graphics bindings: one drawing state for all of a game's Lua
// drawing (colour or pattern, background, draw mode, line settings, fonts,
// target and stencil) with a stack of saved contexts, the module tables
// quorvane.graphics and quorvane.display, and the image, image-table and
// font classes. Main loop only.
#ifndef QV_API_LUA_GRAPHICS_H
#define QV_API_LUA_GRAPHICS_H

#include <stdint.h>

#include "api/lua/luautil.h"
#include "gfx/bitmap.h"
#include "gfx/bitmaptable.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kImageClass "quorvane.graphics.image"
#define kImageTableClass "quorvane.graphics.imagetable"
#define kFontClass "quorvane.graphics.font"

// A saved drawing context (game heap). Records are reused through a free
// list and never freed while the game runs.
typedef struct TXGraphicsContext {
    struct TXGraphicsContext* next;
    LuaObject* target;
    LuaObject* font;
    LuaObject* boldFont;
    LuaObject* italicFont;
    int tracking;
    LCDColor color;  // points at pattern below when the saved colour was a pattern
    uint8_t pattern[16];
    int bgColor;
    int lineCapStyle;
    int strokeLocation;
    int lineWidth;
    int drawMode;
    LuaObject* stencil;
    LCDDrawState drawState;
    LCDDisplayState displayState;  // saved only for games of qvxversion 30099 or lower
    uint8_t flags;                 // bit 0: made by lockFocus
} TXGraphicsContext;

// The drawing state of the game's Lua code.
typedef struct TXGraphicsState {
    LCDFrameBuffer* framebuffer;   // the default target
    LCDFrameBuffer bitmapContext;  // the target while an image is; its bitmap is set exactly then
    LuaObject* bitmapobj;
    LuaObject* stencilobj;
    LuaObject* fontobj;
    LuaObject* font_bold_obj;
    LuaObject* font_italic_obj;
    LuaObject* systemFontobj;
    LuaObject* systemFont_bold_obj;
    LuaObject* systemFont_italic_obj;
    LuaObject* uiFont_obj;
    LuaObject* uiFontLarge_obj;
    LuaObject* uiFont10Bold_obj;
    LuaObject* uiFont11Bold_obj;
    int fontTracking;
    LCDColor color;
    uint8_t pattern[16];
    int bgColor;
    int lineWidth;
    int lineCapStyle;
    int strokeLocation;
    int drawMode;
    int polygonFillRule;
    TXGraphicsContext* contextStack;
    TXGraphicsContext* recycledContexts;
    LCDColor savedColor;
} TXGraphicsState;

extern TXGraphicsState txgfx;

void tx_registerGraphics(lua_State* L);
void resetGraphics(void);
int resetGraphicsContext(lua_State* L);
int graphicsContextActive(void);
void lua_setFrameBuffer(LCDFrameBuffer* fb);
LCDFrameBuffer* lua_getFrameBuffer(void);
LCDFrameBuffer* currentFrameBuffer(void);
LCDColor pushColor(LCDColor color);
LCDColor popColor(void);
int tx_getBackgroundColor(void);
int tx_getDrawMode(void);

void pushContext(lua_State* L, LuaObject* image);
void popContext(lua_State* L);
void setStencil(lua_State* L, LuaObject* image, int tiled);
LCDBitmap* tx_graphics_getStencilPatternArg(lua_State* L, int index);

// Wrapping native objects as Lua objects (each pushes the object).
LuaObject* newBitmapUserdata(lua_State* L, LCDBitmap* bitmap, int size);
LCDBitmap* getBitmapFromUserdata(lua_State* L, int index);
LuaObject* luaBitmapForImage(lua_State* L, LCDBitmap* bitmap);
LuaObject* newBitmapTableUserdata(lua_State* L, LCDBitmapTable* table, int size);
LuaObject* newFontUserdata(lua_State* L, LCDFont* font, int size);

LCDFlip stringToFlip(const char* text);
LCDDrawMode stringToDrawMode(const char* text);

// Fonts.
void tx_graphics_loadDefaultFonts(lua_State* L);
void loadSystemFont(const char* path, LuaObject** slot);
void _addUIFonts(lua_State* L);

// The function lists of the module table and the classes.
extern const luaL_Reg tx_graphicsStateFunctions[];
extern const luaL_Reg tx_graphicsDrawFunctions[];
extern const luaL_Reg tx_graphicsTextFunctions[];
extern const luaL_Reg tx_displayFunctions[];
extern const luaL_Reg tx_imageFunctions[];
extern const RegConstant tx_imageConstants[];
extern const luaL_Reg tx_imageTableFunctions[];
extern const luaL_Reg tx_fontFunctions[];
extern const RegConstant tx_fontConstants[];

#ifdef __cplusplus
}

// Helpers shared by the graphics sources.
namespace txg {

// Numbers to pixels: NaN, infinities and values beyond the 32-bit range
// saturate, so the library clips them.
int roundCoord(float v);  // nearest, halves away from zero
int floorCoord(float v);
int ceilCoord(float v);
int truncCoord(float v);

// The argument as a number rounded to a pixel (the argument check's error
// when it is not a number).
int checkRounded(lua_State* L, int index);

// A flip argument: a flip name or an integer; absent or nil is 0.
LCDFlip flipArg(lua_State* L, int index);

// Pushes a retained object through its registry reference.
void pushRetained(lua_State* L, LuaObject* obj);

// The object header of a class's userdata at index, or null.
LuaObject* testObject(lua_State* L, int index, const char* classname);
LuaObject* checkObject(lua_State* L, int index, const char* classname);

// Geometry values (plain float userdata): null when the argument is not one.
const float* testRect(lua_State* L, int index);         // x, y, width, height
const float* testPoint(lua_State* L, int index);        // x, y
const float* testLineSegment(lua_State* L, int index);  // x1, y1, x2, y2
// A polygon: closed flag, point count, then the x, y pairs.
typedef struct TXPolygon {
    int32_t closed;
    int32_t count;
    float points[];
} TXPolygon;
const TXPolygon* testPolygon(lua_State* L, int index);
// m11, m12, tx, m21, m22, ty.
const float* testTransform(lua_State* L, int index);
// Pushes a new rect.
void pushRect(lua_State* L, float x, float y, float width, float height);

// The retained-slot store: retains obj (on the stack top, may be null) into
// *slot and releases what the slot held.
void storeRetained(lua_State* L, LuaObject** slot, LuaObject* obj);

// The bitmap of an image object, or null.
static inline LCDBitmap* objBitmap(LuaObject* obj) { return obj ? (LCDBitmap*)obj->ptr : nullptr; }

}  // namespace txg
#endif

#endif
