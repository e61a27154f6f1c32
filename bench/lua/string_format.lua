-- String building with string.format, table.concat, rep and sub: the kind of
-- text a game makes for its score lines and debug overlays.
local total = 0
for round = 1, 500 do
  local parts = {}
  for i = 1, 200 do
    parts[#parts + 1] = string.format("%-8s %5d %7.2f %x", "item" .. i, i * round, i / 7, i)
  end
  local text = table.concat(parts, "\n")
  total = total + #text
  local line = ("ab"):rep(10) .. tostring(round)
  total = total + #line:upper() + #line:sub(3, -3)
end
local check = string.format("%-8s %5d %7.2f %x", "item5", 5 * 3, 5 / 7, 5)
assert(check == "item5       15    0.71 5", "string_format: bad line " .. check)
-- 200 lines of fixed width 8+1+5+1+7+1 = 23 plus the hex digits, 199 newlines
local expected = 0
for round = 1, 500 do
  local sum = 199
  for i = 1, 200 do
    local d = #string.format("%x", i)
    local w = #tostring(i * round)
    sum = sum + 8 + 1 + math.max(5, w) + 1 + 7 + 1 + d
  end
  local rl = 20 + #tostring(round)
  expected = expected + sum + rl + (rl - 4)
end
assert(total == expected, "string_format: wrong total " .. total .. " ~= " .. expected)
print(total)
