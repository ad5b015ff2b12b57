#!/usr/bin/env python3
"""Writes the benchmark inputs for jolly, each with the verdicts it must give.

Every input NAME.txt comes with NAME.expected, the exact standard output jolly
must produce for it. The inputs are seeded, so the same command always writes
the same bytes. They are large (hundreds of megabytes in all) and belong in a
build directory, never in the repository.

  python3 bench/make_inputs.py --dir build/bench-inputs [--with-1e8] [--force]
                               [--only NAME,PATTERN...] [--jobs N]
                               [--edge-lengths N,N,...]

Inputs:
  empty                the empty input: what a run costs before any case
  scale-1eK            one jolly case of 10^K values, K = 3..7 (and 8 with
                       --with-1e8), values in zigzag order 0, n-1, 1, n-2, ...
                       so the differences come n-1, n-2, ..., 1; scale-1e7 is
                       the 10,000,000-value case of about 80 MB
  scale-rep-1eK        the case of 10^K values repeated until the file holds
                       10^7 values, K = 3..6, so that the cost per value of
                       small cases is measured over more than process start-up
  zigzag-2e6           the zigzag case at 2,000,000 values, where the
                       iostream baseline still finishes in about a second
  shuffled-1e7         a jolly case of 10^7 values whose differences come in
                       random order: each difference is stepped towards zero
                       (down from a value above zero, up from one at or below
                       it), so every value stays within +-(n-1)
  short-1e6            1,000,000 short cases, about half of them jolly
  sparse-1e6           one case of count 2147483647 that accepts 1,000,000
                       distinct random differences from 1 to 2^31-2, then
                       repeats its last value and fails
  early-fail           200,000 cases with counts near 2^31 that fail at their
                       first or second difference
  long-skip            one huge-count case that fails at its first difference,
                       followed on its line by 10^7 further numbers to skip,
                       then one more case
  random-2e6           one jolly case of 2,000,000 values in random order,
                       values of both signs (as the m-random shapes)

The shape matrix: every m-* input holds 10^7 values in all (counts not
included), as many cases of its size n as fit, one case per line. Sizes are
written as they are (2, 1234 ...) or 1eK for 10^K. They are the ordinary
sizes 2, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7 and the case lengths given by
--edge-lengths, around which the difference set changes form, the last of one
form and the first of the next; bench/run.py passes those of the build it
times (bench/build_facts, from jolly::tuning::set_edge_lengths): the set keeps
512 inline bytes, then a flat map of bytes up to 16,385 values and of bits
above, taken at once up to 32,769 values and after a hash table beyond.
  m-random-N           jolly cases, differences in random order; each step
                       goes up or down at random, but towards zero where the
                       other way would leave -(n-1)..n-1; every size
  m-zigzag-N           jolly cases in zigzag order (differences n-1, n-2,
                       ..., 1), values centred on zero; every size
  m-nearly-N           as m-random, but the last difference repeats an earlier
                       one, so each case fails at its last value, the last of
                       its line; N = 1e1, 1e3, 1e5, 1e7
  m-early-N            cases that fail at their first difference (0, or above
                       n-1) or their second (the first again), with the rest
                       of their n values after them on the line, skipped
                       unread; N = 1e1, 1e3, 1e5, 1e7
  m-mixedws-1e3        m-random-1e3 with tabs, runs of blanks, trailing blanks,
                       blank lines and CRLF line ends

The verdicts of every m-* input and of random-2e6 come from reference(): it
reads the written file back and judges it on its own, and must agree with
what the generator meant to write.
"""

import argparse
import bisect
import fnmatch
import multiprocessing
import operator
import os
import random
import sys

SEED = 20240611
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
BLOCK = 1 << 20  # values formatted per write


def zigzag_values(n, start, stop):
    """Values start..stop-1 of the zigzag jolly case of n values."""
    for i in range(start, stop):
        yield i // 2 if i % 2 == 0 else n - 1 - i // 2


def write_zigzag_case(out, n):
    out.write(f"{n}")
    for start in range(0, n, BLOCK):
        out.write(" ")
        out.write(" ".join(map(str, zigzag_values(n, start, min(n, start + BLOCK)))))
    out.write("\n")


def toward_zero(differences, start=0):
    """Values from start, each step by the next difference towards zero.

    With every difference at most D and |start| <= D, every value stays in
    -D..D: from a value v in 1..D a step down lands in v-D..v-1, from a value v
    in -D..0 a step up lands in v+1..v+D.
    """
    value = start
    values = [value]
    for d in differences:
        value = value - d if value > 0 else value + d
        values.append(value)
    return values


