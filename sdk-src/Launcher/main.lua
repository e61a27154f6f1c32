-- The system game the simulator shows when no game is loaded: it says so
-- and how to open one.

local gfx <const> = quorvane.graphics

local lines <const> = {
    "*No game is loaded.*",
    "",
    "Open a game bundle (a folder ending in .qvx)",
    "by dropping it on this window, or start the",
    "simulator with its path on the command line.",
}

function quorvane.update()
    gfx.clear(gfx.kColorWhite)
    gfx.setColor(gfx.kColorBlack)
    gfx.drawRoundRect(12, 12, 376, 216, 8)
    for i, text in ipairs(lines) do
        gfx.drawText(text, 28, 40 + (i - 1) * 22)
    end
end
