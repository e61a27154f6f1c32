-- Collection of a live heap whose tables lie scattered: N tables (N from
-- arg[1], default 1000000), every other one an instance of a class (a
-- shared metatable), are referenced from one array in shuffled order, so
-- marking meets them in no particular order of address. Then full
-- collections (arg[2], default 5) mark and sweep them all. Prints a
-- checksum and checks it (small integers only, as qvlua's have 32 bits).
local live = tonumber(arg and arg[1]) or 1000000
local collections = tonumber(arg and arg[2]) or 5
local Point = {}
Point.__index = Point
function Point.value(p) return p.x end
local keep = {}
for i = 1, live do
  if i % 2 == 0 then keep[i] = setmetatable({x = i}, Point) else keep[i] = {x = i} end
end
-- Two small generators combined (every product fits in 31 bits).
local s1, s2 = 12345, 321
for i = live, 2, -1 do
  s1 = (s1 * 75 + 74) % 65537
  s2 = s2 * 171 % 30269
  local j = (s1 * 30269 + s2) % i + 1
  keep[i], keep[j] = keep[j], keep[i]
end
for _ = 1, collections do collectgarbage("collect") end
local sum, expected = 0, 0
for i = 1, live do
  sum = sum + keep[i].x % 1000
  expected = expected + i % 1000
end
if sum ~= expected then error(("scattered_heap: sum %d, expected %d"):format(sum, expected)) end
print(sum)
