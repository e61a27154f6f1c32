#!/usr/bin/env python3
"""Differential tester of the Lua interpreter: generated programs (generate.py)
run under qvlua from source, under qvlua as a qvluac-compiled chunk, and under
the reference interpreter; their printed traces must agree.

  difftest.py run --qvlua Q --qvluac C --reference R [--seeds A:B] [--fresh N]
                  [--fixtures DIR] [--jobs N] [--reduce] [--keep DIR]
      runs the programs of seeds A..B-1, N seeds taken from the clock, and
      every fixture; prints each failing seed (or fixture) and how to replay
      it, and exits 1 when any failed. --reduce shrinks each failing program
      and writes it to --keep (default: the current folder).
  difftest.py show SEED           prints the program of a seed
  difftest.py check FILE ...      compares one program file (same options as run)
  difftest.py reduce FILE ...     shrinks a failing program file to a small one
                                  that fails the same way; prints what follows
                                  the prelude (a fixture's text), or --out FILE
A fixture (and a file given to check or reduce) may hold only what follows
the prelude; the current prelude is put in front of it.

Numbers are mapped inside the programs (prelude.lua); the differences that
are intended are listed once, in INTENDED below."""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402

PRELUDE_END = "-- end of prelude\n"

# The differences between qvlua and the reference that are intended, each a
# substitution (why, pattern, replacement) applied to both traces before they
# are compared. The number
# mapping (32-bit integers, single-precision floats) is done by the programs
# themselves (prelude.lua: F and P); the generator keeps clear of the rest:
#   - utf8.codes on a string that begins with a continuation byte raises in
#     qvlua, as 5.4.3 does; the reference (5.4.4) skips the byte. Never
#     generated.
#   - tostring of tables, functions and threads shows addresses. Never printed.
INTENDED = [
    ("a call of a value that is no function names the value first, as the "
     "interpreter's messages have it; the reference puts the name last",
     r"(\w+) '([^']*)' is not callable \(a (\w+) value\)", r"attempt to call a \3 value (\1 '\2')"),
    ("an integer division or modulo by zero: the reference reports the line "
     "of an earlier instruction (its saved position is stale there)",
     r"prog\.lua:\d+: (attempt to divide by zero|attempt to perform 'n%0')", r"prog.lua:?: \1"),
]

TIMEOUT = 60
# The interpreter under test runs in a sanitizer build, some ten times
# slower than the reference: a program the reference takes long over gets
# this many times the reference's own time.
SLOWDOWN = 25


def prelude():
    with open(os.path.join(HERE, "prelude.lua")) as f:
        return f.read()


def full(text):
    """A fixture holds only what follows the prelude: put the prelude back."""
    return text if PRELUDE_END in text else prelude() + text


def body(text):
    text = text.split(PRELUDE_END, 1)[1] if PRELUDE_END in text else text
    return text if text.endswith("\n") else text + "\n"


def normalise(text):
    for _, pattern, replacement in INTENDED:
        text = re.sub(pattern, replacement, text)
    return text


def run_one(command, cwd, timeout=TIMEOUT):
    try:
        p = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
    except subprocess.TimeoutExpired:
        return "timeout", "", ""


def describe(rc):
    if rc == "timeout":
        return "timed out"
    if rc < 0:
        return "killed by signal %d" % -rc
    return "exit status %d" % rc


def compare(source, tools):
    """Runs one program three ways. Returns None when all agree, else a short
    text saying what differs (its first line is the kind of failure)."""
    with tempfile.TemporaryDirectory(prefix="difftest") as d:
        with open(os.path.join(d, "prog.lua"), "w") as f:
            f.write(source)
        started = time.monotonic()
        ref = run_one([tools.reference, "prog.lua"], d)
        timeout = max(TIMEOUT, SLOWDOWN * (time.monotonic() - started))
        if ref[0] != 0:
            return "reference failed (%s): the generator made an invalid program\n%s" % (describe(ref[0]), ref[2][-2000:])
        want = normalise(ref[1])
        runs = [("source", [tools.qvlua, "prog.lua"])]
        compiled = run_one([tools.qvluac, "-o", "prog.luac", "prog.lua"], d, timeout)
        if compiled[0] != 0:
            return "qvluac failed (%s)\n%s" % (describe(compiled[0]), compiled[2][-2000:])
        runs.append(("compiled", [tools.qvlua, "prog.luac"]))
        for name, command in runs:
            rc, out, err = run_one(command, d, timeout)
            if rc != 0:
                return "qvlua %s %s\n%s" % (name, describe(rc), err[-3000:])
            got = normalise(out)
            if got != want:
                a, b = got.split("\n"), want.split("\n")
                i = next(i for i in range(max(len(a), len(b))) if i >= len(a) or i >= len(b) or a[i] != b[i])
                return "qvlua %s differs at trace line %d\n  qvlua:     %s\n  reference: %s" % (
                    name, i + 1, a[i] if i < len(a) else "<end>", b[i] if i < len(b) else "<end>")
    return None


def kind(failure):
    # what a reduced program must keep failing with: the first line, without
    # the numbers that move as the program shrinks
    return re.sub(r"\d+", "N", failure.split("\n", 1)[0])


