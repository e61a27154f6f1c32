-- The base library: every function with its main results, the metamethods
-- it honours and its error messages.
-- The check functions come from ../harness.lua, which qvlua runs first.
local function pack(...) return {n = select("#", ...), ...} end

-- assert
check("assert passes its values", select("#", assert(1, 2, 3)), 3)
check("assert returns the first", assert("v", "m"), "v")
fails("assert default message", function() assert(false) end, "assertion failed!")
fails("assert nil", function() assert(nil, "custom") end, "custom")
local errObject = {}
check("assert keeps a non-string message", select(2, pcall(assert, false, errObject)), errObject)
fails("assert without arguments", function() assert() end, "bad argument #1 to 'assert' (value expected)")

-- error and its levels
local function thrower(level) error("boom", level) end
local function caller(level) thrower(level) end
check("error level 1 names the thrower", select(2, pcall(thrower, 1)):match(":(%d+): boom$") ~= nil, true)
check("error level 0 has no position", select(2, pcall(thrower, 0)), "boom")
local l1 = select(2, pcall(caller, 1)):match(":(%d+):")
local l2 = select(2, pcall(caller, 2)):match(":(%d+):")
check("error level 2 names the caller", tonumber(l2) - tonumber(l1), 1)
check("error with a table", select(2, pcall(error, errObject)), errObject)
check("error with nil", select(2, pcall(error)), nil)
check("error with a number has no position", select(2, pcall(error, 42)), 42)

-- getmetatable and setmetatable
local mt = {}
local obj = setmetatable({}, mt)
check("setmetatable returns its table", setmetatable(obj, mt), obj)
check("getmetatable", getmetatable(obj), mt)
check("getmetatable of a plain table", getmetatable({}), nil)
check("getmetatable of a string", getmetatable("").__index, string)
local guarded = setmetatable({}, {__metatable = "locked"})
check("__metatable is shown", getmetatable(guarded), "locked")
fails("protected metatable", function() setmetatable(guarded, {}) end, "cannot change a protected metatable")
fails("setmetatable bad second", function() setmetatable({}, 5) end, "nil or table")
fails("setmetatable on a string", function() setmetatable("x", {}) end, "table expected, got string")
check("setmetatable nil removes", getmetatable(setmetatable(obj, nil)), nil)

