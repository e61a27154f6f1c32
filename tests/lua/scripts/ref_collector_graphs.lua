-- The collector on generated object graphs: arrays and records of small
-- tables (which marking may traverse straight away), tables with metatables,
-- weak caches, ephemerons and finalizers, changed between incremental steps
-- so that write barriers meet tables marked early. Every reachable value is
-- checked by walking the graphs, and what full collections clear or finalize
-- is counted. Small integers only (the interpreter's integers have 32
-- bits); the reference interpreter prints the same.
local seed = 12345
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n + 1
end

local finalized = 0
local gcmeta = {__gc = function() finalized = finalized + 1 end}
local plainmeta = {__index = function(_, k) return -k end}
local weakv = setmetatable({}, {__mode = "v"})
local weakk = setmetatable({}, {__mode = "k"})

-- A graph of n nodes: each is {id = i, kids = {...}} or an array {i, i * 2,
-- child}; some carry metatables, some are also held weakly.
local function build(n)
  local nodes = {}
  for i = 1, n do
    local kind = rand(4)
    local node
    if kind == 1 then
      node = {id = i, kids = {}}
    elseif kind == 2 then
      node = {i, i * 2}
    elseif kind == 3 then
      node = setmetatable({id = i, kids = {}}, plainmeta)
    else
      node = setmetatable({id = i, kids = {}}, gcmeta)
    end
    nodes[i] = node
    if i > 1 then
      local parent = nodes[rand(i - 1)]
      if parent.kids then
        parent.kids[#parent.kids + 1] = node
      else
        parent[3] = node
      end
    end
  end
  return nodes
end

local function id(node) return node.id or node[1] end

-- Sum of ids reachable from the root, and the node count.
local function walk(root)
  local sum, count, stack = 0, 0, {root}
  while #stack > 0 do
    local node = table.remove(stack)
    sum = sum + id(node)
    count = count + 1
    if node.kids then
      for _, kid in ipairs(node.kids) do stack[#stack + 1] = kid end
    elseif node[3] then
      stack[#stack + 1] = node[3]
    end
  end
  return sum, count
end

local graphs = {}
for round = 1, 6 do
  collectgarbage("incremental")
  local nodes = build(3000)
  graphs[round] = nodes[1]
  -- weak entries: every 7th node by value, every 11th as an ephemeron key
  -- whose value refers back to its key
  for i = 7, #nodes, 7 do weakv[round * 10000 + i] = nodes[i] end
  for i = 11, #nodes, 11 do weakk[nodes[i]] = {back = nodes[i], n = i} end
  -- cut some subtrees off while the collector runs in steps, and graft new
  -- tables onto nodes the collector may already have marked
  for step = 1, 40 do
    collectgarbage("step", 1)
    local node = nodes[rand(#nodes)]
    if node.kids then
      if #node.kids > 0 and rand(3) == 1 then
        node.kids[#node.kids] = nil
      else
        node.kids[#node.kids + 1] = {id = 1000000 + step, kids = {{step, step}}}
      end
    else
      node[3] = {id = 2000000 + step, kids = {}}
    end
    for _ = 1, 200 do local garbage = {step, {step}} end
  end
  nodes = nil
  local sum, count = walk(graphs[round])
  print("round", round, sum, count)
end

collectgarbage()
collectgarbage()
local alive = 0
for _, root in ipairs(graphs) do alive = alive + select(2, walk(root)) end
local weakvalues, weakkeys = 0, 0
for _ in pairs(weakv) do weakvalues = weakvalues + 1 end
for k, v in pairs(weakk) do
  assert(v.back == k)
  weakkeys = weakkeys + 1
end
print("after full", alive, weakvalues, weakkeys, finalized)

-- A metatable's __index still answers for tables traversed early.
local probe = setmetatable({}, plainmeta)
print("index", probe[5], probe[7])

-- Dropping the graphs one by one: the weak tables and finalizers follow.
for round = 1, #graphs do
  graphs[round] = nil
  collectgarbage()
  local values, keys = 0, 0
  for _ in pairs(weakv) do values = values + 1 end
  for _ in pairs(weakk) do keys = keys + 1 end
  print("dropped", round, values, keys, finalized)
end

-- The same in generational mode: young tables in an old array.
collectgarbage("generational")
local old = {}
for i = 1, 20000 do old[i] = {i} end
collectgarbage()
for i = 1, 20000, 3 do old[i] = {i, {i}} end
for _ = 1, 50 do
  for i = 1, 1000 do local garbage = {i} end
  collectgarbage("step", 0)
end
local total = 0
for i = 1, #old do
  local t = old[i]
  total = total + t[1] + (t[2] and t[2][1] or 0)
end
print("generational", total)
collectgarbage("incremental")
