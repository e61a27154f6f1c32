// quorvane.file: the device file system for Lua games (through the sd_
// layer, so a game's relative paths read from its data folder, then its
// bundle, and write into its data folder), open files as quorvane.file.file
// objects, and quorvane.file.run and quorvane.file.load for other compiled
// ".qvz" files.
//
// A file object is a plain userdata holding the open handle (null once
// closed), not a LuaObject. Every open handle is also listed here, in host
// memory, so that the handles a game leaves open are closed when the game
// ends: its state is dropped with the game heap and never collected.
#include "api/lua/file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api/datafile.h"
#include "api/gameapi.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/lua/qvzload.h"
#include "api/lua/scopeguard.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "lua/lauxlib.h"

namespace {

// Binds the device file system to Lua: functions that query, change and open paths, methods on
// open files, and the loading of compiled files. fs_open creates the userdata, reserves a list
// entry, opens the handle and then records it in both places. The file methods reach the handle
// through openHandle, which raises once the object is closed. closeObject undoes both records, and
// tx_file_closeOpenFiles closes what is still listed. fs_run and fs_load share openQVZ for finding
// and checking a file, and keep its handle in an OwnedFile instead of the list.
struct FileObject {
    SDFileHandle* file;
};

// --- The list of open handles -------------------------------------------------

SDFileHandle** openFiles = nullptr;
// Entries 0 to openFileCount - 1 are the open handles, in no fixed order; the rest of the array is
// spare room.
int openFileCount = 0;
int openFileCapacity = 0;

// Room for one more handle; false when the host has no memory for it.
bool reserveOpenFile()
{
    if (openFileCount < openFileCapacity) return true;
    // The room goes 16, 32, 64 and so on, so a reallocation happens only when the list is full.
    const int capacity = openFileCapacity == 0 ? 16 : openFileCapacity * 2;
    void* grown = realloc(openFiles, sizeof(SDFileHandle*) * size_t(capacity));
    // A failed realloc leaves the old block valid, so openFiles is replaced only after this test
    // and the listed handles are not lost.
    if (grown == nullptr) return false;
    openFiles = static_cast<SDFileHandle**>(grown);
    openFileCapacity = capacity;
    return true;
}

// Takes a handle out of the list without closing it; a handle that is not listed changes nothing.
void forgetOpenFile(SDFileHandle* file)
{
    for (int i = 0; i < openFileCount; ++i) {
        if (openFiles[i] != file) continue;
        // The last entry fills the gap, so order is not kept: removing a from {a, b, c} leaves {c,
        // b} and a count of 2.
        openFiles[i] = openFiles[--openFileCount];
        return;
    }
}

FileObject* checkFileObject(lua_State* L)
{
    return static_cast<FileObject*>(lua_checkClassUserdata(L, 1, kFileObjectClass));
}

// The open handle of argument 1; "file was closed" once closed.
SDFileHandle* openHandle(lua_State* L)
{
    FileObject* f = checkFileObject(L);
    if (f->file == nullptr) luaL_error(L, "file was closed");
    return f->file;
}

// Shared by file_close and the finalizer, so it has to accept an object that is already closed.
void closeObject(FileObject* f)
{
    if (f->file == nullptr) return;
    SDFileHandle* file = f->file;
    // The object and the list both let go of the handle before it is closed. A second close or a
    // later finalizer then finds null, and tx_file_closeOpenFiles cannot close the same handle
    // again.
    f->file = nullptr;
    forgetOpenFile(file);
    sd_close(file);
}

// Closes a file the binding opened itself on every way out.
struct OwnedFile {
    SDFileHandle* file = nullptr;
    OwnedFile() = default;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile()
    {
        if (file != nullptr) sd_close(file);
    }
};

// --- quorvane.file.file ---------------------------------------------------------------

// Reads of fewer bytes than this use a stack buffer.
constexpr int kStackReadSize = 512;

// Returns the bytes and their count, or nil and a message when memory or the read fails.
int file_read(lua_State* L)
{
    SDFileHandle* file = openHandle(L);
    const lua_Number wanted = luaL_checknumber(L, 2);
    // A count below 1 reads nothing; counts beyond what one read returns
    // are cut to the platform's 32-bit counts.
    const uint32_t count = !(wanted >= 1) ? 0 : wanted >= 2147483647.0 ? 2147483647u : uint32_t(wanted);
    // A NaN fails the comparison above and counts as 0, as 0.5 does, while 2.7 asks for 2 bytes.
    // Such a call returns an empty string and 0 without reading.
    if (count == 0) {
        lua_pushliteral(L, "");
        lua_pushinteger(L, 0);
        return 2;
    }
    char stackBuffer[kStackReadSize];
    char* buffer = stackBuffer;
    // 511 bytes still fit the stack buffer; a request for 512 already goes to the heap.
    if (count >= uint32_t(kStackReadSize)) {
        buffer = static_cast<char*>(qv_malloc(count));
        if (buffer == nullptr) {
            lua_pushnil(L);
            lua_pushliteral(L, "out of memory");
            return 2;
        }
    }
    // Set up before the read so that the error return and the normal return both release a heap
    // buffer; the stack buffer must never reach qv_free.
    qvapi::ScopeGuard release([&] {
        if (buffer != stackBuffer) qv_free(buffer);
    });
    const int got = sd_read(file, buffer, count);
    if (got < 0) {
        lua_pushnil(L);
        lua_pushstring(L, sd_geterr());
        return 2;
    }
    // The string takes its length from what was read, not from what was asked for, and may contain
    // zero bytes. A read of 0 bytes gives an empty string and 0, not nil.
    lua_pushlstring(L, buffer, size_t(got));
    lua_pushinteger(L, got);
    return 2;
}

// Reads byte by byte up to a line end, which is consumed but left out of the result. "\n", "\r"
// and "\r\n" each end one line, so "ab\r\ncd" gives "ab" and then "cd".
int file_readline(lua_State* L)
{
    SDFileHandle* file = openHandle(L);
    luaL_Buffer line;
    luaL_buffinit(L, &line);
    bool any = false;
    for (;;) {
        unsigned char c = 0;
        if (sd_read(file, &c, 1) != 1) break;
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            unsigned char next = 0;
            // A lone "\r" has to look one byte ahead; a byte that is not "\n" belongs to the next
            // line and is put back.
            if (sd_read(file, &next, 1) == 1 && next != '\n') sd_ungetc(file, next);
            break;
        }
        luaL_addchar(&line, char(c));
    }
    // any is set by line-end bytes too, so an empty line returns "" and only a call that read
    // nothing returns nil. A loop in Lua can therefore stop at nil.
    if (!any) {
        lua_pushnil(L);
        return 1;
    }
    luaL_pushresult(&line);
    return 1;
}

