-- The library set games get (no package, io or os; no file or chunk
-- loaders in the base library) and the reduced debug library.
-- The check functions come from ../harness.lua, which qvlua runs first.

-- what is there and what is not
for _, name in ipairs({"require", "dofile", "loadfile", "io", "os", "package"}) do
  check("absent " .. name, _G[name], nil)
end
for _, name in ipairs({"coroutine", "table", "string", "math", "utf8", "debug"}) do
  check("present " .. name, type(_G[name]), "table")
end
check("_G", _G._G, _G)
check("_VERSION", _VERSION, "Lua 5.4")
local debugNames = {}
for k in pairs(debug) do debugNames[#debugNames + 1] = k end
table.sort(debugNames)
check("debug has only two functions", table.concat(debugNames, ","), "getinfo,traceback")
check("no sethook", debug.sethook, nil)
check("string metatable index", getmetatable("").__index, string)
local mathNames = {"abs", "acos", "asin", "atan", "ceil", "cos", "deg", "exp", "tointeger", "floor", "fmod",
  "ult", "log", "max", "min", "modf", "rad", "sin", "sqrt", "tan", "type", "atan2", "cosh", "sinh", "tanh",
  "pow", "frexp", "ldexp", "log10", "random", "randomseed"}
for _, name in ipairs(mathNames) do check("math." .. name, type(math[name]), "function") end
local tableNames = {"concat", "insert", "pack", "unpack", "remove", "move", "sort", "getsize", "create",
  "shallowcopy", "deepcopy", "indexOfElement"}
for _, name in ipairs(tableNames) do check("table." .. name, type(table[name]), "function") end
local stringNames = {"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower", "match",
  "rep", "reverse", "sub", "upper", "pack", "packsize", "unpack"}
for _, name in ipairs(stringNames) do check("string." .. name, type(string[name]), "function") end

-- getinfo
local function probe(a, b, ...) return debug.getinfo(1) end
local info = probe()
check("getinfo what", info.what, "Lua")
check("getinfo currentline", info.currentline, 32)
check("getinfo linedefined", info.linedefined, 32)
check("getinfo nparams", info.nparams, 2)
check("getinfo isvararg", info.isvararg, true)
check("getinfo func", info.func, probe)
check("getinfo short_src", info.short_src:match("debug_and_set%.lua$") ~= nil, true)
check("getinfo source", info.source:sub(1, 1), "@")
check("getinfo istailcall", info.istailcall, false)
local named = (function() local function inner() return debug.getinfo(1, "n") end local r = inner() return r end)()
check("getinfo name", named.name, "inner")
check("getinfo namewhat", named.namewhat, "local")
local cinfo = debug.getinfo(print)
check("getinfo C function", cinfo.what, "C")
check("getinfo C short_src", cinfo.short_src, "[C]")
local fonly = debug.getinfo(probe, "S")
check("getinfo of function", fonly.linedefined, 32)
check("getinfo of function has no line", fonly.currentline, nil)
local lines = debug.getinfo(probe, "L").activelines
check("getinfo activelines", lines[32], true)
check("getinfo level beyond stack", debug.getinfo(100), nil)
check("getinfo main chunk", debug.getinfo(1, "S").what, "main")
fails("getinfo >", function() return debug.getinfo(1, ">S") end, "invalid option '>'")
fails("getinfo bad option", function() return debug.getinfo(1, "q") end, "invalid option")
fails("getinfo bad level type", function() return debug.getinfo({}) end, "number expected")
local co = coroutine.create(function() coroutine.yield() end)
coroutine.resume(co)
check("getinfo of a thread", debug.getinfo(co, 1, "S").what, "Lua")
check("getinfo of a thread level 0", debug.getinfo(co, 0, "n") ~= nil, true)

-- traceback
local tb = debug.traceback("message")
check("traceback starts with message", tb:sub(1, 24), "message\nstack traceback:")
check("traceback names this file", tb:find("debug_and_set.lua:", 1, true) ~= nil, true)
local t = {}
check("traceback of table", debug.traceback(t), t)
check("traceback of nil message", debug.traceback():sub(1, 16), "stack traceback:")
check("traceback of number", debug.traceback(12):sub(1, 3), "12\n")
check("traceback of thread", debug.traceback(co, "co"):sub(1, 3), "co\n")
local function recurse(n) if n == 0 then return debug.traceback("deep") end local r = recurse(n - 1) return r end
local deep = recurse(40)
check("traceback skips levels", deep:find("\n\t...\t(skipping", 1, true) ~= nil, true)
check("traceback level 2", debug.traceback("x", 1):find("debug_and_set.lua", 1, true) ~= nil, true)

-- collectgarbage and the other base functions games use
check("collectgarbage count", math.type(collectgarbage("count")), "float")
local mode = collectgarbage("incremental")
check("collectgarbage mode", mode == "incremental" or mode == "generational", true)
check("collectgarbage isrunning", collectgarbage("isrunning"), true)
check("tostring", tostring(nil) .. tostring(true) .. tostring(12), "niltrue12")
check("rawlen", rawlen({1, 2}), 2)
check("select", select("#", 1, 2, 3), 3)

finish()
