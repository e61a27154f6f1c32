-- A game whose globals hold one of each kind the memory tools tell apart,
-- and which allocates from a function of its own every frame.
frames = 0
kept = {}

local function grow()
  kept[#kept + 1] = { frame = frames }
end

function quorvane.update()
  frames = frames + 1
  grow()
end
