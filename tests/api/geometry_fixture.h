// A running game's Lua state for the geometry tests: code runs in it with
// the geometry classes as locals, and results come back as raw floats.
#ifndef QV_TESTS_API_GEOMETRY_FIXTURE_H
#define QV_TESTS_API_GEOMETRY_FIXTURE_H

#include <string.h>

#include <string>
#include <vector>

#include "api/lua/geometry.h"
#include "game_fixture.h"

struct ExactCase {
    std::string code;  // a chunk returning numbers (booleans count 0 or 1)
    std::vector<float> expected;
};

// Results whose maths is exact in single precision must match bit for bit
// (so -0 differs from 0); an expected NaN matches any NaN.
inline void expectExact(const ExactCase& c, const std::vector<float>& got)
{
    ASSERT_EQ(got.size(), c.expected.size()) << c.code;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(c.expected[i] != c.expected[i] ? got[i] != got[i] : memcmp(&got[i], &c.expected[i], 4) == 0)
            << c.code << "\n result " << i + 1 << ": " << got[i] << " expected " << c.expected[i];
}

class GeometryFixture : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        ASSERT_EQ(qv_loadQVX(install("frames", "Geometry").c_str(), nullptr), 0) << error();
        ASSERT_NE(frame(), 0) << error();
        lua_settop(L, 0);
    }

    // The prelude every snippet runs after.
    static std::string prelude()
    {
        return "local g = quorvane.geometry\n"
               "local vector2D, point, size, arc = g.vector2D, g.point, g.size, g.arc\n"
               "local lineSegment, rect, polygon = g.lineSegment, g.rect, g.polygon\n"
               "local affineTransform = g.affineTransform\n"
               // A hit flag and a list of points as flat numbers.
               "local function flat(hit, list)\n"
               "  local out = {hit}\n"
               "  for _, p in ipairs(list) do out[#out + 1] = p.x; out[#out + 1] = p.y end\n"
               "  return table.unpack(out)\n"
               "end\n";
    }

    // Runs the chunk; on success its results are left on the stack and the
    // result is empty, otherwise the error message is returned.
    static std::string run(const std::string& code)
    {
        lua_settop(L, 0);
        if (luaL_loadstring(L, (prelude() + code).c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "(no message)";
            lua_settop(L, 0);
            return message.empty() ? "(empty message)" : message;
        }
        return "";
    }

    // The numbers a "return ..." chunk gives, as floats (booleans as 0/1).
    static std::vector<float> numbers(const std::string& code)
    {
        std::vector<float> out;
        const std::string failure = run(code);
        EXPECT_EQ(failure, "") << code;
        for (int i = 1; i <= lua_gettop(L); ++i) {
            if (lua_type(L, i) == LUA_TBOOLEAN)
                out.push_back(lua_toboolean(L, i) ? 1.0f : 0.0f);
            else
                out.push_back(lua_tonumber(L, i));
        }
        lua_settop(L, 0);
        return out;
    }

    // The first result of a "return ..." chunk as text (tostring).
    static std::string text(const std::string& code)
    {
        const std::string failure = run("return tostring((function(...) return ... end)(" + code + "))");
        if (!failure.empty()) return "error: " + failure;
        std::string out = lua_tostring(L, 1) != nullptr ? lua_tostring(L, 1) : "(nil)";
        lua_settop(L, 0);
        return out;
    }

    static void runAll(const std::vector<ExactCase>& cases)
    {
        for (const ExactCase& c : cases) expectExact(c, numbers(c.code));
    }

    // The error a chunk raises, without the position prefix.
    static std::string raised(const std::string& code)
    {
        const std::string message = run(code);
        if (message.empty()) return "(no error)";
        const std::string prefix = "]:";
        const size_t at = message.find(prefix);
        if (at == std::string::npos) return message;
        const size_t colon = message.find(": ", at + prefix.size());
        return colon == std::string::npos ? message : message.substr(colon + 2);
    }
};

// Distance in units in the last place between two floats (0 when both are
// the same NaN-free value; huge for NaN against a number).
inline uint32_t ulpDistance(float a, float b)
{
    if (a == b) return 0;
    if (a != a || b != b) return (a != a && b != b) ? 0 : UINT32_MAX;
    int32_t ia, ib;
    memcpy(&ia, &a, 4);
    memcpy(&ib, &b, 4);
    if (ia < 0) ia = INT32_MIN - ia;
    if (ib < 0) ib = INT32_MIN - ib;
    const int64_t d = int64_t(ia) - int64_t(ib);
    return uint32_t(d < 0 ? -d : d);
}

#endif
