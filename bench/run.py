#!/usr/bin/env python3
"""Times jolly beside its baselines and decides the performance targets.

  python3 bench/run.py --build BUILD [--kernel NAME=PATH]... [--before NAME=PATH]...
                       [--rounds 9] [--plain-rounds 3] [--empty-rounds 101] [--cpu N]
                       [--only-matrix | --skip-matrix] [--shapes PATTERN,...]
                       [--instructions] [--with-1e8] [--data-dir DIR]

BUILD is a build made with -DJOLLY_BENCH=ON: its jolly is the program as
shipped, which starts on the fastest block-scan kernel this processor runs;
BUILD/bench/build_facts says which one, and gives the case lengths around
which the difference set changes form, which the matrix's inputs straddle.
--kernel NAME=PATH is a jolly built with -DJOLLY_SCAN=NAME (any kernel of the
build), timed in the same rounds; --before NAME=PATH an older build, NAME
`chosen` for an older default build (set against BUILD's jolly) or a kernel's
name for an older -DJOLLY_SCAN=NAME build (set against that kernel's build).

Builds nothing. Writes the inputs with bench/make_inputs.py where they are
missing (into BUILD/bench-inputs unless --inputs says otherwise), checks each
program's verdicts on each input once, then runs the stages, each a group of
run kinds (a program on an input) timed in alternation: every member runs once
per round, pinned to one core (--cpu), each round starting one member further
on. Every ratio of two programs' times is taken within a round and reported as
the median and the min-max spread of the per-round ratios; the targets are
decided on those medians. The plain std::cin + std::set program runs only in
the first --plain-rounds rounds, so its ratios come from those. Peak RSS is
getrusage of the child alone (bench/measure_run.cpp).

The stages:
  empty input    jolly, the start-up floor (bench/startup_floor.c), the plain
                 program and an older default build on the empty input
  file runs      10^7 values from a file against the read floor, 2*10^6
                 against the plain program, short cases through a pipe, and
                 the memory of sparse and early-failing cases
  scale series   one case of 10^3..10^7 (10^8) values, for bench/plot.sh
  shape matrix   the m-* inputs of make_inputs.py (10^7 values each): every
                 jolly build and older build beside the write floor (reading
                 the input plus one write(2) per line), the plain program and
                 the skilled peer (bench/skilled_peer.cpp)
  random-2e6     every jolly build against the plain program
  instructions   (--instructions; slow) instructions per value under valgrind
                 --tool=callgrind on two samples cut from the matrix inputs:
                 callgrind-zigzag-1e6 (the first 1,000,001 numbers of
                 m-zigzag-1e7: its count and 10^6 values, so Not jolly) and
                 callgrind-random-1e4x100 (the first 100 lines of
                 m-random-1e4), split by function with callgrind_annotate
                 --inclusive=no into the block scan (functions whose name holds
                 scan_) and judging (judge_case, judge_batch, insert_bits and
                 difference_set's members). Valgrind has no AVX-512: the kernel
                 a build runs under it is asked of its build_facts under
                 valgrind where there is one.

It prints each stage's tables and the targets with PASS or MISS, and writes
the data files (docs/ unless --data-dir says otherwise) that bench/plot.sh,
bench/plot_matrix.sh and bench/doc_tables.py read: performance-matrix.dat,
performance-scale.dat, performance-random-2e6.dat, performance-instructions.dat,
each a header line of column names (MATRIX_COLUMNS and the other *_COLUMNS
below, the one place they are defined), then comment lines naming the
processor, the builds and their kernels, the commit, the date and the rounds,
then a row per line.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import datetime
import fnmatch
import math
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Callable

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MIB = 1024.0
sys.path.insert(0, HERE)
import make_inputs  # noqa: E402  (the shapes' names and sizes)

# The targets. Against the floor, per shape of the matrix: cases of 2..1000
# values, and the random-order 10^7 case, for the program as shipped.
SMALL_CASES_LIMIT = 8
RANDOM_1E7_LIMIT = 12
EMPTY_LIMIT = 1.05  # jolly's empty run against startup_floor's
# Each kernel's build against the write floor on every shape: the chosen
# kernel on a processor with AVX-512 (avx512), the AVX2 and the portable one.
KERNEL_FLOOR_LIMITS = {"avx512": 3.5, "avx2": 4.5, "portable": 6.5}
# Each kernel's build against its own older build, new / old on every shape of
# cases of at least so many values: (limit, fewest values in a case).
KERNEL_BEFORE_LIMITS = {"avx512": (0.75, 1000), "avx2": (0.75, 513), "portable": (0.8, 513)}
NOISE = 1.05  # new / old at most this counts as not slower, on any kernel
PORTABLE_AGAINST_VECTOR = 1.5  # the portable build against the avx2 one (or the chosen one)
# The plain program's time on random-2e6 over each kernel's build's.
RANDOM_2E6_SPEEDUPS = {"avx512": 500, "avx2": 300}
# The file runs: 10^7 values against the read floor, 2*10^6 against the plain
# program, short cases through a pipe against the write floor; the memory
# above an empty run in MiB, and against the plain program; the scale series'
# ns per value, largest over smallest from 10^4 values up.
FILE_READ_FLOOR_LIMIT = 8
ZIGZAG_2E6_SPEEDUP = 100
PIPE_LIMIT = 1.1
MEMORY_ABOVE_EMPTY_MIB = 1.5
EARLY_FAIL_MEMORY_MIB = 1.0
SPARSE_MEMORY_AGAINST_PLAIN = 0.25
SCALE_FLATNESS = 1.5
# Instructions per value under callgrind on each sample (zigzag, random), in
# all for the kernel a build runs under valgrind, and in judging for every
# build.
INSTRUCTION_LIMITS = {"avx2": (40, 35), "portable": (60, 50)}
JUDGE_INSTRUCTIONS = 15
SAMPLE_VALUES = 10**6  # values in each callgrind sample
CALLGRIND_JOBS = 4


# ---------------------------------------------------------------- programs


@dataclass(frozen=True)
class BuildFacts:
    """What BUILD/bench/build_facts says of its build on this processor."""
    kernel: str  # the kernel the program starts on
    kernels: tuple[str, ...]  # every kernel of the build, fastest first
    runs: tuple[str, ...]  # those this processor runs
    set_edge_lengths: tuple[int, ...]


@dataclass(frozen=True)
class Program:
    label: str  # as the tables and data files name it
    path: str
    kernel: str | None = None  # the block-scan kernel a jolly build runs
    chosen: bool = False  # the --build binary
    older: bool = False
    verdicts: bool = True  # floors print none to check


@dataclass
class Programs:
    chosen: Program
    builds: dict[str, Program]  # every jolly build by its kernel, the chosen one included
    before: dict[str, Program]  # older builds by the kernel of the build they are set against
    plain: Program
    peer: Program
    read_floor: Program
    write_floor: Program
    startup_floor: Program
    launcher: str
    facts: BuildFacts

    def jolly(self):
        """Every jolly build, new ones first, the chosen one first of all."""
        return list(self.builds.values()) + list(self.before.values())


def read_facts(path, under_valgrind=False):
    command = (["valgrind", "--tool=none", "-q", path] if under_valgrind else [path])
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"run: {' '.join(command)} failed: {done.stderr.strip()}")
    values = dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)
    try:
        return BuildFacts(values["kernel"], tuple(values["kernels"].split(",")), tuple(values["runs"].split(",")),
                          tuple(int(n) for n in values["set_edge_lengths"].split(",")))
    except (KeyError, ValueError):
        sys.exit(f"run: {path} printed {done.stdout!r}, not the facts of a build")


def facts_beside(jolly_path):
    """The build_facts of the build a jolly binary lies in, if it has one."""
    path = os.path.join(os.path.dirname(jolly_path), "bench", "build_facts")
    return path if os.access(path, os.X_OK) else None


def named_paths(pairs, flag):
    named = {}
    for pair in pairs or []:
        name, sep, path = pair.partition("=")
        if not sep or not name or not path:
            sys.exit(f"run: {flag} takes NAME=PATH, not {pair}")
        if name in named:
            sys.exit(f"run: {flag} {name} given twice")
        if not os.access(path, os.X_OK):
            sys.exit(f"run: {flag} {pair}: {path} is not an executable")
        named[name] = os.path.abspath(path)
    return named


def find_programs(args):
    bench_dir = os.path.join(args.build, "bench")
    needed = {name: os.path.join(bench_dir, name) for name in
              ("baseline_stdio", "skilled_peer", "read_floor", "write_floor", "startup_floor", "measure_run",
               "build_facts")}
    needed["jolly"] = os.path.join(args.build, "jolly")
    for path in needed.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"run: no {path}: configure with -DJOLLY_BENCH=ON and build first")
    facts = read_facts(needed["build_facts"])
    chosen = Program(facts.kernel, os.path.abspath(needed["jolly"]), facts.kernel, chosen=True)
    builds = {facts.kernel: chosen}
    for name, path in named_paths(args.kernel, "--kernel").items():
        if name in builds:
            sys.exit(f"run: --kernel {name}: {needed['jolly']} runs {name} already")
        beside = facts_beside(path)
        if beside and read_facts(beside).kernel != name:
            sys.exit(f"run: --kernel {name}={path}: its build_facts says it runs {read_facts(beside).kernel}")
        builds[name] = Program(name, path, name)
    before = {}
    for name, path in named_paths(args.before, "--before").items():
        kernel = facts.kernel if name == "chosen" else name
        if kernel not in builds:
            sys.exit(f"run: --before {name}: no build of {kernel} to set it against (give --kernel {kernel}=PATH)")
        if kernel in before:
            sys.exit(f"run: --before {name}: {kernel}'s older build given twice (chosen runs {facts.kernel})")
        before[kernel] = Program(f"before-{kernel}", path, kernel, chosen=name == "chosen", older=True)

    def floor(name):
        return Program(name, needed[name], verdicts=False)

    return Programs(chosen, builds, before, Program("plain", needed["baseline_stdio"]),
                    Program("peer", needed["skilled_peer"]), floor("read_floor"), floor("write_floor"),
                    floor("startup_floor"), needed["measure_run"], facts)


# ---------------------------------------------------------------- timing


@dataclass(frozen=True)
class RunKind:
    """A program on an input, its output to /dev/null or through a pipe."""
    program: Program
    input_name: str
    through_pipe: bool = False
    rounds: int | None = None  # runs only in this many first rounds; None: every round


@dataclass
class Timing:
    """A run kind's wall seconds and peak RSS per round, None where it sat out."""
    kind: RunKind
    times: list = field(default_factory=list)
    rss_kib: list = field(default_factory=list)

    def ran(self, values):
        return [v for v in values if v is not None]

    @property
    def median(self):
        return statistics.median(self.ran(self.times))

    @property
    def low(self):
        return min(self.ran(self.times))

    @property
    def high(self):
        return max(self.ran(self.times))

    @property
    def rss(self):
        return statistics.median(self.ran(self.rss_kib))


