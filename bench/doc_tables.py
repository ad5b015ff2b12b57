"""Renders the benchmark's data files as Markdown tables in marked blocks.

  python3 bench/doc_tables.py [--data DIR] [--check] FILE.md...
  python3 bench/doc_tables.py [--data DIR] --print NAME...

A block is a pair of lines in a Markdown file,

  <!-- figures:NAME -->
  ...
  <!-- /figures -->

and what stands between them is the table NAME renders from the data files
in DIR (default: the docs/ directory beside bench/). Without --check each
block is rewritten in place; with --check nothing is written, and the exit
status is 1 if any block differs from what its data file gives (each such
block named on standard error), 0 if none does. A file without a marked
block passes. --print writes the tables named to standard output, as
bench/run.py prints what it has just measured. An unknown name, a missing
data file or column and an unclosed block stop with status 2.

The tables (columns are found by the names in each file's header line, the
data files are described in bench/datafile.py, bench/run.py and the scripts
that write them):
  matrix           performance-matrix.dat: per shape, each kernel's ns per
                   value, its time over the write floor's (median of the
                   per-round ratios, min-max) and new / old where an older
                   build was timed, beside the floor, the plain program and
                   the skilled peer (the chosen build's time over the peer's,
                   median of the per-round ratios)
  matrix:KERNEL    the same for one kernel, with its peak RSS
  summary          per kernel: shapes timed, the median and the worst time
                   over the floor, the worst new / old, and the plain
                   program's time over the kernel's on random-2e6
                   (performance-matrix.dat, performance-random-2e6.dat; a
                   line under it names both runs when they differ)
  random-2e6       performance-random-2e6.dat: each kernel's ns per value,
                   and in the rounds the plain program ran, its ns per value,
                   the plain program's and the speed-up
  scale            performance-scale.dat: one case of 10^3.. values, jolly
                   and the plain program
  empty            performance-empty.dat: the empty input against the
                   start-up floor (and an older build)
  file-runs        performance-files.dat: the file runs, a row per pair of
                   runs compared
  instructions     performance-instructions.dat (bench/instructions.py):
                   instructions per value under callgrind, per program and
                   sample
  processor        the processor, its flags, the builds, the commit, the date,
                   the tools and the rounds, as performance-matrix.dat
                   records them
  arm64-instructions
                   arm64-instructions.dat (bench/arm64_instructions.sh):
                   instructions per value of each arm64 build under qemu
  arm64-mca        arm64-mca.dat (bench/mca.sh -o): llvm-mca's cycles per
                   iteration of each loop on each core
  fuzz-campaign    fuzzing-campaign.dat (fuzz/campaign.sh run and merge): a
                   row per target run and per merge, inputs, coverage,
                   the distilled corpus and the findings
  fuzz-run         the commit, date, processor, compiler and builds that
                   fuzzing-campaign.dat names
"""

import argparse
import math
import os
import re
import sys

from datafile import DataFile, Failure

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK = re.compile(r"^<!-- figures:(?P<name>[^ ]+) -->\n(?P<body>.*?)^<!-- /figures -->$", re.M | re.S)
OPENING = re.compile(r"^<!-- figures:[^\n]*-->$", re.M)


def present(value):
    return not math.isnan(value)


def fixed(value, digits=2, suffix=""):
    return f"{value:.{digits}f}{suffix}" if present(value) else "—"


def spread(data, row, name, suffix="×"):
    """A per-round ratio: the median and its min–max."""
    median, low, high = (data.number(row, name + end) for end in ("", "_lo", "_hi"))
    if not present(median):
        return "—"
    return f"{median:.2f}{suffix} ({low:.2f}–{high:.2f})"


def seconds(value):
    if not present(value):
        return "—"
    return f"{value * 1e3:.2f} ms" if value < 1 else f"{value:.2f} s"


def mib(value):
    return fixed(value / 1024, 2, " MiB")


