#!/usr/bin/env python3
"""The error-route and import rules of the native layer, checked on the C++
sources (docs/ARCHITECTURE.md, "Errors and ownership in the C++ layer").

Outside common/, no source
  * clears an error with PyErr_Clear, called or taken as a function pointer
    (zh::clear_expected tests it first),
  * releases a reference with Py_DECREF / Py_XDECREF / Py_CLEAR / Py_SETREF /
    Py_XSETREF, their function forms Py_DecRef / Py_XDecRef or pybind11's
    handle::dec_ref (py::object owns it; zh::steal, zh::set_slot),
  * throws a bare py::error_already_set() (or `{}`, or a variable made
    without arguments, declared so or `auto e = py::error_already_set()`,
    and thrown later) (zh::raise_pending, zh::raise_if_pending, zh::check,
    zh::check_value say what they re-raise),
  * catches a Python error (an error_already_set, a std::exception or `...`)
    and drops it: a handler that neither rethrows it (`throw;`, `throw e;`),
    nor hands the caught exception to a call (a helper that tests, keeps or
    raises it) nor keeps it (std::current_exception); one that tests it with
    `.matches(` and does not rethrow the others drops them, and one that
    throws another error in its place drops it;
and outside the import cache (common/python/import_cache.* and the import
functions it is built on, common/python/imports.*) no function holds
a static (or thread_local) Python object of its own, and no namespace-scope
variable or static data member of a class is a Python object: what a module
keeps for the process is kept by the cache (zh::imports(), zh::keep_own /
zh::own). A Python object here is a `py::` object (pybind11's namespace under
any alias), a `PyObject *`, a `PyTypeObject`, an object of a class or struct
that holds one (as a member or through a base, in the file or in a project
header it includes, a local class or one defined in the declaration
included), a type named so through `using X = ...`, `typedef` or `using
py::name`, or a container of or pointer to any of them (`static auto *kept =
new std::vector<Holder>()` included); a variable declared `auto` is one when
its initializer names a pybind11 type or call, a Python object or a call of
the C API (a structured binding too: `static auto [m, n] = ...`), and a
lambda kept so when it captures one (an init-capture making one, or a name
declared as one before it, named in the capture list or, with a default
capture, in the body) or is called at once to make one; a variable template
(`template <class T> py::object kept;`) counts as the variables it makes. The one
process-wide type object of the native functions (a `static PyTypeObject`
in common/python/native_function.*, and there a static struct that holds
only a pointer to it) is allowed there. Py_CLEAR, Py_SETREF
and Py_XSETREF release a reference like Py_DECREF and follow its rule.
Types are not followed through function results, `decltype`, `using
namespace` or macros.

Everywhere, common/ included, a value is written into a message one way,
zh::message_repr (common/python/text_forms.*, where the one exception
lives): no format text holds a `!r`, `!a` or `!s` conversion (`{!r}`,
`{0!r}`, `{name!r:>8}`, `{name!r:>{width}}`: Python's own repr() or str(), which fail for a
whole number past the interpreter's digit limit), nor a `%R`, `%A` or `%S`
one of the C API's formatting (PyErr_Format, PyUnicode_FromFormat, which call
repr(), ascii() and str()); a text split over adjacent literals (`"{name!"
"r}"`) is read as the one text the compiler makes of them, and its fields as
str.format reads them: an escaped brace (`{{!r}}`) holds no field. No source calls
pybind11's py::repr (zh::repr_of where the exact repr is the output itself,
not a message).

The stand-ins (standins/, plain Python) follow the same rule with their own
helper, `shown` (standins/zerin_halvo_utils/standin_messages.py, where their
one exception lives): no text literal holds a `!r`, `!a` or `!s` conversion
(format texts and f-strings alike, a field nested in a format spec too; an
escaped brace, `{{!r}}`, holds no field) or a
`%r` / `%a` one (read as printf-style formatting reads a field: `%lr`,
`%.*r`, and `% r` in a text formatted with `%` or handed to a logging
method), and no stand-in calls repr() or ascii() (inside an f-string too).
Texts are read from the parsed source, not from the tokens, so adjacent
literals are read joined and the rule is the same under every Python (from
3.12 an f-string is no longer one text token).

Comments, text literals and preprocessor lines are not read, but for the
conversions of the format texts (ordinary literals, not raw ones). Only the
library's source folders are read (common, drift, explainability, fairness,
library, service): in a git checkout the files there that git tracks or
would track (untracked files that are not ignored), elsewhere every file in
them. Test sources (tests/), build trees and virtual environments are not
checked: the tests of the helpers call the C API directly on purpose.

    python3 tools/lint/native_rules.py [ROOT]

prints one line per violation, "path:line: rule", and exits with 1 when there
is any.
"""
import ast
import functools
import io
import os
import re
import subprocess
import sys
import tokenize

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".hpp", ".h", ".hh", ".hxx", ".inl", ".ipp", ".tpp")
# The folders of the library's sources.
SOURCE_DIRS = ("common", "drift", "explainability", "fairness", "library", "service")
COMMON = "common"
# The import cache and the import functions it is built on (common/python/imports.*).
IMPORT_CACHE = ("common/python/import_cache.", "common/python/imports.")

