// The Lua json library: decoding into Lua values (the "_array" member, holes,
// number kinds, errors with their line), encoding (arrays, tables with an
// "_array" member, dropped keys, cycles, pretty order), the round trip, and
// the file forms over the device file system.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/filesys.h"
#include "api/lua/lua_json.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "case_names.h"
#include "lua_fixture.h"
#include "platform_double.h"

namespace fs = std::filesystem;

namespace {

// Adds the json library to the Lua state of the base fixture. The tests mostly phrase a check as a
// Lua chunk that boils its findings down to one string, which eval hands back for comparison. The
// decode and encode tables and the file tests all build on this class.
class Json : public qvlua::LuaTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first because registerJSON works on the state L that the base
        // provides.
        qvlua::LuaTest::SetUp();
        registerJSON(L);
    }
    // Runs a chunk that returns one string and gives that string, or the error.
    std::string eval(const std::string& source)
    {
        // Remembered so that the one lua_settop at the end clears whatever is left, be it an error
        // message or the result with its text copy. Globals set by a chunk do stay, and some tests
        // use them in a later eval.
        int top = lua_gettop(L);
        std::string result;
        // The chunk is called only if it compiled. Both steps leave their message on top of the
        // stack when they fail, so one branch serves both. Exactly one result is asked for:
        // further values are dropped and a missing one becomes nil.
        if (luaL_loadbuffer(L, source.data(), source.size(), "=json") != LUA_OK ||
            lua_pcall(L, 0, 1, 0) != LUA_OK) {
            result = std::string("error: ") + lua_tostring(L, -1);
        } else {
            size_t len = 0;
            // Turns a result of any type into text, so a chunk may return a number directly. The
            // text is pushed as an extra value.
            const char* s = luaL_tolstring(L, -1, &len);
            // Copied with its length while the string is still on the stack; a NUL inside does not
            // cut it short, and the pointer is not used once the stack has been reset.
            result.assign(s, len);
        }
        lua_settop(L, top);
        return result;
    }
};

TEST_F(Json, RegistersTheGlobalAndTheLoadedEntry)
{
    EXPECT_EQ(eval("return type(json.decode) .. type(json.encodePretty) .. type(json.null)"),
              "functionfunctiontable");
    // The registry's table of loaded modules is where require looks first. Two values are pushed
    // here, the table and its "json" entry, hence the pop of 2.
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    EXPECT_EQ(lua_getfield(L, -1, "json"), LUA_TTABLE);
    lua_pop(L, 2);
    // The two functions are plain fields of json.null. It has no metatable, as the next check
    // shows, so they are called by name here.
    EXPECT_EQ(eval("return json.null.__tostring() .. json.null.__call()"), "nullnull");
    EXPECT_EQ(eval("return tostring(getmetatable(json.null))"), "nil");
}

struct DecodeCase {
    const char* expression;  // Lua returning a string about the decoded value
    const char* expected;
};

class JsonDecode : public Json, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(JsonDecode, Gives)
{
    // eval returns a std::string, so this compares characters and not pointers.
    EXPECT_EQ(eval(GetParam().expression), GetParam().expected) << GetParam().expression;
}

const DecodeCase decodeCases[] = {
    {"return math.type(json.decode('5'))", "integer"},
    {"return math.type(json.decode('5.0')) .. json.decode('5.0')", "float5.0"},
    {"return json.decode('-12')", "-12"},
    {"return json.decode('\"text\"')", "text"},
    {"return tostring(json.decode('true')) .. tostring(json.decode('false'))", "truefalse"},
    {"return select('#', json.decode('null')) .. tostring(json.decode('null'))", "1nil"},
    {"local t = json.decode('[1, \"two\", 3.5]') return #t .. t[2] .. t[3]", "3two3.5"},
    {"local t = json.decode('[1, null, 3]') return tostring(t[2]) .. t[3]", "nil3"},
    {"local t = json.decode('{\"a\": {\"b\": [10, 20]}}') return t.a.b[2]", "20"},
    {"local t = json.decode('{\"a\": null, \"b\": 1}') return tostring(t.a) .. t.b .. tostring(next(t) == 'b')",
     "nil1true"},
    {"local t = json.decode('{\"_array\": [\"a\", \"b\"], \"x\": 1}') return t[1] .. t[2] .. t.x .. "
     "tostring(t._array)",
     "ab1nil"},
    {"local t = json.decode('{}') return type(t) .. tostring(next(t))", "tablenil"},
    {"local t = json.decode('[[],[[]]]') return #t .. #t[2]", "21"},
    {"return json.decode('\"a\\\\u0041b\"')", "aAb"},
};
INSTANTIATE_TEST_SUITE_P(Values, JsonDecode, ::testing::ValuesIn(decodeCases), CaseIndexName());

