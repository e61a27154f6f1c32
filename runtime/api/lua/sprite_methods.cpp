// The per-sprite methods of quorvane.graphics.sprite: placement, the image a
// sprite shows (rotated and scaled images are derived from the source and
// rebuilt only when source, rotation or scale change), flip, draw mode,
// stencil, clip rect, visibility, tag, z-index, dirty marking and tile-map
// content. Every change of position or size is mirrored into the table.
#include <math.h>

#include "api/lua/geometry.h"
#include "api/lua/graphics.h"
#include "api/lua/sprite.h"
#include "base/saturate.h"
#include "gfx/displaylist.h"
#include "gfx/tilemap.h"
#include "gfx/transform.h"

using namespace txg;

namespace {

// Argument 1 becomes the proxy; a sprite whose record is gone is refused.
LCDSprite* self(lua_State* L, TXSpriteProxy** proxy = nullptr)
{
    // Slot 1 holds the proxy after this call, so callers can pass 1 as the proxy index to
    // pushSource, setImage and lua_getiuservalue. The user values live on the proxy, not on the
    // table T.
    TXSpriteProxy* u = txs::spriteAt(L, 1, true, true);
    if (proxy != nullptr) *proxy = u;
    auto* s = static_cast<LCDSprite*>(u->obj.ptr);
    // luaL_error does not return, so callers can use the result without a null test of their own.
    if (s == nullptr) luaL_error(L, "attempt to use a freed sprite");
    return s;
}

// The same for the hot methods: argument 1 stays T (the proxy is not
// pushed), so they mirror straight into it.
LCDSprite* selfTable(lua_State* L)
{
    auto* s = static_cast<LCDSprite*>(txs::spriteAt(L, 1, false, true)->obj.ptr);
    if (s == nullptr) luaL_error(L, "attempt to use a freed sprite");
    return s;
}

// The test runs on the value after it is narrowed to float, so a number beyond float range is
// refused along with NaN and the infinities. The parameter what only names the value in the
// message.
float checkFinite(lua_State* L, int index, const char* what)
{
    const float v = float(luaL_checknumber(L, index));
    if (!isfinite(v)) luaL_error(L, "%s is not a number", what);
    return v;
}

float checkScale(lua_State* L, int index) { return checkFinite(L, index, "scale"); }

// Two numbers from index, or a point there.
void pairArg(lua_State* L, int index, const char* cls, float* a, float* b)
{
    // A point or size object supplies both values and the argument after it is not read. Without
    // one, two numbers are required, and a missing or wrong one raises an error.
    if (const float* p = static_cast<const float*>(lua_testClassUserdata(L, index, cls))) {
        *a = p[0];
        *b = p[1];
        return;
    }
    *a = float(luaL_checknumber(L, index));
    *b = float(luaL_checknumber(L, index + 1));
}

// The source image object (user value 4) pushed, and its bitmap or null.
LCDBitmap* pushSource(lua_State* L, int proxy)
{
    // One value is left on the stack whatever is stored, nil included. The caller has to pop it,
    // reset the top, or return to Lua with it still there.
    lua_getiuservalue(L, proxy, kSpriteUVSource);
    return objBitmap(testObject(L, -1, kImageClass));
}

LCDFlip flipValue(lua_State* L, int index)
{
    // lua_type is used because lua_isstring also accepts numbers, which would send a numeric flip
    // down the name path. Numbers keep their two lowest bits, so 5 becomes 1 and -1 becomes 3.
    if (lua_type(L, index) == LUA_TSTRING) return stringToFlip(lua_tostring(L, index));
    return LCDFlip(luaL_checkinteger(L, index) & 3);
}

int moveTo(lua_State* L)
{
    LCDSprite* s = selfTable(L);
    float x, y;
    pairArg(L, 2, kQVPointClass, &x, &y);
    LCDSprite_setPosition(s, x, y);
    // Slot 1 is still T here because selfTable does not push the proxy. The mirror comes after the
    // position is set, so that the table receives the new values.
    txs::mirrorIntoTable(L, s, 1, true);
    return 0;
}

int moveBy(lua_State* L)
{
    LCDSprite* s = selfTable(L);
    float dx, dy;
    pairArg(L, 2, kQVPointClass, &dx, &dy);
    // The step is added to the position in the sprite record, not to the copies mirrored into the
    // table.
    LCDSprite_setPosition(s, s->x + dx, s->y + dy);
    txs::mirrorIntoTable(L, s, 1, true);
    return 0;
}

int getPosition(lua_State* L)
{
    LCDSprite* s = selfTable(L);
    lua_pushnumber(L, s->x);
    lua_pushnumber(L, s->y);
    return 2;
}

int setSize(lua_State* L)
{
    LCDSprite* s = self(L);
    float w, h;
    pairArg(L, 2, kQVSizeClass, &w, &h);
    LCDSprite_setSize(s, truncCoord(w), truncCoord(h));
    // self has put the proxy in slot 1, so the new size reaches the table through
    // updateLuaPosition, which takes a proxy index, and not through mirrorIntoTable.
    txs::updateLuaPosition(L, s, 1);
    return 0;
}

int getSize(lua_State* L)
{
    LCDSprite* s = self(L);
    lua_pushnumber(L, s->width);
    lua_pushnumber(L, s->height);
    return 2;
}

int setBounds(lua_State* L)
{
    LCDSprite* s = self(L);
    QVRect r;
    if (const float* rect = testRect(L, 2))
        r = QVRect{rect[0], rect[1], rect[2], rect[3]};
    else
        r = QVRect{float(luaL_checknumber(L, 2)), float(luaL_checknumber(L, 3)), float(luaL_checknumber(L, 4)),
                   float(luaL_checknumber(L, 5))};
    LCDSprite_setBounds(s, r);
    txs::updateLuaPosition(L, s, 1);
    return 0;
}

int getBounds(lua_State* L)
{
    const QVRect b = LCDSprite_getBounds(self(L));
    lua_pushnumber(L, b.x);
    lua_pushnumber(L, b.y);
    lua_pushnumber(L, b.width);
    lua_pushnumber(L, b.height);
    return 4;
}

int getBoundsRect(lua_State* L)
{
    const QVRect b = LCDSprite_getBounds(self(L));
    pushRect(L, b.x, b.y, b.width, b.height);
    return 1;
}

int setCenter(lua_State* L)
{
    TXSpriteProxy* u;
    LCDSprite* s = self(L, &u);
    float x, y;
    pairArg(L, 2, kQVPointClass, &x, &y);
    // The requested centre is kept on the proxy, apart from the centre set on the sprite. The two
    // differ while the image is rotated, and updateDisplayImage needs the requested one to place
    // each newly derived image.
    u->centerX = x;
    u->centerY = y;
    // The pushed source object stays on the stack until the method returns no results. With no
    // source image, updateSpriteCenter applies the requested centre unchanged.
    LCDBitmap* source = pushSource(L, 1);
    txs::updateSpriteCenter(u, source, LCDSprite_getBitmap(s));
    return 0;
}

int getCenter(lua_State* L)
{
    float x = 0, y = 0;
    // This reads the sprite's effective centre, not the one stored on the proxy, so on a rotated
    // sprite it can differ from what setCenter was given.
    LCDSprite_getCenter(self(L), &x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

int getCenterPoint(lua_State* L)
{
    float x = 0, y = 0;
    LCDSprite_getCenter(self(L), &x, &y);
    pushQVPointWithValues(L, x, y);
    return 1;
}

int luaSetImage(lua_State* L)
{
    TXSpriteProxy* u;
    self(L, &u);
    const int n = lua_gettop(L);
    // An omitted flip means unflipped, so it also clears an earlier flip. Omitted scales keep the
    // proxy's current ones, and a single scale serves both axes: a fourth argument of 2 alone
    // gives 2 by 2.
    const LCDFlip flip = n >= 3 ? flipValue(L, 3) : kImageUnflipped;
    float xs = u->xScale, ys = u->yScale;
    if (n > 3) {
        xs = checkScale(L, 4);
        ys = n >= 5 ? checkScale(L, 5) : xs;
    }
    const bool none = lua_isnoneornil(L, 2);
    if (!none) checkObject(L, 2, kImageClass);
    txs::setImage(L, 1, none ? 0 : 2, flip, xs, ys);
    return 0;
}

int getImage(lua_State* L)
{
    self(L);
    // This is the image the script set, not the rotated or scaled bitmap that may be on screen.
    lua_getiuservalue(L, 1, kSpriteUVSource);
    return 1;
}

int setImageDrawMode(lua_State* L)
{
    LCDSprite* s = self(L);
    const LCDDrawMode mode =
        lua_type(L, 2) == LUA_TSTRING ? stringToDrawMode(lua_tostring(L, 2)) : LCDDrawMode(luaL_checkinteger(L, 2));
    LCDSprite_setBitmapDrawMode(s, mode);
    return 0;
}

int setImageFlip(lua_State* L)
{
    LCDSprite* s = self(L);
    const LCDFlip flip = flipValue(L, 2);
    if (lua_toboolean(L, 3)) {
        // The collide rect follows the image across each axis whose flip
        // changes.
        const int changed = int(LCDSprite_getBitmapFlip(s)) ^ int(flip);
        // The rect is mirrored within the sprite's width and height. With a width of 32, a rect at
        // x 4 and 10 wide moves to 32 - 14 = 18, and flipping again brings it back to 4. The
        // sprite's flip is set only after this, because the changed axes are found by comparing
        // with the old flip.
        QVRect c = LCDSprite_getCollideRect(s);
        if (changed & kImageFlippedX) c.x = s->width - (c.x + c.width);
        if (changed & kImageFlippedY) c.y = s->height - (c.y + c.height);
        LCDSprite_setCollideRect(s, c);
    }
    LCDSprite_setBitmapFlip(s, flip);
    return 0;
}

int getImageFlip(lua_State* L)
{
    lua_pushinteger(L, LCDSprite_getBitmapFlip(self(L)));
    return 1;
}

int setRedrawsOnImageChange(lua_State* L)
{
    LCDSprite_setRedrawOnBitmapChange(self(L), lua_toboolean(L, 2));
    return 0;
}

int setRotation(lua_State* L)
{
    TXSpriteProxy* u;
    self(L, &u);
    float a = checkFinite(L, 2, "rotation angle");
    // Brings the angle into the range from 0 up to but not including 360: -90 becomes 270 and 450
    // becomes 90. A tiny negative such as -1e-9 rounds to exactly 360 in float, which the next
    // line turns into 0.
    a -= 360.0f * floorf(a / 360.0f);
    if (!(a >= 0.0f && a < 360.0f)) a = 0.0f;  // rounding of tiny negatives
    float xs = u->xScale, ys = u->yScale;
    if (lua_gettop(L) > 2) {
        xs = ys = checkScale(L, 3);
        if (lua_gettop(L) >= 4) ys = checkScale(L, 4);
    }
    // Repeating the current values costs nothing, because no new bitmap is derived.
    if (a == u->rotation && xs == u->xScale && ys == u->yScale) return 0;
    u->rotation = a;
    u->xScale = xs;
    u->yScale = ys;
    // updateDisplayImage reads rotation and scale from the proxy, so they are stored first.
    // Without a source image it returns early, and the stored rotation applies once setImage
    // supplies one.
    txs::updateDisplayImage(L, 1, true);
    return 0;
}

int getRotation(lua_State* L)
{
    TXSpriteProxy* u;
    self(L, &u);
    lua_pushnumber(L, u->rotation);
    return 1;
}

int setScale(lua_State* L)
{
    TXSpriteProxy* u;
    self(L, &u);
    // A missing x scale means 1 here, whereas setRotation and setImage keep the current scale. A
    // missing y scale follows x, so a call without arguments restores 1 by 1.
    const float xs = lua_isnoneornil(L, 2) ? 1.0f : checkScale(L, 2);
    const float ys = lua_isnoneornil(L, 3) ? xs : checkScale(L, 3);
    if (xs == u->xScale && ys == u->yScale) return 0;
    u->xScale = xs;
    u->yScale = ys;
    txs::updateDisplayImage(L, 1, true);
    return 0;
}

int getScale(lua_State* L)
{
    TXSpriteProxy* u;
    self(L, &u);
    lua_pushnumber(L, u->xScale);
    lua_pushnumber(L, u->yScale);
    return 2;
}

int setStencilImage(lua_State* L)
{
    self(L);
    if (lua_isnoneornil(L, 2)) {
        txs::setStencil(L, 1, 0);
        return 0;
    }
    LCDBitmap* b = getBitmapFromUserdata(L, 2);
    const bool tiled = lua_toboolean(L, 3);
    // The tiled flag is kept on the bitmap, not on the sprite, so other users of the same image
    // see the setting given last.
    if (b != nullptr) {
        if (tiled)
            b->flags |= kBitmapTiledStencil;
        else
            b->flags &= uint16_t(~kBitmapTiledStencil);
        if (tiled && b->width % 32 != 0) luaL_error(L, "tiled stencil images must have width equal to a multiple of 32");
    }
    txs::setStencil(L, 1, 2);
    return 0;
}

int setStencilPattern(lua_State* L)
{
    self(L);
    LCDBitmap* b = tx_graphics_getStencilPatternArg(L, 2);
    // The pattern bitmap is wrapped in a userdata, which ends up on top of the stack. setStencil
    // then stores that object in the proxy's stencil slot, and this reference keeps it from being
    // collected while the sprite uses it.
    newBitmapUserdata(L, b, int(LCDBitmap_allocSize(b->rowbytes, b->height, 0)));
    txs::setStencil(L, 1, lua_gettop(L));
    return 0;
}

int clearStencil(lua_State* L)
{
    self(L);
    txs::setStencil(L, 1, 0);
    return 0;
}

int setClipRect(lua_State* L)
{
    LCDSprite* s = self(L);
    if (lua_isnoneornil(L, 2)) {
        LCDSprite_clearClipRect(s);
        return 0;
    }
    LCDRect r;
    if (const float* rect = testRect(L, 2))
        r = txs::clipRectOf(rect[0], rect[1], rect[2], rect[3]);
    else
        r = txs::clipRectOf(float(luaL_checknumber(L, 2)), float(luaL_checknumber(L, 3)), float(luaL_checknumber(L, 4)),
                       float(luaL_checknumber(L, 5)));
    LCDSprite_setClipRect(s, r);
    return 0;
}

int clearClipRect(lua_State* L)
{
    LCDSprite_clearClipRect(self(L));
    return 0;
}

int setIgnoresDrawOffset(lua_State* L)
{
    LCDSprite_setIgnoresDrawOffset(self(L), lua_toboolean(L, 2));
    return 0;
}

int setVisible(lua_State* L)
{
    LCDSprite_setVisible(self(L), lua_toboolean(L, 2));
    return 0;
}

int isVisible(lua_State* L)
{
    lua_pushboolean(L, (self(L)->flags & kSpriteVisible) != 0);
    return 1;
}

int setOpaque(lua_State* L)
{
    LCDSprite_setOpaque(self(L), lua_toboolean(L, 2));
    return 0;
}

int isOpaque(lua_State* L)
{
    lua_pushboolean(L, LCDSprite_isOpaque(self(L)));
    return 1;
}

int setTag(lua_State* L)
{
    LCDSprite* s = self(L);
    // The tag keeps the low 8 bits of the integer: 256 is stored as 0 and -1 as 255.
    LCDSprite_setTag(s, uint8_t(luaL_checkinteger(L, 2)));
    return 0;
}

int getTag(lua_State* L)
{
    lua_pushinteger(L, LCDSprite_getTag(self(L)));
    return 1;
}

int setZIndex(lua_State* L)
{
    auto* s = static_cast<LCDSprite*>(getSpriteAt(L, 1)->obj.ptr);
    // The fraction is dropped toward zero before the range test, so 2.9 gives 2 and -32768.5 is
    // accepted as -32768. The negated comparison also refuses NaN, which would slip past a test
    // for values outside the range.
    const lua_Number z = trunc(luaL_checknumber(L, 2));
    if (!(z >= -32768 && z <= 32767)) luaL_error(L, "sprite z index must be between -32768 and 32767");
    tx_sprite_displayList();
    tx_sprite_setZIndex(s, int16_t(z));
    return 0;
}

int getZIndex(lua_State* L)
{
    lua_pushinteger(L, self(L)->zIndex);
    return 1;
}

int luaSetTilemap(lua_State* L)
{
    self(L);
    if (lua_isnoneornil(L, 2)) {
        txs::setTilemap(L, 1, 0);
        return 0;
    }
    if (txs::testTilemap(L, 2) == nullptr) luaL_typeerror(L, 2, kTilemapClass);
    txs::setTilemap(L, 1, 2);
    return 0;
}

int markDirty(lua_State* L)
{
    LCDSprite* s = self(L);
    const int n = lua_gettop(L);
    // The argument count, sprite included, picks the form: the sprite alone marks all of it, two
    // to four arguments look for a rect object and do nothing without one, and five or more are
    // read as four numbers. The numbers are rounded, origin down and size up, so x 10.6 and width
    // 4.2 become 10 and 5. A rect object is passed on unrounded.
    if (n == 1) {
        LCDSprite_markDirty(s);
    } else if (n <= 4) {
        if (const float* r = testRect(L, 2)) LCDSprite_markDirtyRect(s, QVRect{r[0], r[1], r[2], r[3]});
    } else {
        LCDSprite_markDirtyRect(s, QVRect{floorf(float(luaL_checknumber(L, 2))), floorf(float(luaL_checknumber(L, 3))),
                                          ceilf(float(luaL_checknumber(L, 4))), ceilf(float(luaL_checknumber(L, 5)))});
    }
    return 0;
}

int updatesEnabled(lua_State* L)
{
    lua_pushboolean(L, (self(L)->flags & kSpriteUpdatesEnabled) != 0);
    return 1;
}

int setUpdatesEnabled(lua_State* L)
{
    LCDSprite_setUpdatesEnabled(self(L), lua_toboolean(L, 2));
    return 0;
}

// Replaces user value slot of the proxy with the value at index (0: nil).
void setUserValue(lua_State* L, int proxy, int slot, int index)
{
    // The value pushed here is popped by lua_setiuservalue, leaving the stack level. The push
    // shifts negative indices, so proxy must be an absolute index.
    if (index != 0)
        lua_pushvalue(L, index);
    else
        lua_pushnil(L);
    lua_setiuservalue(L, proxy, slot);
}

}  // namespace

namespace txs {

void setImage(lua_State* L, int proxy, int image, LCDFlip flip, float xScale, float yScale)
{
    // Indices are made absolute because the pushes below would shift relative ones. An image index
    // of 0 means no image and must stay 0.
    proxy = lua_absindex(L, proxy);
    if (image != 0) image = lua_absindex(L, image);
    auto* u = static_cast<TXSpriteProxy*>(lua_touserdata(L, proxy));
    auto* s = static_cast<LCDSprite*>(u->obj.ptr);
    if (s == nullptr) return;
    LCDBitmap* bitmap = image != 0 ? objBitmap(testObject(L, image, kImageClass)) : nullptr;
    LCDBitmap* current = pushSource(L, proxy);
    // The bitmap pointer stays usable after the pop because the proxy's user value still refers to
    // the source object.
    lua_pop(L, 1);
    // With the same source and scale the derived image is kept, and only the flip is applied. The
    // sprite is marked dirty here only if the bitmap's changed flag is set.
    if (bitmap == current && xScale == u->xScale && yScale == u->yScale) {
        if (bitmap != nullptr && (bitmap->flags & kBitmapChanged)) LCDSprite_markDirty(s);
        LCDSprite_setBitmapFlip(s, flip);
        return;
    }
    if (bitmap == nullptr) {
        // The sprite is switched to the draw callback before the two image references are dropped.
        // Scale and rotation stay on the proxy for the next image.
        LCDSprite_setDrawFunction(s, tx_sprite_drawCallback, nullptr);
        setUserValue(L, proxy, kSpriteUVDisplayed, 0);
        setUserValue(L, proxy, kSpriteUVSource, 0);
        return;
    }
    // Source and scale must be in place before updateDisplayImage, which takes all its input from
    // the proxy. The proxy's rotation is left alone, so a new image appears at the current angle.
    setUserValue(L, proxy, kSpriteUVSource, image);
    u->xScale = xScale;
    u->yScale = yScale;
    updateDisplayImage(L, proxy, true);
    LCDSprite_setBitmapFlip(s, flip);
}

void updateDisplayImage(lua_State* L, int proxy, bool mirror)
{
    proxy = lua_absindex(L, proxy);
    auto* u = static_cast<TXSpriteProxy*>(lua_touserdata(L, proxy));
    auto* s = static_cast<LCDSprite*>(u->obj.ptr);
    const int top = lua_gettop(L);
    // The source object is now on top of the stack. If no transform is needed it stays there and
    // is stored below as the displayed object too; otherwise a new bitmap userdata or nil is
    // pushed over it.
    LCDBitmap* source = pushSource(L, proxy);
    if (source == nullptr || s == nullptr) {
        lua_settop(L, top);
        return;
    }
    LCDBitmap* shown = source;
    if (u->rotation != 0.0f || u->xScale != 1.0f || u->yScale != 1.0f) {
        size_t size = 0;
        shown = u->rotation != 0.0f ? LCDBitmap_createRotatedImage(source, &size, u->rotation, u->xScale, u->yScale)
                                    : LCDBitmap_createScaledImage(source, &size, u->xScale, u->yScale);
        // Without memory (or with a size the library refuses) the sprite
        // shows nothing.
        if (shown != nullptr)
            newBitmapUserdata(L, shown, int(size));
        else
            lua_pushnil(L);
    }
    // The sprite changes to the new bitmap while the old displayed object is still referenced. The
    // next line replaces that reference with whatever is on top of the stack.
    LCDSprite_setBitmap(s, shown);
    lua_setiuservalue(L, proxy, kSpriteUVDisplayed);
    // The placement follows the requested centre; after a rotation it is
    // the turned point, otherwise the requested centre itself (also when a
    // rotation was just taken away).
    if (u->centerX != 0.5f || u->centerY != 0.5f) {
        // A centre of 0.5, 0.5 is left out because the middle of an image stays its middle when
        // turned or scaled.
        if (u->rotation != 0.0f && shown != nullptr)
            updateSpriteCenter(u, source, shown);
        else
            LCDSprite_setCenter(s, u->centerX, u->centerY);
    }
    lua_settop(L, top);
    // A new bitmap can change the sprite's size and placement, so the table is refreshed once the
    // bitmap and centre are both set.
    if (mirror) updateLuaPosition(L, s, proxy);
}

void updateSpriteCenter(TXSpriteProxy* u, LCDBitmap* source, LCDBitmap* displayed)
{
    auto* s = static_cast<LCDSprite*>(u->obj.ptr);
    if (s == nullptr) return;
    const float cx = u->centerX, cy = u->centerY;
    if (source == nullptr || (cx == 0.5f && cy == 0.5f)) {
        LCDSprite_setCenter(s, cx, cy);
        return;
    }
    // Without a displayed bitmap the source's own size serves as the divisor below.
    if (displayed == nullptr) displayed = source;
    const float w = float(LCDBitmap_fullWidth(source)), h = float(LCDBitmap_fullHeight(source));
    const float theta = u->rotation * 3.1415927f / 180.0f;
    // The centre becomes an offset in pixels from the middle of the source, is scaled and turned,
    // then becomes a fraction of the displayed bitmap. For a 40 by 20 source with centre 0, 0.5 at
    // 90 degrees, the offset -20, 0 turns into 0, -20. On a displayed bitmap of 20 by 40 that
    // gives 0.5, 0: the left edge's middle has become the top edge's middle.
    const float ox = (cx - 0.5f) * w * u->xScale, oy = (cy - 0.5f) * h * u->yScale;
    const float rx = ox * cosf(theta) - oy * sinf(theta), ry = ox * sinf(theta) + oy * cosf(theta);
    LCDSprite_setCenter(s, rx / float(LCDBitmap_fullWidth(displayed)) + 0.5f,
                        ry / float(LCDBitmap_fullHeight(displayed)) + 0.5f);
}

void setStencil(lua_State* L, int proxy, int image)
{
    proxy = lua_absindex(L, proxy);
    if (image != 0) image = lua_absindex(L, image);
    auto* u = static_cast<TXSpriteProxy*>(lua_touserdata(L, proxy));
    auto* s = static_cast<LCDSprite*>(u->obj.ptr);
    LCDBitmap* b = image != 0 ? objBitmap(testObject(L, image, kImageClass)) : nullptr;
    if (s != nullptr) LCDSprite_setStencil(s, b, 0);
    // The proxy holds the image object so that its bitmap outlives the call. An index of 0, or an
    // object without a bitmap, empties the slot and sets a null stencil on the sprite.
    setUserValue(L, proxy, kSpriteUVStencil, b != nullptr ? image : 0);
}

void setTilemap(lua_State* L, int proxy, int tilemap)
{
    proxy = lua_absindex(L, proxy);
    if (tilemap != 0) tilemap = lua_absindex(L, tilemap);
    auto* u = static_cast<TXSpriteProxy*>(lua_touserdata(L, proxy));
    auto* s = static_cast<LCDSprite*>(u->obj.ptr);
    if (s == nullptr) return;
    LCDTileMap* map = tilemap != 0 ? testTilemap(L, tilemap) : nullptr;
    if (map == nullptr) {
        LCDSprite_setDrawFunction(s, tx_sprite_drawCallback, nullptr);
        setUserValue(L, proxy, kSpriteUVDisplayed, 0);
        return;
    }
    LCDSprite_setTilemap(s, map);
    // Tile maps share the displayed slot with images, so the object stored there is the one the
    // sprite currently draws, and the reference keeps the map alive.
    setUserValue(L, proxy, kSpriteUVDisplayed, tilemap);
    // The map's pixel size is adopted only when the sprite's width or height is 0. A sprite of 0
    // by 50 given a 320 by 240 map becomes 320 by 240, while one with both dimensions set is not
    // resized here.
    if (s->width == 0.0f || s->height == 0.0f) {
        int w = 0, h = 0;
        LCDTileMap_getPixelSize(map, &w, &h);
        LCDSprite_setSize(s, w, h);
        updateLuaPosition(L, s, proxy);
    }
}

// setImage and setTilemap lead to luaSetImage and luaSetTilemap, which check the script's
// arguments before calling the txs functions of the same names. The null entry ends the list, so
// new methods belong above it.
const luaL_Reg spriteMethods[] = {
    {"moveTo", moveTo, 0},
    {"moveBy", moveBy, 0},
    {"getPosition", getPosition, 0},
    {"setSize", setSize, 0},
    {"getSize", getSize, 0},
    {"setBounds", setBounds, 0},
    {"getBounds", getBounds, 0},
    {"getBoundsRect", getBoundsRect, 0},
    {"setCenter", setCenter, 0},
    {"getCenter", getCenter, 0},
    {"getCenterPoint", getCenterPoint, 0},
    {"setImage", luaSetImage, 0},
    {"getImage", getImage, 0},
    {"setImageDrawMode", setImageDrawMode, 0},
    {"setImageFlip", setImageFlip, 0},
    {"getImageFlip", getImageFlip, 0},
    {"setRedrawsOnImageChange", setRedrawsOnImageChange, 0},
    {"setRotation", setRotation, 0},
    {"getRotation", getRotation, 0},
    {"setScale", setScale, 0},
    {"getScale", getScale, 0},
    {"setStencilImage", setStencilImage, 0},
    {"setStencilPattern", setStencilPattern, 0},
    {"clearStencil", clearStencil, 0},
    {"setClipRect", setClipRect, 0},
    {"clearClipRect", clearClipRect, 0},
    {"setIgnoresDrawOffset", setIgnoresDrawOffset, 0},
    {"setVisible", setVisible, 0},
    {"isVisible", isVisible, 0},
    {"setOpaque", setOpaque, 0},
    {"isOpaque", isOpaque, 0},
    {"setTag", setTag, 0},
    {"getTag", getTag, 0},
    {"setZIndex", setZIndex, 0},
    {"getZIndex", getZIndex, 0},
    {"setTilemap", luaSetTilemap, 0},
    {"markDirty", markDirty, 0},
    {"updatesEnabled", updatesEnabled, 0},
    {"setUpdatesEnabled", setUpdatesEnabled, 0},
    {nullptr, nullptr, 0},
};

}  // namespace txs
