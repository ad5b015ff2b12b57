#!/usr/bin/env python3
"""Mutation testing of src/: plants one small fault at a time in a private copy
of the tree, rebuilds it, runs the tests that exercise src/'s behaviour, and
reports which mutants the suite kills.

Run by hand, never by CI: a run of 120 mutants takes minutes of four cores.

  tests/mutation/mutate.py                        # 120 mutants, 4 workers, seed 1
  tests/mutation/mutate.py -n 30 --seed 7         # another sample
  tests/mutation/mutate.py --list                 # every site, nothing built
  tests/mutation/mutate.py --only src/digits.h:12:88:lt_to_le  # one mutant again
  tests/mutation/mutate.py --summary mutation.dat  # again, after marking equivalents

A site is a place in the code where an operator applies (FILE:LINE:COL:OP,
the column of the text replaced, counted from 1); a mutant is the tree with
that one site changed. Only code is mutated: comments, string and character
literals and preprocessor lines are left alone, and so are the conditions of
static_assert, JOLLY_ASSUME and assert (a weakened check is not a fault of the
program, and JOLLY_ASSUME generates no code in the Release build) and alignas.
Files the build does not compile (the NEON kernel on x86-64) are not sampled;
--cmake-arg=-DJOLLY_EMULATE_KERNELS=ON compiles and runs them too. Binary
operators are only recognised with a blank on each side, the house style,
which keeps templates' angle brackets, '->', references and unary minus out.

Outcomes: killed (a test failed; the first failing test is named), timeout (a
test ran past --timeout and was stopped: a hang, counted as killed), survived,
stillborn (the mutant did not build: a compiler error, a warning under
-Werror, or a static_assert refusing it, which the test column says), same
code (every object file is byte for byte the unmutated one's, e.g. code in an
#if branch this build leaves out: nothing to test). Score = (killed + timeout)
/ (killed + timeout + survived); sites listed in the equivalents file
(equivalent.txt beside this script) are reported apart and left out of the
score over non-equivalent mutants.
"""

import argparse
import bisect
import concurrent.futures
import datetime
import hashlib
import os
import platform
import queue
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEFAULT_EQUIVALENTS = HERE / "equivalent.txt"

# The shipping checks and the configure-time checks: they test packages,
# documents and CMake, not src/'s behaviour (docs/testing.md lists them).
# processor_models is among them: it unpacks the .deb under qemu.
DEFAULT_EXCLUDE = (r"^(man_page|readme|install|changelog|debian|rpm|release|reproducible|doc_|"
                   r"googletest_required|unknown_architecture|refuses_32_bit_targets|accepts_|processor_models)")

# Calls whose arguments are checks, not the program's behaviour.
CHECK_CALLS = ("static_assert", "JOLLY_ASSUME", "assert", "alignas")


@dataclass(frozen=True)
class Mutant:
    file: str       # relative to the tree, e.g. src/digits.h
    line: int       # 1-based
    col: int        # 1-based column of the first character replaced
    op: str
    offset: int     # offset in the file's text
    original: str
    mutated: str

    @property
    def site(self):
        return f"{self.file}:{self.line}:{self.col}:{self.op}"

    def apply(self, text):
        assert text[self.offset:self.offset + len(self.original)] == self.original, self.site
        return text[:self.offset] + self.mutated + text[self.offset + len(self.original):]


# ---------------------------------------------------------------- the sites

def code_only(text):
    """The text with every character that is not code (comments, string and
    character literals, preprocessor lines) replaced by a blank; newlines and
    offsets are kept."""
    out = list(text)
    i, n = 0, len(text)
    at_line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if c in " \t":
            i += 1
            continue
        if at_line_start and c == "#":
            # A preprocessor line, with its continuations.
            j = i
            while j < n:
                e = text.find("\n", j)
                if e < 0:
                    e = n
                if e > 0 and text[e - 1] == "\\":
                    j = e + 1
                    continue
                j = e
                break
            blank(i, j)
            i = j
            continue
        at_line_start = False
        if text.startswith("//", i):
            e = text.find("\n", i)
            e = n if e < 0 else e
            blank(i, e)
            i = e
            continue
        if text.startswith("/*", i):
            e = text.find("*/", i + 2)
            e = n if e < 0 else e + 2
            blank(i, e)
            i = e
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 24])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            e = text.find(")" + m.group(1) + '"', i + m.end())
            e = n if e < 0 else e + len(m.group(1)) + 2
            blank(i, e)
            i = e
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            # A literal (a quote after a digit or letter is a digit separator).
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i, j + 1)
            i = j + 1
            continue
        i += 1
    return "".join(out)


