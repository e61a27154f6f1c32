-- Numerals (one sign only, values beyond the float range), float modulo with
-- negative operands (run time and constant folding), the name of the frame a
-- finalizer runs from, and the order of argument checks. The check functions
-- come from ../harness.lua, which qvlua runs first.
local huge = math.huge
local zeros = function(n) return ("0"):rep(n) end

-- Text to number, {text, value}; nil where the text is no numeral. Each text
-- is read by tonumber and, where the lexer takes it as one token, as a
-- literal in source (load); both must agree.
local numerals = {
  -- a second sign is never part of a numeral
  {"0x5p+-2", nil}, {"0x-1", nil}, {"+-1", nil}, {"--1", nil}, {"-0x-1", nil},
  {"-+1", nil}, {"0x+1", nil}, {"1e+-5", nil}, {"- 1", nil}, {"0x-1p4", nil},
  {"0x5p+2", 20.0}, {"0x5p-2", 1.25}, {"-0x1p4", -16.0}, {"+0x10", 16}, {"-0x10", -16},
  {"0x.8", 0.5}, {" -0x1P-1 ", -0.5}, {".5", 0.5}, {"5.", 5.0}, {"+1e+2", 100.0},
  {"0x", nil}, {"1e", nil}, {".", nil}, {"0x.p1", nil}, {"inf", nil}, {"nan", nil},
  -- beyond the float range the value decides, not the exponent's sign
  {"0." .. zeros(330) .. "1", 0.0}, {"0x0." .. zeros(300) .. "1", 0.0},
  {"1" .. zeros(400) .. "e-1", huge}, {"-1" .. zeros(400) .. "e-1", -huge},
  {"1" .. zeros(400) .. "e-400", 1.0}, {"0." .. zeros(400) .. "1e401", 1.0},
  {"1" .. zeros(400), huge}, {"0x1" .. zeros(40) .. "p-160", 1.0}, {"0x1" .. zeros(40), 0},
  {"1e39", huge}, {"1e-46", 0.0}, {"0x1p128", huge}, {"0x1p-150", 0.0},
  {"3.4028235e38", 3.4028235e38}, {"1e-45", 0x1p-149},
}
for _, c in ipairs(numerals) do
  local text, want = c[1], c[2]
  local shown = #text > 24 and text:sub(1, 12) .. "..(" .. #text .. ")" or text
  check("tonumber " .. shown, tonumber(text), want)
  -- As a literal: texts that start a numeral token read the same value, and
  -- those that are one malformed token are refused by the lexer.
  if want ~= nil and not text:find("^%s*%+") then
    local f = load("return " .. text)
    check("literal " .. shown, f and f(), want)
  end
end
for _, text in ipairs({"0x5p+-2", "0x-1", "-0x-1", "0x+1", "1e+-5", "0x", "1e", "0x.p1", "0x-1p4"}) do
  local f, err = load("return " .. text)
  record("malformed literal " .. text, f == nil and err:find("malformed number", 1, true) ~= nil,
    f and ("read as " .. tostring(f())) or err)
end

-- Arithmetic on numeric-looking strings goes through the same reader.
check("string + 0", "0x10" + 0, 16)
check("string float + 0", " 0x1p4 " + 0, 16.0)
fails("second sign in arithmetic", function() return "0x-1" + 0 end, "attempt to add a 'string' with a 'number'")
fails("double minus in arithmetic", function() return "--1" * 1 end, "attempt to mul a 'string' with a 'number'")

-- Float modulo: the result takes the divisor's sign; the divisor is added
-- only when a non-zero remainder has the other sign. {a, b, a % b}
local mods = {
  {-4.0, -5.0, -4.0}, {-7.5, -2, -1.5}, {-1, -huge, -1.0}, {-7.5, -2.0, -1.5},
  {4.0, -5.0, -1.0}, {-4.0, 5.0, 1.0}, {5.5, -2, -0.5}, {-5.5, 2, 0.5}, {7.5, 2, 1.5},
  {1, huge, 1.0}, {-1, huge, huge}, {1, -huge, -huge}, {-6.0, -3.0, -0.0},
  {-7, -2, -1}, {-4, -5, -4}, {7, -2, -1},
}
for _, c in ipairs(mods) do
  check(("%s %% %s"):format(c[1], c[2]), c[1] % c[2], c[3])
end
-- The same pairs folded by the compiler (literals in the chunk's text).
check("folded -4.0 % -5.0", -4.0 % -5.0, -4.0)
check("folded -7.5 % -2", -7.5 % -2, -1.5)
check("folded -1 % -1e39", -1 % -1e39, -1.0)
check("folded 5.5 % -2", 5.5 % -2, -0.5)
check("folded -4.0 % 5.0", -4.0 % 5.0, 1.0)
for _, c in ipairs(mods) do
  local lit = function(v)
    if v == huge then return "1e39" elseif v == -huge then return "-1e39" end
    return math.type(v) == "float" and ("%.1f"):format(v) or tostring(v)
  end
  local text = "return " .. lit(c[1]) .. " % " .. lit(c[2])
  check("loaded " .. text, load(text)(), c[3])
end

-- A finalizer's frames: the one that was running when the collector called
-- the finalizer (level 2 seen from __gc) is named "__gc", of kind
-- "metamethod"; the finalizer's own frame takes no name from that mark.
local names = {}
setmetatable({}, {__gc = function()
  local own, caller = debug.getinfo(1, "n"), debug.getinfo(2, "n")
  names.own = own.namewhat .. ":" .. tostring(own.name)
  names.caller = caller.namewhat .. ":" .. tostring(caller.name)
end})
collectgarbage()
check("finalizer's caller frame", names.caller, "metamethod:__gc")
check("finalizer's own frame", names.own, ":nil")
-- A Lua loop that waits for the name ends: the collector runs inside it.
local seen
setmetatable({}, {__gc = function() seen = debug.getinfo(2, "n").name end})
local rounds = 0
repeat local t = {} rounds = rounds + 1 until seen or rounds > 1000000
check("loop waiting for __gc ends", seen, "__gc")

-- Argument checks run in argument order: the first bad argument is named.
local order = {
  {function() return math.pow("x") end, "bad argument #1 to 'pow' (number expected, got string)"},
  {function() return math.pow("x", "y") end, "bad argument #1 to 'pow' (number expected, got string)"},
  {function() return math.pow(2) end, "bad argument #2 to 'pow' (number expected, got no value)"},
  {function() return math.fmod("x", 1.5) end, "bad argument #1 to 'fmod' (number expected, got string)"},
  {function() return math.fmod(1.5) end, "bad argument #2 to 'fmod' (number expected, got no value)"},
}
for i, c in ipairs(order) do fails("argument order " .. i, c[1], c[2]) end
check("pow still computes", math.pow(2, 10), 1024.0)
check("fmod still computes", math.fmod(-7.5, 2), -1.5)

finish()
