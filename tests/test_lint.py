"""`make lint`: the error-route and import rules of the C++ sources, run on a
small tree with one violation of each kind beside code that keeps them, and
the files it reads."""
import shutil
import sys
import textwrap
from pathlib import Path

import pytest

from helpers import run_child

SCRIPT = Path(__file__).resolve().parents[1] / "tools" / "lint" / "native_rules.py"

CLEAN = """\
    // A comment may name PyErr_Clear(), Py_DECREF(x) and
    /* throw py::error_already_set(); static py::handle h; */
    #define ZH_NOTE(x) Py_XDECREF(x)
    namespace {
    struct Cache {
        static py::object make() { return py::none(); }   // a static member function
        static constexpr int kLimit = 3;
    };
    static py::object namespace_level() { return py::none(); }
    // Namespace scope, but no Python object: declarations and definitions of
    // functions, types, pybind11's integer types, members and locals.
    constexpr py::ssize_t kLimit = 64;
    constexpr const char *kName = "record keys";
    using Handle = py::handle;
    py::object declared(const py::handle &v, PyObject *raw);
    PyObject *key(int k);
    PyObject *key(int k) { PyObject *local = nullptr; return local; }
    struct Holder { py::object member; PyObject *raw = nullptr; };
    template <typename T> py::object of(T value) { return py::cast(value); }
    std::vector<py::object> all_of(const py::handle &v);
    std::vector<int> sizes = {1, 2};
    // Classes that hold Python objects, made and used per call; statics of
    // classes that hold none.
    struct Entry { py::object problem; int columns = 0; };
    struct Plain { int count = 0; const char *name = nullptr; };
    Entry entry_of(const py::handle &v);
    std::vector<Entry> entries(int n) { std::vector<Entry> out(n); return out; }
    Plain &plain() { static Plain kept; return kept; }
    // Deduced statics that hold no Python object: a number, a lambda that
    // captures nothing, a local type pointer.
    int limit() { static const auto kMax = 64; return kMax; }
    py::object same(const py::handle &h) {
        static auto convert = [](const py::handle &v) { return py::reinterpret_borrow<py::object>(v); };
        PyTypeObject *type = Py_TYPE(h.ptr());
        return convert(h);
    }
    auto count = std::size_t{0};
    std::vector<int> &counts() { static auto *kept = new std::vector<int>(); return *kept; }
    // Aliases of types that are no Python object, a local class without one,
    // a lambda that captures by default what is no Python object, a
    // thread-local flag.
    using Count = std::size_t;
    typedef std::vector<int> Sizes;
    static Sizes sizes_kept;
    int local() { struct Local { int n = 0; }; static Local kept; int n = 3;
                  static auto get = [=] { return n + kept.n; }; return get(); }
    thread_local bool warned = false;
    struct Plain2 { int n; } plain_kept;
    // Handlers that test the error and rethrow the rest, keep it, hand it
    // on, or catch a C++ error only; the pending error kept as a cause.
    void handlers() {
        try { g(); } catch (py::error_already_set &e) { if (!e.matches(PyExc_TypeError)) throw; }
        try { g(); } catch (const py::error_already_set &) { cleanup(); throw; }
        try { g(); } catch (py::error_already_set &e) { failure.emplace(std::move(e)); }
        try { g(); } catch (py::error_already_set &e) { if (!missing_member(e)) throw; }
        try { g(); } catch (...) { kept = std::current_exception(); }
        try { g(); } catch (const std::out_of_range &) { return; }
        py::error_already_set cause;
        py::raise_from(cause, PyExc_ValueError, "said again");
    }
    }  // namespace
    py::object f(const py::handle &v) {
        const char *text = "PyErr_Clear(); throw py::error_already_set();";
        const char *raw = R"x(static py::handle h = Py_DECREF(v);)x";
        long big = 1'000'000;
        char quote = '"';
        // A value in a message through the one form; {!r} in a comment.
        zh::warn("column {} ({:>4}) is empty", zh::message_repr(v), 3);
        zh::warn("{" "} at 100%% " "Sure, %s", zh::message_repr(v));  // joined, no conversion
        zh::warn("{{!r}} {{0!s:>4}} {{{}}}", zh::message_repr(v));  // escaped braces, no field
        std::string exact = zh::repr_of(v);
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
    # Python objects at namespace scope, each form: a handle, an array of
    # references, a static object, an object made from a text, a declaration.
    "globals.cpp": ("namespace {\npy::handle own_method;\n}\n", 2, "namespace-scope Python object"),
    "keys.cpp": ("namespace z {\nnamespace {\nPyObject *g_keys[3] = {};\n}\n}\n", 3,
                 "namespace-scope Python object"),
    "cached.cpp": ("static py::object cached = py::none();\n", 1, "namespace-scope Python object"),
    "named.cpp": ("\nconst py::str kName(\"x\");\n", 2, "namespace-scope Python object"),
    "shared.hpp": ("extern PyObject *shared;\n", 1, "namespace-scope Python object"),
    "kept.cpp": ("std::unordered_map<std::string, PyObject *> kept;\n", 1,
                 "namespace-scope Python object"),
    # Holders of Python objects: a static of a struct with py:: members, of a
    # struct that inherits them, a static pointer to a container of such
    # structs or of Python objects, and a holder at namespace scope.
    "holder.cpp": ("namespace {\nstruct Handles {\n    py::handle a, b;\n};\n"
                   "Handles &handles() {\n    static Handles kept;\n    return kept;\n}\n}\n",
                   6, "function-level static py::"),
    "derived.cpp": ("struct Base { py::object o; };\nstruct Derived : Base { int n; };\n"
                    "Derived &d() {\n    static Derived kept{};\n    return kept;\n}\n",
                    4, "function-level static py::"),
    "cache.cpp": ("struct Entry {\n    py::object problem;\n    long columns = 0;\n};\n"
                  "std::vector<Entry> &cache() {\n"
                  "    static auto *cache = new std::vector<Entry>();\n    return *cache;\n}\n",
                  6, "function-level static py::"),
    "objects.cpp": ("std::vector<py::object> &kept() {\n"
                    "    static std::vector<py::object> *kept = new std::vector<py::object>();\n"
                    "    return *kept;\n}\n", 2, "function-level static py::"),
    "held.cpp": ("struct Names { PyObject *min, *max; };\n\nNames names_kept;\n", 3,
                 "namespace-scope Python object"),
    # a holder defined in a project header the source includes
    "included.cpp": ('#include "values/holder.hpp"\nvoid f() {\n    static Kept k;\n}\n', 3,
                     "function-level static py::"),
    # Deduced types (auto): an import, a text, a C-API call, a reference to
    # a new object, a container; a static type object; lambdas kept with what
    # they capture (an init-capture, a local object), or called at once.
    "auto_import.cpp": ('double f() {\n    static auto m = py::module_::import("math");\n'
                        "    return 0;\n}\n", 2, "function-level static py::"),
    "auto_text.cpp": ('void f() {\n    static const auto s = py::str("x");\n}\n', 2,
                      "function-level static py::"),
    "auto_capi.cpp": ('void f() {\n    static auto *p = PyUnicode_InternFromString("x");\n}\n',
                      2, "function-level static py::"),
    "auto_ref.cpp": ("void f() {\n    static auto &o = *new py::object(py::none());\n}\n", 2,
                     "function-level static py::"),
    "auto_vector.cpp": ("void f() {\n    static auto kept = std::vector<py::object>{};\n}\n", 2,
                        "function-level static py::"),
    "type.cpp": ("PyTypeObject &t() {\n    static PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};\n"
                 "    return type;\n}\n", 2, "function-level static py::"),
    "lambda_init.cpp": ('void f() {\n    static auto call = [fn = py::module_::import("math").attr("sqrt")]'
                        "(double x) {\n        return fn(x);\n    };\n}\n", 2,
                        "function-level static py::"),
    "lambda_local.cpp": ("void f(py::object o) {\n    py::object kept = o;\n"
                         "    static auto call = [kept]() { return kept; };\n}\n", 3,
                         "function-level static py::"),
    "lambda_called.cpp": ("void f() {\n    static auto o = [] { return py::none(); }();\n}\n", 2,
                          "function-level static py::"),
    "ns_auto.cpp": ("namespace {\nauto n = py::none();\n}\n", 2, "namespace-scope Python object"),
    "ns_static_auto.cpp": ('static auto m = py::module_::import("math");\n', 1,
                           "namespace-scope Python object"),
    "ns_type.cpp": ("\nstatic PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};\n", 2,
                    "namespace-scope Python object"),
    "ns_lambda.cpp": ("namespace {\nauto call = [o = py::none()]() { return o; };\n}\n", 2,
                      "namespace-scope Python object"),
    # static data members, declared in the class
    "member.cpp": ("struct Cache {\n    static py::object shared;\n};\n", 2,
                   "static data member holding a Python object"),
    "inline_member.cpp": ("struct Cache {\npublic:\n    inline static PyObject *shared = nullptr;\n};\n",
                          3, "static data member holding a Python object"),
    # releasing or replacing a reference kept somewhere
    "clear.cpp": ("void reset(Cache &c) {\n    Py_CLEAR(c.kept);\n}\n", 2, "Py_DECREF/Py_XDECREF"),
    "setref.cpp": ("void reset(Cache &c, PyObject *v) {\n    Py_SETREF(c.kept, v);\n}\n", 2,
                   "Py_DECREF/Py_XDECREF"),
    # the function forms of the macros, pybind11's own release, and a
    # function pointer taken
    "decref_function.cpp": ("void f(PyObject *o) {\n    Py_DecRef(o);\n}\n", 2, "Py_DECREF/Py_XDECREF"),
    "xdecref_function.cpp": ("void f(PyObject *o) {\n    ::Py_XDecRef(o);\n}\n", 2,
                             "Py_DECREF/Py_XDECREF"),
    "dec_ref.cpp": ("void f(py::handle h) {\n    h.dec_ref();\n}\n", 2, "Py_DECREF/Py_XDECREF"),
    "clear_pointer.cpp": ("void f() {\n    auto clear = &PyErr_Clear;\n    clear();\n}\n", 2,
                          "PyErr_Clear outside common/"),
    # a bare error_already_set thrown in other spellings
    "throw_braces.cpp": ("void f() {\n    throw py::error_already_set{};\n}\n", 2,
                         "bare throw py::error_already_set()"),
    "throw_global.cpp": ("void f() {\n    throw ::pybind11::error_already_set();\n}\n", 2,
                         "bare throw py::error_already_set()"),
    "throw_kept.cpp": ("void f() {\n    py::error_already_set pending;\n    log();\n"
                       "    throw pending;\n}\n", 2, "bare throw py::error_already_set()"),
    # a Python error caught and dropped: untested, named but not tested,
    # caught as anything or as its C++ base
    "swallowed.cpp": ("void f() {\n    try {\n        g();\n    } catch (py::error_already_set &) {}\n}\n",
                      4, "Python error caught and dropped"),
    "swallowed_named.cpp": ("py::object f() {\n    try { return g(); }\n"
                            "    catch (const pybind11::error_already_set &e) { log(e.what()); }\n"
                            "    return py::none();\n}\n", 3, "Python error caught and dropped"),
    "swallowed_all.cpp": ("void f() {\n    try { g(); } catch (...) {\n    }\n}\n", 2,
                          "Python error caught and dropped"),
    "swallowed_std.cpp": ("void f() {\n    try { g(); }\n    catch (const std::exception &) { return; }\n}\n",
                          3, "Python error caught and dropped"),
    # Statics by other means: thread_local, in a block or a class; through
    # aliases (using, typedef, using-declaration, a namespace alias, one of
    # a holder, one in an included header); a local class; a class defined
    # in the declaration; a lambda capturing by default.
    "thread_local.cpp": ("void f() {\n    thread_local py::object kept;\n}\n", 2,
                         "function-level static py::"),
    "thread_local_member.cpp": ("struct Cache {\n    thread_local static py::object shared;\n};\n", 2,
                                "static data member holding a Python object"),
    "alias_using.cpp": ("using Object = py::object;\nvoid f() {\n    static Object kept;\n}\n", 3,
                        "function-level static py::"),
    "alias_typedef.cpp": ("typedef PyObject *Raw;\n\nRaw kept = nullptr;\n", 3,
                          "namespace-scope Python object"),
    "alias_declaration.cpp": ("using py::object;\nvoid f() {\n    static object kept;\n}\n", 3,
                              "function-level static py::"),
    "alias_namespace.cpp": ("namespace pyb = pybind11;\nvoid f() {\n    static pyb::str kept;\n}\n", 3,
                            "function-level static py::"),
    "alias_holder.cpp": ("struct H { py::handle h; };\nusing Hs = std::vector<H>;\n"
                         "struct Cache {\n    static Hs shared;\n};\n", 4,
                         "static data member holding a Python object"),
    "alias_included.cpp": ("#include <values/alias.hpp>\nvoid f() {\n    static Items kept;\n}\n", 3,
                           "function-level static py::"),
    "local_class.cpp": ("void f() {\n    struct Local { py::object o; };\n    static Local kept;\n}\n",
                        3, "function-level static py::"),
    "class_in_static.cpp": ("void f() {\n    static struct {\n        py::object o;\n    } kept;\n}\n",
                            2, "function-level static py::"),
    "class_in_global.cpp": ("namespace {\nstruct Holder {\n    py::handle h;\n} holder;\n}\n", 2,
                            "namespace-scope Python object"),
    "lambda_default.cpp": ("void f(py::object o) {\n    py::object kept = o;\n"
                           "    static auto call = [=] { return kept; };\n}\n", 3,
                           "function-level static py::"),
    # A value written into a message with Python's own repr() or str(): a
    # conversion in a format text (an index, a name, a format spec, a text
    # joined from literals), pybind11's repr under any alias.
    "conversion.cpp": ("void f(py::handle v) {\n    zh::warn(\"column {!r} is empty\", v);\n}\n", 2,
                       "value written with a !r/!a/!s conversion"),
    "conversion_nested.cpp": ("void f(py::handle v) {\n    zh::warn(\"{0!r:>{1}}\", v, 8);\n}\n", 2,
                              "value written with a !r/!a/!s conversion"),
    "conversion_joined.cpp": ("py::str f(py::handle v) {\n    return py::str(\"a {} \"\n"
                              "                   \"b {0.name!a:>4}\").format(v);\n}\n", 3,
                              "value written with a !r/!a/!s conversion"),
    # A conversion split over adjacent literals (on one line, over two, with
    # an encoding prefix), and the C API's repr() and str() conversions.
    "conversion_split.cpp": ("void f(py::handle v) {\n    zh::warn(\"column {0!\" \"r} is empty\", v);\n}\n",
                             2, "value written with a !r/!a/!s conversion"),
    "conversion_split_lines.cpp": ("void f(py::handle v) {\n    zh::warn(\"a {name\"  // the name\n"
                                   "             u8\"!a:>4}\", v);\n}\n", 2,
                                   "value written with a !r/!a/!s conversion"),
    # A field inside escaped braces: "{{" is a brace, then the field.
    "conversion_braced.cpp": ("void f(py::handle v) {\n    zh::warn(\"got {{{!r}}}\", v);\n}\n", 2,
                              "value written with a !r/!a/!s conversion"),
    "percent_repr.cpp": ("void f(PyObject *v) {\n    PyErr_Format(PyExc_TypeError, \"got %-8R\", v);\n}\n",
                         2, "value written with a !r/!a/!s conversion"),
    "percent_str_split.cpp": ("void f(PyObject *v) {\n    PyErr_Format(PyExc_TypeError, \"got %\"\n"
                              "                 \"S\", v);\n}\n", 2,
                              "value written with a !r/!a/!s conversion"),
    "py_repr.cpp": ("std::string f(py::handle v) {\n    return py::repr(v).cast<std::string>();\n}\n",
                    2, "py::repr"),
    "py_repr_alias.cpp": ("namespace pyb = pybind11;\nstd::string f(py::handle v) {\n"
                          "    return \"got \" + zh::str_of(pyb::repr(v));\n}\n", 3, "py::repr"),
}
# Forms above that take a header of the tree.
HEADERS = {"common/values/holder.hpp": "struct Kept {\n    PyObject *object;\n};\n",
           "common/values/alias.hpp": "using Items = std::vector<py::object>;\n"}


def run_lint(root):
    return run_child([sys.executable, str(SCRIPT), str(root)], 120)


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
    # the native functions' type object, the one allowed
    write(tmp_path, "common/python/native_function.cpp", VIOLATIONS["type.cpp"][0]
          + VIOLATIONS["ns_type.cpp"][0]
          + "struct Shared {\n    PyTypeObject *type;\n};\n"
            "const Shared &shared() {\n    static const Shared *kept = nullptr;\n    return *kept;\n}\n")
    write(tmp_path, "common/python/import_cache.cpp",
          "PyObject *kept = nullptr;\n"
          "py::handle f() {\n    static py::handle h = g();\n    return h;\n}\n")
    # The text forms themselves may call pybind11's repr.
    write(tmp_path, "common/python/text_forms.cpp",
          "std::string repr_of(py::handle v) { return py::repr(v).cast<std::string>(); }\n")
    # Tests and build trees are not sources of the library.
    write(tmp_path, "tests/native/t.cpp", "void f() { PyErr_Clear(); }\n")
    write(tmp_path, "build/dev/x.cpp", "void f() { PyErr_Clear(); }\n")
    return tmp_path


def test_clean_tree_passes(tree):
    done = run_lint(tree)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.strip() == "lint: 5 C++ files, no violation"


def test_each_rule_names_file_and_line(tree):
    for rel, text in HEADERS.items():
        write(tree, rel, text)
    for name, (text, _, _) in VIOLATIONS.items():
        write(tree, "service/" + name, text)
    # The statics rules hold in common/ too, outside the import cache.
    write(tree, "common/values/frames.cpp", VIOLATIONS["statics.cpp"][0])
    write(tree, "common/values/keys.cpp", VIOLATIONS["keys.cpp"][0])
    # a type object anywhere else in common/
    write(tree, "common/values/type.cpp", VIOLATIONS["type.cpp"][0])
    # a value's repr in a message, in common/ too
    write(tree, "common/values/shown.cpp", VIOLATIONS["conversion.cpp"][0])
    done = run_lint(tree)
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    expected = {f"service/{name}:{line}": rule for name, (_, line, rule) in VIOLATIONS.items()}
    expected["common/values/frames.cpp:3"] = "function-level static py::"
    expected["common/values/keys.cpp:3"] = "namespace-scope Python object"
    expected["common/values/type.cpp:2"] = "function-level static py::"
    expected["common/values/shown.cpp:2"] = "value written with a !r/!a/!s conversion"
    assert len(lines) == len(expected), lines
    for line in lines:
        where, _, rule = line.partition(": ")
        assert where in expected and rule.startswith(expected[where]), line
    assert f"{len(expected)} violation(s)" in done.stderr


# A stand-in's value in a message: each form of Python's own repr() (line,
# what the rule says), beside the forms that keep to `shown`.
STANDIN = """\
from zerin_halvo_utils.standin_messages import shown
CLEAN = "{} of {:>8} at 95% and 5% as {name}".format(shown(1), 2, name=shown(3))
NAMED = reprlib.repr(3)  # an attribute of another module, not the built-in


