// quorvane.graphics.tilemap: a grid of tile indexes over the cells of an
// image table. Lua sees 1-based indexes with 0 (or nil) for an empty cell;
// the library stores 0-based indexes with -1 for empty. User value 1 keeps
// the image table alive while the map draws its cells.
#include <string.h>

#include "api/lua/graphics.h"
#include "api/lua/scopeguard.h"
#include "api/lua/sprite.h"
#include "base/datastructs.h"
#include "base/mem.h"
#include "base/saturate.h"
#include "gfx/lcd_sprite.h"
#include "gfx/tilemap.h"

using namespace txg;

namespace {

// A finalized map has a null ptr and raises here, so the methods use the result unchecked.
LCDTileMap* self(lua_State* L)
{
    auto* map = static_cast<LCDTileMap*>(checkObject(L, 1, kTilemapClass)->ptr);
    if (map == nullptr) luaL_error(L, "attempt to use a freed tilemap");
    return map;
}

int checkTrunc(lua_State* L, int index) { return truncCoord(float(luaL_checknumber(L, index))); }

// Reached only through the class's finalizer guard (see luautil.h).
int tilemapGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || !(obj->ownership & kLuaObjectOwned) || obj->ptr == nullptr) return 0;
    auto* map = static_cast<LCDTileMap*>(obj->ptr);
    // Cleared before the memory goes, so a second run returns early and self() raises instead of
    // handing out a freed map.
    obj->ptr = nullptr;
    LCDTileMap_deinit(map);
    qv_free(map);
    return 0;
}

int tilemapNew(lua_State* L)
{
    // Zeroed memory is a valid empty map: no table, no tiles, 0 by 0. getTiles and getTileSize
    // test for those null pointers.
    auto* map = static_cast<LCDTileMap*>(qv_calloc(1, sizeof(LCDTileMap)));
    if (map == nullptr) return luaL_error(L, "out of memory");
    newObjectUserdataWithValuesAndSize(L, map, kTilemapClass, 0, 0);
    return 1;
}

int setImageTable(lua_State* L)
{
    LCDTileMap* map = self(L);
    LuaObject* table = checkObject(L, 2, kImageTableClass);
    LCDTileMap_setTileTable(map, static_cast<LCDBitmapTable*>(table->ptr));
    lua_pushvalue(L, 2);
    lua_setiuservalue(L, 1, 1);
    return 0;
}

int setSize(lua_State* L)
{
    LCDTileMap* map = self(L);
    LCDTileMap_setSize(map, checkTrunc(L, 2), checkTrunc(L, 3));
    return 0;
}

int getSize(lua_State* L)
{
    LCDTileMap* map = self(L);
    lua_pushinteger(L, map->columns);
    lua_pushinteger(L, map->rows);
    return 2;
}

int setTileAtPosition(lua_State* L)
{
    LCDTileMap* map = self(L);
    const int column = checkTrunc(L, 2), row = checkTrunc(L, 3), index = checkTrunc(L, 4);
    // Lua's cell (1, 1) is the library's (0, 0); tile 5 is stored as 4 and 0 as -1, the empty
    // mark.
    LCDTileMap_setTileAtPosition(map, column - 1, row - 1, index - 1);
    return 0;
}

int getTileAtPosition(lua_State* L)
{
    LCDTileMap* map = self(L);
    const int column = checkTrunc(L, 2), row = checkTrunc(L, 3);
    const int index = LCDTileMap_getTileAtPosition(map, column - 1, row - 1);
    // Empty reads as nil here, whereas getTiles reports it as 0.
    if (index < 0)
        lua_pushnil(L);
    else
        lua_pushinteger(L, index + 1);
    return 1;
}

