// The sprite layer between games and the display list: Lua sprites (a plain
// table T whose field "_sprite" holds a proxy userdata U wrapping the native
// LCDSprite), their keep-alive rules, the update-and-draw pass, and the
// tx_sprite_ functions that C games reach through the C API sprite table.
// Lua and C sprites share the drawing frame buffer's display list and
// collision world. Main loop only.
#ifndef QV_API_LUA_SPRITE_H
#define QV_API_LUA_SPRITE_H

#include <stdint.h>

#include "api/lua/luautil.h"
#include "base/rect.h"
#include "gfx/bitmap.h"
#include "gfx/sprite.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDTileMap;
struct CollisionWorld;
struct LCDDisplayList;

#define kSpriteClass "quorvane.graphics.sprite"
#define kSpriteProxyType "quorvane.graphics.spriteud"
#define kTilemapClass "quorvane.graphics.tilemap"
#define kCollisionInfoClass "quorvane.graphics.sprite.collisioninfo"

// User values of a proxy.
enum {
    kSpriteUVTable = 1,     // T
    kSpriteUVDisplayed = 2, // the image drawn (source or derived) or the tile map
    kSpriteUVStencil = 3,   // the stencil image
    kSpriteUVSource = 4,    // the image given to setImage
    kSpriteUVCount = 4,
};

// A proxy: the object header (ptr is the native sprite, null once the
// record is freed), then the payload.
typedef struct TXSpriteProxy {
    LuaObject obj;
    float rotation; // degrees, 0 <= rotation < 360
    float xScale, yScale;
    float centerX, centerY; // requested centre, fractions of the source size
} TXSpriteProxy;

// --- The C-level layer --------------------------------------------------------

void tx_registerSprite(lua_State* L);
void tx_sprite_resetSpritePointers(void);

LCDSprite* tx_newSprite(void);
void tx_sprite_free(LCDSprite* s);
LCDSprite* tx_sprite_copy(LCDSprite* s);
void tx_sprite_addSprite(LCDSprite* s);
void tx_sprite_removeSprite(LCDSprite* s);
void tx_sprite_removeSprites(LCDSprite** sprites, int count);
void tx_sprite_removeAllSprites(void);
int tx_sprite_spriteCount(void);
void tx_sprite_setAlwaysRedraw(int flag);
int tx_sprite_getAlwaysRedraw(void);
void tx_sprite_addDirtyRect(LCDRect rect);
void tx_sprite_setClipRectsInRange(LCDRect rect, int firstZ, int lastZ);
void tx_sprite_clearClipRectsInRange(int firstZ, int lastZ);
void tx_sprite_drawSprites(void);
void tx_sprite_updateSprites(void);
void tx_sprite_setZIndex(LCDSprite* s, int16_t z);
int16_t tx_sprite_getZIndex(LCDSprite* s);
void tx_sprite_setCollisionsEnabled(LCDSprite* s, int flag);
void tx_sprite_setSize(LCDSprite* s, float width, float height);
void tx_sprite_moveTo(LCDSprite* s, float x, float y);
void tx_sprite_moveBy(LCDSprite* s, float dx, float dy);
void tx_sprite_setbounds(LCDSprite* s, QVRect bounds);
void tx_sprite_getPosition(LCDSprite* s, float* x, float* y);
void tx_sprite_setImage(LCDSprite* s, LCDBitmap* bitmap, LCDFlip flip);
void tx_sprite_setStencilImage(LCDSprite* s, LCDBitmap* stencil, int tiled);
void tx_sprite_setStencilPattern(LCDSprite* s, uint8_t pattern[8]);

// The native callbacks every Lua sprite gets.
void tx_sprite_updateCallback(LCDSprite* s);
void tx_sprite_drawCallback(LCDSprite* s, LCDFrameBuffer* frame, LCDRect rect);
CollisionResponseType tx_sprite_collisionFilterCallback(LCDSprite* s, LCDSprite* other);

// Argument index must be a sprite table whose "_sprite" is a proxy; the slot
// is replaced by the proxy.
TXSpriteProxy* getSpriteAt(lua_State* L, int index);
LCDSprite* getLCDSpriteAt(lua_State* L, int index);

// The layer's display list and collision world, fetched on first need.
struct LCDDisplayList* tx_sprite_displayList(void);
struct CollisionWorld* tx_sprite_collisionWorld(void);

// Native sprite records allocated by the layer and not yet freed, and the
// all-sprites table (pushed; nil while there is none), for checks.
int tx_sprite_liveRecords(void);
void tx_sprite_pushAllSprites(lua_State* L);

#ifdef __cplusplus
}

// Shared by the sprite sources.
namespace txs {

// Pushes T of a native sprite, or nothing and false when it has no proxy.
bool pushSpriteTable(lua_State* L, LCDSprite* s);
// Pushes the proxy U of a native sprite, or nothing and null.
TXSpriteProxy* pushProxy(lua_State* L, LCDSprite* s);

// Mirrors position and size into T (proxy at index, or T itself at index)
// and updates the collision item.
void updateLuaPosition(lua_State* L, LCDSprite* s, int proxyIndex);
// keysInUpvalues: called from a sprite method, whose upvalues 1 to 5 are the
// keys "_sprite", "x", "y", "width" and "height".
void mirrorIntoTable(lua_State* L, LCDSprite* s, int tableIndex, bool keysInUpvalues);
// getSpriteAt, optionally leaving T in its slot (the proxy is not pushed).
TXSpriteProxy* spriteAt(lua_State* L, int index, bool replace, bool keysInUpvalues);
// The collision item after a change of membership: added or updated when
// the sprite is listed, collisions are on and the collide rect is non-empty.
void updateCollisionItem(LCDSprite* s);

// Proxy at index: the image content.
void setImage(lua_State* L, int proxyIndex, int imageIndex, LCDFlip flip, float xScale, float yScale);
void updateDisplayImage(lua_State* L, int proxyIndex, bool mirror);
void updateSpriteCenter(TXSpriteProxy* u, LCDBitmap* source, LCDBitmap* displayed);
void setStencil(lua_State* L, int proxyIndex, int imageIndex);
void setTilemap(lua_State* L, int proxyIndex, int tilemapIndex);

// x, y, width, height as a clip rect: truncated origin, extent rounded up.
LCDRect clipRectOf(float x, float y, float width, float height);

// The native tile map of a tile map object at index, or null.
struct LCDTileMap* testTilemap(lua_State* L, int index);

extern const luaL_Reg spriteMethods[];
extern const luaL_Reg tilemapFunctions[];

}  // namespace txs
#endif

#endif
