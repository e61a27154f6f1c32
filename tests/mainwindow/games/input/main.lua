-- Records the input the window hands the runtime, for the window tests.
rec = { a = 0, aUp = 0, b = 0, up = 0, menu = 0, keys = "", cranked = 0, frames = 0, crank = 0 }

function quorvane.AButtonDown() rec.a = rec.a + 1 end
function quorvane.AButtonUp() rec.aUp = rec.aUp + 1 end
function quorvane.BButtonDown() rec.b = rec.b + 1 end
function quorvane.upButtonDown() rec.up = rec.up + 1 end
function quorvane.cranked(change, accelerated) rec.cranked = rec.cranked + change end
function quorvane.keyPressed(key) rec.keys = rec.keys .. key end

function quorvane.update()
  rec.frames = rec.frames + 1
  rec.crank = quorvane.getCrankPosition()
  rec.docked = quorvane.isCrankDocked()
end
function quorvane.serialMessageReceived(message) rec.serial = message end
