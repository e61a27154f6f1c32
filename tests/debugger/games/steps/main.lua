frames = 0
local total = 0

local function add(a, b)
  local sum = a + b
  return sum
end

local function tick()
  local before = total
  total = add(total, 1)
  local name = string.format("%d", total)
  return name
end

function quorvane.update()
  frames = frames + 1
  tick()
  if frames == 5 then warn("from the game") end
end
