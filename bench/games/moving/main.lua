-- A screen that changes every frame: a ball crossing the screen over text,
-- so each frame is converted and painted (the idle demo repeats its frame).
local gfx = quorvane.graphics
local x = 0
function quorvane.update()
    x = (x + 3) % 400
    gfx.clear(gfx.kColorWhite)
    gfx.setColor(gfx.kColorBlack)
    gfx.drawText("*Moving*", 8, 6)
    gfx.drawLine(0, 38, 400, 38)
    gfx.fillEllipseInRect(x - 20, 120, 40, 40)
end
