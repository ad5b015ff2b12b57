#!/usr/bin/env python3
"""Times jolly beside its baselines, a data file per stage, and decides the targets.

  python3 bench/run.py --build BUILD [--kernel NAME=PATH]... [--before NAME=PATH]...
                       [--stages empty,files,scale,matrix,random-2e6,profile] [--shapes PATTERN,...]
                       [--rounds 9] [--plain-rounds 3] [--empty-rounds 101] [--cpu N] [--with-1e8]
                       [--before-label LABEL] [--data-dir DIR | --update-docs] [--allow-dirty] [--targets]

BUILD is a build made with -DJOLLY_BENCH=ON: its jolly is the program as
shipped; BUILD/bench/build_facts names the kernel it starts on here and the
case lengths around which the difference set changes form, which the matrix
straddles. --kernel NAME=PATH is a -DJOLLY_SCAN=NAME build; --before NAME=PATH
an older build, set against BUILD's jolly (NAME chosen) or a kernel's build;
--before-label names the --before builds otherwise when they are another
build of the same release (the shared binary beside the static one, say).

Writes the inputs where missing (bench/make_inputs.py, into BUILD/bench-inputs
unless --inputs), checks each program's verdicts on each input, then runs the
stages, each a group of run kinds (a program on an input) timed in
alternation: every member once per round, pinned to one core, each round
starting one member further on. A ratio of two programs' times is the median
and min-max of the per-round ratios, and beside it stand both programs'
medians over those same rounds. The plain std::cin + std::set program runs in
the first --plain-rounds rounds alone. Peak RSS is the child's own
(bench/measure_run.cpp).

Each stage writes its own data file (FILES below; a run of one stage rewrites
only its file) into BUILD/bench-data, or DIR, or with --update-docs docs/
(from a clean tree, or marked --allow-dirty), then prints its tables with
bench/doc_tables.py's renderers and the targets (TARGETS below) decided on
them. --targets decides them on the files in the data directory, times
nothing, and exits 1 if one is missed.
  empty       the empty input: jolly, the start-up floor (startup_floor.c),
              the plain program and an older default build
  files       10^7 values from a file against the read floor, 2*10^6 against
              the plain program, short cases through a pipe against the write
              floor, the memory of 10^7 values, sparse and early-failing cases
  scale       one case of 10^3..10^7 (10^8) values, and each case up to 10^6
              repeated to 10^7 values (bench/plot.sh)
  matrix      the m-* inputs (10^7 values each): every jolly build and older
              build beside the write floor, the plain program and the skilled
              peer (skilled_peer.cpp) (bench/plot_matrix.sh)
  random-2e6  every jolly build against the plain program
  profile     where the chosen build's time goes on the matrix shapes of
              10^4 values or more (not timed: perf record -e cpu-clock, each
              input run three times): the shares of its samples in the block
              scan, in judging (judge_case and the difference set), in the
              system's copy of the input (read(2)), and the rest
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

MIB = 1024.0
STAGES = ("empty", "files", "scale", "matrix", "random-2e6", "profile")
FILES = {"empty": "performance-empty.dat", "files": "performance-files.dat", "scale": "performance-scale.dat",
         "matrix": "performance-matrix.dat", "random-2e6": "performance-random-2e6.dat",
         "profile": "performance-profile.dat", "instructions": "performance-instructions.dat"}
TABLES = {"empty": ["empty"], "files": ["file-runs"], "scale": ["scale"], "matrix": ["matrix"],
          "random-2e6": ["random-2e6"], "profile": ["profile"], "instructions": ["instructions"]}

# ---------------------------------------------------------------- the targets


@dataclass(frozen=True)
class Target:
    """Every row `rows` picks of a stage's data file holds value op limit;
    value is a column's name or a function of (data, row). A target whose
    file, column or rows are not there (a kernel not timed) is not decided."""
    name: str
    stage: str
    value: str | Callable
    op: str
    limit: float
    rows: Callable = lambda data, row: True


def pair(name):
    return lambda data, row: row["pair"] == name


def above_empty(data, row):
    return (data.number(row, "a_rss_kib") - data.number(row, "b_rss_kib")) / MIB


def rss_ratio(data, row):
    return data.number(row, "a_rss_kib") / data.number(row, "b_rss_kib")


def chosen(column):
    return lambda data, row: data.number(row, f"{data.meta['kernel chosen']}:{column}")


def case_ns(data, row):
    """ns per value of the scale series: over the file of the case repeated to
    10^7 values where there is one, so that start-up is a small part."""
    rep = data.number(row, "rep_ns_per_value")
    return rep if not math.isnan(rep) else data.number(row, "jolly_s") / data.number(row, "n") * 1e9


def flatness(data, row):
    values = [case_ns(data, r) for r in data.rows if data.number(r, "n") >= 1e4]
    return max(values) / min(values)


def new_build(kernel=None, sample=None):
    return lambda data, row: (not row["program"].startswith("before-") and kernel in (None, row["kernel"])
                              and sample in (None, row["sample"]))


KERNEL_FLOOR_LIMITS = {"avx512": 3.5, "avx2": 4.5, "portable": 6.5}
# new / old on the shapes that were the slowest against the floor in 1.4.0: the
# random-order case of 10^7 values, zigzag cases of 10^6 and of 16,386 (the
# first length whose map is bits): the limit for each kernel's build
LONG_SHAPES = ("m-random-1e7", "m-zigzag-1e6", "m-zigzag-16386")
KERNEL_BEFORE_LIMITS = {"avx512": 0.75, "avx2": 0.85, "portable": 0.85}
# new / old on the shapes of cases of at least so many values, as 1.4.0 set
# them: (limit, fewest values)
KERNEL_BEFORE_ALL = {"avx512": (0.75, 1000), "avx2": (0.75, 513), "portable": (0.8, 513)}
AVX2_MID_LIMIT = 0.8  # the avx2 build against its older build, cases of 10^3 to 10^5 values
AVX2_TO_AVX512 = 1.2  # the avx2 build against the avx512 one, every shape
NOISE = 1.05  # new / old at most this counts as not slower, on any kernel and shape
RANDOM_2E6_SPEEDUPS = {"avx512": 500, "avx2": 300}
# in all, zigzag and random samples: the avx2 kernel at most 0.75 of 1.4.0's
# 48.2 and 38.3
INSTRUCTION_LIMITS = {"avx2": (36.2, 28.7), "portable": (60, 50)}
JUDGING_INSTRUCTIONS = 8
JUDGING_SHARE = 0.20  # of a long case's samples, every shape profiled
SAMPLES = ("callgrind-zigzag-1e6", "callgrind-random-1e4x100")


def long_shape(data, row):
    return f"m-{row['kind']}-{row['size']}" in LONG_SHAPES


TARGETS = [
    Target("empty input, jolly against a C program that reads its input and exits", "empty", "ratio", "<=", 1.05,
           pair("empty:jolly/startup-floor")),
    Target("empty input, jolly no slower than its older build (new / old)", "empty", "ratio", "<=", NOISE,
           pair("empty:jolly/older")),
    Target("(a) 10^7 from a file, against the read floor", "files", "ratio", "<=", 8, pair("scale-1e7:jolly/read-floor")),
    Target("(a) shuffled 10^7 from a file, against the read floor", "files", "ratio", "<=", 8,
           pair("shuffled-1e7:jolly/read-floor")),
    Target("(a) 2*10^6, speed-up over the iostream baseline (plain / jolly)", "files", "ratio", ">=", 100,
           pair("zigzag-2e6:plain/jolly")),
    Target("(b) 10^6 short cases through a pipe, against the write floor", "files", "ratio", "<=", 1.1,
           pair("short-1e6-pipe:jolly/write-floor")),
    Target("(a) memory above an empty run (MiB)", "files", above_empty, "<=", 1.5, pair("scale-1e7:jolly/jolly-on-empty")),
    Target("(a) shuffled: memory above an empty run (MiB)", "files", above_empty, "<=", 1.5,
           pair("shuffled-1e7:jolly/jolly-on-empty")),
    Target("(c) sparse case: memory against the iostream baseline", "files", rss_ratio, "<=", 0.25,
           pair("sparse-1e6:jolly/plain")),
    Target("(d) early failures: memory above an empty run (MiB)", "files", above_empty, "<=", 1.0,
           pair("early-fail:jolly/jolly-on-empty")),
    Target("scale series: ns per value from 10^4 values up, largest / smallest", "scale", flatness, "<=", 1.5,
           lambda data, row: row is data.rows[-1]),
    Target("matrix, cases of 2..1000 values: the chosen build at most 8× the write floor", "matrix",
           chosen("floor"), "<=", 8, lambda data, row: int(row["n"]) <= 1000),
    Target("matrix, the random-order 10^7 case: the chosen build at most 12× the write floor", "matrix",
           chosen("floor"), "<=", 12, lambda data, row: row["kind"] == "random" and int(row["n"]) == 10**7),
    Target("matrix, every shape: the chosen build faster than the skilled peer", "matrix", "chosen_peer", "<", 1),
    *[Target(f"matrix, every shape: the {k} build at most {limit:g}× the write floor", "matrix", f"{k}:floor", "<=",
             limit) for k, limit in KERNEL_FLOOR_LIMITS.items()],
    *[Target(f"matrix, random 10^7, zigzag 10^6 and 16,386: the {k} build at most {limit:g} of its older build's time",
             "matrix", f"{k}:old", "<=", limit, long_shape) for k, limit in KERNEL_BEFORE_LIMITS.items()],
    *[Target(f"matrix, cases of {fewest} values or more: the {k} build at most {limit:g}× its older build's time",
             "matrix", f"{k}:old", "<=", limit, lambda data, row, f=fewest: int(row["n"]) >= f)
      for k, (limit, fewest) in KERNEL_BEFORE_ALL.items()],
    Target(f"matrix, cases of 10^3 to 10^5 values: the avx2 build at most {AVX2_MID_LIMIT:g} of its older build's time",
           "matrix", "avx2:old", "<=", AVX2_MID_LIMIT, lambda data, row: 1000 <= int(row["n"]) <= 100000),
    Target(f"matrix, every shape: the avx2 build at most {AVX2_TO_AVX512:g}× the avx512 build's time", "matrix",
           "avx2_avx512", "<=", AVX2_TO_AVX512),
    *[Target(f"matrix, every shape: the {k} build no slower than its older build (new / old)", "matrix", f"{k}:old",
             "<=", NOISE) for k in (*KERNEL_FLOOR_LIMITS, "neon")],
    Target("matrix, every shape: the portable build at most 1.5× the time of the vector one", "matrix",
           "portable_vector", "<=", 1.5),
    *[Target(f"random-order 2*10^6, the {k} build: speed-up over the iostream baseline", "random-2e6", "speedup",
             ">=", limit, lambda data, row, k=k: row["kernel"] == k) for k, limit in RANDOM_2E6_SPEEDUPS.items()],
    Target(f"profile, every shape of 10^4 values or more: judging at most {JUDGING_SHARE:.0%} of the samples",
           "profile", "judging", "<=", JUDGING_SHARE),
    *[Target(f"instructions per value in all, the {k} kernel under valgrind, {sample}", "instructions", "total",
             "<=", limit, new_build(k, sample))
      for k, limits in INSTRUCTION_LIMITS.items() for sample, limit in zip(SAMPLES, limits)],
    Target("instructions per value in judging, every new build and sample", "instructions", "judge", "<=",
           JUDGING_INSTRUCTIONS, new_build()),
]
OPS = {"<=": operator.le, ">=": operator.ge, "<": operator.lt}


def decide(target, data):
    """(passed, figures) of a target on its data file, or None if not decided there."""
    if isinstance(target.value, str) and target.value not in data.names:
        return None
    value = ((lambda d, r: d.number(r, target.value)) if isinstance(target.value, str) else target.value)
    found = [(value(data, row), row) for row in data.rows if target.rows(data, row)]
    found = [(v, row) for v, row in found if not math.isnan(v)]
    if not found:
        return None
    held = sum(OPS[target.op](v, target.limit) for v, _ in found)
    worst, row = (min if target.op == ">=" else max)(found, key=lambda f: f[0])
    shown = f"{worst:.3f}"
    if isinstance(target.value, str) and target.value + "_lo" in data.names:
        shown += f" ({data.number(row, target.value + '_lo'):.3f}–{data.number(row, target.value + '_hi'):.3f})"
    if len(found) == 1:
        return held == 1, f"{shown} {target.op} {target.limit:g}"
    where = doc_tables.shape_name(data, row) if "kind" in row else row.get("program", "") + " " + row.get("sample", "")
    return held == len(found), f"{held} of {len(found)} {target.op} {target.limit:g}; worst {shown} ({where.strip()})"


def print_targets(data_dir, stages):
    rows = []
    for stage in stages:
        path = os.path.join(data_dir, FILES[stage])
        data = datafile.DataFile(path) if os.path.exists(path) else None
        for target in (t for t in TARGETS if t.stage == stage and data):
            decided = decide(target, data)
            if decided:
                rows.append([target.name, "PASS" if decided[0] else "MISS", decided[1]])
    print("\n" + doc_tables.markdown(["target", "result", "figures"], rows, left=3), end="")
    return all(row[1] == "PASS" for row in rows)


# ---------------------------------------------------------------- programs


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
    bench: dict  # the baselines and floors, by the name of their binary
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
    first = Program(facts.kernel, jolly, facts.kernel, chosen=True)
    builds = {facts.kernel: first}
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
    return Programs(first, builds, before, bench, facts)


# ---------------------------------------------------------------- timing


@dataclass(frozen=True)
class RunKind:
    """A program on an input, its output to /dev/null or through a pipe."""
    program: Program
    input_name: str
    through_pipe: bool = False
    rounds: int | None = None  # runs only in this many first rounds; None: every round

    def named(self):
        return self.input_name + ("-pipe" if self.through_pipe else "")


@dataclass
class Timing:
    """A run kind's wall seconds and peak RSS in KiB per round, None where it sat out."""
    kind: RunKind
    times: list = field(default_factory=list)
    rss: list = field(default_factory=list)

    def median(self, within=None):
        """The median wall seconds, over the rounds given or every round it ran."""
        return statistics.median(self.times[i] for i in (within or self.ran()))

    def ran(self):
        return [i for i, t in enumerate(self.times) if t is not None]


