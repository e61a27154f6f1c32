// What a hostile game tries against the game API's objects and libraries:
// finalizers called by hand, on other classes' objects and on objects the
// runtime still draws with; objects brought back by finalizers; json nesting
// and userdata text; extreme debug levels. Each case must end in a Lua error
// or a refusal, and the sanitizers must stay quiet.
#include <gmock/gmock.h>

#include "api/lua/luautil.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "graphics_fixture.h"

namespace {

using ::testing::HasSubstr;

struct Case {
    const char* script;
    const char* outcome;  // "" for no error, else a part of the message
};

class HostileGame : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        start();
        ASSERT_EQ(run("g = quorvane.graphics "
                      "image, font, imagetable = g.image.__gc, g.font.__gc, g.imagetable.__gc "
                      // A transform whose fields read, as an object header,
                      // as an owned native pointer 0x4141414141414141.
                      "bits = string.unpack('<f', string.pack('<I4', 0x41414141)) "
                      "hostileTransform = function() "
                      "  local t = quorvane.geometry.affineTransform.new() "
                      "  t.m11, t.m12, t.tx, t.m21, t.m22, t.ty = bits, bits, bits, bits, bits, bits "
                      "  return t "
                      "end "
                      "function filledTable() "
                      "  local t = g.imagetable.new(2) "
                      "  for i = 1, 2 do t:setImage(i, g.image.new(8, 8, g.kColorBlack)) end "
                      "  return t "
                      "end "
                      "function nest(depth) local t = {} for i = 2, depth do t = {t} end return t end"),
                  "");
    }

    void expectCases(const Case* cases, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const std::string error = run(cases[i].script);
            if (*cases[i].outcome == '\0')
                EXPECT_EQ(error, "") << cases[i].script;
            else
                EXPECT_THAT(error, HasSubstr(cases[i].outcome)) << cases[i].script;
            // Whatever the case left behind is collected before the next.
            EXPECT_EQ(run("collectgarbage() collectgarbage()"), "") << cases[i].script;
        }
    }
};

TEST_F(HostileGame, AFinalizerTakesOnlyAnObjectOfItsClass)
{
    static const Case cases[] = {
        {"image(g.getSystemFont())", "quorvane.graphics.image expected, got quorvane.graphics.font"},
        {"image(g.imagetable.new(2))", "quorvane.graphics.image expected, got quorvane.graphics.imagetable"},
        {"image(hostileTransform())", "quorvane.graphics.image expected, got quorvane.geometry.affineTransform"},
        {"font(hostileTransform())", "quorvane.graphics.font expected, got quorvane.geometry.affineTransform"},
        {"imagetable(hostileTransform())",
         "quorvane.graphics.imagetable expected, got quorvane.geometry.affineTransform"},
        {"font(g.image.new(4, 4))", "quorvane.graphics.font expected, got quorvane.graphics.image"},
        {"imagetable(g.image.new(4, 4))", "quorvane.graphics.imagetable expected, got quorvane.graphics.image"},
        {"getmetatable(g.image.new(4, 4)).__gc(g.getSystemFont())", "quorvane.graphics.image expected"},
        {"image({})", "quorvane.graphics.image expected, got table"},
        {"image(setmetatable({}, g.image))", "quorvane.graphics.image.__gc runs only when the collector frees"},
        {"image()", "quorvane.graphics.image expected, got no value"},
        // An _initobj that raises while a font's glyph is wrapped leaves no
        // object that would free the glyph.
        {"g.image._initobj = function() error('refused') end "
         "local ok, e = pcall(g.getSystemFont().getGlyph, g.getSystemFont(), 'A') g.image._initobj = nil "
         "collectgarbage() assert(not ok and e:find('refused'))",
         ""},
        // A class given another class's finalizer: the collector's call is
        // refused the same way (a warning), and nothing is freed.
        {"g.font.__gc = image local f = g.font.new('/System/Fonts/System-14-Bold') "
         "f = nil collectgarbage() g.font.__gc = font",
         ""},
        {"g.imagetable.__gc = font local t = g.imagetable.new(3) t = nil collectgarbage() "
         "g.imagetable.__gc = imagetable",
         ""},
    };
    expectCases(cases, std::size(cases));
}

