-- Patterns: find, match, gmatch and gsub over tables of cases, with the
-- classes, sets, anchors, captures, back references, %b, %f and the limits.
-- The check functions come from ../harness.lua, which qvlua runs first.

-- {subject, pattern, init or false, expected results of string.find}
local finds = {
  {"hello world", "o w", false, "5|7"},
  {"hello world", "o", 6, "8|8"},
  {"hello", "l+", false, "3|4"},
  {"hello", "xyz", false, "nil"},
  {"hello", "", false, "1|0"},
  {"hello", "", 10, "nil"},
  {"hello", "", 6, "6|5"},
  {"hello", "o", -1, "5|5"},
  {"hello", "h", -100, "1|1"},
  {"a.b", ".", false, "1|1"},
  {"a+b", "+", false, "2|2"},             -- a '+' with nothing to repeat is a plain character
  {"key = value", "(%w+)%s*=%s*(%w+)", false, "1|11|key|value"},
  {"abc", "()b()", false, "2|2|2|3"},
  {"  trim  ", "^%s*(.-)%s*$", false, "1|8|trim"},
  {"aaa", "a-b", false, "nil"},
  {"aaab", "a-b", false, "1|4"},
  {"x = [[long]]", "%[(=*)%[", false, "5|6|"},
  {"THE (quick) fox", "%((%a+)%)", false, "5|11|quick"},
  {"f(a(b)c)d", "%b()", false, "2|8"},
  {"THE (quick) fox", "%f[%a]%a+", 5, "6|10"},
  {"hello", "^h", false, "1|1"},
  {"hello", "^e", false, "nil"},
  {"hello", "o$", false, "5|5"},
  {"a$b", "$b", false, "2|3"},
  {"abba", "(b)%1", false, "2|3|b"},
  {"x123y", "%d+", false, "2|4"},
  {"x123y", "[%d]+", false, "2|4"},
  {"x123y", "[^%a]+", false, "2|4"},
  {"x-y", "[a-]", false, "2|2"},
  {"x]y", "[]]", false, "2|2"},
  {"a\0b", "%z", false, "2|2"},            -- the deprecated class of the zero byte
  {"a\0b", "\0", false, "2|2"},
  {"a\0b", "[\0]", false, "2|2"},
  {"CamelCase", "%u%l+", 2, "6|9"},
  {"tab\there", "%c", false, "4|4"},
  {"a,b;c", "%p", false, "2|2"},
  {"0x1F", "%x+$", false, "3|4"},
  {"plain.text", ".", false, "1|1"},
}
for i, case in ipairs(finds) do
  local got = all(string.find(case[1], case[2], case[3] or nil))
  check(("find %d %q"):format(i, case[2]), got, case[4])
end
check("plain find", all(string.find("a+b", "+", 1, true)), "2|2")
check("plain find with specials", all(string.find("a.b*c", ".b*", 1, true)), "2|4")
check("plain find embedded zero", all(string.find("x\0y\0z", "\0z", 1, true)), "4|5")

-- {subject, pattern, init or false, expected results of string.match}
local matches = {
  {"hello world", "%a+", false, "hello"},
  {"hello world", "(%a+) (%a+)", false, "hello|world"},
  {"date: 2024-01-31", "(%d+)-(%d+)-(%d+)", false, "2024|01|31"},
  {"abc", "().", 2, "2"},
  {"no digits", "%d", false, "nil"},
  {"[[x]]", "%[%[(.*)%]%]", false, "x"},
  {"<a><b>", "<(.-)>", false, "a"},
  {"<a><b>", "<(.*)>", false, "a><b"},
  {"  x", "^%s*()", false, "3"},
  {"aXb", "%U+", false, "a"},
  {"ümlaut", "%a+", false, "mlaut"},       -- classes follow the C locale
}
for i, case in ipairs(matches) do
  check(("match %d %q"):format(i, case[2]), all(string.match(case[1], case[2], case[3] or nil)), case[4])
end

