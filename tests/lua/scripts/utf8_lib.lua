-- The utf8 library: strict and lax decoding, the 31-bit encodings, offsets,
-- iteration and the messages.
-- The check functions come from ../harness.lua, which qvlua runs first.
local function hex(s) return (s:gsub(".", function(c) return ("%02X"):format(c:byte()) end)) end

-- char: {code points..., expected bytes}
local chars = {
  {65, "41"}, {0x7F, "7F"}, {0x80, "C280"}, {0x7FF, "DFBF"}, {0x800, "E0A080"}, {0xFFFF, "EFBFBF"},
  {0x10000, "F0908080"}, {0x10FFFF, "F48FBFBF"}, {0x200000, "F888808080"},
  {0x7FFFFFFF, "FDBFBFBFBFBF"}, {72, 0x20AC, "48E282AC"},
}
for i, c in ipairs(chars) do
  check("char " .. i, hex(utf8.char(table.unpack(c, 1, #c - 1))), c[#c])
end
check("char none", utf8.char(), "")
fails("char negative", function() return utf8.char(-1) end, "value out of range")

-- len and codepoint, strict and lax
local big = utf8.char(0x7FFFFFFF)
check("len strict of 31-bit", all(utf8.len(big)), "nil|1")
check("len lax of 31-bit", utf8.len(big, 1, -1, true), 1)
check("len ascii", utf8.len("hello"), 5)
check("len mixed", utf8.len("h€llo"), 5)
check("len range", utf8.len("h€llo", 2, 4), 1)
check("len invalid", all(utf8.len("a\xffb")), "nil|2")
check("len surrogate strict", all(utf8.len("\xED\xA0\x80")), "nil|1")
check("len surrogate lax", utf8.len("\xED\xA0\x80", 1, -1, true), 1)
check("len overlong", all(utf8.len("\xC0\x80")), "nil|1")
check("len empty", utf8.len(""), 0)
check("len after end", utf8.len("abc", 4), 0)
fails("len start 0", function() return utf8.len("abc", 0) end, "initial position out of bounds")
fails("len start beyond", function() return utf8.len("abc", 5) end, "initial position out of bounds")
fails("len end beyond", function() return utf8.len("abc", 1, 4) end, "final position out of bounds")
check("codepoint", all(utf8.codepoint("h€", 1, -1)), "104|8364")
check("codepoint default", utf8.codepoint("€"), 8364)
check("codepoint lax big", utf8.codepoint(big, 1, 1, true), 0x7FFFFFFF)
check("codepoint empty range", select("#", utf8.codepoint("abc", 3, 2)), 0)
fails("codepoint strict big", function() return utf8.codepoint(big) end, "invalid UTF-8 code")
fails("codepoint out of bounds", function() return utf8.codepoint("abc", 0) end, "out of bounds")
fails("codepoint end beyond", function() return utf8.codepoint("abc", 1, 4) end, "out of bounds")
fails("codepoint truncated", function() return utf8.codepoint("\xE2\x82") end, "invalid UTF-8 code")

-- offset
local s = "a€b"   -- bytes: a(1) €(2-4) b(5)
check("offset 3rd char", utf8.offset(s, 3), 5)
check("offset 2nd char", utf8.offset(s, 2), 2)
check("offset last", utf8.offset(s, -1), 5)
check("offset from end", utf8.offset(s, -2), 2)
check("offset past end", utf8.offset(s, 4), 6)
check("offset too far", utf8.offset(s, 5), nil)
check("offset 0 finds start", utf8.offset(s, 0, 4), 2)
check("offset negative too far", utf8.offset(s, -4), nil)
fails("offset continuation", function() return utf8.offset(s, 1, 3) end, "initial position is a continuation byte")
fails("offset out of bounds", function() return utf8.offset(s, 1, 7) end, "position out of bounds")

-- codes
local seen = {}
for p, c in utf8.codes("a€b") do seen[#seen + 1] = p .. ":" .. c end
check("codes", table.concat(seen, ","), "1:97,2:8364,5:98")
local laxSeen = 0
for _, c in utf8.codes(big, true) do if c == 0x7FFFFFFF then laxSeen = laxSeen + 1 end end
check("codes lax", laxSeen, 1)
fails("codes strict invalid", function() for _ in utf8.codes("a\xffb") do end end, "invalid UTF-8 code")
-- A leading continuation byte is an invalid sequence, in both modes; one
-- after a complete sequence is passed over.
for _, case in ipairs({{"\x80ab", false}, {"\x80ab", true}, {"\xbf", false}, {"\x80\x80", true}}) do
  fails("codes leading continuation " .. #case[1] .. tostring(case[2]),
    function() for _ in utf8.codes(case[1], case[2]) do end end, "invalid UTF-8 code")
end
seen = {}
for p, c in utf8.codes("a\x80b") do seen[#seen + 1] = p .. ":" .. c end
check("codes continuation after a sequence", table.concat(seen, ","), "1:97,3:98")

-- charpattern
check("charpattern length", #utf8.charpattern, 14)
local pieces = {}
for ch in ("a€b"):gmatch(utf8.charpattern) do pieces[#pieces + 1] = #ch end
check("charpattern splits", table.concat(pieces, ","), "1,3,1")

finish()
