#include "module_globals.hpp"

namespace zh {

void import_guarded(py::module_ &module, std::initializer_list<GuardedImport> imports) {
    for (const GuardedImport &imp : imports) {
        PyObject *mod = PyImport_ImportModule(imp.module);
        if (!mod) {
            if (PyErr_ExceptionMatches(PyExc_ImportError)) {
                PyErr_Clear();
                return;
            }
            throw py::error_already_set();
        }
        py::object value = py::reinterpret_steal<py::object>(mod);
        if (imp.attr) {
            PyObject *attr = PyObject_GetAttrString(mod, imp.attr);
            if (!attr) {
                // `from m import x` turns a missing x into an ImportError.
                if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                    PyErr_Clear();
                    return;
                }
                throw py::error_already_set();
            }
            value = py::reinterpret_steal<py::object>(attr);
        }
        module.attr(imp.bound_name) = value;
    }
}

py::object module_global(const py::handle &module, const char *name) {
    PyObject *dict = PyModule_GetDict(module.ptr());
    PyObject *value = PyDict_GetItemString(dict, name);
    if (!value)
        raise(PyExc_NameError, std::string("name '") + name + "' is not defined");
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace zh
