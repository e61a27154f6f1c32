// qvluac: compiles Lua source to a binary chunk with the runtime's own
// compiler and chunk writer.
//
//   qvluac [-s] [-o output] input.lua
//
// -s leaves out debug information; the output defaults to "luac.out".
// Exit status 0 on success, 1 when the source does not compile or the
// output cannot be written, 2 for bad usage.
#include <stdio.h>
#include <string.h>

#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

int writeChunk(lua_State* /*L*/, const void* p, size_t size, void* ud)
{
    return fwrite(p, 1, size, static_cast<FILE*>(ud)) == size ? 0 : 1;
}

int usage()
{
    fprintf(stderr, "usage: qvluac [-s] [-o output] input.lua\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* output = "luac.out";
    const char* input = nullptr;
    int strip = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-s") == 0) {
            strip = 1;
        } else if (strcmp(argv[i], "-o") == 0) {
            if (++i >= argc) return usage();
            output = argv[i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage();
        } else if (input == nullptr) {
            input = argv[i];
        } else {
            return usage();
        }
    }
    if (input == nullptr) return usage();

    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        fprintf(stderr, "qvluac: cannot create a Lua state\n");
        return 1;
    }
    int rc = 0;
    if (luaL_loadfilex(L, input, "t") != LUA_OK) {
        fprintf(stderr, "qvluac: %s\n", lua_tostring(L, -1));
        rc = 1;
    } else {
        FILE* out = fopen(output, "wb");
        if (out == nullptr) {
            fprintf(stderr, "qvluac: cannot open %s\n", output);
            rc = 1;
        } else {
            int failed = lua_dump(L, writeChunk, out, strip);
            if (fclose(out) != 0) failed = 1;
            if (failed) {
                fprintf(stderr, "qvluac: cannot write %s\n", output);
                remove(output);
                rc = 1;
            }
        }
    }
    lua_close(L);
    return rc;
}
