#!/usr/bin/env python3
"""Times jolly beside its baselines and checks the performance targets.

  python3 bench/run.py --build build [--reps 5] [--plain-reps 3] [--with-1e8]
                       [--before OLD_JOLLY] [--portable PORTABLE_JOLLY] [--avx2 AVX2_JOLLY]
                       [--before-portable OLD_PORTABLE_JOLLY] [--before-avx2 OLD_AVX2_JOLLY]
                       [--only-matrix | --skip-matrix]
                       [--shapes PATTERN,...] [--instructions]

Builds nothing: configure with -DJOLLY_BENCH=ON and build first. Writes the
inputs with bench/make_inputs.py where they are missing (into BUILD/bench-inputs
unless --inputs says otherwise), checks every program's output against the
expected verdicts once, then times each group of runs in alternation: one run
of every member, then the next round. jolly and the floors run --reps rounds,
the plain std::cin + std::set program (seconds per input) only in the first
--plain-reps of them, every member of the empty group --empty-reps rounds. It
prints, per run kind, the median wall time with its min-max spread and the
median peak RSS (getrusage of that child alone, via wait4), then the targets
with PASS or MISS, and writes the scale series to a data file for bench/plot.sh.

The shape matrix (the m-* inputs of make_inputs.py, 10^7 values each) comes
as a Markdown table: per shape jolly's median, its write floor (reading the
input plus one write(2) per line), the plain program, the skilled peer
(bench/skilled_peer.cpp: the whole input read at once, a hand-written parser,
a bitmap per case) and jolly / peer, ns per value, peak RSS,
jolly / floor and PASS or MISS against the targets; with --before, an older
jolly binary is timed in the same rounds and the table shows new / old. With
--portable, a jolly built with -DJOLLY_SCAN=portable (which starts on the
portable block scan on every processor) is timed in the same rounds too, and
with --avx2 one built with -DJOLLY_SCAN=avx2 (the AVX2 scan, on a processor
whose fastest is AVX-512); a second table sets them beside the one this
processor runs and beside the older jolly, and holds the portable path to
the AVX2 one where both are given. --before-avx2 and --before-portable are
older jolly builds made with -DJOLLY_SCAN=avx2 and -DJOLLY_SCAN=portable: each
is timed in the same rounds over the matrix and checked like the others, and
the second table sets each kernel beside its own older build (new / old),
with the targets against it. With --avx2, the AVX2 build runs on random-2e6
too, held to the same speed-up over the plain program as jolly. The matrix
goes to a data file for bench/plot_matrix.sh as well.

--instructions (off by default: valgrind is slow) counts instructions with
valgrind --tool=callgrind, after the timing, for every jolly program given
(jolly, --avx2, --portable, --before, --before-avx2, --before-portable), on two
samples of a million values that it cuts from the matrix inputs into the
input directory where they are missing: callgrind-zigzag-1e6, the first
1,000,001 numbers of m-zigzag-1e7 (its count and first 10^6 values, the case
then cut short by the end of the input, so Not jolly), and
callgrind-random-1e4x100, the first 100 lines of m-random-1e4. Each program's
verdicts under valgrind are checked as well. callgrind_annotate --inclusive=no
splits each count by function: the block scan (every function whose name holds
scan_; older builds inline their kernel's loop into scan_blocks) and judging
(judge_case, judge_batch, insert_bits and every difference_set member). It
prints instructions per value, a row per program and sample, then the
targets: the AVX2 path (the --avx2 build, else jolly, which valgrind runs on
its AVX2 kernel since valgrind has no AVX-512) and the portable build in all,
and judging, on both samples. Up to four callgrind runs go at once; their
output files stay in BUILD/callgrind.
"""

import argparse
import concurrent.futures
import fnmatch
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024.0
sys.path.insert(0, HERE)
import make_inputs  # noqa: E402  (the shapes' names and sizes)

# Limits against the floor: shapes of cases of 2..1000 values, the random-order
# 10^7 case, and every shape.
SMALL_CASES_LIMIT = 8
RANDOM_1E7_LIMIT = 12
EVERY_SHAPE_LIMIT = 4
EMPTY_LIMIT = 1.05  # jolly's empty run against startup_floor's
RANDOM_2E6_SPEEDUP = 300  # the plain program's time on random-2e6 over jolly's
NOISE = 1.05  # new / old at most this counts as not slower
PORTABLE_LIMIT = 1.5  # the portable block scan against the AVX2 one (or the one this processor runs)
# Each kernel's build against its own older build (--avx2 against
# --before-avx2, --portable against --before-portable), new / old on every
# shape of cases of LARGE_CASE_VALUES values or more; and the AVX2 build
# against the floor on every shape.
LARGE_CASE_VALUES = 513
AVX2_AGAINST_BEFORE = 0.75
PORTABLE_AGAINST_BEFORE = 0.8
AVX2_EVERY_SHAPE_LIMIT = 5
# Instructions per value under callgrind, on each of the two samples: in all
# for the AVX2 path and for the portable build, and judging in every build.
AVX2_INSTRUCTIONS = 40
PORTABLE_INSTRUCTIONS = 60
JUDGE_INSTRUCTIONS = 15
SAMPLE_VALUES = 10**6  # values in each callgrind sample
CALLGRIND_JOBS = 4


class program:
    def __init__(self, label, path):
        self.label = label
        self.path = path


