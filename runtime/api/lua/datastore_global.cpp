// The global datastore of system games, in quorvane.datastore: JSON values
// in "/Data/<name>.json" and images as raw records in
// "/Data/<folder>/<name>", on device paths outside any game's own folder.
// The JSON steps are quorvane.datastore's.
#include <stdio.h>
#include <string.h>

#include "api/datafile.h"
#include "api/lua/datastore.h"
#include "api/lua/graphics.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/lua/scopeguard.h"
#include "api/lua/system.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "gfx/bitmap.h"
#include "lua/lauxlib.h"

namespace {

// Stores JSON values and images for system games on raw device paths under "/Data/". The JSON
// functions only build paths and pass them to datastorePushFile and datastoreWriteFile, which push
// the Lua results. The image functions do their own file work: a write flattens a bitmap into one
// contiguous record, and a read loads such a record whole and has tx_rawImageFromBuffer check it
// before it becomes a Lua image. registerGlobalDatastore adds the functions to the existing
// quorvane.datastore table, so that table has to be registered first.
constexpr size_t kPathBuffer = 256;
constexpr int kGlobalMode = kSDOpenRaw;

// A small image body is read into at least this many bytes (zeroed), as
// the image loaders do.
constexpr size_t kMinimumImageBlock = 32;

// A number is accepted too: lua_tostring turns it into a string in its stack slot, which keeps the
// returned pointer valid while the argument stays there. Nil, a missing argument or another type
// silently gives the fallback.
const char* optionalText(lua_State* L, int index, const char* fallback)
{
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) return lua_tostring(L, index);
    return fallback;
}

int global_read(lua_State* L)
{
    char path[kPathBuffer];
    // The cut at 200 keeps the suffix whole: 6 + 200 + 5 characters and the terminator make 212 of
    // the 256 bytes. Names that agree in their first 200 bytes share one file.
    snprintf(path, sizeof path, "/Data/%.200s.json", optionalText(L, 1, "global"));
    return qvapi::datastorePushFile(L, path, kSDOpenRead | kGlobalMode);
}

int global_write(lua_State* L)
{
    const char* name = optionalText(L, 2, "global");
    char temporary[kPathBuffer];
    char target[kPathBuffer];
    snprintf(temporary, sizeof temporary, "/Data/%.200s.tmp", name);
    snprintf(target, sizeof target, "/Data/%.200s.json", name);
    sd_mkpath("/Data/");
    const int pushed = qvapi::datastoreWriteFile(L, 1, temporary, target, false, kGlobalMode);
    // A negative result means the temporary file did not open and nothing was pushed, so the false
    // and error text are pushed here.
    if (pushed >= 0) return pushed;
    lua_pushboolean(L, 0);
    lua_pushstring(L, sd_geterr());
    return 2;
}

// Unlike the folder, the name is required, and a missing one raises a Lua error; callers therefore
// build the path before they open a file or allocate. The longest result is 6 + 100 + 1 + 140
// characters plus the terminator, 248 bytes.
void imagePath(char* buffer, lua_State* L, int nameIndex, int folderIndex)
{
    const char* name = luaL_checkstring(L, nameIndex);
    snprintf(buffer, kPathBuffer, "/Data/%.100s/%.140s", optionalText(L, folderIndex, "images"), name);
}

// The raw record as an image is laid out in memory with its rows inline:
// the header (no address flags), the rows, the mask rows, and the record's
// zeroed slack, so the reader's size check holds for it.
bool writeRawImage(SDFileHandle* file, const LCDBitmap* bitmap)
{
    LCDBitmap header;
    memcpy(&header, bitmap, sizeof header);
    header.flags = static_cast<uint16_t>(header.flags & ~(kBitmapRowsByAddress | kBitmapRowsAllocated));
    // Measured on the copy with its address flags cleared, so this is the size of the inline
    // layout, whatever the live bitmap uses.
    const size_t total = LCDBitmap_size(&header);
    const size_t rowBytes = static_cast<size_t>(bitmap->height) * bitmap->rowbytes;
    const uint8_t* mask = LCDBitmap_maskRows(bitmap);
    // Keeps the copies below inside the record: rows of 40 bytes in all need the header plus 40,
    // or plus 80 with a mask. The upper limit lets the byte count be compared with sd_write's int
    // result.
    if (total < sizeof header + rowBytes * (mask != nullptr ? 2 : 1) || total > INT32_MAX) return false;
    auto* record = static_cast<uint8_t*>(qv_calloc(1, total));
    if (record == nullptr) return false;
    qvapi::ScopeGuard done([&] { qv_free(record); });
    memcpy(record, &header, sizeof header);
    // The rows are looked up through the original bitmap, because the header copy has no rows
    // behind it.
    memcpy(record + sizeof header, LCDBitmap_rows(bitmap), rowBytes);
    if (mask != nullptr) memcpy(record + sizeof header + rowBytes, mask, rowBytes);
    return sd_write(file, record, static_cast<uint32_t>(total)) == static_cast<int>(total);
}

