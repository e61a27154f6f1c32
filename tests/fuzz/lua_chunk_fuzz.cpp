// Fuzz target of the binary chunk loader: any bytes either load or fail
// with a load error; what loads runs (for a bounded number of
// instructions) without crashing.
#include <cstdint>
#include <cstring>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform_double.h"

static void stop(lua_State* L, lua_Debug*)
{
    luaL_error(L, "instruction budget spent");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (qvtest::resetPlatform(), true);
    (void)once;
    lua_State* L = luaL_newstate();
    if (L == nullptr) return 0;
    // Inputs are chunks without their escape byte, so that the fuzzer does
    // not have to find it.
    std::string chunk("\x1b", 1);
    chunk.append(reinterpret_cast<const char*>(data), size);
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=fuzz", "b") == LUA_OK) {
        lua_sethook(L, stop, LUA_MASKCOUNT, 20000);
        lua_pcall(L, 0, 0, 0);
    }
    lua_close(L);
    return 0;
}
