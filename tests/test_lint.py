"""`make lint`: the error-route and import rules of the C++ sources, run on a
small tree with one violation of each kind beside code that keeps them."""
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[1] / "tools" / "lint" / "native_rules.py"

CLEAN = """\
    // A comment may name PyErr_Clear(), Py_DECREF(x) and
    /* throw py::error_already_set(); static py::handle h; */
    #define ZH_NOTE(x) Py_XDECREF(x)
    namespace {
    struct Cache {
        static py::object shared;            // a class's static member
        static py::object make() { return py::none(); }
    };
    static py::object namespace_level() { return py::none(); }
    }  // namespace
    py::object f(const py::handle &v) {
        const char *text = "PyErr_Clear(); throw py::error_already_set();";
        const char *raw = R"x(static py::handle h = Py_DECREF(v);)x";
        long big = 1'000'000;
        char quote = '"';
        zh::raise_pending();
        return zh::steal(PyObject_Str(v.ptr()));
    }
"""

VIOLATIONS = {
    "clears.cpp": ("void f() {\n    PyErr_Clear();\n}\n", 2, "PyErr_Clear outside common/"),
    # After literals that hold a quote and a comment opener: still read as code.
    "decref.cpp": ("void f(PyObject *o) {\n    char q = '\"'; auto s = \"/*\"; Py_XDECREF(o);\n}\n",
                   2, "Py_DECREF/Py_XDECREF"),
    "throws.hpp": ("inline void f() {\n\n    throw  py::error_already_set( );\n}\n", 3,
                   "bare throw py::error_already_set()"),
    "statics.cpp": ("void f() {\n    if (true) {\n        static const py::handle h = g();\n"
                    "    }\n}\n", 3, "function-level static py::"),
}


def run_lint(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True,
                          text=True, timeout=60)


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(text))


@pytest.fixture
def tree(tmp_path):
    write(tmp_path, "drift/clean.cpp", CLEAN)
    # common/ may clear, release and re-raise; only the import cache may hold statics.
    write(tmp_path, "common/python/errors.hpp",
          "inline void g() { PyErr_Clear(); Py_DECREF(o); throw py::error_already_set(); }\n")
    write(tmp_path, "common/python/import_cache.cpp",
          "py::handle f() {\n    static py::handle h = g();\n    return h;\n}\n")
    # Tests and build trees are not sources of the library.
    write(tmp_path, "tests/native/t.cpp", "void f() { PyErr_Clear(); }\n")
    write(tmp_path, "build/dev/x.cpp", "void f() { PyErr_Clear(); }\n")
    return tmp_path


def test_clean_tree_passes(tree):
    done = run_lint(tree)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.strip() == "lint: 3 C++ files, no violation"


def test_each_rule_names_file_and_line(tree):
    for name, (text, _, _) in VIOLATIONS.items():
        write(tree, "service/" + name, text)
    # The statics rule holds in common/ too, outside the import cache.
    write(tree, "common/values/frames.cpp", VIOLATIONS["statics.cpp"][0])
    done = run_lint(tree)
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    expected = {f"service/{name}:{line}": rule for name, (_, line, rule) in VIOLATIONS.items()}
    expected["common/values/frames.cpp:3"] = "function-level static py::"
    assert len(lines) == len(expected), lines
    for line in lines:
        where, _, rule = line.partition(": ")
        assert where in expected and rule.startswith(expected[where]), line
    assert "5 violation(s)" in done.stderr
