// The graphics table of the C API and its video, tile-map and video-stream
// sub-tables. C games draw through a context stack of their own, apart from
// the Lua graphics bindings' stack: each context names the frame buffer
// drawing goes to (the screen's, or the one shared frame buffer of the C
// side whose bitmap is switched as bitmaps are pushed and popped) and keeps
// the draw mode, line cap, font, tracking and leading the table's calls use.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/c/capi_types.h"
#include "api/datafile.h"
#include "api/lua/luautil.h"
#include "api/system_calls.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/util.h"
#include "gfx/bitmaptable.h"
#include "gfx/displaylist.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "gfx/lcd_sprite.h"
#include "gfx/lcd_text.h"
#include "gfx/lcd_transform.h"
#include "gfx/streamplayer.h"
#include "gfx/tilemap.h"
#include "gfx/transform.h"
#include "gfx/video.h"
#include "lua/lua.h"
#include "platform/filesystem.h"
#include "platform/platform.h"

extern "C" {
// The simulator's debug overlay, where the host provides one.
__attribute__((weak)) LCDBitmap* qv_getDebugBitmap(void);
// The Lua bindings' registry of the objects that wrap native records. A
// program with the bindings always has it; one built with a stand-in for
// Lua has no image objects for freeBitmap to look for.
__attribute__((weak)) int lua_getWeakPointerReference(lua_State* L, void* ptr);
}

