// Sprite collisions over the frame buffer's collision world: collide rects
// and world membership, group masks, moves and test moves whose pairs are
// answered by the game's collisionResponse, point, rect and segment queries,
// overlap lists, the pixel-exact overlap test of two sprites and the
// collision-info objects that wrap one record of a move.
//
// A response function runs while the world resolves a move. What it may do
// to the world then is limited by the world itself (a nested move or
// all-pairs query is refused) and by this layer: a sprite it takes out of
// the world keeps its item, and stays alive, until the move is over, so the
// walk and the move's records never meet a released item or a freed sprite.
#include "api/lua/sprite_collisions.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "api/lua/geometry.h"
#include "api/lua/graphics.h"
#include "api/lua/scopeguard.h"
#include "base/globals.h"
#include "platform/platform.h"

namespace {

// The Lua state of the sprite method that started the move being resolved
// (a coroutine may call it): responses run there and their errors unwind
// there. Null outside such a method; the game's main state is used then.
lua_State* callState = nullptr;

// Sprites taken out of the world while a move was resolved, keyed by the
// record's address, each with its proxy (or true without one) so that it
// stays alive until the move is over.
int deferredRef = LUA_NOREF;
// Collision calls in progress; the removals are settled when the last ends.
int collisionCallDepth = 0;

// The string "collisionResponse" and the info objects' metatable, held in
// the registry so that the per-pair and per-record work hashes no C string.
int responseKeyRef = LUA_NOREF;
int infoMetatableRef = LUA_NOREF;

// The sprite a Lua method is moving, with its table's and proxy's stack
// slots in callState (0: none), so that its own lookups are stack copies.
struct Moving {
    LCDSprite* sprite;
    int table;
    int proxy;
};
Moving moving = {nullptr, 0, 0};

lua_State* gameState() { return callState != nullptr ? callState : L; }

bool collideRectNonEmpty(const LCDSprite* s)
{
    // NaN counts as non-empty, as the world treats it.
    return s->collideRect.width != 0.0f && s->collideRect.height != 0.0f;
}

bool belongsInWorld(const LCDSprite* s)
{
    return s->displayList != nullptr && (s->flags & kSpriteCollisionsEnabled) && collideRectNonEmpty(s);
}

bool pushDeferred(lua_State* st)
{
    if (deferredRef == LUA_NOREF) return false;
    if (lua_rawgeti(st, LUA_REGISTRYINDEX, deferredRef) == LUA_TTABLE) return true;
    lua_pop(st, 1);
    return false;
}

// Settles the removals asked for during a move once the world is idle: a
// sprite that still should not be in the world loses its item; one put
// back meanwhile keeps it, moved to its current rect. Then the sprites are
// no longer held.
void applyDeferredRemovals()
{
    CollisionWorld* world = txs::existingCollisionWorld();
    lua_State* st = gameState();
    if (st == nullptr || collisionCallDepth > 0 || (world != nullptr && world->busy) || !lua_checkstack(st, 4))
        return;
    if (!pushDeferred(st)) return;
    const int t = lua_gettop(st);
    lua_pushnil(st);
    while (lua_next(st, t) != 0) {
        lua_pop(st, 1);
        auto* s = static_cast<LCDSprite*>(lua_touserdata(st, -1));
        if (world != nullptr) {
            if (belongsInWorld(s))
                collisionWorld_updateSprite(world, s);
            else
                collisionWorld_removeSprite(world, s);
        }
        // Clearing the current key keeps the traversal valid.
        lua_pushvalue(st, -1);
        lua_pushnil(st);
        lua_rawset(st, t);
    }
    lua_pop(st, 1);
}

// Marks a collision call in progress; the outermost one applies the
// deferred removals when it ends, normally or by a Lua error. A move made
// from Lua ends after its info objects hold both sprites of each record.
struct DeferredRemovals {
    DeferredRemovals() { ++collisionCallDepth; }
    DeferredRemovals(const DeferredRemovals&) = delete;
    DeferredRemovals& operator=(const DeferredRemovals&) = delete;
    ~DeferredRemovals()
    {
        --collisionCallDepth;
        applyDeferredRemovals();
    }
};

int clampToInt(lua_Number v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int(v);
}

CollisionResponseType responseOfString(const char* text)
{
    if (strcasecmp(text, "overlap") == 0) return kCollisionTypeOverlap;
    if (strcasecmp(text, "bounce") == 0) return kCollisionTypeBounce;
    if (strcasecmp(text, "slide") == 0) return kCollisionTypeSlide;
    return kCollisionTypeFreeze;
}

// Per axis: the collide-rect origin of a goal position, the position of the
// origin a move ends at, and the position of an info record's origin.
float originOf(float position, float collide, float center, float size) { return position - center * size + collide; }
float positionOf(float origin, float collide, float center, float size) { return center * size - collide + origin; }
float infoPositionOf(float origin, float collide, float center, float size) { return origin - collide + center * size; }

// --- Arguments ------------------------------------------------------------------------

// The live native sprite of the sprite table at index (the slot keeps T).
LCDSprite* selfAt(lua_State* st, int index)
{
    auto* s = static_cast<LCDSprite*>(txs::spriteAt(st, index, false, false)->obj.ptr);
    if (s == nullptr) luaL_error(st, "attempt to use a freed sprite");
    return s;
}

// count floats from index: a userdata of the class, or count numbers.
bool floatsArg(lua_State* st, int index, const char* cls, int count, float* out)
{
    if (const auto* p = static_cast<const float*>(lua_testClassUserdata(st, index, cls))) {
        memcpy(out, p, sizeof(float) * size_t(count));
        return true;
    }
    for (int i = 0; i < count; ++i) {
        if (lua_type(st, index + i) != LUA_TNUMBER) return false;
        out[i] = float(lua_tonumber(st, index + i));
    }
    return true;
}

void checkFloats(lua_State* st, int index, const char* cls, int count, float* out, const char* missing)
{
    if (!floatsArg(st, index, cls, count, out)) luaL_error(st, "%s", missing);
}

// A group list or number as a mask, with the messages of the method.
uint32_t groupMaskArg(lua_State* st, const char* method)
{
    auto bit = [&](lua_Integer n) -> uint32_t {
        if (n < 1 || n > 32)
            luaL_error(st, "%s() can only accept values from 1 to 32 (value of %I found).", method, n);
        return 1u << (n - 1);
    };
    if (lua_istable(st, 2)) {
        uint32_t mask = 0;
        for (lua_Integer i = 1; lua_geti(st, 2, i) != LUA_TNIL; ++i) {
            mask |= bit(lua_tointeger(st, -1));
            lua_pop(st, 1);
        }
        lua_pop(st, 1);
        return mask;
    }
    int isInteger = 0;
    const lua_Integer n = lua_tointegerx(st, 2, &isInteger);
    if (!isInteger) luaL_error(st, "argument to %s() should be a group number or a list of numbers", method);
    return bit(n);
}

uint32_t maskArg(lua_State* st) { return uint32_t(lua_tointeger(st, 2)); }

// --- Results --------------------------------------------------------------------------

// Pushes T of a sprite, or nil without a proxy.
void pushTableOrNil(lua_State* st, LCDSprite* s)
{
    if (s == nullptr || !txs::pushSpriteTable(st, s)) lua_pushnil(st);
}

// A table of the sprite tables of a list (items or sprites, as given).
template <typename SpriteOf>
void pushSpriteList(lua_State* st, const QVPtrArray* list, SpriteOf spriteOf)
{
    const uint32_t n = list != nullptr ? list->count : 0;
    lua_createtable(st, int(n), 0);
    for (uint32_t i = 0; i < n; ++i) {
        pushTableOrNil(st, spriteOf(list->data[i]));
        lua_rawseti(st, -2, lua_Integer(i) + 1);
    }
}

LCDSprite* itemSprite(void* item) { return static_cast<CollisionItem*>(item)->sprite; }
LCDSprite* segmentSprite(void* info) { return static_cast<CollisionSegmentInfo*>(info)->item->sprite; }

// --- Collision-info objects -----------------------------------------------------------

// A copy of one record; user values 1 and 2 hold the two sprites' proxies,
// which keeps both sprites (and their tables) alive as long as the info and
// lets them go with it. (No finalizer is needed for that, and none is
// registered: a finalizer per record would cost a move more than the
// record itself.)
struct InfoObject {
    LuaObject obj;
    LCDSprite* sprite;
    LCDSprite* other;
    int32_t type;
    uint8_t overlaps;
    float ti;
    float moveX, moveY;
    float normalX, normalY;
    float touchX, touchY;
    QVRect spriteRect;
    QVRect otherRect;
    float slideX, slideY;
    float bounceX, bounceY;
};

enum { kInfoUVSprite = 1, kInfoUVOther = 2, kInfoUVCount = 2 };

// Both sprites of a record given to Lua must have proxies.
void pushRecordProxy(lua_State* st, LCDSprite* s)
{
    if (txs::pushProxy(st, s) != nullptr) return;
    lua_pushnil(st);
    luaL_checkudata(st, lua_gettop(st), kSpriteProxyType);
}

void pushInfo(lua_State* st, const CollisionInfo* c)
{
    auto* o = static_cast<InfoObject*>(lua_newuserdatauv(st, sizeof(InfoObject), kInfoUVCount));
    memset(o, 0, sizeof *o);
    o->obj.ref = -2;
    o->obj.ownership = 2u * uint32_t(sizeof(InfoObject) - kLuaObjectHeaderSize);
    lua_rawgeti(st, LUA_REGISTRYINDEX, infoMetatableRef);
    lua_setmetatable(st, -2);
    const int info = lua_gettop(st);
    o->sprite = c->item->sprite;
    o->other = c->other->sprite;
    if (o->sprite == moving.sprite && moving.proxy != 0)
        lua_pushvalue(st, moving.proxy);
    else
        pushRecordProxy(st, o->sprite);
    lua_setiuservalue(st, info, kInfoUVSprite);
    pushRecordProxy(st, o->other);
    lua_setiuservalue(st, info, kInfoUVOther);
    o->type = c->responseType;
    o->overlaps = c->overlaps;
    o->ti = c->ti;
    o->moveX = c->moveX;
    o->moveY = c->moveY;
    o->normalX = c->normalX;
    o->normalY = c->normalY;
    o->touchX = c->touchX;
    o->touchY = c->touchY;
    o->spriteRect = c->itemRect;
    o->otherRect = c->otherRect;
    o->slideX = c->slideX;
    o->slideY = c->slideY;
    o->bounceX = c->bounceX;
    o->bounceY = c->bounceY;
}

// Pushes the sprite position of a collide-rect origin of the info's sprite,
// from the sprite's current collide rect, centre and size.
void pushPositionPoint(lua_State* st, float x, float y)
{
    lua_getiuservalue(st, 1, kInfoUVSprite);
    auto* u = static_cast<TXSpriteProxy*>(luaL_testudata(st, -1, kSpriteProxyType));
    auto* s = u != nullptr ? static_cast<LCDSprite*>(u->obj.ptr) : nullptr;
    lua_pop(st, 1);
    if (s == nullptr) {
        lua_pushnil(st);
        return;
    }
    pushQVPointWithValues(st, infoPositionOf(x, s->collideRect.x, s->centerX, s->width),
                          infoPositionOf(y, s->collideRect.y, s->centerY, s->height));
}

void pushInfoSprite(lua_State* st, int uservalue)
{
    lua_getiuservalue(st, 1, uservalue);
    if (luaL_testudata(st, -1, kSpriteProxyType) == nullptr) {
        lua_pushnil(st);
        return;
    }
    lua_getiuservalue(st, -1, kSpriteUVTable);
}

int infoIndex(lua_State* st)
{
    auto* o = static_cast<InfoObject*>(luaL_checkudata(st, 1, kCollisionInfoClass));
    const char* key = lua_tostring(st, 2);
    if (key == nullptr) return 0;
    if (strcmp(key, "sprite") == 0) {
        pushInfoSprite(st, kInfoUVSprite);
    } else if (strcmp(key, "other") == 0) {
        pushInfoSprite(st, kInfoUVOther);
    } else if (strcmp(key, "type") == 0) {
        lua_pushinteger(st, o->type);
    } else if (strcmp(key, "overlaps") == 0) {
        lua_pushboolean(st, o->overlaps != 0);
    } else if (strcmp(key, "ti") == 0) {
        lua_pushnumber(st, o->ti);
    } else if (strcmp(key, "move") == 0) {
        pushQVVector2DWithValues(st, o->touchX - o->spriteRect.x, o->touchY - o->spriteRect.y);
    } else if (strcmp(key, "normal") == 0) {
        pushQVVector2DWithValues(st, o->normalX, o->normalY);
    } else if (strcmp(key, "spriteRect") == 0) {
        pushQVRectWithValues(st, o->touchX, o->touchY, o->spriteRect.width, o->spriteRect.height);
    } else if (strcmp(key, "otherRect") == 0) {
        pushQVRect(st, o->otherRect);
    } else if (strcmp(key, "touch") == 0) {
        pushPositionPoint(st, o->touchX, o->touchY);
    } else if (strcmp(key, "bounce") == 0) {
        if (o->type != kCollisionTypeBounce) return 0;
        pushPositionPoint(st, o->bounceX, o->bounceY);
    } else if (strcmp(key, "slide") == 0) {
        if (o->type != kCollisionTypeSlide) return 0;
        pushPositionPoint(st, o->slideX, o->slideY);
    } else {
        return 0;
    }
    return 1;
}

// --- Moves ----------------------------------------------------------------------------

// Set when a response failed during the move being resolved; the error
// object waits in the registry under the key's address.
bool responseFailed = false;
const char responseErrorKey = 0;

// The response of sprite (light userdata 1) to other (2), as an integer.
void pushResponseKey(lua_State* st)
{
    if (responseKeyRef == LUA_NOREF)
        lua_pushstring(st, "collisionResponse");
    else
        lua_rawgeti(st, LUA_REGISTRYINDEX, responseKeyRef);
}

// Pushes T of a sprite, or nil without a proxy; the moving sprite's comes
// from its slot (valid in the frame of the method that moves it).
void pushResponseTable(lua_State* st, LCDSprite* s)
{
    if (s == moving.sprite && moving.table != 0 && st == callState)
        lua_pushvalue(st, moving.table);
    else
        pushTableOrNil(st, s);
}

// A number outside the four types is taken as slide, which is what the
// world does with one (and the enum cannot hold it).
CollisionResponseType responseOfNumber(lua_Number v)
{
    const int n = clampToInt(v);
    return n >= kCollisionTypeSlide && n <= kCollisionTypeBounce ? CollisionResponseType(n) : kCollisionTypeSlide;
}

CollisionResponseType responseOfValue(lua_State* st, int index)
{
    if (lua_type(st, index) == LUA_TNUMBER) return responseOfNumber(lua_tonumber(st, index));
    if (lua_type(st, index) == LUA_TSTRING) return responseOfString(lua_tostring(st, index));
    return kCollisionTypeFreeze;
}

// The response value of a sprite's table (argument 1, nil without a proxy)
// to the other sprite's (2).
int respond(lua_State* st)
{
    if (lua_isnil(st, 1)) luaL_error(st, "Sprite doesn't have a lua proxy!");
    pushResponseKey(st);
    lua_gettable(st, 1);
    if (lua_isfunction(st, -1)) {
        if (lua_isnil(st, 2)) luaL_error(st, "Sprite doesn't have a lua proxy!");
        lua_pushvalue(st, 1);
        lua_pushvalue(st, 2);
        lua_call(st, 2, 1);
    }
    return 1;
}

// The response field found without running any game code: in T itself or
// along a chain of __index tables. Pushes it and gives true, or pushes
// nothing and gives false when a metamethod function would have to run.
bool rawResponseField(lua_State* st, int table)
{
    const int base = lua_gettop(st);
    lua_pushvalue(st, table);
    for (int depth = 0; depth < 8; ++depth) {
        pushResponseKey(st);
        if (lua_rawget(st, -2) != LUA_TNIL) {
            lua_remove(st, -2);
            return true;
        }
        lua_pop(st, 1);
        if (!lua_getmetatable(st, -1)) {
            lua_pop(st, 1);
            lua_pushnil(st);
            return true;
        }
        lua_pushliteral(st, "__index");
        if (lua_rawget(st, -2) == LUA_TNIL) {
            lua_pop(st, 3);
            lua_pushnil(st);
            return true;
        }
        if (!lua_istable(st, -1)) break;
        lua_remove(st, -2);
        lua_remove(st, -2);
    }
    lua_settop(st, base);
    return false;
}

// Raises the error a response left during the move just resolved.
void raiseResponseError(lua_State* st)
{
    responseFailed = false;
    lua_rawgetp(st, LUA_REGISTRYINDEX, &responseErrorKey);
    lua_pushnil(st);
    lua_rawsetp(st, LUA_REGISTRYINDEX, &responseErrorKey);
    lua_error(st);
}

// Steps 1 to 8 of a move or test move called from Lua (argument 1 the
// sprite, then the goal): actual x, y, the info table and its length.
int luaEvaluate(lua_State* st, bool move, const char* name)
{
    LCDSprite* s = selfAt(st, 1);
    float goal[2];
    if (!floatsArg(st, 2, kQVPointClass, 2, goal))
        luaL_error(st, "%s: quorvane.geometry.point or x,y values not found.", name);
    const QVRect c = s->collideRect;
    if (!(c.height > 0.0f) || c.width == 0.0f) {
        char text[256];
        snprintf(text, sizeof text,
                 "%s can only be called on a sprite with a valid collide rect (this sprite's collide rect is "
                 "(%f, %f, %f, %f)).",
                 name, double(c.x), double(c.y), double(c.width), double(c.height));
        luaL_error(st, "%s", text);
    }
    // The proxy above the arguments, for the records and responses.
    lua_pushvalue(st, 1);
    const int proxy = lua_gettop(st);
    txs::spriteAt(st, proxy, true, false);
    qvapi::Restore<lua_State*> state(callState, st);
    qvapi::Restore<Moving> self(moving, Moving{s, 1, proxy});
    DeferredRemovals deferred;
    float ax = 0.0f, ay = 0.0f;
    QVPtrArray* list = tx_sprite_evaluateCollisions(s, &ax, &ay, move ? 1 : 0, goal[0], goal[1]);
    txs::mirrorIntoTable(st, s, 1, false);
    lua_pushnumber(st, ax);
    lua_pushnumber(st, ay);
    const uint32_t n = list != nullptr ? list->count : 0;
    lua_createtable(st, int(n), 0);
    for (uint32_t i = 0; i < n; ++i) {
        pushInfo(st, static_cast<const CollisionInfo*>(list->data[i]));
        lua_rawseti(st, -2, lua_Integer(i) + 1);
    }
    lua_pushinteger(st, lua_Integer(n));
    return 4;
}

int moveWithCollisions(lua_State* st) { return luaEvaluate(st, true, "moveWithCollisions()"); }
int checkCollisions(lua_State* st) { return luaEvaluate(st, false, "checkCollisions()"); }

// --- Methods --------------------------------------------------------------------------

int setCollideRect(lua_State* st)
{
    LCDSprite* s = selfAt(st, 1);
    float r[4];
    if (!floatsArg(st, 2, kQVRectClass, 4, r))
        for (int i = 0; i < 4; ++i) r[i] = float(luaL_checknumber(st, 2 + i));
    tx_sprite_setCollideRect(s, QVRect{r[0], r[1], r[2], r[3]});
    return 0;
}

int getCollideRect(lua_State* st)
{
    pushQVRect(st, LCDSprite_getCollideRect(selfAt(st, 1)));
    return 1;
}

int getCollideBounds(lua_State* st)
{
    const QVRect r = LCDSprite_getCollideRect(selfAt(st, 1));
    lua_pushnumber(st, r.x);
    lua_pushnumber(st, r.y);
    lua_pushnumber(st, r.width);
    lua_pushnumber(st, r.height);
    return 4;
}

int clearCollideRect(lua_State* st)
{
    tx_sprite_clearCollideRect(selfAt(st, 1));
    return 0;
}

int setCollisionsEnabled(lua_State* st)
{
    tx_sprite_setCollisionsEnabled(selfAt(st, 1), lua_toboolean(st, 2));
    return 0;
}

int collisionsEnabled(lua_State* st)
{
    lua_pushboolean(st, (selfAt(st, 1)->flags & kSpriteCollisionsEnabled) != 0);
    return 1;
}

int setGroups(lua_State* st)
{
    LCDSprite* s = selfAt(st, 1);
    LCDSprite_setGroupMembershipMask(s, groupMaskArg(st, "setGroups"));
    return 0;
}

int setCollidesWithGroups(lua_State* st)
{
    LCDSprite* s = selfAt(st, 1);
    LCDSprite_setCollisionMask(s, groupMaskArg(st, "setCollidesWithGroups"));
    return 0;
}

int setGroupMask(lua_State* st)
{
    LCDSprite_setGroupMembershipMask(selfAt(st, 1), maskArg(st));
    return 0;
}

int setCollidesWithGroupsMask(lua_State* st)
{
    LCDSprite_setCollisionMask(selfAt(st, 1), maskArg(st));
    return 0;
}

// The masks come back as a 32-bit float, as games have always read them.
int getGroupMask(lua_State* st)
{
    lua_pushnumber(st, float(LCDSprite_getGroupMask(selfAt(st, 1))));
    return 1;
}

int getCollidesWithGroupsMask(lua_State* st)
{
    lua_pushnumber(st, float(LCDSprite_getCollisionMask(selfAt(st, 1))));
    return 1;
}

int resetGroupMask(lua_State* st)
{
    LCDSprite_setGroupMembershipMask(selfAt(st, 1), 0);
    return 0;
}

int resetCollidesWithGroupsMask(lua_State* st)
{
    LCDSprite_setCollisionMask(selfAt(st, 1), 0);
    return 0;
}

int overlappingSprites(lua_State* st)
{
    LCDSprite* s = selfAt(st, 1);
    const QVPtrArray* list = tx_sprite_getOverlappingSprites(s);
    const uint32_t n = list != nullptr ? list->count : 0;
    lua_createtable(st, int(n), 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (!txs::pushSpriteTable(st, static_cast<LCDSprite*>(list->data[i])))
            luaL_error(st, "Sprite doesn't have a lua proxy!");
        lua_rawseti(st, -2, lua_Integer(i) + 1);
    }
    return 1;
}

int alphaCollision(lua_State* st)
{
    LCDSprite* a = selfAt(st, 1);
    auto* other = static_cast<LCDSprite*>(getSpriteAt(st, 2)->obj.ptr);
    if (other == nullptr || LCDSprite_contentKind(a) != kSpriteContentBitmap ||
        LCDSprite_contentKind(other) != kSpriteContentBitmap) {
        lua_pushboolean(st, 0);
        return 1;
    }
    const QVRect ra = LCDSprite_getScreenCollideRect(a), rb = LCDSprite_getScreenCollideRect(other);
    const float left = fmaxf(ra.x, rb.x), top = fmaxf(ra.y, rb.y);
    const float width = fminf(ra.x + ra.width, rb.x + rb.width) - left;
    const float height = fminf(ra.y + ra.height, rb.y + rb.height) - top;
    if (!(width > 0.0f) || !(height > 0.0f)) {
        lua_pushboolean(st, 0);
        return 1;
    }
    const QVRect ba = LCDSprite_getBounds(a), bb = LCDSprite_getBounds(other);
    const int x0 = txg::truncCoord(left - ba.x), y0 = txg::truncCoord(top - ba.y);
    const LCDRect rect{x0, txg::truncCoord(left - ba.x + width), y0, txg::truncCoord(top - ba.y + height)};
    const int hit = LCDBitmap_checkMaskCollision(LCDSprite_getBitmap(a), LCDSprite_getBitmapFlip(a),
                                                 LCDSprite_getBitmap(other), LCDSprite_getBitmapFlip(other), rect,
                                                 txg::truncCoord(bb.x - ba.x), txg::truncCoord(bb.y - ba.y));
    lua_pushboolean(st, hit != 0);
    return 1;
}

// --- Class functions ------------------------------------------------------------------

int querySpritesAtPoint(lua_State* st)
{
    float p[2];
    checkFloats(st, 1, kQVPointClass, 2, p, "quorvane.geometry.point or x,y values not found.");
    pushSpriteList(st, tx_sprite_queryCollisionsAtPoint(p[0], p[1]), itemSprite);
    return 1;
}

int querySpritesInRect(lua_State* st)
{
    float r[4];
    checkFloats(st, 1, kQVRectClass, 4, r, "quorvane.geometry.rect or x,y,w,h values not found.");
    pushSpriteList(st, tx_sprite_queryCollisionsInRect(r[0], r[1], r[2], r[3]), itemSprite);
    return 1;
}

const char* const kLineMissing = "quorvane.geometry.lineSegment or x1, x2, y1, y2 values not found.";

int querySpritesAlongLine(lua_State* st)
{
    float l[4];
    checkFloats(st, 1, kQVLineSegmentClass, 4, l, kLineMissing);
    pushSpriteList(st, tx_sprite_queryCollisionsAlongSegment(l[0], l[1], l[2], l[3]), segmentSprite);
    return 1;
}

int querySpriteInfoAlongLine(lua_State* st)
{
    float l[4];
    checkFloats(st, 1, kQVLineSegmentClass, 4, l, kLineMissing);
    const QVPtrArray* list = tx_sprite_queryCollisionsAlongSegment(l[0], l[1], l[2], l[3]);
    const uint32_t n = list != nullptr ? list->count : 0;
    lua_createtable(st, int(n), 0);
    for (uint32_t i = 0; i < n; ++i) {
        const auto* info = static_cast<const CollisionSegmentInfo*>(list->data[i]);
        lua_createtable(st, 0, 5);
        pushTableOrNil(st, info->item->sprite);
        lua_setfield(st, -2, "sprite");
        pushQVPointWithValues(st, info->entryX, info->entryY);
        lua_setfield(st, -2, "entryPoint");
        pushQVPointWithValues(st, info->exitX, info->exitY);
        lua_setfield(st, -2, "exitPoint");
        lua_pushnumber(st, info->ti1);
        lua_setfield(st, -2, "ti1");
        lua_pushnumber(st, info->ti2);
        lua_setfield(st, -2, "ti2");
        lua_rawseti(st, -2, lua_Integer(i) + 1);
    }
    return 1;
}

int allOverlappingSprites(lua_State* st)
{
    const QVPtrArray* list = tx_sprite_getAllOverlappingSprites();
    const uint32_t pairs = list != nullptr ? list->count / 2 : 0;
    lua_createtable(st, int(pairs), 0);
    for (uint32_t i = 0; i < pairs; ++i) {
        lua_createtable(st, 2, 0);
        for (int k = 0; k < 2; ++k) {
            pushTableOrNil(st, static_cast<LCDSprite*>(list->data[2 * i + uint32_t(k)]));
            lua_rawseti(st, -2, k + 1);
        }
        lua_rawseti(st, -2, lua_Integer(i) + 1);
    }
    return 1;
}

const luaL_Reg collisionFunctions[] = {
    {"setCollideRect", setCollideRect, 0},
    {"getCollideRect", getCollideRect, 0},
    {"getCollideBounds", getCollideBounds, 0},
    {"clearCollideRect", clearCollideRect, 0},
    {"setCollisionsEnabled", setCollisionsEnabled, 0},
    {"collisionsEnabled", collisionsEnabled, 0},
    {"setGroups", setGroups, 0},
    {"setGroupMask", setGroupMask, 0},
    {"getGroupMask", getGroupMask, 0},
    {"resetGroupMask", resetGroupMask, 0},
    {"setCollidesWithGroups", setCollidesWithGroups, 0},
    {"setCollidesWithGroupsMask", setCollidesWithGroupsMask, 0},
    {"getCollidesWithGroupsMask", getCollidesWithGroupsMask, 0},
    {"resetCollidesWithGroupsMask", resetCollidesWithGroupsMask, 0},
    {"moveWithCollisions", moveWithCollisions, 0},
    {"checkCollisions", checkCollisions, 0},
    {"overlappingSprites", overlappingSprites, 0},
    {"alphaCollision", alphaCollision, 0},
    {"querySpritesAtPoint", querySpritesAtPoint, 0},
    {"querySpritesInRect", querySpritesInRect, 0},
    {"querySpritesAlongLine", querySpritesAlongLine, 0},
    {"querySpriteInfoAlongLine", querySpriteInfoAlongLine, 0},
    {"allOverlappingSprites", allOverlappingSprites, 0},
    {nullptr, nullptr, 0},
};

const luaL_Reg infoFunctions[] = {
    {"__index", infoIndex, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// --- Layer hooks ----------------------------------------------------------------------

namespace txs {

void removeCollisionItem(LCDSprite* s)
{
    CollisionWorld* world = existingCollisionWorld();
    if (world == nullptr || s == nullptr) return;
    lua_State* st = gameState();
    if (!world->busy || st == nullptr) {
        collisionWorld_removeSprite(world, s);
        return;
    }
    if (!collisionWorld_hasItem(world, s, nullptr)) return;
    if (!pushDeferred(st)) {
        lua_newtable(st);
        lua_pushvalue(st, -1);
        deferredRef = luaL_ref(st, LUA_REGISTRYINDEX);
    }
    lua_pushlightuserdata(st, s);
    if (pushProxy(st, s) == nullptr) lua_pushboolean(st, 1);
    lua_rawset(st, -3);
    lua_pop(st, 1);
}

void registerCollisions(lua_State* st)
{
    luaL_getmetatable(st, kSpriteClass);
    luaL_setfuncs(st, collisionFunctions, 0);
    lua_pop(st, 1);
    lua_registerClass(st, kCollisionInfoClass, infoFunctions, nullptr, 0);
    luaL_getmetatable(st, kCollisionInfoClass);
    infoMetatableRef = luaL_ref(st, LUA_REGISTRYINDEX);
    lua_pushstring(st, "collisionResponse");
    responseKeyRef = luaL_ref(st, LUA_REGISTRYINDEX);
}

void resetCollisions()
{
    callState = nullptr;
    responseFailed = false;
    deferredRef = LUA_NOREF;
    responseKeyRef = LUA_NOREF;
    infoMetatableRef = LUA_NOREF;
    moving = Moving{nullptr, 0, 0};
}

}  // namespace txs

// --- The C-level layer ----------------------------------------------------------------

extern "C" {

// Keeps the error on top for raiseResponseError and freezes the pair.
static CollisionResponseType failResponse(lua_State* st, int top)
{
    lua_rawsetp(st, LUA_REGISTRYINDEX, &responseErrorKey);
    responseFailed = true;
    lua_settop(st, top);
    return kCollisionTypeFreeze;
}

// Called by the world for every pair a move meets. The game's part runs
// protected: an error is kept and raised again once the world has
// returned, so that it never unwinds through the world's own frames (the
// world would lose the record it was filling). Until then every further
// pair freezes, which ends the walk.
CollisionResponseType tx_sprite_collisionFilterCallback(LCDSprite* s, LCDSprite* other)
{
    lua_State* st = gameState();
    if (st == nullptr || responseFailed) return kCollisionTypeFreeze;
    luaL_checkstack(st, 8, "collisionResponse");
    const int top = lua_gettop(st);
    // The moving sprite's field, when found without running game code, is
    // used as it is, or called protected when it is a function; otherwise
    // the whole lookup runs protected.
    if (s == moving.sprite && moving.table != 0 && st == callState && rawResponseField(st, moving.table)) {
        if (lua_isfunction(st, -1)) {
            lua_pushvalue(st, moving.table);
            pushTableOrNil(st, other);
            if (lua_isnil(st, -1)) {
                lua_settop(st, top);
                lua_pushliteral(st, "Sprite doesn't have a lua proxy!");
                return failResponse(st, top);
            }
            if (lua_pcall(st, 2, 1, 0) != LUA_OK) return failResponse(st, top);
        }
    } else {
        lua_pushcfunction(st, respond);
        pushResponseTable(st, s);
        pushResponseTable(st, other);
        if (lua_pcall(st, 2, 1, 0) != LUA_OK) return failResponse(st, top);
    }
    const CollisionResponseType type = responseOfValue(st, -1);
    lua_settop(st, top);
    return type;
}

void tx_sprite_setCollideRect(LCDSprite* s, QVRect rect)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_setCollideRect", "s");
        return;
    }
    LCDSprite_setCollideRect(s, rect);
    // An empty rect takes the sprite out of the world: its item would
    // otherwise stay at the old rect and still be hit.
    if (collideRectNonEmpty(s))
        txs::updateCollisionItem(s);
    else
        txs::removeCollisionItem(s);
}

void tx_sprite_clearCollideRect(LCDSprite* s)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_clearCollideRect", "s");
        return;
    }
    LCDSprite_clearCollideRect(s);
    txs::removeCollisionItem(s);
}

