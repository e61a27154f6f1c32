-- The table library: the standard list functions with their 32-bit limits
-- and messages, and this build's getsize, create, shallowcopy, deepcopy and
-- indexOfElement.
-- The check functions come from ../harness.lua, which qvlua runs first.
local function list(t, n) return table.concat(t, ",", 1, n or #t) end

-- concat
check("concat", table.concat({1, 2, 3}), "123")
check("concat sep", table.concat({"a", "b"}, ", "), "a, b")
check("concat range", table.concat({1, 2, 3, 4}, "-", 2, 3), "2-3")
check("concat empty range", table.concat({1, 2}, "-", 3, 2), "")
check("concat floats", table.concat({1.5, 2}, " "), "1.5 2")
fails("concat table element", function() return table.concat({1, {}, 3}) end,
  "invalid value (table) at index 2 in table for 'concat'")
fails("concat nil element", function() return table.concat({1, nil, 3}, "", 1, 3) end,
  "invalid value (nil) at index 2 in table for 'concat'")

-- insert and remove
local t = {1, 2, 3}
table.insert(t, 4)
check("insert append", list(t), "1,2,3,4")
table.insert(t, 1, 0)
check("insert front", list(t), "0,1,2,3,4")
table.insert(t, #t + 1, 5)
check("insert at length + 1", list(t), "0,1,2,3,4,5")
fails("insert position 0", function() table.insert({1}, 0, 9) end, "bad argument #2 to 'insert' (position out of bounds)")
fails("insert beyond", function() table.insert({1}, 3, 9) end, "position out of bounds")
fails("insert arguments", function() table.insert({1}, 1, 2, 3) end, "wrong number of arguments to 'insert'")
fails("insert arguments 1", function() table.insert({1}) end, "wrong number of arguments to 'insert'")
check("remove last", table.remove(t), 5)
check("remove first", table.remove(t, 1), 0)
check("after removes", list(t), "1,2,3,4")
check("remove empty", table.remove({}), nil)
check("remove at length + 1", table.remove({1, 2}, 3), nil)
check("remove position 0 of empty", table.remove({}, 0), nil)
fails("remove beyond", function() table.remove({1, 2, 3}, 5) end, "bad argument #1 to 'remove' (position out of bounds)")

-- pack and unpack
local p = table.pack(1, nil, 3)
check("pack n", p.n, 3)
check("pack values", p[3], 3)
check("unpack", select("#", table.unpack({1, 2, 3})), 3)
check("unpack range", select(2, table.unpack({1, 2, 3}, 2, 3)), 3)
check("unpack empty", select("#", table.unpack({}, 1, 0)), 0)
fails("unpack too many", function() return table.unpack({}, 1, 1e8) end, "too many results to unpack")
fails("unpack whole range", function() return table.unpack({}, math.mininteger, math.maxinteger) end,
  "too many results to unpack")

-- move
check("move", list(table.move({1, 2, 3}, 1, 3, 2)), "1,1,2,3")
check("move down", list(table.move({1, 2, 3, 4}, 2, 4, 1), 3), "2,3,4")
check("move to other", list(table.move({1, 2}, 1, 2, 1, {9, 9, 9})), "1,2,9")
check("move nothing", list(table.move({1}, 2, 1, 5)), "1")
fails("move too many", function() table.move({}, -1, math.maxinteger, 1) end, "too many elements to move")
fails("move wrap around", function() table.move({1}, 1, 2, math.maxinteger) end, "destination wrap around")

-- sort
local s = {5, 2, 8, 1, 9, 3}
table.sort(s)
check("sort", list(s), "1,2,3,5,8,9")
table.sort(s, function(a, b) return a > b end)
check("sort desc", list(s), "9,8,5,3,2,1")
local words = {"pear", "Apple", "fig"}
table.sort(words)
check("sort strings", list(words), "Apple,fig,pear")
local big = {}
for i = 1, 1000 do big[i] = (i * 7919) % 1009 end
table.sort(big)
local sorted = true
for i = 2, #big do if big[i - 1] > big[i] then sorted = false end end
check("sort 1000", sorted, true)
local same = {}
for i = 1, 300 do same[i] = 4 end
table.sort(same)
check("sort equal keys", same[150], 4)
fails("sort mixed", function() table.sort({1, "x", 2}) end, "attempt to compare")
fails("sort invalid order", function()
  local r = {}
  for i = 1, 100 do r[i] = i % 7 end
  table.sort(r, function() return true end)
end, "invalid order function for sorting")
fails("sort bad comparator", function() table.sort({2, 1}, 3) end, "function expected")

-- list functions on proxies with metamethods
local store = {10, 20, 30}
local proxy = setmetatable({}, {
  __index = function(_, k) return store[k] end,
  __newindex = function(_, k, v) store[k] = v end,
  __len = function() return #store end,
})
check("concat proxy", table.concat(proxy, ","), "10,20,30")
table.insert(proxy, 40)
check("insert proxy", store[4], 40)
-- sort reads and writes a proxy only through its metamethods
local reads, writes = 0, 0
local sortStore = {5, 3, 4, 1, 2}
local sortProxy = setmetatable({}, {
  __index = function(_, k) reads = reads + 1; return sortStore[k] end,
  __newindex = function(_, k, v) writes = writes + 1; sortStore[k] = v end,
  __len = function() return #sortStore end,
})
table.sort(sortProxy)
check("sort proxy", list(sortStore), "1,2,3,4,5")
check("sort proxy stays empty", next(sortProxy), nil)
check("sort proxy via metamethods", reads > 0 and writes > 0, true)
-- a list with holes: the missing elements come from __index
local holes = setmetatable({4, nil, 1, 3}, {
  __index = function(_, k) return k == 2 and 2 or nil end,
  __len = function() return 4 end,
})
table.sort(holes, function(x, y) return x < y end)
check("sort hole from __index", holes[1] .. holes[2] .. holes[3] .. holes[4], "1234")
local cmp = {__lt = function(x, y) return x.v < y.v end}
local objs = {}
for i, v in ipairs({4, 1, 3, 2}) do objs[i] = setmetatable({v = v}, cmp) end
table.sort(objs)
check("sort __lt", objs[1].v .. objs[2].v .. objs[3].v .. objs[4].v, "1234")
fails("sort tables without __lt", function() table.sort({{}, {}}) end, "attempt to compare two table values")
fails("sort order error", function() table.sort({1, 2, 3}, function() error("order broke") end) end, "order broke")
fails("sort order yields", coroutine.wrap(function()
  table.sort({1, 2, 3}, function(x, y) coroutine.yield() return x < y end)
end), "attempt to yield across a C-call boundary")
local floats = {2.5, -1, 3, 0.5, 2}
table.sort(floats)
check("sort mixed numbers", list(floats), "-1,0.5,2,2.5,3")
fails("insert on number", function() table.insert(1, 2) end, "table expected, got number")

-- getsize and create
local function sizes(tt) local a, h = table.getsize(tt); return a .. "/" .. h end
check("getsize empty", sizes({}), "0/0")
check("getsize list", sizes({1, 2, 3}), "3/0")
local keyed = {}
keyed.name = "x"
local a, h = table.getsize(keyed)
check("getsize with key", a == 0 and h >= 1, true)
check("create 10 0", sizes(table.create(10, 0)), "10/0")
check("create none", sizes(table.create()), "0/0")
check("create string counts", sizes(table.create("4", 0.0)), "4/0")
check("create non-integral counts", sizes(table.create(2.5, "x")), "0/0")
local _, hashed = table.getsize(table.create(0, 4))
check("create hash", hashed, 4)
fails("create negative", function() return table.create(-1, 0) end, "table size out of range")
fails("getsize of number", function() return table.getsize(5) end, "table expected")

-- shallowcopy
local src = setmetatable({1, 2, k = "v"}, {__index = function() return "meta" end})
local copy = table.shallowcopy(src)
check("shallowcopy values", copy[2] .. copy.k, "2v")
check("shallowcopy no metatable", getmetatable(copy), nil)
local inner = {}
check("shallowcopy shares", table.shallowcopy({inner})[1], inner)
local destMeta = {}
local dest = setmetatable({keep = true}, destMeta)
local result = table.shallowcopy({a = 1}, dest)
check("shallowcopy into destination", result, dest)
check("destination keeps its keys", dest.keep and dest.a == 1, true)
check("destination keeps its metatable", getmetatable(dest), destMeta)
local seen = {}
local watched = setmetatable({}, {__newindex = function(tt, k, v) seen[#seen + 1] = k; rawset(tt, k, v) end})
table.shallowcopy({x = 1}, watched)
check("shallowcopy uses __newindex", seen[1], "x")
check("shallowcopy non-table destination", table.shallowcopy({1}, 5)[1], 1)
fails("shallowcopy of number", function() return table.shallowcopy(3) end, "table expected")

-- deepcopy
local shared = {v = 1}
local key = {}
local deep = table.deepcopy({shared, shared, [key] = {n = {m = 2}}})
check("deepcopy copies twice", deep[1] ~= deep[2], true)
check("deepcopy copies nested", deep[1] ~= shared and deep[1].v == 1, true)
check("deepcopy shares keys", deep[key].n.m, 2)
check("deepcopy no metatable", getmetatable(table.deepcopy(setmetatable({}, {}))), nil)
local fn = function() end
check("deepcopy shares functions", table.deepcopy({fn})[1], fn)
fails("deepcopy of number", function() return table.deepcopy(7) end,
  "The argument passed to table.deepcopy() must be a table (argument passed was a number)")
local cyclic = {}
cyclic.self = cyclic
fails("deepcopy of a cycle", function() return table.deepcopy(cyclic) end, "table.deepcopy()")
local chain = {}
local node = chain
for _ = 1, 100 do node.next = {}; node = node.next end
local chainCopy = table.deepcopy(chain)
local depth = 0
node = chainCopy
while node.next do depth = depth + 1; node = node.next end
check("deepcopy of a deep chain", depth, 100)

-- indexOfElement
local mixed = {5, "a", 3.0}
check("index of integer matching float", table.indexOfElement(mixed, 3), 3)
check("index of string", table.indexOfElement(mixed, "a"), 2)
check("index missing", table.indexOfElement(mixed, "b"), nil)
check("index of table", table.indexOfElement({{}, mixed}, mixed), 2)
check("index stops at nil", table.indexOfElement({1, nil, 7}, 7), nil)
check("index with one argument", table.indexOfElement({1}), nil)
check("index on non-table", table.indexOfElement(5, 5), nil)
check("index of NaN", table.indexOfElement({0 / 0}, 0 / 0), nil)
check("index of big integer", table.indexOfElement({16777217}, 16777216), 1)
check("index of string with zero", table.indexOfElement({"ab\0c"}, "ab\0d"), 1)
check("index type must match", table.indexOfElement({"1"}, 1), nil)
fails("index of boolean", function() return table.indexOfElement({true}, true) end,
  "indexOfElement can not check for elements of type boolean")
fails("index of nil", function() return table.indexOfElement({}, nil) end,
  "indexOfElement can not check for elements of type nil")

finish()
