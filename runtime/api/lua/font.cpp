// quorvane.graphics.font and the text functions of quorvane.graphics: font
// families of the drawing state, the system font family and the system
// games' UI fonts, styled text drawing and measuring, localised text.
#include <string.h>
#include <strings.h>

#include "api/datafile.h"
#include "api/lua/graphics.h"
#include "api/lua/scopeguard.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/saturate.h"
#include "gfx/lcd_text.h"
#include "gfx/text.h"
#include "platform/platform.h"

using namespace txg;

namespace {

// Manages the fonts of the drawing state and draws or measures text with them. Two sets of three
// slots in txgfx, the game's fonts and the system's, are indexed by variant;
// tx_graphics_loadDefaultFonts fills the system set on demand and has to run before that set is
// read. drawOrSizeText works out its argument layout, gathers both sets into one family and hands
// it to the LCD text calls, while the font methods use a single font. Font userdata free their
// record in fontGC only while they carry the owned flag.
LuaObject** systemSlot(int variant)
{
    static LuaObject** const slots[3] = {&txgfx.systemFontobj, &txgfx.systemFont_bold_obj,
                                         &txgfx.systemFont_italic_obj};
    return slots[variant];
}

// variant is not checked: it has to be 0, 1 or 2, which variantArg and the loops over k ensure.
LuaObject** fontSlot(int variant)
{
    static LuaObject** const slots[3] = {&txgfx.fontobj, &txgfx.font_bold_obj, &txgfx.font_italic_obj};
    return slots[variant];
}

// Names match in any letter case. Whatever is not recognised means the normal variant, including a
// missing argument, the float 1.0 and the string "1".
int variantArg(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TSTRING) {
        const char* s = lua_tostring(L, index);
        if (strcasecmp(s, "bold") == 0) return 1;
        if (strcasecmp(s, "italic") == 0) return 2;
        return 0;
    }
    if (lua_isinteger(L, index)) {
        const lua_Integer v = lua_tointeger(L, index);
        return v == 1 || v == 2 ? int(v) : 0;
    }
    return 0;
}

// Lets an empty slot pass into a font family as a null font.
LCDFont* objFont(const LuaObject* obj) { return obj != nullptr ? static_cast<LCDFont*>(obj->ptr) : nullptr; }

// A loaded font file: the prepared record and its byte size, or null.
LCDFont* loadFontFile(const char* path, int* size)
{
    *size = 0;
    return static_cast<LCDFont*>(qv_loadDataAtPath(path, kQVDataFileFont, size, 0, nullptr));
}

int fontGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    // An object without the owned flag wraps a record that belongs to someone else, as getUIFont's
    // does, and must leave it alone. The null stops a second call from freeing twice.
    if (obj != nullptr && (obj->ownership & kLuaObjectOwned) && obj->ptr != nullptr) {
        qv_free(obj->ptr);
        obj->ptr = nullptr;
    }
    return 0;
}

// --- Drawing-state fonts ------------------------------------------------------------

int setFont(lua_State* L)
{
    // A table as the only argument is a family with keys 0 to 2. Keys that hold no userdata leave
    // their slot as it was, so a partial family changes only part of the state.
    if (lua_type(L, 1) == LUA_TTABLE && lua_gettop(L) == 1) {
        for (int k = 0; k < 3; ++k) {
            lua_rawgeti(L, 1, k);
            if (lua_type(L, -1) == LUA_TUSERDATA) {
                LuaObject* obj = checkObject(L, -1, kFontClass);
                storeRetained(L, fontSlot(k), obj);
            }
            lua_pop(L, 1);
        }
        return 0;
    }
    if (lua_type(L, 1) == LUA_TUSERDATA) {
        LuaObject* obj = checkObject(L, 1, kFontClass);
        storeRetained(L, fontSlot(variantArg(L, 2)), obj);
    }
    return 0;
}

int getFont(lua_State* L)
{
    // Loaded first because the system font of the same variant stands in for an empty slot.
    tx_graphics_loadDefaultFonts(L);
    const int v = variantArg(L, 1);
    LuaObject* obj = *fontSlot(v);
    if (obj == nullptr) obj = *systemSlot(v);
    pushRetained(L, obj);
    return 1;
}

int getSystemFont(lua_State* L)
{
    tx_graphics_loadDefaultFonts(L);
    pushRetained(L, *systemSlot(variantArg(L, 1)));
    return 1;
}