def jolly_case(rng, n, start):
    differences = list(range(1, n))
    rng.shuffle(differences)
    value = start
    values = [value]
    for d in differences:
        value += d if rng.random() < 0.5 else -d
        values.append(value)
    return values


def reference_verdict(n, values):
    """The verdict for a case whose line holds exactly its n values."""
    if n < 2:
        return True
    differences = {abs(b - a) for a, b in zip(values, values[1:])}
    return len(differences) == n - 1 and differences == set(range(1, n))


def gen_empty(out, _rng):
    return ""


def make_scale(n):
    def gen(out, _rng):
        write_zigzag_case(out, n)
        return "Jolly\n"
    return gen


def make_scale_rep(n, total):
    def gen(out, _rng):
        line = f"{n} " + " ".join(map(str, zigzag_values(n, 0, n))) + "\n"
        copies = total // n
        for _ in range(copies):
            out.write(line)
        return "Jolly\n" * copies
    return gen


def gen_shuffled(out, rng):
    n = 10_000_000
    differences = list(range(1, n))
    rng.shuffle(differences)
    values = toward_zero(differences)
    assert all(-(n - 1) <= v <= n - 1 for v in values)
    out.write(f"{n}")
    for start in range(0, n, BLOCK):
        out.write(" ")
        out.write(" ".join(map(str, values[start:start + BLOCK])))
    out.write("\n")
    return "Jolly\n"


def gen_short(out, rng):
    verdicts = []
    lines = []
    for _ in range(1_000_000):
        n = rng.choice((1, 2, 3, 4, 4, 5, 5, 6, 7))
        values = jolly_case(rng, n, rng.randrange(0, 1_000_000))
        if n >= 2 and rng.random() < 0.5:
            # Spoil one value: most such cases are no longer jolly, and the
            # reference says which still are.
            at = rng.randrange(len(values))
            values[at] += rng.choice((-3, -2, -1, 1, 2, 3))
        lines.append(f"{n} " + " ".join(map(str, values)) + "\n")
        verdicts.append("Jolly\n" if reference_verdict(n, values) else "Not jolly\n")
        if len(lines) == 65536:
            out.write("".join(lines))
            lines.clear()
    out.write("".join(lines))
    return "".join(verdicts)


def gen_sparse(out, rng):
    count = 1_000_000
    largest = INT32_MAX - 1  # n - 1 for the count 2^31 - 1
    differences = rng.sample(range(1, largest + 1), count)
    values = toward_zero(differences)
    assert all(INT32_MIN <= v <= INT32_MAX for v in values)
    values.append(values[-1])  # difference 0: the case fails here
    out.write(f"{INT32_MAX} " + " ".join(map(str, values)) + "\n")
    return "Not jolly\n"


def gen_early_fail(out, rng):
    lines = []
    for i in range(200_000):
        n = rng.randrange(2**30, INT32_MAX + 1)
        kind = i % 3
        if kind == 0:  # first difference 0
            v = rng.randrange(INT32_MIN, INT32_MAX + 1)
            values = [v, v]
        elif kind == 1:  # first difference above n - 1
            values = [INT32_MIN, INT32_MAX]
        else:  # second difference repeats the first
            d = rng.randrange(1, 1_000_000)
            v = rng.randrange(-1_000_000, 1_000_000)
            values = [v, v + d, v]
        tail = " ".join(str(rng.randrange(0, 1000)) for _ in range(rng.randrange(0, 4)))
        lines.append(f"{n} " + " ".join(map(str, values)) + (" " + tail if tail else "") + "\n")
    out.write("".join(lines))
    return "Not jolly\n" * len(lines)


def gen_long_skip(out, rng):
    out.write(f"{INT32_MAX} 5 5")
    for start in range(0, 10_000_000, BLOCK):
        stop = min(10_000_000, start + BLOCK)
        out.write(" ")
        out.write(" ".join(str(rng.randrange(0, 10_000_000)) for _ in range(start, stop)))
    out.write("\n1 7\n")
    return "Not jolly\nJolly\n"


MATRIX_TOTAL = 10**7
ORDINARY_SIZES = (2, 10, 100, 1000, 10**4, 10**5, 10**6, 10**7)
FAILING_SIZES = (10, 1000, 10**5, 10**7)
BLOCK_VALUES = 1 << 18  # values generated and formatted at a time


