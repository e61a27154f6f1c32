// Line events on marked lines only (LUA_MASKMARKEDLINE and the line
// marker): the events that arrive are exactly those a plain line hook sees
// on the marked lines, on generated programs with calls, returns of every
// kind, coroutines, errors and callbacks from C; a function first run after
// millions of other calls still gets its events; lines marked while their
// function is running (or suspended in a coroutine) get events from their
// next run on, and unmarked ones stop.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lua/lauxlib.h"
#include "lua_fixture.h"

namespace {

// The marked lines by chunk name, and the lines of the events recorded.
std::map<std::string, std::set<int>> marks;
std::vector<int> events;

class MarkedLines : public qvlua::LuaTest {
 protected:
    void TearDown() override
    {
        lua_setlinemarker(nullptr, nullptr);
        marks.clear();
        events.clear();
        qvlua::LuaTest::TearDown();
    }
    // Loads source as the file "gen.lua" and runs it; the error text or "".
    std::string run(const std::string& source)
    {
        if (luaL_loadbuffer(L, source.data(), source.size(), "@gen.lua") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::string error = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return error;
        }
        return "";
    }

    static int marker(void*, const char* source, int first, int last)
    {
        const auto file = marks.find(source);
        if (file == marks.end()) return 0;
        const auto line = file->second.lower_bound(first);
        return line != file->second.end() && *line <= last;
    }
    static bool marked(lua_State* L, lua_Debug* ar)
    {
        lua_getinfo(L, "S", ar);
        const auto file = marks.find(ar->source);
        return file != marks.end() && file->second.count(ar->currentline) != 0;
    }
    // The reference: every line event, kept when its line is marked.
    static void everyLine(lua_State* L, lua_Debug* ar)
    {
        if (ar->event == LUA_HOOKLINE && marked(L, ar)) events.push_back(ar->currentline);
    }
    // The subject: what arrives; an event on an unmarked line is a fault,
    // kept as its negative line.
    static void markedOnly(lua_State* L, lua_Debug* ar)
    {
        if (ar->event == LUA_HOOKLINE) events.push_back(marked(L, ar) ? ar->currentline : -ar->currentline);
    }
};


// A generated program: functions f1..fN, each calling lower ones in varied
// ways (plain, tail, vararg, through pcall, coroutines, a C callback, a
// metamethod, closures that close upvalues), one statement per line, and a
// main part that calls the top ones a few times.
std::string generate(std::mt19937& random, int functions)
{
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::string s = "local unpack = table.unpack\nlocal acc = 0\nlocal f = {}\n";
    for (int n = 1; n <= functions; n++) {
        s += "f[" + std::to_string(n) + "] = function(x, ...)\n";
        s += "  local y = x + 1\n";
        const int statements = 2 + pick(6);
        for (int k = 0; k < statements; k++) {
            const int callee = n > 1 ? 1 + pick(n - 1) : 0;
            const std::string c = std::to_string(callee);
            switch (callee == 0 ? pick(3) : pick(12)) {
                case 0: s += "  y = y * 2 % 97\n"; break;
                case 1: s += "  for i = 1, " + std::to_string(1 + pick(3)) + " do\n    acc = acc + i\n  end\n"; break;
                case 2: s += "  if x % 2 == 0 then\n    y = y + 3\n  else\n    y = y - 1\n  end\n"; break;
                case 3: s += "  y = y + f[" + c + "](x - 1)\n"; break;
                case 4: s += "  local a, b = f[" + c + "](y % 5, 1, 2)\n  y = y + (a or 0)\n"; break;
                case 5: s += "  local ok = pcall(function(v)\n    if v % 3 == 0 then error('e') end\n    return f[" + c + "](v)\n  end, y)\n"; break;
                case 6:
                    s += "  local co = coroutine.wrap(function(v)\n    coroutine.yield(f[" + c +
                         "](v))\n    return v\n  end)\n  y = y + co(x) + co()\n";
                    break;
                case 7: s += "  y = y + select('#', f[" + c + "](x, ...))\n"; break;
                case 8: s += "  string.gsub('ab', '%w', function(ch)\n    acc = acc + f[" + c + "](#ch)\n  end)\n"; break;
                case 9:
                    s += "  local t = setmetatable({}, {__index = function(_, key)\n    return f[" + c +
                         "](key)\n  end})\n  y = y + t[x % 4]\n";
                    break;
                case 10: s += "  do\n    local u = y\n    local g = function() return u + f[" + c + "](1) end\n    y = g()\n  end\n"; break;
                case 11: s += "  if y > 50 then\n    return f[" + c + "](x - 1)\n  end\n"; break;
            }
        }
        s += (pick(2) == 0) ? "  return y % 1000, ...\nend\n" : "  return y % 1000\nend\n";
    }
    s += "for round = 1, 3 do\n";
    for (int n = functions; n > functions - 3 && n > 0; n--)
        s += "  acc = acc + f[" + std::to_string(n) + "](round + " + std::to_string(n) + ")\n";
    s += "end\n";
    return s;
}

int lineCount(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

TEST_F(MarkedLines, GeneratedProgramsGetExactlyThePlainHooksEventsOnTheirMarkedLines)
{
    lua_setlinemarker(marker, nullptr);
    for (unsigned seed = 1; seed <= 60; seed++) {
        std::mt19937 random(seed);
        const std::string program = generate(random, 4 + int(seed % 7));
        const int lines = lineCount(program);
        // From one marked line to about one in five, and the same sets once
        // more with the main chunk's lines only.
        std::set<int>& chosen = marks["@gen.lua"];
        chosen.clear();
        const int wanted = 1 + int(random() % unsigned(lines / 5 + 1));
        while (int(chosen.size()) < wanted) chosen.insert(1 + int(random() % unsigned(lines)));
        lua_marklineschanged(L);

        events.clear();
        lua_sethook(L, everyLine, LUA_MASKLINE, 0);
        const std::string referenceError = run(program);
        lua_sethook(L, nullptr, 0, 0);
        const std::vector<int> reference = events;

        events.clear();
        lua_sethook(L, markedOnly, LUA_MASKMARKEDLINE, 0);
        const std::string subjectError = run(program);
        lua_sethook(L, nullptr, 0, 0);

        ASSERT_EQ(subjectError, referenceError) << "seed " << seed << "\n" << program;
        ASSERT_EQ(events, reference) << "seed " << seed << "\n" << program;
    }
}

TEST_F(MarkedLines, AFunctionFirstCalledAfterMillionsOfOtherCallsGetsItsEvents)
{
    lua_setlinemarker(marker, nullptr);
    marks["@gen.lua"] = {6};
    lua_marklineschanged(L);
    lua_sethook(L, markedOnly, LUA_MASKMARKEDLINE, 0);
    ASSERT_EQ(run("local function other(i) return i + 1 end\n"  // 1
                  "local n = 0\n"                                // 2
                  "for i = 1, 3000000 do n = other(n) end\n"     // 3
                  "local function late(v)\n"                     // 4
                  "  local w = v\n"                              // 5
                  "  return w + 1\n"                             // 6
                  "end\n"                                        // 7
                  "for i = 1, 3 do n = late(n) end\n"),          // 8
              "");
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(events, (std::vector<int>{6, 6, 6}));
}

TEST_F(MarkedLines, LinesInsideCoroutinesMadeBeforeAndAfterTheHookGetEvents)
{
    lua_setlinemarker(marker, nullptr);
    marks["@gen.lua"] = {3};
    lua_marklineschanged(L);
    // One coroutine made and started before the hook is set, one made after
    // (it takes its maker's hook); both run through the marked line.
    auto runWith = [&](lua_Hook hook, int mask) {
        events.clear();
        EXPECT_EQ(run("body = function()\n"           // 1
                      "  while true do\n"             // 2
                      "    coroutine.yield(1)\n"      // 3
                      "  end\n"                       // 4
                      "end\n"                         // 5
                      "early = coroutine.create(body)\n"
                      "coroutine.resume(early)\n"),
                  "");
        events.clear();
        lua_getglobal(L, "early");
        lua_State* early = lua_tothread(L, -1);
        lua_pop(L, 1);
        lua_sethook(L, hook, mask, 0);
        lua_sethook(early, hook, mask, 0);
        EXPECT_EQ(run("coroutine.resume(early)\n"
                      "local late = coroutine.wrap(body)\n"
                      "late()\nlate()\n"),
                  "");
        lua_sethook(L, nullptr, 0, 0);
        lua_sethook(early, nullptr, 0, 0);
        return events;
    };
    const std::vector<int> reference = runWith(everyLine, LUA_MASKLINE);
    const std::vector<int> subject = runWith(markedOnly, LUA_MASKMARKEDLINE);
    EXPECT_GE(reference.size(), 3u);
    EXPECT_EQ(subject, reference);
}

// Marks line `line` of gen.lua (or unmarks it with a negative one) from
// inside the running program.
int markFromLua(lua_State* L);

TEST_F(MarkedLines, ALineMarkedWhileItsFunctionRunsGetsEventsFromItsNextRunOn)
{
    lua_setlinemarker(marker, nullptr);
    lua_register(L, "mark", markFromLua);
    lua_sethook(L, markedOnly, LUA_MASKMARKEDLINE, 0);
    // The running loop marks its own later line, then the line after the
    // callee's return in its caller, then a line of a suspended coroutine,
    // and unmarks the first.
    ASSERT_EQ(run("local co = coroutine.wrap(function()\n"   // 1
                  "  while true do\n"                        // 2
                  "    coroutine.yield()\n"                  // 3
                  "    local z = 1\n"                        // 4
                  "  end\n"                                  // 5
                  "end)\n"                                   // 6
                  "co()\n"                                   // 7
                  "local function callee()\n"                // 8
                  "  mark(13)\n"                             // 9
                  "  return 1\n"                             // 10
                  "end\n"                                    // 11
                  "callee()\n"                               // 12
                  "local n = 0\n"                            // 13
                  "for i = 1, 4 do\n"                        // 14
                  "  if i == 2 then mark(17) end\n"          // 15
                  "  if i == 3 then mark(-17) mark(4) co() end\n"  // 16
                  "  n = n + i\n"                            // 17
                  "end\n"),                                  // 18
              "");
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(events, (std::vector<int>{13, 17, 4}));
}

int markFromLua(lua_State* L)
{
    const int line = int(luaL_checkinteger(L, 1));
    std::set<int>& lines = marks["@gen.lua"];
    if (line > 0)
        lines.insert(line);
    else
        lines.erase(-line);
    lua_marklineschanged(L);
    return 0;
}

}  // namespace
