// The value of a Lua expression in the running game's state, as tostring
// gives it, or "error: ..." when it fails; the stack is left as it was.
#ifndef QV_TESTS_LUA_EVAL_H
#define QV_TESTS_LUA_EVAL_H

#include <string>

#include "system/quorvane.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace qvtest {

inline std::string evalInGame(const std::string& expression)
{
    if (L == nullptr) return "(no game)";
    const int top = lua_gettop(L);
    std::string out;
    if (luaL_loadstring(L, ("return tostring(" + expression + ")").c_str()) != LUA_OK ||
        lua_pcall(L, 0, 1, 0) != LUA_OK)
        out = std::string("error: ") + lua_tostring(L, -1);
    else
        out = lua_tostring(L, -1);
    lua_settop(L, top);
    return out;
}

}  // namespace qvtest

#endif