@dataclass(frozen=True)
class Ratio:
    """a's time over b's, per round in which both ran: the median and spread."""
    median: float
    low: float
    high: float
    rounds: int

    @staticmethod
    def of(a: Timing, b: Timing) -> "Ratio":
        each = [x / y for x, y in zip(a.times, b.times) if x is not None and y is not None]
        if not each:
            sys.exit(f"run: {a.kind.program.label} and {b.kind.program.label} never ran in one round")
        return Ratio(statistics.median(each), min(each), max(each), len(each))

    def inverse(self) -> "Ratio":
        return Ratio(1 / self.median, 1 / self.high, 1 / self.low, self.rounds)

    def __str__(self):
        return f"{self.median:.3f} ({self.low:.3f}–{self.high:.3f})"


@dataclass
class Bench:
    """Where and how runs are timed, and every run kind timed so far."""
    launcher: str
    inputs_dir: str
    cpu: int
    rounds: int
    plain_rounds: int
    empty_rounds: int
    commit: str = "unknown"  # of the source tree when the run began
    timed: list = field(default_factory=list)
    checked: set = field(default_factory=set)

    def input_path(self, name, suffix=".txt"):
        return os.path.join(self.inputs_dir, name + suffix)


def spawn(args, fds, cpu=None):
    """Starts args with the given descriptors in place of its 0, 1, 3...; with
    cpu, on that core alone: the child inherits the affinity of the thread
    that spawns it, which gets its own back at once."""
    actions = [(os.POSIX_SPAWN_DUP2, fd, target) for target, fd in fds.items()]
    if cpu is None:
        return os.posix_spawn(args[0], args, os.environ, file_actions=actions)
    own = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {cpu})
    try:
        return os.posix_spawn(args[0], args, os.environ, file_actions=actions)
    finally:
        os.sched_setaffinity(0, own)


def run_once(bench, path, input_path, through_pipe):
    """Wall seconds and peak RSS in KiB of one run of path on input_path,
    pinned to bench.cpu. The launcher times the run and reads the child's
    rusage; see bench/measure_run.cpp for why the runner does not spawn path
    itself."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    source = os.open(input_path, os.O_RDONLY)
    report_read, report_write = os.pipe()
    try:
        if through_pipe:
            # The verdicts go through a pipe to cat, on any other core, which
            # writes them to /dev/null: every verdict's write(2) meets a reader.
            read_end, write_end = os.pipe()
            pid = spawn([bench.launcher, path], {0: source, 1: write_end, 3: report_write}, bench.cpu)
            os.close(write_end)
            reader = spawn(["/bin/cat"], {0: read_end, 1: devnull})
            os.close(read_end)
        else:
            pid = spawn([bench.launcher, path], {0: source, 1: devnull, 3: report_write}, bench.cpu)
        os.close(report_write)
        report_write = -1
        with os.fdopen(report_read) as report:
            report_read = -1
            line = report.read().split()
        _, status = os.waitpid(pid, 0)
        if through_pipe:
            _, reader_status = os.waitpid(reader, 0)
            if reader_status != 0:
                sys.exit(f"run: cat failed on the output of {path}")
    finally:
        for fd in (source, devnull, report_read, report_write):
            if fd >= 0:
                os.close(fd)
    if status != 0 or len(line) != 5 or line[4] != "0":
        sys.exit(f"run: {path} < {input_path} failed: launcher status {status}, report {line}")
    return float(line[0]), int(line[1])


def check_verdicts(bench, kind):
    """Stops the run unless the program's output on the input is its .expected."""
    key = (kind.program.path, kind.input_name)
    if not kind.program.verdicts or key in bench.checked:
        return
    with open(bench.input_path(kind.input_name), "rb") as source:
        got = subprocess.run([kind.program.path], stdin=source, capture_output=True, check=True).stdout
    with open(bench.input_path(kind.input_name, ".expected"), "rb") as expected:
        if got != expected.read():
            sys.exit(f"run: {kind.program.path} < {bench.input_path(kind.input_name)} does not give its .expected")
    bench.checked.add(key)


def warm(input_path):
    with open(input_path, "rb") as f:
        while f.read(1 << 20):
            pass


