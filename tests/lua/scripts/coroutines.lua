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

-- Yields made straight from the coroutine's instruction loop return to
-- resume without unwinding; yields under a C function, a metamethod or a
-- protected call unwind. Each kind hands the same values both ways, and
-- the coroutine carries on correctly after each.
local function collect(f, ...)
  local co = coroutine.create(f)
  local seen, ok, v = {}, coroutine.resume(co, ...)
  local step = 0
  while coroutine.status(co) ~= "dead" do
    assert(ok, v)
    seen[#seen + 1] = tostring(v)
    step = step + 1
    ok, v = coroutine.resume(co, step)
  end
  assert(ok, v)
  seen[#seen + 1] = "=" .. tostring(v)
  return table.concat(seen, " ")
end
local function tailYield(...) return coroutine.yield(...) end
local function varTail(a, ...) return coroutine.yield(a + select("#", ...)) end
local cases = {
  {"plain call", function(a) local b = coroutine.yield(a) local c = coroutine.yield(b + 1) return c * 2 end, 5, "5 2 =4"},
  {"tail call", function(a) local x = tailYield(a) return tailYield(x + 10) end, 1, "1 11 =2"},
  {"vararg tail call", function(a) local x = varTail(a, 1, 2) return varTail(x, 9) end, 1, "3 2 =2"},
  {"body is yield", coroutine.yield, "v", "v =1"},
  {"under pcall", function(a)
     local ok, x = pcall(function() return coroutine.yield(a) + 1 end)
     local y = coroutine.yield(x)
     return y end, 7, "7 2 =2"},
  {"after a caught error", function(a)
     local ok = pcall(function() coroutine.yield(a); error("boom") end)
     local x = coroutine.yield(ok)
     return coroutine.yield(x) end, 3, "3 false 2 =3"},
  {"under a metamethod", function(a)
     local t = setmetatable({}, {__index = function(_, k) return coroutine.yield(k) end})
     local x = t.key
     return t[x] end, 0, "key 1 =2"},
  {"in a for iterator", function(a)
     local s = 0
     for v in function(_, last) if last >= 3 then return nil end return coroutine.yield(last + 1) end, nil, 0 do s = s + v end
     return s end, 0, "1 2 3 =6"},
  {"under table.sort", function(a)
     local t = {3, 1, 2}
     local ok, err = pcall(table.sort, t, function(x, y) coroutine.yield() return x < y end)
     return tostring(ok) .. " " .. tostring(err):match("yield across") end, 0, "=false yield across"},
  {"nested coroutines", function(a)
     local inner = coroutine.wrap(function(x) while true do x = coroutine.yield(x * 2) end end)
     local r = inner(a)
     local b = coroutine.yield(r)
     return inner(b) + coroutine.yield(inner(b + 1)) end, 4, "8 4 =4"},
}
for _, case in ipairs(cases) do
  check("yield " .. case[1], collect(case[2], case[3]), case[4])
end

finish()