TEST_F(Json, DecodeErrorsComeBackAsNilAndText)
{
    // The list is never closed. Only the ending of the message is matched, which leaves its
    // wording free to change.
    EXPECT_EQ(eval("local v, e = json.decode('[1, 2') return tostring(v) .. '|' .. tostring(e:match(' at line %d+$') ~= nil)"),
              "nil|true");
    // The colon after "b" is missing. The two escaped newlines before it put the mistake on the
    // third line, which is the number expected.
    EXPECT_EQ(eval("local v, e = json.decode('{\\n\"a\": 1,\\n\"b\" 2}') return e:match('at line (%d+)$')"), "3");
    EXPECT_EQ(eval("local v, e = json.decode('') return tostring(v) .. type(e)"), "nilstring");
    // A non-table "_array" is a Lua error, not a result.
    EXPECT_EQ(eval("local ok, e = pcall(json.decode, '{\"_array\": 5}') return tostring(ok) .. ' ' .. e"),
              "false _array member must be a table");
    // An argument of the wrong type raises an error, unlike bad JSON text, which returns nil and a
    // message.
    EXPECT_EQ(eval("local ok, e = pcall(json.decode, {}) return tostring(ok)"), "false");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Json, DecodeOfAUserdataReadsTheTextInItsBlock)
{
    // Up to the block's end when it holds no NUL, up to the NUL otherwise.
    static const char text[] = "[7, 8]";
    // strlen leaves out the closing NUL, so the block ends right after the bracket and the decoder
    // has to stop at the block's size. Making the userdata a global takes it off the stack and
    // keeps it alive for the later evals.
    memcpy(lua_newuserdatauv(L, strlen(text), 0), text, strlen(text));
    lua_setglobal(L, "exact");
    // Two complete texts, each with its own NUL. Decoding must end at the first: the result "11"
    // is a length of 1 followed by the item 1, and the second list is not seen.
    static const char twoTexts[8] = {'[', '1', ']', '\0', '[', '2', ']', '\0'};
    memcpy(lua_newuserdatauv(L, sizeof twoTexts, 0), twoTexts, sizeof twoTexts);
    lua_setglobal(L, "cut");
    EXPECT_EQ(eval("local t = json.decode(exact) return t[1] + t[2]"), "15");
    EXPECT_EQ(eval("local t = json.decode(cut) return #t .. t[1]"), "11");
    // A light userdata has no known extent.
    lua_pushlightuserdata(L, const_cast<char*>(text));
    lua_setglobal(L, "textAddress");
    EXPECT_EQ(eval("return select(2, pcall(json.decode, textAddress))"),
              "bad argument #1 to 'json.decode' (string expected, got light userdata)");
}

struct EncodeCase {
    const char* value;  // a Lua expression
    const char* compact;
};

class JsonEncode : public Json, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(JsonEncode, Writes)
{
    EXPECT_EQ(eval(std::string("return json.encode(") + GetParam().value + ")"), GetParam().compact)
        << GetParam().value;
}