def time_group(bench, name, kinds, rounds):
    """Times kinds in alternation, rounds rounds (a kind with fewer rounds of
    its own sits out the later ones), and returns their Timings in order. Each
    round starts one member further on, so that no member always runs right
    after the same other one (after the plain program's seconds of work, say)."""
    for kind in kinds:
        check_verdicts(bench, kind)
    for input_name in {kind.input_name for kind in kinds}:
        warm(bench.input_path(input_name))
    timings = [Timing(kind, [None] * rounds, [None] * rounds) for kind in kinds]
    print(f"run: timing {name} ({rounds} rounds, {len(kinds)} members)", file=sys.stderr, flush=True)
    for round_ in range(rounds):
        turn = round_ % len(timings)
        for timing in timings[turn:] + timings[:turn]:
            if round_ >= (timing.kind.rounds or rounds):
                continue
            elapsed, rss = run_once(bench, timing.kind.program.path, bench.input_path(timing.kind.input_name),
                                    timing.kind.through_pipe)
            timing.times[round_] = elapsed
            timing.rss_kib[round_] = rss
    bench.timed += timings
    return timings


# ---------------------------------------------------------------- targets


@dataclass(frozen=True)
class Target:
    name: str
    ok: bool
    figures: str


def at_most(name, ratio, limit, detail=""):
    return Target(name, ratio.median <= limit, f"{ratio} ≤ {limit:g}{detail}")


def at_least(name, ratio, limit, detail=""):
    return Target(name, ratio.median >= limit, f"{ratio} ≥ {limit:g}{detail}")


def over_shapes(name, pairs, limit):
    """A target held on every shape: pairs of (shape name, Ratio), none empty."""
    passed = sum(ratio.median <= limit for _, ratio in pairs)
    worst, ratio = max(pairs, key=lambda pair: pair[1].median)
    return Target(name, passed == len(pairs), f"{passed} of {len(pairs)} shapes ≤ {limit:g}; worst {ratio} ({worst})")


# ---------------------------------------------------------------- stage: empty input


@dataclass
class EmptyResult:
    jolly: Timing
    floor: Timing
    plain: Timing
    before: Timing | None
    against_floor: Ratio
    against_before: Ratio | None  # new / old


def stage_empty(bench, programs):
    kinds = [RunKind(programs.chosen, "empty"), RunKind(programs.startup_floor, "empty"),
             RunKind(programs.plain, "empty")]
    old = programs.before.get(programs.chosen.kernel)
    if old:
        kinds.append(RunKind(old, "empty"))
    timings = time_group(bench, "the empty input", kinds, bench.empty_rounds)
    jolly, floor, plain = timings[:3]
    before = timings[3] if old else None
    return EmptyResult(jolly, floor, plain, before, Ratio.of(jolly, floor), Ratio.of(jolly, before) if old else None)


def empty_targets(result):
    return [at_most("empty input, against a C program that reads its input and exits", result.against_floor,
                    EMPTY_LIMIT, f": {fmt_time(result.jolly.median)} / {fmt_time(result.floor.median)}")]


# ---------------------------------------------------------------- stage: file runs


@dataclass
class FileRunsResult:
    zigzag_vs_read_floor: Ratio
    shuffled_vs_read_floor: Ratio
    plain_vs_zigzag_2e6: Ratio  # the plain program's time over jolly's
    pipe_vs_write_floor: Ratio
    zigzag_rss: float  # jolly's peak RSS in KiB
    shuffled_rss: float
    sparse_rss: float
    plain_sparse_rss: float
    early_fail_rss: float
    long_skip_vs_read_floor: Ratio


def stage_file_runs(bench, programs):
    j, plain, read_floor = programs.chosen, programs.plain, programs.read_floor
    p = bench.plain_rounds
    a = time_group(bench, "10^7 values from a file", [
        RunKind(j, "scale-1e7"), RunKind(read_floor, "scale-1e7"),
        RunKind(j, "shuffled-1e7"), RunKind(read_floor, "shuffled-1e7")], bench.rounds)
    b = time_group(bench, "2*10^6 values", [RunKind(j, "zigzag-2e6"), RunKind(plain, "zigzag-2e6", rounds=p)],
                   bench.rounds)
    c = time_group(bench, "10^6 short cases through a pipe", [
        RunKind(j, "short-1e6", True), RunKind(programs.write_floor, "short-1e6", True),
        RunKind(plain, "short-1e6", True, rounds=p)], bench.rounds)
    d = time_group(bench, "a sparse case", [RunKind(j, "sparse-1e6"), RunKind(plain, "sparse-1e6", rounds=p)],
                   bench.rounds)
    e = time_group(bench, "early failures and a long skip", [
        RunKind(j, "early-fail"), RunKind(plain, "early-fail", rounds=p),
        RunKind(j, "long-skip"), RunKind(read_floor, "long-skip")], bench.rounds)
    return FileRunsResult(Ratio.of(a[0], a[1]), Ratio.of(a[2], a[3]), Ratio.of(b[1], b[0]), Ratio.of(c[0], c[1]),
                          a[0].rss, a[2].rss, d[0].rss, d[1].rss, e[0].rss, Ratio.of(e[2], e[3]))


def file_run_targets(result, empty):
    base = empty.jolly.rss

    def above(name, rss, limit):
        value = (rss - base) / MIB
        return Target(name, value <= limit, f"{value:.2f} ≤ {limit:g}: {rss / MIB:.2f} - {base / MIB:.2f} (MiB)")

    sparse = result.sparse_rss / result.plain_sparse_rss
    return [
        at_most("(a) 10^7 from a file, against the read floor", result.zigzag_vs_read_floor, FILE_READ_FLOOR_LIMIT),
        at_most("(a) shuffled 10^7 from a file, against the read floor", result.shuffled_vs_read_floor,
                FILE_READ_FLOOR_LIMIT),
        at_least("(a) 2*10^6, speed-up over the iostream baseline", result.plain_vs_zigzag_2e6, ZIGZAG_2E6_SPEEDUP),
        at_most("(b) 10^6 short cases through a pipe, against the write floor", result.pipe_vs_write_floor,
                PIPE_LIMIT),
        above("(a) memory above an empty run", result.zigzag_rss, MEMORY_ABOVE_EMPTY_MIB),
        above("(a) shuffled: memory above an empty run", result.shuffled_rss, MEMORY_ABOVE_EMPTY_MIB),
        Target("(c) memory against the iostream baseline", sparse <= SPARSE_MEMORY_AGAINST_PLAIN,
               f"{sparse:.2f} ≤ {SPARSE_MEMORY_AGAINST_PLAIN:g}: {result.sparse_rss / MIB:.2f} / "
               f"{result.plain_sparse_rss / MIB:.2f} (MiB)"),
        above("(d) early failures: memory above an empty run", result.early_fail_rss, EARLY_FAIL_MEMORY_MIB),
    ]


# ---------------------------------------------------------------- stage: scale series


@dataclass
class ScalePoint:
    k: int  # one case of 10^k values
    jolly: Timing
    plain: Timing | None  # up to --baseline-top
    repeated: Timing | None  # the case repeated to 10^7 values, for k <= 6
    plain_over_jolly: Ratio | None

    @property
    def ns_per_value(self):
        """Cases below 10^7 values are timed in files of 10^7 values, so that
        start-up is a small part of what is divided."""
        if self.repeated:
            return self.repeated.median / 10**7 * 1e9
        return self.jolly.median / 10**self.k * 1e9


@dataclass
class ScaleResult:
    points: list

    def flatness(self):
        """Largest over smallest ns per value from 10^4 values up."""
        flat = [p.ns_per_value for p in self.points if p.k >= 4]
        return max(flat) / min(flat)


def scale_powers(with_1e8):
    return list(range(3, (8 if with_1e8 else 7) + 1))