def size_name(n):
    """Sizes as they are (2, 1234); 10^K as 1eK."""
    k = len(str(n)) - 1
    return f"1e{k}" if k >= 1 and n == 10**k else str(n)


def shuffled_differences(rng, n):
    """1..n-1 in random order: Fisher-Yates on rng.random(), a little faster
    than rng.shuffle; the bias of a 53-bit float is far below anything these
    inputs could show."""
    differences = list(range(1, n))
    rnd = rng.random
    for i in range(n - 2, 0, -1):
        j = int(rnd() * (i + 1))
        differences[i], differences[j] = differences[j], differences[i]
    return differences


def bounded_walk(rng, differences, n):
    """The values of cases of n values, n - 1 differences each, flat.

    Each case starts at random in -(n-1)..n-1. Each step goes up or down at
    random; where that would leave -(n-1)..n-1 it goes the other way, towards
    zero, which stays inside when every difference d is at most n - 1: from
    v > n - 1 - d, v - d lies above n - 1 - 2d >= -(n-1) (and the same below).
    """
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
    centred = [v - n // 2 for v in zigzag_values(n, 0, n)]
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
    """Lines "n v1 ... vn" for the flat values of whole cases. With rng, the
    gaps come from between, the line ends from line_ends and what stands
    before each count from leads, at random."""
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


def reference(path):
    """The verdicts for the file at path, judged from its bytes alone.

    Reads cases as jolly does: white space (blank, \\t, \\n, \\v, \\f, \\r)
    separates numbers and line ends mean nothing, except that a case that fails
    at a difference skips the rest of the line of the value that failed. Only
    for the inputs written here: every count at least 2, every number a plain
    decimal of 32 bits, every case complete or failed, the file ending in a
    line feed; anything else stops the generator.
    """
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        raise ValueError(f"{path}: no line feed at the end")
    tokens = []
    line_ends = []  # the index in tokens of the first token after each line
    for line in data.split(b"\n"):
        tokens += line.split()
        line_ends.append(len(tokens))
    verdicts = []
    p = 0
    while p < len(tokens):
        n = int(tokens[p])
        p += 1
        if not 2 <= n <= INT32_MAX:
            raise ValueError(f"{path}: count {n}")
        if n == 2 and p + 1 < len(tokens):
            a, b = int(tokens[p]), int(tokens[p + 1])
            if not (INT32_MIN <= a <= INT32_MAX and INT32_MIN <= b <= INT32_MAX):
                raise ValueError(f"{path}: a value beyond 32 bits")
            failed_at = -1 if abs(b - a) == 1 else 0
        else:
            values = list(map(int, tokens[p:p + n]))
            if min(values) < INT32_MIN or max(values) > INT32_MAX:
                raise ValueError(f"{path}: a value beyond 32 bits")
            differences = list(map(abs, map(operator.sub, values[1:], values[:-1])))
            if (len(differences) == n - 1 and min(differences) >= 1 and max(differences) <= n - 1
                    and len(set(differences)) == n - 1):
                failed_at = -1
            else:
                seen = bytearray(n)
                failed_at = None
                for k, d in enumerate(differences):
                    if d < 1 or d > n - 1 or seen[d]:
                        failed_at = k
                        break
                    seen[d] = 1
                if failed_at is None:
                    raise ValueError(f"{path}: a case that runs past the end of the input")
        if failed_at < 0:
            verdicts.append("Jolly\n")
            p += n
        else:
            verdicts.append("Not jolly\n")
            failing_value = p + failed_at + 1
            p = line_ends[bisect.bisect_right(line_ends, failing_value)]
    return "".join(verdicts)


def checked(gen):
    """gen, with its verdicts taken from reference() and held against its own."""
    def run(out, rng):
        meant = gen(out, rng)
        out.flush()
        judged = reference(out.name)
        if judged != meant:
            raise SystemExit(f"make_inputs: {out.name}: the reference's verdicts differ from the generator's")
        return judged
    return run


def matrix_sizes(edge_lengths):
    """The case sizes of the m-random and m-zigzag shapes, smallest first: the
    ordinary ones and the set's edge lengths."""
    for n in edge_lengths:
        if not 2 <= n <= MATRIX_TOTAL:
            raise SystemExit(f"make_inputs: an edge length of {n}: the matrix holds cases of 2 to "
                             f"{MATRIX_TOTAL} values")
    return sorted(set(ORDINARY_SIZES) | set(edge_lengths))


def matrix_inputs(edge_lengths):
    """(name, generator) of every m-* input, in the order of the matrix."""
    table = []
    sizes = matrix_sizes(edge_lengths)
    for n in sizes:
        table.append((f"m-random-{size_name(n)}", make_matrix(n, random_cases, "Jolly\n")))
    for n in sizes:
        table.append((f"m-zigzag-{size_name(n)}", make_matrix(n, zigzag_cases(n), "Jolly\n")))
    for n in FAILING_SIZES:
        table.append((f"m-nearly-{size_name(n)}", make_matrix(n, nearly_cases, "Not jolly\n")))
    for n in FAILING_SIZES:
        table.append((f"m-early-{size_name(n)}", make_matrix_early(n)))
    table.append(("m-mixedws-1e3", make_matrix(1000, random_cases, "Jolly\n", **MIXED_WHITE_SPACE)))
    return [(name, checked(gen)) for name, gen in table]


def inputs(with_1e8, edge_lengths):
    table = [("empty", gen_empty)]
    for k in range(3, 9 if with_1e8 else 8):
        table.append((f"scale-1e{k}", make_scale(10**k)))
    for k in range(3, 7):
        table.append((f"scale-rep-1e{k}", make_scale_rep(10**k, 10**7)))
    table += [
        ("zigzag-2e6", make_scale(2_000_000)),
        ("shuffled-1e7", gen_shuffled),
        ("short-1e6", gen_short),
        ("sparse-1e6", gen_sparse),
        ("early-fail", gen_early_fail),
        ("long-skip", gen_long_skip),
        ("random-2e6", checked(gen_random_2e6)),
    ]
    return table + matrix_inputs(edge_lengths)


def write_input(job):
    """Writes one input and its verdicts; job is (directory, name, with_1e8, edge_lengths)."""
    directory, name, with_1e8, edge_lengths = job
    gen = dict(inputs(with_1e8, edge_lengths))[name]
    text_path = os.path.join(directory, name + ".txt")
    expected_path = os.path.join(directory, name + ".expected")
    print(f"make_inputs: writing {text_path}", file=sys.stderr, flush=True)
    # Each input has its own seeded generator, so one can be rewritten alone.
    rng = random.Random(f"{SEED}:{name}")
    with open(text_path + ".part", "w") as out:
        expected = gen(out, rng)
    with open(expected_path + ".part", "w") as out:
        out.write(expected)
    os.replace(text_path + ".part", text_path)
    os.replace(expected_path + ".part", expected_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", default="build/bench-inputs", help="where to write (default %(default)s)")
    parser.add_argument("--with-1e8", action="store_true", help="also write the 10^8-value case (~900 MB)")
    parser.add_argument("--force", action="store_true", help="rewrite inputs that exist already")
    parser.add_argument("--only", help="comma-separated names or shell patterns to write, e.g. 'm-random-*,empty' "
                        "(default: all)")
    parser.add_argument("--jobs", type=int, default=1,
                        help="inputs written at once, each by its own process (default %(default)s; "
                             "a 10^7-value input takes up to 2.3 GB while it is written)")
    parser.add_argument("--edge-lengths", default="", metavar="N,N,...",
                        help="the case lengths around which the difference set changes form, added to the matrix's "
                             "sizes (bench/run.py passes those bench/build_facts prints; default: none)")
    args = parser.parse_args()
    try:
        edge_lengths = tuple(int(n) for n in args.edge_lengths.split(",") if n)
    except ValueError:
        sys.exit(f"make_inputs: --edge-lengths takes numbers separated by commas, not {args.edge_lengths}")

    names = [name for name, _ in inputs(args.with_1e8, edge_lengths)]
    if args.only:
        patterns = args.only.split(",")
        for pattern in patterns:
            if not fnmatch.filter(names, pattern):
                sys.exit(f"make_inputs: no input is named {pattern}")
        names = [name for name in names if any(fnmatch.fnmatchcase(name, p) for p in patterns)]
    os.makedirs(args.dir, exist_ok=True)
    jobs = [(args.dir, name, args.with_1e8, edge_lengths) for name in names
            if args.force or not (os.path.exists(os.path.join(args.dir, name + ".txt"))
                                  and os.path.exists(os.path.join(args.dir, name + ".expected")))]
    if args.jobs > 1 and len(jobs) > 1:
        with multiprocessing.Pool(min(args.jobs, len(jobs))) as pool:
            for _ in pool.imap_unordered(write_input, jobs):
                pass
    else:
        for job in jobs:
            write_input(job)


if __name__ == "__main__":
    main()