TEST_F(HostileGame, AnObjectFreedByTheGameRefusesEveryLaterUse)
{
    static const Case cases[] = {
        {"local i = g.image.new(8, 8) image(i) i:draw(0, 0)", "attempt to use a freed quorvane.graphics.image"},
        {"local i = g.image.new(8, 8) image(i) return i.width", "attempt to use a freed quorvane.graphics.image"},
        {"local i = g.image.new(8, 8) image(i) i.x = 1", "attempt to use a freed quorvane.graphics.image"},
        {"local i = g.image.new(8, 8) image(i) g.image.draw(i, 0, 0)",
         "quorvane.graphics.image expected, got freed quorvane.graphics.image"},
        {"local i = g.image.new(8, 8) image(i) image(i)",
         "quorvane.graphics.image expected, got freed quorvane.graphics.image"},
        {"local i = g.image.new(40, 8) image(i) g.setStencilImage(i)", "got freed quorvane.graphics.image"},
        {"local i = g.image.new(40, 8) image(i) g.pushContext(i)", "got freed quorvane.graphics.image"},
        {"local i = g.image.new(8, 8) image(i) g.imagetable.new(2):setImage(1, i)",
         "got freed quorvane.graphics.image"},
        {"local i = g.image.new(8, 8) image(i) "
         "assert(getmetatable(i) == 'freed quorvane.graphics.image') "
         "assert(tostring(i):find('^freed quorvane.graphics.image'))",
         ""},
        {"local t = g.imagetable.new(2) imagetable(t) return #t", "attempt to use a freed quorvane.graphics.imagetable"},
        {"local t = g.imagetable.new(2) imagetable(t) return t[1]", "attempt to use a freed quorvane.graphics.imagetable"},
        {"local t = g.imagetable.new(2) imagetable(t) t[1] = g.image.new(2, 2)",
         "attempt to use a freed quorvane.graphics.imagetable"},
        {"local t = g.imagetable.new(2) imagetable(t) g.imagetable.drawImage(t, 1, 0, 0)",
         "got freed quorvane.graphics.imagetable"},
        {"local f = g.getSystemFont() font(f) f:getHeight()", "attempt to use a freed quorvane.graphics.font"},
        {"local f = g.getSystemFont() font(f) g.setFont(f)", "got freed quorvane.graphics.font"},
        {"local f = g.getSystemFont() font(f) font(f)", "got freed quorvane.graphics.font"},
    };
    expectCases(cases, std::size(cases));
}

TEST_F(HostileGame, AnObjectInUseFreedByTheGameStaysValidForTheRuntime)
{
    // The runtime keeps drawing with the object after the game's __gc call;
    // its memory goes when the collector finds it unused.
    static const Case cases[] = {
        {"local i = g.image.new(16, 16) g.pushContext(i) image(i) i = nil collectgarbage() "
         "g.fillRect(0, 0, 16, 16) g.popContext() collectgarbage()",
         ""},
        {"local i = g.image.new(16, 16) g.lockFocus(i) image(i) i = nil collectgarbage() "
         "g.drawLine(0, 0, 15, 15) g.unlockFocus() collectgarbage()",
         ""},
        {"local s = g.image.new(32, 32, g.kColorBlack) g.setStencilImage(s) image(s) s = nil collectgarbage() "
         "g.fillRect(0, 0, 40, 40) g.clearStencil() collectgarbage() g.fillRect(0, 0, 40, 40)",
         ""},
        {"local t = filledTable() local c = t:getImage(1) image(c) c = nil collectgarbage() "
         "t:drawImage(1, 0, 0) t = nil collectgarbage()",
         ""},
        {"local t = g.imagetable.new(2) local i = g.image.new(8, 8, g.kColorBlack) t:setImage(1, i) image(i) "
         "i = nil collectgarbage() t:drawImage(1, 0, 0)",
         ""},
        {"local t = filledTable() local c = t:getImage(1) imagetable(t) t = nil collectgarbage() "
         "c:draw(0, 0) c = nil collectgarbage()",
         ""},
        {"local f = g.getSystemFont() local a = f:getGlyph('A') font(f) f = nil collectgarbage() a:draw(0, 0) "
         "g.drawText('in use', 0, 0)",
         ""},
        {"local i = g.image.new(8, 8) local m = i:getMaskImage() image(i) i = nil collectgarbage() m:draw(0, 0)",
         ""},
        // The game calls the finalizer from code a finalizer runs, and from
        // a coroutine: still the game's call, not the collector's.
        {"local i = g.image.new(16, 16) g.pushContext(i) "
         "setmetatable({}, {__gc = function() image(i) end}) collectgarbage() i = nil collectgarbage() "
         "g.fillRect(0, 0, 16, 16) g.popContext()",
         ""},
        {"local i = g.image.new(16, 16) g.pushContext(i) coroutine.wrap(image)(i) i = nil collectgarbage() "
         "g.fillRect(0, 0, 16, 16) g.popContext()",
         ""},
    };
    expectCases(cases, std::size(cases));
}

