#!/usr/bin/env python3
"""Times jolly beside its baselines, a data file per stage, and decides the targets.

  python3 bench/run.py --build BUILD [--kernel NAME=PATH]... [--before NAME=PATH]... [--before-label LABEL]
                       [--stages empty,files,scale,matrix,random-2e6,profile] [--shapes PATTERN,...]
                       [--rounds 9] [--plain-rounds 3] [--empty-rounds 101] [--cpu N]
                       [--data-dir DIR | --update-docs] [--allow-dirty] [--targets]

BUILD is a -DJOLLY_BENCH=ON build: its jolly is the program as shipped, its
bench/build_facts names the kernel it starts on and the set's edge lengths.
--kernel NAME=PATH is a -DJOLLY_SCAN=NAME build; --before NAME=PATH an older
build set against BUILD's jolly (NAME chosen) or a kernel's build, named
LABEL-KERNEL (--before-label: another build of the same release, say).

Writes the missing inputs (bench/make_inputs.py), checks every program's
verdicts on them, then times each stage's programs in alternation, each once
a round, pinned to one core; the plain std::cin + std::set program in the
first --plain-rounds rounds alone. A ratio is the median and min-max of the
per-round ratios; the times beside it are each program's medians over the
same rounds, and need not agree with it. Peak RSS is the child's own
(bench/measure_run.cpp). Each stage writes its data file (FILES) into
BUILD/bench-data, DIR, or docs/ (--update-docs, from a clean tree or marked
--allow-dirty), then prints its tables and TARGETS. --targets decides them on
the data files there, times nothing, and exits 1 if one is missed.
  empty       the empty input: jolly, the start-up floor, the plain program, an older build
  files       10^7 values from a file against the read floor, 2*10^6 against the plain program,
              short cases through a pipe against the write floor, the memory of 10^7 values,
              sparse and early-failing cases
  scale       one case of 10^3..10^7 values, and each up to 10^6 repeated to 10^7 values
  matrix      the m-* inputs: every jolly build, the write floor, the plain program, the skilled peer
  random-2e6  every jolly build against the plain program
  profile     not timed: perf record -e cpu-clock of the chosen build on the shapes of 10^4 values
              or more, each run three times: the shares of the block scan, judging, read(2)'s copy
Instructions per value under callgrind are bench/instructions.py's.
"""

from __future__ import annotations

import argparse
import fnmatch
import math
import operator
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Callable

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import datafile  # noqa: E402
import doc_tables  # noqa: E402
import make_inputs  # noqa: E402

STAGES = ("empty", "files", "scale", "matrix", "random-2e6", "profile")
FILES = {"empty": "performance-empty.dat", "files": "performance-files.dat", "scale": "performance-scale.dat",
         "matrix": "performance-matrix.dat", "random-2e6": "performance-random-2e6.dat",
         "profile": "performance-profile.dat", "instructions": "performance-instructions.dat",
         "arm64-instructions": "arm64-instructions.dat"}

@dataclass(frozen=True)
class Target:
    """Every row `rows` picks of a stage's data file holds column op limit;
    one whose file, column or rows are not there (a kernel not timed) is not
    decided."""
    name: str
    stage: str
    column: str
    op: str
    limit: float
    rows: Callable = lambda data, row: True


def new_build(kernel=None, sample=None):
    return lambda data, row: (not row["program"].startswith("before-") and kernel in (None, row["kernel"])
                              and sample in (None, row["sample"]))