BARE_THROW_RULE = ("bare throw py::error_already_set() outside common/: "
                   "zh::raise_pending / zh::raise_if_pending / zh::check")
RULES_OUTSIDE_COMMON = [
    # Called or taken as a function pointer.
    (re.compile(r"\bPyErr_Clear\b"),
     "PyErr_Clear outside common/: clear through zh::clear_expected"),
    # The macros and their function forms (Py_DecRef, Py_XDecRef), and
    # pybind11's handle::dec_ref.
    (re.compile(r"\b_?Py_(?:X?DECREF|X?DecRef|CLEAR|X?SETREF)\b|(?:\.|->)\s*dec_ref\s*\("),
     "Py_DECREF/Py_XDECREF/Py_CLEAR/Py_SETREF/Py_XSETREF outside common/: "
     "own the reference (zh::steal, zh::set_slot)"),
    # A default-constructed error_already_set thrown: () or {}, with or
    # without the namespace.
    (re.compile(r"\bthrow\s*\(?\s*(?:::\s*)?(?:(?:py|pybind11)\s*::\s*)?error_already_set\s*"
                r"(?:\(\s*\)|\{\s*\})"),
     BARE_THROW_RULE),
]
SWALLOWED_RULE = ("Python error caught and dropped outside common/: test it with e.matches(...) "
                  "and rethrow the others (throw;)")
# What a handler catches that holds a Python error: pybind11's
# error_already_set, std::exception (its base) or anything (...).
CATCHES_PYTHON_ERROR = re.compile(
    r"^\s*(?:const\s+)?(?:(?:::\s*)?(?:(?:py|pybind11|std)\s*::\s*)?"
    r"(?:error_already_set|exception)\b|\.\.\.)")
# static, or thread_local (which gives a block-scope variable static storage too).
STATIC_KEYWORD = re.compile(r"\b(?:static|thread_local)\s")
STATIC_PY_RULE = ("function-level static py:: object (or holder of Python objects) outside "
                  "the import cache")
# A Python type named in a declaration: a pybind11 object type (its integer
# types and enumerations aside), PyObject or PyTypeObject.
PY_TYPE = (r"(?:\b(?:py|pybind11)\s*::\s*(?!(?:ssize_t|size_t|return_value_policy)\b)\w+"
           r"|\bPy(?:Type)?Object\b)")
# What makes a Python object in an initializer: a pybind11 type or call, a
# PyObject, or a call of the C API (Py..._...(), its integer types aside).
PY_MADE = PY_TYPE + r"|\bPy(?!_ssize_t\b|_hash_t\b)\w*_\w+\s*\("
# A declaration whose type is deduced from its initializer: auto, possibly a
# pointer or reference, then the name (or the bracketed names of a structured
# binding, `static auto [module, count] = ...`) and `=`.
AUTO_DECLARATION = re.compile(
    r"\s*(?:(?:static|const|constexpr|constinit|inline|extern|thread_local|volatile)\s+)*"
    r"auto\s*[*&]*\s*(?:const\s+)?(?:\w+|\[[^\[\]]*\])\s*=\s*(?P<init>.*)$", re.S)
# The process-wide type objects that may exist, where (a static PyTypeObject
# of a type made in C, ready on first use).
TYPE_OBJECT_FILES = ("common/python/native_function.",)
TYPE_OBJECT = re.compile(r"\s*(?:static\s+)?PyTypeObject\s+\w+\s*(?:=|;|\{|$)")
# A declaration of a variable whose type is a pybind11 object or a PyObject
# pointer (pybind11's integer types and enumerations aside), or a container of
# them (a template naming one in its arguments): the type, then
# the name and what follows it (a function's parameter list is told apart from
# a constructor's arguments by its first token).
NAMESPACE_PY = re.compile(
    r"\s*(?:(?:static|const|constexpr|constinit|inline|extern|thread_local|volatile)\s+)*"
    r"(?:(?:::\s*)?(?:py|pybind11)\s*::\s*(?!(?:ssize_t|size_t|return_value_policy)\b)\w+"
    r"(?:\s*<[^;{}()]*>)?\s*[*&]*"
    r"|(?:::\s*)?PyObject\s*\*+"
    r"|(?:::\s*)?PyTypeObject\s*[*&]*"
    r"|(?:::\s*)?[\w:]+\s*<[^;{}()]*\b(?:py|pybind11|PyObject)\b[^;{}()]*>\s*[*&]*)"
    r"\s*(?:const\s+)?(?:\w+\s*::\s*)*\w+\s*(?P<next>[;=\[{,]|\(\s*[\"'\d{]|$)")
NAMESPACE_PY_RULE = ("namespace-scope Python object outside the import cache: "
                     "keep it with zh::keep_own / zh::own")
# A format spec, which may hold nested replacement fields (`:>{width}`).
_FORMAT_SPEC = r"(?::(?:[^{}]|\{[^{}]*\})*)?"
FORMAT_CONVERSION_RULE = ("value written with a !r/!a/!s conversion (or the C API's %R/%A/%S): write "
                          "it with zh::message_repr into a {} field")
PY_REPR = re.compile(r"(?<![\w:])(?:::\s*)?(?:py|pybind11)\s*::\s*repr\s*\(")
PY_REPR_RULE = ("py::repr: zh::message_repr for a message, zh::repr_of where the exact repr is "
                "the output")