def paired(a, b):
    """a's time over b's in each round both ran: the rounds, and the ratios'
    median, least and largest."""
    both = [i for i in a.ran() if b.times[i] is not None]
    each = [a.times[i] / b.times[i] for i in both]
    return both, statistics.median(each), min(each), max(each)


def spawn(args, fds, cpu=None):
    """Starts args with the given descriptors in place of its 0, 1, 3...; with
    cpu, on that core alone: the child inherits the affinity of the thread
    that spawns it, which gets its own back at once."""
    actions = [(os.POSIX_SPAWN_DUP2, fd, target) for target, fd in fds.items()]
    own = os.sched_getaffinity(0)
    if cpu is not None:
        os.sched_setaffinity(0, {cpu})
    try:
        return os.posix_spawn(args[0], args, os.environ, file_actions=actions)
    finally:
        os.sched_setaffinity(0, own)


def run_once(bench, kind):
    """Wall seconds and peak RSS in KiB of one run, pinned to bench.cpu, timed
    by the launcher (bench/measure_run.cpp says why the runner does not spawn
    the program itself). Through a pipe, the verdicts go to cat on any other
    core, which writes them to /dev/null: every verdict's write(2) meets a
    reader."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    source = os.open(bench.input_path(kind.input_name), os.O_RDONLY)
    report_read, report_write = os.pipe()
    fds, reader = [devnull, source, report_read], None
    try:
        out = devnull
        if kind.through_pipe:
            read_end, out = os.pipe()
            reader = spawn(["/bin/cat"], {0: read_end, 1: devnull})
            os.close(read_end)
            fds.append(out)
        pid = spawn([bench.launcher, kind.program.path], {0: source, 1: out, 3: report_write}, bench.cpu)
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
        """Times kinds in alternation and returns their Timings in order. A
        kind with fewer rounds of its own sits out the later ones. Each round
        starts one member further on, so that no member always runs right
        after the same other one (after the plain program's seconds of work)."""
        rounds = rounds or self.rounds
        for kind in kinds:
            self.check(kind)
        for input_name in {kind.input_name for kind in kinds}:
            with open(self.input_path(input_name), "rb") as f:
                while f.read(1 << 20):
                    pass
        timings = [Timing(kind, [None] * rounds, [None] * rounds) for kind in kinds]
        for round_ in range(rounds):
            turn = round_ % len(timings)
            for timing in timings[turn:] + timings[:turn]:
                if round_ < (timing.kind.rounds or rounds):
                    timing.times[round_], timing.rss[round_] = run_once(self, timing.kind)
        spreads = sorted((max(t.times[i] for i in t.ran()) - min(t.times[i] for i in t.ran())) / t.median()
                         for t in timings)
        print(f"run: timed {name}: {rounds} rounds, {len(kinds)} members, min-max spread "
              f"{statistics.median(spreads) * 100:.0f}% of the median in the middle, {spreads[-1] * 100:.0f}% at most",
              file=sys.stderr, flush=True)
        return timings


# ---------------------------------------------------------------- the stages

PAIR_COLUMNS = ["pair", "a", "a_input", "b", "b_input", "a_s", "b_s", "ratio", "ratio_lo", "ratio_hi", "rounds",
                "a_rss_kib", "b_rss_kib"]


def pair_row(name, a, b):
    """Two timings compared, every figure over the rounds both ran."""
    both, median, low, high = paired(a, b)
    return [name, a.kind.program.label, a.kind.named(), b.kind.program.label, b.kind.named(), a.median(both),
            b.median(both), median, low, high, len(both), statistics.median(a.rss[i] for i in both),
            statistics.median(b.rss[i] for i in both)]


def stage_empty(bench, programs, args):
    run = [RunKind(programs.chosen, "empty"), RunKind(programs.bench["startup_floor"], "empty"),
           RunKind(programs.bench["plain"], "empty")]
    old = programs.before.get(programs.chosen.kernel)
    jolly, floor, plain, *before = bench.group("the empty input", run + ([RunKind(old, "empty")] if old else []),
                                               args.empty_rounds)
    rows = [pair_row("empty:jolly/startup-floor", jolly, floor), pair_row("empty:plain/startup-floor", plain, floor)]
    other = "older" if args.before_label == "before" else args.before_label
    return PAIR_COLUMNS, rows + [pair_row(f"empty:jolly/{other}", jolly, before[0]) for _ in before]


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
    return PAIR_COLUMNS, [
        pair_row("scale-1e7:jolly/read-floor", a[0], a[1]), pair_row("shuffled-1e7:jolly/read-floor", a[2], a[3]),
        pair_row("scale-1e7:jolly/jolly-on-empty", a[0], a[4]), pair_row("shuffled-1e7:jolly/jolly-on-empty", a[2], a[4]),
        pair_row("zigzag-2e6:plain/jolly", b[0], b[1]), pair_row("short-1e6-pipe:jolly/write-floor", c[0], c[1]),
        pair_row("short-1e6-pipe:plain/jolly", c[2], c[0]), pair_row("sparse-1e6:jolly/plain", d[0], d[1]),
        pair_row("early-fail:jolly/plain", e[0], e[1]), pair_row("early-fail:jolly/jolly-on-empty", e[0], e[4]),
        pair_row("long-skip:jolly/read-floor", e[2], e[3])]


def scale_powers(with_1e8):
    return list(range(3, (8 if with_1e8 else 7) + 1))


def stage_scale(bench, programs, args):
    def figures(t):  # median, least, largest seconds and median peak RSS over every round it ran
        if t is None:
            return [math.nan] * 4
        times = [t.times[i] for i in t.ran()]
        return [t.median(), min(times), max(times), statistics.median(t.rss[i] for i in t.ran())]

    rows = []
    for k in scale_powers(args.with_1e8):
        plain = RunKind(programs.bench["plain"], f"scale-1e{k}", rounds=bench.plain_rounds)
        repeated = RunKind(programs.chosen, f"scale-rep-1e{k}")
        jolly, *more = bench.group(f"the scale series at 10^{k}", [RunKind(programs.chosen, f"scale-1e{k}")]
                                   + [plain] * (k <= args.baseline_top) + [repeated] * (k <= 6))
        by = {t.kind: t for t in more}
        rep = by.get(repeated)
        rows.append([10**k, *figures(jolly), *figures(by.get(plain)), rep.median() / 10**7 * 1e9 if rep else math.nan])
    return (["n", "jolly_s", "jolly_min_s", "jolly_max_s", "jolly_rss_kib", "stdio_s", "stdio_min_s", "stdio_max_s",
             "stdio_rss_kib", "rep_ns_per_value"], rows)


KERNEL_COLUMNS = ["ns", "rss_kib", "floor", "floor_lo", "floor_hi", "old_ns", "old", "old_lo", "old_hi"]


def stage_matrix(bench, programs, args):
    """A row per shape, a blank line between kinds; x is the plot's axis, a gap of one between kinds."""
    vector = "avx2" if "avx2" in programs.builds else programs.chosen.kernel
    rows, x, kind = [], 0, None
    for name in args.shapes:
        _, shape_kind, size = name.split("-")
        n = int(float(size))
        cases = make_inputs.MATRIX_TOTAL // n
        values = n * cases
        kinds = [RunKind(programs.bench["write_floor"], name), RunKind(programs.bench["plain"], name,
                                                                       rounds=bench.plain_rounds),
                 RunKind(programs.bench["peer"], name)] + [RunKind(p, name) for p in programs.jolly()]
        floor, plain, peer, *mine = bench.group(name, kinds)
        by = {t.kind.program: t for t in mine}
        if kind is not None and shape_kind != kind:
            rows.append(None)
            x += 1
        kind = shape_kind
        builds = {k: by[p] for k, p in programs.builds.items()}
        portable = (paired(builds["portable"], builds[vector])[1] if "portable" in builds and vector != "portable"
                    else math.nan)
        avx2_avx512 = (paired(builds["avx2"], builds["avx512"])[1] if {"avx2", "avx512"} <= builds.keys()
                       else math.nan)
        row = [x, shape_kind, size, n, cases, values, floor.median() / values * 1e9, plain.median() / values * 1e9,
               peer.median() / values * 1e9, paired(by[programs.chosen], peer)[1], portable, avx2_avx512]
        for k, timing in builds.items():
            old = by.get(programs.before.get(k))
            row += [timing.median() / values * 1e9, statistics.median(timing.rss[i] for i in timing.ran()),
                    *paired(timing, floor)[1:]]
            row += [old.median() / values * 1e9, *paired(timing, old)[1:]] if old else [math.nan] * 4
        rows.append(row)
        x += 1
    names = ["x", "kind", "size", "n", "cases", "values", "floor_ns", "plain_ns", "peer_ns", "chosen_peer",
             "portable_vector", "avx2_avx512"] + [f"{k}:{c}" for k in programs.builds for c in KERNEL_COLUMNS]
    return names, rows, [("portable held to", vector)] if "portable" in programs.builds else []


def stage_random(bench, programs, args):
    values = 2 * 10**6
    builds = list(programs.builds.values())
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
    shares = {name: 0.0 for name, _ in PROFILE_PARTS} | {"rest": 0.0}
    samples = 0
    for line in report.splitlines():
        fields = line.split(None, 2)
        if len(fields) < 3 or not fields[0].endswith("%"):
            continue
        share, symbol = float(fields[0][:-1]) / 100, fields[2]
        samples += int(fields[1])
        part = next((name for name, marks in PROFILE_PARTS if any(m in symbol for m in marks)), "rest")
        shares[part] += share
    return shares, samples


def stage_profile(bench, programs, args):
    rows = []
    for name in args.shapes:
        n = int(float(name.split("-")[2]))
        if n < 10**4:
            continue
        path = os.path.join(bench.inputs_dir, name + ".txt")
        shares, samples = profile_shares(programs.chosen.path, [path] * 3, bench.cpu)
        _, kind, size = name.split("-")
        rows.append([kind, size, n, samples, *(shares[p] for p, _ in PROFILE_PARTS), shares["rest"]])
    return ["kind", "size", "n", "samples", *(p for p, _ in PROFILE_PARTS), "rest"], rows, [
        ("profiled", f"{programs.chosen.label} ({programs.chosen.kernel}), perf record -e cpu-clock -F 20000, "
                     "each input three times")]


RUN_STAGE = {"empty": stage_empty, "files": stage_files, "scale": stage_scale, "matrix": stage_matrix,
             "random-2e6": stage_random, "profile": stage_profile}


def stage_inputs(stage, args):
    return {"empty": {"empty"},
            "files": {"empty", "scale-1e7", "shuffled-1e7", "zigzag-2e6", "short-1e6", "sparse-1e6", "early-fail",
                      "long-skip"},
            "scale": {f"scale-1e{k}" for k in scale_powers(args.with_1e8)} | {f"scale-rep-1e{k}" for k in range(3, 7)},
            "matrix": set(args.shapes), "random-2e6": {"random-2e6"},
            "profile": {s for s in args.shapes if int(float(s.split("-")[2])) >= 10**4}}[stage]


# ---------------------------------------------------------------- main


def build_meta(args, programs, dest, tools=(), timed=True):
    """The comment lines of every data file this run writes: datafile's, the
    builds, and for timed runs the rounds."""
    compilers = {}
    for p in programs.jolly():
        compilers.setdefault(datafile.build_compiler(os.path.dirname(p.path)) or "not known", []).append(p.label)
    tools = [("compiler", "; ".join(f"{c} for {', '.join(labels)}" for c, labels in compilers.items())), *tools]
    try:
        meta = datafile.header(dest, args.allow_dirty, tools)
    except datafile.Failure as e:
        sys.exit(f"run: {e}")

    def shown(path):  # inside the source tree, as a path from its top
        inside = os.path.relpath(path, datafile.REPO)
        return path if inside.startswith("..") else inside

    def release(p):
        made = datafile.cmake_cache(os.path.dirname(p.path), "CMAKE_PROJECT_VERSION")
        return f" ({made})" if made and p.older else ""

    builds = "; ".join(f"{p.label}={shown(p.path)}" + (" (chosen)" if p.chosen and not p.older else "") + release(p)
                       for p in programs.jolly())
    meta += [("kernel chosen", programs.chosen.kernel), ("kernels of the build", ",".join(programs.facts.kernels)),
             ("builds", builds)]
    if timed:
        meta += [("rounds", f"{args.rounds} (the plain program {args.plain_rounds}, the empty input "
                            f"{args.empty_rounds})"), ("cpu", f"runs pinned to core {args.cpu}")]
    return meta


def data_dir_args(parser):
    """The options of where the data files go, as run.py and instructions.py take them."""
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
    add("--gen-jobs", type=int, default=4, help="inputs written at once where missing (default %(default)s)")
    add("--with-1e8", action="store_true", help="carry the scale series up to 10^8 values")
    add("--baseline-top", type=int, default=7,
        help="largest power of ten the plain program runs in the scale series (default %(default)s)")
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
    names = [name for name, _ in make_inputs.matrix_inputs(edges)]
    for pattern in args.shapes.split(","):
        if not fnmatch.filter(names, pattern):
            sys.exit(f"run: no matrix shape is named {pattern}")
    args.shapes = [n for n in names if any(fnmatch.fnmatchcase(n, p) for p in args.shapes.split(","))]
    meta = build_meta(args, programs, args.data_dir)
    inputs_dir = args.inputs or os.path.join(args.build, "bench-inputs")
    needed = set().union(*(stage_inputs(stage, args) for stage in args.stages))
    subprocess.run([sys.executable, os.path.join(HERE, "make_inputs.py"), "--dir", inputs_dir, "--jobs",
                    str(args.gen_jobs), "--edge-lengths", ",".join(map(str, edges)), "--only", ",".join(sorted(needed))]
                   + (["--with-1e8"] if args.with_1e8 else []), check=True)
    bench = Bench(programs.bench["measure_run"], inputs_dir, args.cpu, args.rounds, args.plain_rounds)
    print(f"run: the chosen kernel is {programs.chosen.kernel}; the set's edge lengths {edges}; pinned to core "
          f"{bench.cpu}; the data files go to {args.data_dir}", file=sys.stderr, flush=True)
    for stage in args.stages:
        load, started = os.getloadavg()[0], time.time()
        names, rows, *more = RUN_STAGE[stage](bench, programs, args)
        seconds = f"{time.time() - started:.0f} s, load average {load:.2f} before, {os.getloadavg()[0]:.2f} after"
        datafile.write(os.path.join(args.data_dir, FILES[stage]), names, rows,
                       meta + [("stage", seconds)] + (more[0] if more else []))
    print(f"# jolly benchmarks: {', '.join(args.stages)}; commit {dict(meta)['commit']}\n")
    shown = [t for stage in args.stages for t in TABLES[stage]]
    shown += [f"matrix:{k}" for k in programs.builds if "matrix" in args.stages]
    both = all(os.path.exists(os.path.join(args.data_dir, FILES[s])) for s in ("matrix", "random-2e6"))
    shown += ["summary"] * (both and bool({"matrix", "random-2e6"} & set(args.stages)))
    for name in shown:
        print(f"{name} ({args.data_dir}):\n\n{doc_tables.render(name, args.data_dir)}")
    print_targets(args.data_dir, args.stages)
    print("\nWritten: " + ", ".join(os.path.join(args.data_dir, FILES[s]) for s in args.stages)
          + ("; draw them with bench/plot_matrix.sh and bench/plot.sh" if {"matrix", "scale"} & set(args.stages) else ""))


if __name__ == "__main__":
    main()