int setTiles(lua_State* L)
{
    LCDTileMap* map = self(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    const lua_Integer n = luaL_len(L, 2);
    const int width = checkTrunc(L, 3);
    if (width <= 0) luaL_error(L, "setTiles: width must be greater than 0 (got %d)", width);
    // Rounds up so a short last row still counts: 10 tiles at width 4 give (10 + 3) / 4 = 3 rows.
    const lua_Integer rows = n > 0 ? (n + width - 1) / width : 0;
    // A row count past 16 bits is passed as 0x10000, so a huge n cannot wrap into a small size in
    // the cast to int.
    LCDTileMap_setSize(map, width, rows > 0xFFFF ? 0x10000 : int(rows));
    lua_pushnil(L);
    // lua_next visits only the keys present, so holes in the array keep whatever setSize left in
    // their cells.
    while (lua_next(L, 2)) {
        if (lua_type(L, -2) != LUA_TNUMBER || lua_type(L, -1) != LUA_TNUMBER)
            luaL_error(L, "setTiles: the array must hold numbers at number keys");
        // Key 6 at width 4 gives p = 5, which is column 1, row 1. Keys outside 1..n are skipped.
        const lua_Integer p = lua_Integer(truncCoord(float(lua_tonumber(L, -2)))) - 1;
        if (p >= 0 && p < n)
            LCDTileMap_setTileAtPosition(map, int(p % width), int(p / width), truncCoord(float(lua_tonumber(L, -1))) - 1);
        // Drops the value but leaves the key, from which lua_next continues.
        lua_pop(L, 1);
    }
    return 0;
}

// Returns the tiles as one flat array plus the column count, the same pair setTiles takes as its
// arguments.
int getTiles(lua_State* L)
{
    LCDTileMap* map = self(L);
    const int count = int(map->columns) * int(map->rows);
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        // The stored -1 comes out as 0, and a map without storage reads as all empty.
        lua_pushinteger(L, map->tiles != nullptr ? map->tiles[i] + 1 : 0);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushinteger(L, map->columns);
    return 2;
}

int getPixelSize(lua_State* L)
{
    int w = 0, h = 0;
    LCDTileMap_getPixelSize(self(L), &w, &h);
    lua_pushinteger(L, w);
    lua_pushinteger(L, h);
    return 2;
}

int getTileSize(lua_State* L)
{
    LCDTileMap* map = self(L);
    LCDBitmap* cell = map->table != nullptr ? LCDBitmapTable_bitmapAtIndex(map->table, 0) : nullptr;
    // A single nil, not two numbers, is the answer without a table, without a cell 0, or when both
    // its sizes are 0xFFFF.
    if (cell == nullptr || (cell->width == 0xFFFF && cell->height == 0xFFFF)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, LCDBitmap_fullWidth(cell));
    lua_pushinteger(L, LCDBitmap_fullHeight(cell));
    return 2;
}

LCDRect intersect(LCDRect a, LCDRect b)
{
    LCDRect r{a.left > b.left ? a.left : b.left, a.right < b.right ? a.right : b.right,
              a.top > b.top ? a.top : b.top, a.bottom < b.bottom ? a.bottom : b.bottom};
    // Rects that do not meet collapse to zero size rather than a negative one: 0..100 against
    // 150..200 gives left 150 and right 100, and right is raised to 150.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

int drawMap(lua_State* L, bool withOffset)
{
    LCDTileMap* map = self(L);
    const int x = checkTrunc(L, 2), y = checkTrunc(L, 3);
    LCDFrameBuffer* frame = currentFrameBuffer();
    if (lua_gettop(L) < 4) {
        LCD_drawTilemap(frame, map, x, y, LCDDrawMode(txgfx.drawMode));
        return 0;
    }
    int sx, sy, sw, sh;
    if (const float* r = testRect(L, 4)) {
        sx = truncCoord(r[0]), sy = truncCoord(r[1]), sw = truncCoord(r[2]), sh = truncCoord(r[3]);
    } else {
        sx = checkTrunc(L, 4), sy = checkTrunc(L, 5), sw = checkTrunc(L, 6), sh = checkTrunc(L, 7);
    }
    // Only the clip box is shifted; the coordinates given to LCD_drawTilemap stay without the
    // offset.
    const int dx = withOffset ? frame->drawState.offsetX : 0, dy = withOffset ? frame->drawState.offsetY : 0;
    const LCDRect box{qv_addClamped(x, dx), qv_addClamped(qv_addClamped(x, sw), dx), qv_addClamped(y, dy),
                      qv_addClamped(qv_addClamped(y, sh), dy)};
    // The clip rect comes back however the drawing ends.
    const LCDRect saved = frame->drawState.clipRect;
    qvapi::ScopeGuard restore([&] { frame->drawState.clipRect = saved; });
    // Can only shrink the clip, so a clip already set still holds.
    frame->drawState.clipRect = intersect(saved, box);
    // Moves the map back so the source corner lands on x, y: x = 50 and sx = 16 draw it at 34.
    // Widening before the negation keeps the lowest int from overflowing.
    LCD_drawTilemap(frame, map, qv_addClamped(x, -int64_t(sx)), qv_addClamped(y, -int64_t(sy)),
                    LCDDrawMode(txgfx.drawMode));
    return 0;
}

int draw(lua_State* L) { return drawMap(L, true); }
int drawIgnoringOffset(lua_State* L) { return drawMap(L, false); }

int getCollisionRects(lua_State* L)
{
    LCDTileMap* map = self(L);
    if (!lua_istable(L, 2)) {
        lua_newtable(L);
        return 1;
    }
    const lua_Integer n = luaL_len(L, 2);
    if (n < 0 || n > 0xFFFF) luaL_error(L, "getCollisionRects: too many empty tile indexes");
    auto* empty = static_cast<uint16_t*>(qv_malloc(size_t(n + 1) * sizeof(uint16_t)));
    if (empty == nullptr) luaL_error(L, "out of memory");
    QVRectArray rects;
    qv_rectArray_init(&rects, 32);
    qvapi::ScopeGuard release([&] {
        qv_free(empty);
        qv_rectArray_deinit(&rects);
    });
    // 0xFFFF is -1 in 16 bits, so the list passed on has this entry even when the game's table is
    // empty.
    empty[0] = 0xFFFF;
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, 2, i);
        // Shifts to 0-based within 16 bits: 5 gives 65540 % 65536 = 4, and 0 gives 65535, the
        // empty mark again.
        empty[i] = uint16_t((luaL_checkinteger(L, -1) + 65535) % 65536);
        lua_pop(L, 1);
    }
    LCDTileMap_getCollisionRects(map, empty, int(n + 1), &rects);
    lua_createtable(L, int(rects.count), 0);
    for (uint32_t i = 0; i < rects.count; ++i) {
        const QVRect r = rects.data[i];
        pushRect(L, r.x, r.y, r.width, r.height);
        lua_rawseti(L, -2, lua_Integer(i) + 1);
    }
    return 1;
}

}  // namespace

namespace txs {

// Raises no error of its own: null means either no tilemap at index or one already finalized.
LCDTileMap* testTilemap(lua_State* L, int index)
{
    LuaObject* obj = lua_testObject(L, index, kTilemapClass);
    return obj != nullptr ? static_cast<LCDTileMap*>(obj->ptr) : nullptr;
}

// The null entry ends the list and must stay last.
const luaL_Reg tilemapFunctions[] = {
    {"__gc", tilemapGC, 0},
    {"new", tilemapNew, 0},
    {"setImageTable", setImageTable, 0},
    {"setSize", setSize, 0},
    {"getSize", getSize, 0},
    {"setTileAtPosition", setTileAtPosition, 0},
    {"getTileAtPosition", getTileAtPosition, 0},
    {"setTiles", setTiles, 0},
    {"getTiles", getTiles, 0},
    {"getPixelSize", getPixelSize, 0},
    {"getTileSize", getTileSize, 0},
    {"draw", draw, 0},
    {"drawIgnoringOffset", drawIgnoringOffset, 0},
    {"getCollisionRects", getCollisionRects, 0},
    {nullptr, nullptr, 0},
};

}  // namespace txs