int file_seek(lua_State* L)
{
    SDFileHandle* file = openHandle(L);
    const lua_Integer offset = luaL_checkinteger(L, 2);
    // Without a third argument the offset counts from the start of the file.
    const int whence = int(luaL_optnumber(L, 3, SEEK_SET));
    sd_seek(file, int(offset), whence);
    return 0;
}

int file_tell(lua_State* L)
{
    lua_pushinteger(L, sd_tell(openHandle(L)));
    return 1;
}

int file_write(lua_State* L)
{
    SDFileHandle* file = openHandle(L);
    size_t len = 0;
    const char* text = luaL_checklstring(L, 2, &len);
    const int written = sd_write(file, text, uint32_t(len));
    // Above version 10099 a failed write gives 0 and a message; up to that version the negative
    // result goes to the game as it is, with no message.
    if (written < 0 && qvxversion > 10099) {
        lua_pushinteger(L, 0);
        lua_pushstring(L, sd_geterr());
        return 2;
    }
    lua_pushinteger(L, written);
    return 1;
}

int file_flush(lua_State* L)
{
    sd_flush(openHandle(L));
    return 0;
}

int file_close(lua_State* L)
{
    closeObject(checkFileObject(L));
    return 0;
}

// Reached only through the class's finalizer guard (see luautil.h).
int file_gc(lua_State* L)
{
    auto* f = static_cast<FileObject*>(lua_touserdata(L, 1));
    if (f != nullptr) closeObject(f);
    return 0;
}

