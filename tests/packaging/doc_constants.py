#!/usr/bin/env python3
"""Holds the values that the docs give for the code's constants to the code.

    doc_constants.py SRC_DIR [--unnamed FILE]... FILE_OR_DIR...

Reads every `inline constexpr TYPE NAME = EXPR;` of SRC_DIR/*.h (an array's
`NAME[] = {...}` as its list), the expression evaluated from integers, other
constants, sizeof of the fixed-width types and the operators C++ and Python
share. Then, in each file (a directory: its *.md), every mention of the form

    `NAME` (VALUE)           `tuning::batch_max` (512), (512 values)
    `NAME` OP K ... (VALUE)  `flat_bytes_top` + 1 (16,385)
    `NAME` (V, V, ...)       for an array, in order; `NAME`: V/V, V/V also

where VALUE is an integer (thousands may be set off by commas) or N KiB, N MiB,
and OP one of + - − × * /, must give the value the code has. A parenthesis
after a constant's name that opens with a number in any other form (2^31,
16-byte) is reported, as one this check cannot read. A backquoted
name that no header defines, followed by such a value, is an error too: the
constant was renamed or removed.

A file given with --unnamed is also held to naming them: a number of 100 or
more in its prose (N KiB included) that equals a constant's value, or one of
an array's, and is not the VALUE of a mention, is reported, since the prose
would go stale with the next tuning. Code blocks and tables are not prose and
are left out, and so is a number after a minus sign (a negative value, as the
32-bit limits are). Small numbers (8, 16, 64) are everywhere in prose about bytes and
registers, and powers of ten are the sizes of examples, so neither is held
to this.

Exit status 0 when all agree, 1 with one line per disagreement
(file:line: ...), 2 on a usage or source error.
"""
import ast
import operator
import os
import re
import sys

DECLARATION = re.compile(
    r"inline\s+constexpr\s+[\w:<>\s]+?\s(\w+)\s*(\[[^\]]*\])?\s*=\s*(.*?);", re.S)
SIZES = {"std::uint8_t": 1, "std::int8_t": 1, "std::uint16_t": 2, "std::int16_t": 2,
         "std::uint32_t": 4, "std::int32_t": 4, "std::uint64_t": 8, "std::int64_t": 8,
         "std::size_t": 8}
OPERATORS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul,
             ast.FloorDiv: operator.floordiv, ast.LShift: operator.lshift,
             ast.RShift: operator.rshift, ast.BitOr: operator.or_, ast.BitAnd: operator.and_,
             ast.BitXor: operator.xor}
UNITS = {"KiB": 1024, "MiB": 1024 * 1024}
NUMBER = r"\d{1,3}(?:,\d{3})+|\d+"
VALUE = rf"(?:{NUMBER})(?:\s(?:KiB|MiB))?"


class SourceError(Exception):
    pass


def evaluate(text, known):
    """The value of a C++ constant expression of integers and known names."""
    expr = text.strip()
    expr = re.sub(r"sizeof\(\s*([\w:]+)\s*\)", lambda m: str(SIZES[m.group(1)]) if m.group(1) in SIZES
                  else m.group(0), expr)
    expr = re.sub(r"(?:std::)?u?int\d+_t\{([^}]*)\}|std::size_t\{([^}]*)\}",
                  lambda m: "(" + (m.group(1) or m.group(2)) + ")", expr)
    expr = re.sub(r"\b(0x[0-9a-fA-F]+|\d+)[uUlL]*\b", r"\1", expr)
    expr = re.sub(r"\b(?:\w+::)+(\w+)", r"\1", expr)
    expr = expr.replace("/", "//")
    try:
        tree = ast.parse(expr, mode="eval")
    except SyntaxError as error:
        raise SourceError(f"cannot read {text!r}") from error

    def value_of(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name):
            if node.id not in known:
                raise KeyError(node.id)
            return known[node.id]
        if isinstance(node, ast.BinOp) and type(node.op) in OPERATORS:
            return OPERATORS[type(node.op)](value_of(node.left), value_of(node.right))
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            return -value_of(node.operand)
        raise SourceError(f"cannot evaluate {text!r}")

    return value_of(tree.body)


