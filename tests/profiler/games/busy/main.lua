-- Spends each frame inside two nested functions, so the sampler's stack
-- texts name them.
frames = 0

local function inner()
  local sum = 0
  for i = 1, 100000 do sum = sum + i % 7 end
  return sum
end

local function outer()
  local sum = inner()
  return sum
end

function quorvane.update()
  frames = frames + 1
  outer()
end
