frames = 0

local function broken(n)
  error("broken at frame " .. n)
end

function quorvane.update()
  frames = frames + 1
  if frames % 5 == 0 then print("running " .. frames) end
  if frames >= 3 then broken(frames) end
end