def stage_scale(bench, programs, with_1e8, baseline_top):
    points = []
    for k in scale_powers(with_1e8):
        kinds = [RunKind(programs.chosen, f"scale-1e{k}")]
        if k <= baseline_top:
            kinds.append(RunKind(programs.plain, f"scale-1e{k}", rounds=bench.plain_rounds))
        if k <= 6:
            kinds.append(RunKind(programs.chosen, f"scale-rep-1e{k}"))
        timings = time_group(bench, f"the scale series at 10^{k}", kinds, bench.rounds)
        plain = timings[1] if k <= baseline_top else None
        repeated = timings[-1] if k <= 6 else None
        points.append(ScalePoint(k, timings[0], plain, repeated, Ratio.of(plain, timings[0]) if plain else None))
    return ScaleResult(points)


def scale_targets(result):
    top = result.points[-1].k
    value = result.flatness()
    return [Target(f"scale series: time per value from 10^4 to 10^{top}, largest / smallest", value <= SCALE_FLATNESS,
                   f"{value:.2f} ≤ {SCALE_FLATNESS:g}: "
                   + ", ".join(f"1e{p.k} {p.ns_per_value:.2f} ns" for p in result.points))]


# ---------------------------------------------------------------- stage: shape matrix


@dataclass(frozen=True)
class Shape:
    """One input of the matrix: its name, kind, case size and values in all."""
    name: str
    kind: str
    size: str  # as in the name: 2, 513, 1e3 ...
    n: int

    @staticmethod
    def named(name):
        _, kind, size = name.split("-")
        return Shape(name, kind, size, int(float(size)) if "e" in size else int(size))

    @property
    def cases(self):
        return make_inputs.MATRIX_TOTAL // self.n

    @property
    def values(self):
        return self.n * self.cases

    def floor_limit(self):
        """The program as shipped against the floor on this shape, if any limit applies."""
        if self.n <= 1000:
            return SMALL_CASES_LIMIT
        if self.kind == "random" and self.n == 10**7:
            return RANDOM_1E7_LIMIT
        return None


@dataclass
class KernelOnShape:
    """One jolly build on one shape, and its older build where one was given."""
    program: Program
    timing: Timing
    against_floor: Ratio
    before: Timing | None = None
    against_before: Ratio | None = None  # new / old


@dataclass
class ShapeResult:
    shape: Shape
    floor: Timing
    plain: Timing
    peer: Timing
    kernels: dict  # kernel name: KernelOnShape, the chosen one first
    chosen_against_peer: Ratio
    portable_against_vector: Ratio | None  # portable / avx2 (or the chosen build)


@dataclass
class MatrixResult:
    shapes: list
    chosen: Program
    vector: str | None  # what the portable build is held to, when it was timed


def stage_matrix(bench, programs, shapes):
    vector = "avx2" if "avx2" in programs.builds else programs.chosen.kernel
    if "portable" not in programs.builds or vector == "portable":
        vector = None
    results = []
    for shape in shapes:
        kinds = [RunKind(programs.write_floor, shape.name), RunKind(programs.plain, shape.name,
                                                                    rounds=bench.plain_rounds),
                 RunKind(programs.peer, shape.name)]
        kinds += [RunKind(p, shape.name) for p in programs.jolly()]
        timings = time_group(bench, shape.name, kinds, bench.rounds)
        floor, plain, peer = timings[:3]
        by_program = dict(zip(programs.jolly(), timings[3:]))
        kernels = {}
        for kernel, p in programs.builds.items():
            mine = by_program[p]
            old = programs.before.get(kernel)
            kernels[kernel] = KernelOnShape(p, mine, Ratio.of(mine, floor), by_program.get(old),
                                            Ratio.of(mine, by_program[old]) if old else None)
        chosen = kernels[programs.chosen.kernel].timing
        portable = (Ratio.of(kernels["portable"].timing, kernels[vector].timing) if vector else None)
        results.append(ShapeResult(shape, floor, plain, peer, kernels, Ratio.of(chosen, peer), portable))
    return MatrixResult(results, programs.chosen, vector)


def matrix_targets(result, empty):
    targets = []
    chosen = result.chosen.kernel

    def pairs(of, where=lambda s: True):
        return [(s.shape.name, of(s)) for s in result.shapes if where(s.shape)]

    for limit in (SMALL_CASES_LIMIT, RANDOM_1E7_LIMIT):
        rows = pairs(lambda s: s.kernels[chosen].against_floor, lambda sh, limit=limit: sh.floor_limit() == limit)
        if rows:
            what = "cases of 2..1000 values" if limit == SMALL_CASES_LIMIT else "the random-order 10^7 case"
            targets.append(over_shapes(f"matrix, {what}: the chosen build ({chosen}) at most {limit}× the write floor",
                                       rows, limit))
    rows = pairs(lambda s: s.chosen_against_peer)
    faster = sum(r.median < 1 for _, r in rows)
    worst, ratio = max(rows, key=lambda pair: pair[1].median)
    targets.append(Target("matrix, every shape: faster than the skilled peer (bench/skilled_peer.cpp)",
                          faster == len(rows), f"{faster} of {len(rows)} shapes below 1; worst {ratio} ({worst})"))
    kernels = result.shapes[0].kernels
    for kernel, first in kernels.items():
        who = f"the {kernel} build" + (" (chosen)" if first.program.chosen else "")
        if kernel in KERNEL_FLOOR_LIMITS:
            limit = KERNEL_FLOOR_LIMITS[kernel]
            targets.append(over_shapes(f"matrix, every shape: {who} at most {limit:g}× the write floor",
                                       pairs(lambda s, k=kernel: s.kernels[k].against_floor), limit))
        if first.before is None:
            continue
        old = first.before.kind.program.path
        if kernel in KERNEL_BEFORE_LIMITS:
            limit, fewest = KERNEL_BEFORE_LIMITS[kernel]
            rows = pairs(lambda s, k=kernel: s.kernels[k].against_before, lambda sh, f=fewest: sh.n >= f)
            if rows:
                targets.append(over_shapes(f"matrix, cases of {fewest} values or more: {who} at most {limit:g}× "
                                           f"the time of its older build {old}", rows, limit))
        rows = pairs(lambda s, k=kernel: s.kernels[k].against_before)
        if first.program.chosen and empty.against_before:
            rows.append(("empty", empty.against_before))
        targets.append(over_shapes(f"matrix{' and empty input' if first.program.chosen else ''}, every shape: {who} "
                                   f"no slower than its older build {old} (new / old)", rows, NOISE))
    if result.vector:
        targets.append(over_shapes(f"matrix, every shape: the portable build at most {PORTABLE_AGAINST_VECTOR:g}× the "
                                   f"time of the {result.vector} one", pairs(lambda s: s.portable_against_vector),
                                   PORTABLE_AGAINST_VECTOR))
    return targets


# ---------------------------------------------------------------- stage: random-2e6


RANDOM_VALUES = 2 * 10**6


@dataclass
class RandomBuild:
    program: Program
    timing: Timing
    speedup: Ratio  # the plain program's time over the build's


@dataclass
class RandomResult:
    plain: Timing
    builds: list  # a RandomBuild per jolly build, the chosen one first


def stage_random_2e6(bench, programs):
    builds = list(programs.builds.values())
    kinds = [RunKind(programs.plain, "random-2e6", rounds=bench.plain_rounds)]
    kinds += [RunKind(p, "random-2e6") for p in builds]
    timings = time_group(bench, "random-2e6", kinds, bench.rounds)
    plain = timings[0]
    return RandomResult(plain, [RandomBuild(p, t, Ratio.of(plain, t)) for p, t in zip(builds, timings[1:])])


def random_targets(result):
    targets = []
    for b in result.builds:
        kernel = b.program.kernel
        if kernel in RANDOM_2E6_SPEEDUPS:
            who = f"the {kernel} build" + (" (chosen)" if b.program.chosen else "")
            targets.append(at_least(f"random-order 2*10^6, {who}: "
                                    "speed-up over the iostream baseline", b.speedup, RANDOM_2E6_SPEEDUPS[kernel],
                                    f": {fmt_time(result.plain.median)} / {fmt_time(b.timing.median)}"))
    return targets