TEST_F(HostileGame, AnObjectBroughtBackByAFinalizerIsFreed)
{
    // The table's finalizer runs first (it was made last) and keeps the
    // image, whose own finalizer then frees it all the same.
    ASSERT_EQ(run("do local i = g.image.new(8, 8) setmetatable({}, {__gc = function() kept = i end}) end "
                  "collectgarbage() collectgarbage()"),
              "");
    EXPECT_EQ(eval("kept ~= nil"), "true");
    EXPECT_THAT(run("kept:draw(0, 0)"), HasSubstr("attempt to use a freed quorvane.graphics.image"));
    EXPECT_THAT(run("g.image.getSize(kept)"), HasSubstr("got freed quorvane.graphics.image"));

    // A table cell shares the rows of the image stored in it: a finalizer
    // that runs after the image was made unreachable, and before the
    // table's own, finds the cell intact; the kept table is freed after.
    ASSERT_EQ(run("do "
                  "  local t = g.imagetable.new(2) "
                  "  setmetatable({}, {__gc = function() t:drawImage(1, 0, 0) drawn = true end}) "
                  "  t:setImage(1, g.image.new(8, 8, g.kColorBlack)) "
                  "  setmetatable({}, {__gc = function() keptTable = t end}) "
                  "end "
                  "collectgarbage() collectgarbage() collectgarbage()"),
              "");
    EXPECT_EQ(eval("drawn"), "true");
    EXPECT_THAT(run("keptTable:drawImage(1, 0, 0)"), HasSubstr("attempt to use a freed quorvane.graphics.imagetable"));
}

TEST_F(HostileGame, ChecksTakeRegisteredSubclassesOnly)
{
    ASSERT_EQ(lua_registerClass(L, "hostile.base", nullptr, nullptr, 0), 1);
    ASSERT_EQ(lua_registerClass(L, "hostile.derived", nullptr, nullptr, 0), 1);
    ASSERT_EQ(lua_registerClass(L, "hostile.other", nullptr, nullptr, 0), 1);
    EXPECT_EQ(lua_setSuperclass(L, "hostile.derived", "hostile.base"), 1);
    EXPECT_EQ(lua_setSuperclass(L, "hostile.derived", "hostile.missing"), 0);
    EXPECT_EQ(lua_gettop(L), 0);

    LuaObject* derived = newObjectUserdata(L, nullptr, "hostile.derived");
    LuaObject* base = newObjectUserdata(L, nullptr, "hostile.base");
    newObjectUserdata(L, nullptr, "hostile.other");
    EXPECT_EQ(lua_testObject(L, 1, "hostile.base"), derived);
    EXPECT_EQ(lua_testObject(L, 1, "hostile.derived"), derived);
    EXPECT_EQ(lua_testObject(L, 2, "hostile.base"), base);
    EXPECT_EQ(lua_testObject(L, 2, "hostile.derived"), nullptr);
    EXPECT_EQ(lua_testObject(L, 3, "hostile.base"), nullptr);
    EXPECT_EQ(lua_testObject(L, 1, "hostile.missing"), nullptr);
    lua_pushlightuserdata(L, derived);
    EXPECT_EQ(lua_testObject(L, 4, "hostile.base"), nullptr);
    EXPECT_EQ(lua_gettop(L), 4);
    lua_settop(L, 0);

    // A game cannot forge the link: the class tables' fields do not count.
    ASSERT_EQ(run("hostile.other.__index = hostile.base hostile.other.__name = 'hostile.base'"), "");
    newObjectUserdata(L, nullptr, "hostile.other");
    EXPECT_EQ(lua_testObject(L, 1, "hostile.base"), nullptr);
    lua_settop(L, 0);
}

