// The Lua drawing state and its context stack, the registration of the
// graphics module tables and classes, the per-game and per-frame resets, and
// the wrapping of native bitmaps, tables and fonts as Lua objects.
#include "api/lua/graphics.h"

#include <math.h>
#include <string.h>
#include <strings.h>

#include "api/lua/geometry.h"
#include "api/lua/modules.h"
#include "base/mem.h"
#include "base/globals.h"
#include "base/saturate.h"
#include "gfx/dither.h"
#include "gfx/displaylist.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "platform/platform.h"

extern "C" {
// Per-game resets of the sprite layer and of the C game drawing contexts.
void tx_sprite_resetSpritePointers(void);
void capi_gfx_reset(void);
}

// The one drawing state that the Lua functions here read and write. Plain settings such as the
// colour, line width and draw mode live in it directly, while clip, offset and stencil live in the
// draw state of the current frame buffer, so code that changes the target must carry both. The
// object pointers for target, stencil and fonts hold counted references, which pushContext and
// popContext hand back and forth between this struct and the context records. A colour is either a
// number from 0 to 3 or the address of a 16-byte pattern, usually the pattern field here.
TXGraphicsState txgfx = {};

namespace txg {

int roundCoord(float v) { return qv_truncToInt32(roundf(v)); }
int floorCoord(float v) { return qv_truncToInt32(floorf(v)); }
int ceilCoord(float v) { return qv_truncToInt32(ceilf(v)); }
int truncCoord(float v) { return qv_truncToInt32(v); }

int checkRounded(lua_State* L, int index) { return roundCoord(luaL_checknumber(L, index)); }

LCDFlip flipArg(lua_State* L, int index)
{
    // The type test catches numeric strings too, so "1" is looked up as a name and ends up
    // unflipped.
    if (lua_type(L, index) == LUA_TSTRING) return stringToFlip(lua_tostring(L, index));
    if (lua_isnoneornil(L, index)) return kImageUnflipped;
    // Only the low two bits count, which keeps the value within the four flips: 5 acts as 1 and -1
    // as 3.
    return LCDFlip(luaL_checkinteger(L, index) & 3);
}

// Pushes the Lua object behind a native pointer, or nil for null. It can do so only while the
// object is retained, because the registry slot in ref is what leads from the pointer back to the
// Lua value.
void pushRetained(lua_State* L, LuaObject* obj)
{
    if (obj == nullptr) {
        lua_pushnil(L);
        return;
    }
    if ((obj->retain & kLuaObjectRetainMask) == 0 || obj->ref == -2)
        luaL_error(L, "was expecting font to have a ref");
    lua_rawgeti(L, LUA_REGISTRYINDEX, obj->ref);
}

LuaObject* testObject(lua_State* L, int index, const char* classname)
{
    return lua_testObject(L, index, classname);
}

LuaObject* checkObject(lua_State* L, int index, const char* classname)
{
    return lua_checkObject(L, index, classname);
}

// The returned pointer looks straight into the userdata, so it is valid only while Lua keeps that
// object alive. The code relies on the geometry struct beginning with its floats in order.
const float* testRect(lua_State* L, int index)
{
    return static_cast<const float*>(lua_testClassUserdata(L, index, "quorvane.geometry.rect"));
}

const float* testPoint(lua_State* L, int index)
{
    return static_cast<const float*>(lua_testClassUserdata(L, index, "quorvane.geometry.point"));
}

const float* testLineSegment(lua_State* L, int index)
{
    return static_cast<const float*>(lua_testClassUserdata(L, index, "quorvane.geometry.lineSegment"));
}

const TXPolygon* testPolygon(lua_State* L, int index)
{
    return static_cast<const TXPolygon*>(lua_testClassUserdata(L, index, "quorvane.geometry.polygon"));
}

const float* testTransform(lua_State* L, int index)
{
    return static_cast<const float*>(lua_testClassUserdata(L, index, "quorvane.geometry.affineTransform"));
}

void pushRect(lua_State* L, float x, float y, float width, float height)
{
    pushQVRectWithValues(L, x, y, width, height);
}

// Points a slot at another object and moves the reference with it. The new object is retained
// before the old one is released, and storing the object already present changes no count.
void storeRetained(lua_State* L, LuaObject** slot, LuaObject* obj)
{
    if (*slot == obj) return;
    if (obj != nullptr) lua_retain(L, obj);
    if (*slot != nullptr) lua_release(L, *slot);
    *slot = obj;
}

}  // namespace txg

using namespace txg;

namespace {

bool targetIsImage() { return txgfx.bitmapContext.bitmap != nullptr; }

// A null state or a null object is skipped, so the context functions can pass optional fields
// without testing each one.
void releaseIf(lua_State* L, LuaObject* obj)
{
    if (L != nullptr && obj != nullptr) lua_release(L, obj);
}

void retainIf(lua_State* L, LuaObject* obj)
{
    if (L != nullptr && obj != nullptr) lua_retain(L, obj);
}

// Whether the context stack also saves and restores the display state depends on the game's
// version number: 30099 still does, 30100 does not.
bool savesDisplayState() { return uint32_t(qvxversion) <= 30099; }

}  // namespace