# This release's targets, new / old against 1.5.0's builds: the scan of
# every kernel at the AVX-512 one's pace. LONG_FROM is the shortest case the
# portable kernel's time limit covers; NEON is counted under qemu
# (bench/arm64_instructions.sh), not timed.
PORTABLE_BEFORE_LIMIT = 0.75  # the portable build against 1.5.0's, cases of LONG_FROM values or more
LONG_FROM = 1000
NO_SLOWER_LIMIT = 1.05  # every build against 1.5.0's of its kernel, every shape
AVX2_TO_AVX512 = 1.2  # the avx2 build against the avx512 one, every shape
FLOOR_LIMITS = {"avx512": 3.5, "avx2": 4.0}  # times the write floor, every shape
INSTRUCTION_LIMITS = {"portable": 40, "avx2": 27}  # in all, both callgrind samples
NEON_INSTRUCTIONS = 28  # a value under qemu, both inputs
TARGETS = [
    Target(f"matrix, cases of {LONG_FROM:,} values or more: the portable build at most {PORTABLE_BEFORE_LIMIT:g} "
           "of 1.5.0's time", "matrix", "portable:old", "<=", PORTABLE_BEFORE_LIMIT,
           lambda data, row: int(row["n"]) >= LONG_FROM),
    *[Target(f"matrix, every shape: the {k} build at most {NO_SLOWER_LIMIT:g} of 1.5.0's time", "matrix", f"{k}:old",
             "<=", NO_SLOWER_LIMIT) for k in ("avx512", "avx2", "portable")],
    Target(f"matrix, every shape: the avx2 build at most {AVX2_TO_AVX512:g}× the avx512 build's time", "matrix",
           "avx2_avx512", "<=", AVX2_TO_AVX512),
    *[Target(f"matrix, every shape: the {k} build at most {limit:g}× the write floor", "matrix", f"{k}:floor", "<=",
             limit) for k, limit in FLOOR_LIMITS.items()],
    *[Target(f"instructions per value in all under valgrind, the {k} build, {sample}", "instructions", "total", "<=",
             limit, new_build(k, sample)) for k, limit in INSTRUCTION_LIMITS.items()
      for sample in ("callgrind-zigzag-1e6", "callgrind-random-1e4x100")],
    *[Target(f"instructions per value under qemu, the neon build, {sample}", "arm64-instructions", "per_value", "<=",
             NEON_INSTRUCTIONS, lambda data, row, sample=sample: row["build"] == "neon" and row["input"] == sample)
      for sample in ("m-zigzag-1e7", "m-random-1e4")],
]
OPS = {"<=": operator.le, ">=": operator.ge, "<": operator.lt}


def shape_of(row):
    return f"m-{row['kind']}-{row['size']}"


def decide(target, data):
    """(passed, figures) of a target on its data file, or None if not decided there."""
    if target.column not in data.names:
        return None
    found = [(data.number(row, target.column), row) for row in data.rows if target.rows(data, row)]
    found = [(v, row) for v, row in found if not math.isnan(v)]
    if not found:
        return None
    held = sum(OPS[target.op](v, target.limit) for v, _ in found)
    worst, row = (min if target.op == ">=" else max)(found, key=lambda f: f[0])
    shown = f"{worst:.3f}"
    if target.column + "_lo" in data.names:
        shown += f" ({data.number(row, target.column + '_lo'):.3f}–{data.number(row, target.column + '_hi'):.3f})"
    if len(found) == 1:
        return held == 1, f"{shown} {target.op} {target.limit:g}"
    where = shape_of(row) if "kind" in row else row.get("program", "") + " " + row.get("sample", "")
    return held == len(found), f"{held} of {len(found)} {target.op} {target.limit:g}; worst {shown} ({where.strip()})"


def target_rows(data_dir, stages):
    """[name, PASS or MISS, figures] of each target decided on the data files of stages in data_dir."""
    rows = []
    for stage in stages:
        path = os.path.join(data_dir, FILES[stage])
        data = datafile.DataFile(path) if os.path.exists(path) else None
        for target in (t for t in TARGETS if t.stage == stage and data):
            decided = decide(target, data)
            if decided:
                rows.append([target.name, "PASS" if decided[0] else "MISS", decided[1]])
    return rows


def print_targets(data_dir, stages):
    """Prints the targets decided there; whether every one passed."""
    rows = target_rows(data_dir, stages)
    print(("\n" + doc_tables.markdown(["target", "result", "figures"], rows, left=3)) * bool(rows), end="")
    return all(row[1] == "PASS" for row in rows)


@dataclass(frozen=True)
class BuildFacts:
    """What BUILD/bench/build_facts says of its build on this processor."""
    kernel: str  # the kernel the program starts on
    kernels: tuple
    set_edge_lengths: tuple


@dataclass(frozen=True)
class Program:
    label: str  # as the data files name it
    path: str
    kernel: str | None = None  # the block-scan kernel a jolly build runs
    chosen: bool = False  # the --build binary, or the older build set against it
    older: bool = False
    verdicts: bool = True  # floors print none to check


