frames = 0
planet = "mars"
local counter = 7
local picture = quorvane.graphics.image.new(4, 4)

local function deep(n)
  if n == 0 then
    return 0
  end
  return deep(n - 1) + 1
end

local function inspect(...)
  local enemies = {1, boss = {}}
  local x = 1
  local x = 2
  local text = "ab\0cd"
  local big = 16777217
  local flag = true
  local keyed = {[true] = "yes"}
  local obj = setmetatable({name = "n", nano = 2, greet = function() end}, {__index = {nap = 1}})
  local player = 3
  local mixed = {[1] = "number"}
  mixed["1"] = "string"
  local quoted = "q"
  local nested = {inner = {[3] = 30}}
  local img = picture
  counter = counter + 1
  return enemies, x, text, big, flag, keyed, obj, player, mixed, quoted, nested, img
end

local runner = "local f = ... pcall(pcall, f, 'va1', 'va2')"
local run = load(runner, #runner)

function quorvane.update()
  frames = frames + 1
  pcall(run, inspect)
  if goDeep then
    goDeep = false
    deep(6000)
  end
end