# ---------------------------------------------------------------- stage: instructions


def cut_numbers(source_path, count, out_path):
    """The first count numbers of source_path, on one line, and their verdict:
    the source must begin with a case of more than count - 1 values, which
    then runs into the end of the input and is Not jolly."""
    size = 1 << 20
    with open(source_path, "rb") as f:
        data = f.read(size)
        while len(data.split()) <= count:
            more = f.read(size)
            if not more:
                break
            data += more
            size *= 2
    tokens = data.split()[:count]
    if len(tokens) < count or int(tokens[0]) <= count - 1:
        sys.exit(f"run: {source_path} does not begin with a case of more than {count - 1} values")
    with open(out_path, "wb") as out:
        out.write(b" ".join(tokens) + b"\n")
    return count - 1, "Not jolly\n"


def cut_lines(source_path, count, out_path):
    """The first count lines of source_path, each one whole case, with their
    verdicts: the first count lines of its .expected."""
    with open(source_path, "rb") as f:
        lines = [f.readline() for _ in range(count)]
    values = 0
    for line in lines:
        tokens = line.split()
        if not tokens or int(tokens[0]) != len(tokens) - 1:
            sys.exit(f"run: {source_path}: the first {count} lines are not one case each")
        values += len(tokens) - 1
    with open(os.path.splitext(source_path)[0] + ".expected") as f:
        verdicts = "".join(f.readline() for _ in range(count))
    with open(out_path, "wb") as out:
        out.write(b"".join(lines))
    return values, verdicts


@dataclass(frozen=True)
class Sample:
    name: str
    source: str  # the matrix input it is cut from
    cut: Callable


SAMPLES = [Sample("callgrind-zigzag-1e6", "m-zigzag-1e7",
                  lambda source, out: cut_numbers(source, SAMPLE_VALUES + 1, out)),
           Sample("callgrind-random-1e4x100", "m-random-1e4", lambda source, out: cut_lines(source, 100, out))]


def write_samples(inputs_dir):
    """Writes each callgrind sample and its .expected where they are missing."""
    for sample in SAMPLES:
        base = os.path.join(inputs_dir, sample.name)
        if os.path.exists(base + ".txt") and os.path.exists(base + ".expected"):
            continue
        print(f"run: writing {base}.txt from {sample.source}.txt", file=sys.stderr, flush=True)
        values, verdicts = sample.cut(os.path.join(inputs_dir, sample.source + ".txt"), base + ".txt.part")
        if values != SAMPLE_VALUES:
            sys.exit(f"run: {base}.txt: {values} values, not {SAMPLE_VALUES}")
        with open(base + ".expected.part", "w") as out:
            out.write(verdicts)
        os.replace(base + ".txt.part", base + ".txt")
        os.replace(base + ".expected.part", base + ".expected")


def bare_name(function):
    """A function's name as callgrind_annotate prints it, without its file,
    its object and its parameter lists, which is what it is classed by."""
    function = re.sub(r" \[[^\[\]]*\]$", "", function)  # the object file
    function = function.split(":", 1)[1] if ":" in function else function  # the source file, or ???
    function = function.replace("(anonymous namespace)", "{anonymous}")
    while True:
        shorter = re.sub(r"\([^()]*\)", "", function)
        if shorter == function:
            return function
        function = shorter


def counted_in(function):
    """Where a function's instructions count: the block scan, judging or neither."""
    name = bare_name(function)
    if "scan_" in name:
        return "scan"
    if any(word in name for word in ("judge_case", "judge_batch", "insert_bits", "difference_set")):
        return "judge"
    return None


@dataclass(frozen=True)
class InstructionCounts:
    """Instructions per value on a sample: in all, the block scan, judging, of
    which difference_set's members."""
    total: float
    scan: float
    judge: float
    set: float

    @property
    def rest(self):
        return self.total - self.scan - self.judge


@dataclass
class InstructionRow:
    program: Program
    kernel: str  # the kernel it runs under valgrind
    sample: Sample
    counts: InstructionCounts | None
    error: str | None


@dataclass
class InstructionsResult:
    rows: list
    out_dir: str


def callgrind(program, sample, inputs_dir, out_dir):
    """program's InstructionCounts on a sample under callgrind, or an error message."""
    base = os.path.join(inputs_dir, sample.name)
    out = os.path.join(out_dir, f"callgrind.out.{program.label}.{sample.name}")
    with open(base + ".txt", "rb") as source, open(out + ".log", "w") as log:
        done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program.path],
                              stdin=source, stdout=subprocess.PIPE, stderr=log)
    if done.returncode != 0:
        return None, f"valgrind exit status {done.returncode}, see {out}.log"
    with open(base + ".expected", "rb") as expected:
        if done.stdout != expected.read():
            return None, f"its verdicts under valgrind are not {sample.name}.expected"
    annotate = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", "--auto=no", out],
                              capture_output=True, text=True)
    if annotate.returncode != 0:
        return None, f"callgrind_annotate {out} failed: {annotate.stderr.strip()}"
    counts = {"total": None, "scan": 0, "judge": 0, "set": 0, "listed": 0}
    for line in annotate.stdout.splitlines():
        row = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(\S.*)$", line)
        if not row:
            continue
        ir, function = int(row.group(1).replace(",", "")), row.group(2)
        if function == "PROGRAM TOTALS":
            counts["total"] = ir
            continue
        counts["listed"] += ir
        where = counted_in(function)
        if where:
            counts[where] += ir
        if "difference_set" in bare_name(function):
            counts["set"] += ir
    if not counts["total"] or counts["listed"] != counts["total"]:
        return None, (f"callgrind_annotate {out}: {counts['listed']} instructions listed by function, "
                      f"{counts['total']} in all")
    return InstructionCounts(*(counts[k] / SAMPLE_VALUES for k in ("total", "scan", "judge", "set"))), None


def valgrind_kernel(program, programs):
    """The kernel a build runs under valgrind: its build_facts says, run under
    valgrind, where the build has one; else the kernel it was built for."""
    facts = (os.path.join(os.path.dirname(programs.launcher), "build_facts") if program.chosen and not program.older
             else facts_beside(program.path))
    if facts:
        return read_facts(facts, under_valgrind=True).kernel
    return program.kernel if not program.chosen else "unknown"


def stage_instructions(bench, programs, out_dir):
    """Every jolly build on every sample under callgrind, CALLGRIND_JOBS at once."""
    os.makedirs(out_dir, exist_ok=True)
    kernels = {p: valgrind_kernel(p, programs) for p in programs.jolly()}
    jobs = [(p, s) for p in programs.jolly() for s in SAMPLES]
    print(f"run: {len(jobs)} callgrind runs, {CALLGRIND_JOBS} at once", file=sys.stderr, flush=True)
    with concurrent.futures.ThreadPoolExecutor(CALLGRIND_JOBS) as pool:
        futures = [(p, s, pool.submit(callgrind, p, s, bench.inputs_dir, out_dir)) for p, s in jobs]
        rows = [InstructionRow(p, kernels[p], s, *f.result()) for p, s, f in futures]
    return InstructionsResult(rows, out_dir)


