-- qvlua holds a script to the game heap's ceiling: a gigabyte string is
-- refused with the interpreter's memory error, and the state goes on.
local ok, err = pcall(string.rep, "x", 1 << 30)
assert(not ok and tostring(err):find("not enough memory"), tostring(err))
local small = string.rep("y", 1000)
assert(#small == 1000)
print("refused")