def check_ranges(code):
    """Offsets [a, b) of the parenthesised arguments of CHECK_CALLS."""
    ranges = []
    for m in re.finditer(r"\b(" + "|".join(CHECK_CALLS) + r")\s*\(", code):
        depth, j = 1, m.end()
        while j < len(code) and depth:
            depth += {"(": 1, ")": -1}.get(code[j], 0)
            j += 1
        ranges.append((m.start(), j))
    return ranges


BINARY = {  # operator: [(name, replacement)]
    "<": [("lt_to_le", "<=")], "<=": [("le_to_lt", "<")],
    ">": [("gt_to_ge", ">=")], ">=": [("ge_to_gt", ">")],
    "==": [("eq_to_ne", "!=")], "!=": [("ne_to_eq", "==")],
    "&&": [("and_to_or", "||")], "||": [("or_to_and", "&&")],
    "+": [("add_to_sub", "-")], "-": [("sub_to_add", "+")],
    "+=": [("add_assign_to_sub", "-=")], "-=": [("sub_assign_to_add", "+=")],
    "&": [("bitand_to_or", "|")], "|": [("bitor_to_and", "&")],
    "&=": [("and_assign_to_or", "|=")], "|=": [("or_assign_to_and", "&=")],
    "<<": [("shl_to_shr", ">>")], ">>": [("shr_to_shl", "<<")],
    "<<=": [("shl_assign_to_shr", ">>=")], ">>=": [("shr_assign_to_shl", "<<=")],
}
BINARY_RE = re.compile(r"(?<=\s)(<<=|>>=|<=|>=|==|!=|&&|\|\||<<|>>|\+=|-=|&=|\|=|<|>|\+|-|&|\|)(?=\s)")
NOT_RE = re.compile(r"(?<![\w)\]!])!(?!=)")
INT_RE = re.compile(r"(?<![\w.'])(0[xX][0-9a-fA-F']+|0[bB][01']+|[0-9][0-9']*)([uUlLzZ]*)(?![\w.'])")
DROP_ONE_RE = re.compile(r"\s([+-])\s+(1[uUlLzZ]*)(?![\w.'])")
RETURN_RE = re.compile(r"\breturn\s+(true|false)\b")


def int_variants(digits, suffix):
    """The literal one up and one down, written in its own base."""
    plain = digits.replace("'", "")
    if plain[:2] in ("0x", "0X"):
        value, fmt = int(plain, 16), (lambda v: "0x%x" % v if plain[2:].islower() or not plain[2:].isalpha() else "0x%X" % v)
    elif plain[:2] in ("0b", "0B"):
        value, fmt = int(plain, 2), (lambda v: "0b" + format(v, "b"))
    elif len(plain) > 1 and plain[0] == "0":
        value, fmt = int(plain, 8), (lambda v: "0" + format(v, "o"))
    else:
        value, fmt = int(plain), str
    out = [("const_plus_1", fmt(value + 1) + suffix)]
    if value > 0:  # 0 - 1 is no literal; under -Wsign-conversion it would not build
        out.append(("const_minus_1", fmt(value - 1) + suffix))
    return out


def sites_of(rel, text):
    code = code_only(text)
    skip = check_ranges(code)
    starts = [0] + [m.end() for m in re.finditer("\n", text)]

    def in_check(off):
        return any(a <= off < b for a, b in skip)

    def make(off, op, original, mutated):
        line = bisect.bisect_right(starts, off)
        return Mutant(rel, line, off - starts[line - 1] + 1, op, off, original, mutated)

    found = []
    for m in BINARY_RE.finditer(code):
        if not in_check(m.start()):
            for op, repl in BINARY[m.group(1)]:
                found.append(make(m.start(), op, m.group(1), repl))
    for m in NOT_RE.finditer(code):
        if not in_check(m.start()):
            found.append(make(m.start(), "drop_not", "!", ""))
    for m in INT_RE.finditer(code):
        # "= 0" of a pure virtual function is no number.
        pure = m.group(0) == "0" and re.search(r"\)[\w\s]*=\s*$", code[max(0, m.start() - 80):m.start()])
        if not in_check(m.start()) and not pure:
            for op, repl in int_variants(m.group(1), m.group(2)):
                found.append(make(m.start(), op, m.group(0), repl))
    for m in DROP_ONE_RE.finditer(code):
        if not in_check(m.start()):
            op = "drop_add_1" if m.group(1) == "+" else "drop_sub_1"
            found.append(make(m.start(1), op, text[m.start(1):m.end()], ""))
    for m in RETURN_RE.finditer(code):
        if not in_check(m.start()):
            word = m.group(1)
            other = "false" if word == "true" else "true"
            found.append(make(m.start(1), f"{word}_to_{other}", word, other))
    found.sort(key=lambda s: (s.line, s.col, s.op))
    return found