class measure:
    """One kind of run: a program on an input, output to /dev/null or a pipe."""

    def __init__(self, key, prog, input_name, through_pipe=False, reps=None):
        self.key = key
        self.prog = prog
        self.input_name = input_name
        self.through_pipe = through_pipe
        self.reps = reps  # rounds this member runs in; None: all of them
        self.times = []
        self.rss_kib = []

    @property
    def median(self):
        return statistics.median(self.times)

    @property
    def rss(self):
        return statistics.median(self.rss_kib)


def spawn(path, fds):
    """Starts path with the given descriptors in place of its 0, 1, 3..."""
    actions = [(os.POSIX_SPAWN_DUP2, fd, target) for target, fd in fds.items()]
    args = [path] if isinstance(path, str) else path
    return os.posix_spawn(args[0], args, os.environ, file_actions=actions)


def run_once(launcher, path, input_path, through_pipe):
    """Wall seconds and peak RSS in KiB of one run of path on input_path.

    The launcher times the run and reads the child's rusage; see
    bench/measure_run.cpp for why the runner does not spawn path itself.
    """
    devnull = os.open(os.devnull, os.O_WRONLY)
    source = os.open(input_path, os.O_RDONLY)
    report_read, report_write = os.pipe()
    try:
        if through_pipe:
            # The verdicts go through a pipe to cat, which writes them to
            # /dev/null: every verdict's write(2) meets a reader.
            read_end, write_end = os.pipe()
            pid = spawn([launcher, path], {0: source, 1: write_end, 3: report_write})
            os.close(write_end)
            reader = spawn("/bin/cat", {0: read_end, 1: devnull})
            os.close(read_end)
        else:
            pid = spawn([launcher, path], {0: source, 1: devnull, 3: report_write})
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


def check_output(path, input_path, expected_path):
    with open(input_path, "rb") as source:
        got = subprocess.run([path], stdin=source, capture_output=True, check=True).stdout
    with open(expected_path, "rb") as expected:
        if got != expected.read():
            sys.exit(f"run: {path} < {input_path} does not give {expected_path}")


def warm(input_path):
    with open(input_path, "rb") as f:
        while f.read(1 << 20):
            pass


def time_group(launcher, members, inputs_dir, reps):
    """Runs every member once per round, in alternation: reps rounds, members
    with fewer reps of their own only in the first rounds. Each round starts
    one member further on, so that no member always runs right after the same
    other one (after the plain program's seconds of work, say)."""
    for m in members:
        warm(os.path.join(inputs_dir, m.input_name + ".txt"))
    for round_ in range(max(m.reps or reps for m in members)):
        turn = round_ % len(members)
        for m in members[turn:] + members[:turn]:
            if round_ >= (m.reps or reps):
                continue
            elapsed, rss = run_once(launcher, m.prog.path, os.path.join(inputs_dir, m.input_name + ".txt"), m.through_pipe)
            m.times.append(elapsed)
            m.rss_kib.append(rss)


def fmt_time(seconds):
    if seconds < 1e-2:
        return f"{seconds * 1e3:.2f} ms"
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.2f} s"


def fmt_ratio(x):
    return f"{x:.2f}×"


def pass_miss(ok):
    return "PASS" if ok else "MISS"


class shape:
    """One input of the matrix: its name, kind, case size and values in all."""

    def __init__(self, name):
        self.name = name
        _, self.kind, size = name.split("-")
        self.n = int(float(size)) if "e" in size else int(size)
        self.values = self.n * (make_inputs.MATRIX_TOTAL // self.n)
        self.size = size

    def limit(self):
        """The limit against the floor that applies to this shape, if any."""
        if self.n <= 1000:
            return SMALL_CASES_LIMIT
        if self.kind == "random" and self.n == 10**7:
            return RANDOM_1E7_LIMIT
        return None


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


# The callgrind samples: name, the matrix input they are cut from, how and how much.
SAMPLES = [("callgrind-zigzag-1e6", "m-zigzag-1e7", lambda source, out: cut_numbers(source, SAMPLE_VALUES + 1, out)),
           ("callgrind-random-1e4x100", "m-random-1e4", lambda source, out: cut_lines(source, 100, out))]


def write_samples(inputs_dir):
    """Writes each callgrind sample and its .expected where they are missing."""
    for name, source, cut in SAMPLES:
        base = os.path.join(inputs_dir, name)
        if os.path.exists(base + ".txt") and os.path.exists(base + ".expected"):
            continue
        print(f"run: writing {base}.txt from {source}.txt", file=sys.stderr, flush=True)
        values, verdicts = cut(os.path.join(inputs_dir, source + ".txt"), base + ".txt.part")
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


def callgrind(prog, sample, inputs_dir, out_dir):
    """Instructions of prog on a sample under callgrind: in all, in the block
    scan, in judging and in difference_set's members, or an error message."""
    base = os.path.join(inputs_dir, sample)
    out = os.path.join(out_dir, f"callgrind.out.{prog.label}.{sample}")
    with open(base + ".txt", "rb") as source, open(out + ".log", "w") as log:
        done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", prog.path],
                              stdin=source, stdout=subprocess.PIPE, stderr=log)
    if done.returncode != 0:
        return None, f"valgrind exit status {done.returncode}, see {out}.log"
    with open(base + ".expected", "rb") as expected:
        if done.stdout != expected.read():
            return None, f"its verdicts under valgrind are not {sample}.expected"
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
    return counts, None