void tx_sprite_resetCollisionWorld(void)
{
    CollisionWorld* world = txs::existingCollisionWorld();
    if (world == nullptr) return;
    // The items, cells and scratch arrays of a running move stay in place.
    if (world->busy) {
        logErrorToConsole("tx_sprite_resetCollisionWorld: called while a collision check is running");
        return;
    }
    resetCollisionWorld(world);
}

QVPtrArray* tx_sprite_evaluateCollisions(LCDSprite* s, float* actualX, float* actualY, int move, float goalX,
                                         float goalY)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_evaluateCollisions", "s");
        return nullptr;
    }
    DeferredRemovals deferred;
    const QVRect c = s->collideRect;
    const float gx = originOf(goalX, c.x, s->centerX, s->width);
    const float gy = originOf(goalY, c.y, s->centerY, s->height);
    CollisionWorld* world = txs::existingCollisionWorld();
    float ox = gx, oy = gy;
    QVPtrArray* list = nullptr;
    // A move asked for by a response function while the world resolves
    // another is refused by the world; the sprite then stays where it is.
    const bool nested = world != nullptr && world->busy;
    if (world != nullptr) {
        if (move)
            collisionWorld_move(world, s, gx, gy, &ox, &oy, &list);
        else
            collisionWorld_check(world, s, gx, gy, &ox, &oy, &list);
    }
    if (responseFailed && !nested) {
        // The sprite stays where it was, and so does its item.
        if (move && world != nullptr) collisionWorld_updateSprite(world, s);
        raiseResponseError(gameState());
    }
    float x = positionOf(ox, c.x, s->centerX, s->width);
    float y = positionOf(oy, c.y, s->centerY, s->height);
    if (nested) {
        x = s->x;
        y = s->y;
    } else if (move) {
        LCDSprite_setPosition(s, x, y);
        // A Lua method mirrors into the table it was given, which moves the
        // item as well; a C game's move of a Lua sprite shows in its table.
        if (world != nullptr && s != moving.sprite) collisionWorld_updateSprite(world, s);
        if (callState == nullptr && L != nullptr && txs::pushProxy(L, s) != nullptr) {
            txs::updateLuaPosition(L, s, lua_gettop(L));
            lua_pop(L, 1);
        }
    }
    if (actualX != nullptr) *actualX = x;
    if (actualY != nullptr) *actualY = y;
    return list;
}

