// quorvane.graphics.sprite and the sprite layer: every Lua sprite is a plain
// table T whose "_sprite" is a proxy userdata U wrapping the native record.
// The weak registry leads from the record to U, U's user value 1 to T.
//
// Keep-alive: registry tables keyed by the record's address (light
// userdata, never a truncated integer) hold T while the sprite is in the
// display list (all sprites), while a C game owns a sprite it made or copied
// (held sprites, until tx_sprite_free) and hold U while the sprite is queued
// for a running update pass (pass sprites). A record is freed exactly once,
// by whichever finalizer runs first, T's (the class table's __gc) or U's
// (a subclass metatable without __gc never runs T's), and it leaves the
// display list, the collision world and every table before it goes.
#include "api/lua/sprite.h"

#include <math.h>
#include <string.h>

#include "api/lua/graphics.h"
#include "api/lua/modules.h"
#include "api/lua/scopeguard.h"
#include "api/lua/sprite_collisions.h"
#include "base/datastructs.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/saturate.h"
#include "gfx/collision.h"
#include "gfx/displaylist.h"
#include "gfx/framebuffer.h"
#include "gfx/tilemap.h"
#include "platform/platform.h"

using namespace txg;

namespace {

LCDDisplayList* displayList = nullptr;
CollisionWorld* collisionWorld = nullptr;
QVPtrArray* updateSpritesArray = nullptr;
int allSpritesRef = -2;
int heldSpritesRef = -2;
int passSpritesRef = -2;
uint8_t spritesAreDrawing = 0;
int liveRecords = 0;

// The proxies' metatable (its address, for the fast class check) and the
// table keys the layer writes, held in the registry so that a lookup pushes
// them without hashing a C string; both made by tx_registerSprite.
const void* proxyMetatable = nullptr;
enum { kKeySprite, kKeyX, kKeyY, kKeyWidth, kKeyHeight, kKeyCount };
static_assert(kKeyHeight - kKeyX == 3, "the mirrored fields follow each other");
const char* const kKeyNames[kKeyCount] = {"_sprite", "x", "y", "width", "height"};
int keyRefs[kKeyCount] = {LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF};

// With fromUpvalues the running C function is one of the sprite methods,
// which carry the keys as their upvalues 1 to 5 (the quickest push).
void pushKey(lua_State* st, int key, bool fromUpvalues = false)
{
    if (fromUpvalues)
        lua_pushvalue(st, lua_upvalueindex(key + 1));
    else if (keyRefs[key] == LUA_NOREF)
        lua_pushstring(st, kKeyNames[key]);
    else
        lua_rawgeti(st, LUA_REGISTRYINDEX, keyRefs[key]);
}

void fetchWorld()
{
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    if (displayList == nullptr) {
        // A list made now starts from the drawing offset the game may have
        // set before its first sprite.
        const bool made = frame->displayList == nullptr;
        displayList = LCD_getDisplayList(frame);
        if (made && displayList != nullptr)
            LCDDisplayList_setDrawingOffset(displayList, frame->drawState.offsetX, frame->drawState.offsetY);
    }
    if (collisionWorld == nullptr) collisionWorld = LCD_getCollisionWorld(frame);
}

// Pushes the registry table behind ref, making it when create is set;
// nothing and false otherwise.
bool pushRegistryTable(lua_State* st, int& ref, bool create)
{
    if (ref != -2) {
        if (lua_rawgeti(st, LUA_REGISTRYINDEX, ref) == LUA_TTABLE) return true;
        lua_pop(st, 1);
    }
    if (!create) return false;
    lua_newtable(st);
    lua_pushvalue(st, -1);
    ref = luaL_ref(st, LUA_REGISTRYINDEX);
    return true;
}

// table[s] = the value on top (popped); nil removes.
void setKeyed(lua_State* st, int& ref, LCDSprite* s)
{
    const bool removing = lua_isnil(st, -1);
    if (!pushRegistryTable(st, ref, !removing)) {
        lua_pop(st, 1);
        return;
    }
    lua_pushlightuserdata(st, s);
    lua_pushvalue(st, -3);
    lua_rawset(st, -3);
    lua_pop(st, 2);
}

void unkey(lua_State* st, int& ref, LCDSprite* s)
{
    if (ref == -2) return;
    lua_pushnil(st);
    setKeyed(st, ref, s);
}

// Keeps T of a sprite in a keyed table (nothing for a sprite without proxy).
void keyTable(lua_State* st, int& ref, LCDSprite* s)
{
    if (!txs::pushSpriteTable(st, s)) return;
    setKeyed(st, ref, s);
}

bool collideRectNonEmpty(const LCDSprite* s)
{
    // NaN counts as non-empty, as the collision world treats it.
    return s->collideRect.width != 0.0f && s->collideRect.height != 0.0f;
}

LCDSprite* newRecord()
{
    auto* s = static_cast<LCDSprite*>(qv_malloc(sizeof(LCDSprite)));
    if (s == nullptr) return nullptr;
    LCDSprite_init(s);
    LCDSprite_setVisible(s, 1);
    ++liveRecords;
    return s;
}

// A new record with every field of s but the list links (null without
// memory).
LCDSprite* copyRecord(const LCDSprite* s)
{
    auto* copy = static_cast<LCDSprite*>(qv_malloc(sizeof(LCDSprite)));
    if (copy == nullptr) return nullptr;
    ++liveRecords;
    LCDSprite_copy(copy, s);
    return copy;
}

// Takes a sprite out of the display list and the collision world.
void unlist(LCDSprite* s)
{
    if (s->displayList != nullptr) LCDDisplayList_removeSprite(s->displayList, s);
    txs::removeCollisionItem(s);
}

void freeRecord(LCDSprite* s)
{
    unlist(s);
    // A sprite freed while the pass runs is not called afterwards.
    if (updateSpritesArray != nullptr)
        for (uint32_t i = 0; i < updateSpritesArray->count; ++i)
            if (updateSpritesArray->data[i] == s) updateSpritesArray->data[i] = nullptr;
    LCDSprite_deinit(s);
    qv_free(s);
    --liveRecords;
}

// Frees the record of a proxy, once.
void freeProxyRecord(lua_State* st, TXSpriteProxy* u)
{
    auto* s = static_cast<LCDSprite*>(u->obj.ptr);
    if (s == nullptr) return;
    u->obj.ptr = nullptr;
    unkey(st, allSpritesRef, s);
    unkey(st, heldSpritesRef, s);
    freeRecord(s);
}

// U's finalizer. A proxy's metatable is reachable from the game
// (getmetatable of T._sprite), so only the collector's own call frees.
int proxyGC(lua_State* st)
{
    if (lua_gc(st, LUA_GCCOUNT, 0) != -1) return 0;
    auto* u = static_cast<TXSpriteProxy*>(luaL_testudata(st, 1, kSpriteProxyType));
    if (u != nullptr) freeProxyRecord(st, u);
    return 0;
}

// T's finalizer (the class table's __gc, run by the collector only). It
// frees only the record of the proxy that belongs to T.
int spriteTableGC(lua_State* st)
{
    if (!lua_istable(st, 1)) return 0;
    pushKey(st, kKeySprite);
    lua_rawget(st, 1);
    auto* u = static_cast<TXSpriteProxy*>(luaL_testudata(st, -1, kSpriteProxyType));
    if (u == nullptr) return 0;
    lua_getiuservalue(st, -1, kSpriteUVTable);
    if (lua_rawequal(st, -1, 1)) freeProxyRecord(st, u);
    return 0;
}

// Pushes a new proxy for s (may be null) with the payload defaults.
TXSpriteProxy* newProxy(lua_State* st, LCDSprite* s)
{
    auto* u = static_cast<TXSpriteProxy*>(lua_newuserdatauv(st, sizeof(TXSpriteProxy), kSpriteUVCount));
    memset(u, 0, sizeof *u);
    u->obj.retain = uint32_t(kSpriteUVCount) << 24;
    u->obj.ref = -2;
    u->obj.ownership = 2u * uint32_t(sizeof(TXSpriteProxy) - kLuaObjectHeaderSize) | kLuaObjectOwned;
    u->obj.ptr = s;
    u->xScale = u->yScale = 1.0f;
    u->centerX = u->centerY = 0.5f;
    luaL_setmetatable(st, kSpriteProxyType);
    return u;
}

// Links T (at t) and U (on top): T._sprite = U, U's user value 1 = T, and
// the weak registry entry of the record; T gets the record's position and
// size. Leaves U on the stack.
void linkProxy(lua_State* st, int t, LCDSprite* s)
{
    const int u = lua_gettop(st);
    const float fields[] = {s->x, s->y, s->width, s->height};
    for (int k = kKeyX; k <= kKeyHeight; ++k) {
        pushKey(st, k);
        lua_pushnumber(st, fields[k - kKeyX]);
        lua_rawset(st, t);
    }
    pushKey(st, kKeySprite);
    lua_pushvalue(st, u);
    lua_rawset(st, t);
    lua_pushvalue(st, t);
    lua_setiuservalue(st, u, kSpriteUVTable);
    lua_pushvalue(st, u);
    lua_addWeakPointerReference(st, s);
    lua_pop(st, 1);
}

void setLuaCallbacks(LCDSprite* s)
{
    LCDSprite_setUpdateFunction(s, tx_sprite_updateCallback);
    LCDSprite_setDrawFunction(s, tx_sprite_drawCallback, nullptr);
    LCDSprite_setCollisionFilterFunction(s, tx_sprite_collisionFilterCallback);
}

// Creates a Lua sprite from the arguments (an optional leading table is the
// class) and leaves T on the stack. Strict mode refuses a content argument
// that is neither image nor tile map; lenient mode ignores it. Without
// memory for the record: strict raises, lenient leaves nil.
LCDSprite* newLuaSprite(lua_State* st, bool strict)
{
    if (lua_istable(st, 1)) lua_remove(st, 1);
    const int nargs = lua_gettop(st);
    const bool content = nargs >= 1 && !lua_isnil(st, 1);
    const bool image = content && testObject(st, 1, kImageClass) != nullptr;
    const bool tilemap = content && !image && txs::testTilemap(st, 1) != nullptr;
    if (content && !image && !tilemap && strict) luaL_argerror(st, 1, "image or tilemap");
    const LCDFlip flip = image ? flipArg(st, 2) : kImageUnflipped;
    fetchWorld();
    lua_createtable(st, 0, 5);
    const int t = lua_gettop(st);
    luaL_setmetatable(st, kSpriteClass);
    TXSpriteProxy* u = newProxy(st, nullptr);
    LCDSprite* s = newRecord();
    if (s == nullptr) {
        if (strict) luaL_error(st, "out of memory");
        lua_settop(st, t - 1);
        lua_pushnil(st);
        return nullptr;
    }
    u->obj.ptr = s;
    setLuaCallbacks(s);
    linkProxy(st, t, s);
    const int proxy = lua_gettop(st);
    if (image)
        txs::setImage(st, proxy, 1, flip, 1.0f, 1.0f);
    else if (tilemap)
        txs::setTilemap(st, proxy, 1);
    lua_settop(st, t);
    return s;
}

// Copies the sprite whose T is at index; leaves T' on the stack.
LCDSprite* copyLuaSprite(lua_State* st, int index)
{
    index = lua_absindex(st, index);
    pushKey(st, kKeySprite);
    lua_rawget(st, index);
    auto* u = static_cast<TXSpriteProxy*>(luaL_checkudata(st, -1, kSpriteProxyType));
    const int proxy = lua_gettop(st);
    auto* s = static_cast<LCDSprite*>(u->obj.ptr);
    if (s == nullptr) luaL_error(st, "attempt to use a freed sprite");

    lua_newtable(st);
    const int t = lua_gettop(st);
    if (lua_getmetatable(st, index))
        lua_setmetatable(st, t);
    lua_pushnil(st);
    while (lua_next(st, index)) {
        lua_pushvalue(st, -2);
        lua_insert(st, -2);
        lua_rawset(st, t);
    }
    TXSpriteProxy* u2 = newProxy(st, nullptr);
    LCDSprite* copy = copyRecord(s);
    if (copy == nullptr) luaL_error(st, "out of memory");
    u2->obj.ptr = copy;
    u2->rotation = u->rotation;
    u2->xScale = u->xScale;
    u2->yScale = u->yScale;
    u2->centerX = u->centerX;
    u2->centerY = u->centerY;
    linkProxy(st, t, copy);
    const int proxy2 = lua_gettop(st);
    // The copy shares the objects the native record points at: the images
    // (or the tile map) and the stencil stay alive as long as either shows
    // them.
    const int kind = LCDSprite_contentKind(copy);
    if (kind == kSpriteContentBitmap || kind == kSpriteContentTilemap) {
        lua_getiuservalue(st, proxy, kSpriteUVDisplayed);
        lua_setiuservalue(st, proxy2, kSpriteUVDisplayed);
    }
    if (kind == kSpriteContentBitmap) {
        lua_getiuservalue(st, proxy, kSpriteUVSource);
        lua_setiuservalue(st, proxy2, kSpriteUVSource);
    }
    lua_getiuservalue(st, proxy, kSpriteUVStencil);
    lua_setiuservalue(st, proxy2, kSpriteUVStencil);
    if (s->displayList != nullptr) tx_sprite_addSprite(copy);
    lua_settop(st, t);
    lua_remove(st, proxy);
    return copy;
}

void removeSpriteTable(lua_State* st, int index)
{
    LCDSprite* s = getLCDSpriteAt(st, index);
    if (s != nullptr) tx_sprite_removeSprite(s);
}

// --- Lua functions of the class table ---------------------------------------------

int luaNew(lua_State* st)
{
    newLuaSprite(st, true);
    return 1;
}

int luaCopy(lua_State* st)
{
    if (!lua_istable(st, 1)) luaL_typeerror(st, 1, kSpriteClass);
    copyLuaSprite(st, 1);
    return 1;
}

int luaAddSprite(lua_State* st)
{
    LCDSprite* s = getLCDSpriteAt(st, 1);
    if (s != nullptr) tx_sprite_addSprite(s);
    return 0;
}

int luaRemoveSprite(lua_State* st)
{
    removeSpriteTable(st, lua_gettop(st) > 0 ? lua_gettop(st) : 1);
    return 0;
}

int luaRemoveSprites(lua_State* st)
{
    luaL_checktype(st, 1, LUA_TTABLE);
    for (lua_Integer i = 1;; ++i) {
        if (lua_rawgeti(st, 1, i) == LUA_TNIL) break;
        removeSpriteTable(st, lua_gettop(st));
        lua_pop(st, 1);
    }
    return 0;
}

int luaRemoveAll(lua_State*)
{
    tx_sprite_removeAllSprites();
    return 0;
}

int luaGetAllSprites(lua_State* st)
{
    const int count = displayList != nullptr ? displayList->spriteCount : 0;
    lua_createtable(st, count > 0 ? count : 0, 0);
    if (displayList == nullptr) return 1;
    lua_Integer i = 0;
    for (LCDSprite* s = displayList->bottom; s != nullptr; s = s->above) {
        ++i;
        if (txs::pushSpriteTable(st, s)) lua_rawseti(st, -2, i);
    }
    return 1;
}

int luaSpriteCount(lua_State* st)
{
    lua_pushinteger(st, tx_sprite_spriteCount());
    return 1;
}

// The update-and-draw pass; a call from inside a sprite callback does
// nothing. The flag comes back however the pass ends.
int luaUpdate(lua_State*)
{
    if (spritesAreDrawing) return 0;
    qvapi::Restore<uint8_t> drawing(spritesAreDrawing, 1);
    tx_sprite_updateSprites();
    if (displayList != nullptr) LCDDisplayList_draw(displayList, currentFrameBuffer());
    return 0;
}

int luaSetAlwaysRedraw(lua_State* st)
{
    tx_sprite_setAlwaysRedraw(lua_toboolean(st, 1));
    return 0;
}

int luaGetAlwaysRedraw(lua_State* st)
{
    lua_pushboolean(st, tx_sprite_getAlwaysRedraw());
    return 1;
}

int luaAddDirtyRect(lua_State* st)
{
    const float x = float(luaL_checknumber(st, 1)), y = float(luaL_checknumber(st, 2));
    const float w = float(luaL_checknumber(st, 3)), h = float(luaL_checknumber(st, 4));
    const int left = floorCoord(x), top = floorCoord(y);
    tx_sprite_addDirtyRect(LCDRect{left, qv_addClamped(left, ceilCoord(w)), top, qv_addClamped(top, ceilCoord(h))});
    return 0;
}

int luaSetClipRectsInRange(lua_State* st)
{
    const int n = lua_gettop(st);
    LCDRect r;
    int z = 0;
    if (n > 3) {
        r = txs::clipRectOf(float(luaL_checknumber(st, 1)), float(luaL_checknumber(st, 2)), float(luaL_checknumber(st, 3)),
                       float(luaL_checknumber(st, 4)));
        z = 5;
    } else if (n == 3) {
        const float* rect = testRect(st, 1);
        if (rect == nullptr) luaL_typeerror(st, 1, "quorvane.geometry.rect");
        r = txs::clipRectOf(rect[0], rect[1], rect[2], rect[3]);
        z = 2;
    } else {
        return 0;
    }
    const int first = int(luaL_checkinteger(st, z)), last = int(luaL_checkinteger(st, z + 1));
    tx_sprite_setClipRectsInRange(r, first, last);
    return 0;
}

int luaClearClipRectsInRange(lua_State* st)
{
    if (lua_gettop(st) < 2) return 0;
    tx_sprite_clearClipRectsInRange(int(luaL_checkinteger(st, 1)), int(luaL_checkinteger(st, 2)));
    return 0;
}

const luaL_Reg classFunctions[] = {
    {"__gc", spriteTableGC, 0},
    {"new", luaNew, 0},
    {"copy", luaCopy, 0},
    {"addSprite", luaAddSprite, 0},
    {"add", luaAddSprite, 0},
    {"removeSprite", luaRemoveSprite, 0},
    {"remove", luaRemoveSprite, 0},
    {"removeSprites", luaRemoveSprites, 0},
    {"removeAll", luaRemoveAll, 0},
    {"getAllSprites", luaGetAllSprites, 0},
    {"spriteCount", luaSpriteCount, 0},
    {"update", luaUpdate, 0},
    {"setAlwaysRedraw", luaSetAlwaysRedraw, 0},
    {"getAlwaysRedraw", luaGetAlwaysRedraw, 0},
    {"addDirtyRect", luaAddDirtyRect, 0},
    {"setClipRectsInRange", luaSetClipRectsInRange, 0},
    {"clearClipRectsInRange", luaClearClipRectsInRange, 0},
    {nullptr, nullptr, 0},
};

const RegConstant collisionConstants[] = {
    {"kCollisionTypeBounce", kRegConstantInt, {kCollisionTypeBounce}, 0},
    {"kCollisionTypeOverlap", kRegConstantInt, {kCollisionTypeOverlap}, 0},
    {"kCollisionTypeSlide", kRegConstantInt, {kCollisionTypeSlide}, 0},
    {"kCollisionTypeFreeze", kRegConstantInt, {kCollisionTypeFreeze}, 0},
    {nullptr, 0, {0}, 0},
};

// Pushes the function the pass compares a sprite's "update" with.
bool isPassFunction(lua_State* st, int index) { return lua_tocfunction(st, index) == luaUpdate; }

}  // namespace

