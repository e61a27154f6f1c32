-- The math library on 32-bit numbers: single-precision results, 32-bit
-- integer wrap-around, the compatibility functions and the generator.
-- The check functions come from ../harness.lua, which qvlua runs first.
local function near(name, got, want)
  record(name, math.type(got) == "float" and math.abs(got - want) <= 1e-6 * math.max(1, math.abs(want)),
    ("got %s, want about %s"):format(tostring(got), tostring(want)))
end
local function bits(f) return string.unpack("<I4", string.pack("<f", f)) end

-- constants
check("pi bits", bits(math.pi), 0x40490FDB)
check("pi text", ("%.7g"):format(math.pi), "3.141593")
check("huge", math.huge, 1 / 0)
check("maxinteger", math.maxinteger, 2147483647)
check("mininteger", math.mininteger, -2147483647 - 1)

-- rounding, in table form: {function, argument, result}
local cases = {
  {math.floor, 2.5, 2}, {math.floor, -2.5, -3}, {math.floor, 3e9, 3e9}, {math.floor, 7, 7},
  {math.floor, -2147483648.0, math.mininteger}, {math.floor, 2147483648.0, 2147483648.0},
  {math.ceil, -0.5, 0}, {math.ceil, 2.1, 3}, {math.ceil, 5, 5}, {math.ceil, -3e9, -3e9},
  {math.abs, -5, 5}, {math.abs, math.mininteger, math.mininteger}, {math.abs, -2.5, 2.5},
  {math.tointeger, 3.0, 3}, {math.tointeger, 3.5, nil}, {math.tointeger, "8", 8},
  {math.tointeger, "x", nil}, {math.tointeger, 2147483648.0, nil},
  {math.type, 1, "integer"}, {math.type, 1.0, "float"}, {math.type, "1", nil},
  {math.sqrt, 16, 4.0}, {math.exp, 0, 1.0}, {math.log, 1, 0.0}, {math.sin, 0, 0.0}, {math.cos, 0, 1.0},
}
for i, c in ipairs(cases) do check("case " .. i, c[1](c[2]), c[3]) end

local ip, fp = math.modf(3.7)
check("modf integral part", ip, 3)
near("modf fraction", fp, 0.7)
ip, fp = math.modf(5)
check("modf of integer", ip, 5)
check("modf of integer fraction", fp, 0.0)
ip, fp = math.modf(math.huge)
check("modf of infinity", ip, math.huge)
check("modf of infinity fraction", fp, 0.0)
ip, fp = math.modf(-2.5)
check("modf negative", ip, -2)
check("modf negative fraction", fp, -0.5)
ip = math.modf(3e9)
check("modf large stays float", ip, 3e9)

check("fmod 7 -1", math.fmod(7, -1), 0)
check("fmod -7 3", math.fmod(-7, 3), -1)
check("fmod 7.5 2", math.fmod(7.5, 2), 1.5)
check("fmod minint -1", math.fmod(math.mininteger, -1), 0)
fails("fmod by zero", function() return math.fmod(7, 0) end, "bad argument #2 to 'fmod' (zero)")
check("fmod float by zero", math.fmod(1, 0.0), 0 / 0)

check("ult", math.ult(1, -1), true)
check("ult reversed", math.ult(-1, 1), false)
fails("ult float", function() return math.ult(1.5, 2) end, "number has no integer representation")

check("max", math.max(3, 9, 2), 9)
check("max keeps type", math.max(1, 2.0), 2.0)
check("min", math.min(3, -9, 2), -9)
check("min strings", math.min("b", "a"), "a")
fails("max none", function() return math.max() end, "value expected")
fails("tointeger none", function() return math.tointeger() end, "value expected")

check("log 2", math.log(8, 2), 3.0)
check("log 10", math.log(1000, 10), 3.0)
near("log base 3", math.log(81, 3), 4)
check("log10", math.log10(100), 2.0)
check("deg of pi", math.deg(math.pi), 180.0)
check("rad of 180", math.rad(180), math.pi)
check("deg constant", math.deg(1), 57.2957763671875)
check("atan default x", math.atan(1), math.pi / 4)
check("atan2 is atan", math.atan2(1, -1), math.atan(1, -1))
near("atan quadrant", math.atan(1, -1), 3 * math.pi / 4)
check("pow", math.pow(2, 10), 1024.0)
local m, e = math.frexp(8)
check("frexp mantissa", m, 0.5)
check("frexp exponent", e, 4)
check("ldexp", math.ldexp(0.5, 4), 8.0)
fails("ldexp fraction exponent", function() return math.ldexp(1, 1.5) end, "number has no integer representation")
near("sinh", math.sinh(1), 1.1752012)
near("cosh", math.cosh(1), 1.5430806)
near("tanh", math.tanh(1), 0.7615942)
check("single precision sqrt", math.sqrt(2), 1.4142135381698608)
-- the instruction loop runs sqrt of a number inline; every other form takes
-- the call: {name, thunk giving the results packed, want}
for _, c in ipairs({
  {"sqrt integer", function() return table.pack(math.sqrt(81)) end, {n = 1, 9.0}},
  {"sqrt string", function() return table.pack(math.sqrt("2.25")) end, {n = 1, 1.5}},
  {"sqrt extra argument", function() return table.pack(math.sqrt(4, "x")) end, {n = 1, 2.0}},
  {"sqrt two wanted", function() local a, b = math.sqrt(9); return {n = 2, a, b} end, {n = 2, 3.0, nil}},
  {"sqrt none wanted", function() math.sqrt(9); return {n = 0} end, {n = 0}},
}) do
  local got = c[2]()
  check(c[1] .. " count", got.n, c[3].n)
  for i = 1, c[3].n do check(c[1] .. " " .. i, got[i], c[3][i]) end
