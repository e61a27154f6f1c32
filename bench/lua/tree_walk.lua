-- A JSON-like tree walk: builds nested records of arrays, strings, numbers
-- and booleans, then walks them to count, sum and serialise compactly.
local function build(depth, seed)
  if depth == 0 then
    local k = seed % 4
    if k == 0 then return seed
    elseif k == 1 then return "s" .. seed
    elseif k == 2 then return seed % 2 == 0
    else return -(seed // 4) end
  end
  if depth % 2 == 0 then
    local arr = {}
    for i = 1, 4 do arr[i] = build(depth - 1, seed * 4 + i) end
    return arr
  else
    return {name = "n" .. seed, id = seed, left = build(depth - 1, seed * 2), right = build(depth - 1, seed * 2 + 1)}
  end
end

local function walk(v, stats)
  local t = type(v)
  if t == "table" then
    if v[1] ~= nil then
      for i = 1, #v do walk(v[i], stats) end
      stats.arrays = stats.arrays + 1
    else
      for _, child in pairs(v) do walk(child, stats) end
      stats.objects = stats.objects + 1
    end
  elseif t == "number" then stats.sum = stats.sum + v
  elseif t == "string" then stats.chars = stats.chars + #v
  else stats.bools = stats.bools + 1 end
end

local function encode(v, out)
  local t = type(v)
  if t == "table" then
    if v[1] ~= nil then
      out[#out + 1] = "["
      for i = 1, #v do
        if i > 1 then out[#out + 1] = "," end
        encode(v[i], out)
      end
      out[#out + 1] = "]"
    else
      out[#out + 1] = "{"
      local keys = {}
      for k in pairs(v) do keys[#keys + 1] = k end
      table.sort(keys)
      for i, k in ipairs(keys) do
        if i > 1 then out[#out + 1] = "," end
        out[#out + 1] = '"' .. k .. '":'
        encode(v[k], out)
      end
      out[#out + 1] = "}"
    end
  elseif t == "string" then out[#out + 1] = '"' .. v .. '"'
  else out[#out + 1] = tostring(v) end
end

local tree = build(8, 1)
local stats
for _ = 1, 60 do
  stats = {arrays = 0, objects = 0, sum = 0, chars = 0, bools = 0}
  walk(tree, stats)
end
local len = 0
for _ = 1, 8 do
  local out = {}
  encode(tree, out)
  len = #table.concat(out)
end
-- depth 8: arrays at even depths (8,6,4,2), objects at odd (7,5,3,1)
-- arrays: 1 + 4*2*4 + ... each level below multiplies by 4 (array) or 2 (object)
assert(stats.arrays == 1 + 8 + 64 + 512 and stats.objects == 4 + 32 + 256 + 2048,
  "tree_walk: wrong counts " .. stats.arrays .. " " .. stats.objects)
assert(stats.bools > 0 and stats.chars > 0)
print(stats.sum, stats.chars, stats.bools, len)
