local t = {1, 2, n = 3}
for i, v in ipairs(t) do t.n = t.n + v end
return t
