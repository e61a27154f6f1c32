// The C API Lua table as C games use it: functions installed from C and
// called from Lua, classes and objects registered from C, calls into Lua by
// name, the stopped flag, and the answers of a game without Lua state.
#include <cstring>
#include <string>
#include <vector>

#include "api/c/capi_types.h"
#include "api/lua/luarun.h"
#include "api/lua/luautil.h"
#include "gfx/bitmap.h"
#include "lua_fixture.h"

namespace {

// --- Argument readers ----------------------------------------------------------------

std::vector<std::string> seen;

// Reports every argument as "type/class/int/float/string/nil".
int reportArgs(lua_State*)
{
    // The fixture's `lua` member is out of reach here, so the table comes from the global qv_capi,
    // the way a game gets it.
    const qv_lua* lua = qv_capi->lua;
    seen.clear();
    // The loop runs one position past the last argument on purpose. Nine arguments give ten
    // entries, and the tenth shows what the readers answer for an argument that is not there.
    for (int i = 1; i <= lua->getArgCount() + 1; ++i) {
        // Starts as a marker, so an entry can tell a reader that wrote null (shown as "null") from
        // one that wrote nothing (shown as "unset").
        const char* type = "unset";
        const int kind = lua->getArgType(i, &type);
        size_t length = 0;
        // The type is read before the bytes because lua_tolstring, if a reader goes through it,
        // turns a number on the stack into a string in place. The length is needed as well, since
        // a Lua string may hold null bytes.
        const char* bytes = lua->getArgBytes(i, &length);
        seen.push_back(std::to_string(kind) + "/" + (type ? type : "null") + "/" + std::to_string(lua->getArgInt(i)) +
                       "/" + std::to_string(lua->getArgFloat(i)) + "/" +
                       (bytes ? std::string(bytes, length) : "null") + "/" + std::to_string(lua->argIsNil(i)) + "/" +
                       std::to_string(lua->getArgBool(i)));
    }
    return 0;
}

TEST_F(ProbeLua, ArgumentReadersReportTypesAndValues)
{
    loadMixed();
    const char* error = "unset";
    ASSERT_EQ(lua->addFunction(reportArgs, "probe.args", &error), 1);
    ASSERT_EQ(run("probe.args(nil, true, 3, 3.0, 'a\\0b', {}, quorvane.graphics.image.new(2, 2), print, "
                  "coroutine.create(print))"),
              "");
    // The seventh column is getArgBool, which follows Lua's truth rule: nil and the absent
    // argument give 0, while numbers, strings and objects give 1. The string entry is built with
    // its length, 25, because a plain literal would end at the null byte inside it.
    const std::vector<std::string> expected = {
        "0/null/0/0.000000/null/1/0",
        "1/null/0/0.000000/null/0/1",
        "2/null/3/3.000000/3/0/1",
        "3/null/3/3.000000/3.0/0/1",
        std::string("4/null/0/0.000000/a\0b/0/1", 25),
        "5/null/0/0.000000/null/0/1",  // a table without metatable has no class
        "8/quorvane.graphics.image/0/0.000000/null/0/1",
        "6/null/0/0.000000/null/0/1",
        "7/null/0/0.000000/null/0/1",
        "-1/null/0/0.000000/null/0/0",  // absent: not nil
    };
    EXPECT_EQ(seen, expected);
}

// Pushes one value of each kind and returns them all to Lua. It must be called without arguments:
// the stack then holds just the pushed values, so getArgCount gives the number of results, 7.
int pushAll(lua_State*)
{
    const qv_lua* lua = qv_capi->lua;
    lua->pushNil();
    // Any nonzero number must arrive as true and not as the number 7.
    lua->pushBool(7);
    lua->pushInt(-3);
    lua->pushFloat(0.25f);
    lua->pushString("text");
    // The length counts the null byte in the middle, so Lua sees a string of length 3 and not 1.
    lua->pushBytes("a\0b", 3);
    lua->pushFunction(pushAll);
    return lua->getArgCount();
}

TEST_F(ProbeLua, PushersGiveLuaTheirValues)
{
    loadMixed();
    ASSERT_EQ(lua->addFunction(pushAll, "probe.pushAll", nullptr), 1);
    // table.pack is used because the first result is nil: it records the count in t.n, where the
    // length operator is unreliable for a table with holes. math.type shows that -3 arrives as an
    // integer and not as a float.
    EXPECT_EQ(eval("(function(...) local t = table.pack(...) "
                   "return t.n .. ',' .. tostring(t[1]) .. ',' .. tostring(t[2]) .. ',' .. math.type(t[3]) .. t[3] "
                   ".. ',' .. t[4] .. ',' .. t[5] .. ',' .. #t[6] .. ',' .. (t[7] == probe.pushAll and 'same' or 'other') "
                   "end)(probe.pushAll())"),
              "7,nil,true,integer-3,0.25,text,3,same");
}

// --- Registration ----------------------------------------------------------------------

int answer(lua_State*)
{
    qv_capi->lua->pushInt(42);
    return 1;
}

TEST_F(ProbeLua, RegisterClassWidensTheGameEntries)
{
    loadMixed();
    // The list carries no length; the entry with a null name ends it.
    const QVLuaReg functions[] = {{"answer", answer}, {nullptr, nullptr}};
    // Three of the four entries are filled in. The zeroed fourth has a null name and ends the
    // list.
    QVLuaConstant constants[4] = {};
    constants[0].name = "seven";
    constants[0].type = kQVLuaInt;
    constants[0].v.intval = 7;
    constants[1].name = "half";
    constants[1].type = kQVLuaFloat;
    // 0.5 is exact in a float, so Lua prints it as 0.5 without rounding digits.
    constants[1].v.floatval = 0.5f;
    constants[2].name = "word";
    constants[2].type = kQVLuaString;
    constants[2].v.strval = "hello";
    const char* error = "unset";
    ASSERT_EQ(lua->registerClass("probe.Thing", functions, constants, 0, &error), 1);
    EXPECT_EQ(eval("probe.Thing.answer()"), "42");
    EXPECT_EQ(eval("probe.Thing.seven .. ',' .. probe.Thing.half .. ',' .. probe.Thing.word"), "7,0.5,hello");
    // A class that is not static is its own __index, so an object whose metatable it is finds the
    // class functions by plain indexing.
    EXPECT_EQ(eval("probe.Thing.__index == probe.Thing"), "true");

    ASSERT_EQ(lua->registerClass("probe.Static", functions, nullptr, 1, &error), 1);
    EXPECT_EQ(eval("probe.Static.answer()"), "42");
    EXPECT_EQ(eval("getmetatable(probe.Static)"), "nil") << "a static class is a plain table";

    // Both lists may be null, which gives an empty class.
    ASSERT_EQ(lua->registerClass("probe.Empty", nullptr, nullptr, 0, &error), 1);
    // rawget looks past any metatable and the plain index goes through it, so together they show
    // that the entries of probe.Thing neither were copied here nor are inherited.
    EXPECT_EQ(eval("rawget(probe.Empty, 'answer') == nil and probe.Empty.seven == nil"), "true");
}

int hello(lua_State*)
{
    qv_capi->lua->pushString("hello");
    return 1;
}

// The method table's __index of a userdata class, as C games write it.
int indexThroughMetatable(lua_State*) { return qv_capi->lua->indexMetatable(); }

TEST_F(ProbeLua, IndexMetatableFindsMethodsOfAnObject)
{
    loadMixed();
    // This class brings its own __index function, so a lookup on its objects goes through
    // indexMetatable and not straight to the class table.
    const QVLuaReg functions[] = {{"hello", hello}, {"__index", indexThroughMetatable}, {nullptr, nullptr}};
    ASSERT_EQ(lua->registerClass("probe.Greeter", functions, nullptr, 0, nullptr), 1);
    // Static, so that the address stays valid for as long as the Lua object may refer to it.
    static int native = 0;
    ASSERT_NE(lua->pushObject(&native, const_cast<char*>("probe.Greeter"), 0), nullptr);
    // lua_setglobal also pops the object, so the stack is back where it was.
    lua_setglobal(L, "greeter");
    EXPECT_EQ(eval("greeter:hello()"), "hello");
    // An unknown key must give nil, as with a table, and must not raise.
    EXPECT_EQ(eval("greeter.missing"), "nil");
}

// A long list lives on the game heap, not the stack.
TEST_F(ProbeLua, RegisterClassTakesALongList)
{
    loadMixed();
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) names.push_back("f" + std::to_string(i));
    std::vector<QVLuaReg> functions;
    // The pointers are taken in a second loop, after `names` has stopped growing. Names as short
    // as "f19999" may be stored inside the string objects themselves, so a reallocation during
    // push_back would leave earlier c_str pointers dangling.
    for (const std::string& n : names) functions.push_back({n.c_str(), answer});
    functions.push_back({nullptr, nullptr});
    ASSERT_EQ(lua->registerClass("probe.Long", functions.data(), nullptr, 1, nullptr), 1);
    // The last function of the list is called, which shows that the list was read to its end.
    EXPECT_EQ(eval("probe.Long.f19999()"), "42");
}