def instruction_targets(result):
    targets = []
    by_program = {}
    for row in result.rows:
        by_program.setdefault(row.program, []).append(row)

    def held(name, rows, value, limits):
        figures, ok = [], True
        for row, limit in zip(rows, limits):
            if row.error:
                figures.append(f"{row.sample.name}: failed")
                ok = False
                continue
            figures.append(f"{row.sample.name} {value(row.counts):.1f} ≤ {limit:g}")
            ok = ok and value(row.counts) <= limit
        targets.append(Target(name, ok, ", ".join(figures)))

    for p, rows in by_program.items():
        if p.older:
            continue
        kernel = rows[0].kernel
        if kernel in INSTRUCTION_LIMITS:
            held(f"instructions per value in all, the {kernel} kernel ({p.label} build under valgrind)", rows,
                 lambda c: c.total, INSTRUCTION_LIMITS[kernel])
        held(f"instructions per value in judging, the {p.label} build", rows, lambda c: c.judge,
             [JUDGE_INSTRUCTIONS] * len(rows))
    return targets


# ---------------------------------------------------------------- the data files

# Every data file's columns, defined here alone: a name and how a row gives
# its value. bench/plot.sh, bench/plot_matrix.sh and bench/doc_tables.py find
# a column by its name in the file's header line. The matrix has a group of
# columns per jolly build, each named KERNEL:NAME.


def ns(timing, values):
    return timing.median / values * 1e9 if timing else math.nan


def part(ratio, which):
    return getattr(ratio, which) if ratio else math.nan


MATRIX_COLUMNS = [  # r: a MatrixRow
    ("x", lambda r: r.x),  # position on the plot's x axis, a gap of one between kinds
    ("kind", lambda r: r.s.shape.kind),
    ("size", lambda r: r.s.shape.size),
    ("n", lambda r: r.s.shape.n),
    ("cases", lambda r: r.s.shape.cases),
    ("values", lambda r: r.s.shape.values),
    ("floor_ns", lambda r: ns(r.s.floor, r.s.shape.values)),  # the write floor, ns per value (median)
    ("plain_ns", lambda r: ns(r.s.plain, r.s.shape.values)),
    ("peer_ns", lambda r: ns(r.s.peer, r.s.shape.values)),
    ("chosen_peer", lambda r: r.s.chosen_against_peer.median),  # the chosen build / the peer, per round
]
MATRIX_KERNEL_COLUMNS = [
    ("ns", lambda r, k: ns(k.timing, r.s.shape.values)),
    ("rss_kib", lambda r, k: k.timing.rss),
    ("floor", lambda r, k: k.against_floor.median),  # its time / the write floor's, per round
    ("floor_lo", lambda r, k: k.against_floor.low),
    ("floor_hi", lambda r, k: k.against_floor.high),
    ("old_ns", lambda r, k: ns(k.before, r.s.shape.values)),  # its older build, NaN without one
    ("old", lambda r, k: part(k.against_before, "median")),  # new / old, per round
    ("old_lo", lambda r, k: part(k.against_before, "low")),
    ("old_hi", lambda r, k: part(k.against_before, "high")),
]
SCALE_COLUMNS = [
    ("n", lambda p: 10**p.k),
    ("jolly_s", lambda p: p.jolly.median),
    ("jolly_min_s", lambda p: p.jolly.low),
    ("jolly_max_s", lambda p: p.jolly.high),
    ("jolly_rss_kib", lambda p: p.jolly.rss),
    ("stdio_s", lambda p: p.plain.median if p.plain else math.nan),
    ("stdio_min_s", lambda p: p.plain.low if p.plain else math.nan),
    ("stdio_max_s", lambda p: p.plain.high if p.plain else math.nan),
    ("stdio_rss_kib", lambda p: p.plain.rss if p.plain else math.nan),
    ("jolly_ns_per_value", lambda p: p.ns_per_value),
]
RANDOM_COLUMNS = [  # a row per jolly build
    ("kernel", lambda result, b: b.program.kernel),
    ("chosen", lambda result, b: int(b.program.chosen)),  # 1 for the program as shipped
    ("ns", lambda result, b: ns(b.timing, RANDOM_VALUES)),
    ("plain_ns", lambda result, b: ns(result.plain, RANDOM_VALUES)),
    ("speedup", lambda result, b: b.speedup.median),  # the plain program's time / the build's, per round
    ("speedup_lo", lambda result, b: b.speedup.low),
    ("speedup_hi", lambda result, b: b.speedup.high),
    ("rounds", lambda result, b: b.speedup.rounds),  # rounds both ran in
]
INSTRUCTION_COLUMNS = [
    ("program", lambda r: r.program.label),
    ("kernel", lambda r: r.kernel),  # the kernel it runs under valgrind
    ("sample", lambda r: r.sample.name),
    ("total", lambda r: r.counts.total if r.counts else math.nan),
    ("scan", lambda r: r.counts.scan if r.counts else math.nan),
    ("judge", lambda r: r.counts.judge if r.counts else math.nan),
    ("set", lambda r: r.counts.set if r.counts else math.nan),
    ("rest", lambda r: r.counts.rest if r.counts else math.nan),
]


def cell(value):
    if isinstance(value, float):
        return "NaN" if math.isnan(value) else f"{value:.6g}" if abs(value) >= 1e-3 or value == 0 else f"{value:.6e}"
    return str(value)


def write_data(path, names, rows, meta):
    """A data file: the header line of column names, the meta lines as
    comments, then a row per line (None: a blank line, between blocks)."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path + ".part", "w") as out:
        out.write("# " + " ".join(names) + "\n")
        for key, value in meta:
            out.write(f"# {key}: {value}\n")
        for row in rows:
            out.write("\n" if row is None else " ".join(cell(v) for v in row) + "\n")
    os.replace(path + ".part", path)


def processor():
    """The processor's model name (with its family and model numbers where
    /proc/cpuinfo has them) and the instruction sets the kernels care about."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    model = fields.get("model name") or fields.get("Model") or fields.get("CPU part") or platform.machine()
    numbers = [f"{key} {fields[key]}" for key in ("cpu family", "model", "stepping") if key in fields]
    if numbers:
        model += f" ({', '.join(numbers)})"
    flags = [w for w in (fields.get("flags") or fields.get("Features") or "").split()
             if re.match(r"(avx|bmi|sse4|asimd|sve|neon)", w)]
    return model, flags


def source_commit():
    """The commit of the source tree, as the run began: the builds timed are
    expected to be of it."""
    return subprocess.run(["git", "-C", REPO, "describe", "--always", "--dirty"], capture_output=True,
                          text=True).stdout.strip() or "unknown"


def meta_lines(bench, programs):
    model, flags = processor()
    commit = bench.commit
    def shown(path):  # inside the source tree, as a path from its top
        inside = os.path.relpath(path, REPO)
        return path if inside.startswith("..") else inside

    builds = "; ".join(f"{p.label}={shown(p.path)}" + (" (chosen)" if p.chosen and not p.older else "")
                       for p in programs.jolly())
    return [("processor", f"{model}, {platform.machine()}, {os.cpu_count()} cores visible"),
            ("flags", " ".join(flags) or "none"),
            ("kernel chosen", programs.chosen.kernel), ("kernels of the build", ",".join(programs.facts.kernels)),
            ("builds", builds), ("commit", commit),
            ("date", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
            ("rounds",
             f"{bench.rounds} (the plain program {bench.plain_rounds}, the empty input {bench.empty_rounds})"),
            ("cpu", f"runs pinned to core {bench.cpu}")]


@dataclass(frozen=True)
class MatrixRow:
    x: int
    s: ShapeResult


def matrix_rows(result):
    """The matrix file's column names and rows, a blank line between kinds."""
    kernels = list(result.shapes[0].kernels)
    names = [n for n, _ in MATRIX_COLUMNS] + [f"{k}:{n}" for k in kernels for n, _ in MATRIX_KERNEL_COLUMNS]
    rows, x, kind = [], 0, None
    for s in result.shapes:
        if kind is not None and s.shape.kind != kind:
            rows.append(None)
            x += 1
        kind = s.shape.kind
        r = MatrixRow(x, s)
        rows.append([f(r) for _, f in MATRIX_COLUMNS] + [f(r, s.kernels[k]) for k in kernels
                                                         for _, f in MATRIX_KERNEL_COLUMNS])
        x += 1
    return names, rows


# ---------------------------------------------------------------- printing


def fmt_time(seconds):
    if seconds < 1e-2:
        return f"{seconds * 1e3:.2f} ms"
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.2f} s"