// --- Shared helpers -------------------------------------------------------------------

namespace txs {

TXSpriteProxy* pushProxy(lua_State* st, LCDSprite* s)
{
    if (lua_getWeakPointerReference(st, s) == LUA_TUSERDATA) {
        auto* u = static_cast<TXSpriteProxy*>(luaL_testudata(st, -1, kSpriteProxyType));
        if (u != nullptr && u->obj.ptr == s) return u;
    }
    lua_pop(st, 1);
    return nullptr;
}

bool pushSpriteTable(lua_State* st, LCDSprite* s)
{
    if (pushProxy(st, s) == nullptr) return false;
    lua_getiuservalue(st, -1, kSpriteUVTable);
    lua_remove(st, -2);
    if (lua_istable(st, -1)) return true;
    lua_pop(st, 1);
    return false;
}

CollisionWorld* existingCollisionWorld() { return collisionWorld; }

void updateCollisionItem(LCDSprite* s)
{
    if (s->displayList == nullptr || !(s->flags & kSpriteCollisionsEnabled) || !collideRectNonEmpty(s)) return;
    fetchWorld();
    if (collisionWorld == nullptr) return;
    if (collisionWorld_hasItem(collisionWorld, s, nullptr))
        collisionWorld_updateSprite(collisionWorld, s);
    else
        collisionWorld_addSprite(collisionWorld, s);
}

// T carries x, y, width and height from its creation on (linkProxy), so
// these stores find their keys in place.
void mirrorIntoTable(lua_State* st, LCDSprite* s, int table, bool keysInUpvalues)
{
    if (collisionWorld != nullptr) collisionWorld_updateSprite(collisionWorld, s);
    table = lua_absindex(st, table);
    const float fields[] = {s->x, s->y, s->width, s->height};
    for (int k = kKeyX; k <= kKeyHeight; ++k) {
        pushKey(st, k, keysInUpvalues);
        lua_pushnumber(st, fields[k - kKeyX]);
        lua_rawset(st, table);
    }
}

void updateLuaPosition(lua_State* st, LCDSprite* s, int proxyIndex)
{
    if (lua_getiuservalue(st, proxyIndex, kSpriteUVTable) != LUA_TTABLE) {
        lua_pop(st, 1);
        if (collisionWorld != nullptr) collisionWorld_updateSprite(collisionWorld, s);
        return;
    }
    mirrorIntoTable(st, s, -1, false);
    lua_pop(st, 1);
}

LCDRect clipRectOf(float x, float y, float w, float h)
{
    const int left = truncCoord(x), top = truncCoord(y);
    return LCDRect{left, qv_addClamped(left, ceilCoord(w)), top, qv_addClamped(top, ceilCoord(h))};
}

TXSpriteProxy* spriteAt(lua_State* st, int index, bool replace, bool keysInUpvalues)
{
    if (lua_type(st, index) != LUA_TTABLE) luaL_typeerror(st, index, kSpriteClass);
    pushKey(st, kKeySprite, keysInUpvalues);
    lua_rawget(st, index);
    auto* u = static_cast<TXSpriteProxy*>(lua_touserdata(st, -1));
    if (u != nullptr && proxyMetatable != nullptr && lua_getmetatable(st, -1)) {
        if (lua_topointer(st, -1) == proxyMetatable) {
            if (replace) {
                lua_pop(st, 1);
                lua_replace(st, index);
            } else {
                lua_settop(st, -3);
            }
            return u;
        }
        lua_pop(st, 1);
    }
    // The standard argument error for anything but a proxy.
    lua_replace(st, index);
    return static_cast<TXSpriteProxy*>(luaL_checkudata(st, index, kSpriteProxyType));
}

}  // namespace txs

