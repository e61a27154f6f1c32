-- String work: formatting, concatenation, table.concat, gsub and find.
local rounds = tonumber(arg and arg[1]) or 600
local total = 0
for round = 1, rounds do
  local parts = {}
  for i = 1, 500 do
    parts[#parts + 1] = string.format("%d:%s;", i * round % 9973, "item" .. i)
  end
  local text = table.concat(parts)
  local replaced, n = text:gsub("item(%d+)", "<%1>")
  local s = ""
  for i = 1, 100 do s = s .. tostring(i) end
  total = total + #replaced + n + #s + (text:find("499:", 1, true) or 0)
end
print(total)