def read_constants(src):
    """name -> int, name -> list of ints for the arrays, and name -> header
    for the constants whose value this check cannot compute."""
    pending = []
    for name in sorted(os.listdir(src)):
        if not name.endswith(".h"):
            continue
        path = os.path.join(src, name)
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"//[^\n]*", "", f.read())
        for m in DECLARATION.finditer(text):
            pending.append((m.group(1), m.group(2) is not None, m.group(3), f"src/{name}"))
    known, lists, opaque = {}, {}, {}
    # Each round evaluates what the earlier ones allow: constants defined in
    # terms of one another, in any order of files.
    while pending:
        left = []
        for name, is_array, expr, path in pending:
            try:
                if is_array:
                    items = expr.strip()
                    if not (items.startswith("{") and items.endswith("}")):
                        raise SourceError(f"cannot read the array {name}")
                    parts = [p for p in items[1:-1].split(",") if p.strip()]
                    lists[name] = [evaluate(p, known) for p in parts]
                else:
                    known[name] = evaluate(expr, known)
            except KeyError:
                left.append((name, is_array, expr, path))
            except SourceError:
                opaque[name] = path
        if len(left) == len(pending):
            # Expressions of names that are no constant here (SIZE_MAX, a
            # function): the constant is known by name, its value not.
            opaque.update((name, path) for name, _, _, path in left)
            break
        pending = left
    return known, lists, opaque


def number(text):
    """The integer of a VALUE: 16,385 or 64 KiB."""
    parts = text.split()
    value = int(parts[0].replace(",", ""))
    return value * UNITS[parts[1]] if len(parts) > 1 else value


def is_power_of_ten(value):
    # The sizes that prose gives its examples (cases of 1,000 values), never a
    # tuning's: digits.h's table holds them too.
    return str(value).rstrip("0") == "1"


