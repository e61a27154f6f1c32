-- table.sort on integers, on strings and with a comparison function.
local size = tonumber(arg and arg[1]) or 100000
local seed = 12345
local function nextRandom()
  seed = (seed * 1103 + 12345) % 65536
  return seed
end
local numbers, words, records = {}, {}, {}
for i = 1, size do
  local v = nextRandom() * 32 + nextRandom() % 32
  numbers[i] = v
  words[i] = "w" .. v
  records[i] = {key = v, id = i}
end
table.sort(numbers)
table.sort(words)
table.sort(records, function(a, b) return a.key < b.key or (a.key == b.key and a.id < b.id) end)
print(numbers[1], numbers[size], words[1], records[size].id)
