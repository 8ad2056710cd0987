"""The library's public entry points that read a column, gathered from its
compiled modules rather than listed: every module of the namespace packages
`zerin_halvo_utils` and `service` that is an extension module, each public
class and function it defines, and each public method of those classes
(inherited ones included) that reads a frame or a column. A callable reads
one when its docstring's parameters name a pandas or Spark frame, a pandas
Series or an array-like (scikit-learn's word for what takes a frame), or when
its class is a constraint kind (a class with the kinds' `check_violations`
and `from_json`), whose check reads the payload whatever its documentation
says."""
import importlib
import importlib.machinery
import inspect
import os
import pkgutil
import re
from typing import NamedTuple

ROOTS = ("zerin_halvo_utils", "service")
READS = re.compile(r"\b(pandas\.DataFrame|pandas\.Series|pyspark\.sql\.DataFrame|array-like)")


class Entry(NamedTuple):
    module: str
    owner: object  # the class, or None for a module-level function
    name: str  # the callable's name ("__init__" for a class's constructor)
    frames: tuple  # (parameter, documented type) of each column-reading parameter

    @property
    def qualname(self):
        if self.owner is None:
            return "{}.{}".format(self.module, self.name)
        return "{}.{}.{}".format(self.module, self.owner.__name__, self.name)

    @property
    def function(self):
        if self.owner is None:
            return getattr(importlib.import_module(self.module), self.name)
        found = inspect.getattr_static(self.owner, self.name)
        return found.__func__ if isinstance(found, (classmethod, staticmethod)) else found

    @property
    def parameters(self):
        """The names of the parameters, without self or cls."""
        names = list(inspect.signature(self.function).parameters)
        bound = inspect.getattr_static(self.owner, self.name) if self.owner else None
        if self.owner is not None and not isinstance(bound, staticmethod):
            names = names[1:]
        return tuple(names)

    @property
    def spark(self):
        return any("pyspark" in kind for _, kind in self.frames)


def extension_modules():
    """The names of the library's compiled modules, found by walking the
    namespace packages' folders (pkgutil walks no folder without an
    __init__.py)."""
    suffixes = tuple(importlib.machinery.EXTENSION_SUFFIXES)
    found = set()
    for root in ROOTS:
        package = importlib.import_module(root)
        for top in package.__path__:
            for folder, subfolders, files in os.walk(top):
                subfolders[:] = [s for s in subfolders if s.isidentifier()]
                relative = os.path.relpath(folder, top)
                prefix = ".".join([root] + ([] if relative == "." else relative.split(os.sep)))
                for info in pkgutil.iter_modules([folder]):
                    if any(f.startswith(info.name + ".") and f.endswith(suffixes) for f in files):
                        found.add(prefix + "." + info.name)
    return sorted(found)


def documented_parameters(function, owner=None):
    """{parameter: type} from a numpydoc "Parameters" section (a class's
    constructor is documented on the class)."""
    doc = getattr(function, "__doc__", None) or ""
    if "Parameters\n" not in doc and owner is not None:
        doc = owner.__doc__ or ""
    section = re.search(r"^\s*Parameters\n\s*-+\n(.*?)(?:\n\s*\n\s*[A-Z][a-z]+\n\s*-+\n|\Z)",
                        inspect.cleandoc(doc) if doc else "", re.S | re.M)
    out = {}
    for line in (section.group(1).splitlines() if section else ()):
        match = re.match(r"(\*{0,2}\w+(?:, \w+)*) : (.*)", line)
        if match:
            for name in match.group(1).split(", "):
                out[name.lstrip("*")] = match.group(2)
    return out


def is_constraint_kind(klass):
    """A class of the kinds' API whose instances are a named kind (the base
    class has no name)."""
    if not (callable(getattr(klass, "check_violations", None)) and
            callable(getattr(klass, "from_json", None)) and _makes(klass)):
        return False
    return getattr(klass(), "name", None) is not None


def _makes(klass):
    try:
        klass()
    except Exception:  # needs arguments: no kind
        return False
    return True


def _public_callables(klass):
    for name in dir(klass):
        if name.startswith("_") and name != "__init__":
            continue
        try:
            found = inspect.getattr_static(klass, name)
        except AttributeError:
            continue
        function = found.__func__ if isinstance(found, (classmethod, staticmethod)) else found
        if not str(getattr(function, "__module__", "")).startswith(ROOTS):
            continue  # another library's (scikit-learn's search, Python's)
        if callable(function) and not inspect.isclass(function):
            yield name, function


def gather():
    """Every public entry point of the library that reads a column."""
    entries = []
    for module_name in extension_modules():
        module = importlib.import_module(module_name)
        for name, value in sorted(vars(module).items()):
            if name.startswith("_") or getattr(value, "__module__", None) != module_name:
                continue
            if inspect.isclass(value):
                if issubclass(value, BaseException):
                    continue
                kind = is_constraint_kind(value)
                for method, function in _public_callables(value):
                    if method == "__init__" and function is object.__init__:
                        continue
                    documented = documented_parameters(function, value if method == "__init__"
                                                       else None)
                    frames = tuple((p, t) for p, t in documented.items() if READS.search(t))
                    if kind and method == "check_violations" and not frames:
                        frames = (("payload", "pandas.DataFrame"),)
                    if frames:
                        entries.append(Entry(module_name, value, method, frames))
            elif callable(value):
                frames = tuple((p, t) for p, t in documented_parameters(value).items()
                               if READS.search(t))
                if frames:
                    entries.append(Entry(module_name, None, name, frames))
    return entries
