-- string.format with integer and string items over flags, widths and
-- precisions; no floats and no negative hexadecimals, so any Lua 5.4
-- prints the same lines.
-- Flags per conversion: those that every Lua 5.4 release accepts for it.
local flagsFor = {d = {"", "-", "0", "+", " ", "-+", "0 "}, x = {"", "-", "0", "#", "-#", "#0"}}
flagsFor.i, flagsFor.X, flagsFor.o = flagsFor.d, flagsFor.x, flagsFor.x
local widths = {"", "1", "7", "12"}
local precisions = {"", ".0", ".3", ".10"}
local integers = {0, 1, -1, 42, -42, 255, 65535, 2147483647, -2147483647}
local count = 0
for _, conv in ipairs({"d", "i", "x", "X", "o"}) do
  for _, f in ipairs(flagsFor[conv]) do
    for _, w in ipairs(widths) do
      for _, p in ipairs(precisions) do
        local item = "%" .. f .. w .. p .. conv
        local parts = {}
        for i, v in ipairs(integers) do
          if conv == "d" or conv == "i" or v >= 0 then
            local ok, s = pcall(string.format, item, v)
            parts[#parts + 1] = ok and ("[" .. s .. "]") or "error"
          end
        end
        count = count + 1
        print(item, table.concat(parts))
      end
    end
  end
end
local texts = {"", "a", "hello", "a longer piece of text"}
for _, f in ipairs({"", "-"}) do
  for _, w in ipairs(widths) do
    for _, p in ipairs(precisions) do
      local item = "%" .. f .. w .. p .. "s"
      local parts = {}
      for _, t in ipairs(texts) do parts[#parts + 1] = "[" .. string.format(item, t) .. "]" end
      print(item, table.concat(parts))
    end
  end
end
for _, w in ipairs({"", "3", "-3"}) do print("%" .. w .. "c", "[" .. string.format("%" .. w .. "c", 97) .. "]") end
for _, s in ipairs({"plain", "quote\"d", "back\\slash", "new\nline", "ctl\1\2\0031", "\r\n\t", "\200\255"}) do
  print(string.format("%q", s))
end
print(string.format("%q %q %q %q", 0, 7, -7, 2147483647))
print(string.format("%5.1s|%-5.1s|%.0s|%%|%s", "xy", "xy", "gone", 12))
print(count)
-- Generated integers across the 32-bit range through the plain items and
-- plain text runs around them (the short paths of the formatter).
local x, lines = 7, {}
for i = 1, 3000 do
  x = (x * 97 + 13) % 1000003
  local v = x * 2000 - 1000000000
  local h = v >= 0 and v or -v
  lines[#lines + 1] = string.format("%d|%i|%x|a%db%%c %s:%d", v, v, h, i, "t" .. i, -i)
end
print(#lines, lines[1], lines[1500], lines[3000])
local sum = 0
for _, line in ipairs(lines) do sum = (sum + #line * 31 + line:byte(#line)) % 1000003 end
print("generated", sum)
