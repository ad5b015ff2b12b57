#!/usr/bin/env python3
"""Counts the instructions per value of jolly builds under callgrind.

  python3 bench/instructions.py --build BUILD [--kernel NAME=PATH]... [--before NAME=PATH]...
                                [--inputs DIR] [--jobs 4] [--data-dir DIR | --update-docs] [--allow-dirty]

The builds are named as bench/run.py takes them. Each runs under callgrind
on two samples of 10^6 values cut from the matrix inputs: the first 1,000,001
numbers of m-zigzag-1e7 (a case cut short, Not jolly), and the first 100
lines of m-random-1e4. Its verdicts are checked, and callgrind_annotate
--inclusive=no splits its count by function into the block scan (names with
scan_), judging (judge_case, judge_batch, insert_bits and difference_set's
members, these also apart) and the rest, per value. Valgrind has no AVX-512:
a build's build_facts, run under valgrind, names the kernel it runs there.
Writes performance-instructions.dat where bench/run.py writes its files,
then prints its table and targets. Counts, not times: repeatable on a busy
machine.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import datafile  # noqa: E402
import doc_tables  # noqa: E402
import run  # noqa: E402

SAMPLE_VALUES = 10**6


def cut_numbers(source_path, count):
    """The first count numbers of the source on one line, their values and
    verdict: the source begins with a case of more values, cut short."""
    data = b""
    with open(source_path, "rb") as f:
        while len(data.split()) <= count and (more := f.read(1 << 22)):
            data += more
    tokens = data.split()[:count]
    if len(tokens) < count or int(tokens[0]) <= count - 1:
        sys.exit(f"instructions: {source_path} does not begin with a case of more than {count - 1} values")
    return b" ".join(tokens) + b"\n", count - 1, "Not jolly\n"


def cut_lines(source_path, count):
    """The first count lines of the source, each a whole case, their values and verdicts."""
    with open(source_path, "rb") as f:
        lines = [f.readline() for _ in range(count)]
    if any(not line.split() or int(line.split()[0]) != len(line.split()) - 1 for line in lines):
        sys.exit(f"instructions: {source_path}: the first {count} lines are not one case each")
    with open(os.path.splitext(source_path)[0] + ".expected") as f:
        verdicts = "".join(f.readline() for _ in range(count))
    return b"".join(lines), sum(len(line.split()) - 1 for line in lines), verdicts


SAMPLES = {"callgrind-zigzag-1e6": ("m-zigzag-1e7", lambda path: cut_numbers(path, SAMPLE_VALUES + 1)),
           "callgrind-random-1e4x100": ("m-random-1e4", lambda path: cut_lines(path, 100))}


def write_samples(inputs_dir):
    """Writes each sample and its .expected where they are missing."""
    for name, (source, cut) in SAMPLES.items():
        base = os.path.join(inputs_dir, name)
        if os.path.exists(base + ".txt") and os.path.exists(base + ".expected"):
            continue
        text, values, verdicts = cut(os.path.join(inputs_dir, source + ".txt"))
        if values != SAMPLE_VALUES:
            sys.exit(f"instructions: {base}.txt: {values} values, not {SAMPLE_VALUES}")
        for suffix, content in ((".txt", text), (".expected", verdicts.encode())):
            with open(base + suffix + ".part", "wb") as out:
                out.write(content)
            os.replace(base + suffix + ".part", base + suffix)


def bare_name(function):
    """A function's name as callgrind_annotate prints it, without its file, object and parameter lists."""
    function = re.sub(r" \[[^\[\]]*\]$", "", function)  # the object file
    function = function.split(":", 1)[1] if ":" in function else function  # the source file, or ???
    function = function.replace("(anonymous namespace)", "{anonymous}")
    while (shorter := re.sub(r"\([^()]*\)", "", function)) != function:
        function = shorter
    return function


