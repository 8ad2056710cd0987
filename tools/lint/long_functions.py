#!/usr/bin/env python3
"""List the longest C++ functions of the native layer.

Usage: tools/lint/long_functions.py [--top N] [--limit L] [paths...]

Without paths it reads the library's C++ sources as native_rules.py does.

A function is a body whose opening brace follows a parameter list at
namespace or class level, or a lambda's introducer there (a lambda kept in a
variable, `auto handler = [](...) { ... };`, named by the variable); lambdas
and local classes count as part of the function that holds them. Its length
is counted in lines from the line where its declaration starts to the line
of its closing brace; for a function-try-block (`void f() try { ... } catch
(...) { ... }`), to the closing brace of its last handler. With --limit, the
exit status is 1 when a function is longer than L lines.
"""
import argparse
import pathlib
import re
import sys

from native_rules import sources, strip_code

CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype",
           "alignof", "noexcept", "requires"}


# The end of a lambda's head: its introducer after `=`, `(`, `,`, `{` or
# `return` (not an array's size, `int a[3]`), its parameters, specifiers and
# trailing return type.
LAMBDA_HEAD = re.compile(
    r"(?:^|[=(,{]|\breturn)\s*\[[^\[\]]*\]\s*(?:\((?:[^()]|\([^()]*\))*\))?\s*"
    r"(?:\b(?:mutable|constexpr|consteval|static|noexcept)\b\s*)*(?:->[^{;]*)?$")
# The end of a function-try-block's head: `) try`, `) const try`, or a
# constructor's member initialisers followed by `try`... they come after it:
# `X() try : a(1) {`.
TRY_HEAD = re.compile(r"\)\s*(?:(?:const|noexcept|override|final|&&?)\s*)*(?:->[^{]*?)?\btry\s*"
                      r"(?::[^{]*)?$")


def head_kind(head):
    """What the text before an opening brace opens: 'function', 'try' (the
    body of a function-try-block), 'scope' (namespace, class, struct, union,
    enum, extern block) or 'other'."""
    h = head.strip()
    if not h:
        return "other"
    if re.search(r"\b(namespace|class|struct|union|enum)\b[^()]*$", h) or re.fullmatch(r'extern\s*', h):
        return "scope"
    if LAMBDA_HEAD.search(h):
        return "function"
    if TRY_HEAD.search(h):
        words = re.findall(r"[A-Za-z_]\w*", h.split("(")[0])
        return "try" if words and words[-1] not in CONTROL else "other"
    if "=" in h.split("(")[0] and not re.search(r"\boperator\s*\S*=", h):
        return "other"  # initialiser of a variable
    # strip trailing qualifiers, trailing return type and member initialisers
    m = re.search(r"\)\s*(const|noexcept|override|final|mutable|&|&&|\s)*(->[^{]*)?$", h)
    if m is None:
        # constructor with a member initialiser list ends with ) or } of the last initialiser
        if re.search(r"\)\s*:\s*[\w:]+\s*[({]", h):
            pass
        else:
            return "other"
    words = re.findall(r"[A-Za-z_]\w*", h.split("(")[0])
    if not words or words[-1] in CONTROL:
        return "other"
    return "function"


def function_name(head):
    """The name of the function whose head is `head`: the variable a lambda
    is kept in, else the name before the parameter list."""
    h = head.strip()
    lambda_head = LAMBDA_HEAD.search(h)
    if lambda_head:
        kept = re.search(r"([~\w:]+)\s*(?:=|\{|\()?\s*$", h[:lambda_head.start() + 1].rstrip("=({, "))
        return kept.group(1) if kept else "lambda"
    m = re.search(r"([~\w:]+(?:\s*operator\s*[^\s(]+)?)\s*\(", head)
    return m.group(1) if m else h.split("\n")[0][:60]


def functions(path):
    raw = path.read_text(encoding="utf-8", errors="replace")
    text = strip_code(raw)
    stack = []  # (kind, start_line, name)
    head_start = 0
    tried = None  # (start_line, name, end_line) of a function-try-block whose handlers may follow
    for i, c in enumerate(text):
        if c == ";":
            if tried:
                yield tried[1], tried[0], tried[2] - tried[0] + 1
                tried = None
            head_start = i + 1
        elif c == "{":
            head = text[head_start:i]
            if tried and re.fullmatch(r"\s*catch\s*\(.*\)\s*", head, re.S):
                # A handler of the function-try-block: part of the function.
                stack.append(("try", tried[0], tried[1]))
                tried = None
                head_start = i + 1
                continue
            if tried:
                yield tried[1], tried[0], tried[2] - tried[0] + 1
                tried = None
            in_function = any(k in ("function", "try") for k, _, _ in stack)
            if in_function:
                stack.append(("inner", 0, ""))
            else:
                kind = head_kind(head)
                # the declaration starts at its first non-blank character
                offset = len(head) - len(head.lstrip())
                start = text.count("\n", 0, head_start + offset) + 1
                name = function_name(head) if kind in ("function", "try") else ""
                stack.append((kind, start, name))
            head_start = i + 1
        elif c == "}":
            if stack:
                kind, start, name = stack.pop()
                end = text.count("\n", 0, i) + 1
                if kind == "function":
                    yield name, start, end - start + 1
                elif kind == "try":
                    tried = (start, name, end)
            head_start = i + 1
    if tried:
        yield tried[1], tried[0], tried[2] - tried[0] + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("paths", nargs="*")
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--limit", type=int)
    args = parser.parse_args()
    root = pathlib.Path(__file__).resolve().parent.parent.parent
    # Without paths: the library's sources, as the error-route rules read them
    # (in a git checkout, not what git ignores, such as a virtual environment).
    paths = ([pathlib.Path(p) for p in args.paths]
             or [pathlib.Path(path) for path, _ in sources(str(root))])
    files = []
    for p in paths:
        if p.is_dir():
            files += sorted(f for f in p.rglob("*") if f.suffix in (".cpp", ".hpp", ".h", ".cc"))
        else:
            files.append(p)
    found = []
    for f in files:
        rel = f.resolve().relative_to(root) if f.resolve().is_relative_to(root) else f
        for name, line, length in functions(f):
            found.append((length, f"{rel}:{line}", name))
    found.sort(key=lambda t: (-t[0], t[1]))
    for length, where, name in found[:args.top]:
        print(f"{length:5d}  {where}  {name}")
    if args.limit is not None:
        over = [t for t in found if t[0] > args.limit]
        if over:
            for length, where, name in over:
                print(f"{where}: {name} is {length} lines long", file=sys.stderr)
            print(f"{len(over)} function(s) longer than {args.limit} lines", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
