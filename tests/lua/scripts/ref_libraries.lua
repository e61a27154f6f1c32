-- Library results that any Lua 5.4 prints the same way (integers, strings
-- and booleans only). Compared with the reference interpreter.
print("find", string.find("hello world", "o w"), string.find("a.b", ".", 1, true), string.find("abc", "(b)(c)"))
print("match", string.match("key=val", "(%w+)=(%w+)"), string.match("  x  ", "^%s*(.-)%s*$"))
print("gsub", string.gsub("hello world", "o", "0"), string.gsub("abc", "%w", "%0%0"), string.gsub("$a $b", "%$(%w)", {a = "1"}))
local words = {}
for w in string.gmatch("one two three", "%a+") do words[#words + 1] = w:upper() end
print("gmatch", table.concat(words, ","))
print("byte", string.byte("ABC", 1, -1), string.char(76, 117, 97))
print("sub", ("hello"):sub(2, -2), ("hello"):sub(-3), ("hello"):rep(2, "-"), ("abc"):reverse())
print("len", #"abc", string.len("a\0b"), ("MiXeD"):lower(), ("MiXeD"):upper())
print("format", string.format("%d|%5d|%-4d|%x|%X|%o|%s|%q|%c", 42, 7, 3, 255, 255, 8, "s", "q\n", 65))
print("format2", string.format("%5s|%-5s|%.2s|%%", "ab", "ab", "abcdef"))
print("pack", #string.pack("i4", 7), string.unpack("<i4", string.pack("<i4", 100000)), string.packsize("i4i4"))
print("pack2", string.unpack("<I2", "\1\2"), string.unpack(">I2", "\1\2"), string.unpack("z", "abc\0"))

local t = {5, 1, 4, 2, 3}
table.sort(t)
print("sort", table.concat(t, " "))
table.sort(t, function(x, y) return x > y end)
print("sort desc", table.concat(t, " "))
table.insert(t, 1, 9)
table.insert(t, 6)
print("insert", table.concat(t, " "), table.remove(t), table.remove(t, 1), #t)
print("move", table.concat(table.move({1, 2, 3}, 1, 3, 3), " "))
print("unpack", table.unpack({1, 2, 3}, 2))
print("concat", table.concat({1, 2, 3}, ", ", 2, 3))

print("math", math.max(3, 9, 1), math.min(3, 9, 1), math.abs(-7), math.floor(7.9), math.ceil(7.1), math.fmod(-7, 3))
print("math2", math.tointeger(8.0), math.type(1), math.type(1.0), math.type("1"), math.ult(1, 2), 7 // 2)

print("utf8", utf8.char(72, 228, 8364), utf8.len("häl€"), utf8.codepoint("häl€", 1, -1))
print("utf8 offset", utf8.offset("häl€", 3), utf8.offset("häl€", -1))
local cps = {}
for p, c in utf8.codes("ab€") do cps[#cps + 1] = p .. "=" .. c end
print("utf8 codes", table.concat(cps, " "))

print("tonumber", tonumber("42"), tonumber("ff", 16), tonumber("z", 36), tonumber("777", 8), tonumber("12a"))
print("select", select("#", nil, nil), select(2, "a", "b", "c"))
print("type", type(nil), type(print), type({}), type("s"), type(2), type(true), type(coroutine.create(print)))
print("rawequal", rawequal({}, {}), rawequal("a", "a"), rawlen({1, 2, 3}), rawget({7}, 1))
local ipairsSum = 0
for i, v in ipairs({10, 20, 30, nil, 50}) do ipairsSum = ipairsSum + i * v end
print("ipairs", ipairsSum)
local keys = 0
for _ in pairs({a = 1, b = 2, 3, 4}) do keys = keys + 1 end
print("pairs count", keys)
print("next", next({}), type(next({1})))
