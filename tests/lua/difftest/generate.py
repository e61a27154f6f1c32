"""Seeded generator of random, terminating Lua programs for the differential
tester. A program is the prelude (prelude.lua) followed by sections; each
section runs under pcall and prints a trace with P. The generator keeps to
behaviour that any Lua 5.4 defines the same way on 32-bit and 64-bit numbers:
  - integers stay within +-2^15 (every arithmetic result is reduced or
    bounded), so no 32-bit overflow and exact conversion to float;
  - floats are small dyadic constants and F-rounded results of one operation,
    bounded by "% 4096.0"; they are never turned into text except by P;
  - no pairs order, no addresses, no os, io or time, no collector timing;
  - tables measured with # are sequences without holes;
  - loops are counted and recursion is bounded, so every program ends.
The random source is our own (splitmix64), so a seed gives the same program
on every machine and Python version."""

MASK64 = (1 << 64) - 1


class Rng:
    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def chance(self, p):
        return self.below(1000) < p * 1000

    def pick(self, items):
        return items[self.below(len(items))]

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)


MOD = 32749  # a prime below 2^15: reduced integers stay in [0, MOD)
FLOATS = ["0.5", "1.5", "2.25", "-3.75", "100.0", "0.125", "-0.5", "7.0", "12.5", "-64.25", "1024.0", "0.0"]
DIVISORS = ["2.0", "4.0", "0.5", "-2.0", "0.25", "8.0"]  # exact float division
WORDS = ["a", "bc", "def", "x y", "Q", "hello", "", "zz", "12", "-"]
ERRVALUES = ['"boom"', "42", "1.5", "{}", "nil", "true", "false", '"e" .. 1', "mkobj(3)"]


class Scope:
    def __init__(self, parent=None):
        self.parent = parent
        self.vars = []  # (name, kind)

    def all(self, kind):
        out = []
        s = self
        while s is not None:
            out.extend(n for n, k in s.vars if k == kind)
            s = s.parent
        return out