def plain_rounds(data):
    """'the first N rounds': those the plain program ran in, as the rounds line says."""
    found = re.search(r"the plain program (\d+)", data.meta.get("rounds", ""))
    if not found:
        raise Failure(f"{data.path}: its rounds line does not say how many rounds the plain program ran")
    return f"first {found.group(1)} rounds"


def load(data_dir, name):
    return DataFile(os.path.join(data_dir, name))


def markdown(head, rows, left=1):
    lines = ["| " + " | ".join(head) + " |",
             "|" + "|".join("---" if i < left else "---:" for i in range(len(head))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def shape_name(data, row):
    return f"m-{data.cell(row, 'kind')}-{data.cell(row, 'size')}"


def kernels(data):
    """The kernels with a group of columns, KERNEL:ns and the rest, in order."""
    return [name[:-3] for name in data.names if name.endswith(":ns")]


def has_old(data, kernel):
    return any(present(data.number(row, f"{kernel}:old")) for row in data.rows)


def render_matrix(data_dir, kernel=None):
    data = load(data_dir, "performance-matrix.dat")
    if kernel is not None:
        if kernel not in kernels(data):
            raise Failure(f"{data.path}: no kernel {kernel} (it has {', '.join(kernels(data)) or 'none'})")
        return render_one_kernel(data, kernel)
    head = ["shape", "n", "floor ns/value"]
    for k in kernels(data):
        head += [f"{k} ns/value", f"{k} ×floor"] + ([f"{k} new/old"] if has_old(data, k) else [])
    head += [f"plain ns/value ({plain_rounds(data)})", "peer ns/value", "chosen / peer"]
    rows = []
    for row in data.rows:
        cells = [shape_name(data, row), data.cell(row, "n"), fixed(data.number(row, "floor_ns"))]
        for k in kernels(data):
            cells += [fixed(data.number(row, f"{k}:ns")), spread(data, row, f"{k}:floor")]
            if has_old(data, k):
                cells.append(spread(data, row, f"{k}:old", ""))
        cells += [fixed(data.number(row, "plain_ns"), 1), fixed(data.number(row, "peer_ns")),
                  fixed(data.number(row, "chosen_peer"))]
        rows.append(cells)
    return markdown(head, rows)


def render_one_kernel(data, kernel):
    head = ["shape", "n", "ns/value", "×floor", "peak RSS"] + (["new/old"] if has_old(data, kernel) else [])
    rows = []
    for row in data.rows:
        cells = [shape_name(data, row), data.cell(row, "n"), fixed(data.number(row, f"{kernel}:ns")),
                 spread(data, row, f"{kernel}:floor"), mib(data.number(row, f"{kernel}:rss_kib"))]
        if has_old(data, kernel):
            cells.append(spread(data, row, f"{kernel}:old", ""))
        rows.append(cells)
    return markdown(head, rows)


def render_summary(data_dir):
    data = load(data_dir, "performance-matrix.dat")
    random = load(data_dir, "performance-random-2e6.dat")
    speedups = {random.cell(row, "kernel"): row for row in random.rows}
    chosen = data.meta.get("kernel chosen")
    head = ["kernel", "shapes", "median ×floor", "worst ×floor", "worst new/old", "random-2e6: plain / kernel"]
    rows = []
    for k in kernels(data):
        floors = [(data.number(row, f"{k}:floor"), shape_name(data, row)) for row in data.rows]
        olds = [(data.number(row, f"{k}:old"), shape_name(data, row)) for row in data.rows
                if present(data.number(row, f"{k}:old"))]
        ordered = sorted(value for value, _ in floors)
        middle = len(ordered) // 2
        median = ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2
        worst = max(floors)
        worst_old = max(olds) if olds else None
        rows.append([k + (" (chosen)" if k == chosen else ""), str(len(floors)), f"{median:.2f}×",
                     f"{worst[0]:.2f}× ({worst[1]})", f"{worst_old[0]:.2f} ({worst_old[1]})" if worst_old else "—",
                     spread(random, speedups[k], "speedup") if k in speedups else "—"])
    table = markdown(head, rows)
    release = data.meta.get("version", "a release not recorded")
    processor = data.meta.get("processor", "a processor not recorded")
    if data.run() != random.run():
        table += (f"\nThis table joins two runs: the matrix of {data.run()}, random-2e6 of {random.run()}; "
                  f"jolly {release} on {processor}.\n")
    else:
        table += f"\nOne run: jolly {release}, {data.run()}, on {processor}.\n"
    return table


def render_random(data_dir):
    data = load(data_dir, "performance-random-2e6.dat")
    rounds = {data.cell(row, "rounds") for row in data.rows}
    both = f"the {' or '.join(sorted(rounds))} rounds the plain program ran"
    return markdown(["kernel", "ns/value (all rounds)", f"ns/value ({both})", "plain ns/value (the same rounds)",
                     "plain / kernel (median of those rounds' ratios)"],
                    [[data.cell(row, "kernel") + (" (chosen)" if data.cell(row, "chosen") == "1" else ""),
                      fixed(data.number(row, "ns")), fixed(data.number(row, "paired_ns")),
                      fixed(data.number(row, "plain_ns"), 1), spread(data, row, "speedup")] for row in data.rows])


def render_scale(data_dir):
    data = load(data_dir, "performance-scale.dat")
    rows = []
    for row in data.rows:
        n = int(data.number(row, "n"))
        rows.append([f"10^{len(str(n)) - 1}", seconds(data.number(row, "jolly_s")),
                     f"{seconds(data.number(row, 'jolly_min_s'))}–{seconds(data.number(row, 'jolly_max_s'))}",
                     fixed(data.number(row, "jolly_s") / n * 1e9), fixed(data.number(row, "rep_ns_per_value")),
                     mib(data.number(row, "jolly_rss_kib")), seconds(data.number(row, "stdio_s")),
                     mib(data.number(row, "stdio_rss_kib"))])
    return markdown(["values", "jolly", "min–max", "jolly ns/value", "ns/value, the case repeated to 10^7 values",
                     "jolly peak RSS", f"plain ({plain_rounds(data)})", "plain peak RSS"], rows)


def render_pairs(data_dir, name):
    data = load(data_dir, name)
    return markdown(["runs compared", "a", "b", "rounds both ran", "a time", "b time", "a / b", "a peak RSS",
                     "b peak RSS"],
                    [[data.cell(row, "pair"), f"{data.cell(row, 'a')} < {data.cell(row, 'a_input')}",
                      f"{data.cell(row, 'b')} < {data.cell(row, 'b_input')}", data.cell(row, "rounds"),
                      seconds(data.number(row, "a_s")), seconds(data.number(row, "b_s")),
                      spread(data, row, "ratio", ""), mib(data.number(row, "a_rss_kib")),
                      mib(data.number(row, "b_rss_kib"))] for row in data.rows], left=3)


def render_profile(data_dir):
    data = load(data_dir, "performance-profile.dat")
    rows = [[shape_name(data, row), data.cell(row, "n"), data.cell(row, "samples")]
            + [f"{data.number(row, part):.0%}" for part in ("scan", "judging", "read_copy", "rest")]
            for row in data.rows]
    table = markdown(["shape", "n", "samples", "block scan", "judging", "read(2)'s copy", "the rest"], rows)
    return table + f"\n{data.meta.get('profiled', 'the chosen build')}; {data.run()}.\n"


def render_instructions(data_dir):
    data = load(data_dir, "performance-instructions.dat")
    return markdown(["program", "kernel under valgrind", "sample", "in all", "block scan", "judging",
                     "of which difference_set", "the rest"],
                    [[data.cell(row, "program"), data.cell(row, "kernel"), data.cell(row, "sample")]
                     + [fixed(data.number(row, k), 1) for k in ("total", "scan", "judge", "set", "rest")]
                     for row in data.rows], left=3)


def render_arm64(data_dir):
    data = load(data_dir, "arm64-instructions.dat")
    per = {(data.cell(row, "build"), data.cell(row, "input")): data.cell(row, "per_value") for row in data.rows}
    inputs = list(dict.fromkeys(name for _, name in per))
    builds = list(dict.fromkeys(build for build, _ in per))
    return markdown(["arm64 build (kernel)"] + [f"`{name}`" for name in inputs],
                    [[build] + [per.get((build, name), "—") for name in inputs] for build in builds])


def render_mca(data_dir):
    data = load(data_dir, "arm64-mca.dat")
    return markdown(["build", "function", "loop", "core", "instructions", "Block RThroughput",
                     "total cycles / iteration", "IPC"],
                    [[data.cell(row, "build"), data.cell(row, "function"),
                      data.cell(row, "loop") + (" (without the loops inside)" if data.cell(row, "cut") == "1" else ""),
                      data.cell(row, "core"), data.cell(row, "instructions"), data.cell(row, "rthroughput"),
                      data.cell(row, "cycles"), data.cell(row, "ipc")] for row in data.rows], left=4)


def render_processor(data_dir):
    data = load(data_dir, "performance-matrix.dat")
    keys = ["processor", "flags", "kernel chosen", "builds", "commit", "date", "tools", "rounds", "cpu"]
    missing = [key for key in keys if key not in data.meta]
    if missing:
        raise Failure(f"{data.path}: no {', '.join(missing)} among its comment lines")
    return markdown(["", ""], [[key, data.meta[key].replace("|", "\\|")] for key in keys], left=2)


def render_fuzz_campaign(data_dir):
    data = load(data_dir, "fuzzing-campaign.dat")

    def count(row, name):
        return f"{int(data.number(row, name)):,}"

    rows = []
    for row in data.rows:
        fuzzed = data.cell(row, "stage") == "fuzz"
        flags = data.cell(row, "flags")
        rows.append([data.cell(row, "stage"), f"`{data.cell(row, 'target')}`" + ("" if flags == "-" else f" (`{flags}`)"),
                     data.cell(row, "build"), data.cell(row, "kernels").replace(",", ", "),
                     data.cell(row, "workers") if fuzzed else "—",
                     data.cell(row, "minutes") if fuzzed else "—",
                     count(row, "runs") if fuzzed else "—",
                     count(row, "runs_per_s_per_worker") if fuzzed else "—",
                     f"{data.cell(row, 'cov_before')} / {data.cell(row, 'ft_before')}",
                     f"{data.cell(row, 'cov_after')} / {data.cell(row, 'ft_after')}",
                     count(row, "distilled_files"), count(row, "distilled_bytes"), data.cell(row, "findings")])
    return markdown(["stage", "target", "build", "kernels", "workers", "minutes", "inputs run",
                     "inputs a second per worker", "cov / ft, checked-in corpora", "cov / ft, distilled",
                     "distilled files", "distilled bytes", "findings"], rows, left=4)


def render_fuzz_run(data_dir):
    data = load(data_dir, "fuzzing-campaign.dat")
    keys = ["commit", "date", "processor", "compiler", "builds", "bytes"]
    missing = [key for key in keys if key not in data.meta]
    if missing:
        raise Failure(f"{data.path}: no {', '.join(missing)} among its comment lines")
    return markdown(["", ""], [[key, data.meta[key].replace("|", "\\|")] for key in keys], left=2)


TABLES = {"matrix": render_matrix, "summary": render_summary, "random-2e6": render_random, "scale": render_scale,
          "empty": lambda d: render_pairs(d, "performance-empty.dat"),
          "file-runs": lambda d: render_pairs(d, "performance-files.dat"), "instructions": render_instructions,
          "profile": render_profile,
          "processor": render_processor, "arm64-instructions": render_arm64, "arm64-mca": render_mca,
          "fuzz-campaign": render_fuzz_campaign, "fuzz-run": render_fuzz_run}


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
    parser.add_argument("--print", action="store_true", help="print the tables named instead")
    parser.add_argument("files", nargs="+", metavar="FILE.md", help="the Markdown files (with --print: table names)")
    args = parser.parse_args()
    if args.print:
        try:
            print("\n".join(render(name, args.data) for name in args.files), end="")
        except Failure as e:
            print(f"doc_tables: {e}", file=sys.stderr)
            sys.exit(2)
        return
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