namespace {

// One entry of the C drawing-context stack. Pushed records live on the game
// heap and are reused through the free list; the bottom one is static.
struct CContext {
    CContext* next;          // the context below, or the next free record
    // Null only in the default context before capi_gfx_installFrameBuffer has given it one;
    // frame() then falls back to the engine's current frame buffer.
    LCDFrameBuffer* frame;   // the screen's frame buffer or bitmapContext
    LCDBitmap* bitmap;       // the pushed target, null for the screen
    // Kept in the record that is being covered, not in the new one: gfx_pushContext writes it just
    // before another context goes on top, and gfx_popContext reads it when this record is current
    // again.
    LCDDrawState savedDrawState;       // the frame's state while a context sits above
    LCDDisplayState savedDisplayState; // the same, for games of 30099 or lower
    // The fields from here down belong to the context rather than to its frame buffer. A push
    // copies them upwards and a pop simply drops them, so a change made inside a pushed context
    // does not reach the one below.
    int32_t drawMode;
    int32_t lineCapStyle;
    LCDFont* font;           // null: the system font
    int32_t tracking;
    int32_t leading;
};
// The build stops here if a change to the fields alters the total size.
static_assert(sizeof(CContext) == 96, "a C drawing context is a 96-byte record");

// The bottom of the stack. Its address is the end marker: popping and unwinding stop when
// currentContext equals it, so this record does not enter the free list.
CContext defaultContext = {};
// Not null at any time: it starts at the static record, and every pop stops there. The helpers
// below read through it without a test.
CContext* currentContext = &defaultContext;
// Popped records linked through their next field, last in first out. A game that pushes and pops
// each frame allocates only up to its deepest nesting.
CContext* usedContexts = nullptr;
// The frame buffer of every context whose target is a bitmap.
LCDFrameBuffer bitmapContext = {};
// Loaded on first need, kept until the next game's reset.
LCDFont* systemFont = nullptr;
// The one pattern every g_setColorToPattern call writes.
LCDPattern8x8 patternBuffer = {};

// The unsigned comparison makes a negative version count as a new one: 30099 gives true, while
// 30100 and -1 (4294967295 once cast) give false. Push, pop and unwind must all ask this same
// question, or a display state would be restored that was not saved.
bool savesDisplayState() { return uint32_t(qvxversion) <= 30099; }

LCDFrameBuffer* frame()
{
    // Looked up afresh by each drawing call, so what a call draws on depends on the context
    // current at that moment.
    return currentContext->frame != nullptr ? currentContext->frame : LCD_currentFrameBuffer();
}

LCDDrawMode drawMode() { return static_cast<LCDDrawMode>(currentContext->drawMode); }

LCDFont* loadedSystemFont()
{
    // A failed load leaves the pointer null, so the next call that needs the font tries again and
    // callers can receive null.
    if (systemFont == nullptr) {
        int size = 0;
        systemFont = static_cast<LCDFont*>(qv_loadDataAtPath(QV_SYSTEM_FONT_LIGHT_PATH, kQVDataFileFont, &size, 0, nullptr));
    }
    return systemFont;
}

LCDFont* textFont(LCDFont* font)
{
    // The order of preference is the caller's font, the current context's font, then the system
    // font. Drawing calls pass null and so start at the context's; measuring calls pass on what
    // the game gave.
    if (font != nullptr) return font;
    if (currentContext->font != nullptr) return currentContext->font;
    return loadedSystemFont();
}

LCDRect rectOf(int x, int y, int width, int height)
{
    // The far edges are summed in 64 bits and then held to the 32-bit range, since a plain int sum
    // could overflow. With x = 2147483000 and width = 1000 the sum 2147484000 becomes 2147483647.
    // A negative width is not corrected and gives a right edge left of x.
    auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // The members are in the order left, right, top, bottom, not left, top, right, bottom.
    return LCDRect{x, clamp(int64_t{x} + width), y, clamp(int64_t{y} + height)};
}

// Characters to bytes: 16-bit text takes two bytes a character, ASCII one;
// UTF-8 is walked character by character and stops at the length, at a
// byte sequence that does not decode, or at the text's terminating zero
// (a sequence is never decoded past that zero).
int textBytes(const void* text, size_t length, int encoding)
{
    if (text == nullptr || length == 0) return 0;
    // Halving the limit before doubling keeps the result inside an int: the largest possible
    // answer is 1073741823 * 2 = 2147483646.
    if (encoding == kUTF16Encoding) return int(std::min<size_t>(length, INT_MAX / 2) * 2);
    if (encoding != kUTF8Encoding) return int(std::min<size_t>(length, INT_MAX));
    const char* start = static_cast<const char*>(text);
    const char* p = start;
    // The length counts characters while p moves in bytes: "aéb" with length 2 gives 1 + 2 = 3
    // bytes. The margin of 4 leaves room for one more whole sequence, so the final difference
    // still fits an int.
    for (size_t n = 0; n < length && *p != '\0' && p - start < INT_MAX - 4; ++n) {
        if ((static_cast<unsigned char>(*p) & 0x80) == 0) {
            ++p;
            continue;
        }
        unsigned int codepoint = 0;
        // The decoder moves p past the sequence itself. It is told of at most the bytes before the
        // terminating zero: for a two-byte character at the very end strnlen gives 2, not 4.
        if (!qv_decodeUTF8(&p, int(strnlen(p, 4)), &codepoint)) break;
    }
    return int(p - start);
}

// --- Context stack -------------------------------------------------------------------------

void gfx_pushContext(LCDBitmap* target)
{
    // A spare record is taken first and unlinked by reading its next field, which has to happen
    // before the memset below wipes it.
    CContext* ctx = usedContexts;
    if (ctx != nullptr) {
        usedContexts = ctx->next;
    } else {
        ctx = static_cast<CContext*>(qv_malloc(sizeof(CContext)));
        // Nothing has been changed yet at this point, so the old context stays current with its
        // frame and state as they were.
        if (ctx == nullptr) {
            logErrorToConsole("pushContext: out of memory");
            return;
        }
    }
    CContext* below = currentContext;
    // This has to come before the new target is set up. frame() still gives the lower context's
    // frame here, and if that is the shared bitmapContext, initialising it for the new target
    // overwrites the very state being saved.
    LCD_getDrawState(frame(), &below->savedDrawState);
    if (savesDisplayState()) LCD_getDisplayState(frame(), &below->savedDisplayState);
    // A reused record still carries the values of its last use; clearing it also leaves bitmap
    // null for the screen case.
    memset(ctx, 0, sizeof *ctx);
    if (target != nullptr) {
        // The padding goes first because LCD_initFrameBuffer sets the frame up from the bitmap as
        // it then stands, and removing padding afterwards could change the layout under it.
        LCDBitmap_removePadding(target);
        LCD_initFrameBuffer(&bitmapContext, target);
        // A bitmap target starts from a reset state instead of inheriting the clip, offset and
        // stencil of the context below. Only the context's own fields, copied further down, carry
        // over.
        LCD_resetState(&bitmapContext);
        ctx->frame = &bitmapContext;
        ctx->bitmap = target;
    } else {
        // The screen is not reset, unlike a bitmap target, so its frame keeps the clip, offset and
        // stencil it already has. The state saved above brings those values back on pop even if
        // the pushed context changes them.
        ctx->frame = LCD_currentFrameBuffer();
    }
    ctx->drawMode = below->drawMode;
    ctx->lineCapStyle = below->lineCapStyle;
    ctx->font = below->font;
    ctx->tracking = below->tracking;
    ctx->leading = below->leading;
    // Linking and switching come last, after every read through the old context is done.
    ctx->next = below;
    currentContext = ctx;
}

void gfx_popContext(void)
{
    // The bottom context cannot be popped, so one pop too many does nothing.
    if (currentContext == &defaultContext) return;
    CContext* popped = currentContext;
    CContext* below = popped->next;
    currentContext = below;
    // All bitmap contexts share one frame buffer, so it must be pointed back at the lower target.
    // After pushing A and then B it holds B; popping B sets it to A again. When the context below
    // is the screen, the shared frame buffer is left alone.
    if (below->frame == &bitmapContext) bitmapContext.bitmap = below->bitmap;
    // currentContext has already moved, so frame() now gives the lower context's frame, the one
    // this state was taken from.
    LCD_setDrawState(frame(), &below->savedDrawState);
    if (savesDisplayState()) LCD_setDisplayState(frame(), below->savedDisplayState);
    // The record's next field changes meaning here, from the context below to the next free
    // record, which is why below was read first.
    popped->next = usedContexts;
    usedContexts = popped;
}

// --- Drawing state -------------------------------------------------------------------------

void g_clear(LCDColor color) { LCD_clear(frame(), color); }

void g_setBackgroundColor(LCDSolidColor color)
{
    // Only the plain colours up to kColorClear pass; the unsigned cast also turns a negative value
    // into a huge one, so it is ignored as well.
    if (uint32_t(color) <= kColorClear) LCD_setBackgroundColor(frame(), color);
}

// The stencil belongs to the frame's draw state, not to the context record, and only its address
// is kept here. The bitmap therefore has to stay alive while it is set; capi_gfx_unwindContexts
// clears the field.
void gfx_setStencil(LCDBitmap* stencil) { frame()->drawState.stencil = stencil; }

LCDDrawMode gfx_setDrawMode(LCDDrawMode mode)
{
    // The old mode is read before it is overwritten so that a caller can put it back afterwards.
    const LCDDrawMode previous = drawMode();
    currentContext->drawMode = mode;
    return previous;
}

void g_setDrawOffset(int dx, int dy)
{
    LCDFrameBuffer* fb = frame();
    fb->drawState.offsetX = dx;
    fb->drawState.offsetY = dy;
    // A frame with a display list has a second holder of the offset. Both are set together so that
    // listed drawing and direct drawing use the same origin.
    if (fb->displayList != nullptr) LCDDisplayList_setDrawingOffset(fb->displayList, dx, dy);
}

void gfx_setClipRect(int x, int y, int width, int height) { LCD_setDrawingClipRect(frame(), rectOf(x, y, width, height)); }
void gfx_clearClipRect(void) { LCD_clearClipRect(frame()); }
void gfx_setScreenClipRect(int x, int y, int width, int height) { LCD_setClipRect(frame(), rectOf(x, y, width, height)); }
void gfx_setLineCapStyle(LCDLineCap style) { currentContext->lineCapStyle = style; }
void gfx_setFont(LCDFont* font) { currentContext->font = font; }
void gfx_setTextTracking(int tracking) { currentContext->tracking = tracking; }
int gfx_getTextTracking(void) { return currentContext->tracking; }
void gfx_setTextLeading(int leading) { currentContext->leading = leading; }

void gfx_setStencilImage(LCDBitmap* stencil, int tile)
{
    if (stencil != nullptr) {
        // Only the lowest bit counts: 1 and 3 turn tiling on, 0 and 2 turn it off. The flag is
        // written into the bitmap itself, so it stays there after the stencil is replaced and
        // holds for every later use of the same bitmap as a stencil.
        if (tile & 1)
            stencil->flags |= kBitmapTiledStencil;
        else
            stencil->flags &= uint16_t(~kBitmapTiledStencil);
    }
    gfx_setStencil(stencil);
}

// --- Drawing -------------------------------------------------------------------------------

void gfx_drawBitmap(LCDBitmap* bitmap, int x, int y, LCDFlip flip) { LCD_drawBitmap(frame(), bitmap, x, y, drawMode(), flip, 0); }

void gfx_tileBitmap(LCDBitmap* bitmap, int x, int y, int width, int height, LCDFlip flip)
{
    LCD_drawBitmapTiled(frame(), bitmap, rectOf(x, y, width, height), drawMode(), flip);
}

void gfx_drawScaledBitmap(LCDBitmap* bitmap, int x, int y, float xscale, float yscale)
{
    LCD_drawBitmapScaled(frame(), bitmap, x, y, drawMode(), xscale, yscale);
}

void gfx_drawRotatedBitmap(LCDBitmap* bitmap, int x, int y, float degrees, float centerX, float centerY, float xscale,
                           float yscale)
{
    LCD_drawBitmapRotated(frame(), bitmap, x, y, drawMode(), degrees, centerX, centerY, xscale, yscale);
}

void gfx_drawLine(int x1, int y1, int x2, int y2, int width, LCDColor color)
{
    LCD_drawLine(frame(), x1, y1, x2, y2, width, color, static_cast<LCDLineCap>(currentContext->lineCapStyle));
}

void gfx_fillTriangle(int x1, int y1, int x2, int y2, int x3, int y3, LCDColor color)
{
    LCD_fillTriangle(frame(), x1, y1, x2, y2, x3, y3, color);
}

void gfx_drawRect(int x, int y, int width, int height, LCDColor color) { LCD_drawRect(frame(), x, y, width, height, color); }
void gfx_fillRect(int x, int y, int width, int height, LCDColor color) { LCD_fillRect(frame(), x, y, width, height, color); }

void gfx_drawEllipse(int x, int y, int width, int height, int lineWidth, float startAngle, float endAngle, LCDColor color)
{
    LCD_drawEllipseInRect(frame(), x, y, width, height, lineWidth, startAngle, endAngle, color);
}

void gfx_fillEllipse(int x, int y, int width, int height, float startAngle, float endAngle, LCDColor color)
{
    LCD_fillEllipseInRect(frame(), x, y, width, height, startAngle, endAngle, color);
}

void gfx_drawRoundRect(int x, int y, int width, int height, int radius, int lineWidth, LCDColor color)
{
    LCD_drawRoundRect(frame(), x, y, width, height, radius, lineWidth, color);
}

void gfx_fillRoundRect(int x, int y, int width, int height, int radius, LCDColor color)
{
    LCD_fillRoundRect(frame(), x, y, width, height, radius, color);
}

void gfx_fillPolygon(int count, int* coordinates, LCDColor color, LCDPolygonFillRule rule)
{
    // A null array stops the call only when points are promised; a count of zero or less is passed
    // on to the engine as it is.
    if (coordinates == nullptr && count > 0) {
        qv_nullCheckFailed("gfx_fillPolygon", "coords");
        return;
    }
    // On some toolchains int32_t is long rather than int, of the same size but a different type,
    // hence the cast.
    LCD_fillPolygon(frame(), count, reinterpret_cast<const int32_t*>(coordinates), color, rule);
}

void g_setPixel(int x, int y, LCDColor color) { LCD_setPixel(frame(), x, y, color); }

// --- Text ----------------------------------------------------------------------------------

int gfx_drawText(const void* text, size_t length, LCDTextEncoding encoding, int x, int y)
{
    // The engine takes a length in bytes while games give characters, so textBytes has to see the
    // same encoding that is passed on. Tracking and leading come from the current context, as do
    // the font and mode.
    return LCD_drawText(frame(), textFont(nullptr), text, textBytes(text, length, encoding), encoding, x, y, drawMode(),
                        currentContext->tracking, currentContext->leading);
}

void gfx_drawTextInRect(const void* text, size_t length, LCDTextEncoding encoding, int x, int y, int width, int height,
                        LCDTextWrap wrap, LCDTextAlignment align)
{
    LCD_drawTextInRect(frame(), textFont(nullptr), text, textBytes(text, length, encoding), encoding,
                       rectOf(x, y, width, height), drawMode(), currentContext->tracking, currentContext->leading, wrap,
                       align);
}

int g_getTextWidth(LCDFont* font, const void* text, size_t length, LCDTextEncoding encoding, int tracking)
{
    // Measuring uses the tracking passed in, not the context's. To match gfx_drawText the game has
    // to pass the same font and the tracking it has set. Leading is given as 0.
    return LCD_getTextSize(textFont(font), text, textBytes(text, length, encoding), encoding, tracking, 0, nullptr);
}

int g_getTextHeightForMaxWidth(LCDFont* font, const void* text, size_t length, int maxWidth, LCDTextEncoding encoding,
                               LCDTextWrap wrap, int tracking, int leading)
{
    return LCD_getTextHeightForMaxWidth(textFont(font), text, textBytes(text, length, encoding), encoding, maxWidth,
                                        wrap, tracking, leading);
}

// --- Bitmaps -------------------------------------------------------------------------------

LCDBitmap* newBitmap(int width, int height, LCDColor color)
{
    // The record's sides are 16-bit.
    if (width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF) return nullptr;
    // Rows are rounded up to whole 4-byte units. Width 1 gives 32 / 8 = 4; width 32 gives 63 / 8 =
    // 7, cut to 4; width 33 gives 64 / 8 = 8. Width 0 gives 3, cut to 0.
    const int rowbytes = ((width + 31) / 8) & ~3;
    int withMask = 0;
    if (color == kColorClear) {
        withMask = 1;
    } else if (color >= 4 && qvxversion >= 30100) {
        // From 4 upwards a colour is the address of a pattern: 8 bytes of image rows, then 8 of
        // mask rows. The bitmap needs a mask only if some mask byte is not 0xFF, so one 0xFE among
        // them is enough. Older games get no mask from a pattern.
        const uint8_t* pattern = reinterpret_cast<const uint8_t*>(color);
        for (int i = 8; i < 16; ++i) withMask |= pattern[i] != 0xFF;
    }
    auto* bitmap = static_cast<LCDBitmap*>(qv_malloc(LCDBitmap_allocSize(rowbytes, height, withMask) + 4));
    if (bitmap == nullptr) return nullptr;
    LCDBitmap_init(bitmap, nullptr, nullptr, width, height, rowbytes, withMask);
    // A clear bitmap is left as LCDBitmap_init made it. Any other colour, pattern addresses
    // included, is painted over the whole area, with a clip given as left, right, top, bottom.
    if (color != kColorClear) LCDBitmap_fillRect(bitmap, nullptr, 0, 0, width, height, color, LCDRect{0, width, 0, height});
    return bitmap;
}

// A bitmap a Lua image object still wraps is left to that object: it now
// owns the bitmap and frees it when collected.
void freeBitmap(LCDBitmap* bitmap)
{
    if (bitmap == nullptr) return;
    // The function is a weak symbol, so its address is null in a program that does not supply it.
    // Both tests must pass before Lua is touched.
    if (L != nullptr && lua_getWeakPointerReference != nullptr) {
        const int type = lua_getWeakPointerReference(L, bitmap);
        // The lookup leaves one value on the Lua stack whatever its type. The object's address is
        // read before that value is popped, and no Lua call follows that could let the collector
        // run while it is in use.
        auto* object = type == LUA_TUSERDATA ? static_cast<LuaObject*>(lua_touserdata(L, -1)) : nullptr;
        // Popped on every path, including when nothing was found; otherwise each freed bitmap
        // would leave one more value on the stack.
        lua_pop(L, 1);
        // The wrapper's own pointer is compared too, so a registry entry whose object no longer
        // wraps this bitmap does not keep it from being freed.
        if (object != nullptr && object->ptr == bitmap) {
            object->ownership |= kLuaObjectOwned;
            return;
        }
    }
    freeLCDBitmap(bitmap);
}

void storeError(const char** outError, const char* text)
{
    // Only the address of the text is handed over, not a copy. A game that passes null does not
    // want the error.
    if (outError != nullptr) *outError = text;
}

void* loadWhole(const char* path, int type, const char** outError)
{
    if (path == nullptr) {
        storeError(outError, "Invalid Argument.");
        return nullptr;
    }
    int size = 0;
    // The type chooses what the loader builds, and the callers cast the result on the strength of
    // it, so type and cast have to be changed together. The size is required by the loader but not
    // used.
    void* data = qv_loadDataAtPath(path, type, &size, 0, nullptr);
    // On success the game's error variable is left untouched here, whereas the loadInto calls set
    // it to null.
    if (data == nullptr) storeError(outError, qv_getLoadError());
    return data;
}

LCDBitmap* loadBitmap(const char* path, const char** outError)
{
    return static_cast<LCDBitmap*>(loadWhole(path, kQVDataFileImage, outError));
}

LCDBitmap* copyBitmap(LCDBitmap* bitmap) { return LCDBitmap_copy(bitmap); }

// Loads into the bitmap's own block. The capacity is what that block holds:
// the record's size for a bitmap allocated with its rows. A bitmap whose
// rows live elsewhere has no block of its own to load into.
void loadIntoBitmap(const char* path, LCDBitmap* bitmap, const char** outError)
{
    if (path == nullptr || bitmap == nullptr || (bitmap->flags & kBitmapRowsByAddress)) {
        storeError(outError, "Invalid Argument.");
        return;
    }
    // The loader takes the buffer and its size by address, so local copies are passed and the
    // game's own pointer is not altered.
    void* buffer = bitmap;
    int size = int(std::min<size_t>(LCDBitmap_size(bitmap), INT_MAX));
    if (qv_loadDataAtPathIntoBuffer(path, kQVDataFileImage, 0, &buffer, &size, nullptr) != kQVLoadOK)
        storeError(outError, qv_getLoadError());
    else
        storeError(outError, nullptr);
}

void getBitmapData(LCDBitmap* bitmap, int* width, int* height, int* rowbytes, uint8_t** mask, uint8_t** data)
{
    // With no bitmap the outputs are left unwritten.
    if (bitmap == nullptr) return;
    if (qvxversion < 11200) {
        // The old form: the has-mask flag as a 32-bit word in place of the
        // mask address, the stored sides, nothing changed.
        if (width != nullptr) *width = bitmap->width;
        if (height != nullptr) *height = bitmap->height;
        if (rowbytes != nullptr) *rowbytes = bitmap->rowbytes;
        if (mask != nullptr) *reinterpret_cast<int32_t*>(mask) = (bitmap->flags & kBitmapHasMask) ? 1 : 0;
        if (data != nullptr) *data = LCDBitmap_rows(bitmap);
        return;
    }
    // Padding is removed before any of the values that describe rows are read, so that row length,
    // mask and data match the full sides reported with them. A call that asks only for width or
    // height does not change the bitmap.
    if (rowbytes != nullptr || mask != nullptr || data != nullptr) LCDBitmap_removePadding(bitmap);
    if (width != nullptr) *width = LCDBitmap_fullWidth(bitmap);
    if (height != nullptr) *height = LCDBitmap_fullHeight(bitmap);
    if (rowbytes != nullptr) *rowbytes = bitmap->rowbytes;
    if (mask != nullptr) *mask = LCDBitmap_maskRows(bitmap);
    if (data != nullptr) *data = LCDBitmap_rows(bitmap);
}

void g_clearBitmap(LCDBitmap* bitmap, LCDColor color) { LCDBitmap_clear(bitmap, color); }

LCDBitmap* g_rotatedBitmap(LCDBitmap* bitmap, float degrees, float xscale, float yscale, int* allocatedSize)
{
    size_t size = 0;
    // Exactly zero degrees, negative zero included, takes the scaling path; 360 degrees still goes
    // through rotation. The size starts at 0 and is reported as that if the engine does not set
    // it.
    LCDBitmap* out = degrees != 0.0f ? LCDBitmap_createRotatedImage(bitmap, &size, degrees, xscale, yscale)
                                     : LCDBitmap_createScaledImage(bitmap, &size, xscale, yscale);
    if (allocatedSize != nullptr) *allocatedSize = int(std::min<size_t>(size, INT_MAX));
    return out;
}

int setBitmapMask(LCDBitmap* bitmap, LCDBitmap* mask) { return LCDBitmap_setMaskImage(bitmap, mask); }
LCDBitmap* getBitmapMask(LCDBitmap* bitmap) { return LCDBitmap_getMaskImage(bitmap); }

LCDSolidColor getBitmapPixel(LCDBitmap* bitmap, int x, int y)
{
    return static_cast<LCDSolidColor>(LCDBitmap_sample(bitmap, x, y));
}

void g_setColorToPattern(LCDColor* color, LCDBitmap* bitmap, int x, int y)
{
    if (color == nullptr) {
        qv_nullCheckFailed("g_setColorToPattern", "color");
        return;
    }
    if (bitmap == nullptr) {
        qv_nullCheckFailed("g_setColorToPattern", "bitmap");
        return;
    }
    // The colour handed back is the address of the shared buffer, so the next call changes what
    // every earlier colour from here draws. A game that needs two patterns at once has to copy the
    // 16 bytes into memory of its own.
    LCDBitmap_getPattern(bitmap, x, y, patternBuffer);
    *color = reinterpret_cast<LCDColor>(patternBuffer);
}

int g_checkMaskCollision(LCDBitmap* bitmap1, int x1, int y1, LCDFlip flip1, LCDBitmap* bitmap2, int x2, int y2,
                         LCDFlip flip2, LCDRect rect)
{
    auto fullSize = [](const LCDBitmap* b, int64_t& w, int64_t& h) {
        // A null bitmap is reported once for each of the two sizes and then counts as 0 by 0. For
        // the second bitmap this makes the overlap below empty, and the answer is 0.
        if (b == nullptr) {
            qv_nullCheckFailed("LCDBitmap_getWidth", "bitmap");
            qv_nullCheckFailed("LCDBitmap_getHeight", "bitmap");
            w = h = 0;
            return;
        }
        w = LCDBitmap_fullWidth(b);
        h = LCDBitmap_fullHeight(b);
    };
    // Positions and sizes are added in 64 bits so that bitmaps placed near the ends of the int
    // range do not wrap round.
    int64_t w1, h1, w2, h2;
    fullSize(bitmap1, w1, h1);
    fullSize(bitmap2, w2, h2);
    int64_t left = rect.left, right = rect.right, top = rect.top, bottom = rect.bottom;
    // An empty or inverted rectangle means no limit was given, and the first bitmap's whole area
    // is used instead.
    if (left >= right || top >= bottom) {
        left = x1;
        right = x1 + w1;
        top = y1;
        bottom = y1 + h1;
    }
    left = std::max<int64_t>(left, x2);
    top = std::max<int64_t>(top, y2);
    right = std::min<int64_t>(right, x2 + w2);
    bottom = std::min<int64_t>(bottom, y2 + h2);
    if (left >= right || top >= bottom) return 0;
    auto rel = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // The engine wants the area and the second bitmap's position relative to the first bitmap.
    // Take a 32 by 32 bitmap at (10,10), a 16 by 16 one at (30,20) and an empty rect: the overlap
    // is x 30 to 42 and y 20 to 36, which becomes 20 to 32 and 10 to 26, with the second bitmap at
    // (20,10).
    const LCDRect area = {rel(left - x1), rel(right - x1), rel(top - y1), rel(bottom - y1)};
    return LCDBitmap_checkMaskCollision(bitmap1, flip1, bitmap2, flip2, area, rel(int64_t{x2} - x1),
                                        rel(int64_t{y2} - y1));
}

// --- Bitmap tables -------------------------------------------------------------------------

LCDBitmapTable* newBitmapTable(int count, int width, int height) { return emptyLCDBitmapTable(count, 0, width, height, 1); }

LCDBitmapTable* loadBitmapTable(const char* path, const char** outError)
{
    return static_cast<LCDBitmapTable*>(loadWhole(path, kQVDataFileImageTable, outError));
}

void loadIntoBitmapTable(const char* path, LCDBitmapTable* table, const char** outError)
{
    if (path == nullptr || table == nullptr) {
        storeError(outError, "Invalid Argument.");
        return;
    }
    // The table's own count is passed as the limit for what is loaded. Success is a result above
    // zero here, not kQVLoadOK as with bitmaps.
    if (qv_loadImageTableIntoBuffer(path, table, table->count) > 0)
        storeError(outError, nullptr);
    else
        storeError(outError, qv_getLoadError());
}

void g_getBitmapTableInfo(LCDBitmapTable* table, int* count, int* cellsWide)
{
    if (table == nullptr) return;
    if (count != nullptr) *count = table->count;
    if (cellsWide != nullptr) *cellsWide = table->cellsPerRow;
}

// --- Fonts ---------------------------------------------------------------------------------

LCDFont* g_loadFont(const char* path, const char** outError)
{
    return static_cast<LCDFont*>(loadWhole(path, kQVDataFileFont, outError));
}

// The glyph's bitmap follows its 4-byte head and kerning tables.
LCDFontGlyph* reportGlyph(LCDFontGlyph* glyph, LCDBitmap** bitmap, int* advance)
{
    // Shared by the page and font lookups. A character without a glyph gives null and leaves the
    // game's bitmap and advance variables as they were.
    if (glyph == nullptr) return nullptr;
    if (bitmap != nullptr) *bitmap = LCDFontGlyph_getBitmap(glyph);
    if (advance != nullptr) *advance = glyph->advance;
    return glyph;
}

LCDFontGlyph* g_getPageGlyph(LCDFontPage* page, uint32_t codePoint, LCDBitmap** bitmap, int* advance)
{
    return reportGlyph(LCDFontPage_getGlyphForCharacter(page, codePoint), bitmap, advance);
}

LCDFontGlyph* g_getFontGlyph(LCDFont* font, uint32_t codePoint, LCDBitmap** bitmap, int* advance)
{
    if (font == nullptr) {
        qv_nullCheckFailed("g_getFontGlyph", "font");
        return nullptr;
    }
    return reportGlyph(LCDFont_getGlyphForCharacter(font, codePoint), bitmap, advance);
}

int getGlyphKerning(LCDFontGlyph* glyph, uint32_t codePoint, uint32_t nextCodePoint)
{
    if (glyph == nullptr) {
        qv_nullCheckFailed("LCDFontGlyph_getKerningForCharacters", "glyph");
        return 0;
    }
    return LCDFontGlyph_getKerningForCharacters(glyph, codePoint, nextCodePoint);
}

uint8_t getFontHeight(LCDFont* font) { return uint8_t(LCDFont_getHeight(font)); }

// A font over the game's own data: the record is ours, the data stays the
// game's. The third argument is the size the check is given (record and
// data together); 0 skips the check.
LCDFont* g_makeFontFromData(const void* data, int wide, int size)
{
    if (data == nullptr) {
        qv_nullCheckFailed("g_makeFontFromData", "data");
        return nullptr;
    }
    // The record is zeroed first, so fields that LCDFont_prepare does not fill are 0. The data is
    // used in place, so the game must keep it for as long as it uses the font.
    auto* font = static_cast<LCDFont*>(qv_calloc(1, kFontRecordSize));
    if (font == nullptr) return nullptr;
    // State and data address are set before LCDFont_prepare, which gets nothing but the record to
    // find the data by.
    font->state = kFontDataByAddress;
    font->data = static_cast<uint8_t*>(const_cast<void*>(data));
    // Only the low byte of the result counts as the verdict. Any non-zero wide is passed on as 1.
    if ((LCDFont_prepare(font, wide != 0 ? 1 : 0, uint32_t(size)) & 0xFF) == 0) {
        logToConsole("font validation failed");
        // Just the record is released; the data was the game's before the call and still is.
        qv_free(font);
        return nullptr;
    }
    return font;
}

LCDFont* g_makeFontFromData_deprecated(const void* data, int wide) { return g_makeFontFromData(data, wide, 0); }

// --- Frames --------------------------------------------------------------------------------

uint8_t* getFrame(void) { return LCDBitmap_rows(LCD_currentFrameBuffer()->bitmap); }
uint8_t* getDisplayFrame(void) { return LCDBitmap_rows(LCD_displayFrameBuffer()->bitmap); }
// A weak symbol that the host does not supply has a null address, so it is tested before the call
// and the game gets null.
LCDBitmap* getDebugBitmap(void) { return qv_getDebugBitmap != nullptr ? qv_getDebugBitmap() : nullptr; }
LCDBitmap* copyFrameBufferBitmap(void) { return LCDBitmap_copy(LCD_currentFrameBuffer()->bitmap); }
// This is the live bitmap, not a copy as from copyFrameBufferBitmap, so writing to its rows
// changes the display buffer.
LCDBitmap* getDisplayBufferBitmap(void) { return LCD_displayFrameBuffer()->bitmap; }
// The rows are marked on the engine's current frame buffer, not on frame(), so the call means the
// screen even while a bitmap context is pushed.
void markUpdatedRows(int start, int end) { LCD_addUpdateRange(LCD_currentFrameBuffer(), start, end); }

// --- Video ---------------------------------------------------------------------------------

constexpr size_t kVideoPathSize = 256;

LCDVideoPlayer* gfx_loadVideo(const char* path)
{
    if (path == nullptr) {
        qv_nullCheckFailed("gfx_loadVideo", "path");
        return nullptr;
    }
    // The name is tried exactly as given first, and only if that fails with ".qvv" added: "intro"
    // opens a file of that name if there is one, otherwise "intro.qvv".
    SDFileHandle* file = sd_open(path, kSDOpenRead | kSDOpenReadData);
    const size_t length = strlen(path);
    const bool named = length >= 4 && strcmp(path + length - 4, ".qvv") == 0;
    // The retry with the extension never opens a shortened name.
    if (file == nullptr && !named && length + 5 <= kVideoPathSize) {
        // The test above leaves room for the path, the extension and its terminator: the longest
        // path that fits has 251 characters, as 251 + 5 = 256. Copying 5 bytes of ".qvv" brings
        // the terminating zero along.
        char withExtension[kVideoPathSize];
        memcpy(withExtension, path, length);
        memcpy(withExtension + length, ".qvv", 5);
        file = sd_open(withExtension, kSDOpenRead | kSDOpenReadData);
    }
    if (file == nullptr) return nullptr;
    LCDVideoPlayer* player = newLCDVideoPlayer(file);
    // The file is closed here only when no player was made; otherwise it stays open for the player
    // to read from.
    if (player == nullptr) sd_close(file);
    return player;
}

void gfx_freeVideoPlayer(LCDVideoPlayer* player)
{
    if (player == nullptr) return;
    // The player's contents are released first, while the record that leads to them still exists.
    LCDVideoPlayer_deinit(player);
    qv_free(player);
}

int gfx_videoSetContext(LCDVideoPlayer* player, LCDBitmap* bitmap) { return LCDVideoPlayer_setContext(player, bitmap); }

int gfx_videoUseScreenContext(LCDVideoPlayer* player)
{
    // The bitmap is looked up once, at this call. Contexts pushed or popped later do not move the
    // video's target.
    return LCDVideoPlayer_setContext(player, LCD_currentFrameBuffer()->bitmap);
}

int gfx_renderFrame(LCDVideoPlayer* player, int frameNumber)
{
    const int result = LCDVideoPlayer_renderFrame(player, frameNumber);
    // The player draws straight into a bitmap, which tells the frame buffer nothing about changed
    // rows. If that bitmap is the screen's, the whole screen is marked, whatever result the frame
    // gave; for any other target nothing is marked.
    LCDFrameBuffer* screen = LCD_currentFrameBuffer();
    if (player != nullptr && player->context == screen->bitmap)
        LCD_addUpdateRect(screen, LCDRect{0, kFrameBufferWidth, 0, kFrameBufferHeight});
    return result;
}

const char* gfx_getVideoError(LCDVideoPlayer* player)
{
    if (player == nullptr) {
        qv_nullCheckFailed("gfx_getVideoError", "p");
        return nullptr;
    }
    return player->error;
}

void gfx_getVideoInfo(LCDVideoPlayer* player, int* width, int* height, float* frameRate, int* frameCount,
                      int* currentFrame)
{
    if (player == nullptr) return;
    if (frameCount != nullptr) *frameCount = player->frameCount;
    if (frameRate != nullptr) *frameRate = player->frameRate;
    if (width != nullptr) *width = player->width;
    if (height != nullptr) *height = player->height;
    if (currentFrame != nullptr) *currentFrame = player->currentFrame;
}

LCDBitmap* gfx_videoGetContext(LCDVideoPlayer* player) { return LCDVideoPlayer_getContext(player); }

// --- Tile maps -----------------------------------------------------------------------------

LCDTileMap* newTilemap(void) { return static_cast<LCDTileMap*>(qv_calloc(1, sizeof(LCDTileMap))); }

void freeTilemap(LCDTileMap* map)
{
    if (map == nullptr) return;
    // What the map holds is let go of before the record itself is freed.
    LCDTileMap_deinit(map);
    qv_free(map);
}

void tilemapGetPixelSize(LCDTileMap* map, uint32_t* width, uint32_t* height)
{
    // The engine writes signed ints while the game's variables are unsigned. The locals bridge the
    // two types, and they let the game pass null for a side it does not want.
    int w = 0, h = 0;
    LCDTileMap_getPixelSize(map, &w, &h);
    if (width != nullptr) *width = uint32_t(w);
    if (height != nullptr) *height = uint32_t(h);
}

void tilemapSetTiles(LCDTileMap* map, uint16_t* indexes, int count, int rowWidth)
{
    LCDTileMap_setTiles(map, indexes, count, rowWidth);
}

void tilemapSetTileAtPosition(LCDTileMap* map, int column, int row, uint16_t index)
{
    LCDTileMap_setTileAtPosition(map, column, row, index);
}

// Positions are whole pixels; values beyond the int range are held at its
// ends and NaN counts as 0.
int pixelPosition(float v)
{
    // Tested first because clamping leaves NaN as it is, and converting NaN to int is undefined in
    // C++.
    if (std::isnan(v)) return 0;
    // 2147483520 is the largest float below 2^31. INT32_MAX itself would round up to 2147483648 as
    // a float, which an int cannot hold. The conversion drops the fraction towards zero: 3.9
    // becomes 3 and -3.9 becomes -3.
    return int(std::clamp(v, float(INT32_MIN), 2147483520.0f));
}

void drawTilemap(LCDTileMap* map, float x, float y)
{
    LCD_drawTilemap(frame(), map, pixelPosition(x), pixelPosition(y), drawMode());
}

// --- Video streams -------------------------------------------------------------------------
//
// The stream player of the graphics layer. A connection the game hands over
// is lent by the C network table for as long as the stream plays it; the
// game's file stays the game's to close.

bool streamGiven(LCDStreamPlayer* player, const char* function)
{
    if (player != nullptr) return true;
    // Reported under the name of the engine function the call stands for, which each caller passes
    // in.
    qv_nullCheckFailed(function, "player");
    return false;
}

// What the stream let go of in a call goes back to the C network table;
// the caller took a reference on each before the call.
void takeBackDropped(LCDStreamPlayer* player, HTTPConnection* http, TCPConnection* tcp)
{
    // A connection that was held but is no longer the player's has been dropped and goes back to
    // the table. If it is still the player's, only the extra reference from holdSources is given
    // up. With A playing, setting B hands A back; changing something else leaves A in place.
    if (http != nullptr && player->http != http) capi_http_takeBackFromStream(http);
    else if (http != nullptr) qv_http_release(http);
    if (tcp != nullptr && player->tcp != tcp) capi_tcp_takeBackFromStream(tcp);
    else if (tcp != nullptr) qv_tcp_release(tcp);
}

struct HeldSources {
    HTTPConnection* http;
    TCPConnection* tcp;
};

HeldSources holdSources(LCDStreamPlayer* player)
{
    // The extra references keep both connections alive through the engine call, which may release
    // its own. Without them takeBackDropped could be handing back a connection that no longer
    // exists. Every use must be paired with takeBackDropped.
    return {player->http != nullptr ? qv_http_retain(player->http) : nullptr,
            player->tcp != nullptr ? qv_tcp_retain(player->tcp) : nullptr};
}

LCDStreamPlayer* vs_newPlayer(void) { return newLCDStreamPlayer(); }

void vs_freePlayer(LCDStreamPlayer* player)
{
    if (!streamGiven(player, "LCDStreamPlayer_deinit")) return;
    const HeldSources held = holdSources(player);
    LCDStreamPlayer_deinit(player);
    // This reads the player's fields after the deinit to see what was dropped, so the record has
    // to be freed after it and not before.
    takeBackDropped(player, held.http, held.tcp);
    qv_free(player);
}

void vs_setBufferSize(LCDStreamPlayer* player, int videoBytes, float audioSeconds)
{
    if (!streamGiven(player, "LCDStreamPlayer_setBufferSize")) return;
    // A size the ring cannot take keeps the one it has.
    if (videoBytes <= 0 || std::isnan(audioSeconds) || audioSeconds < 0.0f) return;
    LCDStreamPlayer_setBufferSize(player, videoBytes, audioSeconds);
}

void vs_setFile(LCDStreamPlayer* player, SDFileHandle* file)
{
    if (streamGiven(player, "LCDStreamPlayer_setFile")) LCDStreamPlayer_setFile(player, file);
}

void vs_setHTTPConnection(LCDStreamPlayer* player, HTTPConnection* connection)
{
    if (!streamGiven(player, "LCDStreamPlayer_setHTTPConnection")) return;
    // Setting the connection that is already playing does nothing. Going on would lend it a second
    // time, though the stream could only give it back once.
    if (connection != nullptr && connection == player->http) return;
    // Lending comes before the player is touched, so a refusal leaves the present source running.
    // A null connection skips both tests and goes on to the engine, and whatever the stream drops
    // is then taken back.
    if (connection != nullptr && !capi_http_lendToStream(connection)) return;
    const HeldSources held = holdSources(player);
    LCDStreamPlayer_setHTTPConnection(player, connection);
    takeBackDropped(player, held.http, held.tcp);
}

void vs_setTCPConnection(LCDStreamPlayer* player, TCPConnection* connection)
{
    if (!streamGiven(player, "LCDStreamPlayer_setTCPConnection")) return;
    if (connection != nullptr && connection == player->tcp) return;
    if (connection != nullptr && !capi_tcp_lendToStream(connection)) return;
    // Both kinds of source are held, not only the TCP one, because setting one connection may make
    // the stream drop the other.
    const HeldSources held = holdSources(player);
    LCDStreamPlayer_setTCPConnection(player, connection);
    takeBackDropped(player, held.http, held.tcp);
}

FilePlayer* vs_getFilePlayer(LCDStreamPlayer* player)
{
    return streamGiven(player, "LCDStreamPlayer_getFilePlayer") ? LCDStreamPlayer_getFilePlayer(player) : nullptr;
}

LCDVideoPlayer* vs_getVideoPlayer(LCDStreamPlayer* player)
{
    return streamGiven(player, "LCDStreamPlayer_getVideoPlayer") ? LCDStreamPlayer_getVideoPlayer(player) : nullptr;
}

int vs_update(LCDStreamPlayer* player)
{
    return streamGiven(player, "LCDStreamPlayer_update") ? LCDStreamPlayer_update(player) : 0;
}

int vs_getBufferedFrameCount(LCDStreamPlayer* player)
{
    return streamGiven(player, "LCDStreamPlayer_getBufferedFrameCount") ? LCDStreamPlayer_getBufferedFrameCount(player)
                                                                         : 0;
}

uint32_t vs_getBytesRead(LCDStreamPlayer* player)
{
    return streamGiven(player, "LCDStreamPlayer_getBytesRead") ? uint32_t(LCDStreamPlayer_getBytesRead(player)) : 0;
}

}  // namespace

