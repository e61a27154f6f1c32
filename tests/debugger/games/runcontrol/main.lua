frames = 0
local hits = 0

local function spin(n)
  local total = 0
  for i = 1, n do
    total = total + i
  end
  return total
end

local worker = coroutine.create(function()
  while true do
    coroutine.yield()
    hits = hits + 1
  end
end)
coroutine.resume(worker)

function quorvane.update()
  frames = frames + 1
  spin(3)
  coroutine.resume(worker)
  if frames % 5 == 0 then print("running " .. frames) end
end
