// qvlua: runs a Lua source file, or a chunk compiled by qvluac, with the
// runtime's interpreter and the standard library set games get, plus `load`
// (the base library has none).
// The state lives on host memory, outside the game heap and its allocation
// log, under the game heap's ceiling: a script that grows past it gets "not
// enough memory" as a game does. Used by the conformance scripts and the
// benchmarks.
//
//   qvlua [-l file]... script.lua [arguments...]
//
// Each -l file (source or a compiled chunk) runs first, in the order given,
// in the same state as the script: the conformance scripts load their shared
// check functions this way. The arguments are the strings arg[1], arg[2] ...
// of the global `arg`, whose arg[0] is the script path. Exit status 0 when
// every file ran to its end, 1 after an error (its traceback on standard
// error), 2 for bad usage.
#include <stdio.h>
#include <string.h>

#include <stdlib.h>

#include "base/mem.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

namespace {

// Host memory with the game heap's default ceiling on the bytes held.
struct Budget {
    size_t used = 0;
    size_t limit = size_t(kQVDefaultHostHeapLimit);
};

void* budgetAlloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    Budget* b = static_cast<Budget*>(ud);
    if (ptr == nullptr) osize = 0;
    if (nsize == 0) {
        free(ptr);
        b->used -= osize < b->used ? osize : b->used;
        return nullptr;
    }
    if (nsize > osize && nsize - osize > b->limit - b->used) return nullptr;
    void* block = realloc(ptr, nsize);
    if (block != nullptr) b->used = (osize < b->used ? b->used - osize : 0) + nsize;
    return block;
}

// Stack slot load keeps the reader function's last piece in.
constexpr int READER_SLOT = 5;

const char* readPiece(lua_State* L, void* /*ud*/, size_t* size)
{
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, READER_SLOT);
    return lua_tolstring(L, READER_SLOT, size);
}

// load (chunk [, chunkname [, mode [, env]]]) as in Lua 5.4.
int tool_load(lua_State* L)
{
    size_t len;
    const char* s = lua_tolstring(L, 1, &len);
    const char* mode = luaL_optstring(L, 3, "bt");
    int env = !lua_isnone(L, 4) ? 4 : 0;
    int status;
    if (s != nullptr) {
        const char* name = luaL_optstring(L, 2, s);
        status = luaL_loadbufferx(L, s, len, name, mode);
    } else {
        const char* name = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, READER_SLOT);
        status = lua_load(L, readPiece, nullptr, name, mode);
    }
    if (status != LUA_OK) {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (env != 0) {
        lua_pushvalue(L, env);
        if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
    }
    return 1;
}

int messageHandler(lua_State* L)
{
    const char* msg = lua_tostring(L, 1);
    if (msg == nullptr) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

void setArguments(lua_State* L, const char* path, int argc, char** argv)
{
    lua_createtable(L, argc, 1);
    lua_pushstring(L, path);
    lua_rawseti(L, -2, 0);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "arg");
}

// Loads one file (source or a binary chunk from qvluac; the loader checks
// chunks) and runs it as a chunk without arguments. Returns false after
// printing the error.
bool runFile(lua_State* L, const char* path)
{
    lua_pushcfunction(L, messageHandler);
    int handler = lua_gettop(L);
    int status = luaL_loadfilex(L, path, "bt");
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, handler);
    if (status != LUA_OK) {
        const char* msg = lua_tostring(L, -1);
        fprintf(stderr, "qvlua: %s\n", msg != nullptr ? msg : "(error object is not a string)");
    }
    lua_settop(L, handler - 1);
    return status == LUA_OK;
}

}  // namespace

int main(int argc, char** argv)
{
    // Options come first: "-l file" any number of times, then the script.
    int first = 1;
    while (first < argc && strcmp(argv[first], "-l") == 0) {
        if (first + 1 >= argc) break;
        first += 2;
    }
    if (first >= argc || strcmp(argv[first], "-l") == 0) {
        fprintf(stderr, "usage: qvlua [-l file]... script.lua [arguments...]\n");
        return 2;
    }
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        fprintf(stderr, "qvlua: cannot create a Lua state\n");
        return 1;
    }
    // The blocks the state was made with came from the same realloc and
    // free, so it can switch to the counting allocator now; their few bytes
    // stay outside the count.
    static Budget budget;
    lua_setallocf(L, budgetAlloc, &budget);
    luaL_openlibs(L);
    lua_pushcfunction(L, tool_load);
    lua_setglobal(L, "load");
    const char* script = argv[first];
    setArguments(L, script, argc - first - 1, argv + first + 1);
    bool ok = true;
    for (int i = 1; ok && i < first; i += 2) ok = runFile(L, argv[i + 1]);
    if (ok) ok = runFile(L, script);
    lua_close(L);
    fflush(stdout);
    return ok ? 0 : 1;
}