def all_sites(tree, files):
    sites = []
    for rel in files:
        sites += sites_of(rel, (tree / rel).read_text())
    return sites


def sample(sites, n, seed):
    """n sites, spread over the files in proportion to their sites (largest
    remainder, every file at least one while n allows), drawn with seed."""
    by_file = {}
    for s in sites:
        by_file.setdefault(s.file, []).append(s)
    files = sorted(by_file)
    if n >= len(sites):
        return list(sites)
    total = len(sites)
    quota = {f: 1 if n >= len(files) else 0 for f in files}
    left = n - sum(quota.values())
    shares = {f: left * len(by_file[f]) / total for f in files}
    for f in files:
        quota[f] += int(shares[f])
    rest = n - sum(quota.values())
    for f in sorted(files, key=lambda f: (-(shares[f] - int(shares[f])), f))[:rest]:
        quota[f] += 1
    rng = random.Random(seed)
    chosen = []
    for f in files:
        chosen += rng.sample(by_file[f], min(quota[f], len(by_file[f])))
    return sorted(chosen, key=lambda s: (s.file, s.line, s.col, s.op))


# ------------------------------------------------------- trees and builds

def tracked_files(source):
    out = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True).stdout.decode()
    return [f for f in out.split("\0") if f and (source / f).is_file()]


def sync_tree(source, copy):
    """Brings copy's files to source's contents, touching only those that
    differ, so that the build stays incremental across runs."""
    for rel in tracked_files(source):
        a, b = source / rel, copy / rel
        if b.is_file() and b.read_bytes() == a.read_bytes():
            continue
        b.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(a, b)


def object_hashes(build):
    return {str(p): hashlib.sha1(p.read_bytes()).hexdigest() for p in build.rglob("*.o")}


def compiled_sources(build, copy):
    """The files of src/ that this build's objects were compiled from, read
    from the compiler's dependency files (Ninja keeps them in its log)."""
    if (build / "build.ninja").exists():
        words = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], capture_output=True, text=True,
                               check=True).stdout.split()
    else:
        words = []
        for d in build.rglob("*.o.d"):
            words += d.read_text().replace("\\\n", " ").split()
    src = (copy / "src").resolve()
    used = set()
    for w in words:
        p = Path(w.rstrip(":"))
        p = (p if p.is_absolute() else build / p).resolve()
        if p.parent == src:
            used.add("src/" + p.name)
    return used


