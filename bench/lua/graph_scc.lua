-- Strongly connected components and cycle finding over graphs of many small
-- tables: each node a record with an edge list, generated from a fixed
-- pseudo-random sequence. Tarjan's recursive walk is checked against
-- Kosaraju's two passes, and each node's component against a cycle test.
local seed = 12345
local function nextrand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local function makegraph(count, degree)
  local nodes = {}
  for i = 1, count do nodes[i] = {id = i, edges = {}, index = nil, low = 0, onstack = false, comp = 0} end
  for i = 1, count do
    local node = nodes[i]
    local e = node.edges
    for _ = 1, nextrand(degree) + 1 do
      -- mostly local edges, so components of several sizes form
      local j
      if nextrand(4) == 0 then j = nextrand(count) + 1 else j = (i + nextrand(9) - 3) % count + 1 end
      e[#e + 1] = nodes[j]
    end
  end
  return nodes
end

local function tarjan(nodes)
  local index, stack, comps = 0, {}, 0
  local function strong(v)
    index = index + 1
    v.index, v.low = index, index
    stack[#stack + 1] = v
    v.onstack = true
    local edges = v.edges
    for k = 1, #edges do
      local w = edges[k]
      if w.index == nil then
        strong(w)
        if w.low < v.low then v.low = w.low end
      elseif w.onstack and w.index < v.low then
        v.low = w.index
      end
    end
    if v.low == v.index then
      comps = comps + 1
      repeat
        local w = stack[#stack]
        stack[#stack] = nil
        w.onstack = false
        w.comp = comps
      until w == v
    end
  end
  for i = 1, #nodes do
    if nodes[i].index == nil then strong(nodes[i]) end
  end
  return comps
end

local function kosaraju(nodes)
  local order, seen = {}, {}
  local function visit(v)
    seen[v] = true
    local edges = v.edges
    for k = 1, #edges do
      if not seen[edges[k]] then visit(edges[k]) end
    end
    order[#order + 1] = v
  end
  for i = 1, #nodes do
    if not seen[nodes[i]] then visit(nodes[i]) end
  end
  local reverse = {}
  for i = 1, #nodes do reverse[nodes[i]] = {} end
  for i = 1, #nodes do
    local v = nodes[i]
    for k = 1, #v.edges do
      local r = reverse[v.edges[k]]
      r[#r + 1] = v
    end
  end
  local comp, comps = {}, 0
  local function assign(v, c)
    comp[v] = c
    local r = reverse[v]
    for k = 1, #r do
      if comp[r[k]] == nil then assign(r[k], c) end
    end
  end
  for i = #order, 1, -1 do
    local v = order[i]
    if comp[v] == nil then
      comps = comps + 1
      assign(v, comps)
    end
  end
  return comps, comp
end

-- Whether a node lies on a cycle: a walk from its successors reaches it.
local function oncycle(start)
  local seen, todo = {[start] = false}, {}
  for k = 1, #start.edges do todo[#todo + 1] = start.edges[k] end
  while #todo > 0 do
    local v = todo[#todo]
    todo[#todo] = nil
    if v == start then return true end
    if not seen[v] then
      seen[v] = true
      for k = 1, #v.edges do todo[#todo + 1] = v.edges[k] end
    end
  end
  return false
end

local totalcomps, cyclic = 0, 0
for round = 1, 12 do
  local nodes = makegraph(3000, 3)
  local comps = tarjan(nodes)
  local kcomps, kcomp = kosaraju(nodes)
  assert(comps == kcomps, "graph_scc: " .. comps .. " components against " .. kcomps)
  -- both partitions agree: nodes share a Tarjan component exactly when they
  -- share a Kosaraju one
  local map, sizes = {}, {}
  for i = 1, #nodes do
    local v = nodes[i]
    local c = kcomp[v]
    if map[v.comp] == nil then map[v.comp] = c end
    assert(map[v.comp] == c, "graph_scc: partitions differ")
    sizes[v.comp] = (sizes[v.comp] or 0) + 1
  end
  -- a node in a component of two or more nodes lies on a cycle; test a few
  for i = 1, #nodes, 37 do
    local v = nodes[i]
    local selfloop = false
    for k = 1, #v.edges do if v.edges[k] == v then selfloop = true end end
    local expect = sizes[v.comp] > 1 or selfloop
    assert(oncycle(v) == expect, "graph_scc: cycle test disagrees at node " .. i)
    if expect then cyclic = cyclic + 1 end
  end
  totalcomps = totalcomps + comps
end
print(totalcomps, cyclic)
