-- Coroutines handing values back and forth: a producer/filter/consumer
-- pipeline and generators resumed many times with values passed both ways.
local function producer(n)
  return coroutine.wrap(function()
    for i = 1, n do coroutine.yield(i) end
    return nil
  end)
end

local function filter(src, pred)
  return coroutine.wrap(function()
    while true do
      local v = src()
      if v == nil then return nil end
      if pred(v) then coroutine.yield(v) end
    end
  end)
end

local sum = 0
for round = 1, 40 do
  local gen = filter(producer(6000), function(v) return v % 3 ~= 0 end)
  while true do
    local v = gen()
    if v == nil then break end
    sum = sum + v
  end
end
-- sum over 1..6000 minus multiples of 3
local expected = 40 * (6000 * 6001 // 2 - 3 * (2000 * 2001 // 2))
assert(sum == expected, "coroutines: wrong sum " .. sum)

-- a ping-pong accumulator: values go in through resume and out through yield
local co = coroutine.create(function(a)
  local acc = 0
  while true do
    acc = acc + a
    a = coroutine.yield(acc)
  end
end)
local last
for i = 1, 300000 do
  local ok, v = coroutine.resume(co, i % 100)
  last = v
end
assert(last == 3000 * (99 * 100 // 2), "coroutines: wrong ping-pong result")
print(sum, last)
