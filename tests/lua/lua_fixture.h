// Shared helpers of the interpreter tests: a fresh state with the base
// libraries, print captured into a string, and running a chunk.
#ifndef QV_TESTS_LUA_FIXTURE_H
#define QV_TESTS_LUA_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"
}

namespace qvlua {

// What print wrote since the last take.
std::string& printed();

// Compiles and runs source; returns "" on success, else the error text.
std::string run(lua_State* L, const std::string& source, const char* name = "=test");

class LuaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs source and returns what it printed, or "error: <message>".
    std::string out(const std::string& source);
    lua_State* L = nullptr;
};

}  // namespace qvlua

#endif