def pass_miss(ok):
    return "PASS" if ok else "MISS"


def table(head, rows, left=1):
    """A Markdown table, its first left columns aligned left, the others right."""
    print()
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---" if i < left else "---:" for i in range(len(head))) + "|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")


def print_runs(bench):
    """Every run kind timed: its median, spread and peak RSS."""
    table(["run", "input", "median", "min–max", "spread", "peak RSS"], left=2, rows=
          [[t.kind.program.label, t.kind.input_name + (" (pipe)" if t.kind.through_pipe else ""), fmt_time(t.median),
            f"{fmt_time(t.low)}–{fmt_time(t.high)}", f"{(t.high - t.low) / t.median * 100:.0f}%",
            f"{t.rss / MIB:.2f} MiB"] for t in bench.timed])
    spreads = sorted((t.high - t.low) / t.median for t in bench.timed)
    print()
    print(f"Noise: the min–max spread of a run kind is {statistics.median(spreads) * 100:.0f}% of its median "
          f"in the middle case, {spreads[-1] * 100:.0f}% at worst.")


def print_empty(result):
    print()
    print("Empty input: jolly / bench/startup_floor per round " f"{result.against_floor} over "
          f"{result.against_floor.rounds} rounds; medians jolly {fmt_time(result.jolly.median)}, floor "
          f"{fmt_time(result.floor.median)}, plain {fmt_time(result.plain.median)}"
          + (f", older build {fmt_time(result.before.median)} (new / old {result.against_before})"
             if result.before else "") + ".")


def print_file_runs(result):
    print()
    print("File runs, ratios per round (median, min–max): "
          f"zigzag 10^7 / read floor {result.zigzag_vs_read_floor}; shuffled 10^7 / read floor "
          f"{result.shuffled_vs_read_floor}; plain / jolly on 2*10^6 {result.plain_vs_zigzag_2e6}; short cases "
          f"through a pipe / write floor {result.pipe_vs_write_floor}; long skip / read floor "
          f"{result.long_skip_vs_read_floor}.")


def print_scale(result):
    table(["n", "jolly", "min–max", "plain", "plain / jolly", "ns/value", "jolly peak RSS", "plain peak RSS"],
          [[f"10^{p.k}", fmt_time(p.jolly.median), f"{fmt_time(p.jolly.low)}–{fmt_time(p.jolly.high)}",
            fmt_time(p.plain.median) if p.plain else "", str(p.plain_over_jolly) if p.plain else "",
            f"{p.ns_per_value:.2f}", f"{p.jolly.rss / MIB:.2f} MiB",
            f"{p.plain.rss / MIB:.2f} MiB" if p.plain else ""] for p in result.points])


def print_matrix(result, bench):
    print()
    print(f"Shape matrix: 10^7 values per shape, {bench.rounds} alternating rounds pinned to core {bench.cpu} "
          f"({bench.plain_rounds} for the plain program); ratios taken per round, median (min–max). Floor: "
          "bench/write_floor (reads the input, one write(2) per line).")
    table(["shape", "n", "cases", "floor", "plain", "peer", "chosen / peer"],
          [[s.shape.name, s.shape.n, s.shape.cases, fmt_time(s.floor.median), fmt_time(s.plain.median),
            fmt_time(s.peer.median), str(s.chosen_against_peer)] for s in result.shapes])
    for kernel, first in result.shapes[0].kernels.items():
        p = first.program
        limit = KERNEL_FLOOR_LIMITS.get(kernel)
        old_limit, fewest = KERNEL_BEFORE_LIMITS.get(kernel, (NOISE, 0))
        print()
        print(f"The {kernel} build{' (chosen)' if p.chosen else ''}, {p.path}"
              + (f"; older build {first.before.kind.program.path}" if first.before else "") + ":")
        head = ["shape", "time", "ns/value", "peak RSS", "×floor", "target"]
        if first.before:
            head += ["older", "new / old", "target"]
        if kernel == "portable" and result.vector:
            head += [f"portable / {result.vector}", "target"]
        rows = []
        for s in result.shapes:
            k = s.kernels[kernel]
            limits = [x for x in (limit, s.shape.floor_limit() if p.chosen else None) if x]
            row = [s.shape.name, fmt_time(k.timing.median), f"{ns(k.timing, s.shape.values):.2f}",
                   f"{k.timing.rss / MIB:.2f} MiB", str(k.against_floor),
                   " ".join(f"{pass_miss(k.against_floor.median <= x)} (≤{x:g}×)" for x in limits) or "—"]
            if first.before:
                most = old_limit if s.shape.n >= fewest else NOISE
                row += [fmt_time(k.before.median), str(k.against_before),
                        f"{pass_miss(k.against_before.median <= most)} (≤{most:g})"]
            if kernel == "portable" and result.vector:
                q = s.portable_against_vector
                row += [str(q), f"{pass_miss(q.median <= PORTABLE_AGAINST_VECTOR)} (≤{PORTABLE_AGAINST_VECTOR:g})"]
            rows.append(row)
        table(head, rows)


def print_random(result):
    print()
    print(f"random-2e6: the plain program {fmt_time(result.plain.median)} (median); its time over each build's, "
          "per round:")
    table(["build", "time", "ns/value", "plain / build"],
          [[b.program.kernel + (" (chosen)" if b.program.chosen else ""), fmt_time(b.timing.median),
            f"{ns(b.timing, RANDOM_VALUES):.2f}", str(b.speedup)] for b in result.builds])


def print_instructions(result):
    print()
    print(f"Instructions per value: valgrind --tool=callgrind, split by function with callgrind_annotate "
          f"--inclusive=no, divided by the sample's {SAMPLE_VALUES:,} values; output files in {result.out_dir}.")
    table(["program", "kernel under valgrind", "sample", "in all", "block scan", "judging", "of which difference_set",
           "the rest"], left=3, rows=
          [[r.program.label, r.kernel, r.sample.name] + (
              [f"failed: {r.error}", "", "", "", ""] if r.error else
              [f"{v:.1f}" for v in (r.counts.total, r.counts.scan, r.counts.judge, r.counts.set, r.counts.rest)])
           for r in result.rows])


def print_targets(targets):
    table(["target", "result", "figures"], [[t.name, pass_miss(t.ok), t.figures] for t in targets], left=3)