@dataclass
class Programs:
    chosen: Program
    builds: dict  # every new jolly build by its kernel, the chosen one first
    before: dict  # older builds by the kernel of the build they are set against
    bench: dict  # the baselines and floors
    facts: BuildFacts

    def jolly(self):
        return list(self.builds.values()) + list(self.before.values())


def read_facts(path, under_valgrind=False):
    command = ["valgrind", "--tool=none", "-q", path] if under_valgrind else [path]
    done = subprocess.run(command, capture_output=True, text=True)
    values = dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)
    try:
        return BuildFacts(values["kernel"], tuple(values["kernels"].split(",")),
                          tuple(int(n) for n in values["set_edge_lengths"].split(",")))
    except (KeyError, ValueError):
        sys.exit(f"run: {' '.join(command)} printed {done.stdout!r} {done.stderr!r}, not the facts of a build")


def facts_beside(jolly_path):
    """The build_facts of the build a jolly binary lies in, if it has one."""
    path = os.path.join(os.path.dirname(jolly_path), "bench", "build_facts")
    return path if os.access(path, os.X_OK) else None


def named_paths(pairs, flag):
    named = {}
    for given in pairs or []:
        name, sep, path = given.partition("=")
        if not sep or not name or not path or name in named or not os.access(path, os.X_OK):
            sys.exit(f"run: {flag} takes NAME=PATH, each NAME once, PATH an executable: not {given}")
        named[name] = os.path.abspath(path)
    return named


def find_programs(args):
    bench = {name: os.path.abspath(os.path.join(args.build, "bench", name)) for name in
             ("baseline_stdio", "skilled_peer", "read_floor", "write_floor", "startup_floor", "measure_run",
              "build_facts")}
    jolly = os.path.abspath(os.path.join(args.build, "jolly"))
    for path in [jolly, *bench.values()]:
        if not os.access(path, os.X_OK):
            sys.exit(f"run: no {path}: configure with -DJOLLY_BENCH=ON and build first")
    facts = read_facts(bench["build_facts"])
    builds = {facts.kernel: Program(facts.kernel, jolly, facts.kernel, chosen=True)}
    for name, path in named_paths(args.kernel, "--kernel").items():
        beside = facts_beside(path)
        if name in builds or (beside and read_facts(beside).kernel != name):
            sys.exit(f"run: --kernel {name}={path}: that kernel is timed already, or its build runs another")
        builds[name] = Program(name, path, name)
    before = {}
    for name, path in named_paths(args.before, "--before").items():
        kernel = facts.kernel if name == "chosen" else name
        if kernel not in builds or kernel in before:
            sys.exit(f"run: --before {name}: no new build of {kernel} to set it against, or two older ones "
                     f"(give --kernel {kernel}=PATH; chosen runs {facts.kernel})")
        before[kernel] = Program(f"{args.before_label}-{kernel}", path, kernel, chosen=name == "chosen", older=True)
    for name in ("read_floor", "write_floor", "startup_floor"):
        bench[name] = Program(name.replace("_", "-"), bench[name], verdicts=False)
    bench["plain"] = Program("plain", bench.pop("baseline_stdio"))
    bench["peer"] = Program("peer", bench.pop("skilled_peer"))
    return Programs(builds[facts.kernel], builds, before, bench, facts)


@dataclass(frozen=True)
class RunKind:
    """A program on an input, its output to /dev/null or through a pipe; with
    rounds, run in that many first rounds alone."""
    program: Program
    input_name: str
    through_pipe: bool = False
    rounds: int | None = None

    def named(self):
        return self.input_name + "-pipe" * self.through_pipe


@dataclass
class Timing:
    """A run kind's wall seconds and peak RSS in KiB per round, None where it sat out."""
    kind: RunKind
    times: list
    rss: list

    def ran(self):
        return [i for i, t in enumerate(self.times) if t is not None]

    def median(self, within=None):
        """The median wall seconds, over the rounds given or every round it ran."""
        return statistics.median(self.times[i] for i in (within or self.ran()))

    def median_rss(self, within=None):
        return statistics.median(self.rss[i] for i in (within or self.ran()))


def paired(a, b):
    """a's time over b's in each round both ran: the rounds, and the ratios' median, least and largest."""
    both = [i for i in a.ran() if b.times[i] is not None]
    each = [a.times[i] / b.times[i] for i in both]
    return both, statistics.median(each), min(each), max(each)