# Where the text forms themselves are written.
TEXT_FORMS = ("common/python/text_forms.",)
# The stand-ins: their folder and their one way of writing a value.
STANDINS = "standins"
STANDIN_MESSAGES = "standins/zerin_halvo_utils/standin_messages.py"
# A conversion in a replacement field of a format text, at the field's end
# or at the end of a field nested in its format spec: {!r}, {0!r},
# {name!a:>8}, {!s}, {name!r:>{width}}, {0:>{1!r}}. The fields are read as
# str.format reads them (format_fields): `{{` and `}}` are braces, no field.
# The fields of f-strings are read from the parsed source. %-conversions are
# read by PERCENT_FIELD.
FIELD_CONVERSION = re.compile(r"![rsa]" + _FORMAT_SPEC + r"\}")
# A %-field of a text, read from its start as printf-style formatting reads
# it (`%%` a percent sign; a mapping key, flags, width, precision, a length
# modifier, the conversion): %r, %-8a, %(name)r, %.*r, %lr, % r. The blank
# flag is read only where the text is a format text for sure (see
# percent_conversions): elsewhere "5% rows" is prose.
PERCENT_FIELD = re.compile(r"%(?:%|(?P<key>\([^)]*\))?(?P<flags>[-#0+ ]*)(?:\d+|\*)?"
                           r"(?:\.(?:\d+|\*)?)?[hlLqjzt]*(?P<type>[A-Za-z]))")
# The conversions that write a value with repr(), ascii() or str(): Python's
# %r and %a; the C API's %R, %A and %S (PyUnicode_FromFormat, PyErr_Format).
PY_PERCENT_CONVERSIONS = "ra"
CPP_PERCENT_CONVERSIONS = "RAS"
# The calls whose first argument is a %-format text: the logging methods.
_LOGGING_METHODS = frozenset(("debug", "info", "warning", "warn", "error", "exception",
                              "critical", "fatal", "log"))
# The conversions of an f-string's field as the parser gives them.
_FIELD_CONVERSIONS = frozenset(map(ord, "rsa"))
# The prefix of a text literal token that is an f-string (before Python 3.12
# an f-string is one STRING token; from 3.12 it is FSTRING_START ... END).
_FSTRING_PREFIX = re.compile(r"[A-Za-z]*[fF]")
STANDIN_CONVERSION_RULE = ("value written with a !r/!a/!s or %r conversion: write it with "
                           "standin_messages.shown into a {} field")
STANDIN_REPR_RULE = "repr() or ascii() of a value: write it with standin_messages.shown"
# An ordinary text literal in stripped code: its quotes, its content blanked.
_STRIPPED_TEXT = re.compile(r'"[^"\n]*"')
CLASS_STATIC_PY_RULE = ("static data member holding a Python object outside the import cache: "
                        "keep it with zh::keep_own / zh::own")


def holder_declaration(holders):
    """A declaration (as NAMESPACE_PY reads one) of a variable whose type is
    one of the classes in `holders`, a pointer to one, or a template naming
    one in its arguments."""
    return _holder_declaration(frozenset(holders))


@functools.lru_cache(maxsize=None)
def _holder_declaration(holders):
    names = "|".join(sorted(map(re.escape, holders)))
    return re.compile(
        r"\s*(?:(?:static|const|constexpr|constinit|inline|extern|thread_local|volatile|mutable)\s+)*"
        r"(?:(?:::\s*)?(?:\w+\s*::\s*)*(?:" + names + r")\b(?:\s*<[^;{}()]*>)?\s*[*&]*"
        r"|(?:::\s*)?[\w:]+\s*<[^;{}()]*\b(?:" + names + r")\b[^;{}()]*>\s*[*&]*)"
        r"\s*(?:const\s+)?(?:\w+\s*::\s*)*\w+\s*(?P<next>[;=\[{,]|\(\s*[\"'\d{]|$)")


_TEMPLATE_HEAD = re.compile(r"\s*template\s*<")


def without_template_head(text):
    """`text` without the `template <...>` that opens it (a variable
    template is a variable of each type it is made for); `text` itself when
    it opens with none."""
    while True:
        head = _TEMPLATE_HEAD.match(text)
        if not head:
            return text
        depth = 0
        for i in range(head.end() - 1, len(text)):
            if text[i] == "<":
                depth += 1
            elif text[i] == ">":
                depth -= 1
                if depth == 0:
                    break
        else:
            return text
        text = text[i + 1:]


def is_python_declaration(text, holders, before=""):
    """Whether `text` (a statement without its `;`, or a declaration up to the
    `{` of a lambda's body) declares a variable that is a Python object or
    holds one; `before`, the code ahead of it, tells the types of the names a
    lambda captures. A variable template counts as its variables do."""
    text = without_template_head(text)
    if NAMESPACE_PY.match(text):
        return True
    if holders and holder_declaration(holders).match(text):
        return True
    deduced = AUTO_DECLARATION.match(text)
    return bool(deduced) and initializer_holds_python(deduced.group("init"), holders, before)


