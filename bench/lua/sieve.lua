-- A sieve over a table of true/false flags: the index-heavy loops of a
-- prime table, rebuilt many times, with the counts checked against the
-- known number of primes and a few flags against trial division. The tables
-- (up to 100000 flags) stay within the processor's caches, so the loops and
-- not the memory's latency set the time.
local function sieve(n)
  local composite = {}
  for i = 1, n do composite[i] = false end
  composite[1] = true
  for p = 2, n do
    if p * p > n then break end
    if not composite[p] then
      for m = p * p, n, p do composite[m] = true end
    end
  end
  local count = 0
  for i = 1, n do
    if not composite[i] then count = count + 1 end
  end
  return count, composite
end

-- twin primes counted over the same flags: pairs read side by side
local function twins(composite, n)
  local pairs = 0
  for i = 3, n - 2, 2 do
    if composite[i] == false and composite[i + 2] == false then pairs = pairs + 1 end
  end
  return pairs
end

local function isprime(k)
  if k < 2 then return false end
  for d = 2, k do
    if d * d > k then return true end
    if k % d == 0 then return false end
  end
  return true
end

local KNOWN = {[10000] = 1229, [100000] = 9592}
local total, twintotal = 0, 0
for round = 1, 24 do
  for _, n in ipairs({10000, 100000}) do
    local count, composite = sieve(n)
    assert(count == KNOWN[n], "sieve: " .. count .. " primes up to " .. n)
    for k = round, n, 997 do
      assert((not composite[k]) == isprime(k), "sieve: wrong flag at " .. k)
    end
    twintotal = twintotal + twins(composite, n)
    total = total + count
  end
end
assert(total == 24 * (1229 + 9592), "sieve: wrong total " .. total)
assert(twintotal == 24 * (205 + 1224), "sieve: wrong twin count " .. twintotal)
print(total, twintotal)
