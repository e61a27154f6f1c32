// quorvane.datastore: a Lua game's simple persistence in its data folder.
// A value is kept as JSON text in "<name>.json" (default name "data"); a
// write goes to "<name>.tmp" first and then replaces the ".json" file in
// one rename, so the old file stays whole until the new one is complete.
// Images are kept under "images/<name>" (or the name itself when it holds
// a "/"): a one-bit GIF for names ending ".gif", else a compiled image file.
#include <stdio.h>
#include <string.h>

#include "api/datafile.h"
#include "api/lua/graphics.h"
#include "api/lua/lua_json.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/lua/scopeguard.h"
#include "api/system_calls.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "lua/lauxlib.h"

namespace {

// File names are formatted into buffers of this size; a name is cut at 250
// characters so that every suffix fits.
constexpr size_t kNameBuffer = 256;

// The name argument at index, or "data" when it is not a string or number.
const char* nameArg(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) return lua_tostring(L, index);
    return "data";
}

void formatPath(char* buffer, const char* name, const char* suffix)
{
    snprintf(buffer, kNameBuffer, "%.250s%s", name, suffix);
}

int ds_read(lua_State* L)
{
    char path[kNameBuffer];
    formatPath(path, nameArg(L, 1), ".json");
    SDFileHandle* file = sd_open(path, kSDOpenReadData);
    if (file == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    char* error = nullptr;
    qvapi::ScopeGuard done([&] {
        sd_close(file);
        qv_free(error);
    });
    if (json_decodeFile(L, file, &error)) return 1;
    lua_pushnil(L);
    if (error == nullptr) return 1;
    lua_pushstring(L, error);
    return 2;
}

// The temporary file of a write: closed and removed unless the write
// completes, so a failed or interrupted write leaves the old file alone.
struct TemporaryFile {
    SDFileHandle* file = nullptr;
    const char* path = nullptr;
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (file != nullptr) sd_close(file);
        if (path != nullptr) sd_delete(path, 0);
    }
};

int ds_write(lua_State* L)
{
    const int top = lua_gettop(L);
    const char* name = nameArg(L, 2);
    const bool pretty = top >= 3 && lua_toboolean(L, 3);
    char temporary[kNameBuffer];
    char target[kNameBuffer];
    formatPath(temporary, name, ".tmp");
    formatPath(target, name, ".json");

    sd_mkparentpath(temporary);
    TemporaryFile tmp;
    tmp.file = sd_open(temporary, kSDOpenWrite);
    if (tmp.file == nullptr) return luaL_error(L, "Couldn't open file at %s: %s", temporary, sd_geterr());
    tmp.path = temporary;

    lua_pushvalue(L, 1);
    json_encodeToFile(L, tmp.file, pretty ? 1 : 0);
    const bool flushed = sd_flush(tmp.file) == 0;
    SDFileHandle* file = tmp.file;
    tmp.file = nullptr;
    const bool closed = sd_close(file) == 0;
    if (!flushed || !closed) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, sd_geterr());
        return 2;
    }
    // rename replaces the old file in one step.
    if (sd_rename(temporary, target) != 0) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, sd_geterr());
        return 2;
    }
    tmp.path = nullptr;
    lua_pushboolean(L, 1);
    return 1;
}

int ds_delete(lua_State* L)
{
    char path[kNameBuffer];
    formatPath(path, nameArg(L, 1), ".json");
    lua_pushboolean(L, sd_filesize(path) == -1 || sd_delete(path, 0) == 0);
    return 1;
}

void requireBundleID(lua_State* L)
{
    const char* id = qv_getCurrentBundleID();
    if (id == nullptr || id[0] == '\0') luaL_error(L, "Must set a valid bundle ID to use quorvane.datastore");
}

void imagePath(char* buffer, const char* name)
{
    if (strchr(name, '/') != nullptr)
        snprintf(buffer, kNameBuffer, "%.250s", name);
    else
        snprintf(buffer, kNameBuffer, "images/%.248s", name);  // cut to fit the buffer
}

int ds_writeImage(lua_State* L)
{
    requireBundleID(L);
    LCDBitmap* bitmap = getBitmapFromUserdata(L, 1);
    char path[kNameBuffer];
    imagePath(path, nameArg(L, 2));
    if (tx_writeImageToFile(bitmap, path, 0) != 1) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, sd_geterr());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int ds_readImage(lua_State* L)
{
    requireBundleID(L);
    char path[kNameBuffer];
    imagePath(path, nameArg(L, 1));
    int size = 0;
    auto* bitmap = static_cast<LCDBitmap*>(qv_loadDataAtPath(path, kQVDataFileImage, &size, 0, nullptr));
    if (bitmap == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    newBitmapUserdata(L, bitmap, size);
    return 1;
}

const luaL_Reg datastoreFunctions[] = {
    {"read", ds_read, 0},
    {"write", ds_write, 0},
    {"delete", ds_delete, 0},
    {"writeImage", ds_writeImage, 0},
    {"readImage", ds_readImage, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void tx_registerDatastore(lua_State* L)
{
    lua_registerClass(L, "quorvane.datastore", datastoreFunctions, nullptr, 0);
}
