local function f(...) local a <const> = 4 return select("#", ...) + a end
goto e ::e:: return f(1, 2)