def _matching(text, at, opening, closing):
    """The offset of the bracket that closes the one at `at`, or len(text)."""
    depth = 0
    for i in range(at, len(text)):
        if text[i] == opening:
            depth += 1
        elif text[i] == closing:
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def initializer_holds_python(init, holders, before=""):
    """Whether the initializer of a deduced (auto) declaration makes a Python
    object or a holder of one: by what it names; a lambda by what it captures
    (an init-capture that makes one, or a name declared as one before it), or,
    called at once, by what its body makes."""
    mentions = PY_MADE if not holders else (
        PY_MADE + r"|\b(?:" + "|".join(sorted(map(re.escape, holders))) + r")\b")
    init = init.strip()
    if not init.startswith("["):
        return bool(re.search(mentions, init))
    close = _matching(init, 0, "[", "]")
    captures = init[1:close]
    body = init.find("{", close)
    end = len(init)
    if body >= 0:
        end = _matching(init, body, "{", "}")
        if re.match(r"\s*\(", init[end + 1:]) and re.search(mentions, init[body:end]):
            return True  # called at once: the lambda's result is kept

    def declared_before(name):
        return name != "this" and re.search(
            r"(?:" + mentions + r")[^;{}()]*?[\s*&>]" + re.escape(name) + r"\s*(?:[=;{,)]|\()",
            before)

    for capture in captures.split(","):
        capture = capture.strip()
        if capture in ("=", "&") and body >= 0:
            # A default capture takes what the body names.
            names = set(re.findall(r"(?<![\w.>:])[A-Za-z_]\w*", init[body:end]))
            if any(declared_before(n) for n in sorted(names)):
                return True
            continue
        if "=" in capture:
            if re.search(mentions, capture.split("=", 1)[1]):
                return True
            continue
        name = re.fullmatch(r"&?\s*(\w+)(?:\s*\.\.\.)?", capture)
        if name and declared_before(name.group(1)):
            return True
    return False


_INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)
_CLASS_HEAD = re.compile(r"\b(?:class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*"
                         r"(?:final\s*)?(?::(?P<bases>[^{]*))?$")
_ACCESS = re.compile(r"^\s*(?:(?:public|private|protected)\s*:\s*)+")


def class_bodies(code):
    """(name, base list text, members) of each class or struct defined in
    `code`, members being the statements of its own body (nested bodies of
    functions and classes left out)."""
    found = []
    opened = []  # (kind, offset of the brace, head)
    head_start = 0
    stack = []
    for i, c in enumerate(code):
        if c == "{":
            # A class defined inside a function (a local class) counts too.
            kind = _scope_kind(code[head_start:i])
            stack.append(kind)
            opened.append((kind, i, code[head_start:i]))
            head_start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
                kind, start, head = opened.pop()
                if kind == "class":
                    m = _CLASS_HEAD.search(head.strip())
                    if m:
                        found.append((m.group(1), m.group("bases") or "",
                                      _own_statements(code[start + 1:i])))
            head_start = i + 1
        elif c == ";":
            head_start = i + 1
    return found


def _own_statements(body):
    flat, depth = [], 0
    for c in body:
        if c == "{":
            if depth == 0:
                flat.append("{};")
            depth += 1
        elif c == "}":
            depth -= 1
        elif depth == 0:
            flat.append(c)
    return [_ACCESS.sub("", s).strip() for s in "".join(flat).split(";")]


_USING_ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*([^;{}]+);")
_TYPEDEF = re.compile(r"\btypedef\s+([^;{}]+?)\b(\w+)\s*(?:\[[^;{}]*\])?\s*;")
_USING_DECLARATION = re.compile(
    r"\busing\s+(?:::\s*)?(?:py|pybind11)\s*::\s*(?!(?:ssize_t|size_t|return_value_policy)\b)(\w+)\s*;")


def python_holders(code):
    """Names of the classes of `code` whose objects hold Python objects: a
    data member that is one (static members aside: they are no part of an
    object), or a base or member class that holds one; and of the types
    that name a Python object or such a class under another name (`using X
    = ...`, `typedef ... X`, `using py::object`)."""
    classes = class_bodies(code)
    aliases = [(m.group(1), m.group(2)) for m in _USING_ALIAS.finditer(code)]
    aliases += [(m.group(2), m.group(1)) for m in _TYPEDEF.finditer(code)]
    holders = {m.group(1) for m in _USING_DECLARATION.finditer(code)}
    while True:
        grown = set(holders)
        mentions = PY_TYPE if not grown else (
            PY_TYPE + r"|\b(?:" + "|".join(sorted(map(re.escape, grown))) + r")\b")
        for name, aliased in aliases:
            if name not in grown and re.search(mentions, aliased):
                grown.add(name)
        for name, bases, members in classes:
            if name in grown:
                continue
            base_names = set(re.findall(r"\w+", bases))
            if base_names & grown or any(
                    not re.match(r"(?:static|using|typedef|friend|template)\b", m)
                    and is_python_declaration(m, grown) for m in members if m):
                grown.add(name)
        if grown == holders:
            return holders
        holders = grown


def class_holds_python(body, name, holders):
    """Whether a class whose body is `body` (the text between its braces)
    and whose name is `name` (or None) holds Python objects."""
    if name and name in holders:
        return True
    return any(not re.match(r"(?:static|using|typedef|friend|template)\b", m)
               and is_python_declaration(m, holders) for m in _own_statements(body) if m)