def reduce(source, tools, log=lambda s: None):
    """Delta reduction: drops statements (a line with the lines indented below
    it and its closing line), then single lines, while the program still
    fails the same way."""
    head, body = source.split(PRELUDE_END, 1) if PRELUDE_END in source else ("", source)
    head += PRELUDE_END if PRELUDE_END in source else ""
    failure = compare(source, tools)
    if failure is None:
        raise SystemExit("the program does not fail")
    want = kind(failure)
    lines = body.split("\n")
    tries = [0]

    def fails(candidate):
        tries[0] += 1
        f = compare(head + "\n".join(candidate), tools)
        return f is not None and kind(f) == want and not f.startswith("reference failed")

    def units(lines):
        # spans [i, j) of a statement: the line, what is indented deeper, and
        # the closing line at the same depth ("end", "until", "end))" ...)
        spans = []
        for i, line in enumerate(lines):
            if not line.strip():
                continue
            depth = len(line) - len(line.lstrip())
            j = i + 1
            while j < len(lines) and (not lines[j].strip() or len(lines[j]) - len(lines[j].lstrip()) > depth):
                j += 1
            if j < len(lines) and j > i + 1 and len(lines[j]) - len(lines[j].lstrip()) == depth and \
                    re.match(r"\s*(end|until|else|elseif)\b", lines[j]):
                j += 1
            spans.append((i, j))
        return spans

    changed = True
    while changed:
        changed = False
        # biggest statements first, then a chunked pass over single lines
        for i, j in sorted(units(lines), key=lambda s: s[0] - s[1]):
            if j > len(lines):
                continue
            candidate = lines[:i] + lines[j:]
            if fails(candidate):
                lines = candidate
                changed = True
                log("%d lines left (%d runs)" % (len(lines), tries[0]))
                break
        if changed:
            continue
        chunk = max(1, len(lines) // 8)
        while chunk >= 1 and not changed:
            for i in range(0, len(lines), chunk):
                candidate = lines[:i] + lines[i + chunk:]
                if fails(candidate):
                    lines = candidate
                    changed = True
                    log("%d lines left (%d runs)" % (len(lines), tries[0]))
                    break
            chunk //= 2
    return head + "\n".join(lines), failure


def tool_args(p):
    p.add_argument("--qvlua", required=True)
    p.add_argument("--qvluac", required=True)
    p.add_argument("--reference", default="lua5.4")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run")
    tool_args(run)
    run.add_argument("--seeds", default="1:301", help="A:B, the seeds A..B-1")
    run.add_argument("--fresh", type=int, default=1, help="seeds taken from the clock")
    run.add_argument("--fixtures", help="a folder of reduced programs to run too")
    run.add_argument("--jobs", type=int, default=4)
    run.add_argument("--reduce", action="store_true")
    run.add_argument("--keep", default=".")
    show = sub.add_parser("show")
    show.add_argument("seed", type=int)
    check = sub.add_parser("check")
    tool_args(check)
    check.add_argument("file")
    red = sub.add_parser("reduce")
    tool_args(red)
    red.add_argument("file")
    red.add_argument("--out")
    args = ap.parse_args()
    for tool in ("qvlua", "qvluac", "reference"):
        path = getattr(args, tool, None)
        if path and os.sep in path:
            setattr(args, tool, os.path.abspath(path))  # the programs run in a folder of their own

    if args.command == "show":
        sys.stdout.write(generate.program(args.seed, prelude()))
        return 0
    if args.command == "check":
        with open(args.file) as f:
            failure = compare(full(f.read()), args)
        print(failure or "agree")
        return 1 if failure else 0
    if args.command == "reduce":
        with open(args.file) as f:
            small, failure = reduce(full(f.read()), args, log=lambda s: print(s, file=sys.stderr))
        print("reduced; fails with: " + failure.split("\n", 1)[0], file=sys.stderr)
        if args.out:
            with open(args.out, "w") as f:
                f.write(body(small))
        else:
            sys.stdout.write(body(small))
        return 0

    a, b = (int(x) for x in args.seeds.split(":"))
    clock = int(time.time() * 1000) % 1000000007
    seeds = list(range(a, b)) + [1000000 + (clock + 7919 * k) % 1000000007 for k in range(args.fresh)]
    cases = [("seed %d" % s, s, None) for s in seeds]
    if args.fixtures:
        for name in sorted(os.listdir(args.fixtures)):
            if name.endswith(".lua"):
                with open(os.path.join(args.fixtures, name)) as f:
                    cases.append(("fixture " + name, None, full(f.read())))
    pre = prelude()
    started = time.time()

    def job(case):
        label, seed, text = case
        source = text if text is not None else generate.program(seed, pre)
        return case, source, compare(source, args)

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for case, source, failure in pool.map(job, cases):
            if failure is not None:
                failed.append((case, source, failure))
                label, seed = case[0], case[1]
                print("FAIL %s: %s" % (label, failure))
                if seed is not None:
                    print("  replay: %s show %d > prog.lua && %s check prog.lua --qvlua %s --qvluac %s --reference %s"
                          % (sys.argv[0], seed, sys.argv[0], args.qvlua, args.qvluac, args.reference))
    print("%d programs (seeds %d..%d, fresh %s, %d fixtures), %d failed, %.0f s" % (
        len(cases), a, b - 1, ", ".join(str(s) for s in seeds[b - a:]) or "none",
        len(cases) - len(seeds), len(failed), time.time() - started))
    if args.reduce:
        for (label, seed, _), source, failure in failed:
            if failure.startswith("reference failed"):
                continue
            small, _ = reduce(source, args)
            name = os.path.join(args.keep, "reduced_%s.lua" % (seed if seed is not None else label.split()[-1][:-4]))
            with open(name, "w") as f:
                f.write(body(small))
            print("reduced %s to %d lines after the prelude: %s" % (label, body(small).count("\n"), name))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