int global_writeImage(lua_State* L)
{
    LCDBitmap* bitmap = getBitmapFromUserdata(L, 1);
    char folder[kPathBuffer];
    // Cut at 100 like the folder in imagePath, so the directory created is the one the path names.
    snprintf(folder, sizeof folder, "/Data/%.100s/", optionalText(L, 3, "images"));
    char path[kPathBuffer];
    imagePath(path, L, 2, 3);
    sd_mkpath(folder);
    SDFileHandle* file = sd_open(path, kSDOpenWrite | kGlobalMode);
    if (file == nullptr) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const bool written = writeRawImage(file, bitmap);
    // Closed on its own line so that it happens after a failed write too; a failing close also
    // makes the result false.
    const bool closed = sd_close(file) == 0;
    lua_pushboolean(L, written && closed);
    return 1;
}

int global_readImage(lua_State* L)
{
    char path[kPathBuffer];
    imagePath(path, L, 1, 2);
    const int fileSize = sd_filesize(path);
    // The cast keeps the comparison signed. Against a plain size_t, the -1 of a missing file would
    // turn into a huge number and pass.
    if (fileSize < static_cast<int>(sizeof(LCDBitmap))) return 0;
    SDFileHandle* file = sd_open(path, kSDOpenRead | kGlobalMode);
    if (file == nullptr) return 0;
    const size_t size = static_cast<size_t>(fileSize);
    const size_t blockSize = size < kMinimumImageBlock ? kMinimumImageBlock : size;
    void* buffer = qv_calloc(1, blockSize);
    // The guard captures buffer by reference and frees what it holds at exit, so setting it to
    // null later hands the block over while the file is still closed.
    qvapi::ScopeGuard done([&] {
        sd_close(file);
        qv_free(buffer);
    });
    if (buffer == nullptr || sd_read(file, buffer, static_cast<uint32_t>(size)) != fileSize) return 0;
    // Checked against the bytes really read, not the padded blockSize.
    LCDBitmap* bitmap = tx_rawImageFromBuffer(buffer, size);
    if (bitmap == nullptr) return 0;
    buffer = nullptr;  // the image object owns the block now
    newBitmapUserdata(L, bitmap, static_cast<int>(blockSize));
    return 1;
}

const luaL_Reg globalFunctions[] = {
    {"globalRead", global_read, 0},
    {"globalWrite", global_write, 0},
    {"writeImageGlobal", global_writeImage, 0},
    {"readImageGlobal", global_readImage, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

namespace qvsystem {

void registerGlobalDatastore(lua_State* L)
{
    lua_getglobal(L, "quorvane");
    lua_getfield(L, -1, "datastore");
    if (lua_istable(L, -1)) {
        for (const luaL_Reg* entry = globalFunctions; entry->name != nullptr; ++entry) {
            lua_pushcfunction(L, entry->func);
            lua_setfield(L, -2, entry->name);
        }
    }
    // Removes both quorvane and datastore, whether or not the functions were added, leaving the
    // stack as it was.
    lua_pop(L, 2);
}

}  // namespace qvsystem

// Returns the same pointer on success, without a copy, so the image lives in the caller's block.
// On null the caller still owns the buffer, whose address flags the check may already have
// cleared.
extern "C" LCDBitmap* tx_rawImageFromBuffer(void* buffer, size_t size)
{
    if (buffer == nullptr || size < sizeof(LCDBitmap) || size > INT32_MAX) return nullptr;
    if (qv_validateLoadedData(buffer, static_cast<int>(size), kQVDataFileImage) != 1) return nullptr;
    return static_cast<LCDBitmap*>(buffer);
}
