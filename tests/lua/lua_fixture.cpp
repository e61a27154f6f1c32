/*
 * Runs Lua chunks for the tests and routes print into one process-wide string, which SetUp and
 * each out call empty first.
 */
#include "lua_fixture.h"

#include "platform_double.h"

namespace qvlua {

std::string& printed()
{
    static std::string text;
    return text;
}

static void capture(const char* bytes, size_t len)
{
    printed().append(bytes, len);
}

std::string run(lua_State* L, const std::string& source, const char* name)
{
    int top = lua_gettop(L);
    int status = luaL_loadbuffer(L, source.data(), source.size(), name);
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
    std::string err;
    if (status != LUA_OK) {
        const char* msg = lua_tostring(L, -1);
        err = msg ? msg : "(error object is not a string)";
        if (err.empty()) err = "(empty error)";
    }
    // Only after err holds its own copy, since this drops the message from the stack.
    lua_settop(L, top);
    return err;
}

void LuaTest::SetUp()
{
    qvtest::resetPlatform();
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    lua_setWriteFunction(capture);
    printed().clear();
}

void LuaTest::TearDown()
{
    // Closes first, so output from finalizers still reaches capture.
    if (L) lua_close(L);
    lua_setWriteFunction(nullptr);
}

std::string LuaTest::out(const std::string& source)
{
    printed().clear();
    std::string err = run(L, source);
    if (!err.empty()) return "error: " + err;
    return printed();
}

}  // namespace qvlua