QVPtrArray* tx_sprite_checkCollisions(LCDSprite* s, float* actualX, float* actualY, float goalX, float goalY)
{
    return tx_sprite_evaluateCollisions(s, actualX, actualY, 0, goalX, goalY);
}

QVPtrArray* tx_sprite_moveWithCollisions(LCDSprite* s, float* actualX, float* actualY, float goalX, float goalY)
{
    return tx_sprite_evaluateCollisions(s, actualX, actualY, 1, goalX, goalY);
}

QVPtrArray* tx_sprite_queryCollisionsAtPoint(float x, float y)
{
    return collisionWorld_queryPoint(txs::existingCollisionWorld(), x, y);
}

QVPtrArray* tx_sprite_queryCollisionsInRect(float x, float y, float width, float height)
{
    return collisionWorld_queryRect(txs::existingCollisionWorld(), x, y, width, height);
}

QVPtrArray* tx_sprite_queryCollisionsAlongSegment(float x1, float y1, float x2, float y2)
{
    return collisionWorld_querySegmentWithCoords(txs::existingCollisionWorld(), x1, y1, x2, y2);
}

QVPtrArray* tx_sprite_getOverlappingSprites(LCDSprite* s)
{
    if (s == nullptr) {
        qv_nullCheckFailed("tx_sprite_getOverlappingSprites", "s");
        return nullptr;
    }
    return cw_spritesOverlappingSprite(txs::existingCollisionWorld(), s);
}

QVPtrArray* tx_sprite_getAllOverlappingSprites(void)
{
    return cw_allOverlappingSprites(txs::existingCollisionWorld());
}

}  // extern "C"