int setFontTracking(lua_State* L)
{
    txgfx.fontTracking = truncCoord(luaL_checknumber(L, 1));
    return 0;
}

int getFontTracking(lua_State* L)
{
    lua_pushnumber(L, lua_Number(txgfx.fontTracking));
    return 1;
}

// --- Text options --------------------------------------------------------------------

struct TextOptions {
    int wrap = kWrapWord;
    int alignment = kAlignLeft;
    int leading = 0;
};

// Reads option arguments from index on; with anyNumber, numbers with a
// fraction count as 0 instead of ending the options.
TextOptions readOptions(lua_State* L, int index, bool anyNumber)
{
    TextOptions o;
    const int top = lua_gettop(L);
    for (int i = index; i <= top; ++i) {
        int32_t v;
        if (lua_isinteger(L, i))
            v = int32_t(lua_tointeger(L, i));
        else if (anyNumber && lua_type(L, i) == LUA_TNUMBER)
            v = 0;
        else
            break;
        // The top byte tells the options apart: 0x01000002 sets wrap to 2 and 0x02000001 sets
        // alignment to 1. A plain number is the leading, with 0xFF as the top byte of small
        // negatives: -3 is 0xFFFFFFFD. Other top bytes are ignored, and a repeated option
        // overrides the earlier one.
        const uint32_t kind = uint32_t(v) >> 24;
        if (kind == 1)
            o.wrap = int(v & 0xFFFFFF);
        else if (kind == 2)
            o.alignment = int(v & 0xFFFFFF);
        else if (kind == 0 || kind == 0xFF)
            o.leading = v;
    }
    return o;
}

// The integer value of a number argument (0 for one with a fraction), or -1
// when it is not a number.
int64_t sizeValue(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TNUMBER) return -1;
    int isnum = 0;
    // 50.0 converts to 50, while 50.5 has no integer value and counts as 0.
    const lua_Integer v = lua_tointegerx(L, index, &isnum);
    return isnum ? int64_t(v) : 0;
}

// Tells a width and height from option values at the same place. Wrap and alignment options start
// at 0x01000000, above the limit of 0xFFFFFF, and a negative leading fails as well.
bool isSizePair(lua_State* L, int index)
{
    const int64_t w = sizeValue(L, index), h = sizeValue(L, index + 1);
    return w >= 0 && w <= 0xFFFFFF && h >= 0 && h <= 0xFFFFFF;
}

// Common body of drawText, getTextSize and drawLocalizedText. When drawing, the text is followed
// by a rectangle or by x, y and optionally width and height; when measuring, the family comes
// straight after the text. Returns a width and a height either way.
int drawOrSizeText(lua_State* L, int draw)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    int familyAt = 2;
    // Without a given size the area is 65535 wide and high.
    int x = 0, y = 0, w = 0xFFFF, h = 0xFFFF;
    if (draw) {
        if (const float* r = testRect(L, 2)) {
            x = truncCoord(r[0]);
            y = truncCoord(r[1]);
            w = truncCoord(r[2]);
            h = truncCoord(r[3]);
            familyAt = 3;
        } else {
            x = checkRounded(L, 2);
            y = checkRounded(L, 3);
            familyAt = 4;
            // For ("Hi", 10, 20, 100, 40) there are 5 arguments and 100, 40 pass as a size, so the
            // family is looked for at 6. With an option constant at 4 the size stays at its
            // default and options are read from 4.
            if (lua_gettop(L) > 4 && isSizePair(L, 4)) {
                w = truncCoord(lua_tonumber(L, 4));
                h = truncCoord(lua_tonumber(L, 5));
                familyAt = 6;
            }
        }
    }
    // The current fonts are the starting point, and a family table replaces only the variants it
    // contains, for this call alone.
    LuaObject* fonts[3] = {txgfx.fontobj, txgfx.font_bold_obj, txgfx.font_italic_obj};
    int optionsAt = familyAt;
    if (lua_type(L, familyAt) == LUA_TTABLE) {
        for (int k = 0; k < 3; ++k) {
            lua_rawgeti(L, familyAt, k);
            if (!lua_isnil(L, -1)) fonts[k] = checkObject(L, -1, kFontClass);
            lua_pop(L, 1);
        }
        optionsAt = familyAt + 1;
    } else if (lua_isnil(L, familyAt)) {
        // An explicit nil holds the family's place and is skipped; with no family at all, options
        // start right here.
        optionsAt = familyAt + 1;
    }
    const TextOptions o = readOptions(L, optionsAt, false);
    // Has to come before the family is built, because the system slots are read there.
    tx_graphics_loadDefaultFonts(L);
    const LCDFontFamily family{objFont(fonts[0]),
                               objFont(fonts[1]),
                               objFont(fonts[2]),
                               objFont(txgfx.systemFontobj),
                               objFont(txgfx.systemFont_bold_obj),
                               objFont(txgfx.systemFont_italic_obj)};
    if (draw) {
        // Width and height become right and bottom edges with a clamped sum, so a large x cannot
        // overflow.
        const LCDRect rect{x, qv_addClamped(x, w), y, qv_addClamped(y, h)};
        const LCDRect drawn = LCD_drawStyledTextInRect(currentFrameBuffer(), &family, text, int(length), kUTF8Encoding,
                                                       rect, LCDDrawMode(txgfx.drawMode), txgfx.fontTracking, o.leading,
                                                       LCDTextWrap(o.wrap), LCDTextAlignment(o.alignment));
        // The difference is taken in 64 bits and then clamped, because two 32-bit edges can lie
        // further apart than an int holds.
        lua_pushinteger(L, qv_clampToInt32(int64_t(drawn.right) - drawn.left));
        lua_pushinteger(L, qv_clampToInt32(int64_t(drawn.bottom) - drawn.top));
    } else {
        int height = 0;
        // Wrap and alignment options are accepted but play no part in measuring; only tracking and
        // leading do.
        const int width = LCD_getStyledTextSize(&family, text, int(length), kUTF8Encoding, txgfx.fontTracking,
                                                o.leading, &height);
        lua_pushinteger(L, width);
        lua_pushinteger(L, height);
    }
    return 2;
}

