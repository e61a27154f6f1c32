// quorvane.getSystemMenu, quorvane.menu and quorvane.menu.item over the
// system menu, driven through the menu screen with the fake clock: initial
// values, the item limit, the item's fields, the callbacks the menu runs
// when it closes, and the lives of items and their callbacks.
#include "base/timer.h"
#include "lua_files_fixture.h"
#include "screens/menu.h"
#include "screens/menuscreen.h"
#include "system/buttons.h"

namespace {

// Starts each test from a bare Lua state with the system menu in the global `menu`. Tests add
// items from Lua, then work the menu by hand: a click puts a press and its release into one frame,
// and openMenu and runUntilClosed step further frames until the animation or the menu has ended.
// What a callback did is read back from Lua globals, since locals end with their chunk.
class MenuBindings : public LuaFilesFixture {
protected:
    void SetUp() override
    {
        LuaFilesFixture::SetUp();
        startBare();
        qv_resetMenuButtonState();
        buttonClicked();  // Menu seen up once
        ASSERT_EQ(run("menu = quorvane.getSystemMenu()"), "");
    }
    void TearDown() override
    {
        qv_deinitMenu();
        qv_resetMenuButtonState();
        LuaFilesFixture::TearDown();
    }

    // Latches the buttons before the menu looks at them, so a press made just before the call
    // counts in this frame; the clock moves last, by 20 ms.
    int menuFrame()
    {
        latchButtonEvents();
        const int used = qv_updateMenu();
        qv_updateTimers();
        qvtest::advanceMillis(20);
        return used;
    }
    void click(uint32_t button)
    {
        buttonDown(button);
        buttonUp(button);
        menuFrame();
    }
    // Allows 40 frames, 800 ms of the fake clock, for the opening animation. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    void openMenu()
    {
        click(kButtonMenu);
        ASSERT_TRUE(qv_menuIsRunning());
        for (int i = 0; i < 40 && qv_menuIsAnimating(); ++i) menuFrame();
        ASSERT_EQ(qv_menuIsAnimating(), 0);
    }
    void runUntilClosed()
    {
        for (int i = 0; i < 60 && qv_menuIsRunning(); ++i) menuFrame();
        ASSERT_FALSE(qv_menuIsRunning());
    }
};

struct InitialCase {
    const char* initial;
    const char* shown;
};

TEST_F(MenuBindings, OptionsTakeTheirInitialValueByNumberOrText)
{
    // Numbers count from 1, so 3 picks 'hard', while 0 and 4 fall outside the three options.
    // Those, an unknown text and nil all give the first option.
    const InitialCase cases[] = {
        {"3", "hard"}, {"4", "easy"}, {"0", "easy"}, {"'normal'", "normal"}, {"'nope'", "easy"}, {"nil", "easy"},
    };
    for (const InitialCase& c : cases) {
        EXPECT_EQ(results(std::string("menu:removeAllMenuItems() local item = menu:addOptionsMenuItem('Level', "
                                      "{'easy', 'normal', 'hard'}, ") +
                          c.initial + ", function() end) return item:getValue()"),
                  c.shown)
            << c.initial;
    }
    // The menu row holds the same option.
    qv_setupMenuItems();
    QVMenuItem* row = qv_menuItemForRow(0);
    ASSERT_NE(row, nullptr);
    // The last case, nil, left 'easy' selected: the C item counts options from 0 where Lua counts
    // from 1.
    EXPECT_EQ(row->value, 0);
    EXPECT_EQ(row->optionTitles->count, 3u);
}

TEST_F(MenuBindings, AFourthItemIsRefusedAndOptionsAreChecked)
{
    // The leading nil shows that the refusal is returned as a value; had the call raised an error,
    // results would give a text beginning with "error:".
    EXPECT_EQ(results("for i = 1, 3 do assert(menu:addMenuItem('item' .. i, function() end)) end "
                      "return menu:addCheckmarkMenuItem('four', true, function() end)"),
              "nil,Cannot add more items to this menu.");
    EXPECT_EQ(qv_getSystemMenu()->items.count, 3u);
    EXPECT_EQ(run("menu:removeAllMenuItems()"), "");
    EXPECT_EQ(results("return menu:addOptionsMenuItem('o', 'abc', function() end)"),
              "nil,quorvane.menu:addOptionsMenuItem: `options` argument must be an array-style table.");
    EXPECT_NE(run("menu:addOptionsMenuItem('o', {'one'}, function() end)")
                  .find("`options` table must contain at least two menu item option values"),
              std::string::npos);
    EXPECT_NE(run("menu:addOptionsMenuItem('o', {'one', 2}, function() end)").find("option values must be strings"),
              std::string::npos);
    EXPECT_EQ(qv_getSystemMenu()->items.count, 0u) << "refused items are not made";
}

TEST_F(MenuBindings, FieldsByPrefixAndOtherKeysRefused)
{
    ASSERT_EQ(run("item = menu:addCheckmarkMenuItem('Sound', true, function() end)"), "");
    // A key reaches the field whose name it begins: t reads the title and v the value, while q
    // begins neither and reads as nil.
    EXPECT_EQ(results("return item.t, item.v, item.title, item[''], item.q"), "Sound,true,Sound,Sound,nil");
    EXPECT_EQ(results("item.value = false item.ti = 'Music' return item:getValue(), item:getTitle()"),
              "false,Music");
    const std::string refused = run("item.x = 1");
    EXPECT_NE(refused.find(": Could not set value for 'x' on quorvane.menu.item"), std::string::npos) << refused;
    EXPECT_EQ(results("local a = menu:addMenuItem('Act', function() end) a.value = 7 return a.value"), "7");
}

TEST_F(MenuBindings, CallbacksRunWhenTheMenuClosesOnTheirOwnCoroutines)
{
    // note logs the argument count, the first argument and whether it runs on the main coroutine.
    // Keeping each coroutine in threads stops it being collected, so the comparison at the end is
    // between live objects.
    ASSERT_EQ(run("log, threads = {}, {} "
                  "local function note(name, ...) "
                  "  local co, main = coroutine.running() threads[#threads + 1] = co "
                  "  log[#log + 1] = name .. ':' .. select('#', ...) .. ':' .. tostring((...)) .. ':' .. tostring(main) "
                  "end "
                  "menu:addOptionsMenuItem('Level', {'a', 'b', 'c'}, function(...) note('options', ...) end) "
                  "menu:addCheckmarkMenuItem('Sound', false, function(...) note('check', ...) end) "
                  "menu:addMenuItem('Act', function(...) note('act', ...) end)"),
              "");
    const std::string errorBefore = error();
    openMenu();
    click(kButtonUp);  // volume -> Act
    click(kButtonUp);  // Sound
    click(kButtonA);   // checked
    click(kButtonUp);  // Level
    click(kButtonRight);
    EXPECT_EQ(eval("#log"), "0") << "nothing runs while the menu is open";
    click(kButtonB);
    runUntilClosed();
    // Level reports before Sound although Sound was changed first: the callbacks follow the order
    // in which the items were added. Act was passed over but not chosen, so it logs nothing.
    EXPECT_EQ(eval("table.concat(log, ' ')"), "options:1:b:false check:1:true:false");

    openMenu();
    click(kButtonUp);  // Act
    click(kButtonA);   // closes the menu
    runUntilClosed();
    // Act's entry being the third also shows that Level and Sound, unchanged this time, did not
    // report again ahead of it.
    EXPECT_EQ(eval("log[3]"), "act:0:nil:false") << "an action item's callback gets no argument";
    EXPECT_EQ(eval("threads[1] ~= threads[2] and threads[2] ~= threads[3] and threads[1] ~= threads[3]"), "true");
    EXPECT_EQ(error(), errorBefore) << "no callback failed";
}

TEST_F(MenuBindings, ACallbackErrorBecomesTheRuntimeError)
{
    ASSERT_EQ(run("menu:addMenuItem('Bad', function() error('menu callback failed') end)"), "");
    openMenu();
    click(kButtonUp);
    click(kButtonA);
    runUntilClosed();
    // Stops the test here on a null error, from which the next line could not build a string.
    ASSERT_NE(qv_getError(), nullptr);
    EXPECT_NE(std::string(qv_getError()).find("menu callback failed"), std::string::npos) << qv_getError();
}

TEST_F(MenuBindings, ItemsLiveWhileInTheMenuOrHeldByLua)
{
    // Removed and then collected: freed once (AddressSanitizer checks).
    EXPECT_EQ(run("local gone = menu:addMenuItem('gone', function() end) menu:removeMenuItem(gone)"), "");
    lua_gc(L, LUA_GCCOLLECT);
    // Still in the menu: collection of every Lua object leaves it.
    EXPECT_EQ(run("menu:addMenuItem('kept', function() end) "
                  "local a, b = menu:getMenuItems()[1], menu:getMenuItems()[1] assert(a ~= b and a.title == b.title)"),
              "");
    lua_gc(L, LUA_GCCOLLECT);
    ASSERT_EQ(qv_getSystemMenu()->items.count, 1u);
    EXPECT_STREQ(static_cast<QVMenuItem*>(qv_getSystemMenu()->items.data[0])->title, "kept");
    // The two Lua objects made for this item by getMenuItems are collected by now, so the one
    // reference left is the menu's own.
    EXPECT_EQ(static_cast<QVMenuItem*>(qv_getSystemMenu()->items.data[0])->retainCount, 1);
    // Held by Lua after its removal: still readable, freed at collection.
    EXPECT_EQ(results("held = menu:getMenuItems()[1] menu:removeAllMenuItems() return held.title"), "kept");
    EXPECT_EQ(run("held = nil"), "");
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(qv_getSystemMenu()->items.count, 0u);
}

TEST_F(MenuBindings, SetCallbackLetsTheReplacedCallbackGo)
{
    // Weak keys do not keep a function alive, so once the local first has ended, the entry lasts
    // only as long as the item still refers to that callback.
    EXPECT_EQ(run("weak = setmetatable({}, {__mode = 'k'}) "
                  "local first = function() end weak[first] = true "
                  "item = menu:addMenuItem('x', first)"),
              "");
    EXPECT_EQ(run("item:setCallback(function() replaced = true end)"), "");
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(eval("next(weak)"), "nil") << "the first callback's reference was released";
    openMenu();
    click(kButtonUp);
    click(kButtonA);
    runUntilClosed();
    EXPECT_EQ(eval("replaced"), "true");
}

}  // namespace
