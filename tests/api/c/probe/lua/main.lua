-- The probe's Lua part: an update that does nothing, so the game runs.
function quorvane.update()
end