int drawText(lua_State* L) { return drawOrSizeText(L, 1); }
int getTextSize(lua_State* L) { return drawOrSizeText(L, 0); }

int languageArg(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TSTRING) return qv_stringToLanguage(lua_tostring(L, index));
    return int(luaL_checkinteger(L, index));
}

// Looks up the string for key, puts it in the key's place and draws it as drawText would. For that
// the language argument has to be removed first, so that the rest lines up with drawText's
// arguments.
int drawLocalizedText(lua_State* L)
{
    const char* key = luaL_checkstring(L, 1);
    // Used when the caller names no language; it is neither of the two language constants below.
    int language = 2;
    if (uint32_t(qvxversion) < 20600) {
        // Below version 20600 the language is expected at 4 and nowhere else. A nil there stays in
        // place and is later read as an empty family.
        if (lua_gettop(L) >= 4 && !lua_isnil(L, 4)) {
            language = languageArg(L, 4);
            lua_remove(L, 4);
        }
    } else {
        // The language follows the position: at 3 after a rectangle, at 6 after x, y, width and
        // height, otherwise at 4. A number above 1 at 4 is taken for a width, so (key, 10, 20, 1)
        // means language 1, but (key, 10, 20, 100, 40, 1) finds it at 6.
        int at = 4;
        if (testRect(L, 2) != nullptr)
            at = 3;
        else if (lua_type(L, 4) == LUA_TNUMBER && lua_tonumber(L, 4) > 1)
            at = 6;
        if (lua_type(L, at) == LUA_TSTRING) {
            language = qv_stringToLanguage(lua_tostring(L, at));
            lua_remove(L, at);
        } else if (lua_isinteger(L, at) && lua_tointeger(L, at) >= 0 && lua_tointeger(L, at) <= 0xFFFFFF) {
            language = int(lua_tointeger(L, at));
            lua_remove(L, at);
        }
    }
    char* text = qv_getLocalizedStringForLanguage(key, language);
    if (text == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    {
        qvapi::ScopeGuard freeText([&] { qv_free(text); });
        // Lua makes its own copy, so the looked-up string can be freed at the end of this block,
        // before the drawing.
        lua_pushstring(L, text);
    }
    lua_replace(L, 1);
    return drawOrSizeText(L, 1);
}

// --- System and UI fonts -----------------------------------------------------------

int getUIFont(lua_State* L)
{
    if (txgfx.uiFont_obj == nullptr && system_font_small != nullptr) {
        LuaObject* obj = newFontUserdata(L, system_font_small, 0);
        // The record is the shared system_font_small, so the owned flag is cleared to keep fontGC
        // from freeing it.
        obj->ownership &= ~kLuaObjectOwned;
        storeRetained(L, &txgfx.uiFont_obj, obj);
        return 1;
    }
    pushRetained(L, txgfx.uiFont_obj);
    return 1;
}

int uiFontFrom(lua_State* L, LuaObject** slot, const char* path)
{
    if (*slot != nullptr) {
        pushRetained(L, *slot);
        return 1;
    }
    // A failed load leaves the slot empty, so the next call tries the file again.
    loadSystemFont(path, slot);
    return 1;
}

int getLargeUIFont(lua_State* L) { return uiFontFrom(L, &txgfx.uiFontLarge_obj, QV_UI_FONT_24_MEDIUM_PATH); }
int getUIFont10Bold(lua_State* L) { return uiFontFrom(L, &txgfx.uiFont10Bold_obj, QV_UI_FONT_10_BOLD_PATH); }
int getUIFont11Bold(lua_State* L) { return uiFontFrom(L, &txgfx.uiFont11Bold_obj, QV_UI_FONT_11_BOLD_PATH); }

// --- Font methods ----------------------------------------------------------------------

LCDFont* selfFont(lua_State* L) { return objFont(checkObject(L, 1, kFontClass)); }

// Tries a font already among the game's imports first, then the file, then a shortened path.
// Returns the font, or nil and a message.
int fontNew(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const int top = lua_gettop(L);
    if (lua_getImport(L, path) != LUA_TNIL && testObject(L, -1, kFontClass) != nullptr) return 1;
    // Drops whatever the import lookup left when it was not a font.
    lua_settop(L, top);
    int size = 0;
    LCDFont* font = loadFontFile(path, &size);
    if (font == nullptr) {
        // A path that names an image table falls back to the part before it: "fonts/a-table-8-16"
        // is tried as "fonts/a". The shortened copy stays on the stack while it is in use.
        if (const char* cut = strstr(path, "-table-")) {
            lua_pushlstring(L, path, size_t(cut - path));
            font = loadFontFile(lua_tostring(L, -1), &size);
            lua_pop(L, 1);
        }
    }
    if (font == nullptr) {
        lua_pushnil(L);
        const char* error = qv_getLoadError();
        lua_pushstring(L, error != nullptr && *error ? error : "unknown error");
        return 2;
    }
    newFontUserdata(L, font, size);
    return 1;
}

// Builds a family table from a table of paths with keys 0 to 2. A path that fails to load leaves
// its key out, which setFont and drawOrSizeText take as no change for that variant.
int fontNewFamily(lua_State* L)
{
    lua_newtable(L);
    // Called without arguments, the new table itself is at index 1; its keys are all nil, so it is
    // returned empty.
    if (lua_type(L, 1) != LUA_TTABLE) return 1;
    for (int k = 0; k < 3; ++k) {
        lua_rawgeti(L, 1, k);
        if (lua_type(L, -1) == LUA_TSTRING) {
            int size = 0;
            if (LCDFont* font = loadFontFile(lua_tostring(L, -1), &size)) {
                newFontUserdata(L, font, size);
                // The stack holds the result, the path and the new font, so -3 is the result
                // table. The call pops the font, and the path goes below.
                lua_rawseti(L, -3, k);
            }
        }
        lua_pop(L, 1);
    }
    return 1;
}

int fontGetTextWidth(lua_State* L)
{
    LCDFont* font = selfFont(L);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    // Uses the tracking of the drawing state, as drawing does.
    lua_pushinteger(L, LCD_getTextSize(font, text, int(length), kUTF8Encoding, txgfx.fontTracking, 0, nullptr));
    return 1;
}

// Draws with this font alone, so there is no family argument. The font itself is argument 1, which
// moves each position one up from drawText's: in font:drawText("Hi", 4, 6, 100, 20) the size is at
// 5 and 6 and options start at 7.
int fontDrawText(lua_State* L)
{
    LCDFont* font = selfFont(L);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    int x, y, w = 0xFFFF, h = 0xFFFF, optionsAt;
    if (const float* r = testRect(L, 3)) {
        x = truncCoord(r[0]);
        y = truncCoord(r[1]);
        w = truncCoord(r[2]);
        h = truncCoord(r[3]);
        optionsAt = 4;
    } else {
        x = checkRounded(L, 3);
        y = checkRounded(L, 4);
        optionsAt = 5;
        if (lua_gettop(L) > 5 && isSizePair(L, 5)) {
            w = truncCoord(lua_tonumber(L, 5));
            h = truncCoord(lua_tonumber(L, 6));
            optionsAt = 7;
        }
    }
    // Here a number with a fraction does not end the options: it sets the leading to 0 and reading
    // goes on.
    const TextOptions o = readOptions(L, optionsAt, true);
    const LCDRect rect{x, qv_addClamped(x, w), y, qv_addClamped(y, h)};
    const LCDRect drawn =
        LCD_drawTextInRect(currentFrameBuffer(), font, text, int(length), kUTF8Encoding, rect,
                           LCDDrawMode(txgfx.drawMode), txgfx.fontTracking, o.leading, LCDTextWrap(o.wrap),
                           LCDTextAlignment(o.alignment));
    lua_pushinteger(L, qv_clampToInt32(int64_t(drawn.right) - drawn.left));
    lua_pushinteger(L, qv_clampToInt32(int64_t(drawn.bottom) - drawn.top));
    return 2;
}

int fontGetHeight(lua_State* L)
{
    LCDFont* font = selfFont(L);
    lua_pushinteger(L, font != nullptr ? LCDFont_getHeight(font) : 0);
    return 1;
}

int fontGetTracking(lua_State* L)
{
    LCDFont* font = selfFont(L);
    lua_pushinteger(L, font != nullptr ? LCDFont_getTracking(font) : 0);
    return 1;
}

int fontSetTracking(lua_State* L)
{
    LCDFont* font = selfFont(L);
    const int v = truncCoord(luaL_checknumber(L, 2));
    // Written into the font record and not the userdata, so every object sharing the record sees
    // it. Only the low 8 bits are kept: 260 is stored as 4 and -1 as 255.
    if (font != nullptr) LCDFont_data(font)[2] = uint8_t(v);
    return 0;
}

int fontGetLeading(lua_State* L)
{
    LCDFont* font = selfFont(L);
    lua_pushinteger(L, font != nullptr ? LCDFont_getLeading(font) : 0);
    return 1;
}

int fontSetLeading(lua_State* L)
{
    LCDFont* font = selfFont(L);
    const int v = truncCoord(luaL_checknumber(L, 2));
    if (font != nullptr) LCDFont_data(font)[3] = uint8_t(v);
    return 0;
}

// The first code point of a UTF-8 string (0 for a broken sequence).
uint32_t firstCodePoint(const char* s, size_t n)
{
    if (n == 0) return 0;
    const uint8_t b = uint8_t(s[0]);
    int extra;
    uint32_t c;
    if (b >= 0xF0 && b <= 0xF7) {
        extra = 3;
        c = b & 0x07;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        c = b & 0x0F;
    } else if (b >= 0xC0 && b <= 0xDF) {
        extra = 1;
        c = b & 0x1F;
    } else {
        // ASCII bytes are returned as they are. A stray continuation byte or one from 0xF8 up is
        // sign-extended, so 0x80 gives 0xFFFFFF80, which lies outside the Unicode range.
        return uint32_t(int32_t(int8_t(b)));
    }
    if (n < size_t(extra) + 1) return 0;
    for (int i = 1; i <= extra; ++i) {
        const uint8_t cb = uint8_t(s[i]);
        if (cb < 0x80 || cb > 0xBF) return 0;
        // Each following byte adds 6 bits: for C3 A9, c starts as 3 and becomes 3 * 64 + 0x29 =
        // 233, the code point of "é".
        c = (c << 6) | (cb & 0x3F);
    }
    return c;
}

int fontGetGlyph(lua_State* L)
{
    LCDFont* font = selfFont(L);
    uint32_t c;
    // The type is tested directly so that the string "5" means the character and not code point 5.
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, 2, &n);
        c = firstCodePoint(s, n);
    } else if (lua_type(L, 2) == LUA_TNUMBER) {
        c = uint32_t(truncCoord(lua_tonumber(L, 2)));
    } else {
        return luaL_typeerror(L, 2, "string or number");
    }
    LCDFontGlyph* glyph = font != nullptr ? LCDFont_getGlyphForCharacter(font, c) : nullptr;
    if (glyph == nullptr) {
        qv_nullCheckFailed("LCDFontGlyph_getBitmap", "g");
        lua_pushnil(L);
        return 1;
    }
    LCDBitmap* bitmap = LCDFontGlyph_getBitmap(glyph);
    if (luaBitmapForImage(L, bitmap) == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, 1);
    // The image keeps a reference to its font, so the collector cannot free the font while the
    // image is still in use.
    lua_setiuservalue(L, -2, 2);
    lua_pushinteger(L, glyph->advance);
    return 2;
}

}  // namespace

