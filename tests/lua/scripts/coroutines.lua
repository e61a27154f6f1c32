-- The coroutine library: resume/yield value passing, status, wrap and its
-- error position, close, isyieldable and running.
-- The check functions come from ../harness.lua, which qvlua runs first.

local co = coroutine.create(function(a, b)
  check("first resume args", a + b, 3)
  local c = coroutine.yield(a * 10, b * 10)
  check("value into yield", c, "again")
  local d, e = coroutine.yield()
  return d .. e
end)
check("new is suspended", coroutine.status(co), "suspended")
local ok, x, y = coroutine.resume(co, 1, 2)
check("yield ok", ok, true)
check("yielded values", x + y, 30)
check("resume passes value", select("#", coroutine.resume(co, "again")), 1)
ok, x = coroutine.resume(co, "p", "q")
check("return value", x, "pq")
check("finished is dead", coroutine.status(co), "dead")
ok, x = coroutine.resume(co)
check("resume dead fails", ok, false)
check("resume dead message", x, "cannot resume dead coroutine")

-- status seen from inside and from a nested coroutine
local outer
outer = coroutine.create(function()
  check("running inside", coroutine.status(outer), "running")
  local inner = coroutine.create(function()
    check("outer is normal", coroutine.status(outer), "normal")
  end)
  coroutine.resume(inner)
end)
coroutine.resume(outer)

-- running and isyieldable
local main, ismain = coroutine.running()
check("main thread", ismain, true)
check("main not yieldable", coroutine.isyieldable(), false)
coroutine.wrap(function()
  local _, inMain = coroutine.running()
  check("coroutine not main", inMain, false)
  check("coroutine yieldable", coroutine.isyieldable(), true)
end)()
check("main is a thread", type(main), "thread")

-- errors inside coroutines
local bad = coroutine.create(function() error("boom") end)
ok, x = coroutine.resume(bad)
check("error result", ok, false)
check("error message has position", x:find("coroutines.lua:%d+: boom") ~= nil, true)
check("errored is dead", coroutine.status(bad), "dead")
local tbl = coroutine.create(function() error({code = 5}) end)
ok, x = coroutine.resume(tbl)
check("error object kept", x.code, 5)

-- wrap
local gen = coroutine.wrap(function()
  for i = 1, 3 do coroutine.yield(i) end
end)
check("wrap 1", gen(), 1)
check("wrap 2", gen(), 2)
check("wrap 3", gen(), 3)
local w = coroutine.wrap(function() error("inner") end)
ok, x = pcall(function() local r = w(); return r end)
check("wrap propagates", ok, false)
check("wrap adds caller position", select(2, x:gsub("coroutines.lua:%d+:", "")), 2)
local wt = coroutine.wrap(function() error({}) end)
ok, x = pcall(wt)
check("wrap keeps non-string error", type(x), "table")
ok, x = pcall(gen)
ok, x = pcall(gen)
check("wrap of dead fails", ok, false)
check("wrap of dead message", x:find("cannot resume dead coroutine", 1, true) ~= nil, true)

-- close
local closed = {}
local pending = coroutine.create(function()
  local r <close> = setmetatable({}, {__close = function() closed[#closed + 1] = "r" end})
  coroutine.yield()
end)
coroutine.resume(pending)
check("close suspended", coroutine.close(pending), true)
check("close ran __close", closed[1], "r")
check("closed is dead", coroutine.status(pending), "dead")
local failing = coroutine.create(function()
  local r <close> = setmetatable({}, {__close = function() error("in close", 0) end})
  coroutine.yield()
end)
coroutine.resume(failing)
ok, x = coroutine.close(failing)
check("close reports error", ok, false)
check("close error value", x, "in close")
ok, x = pcall(coroutine.close, coroutine.running())
check("cannot close running", x:find("cannot close a running coroutine", 1, true) ~= nil, true)
local normalCheck, holder
holder = coroutine.create(function()
  local inner = coroutine.create(function()
    normalCheck = select(2, pcall(coroutine.close, holder))
  end)
  coroutine.resume(inner)
end)
coroutine.resume(holder)
check("cannot close normal", normalCheck:find("cannot close a normal coroutine", 1, true) ~= nil, true)

-- argument checks
ok, x = pcall(coroutine.resume, 1)
check("resume needs coroutine", x:find("bad argument #1 to", 1, true) ~= nil, true)
ok, x = pcall(coroutine.create, 1)
check("create needs function", x:find("function expected", 1, true) ~= nil, true)
ok, x = pcall(coroutine.yield, 1)
check("yield outside coroutine", ok, false)

-- many values across the boundary
local many = coroutine.create(function(...) return select("#", ...), coroutine.yield(...) end)
local results = table.pack(coroutine.resume(many, table.unpack({}, 1, 200)))
check("200 values yielded", results.n, 201)

-- a producer/consumer pipeline
local function producer()
  return coroutine.wrap(function()
    for _, word in ipairs({"a", "b", "c"}) do coroutine.yield(word) end
  end)
end
local function filter(src)
  return coroutine.wrap(function()
    for word in src do coroutine.yield(word:upper()) end
  end)
end
local collected = {}
for word in filter(producer()) do collected[#collected + 1] = word end
check("pipeline", table.concat(collected), "ABC")

finish()