// --- The C-level layer ----------------------------------------------------------------

extern "C" {

TXSpriteProxy* getSpriteAt(lua_State* st, int index) { return txs::spriteAt(st, lua_absindex(st, index), true, false); }

LCDSprite* getLCDSpriteAt(lua_State* st, int index) { return static_cast<LCDSprite*>(getSpriteAt(st, index)->obj.ptr); }

LCDDisplayList* tx_sprite_displayList(void)
{
    fetchWorld();
    return displayList;
}

CollisionWorld* tx_sprite_collisionWorld(void)
{
    fetchWorld();
    return collisionWorld;
}

int tx_sprite_liveRecords(void) { return liveRecords; }

void tx_sprite_pushAllSprites(lua_State* st)
{
    if (!pushRegistryTable(st, allSpritesRef, false)) lua_pushnil(st);
}

void tx_sprite_resetSpritePointers(void)
{
    displayList = nullptr;
    collisionWorld = nullptr;
    updateSpritesArray = nullptr;
    allSpritesRef = -2;
    heldSpritesRef = -2;
    passSpritesRef = -2;
    spritesAreDrawing = 0;
    liveRecords = 0;
    proxyMetatable = nullptr;
    for (int& ref : keyRefs) ref = LUA_NOREF;
    txs::resetCollisions();
}

void tx_registerSprite(lua_State* st)
{
    luaL_newmetatable(st, kSpriteProxyType);
    lua_pushcfunction(st, proxyGC);
    lua_setfield(st, -2, "__gc");
    proxyMetatable = lua_topointer(st, -1);
    lua_pop(st, 1);
    for (int k = 0; k < kKeyCount; ++k) {
        lua_pushstring(st, kKeyNames[k]);
        keyRefs[k] = luaL_ref(st, LUA_REGISTRYINDEX);
    }
    lua_registerClass(st, kSpriteClass, classFunctions, collisionConstants, kSpriteUVCount);
    luaL_getmetatable(st, kSpriteClass);
    for (int k = 0; k < kKeyCount; ++k) pushKey(st, k);
    luaL_setfuncs(st, txs::spriteMethods, kKeyCount);
    lua_pop(st, 1);
    txs::registerCollisions(st);
    lua_registerClass(st, kTilemapClass, txs::tilemapFunctions, nullptr, 1);
}

LCDSprite* tx_newSprite(void)
{
    if (L != nullptr) {
        const int top = lua_gettop(L);
        LCDSprite* s = newLuaSprite(L, false);
        // The C game owns it until tx_sprite_free, listed or not.
        if (s != nullptr) keyTable(L, heldSpritesRef, s);
        lua_settop(L, top);
        return s;
    }
    fetchWorld();
    return newRecord();
}

void tx_sprite_free(LCDSprite* s)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_free", "s");
        return;
    }
    if (L != nullptr) {
        // Lua frees the record once nothing references T; a freed sprite is
        // neither drawn nor hit meanwhile.
        unlist(s);
        unkey(L, allSpritesRef, s);
        unkey(L, heldSpritesRef, s);
        return;
    }
    freeRecord(s);
}