extern "C" {

void tx_graphics_loadDefaultFonts(lua_State* L)
{
    // The order has to match systemSlot: normal, bold, italic.
    static const char* const paths[3] = {QV_SYSTEM_FONT_LIGHT_PATH, QV_SYSTEM_FONT_BOLD_PATH,
                                         QV_SYSTEM_FONT_LIGHT_OBLIQUE_PATH};
    for (int k = 0; k < 3; ++k) {
        LuaObject** slot = systemSlot(k);
        // Filled slots are skipped, which makes repeated calls cheap. A font that failed to load
        // keeps an empty slot and is tried again next time.
        if (*slot != nullptr) continue;
        int size = 0;
        LCDFont* font = loadFontFile(paths[k], &size);
        if (font == nullptr) continue;
        LuaObject* obj = newFontUserdata(L, font, size);
        storeRetained(L, slot, obj);
        // The slot now holds the font, so the stack goes back to its earlier height and callers'
        // argument positions stay valid.
        lua_pop(L, 1);
    }
}

// Pushes exactly one value on the global L, the font or nil, which the caller can return to Lua;
// unlike tx_graphics_loadDefaultFonts it does not pop the font.
void loadSystemFont(const char* path, LuaObject** slot)
{
    int size = 0;
    LCDFont* font = loadFontFile(path, &size);
    if (font == nullptr) {
        lua_pushnil(L);
        return;
    }
    LuaObject* obj = newFontUserdata(L, font, size);
    storeRetained(L, slot, obj);
}

void _addUIFonts(lua_State* state)
{
    // In other games these functions are not registered at all.
    if (!qv_isSystemGame()) return;
    lua_addFunction(state, getUIFont, "quorvane.graphics.getUIFont");
    lua_addFunction(state, getLargeUIFont, "quorvane.graphics.getLargeUIFont");
    lua_addFunction(state, getUIFont10Bold, "quorvane.graphics.getUIFont10Bold");
    lua_addFunction(state, getUIFont11Bold, "quorvane.graphics.getUIFont11Bold");
}

// setFont tells a family table from a single font by itself, so it serves both names.
const luaL_Reg tx_graphicsTextFunctions[] = {
    {"setFont", setFont, 0},
    {"setFontFamily", setFont, 0},
    {"getFont", getFont, 0},
    {"getSystemFont", getSystemFont, 0},
    {"setFontTracking", setFontTracking, 0},
    {"getFontTracking", getFontTracking, 0},
    {"drawText", drawText, 0},
    {"getTextSize", getTextSize, 0},
    {"drawLocalizedText", drawLocalizedText, 0},
    {nullptr, nullptr, 0},
};

const luaL_Reg tx_fontFunctions[] = {
    {"__gc", fontGC, 0},
    {"new", fontNew, 0},
    {"newFamily", fontNewFamily, 0},
    {"getTextWidth", fontGetTextWidth, 0},
    {"drawText", fontDrawText, 0},
    {"getHeight", fontGetHeight, 0},
    {"getTracking", fontGetTracking, 0},
    {"setTracking", fontSetTracking, 0},
    {"getLeading", fontGetLeading, 0},
    {"setLeading", fontSetLeading, 0},
    {"getGlyph", fontGetGlyph, 11200},
    {nullptr, nullptr, 0},
};

// The variant values double as slot indices and as the keys of family tables, so they cannot be
// renumbered alone.
const RegConstant tx_fontConstants[] = {
    {"kVariantNormal", kRegConstantInt, {.i = 0}, 0},
    {"kVariantBold", kRegConstantInt, {.i = 1}, 0},
    {"kVariantItalic", kRegConstantInt, {.i = 2}, 0},
    {"kLanguageEnglish", kRegConstantInt, {.i = 0}, 0},
    {"kLanguageJapanese", kRegConstantInt, {.i = 1}, 0},
    {nullptr, 0, {.i = 0}, 0},
};

}  // extern "C"
