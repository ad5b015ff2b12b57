#!/usr/bin/env python3
"""Renders the benchmark's data files as Markdown tables in marked blocks.

  python3 bench/doc_tables.py [--data DIR] [--check] FILE.md...

A block is a pair of lines in a Markdown file,

  <!-- figures:NAME -->
  ...
  <!-- /figures -->

and what stands between them is the table NAME renders from the data files
that bench/run.py wrote into DIR (default: the docs/ directory beside bench/).
Without --check each block is rewritten in place; with --check nothing is
written, and the exit status is 1 if any block differs from what its data
file gives (each such block named on standard error), 0 if none does. A file
without a marked block passes. An unknown name, a missing data file or column
and an unclosed block stop with status 2.

The tables (columns are found by the names in each file's header line):
  matrix           performance-matrix.dat: per shape, each kernel's ns per
                   value, its time over the write floor's (median of the
                   per-round ratios, min-max) and new / old where an older
                   build was timed, beside the floor and the plain program
  matrix:KERNEL    the same for one kernel, with its peak RSS
  summary          per kernel: shapes timed, the median and the worst time
                   over the floor, the worst new / old, and the plain
                   program's time over the kernel's on random-2e6
                   (performance-matrix.dat, performance-random-2e6.dat)
  random-2e6       performance-random-2e6.dat: ns per value and the speed-up
                   over the plain program, per kernel
  scale            performance-scale.dat: one case of 10^3.. values, jolly
                   and the plain program
  instructions     performance-instructions.dat: instructions per value
                   under callgrind, per program and sample
  processor        the processor, its flags, the builds, the commit, the date
                   and the rounds, as performance-matrix.dat records them
  arm64-instructions
                   arm64-instructions.dat (bench/arm64_instructions.sh):
                   instructions per value of each arm64 build under qemu
"""

import argparse
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK = re.compile(r"^<!-- figures:(?P<name>[^ ]+) -->\n(?P<body>.*?)^<!-- /figures -->$", re.M | re.S)
OPENING = re.compile(r"^<!-- figures:[^\n]*-->$", re.M)


class Failure(Exception):
    """A block that cannot be rendered: status 2."""


class DataFile:
    """A data file of bench/run.py: its column names, its comment lines as
    key: value, and its rows as dicts of the raw cells."""

    def __init__(self, path):
        self.path = path
        try:
            with open(path) as f:
                lines = f.read().splitlines()
        except OSError as e:
            raise Failure(f"cannot read {path}: {e.strerror}")
        if not lines or not lines[0].startswith("# "):
            raise Failure(f"{path}: no header line of column names")
        self.names = lines[0][2:].split()
        self.meta = {}
        self.rows = []
        for line in lines[1:]:
            if line.startswith("#"):
                key, _, value = line[1:].strip().partition(": ")
                self.meta[key] = value
            elif line.strip():
                cells = line.split()
                if len(cells) != len(self.names):
                    raise Failure(f"{path}: a row of {len(cells)} cells under {len(self.names)} names")
                self.rows.append(dict(zip(self.names, cells)))

    def need(self, *names):
        for name in names:
            if name not in self.names:
                raise Failure(f"{self.path}: no column {name}")

    def kernels(self):
        """The kernels with a group of columns, KERNEL:ns and the rest, in order."""
        return [name[:-3] for name in self.names if name.endswith(":ns")]


def number(row, name):
    return float(row[name])


def present(value):
    return not math.isnan(value)


def fixed(value, digits=2, suffix=""):
    return f"{value:.{digits}f}{suffix}" if present(value) else "—"


def spread(row, name, suffix="×"):
    """A per-round ratio: the median and its min–max."""
    median, low, high = number(row, name), number(row, name + "_lo"), number(row, name + "_hi")
    if not present(median):
        return "—"
    return f"{median:.2f}{suffix} ({low:.2f}–{high:.2f})"


