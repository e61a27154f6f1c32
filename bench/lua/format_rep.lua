-- Short formatted keys and repeated padding: "%d:%s" keys for a table of
-- records and string.rep for separators, the text a game builds each frame.
local total, last = 0, nil
for round = 1, 400 do
  local parts = {}
  for i = 1, 1000 do
    parts[i] = string.format("%d:%s", i * round, "name")
  end
  last = table.concat(parts, ",")
  total = total + #last + #string.rep("ab", 50, "-") + #string.rep("x", round)
end
assert(last:sub(1, 14) == "400:name,800:n", "format_rep: bad text " .. last:sub(1, 14))
local expected = 0
for round = 1, 400 do
  local n = 999
  for i = 1, 1000 do n = n + #tostring(i * round) + 5 end
  expected = expected + n + 149 + round
end
assert(total == expected, "format_rep: wrong total " .. total .. " ~= " .. expected)
print(total)
