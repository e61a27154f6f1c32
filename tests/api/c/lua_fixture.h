// The probe loaded as a mixed game (its qvex.so beside a main.qvz built by
// qvxbuild), with the test acting as more of the C game: it calls the Lua
// and sprite tables through qv_capi and runs Lua chunks in the game's state.
#ifndef QV_TESTS_API_C_LUA_FIXTURE_H
#define QV_TESTS_API_C_LUA_FIXTURE_H

#include <string>

#include "api/gameapi.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "probe_fixture.h"

class ProbeLua : public ProbeGame {
protected:
    const qv_lua* lua = nullptr;
    const qv_sprite* sprite = nullptr;

    // Loads the mixed probe with the group; the game has its Lua state.
    void loadMixed(const char* group = "events")
    {
        makeProbe("/Games/Probe.qvx", "com.example.probe");
        ASSERT_EQ(load("/Games/Probe.qvx", group), 0) << (qv_getError() ? qv_getError() : "");
        ASSERT_NE(L, nullptr);
        lua = qv_capi->lua;
        sprite = qv_capi->sprite;
        ASSERT_NE(lua, nullptr);
        ASSERT_NE(sprite, nullptr);
    }

    // Runs a chunk in a protected call; "" or the error text. The stack is
    // left as it was.
    static std::string run(const std::string& chunk)
    {
        lua_State* st = L;
        const int top = lua_gettop(st);
        std::string error;
        if (luaL_loadstring(st, chunk.c_str()) != LUA_OK || lua_pcall(st, 0, 0, 0) != LUA_OK)
            error = lua_tostring(st, -1) != nullptr ? lua_tostring(st, -1) : "(non-string error)";
        lua_settop(st, top);
        return error;
    }

    // tostring of a Lua expression.
    static std::string eval(const std::string& expression)
    {
        lua_State* st = L;
        const int top = lua_gettop(st);
        std::string out = "(error)";
        if (luaL_loadstring(st, ("return tostring(" + expression + ")").c_str()) == LUA_OK &&
            lua_pcall(st, 0, 1, 0) == LUA_OK)
            out = lua_tostring(st, -1);
        else
            out = std::string("(error) ") + (lua_tostring(st, -1) ? lua_tostring(st, -1) : "");
        lua_settop(st, top);
        return out;
    }

    // A full collection that also frees what the finalizers let go.
    static void collect()
    {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
};

#endif
