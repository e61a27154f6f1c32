-- The probe's Lua part: an update that only counts its calls, so the game
-- runs and the tests see when the runtime calls it.
function quorvane.update()
    probeLuaUpdates = (probeLuaUpdates or 0) + 1
end