LCDSprite* tx_sprite_copy(LCDSprite* s)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_copy", "s");
        return nullptr;
    }
    if (L != nullptr) {
        const int top = lua_gettop(L);
        if (txs::pushSpriteTable(L, s)) {
            LCDSprite* copy = copyLuaSprite(L, -1);
            keyTable(L, heldSpritesRef, copy);
            lua_settop(L, top);
            return copy;
        }
    }
    return copyRecord(s);
}

void tx_sprite_addSprite(LCDSprite* s)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_addSprite", "s");
        return;
    }
    fetchWorld();
    if (displayList == nullptr) return;
    LCDDisplayList_addSprite(displayList, s);
    txs::updateCollisionItem(s);
    if (L != nullptr && s->displayList != nullptr) keyTable(L, allSpritesRef, s);
}

void tx_sprite_removeSprite(LCDSprite* s)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_removeSprite", "s");
        return;
    }
    unlist(s);
    if (L != nullptr) unkey(L, allSpritesRef, s);
}

void tx_sprite_removeSprites(LCDSprite** sprites, int count)
{
    if (sprites == nullptr) {
        qv_nullCheckFailed("tx_sprite_removeSprites", "s");
        return;
    }
    for (int i = 0; i < count; ++i) tx_sprite_removeSprite(sprites[i]);
}