const qv_video qv_video_ex = {
    .loadVideo = gfx_loadVideo,
    .freePlayer = gfx_freeVideoPlayer,
    .setContext = gfx_videoSetContext,
    .useScreenContext = gfx_videoUseScreenContext,
    .renderFrame = gfx_renderFrame,
    .getError = gfx_getVideoError,
    .getInfo = gfx_getVideoInfo,
    .getContext = gfx_videoGetContext,
};

// Slots whose engine function already has the right signature point straight at it. The rest go
// through the wrappers above, which convert types or supply the current frame and draw mode.
const qv_tilemap qv_tilemap_ex = {
    .newTilemap = newTilemap,
    .freeTilemap = freeTilemap,
    .setImageTable = LCDTileMap_setTileTable,
    .getImageTable = LCDTileMap_getTileTable,
    .setSize = LCDTileMap_setSize,
    .getSize = LCDTileMap_getSize,
    .getPixelSize = tilemapGetPixelSize,
    .setTiles = tilemapSetTiles,
    .setTileAtPosition = tilemapSetTileAtPosition,
    .getTileAtPosition = LCDTileMap_getTileAtPosition,
    .drawAtPoint = drawTilemap,
};

// C++ accepts named initialisers only in the order the members are declared, so a new entry goes
// where the header has it. A member left out would be a null slot.
const qv_videostream qv_videostream_ex = {
    .newPlayer = vs_newPlayer,
    .freePlayer = vs_freePlayer,
    .setBufferSize = vs_setBufferSize,
    .setFile = vs_setFile,
    .setHTTPConnection = vs_setHTTPConnection,
    .getFilePlayer = vs_getFilePlayer,
    .getVideoPlayer = vs_getVideoPlayer,
    .update = vs_update,
    .getBufferedFrameCount = vs_getBufferedFrameCount,
    .getBytesRead = vs_getBytesRead,
    .setTCPConnection = vs_setTCPConnection,
};

