frames = 0

function quorvane.update()
  frames = frames + 1
  if frames == 3 then error("the other game broke") end
end
