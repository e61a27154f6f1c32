-- Yields from Lua functions that C code called (metamethods, '__close'
-- handlers, for iterators), before and after a caught error, and '__close'
-- handlers that yield while pcall or xpcall unwinds an error. Each case runs
-- in a coroutine that is resumed until it dies; its trace lists every resume's
-- results. The script prints the traces (compared with the reference
-- interpreter) and raises when one differs from the trace written beside it.
local function show(...)
  local out = {}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    out[i] = type(v) == "table" and "table" or tostring(v)
  end
  return table.concat(out, ",")
end

local function trace(body)
  local co = coroutine.create(body)
  local steps, resumes = {}, 0
  repeat
    resumes = resumes + 1
    steps[#steps + 1] = show(coroutine.resume(co, "r" .. resumes))
  until coroutine.status(co) == "dead" or resumes > 20
  return table.concat(steps, " / ")
end

local closed = {}
local function closer(name, yielding)
  return setmetatable({}, {__close = function(_, err)
    if yielding then coroutine.yield("closing " .. name) end
    closed[#closed + 1] = name .. ":" .. show(err)
  end})
end

local yielder = {
  __index = function(_, k) return coroutine.yield("index " .. k) end,
  __add = function(a, b) return coroutine.yield("add") end,
  __lt = function(a, b) return coroutine.yield("lt") end,
  __concat = function(a, b) return coroutine.yield("concat") end,
  __len = function(a) return coroutine.yield("len") end,
  __eq = function(a, b) return coroutine.yield("eq") end,
  __call = function(self, x) return coroutine.yield("call " .. x) end,
}
local function obj() return setmetatable({}, yielder) end

local cases = {
  {"index after a caught error", function()
     pcall(error, "x")
     local t = setmetatable({}, {__index = function() return coroutine.yield("idx") end})
     return "got " .. tostring(t.k)
   end, "true,idx / true,got r2"},
  {"index before any error", function()
     return "got " .. tostring(obj().k)
   end, "true,index k / true,got r2"},
  {"metamethods after a caught error", function()
     pcall(error, {})
     local a, b = obj(), obj()
     local s = tostring(a + 1) .. tostring(a < b) .. tostring(a .. "x") .. tostring(#a) .. tostring(a == b)
     return s, a(5)
   end, "true,add / true,lt / true,concat / true,len / true,eq / true,call 5 / true,r2truer4r5true,r7"},
  {"error caught twice", function()
     local ok1 = pcall(error, 1)
     local ok2, e = pcall(function() local v = obj().q error(v, 0) end)
     return ok1, ok2, e, obj().w
   end, "true,index q / true,index w / true,false,false,r2,r3"},
  {"yield under pcall after a caught error", function()
     pcall(error, "x")
     return pcall(function() return obj().k .. "!" end)
   end, "true,index k / true,true,r2!"},
  {"for iterator after a caught error", function()
     pcall(error, "x")
     local n = 0
     for v in function(_, last) if last == 3 then return nil end coroutine.yield("it" .. last) return last + 1 end, nil, 0 do
       n = n + v
     end
     return n
   end, "true,it0 / true,it1 / true,it2 / true,6"},
  {"close at block end after a caught error", function()
     pcall(error, "x")
     do local c <close> = closer("blk", true) end
     return "after"
   end, "true,closing blk / true,after"},
  {"close at return after a caught error", function()
     pcall(error, "x")
     local c <close> = closer("ret", true)
     return "returned"
   end, "true,closing ret / true,returned"},
  {"close yields while pcall unwinds", function()
     local ok, e = pcall(function()
       local c <close> = closer("pc", true)
       error("boom", 0)
     end)
     return ok, e
   end, "true,closing pc / true,false,boom"},
  {"close yields while xpcall unwinds", function()
     local ok, e = xpcall(function()
       local c <close> = closer("xp", true)
       error({}, 0)
     end, function(m) return "handled " .. type(m) end)
     return ok, e
   end, "true,closing xp / true,false,handled table"},
  {"close yields through a Lua function while pcall unwinds", function()
     local function deep(n) if n == 0 then return coroutine.yield("deep") end return deep(n - 1) end
     local ok, e = pcall(function()
       local c <close> = setmetatable({}, {__close = function(_, err) local got = deep(3) closed[#closed + 1] = "deep:" .. got end})
       error("deeper", 0)
     end)
     return ok, e
   end, "true,deep / true,false,deeper"},
  {"two closes yield while pcall unwinds", function()
     local ok, e = pcall(function()
       local a <close> = closer("a", true)
       local b <close> = closer("b", true)
       error(7, 0)
     end)
     return ok, e, "then " .. obj().z
   end, "true,closing b / true,closing a / true,index z / true,false,7,then r4"},
  {"close raises after yielding while pcall unwinds", function()
     local ok, e = pcall(function()
       local c <close> = setmetatable({}, {__close = function() coroutine.yield("once") error("second", 0) end})
       error("first", 0)
     end)
     return ok, e
   end, "true,once / true,false,second"},
  {"an uncaught error after a caught one leaves the close pending", function()
     pcall(error, "x")
     local c <close> = closer("dead", false)
     coroutine.yield("before")
     error("uncaught", 0)
   end, "true,before / false,uncaught"},
}

local failed = 0
for _, case in ipairs(cases) do
  closed = {}
  local got = trace(case[2])
  print(case[1] .. ": " .. got .. " | closed " .. table.concat(closed, " "))
  if got ~= case[3] then
    failed = failed + 1
    print("  FAIL, want " .. case[3])
  end
end

-- The coroutine functions that take a thread name it in their argument error.
for _, name in ipairs({"resume", "status", "close"}) do
  local ok, e = pcall(coroutine[name], {})
  print(name, ok, e)
  if not tostring(e):find("thread expected, got table", 1, true) then
    failed = failed + 1
    print("  FAIL, want thread expected")
  end
end

if failed > 0 then error(failed .. " coroutine cases failed", 0) end