def spawn(args, fds, cpu=None):
    """Starts args with the descriptors fds maps to its 0, 1, 3...; with cpu,
    on that core alone: the child inherits the affinity of the thread that
    spawns it, which gets its own back at once."""
    own = os.sched_getaffinity(0)
    if cpu is not None:
        os.sched_setaffinity(0, {cpu})
    try:
        return os.posix_spawn(args[0], args, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, fd, target) for target, fd in fds.items()])
    finally:
        os.sched_setaffinity(0, own)


@dataclass
class Bench:
    """Where and how runs are timed."""
    launcher: str
    inputs_dir: str
    cpu: int
    rounds: int
    plain_rounds: int
    checked: set = field(default_factory=set)

    def input_path(self, name, suffix=".txt"):
        return os.path.join(self.inputs_dir, name + suffix)

    def run_once(self, kind):
        """Wall seconds and peak RSS in KiB of one run pinned to self.cpu,
        timed by the launcher (bench/measure_run.cpp says why). Through a
        pipe, cat on any other core takes the verdicts: every write(2) meets
        a reader."""
        devnull = os.open(os.devnull, os.O_WRONLY)
        source = os.open(self.input_path(kind.input_name), os.O_RDONLY)
        report_read, report_write = os.pipe()
        fds, reader, out = [devnull, source, report_read], None, devnull
        try:
            if kind.through_pipe:
                read_end, out = os.pipe()
                reader = spawn(["/bin/cat"], {0: read_end, 1: devnull})
                os.close(read_end)
                fds.append(out)
            pid = spawn([self.launcher, kind.program.path], {0: source, 1: out, 3: report_write}, self.cpu)
            os.close(report_write)
            if kind.through_pipe:
                os.close(fds.pop())
            with os.fdopen(os.dup(report_read)) as report:
                line = report.read().split()
            status = os.waitpid(pid, 0)[1]
            if reader is not None and os.waitpid(reader, 0)[1] != 0:
                sys.exit(f"run: cat failed on the output of {kind.program.path}")
        finally:
            for fd in fds:
                os.close(fd)
        if status != 0 or len(line) != 5 or line[4] != "0":
            sys.exit(f"run: {kind.program.path} < {kind.input_name} failed: launcher status {status}, report {line}")
        return float(line[0]), int(line[1])

    def check(self, kind):
        """Stops the run unless the program's output on the input is its .expected."""
        key = (kind.program.path, kind.input_name)
        if not kind.program.verdicts or key in self.checked:
            return
        with open(self.input_path(kind.input_name), "rb") as source:
            got = subprocess.run([kind.program.path], stdin=source, capture_output=True, check=True).stdout
        with open(self.input_path(kind.input_name, ".expected"), "rb") as expected:
            if got != expected.read():
                sys.exit(f"run: {kind.program.path} < {self.input_path(kind.input_name)} does not give its .expected")
        self.checked.add(key)

    def group(self, name, kinds, rounds=None):
        """Times kinds in alternation; their Timings in order. Each round
        starts one member further on, so that none always runs right after
        the same other one (the plain program's seconds of work, say)."""
        rounds = rounds or self.rounds
        for kind in kinds:
            self.check(kind)
        for input_name in {kind.input_name for kind in kinds}:  # into the page cache
            with open(self.input_path(input_name), "rb") as f:
                while f.read(1 << 20):
                    pass
        timings = [Timing(kind, [None] * rounds, [None] * rounds) for kind in kinds]
        for round_ in range(rounds):
            turn = round_ % len(timings)
            for timing in timings[turn:] + timings[:turn]:
                if round_ < (timing.kind.rounds or rounds):
                    timing.times[round_], timing.rss[round_] = self.run_once(timing.kind)
        spreads = sorted((max(t.times[i] for i in t.ran()) - min(t.times[i] for i in t.ran())) / t.median()
                         for t in timings)
        print(f"run: timed {name}: {rounds} rounds, {len(kinds)} members, min-max spread "
              f"{statistics.median(spreads):.0%} of the median in the middle, {spreads[-1]:.0%} at most",
              file=sys.stderr, flush=True)
        return timings