void tx_sprite_removeAllSprites(void)
{
    if (displayList == nullptr) return;
    for (LCDSprite* s = displayList->bottom; s != nullptr;) {
        LCDSprite* next = s->above;
        tx_sprite_removeSprite(s);
        s = next;
    }
}

int tx_sprite_spriteCount(void) { return displayList != nullptr ? displayList->spriteCount : 0; }

void tx_sprite_setAlwaysRedraw(int flag)
{
    fetchWorld();
    if (displayList != nullptr) LCDDisplayList_setAlwaysRedraw(displayList, flag);
}

int tx_sprite_getAlwaysRedraw(void)
{
    fetchWorld();
    return displayList != nullptr ? LCDDisplayList_getAlwaysRedraw(displayList) : 0;
}

void tx_sprite_addDirtyRect(LCDRect rect)
{
    fetchWorld();
    if (displayList != nullptr) LCDDisplayList_addDirtyRect(displayList, rect);
}

void tx_sprite_setClipRectsInRange(LCDRect rect, int firstZ, int lastZ)
{
    if (displayList != nullptr) LCDDisplayList_setClipRectsInRange(displayList, rect, firstZ, lastZ);
}

void tx_sprite_clearClipRectsInRange(int firstZ, int lastZ)
{
    if (displayList != nullptr) LCDDisplayList_clearClipRectsInRange(displayList, firstZ, lastZ);
}