class Worker:
    def __init__(self, index, args):
        self.index = index
        self.args = args
        self.root = args.builds / f"worker{index}"
        self.tree = self.root / "tree"
        self.build = self.root / "build"
        self.log = self.root / "baseline.log"

    def prepare(self):
        self.tree.mkdir(parents=True, exist_ok=True)
        sync_tree(self.args.source, self.tree)
        if not (self.build / "CMakeCache.txt").exists():
            gen = ["-G", "Ninja"] if shutil.which("ninja") else []
            run = subprocess.run(["cmake", "-S", str(self.tree), "-B", str(self.build), *gen,
                                  f"-DCMAKE_BUILD_TYPE={self.args.build_type}", "-DJOLLY_TESTS=ON",
                                  *self.args.cmake_arg], capture_output=True, text=True)
            if run.returncode != 0:
                sys.exit(f"mutate: worker {self.index}: configuring failed:\n{run.stdout}{run.stderr}")
        ok, out = self.make()
        if not ok:
            sys.exit(f"mutate: worker {self.index}: the unmutated tree does not build:\n{out[-4000:]}")
        self.baseline = object_hashes(self.build)

    def make(self):
        try:
            run = subprocess.run(["cmake", "--build", str(self.build), "-j", str(self.args.build_jobs)],
                                 capture_output=True, text=True, timeout=self.args.build_timeout)
        except subprocess.TimeoutExpired as e:
            return False, f"build timed out after {self.args.build_timeout} s\n{e.stdout or ''}"
        return run.returncode == 0, run.stdout + run.stderr

    def run_tests(self):
        """(outcome, test): 'passed', 'killed' or 'timeout', and the test
        that failed or was stopped."""
        cost = self.build / "Testing" / "Temporary" / "CTestCostData.txt"
        cost.unlink(missing_ok=True)  # so the tests run in their declared order, not last run's failures first
        cmd = ["ctest", "--test-dir", str(self.build), "-j1", "--stop-on-failure", "--output-on-failure",
               "-E", self.args.exclude]
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                start_new_session=True)
        lines = queue.Queue()

        def read():
            for line in proc.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()
        current, started = None, time.monotonic()
        failed = None
        result = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(.*?)\s+[\d.]+ sec")
        with open(self.log, "a") as log:
            while True:
                if current and time.monotonic() - started > self.args.timeout:
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass  # it ended as the limit passed
                    proc.wait()
                    log.write(f"mutate: {current} stopped after {self.args.timeout} s\n")
                    return "timeout", current
                try:
                    line = lines.get(timeout=0.5)
                except queue.Empty:
                    continue
                if line is None:
                    break
                log.write(line)
                m = re.match(r"^\s*Start\s+\d+: (\S+)", line)
                if m:
                    current, started = m.group(1), time.monotonic()
                    continue
                m = result.match(line)
                if m:
                    current = None
                    status = m.group(2)
                    if "Passed" in status or "Skipped" in status:
                        continue
                    if failed is None:
                        failed = ("timeout" if "Timeout" in status else "killed", m.group(1))
        rc = proc.wait()
        if failed:
            return failed
        if rc != 0:
            return "killed", "ctest"  # a failure ctest reported without a test's line
        return "passed", ""

    def baseline_tests(self):
        self.log.write_text("the unmutated tree\n")
        outcome, test = self.run_tests()
        if outcome != "passed":
            sys.exit(f"mutate: worker {self.index}: the unmutated tree fails {test} (see {self.log})")

    def run(self, mutant):
        path = self.tree / mutant.file
        original = path.read_text()
        start = time.monotonic()
        self.log = self.args.work / "logs" / (mutant.site.replace("/", "_") + ".log")
        self.log.parent.mkdir(exist_ok=True)
        self.log.write_text(f"mutant {mutant.site}: {mutant.original!r} -> {mutant.mutated!r}\n")
        try:
            path.write_text(mutant.apply(original))
            ok, out = self.make()
            with open(self.log, "a") as log:
                log.write(out)
            if not ok:
                why = "static_assert" if re.search(r"static assertion failed|static_assert failed", out) else "compiler"
                return "stillborn", why, time.monotonic() - start
            if object_hashes(self.build) == self.baseline:
                return "same code", "", time.monotonic() - start
            outcome, test = self.run_tests()
            return ("survived" if outcome == "passed" else outcome), test, time.monotonic() - start
        finally:
            path.write_text(original)


# ------------------------------------------------------------- reporting

def read_equivalents(path, sites):
    known = {s.site for s in sites}
    equivalents = {}
    sys.stdout.flush()  # the warnings below after what was printed before them
    if not path.exists():
        return equivalents
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        site, _, reason = line.partition(" ")
        if not reason.strip():
            print(f"mutate: {path}:{number}: {site} gives no reason; not taken", file=sys.stderr)
            continue
        if site not in known:
            print(f"mutate: {path}:{number}: {site} is no site of this tree (the code moved?)", file=sys.stderr)
        equivalents[site] = reason.strip()
    return equivalents


def output_of(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def tree_state(source):
    """The commit, and -dirty where the tree the workers copy differs from it."""
    commit = output_of(["git", "-C", str(source), "rev-parse", "--short=12", "HEAD"])
    dirty = output_of(["git", "-C", str(source), "status", "--porcelain"])
    return commit + ("-dirty" if dirty else "")


def header(args, n_sites, chosen):
    out = output_of
    cpu = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        cpu = platform.processor() or "unknown"
    cache = args.builds / "worker0" / "build" / "CMakeCache.txt"
    compiler = "c++"
    if cache.exists():
        m = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache.read_text(), re.M)
        compiler = m.group(1) if m else compiler
    return [
        f"commit: {args.commit}",
        f"date: {args.date}",
        f"processor: {cpu}",
        f"compiler: {out([compiler, '--version']).splitlines()[0] if compiler else 'unknown'}",
        f"build: {args.build_type} -DJOLLY_TESTS=ON {' '.join(args.cmake_arg)}".rstrip(),
        f"seed: {args.seed}",
        f"sample: {len(chosen)} of {n_sites} sites",
        f"tests: ctest -E '{args.exclude}', each stopped after {args.timeout} s",
    ]