PAIR_COLUMNS = ["pair", "a", "a_input", "b", "b_input", "a_s", "b_s", "ratio", "ratio_lo", "ratio_hi", "rounds",
                "a_rss_kib", "b_rss_kib"]


def pair_rows(pairs):
    """A row per (name, a, b): two timings compared, every figure over the rounds both ran."""
    rows = []
    for name, a, b in pairs:
        both, median, low, high = paired(a, b)
        rows.append([name, a.kind.program.label, a.kind.named(), b.kind.program.label, b.kind.named(),
                     a.median(both), b.median(both), median, low, high, len(both), a.median_rss(both),
                     b.median_rss(both)])
    return PAIR_COLUMNS, rows


def stage_empty(bench, programs, args):
    old = programs.before.get(programs.chosen.kernel)
    jolly, floor, plain, *before = bench.group("the empty input", [
        RunKind(p, "empty") for p in (programs.chosen, programs.bench["startup_floor"], programs.bench["plain"])
        + (old,) * bool(old)], args.empty_rounds)
    other = "older" if args.before_label == "before" else args.before_label
    return pair_rows([("empty:jolly/startup-floor", jolly, floor), ("empty:plain/startup-floor", plain, floor)]
                     + [(f"empty:jolly/{other}", jolly, b) for b in before])


def stage_files(bench, programs, args):
    j, plain, p = programs.chosen, programs.bench["plain"], bench.plain_rounds
    read, write = programs.bench["read_floor"], programs.bench["write_floor"]
    a = bench.group("10^7 values from a file", [RunKind(j, "scale-1e7"), RunKind(read, "scale-1e7"),
                                                RunKind(j, "shuffled-1e7"), RunKind(read, "shuffled-1e7"),
                                                RunKind(j, "empty")])
    b = bench.group("2*10^6 values", [RunKind(plain, "zigzag-2e6", rounds=p), RunKind(j, "zigzag-2e6")])
    c = bench.group("10^6 short cases through a pipe", [
        RunKind(j, "short-1e6", True), RunKind(write, "short-1e6", True), RunKind(plain, "short-1e6", True, p)])
    d = bench.group("a sparse case", [RunKind(j, "sparse-1e6"), RunKind(plain, "sparse-1e6", rounds=p)])
    e = bench.group("early failures and a long skip", [
        RunKind(j, "early-fail"), RunKind(plain, "early-fail", rounds=p), RunKind(j, "long-skip"),
        RunKind(read, "long-skip"), RunKind(j, "empty")])
    return pair_rows([
        ("scale-1e7:jolly/read-floor", a[0], a[1]), ("shuffled-1e7:jolly/read-floor", a[2], a[3]),
        ("scale-1e7:jolly/jolly-on-empty", a[0], a[4]), ("shuffled-1e7:jolly/jolly-on-empty", a[2], a[4]),
        ("zigzag-2e6:plain/jolly", b[0], b[1]), ("short-1e6-pipe:jolly/write-floor", c[0], c[1]),
        ("short-1e6-pipe:plain/jolly", c[2], c[0]), ("sparse-1e6:jolly/plain", d[0], d[1]),
        ("early-fail:jolly/plain", e[0], e[1]), ("early-fail:jolly/jolly-on-empty", e[0], e[4]),
        ("long-skip:jolly/read-floor", e[2], e[3])])


def stage_scale(bench, programs, args):
    def figures(t):  # median, least, largest seconds and median peak RSS over every round it ran
        times = [t.times[i] for i in t.ran()]
        return [t.median(), min(times), max(times), t.median_rss()]

    rows = []
    for k in range(3, 8):
        jolly, plain, *repeated = bench.group(f"the scale series at 10^{k}", [
            RunKind(programs.chosen, f"scale-1e{k}"),
            RunKind(programs.bench["plain"], f"scale-1e{k}", rounds=bench.plain_rounds)]
            + [RunKind(programs.chosen, f"scale-rep-1e{k}")] * (k <= 6))
        rows.append([10**k, *figures(jolly), *figures(plain),
                     repeated[0].median() / 10**7 * 1e9 if repeated else math.nan])
    return (["n", "jolly_s", "jolly_min_s", "jolly_max_s", "jolly_rss_kib", "stdio_s", "stdio_min_s", "stdio_max_s",
             "stdio_rss_kib", "rep_ns_per_value"], rows)