TEST_F(HostileGame, JsonRefusesDeepTablesAndReadsUserdataOnlyWithinTheirBlock)
{
    // A game's data folder for encodeToFile.
    for (const char* folder : {"Data", "Games/Foo.qvx"})
        std::filesystem::create_directories(std::filesystem::path(disk.path()) / folder);
    sd_setAllowsDataMasking(1);
    ASSERT_EQ(sd_setWorkingPath("/Games/Foo.qvx"), 0);
    ASSERT_EQ(sd_setBundleID("com.example.foo"), 0);
    static int lightTarget = 0;
    lua_pushlightuserdata(L, &lightTarget);
    lua_setglobal(L, "light");
    static const Case cases[] = {
        {"json.encode(nest(100000))", "json: tables nested deeper than 512 levels"},
        {"json.encodePretty(nest(100000))", "json: tables nested deeper than 512 levels"},
        {"json.encodeToFile('deep.json', nest(100000))", "json: tables nested deeper than 512 levels"},
        {"json.encodeToFile('deep.json', true, nest(100000))", "json: tables nested deeper than 512 levels"},
        {"json.encode(nest(513))", "json: tables nested deeper than 512 levels"},
        {"local t = json.decode(json.encode(nest(512))) for i = 1, 511 do t = t[1] end "
         "assert(next(t) == nil)",
         ""},
        {"local t = {} t.t = t assert(json.encode(t) == '{\"t\":\"RECURSION ERROR\"}')", ""},
        // A transform is 24 bytes with no NUL: "[" 22 ones "]".
        {"local t = quorvane.geometry.affineTransform.new() "
         "local f = function(s) return (string.unpack('<f', s)) end "
         "t.m11, t.m12, t.tx, t.m21, t.m22, t.ty = f('[111'), f('1111'), f('1111'), f('1111'), f('1111'), "
         "f('111]') "
         "local v = json.decode(t) assert(type(v) == 'table' and v[1] > 1e21, tostring(v))",
         ""},
        {"local t = quorvane.geometry.affineTransform.new() "
         "t.m11, t.m12, t.tx, t.m21, t.m22, t.ty = bits, bits, bits, bits, bits, bits "
         "local v, e = json.decode(t) assert(v == nil and e ~= nil)",
         ""},
        {"local v, e = json.decode(g.image.new(8, 8)) assert(v == nil)", ""},
        {"json.decode(light)", "bad argument #1 to 'decode' (string expected, got light userdata)"},
    };
    expectCases(cases, std::size(cases));
}

TEST_F(HostileGame, DebugLevelsAtTheEndsOfTheIntegerRange)
{
    static const Case cases[] = {
        // Lua integers are 32 bits: the levels at both ends of the int range.
        {"assert(debug.traceback(nil, math.maxinteger) == 'stack traceback:')", ""},
        {"assert(debug.traceback(nil, math.mininteger) == 'stack traceback:')", ""},
        {"assert(debug.traceback('m', math.maxinteger) == 'm\\nstack traceback:')", ""},
        {"assert(debug.traceback('m', math.mininteger) == 'm\\nstack traceback:')", ""},
        {"local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
         "assert(debug.traceback(co, nil, math.maxinteger) == 'stack traceback:') "
         "assert(debug.traceback(co, nil, math.mininteger) == 'stack traceback:')",
         ""},
        {"assert(debug.getinfo(math.maxinteger) == nil and debug.getinfo(math.mininteger) == nil)", ""},
        {"assert(debug.traceback('m', 1):find('^m\\nstack traceback:\\n'))", ""},
    };
    expectCases(cases, std::size(cases));
}

TEST_F(HostileGame, NumbersAtTheEndsOfTheirRangeAreTakenWithoutOverflow)
{
    static const Case cases[] = {
        // A button mask that no integer holds reads as no button.
        {"assert(quorvane.buttonIsPressed(0/0) == false)", ""},
        {"assert(quorvane.buttonJustPressed(math.huge) == false)", ""},
        {"assert(quorvane.buttonJustReleased(-math.huge) == false)", ""},
        {"assert(quorvane.buttonIsPressed(1e30) == false)", ""},
        // The collector's parameters at the ends of the range: the step that
        // follows must not overflow its size.
        {"collectgarbage('incremental', math.maxinteger, math.maxinteger, 62) "
         "local t = {} for i = 1, 2000 do t[i] = {i} end collectgarbage('step') "
         "collectgarbage('incremental', 200, 100, 13)",
         ""},
    };
    expectCases(cases, std::size(cases));
}

}  // namespace
