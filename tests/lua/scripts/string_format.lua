-- string.format on this build's numbers: integers are 32-bit, floats are
-- single precision widened only for printing. Cases are {format, args..., want}.
-- The check functions come from ../harness.lua, which qvlua runs first.

local cases = {
  {"%d", 42, "42"},
  {"%d", -2147483648, "-2147483648"},
  {"%d", 3.0, "3"},
  {"%5d|", 42, "   42|"},
  {"%-5d|", 42, "42   |"},
  {"%05d", -42, "-0042"},
  {"%+d", 5, "+5"},
  {"% d", 5, " 5"},
  {"%i", 7, "7"},
  {"%x", -1, "ffffffff"},
  {"%X", 255, "FF"},
  {"%#x", 255, "0xff"},
  {"%o", 8, "10"},
  {"%u", -1, "4294967295"},
  {"%c", 65, "A"},
  {"%c%c", 104, 105, "hi"},
  {"%.10f", 0.1, "0.1000000015"},
  {"%.3f", 2 / 3, "0.667"},
  {"%f", 1.5, "1.500000"},
  {"%10.2f|", 3.14159, "      3.14|"},
  {"%e", 12345.0, "1.234500e+04"},
  {"%.2E", 0.5, "5.00E-01"},
  {"%g", 0.1, "0.1"},
  {"%g", 1e20, "1e+20"},
  {"%g", 100000.0, "100000"},
  {"%.14g", 0.1, "0.10000000149012"},
  {"%G", 1e-10, "1E-10"},
  {"%a", 1.0, "0x1p+0"},
  {"%a", 0.5, "0x1p-1"},
  {"%f", math.huge, "inf"},
  {"%f", -math.huge, "-inf"},
  {"%.0f", 16777217, "16777216"},
  {"%s", "text", "text"},
  {"%s", 12, "12"},
  {"%s", 1.5, "1.5"},
  {"%s", true, "true"},
  {"%5s|", "ab", "   ab|"},
  {"%-5s|", "ab", "ab   |"},
  {"%.2s", "abcdef", "ab"},
  {"%s", "a\0b", "a\0b"},
  {"%%", "%"},
  {"a%%b%d", 1, "a%b1"},
  {"%q", "line\nnext", '"line\\\nnext"'},
  {"%q", 'say "hi" \\', '"say \\"hi\\" \\\\"'},
  {"%q", "\0001", '"\\0001"'},
  {"%q", "\1x", '"\\1x"'},
  {"%q", "\r", '"\\13"'},
  {"%q", 42, "42"},
  {"%q", math.mininteger, "0x80000000"},
  {"%q", 1.0, "0x1p+0"},
  {"%q", 0.5, "0x1p-1"},
  {"%q", 1 / 0, "1e9999"},
  {"%q", -1 / 0, "-1e9999"},
  {"%q", 0 / 0, "(0/0)"},
  {"%q", false, "false"},
  {"%-5.2s|", "xyz", "xy   |"},
  {"%99d", 1, string.rep(" ", 98) .. "1"},
}
for i, case in ipairs(cases) do
  local want = case[#case]
  local ok, got = pcall(string.format, table.unpack(case, 1, #case - 1))
  check(("case %d (%s)"):format(i, case[1]), ok and got or ("error: " .. tostring(got)), want)
end

check("%s of nil", string.format("%s", nil), "nil")
check("%q of nil", string.format("%q", nil), "nil")

-- a long string with modifiers but no precision is copied whole
local long = string.rep("x", 150)
check("long %10s", string.format("%10s", long), long)
check("long %.3s", string.format("%.3s", long), "xxx")

-- %p: values with an identity print an address, others "(null)"
local t = {}
check("%p of table", string.format("%p", t), string.format("%p", t))
check("%p distinct", string.format("%p", t) ~= string.format("%p", {}), true)
check("%p of number", string.format("%p", 1), "(null)")
check("%p of nil", string.format("%p", nil), "(null)")
check("%10p of boolean", string.format("%10p", true), "    (null)")

-- __tostring and __name take part in %s
local named = setmetatable({}, {__tostring = function() return "custom" end})
check("%s __tostring", string.format("%s", named), "custom")
local typed = setmetatable({}, {__name = "MyType"})
check("%s __name", string.format("%s", typed):match("^MyType: ") ~= nil, true)

-- errors
fails("no value", function() return string.format("%d") end, "(no value)")
fails("not an integer", function() return string.format("%d", 3.5) end, "number has no integer representation")
fails("not a number", function() return string.format("%d", "x") end, "number expected, got string")
fails("six flags", function() return string.format("%-+ #0-d", 1) end, "invalid format (repeated flags)")
fails("wide", function() return string.format("%100d", 1) end, "invalid format (width or precision too long)")
fails("long precision", function() return string.format("%.100f", 1) end, "invalid format (width or precision too long)")
fails("bad conversion", function() return string.format("%y", 1) end, "invalid conversion '%y' to 'format'")
fails("F not supported", function() return string.format("%F", 1) end, "invalid conversion '%F' to 'format'")
fails("%q modifiers", function() return string.format("%10q", "a") end, "specifier '%q' cannot have modifiers")
fails("%q table", function() return string.format("%q", {}) end, "value has no literal form")
fails("zeros with modifiers", function() return string.format("%5s", "a\0b") end, "string contains zeros")
fails("trailing percent", function() return string.format("abc%", 1) end, "invalid conversion")

-- the round trip of %q through load
for _, v in ipairs({"tab\tand\0zero\255", 123, -7, 2.5, 1e-3, math.mininteger, math.maxinteger}) do
  local back = load("return " .. string.format("%q", v))()
  check("%q round trip " .. tostring(v), back, v)
  check("%q keeps type " .. tostring(v), math.type(back), math.type(v))
end

-- format is locale-free and method calls work
check("method call", ("%d-%s"):format(1, "x"), "1-x")

finish()
