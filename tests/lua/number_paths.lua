-- Differential test of the number paths against a reference Lua 5.4.
--   <lua> number_paths.lua eval [seed [count]]   prints one line per case
--   lua5.4 number_paths.lua compare OURS REF     exits 1 on a difference
-- "eval" runs in qvlua and in the reference: the cases come from one seeded
-- generator that gives the same texts in both (32-bit bit patterns only).
-- Each line is "id <tab> kind <tab> case <tab> result", the result exact
-- ("i:" and the integer, "f:" and the float in %a form, nil, true, false
-- or error). "compare" maps both results to single precision and 32-bit
-- integers; any difference not explained by an entry of `intended` fails.
local mode = arg and arg[1]
local wide = math.maxinteger > 2147483647  -- running in the reference

-- --- Generator ---------------------------------------------------------------

local state
local function nextBits()  -- xorshift32; the same patterns at 32 and 64 bits
  local x = state
  x = (x ~ (x << 13)) & 0xFFFFFFFF
  x = x ~ (x >> 17)
  x = (x ~ (x << 5)) & 0xFFFFFFFF
  state = x
  return x
end
local function below(n) return (nextBits() >> 1) % n end  -- 0 .. n-1
local function pick(list) return list[below(#list) + 1] end
local function digits(n, hex)
  local set = hex and "0123456789abcdefABCDEF" or "0123456789"
  local out = {}
  for i = 1, n do local k = below(#set) + 1 out[i] = set:sub(k, k) end
  return table.concat(out)
end

local blanks = {"", "", "", " ", "\t", "  ", "\n", "\v\f", "\r "}
local junk = {"x", "z", "_", "'", "1", ".", "e", "p", "0x", "+", "-"}
local signs = {"", "", "", "-", "+", "--", "+-", "-+"}
local expSigns = {"", "+", "-", "-", "+-", "--"}

local function exponent(letter)
  return letter .. pick(expSigns) .. tostring(below(pick({10, 10, 100, 100, 460})))
end

local function body()
  local k = below(10)
  if k == 0 then return digits(1 + below(12)) end  -- decimal integer
  if k == 1 then return pick({"2147483647", "2147483648", "2147483649", "4294967295", "4294967296",
    "9223372036854775807", "9223372036854775808", "16777216", "16777217", "0"}) end
  if k == 2 then  -- decimal float
    local s = digits(below(10)) .. "." .. digits(below(10))
    if below(2) == 0 then s = s .. exponent(pick({"e", "E"})) end
    return s
  end
  if k == 3 then return digits(1 + below(9)) .. exponent(pick({"e", "E"})) end
  if k == 4 then return pick({"0x", "0X"}) .. digits(1 + below(10), true) end  -- hex integer
  if k == 5 then  -- hex float
    local s = "0x" .. digits(below(8), true) .. pick({"", "."}) .. digits(below(8), true)
    if below(3) > 0 then s = s .. exponent(pick({"p", "P"})) end
    return s
  end
  if k == 6 then  -- huge and tiny magnitudes
    local z = ("0"):rep(20 + below(400))
    return pick({"1" .. z, "0." .. z .. "1", "0x1" .. z:sub(1, 40) .. ".8", "0x0." .. z .. "1",
      "9" .. z .. "e-" .. below(800), "0." .. z .. "5e" .. below(800), "3" .. z .. ".5"})
  end
  if k == 7 then return pick({"1e38", "3.4028235e38", "3.4028236e38", "1e39", "1e-38", "1e-45", "1e-46",
    "0x1p127", "0x1p128", "0x1p-149", "0x1p-150", "0x1.fffffep127", "0x1.ffffffp127", "1e308", "1e309"}) end
  if k == 8 then return pick({"1e", "1e+", "0x", "0x.", ".", ".e1", "e5", "1..2", "0x1p", "0x5p+-2",
    "0x-1", "1e+-2", "inf", "nan", "1_0", "1 2", "0x1.8.1", "0xg", "1f", "0b1", "1e1.5", ""}) end
  return digits(1 + below(4)) .. pick(junk) .. digits(below(3))
end

local function numeral()
  local s = pick(signs) .. body()
  if below(4) == 0 then s = pick(junk) .. s end
  if below(4) == 0 then s = s .. pick(junk) end
  return pick(blanks) .. s .. pick(blanks)
end

-- Operands as source text whose value is exact in single precision, so both
-- interpreters start from the same numbers.
local function operand()
  local k = below(8)
  if k <= 2 then  -- integers of every size within 32 bits
    local i = pick({below(41) - 20, below(2001) - 1000, (nextBits() >> 1) - below(2) * 2147483647,
      2147483647, 16777216 + below(5) - 2, -16777217 + below(5), 1 << below(31)})
    if i == -2147483647 - 1 then return "(-2147483647-1)" end
    return i < 0 and ("(%d)"):format(i) or ("%d"):format(i)
  end
  if k <= 6 then  -- floats m * 2^e, m below 2^24
    local m = below(2) == 0 and below(17) or (nextBits() >> 8)
    local text = ("0x%xp%d"):format(m, below(28) - 20)
    return below(2) == 0 and "(-" .. text .. ")" or text
  end
  return pick({"0.0", "(-0.0)", "math.huge", "(-math.huge)", "(0.0/0.0)", "0.5", "(-2.5)", "2.0", "1"})
end

local ops = {"%", "//", "/", "^", "+", "-", "*", "<", "<=", "==", "~=", ">", ">="}
local apply = {}
for _, op in ipairs(ops) do apply[op] = load("local a, b = ... return a " .. op .. " b") end

-- --- Evaluation --------------------------------------------------------------

local function exact(ok, v)
  if not ok then return "error" end
  local t = math.type(v)
  if t == "integer" then return ("i:%d"):format(v) end
  if t == "float" then return "f:" .. ("%a"):format(v) end
  return tostring(v)
end

local function escape(s)
  return (s:gsub("[^%w%p ]", function(c) return ("\\%03d"):format(c:byte()) end))
end

local function eval(seed, count)
  state = seed
  local id = 0
  local function out(kind, case, result)
    id = id + 1
    print(("%d\t%s\t%s\t%s"):format(id, kind, case, result))
  end
  for _ = 1, count do
    local text = numeral()
    local shown = escape(text)
    out("tonumber", shown, exact(true, tonumber(text)))
    out("coerce", shown, exact(pcall(function() return text + 0 end)))
    local f = load("return " .. text)
    out("literal", shown, f and exact(pcall(f)) or "error")
  end
  for _ = 1, count do
    local ta, op, tb = operand(), pick(ops), operand()
    local case = ta .. " " .. op .. " " .. tb
    local a, b = load("return " .. ta .. ", " .. tb)()
    out("run", case, exact(pcall(apply[op], a, b)))
    local f = load("return " .. case)
    out("folded", case, f and exact(pcall(f)) or "error")
  end
end

if mode == "eval" then
  eval(tonumber(arg[2]) or 20240613, tonumber(arg[3]) or 1500)
  return
end

-- --- Comparison (reference interpreter only) -----------------------------------

assert(mode == "compare" and wide, "usage: lua5.4 number_paths.lua compare OURS REF")

local function f32(x) return (string.unpack("<f", string.pack("<f", x))) end
local function value(r)  -- a result line's value: integers and floats as numbers
  local tag, rest = r:sub(1, 2), r:sub(3)
  if tag == "i:" then return math.tointeger(tonumber(rest)) end
  if tag == "f:" then
    if rest:find("nan") then return 0 / 0 end
    if rest == "inf" then return math.huge elseif rest == "-inf" then return -math.huge end
    return tonumber(rest)  -- "%a" text always reads as a float, -0.0 included
  end
end
-- The result mapped to 32-bit integers and single-precision floats.
local function mapped(r)
  local v = value(r)
  if math.type(v) == "integer" then
    v = v & 0xFFFFFFFF
    return ("i:%d"):format(v >= 0x80000000 and v - 0x100000000 or v)
  elseif v then
    v = f32(v)
    if v ~= v then return "f:nan" end
    return "f:" .. ("%a"):format(v)
  end
  return r
end
local function operands(case)
  local ta, op, tb = case:match("^(%S+) (%S+) (%S+)$")
  local a, b = load("return " .. ta .. ", " .. tb)()
  return a, op, b
end
local function ulps(x, y)  -- distance of two floats in units in the last place
  local function key(f)
    local i = string.unpack("<i4", string.pack("<f", f))
    return i < 0 and -(i & 0x7FFFFFFF) or i
  end
  return math.abs(key(x) - key(y))
end

-- The differences the device's number rules ask for: {why, holds(kind,
-- case, ours, ref)}. Each one names the device's rule and checks that our
-- result is exactly what that rule gives.
local function asFloat(x) return "f:" .. ("%a"):format(x) end
local intended = {
  {"a decimal integer numeral beyond 32 bits reads as a float (and so does an expression using it)",
    function(kind, case, ours, ref)
      local v, big = value(ref), false
      for run in case:gsub("\\%d%d%d", " "):gmatch("%d+") do big = big or tonumber(run) >= 2147483648 end
      return (kind == "tonumber" or kind == "coerce" or kind == "literal") and big and not case:find("0[xX]")
        and math.type(v) == "integer" and math.type(value(ours)) == "float"
        and mapped(ours) == mapped(asFloat(v + 0.0))
    end},
  {"a string in arithmetic becomes a single-precision float before the operation (-1e-46 + 0 is +0.0)",
    function(kind, case, ours, ref)
      local v = value(ref)
      return kind == "coerce" and math.type(v) == "float" and mapped(ours) == mapped(asFloat(f32(v) + 0.0))
    end},
  {"float arithmetic is single precision: integer operands are rounded to floats first, each result is rounded, // floors the rounded quotient, ^ is powf (one unit in the last place)",
    function(kind, case, ours, ref)
      if kind ~= "run" and kind ~= "folded" then return false end
      local a, op, b = operands(case)
      local floats = math.type(a) == "float" or math.type(b) == "float" or op == "/" or op == "^"
      if not floats or not ("%///^+-*"):find(op, 1, true) then return false end
      local A, B = f32(a), f32(b)
      local want
      if op == "//" then want = math.floor(f32(A / B)) + 0.0
      elseif op == "^" then want = (B == 2.0) and f32(A * A) or f32(A ^ B)
      else want = f32(apply[op](A, B)) end
      local got = value(ours)
      if math.type(got) ~= "float" then return false end
      if want ~= want then return got ~= got end
      if op == "^" and B ~= 2.0 then return ulps(got, want) <= 1 end
      return mapped(ours) == mapped(asFloat(want))
    end},
}

local function lines(path)
  local t = {}
  for line in io.lines(path) do
    local id, kind, case, result = line:match("^(%d+)\t([^\t]*)\t([^\t]*)\t([^\t]*)$")
    assert(id, path .. ": malformed line " .. line)
    t[#t + 1] = {kind = kind, case = case, result = result}
  end
  return t
end

local ours, ref = lines(arg[2]), lines(arg[3])
assert(#ours == #ref and #ours > 0, ("case counts differ: %d and %d"):format(#ours, #ref))
local failures, explained = 0, {}
for i, o in ipairs(ours) do
  local r = ref[i]
  assert(o.kind == r.kind and o.case == r.case, "the generators diverged at case " .. i)
  if mapped(o.result) ~= mapped(r.result) then
    local why
    for _, entry in ipairs(intended) do
      if entry[2](o.kind, o.case, o.result, r.result) then why = entry[1] break end
    end
    if why then
      explained[why] = (explained[why] or 0) + 1
    else
      failures = failures + 1
      if failures <= 40 then
        print(("DIFF %s %s: qvlua %s, reference %s"):format(o.kind, o.case, o.result, r.result))
      end
    end
  end
end
for why, n in pairs(explained) do print(("intended (%d): %s"):format(n, why)) end
print(("%d cases, %d unexplained differences"):format(#ours, failures))
os.exit(failures == 0 and 0 or 1)