-- gmatch, with and without captures, with a start position and anchors
local words = {}
for w in string.gmatch("one two  three", "%a+") do words[#words + 1] = w end
check("gmatch words", table.concat(words, ","), "one,two,three")
local pairsFound = {}
for k, v in string.gmatch("a=1, b=2", "(%w+)=(%w+)") do pairsFound[#pairsFound + 1] = k .. v end
check("gmatch captures", table.concat(pairsFound, ","), "a1,b2")
local fromFour = {}
for w in string.gmatch("ab cd ef", "%a+", 4) do fromFour[#fromFour + 1] = w end
check("gmatch init", table.concat(fromFour, ","), "cd,ef")
local empties = 0
for _ in string.gmatch("abc", "x*") do empties = empties + 1 end
check("gmatch empty matches", empties, 4)
local anchored = {}
for w in string.gmatch("aaa", "^a") do anchored[#anchored + 1] = w end
check("gmatch treats ^ as a character", #anchored, 0)
local positions = {}
for p in ("abc"):gmatch("()") do positions[#positions + 1] = p end
check("gmatch positions", table.concat(positions, ","), "1,2,3,4")
local beyond = 0
for _ in string.gmatch("abc", ".", 10) do beyond = beyond + 1 end
check("gmatch init beyond end", beyond, 0)

-- gsub with strings, tables, functions, limits and the replacement escapes
local subs = {
  {"hello world", "o", "0", nil, "hell0 w0rld", 2},
  {"hello world", "o", "0", 1, "hell0 world", 1},
  {"hello", "", "-", nil, "-h-e-l-l-o-", 6},
  {"abc", "%w", "%0%0", nil, "aabbcc", 3},
  {"hello world", "(%w+) (%w+)", "%2 %1", nil, "world hello", 1},
  {"abc", "b", "%%", nil, "a%c", 1},
  {"  x  ", "^%s+", "", nil, "x  ", 1},
  {"abc", "x", "y", nil, "abc", 0},
  {"abc", ".", {a = 1, b = "B"}, nil, "1Bc", 3},
  {"a b", "%a", {a = false}, nil, "a b", 2},
  {"$name and $x", "%$(%w+)", {name = "Lua"}, nil, "Lua and $x", 2},
  {"1 2 3", "%d", function(d) return d * 2 end, nil, "2 4 6", 3},
  {"abc", "%w", function() end, nil, "abc", 3},
  {"hello", "l", "L", 0, "hello", 0},
  {"hello", "l", "L", -1, "hello", 0},
  {"abc", "()", "%1", nil, "1a2b3c4", 4},
  {"abc", "b*", "-", nil, "-a-c-", 3},
}
for i, case in ipairs(subs) do
  local s, n = string.gsub(case[1], case[2], case[3], case[4])
  check(("gsub %d %q"):format(i, case[2]), s, case[5])
  check(("gsub %d count"):format(i), n, case[6])
end
check("gsub number replacement", (string.gsub("a", "a", 5)), "5")
check("gsub capture references", (string.gsub("k=v, x=y", "(%w+)=(%w+)", "%2:%1")), "v:k, y:x")
check("gsub %1 without captures", (string.gsub("ab", "%w", "<%1>")), "<a><b>")
check("gsub position capture", (string.gsub("abc", "()b", "[%1]")), "a[2]c")
check("gsub empty capture", (string.gsub("abc", "b(x*)()", "[%1%2]")), "a[3]c")

-- errors
fails("unfinished capture", function() return string.find("a", "(a") end, "unfinished capture")
fails("invalid pattern capture", function() return string.match("a", "a)") end, "invalid pattern capture")
fails("ends with %", function() return string.find("a", "a%") end, "malformed pattern (ends with '%')")
fails("missing ]", function() return string.find("a", "[a") end, "malformed pattern (missing ']')")
fails("%b arguments", function() return string.find("a", "%b") end, "missing arguments to '%b'")
fails("%f needs [", function() return string.find("a", "%fa") end, "missing '[' after '%f' in pattern")
fails("bad back reference", function() return string.find("a", "%1") end, "invalid capture index %1")
fails("%0 back reference", function() return string.find("a", "(a)%0") end, "invalid capture index %0")
fails("too many captures", function() return string.find("a", string.rep("()", 33)) end, "too many captures")
fails("pattern too complex", function()
  return string.match(string.rep("a", 300), string.rep("a?", 300) .. string.rep("a", 300))
end, "pattern too complex")
fails("bad replacement escape", function() return string.gsub("a", "a", "%x") end, "invalid use of '%' in replacement string")
fails("replacement capture index", function() return string.gsub("a", "a", "%2") end, "invalid capture index %2")
fails("bad replacement value", function() return string.gsub("a", "a", function() return {} end) end,
  "invalid replacement value (a table)")
fails("bad replacement type", function() return string.gsub("a", "a", true) end, "string/function/table expected")
check("32 captures are fine", select("#", string.find("a", string.rep("()", 32))), 34)

finish()
