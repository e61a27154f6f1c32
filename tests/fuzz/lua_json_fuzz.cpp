// Fuzz target of the Lua json library: the bytes are decoded as a string and
// as a userdata holding exactly those bytes (no terminator), which must give
// the same outcome. A decoded value must encode, its text must decode again,
// and from the second round on the pretty text must stay the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/lua/lua_json.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"
#include "platform_double.h"

namespace {

[[noreturn]] void fail(lua_State* L, const char* what)
{
    fprintf(stderr, "%s: %s\n", what, lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "");
    abort();
}

// Calls json.<function> on the value at index; true with the result on the
// top, false with the error message there.
bool call(lua_State* L, const char* function, int index)
{
    index = lua_absindex(L, index);
    lua_getglobal(L, "json");
    lua_getfield(L, -1, function);
    lua_remove(L, -2);
    lua_pushvalue(L, index);
    return lua_pcall(L, 1, 1, 0) == LUA_OK;
}

// json.decode of the value at index: true with the decoded value (which may
// be nil, for null) on the top; false with nil there after a syntax error
// or with the message after a raised error.
bool decode(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    lua_getglobal(L, "json");
    lua_getfield(L, -1, "decode");
    lua_remove(L, -2);
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 2, 0) != LUA_OK) return false;
    const bool ok = lua_isnil(L, -1);  // no error text
    lua_pop(L, 1);
    return ok;
}

std::string text(lua_State* L, int index)
{
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return s != nullptr ? std::string(s, n) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (qvtest::resetPlatform(), true);
    (void)once;
    lua_State* L = luaL_newstate();
    if (L == nullptr) return 0;
    luaL_openlibs(L);
    registerJSON(L);

    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    const int input = lua_gettop(L);
    void* block = lua_newuserdatauv(L, size, 0);
    if (size > 0) memcpy(block, data, size);
    const int inputBlock = lua_gettop(L);

    // decode gives a value, or nil and a message, or raises (an "_array"
    // member that is not a table).
    const bool decoded = decode(L, input);
    const int value = lua_gettop(L);
    const bool decodedBlock = decode(L, inputBlock);
    const int valueBlock = lua_gettop(L);
    if (decoded != decodedBlock) fail(L, "the string and the userdata decoded differently");

    if (decoded) {
        if (!call(L, "encode", value)) fail(L, "a decoded value did not encode");
        const int compact = lua_gettop(L);
        if (!call(L, "encode", valueBlock)) fail(L, "a decoded value did not encode");
        if (text(L, compact) != text(L, -1)) fail(L, "the string and the userdata decoded to other values");
        lua_pop(L, 1);

        if (!decode(L, compact)) fail(L, "encoded text did not decode");
        const int again = lua_gettop(L);
        if (!call(L, "encode", again)) fail(L, "a decoded value did not encode");
        if (!decode(L, -1)) fail(L, "encoded text did not decode");
        const int thrice = lua_gettop(L);
        // The first round may normalise (a float -0 is read back as the
        // integer 0); after it the text is a fixed point. Pretty keys are
        // sorted with table.sort, which refuses to order numbers among
        // strings (an "_array" beside other members).
        if (call(L, "encodePretty", value)) {
            lua_pop(L, 1);
            if (!call(L, "encodePretty", again)) fail(L, "a decoded value did not encode");
            const std::string second = text(L, -1);
            if (!call(L, "encodePretty", thrice) || second != text(L, -1)) {
                fprintf(stderr, "before:\n%s\n", second.c_str());
                fail(L, "the value changed through its text");
            }
        }
    }
    lua_close(L);
    return 0;
}