def callgrind(program, sample, inputs_dir, out_dir):
    """The per-value counts (total, scan, judge, set, rest) of a program on a sample."""
    base = os.path.join(inputs_dir, sample)
    out = os.path.join(out_dir, f"callgrind.out.{program.label}.{sample}")
    with open(base + ".txt", "rb") as source, open(out + ".log", "w") as log:
        done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program.path],
                              stdin=source, stdout=subprocess.PIPE, stderr=log)
    with open(base + ".expected", "rb") as expected:
        if done.returncode != 0 or done.stdout != expected.read():
            sys.exit(f"instructions: {program.path} < {base}.txt under valgrind: status {done.returncode} or its "
                     f"verdicts are not {sample}.expected; see {out}.log")
    annotate = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", "--auto=no", out],
                              capture_output=True, text=True, check=True)
    counts = dict.fromkeys(("total", "scan", "judge", "set", "listed"), 0)
    for line in annotate.stdout.splitlines():
        row = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(\S.*)$", line)
        if not row:
            continue
        ir, name = int(row.group(1).replace(",", "")), bare_name(row.group(2))
        if row.group(2) == "PROGRAM TOTALS":
            counts["total"] = ir
            continue
        counts["listed"] += ir
        if "scan_" in name:
            counts["scan"] += ir
        elif any(word in name for word in ("judge_case", "judge_batch", "insert_bits", "difference_set")):
            counts["judge"] += ir
        counts["set"] += ir if "difference_set" in name else 0
    if not counts["total"] or counts["listed"] != counts["total"]:
        sys.exit(f"instructions: callgrind_annotate {out}: {counts['listed']} instructions listed by function, "
                 f"{counts['total']} in all")
    counts["rest"] = counts["total"] - counts["scan"] - counts["judge"]
    return [counts[k] / SAMPLE_VALUES for k in ("total", "scan", "judge", "set", "rest")]


def valgrind_kernel(program, build):
    """The kernel a build runs under valgrind: its build_facts's, else the one it was built for."""
    facts = (os.path.join(build, "bench", "build_facts") if program.chosen and not program.older
             else run.facts_beside(program.path))
    if facts:
        return run.read_facts(facts, under_valgrind=True).kernel
    return program.kernel if not program.chosen else "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the bench build (default %(default)s)")
    parser.add_argument("--kernel", action="append", metavar="NAME=PATH", help="as bench/run.py takes it")
    parser.add_argument("--before", action="append", metavar="NAME=PATH", help="as bench/run.py takes it")
    parser.add_argument("--before-label", default="before", metavar="LABEL", help="as bench/run.py takes it")
    parser.add_argument("--inputs", help="input directory (default BUILD/bench-inputs)")
    parser.add_argument("--jobs", type=int, default=4, help="callgrind runs at once (default %(default)s)")
    run.data_dir_args(parser)
    args = parser.parse_args()
    dest = run.data_dir(args)
    programs = run.find_programs(args)
    tools = [("valgrind", datafile.version("valgrind --version"))]
    meta = run.build_meta(args, programs, dest, tools, timed=False)
    inputs_dir = args.inputs or os.path.join(args.build, "bench-inputs")
    subprocess.run([sys.executable, os.path.join(HERE, "make_inputs.py"), "--dir", inputs_dir, "--edge-lengths",
                    ",".join(map(str, programs.facts.set_edge_lengths)), "--only",
                    ",".join(source for source, _ in SAMPLES.values())], check=True)
    write_samples(inputs_dir)
    out_dir = os.path.join(args.build, "callgrind")
    os.makedirs(out_dir, exist_ok=True)
    jobs = [(p, sample) for p in programs.jolly() for sample in SAMPLES]
    print(f"instructions: {len(jobs)} callgrind runs, {args.jobs} at once, output in {out_dir}", file=sys.stderr)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        kernels = {p: pool.submit(valgrind_kernel, p, args.build) for p in programs.jolly()}
        counts = [pool.submit(callgrind, p, sample, inputs_dir, out_dir) for p, sample in jobs]
        rows = [[p.label, kernels[p].result(), sample, *c.result()] for (p, sample), c in zip(jobs, counts)]
    datafile.write(os.path.join(dest, run.FILES["instructions"]),
                   ["program", "kernel", "sample", "total", "scan", "judge", "set", "rest"], rows, meta)
    print(doc_tables.render("instructions", dest), end="")
    run.print_targets(dest, ["instructions"])
    print(f"\nWritten: {os.path.join(dest, run.FILES['instructions'])}")


if __name__ == "__main__":
    main()
