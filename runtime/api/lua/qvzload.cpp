/*
 * Turns the segments of a compiled game file into Lua values and runs the Lua chunks among them on
 * demand. lua_loadQVZ walks the stream: it parses each segment header, lets readData fetch an
 * asset into a heap block that becomes a userdata, or feeds a Lua chunk to lua_load through one of
 * the two reader functions. Chunks are kept by name in a registry table, importtableref, from
 * which tx_import later takes and runs them. So a load has to create that table before the first
 * import. Failures travel either as Lua errors or as result 6 with a message on the stack, often
 * taken from the shared load error text.
 */
#include "api/lua/qvzload.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "api/datafile.h"
#include "api/gameapi.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/system_calls.h"
#include "audio/sample.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "gfx/font.h"
#include "lua/lauxlib.h"

namespace {

// Name of the segment being loaded, overwritten by the next one. The extra byte holds the
// terminator.
char segmentName[kQVZMaxSegmentName + 1];

// Adapts sd_read to the callback of QVReader; the source is the open file handle.
int fileRead(void* source, void* buffer, uint32_t count)
{
    return sd_read(static_cast<SDFileHandle*>(source), buffer, count);
}

// A short read raises a Lua error and doesn't return, so callers need no check. readUInt32 behaves
// the same way.
uint8_t readByte(lua_State* L, SDFileHandle* file)
{
    uint8_t b = 0;
    if (sd_read(file, &b, 1) != 1) luaL_error(L, "_readByte: sd_read() failed");
    return b;
}

uint32_t readUInt32(lua_State* L, SDFileHandle* file)
{
    uint8_t b[4];
    if (sd_read(file, b, 4) != 4) luaL_error(L, "_readUInt32: sd_read() failed");
    // Puts the value together from little-endian bytes, whatever the byte order of the host: 10 27
    // 00 00 (hex) gives 10000.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A failed load: the message replaces the main-function slot; result 6.
int fail(lua_State* L, int mainSlot, const char* format, ...) __attribute__((format(printf, 3, 4)));
int fail(lua_State* L, int mainSlot, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Drops the main-function slot and all above it, so the message is the only value the load
    // leaves behind.
    lua_settop(L, mainSlot - 1);
    lua_pushstring(L, text);
    return 6;
}

// Gives the callers' %s formats a valid string even when no load error was set.
const char* loadErrorText()
{
    const char* text = qv_getLoadError();
    return text != nullptr ? text : "unknown error";
}

// A new game-heap block of head + size bytes (the head zeroed) holding
// exactly size bytes of segment data, read or inflated; null with the load
// error set. The declared size is checked against the heap and the stored
// bytes first, and an inflated block grows as its data arrives, so a
// segment never costs more memory than its data really holds.
uint8_t* readData(SDFileHandle* file, uint32_t head, uint32_t size, bool compressed, uint32_t stored)
{
    if (qv_checkDeclaredSize(size, head, stored, compressed ? 1 : 0) != 0) return nullptr;
    QVReader reader = {file, fileRead};
    uint8_t* block = nullptr;
    if (compressed) {
        if (qv_readCompressedBlockGrowing(int(stored), head, size, &reader, &block) != 0) return nullptr;
        return block;
    }
    block = static_cast<uint8_t*>(qv_malloc(size_t(head) + size));
    if (block == nullptr) {
        // The caller sees only null and reports the reason through loadErrorText, so it is set
        // here.
        setLoadError("out of memory");
        return nullptr;
    }
    memset(block, 0, head);
    if (qv_readBlock(block + head, int(size), &reader) != 0) {
        // The caller gets no pointer on failure, so the block must be freed here.
        qv_free(block);
        return nullptr;
    }
    return block;
}

}  // namespace

extern "C" {

// Reader for lua_load: hands over the next piece, or null with size 0 to end the chunk, also when
// the read failed. qv_readfile_start must have set the number of stored bytes before.
const char* lua_readfile(lua_State*, void* data, size_t* size)
{
    auto* r = static_cast<QVZChunkReader*>(data);
    QVReader reader = {r->file, fileRead};
    int got = 0;
    uint8_t* piece = qv_readfile(&reader, &got);
    *size = got > 0 ? size_t(got) : 0;
    return got > 0 ? reinterpret_cast<const char*>(piece) : nullptr;
}

// Counterpart for compressed chunks, to be used between qv_readcompressed_start and
// qv_readcompressed_endfile.
const char* lua_readcompressed(lua_State*, void* data, size_t* size)
{
    auto* r = static_cast<QVZChunkReader*>(data);
    QVReader reader = {r->file, fileRead};
    int got = 0;
    uint8_t* piece = qv_readfilecompressed(&reader, &got);
    *size = piece != nullptr && got > 0 ? size_t(got) : 0;
    return *size > 0 ? reinterpret_cast<const char*>(piece) : nullptr;
}

// Loads the given number of bytes from the file's current position. Result 0 leaves the last Lua
// chunk on the stack as the main function, or nothing if there was none; result 6 leaves an error
// message on top. A nonzero envIndex names the environment for the main function and for later
// imports.
int lua_loadQVZ(struct lua_State* L, SDFile handle, int32_t bytes, int envIndex, const char*)
{
    auto* file = static_cast<SDFileHandle*>(handle);
    qv_clearLoadError();
    // Made absolute because the pushes below would shift a negative index.
    if (envIndex != 0) envIndex = lua_absindex(L, envIndex);
    const int start = sd_tell(file);
    if (start < 0 || bytes <= 0) return 0;
    // Computed in 64 bits, so that start plus bytes can't overflow.
    const int64_t end = int64_t(start) + bytes;

    lua_pushnil(L);  // the current main function
    const int mainSlot = lua_gettop(L);
    bool haveLua = false;

    int64_t position = start;
    while (position < end) {
        const int offset = int(position);
        const uint8_t kind = readByte(L, file);
        // The length takes three bytes, low byte first: 34 12 00 (hex) is 4660.
        uint32_t length = readByte(L, file);
        length |= uint32_t(readByte(L, file)) << 8;
        length |= uint32_t(readByte(L, file)) << 16;

        size_t n = 0;
        for (;;) {
            const uint8_t c = readByte(L, file);
            if (c == 0) break;
            // Tested before storing: 127 characters still fit with the terminator, one more fails.
            if (n == kQVZMaxSegmentName)
                return fail(L, mainSlot, "lua_loadQVZ: section name too big! (offset=%d)", offset);
            segmentName[n++] = char(c);
        }
        segmentName[n] = '\0';
        // Segment data starts at a multiple of 4 in the file. With offset 16 and a four-letter
        // name, the header ends at 16 + 4 + 4 + 1 = 25 and 3 bytes are skipped to reach 28. The
        // outer remainder turns a padding of 4 into 0 when the end is already aligned.
        const int afterName = offset + 4 + int(n) + 1;
        const int padding = (4 - afterName % 4) % 4;
        if (padding > 0 && sd_read(file, nullptr, uint32_t(padding)) != padding)
            luaL_error(L, "_readByte: sd_read() failed");

        // The top bit marks compression and the lower seven hold the type, so 0x81 is a compressed
        // Lua chunk.
        const int type = kind & 0x7F;
        const bool compressed = (kind & kQVZSegmentCompressed) != 0;
        uint32_t formatWord = 0;
        // The length in the header also covers the words in front of the data, so each one read is
        // taken off. A compressed audio segment of length 1008 has a format word and a size word,
        // which leaves 1000 stored bytes.
        if (type == kQVZSegmentAudio) {
            formatWord = readUInt32(L, file);
            // Without this test the unsigned subtraction would wrap to a huge length.
            if (length < 4) return fail(L, mainSlot, "lua_loadQVZ: segment too short at offset %d", offset);
            length -= 4;
        }
        // From here on, stored counts the bytes in the file and length the bytes in memory; they
        // differ only for compressed segments.
        uint32_t stored = length;
        if (compressed) {
            const uint32_t uncompressed = readUInt32(L, file);
            if (length < 4) return fail(L, mainSlot, "lua_loadQVZ: segment too short at offset %d", offset);
            stored = length - 4;
            length = uncompressed;
        }
        const int dataOffset = sd_tell(file);
        // The data must lie inside the stream.
        if (dataOffset < 0 || int64_t(dataOffset) + stored > end)
            return fail(L, mainSlot, "lua_loadQVZ: segment at offset %d runs past the end of the file", offset);

        // Lets through 1, 2, 3, 5, 7 and 8, so the last branch below can only be a Lua chunk.
        if (type > 8 || type == 0 || type == 4 || type == 6)
            return fail(L, mainSlot, "unexpected segment type %d at offset %d", type, offset);

        if (type == kQVZSegmentImage || type == kQVZSegmentImageTable || type == kQVZSegmentFont ||
            type == kQVZSegmentWideFont) {
            const bool font = type == kQVZSegmentFont || type == kQVZSegmentWideFont;
            // A font needs its record in front of the data in the same block; images and tables
            // use the data directly.
            const uint32_t head = font ? kFontRecordSize : 0;
            uint8_t* block = readData(file, head, length, compressed, stored);
            if (block == nullptr)
                return fail(L, mainSlot, "lua_loadQVZ: read%sBlock failed, %s", compressed ? "Compressed" : "",
                            loadErrorText());
            if (!font) {
                // Checked before a userdata is made, while the block can still simply be freed
                // here.
                if (!qv_validateLoadedData(block, int(length), type)) {
                    qv_free(block);
                    return fail(L, mainSlot, "lua_loadQVZ: loaded data failed validation at offset %d",
                                dataOffset);
                }
                if (type == kQVZSegmentImageTable)
                    newBitmapTableUserdata(L, reinterpret_cast<LCDBitmapTable*>(block), int(length));
                else
                    newBitmapUserdata(L, reinterpret_cast<LCDBitmap*>(block), int(length));
            } else {
                auto* record = reinterpret_cast<LCDFont*>(block);
                record->state |= kFontDataByAddress;
                // The data lies right behind the record, so one block holds both and is freed as
                // one.
                record->data = block + head;
                const int wide = type == kQVZSegmentWideFont ? 1 : 0;
                if ((LCDFont_prepare(record, wide, uint32_t(head + length)) & 0xFF) == 0) {
                    qv_free(block);
                    return fail(L, mainSlot, "lua_loadQVZ: font validation failed at offset %d", offset);
                }
                newFontUserdata(L, record, int(head + length));
            }
            lua_addImport(L, segmentName);
        } else if (type == kQVZSegmentAudio) {
            // The top eight bits are the format and the lower 24 the rate: 0x0100AC44 is format 1
            // at 44100.
            const int format = int(formatWord >> 24);
            const uint32_t rate = formatWord & 0xFFFFFF;
            if (format > kSoundADPCMStereo)
                return fail(L, mainSlot, "lua_loadQVZ: loaded data failed validation at offset %d", dataOffset);
            uint8_t* block = readData(file, QV_AUDIOSAMPLE_HEADER, length, compressed, stored);
            if (block == nullptr)
                return fail(L, mainSlot, "lua_loadQVZ: read%sBlock failed, %s", compressed ? "Compressed" : "",
                            loadErrorText());
            auto* sample = reinterpret_cast<AudioSample*>(block);
            AudioSample_init(sample, length, format, rate);
            newSampleUserdata(L, sample, int(QV_AUDIOSAMPLE_HEADER + length));
            lua_addImport(L, segmentName);
        } else {  // a Lua chunk
            QVZChunkReader data = {file};
            int status;
            if (compressed) {
                if (qv_readcompressed_start(int(stored)) != 0) luaL_error(L, "%s", loadErrorText());
                status = lua_load(L, lua_readcompressed, &data, segmentName, nullptr);
                // Comes before the status test, so that a chunk that failed to load is ended too.
                qv_readcompressed_endfile(file);
            } else {
                qv_readfile_start(int(stored));
                status = lua_load(L, lua_readfile, &data, segmentName, nullptr);
            }
            if (status != LUA_OK) {
                const char* why = qv_getLoadError();
                // The interpreter's own message stays below the load error.
                if (why != nullptr) lua_pushstring(L, why);
                return 6;
            }
            // The chunk must use up exactly its stored bytes: 480 read of 500 is an error, even
            // though Lua accepted the chunk.
            const int consumed = sd_tell(file) - dataOffset;
            if (consumed != int(stored))
                return fail(L, mainSlot, "lua_loadQVZ: %d bytes loaded, expected %d", consumed, int(stored));
            // Created by the first Lua chunk; later loads add to the same table, and a chunk with
            // the same name replaces the older one.
            if (importtableref == -2) {
                lua_newtable(L);
                importtableref = luaL_ref(L, LUA_REGISTRYINDEX);
            }
            lua_rawgeti(L, LUA_REGISTRYINDEX, importtableref);
            lua_pushvalue(L, -2);
            lua_setfield(L, -2, segmentName);
            lua_pop(L, 1);
            // Moves the chunk into the reserved slot over the previous one, so the last chunk
            // wins.
            lua_replace(L, mainSlot);
            haveLua = true;
        }

        // The next header follows the stored bytes directly, however many of them the loader has
        // read.
        position = int64_t(dataOffset) + stored;
        if (sd_seek(file, int(position), SEEK_SET) != 0 && sd_tell(file) != int(position))
            luaL_error(L, "_readByte: sd_read() failed");
    }

    if (!haveLua) {
        lua_settop(L, mainSlot - 1);
        return 0;
    }
    if (envIndex != 0) {
        // The first upvalue of a loaded main chunk is its _ENV. lua_setupvalue pops the value only
        // when that upvalue exists, hence the pop on null.
        lua_pushvalue(L, envIndex);
        if (lua_setupvalue(L, mainSlot, 1) == nullptr) lua_pop(L, 1);
        // The same environment goes into the import closure, where tx_import finds it for the
        // chunks it runs.
        lua_getglobal(L, "import");
        lua_pushvalue(L, envIndex);
        if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
        lua_pop(L, 1);
    }
    return 0;
}

// Runs a chunk by name, at most once per load of it, and returns its results.
int tx_import(lua_State* L)
{
    if (importtableref == -2) return luaL_error(L, "import() called outside of qvz loading");
    size_t len = 0;
    const char* name = luaL_checklstring(L, 1, &len);
    // "ui/list.lua" becomes "ui/list", the form used for the lookup; a bare ".lua" is left alone.
    if (len > 4 && strcmp(name + len - 4, ".lua") == 0) {
        lua_pushlstring(L, name, len - 4);
        lua_replace(L, 1);
    }
    lua_settop(L, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, importtableref);
    lua_pushvalue(L, 1);
    // An unknown name, or a chunk that was already imported, returns no values and raises no
    // error. The stack now holds the name, the table and the function in slots 1 to 3.
    if (lua_rawget(L, 2) != LUA_TFUNCTION) return 0;
    // With no environment set, the chunk keeps the one it was loaded with.
    if (!lua_isnil(L, lua_upvalueindex(1))) {
        lua_pushvalue(L, lua_upvalueindex(1));
        if (lua_setupvalue(L, 3, 1) == nullptr) lua_pop(L, 1);
    }
    // The entry is removed before the chunk runs, so chunks that import each other find nothing
    // the second time instead of recursing forever.
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    lua_rawset(L, 2);

    const int status = lua_execOnThread(L, 0, 1, 0);
    if (status == 1) return luaL_error(L, "import('%s'): yielding while a chunk is imported isn't supported",
                                       lua_tostring(L, 1));
    if (status != 0) return lua_error(L);
    // Slots 1 and 2 hold the name and the table; what lies above are the chunk's results.
    return lua_gettop(L) - 2;
}

}
