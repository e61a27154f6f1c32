-- The yardstick of json.encode: Debian's lua-cjson under lua5.4 encoding the
-- same decoded document. Arguments: the document's file and the number of
-- encodes; prints the processor seconds they took and the output's length.
local cjson = require("cjson")
local f = assert(io.open(arg[1], "rb"))
local text = f:read("a")
f:close()
local t = cjson.decode(text)
local reps = tonumber(arg[2])
local out = cjson.encode(t)
assert(#cjson.encode(cjson.decode(out)) == #out, "cjson output does not read back")
collectgarbage()
local start = os.clock()
for _ = 1, reps do out = cjson.encode(t) end
print(os.clock() - start, #out)