void tx_sprite_drawSprites(void)
{
    if (displayList != nullptr) LCDDisplayList_draw(displayList, currentFrameBuffer());
}

void tx_sprite_updateSprites(void)
{
    if (displayList == nullptr) return;
    if (updateSpritesArray == nullptr) {
        updateSpritesArray = static_cast<QVPtrArray*>(qv_malloc(sizeof(QVPtrArray)));
        if (updateSpritesArray == nullptr) return;
        const int n = displayList->spriteCount;
        qv_ptrArray_init(updateSpritesArray, uint16_t(n > 0xFFFF ? 0xFFFF : n));
    }
    QVPtrArray* queue = updateSpritesArray;
    // A pass started from a callback of another appends behind it and takes
    // back only its own entries.
    const uint32_t base = queue->count;
    lua_State* st = L;
    lua_Integer passBase = 0, kept = 0;
    if (st != nullptr) {
        pushRegistryTable(st, passSpritesRef, true);
        passBase = lua_Integer(lua_rawlen(st, -1));
        lua_pop(st, 1);
    }
    // Runs when a callback raises too: it leaves the stack as it is (the
    // error object is on top) but for balanced pushes into room it makes
    // without raising.
    qvapi::ScopeGuard done([&] {
        queue->count = base;
        if (st == nullptr || kept == 0 || !lua_checkstack(st, 3)) return;
        if (!pushRegistryTable(st, passSpritesRef, false)) return;
        for (lua_Integer i = passBase + kept; i > passBase; --i) {
            lua_pushnil(st);
            lua_rawseti(st, -2, i);
        }
        lua_pop(st, 1);
    });

    for (LCDSprite* s = displayList->bottom; s != nullptr; s = s->above) {
        if (LCDSprite_contentKind(s) == kSpriteContentBitmap && (s->flags & kSpriteRedrawOnBitmapChange)) {
            LCDBitmap* shown = s->content.bitmap;
            if (shown != nullptr && (shown->flags & kBitmapChanged)) {
                LCDSprite_markDirty(s);
            } else if (st != nullptr && !LCDRect_isEmpty(s->lastDrawnRect)) {
                // A derived image follows changes of its source.
                if (TXSpriteProxy* u = txs::pushProxy(st, s)) {
                    (void)u;
                    lua_getiuservalue(st, -1, kSpriteUVSource);
                    LCDBitmap* source = objBitmap(testObject(st, -1, kImageClass));
                    lua_pop(st, 1);
                    if (source != nullptr && source != shown && (source->flags & kBitmapChanged))
                        txs::updateDisplayImage(st, lua_gettop(st), false);
                    lua_pop(st, 1);
                }
            }
        }
        if ((s->flags & kSpriteUpdatesEnabled) && s->update != nullptr) {
            if (!qv_ptrArray_push(queue, s)) continue;
            // Queued sprites stay alive until the pass ends, even when a
            // callback removes and drops them.
            if (st != nullptr && txs::pushProxy(st, s) != nullptr) {
                pushRegistryTable(st, passSpritesRef, true);
                lua_insert(st, -2);
                lua_rawseti(st, -2, passBase + ++kept);
                lua_pop(st, 1);
            }
        }
    }
    for (uint32_t i = base; i < queue->count; ++i) {
        auto* s = static_cast<LCDSprite*>(queue->data[i]);
        if (s != nullptr && s->update != nullptr) s->update(s);
    }
}