def context(source, mutant):
    if mutant.offset < 0:
        return "    (no such site in this tree)"
    lines = (source / mutant.file).read_text().splitlines()
    out = []
    for k in range(max(1, mutant.line - 1), min(len(lines), mutant.line + 1) + 1):
        out.append(f"    {k:5} {'>' if k == mutant.line else ' '} {lines[k - 1]}")
    mutated = mutant.apply((source / mutant.file).read_text()).splitlines()[mutant.line - 1]
    out.append(f"    {'':5} + {mutated}")
    return "\n".join(out)


def summarise(args, results, equivalents):
    count = {}
    for _, outcome, _, _ in results:
        count[outcome] = count.get(outcome, 0) + 1
    print()
    print("outcomes: " + ", ".join(f"{k} {count[k]}" for k in
                                   ("killed", "timeout", "survived", "stillborn", "same code") if k in count))

    def score(rows):
        dead = sum(1 for _, o, _, _ in rows if o in ("killed", "timeout"))
        alive = sum(1 for _, o, _, _ in rows if o == "survived")
        return dead, alive

    dead, alive = score(results)
    if dead + alive:
        print(f"score: {dead} / {dead + alive} = {dead / (dead + alive):.3f} (killed, timeouts among them, over killed and survived)")
    if count.get("timeout"):
        print("timeouts (a hang, counted as killed):")
        for m, o, t, _ in results:
            if o == "timeout":
                print(f"  {m.site} in {t}")
    plain = [r for r in results if r[0].site not in equivalents]
    marked = [r for r in results if r[0].site in equivalents]
    if marked:
        dead, alive = score(plain)
        if dead + alive:
            print(f"score over the non-equivalent: {dead} / {dead + alive} = {dead / (dead + alive):.3f}")
        print("known equivalent:")
        for m, o, _, _ in marked:
            print(f"  {m.site} ({o}): {equivalents[m.site]}")
    survivors = [r for r in plain if r[1] == "survived"]
    if survivors:
        print("survivors:")
        for m, _, _, _ in survivors:
            print(f"  {m.site}: {m.original!r} -> {m.mutated!r}")
            print(context(args.source, m))


def write_data(args, lines, results):
    with open(args.out, "w") as f:
        for line in lines:
            f.write(f"# {line}\n")
        f.write("# file\tline\tcolumn\toperator\toriginal\tmutated\toutcome\ttest\tseconds\n")
        for m, outcome, test, seconds in results:
            f.write(f"{m.file}\t{m.line}\t{m.col}\t{m.op}\t{m.original.strip()}\t{m.mutated.strip() or '(none)'}\t"
                    f"{outcome}\t{test or '-'}\t{seconds:.1f}\n")


def read_data(path, by_site):
    """The rows of a data file as results; a site the tree no longer has keeps
    its row but shows no context."""
    results = []
    for line in path.read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        f, ln, col, op, original, mutated, outcome, test, seconds = line.split("\t")
        site = f"{f}:{ln}:{col}:{op}"
        m = by_site.get(site) or Mutant(f, int(ln), int(col), op, -1, original, "" if mutated == "(none)" else mutated)
        results.append((m, outcome, "" if test == "-" else test, float(seconds)))
    return results


# ------------------------------------------------------------------ main