// Games reach the video, tile-map and stream tables through pointers in this one, so those three
// are defined ahead of it.
const qv_graphics qv_gfx_ex = {
    .video = &qv_video_ex,
    .clear = g_clear,
    .setBackgroundColor = g_setBackgroundColor,
    .setStencil = gfx_setStencil,
    .setDrawMode = gfx_setDrawMode,
    .setDrawOffset = g_setDrawOffset,
    .setClipRect = gfx_setClipRect,
    .clearClipRect = gfx_clearClipRect,
    .setLineCapStyle = gfx_setLineCapStyle,
    .setFont = gfx_setFont,
    .setTextTracking = gfx_setTextTracking,
    .pushContext = gfx_pushContext,
    .popContext = gfx_popContext,
    .drawBitmap = gfx_drawBitmap,
    .tileBitmap = gfx_tileBitmap,
    .drawLine = gfx_drawLine,
    .fillTriangle = gfx_fillTriangle,
    .drawRect = gfx_drawRect,
    .fillRect = gfx_fillRect,
    .drawEllipse = gfx_drawEllipse,
    .fillEllipse = gfx_fillEllipse,
    .drawScaledBitmap = gfx_drawScaledBitmap,
    .drawText = gfx_drawText,
    .newBitmap = newBitmap,
    .freeBitmap = freeBitmap,
    .loadBitmap = loadBitmap,
    .copyBitmap = copyBitmap,
    .loadIntoBitmap = loadIntoBitmap,
    .getBitmapData = getBitmapData,
    .clearBitmap = g_clearBitmap,
    .rotatedBitmap = g_rotatedBitmap,
    .newBitmapTable = newBitmapTable,
    .freeBitmapTable = freeLCDBitmapTable,
    .loadBitmapTable = loadBitmapTable,
    .loadIntoBitmapTable = loadIntoBitmapTable,
    .getTableBitmap = LCDBitmapTable_bitmapAtIndex,
    .loadFont = g_loadFont,
    .getFontPage = LCDFont_getPageForCharacter,
    .getPageGlyph = g_getPageGlyph,
    .getGlyphKerning = getGlyphKerning,
    .getTextWidth = g_getTextWidth,
    .getFrame = getFrame,
    .getDisplayFrame = getDisplayFrame,
    .getDebugBitmap = getDebugBitmap,
    .copyFrameBufferBitmap = copyFrameBufferBitmap,
    .markUpdatedRows = markUpdatedRows,
    .display = display,
    .setColorToPattern = g_setColorToPattern,
    .checkMaskCollision = g_checkMaskCollision,
    .setScreenClipRect = gfx_setScreenClipRect,
    .fillPolygon = gfx_fillPolygon,
    .getFontHeight = getFontHeight,
    .getDisplayBufferBitmap = getDisplayBufferBitmap,
    .drawRotatedBitmap = gfx_drawRotatedBitmap,
    .setTextLeading = gfx_setTextLeading,
    .setBitmapMask = setBitmapMask,
    .getBitmapMask = getBitmapMask,
    .setStencilImage = gfx_setStencilImage,
    .makeFontFromData_deprecated = g_makeFontFromData_deprecated,
    .getTextTracking = gfx_getTextTracking,
    .setPixel = g_setPixel,
    .getBitmapPixel = getBitmapPixel,
    .getBitmapTableInfo = g_getBitmapTableInfo,
    .drawTextInRect = gfx_drawTextInRect,
    .getTextHeightForMaxWidth = g_getTextHeightForMaxWidth,
    .drawRoundRect = gfx_drawRoundRect,
    .fillRoundRect = gfx_fillRoundRect,
    .tilemap = &qv_tilemap_ex,
    .videostream = &qv_videostream_ex,
    .getFontGlyph = g_getFontGlyph,
    .makeFontFromData = g_makeFontFromData,
};