# ---------------------------------------------------------------- main


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build directory of the program as shipped, made with "
                        "-DJOLLY_BENCH=ON (default %(default)s)")
    parser.add_argument("--kernel", action="append", metavar="NAME=PATH",
                        help="a jolly built with -DJOLLY_SCAN=NAME, timed beside it (repeatable)")
    parser.add_argument("--before", action="append", metavar="NAME=PATH",
                        help="an older build: NAME chosen for an older default build, or a kernel's name for an "
                             "older -DJOLLY_SCAN=NAME build (repeatable)")
    parser.add_argument("--inputs", help="input directory (default BUILD/bench-inputs)")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of alternating runs (default %(default)s)")
    parser.add_argument("--plain-rounds", type=int, default=3,
                        help="rounds the plain std::cin + std::set program runs in, the first of them "
                             "(default %(default)s)")
    parser.add_argument("--empty-rounds", type=int, default=101,
                        help="rounds of the empty-input group (default %(default)s)")
    own = sorted(os.sched_getaffinity(0))
    parser.add_argument("--cpu", type=int, default=own[-1],
                        help="the core every timed run is pinned to (default %(default)s, the last of this "
                             "process's affinity set)")
    parser.add_argument("--instructions", action="store_true",
                        help="after the timing, count every jolly build's instructions per value under valgrind "
                             "--tool=callgrind on two samples of 10^6 values (slow; off by default)")
    parser.add_argument("--only-matrix", action="store_true",
                        help="time the empty input, the matrix and random-2e6, none of the other stages")
    parser.add_argument("--skip-matrix", action="store_true", help="time none of the matrix shapes")
    parser.add_argument("--shapes", default="*",
                        help="comma-separated names or shell patterns of the matrix shapes to time, "
                             "e.g. 'm-random-*,m-early-1e7' (default: all; random-2e6 counts as one)")
    parser.add_argument("--gen-jobs", type=int, default=4,
                        help="inputs written at once where they are missing (default %(default)s)")
    parser.add_argument("--with-1e8", action="store_true", help="carry the scale series up to 10^8 values")
    parser.add_argument("--baseline-top", type=int, default=7,
                        help="largest power of ten the plain program runs in the scale series (default %(default)s)")
    parser.add_argument("--data-dir", default=os.path.join(REPO, "docs"),
                        help="where the data files go (default %(default)s)")
    args = parser.parse_args()
    if args.only_matrix and args.skip_matrix:
        sys.exit("run: --only-matrix and --skip-matrix exclude each other")
    if not 1 <= args.plain_rounds <= args.rounds:
        sys.exit("run: --plain-rounds runs in the first of the --rounds rounds: 1 to --rounds")
    if args.cpu not in own:
        sys.exit(f"run: --cpu {args.cpu} is not among this process's cores ({','.join(map(str, own))})")
    if args.instructions:
        missing = [tool for tool in ("valgrind", "callgrind_annotate") if not shutil.which(tool)]
        if missing:
            sys.exit(f"run: --instructions needs {' and '.join(missing)} on PATH: install valgrind "
                     "(apt-get install valgrind) or leave out --instructions")
    return args


def pick_shapes(args, edges):
    if args.skip_matrix:
        return [], False
    patterns = args.shapes.split(",")
    names = [name for name, _ in make_inputs.matrix_inputs(edges)] + ["random-2e6"]
    for pattern in patterns:
        if not fnmatch.filter(names, pattern):
            sys.exit(f"run: no matrix shape is named {pattern}")
    picked = [name for name in names if any(fnmatch.fnmatchcase(name, p) for p in patterns)]
    return [Shape.named(name) for name in picked if name != "random-2e6"], "random-2e6" in picked


def write_inputs(args, inputs_dir, edges, shapes, random_2e6):
    needed = {"empty"} | {s.name for s in shapes} | ({"random-2e6"} if random_2e6 else set())
    if not args.only_matrix:
        needed |= {"scale-1e7", "shuffled-1e7", "zigzag-2e6", "short-1e6", "sparse-1e6", "early-fail", "long-skip"}
        needed |= {f"scale-1e{k}" for k in scale_powers(args.with_1e8)} | {f"scale-rep-1e{k}" for k in range(3, 7)}
    if args.instructions:
        needed |= {s.source for s in SAMPLES}
    command = [sys.executable, os.path.join(HERE, "make_inputs.py"), "--dir", inputs_dir, "--jobs", str(args.gen_jobs),
               "--edge-lengths", ",".join(map(str, edges)), "--only", ",".join(sorted(needed))]
    subprocess.run(command + (["--with-1e8"] if args.with_1e8 else []), check=True)
    if args.instructions:
        write_samples(inputs_dir)


@dataclass
class Results:
    """Every stage's result; None for a stage that did not run."""
    empty: EmptyResult
    files: FileRunsResult | None
    scale: ScaleResult | None
    matrix: MatrixResult | None
    random: RandomResult | None
    instructions: InstructionsResult | None
    load_before: float
    load_after: float
    seconds: float  # of timing


def run_stages(args, bench, programs, shapes, random_2e6):
    load_before, started = os.getloadavg()[0], time.time()
    empty = stage_empty(bench, programs)
    files = None if args.only_matrix else stage_file_runs(bench, programs)
    scale = None if args.only_matrix else stage_scale(bench, programs, args.with_1e8, args.baseline_top)
    matrix = stage_matrix(bench, programs, shapes) if shapes else None
    random = stage_random_2e6(bench, programs) if random_2e6 else None
    load_after, seconds = os.getloadavg()[0], time.time() - started
    instructions = (stage_instructions(bench, programs, os.path.join(args.build, "callgrind"))
                    if args.instructions else None)
    return Results(empty, files, scale, matrix, random, instructions, load_before, load_after, seconds)


def print_report(bench, results):
    """Each stage's tables, then every target with PASS or MISS."""
    r = results
    print(f"# jolly benchmarks: {bench.rounds} alternating rounds (the plain program {bench.plain_rounds}, the empty "
          f"input {bench.empty_rounds}), pinned to core {bench.cpu}; load average {r.load_before:.2f} before, "
          f"{r.load_after:.2f} after; {r.seconds:.0f} s of timing")
    print_runs(bench)
    print_empty(r.empty)
    targets = empty_targets(r.empty)
    if r.files:
        print_file_runs(r.files)
        targets += file_run_targets(r.files, r.empty)
    if r.scale:
        print_scale(r.scale)
        targets += scale_targets(r.scale)
    if r.matrix:
        print_matrix(r.matrix, bench)
        targets += matrix_targets(r.matrix, r.empty)
    if r.random:
        print_random(r.random)
        targets += random_targets(r.random)
    if r.instructions:
        print_instructions(r.instructions)
        targets += instruction_targets(r.instructions)
    print_targets(targets)


def write_data_files(data_dir, bench, programs, results):
    """A data file per series that ran; returns (path, the script that draws it) of each."""
    meta = meta_lines(bench, programs)
    written = []

    def write(name, names, rows, plot=None):
        path = os.path.join(data_dir, name)
        write_data(path, names, rows, meta)
        written.append((path, plot))

    r = results
    if r.matrix:
        write("performance-matrix.dat", *matrix_rows(r.matrix), plot="bench/plot_matrix.sh")
    if r.scale:
        write("performance-scale.dat", [n for n, _ in SCALE_COLUMNS],
              [[f(p) for _, f in SCALE_COLUMNS] for p in r.scale.points], plot="bench/plot.sh")
    if r.random:
        write("performance-random-2e6.dat", [n for n, _ in RANDOM_COLUMNS],
              [[f(r.random, b) for _, f in RANDOM_COLUMNS] for b in r.random.builds])
    if r.instructions:
        write("performance-instructions.dat", [n for n, _ in INSTRUCTION_COLUMNS],
              [[f(row) for _, f in INSTRUCTION_COLUMNS] for row in r.instructions.rows])
    return written


def main():
    args = parse_args()
    programs = find_programs(args)
    edges = programs.facts.set_edge_lengths
    shapes, random_2e6 = pick_shapes(args, edges)
    inputs_dir = args.inputs or os.path.join(args.build, "bench-inputs")
    write_inputs(args, inputs_dir, edges, shapes, random_2e6)
    bench = Bench(programs.launcher, inputs_dir, args.cpu, args.rounds, args.plain_rounds, args.empty_rounds,
                  source_commit())
    print(f"run: the chosen kernel is {programs.chosen.kernel}; the set's edge lengths {edges}; pinned to core "
          f"{bench.cpu}", file=sys.stderr, flush=True)
    results = run_stages(args, bench, programs, shapes, random_2e6)
    print_report(bench, results)
    print()
    for path, plot in write_data_files(args.data_dir, bench, programs, results):
        print(f"Written {path}" + (f"; draw it with: {plot} {path}" if plot else ""))


if __name__ == "__main__":
    main()
