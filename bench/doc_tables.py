"""Renders the benchmark's data files as Markdown tables in marked blocks.

  python3 bench/doc_tables.py [--data DIR] [--check] FILE.md...
  python3 bench/doc_tables.py [--data DIR] --print NAME...

A block is the lines between "<!-- figures:NAME -->" and "<!-- /figures -->"
in a Markdown file, and holds the table NAME (TABLES) renders from the data
files in DIR (default docs/), their columns found by name. Each block is
rewritten in place; with --check nothing is written, and the exit status is 1
if a block differs from its data (each named on standard error). --print
writes the tables named. An unknown name, a missing data file or column and
an unclosed block stop with status 2. Times are medians over the rounds both
programs of a pair ran; a ratio is the median of those rounds' ratios, with
their min–max, and need not agree with the times beside it.
"""

import argparse
import math
import os
import re
import statistics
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
    return f"{median:.2f}{suffix} ({low:.2f}–{high:.2f})" if present(median) else "—"


def seconds(value):
    return "—" if not present(value) else f"{value * 1e3:.2f} ms" if value < 1 else f"{value:.2f} s"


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
        median = statistics.median(value for value, _ in floors)
        worst, worst_old = max(floors), max(olds) if olds else None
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


def render_meta(data_dir, name, keys):
    """The comment lines keys of a data file, a row each."""
    data = load(data_dir, name)
    missing = [key for key in keys if key not in data.meta]
    if missing:
        raise Failure(f"{data.path}: no {', '.join(missing)} among its comment lines")
    return markdown(["", ""], [[key, data.meta[key].replace("|", "\\|")] for key in keys], left=2)


def render_targets(data_dir):
    import run  # run.py imports this file for its renderers

    rows = run.target_rows(data_dir, list(run.FILES))
    return markdown(["target", "result", "figures"], rows, left=3) if rows else "No target is decided here.\n"


def render_fuzz_campaign(data_dir):
    data = load(data_dir, "fuzzing-campaign.dat")

    def count(row, name):
        return f"{int(data.number(row, name)):,}"

    rows = []
    for row in data.rows:
        fuzzed = data.cell(row, "stage") == "fuzz"
        flags = data.cell(row, "flags")
        rows.append([data.cell(row, "stage"), f"`{data.cell(row, 'target')}`" + ("" if flags == "-" else f" (`{flags}`)"),
                     data.cell(row, "build"), data.cell(row, "kernels").replace(",", ", ")]
                    + ([data.cell(row, "workers"), data.cell(row, "minutes"), count(row, "runs"),
                        count(row, "runs_per_s_per_worker")] if fuzzed else ["—"] * 4)
                    + [f"{data.cell(row, 'cov_before')} / {data.cell(row, 'ft_before')}",
                     f"{data.cell(row, 'cov_after')} / {data.cell(row, 'ft_after')}",
                     count(row, "distilled_files"), count(row, "distilled_bytes"), data.cell(row, "findings"),
                     data.cell(row, "slow_units")])
    return markdown(["stage", "target", "build", "kernels", "workers", "minutes", "inputs run",
                     "inputs a second per worker", "cov / ft, checked-in corpora", "cov / ft, distilled",
                     "distilled files", "distilled bytes", "findings", "slow units"], rows, left=4)


def mutation_run(data_dir):
    """The mutation run's data file (tests/mutation/mutate.py writes it): its
    comment lines as a dict, and its rows as dicts of their tab-split cells."""
    path = os.path.join(data_dir, "mutation-run.dat")
    meta, rows, columns = {}, [], None
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("# ") and "\t" in line:
                    columns = line[2:].split("\t")
                elif line.startswith("# "):
                    key, _, value = line[2:].partition(": ")
                    meta[key] = value
                elif line:
                    if columns is None:
                        raise Failure(f"{path}: a row before the line of column names")
                    rows.append(dict(zip(columns, line.split("\t"))))
    except OSError as e:
        raise Failure(f"{path}: {e.strerror}")
    return path, meta, rows


def equivalents():
    """{site: reason} of tests/mutation/equivalent.txt."""
    found = {}
    with open(os.path.join(os.path.dirname(HERE), "tests", "mutation", "equivalent.txt"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                site, _, reason = line.strip().partition(" ")
                found[site] = reason
    return found


def render_mutation(data_dir):
    """The outcomes of the mutation run, its scores, and each survivor with
    the reason it is equivalent, or a mark that none is known."""
    path, _, rows = mutation_run(data_dir)
    known = equivalents()

    def site(row):
        return f"{row['file']}:{row['line']}:{row['column']}:{row['operator']}"

    counts = {}
    for row in rows:
        outcome = row["outcome"]
        if outcome == "survived":
            outcome = "survived, equivalent" if site(row) in known else "survived, not equivalent"
        counts[outcome] = counts.get(outcome, 0) + 1
    order = ["killed", "timeout", "survived, not equivalent", "survived, equivalent", "stillborn", "same code"]
    unknown = sorted(set(counts) - set(order))
    if unknown:
        raise Failure(f"{path}: outcomes {', '.join(unknown)} are none of {', '.join(order)}")
    killed = counts.get("killed", 0) + counts.get("timeout", 0)
    alive = counts.get("survived, not equivalent", 0)
    equal = counts.get("survived, equivalent", 0)
    table = markdown(["outcome", "mutants"], [[name, str(counts.get(name, 0))] for name in order])
    scores = (f"\nScore: {killed} of {killed + alive + equal} killed ({100 * killed / (killed + alive + equal):.1f}%) "
              f"over the mutants that built and changed the code; {killed} of {killed + alive} "
              f"({100 * killed / (killed + alive):.1f}%) over those that some input can tell from the release.\n\n")
    survivors = [[cell.replace("|", "\\|") for cell in
                  [f"`{site(row)}`", f"`{row['original']}` → `{row['mutated']}`",
                   known.get(site(row), "**none known: counted against the score**")]] for row in rows
                 if row["outcome"] == "survived"]
    return table + scores + markdown(["survivor", "change", "why no input tells it apart"], survivors, left=3)


TABLES = {"matrix": render_matrix, "summary": render_summary, "random-2e6": render_random, "scale": render_scale,
          "empty": lambda d: render_pairs(d, "performance-empty.dat"),
          "file-runs": lambda d: render_pairs(d, "performance-files.dat"), "instructions": render_instructions,
          "profile": render_profile, "targets": render_targets, "arm64-instructions": render_arm64,
          "processor": lambda d: render_meta(d, "performance-matrix.dat", [
              "processor", "flags", "kernel chosen", "builds", "commit", "date", "tools", "rounds", "cpu"]),
          "fuzz-campaign": render_fuzz_campaign,
          "fuzz-run": lambda d: render_meta(d, "fuzzing-campaign.dat",
                                            ["commit", "date", "processor", "compiler", "builds", "bytes"]),
          "mutation": render_mutation,
          "mutation-run": lambda d: markdown(["", ""], [[key, value.replace("|", "\\|")] for key, value in
                                                       mutation_run(d)[1].items()], left=2)}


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
            print(f"doc_tables: {path}: block {name} " + (f"differs from the data in {args.data}; rewrite it with: "
                                                          f"bench/doc_tables.py {path}" if args.check else "rewritten"),
                  file=sys.stderr)
    sys.exit(1 if differ and args.check else 0)


if __name__ == "__main__":
    main()