def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("-n", "--mutants", type=int, default=120, help="sample size (default 120)")
    p.add_argument("--seed", type=int, default=1, help="seed of the sample (default 1)")
    p.add_argument("-w", "--workers", type=int, default=4, help="parallel workers, each with its tree and build (default 4)")
    p.add_argument("--build-jobs", type=int, default=1, help="jobs of each worker's build (default 1)")
    p.add_argument("--timeout", type=float, default=30, help="seconds a test may run before it is stopped (default 30)")
    p.add_argument("--build-timeout", type=float, default=600, help="seconds a build may take (default 600)")
    p.add_argument("--build-type", default="Release", help="CMAKE_BUILD_TYPE (default Release, the shipped one)")
    p.add_argument("--cmake-arg", action="append", default=[],
                   help="more for CMake, e.g. --cmake-arg=-DJOLLY_EMULATE_KERNELS=ON (which brings the NEON kernel in)")
    p.add_argument("--exclude", default=DEFAULT_EXCLUDE, help="ctest -E: the tests left out")
    p.add_argument("--work", type=Path, default=Path(os.environ.get("TMPDIR", "/tmp")) / f"jolly-mutation-{os.getuid()}",
                   help="where the workers' trees and builds live (kept between runs)")
    p.add_argument("--out", type=Path, help="the data file (default: mutation.dat in the work folder, outside the tree)")
    p.add_argument("--equivalents", type=Path, default=DEFAULT_EQUIVALENTS, help="known-equivalent mutants")
    p.add_argument("--ops", default="", metavar="REGEX", help="sample only the operators this matches, e.g. '^(?!const_)'")
    p.add_argument("--summary", type=Path, metavar="DATA",
                   help="print the summary of an earlier run's data file, with the equivalents as they now stand")
    p.add_argument("--list", action="store_true", help="print every site and stop")
    p.add_argument("--only", action="append", default=[], metavar="FILE:LINE:COL:OP", help="run this mutant (repeatable)")
    args = p.parse_args()
    args.source = Path(subprocess.run(["git", "-C", str(HERE), "rev-parse", "--show-toplevel"],
                                      capture_output=True, text=True, check=True).stdout.strip())
    args.work = args.work.resolve()
    args.out = (args.out or args.work / "mutation.dat").resolve()
    # One set of workers per way of configuring, each configured once.
    config = [args.build_type, *args.cmake_arg]
    args.builds = args.work / (args.build_type.lower() + ("-" + hashlib.sha1("\0".join(config).encode()).hexdigest()[:8]
                                                          if args.cmake_arg else ""))

    files = sorted(f for f in tracked_files(args.source) if f.startswith("src/") and f.endswith((".cpp", ".h")))
    sites = [s for s in all_sites(args.source, files) if re.search(args.ops, s.op)]
    if args.list:
        for s in sites:
            print(f"{s.site}\t{s.original.strip()!r} -> {s.mutated.strip()!r}")
        per_file = {}
        for s in sites:
            per_file[s.file] = per_file.get(s.file, 0) + 1
        print(f"{len(sites)} sites: " + ", ".join(f"{f} {k}" for f, k in sorted(per_file.items())), file=sys.stderr)
        return

    if args.summary:
        results = read_data(args.summary, {s.site: s for s in sites})
        summarise(args, results, read_equivalents(args.equivalents, sites))
        return

    by_site = {s.site: s for s in sites}
    unknown = [o for o in args.only if o not in by_site]
    if unknown:
        sys.exit("mutate: no such site: " + ", ".join(unknown) + " (see --list)")

    # What the workers copy, as they copy it.
    args.commit = tree_state(args.source)
    args.date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")
    workers = [Worker(i, args) for i in range(max(1, args.workers))]
    print(f"mutate: preparing {len(workers)} workers in {args.builds}", flush=True)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(Worker.prepare, workers))
        list(pool.map(Worker.baseline_tests, workers))
    print(f"mutate: workers built and the unmutated tree passes ({time.monotonic() - started:.0f} s)", flush=True)

    if args.only:
        chosen = [by_site[o] for o in args.only]
    else:
        built = compiled_sources(workers[0].build, workers[0].tree)
        left_out = sorted(set(files) - built)
        if left_out:
            print("mutate: not compiled in this build, so not sampled: " + ", ".join(left_out))
        pool_sites = [s for s in sites if s.file in built]
        chosen = sample(pool_sites, args.mutants, args.seed)
        sites = pool_sites
    print(f"mutate: seed {args.seed}, {len(chosen)} mutants of {len(sites)} sites", flush=True)

    todo = queue.Queue()
    for m in chosen:
        todo.put(m)
    results, lock = [], threading.Lock()

    def work(w):
        while True:
            try:
                m = todo.get_nowait()
            except queue.Empty:
                return
            outcome, test, seconds = w.run(m)
            with lock:
                results.append((m, outcome, test, seconds))
                print(f"[{len(results)}/{len(chosen)}] {m.site} {outcome}{' ' + test if test else ''} ({seconds:.0f} s)",
                      flush=True)

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(work, workers))
    elapsed = time.monotonic() - started
    results.sort(key=lambda r: (r[0].file, r[0].line, r[0].col, r[0].op))
    lines = header(args, len(sites), chosen) + [f"wall: {elapsed:.0f} s with {len(workers)} workers"]
    write_data(args, lines, results)
    equivalents = read_equivalents(args.equivalents, sites)
    print(f"mutate: {len(results)} mutants in {elapsed:.0f} s ({elapsed / max(1, len(results)):.1f} s each, wall); data in {args.out}")
    summarise(args, results, equivalents)


if __name__ == "__main__":
    main()
