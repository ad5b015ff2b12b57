#!/usr/bin/env python3
"""The benchmark's data files: how they are read, written and headed.

  python3 bench/datafile.py header --dest DIR [--allow-dirty] [--tool NAME=COMMAND]...

A data file is a line of column names ("# name name ..."), comment lines
"# key: value", then a row per line, cells split at blanks (a blank line
between blocks). It holds one run, and its comment lines say which: the
commit (HEAD's, -dirty when a tracked file outside docs/'s figures differs),
the release, the date the run began, the processor and the tools' versions.
`header` prints them for the shell scripts, each --tool NAME=COMMAND adding
the first line COMMAND prints. Nothing is written into docs/ from a dirty
tree unless --allow-dirty, which says so beside the commit.
"""

import argparse
import datetime
import glob
import os
import platform
import re
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
DOCS = os.path.join(REPO, "docs")


class Failure(Exception):
    """A data file that cannot be read, or one that must not be written."""


class DataFile:
    """A data file: its column names, its comment lines as key: value, and
    its rows as dicts of the raw cells."""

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
        self.meta, self.rows = {}, []
        for line in lines[1:]:
            if line.startswith("#"):
                key, _, value = line[1:].strip().partition(": ")
                self.meta[key] = value
            elif line.strip():
                cells = line.split()
                if len(cells) != len(self.names):
                    raise Failure(f"{path}: a row of {len(cells)} cells under {len(self.names)} names")
                self.rows.append(dict(zip(self.names, cells)))

    def cell(self, row, name):
        if name not in row:
            raise Failure(f"{self.path}: no column {name} (it has {' '.join(self.names)})")
        return row[name]

    def number(self, row, name):
        try:
            return float(self.cell(row, name))
        except ValueError:
            raise Failure(f"{self.path}: column {name} holds {row[name]!r}, not a number")

    def run(self):
        """Which run the file holds: its commit and date."""
        return f"commit {self.meta.get('commit', 'not recorded')}, {self.meta.get('date', 'no date')}"


def cell(value):
    if not isinstance(value, float):
        return str(value)
    return "NaN" if value != value else f"{value:.6g}" if abs(value) >= 1e-3 or value == 0 else f"{value:.6e}"


def write(path, names, rows, meta):
    """Writes a data file whole (rows of cells; None: a blank line)."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path + ".part", "w") as out:
        out.write("# " + " ".join(names) + "\n")
        out.writelines(f"# {key}: {value}\n" for key, value in meta)
        out.writelines("\n" if row is None else " ".join(cell(v) for v in row) + "\n" for row in rows)
    os.replace(path + ".part", path)


def git(*args):
    done = subprocess.run(["git", "-C", REPO, *args], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def commit(dest, allow_dirty):
    """HEAD's short hash, -dirty if a tracked file differs; Failure for a dirty tree and dest docs/."""
    head = git("rev-parse", "--short", "HEAD")
    if head is None:
        return "unknown (no git repository)"
    changed = git("status", "--porcelain", "--untracked-files=no", "--", ".", ":!docs/*.dat", ":!docs/*.png")
    if not changed:
        return head
    if os.path.realpath(dest) == os.path.realpath(DOCS):
        if not allow_dirty:
            raise Failure(f"the tree has changes ({len(changed.splitlines())} files): commit them before writing "
                          f"into {DOCS}, or give --allow-dirty")
        return f"{head}-dirty (written with --allow-dirty: of no commit)"
    return f"{head}-dirty"


def processor():
    """The processor's model name, family and model numbers, and the instruction sets the kernels care about."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    model = fields.get("model name") or fields.get("Model") or fields.get("CPU part") or platform.machine()
    numbers = [f"{key} {fields[key]}" for key in ("cpu family", "model", "stepping") if key in fields]
    if numbers:
        model += f" ({', '.join(numbers)})"
    flags = [w for w in (fields.get("flags") or fields.get("Features") or "").split()
             if re.match(r"(avx|bmi|sse4|asimd|sve|neon)", w)]
    return f"{model}, {platform.machine()}, {os.cpu_count()} cores visible", " ".join(flags) or "none"


def version(command):
    """The first line with a digit a tool prints of its version, or why there is none."""
    try:
        done = subprocess.run(shlex.split(command), capture_output=True, text=True)
    except OSError:
        return "not installed"
    lines = [line.strip() for line in (done.stdout or done.stderr).splitlines() if re.search(r"\d", line)]
    return lines[0] if lines else "no version printed"


def cmake_cache(build_dir, key):
    """A value of a CMake build directory's cache, or None."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            found = re.search(rf"^{key}:[A-Z]+=(.*)$", f.read(), re.M)
    except OSError:
        return None
    return found.group(1) if found else None


def build_compiler(build_dir):
    """The C++ compiler a CMake build directory was configured with, and its version."""
    for path in glob.glob(os.path.join(build_dir, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        with open(path) as f:
            text = f.read()
        found = dict(re.findall(r'^set\(CMAKE_CXX_(COMPILER|COMPILER_ID|COMPILER_VERSION) "([^"]*)"\)$', text, re.M))
        if "COMPILER" in found:
            return f"{found.get('COMPILER_ID', '')} {found.get('COMPILER_VERSION', '')} ({found['COMPILER']})".strip()
    return None


def release():
    """The release the tree's CMakeLists.txt names."""
    with open(os.path.join(REPO, "CMakeLists.txt")) as f:
        found = re.search(r"project\(jolly VERSION ([0-9.]+)", f.read())
    return found.group(1) if found else "unknown"


def header(dest, allow_dirty, tools):
    """The comment lines every data file begins with, (key, value); tools: (name, version), python's added."""
    model, flags = processor()
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    used = "; ".join(f"{name}: {v}" for name, v in [*tools, ("python", platform.python_version())])
    return [("processor", model), ("flags", flags), ("commit", commit(dest, allow_dirty)), ("version", release()),
            ("date", started), ("tools", used)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=["header"])
    parser.add_argument("--dest", required=True, help="the directory the data file goes to")
    parser.add_argument("--allow-dirty", action="store_true", help="write into docs/ from a dirty tree, marked")
    parser.add_argument("--tool", action="append", default=[], metavar="NAME=COMMAND")
    args = parser.parse_args()
    try:
        lines = header(args.dest, args.allow_dirty,
                       [(name, version(command)) for name, _, command in (t.partition("=") for t in args.tool)])
    except Failure as e:
        print(f"datafile: {e}", file=sys.stderr)
        sys.exit(2)
    print("".join(f"# {key}: {value}\n" for key, value in lines), end="")


if __name__ == "__main__":
    main()