# A declaration that defines its class in place: `static struct { ... } kept`.
_CLASS_IN_DECLARATION = re.compile(
    r"\s*(?:(?:static|thread_local|const|constexpr|constinit|inline|extern|volatile)\s+)*"
    r"(?:struct|class|union)\b\s*(?:\[\[[^\]]*\]\]\s*)?(\w*)[^{;=()]*\{")

_RAW_STRING = re.compile(r'R"([^()\\\s]{0,16})\(')


def strip_code(text):
    """The text with comments, text and character literals and preprocessor
    lines blanked out (newlines kept, so that offsets map to the same lines)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = False
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == "R" and _RAW_STRING.match(text, i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = _RAW_STRING.match(text, i)
            close = ")" + m.group(1) + '"'
            end = text.find(close, m.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + "".join(ch if ch == "\n" else " " for ch in text[i + 2:end]))
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and (text[i - 1].isalnum()):
                # A digit separator (1'000'000), not a character literal.
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(c + " " * (end - i - 2) + c if end - i >= 2 else c)
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


_CLASS_KEYWORD = re.compile(r"\b(?:class|struct|union|enum)\b")


def _scope_kind(head):
    """What a `{` opens, from the code before it (since the last ; { or })."""
    head = head.strip()
    if re.search(r"\bnamespace\b", head) or re.match(r'extern\s*""', head):
        return "namespace"
    last = None
    for last in _CLASS_KEYWORD.finditer(head):
        pass
    if last is not None and "(" not in head[last.end():]:
        return "class"
    return "code"


def _walk_scopes(code, opens_code):
    """Yields (offset, character, stack, head_start) for each character of
    `code`, before it is taken into account: `stack` holds the kinds of the
    open braces, `head_start` where the code before the next `{` began. A `{`
    opened where `opens_code(stack)` is true is a block of code; any other
    takes its kind from the code before it."""
    stack = []  # kinds of the open braces
    head_start = 0
    for i, c in enumerate(code):
        yield i, c, stack, head_start
        if c == "{":
            stack.append("code" if opens_code(stack) else _scope_kind(code[head_start:i]))
            head_start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            head_start = i + 1
        elif c == ";":
            head_start = i + 1


def _static_holds_python(statement, holders, before=""):
    """Whether a `static ...` statement declares a Python object or a holder
    of Python objects: by its type, for a pointer made with `new` by the type
    it makes, and for a deduced type by its initializer."""
    defined = _CLASS_IN_DECLARATION.match(statement)
    if defined:
        body = defined.end() - 1
        end = _matching(statement, body, "{", "}")
        if class_holds_python(statement[body + 1:end], defined.group(1), holders):
            return True
        statement = statement[:defined.start(1)] + " " + statement[end + 1:]
    declared = re.split(r"[=({]", statement, maxsplit=1)[0]
    mentions = PY_TYPE if not holders else (
        PY_TYPE + r"|\b(?:" + "|".join(sorted(map(re.escape, holders))) + r")\b")
    if re.search(mentions, declared):
        return True
    deduced = AUTO_DECLARATION.match(statement)
    if deduced:
        return initializer_holds_python(deduced.group("init"), holders, before)
    made = re.search(r"=\s*new\s+([^;({]*)", statement)
    return bool(made and re.search(mentions, made.group(1)))


def _statement_end(code, start):
    """The offset of the `;` that ends the statement at `start` (one inside a
    lambda's body, brackets or parentheses does not), or len(code)."""
    depth = 0
    for i in range(start, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                return i
        elif c == ";" and depth == 0:
            return i
    return len(code)


def function_level_statics(code, holders=frozenset(), type_objects=False):
    """Offsets of static declarations of Python objects (or of holders of
    them) inside function bodies (any block nested in code), not at
    namespace or class scope; a static PyTypeObject only where
    `type_objects` is false."""
    statics = {}
    for m in STATIC_KEYWORD.finditer(code):
        statement = code[m.start():_statement_end(code, m.start())]
        if type_objects and TYPE_OBJECT.match(statement):
            continue
        if _static_holds_python(statement, holders, code[:m.start()]):
            statics[m.start()] = statement
    in_code = lambda stack: bool(stack) and stack[-1] == "code"
    return [i for i, _, stack, _ in _walk_scopes(code, in_code) if i in statics and in_code(stack)]


def namespace_objects(code, holders=frozenset(), type_objects=False):
    """Offsets of declarations at namespace scope (outside any function or
    class) of variables that are Python objects or hold them; a
    PyTypeObject only where `type_objects` is false."""
    found = []
    outside_namespaces = lambda stack: bool(stack) and stack[-1] != "namespace"
    opened = []  # (offset of a `{` at namespace scope, where its head began)
    for i, c, stack, head_start in _walk_scopes(code, outside_namespaces):
        at_namespace_scope = all(kind == "namespace" for kind in stack)
        if c == "{" and at_namespace_scope:
            opened.append((i, head_start))
        if c in "{;" and at_namespace_scope:
            head = code[head_start:i]
            if c == "{" and AUTO_DECLARATION.match(without_template_head(head)):
                # A deduced type is told by the whole initializer, braces
                # and all: `auto [o, n] = std::pair{py::none(), 1};`.
                head = code[head_start:_statement_end(code, head_start)]
            if type_objects and TYPE_OBJECT.match(head):
                continue
            if is_python_declaration(head, holders, code[:head_start]):
                found.append(head_start + len(head) - len(head.lstrip()))
            elif c == ";" and opened and re.match(r"\s*[*&]*\s*\w+\s*(?:[=\[{,]|$)", head) and \
                    code[:head_start].rstrip().endswith("}"):
                # Variables declared with the class they define:
                # `struct Holder { py::object o; } kept;`.
                brace, class_head = opened[-1]
                head_text = code[class_head:brace]
                defined = _CLASS_IN_DECLARATION.match(head_text + "{")
                if defined and class_holds_python(
                        code[brace + 1:_matching(code, brace, "{", "}")], defined.group(1), holders):
                    found.append(class_head + len(head_text) - len(head_text.lstrip()))
    return found


def class_statics(code, holders=frozenset()):
    """Offsets of static data members (declared in the class body) that are
    Python objects or hold them: process-wide like a namespace-scope
    variable."""
    found = []
    in_code = lambda stack: bool(stack) and stack[-1] == "code"
    for i, c, stack, head_start in _walk_scopes(code, in_code):
        if c in "{;" and stack and stack[-1] == "class":
            head = without_template_head(_ACCESS.sub("", code[head_start:i]))
            if re.match(r"\s*(?:(?:inline|constinit|constexpr|const|thread_local|volatile)\s+)*static\b",
                        head) and \
                    is_python_declaration(head, holders):
                found.append(i - len(head.lstrip()))
    return found


@functools.lru_cache(maxsize=None)
def _stripped_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return strip_code(f.read())


def included_code(path, root, seen=None):
    """The stripped code of the project headers `path` includes with quotes,
    transitively (found beside it, under common/ or under the root)."""
    seen = set() if seen is None else seen
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    out = []
    for name in _INCLUDE.findall(text):
        for base in (os.path.dirname(path), os.path.join(root, COMMON), root):
            candidate = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(candidate):
                if candidate not in seen:
                    seen.add(candidate)
                    out.append(_stripped_file(candidate))
                    out.extend(included_code(candidate, root, seen))
                break
    return out


# An error_already_set made without arguments: `error_already_set()` or `{}`.
_DEFAULT_ERROR = (r"(?:::\s*)?(?:(?:py|pybind11)\s*::\s*)?error_already_set\s*"
                  r"(?:\(\s*\)|\{\s*\})")
# A variable holding one: declared so (`py::error_already_set e;`, `e{}`,
# `e = {}`, `e = py::error_already_set()`) or deduced from one (`auto e =
# py::error_already_set();`, `auto e{...}`, `auto e(...)`).
_DEFAULT_ERROR_VARIABLE = re.compile(
    r"\berror_already_set\s+(\w+)\s*(?:;|\{\s*\}|=\s*\{\s*\}|=\s*" + _DEFAULT_ERROR + r")"
    r"|\bauto\s+(?:const\s+)?(\w+)\s*(?:=\s*" + _DEFAULT_ERROR + r"|\{\s*" + _DEFAULT_ERROR +
    r"\s*\}|\(\s*" + _DEFAULT_ERROR + r"\s*\))")


def kept_then_thrown(code):
    """Offsets of error_already_set variables made without arguments (the
    pending error, fetched), declared so or `auto`, that are thrown later as
    they are (`throw e;`, `throw std::move(e);`): a bare throw in two steps.
    One kept as the cause of another error is no throw."""
    found = []
    for m in _DEFAULT_ERROR_VARIABLE.finditer(code):
        name = m.group(1) or m.group(2)
        if re.search(r"\bthrow\s*\(?\s*(?:(?:::\s*)?std\s*::\s*move\s*\(\s*)?" + name +
                     r"\b\s*\)?\s*\)?\s*;", code[m.end():]):
            found.append(m.start())
    return found


def swallowed_errors(code):
    """Offsets of the handlers (`catch`) that take a Python error (an
    error_already_set, a std::exception, anything) and neither rethrow it
    (`throw;`, `throw e;`), nor hand the caught exception on to a call (a
    helper that tests, keeps or raises it: `missing_member(e)`,
    `failure.emplace(std::move(e))`) nor keep it (`std::current_exception`).
    Testing it (`e.matches(...)`) is not enough: the errors it does not
    expect are rethrown; throwing another error in its place drops it."""
    found = []
    for m in re.finditer(r"\bcatch\s*\(", code):
        close = _matching(code, m.end() - 1, "(", ")")
        caught = code[m.end():close]
        if not CATCHES_PYTHON_ERROR.match(caught):
            continue
        body = code.find("{", close)
        if body < 0:
            continue
        handler = code[body:_matching(code, body, "{", "}") + 1]
        if re.search(r"\bthrow\s*;|\bcurrent_exception\b", handler):
            continue
        name = re.search(r"(\w+)\s*$", caught)
        if name and name.group(1) not in ("error_already_set", "exception") and re.search(
                r"\bthrow\s*\(?\s*(?:(?:::\s*)?std\s*::\s*move\s*\(\s*)?" + re.escape(name.group(1)) +
                r"\s*\)?\s*\)?\s*;", handler):
            continue
        if name and name.group(1) not in ("error_already_set", "exception") and re.search(
                r"[(,]\s*(?:std\s*::\s*move\s*\(\s*)?" + re.escape(name.group(1)) + r"\s*[),]",
                handler):
            continue
        found.append(m.start())
    return found


def namespace_aliases(code, context=""):
    """The code with each alias of pybind11's namespace (`namespace pyb =
    pybind11;`, in the code or in `context`, the headers it includes)
    written as `py` (on the same lines)."""
    for alias in set(re.findall(r"\bnamespace\s+(\w+)\s*=\s*(?:::\s*)?(?:pybind11|py)\s*;",
                                context + "\n" + code)):
        if alias not in ("py", "pybind11"):
            code = re.sub(r"(?<![\w:])" + re.escape(alias) + r"(\s*::)", r"py\1", code)
    return code


def format_fields(text):
    """(start, end) of each replacement field of the format text `text`, read
    from its start as str.format reads it: `{{` and `}}` are a brace each,
    a field runs from its `{` to the `}` that closes it (fields nested in its
    format spec included). A field left open ends the reading."""
    fields, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "{}" and text[i + 1:i + 2] == c:
            i += 2
        elif c == "{":
            depth, j = 1, i + 1
            while j < n and depth:
                depth += {"{": 1, "}": -1}.get(text[j], 0)
                j += 1
            if depth:
                break
            fields.append((i, j))
            i = j
        else:
            i += 1
    return fields


def field_conversions(text):
    """Offsets in the format text `text` of the replacement fields that hold
    a !r, !a or !s conversion (themselves or in a field of their spec)."""
    return [start for start, end in format_fields(text)
            if FIELD_CONVERSION.search(text, start, end)]


def percent_conversions(literal, conversions, blank_flag=False):
    """Offsets in `literal` of the %-fields whose conversion is one of
    `conversions`, read from the start as printf-style formatting reads
    them; a field with the blank flag counts only where `blank_flag`."""
    found = []
    for m in PERCENT_FIELD.finditer(literal):
        if m.group("type") and m.group("type") in conversions and (
                blank_flag or " " not in m.group("flags")):
            found.append(m.start())
    return found


# What may stand between two ordinary literals that the compiler joins: blanks
# (comments are blanked already) and the encoding prefix of the next.
_BETWEEN_LITERALS = re.compile(r"\s*(?:u8|[uUL])?")


def joined_literals(text, code):
    """The ordinary text literals of `text` (whose stripped form is `code`),
    adjacent ones joined as the compiler joins them: (content, [(offset in
    content, offset in text)] of each piece)."""
    joined, pieces, last_end = [], [], None
    for m in _STRIPPED_TEXT.finditer(code):
        content = text[m.start() + 1:m.end() - 1]
        between = code[last_end:m.start()] if last_end is not None else None
        if between is not None and _BETWEEN_LITERALS.fullmatch(between) and joined:
            start = len(joined[-1])
            joined[-1] += content
            pieces[-1].append((start, m.start() + 1))
        else:
            joined.append(content)
            pieces.append([(0, m.start() + 1)])
        last_end = m.end()
    return list(zip(joined, pieces))


def format_conversions(text, code):
    """Offsets of the conversion fields (`{!r}`, the C API's `%R`) in the
    ordinary text literals of `text`, whose stripped form is `code`; a text
    split over adjacent literals is read as the one text they make."""
    found = []
    for content, pieces in joined_literals(text, code):
        starts = field_conversions(content)
        starts += percent_conversions(content, CPP_PERCENT_CONVERSIONS)
        for start in starts:
            offset = max(p for p in pieces if p[0] <= start)
            found.append(offset[1] + start - offset[0])
    return found


def check_file(path, rel, root=None):
    root = os.path.dirname(path) if root is None else root
    included = "\n".join(included_code(path, root))
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    code = namespace_aliases(strip_code(text), included)
    included = namespace_aliases(included)
    line_starts = [0] + [m.end() for m in re.finditer("\n", code)]

    def line_of(offset):
        lo, hi = 0, len(line_starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if line_starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    problems = []
    rel_posix = rel.replace(os.sep, "/")
    if not (rel_posix == COMMON or rel_posix.startswith(COMMON + "/")):
        for pattern, rule in RULES_OUTSIDE_COMMON:
            for m in pattern.finditer(code):
                problems.append((line_of(m.start()), rule))
        for offset in kept_then_thrown(code):
            problems.append((line_of(offset), BARE_THROW_RULE))
        for offset in swallowed_errors(code):
            problems.append((line_of(offset), SWALLOWED_RULE))
    if not rel_posix.startswith(TEXT_FORMS):
        for offset in format_conversions(text, code):
            problems.append((line_of(offset), FORMAT_CONVERSION_RULE))
        for m in PY_REPR.finditer(code):
            problems.append((line_of(m.start()), PY_REPR_RULE))
    if not rel_posix.startswith(IMPORT_CACHE):
        type_objects = rel_posix.startswith(TYPE_OBJECT_FILES)
        known = code + "\n" + included
        if type_objects:
            # There the type object, and what holds only it, may be kept.
            known = re.sub(r"\bPyTypeObject\b", "AllowedTypeObject", known)
        holders = python_holders(known)
        for offset in function_level_statics(code, holders, type_objects):
            problems.append((line_of(offset), STATIC_PY_RULE))
        for offset in namespace_objects(code, holders, type_objects):
            problems.append((line_of(offset), NAMESPACE_PY_RULE))
        for offset in class_statics(code, holders):
            problems.append((line_of(offset), CLASS_STATIC_PY_RULE))
    return [(rel_posix, line, rule) for line, rule in sorted(set(problems))]


def check_standin(path, rel):
    """The violations of the stand-in `path`: a value written with repr(),
    ascii() or a conversion of a text literal. Texts, f-strings and calls
    are read from the parsed source (adjacent literals joined, as Python
    joins them), the same under every Python (from 3.12 the tokenizer no
    longer gives an f-string as one text token); a text is named by its
    first line."""
    rel_posix = rel.replace(os.sep, "/")
    if rel_posix == STANDIN_MESSAGES:
        return []
    with open(path, "rb") as f:
        source = f.read()
    problems = []
    try:
        tokens = list(tokenize.tokenize(io.BytesIO(source).readline))
        tree = ast.parse(source, filename=rel_posix)
    except (tokenize.TokenError, SyntaxError, ValueError) as error:
        return [(rel_posix, 1, "not readable as Python: {}".format(error))]
    del tokens  # the source must tokenize; its texts are read from the tree
    # The texts formatted with %: the left operand of `%`, the first argument
    # of a logging method.
    formats = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Mod):
            formats.add(id(node.left))
        elif isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) \
                and node.func.attr in _LOGGING_METHODS and node.args:
            formats.add(id(node.args[0]))
    f_string_parts = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.JoinedStr):
            for part in node.values:
                f_string_parts.add(id(part))
                if isinstance(part, ast.FormattedValue) and part.conversion in _FIELD_CONVERSIONS:
                    problems.append((part.value.lineno, STANDIN_CONVERSION_RULE))
                elif isinstance(part, ast.Constant) and percent_conversions(
                        part.value, PY_PERCENT_CONVERSIONS, id(node) in formats):
                    # The parsed text of an f-string: its `{{` is a brace
                    # already, its fields the FormattedValues.
                    problems.append((node.lineno, STANDIN_CONVERSION_RULE))
        elif isinstance(node, ast.Constant) and id(node) not in f_string_parts \
                and isinstance(node.value, (str, bytes)):
            # A plain text as the parser gives it: adjacent literals joined.
            value = node.value if isinstance(node.value, str) else node.value.decode("latin-1")
            if _standin_conversion(value, id(node) in formats):
                problems.append((node.lineno, STANDIN_CONVERSION_RULE))
        elif isinstance(node, ast.Call) and isinstance(node.func, ast.Name) \
                and node.func.id in ("repr", "ascii"):
            problems.append((node.lineno, STANDIN_REPR_RULE))
    return [(rel_posix, line, rule) for line, rule in sorted(set(problems))]


