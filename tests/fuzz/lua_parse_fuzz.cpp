// Fuzz target of the Lua compiler: any text either compiles or fails with
// a syntax error, and whatever compiles writes a chunk that the binary
// loader accepts again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform_double.h"

static int writer(lua_State*, const void* p, size_t sz, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (qvtest::resetPlatform(), true);
    (void)once;
    lua_State* L = luaL_newstate();
    if (L == nullptr) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    if (luaL_loadbufferx(L, size ? text : "", size, "=fuzz", "t") == LUA_OK) {
        for (int strip = 0; strip <= 1; strip++) {
            std::string chunk;
            if (lua_dump(L, writer, &chunk, strip) != 0) abort();
            if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=fuzz", "b") != LUA_OK) {
                // the loader refused what the compiler wrote
                fprintf(stderr, "%s\n", lua_tostring(L, -1));
                abort();
            }
            lua_pop(L, 1);
        }
    }
    lua_close(L);
    return 0;
}