TEST_F(ProbeLua, RegistrationFailuresAreReported)
{
    loadMixed();
    // A number in the middle of a dotted name: the path cannot go through it, so both
    // registrations below have to fail.
    ASSERT_EQ(run("probeNumber = 5"), "");
    const int top = lua_gettop(L);
    const char* error = nullptr;
    EXPECT_EQ(lua->registerClass("probeNumber.Cls", nullptr, nullptr, 0, &error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("probeNumber"), std::string::npos) << error;
    // A failed registration leaves its message on the stack, and `error` is read before this line
    // drops it.
    lua_settop(L, top);
    // Cleared before each call, so a pointer left from the failure before cannot pass for a new
    // message.
    error = nullptr;
    EXPECT_EQ(lua->addFunction(answer, "probeNumber.f", &error), 0);
    ASSERT_NE(error, nullptr);
    lua_settop(L, top);
    // A registration that raises is a failure like the others; its copies
    // are freed on the way (AddressSanitizer).
    const QVLuaReg functions[] = {{"__index", answer}, {nullptr, nullptr}};
    error = nullptr;
    EXPECT_EQ(lua->registerClass("probe.Bad", functions, nullptr, 1, &error), 0);
    EXPECT_STREQ(error, "static classes shouldn't have __index function");
    EXPECT_EQ(lua_gettop(L), top + 1) << "only the message is left";
    lua_settop(L, top);
}

// The registrations leave the game's stack alone, even outside any Lua
// call: the Lua main code and update keep running.
TEST_F(ProbeLua, RegistrationKeepsTheStack)
{
    loadMixed();
    const int top = lua_gettop(L);
    // A marker value stands in for whatever the game had on its stack. It must still be on top,
    // with nothing above it, after both registrations.
    lua->pushInt(5);
    ASSERT_EQ(lua->addFunction(answer, "probe.answer", nullptr), 1);
    ASSERT_EQ(lua->registerClass("probe.Kept", nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(lua_gettop(L), top + 1);
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_settop(L, top);
    // The first update runs the main code and the second calls the game's Lua update, so the
    // counter stands at 1 and not 2.
    ASSERT_EQ(sim_update(), 1);
    ASSERT_EQ(sim_update(), 1);
    EXPECT_EQ(eval("probeLuaUpdates"), "1") << "the game's main code ran, then its update";
}

// --- Objects -------------------------------------------------------------------------------

TEST_F(ProbeLua, PushObjectFindsTheSameObjectForAPointer)
{
    loadMixed();
    ASSERT_EQ(lua->registerClass("probe.Box", nullptr, nullptr, 0, nullptr), 1);
    ASSERT_EQ(lua->registerClass("probe.Other", nullptr, nullptr, 0, nullptr), 1);
    static int native = 0;
    lua_State* st = L;
    const int top = lua_gettop(st);
    // The last argument asks for two user values, which the slot checks further down rely on.
    LuaObject* first = lua->pushObject(&native, const_cast<char*>("probe.Box"), 2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ptr, &native);
    // The global keeps the object alive, and takes it off the stack, so the next push has an
    // existing object to find.
    lua_setglobal(st, "box");
    LuaObject* second = lua->pushObject(&native, const_cast<char*>("probe.Box"), 2);
    EXPECT_EQ(second, first);
    // The pointer already belongs to a probe.Box, so asking for it under another class gives null.
    // The object found is pushed all the same, hence top + 2 after two calls.
    EXPECT_EQ(lua->pushObject(&native, const_cast<char*>("probe.Other"), 0), nullptr) << "another class";
    EXPECT_EQ(lua_gettop(st), top + 2) << "the found object stays pushed either way";
    LuaObject* out = nullptr;
    // The value on top was left there by the refused push above, and it is still a probe.Box.
    EXPECT_EQ(lua->getArgObject(-1, const_cast<char*>("probe.Box"), &out), &native);
    EXPECT_EQ(out, first);
    EXPECT_EQ(lua->getArgObject(-1, const_cast<char*>("probe.Other"), nullptr), nullptr);
    lua_settop(st, top);

    // User values: the value on top is popped and stored; slot + n - 1 is
    // the user value's number (n = 0 here).
    lua->pushString("kept");
    // The user value calls take the native pointer, not the LuaObject that pushObject returned,
    // which is why the address of `native` is cast. Slot 2 gives user value 2 + 0 - 1 = 1.
    EXPECT_EQ(lua->setUserValue(reinterpret_cast<LuaObject*>(&native), 2), 1);
    EXPECT_EQ(lua_gettop(st), top);
    // On success the result is the new stack top, and on failure it is 0.
    const int newTop = lua->getUserValue(reinterpret_cast<LuaObject*>(&native), 2);
    EXPECT_EQ(newTop, top + 1);
    EXPECT_STREQ(lua_tostring(st, -1), "kept");
    lua_settop(st, top);
    struct Case {
        unsigned slot;
        int result;
    };
    // With two user values, slot 1 gives number 0 and slot 4 gives number 3, both out of range.
    // Slot 3 gives number 2, the last valid one.
    for (Case c : {Case{1, 0}, Case{3, 1}, Case{4, 0}}) {
        lua->pushInt(1);
        EXPECT_EQ(lua->setUserValue(reinterpret_cast<LuaObject*>(&native), c.slot), c.result) << c.slot;
        EXPECT_EQ(lua_gettop(st), top) << "popped either way, slot " << c.slot;
        EXPECT_EQ(lua->getUserValue(reinterpret_cast<LuaObject*>(&native), c.slot), c.result ? top + 1 : 0);
        lua_settop(st, top);
    }
    // This address was never pushed, so no object exists for it. The value meant for it is popped
    // all the same, and the failed read pushes nothing.
    static int unknown = 0;
    lua->pushInt(1);
    EXPECT_EQ(lua->setUserValue(reinterpret_cast<LuaObject*>(&unknown), 2), 0);
    EXPECT_EQ(lua->getUserValue(reinterpret_cast<LuaObject*>(&unknown), 2), 0);
    EXPECT_EQ(lua_gettop(st), top);

    // A retained object outlives its last Lua reference.
    LuaObject* box = lua->pushObject(&native, const_cast<char*>("probe.Box"), 2);
    EXPECT_EQ(lua->retainObject(box), box);
    // The stack is cleared and the global set to nil before the collection, so that the retain is
    // the one thing left that holds the object.
    lua_settop(st, top);
    ASSERT_EQ(run("box = nil"), "");
    collect();
    EXPECT_EQ(lua->pushObject(&native, const_cast<char*>("probe.Box"), 2), box) << "kept by the retain";
    // The push just made is a reference too. It has to go before the release, or the collection
    // would still find the object in use.
    lua_settop(st, top);
    lua->releaseObject(box);
    collect();
    // Looks the pointer up without creating an object, as pushObject would. Nil means that the
    // entry went with the collected object.
    EXPECT_EQ(lua_getWeakPointerReference(st, &native), LUA_TNIL) << "collected after the release";
    lua_settop(st, top);
}

// A bitmap given to Lua stays the game's; freeBitmap while Lua holds it
// hands it over, and the collection frees it once (AddressSanitizer).
TEST_F(ProbeLua, PushedBitmapIsNeverFreedByLuaUnlessHandedOver)
{
    loadMixed();
    const qv_graphics* g = qv_capi->graphics;
    LCDBitmap* kept = g->newBitmap(7, 3, kColorBlack);
    LCDBitmap* handed = g->newBitmap(5, 2, kColorBlack);
    lua->pushBitmap(kept);
    lua_setglobal(L, "kept");
    lua->pushBitmap(handed);
    lua_setglobal(L, "handed");
    g->freeBitmap(handed);
    // `handed` is read after freeBitmap, so its memory must still be there while Lua refers to it.
    EXPECT_EQ(eval("kept.width .. 'x' .. handed.height"), "7x2");
    ASSERT_EQ(run("kept = nil handed = nil"), "");
    collect();
    // This read comes after the collection; had Lua freed the bitmap, it would touch freed memory.
    EXPECT_EQ(LCDBitmap_fullWidth(kept), 7) << "Lua left the game's bitmap alone";
    g->freeBitmap(kept);
}

// --- Calls by name ---------------------------------------------------------------------------

TEST_F(ProbeLua, CallLuaFunctionResolvesDottedNames)
{
    loadMixed();
    // `a` is an empty table, so the path a.b.c breaks off at a.b. The error is raised with level
    // 0, which keeps Lua from putting a source position before "broken".
    ASSERT_EQ(run("a = {} calc = {ops = {add = function(x, y) return x + y, 'two' end}} "
                  "fails = function() error('broken', 0) end notfn = 5"),
              "");
    lua_State* st = L;
    const int top = lua_gettop(st);
    const char* error = "unset";
    lua->pushInt(2);
    lua->pushInt(3);
    // The two arguments are used up and both results of add stay, 5 and then 'two'.
    ASSERT_EQ(lua->callFunction("calc.ops.add", 2, &error), 1);
    EXPECT_EQ(lua_gettop(st), top + 2) << "all results stay";
    EXPECT_EQ(lua_tointeger(st, top + 1), 5);
    lua_settop(st, top);

    struct Case {
        const char* name;
        int args;
        const char* error;
    };
    const Case cases[] = {
        {"a.b.c", 1, "no such function 'a.b.c'"},  // a.b is missing
        {"notfn", 0, "no such function 'notfn'"},
        {"notfn.deeper", 0, "no such function 'notfn.deeper'"},
        {"calc.ops", 2, "no such function 'calc.ops'"},
    };
    for (const Case& c : cases) {
        // The number of values pushed must match the count passed to callFunction, which takes
        // that many off the stack even when no function is found.
        for (int i = 0; i < c.args; ++i) lua->pushInt(i);
        error = nullptr;
        EXPECT_EQ(lua->callFunction(c.name, c.args, &error), 0) << c.name;
        EXPECT_STREQ(error, c.error);
        EXPECT_EQ(lua_gettop(st), top + 1) << "the arguments give way to the message";
        lua_settop(st, top);
    }
    error = nullptr;
    // A Lua error inside the called function comes back as result 0 with a message; it does not
    // raise through the C caller.
    EXPECT_EQ(lua->callFunction("fails", 0, &error), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("broken"), std::string::npos) << error;
    lua_settop(st, top);
}

// The probe's own C functions: an argument error of getBitmap and the
// deprecated call's raise end the Lua call through the game's C frames.
TEST_F(ProbeLua, ErrorsRaisedInTheGameCFunctionReachTheLuaCaller)
{
    // The capture has to exist before the load, because the probe writes its results to the log.
    hosttest::LogCapture log;
    loadMixed("lua");
    EXPECT_EQ(results(log)["lua_added"], "1,1");
    EXPECT_NE(eval("select(2, pcall(probe.bitmapWidth, 5))").find("quorvane.graphics.image expected"),
              std::string::npos);
    // The probe reports this after its bitmap call. With no report, the raise left the C function
    // at that call and nothing behind it ran.
    EXPECT_EQ(results(log).count("bitmap_returned"), 0u);
    EXPECT_EQ(eval("select(2, pcall(probe.callOld, 'nowhere.fn'))"), "no such function 'nowhere.fn'");
    EXPECT_EQ(results(log).count("callold_returned"), 0u);

    ASSERT_EQ(sim_update(), 1) << "the game runs on";
    EXPECT_EQ(eval("probe.bitmapWidth(quorvane.graphics.image.new(9, 2))"), "9");
    EXPECT_EQ(results(log)["bitmap_returned"], "9");
    // The same deprecated call, now with a name that exists, returns normally and so reports.
    ASSERT_EQ(run("probeCalled = function() probeCalls = (probeCalls or 0) + 1 end probe.callOld('probeCalled')"),
              "");
    EXPECT_EQ(eval("probeCalls"), "1");
    EXPECT_EQ(results(log)["callold_returned"], "1");
    // Errors caught by pcall do not pause the game.
    EXPECT_EQ(pauses, 0);
}

TEST_F(ProbeLua, StopAndStartHoldTheLuaUpdate)
{
    loadMixed();
    ASSERT_EQ(sim_update(), 1);  // the main code
    ASSERT_EQ(sim_update(), 1);
    const std::string before = eval("probeLuaUpdates");
    ASSERT_EQ(before, "1");
    // While stopped, sim_update still succeeds, but the Lua update is not called and the counter
    // keeps its value.
    lua->stop();
    ASSERT_EQ(sim_update(), 1);
    ASSERT_EQ(sim_update(), 1);
    EXPECT_EQ(eval("probeLuaUpdates"), before);
    lua->start();
    ASSERT_EQ(sim_update(), 1);
    // One more and no further: the two updates held back are not made up for.
    EXPECT_EQ(eval("probeLuaUpdates"), std::to_string(std::stoi(before) + 1));
}

// --- No Lua state --------------------------------------------------------------------------

// A C-only bundle (no main.qvz) whose game sets its own update at init.
TEST_F(ProbeLua, GameWithoutLuaGetsTheNoStateAnswers)
{
    // The last argument leaves out the Lua part, so the loader has no reason to create a Lua
    // state.
    makeProbe("/Games/Probe.qvx", "com.example.probe", 30101, false);
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", "nolua"), 0);
    ASSERT_EQ(L, nullptr);
    ASSERT_EQ(sim_update(), 1);
    auto r = results(log);
    struct Case {
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"nolua_call", "0,Lua environment not initialized"},
        {"nolua_add", "0,Lua environment not initialized"},
        {"nolua_class", "0,Lua environment not initialized"},
        {"nolua_args", "0,-1,unset,0"},
        {"nolua_null", "null,null,null,null,null,null"},
        {"nolua_values", "0,0,0"},
        {"nolua_old", "returned"},
    };
    // The map gives an empty string for a name the probe never reported. No expected value is
    // empty, so a missing report fails as well.
    for (const Case& c : cases) EXPECT_EQ(r[c.name], c.value) << c.name;
    EXPECT_TRUE(logged(log, kQVLogError, "Lua environment not initialized")) << "the deprecated call's report";
    // There is one pause in all, although several of the calls above failed.
    EXPECT_EQ(pauses, 1);
}

}  // namespace
