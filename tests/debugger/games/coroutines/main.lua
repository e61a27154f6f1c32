frames = 0
local count = 0

local function work()
  count = count + 1
  return count
end

-- Made at load, before the editor sets any breakpoint, and resumed once a
-- frame: work() runs on this coroutine only.
local worker = coroutine.create(function()
  while true do
    coroutine.yield()
    work()
  end
end)
coroutine.resume(worker)

function quorvane.update()
  frames = frames + 1
  coroutine.resume(worker)
end
