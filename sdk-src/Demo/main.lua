-- The simulator's demo: the d-pad moves a ball, A and B fill it or leave it
-- hollow and flip the screen's colours, the crank (the mouse wheel in the
-- simulator) turns a pointer, and the text lines show what the game sees.
-- It draws with text, an image made at start and the drawing primitives.

local gfx <const> = quorvane.graphics

local ball = { x = 200, y = 120, r = 16, filled = true }
local crankAngle = 0
local presses = 0
local inverted = false
local keys = ""

-- A small picture drawn once into an image: a framed diamond.
local badge = gfx.image.new(32, 32, gfx.kColorWhite)
gfx.pushContext(badge)
gfx.setColor(gfx.kColorBlack)
gfx.drawRect(0, 0, 32, 32)
gfx.fillTriangle(16, 4, 28, 16, 16, 28)
gfx.fillTriangle(16, 4, 4, 16, 16, 28)
gfx.popContext()

local function clamp(v, lo, hi)
    if v < lo then return lo elseif v > hi then return hi end
    return v
end

function quorvane.AButtonDown()
    ball.filled = not ball.filled
    presses = presses + 1
end

function quorvane.BButtonDown()
    inverted = not inverted
    quorvane.display.setInverted(inverted)
    presses = presses + 1
end

function quorvane.cranked(change, acceleratedChange)
    crankAngle = quorvane.getCrankPosition()
end

function quorvane.keyPressed(key)
    keys = (keys .. key):sub(-12)
end

local function drawCrankDial(cx, cy, radius)
    gfx.drawEllipseInRect(cx - radius, cy - radius, radius * 2, radius * 2)
    local a = math.rad(crankAngle)
    gfx.setLineWidth(3)
    gfx.drawLine(cx, cy, cx + math.sin(a) * (radius - 4), cy - math.cos(a) * (radius - 4))
    gfx.setLineWidth(1)
end

function quorvane.update()
    local step = 4
    if quorvane.buttonIsPressed(quorvane.kButtonLeft) then ball.x = ball.x - step end
    if quorvane.buttonIsPressed(quorvane.kButtonRight) then ball.x = ball.x + step end
    if quorvane.buttonIsPressed(quorvane.kButtonUp) then ball.y = ball.y - step end
    if quorvane.buttonIsPressed(quorvane.kButtonDown) then ball.y = ball.y + step end
    ball.x = clamp(ball.x, ball.r, 400 - ball.r)
    ball.y = clamp(ball.y, 40 + ball.r, 240 - ball.r)

    gfx.clear(gfx.kColorWhite)
    gfx.setColor(gfx.kColorBlack)
    gfx.drawText("*Quorvane demo*", 8, 6)
    gfx.drawText("d-pad moves, A fills, B inverts, crank turns", 8, 22)
    gfx.drawLine(0, 38, 400, 38)

    if ball.filled then
        gfx.fillEllipseInRect(ball.x - ball.r, ball.y - ball.r, ball.r * 2, ball.r * 2)
    else
        gfx.drawEllipseInRect(ball.x - ball.r, ball.y - ball.r, ball.r * 2, ball.r * 2)
    end

    drawCrankDial(360, 200, 30)
    badge:draw(8, 200)
    gfx.drawText(string.format("crank %3d  presses %d", math.floor(crankAngle), presses), 48, 206)
    if keys ~= "" then gfx.drawText("keys: " .. keys, 48, 222) end
    gfx.fillRoundRect(300, 48, 92, 12, 4)
end
