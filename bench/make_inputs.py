#!/usr/bin/env python3
"""Writes the benchmark inputs for jolly, each with the verdicts it must give.

  python3 bench/make_inputs.py --dir build/bench-inputs [--force] [--only NAME,PATTERN...] [--jobs N]
                               [--edge-lengths N,N,...]

Every NAME.txt comes with NAME.expected, jolly's exact output for it, as its
generator meant it; bench/run.py holds every program's verdicts to it before
it times the program on the input. The inputs are seeded (the same command
writes the same bytes) and large, about 2.5 GB in all.
  empty          what a run costs before any case
  scale-1eK      one jolly case of 10^K values, K = 3..7, in zigzag order 0,
                 n-1, 1, n-2, ... (differences n-1, n-2, ..., 1); scale-rep-1eK
                 that case repeated to 10^7 values, K = 3..6; zigzag-2e6
  shuffled-1e7   a jolly case of 10^7 values, differences in random order
  short-1e6      10^6 cases of 1 to 7 values, about half of them jolly
  sparse-1e6     a case of count 2^31-1 that takes 10^6 distinct random
                 differences, then repeats its last value
  early-fail     200,000 cases of counts near 2^31 that fail at once
  long-skip      a huge case that fails at once, 10^7 numbers to skip on its
                 line, then one more case
  random-2e6     one jolly case of 2*10^6 values in random order
The matrix: each m-* input holds 10^7 values (counts aside) in cases of one
size n, a case a line; the sizes are 2, 1e1 .. 1e7 and the --edge-lengths,
where the difference set changes form (bench/build_facts prints them).
  m-random-N     jolly cases, differences in random order, values within
                 -(n-1)..n-1; m-zigzag-N the same in zigzag order
  m-nearly-N     as m-random, the last difference a repeat (N = 1e1, 1e3,
                 1e5, 1e7); m-early-N cases that fail at their first or
                 second difference, the rest of their values skipped
  m-mixedws-1e3  m-random-1e3 with tabs, runs of blanks, blank lines, CRLF
"""

import argparse
import fnmatch
import multiprocessing
import operator
import os
import random
import sys

SEED = 20240611
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


def line(n, values):
    return f"{n} " + " ".join(map(str, values)) + "\n"