end
check("sqrt -1 is not a number", math.sqrt(-1) ~= math.sqrt(-1), true)
check("sqrt type", math.type(math.sqrt(4)), "float")
fails("sqrt nothing", function() return math.sqrt() end, "bad argument #1 to 'sqrt' (number expected, got no value)")
fails("sqrt table", function() return math.sqrt({}) end, "bad argument #1 to 'sqrt' (number expected, got table)")

-- the generator
math.randomseed(42)
local first = {}
for i = 1, 5 do first[i] = math.random(1000) end
math.randomseed(42)
local again = true
for i = 1, 5 do if math.random(1000) ~= first[i] then again = false end end
check("same seed same sequence", again, true)
local s1, s2 = math.randomseed(42)
check("randomseed returns seed", s1, 42)
check("randomseed returns second", s2, 0)
s1, s2 = math.randomseed(7, 9)
check("randomseed two values", s1 * 10 + s2, 79)
local r1, r2 = math.randomseed()
check("randomseed without arguments", math.type(r1) == "integer" and math.type(r2) == "integer", true)
local negative, inRange, floatsOk = false, true, true
for _ = 1, 2000 do
  if math.random(0) < 0 then negative = true end
  local v = math.random(3, 5)
  if v < 3 or v > 5 or math.type(v) ~= "integer" then inRange = false end
  local f = math.random()
  if f < 0 or f >= 1 or math.type(f) ~= "float" then floatsOk = false end
end
check("random(0) covers negatives", negative, true)
check("random(m, n) in range", inRange, true)
check("random() in [0, 1)", floatsOk, true)
check("random full range", math.type(math.random(math.mininteger, math.maxinteger)), "integer")
check("random single value", math.random(9, 9), 9)
fails("interval is empty", function() return math.random(5, 4) end, "bad argument #1 to 'random' (interval is empty)")
fails("random(-3) is empty", function() return math.random(-3) end, "interval is empty")
fails("random three arguments", function() return math.random(1, 2, 3) end, "wrong number of arguments")
local seen = {}
for _ = 1, 200 do seen[math.random(4)] = true end
check("random(4) reaches every value", seen[1] and seen[2] and seen[3] and seen[4], true)

-- the generator's exact outputs after seeding (xoshiro256** on the seeded words)
math.randomseed(42)
check("random(0) after seed 42", table.concat({math.random(0), math.random(0), math.random(0)}, " "),
  "1711437541 -1686612943 -1547715253")
math.randomseed(42)
local projected = {}
for i = 1, 5 do projected[i] = math.random(1000) end
check("random(1000) after seed 42", table.concat(projected, " "), "742 50 332 342 950")
math.randomseed(42)
check("random() after seed 42", ("%.10g %.10g"):format(math.random(), math.random()), "0.9308121204 0.4517838955")
math.randomseed(7, 9)
local dice = {}
for i = 1, 6 do dice[i] = math.random(6) end
check("random(6) after seed 7, 9", table.concat(dice, " "), "1 3 4 1 1 3")

-- single-precision float functions: {function, arguments, result as float bits}
local function fbits(name, got, want)
  local isFloat = math.type(got) == "float"
  record(name, isFloat and bits(got) == want, ("got %s (bits %s), want bits 0x%08X"):format(tostring(got),
    isFloat and ("0x%08X"):format(bits(got)) or "-", want))
end
local floatCases = {
  {"asin 1", math.asin, {1}, 0x3FC90FDB}, {"acos 0", math.acos, {0}, 0x3FC90FDB},
  {"acos 1", math.acos, {1}, 0x00000000}, {"tan 0", math.tan, {0}, 0x00000000},
  {"exp 1", math.exp, {1}, 0x402DF854}, {"sqrt 2", math.sqrt, {2}, 0x3FB504F3},
  {"sin pi/2", math.sin, {math.pi / 2}, 0x3F800000}, {"log 2", math.log, {2}, 0x3F317218},
  {"log10 2", math.log10, {2}, 0x3E9A209B}, {"pow 2 0.5", math.pow, {2, 0.5}, 0x3FB504F3},
  {"atan 1 1", math.atan, {1, 1}, 0x3F490FDB}, {"ldexp 1 -1", math.ldexp, {1, -1}, 0x3F000000},
}
for _, c in ipairs(floatCases) do fbits(c[1], c[2](table.unpack(c[3])), c[4]) end
check("asin out of domain", math.asin(2), 0 / 0)
near("tan 1", math.tan(1), 1.5574077)

-- the numbers are single precision throughout
check("float addition", 0.1 + 0.2 == 0.3, true)
check("float literal precision", 16777217.0, 16777216.0)
check("integer to float", math.maxinteger + 0.0, 2147483648.0)

finish()
