-- Marking through wide tables: array and hash parts of generated sizes,
-- from empty to a few hundred slots, holding a mix of plain tables, tables
-- with metatables, strings, closures, numbers, booleans and holes. Between
-- incremental steps slots are cleared, replaced and appended, so objects
-- the slots referred to become garbage while tables around them are being
-- traversed; weak-valued tables count what each collection frees. Every
-- value still reachable is checked by summing the tables. Small integers
-- only; the reference interpreter prints the same.
local seed = 4242
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n + 1
end

local meta = {__index = function(_, k) return k end}
local weak = setmetatable({}, {__mode = "v"})
local nweak = 0
-- Weak tables kept in the wide ones: what only they refer to must go, however
-- marking reached them.
local weakvalues = {__mode = "v"}
local weakkeys = {__mode = "k"}
local holders = setmetatable({}, {__mode = "k"})

-- A value of a generated kind; collectable ones are also held weakly.
local function value(i)
  local kind = rand(10)
  local v
  if kind == 1 then
    v = {i}
  elseif kind == 2 then
    v = {n = i}
  elseif kind == 3 then
    v = setmetatable({i}, meta)
  elseif kind == 4 then
    v = "s" .. i
  elseif kind == 5 then
    local captured = i
    v = function() return captured end
  elseif kind == 6 then
    return i
  elseif kind == 7 then
    return i % 2 == 0
  elseif kind == 8 then
    v = setmetatable({{i}}, weakvalues)
    holders[v] = true
  elseif kind == 9 then
    v = setmetatable({[{i}] = i}, weakkeys)
    holders[v] = true
  else
    return nil
  end
  nweak = nweak + 1
  weak[nweak] = v
  return v
end

local function score(v)
  local t = type(v)
  if t == "number" then return v
  elseif t == "boolean" then return v and 1 or 0
  elseif t == "string" then return #v
  elseif t == "function" then return v()
  elseif t == "table" and holders[v] then return 1
  elseif t == "table" then return (v[1] or v.n) + (getmetatable(v) and 1 or 0)
  end
  return 0
end

local function sum(t, asize)
  local s = 0
  for i = 1, asize do s = s + score(t[i]) end
  for k, v in pairs(t) do
    if type(k) == "string" then s = s + #k + score(v) end
  end
  return s
end

-- Sizes around the distance the traversal reads ahead, and larger ones.
local SIZES = {0, 1, 7, 8, 9, 15, 16, 17, 40, 300}
local wide = {}
for _, asize in ipairs(SIZES) do
  for _, hsize in ipairs(SIZES) do
    local t = {}
    for i = 1, asize do t[i] = value(i) end
    for i = 1, hsize do t["k" .. i] = value(i) end
    wide[#wide + 1] = {t = t, asize = asize, hsize = hsize}
  end
end

-- Collectable values still alive, and weak tables still holding an entry.
local function live()
  local n, holding = 0, 0
  for _ in pairs(weak) do n = n + 1 end
  for h in pairs(holders) do
    if next(h) ~= nil then holding = holding + 1 end
  end
  return n, holding
end

local function total()
  local s = 0
  for _, w in ipairs(wide) do s = s + sum(w.t, w.asize) end
  return s
end

collectgarbage("incremental")
collectgarbage()
print("built", #wide, total(), live())

-- Rounds of changes between single steps: a slot cleared, a slot replaced
-- by a new value, a field removed, a new field added, plus garbage.
for round = 1, 5 do
  for step = 1, 300 do
    collectgarbage("step", 0)
    local w = wide[rand(#wide)]
    if w.asize > 0 then
      local i = rand(w.asize)
      if rand(2) == 1 then w.t[i] = nil else w.t[i] = value(i) end
    end
    if w.hsize > 0 then
      local k = "k" .. rand(w.hsize)
      if rand(3) == 1 then w.t[k] = nil else w.t[k] = value(step) end
    end
    for _ = 1, 20 do local garbage = {step, {step}} end
  end
  print("round", round, total())
  collectgarbage()
  print("collected", round, live())
end

-- Dropping whole tables: what only they held goes in the next collection.
for i = #wide, 1, -2 do table.remove(wide, i) end
collectgarbage()
print("dropped", #wide, total(), live())
