-- Float loops over arrays: the spectral norm of an infinite matrix.
local n = tonumber(arg and arg[1]) or 500
local function a(i, j)
  local ij = i + j - 1
  return 1.0 / (ij * (ij - 1) * 0.5 + i)
end
local function multiply(x, y, transposed)
  for i = 1, n do
    local sum = 0
    if transposed then
      for j = 1, n do sum = sum + a(j, i) * x[j] end
    else
      for j = 1, n do sum = sum + a(i, j) * x[j] end
    end
    y[i] = sum
  end
end
local function multiplyAtA(x, y, t)
  multiply(x, t, false)
  multiply(t, y, true)
end
local u, v, t = {}, {}, {}
for i = 1, n do u[i] = 1 end
for _ = 1, 10 do
  multiplyAtA(u, v, t)
  multiplyAtA(v, u, t)
end
local vBv, vv = 0, 0
for i = 1, n do
  local ui, vi = u[i], v[i]
  vBv = vBv + ui * vi
  vv = vv + vi * vi
end
print(string.format("%.6f", math.sqrt(vBv / vv)))
