-- The helpers every generated program starts with. The same text runs in
-- qvlua (32-bit integers, single-precision floats) and in the reference
-- interpreter (64-bit numbers); the programs keep integers far inside 32 bits,
-- so only floats need mapping:
--   F(x)  rounds a float result to single precision in the reference (one
--         operation on single-precision operands, done in double and rounded
--         once, gives the single-precision result); nothing in qvlua.
--   P(...) prints its arguments as 32-bit Lua prints them: floats with "%.7g"
--         (and ".0" when that looks like an integer), tables, functions and
--         threads by their kind, never by address.
local WIDE = math.maxinteger > 2147483647
local F
if WIDE then
  local pack, unpack = string.pack, string.unpack
  F = function(x)
    if math.type(x) == "float" then return (unpack("f", pack("f", x))) end
    return x
  end
else
  F = function(x) return x end
end

local objmeta
local function show(v)
  local t = type(v)
  if t == "number" then
    if math.type(v) == "integer" or not WIDE then return tostring(v) end
    local s = string.format("%.7g", F(v))
    if s:find("^%-?%d+$") then s = s .. ".0" end
    return s
  elseif t == "table" then
    if getmetatable(v) == objmeta then return "obj(" .. show(rawget(v, "v")) .. ")" end
    return "table"
  elseif t == "string" or t == "boolean" or t == "nil" then
    return tostring(v)
  end
  return t
end

local function P(...)
  local out = {}
  for i = 1, select("#", ...) do out[i] = show((select(i, ...))) end
  print(table.concat(out, "\t"))
end

-- A yield where one is allowed, else the value itself: generated functions
-- run both inside coroutines and outside.
local function Y(v)
  if coroutine.isyieldable() then return coroutine.yield(v) end
  return v
end

-- Objects with every metamethod. Those made with `yields` yield (where they
-- may) before answering, so each metamethod also runs interrupted.
local function objval(x)
  if type(x) == "table" then return rawget(x, "v") or 0 end
  if math.type(x) == "integer" then return x end
  return 0
end
local mkobj
local function mm(name, f)
  return function(a, b, ...)
    local o = type(a) == "table" and getmetatable(a) == objmeta and a or b
    if rawget(o, "y") and coroutine.isyieldable() then coroutine.yield("mm " .. name) end
    return f(a, b, ...)
  end
end
objmeta = {
  __add = mm("add", function(a, b) return mkobj((objval(a) + objval(b)) % 32749) end),
  __sub = mm("sub", function(a, b) return mkobj((objval(a) - objval(b)) % 32749) end),
  __mul = mm("mul", function(a, b) return mkobj((objval(a) * objval(b)) % 32749) end),
  __div = mm("div", function(a, b) return objval(a) // 3 end),
  __mod = mm("mod", function(a, b) return objval(a) % 7 end),
  __pow = mm("pow", function(a, b) return 2 end),
  __unm = mm("unm", function(a) return mkobj(-objval(a)) end),
  __idiv = mm("idiv", function(a, b) return objval(a) // 5 end),
  __band = mm("band", function(a, b) return objval(a) & objval(b) end),
  __bor = mm("bor", function(a, b) return objval(a) | objval(b) end),
  __bxor = mm("bxor", function(a, b) return objval(a) ~ objval(b) end),
  __shl = mm("shl", function(a, b) return (objval(a) % 256) << 2 end),
  __shr = mm("shr", function(a, b) return (objval(a) % 256) >> 1 end),
  __bnot = mm("bnot", function(a) return ~objval(a) end),
  __concat = mm("concat", function(a, b) return "c" .. objval(a) .. "." .. objval(b) end),
  __len = mm("len", function(a) return objval(a) % 17 end),
  __lt = mm("lt", function(a, b) return objval(a) < objval(b) end),
  __le = mm("le", function(a, b) return objval(a) <= objval(b) end),
  __index = mm("index", function(o, k) if type(k) == "number" then return k * 2 end return "no " .. tostring(k) end),
  __newindex = mm("newindex", function(o, k, v) rawset(o, "last", k) end),
  __call = mm("call", function(o, a, ...) return objval(o) + select("#", ...), a end),
  __close = mm("close", function(o, e) P("closed obj", rawget(o, "v"), e) end),
}
-- __eq is given to objmeta by the program itself, at its start or later on:
-- until some table holds the key "__eq", qvlua compares tables without
-- looking at their metatables.
local objeq = mm("eq", function(a, b) return objval(a) == objval(b) end)
mkobj = function(v, yields) return setmetatable({v = v, y = yields or nil}, objmeta) end

-- A to-be-closed value that reports its closing (and may yield first).
local function mkclose(name, yields)
  return setmetatable({}, {__close = function(_, e)
    if yields and coroutine.isyieldable() then coroutine.yield("closing " .. name) end
    P("close", name, e)
  end})
end

-- Resumes a coroutine until it dies (at most n times), printing each result.
local function drive(co, n, tag)
  for k = 1, n do
    P(tag, k, coroutine.resume(co, k))
    if coroutine.status(co) == "dead" then return end
  end
  P(tag, "left", coroutine.status(co), coroutine.close(co))
end
-- end of prelude