// "__gc" stands among the methods, but file_gc does not check the class of its argument as
// file_close does.
const luaL_Reg fileObjectFunctions[] = {
    {"read", file_read, 0},   {"readline", file_readline, 0}, {"seek", file_seek, 0},
    {"tell", file_tell, 0},   {"write", file_write, 0},       {"flush", file_flush, 0},
    {"close", file_close, 0}, {"__gc", file_gc, 0},           {nullptr, nullptr, 0},
};

// --- quorvane.file ------------------------------------------------------------------------

int fs_exists(lua_State* L)
{
    // Existence is judged by size alone: anything other than -1 counts as present, an empty file
    // included.
    lua_pushboolean(L, sd_filesize(luaL_checkstring(L, 1)) != -1);
    return 1;
}

int fs_getSize(lua_State* L)
{
    lua_pushinteger(L, sd_filesize(luaL_checkstring(L, 1)));
    return 1;
}

// The tag is four characters; the fifth byte only holds the literal's terminator and is not
// compared.
struct TypeTag {
    char tag[5];
    const char* name;
};

const TypeTag kTypeTags[] = {
    {" AUD", "audio"}, {" IMG", "image"}, {" STR", "strings"},
    {" IMT", "imagetable"}, {" FNT", "font"}, {" QVZ", "qvz"},
};