KERNEL_COLUMNS = ["ns", "rss_kib", "floor", "floor_lo", "floor_hi", "old_ns", "old", "old_lo", "old_hi"]


def stage_matrix(bench, programs, args):
    """A row per shape, a blank line between kinds; x is the plot's axis, a gap of one between kinds."""
    builds, vector = programs.builds, "avx2" if "avx2" in programs.builds else programs.chosen.kernel
    rows, x, kind = [], 0, None
    for name in args.shapes:
        _, shape_kind, size = name.split("-")
        n = int(float(size))
        values = n * (make_inputs.MATRIX_TOTAL // n)
        floor, plain, peer, *mine = bench.group(name, [
            RunKind(programs.bench["write_floor"], name),
            RunKind(programs.bench["plain"], name, rounds=bench.plain_rounds), RunKind(programs.bench["peer"], name)]
            + [RunKind(p, name) for p in programs.jolly()])
        by = {t.kind.program: t for t in mine}
        if kind is not None and shape_kind != kind:
            rows.append(None)
            x += 1
        kind = shape_kind

        def ratio(a, b):  # of two new builds by kernel, where both were timed
            return paired(by[builds[a]], by[builds[b]])[1] if a != b and {a, b} <= builds.keys() else math.nan

        row = [x, shape_kind, size, n, values // n, values] + [t.median() / values * 1e9 for t in (floor, plain, peer)]
        row += [paired(by[programs.chosen], peer)[1], ratio("portable", vector), ratio("avx2", "avx512")]
        for k, p in builds.items():
            old = by.get(programs.before.get(k))
            row += [by[p].median() / values * 1e9, by[p].median_rss(), *paired(by[p], floor)[1:]]
            row += [old.median() / values * 1e9, *paired(by[p], old)[1:]] if old else [math.nan] * 4
        rows.append(row)
        x += 1
    names = ["x", "kind", "size", "n", "cases", "values", "floor_ns", "plain_ns", "peer_ns", "chosen_peer",
             "portable_vector", "avx2_avx512"] + [f"{k}:{c}" for k in builds for c in KERNEL_COLUMNS]
    return names, rows, [("portable held to", vector)] if "portable" in builds else []


def stage_random(bench, programs, args):
    builds, values = list(programs.builds.values()), 2 * 10**6
    plain, *timings = bench.group("random-2e6", [RunKind(programs.bench["plain"], "random-2e6",
                                                         rounds=bench.plain_rounds)]
                                  + [RunKind(p, "random-2e6") for p in builds])
    rows = []
    for p, t in zip(builds, timings):
        both, median, low, high = paired(plain, t)
        rows.append([p.kernel, int(p.chosen), t.median() / values * 1e9, t.median(both) / values * 1e9,
                     plain.median(both) / values * 1e9, median, low, high, len(both)])
    return ["kernel", "chosen", "ns", "paired_ns", "plain_ns", "speedup", "speedup_lo", "speedup_hi", "rounds"], rows


# Where a sample of the profile falls, by its symbol: the first that matches.
PROFILE_PARTS = (("scan", ("scan_", "peek_ints")),
                 ("judging", ("judge_", "difference_set", "is_run", "set_run", "all_zero", "set_scattered")),
                 ("read_copy", ("_copy_to_iter", "copy_user", "rep_movs")))


def profile_shares(path, inputs, cpu):
    """The shares of perf's cpu-clock samples of path, run on each input in
    turn pinned to cpu, in PROFILE_PARTS and the rest; and their count."""
    record = os.path.join(os.path.dirname(path), "profile.perf")
    script = "; ".join(f'"$0" < "{i}" > /dev/null' for i in inputs)
    subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-o", record, "--", "taskset", "-c",
                    str(cpu), "sh", "-c", script, path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    report = subprocess.run(["perf", "report", "-i", record, "--stdio", "--sort", "symbol", "-q", "--percent-limit",
                             "0", "-F", "overhead,sample,symbol"], check=True, capture_output=True, text=True).stdout
    os.remove(record)
    shares, samples = {name: 0.0 for name, _ in PROFILE_PARTS} | {"rest": 0.0}, 0
    for fields in (line.split(None, 2) for line in report.splitlines()):
        if len(fields) == 3 and fields[0].endswith("%"):
            samples += int(fields[1])
            shares[next((name for name, marks in PROFILE_PARTS if any(m in fields[2] for m in marks)), "rest")] += \
                float(fields[0][:-1]) / 100
    return shares, samples


def long_shapes(args):  # the matrix shapes of 10^4 values or more, which the profile takes
    return [name for name in args.shapes if int(float(name.split("-")[2])) >= 10**4]


def stage_profile(bench, programs, args):
    rows = []
    for name in long_shapes(args):
        shares, samples = profile_shares(programs.chosen.path, [bench.input_path(name)] * 3, bench.cpu)
        _, kind, size = name.split("-")
        rows.append([kind, size, int(float(size)), samples, *(shares[p] for p, _ in PROFILE_PARTS), shares["rest"]])
    return ["kind", "size", "n", "samples", *(p for p, _ in PROFILE_PARTS), "rest"], rows, [
        ("profiled", f"{programs.chosen.label} ({programs.chosen.kernel}), perf record -e cpu-clock -F 20000, "
                     "each input three times")]


RUN_STAGE = {"empty": stage_empty, "files": stage_files, "scale": stage_scale, "matrix": stage_matrix,
             "random-2e6": stage_random, "profile": stage_profile}


def stage_inputs(stage, args):
    return {"empty": {"empty"},
            "files": {"empty", "scale-1e7", "shuffled-1e7", "zigzag-2e6", "short-1e6", "sparse-1e6", "early-fail",
                      "long-skip"},
            "scale": {f"scale-1e{k}" for k in range(3, 8)} | {f"scale-rep-1e{k}" for k in range(3, 7)},
            "matrix": set(args.shapes), "random-2e6": {"random-2e6"}, "profile": set(long_shapes(args))}[stage]


def build_meta(args, programs, dest, tools=(), timed=True):
    """The comment lines of every data file this run writes: datafile's, the builds, the rounds when timed."""
    compilers = {}
    for p in programs.jolly():
        compilers.setdefault(datafile.build_compiler(os.path.dirname(p.path)) or "not known", []).append(p.label)
    tools = [("compiler", "; ".join(f"{c} for {', '.join(labels)}" for c, labels in compilers.items())), *tools]
    try:
        meta = datafile.header(dest, args.allow_dirty, tools)
    except datafile.Failure as e:
        sys.exit(f"run: {e}")

    def shown(p):  # a path inside the source tree from its top; an older build's release
        inside = os.path.relpath(p.path, datafile.REPO)
        made = datafile.cmake_cache(os.path.dirname(p.path), "CMAKE_PROJECT_VERSION") if p.older else None
        return ((p.path if inside.startswith("..") else inside) + " (chosen)" * (p.chosen and not p.older)
                + (f" ({made})" if made else ""))

    meta += [("kernel chosen", programs.chosen.kernel), ("kernels of the build", ",".join(programs.facts.kernels)),
             ("builds", "; ".join(f"{p.label}={shown(p)}" for p in programs.jolly()))]
    if timed:
        meta += [("rounds", f"{args.rounds} (the plain program {args.plain_rounds}, the empty input "
                            f"{args.empty_rounds})"), ("cpu", f"runs pinned to core {args.cpu}")]
    return meta


def data_dir_args(parser):  # as run.py and instructions.py take them
    parser.add_argument("--data-dir", help="where the data files go (default BUILD/bench-data)")
    parser.add_argument("--update-docs", action="store_true", help="write the data files into docs/ (a clean tree)")
    parser.add_argument("--allow-dirty", action="store_true", help="write into docs/ from a dirty tree, marked")


def data_dir(args):
    if args.update_docs and args.data_dir:
        sys.exit("run: --update-docs writes into docs/: give it or --data-dir, not both")
    return datafile.DOCS if args.update_docs else args.data_dir or os.path.join(args.build, "bench-data")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add = parser.add_argument
    add("--build", default="build", help="build of the program as shipped, with -DJOLLY_BENCH=ON (default %(default)s)")
    add("--kernel", action="append", metavar="NAME=PATH", help="a jolly built with -DJOLLY_SCAN=NAME (repeatable)")
    add("--before", action="append", metavar="NAME=PATH",
        help="an older build: NAME chosen for an older default build, or a kernel's name (repeatable)")
    add("--before-label", default="before", metavar="LABEL",
        help="what the --before builds are, when not older releases (static, say): they are named LABEL-KERNEL, "
             "the empty stage's row jolly/LABEL (default %(default)s, the row jolly/older)")
    add("--inputs", help="input directory (default BUILD/bench-inputs)")
    add("--stages", default=",".join(STAGES), help="comma-separated stages to run (default %(default)s)")
    add("--shapes", default="*", help="comma-separated names or shell patterns of the matrix shapes (default: all)")
    add("--rounds", type=int, default=9, help="rounds of alternating runs (default %(default)s)")
    add("--plain-rounds", type=int, default=3, help="the first rounds the plain program runs in (default %(default)s)")
    add("--empty-rounds", type=int, default=101, help="rounds of the empty-input stage (default %(default)s)")
    own = sorted(os.sched_getaffinity(0))
    add("--cpu", type=int, default=own[-1], help="the core every timed run is pinned to (default %(default)s)")
    data_dir_args(parser)
    add("--targets", action="store_true", help="decide the targets on the data files there; time nothing")
    args = parser.parse_args()
    args.stages = args.stages.split(",")
    if not set(args.stages) <= set(STAGES) or not 1 <= args.plain_rounds <= args.rounds or args.cpu not in own:
        sys.exit(f"run: --stages takes some of {','.join(STAGES)}; --plain-rounds 1 to --rounds; --cpu one of "
                 f"{','.join(map(str, own))}")
    args.data_dir = data_dir(args)
    return args


def main():
    args = parse_args()
    if args.targets:
        sys.exit(0 if print_targets(args.data_dir, list(FILES)) else 1)
    programs = find_programs(args)
    edges = programs.facts.set_edge_lengths
    names, patterns = [name for name, _ in make_inputs.matrix_inputs(edges)], args.shapes.split(",")
    for pattern in patterns:
        if not fnmatch.filter(names, pattern):
            sys.exit(f"run: no matrix shape is named {pattern}")
    args.shapes = [n for n in names if any(fnmatch.fnmatchcase(n, p) for p in patterns)]
    meta = build_meta(args, programs, args.data_dir)
    inputs_dir = args.inputs or os.path.join(args.build, "bench-inputs")
    needed = set().union(*(stage_inputs(stage, args) for stage in args.stages))
    subprocess.run([sys.executable, os.path.join(HERE, "make_inputs.py"), "--dir", inputs_dir, "--jobs", "4",
                    "--edge-lengths", ",".join(map(str, edges)), "--only", ",".join(sorted(needed))], check=True)
    bench = Bench(programs.bench["measure_run"], inputs_dir, args.cpu, args.rounds, args.plain_rounds)
    for stage in args.stages:
        load, started = os.getloadavg()[0], time.time()
        names, rows, *more = RUN_STAGE[stage](bench, programs, args)
        seconds = f"{time.time() - started:.0f} s, load average {load:.2f} before, {os.getloadavg()[0]:.2f} after"
        datafile.write(os.path.join(args.data_dir, FILES[stage]), names, rows,
                       meta + [("stage", seconds)] + (more[0] if more else []))
    print(f"# jolly benchmarks: {', '.join(args.stages)}; commit {dict(meta)['commit']}\n")
    shown = [{"files": "file-runs"}.get(stage, stage) for stage in args.stages]
    shown += [f"matrix:{k}" for k in programs.builds if "matrix" in args.stages]
    both = all(os.path.exists(os.path.join(args.data_dir, FILES[s])) for s in ("matrix", "random-2e6"))
    shown += ["summary"] * (both and bool({"matrix", "random-2e6"} & set(args.stages)))
    for name in shown:
        print(f"{name} ({args.data_dir}):\n\n{doc_tables.render(name, args.data_dir)}")
    print_targets(args.data_dir, args.stages)
    drawn = f"; bench/plot.sh {args.data_dir} draws the matrix and the scale series"
    print("\nWritten: " + ", ".join(os.path.join(args.data_dir, FILES[s]) for s in args.stages)
          + drawn * bool({"matrix", "scale"} & set(args.stages)))


if __name__ == "__main__":
    main()