// A table with no keys but its list becomes a JSON array, the empty table included, and a hole
// inside the list is written as null. Once a string key is present, the list moves into "_array".
// The number keys 0 and 0.5, which lie below the list, are dropped. 0.1 shows its single-precision
// value to 14 digits, and infinity, for which JSON has no number, becomes null.
const EncodeCase encodeCases[] = {
    {"nil", "null"},
    {"true", "true"},
    {"42", "42"},
    {"-2147483647 - 1", "-2147483648"},
    {"1.5", "1.5"},
    {"0.1", "0.10000000149012"},
    {"1/0", "null"},
    {"'a\"b'", "\"a\\\"b\""},
    {"'a\\0b'", "\"a\\u0000b\""},
    {"{}", "[]"},
    {"{1, 2, 3}", "[1,2,3]"},
    {"{[1] = 1, [2] = 2, [4] = 4}", "[1,2,null,4]"},
    {"{1, 2, n = 'x'}", "{\"_array\":[1,2],\"n\":\"x\"}"},
    {"{[1] = 'a', [2] = 'b', [0.5] = 'drop'}", "{\"_array\":[\"a\",\"b\"]}"},
    {"{[1] = 'a', [0] = 'zero', k = 1}", "{\"_array\":[\"a\"],\"k\":1}"},
    {"{{}, {{}}}", "[[],[[]]]"},
};
INSTANTIATE_TEST_SUITE_P(Values, JsonEncode, ::testing::ValuesIn(encodeCases), CaseIndexName());

TEST_F(Json, TablesWithStringKeysKeepTheirMembers)
{
    // Traversal order is the table's own: check membership, not order.
    std::string text = eval("return json.encode({b = 1, a = {true, false}})");
    EXPECT_NE(text.find("\"a\":[true,false]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"b\":1"), std::string::npos) << text;
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
}

TEST_F(Json, NumberKeysAboveTheListAreTruncatedNames)
{
    std::string text = eval("return json.encode({[1] = 'a', [2.5] = 'x', [7] = 'y', k = 1})");
    // rfind with position 0 can match only at the very start, so it tests a prefix. Key 7
    // stretches the list to seven places, with five nulls for 2 to 6.
    EXPECT_EQ(text.rfind("{\"_array\":[\"a\",null,null,null,null,null,\"y\"]", 0), 0u) << text;
    text = eval("return json.encode({[1] = 'a', [2.5] = 'x', k = 1})");
    EXPECT_EQ(text.rfind("{\"_array\":[\"a\"],", 0), 0u) << text;
    // Without key 7 the list ends at 1. The key 2.5 now lies above it and is written as a member
    // whose name is cut to "2".
    EXPECT_NE(text.find("\"2\":\"x\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"k\":1"), std::string::npos) << text;
}

TEST_F(Json, ArrayMemberComesFirstAndDecodesBack)
{
    // With a single named member the order is fixed, so the whole text can be compared.
    EXPECT_EQ(eval("return json.encode({'a', 'b', x = 1})"), "{\"_array\":[\"a\",\"b\"],\"x\":1}");
    EXPECT_EQ(eval("local t = json.decode(json.encode({'a', 'b', x = 1})) return t[1] .. t[2] .. t.x"), "ab1");
}

TEST_F(Json, PrettyOutputSortsTheMembers)
{
    std::string text = eval("return json.encodePretty({b = 1, a = 2, c = {z = 1, y = 2}})");
    // Each letter is used for one key only, so the first match is that key. y and z belong to the
    // inner table and show that nested tables are sorted too.
    size_t a = text.find("\"a\""), b = text.find("\"b\""), c = text.find("\"c\""), y = text.find("\"y\""),
           z = text.find("\"z\"");
    ASSERT_NE(a, std::string::npos) << text;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(y, z);
    EXPECT_NE(text.find('\n'), std::string::npos);
    // A table that mixes a string key with a number key outside the list makes the pretty form
    // raise an error, whereas the compact form shortens such a key to a whole number.
    EXPECT_EQ(eval("local ok, e = pcall(json.encodePretty, {a = 1, [5.5] = 2}) return tostring(ok)"), "false");
}