extern "C" {

// --- Frame buffers and the host's calls --------------------------------------

void lua_setFrameBuffer(LCDFrameBuffer* fb) { txgfx.framebuffer = fb; }
LCDFrameBuffer* lua_getFrameBuffer(void) { return txgfx.framebuffer; }

LCDFrameBuffer* currentFrameBuffer(void)
{
    // An image target wins over the screen buffer, and the buffer set by the host wins over the
    // default one. Since the answer changes with the target, callers must ask again after a
    // context is pushed or popped.
    if (targetIsImage()) return &txgfx.bitmapContext;
    return txgfx.framebuffer != nullptr ? txgfx.framebuffer : LCD_currentFrameBuffer();
}

// There is a single saved slot, so pushes cannot nest: a second push before popColor overwrites
// the first saved colour. If the saved colour is the shared pattern, only its address is kept, not
// its bytes.
LCDColor pushColor(LCDColor color)
{
    txgfx.savedColor = txgfx.color;
    txgfx.color = color;
    return txgfx.savedColor;
}

LCDColor popColor(void)
{
    txgfx.color = txgfx.savedColor;
    return txgfx.color;
}

int tx_getBackgroundColor(void) { return txgfx.bgColor; }
int tx_getDrawMode(void) { return txgfx.drawMode; }
int graphicsContextActive(void) { return txgfx.contextStack != nullptr ? 1 : 0; }

// --- Context stack --------------------------------------------------------------

void pushContext(lua_State* L, LuaObject* image)
{
    // Records that popContext has retired are reused before new memory is requested.
    TXGraphicsContext* ctx = txgfx.recycledContexts;
    if (ctx != nullptr) {
        txgfx.recycledContexts = ctx->next;
    } else {
        ctx = static_cast<TXGraphicsContext*>(qv_malloc(sizeof(TXGraphicsContext)));
        if (ctx == nullptr) luaL_error(L, "pushContext: out of memory");
    }
    // A reused record still holds its old contents. Clearing it also resets flags, which would
    // otherwise carry over a lockFocus mark.
    memset(ctx, 0, sizeof *ctx);
    // The old target has to be found and its draw state saved before the image is installed,
    // because both may use the same bitmapContext.
    LCDFrameBuffer* target = currentFrameBuffer();
    ctx->target = txgfx.bitmapobj;
    ctx->font = txgfx.fontobj;
    ctx->boldFont = txgfx.font_bold_obj;
    ctx->italicFont = txgfx.font_italic_obj;
    ctx->tracking = txgfx.fontTracking;
    // The pattern's bytes go into the record and the saved colour points at them there. Keeping
    // the address of txgfx.pattern would lose the colour as soon as the new context sets a pattern
    // of its own.
    if (txgfx.color == reinterpret_cast<LCDColor>(txgfx.pattern)) {
        memcpy(ctx->pattern, txgfx.pattern, sizeof ctx->pattern);
        ctx->color = reinterpret_cast<LCDColor>(ctx->pattern);
    } else {
        ctx->color = txgfx.color;
    }
    ctx->bgColor = txgfx.bgColor;
    ctx->lineCapStyle = txgfx.lineCapStyle;
    ctx->strokeLocation = txgfx.strokeLocation;
    ctx->lineWidth = txgfx.lineWidth;
    ctx->drawMode = txgfx.drawMode;
    LCD_getDrawState(target, &ctx->drawState);
    if (savesDisplayState()) LCD_getDisplayState(target, &ctx->displayState);
    ctx->stencil = txgfx.stencilobj;
    ctx->next = txgfx.contextStack;
    txgfx.contextStack = ctx;

    // From here on the fonts are held both by the record and by the current state, so each needs a
    // second reference. popContext releases the current one and takes over the record's.
    retainIf(L, ctx->font);
    retainIf(L, ctx->boldFont);
    retainIf(L, ctx->italicFont);
    if (image == nullptr) {
        // Without an image the new context goes on using the same stencil and target, so these are
        // shared and counted twice as well.
        retainIf(L, ctx->stencil);
        retainIf(L, ctx->target);
        return;
    }
    // The record takes over the statics' references of the target and the
    // stencil; the new image becomes the target.
    txgfx.bitmapobj = nullptr;
    txgfx.stencilobj = nullptr;
    lua_retain(L, image);
    txgfx.bitmapobj = image;
    LCDBitmap* bitmap = objBitmap(image);
    // The padding is removed first so that the frame buffer is set up from the bitmap's final
    // layout.
    LCDBitmap_removePadding(bitmap);
    LCD_initFrameBuffer(&txgfx.bitmapContext, bitmap);
    LCD_resetState(&txgfx.bitmapContext);
}

// Undoes the latest pushContext, and does nothing on an empty stack. The references held by the
// current state are released, then those of the record are moved in without being retained again.
// A font with one reference before the push thus has two during the context and one after it.
void popContext(lua_State* L)
{
    TXGraphicsContext* ctx = txgfx.contextStack;
    if (ctx == nullptr) return;
    releaseIf(L, txgfx.fontobj);
    releaseIf(L, txgfx.font_bold_obj);
    releaseIf(L, txgfx.font_italic_obj);
    releaseIf(L, txgfx.bitmapobj);
    releaseIf(L, txgfx.stencilobj);

    txgfx.bitmapobj = ctx->target;
    txgfx.stencilobj = ctx->stencil;
    if (txgfx.bitmapobj != nullptr) {
        LCDBitmap* bitmap = objBitmap(txgfx.bitmapobj);
        // If the context kept the same image, its frame buffer is still set up for that bitmap and
        // needs no new initialisation.
        if (txgfx.bitmapContext.bitmap != bitmap) LCD_initFrameBuffer(&txgfx.bitmapContext, bitmap);
    } else {
        txgfx.bitmapContext.bitmap = nullptr;
        txgfx.bitmapContext.drawState.stencil = nullptr;
    }
    txgfx.fontobj = ctx->font;
    txgfx.font_bold_obj = ctx->boldFont;
    txgfx.font_italic_obj = ctx->italicFont;
    txgfx.fontTracking = ctx->tracking;
    // This mirrors the push: the bytes return to the shared pattern and the colour points there
    // again, since the record may be reused and cleared.
    if (ctx->color == reinterpret_cast<LCDColor>(ctx->pattern)) {
        memcpy(txgfx.pattern, ctx->pattern, sizeof txgfx.pattern);
        txgfx.color = reinterpret_cast<LCDColor>(txgfx.pattern);
    } else {
        txgfx.color = ctx->color;
    }
    txgfx.bgColor = ctx->bgColor;
    txgfx.lineCapStyle = ctx->lineCapStyle;
    txgfx.strokeLocation = ctx->strokeLocation;
    txgfx.lineWidth = ctx->lineWidth;
    txgfx.drawMode = ctx->drawMode;

    // The target is looked up only now that bitmapobj and bitmapContext are restored, so the saved
    // draw state goes back to the buffer it was read from.
    LCDFrameBuffer* target = currentFrameBuffer();
    LCD_setDrawState(target, &ctx->drawState);
    if (savesDisplayState()) LCD_setDisplayState(target, ctx->displayState);
    if (targetIsImage())
        target->drawState.stencil = nullptr;
    else
        target->drawState.stencil = objBitmap(txgfx.stencilobj);

    // The record moves from the stack to the recycled list instead of being freed. Both lists link
    // through next, so it must be unlinked from the first before it joins the second.
    txgfx.contextStack = ctx->next;
    ctx->next = txgfx.recycledContexts;
    txgfx.recycledContexts = ctx;
}

// Makes an image the stencil of the current target, or removes the stencil if image is null. The
// width check comes before any change, so a rejected image leaves the previous stencil in place.
void setStencil(lua_State* L, LuaObject* image, int tiled)
{
    LCDFrameBuffer* target = currentFrameBuffer();
    if (image != nullptr) {
        LCDBitmap* bitmap = objBitmap(image);
        if (bitmap == nullptr) qv_nullCheckFailed("LCDBitmap_getWidth", "bitmap");
        if (bitmap == nullptr || LCDBitmap_fullWidth(bitmap) < 32)
            luaL_error(L, "stencil images must be at least 32 pixels wide");
        // Retaining comes before the release of the old stencil below, because both can be the
        // same image; the other order could drop its last reference while it is still in use.
        lua_retain(L, image);
        // The tiling choice is stored in the bitmap itself, so it must be set or cleared on each
        // call or an earlier choice would persist.
        if (tiled)
            bitmap->flags |= kBitmapTiledStencil;
        else
            bitmap->flags &= uint16_t(~kBitmapTiledStencil);
        LCDBitmap_removePadding(bitmap);
        target->drawState.stencil = bitmap;
    } else {
        target->drawState.stencil = nullptr;
    }
    if (txgfx.stencilobj != nullptr) lua_release(L, txgfx.stencilobj);
    txgfx.stencilobj = image;
}

// Turns arguments from index i on into a new tiled bitmap, which the caller then owns. It accepts
// a table of eight rows, eight integers, or an alpha level with an optional dither type.
LCDBitmap* tx_graphics_getStencilPatternArg(lua_State* L, int i)
{
    uint8_t rows[8] = {0};
    const int top = lua_gettop(L);
    if (lua_type(L, i) == LUA_TTABLE) {
        for (int r = 0; r < 8; ++r) {
            lua_rawgeti(L, i, r + 1);
            rows[r] = lua_isnil(L, -1) ? 0 : uint8_t(luaL_checkinteger(L, -1));
            lua_pop(L, 1);
        }
    } else if (lua_isinteger(L, i) && top >= i + 7) {
        for (int r = 0; r < 8; ++r) rows[r] = uint8_t(luaL_checkinteger(L, i + r));
    } else if (lua_type(L, i) == LUA_TNUMBER) {
        const float alpha = lua_tonumber(L, i);
        int type = kDitherTypeBayer8x8;
        // The type is read whenever another argument follows, so an explicit nil there raises an
        // error rather than selecting the default.
        if (i < top) type = int(luaL_checkinteger(L, i + 1));
        if (!LCDMakeDitherPattern(rows, type, 0, 0, alpha)) memset(rows, 0, sizeof rows);
    } else {
        luaL_error(L,
                   "arguments to setStencilPattern() should be a table or list of pixel values or an alpha "
                   "level with optional dither type");
    }
    // The 8-pixel pattern is repeated four times across, as 4 bytes of 8 pixels make 32. That
    // meets the minimum width setStencil demands.
    LCDBitmap* bitmap = emptyLCDBitmap(32, 8, 0);
    if (bitmap == nullptr) luaL_error(L, "malloc failed: out of memory");
    uint8_t* data = LCDBitmap_rows(bitmap);
    for (int r = 0; r < 8; ++r) memset(data + r * bitmap->rowbytes, rows[r], 4);
    bitmap->flags |= kBitmapTiledStencil;
    return bitmap;
}

// --- Resets ------------------------------------------------------------------------

void resetGraphics(void)
{
    txgfx.contextStack = nullptr;
    txgfx.recycledContexts = nullptr;
    txgfx.bitmapContext.bitmap = nullptr;
    txgfx.bitmapContext.drawState.stencil = nullptr;
    txgfx.bitmapobj = nullptr;
    txgfx.stencilobj = nullptr;
    txgfx.fontobj = txgfx.font_bold_obj = txgfx.font_italic_obj = nullptr;
    txgfx.systemFontobj = txgfx.systemFont_bold_obj = txgfx.systemFont_italic_obj = nullptr;
    txgfx.uiFont_obj = txgfx.uiFontLarge_obj = txgfx.uiFont10Bold_obj = txgfx.uiFont11Bold_obj = nullptr;
    txgfx.fontTracking = 0;
    txgfx.color = kColorBlack;
    txgfx.bgColor = kColorWhite;
    txgfx.lineCapStyle = 0;
    txgfx.strokeLocation = 0;
    txgfx.lineWidth = 1;
    txgfx.drawMode = kDrawModeCopy;
    txgfx.polygonFillRule = 0;
    tx_sprite_resetSpritePointers();
    // A buffer the host has already set is kept; the default one is used only if there is none.
    if (txgfx.framebuffer == nullptr) txgfx.framebuffer = LCD_currentFrameBuffer();
    LCD_resetState(txgfx.framebuffer);
    LCD_clear(txgfx.framebuffer, kColorWhite);
    capi_gfx_reset();
}

// Unwinds the contexts left open, then drops the stencil and image target that remain, so drawing
// goes to the screen again. Colours, fonts and line settings stay as the oldest context had saved
// them.
int resetGraphicsContext(lua_State* L)
{
    while (txgfx.contextStack != nullptr) popContext(L);
    if (txgfx.stencilobj != nullptr) {
        LuaObject* stencil = txgfx.stencilobj;
        // The field and the frame buffer are cleared before the release, so neither still points
        // at the object if it is destroyed.
        txgfx.stencilobj = nullptr;
        currentFrameBuffer()->drawState.stencil = nullptr;
        lua_release(L, stencil);
    }
    if (txgfx.bitmapobj != nullptr) {
        LuaObject* target = txgfx.bitmapobj;
        txgfx.bitmapobj = nullptr;
        txgfx.bitmapContext.bitmap = nullptr;
        txgfx.bitmapContext.drawState.stencil = nullptr;
        lua_release(L, target);
    }
    return 0;
}

// --- Wrapping ------------------------------------------------------------------------

static LuaObject* wrap(lua_State* L, void* ptr, const char* classname, int size, bool owned = true)
{
    LuaObject* obj = newObjectUserdataWithOwnership(L, ptr, classname, 0, 0, owned);
    // The size shares a word with the ownership flag: it is cut to 31 bits and shifted up by one,
    // so 100 bytes are stored as 200 with the flag added. A size of zero or less is stored as 0.
    const uint32_t bytes = size > 0 ? uint32_t(size) & 0x7FFFFFFFu : 0;
    obj->ownership = (bytes << 1) | (owned ? kLuaObjectOwned : 0u);
    return obj;
}

static LuaObject* newImage(lua_State* L, LCDBitmap* bitmap, int size, bool owned)
{
    LuaObject* obj = wrap(L, bitmap, kImageClass, size, owned);
    // This link from the bitmap's address to its Lua object lets luaBitmapForImage find the object
    // again instead of wrapping the bitmap twice.
    lua_addWeakPointerReference(L, bitmap);
    return obj;
}

LuaObject* newBitmapUserdata(lua_State* L, LCDBitmap* bitmap, int size) { return newImage(L, bitmap, size, true); }

LCDBitmap* getBitmapFromUserdata(lua_State* L, int index) { return objBitmap(checkObject(L, index, kImageClass)); }

// Returns the Lua image for a native bitmap and leaves it on top of the stack, whether found or
// newly made. For a null bitmap nothing is pushed, so callers must test the result before they
// pop. A new object does not own the bitmap, which remains its holder's to free.
LuaObject* luaBitmapForImage(lua_State* L, LCDBitmap* bitmap)
{
    if (bitmap == nullptr) return nullptr;
    // Another binding may have registered the pointer under another class:
    // that object is not this bitmap's image, so a new one replaces it.
    if (lua_getWeakPointerReference(L, bitmap) != LUA_TNIL) {
        if (LuaObject* found = lua_testObject(L, -1, kImageClass)) return found;
    }
    lua_pop(L, 1);
    return newImage(L, bitmap, int(LCDBitmap_size(bitmap)), false);
}

LuaObject* newBitmapTableUserdata(lua_State* L, LCDBitmapTable* table, int size)
{
    LuaObject* obj = wrap(L, table, kImageTableClass, size);
    // The number of images is kept as user value 1. lua_setiuservalue pops it again, which leaves
    // the new object on top for the caller.
    lua_pushinteger(L, table != nullptr ? table->count : 0);
    lua_setiuservalue(L, -2, 1);
    return obj;
}

LuaObject* newFontUserdata(lua_State* L, LCDFont* font, int size) { return wrap(L, font, kFontClass, size); }

LCDFlip stringToFlip(const char* text)
{
    if (text == nullptr) return kImageUnflipped;
    if (strcasecmp(text, "flipX") == 0) return kImageFlippedX;
    if (strcasecmp(text, "flipY") == 0) return kImageFlippedY;
    if (strcasecmp(text, "flipXY") == 0) return kImageFlippedXY;
    return kImageUnflipped;
}

LCDDrawMode stringToDrawMode(const char* text)
{
    // A name's position is its mode number, so the order must match the kDrawMode constants below:
    // "XOR" is at index 5, the value of kDrawModeXOR.
    static const char* const names[] = {"copy",    "whiteTransparent", "blackTransparent", "fillWhite",
                                        "fillBlack", "XOR",            "NXOR",             "inverted"};
    if (text == nullptr) return kDrawModeCopy;
    for (int i = 0; i < 8; ++i)
        if (strcasecmp(text, names[i]) == 0) return LCDDrawMode(i);
    return kDrawModeCopy;
}

}  // extern "C"

