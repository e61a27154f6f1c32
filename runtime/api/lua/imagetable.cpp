// quorvane.graphics.imagetable: numbered cells of images (animation frames,
// tile sets) for Lua. User value 1 holds the cell count, user value 2 a
// cache of the cell images handed out (at their index i) and of the images
// stored in cells (at -i). A stored image, whose rows its cell shares, is
// also retained, so that the collector cannot free it before the table,
// whatever order it runs their finalizers in.
#include <string.h>

#include "api/lua/graphics.h"
#include "api/datafile.h"
#include "base/mem.h"
#include "gfx/lcd.h"

using namespace txg;

namespace {

LuaObject* self(lua_State* L) { return checkObject(L, 1, kImageTableClass); }
// The pointer can be null, for one after tableGC has freed the table, which is why the methods
// below test it before use.
LCDBitmapTable* selfTable(lua_State* L) { return static_cast<LCDBitmapTable*>(self(L)->ptr); }

// Reads the cell count kept on the Lua side, in user value 1 of argument 1. A value that isn't a
// number raises a Lua error, so a caller that gets control back has a usable count.
int countValue(lua_State* L)
{
    lua_getiuservalue(L, 1, 1);
    if (lua_type(L, -1) != LUA_TNUMBER) luaL_error(L, "table's image count value isn't a number");
    const int count = int(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return count;
}

// Pushes the cache table (user value 2), making it on first use.
void pushCache(lua_State* L)
{
    if (lua_getiuservalue(L, 1, 2) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    // lua_setiuservalue consumes this copy, so the new table itself stays on top, just as on the
    // early return.
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, 1, 2);
}

// Releases the images stored in cells (the cache's negative keys).
void releaseStoredImages(lua_State* L)
{
    if (lua_getiuservalue(L, 1, 2) != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // Positive keys hold the cell images tableGetImage cached without a lua_retain, so they
        // must not be released here.
        if (lua_isinteger(L, -2) && lua_tointeger(L, -2) < 0 && lua_type(L, -1) == LUA_TUSERDATA) {
            auto* stored = static_cast<LuaObject*>(lua_touserdata(L, -1));
            if ((stored->retain & kLuaObjectRetainMask) != 0) lua_release(L, stored);
        }
        // Drops the value but leaves the key, which lua_next needs to find the following pair.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// Reached only through the class's finalizer guard (see luautil.h).
int tableGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    releaseStoredImages(L);
    // A table without the owned flag isn't freed from here. Clearing ptr afterwards keeps a second
    // call from freeing the same table again.
    if (obj != nullptr && (obj->ownership & kLuaObjectOwned) && obj->ptr != nullptr) {
        freeLCDBitmapTable(static_cast<LCDBitmapTable*>(obj->ptr));
        obj->ptr = nullptr;
    }
    return 0;
}

// Loads an image-table file, retrying with the part before "-table-".
LCDBitmapTable* loadTable(const char* path, int* size)
{
    auto* table = static_cast<LCDBitmapTable*>(qv_loadDataAtPath(path, kQVDataFileImageTable, size, 0, nullptr));
    if (table != nullptr) return table;
    const char* cut = strstr(path, "-table-");
    if (cut == nullptr) return nullptr;
    // For "img/walk-table-32-32" the first "-table-" starts at offset 8, so n is 8 and the second
    // try asks for "img/walk".
    const size_t n = size_t(cut - path);
    char* base = static_cast<char*>(qv_malloc(n + 1));
    if (base == nullptr) return nullptr;
    memcpy(base, path, n);
    base[n] = 0;
    table = static_cast<LCDBitmapTable*>(qv_loadDataAtPath(base, kQVDataFileImageTable, size, 0, nullptr));
    qv_free(base);
    return table;
}

// The type of argument 1 picks the route: a number makes an empty table, a string names a file. A
// string of digits counts as a path, because the type itself is tested. A failed load returns nil
// and the error text, while a failed allocation or a wrong type raises an error.
int tableNew(lua_State* L)
{
    const int top = lua_gettop(L);
    LCDBitmapTable* table;
    if (lua_type(L, 1) == LUA_TNUMBER) {
        const int count = int(luaL_checkinteger(L, 1));
        // Without a second argument all cells go in one row: new(12) asks for 12 cells, 12 per
        // row, with a cell size of 16.
        const int perRow = lua_isnoneornil(L, 2) ? count : int(luaL_checkinteger(L, 2));
        const int cellSize = lua_isnoneornil(L, 3) ? 16 : int(luaL_checkinteger(L, 3));
        table = emptyLCDBitmapTableByCellSize(count, perRow, cellSize);
        if (table == nullptr) return luaL_error(L, "emptyLCDBitmapTable() failed: out of memory");
    } else if (lua_type(L, 1) == LUA_TSTRING) {
        const char* path = lua_tostring(L, 1);
        // An image table imported under this path is returned as it is. Anything else the lookup
        // pushed is dropped by the lua_settop that follows.
        if (lua_getImport(L, path) != LUA_TNIL && testObject(L, -1, kImageTableClass) != nullptr) return 1;
        lua_settop(L, top);
        int size = 0;
        table = loadTable(path, &size);
        if (table == nullptr) {
            lua_pushnil(L);
            const char* error = qv_getLoadError();
            lua_pushstring(L, error != nullptr ? error : "unknown error");
            return 2;
        }
    } else {
        return luaL_error(L, "quorvane.graphics.imagetable.new() expects an image count and image size or a file name");
    }
    newBitmapTableUserdata(L, table, int(LCDBitmapTable_size(table)));
    return 1;
}

// Refills the existing table in place, so userdata that scripts already hold stays valid. User
// value 1 changes only when the loader reports a positive count; otherwise the result is false and
// the error text.
int tableLoad(lua_State* L)
{
    LuaObject* obj = self(L);
    const char* path = luaL_checkstring(L, 2);
    const int top = lua_gettop(L);
    if (lua_getImport(L, path) != LUA_TNIL)
        luaL_error(L, "the image table at %s was imported into main.qvz, so it can't be loaded from disk", path);
    lua_settop(L, top);
    const int count = countValue(L);
    auto* table = static_cast<LCDBitmapTable*>(obj->ptr);
    int n = table != nullptr ? qv_loadImageTableIntoBuffer(path, table, count) : 0;
    if (n <= 0 && table != nullptr) {
        if (const char* cut = strstr(path, "-table-")) {
            // Pushing the shortened path gives a NUL-terminated copy, which must stay on the stack
            // until the loader has finished with it.
            lua_pushlstring(L, path, size_t(cut - path));
            n = qv_loadImageTableIntoBuffer(lua_tostring(L, -1), table, count);
            lua_pop(L, 1);
        }
    }
    if (n > 0) {
        lua_pushinteger(L, n);
        lua_setiuservalue(L, 1, 1);
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    const char* error = qv_getLoadError();
    lua_pushstring(L, error != nullptr ? error : "unknown error");
    return 2;
}

// Takes either a plain index from 1, or a column and a row. Anything out of range gives no result
// rather than an error.
int tableGetImage(lua_State* L)
{
    LCDBitmapTable* table = selfTable(L);
    int i = int(luaL_checkinteger(L, 2));
    const int count = countValue(L);
    if (i <= 0 || i > count || table == nullptr) return 0;
    if (!lua_isnoneornil(L, 3)) {
        const int r = int(luaL_checkinteger(L, 3));
        const int w = table->cellsPerRow;
        if (r <= 0 || w <= 0 || w < i || count / w < r) return 0;
        // Column 2 of row 3, with 4 cells per row, is 2 + 4 * 2 = 10. The sum is taken in 64 bits
        // so that it can't overflow before it is compared with count.
        const int64_t j = int64_t(i) + int64_t(w) * (r - 1);
        if (j > count) return 0;
        i = int(j);
    }
    // The count in user value 1 and table->count are separate numbers, so the index has to lie
    // within both.
    if (i > table->count) return 0;
    LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(table, i - 1);
    if (cell == nullptr || (cell->width == 0xFFFF && cell->height == 0xFFFF)) return 0;
    pushCache(L);
    // Repeated calls for one cell give the same userdata, so scripts can compare cell images with
    // ==.
    if (lua_rawgeti(L, -1, i) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    newBitmapUserdata(L, cell, int(LCDBitmapTable_allocSizeAtIndex(table, i - 1)));
    // The image refers back to its table, so a script that keeps only the image keeps the table,
    // and with it the cell, from being collected.
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, i);
    return 1;
}

int tableSetImage(lua_State* L)
{
    LCDBitmapTable* table = selfTable(L);
    const int i = int(luaL_checkinteger(L, 2));
    LCDBitmap* bitmap = getBitmapFromUserdata(L, 3);
    const int count = table != nullptr ? table->count : 0;
    // A null table counts as having 0 cells, so every index is refused here and the code below can
    // rely on a real table.
    if (i < 1 || i > count) luaL_error(L, "invalid index %d: table count is %d", i, count);
    if (!LCDBitmapTable_setBitmapAtIndex(table, i - 1, bitmap)) return 0;
    // Keeps the image, whose rows the cell now shares, alive; the image it
    // replaces is let go.
    pushCache(L);
    const int cache = lua_gettop(L);
    if (lua_rawgeti(L, cache, -i) == LUA_TUSERDATA) {
        auto* old = static_cast<LuaObject*>(lua_touserdata(L, -1));
        // Each key -i stands for one lua_retain. Storing the same image again must not add a
        // second, since replacing it or collecting the table releases it once.
        if (old == lua_touserdata(L, 3)) return 0;  // stored and retained already
        if ((old->retain & kLuaObjectRetainMask) != 0) lua_release(L, old);
    }
    lua_pop(L, 1);
    lua_retain(L, static_cast<LuaObject*>(lua_touserdata(L, 3)));
    lua_pushvalue(L, 3);
    lua_rawseti(L, cache, -i);
    return 0;
}

int tableGetSize(lua_State* L)
{
    LCDBitmapTable* table = selfTable(L);
    const int perRow = table != nullptr ? table->cellsPerRow : 0;
    const int count = countValue(L);
    lua_pushinteger(L, perRow);
    // Only full rows are counted: 10 cells at 4 per row give 4 and 2.
    lua_pushinteger(L, perRow > 0 ? count / perRow : 0);
    return 2;
}

int tableGetLength(lua_State* L)
{
    // Checks the class first, so that countValue doesn't read a user value of some other object.
    self(L);
    lua_pushinteger(L, countValue(L));
    return 1;
}

// Draws the cell straight into the current frame buffer without making a Lua image for it. The
// arguments are read before the range test, so a badly typed one raises an error even when the
// index is out of range and nothing would be drawn.
int tableDrawImage(lua_State* L)
{
    LCDBitmapTable* table = selfTable(L);
    const int i = int(luaL_checkinteger(L, 2));
    const int x = checkRounded(L, 3), y = checkRounded(L, 4);
    const LCDFlip flip = flipArg(L, 5);
    if (table == nullptr || i < 1 || i > table->count) return 0;
    LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(table, i - 1);
    if (cell == nullptr || (cell->width == 0xFFFF && cell->height == 0xFFFF)) return 0;
    LCD_drawBitmap(currentFrameBuffer(), cell, x, y, LCDDrawMode(txgfx.drawMode), flip, 0);
    return 0;
}

int tableIndex(lua_State* L)
{
    if (lua_indexMetatable(L)) return 1;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        // Leaves slot 3 empty, so that tableGetImage reads the key as a plain index and not as a
        // column with a row.
        lua_settop(L, 2);
        if (tableGetImage(L) == 1) return 1;
    }
    lua_pushnil(L);
    return 1;
}

// Lua passes the table, key and value in slots 1 to 3, the layout setImage expects, so t[i] =
// image is the same call.
int tableNewIndex(lua_State* L) { return tableSetImage(L); }

}  // namespace

extern "C" const luaL_Reg tx_imageTableFunctions[] = {
    {"__gc", tableGC, 0},
    {"__index", tableIndex, 0},
    {"__newindex", tableNewIndex, 0},
    {"__len", tableGetLength, 0},
    {"new", tableNew, 0},
    {"load", tableLoad, 0},
    {"getImage", tableGetImage, 0},
    {"setImage", tableSetImage, 0},
    {"getSize", tableGetSize, 0},
    {"getLength", tableGetLength, 0},
    {"drawImage", tableDrawImage, 0},
    {nullptr, nullptr, 0},
};