TEST_F(Json, CyclesAreWrittenAsRecursionError)
{
    // The table holds itself at index 2. The inner occurrence is replaced by the text, so encoding
    // ends after one level and raises no error.
    EXPECT_EQ(eval("local t = {1} t[2] = t return json.encode(t)"), "[1,\"RECURSION ERROR\"]");
    // A table reached twice without a cycle is written twice.
    EXPECT_EQ(eval("local s = {7} return json.encode({s, s})"), "[[7],[7]]");
}

TEST_F(Json, FailedEncodeLeavesNoTableMarked)
{
    // T is a global so that the next eval can encode the same table again. The key true is refused
    // inside T.inner, at a moment when T itself is only half written.
    EXPECT_EQ(eval("T = {inner = {[true] = 1}} local ok, e = pcall(json.encode, T) return tostring(ok) .. ' ' .. e"),
              "false table key must be a number or string");
    // The outer table was being encoded when the error left; it is not
    // taken for a cycle afterwards.
    EXPECT_EQ(eval("T.inner = 5 return json.encode(T)"), "{\"inner\":5}");
    EXPECT_EQ(eval("return json.encode({T, T})"), "[{\"inner\":5},{\"inner\":5}]");
}

TEST_F(Json, FunctionsAndThreadsBecomeTexts)
{
    EXPECT_EQ(eval("return json.encode(print):match('^\"function 0x%x+\"$') ~= nil"), "true");
    EXPECT_EQ(eval("return json.encode(coroutine.create(print)):match('^\"thread ') ~= nil"), "true");
    // The count of 2, false and a message, shows that the call failed. A missing argument is an
    // error, although an explicit nil is encoded as null.
    EXPECT_EQ(eval("return select('#', pcall(json.encode))"), "2");
    EXPECT_EQ(eval("return (select(2, pcall(json.encode)))"), "bad argument #1 to 'json.encode' (value expected)");
}

TEST_F(Json, RoundTripOfNestedValues)
{
    // Random nested tables of integers (not the smallest one), NUL-free
    // strings and booleans come back equal; floats within one ulp.
    const char* script = R"(
        math.randomseed(1234)
        local function randomString()
          local n = math.random(0, 12)
          local bytes = {}
          for i = 1, n do bytes[i] = math.random(1, 255) end
          return string.char(table.unpack(bytes))
        end
        local function randomValue(depth)
          local kind = math.random(depth > 3 and 4 or 6)
          if kind == 1 then return math.random(-2147483647, 2147483647)
          elseif kind == 2 then return randomString()
          elseif kind == 3 then return math.random(2) == 1
          elseif kind == 4 then return (math.random() - 0.5) * 10 ^ math.random(-20, 20)
          elseif kind == 5 then
            local list = {}
            for i = 1, math.random(0, 5) do list[i] = randomValue(depth + 1) end
            return list
          else
            local t = {}
            for i = 1, math.random(0, 3) do t[i] = randomValue(depth + 1) end
            for i = 1, math.random(1, 4) do t["k" .. randomString()] = randomValue(depth + 1) end
            return t
          end
        end
        local function ulps(a, b)
          local ia = string.unpack("<i4", string.pack("<f", a))
          local ib = string.unpack("<i4", string.pack("<f", b))
          return math.abs(ia - ib)
        end
        local function equal(a, b, path)
          if math.type(a) == "float" then
            if math.type(b) ~= "float" and not (math.type(b) == "integer" and b == a) then
              error(path .. ": float became " .. type(b))
            end
            if a == b then return end
            if ulps(a, b) > 1 then error(path .. ": " .. a .. " came back as " .. b) end
            return
          end
          if type(a) ~= type(b) then error(path .. ": " .. type(a) .. " became " .. type(b)) end
          if type(a) ~= "table" then
            if a ~= b then error(path .. ": " .. tostring(a) .. " became " .. tostring(b)) end
            return
          end
          for k, v in pairs(a) do equal(v, b[k], path .. "." .. tostring(k)) end
          for k in pairs(b) do if a[k] == nil then error(path .. ": extra key " .. tostring(k)) end end
        end
        for round = 1, 300 do
          local v = randomValue(0)
          equal(v, json.decode(json.encode(v)), "compact" .. round)
          equal(v, json.decode(json.encodePretty(v)), "pretty" .. round)
        end
        return "ok"
    )";
    // The seed is fixed, so a failure can be repeated. Values deeper than level 3 are never
    // tables, which bounds the nesting, and the "k" before each random key keeps it from being
    // read as "_array". The comparison walks both tables, so lost and added keys are both found.
    // The first mismatch raises an error with the round and the path to the value, and eval
    // returns that text in place of "ok".
    EXPECT_EQ(eval(script), "ok");
}

