-- Closures and upvalues: counters, accumulators and composed functions
-- created in loops, with shared upvalues written through several closures.
local function counter()
  local n = 0
  return function() n = n + 1; return n end, function() return n end
end

local function compose(f, g) return function(x) return f(g(x)) end end
local function adder(k) return function(x) return x + k end end

local function map(t, f)
  local r = {}
  for i = 1, #t do r[i] = f(t[i]) end
  return r
end

local total = 0
local data = {}
for i = 1, 100 do data[i] = i end
for round = 1, 4000 do
  local inc, get = counter()
  local f = compose(adder(round), adder(1))
  local r = map(data, function(x) inc(); return f(x) end)
  local s = 0
  for i = 1, #r do s = s + r[i] end
  total = total + s + get()
end
-- each round: sum(i + round + 1) over 100 items + 100 counter steps
local expected = 0
for round = 1, 4000 do expected = expected + 5050 + 100 * (round + 1) + 100 end
assert(total == expected, "closures: wrong total " .. total)

-- a loop of fresh closures capturing the loop variable
local fs = {}
local acc = 0
for j = 1, 600000 do
  local c = function() return j % 1000 end
  acc = acc + c()
  if j % 1000 == 0 then fs[#fs + 1] = c end
end
assert(acc == 600 * (999 * 1000 // 2), "closures: wrong acc")
assert(fs[#fs]() == 0 and #fs == 600)
print(total, acc)
