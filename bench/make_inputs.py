#!/usr/bin/env python3
"""Writes the benchmark inputs for jolly, each with the verdicts it must give.

Every input NAME.txt comes with NAME.expected, the exact standard output jolly
must produce for it. The inputs are seeded, so the same command always writes
the same bytes. They are large (hundreds of megabytes in all) and belong in a
build directory, never in the repository.

  python3 bench/make_inputs.py --dir build/bench-inputs [--with-1e8] [--force]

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
"""

import argparse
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


def inputs(with_1e8):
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
    ]
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", default="build/bench-inputs", help="where to write (default %(default)s)")
    parser.add_argument("--with-1e8", action="store_true", help="also write the 10^8-value case (~900 MB)")
    parser.add_argument("--force", action="store_true", help="rewrite inputs that exist already")
    parser.add_argument("--only", help="comma-separated names to write (default: all)")
    args = parser.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    wanted = set(args.only.split(",")) if args.only else None
    for name, gen in inputs(args.with_1e8):
        if wanted is not None and name not in wanted:
            continue
        text_path = os.path.join(args.dir, name + ".txt")
        expected_path = os.path.join(args.dir, name + ".expected")
        if not args.force and os.path.exists(text_path) and os.path.exists(expected_path):
            continue
        print(f"make_inputs: writing {text_path}", file=sys.stderr, flush=True)
        # Each input has its own seeded generator, so one can be rewritten alone.
        rng = random.Random(f"{SEED}:{name}")
        with open(text_path + ".part", "w") as out:
            expected = gen(out, rng)
        with open(expected_path + ".part", "w") as out:
            out.write(expected)
        os.replace(text_path + ".part", text_path)
        os.replace(expected_path + ".part", expected_path)


if __name__ == "__main__":
    main()
