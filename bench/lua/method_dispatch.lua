-- Method calls through metatables: a small class hierarchy of shapes with
-- inherited and overridden methods, looked up through __index chains.
local Shape = {}
Shape.__index = Shape
function Shape.new(x, y) return setmetatable({x = x, y = y}, Shape) end
function Shape:move(dx, dy) self.x = self.x + dx; self.y = self.y + dy end
function Shape:area() return 0 end
function Shape:describe() return self:area() + self.x end

local Rect = setmetatable({}, {__index = Shape})
Rect.__index = Rect
function Rect.new(x, y, w, h)
  local r = Shape.new(x, y)
  r.w, r.h = w, h
  return setmetatable(r, Rect)
end
function Rect:area() return self.w * self.h end

local Square = setmetatable({}, {__index = Rect})
Square.__index = Square
function Square.new(x, y, s) return setmetatable(Rect.new(x, y, s, s), Square) end
function Square:scale(k) self.w = self.w * k; self.h = self.h * k end

local Circle = setmetatable({}, {__index = Shape})
Circle.__index = Circle
function Circle.new(x, y, r)
  local c = Shape.new(x, y)
  c.r = r
  return setmetatable(c, Circle)
end
function Circle:area() return 3 * self.r * self.r end

local shapes = {}
for i = 1, 300 do
  local k = i % 3
  if k == 0 then shapes[i] = Rect.new(i, 0, i % 7 + 1, i % 5 + 1)
  elseif k == 1 then shapes[i] = Square.new(0, i, i % 4 + 1)
  else shapes[i] = Circle.new(i, i, i % 6 + 1) end
end

local total = 0
for round = 1, 2000 do
  for i = 1, #shapes do
    local s = shapes[i]
    s:move(1, -1)
    total = total + s:describe()
    if s.scale then s:scale(1) end
  end
end
local expected = 0
for i = 1, 300 do
  local k = i % 3
  local area, x
  if k == 0 then area, x = (i % 7 + 1) * (i % 5 + 1), i
  elseif k == 1 then area, x = (i % 4 + 1) * (i % 4 + 1), 0
  else area, x = 3 * (i % 6 + 1) * (i % 6 + 1), i end
  -- x grows by one each round before describe reads it
  expected = expected + 2000 * (area + x) + 2000 * 2001 // 2
end
assert(total == expected, "method_dispatch: wrong total " .. total .. " ~= " .. expected)
print(total)
