-- The system game the simulator shows when no game is loaded: the games
-- installed on the simulated disk, alphabetically; up and down select one,
-- A starts it. With no game installed it says how to open one.

local gfx <const> = quorvane.graphics
local sys <const> = quorvane.system

local emptyLines <const> = {
    "*No game is loaded.*",
    "",
    "Open a game bundle (a folder ending in .qvx)",
    "by dropping it on this window, or start the",
    "simulator with its path on the command line.",
}

local kRowHeight <const> = 22
local kVisibleRows <const> = 8

local games = {}
local selected = 1
local firstRow = 1
local loaded = false

local function refresh()
    games = sys.getInstalledGameListSorted(0) or {}
    if selected > #games then selected = math.max(#games, 1) end
end

sys.loadGameList(function()
    loaded = true
    refresh()
end)

-- The simulator's menu asks which game is selected.
function quorvane.getCurrentGame()
    return games[selected]
end

local function select(step)
    if #games == 0 then return end
    selected = (selected - 1 + step) % #games + 1
    if selected < firstRow then firstRow = selected end
    if selected >= firstRow + kVisibleRows then firstRow = selected - kVisibleRows + 1 end
end

function quorvane.upButtonDown() select(-1) end
function quorvane.downButtonDown() select(1) end

function quorvane.AButtonDown()
    local game = games[selected]
    if game ~= nil and game:getPath() ~= nil then
        game:updateLastLaunchedDate()
        sys.switchToGame(game:getPath())
    end
end

function quorvane.gameListRefreshFinished() refresh() end

local function drawEmpty()
    for i, text in ipairs(emptyLines) do
        gfx.drawText(text, 28, 40 + (i - 1) * kRowHeight)
    end
end

local function drawList()
    gfx.drawText("*Games*", 28, 22)
    for row = 0, kVisibleRows - 1 do
        local index = firstRow + row
        local game = games[index]
        if game == nil then break end
        local y = 48 + row * kRowHeight
        local title = game:getTitle() or game:getPath() or "?"
        if index == selected then
            gfx.fillRoundRect(20, y - 3, 360, kRowHeight, 4)
            gfx.setImageDrawMode(gfx.kDrawModeFillWhite)
            gfx.drawText(title, 28, y)
            gfx.setImageDrawMode(gfx.kDrawModeCopy)
        else
            gfx.drawText(title, 28, y)
        end
    end
end

function quorvane.update()
    gfx.clear(gfx.kColorWhite)
    gfx.setColor(gfx.kColorBlack)
    gfx.drawRoundRect(12, 12, 376, 216, 8)
    if loaded and #games > 0 then drawList() else drawEmpty() end
end
