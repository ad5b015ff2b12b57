#!/usr/bin/env python3
"""Times jolly beside its baselines and checks the performance targets.

  python3 bench/run.py --build build [--reps 5] [--with-1e8]

Builds nothing: configure with -DJOLLY_BENCH=ON and build first. Writes the
inputs with bench/make_inputs.py where they are missing (into BUILD/bench-inputs
unless --inputs says otherwise), checks every program's output against the
expected verdicts once, then times each group of runs in alternation: one run
of every member, then the next round, --reps rounds in all. It prints, per run
kind, the median wall time with its min-max spread and the median peak RSS
(getrusage of that child alone, via wait4), then the targets with PASS or MISS,
and writes the scale series to a data file for bench/plot.sh.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024.0


class program:
    def __init__(self, label, path):
        self.label = label
        self.path = path


class measure:
    """One kind of run: a program on an input, output to /dev/null or a pipe."""

    def __init__(self, key, prog, input_name, through_pipe=False):
        self.key = key
        self.prog = prog
        self.input_name = input_name
        self.through_pipe = through_pipe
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
    """Runs every member once per round, reps rounds, in alternation."""
    for m in members:
        warm(os.path.join(inputs_dir, m.input_name + ".txt"))
    for _ in range(reps):
        for m in members:
            elapsed, rss = run_once(launcher, m.prog.path, os.path.join(inputs_dir, m.input_name + ".txt"), m.through_pipe)
            m.times.append(elapsed)
            m.rss_kib.append(rss)


def fmt_time(seconds):
    if seconds < 1e-2:
        return f"{seconds * 1e3:.2f} ms"
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.2f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build directory (default %(default)s)")
    parser.add_argument("--inputs", help="input directory (default BUILD/bench-inputs)")
    parser.add_argument("--reps", type=int, default=5, help="rounds of alternating runs (default %(default)s)")
    parser.add_argument("--with-1e8", action="store_true", help="carry the scale series up to 10^8 values")
    parser.add_argument("--baseline-top", type=int, default=7,
                        help="largest power of ten the iostream baseline runs in the scale series (default %(default)s)")
    parser.add_argument("--data", help="data file for the plot (default BUILD/bench-scale.dat)")
    args = parser.parse_args()

    inputs_dir = args.inputs or os.path.join(args.build, "bench-inputs")
    data_path = args.data or os.path.join(args.build, "bench-scale.dat")
    top = 8 if args.with_1e8 else 7

    jolly = program("jolly", os.path.join(args.build, "jolly"))
    stdio = program("baseline_stdio", os.path.join(args.build, "bench", "baseline_stdio"))
    read_floor = program("read_floor", os.path.join(args.build, "bench", "read_floor"))
    write_floor = program("write_floor", os.path.join(args.build, "bench", "write_floor"))
    launcher = os.path.join(args.build, "bench", "measure_run")
    for path in (jolly.path, stdio.path, read_floor.path, write_floor.path, launcher):
        if not os.access(path, os.X_OK):
            sys.exit(f"run: no {path}: configure with -DJOLLY_BENCH=ON and build first")

    make = [sys.executable, os.path.join(HERE, "make_inputs.py"), "--dir", inputs_dir]
    subprocess.run(make + (["--with-1e8"] if args.with_1e8 else []), check=True)

    scale_ks = list(range(3, top + 1))
    groups = {
        "empty": [measure("jolly empty", jolly, "empty"), measure("stdio empty", stdio, "empty")],
        "a": [measure("jolly zigzag 1e7", jolly, "scale-1e7"),
              measure("read_floor zigzag 1e7", read_floor, "scale-1e7"),
              measure("jolly shuffled 1e7", jolly, "shuffled-1e7"),
              measure("read_floor shuffled 1e7", read_floor, "shuffled-1e7")],
        "a2e6": [measure("jolly zigzag 2e6", jolly, "zigzag-2e6"),
                 measure("stdio zigzag 2e6", stdio, "zigzag-2e6")],
        "b": [measure("jolly short 1e6 | pipe", jolly, "short-1e6", True),
              measure("write_floor short 1e6 | pipe", write_floor, "short-1e6", True),
              measure("stdio short 1e6 | pipe", stdio, "short-1e6", True)],
        "c": [measure("jolly sparse 1e6", jolly, "sparse-1e6"),
              measure("stdio sparse 1e6", stdio, "sparse-1e6")],
        "d": [measure("jolly early-fail", jolly, "early-fail"),
              measure("stdio early-fail", stdio, "early-fail"),
              measure("jolly long-skip", jolly, "long-skip"),
              measure("read_floor long-skip", read_floor, "long-skip")],
    }
    for k in scale_ks:
        members = [measure(f"jolly scale 1e{k}", jolly, f"scale-1e{k}")]
        if k <= args.baseline_top:
            members.append(measure(f"stdio scale 1e{k}", stdio, f"scale-1e{k}"))
        if k <= 6:
            members.append(measure(f"jolly scale-rep 1e{k}", jolly, f"scale-rep-1e{k}"))
        groups[f"scale 1e{k}"] = members
    runs = {m.key: m for members in groups.values() for m in members}

    print("run: checking every program's verdicts", file=sys.stderr, flush=True)
    checked = set()
    for m in runs.values():
        if m.prog in (read_floor, write_floor) or (m.prog.path, m.input_name) in checked:
            continue
        base = os.path.join(inputs_dir, m.input_name)
        check_output(m.prog.path, base + ".txt", base + ".expected")
        checked.add((m.prog.path, m.input_name))

    load_before = os.getloadavg()
    started = time.time()
    for name, members in groups.items():
        print(f"run: timing {name} ({args.reps} rounds)", file=sys.stderr, flush=True)
        time_group(launcher, members, inputs_dir, args.reps)
    load_after = os.getloadavg()

    print(f"# jolly benchmarks: {args.reps} alternating rounds, medians; "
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

    empty_rss = r("jolly empty").rss
    target("(a) 10^7 from a file, against the read floor", r("jolly zigzag 1e7").median / r("read_floor zigzag 1e7").median,
           8, True, f"{fmt_time(r('jolly zigzag 1e7').median)} / {fmt_time(r('read_floor zigzag 1e7').median)} (x)")
    target("(a) shuffled 10^7 from a file, against the read floor",
           r("jolly shuffled 1e7").median / r("read_floor shuffled 1e7").median,
           8, True, f"{fmt_time(r('jolly shuffled 1e7').median)} / {fmt_time(r('read_floor shuffled 1e7').median)} (x)")
    target("(a) 2*10^6, speed-up over the iostream baseline", r("stdio zigzag 2e6").median / r("jolly zigzag 2e6").median,
           100, False, f"{fmt_time(r('stdio zigzag 2e6').median)} / {fmt_time(r('jolly zigzag 2e6').median)} (x)")
    target("(b) 10^6 short cases through a pipe, against the write floor",
           r("jolly short 1e6 | pipe").median / r("write_floor short 1e6 | pipe").median, 1.1, True,
           f"{fmt_time(r('jolly short 1e6 | pipe').median)} / {fmt_time(r('write_floor short 1e6 | pipe').median)} (x)")
    target("(a) memory above an empty run", (r("jolly zigzag 1e7").rss - empty_rss) / MIB, 1.5, True,
           f"{r('jolly zigzag 1e7').rss / MIB:.2f} - {empty_rss / MIB:.2f} (MiB)")
    target("(a) shuffled: memory above an empty run", (r("jolly shuffled 1e7").rss - empty_rss) / MIB, 1.5, True,
           f"{r('jolly shuffled 1e7').rss / MIB:.2f} - {empty_rss / MIB:.2f} (MiB)")
    target("(c) memory against the iostream baseline", r("jolly sparse 1e6").rss / r("stdio sparse 1e6").rss, 0.25, True,
           f"{r('jolly sparse 1e6').rss / MIB:.2f} / {r('stdio sparse 1e6').rss / MIB:.2f} (MiB)")
    target("(d) early failures: memory above an empty run", (r("jolly early-fail").rss - empty_rss) / MIB, 1.0, True,
           f"{r('jolly early-fail').rss / MIB:.2f} - {empty_rss / MIB:.2f} (MiB)")

    # Time per value: cases below 10^7 values are timed in files of 10^7
    # values, so that start-up is a small part of what is divided.
    per_value = {}
    for k in scale_ks:
        if k <= 6:
            per_value[k] = r(f"jolly scale-rep 1e{k}").median / 10**7
        else:
            per_value[k] = r(f"jolly scale 1e{k}").median / 10**k
    flat = [per_value[k] for k in scale_ks if k >= 4]
    target(f"scale series: time per value from 10^4 to 10^{top}, largest / smallest", max(flat) / min(flat), 1.5, True,
           ", ".join(f"1e{k} {per_value[k] * 1e9:.2f} ns" for k in scale_ks))

    print()
    print("| target | result | figures |")
    print("|---|---|---|")
    for name, ok, detail in targets:
        print(f"| {name} | {'PASS' if ok else 'MISS'} | {detail} |")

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


if __name__ == "__main__":
    main()