def count_instructions(programs, avx2_path, portable, new_builds, inputs_dir, out_dir):
    """Runs every program on every sample under callgrind, up to CALLGRIND_JOBS
    at once, and prints instructions per value and the targets."""
    os.makedirs(out_dir, exist_ok=True)
    jobs = [(p, name) for p in programs for name, _, _ in SAMPLES]
    print(f"run: {len(jobs)} callgrind runs, {CALLGRIND_JOBS} at once", file=sys.stderr, flush=True)
    with concurrent.futures.ThreadPoolExecutor(CALLGRIND_JOBS) as pool:
        futures = {job: pool.submit(callgrind, job[0], job[1], inputs_dir, out_dir) for job in jobs}
        results = {job: future.result() for job, future in futures.items()}

    print()
    print(f"Instructions per value: valgrind --tool=callgrind, split by function with callgrind_annotate "
          f"--inclusive=no, divided by the sample's {SAMPLE_VALUES:,} values. Block scan: functions whose name "
          f"holds scan_; judging: judge_case, judge_batch, insert_bits and difference_set's members (of which "
          f"difference_set: those alone). Programs: " + ", ".join(f"{p.label} {p.path}" for p in programs)
          + f"; output files in {out_dir}.")
    print()
    print("| program | sample | in all | block scan | judging | of which difference_set | the rest |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for (p, name), (counts, error) in results.items():
        if error:
            print(f"| {p.label} | {name} | failed: {error} | | | | |")
            continue
        per = {k: v / SAMPLE_VALUES for k, v in counts.items()}
        print(f"| {p.label} | {name} | {per['total']:.1f} | {per['scan']:.1f} | {per['judge']:.1f} | "
              f"{per['set']:.1f} | {per['total'] - per['scan'] - per['judge']:.1f} |")

    rows = []

    def target(label, prog, key, limit):
        figures, ok = [], True
        for name, _, _ in SAMPLES:
            counts, error = results[(prog, name)]
            if error:
                figures.append(f"{name}: failed")
                ok = False
                continue
            value = counts[key] / SAMPLE_VALUES
            figures.append(f"{name} {value:.1f}")
            ok = ok and value <= limit
        rows.append((label, ok, f"{', '.join(figures)} (at most {limit:g})"))

    if avx2_path:
        target(f"instructions per value in all, the AVX2 path ({avx2_path.label})", avx2_path, "total",
               AVX2_INSTRUCTIONS)
    if portable:
        target("instructions per value in all, the portable build", portable, "total", PORTABLE_INSTRUCTIONS)
    for p in new_builds:
        target(f"instructions per value in judging, {p.label}", p, "judge", JUDGE_INSTRUCTIONS)
    print()
    print("| target | result | figures |")
    print("|---|---|---|")
    for label, ok, detail in rows:
        print(f"| {label} | {pass_miss(ok)} | {detail} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build directory (default %(default)s)")
    parser.add_argument("--inputs", help="input directory (default BUILD/bench-inputs)")
    parser.add_argument("--reps", type=int, default=5,
                        help="rounds of alternating runs of jolly and the floors (default %(default)s)")
    parser.add_argument("--plain-reps", type=int, default=3,
                        help="rounds the plain std::cin + std::set program runs in, the first of the "
                             "--reps rounds (default %(default)s)")
    parser.add_argument("--empty-reps", type=int, default=101,
                        help="rounds of the empty-input group, every member (default %(default)s)")
    parser.add_argument("--before", metavar="OLD_JOLLY",
                        help="an older jolly binary, timed in the same rounds on the empty input and every "
                             "matrix shape")
    parser.add_argument("--portable", metavar="PORTABLE_JOLLY",
                        help="a jolly built with -DJOLLY_SCAN=portable, timed in the same rounds over the matrix")
    parser.add_argument("--avx2", metavar="AVX2_JOLLY",
                        help="a jolly built with -DJOLLY_SCAN=avx2, timed in the same rounds over the matrix "
                             "and on random-2e6")
    parser.add_argument("--before-portable", metavar="OLD_PORTABLE_JOLLY",
                        help="an older jolly built with -DJOLLY_SCAN=portable, timed in the same rounds over the "
                             "matrix and set against --portable")
    parser.add_argument("--before-avx2", metavar="OLD_AVX2_JOLLY",
                        help="an older jolly built with -DJOLLY_SCAN=avx2, timed in the same rounds over the "
                             "matrix and set against --avx2")
    parser.add_argument("--instructions", action="store_true",
                        help="after the timing, count every jolly program's instructions per value under "
                             "valgrind --tool=callgrind on two samples of 10^6 values (slow; off by default)")
    parser.add_argument("--only-matrix", action="store_true",
                        help="time the empty input, the matrix and random-2e6, none of the other groups")
    parser.add_argument("--skip-matrix", action="store_true", help="time none of the matrix shapes")
    parser.add_argument("--shapes", default="*",
                        help="comma-separated names or shell patterns of the matrix shapes to time, "
                             "e.g. 'm-random-*,m-early-1e7' (default: all; random-2e6 counts as one)")
    parser.add_argument("--gen-jobs", type=int, default=4,
                        help="inputs written at once where they are missing (default %(default)s)")
    parser.add_argument("--with-1e8", action="store_true", help="carry the scale series up to 10^8 values")
    parser.add_argument("--baseline-top", type=int, default=7,
                        help="largest power of ten the iostream baseline runs in the scale series (default %(default)s)")
    parser.add_argument("--data", help="data file for the plot (default BUILD/bench-scale.dat)")
    parser.add_argument("--matrix-data", help="data file for the matrix plot (default BUILD/bench-matrix.dat)")
    args = parser.parse_args()
    if args.only_matrix and args.skip_matrix:
        sys.exit("run: --only-matrix and --skip-matrix exclude each other")
    for older, newer in ((args.before_portable, "portable"), (args.before_avx2, "avx2")):
        if older and not getattr(args, newer):
            sys.exit(f"run: --before-{newer} is set against --{newer}: give both")
    if args.instructions:
        missing = [tool for tool in ("valgrind", "callgrind_annotate") if not shutil.which(tool)]
        if missing:
            sys.exit(f"run: --instructions runs valgrind --tool=callgrind and callgrind_annotate, but "
                     f"{' and '.join(missing)} {'is' if len(missing) == 1 else 'are'} not on PATH: install "
                     f"valgrind (apt-get install valgrind) or leave out --instructions")

    inputs_dir = args.inputs or os.path.join(args.build, "bench-inputs")
    data_path = args.data or os.path.join(args.build, "bench-scale.dat")
    matrix_path = args.matrix_data or os.path.join(args.build, "bench-matrix.dat")
    top = 8 if args.with_1e8 else 7
    classic = not args.only_matrix

    jolly = program("jolly", os.path.join(args.build, "jolly"))
    stdio = program("baseline_stdio", os.path.join(args.build, "bench", "baseline_stdio"))
    read_floor = program("read_floor", os.path.join(args.build, "bench", "read_floor"))
    write_floor = program("write_floor", os.path.join(args.build, "bench", "write_floor"))
    startup_floor = program("startup_floor", os.path.join(args.build, "bench", "startup_floor"))
    peer = program("skilled_peer", os.path.join(args.build, "bench", "skilled_peer"))
    before = program("before", os.path.abspath(args.before)) if args.before else None
    portable = program("portable", os.path.abspath(args.portable)) if args.portable else None
    avx2 = program("avx2", os.path.abspath(args.avx2)) if args.avx2 else None
    before_portable = (program("before-portable", os.path.abspath(args.before_portable))
                       if args.before_portable else None)
    before_avx2 = program("before-avx2", os.path.abspath(args.before_avx2)) if args.before_avx2 else None
    launcher = os.path.join(args.build, "bench", "measure_run")
    for path in (jolly.path, stdio.path, read_floor.path, write_floor.path, startup_floor.path, peer.path, launcher):
        if not os.access(path, os.X_OK):
            sys.exit(f"run: no {path}: configure with -DJOLLY_BENCH=ON and build first")
    if before and not os.access(before.path, os.X_OK):
        sys.exit(f"run: --before {args.before} is not an executable")
    for other, flag in ((portable, "--portable"), (avx2, "--avx2"), (before_portable, "--before-portable"),
                        (before_avx2, "--before-avx2")):
        if other and not os.access(other.path, os.X_OK):
            sys.exit(f"run: {flag} {other.path} is not an executable")
    floors = (read_floor, write_floor, startup_floor)

    shapes = []
    if not args.skip_matrix:
        patterns = args.shapes.split(",")
        names = [name for name, _ in make_inputs.matrix_inputs()] + ["random-2e6"]
        for pattern in patterns:
            if not fnmatch.filter(names, pattern):
                sys.exit(f"run: no matrix shape is named {pattern}")
        shapes = [name for name in names if any(fnmatch.fnmatchcase(name, p) for p in patterns)]

    plain_reps = args.plain_reps
    scale_ks = list(range(3, top + 1))
    empty = [measure("jolly empty", jolly, "empty", reps=args.empty_reps),
             measure("startup_floor empty", startup_floor, "empty", reps=args.empty_reps),
             measure("stdio empty", stdio, "empty", reps=args.empty_reps)]
    if before:
        empty.append(measure("before empty", before, "empty", reps=args.empty_reps))
    groups = {"empty": empty}
    if classic:
        groups.update({
            "a": [measure("jolly zigzag 1e7", jolly, "scale-1e7"),
                  measure("read_floor zigzag 1e7", read_floor, "scale-1e7"),
                  measure("jolly shuffled 1e7", jolly, "shuffled-1e7"),
                  measure("read_floor shuffled 1e7", read_floor, "shuffled-1e7")],
            "a2e6": [measure("jolly zigzag 2e6", jolly, "zigzag-2e6"),
                     measure("stdio zigzag 2e6", stdio, "zigzag-2e6", reps=plain_reps)],
            "b": [measure("jolly short 1e6 | pipe", jolly, "short-1e6", True),
                  measure("write_floor short 1e6 | pipe", write_floor, "short-1e6", True),
                  measure("stdio short 1e6 | pipe", stdio, "short-1e6", True, reps=plain_reps)],
            "c": [measure("jolly sparse 1e6", jolly, "sparse-1e6"),
                  measure("stdio sparse 1e6", stdio, "sparse-1e6", reps=plain_reps)],
            "d": [measure("jolly early-fail", jolly, "early-fail"),
                  measure("stdio early-fail", stdio, "early-fail", reps=plain_reps),
                  measure("jolly long-skip", jolly, "long-skip"),
                  measure("read_floor long-skip", read_floor, "long-skip")],
        })
        for k in scale_ks:
            members = [measure(f"jolly scale 1e{k}", jolly, f"scale-1e{k}")]
            if k <= args.baseline_top:
                members.append(measure(f"stdio scale 1e{k}", stdio, f"scale-1e{k}", reps=plain_reps))
            if k <= 6:
                members.append(measure(f"jolly scale-rep 1e{k}", jolly, f"scale-rep-1e{k}"))
            groups[f"scale 1e{k}"] = members
    for name in shapes:
        members = [measure(f"jolly {name}", jolly, name),
                   measure(f"write_floor {name}", write_floor, name),
                   measure(f"stdio {name}", stdio, name, reps=plain_reps),
                   measure(f"peer {name}", peer, name)]
        if before and name != "random-2e6":
            members.append(measure(f"before {name}", before, name))
        for other in (portable, avx2, before_portable, before_avx2):
            if other and (name != "random-2e6" or other is avx2):
                members.append(measure(f"{other.label} {name}", other, name))
        groups[name] = members
    runs = {m.key: m for members in groups.values() for m in members}

    needed = sorted({m.input_name for m in runs.values()}
                    | ({source for _, source, _ in SAMPLES} if args.instructions else set()))
    make = [sys.executable, os.path.join(HERE, "make_inputs.py"), "--dir", inputs_dir,
            "--jobs", str(args.gen_jobs), "--only", ",".join(needed)]
    subprocess.run(make + (["--with-1e8"] if args.with_1e8 else []), check=True)
    if args.instructions:
        write_samples(inputs_dir)

    print("run: checking every program's verdicts", file=sys.stderr, flush=True)
    checked = set()
    for m in runs.values():
        if m.prog in floors or (m.prog.path, m.input_name) in checked:
            continue
        base = os.path.join(inputs_dir, m.input_name)
        check_output(m.prog.path, base + ".txt", base + ".expected")
        checked.add((m.prog.path, m.input_name))

    load_before = os.getloadavg()
    started = time.time()
    for name, members in groups.items():
        rounds = max(m.reps or args.reps for m in members)
        print(f"run: timing {name} ({rounds} rounds)", file=sys.stderr, flush=True)
        time_group(launcher, members, inputs_dir, args.reps)
    load_after = os.getloadavg()

    print(f"# jolly benchmarks: {args.reps} alternating rounds (the plain program {plain_reps}, "
          f"the empty input {args.empty_reps}), medians; "
          f"load average {load_before[0]:.2f} before, {load_after[0]:.2f} after; "
          f"{time.time() - started:.0f} s of timing")
    print()
    print("| run | input | median | min–max | spread | peak RSS |")
    print("|---|---|---:|---:|---:|---:|")
    for m in runs.values():
        spread = (max(m.times) - min(m.times)) / m.median * 100
        print(f"| {m.prog.label} | {m.input_name}{' (pipe)' if m.through_pipe else ''} | {fmt_time(m.median)} "
              f"| {fmt_time(min(m.times))}–{fmt_time(max(m.times))} | {spread:.0f}% | {m.rss / MIB:.2f} MiB |")
    spreads = sorted((max(m.times) - min(m.times)) / m.median for m in runs.values())
    print()
    print(f"Noise: the min–max spread of a run kind is {statistics.median(spreads) * 100:.0f}% of its median "
          f"in the middle case, {spreads[-1] * 100:.0f}% at worst.")

    def r(key):
        return runs[key]

    targets = []

    def target(name, value, limit, at_most, detail):
        ok = value <= limit if at_most else value >= limit
        targets.append((name, ok, f"{value:.2f} {'<=' if at_most else '>='} {limit:g}: {detail}"))

    def ratio_detail(a, b):
        return f"{fmt_time(r(a).median)} / {fmt_time(r(b).median)} (x)"

    empty_rss = r("jolly empty").rss
    target("empty input, against a C program that reads its input and exits",
           r("jolly empty").median / r("startup_floor empty").median, EMPTY_LIMIT, True,
           ratio_detail("jolly empty", "startup_floor empty"))
    if classic:
        target("(a) 10^7 from a file, against the read floor",
               r("jolly zigzag 1e7").median / r("read_floor zigzag 1e7").median,
               8, True, ratio_detail("jolly zigzag 1e7", "read_floor zigzag 1e7"))
        target("(a) shuffled 10^7 from a file, against the read floor",
               r("jolly shuffled 1e7").median / r("read_floor shuffled 1e7").median,
               8, True, ratio_detail("jolly shuffled 1e7", "read_floor shuffled 1e7"))
        target("(a) 2*10^6, speed-up over the iostream baseline",
               r("stdio zigzag 2e6").median / r("jolly zigzag 2e6").median,
               100, False, ratio_detail("stdio zigzag 2e6", "jolly zigzag 2e6"))
    if "random-2e6" in shapes:
        target("random-order 2*10^6, speed-up over the iostream baseline",
               r("stdio random-2e6").median / r("jolly random-2e6").median,
               RANDOM_2E6_SPEEDUP, False, ratio_detail("stdio random-2e6", "jolly random-2e6"))
        if avx2:
            target("random-order 2*10^6, the AVX2 build: speed-up over the iostream baseline",
                   r("stdio random-2e6").median / r("avx2 random-2e6").median,
                   RANDOM_2E6_SPEEDUP, False, ratio_detail("stdio random-2e6", "avx2 random-2e6"))
    if classic:
        target("(b) 10^6 short cases through a pipe, against the write floor",
               r("jolly short 1e6 | pipe").median / r("write_floor short 1e6 | pipe").median, 1.1, True,
               ratio_detail("jolly short 1e6 | pipe", "write_floor short 1e6 | pipe"))
        target("(a) memory above an empty run", (r("jolly zigzag 1e7").rss - empty_rss) / MIB, 1.5, True,
               f"{r('jolly zigzag 1e7').rss / MIB:.2f} - {empty_rss / MIB:.2f} (MiB)")
        target("(a) shuffled: memory above an empty run", (r("jolly shuffled 1e7").rss - empty_rss) / MIB, 1.5, True,
               f"{r('jolly shuffled 1e7').rss / MIB:.2f} - {empty_rss / MIB:.2f} (MiB)")
        target("(c) memory against the iostream baseline", r("jolly sparse 1e6").rss / r("stdio sparse 1e6").rss,
               0.25, True, f"{r('jolly sparse 1e6').rss / MIB:.2f} / {r('stdio sparse 1e6').rss / MIB:.2f} (MiB)")
        target("(d) early failures: memory above an empty run", (r("jolly early-fail").rss - empty_rss) / MIB, 1.0,
               True, f"{r('jolly early-fail').rss / MIB:.2f} - {empty_rss / MIB:.2f} (MiB)")

        # Time per value: cases below 10^7 values are timed in files of 10^7
        # values, so that start-up is a small part of what is divided.
        per_value = {}
        for k in scale_ks:
            if k <= 6:
                per_value[k] = r(f"jolly scale-rep 1e{k}").median / 10**7
            else:
                per_value[k] = r(f"jolly scale 1e{k}").median / 10**k
        flat = [per_value[k] for k in scale_ks if k >= 4]
        target(f"scale series: time per value from 10^4 to 10^{top}, largest / smallest", max(flat) / min(flat),
               1.5, True, ", ".join(f"1e{k} {per_value[k] * 1e9:.2f} ns" for k in scale_ks))

    matrix = [shape(name) for name in shapes if name != "random-2e6"]
    if matrix:
        # Matrix targets, counted over the shapes they apply to.
        def count(label, rows):
            if rows:
                passed = sum(ok for ok in rows)
                targets.append((label, passed == len(rows), f"{passed} of {len(rows)} shapes"))

        def count_ratios(label, ratios, limit):
            """count, with the worst ratio of (shape, ratio) pairs among the figures."""
            if ratios:
                passed = sum(q <= limit for _, q in ratios)
                worst, q = max(ratios, key=lambda pair: pair[1])
                targets.append((label, passed == len(ratios),
                                f"{passed} of {len(ratios)} shapes; worst {q:.3f} ({worst.name})"))

        def ratio(sh):
            return r(f"jolly {sh.name}").median / r(f"write_floor {sh.name}").median

        count(f"matrix, cases of 2..1000 values: at most {SMALL_CASES_LIMIT}× the write floor",
              [ratio(sh) <= SMALL_CASES_LIMIT for sh in matrix if sh.limit() == SMALL_CASES_LIMIT])
        count(f"matrix, the random-order 10^7 case: at most {RANDOM_1E7_LIMIT}× the write floor",
              [ratio(sh) <= RANDOM_1E7_LIMIT for sh in matrix if sh.limit() == RANDOM_1E7_LIMIT])
        count(f"matrix, every shape: at most {EVERY_SHAPE_LIMIT}× the write floor",
              [ratio(sh) <= EVERY_SHAPE_LIMIT for sh in matrix])
        count("matrix, every shape: faster than the skilled peer (bench/skilled_peer.cpp)",
              [r(f"jolly {sh.name}").median < r(f"peer {sh.name}").median for sh in matrix])
        if before:
            count(f"matrix and empty input: no slower than {args.before} (new / old at most {NOISE:g})",
                  [r(f"jolly {sh.name}").median / r(f"before {sh.name}").median <= NOISE for sh in matrix]
                  + [r("jolly empty").median / r("before empty").median <= NOISE])
        # The portable path against the AVX2 one where it was timed, else
        # against the one this processor runs.
        vector = "avx2" if avx2 else "jolly"
        if portable:
            count(f"matrix, the portable block scan: at most {PORTABLE_LIMIT:g}× the time of the {vector} one",
                  [r(f"portable {sh.name}").median / r(f"{vector} {sh.name}").median <= PORTABLE_LIMIT
                   for sh in matrix])
        for other in (portable, avx2):
            if other and before:
                count(f"matrix, the {other.label} block scan: no slower than {args.before} (at most {NOISE:g})",
                      [r(f"{other.label} {sh.name}").median / r(f"before {sh.name}").median <= NOISE
                       for sh in matrix])
        # Each kernel against its own older build.
        for new, old, limit in ((avx2, before_avx2, AVX2_AGAINST_BEFORE),
                                (portable, before_portable, PORTABLE_AGAINST_BEFORE)):
            if not (new and old):
                continue

            def against_old(sh):
                return sh, r(f"{new.label} {sh.name}").median / r(f"{old.label} {sh.name}").median

            count_ratios(f"matrix, cases of {LARGE_CASE_VALUES} values or more: the {new.label} build at most "
                         f"{limit:g}× the time of {old.path}",
                         [against_old(sh) for sh in matrix if sh.n >= LARGE_CASE_VALUES], limit)
            count_ratios(f"matrix, every shape: the {new.label} build no slower than {old.path} "
                         f"(new / old at most {NOISE:g})", [against_old(sh) for sh in matrix], NOISE)
        if avx2:
            count_ratios(f"matrix, every shape: the avx2 build at most {AVX2_EVERY_SHAPE_LIMIT}× the write floor",
                         [(sh, r(f"avx2 {sh.name}").median / r(f"write_floor {sh.name}").median) for sh in matrix],
                         AVX2_EVERY_SHAPE_LIMIT)

    print()
    print("| target | result | figures |")
    print("|---|---|---|")
    for name, ok, detail in targets:
        print(f"| {name} | {pass_miss(ok)} | {detail} |")

    if matrix:
        print_matrix(matrix, r, before, args)
        if portable or avx2:
            print_kernels(matrix, r, before, portable, avx2, {avx2: before_avx2, portable: before_portable}, args)
        write_matrix_data(matrix_path, matrix, r, before)
        print()
        print(f"Matrix written to {matrix_path}; draw it with: bench/plot_matrix.sh {matrix_path}")

    if classic:
        with open(data_path, "w") as out:
            out.write("# n  jolly_s jolly_min_s jolly_max_s jolly_rss_kib  stdio_s stdio_min_s stdio_max_s stdio_rss_kib"
                      "  jolly_ns_per_value\n")
            for k in scale_ks:
                j = r(f"jolly scale 1e{k}")
                s = runs.get(f"stdio scale 1e{k}")
                stdio_cols = (f"{s.median:.6f} {min(s.times):.6f} {max(s.times):.6f} {s.rss:.0f}" if s
                              else "NaN NaN NaN NaN")
                out.write(f"{10**k} {j.median:.6f} {min(j.times):.6f} {max(j.times):.6f} {j.rss:.0f} "
                          f"{stdio_cols} {per_value[k] * 1e9:.3f}\n")
        print()
        print(f"Scale series written to {data_path}; draw it with: bench/plot.sh {data_path}")

    if args.instructions:
        sys.stdout.flush()
        new_builds = [p for p in (jolly, avx2, portable) if p]
        # Valgrind has no AVX-512: on x86-64 it runs the AVX2 kernel of a
        # build that picks its kernel by the processor.
        avx2_path = avx2 or (jolly if platform.machine() == "x86_64" else None)
        count_instructions(new_builds + [p for p in (before, before_avx2, before_portable) if p], avx2_path,
                           portable, new_builds, inputs_dir, os.path.join(args.build, "callgrind"))


def print_head(head, rule, before, before_head):
    """A table's heading, with the columns against the older jolly when there is one."""
    if before:
        head += before_head
        rule += "---:|---:|---|"
    print(head)
    print(rule)


def versus(m, b):
    """The cells of run m against the older jolly's run b: its time, the ratio, PASS or MISS."""
    return f" {fmt_time(b.median)} | {m.median / b.median:.3f} | {pass_miss(m.median / b.median <= NOISE)} |"


def print_matrix(matrix, r, before, args):
    """The matrix as a Markdown table, the empty input first."""
    print()
    print(f"Shape matrix: 10^7 values per shape, medians of {args.reps} alternating rounds "
          f"({args.plain_reps} for the plain program, {args.empty_reps} for the empty input). "
          f"Floor: bench/write_floor (reads the input, one write(2) per line); for the empty input "
          f"bench/startup_floor. Target: at most {SMALL_CASES_LIMIT}× the floor for cases of 2..1000 values, "
          f"{RANDOM_1E7_LIMIT}× for the random-order 10^7 case, {EMPTY_LIMIT:g}× for the empty input; "
          f"{EVERY_SHAPE_LIMIT}× for every shape."
          + (f" Before: {args.before}; new / old passes up to {NOISE:g}, allowing 5% for noise." if before else ""))
    print()
    print_head("| shape | n | cases | jolly | floor | plain | peer | jolly/peer | ns/value | jolly peak RSS | jolly/floor | "
               f"target | ≤{EVERY_SHAPE_LIMIT}× |", "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|", before,
               " before | new/old | not slower |")
    j, f = r("jolly empty"), r("startup_floor empty")
    row = (f"| empty | | 0 | {fmt_time(j.median)} | {fmt_time(f.median)} | {fmt_time(r('stdio empty').median)} | | | "
           f"| {j.rss / MIB:.2f} MiB | {fmt_ratio(j.median / f.median)} | "
           f"{pass_miss(j.median / f.median <= EMPTY_LIMIT)} (≤{EMPTY_LIMIT:g}×) | |")
    if before:
        row += versus(j, r("before empty"))
    print(row)
    for sh in matrix:
        j, f, p, q = r(f"jolly {sh.name}"), r(f"write_floor {sh.name}"), r(f"stdio {sh.name}"), r(f"peer {sh.name}")
        ratio = j.median / f.median
        limit = sh.limit()
        verdict = f"{pass_miss(ratio <= limit)} (≤{limit}×)" if limit else "—"
        row = (f"| {sh.name} | {sh.n} | {make_inputs.MATRIX_TOTAL // sh.n} | {fmt_time(j.median)} | "
               f"{fmt_time(f.median)} | {fmt_time(p.median)} | {fmt_time(q.median)} | {j.median / q.median:.3f} | "
               f"{j.median / sh.values * 1e9:.2f} | "
               f"{j.rss / MIB:.2f} MiB | {fmt_ratio(ratio)} | {verdict} | {pass_miss(ratio <= EVERY_SHAPE_LIMIT)} |")
        if before:
            row += versus(j, r(f"before {sh.name}"))
        print(row)


def print_kernels(matrix, r, before, portable, avx2, olders, args):
    """The other block scans beside the one this processor runs, as a Markdown table.

    olders maps each of them to its own older build, or None: where there is
    one, its time, new / old and the verdict against the kernel's limit (on
    cases of LARGE_CASE_VALUES values or more) follow."""
    others = [p for p in (avx2, portable) if p]
    vector = "avx2" if avx2 else "jolly"
    limits = {avx2: AVX2_AGAINST_BEFORE, portable: PORTABLE_AGAINST_BEFORE}
    paired = [p for p in others if olders.get(p)]
    print()
    print(f"Block scans beside the one this processor runs ({os.path.join(args.build, 'jolly')}), in the same rounds: "
          + ", ".join(f"{p.label} {p.path}" for p in others)
          + (f"; portable / {vector} passes up to {PORTABLE_LIMIT:g}" if portable else "")
          + (f"; each / before ({args.before}) up to {NOISE:g}" if before else "")
          + (f"; avx2 / floor (bench/write_floor) up to {AVX2_EVERY_SHAPE_LIMIT:g}" if avx2 else "")
          + "".join(f"; {p.label} / its older build {olders[p].path} up to {limits[p]:g} on cases of "
                    f"{LARGE_CASE_VALUES} values or more, {NOISE:g} on the others" for p in paired)
          + ".")
    print()
    head = "| shape | n | chosen |" + "".join(f" {p.label} | {p.label}/chosen |" for p in others)
    rule = "|---|---:|---:|" + "---:|---:|" * len(others)
    if portable:
        head += f" portable/{vector} | ≤{PORTABLE_LIMIT:g}× |"
        rule += "---:|---|"
    if before:
        head += " before |" + "".join(f" {p.label}/before |" for p in others)
        rule += "---:|" + "---:|" * len(others)
    if avx2:
        head += f" avx2/floor | ≤{AVX2_EVERY_SHAPE_LIMIT}× |"
        rule += "---:|---|"
    for p in paired:
        head += f" {olders[p].label} | {p.label} new/old | target |"
        rule += "---:|---:|---|"
    print(head)
    print(rule)
    for sh in matrix:
        j = r(f"jolly {sh.name}")
        row = f"| {sh.name} | {sh.n} | {fmt_time(j.median)} |"
        for p in others:
            m = r(f"{p.label} {sh.name}")
            row += f" {fmt_time(m.median)} | {m.median / j.median:.3f} |"
        if portable:
            q = r(f"portable {sh.name}").median / r(f"{vector} {sh.name}").median
            row += f" {q:.3f} | {pass_miss(q <= PORTABLE_LIMIT)} |"
        if before:
            b = r(f"before {sh.name}")
            row += f" {fmt_time(b.median)} |" + "".join(
                f" {r(f'{p.label} {sh.name}').median / b.median:.3f} |" for p in others)
        if avx2:
            q = r(f"avx2 {sh.name}").median / r(f"write_floor {sh.name}").median
            row += f" {fmt_ratio(q)} | {pass_miss(q <= AVX2_EVERY_SHAPE_LIMIT)} |"
        for p in paired:
            o = r(f"{olders[p].label} {sh.name}")
            q = r(f"{p.label} {sh.name}").median / o.median
            limit = limits[p] if sh.n >= LARGE_CASE_VALUES else NOISE
            row += f" {fmt_time(o.median)} | {q:.3f} | {pass_miss(q <= limit)} (≤{limit:g}) |"
        print(row)


def write_matrix_data(path, matrix, r, before):
    """The matrix for bench/plot_matrix.sh: one block per kind of shape."""
    with open(path, "w") as out:
        out.write("# x kind size n values  jolly_ns_per_value floor_ns_per_value plain_ns_per_value "
                  "before_ns_per_value  jolly_s floor_s plain_s before_s jolly_rss_kib  peer_ns_per_value peer_s\n")
        x = 0
        kind = None
        for sh in matrix:
            if sh.kind != kind:
                if kind is not None:
                    out.write("\n")
                    x += 1  # a gap between kinds
                kind = sh.kind
            times = [r(f"{who} {sh.name}").median for who in ("jolly", "write_floor", "stdio")]
            times.append(r(f"before {sh.name}").median if before else float("nan"))
            per_value = " ".join(f"{t / sh.values * 1e9:.4f}" for t in times)
            seconds = " ".join(f"{t:.6f}" for t in times)
            peer = r(f"peer {sh.name}").median
            out.write(f"{x} {sh.kind} {sh.size} {sh.n} {sh.values}  {per_value}  {seconds} "
                      f"{r(f'jolly {sh.name}').rss:.0f}  {peer / sh.values * 1e9:.4f} {peer:.6f}\n")
            x += 1


if __name__ == "__main__":
    main()
