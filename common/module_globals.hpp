// Module-level names of an extension module that behave like the globals of a
// Python module: optional imports bound under a guard, and look-ups at call
// time that fail with NameError for a name that was never bound.
#pragma once

#include "pyclass.hpp"

#include <initializer_list>

namespace zh {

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

// The current value of the module global `name`, looked up at each call (so
// a caller that replaces it sees its replacement); NameError
// "name '<name>' is not defined" when it is not bound.
py::object module_global(const py::handle &module, const char *name);

}  // namespace zh