// The file forms, on a game at /Games/Foo.qvx with bundle id com.example.foo.
class JsonFiles : public Json {
protected:
    void SetUp() override
    {
        Json::SetUp();
        // The file system is pointed at the temporary folder, and the game's folder is created in
        // it, before the working path is set to that game.
        qvtest::useDiskFolder(disk.path());
        for (const char* folder : {"Data", "Games", "Shared", "System"}) fs::create_directories(disk / folder);
        fs::create_directories(disk / "Games/Foo.qvx");
        qvtest::setSystemGame(false);
        sd_setAllowsDataMasking(1);
        // A fatal failure during set-up makes googletest skip the test body, so no file test runs
        // with a wrong working path or bundle id.
        ASSERT_EQ(sd_setWorkingPath("/Games/Foo.qvx"), 0);
        ASSERT_EQ(sd_setBundleID("com.example.foo"), 0);
    }
    void TearDown() override
    {
        // Undoes the setting made in SetUp. TearDown also runs after a failed test, so the change
        // is not left behind.
        qvtest::setSystemGame(true);
        Json::TearDown();
    }
    void writeBundle(const std::string& name, const std::string& bytes)
    {
        // Written directly to the host's disk, not through the library under test. The stream is a
        // temporary and closes at the end of the statement, so the file is complete before a
        // script opens it. Binary mode keeps the bytes as given.
        std::ofstream(disk / ("Games/Foo.qvx/" + name), std::ios::binary) << bytes;
    }
    std::string readData(const std::string& name)
    {
        // Output is looked for in the data folder named after the bundle id, not in the game's own
        // folder. A file that is not there gives an empty string, which shows up as a failed
        // comparison.
        std::ifstream in(disk / ("Data/com.example.foo/" + name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    qvtest::TempDir disk;
};

TEST_F(JsonFiles, DecodeFileSkipsAByteOrderMark)
{
    // The first three bytes are the UTF-8 byte order mark. The brace after \xBF is no hex digit,
    // so it ends the escape.
    writeBundle("bom.json", "\xEF\xBB\xBF{\"a\": [1, 2]}");
    writeBundle("plain.json", "[3]");
    // A file of one byte is shorter than the mark, and looking for the mark must not lose the
    // digit.
    writeBundle("ab.json", "7");
    EXPECT_EQ(eval("return json.decodeFile('bom.json').a[2]"), "2");
    EXPECT_EQ(eval("return json.decodeFile('plain.json')[1]"), "3");
    EXPECT_EQ(eval("return json.decodeFile('ab.json')"), "7");
    // A missing file is reported like bad JSON, by nil and a message, while an argument of the
    // wrong type raises an error.
    EXPECT_EQ(eval("local v, e = json.decodeFile('missing.json') return tostring(v) .. ' ' .. e"),
              "nil file not found: missing.json");
    EXPECT_EQ(eval("local ok, e = pcall(json.decodeFile, 5) return e"),
              "json.decodeFile requires a path or a quorvane.file.file object");
}

TEST_F(JsonFiles, EncodeToFileWritesTheDataFolder)
{
    EXPECT_EQ(eval("json.encodeToFile('out.json', {1, 2}) return 'done'"), "done");
    EXPECT_EQ(readData("out.json"), "[1,2]");
    // With three arguments the middle one chooses the pretty form and the last is the value. The
    // line break checked next is what sets pretty output apart from the compact text above.
    EXPECT_EQ(eval("json.encodeToFile('pretty.json', true, {a = 1}) return 'done'"), "done");
    EXPECT_NE(readData("pretty.json").find('\n'), std::string::npos);
    EXPECT_EQ(eval("json.encodeToFile('flag.json', true) return 'done'"), "done");  // two arguments: compact
    EXPECT_EQ(readData("flag.json"), "true");
    EXPECT_EQ(eval("local ok, e = pcall(json.encodeToFile, {}, 1) return e"),
              "json.encodeToFile requires a path or a quorvane.file.file object");
}

TEST_F(JsonFiles, AUserdataThatIsNoFileObjectIsRefused)
{
    // A bare userdata where a quorvane.file.file object would be passed.
    void* ud = lua_newuserdatauv(L, sizeof(void*), 0);
    memset(ud, 0, sizeof(void*));
    lua_setglobal(L, "handle");
    EXPECT_EQ(eval("local ok, e = pcall(json.decodeFile, handle) return e"),
              "json.decodeFile requires a path or a quorvane.file.file object");
    EXPECT_EQ(eval("local ok, e = pcall(json.encodeToFile, handle, {1}) return e"),
              "json.encodeToFile requires a path or a quorvane.file.file object");
}

TEST_F(JsonFiles, LongOutputCrossesTheWriteBuffer)
{
    // About 30 KB of text: several whole blocks and a rest.
    std::string length = eval("local t = {} for i = 1, 3000 do t[i] = string.rep('x', 8) end "
                              "json.encodeToFile('long.json', t) return #json.encode(t)");
    // Each item takes 10 characters with its quotes, which makes 30000; 2999 commas and 2 brackets
    // bring it to 33001.
    EXPECT_EQ(length, "33001");
    // The equal size shows that no byte is lost or written twice where one block ends and the next
    // begins.
    EXPECT_EQ(std::to_string(readData("long.json").size()), length);
    EXPECT_EQ(eval("local t = json.decodeFile('long.json') return #t .. t[3000]"), "3000xxxxxxxx");
}

TEST_F(JsonFiles, GameLayerFunctionsUseOpenHandles)
{
    writeBundle("saved.json", "\xEF\xBB\xBF{\"score\": 12}");
    SDFileHandle* in = sd_open("saved.json", 3);
    ASSERT_NE(in, nullptr);
    char* error = nullptr;
    // On success the function returns 1, leaves the decoded value on top of the stack and does not
    // touch the error pointer. The field read below adds a second value, so two are popped.
    ASSERT_EQ(json_decodeFile(L, in, &error), 1);
    sd_close(in);
    EXPECT_EQ(error, nullptr);
    lua_getfield(L, -1, "score");
    EXPECT_EQ(lua_tointeger(L, -1), 12);
    lua_pop(L, 2);

    // The closing brace stands where a value is due, so decoding fails on the first line.
    writeBundle("bad.json", "{\"score\": }");
    in = sd_open("bad.json", 3);
    ASSERT_NE(in, nullptr);
    // Used twice: the failed decode must push nothing, and json_encodeToFile must take the table
    // off the stack.
    int top = lua_gettop(L);
    EXPECT_EQ(json_decodeFile(L, in, &error), 0);
    sd_close(in);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::strstr(error, " at line 1"), nullptr) << error;
    // The error text belongs to the caller, who releases it with qv_free.
    qv_free(error);
    EXPECT_EQ(lua_gettop(L), top);

    SDFileHandle* out = sd_open("written.json", 4);
    ASSERT_NE(out, nullptr);
    lua_createtable(L, 0, 1);
    lua_pushinteger(L, 3);
    lua_setfield(L, -2, "lives");
    // The last argument 0 gives the compact form, as the text read back shows. The handle is
    // closed before the file is read.
    json_encodeToFile(L, out, 0);
    sd_close(out);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(readData("written.json"), "{\"lives\":3}");
}

}  // namespace
