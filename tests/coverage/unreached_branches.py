#!/usr/bin/env python3
"""Holds docs/testing.md's list of the branches no test takes to a coverage report.

    unreached_branches.py REPORT.json PAGE.md

REPORT.json is gcovr's JSON report of src/ after the whole suite ran in a
coverage build (gcovr --json, with --exclude-throw-branches and
--exclude-unreachable-branches, as .ci/run makes it). PAGE.md holds the list
as the table under its heading "Branches no test takes": a row a reason, its
first cell a source file and the lines that reason covers, its second the
branches not taken on those lines, its third the reason:

    | `src/byte_io.cpp` 13, 14 | 3 | poll(2) fails only on bad arguments |

The list and the report must agree line for line and in each row's count: a
branch that a change leaves untaken shows as a line to add, one that a test
now takes as a line to take out. Exits 1 on any difference and prints what to
change, with each line's source text.
"""
import json
import re
import sys

HEADING = "Branches no test takes"
ROW = re.compile(r"^\|\s*`(?P<file>src/[^`]+)`\s+(?P<lines>[0-9][0-9, ]*)\|\s*(?P<count>[0-9]+)\s*\|")


def untaken(report_path):
    """{(file, line): (branches not taken, branches)} from the report."""
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    found = {}
    for entry in report["files"]:
        for line in entry["lines"]:
            branches = line.get("branches", [])
            missed = sum(1 for b in branches if b["count"] == 0)
            if missed:
                found[(entry["file"], line["line_number"])] = (missed, len(branches))
    return found


def listed(page_path):
    """[(file, [lines], count, page line number)] from the page's table."""
    rows, inside = [], False
    with open(page_path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            if text.startswith("#"):
                inside = text.lstrip("#").strip() == HEADING
                continue
            match = ROW.match(text) if inside else None
            if match:
                lines = [int(x) for x in match["lines"].replace(",", " ").split()]
                rows.append((match["file"], lines, int(match["count"]), number))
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
    found = untaken(report_path)
    rows = listed(page_path)
    if not rows:
        sys.exit(f"{page_path}: no table of branches under a heading '{HEADING}'")
    problems = []
    seen = set()
    for file, lines, count, number in rows:
        missed = 0
        for line in lines:
            if (file, line) in seen:
                problems.append(f"{page_path}:{number}: {file}:{line} is listed twice")
            seen.add((file, line))
            if (file, line) in found:
                missed += found[(file, line)][0]
            else:
                problems.append(f"{page_path}:{number}: {file}:{line} is listed, but every branch of it is "
                                f"taken (take it out): {source_line(file, line)}")
        if missed != count:
            problems.append(f"{page_path}:{number}: the row says {count} branches are not taken on "
                            f"{file} {', '.join(map(str, lines))}; the report has {missed}")
    for (file, line), (missed, total) in sorted(found.items()):
        if (file, line) not in seen:
            problems.append(f"{file}:{line}: {missed} of {total} branches not taken, and not in {page_path}'s "
                            f"list: {source_line(file, line)}")
    total = sum(m for m, _ in found.values())
    if problems:
        print("\n".join(problems))
        print(f"{len(problems)} differences between the coverage report and {page_path}")
        sys.exit(1)
    print(f"{page_path}: every one of the {total} branches not taken, on {len(found)} lines, is listed with its reason")


if __name__ == "__main__":
    main()
