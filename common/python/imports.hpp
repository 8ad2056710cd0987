// Python modules and their attributes as the extension modules reach them:
// imports kept for the whole process, the module's logger, and module-level
// names of an extension module that behave like the globals of a Python
// module: optional imports bound under a guard, and look-ups at call time
// that fail with NameError for a name that was never bound.
#pragma once

#include "python/errors.hpp"

#include <initializer_list>

namespace zh {

// ---------------------------------------------------------------------------
// Imports
// ---------------------------------------------------------------------------

// Imports a module once per process and keeps it for later calls. A failure
// is an ImportError naming this module, the missing one and the extra that
// installs it (zh::raise_import_failure, below).
py::module_ import(const char *module_name);
// Attribute `name` of module `module_name` (while the module is initialised,
// a missing attribute is an ImportError naming both).
py::object import_attr(const char *module_name, const char *name);
// Same, as a reference kept for the whole process: use it to initialise
// function-level statics (`static py::handle f = zh::kept(...)`), which must
// not release references after the interpreter has finalised.
inline py::handle kept(const char *module_name, const char *name) {
    return import_attr(module_name, name).release();
}

// The module's logger: logging.getLogger(module.__name__), stored as `logger`.
py::object make_logger(py::module_ &module);

// ---------------------------------------------------------------------------
// Module globals
// ---------------------------------------------------------------------------

// One `from <module> import <attr>` (or `import <module> as <name>` when
// `attr` is null), bound in the extension module under `bound_name`.
struct GuardedImport {
    const char *module;
    const char *attr;
    const char *bound_name;
};

// Binds the imports in order, as a Python block
//     try: <imports> except ImportError: pass
// would: the first import that fails (missing package, missing name) stops
// the block silently, leaving that name and every later one unbound.
void import_guarded(py::module_ &module, std::initializer_list<GuardedImport> imports);

// Raises the failure of importing `module_name` (the Python error pending
// or caught) as an ImportError that a user can act on: it names this
// extension module, the module that is missing and, for a library of an
// optional area, the extra that installs it:
//     zerin_halvo_utils.drift.batch.constraints.learner needs pyspark, which
//     is not installed: pip install "zerin-halvo-utils[spark]"
// An import error that is not a missing module keeps its text after
// "<this module> could not import <module_name>: ". While this extension
// module is being initialised the error is raised as pybind11's
// import_error, so that its text, not pybind11's "initialization failed",
// is what the import statement reports; afterwards it is raised as a
// Python error of the original type (ModuleNotFoundError or ImportError)
// whose __cause__ is the original error.
[[noreturn]] void raise_import_failure(const char *module_name, py::error_already_set &error);
// The same for `from <module_name> import <name>` when the module has no
// such attribute: during initialisation an ImportError naming both,
// afterwards the AttributeError as it stands.
[[noreturn]] void raise_missing_attribute(const char *module_name, const char *name,
                                          py::error_already_set &error);

// The current value of the module global `name`, looked up at each call (so
// a caller that replaces it sees its replacement); NameError
// "name '<name>' is not defined" when it is not bound.
py::object module_global(const py::handle &module, const char *name);

}  // namespace zh
