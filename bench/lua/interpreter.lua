-- A small interpreter: a stack machine with a handler table indexed by
-- opcode, running a loop program (sum of i*i mod 7 and a call/return pair)
-- plus a round-robin scheduler of tasks with queues and a packet pool.
local PUSH, LOAD, STORE, ADD, MUL, MOD, LT, JMPF, JMP, CALL, RET, HALT = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12

local function run(code, vars)
  local stack, sp, pc, frames = {}, 0, 1, {}
  local handlers = {
    [PUSH] = function(a) sp = sp + 1; stack[sp] = a end,
    [LOAD] = function(a) sp = sp + 1; stack[sp] = vars[a] end,
    [STORE] = function(a) vars[a] = stack[sp]; sp = sp - 1 end,
    [ADD] = function() sp = sp - 1; stack[sp] = stack[sp] + stack[sp + 1] end,
    [MUL] = function() sp = sp - 1; stack[sp] = stack[sp] * stack[sp + 1] end,
    [MOD] = function() sp = sp - 1; stack[sp] = stack[sp] % stack[sp + 1] end,
    [LT] = function() sp = sp - 1; stack[sp] = stack[sp] < stack[sp + 1] end,
    [JMPF] = function(a) local v = stack[sp]; sp = sp - 1; if not v then pc = a end end,
    [JMP] = function(a) pc = a end,
    [CALL] = function(a) frames[#frames + 1] = pc; pc = a end,
    [RET] = function() pc = frames[#frames]; frames[#frames] = nil end,
  }
  while true do
    local op, arg = code[pc], code[pc + 1]
    pc = pc + 2
    if op == HALT then return vars end
    handlers[op](arg)
  end
end

-- i = 0; s = 0; while i < N do s = s + (i*i) % 7; call f; i = i + 1 end
-- f: c = c + 1
local N = 46000
local code = {
  PUSH, 0, STORE, "i", PUSH, 0, STORE, "s", PUSH, 0, STORE, "c",
  LOAD, "i", PUSH, N, LT, 0, JMPF, 51,                       -- 13..20
  LOAD, "s", LOAD, "i", LOAD, "i", MUL, 0, PUSH, 7, MOD, 0, ADD, 0, STORE, "s", -- 21..36
  CALL, 53,                                                  -- 37
  LOAD, "i", PUSH, 1, ADD, 0, STORE, "i", JMP, 13,           -- 39..48
  HALT, 0, HALT, 0,                                          -- 49, 51
  LOAD, "c", PUSH, 1, ADD, 0, STORE, "c", RET, 0,            -- 53..62
}
local vars = run(code, {})
local expected = 0
for i = 0, N - 1 do expected = expected + (i * i) % 7 end
-- i * i stays below 2^31 for every i < N
assert(vars.s == expected and vars.c == N, "interpreter: wrong result " .. tostring(vars.s))

-- The scheduler: workers pass packets round a ring through queues; each
-- packet carries a count that is bumped at every hop.
local Task = {}
Task.__index = Task
function Task.new(id, ring) return setmetatable({id = id, queue = {}, head = 1, tail = 0, ring = ring, seen = 0}, Task) end
function Task:post(p) self.tail = self.tail + 1; self.queue[self.tail] = p end
function Task:take()
  if self.head > self.tail then return nil end
  local p = self.queue[self.head]
  self.queue[self.head] = nil
  self.head = self.head + 1
  return p
end
function Task:step(tasks)
  local p = self:take()
  if p == nil then return false end
  p.hops = p.hops + 1
  self.seen = self.seen + p.value
  if p.hops < p.limit then tasks[(self.id % #tasks) + 1]:post(p) end
  return true
end

local tasks = {}
for id = 1, 16 do tasks[id] = Task.new(id) end
for k = 1, 64 do tasks[(k % 16) + 1]:post({hops = 0, limit = 2000, value = k}) end
local steps = 0
repeat
  local busy = false
  for id = 1, #tasks do
    if tasks[id]:step(tasks) then busy = true; steps = steps + 1 end
  end
until not busy
local seen = 0
for id = 1, #tasks do seen = seen + tasks[id].seen end
assert(steps == 64 * 2000 and seen == 2000 * (64 * 65 // 2), "interpreter: wrong scheduler result")
print(vars.s, steps, seen)