void tx_sprite_setZIndex(LCDSprite* s, int16_t z)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_setZIndex", "s");
        return;
    }
    LCDDisplayList_setSpriteZIndex(displayList, s, z);
}

int16_t tx_sprite_getZIndex(LCDSprite* s)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_getZIndex", "s");
        return 0;
    }
    return s->zIndex;
}

void tx_sprite_setCollisionsEnabled(LCDSprite* s, int flag)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_setCollisionsEnabled", "s");
        return;
    }
    LCDSprite_setCollisionsEnabled(s, flag);
    if (!flag) {
        txs::removeCollisionItem(s);
    } else {
        txs::updateCollisionItem(s);
    }
}

// Mirrors into T when the sprite has a proxy; otherwise only the collision
// item follows.
static void mirror(LCDSprite* s)
{
    if (L != nullptr) {
        if (txs::pushProxy(L, s) != nullptr) {
            txs::updateLuaPosition(L, s, lua_gettop(L));
            lua_pop(L, 1);
            return;
        }
    }
    if (collisionWorld != nullptr) collisionWorld_updateSprite(collisionWorld, s);
}

void tx_sprite_setSize(LCDSprite* s, float width, float height)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_setSize", "sprite");
        return;
    }
    LCDSprite_setSize(s, truncCoord(width), truncCoord(height));
    if (L != nullptr) mirror(s);
}

void tx_sprite_moveTo(LCDSprite* s, float x, float y)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_moveTo", "s");
        return;
    }
    LCDSprite_setPosition(s, x, y);
    mirror(s);
}

void tx_sprite_moveBy(LCDSprite* s, float dx, float dy)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_moveBy", "s");
        return;
    }
    tx_sprite_moveTo(s, s->x + dx, s->y + dy);
}