def shown(value):
    return f"{value:,}" if value >= 10000 else str(value)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def prose_of(text, path):
    """text with its code blocks and tables blanked, newlines kept, so that
    offsets hold."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    if path.endswith(".md"):
        # Tables too: their rows are a data file's, held to it by the figures
        # check, the sizes of the shapes measured among them.
        text = re.sub(r"^```.*?^```", blank, text, flags=re.S | re.M)
        return re.sub(r"^\|.*$", blank, text, flags=re.M)
    return re.sub(r"^\.Bd.*?^\.Ed", blank, text, flags=re.S | re.M)


# `name`, an optional chain of OP K (a number or another `name`), then the
# value in parentheses, or an array's list after a colon or in parentheses.
TERM = r"`(?:\w+::)*(\w+)`"
OPS = r"[-+−×*/]"
MENTION = re.compile(
    rf"{TERM}((?:\s*{OPS}\s*(?:{NUMBER}|`(?:\w+::)*\w+`))*)\s*(?:\((?=\s*\d)|:\s+(?=\d))")
# The value ends the parenthesis, or words follow it there: (512 values),
# (64 KiB, the stream's own).
LIST = re.compile(rf"\s*({VALUE})((?:\s*(?:/|,\s)\s*(?:{VALUE}))*)(\s*\)|\s+(?=[a-z])|[,;]\s)?")


def check_file(path, known, lists, opaque, unnamed):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    prose = prose_of(text, path)
    faults = []
    claimed = []  # spans of the values that mentions give
    for m in MENTION.finditer(prose):
        name, chain = m.group(1), m.group(2)
        line = line_of(prose, m.start())
        opened = prose[m.end() - 1] == "("
        v = LIST.match(prose, m.end())
        if name in opaque:
            if v is not None:
                faults.append(f"{path}:{line}: `{name}` ({opaque[name]}) has a value this check cannot compute; "
                              "give it without one, or write its expression in integers and constants")
            continue
        if name not in known and name not in lists:
            # A backquoted word followed by a value that names no constant:
            # only an error where it reads as one (snake_case with an
            # underscore, not a command or a file).
            if "_" in name and v is not None and (not opened or v.group(3)):
                faults.append(f"{path}:{line}: `{name}` is no constant of src/*.h (renamed or removed?)")
            continue
        if v is None or (opened and not v.group(3)):
            faults.append(f"{path}:{line}: `{name}`: a value this check cannot read after it; "
                          "write `name` (VALUE)")
            continue
        values = [v.group(1)] + [p for p in re.split(r"\s*(?:/|,\s)\s*", v.group(2)) if p]
        claimed.append((v.start(1), v.end(2) if v.group(2) else v.end(1)))
        if name in lists:
            want = lists[name]
            got = [number(x) for x in values]
            if chain.strip():
                faults.append(f"{path}:{line}: `{name}` is an array: no arithmetic on it")
            elif got != want:
                faults.append(f"{path}:{line}: `{name}`: the prose says {', '.join(map(shown, got))}, "
                              f"the code {', '.join(map(shown, want))}")
            continue
        if len(values) != 1:
            faults.append(f"{path}:{line}: `{name}` holds one value; the prose gives {len(values)}")
            continue
        expr = name + re.sub(r"`(?:\w+::)*(\w+)`", r" \1 ", chain)
        expr = expr.replace("−", "-").replace("×", "*").replace(",", "")
        try:
            want = evaluate(expr, known)
        except (KeyError, SourceError) as error:
            faults.append(f"{path}:{line}: `{name}`{chain}: cannot evaluate ({error})")
            continue
        got = number(values[0])
        if got != want:
            said = f"`{name}`{' '.join(chain.split()) and ' ' + ' '.join(chain.split())}"
            written = "" if values[0] == shown(got) else f" ({values[0]})"
            faults.append(f"{path}:{line}: {said}: the prose says {shown(got)}{written}, "
                          f"the code {shown(want)}")
    if unnamed:
        values = {}
        for name, value in known.items():
            values.setdefault(value, []).append(f"`{name}`")
        for name, items in lists.items():
            for value in items:
                values.setdefault(value, []).append(f"one of `{name}`")
        for m in re.finditer(rf"(?<![\w.^,/\-−])({VALUE})(?![\w^]|\.\d|,\d)", prose):
            value = number(m.group(1))
            if value < 100 or value not in values or is_power_of_ten(value):
                continue
            if any(start <= m.start(1) < end for start, end in claimed):
                continue
            names = " or ".join(sorted(set(values[value])))
            faults.append(f"{path}:{line_of(prose, m.start())}: {m.group(1)} stands unnamed, the value of "
                          f"{names}: name the constant, its value in parentheses")
    return faults


def main(argv):
    args = argv[1:]
    if not args:
        print("usage: " + __doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    src, files, unnamed = args[0], [], set()
    rest = args[1:]
    while rest:
        arg = rest.pop(0)
        if arg == "--unnamed":
            if not rest:
                print("doc_constants: --unnamed takes a file", file=sys.stderr)
                return 2
            arg = rest.pop(0)
            unnamed.add(os.path.normpath(arg))
        if os.path.isdir(arg):
            files.extend(os.path.normpath(os.path.join(arg, f)) for f in sorted(os.listdir(arg)) if f.endswith(".md"))
        else:
            files.append(os.path.normpath(arg))
    try:
        known, lists, opaque = read_constants(src)
    except (OSError, SourceError) as error:
        print(f"doc_constants: {error}", file=sys.stderr)
        return 2
    faults = []
    for path in dict.fromkeys(files):
        try:
            faults.extend(check_file(path, known, lists, opaque, path in unnamed))
        except OSError as error:
            print(f"doc_constants: {error}", file=sys.stderr)
            return 2
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
