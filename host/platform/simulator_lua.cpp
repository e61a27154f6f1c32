// The quorvane.simulator table every Lua game gets on the desktop: the Lua
// side of the functions in simulator_api.h.
#include <cstring>

#include "api/gameapi.h"
#include "api/lua/luautil.h"
#include "simulator_api.h"

namespace {

// quorvane.simulator.writeToFile(image, path)
int simulatorWriteToFile(lua_State* L)
{
    // Arguments of the wrong basic type end the call without a word, while a userdata of another
    // class raises a Lua error below.
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_type(L, 2) != LUA_TSTRING) return 0;
    auto* object = static_cast<LuaObject*>(luaL_testudata(L, 1, "quorvane.graphics.image"));
    if (object == nullptr || object->ptr == nullptr) return luaL_typeerror(L, 1, "quorvane.graphics.image");
    tx_graphics_writeToFile(static_cast<LCDBitmap*>(object->ptr), lua_tostring(L, 2));
    return 0;
}

// quorvane.simulator.exit(code)
int simulatorExit(lua_State* L)
{
    // A missing or non-numeric argument exits with code 0.
    const int code = lua_isnumber(L, 1) ? int(lua_tointeger(L, 1)) : 0;
    qvhost::simulatorExit(code);
    return 0;
}

// quorvane.simulator.getURL(url) -> body or nil
int simulatorGetURL(lua_State* L)
{
    const char* url = luaL_checkstring(L, 1);
    char* data = nullptr;
    int length = 0;
    tx_getURL_cpp(url, &data, &length);
    // Refused, failed and empty fetches all become nil. Otherwise Lua copies the bytes by length,
    // so zero bytes survive and the string outlives the buffer that the next fetch frees.
    if (data == nullptr || length <= 0)
        lua_pushnil(L);
    else
        lua_pushlstring(L, data, size_t(length));
    return 1;
}

// quorvane.simulator.openURL(url)
int simulatorOpenURL(lua_State* L)
{
    tx_openURL_cpp(luaL_checkstring(L, 1));
    return 0;
}

}  // namespace

extern "C" void registerSimulator(lua_State* L)
{
    luaL_newmetatable(L, "quorvane.simulator");
    lua_getglobal(L, "quorvane");
    if (lua_istable(L, -1)) {
        // The stack is now metatable, quorvane, metatable; setfield takes the top one as the
        // value, so index -2 is the quorvane table.
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, "simulator");
    }
    // Empties the whole stack, including anything the caller had left on it.
    lua_settop(L, 0);
    lua_addFunction(L, simulatorWriteToFile, "quorvane.simulator.writeToFile");
    lua_addFunction(L, simulatorExit, "quorvane.simulator.exit");
    lua_addFunction(L, simulatorGetURL, "quorvane.simulator.getURL");
    lua_addFunction(L, simulatorOpenURL, "quorvane.simulator.openURL");
}