def markdown(head, rows, left=1):
    lines = ["| " + " | ".join(head) + " |",
             "|" + "|".join("---" if i < left else "---:" for i in range(len(head))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def shape_name(row):
    return f"m-{row['kind']}-{row['size']}"


def has_old(data, kernel):
    return any(present(number(row, f"{kernel}:old")) for row in data.rows)


def render_matrix(data_dir, kernel=None):
    data = DataFile(os.path.join(data_dir, "performance-matrix.dat"))
    kernels = data.kernels()
    if kernel is not None:
        if kernel not in kernels:
            raise Failure(f"{data.path}: no kernel {kernel} (it has {', '.join(kernels) or 'none'})")
        return render_one_kernel(data, kernel)
    data.need("kind", "size", "n", "floor_ns", "plain_ns")
    head = ["shape", "n", "floor ns/value"]
    for k in kernels:
        head += [f"{k} ns/value", f"{k} ×floor"] + ([f"{k} new/old"] if has_old(data, k) else [])
    head.append("plain ns/value")
    rows = []
    for row in data.rows:
        cells = [shape_name(row), row["n"], fixed(number(row, "floor_ns"))]
        for k in kernels:
            cells += [fixed(number(row, f"{k}:ns")), spread(row, f"{k}:floor")]
            if has_old(data, k):
                cells.append(spread(row, f"{k}:old", ""))
        cells.append(fixed(number(row, "plain_ns"), 1))
        rows.append(cells)
    return markdown(head, rows)


def render_one_kernel(data, kernel):
    head = ["shape", "n", "ns/value", "×floor", "peak RSS"] + (["new/old"] if has_old(data, kernel) else [])
    rows = []
    for row in data.rows:
        cells = [shape_name(row), row["n"], fixed(number(row, f"{kernel}:ns")), spread(row, f"{kernel}:floor"),
                 f"{number(row, f'{kernel}:rss_kib') / 1024:.2f} MiB"]
        if has_old(data, kernel):
            cells.append(spread(row, f"{kernel}:old", ""))
        rows.append(cells)
    return markdown(head, rows)


def random_speedups(data_dir):
    path = os.path.join(data_dir, "performance-random-2e6.dat")
    if not os.path.exists(path):
        return {}
    data = DataFile(path)
    data.need("kernel", "speedup", "speedup_lo", "speedup_hi")
    return {row["kernel"]: row for row in data.rows}


def render_summary(data_dir):
    data = DataFile(os.path.join(data_dir, "performance-matrix.dat"))
    speedups = random_speedups(data_dir)
    chosen = data.meta.get("kernel chosen")
    head = ["kernel", "shapes", "median ×floor", "worst ×floor", "worst new/old", "random-2e6: plain / kernel"]
    rows = []
    for k in data.kernels():
        floors = [(number(row, f"{k}:floor"), shape_name(row)) for row in data.rows]
        olds = [(number(row, f"{k}:old"), shape_name(row)) for row in data.rows if present(number(row, f"{k}:old"))]
        ordered = sorted(value for value, _ in floors)
        middle = len(ordered) // 2
        median = ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2
        worst = max(floors)
        worst_old = max(olds) if olds else None
        rows.append([k + (" (chosen)" if k == chosen else ""), str(len(floors)), f"{median:.2f}×",
                     f"{worst[0]:.2f}× ({worst[1]})", f"{worst_old[0]:.2f} ({worst_old[1]})" if worst_old else "—",
                     spread(speedups[k], "speedup") if k in speedups else "—"])
    return markdown(head, rows)


def render_random(data_dir):
    rows = random_speedups(data_dir)
    if not rows:
        raise Failure(f"cannot read {os.path.join(data_dir, 'performance-random-2e6.dat')}")
    return markdown(["kernel", "ns/value", "plain ns/value", "plain / kernel"],
                    [[k + (" (chosen)" if row["chosen"] == "1" else ""), fixed(number(row, "ns")),
                      fixed(number(row, "plain_ns"), 1), spread(row, "speedup")] for k, row in rows.items()])


def render_scale(data_dir):
    data = DataFile(os.path.join(data_dir, "performance-scale.dat"))
    data.need("n", "jolly_s", "jolly_min_s", "jolly_max_s", "jolly_rss_kib", "stdio_s", "stdio_rss_kib",
              "jolly_ns_per_value")

    def seconds(value):
        if not present(value):
            return "—"
        return f"{value * 1e3:.2f} ms" if value < 1 else f"{value:.2f} s"

    rows = []
    for row in data.rows:
        n = int(float(row["n"]))
        rows.append([f"10^{len(str(n)) - 1}", seconds(number(row, "jolly_s")),
                     f"{seconds(number(row, 'jolly_min_s'))}–{seconds(number(row, 'jolly_max_s'))}",
                     fixed(number(row, "jolly_ns_per_value")), f"{number(row, 'jolly_rss_kib') / 1024:.2f} MiB",
                     seconds(number(row, "stdio_s")),
                     fixed(number(row, "stdio_rss_kib") / 1024, 2, " MiB")])
    return markdown(["values", "jolly", "min–max", "jolly ns/value", "jolly peak RSS", "plain", "plain peak RSS"],
                    rows)


def render_instructions(data_dir):
    data = DataFile(os.path.join(data_dir, "performance-instructions.dat"))
    data.need("program", "kernel", "sample", "total", "scan", "judge", "set", "rest")
    return markdown(["program", "kernel under valgrind", "sample", "in all", "block scan", "judging",
                     "of which difference_set", "the rest"],
                    [[row["program"], row["kernel"], row["sample"]]
                     + [fixed(number(row, k), 1) for k in ("total", "scan", "judge", "set", "rest")]
                     for row in data.rows], left=3)


def render_arm64(data_dir):
    data = DataFile(os.path.join(data_dir, "arm64-instructions.dat"))
    data.need("build", "input", "per_value")
    inputs = list(dict.fromkeys(row["input"] for row in data.rows))
    builds = list(dict.fromkeys(row["build"] for row in data.rows))
    per = {(row["build"], row["input"]): row["per_value"] for row in data.rows}
    return markdown(["arm64 build (kernel)"] + [f"`{name}`" for name in inputs],
                    [[build] + [per.get((build, name), "—") for name in inputs] for build in builds])


def render_processor(data_dir):
    data = DataFile(os.path.join(data_dir, "performance-matrix.dat"))
    keys = ["processor", "flags", "kernel chosen", "builds", "commit", "date", "rounds", "cpu"]
    missing = [key for key in keys if key not in data.meta]
    if missing:
        raise Failure(f"{data.path}: no {', '.join(missing)} among its comment lines")
    return markdown(["", ""], [[key, data.meta[key].replace("|", "\\|")] for key in keys], left=2)


TABLES = {"matrix": render_matrix, "summary": render_summary, "random-2e6": render_random, "scale": render_scale,
          "instructions": render_instructions, "processor": render_processor,
          "arm64-instructions": render_arm64}


def render(name, data_dir):
    table, _, argument = name.partition(":")
    if table not in TABLES or (argument and table != "matrix"):
        raise Failure(f"no table is named {name} (tables: {', '.join(TABLES)}, matrix:KERNEL)")
    return TABLES[table](data_dir, argument) if argument else TABLES[table](data_dir)


def process(path, data_dir, check):
    """The names of the blocks of path that differ from their data; rewrites
    them unless check."""
    with open(path) as f:
        text = f.read()
    blocks = list(BLOCK.finditer(text))
    if len(blocks) != len(OPENING.findall(text)):
        raise Failure(f"{path}: a <!-- figures:NAME --> line without its <!-- /figures -->")
    stale, out, at = [], [], 0
    for block in blocks:
        try:
            body = render(block.group("name"), data_dir)
        except Failure as e:
            raise Failure(f"{path}: block {block.group('name')}: {e}")
        if body != block.group("body"):
            stale.append(block.group("name"))
        out += [text[at:block.start("body")], body]
        at = block.end("body")
    out.append(text[at:])
    if stale and not check:
        with open(path + ".part", "w") as f:
            f.write("".join(out))
        os.replace(path + ".part", path)
    return stale


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=os.path.join(os.path.dirname(HERE), "docs"),
                        help="the directory of the data files (default %(default)s)")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; exit 1 if a block differs from what its data file gives")
    parser.add_argument("files", nargs="+", metavar="FILE.md")
    args = parser.parse_args()
    differ = False
    for path in args.files:
        try:
            stale = process(path, args.data, args.check)
        except (Failure, OSError) as e:
            print(f"doc_tables: {e}", file=sys.stderr)
            sys.exit(2)
        for name in stale:
            differ = True
            if args.check:
                print(f"doc_tables: {path}: block {name} differs from the data in {args.data}; "
                      f"rewrite it with: bench/doc_tables.py {path}", file=sys.stderr)
            else:
                print(f"doc_tables: {path}: block {name} rewritten", file=sys.stderr)
    sys.exit(1 if differ and args.check else 0)


if __name__ == "__main__":
    main()
