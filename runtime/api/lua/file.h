// quorvane.file and its open-file objects (quorvane.file.file), and the
// loading and running of other compiled ".qvz" files. The files a game
// leaves open are closed when the game ends: a load drops the game's state
// without a collection, so no finalizer would close them.
#ifndef QV_API_LUA_FILE_H
#define QV_API_LUA_FILE_H

#include "lua/lua.h"
#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kFileObjectClass "quorvane.file.file"

// The open handle of a quorvane.file.file object at index; null when the
// value is no such object or the object was closed.
SDFileHandle* tx_file_openHandleArg(lua_State* L, int index);
// 1 when the value at index is a quorvane.file.file object (open or not).
int tx_file_isFileObject(lua_State* L, int index);

// Closes every file a game opened through quorvane.file and has not closed
// (game unloading calls it before the game heap goes).
void tx_file_closeOpenFiles(void);
// How many such files are open now.
int tx_file_openFileCount(void);

// Opens a compiled game file for the file module (".qvz" appended when the
// path lacks it), checks its size and header and returns it positioned
// after the header, with its size in *size. Raises a Lua error otherwise.
SDFileHandle* openQVZ(lua_State* L, const char* path, int* size);

#ifdef __cplusplus
}
#endif

#endif
