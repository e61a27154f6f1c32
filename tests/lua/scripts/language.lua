-- Language features on this build's numbers: 32-bit integers that wrap,
-- single-precision floats, conversions, compound assignment, closures,
-- goto, varargs, metamethods and to-be-closed variables.
-- The check functions come from ../harness.lua, which qvlua runs first.

-- 32-bit integers
check("max+1 wraps", math.maxinteger + 1, math.mininteger)
check("min-1 wraps", math.mininteger - 1, math.maxinteger)
check("mul wraps", 65536 * 65536, 0)
check("min // -1", math.mininteger // -1, math.mininteger)
check("min % -1", math.mininteger % -1, 0)
check("floor div neg", -7 // 2, -4)
check("mod neg dividend", -7 % 2, 1)
check("mod neg divisor", 7 % -2, -1)
check("float mod", 5.5 % -2, -0.5)
check("shl 31", 1 << 31, math.mininteger)
check("shl 32", 1 << 32, 0)
check("shr sign", -1 >> 1, 2147483647)
check("shl negative", 1 << -1, 0)
check("float shl", 2.0 << 1, 4)
check("bnot", ~0, -1)
check("band", 0xF0 & 0x3C, 0x30)
check("bxor", 5 ~ 3, 6)
check("hex wraps", 0xffffffff, -1)
check("hex overflow", 0x100000000, 0)
check("big decimal is float", 2147483648, 2147483648.0)
check("max literal", 2147483647, math.maxinteger)
fails("int div by zero", function() return 7 // 0 end, "")
fails("int mod by zero", function() return 7 % 0 end, "n%0")
fails("shift of fraction", function() return 2.5 << 1 end, "number has no integer representation")
check("float div zero", 7.0 // 0, math.huge)
check("float mod zero is nan", 7 % 0.0, 0 / 0)

-- single-precision floats
check("division gives float", 4 / 2, 2.0)
check("power gives float", 2 ^ 2, 4.0)
check("24-bit mantissa", 16777216.0 + 1.0, 16777216.0)
check("0.1 + 0.2 in single", 0.1 + 0.2, 0.3)
check("int/float equality", 16777217 == 16777217.0, false)
check("int/float order", 16777216 < 16777217.0, false)
check("max below 2^31", 2147483647 < 2147483648.0, true)
check("1 == 1.0", 1 == 1.0, true)
check("tostring third", tostring(1 / 3), "0.3333333")
check("tostring 3.0", tostring(3.0), "3.0")
check("tostring -0.0", tostring(-0.0), "-0.0")
check("tostring 0.1", tostring(0.1), "0.1")
check("tostring 1234567.0", tostring(1234567.0), "1234567.0")
check("tostring 12345678.0", tostring(12345678.0), "1.234568e+07")
check("tostring 1e15", tostring(1e15), "1e+15")
check("tostring minint", tostring(math.mininteger), "-2147483648")
check("negated big literal is float", math.type(-2147483648), "float")
check("float to int key", ({[1] = "a"})[1.0], "a")

-- string/number coercion
check("string + int", "10" + 1, 11)
check("string float + int", "3.0" + 1, 4.0)
check("hex string", "0x10" + 0, 16)
check("spaces", " 10 " + 0, 10)
check("concat numbers", 1 .. 2, "12")
check("concat float", 1.5 .. "", "1.5")
check("tonumber exp", tonumber("1e5"), 100000.0)
check("tonumber hex float", tonumber("0x1p4"), 16.0)
check("tonumber junk", tonumber("10a"), nil)
check("tonumber inf", tonumber("inf"), nil)
check("tonumber empty", tonumber(""), nil)
check("tonumber base 16 wraps", tonumber("ffffffff", 16), -1)
check("tonumber base 16", tonumber("7fffffff", 16), 2147483647)
check("tonumber base 36", tonumber("z", 36), 35)
check("tonumber base 8 bad digit", tonumber("8", 8), nil)

-- numeric for loops
local n = 0
for i = 2147483640, 2147483647 do n = n + 1 end
check("for up to maxinteger", n, 8)
n = 0
for i = 1, 3.9 do n = n + 1 end
check("for float limit", n, 3)
n = 0
for i = 1, "3" do n = n + 1 end
check("for string limit", n, 3)
n = 0
for i = 1, 2, 0.5 do n = n + 1 end
check("for float step", n, 3)
n = 0
for i = math.mininteger, math.mininteger + 2 do n = n + 1 end
check("for from mininteger", n, 3)
n = 0
for i = 3, 1, -1 do n = n * 10 + i end
check("for downward", n, 321)
fails("for step zero", function() for i = 1, 10, 0 do end end, "'for' step is zero")

-- compound assignment
local x = 5
x += 2
check("+=", x, 7)
x //= 2
check("//=", x, 3)
x ^= 2
check("^= is power", x, 9.0)
x = 10
x -= 3
check("-=", x, 7)
x *= 3
check("*=", x, 21)
x %= 4
check("%=", x, 1)
x <<= 4
check("<<=", x, 16)
x >>= 2
check(">>=", x, 4)
x |= 3
check("|=", x, 7)
x &= 5
check("&=", x, 5)
x /= 2
check("/=", x, 2.5)
G_counter = 1
G_counter += 41
check("global +=", G_counter, 42)
local t = {v = 1, list = {10, 20}}
local calls = 0
local function key() calls = calls + 1; return "v" end
t[key()] += 5
check("field += once", t.v, 6)
check("key evaluated once", calls, 1)
t.list[2] += 1
check("index +=", t.list[2], 21)
local up = 1
local function bump() up += 1 end
bump(); bump()
check("upvalue +=", up, 3)
local y = 1
local z = y += 1 -- inside an expression the token is the plain operator
check("+= in expression", z, 2)
check("+= in expression leaves target", y, 1)
local mt = {__add = function(a, b) return "added" end}
local obj = setmetatable({}, mt)
obj += 1
check("+= metamethod", obj, "added")
fails("//= by zero", function() local q = 1; q //= 0 end, "")

-- closures and upvalues
local function counter()
  local c = 0
  return function() c = c + 1; return c end
end
local c1, c2 = counter(), counter()
c1(); c1()
check("closure state", c1(), 3)
check("separate closures", c2(), 1)
local fns = {}
for i = 1, 3 do fns[i] = function() return i end end
check("loop variable per iteration", fns[1]() + fns[3]() * 10, 31)
local shared
do
  local v = 0
  local function inc() v = v + 1 end
  local function get() return v end
  inc(); inc()
  shared = get
end
check("shared upvalue", shared(), 2)

-- goto
local out = {}
for i = 1, 5 do
  if i % 2 == 0 then goto continue end
  out[#out + 1] = i
  ::continue::
end
check("goto continue", table.concat(out, ","), "1,3,5")
do
  local k = 0
  ::top::
  k = k + 1
  if k < 4 then goto top end
  check("goto backward", k, 4)
end

-- varargs and multiple results
local function pack2(...) return select("#", ...), ... end
check("select #", (pack2(1, nil, 3)), 3)
check("select negative", select(-1, "a", "b", "c"), "c")
local function mr() return 1, 2, 3 end
local a, b, cc, d = mr()
check("multiple results", a + b + cc, 6)
check("missing result nil", d, nil)
check("truncated in middle", #{mr(), mr()}, 4)
check("table.pack n", table.pack(mr()).n, 3)

-- integer division and strings in arithmetic metamethods
fails("arith on table", function() return {} + 1 end, "attempt to perform arithmetic")
fails("string arith message", function() return "abc" + 1 end, "attempt to add a 'string' with a 'number'")

-- metamethods
local V = {}
V.__index = V
V.__add = function(p, q) return setmetatable({x = p.x + q.x}, V) end
V.__eq = function(p, q) return p.x == q.x end
V.__lt = function(p, q) return p.x < q.x end
V.__le = function(p, q) return p.x <= q.x end
V.__len = function(p) return p.x end
V.__call = function(self, k) return self.x * k end
V.__concat = function(p, q) return "V" .. (type(p) == "table" and p.x or p) .. (type(q) == "table" and q.x or q) end
V.__unm = function(p) return setmetatable({x = -p.x}, V) end
V.__tostring = function(p) return "V(" .. p.x .. ")" end
V.__name = "Vector"
function V.get(self) return self.x end
local v1, v2 = setmetatable({x = 1}, V), setmetatable({x = 2}, V)
check("__add", (v1 + v2).x, 3)
check("__eq", v1 == setmetatable({x = 1}, V), true)
check("__lt", v1 < v2, true)
check("__le", v2 <= v1, false)
check("__len", #v2, 2)
check("__call", v2(21), 42)
check("__concat", v1 .. "!", "V1!")
check("__unm", (-v2).x, -2)
check("__tostring", tostring(v1), "V(1)")
check("__index method", v2:get(), 2)
local log = {}
local proxy = setmetatable({}, {
  __index = function(_, k) return k .. "!" end,
  __newindex = function(tt, k, val) log[#log + 1] = k; rawset(tt, k, val) end,
})
check("__index function", proxy.hello, "hello!")
proxy.a = 1
proxy.a = 2
check("__newindex only when absent", #log, 1)
local loop = {}
setmetatable(loop, {__index = loop})
fails("__index loop", function() return loop.missing end, "'__index' chain too long; possible loop")
local closedOrder = {}
do
  local r1 <close> = setmetatable({}, {__close = function() closedOrder[#closedOrder + 1] = "r1" end})
  local r2 <close> = setmetatable({}, {__close = function() closedOrder[#closedOrder + 1] = "r2" end})
end
check("__close order", table.concat(closedOrder, ","), "r2,r1")

-- A generic for's closing value is closed however the loop ends: at its end,
-- and by a break out of a body whose locals a closure captured (the
-- compiled chunk of this script must also pass the loader's check).
local forLog = {}
local function closingIter(n)
  local closer = setmetatable({}, {__close = function() forLog[#forLog + 1] = "closed" end})
  local i = 0
  return function() i = i + 1 if i <= n then return i end end, nil, nil, closer
end
for _, stop in ipairs({0, 2, 1}) do
  for k = 1, 2 do
    for i in closingIter(3) do
      local captured = function() return i end
      if i == stop then break end
    end
    forLog[#forLog + 1] = "after"
  end
end
check("generic for closes on break", table.concat(forLog, " "), ("closed after "):rep(6):sub(1, -2))
local k <const> = 10
check("const local", k, 10)
local weak = setmetatable({}, {__mode = "k"})
weak[{}] = 1
collectgarbage()
check("weak key collected", next(weak), nil)
local finalized = false
do setmetatable({}, {__gc = function() finalized = true end}) end
collectgarbage(); collectgarbage()
check("__gc runs", finalized, true)

-- errors
fails("error with table", function() error({code = 1}) end, "table")
local ok, e = pcall(error, {code = 7})
check("error object kept", e.code, 7)
ok, e = pcall(error, "msg", 0)
check("error level 0", e, "msg")
ok, e = pcall(error)
check("error nil", e, nil)
check("xpcall handler", select(2, xpcall(function() error("x", 0) end, function(m) return "handled " .. m end)), "handled x")
fails("call nil", function() local f; f() end, "nil value")
fails("index nil", function() local tt; return tt.x end, "attempt to index a nil value")
fails("compare", function() return {} < 1 end, "attempt to compare")
fails("concat nil", function() return "a" .. nil end, "attempt to concatenate")

-- integer keys and lengths
local list = {}
for i = 1, 100 do list[i] = i end
check("# list", #list, 100)
list[#list] = nil
check("# after removal", #list, 99)
check("float key normalised", math.type(next({[2.0] = 1})), "integer")

finish()