-- ipairs, pairs and next
local proxied = setmetatable({}, {__index = function(_, i) if i <= 3 then return i * 10 end end})
local sum = 0
for i, v in ipairs(proxied) do sum = sum + i + v end
check("ipairs reads through __index", sum, 66)
local viaPairs = setmetatable({}, {__pairs = function(t) return function(_, k) if not k then return 1, "one" end end, t, nil end})
local seen = {}
for k, v in pairs(viaPairs) do seen[#seen + 1] = k .. v end
check("pairs honours __pairs", table.concat(seen), "1one")
check("next of an empty table", next({}), nil)
local k, v = next({x = 9})
check("next gives the pair", k .. v, "x9")
fails("next with a bad key", function() next({}, "absent") end, "invalid key to 'next'")
fails("pairs of nil", function() for _ in pairs(nil) do end end, "bad argument #1 to 'for iterator' (table expected, got nil)")
fails("ipairs without argument", function() ipairs() end, "bad argument #1 to 'ipairs' (value expected)")

-- pcall and xpcall
local r = pack(pcall(function(a, b) return a + b, "x" end, 2, 3))
check("pcall results", r.n .. tostring(r[1]) .. r[2] .. r[3], "3true5x")
r = pack(pcall(error, "e", 0))
check("pcall failure", tostring(r[1]) .. r[2], "falsee")
fails("pcall without function", function() pcall() end, "bad argument #1 to 'pcall' (value expected)")
r = pack(xpcall(function(a) return a * 2 end, print, 21))
check("xpcall passes arguments", r[2], 42)
r = pack(xpcall(function() error({code = 7}) end, function(e) return e.code + 1 end))
check("xpcall handler result", tostring(r[1]) .. r[2], "false8")
r = pack(xpcall(function() local x = nil; return x.y end, debug.traceback))
check("xpcall with traceback", r[2]:find("stack traceback:", 1, true) ~= nil, true)
check("xpcall catches an error in the handler", select("#", xpcall(error, error)), 2)

-- raw access
local logged = setmetatable({}, {__index = function() return "meta" end, __newindex = function() error("no") end,
  __len = function() return 99 end, __eq = function() return true end})
check("rawget skips __index", rawget(logged, "a"), nil)
check("rawset skips __newindex", rawget(rawset(logged, "a", 1), "a"), 1)
check("rawlen skips __len", rawlen(logged), 0)
check("rawlen of a string", rawlen("abc"), 3)
check("rawequal skips __eq", rawequal(logged, setmetatable({}, getmetatable(logged))), false)
fails("rawlen of a number", function() rawlen(5) end, "table or string expected")
fails("rawset on a string", function() rawset("s", 1, 1) end, "table expected, got string")
fails("rawset with nil key", function() rawset({}, nil, 1) end, "index is nil")
fails("rawequal one argument", function() rawequal(1) end, "bad argument #2 to 'rawequal' (value expected)")

-- select
check("select count", select("#"), 0)
check("select negative", select(-2, "a", "b", "c"), "b")
check("select past the end", select("#", select(5, 1, 2)), 0)
fails("select zero", function() select(0, 1) end, "bad argument #1 to 'select' (index out of range)")
fails("select too negative", function() select(-3, 1, 2) end, "index out of range")
fails("select bad index", function() select("x") end, "number expected, got string")

-- tonumber: {text, base, result}
local numberCases = {
  {"10", nil, 10}, {"  0x10  ", nil, 16}, {"1e2", nil, 100.0}, {"- 1", nil, nil}, {"10", 2, 2},
  {"ff", 16, 255}, {"FF", 16, 255}, {"ffffffff", 16, -1}, {"7fffffff", 16, 2147483647}, {"100000000", 16, 0},
  {"z", 36, 35}, {"8", 8, nil}, {" -11 ", 2, -3}, {"", 10, nil}, {"1.5", 10, nil},
}
for i, c in ipairs(numberCases) do check("tonumber case " .. i, tonumber(c[1], c[2]), c[3]) end
check("tonumber of a number", tonumber(3.5), 3.5)
check("tonumber of a table", tonumber({}), nil)
fails("tonumber base out of range", function() tonumber("1", 37) end, "base out of range")
fails("tonumber base with a number", function() tonumber(1, 10) end, "string expected, got number")
fails("tonumber without argument", function() tonumber() end, "bad argument #1 to 'tonumber' (value expected)")

-- tostring and type
check("tostring integer", tostring(-7), "-7")
check("tostring float", tostring(2.5), "2.5")
check("tostring whole float", tostring(3.0), "3.0")
check("tostring seven digits", tostring(1 / 3), "0.3333333")
check("tostring nil and booleans", tostring(nil) .. tostring(true) .. tostring(false), "niltruefalse")
check("tostring __tostring", tostring(setmetatable({}, {__tostring = function() return "custom" end})), "custom")
check("tostring __name", tostring(setmetatable({}, {__name = "Thing"})):match("^Thing: 0x") ~= nil, true)
fails("__tostring must return a string", function() tostring(setmetatable({}, {__tostring = function() return {} end})) end,
  "'__tostring' must return a string")
fails("tostring without argument", function() tostring() end, "value expected")
local typeCases = {{nil, "nil"}, {1, "number"}, {"s", "string"}, {{}, "table"}, {print, "function"},
  {true, "boolean"}, {coroutine.create(print), "thread"}}
for _, c in ipairs(typeCases) do check("type " .. c[2], type(c[1]), c[2]) end
fails("type without argument", function() type() end, "bad argument #1 to 'type' (value expected)")

-- collectgarbage: every option
check("collectgarbage default", collectgarbage(), 0)
check("collectgarbage collect", collectgarbage("collect"), 0)
check("collectgarbage count is a float", math.type(collectgarbage("count")), "float")
check("collectgarbage count is positive", collectgarbage("count") > 0, true)
check("collectgarbage stop", collectgarbage("stop"), 0)
check("collectgarbage stopped", collectgarbage("isrunning"), false)
check("collectgarbage restart", collectgarbage("restart"), 0)
check("collectgarbage running", collectgarbage("isrunning"), true)
check("collectgarbage step", type(collectgarbage("step", 0)), "boolean")
check("collectgarbage setpause", math.type(collectgarbage("setpause", 200)), "integer")
check("collectgarbage setpause gives the old value", collectgarbage("setpause", 200), 200)
check("collectgarbage setstepmul", collectgarbage("setstepmul", 100) >= 0, true)
collectgarbage("incremental")
check("collectgarbage to generational", collectgarbage("generational"), "incremental")
check("collectgarbage back to incremental", collectgarbage("incremental"), "generational")
fails("collectgarbage bad option", function() collectgarbage("nope") end, "invalid option 'nope'")

-- warn: pieces must be strings; control messages are accepted
warn("@off")
warn("not shown", " while off")
warn("@on")
warn("@off")
check("warn returns nothing", select("#", warn("@off")), 0)
fails("warn with a table", function() warn("a", {}) end, "bad argument #2 to 'warn' (string expected, got table)")
fails("warn without arguments", function() warn() end, "bad argument #1 to 'warn' (string expected, got no value)")

-- print is there (its output is checked by the interpreter's own tests)
check("print is a function", type(print), "function")

finish()