// Directories are recognised first. Otherwise the type comes from the file's first 16 bytes, not
// from its extension: 8 bytes of "Quorvane", then a 4-byte tag. A shorter file, another start or
// an unlisted tag gives nil.
int fs_getType(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    SDFileStat st;
    if (sd_stat(path, &st) == 0 && st.isdir) {
        lua_pushliteral(L, "directory");
        return 1;
    }
    char header[16];
    int got;
    {
        OwnedFile f;
        f.file = sd_open(path, kSDOpenRead | kSDOpenReadData);
        // The -1 makes a failed open fail the length test below, so header is not looked at unless
        // it was completely filled.
        got = f.file != nullptr ? sd_read(f.file, header, sizeof header) : -1;
    }
    if (got == int(sizeof header) && memcmp(header, "Quorvane", 8) == 0) {
        for (const TypeTag& t : kTypeTags) {
            if (memcmp(header + 8, t.tag, 4) != 0) continue;
            lua_pushstring(L, t.name);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

int fs_open(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    int mode = kSDOpenRead | kSDOpenReadData;
    // The mode is used only when exactly two arguments came in. The raw flag is masked out, so a
    // game cannot ask for it.
    if (lua_gettop(L) == 2 && !lua_isnil(L, 2)) mode = int(luaL_checkinteger(L, 2)) & ~kSDOpenRaw;
    // The object and the room in the list come first, so nothing that can
    // raise runs between the open and the object holding the handle.
    auto* f = static_cast<FileObject*>(lua_newuserdatauv(L, sizeof(FileObject), 0));
    // Set to null before the metatable brings in the finalizer, so an object whose open fails is
    // collected without closing anything.
    f->file = nullptr;
    luaL_setmetatable(L, kFileObjectClass);
    if (!reserveOpenFile()) {
        lua_pushnil(L);
        lua_pushliteral(L, "out of memory");
        return 2;
    }
    SDFileHandle* file = sd_open(path, mode);
    if (file == nullptr) {
        lua_pushnil(L);
        lua_pushstring(L, sd_geterr());
        return 2;
    }
    f->file = file;
    // Needs no bounds check because reserveOpenFile made the room above.
    openFiles[openFileCount++] = file;
    return 1;
}

int fs_delete(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const int flags = lua_toboolean(L, 2) ? kSDDeleteRecursive : 0;
    lua_pushboolean(L, sd_delete(path, flags) == 0);
    return 1;
}

int fs_rename(lua_State* L)
{
    const char* from = luaL_checkstring(L, 1);
    const char* to = luaL_checkstring(L, 2);
    lua_pushboolean(L, sd_rename(from, to) == 0);
    return 1;
}

int fs_isdir(lua_State* L)
{
    SDFileStat st;
    lua_pushboolean(L, sd_stat(luaL_checkstring(L, 1), &st) == 0 && st.isdir);
    return 1;
}

void setIntField(lua_State* L, const char* name, int value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, name);
}

int fs_modtime(lua_State* L)
{
    int year, month, day, hour, minute, second;
    // Without a usable time the call returns no values at all, not an empty table.
    if (sd_modtime(luaL_checkstring(L, 1), &year, &month, &day, &hour, &minute, &second) <= 0) return 0;
    lua_createtable(L, 0, 6);
    setIntField(L, "year", year);
    setIntField(L, "month", month);
    setIntField(L, "day", day);
    setIntField(L, "hour", hour);
    setIntField(L, "minute", minute);
    setIntField(L, "second", second);
    return 1;
}

int fs_mkdir(lua_State* L)
{
    lua_pushboolean(L, sd_mkpath(luaL_checkstring(L, 1)) == 0);
    return 1;
}

// Running index of the list being filled by listFiles.
int filecount = 0;

// The names of one listing, copied on the game heap while the sd_ layer
// reports them: the Lua table is filled afterwards, so a Lua memory error
// never unwinds through the listing itself.
struct Listing {
    char** names = nullptr;
    int count = 0;
    int capacity = 0;
    bool failed = false;
    Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing()
    {
        for (int i = 0; i < count; ++i) qv_free(names[i]);
        qv_free(names);
    }
};

// Callback for sd_listfiles. After the first failed allocation it ignores further names, and
// fs_listFiles raises the error once the listing has ended.
void collectName(const char* name, void* userdata)
{
    auto* list = static_cast<Listing*>(userdata);
    if (list->failed) return;
    if (list->count == list->capacity) {
        // The room goes 32, 64, 128, so the 33rd name causes the second allocation.
        const int capacity = list->capacity == 0 ? 32 : list->capacity * 2;
        void* grown = qv_realloc(list->names, sizeof(char*) * size_t(capacity));
        if (grown == nullptr) {
            list->failed = true;
            return;
        }
        list->names = static_cast<char**>(grown);
        list->capacity = capacity;
    }
    char* copy = qv_strdup(name);
    if (copy == nullptr) {
        list->failed = true;
        return;
    }
    // count rises only after a successful copy, so the destructor finds a valid string in every
    // entry below it.
    list->names[list->count++] = copy;
}

int fs_listFiles(lua_State* L)
{
    const char* path = luaL_optstring(L, 1, ".");
    // Games built for versions below 11100 get hidden files whatever they pass; later ones have to
    // ask for them.
    const int showHidden = qvxversion < 11100 ? 1 : lua_toboolean(L, 2);
    Listing list;
    if (sd_listfiles(path, collectName, &list, showHidden) != 0) {
        lua_pushnil(L);
        return 1;
    }
    if (list.failed) return luaL_error(L, "not enough memory");
    lua_createtable(L, list.count, 0);
    filecount = 0;
    for (int i = 0; i < list.count; ++i) {
        lua_pushstring(L, list.names[i]);
        lua_rawseti(L, -2, ++filecount);
    }
    return 1;
}

// --- Compiled files ---------------------------------------------------------------------

int fs_run(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    // Index 2 names the caller's environment table; 0 stands for none given.
    const int env = lua_gettop(L) >= 2 ? 2 : 0;
    OwnedFile qvz;
    int size = 0;
    qvz.file = openQVZ(L, path, &size);
    // Both the test for a loaded segment and the count of results are measured from this height.
    const int top = lua_gettop(L);
    // openQVZ has already read past the 16-byte header, so only the remaining bytes are announced.
    const int result = lua_loadQVZ(L, qvz.file, size - 16, env, nullptr);
    // Closed before the loaded code runs, so the handle is not held during the run; the null keeps
    // the destructor from closing it twice.
    sd_close(qvz.file);
    qvz.file = nullptr;
    if (result != 0) return lua_error(L);
    if (lua_gettop(L) == top) return 0;  // no Lua segment: nothing to run

    const int status = lua_execOnThread(L, 0, 1, 0);
    if (status == 1) return luaL_error(L, "yielding from file:run() isn't supported");
    if (status != 0) return lua_error(L);
    // Whatever the code left above the recorded height is returned, so fs_run passes on several
    // values or none.
    return lua_gettop(L) - top;
}

// The next byte of file.load's segment head; message on failure.
uint8_t loadByte(lua_State* L, SDFileHandle* file, const char* message)
{
    uint8_t b = 0;
    if (sd_read(file, &b, 1) != 1) luaL_error(L, "%s", message);
    return b;
}

// Turns a file with a single Lua segment into a function without running it. The segment head is a
// kind byte, a 3-byte length, a zero-terminated name and padding to a multiple of 4.
int fs_load(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const bool env = lua_gettop(L) >= 2;
    OwnedFile qvz;
    int size = 0;
    qvz.file = openQVZ(L, path, &size);
    SDFileHandle* file = qvz.file;

    const uint8_t kind = loadByte(L, file, "file.load(): sd_read() failed");
    if ((kind & 0x7F) != kQVZSegmentLua) return luaL_error(L, "unexpected segment type in file.load()");
    // The length is little-endian: bytes 0x10, 0x27, 0x00 give 0x2710, which is 10000.
    uint32_t length = loadByte(L, file, "tx_file_load read error");
    length |= uint32_t(loadByte(L, file, "tx_file_load read error")) << 8;
    length |= uint32_t(loadByte(L, file, "tx_file_load read error")) << 16;
    while (loadByte(L, file, "file.load(): sd_read() failed") != 0) {
    }
    int position = sd_tell(file);
    if (position < 0) return luaL_error(L, "file.load(): sd_read() failed");
    // Position 29 gives 3 bytes of padding and position 32 gives 0; the outer modulo turns a 4
    // into that 0.
    const int padding = (4 - position % 4) % 4;
    if (padding > 0 && sd_read(file, nullptr, uint32_t(padding)) != padding)
        return luaL_error(L, "file.load(): sd_read() failed");
    position += padding;
    // The segment has to end exactly at the end of the file. The sum is made in 64 bits so that it
    // cannot overflow.
    if (int64_t(position) + length != int64_t(size))
        return luaL_error(L, "qvz files loaded with file.load() can only contain one segment (i.e., no imports)");

    QVZChunkReader data = {file};
    int status;
    if ((kind & kQVZSegmentCompressed) != 0) {
        uint8_t word[4];
        // The test for 4 bytes also keeps the unsigned length - 4 below from wrapping around.
        if (length < 4 || sd_read(file, word, 4) != 4) return luaL_error(L, "tx_file_load read error");
        (void)word;  // the uncompressed length: the inflate runs to the stream's end
        qv_clearLoadError();
        if (qv_readcompressed_start(int(length - 4)) != 0) {
            const char* why = qv_getLoadError();
            return luaL_error(L, "%s", why != nullptr ? why : "inflate failed");
        }
        status = lua_load(L, lua_readcompressed, &data, path, nullptr);
        // Runs before status is tested, so a failed load ends the decompression too.
        qv_readcompressed_endfile(file);
    } else {
        qv_readfile_start(int(length));
        status = lua_load(L, lua_readfile, &data, path, nullptr);
    }
    if (status != LUA_OK) return luaL_error(L, "luaL_loadbuffer failed");
    if (env) {
        lua_pushvalue(L, 2);
        // The first upvalue of a loaded main chunk is its environment. When there is no upvalue to
        // set, lua_setupvalue leaves the value on the stack, and it is popped so that the function
        // is on top again.
        if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
    }
    return 1;
}

const luaL_Reg fileFunctions[] = {
    {"exists", fs_exists, 0},   {"getSize", fs_getSize, 0},     {"getType", fs_getType, 0},
    {"open", fs_open, 0},       {"delete", fs_delete, 0},       {"rename", fs_rename, 0},
    {"isdir", fs_isdir, 0},     {"modtime", fs_modtime, 0},     {"mkdir", fs_mkdir, 0},
    {"listFiles", fs_listFiles, 0}, {"run", fs_run, 0},         {"load", fs_load, 0},
    {nullptr, nullptr, 0},
};

// fs_open and file_seek hand these numbers on to sd_open and sd_seek without translating them, so
// they must stay equal to the values used there.
const RegConstant fileConstants[] = {
    {"kFileRead", kRegConstantInt, {.i = 3}, 0},
    {"kFileWrite", kRegConstantInt, {.i = 4}, 0},
    {"kFileAppend", kRegConstantInt, {.i = 8}, 0},
    {"kSeekSet", kRegConstantInt, {.i = 0}, 0},
    {"kSeekFromCurrent", kRegConstantInt, {.i = 1}, 0},
    {"kSeekFromEnd", kRegConstantInt, {.i = 2}, 0},
    {nullptr, 0, {.i = 0}, 0},
};

}  // namespace

extern "C" {

SDFileHandle* openQVZ(lua_State* L, const char* path, int* size)
{
    char name[256];
    const size_t len = strlen(path);
    if (len < 4 || strcmp(path + len - 4, ".qvz") != 0) {
        // 250 characters, the 4 of ".qvz" and the terminator make 255 bytes, which fit in name.
        if (len > 250) luaL_error(L, "path too long: %s", path);
        snprintf(name, sizeof name, "%s.qvz", path);
    } else {
        if (len >= sizeof name) luaL_error(L, "path too long: %s", path);
        memcpy(name, path, len + 1);
    }
    const int bytes = sd_filesize(name);
    if (bytes == -1) luaL_error(L, "file not found: %s", name);
    // A file of 16 bytes or fewer holds nothing after the header, and fs_run relies on size - 16
    // being positive.
    if (bytes <= 16) luaL_error(L, "%s isn't a valid QVZ file", name);
    SDFileHandle* file = sd_open(name, kSDOpenRead | kSDOpenReadData);
    if (file == nullptr) luaL_error(L, "sd_open returned NULL");
    qv_clearLoadError();
    if (qv_checkHeader(file, kQVDataFileCode, nullptr, nullptr, nullptr) != 0) {
        // The caller does not own the handle yet, so it has to be closed here before the error is
        // raised.
        sd_close(file);
        const char* why = qv_getLoadError();
        luaL_error(L, "%s", why != nullptr ? why : "bad header");
    }
    *size = bytes;
    return file;
}

// Unlike openHandle this never raises; tx_file_isFileObject tells a closed object from a value of
// another kind.
SDFileHandle* tx_file_openHandleArg(lua_State* L, int index)
{
    auto* f = static_cast<FileObject*>(lua_testClassUserdata(L, index, kFileObjectClass));
    return f != nullptr ? f->file : nullptr;
}

int tx_file_isFileObject(lua_State* L, int index)
{
    return lua_testClassUserdata(L, index, kFileObjectClass) != nullptr ? 1 : 0;
}

void tx_file_closeOpenFiles(void)
{
    // The objects that held these live on the game heap, which goes next.
    for (int i = 0; i < openFileCount; ++i) sd_close(openFiles[i]);
    // The array keeps its room for the next game. The file objects still hold their old handles,
    // so none of them may be used or finalized after this call.
    openFileCount = 0;
}

int tx_file_openFileCount(void) { return openFileCount; }

void tx_registerFilesystem(lua_State* L)
{
    lua_registerStaticClass(L, "quorvane.file", fileFunctions, fileConstants);
    lua_registerClass(L, kFileObjectClass, fileObjectFunctions, nullptr, 0);
}

}
