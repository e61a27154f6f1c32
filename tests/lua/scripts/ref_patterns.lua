-- Pattern matching results printed for a table of subjects and patterns;
-- integers and strings only, so any Lua 5.4 prints the same lines.
local subjects = {"", "hello world", "  key = value  ", "a,b,,c", "(foo(bar))baz", "THE (quick) fox",
  "x = 10, y = -20", "aaa", "[[nested]]", "tab\there", "f(a(b)c)d", "\0a\0b", "123abc456", "one.two.three"}
local patterns = {"", "o", "l+", "l-o", "^h", "d$", "%a+", "%d+", "-?%d+", "%s*(.-)%s*$", "(%w+)%s*=%s*(%w+)",
  "%b()", "%f[%w]%w+", "%f[%W]", "[aeiou]", "[^%s]+", "[%a_][%w_]*", "()", "(a*(.)%w(%s*))", "%u+",
  "[%]%[]+", "%.", "[a-c]+", "[^,]*", ".-b", "a?a?a?", "(.)%1", "%x+", "%p+", "%c", "%z", "%g+", "[%d%-]+"}

local function show(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
  return table.concat(parts, ",")
end

for si, s in ipairs(subjects) do
  for pi, p in ipairs(patterns) do
    local line = {si, pi, show(string.find(s, p)), show(string.match(s, p)), show(string.find(s, p, 3)),
      show(string.match(s, p, -4))}
    local ok, res, n = pcall(string.gsub, s, p, "<%0>")
    line[#line + 1] = ok and (res .. "#" .. n) or "error"
    local count = 0
    for _ in string.gmatch(s, p) do
      count = count + 1
      if count > 50 then break end
    end
    line[#line + 1] = count
    print(table.concat(line, "|"))
  end
end

-- replacement forms
print(string.gsub("hello world", "(o)", "[%1%1]"))
print(string.gsub("hello world", "%w+", {hello = "HI", world = false}))
print(string.gsub("hello world", "%w+", function(w) if w == "world" then return "EARTH" end end))
print(string.gsub("abc", "", "-"))
print(string.gsub("abc", ".", "%%"))
print(string.gsub("abc abc abc", "abc", "x", 2))
print(string.gsub("a.b.c", "%.", "%%."))
print(string.find("a+b", "+", 1, true), string.find("a+b", "a+", 1, true), string.find("abc", "b", -1, true))
print(string.find("abc", "", 10), string.find("abc", "", 4), string.find("", ""))
