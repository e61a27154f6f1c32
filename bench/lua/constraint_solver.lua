-- A small propagation-based constraint solver: variables with domains of
-- true/false flags, constraint objects of a little class hierarchy reached
-- through __index, watcher closures that wake constraints when a domain
-- shrinks, and a backtracking search with an undo trail. It counts the
-- placements of n queens, each row a variable holding a column.
local Var = {}
Var.__index = Var

function Var.new(id, size)
  local dom = {}
  for v = 1, size do dom[v] = true end
  return setmetatable({id = id, dom = dom, size = size, count = size, watchers = {}}, Var)
end

function Var:has(v) return self.dom[v] == true end
function Var:fixed() return self.count == 1 end

function Var:value()
  local dom = self.dom
  for v = 1, self.size do
    if dom[v] then return v end
  end
  return nil
end

-- Removes v from the domain, notes it on the trail and queues the watchers;
-- false when the domain becomes empty.
function Var:remove(v, solver)
  local dom = self.dom
  if not dom[v] then return true end
  dom[v] = false
  self.count = self.count - 1
  solver:record(self, v)
  if self.count == 0 then return false end
  local w = self.watchers
  for i = 1, #w do solver:enqueue(w[i]) end
  return true
end

function Var:watch(fn) self.watchers[#self.watchers + 1] = fn end

local Constraint = {}
Constraint.__index = Constraint

function Constraint.make(class, a, b, offset)
  local c = setmetatable({a = a, b = b, offset = offset, checks = 0}, class)
  local wake = function(solver) return c:propagate(solver) end
  a:watch(wake)
  b:watch(wake)
  return c
end

-- When one side is fixed, the other side loses the values its subclass
-- forbids.
function Constraint:propagate(solver)
  self.checks = self.checks + 1
  local a, b = self.a, self.b
  if a:fixed() and not self:prune(a:value(), b, solver, 1) then return false end
  if b:fixed() and not self:prune(b:value(), a, solver, -1) then return false end
  return true
end

local NotEqual = setmetatable({}, {__index = Constraint})
NotEqual.__index = NotEqual
function NotEqual.new(a, b) return Constraint.make(NotEqual, a, b, 0) end
function NotEqual:prune(v, other, solver) return other:remove(v, solver) end

local NotDiagonal = setmetatable({}, {__index = Constraint})
NotDiagonal.__index = NotDiagonal
function NotDiagonal.new(a, b, d) return Constraint.make(NotDiagonal, a, b, d) end
function NotDiagonal:prune(v, other, solver)
  local d = self.offset
  if v + d <= other.size and not other:remove(v + d, solver) then return false end
  if v - d >= 1 and not other:remove(v - d, solver) then return false end
  return true
end

local Solver = {}
Solver.__index = Solver

function Solver.new(n)
  local s = setmetatable({vars = {}, constraints = {}, trail = {}, queue = {}, solutions = 0, nodes = 0}, Solver)
  for i = 1, n do s.vars[i] = Var.new(i, n) end
  for i = 1, n do
    for j = i + 1, n do
      local cs = s.constraints
      cs[#cs + 1] = NotEqual.new(s.vars[i], s.vars[j])
      cs[#cs + 1] = NotDiagonal.new(s.vars[i], s.vars[j], j - i)
    end
  end
  return s
end

function Solver:record(var, v)
  local t = self.trail
  t[#t + 1] = var
  t[#t + 1] = v
end

function Solver:enqueue(fn)
  local q = self.queue
  q[#q + 1] = fn
end

function Solver:undo(mark)
  local t = self.trail
  for i = #t, mark + 1, -2 do
    local var, v = t[i - 1], t[i]
    var.dom[v] = true
    var.count = var.count + 1
    t[i] = nil
    t[i - 1] = nil
  end
end

function Solver:propagate()
  local q = self.queue
  local ok = true
  local head = 1
  while head <= #q do
    local fn = q[head]
    head = head + 1
    if ok and not fn(self) then ok = false end
  end
  for i = #q, 1, -1 do q[i] = nil end
  return ok
end

function Solver:assign(var, v)
  for w = 1, var.size do
    if w ~= v and var.dom[w] and not var:remove(w, self) then return false end
  end
  return self:propagate()
end

function Solver:choose()
  local best, bestCount = nil, math.huge
  for _, var in ipairs(self.vars) do
    if var.count > 1 and var.count < bestCount then best, bestCount = var, var.count end
  end
  return best
end

function Solver:check()
  local vars = self.vars
  for i = 1, #vars do
    for j = i + 1, #vars do
      local a, b = vars[i]:value(), vars[j]:value()
      if a == b or a - b == j - i or b - a == j - i then return false end
    end
  end
  return true
end

function Solver:search()
  self.nodes = self.nodes + 1
  local var = self:choose()
  if var == nil then
    assert(self:check(), "constraint_solver: a solution breaks a constraint")
    self.solutions = self.solutions + 1
    return
  end
  for v = 1, var.size do
    if var:has(v) then
      local mark = #self.trail
      if self:assign(var, v) then self:search() end
      self:undo(mark)
    end
  end
end

local KNOWN = {[5] = 10, [6] = 4, [7] = 40, [8] = 92, [9] = 352}
local total, nodes = 0, 0
for round = 1, 3 do
  for n = 5, 9 do
    local s = Solver.new(n)
    s:search()
    assert(s.solutions == KNOWN[n], "constraint_solver: " .. s.solutions .. " placements of " .. n .. " queens")
    for _, var in ipairs(s.vars) do
      assert(var.count == n, "constraint_solver: domain not restored")
    end
    total = total + s.solutions
    nodes = nodes + s.nodes
  end
end
assert(total == 3 * 498, "constraint_solver: wrong total " .. total)
print(total, nodes)