def _standin_conversion(text, is_format):
    """Whether a stand-in's text holds a conversion: a `!r` field, or a %r
    / %a one (with the blank flag too where it is formatted with %)."""
    return bool(field_conversions(text) or percent_conversions(text, PY_PERCENT_CONVERSIONS, is_format))


def git_files(root, folders=SOURCE_DIRS):
    """The files of `folders` that git tracks or would track (not ignored),
    relative to root; None when root is not a git checkout."""
    try:
        done = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard",
             "--", *folders], capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    # ls-files names them from root, which may be below the checkout's top.
    return sorted({f.decode() for f in done.stdout.split(b"\0") if f})


def walked_files(root, folders=SOURCE_DIRS):
    for top in folders:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith(".")
                                 and d != "__pycache__")
            for name in sorted(filenames):
                yield os.path.relpath(os.path.join(dirpath, name), root)


def sources(root):
    """(path, path relative to root) of each C++ source of the library."""
    listed = git_files(root)
    for rel in walked_files(root) if listed is None else listed:
        path = os.path.join(root, rel)
        if rel.endswith(SOURCE_SUFFIXES) and os.path.isfile(path):
            yield path, rel


def standin_sources(root):
    """(path, path relative to root) of each Python file of the stand-ins."""
    listed = git_files(root, (STANDINS,))
    for rel in walked_files(root, (STANDINS,)) if listed is None else listed:
        path = os.path.join(root, rel)
        if rel.endswith(".py") and os.path.isfile(path):
            yield path, rel


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    root = os.path.abspath(root)
    problems = []
    count = 0
    for path, rel in sources(root):
        count += 1
        problems.extend(check_file(path, rel, root))
    standins = 0
    for path, rel in standin_sources(root):
        standins += 1
        problems.extend(check_standin(path, rel))
    read = f"{count} C++ files" + (f" and {standins} stand-in files" if standins else "")
    for rel, line, rule in problems:
        print(f"{rel}:{line}: {rule}")
    if problems:
        print(f"lint: {len(problems)} violation(s) in {read}", file=sys.stderr)
        return 1
    print(f"lint: {read}, no violation")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