void tx_sprite_setbounds(LCDSprite* s, QVRect bounds)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_setbounds", "s");
        return;
    }
    LCDSprite_setBounds(s, bounds);
    mirror(s);
}

void tx_sprite_getPosition(LCDSprite* s, float* x, float* y)
{
    float px = 0, py = 0;
    if (s == nullptr)
        qv_nullCheckFailed("tx_sprite_getPosition", "s");
    else
        px = s->x, py = s->y;
    if (x != nullptr) *x = px;
    if (y != nullptr) *y = py;
}

void tx_sprite_setImage(LCDSprite* s, LCDBitmap* bitmap, LCDFlip flip)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_setImage", "s");
        return;
    }
    if (L != nullptr) {
        const int top = lua_gettop(L);
        if (txs::pushProxy(L, s) != nullptr) {
            const int proxy = lua_gettop(L);
            const int image = luaBitmapForImage(L, bitmap) != nullptr ? lua_gettop(L) : 0;
            txs::setImage(L, proxy, image, flip, 1.0f, 1.0f);
            lua_settop(L, top);
            return;
        }
    }
    LCDSprite_setBitmapFlip(s, flip);
    LCDSprite_setBitmap(s, bitmap);
}

// Sets the stencil of a sprite with a proxy from the image on top (popped).
static bool setProxyStencil(LCDSprite* s)
{
    const int image = lua_gettop(L);
    if (txs::pushProxy(L, s) == nullptr) {
        lua_pop(L, 1);
        return false;
    }
    txs::setStencil(L, lua_gettop(L), image);
    lua_settop(L, image - 1);
    return true;
}

void tx_sprite_setStencilImage(LCDSprite* s, LCDBitmap* stencil, int tiled)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_setStencilImage", "s");
        return;
    }
    // A null bitmap clears the stencil (the C API's clearStencil).
    if (stencil != nullptr) {
        if (tiled)
            stencil->flags |= kBitmapTiledStencil;
        else
            stencil->flags &= uint16_t(~kBitmapTiledStencil);
    }
    if (L != nullptr) {
        if (luaBitmapForImage(L, stencil) == nullptr) lua_pushnil(L);
        if (setProxyStencil(s)) return;
    }
    LCDSprite_setStencil(s, stencil, 0);
}

void tx_sprite_setStencilPattern(LCDSprite* s, uint8_t pattern[8])
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_setStencilPattern", "s");
        return;
    }
    LCDBitmap* b = emptyLCDBitmap(32, 8, 0);
    if (b == nullptr) return;
    uint8_t* rows = LCDBitmap_rows(b);
    for (int r = 0; r < 8; ++r) memset(rows + r * b->rowbytes, pattern != nullptr ? pattern[r] : 0, 4);
    b->flags |= kBitmapTiledStencil;
    if (L != nullptr) {
        newBitmapUserdata(L, b, int(LCDBitmap_allocSize(b->rowbytes, b->height, 0)));
        if (setProxyStencil(s)) return;
    }
    LCDSprite_setStencil(s, b, 1);
}

void tx_sprite_updateCallback(LCDSprite* s)
{
    lua_State* st = L;
    if (st == nullptr) return;
    const int top = lua_gettop(st);
    if (!txs::pushSpriteTable(st, s)) luaL_error(st, "Sprite doesn't have a lua proxy!");
    lua_getfield(st, -1, "update");
    if (lua_isfunction(st, -1) && !isPassFunction(st, -1)) {
        lua_insert(st, -2);
        lua_call(st, 1, 0);
    }
    lua_settop(st, top);
}

void tx_sprite_drawCallback(LCDSprite* s, LCDFrameBuffer* frame, LCDRect rect)
{
    lua_State* st = L;
    if (st == nullptr || frame == nullptr) return;
    const int top = lua_gettop(st);
    if (!txs::pushSpriteTable(st, s)) luaL_error(st, "Sprite doesn't have a lua proxy!");
    lua_getfield(st, -1, "draw");
    if (lua_isfunction(st, -1)) {
        const QVRect b = LCDSprite_getBounds(s);
        const int bx = truncCoord(b.x), by = truncCoord(b.y);
        lua_insert(st, -2);
        lua_pushinteger(st, lua_Integer(rect.left) - bx);
        lua_pushinteger(st, lua_Integer(rect.top) - by);
        lua_pushinteger(st, lua_Integer(rect.right) - rect.left);
        lua_pushinteger(st, lua_Integer(rect.bottom) - rect.top);
        // The game draws in sprite coordinates; the offset comes back
        // however the method ends.
        const int32_t ox = frame->drawState.offsetX, oy = frame->drawState.offsetY;
        frame->drawState.offsetX = qv_addClamped(ox, bx);
        frame->drawState.offsetY = qv_addClamped(oy, by);
        qvapi::ScopeGuard restore([&] {
            frame->drawState.offsetX = ox;
            frame->drawState.offsetY = oy;
        });
        lua_call(st, 5, 0);
    }
    lua_settop(st, top);
}

}  // extern "C"