extern "C" {

// Only the bottom context is given this frame buffer, and capi_gfx_reset keeps it. Contexts pushed
// for the screen ask the engine for its current one instead.
void capi_gfx_installFrameBuffer(LCDFrameBuffer* fb) { defaultContext.frame = fb; }

// Drops every pushed context; when any was pushed the default frame buffer
// gets back the draw state saved at the first push. Its stencil is always
// cleared.
LCDFrameBuffer* capi_gfx_unwindContexts(void)
{
    // Noted before the loop, since afterwards the stack looks the same whether or not anything was
    // on it.
    const bool pushed = currentContext != &defaultContext;
    // The records go to the free list without restoring the states in between; only the one saved
    // in the default context still matters once all are gone.
    while (currentContext != &defaultContext) {
        CContext* popped = currentContext;
        currentContext = popped->next;
        popped->next = usedContexts;
        usedContexts = popped;
    }
    LCDFrameBuffer* fb = frame();
    if (pushed) {
        // Without a push this saved state would be stale or still zero, so it is put back only
        // when one took place.
        LCD_setDrawState(fb, &defaultContext.savedDrawState);
        if (savesDisplayState()) LCD_setDisplayState(fb, defaultContext.savedDisplayState);
    }
    // Cleared after the restore, because the state put back can carry a stencil of its own.
    fb->drawState.stencil = nullptr;
    return fb;
}

// A fresh default context for the next game. Pushed records are not freed:
// they went with the previous game's heap.
void capi_gfx_reset(void)
{
    // The frame buffer outlives the game, so its address is carried across the wipe. Everything
    // else returns to zero: draw mode, line cap, tracking, leading, and the font, which then means
    // the system font.
    LCDFrameBuffer* fb = defaultContext.frame;
    defaultContext = CContext{};
    defaultContext.frame = fb;
    currentContext = &defaultContext;
    // The list must be emptied along with the heap, or the next push would take a record from
    // memory that is gone.
    usedContexts = nullptr;
    // The shared frame buffer is static and outlasts the game, so its pointers to the game's
    // bitmaps are cleared by hand.
    bitmapContext.bitmap = nullptr;
    bitmapContext.drawState.stencil = nullptr;
    // Forgotten rather than freed; loadedSystemFont loads it again when the next game first needs
    // it.
    systemFont = nullptr;
    // The last game's streams went with its heap.
    capi_network_forgetLentConnections();
}

}  // extern "C"
