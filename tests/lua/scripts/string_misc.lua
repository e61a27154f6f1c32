-- The rest of the string library: byte, char, len, sub, rep, reverse,
-- case mapping, dump, the arithmetic metamethods and binary pack/unpack on
-- this build's 4-byte integers and floats.
-- The check functions come from ../harness.lua, which qvlua runs first.
local function hex(s) return (s:gsub(".", function(c) return ("%02x"):format(c:byte()) end)) end

-- sub, with the position rules
local subs = {
  {"hello", 2, 4, "ell"}, {"hello", -3, nil, "llo"}, {"hello", 0, nil, "hello"},
  {"hello", 4, 2, ""}, {"hello", -100, 2, "he"}, {"hello", 2, 100, "ello"},
  {"hello", 6, nil, ""}, {"hello", math.mininteger, math.maxinteger, "hello"},
  {"hello", 3, -2, "ll"}, {"", 1, 1, ""},
}
for i, c in ipairs(subs) do check("sub " .. i, c[1]:sub(c[2], c[3]), c[4]) end

check("len with zero", string.len("ab\0cd"), 5)
check("# operator", #"abc", 3)
check("byte default", ("ABC"):byte(), 65)
check("byte range", all(("ABC"):byte(1, -1)), "65|66|67")
check("byte negative", ("ABC"):byte(-1), 67)
check("byte empty range", select("#", ("ABC"):byte(3, 2)), 0)
check("byte beyond", select("#", ("ABC"):byte(10)), 0)
check("char", string.char(72, 105), "Hi")
check("char none", string.char(), "")
check("char 0 and 255", string.char(0, 255), "\0\255")
fails("char range", function() return string.char(256) end, "value out of range")
fails("char negative", function() return string.char(-1) end, "value out of range")
check("rep", ("ab"):rep(3), "ababab")
check("rep sep", ("ab"):rep(3, ","), "ab,ab,ab")
check("rep zero", ("ab"):rep(0), "")
check("rep negative", ("ab"):rep(-5, "x"), "")
check("rep one with sep", ("ab"):rep(1, ","), "ab")
fails("rep too large", function() return ("abc"):rep(1 << 30) end, "resulting string too large")
fails("rep sep too large", function() return ("a"):rep(1 << 30, "bc") end, "resulting string too large")
check("reverse", ("abc"):reverse(), "cba")
check("reverse empty", (""):reverse(), "")
check("upper", ("MiXeD 123"):upper(), "MIXED 123")
check("lower", ("MiXeD 123"):lower(), "mixed 123")
check("upper keeps high bytes", ("\200a"):upper(), "\200A")

-- arithmetic on strings
check("string + 1", "10" + 1, 11)
check("string float + 1", "3.0" + 1, 4.0)
check("string * string", "2" * "3", 6)
check("string // ", "7" // "2", 3)
check("string %", "7" % "4", 3)
check("string ^", "2" ^ "3", 8.0)
check("string /", "1" / "2", 0.5)
check("unary minus", -"2", -2)
check("hex string", "0x10" * 1, 16)
fails("not numeric", function() return "abc" + 1 end, "attempt to add a 'string' with a 'number'")
fails("number then string", function() return 1 + "abc" end, "attempt to add a 'number' with a 'string'")
fails("unm of text", function() return -"abc" end, "attempt to unm a 'string' with a 'string'")
fails("mul with table", function() return "x" * {} end, "attempt to mul a 'string' with a 'table'")
local mt = {__add = function(a, b) return "meta" end}
check("second operand metamethod", "abc" + setmetatable({}, mt), "meta")
check("string methods through __index", ("x").upper("y"), "Y")

-- dump
local function add(a, b) return a + b end
local chunk = string.dump(add)
check("dump is binary", chunk:sub(1, 4), "\27Lua")
check("dump loads back", load(chunk)(2, 3), 5)
check("dump strip", load(string.dump(add, true))(4, 5), 9)
fails("dump C function", function() return string.dump(print) end, "unable to dump given function")

-- pack sizes of this build
local sizes = {{"b", 1}, {"h", 2}, {"i", 4}, {"i2", 2}, {"l", 8}, {"j", 4}, {"J", 4}, {"T", 8},
  {"f", 4}, {"n", 4}, {"d", 8}, {"i16", 16}, {"c10", 10}, {"!8bd", 16}, {"!bd", 16}, {"bd", 9},
  {"!4bi8", 12}, {"!2bh", 4}, {"x", 1}, {"bXi", 1}, {"!4bXi", 4}, {"<i>i=i", 12}}
for _, c in ipairs(sizes) do check("packsize " .. c[1], string.packsize(c[1]), c[2]) end
fails("packsize of s", function() return string.packsize("s") end, "variable-length format")
fails("packsize of z", function() return string.packsize("z") end, "variable-length format")
fails("packsize too large", function() return string.packsize("c1000000000c1000000000c1000000000") end, "format result too large")

-- integers
check("pack i4", hex(string.pack("<i", 1)), "01000000")
check("pack >i4", hex(string.pack(">i", 1)), "00000001")
check("pack -1 i8", hex(string.pack("<i8", -1)), "ffffffffffffffff")
check("pack max i8", hex(string.pack("<i8", math.maxinteger)), "ffffff7f00000000")
check("unpack max i8", string.unpack("<i8", string.pack("<i8", math.maxinteger)), math.maxinteger)
check("unpack min i8", string.unpack("<i8", string.pack("<i8", math.mininteger)), math.mininteger)
check("unpack -1 I8 bytes", string.unpack("<i8", ("\255"):rep(8)), -1)
fails("2^32 in i8", function() return string.unpack("<i8", "\0\0\0\0\1\0\0\0") end,
  "8-byte integer does not fit into Lua Integer")
fails("high bytes in I5", function() return string.unpack("<I5", "\0\0\0\0\1") end,
  "5-byte integer does not fit into Lua Integer")
check("unpack i2 sign", string.unpack("<i2", "\255\255"), -1)
check("unpack I2", string.unpack("<I2", "\255\255"), 65535)
check("unpack b", string.unpack("b", "\128"), -128)
check("unpack B", string.unpack("B", "\128"), 128)
check("unpack j", string.unpack("<j", "\0\0\0\128"), math.mininteger)
check("unpack I4 wraps", string.unpack("<I4", "\255\255\255\255"), -1)
check("pack J of -1", hex(string.pack("<J", -1)), "ffffffff")
check("pack I8 of -1", hex(string.pack("<I8", -1)), "ffffffff00000000")
check("pack i3", hex(string.pack(">i3", -2)), "fffffe")
fails("b overflow", function() return string.pack("b", 128) end, "integer overflow")
fails("b underflow", function() return string.pack("b", -129) end, "integer overflow")
fails("B overflow", function() return string.pack("B", 256) end, "unsigned overflow")
fails("B negative", function() return string.pack("B", -1) end, "unsigned overflow")
fails("h overflow", function() return string.pack("h", 32768) end, "integer overflow")
check("i4 takes anything", string.unpack("i", string.pack("i", math.mininteger)), math.mininteger)
fails("pack float as int", function() return string.pack("i", 1.5) end, "number has no integer representation")

-- floats
check("pack f", hex(string.pack("<f", 1.0)), "0000803f")
check("pack n", hex(string.pack("<n", 1.0)), "0000803f")
check("pack d", hex(string.pack("<d", 1.0)), "000000000000f03f")
check("pack >d", hex(string.pack(">d", -2.0)), "c000000000000000")
check("unpack d narrows", string.unpack("<d", string.pack("<d", 0.1)), 0.1)
check("unpack f", string.unpack("<f", "\0\0\192\127") ~= string.unpack("<f", "\0\0\192\127"), true)
check("f round trip", string.unpack("f", string.pack("f", 3.25)), 3.25)
check("f gives float", math.type(string.unpack("f", string.pack("f", 3))), "float")

-- strings
check("pack s1", hex(string.pack("s1", "ab")), "026162")
check("pack s", hex(string.pack("<s", "a")), "010000000000000061")
check("pack z", hex(string.pack("z", "ab")), "616200")
check("pack c", hex(string.pack("c4", "ab")), "61620000")
check("unpack s1", all(string.unpack("s1", "\2abX")), "ab|4")
check("unpack z", all(string.unpack("zB", "hi\0\7")), "hi|7|5")
check("unpack c", all(string.unpack("c2", "xyz")), "xy|3")
fails("s1 too long", function() return string.pack("s1", ("x"):rep(256)) end, "string length does not fit in given size")
fails("c too long", function() return string.pack("c2", "abc") end, "string longer than given size")
fails("z with zeros", function() return string.pack("z", "a\0b") end, "string contains zeros")
fails("short data", function() return string.unpack("i", "abc") end, "data string too short")
fails("short string body", function() return string.unpack("s1", "\5ab") end, "data string too short")
fails("unfinished z", function() return string.unpack("z", "abc") end, "unfinished string for format 'z'")

-- positions, alignment and options
check("unpack from position", all(string.unpack("B", "\1\2\3", 2)), "2|3")
check("unpack negative position", all(string.unpack("B", "\1\2\3", -1)), "3|4")
check("unpack at end", all(string.unpack("", "ab", 3)), "3")
fails("position beyond", function() return string.unpack("B", "ab", 4) end, "initial position out of string")
check("alignment padding", hex(string.pack("!4 b i", 1, 2)), "0100000002000000")
check("X aligns", hex(string.pack("!4 b Xi b", 1, 2)), "0100000002")
check("native order", hex(string.pack("=h", 1)), "0100")
check("several values", all(string.unpack("<bhi", string.pack("<bhi", -1, 300, 70000))), "-1|300|70000|8")
fails("bad option", function() return string.pack("y", 1) end, "invalid format option 'y'")
fails("size out of limits", function() return string.pack("i17", 1) end, "integral size (17) out of limits [1,16]")
fails("size zero", function() return string.pack("i0", 1) end, "integral size (0) out of limits [1,16]")
fails("c needs size", function() return string.pack("c", "a") end, "missing size for format option 'c'")
fails("X at end", function() return string.pack("X", 1) end, "invalid next option for option 'X'")
fails("X before c", function() return string.pack("Xc1", 1) end, "invalid next option for option 'X'")
fails("alignment not power of 2", function() return string.pack("!3 i3", 1) end, "format asks for alignment not power of 2")
fails("pack missing value", function() return string.pack("i") end, "bad argument #2 to")

finish()