def write(self, __repr__=None):
    pass
FORMAT = "column {!r} is empty".format(1)
INDEXED = "a {0!s:>4} b".format(1)
FSTRING = f"value {CLEAN!a}"
PERCENT = "got %r and %(name)-8r" % (1,)
CALLED = repr(CLEAN) + ascii(CLEAN)
NESTED = "{CLEAN!r:>{width}}".format(CLEAN=1, width=3)
F_NESTED = f"{CLEAN!s:>{len(CLEAN)}} {CLEAN:>{NAMED}} {CLEAN != NAMED}"
F_IN_SPEC = f"{CLEAN:>{NAMED!r}}"
F_CALLED = f"{repr(CLEAN)}"
F_JOINED = (f"a {CLEAN:>{NAMED}}"
            f" b {NAMED!a}")
F_PERCENT = f"{CLEAN} at %r"
F_CLEAN = f"{CLEAN:>{len(NAMED)}} {CLEAN!=NAMED} {shown(f'{CLEAN}')} {NAMED.repr(1)}"
SPACED = "got % r" % (1,)
STARRED = "got %.*r" % (2, 1)
LONG = b"got %lr" % (1,)
SPLIT = ("a {CLEAN!"
         "r}").format(CLEAN=1)
LOGGED = logger.info("at % r", 1)
PROSE = "5% rows, 100%% real, % r in prose, %%r"
ESCAPED = "100%%r and %s" % (shown(1),)
BRACES = "{{!r}} and {{0!s:>4}} are braces, {}".format(shown(1))
F_BRACES = f"{{!r}} {CLEAN} {{{CLEAN}}}"
BRACED = "{{{!r}}}".format(1)
"""
CONVERSION = "value written with a !r/!a/!s or %r conversion"
STANDIN_PROBLEMS = [(8, CONVERSION), (9, CONVERSION), (10, CONVERSION), (11, CONVERSION),
                    (12, "repr() or ascii() of a value"),
                    (13, CONVERSION), (14, CONVERSION), (15, CONVERSION),
                    (16, "repr() or ascii() of a value"), (18, CONVERSION), (19, CONVERSION),
                    (21, CONVERSION), (22, CONVERSION), (23, CONVERSION), (24, CONVERSION),
                    (26, CONVERSION), (31, CONVERSION)]


def test_stand_ins_write_every_value_through_shown(tree):
    write(tree, "standins/service/kind.py", STANDIN)
    # the one place that calls repr() itself
    write(tree, "standins/zerin_halvo_utils/standin_messages.py",
          "def shown(value):\n    return repr(value)  # '{!r}'\n")
    done = run_lint(tree)
    assert done.returncode == 1, done.stdout + done.stderr
    found = [line.split(": ", 1) for line in done.stdout.splitlines()]
    assert [(where, rule.split(":")[0]) for where, rule in found] == [
        ("standins/service/kind.py:{}".format(line), rule) for line, rule in STANDIN_PROBLEMS]
    assert "17 violation(s) in 5 C++ files and 2 stand-in files" in done.stderr


def test_stand_in_f_strings_are_read_without_their_text_tokens(tree, monkeypatch):
    """From Python 3.12 the tokenizer gives an f-string as FSTRING_START,
    its parts and FSTRING_END, not as one text token: the rule reads the
    f-strings from the parsed source, so a tokenizer that gives none of them
    as text tokens finds the same violations."""
    import importlib.util
    import tokenize
    spec = importlib.util.spec_from_file_location("native_rules_312", SCRIPT)
    rules = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(rules)
    write(tree, "standins/service/kind.py", STANDIN)
    path = tree / "standins/service/kind.py"
    as_before = rules.check_standin(str(path), "standins/service/kind.py")
    real = tokenize.tokenize
    dropped = []

    def without_fstrings(readline):
        for token in real(readline):
            if token.type == tokenize.STRING and rules._FSTRING_PREFIX.match(token.string):
                dropped.append(token.string)
                continue
            yield token

    monkeypatch.setattr(rules.tokenize, "tokenize", without_fstrings)
    assert rules.check_standin(str(path), "standins/service/kind.py") == as_before
    assert [(line, rule.split(":")[0]) for _, line, rule in as_before] == STANDIN_PROBLEMS
    assert len(dropped) >= 8 or sys.version_info >= (3, 12)


@pytest.mark.skipif(shutil.which("git") is None, reason="needs git")
def test_in_a_git_checkout_only_the_sources_git_would_track_are_read(tree):
    """A virtual environment or an ignored folder in the clone is not read; a
    new source not yet added is."""
    bad = "void f() { PyErr_Clear(); }\n"
    write(tree, ".gitignore", "scratch/\n")
    git = ["git", "-C", str(tree)]
    run_child(git + ["init", "-q"], 60, check=True)
    run_child(git + ["add", "-A"], 60, check=True)
    # after `git add`: a virtual environment that .gitignore does not name,
    # an ignored folder among the sources, and a new source
    write(tree, "venv/lib/python3.11/site-packages/pyarrow/include/arrow/api.h", bad)
    write(tree, "venv/src/extension.cpp", bad)
    write(tree, "service/scratch/generated.cpp", bad)
    write(tree, "service/added.cpp", bad)
    done = run_lint(tree)
    assert done.returncode == 1
    assert done.stdout.splitlines() == [
        "service/added.cpp:1: PyErr_Clear outside common/: clear through zh::clear_expected"]
    assert "1 violation(s) in 6 C++ files" in done.stderr


def test_every_compiled_source_is_read():
    """The folders the lint reads hold every source CMakeLists.txt compiles
    into the library (a module's folder left out would go unchecked)."""
    import importlib.util
    import re
    spec = importlib.util.spec_from_file_location("native_rules", SCRIPT)
    rules = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(rules)
    cmake = (SCRIPT.parents[2] / "CMakeLists.txt").read_text()
    compiled = {source for call in re.findall(r"^(?:zh_add_module|add_library)\(([^)]*)\)", cmake, re.M)
                for source in call.split() if source.endswith(rules.SOURCE_SUFFIXES)}
    assert len(compiled) > 40
    assert {source.split("/")[0] for source in compiled} <= set(rules.SOURCE_DIRS)
    read = {rel for _, rel in rules.sources(str(SCRIPT.parents[2]))}
    assert compiled <= read


# Spellings of the rules above that read differently: an error made with
# `auto` and thrown later, a handler that tests one error and drops the
# rest (or throws another in its place), a static structured binding, a
# namespace-scope variable template and a static member template.
SPELLINGS = {
    "throw_auto.cpp": ("void f() {\n    auto e = py::error_already_set();\n    throw e;\n}\n", 2,
                       "bare throw py::error_already_set()"),
    "throw_auto_moved.cpp": ("void f() {\n    const auto pending{py::error_already_set()};\n"
                             "    throw std::move(pending);\n}\n", 2,
                             "bare throw py::error_already_set()"),
    "matches_only.cpp": ("py::object f() {\n    try { return g(); }\n"
                         "    catch (py::error_already_set &e) {\n"
                         "        if (e.matches(PyExc_KeyError)) return py::none();\n    }\n"
                         "    return py::none();\n}\n", 3, "Python error caught and dropped"),
    "matches_replaced.cpp": ("void f() {\n    try { g(); } catch (py::error_already_set &e) {\n"
                             "        if (e.matches(PyExc_KeyError)) throw py::value_error(\"x\");\n"
                             "    }\n}\n", 2, "Python error caught and dropped"),
    "binding_static.cpp": ("void f() {\n"
                           "    static auto [kept, count] = std::make_pair(py::none(), 0);\n}\n", 2,
                           "function-level static py::"),
    "binding_namespace.cpp": ("namespace {\nauto [o, n] = std::pair{py::none(), 1};\n}\n", 2,
                              "namespace-scope Python object"),
    "variable_template.cpp": ("template <typename T>\npy::object kept_for = py::none();\n", 1,
                              "namespace-scope Python object"),
    "variable_template_braced.cpp": ("namespace {\ntemplate <class T> inline const py::str kName{\"x\"};\n}\n",
                                     2, "namespace-scope Python object"),
    "member_template.cpp": ("struct C {\n    template <class T> static inline py::object shared;\n};\n", 2,
                            "static data member holding a Python object"),
}
# The same spellings kept right: rethrown, kept as a cause, no Python object.
SPELLINGS_CLEAN = """\
    template <typename T> py::object of(T value) { return py::cast(value); }
    template <typename T> py::object declared_of(T value);
    template <typename T> constexpr int kSize = sizeof(T);
    void h() {
        auto [x, y] = std::make_pair(py::none(), 0);
        static auto [n, m] = std::make_pair(1, 2);
        try { g(); } catch (py::error_already_set &e) { if (!e.matches(PyExc_KeyError)) throw; }
        try { g(); } catch (py::error_already_set &e) { if (e.matches(PyExc_KeyError)) return; throw; }
        try { g(); } catch (py::error_already_set &e) { if (e.matches(PyExc_KeyError)) return; throw e; }
        auto cause = py::error_already_set();
        py::raise_from(cause, PyExc_ValueError, "said again");
    }
"""


def test_other_spellings_of_each_rule(tree):
    write(tree, "drift/spellings_clean.cpp", SPELLINGS_CLEAN)
    for name, (text, _, _) in SPELLINGS.items():
        write(tree, "service/" + name, text)
    done = run_lint(tree)
    assert done.returncode == 1
    expected = {f"service/{name}:{line}": rule for name, (_, line, rule) in SPELLINGS.items()}
    found = {}
    for line in done.stdout.splitlines():
        where, _, rule = line.partition(": ")
        found[where] = rule
    assert set(found) == set(expected), done.stdout
    for where, rule in found.items():
        assert rule.startswith(expected[where]), (where, rule)


LONG_FUNCTIONS = Path(__file__).resolve().parents[1] / "tools" / "lint" / "long_functions.py"


def test_long_functions_counts_kept_lambdas_and_function_try_blocks(tmp_path):
    """A lambda kept at namespace scope is a function of its own, named by
    its variable; a function-try-block runs to its last handler."""
    lines = lambda n, name: "".join(f"    int {name}{i} = {i};\n" for i in range(n))
    source = ("namespace {\n"
              "auto handler = [](const py::handle &value) -> int {\n"  # line 2
              + lines(105, "v") + "    return 0;\n};\n"               # ends on line 109: 108 lines
              "}  // namespace\n"
              "int guarded(int x) try {\n"                             # line 111
              + lines(60, "w") + "    return x;\n"
              "} catch (const py::error_already_set &) {\n"
              + lines(41, "z") + "    throw;\n"
              "} catch (...) {\n    throw;\n}\n"                      # ends on line 218: 108 lines
              "int arr[3]{1, 2, 3};\n"
              "int short_one() { auto l = [] { return 1; }; return l(); }\n")
    path = tmp_path / "kept.cpp"
    path.write_text(source)
    done = run_child([sys.executable, str(LONG_FUNCTIONS), "--top", "5", "--limit", "100", str(path)],
                     timeout=60)
    assert done.returncode == 1, done.stdout + done.stderr
    listed = [line.split() for line in done.stdout.splitlines()]
    assert {(n, where.rpartition(":")[2], name) for n, where, name in listed} == {
        ("108", "111", "guarded"), ("108", "2", "handler"), ("1", "220", "short_one")}
    assert "2 function(s) longer than 100 lines" in done.stderr


def test_no_private_pandas_name_in_the_library_or_the_stand_ins():
    """pandas is used through its public API only: its internals (the block
    manager, pandas._libs, pandas.core) change between releases and are not
    safe to share between threads."""
    import re
    root = SCRIPT.parents[2]
    private = re.compile(r"pandas\._libs|pandas\.core\.|\b_mgr\b|make_block|\bBlockManager\b|"
                         r"\bpandas_missing\b")
    found = []
    for folder, suffixes in [("common", (".cpp", ".hpp")), ("drift", (".cpp", ".hpp")),
                             ("service", (".cpp", ".hpp")), ("explainability", (".cpp", ".hpp")),
                             ("fairness", (".cpp", ".hpp")), ("library", (".cpp", ".hpp")),
                             ("standins", (".py",))]:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in suffixes:
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                if private.search(line):
                    found.append("{}:{}: {}".format(path.relative_to(root), number, line.strip()))
    assert found == []


@pytest.mark.skipif(shutil.which("make") is None, reason="needs make")
def test_make_lint_runs_on_the_environments_python(tmp_path):
    """`make lint` runs on the virtual environment's Python when there is
    one (the Python of the tests and the stand-ins), on PYTHON before."""
    root = Path(__file__).resolve().parents[1]
    venv = tmp_path / "venv"

    def commands():
        done = run_child(["make", "-n", "-C", str(root), "--no-print-directory", "lint",
                          f"VENV={venv}", "PYTHON=machine-python"], 60, check=True)
        return [line.split()[0] for line in done.stdout.splitlines() if "tools/lint/" in line]

    assert commands() == ["machine-python"] * 2
    (venv / "bin").mkdir(parents=True)
    (venv / "bin" / "python").symlink_to(sys.executable)
    assert commands() == [f"{venv}/bin/python"] * 2
