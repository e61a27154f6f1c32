-- Printed results that any Lua 5.4 prints the same way: integers that stay
-- within 32 bits, strings, booleans; closures, goto, metamethods, varargs,
-- coroutines and integer arithmetic. Compared with the reference interpreter.
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print("fib", fib(20))

local acc = 0
for i = 1, 100 do
  if i % 3 == 0 then goto skip end
  acc = acc + i * i
  ::skip::
end
print("goto sum", acc)

print("int ops", 7 // 2, -7 // 2, 7 % 3, -7 % 3, 7 % -3, 2 * 3 - 4, 1 << 10, 1024 >> 3, 0xF0 | 0x0F, 0xFF & 0x0F, 5 ~ 1, ~5)
print("compare", 1 < 2, 2 <= 2, "a" < "b", 1 == 1.0, "10" == 10)
print("coerce", "10" + 5, "3" * "4", 10 .. 20)

local function make(n)
  local count = n
  return function() count = count + 1 return count end, function() return count end
end
local inc, get = make(10)
inc() inc()
print("closure", get())

local fns = {}
for i = 1, 5 do fns[i] = function() return i * i end end
print("captured", fns[2](), fns[5]())

local function va(...)
  local n = select("#", ...)
  local sum = 0
  for i = 1, n do sum = sum + (select(i, ...) or 0) end
  return n, sum
end
print("varargs", va(1, 2, nil, 4))
print("pack", table.pack(1, 2, 3).n, select(-1, 1, 2, 3))

local V = {}
V.__index = V
V.__add = function(a, b) return setmetatable({x = a.x + b.x}, V) end
V.__eq = function(a, b) return a.x == b.x end
V.__lt = function(a, b) return a.x < b.x end
V.__len = function(a) return a.x end
V.__call = function(self, k) return self.x * k end
V.__concat = function(a, b) return "V" .. a.x .. b end
V.__tostring = function(a) return "<" .. a.x .. ">" end
local a, b = setmetatable({x = 3}, V), setmetatable({x = 4}, V)
print("meta", (a + b).x, a == b, a < b, #b, a(5), a .. "!", tostring(b))
local defaults = setmetatable({}, {__index = function(_, k) return #k end})
print("index fn", defaults.abc, defaults.hello)
local log = {}
local guarded = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k rawset(t, k, v * 2) end})
guarded.a = 1 guarded.a = 5
print("newindex", guarded.a, #log)

local co = coroutine.wrap(function(x)
  local y = coroutine.yield(x + 1)
  local z = coroutine.yield(y * 2)
  return z - 1
end)
print("coroutine", co(1), co(10), co(100))
local gen = coroutine.create(function() for i = 1, 3 do coroutine.yield(i) end end)
local got = {}
while true do
  local ok, v = coroutine.resume(gen)
  if not v then break end
  got[#got + 1] = v
end
print("generator", table.concat(got, " "), coroutine.status(gen))

print("pcall", pcall(function() error({code = 3}) end) == false, select("#", pcall(error)))
print("error value", select(2, pcall(error, "plain", 0)))
local ok, e = pcall(function() local t = nil; return t.x end)
print("error caught", ok, type(e))

do
  local order = {}
  do
    local x <close> = setmetatable({}, {__close = function() order[#order + 1] = "x" end})
    local y <close> = setmetatable({}, {__close = function() order[#order + 1] = "y" end})
  end
  print("close order", table.concat(order))
end

-- a block's end closes the upvalues of its own locals only, with a
-- to-be-closed variable of an enclosing block or of its own
do
  local log, outer, fs = {}, 0, {}
  do
    local keep <close> = setmetatable({}, {__close = function() log[#log + 1] = "keep" .. outer end})
    for i = 1, 3 do
      local j = i * 10
      fs[i] = function() outer = outer + 1; j = j + 1; return j end
      if i == 2 then
        local c <close> = setmetatable({}, {__close = function() log[#log + 1] = "c" .. fs[2]() end})
        if fs[1]() > 0 then goto skip end
      end
      ::skip::
    end
    print("close blocks", fs[1](), fs[2](), fs[3](), fs[1](), outer)
  end
  print("close log", table.concat(log, ","))
end

local n = 0
for i = 10, 1, -3 do n = n * 100 + i end
print("for down", n)
local w = 0
while w < 5 do w = w + 1 end
repeat w = w - 2 until w < 0
print("loops", w)

-- field reads and writes at fixed instructions while the tables' nodes move
-- (growth, shrinking, keys pushed aside by colliding ones, keys set to nil
-- and set again, collections in between), checked against rawget, with an
-- __index table behind and other tables read at the same instructions
do
  local proto = {}
  local t = setmetatable({}, {__index = proto})
  local readers, writers, names = {}, {}, {}
  for i = 1, 40 do
    local name = "f" .. i
    names[i] = name
    readers[i] = load("return function(t) return t." .. name .. " end")()
    writers[i] = load("return function(t, v) t." .. name .. " = v end")()
    if i % 3 == 0 then proto[name] = -i end
  end
  local seed, bad, sum = 7, 0, 0
  for step = 1, 6000 do
    seed = (seed * 75 + 74) % 65537
    local i = seed % 40 + 1
    local v = (seed // 8) % 5 ~= 0 and step or nil
    writers[i](t, v)
    if step % 1500 == 0 then collectgarbage() end
    for j = i, 40, 7 do
      local want = rawget(t, names[j])
      if want == nil then want = proto[names[j]] end
      local got = readers[j](t)
      if got ~= want then bad = bad + 1 end
      sum = sum + (got or 0)
      local other = readers[j](proto)
      if other ~= rawget(proto, names[j]) then bad = bad + 1 end
    end
  end
  print("moving nodes", bad, sum)
end

-- integer-key reads and writes at fixed instructions, with keys in the array
-- part and in the hash part (0, negative, past the array), float keys beside
-- them, values cleared and set again while the table grows, shrinks and
-- rehashes, checked against rawget; __index and __newindex count the misses
do
  local gets, sets = 0, 0
  local t = setmetatable({}, {
    __index = function(_, k) gets = gets + 1; return -k end,
    __newindex = function(tt, k, v) sets = sets + 1; rawset(tt, k, v) end})
  local seed, bad, sum = 11, 0, 0
  for step = 1, 6000 do
    seed = (seed * 75 + 74) % 65537
    local key = seed % 48 - 12
    t[key] = (seed // 8) % 4 ~= 0 and step or nil
    if step % 5 == 0 then t[key + 0.5] = step end
    if step % 7 == 0 then t[0] = nil elseif step % 11 == 0 then t[2] = step end
    if step % 1000 == 0 then collectgarbage() end
    for j = key, key + 20, 5 do
      local raw = rawget(t, j)
      local got = t[j]
      if got ~= (raw == nil and -j or raw) then bad = bad + 1 end
      sum = sum + got
    end
    if t[0] ~= (rawget(t, 0) or 0) or t[2] ~= (rawget(t, 2) or -2) then bad = bad + 1 end
  end
  print("integer keys", bad, sum, gets, sets)
end

-- __index chains of tables, ended by a function, by a string or by nothing;
-- a metatable that gains __index after a miss was remembered
local Base = {kind = "base"}
Base.__index = Base
function Base:name() return "base " .. self.n end
local Mid = setmetatable({mid = 2}, Base)
Mid.__index = Mid
local Leaf = setmetatable({}, Mid)
Leaf.__index = Leaf
local obj = setmetatable({n = 7}, Leaf)
print("chain", obj.kind, obj.mid, obj:name(), obj.missing)
local lazy = setmetatable({}, {__index = setmetatable({}, {__index = function(_, k) return k .. "!" end})})
print("chain to function", lazy.key, lazy.other)
local viaString = setmetatable({}, {__index = "abc"})
print("chain to string", viaString.len == string.len, viaString.upper("x"))
local late = {}
local plain = setmetatable({}, late)
print("late before", plain.x)
late.__index = {x = 42}
print("late after", plain.x)
local env = setmetatable({}, {__index = setmetatable({answer = 41}, {__index = _G})})
print("globals", load("return answer + 1, type(print)", "env", "t", env)())
-- equality with constants and lengths with and without __len
local function classify(v)
  if v == "table" then return 1 elseif v == 3 then return 2 elseif v == "long constant string over forty characters long" then return 3 end
  return 0
end
print("eqk", classify("table"), classify(3), classify(3.0), classify("tab" .. "le"),
  classify(string.rep("long constant string over forty characters long", 1)), classify({}))
print("len", #{1, 2, 3}, #"abcd", #setmetatable({1, 2}, {__len = function() return 9 end}),
  #setmetatable({1, 2, 3}, {}), #string.rep("x", 50))
-- pairs and ipairs loops: mixed parts, holes, fields cleared while walking,
-- an __index behind ipairs, extra loop variables, a key next does not know
local mixed = {10, 20, 30, x = 1, y = 2}
local ksum, vsum = 0, 0
for k, v in pairs(mixed) do
  if type(k) == "number" then ksum = ksum + k end
  vsum = vsum + v
  mixed[k] = nil
end
print("pairs", ksum, vsum, next(mixed))
local holes, seen = {1, 2, nil, 4}, 0
for i, v in ipairs(holes) do seen = seen + i * v end
local proxy = setmetatable({1}, {__index = function(_, i) if i <= 4 then return i * 10 end end})
local viaIndex = 0
for i, v in ipairs(proxy) do viaIndex = viaIndex + v end
print("ipairs", seen, viaIndex)
local extra = 0
for k, v, w in pairs({5, 6}) do extra = extra + k + v + (w == nil and 100 or 0) end
for i, v, w in ipairs({7}) do extra = extra + i + v + (w == nil and 1000 or 0) end
print("extra vars", extra)
print("bad key", pcall(function() for k in next, {a = 1}, "nokey" do end end))
-- type() in every position a call takes: one result, none, several, open
-- results, no argument, and a replaced type
local co = coroutine.create(function() end)
print("type", type(nil), type(true), type(1), type(1.5), type("s"), type({}), type(print), type(co))
local a, b = type(1)
local function count(...) return select("#", ...) end
print("type results", a, b, count(type(1)), count(type(1), type(2)), (type("x")))
print("type no value", pcall(type))
local realType = type
type = function(v) return "mine" end
print("type replaced", type(1))
type = realType
-- every arithmetic and bitwise instruction (register, constant and
-- immediate operands) leaving its fast path: a metamethod, a numeral
-- string, an operand of the other number kind, a float with no integer value
local names = {"add", "sub", "mul", "mod", "pow", "div", "idiv", "band", "bor", "bxor", "shl", "shr"}
local Op = {}
for _, n in ipairs(names) do Op["__" .. n] = function(a, b) return n .. ":" .. type(a) .. "," .. type(b) end end
local o = setmetatable({}, Op)
local two, big = 2, 1000
print("mm reg", o + two, o - two, o * two, o % two, o ^ two, o / two, o // two, o & two, o | two, o ~ two, o << two, o >> two)
print("mm imm", o + 1, 1 - o, o * 3, o % 4, o ^ 2, o / 2, o // 5, o & 1, o | 2, o ~ 3, o << 1, o >> 2)
print("mm const", o + big, o - 1000, o * 1000, o % 1000, o // 1000, o & 1000, o | 1000, o ~ 1000, 1 << o, 1 >> o)
print("mm left", two + o, big - o, 2 * o, 7 // o, 7 & o)
local s = "12"
print("strings", s + 1, s - two, s * 3, s % 5, s // 5, s + big, 1 + s, two * s, "3" ^ 2 == 9)
local f = 6.0
print("floats to ints", f & 3, f | two, f ~ 1, f << 1, f >> 1, 3 & f, math.type(f // 4), f // 4 == 1, f % 4 == 2)
local function errtext(fn) local _, m = pcall(fn) return (tostring(m):match("[^:]*$")) end
print("no integer", errtext(function() return 1.5 | two end), errtext(function() return 1.5 & 1 end),
  errtext(function() return two << 0.5 end), errtext(function() return {} + 1 end), errtext(function() return "x" * two end), errtext(function() return s & 3 end), errtext(function() return s << two end))
-- resume at the stack's limit: arguments that do not fit in the coroutine,
-- results that do not fit in the resumer, through resume and through wrap
local many = {}
for i = 1, 700000 do many[i] = i end
local full = coroutine.create(function(...) coroutine.yield(select("#", ...)) return "done" end)
print("args fit", coroutine.resume(full, table.unpack(many, 1, 400000)))
print("args too many", coroutine.resume(full, table.unpack(many)))
print("after refusal", coroutine.status(full), coroutine.resume(full, 1, 2))
local giver = coroutine.create(function() coroutine.yield(table.unpack(many)) return "end" end)
local function holding(...) return coroutine.resume(giver) end
print("results too many", pcall(holding, table.unpack(many)))
print("after results", coroutine.status(giver), coroutine.resume(giver))
local wgiver = coroutine.wrap(function() coroutine.yield(table.unpack(many)) return "end" end)
local function wholding(...) return wgiver() end
local wok, wmsg = pcall(wholding, table.unpack(many))
print("wrap results too many", wok, wmsg:find("too many results to resume$") ~= nil)
print("wrap after", wgiver())
many = nil