def zigzag_values(n):
    """The zigzag jolly case of n values: 0, n-1, 1, n-2, ..."""
    return [i // 2 if i % 2 == 0 else n - 1 - i // 2 for i in range(n)]


def toward_zero(differences):
    """Values from 0, each step by the next difference towards zero: with
    every difference at most D, every value stays in -D..D."""
    value, values = 0, [0]
    for d in differences:
        value = value - d if value > 0 else value + d
        values.append(value)
    return values


def jolly_case(rng, n, start):
    differences = list(range(1, n))
    rng.shuffle(differences)
    value, values = start, [start]
    for d in differences:
        value += d if rng.random() < 0.5 else -d
        values.append(value)
    return values


def gen_empty(out, _rng):
    return ""


def make_scale(n):
    def gen(out, _rng):
        out.write(line(n, zigzag_values(n)))
        return "Jolly\n"
    return gen


def make_scale_rep(n, total):
    def gen(out, _rng):
        out.write(line(n, zigzag_values(n)) * (total // n))
        return "Jolly\n" * (total // n)
    return gen


def gen_shuffled(out, rng):
    n = 10_000_000
    differences = list(range(1, n))
    rng.shuffle(differences)
    out.write(line(n, toward_zero(differences)))
    return "Jolly\n"


def gen_short(out, rng):
    lines, verdicts = [], []
    for _ in range(1_000_000):
        n = rng.choice((1, 2, 3, 4, 4, 5, 5, 6, 7))
        values = jolly_case(rng, n, rng.randrange(0, 1_000_000))
        if n >= 2 and rng.random() < 0.5:
            # Spoil one value: most such cases are no longer jolly, and the set of differences says which are.
            values[rng.randrange(len(values))] += rng.choice((-3, -2, -1, 1, 2, 3))
        lines.append(line(n, values))
        jolly = n < 2 or {abs(b - a) for a, b in zip(values, values[1:])} == set(range(1, n))
        verdicts.append("Jolly\n" if jolly else "Not jolly\n")
    out.write("".join(lines))
    return "".join(verdicts)


def gen_sparse(out, rng):
    values = toward_zero(rng.sample(range(1, INT32_MAX), 1_000_000))  # differences up to n - 1 of n = 2^31 - 1
    out.write(line(INT32_MAX, values + values[-1:]))  # difference 0 at the end: the case fails there
    return "Not jolly\n"


def gen_early_fail(out, rng):
    lines = []
    for i in range(200_000):
        n = rng.randrange(2**30, INT32_MAX + 1)
        if i % 3 == 0:  # first difference 0
            v = rng.randrange(INT32_MIN, INT32_MAX + 1)
            values = [v, v]
        elif i % 3 == 1:  # first difference above n - 1
            values = [INT32_MIN, INT32_MAX]
        else:  # second difference repeats the first
            d = rng.randrange(1, 1_000_000)
            v = rng.randrange(-1_000_000, 1_000_000)
            values = [v, v + d, v]
        lines.append(line(n, values + [rng.randrange(0, 1000) for _ in range(rng.randrange(0, 4))]))
    out.write("".join(lines))
    return "Not jolly\n" * len(lines)


def gen_long_skip(out, rng):
    out.write(line(INT32_MAX, [5, 5] + [rng.randrange(0, 10_000_000) for _ in range(10_000_000)]) + "1 7\n")
    return "Not jolly\nJolly\n"


MATRIX_TOTAL = 10**7
ORDINARY_SIZES = (2, 10, 100, 1000, 10**4, 10**5, 10**6, 10**7)
FAILING_SIZES = (10, 1000, 10**5, 10**7)
BLOCK_VALUES = 1 << 18  # values generated and formatted at a time


def size_name(n):  # 2, 1234 as they are; 10^K as 1eK
    k = len(str(n)) - 1
    return f"1e{k}" if k >= 1 and n == 10**k else str(n)


def shuffled_differences(rng, n):
    """1..n-1 in random order: Fisher-Yates on rng.random(), faster than
    rng.shuffle; a 53-bit float's bias is far below what the inputs show."""
    differences = list(range(1, n))
    rnd = rng.random
    for i in range(n - 2, 0, -1):
        j = int(rnd() * (i + 1))
        differences[i], differences[j] = differences[j], differences[i]
    return differences


def bounded_walk(rng, differences, n):
    """The flat values of cases of n values, n - 1 differences each. Each
    starts at random in -(n-1)..n-1 and steps up or down at random, the other
    way where it would leave that range: from v > n - 1 - d, v - d lies above
    n - 1 - 2d >= -(n-1) for every d <= n - 1 (and the same below)."""
    limit = n - 1
    count = len(differences)
    ups = format(rng.getrandbits(count), f"0{count}b")
    rnd = rng.random
    values = []
    append = values.append
    for start in range(0, count, limit):
        value = int(rnd() * (2 * limit + 1)) - limit
        append(value)
        for d, up in zip(differences[start:start + limit], ups[start:start + limit]):
            if up == "1":
                value += d
                if value > limit:
                    value -= 2 * d
            else:
                value -= d
                if value < -limit:
                    value += 2 * d
            append(value)
    return values


def random_cases(rng, n, cases):
    if n == 2:
        return bounded_walk(rng, [1] * cases, n)
    differences = []
    for _ in range(cases):
        differences += shuffled_differences(rng, n)
    return bounded_walk(rng, differences, n)


def nearly_cases(rng, n, cases):
    """Random-order cases whose last difference repeats an earlier one."""
    differences = []
    for _ in range(cases):
        case = shuffled_differences(rng, n)
        case[-1] = case[int(rng.random() * (n - 2))]
        differences += case
    return bounded_walk(rng, differences, n)


def zigzag_cases(n):
    centred = [v - n // 2 for v in zigzag_values(n)]
    return lambda _rng, n, cases: centred * cases


def early_cases(rng, n, cases, pool):
    """Cases that fail at the first or second difference, by turns, each
    followed on its line by a slice of the pool to make up n values."""
    values = []
    for _ in range(cases):
        v = int(rng.random() * (2 * n - 1)) - (n - 1)
        kind = rng.randrange(3)
        if kind == 0:  # first difference 0
            head = [v, v]
        elif kind == 1:  # first difference n, above n - 1
            head = [v, v + n if v < 0 else v - n]
        else:  # the second difference repeats the first
            w = v + rng.randrange(1, n) * (1 if v < 0 else -1)
            head = [v, w, v]
        start = rng.randrange(len(pool) - n + 1)
        values += head
        values += pool[start:start + n - len(head)]
    return values


def format_cases(n, values, rng=None, between=None, line_ends=None, leads=None):
    """Lines "n v1 ... vn" of the flat values of whole cases; with rng, the
    gaps, line ends and what comes before each count drawn from those given."""
    count = len(values) // n
    if rng is None:
        head, seps = f"{n} ", [" "] * (n - 1) + [f"\n{n} "]
        seps *= count
        seps[-1] = "\n"
    else:
        head = rng.choice(leads) + str(n) + rng.choice(between)
        seps = rng.choices(between, k=len(values))
        for end in range(n - 1, len(values), n):
            seps[end] = rng.choice(line_ends) + rng.choice(leads) + str(n) + rng.choice(between)
        seps[-1] = rng.choice(line_ends)
    return head + "".join(map(operator.add, map(str, values), seps))


def make_matrix(n, cases_of, verdict, **white_space):
    """An input of as many cases of n values as fit in MATRIX_TOTAL values."""
    def gen(out, rng):
        total = MATRIX_TOTAL // n
        per_block = max(1, BLOCK_VALUES // n)
        for done in range(0, total, per_block):
            cases = min(per_block, total - done)
            values = cases_of(rng, n, cases)
            out.write(format_cases(n, values, rng if white_space else None, **white_space))
        return verdict * total
    return gen


def make_matrix_early(n):
    def gen(out, rng):
        # Filler values, each case taking a slice from a random start.
        pool = rng.choices(range(-(n - 1), n), k=min(2 * n, MATRIX_TOTAL) + 4096)
        return make_matrix(n, lambda rng, n, cases: early_cases(rng, n, cases, pool), "Not jolly\n")(out, rng)
    return gen


MIXED_WHITE_SPACE = {
    "between": (" ", " ", " ", "  ", "\t", " \t", "\t ", "   ", "\t\t", "  \t  "),
    "line_ends": ("\r\n", "\r\n", "\r\n", " \r\n", "\t\r\n", "\r\n\r\n", "\n"),
    "leads": ("", "", " ", "\t"),
}


def gen_random_2e6(out, rng):
    out.write(format_cases(2_000_000, random_cases(rng, 2_000_000, 1)))
    return "Jolly\n"


def matrix_inputs(edge_lengths):
    """(name, generator) of every m-* input, in the order of the matrix."""
    for n in edge_lengths:
        if not 2 <= n <= MATRIX_TOTAL:
            raise SystemExit(f"make_inputs: an edge length of {n}: the matrix's cases hold 2 to {MATRIX_TOTAL} values")
    sizes = sorted(set(ORDINARY_SIZES) | set(edge_lengths))
    table = ([(f"m-random-{size_name(n)}", make_matrix(n, random_cases, "Jolly\n")) for n in sizes]
             + [(f"m-zigzag-{size_name(n)}", make_matrix(n, zigzag_cases(n), "Jolly\n")) for n in sizes]
             + [(f"m-nearly-{size_name(n)}", make_matrix(n, nearly_cases, "Not jolly\n")) for n in FAILING_SIZES]
             + [(f"m-early-{size_name(n)}", make_matrix_early(n)) for n in FAILING_SIZES]
             + [("m-mixedws-1e3", make_matrix(1000, random_cases, "Jolly\n", **MIXED_WHITE_SPACE))])
    return table


def inputs(edge_lengths):
    return ([("empty", gen_empty)] + [(f"scale-1e{k}", make_scale(10**k)) for k in range(3, 8)]
            + [(f"scale-rep-1e{k}", make_scale_rep(10**k, 10**7)) for k in range(3, 7)]
            + [("zigzag-2e6", make_scale(2_000_000)), ("shuffled-1e7", gen_shuffled), ("short-1e6", gen_short),
               ("sparse-1e6", gen_sparse), ("early-fail", gen_early_fail), ("long-skip", gen_long_skip),
               ("random-2e6", gen_random_2e6)] + matrix_inputs(edge_lengths))


def write_input(job):
    """Writes one input and its verdicts, each input from a generator seeded by its name alone."""
    directory, name, edge_lengths = job
    base = os.path.join(directory, name)
    print(f"make_inputs: writing {base}.txt", file=sys.stderr, flush=True)
    with open(base + ".txt.part", "w") as out:
        expected = dict(inputs(edge_lengths))[name](out, random.Random(f"{SEED}:{name}"))
    with open(base + ".expected.part", "w") as out:
        out.write(expected)
    os.replace(base + ".txt.part", base + ".txt")
    os.replace(base + ".expected.part", base + ".expected")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", default="build/bench-inputs", help="where to write (default %(default)s)")
    parser.add_argument("--force", action="store_true", help="rewrite inputs that exist already")
    parser.add_argument("--only", help="comma-separated names or shell patterns to write (default: all)")
    parser.add_argument("--jobs", type=int, default=1, help="inputs written at once (default %(default)s; "
                        "a 10^7-value input takes up to 2.3 GB while it is written)")
    parser.add_argument("--edge-lengths", default="", metavar="N,N,...", help="case lengths the matrix adds")
    args = parser.parse_args()
    try:
        edge_lengths = tuple(int(n) for n in args.edge_lengths.split(",") if n)
    except ValueError:
        sys.exit(f"make_inputs: --edge-lengths takes numbers separated by commas, not {args.edge_lengths}")

    names = [name for name, _ in inputs(edge_lengths)]
    if args.only:
        patterns = args.only.split(",")
        for pattern in patterns:
            if not fnmatch.filter(names, pattern):
                sys.exit(f"make_inputs: no input is named {pattern}")
        names = [name for name in names if any(fnmatch.fnmatchcase(name, p) for p in patterns)]
    os.makedirs(args.dir, exist_ok=True)
    jobs = [(args.dir, name, edge_lengths) for name in names
            if args.force or not (os.path.exists(os.path.join(args.dir, name + ".txt"))
                                  and os.path.exists(os.path.join(args.dir, name + ".expected")))]
    if args.jobs > 1 and len(jobs) > 1:
        with multiprocessing.Pool(min(args.jobs, len(jobs))) as pool:
            list(pool.imap_unordered(write_input, jobs))
    else:
        list(map(write_input, jobs))


if __name__ == "__main__":
    main()
