-- Collection under a live heap: keeps N small tables alive in one array
-- (N from arg[1], default 1000), then makes 3 million short-lived tables
-- while they stay reachable, so each collection cycle marks and sweeps the
-- live set. Prints a checksum made from both sets and checks it.
local live = tonumber(arg and arg[1]) or 1000
local churn = tonumber(arg and arg[2]) or 3000000
local keep = {}
for i = 1, live do keep[i] = {x = i} end
local sum = 0
for i = 1, churn do
  local t = {i, i}
  sum = sum + t[2] - t[1] + 1
end
for i = 1, live, 997 do sum = sum + keep[i].x end
local expected = churn
for i = 1, live, 997 do expected = expected + i end
if sum ~= expected then error(("live_heap: sum %d, expected %d"):format(sum, expected)) end
print(sum)
