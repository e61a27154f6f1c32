// The compiled game file (".qvz"): after the 16-byte data-file header, a
// stream of named segments (Lua chunks, images, image tables, fonts, audio
// samples), each optionally zlib-compressed. Lua chunks go to the chunk
// table that the global import runs from, the last chunk is the file's main
// function, and assets go to the global imports table.
#ifndef QV_API_LUA_QVZLOAD_H
#define QV_API_LUA_QVZLOAD_H

#include <stdint.h>

#include "lua/lua.h"
#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kQVZSegmentLua = 1,
    kQVZSegmentImage = 2,
    kQVZSegmentImageTable = 3,
    kQVZSegmentAudio = 5,
    kQVZSegmentFont = 7,
    kQVZSegmentWideFont = 8,
    kQVZSegmentCompressed = 0x80,
};

// Longest segment name (without its terminator).
#define kQVZMaxSegmentName 127

// The reader data of lua_readfile and lua_readcompressed.
typedef struct QVZChunkReader {
    SDFileHandle* file;
} QVZChunkReader;
const char* lua_readfile(lua_State* L, void* data, size_t* size);
const char* lua_readcompressed(lua_State* L, void* data, size_t* size);

// The global import (a C closure whose upvalue is the environment of
// imported chunks).
int tx_import(lua_State* L);

#ifdef __cplusplus
}
#endif

#endif
