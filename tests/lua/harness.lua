-- The check functions the conformance scripts share. qvlua runs this file
-- first, in the same state (qvlua -l harness.lua script.lua), so they are
-- globals. A script counts its cases with these and ends with finish(),
-- which raises when any case failed.
local failures, count = 0, 0

-- How a value is shown in a failure line: strings quoted, numbers with
-- their subtype.
local function show(v)
  if type(v) == "string" then return ("%q"):format(v) end
  if type(v) == "number" then return ("%s (%s)"):format(tostring(v), math.type(v)) end
  return tostring(v)
end

-- Counts one case; a failed one is printed with why it failed.
function record(name, passed, why)
  count = count + 1
  if not passed then
    failures = failures + 1
    print(("FAIL %s: %s"):format(name, why))
  end
end

-- Equality that also tells integers from floats and takes NaN as equal to
-- NaN, so a result of the wrong subtype fails.
function same(a, b)
  if type(a) == "number" and type(b) == "number" then
    if math.type(a) ~= math.type(b) then return false end
    if a ~= a then return b ~= b end
  end
  return a == b
end

function check(name, got, want)
  record(name, same(got, want), ("got %s, want %s"):format(show(got), show(want)))
end

-- f must raise an error whose text contains text (plain, not a pattern).
function fails(name, f, text)
  local ok, err = pcall(f)
  record(name, not ok and string.find(tostring(err), text, 1, true) ~= nil,
    ok and "no error" or tostring(err))
end

-- All results of a call joined with "|" (nil shown as "nil").
function all(...)
  local out = {}
  for i = 1, select("#", ...) do out[i] = tostring((select(i, ...))) end
  return table.concat(out, "|")
end

-- Prints the totals and raises when any case failed.
function finish()
  print(("%d checks, %d failures"):format(count, failures))
  if failures > 0 then error("conformance failures", 0) end
end