class Gen:
    def __init__(self, seed, sections=6):
        self.r = Rng(seed)
        self.lines = []
        self.indent = 0
        self.scope = Scope()
        self.names = 0
        self.sections = sections
        self.in_co = 0  # inside a coroutine body (yields allowed)
        self.in_vararg = 0
        self.loop = 0

    # --- output -----------------------------------------------------------
    def emit(self, text):
        self.lines.append("  " * self.indent + text)

    def fresh(self, prefix):
        self.names += 1
        return "%s%d" % (prefix, self.names)

    def push(self):
        self.scope = Scope(self.scope)
        self.indent += 1

    def pop(self):
        self.scope = self.scope.parent
        self.indent -= 1

    def declare(self, kind, expr, attrib=""):
        name = self.fresh({"int": "i", "float": "f", "str": "s", "tab": "t", "obj": "o"}[kind])
        self.emit("local %s%s = %s" % (name, attrib, expr))
        self.scope.vars.append((name, kind))
        return name

    # --- expressions ------------------------------------------------------
    def var(self, kind):
        vs = self.scope.all(kind)
        return self.r.pick(vs) if vs else None

    def int_atom(self):
        r = self.r
        k = r.below(10)
        v = self.var("int")
        if k < 4 and v:
            return v
        if k == 4 and self.var("str"):
            return "#" + self.var("str")
        if k == 5 and self.var("tab"):
            return "#" + self.var("tab")
        if k == 6 and self.var("float"):
            return "math.floor(%s)" % self.var("float")
        if k == 7 and self.in_vararg:
            return 'select("#", ...)'
        return str(r.pick([r.between(-20, 20), r.between(0, 1000), r.between(-300, 300)]))

    def int_expr(self, depth=2):
        if depth <= 0 or self.r.chance(0.3):
            return self.int_atom()
        return "(%s)" % self.int_compound(depth)

    def int_compound(self, depth):
        r = self.r
        a = self.int_expr(depth - 1)
        b = self.int_expr(depth - 1)
        k = r.below(14)
        if k < 4:
            return "(%s %s %s) %% %d" % (a, r.pick(["+", "-", "*"]), b, MOD)
        if k == 4:
            return "%s // %d" % (a, r.pick([3, -3, 7, 2, -1, 1, 100]))
        if k == 5:
            return "%s %% %d" % (a, r.pick([3, -3, 7, 2, -5, 1000]))
        if k == 6:
            return "(%s %s %s)" % (a, r.pick(["&", "|", "~"]), b)
        if k == 7:
            return "((%s %% %d) << %d) %% %d" % (a, MOD, r.between(0, 14), MOD)
        if k == 8:
            return "((%s %% %d) >> %d)" % (a, MOD, r.between(0, 20))
        if k == 9:
            return r.pick(["-", "~"]) + "(%s)" % a
        if k == 10:
            return "math.max(%s, %s)" % (a, b)
        if k == 12:
            return "(%s > %s and %s or %s)" % (a, b, self.int_atom(), self.int_atom())
        return "math.abs(%s) %% %d" % (a, MOD)

    def float_atom(self):
        v = self.var("float")
        if v and self.r.chance(0.5):
            return v
        if self.r.chance(0.2):
            return "(%s + 0.0)" % self.int_atom()
        return self.r.pick(FLOATS)

    def float_expr(self, depth=2):
        if depth <= 0 or self.r.chance(0.3):
            return self.float_atom()
        return "(%s)" % self.float_compound(depth)

    def float_compound(self, depth):
        r = self.r
        a = self.float_expr(depth - 1)
        k = r.below(8)
        if k < 3:
            return "F(F(%s %s %s) %% 4096.0)" % (a, r.pick(["+", "-", "*"]), self.float_expr(depth - 1))
        if k == 3:
            return "F(F(%s / %s) %% 4096.0)" % (a, r.pick(FLOATS[:-1]))
        if k == 4:
            return "%s // %s" % (a, r.pick(DIVISORS))
        if k == 5:
            return "F(F(%s ^ 2) %% 4096.0)" % a
        if k == 6:
            return "F(math.sqrt(math.abs(%s)))" % a
        return "F(F(%s + %s) %% 4096.0)" % (a, self.int_atom())

    def str_expr(self, depth=2):
        r = self.r
        if depth <= 0 or r.chance(0.3):
            v = self.var("str")
            if v and r.chance(0.5):
                return v
            return '"%s"' % r.pick(WORDS)
        k = r.below(9)
        a = self.str_expr(depth - 1)
        if k < 2:
            return "(%s .. %s):sub(1, 40)" % (a, self.str_expr(depth - 1))
        if k == 2:
            return "(%s .. %s)" % (a, self.int_expr(1))
        if k == 3:
            return "string.rep(%s, %d, %s)" % (a, r.between(0, 3), r.pick(['","', '""']))
        if k == 4:
            return "(%s):upper()" % a
        if k == 5:
            return "string.char(65 + %s %% 26)" % self.int_expr(1)
        if k == 6:
            return 'string.format("%%d:%%s", %s, %s)' % (self.int_expr(1), a)
        if k == 7:
            return "(%s):sub(%d, %d)" % (a, r.between(-3, 3), r.between(-3, 5))
        return "tostring(%s)" % self.int_expr(1)

    def tab_expr(self):
        r = self.r
        k = r.below(4)
        if k == 0 and self.in_vararg:
            return "{...}"
        if k == 1:
            return "{%s}" % ", ".join(self.int_expr(1) for _ in range(r.between(1, 3))) + ""
        n = r.between(0, 6)
        return "{" + ", ".join(self.int_expr(1) for _ in range(n)) + "}"

    def cond(self):
        r = self.r
        k = r.below(5)
        if k == 0 and self.var("str"):
            return "%s %s %s" % (self.str_expr(1), r.pick(["<", "<=", "==", "~="]), self.str_expr(1))
        if k == 1:
            return "%s %s %s" % (self.float_expr(1), r.pick(["<", ">=", "=="]), self.int_atom())
        if k == 2 and self.var("obj"):
            return "%s %s %s" % (self.var("obj"), r.pick(["<", "<=", "==", "~="]), self.var("obj"))
        return "%s %s %s" % (self.int_expr(1), r.pick(["<", "<=", ">", ">=", "==", "~="]), self.int_expr(1))

    def any_expr(self):
        k = self.r.below(6)
        if k == 0:
            return self.float_expr()
        if k == 1:
            return self.str_expr()
        if k == 2 and self.var("obj"):
            return self.var("obj")
        return self.int_expr()

    # --- statements -------------------------------------------------------
    def enter_function(self, vararg):
        saved = (self.loop, self.in_vararg)
        self.loop, self.in_vararg = 0, 1 if vararg else 0
        return saved

    def leave_function(self, saved):
        self.loop, self.in_vararg = saved

    def block(self, n, depth):
        for _ in range(n):
            self.stmt(depth)

    def stmt(self, depth):
        r = self.r
        choices = ["local", "local", "assign", "print", "print", "if", "for", "table", "obj", "oo", "flags", "keys",
                   "stack"]
        if depth > 0:
            choices += ["pcall", "pcall", "close", "while", "func", "goto", "co"]
            if self.in_co:
                choices += ["yield", "yield", "yieldmm", "caught", "caught", "iter"]
        if self.loop:
            choices += ["break"]
        getattr(self, "s_" + r.pick(choices))(depth)

    def s_local(self, depth):
        kind = self.r.pick(["int", "int", "float", "str", "tab"])
        self.declare(kind, getattr(self, kind + "_expr")())

    def s_assign(self, depth):
        for kind in self.r.pick([["int"], ["float"], ["str"], ["int", "str"]]):
            v = self.var(kind)
            if v:
                self.emit("%s = %s" % (v, getattr(self, kind + "_expr")()))
                return
        self.s_local(depth)

    def s_print(self, depth):
        n = self.r.between(1, 3)
        self.emit("P(%s)" % ", ".join([self.r.pick(['"p"', '"v"'])] + [self.any_expr() for _ in range(n)]))

    def s_if(self, depth):
        self.emit("if %s then" % self.cond())
        self.push()
        self.block(self.r.between(1, 3), depth - 1)
        self.pop()
        if self.r.chance(0.3):
            self.emit("elseif %s then" % self.cond())
            self.push()
            self.block(1, depth - 1)
            self.pop()
        if self.r.chance(0.5):
            self.emit("else")
            self.push()
            self.block(self.r.between(1, 2), depth - 1)
            self.pop()
        self.emit("end")

    def s_for(self, depth):
        r = self.r
        name = self.fresh("k")
        if r.chance(0.7):
            a, b = r.between(-3, 3), r.between(-3, 6)
            step = r.pick(["", ", 1", ", 2", ", -1"])
            if step == ", -1":
                a, b = b, a
            self.emit("for %s = %d, %d%s do" % (name, a, b, step))
            self.push()
            self.scope.vars.append((name, "int"))
        else:
            t = self.var("tab")
            t = "{table.unpack(%s)}" % t if t else "{3, 4, 5}"  # a copy: the body may grow the table
            self.emit("for %s, %s_v in ipairs(%s) do" % (name, name, t))
            self.push()
            self.scope.vars.append((name, "int"))
            self.scope.vars.append((name + "_v", "int"))
        self.loop += 1
        self.block(r.between(1, 3), depth - 1)
        self.loop -= 1
        self.pop()
        self.emit("end")

    def s_while(self, depth):
        c = self.fresh("w")
        self.emit("local %s = 0" % c)
        kind = self.r.pick(["while", "repeat"])
        self.emit("while %s < %d do" % (c, self.r.between(1, 4)) if kind == "while" else "repeat")
        self.push()
        self.emit("%s = %s + 1" % (c, c))
        self.loop += 1
        self.block(self.r.between(1, 3), depth - 1)
        self.loop -= 1
        self.pop()
        self.emit("end" if kind == "while" else "until %s >= %d" % (c, self.r.between(1, 4)))

    def s_break(self, depth):
        self.emit("if %s then break end" % self.cond())

    def s_goto(self, depth):
        label = self.fresh("skip")
        self.emit("for %s = 1, %d do" % (self.fresh("g"), self.r.between(1, 4)))
        self.push()
        self.emit("do")
        self.push()
        self.emit("if %s then goto %s end" % (self.cond(), label))
        self.block(self.r.between(1, 2), depth - 1)
        self.pop()
        self.emit("end")
        self.emit("::%s::" % label)
        self.pop()
        self.emit("end")

    def s_table(self, depth):
        r = self.r
        t = self.var("tab")
        if not t:
            self.declare("tab", self.tab_expr())
            return
        k = r.below(7)
        if k == 0:
            self.emit("%s[#%s + 1] = %s" % (t, t, self.int_expr()))
        elif k == 1:
            self.emit("table.insert(%s, 1, %s)" % (t, self.int_expr()))
        elif k == 2:
            self.emit("P(\"rm\", table.remove(%s), #%s)" % (t, t))
        elif k == 3:
            self.emit("P(\"cat\", table.concat(%s, \",\"), #%s)" % (t, t))
        elif k == 4:
            self.emit("table.sort(%s)" % t)
        elif k == 5:
            self.emit("P(\"unpack\", table.unpack(%s))" % t)
        else:
            self.emit("P(\"idx\", %s[1], %s[#%s], %s[%s])" % (t, t, t, t, self.int_expr(1)))

    def s_obj(self, depth):
        r = self.r
        o = self.var("obj")
        if not o or r.chance(0.3):
            self.declare("obj", "mkobj(%s, %s)" % (self.int_expr(1), r.pick(["true", "false", "nil"])))
            return
        o2 = self.var("obj")
        k = r.below(10)
        if k == 0:
            self.emit("P(\"ar\", %s %s %s)" % (o, r.pick(["+", "-", "*", "/", "%", "^", "//"]), r.pick([o2, self.int_atom()])))
        elif k == 1:
            self.emit("P(\"bit\", %s %s %s)" % (o, r.pick(["&", "|", "~", "<<", ">>"]), r.pick([o2, self.int_atom()])))
        elif k == 2:
            self.emit("P(\"un\", -%s, ~%s, #%s)" % (o, o, o))
        elif k == 3:
            self.emit("P(\"cmp\", %s == %s, %s < %s, %s <= %s, %s > %s)" % (o, o2, o, o2, o, o2, o, self.int_atom()))
        elif k == 4:
            self.emit("P(\"cc\", %s .. %s, %s .. \"s\")" % (o, o2, self.int_atom()))
        elif k == 5:
            self.emit("P(\"ix\", %s[%s], %s.name)" % (o, self.int_atom(), o))
        elif k == 6:
            self.emit("%s.field = %s P(\"nx\", rawget(%s, \"last\"))" % (o, self.int_expr(1), o))
        elif k == 7:
            self.emit("P(\"call\", %s(%s))" % (o, ", ".join(self.int_atom() for _ in range(1 + r.below(3)))))
        elif k == 8:
            self.emit("P(\"mmix\", (%s + %s) * %s)" % (o, self.int_atom(), o2))
        else:
            # an __index table whose own __index is a function
            self.emit("P(\"chain\", setmetatable({}, {__index = %s})[%s])" % (o, self.int_atom()))

    def s_pcall(self, depth):
        r = self.r
        fn = r.pick(["pcall", "pcall", "xpcall"])
        handler = ""
        if fn == "xpcall":
            handler = r.pick([", function(m) return show(m) .. \"!\" end", ", function(m) return m end",
                              ", function(m) return (Y(\"h\")) end"])
        self.emit("P(\"pc\", %s(function(...)" % fn)
        self.push()
        saved = self.enter_function(True)
        self.block(r.between(1, 3), depth - 1)
        if r.chance(0.15):
            # an error the machine raises
            self.emit(r.pick(["local z = 0 return %s // z" % self.int_atom(), "local z = 0 return %s %% z" % self.int_atom(),
                              "local n = nil return n + %s" % self.int_atom(), "return (\"x\")()",
                              "return #%s" % self.int_atom(), "return {} < {}",
                              "return %s .. {}" % self.str_expr(1)]))
        elif r.chance(0.6):
            self.emit("error(%s, %d)" % (r.pick(ERRVALUES), r.pick([0, 0, 1, 2])))
        elif r.chance(0.5):
            self.emit("return %s, %s" % (self.any_expr(), self.int_atom()))
        self.leave_function(saved)
        self.pop()
        self.emit("end%s, %s))" % (handler, self.int_atom()))

    def s_caught(self, depth):
        # an error caught inside a coroutine before what follows
        self.emit("P(\"caught\", pcall(error, %s))" % self.r.pick(ERRVALUES))

    def s_close(self, depth):
        r = self.r
        yields = "true" if (self.in_co and r.chance(0.6)) else "false"
        form = r.below(4)
        if form == 0:
            self.emit("do")
            self.push()
            self.declare("obj", "mkobj(%s, %s)" % (self.int_expr(1), yields), " <close>")
            self.block(r.between(1, 2), depth - 1)
            self.pop()
            self.emit("end")
            return
        self.emit("P(\"cl\", pcall(function()")
        self.push()
        saved = self.enter_function(False)
        name = self.fresh("c")
        self.emit("local %s <close> = mkclose(\"%s\", %s)" % (name, name, yields))
        if form == 2:
            self.emit("local %s_b <close> = mkclose(\"%s_b\", %s)" % (name, name, r.pick(["true", "false"])))
        self.block(r.between(1, 2), depth - 1)
        if form == 3:
            self.emit("error(%s, 0)" % r.pick(ERRVALUES))
        else:
            self.emit("return %s" % self.int_expr(1))
        self.leave_function(saved)
        self.pop()
        self.emit("end))")

    def s_func(self, depth):
        r = self.r
        name = self.fresh("fn")
        nparams = r.between(0, 3)
        params = ["a%d" % i for i in range(nparams)]
        vararg = r.chance(0.4)
        self.emit("local function %s(%s)" % (name, ", ".join(params + (["..."] if vararg else []))))
        self.push()
        for p in params:
            self.scope.vars.append((p, "int"))
        for p in params:
            self.emit("%s = %s or 0" % (p, p))
        saved = self.enter_function(vararg)
        self.block(r.between(1, 3), depth - 1)
        end = r.below(4)
        if end == 0:
            self.emit("return %s" % self.int_expr())
        elif end == 1 and self.in_co:
            self.emit("return (Y(%s))" % self.int_expr(1))
        elif end == 2 and vararg:
            self.emit("return select(\"#\", ...) + %s" % self.int_atom())
        else:
            self.emit("return math.abs(%s) %% %d" % (self.int_expr(), MOD))
        self.leave_function(saved)
        self.pop()
        self.emit("end")
        args = ", ".join(self.int_expr(1) for _ in range(nparams + (r.below(3) if vararg else 0)))
        self.declare("int", "%s(%s)" % (name, args))
        # a tail call through it, bounded by the counter
        if r.chance(0.5):
            t = self.fresh("tail")
            self.emit("local function %s(n, x) if n <= 0 then return %s(x) end return %s(n - 1, x + 1) end" % (t, name, t))
            self.emit("P(\"tail\", %s(%d, %s))" % (t, r.between(0, 30), self.int_atom()))

    def s_yield(self, depth):
        r = self.r
        k = r.below(5)
        if k == 0:
            self.declare("int", "Y(%s) or 0" % self.int_expr(1))
        elif k == 1:
            self.emit("P(\"y\", coroutine.yield(%s, %s))" % (self.any_expr(), self.int_atom()))
        elif k == 2:
            # yield several calls deep, through a tail call
            d = self.fresh("deep")
            self.emit("local function %s(n) if n == 0 then return Y(%d) end return %s(n - 1) end" % (d, r.between(-5, 50), d))
            self.declare("int", "(%s(%d) or 0)" % (d, r.between(0, 5)))
        elif k == 3:
            self.emit("P(\"yp\", pcall(Y, %s))" % self.int_atom())
        else:
            self.emit("P(\"st\", coroutine.isyieldable(), coroutine.status(coroutine.running()))")

    def s_oo(self, depth):
        # method calls through a chain of classes (instances -> class ->
        # base via __index tables), tail calls between methods and closures
        # over objects, with the chain, a class or an instance changed in the
        # middle of the loop: whatever the lookups remember must follow
        r = self.r
        n = self.fresh("cls")
        levels = r.between(1, 3)
        self.emit("local %s1 = {}" % n)
        self.emit("%s1.__index = %s1" % (n, n))
        self.emit("function %s1:get(d) return self.v + d end" % n)
        self.emit("function %s1:twice(d) return self:get(d) * 2 %% %d end" % (n, MOD))
        self.emit("function %s1:step(d) self.v = (self.v + d) %% %d return self:twice(d) end" % (n, MOD))
        for lv in range(2, levels + 1):
            self.emit("local %s%d = setmetatable({}, {__index = %s%d})" % (n, lv, n, lv - 1))
            self.emit("%s%d.__index = %s%d" % (n, lv, n, lv))
            if r.chance(0.6):
                self.emit("function %s%d:get(d) return self.v - d + %d end" % (n, lv, lv))
            if r.chance(0.4):
                self.emit("function %s%d:twice(d) return %s%d.twice(self, d) + 1 end" % (n, lv, n, lv - 1))
        classes = ", ".join("%s%d" % (n, lv) for lv in range(1, levels + 1))
        count = r.between(1, 6)
        self.emit("local %so, %sc = {}, {%s}" % (n, n, classes))
        self.emit("for j = 1, %d do %so[j] = setmetatable({v = j * %d}, %sc[j %% %d + 1]) end"
                  % (count, n, r.between(1, 50), n, levels))
        self.emit("local %sf = function(o) return function(d) return o:get(d) end end" % n)
        self.emit("local %ss = 0" % n)
        rounds = r.between(2, 6)
        self.emit("for it = 1, %d do" % rounds)
        self.emit("  for j = 1, #%so do" % n)
        self.emit("    local o = %so[j]" % n)
        self.emit("    %ss = (%ss + o:step(it) + o:twice(j) + %sf(o)(it)) %% %d" % (n, n, n, MOD))
        self.emit("  end")
        self.emit("  if it == %d then" % r.between(1, rounds))
        lv = r.between(1, levels)
        k = r.below(7)
        if k == 0:
            self.emit("    %s%d.get = function(self, d) return d * 5 end" % (n, lv))
        elif k == 1 and lv > 1:
            self.emit("    %s%d.get = nil" % (n, lv))
        elif k == 2 and lv > 1:
            self.emit("    getmetatable(%s%d).__index = function(t, key) return %s1[key] end" % (n, lv, n))
        elif k == 3 and lv > 1:
            self.emit("    setmetatable(%s%d, {__index = %s1})" % (n, lv, n))
        elif k == 4:
            self.emit("    rawset(%so[1], \"get\", function(self, d) return 7 end)" % n)
        elif k == 5:
            self.emit("    %so[%d] = setmetatable({v = 1}, %s%d)" % (n, r.between(1, count), n, lv))
        else:
            self.emit("    %s1.__index = function(t, key) return rawget(%s1, key) end" % (n, n))
        self.emit("  end")
        self.emit("end")
        self.emit("P(\"oo\", %ss)" % n)

    def s_flags(self, depth):
        # a table of true/false flags with holes, read and written by index,
        # with a metatable (__newindex or __index) set or changed mid-loop
        r = self.r
        n = self.fresh("fl")
        size = r.between(1, 40)
        self.emit("local %s = {}" % n)
        self.emit("for j = 1, %d do %s[j] = j * %d %% %d < %d end"
                  % (size, n, r.between(1, 13), r.between(2, 11), r.between(0, 6)))
        if r.chance(0.6):
            self.emit("for j = %d, %d, %d do %s[j] = nil end" % (r.between(1, 3), size + 2, r.between(1, 4), n))
        k = r.below(5)
        at = r.between(1, size + 3)
        if k == 0:
            hook = "setmetatable(%s, {__newindex = function(t, key, v) rawset(t, key, v == false) end})" % n
        elif k == 1:
            hook = "setmetatable(%s, {__index = function(t, key) return key %% 3 == 0 end})" % n
        elif k == 2:
            hook = "setmetatable(%s, {})" % n
            self.emit(hook)
            hook = "getmetatable(%s).__newindex = function(t, key, v) rawset(t, key, 1) end" % n
        elif k == 3:
            hook = "setmetatable(%s, nil)" % n
            self.emit("setmetatable(%s, {__newindex = function(t, key, v) rawset(t, key, not v) end})" % n)
        else:
            hook = "%s[%d] = nil" % (n, at)
        self.emit("for j = 1, %d do" % (size + 3))
        self.emit("  if j == %d then %s end" % (at, hook))
        self.emit("  %s[j] = not %s[j]" % (n, n))
        if r.chance(0.5):
            self.emit("  %s[%d] = j %% 2 == 0" % (n, r.between(1, size + 3)))
        self.emit("end")
        self.emit("local %sc = 0" % n)
        self.emit("for j = 1, %d do" % (size + 4))
        self.emit("  local v = rawget(%s, j)" % n)
        self.emit("  if v == true then %sc = %sc + 1 elseif v == false then %sc = %sc + 100"
                  " elseif v == nil then %sc = %sc + 10000 else %sc = %sc + 7 end" % ((n,) * 8))
        self.emit("  if %s[j] then %sc = %sc + 3 end" % (n, n, n))
        self.emit("end")
        self.emit("P(\"fl\", %sc, %s[1] == nil, %s[2] == false, %s[3] ~= true)" % (n, n, n, n))

    def s_stack(self, depth):
        # a sequence used as a stack: pushes with t[#t + 1], pops with
        # t[#t] = nil, and its length after each step, so the length is asked
        # while the array part is larger than the sequence
        r = self.r
        n = self.fresh("st")
        self.emit("local %s, %ss = {}, 0" % (n, n))
        if r.chance(0.3):
            self.emit("for j = 1, %d do %s[j] = j end" % (r.between(1, 40), n))
        self.emit("for j = 1, %d do" % r.between(3, 30))
        self.emit("  for _ = 1, j %% %d + 1 do %s[#%s + 1] = j end" % (r.between(2, 9), n, n))
        self.emit("  for _ = 1, j %% %d do if #%s > 0 then %ss = (%ss + %s[#%s]) %% %d; %s[#%s] = nil end end"
                  % (r.between(2, 11), n, n, n, n, n, MOD, n, n))
        self.emit("  %ss = (%ss + #%s * j) %% %d" % (n, n, n, MOD))
        self.emit("end")
        self.emit("P(\"st\", #%s, %ss, %s[#%s], %s[#%s + 1])" % (n, n, n, n, n, n))

    def s_keys(self, depth):
        # tables, functions and threads as keys, and equality of tables with
        # and without metatables, nil and booleans
        r = self.r
        n = self.fresh("ky")
        self.emit("local %sa, %sb = {}, {}" % (n, n))
        self.emit("local %sk = {%sa, %sb, mkobj(1), mkobj(1), setmetatable({}, {}), %sa, function() end, print,"
                  " coroutine.create(function() end), setmetatable({v = 1}, getmetatable(mkobj(0))), mkobj(0), false, true}"
                  % (n, n, n, n))
        self.emit("local %sm = {}" % n)
        self.emit("for j = 1, #%sk do %sm[%sk[j]] = (%sm[%sk[j]] or 0) + j end" % ((n,) * 5))
        if r.chance(0.5):
            self.emit("%sm[%sk[%d]] = nil" % (n, n, r.between(1, 13)))
        self.emit("for j = 1, #%sk do" % n)
        self.emit("  local x = %sk[j]" % n)
        self.emit("  P(\"ky\", j, %sm[x], %sm[{}], x == nil, x == false, x == true, x ~= nil, not x)" % (n, n))
        self.emit("  for i = 1, #%sk do" % n)
        self.emit("    local y = %sk[i]" % n)
        self.emit("    if x == y then P(\"same\", j, i, x ~= y, rawequal(x, y)) end")
        self.emit("  end")
        self.emit("end")

    def s_yieldmm(self, depth):
        # an operation whose metamethod yields, after or before a caught error
        o = self.var("obj")
        if not o:
            o = self.declare("obj", "mkobj(%s, true)" % self.int_expr(1))
        if self.r.chance(0.5):
            self.s_caught(depth)
        self.emit("P(\"ym\", %s %s %s, %s[%s])" % (o, self.r.pick(["+", "<", "..", "=="]), o, o, self.int_atom()))

    def s_iter(self, depth):
        # a for iterator that yields, or a wrapped coroutine as the iterator
        n = self.fresh("it")
        if self.r.chance(0.5):
            self.emit("for %s in function(_, last) if last >= %d then return nil end Y(last) return last + 1 end, nil, 0 do"
                      % (n, self.r.between(0, 3)))
        else:
            self.emit("for %s in coroutine.wrap(function() for j = 1, %d do Y(-j) coroutine.yield(j) end end) do"
                      % (n, self.r.between(0, 3)))
        self.push()
        self.scope.vars.append((n, "int"))
        self.block(1, depth - 1)
        self.pop()
        self.emit("end")

    def s_co(self, depth):
        r = self.r
        if self.in_co > 1:
            return self.s_print(depth)
        name = self.fresh("co")
        wrap = r.chance(0.3)
        self.emit("local %s = coroutine.%s(function(a, ...)" % (name, "wrap" if wrap else "create"))
        self.push()
        self.scope.vars.append(("a", "int"))
        self.emit("a = a or 0")
        saved = self.enter_function(True)
        self.in_co += 1
        if r.chance(0.5):
            self.s_caught(depth)
        self.block(r.between(2, 6), depth - 1)
        self.in_co -= 1
        self.leave_function(saved)
        if r.chance(0.3):
            self.emit("error(%s, 0)" % r.pick(ERRVALUES))
        self.emit("return %s" % self.int_expr(1))
        self.pop()
        self.emit("end)")
        if wrap:
            self.emit("for k = 1, %d do" % r.between(1, 8))
            self.emit("  local r = table.pack(pcall(%s, k))" % name)
            self.emit("  P(\"wr\", k, table.unpack(r, 1, r.n))")
            self.emit("  if not r[1] then break end")
            self.emit("end")
        else:
            self.emit("P(\"cs\", coroutine.status(%s))" % name)
            self.emit("drive(%s, %d, \"%s\")" % (name, r.between(1, 10), name))
            if r.chance(0.3):
                self.emit("P(\"cz\", coroutine.close(%s), coroutine.status(%s))" % (name, name))
                self.emit("P(\"cr\", coroutine.resume(%s))" % name)

    # --- programs ---------------------------------------------------------
    def program(self):
        # objects get __eq at the start, before a later section, or never
        # (objects made before it compare by it from then on; the key may be
        # left in objmeta without a value before any object is made)
        eqat = self.r.pick([0, 0, 0, self.r.between(1, self.sections), self.sections])
        if self.r.chance(0.3):
            self.emit("objmeta.__eq = false; objmeta.__eq = nil")
        self.emit("local eqa, eqb = mkobj(1), mkobj(1)")
        for n in range(self.sections):
            if n == eqat:
                self.emit("objmeta.__eq = objeq" if self.r.chance(0.7) else "rawset(objmeta, \"__\" .. \"eq\", objeq)")
                self.emit("P(\"eqlate\", eqa == eqb, eqa ~= eqb, eqa == mkobj(1), {} == eqa)")
            self.emit("P(\"section\", %d, pcall(function()" % n)
            self.push()
            self.block(self.r.between(3, 8), 3)
            self.pop()
            self.emit("end))")
        return "\n".join(self.lines) + "\n"


def program(seed, prelude, sections=6):
    return prelude + Gen(seed, sections).program()
