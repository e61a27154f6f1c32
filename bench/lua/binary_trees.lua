-- Allocation and collection: builds and walks many complete binary trees.
local maxDepth = tonumber(arg and arg[1]) or 14
local function build(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return {build(depth), build(depth)}
end
local function count(tree)
  if tree[1] == nil then return 1 end
  return 1 + count(tree[1]) + count(tree[2])
end
local total = count(build(maxDepth + 1))
local longLived = build(maxDepth)
for depth = 4, maxDepth, 2 do
  local iterations = 1 << (maxDepth - depth + 4)
  local sum = 0
  for _ = 1, iterations do sum = sum + count(build(depth)) end
  total = total + sum
end
print(total + count(longLived))
