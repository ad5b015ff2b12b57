#!/usr/bin/env python3
"""Holds docs/testing.md's list of the branches no test takes to a coverage report.

    unreached_branches.py REPORT.json PAGE.md

REPORT.json is gcovr's JSON report of src/ after the whole suite ran in a
coverage build (gcovr --json, with --exclude-throw-branches and
--exclude-unreachable-branches, as .ci/run makes it). PAGE.md holds the list
as the table under its heading "Branches no test takes": a row a reason, its
first cell the lines that reason covers (each source file followed by its
lines), its second the branches not taken on them, its third the reason:

    | `src/byte_io.cpp` 13, 14, `src/main.cpp` 20 | 3 | poll(2) fails only on bad arguments |

The list and the report must agree line for line and in each row's count: a
branch that a change leaves untaken shows as a line to add, one that a test
now takes as a line to take out. Exits 1 on any difference and prints what to
change, with each line's source text; and so must the sentence that sums
the table up ("Of the N branches the report counts, M are not taken, on L
lines").
"""
import json
import re
import sys

HEADING = "Branches no test takes"
# The sentence that sums the table up.
SUMMARY = re.compile(r"Of the ([0-9,]+) branches the report counts, ([0-9,]+) are not taken, on ([0-9,]+) lines")
ROW = re.compile(r"^\|(?P<where>\s*`src/[^|]*)\|\s*(?P<count>[0-9]+)\s*\|")
PLACE = re.compile(r"`(?P<file>src/[^`]+)`\s+(?P<lines>[0-9]+(?:\s*,\s*[0-9]+)*)")


def untaken(report_path):
    """{(file, line): (branches not taken, branches)} from the report, and
    the number of branches it counts."""
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    found, counted = {}, 0
    for entry in report["files"]:
        for line in entry["lines"]:
            branches = line.get("branches", [])
            counted += len(branches)
            missed = sum(1 for b in branches if b["count"] == 0)
            if missed:
                found[(entry["file"], line["line_number"])] = (missed, len(branches))
    return found, counted


def listed(page_path):
    """[([(file, line)], count, page line number)] from the page's table."""
    rows, inside = [], False
    with open(page_path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            if text.startswith("#"):
                inside = text.lstrip("#").strip() == HEADING
                continue
            match = ROW.match(text) if inside else None
            if match:
                places = [(place["file"], int(line)) for place in PLACE.finditer(match["where"])
                          for line in place["lines"].split(",")]
                rows.append((places, int(match["count"]), number))
    return rows


def source_line(path, line):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().split("\n")[line - 1].strip()
    except (OSError, IndexError):
        return "?"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    report_path, page_path = sys.argv[1:]
    found, counted = untaken(report_path)
    rows = listed(page_path)
    if not rows:
        sys.exit(f"{page_path}: no table of branches under a heading '{HEADING}'")
    problems = []
    seen = set()
    for places, count, number in rows:
        missed = 0
        for file, line in places:
            if (file, line) in seen:
                problems.append(f"{page_path}:{number}: {file}:{line} is listed twice")
            seen.add((file, line))
            if (file, line) in found:
                missed += found[(file, line)][0]
            else:
                problems.append(f"{page_path}:{number}: {file}:{line} is listed, but every branch of it is "
                                f"taken (take it out): {source_line(file, line)}")
        if missed != count:
            problems.append(f"{page_path}:{number}: the row says {count} branches are not taken on its "
                            f"lines; the report has {missed}")
    for (file, line), (missed, total) in sorted(found.items()):
        if (file, line) not in seen:
            problems.append(f"{file}:{line}: {missed} of {total} branches not taken, and not in {page_path}'s "
                            f"list: {source_line(file, line)}")
    total = sum(m for m, _ in found.values())
    with open(page_path, encoding="utf-8") as f:
        summary = SUMMARY.search(" ".join(f.read().split()))
    figures = (counted, total, len(found))
    if summary is None:
        problems.append(f"{page_path}: no sentence 'Of the N branches the report counts, M are not taken, on L lines'")
    elif tuple(int(x.replace(",", "")) for x in summary.groups()) != figures:
        problems.append(f"{page_path}: says '{summary.group(0)}'; the report has {counted:,} branches, "
                        f"{total:,} not taken, on {len(found):,} lines")
    if problems:
        print("\n".join(problems))
        print(f"{len(problems)} differences between the coverage report and {page_path}")
        sys.exit(1)
    print(f"{page_path}: every one of the {total} branches not taken, on {len(found)} lines, is listed with its reason")


if __name__ == "__main__":
    main()