// --- Lua functions of the drawing state -------------------------------------------

namespace {

int setImageDrawMode(lua_State* L)
{
    int mode;
    // Names and numbers treat bad input differently: an unknown name quietly selects copy, while a
    // number outside 0 to 7 raises an error. A string of digits counts as a name.
    if (lua_type(L, 1) == LUA_TSTRING) {
        mode = stringToDrawMode(lua_tostring(L, 1));
    } else {
        mode = int(luaL_checkinteger(L, 1));
        if (mode > 7 || mode < 0) luaL_error(L, "Invalid draw mode: %d", mode);
    }
    txgfx.drawMode = mode;
    return 0;
}

int getImageDrawMode(lua_State* L)
{
    lua_pushinteger(L, txgfx.drawMode);
    return 1;
}

int setDrawOffset(lua_State* L)
{
    const int x = checkRounded(L, 1);
    const int y = checkRounded(L, 2);
    LCDFrameBuffer* target = currentFrameBuffer();
    target->drawState.offsetX = x;
    target->drawState.offsetY = y;
    // A display list keeps its own drawing offset, so it has to be told of the change as well.
    if (target->displayList != nullptr) LCDDisplayList_setDrawingOffset(target->displayList, x, y);
    return 0;
}

int getDrawOffset(lua_State* L)
{
    LCDFrameBuffer* target = currentFrameBuffer();
    lua_pushnumber(L, lua_Number(target->drawState.offsetX));
    lua_pushnumber(L, lua_Number(target->drawState.offsetY));
    return 2;
}

// Reads a pattern from the arguments into txgfx.pattern.
int setPattern(lua_State* L)
{
    const int top = lua_gettop(L);
    if (LuaObject* image = testObject(L, 1, kImageClass)) {
        int x = 0, y = 0;
        // The offset is read only if both coordinates are passed; with x alone it stays at 0, 0.
        if (top >= 3) {
            x = lua_isnil(L, 2) ? 0 : checkRounded(L, 2);
            y = lua_isnil(L, 3) ? 0 : checkRounded(L, 3);
        }
        LCDBitmap* bitmap = objBitmap(image);
        if (bitmap == nullptr) {
            qv_nullCheckFailed("LCDBitmap_getPattern", "bitmap");
            return 0;
        }
        LCDBitmap_getPattern(bitmap, x, y, txgfx.pattern);
    } else if (lua_type(L, 1) == LUA_TTABLE) {
        uint8_t src[16];
        for (int i = 0; i < 16; ++i) {
            lua_rawgeti(L, 1, i + 1);
            // Missing rows become 0xFF. A table of eight entries therefore gets a full mask in
            // bytes 8 to 15 and is opaque.
            src[i] = lua_isnil(L, -1) ? 0xFF : uint8_t(luaL_checkinteger(L, -1));
            lua_pop(L, 1);
        }
        const int xs = lua_isinteger(L, 2) ? int(lua_tointeger(L, 2)) : 0;
        const int ys = lua_isinteger(L, 3) ? int(lua_tointeger(L, 3)) : 0;
        // The remainder in C++ keeps the sign, so 8 is added before the second one: an offset of
        // -3 becomes 5.
        const int sx = ((xs % 8) + 8) % 8;
        const int sy = ((ys % 8) + 8) % 8;
        for (int i = 0; i < 8; ++i) {
            const int r = (i + sy) % 8;
            // Rotates the row left within its byte. With sx = 3, 0x81 becomes 0x0C: 0x08 from the
            // left shift and 0x04 from the bits that wrap round. The & 7 turns the shift of 8 at
            // sx = 0 into 0, which leaves the row as it is.
            txgfx.pattern[i] = uint8_t((src[r] << sx) | (src[r] >> ((8 - sx) & 7)));
            txgfx.pattern[8 + i] = uint8_t((src[8 + r] << sx) | (src[8 + r] >> ((8 - sx) & 7)));
        }
    } else if (lua_isinteger(L, 1) && top >= 8) {
        for (int i = 0; i < 8; ++i) txgfx.pattern[i] = uint8_t(luaL_checkinteger(L, i + 1));
        for (int i = 0; i < 8; ++i)
            txgfx.pattern[8 + i] = lua_isnoneornil(L, 9 + i) ? 0xFF : uint8_t(luaL_checkinteger(L, 9 + i));
    } else {
        luaL_error(L, "Argument 1 to quorvane.graphics.setPattern should be a table or a quorvane.graphics.image.");
    }
    // Selecting the pattern means storing its address; later code recognises it because it is
    // greater than 3.
    txgfx.color = reinterpret_cast<LCDColor>(txgfx.pattern);
    return 0;
}

int setColor(lua_State* L)
{
    if (testObject(L, 1, kImageClass) != nullptr || lua_type(L, 1) == LUA_TTABLE) return setPattern(L);
    const int value = int(luaL_checkinteger(L, 1));
    if (value >= 0 && value <= 3) {
        txgfx.color = LCDColor(value);
        return 0;
    }
    // A first number above 3 can only be a pattern row, provided at least eight arguments are
    // there; otherwise it is an invalid colour.
    if (value > 3 && lua_gettop(L) >= 8) return setPattern(L);
    return luaL_error(L, "Invalid color value: %d", value);
}

int getColor(lua_State* L)
{
    // Values up to 3 are plain colours, and anything above is an address whose 16 bytes can be
    // read.
    if (txgfx.color <= 3) {
        lua_pushinteger(L, lua_Integer(txgfx.color));
        return 1;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(txgfx.color);
    bool opaque = true;
    for (int i = 8; i < 16; ++i) opaque = opaque && p[i] == 0xFF;
    // The mask is left out if every mask byte is 0xFF. Passing the shorter table back to setColor
    // restores the same pattern, as setPattern fills missing mask rows with 0xFF.
    const int n = opaque ? 8 : 16;
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        lua_pushinteger(L, p[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int setBackgroundColor(lua_State* L)
{
    const int value = int(luaL_checkinteger(L, 1));
    if (value < 0 || value > 3) luaL_error(L, "Invalid color value: %d", value);
    txgfx.bgColor = value;
    // The colour is kept twice, here for getBackgroundColor and in the frame buffer for drawing,
    // so both must change together.
    LCD_setBackgroundColor(currentFrameBuffer(), value);
    return 0;
}

int getBackgroundColor(lua_State* L)
{
    lua_pushnumber(L, lua_Number(txgfx.bgColor));
    return 1;
}

int setDitherPattern(lua_State* L)
{
    const float alpha = luaL_checknumber(L, 1);
    const int type = lua_isnoneornil(L, 2) ? kDitherTypeBayer8x8 : int(luaL_checkinteger(L, 2));
    // The current colour has to be read before the pattern replaces it below. Anything but plain
    // white, a pattern included, gives black pixels.
    memset(txgfx.pattern, txgfx.color == kColorWhite ? 0xFF : 0x00, 8);
    // The dither of grey 1 - alpha has its dark pixels where the colour
    // shows: the mask is its complement, so alpha 1 is fully opaque.
    uint8_t dither[8];
    // If no dither can be made, the all-ones fallback turns into an empty mask below, so the
    // pattern draws nothing.
    if (!LCDMakeDitherPattern(dither, type, 0, 0, 1.0f - alpha)) memset(dither, 0xFF, sizeof dither);
    for (int i = 0; i < 8; ++i) txgfx.pattern[8 + i] = uint8_t(~dither[i]);
    txgfx.color = reinterpret_cast<LCDColor>(txgfx.pattern);
    return 0;
}

int setLineWidth(lua_State* L)
{
    txgfx.lineWidth = checkRounded(L, 1);
    return 0;
}

int getLineWidth(lua_State* L)
{
    lua_pushnumber(L, lua_Number(txgfx.lineWidth));
    return 1;
}

int setLineCapStyle(lua_State* L)
{
    txgfx.lineCapStyle = int(luaL_checkinteger(L, 1));
    return 0;
}

int setStrokeLocation(lua_State* L)
{
    txgfx.strokeLocation = int(luaL_checkinteger(L, 1));
    return 0;
}

int getStrokeLocation(lua_State* L)
{
    lua_pushinteger(L, txgfx.strokeLocation);
    return 1;
}

int setPolygonFillRule(lua_State* L)
{
    txgfx.polygonFillRule = int(luaL_checkinteger(L, 1));
    return 0;
}

int clearStencil(lua_State* L)
{
    // The frame buffer lets go of the bitmap before the release, which may destroy it.
    currentFrameBuffer()->drawState.stencil = nullptr;
    if (txgfx.stencilobj != nullptr) {
        LuaObject* old = txgfx.stencilobj;
        txgfx.stencilobj = nullptr;
        lua_release(L, old);
    }
    return 0;
}

int setStencilImage(lua_State* L)
{
    if (lua_isnoneornil(L, 1)) return clearStencil(L);
    LuaObject* image = checkObject(L, 1, kImageClass);
    // Lua truth applies here: nil and false mean untiled, while 0 counts as true.
    const int tiled = lua_toboolean(L, 2);
    LCDBitmap* bitmap = objBitmap(image);
    // A tiled stencil must fill whole 32-pixel units, so a width of 64 passes and 48 is refused.
    if (tiled && bitmap != nullptr && LCDBitmap_fullWidth(bitmap) % 32 != 0)
        luaL_error(L, "tiled stencil images must have width equal to a multiple of 32");
    setStencil(L, image, tiled);
    return 0;
}

int setStencilPattern(lua_State* L)
{
    LCDBitmap* bitmap = tx_graphics_getStencilPatternArg(L, 1);
    // The new object stays on the Lua stack while setStencil runs, which keeps it from being
    // collected before it is retained.
    newBitmapUserdata(L, bitmap, int(LCDBitmap_allocSize(1, 8, 0)));
    setStencil(L, static_cast<LuaObject*>(lua_touserdata(L, -1)), 1);
    return 0;
}

// Reads a clip rect argument into screen or drawing edges; false for nil.
bool clipRectArgs(lua_State* L, LCDRect* out)
{
    float v[4];
    if (const float* r = testRect(L, 1)) {
        memcpy(v, r, sizeof v);
    } else if (lua_gettop(L) >= 4 && lua_isnumber(L, 1) && lua_isnumber(L, 2) && lua_isnumber(L, 3) &&
               lua_isnumber(L, 4)) {
        for (int i = 0; i < 4; ++i) v[i] = lua_tonumber(L, i + 1);
    } else {
        luaL_error(L,
                   "quorvane.graphics.setClipRect() expects (x,y,width,height) dimensions or a "
                   "quorvane.geometry.rect argument");
    }
    const int x = roundCoord(v[0]), y = roundCoord(v[1]), w = roundCoord(v[2]), h = roundCoord(v[3]);
    // A negative size extends to the left or upwards, so the edges are swapped into order: x = 10
    // with width -4 gives left 6 and right 10.
    const int left = w < 0 ? qv_addClamped(x, w) : x;
    const int top = h < 0 ? qv_addClamped(y, h) : y;
    out->left = left;
    // The width is widened to 64 bits before the sign change, because the lowest 32-bit integer
    // has no positive counterpart.
    out->right = qv_addClamped(left, w < 0 ? -int64_t(w) : w);
    out->top = top;
    out->bottom = qv_addClamped(top, h < 0 ? -int64_t(h) : h);
    return true;
}

int setClipRect(lua_State* L)
{
    // Only an explicit nil clears the clip. A call without arguments goes on to clipRectArgs and
    // raises its error.
    if (lua_isnil(L, 1)) {
        LCD_clearClipRect(currentFrameBuffer());
        return 0;
    }
    LCDRect r;
    clipRectArgs(L, &r);
    LCD_setDrawingClipRect(currentFrameBuffer(), r);
    return 0;
}

int setScreenClipRect(lua_State* L)
{
    if (lua_isnil(L, 1)) {
        LCD_clearClipRect(currentFrameBuffer());
        return 0;
    }
    LCDRect r;
    clipRectArgs(L, &r);
    LCD_setClipRect(currentFrameBuffer(), r);
    return 0;
}

int pushClip(lua_State* L, LCDRect r)
{
    lua_pushinteger(L, r.left);
    lua_pushinteger(L, r.top);
    // The subtraction is done in 64 bits, as two far-apart edges can differ by more than an int
    // holds; the result is then clamped.
    lua_pushinteger(L, qv_clampToInt32(int64_t(r.right) - r.left));
    lua_pushinteger(L, qv_clampToInt32(int64_t(r.bottom) - r.top));
    return 4;
}

int getScreenClipRect(lua_State* L) { return pushClip(L, LCD_getClipRect(currentFrameBuffer())); }

int getClipRect(lua_State* L)
{
    // Games with a version number below 10100 get the screen clip rectangle from this function as
    // well.
    if (uint32_t(qvxversion) < 10100) return getScreenClipRect(L);
    return pushClip(L, LCD_getDrawingClipRect(currentFrameBuffer()));
}

int clearClipRect(lua_State*)
{
    LCD_clearClipRect(currentFrameBuffer());
    return 0;
}

int pushContextLua(lua_State* L)
{
    LuaObject* image = nullptr;
    if (lua_type(L, 1) == LUA_TUSERDATA) image = checkObject(L, 1, kImageClass);
    pushContext(L, image);
    return 0;
}

int popContextLua(lua_State* L)
{
    if (txgfx.contextStack == nullptr) luaL_error(L, "no pushed context!");
    // Bit 0 of flags marks contexts made by lockFocus, which only unlockFocus or another lockFocus
    // may end from Lua.
    if (txgfx.contextStack->flags & 1) luaL_error(L, "popContext called on a context created with lockFocus");
    popContext(L);
    return 0;
}

int lockFocus(lua_State* L)
{
    LuaObject* image = nullptr;
    if (!lua_isnoneornil(L, 1)) {
        image = testObject(L, 1, kImageClass);
        // The argument is checked before any context is popped, so a wrong type leaves the stack
        // as it was.
        if (image == nullptr) luaL_typeerror(L, 1, "nil or quorvane.graphics.image object");
    }
    while (txgfx.contextStack != nullptr && (txgfx.contextStack->flags & 1)) popContext(L);
    pushContext(L, image);
    txgfx.contextStack->flags |= 1;
    return 0;
}

int unlockFocus(lua_State* L)
{
    // Does nothing unless a focus lock is on top, so an unmatched call is harmless to ordinary
    // contexts.
    if (txgfx.contextStack != nullptr && (txgfx.contextStack->flags & 1)) popContext(L);
    return 0;
}

// These numbers have to agree with the native enums and with stringToDrawMode. The wrap and
// alignment values carry different high bits, 0x1000000 and 0x2000000, so the two kinds cannot be
// mistaken for each other.
const RegConstant graphicsConstants[] = {
    {"kColorClear", kRegConstantInt, {.i = 2}, 0},
    {"kColorBlack", kRegConstantInt, {.i = 0}, 0},
    {"kColorWhite", kRegConstantInt, {.i = 1}, 0},
    {"kColorXOR", kRegConstantInt, {.i = 3}, 0},
    {"kDrawModeCopy", kRegConstantInt, {.i = 0}, 0},
    {"kDrawModeInverted", kRegConstantInt, {.i = 7}, 0},
    {"kDrawModeWhiteTransparent", kRegConstantInt, {.i = 1}, 0},
    {"kDrawModeBlackTransparent", kRegConstantInt, {.i = 2}, 0},
    {"kDrawModeFillWhite", kRegConstantInt, {.i = 3}, 0},
    {"kDrawModeFillBlack", kRegConstantInt, {.i = 4}, 0},
    {"kDrawModeXOR", kRegConstantInt, {.i = 5}, 0},
    {"kDrawModeNXOR", kRegConstantInt, {.i = 6}, 0},
    {"kImageUnflipped", kRegConstantInt, {.i = 0}, 0},
    {"kImageFlippedX", kRegConstantInt, {.i = 1}, 0},
    {"kImageFlippedY", kRegConstantInt, {.i = 2}, 0},
    {"kImageFlippedXY", kRegConstantInt, {.i = 3}, 0},
    {"kLineCapStyleButt", kRegConstantInt, {.i = 0}, 0},
    {"kLineCapStyleSquare", kRegConstantInt, {.i = 1}, 0},
    {"kLineCapStyleRound", kRegConstantInt, {.i = 2}, 0},
    {"kStrokeCentered", kRegConstantInt, {.i = 0}, 0},
    {"kStrokeInside", kRegConstantInt, {.i = 1}, 0},
    {"kStrokeOutside", kRegConstantInt, {.i = 2}, 0},
    {"kPolygonFillNonZero", kRegConstantInt, {.i = 0}, 0},
    {"kPolygonFillEvenOdd", kRegConstantInt, {.i = 1}, 0},
    {"kWrapClip", kRegConstantInt, {.i = 0x1000000}, 0},
    {"kWrapCharacter", kRegConstantInt, {.i = 0x1000001}, 0},
    {"kWrapWord", kRegConstantInt, {.i = 0x1000002}, 0},
    {"kAlignLeft", kRegConstantInt, {.i = 0x2000000}, 0},
    {"kAlignCenter", kRegConstantInt, {.i = 0x2000001}, 0},
    {"kAlignRight", kRegConstantInt, {.i = 0x2000002}, 0},
    {nullptr, 0, {.i = 0}, 0},
};

// The localised-string lookup of the quorvane table, also offered here.
lua_CFunction quorvaneFunction(const char* name)
{
    // The list ends at an entry with a null name. A missing list or an unknown name gives null,
    // which the caller tests before it registers anything.
    for (const luaL_Reg* r = tx_quorvaneFunctions(); r != nullptr && r->name != nullptr; ++r)
        if (strcmp(r->name, name) == 0) return r->func;
    return nullptr;
}

}  // namespace

extern "C" {

// clearStencil is listed under two names. The entries for contexts go to the Lua wrappers, which
// check arguments before calling the native functions of the same purpose.
const luaL_Reg tx_graphicsStateFunctions[] = {
    {"setImageDrawMode", setImageDrawMode, 0},
    {"getImageDrawMode", getImageDrawMode, 0},
    {"setDrawOffset", setDrawOffset, 0},
    {"getDrawOffset", getDrawOffset, 0},
    {"setColor", setColor, 0},
    {"getColor", getColor, 0},
    {"setBackgroundColor", setBackgroundColor, 0},
    {"getBackgroundColor", getBackgroundColor, 0},
    {"setPattern", setPattern, 0},
    {"setDitherPattern", setDitherPattern, 0},
    {"setLineWidth", setLineWidth, 0},
    {"getLineWidth", getLineWidth, 0},
    {"setLineCapStyle", setLineCapStyle, 0},
    {"setStrokeLocation", setStrokeLocation, 0},
    {"getStrokeLocation", getStrokeLocation, 0},
    {"setPolygonFillRule", setPolygonFillRule, 0},
    {"setStencilImage", setStencilImage, 0},
    {"setStencilPattern", setStencilPattern, 0},
    {"clearStencil", clearStencil, 0},
    {"clearStencilImage", clearStencil, 0},
    {"setClipRect", setClipRect, 0},
    {"setScreenClipRect", setScreenClipRect, 0},
    {"getClipRect", getClipRect, 0},
    {"getScreenClipRect", getScreenClipRect, 0},
    {"clearClipRect", clearClipRect, 0},
    {"pushContext", pushContextLua, 0},
    {"popContext", popContextLua, 0},
    {"lockFocus", lockFocus, 0},
    {"unlockFocus", unlockFocus, 0},
    {nullptr, nullptr, 0},
};

void tx_registerGraphics(lua_State* L)
{
    lua_registerStaticClass(L, "quorvane.display", tx_displayFunctions, nullptr);
    lua_registerStaticClass(L, "quorvane.graphics", tx_graphicsStateFunctions, graphicsConstants);
    // The class call above must come first, since it creates the quorvane.graphics table fetched
    // here. The drawing and text functions are then added to that same table.
    lua_getglobal(L, "quorvane");
    lua_getfield(L, -1, "graphics");
    luaL_setfuncs(L, tx_graphicsDrawFunctions, 0);
    luaL_setfuncs(L, tx_graphicsTextFunctions, 0);
    if (lua_CFunction f = quorvaneFunction("getLocalizedText")) {
        lua_pushcfunction(L, f);
        lua_setfield(L, -2, "getLocalizedText");
    }
    // Removes the graphics and quorvane tables, so the stack is balanced before the classes are
    // registered.
    lua_pop(L, 2);
    if (qv_isSystemGame()) _addUIFonts(L);
    lua_registerClass(L, kImageClass, tx_imageFunctions, tx_imageConstants, 2);
    lua_registerClass(L, kImageTableClass, tx_imageTableFunctions, nullptr, 2);
    lua_registerClass(L, kFontClass, tx_fontFunctions, tx_fontConstants, 0);
}

}  // extern "C"
