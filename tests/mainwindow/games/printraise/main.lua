-- Prints a line at start, then raises an error in its third update.
print("hello from the game")
local frames = 0
function quorvane.update()
  frames = frames + 1
  if frames == 3 then
    error("boom at frame three")
  end
end
